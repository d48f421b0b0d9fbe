// The network-disk client against the loopback disk server over real loopback sockets:
// login results and failures, listings in parts, create, rename, share with another user,
// delete, used space, keep-alive and silence on the test clock, and HTTP downloads
// (direct and through a proxy) that must arrive byte-identical.
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/LoopbackDiskServer.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/MainThread.h"
#include "tests/support/ProxyServers.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "platform/Tick.h"
#include "core/net/Wmd5.h"

using namespace talvane;
using talvane::test::LoopbackDiskServer;

using testsupport::ReadFile;

namespace {

using sockettest::PumpUntil;

// Waits for what another thread does without running the main thread's hand-offs: one queued
// meanwhile stays queued until the test pumps.
bool WaitWithoutPumping(const std::function<bool()>& done, int ms = 10000)
{
    // The deadline runs on the real steady clock, so a test that has put the platform on a
    // TestClock still gets its timeout even if it never advances that clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The fixture runs one disk server and one default client per test. The handlers MakeClient
// installs only append to or count in the fields below, and LogIn and List start a request and
// pump until those records change. A test that needs other events sets further handlers on the
// client itself.
class NetWorkDiskClientTest : public ::testing::Test {
protected:
    // The thread that runs the tests is registered as the main thread before any client exists.
    // The state-change handler in MakeClient and the progress handlers in the transfer tests check
    // that they are called on it.
    static void SetUpTestSuite() { platform::SetMainThread(); }

    void SetUp() override
    {
        // The last argument is the quota in units of 1024 * 1024 bytes: 5000 becomes the
        // 5242880000 that LoginResults expects from DiskSize(), and bob's 10 is small enough for
        // an 11 MB upload to be refused.
        server.AddAccount("alice", "secret", 5000);
        server.AddAccount("bob", "hunter2", 10);
        // Started before MakeClient, which copies server.Port() into the client's connection.
        server.Start();
        client = MakeClient();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/netdisk-client-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    // The order matters. The client goes first, while the server and the fields its handlers write
    // to still exist; then the server stops; then pumping lets the remaining threads be joined, so
    // none is carried over into the next test. The folder goes last, with an error code so that a
    // failed removal does not throw out of TearDown.
    void TearDown() override
    {
        client.reset();
        server.Stop();
        // Receive threads of closed connections hand their last event to this thread.
        EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Each client made here reports into the same fixture fields, including the second one that
    // the sharing test creates for bob. Waits must therefore look for a change in a record and not
    // for an absolute count.
    std::unique_ptr<TTalvaneNetWorkDiskClient> MakeClient()
    {
        auto c = std::make_unique<TTalvaneNetWorkDiskClient>();
        c->InternalVersion = 65537;
        // A short interval lets the client's periodic check come round several times within the
        // 100 ms pumps with which the timing tests show that nothing has happened yet.
        c->CheckIntervalMs = 10;
        c->Connection().SetServerAddress("127.0.0.1");
        c->Connection().SetServerPort(server.Port());
        auto* raw = c.get();
        c->OnLoginResult = [this](TTalvaneNetWorkDiskClient*, uint8_t r) { loginResults.push_back(r); };
        c->OnLoginFailed = [this](TTalvaneNetWorkDiskClient*, const std::exception& e) { failures.push_back(e.what()); };
        c->OnConnectStateChanged = [this, raw](TTalvaneNetWorkDiskClient*) {
            ++stateChanges;
            EXPECT_TRUE(platform::IsMainThread());
            (void)raw;
        };
        c->OnDirectoryListReady = [this](TTalvaneNetWorkDiskClient*) { ++listings; };
        return c;
    }

    // Returns true only for an accepted login. A refusal also ends the wait, through a new entry
    // in loginResults, but then LoggedIn() is false. The wait ends on anything in failures too,
    // and that list is not cleared here: a test that provoked a failure must clear it before it
    // calls LogIn again.
    bool LogIn(TTalvaneNetWorkDiskClient& c, const std::string& user, const std::string& password,
        const std::string& owner)
    {
        const size_t before = loginResults.size();
        c.Login(user, password, owner);
        return PumpUntil([&] { return loginResults.size() > before || !failures.empty(); }) && c.LoggedIn();
    }

    // Passing true makes the client ask the server even for a directory that is already loaded, so
    // the call can be repeated to pick up what was added on the server in the meantime. It returns
    // once the next listing is complete.
    bool List(TTalvaneNetWorkDiskClient& c, TTalvaneNetWorkDiskDirectory* d)
    {
        const int before = listings;
        c.OpenDirectory(d, true);
        return PumpUntil([&] { return listings > before; });
    }

    LoopbackDiskServer server;
    // Members are destroyed in reverse order, so the records below would go before this client,
    // whose handlers write to them. That is why TearDown resets it explicitly.
    std::unique_ptr<TTalvaneNetWorkDiskClient> client;
    std::string folder;
    std::vector<uint8_t> loginResults;
    std::vector<std::string> failures;
    int stateChanges = 0;
    int listings = 0;
};

} // namespace

// One client goes through all the cases, so the second login starts while the first is still in
// force and the later ones start after a refusal has closed the connection.
TEST_F(NetWorkDiskClientTest, LoginResults)
{
    // Alice owns a directory but shares it with no one. Bob's correct password in the last case
    // therefore still ends in kNotShared.
    server.AddDirectory("alice", 0, "shared-with-nobody");
    struct Case {
        const char* user;
        const char* password;
        const char* owner;
        uint8_t result;
    };
    // A wrong password and an unknown user get the same code, while an unknown owner and an owner
    // who shares nothing with the user have codes of their own.
    const Case cases[] = {
        { "alice", "secret", "alice", 0 },
        { "alice", "wrong", "alice", LoopbackDiskServer::kBadPassword },
        { "carol", "x", "carol", LoopbackDiskServer::kBadPassword },
        { "alice", "secret", "nobody", LoopbackDiskServer::kNoSuchOwner },
        { "bob", "hunter2", "alice", LoopbackDiskServer::kNotShared },
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the size check below proves that this one login gave
        // exactly one result.
        loginResults.clear();
        const bool in = LogIn(*client, c.user, c.password, c.owner);
        ASSERT_EQ(loginResults.size(), 1u) << c.user << "/" << c.owner;
        EXPECT_EQ(loginResults[0], c.result) << c.user << "/" << c.owner;
        EXPECT_EQ(in, c.result == 0);
        EXPECT_FALSE(client->Connecting());
        if (c.result == 0) {
            EXPECT_EQ(client->DiskSize(), 5242880000LL);
            EXPECT_EQ(client->DownloadBaseUrl(), server.DownloadBase());
            EXPECT_NE(client->CheckThread(), nullptr);
        } else {
            // A refusal closes the connection.
            EXPECT_TRUE(PumpUntil([&] { return !client->Connection().Connected(); }));
        }
    }
    // A refusal is an answer from the server and arrives through OnLoginResult; OnLoginFailed is
    // kept for logins that got no answer.
    EXPECT_TRUE(failures.empty());
}

TEST_F(NetWorkDiskClientTest, ConnectFailureAndMissingOrLostAnswer)
{
    // Nothing listens on the port.
    client->Connection().SetServerPort(sockettest::FreeTcpPort());
    client->Login("alice", "secret", "alice");
    ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }));
    EXPECT_FALSE(client->Connecting());
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_TRUE(PumpUntil([&] { return client->ConnectThread() == nullptr; }));

    // The server takes the login but never answers: 30 s on the test clock.
    platform::TestClock clock;
    failures.clear();
    server.SetIgnoreLogin(true);
    client->Connection().SetServerPort(server.Port());
    client->Login("alice", "secret", "alice");
    // The clock may move only once the server has the login. Advancing earlier could use up part
    // of the 30 s before the wait for the answer has begun.
    ASSERT_TRUE(PumpUntil([&] { return server.LoginCount() == 1; }));
    EXPECT_TRUE(client->Connecting());
    clock.Advance(29999);
    // The result is ignored on purpose: this pump gives a premature timeout 100 ms of real time to
    // show itself, and the next line checks that none came. The 1 ms that follows brings the total
    // to exactly 30000, where the failure is due.
    PumpUntil([&] { return !failures.empty(); }, 100);
    EXPECT_TRUE(failures.empty());
    clock.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures[0], "等待服务器响应超时");
    EXPECT_TRUE(PumpUntil([&] { return !client->Connection().Connected(); }));

    // The server drops the connection before answering.
    failures.clear();
    // The server is still told to ignore logins, so the login is counted but stays unanswered,
    // which leaves time to drop the connection in between.
    client->Login("alice", "secret", "alice");
    ASSERT_TRUE(PumpUntil([&] { return server.LoginCount() == 2; }));
    server.DropAll();
    ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures[0], "连接已断开");
    EXPECT_FALSE(client->Connecting());
}

TEST_F(NetWorkDiskClientTest, SecondLoginKeepsTheTreeForTheSameUserInAnyCase)
{
    server.AddDirectory("alice", 0, "d");
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    ASSERT_TRUE(List(*client, client->RootDirectory()));
    // Comparing this pointer after the second login shows that the same root object was kept, not
    // that an equal tree was built again.
    auto* root = client->RootDirectory();
    ASSERT_EQ(root->SubDirectories.size(), 1u);
    ASSERT_TRUE(LogIn(*client, "ALICE", "secret", "Alice"));
    EXPECT_EQ(client->RootDirectory(), root);
    EXPECT_EQ(root->SubDirectories.size(), 1u);
    // Another disk owner: the tree starts over (the login itself is refused here).
    LogIn(*client, "alice", "secret", "bob");
    // One object is left, the root: the directory \"d\" listed above is gone although the server
    // refused the login.
    EXPECT_EQ(client->Tree().ObjectCount(), 1u);
}

TEST_F(NetWorkDiskClientTest, ListingFiveThousandItemsInParts)
{
    // The bulk items are half directories and half files, which gives the 2500 of each checked
    // below. A file's number is also its size, so the last one, file4999, has 4999 bytes.
    server.AddBulk("alice", 0, 5000);
    server.SetListingPartSize(20000);
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    const int before = server.ListCount();
    listings = 0;
    client->Refresh();
    // The event fires once for the whole listing, not once per part, and the check that follows
    // shows that a single request brought all the parts.
    ASSERT_TRUE(PumpUntil([&] { return listings == 1; }));
    EXPECT_EQ(server.ListCount(), before + 1);
    auto* root = client->RootDirectory();
    EXPECT_TRUE(root->Loaded);
    EXPECT_EQ(root->SubDirectories.size(), 2500u);
    EXPECT_EQ(root->Files.size(), 2500u);
    EXPECT_EQ(root->Files.back()->Name, "file4999");
    EXPECT_EQ(root->Files.back()->Size, 4999);
    EXPECT_EQ(client->CurrentDirectory(), root);

    // Created directly on the server, so the client learns of it from the forced listing that
    // follows: 2500 directories become 2501. That listing also puts the directory into the tree,
    // which FindDirectory(smallId) below depends on.
    const uint32_t smallId = server.AddDirectory("alice", 0, "small");
    server.AddBulk("alice", smallId, 40);
    ASSERT_TRUE(List(*client, client->RootDirectory()));
    EXPECT_EQ(client->RootDirectory()->SubDirectories.size(), 2501u);

    // Sent one byte per write and in several parts, a listing still arrives whole.
    server.SetByteByByte(true);
    // Small parts together with single-byte writes split frames at every possible place, so the
    // client has to put headers and bodies together from fragments.
    server.SetListingPartSize(200);
    ASSERT_TRUE(List(*client, client->Tree().FindDirectory(smallId)));
    server.SetByteByByte(false);
    EXPECT_EQ(client->CurrentDirectory()->ID(), smallId);
    EXPECT_EQ(client->CurrentDirectory()->SubDirectories.size() + client->CurrentDirectory()->Files.size(), 40u);

    // A loaded directory opens without asking the server again.
    const int asked = server.ListCount();
    client->OpenDirectory(client->RootDirectory(), false);
    EXPECT_EQ(server.ListCount(), asked);
}

TEST_F(NetWorkDiskClientTest, CreateRenameShareWithAnotherUserAndDelete)
{
    // The five bytes of \"hello\" come back in the used-space figures at the end of the test.
    const uint32_t fileId = server.AddFile("alice", 0, "notes.txt", "hello");
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    ASSERT_TRUE(List(*client, client->RootDirectory()));

    TTalvaneNetWorkDiskDirectory* created = nullptr;
    client->OnNewDirResult = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) { created = d; };
    ASSERT_TRUE(client->NewDirectory("项目"));
    ASSERT_TRUE(PumpUntil([&] { return created != nullptr; }));
    EXPECT_EQ(created->Name, "项目");
    EXPECT_EQ(server.NameOf(created->ID()), "项目");
    // The later steps address the directory by its ID, which stays the same through the rename,
    // and can still look it up after the delete, when the object behind created is no longer in
    // the tree.
    const uint32_t dirId = created->ID();

    bool renamed = false;
    client->OnRenamedDir = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) { renamed = d->Name == "共享"; };
    ASSERT_TRUE(client->RenameItem(nwdKindDirectory, dirId, "共享"));
    ASSERT_TRUE(PumpUntil([&] { return renamed; }));
    bool fileRenamed = false;
    client->OnRenamedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*) { fileRenamed = true; };
    ASSERT_TRUE(client->RenameItem(nwdKindFile, fileId, "readme.txt"));
    ASSERT_TRUE(PumpUntil([&] { return fileRenamed; }));
    EXPECT_EQ(client->Tree().FindFile(fileId)->Name, "readme.txt");

    std::string sharedWith;
    client->OnGetDirShareSet = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) { sharedWith = d->ShareUsers; };
    // The users go out as one string with a line break between names, and the same form comes back
    // in ShareUsers, both here and in the listing bob gets.
    ASSERT_TRUE(client->SetShareState(nwdKindDirectory, dirId, "bob\ncarol", false, true));
    ASSERT_TRUE(PumpUntil([&] { return !sharedWith.empty(); }));
    EXPECT_EQ(sharedWith, "bob\ncarol");
    // Added on the server after alice's listing, so her client has no entry for this file. Its
    // eight bytes make the difference between the two used sizes checked after the delete.
    server.AddFile("alice", dirId, "plan.doc", "the plan");

    // Bob reads Alice's disk: he sees the shared directory and what is in it, nothing else.
    auto bob = MakeClient();
    ASSERT_TRUE(LogIn(*bob, "bob", "hunter2", "alice"));
    ASSERT_TRUE(List(*bob, bob->RootDirectory()));
    ASSERT_EQ(bob->RootDirectory()->SubDirectories.size(), 1u);
    // Alice's file in the root, by now called readme.txt, was not shared and must not show up
    // here.
    EXPECT_TRUE(bob->RootDirectory()->Files.empty());
    auto* shared = bob->RootDirectory()->SubDirectories[0].get();
    EXPECT_EQ(shared->Name, "共享");
    EXPECT_EQ(shared->ShareUsers, "bob\ncarol");
    ASSERT_TRUE(List(*bob, shared));
    ASSERT_EQ(shared->Files.size(), 1u);
    EXPECT_EQ(shared->Files[0]->Name, "plan.doc");
    bob.reset();

    // Delete the directory and the file; the used size follows the file.
    std::string deleted;
    client->OnDeleteResult = [&](TTalvaneNetWorkDiskClient*, const std::string& l) { deleted = l; };
    bool used = false;
    client->OnGettedUsedSpaceSize = [&](TTalvaneNetWorkDiskClient*) { used = true; };
    ASSERT_TRUE(client->GetUsedSpaceSize());
    ASSERT_TRUE(PumpUntil([&] { return used; }));
    EXPECT_EQ(client->UsedSize(), 5 + 8);
    // Each pair is a flag, true for a directory, followed by the ID. One request removes both
    // kinds.
    ASSERT_TRUE(client->DeleteItems(BuildNWDDeleteList({ { true, dirId }, { false, fileId } })));
    ASSERT_TRUE(PumpUntil([&] { return !deleted.empty(); }));
    EXPECT_EQ(client->Tree().FindDirectory(dirId), nullptr);
    EXPECT_EQ(client->Tree().FindFile(fileId), nullptr);
    EXPECT_FALSE(server.Exists(dirId));
    // The server reported 5 + 8 = 13. The client takes off the 5 bytes of the file it knows and is
    // left with 8, the size of plan.doc inside the deleted directory. The next GetUsedSpaceSize
    // replaces that with the server's own figure, 0.
    EXPECT_EQ(client->UsedSize(), 8); // the directory's own content is not subtracted locally
    used = false;
    ASSERT_TRUE(client->GetUsedSpaceSize());
    ASSERT_TRUE(PumpUntil([&] { return used; }));
    EXPECT_EQ(client->UsedSize(), 0);
}

TEST_F(NetWorkDiskClientTest, DiskFullAndMalformedFramesFromTheServer)
{
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    bool full = false;
    client->OnNoSpace = [&](TTalvaneNetWorkDiskClient*) { full = true; };
    // A frame is a type byte, a two-byte length with the low byte first, and the body. The length
    // covers the whole frame: 1 + 2 + 8 = 11. The eight body bytes, also low byte first, hold
    // 0x10, the 16 that UsedSize() takes over.
    server.PushRaw({ 9, 11, 0, 0x10, 0, 0, 0, 0, 0, 0, 0 });
    ASSERT_TRUE(PumpUntil([&] { return full; }));
    EXPECT_EQ(client->UsedSize(), 16);

    // A length below 3 cannot be resynchronised: the client closes the connection.
    const int changes = stateChanges;
    // The length here is 1, less than the three bytes of the header itself, so there is no telling
    // where the next frame would begin.
    server.PushRaw({ 8, 1, 0, 0, 0 });
    // Waits for the state-change event as well as for the closed connection, because the event
    // reaches the main thread separately.
    ASSERT_TRUE(PumpUntil([&] { return !client->Connection().Connected() && stateChanges > changes; }));
    EXPECT_FALSE(client->LoggedIn());
}

TEST_F(NetWorkDiskClientTest, KeepAliveEchoesAndSilenceDrops)
{
    // The first advance of 30001 takes the tick from 2^32 - 1000 to 2^32 + 29001, so code that
    // kept only the low 32 bits of a tick on one side of a comparison would go wrong here.
    platform::TestClock clock((platform::Tick(1) << 32) - 1000);   // passes 2^32 on its first advance
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    // Only echoes answered: the link stays up well past the silence limit.
    for (int i = 1; i <= 12; ++i) {
        clock.Advance(30001);
        // Each round is finished before the clock moves again. Otherwise an answer could be noted
        // at a later tick, and the echo count would no longer match the round.
        ASSERT_TRUE(PumpUntil([&] { return server.EchoCount() == i; })) << i;
        // The echo's answer counts as hearing from the server.
        ASSERT_TRUE(PumpUntil([&] { return client->LastReceiveTick() == clock.Now(); })) << i;
    }
    EXPECT_TRUE(client->LoggedIn());

    // Nothing from the server for 300 s: the client drops the connection.
    server.SetSilent(true);
    const int changes = stateChanges;
    clock.Advance(299999);
    // The condition is never true, so this simply pumps for 100 ms of real time and gives a drop
    // that comes too early the chance to happen.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(client->LoggedIn());
    clock.Advance(2);
    ASSERT_TRUE(PumpUntil([&] { return !client->LoggedIn(); }));
    EXPECT_GT(stateChanges, changes);
    EXPECT_FALSE(client->Connection().Connected());
    EXPECT_TRUE(PumpUntil([&] { return client->CheckThread() == nullptr; }));
}

// A loaded machine may keep the connect thread from coming back out of its write of the login
// until the answer has been handled and the clock has moved on: the keep-alive still counts
// from when the login went, and the echo goes 30 s after it.
TEST_F(NetWorkDiskClientTest, TheKeepAliveCountsFromTheLoginsSendNotFromItsLateReturn)
{
    platform::TestClock clock;
    struct TSender {
        std::atomic<bool> clockMoved { false }, returned { false };
    };
    // Shared with the handler, so the flags outlive the test body should the connect thread still
    // be inside the handler when an assertion ends the test.
    auto sender = std::make_shared<TSender>();
    TBlockingTCPClient& link = client->Connection();
    // Wraps the handler the client installed itself: the capture copies the old one before the
    // assignment replaces it. A send from a thread other than the main one is held until the clock
    // has moved and only then passed on, so the client hears of its login's send 30001 ms late.
    // Once clockMoved is set, later sends pass straight through.
    link.OnSent = [sent = link.OnSent, sender](TBlockingTCPClient* c, int count) {
        if (!platform::IsMainThread())
            WaitWithoutPumping([&] { return sender->clockMoved.load(); });
        if (sent)
            sent(c, count);
        if (!platform::IsMainThread())
            sender->returned = true;
    };
    // The login completes although the connect thread is still held in OnSent, so the answer is
    // handled before the send has returned.
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    clock.Advance(30001);
    sender->clockMoved = true;
    // Nothing is pumped until the held handler has finished, so its late return comes before the
    // keep-alive is looked at. The clock now stays at 30001: had the return set the last send to
    // that tick, the next echo would not be due and the wait below would run out.
    ASSERT_TRUE(WaitWithoutPumping([&] { return sender->returned.load(); }));
    EXPECT_TRUE(PumpUntil([&] { return server.EchoCount() == 1; })) << "last send at " << client->LastSentTick()
                                                                    << ", now " << clock.Now();
}

// An answer read on the connection's thread counts as heard when it was read, even when the
// main thread takes it only after the clock moved on: nearly the silence limit later, the rest
// of the limit still drops the link.
TEST_F(NetWorkDiskClientTest, TheSilenceCountsFromTheReadNotFromTheMainThreadsLateTurn)
{
    platform::TestClock clock;
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    // Moves the clock away from the tick of the login's answer, so that the echo frame's arrival
    // can be told apart from it.
    clock.Advance(1000);
    // A bare header: the type and a length of 3, with no body.
    server.PushRaw({ uint8_t(nwdEcho), 3, 0 });
    // The read is noted; its hand-off waits for the main thread.
    ASSERT_TRUE(WaitWithoutPumping([&] { return client->LastReceiveTick() == clock.Now(); }));
    // The hand-off is still queued while the clock moves on to 299999 ms after this tick. If
    // handling it on the main thread set the receive tick again, the 2 ms added below would not
    // reach the limit and the link would stay up.
    const platform::Tick heard = clock.Now();
    server.SetSilent(true);
    clock.Advance(299999);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(client->LastReceiveTick(), heard);
    EXPECT_TRUE(client->LoggedIn());
    clock.Advance(2);
    EXPECT_TRUE(PumpUntil([&] { return !client->LoggedIn(); }));
}

TEST_F(NetWorkDiskClientTest, DownloadsArriveByteIdentical)
{
    struct Case {
        const char* name;
        int64_t size;
    };
    const Case cases[] = { { "empty.bin", 0 }, { "small.txt", 1500 }, { "big.bin", 100LL * 1024 * 1024 } };
    // Progress is reported at most every 500 ms of the test clock, which the wait moves on.
    platform::TestClock clock;
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    for (const auto& c : cases) {
        const uint32_t id = server.AddGeneratedFile("alice", 0, c.name, c.size, 7);
        TTalvaneNWDFileDownloader* done = nullptr;
        int progress = 0;
        bool progressOnMain = true;
        // The downloader is examined inside its own event. After the wait done serves only as a
        // flag, since by then the client no longer holds a downloader.
        client->OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
            done = d;
            EXPECT_EQ(d->FileId, id);
            EXPECT_TRUE(d->Completed.load());
            EXPECT_EQ(d->Position.load(), c.size);
            EXPECT_EQ(d->Size.load(), c.size);
        };
        client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
            ADD_FAILURE() << c.name << ": " << d->ErrorText;
            done = d;
        };
        client->OnDownloadFileTransmitting = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) {
            ++progress;
            progressOnMain = progressOnMain && platform::IsMainThread();
        };
        const std::string target = NetWorkDiskLocalPath(folder, c.name);
        client->DownloadFile(id, target);
        // The condition advances the clock by 200 ms each time it is polled, so every third poll
        // passes the 500 ms between progress reports. The 60000 is the limit for the wait as a
        // whole.
        ASSERT_TRUE(PumpUntil([&] {
            clock.Advance(200);
            return done != nullptr;
        }, 60000)) << c.name;
        EXPECT_EQ(client->Downloader(), nullptr);
        EXPECT_TRUE(progressOnMain);
        MD5Digest got {}, want {};
        ASSERT_TRUE(MD5OfFile(target, got));
        ASSERT_TRUE(MD5OfFile(server.FilePath(id), want));
        EXPECT_TRUE(MD5DigestsEqual(got, want)) << c.name;
        EXPECT_EQ(std::filesystem::file_size(target), static_cast<uintmax_t>(c.size));
        // Progress is required only of the large file; the others can finish before the first
        // report is due.
        if (c.size > 10 * 1024 * 1024) {
            EXPECT_GT(progress, 0);
        }
        std::filesystem::remove(target);
    }
}

TEST_F(NetWorkDiskClientTest, DownloadFailuresAreReportedAsAborts)
{
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    const uint32_t id = server.AddGeneratedFile("alice", 0, "f.bin", 200000, 3);
    struct Case {
        const char* name;
        uint32_t fileId;
        std::string target;
        int64_t cutAfter;
    };
    // The cases fail at different points: the server does not know the ID, the local file cannot
    // be created because its folder is missing, and the body ends after 1000 of 200000 bytes. The
    // last must not pass for a complete download. A cutAfter of -1 means no cut.
    const Case cases[] = {
        { "unknown file", 4000000000u, folder + "/a", -1 },
        { "no such folder", id, folder + "/missing/dir/f.bin", -1 },
        { "cut short", id, folder + "/b", 1000 },
    };
    for (const auto& c : cases) {
        server.SetHttpCutAfter(c.cutAfter);
        std::string error;
        bool completed = false;
        client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
            error = d->ErrorText.empty() ? "?" : d->ErrorText;
        };
        client->OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { completed = true; };
        client->DownloadFile(c.fileId, c.target);
        ASSERT_TRUE(PumpUntil([&] { return !error.empty() || completed; })) << c.name;
        EXPECT_FALSE(completed) << c.name;
        EXPECT_EQ(client->Downloader(), nullptr);
    }

    // A planted symbolic link at the target is not followed.
    server.SetHttpCutAfter(-1);
    const std::string outside = folder + "/outside";
    { std::ofstream(outside) << "keep"; }
    // The link points to an existing file with known content, so writing through it would show as
    // a change to \"keep\".
    std::filesystem::create_symlink(outside, folder + "/link");
    std::string error;
    client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) { error = d->ErrorText; };
    client->DownloadFile(id, folder + "/link");
    ASSERT_TRUE(PumpUntil([&] { return !error.empty(); }));
    EXPECT_EQ(ReadFile(outside), "keep");
}

TEST_F(NetWorkDiskClientTest, DownloadGoesThroughTheConnectionsProxy)
{
    sockettest::TinyProxy http(server.HttpPort(), "pu", "pp");
    sockettest::DanteProxy socks(sockettest::DanteProxy::Auth::None);
    if (!http.Ok() || !socks.Ok())
        TALVANE_SKIP_UNLESS_CI("tinyproxy or danted did not start: " << http.Log() << socks.Log());
    const int closedPort = sockettest::FreeTcpPort();
    // The login runs before any proxy is set and so goes directly to the server. The proxy
    // settings changed in the loop then affect the downloads, which read them from the same
    // connection object.
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    const uint32_t id = server.AddFile("alice", 0, "p.txt", "through the proxy");
    struct Case {
        const char* name;
        TProxyType type;
        int port;
        const char* user;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        { "http with basic", ptHttp, http.Port(), "pu", "pp", true },
        { "http, wrong password", ptHttp, http.Port(), "pu", "nope", false },
        { "socks5", ptSocks5, socks.Port(), "", "", true },
        // The download really takes the proxy: a dead one fails it.
        { "proxy down", ptHttp, closedPort, "", "", false },
    };
    for (const auto& c : cases) {
        TProxy& proxy = client->Connection().Proxy();
        proxy.SetProxyType(c.type);
        proxy.SetAddress("127.0.0.1");
        proxy.SetPort(c.port);
        proxy.SetUsername(c.user);
        proxy.SetPassword(c.password);
        // 0 means still running, 1 completed and 2 aborted, so a single wait covers both endings.
        int result = 0;
        client->OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { result = 1; };
        client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { result = 2; };
        const std::string target = folder + "/p.txt";
        // Removes what an earlier case downloaded, so that the content check cannot pass on an old
        // file.
        std::filesystem::remove(target);
        client->DownloadFile(id, target);
        ASSERT_TRUE(PumpUntil([&] { return result != 0; })) << c.name;
        EXPECT_EQ(result, c.ok ? 1 : 2) << c.name << "\n" << http.Log();
        if (c.ok) {
            EXPECT_EQ(ReadFile(target), "through the proxy") << c.name;
        }
    }
}

TEST_F(NetWorkDiskClientTest, CancelAndDisconnectEndARunningDownload)
{
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    const uint32_t id = server.AddGeneratedFile("alice", 0, "slow.bin", 50LL * 1024 * 1024, 1);
    int events = 0;
    client->OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { ++events; };
    client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { ++events; };
    // The server stops after 1 MB but keeps the connection open: the transfer hangs.
    server.SetHttpCutAfter(1 << 20);
    server.SetHttpHoldOpen(true);
    client->DownloadFile(id, folder + "/slow.bin");
    // Once the position has reached 1 MB, everything the server is going to send has arrived and
    // the download is stuck waiting for more. Downloader() is tested first because it can be null.
    ASSERT_TRUE(PumpUntil([&] { return client->Downloader() && client->Downloader()->Position.load() >= (1 << 20); }));
    client->CancelDownload();
    EXPECT_EQ(client->Downloader(), nullptr);

    client->DownloadFile(id, folder + "/slow2.bin");
    ASSERT_TRUE(PumpUntil([&] { return client->Downloader() && client->Downloader()->Position.load() >= (1 << 20); }));
    // Ending the connection must also end the HTTP download, although that runs over a connection
    // of its own.
    client->Disconnect();
    EXPECT_EQ(client->Downloader(), nullptr);
    EXPECT_FALSE(client->LoggedIn());
    // Leaves time for an event that was already on its way. Stopping a download by CancelDownload
    // or Disconnect reports neither completion nor abort, unlike uploads, which report an abort.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(events, 0);
}

// A client freed while its threads work (a download that hangs half-way, a connect thread
// waiting for the login's answer) stops them without waiting: each holds what it uses, ends
// at its next step without reaching the freed client (the sanitizer build checks) and is
// joined by the pump; the hung download's file is let go.
TEST_F(NetWorkDiskClientTest, AClientFreedWhileItsThreadsWorkLeavesNothingBehind)
{
    for (const bool downloading : { true, false }) {
        SCOPED_TRACE(downloading ? "in the middle of a download" : "while the login waits for its answer");
        client = MakeClient();
        int events = 0;
        client->OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { ++events; };
        client->OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { ++events; };
        if (downloading) {
            ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
            const uint32_t id = server.AddGeneratedFile("alice", 0, "hung.bin", 8LL * 1024 * 1024, 3);
            server.SetHttpCutAfter(1 << 20);
            server.SetHttpHoldOpen(true);
            client->DownloadFile(id, folder + "/hung.bin");
            ASSERT_TRUE(PumpUntil([&] { return client->Downloader() && client->Downloader()->Position.load() >= (1 << 20); }));
        } else {
            server.SetIgnoreLogin(true);
            // The server's count goes on from the round before, so the wait below is for one more
            // login than this.
            const int logins = server.LoginCount();
            client->Login("alice", "secret", "alice");
            ASSERT_TRUE(PumpUntil([&] { return server.LoginCount() == logins + 1; }));
            // Shows that the connect thread is still there when the client is freed; without it
            // this round would prove nothing.
            ASSERT_TRUE(client->ConnectThread());
        }
        client.reset();
        EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; })) << "a thread of the freed client never ended";
        EXPECT_EQ(events, 0);
        server.SetIgnoreLogin(false);
    }
}

namespace {

// A local file of size bytes whose content is (i * 131 + seed) & 0xFF.
void WriteGenerated(const std::string& path, int64_t size, uint8_t seed)
{
    std::ofstream out(path, std::ios::binary);
    // Writing in blocks of 1 MB keeps memory use the same for the 100 MB files.
    std::vector<char> block(1 << 20);
    // With a size of 0 the loop does not run, but opening the stream has already created the empty
    // file.
    for (int64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(block.size())));
        // The value depends on the offset in the whole file, done + i, so the block size leaves no
        // trace in the content. With seed 5 the first bytes are 5, 136 and 11, the last being 267
        // & 0xFF.
        for (size_t i = 0; i < n; ++i)
            block[i] = static_cast<char>(((done + static_cast<int64_t>(i)) * 131 + seed) & 0xFF);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += static_cast<int64_t>(n);
    }
}

} // namespace

TEST_F(NetWorkDiskClientTest, UploadsArriveByteIdenticalAndReplaceSameNames)
{
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    ASSERT_TRUE(List(*client, client->RootDirectory()));
    struct Case {
        const char* name;
        int64_t size;
    };
    // The fourth name differs from the second only in case and must replace it. The expected used
    // size goes 0, 1500, 104859100 and, after 1500 off and 700 on, 104858300.
    const Case cases[] = { { "empty.bin", 0 }, { "small.txt", 1500 }, { "big.bin", 100LL * 1024 * 1024 },
        { "SMALL.TXT", 700 } };
    int64_t expectedUsed = 0;
    for (const auto& c : cases) {
        const std::string local = folder + "/" + c.name;
        WriteGenerated(local, c.size, 5);
        TTalvaneNetWorkDiskFile* uploaded = nullptr;
        std::string mission;
        int progress = 0;
        bool progressOnMain = true;
        client->OnUploadedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile* f, const std::string& m) {
            uploaded = f;
            mission = m;
        };
        client->OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string& m) {
            ADD_FAILURE() << c.name << " aborted";
            mission = m;
        };
        client->OnUploadingFile = [&](TTalvaneNetWorkDiskClient*, TNetWorkFileTransmitter*, int64_t) {
            ++progress;
            progressOnMain = progressOnMain && platform::IsMainThread();
        };
        ASSERT_NE(client->UploadFile(local, 0, std::string("m-") + c.name), nullptr) << c.name;
        // Both the completed and the aborted event set mission, so an abort ends the wait at once;
        // the check for uploaded then stops the test.
        ASSERT_TRUE(PumpUntil([&] { return !mission.empty(); }, 120000)) << c.name;
        ASSERT_NE(uploaded, nullptr) << c.name;
        EXPECT_EQ(mission, std::string("m-") + c.name);
        EXPECT_EQ(uploaded->Size, c.size);
        EXPECT_TRUE(progressOnMain);
        const uint32_t stored = server.FindFile("alice", 0, c.name);
        EXPECT_EQ(stored, uploaded->ID()) << c.name;
        MD5Digest got {}, want {};
        ASSERT_TRUE(MD5OfFile(local, want));
        ASSERT_TRUE(MD5OfFile(server.FilePath(stored), got));
        EXPECT_TRUE(MD5DigestsEqual(got, want)) << c.name;
        std::filesystem::remove(local);
        if (std::string(c.name) == "SMALL.TXT")
            expectedUsed -= 1500; // replaced "small.txt"
        expectedUsed += c.size;
        EXPECT_EQ(client->UsedSize(), expectedUsed) << c.name;
        EXPECT_EQ(server.UsedSize("alice"), expectedUsed) << c.name;
    }
    // "SMALL.TXT" replaced "small.txt" on both sides.
    EXPECT_EQ(client->RootDirectory()->Files.size(), 3u);
    EXPECT_EQ(client->Streams().Count(), 0u);
}

TEST_F(NetWorkDiskClientTest, UploadBeyondTheQuotaIsRefusedAndTheIdleUploadCancelled)
{
    platform::TestClock clock;
    ASSERT_TRUE(LogIn(*client, "bob", "hunter2", "bob"));
    const std::string local = folder + "/large.bin";
    // 11 MB against bob's quota of 10 MB.
    WriteGenerated(local, 11LL * 1024 * 1024, 1);
    bool full = false;
    std::string aborted;
    client->OnNoSpace = [&](TTalvaneNetWorkDiskClient*) { full = true; };
    client->OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string& m) { aborted = m; };
    const platform::Tick created = clock.Now();
    auto* upload = client->UploadFile(local, 0, "q");
    ASSERT_NE(upload, nullptr);
    clock.Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return full; }));
    // The refusal alone does not remove the upload. It stays in the stream list until the idle
    // limit cancels it.
    EXPECT_EQ(client->Streams().Count(), 1u);
    EXPECT_EQ(upload->StartTick, created) << "the disk page's speed counts from the upload's start, not its last activity";
    // Nothing moves for 15 s: the upload is cancelled and freed.
    clock.Advance(15001);
    ASSERT_TRUE(PumpUntil([&] { return !aborted.empty(); }));
    EXPECT_EQ(aborted, "q");
    EXPECT_EQ(client->Streams().Count(), 0u);
    // Giving up an idle upload leaves the connection and the login in place.
    EXPECT_TRUE(client->LoggedIn());
}

// The next block of an upload leaves from the connection's receive thread on each
// acknowledgement: stopping the upload while blocks flow, in every way it can stop, must
// leave nothing behind (the sanitizer build watches for use after free), and each ending but
// the client's own destruction is reported once.
TEST_F(NetWorkDiskClientTest, UploadsStoppedWhileBlocksFlowLeaveNothingBehind)
{
    enum class TStop { Cancel, ServerDrops, ClientDestroyed };
    const struct {
        const char* name;
        TStop stop;
    } cases[] = { { "cancelled", TStop::Cancel }, { "server drops the link", TStop::ServerDrops },
        { "client destroyed", TStop::ClientDestroyed } };
    const std::string local = folder + "/flowing.bin";
    // Large enough that the upload is still running when it is stopped; the OnUploadedFile handler
    // fails the test if it is not.
    WriteGenerated(local, 100LL * 1024 * 1024, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client from SetUp serves the first round. Each round ends with the client freed, so
        // the later ones need a new one.
        if (!client)
            client = MakeClient();
        ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
        std::vector<std::string> aborted;
        client->OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string& m) { aborted.push_back(m); };
        client->OnUploadedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*, const std::string&) {
            ADD_FAILURE() << "the upload finished before it could be stopped";
        };
        const int64_t before = server.UploadBytes();
        ASSERT_NE(client->UploadFile(local, 0, "flow"), nullptr);
        // More than 1 MB received means that acknowledgements are already driving further blocks,
        // the state in which the stop has to work.
        ASSERT_TRUE(PumpUntil([&] { return server.UploadBytes() - before > (1 << 20); })) << "no blocks flowed";
        switch (c.stop) {
        case TStop::Cancel:
            client->CancelUpload("flow");
            break;
        case TStop::ServerDrops:
            server.DropAll();
            ASSERT_TRUE(PumpUntil([&] { return !client->LoggedIn(); }));
            break;
        case TStop::ClientDestroyed:
            client.reset();
            break;
        }
        const int64_t stoppedAt = server.UploadBytes();
        platform::ProcessMessagesFor(200);
        // Up to 64 KB may still arrive from data already under way at the stop. An upload that
        // went on would pass that easily within the 200 ms.
        EXPECT_LT(server.UploadBytes() - stoppedAt, 64 * 1024) << "blocks still leave after the stop";
        if (client) {
            EXPECT_EQ(aborted, std::vector<std::string> { "flow" });
            EXPECT_EQ(client->Streams().Count(), 0u);
            client.reset();
        }
        EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }));
    }
}

TEST_F(NetWorkDiskClientTest, CancelAndDisconnectEndRunningUploads)
{
    ASSERT_TRUE(LogIn(*client, "alice", "secret", "alice"));
    const std::string local = folder + "/long.bin";
    WriteGenerated(local, 60LL * 1024 * 1024, 2);
    std::vector<std::string> aborted;
    client->OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string& m) { aborted.push_back(m); };
    client->OnUploadedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*, const std::string&) {
        ADD_FAILURE() << "an upload finished";
    };
    // A file that cannot be opened is reported by the null return alone: the later comparison with
    // just \"c1\" shows that no abort event came for \"x\".
    EXPECT_EQ(client->UploadFile(folder + "/missing.bin", 0, "x"), nullptr);

    ASSERT_NE(client->UploadFile(local, 0, "c1"), nullptr);
    ASSERT_NE(client->UploadFile(local, 0, "c2"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return server.UploadBytes() > 0; }));
    client->CancelUpload("c1");
    // Checked without pumping, so the abort has to be reported before CancelUpload returns. The
    // other upload goes on, although it sends the same file to the same directory: the two are
    // told apart by their mission strings.
    EXPECT_EQ(aborted, std::vector<std::string> { "c1" });
    EXPECT_EQ(client->Streams().Count(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return server.UploadCancels() == 1; }));

    client->Disconnect();
    // Disconnect likewise reports the remaining upload before it returns, and \"c1\" is not
    // reported a second time.
    EXPECT_EQ(aborted, (std::vector<std::string> { "c1", "c2" }));
    EXPECT_EQ(client->Streams().Count(), 0u);
    EXPECT_FALSE(client->LoggedIn());
}
