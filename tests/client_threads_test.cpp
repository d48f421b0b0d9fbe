// A client freed while its threads still work leaves none behind: its destructor stops and
// joins every thread it owns (the connect thread, the receive threads, the upkeep threads, a
// box's connect thread), even while they wait for a peer that never answers.
#include "BoxOffer.h"
#include "LoopbackLogin.h"
#include "LoopbackServer.h"
#include "MainThread.h"
#include "ProgramFolder.h"
#include "SocketTestSupport.h"
#include "TalvaneClient.h"
#include "TalvanePtoPBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    c->SetMainListenPort(sockettest::FreeTcpPort());
    c->SetAutoConnect(false);
    return c;
}

TEST(ClientThreads, AClientFreedInTheMiddleOfALoginLeavesNoThreadBehind)
{
    // The server accepts the link and never greets: the connect thread waits for it.
    std::atomic<int> accepted { 0 };
    sockettest::ScriptedServer silent([&](sockettest::ScriptedConnection& c) {
        ++accepted;
        c.ReadToEnd();
    });
    testsupport::TProgramFolder folder("threads");
    folder.SetServer(silent.Port());
    const int before = LiveThreads();
    auto c = MakeClient();
    c->Login("10001", "pw", stOnline, "", false);
    ASSERT_TRUE(PumpUntil([&] { return accepted.load() == 1; }));
    ASSERT_TRUE(c->ConnectThread);
    EXPECT_GT(LiveThreads(), before + 1) << "the connect and receive threads run";
    c.reset();
    EXPECT_EQ(platform::ThreadsAwaitingJoin(), 0) << "the destructor joined them itself";
    // The silent server's worker of that link ends once the link is closed.
    EXPECT_TRUE(ThreadsDropTo(before)) << LiveThreads() << " threads, " << before << " before the client";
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
    testsupport::TProgramFolder folder("threads");
    folder.SetServer(server.Port());
    // The loopback server's threads for this client's link come and go with the link.
    const int before = LiveThreads();
    auto c = MakeClient();
    bool loggedIn = false;
    c->OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string&) {
        loggedIn = type == rtLoginOK;
    };
    c->Login("10001", "pw", stOnline, "", false);
    ASSERT_TRUE(PumpUntil([&] { return loggedIn && !c->ConnectThread; }));
    c->StartStateChecker();
    // A box whose connect thread waits for a peer that accepted and never answers.
    c->BoxList().HandleBoxTCPOffer(loopback::BoxOfferFrom("20002", 0x1357, silentPeer.Port()));
    auto box = c->BoxList().FindBox(0x1357, "20002");
    ASSERT_TRUE(box);
    ASSERT_TRUE(PumpUntil([&] { return accepted.load() == 1; }));
    EXPECT_TRUE(box->TryConnectRunning());
    box.reset();
    c.reset();
    EXPECT_EQ(platform::ThreadsAwaitingJoin(), 0) << "the destructor joined them itself";
    EXPECT_TRUE(ThreadsDropTo(before)) << LiveThreads() << " threads, " << before << " before the client";
}

} // namespace
