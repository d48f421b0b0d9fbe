// The settings windows of the whole program under a private X server, against the loopback
// server and helper servers the test runs: the mail-check settings opened from the main
// window's mail button are saved and the mailbox count then comes from the POP3 server they
// name; a newer version announced at login is downloaded by the update window from an HTTP
// server, as it was sent, with its progress shown, and is never run; a proxy set in the login
// panel's network settings carries the next login.
#include <gtest/gtest.h>

#include "tests/support/HttpTestServer.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackStandalone.h"
#include "tests/support/Pop3TestServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_settings_test {

using programrun::FocusWindowNamed;
using programrun::Keyboard;
using programrun::TOneProgram;
using programrun::WindowNamed;

namespace {

constexpr const char* kSettingsMainWindow = "Ostrelo";

} // namespace

class OstreloSettings : public programrun::TWholeProgramTest {
protected:
    bool WaitWindow(const std::string& caption, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return WindowNamed(dpy, caption) != 0; }, ms);
    }
    bool WaitWindowGone(const std::string& caption, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return WindowNamed(dpy, caption) == 0; }, ms);
    }
    void Screenshot(const char* name) { programrun::SaveScreenshot(dpy, name); }
};

// The mail button of the main window opens the mail-check settings; the server, port,
// account and password typed there and confirmed are saved in the program's settings (the
// password not in the clear), and the mailbox label then shows the count of the POP3 server
// they name, which saw that account log in.
TEST_F(OstreloSettings, MailCheckSettingsFromTheMailButtonCountTheirMailbox)
{
    Pop3TestServer pop("box7", "Secret9", 3);
    TOneProgram program("ostrelo-mailcheck");
    ASSERT_TRUE(program.Ok());
    program.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(program.run.WaitForLog("session shown:", 60000)) << program.Failure();
    // No account yet: the label asks for one.
    ASSERT_TRUE(program.run.WaitForLog("mailbox label: 设置邮箱", 10000)) << program.Failure();

    const QImage icon(QString::fromStdString(std::string(TALVANE_PROGRAM_DIR) + "/Images/Small/Email.ico"));
    ASSERT_FALSE(icon.isNull());
    const QImage shown = icon.width() == 16 ? icon : icon.scaled(16, 16);
    std::optional<QPoint> at;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        at = programrun::FindPicture(programrun::GrabScreen(dpy), shown,
            programrun::WindowRect(dpy, WindowNamed(dpy, kSettingsMainWindow)), 8);
        return at.has_value();
    }, 10000)) << "no mail button on the main window\n" << program.Failure();
    programrun::Pointer(dpy).Click(*at + QPoint(8, 8));
    ASSERT_TRUE(WaitWindow("POP3 邮件检测设置")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "POP3 邮件检测设置"));
    uitest::PumpUntil([] { return false; }, 300);

    // Server, port, account and password, then OK (the default button).
    Keyboard keys(dpy);
    keys.Type("127.0.0.1");
    keys.Press(XK_Tab);
    keys.Press(XK_a, XK_Control_L);
    keys.Type(std::to_string(pop.Port()));
    keys.Press(XK_Tab);
    keys.Type("box7");
    keys.Press(XK_Tab);
    keys.Type("Secret9");
    Screenshot("mailcheck-filled");
    keys.Press(XK_Return);
    ASSERT_TRUE(WaitWindowGone("POP3 邮件检测设置")) << program.Failure();

    const std::string config = program.run.Home() + "DefaultConfig.XML";
    ASSERT_TRUE(programrun::WaitFor(10000, [&] { return programrun::SettingValue(config, "POP3User") == "box7"; }))
        << programrun::ReadFile(config) << "\n" << program.Failure();
    EXPECT_EQ(programrun::SettingValue(config, "POP3Server"), "127.0.0.1");
    EXPECT_EQ(programrun::SettingValue(config, "POP3Port"), std::to_string(pop.Port()));
    EXPECT_FALSE(programrun::SettingValue(config, "POP3Pass").empty());
    EXPECT_EQ(programrun::ReadFile(config).find("Secret9"), std::string::npos) << "the password is kept in the clear";

    EXPECT_TRUE(program.run.WaitForLog("mailbox label: 3 封邮件", 20000)) << program.Failure();
    const std::vector<std::string> commands = pop.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER box7"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS Secret9"), commands.end());
    uitest::PumpUntil([] { return false; }, 1000);
    Screenshot("mailcheck-count");
}

// A login answered with a newer version: the user agrees to update, the session ends, and the
// update window downloads the set-up file from the address the server gave into the program
// folder, showing its progress and then where the file is. The file is the one the server
// sent, byte for byte, without the executable bit, and it is not run (a script that would
// leave a mark when run leaves none).
TEST_F(OstreloSettings, TheUpdateWindowDownloadsTheAnnouncedSetupFileAndNeverRunsIt)
{
    const std::string mark = std::filesystem::temp_directory_path() / ("ostrelo-update-ran-" + std::to_string(::getpid()));
    std::filesystem::remove(mark);
    std::string body = "#!/bin/sh\ntouch " + mark + "\n";
    while (body.size() < 400 * 1024)
        body += "# " + std::to_string(body.size()) + " padding of the set-up file\n";
    // The first pieces wait until the window has changed since the piece before (at most 10 s
    // each): on a busy machine the window may paint less often than pieces come.
    std::atomic<size_t> picturesSeen { 0 };
    HttpTestServer http;
    HttpTestServer::Response setup;
    setup.body = body;
    setup.chunkSize = 8 * 1024;
    setup.chunkDelayMs = 100;
    setup.beforePiece = [&picturesSeen, seenBefore = size_t(0)](size_t piece) mutable {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (piece < 4 && picturesSeen.load() <= seenBefore && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seenBefore = picturesSeen.load();
    };
    http.Set("/ClientSetup.exe", setup);

    loopback::TLoginScript script;
    script.ForcedResult = talvane::rtCanUpdate;
    script.ResultMessage = http.Url("/ClientSetup.exe");
    TOneProgram program("ostrelo-update", script);
    ASSERT_TRUE(program.Ok());
    program.Start(DisplayName(), ProgramEnvironment());

    // The question comes first; yes.
    ASSERT_TRUE(WaitWindow("提示", 60000)) << program.Failure();
    Screenshot("update-question");
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << program.Failure();
    ASSERT_TRUE(WaitWindow("下载更新...")) << program.Failure();
    const std::string target = program.run.Home() + "ClientSetup.exe";
    EXPECT_TRUE(program.run.WaitForLog("downloading the update into " + target, 10000)) << program.Failure();

    // The window changes as the bytes arrive: several different pictures of it before the end.
    std::set<size_t> pictures;
    bool done = false;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        done = program.run.Log().find("the update was downloaded") != std::string::npos;
        const QRect rect = programrun::WindowRect(dpy, WindowNamed(dpy, "下载更新..."));
        if (!done && rect.isValid()) {
            const QImage image = programrun::GrabScreen(dpy).copy(rect);
            pictures.insert(qHash(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes())));
            picturesSeen = pictures.size();
        }
        return done;
    }, 60000)) << program.Failure();
    EXPECT_GE(pictures.size(), 3u) << "no progress shown while downloading";
    uitest::PumpUntil([] { return false; }, 300);
    Screenshot("update-done");

    // The window stays open with the file's place; the file is the server's, not executable,
    // and was not run.
    EXPECT_NE(WindowNamed(dpy, "下载更新..."), 0u);
    EXPECT_TRUE(programrun::ReadFile(target) == body) << "the downloaded file differs from the server's";
    const auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec),
        std::filesystem::perms::none);
    EXPECT_FALSE(std::filesystem::exists(mark));
    std::filesystem::remove(mark);
}

// The login panel's network settings: an HTTP proxy chosen on the connection page and
// confirmed carries the next login, which reaches the server through it.
TEST_F(OstreloSettings, AProxySetFromTheLoginPanelCarriesTheNextLogin)
{
    TOneProgram program("ostrelo-proxy", {}, {}, false);
    ASSERT_TRUE(program.Ok());
    sockettest::TinyProxy proxy(program.server.Port());
    if (!proxy.Ok())
        GTEST_SKIP() << "tinyproxy does not run here";
    program.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(program.run.WaitForLog("login panel shown", 60000)) << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kSettingsMainWindow) != 0; }, 10000));
    uitest::PumpUntil([] { return false; }, 500);
    Screenshot("proxy-panel");
    const QRect main = programrun::WindowRect(dpy, WindowNamed(dpy, kSettingsMainWindow));
    programrun::Pointer pointer(dpy);
    // The network-settings link stands under the registration link.
    pointer.Click(main.topLeft() + QPoint(56, 523));
    ASSERT_TRUE(WaitWindow("选项")) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "选项"));
    uitest::PumpUntil([] { return false; }, 500);
    // The proxy's type from its list (HTTP, two below none), then its address and port.
    const QRect options = programrun::WindowRect(dpy, WindowNamed(dpy, "选项"));
    Keyboard keys(dpy);
    pointer.Click(options.topLeft() + QPoint(272, 165));
    uitest::PumpUntil([] { return false; }, 300);
    keys.Press(XK_Down);
    keys.Press(XK_Down);
    keys.Press(XK_Return);
    uitest::PumpUntil([] { return false; }, 200);
    pointer.Click(options.topLeft() + QPoint(272, 190));
    keys.Press(XK_a, XK_Control_L);
    keys.Type("127.0.0.1");
    pointer.Click(options.topLeft() + QPoint(440, 190));
    keys.Press(XK_a, XK_Control_L);
    keys.Type(std::to_string(proxy.Port()));
    uitest::PumpUntil([] { return false; }, 300);
    Screenshot("proxy-filled");
    // OK asks whether to save the changes: yes.
    keys.Press(XK_Return);
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << program.Failure();
    ASSERT_TRUE(WaitWindowGone("选项")) << program.Failure();
    const std::string config = program.run.Home() + "ClientConfig.XML";
    ASSERT_TRUE(programrun::WaitFor(10000, [&] {
        return programrun::ReadFile(config).find("Type=\"2\" Address=\"127.0.0.1\" Port=\"" + std::to_string(proxy.Port()))
            != std::string::npos;
    })) << programrun::ReadFile(config) << "\n" << program.Failure();

    // The saved password: the login button under the login box logs in, through the proxy.
    pointer.Click(main.topLeft() + QPoint(122, 318));
    ASSERT_TRUE(program.run.WaitForLog("session shown:", 30000)) << program.Failure();
    const std::string proxyLog = proxy.Log();
    EXPECT_NE(proxyLog.find("CONNECT 127.0.0.1:" + std::to_string(program.server.Port())), std::string::npos) << proxyLog;
}

} // namespace ostrelo_settings_test
