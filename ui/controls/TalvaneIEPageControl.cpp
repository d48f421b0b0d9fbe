/*
 * Runs a strip of picture-drawn tabs above an area of pages, of which the selected tab's page is
 * shown. The control owns the pictures, the tab list, the selection and the scroll index; each tab
 * owns no layout of its own and reads these through its owner. Mouse events on a tab's labels come
 * to the control's eventFilter, which changes looks, selects, scrolls or closes. ArrangeBars
 * places the bars and LayoutTabs places the tabs inside them, and each may call the other when the
 * room changes.
 */
#include "ui/controls/TalvaneIEPageControl.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace talvane::ui {

namespace {

// The constructor loads these by position, so the order must match the picture indexes. Within
// each look the left, middle and right parts must stay neighbours, because ShowLook and
// ArrangeParts reach them as base, base + 1 and base + 2.
const char* const kPictureFiles[TTalvaneIEPageControl::kPictures] = {
    "IETab/SpaceTab.bmp",
    "IETab/CloseNormal.bmp",
    "IETab/CloseHover.bmp",
    "IETab/CloseDown.bmp",
    "IETab/LeftNormal.bmp",
    "IETab/MiddleNormal.bmp",
    "IETab/RightNormal.bmp",
    "IETab/LeftHover.bmp",
    "IETab/MiddleHover.bmp",
    "IETab/RightHover.bmp",
    "IETab/LeftDown.bmp",
    "IETab/MiddleDown.bmp",
    "IETab/RightDown.bmp",
    "IETab/ScrollLeftNormal.bmp",
    "IETab/ScrollLeftHover.bmp",
    "IETab/ScrollRightNormal.bmp",
    "IETab/ScrollRightHover.bmp",
    "IETab/NewNormal.bmp",
    "IETab/NewHover.bmp",
    "IETab/NewDown.bmp",
};

// Tab parts and buttons are see-through where they show their top-left colour (what lies
// above and beside the tab's outline), tinted or not.
QPixmap SeeThrough(const QImage& picture)
{
    // A null image has no pixel at 0, 0 to take the see-through colour from; the label then gets
    // an empty pixmap.
    if (picture.isNull()) return {};
    return QPixmap::fromImage(TransparentPictureOf(picture, FromQColor(picture.pixelColor(0, 0))));
}

QLabel* Stretched(QWidget* parent)
{
    auto* image = new QLabel(parent);
    image->setScaledContents(true);
    return image;
}

void ShowPicture(QLabel* image, const QImage& picture, bool seeThrough = true)
{
    image->setPixmap(seeThrough ? SeeThrough(picture) : QPixmap::fromImage(picture));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TEllipsisLabel

void TEllipsisLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // Only the drawn text is shortened. text() keeps the whole caption, and the tooltip set by
    // SetCaption shows it.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---------------------------------------------------------------------------------------------
// TTalvaneIETab

TTalvaneIETab::TTalvaneIETab(TTalvaneIEPageControl* owner, const QString& caption, const QString& iconFile)
    : QObject(owner)
    , owner_(owner)
{
    // The tab object is a child of the control, but its two panels are children of the tab area
    // and the page area. Deleting the tab therefore does not delete them; TabFreed does that, or
    // the areas do when the control goes.
    const int h = owner->tabArea_->height();
    PanelTab = new QWidget(owner->tabArea_);
    // The width of 30 is provisional: LayoutTabs sets the real one once the tab is in the list.
    PanelTab->setGeometry(0, 0, 30, h);
    PanelPage = new QWidget(owner->pageArea_);
    PanelPage->setGeometry(owner->pageArea_->contentsRect());
    PanelPage->hide();
    MiddleImage = Stretched(PanelTab);
    LeftImage = new QLabel(PanelTab);
    RightImage = new QLabel(PanelTab);
    ImageIcon = new QLabel(PanelTab);
    ImageIcon->setScaledContents(true);
    ImageIcon->setGeometry(5, (h - 16) / 2, 16, 16);
    const QImage icon = iconFile.isEmpty() ? QImage() : QImage(iconFile);
    // Without a readable icon the label stays empty, and the title still starts at the same place.
    if (!icon.isNull()) ImageIcon->setPixmap(QPixmap::fromImage(icon));
    CloseButton = new QLabel(PanelTab);
    TitleLabel = new TEllipsisLabel(PanelTab);
    // Needs TitleLabel and PanelPage, so it comes after both are made.
    SetCaption(caption);
    for (QWidget* part : {static_cast<QWidget*>(LeftImage), static_cast<QWidget*>(MiddleImage),
             static_cast<QWidget*>(RightImage), static_cast<QWidget*>(ImageIcon),
             static_cast<QWidget*>(TitleLabel), static_cast<QWidget*>(CloseButton)})
        part->installEventFilter(owner);
    // A child added to a parent that is already visible stays hidden until it is shown.
    PanelTab->show();
}

TTalvaneIETab::~TTalvaneIETab()
{
    // Harmless for a tab the close button has already taken out of the strip: its index is then -1
    // and TabFreed returns at once.
    owner_->TabFreed(this);
}

bool TTalvaneIETab::Selected() const
{
    return owner_->selected_ == this;
}

void TTalvaneIETab::SelectTab()
{
    owner_->SelectTab(this);
}

int TTalvaneIETab::Index() const
{
    const auto& tabs = owner_->tabs_;
    const auto it = std::find(tabs.begin(), tabs.end(), this);
    // The answer -1 means the tab is not in the strip, either not yet added or already taken out.
    return it == tabs.end() ? -1 : static_cast<int>(it - tabs.begin());
}

void TTalvaneIETab::SetCaption(const QString& caption)
{
    caption_ = caption;
    TitleLabel->setText(caption);
    TitleLabel->setToolTip(caption);
    PanelPage->setWindowTitle(caption);
}

void TTalvaneIETab::ShowLook(TLook look)
{
    look_ = look;
    const auto& pic = owner_->pictures_;
    using P = TTalvaneIEPageControl;
    // The selected look uses the Down pictures.
    const int base = look == TLook::Normal ? P::PictureLeftNormal : look == TLook::Hover ? P::PictureLeftHover : P::PictureLeftDown;
    ShowPicture(LeftImage, pic[base]);
    ShowPicture(MiddleImage, pic[base + 1]);
    ShowPicture(RightImage, pic[base + 2]);
    ShowPicture(CloseButton, pic[P::PictureCloseButtonNormal]);
    // Neighbouring tabs can overlap, so the selected one goes on top and a normal one below. The
    // hover look leaves the stacking as it is.
    if (look == TLook::Selected)
        PanelTab->raise();
    else if (look == TLook::Normal) {
        PanelTab->lower();
        owner_->areaBack_->lower();  // the area's background stays behind every tab
    }
    // The left and right parts may have other widths in another look, so the parts are placed
    // again.
    ArrangeParts();
}

void TTalvaneIETab::ArrangeParts()
{
    const int w = PanelTab->width(), h = PanelTab->height();
    const auto& pic = owner_->pictures_;
    using P = TTalvaneIEPageControl;
    const QImage& close = pic[P::PictureCloseButtonNormal];
    const bool selected = look_ == TLook::Selected;
    const int base = look_ == TLook::Normal ? P::PictureLeftNormal : look_ == TLook::Hover ? P::PictureLeftHover : P::PictureLeftDown;
    const int lw = pic[base].width(), rw = pic[base + 2].width();
    LeftImage->setGeometry(0, 0, lw, pic[base].height());
    RightImage->setGeometry(w - rw, 0, rw, pic[base + 2].height());
    // The stretched middle takes what the two ends leave, and nothing when the tab is narrower
    // than both together.
    MiddleImage->setGeometry(lw, 0, std::max(w - lw - rw, 0), h);
    MiddleImage->lower();
    CloseButton->resize(close.size());
    CloseButton->move(w - close.width() - 4, (h - close.height()) / 2 + (selected ? 0 : 1));
    CloseButton->setVisible(selected);
    ImageIcon->move(5, (h - 16) / 2 - (selected ? 1 : 0));
    // The selected tab gives up room for its close button: at a width of 120 its title gets 73
    // pixels, against 93 on the others. It also sits one pixel higher, as does the icon.
    TitleLabel->setGeometry(23, selected ? 0 : 1, std::max(w - (selected ? 47 : 27), 0), h - 2);
    CloseButton->raise();
}

// ---------------------------------------------------------------------------------------------
// TTalvaneIEPageControl

TTalvaneIEPageControl::TTalvaneIEPageControl(QWidget* parent)
    : QWidget(parent)
{
    AssertUiThread();
    // Pictures come first, since the sizes and pixmaps set below are taken from them.
    for (int i = 0; i < kPictures; ++i) pictures_[i] = ControlPicture(QString::fromLatin1(kPictureFiles[i]));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    topBar_ = new QWidget(this);
    topLeft_ = new QWidget(topBar_);
    topRight_ = new QWidget(topBar_);
    topLeftFill_ = Stretched(topLeft_);
    topRightFill_ = Stretched(topRight_);
    tabBar_ = new QWidget(topBar_);
    leftSpace_ = Stretched(tabBar_);
    rightSpace_ = Stretched(tabBar_);
    scrollLeft_ = new QLabel(tabBar_);
    scrollRight_ = new QLabel(tabBar_);
    // Hidden explicitly because ArrangeBars asks isVisibleTo, which counts a child as visible
    // until it has been hidden, even before the control is shown.
    scrollLeft_->hide();
    scrollRight_->hide();
    tabArea_ = new QWidget(tabBar_);
    areaBack_ = Stretched(tabArea_);
    newTab_ = new QLabel(tabArea_);
    pageArea_ = new QFrame(this);
    pageArea_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pageArea_->setLineWidth(1);
    for (QLabel* button : {scrollLeft_, scrollRight_, newTab_}) button->installEventFilter(this);
    // Must come before ArrangeBars: it gives the new-tab button its size, which LayoutTabs
    // subtracts from the room for tabs.
    UpdateSpaces();
    ArrangeBars();
}

TTalvaneIEPageControl::~TTalvaneIEPageControl()
{
    // From here TabFreed only drops the tab from the list, without choosing a successor or calling
    // handlers. Each delete thus shortens tabs_ by one, which ends the loop, and it happens while
    // the control's members are still alive.
    closing_ = true;
    while (!tabs_.empty()) delete tabs_.back();
}

TTalvaneIETab* TTalvaneIEPageControl::AddTab(const QString& caption, const QString& iconFile, int index)
{
    setUpdatesEnabled(false);
    auto* tab = new TTalvaneIETab(this, caption, iconFile);
    tab->ShowLook(TTalvaneIETab::TLook::Normal);
    // With three tabs, index 3 inserts at the end, and -1 or 4 append there too. The new tab is
    // not selected, and selected_ is a pointer, so an insertion before the selected tab does not
    // disturb it.
    if (index < 0 || index > static_cast<int>(tabs_.size()))
        tabs_.push_back(tab);
    else
        tabs_.insert(tabs_.begin() + index, tab);
    LayoutTabs();
    setUpdatesEnabled(true);
    return tab;
}

void TTalvaneIEPageControl::SetPicture(TIEPicture which, const QImage& picture)
{
    // Only stored here. A tab shows it at its next ShowLook, so callers see no change at once.
    pictures_[which] = picture;
}

void TTalvaneIEPageControl::SetSpaceWidths(int left, int right)
{
    leftSpaceWidth_ = left;
    rightSpaceWidth_ = right;
    UpdateSpaces();
    ArrangeBars();
}

void TTalvaneIEPageControl::SetOverlapHeight(int value)
{
    gap_ = value;
    LayoutTabs();
}

void TTalvaneIEPageControl::SetTabWidths(int minWidth, int maxWidth)
{
    minWidth_ = minWidth;
    maxWidth_ = maxWidth;
    LayoutTabs();
}

int TTalvaneIEPageControl::TopLeftWidth() const
{
    return topLeftWidth_;
}

int TTalvaneIEPageControl::TopRightWidth() const
{
    return topRightWidth_;
}

void TTalvaneIEPageControl::SetTopLeftWidth(int value)
{
    topLeftWidth_ = std::max(value, 0);
    ArrangeBars();
}

void TTalvaneIEPageControl::SetTopRightWidth(int value)
{
    topRightWidth_ = std::max(value, 0);
    ArrangeBars();
}

QString TTalvaneIEPageControl::TopNewHint() const
{
    return newTab_->toolTip();
}

void TTalvaneIEPageControl::SetTopNewHint(const QString& hint)
{
    newTab_->setToolTip(hint);
}

QString TTalvaneIEPageControl::CopyRight() const
{
    return TalvaneUICopyRight();
}

void TTalvaneIEPageControl::UpdateSpaces()
{
    // Runs in full only while leftSpace_ has no pixmap. ApplySkinColor clears that pixmap to force
    // a new pass; calls from SetSpaceWidths normally stop here.
    if (!leftSpace_->pixmap().isNull()) return;
    for (QLabel* space : {topLeftFill_, topRightFill_, leftSpace_, areaBack_, rightSpace_})
        ShowPicture(space, pictures_[PictureSpaceTab], false);
    ShowPicture(scrollLeft_, pictures_[ScrollLeftPictureNormal]);
    ShowPicture(scrollRight_, pictures_[ScrollRightPictureNormal]);
    ShowPicture(newTab_, pictures_[TopNewPictureNormal]);
    newTab_->resize(pictures_[TopNewPictureNormal].size());
}

// The bars and areas placed as the panels' alignment would place them.
void TTalvaneIEPageControl::ArrangeBars()
{
    const int W = width(), H = height(), bh = kTopBarHeight;
    topBar_->setGeometry(0, 0, W, bh);
    topLeft_->setGeometry(0, 0, topLeftWidth_, bh);
    topRight_->setGeometry(W - topRightWidth_, 0, topRightWidth_, bh);
    topLeftFill_->setGeometry(0, 0, topLeftWidth_, bh);
    topRightFill_->setGeometry(0, 0, topRightWidth_, bh);
    topLeftFill_->lower();
    topRightFill_->lower();
    // For example, 800 wide with side panels of 50 and 100 leaves a tab bar of 650. Spaces of 10
    // and 20 then move left to 10 and right to 630, so the tab area is 620 wide while no scroll
    // button shows.
    const int barW = std::max(W - topLeftWidth_ - topRightWidth_, 0);
    tabBar_->setGeometry(topLeftWidth_, 0, barW, bh);
    int left = 0, right = barW;
    leftSpace_->setGeometry(left, 0, leftSpaceWidth_, bh);
    left += leftSpaceWidth_;
    rightSpace_->setGeometry(right - rightSpaceWidth_, 0, rightSpaceWidth_, bh);
    right -= rightSpaceWidth_;
    // isVisibleTo rather than isVisible, so that the answer holds while the control itself is not
    // on screen.
    if (scrollLeft_->isVisibleTo(this)) {
        const int w = pictures_[ScrollLeftPictureNormal].width();
        scrollLeft_->setGeometry(left, 0, w, bh);
        left += w;
    }
    if (scrollRight_->isVisibleTo(this)) {
        const int w = pictures_[ScrollRightPictureNormal].width();
        scrollRight_->setGeometry(right - w, 0, w, bh);
        right -= w;
    }
    // Taken before the new geometry is set, to tell below whether the tabs need another layout.
    const QSize oldArea = tabArea_->size();
    tabArea_->setGeometry(left, 0, std::max(right - left, 0), bh);
    areaBack_->setGeometry(tabArea_->rect());
    areaBack_->lower();
    pageArea_->setGeometry(0, bh, W, std::max(H - bh, 0));
    for (TTalvaneIETab* tab : tabs_) tab->PanelPage->setGeometry(pageArea_->contentsRect());
    // The tab area's size decides the tabs' widths: lay them out again when it changed.
    if (tabArea_->size() != oldArea) LayoutTabs();
}

void TTalvaneIEPageControl::LayoutTabs()
{
    // Showing or hiding a scroll button resizes the tab area, which lays out once more.
    if (layoutDepth_ > 2) return;
    // ArrangeBars and LayoutTabs can call each other, and this count ends the exchange should the
    // scroll buttons keep switching. Every way out below this line must take it down again.
    ++layoutDepth_;
    TIETabStripInput in;
    // The new-tab button moves along with the tabs, so its width is kept free for it.
    in.Room = tabArea_->width() - newTab_->width();
    in.Count = static_cast<int>(tabs_.size());
    in.TabMinWidth = minWidth_;
    in.TabMaxWidth = maxWidth_;
    in.Gap = gap_;
    in.ScrollIndex = scrollIndex_;
    layout_ = LayoutIETabs(in);
    // Taken back from the result, so an index set by a scroll click or a close is only a request
    // until this point.
    scrollIndex_ = layout_.ScrollIndex;
    const int h = tabArea_->height();
    for (size_t i = 0; i < tabs_.size(); ++i) {
        TTalvaneIETab* tab = tabs_[i];
        const auto& place = layout_.Tabs[i];
        // Tabs scrolled out on the left keep their old geometry; only their visibility is set.
        if (static_cast<int>(i) >= scrollIndex_) {
            tab->PanelTab->setGeometry(place.Left, 0, layout_.TabWidth, h);
            tab->ArrangeParts();
        }
        tab->PanelTab->setVisible(place.Shown);
    }
    newTab_->move(layout_.NewTabLeft, (h - newTab_->height()) / 2);
    newTab_->raise();
    // Compared before the two calls below overwrite the state it reads.
    const bool changed = scrollLeft_->isVisibleTo(this) != layout_.ScrollLeftShown
        || scrollRight_->isVisibleTo(this) != layout_.ScrollRightShown;
    scrollLeft_->setVisible(layout_.ScrollLeftShown);
    scrollRight_->setVisible(layout_.ScrollRightShown);
    if (changed) ArrangeBars();
    --layoutDepth_;
}

void TTalvaneIEPageControl::SelectTab(TTalvaneIETab* tab)
{
    // Selecting the current tab again does nothing and calls no handler.
    if (!tab || selected_ == tab) return;
    setUpdatesEnabled(false);
    if (selected_) {
        selected_->ShowLook(TTalvaneIETab::TLook::Normal);
        selected_->PanelPage->hide();
    }
    tab->ShowLook(TTalvaneIETab::TLook::Selected);
    selected_ = tab;
    tab->PanelPage->setGeometry(pageArea_->contentsRect());
    tab->PanelPage->show();
    setUpdatesEnabled(true);
    // Called last, when selected_, the looks and the pages already agree and painting is on again,
    // so a handler may ask for the new selection.
    if (OnSelectChanged) OnSelectChanged(*this);
}

void TTalvaneIEPageControl::TabMouseDown(TTalvaneIETab* tab, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
    const QPoint& at)
{
    if (button == Qt::LeftButton) {
        // A left press on the selected tab ends here without OnMouseDown. On another tab it
        // selects first and then reports; other buttons report without selecting.
        if (tab->Selected()) return;
        SelectTab(tab);
    }
    if (tab->OnMouseDown) tab->OnMouseDown(*tab, button, modifiers, at.x(), at.y());
}

void TTalvaneIEPageControl::LeaveCheck(TTalvaneIETab* tab)
{
    // Moving between the parts of one tab is no leaving.
    const QRect inner = QRect(tab->PanelTab->mapToGlobal(QPoint(0, 0)), tab->PanelTab->size()).adjusted(1, 1, -1, -1);
    if (inner.contains(QCursor::pos())) return;
    tab->ShowLook(tab->Selected() ? TTalvaneIETab::TLook::Selected : TTalvaneIETab::TLook::Normal);
}

void TTalvaneIEPageControl::TabFreed(TTalvaneIETab* tab)
{
    // Reached from the close button and again from the tab's destructor. The second call finds -1
    // and leaves, which keeps the work below from being done twice.
    const int index = tab->Index();
    if (index < 0) return;
    if (closing_) {
        tabs_.erase(tabs_.begin() + index);
        return;
    }
    // Its widgets go when control is back in the event loop: the close button that freed it
    // may still be handling its own release.
    tab->PanelTab->hide();
    tab->PanelPage->hide();
    tab->PanelTab->deleteLater();
    tab->PanelPage->deleteLater();
    const int count = static_cast<int>(tabs_.size());
    // Count and both indexes are taken while the tab is still in the list, so they all refer to
    // the same numbering.
    const int selectedIndex = selected_ ? selected_->Index() : -1;
    const TIETabClose close = CloseIETab(count, index, selectedIndex, scrollIndex_);
    if (close.WasSelected) {
        // Cleared before the next selection, so SelectTab does not give the leaving tab a normal
        // look or touch its page again.
        selected_ = nullptr;
        if (close.Select >= 0) {
            // The choice counts in the list without the tab; it is still in it now.
            TTalvaneIETab* next = tabs_[close.Select >= index ? close.Select + 1 : close.Select];
            // Goes through the mouse path, so the successor's OnMouseDown is called as well, at 0,
            // 0, after OnSelectChanged.
            TabMouseDown(next, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
        } else if (OnSelectChanged) {
            OnSelectChanged(*this);
        }
    }
    scrollIndex_ = close.ScrollIndex;
    // The index is looked up again because the handlers called above may have added tabs and moved
    // this one.
    tabs_.erase(tabs_.begin() + tab->Index());
    LayoutTabs();
}

TTalvaneIETab* TTalvaneIEPageControl::TabOf(QObject* part) const
{
    // Matches just the six labels that had the filter installed; the panels themselves are no
    // parts. Anything else gives null, and eventFilter hands it to the base class.
    for (TTalvaneIETab* tab : tabs_)
        if (part == tab->LeftImage || part == tab->MiddleImage || part == tab->RightImage || part == tab->ImageIcon
            || part == tab->TitleLabel || part == tab->CloseButton)
            return tab;
    return nullptr;
}

bool TTalvaneIEPageControl::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Non-null exactly for press, release and double click. It guards the cast, and the returns
    // below use it to swallow button events while Enter, Leave and the rest pass on to the label.
    auto* me = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick
        ? static_cast<QMouseEvent*>(event) : nullptr;
    if (watched == scrollLeft_ || watched == scrollRight_) {
        const bool left = watched == scrollLeft_;
        auto* button = static_cast<QLabel*>(watched);
        if (type == QEvent::Enter)
            ShowPicture(button, pictures_[left ? ScrollLeftPictureHover : ScrollRightPictureHover]);
        else if (type == QEvent::Leave)
            ShowPicture(button, pictures_[left ? ScrollLeftPictureNormal : ScrollRightPictureNormal]);
        else if (me && type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) {
            // A click moves by one tab. The lower end is held at 0 here; the final index comes
            // from the layout.
            scrollIndex_ = std::max(scrollIndex_ + (left ? -1 : 1), 0);
            LayoutTabs();
            return true;
        }
        return me != nullptr;
    }
    if (watched == newTab_) {
        if (type == QEvent::Enter)
            ShowPicture(newTab_, pictures_[TopNewPictureHover]);
        else if (type == QEvent::Leave)
            ShowPicture(newTab_, pictures_[TopNewPictureNormal]);
        else if (type == QEvent::MouseButtonPress)
            ShowPicture(newTab_, pictures_[TopNewPictureDown]);
        else if (type == QEvent::MouseButtonRelease) {
            // Back to the hover picture before the handler runs. Any mouse button counts here,
            // while the scroll and close buttons ask for the left one.
            ShowPicture(newTab_, pictures_[TopNewPictureHover]);
            if (OnTopNewClick) OnTopNewClick(*this);
        }
        return me != nullptr;
    }
    TTalvaneIETab* tab = TabOf(watched);
    if (!tab) return QWidget::eventFilter(watched, event);
    if (watched == tab->CloseButton) {
        auto* close = tab->CloseButton;
        if (type == QEvent::Enter)
            ShowPicture(close, pictures_[PictureCloseButtonHover]);
        else if (type == QEvent::Leave)
            ShowPicture(close, pictures_[PictureCloseButtonNormal]);
        else if (me && type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton)
            ShowPicture(close, pictures_[PictureCloseButtonDown]);
        else if (me && type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) {
            ShowPicture(close, pictures_[PictureCloseButtonHover]);
            bool canClose = true;
            // The handler can keep the tab by setting canClose to false; without a handler the tab
            // closes.
            if (OnIETabClosing) OnIETabClosing(*this, *tab, canClose);
            if (canClose) {
                // Out of the strip now; the object goes once this event is over (its
                // destructor then finds nothing left to take out).
                TabFreed(tab);
                tab->deleteLater();
            }
        }
        return me != nullptr;
    }
    switch (type) {
    case QEvent::Enter:
        // The selected tab keeps its look under the pointer.
        if (!tab->Selected()) tab->ShowLook(TTalvaneIETab::TLook::Hover);
        return false;
    case QEvent::Leave:
        LeaveCheck(tab);
        return false;
    case QEvent::MouseButtonPress:
        // The position is relative to the label under the pointer, not to the whole tab, and
        // OnMouseDown receives it that way.
        TabMouseDown(tab, me->button(), me->modifiers(), me->position().toPoint());
        return true;
    case QEvent::MouseButtonDblClick:
        // Qt sends the second press of a pair as a double click, so OnMouseDown is not called for
        // it. With the left button, the first press has already selected the tab.
        if (OnTabDblClick) OnTabDblClick(*this);
        return true;
    default:
        return false;
    }
}

void TTalvaneIEPageControl::ApplySkinColor(TColor color)
{
    // The stored pictures themselves are changed, so hover and pressed pictures shown later carry
    // the colour too.
    for (QImage& picture : pictures_) TintBitmap(picture, color);
    // The strip's own images take the tinted pictures again (tinting twice gives the same).
    leftSpace_->setPixmap(QPixmap());
    UpdateSpaces();
    // Each tab is drawn again in the look it already has, so a hovered or selected tab keeps its
    // state.
    for (TTalvaneIETab* tab : tabs_) tab->ShowLook(tab->look_);
    if (selected_) selected_->PanelTab->raise();
}

void TTalvaneIEPageControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // A change of height alone leaves the tab area as it was, but the pages still have to be
    // fitted to the page area here.
    ArrangeBars();
    LayoutTabs();
}

} // namespace talvane::ui
