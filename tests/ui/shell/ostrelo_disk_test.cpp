// The network-disk tab of the real program under a private X server: the login hands out the
// port of a loopback disk server the test runs; a click on the disk tab connects the page
// with the typed password and lists the server's files; a file chosen in the upload dialog
// arrives on the server as it was, and a file double-clicked on the list is saved where the
// save dialog is told, as it was on the server.
#include <gtest/gtest.h>

#include "tests/support/LoopbackDiskServer.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"

#include <X11/keysym.h>

#include <QImage>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using TRun = programrun::Run;

namespace {

void DiskShot(Display* dpy, const char* name)
{
    const char* folder = std::getenv("TALVANE_SCREENSHOTS");
    if (folder && *folder)
        programrun::GrabScreen(dpy).save(QString::fromUtf8(folder) + "/" + name + ".png");
}

std::string DiskFileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Bytes of every value, so a transfer that treats the content as text shows it.
std::string DiskBinaryContent(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + seed) & 0xFF);
    return s;
}

} // namespace

class OstreloDisk : public programrun::TWholeProgramTest {
protected:
    void SetUp() override
    {
        programrun::TWholeProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        disk_.AddAccount("10001", "pw", 500);
        disk_.AddFile("10001", 0, "hello.txt", "hello disk\r\n");
        onServer_ = DiskBinaryContent(300000, 7);
        disk_.AddFile("10001", 0, "server.bin", onServer_);
        disk_.AddDirectory("10001", 0, "docs");
        disk_.Start();

        loopback::TLoopbackOptions options;
        options.PasswordMode = talvane::pmMD5;
        server_ = std::make_unique<loopback::TLoopbackServer>(options);
        loopback::TLoginScript script;
        script.NetWorkDiskPort = uint16_t(disk_.Port());
        services_ = std::make_unique<loopback::TStandaloneServices>(*server_,
            loopback::TStandaloneOptions { .TeamCount = 0, .TeamMembers = 5 }, script);

        run_ = std::make_unique<TRun>("ostrelo-disk", TALVANE_PROGRAM_DIR);
        ASSERT_TRUE(run_->Ok());
        run_->PointAt(server_->Port());
        run_->SaveAutoLogin("10001", "pw");
        run_->ExtraEnvironment = ProgramEnvironment();
        program_ = &run_->StartProgram(DisplayName());
        ASSERT_TRUE(run_->WaitForLog("session shown:", 60000)) << Failure();
    }

    void TearDown() override
    {
        if (program_) {
            program_->Signal(SIGTERM);
            EXPECT_EQ(program_->Wait(20000), std::optional<int>(0)) << Failure();
            EXPECT_EQ(run_->Log().find("unhandled exception"), std::string::npos) << Failure();
        }
        run_.reset();
        services_.reset();
        server_.reset();
        disk_.Stop();
        programrun::TWholeProgramTest::TearDown();
    }

    std::string Failure()
    {
        if (!run_)
            return {};
        run_->Keep = true;
        return "log:\n" + run_->Log() + "\noutput:\n" + run_->Output() + "\nkept in " + run_->Root();
    }

    // The main window's work-area tab with the disk's picture, clicked as the user does; the
    // page logs in to the disk and shows its root.
    ::testing::AssertionResult OpenDiskTab()
    {
        // The strip draws its pictures scaled over its own background, so that a search for
        // the disk's picture matched the recent-messages tab above it: the tab is clicked at
        // its place in the window's left strip, the fourth of four.
        Window main = 0;
        uitest::PumpUntil([&] { return (main = programrun::WindowNamed(dpy, "Brivex Messenger")) != 0; }, 20000);
        DiskShot(dpy, "disk-before-tab");
        if (!main)
            return ::testing::AssertionFailure() << "no main window\n" << Failure();
        const QRect window = programrun::WindowRect(dpy, main);
        tab_ = QRect(window.left() + 12, window.top() + 260, 22, 22);
        programrun::Pointer(dpy).Click(tab_.center());
        const bool shown = run_->WaitForLog("disk folder shown: ", 30000);
        DiskShot(dpy, "disk-tab-clicked");
        if (!shown)
            return ::testing::AssertionFailure() << "clicked at " << tab_.center().x() << "," << tab_.center().y() << ": the disk page showed no folder (disk logins "
                                                 << disk_.LoginCount() << ")\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    // Types a path into the focused file dialog's name box and accepts it.
    void TypePathAndReturn(const std::string& path)
    {
        programrun::Keyboard keys(dpy);
        // Whatever the dialog proposed goes first.
        keys.Press(XK_a, XK_Control_L);
        for (char c : path) {
            if (c == '/')
                keys.Press(XK_slash);
            else if (c == '.')
                keys.Press(XK_period);
            else if (c == '-')
                keys.Press(XK_minus);
            else if (c == '_')
                keys.Press(XK_underscore, XK_Shift_L);
            else if (std::isupper(static_cast<unsigned char>(c)))
                keys.Press(XStringToKeysym(std::string(1, c).c_str()), XK_Shift_L);
            else
                keys.Press(XStringToKeysym(std::string(1, c).c_str()));
        }
        keys.Press(XK_Return);
    }

    std::string Log() const { return run_->Log(); }

    talvane::test::LoopbackDiskServer disk_;
    std::string onServer_;
    std::unique_ptr<loopback::TLoopbackServer> server_;
    std::unique_ptr<loopback::TStandaloneServices> services_;
    std::unique_ptr<TRun> run_;
    programrun::Child* program_ = nullptr;
    QRect tab_;
};

TEST_F(OstreloDisk, TheTabConnectsAndListsTheServersFiles)
{
    ASSERT_TRUE(OpenDiskTab());
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    EXPECT_EQ(disk_.LoginCount(), 1);
    EXPECT_GE(disk_.ListCount(), 1);
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-listed");
}

namespace {

// The program's dialog that opened over the main window (its name holds the program's too).
Window DiskDialog(Display* dpy, Window main)
{
    // Any viewable top-level window of a dialog's size other than the main window.
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (children[i] != main && XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable
            && attrs.width > 300 && attrs.height > 200)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

TEST_F(OstreloDisk, AFileChosenInTheUploadDialogArrivesOnTheServerAsItWas)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::string local = run_->Root() + "/up-load.bin";
    const std::string content = DiskBinaryContent(200000, 3);
    testsupport::WriteFile(local, content);

    const Window main = programrun::WindowNamed(dpy, "Brivex Messenger");
    const QRect window = programrun::WindowRect(dpy, main);
    // The page's tool bar: the fourth button is the upload.
    programrun::Pointer(dpy).Click(QPoint(window.left() + 115, window.top() + 169));
    Window dialog = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (dialog = DiskDialog(dpy, main)) != 0; }, 10000))
        << "no file dialog\n" << (DiskShot(dpy, "disk-no-upload-dialog"), Failure());
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, dialog); }, 10000));
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-upload-dialog");
    TypePathAndReturn(local);

    uint32_t id = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        id = disk_.FindFile("10001", 0, "up-load.bin");
        return id != 0 && DiskFileText(disk_.FilePath(id)).size() == content.size();
    }, 30000)) << "nothing arrived\n" << Failure();
    EXPECT_TRUE(DiskFileText(disk_.FilePath(id)) == content);
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin up-load.bin", 20000)) << Failure();
    DiskShot(dpy, "disk-uploaded");
}

TEST_F(OstreloDisk, AFileDoubleClickedIsSavedWhereTheDialogIsToldAsItWas)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::string folder = run_->Root() + "/down";
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/saved.bin";

    const Window main = programrun::WindowNamed(dpy, "Brivex Messenger");
    const QRect window = programrun::WindowRect(dpy, main);
    // The third row of the list: server.bin.
    programrun::Pointer pointer(dpy);
    const QPoint row(window.left() + 90, window.top() + 295);
    pointer.Click(row);
    pointer.Click(row);
    Window dialog = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (dialog = DiskDialog(dpy, main)) != 0; }, 10000))
        << "no save dialog\n" << (DiskShot(dpy, "disk-no-save-dialog"), Failure());
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, dialog); }, 10000));
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-save-dialog");
    TypePathAndReturn(target);

    ASSERT_TRUE(uitest::PumpUntil([&] { return DiskFileText(target).size() == onServer_.size(); }, 30000))
        << "nothing saved\n" << Failure();
    EXPECT_TRUE(DiskFileText(target) == onServer_);
    // Nothing else is left in the chosen folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    DiskShot(dpy, "disk-downloaded");
}
