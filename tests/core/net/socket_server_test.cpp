// The blocking TCP server over real loopback sockets: accepting, reading and answering, the
// port's reuse, closing with live connections, full-size frames and send errors on accepted
// connections.
#include "tests/core/net/SocketTestFixture.h"

namespace {

// Counts a server's events and collects the frames its connections deliver. The counters are plain
// ints because the events are expected on the main thread, which also runs the tests; a test
// therefore has to pump before it can see a change.
struct WatchedServer {
    TBlockingTCPServer server;
    int listens = 0, closes = 0, connects = 0, disconnects = 0;
    // Starts true and is and-ed in the connection hooks, so a single event on another thread
    // leaves it false for good.
    bool onMain = true;
    std::vector<std::string> frames;
    // The newest connection, borrowed from the server. It is cleared only by that connection's
    // disconnect event, which closing the whole server does not raise, so it must not be used
    // after server.Close().
    TRecvThread* last = nullptr;
    bool takeNothing = false;

    WatchedServer()
    {
        server.OnListen = [this](TBlockingTCPServer*) { ++listens; };
        server.OnClose = [this](TBlockingTCPServer*) { ++closes; };
        server.OnClientConnect = [this](TBlockingTCPServer*, TRecvThread* t) {
            ++connects;
            last = t;
            onMain = onMain && platform::IsMainThread();
        };
        server.OnClientDisconnect = [this](TBlockingTCPServer*, TRecvThread* t) {
            ++disconnects;
            // An older connection that leaves must not clear the pointer to a newer one.
            if (last == t)
                last = nullptr;
            onMain = onMain && platform::IsMainThread();
        };
        server.OnClientRead = [this](TBlockingTCPServer*, TRecvThread* t, int) {
            onMain = onMain && platform::IsMainThread();
            // Returning here leaves the bytes in the connection's buffer, which is how a test
            // makes it fill up.
            if (takeNothing)
                return;
            for (auto& f : TakeFrames(*t))
                frames.push_back(f);
        };
    }
};

} // namespace

TEST_F(SocketTest, ServerAcceptsReadsAnswersAndSeesThePeerLeave)
{
    WatchedServer w;
    // Port 0 lets the system choose a free port, which Port() then reports.
    w.server.Listen(0);
    EXPECT_TRUE(w.server.Active());
    EXPECT_EQ(w.listens, 1);
    ASSERT_GT(w.server.Port(), 0);

    int fd = RawConnect(w.server.Port());
    ASSERT_GE(fd, 0);
    // The kernel completes a connect before the server has handled it, so a valid descriptor does
    // not yet mean that OnClientConnect ran.
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    ASSERT_NE(w.last, nullptr);
    EXPECT_EQ(w.server.Connections().size(), 1u);
    sockaddr_in local {};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(w.last->RemoteAddress(), "127.0.0.1");
    // The raw socket's local port is the remote port from the server's side; it is stored in
    // network byte order.
    EXPECT_EQ(w.last->RemotePort(), ntohs(local.sin_port));
    EXPECT_EQ(w.last->Server(), &w.server);

    const std::string hello = Frame(48, "box hello");
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), 0), ssize_t(hello.size()));
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 1; }));
    // Type 48 is 0x30, and the collected frame is type and body without the two length bytes. The
    // literal is split because the b of "box" would otherwise be read as part of the hex escape.
    EXPECT_EQ(w.frames[0], std::string("\x30" "box hello"));

    std::string answer = Frame(50, "accepted");
    w.last->Send(answer.data(), int(answer.size()));
    EXPECT_EQ(RawReadAll(fd, answer.size()), answer);

    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return w.disconnects == 1; }));
    // The connection may leave the list later than its event, so the two are awaited separately.
    ASSERT_TRUE(PumpUntil([&] { return w.server.Connections().empty(); }));
    EXPECT_TRUE(w.onMain);
    w.server.Close();
    EXPECT_EQ(w.closes, 1);
    EXPECT_FALSE(w.server.Active());
    EXPECT_EQ(w.server.Port(), 0);
    ASSERT_TRUE(WaitSocketThreadsEnded());
    // Checked again once the threads have ended, to catch a second report that comes late.
    EXPECT_EQ(w.disconnects, 1);
}

TEST_F(SocketTest, ListenOnAPortInUseRaisesTheBindText)
{
    TBlockingTCPServer first;
    first.Listen(0);
    TBlockingTCPServer second;
    try {
        second.Listen(first.Port());
        FAIL() << "two servers on one port";
    } catch (const TSocketException& e) {
        EXPECT_EQ(std::string(e.what()),
            "绑定TCP端口 " + std::to_string(first.Port()) + " 失败，错误代码：" + std::to_string(EADDRINUSE));
    }
    // A failed Listen leaves no socket behind, and the Close below then has nothing to report.
    EXPECT_EQ(second.Socket(), -1);
    EXPECT_FALSE(second.Active());

    int closes = 0;
    second.OnClose = [&](TBlockingTCPServer*) { ++closes; };
    second.Close();
    EXPECT_EQ(closes, 0);
}

TEST_F(SocketTest, APortCanBeListenedOnAgainAfterClose)
{
    WatchedServer w;
    w.server.Listen(0);
    // Read before Close, after which Port() is 0.
    const int port = w.server.Port();
    int fd = RawConnect(port);
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    // The first peer is still connected here, so the port is taken again while the old
    // connection's end is still recent.
    w.server.Close();
    w.server.Listen(port);
    EXPECT_EQ(w.server.Port(), port);
    int fd2 = RawConnect(port);
    ASSERT_GE(fd2, 0);
    // The counter runs on across both listens, hence 2.
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 2; }));
    ::close(fd);
    ::close(fd2);
    w.server.Close();
}

TEST_F(SocketTest, CloseEndsEveryConnectionWithoutDisconnectEvents)
{
    WatchedServer w;
    w.server.Listen(0);
    int a = RawConnect(w.server.Port());
    int b = RawConnect(w.server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 2; }));
    auto connections = w.server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    w.server.Close();
    EXPECT_TRUE(w.server.Connections().empty());
    EXPECT_EQ(w.disconnects, 0);
    // The peers see the connections end.
    EXPECT_EQ(RawReadAll(a, 1), "");
    EXPECT_EQ(RawReadAll(b, 1), "");
    ASSERT_TRUE(WaitSocketThreadsEnded());
    // Repeated after the threads have ended, since a reader could still report its connection
    // after Close returned.
    EXPECT_EQ(w.disconnects, 0);
    ::close(a);
    ::close(b);
}

TEST_F(SocketTest, AcceptedConnectionsHoldAFrameOfTheLargestSize)
{
    WatchedServer w;
    w.server.Listen(0);
    int fd = RawConnect(w.server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    // Three header bytes, type and length, plus 32764 of body make a frame of 32767 bytes.
    const std::string big = Frame(19, std::string(32767 - 3, 'q'));
    const std::string small = Frame(20, "ack");
    const std::string both = big + small + big;
    // 32767 + 6 + 32767 = 65540 bytes go out in one send, so a read may end inside a frame and the
    // rest must be joined to it.
    ASSERT_EQ(::send(fd, both.data(), both.size(), 0), ssize_t(both.size()));
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 3; }));
    // Without its two length bytes the frame is 32765 long: the type and 32764 of body.
    EXPECT_EQ(w.frames[0].size(), 32767u - 2);
    EXPECT_EQ(w.frames[2].size(), 32767u - 2);
    EXPECT_EQ(w.disconnects, 0);
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return w.disconnects == 1; }));
    w.server.Close();
}

TEST_F(SocketTest, AcceptedConnectionClosesWhenItsConsumerTakesNothing)
{
    WatchedServer w;
    w.takeNothing = true;
    w.server.Listen(0);
    int fd = RawConnect(w.server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    // The send may block once the buffers are full, so it has its own thread while this one pumps.
    // MSG_NOSIGNAL keeps a close in the middle of the send from ending the process with SIGPIPE.
    std::thread writer([&] {
        std::string junk(TBlockingTCPServer::kDefaultBufferSize + 100, 'j');
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    });
    ASSERT_TRUE(PumpUntil([&] { return w.disconnects == 1; }));
    writer.join();
    ::close(fd);
    w.server.Close();
}

TEST_F(SocketTest, AcceptedConnectionSendErrorClosesIt)
{
    WatchedServer w;
    w.server.Listen(0);
    int fd = RawConnect(w.server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    // Fetched here on the main thread, because the disconnect event clears w.last. Shutting down
    // the write side then makes the server's own send fail while its reading still works.
    TRecvThread* t = w.last;
    ::shutdown(t->Socket(), SHUT_WR);
    std::string f = Frame(47, "x");
    std::thread worker([&] { t->Send(f.data(), int(f.size())); });
    // Joined before any pumping, so a failing Send must not wait for the main thread, or this
    // would hang.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return w.disconnects == 1; }));
    ::close(fd);
    w.server.Close();
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(w.disconnects, 1);
}

TEST_F(SocketTest, OwnerCloseOfAConnectionReportsItOnce)
{
    WatchedServer w;
    w.server.Listen(0);
    int fd = RawConnect(w.server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.connects == 1; }));
    w.last->Close();
    // No pumping comes before this check: Close called on the main thread raises the event before
    // it returns.
    EXPECT_EQ(w.disconnects, 1);
    EXPECT_EQ(RawReadAll(fd, 1), "");
    ASSERT_TRUE(PumpUntil([&] { return w.server.Connections().empty(); }));
    // The reader's own end, seen while pumping, must not count as a second disconnect.
    EXPECT_EQ(w.disconnects, 1);
    ::close(fd);
    w.server.Close();
}

TEST_F(SocketTest, DestroyingAServerWithLiveConnections)
{
    // The descriptors outlive the inner scope, so the peers can be read after the server is gone.
    int a, b;
    {
        WatchedServer w;
        w.server.Listen(0);
        a = RawConnect(w.server.Port());
        b = RawConnect(w.server.Port());
        ASSERT_TRUE(PumpUntil([&] { return w.connects == 2; }));
    }
    // The threads must end by themselves after the destructor, with no explicit Close before it.
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(RawReadAll(a, 1), "");
    ::close(a);
    ::close(b);
}
