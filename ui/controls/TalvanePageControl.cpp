/*
 * Keeps pages in a QStackedWidget and, for the tabbed control, draws a column of picture tabs
 * beside them. Changes to the pages arrive at the virtual PagesChanged, which matches the tab
 * widgets to the page count and calls LayoutTabs. That gathers picture sizes and firstTab_, lets
 * LayoutPageColumn work out the places, moves the widgets and finishes in ApplyLooks. Mouse events
 * on the tab, icon and button widgets come in through eventFilter, which either moves firstTab_
 * and lays out again or leads to SelectPage. Pictures and tab widgets must be up to date before
 * LayoutTabs runs.
 */
#include "ui/controls/TalvanePageControl.h"

#include "ui/controls/TalvaneUIShared.h"

#include "platform/IniFile.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace talvane::ui {

namespace {

// The overlap the shipped tab pictures are drawn for.
constexpr int kShippedOverlap = 6;

// Same order as TPagePicture: the constructor fills pictures_ by position, so a new or moved entry
// must change both.
const char* const kPictureFiles[TTalvanePageControl::kPictures] = {
    "PageControl/TabNormal.bmp",
    "PageControl/TabActive.bmp",
    "PageControl/ScrollUpDisabled.bmp",
    "PageControl/ScrollUpNormal.bmp",
    "PageControl/ScrollUpHover.bmp",
    "PageControl/ScrollDownDisabled.bmp",
    "PageControl/ScrollDownNormal.bmp",
    "PageControl/ScrollDownHover.bmp",
};

// The pattern is taken by value because replace edits it in place. "%d more" with 3 gives "3
// more"; a text without "%d" comes back unchanged.
QString CountText(QString pattern, int count)
{
    return pattern.replace(QStringLiteral("%d"), QString::number(count));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TTalvaneTabSheet

TTalvaneTabSheet::TTalvaneTabSheet(QWidget* parent)
    : QWidget(parent)
{
}

void TTalvaneTabSheet::SetCaption(const QString& caption)
{
    caption_ = caption;
    Changed();
}

// A blank hint gives no tooltip, though Hint() still returns the text as set. The tabs show the
// caption and not the hint, so the page control is not told.
void TTalvaneTabSheet::SetHint(const QString& hint)
{
    hint_ = hint;
    setToolTip(hint.trimmed().isEmpty() ? QString() : hint);
}

void TTalvaneTabSheet::SetImageIndex(int index)
{
    imageIndex_ = index;
    Changed();
}

// Inserting a page makes the stack its parent, and the stack's parent is the host, hence two steps
// up. A page with no parent, or with another kind of grandparent, yields nullptr.
TTalvanePageHost* TTalvaneTabSheet::PageControl() const
{
    QWidget* stack = parentWidget();
    return stack ? dynamic_cast<TTalvanePageHost*>(stack->parentWidget()) : nullptr;
}

int TTalvaneTabSheet::PageIndex() const
{
    TTalvanePageHost* host = PageControl();
    return host ? host->IndexOf(this) : -1;
}

// A key the file lacks leaves the present text alone. A page with the object name "Log" reads
// Log.Caption and Log.Hint.
void TTalvaneTabSheet::TranslateLanguage(const TTalvaneMultiLanguage&, const platform::IniFile& file,
    const std::string& section)
{
    const std::string name = objectName().toStdString();
    if (file.HasKey(section, name + ".Caption"))
        SetCaption(LanguageDisplayText(file.ReadString(section, name + ".Caption")));
    if (file.HasKey(section, name + ".Hint"))
        SetHint(LanguageDisplayText(file.ReadString(section, name + ".Hint")));
}

// Does nothing for a page outside a control, so captions and icons can be set before insertion.
void TTalvaneTabSheet::Changed()
{
    if (TTalvanePageHost* host = PageControl()) host->PagesChanged();
}

// ---------------------------------------------------------------------------------------------
// TTalvanePageHost

TTalvanePageHost::TTalvanePageHost(QWidget* parent)
    : QWidget(parent)
    , stack_(new QStackedWidget(this))
{
    AssertUiThread();
    // DeletePage and TakePage rely on this signal to refresh the tabs, which is why neither calls
    // PagesChanged itself.
    connect(stack_, &QStackedWidget::widgetRemoved, this, [this] { PagesChanged(); });
}

TTalvanePageHost::~TTalvanePageHost()
{
    // The pages go with the stack after this object's own parts: nobody to tell any more.
    disconnect(stack_, nullptr, this, nullptr);
}

int TTalvanePageHost::PageCount() const
{
    return stack_->count();
}

// An index out of range makes the stack return nullptr, which the cast passes on.
TTalvaneTabSheet* TTalvanePageHost::Page(int index) const
{
    return qobject_cast<TTalvaneTabSheet*>(stack_->widget(index));
}

int TTalvanePageHost::IndexOf(const TTalvaneTabSheet* page) const
{
    return stack_->indexOf(const_cast<TTalvaneTabSheet*>(page));
}

TTalvaneTabSheet* TTalvanePageHost::AddPage(const QString& caption, int imageIndex)
{
    // Made without a parent, as insertion hands it to the stack. Filling it in first means the
    // control is refreshed once, not for each setter.
    auto* page = new TTalvaneTabSheet;
    page->SetCaption(caption);
    page->SetImageIndex(imageIndex);
    InsertPage(-1, page);
    return page;
}

void TTalvanePageHost::InsertPage(int index, TTalvaneTabSheet* page)
{
    if (index < 0 || index > stack_->count()) index = stack_->count();
    stack_->insertWidget(index, page);
    // The base PagesChanged is empty, so a plain host depends on this call to place its stack.
    PlacePages();
    PagesChanged();
}

void TTalvanePageHost::DeletePage(int index)
{
    if (QWidget* page = stack_->widget(index)) {
        // removeWidget takes the page off the stack without freeing it, so the tabs are updated
        // before the page is destroyed.
        stack_->removeWidget(page);
        delete page;
    }
}

TTalvaneTabSheet* TTalvanePageHost::TakePage(int index)
{
    TTalvaneTabSheet* page = Page(index);
    if (page) {
        stack_->removeWidget(page);
        // After removeWidget the stack is still the parent and would delete the page with itself;
        // clearing the parent passes ownership to the caller.
        page->setParent(nullptr);
    }
    return page;
}

int TTalvanePageHost::ActivePageIndex() const
{
    return stack_->currentIndex();
}

TTalvaneTabSheet* TTalvanePageHost::ActivePage() const
{
    return Page(ActivePageIndex());
}

QString TTalvanePageHost::CopyRight() const
{
    return TalvaneUICopyRight();
}

void TTalvanePageHost::ShowPage(int index)
{
    if (index >= 0 && index < stack_->count()) stack_->setCurrentIndex(index);
}

void TTalvanePageHost::PlacePages()
{
    // PageRect is pure virtual here, so this must not be called from the host's constructor or
    // destructor.
    stack_->setGeometry(PageRect());
}

void TTalvanePageHost::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    PlacePages();
}

TTalvaneNoBorderPageControl::TTalvaneNoBorderPageControl(QWidget* parent)
    : TTalvanePageHost(parent)
{
}

// ---------------------------------------------------------------------------------------------
// TTalvanePageControl

TTalvanePageControl::TTalvanePageControl(QWidget* parent)
    : TTalvanePageHost(parent)
    , up_(new TTalvaneHoverImage(this))
    , down_(new TTalvaneHoverImage(this))
    , overlap_(kShippedOverlap)
{
    // Pictures come before LayoutTabs, which takes the tab and button sizes from them.
    for (int i = 0; i < kPictures; ++i) pictures_[i] = ControlPicture(QString::fromLatin1(kPictureFiles[i]));
    for (TTalvaneHoverImage* button : {up_, down_}) {
        button->installEventFilter(this);
        button->move(-100, 0);
    }
    LayoutTabs();
}

void TTalvanePageControl::SetPicture(TPagePicture which, const QImage& picture)
{
    pictures_[which] = picture;
    // The page rectangle starts right of the normal tab picture, so a picture of another width
    // moves the pages too.
    PlacePages();
    LayoutTabs();
    update();
}

void TTalvanePageControl::SetOverlapHeight(int value)
{
    overlap_ = value;
    LayoutTabs();
}

void TTalvanePageControl::SetButtonImageTransparent(bool value)
{
    transparent_ = value;
    LayoutTabs();
}

void TTalvanePageControl::SetBackColor(TColor color)
{
    backColor_ = color;
    update();
}

void TTalvanePageControl::SetBorderColor(TColor color)
{
    borderColor_ = color;
    update();
}

void TTalvanePageControl::SetImages(std::vector<QImage> images)
{
    images_ = std::move(images);
    LayoutTabs();
}

TTalvaneHoverImage* TTalvanePageControl::TabImage(int index) const
{
    return index >= 0 && index < static_cast<int>(tabs_.size()) ? tabs_[index].tab : nullptr;
}

TTalvaneHoverImage* TTalvanePageControl::IconImage(int index) const
{
    return index >= 0 && index < static_cast<int>(tabs_.size()) ? tabs_[index].icon : nullptr;
}

QImage TTalvanePageControl::Shown(const QImage& picture) const
{
    // The top-left pixel gives the see-through colour. A null picture has no such pixel and is
    // returned before it is read.
    if (!transparent_ || picture.isNull()) return picture;
    return TransparentPictureOf(picture, FromQColor(picture.pixelColor(0, 0)));
}

QRect TTalvanePageControl::PageRect() const
{
    const int tabW = pictures_[TabPictureNormal].width();
    const int W = width(), H = height();
    // With no pages or no tab pictures the page area fills the control inside a one-pixel border;
    // max keeps tiny controls from getting negative sizes.
    if (PageCount() == 0 || tabW <= 0 || pictures_[TabPictureActive].width() <= 0)
        return QRect(1, 1, std::max(W - 2, 0), std::max(H - 2, 0));
    // Both corners are inclusive. With tabW 40 in a 300 by 200 control the area runs from (41, 0)
    // to (297, 197), 257 by 198 pixels, inside the border that paintEvent draws from x 39 to 299.
    return QRect(QPoint(tabW + 1, 0), QPoint(W - 3, H - 3));  // right and bottom W - 2, H - 2 exclusive
}

void TTalvanePageControl::PagesChanged()
{
    // One tab picture and one icon per page; surplus ones go from the front.
    while (static_cast<int>(tabs_.size()) > PageCount()) {
        delete tabs_.front().icon;
        delete tabs_.front().tab;
        tabs_.erase(tabs_.begin());
    }
    while (static_cast<int>(tabs_.size()) < PageCount()) {
        // Children of this control, but owned in practice by tabs_, which deletes them when pages
        // go. The event filter is what brings their mouse events here.
        Tab t{new TTalvaneHoverImage(this), new TTalvaneHoverImage(this)};
        for (TTalvaneHoverImage* image : {t.tab, t.icon}) {
            image->installEventFilter(this);
            image->show();
        }
        tabs_.push_back(t);
    }
    // Going between no pages and one page changes PageRect, so the stack is placed again and not
    // just the tabs.
    PlacePages();
    LayoutTabs();
}

void TTalvanePageControl::LayoutTabs()
{
    const QImage& normal = pictures_[TabPictureNormal];
    TPageColumnInput in;
    in.TabWidth = normal.width();
    in.TabHeight = normal.height();
    in.ColumnHeight = height() + 1;
    in.Overlap = overlap_;
    // Counted from tabs_, the same vector the loop below walks when it indexes layout_.Tabs.
    in.PageCount = static_cast<int>(tabs_.size());
    in.FirstTab = firstTab_;
    in.UpWidth = pictures_[ScrollUPPictureNormal].width();
    in.UpHeight = pictures_[ScrollUPPictureNormal].height();
    in.DownWidth = pictures_[ScrollDownPictureNormal].width();
    in.DownHeight = pictures_[ScrollDownPictureNormal].height();
    layout_ = LayoutPageColumn(in);
    // Without a complete layout the tabs and firstTab_ stay as they were, and the buttons are
    // parked left of the visible area.
    if (!layout_.Complete) {
        up_->move(-100, up_->y());
        down_->move(-100, down_->y());
        return;
    }
    // Takes back the first tab the layout settled on, which may differ from the one asked for;
    // later scrolling starts from it.
    firstTab_ = layout_.FirstTab;
    if (layout_.ButtonsShown) {
        up_->move(layout_.UpButton.X, layout_.UpButton.Y);
        down_->move(layout_.DownButton.X, layout_.DownButton.Y);
        // A button is enabled while tabs are hidden on its side. UpCount 2 puts "2" into the hint;
        // UpCount 0 gives the disabled picture and no hint.
        SetButton(up_, layout_.UpCount > 0, ScrollUPPictureDisabled, ScrollUPPictureNormal, ScrollUPPictureHover,
            CountText(upHint_, layout_.UpCount));
        SetButton(down_, layout_.DownCount > 0, ScrollDownPictureDisabled, ScrollDownPictureNormal,
            ScrollDownPictureHover, CountText(downHint_, layout_.DownCount));
        up_->show();
        down_->show();
        up_->raise();
        down_->raise();
    } else {
        up_->move(-100, up_->y());
        down_->move(-100, down_->y());
    }
    // Worked out once, before the loop, as each tab uses the same see-through copy.
    const QImage shownNormal = Shown(normal);
    for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
        Tab& t = tabs_[i];
        // Tabs scrolled off the top: with firstTab_ 2, tabs 0 and 1 are hidden and get no new
        // place or picture.
        if (i < firstTab_) {
            t.tab->hide();
            t.icon->hide();
            continue;
        }
        const TTalvaneTabSheet* page = Page(i);
        const QString caption = page ? page->Caption() : QString();
        t.tab->SetPicture(shownNormal);
        t.tab->setGeometry(0, layout_.Tabs[i].Top, normal.width(), normal.height());
        t.tab->setToolTip(caption);
        t.tab->lower();
        const int imageIndex = page ? page->ImageIndex() : -1;
        // Covers both -1 for no icon and an index past the end of a shorter image list.
        const bool hasIcon = imageIndex >= 0 && imageIndex < static_cast<int>(images_.size());
        if (hasIcon) {
            const QImage& icon = images_[imageIndex];
            t.icon->SetPicture(icon);
            const TPoint at = PageIconPlace(0, layout_.Tabs[i].Top, normal.width(), normal.height(), icon.width(),
                icon.height(), overlap_);
            t.icon->setGeometry(at.X, at.Y, icon.width(), icon.height());
            t.icon->setToolTip(caption);
            t.icon->raise();
        }
        t.tab->setVisible(layout_.Tabs[i].Shown);
        t.icon->setVisible(layout_.Tabs[i].Shown && hasIcon);
    }
    // The loop gave each visible tab the normal picture, the active one included, so the active
    // look is put back here.
    ApplyLooks();
    update();
}

void TTalvanePageControl::ApplyLooks()
{
    const int active = ActivePageIndex();
    const QImage shownNormal = Shown(pictures_[TabPictureNormal]);
    const QImage shownActive = Shown(pictures_[TabPictureActive]);
    for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
        Tab& t = tabs_[i];
        if (i == active) {
            t.tab->SetPicture(shownActive);
            t.tab->raise();
            t.icon->raise();
        } else {
            t.tab->SetPicture(shownNormal);
            // Icon first, then tab, so the icon ends up just above its own tab. Going downwards,
            // each pair slips under the one before it. With tab 1 of three active the order from
            // the top is icon 1, tab 1, icon 0, tab 0, icon 2, tab 2.
            t.icon->lower();
            t.tab->lower();
        }
    }
    // The scroll buttons stay above the tabs they share the column with.
    up_->raise();
    down_->raise();
}

void TTalvanePageControl::SetButton(TTalvaneHoverImage* button, bool enabled, TPagePicture disabled,
    TPagePicture normal, TPagePicture hover, const QString& hint)
{
    const QImage& picture = pictures_[enabled ? normal : disabled];
    button->SetPicture(picture);
    button->resize(picture.size());
    // eventFilter reads these flags to decide whether a click scrolls.
    if (button == up_)
        upEnabled_ = enabled;
    else
        downEnabled_ = enabled;
    if (enabled) {
        // The handlers look the picture up when the pointer moves, so a picture replaced or tinted
        // since then is shown without binding them again.
        button->OnMouseEnter = [this, hover](TTalvaneHoverImage& b) { b.SetPicture(pictures_[hover]); };
        button->OnMouseLeave = [this, normal](TTalvaneHoverImage& b) { b.SetPicture(pictures_[normal]); };
        button->setToolTip(hint);
    } else {
        // Handlers left from an enabled state would bring the hover picture back on a disabled
        // button.
        button->OnMouseEnter = nullptr;
        button->OnMouseLeave = nullptr;
        button->setToolTip(QString());
    }
}

// An index out of range is dropped before OnTabChanging is asked. The handler may clear allow, and
// then neither page nor looks change. ApplyLooks is enough afterwards because no tab moves.
void TTalvanePageControl::SelectPage(int index)
{
    if (index < 0 || index >= PageCount()) return;
    bool allow = true;
    if (OnTabChanging) OnTabChanging(*this, index, allow);
    if (!allow) return;
    ShowPage(index);
    ApplyLooks();
}

int TTalvanePageControl::TabIndexOf(QObject* image) const
{
    for (int i = 0; i < static_cast<int>(tabs_.size()); ++i)
        if (tabs_[i].tab == image || tabs_[i].icon == image) return i;
    return -1;
}

void TTalvanePageControl::ReleasedOnTab(int tab, const QPoint& at)
{
    // The picture the tab shows while the pointer is on it.
    const QImage& picture = pictures_[TabPictureActive].isNull() ? pictures_[TabPictureNormal] : pictures_[TabPictureActive];
    bool seeThrough = false;
    // A release can land outside the picture, where there is no pixel to read; seeThrough then
    // stays false.
    if (picture.rect().contains(at)) {
        // Works on the stored picture, not the see-through copy, and drops alpha so that plain
        // colours are compared with the top-left one.
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        seeThrough = rgb.pixel(at) == rgb.pixel(0, 0);
    }
    const int page = PageForTabRelease(tab, PageCount(), transparent_, overlap_, at.x(), at.y(), picture.width(),
        picture.height(), seeThrough);
    // A release that resolves to the active page does not ask OnTabChanging again.
    if (page != ActivePageIndex()) SelectPage(page);
}

bool TTalvanePageControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == up_ || watched == down_) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            const bool enabled = watched == up_ ? upEnabled_ : downEnabled_;
            if (enabled && me->button() == Qt::LeftButton) {
                // One tab per click. The lower end is held here, so scrolling up from 0 gives
                // max(-1, 0) = 0; the result then goes through LayoutTabs.
                firstTab_ = std::max(firstTab_ + (watched == up_ ? -1 : 1), 0);
                LayoutTabs();
            }
            return true;
        }
        // Presses are swallowed along with releases; enter and leave pass on, so the hover
        // handlers still run.
        return event->type() == QEvent::MouseButtonPress;
    }
    const int i = TabIndexOf(watched);
    if (i < 0) return false;
    // The active tab has no handlers of its own.
    if (i == ActivePageIndex()) return false;
    Tab& t = tabs_[i];
    switch (event->type()) {
    case QEvent::Enter:
        // Returning false lets the image widget handle the event as well.
        t.tab->SetPicture(Shown(pictures_[TabPictureActive]));
        return false;
    case QEvent::Leave:
        t.tab->SetPicture(Shown(pictures_[TabPictureNormal]));
        return false;
    case QEvent::MouseButtonPress:
        // Shifts the icon by one pixel to look pressed; the release takes the same pixel back.
        t.icon->move(t.icon->pos() + QPoint(1, 1));
        return true;
    case QEvent::MouseButtonRelease: {
        // Undone before the page is chosen, since a handler called from there may lay the tabs out
        // again and the shift would then be taken from the new place.
        t.icon->move(t.icon->pos() - QPoint(1, 1));
        auto* me = static_cast<QMouseEvent*>(event);
        // The event may come from the icon, so its point is mapped to the control and then made
        // relative to the tab. A release at (5, 4) in an icon at (12, 63) over a tab at (0, 50)
        // becomes (17, 17).
        const QPoint inTab = static_cast<QWidget*>(watched)->mapTo(this, me->position().toPoint()) - t.tab->pos();
        ReleasedOnTab(i, inTab);
        return true;
    }
    default:
        return false;
    }
}

void TTalvanePageControl::ApplySkinColor(TColor color)
{
    // Starts from the present border colour, so a second call tints the result of the first.
    borderColor_ = TintColor(borderColor_, color);
    for (QImage& picture : pictures_) TintBitmap(picture, color);
    LayoutTabs();
}

void TTalvanePageControl::TranslateLanguage(const TTalvaneMultiLanguage&, const platform::IniFile& file,
    const std::string&)
{
    // The section passed in is not used: the hints come from one fixed section shared by controls
    // of this type.
    const char* section = "TTalvanePageControl";
    SetScrollHintTexts(LanguageDisplayText(file.ReadString(section, "StrScrollUpHint")),
        LanguageDisplayText(file.ReadString(section, "StrScrollDownHint")));
}

void TTalvanePageControl::SetScrollHintTexts(const QString& up, const QString& down)
{
    upHint_ = up;
    downHint_ = down;
    LayoutTabs();
}

void TTalvanePageControl::resizeEvent(QResizeEvent* e)
{
    // The base places the pages; the column is then laid out again because its height follows the
    // control's.
    TTalvanePageHost::resizeEvent(e);
    LayoutTabs();
}

void TTalvanePageControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int tabW = pictures_[TabPictureNormal].width();
    const int W = width(), H = height();
    // Stops one pixel short of x = tabW - 1, the column where the border's left line is drawn.
    if (backColor_ && tabW > 1) p.fillRect(QRect(0, 0, tabW - 1, H + 1), ToQColor(*backColor_));
    p.setPen(ToQColor(borderColor_));
    p.setBrush(Qt::NoBrush);
    // drawRect covers one pixel more than the size given, hence the reductions. With W 300 and
    // tabW 40 the frame starts at 39 and is 260 wide, ending on the last column, 299.
    if (PageCount() == 0 || tabW <= 0)
        p.drawRect(0, 0, W - 1, H - 1);
    else
        p.drawRect(tabW - 1, 0, W - tabW, H - 1);
}

} // namespace talvane::ui
