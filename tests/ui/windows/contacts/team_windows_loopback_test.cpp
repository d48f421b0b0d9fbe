// The team windows, the group manager and registration end to end through the client and the
// loopback server: a team made with the wizard (its members picked), found by the team search
// page by page, its details changed (the whole new lists reach the server), a team over the
// member limit refused before anything is sent; an account registered through the window
// (the checks on the server while typing, a password never trimmed) and logged in with.
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/CreateTeamFrm.h"
#include "ui/windows/contacts/GroupManagerFrm.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/windows/contacts/SearchTeamFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientTeams.h"
#include "platform/Log.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Drives the team and registration windows by setting their widgets and clicking their buttons,
// while the client behind them talks to a loopback server, then checks the widgets, the message
// boxes and what reached the server. One fixture logs alice in with three friends, the other
// leaves the client logged out so that registration can start from nothing. The windows get at the
// client through the global ContactWindowsHost, which each SetUp fills and each TearDown clears.
// Answers come asynchronously, so a test pumps events until a condition holds and only then checks
// the rest.
loopback::TFriendRecord Friend(const std::string& login, const std::string& name)
{
    loopback::TFriendRecord r;
    r.LoginName = login;
    r.DisplayName = name;
    r.State = 1;
    return r;
}

class TeamWindowsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes before
        // anything else.
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        loopback::TContactsScript script;
        script.Friends = { Friend("bob", "鲍勃"), Friend("carol", "卡罗"), Friend("dave", "戴夫") };
        // The friends must be in place before Start, which logs in and waits for the friend list;
        // the member picker later finds bob and carol from it.
        contacts.SetScript(script);
        // The lambda holds this fixture's address in a global, so TearDown has to replace it
        // before the fixture is destroyed.
        ContactWindowsHost().Client = [this] { return &alice.Client(); };
    }
    // Runs while alice and the server still exist, so the windows go before the client they use. A
    // window the test never opened, or that has closed already, gives a null pointer, and deleting
    // that does nothing. The host is cleared after the windows, not before them.
    void TearDown() override
    {
        CloseAllTeamOptionsForms();
        delete SearchTeamForm();
        delete CreateTeamForm();
        delete RegForm();
        ContactWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // ASSERT_ macros need a function returning void, and a failure here leaves only Start: the
    // calling test still runs on.
    void Start()
    {
        ASSERT_TRUE(alice.StartSession(server, "alice"));
        ASSERT_TRUE(alice.WaitFor("GettedFriendList"));
    }
    // Asks for the own teams and waits until the team's information arrived.
    void LoadTeam(int32_t id)
    {
        // Needs a started session and a team already added to the server. The request only goes
        // out here; the record turns up later, hence the wait on FindTeam.
        alice->Teams().GetMyTeams();
        ASSERT_TRUE(uitest::PumpUntil([&] { return alice->Teams().FindTeam(id) != nullptr; }, 10000));
    }
    // Counts over the whole life of the link, not since the last call. A test therefore compares
    // with zero, or with a count it took before the action.
    size_t FramesOf(uint8_t type) const
    {
        size_t n = 0;
        for (const auto& f : alice.Link()->Received())
            n += f.Type == type;
        return n;
    }

    // Declared first because the contacts, the teams and the client work against it. Members are
    // destroyed in reverse order, so the server goes last.
    loopback::TLoopbackServer server;
    loopback::TLoopbackContacts contacts { server };
    loopback::TLoopbackTeams teams { server };
    testsupport::TClientUnderTest alice;
};

TEST_F(TeamWindowsLoopback, WizardCreatesATeamWithItsMembers)
{
    Start();
    uitest::BoxRecorder boxes;
    TCreateTeamForm* form = ShowCreateTeamForm();
    EXPECT_EQ(ShowCreateTeamForm(), form) << "one wizard at a time";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("创建Ostrelo群"));

    // Blanks alone count as no name: the wizard shows its message and stays on page 0.
    form->edTeamCaption->setText(QStringLiteral("   "));
    form->btNextOrOk->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "请输入Ostrelo群组名称！");
    EXPECT_EQ(form->Page(), 0);

    // The blanks around the name, and around the intro below, are there to be trimmed: the
    // server's record at the end holds both texts without them.
    form->edTeamCaption->setText(QStringLiteral(" 登山队 "));
    form->btNextOrOk->click();
    ASSERT_EQ(form->Page(), 1);
    EXPECT_EQ(form->edTeamCreater->text(), QStringLiteral("alice"));
    // Left untouched by the test, so this preset index 1 is what arrives at the server as Validate
    // 1.
    EXPECT_EQ(form->cbValidate->currentIndex(), 1);
    form->mmTeamIntro->setPlainText(QStringLiteral("  周末爬山  "));
    form->btNextOrOk->click();
    ASSERT_EQ(form->Page(), 2);
    ASSERT_TRUE(form->Picker());
    EXPECT_EQ(form->btNextOrOk->text(), QStringLiteral("确定"));
    EXPECT_EQ(form->lvTeamMembers->topLevelItemCount(), 1) << "oneself first";
    // Carol is clicked before bob although bob comes first in the friend list: the members must
    // follow the order of the clicks, behind the creator.
    form->Picker()->ClickNode(form->Picker()->Tree().FindPerson("carol"));
    form->Picker()->ClickNode(form->Picker()->Tree().FindPerson("bob"));
    EXPECT_EQ(form->Members(), (std::vector<std::string> { "alice", "carol", "bob" }));
    EXPECT_EQ(form->lblState->text(), QStringLiteral("选择群组成员(已添加 3 个成员)"));

    // Back closes the picker; forward again opens a new one with nothing ticked, the rows stay.
    form->btPrev->click();
    EXPECT_FALSE(form->Picker());
    form->btNextOrOk->click();
    ASSERT_TRUE(form->Picker());
    EXPECT_TRUE(form->Picker()->GetSelectedUsers().Items().empty());
    EXPECT_EQ(form->lvTeamMembers->topLevelItemCount(), 3);

    // This click sends the request. Until the answer comes the button is off and the answer timer
    // runs; both turn round when the result is shown, which is what the wait below looks for.
    form->btNextOrOk->click();
    ASSERT_EQ(form->Page(), 3);
    EXPECT_FALSE(form->btNextOrOk->isEnabled());
    EXPECT_TRUE(form->AnswerTimer().isActive());
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->btNextOrOk->isEnabled(); }, 10000));
    EXPECT_EQ(form->lblResult->text(), QStringLiteral("已成功创建Ostrelo群组 登山队"));
    EXPECT_EQ(form->lblState->text(), QStringLiteral("已成功创建Ostrelo群组")) << "the heading says it is done";
    EXPECT_FALSE(form->AnswerTimer().isActive());
    ASSERT_EQ(teams.TeamCount(), 1u);
    // Relies on the loopback server giving its first created team the id 1001.
    const auto team = teams.Team(1001);
    ASSERT_TRUE(team);
    EXPECT_EQ(team->Caption, "登山队");
    EXPECT_EQ(team->Intro, "周末爬山");
    EXPECT_EQ(team->Validate, 1);
    EXPECT_EQ(team->Members.size(), 3u);
    form->btNextOrOk->click();
    // The window is not gone as soon as the click returns, so events are pumped until the accessor
    // gives null.
    EXPECT_TRUE(uitest::PumpUntil([] { return CreateTeamForm() == nullptr; }));
}

TEST_F(TeamWindowsLoopback, SearchFindsTeamsPageByPageAndAsksToJoin)
{
    // 45 teams at 20 a page make 20 + 20 + 5, so three pages with a short last one.
    teams.SeedTeams(45, 2, "m");
    Start();
    uitest::BoxRecorder boxes;
    TSearchTeamForm* form = ShowSearchTeamForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("查找 / 添加Ostrelo群组"));
    EXPECT_TRUE(form->cbExactSearch->isChecked());
    EXPECT_FALSE(form->cbExactSearch->isEnabled());

    // The search by number is the preset choice, and one letter is enough to refuse the keyword
    // before a frame goes out.
    form->edKeyword->setText(QStringLiteral("12a"));
    form->btSearch->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "群号码必须是数字");
    EXPECT_EQ(FramesOf(mtSearchTeam), 0u) << "nothing is sent";

    // The exact-search box follows the kind of search: off for the intro, on again for the
    // caption.
    form->rbByTeamIntro->setChecked(true);
    EXPECT_FALSE(form->cbExactSearch->isChecked());
    form->rbByTeamCaption->setChecked(true);
    EXPECT_TRUE(form->cbExactSearch->isChecked());

    form->rbByALL->setChecked(true);
    form->btSearch->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->lvSearchResult->topLevelItemCount() == 20; }, 10000));
    EXPECT_EQ(form->lbResultInfo->text(), QStringLiteral("45 条记录，第 1 页、共 3 页"));
    EXPECT_TRUE(form->btNextPage->isEnabled());
    EXPECT_FALSE(form->btPrevPage->isEnabled());
    form->btNextPage->click();
    // Page 2 has 20 rows just like page 1, so the row count cannot show that it arrived; the page
    // number and the button can. The button must be on again before the next click, because
    // clicking a disabled button does nothing.
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->CurrentPage() == 2 && form->btNextPage->isEnabled(); }, 10000));
    form->btNextPage->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->CurrentPage() == 3 && form->lvSearchResult->topLevelItemCount() == 5; }, 10000));
    EXPECT_FALSE(form->btNextPage->isEnabled());
    EXPECT_TRUE(form->btPrevPage->isEnabled());

    EXPECT_FALSE(form->btJoinTeam->isEnabled());
    // Joining needs a chosen row, and new results come with none chosen.
    form->lvSearchResult->setCurrentItem(form->lvSearchResult->topLevelItem(0));
    EXPECT_TRUE(form->btJoinTeam->isEnabled());

    // Going back to the search page also resets the page number, here from 3 to 1.
    form->btPrev->click();
    EXPECT_EQ(form->CurrentPage(), 1u);
    EXPECT_FALSE(form->ResultPageShown());
}

TEST_F(TeamWindowsLoopback, DetailsSendTheWholeNewListsAndTheNewInformation)
{
    loopback::TServerTeam t;
    t.Caption = "读书会";
    t.Creater = "alice";
    t.Intro = "一起读书";
    t.Validate = 1;
    // Alice starts as the only manager. Adding carol below makes two, which is the size the wait
    // on the server's record asks for.
    t.Managers = { "alice" };
    t.Members = { "alice", "bob", "carol" };
    const int32_t id = teams.AddTeam(t);
    Start();
    LoadTeam(id);
    TTeamOptionsForm* form = ShowTeamOptions(id);
    EXPECT_EQ(ShowTeamOptions(id), form) << "one window per team";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("群组详细资料 - 读书会"));
    EXPECT_FALSE(form->btOK->isEnabled());
    EXPECT_FALSE(form->edTeamCaption->isReadOnly()) << "the creator edits the texts";
    ASSERT_EQ(form->lvTeamMembers->topLevelItemCount(), 3);

    form->mmTeamIntro->setPlainText(QStringLiteral("一起读好书"));
    EXPECT_TRUE(form->btOK->isEnabled());
    // Row 1 of the options list is the members page; its heading counts the three rows.
    form->LVOptions->setCurrentRow(1);
    EXPECT_EQ(form->lbOptionIndex->text(), QStringLiteral(" 已添加 3 个Ostrelo成员"));
    form->lvTeamMembers->setCurrentItem(form->lvTeamMembers->topLevelItem(0));
    EXPECT_FALSE(form->btRemoveMember->isEnabled()) << "the creator's row stays";
    // The rows stand in the order alice, bob, carol. Row 2, carol, becomes a manager, then row 1,
    // bob, is removed, so alice and carol remain in both lists.
    form->lvTeamMembers->setCurrentItem(form->lvTeamMembers->topLevelItem(2));
    ASSERT_TRUE(form->btAddToManagers->isEnabled());
    form->btAddToManagers->click();
    form->lvTeamMembers->setCurrentItem(form->lvTeamMembers->topLevelItem(1));
    form->btRemoveMember->click();
    // One click saves the intro and both lists, and the button goes off at once, without waiting
    // for the server.
    form->btOK->click();
    EXPECT_FALSE(form->btOK->isEnabled());

    // The changes need not arrive together, so the wait asks for all three at once. Team(id) can
    // come back empty and is tested before it is read.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        const auto now = teams.Team(id);
        return now && now->Intro == "一起读好书" && now->Members.size() == 2 && now->Managers.size() == 2;
    }, 10000));
    const auto now = teams.Team(id);
    EXPECT_EQ(now->Members, (std::vector<std::string> { "alice", "carol" }));
    EXPECT_EQ(now->Caption, "读书会");

    // The server's notices reach the client's record; shown again, only the message setting
    // changes: no team frame is sent.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        // The client keeps the members as one string, not as a list like the server, so bob's
        // removal shows as his login no longer being found in it.
        const TTalvaneTeam* mine = alice->Teams().FindTeam(id);
        return mine && mine->Intro == "一起读好书" && mine->Members.find("bob") == std::string::npos;
    }, 10000));
    // Comes after the wait above, so that the open window is refreshed from the record that
    // already holds the saved changes and has nothing left to save.
    UpdateTeamOptionsForm(id);
    EXPECT_FALSE(form->btOK->isEnabled());
    // The first save has already sent team frames, so the second one is measured against these
    // counts and not against zero.
    const size_t modifies = FramesOf(mtModifyTeamInformation), members = FramesOf(mtAddTeamMembers),
                 managers = FramesOf(mtRemoveTeamMembers);
    form->LVOptions->setCurrentRow(2);
    form->findChild<QRadioButton*>(QStringLiteral("rbAlert3"))->click();
    EXPECT_TRUE(form->btOK->isEnabled());
    form->btOK->click();
    // The condition is never true, so this pumps for the full 200 ms and gives an unwanted frame
    // time to show up. Its false result is expected and ignored.
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(FramesOf(mtModifyTeamInformation), modifies);
    EXPECT_EQ(FramesOf(mtAddTeamMembers), members);
    EXPECT_EQ(FramesOf(mtRemoveTeamMembers), managers);
    EXPECT_EQ(alice->Teams().FindTeam(id)->AlertType, 3);
}

TEST_F(TeamWindowsLoopback, ATeamOverTheLimitIsRefusedBeforeAnythingIsSent)
{
    loopback::TServerTeam t;
    t.Caption = "大群";
    t.Creater = "alice";
    t.Managers = { "alice" };
    // Alice and m1 to m500 make 501 members, one more than the 500 allowed.
    for (int i = 0; i < 501; ++i)
        t.Members.push_back(i == 0 ? "alice" : "m" + std::to_string(i));
    const int32_t id = teams.AddTeam(t);
    Start();
    LoadTeam(id);
    // Every member is known to the window.
    std::map<std::string, std::unique_ptr<TTalvaneUser>> known;
    // Makes a user on the first question for a login and returns the same one afterwards. The map
    // owns the users, so the pointers handed out stay valid as long as it does.
    ContactWindowsHost().FindUser = [&](const std::string& login) {
        auto& u = known[login];
        if (!u)
            u = std::make_unique<TTalvaneUser>(login, &alice.Client());
        return u.get();
    };
    uitest::BoxRecorder boxes;
    TTeamOptionsForm* form = ShowTeamOptions(id);
    ASSERT_EQ(form->lvTeamMembers->topLevelItemCount(), 501);
    form->mmTeamIntro->setPlainText(QStringLiteral("新简介"));
    form->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "群组的成员人数不允许超过 500 人！");
    // A refused save keeps the edit: the button stays on, so the user can remove members and try
    // again.
    EXPECT_TRUE(form->btOK->isEnabled());
    uitest::PumpUntil([] { return false; }, 200);
    // The intro alone would have been valid, yet it is held back too: the limit is checked before
    // the first frame, so no half of the change gets through.
    EXPECT_EQ(FramesOf(mtModifyTeamInformation), 0u);
    EXPECT_EQ(FramesOf(mtAddTeamMembers), 0u);
    EXPECT_EQ(FramesOf(mtRemoveTeamMembers), 0u);
}

// ---------------------------------------------------------------------------------------

class RegistrationWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        // Joins the two server parts so that an account registered through the contacts can log in
        // afterwards.
        contacts.AttachLogin(login);
        // Stands in for the server's name check: "1" means the name exists, and only "taken" does.
        services.SetProcedure("CheckUserNameExists", [](const std::string&, const std::string& name) {
            return std::string(name == "taken" ? "1" : "0");
        });
        // Points the client at the server without logging in; registration starts with no account.
        s.UseServer(server);
        ContactWindowsHost().Client = [this] { return &s.Client(); };
    }
    void TearDown() override
    {
        delete RegForm();
        ContactWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // The form shows another page until the code picture has arrived. EXPECT_ is used because
    // ASSERT_ cannot leave a function that returns a value, so after a timeout the caller still
    // gets the form, on the wrong page.
    TRegForm* OpenForm()
    {
        TRegForm* form = ShowRegForm(nullptr);
        EXPECT_TRUE(uitest::PumpUntil([&] { return form->Page() == TRegForm::pgForm; }, 10000)) << "the code picture came";
        return form;
    }
    // Puts the password in both boxes, so the two always agree and only its own form is tested.
    // The blanks around the user name are meant to be trimmed. Province and city are left as they
    // are.
    void Fill(TRegForm& form, const QString& password)
    {
        form.edUserName->setText(QStringLiteral(" Neo42 "));
        form.edDisplayName->setText(QStringLiteral("尼奥"));
        form.edPassword->setText(password);
        form.edConfirmPassword->setText(password);
        form.edAge->setText(QStringLiteral("30"));
        form.cbSex->setCurrentIndex(0);
        form.edPasswordQuestion->setText(QStringLiteral("猫叫什么"));
        form.edPasswordAnswer->setText(QStringLiteral("咪咪"));
        form.edEmail->setText(QStringLiteral("neo@example.org"));
        form.edRegisterCode->setText(QStringLiteral("7K3Q"));
    }

    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login { server };
    loopback::TLoopbackContacts contacts { server };
    loopback::TLoopbackServices services { server };
    testsupport::TClientUnderTest s;
};

TEST_F(RegistrationWindow, RegistersWithThePasswordAsTypedAndLogsIn)
{
    TRegForm* form = OpenForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("用户注册"));
    EXPECT_FALSE(form->spbState->isVisible());

    // The user name is checked on the server when the edit is left.
    form->edUserName->setText(QStringLiteral("taken"));
    // Called directly in place of moving the focus out of the edit.
    form->CheckField(TRegField::UserName);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->spbState->isHidden(); }, 10000));
    EXPECT_EQ(form->spbState->text(), QStringLiteral("用户名: taken 已被注册"));
    form->edUserName->setText(QStringLiteral("neo_1"));
    form->CheckField(TRegField::UserName);
    // No pumping is needed here: the underscore breaks the letters-and-digits rule, which is
    // checked without asking the server.
    EXPECT_EQ(form->spbState->text(), QStringLiteral("用户名只允许是字母或数字的组合！"));

    uitest::BoxRecorder boxes;
    // Only the blank at the end is at fault: the same password with just its inner blank is
    // accepted further down.
    Fill(*form, QStringLiteral("红色 药丸 "));
    form->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u) << "a trailing blank is refused, never trimmed away";
    EXPECT_EQ(boxes.Calls[0].Text, "登录密码的首尾不能是空格！");
    EXPECT_EQ(form->Page(), TRegForm::pgForm);
    EXPECT_TRUE(contacts.Registrations().empty()) << "nothing is sent";
    EXPECT_EQ(form->edUserName->text(), QStringLiteral("Neo42")) << "the trimmed name is written back";

    // The province and city lists come from the language file; nothing is chosen at first.
    EXPECT_EQ(form->cbProvince->count(), 34);
    EXPECT_GT(form->cbCity->count(), 30);
    EXPECT_TRUE(form->cbProvince->currentText().isEmpty());
    EXPECT_TRUE(form->cbCity->currentText().isEmpty());
    Fill(*form, QStringLiteral("红色 药丸"));
    // findText gives -1 for a name not in the list, which would choose nothing; the province and
    // city checked on the server at the end would then show it.
    form->cbProvince->setCurrentIndex(form->cbProvince->findText(QStringLiteral("广东")));
    form->cbCity->setCurrentIndex(form->cbCity->findText(QStringLiteral("深圳")));
    form->btOK->click();
    // The result page opens with the click, before the answer. The login button appears on it only
    // after success, so that is what the wait below looks for.
    EXPECT_EQ(form->Page(), TRegForm::pgResult);
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->btLogin->isVisibleTo(form); }, 10000));
    EXPECT_EQ(form->lblLoginState->text(), QStringLiteral("新用户 Neo42 注册成功"));
    EXPECT_EQ(form->lblLoginName->text(), QStringLiteral("Neo42"));
    EXPECT_EQ(form->btCancel3->text(), QStringLiteral("关闭"));
    ASSERT_EQ(contacts.Registrations().size(), 1u);
    EXPECT_EQ(contacts.Registrations()[0].UserName, "Neo42");
    EXPECT_EQ(contacts.Registrations()[0].Age, 30);
    EXPECT_EQ(contacts.Registrations()[0].Province, "广东");
    EXPECT_EQ(contacts.Registrations()[0].City, "深圳");

    // Ticked before the login click, since the setting is read back once the login has succeeded.
    form->cbAutoLogin->setChecked(true);
    form->btLogin->click();
    ASSERT_TRUE(s.WaitFor("LoginResult"));
    EXPECT_EQ(s.Last("LoginResult")->Type, rtLoginOK) << "the password as registered, inner blank and all";
    EXPECT_TRUE(s->Settings().AutoLogin());
}

TEST_F(RegistrationWindow, ATakenNameOffersANewAttemptWithTheEntriesKept)
{
    loopback::TContactsScript script;
    // Makes the server answer that the name exists whatever name is sent, so the usual entries
    // from Fill can be used.
    script.ForcedRegResult = rgLoginNameExist;
    contacts.SetScript(script);
    platform::LogCapture log;
    uitest::BoxRecorder boxes;
    // What the client reported, the boxes shown and the log: where a failed run stopped.
    auto story = [&] {
        std::string text = "events:";
        for (const auto& e : s.Events())
            text += " " + e.Name + (e.Text.empty() ? "" : "(" + e.Text + ")");
        text += "\nboxes:";
        for (const auto& b : boxes.Calls)
            text += " [" + b.Text + "]";
        return text + "\nconnections: " + std::to_string(server.ConnectionCount()) + "\nlog:\n" + log.Dump();
    };
    // A failed attempt closes the window: watched, so that the test fails instead of crashing.
    QPointer<TRegForm> form = OpenForm();
    ASSERT_TRUE(form && form->Page() == TRegForm::pgForm) << story();
    Fill(*form, QStringLiteral("pw"));
    form->btOK->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form || form->btCancel3->text() == QStringLiteral("重填"); }, 10000)) << story();
    ASSERT_TRUE(form) << "the taken name closed the window\n" << story();
    EXPECT_EQ(form->lblLoginState->text(), QStringLiteral("注册失败，用户名已存在"));
    EXPECT_FALSE(form->btLogin->isVisibleTo(form));
    // Taken before the click, because the new attempt is recognised by the count rising above this
    // value.
    const size_t connections = server.ConnectionCount();
    form->btCancel3->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form || (form->Page() == TRegForm::pgForm && server.ConnectionCount() > connections); }, 10000))
        << "page " << form->Page() << "\n" << story();
    ASSERT_TRUE(form) << "the new attempt was not failed by the last one\n" << story();
    ASSERT_GT(server.ConnectionCount(), connections) << "a new connection brings a new code picture";
    // The entries survive the new attempt, but the code must be typed again because it belongs to
    // the old picture.
    EXPECT_EQ(form->edDisplayName->text(), QStringLiteral("尼奥"));
    EXPECT_TRUE(form->edRegisterCode->text().isEmpty());
}

} // namespace
