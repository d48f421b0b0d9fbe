// The browser and the mailbox count of the real program under a private X server, against
// the loopback server, an HTTP server and a POP3 server of the test's own. After the login
// the home page opens in a tab; a window it asks for without a size becomes a tab, one with a
// size a pop-out window; a download a page starts goes to the download manager, whose new
// mission the user confirms with Return, and the file is saved; the mailbox count of the
// test's POP3 server shows under the own profile. A page added to the favourites from its tab
// is listed again after the program starts anew, and choosing it there opens the page. On a
// page the user finds words, saves the page, opens its source, and locks the tool bar, which
// the settings keep; the download manager opens in a tab of the strip, not a window. The
// browser menu's print preview shows the page on paper in a window that Escape closes.
#include <gtest/gtest.h>

#include "tests/support/HttpTestServer.h"
#include "tests/support/Pop3TestServer.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_browser_test {

using TRun = programrun::Run;

namespace {

bool BrowserRequested(HttpTestServer& http, const std::string& path)
{
    const auto heads = http.Requests();
    return std::any_of(heads.begin(), heads.end(), [&](const std::string& h) { return h.rfind("GET " + path + " ", 0) == 0; });
}

int BrowserRequestCount(HttpTestServer& http, const std::string& path)
{
    const auto heads = http.Requests();
    return int(std::count_if(heads.begin(), heads.end(), [&](const std::string& h) { return h.rfind("GET " + path + " ", 0) == 0; }));
}

HttpTestServer::Response BrowserPage(const std::string& title, const std::string& script)
{
    HttpTestServer::Response r;
    r.headers = { "Content-Type: text/html; charset=utf-8" };
    r.body = "<html><head><title>" + title + "</title></head><body><p>" + title + "</p><script>" + script + "</script></body></html>";
    return r;
}

// The mailbox of the test's server in DefaultConfig.XML, the password as a user's older file
// holds it (in the clear; the program reads it and keeps it enciphered).
void BrowserSetMailbox(const TRun& run, uint16_t port)
{
    const std::string file = run.Home() + "DefaultConfig.XML";
    std::string config = programrun::ReadFile(file);
    const std::pair<const char*, std::string> values[] = {
        { "POP3Server", "127.0.0.1" }, { "POP3Port", std::to_string(port) }, { "POP3User", "alice" }, { "POP3Pass", "secret" } };
    for (const auto& [name, value] : values)
        config = std::regex_replace(config, std::regex(std::string("<") + name + " Value=\"[^\"]*\"/>"),
            std::string("<") + name + " Value=\"" + value + "\"/>");
    std::ofstream(file, std::ios::binary) << config;
}

std::string BrowserSavedFile(const std::string& root, const std::string& name)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->is_regular_file() && it->path().filename() == name)
            return it->path();
    }
    return std::string();
}

} // namespace

class OstreloBrowser : public programrun::TWholeProgramTest { };

TEST_F(OstreloBrowser, PagesTabsPopOutDownloadAndMailbox)
{
    HttpTestServer http;
    http.Set("/home", BrowserPage("HomePage", "window.open('/second');"));
    http.Set("/second", BrowserPage("SecondPage",
        "window.open('/popout', 'pop', 'width=320,height=240,left=40,top=50');"
        "setTimeout(function () { location.href = '/file.bin'; }, 1500);"));
    http.Set("/popout", BrowserPage("PopOutPage", ""));
    HttpTestServer::Response file;
    file.body = std::string(3000, 'x') + "end";
    file.headers = { "Content-Type: application/octet-stream", "Content-Disposition: attachment; filename=\"file.bin\"" };
    http.Set("/file.bin", file);
    Pop3TestServer pop3("alice", "secret", 3);

    loopback::TLoginScript script;
    script.HomePageURL = http.Url("/home");
    script.WebApplicationURL = http.Url("/app");
    programrun::TOneProgram one("ostrelo-browser", script);
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    BrowserSetMailbox(run, pop3.Port());
    programrun::Child& program = one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());

    // The mailbox count under the own profile, from a connection that ends with QUIT.
    EXPECT_TRUE(run.WaitForLog("mailbox label: 3 封邮件", 20000)) << one.Failure();
    EXPECT_GE(pop3.Connections(), 1);
    const auto commands = pop3.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "QUIT"), commands.end());

    // The home page in its tab, and the window it asks for as the next tab: no window of its own.
    EXPECT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/home"); }, 30000)) << one.Failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/second"); }, 30000)) << one.Failure();
    EXPECT_TRUE(programrun::MappedWindowsNamed(dpy, "SecondPage").empty());

    // The window asked for with a size is a pop-out window of its own.
    EXPECT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "PopOutPage").empty(); }, 30000))
        << one.Failure();

    // The download goes to the download manager; Return confirms the new mission and the file
    // is saved whole.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "新建下载任务").empty(); }, 30000))
        << one.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "新建下载任务"); }, 10000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 500);
    programrun::Keyboard(dpy).Press(XK_Return);
    std::string saved;
    EXPECT_TRUE(uitest::PumpUntil([&] {
        saved = BrowserSavedFile(run.Root(), "file.bin");
        return !saved.empty() && programrun::ReadFile(saved) == file.body;
    }, 30000)) << "requests of the file: " << BrowserRequestCount(http, "/file.bin") << "\n" << one.Failure();
    // The manager that took the download is a tab of the strip, not a window of its own.
    EXPECT_TRUE(run.WaitForLog("the download manager opened in a tab", 5000)) << one.Failure();
    EXPECT_TRUE(programrun::MappedWindowsNamed(dpy, "下载器").empty());
    EXPECT_FALSE(program.Wait(0)) << one.Failure();
}

// The browser tool bar's add-to-favourites menu on a page of the test's web server: the
// favourite is written to the user's folder with the page's title. Started anew, the
// favourites drop-down lists it, and a click on it fetches the page again into the tab.
TEST_F(OstreloBrowser, AFavouriteIsKeptAcrossARestartAndOpensItsPage)
{
    HttpTestServer http;
    // The first start's home page moves on to the page kept; the second's stays.
    http.Set("/home", BrowserPage("HomePage", "location.replace('/kept');"));
    http.Set("/kept", BrowserPage("KeptPage", ""));

    loopback::TLoginScript script;
    script.HomePageURL = http.Url("/home");
    programrun::TOneProgram one("ostrelo-favourite", script);
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    auto mainWindow = [&] { return programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "Ostrelo")); };
    programrun::Pointer pointer(dpy);
    programrun::Keyboard keys(dpy);
    // The tool bar's favourites button and its add-to-favourites menu button, as the window stands.
    const int kToolBarY = 96, kFavListX = 643, kFavMenuX = 714;

    one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());
    ASSERT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/kept"); }, 30000)) << one.Failure();
    // The page's title reaches its tab once the page has loaded.
    uitest::PumpUntil([] { return false; }, 1500);
    programrun::SaveScreenshot(dpy, "favourite-page");
    // The tool bar's add-to-favourites button; its menu's first entry adds.
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    pointer.Click(mainWindow().topLeft() + QPoint(kFavMenuX, kToolBarY));
    uitest::PumpUntil([] { return false; }, 300);
    programrun::SaveScreenshot(dpy, "favourite-menu");
    keys.Press(XK_a);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "添加到收藏夹") != 0; }, 20000)) << one.Failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "添加到收藏夹"));
    uitest::PumpUntil([] { return false; }, 300);
    programrun::SaveScreenshot(dpy, "favourite-add");
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "添加到收藏夹") == 0; }, 20000)) << one.Failure();
    std::string written;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        written = BrowserSavedFile(run.Home() + "Users/10001/Favorites", "KeptPage.url");
        return !written.empty();
    }, 10000)) << one.Failure();
    EXPECT_NE(programrun::ReadFile(written).find(http.Url("/kept")), std::string::npos) << programrun::ReadFile(written);

    // Started anew; the favourites drop-down lists the page.
    ASSERT_TRUE(one.Stop());
    const int keptBefore = BrowserRequestCount(http, "/kept");
    http.Set("/home", BrowserPage("HomePage", ""));
    run.StartProgram(DisplayName());
    ASSERT_TRUE(one.WaitForSession(2));
    ASSERT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/home"); }, 30000)) << one.Failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    pointer.Click(mainWindow().topLeft() + QPoint(kFavListX, kToolBarY));
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "收藏夹") != 0; }, 10000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 300);
    programrun::SaveScreenshot(dpy, "favourite-list");
    const QRect list = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "收藏夹"));
    pointer.Click(list.topLeft() + QPoint(40, 10));
    EXPECT_TRUE(uitest::PumpUntil([&] { return BrowserRequestCount(http, "/kept") > keptBefore; }, 30000)) << one.Failure();
    programrun::SaveScreenshot(dpy, "favourite-opened");
}

// The page commands from the keyboard on a page of the test's server: find counts the words,
// save as writes the page where the user typed, the source opens in a tab; the tool bar's own
// menu locks it and DefaultConfig.XML keeps the lock.
TEST_F(OstreloBrowser, FindSaveAsSourceAndTheToolBarLock)
{
    HttpTestServer http;
    http.Set("/home", BrowserPage("HayPage", "document.body.insertAdjacentHTML('beforeend', "
                                                "'<p>needle hay needle hay needle</p>');"));
    loopback::TLoginScript script;
    script.HomePageURL = http.Url("/home");
    programrun::TOneProgram one("ostrelo-page-commands", script);
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    auto mainWindow = [&] { return programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "Ostrelo")); };
    programrun::Pointer pointer(dpy);
    programrun::Keyboard keys(dpy);
    // A point on the tool bar (the favourites button) and one inside the page.
    const int kToolBarY = 96, kFavListX = 643, kPageY = 300;

    one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());
    ASSERT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/home"); }, 30000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 1500);
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    pointer.Click(mainWindow().topLeft() + QPoint(kFavListX, kPageY));
    uitest::PumpUntil([] { return false; }, 300);

    // Find: Ctrl+F opens the find bar with the keyboard in it.
    keys.Press(XK_f, XK_Control_L);
    uitest::PumpUntil([] { return false; }, 300);
    keys.Type("needle");
    EXPECT_TRUE(run.WaitForLog("find in page: 3 matches", 15000)) << one.Failure();
    programrun::SaveScreenshot(dpy, "page-find");
    keys.Press(XK_Escape);
    uitest::PumpUntil([] { return false; }, 300);

    // Save as: the dialog takes a path and the page is written there.
    keys.Press(XK_s, XK_Control_L);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "另存为"); }, 15000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 500);
    const std::string saved = run.Root() + "/saved-page.html";
    keys.Press(XK_a, XK_Control_L);
    keys.Type(saved);
    keys.Press(XK_Return);
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return programrun::ReadFile(saved).find("needle hay") != std::string::npos;
    }, 20000)) << one.Failure();

    // The source in a tab of its own.
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    pointer.Click(mainWindow().topLeft() + QPoint(kFavListX, kPageY));
    keys.Press(XK_u, XK_Control_L);
    EXPECT_TRUE(run.WaitForLog("the source of a page opened in a tab", 15000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 1000);
    programrun::SaveScreenshot(dpy, "page-source");

    // The tool bar's own menu: its lock entry, kept in the settings.
    pointer.Click(mainWindow().topLeft() + QPoint(kFavListX, kToolBarY), 3);
    uitest::PumpUntil([] { return false; }, 500);
    programrun::SaveScreenshot(dpy, "toolbar-menu");
    keys.Press(XK_l);
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return programrun::ReadFile(run.Home() + "DefaultConfig.XML").find("<LockIEToolBar Value=\"True\"/>") != std::string::npos;
    }, 10000)) << one.Failure();
}

// The browser's menu button, its page menu and print preview on a page of the test's server:
// the preview opens in a window of its own showing the page on paper, and Escape closes it,
// leaving the program up.
TEST_F(OstreloBrowser, ThePrintPreviewOfAPageOpensAndCloses)
{
    HttpTestServer http;
    http.Set("/home", BrowserPage("PaperPage", "document.body.insertAdjacentHTML('beforeend', '<h1>paper words</h1>');"));
    loopback::TLoginScript script;
    script.HomePageURL = http.Url("/home");
    programrun::TOneProgram one("ostrelo-print-preview", script);
    ASSERT_TRUE(one.Ok());
    TRun& run = one.run;
    auto mainWindow = [&] { return programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "Ostrelo")); };
    programrun::Pointer pointer(dpy);
    programrun::Keyboard keys(dpy);
    // The tool bar's first button, which drops the browser's menu.
    const int kToolBarY = 96, kMenuButtonX = 282;

    programrun::Child& program = one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession());
    ASSERT_TRUE(uitest::PumpUntil([&] { return BrowserRequested(http, "/home"); }, 30000)) << one.Failure();
    uitest::PumpUntil([] { return false; }, 1500);
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo"));
    const std::vector<Window> before = programrun::MappedWindowsNamed(dpy, "");
    // The menu, its page entry, its print preview entry.
    pointer.Click(mainWindow().topLeft() + QPoint(kMenuButtonX, kToolBarY));
    uitest::PumpUntil([] { return false; }, 300);
    keys.Press(XK_p);
    uitest::PumpUntil([] { return false; }, 300);
    programrun::SaveScreenshot(dpy, "print-preview-menu");
    keys.Press(XK_v);
    EXPECT_TRUE(run.WaitForLog("a page's print preview opened", 20000)) << one.Failure();
    Window preview = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (Window w : programrun::MappedWindowsNamed(dpy, ""))
            if (std::find(before.begin(), before.end(), w) == before.end())
                preview = w;
        return preview != 0;
    }, 20000)) << "no preview window\n" << programrun::TopLevelWindowsText(dpy) << one.Failure();
    const std::string title = programrun::WindowTitle(dpy, preview);
    EXPECT_NE(title.find("打印预览"), std::string::npos) << title;
    // The page on paper: the preview's middle is not one colour.
    uitest::PumpUntil([] { return false; }, 1500);
    programrun::RaiseWindow(dpy, preview);
    uitest::PumpUntil([] { return false; }, 300);
    programrun::SaveScreenshot(dpy, "print-preview");
    const QRect at = programrun::WindowRect(dpy, preview);
    const QImage shown = programrun::GrabScreen(dpy).copy(at.adjusted(at.width() / 4, at.height() / 4, -at.width() / 4, -at.height() / 4));
    const QRgb first = shown.pixel(0, 0);
    EXPECT_LT(programrun::CountColor(shown, shown.rect(), first, 4), shown.width() * shown.height()) << "the preview shows nothing";

    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, preview); }, 10000));
    keys.Press(XK_Escape);
    EXPECT_TRUE(uitest::PumpUntil([&] {
        const auto now = programrun::MappedWindowsNamed(dpy, "");
        return std::find(now.begin(), now.end(), preview) == now.end();
    }, 10000)) << "the preview stayed\n" << one.Failure();
    uitest::PumpUntil([] { return false; }, 500);
    EXPECT_FALSE(program.Wait(0)) << one.Failure();
    EXPECT_NE(programrun::WindowNamed(dpy, "Ostrelo"), 0u);
}

} // namespace ostrelo_browser_test
