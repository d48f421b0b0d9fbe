// Folders between two copies of the program under a private X server (no tray), against the
// README's server, driven as a user drives them: the first opens the chat window with the
// second (the automation object), clicks its folder button, picks a folder in the send-folder
// window's chooser and sends it; the second accepts the offer in its receive window into a
// folder it picks, and the tree arrives byte for byte. Relayed by the server, a file that
// already exists at the second asks, and "skip" keeps the old one. Two offers from a third
// user: each opens a receive window of its own, the first is refused from its window, and the
// other stays and is taken.
#include <gtest/gtest.h>

#include "core/contacts/TalvaneClientContacts.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/net/TalvaneProtocol.h"
#include "ui/shell/AutomationServer.h"

#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/Automation.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>

#include <X11/keysym.h>

#include <filesystem>
#include <map>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_folder_test {

using TRun = programrun::Run;
namespace fs = std::filesystem;

namespace {

// Every entry below a folder: relative path -> content ("/" a folder).
std::map<std::string, std::string> FolderProgramTree(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        out[rel] = it->is_directory() ? std::string("/") : testsupport::ReadFile(it->path().string());
    }
    return out;
}

// A nested tree with an empty folder, small files and one of several MB.
void MakeFolderProgramTree(const std::string& top)
{
    for (const char* d : { "", "/a", "/a/deep", "/empty", "/b" })
        fs::create_directories(top + d);
    testsupport::WriteFile(top + "/a/one.txt", "new one");
    testsupport::WriteFile(top + "/a/deep/two.bin", testsupport::RandomBytes(70000, 7));
    testsupport::WriteFile(top + "/b/three.txt", "three");
    testsupport::WriteFile(top + "/big.bin", testsupport::RandomBytes((5u << 20) + 123, 11));
    testsupport::WriteFile(top + "/readme.txt", "top level");
}

class OstreloFolder : public programrun::TWholeProgramTest {
protected:
    void Screenshot(const std::string& name) { programrun::SaveScreenshot(dpy, name.c_str()); }
    void Type(const std::string& text) { programrun::Keyboard(dpy).Type(text); }
    void Press(KeySym sym, KeySym modifier = 0)
    {
        programrun::Keyboard keys(dpy);
        keys.Press(sym, modifier);
    }
    bool Shown(const std::string& name, int ms) { return uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, name) != 0; }, ms); }
    bool Gone(const std::string& name, int ms) { return uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, name) == 0; }, ms); }

    // The file chooser named caption takes the typed folder; Return is pressed again only
    // when a completion list took the first one. Any other Return is the chooser's own, and
    // a loaded machine may take long to act on it: a second one would reach the window
    // under the chooser once it has gone (and stop what it had just started).
    ::testing::AssertionResult ChooseFolder(const std::string& caption, const std::string& folder)
    {
        if (!Shown(caption, 20000))
            return ::testing::AssertionFailure() << "no chooser " << caption;
        const Window chooser = programrun::WindowNamed(dpy, caption);
        // A loaded machine may show the chooser before its name field takes keys, and keys
        // that reach its list instead pick other names: the chooser then says the folder is
        // not there, in a box of its own caption over it. That box is closed and the whole
        // path typed again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (Window w : programrun::MappedWindowsNamed(dpy, caption))
                if (w != chooser) {
                    programrun::FocusWindow(dpy, w);
                    Press(XK_Return);
                }
            if (!uitest::PumpUntil([&] { return programrun::MappedWindowsNamed(dpy, caption).size() == 1; }, 5000))
                break;
            if (!programrun::FocusWindowNamed(dpy, caption))
                return ::testing::AssertionFailure() << "the chooser takes no keys";
            Press(XK_a, XK_Control_L);
            programrun::Keyboard(dpy).TypePath(folder);
            for (int i = 0; i < 3; ++i) {
                bool listTookIt = programrun::PopupListShown(dpy);
                Press(XK_Return);
                bool listGone = false;
                uitest::PumpUntil([&] {
                    if (programrun::WindowNamed(dpy, caption) == 0 || programrun::MappedWindowsNamed(dpy, caption).size() > 1)
                        return true;
                    // A list that shows after the press took it all the same.
                    const bool listNow = programrun::PopupListShown(dpy);
                    listTookIt = listTookIt || listNow;
                    listGone = listTookIt && !listNow;
                    return listGone;
                }, 60000);
                if (Gone(caption, 0))
                    return ::testing::AssertionSuccess();
                if (programrun::MappedWindowsNamed(dpy, caption).size() > 1 || !listGone)
                    break;
                programrun::FocusWindowNamed(dpy, caption);
            }
        }
        Screenshot("chooser-stayed-open");
        return ::testing::AssertionFailure() << "the chooser stayed open";
    }

    // Clicks where the picture shows in the window, which is raised first; a covered picture is
    // found on a later try.
    bool ClickPicture(Window w, const QImage& picture)
    {
        programrun::RaiseWindow(dpy, w);
        const auto at = programrun::FindPicture(programrun::GrabScreen(dpy), picture, programrun::WindowRect(dpy, w), 0);
        if (!at)
            return false;
        programrun::Pointer(dpy).Click(*at + QPoint(picture.width() / 2, picture.height() / 2));
        return true;
    }

    // The first program opens its chat window with the second (the automation object) and
    // sends the folder from it: the folder button, the send-folder window's folder button
    // and chooser, then Send.
    void SendFromTheChatWindow(TRun& a, const std::string& folder, const std::function<std::string()>& failure)
    {
        ASSERT_EQ(programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002")), "") << failure();
        ASSERT_TRUE(Shown("10002", 30000)) << "no chat window\n" << failure();
        // The chat window's own folder button, found by its picture.
        const QImage picture(QString::fromStdString(a.Home() + "Images/Talking/SendFolder.png"));
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(uitest::PumpUntil([&] {
            for (Window w : programrun::MappedWindowsNamed(dpy, "10002"))
                if (ClickPicture(w, picture))
                    return true;
            return false;
        }, 20000))
            << "no folder button in the chat window\n" << failure();
        ASSERT_TRUE(Shown("发送文件夹", 20000)) << failure();
        // The window starts at its add-folder button.
        ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "发送文件夹"));
        Press(XK_space);
        ASSERT_TRUE(ChooseFolder("请选择要发送的文件夹", folder)) << failure();
        Screenshot("folder-chosen");
        // The please-wait window shows from the folder's choice until it is read; Send stays off
        // until then, and a Tab skips it. It may not be mapped yet when the chooser has gone,
        // so the end of the reading is taken from the log.
        ASSERT_TRUE(uitest::PumpUntil([&] { return a.Log().find("folders read for sending: 1 of 1") != std::string::npos; }, 30000))
            << "the folder is still being read\n" << failure();
        ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::MappedWindowsSized(dpy, 252, 60).empty(); }, 30000))
            << "the please-wait window stayed\n" << failure();
        // The reading turned the list's buttons off and the keys went on to the list; from
        // there: the recipients' button, their list, Send.
        ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "发送文件夹"));
        for (int i = 0; i < 3; ++i)
            Press(XK_Tab);
        Screenshot("folder-send-focused");
        Press(XK_space);
        Screenshot("folder-sent");
    }

    // The second program's receive window takes the offer into the folder.
    void AcceptInto(const std::string& folder, const std::function<std::string()>& failure)
    {
        const bool shown = Shown("接收文件夹", 30000);
    Screenshot("folder-offer");
    ASSERT_TRUE(shown) << "no receive window\n" << failure();
        ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "接收文件夹"));
        // From the offered tree to Accept.
        Press(XK_Tab);
        Press(XK_space);
        ASSERT_TRUE(ChooseFolder("请选择文件（夹）存放的目录", folder)) << failure();
        Screenshot("folder-accepted");
    }
};

TEST_F(OstreloFolder, AFolderSentFromTheChatWindowArrivesWhole)
{
    programrun::TTwoPrograms programs("ostrelo-folder", loopback::TStandaloneOptions { .TeamCount = 1, .TeamMembers = 3 });
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string src = a.Root() + "/src/top";
    MakeFolderProgramTree(src);
    const std::string inbox = b.Root() + "/inbox";
    fs::create_directories(inbox);
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    SendFromTheChatWindow(a, src, failure);
    AcceptInto(inbox, failure);
    const auto want = FolderProgramTree(src);
    EXPECT_TRUE(uitest::PumpUntil([&] { return FolderProgramTree(inbox + "/top") == want; }, 60000)) << failure();
    if (HasFailure())
        Screenshot("folder-not-arrived");
    EXPECT_EQ(FolderProgramTree(inbox).size(), want.size() + 1) << "nothing beside the folder";
    for (auto* program : { &programs.First(), &programs.Second() })
        program->Signal(SIGTERM);
    EXPECT_EQ(programs.First().Wait(20000), std::optional<int>(0)) << failure();
    EXPECT_EQ(programs.Second().Wait(20000), std::optional<int>(0)) << failure();
}

TEST_F(OstreloFolder, RelayedAnExistingFileAsksAndSkippingKeepsIt)
{
    programrun::TTwoPrograms programs("ostrelo-folder-relayed",
        loopback::TStandaloneOptions { .TeamCount = 1, .TeamMembers = 3, .Relayed = true });
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string src = a.Root() + "/src/top";
    MakeFolderProgramTree(src);
    const std::string inbox = b.Root() + "/inbox";
    fs::create_directories(inbox + "/top/a");
    testsupport::WriteFile(inbox + "/top/a/one.txt", "old one");
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    SendFromTheChatWindow(a, src, failure);
    AcceptInto(inbox, failure);
    if (!Shown("确认替换文件", 60000))
        Screenshot("folder-no-replace-prompt");
    ASSERT_TRUE(programrun::WindowNamed(dpy, "确认替换文件") != 0) << "no replace prompt\n" << failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "确认替换文件"));
    Press(XK_n, XK_Alt_L);
    auto want = FolderProgramTree(src);
    want["a/one.txt"] = "old one";
    EXPECT_TRUE(uitest::PumpUntil([&] { return FolderProgramTree(inbox + "/top") == want; }, 60000)) << failure();
    EXPECT_TRUE(Gone("确认替换文件", 5000));
    for (auto* program : { &programs.First(), &programs.Second() })
        program->Signal(SIGTERM);
    EXPECT_EQ(programs.First().Wait(20000), std::optional<int>(0)) << failure();
    EXPECT_EQ(programs.Second().Wait(20000), std::optional<int>(0)) << failure();
}

TEST_F(OstreloFolder, EachOfferOpensAWindowOfItsOwn)
{
    programrun::TTwoPrograms programs("ostrelo-folder-queue", loopback::TStandaloneOptions { .TeamCount = 1, .TeamMembers = 3 });
    ASSERT_TRUE(programs.Ok());
    TRun& b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    // A third user offers two folders to the second program.
    testsupport::TClientUnderTest carol;
    carol.SetServer("127.0.0.1", programs.server.Port());
    carol.MakeClient();
    const auto* result = carol.LoginAndWait("10003", "pw");
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == talvane::rtLoginOK);
    ASSERT_TRUE(carol.PumpUntil([&] { return carol->Contacts().FriendListComplete(); }));
    const std::string first = b.Root() + "/carol/first", second = b.Root() + "/carol/second";
    fs::create_directories(first);
    testsupport::WriteFile(first + "/refused.txt", "no");
    MakeFolderProgramTree(second);
    std::vector<std::string> refusedBy;
    bool finished = false;
    auto offer = [&](const std::string& folder) {
        talvane::TFolderTree tree;
        EXPECT_TRUE(talvane::AddFolderTreeItem(tree, folder));
        auto f = carol->Files().Folders().Create(static_cast<uint32_t>(tree.size()), 0, true, { "10002" },
            talvane::BuildFolderListing(tree));
        f->TreeView = std::move(tree);
        f->OnRefused = [&refusedBy, folder](talvane::TTalvaneFolderTransmitter&, const std::string& login) {
            refusedBy.push_back(login + " " + fs::path(folder).filename().string());
        };
        f->OnFinished = [&](talvane::TTalvaneFolderTransmitter&, const std::string&, int) { finished = true; };
        f->SendListingToAll();
        return f;
    };
    auto one = offer(first);
    ASSERT_TRUE(Shown("接收文件夹", 30000)) << failure();
    const Window firstWindow = programrun::WindowNamed(dpy, "接收文件夹");
    auto two = offer(second);
    ASSERT_TRUE(carol.PumpUntil([&] { return programrun::MappedWindowsNamed(dpy, "接收文件夹").size() == 2; }, 20000))
        << "the second offer has no window of its own\n" << failure();

    // The second window takes the keyboard once drawn, which on a loaded machine comes after
    // it is mapped: keys meant for the first go there only after that.
    ASSERT_TRUE(carol.PumpUntil([&] {
        const Window focused = programrun::FocusedWindow(dpy);
        const auto open = programrun::MappedWindowsNamed(dpy, "接收文件夹");
        return focused != firstWindow && std::find(open.begin(), open.end(), focused) != open.end();
    }, 20000)) << "the second offer's window never took the keyboard\n" << failure();

    // The first refused from its window (past the tree and Accept): carol hears it, and the
    // second offer's window stays.
    ASSERT_TRUE(programrun::FocusWindow(dpy, firstWindow));
    Press(XK_Tab);
    Press(XK_Tab);
    Press(XK_space);
    ASSERT_TRUE(carol.PumpUntil([&] { return !refusedBy.empty(); }, 20000)) << failure();
    EXPECT_EQ(refusedBy.front(), "10002 first");
    const std::string inbox = b.Root() + "/inbox";
    fs::create_directories(inbox);
    ASSERT_TRUE(carol.PumpUntil([&] {
        const auto open = programrun::MappedWindowsNamed(dpy, "接收文件夹");
        return open.size() == 1 && open.front() != firstWindow;
    }, 20000)) << failure();
    AcceptInto(inbox, failure);
    ASSERT_TRUE(carol.PumpUntil([&] { return finished; }, 60000)) << failure();
    EXPECT_EQ(FolderProgramTree(inbox + "/second"), FolderProgramTree(second));
    EXPECT_FALSE(fs::exists(inbox + "/first"));
    one->Free();
    two->Free();
    carol.FreeClient();
    for (auto* program : { &programs.First(), &programs.Second() })
        program->Signal(SIGTERM);
    EXPECT_EQ(programs.First().Wait(20000), std::optional<int>(0)) << failure();
    EXPECT_EQ(programs.Second().Wait(20000), std::optional<int>(0)) << failure();
}

} // namespace

} // namespace ostrelo_folder_test
