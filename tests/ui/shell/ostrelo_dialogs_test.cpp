// The account and options dialogs of the whole program, as a user reaches them from the main
// window's menus under a private X server, against the README's server (accounts with
// passwords where the path needs them): the about box opens and closes; a password changed in
// its window is the one the next login needs; a setting changed in the options window and
// applied is still there after the program starts again; a new account registers from the
// login panel's link and logs in; a team created from the Tools menu reaches the server; the
// own signature saved from the personal page reaches the server.
#include <gtest/gtest.h>

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackStandalone.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

#include <QImage>

#include <csignal>
#include <filesystem>
#include <regex>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_dialogs_test {

using TRun = programrun::Run;
using programrun::FocusWindowNamed;
using programrun::Keyboard;
using programrun::WindowNamed;

namespace {

void Pump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

constexpr const char* kMainWindow = "Ostrelo";

using programrun::CountOf;

// The one-program fixture with accounts 10001 and 10002 (password "pw") when asked, and no
// login saved at all where the program is not to log in by itself.
class TOneProgram : public programrun::TOneProgram {
public:
    explicit TOneProgram(const std::string& name, bool accounts = true, bool autoLogin = true)
        : programrun::TOneProgram(name, Script(accounts), {}, autoLogin, autoLogin)
    {
    }

    // Starts the program and waits until it shows the n-th session of its log.
    ::testing::AssertionResult Start(const std::string& display, const std::vector<std::string>& environment, size_t n = 1)
    {
        programrun::TOneProgram::Start(display, environment);
        return WaitForSession(n);
    }

private:
    static loopback::TLoginScript Script(bool accounts)
    {
        loopback::TLoginScript script;
        if (accounts)
            for (const char* login : { "10001", "10002" })
                script.Accounts[login].Password = "pw";
        return script;
    }
};

} // namespace

class OstreloDialogs : public programrun::TWholeProgramTest {
protected:
    // Opens a menu of the main window by its letter and picks the entry of another letter
    // (Return as well: a letter two entries share only moves to the first).
    ::testing::AssertionResult Menu(KeySym menu, KeySym entry, bool confirm = false)
    {
        if (!FocusWindowNamed(dpy, kMainWindow))
            return ::testing::AssertionFailure() << "the main window took no focus";
        Keyboard keys(dpy);
        keys.Press(menu, XK_Alt_L);
        keys.Press(entry);
        if (confirm)
            keys.Press(XK_Return);
        return ::testing::AssertionSuccess();
    }
    bool WaitWindow(const std::string& caption, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return WindowNamed(dpy, caption) != 0; }, ms);
    }
    bool WaitWindowGone(const std::string& caption, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return WindowNamed(dpy, caption) == 0; }, ms);
    }
    // Text as typed on a US keyboard: letters, digits, "@" and "." (capitals with Shift).
    void TypeText(const std::string& text)
    {
        Keyboard keys(dpy);
        for (char c : text) {
            if (c == '@')
                keys.Press(XK_2, XK_Shift_L);
            else if (c == '.')
                keys.Press(XK_period);
            else if (c >= 'A' && c <= 'Z')
                keys.Press(programrun::KeysymNamed(std::string(1, char(c - 'A' + 'a'))), XK_Shift_L);
            else
                keys.Press(programrun::KeysymNamed(std::string(1, c)));
        }
    }
    // A left click at a point of a top-level window, as the user makes it.
    void Click(Window w, int x, int y)
    {
        programrun::ClickInWindow(dpy, w, x, y);
        uitest::PumpUntil([] { return false; }, 100);
    }
    void Screenshot(const char* name) { programrun::SaveScreenshot(dpy, name); }
};

// Help > About: the box opens in front and Escape closes it.
TEST_F(OstreloDialogs, TheAboutBoxOpensFromTheHelpMenu)
{
    TOneProgram program("ostrelo-about", false);
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment()));
    ASSERT_TRUE(Menu(XK_h, XK_a));
    ASSERT_TRUE(WaitWindow("关于")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "关于"));
    Keyboard(dpy).Press(XK_Escape);
    EXPECT_TRUE(WaitWindowGone("关于")) << program.Failure();
    EXPECT_TRUE(program.Stop());
}

// File > Change password: the old one and the new one twice; the server keeps the new one,
// the old one no longer logs in and the new one does.
TEST_F(OstreloDialogs, AChangedPasswordIsTheOneTheNextLoginNeeds)
{
    TOneProgram program("ostrelo-password");
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment()));
    ASSERT_TRUE(Menu(XK_f, XK_p));
    ASSERT_TRUE(WaitWindow("更改登录密码")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "更改登录密码"));
    Keyboard keys(dpy);
    keys.Type("pw");
    keys.Press(XK_Tab);
    keys.Type("newpw7");
    keys.Press(XK_Tab);
    keys.Type("newpw7");
    keys.Press(XK_Return);
    // The window closes and a box tells the user.
    ASSERT_TRUE(WaitWindowGone("更改登录密码")) << program.Failure();
    ASSERT_TRUE(WaitWindow("提示")) << program.Failure();
    ASSERT_TRUE(program.Stop());

    // The old password is refused now.
    program.run.SaveAutoLogin("10001", "pw");
    program.run.StartProgram(DisplayName());
    EXPECT_TRUE(WaitWindow("登录Ostrelo失败", 60000)) << program.Failure();
    EXPECT_EQ(CountOf(program.run.Log(), "logged in as 10001"), 1u) << program.Failure();
    ASSERT_TRUE(program.Stop());

    // The new one logs in.
    program.run.SaveAutoLogin("10001", "newpw7");
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment(), 2));
    EXPECT_EQ(CountOf(program.run.Log(), "logged in as 10001"), 2u) << program.Failure();
}

// Tools > Options: the hints page's "show a hint when a friend comes online" turned off and
// applied is written at once; after a restart the window shows it off (turning it on again
// writes "True"), so the program read it back.
TEST_F(OstreloDialogs, AnAppliedOptionIsKeptAcrossARestart)
{
    TOneProgram program("ostrelo-options", false);
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment()));
    const std::string userFile = program.run.Home() + "Users/10001/HintAndSoundConfig.XML";
    auto toggleOnlineHint = [&] {
        ASSERT_TRUE(Menu(XK_t, XK_o, true));
        ASSERT_TRUE(WaitWindow("选项")) << program.Failure();
        ASSERT_TRUE(FocusWindowNamed(dpy, "选项"));
        Keyboard keys(dpy);
        // The page list has the keyboard: the hints page is two below the first.
        keys.Press(XK_Down);
        keys.Press(XK_Down);
        Pump(300);
        Screenshot("options-hints");
        keys.Press(XK_u, XK_Alt_L);
        Pump(300);
        Screenshot("options-toggled");
        // OK asks whether to save the changes: yes.
        keys.Press(XK_Return);
        ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << program.Failure();
        ASSERT_TRUE(WaitWindowGone("选项")) << program.Failure();
    };
    const std::string before = programrun::SettingValue(userFile, "ShowHintOnOnline");
    toggleOnlineHint();
    ASSERT_TRUE(programrun::WaitFor(10000, [&] { return programrun::SettingValue(userFile, "ShowHintOnOnline") == "False"; }))
        << "was " << before << ", now " << programrun::SettingValue(userFile, "ShowHintOnOnline") << "\n" << program.Failure();

    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(programrun::SettingValue(userFile, "ShowHintOnOnline"), "False");
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment(), 2));
    toggleOnlineHint();
    EXPECT_TRUE(programrun::WaitFor(10000, [&] { return programrun::SettingValue(userFile, "ShowHintOnOnline") == "True"; }))
        << program.Failure();
    EXPECT_TRUE(program.Stop());
}

// The login panel's "register" link: the registration window fetches its code picture, takes
// the form typed into it (the province and city from their lists), registers the account on
// the server and logs in with it at once.
TEST_F(OstreloDialogs, ANewAccountRegistersFromTheLoginPanelAndLogsIn)
{
    TOneProgram program("ostrelo-register", false, false);
    ASSERT_TRUE(program.Ok());
    program.run.ExtraEnvironment = ProgramEnvironment();
    program.run.StartProgram(DisplayName());
    ASSERT_TRUE(program.run.WaitForLog("login panel shown", 60000)) << program.Failure();
    // No saved password: the program waits at its panel.
    const std::string log = program.run.Log();
    ASSERT_EQ(log.find("logged in as"), std::string::npos) << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kMainWindow) != 0; }, 10000));
    Pump(500);
    // The link sits under the panel's login box.
    Click(WindowNamed(dpy, kMainWindow), 56, 500);
    ASSERT_TRUE(WaitWindow("用户注册")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "用户注册"));
    Pump(1500);
    Screenshot("register-form");
    Keyboard keys(dpy);
    // The form row by row: user name, display name, password twice, age, sex, question,
    // answer, e-mail, province, city and the code.
    TypeText("neo42");
    keys.Press(XK_Tab);
    TypeText("Neo");
    keys.Press(XK_Tab);
    TypeText("red7pill");
    keys.Press(XK_Tab);
    TypeText("red7pill");
    keys.Press(XK_Tab);
    TypeText("30");
    keys.Press(XK_Tab);
    keys.Press(XK_Down);
    keys.Press(XK_Tab);
    TypeText("cat");
    keys.Press(XK_Tab);
    TypeText("mimi");
    keys.Press(XK_Tab);
    TypeText("neo@example.org");
    keys.Press(XK_Tab);
    keys.Press(XK_Down);
    keys.Press(XK_Tab);
    keys.Press(XK_Down);
    keys.Press(XK_Tab);
    TypeText("7K3Q");
    Screenshot("register-filled");
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !program.services.Contacts().Registrations().empty(); }, 20000))
        << program.Failure();
    const loopback::TRegistration reg = program.services.Contacts().Registrations().front();
    EXPECT_EQ(reg.UserName, "neo42");
    EXPECT_EQ(reg.DisplayName, "Neo");
    EXPECT_EQ(reg.Email, "neo@example.org");
    EXPECT_EQ(reg.Age, 30);
    EXPECT_EQ(reg.Province, "北京");
    EXPECT_EQ(reg.City, "北京");
    ASSERT_EQ(reg.Result, talvane::rgRegOK);
    Pump(1000);
    Screenshot("register-result");
    // Log in now (Alt+S) with the new account.
    ASSERT_TRUE(FocusWindowNamed(dpy, "用户注册"));
    keys.Press(XK_s, XK_Alt_L);
    EXPECT_TRUE(program.run.WaitForLog("logged in as neo42", 30000)) << program.Failure();
    EXPECT_TRUE(WaitWindowGone("用户注册")) << program.Failure();
}

// Tools > Create team: a name, then the team's details and its members (none added), and
// the wizard sends the team to the server, which keeps it with its creator.
TEST_F(OstreloDialogs, ATeamCreatedFromTheToolsMenuReachesTheServer)
{
    TOneProgram program("ostrelo-team", false);
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment()));
    const size_t before = program.services.Teams().TeamCount();
    // The second entry of the Tools menu.
    ASSERT_TRUE(Menu(XK_t, XK_Down, true));
    ASSERT_TRUE(WaitWindow("创建Ostrelo群")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "创建Ostrelo群"));
    Pump(500);
    Keyboard keys(dpy);
    TypeText("friends");
    Screenshot("team-name");
    // Next through the details and the members to the result.
    // The Next button sits second from the right at the bottom.
    const Window wizard = WindowNamed(dpy, "创建Ostrelo群");
    const std::optional<programrun::TWindowAttributes> wizardAttrs = programrun::WindowAttributes(dpy, wizard);
    ASSERT_TRUE(wizardAttrs);
    const programrun::TWindowAttributes& attrs = *wizardAttrs;
    for (int step = 0; step < 3; ++step) {
        Click(wizard, attrs.width - 135, attrs.height - 27);
        Pump(500);
    }
    Screenshot("team-result");
    ASSERT_TRUE(uitest::PumpUntil([&] { return program.services.Teams().TeamCount() > before; }, 20000))
        << program.Failure();
}

// Tools > Personal settings: the signature typed on the personal page and saved reaches the
// server, which still holds it when the program has logged out and in again.
TEST_F(OstreloDialogs, TheOwnSignatureIsSavedToTheServerAndKeptAtTheNextLogin)
{
    TOneProgram program("ostrelo-own", false);
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment()));
    ASSERT_TRUE(Menu(XK_t, XK_v));
    ASSERT_TRUE(WaitWindow("选项")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "选项"));
    Pump(300);
    Keyboard keys(dpy);
    // The signature's edit, under the display name's.
    Click(WindowNamed(dpy, "选项"), 326, 151);
    keys.Press(XK_a, XK_Control_L);
    TypeText("hello42");
    Screenshot("own-signature");
    // OK asks whether to save the changes: yes.
    keys.Press(XK_Return);
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << program.Failure();
    ASSERT_TRUE(WaitWindowGone("选项")) << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return program.services.Presence().Account("10001").Watchword == "hello42"; }, 10000))
        << "the server keeps \"" << program.services.Presence().Account("10001").Watchword << "\"\n" << program.Failure();

    // Logged in again (the own record of the list carries the signature back to the program).
    ASSERT_TRUE(program.Stop());
    ASSERT_TRUE(program.Start(DisplayName(), ProgramEnvironment(), 2));
    EXPECT_EQ(program.services.Presence().Account("10001").Watchword, "hello42");
}

} // namespace ostrelo_dialogs_test
