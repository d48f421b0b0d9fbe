// The wizard program under a private X server, started as the client starts it (its language
// file as the one argument) on the synthetic camera and microphone: the user walks its pages
// with the keyboard, sees the camera picture, plays the test sound, watches the level meter
// move and finishes; the device file then holds the choice, which the client's loader reads.
// A second wizard started meanwhile ends at once.
#include <gtest/gtest.h>

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "platform/XmlDocument.h"
#include "tests/support/XvfbServer.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

// Its own namespace: the folder's test files compile in batches.
namespace mediasetup_program_test {

using programrun::WaitFor;
using testsupport::XvfbServer;

namespace {

const char* const kTitle = "音频视频调节向导";

class MediaSetupProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbServer::Available())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        xvfb_ = XvfbServer::Start("1024x768x24", {}, &error);
        ASSERT_TRUE(xvfb_) << error;
        run_ = std::make_unique<programrun::Run>("mediasetup-program", TALVANE_PROGRAM_DIR);
        ASSERT_TRUE(run_->Ok());
        run_->ExtraEnvironment.push_back("OSTRELO_MEDIA=synthetic");
        dpy_ = programrun::OpenDisplay(xvfb_->Display());
        ASSERT_TRUE(dpy_);
    }
    void TearDown() override
    {
        if (dpy_)
            programrun::CloseDisplay(dpy_);
        if (run_)
            run_->Keep = HasFailure();
        wizards_.clear();
        run_.reset();
    }

    // The wizard as the client starts it.
    programrun::Child& StartWizard(const std::string& output)
    {
        wizards_.push_back(std::make_unique<programrun::Child>(
            std::vector<std::string> { std::string(TALVANE_PROGRAM_DIR) + "/mediasetup",
                run_->Home() + "Languages/CHT.ini", "--home", run_->Home() },
            run_->Environment(xvfb_->Display()), run_->Root() + "/" + output));
        return *wizards_.back();
    }
    std::string Log() const { return programrun::ReadFile(run_->Root() + "/state/ostrelo/mediasetup.log"); }
    bool WaitForLog(const std::string& text, int ms = 20000) const
    {
        return WaitFor(ms, [&] { return Log().find(text) != std::string::npos; });
    }
    int LogCount(const std::string& text) const
    {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Alt + key, once the window has the keyboard.
    void Press(KeySym key, KeySym modifier = XK_Alt_L)
    {
        auto windows = programrun::MappedWindowsNamed(dpy_, kTitle);
        ASSERT_EQ(windows.size(), 1u);
        ASSERT_TRUE(WaitFor(5000, [&] { return programrun::FocusWindow(dpy_, windows[0]); }));
        programrun::PressKey(dpy_, key, modifier);
    }
    void Next(const std::string& page, int shownBefore)
    {
        Press(XK_n);
        ASSERT_TRUE(WaitFor(10000, [&] { return LogCount("page shown: " + page) > shownBefore; }))
            << page << "\n" << Log();
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<programrun::Run> run_;
    std::vector<std::unique_ptr<programrun::Child>> wizards_;
    Display* dpy_ = nullptr;
};

TEST_F(MediaSetupProgramTest, TheUserWalksThePagesAndTheClientReadsTheChoice)
{
    auto& wizard = StartWizard("wizard.out");
    ASSERT_TRUE(WaitForLog("wizard shown")) << run_->Output("wizard.out");
    ASSERT_TRUE(WaitFor(10000, [&] { return programrun::MappedWindowsNamed(dpy_, kTitle).size() == 1; }));

    // A second wizard ends at once and leaves the first alone.
    auto& second = StartWizard("second.out");
    EXPECT_EQ(second.Wait(20000), std::optional<int>(0)) << run_->Output("second.out");
    EXPECT_EQ(programrun::MappedWindowsNamed(dpy_, kTitle).size(), 1u);
    EXPECT_TRUE(WaitForLog("another wizard runs"));

    Next("SelCamera", 0);
    Next("SetCamera", 0);
    EXPECT_TRUE(WaitForLog("camera picture shown")) << Log();
    Next("AudioSetAttension", 0);
    Next("SelAudioDevice", 0);
    Next("TestSpeaker", 0);
    Press(XK_t);
    EXPECT_TRUE(WaitForLog("test sound playing")) << Log();
    Next("TestMic", 0);
    EXPECT_TRUE(WaitForLog("level meter moved")) << Log();
    // Back and on again: the pages come again.
    Press(XK_b);
    ASSERT_TRUE(WaitFor(10000, [&] { return LogCount("page shown: TestSpeaker") == 2; })) << Log();
    Next("TestMic", 1);
    Next("Competed", 0);
    // The finish button has the keyboard after the last Alt+N: Return presses it.
    Press(XK_Return, 0);
    EXPECT_EQ(wizard.Wait(20000), std::optional<int>(0)) << Log() << run_->Output("wizard.out");
    EXPECT_NE(Log().find("devices saved: camera 0, microphone 0, speaker 0"), std::string::npos) << Log();

    platform::XmlDocument doc;
    doc.LoadFromFile(run_->Home() + "mediasetups.XML");
    EXPECT_EQ(doc.Root().Child("VideoDevice").AttributeOr("DeviceName", ""), "模拟摄像头");
    EXPECT_EQ(doc.Root().Child("MicDevice").AttributeOr("DeviceName", ""), "模拟麦克风");
    EXPECT_EQ(doc.Root().Child("SpeakerDevice").AttributeOr("DeviceName", ""), "模拟扬声器");

    // The client reads the choice; a device of that name under another number is found there.
    const std::string previous = talvane::GetProgramFolder();
    talvane::SetProgramFolder(run_->Home());
    {
        talvane::TTalvaneClientOptions options;
        options.DetectDevicesOnCreate = false;
        talvane::TClientMediaParts parts;
        parts.DeviceNames = [](talvane::TMediaDeviceKind kind) -> std::vector<std::string> {
            if (kind == talvane::TMediaDeviceKind::Speaker)
                return { "HDMI", "模拟扬声器" };
            return {};
        };
        options.Media = parts;
        talvane::TTalvaneClient client(options);
        client.Settings().LoadDeviceSettings();
        EXPECT_EQ(client.Settings().VideoDeviceIndex, 0);
        EXPECT_EQ(client.Settings().MicDeviceIndex, 0);
        EXPECT_EQ(client.Settings().SpeakerDeviceIndex, 1);
    }
    talvane::SetProgramFolder(previous);
}

TEST_F(MediaSetupProgramTest, CancelEndsTheWizardWithoutWriting)
{
    const std::string before = programrun::ReadFile(run_->Home() + "mediasetups.XML");
    ASSERT_FALSE(before.empty()) << "the program folder ships the device file";
    auto& wizard = StartWizard("wizard.out");
    ASSERT_TRUE(WaitForLog("wizard shown")) << run_->Output("wizard.out");
    ASSERT_TRUE(WaitFor(10000, [&] { return programrun::MappedWindowsNamed(dpy_, kTitle).size() == 1; }));
    Next("SelCamera", 0);
    Press(XK_Escape, 0);
    EXPECT_EQ(wizard.Wait(20000), std::optional<int>(0)) << Log();
    EXPECT_EQ(programrun::ReadFile(run_->Home() + "mediasetups.XML"), before);
    EXPECT_EQ(Log().find("devices saved"), std::string::npos);
}

// Started on its own, with nothing on its command line: the texts of the program folder it
// lies in, the window named as the language file names it.
TEST_F(MediaSetupProgramTest, StartedOnItsOwnItSpeaksFromItsProgramFolder)
{
    wizards_.push_back(std::make_unique<programrun::Child>(
        std::vector<std::string> { std::string(TALVANE_PROGRAM_DIR) + "/mediasetup" },
        run_->Environment(xvfb_->Display()), run_->Root() + "/alone.out"));
    ASSERT_TRUE(WaitForLog("wizard shown")) << run_->Output("alone.out");
    EXPECT_TRUE(WaitFor(10000, [&] { return programrun::MappedWindowsNamed(dpy_, kTitle).size() == 1; }));
    Press(XK_Escape, 0);
    EXPECT_EQ(wizards_.back()->Wait(20000), std::optional<int>(0)) << Log();
}

// --help prints the options and ends, with no window and no log.
TEST(MediaSetupProgram, HelpPrintsTheOptionsAndEnds)
{
    programrun::Run run("mediasetup-help", TALVANE_PROGRAM_DIR);
    ASSERT_TRUE(run.Ok());
    for (const char* option : { "--help", "-h" }) {
        programrun::Child wizard({ std::string(TALVANE_PROGRAM_DIR) + "/mediasetup", option }, run.Environment(""),
            run.Root() + "/help.out");
        EXPECT_EQ(wizard.Wait(20000), std::optional<int>(0)) << option;
        const std::string out = run.Output("help.out");
        EXPECT_EQ(out.rfind("usage: mediasetup", 0), 0u) << out;
        EXPECT_NE(out.find("--home DIR"), std::string::npos) << out;
    }
    EXPECT_EQ(programrun::ReadFile(run.Root() + "/state/ostrelo/mediasetup.log"), "");
}

} // namespace

} // namespace mediasetup_program_test
