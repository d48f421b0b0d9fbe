// The blocking TCP client and server over real loopback sockets: connecting, the receive
// thread's hand-off to the main thread, taking frames from the buffer, disconnect events,
// and the faults mended here (short writes, send errors, replaced connections, full-size
// frames on accepted connections).
#include "tests/core/net/SocketTestFixture.h"

TEST_F(SocketTest, ConnectRefusesMissingSettingsBeforeMakingASocket)
{
    const struct {
        const char* address;
        int port;
        TProxyType proxy;
        const char* proxyAddress;
        int proxyPort;
        const char* text;
    } cases[] = {
        { "", 80, ptNone, "", 0, "Server address empty" },
        { "127.0.0.1", 0, ptNone, "", 0, "Server port empty" },
        { "127.0.0.1", 80, ptSocks5, "", 1080, "Proxy server address Empty" },
        { "127.0.0.1", 80, ptSocks5, "127.0.0.1", 0, "Proxy server port Empty" },
        { "127.0.0.1", 80, ptHttp, "", 3128, "Proxy server address Empty" },
        { "127.0.0.1", 80, ptHttp, "127.0.0.1", 0, "Proxy server port Empty" },
    };
    for (const auto& c : cases) {
        TBlockingTCPClient client;
        client.SetServerAddress(c.address);
        client.SetServerPort(c.port);
        client.Proxy().SetProxyType(c.proxy);
        client.Proxy().SetAddress(c.proxyAddress);
        client.Proxy().SetPort(c.proxyPort);
        try {
            client.Connect(true);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const TSocketException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(client.Socket(), -1);
        EXPECT_FALSE(client.Connected());
    }
}

TEST_F(SocketTest, ServerPortMustLieInRange)
{
    TBlockingTCPClient client;
    for (int bad : { 65536, -1, 70000 }) {
        try {
            client.SetServerPort(bad);
            ADD_FAILURE() << bad;
        } catch (const TSocketException& e) {
            EXPECT_STREQ(e.what(), "端口号必须为0-65535之间的数值");
        }
    }
    for (int good : { 0, 65535, 1 }) {
        client.SetServerPort(good);
        EXPECT_EQ(client.ServerPort(), good);
    }
}

TEST_F(SocketTest, ExchangesFramesWithAServerThatSpeaksFirst)
{
    EchoServer server(Frame(1, "hello"));
    WatchedClient w;
    w.ConnectTo(server.Port());
    EXPECT_TRUE(w.client.Connected());
    EXPECT_EQ(w.connected, 1);
    EXPECT_EQ(w.client.LocalAddress(), "127.0.0.1");
    EXPECT_GT(w.client.LocalPort(), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 1; }));
    EXPECT_EQ(w.frames[0], Frame(1, "hello").erase(1, 2));

    std::string out = Frame(2, "abc") + Frame(3, "");
    int sent = 0;
    w.client.OnSent = [&](TBlockingTCPClient*, int n) { sent += n; };
    w.client.Send(out.data(), int(out.size()));
    EXPECT_EQ(sent, int(out.size()));
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 3; }));
    EXPECT_EQ(w.frames[1], std::string("\x02" "abc"));
    EXPECT_EQ(w.frames[2], std::string("\x03"));
    EXPECT_TRUE(w.readOnMain);

    w.client.Disconnect();
    EXPECT_EQ(w.disconnected, 1);
    EXPECT_EQ(w.client.Socket(), -1);
    w.client.Disconnect();
    EXPECT_EQ(w.disconnected, 1);
}

TEST_F(SocketTest, ResolvesHostNamesAndListsLocalAddresses)
{
    std::string address;
    EXPECT_TRUE(ResolveHostAddress("localhost", address));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_TRUE(ResolveHostAddress("10.1.2.3", address));
    EXPECT_EQ(address, "10.1.2.3");
    EXPECT_FALSE(ResolveHostAddress("", address));
    EXPECT_FALSE(ResolveHostAddress("no-such-host.invalid", address));

    const std::string list = GetLocalIPAddresses();
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(list.find(' '), std::string::npos);

    EchoServer server(Frame(1, "x"));
    WatchedClient w;
    w.client.SetServerAddress("localhost");
    w.client.SetServerPort(server.Port());
    w.client.Connect(true);
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 1; }));
    w.client.Disconnect();
}

TEST_F(SocketTest, ConnectOnAConnectedClientDisconnectsFirst)
{
    EchoServer server;
    WatchedClient w;
    w.ConnectTo(server.Port());
    const int first = w.client.LocalPort();
    w.client.Connect(true);
    EXPECT_EQ(w.disconnected, 1);
    EXPECT_EQ(w.connected, 2);
    EXPECT_NE(w.client.LocalPort(), first);
    w.client.Disconnect();
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(w.disconnected, 2);
}

TEST_F(SocketTest, PeerCloseDisconnectsOnceOnTheMainThread)
{
    ScriptedServer server([](ScriptedConnection& c) { c.Write(Frame(9, "bye")); });
    WatchedClient w;
    w.ConnectTo(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.disconnected == 1; }));
    EXPECT_FALSE(w.client.Connected());
    EXPECT_TRUE(w.disconnectOnMain);
    ASSERT_EQ(w.frames.size(), 1u);
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(w.disconnected, 1);
    EXPECT_EQ(w.client.RecvThread(), nullptr);
}

// The report that the server closed a connection reaches the main thread just as another
// thread begins the next connect (a login tried again at once): it ends the closed
// connection only, and the connect goes on. Cancelled, the new attempt failed at once.
TEST_F(SocketTest, AClosedConnectionsReportLeavesTheNextConnectAlone)
{
    ScriptedServer closing([](ScriptedConnection&) { });
    // A listener that never accepts, its queue full: a connect to it waits until cancelled.
    uint16_t waitingPort = 0;
    const int listener = ListenOnLoopback(0, waitingPort, "full listener");
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(waitingPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    WatchedClient w;
    w.ConnectTo(closing.Port());
    std::thread next;
    std::atomic<bool> started { false }, ended { false };
    std::string outcome;
    TBlockingTCPClientForTests::OnEndReportTaken(w.client, [&] {
        next = std::thread([&] {
            w.client.SetServerPort(waitingPort);
            started = true;
            try {
                w.client.Connect(false);
                outcome = "connected";
            } catch (const std::exception& e) {
                outcome = e.what();
            }
            ended = true;
        });
        // The other thread is inside its connect when the report goes on.
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ASSERT_TRUE(PumpUntil([&] { return w.disconnected == 1; }));
    ASSERT_TRUE(next.joinable()) << "the closed connection was not reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended.load()) << "the report cancelled the next connect: " << outcome;
    // Cancelled until it ends (a cancel before its connect began would cancel nothing).
    for (int i = 0; i < 500 && !ended.load(); ++i) {
        w.client.CancelConnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    next.join();
    EXPECT_EQ(outcome, "ErrorCode：" + std::to_string(ECANCELED));
    EXPECT_EQ(w.disconnected, 1);
    ::close(queued);
    ::close(listener);
    w.client.Disconnect();
}

TEST_F(SocketTest, FailedConnectKeepsTheSocketUntilDisconnect)
{
    const int port = FreeTcpPort();
    WatchedClient w;
    w.client.SetServerAddress("127.0.0.1");
    w.client.SetServerPort(port);
    try {
        w.client.Connect(true);
        FAIL() << "connected to a closed port";
    } catch (const TSocketException& e) {
        EXPECT_EQ(std::string(e.what()), "ErrorCode：" + std::to_string(ECONNREFUSED));
    }
    EXPECT_FALSE(w.client.Connected());
    EXPECT_NE(w.client.Socket(), -1);
    w.client.Disconnect();
    EXPECT_EQ(w.client.Socket(), -1);
    EXPECT_EQ(w.disconnected, 1);
}

TEST_F(SocketTest, FramesSplitAndJoinedAreTakenWhole)
{
    const std::string a = Frame(5, std::string(300, 'a'));
    const std::string b = Frame(6, "bb");
    const std::string c = Frame(7, "ccc");
    const std::string d = Frame(8, std::string(500, 'd'));
    // Each part goes out once the client has read the one before, so a loaded machine cannot
    // join them into one read.
    std::mutex readLock;
    std::condition_variable readDone;
    int reads = 0;
    auto waitReads = [&](int n) {
        std::unique_lock<std::mutex> lock(readLock);
        return readDone.wait_for(lock, std::chrono::seconds(20), [&] { return reads >= n; });
    };
    ScriptedServer server([&](ScriptedConnection& conn) {
        conn.Write(a.substr(0, 37));
        if (!waitReads(1))
            return;
        conn.WriteInPieces(a.substr(37), 37);
        if (!waitReads(2))
            return;
        // Two whole frames and the head of a third: what stays behind the taken frames is
        // completed by the next read.
        conn.Write(b + c + d.substr(0, 200));
        if (!waitReads(3))
            return;
        conn.Write(d.substr(200));
        std::string rest;
        conn.ReadExact(1, rest);
    });
    WatchedClient w;
    std::vector<size_t> framesPerRead;
    auto inner = w.client.OnRead;
    w.client.OnRead = [&](TBlockingTCPClient* s, TBlockingTCPClientRecvThread* t, int n) {
        const size_t before = w.frames.size();
        inner(s, t, n);
        framesPerRead.push_back(w.frames.size() - before);
        {
            std::lock_guard<std::mutex> lock(readLock);
            ++reads;
        }
        readDone.notify_all();
    };
    w.ConnectTo(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.frames.size() == 4; }));
    EXPECT_EQ(w.frames[0].size(), 301u);
    EXPECT_EQ(w.frames[1], std::string("\x06" "bb"));
    EXPECT_EQ(w.frames[2], std::string("\x07" "ccc"));
    EXPECT_EQ(w.frames[3], "\x08" + std::string(500, 'd'));
    // The first frame came in pieces: reads before its last piece took nothing.
    EXPECT_GT(framesPerRead.size(), 2u);
    EXPECT_EQ(framesPerRead.front(), 0u);
    w.client.Disconnect();
}

TEST_F(SocketTest, AConsumerThatTakesNothingGetsTheLinkClosedWhenTheBufferFills)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.Write(std::string(70000, 'z'));
        std::string rest;
        c.ReadExact(1, rest);
    });
    WatchedClient w;
    w.takeNothing = true;
    int lastLength = 0;
    auto inner = w.client.OnRead;
    w.client.OnRead = [&](TBlockingTCPClient* s, TBlockingTCPClientRecvThread* t, int n) {
        lastLength = t->DataLength();
        inner(s, t, n);
    };
    w.ConnectTo(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return w.disconnected == 1; }));
    EXPECT_EQ(lastLength, TBlockingTCPClient::kDefaultBufferSize);
}

TEST_F(SocketTest, NoDelayAppliesOnlyToAConnectedSocket)
{
    EchoServer server;
    WatchedClient w;
    w.client.SetNoDelay(1);
    EXPECT_EQ(w.client.NoDelay(), 0);
    w.ConnectTo(server.Port());
    int flag = -1;
    socklen_t len = sizeof flag;
    ::getsockopt(w.client.Socket(), IPPROTO_TCP, TCP_NODELAY, &flag, &len);
    EXPECT_EQ(flag, 0);
    w.client.SetNoDelay(1);
    EXPECT_EQ(w.client.NoDelay(), 1);
    ::getsockopt(w.client.Socket(), IPPROTO_TCP, TCP_NODELAY, &flag, &len);
    EXPECT_EQ(flag, 1);
    w.client.Disconnect();
}

TEST_F(SocketTest, ReadEventsRunInTheReceiveThreadWhenSyncEventsIsOff)
{
    EchoServer server(Frame(1, "x"));
    TBlockingTCPClient client;
    client.SetSyncEvents(false);
    std::atomic<bool> onMain { true };
    std::atomic<int> reads { 0 };
    client.OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        onMain = platform::IsMainThread();
        TakeFrames(*t);
        ++reads;
    };
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(true);
    ASSERT_TRUE(PumpUntil([&] { return reads.load() == 1; }));
    EXPECT_FALSE(onMain.load());
    client.Disconnect();
}

// An owner that disconnects and then frees what its read event uses: Disconnect waits for an
// event running on the receive thread, so nothing is pulled from under it.
TEST_F(SocketTest, DisconnectWaitsForAReadEventRunningInTheReceiveThread)
{
    EchoServer server(Frame(1, "x"));
    TBlockingTCPClient client;
    client.SetSyncEvents(false);
    std::atomic<bool> inEvent { false }, eventDone { false };
    client.OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        TakeFrames(*t);
        inEvent = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        eventDone = true;
    };
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(true);
    ASSERT_TRUE(PumpUntil([&] { return inEvent.load(); }));
    client.Disconnect();
    EXPECT_TRUE(eventDone.load()) << "Disconnect returned while the read event still ran";
}

// Short writes: the kernel takes a large send in pieces (a send time-out makes it stop
// part-way once the peer's buffers are full); every piece must follow, in order, or the frame is cut.
TEST_F(SocketTest, ShortWritesAreCompleted)
{
    const std::string payload = [] {
        // More than the peer's receive buffer can take, so the sender must wait.
        std::string s(24 << 20, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char(i * 131 + (i >> 9));
        return s;
    }();
    const long long partialBefore = PartialSendCount();
    std::string received;
    std::atomic<bool> done { false };
    ScriptedServer server([&](ScriptedConnection& c) {
        // Take nothing until the sender has been cut short once.
        for (int i = 0; i < 500 && PartialSendCount() == partialBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received = RawReadAll(c.fd(), payload.size());
        done = true;
        c.ReadToEnd();
    });
    WatchedClient w;
    w.ConnectTo(server.Port());
    timeval tv { 0, 20000 };
    ::setsockopt(w.client.Socket(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int hooks = 0;
    int sent = 0;
    w.client.OnBeforeSend = [&](TBlockingTCPClient*, uint8_t*, int) { ++hooks; };
    w.client.OnSent = [&](TBlockingTCPClient*, int n) { sent = n; };
    std::string copy = payload;
    std::thread sender([&] { w.client.Send(copy.data(), int(copy.size())); });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
    sender.join();
    EXPECT_GT(PartialSendCount(), partialBefore);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(sent, int(payload.size()));
    EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
    EXPECT_TRUE(w.client.Connected());
    w.client.Disconnect();
}

// A client whose peer reads nothing until Finish: what the client's sends put on the wire
// waits in the peer's socket, where the test looks at it.
struct UnreadPeer {
    std::atomic<int> peer { -1 };
    std::promise<void> readNow;
    std::string got;
    std::atomic<bool> done { false };
    ScriptedServer server;
    WatchedClient w;
    bool finished = false;

    UnreadPeer()
        : server([this, go = readNow.get_future().share()](ScriptedConnection& c) {
            peer = c.fd();
            go.wait();
            got = c.ReadToEnd();
            done = true;
        })
    {
        w.ConnectTo(server.Port());
    }
    ~UnreadPeer()
    {
        if (!finished)
            Finish();
    }
    bool Accepted() { return PumpUntil([&] { return peer.load() >= 0; }); }
    void Send(const char* text) { w.client.Send(const_cast<char*>(text), int(std::strlen(text))); }
    // Bytes waiting unread in the peer's socket.
    int Waiting() const
    {
        int n = 0;
        ::ioctl(peer, FIONREAD, &n);
        return n;
    }
    // Disconnects, lets the peer read, and returns everything it read.
    std::string Finish()
    {
        finished = true;
        w.client.Disconnect();
        readNow.set_value();
        PumpUntil([&] { return done.load(); });
        return got;
    }
};

// A worker thread's sends inside a join wait for its end and leave in one write, behind
// nothing and before anything sent after them; a send from another thread meanwhile takes
// them along first. On the main thread a join sends at once.
TEST_F(SocketTest, SendsInsideAJoinLeaveTogetherInOrder)
{
    UnreadPeer p;
    ASSERT_TRUE(p.Accepted());
    auto arrived = [&] { return p.Waiting() > 0; };
    auto send = [&](const char* text) { p.Send(text); };
    {
        TSendJoin join;
        EXPECT_FALSE(TSendJoin::Holding()) << "the main thread never holds sends";
        send("A");
    }
    std::promise<void> held, mainSent, heldAgain;
    std::thread worker([&] {
        {
            TSendJoin join;
            EXPECT_TRUE(TSendJoin::Holding());
            send("B");
            {
                TSendJoin inner;   // joins the outer one
                send("C");
            }
            held.set_value();
            mainSent.get_future().wait();
            send("E");
            heldAgain.set_value();
        }
        send("F");
    });
    held.get_future().wait();
    char a = 0;
    ASSERT_EQ(::recv(p.peer, &a, 1, 0), 1) << "the main thread's join sent at once";
    EXPECT_EQ(a, 'A');
    EXPECT_FALSE(arrived()) << "B and C wait for the end of the worker's join";
    send("D");   // takes B and C along first
    mainSent.set_value();
    heldAgain.get_future().wait();
    worker.join();
    EXPECT_EQ(p.Finish(), "BCDEF");
}

// A burst sent from one call of the main loop: the first send leaves at once, the rest
// together when the call returns; a worker's send meanwhile takes what is held along first.
// Outside a call of the loop nothing is held.
TEST_F(SocketTest, ABurstFromOneCallOfTheLoopLeavesTogetherAtItsEnd)
{
    UnreadPeer p;
    ASSERT_TRUE(p.Accepted());
    auto waiting = [&] { return p.Waiting(); };
    auto send = [&](const char* text) { p.Send(text); };
    auto arrivedWithin = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waiting() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return waiting() >= count;
    };
    TSendJoin::JoinRestOfTurn();   // outside a call of the loop: no effect
    send("a");
    EXPECT_TRUE(arrivedWithin(1)) << "a send outside a call of the loop leaves at once";
    std::atomic<bool> ran { false };
    platform::Queue([&] {
        send("A");
        TSendJoin::JoinRestOfTurn();
        EXPECT_TRUE(arrivedWithin(2)) << "the first send of the call leaves at once";
        send("B");
        send("C");
        EXPECT_EQ(waiting(), 2) << "B and C wait for the call's end";
        std::thread worker([&] { send("D"); });   // takes B and C along first
        worker.join();
        EXPECT_TRUE(arrivedWithin(5));
        send("E");
        EXPECT_EQ(waiting(), 5) << "held again until the call's end";
        ran = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
    EXPECT_TRUE(arrivedWithin(6)) << "the call's end sent E";
    platform::Queue([&] { send("F"); });
    ASSERT_TRUE(PumpUntil([&] { return waiting() >= 7; })) << "a call that never asked holds nothing";
    EXPECT_EQ(p.Finish(), "aABCDEF");
}

// A long burst inside a join does not wait whole for the join's end: once what is held passes
// the bound it goes, so the peer starts on the first frames while the rest are made, and the
// join never holds much more than the bound. The bytes keep their order. Both a worker's join
// and a burst from one call of the main loop.
TEST_F(SocketTest, ALongBurstInsideAJoinStartsLeavingAtTheBound)
{
    constexpr size_t kFrame = 100;
    constexpr size_t kFrames = 4 * TSendJoin::kWriteHeldAt / kFrame;
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> inJoin;
    };
    const Case cases[] = {
        { "worker join",
            [](std::function<void()> burst) {
                std::thread worker([&] {
                    TSendJoin join;
                    burst();
                });
                worker.join();
            } },
        { "one call of the loop",
            [](std::function<void()> burst) {
                std::atomic<bool> ran { false };
                platform::Queue([&] {
                    TSendJoin::JoinRestOfTurn();
                    burst();
                    ran = true;
                });
                ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadPeer p;
        ASSERT_TRUE(p.Accepted());
        std::string expected;
        size_t mostHeld = 0;
        int waitingAtEnd = 0;
        c.inJoin([&] {
            for (size_t i = 0; i < kFrames; ++i) {
                std::string frame(kFrame, static_cast<char>('a' + i % 26));
                expected += frame;
                p.Send(frame.c_str());
                mostHeld = std::max(mostHeld, expected.size() - static_cast<size_t>(p.Waiting()));
            }
            waitingAtEnd = p.Waiting();
        });
        EXPECT_GT(waitingAtEnd, 0) << "nothing of the burst left before the join's end";
        EXPECT_LE(mostHeld, TSendJoin::kWriteHeldAt + kFrame);
        EXPECT_EQ(p.Finish(), expected);
    }
}

// A worker's send past the bound inside a join goes at once, and never ahead of what the
// join held before it; what follows is held again. A window of blocks is such a send.
TEST_F(SocketTest, ASendPastTheBoundInsideAJoinLeavesBehindWhatWasHeld)
{
    const std::string big(TSendJoin::kWriteHeldAt + 500, 'w');
    struct Case {
        const char* name;
        std::vector<std::string> sends;
        // What the peer has after each send, before the join ends.
        std::vector<size_t> waitingAfter;
    };
    const Case cases[] = {
        { "held, past the bound, held", { "ab", big, "cd" }, { 0, 2 + big.size(), 2 + big.size() } },
        { "past the bound first", { big, "ef" }, { big.size(), big.size() } },
        { "two past the bound", { big, "g", big }, { big.size(), big.size(), 2 * big.size() + 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadPeer p;
        ASSERT_TRUE(p.Accepted());
        // What the peer has once the bytes expected by now came (a bounded wait).
        auto settled = [&](size_t want) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (static_cast<size_t>(p.Waiting()) < want && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return static_cast<size_t>(p.Waiting());
        };
        std::string expected;
        std::vector<size_t> waiting;
        std::thread worker([&] {
            TSendJoin join;
            for (size_t i = 0; i < c.sends.size(); ++i) {
                p.Send(c.sends[i].c_str());
                expected += c.sends[i];
                waiting.push_back(settled(c.waitingAfter[i]));
            }
        });
        worker.join();
        EXPECT_EQ(waiting, c.waitingAfter);
        EXPECT_TRUE(p.Finish() == expected) << "the bytes keep their order";
    }
}

// The receive thread hands what it reads to the main thread without waiting for each
// hand-off; the main thread takes it in turns of a few milliseconds, and a main thread that
// falls behind holds the reader back at a bound instead of the queue growing. Nothing is lost
// or reordered.
TEST_F(SocketTest, ReadsQueuedForTheMainThreadAreBoundedOrderedAndTakenInTurns)
{
    // Well past what the kernel buffers of a loopback connection hold.
    constexpr size_t kTotal = 32 << 20;
    std::string sent(kTotal, '\0');
    for (size_t i = 0; i < kTotal; ++i)
        sent[i] = char((i * 131 + i / 4096) & 0xFF);
    std::atomic<size_t> written { 0 };
    ScriptedServer server([&](ScriptedConnection& c) {
        for (size_t at = 0; at < kTotal; at += 4096) {
            if (!c.Write(sent.substr(at, 4096)))
                return;
            written = at + 4096;
        }
        c.ReadToEnd();
    });
    TBlockingTCPClient client;
    std::string got;
    std::atomic<long long> waiting { 0 };   // bytes queued and not yet taken
    std::atomic<long long> mostWaiting { 0 };
    std::atomic<int> queuedCalls { 0 };
    bool slow = true;   // main thread only
    bool onMain = true;
    client.OnReadInThread = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        std::string chunk(size_t(t->DataLength()), '\0');
        t->ReadData(chunk.data(), 0, t->DataLength());
        const long long now = waiting += (long long)chunk.size();
        long long most = mostWaiting.load();
        while (now > most && !mostWaiting.compare_exchange_weak(most, now)) {
        }
        ++queuedCalls;
        const size_t size = chunk.size();
        std::vector<TBlockingTCPClientRecvThread::TMainCall> calls;
        calls.push_back({ [&, chunk = std::move(chunk)] {
                             onMain = onMain && platform::IsMainThread();
                             got += chunk;
                             waiting -= (long long)chunk.size();
                             if (slow)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         },
            size });
        t->QueueToMainThread(std::move(calls));
    };
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(true);
    // Nobody takes anything: the reader queues several reads, then stops at the bound.
    for (int i = 0; i < 400 && queuedCalls.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(queuedCalls.load(), 3) << "the reader waited for each hand-off";
    const size_t bound = TBlockingTCPClientRecvThread::kQueuedBytesLimit + size_t(client.BufferSize());
    EXPECT_LE(size_t(waiting.load()), bound);
    EXPECT_LT(written.load(), kTotal) << "the server was never held back";
    // One turn of the main thread takes a few milliseconds' worth, not the whole queue.
    const long long before = waiting.load();
    platform::ProcessMessages();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT((long long)got.size(), before) << "one turn took everything queued";
    slow = false;
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= kTotal; }, 60000)) << got.size();
    EXPECT_TRUE(got == sent) << "reads reordered or lost";
    EXPECT_LE(size_t(mostWaiting.load()), bound);
    EXPECT_TRUE(onMain);
    client.Disconnect();
}

// What the calls of one turn send leaves in one write at the turn's end, in order; a send on
// the main thread outside a turn leaves at once.
TEST_F(SocketTest, SendsOfOneTurnOfQueuedCallsLeaveTogetherAtItsEnd)
{
    std::atomic<int> peer { -1 };
    std::promise<void> finish;
    ScriptedServer server([&, end = finish.get_future().share()](ScriptedConnection& c) {
        peer = c.fd();
        c.Write(Frame(7, "a") + Frame(7, "b") + Frame(7, "c"));
        end.wait();
    });
    auto arrived = [&] {
        char b;
        return ::recv(peer, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    };
    TBlockingTCPClient client;
    std::vector<bool> seenBeforeTurnEnd;
    client.OnReadInThread = [&](TBlockingTCPClient* c, TBlockingTCPClientRecvThread* t, int) {
        std::vector<TBlockingTCPClientRecvThread::TMainCall> calls;
        for (const std::string& f : TakeFrames(*t)) {
            calls.push_back({ [&, c, answer = "<" + f.substr(1) + ">"]() mutable {
                                 c->Send(answer.data(), int(answer.size()));
                                 seenBeforeTurnEnd.push_back(arrived());
                             },
                f.size() });
        }
        t->QueueToMainThread(std::move(calls));
    };
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(true);
    ASSERT_TRUE(PumpUntil([&] { return seenBeforeTurnEnd.size() == 3; }));
    EXPECT_EQ(seenBeforeTurnEnd, std::vector<bool>(3, false)) << "an answer left before its turn ended";
    EXPECT_EQ(RawReadAll(peer, 9), "<a><b><c>");
    client.Send(const_cast<char*>("!"), 1);
    EXPECT_EQ(RawReadAll(peer, 1), "!") << "a send outside a turn waited";
    finish.set_value();
    client.Disconnect();
}

// A queued call that leaves the rest of its work for later turns keeps the connection's order:
// a frame right behind it in the same read runs after its last part, a disconnect between
// parts drops the rest and what follows, and a peer that closes right behind still sees every
// part run before the disconnect.
TEST_F(SocketTest, ACallContinuedOnLaterTurnsKeepsTheFramesBehindIt)
{
    struct Case {
        const char* name;
        bool peerCloses;
        bool disconnectAfterFirstPart;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        { "status behind a list of three parts", false, false, { "L1", "L2", "L3", "S", "T" } },
        { "disconnected between parts", false, true, { "L1", "gone" } },
        { "peer closes behind them", true, false, { "L1", "L2", "L3", "S", "T", "gone" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> finish;
        ScriptedServer server([&, end = finish.get_future().share()](ScriptedConnection& conn) {
            conn.Write(Frame('L', "3") + Frame('S', "") + Frame('T', ""));
            if (!c.peerCloses)
                end.wait();
        });
        TBlockingTCPClient client;
        std::vector<std::string> order;
        bool restWhileQueued = true;
        TBlockingTCPClientRecvThread* reader = nullptr;
        client.OnDisconnected = [&](TBlockingTCPClient*) { order.push_back("gone"); };
        client.OnReadInThread = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
            std::vector<TBlockingTCPClientRecvThread::TMainCall> calls;
            for (const std::string& f : TakeFrames(*t)) {
                if (f[0] != 'L') {
                    calls.push_back({ [&, f] { order.push_back(f.substr(0, 1)); }, f.size() });
                    continue;
                }
                const int parts = f[1] - '0';
                auto part = std::make_shared<std::function<void(int)>>();
                // The function holds itself weakly: a strong copy of its own pointer is a cycle
                // that outlives the test (the queued calls and the continuations hold it).
                *part = [&, parts, self = std::weak_ptr(part), t](int n) {
                    order.push_back("L" + std::to_string(n));
                    // Past the turn's time: the rest waits for a later turn.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (c.disconnectAfterFirstPart && n == 1)
                        platform::Queue([&] { client.Disconnect(); });
                    if (n < parts) {
                        reader = t;
                        // A run that empties the queue before the disconnect has no turns.
                        if (!c.peerCloses)
                            EXPECT_TRUE(TBlockingTCPClientRecvThread::TurnOver());
                        EXPECT_TRUE(TBlockingTCPClientRecvThread::ContinueLater([part = self.lock(), n] { (*part)(n + 1); }));
                    }
                };
                calls.push_back({ [part] { (*part)(1); }, f.size() });
            }
            t->QueueToMainThread(std::move(calls));
        };
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.Connect(true);
        const size_t want = c.order.size();
        EXPECT_TRUE(PumpUntil([&] {
            // Only while the link stays up is its reader sure to be there.
            if (reader && !c.peerCloses && !c.disconnectAfterFirstPart && order.size() == 1)
                restWhileQueued = restWhileQueued && !reader->MainQueueEmpty();
            return order.size() >= want;
        }));
        // Nothing more arrives late.
        platform::ProcessMessagesFor(50);
        EXPECT_EQ(order, c.order);
        EXPECT_TRUE(restWhileQueued) << "the queue looked empty while a call's rest waited";
        finish.set_value();
        client.Disconnect();
    }
    // Outside a queued call there is no later turn to leave work for.
    EXPECT_FALSE(TBlockingTCPClientRecvThread::TurnOver());
    EXPECT_FALSE(TBlockingTCPClientRecvThread::ContinueLater([] { }));
}

// Frames for the main thread keep the connection's order against those handled on the
// reading thread, though nobody pumps the main thread for a while: a frame handled on the
// reading thread waits for the main thread's frames that came before it, of earlier reads
// (a stream's start before its blocks) and of its own read (a box's offer before the start
// that names the box: taken first, the start finds no box and the stream never begins).
TEST_F(SocketTest, AReadThreadFrameWaitsForTheMainThreadsFramesBeforeIt)
{
    struct Case {
        const char* name;
        bool sameRead;
        bool queued;   // the hand-off the client uses; without it each batch waits for the main thread
    };
    const Case cases[] = {
        { "earlier read, queued", false, true },
        { "same read, queued", true, true },
        { "earlier read, waited", false, false },
        { "same read, waited", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> finish;
        ScriptedServer server([&, end = finish.get_future().share()](ScriptedConnection& conn) {
            TBotEncrypty out = LinkCipher();
            const std::string first = EncipheredFrame(out, 1, "start"), second = EncipheredFrame(out, 2, "block");
            if (c.sameRead) {
                conn.Write(first + second);
            } else {
                conn.Write(first);
                // Its own read.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                conn.Write(second);
            }
            end.wait();
        });
        TBotEncrypty cipher = LinkCipher();
        TServerDispatcher dispatcher(TCipherRule::FromClient);
        std::mutex mutex;
        std::vector<std::string> order;
        auto note = [&](const std::string& what) {
            std::lock_guard lock(mutex);
            order.push_back(what);
        };
        auto count = [&] {
            std::lock_guard lock(mutex);
            return order.size();
        };
        dispatcher.Register(1, [&](const TFrame& f) { note(std::string(f.Body.begin(), f.Body.end())); });
        dispatcher.RegisterOnReadThread(2, [&](const TFrame& f) { note(std::string(f.Body.begin(), f.Body.end())); });
        TBlockingTCPClient client;
        client.OnReadInThread = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
            TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*t);
            TServerDispatcher::TMainHandOff handOff { [t](const std::function<void()>& fn) { return t->ToMainThread(fn); },
                nullptr, nullptr };
            if (c.queued) {
                handOff.Queue = [t](std::vector<TBlockingTCPClientRecvThread::TMainCall> calls) {
                    return t->QueueToMainThread(std::move(calls));
                };
                handOff.Idle = [t] { return t->MainQueueEmpty(); };
            }
            dispatcher.DispatchOnReadThread(source, &cipher, handOff);
        };
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.Connect(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(count(), 0u) << "the block was taken before the start queued ahead of it";
        EXPECT_TRUE(PumpUntil([&] { return count() == 2; }));
        EXPECT_EQ(order, (std::vector<std::string> { "start", "block" }));
        finish.set_value();
        client.Disconnect();
    }
}

// The frames of a read go to the main thread as one queued call and keep their order: over
// several turns, behind the part a handler left for later, and with what the reader prepared
// for each. A handler that closes the link ends its read's frames; a prepare that fails
// leaves the body to the handler.
TEST_F(SocketTest, AReadsFramesQueuedAsOneCallKeepTheirOrder)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> frames;
        std::vector<std::string> order;
    };
    // 5: noted with what the reader made of it ("+"), slowly for bodies that start with 's';
    // 7: leaves a part for later; 8: closes the link.
    std::vector<std::pair<uint8_t, std::string>> slow;
    std::vector<std::string> slowOrder;
    for (int i = 0; i < 150; ++i) {
        slow.push_back({ 5, "s" + std::to_string(i) });
        slowOrder.push_back("s" + std::to_string(i) + "+");
    }
    const Case cases[] = {
        { "many turns", slow, slowOrder },
        { "a part left for later", { { 7, "" }, { 5, "a" } }, { "7", "7 later", "a+" } },
        { "closed by a handler", { { 5, "a" }, { 8, "" }, { 5, "b" } }, { "a+", "8" } },
        { "prepare failed", { { 5, "bad" }, { 5, "c" } }, { "bad read here", "c+" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> finish;
        ScriptedServer server([&, end = finish.get_future().share()](ScriptedConnection& conn) {
            TBotEncrypty out = LinkCipher();
            std::string all;
            for (const auto& [type, body] : c.frames)
                all += EncipheredFrame(out, type, body);
            conn.Write(all);
            end.wait();
        });
        TBotEncrypty cipher = LinkCipher();
        TServerDispatcher dispatcher(TCipherRule::FromClient);
        TBlockingTCPClient client;
        std::vector<std::string> order;
        std::atomic<int> calls { 0 };
        dispatcher.RegisterPrepare(5, [](const TFrame& f) {
            std::string body(f.Body.begin(), f.Body.end());
            if (body == "bad")
                throw std::runtime_error("unreadable");
            return std::any(body + "+");
        });
        dispatcher.Register(5, [&](const TFrame& f) {
            const auto* ready = std::any_cast<std::string>(&f.Prepared);
            order.push_back(ready ? *ready : std::string(f.Body.begin(), f.Body.end()) + " read here");
            if (!f.Body.empty() && f.Body[0] == 's')
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        dispatcher.Register(7, [&](const TFrame&) {
            order.push_back("7");
            EXPECT_TRUE(TBlockingTCPClientRecvThread::ContinueLater([&] { order.push_back("7 later"); }));
        });
        dispatcher.Register(8, [&](const TFrame&) {
            order.push_back("8");
            client.Disconnect();
        });
        client.OnReadInThread = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
            TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*t);
            dispatcher.DispatchOnReadThread(source, &cipher,
                TServerDispatcher::TMainHandOff { [t](const std::function<void()>& fn) { return t->ToMainThread(fn); },
                    [&, t](std::vector<TBlockingTCPClientRecvThread::TMainCall> queued) {
                        calls += int(queued.size());
                        return t->QueueToMainThread(std::move(queued));
                    },
                    [t] { return t->MainQueueEmpty(); } });
        };
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.Connect(true);
        ASSERT_TRUE(PumpUntil([&] { return calls.load() > 0; }));
        // One turn: the slow read is not taken whole in it.
        platform::ProcessMessages();
        if (c.frames.size() > 100)
            EXPECT_LT(order.size(), c.frames.size()) << "one turn took a read of " << c.frames.size() << " slow frames";
        EXPECT_TRUE(PumpUntil([&] { return order.size() >= c.order.size(); }));
        // Nothing more arrives late.
        platform::ProcessMessagesFor(50);
        EXPECT_EQ(order, c.order);
        EXPECT_LE(calls.load(), 2) << "frames of a read were queued one call each";
        finish.set_value();
        client.Disconnect();
    }
}

// Many more reads queued than the main thread has taken: the reader keeps on reading (and
// frees the batches the main thread is done with), and every frame still reaches its handler
// whole, with what the reader prepared for it, in order.
TEST_F(SocketTest, FramesQueuedForTheMainThreadOutliveTheReadsBehindThem)
{
    constexpr int kReads = 60;
    auto body = [](int i) { return std::string(300, char('a' + i % 26)) + std::to_string(i); };
    std::mutex mutex;
    std::condition_variable changed;
    int queued = 0;
    auto waitQueued = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return queued >= count; });
    };
    std::promise<void> finish;
    ScriptedServer server([&, end = finish.get_future().share()](ScriptedConnection& conn) {
        TBotEncrypty out = LinkCipher();
        for (int i = 0; i < kReads; ++i) {
            conn.Write(EncipheredFrame(out, 5, body(i)));
            // Each frame its own read.
            if (!waitQueued(i + 1))
                break;
        }
        end.wait();
    });
    TBotEncrypty cipher = LinkCipher();
    TServerDispatcher dispatcher(TCipherRule::FromClient);
    std::vector<std::string> got;
    dispatcher.RegisterPrepare(5, [](const TFrame& f) { return std::any(std::string(f.Body.begin(), f.Body.end())); });
    dispatcher.Register(5, [&](const TFrame& f) {
        const auto* ready = std::any_cast<std::string>(&f.Prepared);
        const std::string read(f.Body.begin(), f.Body.end());
        got.push_back(ready && *ready == read ? read : "prepared " + (ready ? *ready : "nothing") + ", body " + read);
    });
    TBlockingTCPClient client;
    client.OnReadInThread = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*t);
        dispatcher.DispatchOnReadThread(source, &cipher,
            TServerDispatcher::TMainHandOff { [t](const std::function<void()>& fn) { return t->ToMainThread(fn); },
                [&, t](std::vector<TBlockingTCPClientRecvThread::TMainCall> calls) {
                    const bool ok = t->QueueToMainThread(std::move(calls));
                    {
                        std::lock_guard lock(mutex);
                        ++queued;
                    }
                    changed.notify_all();
                    return ok;
                },
                [t] { return t->MainQueueEmpty(); } });
    };
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(true);
    // The main thread takes nothing until every read is queued.
    ASSERT_TRUE(waitQueued(kReads));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= size_t(kReads); }));
    std::vector<std::string> expected;
    for (int i = 0; i < kReads; ++i)
        expected.push_back(body(i));
    EXPECT_EQ(got, expected);
    finish.set_value();
    client.Disconnect();
}

// A send that fails after OnBeforeSend ran (a cipher may have advanced) closes the link,
// whatever the error; the disconnect is reported once, on the main thread.
TEST_F(SocketTest, ASendErrorClosesTheLink)
{
    ScriptedServer server([](ScriptedConnection& c) { c.ReadToEnd(); });
    WatchedClient w;
    w.ConnectTo(server.Port());
    // Our side can no longer write (EPIPE), while reading still works.
    ::shutdown(w.client.Socket(), SHUT_WR);
    int hooks = 0;
    w.client.OnBeforeSend = [&](TBlockingTCPClient*, uint8_t*, int) { ++hooks; };
    std::string frame = Frame(58, "text");
    std::thread worker([&] { w.client.Send(frame.data(), int(frame.size())); });
    worker.join();
    EXPECT_EQ(hooks, 1);
    ASSERT_TRUE(PumpUntil([&] { return w.disconnected == 1; }));
    EXPECT_TRUE(w.disconnectOnMain);
    EXPECT_FALSE(w.client.Connected());
    // Nothing more goes out on a closed link, and the hook is not run for it.
    w.client.Send(frame.data(), int(frame.size()));
    EXPECT_EQ(hooks, 1);
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(w.disconnected, 1);
}

TEST_F(SocketTest, ASendErrorWithoutAReceiveThreadDisconnectsAtOnce)
{
    ScriptedServer server([](ScriptedConnection& c) { c.ReadToEnd(); });
    WatchedClient w;
    w.ConnectTo(server.Port(), false);
    ::shutdown(w.client.Socket(), SHUT_WR);
    std::string frame = Frame(30, "");
    w.client.Send(frame.data(), int(frame.size()));
    EXPECT_EQ(w.disconnected, 1);
    EXPECT_FALSE(w.client.Connected());
}

// Each connection's bytes reach the consumer through that connection's own receive thread;
// a thread of a replaced connection neither reads the new socket nor disconnects it.
TEST_F(SocketTest, ReplacedConnectionsStayApart)
{
    std::atomic<int> index { 0 };
    ScriptedServer server([&](ScriptedConnection& c) {
        const int n = index.fetch_add(1);
        c.Write(Frame(1, "greeting " + std::to_string(n) + std::string(200, char('a' + n % 26))));
        c.ReadToEnd();
    });
    WatchedClient w;
    const int rounds = 20;
    std::vector<std::pair<TBlockingTCPClientRecvThread*, std::string>> seen;
    auto inner = w.client.OnRead;
    w.client.OnRead = [&](TBlockingTCPClient* s, TBlockingTCPClientRecvThread* t, int n) {
        EXPECT_EQ(t, w.client.RecvThread());
        const size_t before = w.frames.size();
        inner(s, t, n);
        for (size_t i = before; i < w.frames.size(); ++i)
            seen.emplace_back(t, w.frames[i]);
    };
    for (int i = 0; i < rounds; ++i) {
        w.ConnectTo(server.Port());
        // Half the time let the greeting in, half the time replace the link at once.
        if (i % 2 == 0)
            ASSERT_TRUE(PumpUntil([&] { return int(seen.size()) > 0 && seen.back().second.find("greeting") != std::string::npos
                                               && w.frames.size() == size_t(i / 2 + 1); }));
    }
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back().first == w.client.RecvThread(); }));
    EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }))
        << "the threads of the links each Connect replaced ended and were joined";
    EXPECT_TRUE(w.client.Connected());
    EXPECT_EQ(w.disconnected, rounds - 1);
    for (const auto& f : w.frames) {
        ASSERT_EQ(f.compare(0, 10, "\x01greeting "), 0) << "a frame arrived cut";
        const int n = std::stoi(f.substr(10));
        const std::string number = std::to_string(n);
        EXPECT_EQ(f.size(), 10 + number.size() + 200) << "a frame arrived cut";
        EXPECT_EQ(f.back(), char('a' + n % 26));
    }
    w.client.Disconnect();
}

// The main thread closes or destroys a client whose receive thread is waiting to hand it
// data: no deadlock, and nothing of the closed connection reaches the consumer.
TEST_F(SocketTest, ClosingWhileTheReceiveThreadWaitsForTheMainThread)
{
    std::atomic<bool> wrote { false };
    ScriptedServer server([&](ScriptedConnection& c) {
        c.Write(Frame(1, "pending"));
        wrote = true;
        c.ReadToEnd();
    });
    {
        WatchedClient w;
        w.ConnectTo(server.Port());
        while (!wrote.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w.client.Disconnect();
        EXPECT_EQ(w.disconnected, 1);
        ASSERT_TRUE(WaitSocketThreadsEnded());
        EXPECT_TRUE(w.frames.empty());
        EXPECT_EQ(w.disconnected, 1);
    }
    wrote = false;
    int reads = 0;
    {
        auto* client = new TBlockingTCPClient;
        client->OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread*, int) { ++reads; };
        client->SetServerAddress("127.0.0.1");
        client->SetServerPort(server.Port());
        client->Connect(true);
        while (!wrote.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        delete client;
    }
    ASSERT_TRUE(WaitSocketThreadsEnded());
    EXPECT_EQ(reads, 0);
}

// At program end the main thread stops serving hand-offs: receive and accept threads waiting
// on it end by themselves instead of hanging.
TEST_F(SocketTest, ThreadsEndWhenTheMainThreadShutsDown)
{
    EchoServer echo(Frame(1, "unread"));
    const int before = LiveThreads();
    WatchedClient w;
    w.ConnectTo(echo.Port());
    TBlockingTCPServer server;
    server.Listen(0);
    int fd = RawConnect(server.Port());
    ASSERT_GE(fd, 0);
    // Both threads have something to hand over (a greeting, an accepted connection) and
    // nobody serves them; shutting the hand-off down ends them without any close.
    platform::ShutdownMainThread();
    // The echo server may still serve the client's connection on a thread of its own.
    for (int i = 0; i < 500 && LiveThreads() > before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(LiveThreads(), before + 1) << "the receive and accept threads ended";
    EXPECT_TRUE(w.frames.empty());
    EXPECT_EQ(w.disconnected, 0);
    platform::RestartMainThread();
    w.client.Disconnect();
    server.Close();
    ::close(fd);
}

TEST_F(SocketTest, HandlerExceptionsDoNotEndTheConnection)
{
    EchoServer server(Frame(1, "a"));
    WatchedClient w;
    int calls = 0;
    w.client.OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        ++calls;
        TakeFrames(*t);
        throw std::runtime_error("handler failed");
    };
    w.ConnectTo(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    std::string f = Frame(2, "b");
    w.client.Send(f.data(), int(f.size()));
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
    EXPECT_TRUE(w.client.Connected());
    w.client.Disconnect();
}
