/*
 * Builds a stack of picture header bars in which clicking a bar opens that group's page. The group
 * list owns the order: it keeps bars and pages in two parallel vectors and asks the navigator for
 * a new layout after each structural change. LayoutGroups is the one place that turns group
 * visibility, the active index and the widget size into positions, and it also numbers the bars
 * and loads their normal pictures. Pointer events reach the navigator through an event filter on
 * each bar's caption label, which swaps the pictures and changes the active group. Between
 * BeginUpdate and EndUpdate layouts are skipped.
 */
#include "ui/controls/TalvaneNavigater.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace talvane::ui {

namespace {

// The order must match TNavPicture, because BarPicture finds an entry by look * 3 + part.
const char* const kPictureFiles[TTalvaneNavigater::kPictures] = {
    "NavBar/NormalLeft.bmp", "NavBar/NormalMiddle.bmp", "NavBar/NormalRight.bmp",
    "NavBar/HoverLeft.bmp", "NavBar/HoverMiddle.bmp", "NavBar/HoverRight.bmp",
    "NavBar/DownLeft.bmp", "NavBar/DownMiddle.bmp", "NavBar/DownRight.bmp",
};

// The bar's caps are see-through where they show the colour of their outer top corner (what
// lies outside the bar's rounded corners), tinted or not.
QImage SeeThrough(const QImage& picture, bool rightCap)
{
    // A null image has no corner pixel to read, so it goes back unchanged.
    if (picture.isNull()) return picture;
    return TransparentPictureOf(picture, FromQColor(picture.pixelColor(rightCap ? picture.width() - 1 : 0, 0)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TTalvaneNavBar

TTalvaneNavBar::TTalvaneNavBar(TTalvaneNavigater* owner)
    : QWidget(owner)
    , owner_(owner)
    , left_(new QLabel(this))
    , middle_(new QLabel(this))
    , right_(new QLabel(this))
    , captionLabel_(new QLabel(this))
{
    AssertUiThread();
    resize(200, 20);
    middle_->setScaledContents(true);
    captionLabel_->setAlignment(Qt::AlignCenter);
    captionLabel_->setAttribute(Qt::WA_TranslucentBackground);
    // The caption label covers the whole bar and lies on top, so it is the label that gets the
    // pointer events; the navigator handles them in its eventFilter.
    captionLabel_->installEventFilter(owner);
    middle_->lower();
}

// Showing or hiding one bar moves the others, so the whole navigator is laid out rather than just
// this bar.
void TTalvaneNavBar::SetGroupVisible(bool value)
{
    groupVisible_ = value;
    owner_->LayoutGroups();
}

void TTalvaneNavBar::SetCaption(const QString& caption)
{
    caption_ = caption;
    captionLabel_->setText(caption);
}

QString TTalvaneNavBar::CopyRight() const
{
    return TalvaneUICopyRight();
}

void TTalvaneNavBar::ShowPictures(int look)
{
    const QImage l = owner_->BarPicture(look, 0), m = owner_->BarPicture(look, 1), r = owner_->BarPicture(look, 2);
    left_->setPixmap(QPixmap::fromImage(owner_->transparent_ ? SeeThrough(l, false) : l));
    middle_->setPixmap(QPixmap::fromImage(m));
    right_->setPixmap(QPixmap::fromImage(owner_->transparent_ ? SeeThrough(r, true) : r));
    left_->resize(l.size());
    right_->resize(r.size());
    // The caps may differ in size from one look to the next, so the middle is fitted again after
    // each change.
    ArrangeImages();
}

void TTalvaneNavBar::ArrangeImages()
{
    const int W = width(), H = height();
    left_->move(0, 0);
    right_->move(W - right_->width(), 0);
    // The middle runs 2 pixels under the right cap. With a width of 200 and caps of 5 it starts at
    // 5 and is 192 wide, ending at 197 while the right cap begins at 195. On a bar narrower than
    // its caps the width stops at 0.
    middle_->setGeometry(left_->width(), 0, std::max(W - left_->width() - right_->width() + 2, 0), H);
    captionLabel_->setGeometry(0, 0, W, H);
    middle_->lower();
    captionLabel_->raise();
}

// ---------------------------------------------------------------------------------------------
// TTalvaneNavGroups

QString TTalvaneNavGroups::Get(int index) const
{
    return Bar(index) ? Bar(index)->GroupCaption() : QString();
}

void TTalvaneNavGroups::Put(int index, const QString& caption)
{
    if (TTalvaneNavBar* bar = Bar(index)) bar->SetCaption(caption);
}

QScrollArea* TTalvaneNavGroups::GetObject(int index) const
{
    return index >= 0 && index < Count() ? pages_[index] : nullptr;
}

QWidget* TTalvaneNavGroups::PageWidget(int index) const
{
    QScrollArea* page = GetObject(index);
    return page ? page->widget() : nullptr;
}

TTalvaneNavBar* TTalvaneNavGroups::Bar(int index) const
{
    return index >= 0 && index < Count() ? bars_[index] : nullptr;
}

int TTalvaneNavGroups::Add(const QString& caption)
{
    Insert(Count(), caption);
    return Count() - 1;
}

void TTalvaneNavGroups::Insert(int index, const QString& caption)
{
    // An index out of range is pulled to the nearest end: with two groups, -3 inserts at 0 and 9
    // appends at 2.
    index = std::clamp(index, 0, Count());
    auto* bar = new TTalvaneNavBar(navigater_);
    bar->SetCaption(caption);
    auto* page = new QScrollArea(navigater_);
    page->setFrameShape(QFrame::NoFrame);
    page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setWidgetResizable(true);
    // The scroll area takes ownership of this widget, so deleting the page also frees what was put
    // in the group.
    page->setWidget(new QWidget);
    page->hide();
    // Bar and page go in at the same index; every lookup relies on the two vectors staying
    // parallel.
    bars_.insert(bars_.begin() + index, bar);
    pages_.insert(pages_.begin() + index, page);
    navigater_->LayoutGroups();
}

void TTalvaneNavGroups::Delete(int index)
{
    if (index < 0 || index >= Count()) return;
    delete bars_[index];
    delete pages_[index];
    // The freed pointers leave both lists before the layout below walks them.
    bars_.erase(bars_.begin() + index);
    pages_.erase(pages_.begin() + index);
    navigater_->LayoutGroups();
}

void TTalvaneNavGroups::Clear()
{
    for (TTalvaneNavBar* bar : bars_) delete bar;
    for (QScrollArea* page : pages_) delete page;
    bars_.clear();
    pages_.clear();
    navigater_->LayoutGroups();
}

int TTalvaneNavGroups::IndexOf(const QString& caption) const
{
    for (int i = 0; i < Count(); ++i)
        if (QString::localeAwareCompare(bars_[i]->GroupCaption().toCaseFolded(), caption.toCaseFolded()) == 0)
            return i;
    return -1;
}

void TTalvaneNavGroups::Assign(const QStringList& captions)
{
    // Clear and each Add ask for a layout; held back here, five captions cost one layout instead
    // of six.
    navigater_->BeginUpdate();
    Clear();
    for (const QString& caption : captions) Add(caption);
    navigater_->EndUpdate();
}

QStringList TTalvaneNavGroups::Captions() const
{
    QStringList out;
    for (TTalvaneNavBar* bar : bars_) out << bar->GroupCaption();
    return out;
}

// ---------------------------------------------------------------------------------------------
// TTalvaneNavigater

TTalvaneNavigater::TTalvaneNavigater(QWidget* parent)
    : QWidget(parent)
    , groups_(this)
{
    AssertUiThread();
    resize(185, 200);
    for (int i = 0; i < kPictures; ++i) pictures_[i] = ControlPicture(QString::fromLatin1(kPictureFiles[i]));
}

TTalvaneNavigater::~TTalvaneNavigater()
{
    // The bars and pages are children and go with the widget; the lists only point at them.
    updating_ = true;
}

QImage TTalvaneNavigater::BarPicture(int look, int part) const
{
    // Look 1 with part 2 gives 1 * 3 + 2 = 5, NavBarHoverPictureRight.
    return pictures_[look * 3 + part];
}

void TTalvaneNavigater::SetPicture(TNavPicture which, const QImage& picture)
{
    pictures_[which] = picture;
    // The three normal pictures come first in the enum. Bars reload only when their loaded flag is
    // off, so it is cleared before the layout.
    if (which <= NavBarNormalPictureRight) {
        for (TTalvaneNavBar* bar : GetGroupObjects()) bar->SetPicturesLoaded(false);
        LayoutGroups();
    }
}

void TTalvaneNavigater::SetActiveGroupIndex(int value)
{
    active_ = ClampNavGroupIndex(value, groups_.Count());
    LayoutGroups();
    // Called last, so the handler sees the new index and the finished layout.
    if (OnActiveGroupIndexChanged) OnActiveGroupIndexChanged(*this);
}

std::vector<TTalvaneNavBar*> TTalvaneNavigater::GetGroupObjects() const
{
    std::vector<TTalvaneNavBar*> out;
    for (int i = 0; i < groups_.Count(); ++i) out.push_back(groups_.Bar(i));
    return out;
}

void TTalvaneNavigater::EndUpdate()
{
    // A flag and not a counter: the first EndUpdate ends the update, however many BeginUpdate
    // calls came before.
    updating_ = false;
    LayoutGroups();
}

void TTalvaneNavigater::ApplySkinColor(TColor color)
{
    // The stored pictures themselves are changed, so later hover and down looks are tinted as
    // well.
    for (QImage& picture : pictures_) TintBitmap(picture, color);
    for (TTalvaneNavBar* bar : GetGroupObjects()) bar->SetPicturesLoaded(false);
    LayoutGroups();
}

QString TTalvaneNavigater::CopyRight() const
{
    return TalvaneUICopyRight();
}

void TTalvaneNavigater::LayoutGroups()
{
    // A group list being rebuilt is laid out once, at EndUpdate.
    if (updating_) return;
    const int count = groups_.Count();
    // The left normal picture sets the height of every bar.
    const int barHeight = pictures_[NavBarNormalPictureLeft].height();
    TNavInput in;
    in.Width = width();
    in.Height = height();
    in.BarHeight = barHeight;
    in.ActiveIndex = active_;
    for (int i = 0; i < count; ++i) in.GroupVisible.push_back(groups_.Bar(i)->GroupVisible());
    const std::vector<TNavGroupPlace> places = LayoutNavGroups(in);
    for (int i = 0; i < count; ++i) {
        TTalvaneNavBar* bar = groups_.Bar(i);
        QScrollArea* page = groups_.GetObject(i);
        const TNavGroupPlace& g = places[i];
        bar->setVisible(g.Shown);
        if (!g.Shown) {
            page->hide();
            continue;
        }
        // Renumbered at each layout, so a click still names the right group after an insert or
        // delete.
        bar->tag_ = i;
        bar->setGeometry(g.Bar.Left, g.Bar.Top, g.Bar.Width(), g.Bar.Height());
        if (!bar->PicturesLoaded()) {
            bar->ShowPictures(0);
            bar->SetPicturesLoaded(true);
        }
        // Needed even when the pictures were already loaded, since the bar's width may have
        // changed.
        bar->ArrangeImages();
        if (g.PageOpen) {
            page->setGeometry(g.Page.Left, g.Page.Top, g.Page.Width(), g.Page.Height());
            page->show();
            page->raise();
        } else {
            page->hide();
            page->resize(page->width(), 0);
        }
    }
    if (count > 0) {
        const TPoint min = NavMinimumSize(barHeight, count, pictures_[NavBarNormalPictureLeft].width(),
            pictures_[NavBarNormalPictureMiddle].width(), pictures_[NavBarNormalPictureRight].width());
        // Qt enlarges a widget smaller than its new minimum, which comes back here through
        // resizeEvent.
        setMinimumSize(min.X, min.Y);
    } else {
        setMinimumSize(0, 0);
    }
}

void TTalvaneNavigater::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    LayoutGroups();
}

bool TTalvaneNavigater::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    auto* bar = label ? qobject_cast<TTalvaneNavBar*>(label->parentWidget()) : nullptr;
    // Events of anything but a bar's caption label take the default path.
    if (!bar || bar->CaptionLabel() != label) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        bar->ShowPictures(1);
        return false;
    case QEvent::Leave:
        bar->ShowPictures(0);
        return false;
    case QEvent::MouseButtonPress:
        bar->ShowPictures(2);
        return true;
    case QEvent::MouseButtonRelease:
        bar->ShowPictures(0);
        // SetActiveGroupIndex fires its event even for an unchanged index, so a click on the open
        // group is stopped here.
        if (bar->Tag() != active_) SetActiveGroupIndex(bar->Tag());
        return true;
    default:
        return false;
    }
}

} // namespace talvane::ui
