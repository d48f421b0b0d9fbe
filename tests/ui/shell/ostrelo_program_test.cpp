// The program itself under a private X server: it starts against the loopback server from a
// prepared program folder (a saved password and automatic login), logs in, shows its main
// window with the friend list, refuses a second copy by bringing the first forward (out of
// the window manager's icon too), and ends cleanly on the desktop session's SIGTERM.
#include <gtest/gtest.h>

#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/WindowManager.h"
#include "tests/ui/shell/support/XWindows.h"
#include "tests/support/XvfbServer.h"


#include <filesystem>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_program_test {

using TRun = programrun::Run;
using programrun::WaitFor;
using testsupport::XvfbServer;

namespace {

int MappedWindowsNamed(Display* dpy, const std::string& text)
{
    return int(programrun::MappedWindowsNamed(dpy, text).size());
}

} // namespace

// --help prints the options and ends: no window, no log, no lock taken.
TEST(OstreloProgram, HelpPrintsTheOptionsAndEnds)
{
    TRun run("ostrelo-help", TALVANE_PROGRAM_DIR);
    ASSERT_TRUE(run.Ok());
    for (const char* option : { "--help", "-h" }) {
        programrun::Child program({ std::string(TALVANE_PROGRAM_DIR) + "/ostrelo", option, "--home", run.Home() },
            run.Environment(""), run.Root() + "/help.out");
        EXPECT_EQ(program.Wait(20000), std::optional<int>(0)) << option;
        const std::string out = run.Output("help.out");
        EXPECT_EQ(out.rfind("usage: ostrelo", 0), 0u) << out;
        for (const char* named : { "-OSBOOT", "--home DIR", "--help" })
            EXPECT_NE(out.find(named), std::string::npos) << named << "\n" << out;
    }
    EXPECT_EQ(run.Log(), "");
}

class OstreloProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbServer::Available())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        xvfb_ = XvfbServer::Start("1024x768x24", {}, &error);
        ASSERT_TRUE(xvfb_) << error;
        run_ = std::make_unique<TRun>("ostrelo-program", TALVANE_PROGRAM_DIR);
        ASSERT_TRUE(run_->Ok());
        dpy_ = programrun::OpenDisplay(xvfb_->Display());
        ASSERT_TRUE(dpy_);
    }
    void TearDown() override
    {
        if (dpy_)
            programrun::CloseDisplay(dpy_);
        if (run_)
            run_->Keep = HasFailure();
        run_.reset();
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<TRun> run_;
    Display* dpy_ = nullptr;
};

TEST_F(OstreloProgramTest, LogsInShowsTheFriendListAndEndsCleanly)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "20:1" }));
    run_->SaveAutoLogin("10001", "123456");
    auto& program = run_->StartProgram(xvfb_->Display());
    ASSERT_TRUE(run_->WaitForLog("friend list shown: 20 friends", 60000)) << run_->Log() << run_->Output();
    // The server of --org is an organisation's: the friends are its branch tree.
    EXPECT_NE(run_->Log().find("friend list shown: 20 friends in the organisation's tree of "), std::string::npos)
        << run_->Log();
    EXPECT_NE(run_->Log().find("main window shown"), std::string::npos);
    // The program talks: it installed the media library before its client was made.
    EXPECT_NE(run_->Log().find("talks, devices and the desktop's state from the media library"), std::string::npos);
    EXPECT_TRUE(WaitFor(5000, [&] { return MappedWindowsNamed(dpy_, "Ostrelo") == 1; }));

    // A second copy brings the first forward and ends at once.
    programrun::Child second({ std::string(TALVANE_PROGRAM_DIR) + "/ostrelo", "--home", run_->Home() },
        run_->Environment(xvfb_->Display()), run_->Root() + "/second.out");
    EXPECT_EQ(second.Wait(20000), std::optional<int>(0)) << run_->Output("second.out");
    EXPECT_EQ(MappedWindowsNamed(dpy_, "Ostrelo"), 1);

    // The desktop session ends: logout, then a clean exit.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20000), std::optional<int>(0)) << run_->Log() << run_->Output();
    std::string log = run_->Log();
    EXPECT_EQ(log.find("unhandled exception"), std::string::npos) << log;
    EXPECT_NE(log.find("program ended"), std::string::npos) << log;
}

TEST_F(OstreloProgramTest, UnreadableClientSettingsEndTheStartWithTheStartupError)
{
    std::ofstream(run_->Home() + "ClientConfig.XML", std::ios::binary) << "<not xml";
    run_->StartProgram(xvfb_->Display());
    // The client retries its settings for half a minute before it gives up.
    ASSERT_TRUE(run_->WaitForLog("start failed: Load config error", 90000)) << run_->Log() << run_->Output();
    EXPECT_TRUE(WaitFor(5000, [&] { return MappedWindowsNamed(dpy_, "错误") == 1; }));
}

// An empty folder given with --home: the box names the folder and every file it lacks, at once.
TEST_F(OstreloProgramTest, AnEmptyHomeFolderNamesTheFilesItLacks)
{
    const std::string empty = run_->Root() + "/empty/";
    std::filesystem::create_directories(empty);
    programrun::Child program({ std::string(TALVANE_PROGRAM_DIR) + "/ostrelo", "--home", empty },
        run_->Environment(xvfb_->Display()), run_->Root() + "/empty.out");
    ASSERT_TRUE(run_->WaitForLog("start failed: ", 60000)) << run_->Log() << run_->Output("empty.out");
    EXPECT_NE(run_->Log().find("start failed: 程序文件夹 " + empty
                  + " 中缺少文件 ServerConfig.XML、ClientConfig.XML、Languages/CHT.ini、Skins/Vista/SkinConfig.XML。"),
        std::string::npos)
        << run_->Log();
    EXPECT_TRUE(WaitFor(10000, [&] { return MappedWindowsNamed(dpy_, "错误") == 1; }));
    program.Signal(SIGTERM);
    program.Wait(20000);
}

// Under a window manager a minimised main window is an icon; a second start brings it back
// up, not only into the log.
TEST_F(OstreloProgramTest, ASecondStartBringsAMinimisedMainWindowBackUp)
{
    if (!programrun::WindowManagerAvailable())
        GTEST_SKIP() << "openbox is not installed";
    programrun::TWindowManager manager(xvfb_->Display(), run_->Root());
    ASSERT_TRUE(manager.Ready(dpy_, 20000)) << run_->Output("openbox.out");
    ASSERT_TRUE(run_->StartServer({ "--org", "20:1" }));
    run_->SaveAutoLogin("10001", "123456");
    run_->StartProgram(xvfb_->Display());
    // The session brings its window up once shown: minimised after that, it stays minimised.
    ASSERT_TRUE(run_->WaitForLog("session shown", 60000)) << run_->Log() << run_->Output();
    Window main = 0;
    ASSERT_TRUE(WaitFor(10000, [&] { return (main = programrun::ManagedWindowNamed(dpy_, "Ostrelo")) != 0; }));
    ASSERT_TRUE(WaitFor(10000, [&] { return programrun::WmState(dpy_, main) == programrun::kWmNormalState; }));

    programrun::IconifyWindow(dpy_, main);
    ASSERT_TRUE(WaitFor(10000, [&] { return programrun::WmState(dpy_, main) == programrun::kWmIconicState; }));
    ASSERT_FALSE(programrun::Viewable(dpy_, main));

    programrun::Child second({ std::string(TALVANE_PROGRAM_DIR) + "/ostrelo", "--home", run_->Home() },
        run_->Environment(xvfb_->Display()), run_->Root() + "/second.out");
    EXPECT_EQ(second.Wait(20000), std::optional<int>(0)) << run_->Output("second.out");
    EXPECT_TRUE(WaitFor(10000, [&] { return programrun::WmState(dpy_, main) == programrun::kWmNormalState && programrun::Viewable(dpy_, main); }))
        << "WM_STATE " << programrun::WmState(dpy_, main) << "\n" << run_->Log();
}

} // namespace ostrelo_program_test
