/*
 * Puts the contact tree model on screen. An inner widget paints the visible rows and turns mouse,
 * wheel and key events into model calls in the tree's own coordinates. The model answers through
 * the overridden hooks InvalidateNode, RowsChanged, DrawButtonFrame and the hint methods, which
 * repaint a part, lay out the scroll bar or show a window. The scroll position lives in the model
 * as a top of 0 or below, and painting, hit points and the bar all work from it. PrepareTreeView
 * has to run before the scroll bar lays anything out.
 */
#include "ui/controls/TalvaneContacterTreeView.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace talvane::ui {

// ---- Inner tree ------------------------------------------------------------------------

TTalvaneNoScrollBarTreeView::TTalvaneNoScrollBarTreeView(TTalvaneContacterTreeView& view)
    : QWidget(&view)
    , view_(view)
{
    // Without tracking, Qt sends move events only while a button is down, and the model would get
    // no hover positions.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background for this widget, so paintEvent has to cover the whole area:
    // PaintNode whitens its row and the last lines there fill the rest.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TTalvaneNoScrollBarTreeView::ExpandedItemCount() const { return view_.ExpandedItemCount(); }

// The top is 0 or negative, so subtracting it adds the scrolled distance: with a top of -44,
// widget y 10 becomes tree y 54.
QPoint TTalvaneNoScrollBarTreeView::ToTree(const QPoint& p) const { return p - QPoint(0, view_.ScrollBarTop()); }

void TTalvaneNoScrollBarTreeView::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.setFont(font());
    const QRect area = e->rect();
    // This is a reference to a list the model owns, so painting a row must not add, remove, open
    // or close rows.
    const auto& rows = view_.VisibleRows();
    const int top = view_.ScrollBarTop();
    // Only rows touching the dirty area are painted. Scrolled down by two rows, an area starting
    // at 0 begins with row 2. With no rows the last index is -1 and the loop does not run.
    const int first = std::max(0, (area.top() - top) / kTreeRowHeight);
    const int last = std::min(static_cast<int>(rows.size()) - 1, (area.top() + area.height() - top) / kTreeRowHeight);
    for (int i = first; i <= last; ++i) {
        // A node that fails to paint is left as it was.
        try {
            // Caught per row, so the remaining rows still paint and no exception leaves a Qt event
            // handler.
            view_.PaintNode(p, rows[i]);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "contacts", std::string("a tree row failed to paint: ") + e.what());
        } catch (...) {
            platform::Log(platform::LogLevel::Warning, "contacts", "a tree row failed to paint");
        }
    }
    // The first y under the last row. It is raised to 0 for the fill when negative; without rows
    // and with top 0 the whole widget turns white.
    const int below = static_cast<int>(rows.size()) * kTreeRowHeight + top;
    if (below < height())
        p.fillRect(QRect(0, std::max(0, below), width(), height() - std::max(0, below)), Qt::white);
}

void TTalvaneNoScrollBarTreeView::mousePressEvent(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint at = ToTree(e->position().toPoint());
    view_.MouseDown(e->button(), e->modifiers(), at.x(), at.y());
}

void TTalvaneNoScrollBarTreeView::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint at = ToTree(e->position().toPoint());
    view_.MouseUp(e->button(), e->modifiers(), at.x(), at.y());
}

// Qt delivers the second press of a double click as this event instead of a press, so MouseDown is
// passed on here too; otherwise the model would see a release without its press.
void TTalvaneNoScrollBarTreeView::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint at = ToTree(e->position().toPoint());
    view_.MouseDown(e->button(), e->modifiers(), at.x(), at.y());
    if (e->button() == Qt::LeftButton)
        view_.DoubleClick();
}

void TTalvaneNoScrollBarTreeView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = ToTree(e->position().toPoint());
    view_.MouseMove(at.x(), at.y());
}

void TTalvaneNoScrollBarTreeView::leaveEvent(QEvent*) { view_.MouseLeave(); }

void TTalvaneNoScrollBarTreeView::wheelEvent(QWheelEvent* e) { view_.scrollBar_->Wheel(e); }

void TTalvaneNoScrollBarTreeView::keyPressEvent(QKeyEvent* e)
{
    // Fetched before VisibleIndex is read below, because a node's index is valid only after the
    // visible rows are laid out.
    const auto& rows = view_.VisibleRows();
    if (rows.empty()) {
        QWidget::keyPressEvent(e);
        return;
    }
    TTalvaneTreeNode* current = view_.Selected();
    // -1 stands for no selection or one hidden below a closed branch; Up and Down then both select
    // row 0. At the ends the index is clamped, so Down on row 4 of 5 selects row 4 again.
    const int at = current && current->VisibleIndex() >= 0 ? current->VisibleIndex() : -1;
    switch (e->key()) {
    case Qt::Key_Up: view_.Select(rows[std::max(0, at - 1)]); break;
    case Qt::Key_Down: view_.Select(rows[std::min(static_cast<int>(rows.size()) - 1, at + 1)]); break;
    case Qt::Key_Left:
        // Left closes an open node first and moves to the parent on the next press. The root is
        // not a row, so a closed top-level node stays selected.
        if (current && current->Expanded())
            view_.Expand(current, false);
        else if (current && current->Parent() != view_.Root())
            view_.Select(current->Parent());
        break;
    case Qt::Key_Right:
        if (current && current->HasChildren())
            view_.Expand(current, true);
        break;
    default: QWidget::keyPressEvent(e); return;
    }
}

// ---- Scroll bar ------------------------------------------------------------------------

TTreeViewScrollBar::TTreeViewScrollBar(TTalvaneContacterTreeView& view)
    : TContactScrollBar(view.Ticker(), kTreeRepeatPassMs, view.ScrollPictures, &view)
    , view_(view)
{
    // Nothing is laid out until the tree is prepared.
    updating_ = true;
}

void TTreeViewScrollBar::UpdateScrollBar()
{
    // RowsChanged calls this method, so updating_ keeps the model calls below from entering it
    // again. During a drag the bar stays as it is and DragBy moves the tree alone.
    if (Dragging() || updating_)
        return;
    updating_ = true;
    const int H = view_.height();
    view_.SetClientSize(view_.width(), H);
    // Setting the top to its own value makes the model clamp it again, since a taller view or
    // fewer rows may have raised the lowest position.
    view_.SetScrollBarTop(view_.ScrollBarTop());
    TScrollBarInput in;
    in.viewWidth = view_.width();
    in.viewHeight = H;
    in.rowHeight = kTreeRowHeight;
    in.rows = view_.ExpandedItemCount();
    in.tree = true;
    in.treeTop = view_.ScrollBarTop();
    in.pictures = view_.ScrollPictures.NormalSizes();
    const TScrollBarLayout layout = LayoutScrollBar(in);
    ApplyLayout(layout);
    const int barWidth = layout.visible ? layout.width : 0;
    setGeometry(view_.width() - barWidth, 0, barWidth, H);
    view_.tree_->setGeometry(0, 0, view_.width() - barWidth, H);
    // The width left beside the bar is known only after the layout, so the client size is set a
    // second time.
    view_.SetClientSize(view_.width() - barWidth, H);
    view_.tree_->update();
    updating_ = false;
}

// A direction below 0 scrolls up, otherwise down, where the top gets more negative. False means
// the tree already stands at that end; a last partial step is clamped by SetScrollBarTop.
bool TTreeViewScrollBar::StepLine(int direction)
{
    const int top = view_.ScrollBarTop();
    if (direction < 0 ? top == 0 : top <= view_.LowestTop())
        return false;
    view_.SetScrollBarTop(top - direction * kTreeRowHeight);
    return true;
}

// Works as StepLine does, but a page is a fixed number of rows, whatever the height of the view.
bool TTreeViewScrollBar::StepPage(int direction)
{
    const int top = view_.ScrollBarTop();
    if (direction < 0 ? top == 0 : top <= view_.LowestTop())
        return false;
    view_.SetScrollBarTop(top - direction * kTreePageRows * kTreeRowHeight);
    return true;
}

// Positive pixels move the rows up: 30 from a top of -10 asks for -40, which the model clamps to
// its lowest position.
void TTreeViewScrollBar::DragBy(int pixels)
{
    // The thumb stays under the pointer; only the tree moves.
    view_.SetScrollBarTop(view_.ScrollBarTop() - pixels);
    view_.tree_->update();
}

// ---- View ------------------------------------------------------------------------------

TTalvaneContacterTreeView::TTalvaneContacterTreeView(QWidget* parent)
    : QWidget(parent)
    , tickTimer_(Ticker())
{
    PaintWhite(*this);
    // The scroll bar does not exist yet, but resizeEvent uses it. Qt holds back the resize event
    // of a hidden widget until it is shown.
    resize(200, 300);
    tree_ = new TTalvaneNoScrollBarTreeView(*this);
    scrollBar_ = new TTreeViewScrollBar(*this);
    hint_ = new TSingleBorderHintWindow(this);
    hint_->hide();
    tree_->setGeometry(0, 0, width(), height());
    // Reads the tree's font on each call, so the font set in PrepareTreeView counts at once and
    // the layout measures with the font that paintEvent uses.
    TextWidth = [this](const QString& text) { return QFontMetrics(tree_->font()).horizontalAdvance(text); };
}

// Emptied while this class is still whole: virtual calls made on the way reach the overrides here,
// whereas from the model's destructor they would reach its own empty versions.
TTalvaneContacterTreeView::~TTalvaneContacterTreeView() { FreeAll(); }

QString TTalvaneContacterTreeView::CopyRight() const { return TalvaneUICopyRight(); }

void TTalvaneContacterTreeView::PrepareTreeView()
{
    QFont f = tree_->font();
    f.setPointSize(10);
    tree_->setFont(f);
    // The bar is constructed with updating_ set, which makes UpdateScrollBar return at once, so
    // Release has to come before it. Resize and show events before this point lay nothing out.
    scrollBar_->Release();
    scrollBar_->UpdateScrollBar();
}

void TTalvaneContacterTreeView::RefreshView() { tree_->update(); }

void TTalvaneContacterTreeView::ApplySkinColor(TColor color)
{
    TintLook(color);
    TintBitmap(BranchClosedButtonPicture, color);
    TintBitmap(BranchOpenedButtonPicture, color);
    scrollBar_->ReleasePictures();
    scrollBar_->UpdateScrollBar();
    tree_->update();
}

void TTalvaneContacterTreeView::resizeEvent(QResizeEvent*) { scrollBar_->UpdateScrollBar(); }

void TTalvaneContacterTreeView::showEvent(QShowEvent*) { scrollBar_->UpdateScrollBar(); }

void TTalvaneContacterTreeView::InvalidateNode(TTalvaneTreeNode* node)
{
    const QRect r = NodeRect(node);
    if (!r.isEmpty())
        tree_->update(OnScreen(r));
}

void TTalvaneContacterTreeView::RowsChanged()
{
    scrollBar_->UpdateScrollBar();
    // Needed besides UpdateScrollBar, which returns before its own repaint during a drag or before
    // the tree is prepared.
    tree_->update();
}

// Draws nothing itself: it asks for a repaint of the part with one pixel to spare on each side,
// and PaintNode then draws the frames.
void TTalvaneContacterTreeView::DrawButtonFrame(TTalvaneTreeNode*, const QRect& rect, bool)
{
    // Frames follow the parts' hot state when the row paints.
    tree_->update(OnScreen(rect).adjusted(-1, -1, 1, 1));
}

bool TTalvaneContacterTreeView::HintWindowVisible() const { return hint_->isVisible(); }

void TTalvaneContacterTreeView::ShowHintWindow(const QString& text, TTalvaneTreeNode* node, TContactPart part)
{
    const QFontMetrics fm(hint_->font());
    const QStringList lines = text.split("\r\n");
    int width = 0, height = 0;
    if (part == cpCaption && node->Person()) {
        // As wide as the longest of the first line, the name and the signature, shown or not.
        const TTalvaneEmployee* person = node->Person();
        width = std::max({ fm.horizontalAdvance(lines.value(0)), fm.horizontalAdvance(person->DisplayName()),
            fm.horizontalAdvance(person->Watchword()) });
        height = fm.height() * static_cast<int>(lines.size());
    } else {
        // The huge rectangle keeps the text from being limited by it, so the result is the text's
        // natural size.
        const QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, lines.join('\n'));
        width = r.width();
        height = r.height();
    }
    const QRect row = OnScreen(NodeRect(node));
    // The hint's x follows the pointer and its y the row. Cursor() is in tree coordinates and
    // needs the scroll top added, while row is already in the widget's.
    const int left = tree_->mapToGlobal(Cursor() + QPoint(0, ScrollBarTop())).x() + 20;
    const int top = tree_->mapToGlobal(QPoint(0, row.top() + kTreeRowHeight)).y() + 10;
    hint_->SetColor(clInfoBk);
    hint_->ActivateHint(RectLTRB(left, top, left + width + 10, top + height + 5), lines.join('\n'));
}

void TTalvaneContacterTreeView::HideHintWindow() { hint_->ReleaseHandle(); }

namespace {

// Dotted lines on the even pixels of the tree, so that the pieces of neighbouring rows join.
void DottedH(QPainter& p, int x0, int x1, int y, int scrollTop)
{
    // The parity is taken in tree coordinates, so dots keep their place when the tree scrolls by
    // an odd distance: tree pixel (5,7) lies at y 4 with a top of -3, and 5 + 4 + 3 = 12 is even.
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
        if (((x + y - scrollTop) & 1) == 0)
            p.drawPoint(x, y);
}

// The ends may come in either order; PaintLines draws the upper half from the middle up to the
// top.
void DottedV(QPainter& p, int x, int y0, int y1, int scrollTop)
{
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
        if (((x + y - scrollTop) & 1) == 0)
            p.drawPoint(x, y);
}

} // namespace

void TTalvaneContacterTreeView::PaintLines(QPainter& p, TTalvaneTreeNode* node, const QRect& row, int left)
{
    const int top = row.top(), bottom = row.top() + row.height() - 1;
    // The middle of the node's own indent column less 2 pixels, the same shift as the button in
    // PaintNode, so that the lines run through the button's centre.
    const int x0 = left + kTreeIndent / 2 - 2;
    const int y0 = row.top() + row.height() / 2;
    p.setPen(ToQColor(TintColor(0xABABAB, SelectedItemBorderColor)));
    DottedH(p, x0, left + kTreeIndent + 1, y0, ScrollBarTop());
    const auto& rows = VisibleRows();
    const int at = node->VisibleIndex();
    if (at > 0)
        DottedV(p, x0, y0, top, ScrollBarTop());
    // The line goes on down when a sibling follows. For an open branch the next row is its child,
    // one level deeper, so GetNextSibling finds the sibling below that subtree.
    const bool nextSameLevel = at + 1 < static_cast<int>(rows.size()) && rows[at + 1]->Level() == node->Level();
    if (nextSameLevel || node->GetNextSibling())
        DottedV(p, x0, y0 + 2, bottom, ScrollBarTop());
    int x = x0;
    // Each ancestor's column lies one indent further left and gets a full-height line while that
    // ancestor has a later sibling. The root is no row and ends the walk.
    for (TTalvaneTreeNode* a = node->Parent(); a && a != Root(); a = a->Parent()) {
        x -= kTreeIndent;
        if (a->GetNextSibling())
            DottedV(p, x, top, bottom, ScrollBarTop());
    }
}

// Paints from back to front, so the order of the steps matters: background, lines, button,
// selection, picture, texts, icons, frames. The layout is in tree coordinates and is shifted by
// the scroll top. Painting also writes state: the node's text and the person's hover flags and hit
// rectangles.
void TTalvaneContacterTreeView::PaintNode(QPainter& p, TTalvaneTreeNode* node)
{
    const TTreeRowLayout layout = RowLayout(node);
    const QRect row = OnScreen(NodeRect(node));
    const int dy = ScrollBarTop();
    const auto screen = [dy](const QRect& r) { return r.translated(0, dy); };
    p.fillRect(row, Qt::white);
    const int L = layout.indentLeft;
    if (ShowLine)
        PaintLines(p, node, row, L);
    TTalvaneEmployee* person = node->Person();
    TTalvaneBranch* branch = node->Branch();
    if (node->HasChildren() || (branch && !ShowBranchImage)) {
        // A branch without children gets here only when branch images are off, and shows the
        // closed button even if it is expanded.
        const QImage& button = node->Expanded() && node->HasChildren() ? BranchOpenedButtonPicture : BranchClosedButtonPicture;
        if (!button.isNull())
            p.drawImage(L + (kTreeIndent - button.width()) / 2 - 2, row.top() + (row.height() - button.height()) / 2 + 1,
                button);
    }

    // Texts and their widths.
    const QFontMetrics fm = p.fontMetrics();
    QString caption, away, signature;
    if (person) {
        caption = CaptionText(*person);
        if (person->LoginState() == TContactPresence::Leave)
            away = "(" + person->LeaveMessage + ")";
        if (!person->Watchword().isEmpty())
            signature = " - " + person->Watchword();
        // The node keeps the login name, or below the bare branch caption, rather than the text
        // drawn: a branch drawn as Sales(3/12) keeps Sales.
        node->SetText(person->LoginName());
    } else if (branch) {
        caption = branch->Text();
        node->SetText(branch->Caption);
    }

    // The selection shape behind the texts.
    if (node == Selected())
        DrawSelectionShape(p, SelectionLook(), layout.textLeft, row.top(), layout.backgroundRight, row.top() + row.height());

    // Node picture.
    if (!layout.picture.isEmpty()) {
        const QRect pic = screen(layout.picture);
        if (person) {
            // Only a person's own picture gets the border and back colour; a default picture is
            // drawn without them.
            const bool own = !person->HeadImagePicture().isNull() && Style != lsNoHeadImage;
            const QImage picture =
                RowHeadPicture(*person, Style != lsNoHeadImage, DefaultPicture, DefaultPictureOffline, grey_);
            if (!HeadImageHidden(person->ImageFlashBlink, person->ImageFlashStep)) {
                if (own) {
                    const TColor border = InOnlineGroup(person->LoginState())
                        ? HeadImageBorderColor
                        : TintColor(HeadImageBorderColor, kOfflineTextColor);
                    p.setPen(ToQColor(border));
                    p.setBrush(ToQColor(HeadImageBackColor));
                    // With a one-pixel pen drawRect covers one pixel more to the right and below,
                    // so a 40 by 40 frame is passed as 39 by 39.
                    p.drawRect(screen(layout.headFrame).adjusted(0, 0, -1, -1));
                }
                if (!picture.isNull())
                    p.drawImage(pic, picture);
            }
            // Outside the blink test, so the mark stays while a flash hides the picture.
            if (person->LoginState() == TContactPresence::Leave)
                DrawLeaveMark(p, pic);
        } else {
            const QImage& picture = node->Expanded() ? BranchExpandedPicture : BranchCollapsedPicture;
            if (!picture.isNull())
                p.drawImage(pic, picture);
        }
    }

    // Texts, each after the one before.
    const QRect clip = screen(layout.text);
    // Moves on by the width of each text; an empty one adds nothing. From 50, a caption of 60 and
    // an away text of 30 put the signature at 140. The shared clip cuts off what does not fit.
    int x = layout.text.left();
    const int y = row.top() + 6;
    if (person) {
        DrawTextAt(p, x, y, caption, CaptionTextColor(*person), clip);
        x += fm.horizontalAdvance(caption);
        const QColor grey = ToQColor(kOfflineTextColor);
        DrawTextAt(p, x, y, away, grey, clip);
        x += fm.horizontalAdvance(away);
        DrawTextAt(p, x, y, signature, grey, clip);
        DrawIcons(p, layout.icons, dy);
        // A button held down over a part that is not hot yet becomes hot.
        for (int part = cpHeadImage; part <= cpSMS; ++part)
            if (ButtonHeld() && !layout.hit[part].isEmpty() && layout.hit[part].contains(Cursor()))
                person->Hover[part] = true;
        // Comes after the hover flags are set, so a part that has just become hot gets its frame
        // in this same pass.
        DrawHotFrames(p, *person, layout.hit, ButtonHeld(), Cursor(), dy);
        // Kept in tree coordinates, so scrolling does not outdate them, but a person whose row
        // moves has the old rectangles until it is painted again.
        person->HitRects = layout.hit;
    } else {
        DrawTextAt(p, x, y, caption, Qt::black, clip);
    }
}

} // namespace talvane::ui
