// The server's web panels in the real program under a private X server: after the login the
// server sends two web tabs, one opening on a page of its own and asking to be shown at once
// with the login name in its address, one posting its login form; the work area shows both
// as tabs, the first page is fetched from a web server the test runs with the login name
// filled in (encoded), and the advertisement the server asks for is fetched from it too.
#include <gtest/gtest.h>

#include "tests/support/HttpTestServer.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackServices.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/WholeProgram.h"

#include "core/teams/TalvaneServices.h"

#include <algorithm>

using TRun = programrun::Run;

namespace {

bool Requested(HttpTestServer& http, const std::string& start)
{
    for (const std::string& head : http.Requests())
        if (head.rfind(start, 0) == 0)
            return true;
    return false;
}

} // namespace

class OstreloWebPanels : public programrun::TWholeProgramTest { };

TEST_F(OstreloWebPanels, TheServersPanelsShowAsTabsWithTheLoginFilledIn)
{
    HttpTestServer http;
    http.Set("/mail?u=10001&k=a%20b", { .body = "<html><body>mail</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/login", { .body = "<html><body>in</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/ad.html", { .body = "<html><body>ad</body></html>", .headers = { "Content-Type: text/html" } });

    loopback::TLoopbackOptions options;
    options.PasswordMode = talvane::pmMD5;
    loopback::TLoopbackServer server(options);
    loopback::TStandaloneServices services(server, loopback::TStandaloneOptions { .TeamCount = 0, .TeamMembers = 5 },
        loopback::TLoginScript {});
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
    services.Services().SetWebTabs(tabs);

    TRun run("ostrelo-webpanels", TALVANE_PROGRAM_DIR);
    ASSERT_TRUE(run.Ok());
    run.PointAt(server.Port());
    run.SaveAutoLogin("10001", "pw");
    run.ExtraEnvironment = ProgramEnvironment();
    auto& program = run.StartProgram(DisplayName());
    auto failure = [&] {
        run.Keep = true;
        return "log:\n" + run.Log() + "\noutput:\n" + run.Output();
    };
    ASSERT_TRUE(run.WaitForLog("session shown:", 60000)) << failure();

    // Both panels are tabs of the work area; the first opens at once, its address filled.
    EXPECT_TRUE(run.WaitForLog("web panels shown: 邮箱, 登录", 20000)) << failure();
    EXPECT_TRUE(run.WaitForLog("web panel opened: 邮箱", 20000)) << failure();
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /mail?u=10001&k=a%20b "); }))
        << failure();

    // The server asks for the advertisement: the strip fetches its page.
    talvane::TAdvertisementFields ad;
    ad.MainPresent = true;
    ad.MainURL = http.Url("/ad.html");
    ad.MainHeight = 40;
    ad.SearchPresent = true;
    ad.SearchURL = http.Url("/search?q=[%KeyWord%]");
    ad.SearchKeyWord = "搜索";
    auto link = services.Presence().ConnectionOf("10001");
    ASSERT_TRUE(link) << failure();
    link->SendFrame(talvane::BuildAdvertisement(ad));
    EXPECT_TRUE(programrun::WaitFor(30000, [&] { return Requested(http, "GET /ad.html "); })) << failure();
    EXPECT_TRUE(run.WaitForLog("advertisement shown", 30000)) << failure();
    EXPECT_FALSE(program.Wait(0)) << failure();
}
