// The contact pages with the real client: a session against the loopback server fills the
// friends, the custom groups and the teams; presence changes, a removal, a friend request and
// its acceptance and a team's end each reach the right page and its counter. Beside it the
// pages' own rules with the client's lists set by hand: a custom group named like a fixed
// page stays a group, the own row refuses a chat, the mail icon opens only a mailto address,
// the filter finds by pinyin initials and gives the pages back, the menus follow the
// selection, and rebuilding keeps no row of a removed user.
#include "ui/shell/ContactPages.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackTeams.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/net/TalvaneProtocol.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QApplication>

#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::ui;
using namespace loopback;
using talvane::shell::TContactPages;
using talvane::contacts::TContactPage;
using talvane::contacts::TCustomGroup;
using talvane::contacts::TPageKind;

namespace {

TContactPage Fixed(TPageKind k) { return TContactPage::Fixed(k); }
TContactPage Group(const char* name) { return TContactPage::CustomGroup(name); }

QStringList Rows(TTalvaneContacterListView* v)
{
    QStringList rows;
    if (!v)
        return rows;
    for (int i = 0; i < v->Items().Count(); ++i)
        rows << v->Items().Get(i);
    rows.sort();
    return rows;
}

TFriendRecord Friend(const std::string& login, const std::string& name, uint8_t state)
{
    TFriendRecord r;
    r.LoginName = login;
    r.DisplayName = name;
    r.State = state;
    r.Email = login + "@example.org";
    return r;
}

// Records what the pages ask of the windows they do not own.
struct TWindowsLog {
    std::vector<std::string> Calls;
    bool ConfirmAnswer = true;
    void Bind(talvane::shell::TContactWindows& w)
    {
        w.OpenTalkingForm = [this](const std::string& l) { Calls.push_back("talk " + l); };
        w.MessageBox = [this](const std::string& t, const std::string&) { Calls.push_back("box " + t); };
        w.QueueRequest = [this](const std::string& k, const std::string&, const std::string& l, const std::string& tag) {
            Calls.push_back("queue " + k + " " + l + " " + tag);
        };
        w.ShowNotifyAlert = [this](const std::string& t) { Calls.push_back("notice " + t); };
        w.ShowAddFriendForm = [this](const std::string& l, const std::string&, const std::string& q) {
            Calls.push_back("addfriend " + l + " " + q);
        };
        w.PlaySoundFile = [](const std::string&) {};
        w.ShowOnlineOfflineAlert = [this](const std::string& l, bool on) {
            Calls.push_back(std::string(on ? "online " : "offline ") + l);
        };
        w.Confirm = [this](const std::string&, const std::string&, std::function<void(bool)> answer) { answer(ConfirmAnswer); };
        w.SaveGroups = [] {};
        w.SaveStyle = [] {};
        w.RefreshOwnProfile = [] {};
    }
    bool Has(const std::string& call) const { return std::find(Calls.begin(), Calls.end(), call) != Calls.end(); }
};

// ---- with the real client against the loopback server ----

class ContactPagesSession : public ::testing::Test {
protected:
    void SetUp() override { uitest::App(); }

    bool Pump(const std::function<bool()>& pred) { return uitest::PumpUntil(pred, 20000); }
    std::string Caption(const TContactPage& p) { return pages_->GroupCaption(p).toStdString(); }

    TLoopbackServer server_;
    TLoopbackTeams teams_ { server_ };
    std::unique_ptr<TLoopbackContacts> contacts_;
    testsupport::TClientUnderTest session_;
    std::unique_ptr<TContactPages> pages_;
    TWindowsLog log_;
};

TEST_F(ContactPagesSession, EventsOfASessionReachTheirPagesAndCounters)
{
    TContactsScript script;
    script.OwnLogin = "alice";
    script.Friends = { Friend("bob", "鲍勃", stOnline), Friend("carol", "卡罗", stOffline),
        Friend("dave", "戴夫", stLeave), Friend("erin", "艾琳", stOffline) };
    contacts_ = std::make_unique<TLoopbackContacts>(server_, script);
    TServerTeam team;
    team.Caption = "读书会";
    team.Creater = "bob";
    team.Managers = { "bob" };
    team.Members = { "bob", "alice", "carol" };
    const int32_t teamID = teams_.AddTeam(team);

    pages_ = std::make_unique<TContactPages>(session_.Client());
    log_.Bind(pages_->Windows);
    pages_->resize(240, 500);
    pages_->Groups = talvane::contacts::TContactGroups({ { "同事", { "carol", "DAVE" } } });

    auto link = session_.StartSession(server_, "alice");
    ASSERT_TRUE(link);
    ASSERT_TRUE(Pump([&] { return session_.Count("GettedBlacklists") > 0 && pages_->TeamListView()->Items().Count() == 1; }));

    // Friends in no group on the friends page, the others on their group's page; oneself nowhere.
    auto* friends = pages_->ListView(Fixed(TPageKind::Friends));
    auto* colleagues = pages_->ListView(Group("同事"));
    ASSERT_TRUE(colleagues);
    EXPECT_EQ(Rows(friends), QStringList({ "bob", "erin" }));
    EXPECT_EQ(Rows(colleagues), QStringList({ "carol", "dave" }));
    EXPECT_EQ(pages_->GroupIndex(Group("同事")), 1);
    EXPECT_EQ(Caption(Fixed(TPageKind::Friends)), "我的好友(1/2)");
    EXPECT_EQ(Caption(Group("同事")), "同事(1/2)");
    EXPECT_EQ(Caption(Fixed(TPageKind::Teams)), "Ostrelo 群(1)");
    auto* teamRow = pages_->TeamListView()->Items()[0];
    EXPECT_EQ(teamRow->DisplayName(), QStringLiteral("读书会"));
    EXPECT_EQ(teamRow->LeaveMessage, QStringLiteral("3") + QString::fromStdString(pages_->Texts["StrCountTeamer"]));
    // A team's row shows the team picture at every picture size, never a person's head.
    {
        const QString folder = QString::fromStdString(uitest::BuildProgramFolder()) + "Images/Small/";
        const auto* teams = pages_->TeamListView();
        const auto picture = [&](const char* file) { return talvane::ui::FilePicture(folder + file); };
        EXPECT_EQ(teams->DefaultPictureBig, picture("Team_48.bmp"));
        EXPECT_EQ(teams->DefaultPictureMiddle, picture("Team_24.bmp"));
        EXPECT_EQ(teams->DefaultPictureSmall, picture("Team.bmp"));
        EXPECT_FALSE(teams->DefaultPictureSmall.isNull());
        EXPECT_NE(teams->DefaultPictureSmall, picture("DefaultHeadImage_16.bmp"));
        EXPECT_EQ(friends->DefaultPictureSmall, picture("DefaultHeadImage_16.bmp"));
    }

    // Presence: carol comes online, bob goes offline.
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtUserStateChanged).ShortString("carol").Byte(stOnline).Finish()));
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtUserStateChanged).ShortString("bob").Byte(stOffline).Finish()));
    ASSERT_TRUE(Pump([&] { return Caption(Group("同事")) == "同事(2/2)" && Caption(Fixed(TPageKind::Friends)) == "我的好友(0/2)"; }))
        << Caption(Group("同事")) << " " << Caption(Fixed(TPageKind::Friends));
    EXPECT_TRUE(log_.Has("online carol"));
    EXPECT_TRUE(log_.Has("offline bob") == pages_->Settings.ShowHintOnOffline);

    // The server deletes erin as a friend.
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtDeleteFriend).ShortString("erin").Finish()));
    ASSERT_TRUE(Pump([&] { return Rows(friends) == QStringList({ "bob" }); }));
    EXPECT_EQ(Caption(Fixed(TPageKind::Friends)), "我的好友(0/1)");

    // A request from frank waits in the unread queue; a request alice sent is accepted.
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtAddFriendRequest).ShortString("frank").ShortString("你好").Finish()));
    ASSERT_TRUE(Pump([&] { return log_.Has("queue AddFriend frank 你好"); }));
    session_.Client().Contacts().SendAddFriendRequest("gina", "", false);
    ASSERT_TRUE(link->WaitFor(mtAddFriendRequest));
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtAddFriendResponse).ShortString("gina").Byte(1).ShortString("").Finish()));
    ASSERT_TRUE(Pump([&] { return Rows(friends).contains("gina"); }));
    EXPECT_EQ(Caption(Fixed(TPageKind::Friends)), "我的好友(0/2)");

    // A refusal with a question opens the add-friend window instead of a notice.
    session_.Client().Contacts().SendAddFriendRequest("hank", "", false);
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtAddFriendResponse).ShortString("hank").Byte(0).ShortString("ByQuestion:暗号?").Finish()));
    ASSERT_TRUE(Pump([&] { return log_.Has("addfriend hank 暗号?"); }));

    // The team's manager disbands it: the row goes with a notice, the counter shows the name alone.
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtDisbandTeam).I32(teamID).Finish()));
    ASSERT_TRUE(Pump([&] { return pages_->TeamListView()->Items().Count() == 0; }));
    EXPECT_EQ(Caption(Fixed(TPageKind::Teams)), "Ostrelo 群");
    bool noticed = false;
    for (const std::string& c : log_.Calls)
        noticed = noticed || (c.rfind("notice ", 0) == 0 && c.find("读书会") != std::string::npos);
    EXPECT_TRUE(noticed);
    session_.Disconnect();
}

// ---- the pages' rules with the lists set by hand ----

// The server sends the whole friend list again: once while the friends' tree of the first
// is still being filled, once after. Each time the tree ends holding exactly the friends the
// last list named, with that list's names, and each list is reported shown once.
TEST_F(ContactPagesSession, AFriendsTreeFollowsFullListsSentAgain)
{
    auto list = [](int from, int to, const std::string& tag) {
        std::vector<TFriendRecord> records;
        for (int i = from; i < to; ++i)
            records.push_back(Friend("p" + std::to_string(i), tag + std::to_string(i), i % 3 ? stOffline : stOnline));
        return records;
    };
    TContactsScript script;
    script.OwnLogin = "alice";
    script.Friends = list(0, 3000, "甲");
    contacts_ = std::make_unique<TLoopbackContacts>(server_, script);
    pages_ = std::make_unique<TContactPages>(session_.Client());
    log_.Bind(pages_->Windows);
    pages_->resize(240, 500);
    pages_->Settings.ShowTree = true;
    pages_->OrganisationStepMs = 0;     // as many steps as can be: the list arrives between them
    int shown = 0;
    // The tree a list replaced waits whole while the new one fills, and goes after it.
    std::vector<size_t> oldTreesWhenShown;
    pages_->OnViewsBuilt = [&] {
        ++shown;
        oldTreesWhenShown.push_back(pages_->OldTreesLeft());
    };

    auto link = session_.StartSession(server_, "alice");
    ASSERT_TRUE(link);
    ASSERT_TRUE(uitest::PassesUntil([&] { return pages_->BuildingOrganisationTree(); }));

    struct Again {
        std::vector<TFriendRecord> Friends;
        bool WhileFilling;
    };
    const std::vector<Again> lists = { { list(1000, 4000, "乙"), true }, { list(0, 2500, "丙"), false } };
    for (size_t n = 0; n < lists.size(); ++n) {
        SCOPED_TRACE(n);
        const Again& again = lists[n];
        if (!again.WhileFilling) {
            ASSERT_TRUE(Pump([&] { return !pages_->BuildingOrganisationTree(); }));
        }
        ASSERT_EQ(pages_->BuildingOrganisationTree(), again.WhileFilling);
        const size_t before = session_.Count("GettedFriendList");
        std::vector<TFriendRecord> records = again.Friends;
        records.insert(records.begin(), Friend("alice", "alice", stOnline));
        for (const auto& page : FriendListPages(records, static_cast<int>(records.size()), 0))
            ASSERT_TRUE(link->Send(mtFriendList, page));
        ASSERT_TRUE(Pump([&] {
            return session_.Count("GettedFriendList") > before && !pages_->BuildingOrganisationTree();
        }));
        ASSERT_TRUE(Pump([&] { return pages_->OldTreesLeft() == 0; }));
        TTalvaneContacterTreeView* tree = pages_->ContactTree();
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->GetEmployeeCount(), static_cast<int>(again.Friends.size()));
        for (const TFriendRecord& r : again.Friends) {
            TTalvaneEmployee* person = tree->FindEmployee(QString::fromStdString(r.LoginName));
            ASSERT_TRUE(person) << r.LoginName;
            ASSERT_EQ(person->DisplayName().toStdString(), r.DisplayName);
        }
        EXPECT_EQ(tree->FindEmployee("alice"), nullptr);
    }
    EXPECT_EQ(shown, 1 + static_cast<int>(lists.size())) << "every complete list is shown once";
    ASSERT_EQ(oldTreesWhenShown.size(), 1 + lists.size());
    EXPECT_EQ(std::vector<size_t>(oldTreesWhenShown.begin() + 1, oldTreesWhenShown.end()), (std::vector<size_t> { 1, 1 }));
}

class ContactPagesRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        TTalvaneClient& c = session_.Client();
        TClientStateForTests::SetLoginName(c, "me");
        for (auto [login, name, state] : std::vector<std::tuple<const char*, const char*, uint8_t>> {
                 { "me", "我", stOnline }, { "zhangwei", "张伟", stOnline }, { "lina", "李娜", stOffline },
                 { "wangfang", "王芳", stOnline }, { "mike", "Mike", stOffline } }) {
            auto u = std::make_unique<TTalvaneUser>(login, &c);
            u->DisplayName = name;
            u->LoginState = state;
            TClientStateForTests::Friends(c).Add(login, std::move(u));
        }
        auto s = std::make_unique<TTalvaneUser>("stranger1", &c);
        s->DisplayName = "路人";
        TClientStateForTests::Strangers(c).Add("stranger1", std::move(s));
        pages_ = std::make_unique<TContactPages>(c);
        log_.Bind(pages_->Windows);
        pages_->resize(240, 500);
    }
    // count friends "p0", "p1", ..., each named as its login unless fill says otherwise.
    void AddFriends(int count, const std::function<void(int, TTalvaneUser&)>& fill = {})
    {
        TTalvaneClient& c = session_.Client();
        for (int i = 0; i < count; ++i) {
            const std::string login = "p" + std::to_string(i);
            auto u = std::make_unique<TTalvaneUser>(login, &c);
            u->DisplayName = login;
            if (fill)
                fill(i, *u);
            TClientStateForTests::Friends(c).Add(login, std::move(u));
        }
    }
    void Rebuild(std::vector<TCustomGroup> groups)
    {
        pages_->Groups = talvane::contacts::TContactGroups(std::move(groups));
        pages_->TalvaneClientGettedFriendList();
        pages_->TalvaneClientUserInformationReady(*session_.Client().Contacts().Strangers().Find("stranger1"));
    }
    testsupport::TClientUnderTest session_;
    std::unique_ptr<TContactPages> pages_;
    TWindowsLog log_;
};

TEST_F(ContactPagesRules, AGroupNamedLikeAFixedPageStaysAGroup)
{
    Rebuild({ { "陌生人", { "lina" } }, { "黑名单", { "mike" } } });
    EXPECT_EQ(Rows(pages_->ListView(Group("陌生人"))), QStringList({ "lina" }));
    EXPECT_EQ(Rows(pages_->ListView(Group("黑名单"))), QStringList({ "mike" }));
    EXPECT_EQ(Rows(pages_->ListView(Fixed(TPageKind::Strangers))), QStringList({ "stranger1" }));
    EXPECT_EQ(Rows(pages_->ListView(Fixed(TPageKind::Friends))), QStringList({ "wangfang", "zhangwei" }));
    // Two navigator groups share the caption, each counts its own rows.
    EXPECT_EQ(pages_->GroupCaption(Group("陌生人")).toStdString(), "陌生人(0/1)");
    EXPECT_EQ(pages_->GroupCaption(Fixed(TPageKind::Strangers)).toStdString(), "陌生人(0/1)");
    EXPECT_NE(pages_->GroupIndex(Group("陌生人")), pages_->GroupIndex(Fixed(TPageKind::Strangers)));

    // Groups off: every friend back on the friends page, the group pages gone.
    pages_->SetShowGroup(false);
    EXPECT_EQ(pages_->ListView(Group("陌生人")), nullptr);
    EXPECT_EQ(pages_->GroupIndex(Group("陌生人")), -1);
    EXPECT_EQ(Rows(pages_->ListView(Fixed(TPageKind::Friends))), QStringList({ "lina", "mike", "wangfang", "zhangwei" }));
}

TEST_F(ContactPagesRules, TreeStyleShowsFriendsUnderTheirBranches)
{
    pages_->Settings.ShowTree = true;
    Rebuild({ { "同事", { "lina", "zhangwei" } } });
    auto* tree = pages_->ContactTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->GetEmployeeCount(), 4);
    EXPECT_EQ(tree->FindEmployee("me"), nullptr);
    EXPECT_EQ(tree->FindEmployee("lina")->Node()->Parent()->Branch()->Caption, QStringLiteral("同事"));
    EXPECT_EQ(tree->FindEmployee("mike")->Node()->Parent()->Branch()->Caption, QStringLiteral("我的好友"));
    EXPECT_EQ(pages_->GroupCaption(Fixed(TPageKind::MyContacters)).toStdString(), "我的联系人(2/4)");
    // The row that shows a friend is the tree's; looking for it adds none to the list behind.
    const auto* hidden = pages_->ListView(Fixed(TPageKind::Friends));
    const int hiddenRows = hidden ? hidden->Items().Count() : 0;
    EXPECT_EQ(pages_->ShownRowOf("lina"), tree->FindEmployee("lina"));
    EXPECT_EQ(pages_->ShownRowOf("nobody"), nullptr);
    EXPECT_EQ(hidden ? hidden->Items().Count() : 0, hiddenRows);

    // Back to the list: the tree goes, the first page is the friends page again.
    pages_->SetShowTree(false);
    EXPECT_EQ(pages_->ContactTree(), nullptr);
    EXPECT_EQ(pages_->GroupIndex(Fixed(TPageKind::Friends)), 0);
}

TEST_F(ContactPagesRules, OwnRowRefusesAChatAndTheMailIconOpensOnlyMailto)
{
    pages_->TalvaneClientGettedFriendList();
    auto* friends = pages_->ListView(Fixed(TPageKind::Friends));
    // The own row is not on the page; a row made for it still refuses the chat.
    EXPECT_LT(friends->Items().IndexOf("me"), 0);
    auto* mine = friends->Items().Add("me");
    friends->OnItemDoubleClick(*friends, mine);
    EXPECT_TRUE(log_.Has("box " + pages_->Texts["StrSorryCanNotTalkMe"]));
    EXPECT_FALSE(log_.Has("talk me"));
    auto* zw = friends->Items()[friends->Items().IndexOf("zhangwei")];
    friends->OnItemDoubleClick(*friends, zw);
    EXPECT_TRUE(log_.Has("talk zhangwei"));

    std::vector<QString> opened;
    SetAddressOpener([&](const QUrl& url) {
        opened.push_back(url.toString());
        return true;
    });
    for (const char* hint : { "zw@example.org", "a@b.c?subject=x", "javascript:alert(1)", "x@y.org, z@w.org", "" }) {
        zw->EmailHint = QString::fromUtf8(hint);
        friends->OnItemIconButtonDblClick(*friends, zw, ltEmail);
    }
    SetAddressOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("mailto:zw@example.org"));
}

TEST_F(ContactPagesRules, TheFilterHintReadsWholeInTheNarrowestPane)
{
    Rebuild({});
    pages_->show();
    QLineEdit* edit = pages_->FilterEdit();
    const QString hint = QString::fromStdString(pages_->Texts["StrFilterKeyword"]);
    ASSERT_EQ(edit->text(), hint);
    // The widths the contact page takes in the messenger panel: its narrowest, the usual, wider.
    for (int width : { 180, 200, 222, 300 }) {
        SCOPED_TRACE(width);
        pages_->resize(width, 500);
        uitest::PumpUntil([] { return false; }, 20);
        // The edit shows the hint from its start to its last character.
        edit->setCursorPosition(0);
        EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->width() - 3, edit->height() / 2)), hint.size());
        // The buttons stay on the page.
        for (QToolButton* b : pages_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (b->isVisible())
                EXPECT_LE(b->geometry().right(), width) << b->objectName().toStdString();
    }
}

TEST_F(ContactPagesRules, FilterFindsByInitialsAndGivesThePagesBack)
{
    Rebuild({});
    pages_->SetPageShown(TPageKind::Latests, false);
    auto* edit = pages_->FilterEdit();
    edit->setText("zw");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !pages_->Filter().Running(); }));
    EXPECT_TRUE(pages_->Filtering());
    EXPECT_EQ(Rows(pages_->SearchListView()), QStringList({ "zhangwei" }));
    EXPECT_TRUE(pages_->GroupShown(Fixed(TPageKind::Search)));
    EXPECT_FALSE(pages_->GroupShown(Fixed(TPageKind::Friends)));
    EXPECT_EQ(pages_->ActivePage(), Fixed(TPageKind::Search));

    // Initials of a Chinese name; then a keyword typed over an unfinished run.
    edit->setText("wf");
    edit->setText("l");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !pages_->Filter().Running(); }));
    EXPECT_EQ(Rows(pages_->SearchListView()), QStringList({ "lina", "stranger1" }));   // 李娜, 路人
    EXPECT_EQ(pages_->GroupCaption(Fixed(TPageKind::Search)).toStdString(), "查找(0/2)");

    edit->setText(QString::fromStdString(pages_->Texts["StrFilterKeyword"]));
    EXPECT_FALSE(pages_->Filtering());
    EXPECT_FALSE(pages_->GroupShown(Fixed(TPageKind::Search)));
    EXPECT_TRUE(pages_->GroupShown(Fixed(TPageKind::Friends)));
    EXPECT_FALSE(pages_->GroupShown(Fixed(TPageKind::Latests)));   // switched off before
    EXPECT_EQ(pages_->ActivePage(), Fixed(TPageKind::Friends));
}

TEST_F(ContactPagesRules, MenusFollowTheSelectionAndMovesCallTheServer)
{
    Rebuild({ { "同事", { "lina" } } });
    auto* friends = pages_->ListView(Fixed(TPageKind::Friends));
    friends->Items()[friends->Items().IndexOf("zhangwei")]->SetSelected(true);
    pages_->ppUserItemRightMenuPopup();
    EXPECT_TRUE(pages_->Action("actSendMessage")->isVisible());
    EXPECT_FALSE(pages_->Action("actCreateTempTeam")->isVisible());
    EXPECT_TRUE(pages_->Action("actDelFriend")->isEnabled());
    QStringList targets;
    for (QAction* a : pages_->MoveMenu()->actions())
        targets << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(targets, QStringList({ "同事", "-", "陌生人", "黑名单" }));

    friends->Items()[friends->Items().IndexOf("wangfang")]->SetSelected(true);
    pages_->ppUserItemRightMenuPopup();
    EXPECT_FALSE(pages_->Action("actSendMessage")->isVisible());
    EXPECT_TRUE(pages_->Action("actCreateTempTeam")->isVisible());

    // To the group: rows move at once and the membership follows; no server call.
    pages_->MoveSelectedToGroup(std::string("同事"));
    EXPECT_EQ(Rows(pages_->ListView(Group("同事"))), QStringList({ "lina", "wangfang", "zhangwei" }));
    EXPECT_EQ(Rows(friends), QStringList({ "mike" }));
    EXPECT_TRUE(pages_->Groups.HasMember("同事", "WANGFANG"));
    EXPECT_EQ(pages_->GroupCaption(Group("同事")).toStdString(), "同事(2/3)");

    // The strangers move needs the server: refused, nothing is asked of it; without a session
    // the call fails, the action ends and nothing moves.
    pages_->ActivatePage(Group("同事"));
    auto* group = pages_->ListView(Group("同事"));
    group->Items()[group->Items().IndexOf("lina")]->SetSelected(true);
    pages_->ppUserItemRightMenuPopup();
    QAction* toStrangers = nullptr;
    for (QAction* a : pages_->MoveMenu()->actions())
        if (a->text() == QStringLiteral("陌生人"))
            toStrangers = a;
    ASSERT_TRUE(toStrangers);
    log_.ConfirmAnswer = false;
    toStrangers->trigger();
    log_.ConfirmAnswer = true;
    toStrangers->trigger();
    EXPECT_EQ(Rows(group).size(), 3);
}

TEST_F(ContactPagesRules, OrganisationAsksOnceForUnknownBranchesAndDropsEmptiedOnes)
{
    TTalvaneClient& c = session_.Client();
    TClientStateForTests::SetServerKind(c, 1);
    for (auto [id, parent, caption] : std::vector<std::tuple<const char*, const char*, const char*>> {
             { "1", "0", "总部" }, { "2", "1", "研发" }, { "3", "2", "前端" } }) {
        auto b = std::make_unique<TTalvaneBranchInfo>();
        b->ID = id;
        b->ParentID = parent;
        b->Caption = caption;
        TClientStateForTests::Branches(c).Add(id, std::move(b));
    }
    c.Contacts().Friends().Find("me")->BranchID = "1";
    c.Contacts().Friends().Find("zhangwei")->BranchID = "3";
    c.Contacts().Friends().Find("lina")->BranchID = "1";
    c.Contacts().Friends().Find("wangfang")->BranchID = "U";
    c.Contacts().Friends().Find("mike")->BranchID = "9";   // a branch not known yet
    // The tree fills in steps on the event loop.
    auto built = [this] {
        for (int i = 0; i < 1000 && pages_->BuildingOrganisationTree(); ++i)
            QCoreApplication::processEvents();
        return !pages_->BuildingOrganisationTree();
    };
    bool viewsBuilt = false;
    pages_->OnViewsBuilt = [&] { viewsBuilt = true; };
    pages_->TalvaneClientGettedFriendList();
    EXPECT_FALSE(viewsBuilt);
    ASSERT_TRUE(built());
    EXPECT_TRUE(viewsBuilt);
    auto* tree = pages_->ContactTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(pages_->GroupIndex(Fixed(TPageKind::MyContacters)), 0);
    EXPECT_TRUE(tree->FindEmployee("zhangwei"));
    EXPECT_FALSE(tree->FindEmployee("wangfang"));
    // Asked once: the mark turns from "U" to "W" and a second build asks nothing more.
    const std::map<std::string, std::string> waiting { { "mike", "W" }, { "wangfang", "W" } };
    EXPECT_EQ(pages_->UnplacedMembers(), waiting);
    pages_->BuildOrganisationTree(false);
    ASSERT_TRUE(built());
    EXPECT_EQ(pages_->UnplacedMembers(), waiting);

    // The branch answer places them.
    c.Contacts().Friends().Find("wangfang")->BranchID = "2";
    auto b9 = std::make_unique<TTalvaneBranchInfo>();
    b9->ID = "9";
    b9->ParentID = "1";
    b9->Caption = "市场";
    TClientStateForTests::Branches(c).Add("9", std::move(b9));
    c.Contacts().Friends().Find("mike")->BranchID = "9";
    c.Contacts().OnUsersBranchReady(c);
    ASSERT_TRUE(built());
    EXPECT_TRUE(pages_->UnplacedMembers().empty());
    EXPECT_EQ(tree->FindEmployee("mike")->Node()->Parent()->Branch()->Caption, QStringLiteral("市场"));
    EXPECT_EQ(tree->GetEmployeeCount(), 5);

    // The last member of 前端 leaves: 前端 goes, 研发 keeps wangfang.
    pages_->TalvaneClientRemovedUser("zhangwei");
    EXPECT_FALSE(tree->FindEmployee("zhangwei"));
    EXPECT_LT(tree->BranchItems().IndexOf("3"), 0);
    EXPECT_FALSE(c.Contacts().Branches().Contains("3"));
    EXPECT_GE(tree->BranchItems().IndexOf("2"), 0);
    EXPECT_EQ(pages_->GroupCaption(Fixed(TPageKind::MyContacters)).toStdString(), "我的联系人(2/4)");
}

// A large organisation fills in many short steps; people who leave before their step are
// passed, a build asked for meanwhile merges into the running one, and whatever waits for the
// end runs once, in order.
TEST_F(ContactPagesRules, OrganisationTreeFillsInStepsThroughChangesMeanwhile)
{
    TTalvaneClient& c = session_.Client();
    TClientStateForTests::SetServerKind(c, 1);
    auto b = std::make_unique<TTalvaneBranchInfo>();
    b->ID = "1";
    b->ParentID = "0";
    b->Caption = "总部";
    TClientStateForTests::Branches(c).Add("1", std::move(b));
    for (size_t i = 0; i < c.Contacts().Friends().Count(); ++i)
        c.Contacts().Friends().At(i)->BranchID = "1";
    const int extra = 3000;
    AddFriends(extra, [](int, TTalvaneUser& u) { u.BranchID = "1"; });
    pages_->OrganisationStepMs = 0;
    std::vector<std::string> ended;
    pages_->OnViewsBuilt = [&] { ended.push_back("views"); };
    pages_->TalvaneClientGettedFriendList();
    ASSERT_TRUE(pages_->BuildingOrganisationTree());
    // Nothing is placed before the event loop runs.
    EXPECT_EQ(pages_->ContactTree()->GetEmployeeCount(), 0);

    TClientStateForTests::Friends(c).Remove("p10");
    pages_->BuildOrganisationTree(false, [&] { ended.push_back("second"); });
    TClientStateForTests::Friends(c).Remove("p20");
    for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree(); ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(pages_->BuildingOrganisationTree());
    EXPECT_EQ(ended, (std::vector<std::string> { "views", "second" }));
    TTalvaneContacterTreeView* tree = pages_->ContactTree();
    EXPECT_EQ(tree->GetEmployeeCount(), int(c.Contacts().Friends().Count()));
    EXPECT_FALSE(tree->FindEmployee("p10"));
    EXPECT_FALSE(tree->FindEmployee("p20"));
    EXPECT_TRUE(tree->FindEmployee("p2999"));
    EXPECT_GT(pages_->OrganisationSteps, extra / 32 / 2);
    EXPECT_TRUE(pages_->UnplacedMembers().empty());
}

// Long work of a turn while the tree fills (the colour applied at login) puts the tree's next
// step behind the timers that fell due meanwhile, so that the two are not one turn; the tree
// still fills whole.
TEST_F(ContactPagesRules, ADeferredTreeStepWaitsForTheTimersDueBeforeIt)
{
    TTalvaneClient& c = session_.Client();
    AddFriends(3000);
    pages_->Settings.ShowTree = true;
    pages_->OrganisationStepMs = 0;
    pages_->TalvaneClientGettedFriendList();
    ASSERT_TRUE(pages_->BuildingOrganisationTree());
    // Armed after the step's timer, so due after it.
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    int stepsAtTick = -1;
    QObject::connect(&tick, &QTimer::timeout, [&] { stepsAtTick = pages_->OrganisationSteps; });
    tick.start(0);
    const int before = pages_->OrganisationSteps;
    pages_->DeferOrganisationStep();
    for (int i = 0; i < 1000 && stepsAtTick < 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(stepsAtTick, before) << "a step ran in the round of the timer due ahead of it";
    for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree(); ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(pages_->BuildingOrganisationTree());
    EXPECT_EQ(pages_->ContactTree()->GetEmployeeCount(), int(c.Contacts().Friends().Count()) - 1);   // not oneself
}

// Thousands of friends in the tree style fill in short steps as an organisation does; a
// rebuild asked for meanwhile starts over, what waited for the first still runs once, the
// fill is no one coming online, and each branch ends sorted.
TEST_F(ContactPagesRules, AFriendsTreeOfThousandsFillsInStepsSorted)
{
    TTalvaneClient& c = session_.Client();
    const int extra = 3000;
    AddFriends(extra, [&](int i, TTalvaneUser& u) {
        u.DisplayName = "员工" + std::to_string((i * 7919) % extra);
        u.LoginState = i % 2 ? stOnline : stOffline;
    });
    pages_->Settings.ShowTree = true;
    pages_->Settings.ShowGroup = true;
    pages_->Settings.ShowHintOnOnline = true;
    pages_->Groups = talvane::contacts::TContactGroups({ { "同事", { "p1", "p2", "lina" } } });
    pages_->OrganisationStepMs = 0;
    std::vector<std::string> ended;
    pages_->OnViewsBuilt = [&] { ended.push_back("views"); };
    pages_->TalvaneClientGettedFriendList();
    ASSERT_TRUE(pages_->BuildingOrganisationTree());
    pages_->RebuildContactViews([&] { ended.push_back("second"); });
    for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree(); ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(pages_->BuildingOrganisationTree());
    EXPECT_EQ(ended, (std::vector<std::string> { "views", "second" }));
    EXPECT_GT(pages_->OrganisationSteps, extra / 32 / 2);
    EXPECT_TRUE(std::none_of(log_.Calls.begin(), log_.Calls.end(), [](const std::string& c) { return c.rfind("online ", 0) == 0; }));
    TTalvaneContacterTreeView* tree = pages_->ContactTree();
    EXPECT_EQ(tree->GetEmployeeCount(), int(c.Contacts().Friends().Count()) - 1);   // not oneself
    EXPECT_EQ(tree->FindEmployee("p1")->Node()->Parent()->Branch()->Caption, QStringLiteral("同事"));
    EXPECT_EQ(tree->FindEmployee("p3")->Node()->Parent()->Branch()->Caption, QStringLiteral("我的好友"));
    const TTalvaneTreeNode* friends = tree->FindEmployee("p3")->Node()->Parent();
    for (int i = 1; i < friends->Count(); ++i)
        ASSERT_FALSE(SortsBefore(friends->Item(i)->Person()->SortKey(tree->Collator()),
            friends->Item(i - 1)->Person()->SortKey(tree->Collator())))
            << i;
    EXPECT_TRUE(tree->FlashCaptionOnOnline == pages_->Settings.FlashCaptionOnOnline);
}

// The friends' tree reads the friend list as it goes: a friend who leaves between two steps,
// before the place reached, just read, or ahead of it, moves the others, and none of those who
// stay is passed or placed twice.
TEST_F(ContactPagesRules, AFriendsTreeFillingThroughRemovalsPlacesEveryFriendOnce)
{
    struct Case {
        const char* what;
        int fromLastRead;   // the friend removed, counted from the one read last
    };
    const Case cases[] = { { "the one read last", 0 }, { "one placed before it", -7 }, { "the next one", 1 },
        { "one further on", 40 } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TTalvaneClient& c = session_.Client();
        pages_.reset();
        TClientStateForTests::Friends(c).Clear();
        TClientStateForTests::Friends(c).Add("me", std::make_unique<TTalvaneUser>("me", &c));
        for (int i = 0; i < 3000; ++i) {
            const std::string login = "p" + std::to_string(i);
            auto u = std::make_unique<TTalvaneUser>(login, &c);
            u->DisplayName = login;
            TClientStateForTests::Friends(c).Add(login, std::move(u));
        }
        pages_ = std::make_unique<TContactPages>(c);
        pages_->Settings.ShowTree = true;
        pages_->OrganisationStepMs = 0;
        pages_->TalvaneClientGettedFriendList();
        ASSERT_TRUE(pages_->BuildingOrganisationTree());
        TTalvaneContacterTreeView* tree = pages_->ContactTree();
        for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree() && tree->GetEmployeeCount() < 500; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(pages_->BuildingOrganisationTree());
        const auto& friends = c.Contacts().Friends();
        size_t lastRead = 0;
        for (size_t i = 0; i < friends.Count(); ++i)
            if (tree->FindEmployee(QString::fromStdString(friends.KeyAt(i))))
                lastRead = i;
        const std::string gone = friends.KeyAt(lastRead + k.fromLastRead);
        const bool placed = tree->FindEmployee(QString::fromStdString(gone)) != nullptr;
        TClientStateForTests::Friends(c).Remove(gone);
        for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree(); ++i)
            QCoreApplication::processEvents();
        ASSERT_FALSE(pages_->BuildingOrganisationTree());
        for (size_t i = 0; i < friends.Count(); ++i)
            if (friends.KeyAt(i) != "me")
                ASSERT_TRUE(tree->FindEmployee(QString::fromStdString(friends.KeyAt(i)))) << friends.KeyAt(i);
        EXPECT_EQ(tree->FindEmployee(QString::fromStdString(gone)) != nullptr, placed);
        EXPECT_EQ(tree->GetEmployeeCount(), int(friends.Count()) - 1 + (placed ? 1 : 0));
    }
}

// The organisation tree reads its list last to first as it goes: a person who leaves, is taken
// out and put back at the end, or changes branch between two steps, before the place reached,
// just read or behind it, is placed once (under the branch he has when read), and none of the
// others is passed or placed twice; a new list meanwhile is placed whole.
TEST_F(ContactPagesRules, AnOrganisationTreeFillingThroughChangesPlacesEveryPersonOnce)
{
    enum class Change { Remove, PutBackAtEnd, NewBranch, NewList };
    struct Case {
        const char* what;
        Change change;
        int fromLastRead;   // the person changed, counted from the one read last (lower: not read yet)
    };
    const Case cases[] = {
        { "the one read last leaves", Change::Remove, 0 },
        { "one read before it leaves", Change::Remove, 7 },
        { "the next one leaves", Change::Remove, -1 },
        { "one further on leaves", Change::Remove, -40 },
        { "the next one is put back at the end", Change::PutBackAtEnd, -1 },
        { "one further on is put back at the end", Change::PutBackAtEnd, -40 },
        { "one read before is put back at the end", Change::PutBackAtEnd, 7 },
        { "one further on changes branch", Change::NewBranch, -40 },
        { "one read before changes branch", Change::NewBranch, 7 },
        { "a new list arrives", Change::NewList, 0 },
    };
    TTalvaneClient& c = session_.Client();
    TClientStateForTests::SetServerKind(c, 1);
    for (const char* id : { "1", "2" }) {
        auto b = std::make_unique<TTalvaneBranchInfo>();
        b->ID = id;
        b->ParentID = "0";
        b->Caption = std::string("部门") + id;
        TClientStateForTests::Branches(c).Add(id, std::move(b));
    }
    auto& list = TClientStateForTests::Friends(c);
    auto add = [&](const std::string& login) {
        auto u = std::make_unique<TTalvaneUser>(login, &c);
        u->DisplayName = login;
        u->BranchID = "1";
        list.Add(login, std::move(u));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        pages_.reset();
        list.Clear();
        for (int i = 0; i < 3000; ++i)
            add("p" + std::to_string(i));
        pages_ = std::make_unique<TContactPages>(c);
        log_.Bind(pages_->Windows);
        pages_->OrganisationStepMs = 0;
        pages_->TalvaneClientGettedFriendList();
        TTalvaneContacterTreeView* tree = pages_->ContactTree();
        for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree() && tree->GetEmployeeCount() < 500; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(pages_->BuildingOrganisationTree());
        auto placed = [&](const std::string& login) { return tree->FindEmployee(QString::fromStdString(login)); };
        size_t lastRead = list.Count();
        for (size_t i = list.Count(); i-- > 0;)
            if (placed(list.KeyAt(i)))
                lastRead = i;
        ASSERT_LT(lastRead, list.Count());
        const std::string changed = list.KeyAt(lastRead + k.fromLastRead);
        const bool wasPlaced = placed(changed) != nullptr;
        size_t extra = 0;   // placed, and no longer on the list
        switch (k.change) {
        case Change::Remove:
            list.Remove(changed);
            extra = wasPlaced ? 1 : 0;
            break;
        case Change::PutBackAtEnd:
            list.Remove(changed);
            add(changed);
            break;
        case Change::NewBranch:
            list.Find(changed)->BranchID = "2";
            break;
        case Change::NewList: {
            std::vector<std::string> before;
            for (size_t i = 0; i < list.Count(); ++i)
                if (placed(list.KeyAt(i)))
                    before.push_back(list.KeyAt(i));
            list.Clear();
            for (int i = 0; i < 3000; i += 2)
                add("p" + std::to_string(i));
            for (int i = 0; i < 1000; ++i)
                add("q" + std::to_string(i));
            for (const std::string& login : before)
                extra += list.Contains(login) ? 0 : 1;
            pages_->TalvaneClientGettedFriendList();
            break;
        }
        }
        for (int i = 0; i < 100000 && pages_->BuildingOrganisationTree(); ++i)
            QCoreApplication::processEvents();
        ASSERT_FALSE(pages_->BuildingOrganisationTree());
        for (size_t i = 0; i < list.Count(); ++i)
            ASSERT_TRUE(placed(list.KeyAt(i))) << list.KeyAt(i);
        EXPECT_EQ(tree->GetEmployeeCount(), int(list.Count() + extra));
        if (k.change == Change::NewBranch)
            EXPECT_EQ(placed(changed)->BranchID, QString(wasPlaced ? "1" : "2"));
    }
}

TEST_F(ContactPagesRules, ViewStyleMenuChecksAndSwitches)
{
    pages_->Settings.LVStyle = lsBigHeadImage;
    Rebuild({});
    pages_->RefreshViewStyleActions();
    EXPECT_TRUE(pages_->Action("actShowBigHeadImage")->isChecked());
    EXPECT_FALSE(pages_->Action("actShowTree")->isChecked());

    // The tree shows no big pictures: turning it on switches to small ones.
    pages_->Action("actShowTree")->trigger();
    pages_->RefreshViewStyleActions();
    ASSERT_TRUE(pages_->ContactTree());
    EXPECT_EQ(pages_->Settings.LVStyle, lsSmallHeadImage);
    EXPECT_TRUE(pages_->Action("actShowSmallHeadImage")->isChecked());
    EXPECT_FALSE(pages_->Action("actShowBigHeadImage")->isVisible());
    EXPECT_EQ(pages_->ListView(Fixed(TPageKind::Strangers))->Style(), lsSmallHeadImage);

    pages_->Action("actShowLoginName")->trigger();
    EXPECT_EQ(pages_->ContactTree()->CaptionStyle(), csLoginName);
    EXPECT_EQ(pages_->SearchListView()->CaptionStyle(), csLoginName);

    pages_->Action("actShowStrangers")->trigger();
    EXPECT_FALSE(pages_->Settings.ShowStrangers);
    EXPECT_FALSE(pages_->GroupShown(Fixed(TPageKind::Strangers)));
    pages_->Action("actShowStrangers")->trigger();
    EXPECT_TRUE(pages_->GroupShown(Fixed(TPageKind::Strangers)));
}

TEST_F(ContactPagesRules, ImageListKeepsItsIndexesWhenAPictureIsMissing)
{
    auto list = TContactPages::BuildContactImageList(uitest::BuildProgramFolder());
    ASSERT_EQ(list.size(), 9u);
    for (const QImage& img : list)
        EXPECT_EQ(img.size(), QSize(16, 16));
    uitest::TempFolder empty;
    auto fallback = TContactPages::BuildContactImageList(empty.Path());
    ASSERT_EQ(fallback.size(), 9u);
    EXPECT_EQ(fallback[8].size(), QSize(16, 16));
}

} // namespace
