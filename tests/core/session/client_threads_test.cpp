// A client freed while its threads still work leaves none behind: its destructor stops every
// thread it owns (the connect thread, the receive threads, the upkeep threads, a box's connect
// thread, a stream's send thread, the talks' capture and send threads), even while they wait
// for a peer that never answers or still move data. It joins those that reach into it; the
// links' receive threads, the connect thread, the upkeep threads and a box's connect thread
// hold what they use, and the pump joins them once they have ended.
#include "tests/support/BoxOffer.h"
#include "tests/support/ChatTestClient.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "tests/support/ProgramFolder.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/files/PtoPFileTransmitter.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/SyntheticMedia.h"
#include "core/talks/MediaLibrary.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/talks/VideoTransmitter.h"
#include "core/talks/AudioTransmitter.h"
#include "core/contacts/TalvaneClientContacts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace talvane;
using sockettest::LiveThreads;
using sockettest::PumpUntil;

namespace {

// Waits (without pumping: the client is gone) until the process has at most n threads.
bool ThreadsDropTo(int n)
{
    for (int i = 0; i < 500 && LiveThreads() > n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return LiveThreads() <= n;
}

std::unique_ptr<TTalvaneClient> MakeClient()
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->InternalVersion = kProgramInternalVersion;
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->Settings().SetAutoConnect(false);
    return c;
}

// Logs in as 10001 and pumps until the login's connect thread has let go.
bool LogIn(TTalvaneClient& c)
{
    bool loggedIn = false;
    c.Session().OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string&) {
        loggedIn = type == rtLoginOK;
    };
    c.Session().Login("10001", "pw", stOnline, "", false);
    const bool done = PumpUntil([&] { return loggedIn && !c.Session().ConnectThread; });
    c.Session().OnLoginResult = nullptr;
    return done;
}

// A client made against a server at that port, brought to the middle of something by bring
// (false: it did not get there), then freed: at most leftToPump threads (which hold their own
// state) are left to the pump, they end, and once the pump joined them the process is back to
// the threads it had. The loopback server's threads for this client's link come and go with
// the link.
void FreeInTheMiddle(int serverPort, int leftToPump, const std::function<bool(TTalvaneClient&)>& bring)
{
    testsupport::TProgramFolder folder("threads");
    folder.SetServer(serverPort);
    const int before = LiveThreads();
    auto c = MakeClient();
    ASSERT_TRUE(bring(*c));
    c.reset();
    EXPECT_LE(platform::ThreadsAwaitingJoin(), leftToPump);
    EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; })) << "a thread left to the pump never ended";
    // A silent server's worker of a link ends once the link is closed.
    EXPECT_TRUE(ThreadsDropTo(before)) << LiveThreads() << " threads, " << before << " before the client";
}

TEST(ClientThreads, AClientFreedInTheMiddleOfALoginLeavesNoThreadBehind)
{
    // The server accepts the link and never greets: the connect thread waits for it.
    std::atomic<int> accepted { 0 };
    sockettest::ScriptedServer silent([&](sockettest::ScriptedConnection& c) {
        ++accepted;
        c.ReadToEnd();
    });
    // Only the connect thread, the link's reader and the listener's accept thread are left.
    FreeInTheMiddle(silent.Port(), 3, [&](TTalvaneClient& c) {
        const int before = LiveThreads();
        c.Session().Login("10001", "pw", stOnline, "", false);
        return PumpUntil([&] { return accepted.load() == 1; }) && c.Session().ConnectThread && LiveThreads() > before + 1;
    });
}

TEST(ClientThreads, AClientFreedInTheMiddleOfASessionLeavesNoThreadBehind)
{
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login { server };
    std::atomic<int> accepted { 0 };
    sockettest::ScriptedServer silentPeer([&](sockettest::ScriptedConnection& c) {
        ++accepted;
        c.ReadToEnd();
    });
    FreeInTheMiddle(server.Port(), std::numeric_limits<int>::max(), [&](TTalvaneClient& c) {
        if (!LogIn(c))
            return false;
        c.Session().StartStateChecker();
        // A box whose connect thread waits for a peer that accepted and never answers.
        c.Streams().BoxList().HandleBoxTCPOffer(loopback::BoxOfferFrom("20002", 0x1357, silentPeer.Port()));
        auto box = c.Streams().BoxList().FindBox(0x1357, "20002");
        return box && PumpUntil([&] { return accepted.load() == 1; }) && box->TryConnectRunning();
    });
}

// The login's connect thread holds what it uses (the link and the login state), so the client
// goes without waiting for it: here the thread is held at its connect (the test holds the
// lock it takes there) while the client is freed. The thread then goes on with what it holds,
// touches nothing of the freed client (the sanitizer build checks), closes the link it made
// without a word to anyone and ends; the pump joins it.
TEST(ClientThreads, AClientFreedWhileItsConnectThreadIsHeldAtItsConnectDoesNotWaitForIt)
{
    std::atomic<int> accepted { 0 };
    sockettest::ScriptedServer silent([&](sockettest::ScriptedConnection& c) {
        ++accepted;
        c.ReadToEnd();
    });
    testsupport::TProgramFolder folder("threads");
    folder.SetServer(silent.Port());
    const int before = LiveThreads();
    auto c = MakeClient();

    // Held by a helper thread, which lets go when told (or, should the client's destructor
    // wait for the connect thread, after a bound, so the failure is reported, not hung).
    std::mutex& connectLock = TClientStateForTests::ConnectLock(*c);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false, releasedByBound = false;
    std::thread holder([&] {
        std::lock_guard hold(connectLock);
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; }))
            releasedByBound = true;
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }

    c->Session().Login("10001", "pw", stOnline, "", false);
    std::shared_ptr<TConnectAndCheckTimeExpiredThread> thread = c->Session().ConnectThread;
    ASSERT_TRUE(thread);
    c.reset();
    {
        std::lock_guard lock(m);
        EXPECT_FALSE(releasedByBound) << "the client's destructor waited for the connect thread";
        EXPECT_FALSE(thread->Ended()) << "the thread cannot pass the lock the test holds";
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE(PumpUntil([&] { return thread->Ended() && platform::ThreadsAwaitingJoin() == 0; }))
        << "the connect thread never ended";
    EXPECT_TRUE(thread->Terminated());
    EXPECT_EQ(accepted.load(), 0) << "a stopped thread connected after its client went";
    thread.reset();
    EXPECT_TRUE(ThreadsDropTo(before)) << LiveThreads() << " threads, " << before << " before the client";
}

// A thread that ended on its own, after the last pump, is still the client's to join: the
// login's connect thread ends right after handing over the login's end, and here nothing
// pumps again before the client goes.
TEST(ClientThreads, AConnectThreadThatEndedAfterTheLastPumpIsJoinedByTheDestructor)
{
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login { server };
    testsupport::TProgramFolder folder("threads");
    folder.SetServer(server.Port());
    auto c = MakeClient();
    ASSERT_TRUE(LogIn(*c));
    // The session's upkeep threads hold what they use, so a stop leaves them to the pump:
    // stopped and joined here, so that what the destructor leaves is counted without them.
    if (auto checker = c->Session().CheckStatesThread) checker->Stop();
    if (auto watcher = c->Contacts().ListWatchThread) watcher->Stop();
    ASSERT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }));
    // The thread runs to its end meanwhile (no pump joins it).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.reset();
    EXPECT_LE(platform::ThreadsAwaitingJoin(), 2)
        << "the destructor joined the connect thread itself; only the link's reader and the listener's accept thread, which hold their own state, are left to the pump";
    EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }));
}

// Two clients in the middle of everything at once: a file going over a direct box (the
// sender's send thread running), a video talk and an audio talk between them. Each is freed
// as it stands, one and then the other (both orders): its destructor joins what it owns,
// and once both are gone, and the pump has joined what a stopped stream left to it, the
// process is back to the threads it had.
TEST(ClientThreads, ClientsFreedInTheMiddleOfATransferAndTalksLeaveNoThreadBehind)
{
    platform::SetMainThread();
    platform::SyntheticMediaOptions media;
    media.force = true;
    media.audioPacketMs = 50;
    media.videoFrameMs = 60;
    platform::SetSyntheticMediaOptions(media);
    struct TRestoreMedia {
        ~TRestoreMedia() { platform::SetSyntheticMediaOptions({}); }
    } restoreMedia;
    for (bool senderFirst : { true, false }) {
        SCOPED_TRACE(senderFirst ? "the sender freed first" : "the receiver freed first");
        sockettest::TempDir dir;
        // Sparse, so it is made at once, and large enough to be under way for the whole test.
        const std::string src = dir.File("big.bin");
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4ll << 30), 0);
        ::close(fd);
        testsupport::TProgramFolder folder("threads");
        chattest::TChatServer server(folder);
        server.Presence.MakeFriends("alice", "bob");
        const int before = LiveThreads();
        {
            auto alice = chattest::Wired(server, "alice", std::vector<std::string> { "bob" }, true);
            auto bob = chattest::Wired(server, "bob", std::vector<std::string> { "alice" }, true);
            ASSERT_TRUE(alice->Ready()) << alice->Failure();
            ASSERT_TRUE(bob->Ready()) << bob->Failure();
            TTalvaneClient& a = alice->Client();
            TTalvaneClient& b = bob->Client();

            std::vector<TSendFileRequestInfo> offers;
            b.Files().OnGettedSendFileRequest = [&](TTalvaneClient&, const TSendFileRequestInfo& i) { offers.push_back(i); };
            auto s = a.Files().SendFileRequest(false, "", "bob", src, 0);
            ASSERT_TRUE(s);
            ASSERT_TRUE(PumpUntil([&] { return !offers.empty(); }));
            const auto o = offers.back();
            auto r = b.Files().PtoPFiles().SendResponse(true, dir.Path(), o.Kind, o.LoginName, dir.File("got.bin"), o.FileKey,
                o.FileSize, o.TransmitterId, true);
            ASSERT_TRUE(r);
            r->StartReceive();
            ASSERT_TRUE(PumpUntil([&] { return r->Transferred() > 0 || r->Ended(); }));
            ASSERT_FALSE(r->Ended());

            bool videoAsked = false, audioAsked = false, videoConnected = false, audioConnected = false;
            b.Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { videoAsked = true; };
            b.Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string&) { audioAsked = true; };
            a.Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { videoConnected = true; };
            a.Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string&) { audioConnected = true; };
            a.Talks().RequestVideo("bob");
            a.Talks().RequestAudio("bob");
            ASSERT_TRUE(PumpUntil([&] { return videoAsked && audioAsked; }));
            b.Talks().AcceptVideo("alice");
            b.Talks().AcceptAudio("alice");
            ASSERT_TRUE(PumpUntil([&] {
                return videoConnected && audioConnected && VideoTalks(a.Talks()).CaptureOpen() && VideoTalks(b.Talks()).CaptureOpen()
                    && AudioTalks(a.Talks()).InputOpen() && AudioTalks(b.Talks()).InputOpen();
            }));
            EXPECT_TRUE(s->SendThreadRunning());
            EXPECT_FALSE(r->Ended()) << "the file still moves while the talks run";
            EXPECT_GT(LiveThreads(), before + 4);
            // The transfers are the clients' own; the test lets go of its handles first.
            s.reset();
            r.reset();

            auto& first = senderFirst ? alice : bob;
            auto& second = senderFirst ? bob : alice;
            first->DestroyClient();
            // The other side goes on for a moment with its peer gone.
            PumpUntil([] { return false; }, 200);
            second->DestroyClient();
        }
        ASSERT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; })) << "a thread left to the pump never ended";
        EXPECT_TRUE(ThreadsDropTo(before)) << LiveThreads() << " threads, " << before << " before the clients";
    }
}

} // namespace
