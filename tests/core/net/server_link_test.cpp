// The server connection as the client object wires it: a TBlockingTCPClient whose send hook
// enciphers and whose read hook dispatches, against the loopback messaging server.
#include "core/net/BlockingTCPClient.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/net/ServerDispatcher.h"
#include "tests/support/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace talvane;
using loopback::TLoopbackServer;
using loopback::TLoopbackConnection;
using loopback::TReceivedFrame;
using Bytes = std::vector<uint8_t>;

namespace {

// The hooks of the client object on its server socket, without the rest of it.
struct ServerLink {
    TBlockingTCPClient socket;
    // Made anew on each connect and dropped on disconnect, so no key state passes from one
    // connection to the next. The dispatcher is handed the bare pointer while this member owns the
    // object.
    std::unique_ptr<TBotEncrypty> cipher;
    TServerDispatcher dispatcher { TCipherRule::FromServer };
    std::vector<TFrame> seen;
    int disconnects = 0;
    int badLengths = 0;

    explicit ServerLink(uint16_t port)
    {
        socket.SetServerAddress("127.0.0.1");
        socket.SetServerPort(port);
        socket.OnConnected = [this](TBlockingTCPClient*) {
            cipher = std::make_unique<TBotEncrypty>();
            dispatcher.SetCipher(cipher.get());
        };
        socket.OnDisconnected = [this](TBlockingTCPClient*) {
            ++disconnects;
            // The dispatcher is stopped and its pointer cleared before the reset, or it would be
            // left holding a destroyed cipher.
            dispatcher.Abort();
            dispatcher.SetCipher(nullptr);
            cipher.reset();
        };
        socket.OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) {
            EncipherOutgoing(cipher.get(), data, len);
        };
        socket.OnRead = [this](TBlockingTCPClient* sender, TBlockingTCPClientRecvThread* thread, int) {
            TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*thread);
            // The close comes after Dispatch has returned, because OnDisconnected aborts the same
            // dispatcher and frees its cipher.
            if (dispatcher.Dispatch(source).Status == TDispatchStatus::BadLength)
                sender->Disconnect();
        };
        dispatcher.OnBadLength = [this](int) { ++badLengths; };
        // The fields are read in order, the first two only to reach the eight key bytes behind
        // them. The frame is recorded last, so WaitSeen(1) returning true also means that the
        // session key is set.
        dispatcher.Register(mtHello, [this](const TFrame& f) {
            TFrameReader r = f.Reader();
            r.U32();
            r.Byte();
            std::string key = r.Bytes(8);
            cipher->SetSessionKey(reinterpret_cast<const uint8_t*>(key.data()));
            seen.push_back(f);
        });
        for (uint8_t type : { mtLoginResult, mtMessage, mtHeartbeat, mtSystemMessage })
            dispatcher.Register(type, [this](const TFrame& f) { seen.push_back(f); });
    }
    ~ServerLink()
    {
        // Members are destroyed in reverse order, the socket last, and its hooks use the
        // dispatcher and the cipher. Disconnecting and waiting for the threads here lets the hooks
        // finish while those members still exist.
        socket.Disconnect();
        sockettest::WaitSocketThreadsEnded();
    }
    void Send(const Bytes& frame)
    {
        // The send hook enciphers through a writable pointer, so the copy keeps the caller's plain
        // frame intact for later comparison.
        Bytes copy = frame;
        socket.Send(copy.data(), static_cast<int>(copy.size()));
    }
    // The count is the total since the link was made, not the number of new frames.
    bool WaitSeen(size_t count) { return sockettest::PumpUntil([&] { return seen.size() >= count; }); }
};

class ServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMainThread(); }
};

TEST_F(ServerLinkTest, EncipheredFramesBothWaysThroughTheSocketClient)
{
    TLoopbackServer server;
    server.On(mtLogin, [](TLoopbackConnection& c, const TReceivedFrame&) { c.Send(mtLoginResult, { rtLoginOK }); });
    server.On(mtMessage, [](TLoopbackConnection& c, const TReceivedFrame& f) {
        c.Send(mtMessage, f.Body);
        // Together with the echo above, each message is answered by three frames.
        c.SendJoined({ BuildFrame(mtHeartbeat, {}), BuildFrame(mtSystemMessage, f.Body) });
    });
    ServerLink link(server.Port());
    link.socket.Connect(true);
    ASSERT_TRUE(link.WaitSeen(1));
    EXPECT_EQ(link.seen[0].Type, mtHello);

    link.Send(TFrameWriter(mtLogin).U32(1).ShortString("阿明").ShortString("x").ShortString("m").Byte(stOnline).Finish());
    ASSERT_TRUE(link.WaitSeen(2));
    EXPECT_EQ(link.seen[1].Type, mtLoginResult);

    for (int i = 0; i < 30; ++i) {
        // Lengths run from 0 (i = 0, an empty body) through 1919 (i = 19) and wrap to 20 at i =
        // 20.
        Bytes text(static_cast<size_t>(i * 101 % 2000), static_cast<uint8_t>(i + 1));
        link.Send(BuildFrame(mtMessage, text));
        // Two frames came from the hello and the login, then three per round: 5 after i = 0, 92
        // after i = 29.
        ASSERT_TRUE(link.WaitSeen(2 + 3 * (i + 1))) << i;
        // The echo is third from the end, with the heartbeat between it and the system message.
        EXPECT_EQ(link.seen[link.seen.size() - 3].Body, text);
        EXPECT_EQ(link.seen.back().Body, text);
    }
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    auto login = conn->WaitFor(mtLogin);
    ASSERT_TRUE(login);
    TFrameReader r = login->Reader();
    r.U32();
    EXPECT_EQ(r.ShortString(), "阿明");
    // The keys are compared crosswise, since what one side sends with the other must receive with.
    EXPECT_EQ(Bytes(link.cipher->SendKey, link.cipher->SendKey + 8), conn->RecvKey());
    EXPECT_EQ(Bytes(link.cipher->RecvKey, link.cipher->RecvKey + 8), conn->SendKey());
}

TEST_F(ServerLinkTest, BadLengthClosesTheSocketAtOnce)
{
    TLoopbackServer server;
    ServerLink link(server.Port());
    link.socket.Connect(true);
    ASSERT_TRUE(link.WaitSeen(1));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->SendJoined({ BuildFrame(mtHeartbeat, {}) }));
    // Behind the type byte, 00 80 read low byte first is a length of 32768. Only three more bytes
    // follow, so the close has to come from the header and not from a completed frame.
    ASSERT_TRUE(conn->SendRaw({ 0x3A, 0x00, 0x80, 1, 2, 3 }));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return link.disconnects == 1; }));
    EXPECT_EQ(link.badLengths, 1);
    EXPECT_FALSE(link.socket.Connected());
    EXPECT_EQ(link.seen.back().Type, mtHeartbeat) << "the frame before the broken header still arrived";
    EXPECT_TRUE(conn->WaitClosed());
}

} // namespace
