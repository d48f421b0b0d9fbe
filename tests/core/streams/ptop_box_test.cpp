// Peer-to-peer boxes between two parties logged in to the loopback server: offers relayed by
// the server, direct links in either direction, fallback, reset, dispatch to the right box,
// and the checks that keep strangers off a direct link.
#include "tests/support/BoxOffer.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/contacts/TalvaneLists.h"
#include "core/users/TalvaneUser.h"
#include "platform/Tick.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace talvane;
using namespace loopback;
using sockettest::PumpUntil;

namespace {

constexpr uint8_t kTestType = mtFastStreamData;   // a block-stream frame: direct links carry it

struct TArrival {
    uint32_t BoxID;
    TBoxLinkKind Kind;
    std::string Payload;
};

// Records frames of kTestType that reach boxes over direct links or the server.
class TRecorder {
public:
    void Attach(TPeerSession& s)
    {
        s.Boxes().RegisterLinkHandler(kTestType, [this](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind kind) {
            auto r = f.Reader();
            r.ShortString();
            std::lock_guard lock(mutex_);
            direct_.push_back({ box.BoxID, kind, r.RestRaw() });
        });
        s.Dispatcher().Register(kTestType, [this](const TFrame& f) {
            auto r = f.Reader();
            r.ShortString();
            std::lock_guard lock(mutex_);
            relayed_.push_back(r.RestRaw());
        });
    }
    std::vector<TArrival> Direct()
    {
        std::lock_guard lock(mutex_);
        return direct_;
    }
    std::vector<std::string> Relayed()
    {
        std::lock_guard lock(mutex_);
        return relayed_;
    }

private:
    std::mutex mutex_;
    std::vector<TArrival> direct_;
    std::vector<std::string> relayed_;
};

std::vector<uint8_t> TestFrame(const std::string& peer, const std::string& payload)
{
    return TFrameWriter(kTestType).ShortString(peer).Bytes(payload).Finish();
}

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMainThread(); }
    void TearDown() override
    {
        alice.reset();
        bob.reset();
        sockettest::WaitSocketThreadsEnded(20000);
        server.Stop();   // its threads call into the relay, which goes first
    }

    void Start(TPeerSessionOptions a = {}, TPeerSessionOptions b = {})
    {
        alice = std::make_unique<TPeerSession>("alice", server.Port(), a);
        bob = std::make_unique<TPeerSession>("bob", server.Port(), b);
        ASSERT_TRUE(alice->WaitReady());
        ASSERT_TRUE(bob->WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        ASSERT_TRUE(relay.WaitBound("bob"));
        aliceFrames.Attach(*alice);
        bobFrames.Attach(*bob);
    }

    // Bob's box that answers alice's box.
    TPtoPBoxPtr PeerOf(const TPtoPBoxPtr& box, TPeerSession& side)
    {
        TPtoPBoxPtr found;
        PumpUntil([&] { return (found = side.Boxes().FindBox(box->BoxID, box->List().Host().OwnLoginName())) != nullptr; });
        return found;
    }

    TLoopbackServer server;
    TLoopbackRelay relay { server };
    std::unique_ptr<TPeerSession> alice, bob;
    TRecorder aliceFrames, bobFrames;
};

// Which side listens decides the direction of the direct link.
struct DirectionCase {
    const char* name;
    bool aliceListens;
    bool bobListens;
    TTalvanePtoPBoxMode aliceMode;
    TTalvanePtoPBoxMode bobMode;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class BoxDirectionTest : public BoxTest, public ::testing::WithParamInterface<DirectionCase> { };

TEST_P(BoxDirectionTest, GoesDirectAndCarriesFramesToTheRightBox)
{
    const auto& c = GetParam();
    Start({ .Listen = c.aliceListens }, { .Listen = c.bobListens });
    // A party without listener offers nothing: the listening party opens the boxes.
    TPeerSession& maker = c.aliceListens ? *alice : *bob;
    TPeerSession& other = c.aliceListens ? *bob : *alice;
    auto m1 = maker.Boxes().CreateBox(other.Login, false, true);
    auto m2 = maker.Boxes().CreateBox(other.Login, false, true);
    ASSERT_TRUE(m1 && m2);
    auto o1 = PeerOf(m1, other);
    auto o2 = PeerOf(m2, other);
    ASSERT_TRUE(o1 && o2);
    auto a1 = c.aliceListens ? m1 : o1, a2 = c.aliceListens ? m2 : o2;
    auto b1 = c.aliceListens ? o1 : m1, b2 = c.aliceListens ? o2 : m2;
    ASSERT_TRUE(PumpUntil([&] {
        return a1->Mode() == c.aliceMode && b1->Mode() == c.bobMode && a2->Mode() == c.aliceMode && b2->Mode() == c.bobMode;
    })) << "alice " << int(a1->Mode()) << " bob " << int(b1->Mode());
    EXPECT_EQ(a1->PeerBoxID, b1->BoxID);
    EXPECT_EQ(b1->PeerBoxID, a1->BoxID);
    EXPECT_EQ(a1->PeerAddress(), "127.0.0.1");

    const size_t relayedBefore = relay.Relayed(kTestType);
    a1->SendData(TestFrame("bob", "to b1"));
    a2->SendData(TestFrame("bob", "to b2"));
    b1->SendData(TestFrame("alice", "to a1"));
    ASSERT_TRUE(PumpUntil([&] { return bobFrames.Direct().size() == 2 && aliceFrames.Direct().size() == 1; }));
    std::set<std::pair<uint32_t, std::string>> atBob;
    for (const auto& f : bobFrames.Direct())
        atBob.insert({ f.BoxID, f.Payload });
    EXPECT_EQ(atBob, (std::set<std::pair<uint32_t, std::string>> { { b1->BoxID, "to b1" }, { b2->BoxID, "to b2" } }));
    EXPECT_EQ(aliceFrames.Direct()[0].BoxID, a1->BoxID);
    EXPECT_EQ(aliceFrames.Direct()[0].Payload, "to a1");
    EXPECT_EQ(bobFrames.Direct()[0].Kind, c.bobMode == bmTCPIn ? TBoxLinkKind::Inbound : TBoxLinkKind::Outbound);
    EXPECT_EQ(relay.Relayed(kTestType), relayedBefore) << "direct frames passed the server";
}

INSTANTIATE_TEST_SUITE_P(Directions, BoxDirectionTest,
    ::testing::Values(DirectionCase { "BobConnectsToAlice", true, false, bmTCPIn, bmTCPOut },
        DirectionCase { "AliceConnectsToBob", false, true, bmTCPOut, bmTCPIn }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, FallsBackToTheServerWhenTheLinkCloses)
{
    Start({ .Listen = true }, { .Listen = false });
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(b);
    auto bobChanges = std::make_shared<int>(0);
    b->OnChange = [bobChanges](TTalvanePtoPBox&) { ++*bobChanges; };
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));

    alice->CloseListener();   // the accepted connection goes with it
    EXPECT_EQ(a->Mode(), bmServer);
    ASSERT_TRUE(PumpUntil([&] { return b->Mode() == bmServer; }));
    EXPECT_GE(*bobChanges, 1);

    b->SendData(TestFrame("alice", "via server"));
    a->SendData(TestFrame("bob", "back via server"));
    ASSERT_TRUE(PumpUntil([&] { return aliceFrames.Relayed().size() == 1 && bobFrames.Relayed().size() == 1; }));
    EXPECT_EQ(aliceFrames.Relayed()[0], "via server");
    EXPECT_EQ(bobFrames.Relayed()[0], "back via server");
    EXPECT_TRUE(aliceFrames.Direct().empty());
}

TEST_F(BoxTest, ResetSendsBothSidesBackToTheServerAndLeavesTheLinkOpen)
{
    Start({ .Listen = true }, { .Listen = false });
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(b);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));
    // Direct frames already on their way are still read after the reset.
    a->ResetToServer();
    EXPECT_EQ(a->Mode(), bmServer);
    ASSERT_TRUE(PumpUntil([&] { return b->Mode() == bmServer; }));
    EXPECT_EQ(relay.Relayed(mtBoxReset), 1u);
    a->SendData(TestFrame("bob", "after reset"));
    ASSERT_TRUE(PumpUntil([&] { return bobFrames.Relayed().size() == 1; }));
    EXPECT_TRUE(bobFrames.Direct().empty());
    ASSERT_EQ(alice->Listener()->Connections().size(), 1u) << "the direct link stays open";
}

TEST_F(BoxTest, OfferWithoutAddressesLeavesBothBoxesRelayed)
{
    relay.SetStripOfferAddresses(true);
    Start();
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(b);
    ASSERT_TRUE(PumpUntil([&] { return a->PeerBoxID == b->BoxID; })) << "the answer carries bob's box ID";
    ASSERT_TRUE(PumpUntil([&] { return !a->TryConnectRunning() && !b->TryConnectRunning(); }));
    EXPECT_EQ(a->Mode(), bmServer);
    EXPECT_EQ(b->Mode(), bmServer);
    EXPECT_EQ(relay.Relayed(mtBoxTCPOffer), 2u);
    EXPECT_EQ(alice->Boxes().FindBox(b->BoxID, "bob"), a);
    b->SendData(TestFrame("alice", "relayed"));
    ASSERT_TRUE(PumpUntil([&] { return aliceFrames.Relayed().size() == 1; }));
}

TEST_F(BoxTest, ConnectThroughADeadProxyIsRetriedDirectly)
{
    const int deadProxy = sockettest::FreeTcpPort();
    Start({ .Listen = false, .Proxy = "127.0.0.1:" + std::to_string(deadProxy) }, { .Listen = true });
    // Alice has no listener, so she offers nothing: bob initiates, alice connects out.
    auto b = bob->Boxes().CreateBox("alice", false, true);
    auto a = PeerOf(b, *alice);
    ASSERT_TRUE(a);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPOut && b->Mode() == bmTCPIn; }));
    EXPECT_EQ(relay.Relayed(mtBoxTCPOffer), 1u) << "a client without listener sends no answer";
}

// A peer address where TCP connects but nobody answers the hello.
class SilentPeer {
public:
    SilentPeer()
        : server_([this](sockettest::ScriptedConnection& c) {
            ++accepted;
            c.ReadToEnd();
        })
    {
    }
    int Port() const { return server_.Port(); }
    std::atomic<int> accepted { 0 };

private:
    sockettest::ScriptedServer server_;
};

TEST_F(BoxTest, SecondOfferNeverStartsASecondConnectThreadAndTheWaitIsSixSeconds)
{
    Start();
    platform::TestClock clock((platform::Tick(1) << 32) - 1000);   // passes 2^32 on its first advance
    SilentPeer silent;
    bob->Boxes().HandleBoxTCPOffer(loopback::BoxOfferFrom("alice", 0x1234567, silent.Port()));
    auto b = bob->Boxes().FindBox(0x1234567, "alice");
    ASSERT_TRUE(b);
    ASSERT_TRUE(PumpUntil([&] { return silent.accepted == 1; }));
    bob->Boxes().HandleBoxTCPOffer(loopback::BoxOfferFrom("alice", 0x1234567, silent.Port()));
    EXPECT_EQ(bob->Boxes().Count(), 1u);
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(silent.accepted, 1) << "a second thread connected";
    EXPECT_TRUE(b->TryConnectRunning());

    clock.Advance(5999);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(silent.accepted, 1);
    clock.Advance(2);
    // The first round gave up; the later offer asked for one more round.
    ASSERT_TRUE(PumpUntil([&] { return silent.accepted == 2; }));
    // The thread may take the start of its second wait a little later: keep time moving.
    ASSERT_TRUE(PumpUntil([&] {
        clock.Advance(6001);
        return !b->TryConnectRunning();
    }));
    EXPECT_EQ(b->Mode(), bmServer);
    EXPECT_EQ(silent.accepted, 2);
}

// A raw connection to a listener, for hellos that must be refused and peers that stop
// reading (a small receive buffer fills sooner).
class RawLink {
public:
    explicit RawLink(int port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawLink() { ::close(fd_); }
    bool Ok() const { return ok_; }
    void Send(const std::vector<uint8_t>& frame) { ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL); }

private:
    int fd_ = -1;
    bool ok_ = false;
};

struct HelloCase {
    const char* name;
    bool rightBox;
    const char* login;
    bool rightPeerBox;
};
void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

class BoxHelloTest : public BoxTest, public ::testing::WithParamInterface<HelloCase> { };

TEST_P(BoxHelloTest, StrangersCannotTakeADirectLink)
{
    const auto& c = GetParam();
    relay.SetStripOfferAddresses(true);   // no real link comes up
    Start();
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(PumpUntil([&] { return a->PeerBoxID == b->BoxID; }));

    RawLink link(alice->ListenPort());
    ASSERT_TRUE(link.Ok());
    platform::LogCapture log;
    // Frames before any hello are dropped.
    link.Send(TestFrame("alice", "early"));
    ASSERT_TRUE(PumpUntil([&] { return alice->Boxes().LinkFramesDropped >= 1; }));
    EXPECT_TRUE(log.Has("box", "before a hello")) << log.Dump();
    link.Send(BuildBoxTCPHello(c.login, c.rightBox ? a->BoxID : a->BoxID + 1, c.rightPeerBox ? b->BoxID : b->BoxID ^ 0x5A5A));
    ASSERT_TRUE(PumpUntil([&] { return alice->Boxes().HellosRefused == 1; }));
    EXPECT_TRUE(log.Has("box", "hello refused from 127.0.0.1")) << log.Dump();
    EXPECT_EQ(a->Mode(), bmServer);
    link.Send(TestFrame("alice", "late"));
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(aliceFrames.Direct().empty());
}

INSTANTIATE_TEST_SUITE_P(Hellos, BoxHelloTest,
    ::testing::Values(HelloCase { "UnknownBox", false, "bob", true }, HelloCase { "OtherLogin", true, "mallory", true },
        HelloCase { "OtherPeerBox", true, "bob", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, AFreedBoxGetsNothingFromItsStillOpenLink)
{
    Start({ .Listen = true }, { .Listen = false });
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));
    std::weak_ptr<TTalvanePtoPBox> weak = a;
    alice->Boxes().FreeBox(a);
    EXPECT_TRUE(a->Destroying());
    EXPECT_EQ(alice->Boxes().ByID(a->BoxID), nullptr);
    a.reset();
    EXPECT_TRUE(weak.expired()) << "the list let go of the box";
    // Bob's side still sends on the link, which alice keeps open.
    const uint64_t dropped = alice->Boxes().LinkFramesDropped;
    b->SendData(TestFrame("alice", "to a dead box"));
    ASSERT_TRUE(PumpUntil([&] { return alice->Boxes().LinkFramesDropped > dropped; }));
    EXPECT_TRUE(aliceFrames.Direct().empty());
}

TEST_F(BoxTest, KeepAliveEveryTenSecondsOnDirectLinksOnly)
{
    Start({ .Listen = true }, { .Listen = false });
    platform::TestClock clock;
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto relayed = alice->Boxes().CreateBox("carol", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));
    const platform::Tick start = a->LastKeepAliveTick();
    clock.Advance(9999);
    alice->Boxes().KeepBoxesAlive();
    EXPECT_EQ(a->LastKeepAliveTick(), start);
    clock.Advance(1);
    alice->Boxes().KeepBoxesAlive();
    EXPECT_EQ(a->LastKeepAliveTick(), clock.Now());
    EXPECT_EQ(relayed->LastKeepAliveTick(), start) << "relayed boxes send no keep-alive";
    // Bob consumes it without dispatching it anywhere.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(bobFrames.Direct().empty());
    EXPECT_EQ(b->Mode(), bmTCPOut);
}

TEST_F(BoxTest, UserBoxTakesOverTheChangeHandlerOfTheOldOne)
{
    TTalvaneUser bobUser("bob", nullptr);
    TPtoPBoxHost host;
    host.OwnLoginName = [] { return std::string("alice"); };
    host.FindUser = [&](const std::string& login) { return SameText(login, "bob") ? &bobUser : static_cast<TTalvaneUser*>(nullptr); };
    TPtoPBoxList list(host);
    auto first = list.CreateBox("bob", true, true);
    auto fired = std::make_shared<int>(0);
    first->OnChange = [fired](TTalvanePtoPBox&) { ++*fired; };
    auto second = list.CreateBox("bob", true, true);
    EXPECT_EQ(bobUser.PtoPBox, second.get());
    EXPECT_FALSE(first->OnChange);
    second->SetMode(bmServer);
    EXPECT_EQ(*fired, 1);
    list.FreeBox(second);
    EXPECT_EQ(bobUser.PtoPBox, nullptr) << "no user keeps a freed box";
}

TEST_F(BoxTest, IdsAreUniqueAndBoxesAreBounded)
{
    TPtoPBoxHost host;
    host.OwnLoginName = [] { return std::string("alice"); };
    TPtoPBoxList list(host);
    std::set<uint32_t> ids;
    for (size_t i = 0; i < TPtoPBoxList::kMaxBoxesPerPeer; ++i) {
        auto box = list.CreateBox("bob", false, false);
        ASSERT_TRUE(box);
        ids.insert(box->BoxID);
    }
    EXPECT_EQ(ids.size(), TPtoPBoxList::kMaxBoxesPerPeer);
    EXPECT_EQ(list.CreateBox("BOB", false, false), nullptr) << "one peer cannot grow the list without bound";
    EXPECT_TRUE(list.CreateBox("carol", false, false));
    // IDs do not follow one another as tick counts would.
    std::vector<uint32_t> sorted(ids.begin(), ids.end());
    int close = 0;
    for (size_t i = 1; i < sorted.size(); ++i)
        close += sorted[i] - sorted[i - 1] < 1000 ? 1 : 0;
    EXPECT_LT(close, 3);
    auto self = list.CreateBox("ALICE", false, true);
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->Inert());
}

} // namespace

namespace {

TEST_F(BoxTest, ANewBoxTriesTheWorkingAddressOfAnotherBoxFirst)
{
    Start({ .Listen = true }, { .Listen = false });
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));
    // An offer naming only a dead port: bob still reaches alice's listener first, where the
    // unknown box ID is refused.
    const int dead = sockettest::FreeTcpPort();
    bob->Boxes().HandleBoxTCPOffer(loopback::BoxOfferFrom("alice", 0x7777, dead));
    ASSERT_TRUE(PumpUntil([&] { return alice->Boxes().HellosRefused == 1; }));
    auto second = bob->Boxes().FindBox(0x7777, "alice");
    ASSERT_TRUE(second);
    ASSERT_TRUE(PumpUntil([&] { return !second->TryConnectRunning(); }));
    EXPECT_EQ(second->Mode(), bmServer);
}

TEST_F(BoxTest, ALengthThatCanNeverBeRightClosesTheLink)
{
    Start();
    RawLink link(alice->ListenPort());
    ASSERT_TRUE(link.Ok());
    link.Send({ kTestType, 2, 0 });
    ASSERT_TRUE(PumpUntil([&] { return alice->Listener()->Connections().empty(); }));
}

} // namespace

namespace {

TFrame Body(std::vector<uint8_t> frame)
{
    return TFrame { frame[0], std::vector<uint8_t>(frame.begin() + 3, frame.end()) };
}

TEST(BoxServerFrames, UdpNegotiationOnlyLearnsIdsAndResetNeedsTheRightPeer)
{
    platform::SetMainThread();
    TTalvaneUser bobUser("bob", nullptr);
    int sent = 0;
    TPtoPBoxHost host;
    host.OwnLoginName = [] { return std::string("alice"); };
    host.SendToServer = [&](uint8_t*, int) { ++sent; };
    host.ListenPorts = [] { return std::vector<uint16_t> { 6060 }; };
    host.LocalAddresses = [] { return std::string("127.0.0.1"); };
    host.FindUser = [&](const std::string& login) { return SameText(login, "bob") ? &bobUser : static_cast<TTalvaneUser*>(nullptr); };
    TPtoPBoxList list(host);

    list.HandleBoxUDPOffer(Body(TFrameWriter(mtBoxUDPOffer).ShortString("bob").U32(5).Byte(1).ShortStringRaw("127.0.0.1").U16(1).IPv4("127.0.0.1").U16(2).Byte(1).Finish()));
    ASSERT_EQ(list.Count(), 1u);
    auto box = list.Boxes()[0];
    EXPECT_EQ(box->PeerBoxID, 5u);
    EXPECT_EQ(bobUser.PtoPBox, box.get());
    EXPECT_FALSE(box->TryConnectRunning()) << "the UDP variant starts nothing";

    list.HandleBoxUDPProbeRequest(Body(TFrameWriter(mtBoxUDPProbeRequest).ShortString("bob").U32(box->BoxID).U32(6).Finish()));
    EXPECT_EQ(box->PeerBoxID, 6u);
    list.HandleBoxUDPProbeRequest(Body(TFrameWriter(mtBoxUDPProbeRequest).ShortString("carol").U32(box->BoxID).U32(7).Finish()));
    EXPECT_EQ(box->PeerBoxID, 6u) << "another login cannot change it";
    list.HandleBoxUDPReady(Body(TFrameWriter(mtBoxUDPReady).ShortString("bob").U32(box->BoxID).U32(6).IPv4("127.0.0.1").U16(3).Finish()));
    EXPECT_EQ(sent, 0) << "nothing answers the UDP variant";

    box->SetMode(bmTCPIn);
    list.HandleBoxReset(Body(TFrameWriter(mtBoxReset).ShortString("carol").U32(box->BoxID).U32(6).Finish()));
    EXPECT_EQ(box->Mode(), bmTCPIn) << "a reset from another login is ignored";
    list.HandleBoxReset(Body(TFrameWriter(mtBoxReset).ShortString("BOB").U32(box->BoxID).U32(6).Finish()));
    EXPECT_EQ(box->Mode(), bmServer);
    list.FreeAll();
    EXPECT_EQ(bobUser.PtoPBox, nullptr);
}

} // namespace

namespace {

TEST_F(BoxTest, ListenerKeepsOnlySoManyLinksWithoutHello)
{
    Start({ .Listen = true }, { .Listen = false });
    // Accepting goes through the main thread: connect from another one while it pumps.
    std::vector<std::unique_ptr<RawLink>> strangers;
    std::atomic<bool> connected { false };
    const int port = alice->ListenPort();
    std::thread opener([&] {
        for (int i = 0; i < 40; ++i) {
            strangers.push_back(std::make_unique<RawLink>(port));
            // The listen queue is short (5): give the accept thread time to take each one.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        connected = true;
    });
    const bool opened = PumpUntil([&] { return connected.load(); }, 20000);
    opener.join();
    ASSERT_TRUE(opened);
    for (const auto& link : strangers)
        ASSERT_TRUE(link->Ok());
    ASSERT_TRUE(PumpUntil([&] { return alice->Listener()->Connections().size() <= TPtoPBoxList::kMaxLinksWithoutHello; }));
    // A peer with a real hello still gets through.
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(b);
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn && b->Mode() == bmTCPOut; }));
    a->SendData(TestFrame("bob", "still direct"));
    ASSERT_TRUE(PumpUntil([&] { return bobFrames.Direct().size() == 1; }));
}

} // namespace

namespace {

// A direct link whose peer stopped reading: what the windows' thread does meanwhile.
enum class WhileStuck { ClockPassesTheStall, WindowsThreadSends, WindowsThreadAsksTheMode, SessionEnds };
struct StuckCase {
    const char* name;
    bool workerFills;   // a worker thread's send is the one stuck; else the windows' thread fills
    WhileStuck then;
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class BoxStuckPeerTest : public BoxTest, public ::testing::WithParamInterface<StuckCase> { };

TEST_P(BoxStuckPeerTest, ASendToAPeerThatStoppedReadingIsBoundedAndGoesByTheServer)
{
    const auto& c = GetParam();
    relay.SetStripOfferAddresses(true);   // the raw peer below is the only direct link
    Start();
    platform::TestClock clock;
    auto a = alice->Boxes().CreateBox("bob", false, true);
    auto b = PeerOf(a, *bob);
    ASSERT_TRUE(PumpUntil([&] { return a->PeerBoxID == b->BoxID; }));
    RawLink peer(alice->ListenPort(), 4096);
    ASSERT_TRUE(peer.Ok());
    peer.Send(BuildBoxTCPHello("bob", a->BoxID, b->BoxID));
    ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmTCPIn; }));
    // What the negotiation still sends this way takes the box on this thread: let it pass
    // before a send is stuck, or that send is given up early.
    PumpUntil([] { return false; }, 300);

    platform::LogCapture log;
    const std::string block(30000, 'x');
    std::atomic<int> sent { 0 };
    std::atomic<bool> done { false }, stuck { false };
    std::thread worker;
    struct EndWorker {
        std::thread& worker;
        TPeerSession& side;
        ~EndWorker()
        {
            if (!worker.joinable())
                return;
            side.Boxes().FreeAll();   // a send still stuck gives up
            worker.join();
        }
    } endWorker { worker, *alice };
    // Frames from a worker until one stays in its send: the peer's window and both buffers are
    // full. The peer never reads, so the first wait for room is the stuck send.
    const auto fill = [&]() -> ::testing::AssertionResult {
        if (worker.joinable())
            worker.join();
        done = false;
        stuck = false;
        const long long roomWaitsBefore = SendRoomWaitCount();
        // The worker stops at its first frame that went by the server (the link was given up):
        // more would flood a session whose reader hands each frame to this thread, which may
        // be waiting for the box the worker holds while the server link takes its frame.
        const size_t relayedAtStart = relay.Relayed(kTestType);
        worker = std::thread([&, relayedAtStart] {
            for (int i = 0; i < 2000 && a->Mode() == bmTCPIn && !stuck && relay.Relayed(kTestType) == relayedAtStart; ++i) {
                a->SendData(TestFrame("bob", "w" + std::to_string(sent.load()) + block));
                ++sent;
            }
            done = true;
        });
        if (!PumpUntil([&] { return done || SendRoomWaitCount() > roomWaitsBefore; }, 20000))
            return ::testing::AssertionFailure() << "the worker never filled the link";
        PumpUntil([] { return false; }, 200);
        if (done)
            return ::testing::AssertionFailure() << "the link took everything: nothing to be stuck on (" << sent
                                                 << " sent, mode " << int(a->Mode()) << ")\n" << log.Dump();
        return ::testing::AssertionSuccess();
    };
    const auto boxTakenCount = [&] {
        const auto entries = log.Entries();
        return std::count_if(entries.begin(), entries.end(),
            [](const platform::LogEntry& e) { return e.text.find("held the box past") != std::string::npos; });
    };
    if (c.workerFills) {
        ASSERT_TRUE(fill());
        // The send under way is the worker's last; where the clock is to end it, the worker
        // goes on until the link is given up (the kernel may still find room for this send).
        if (c.then != WhileStuck::ClockPassesTheStall)
            stuck = true;
    }

    const size_t relayedBefore = bobFrames.Relayed().size();
    switch (c.then) {
    case WhileStuck::ClockPassesTheStall:
        // A send that got room after a move of the clock counts its stall from there: move it
        // again while the worker still sends (a few moves stay far inside the server link's
        // silence limit).
        for (int move = 0; move < 4 && !done; ++move) {
            clock.Advance(TTalvanePtoPBox::kDirectSendStallMs);
            PumpUntil([&] { return done.load(); }, 3000);
        }
        break;
    case WhileStuck::WindowsThreadSends:
        // Sends from this thread never wait long for room: the link is given up and the box goes
        // on through the server.
        for (int i = 0; i < 2000 && a->Mode() == bmTCPIn; ++i)
            a->SendData(TestFrame("bob", "m" + std::to_string(i) + block));
        EXPECT_EQ(a->Mode(), bmServer);
        break;
    case WhileStuck::WindowsThreadAsksTheMode:
        // A send that got room before the ask (the kernel grows its buffers) ended the worker:
        // nothing held the box and the ask gave nothing up. Fill again until one does.
        for (int ask = 1;; ++ask) {
            const auto takenBefore = boxTakenCount();
            (void)a->Mode();
            if (boxTakenCount() > takenBefore)
                break;
            ASSERT_LT(ask, 5) << "no ask found the worker's send holding the box";
            ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 20000)) << "the worker's last send never ended";
            ASSERT_TRUE(fill());
            stuck = true;
        }
        break;
    case WhileStuck::SessionEnds:
        alice->Boxes().FreeAll();
        break;
    }
    if (worker.joinable()) {
        ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 20000)) << "the stuck send never ended";
        worker.join();
    }
    if (c.then != WhileStuck::SessionEnds) {
        ASSERT_TRUE(PumpUntil([&] { return a->Mode() == bmServer; }));
        // The frame that did not get through took the server.
        ASSERT_TRUE(PumpUntil([&] { return bobFrames.Relayed().size() > relayedBefore; }));
        a->SendData(TestFrame("bob", "after"));
        ASSERT_TRUE(PumpUntil([&] { return !bobFrames.Relayed().empty() && bobFrames.Relayed().back() == "after"; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Stuck, BoxStuckPeerTest,
    ::testing::Values(StuckCase { "WorkerGivesUpAfterTheStall", true, WhileStuck::ClockPassesTheStall },
        StuckCase { "WindowsThreadNeverWaitsLong", false, WhileStuck::WindowsThreadSends },
        StuckCase { "WindowsThreadTakesTheBoxFromAStuckWorker", true, WhileStuck::WindowsThreadAsksTheMode },
        StuckCase { "SessionEndsBesideAStuckWorker", true, WhileStuck::SessionEnds }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
