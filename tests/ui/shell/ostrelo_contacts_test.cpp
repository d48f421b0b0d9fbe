// The contact windows of the whole program on the user's paths, under a private X server
// against the README's server: another user's information window opened from the contact
// list's menu shows their name and signature; a friend found through the search window and
// asked for is accepted in the request window of the other program, and each list then
// holds the other; groups added, renamed and deleted in the group manager and a friend moved
// into one from the row's menu are kept in the user's group file.
#include <gtest/gtest.h>

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_contacts_test {

using TRun = programrun::Run;
using programrun::FocusWindowNamed;
using programrun::Keyboard;
using programrun::WindowNamed;

namespace {

constexpr const char* kContactsMain = "Ostrelo";
// The search windows' captions name the program too.
constexpr const char* kContactsNotMain = "添加Ostrelo";
// Places inside the windows (from their top-left corner) as the layouts put them.
constexpr int kListX = 121, kListFirstRowY = 217, kListRowHeight = 22;
constexpr int kSearchKeywordX = 250, kSearchKeywordY = 150;
constexpr int kSearchFirstRowY = 95, kSearchAddX = 125, kSearchButtonsFromBottom = 30;
constexpr int kStyleButtonX = 154, kStyleButtonY = 164;
constexpr int kManagerButtonFromRight = 50, kManagerFirstButtonY = 50, kManagerButtonStep = 29, kManagerFirstRowY = 45,
              kManagerOkFromBottom = 60;

void ContactsPump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

// What the CLIPBOARD selection holds now, as UTF-8 ("" when nobody owns it).
std::string ContactsClipboard(Display* dpy)
{
    return programrun::ClipboardText(dpy);
}

// A friend record of the list the server sends.
loopback::TFriendRecord ContactsFriend(const std::string& login, const std::string& name, const std::string& signature)
{
    loopback::TFriendRecord r;
    r.LoginName = login;
    r.DisplayName = name;
    r.Watchword = signature;
    r.State = talvane::stOnline;
    return r;
}

} // namespace

class OstreloContacts : public programrun::TWholeProgramTest {
protected:
    bool WaitWindow(const std::string& caption, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return WindowNamed(dpy, caption) != 0; }, ms);
    }
    // With TALVANE_SCREENSHOTS naming a folder, the screen goes there as NAME.png.
    void Screenshot(const char* name)
    {
        const char* folder = std::getenv("TALVANE_SCREENSHOTS");
        if (folder && *folder)
            programrun::GrabScreen(dpy).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    // The texts of the window's fields as the keyboard walks them (select all and copy in
    // each), until the expected ones have shown or the walk has gone round more than once.
    std::set<std::string> FieldTexts(Window window, const std::set<std::string>& expected)
    {
        std::set<std::string> texts;
        if (!window || !uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, window); }, 5000))
            return texts;
        ContactsPump(300);
        Keyboard keys(dpy);
        for (int i = 0; i < 40 && !std::includes(texts.begin(), texts.end(), expected.begin(), expected.end()); ++i) {
            keys.Press(XK_a, XK_Control_L);
            keys.Press(XK_c, XK_Control_L);
            ContactsPump(100);
            texts.insert(ContactsClipboard(dpy));
            keys.Press(XK_Tab);
        }
        return texts;
    }
    // The first row of the main window's contact list (under the own record's strip and the
    // page tabs), as the pointer reaches it.
    QPoint FirstListRow(int row)
    {
        const QRect main = programrun::WindowRect(dpy, WindowNamed(dpy, kContactsMain, kContactsNotMain));
        return QPoint(main.left() + kListX, main.top() + kListFirstRowY + row * kListRowHeight);
    }
};

// The information window of a friend opened from the list's menu holds their display name
// and signature.
TEST_F(OstreloContacts, AFriendsInformationFromTheListShowsTheirNameAndSignature)
{
    programrun::TTwoPrograms programs("ostrelo-seeinfo", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    loopback::TContactsScript script = programs.services.Contacts().Script();
    script.Friends.push_back(ContactsFriend("10002", "Bobby", "sunny42"));
    programs.services.Contacts().SetScript(script);
    TRun& a = programs.a;
    a.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(DisplayName());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << programs.Failure();
    ASSERT_TRUE(WaitWindow(kContactsMain));
    ContactsPump(1500);
    Screenshot("seeinfo-list");
    programrun::Pointer pointer(dpy);
    bool opened = false;
    // The friend's row is the first or the second (a group's heading may come first).
    for (int row = 0; row < 4 && !opened; ++row) {
        pointer.Click(FirstListRow(row), 3);
        ContactsPump(300);
        Screenshot(("seeinfo-menu" + std::to_string(row)).c_str());
        Keyboard(dpy).Press(XK_t);
        opened = WaitWindow("查看用户资料", 3000);
        if (!opened)
            Keyboard(dpy).Press(XK_Escape);
    }
    ASSERT_TRUE(opened) << programs.Failure();
    ContactsPump(800);
    Screenshot("seeinfo-window");
    const std::set<std::string> expected { "10002", "Bobby", "sunny42" };
    const std::set<std::string> texts = FieldTexts(WindowNamed(dpy, "查看用户资料"), expected);
    EXPECT_TRUE(std::includes(texts.begin(), texts.end(), expected.begin(), expected.end()))
        << ::testing::PrintToString(texts);
}

// The first program finds the second by its login in the search window and asks it for
// friendship; the second accepts in its request window (asking back at once) and each list
// then holds the other, whose information opens from there.
TEST_F(OstreloContacts, AFriendFoundBySearchAndAcceptedIsOnBothLists)
{
    programrun::TTwoPrograms programs("ostrelo-addfriend", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    loopback::TContactsScript script = programs.services.Contacts().Script();
    for (const char* login : { "10001", "10002" }) {
        loopback::TFriendRecord found = ContactsFriend(login, login[4] == '1' ? "Ann" : "Bobby", "");
        script.Directory.push_back(found);
    }
    programs.services.Contacts().SetScript(script);
    TRun &a = programs.a, &b = programs.b;
    // The second shows a request as it comes instead of keeping it for later.
    {
        const std::string file = b.Home() + "DefaultConfig.XML";
        const std::string config = programrun::ReadFile(file);
        ASSERT_NE(config.find("<AutoShowRequestMessage Value=\"False\"/>"), std::string::npos);
        std::ofstream(file, std::ios::binary) << std::regex_replace(config,
            std::regex("<AutoShowRequestMessage Value=\"False\"/>"), "<AutoShowRequestMessage Value=\"True\"/>");
    }
    a.ExtraEnvironment = b.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(DisplayName());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << programs.Failure();
    ASSERT_TRUE(WaitWindow(kContactsMain));
    const Window mainA = WindowNamed(dpy, kContactsMain, kContactsNotMain);
    b.StartProgram(DisplayName());
    ASSERT_TRUE(b.WaitForLog("session shown:", 60000)) << programs.Failure();
    Window mainB = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (Window w : programrun::MappedWindowsNamed(dpy, kContactsMain))
            if (w != mainA)
                mainB = w;
        return mainB != 0;
    }, 20000));
    // Side by side: the second to the right.
    programrun::MoveWindow(dpy, mainB, 700, 0);
    ContactsPump(800);
    Screenshot("addfriend-start");

    // Tools > Find / add friends: by login name (the choice it opens with), the keyword and Enter.
    ASSERT_TRUE(programrun::FocusWindow(dpy, mainA));
    Keyboard keys(dpy);
    keys.Press(XK_t, XK_Alt_L);
    keys.Press(XK_s);
    const char* search = "查找 / 添加Ostrelo好友";
    ASSERT_TRUE(WaitWindow(search)) << programs.Failure();
    // Below the lists, which are looked at later.
    programrun::MoveWindow(dpy, WindowNamed(dpy, search), 100, 600);
    ContactsPump(500);
    const QRect searchAt = programrun::WindowRect(dpy, WindowNamed(dpy, search));
    programrun::Pointer pointer(dpy);
    pointer.Click(searchAt.topLeft() + QPoint(kSearchKeywordX, kSearchKeywordY));
    keys.Type("10002");
    Screenshot("addfriend-search");
    keys.Press(XK_Return);
    ContactsPump(1000);
    Screenshot("addfriend-found");
    // The found user's row, then Add as friend.
    pointer.Click(searchAt.topLeft() + QPoint(60, kSearchFirstRowY));
    Screenshot("addfriend-selected");
    pointer.Click(searchAt.topLeft() + QPoint(kSearchAddX, searchAt.height() - kSearchButtonsFromBottom));
    ASSERT_TRUE(WaitWindow("添加好友")) << programs.Failure();
    ContactsPump(500);
    Screenshot("addfriend-ask");
    const QRect askAt = programrun::WindowRect(dpy, WindowNamed(dpy, "添加好友"));
    pointer.Click(QPoint(askAt.right() - 16 - 75 - 6 - 37, askAt.bottom() - 10 - 11));

    // The second program's request window: accept (its choice) and OK.
    ASSERT_TRUE(WaitWindow("收到添加好友请求", 30000)) << programs.Failure();
    ContactsPump(500);
    Screenshot("addfriend-request");
    const QRect requestAt = programrun::WindowRect(dpy, WindowNamed(dpy, "收到添加好友请求"));
    pointer.Click(QPoint(requestAt.right() - 16 - 75 - 6 - 37, requestAt.bottom() - 10 - 11));
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "收到添加好友请求") == 0; }, 10000)) << programs.Failure();
    ContactsPump(1500);
    Screenshot("addfriend-done");

    // Each list's friend row opens the other's information.
    const std::pair<Window, const char*> sides[] = { { mainA, "10002" }, { mainB, "10001" } };
    for (auto [main, other] : sides) {
        SCOPED_TRACE(other);
        const QRect at = programrun::WindowRect(dpy, main);
        const std::vector<Window> before = programrun::MappedWindowsNamed(dpy, "查看用户资料");
        Window info = 0;
        auto newInfo = [&] {
            for (Window w : programrun::MappedWindowsNamed(dpy, "查看用户资料"))
                if (std::find(before.begin(), before.end(), w) == before.end())
                    info = w;
            return info != 0;
        };
        bool opened = false;
        for (int row = 0; row < 4 && !opened; ++row) {
            pointer.Click(QPoint(at.left() + kListX, at.top() + kListFirstRowY + row * kListRowHeight), 3);
            ContactsPump(300);
            Keyboard(dpy).Press(XK_t);
            opened = uitest::PumpUntil(newInfo, 3000);
            if (!opened)
                Keyboard(dpy).Press(XK_Escape);
        }
        ASSERT_TRUE(opened) << programs.Failure();
        ContactsPump(500);
        // Looked up again: the window may have taken another native window while it filled.
        info = 0;
        ASSERT_TRUE(uitest::PumpUntil(newInfo, 5000));
        Screenshot((std::string("addfriend-info-") + other).c_str());
        const std::set<std::string> texts = FieldTexts(info, { other });
        EXPECT_TRUE(texts.count(other)) << ::testing::PrintToString(texts);
        // Out of the way of the other list.
        programrun::MoveWindow(dpy, info, 0, 600);
    }
}

// The group manager from the list's style button: a group added, renamed and another
// deleted are in the user's group file once it is confirmed; a friend moved there from the
// row's menu is kept in that group.
TEST_F(OstreloContacts, GroupsEditedInTheManagerAndAFriendMovedIntoOneAreKept)
{
    programrun::TTwoPrograms programs("ostrelo-groups", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    loopback::TContactsScript script = programs.services.Contacts().Script();
    script.Friends.push_back(ContactsFriend("10002", "Bobby", ""));
    programs.services.Contacts().SetScript(script);
    TRun& a = programs.a;
    // The user's groups, shown in the list (the move menu offers them then).
    const std::string file = a.Home() + "Users/10001/GroupConfig.XML";
    std::filesystem::create_directories(a.Home() + "Users/10001");
    std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<GroupConfig>\n"
        "  <ShowGroup Value=\"True\"/>\n  <Groups>\n    <Group Name=\"family\" Position=\"0\"/>\n"
        "    <Group Name=\"work\" Position=\"1\"/>\n  </Groups>\n</GroupConfig>\n";
    a.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(DisplayName());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << programs.Failure();
    ASSERT_TRUE(WaitWindow(kContactsMain));
    ContactsPump(1500);
    Screenshot("groups-start");
    const QRect main = programrun::WindowRect(dpy, WindowNamed(dpy, kContactsMain, kContactsNotMain));
    programrun::Pointer pointer(dpy);
    Keyboard keys(dpy);

    pointer.Click(main.topLeft() + QPoint(kStyleButtonX, kStyleButtonY));
    ContactsPump(300);
    Screenshot("groups-style-menu");
    keys.Press(XK_m);
    ASSERT_TRUE(WaitWindow("管理组")) << programs.Failure();
    ContactsPump(500);
    Screenshot("groups-manager");
    const QRect manager = programrun::WindowRect(dpy, WindowNamed(dpy, "管理组"));
    auto button = [&](int index) {
        return QPoint(manager.right() - kManagerButtonFromRight, manager.top() + kManagerFirstButtonY + index * kManagerButtonStep);
    };
    // Add "pals".
    pointer.Click(button(0));
    ASSERT_TRUE(WaitWindow("添加组")) << programs.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "添加组"));
    keys.Type("pals");
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "添加组") == 0; }, 5000));
    ContactsPump(300);
    Screenshot("groups-added");
    // Renamed to "mates" (the new group is the one selected).
    pointer.Click(button(2));
    ASSERT_TRUE(WaitWindow("重命名组")) << programs.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "重命名组"));
    keys.Press(XK_a, XK_Control_L);
    keys.Type("mates");
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "重命名组") == 0; }, 5000));
    ContactsPump(300);
    Screenshot("groups-renamed");
    // The first group selected and deleted.
    pointer.Click(QPoint(manager.left() + 60, manager.top() + kManagerFirstRowY));
    pointer.Click(button(1));
    ContactsPump(300);
    Screenshot("groups-deleted");
    // OK, the first of the two at the bottom.
    pointer.Click(QPoint(manager.right() - kManagerButtonFromRight, manager.bottom() - kManagerOkFromBottom));
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "管理组") == 0; }, 5000)) << programs.Failure();
    std::string groups;
    ASSERT_TRUE(programrun::WaitFor(10000, [&] {
        groups = programrun::ReadFile(file);
        return groups.find("\"mates\"") != std::string::npos;
    })) << groups;
    EXPECT_EQ(groups.find("\"pals\""), std::string::npos) << groups;
    EXPECT_EQ(groups.find("\"family\""), std::string::npos) << groups;
    EXPECT_NE(groups.find("\"work\""), std::string::npos) << groups;

    // The friend's row (under its list's heading): Move to (the menu's last entry) > the
    // second of the groups.
    pointer.Click(FirstListRow(1), 3);
    ContactsPump(300);
    keys.Press(XK_Up);
    keys.Press(XK_Right);
    ContactsPump(200);
    keys.Press(XK_Down);
    Screenshot("groups-move");
    keys.Press(XK_Return);
    const bool moved = programrun::WaitFor(10000, [&] {
        return std::regex_search(programrun::ReadFile(file), std::regex("Name=\"mates\"[^>]*>\\s*<GroupMember>10002<"));
    });
    Screenshot("groups-moved");
    groups = programrun::ReadFile(file);
    EXPECT_TRUE(moved) << groups << programs.Failure();
}

// A team on the server found by its number in the team search window (from the contact
// list's find-team button) and joined: the server holds the user among its members.
TEST_F(OstreloContacts, ATeamFoundBySearchIsJoined)
{
    programrun::TTwoPrograms programs("ostrelo-jointeam", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    loopback::TServerTeam team;
    team.Caption = "Readers";
    team.Intro = "books";
    team.Creater = "10002";
    team.Managers = { "10002" };
    team.Members = { "10002" };
    const int32_t id = programs.services.Teams().AddTeam(team);
    TRun& a = programs.a;
    a.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(DisplayName());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << programs.Failure();
    ASSERT_TRUE(WaitWindow(kContactsMain));
    ContactsPump(1500);
    const QRect main = programrun::WindowRect(dpy, WindowNamed(dpy, kContactsMain, kContactsNotMain));
    programrun::Pointer pointer(dpy);
    Keyboard keys(dpy);
    // The find-team button stands next to the list's style button.
    pointer.Click(main.topLeft() + QPoint(kStyleButtonX + 24, kStyleButtonY));
    const char* search = "查找 / 添加Ostrelo群组";
    ASSERT_TRUE(WaitWindow(search)) << programs.Failure();
    ContactsPump(500);
    const QRect at = programrun::WindowRect(dpy, WindowNamed(dpy, search));
    Screenshot("jointeam-search");
    // By the team's number (the choice it opens with): the keyword and Enter.
    pointer.Click(at.topLeft() + QPoint(240, 207));
    keys.Type(std::to_string(id));
    keys.Press(XK_Return);
    ContactsPump(1000);
    Screenshot("jointeam-found");
    // The found team's row, then Join.
    pointer.Click(at.topLeft() + QPoint(100, 97));
    ContactsPump(300);
    pointer.Click(at.topLeft() + QPoint(145, at.height() - 36));
    // The request's note, then OK (the first of its two buttons). Its caption is part of the
    // search window's.
    const Window searchWindow = WindowNamed(dpy, search);
    Window askWindow = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (Window w : programrun::MappedWindowsNamed(dpy, "添加Ostrelo群组"))
            if (w != searchWindow)
                askWindow = w;
        return askWindow != 0;
    }, 20000)) << programs.Failure();
    ContactsPump(500);
    keys.Type("hi");
    const QRect askAt = programrun::WindowRect(dpy, askWindow);
    pointer.Click(QPoint(askAt.right() - 135, askAt.bottom() - 26));
    const bool joined = programrun::WaitFor(20000, [&] {
        const auto now = programs.services.Teams().Team(id);
        return now && std::find(now->Members.begin(), now->Members.end(), "10001") != now->Members.end();
    });
    Screenshot("jointeam-joined");
    EXPECT_TRUE(joined) << programs.Failure();
}

} // namespace ostrelo_contacts_test
