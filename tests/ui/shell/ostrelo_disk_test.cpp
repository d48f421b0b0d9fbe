// The network-disk tab of the real program under a private X server: the login hands out the
// port of a loopback disk server the test runs; a click on the disk tab connects the page
// with the typed password and lists the server's files; a file chosen in the upload dialog
// arrives on the server as it was, and a file double-clicked on the list is saved where the
// save dialog is told, as it was on the server. A folder made, a file renamed and a file
// deleted from the page change the server; cancel-all stops the running transfer at the
// server and starts none of the waiting; a login ticked in the share settings is saved with
// the unknown one already shared kept.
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
#include <optional>
#include <set>
#include <vector>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_disk_test {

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

// Where the picture's opaque pixels differ least from the screen inside `within` (the mean
// difference of their colours under 12): the strip's tab pictures share colours, so the first
// place near enough may be another tab's, the nearest one is the picture's own.
std::optional<QPoint> BestPlaceOf(const QImage& screen, const QImage& picture, const QRect& within)
{
    const QImage icon = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QPoint> opaque;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) == 255)
                opaque.push_back({ x, y });
    if (opaque.empty() || screen.isNull())
        return std::nullopt;
    const QRect area = within.intersected(screen.rect());
    long long best = -1;
    QPoint bestAt;
    for (int top = area.top(); top + icon.height() <= area.bottom() + 1; ++top)
        for (int left = area.left(); left + icon.width() <= area.right() + 1; ++left) {
            long long sum = 0;
            for (const QPoint& p : opaque) {
                const QRgb a = screen.pixel(left + p.x(), top + p.y()), b = icon.pixel(p);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                if (best >= 0 && sum >= best)
                    break;
            }
            if (best < 0 || sum < best) {
                best = sum;
                bestAt = QPoint(left, top);
            }
        }
    if (best < 0 || best > 12LL * 3 * static_cast<long long>(opaque.size()))
        return std::nullopt;
    return bestAt;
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
            loopback::TStandaloneOptions { .TeamCount = 0, .TeamMembers = 5, .OrgEmployees = orgEmployees_,
                .OrganisationServer = false }, script);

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
        Window main = 0;
        uitest::PumpUntil([&] { return (main = programrun::WindowNamed(dpy, "Ostrelo")) != 0; }, 20000);
        DiskShot(dpy, "disk-before-tab");
        if (!main)
            return ::testing::AssertionFailure() << "no main window\n" << Failure();
        const QImage picture(QString::fromUtf8(TALVANE_PROGRAM_DIR "/Images/Controls/PageControl/NetWorkDisk.png"));
        if (picture.isNull())
            return ::testing::AssertionFailure() << "no picture of the disk tab in " << TALVANE_PROGRAM_DIR;
        // The work-area tabs stand in the left part of the window. The strip fills in as the
        // session comes up (the disk's tab moves down as the tabs above it come), so the
        // picture is taken where it stays put over half a second, and clicked again should
        // the strip still have moved under the click.
        const QRect window = programrun::WindowRect(dpy, main);
        const QRect strip(window.left(), window.top(), 80, window.height());
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            std::optional<QPoint> at, previous;
            uitest::PumpUntil([&] {
                previous = at;
                at = BestPlaceOf(programrun::GrabScreen(dpy), picture, strip);
                if (at && previous && *at == *previous)
                    return true;
                uitest::PumpUntil([] { return false; }, 500);
                return false;
            }, 15000);
            if (!at)
                return ::testing::AssertionFailure() << "the disk tab's picture is not on the screen\n" << Failure();
            tab_ = QRect(*at, picture.size());
            programrun::Pointer(dpy).Click(tab_.center());
            shown = run_->WaitForLog("disk folder shown: ", 10000);
        }
        DiskShot(dpy, "disk-tab-clicked");
        if (!shown)
            return ::testing::AssertionFailure() << "clicked at " << tab_.center().x() << "," << tab_.center().y()
                                                 << " (window at " << window.left() << "," << window.top() << "): the disk page showed no folder (disk logins "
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
                keys.Press(programrun::KeysymNamed(std::string(1, c)), XK_Shift_L);
            else
                keys.Press(programrun::KeysymNamed(std::string(1, c)));
        }
        keys.Press(XK_Return);
    }

    std::string Log() const { return run_->Log(); }

    // The viewable top-level windows now (a dialog or a menu that opens is the one not among them).
    std::set<Window> TopLevels() const
    {
        const std::vector<Window> viewable = programrun::ViewableTopLevels(dpy);
        return std::set<Window>(viewable.begin(), viewable.end());
    }

    // A top-level window that was not there before, waited for.
    Window NewTopLevel(const std::set<Window>& before)
    {
        Window found = 0;
        uitest::PumpUntil([&] {
            for (Window w : TopLevels())
                if (!before.count(w)) {
                    found = w;
                    return true;
                }
            return false;
        }, 10000);
        return found;
    }


    // The page's places are taken from the disk tab found on the screen: the tab column and
    // the page share their top, whatever the strips above them take.
    // The row of the file list at this index (folders first, then files, by name).
    QPoint Row(int index) const
    {
        return QPoint(tab_.left() + 78, tab_.top() + kFirstRowFromTab + index * kRowHeight);
    }

    // The page's tool bar button at this index (new folder, delete, up, upload, download).
    QPoint Tool(int index) const
    {
        return QPoint(tab_.left() + 103 + (index - 3) * kToolWidth, tab_.top() + kToolsFromTab);
    }

    // Right-clicks the row and picks an entry of the menu that opens by the keyboard: `downs`
    // presses of Down from the top, or the last entry when downs is 0.
    ::testing::AssertionResult RowMenu(int row, int downs)
    {
        programrun::Pointer pointer(dpy);
        pointer.Click(Row(row));
        const std::set<Window> before = TopLevels();
        pointer.Click(Row(row), 3);
        const Window menu = NewTopLevel(before);
        if (!menu)
            return ::testing::AssertionFailure() << "no menu\n" << (DiskShot(dpy, "disk-no-menu"), Failure());
        uitest::PumpUntil([] { return false; }, 300);
        DiskShot(dpy, "disk-menu");
        programrun::Keyboard keys(dpy);
        if (downs == 0)
            keys.Press(XK_Up);
        for (int i = 0; i < downs; ++i)
            keys.Press(XK_Down);
        keys.Press(XK_Return);
        return ::testing::AssertionSuccess();
    }

    // The input box that opened after `before`: whatever it proposes is replaced by the text.
    ::testing::AssertionResult AnswerInputBox(const std::set<Window>& before, const std::string& text)
    {
        const Window box = NewTopLevel(before);
        if (!box)
            return ::testing::AssertionFailure() << "no input box\n" << (DiskShot(dpy, "disk-no-input"), Failure());
        if (!uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, box); }, 10000))
            return ::testing::AssertionFailure() << "the input box took no focus\n" << Failure();
        uitest::PumpUntil([] { return false; }, 300);
        programrun::Keyboard keys(dpy);
        keys.Press(XK_a, XK_Control_L);
        keys.Type(text);
        DiskShot(dpy, "disk-input");
        keys.Press(XK_Return);
        return ::testing::AssertionSuccess();
    }

    static constexpr int kFirstRowFromTab = 2;
    static constexpr int kToolsFromTab = -89;
    static constexpr int kRowHeight = 18;
    static constexpr int kToolWidth = 21;
    static constexpr int kPickerFirstFriend = 65;

    talvane::test::LoopbackDiskServer disk_;
    std::string onServer_;
    std::unique_ptr<loopback::TLoopbackServer> server_;
    std::unique_ptr<loopback::TStandaloneServices> services_;
    std::unique_ptr<TRun> run_;
    programrun::Child* program_ = nullptr;
    QRect tab_;
    int orgEmployees_ = 0;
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
    for (Window w : programrun::ViewableTopLevels(dpy)) {
        const std::optional<programrun::TWindowAttributes> attrs = w != main ? programrun::WindowAttributes(dpy, w) : std::nullopt;
        if (attrs && attrs->viewable && attrs->width > 300 && attrs->height > 200)
            return w;
    }
    return 0;
}

} // namespace

TEST_F(OstreloDisk, AFileChosenInTheUploadDialogArrivesOnTheServerAsItWas)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::string local = run_->Root() + "/up-load.bin";
    const std::string content = DiskBinaryContent(200000, 3);
    testsupport::WriteFile(local, content);

    const Window main = programrun::WindowNamed(dpy, "Ostrelo");
    // The page's tool bar: the fourth button is the upload.
    programrun::Pointer(dpy).Click(Tool(3));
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

    const Window main = programrun::WindowNamed(dpy, "Ostrelo");
    // The third row of the list: server.bin.
    programrun::Pointer pointer(dpy);
    const QPoint row = Row(2);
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

TEST_F(OstreloDisk, AFolderMadeFromTheToolBarIsOnTheServerAndListed)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::set<Window> before = TopLevels();
    programrun::Pointer(dpy).Click(Tool(0));
    ASSERT_TRUE(AnswerInputBox(before, "Made-2"));
    EXPECT_TRUE(uitest::PumpUntil([&] { return disk_.FindDirectory("10001", 0, "Made-2") != 0; }, 20000))
        << "no folder on the server\n" << Failure();
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: Made-2\\ docs\\ hello.txt server.bin", 20000)) << Failure();
    DiskShot(dpy, "disk-folder-made");
}

TEST_F(OstreloDisk, AFileRenamedFromItsMenuIsRenamedOnTheServer)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const uint32_t id = disk_.FindFile("10001", 0, "hello.txt");
    ASSERT_NE(id, 0u);
    // The menu of hello.txt: new folder, delete, rename.
    const std::set<Window> before = TopLevels();
    ASSERT_TRUE(RowMenu(1, 3));
    ASSERT_TRUE(AnswerInputBox(before, "greeting.txt"));
    EXPECT_TRUE(uitest::PumpUntil([&] { return disk_.NameOf(id) == "greeting.txt"; }, 20000))
        << "named " << disk_.NameOf(id) << " on the server\n" << Failure();
    EXPECT_TRUE(DiskFileText(disk_.FilePath(id)) == "hello disk\r\n");
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ greeting.txt server.bin", 20000)) << Failure();
}

TEST_F(OstreloDisk, AFileDeletedAndConfirmedIsGoneFromTheServerAndTheList)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const uint32_t id = disk_.FindFile("10001", 0, "server.bin");
    ASSERT_NE(id, 0u);
    programrun::Pointer pointer(dpy);
    pointer.Click(Row(2));
    const std::set<Window> before = TopLevels();
    pointer.Click(Tool(1));
    const Window box = NewTopLevel(before);
    ASSERT_NE(box, 0u) << "no question\n" << (DiskShot(dpy, "disk-no-question"), Failure());
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, box); }, 10000));
    uitest::PumpUntil([] { return false; }, 300);
    DiskShot(dpy, "disk-delete-question");
    // Nothing goes before the answer.
    EXPECT_TRUE(disk_.Exists(id));
    programrun::Keyboard(dpy).Press(XK_Return);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !disk_.Exists(id); }, 20000)) << "still on the server\n" << Failure();
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt\n", 20000)) << Failure();
    EXPECT_NE(disk_.FindFile("10001", 0, "hello.txt"), 0u);
}

TEST_F(OstreloDisk, CancelAllStopsTheRunningUploadAtTheServerAndStartsNoneOfTheWaiting)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::string folder = run_->Root() + "/many";
    std::filesystem::create_directories(folder);
    const char* names[] = { "first.bin", "second.bin", "third.bin" };
    for (const char* name : names)
        testsupport::WriteFile(folder + "/" + name, DiskBinaryContent(400000, 5));
    // The server takes the first block of an upload and never acknowledges it: the upload
    // runs on and on while the others wait.
    disk_.SetHoldUploadAcks(true);

    const std::set<Window> before = TopLevels();
    programrun::Pointer pointer(dpy);
    pointer.Click(Tool(3));
    const Window dialog = NewTopLevel(before);
    ASSERT_NE(dialog, 0u) << "no file dialog\n" << (DiskShot(dpy, "disk-no-upload-dialog"), Failure());
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, dialog); }, 10000));
    uitest::PumpUntil([] { return false; }, 500);
    // Into the folder first, then the three names at once.
    TypePathAndReturn(folder + "/");
    uitest::PumpUntil([] { return false; }, 500);
    programrun::Keyboard keys(dpy);
    keys.Press(XK_a, XK_Control_L);
    for (const char* name : names) {
        keys.Press(XK_quotedbl, XK_Shift_L);
        keys.Type(name);
        keys.Press(XK_quotedbl, XK_Shift_L);
        keys.Press(XK_space);
    }
    DiskShot(dpy, "disk-upload-three");
    keys.Press(XK_Return);

    ASSERT_TRUE(uitest::PumpUntil([&] { return disk_.OpenUploads() == 1 && disk_.UploadBytes() > 0; }, 20000))
        << "no upload began\n" << (DiskShot(dpy, "disk-no-upload"), Failure());
    uitest::PumpUntil([] { return false; }, 300);
    DiskShot(dpy, "disk-uploads-running");
    pointer.Click(Tool(7));

    EXPECT_TRUE(uitest::PumpUntil([&] { return disk_.UploadCancels() == 1 && disk_.OpenUploads() == 0; }, 20000))
        << "cancels " << disk_.UploadCancels() << ", open " << disk_.OpenUploads() << "\n"
        << (DiskShot(dpy, "disk-not-cancelled"), Failure());
    // None of the waiting ones starts after the cancel, and nothing partial is stored.
    uitest::PumpUntil([] { return false; }, 2000);
    DiskShot(dpy, "disk-uploads-cancelled");
    EXPECT_EQ(disk_.OpenUploads(), 0);
    EXPECT_EQ(disk_.UploadCancels(), 1);
    for (const char* name : names)
        EXPECT_EQ(disk_.FindFile("10001", 0, name), 0u) << name;
    EXPECT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 1000)) << Failure();
}

TEST_F(OstreloDisk, CancelAllLeavesTheRunningDownloadAndStartsNoneOfTheWaiting)
{
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();
    const std::string folder = run_->Root() + "/into";
    std::filesystem::create_directories(folder);
    // A few bytes of each file, then the transfer stalls with the connection held open.
    disk_.SetHttpCutAfter(5);
    disk_.SetHttpHoldOpen(true);

    // hello.txt and server.bin, downloaded into a chosen folder.
    programrun::Pointer pointer(dpy);
    pointer.Click(Row(1));
    programrun::KeyDown(dpy, XK_Control_L);
    pointer.Click(Row(2));
    programrun::KeyUp(dpy, XK_Control_L);
    programrun::SyncDisplay(dpy);
    const std::set<Window> before = TopLevels();
    pointer.Click(Tool(4));
    const Window dialog = NewTopLevel(before);
    ASSERT_NE(dialog, 0u) << "no folder dialog\n" << (DiskShot(dpy, "disk-no-folder-dialog"), Failure());
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, dialog); }, 10000));
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-folder-dialog");
    TypePathAndReturn(folder);

    ASSERT_TRUE(uitest::PumpUntil([&] { return disk_.HttpRequests() == 1; }, 20000))
        << "no download began\n" << (DiskShot(dpy, "disk-no-download"), Failure());
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-downloads-running");
    pointer.Click(Tool(7));

    EXPECT_TRUE(uitest::PumpUntil([&] { return disk_.HttpLeft() == 1; }, 20000))
        << "the held download was not left\n" << (DiskShot(dpy, "disk-download-not-cancelled"), Failure());
    uitest::PumpUntil([] { return false; }, 2000);
    DiskShot(dpy, "disk-downloads-cancelled");
    EXPECT_EQ(disk_.HttpRequests(), 1);
    // Nothing partial is left in the chosen folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 0);
}

// With list friends (three people, a friends network's list), whom a folder can be shared with.
class OstreloDiskShare : public OstreloDisk {
protected:
    OstreloDiskShare() { orgEmployees_ = 3; }
};

TEST_F(OstreloDiskShare, ALoginAddedInTheShareSettingsIsSavedWithTheUnknownOneKept)
{
    // docs is shared with a login the program does not know.
    const uint32_t docs = disk_.FindDirectory("10001", 0, "docs");
    ASSERT_NE(docs, 0u);
    disk_.SetShare(docs, true, false, "99999");
    ASSERT_TRUE(OpenDiskTab());
    ASSERT_TRUE(run_->WaitForLog("disk folder shown: 10001\\: docs\\ hello.txt server.bin", 10000)) << Failure();

    // The last entry of the folder's menu: the share settings, with the user picker docked
    // on its right.
    const std::set<Window> before = TopLevels();
    ASSERT_TRUE(RowMenu(0, 0));
    Window settings = 0, picker = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        std::vector<Window> opened;
        for (Window w : TopLevels())
            if (!before.count(w))
                opened.push_back(w);
        if (opened.size() != 2)
            return false;
        const bool firstLeft = programrun::WindowRect(dpy, opened[0]).left() < programrun::WindowRect(dpy, opened[1]).left();
        settings = firstLeft ? opened[0] : opened[1];
        picker = firstLeft ? opened[1] : opened[0];
        return true;
    }, 10000)) << "no share settings with a picker\n" << (DiskShot(dpy, "disk-no-share"), Failure());
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-share-settings");

    // The first friend under the picker's group, chosen and ticked with the space key.
    const QRect pick = programrun::WindowRect(dpy, picker);
    programrun::Pointer pointer(dpy);
    pointer.Click(QPoint(pick.left() + 110, pick.top() + kPickerFirstFriend));
    programrun::Keyboard(dpy).Press(XK_space);
    uitest::PumpUntil([] { return false; }, 500);
    DiskShot(dpy, "disk-share-ticked");
    EXPECT_EQ(disk_.ShareOf(docs).users, "99999") << "saved before the OK";

    const QRect box = programrun::WindowRect(dpy, settings);
    pointer.Click(QPoint(box.right() - 135, box.bottom() - 25));
    ASSERT_TRUE(uitest::PumpUntil([&] { return disk_.ShareOf(docs).users != "99999"; }, 20000))
        << "nothing saved\n" << (DiskShot(dpy, "disk-share-not-saved"), Failure());
    const auto shared = disk_.ShareOf(docs);
    EXPECT_TRUE(shared.share);
    EXPECT_FALSE(shared.allUsers);
    EXPECT_NE(shared.users.find("99999"), std::string::npos) << shared.users;
    EXPECT_NE(shared.users.find("100000"), std::string::npos) << shared.users;
}

} // namespace ostrelo_disk_test
