/*
 * Shows the contact list model in a window: Qt's mouse, key, wheel, resize and drop events become
 * calls on the model, and the rows it holds are painted here. The list box and the scroll bar both
 * work through the view and share its TopIndex: keys, bar steps and thumb drags set it, and
 * painting starts from it. When rows change, RowsChanged lays out the bar, gives the list the
 * remaining width and repaints; the list's new size then goes back to the model. Painting a row
 * also stores the rectangles of its parts on the item.
 */
#include "ui/controls/TalvaneContacterListView.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

namespace talvane::ui {

// ---- List box --------------------------------------------------------------------------

TNoScrollListBox::TNoScrollListBox(TTalvaneContacterListView& view)
    : QWidget(&view)
    , view_(view)
{
    // Without tracking Qt reports moves only while a button is down, and captions and icons could
    // not become hot under a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintEvent has to cover every pixel of the area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TNoScrollListBox::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QRect area = e->rect();
    const int count = view_.Items().Count();
    const int rh = view_.RowHeight();
    const int first = view_.TopIndex() + std::max(0, area.top()) / rh;
    // The lower edge is exclusive, so an area ending on a row boundary takes in one row more: with
    // 35-pixel rows, top 70 and height 35 give rows 2 to 3 after TopIndex. The painter clips the
    // extra one.
    const int last = std::min(count - 1, view_.TopIndex() + (area.top() + area.height()) / rh);
    for (int i = first; i <= last; ++i)
        view_.PaintRow(p, i);
    // Nothing stale stays below the last row.
    const int below = (count - view_.TopIndex()) * rh;
    // Five rows of 35 pixels in a list 300 high leave 125 pixels to fill from y = 175.
    if (below < height())
        p.fillRect(QRect(0, std::max(0, below), width(), height() - std::max(0, below)), Qt::white);
}

void TNoScrollListBox::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    setFocus(Qt::MouseFocusReason);
    // A left press tells the owner first; the list's own handling runs even if that throws.
    std::exception_ptr failure;
    // The failure is kept rather than logged at once, so that the press reaches the model before
    // anything else is done about it. The owner is told NoModifier whatever keys are held; the
    // model gets the real modifiers.
    if (e->button() == Qt::LeftButton) {
        try {
            view_.DoItemMouseDown(Qt::LeftButton, Qt::NoModifier, at.x(), at.y());
        } catch (...) {
            failure = std::current_exception();     // handled below, after the list's own handling
        }
    }
    view_.MouseDown(e->button(), e->modifiers(), at.x(), at.y());
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& ex) {
            platform::Log(platform::LogLevel::Warning, "contacts", std::string("OnItemMouseDown failed: ") + ex.what());
        } catch (...) {
            platform::Log(platform::LogLevel::Warning, "contacts", "OnItemMouseDown failed");
        }
    }
}

void TNoScrollListBox::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    view_.MouseUp(e->button(), e->modifiers(), at.x(), at.y());
}

void TNoScrollListBox::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    // Qt sends this event in place of the second press, so the press is passed on first and the
    // double click follows it.
    view_.MouseDown(e->button(), e->modifiers(), at.x(), at.y());
    if (e->button() == Qt::LeftButton)
        view_.DoubleClick();
}

void TNoScrollListBox::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    view_.MouseMove(at.x(), at.y());
}

void TNoScrollListBox::leaveEvent(QEvent*) { view_.MouseLeave(); }

void TNoScrollListBox::wheelEvent(QWheelEvent* e) { view_.scrollBar_->Wheel(e); }

void TNoScrollListBox::keyPressEvent(QKeyEvent* e)
{
    const int count = view_.Items().Count();
    // An empty list has no row to select, and the clamp below needs count - 1 to be at least 0.
    if (count == 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    // The first selected row is the starting point, even when several are selected. With none it
    // stays -1, so Down goes to row 0, and Up gives -2, which the clamp turns into 0.
    int current = -1;
    for (int i = 0; i < count && current < 0; ++i)
        if (view_.Items()[i]->Selected())
            current = i;
    int next;
    switch (e->key()) {
    case Qt::Key_Up: next = current - 1; break;
    case Qt::Key_Down: next = current + 1; break;
    case Qt::Key_PageUp: next = current - view_.PageRows(); break;
    case Qt::Key_PageDown: next = current + view_.PageRows(); break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: QWidget::keyPressEvent(e); return;
    }
    next = std::clamp(next, 0, count - 1);
    // Scrolls only as far as needed: with 8 rows to a page and TopIndex 0, going to row 8 sets
    // TopIndex to 1, which makes it the last whole row.
    if (next < view_.TopIndex())
        view_.SetTopIndex(next);
    else if (next >= view_.TopIndex() + view_.PageRows())
        view_.SetTopIndex(next - view_.PageRows() + 1);
    // SelectOnly does not fire OnSelectItemChanged, so the Click below is needed for the owner to
    // hear of the change.
    view_.SelectOnly(next);
    // A key that changes the selection reports it as a click does.
    view_.Click();
}

void TNoScrollListBox::resizeEvent(QResizeEvent*)
{
    view_.SetClientSize(width(), height());
    update();
}

// ---- Scroll bar ------------------------------------------------------------------------

TListBoxScrollBar::TListBoxScrollBar(TTalvaneContacterListView& view)
    : TContactScrollBar(view.Ticker(), kListRepeatPassMs, view.ScrollPictures, &view)
    , view_(view)
{
}

void TListBoxScrollBar::UpdateScrollBar()
{
    // Setting the geometry below can resize the list, whose resizeEvent calls back into the model;
    // updating_ stops a layout started from there from nesting. During a drag the thumb's position
    // belongs to the drag.
    if (Dragging() || updating_)
        return;
    updating_ = true;
    TScrollBarInput in;
    in.viewWidth = view_.width();
    in.viewHeight = view_.height();
    in.rowHeight = view_.RowHeight();
    in.rows = view_.Items().Count();
    in.topIndex = view_.TopIndex();
    in.pictures = view_.ScrollPictures.NormalSizes();
    const TScrollBarLayout layout = LayoutScrollBar(in);
    ApplyLayout(layout);
    // A hidden bar takes no width, so the list gets the whole view. With a view 200 wide and a bar
    // of 16, the list gets 184.
    const int barWidth = layout.visible ? layout.width : 0;
    setGeometry(view_.width() - barWidth, 0, barWidth, view_.height());
    view_.listBox_->setGeometry(0, 0, view_.width() - barWidth, view_.height());
    updating_ = false;
}

bool TListBoxScrollBar::StepLine(int direction)
{
    const int before = view_.TopIndex();
    view_.SetTopIndex(before + direction);
    // SetTopIndex limits the value, so the result is false when the list is already at that end.
    return view_.TopIndex() != before;
}

bool TListBoxScrollBar::StepPage(int direction)
{
    const int before = view_.TopIndex();
    view_.SetTopIndex(before + direction * view_.PageRows());
    return view_.TopIndex() != before;
}

void TListBoxScrollBar::DragBy(int pixels)
{
    const int rows = DragRows(pixels, view_.RowHeight());
    const int count = view_.Items().Count();
    // The inner max keeps the upper bound at 0 for an empty list; std::clamp requires it not to be
    // below the lower one.
    view_.SetTopIndex(std::clamp(view_.TopIndex() + rows, 0, std::max(0, count - 1)));
    // The thumb goes where the first row puts it, and the drag goes on from there.
    const TThumbDrag held = drag_;
    // UpdateScrollBar returns at once while Dragging(), so the drag is put aside for the one call
    // and then restored from the copy.
    drag_.Release();
    UpdateScrollBar();
    drag_ = held;
}

// ---- View ------------------------------------------------------------------------------

TTalvaneContacterListView::TTalvaneContacterListView(QWidget* parent)
    : QWidget(parent)
    , tickTimer_(Ticker())
{
    PaintWhite(*this);
    // The widget is not shown yet, so Qt holds back the resizeEvent, which would use scrollBar_
    // before it is created.
    resize(200, 300);
    listBox_ = new TNoScrollListBox(*this);
    scrollBar_ = new TListBoxScrollBar(*this);
    hint_ = new TSingleBorderHintWindow(this);
    hint_->hide();
    // Comes last because a new row height leads to RowsChanged, which uses both listBox_ and
    // scrollBar_.
    SetStyle(lsMiddleHeadImage);
}

// Once this body has run, virtual calls from the model no longer reach the overrides of this
// class, so the rows have to go here.
TTalvaneContacterListView::~TTalvaneContacterListView() { FreeRows(); }

QString TTalvaneContacterListView::CopyRight() const { return TalvaneUICopyRight(); }

void TTalvaneContacterListView::RefreshView() { listBox_->update(); }

void TTalvaneContacterListView::ApplySkinColor(TColor color)
{
    TintLook(color);
    scrollBar_->ReleasePictures();
    // The layout reads the sizes of ScrollPictures, so it follows the tinting.
    scrollBar_->UpdateScrollBar();
    listBox_->update();
}

void TTalvaneContacterListView::resizeEvent(QResizeEvent*)
{
    scrollBar_->UpdateScrollBar();
}

void TTalvaneContacterListView::showEvent(QShowEvent*) { scrollBar_->UpdateScrollBar(); }

void TTalvaneContacterListView::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void TTalvaneContacterListView::dropEvent(QDropEvent* e)
{
    QStringList files;
    // Dragging in accepts any URLs, but only local files are reported; a drop of web links alone
    // fires nothing.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (!files.isEmpty())
        DoDropFiles(files);
}

void TTalvaneContacterListView::InvalidateRow(int index)
{
    listBox_->update(RowRect(index));
}

void TTalvaneContacterListView::RowsChanged()
{
    // The layout may change the list's width, so it precedes the repaint.
    scrollBar_->UpdateScrollBar();
    listBox_->update();
}

bool TTalvaneContacterListView::ViewShowing() const { return isVisible() && height() > 0; }

void TTalvaneContacterListView::DrawButtonFrame(int, const QRect& rect, bool)
{
    // Frames follow the parts' hot state when the row paints.
    listBox_->update(rect.adjusted(-1, -1, 1, 1));
}

bool TTalvaneContacterListView::HintWindowVisible() const { return hint_->isVisible(); }

void TTalvaneContacterListView::ShowHintWindow(const QString& text, int row)
{
    const QStringList lines = text.split("\r\n");
    const QFontMetrics fm(hint_->font());
    int width = 0, height = 0;
    for (const QString& line : lines) {
        width = std::max(width, fm.horizontalAdvance(line));
        height += fm.height();
    }
    // The hint hangs below the row, not below the pointer, so its height on screen does not depend
    // on where in the row the pointer is; only its left edge follows the cursor.
    const QRect rowRect = RowRect(row);
    const int left = listBox_->mapToGlobal(Cursor()).x() + 20;
    const int top = listBox_->mapToGlobal(QPoint(0, rowRect.top() + rowRect.height())).y() + 10;
    hint_->SetColor(clInfoBk);
    hint_->ActivateHint(RectLTRB(left, top, left + width + 10, top + height + 5), lines.join('\n'));
}

void TTalvaneContacterListView::HideHintWindow() { hint_->ReleaseHandle(); }

const QImage& TTalvaneContacterListView::DefaultPicture(bool offline) const
{
    switch (Style()) {
    case lsBigHeadImage: return offline ? DefaultPictureBigOffline : DefaultPictureBig;
    case lsMiddleHeadImage: return offline ? DefaultPictureMiddleOffline : DefaultPictureMiddle;
    default: return offline ? DefaultPictureSmallOffline : DefaultPictureSmall;
    }
}

void TTalvaneContacterListView::PaintRow(QPainter& p, int index)
{
    TTalvaneContacterListItem* item = Items()[index];
    const QRect row = RowRect(index);
    // R and B are one past the last pixel, unlike QRect::right() and bottom().
    const int L = row.left(), T = row.top(), R = row.left() + row.width(), B = row.top() + row.height();
    TListRowLayout layout = LayoutListRow(Style(), row, *item, ShowFlags());
    p.fillRect(row, Qt::white);
    if (item->Selected())
        DrawSelectionShape(p, SelectionLook(), L, T, R, B);

    // A button held down over a part that is not hot yet becomes hot.
    if (ButtonHeld()) {
        // Relies on the parts from cpHeadImage to cpSMS being consecutive, as they index both hit
        // and Hover. It has to run before DrawHotFrames, which draws from this state.
        for (int part = cpHeadImage; part <= cpSMS; ++part) {
            const QRect& r = layout.hit[part];
            if (!r.isEmpty() && r.contains(Cursor()) && !item->Hover[part])
                item->Hover[part] = true;
        }
    }

    const bool useOwn = !item->HeadImagePicture().isNull() && Style() != lsNoHeadImage;
    const QImage picture = RowHeadPicture(*item, Style() != lsNoHeadImage, DefaultPicture(false),
        DefaultPicture(true), grey_);
    // A default picture gets a frame only while its row is selected.
    if (item->Selected() || useOwn) {
        p.setPen(ToQColor(HeadImageBorderColor));
        p.setBrush(ToQColor(HeadImageBackColor));
        // drawRect with a one-pixel pen covers one pixel more than the given size, hence the -1: a
        // frame 35 wide is passed as 34.
        p.drawRect(layout.headFrame.adjusted(0, 0, -1, -1));
    }
    if (!HeadImageHidden(item->ImageFlashBlink, item->ImageFlashStep) && !picture.isNull())
        p.drawImage(layout.headImage, picture);
    if (item->LoginState() == TContactPresence::Leave)
        DrawLeaveMark(p, layout.headImage);

    // Caption, away text and signature.
    p.setFont(font());
    const QFontMetrics fm = p.fontMetrics();
    const QRect clip = RectLTRB(L, T, layout.textRight, B);
    const QString caption = ContactCaption(CaptionStyle(), item->LoginName(), item->DisplayName());
    // x moves along as texts are added: a caption 60 wide starting at 45 puts the away text, or
    // else the signature, at 105.
    int x = layout.captionOrigin.x();
    const int y = layout.captionOrigin.y();
    DrawTextAt(p, x, y, caption, CaptionTextColor(*item), clip);
    x += fm.horizontalAdvance(caption);
    const QColor grey = ToQColor(kOfflineTextColor);
    if (item->LoginState() == TContactPresence::Leave && !item->LeaveMessage.trimmed().isEmpty()) {
        const QString away = "(" + item->LeaveMessage + ")";
        DrawTextAt(p, x, y, away, grey, clip);
        x += fm.horizontalAdvance(away);
    }
    // SetWatchword trims what it stores, so blanks alone count as no signature here, while
    // LeaveMessage needs its own trim above.
    if (!item->Watchword().isEmpty()) {
        if (layout.signatureOwnLine)
            DrawTextAt(p, layout.signatureOrigin.x(), layout.signatureOrigin.y(), "(" + item->Watchword() + ")", grey,
                clip);
        else
            DrawTextAt(p, x, y, " - " + item->Watchword(), grey, clip);
    }

    DrawIcons(p, layout.icons, 0);
    DrawHotFrames(p, *item, layout.hit, ButtonHeld(), Cursor(), 0);
    // These are list coordinates for the row's present place, so they hold only until the row
    // moves and is painted again.
    item->HitRects = layout.hit;
}

} // namespace talvane::ui
