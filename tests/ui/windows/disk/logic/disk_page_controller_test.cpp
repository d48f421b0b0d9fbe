// The network-disk page's controller against the loopback disk server over real sockets:
// connecting when shown, listing, uploads and downloads that arrive byte for byte through the
// mission queues, rename and delete, the replace questions, cancel-all stopping every running
// mission at the client, a lost connection, and names from the server that would leave the
// chosen folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "platform/MainThread.h"
#include "tests/support/LoopbackDiskServer.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/TestFiles.h"
#include "ui/windows/disk/logic/DiskPageController.h"

using namespace talvane;
using namespace talvane::windows::disk;
using talvane::test::LoopbackDiskServer;
using sockettest::PumpUntil;

namespace {

constexpr auto UpMissions = TMissionDirection::Upload;
constexpr auto DownMissions = TMissionDirection::Download;

// Lists one level only, by bare name, with folders and links included, so a temporary file left
// behind shows up too. The iterator throws if the folder does not exist.
std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Gives each test its own server, client, controller and temporary folder. The host callbacks only
// count or store what they are given, so tests drive the work by pumping with PumpUntil and then
// read the counters and the controller's missions.
class DiskPageControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::SetMainThread(); }

    void SetUp() override
    {
        // The account and the running server have to be there before a test calls ShowAndList,
        // which logs in as alice on the port the server reports.
        server.AddAccount("alice", "secret", 5000);
        server.Start();
        client = std::make_unique<TTalvaneNetWorkDiskClient>();
        client->InternalVersion = 65537;
        client->CheckIntervalMs = 10;
        controller = std::make_unique<TDiskPageController>(*client);
        controller->Host.ListingChanged = [this] { ++listings; };
        controller->Host.StateChanged = [this] { ++states; };
        controller->Host.MissionsChanged = [this] { ++missionChanges; };
        // The question is stored and not answered here, so it stays open until the test calls
        // pendingAnswer. That lets a test check what has happened while the controller is still
        // waiting.
        controller->Host.AskReplace = [this](const std::string& name, std::function<void(TReplaceAnswer)> answer) {
            asked.push_back(name);
            pendingAnswer = std::move(answer);
        };
        // mkdtemp writes the real name over the X characters, so this must be a writable array,
        // and folder may only be taken from it after the call.
        char pattern[] = "/tmp/disk-page-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder + "/chosen");
    }

    void TearDown() override
    {
        // The order matters: the controller is built on the client, so it goes first, then the
        // client, and the server last, so that the client still has its peer while it closes down.
        controller.reset();
        client.reset();
        server.Stop();
        // Finished threads are joined while pumping. Waiting for zero here keeps one test's
        // threads from running on into the next.
        EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }));
        // With an error code remove_all does not throw, so a failed clean-up cannot break the
        // tear-down.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Needs a client that is not connected, since Show must answer Connect. listings is never
    // reset, so on a second call in the same test its part of the condition already holds, and the
    // wait rests on the login and the loaded directory.
    bool ShowAndList()
    {
        EXPECT_EQ(controller->Show("127.0.0.1", uint16_t(server.Port()), "alice", "secret"), TDiskShowAction::Connect);
        return PumpUntil([&] { return client->LoggedIn() && client->CurrentDirectory()->Loaded && listings > 0; });
    }

    // The missions as they stand, for a failure's message.
    std::string Dump()
    {
        std::string out;
        for (TMissionDirection d : { UpMissions, DownMissions })
            for (const TDiskMission& m : controller->Missions().Missions(d))
                out += std::string(MissionStateName(m.State)) + " " + (m.Kind == TMissionKind::Folder ? "folder " : "file ")
                    + m.Name + " " + m.LocalPath + " " + std::to_string(m.DirectoryId) + " " + m.Key + " " + m.Error + "\n";
        return out;
    }

    // Ended does not mean succeeded: failed and cancelled missions are no longer active either.
    // Tests that need success must check each mission's State afterwards. The 60000 replaces
    // PumpUntil's default limit, as whole transfers run inside this wait.
    bool AllEnded()
    {
        return PumpUntil([&] { return !controller->Missions().AnyActive(); }, 60000);
    }

    // The pointer belongs to the client's current listing and is good only while that listing
    // keeps the entry, so look it up again after a refresh. It is null when no file has the name,
    // and several callers dereference it directly.
    const TTalvaneNetWorkDiskFile* FileNamed(const std::string& name)
    {
        for (const auto& f : client->CurrentDirectory()->Files)
            if (f->Name == name)
                return f.get();
        return nullptr;
    }

    // Writes beside the chosen folder, not inside it, so upload sources never appear in checks of
    // what a download left in chosen.
    std::string Local(const std::string& name, const std::string& content)
    {
        const std::string path = folder + "/" + name;
        testsupport::WriteFile(path, content);
        return path;
    }

    // Members are destroyed in reverse order, so even without the resets in TearDown the
    // controller would go before the client, and the client before the server.
    LoopbackDiskServer server;
    std::unique_ptr<TTalvaneNetWorkDiskClient> client;
    std::unique_ptr<TDiskPageController> controller;
    std::string folder;
    int listings = 0, states = 0, missionChanges = 0;
    std::vector<std::string> asked;
    // Holds one open question. The next question overwrites it, so tests take it out with
    // std::exchange before they answer.
    std::function<void(TReplaceAnswer)> pendingAnswer;
};

} // namespace

TEST_F(DiskPageControllerTest, ShowingThePageConnectsOnceAndListsTheRoot)
{
    // Port 0 is turned down without a connection, and it must leave nothing behind: ShowAndList
    // below still expects Connect from its own call.
    EXPECT_EQ(controller->Show("127.0.0.1", 0, "alice", "secret"), TDiskShowAction::NoServer);
    server.AddDirectory("alice", 0, "Photos");
    server.AddFile("alice", 0, "notes.txt", "hello");
    ASSERT_TRUE(ShowAndList());
    EXPECT_TRUE(controller->OwnDisk());
    EXPECT_EQ(client->CurrentDirectory()->SubDirectories.size(), 1u);
    EXPECT_EQ(client->CurrentDirectory()->Files.size(), 1u);
    // Later checks compare with this count, so they measure only the logins caused by the calls
    // that follow.
    const int logins = server.LoginCount();
    // Shown again as the same user (any case): nothing happens.
    EXPECT_EQ(controller->Show("127.0.0.1", uint16_t(server.Port()), "ALICE", "secret"), TDiskShowAction::Nothing);
    EXPECT_EQ(server.LoginCount(), logins);
    // As another user: the page connects again.
    server.AddAccount("bob", "pw", 10);
    EXPECT_EQ(controller->Show("127.0.0.1", uint16_t(server.Port()), "bob", "pw"), TDiskShowAction::ReconnectAs);
    // The name is part of the condition because LoggedIn alone could still be true from alice's
    // session.
    ASSERT_TRUE(PumpUntil([&] { return client->LoggedIn() && client->LoginName() == "bob"; }));
    EXPECT_EQ(server.LoginCount(), logins + 1);
    // A refused login leaves its result for the state label.
    controller->ConnectTo("127.0.0.1", uint16_t(server.Port()), "alice", "wrong", "alice");
    ASSERT_TRUE(PumpUntil([&] { return controller->LoginResult() == LoopbackDiskServer::kBadPassword; }));
    EXPECT_FALSE(client->LoggedIn());
}

TEST_F(DiskPageControllerTest, UploadsAndDownloadsArriveByteForByte)
{
    ASSERT_TRUE(ShowAndList());
    // The two contents differ in length, so files swapped between missions would fail the
    // comparisons.
    const std::string a = testsupport::RandomBytes(300000, 1);
    const std::string b = testsupport::RandomBytes(1500, 2);
    // With false the file is only queued, and ProcessUploads below starts the work. Tests that
    // leave the argument out never call it, and their missions run all the same.
    ASSERT_TRUE(controller->QueueUpload(Local("a.bin", a), false));
    ASSERT_TRUE(controller->QueueUpload(Local("b.txt", b), false));
    EXPECT_FALSE(controller->QueueUpload(folder + "/a.bin")) << "queued already";
    controller->ProcessUploads();
    // Checked before anything is pumped: the upload still waiting its turn counts as active just
    // like the running one.
    EXPECT_EQ(controller->Missions().ActiveCount(UpMissions), 2u);
    EXPECT_NE(controller->Missions().Running(UpMissions), nullptr);
    ASSERT_TRUE(AllEnded());
    for (const TDiskMission& m : controller->Missions().Missions(UpMissions))
        EXPECT_EQ(m.State, TMissionState::Finished) << m.LocalPath << " " << m.Error;
    // The stored file is compared with the bytes generated here, not with a later download, so
    // damage on the way up cannot be hidden by the way back.
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", 0, "a.bin"))), a);
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", 0, "b.txt"))), b);

    // Both back into a folder of the user's choice.
    const std::string chosen = folder + "/chosen";
    for (const char* name : { "a.bin", "b.txt" }) {
        // Nothing asks for a new listing here: the uploaded files must already be in the client's
        // current directory once the missions have ended.
        const TTalvaneNetWorkDiskFile* f = FileNamed(name);
        ASSERT_NE(f, nullptr) << name;
        ASSERT_TRUE(controller->QueueDownload(*f, chosen));
    }
    ASSERT_TRUE(AllEnded());
    for (const TDiskMission& m : controller->Missions().Missions(DownMissions))
        EXPECT_EQ(m.State, TMissionState::Finished) << m.LocalPath << " " << m.Error;
    EXPECT_EQ(testsupport::ReadFile(chosen + "/a.bin"), a);
    EXPECT_EQ(testsupport::ReadFile(chosen + "/b.txt"), b);
    // The temporary files were renamed into place: nothing else is left.
    EXPECT_EQ(FolderEntries(chosen), (std::set<std::string> { "a.bin", "b.txt" }));
    EXPECT_TRUE(asked.empty());
}

TEST_F(DiskPageControllerTest, RenameAndDeleteReachTheServerAndTheListing)
{
    const uint32_t dir = server.AddDirectory("alice", 0, "Old");
    const uint32_t file = server.AddFile("alice", 0, "gone.txt", "x");
    ASSERT_TRUE(ShowAndList());
    // Taken before the request, so a refresh that comes at any time after it is counted.
    int before = listings;
    // The 0 is the root, the same parent the directory was added under.
    ASSERT_TRUE(client->RenameItem(0, dir, "New"));
    ASSERT_TRUE(PumpUntil([&] { return listings > before; }));
    EXPECT_EQ(server.NameOf(dir), "New");
    before = listings;
    // Items go as text, one per line, with F before a file's id: id 7 would be sent as "F7" and a
    // line break.
    ASSERT_TRUE(client->DeleteItems("F" + std::to_string(file) + "\n"));
    ASSERT_TRUE(PumpUntil([&] { return listings > before; }));
    EXPECT_FALSE(server.Exists(file));
    EXPECT_EQ(client->CurrentDirectory()->Files.size(), 0u);
}

TEST_F(DiskPageControllerTest, ReplaceQuestionsAreAnsweredLaterAndRemembered)
{
    server.AddFile("alice", 0, "one.txt", "server one");
    server.AddFile("alice", 0, "two.txt", "server two");
    server.AddFile("alice", 0, "three.txt", "server three");
    ASSERT_TRUE(ShowAndList());
    const std::string chosen = folder + "/chosen";
    // The local copies must exist before the downloads are processed, for it is the name clash
    // that raises the question.
    for (const char* name : { "one.txt", "two.txt", "three.txt" })
        testsupport::WriteFile(chosen + "/" + name, "local");
    for (const char* name : { "one.txt", "two.txt", "three.txt" })
        ASSERT_TRUE(controller->QueueDownload(*FileNamed(name), chosen, false));
    // The first question comes from inside this call; no pumping is needed before asked is
    // checked.
    controller->ProcessDownloads();
    // No: the first stays as it was; the question for the second follows.
    ASSERT_EQ(asked, std::vector<std::string> { "one.txt" });
    // The exchange empties pendingAnswer before the answer runs. Answering No asks about two.txt
    // at once, which stores a new callback in pendingAnswer; called in place, the function would
    // be overwritten while it was still running.
    std::exchange(pendingAnswer, nullptr)(TReplaceAnswer::No);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "two.txt");
    // Yes to all: the second and the third are replaced without another question.
    std::exchange(pendingAnswer, nullptr)(TReplaceAnswer::YesToAll);
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(testsupport::ReadFile(chosen + "/one.txt"), "local");
    EXPECT_EQ(testsupport::ReadFile(chosen + "/two.txt"), "server two");
    EXPECT_EQ(testsupport::ReadFile(chosen + "/three.txt"), "server three");
    // A mission answered with No stays in the list as Cancelled, still at the front because it was
    // queued first.
    EXPECT_EQ(controller->Missions().Missions(DownMissions).front().State, TMissionState::Cancelled);

    // An upload over a same-named disk file asks too; cancel ends every mission.
    controller->Missions().ReplaceAnswer = TReplaceAnswer::None;
    asked.clear();
    ASSERT_TRUE(controller->QueueUpload(Local("one.txt", "new one"), false));
    ASSERT_TRUE(controller->QueueUpload(Local("other.txt", "other"), false));
    controller->ProcessUploads();
    ASSERT_EQ(asked, std::vector<std::string> { "one.txt" });
    // other.txt clashes with nothing, yet it ends as well: Cancel applies to the whole queue,
    // where No skipped a single file.
    std::exchange(pendingAnswer, nullptr)(TReplaceAnswer::Cancel);
    EXPECT_FALSE(controller->Missions().AnyActive());
    // FindFile gives 0 when there is no such file.
    EXPECT_EQ(server.FindFile("alice", 0, "other.txt"), 0u);
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", 0, "one.txt"))), "server one");
}

TEST_F(DiskPageControllerTest, CancelAllStopsEveryRunningMissionAtTheClient)
{
    // 1 << 20 is 1048576 bytes, far more than the 4096 the server sends before it stalls, so this
    // download cannot finish by itself.
    server.AddGeneratedFile("alice", 0, "held.bin", 1 << 20, 4);
    ASSERT_TRUE(ShowAndList());
    // The download stalls after its first bytes and stays running.
    server.SetHttpCutAfter(4096);
    server.SetHttpHoldOpen(true);
    const std::string chosen = folder + "/chosen";
    ASSERT_TRUE(controller->QueueDownload(*FileNamed("held.bin"), chosen));
    // 40 << 20 is 41943040 bytes, enough to keep the upload under way when CancelAll is called.
    std::string big(40 << 20, 'u');
    ASSERT_TRUE(controller->QueueUpload(Local("big.bin", big)));
    ASSERT_TRUE(controller->QueueUpload(Local("next.bin", "waiting")));
    // Both transfers must have reached the server first; otherwise the cancel might only meet
    // missions that had not really begun.
    ASSERT_TRUE(PumpUntil([&] { return server.UploadBytes() > 0 && server.HttpRequests() > 0; }));
    ASSERT_NE(client->Downloader(), nullptr);
    // One stream for two queued uploads: big.bin is running and next.bin is waiting.
    ASSERT_EQ(client->Streams().Count(), 1u);

    controller->CancelAll();
    // Both running missions were stopped at the client, not only the first upload.
    EXPECT_EQ(client->Downloader(), nullptr);
    EXPECT_EQ(client->Streams().Count(), 0u);
    // The client's side is cleared within CancelAll, but the server hears of it over the socket,
    // so this needs pumping. The count is one because next.bin had no upload to cancel.
    ASSERT_TRUE(PumpUntil([&] { return server.UploadCancels() == 1; }));
    EXPECT_FALSE(controller->Missions().AnyActive());
    for (TMissionDirection d : { UpMissions, DownMissions })
        for (const TDiskMission& m : controller->Missions().Missions(d))
            EXPECT_EQ(m.State, TMissionState::Cancelled) << m.LocalPath;
    EXPECT_EQ(server.FindFile("alice", 0, "next.bin"), 0u) << "the waiting upload never started";
    // The unfinished download left nothing in the folder.
    EXPECT_TRUE(FolderEntries(chosen).empty());
}

TEST_F(DiskPageControllerTest, ALostConnectionCancelsTheMissions)
{
    ASSERT_TRUE(ShowAndList());
    ASSERT_TRUE(controller->QueueUpload(Local("big.bin", std::string(40 << 20, 'z'))));
    ASSERT_TRUE(PumpUntil([&] { return server.UploadBytes() > 0; }));
    server.DropAll();
    // Both conditions are needed: a client that is logged out but still connecting has not
    // settled, and the ShowAndList below expects to start a new connection.
    ASSERT_TRUE(PumpUntil([&] { return !client->LoggedIn() && !client->Connecting(); }));
    EXPECT_FALSE(controller->Missions().AnyActive());
    EXPECT_EQ(client->Streams().Count(), 0u);
    // Shown again: it connects anew.
    ASSERT_TRUE(ShowAndList());
}

TEST_F(DiskPageControllerTest, NamesFromTheServerThatWouldLeaveTheFolderAreRefused)
{
    // Joined to the chosen folder, "../evil.txt" and "a/../../b.txt" would both land one level
    // above it, and ".." is that level itself. The last name climbs only where a backslash
    // separates folders, but it must be refused here too.
    const char* hostile[] = { "../evil.txt", "..", "a/../../b.txt", "sub\\..\\x.txt" };
    for (const char* name : hostile)
        server.AddFile("alice", 0, name, "bad");
    server.AddFile("alice", 0, "fine.txt", "good");
    ASSERT_TRUE(ShowAndList());
    const std::string chosen = folder + "/chosen";
    int refused = 0;
    for (const auto& f : client->CurrentDirectory()->Files) {
        if (f->Name == "fine.txt") {
            EXPECT_TRUE(controller->QueueDownload(*f, chosen));
        } else {
            EXPECT_FALSE(controller->QueueDownload(*f, chosen)) << f->Name;
            ++refused;
        }
    }
    // Proves that all four names reached the controller. Had the listing dropped them, the loop
    // would have passed without testing anything.
    EXPECT_EQ(refused, 4);
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(FolderEntries(chosen), std::set<std::string> { "fine.txt" });
    // The parent is checked as well, since that is where a name that climbs one level would have
    // been written.
    EXPECT_EQ(FolderEntries(folder), (std::set<std::string> { "chosen" }));
}

TEST_F(DiskPageControllerTest, AFailedDownloadLeavesNothingAndRunsAgainOnRetry)
{
    const uint32_t id = server.AddGeneratedFile("alice", 0, "cut.bin", 200000, 9);
    ASSERT_TRUE(ShowAndList());
    const std::string chosen = folder + "/chosen";
    // Hold-open is not set here, so the cut ends the transfer after 1000 of 200000 bytes and the
    // mission fails where the cancel-all test stalls.
    server.SetHttpCutAfter(1000);
    ASSERT_TRUE(controller->QueueDownload(*FileNamed("cut.bin"), chosen));
    ASSERT_TRUE(AllEnded());
    // A copy, not a reference: its key is used for the retry, which changes the mission in the
    // list. The state after the retry is therefore read from the list again.
    const TDiskMission m = controller->Missions().Missions(DownMissions).front();
    EXPECT_EQ(m.State, TMissionState::Failed);
    EXPECT_FALSE(m.Error.empty());
    EXPECT_TRUE(FolderEntries(chosen).empty()) << "the partial file was removed";
    // A negative value turns the cut off, so the retry can run to the end.
    server.SetHttpCutAfter(-1);
    controller->RetryMission(DownMissions, m.Key);
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(controller->Missions().Missions(DownMissions).front().State, TMissionState::Finished);
    EXPECT_EQ(testsupport::ReadFile(chosen + "/cut.bin"), testsupport::ReadFile(server.FilePath(id)));
    EXPECT_EQ(FolderEntries(chosen), std::set<std::string> { "cut.bin" });
}

namespace {

// Every file under root by its path inside root, with its content; folders end with "/".
std::map<std::string, std::string> TreeOf(const std::string& root)
{
    // Links are named, never followed (relative() would resolve them).
    std::map<std::string, std::string> tree;
    // By default this iterator does not descend into linked folders, so a link that points back up
    // cannot make the walk endless.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string inside = it->path().lexically_relative(root).string();
        // Must come before the folder test, because is_directory follows links and would record a
        // link to a folder as a folder.
        if (it->is_symlink())
            tree[inside] = "link";
        else if (it->is_directory())
            tree[inside + "/"] = "";
        else
            tree[inside] = testsupport::ReadFile(it->path().string());
    }
    return tree;
}

// Looks at direct children only and returns null when none matches. The pointer belongs to dir, so
// it lasts no longer than that listing.
const TTalvaneNetWorkDiskDirectory* SubNamed(const TTalvaneNetWorkDiskDirectory* dir, const std::string& name)
{
    for (const auto& d : dir->SubDirectories)
        if (d->Name == name)
            return d.get();
    return nullptr;
}

} // namespace

TEST_F(DiskPageControllerTest, AFolderTreeGoesUpAndComesBackByteForByte)
{
    ASSERT_TRUE(ShowAndList());
    const std::string tree = folder + "/tree";
    std::filesystem::create_directories(tree + "/sub/deeper");
    // An empty folder has no file to bring it along, so it shows that folders are created in their
    // own right.
    std::filesystem::create_directories(tree + "/hollow");
    testsupport::WriteFile(tree + "/a.bin", testsupport::RandomBytes(200000, 3));
    testsupport::WriteFile(tree + "/sub/b.txt", "bee");
    testsupport::WriteFile(tree + "/sub/deeper/c.bin", testsupport::RandomBytes(70000, 4));
    // A link back up would walk for ever: it is left out.
    std::filesystem::create_directory_symlink("..", tree + "/sub/loop");
    // Recorded before the upload and used as the reference for both directions. It also holds
    // "sub/loop" as a link, which is taken out before the downloaded tree is compared.
    const auto sent = TreeOf(tree);

    ASSERT_TRUE(controller->QueueUpload(tree));
    ASSERT_TRUE(AllEnded()) << Dump();
    for (const TDiskMission& m : controller->Missions().Missions(UpMissions))
        EXPECT_EQ(m.State, TMissionState::Finished) << m.LocalPath << " " << m.Error;
    const uint32_t up = server.FindDirectory("alice", 0, "tree");
    ASSERT_NE(up, 0u);
    const uint32_t sub = server.FindDirectory("alice", up, "sub");
    // If sub were 0, this would search the root, which has no folder named deeper, so the check
    // below covers sub as well.
    const uint32_t deeper = server.FindDirectory("alice", sub, "deeper");
    ASSERT_NE(deeper, 0u);
    EXPECT_NE(server.FindDirectory("alice", up, "hollow"), 0u);
    EXPECT_EQ(server.FindDirectory("alice", sub, "loop"), 0u);
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", up, "a.bin"))), sent.at("a.bin"));
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", sub, "b.txt"))), "bee");
    EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", deeper, "c.bin"))), sent.at("sub/deeper/c.bin"));
    // The listing is back where the user was.
    ASSERT_TRUE(PumpUntil([&] { return client->CurrentDirectory() == client->RootDirectory(); }));
    EXPECT_TRUE(asked.empty());

    // Uploaded again into the same place: the directories are found, not made twice, and the
    // files that are there already are asked about.
    ASSERT_TRUE(controller->QueueUpload(tree));
    // Unlike a single file, a folder's first question comes only after pumping, so the test has to
    // wait for it.
    ASSERT_TRUE(PumpUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked.front(), "c.bin") << "the deepest level runs first";
    std::exchange(pendingAnswer, nullptr)(TReplaceAnswer::YesToAll);
    ASSERT_TRUE(AllEnded()) << Dump();
    // The same ids as after the first upload show that the existing directories were used again.
    EXPECT_EQ(server.FindDirectory("alice", 0, "tree"), up);
    EXPECT_EQ(server.FindDirectory("alice", up, "sub"), sub);

    // Down into a chosen folder: the same tree, without the link.
    const TTalvaneNetWorkDiskDirectory* onDisk = SubNamed(client->RootDirectory(), "tree");
    ASSERT_NE(onDisk, nullptr);
    const std::string chosen = folder + "/chosen";
    ASSERT_TRUE(controller->QueueDownload(*onDisk, chosen));
    ASSERT_TRUE(AllEnded()) << Dump();
    for (const TDiskMission& m : controller->Missions().Missions(DownMissions))
        EXPECT_EQ(m.State, TMissionState::Finished) << m.LocalPath << " " << m.Error;
    auto expected = sent;
    expected.erase("sub/loop");
    EXPECT_EQ(TreeOf(chosen + "/tree"), expected);
    EXPECT_EQ(FolderEntries(chosen), std::set<std::string> { "tree" });
    EXPECT_TRUE(PumpUntil([&] { return client->CurrentDirectory() == client->RootDirectory(); }));
}

TEST_F(DiskPageControllerTest, NamesInADownloadedFolderNeverLeaveTheChosenFolder)
{
    const uint32_t top = server.AddDirectory("alice", 0, "top");
    server.AddFile("alice", top, "../escape.txt", "bad");
    server.AddFile("alice", top, "..", "bad");
    server.AddFile("alice", top, "ok.txt", "good");
    // Taken literally, this folder's files would land in chosen itself, beside top.
    const uint32_t up = server.AddDirectory("alice", top, "..");
    server.AddFile("alice", up, "above.txt", "bad");
    // From chosen/top, "x/../.." goes into x, back to top and then up to chosen, so far.txt would
    // also end up outside top.
    const uint32_t slash = server.AddDirectory("alice", top, "x/../..");
    server.AddFile("alice", slash, "far.txt", "bad");
    const uint32_t fine = server.AddDirectory("alice", top, "fine");
    server.AddFile("alice", fine, "in.txt", "good too");
    // A folder that is a link planted where the download would make its folder is not followed.
    const uint32_t planted = server.AddDirectory("alice", top, "planted");
    server.AddFile("alice", planted, "through.txt", "bad");
    // A hostile name of the folder itself is refused outright.
    server.AddDirectory("alice", 0, "../outside");
    ASSERT_TRUE(ShowAndList());
    const std::string chosen = folder + "/chosen";
    std::filesystem::create_directory(folder + "/elsewhere");
    // top is made in advance so that the link can wait at exactly the path where the download
    // wants its planted folder.
    std::filesystem::create_directories(chosen + "/top");
    std::filesystem::create_directory_symlink(folder + "/elsewhere", chosen + "/top/planted");
    const TTalvaneNetWorkDiskDirectory* outside = SubNamed(client->RootDirectory(), "../outside");
    const TTalvaneNetWorkDiskDirectory* topDir = SubNamed(client->RootDirectory(), "top");
    ASSERT_TRUE(outside && topDir);
    EXPECT_FALSE(controller->QueueDownload(*outside, chosen));
    ASSERT_TRUE(controller->QueueDownload(*topDir, chosen));
    ASSERT_TRUE(AllEnded()) << Dump();
    // One comparison covers everything: the good files arrived, no refused name left a file or
    // folder, and the link is still a link and was not replaced by a real folder.
    EXPECT_EQ(TreeOf(chosen), (std::map<std::string, std::string> { { "top/", "" }, { "top/ok.txt", "good" },
                                  { "top/fine/", "" }, { "top/fine/in.txt", "good too" }, { "top/planted", "link" } }));
    // Had the link been followed, through.txt would be here.
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/elsewhere"));
    EXPECT_EQ(FolderEntries(folder), (std::set<std::string> { "chosen", "elsewhere" }));
    // The blocked folder must be reported as Failed, not passed over in silence, so that the user
    // can see it did not arrive.
    bool plantedFailed = false;
    for (const TDiskMission& m : controller->Missions().Missions(DownMissions))
        plantedFailed |= m.Name == "planted" && m.State == TMissionState::Failed;
    EXPECT_TRUE(plantedFailed);
}

TEST_F(DiskPageControllerTest, ALocalFolderListsItsFoldersThenItsFilesWithoutLinksToFolders)
{
    const std::string tree = folder + "/list";
    std::filesystem::create_directories(tree + "/zeta");
    std::filesystem::create_directories(tree + "/alpha");
    testsupport::WriteFile(tree + "/b.txt", "bb");
    testsupport::WriteFile(tree + "/a.txt", "a");
    std::filesystem::create_directory_symlink(folder, tree + "/up");
    // A link to a file is listed like a file and with its target's size, 1 byte here, while the
    // link to a folder above is left out.
    std::filesystem::create_symlink(tree + "/a.txt", tree + "/also-a.txt");
    // Kind, name, size and path go into one string, so a single comparison checks the order too.
    // b.txt with its two bytes becomes "F:b.txt:2:path ".
    std::string listed;
    for (const TFolderItem& item : LocalFolderItems(tree))
        listed += std::string(item.Kind == TMissionKind::Folder ? "D:" : "F:") + item.Name + ":" + std::to_string(item.Size) + ":"
            + (item.LocalPath == tree + "/" + item.Name ? "path " : "wrong path ");
    // Each group is sorted by name, not by creation: zeta was made first but follows alpha. a.txt
    // comes before also-a.txt because a dot sorts before a letter.
    EXPECT_EQ(listed, "D:alpha:0:path D:zeta:0:path F:a.txt:1:path F:also-a.txt:1:path F:b.txt:2:path ");
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(LocalFolderItems(folder + "/none").empty());
}
