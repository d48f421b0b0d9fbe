// The server's web panels in the real program under a private X server: after the login the
// server sends two web tabs, one opening on a page of its own and asking to be shown at once
// with the login name in its address, one posting its login form; the work area shows both
// as tabs, the first page is fetched from a web server the test runs with the login name
// filled in (encoded), and the advertisement the server asks for is fetched from it too. A
// panel the user adds through the options window's web-tab editor shows as a tab at once and
// is there again after the program starts anew, its tab opening its page. The web engine
// starts when the first page is made, after the main window is shown.
#include <gtest/gtest.h>

#include "tests/support/HttpTestServer.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackServices.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/Automation.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/teams/TalvaneServices.h"

#include <X11/keysym.h>

#include <algorithm>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_webpanels_test {

using TRun = programrun::Run;

namespace {

bool Requested(HttpTestServer& http, const std::string& start)
{
    for (const std::string& head : http.Requests())
        if (head.rfind(start, 0) == 0)
            return true;
    return false;
}

void PanelsPump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

} // namespace

class OstreloWebPanels : public programrun::TWholeProgramTest { };

TEST_F(OstreloWebPanels, TheServersPanelsShowAsTabsWithTheLoginFilledIn)
{
    HttpTestServer http;
    http.Set("/mail?u=10001&k=a%20b", { .body = "<html><body>mail</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/login", { .body = "<html><body>in</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/ad.html", { .body = "<html><body>ad</body></html>", .headers = { "Content-Type: text/html" } });

    programrun::TOneProgram one("ostrelo-webpanels", {}, loopback::TStandaloneOptions { .TeamCount = 0, .TeamMembers = 5 });
    ASSERT_TRUE(one.Ok());
    std::vector<talvane::TWebTabRecord> tabs(2);
    tabs[0].Name = "邮箱";
    tabs[0].URL = http.Url("/mail?u=[%LoginName%]&k=a%20b");
    tabs[0].NavigateType = "GET";
    tabs[0].TabType = "1";
    tabs[0].Size = "0,0";
    tabs[0].AutoExplorer = true;
    tabs[1].Name = "登录";
    tabs[1].URL = http.Url("/login");
    tabs[1].NavigateType = "POST";
    tabs[1].PostFields = "user=[%LoginName%]";
    tabs[1].TabType = "1";
    tabs[1].Size = "0,0";
    one.services.Services().SetWebTabs(tabs);

    TRun& run = one.run;
    auto& program = one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());

    // The login panel showed without the web engine: it starts with the first page.
    EXPECT_TRUE(run.WaitForLog("web engine started", 20000)) << one.Failure();
    const std::string started = run.Log();
    const size_t window = started.find("main window shown");
    EXPECT_NE(window, std::string::npos) << one.Failure();
    EXPECT_GT(started.find("web engine started"), window) << one.Failure();

    // Both panels are tabs of the work area; the first opens at once, its address filled.
    EXPECT_TRUE(run.WaitForLog("web panels shown: 邮箱, 登录", 20000)) << one.Failure();
    EXPECT_TRUE(run.WaitForLog("web panel opened: 邮箱", 20000)) << one.Failure();
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /mail?u=10001&k=a%20b "); }))
        << one.Failure();

    // The server asks for the advertisement: the strip fetches its page.
    talvane::TAdvertisementFields ad;
    ad.MainPresent = true;
    ad.MainURL = http.Url("/ad.html");
    ad.MainHeight = 40;
    ad.SearchPresent = true;
    ad.SearchURL = http.Url("/search?q=[%KeyWord%]");
    ad.SearchKeyWord = "搜索";
    auto link = one.services.Presence().ConnectionOf("10001");
    ASSERT_TRUE(link) << one.Failure();
    link->SendFrame(talvane::BuildAdvertisement(ad));
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /ad.html "); })) << one.Failure();
    EXPECT_TRUE(run.WaitForLog("advertisement shown", 30000)) << one.Failure();
    EXPECT_FALSE(program.Wait(0)) << one.Failure();
}

// The chat window's advertisement: the server names a page and a width for the chat windows;
// a chat window opened afterwards fetches the page from the test's web server and shows it
// beside its tool bar, and a window open when new values come fetches the new page.
TEST_F(OstreloWebPanels, AChatWindowShowsTheServersAdvertisementBesideItsToolBar)
{
    HttpTestServer http;
    http.Set("/talkad.html", { .body = "<html><body style='background:#00ff00'>ad</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/talkad2.html", { .body = "<html><body>ad 2</body></html>", .headers = { "Content-Type: text/html" } });

    programrun::TOneProgram one("ostrelo-chatad", {}, loopback::TStandaloneOptions { .TeamCount = 0, .TeamMembers = 5 });
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());

    talvane::TAdvertisementFields ad;
    ad.TalkingPresent = true;
    ad.TalkingURL = http.Url("/talkad.html");
    ad.TalkingWidth = 120;
    auto link = one.services.Presence().ConnectionOf("10001");
    ASSERT_TRUE(link) << one.Failure();
    link->SendFrame(talvane::BuildAdvertisement(ad));
    PanelsPump(500);

    const std::string why = programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002"));
    ASSERT_TRUE(why.empty()) << why << one.Failure();
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /talkad.html "); })) << one.Failure();
    EXPECT_TRUE(run.WaitForLog("chat advertisement shown", 30000)) << one.Failure();
    PanelsPump(500);
    programrun::SaveScreenshot(dpy, "chat-advertisement");

    // New values reach the open window.
    ad.TalkingURL = http.Url("/talkad2.html");
    link->SendFrame(talvane::BuildAdvertisement(ad));
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /talkad2.html "); })) << one.Failure();
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return programrun::CountOf(run.Log(), "chat advertisement shown") >= 2; }))
        << one.Failure();
}

// Tools > Options > web tabs > add: the editor takes a name, a page of the test's web server
// and a picture; OK there and OK in the options window (saving) put the panel on the main
// window as a tab. The panel is stored with the user's settings: the next start shows it
// again, and its tab fetches the page from the web server.
TEST_F(OstreloWebPanels, APanelAddedInTheOptionsWindowIsATabAndIsKeptAcrossARestart)
{
    HttpTestServer http;
    http.Set("/news", { .body = "<html><body>news</body></html>", .headers = { "Content-Type: text/html" } });

    programrun::TOneProgram one("ostrelo-webtabs");
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    auto waitWindow = [&](const std::string& caption, bool shown) {
        return uitest::PumpUntil([&] { return (programrun::WindowNamed(dpy, caption) != 0) == shown; }, 20000);
    };
    one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());
    ASSERT_TRUE(run.WaitForLog("web panels shown:", 20000)) << one.Failure();

    programrun::Keyboard keys(dpy);
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    keys.Press(XK_t, XK_Alt_L);
    keys.Press(XK_o);
    keys.Press(XK_Return);
    ASSERT_TRUE(waitWindow("选项", true)) << one.Failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "选项"));
    // The page list has the keyboard: the web tabs are the eleventh page.
    for (int i = 0; i < 10; ++i)
        keys.Press(XK_Down);
    PanelsPump(300);
    programrun::SaveScreenshot(dpy, "webtabs-page");
    // The page's add button, the first of its column.
    const QRect optionsWindow = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "选项"));
    programrun::Pointer(dpy).Click(optionsWindow.topLeft() + QPoint(476, 84));
    ASSERT_TRUE(waitWindow("添加Web标签", true)) << one.Failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "添加Web标签"));
    PanelsPump(300);
    keys.Type("News");
    keys.Press(XK_Tab);
    keys.Type(http.Url("/news"));
    keys.Press(XK_Tab);
    keys.Press(XK_Down);
    PanelsPump(200);
    programrun::SaveScreenshot(dpy, "webtabs-editor");
    keys.Press(XK_Return);
    ASSERT_TRUE(waitWindow("添加Web标签", false)) << one.Failure();

    // OK in the options window asks whether to save: yes.
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "选项"));
    programrun::SaveScreenshot(dpy, "webtabs-added");
    keys.Press(XK_Return);
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << one.Failure();
    ASSERT_TRUE(waitWindow("选项", false)) << one.Failure();
    EXPECT_TRUE(run.WaitForLog("web panels shown: News", 20000)) << one.Failure();
    // The file keeps its values enciphered: the user's own panel is there.
    std::string stored;
    EXPECT_TRUE(programrun::WaitFor(10000, [&] {
        stored = programrun::ReadFile(run.Home() + "Users/10001/WebPanels.XML");
        return stored.find("<WebPanel ISCustomWebPanel=\"True\"") != std::string::npos;
    })) << stored << one.Failure();

    // Started anew, the panel is a tab again.
    ASSERT_TRUE(one.Stop());
    run.StartProgram(DisplayName());
    ASSERT_TRUE(one.WaitForSession(2));
    EXPECT_TRUE(programrun::WaitFor(20000, [&] { return programrun::CountOf(run.Log(), "web panels shown: News") >= 2; }))
        << one.Failure();
    PanelsPump(500);
    programrun::SaveScreenshot(dpy, "webtabs-restarted");
    // Its tab, the fifth of the work area's column, opens the page.
    const QRect main = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "Ostrelo"));
    programrun::Pointer(dpy).Click(main.topLeft() + QPoint(23, 280));
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /news "); })) << one.Failure();
    programrun::SaveScreenshot(dpy, "webtabs-opened");
}

} // namespace ostrelo_webpanels_test
