// Session upkeep over real loopback sockets: the state checker's heartbeat and silence
// watchdog, automatic away and busy states (through the test desktop), the periodic steps
// other areas register, the reconnection countdown and its attempts, a drop by the server,
// logout, and the session clean-up. Time runs on the test clock; the checker and the
// reconnection thread are stepped pause by pause.
#include "tests/core/session/SessionUpkeepFixture.h"

#include <cstdio>

// ---------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------

TEST(UpkeepMessages, CapabilitiesPresenceUdpPortAndHeartbeatReply)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;

    struct Case {
        bool camera, share, mic;
        std::vector<uint8_t> body;
    } cases[] = {
        {true, true, true, {1, 1}},
        {true, false, true, {0, 1}},
        {false, true, false, {0, 0}},
    };
    // The login sends the capabilities once the friend list is in.
    ASSERT_TRUE(s.link->WaitFor(mtCapabilities));
    for (const Case& k : cases) {
        c.Session().CameraPresent = k.camera;
        c.Session().MicrophonePresent = k.mic;
        // The setter sends its own message when the value changes: it is taken first, as it
        // may still be on its way.
        const bool changed = c.Settings().ShareCamera() != k.share;
        c.Settings().SetShareCamera(k.share);
        if (changed)
            ASSERT_TRUE(s.link->WaitFor(mtCapabilities));
        c.Session().SendCapabilities();
        auto f = s.link->WaitFor(mtCapabilities);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Body, k.body);
    }

    c.Session().ChangeLoginState(stLeave, "吃饭去了");
    c.Session().ChangeLoginState(stHidden, "not sent");
    auto leave = s.link->WaitFor(mtChangeState);
    auto hidden = s.link->WaitFor(mtChangeState);
    ASSERT_TRUE(leave && hidden);
    EXPECT_EQ(StateOf(*leave), Leave("吃饭去了"));
    EXPECT_EQ(hidden->Body, std::vector<uint8_t>{stHidden});

    s.link->Send(mtUDPBasePort, {0x34, 0x12});
    s.h.PumpUntil([&] { return c.Session().UDPBasePort == 0x1234; });
    EXPECT_EQ(c.Session().UDPBasePort, 0x1234);

    c.Session().SendHeartBeat();
    ASSERT_TRUE(s.link->WaitFor(mtHeartbeat));
    s.clock.Advance(250);
    s.link->Send(mtHeartbeat, {});
    s.h.PumpUntil([&] { return c.Session().HeartbeatRoundTrip == 250u; });
    EXPECT_EQ(c.Session().HeartbeatRoundTrip, 250u);
    EXPECT_EQ(c.Session().LastReceiveTick, s.clock.Now());

    // Not logged in: a presence change sends nothing.
    c.Session().Logout();
    c.Session().ChangeLoginState(stOnline, "");
    EXPECT_EQ(s.FramesOf(mtChangeState), 2u);
}

// One rule for short strings: a text travels whole or is refused with an error naming it,
// never cut. The away text goes with a presence change and with the login.
TEST(UpkeepMessages, AnAwayTextThatDoesNotFitIsRefusedNeverCut)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    std::string fits;
    for (int i = 0; i < 127; ++i) fits += "中";
    fits += "a";                                // 255 GBK bytes
    const std::string tooLong = fits + "b";     // 256
    c.Session().ChangeLoginState(stLeave, fits);
    auto sent = s.link->WaitFor(mtChangeState);
    ASSERT_TRUE(sent);
    EXPECT_EQ(StateOf(*sent), Leave(fits));
    try {
        c.Session().ChangeLoginState(stLeave, tooLong);
        ADD_FAILURE() << "a 256-byte away text was accepted";
    } catch (const ETalvaneError& e) {
        EXPECT_NE(std::string(e.what()).find("away text"), std::string::npos) << e.what();
    }
    s.Settle();
    EXPECT_EQ(s.FramesOf(mtChangeState), 1u);

    c.Session().Logout();
    ASSERT_TRUE(s.h.PumpUntil([&] { return !c.Connected(); }));
    const size_t links = s.server->ConnectionCount();
    EXPECT_THROW(c.Session().Login(kName, kPassword, stLeave, tooLong, false), ETalvaneError);
    EXPECT_THROW(c.Session().Login(std::string(256, 'n'), kPassword, stOnline, "", false), ETalvaneError);
    EXPECT_FALSE(c.Session().IsLogging());
    s.Settle();
    EXPECT_EQ(s.server->ConnectionCount(), links) << "a refused login connects nowhere";
}

// ---------------------------------------------------------------------------------------
// Heartbeat and silence watchdog
// ---------------------------------------------------------------------------------------

TEST(UpkeepHeartbeat, SentAfterFifteenSecondsAndRepliesKeepTheSessionAlive)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    ASSERT_TRUE(checker);

    std::vector<platform::Tick> sent;
    platform::Tick last = c.Session().HeartbeatSentTick;
    // Two minutes of session: beyond the silence limit, kept alive by the replies.
    while (s.clock.Now() - 100000 < 120000) {
        ASSERT_TRUE(s.RunCycles(*checker)) << "the checker ended at " << s.clock.Now();
        if (c.Session().HeartbeatSentTick != last) {
            last = c.Session().HeartbeatSentTick;
            sent.push_back(last);
        }
    }
    ASSERT_GE(sent.size(), 7u);
    EXPECT_GT(sent[0] - 100000, 15000u) << "the first one too comes 15 s after the start";
    EXPECT_LE(sent[0] - 100000, 15000u + 1600u);
    for (size_t i = 1; i < sent.size(); ++i) {
        const uint32_t gap = sent[i] - sent[i - 1];
        EXPECT_GT(gap, 15000u);
        EXPECT_LE(gap, 15000u + 1600u) << "one cycle late at most";
    }
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(s.WaitFrames(mtHeartbeat, sent.size()), sent.size()) << "every heartbeat reaches the server";
}

// The server a newcomer runs answers heartbeats: a session in which nobody writes stays up for
// three silence limits.
TEST(UpkeepHeartbeat, TheStandaloneServerKeepsAQuietSessionUp)
{
    Session s(Session::Standalone {});
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    // Without an organisation it is a friends network.
    EXPECT_EQ(c.Session().ServerKind(), 0);
    s.AutoConnect(3);
    auto checker = c.Session().CheckStatesThread;
    if (!checker) {
        c.Session().StartStateChecker();
        checker = c.Session().CheckStatesThread;
    }
    ASSERT_TRUE(checker);
    const platform::Tick start = s.clock.Now();
    while (s.clock.Now() - start < 3 * 90000u + 15000u)
        ASSERT_TRUE(s.RunCycles(*checker)) << "the checker ended at " << s.clock.Now() - start << " ms";
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "Disconnected"), 0);
    EXPECT_LT(s.clock.Now() - c.Session().LastReceiveTick, 20000u) << "the answers keep the link heard from";
    EXPECT_GE(s.FramesOf(mtHeartbeat), 17u);
}

// Someone of the organisation coming online is asked after; the answer must carry the name
// and signature of the list, or the client renames the person to the bare login.
TEST(UpkeepHeartbeat, TheStandaloneServersOrganisationAnswersWithTheNamesOfItsList)
{
    Session s(Session::Standalone {}, TStandaloneOptions { .OrgEmployees = 20, .OrgBranches = 2 });
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    // It says in its login answer that it is an organisation's server.
    EXPECT_EQ(c.Session().ServerKind(), 1);
    std::map<std::string, std::pair<std::string, std::string>> ready;
    c.Users().OnUserInformationReady = [&](TTalvaneClient&, TTalvaneUser& u) { ready[u.LoginName] = {u.DisplayName, u.Watchword}; };
    const struct {
        std::string login, name, watchword;
    } cases[] = {
        { "100010", "员工10", "在线" },
        { "100003", "员工3", "" },
        // Someone outside it, who never set a name, goes by the name of the own record.
        { kName, kName, "" },
        // So does one whose list was never built: no session of it yet.
        { "10002", "10002", "" },
    };
    for (const auto& one : cases)
        c.Users().GetUserInformation(one.login, true);
    ASSERT_TRUE(s.h.PumpUntil([&] { return ready.size() == std::size(cases); }, 20000));
    for (const auto& one : cases)
        EXPECT_EQ(ready[one.login], std::make_pair(one.name, one.watchword)) << one.login;
}

// A colleague who logged in before oneself shows online from the list on, and one who left
// shows offline, whatever states the organisation's script gave them.
TEST(UpkeepHeartbeat, TheStandaloneServersListCarriesTheStatesOfSessionsBeforeOnesOwn)
{
    Session s(Session::Standalone {}, TStandaloneOptions { .OrgEmployees = 20, .OrgBranches = 2 });
    auto loginBody = [](const std::string& login) {
        Bytes frame = TFrameWriter(mtLogin).U32(100).ShortString(login).ShortString("pw")
            .ShortString(std::string(32, 'A')).Byte(stOnline).Finish();
        return Bytes(frame.begin() + kFrameHeaderSize, frame.end());
    };
    // 100003 is offline in the script and stays logged in; 100010 is online there and leaves;
    // 100000, online there, never comes.
    TRawFrameClient stays, leaves;
    for (auto [client, login] : { std::pair { &stays, "100003" }, std::pair { &leaves, "100010" } }) {
        ASSERT_TRUE(client->Connect(s.server->Port()));
        ASSERT_TRUE(client->WaitFor(mtHello));
        ASSERT_TRUE(client->Send(mtLogin, loginBody(login)));
        ASSERT_TRUE(client->WaitFor(mtLoginResult)) << login;
    }
    leaves.Close();
    ASSERT_TRUE(s.h.PumpUntil([&] { return !s.standalone->Presence().ConnectionOf("100010")
        && s.standalone->Presence().SeenState("100010") == std::optional<uint8_t>(stOffline); }, 20000));

    ASSERT_TRUE(s.LogIn());
    TTalvaneUser* first = s.c->Users().FindUser("100003");
    TTalvaneUser* gone = s.c->Users().FindUser("100010");
    TTalvaneUser* never = s.c->Users().FindUser("100000");
    ASSERT_TRUE(first && gone && never);
    EXPECT_EQ(first->LoginState, stOnline);
    EXPECT_EQ(gone->LoginState, stOffline);
    EXPECT_EQ(never->LoginState, stOnline) << "no session seen: the script's state";
}

TEST(UpkeepHeartbeat, NinetySecondsOfSilenceCloseTheLinkAndStartTheCountdown)
{
    struct Case {
        const char* name;
        bool replies;       // heartbeat replies
        bool otherData;     // some other frame now and then
        bool partial;       // a header that promises more than ever comes, first
        bool closed;
    } cases[] = {
        {"silent server", false, false, false, true},
        {"heartbeat replies", true, false, false, false},
        {"other traffic only", false, true, false, false},
        // Replies keep coming, but they only add to a frame that never completes: silence
        // counts from the last complete frame.
        {"a frame never completed", true, false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::LogCapture log(platform::LogLevel::Info);
        Session s(k.replies);
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        s.AutoConnect(3);
        c.Session().StartStateChecker();
        auto checker = c.Session().CheckStatesThread;
        if (k.partial) {
            ASSERT_TRUE(s.link->SendRaw({mtCustomMessage, 100, 0, 'a', 'b', 'c'}));
            // The replies still go out, but the client never takes one: do not wait for it.
            s.replyHeartbeats = false;
        }
        const platform::Tick start = s.clock.Now();
        platform::Tick lastOther = start;
        while (s.clock.Now() - start < 100000 && !checker->Ended()) {
            if (k.otherData && s.clock.Now() - lastOther > 30000) {
                s.link->Send(47, {1});
                lastOther = s.clock.Now();
                ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().LastReceiveTick == s.clock.Now(); }));
            }
            s.RunCycles(*checker);
        }
        if (!k.closed) {
            EXPECT_TRUE(c.Connected());
            continue;
        }
        // A stopped thread is not waited for: it ends on its own, soon after.
        EXPECT_TRUE(s.h.PumpUntil([&] { return checker->Ended(); }));
        EXPECT_FALSE(c.Connected());
        EXPECT_TRUE(s.link->WaitClosed());
        const platform::Tick silentFor = s.clock.Now() - c.Session().LastReceiveTick;
        EXPECT_GE(silentFor, 90000u);
        EXPECT_LT(silentFor, 90000u + 1600u);
        EXPECT_TRUE(log.Has("server", "link closed: no complete frame from the server for 9")) << log.Dump("server");
        EXPECT_FALSE(c.Session().CheckStatesThread);
        EXPECT_TRUE(c.Session().Logined()) << "a lost link keeps the session for the reconnection";
        EXPECT_TRUE(c.Session().IsAutoConnecting());
        s.h.PumpUntil([&] { return !s.countdown.empty(); });
        ASSERT_FALSE(s.countdown.empty());
        EXPECT_EQ(s.countdown.front(), 60);
    }
}

// A link that stays up but no longer reads (frames enciphered with another key, a header
// that promised more than it brought and so threw the framing and the key out of step) is
// closed once a few frames in a row fail, with the reason in the log, long before the
// silence watchdog; the reconnection brings the session back within its countdown.
TEST(UpkeepDeafLink, FramesThatNoLongerReadCloseTheLinkWithAReasonAndTheSessionComesBack)
{
    auto stateFrame = [] {
        TFrameWriter w(mtUserStateChanged);
        w.ShortString("10002");
        w.Byte(stOnline);
        return w.Finish();
    };
    struct Case {
        const char* name;
        std::function<void(TLoopbackConnection&)> feed;
        const char* reason;
    } cases[] = {
        {"bodies not enciphered with the link's key",
            [](TLoopbackConnection& x) {
                // A heartbeat reply between them reads fine on a deaf link: no break in the row.
                for (int i = 0; i < 3; ++i) {
                    ASSERT_TRUE(x.SendRaw({mtUserStateChanged, 4, 0, 0xAB}));
                    ASSERT_TRUE(x.Send(mtHeartbeat, {}));
                }
            },
            "3 frames from the server in a row could not be read"},
        {"a header promising more than it brings",
            [&](TLoopbackConnection& x) {
                // The two heartbeat replies complete it, so the framing is back in step; the
                // key is not, having taken in bytes the server never enciphered.
                ASSERT_TRUE(x.SendRaw({mtCustomMessage, 12, 0, 'a', 'b', 'c'}));
                for (int i = 0; i < 2; ++i) ASSERT_TRUE(x.Send(mtHeartbeat, {}));
                for (int i = 0; i < 12; ++i) ASSERT_TRUE(x.SendFrame(stateFrame()));
            },
            "3 frames from the server in a row could not be read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::LogCapture log(platform::LogLevel::Info);
        Session s;
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        s.AutoConnect(3);
        // The server confirms a state of the own list first: the link reads well until then.
        ASSERT_TRUE(s.link->SendFrame(stateFrame()));
        k.feed(*s.link);
        const uint32_t lost = s.clock.Now();
        ASSERT_TRUE(s.h.PumpUntil([&] { return !c.Connected(); }, 20000)) << log.Dump("server");
        EXPECT_EQ(s.clock.Now(), lost) << "closed without waiting for the silence watchdog";
        EXPECT_TRUE(log.Has("server", std::string("link closed: ") + k.reason)) << log.Dump("server");
        EXPECT_TRUE(c.Session().Logined()) << "a lost link keeps the session for the reconnection";
        ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().AutoConnectThread != nullptr; }));
        auto thread = c.Session().AutoConnectThread;
        const size_t results = s.h.Events().size();
        while (thread->Attempts == 0 && s.StepPause(*thread)) {
        }
        ASSERT_TRUE(s.h.WaitForEvent("LoginResult", results));
        ASSERT_TRUE(s.h.PumpUntil([&] { return c.Connected() && !c.Session().IsAutoConnecting(); }));
        EXPECT_LE(s.clock.Now() - lost, 61000u) << "the session came back within the reconnection's minute";
    }
}

// A peer that sends malformed messages through the server must not be able to end the
// user's session: what it writes fails behind the login the server delivered it by, which
// reads, or in a type whose failure proves nothing. A server frame that reads breaks a row of
// unreadable ones, and the frame behind a long unknown type in the same read is still
// handled (the unknown one is deciphered and skipped by its length, so the key stays in step).
TEST(UpkeepDeafLink, APeersMalformedMessagesABrokenRowAndUnknownTypesLeaveTheLinkUp)
{
    platform::LogCapture log(platform::LogLevel::Info);
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    auto stateOf = [](const std::string& login) {
        TFrameWriter w(mtUserStateChanged);
        w.ShortString(login);
        w.Byte(stOnline);
        return w.Finish();
    };
    // Enciphered with the link's key, so the link stays in step; only the bodies are cut,
    // behind the login the server put there (for chat the own one, which it routed by).
    auto toMe = [](Bytes rest) {
        Bytes body = {static_cast<uint8_t>(kName.size())};
        body.insert(body.end(), kName.begin(), kName.end());
        body.insert(body.end(), rest.begin(), rest.end());
        return body;
    };
    const std::vector<std::pair<uint8_t, Bytes>> peerFaults = {
        {mtMessage, toMe({5, '1', '0'})},
        {mtMessageAck, toMe({200})},
        {mtInputting, toMe({9})},
        {mtBoxTCPOffer, {5, '1', '0', '0', '0', '2', 1}},
        {mtShakeWindow, toMe({7})},
        {mtFastStreamData, {5, '1', '0', '0', '0', '2', 1, 2}},
    };
    TServerDispatcher& d = c.Dispatcher;
    auto taken = [&] { return d.FramesHandled() + d.HandlerErrors() + d.FramesSkipped(); };
    const uint64_t takenBefore = taken();
    const uint64_t errorsBefore = d.HandlerErrors();
    for (int round = 0; round < 2; ++round)
        for (const auto& [type, body] : peerFaults) ASSERT_TRUE(s.link->Send(type, body));
    // Two server frames that do not read, one that does, two more that do not.
    const Bytes cut = {1};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.link->Send(mtUserStateChanged, cut));
    ASSERT_TRUE(s.link->SendFrame(stateOf("10002")));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.link->Send(mtUserStateChanged, cut));
    // A long unknown type and a server frame behind it, in one write.
    ASSERT_TRUE(s.link->SendJoined({BuildFrame(47, Bytes(3000, 0xFF)), stateOf("10003")}));
    const uint64_t sent = 2 * peerFaults.size() + 5 + 2;
    ASSERT_TRUE(s.h.PumpUntil([&] { return taken() - takenBefore >= sent || !c.Connected(); }, 20000));
    EXPECT_TRUE(c.Connected()) << log.Dump("server");
    EXPECT_FALSE(log.Has("server", "link closed")) << log.Dump("server");
    EXPECT_EQ(d.HandlerErrors() - errorsBefore, 2 * peerFaults.size() + 4)
        << "the malformed bodies reached their handlers and failed there";
    ASSERT_NE(c.Users().FindUser("10003"), nullptr) << "the frame behind the unknown type was handled";
    EXPECT_EQ(c.Users().FindUser("10003")->LoginState, stOnline);
}

// A link out of step against a hostile peer. Every frame of a link whose cipher is out of
// step fails to read, relayed chat included, with none between that reads: it is closed
// within three of the peer's messages and the session comes back, where every later message
// is acknowledged, whether or not the server answers the question for the own record that a
// frame that proves nothing makes the client ask. A link that reads stays up whatever
// malformed frames arrive between good ones (the server's own now and then, chat that never
// names this login between good messages, or a peer's run of cut messages behind the login
// the server delivered them by), and every message sent in good form is acknowledged. The
// rule counts frames, not time: the peer's messages go one after another.
TEST(UpkeepDeafLink, ALinkOutOfStepIsClosedWhateverItCarriesAndOneThatReadsStaysUp)
{
    enum Step { Chat, Raw, BadState, BadPeer, BadHead, State, StreamAck };
    auto repeat = [](std::vector<Step> steps, Step step, int n) {
        steps.insert(steps.end(), static_cast<size_t>(n), step);
        return steps;
    };
    std::vector<Step> spaced = {Chat};
    for (int i = 0; i < 3; ++i) spaced = repeat(repeat(spaced, BadState, 1), Chat, 4);
    std::vector<Step> hostile = {Chat};
    for (int i = 0; i < 3; ++i) hostile = repeat(repeat(repeat(hostile, BadPeer, 5), Chat, 1), State, 1);
    std::vector<Step> between = {Chat};
    for (int i = 0; i < 6; ++i) between = repeat(repeat(between, BadHead, 1), Chat, 1);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool closes;
        bool answers; // the server answers the own-record question
    } cases[] = {
        {"a raw frame, then only the peer's messages", repeat({Chat, Raw}, Chat, 24), true, true},
        {"a raw frame, then only the peer's messages; no answer to the question", repeat({Chat, Raw}, Chat, 24), true, false},
        {"a raw frame, then only presence changes", repeat({Chat, Raw}, State, 12), true, true},
        {"a raw frame, then only a relayed stream's acknowledgements; no answer to the question",
            repeat(repeat({Chat, Raw}, StreamAck, 12), Chat, 2), true, false},
        {"malformed server frames with good messages between", spaced, false, true},
        {"a peer's malformed messages, in runs, between good ones", hostile, false, true},
        {"a peer's malformed messages, in runs; no answer to the question", hostile, false, false},
        {"chat naming another login between good messages", between, false, false},
    };
    auto ownRecord = [](const std::string& login) {
        TFrameWriter w(mtUserInformation);
        w.ShortString(login).ShortString("me").ShortString("").ShortString("").Byte(0).Byte(0).Byte(0).Byte(0);
        w.IPv4("127.0.0.1").U16(0).ShortString("").ShortString("").ShortString("").I64(0);
        return w.Finish();
    };
    auto stateFrame = [] {
        TFrameWriter w(mtUserStateChanged);
        w.ShortString("10002");
        w.Byte(stOnline);
        return w.Finish();
    };
    // Cut short behind the own login, as the server delivers a peer's message.
    Bytes cutToMe = {static_cast<uint8_t>(kName.size())};
    cutToMe.insert(cutToMe.end(), kName.begin(), kName.end());
    cutToMe.insert(cutToMe.end(), {5, '1', '0'});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::LogCapture log(platform::LogLevel::Info);
        Session s;
        if (k.answers) {
            s.server->On(mtGetUserInformation, [&](TLoopbackConnection& x, const TReceivedFrame& f) {
                TFrameReader r = f.Reader();
                r.Byte();
                x.SendFrame(ownRecord(r.RestText()));
            });
        } else {
            s.server->On(mtGetUserInformation, [](TLoopbackConnection&, const TReceivedFrame&) {});
        }
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        s.AutoConnect(3);
        TServerDispatcher& d = c.Dispatcher;
        auto taken = [&] { return d.FramesHandled() + d.HandlerErrors() + d.FramesSkipped(); };
        auto chatFailures = [&] {
            size_t n = 0;
            for (const auto& e : log.Entries()) n += e.text.find("handler of frame type 58") != std::string::npos;
            return n;
        };
        uint32_t id = 0;
        size_t chats = 0, acked = 0, lost = 0;
        int closes = 0;
        // The reconnection's countdown, stepped on the test clock, and the server's side of
        // the new link.
        auto comeBack = [&] {
            ++closes;
            const platform::Tick lostAt = s.clock.Now();
            ASSERT_TRUE(s.ComeBack());
            EXPECT_LE(s.clock.Now() - lostAt, 61000u) << "the session came back within the reconnection's minute";
        };
        for (Step step : k.steps) {
            s.Settle();
            if (!c.Connected()) {
                ASSERT_TRUE(k.closes && closes == 0) << log.Dump("server");
                comeBack();
                if (::testing::Test::HasFatalFailure()) return;
            }
            const uint64_t before = taken();
            switch (step) {
            case Chat: {
                const size_t acksBefore = s.FramesOf(mtMessageAck), failsBefore = chatFailures();
                ++chats;
                ++id;
                ASSERT_TRUE(s.link->SendFrame(BuildMessageFrame(kName, "10002", id, 0, "", "message " + std::to_string(id))));
                s.h.PumpUntil([&] { return s.FramesOf(mtMessageAck) > acksBefore || chatFailures() > failsBefore || !c.Connected(); });
                if (s.FramesOf(mtMessageAck) > acksBefore) ++acked;
                else ++lost;
                continue;
            }
            case Raw: ASSERT_TRUE(s.link->SendRaw({mtMessage, 6, 0, 0xAB, 0xCD, 0xEF})); break;
            case BadState: ASSERT_TRUE(s.link->Send(mtUserStateChanged, {1})); break;
            case BadPeer: ASSERT_TRUE(s.link->Send(mtMessage, cutToMe)); break;
            case BadHead: ASSERT_TRUE(s.link->Send(mtMessage, {5, '1', '0'})); break;
            case State: ASSERT_TRUE(s.link->SendFrame(stateFrame())); break;
            // Of a transfer this client does not have: refused, but read.
            case StreamAck: ASSERT_TRUE(s.link->Send(mtFastStreamAck, {5, '1', '0', '0', '0', '2', 0x77, 0, 0, 0, 1, 0, 0, 0})); break;
            }
            s.h.PumpUntil([&] { return taken() > before || !c.Connected(); });
        }
        s.Settle();
        if (!c.Connected() && k.closes && closes == 0) {
            comeBack();
            if (::testing::Test::HasFatalFailure()) return;
        }
        ::testing::Test::RecordProperty("lost_messages_case_" + std::to_string(&k - cases), static_cast<int>(lost));
        std::printf("[ deaf link ] %s: %zu of %zu messages lost, %d close(s)\n", k.name, lost, chats, closes);
        EXPECT_EQ(acked + lost, chats);
        if (!k.closes) {
            EXPECT_EQ(closes, 0);
            EXPECT_TRUE(c.Connected());
            EXPECT_FALSE(log.Has("server", "link closed")) << log.Dump("server");
            EXPECT_EQ(lost, 0u) << "every message in good form is acknowledged";
            continue;
        }
        EXPECT_EQ(closes, 1) << log.Dump("server");
        EXPECT_TRUE(c.Connected());
        EXPECT_TRUE(log.Has("server", "link closed: 3 frames from the server in a row could not be read")) << log.Dump("server");
        EXPECT_LE(lost, 3u) << "the messages of the deaf link";
    }
}

// The receive thread stores the tick of each complete frame whenever one comes, also right
// after the check has read the clock: that frame is news, not 49 days of silence.
TEST(UpkeepHeartbeat, AFrameArrivingWhileTheCheckReadsTheClockIsNoSilence)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    // Each read of the clock is followed at once by a frame 1 ms later.
    platform::SetTickSource([&] {
        const platform::Tick now = s.clock.Now();
        s.clock.Advance(1);
        c.Session().LastReceiveTick = s.clock.Now();
        return now;
    });
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(c.Session().CheckHeartBeat());
    platform::SetTickSource([&] { return s.clock.Now(); });
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(s.link->WaitClosed(200));
}

// A server that logs the client in and then never sends a list: the heartbeat runs from
// the login on, each list's wait starts with its request, and every list is reported and
// closed in turn, so the session goes on (friend list and blacklist events included).
TEST(UpkeepHeartbeat, ListsThatNeverComeAreReportedWhileTheHeartbeatGoesOn)
{
    Session s(true, false);
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    std::vector<std::string> lists;
    c.Contacts().OnListIncomplete = [&](TTalvaneClient&, const std::string& list, int expected, int received) {
        lists.push_back(list + " " + std::to_string(expected) + " " + std::to_string(received));
    };
    int friendLists = 0, blacklists = 0;
    c.Contacts().OnGettedFriendList = [&](TTalvaneClient&) { ++friendLists; };
    c.Contacts().OnGettedBlacklists = [&](TTalvaneClient&) { ++blacklists; };
    ASSERT_TRUE(c.Session().CheckStatesThread) << "the checker starts with the login";
    const platform::Tick start = s.clock.Now();
    size_t heartbeatsBeforeAnyReport = 0;
    while (blacklists == 0 && s.clock.Now() - start < 4 * TContactService::kListPageWaitMs) {
        // The list watcher reads the clock, then begins its pause: the clock moves on only once
        // it pauses, or a busy machine would see the pause begin whole minutes late.
        if (auto w = c.Contacts().ListWatchThread) s.h.PumpUntil([&] { return w->Pausing() || w->Ended(); });
        auto checker = c.Session().CheckStatesThread;     // the friend list's end starts a new one
        ASSERT_TRUE(checker);
        s.RunCycles(*checker);
        // The list watcher looks at the clock on its own: let it act on what is due.
        if (auto w = c.Contacts().ListWatchThread; w && w->Pausing() && w->TicksLeft() == 0) {
            const uint64_t n = w->PausesBegun();
            w->Nudge();
            s.h.PumpUntil([&] { return w->PausesBegun() > n || w->Ended(); });
        }
        if (lists.empty()) heartbeatsBeforeAnyReport = s.FramesOf(mtHeartbeat);
    }
    EXPECT_EQ(lists, (std::vector<std::string> {"Branches -1 0", "Friends -1 0", "Blacklists -1 0"}));
    EXPECT_EQ(friendLists, 1);
    EXPECT_EQ(blacklists, 1);
    EXPECT_GE(heartbeatsBeforeAnyReport, 1u);
    // What the client sent last may still be on its way to the server.
    EXPECT_GE(s.WaitFrames(mtHeartbeat, 4), 4u);
    EXPECT_EQ(s.WaitFrames(mtGetFriendList, 1), 1u);
    EXPECT_EQ(s.WaitFrames(mtGetBlacklist, 1), 1u);
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Session().Logined());
}

// A friend list the server never finishes: the user is told, in the language file's text,
// and the list is asked for again after the reconnection's interval (the state checker looks
// every ten of its cycles); when the server then serves it, the list is filled.
TEST(UpkeepHeartbeat, AFriendListNeverFinishedIsReportedAndAskedForAgain)
{
    const std::string saved = ClientTexts().StrFriendListUnfinished;
    ClientTexts().StrFriendListUnfinished = "服务器未能送完好友列表，稍后将重新获取";
    platform::LogCapture log(platform::LogLevel::Info);
    Session s(true, false);
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Settings().SetAutoConnectInterval(1);
    c.Settings().SetAutoConnectTimes(3);
    std::vector<std::string> told;
    c.Contacts().OnFriendListUnfinished = [&](TTalvaneClient&, const std::string& text) { told.push_back(text); };
    int friendLists = 0;
    c.Contacts().OnGettedFriendList = [&](TTalvaneClient&) { ++friendLists; };
    const platform::Tick start = s.clock.Now();
    platform::Tick toldAt = 0;
    while (s.FramesOf(mtGetFriendList) < 2 && s.clock.Now() - start < 6 * TContactService::kListPageWaitMs) {
        if (auto w = c.Contacts().ListWatchThread) s.h.PumpUntil([&] { return w->Pausing() || w->Ended(); });
        auto checker = c.Session().CheckStatesThread;
        ASSERT_TRUE(checker);
        s.RunCycles(*checker);
        if (auto w = c.Contacts().ListWatchThread; w && w->Pausing() && w->TicksLeft() == 0) {
            const uint64_t n = w->PausesBegun();
            w->Nudge();
            s.h.PumpUntil([&] { return w->PausesBegun() > n || w->Ended(); });
        }
        if (!told.empty() && !s.contacts) {
            toldAt = s.clock.Now();
            // From now on the server serves the lists.
            s.contacts = std::make_unique<TLoopbackContacts>(*s.server);
        }
        s.Settle();
    }
    ClientTexts().StrFriendListUnfinished = saved;
    ASSERT_EQ(told, std::vector<std::string> {"服务器未能送完好友列表，稍后将重新获取"});
    ASSERT_EQ(s.WaitFrames(mtGetFriendList, 2), 2u) << "asked again; clock " << s.clock.Now() - start << " told at " << toldAt - start << "\n" << log.Dump();
    EXPECT_GE(s.clock.Now() - toldAt, 58000u) << "after the reconnection's interval";
    EXPECT_LE(s.clock.Now() - toldAt, 75000u) << "the checker looks every ten of its cycles";
    ASSERT_TRUE(s.h.PumpUntil([&] { return friendLists == 2 && c.Contacts().FriendListComplete(); }));
    EXPECT_NE(c.Users().FindUser(kName), nullptr) << "the list the server served this time";
    EXPECT_TRUE(c.Connected());
}

// The login-time requests of a session: each goes once, whatever the server repeats.
const uint8_t kLoginTimeRequests[] = {mtUDPBasePort, mtGetMyTeams, mtGetBranches, mtGetFriendList, mtGetBlacklist,
    mtGetOfflineAutoResponse, mtGetWebTabs, mtGetAddFriendMode, mtGetSystemMessages};

// A login result the server sends twice, in one read with the first or 4 s later, is
// logged and ignored: no login-time request goes twice, the friend list is filled once, and
// the system messages are asked for.
TEST(UpkeepLoginResult, ASecondResultIsIgnoredAndTheSystemMessagesAreAskedForOnce)
{
    auto result = [] {
        TFrameWriter w(mtLoginResult);
        w.Byte(rtLoginOK).ShortString("http://127.0.0.1/heads").ShortString("http://127.0.0.1/faces");
        w.IPv4("127.0.0.1").U16(8021).ShortString(kName);
        for (int i = 0; i < 6; ++i) w.ShortString("");
        w.Byte(0).ShortString(std::string(36, '1')).Byte(1);
        return w.Finish();
    };
    for (bool oneRead : {true, false}) {
        SCOPED_TRACE(oneRead ? "in one read" : "4 s later");
        platform::LogCapture log(platform::LogLevel::Info);
        Session s;
        TLoginScript script;
        script.NeverAnswer = true;
        s.login->SetScript(script);
        auto before = s.server->Handler(mtLogin);
        s.server->On(mtLogin, [&, before, oneRead](TLoopbackConnection& x, const TReceivedFrame& f) {
            before(x, f);
            x.SetValue("login", kName);
            if (oneRead)
                x.SendJoined({result(), result()});
            else
                x.SendFrame(result());
        });
        s.MakeClient();
        int friendLists = 0;
        s.c->Contacts().OnGettedFriendList = [&](TTalvaneClient&) { ++friendLists; };
        ASSERT_TRUE(s.LogIn());
        if (!oneRead) {
            s.clock.Advance(4000);
            ASSERT_TRUE(s.link->SendFrame(result()));
        }
        ASSERT_TRUE(s.h.PumpUntil([&] { return log.Has("login", "a second login result"); })) << log.Dump("login");
        ASSERT_EQ(s.WaitFrames(mtGetSystemMessages, 1), 1u);
        s.Settle();
        for (uint8_t type : kLoginTimeRequests) EXPECT_EQ(s.FramesOf(type), 1u) << MessageTypeName(type);
        EXPECT_EQ(friendLists, 1);
        size_t results = 0;
        for (const auto& e : s.h.Events()) results += e.Name == "LoginResult";
        EXPECT_EQ(results, 1u);
        EXPECT_TRUE(s.c->Connected());
    }
}

// A first login cut short before its lists came (the link lost at once): the system messages
// are asked for on the link the reconnection brings, once.
TEST(UpkeepLoginResult, AReconnectionAfterALoginCutShortAsksForTheSystemMessages)
{
    Session s;
    std::atomic<int> links {0};
    auto before = s.server->Handler(mtGetBranches);
    s.server->On(mtGetBranches, [&, before](TLoopbackConnection& x, const TReceivedFrame& f) {
        if (links++ == 0) {
            x.Drop();
            return;
        }
        if (before) before(x, f);
    });
    s.MakeClient();
    s.AutoConnect(3);
    ASSERT_TRUE(s.h.LoginAndWait(kName, kPassword));
    ASSERT_TRUE(s.h.PumpUntil([&] { return !s.c->Connected(); }));
    ASSERT_TRUE(s.ComeBack());
    ASSERT_TRUE(s.h.PumpUntil([&] { return s.c->Contacts().FriendListComplete(); }));
    EXPECT_EQ(links.load(), 2) << "the first link was cut before its lists";
    EXPECT_EQ(s.WaitFrames(mtGetSystemMessages, 1), 1u);
    s.Settle();
    EXPECT_EQ(s.FramesOf(mtGetSystemMessages), 1u);
}

TEST(UpkeepHeartbeat, TheWatchdogsCleanUpDoesNotWaitForTheCheckerItRunsIn)
{
    Session s(false);
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    std::vector<std::string> order;
    c.Session().OnDisconnected = [&](TTalvaneClient&) {
        order.push_back("Disconnected");
        // Runs only when this thread pumps its queue: a clean-up that waits (pumping) for
        // the checker runs it before the clean-up ends.
        platform::Queue([&] { order.push_back("pumped"); });
    };
    c.Session().OnLoginStateChanged = [&](TTalvaneClient&) { order.push_back("LoginStateChanged"); };
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    while (!checker->Ended()) {
        s.clock.Advance(10000);
        s.RunCycles(*checker);
    }
    s.h.PumpUntil([&] { return order.size() >= 3; });
    EXPECT_EQ(order, (std::vector<std::string>{"Disconnected", "LoginStateChanged", "pumped"}));
    EXPECT_FALSE(c.Session().CheckStatesThread);
}

// ---------------------------------------------------------------------------------------
// Automatic away and busy
// ---------------------------------------------------------------------------------------

TEST(UpkeepAutoStates, AwayAfterTheIntervalAndBackOnAMoveOfMoreThanThreePixels)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Settings().SetAutoLeave(true);
    c.Settings().SetAutoLeaveInterval(1);
    TTalvaneUser& me = s.AddMyUser();
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    const std::string away = ClientTexts().StrLeave;

    // Still for a minute: nothing; just over it: away with the away text.
    const platform::Tick start = s.clock.Now();
    while (!c.Session().AutoStatePending) {
        ASSERT_TRUE(s.RunCycles(*checker));
        ASSERT_LT(s.clock.Now() - start, 70000u);
    }
    EXPECT_GT(s.clock.Now() - start, 60000u);
    ASSERT_EQ(s.WaitFrames(mtChangeState, 1), 1u);
    EXPECT_EQ(StateOf(s.StateChanges()[0]), Leave(away));
    EXPECT_TRUE(c.Session().AutoStatePending);
    s.Confirm(me, stLeave, away);
    EXPECT_TRUE(c.Session().AutoStateActive);

    // Three pixels are no movement; four are.
    s.desktop.MovePointer(515, 387);
    ASSERT_TRUE(s.RunCycles(*checker, 2));
    s.Settle();
    EXPECT_EQ(s.StateChanges().size(), 1u);
    s.desktop.MovePointer(519, 387);
    ASSERT_TRUE(s.RunCycles(*checker));
    ASSERT_EQ(s.WaitFrames(mtChangeState, 2u), 2u);
    EXPECT_EQ(StateOf(s.StateChanges()[1]).first, stOnline);
    EXPECT_FALSE(c.Session().AutoStatePending);
    s.Confirm(me, stOnline, "");

    // A pointer off the screen counts for nothing.
    s.desktop.MovePointer(-50, 10);
    ASSERT_TRUE(s.RunCycles(*checker, 3));
    s.Settle();
    EXPECT_EQ(s.StateChanges().size(), 2u);
    // The display's round trips stay off the windows' thread.
    EXPECT_GT(s.desktop.Reads(), 0);
    EXPECT_EQ(s.desktop.MainThreadReads(), 0);
}

TEST(UpkeepAutoStates, AnAwayStateTheUserChoseIsNeverUndone)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Settings().SetAutoLeave(true);
    c.Settings().SetAutoLeaveInterval(1);
    c.Settings().SetAutoBusy(true);
    TTalvaneUser& me = s.AddMyUser();
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;

    // The user's own away text, and the away text itself chosen by hand.
    for (const std::string& text : {std::string("开会"), ClientTexts().StrLeave, ClientTexts().StrBusy}) {
        SCOPED_TRACE(text);
        const size_t before = s.StateChanges().size() + 1;
        c.Session().ChangeLoginState(stLeave, text);
        ASSERT_EQ(s.WaitFrames(mtChangeState, before), before);
        s.Confirm(me, stLeave, text);
        EXPECT_FALSE(c.Session().AutoStateActive);
        s.desktop.MovePointer(100, 100);
        s.desktop.SetForegroundWindow(false);
        ASSERT_TRUE(s.RunCycles(*checker, 2));
        s.desktop.MovePointer(600, 500);
        ASSERT_TRUE(s.RunCycles(*checker, 2));
        s.Settle();
        EXPECT_EQ(s.StateChanges().size(), before);
    }
}

TEST(UpkeepAutoStates, BusyWhileAFullScreenWindowIsInFront)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Settings().SetAutoBusy(true);
    c.Settings().SetAutoLeave(true);
    c.Settings().SetAutoLeaveInterval(1);
    TTalvaneUser& me = s.AddMyUser();
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    const std::string busy = ClientTexts().StrBusy;

    // A screen saver or the desktop in front: no busy state (and, with the desktop, no
    // away check either, however long the pointer rests).
    s.desktop.SetScreenSaver(true);
    s.desktop.SetForegroundWindow(true);
    ASSERT_TRUE(s.RunCycles(*checker, 2));
    s.desktop.SetScreenSaver(false);
    s.desktop.SetForeground(platform::TForeground::Desktop);
    ASSERT_TRUE(s.RunCycles(*checker, 50));
    s.Settle();
    EXPECT_TRUE(s.StateChanges().empty());

    // (The pointer moves too: the away state is not due in the same cycle.)
    s.desktop.MovePointer(300, 300);
    s.desktop.SetForegroundWindow(true);
    ASSERT_TRUE(s.RunCycles(*checker));
    ASSERT_EQ(s.WaitFrames(mtChangeState, 1u), 1u);
    EXPECT_EQ(StateOf(s.StateChanges()[0]), Leave(busy));
    s.Confirm(me, stLeave, busy);

    // Still in front: nothing more; closed: back online.
    ASSERT_TRUE(s.RunCycles(*checker, 2));
    s.Settle();
    EXPECT_EQ(s.StateChanges().size(), 1u);
    s.desktop.SetForegroundWindow(false);
    s.desktop.MovePointer(10, 10);
    ASSERT_TRUE(s.RunCycles(*checker));
    ASSERT_EQ(s.WaitFrames(mtChangeState, 2u), 2u);
    EXPECT_EQ(StateOf(s.StateChanges()[1]).first, stOnline);
}

// ---------------------------------------------------------------------------------------
// Steps of other areas
// ---------------------------------------------------------------------------------------

TEST(UpkeepSteps, RegisteredStepsRunEveryTenthAndFifthCycle)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    std::vector<uint32_t> pending, fast;
    c.Session().AddUpkeepStep(TUpkeepStep::PendingMessages, [&] { pending.push_back(platform::GetTickCount64()); });
    c.Session().AddUpkeepStep(TUpkeepStep::PendingMessages, [&] { throw ETalvaneError("one step fails"); });
    c.Session().AddUpkeepStep(TUpkeepStep::FastStreams, [&] { fast.push_back(platform::GetTickCount64()); });
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    ASSERT_TRUE(s.RunCycles(*checker, 60));
    EXPECT_EQ(pending.size(), 6u);
    EXPECT_EQ(fast.size(), 12u);
    // About every 14 to 16 seconds for messages, 7 to 8 for streams.
    for (size_t i = 1; i < pending.size(); ++i) {
        EXPECT_GE(pending[i] - pending[i - 1], 14000u);
        EXPECT_LE(pending[i] - pending[i - 1], 16000u);
    }
    for (size_t i = 1; i < fast.size(); ++i) {
        EXPECT_GE(fast[i] - fast[i - 1], 7000u);
        EXPECT_LE(fast[i] - fast[i - 1], 8000u);
    }
}

// A resend after a box reset waits 200 ms on the checker's thread: the main thread goes on
// with other work in between.
TEST(UpkeepSteps, AFollowUpWaitsOnTheCheckerThreadNotOnTheMainThread)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    std::vector<std::string> order;
    uint32_t resetAt = 0, resentAt = 0;
    c.Session().AddUpkeepStep(TUpkeepStep::PendingMessages, [&] {
        order.push_back("reset");
        resetAt = platform::GetTickCount64();
        platform::Queue([&] { order.push_back("other work"); });
        c.Session().DeferUpkeep([&] {
            order.push_back("resend");
            resentAt = platform::GetTickCount64();
        });
    });
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    ASSERT_TRUE(s.RunCycles(*checker, 10));
    EXPECT_EQ(order, (std::vector<std::string>{"reset", "other work", "resend"}));
    EXPECT_EQ(resentAt - resetAt, TCheckStatesThread::kFollowUpPauseMs);

    // Outside a checker the follow-up runs right after the step.
    order.clear();
    c.Session().RunUpkeepSteps(TUpkeepStep::PendingMessages);
    EXPECT_EQ(order, (std::vector<std::string>{"reset", "resend"}));
    platform::ProcessMessages();
}

TEST(UpkeepSteps, AnUnacknowledgedMessageIsSentAgainThenReportedFailedOnce)
{
    struct Case {
        const char* name;
        uint32_t ackAtMs;   // 0: never acknowledged
    } cases[] = {{"never acknowledged", 0}, {"acknowledged at 25 s", 25000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Session s;
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        // When each copy and each box reset leaves the client, on the test clock.
        std::vector<uint32_t> arrivals, resets;
        auto encipher = c.TCPClient->OnBeforeSend;
        c.TCPClient->OnBeforeSend = [&, encipher](TBlockingTCPClient* sender, uint8_t* data, int len) {
            if (len > 0 && data[0] == mtMessage) arrivals.push_back(platform::GetTickCount64());
            if (len > 0 && data[0] == mtBoxReset) resets.push_back(platform::GetTickCount64());
            encipher(sender, data, len);
        };
        // The receiver has a user box (say, a direct link that went quiet).
        ASSERT_TRUE(c.Users().FindUser("20002"));
        ASSERT_TRUE(c.Streams().BoxList().CreateBox("20002", true, false));
        ASSERT_TRUE(c.Users().FindUser("20002")->PtoPBox);
        std::vector<uint32_t> failedAt;
        c.Chat().OnSendMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
            EXPECT_TRUE(m->Failed);
            failedAt.push_back(platform::GetTickCount64());
        };
        c.Session().StartStateChecker();
        auto checker = c.Session().CheckStatesThread;
        const platform::Tick t0 = s.clock.Now();
        c.Chat().SendMessage("20002", "", "hello");
        const uint32_t id = c.Chat().PendingMessages.OldestFirst().at(0);
        ASSERT_EQ(s.WaitFrames(mtMessage, 1), 1u);
        bool acked = false;
        while (s.clock.Now() - t0 < 90000) {
            ASSERT_TRUE(s.RunCycles(*checker));
            if (k.ackAtMs && !acked && s.clock.Now() - t0 >= k.ackAtMs) {
                acked = true;
                s.link->SendFrame(BuildMessageAckFrame(c.Session().LoginName(), id));
                ASSERT_TRUE(s.h.PumpUntil([&] { return c.Chat().PendingMessages.Count() == 0; }));
            }
        }
        s.Settle();
        const std::vector<uint32_t> copies = arrivals, boxResets = resets;
        // From 30 s on the box is reset first and the copy follows after the checker's pause.
        for (uint32_t reset : boxResets) {
            EXPECT_GE(reset - t0, 30000u);
            EXPECT_TRUE(std::any_of(copies.begin(), copies.end(),
                [&](uint32_t copy) { return copy - reset == TCheckStatesThread::kFollowUpPauseMs; }))
                << "no copy after the reset at " << reset - t0;
        }
        const size_t resends = copies.size() - 1;
        for (size_t i = 1; i < copies.size(); ++i) {
            const uint32_t age = copies[i] - t0;
            EXPECT_GE(age, 10000u);
            EXPECT_LT(age, 60000u);
            EXPECT_GE(copies[i] - copies[i - 1], 14000u) << "about every 14 to 16 s";
        }
        if (k.ackAtMs) {
            EXPECT_GE(resends, 1u);
            EXPECT_LE(resends, 2u);
            EXPECT_TRUE(failedAt.empty());
        } else {
            EXPECT_GE(resends, 2u);
            EXPECT_LE(resends, 4u);
            EXPECT_GE(boxResets.size(), 1u);
            ASSERT_EQ(failedAt.size(), 1u);
            EXPECT_GE(failedAt[0] - t0, 60000u);
            EXPECT_LT(failedAt[0] - t0, 60000u + 16000u);
        }
        EXPECT_EQ(c.Chat().PendingMessages.Count(), 0u);
    }
}

// ---------------------------------------------------------------------------------------
// The clock past 32 bits
// ---------------------------------------------------------------------------------------

// The program's clock passes 2^32 ms (49.7 days) 45 s into a session whose server has gone
// silent: the heartbeats keep their 15 s, an unacknowledged message is sent again and then
// reported failed after a minute, the silence watchdog closes the link after 90 s and the
// reconnection countdown starts, all as on a clock that never came near 32 bits.
TEST(UpkeepPast32Bits, HeartbeatResendFailureAndSilenceWatchdogKeepTheirTimes)
{
    const platform::Tick step = platform::Tick(1) << 32;
    Session s(false, true, step - 45000);
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    s.AutoConnect(3);
    std::mutex lock;
    std::vector<platform::Tick> copies, heartbeats, failedAt;
    auto encipher = c.TCPClient->OnBeforeSend;
    c.TCPClient->OnBeforeSend = [&, encipher](TBlockingTCPClient* sender, uint8_t* data, int len) {
        if (len > 0 && (data[0] == mtMessage || data[0] == mtHeartbeat)) {
            std::lock_guard hold(lock);
            (data[0] == mtMessage ? copies : heartbeats).push_back(platform::GetTickCount64());
        }
        encipher(sender, data, len);
    };
    c.Chat().OnSendMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage>) {
        failedAt.push_back(platform::GetTickCount64());
    };
    ASSERT_TRUE(c.Users().FindUser("20002"));
    ASSERT_TRUE(c.Streams().BoxList().CreateBox("20002", true, false));
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    const platform::Tick t0 = s.clock.Now();
    c.Chat().SendMessage("20002", "", "hello");
    ASSERT_EQ(s.WaitFrames(mtMessage, 1), 1u);
    while (!checker->Ended() && s.clock.Now() - t0 < 100000)
        s.RunCycles(*checker);
    s.Settle();
    ASSERT_GT(s.clock.Now(), step);

    std::vector<platform::Tick> heartbeatsAt, copiesAt;
    {
        std::lock_guard hold(lock);
        heartbeatsAt = heartbeats;
        copiesAt = copies;
    }
    ASSERT_GE(heartbeatsAt.size(), 5u);
    EXPECT_GT(heartbeatsAt[0] - t0, 15000u);
    EXPECT_LE(heartbeatsAt[0] - t0, 15000u + 1600u);
    for (size_t i = 1; i < heartbeatsAt.size(); ++i) {
        EXPECT_GT(heartbeatsAt[i] - heartbeatsAt[i - 1], 15000u) << "heartbeat " << i;
        EXPECT_LE(heartbeatsAt[i] - heartbeatsAt[i - 1], 15000u + 1600u) << "heartbeat " << i;
    }
    ASSERT_GE(copiesAt.size(), 3u) << "the message and at least two copies";
    for (size_t i = 1; i < copiesAt.size(); ++i) {
        EXPECT_GE(copiesAt[i] - t0, 10000u) << "copy " << i;
        EXPECT_LT(copiesAt[i] - t0, 60000u) << "copy " << i;
        EXPECT_GE(copiesAt[i] - copiesAt[i - 1], 14000u) << "copy " << i;
    }
    ASSERT_EQ(failedAt.size(), 1u);
    EXPECT_GE(failedAt[0] - t0, 60000u);
    EXPECT_LT(failedAt[0] - t0, 60000u + 16000u);

    // A stopped thread is not waited for: it ends on its own, soon after.
    EXPECT_TRUE(s.h.PumpUntil([&] { return checker->Ended(); }));
    EXPECT_FALSE(c.Connected());
    const platform::Tick silentFor = s.clock.Now() - c.Session().LastReceiveTick;
    EXPECT_GE(silentFor, 90000u);
    EXPECT_LT(silentFor, 90000u + 1600u);
    s.h.PumpUntil([&] { return !s.countdown.empty(); });
    ASSERT_FALSE(s.countdown.empty());
    EXPECT_EQ(s.countdown.front(), 60);
}

// ---------------------------------------------------------------------------------------
// Reconnection
// ---------------------------------------------------------------------------------------

TEST(UpkeepReconnect, CountdownFromSixtyThenAnAttemptThatLogsInAgain)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    s.AutoConnect(10);
    s.link->Drop();
    ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().AutoConnectThread != nullptr; }));
    auto thread = c.Session().AutoConnectThread;
    EXPECT_TRUE(c.Session().IsAutoConnecting());
    while (thread->Attempts == 0 && s.StepPause(*thread)) {
    }
    ASSERT_TRUE(s.h.WaitForEvent("LoginResult", 1));
    std::vector<int> expected;
    for (int i = 60; i >= 1; --i) expected.push_back(i);
    EXPECT_EQ(s.countdown, expected);
    EXPECT_TRUE(c.Session().Logined());
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.Session().IsAutoConnecting()) << "the login result ends the reconnection";
    s.h.PumpUntil([&] { return thread->Ended(); });
    EXPECT_TRUE(thread->Ended());
    EXPECT_EQ(s.countdown.size(), 60u);
}

// The login's connect thread hands its end to the main thread after the login result: a link
// lost before that hand-off ran is still the logged-in session's, and the reconnection starts.
TEST(UpkeepReconnect, ALinkLostBeforeTheLoginThreadReportedItsEndStartsTheCountdown)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    s.AutoConnect(3);
    // The state of that moment: the answered login's thread is still the client's.
    auto answered = std::make_shared<TConnectAndCheckTimeExpiredThread>(c.Session(), TConnectAndCheckTimeExpiredThread::TPlan{});
    answered->Finish();
    c.Session().ConnectThread = answered;
    s.link->Drop();
    // The clean-up that reports the disconnect decides on the reconnection in the same step.
    ASSERT_TRUE(s.h.PumpUntil([&] { return std::count(s.events.begin(), s.events.end(), "Disconnected") > 0; }));
    EXPECT_TRUE(c.Session().AutoConnectThread) << "no reconnection after the link was lost";
    EXPECT_TRUE(c.Session().Logined());
    c.Session().ConnectThread.reset();   // the thread's own end, which never comes here
    c.Session().StopAutoConnect();
}

TEST(UpkeepReconnect, RefusedAttemptsAreSilentUntilTheLastWhichFails)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    s.AutoConnect(2);
    s.server->Stop();       // closes the link; the port now refuses
    ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().AutoConnectThread != nullptr; }));
    auto thread = c.Session().AutoConnectThread;
    int attempts = 0;
    while (!thread->Ended()) {
        s.StepPause(*thread);
        if (thread->Attempts != attempts) {
            attempts = thread->Attempts;
            // The refused connect ends on its own; the countdown goes on after it.
            s.h.PumpUntil([&] { return !c.Session().ConnectThread; });
        }
    }
    EXPECT_EQ(attempts, 2);
    ASSERT_GE(s.countdown.size(), 60u + 59u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(s.countdown[i], 60 - i);
    EXPECT_EQ(*std::min_element(s.countdown.begin(), s.countdown.end()), 1);
    ASSERT_TRUE(s.h.WaitForEvent("LoginFailed", 1));
    EXPECT_EQ(s.h.Count("LoginFailed"), 1u) << "only the last attempt is reported";
    EXPECT_FALSE(c.Session().Logined());
    EXPECT_FALSE(c.Session().IsAutoConnecting());
}

TEST(UpkeepReconnect, GivingUpOrLoggingOutStopsTheCountdown)
{
    for (bool byLogout : {false, true}) {
        SCOPED_TRACE(byLogout ? "logout" : "StopAutoConnect");
        Session s;
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        s.AutoConnect(5);
        s.link->Drop();
        ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().AutoConnectThread != nullptr; }));
        auto thread = c.Session().AutoConnectThread;
        for (int i = 0; i < 5; ++i) s.StepPause(*thread);
        s.events.clear();
        if (byLogout)
            c.Session().Logout();
        else
            c.Session().StopAutoConnect();
        EXPECT_FALSE(c.Session().Logined());
        EXPECT_FALSE(c.Session().AutoConnectThread);
        EXPECT_EQ(s.events, std::vector<std::string>{"LoginStateChanged"});
        s.h.PumpUntil([&] { return thread->Ended(); });
        const size_t reports = s.countdown.size();
        const size_t attempts = s.login->Attempts().size();
        s.clock.Advance(120000);
        s.h.PumpUntil([] { return false; }, 100);
        EXPECT_TRUE(thread->Ended());
        EXPECT_EQ(s.countdown.size(), reports);
        EXPECT_EQ(s.login->Attempts().size(), attempts) << "no login after the user gave up";
    }
}

// A reconnection attempt that outruns the reconnection's 60 s bound (a connect that hangs for
// 35 s in a proxy, then a server that takes the login and never answers) is given up
// together with its link: the session is not left connected without a login result and
// taken for logged in; the countdown goes on, and the next attempt logs in on a fresh link.
TEST(UpkeepReconnect, AnAttemptGivenUpAfterItsBoundClosesItsLinkAndTheNextOneLogsIn)
{
    // The proxy holds its CONNECT answers back until the gate opens (bounded).
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = false;
    std::atomic<int> held{0};
    auto openGate = [&] {
        {
            std::lock_guard<std::mutex> lock(gateLock);
            gateOpen = true;
        }
        gateOpened.notify_all();
    };
    std::unique_ptr<sockettest::ScriptedSocks5Proxy> proxy;
    struct GateGuard {
        std::function<void()> open;
        ~GateGuard() { open(); }
    } guard{openGate};

    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    sockettest::ScriptedSocks5Proxy::Script script;
    script.relayPort = s.server->Port();
    script.beforeReply = [&] {
        ++held;
        std::unique_lock<std::mutex> lock(gateLock);
        gateOpened.wait_for(lock, std::chrono::seconds(20), [&] { return gateOpen; });
    };
    proxy = std::make_unique<sockettest::ScriptedSocks5Proxy>(script);
    c.Proxy().SetProxyType(ptSocks5);
    c.Proxy().SetAddress("127.0.0.1");
    c.Proxy().SetPort(proxy->Port());
    s.AutoConnect(3);
    TLoginScript silent = s.login->Script();
    silent.NeverAnswer = true;
    s.login->SetScript(silent);
    s.link->Drop();
    ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().AutoConnectThread != nullptr; }));
    auto thread = c.Session().AutoConnectThread;

    while (thread->Attempts == 0 && s.StepPause(*thread)) {
    }
    ASSERT_EQ(thread->Attempts, 1);
    auto attempt = c.Session().ConnectThread;
    ASSERT_TRUE(attempt);
    ASSERT_TRUE(s.h.PumpUntil([&] { return held.load() == 1; })) << "the attempt reaches the proxy";
    // 35 s of a hanging connect.
    for (int i = 0; i < 1 + 350; ++i) ASSERT_TRUE(s.StepPause(*thread));
    EXPECT_EQ(c.Session().ConnectThread, attempt);
    EXPECT_FALSE(c.Connected());
    openGate();
    ASSERT_TRUE(s.h.PumpUntil([&] { return s.login->Attempts().size() >= 2; }))
        << "the attempt's login message reaches the server";
    const int attemptId = s.login->Attempts()[1].Connection;
    auto attemptLink = s.server->FindConnection([&](TLoopbackConnection& x) { return x.Id() == attemptId; });
    ASSERT_TRUE(attemptLink);
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Session().IsLogging());

    // The reconnection waits up to 60 s for the attempt, then gives it up.
    const size_t countdownBefore = s.countdown.size();
    for (int i = 0; i < 400 && c.Session().ConnectThread == attempt && !thread->Ended(); ++i) s.StepPause(*thread);
    ASSERT_NE(c.Session().ConnectThread, attempt) << "the attempt was not given up";
    ASSERT_TRUE(s.h.PumpUntil([&] { return attempt->Ended(); }));
    s.StepPause(*thread);   // on to the reconnection's next round
    s.Settle();
    EXPECT_FALSE(c.Connected()) << "the given-up attempt's link stays open";
    EXPECT_TRUE(s.h.PumpUntil([&] { return !attemptLink->IsOpen(); }, 5000)) << "the server still holds the link";
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_TRUE(c.Session().Logined()) << "still the session being reconnected";
    EXPECT_FALSE(thread->Ended()) << "the reconnection ended as if the session were back";
    EXPECT_TRUE(c.Session().IsAutoConnecting());
    EXPECT_EQ(s.h.Count("LoginResult"), 1u);
    EXPECT_EQ(s.h.Count("LoginFailed"), 0u) << "attempts are left: nothing is reported";
    if (thread->Ended()) return;

    // The countdown starts again and the next attempt logs in on a fresh link.
    TLoginScript answering = s.login->Script();
    answering.NeverAnswer = false;
    s.login->SetScript(answering);
    while (thread->Attempts == 1 && s.StepPause(*thread)) {
    }
    ASSERT_EQ(thread->Attempts, 2);
    ASSERT_GT(s.countdown.size(), countdownBefore);
    EXPECT_EQ(s.countdown[countdownBefore], 60) << "the countdown restarts after the given-up attempt";
    const auto* result = s.h.WaitForEvent("LoginResult", 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_TRUE(c.Session().Logined());
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_FALSE(c.Session().IsAutoConnecting());
    ASSERT_GE(s.login->Attempts().size(), 3u);
    EXPECT_NE(s.login->Attempts().back().Connection, attemptId) << "the login went over a new link";
    EXPECT_FALSE(attemptLink->IsOpen());
}

// ---------------------------------------------------------------------------------------
// Drop, logout, clean-up
// ---------------------------------------------------------------------------------------

TEST(UpkeepDrop, ADropLogsOutClosesTheLinkAndReportsInOrderWithoutReconnecting)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    s.AutoConnect(3);
    s.AddMyUser();
    c.Session().StartStateChecker();
    auto checker = c.Session().CheckStatesThread;
    s.events.clear();

    const std::string excuse = "您的帐号在别处登录";
    std::string gbk = platform::Utf8ToGbk(excuse);
    s.link->Send(mtBeDropped, std::vector<uint8_t>(gbk.begin(), gbk.end()));
    ASSERT_TRUE(s.h.PumpUntil([&] { return s.events.size() >= 3; }));
    EXPECT_EQ(s.events, (std::vector<std::string>{"Disconnected", "LoginStateChanged", "BeDropped:" + excuse}));
    EXPECT_FALSE(c.Session().Logined());
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(c.Session().FirstLogin());
    EXPECT_FALSE(c.Session().CheckStatesThread);
    // A stopped thread is not waited for: it ends on its own, soon after.
    EXPECT_TRUE(s.h.PumpUntil([&] { return checker->Ended(); }));
    EXPECT_FALSE(c.Session().AutoConnectThread);
    EXPECT_EQ(c.Contacts().Friends().Count(), 0u);
    EXPECT_TRUE(s.link->WaitClosed());
    s.clock.Advance(120000);
    s.h.PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(s.countdown.empty());
    EXPECT_EQ(s.server->ConnectionCount(), 1u);
}

// The server keeps the name and signature a user set: logging out and in again brings them
// back in the own record of the friend list.
TEST(UpkeepRelogin, TheStandaloneServerKeepsTheOwnNameAndSignature)
{
    Session s(Session::Standalone {});
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    c.Users().SetDisplayNameAndWatchword("小明", "今天也要加油");
    ASSERT_TRUE(s.h.PumpUntil([&] { return c.Session().MyUser() && c.Session().MyUser()->Watchword == "今天也要加油"; }, 20000));
    c.Session().Logout();
    ASSERT_TRUE(s.h.PumpUntil([&] { return !c.Connected(); }, 20000));
    s.blacklistsIn = 0;
    ASSERT_TRUE(s.LogIn());
    TTalvaneUser* me = c.Session().MyUser();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->Watchword, "今天也要加油");
    EXPECT_EQ(me->DisplayName, "小明");
}

TEST(UpkeepCleanUp, StrangersAreSavedAtLogoutAtADropAndAtALostLink)
{
    enum class End { Logout, Drop, LostLink };
    for (End end : {End::Logout, End::Drop, End::LostLink}) {
        SCOPED_TRACE(static_cast<int>(end));
        Session s;
        ASSERT_TRUE(s.LogIn());
        TTalvaneClient& c = *s.c;
        const std::string file = c.Settings().GetUserFolder() + "Strangers.XML";
        TClientStateForTests::Strangers(c).Add("20002", std::make_unique<TTalvaneUser>("20002", &c));
        c.Session().StartStateChecker();
        switch (end) {
        case End::Logout:
            c.Session().Logout();
            break;
        case End::Drop:
            s.link->Send(mtBeDropped, {'b', 'y', 'e'});
            break;
        case End::LostLink:
            s.link->Drop();
            break;
        }
        ASSERT_TRUE(s.h.PumpUntil([&] { return !c.Connected() && c.Contacts().Strangers().Count() == 0; }));
        EXPECT_NE(ReadFile(file).find("<StrangerMember>20002</StrangerMember>"), std::string::npos) << ReadFile(file);
    }
}

TEST(UpkeepCleanUp, ALinkLostBeforeTheListsArrivedLeavesTheStrangersFileAlone)
{
    Session s;
    ASSERT_TRUE(s.LogIn());
    TTalvaneClient& c = *s.c;
    const std::string file = c.Settings().GetUserFolder() + "Strangers.XML";
    TClientStateForTests::Strangers(c).Add("20002", std::make_unique<TTalvaneUser>("20002", &c));
    c.Session().StartStateChecker();
    c.Session().Logout();
    const std::string saved = ReadFile(file);
    ASSERT_NE(saved.find("20002"), std::string::npos);

    // The next session ends before its friend list (and so its strangers) arrived.
    s.h.ClearEvents();
    ASSERT_TRUE(s.LogIn());
    s.link->Drop();
    ASSERT_TRUE(s.h.PumpUntil([&] { return !c.Connected(); }));
    s.h.PumpUntil([] { return false; }, 50);
    EXPECT_EQ(ReadFile(file), saved);
}
