// The client object's server connection against the loopback server: every body the
// client sends leaves enciphered, every arriving body reaches its area's handler deciphered,
// and a closed link drops the session cipher and is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/Log.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"

using namespace talvane;
using loopback::TLoopbackServer;

namespace {

// Drives a real client over a socket to a loopback server and checks the frames and keys at both
// ends. SetUp counts the hello frames that bring the session keys, collects the bodies of system
// messages and counts disconnections; the tests pump messages until these counters reach the value
// they expect. A test connects, waits for the hello, and only then sends frames or breaks the
// link. TearDown closes the link and waits for the socket threads, so that none runs on into the
// next test.
class ClientLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTalvaneClientOptions o;
        o.DetectDevicesOnCreate = false;
        client_ = std::make_unique<TTalvaneClient>(o);
        testsupport::TakeHelloKeys(*client_, hellos_);
        client_->Dispatcher.Register(mtSystemMessage, [this](const TFrame& f) {
            bodies_.emplace_back(f.Body.begin(), f.Body.end());
        });
        client_->Session().OnDisconnected = [this](TTalvaneClient&) { ++disconnects_; };
    }
    void TearDown() override
    {
        // Disconnect comes before the client is destroyed, and the wait for the threads comes
        // last, when nothing can start another one.
        client_->TCPClient->Disconnect();
        client_.reset();
        sockettest::WaitSocketThreadsEnded();
    }

    void Connect(TLoopbackServer& server)
    {
        // The address and port replace those the client loaded from its configuration, since the
        // port is the one this server object reports.
        client_->TCPClient->SetServerAddress(server.Address());
        client_->TCPClient->SetServerPort(server.Port());
        client_->TCPClient->Connect(true);
    }

    std::unique_ptr<TTalvaneClient> client_;
    // A plain member, so it is constructed before SetUp runs and the client finds its
    // configuration files; TearDown destroys the client while the folder still exists.
    testsupport::TProgramFolder folder_;
    // Counts over the whole life of the client, not per connection: after a reconnection the tests
    // wait for 2.
    int hellos_ = 0;
    int disconnects_ = 0;
    std::vector<std::string> bodies_;
};

TEST_F(ClientLink, FramesTravelEncipheredBothWays)
{
    TLoopbackServer server;
    Connect(server);
    ASSERT_TRUE(client_->Connected());
    ASSERT_TRUE(client_->LinkCipher()) << "a fresh cipher from the moment of connection";
    // Sending waits for the hello, because until then the cipher does not hold the session's keys.
    ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 1; }));
    auto link = server.WaitForConnection();
    ASSERT_TRUE(link);

    // From the main thread and from a worker, in that order.
    client_->SendServerFrame(TFrameWriter(mtMessage).ShortString("10001").LongText("你好").Finish());
    // The thread starts after the first send has returned, which fixes the order of the two
    // frames. Order matters, since the key moves on with the frames.
    std::thread worker([&] { client_->SendServerFrame(TFrameWriter(mtHeartbeat).Finish()); });
    worker.join();
    auto message = link->WaitFor(mtMessage);
    ASSERT_TRUE(message);
    TFrameReader r = message->Reader();
    EXPECT_EQ(r.ShortString(), "10001");
    EXPECT_EQ(r.LongText(), "你好");
    EXPECT_TRUE(link->WaitFor(mtHeartbeat));
    // Compared only after the server has taken in both frames; earlier its receiving key could
    // still be behind the client's sending key. The keys are eight bytes long.
    EXPECT_EQ(link->RecvKey(), std::vector<uint8_t>(client_->LinkCipher()->SendKey, client_->LinkCipher()->SendKey + 8))
        << "both ends advanced their keys in step";

    // Server to client: deciphered before the handler sees it; unknown types are skipped.
    ASSERT_TRUE(link->Send(mtSystemMessage, {'a', 'b', 'c'}));
    // The client has no handler for this type. The frame stands between two system messages to
    // show that skipping it does not upset the deciphering of the next one.
    ASSERT_TRUE(link->Send(mtLogin, {1, 2}));
    ASSERT_TRUE(link->Send(mtSystemMessage, {'d'}));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bodies_.size() == 2; }));
    EXPECT_EQ(bodies_[0], "abc");
    EXPECT_EQ(bodies_[1], "d");
}

TEST_F(ClientLink, ClosedLinkDropsTheCipherAndIsReported)
{
    TLoopbackServer server;
    Connect(server);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 1; }));
    server.WaitForConnection()->Drop();
    ASSERT_TRUE(sockettest::PumpUntil([&] { return disconnects_ == 1; }));
    EXPECT_FALSE(client_->Connected());
    EXPECT_FALSE(client_->LinkCipher());
    // A send after the link has closed does nothing and does not throw, so callers need not check
    // the connection first.
    EXPECT_NO_THROW(client_->SendServerFrame(TFrameWriter(mtHeartbeat).Finish())) << "nothing to send on";

    // A new connection starts from zero keys until its hello.
    Connect(server);
    // Taken before the hello is pumped in. The same cipher object is then expected to hold the
    // server's key, so the hello must fill it in place and not replace it.
    auto cipher = client_->LinkCipher();
    ASSERT_TRUE(cipher);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 2; }));
    EXPECT_EQ(std::vector<uint8_t>(cipher->RecvKey, cipher->RecvKey + 8),
              std::vector<uint8_t>(server.Options().SessionKey, server.Options().SessionKey + 8));
}

TEST_F(ClientLink, MalformedLengthClosesTheLink)
{
    platform::LogCapture log;
    TLoopbackServer server;
    Connect(server);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 1; }));
    auto link = server.WaitForConnection();
    // One type byte and a two-byte length with the low byte first, here 2. The length counts the
    // three header bytes too, so 2 is less than an empty frame has.
    ASSERT_TRUE(link->SendRaw({mtSystemMessage, 0x02, 0x00}));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return disconnects_ == 1; }));
    EXPECT_TRUE(link->WaitClosed());
    EXPECT_TRUE(log.Has("server", "link closed: frame type " + std::to_string(mtSystemMessage) + " has bad length 2"))
        << log.Dump();
}

// What the link skips or cannot handle leaves a line with its reason; the frames behind it
// are handled all the same.
TEST_F(ClientLink, SkippedAndFailedFramesAreLoggedWithTheirReason)
{
    // The capture starts before the connection so that no line of the link is missed.
    platform::LogCapture log;
    client_->Dispatcher.Register(mtAdvertisement, [](const TFrame&) { throw std::runtime_error("advertisement exploded"); });
    TLoopbackServer server;
    Connect(server);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 1; }));
    auto link = server.WaitForConnection();
    struct Case {
        // A row gives the frame to send and the start of the line it must leave. The last row
        // stops after the colon, so the wording of that handler's own error is left open.
        uint8_t type;
        std::vector<uint8_t> body;
        std::string line;
    } cases[] = {
        {mtLogin, {1, 2}, "unknown frame type " + std::to_string(mtLogin) + " (5 bytes) skipped"},
        {mtAdvertisement, {}, "handler of frame type " + std::to_string(mtAdvertisement) + ": advertisement exploded"},
        // A real handler given a body too short for it.
        {mtUserStateChanged, {3}, "handler of frame type " + std::to_string(mtUserStateChanged) + ": "},
    };
    for (const auto& c : cases) ASSERT_TRUE(link->Send(c.type, c.body));
    // The link handles frames in the order they arrive, so once this body is in, the three frames
    // before it have been dealt with and their lines can be looked up.
    ASSERT_TRUE(link->Send(mtSystemMessage, {'z'}));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bodies_.size() == 1; }));
    for (const auto& c : cases) EXPECT_TRUE(log.Has("server", c.line)) << c.line << "\n" << log.Dump();
    // Three frames were refused but only two count: an unknown type is skipped without being a
    // handler's error.
    EXPECT_EQ(client_->Dispatcher.HandlerErrors(), 2u);
}

} // namespace
