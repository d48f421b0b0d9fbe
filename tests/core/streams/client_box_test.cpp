// Two client objects in one process, logged in to the loopback server: their boxes trade
// offers through the server, go direct in either direction, carry frames to the right box,
// reset to the server, and fall back when the peer goes away.
#include "core/files/TalvaneClientFiles.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"

#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <mutex>
#include <thread>

using namespace talvane;
using namespace loopback;

namespace {

constexpr uint8_t kTestType = mtFastStreamData;

struct TSeen {
    uint32_t BoxID;
    std::string Payload;
};

class TSeenFrames {
public:
    void Attach(TTalvaneClient& c)
    {
        c.Streams().BoxList().RegisterLinkHandler(kTestType, [this](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
            auto r = f.Reader();
            r.ShortString();
            std::lock_guard lock(mutex_);
            direct.push_back({ box.BoxID, r.RestRaw() });
        });
        c.Dispatcher.Register(kTestType, [this](const TFrame& f) {
            auto r = f.Reader();
            r.ShortString();
            std::lock_guard lock(mutex_);
            relayed.push_back(r.RestRaw());
        });
    }
    size_t Direct()
    {
        std::lock_guard lock(mutex_);
        return direct.size();
    }
    std::mutex mutex_;
    std::vector<TSeen> direct;
    std::vector<std::string> relayed;
};

std::vector<uint8_t> TestFrame(const std::string& peer, const std::string& payload)
{
    return TFrameWriter(kTestType).ShortString(peer).Bytes(payload).Finish();
}

struct Case {
    const char* name;
    bool aliceListens;   // the other side offers no ports, so the link has one direction
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClientBoxTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        aliceHarness = std::make_unique<testsupport::TClientUnderTest>();
        aliceHarness->SetServer("127.0.0.1", server.Port());
        alice = &aliceHarness->MakeClient();
        bobHarness = std::make_unique<testsupport::TClientUnderTest>();
        bobHarness->SetServer("127.0.0.1", server.Port());
        bob = &bobHarness->MakeClient();
        for (TTalvaneClient* c : { alice, bob })
            c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
        ASSERT_TRUE(aliceHarness->LoginAndWait("alice", "pw"));
        ASSERT_TRUE(bobHarness->LoginAndWait("bob", "pw"));
        ASSERT_TRUE(alice->Session().Logined() && bob->Session().Logined());
        ASSERT_TRUE(relay.WaitBound("alice") && relay.WaitBound("bob"));
        aliceSeen.Attach(*alice);
        bobSeen.Attach(*bob);
    }
    void TearDown() override
    {
        // Each harness waits for every socket thread of the process: both log out first.
        for (TTalvaneClient* c : { alice, bob })
            if (c && (c->Session().Logined() || c->Connected()))
                c->Session().Logout();
        bobHarness.reset();
        aliceHarness.reset();
        server.Stop();   // its threads call into the relay, which goes first
    }
    bool Pump(const std::function<bool()>& pred, int ms = 20000)
    {
        return platform::ProcessMessagesFor(static_cast<uint32_t>(ms), pred);
    }

    TLoopbackServer server;
    TLoopbackLogin login { server };
    TLoopbackRelay relay { server, TRelayOptions { .BindOnLogin = false } };
    std::unique_ptr<testsupport::TClientUnderTest> aliceHarness, bobHarness;
    TTalvaneClient* alice = nullptr;
    TTalvaneClient* bob = nullptr;
    TSeenFrames aliceSeen, bobSeen;
};

TEST_P(ClientBoxTest, BoxGoesDirectResetsAndFallsBack)
{
    const bool aliceListens = GetParam().aliceListens;
    TTalvaneClient& maker = aliceListens ? *alice : *bob;
    TTalvaneClient& other = aliceListens ? *bob : *alice;
    other.Streams().SetBoxHost({.ListenPorts = [] { return std::vector<uint16_t> {}; }});
    ASSERT_FALSE(maker.Session().Listeners.Empty()) << "login opened the peer listeners";

    auto mine = maker.Streams().BoxList().CreateBox(other.Session().LoginName(), false, true);
    ASSERT_TRUE(mine);
    TPtoPBoxPtr theirs;
    ASSERT_TRUE(Pump([&] { return (theirs = other.Streams().BoxList().FindBox(mine->BoxID, maker.Session().LoginName())) != nullptr; }));
    ASSERT_TRUE(Pump([&] { return mine->Mode() == bmTCPIn && theirs->Mode() == bmTCPOut; }))
        << int(mine->Mode()) << " " << int(theirs->Mode());
    auto a = aliceListens ? mine : theirs;
    auto b = aliceListens ? theirs : mine;
    // Both ends of a direct link send without Nagle's delay, as the server connection does.
    EXPECT_EQ(mine->NoDelay(), 1);
    EXPECT_EQ(theirs->NoDelay(), 1);
    EXPECT_EQ(maker.TCPClient->NoDelay(), 1);
    EXPECT_EQ(other.TCPClient->NoDelay(), 1);

    a->SendData(TestFrame("bob", "a to b"));
    b->SendData(TestFrame("alice", "b to a"));
    ASSERT_TRUE(Pump([&] { return aliceSeen.Direct() == 1 && bobSeen.Direct() == 1; }));
    EXPECT_EQ(bobSeen.direct[0].BoxID, b->BoxID);
    EXPECT_EQ(bobSeen.direct[0].Payload, "a to b");
    EXPECT_EQ(aliceSeen.direct[0].BoxID, a->BoxID);
    EXPECT_EQ(relay.Relayed(kTestType), 0u);

    // Reset: both sides back on the server, frames relayed.
    a->ResetToServer();
    ASSERT_TRUE(Pump([&] { return b->Mode() == bmServer; }));
    b->SendData(TestFrame("alice", "relayed"));
    ASSERT_TRUE(Pump([&] { return aliceSeen.relayed.size() == 1; }));
    EXPECT_EQ(aliceSeen.relayed[0], "relayed");

    // A new box goes direct again; when bob leaves, alice's box falls back to the server.
    auto again = maker.Streams().BoxList().CreateBox(other.Session().LoginName(), false, true);
    TPtoPBoxPtr againPeer;
    ASSERT_TRUE(Pump([&] { return (againPeer = other.Streams().BoxList().FindBox(again->BoxID, maker.Session().LoginName())) != nullptr; }));
    ASSERT_TRUE(Pump([&] { return again->Mode() == bmTCPIn && againPeer->Mode() == bmTCPOut; }));
    TPtoPBoxPtr aliceBox = aliceListens ? again : againPeer;
    bob->Session().Logout();
    ASSERT_TRUE(Pump([&] { return aliceBox->Mode() == bmServer; }));
    EXPECT_EQ(bob->Streams().BoxList().Count(), 0u) << "logout frees the boxes";
}

// A box's connect thread says who it is in its hello, and folder transfers name the sender,
// while the main thread may set the own login name anew (a login, a friend list that spells
// it in other letters): they read it whole.
TEST(ClientOwnLoginName, OtherThreadsReadItWholeWhileTheMainThreadSetsIt)
{
    platform::SetMainThread();
    testsupport::TClientUnderTest harness;
    TTalvaneClient& c = harness.MakeClient();
    // Longer than a string's inline buffer: a torn read would reach freed memory.
    const std::string names[] = { "first.login.name.of.this.session", "SECOND.LOGIN.NAME.OF.THIS.SESSION.LONGER" };
    TClientStateForTests::SetLoginName(c, names[0]);
    const auto boxOwn = c.Streams().BoxList().Host().OwnLoginName;
    const auto folderOwn = c.Files().Folders().OwnLoginName;
    ASSERT_TRUE(boxOwn && folderOwn);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, wrong { 0 };
    std::thread reader([&] {
        while (!stop.load()) {
            for (const std::string& own : { std::string(boxOwn()), std::string(folderOwn()) })
                if (own != names[0] && own != names[1]) ++wrong;
            ++reads;
        }
    });
    for (int i = 1; i <= 20000 || reads.load() < 100; ++i)
        TClientStateForTests::SetLoginName(c, names[i % 2]);
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The box hooks: a hook set replaces the one before, one left empty keeps what was set (the
// login's own listening ports stay), and none changes while a box lives: its threads read them.
TEST(ClientBoxHost, SetKeepsTheHooksLeftEmptyAndIsRefusedWhileABoxLives)
{
    platform::SetMainThread();
    testsupport::TClientUnderTest harness;
    TTalvaneClient& c = harness.MakeClient();
    TStreamService& streams = c.Streams();
    ASSERT_TRUE(streams.BoxHost().ListenPorts) << "the login offers its listeners";
    streams.SetBoxHost({ .LocalAddresses = [] { return std::string("10.0.0.1"); } });
    streams.SetBoxHost({ .OwnLoginName = [] { return std::string("carol"); } });
    EXPECT_TRUE(streams.BoxHost().ListenPorts);
    EXPECT_EQ(streams.BoxList().Host().LocalAddresses(), "10.0.0.1");
    EXPECT_EQ(streams.BoxList().Host().OwnLoginName(), "carol");

    TPtoPBoxPtr box = streams.BoxList().CreateBox("bob", false, false);
    ASSERT_TRUE(box);
    EXPECT_THROW(streams.SetBoxHost({ .LocalAddresses = [] { return std::string("10.0.0.2"); } }), ETalvaneError);
    EXPECT_EQ(streams.BoxList().Host().LocalAddresses(), "10.0.0.1");
    streams.BoxList().FreeBox(box);
    streams.SetBoxHost({ .LocalAddresses = [] { return std::string("10.0.0.2"); } });
    EXPECT_EQ(streams.BoxList().Host().LocalAddresses(), "10.0.0.2");
}

INSTANTIATE_TEST_SUITE_P(Directions, ClientBoxTest,
    ::testing::Values(Case { "BobConnectsToAlice", true }, Case { "AliceConnectsToBob", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
