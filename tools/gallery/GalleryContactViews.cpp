// Gallery pages of the contact views: the list in each row style, the tree with branches
// closed and open (organisation and friend-group looks), and both scroll bars.
#include "tools/gallery/Gallery.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "ui/controls/TalvaneContacterTreeView.h"
#include "ui/controls/TalvaneUIShared.h"
#include "platform/Tick.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <memory>

using namespace talvane::ui;
using enum TContactPresence;

namespace {

// The two parts are joined as they are, so the program folder has to end with its separator.
QString Picture(const char* relative) { return QString::fromStdString(UIProgramFolder()) + relative; }

// The shipped pictures, as the main window loads them, and its colours.
void LoadLook(TContactViewLook& v)
{
    v.LeavePicture = QImage(Picture("Images/Small/Leave.bmp"));
    v.CameraIcon = QImage(Picture("Images/Small/Camera.ico"));
    v.TelephoneIcon = QImage(Picture("Images/Small/Telephone.ico"));
    v.MobilePhoneIcon = QImage(Picture("Images/Small/MobilePhone.ico"));
    v.EmailIcon = QImage(Picture("Images/Small/Email.ico"));
    v.SMSIcon = QImage(Picture("Images/Small/SMS.ico"));
    v.ScrollPictures = TScrollPictures::FromFolder(UIProgramFolder());
    v.SelectedItemBorderColor = RGBColor(0x7D, 0xA2, 0xCE);
    v.SelectedItemBorderInnerColor = RGBColor(0xEB, 0xF4, 0xFD);
    v.SelectedItemBackColor = RGBColor(0xDC, 0xEB, 0xFC);
    v.HeadImageBorderColor = RGBColor(0xA0, 0xB4, 0xCC);
    v.HeadImageBackColor = clWhite;
}

// Loads the look shared with the tree, then the default head image in the list's three sizes: 48,
// 24 and 16.
void LoadPictures(TTalvaneContacterListView& v)
{
    LoadLook(v);
    v.DefaultPictureBig = QImage(Picture("Images/Small/DefaultHeadImage_48.bmp"));
    v.DefaultPictureMiddle = QImage(Picture("Images/Small/DefaultHeadImage_24.bmp"));
    v.DefaultPictureSmall = QImage(Picture("Images/Small/DefaultHeadImage_16.bmp"));
}

// The tree's overload: the same shared look, one default head image, and the folder and button
// pictures of its branches.
void LoadPictures(TTalvaneContacterTreeView& v)
{
    LoadLook(v);
    v.DefaultPicture = QImage(Picture("Images/Small/DefaultHeadImage_16.bmp"));
    v.BranchExpandedPicture = QImage(Picture("Images/OpenFolder.bmp"));
    v.BranchCollapsedPicture = QImage(Picture("Images/CloseFolder.bmp"));
    v.BranchOpenedButtonPicture = QImage(Picture("Images/OpenedButton.bmp"));
    v.BranchClosedButtonPicture = QImage(Picture("Images/ClosedButton.bmp"));
}

// One contact as plain data, filled by position in the table below, so the order of the fields
// matters, above all among the five flags in a row.
struct Sample {
    const char* login;
    const char* name;
    TContactPresence state;
    bool mobile, camera, phone, mail, sms;
    const char* away;
    const char* signature;
};

// Between them the rows cover the four presence values used here, a contact without a name (10004)
// and different sets of icons. Other code counts on seven rows in this order: the list's height,
// the i % 7 below and the tree's tables of homes.
const Sample kPeople[] = {
    { "10001", "张伟", Online, true, true, true, true, true, "", "今天开会到五点" },
    { "10002", "李娜", Online, false, true, false, true, false, "", "" },
    { "10003", "王芳", Leave, false, false, true, false, true, "午饭", "" },
    { "10004", "", Online, false, false, false, true, false, "", "" },
    { "10005", "陈静", Offline, false, false, true, true, false, "", "出差中" },
    { "10006", "刘洋", Hidden, true, true, false, false, false, "", "" },
    { "10007", "Mike", Offline, false, false, false, false, true, "", "" },
};

// A template because list items and tree employees are both filled with it; a row type needs these
// same members and setters. The row must already belong to its view and is not owned here.
template <class Row>
void Fill(Row* row, const Sample& s)
{
    row->SetHasMobilePhone(s.mobile);
    row->HasCamera = s.camera;
    row->HasTelephone = s.phone;
    row->HasEmail = s.mail;
    row->HasSMS = s.sms;
    row->LeaveMessage = QString::fromUtf8(s.away);
    row->SetWatchword(QString::fromUtf8(s.signature));
    row->SetDisplayName(QString::fromUtf8(s.name));
    row->SetLoginState(s.state);
}

// Sends the move straight to the widget, so the real pointer stays where it is and the result does
// not depend on it. The point is in the widget's own coordinates.
void MoveOver(QWidget& w, const QPoint& at)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(at), w.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// Builds a list of the seven samples and gives it to the caller, not yet shown. The style is set
// before the rows are added.
std::unique_ptr<TTalvaneContacterListView> List(TTalvaneContacterListItemStyle style, int height)
{
    auto v = std::make_unique<TTalvaneContacterListView>();
    v->resize(260, height);
    LoadPictures(*v);
    v->SetStyle(style);
    // Small head images get the login name beside the display name; the other styles show the
    // display name alone.
    v->SetCaptionStyle(style == lsSmallHeadImage ? csDisplayNameAndLoginName : csDisplayName);
    for (const Sample& s : kPeople)
        Fill(v->Items().Add(s.login), s);
    return v;
}

} // namespace

TALVANE_GALLERY_PAGE(TTalvaneContacterListView)
{
    const struct {
        TTalvaneContacterListItemStyle style;
        const char* name;
    } styles[] = { { lsBigHeadImage, "big" }, { lsMiddleHeadImage, "middle" }, { lsSmallHeadImage, "small" },
        { lsNoHeadImage, "nohead" } };
    for (const auto& s : styles) {
        // Room for the seven samples in the row height of this style, plus 4 pixels, so the
        // window's height follows the style.
        auto v = List(s.style, ListRowHeight(s.style) * 7 + 4);
        v->Items()[1]->SetSelected(true);
        v->show();
        // The rows are laid out before the icon's place is asked for below.
        gallery::Settle();
        // The pointer over the first row's telephone makes it hot.
        const TListRowLayout layout = v->RowLayout(0);
        MoveOver(*v->ListBox(), layout.icons[1].center());
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterListView-%1").arg(s.name));
    }
    {
        // A contact just online, two steps into its caption flash.
        platform::TestClock clock;
        // Made after the test clock, so the list is destroyed first and does not outlive the clock
        // it runs on.
        auto v = List(lsMiddleHeadImage, 260);
        v->FlashCaptionOnOnline = true;
        v->show();
        gallery::Settle();
        // 10005 is offline in the samples, so this is a real change to online. The flash is
        // switched on before it.
        v->Items()[v->Items().IndexOf("10005")]->SetLoginState(Online);
        clock.Advance(2 * kCaptionFlashStepMs);
        // The clock moved by hand, so the ticker is polled by hand too; two steps have passed by
        // then.
        v->Ticker().Poll();
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterListView-flash"));
    }
    TTalvaneContacterListView empty;
    empty.resize(260, 120);
    gallery.SaveWindow(empty, QStringLiteral("TTalvaneContacterListView-empty"));
}

// Sixty rows in a window 200 high give the bar something to scroll. One list is used for the three
// pictures: the middle, the hovered thumb and the end.
TALVANE_GALLERY_PAGE(TListBoxScrollBar)
{
    auto v = std::make_unique<TTalvaneContacterListView>();
    v->resize(240, 200);
    LoadPictures(*v);
    for (int i = 0; i < 60; ++i) {
        // The samples repeat every seven rows while the logins go on counting: row 20 is login
        // 20020 with sample 6, Mike.
        const Sample& s = kPeople[i % 7];
        auto* item = v->Items().Add(QString::number(20000 + i));
        Fill(item, s);
    }
    v->show();
    gallery::Settle();
    v->SetTopIndex(20);
    gallery.SaveWindow(*v, QStringLiteral("TListBoxScrollBar-middle"));
    // The thumb under the pointer shows its hover pictures.
    TTalvaneHoverImage* thumb = v->ScrollBar()->Image(spThumbMiddle);
    // The enter event goes directly to the thumb's image, at a point 4 pixels inside it, without
    // moving the real pointer.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), thumb->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(thumb, &enter);
    gallery.SaveWindow(*v, QStringLiteral("TListBoxScrollBar-hover"));
    // Far beyond the 60 rows on purpose: the picture counts on the view stopping at its last
    // position.
    v->SetTopIndex(1000);
    gallery.SaveWindow(*v, QStringLiteral("TListBoxScrollBar-end"));
}

namespace {

// Builds the same seven contacts either as an organisation of nested branches or as two flat
// friend groups, and gives the view to the caller already shown.
std::unique_ptr<TTalvaneContacterTreeView> Tree(bool organisation, int height)
{
    auto v = std::make_unique<TTalvaneContacterTreeView>();
    v->resize(260, height);
    LoadPictures(*v);
    v->show();
    // Comes after the pictures are loaded and the view is shown, and before a branch is added.
    v->PrepareTreeView();
    v->AdjustPosition = true;
    if (!organisation) {
        // Friend groups are drawn without connecting lines and folder pictures.
        v->ShowLine = false;
        v->ShowBranchImage = false;
    }
    v->BeginUpdate();
    // The parent is named by ID and an empty parent means the top. Branch 4 hangs under 2, and 2
    // under 1, so the tree is three branches deep.
    const struct {
        const char* id;
        const char* parent;
        const char* caption;
    } branches[] = { { "1", "", "总公司" }, { "2", "1", "研发部" }, { "3", "1", "市场部" }, { "4", "2", "测试组" } };
    const struct {
        const char* id;
        const char* caption;
    } groups[] = { { "LVFriends", "我的好友" }, { "work", "同事" } };
    if (organisation) {
        for (const auto& b : branches) {
            auto branch = std::make_unique<TTalvaneBranch>(QString::fromUtf8(b.caption));
            branch->ID = b.id;
            branch->ParentID = b.parent;
            v->AddBranch(std::move(branch));
        }
        // Called once the branches are all in, since they refer to their parents by ID. The flat
        // groups have no parents and do without it.
        v->ArrangeBranches();
    } else {
        for (const auto& g : groups) {
            auto branch = std::make_unique<TTalvaneBranch>(QString::fromUtf8(g.caption));
            branch->ID = g.id;
            v->AddBranch(std::move(branch));
        }
    }
    // Both tables run parallel to the samples: 10004, at index 3, goes to branch 4 in the
    // organisation and to LVFriends among the groups.
    const char* homes[] = { "2", "2", "3", "4", "4", "3", "1" };
    const char* friendHomes[] = { "LVFriends", "LVFriends", "work", "LVFriends", "work", "LVFriends", "work" };
    for (int i = 0; i < 7; ++i) {
        auto p = std::make_unique<TTalvaneEmployee>(kPeople[i].login);
        // The branch is set before the employee is handed over. The view owns it afterwards, and
        // the pointer that AddEmployee returns is what gets filled.
        p->BranchID = organisation ? homes[i] : friendHomes[i];
        Fill(v->AddEmployee(std::move(p)), kPeople[i]);
    }
    v->EndUpdate();
    return v;
}

} // namespace

TALVANE_GALLERY_PAGE(TTalvaneContacterTreeView)
{
    {
        auto v = Tree(true, 220);
        v->ExpandAll(false);
        v->ScrollToTop();
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterTreeView-closed"));
        v->ExpandAll(true);
        v->ScrollToTop();
        // The selection is on 10002 and the pointer goes to 10001 below, so the selected look and
        // the hot icon show on different rows.
        v->Select(v->FindEmployee("10002")->Node());
        gallery::Settle();
        const QRect hot = v->RowLayout(v->FindEmployee("10001")->Node()).icons[1];
        // The row's rectangle is moved by the scroll position, which is zero or negative: with a
        // position of -30, an icon centred at y 50 is pointed at y 20.
        MoveOver(*v->TreeView(), hot.center() + QPoint(0, v->ScrollBarTop()));
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterTreeView-open"));
    }
    {
        auto v = Tree(false, 240);
        v->ExpandAll(true);
        v->ScrollToTop();
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterTreeView-friends"));
        // Closes the second group alone, so one picture shows an open group above a closed one.
        v->Expand(v->BranchItems()[1]->Node(), false);
        gallery.SaveWindow(*v, QStringLiteral("TTalvaneContacterTreeView-friends-closed"));
    }
}

TALVANE_GALLERY_PAGE(TTreeViewScrollBar)
{
    // Four branches and seven contacts, when opened, need more than 140 pixels, so the bar has a
    // way to go.
    auto v = Tree(true, 140);
    v->ExpandAll(true);
    v->ScrollToTop();
    gallery.SaveWindow(*v, QStringLiteral("TTreeViewScrollBar-top"));
    // Scrolling down makes the position negative; -1000 is meant to lie past the end, where the
    // view has to stop it.
    v->SetScrollBarTop(-1000);
    gallery.SaveWindow(*v, QStringLiteral("TTreeViewScrollBar-end"));
}
