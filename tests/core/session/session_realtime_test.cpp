// Session upkeep in real time over real loopback sockets: the server restarts and the client
// comes back without losing a message of the outage, and an idle session's checker sleeps
// through its pauses.
#include "tests/core/session/SessionUpkeepFixture.h"

// ---------------------------------------------------------------------------------------
// Real time: nothing is stepped; threads, sockets and waits are the real ones. The clock
// keeps the wall clock's pace, except through a reconnection countdown, which runs sixty
// times faster so that its minute takes a second. At that pace a stall of half a second
// would be thirty seconds to a login, so logins see the real pace.
// ---------------------------------------------------------------------------------------

namespace {

// A tick source that follows the wall clock at a pace that can change; the ticks go on from
// where they are when it does.
class PacedClock {
public:
    explicit PacedClock(platform::Tick start) : base(start), mark(std::chrono::steady_clock::now())
    {
        platform::SetTickSource([this] { return Now(); });
    }
    ~PacedClock() { platform::SetTickSource({}); }
    PacedClock(const PacedClock&) = delete;
    PacedClock& operator=(const PacedClock&) = delete;

    platform::Tick Now()
    {
        std::lock_guard<std::mutex> lock(m);
        return NowLocked();
    }
    void SetPace(int times)
    {
        std::lock_guard<std::mutex> lock(m);
        base = NowLocked();
        mark = std::chrono::steady_clock::now();
        pace = times;
    }

private:
    platform::Tick NowLocked() const
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mark).count();
        return base + static_cast<platform::Tick>(ms) * pace;
    }
    std::mutex m;
    platform::Tick base;
    std::chrono::steady_clock::time_point mark;
    int pace = 1;
};

} // namespace

TEST(UpkeepRealTime, TheServerRestartsTheClientComesBackAndAMessageOfTheOutageIsNotLost)
{
    PacedClock clock(100000);

    auto server = std::make_unique<TLoopbackServer>();
    auto login = std::make_unique<TLoopbackLogin>(*server);
    const uint16_t port = server->Port();
    TClientUnderTest h;
    h.SetServer("127.0.0.1", port);
    TTalvaneClient& c = h.MakeClient();
    std::vector<int> countdown;
    std::vector<uint32_t> failed;
    // The countdown's thread waits while this runs: the pace changes before its next second
    // begins, and its last second and the login after it run at the wall clock's pace.
    c.Session().OnReConnectExecute = [&](TTalvaneClient&, int seconds) {
        countdown.push_back(seconds);
        clock.SetPace(seconds > 1 ? 60 : 1);
    };
    c.Chat().OnSendMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) { failed.push_back(m->MessageID); };
    c.Settings().SetAutoConnect(true);
    c.Settings().SetAutoConnectInterval(1);
    c.Settings().SetAutoConnectTimes(5);
    const auto* first = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(first && first->Name == "LoginResult" && first->Type == rtLoginOK);
    ASSERT_TRUE(h.WaitConnectThreadEnded());
    c.Session().StartStateChecker();

    // A message still waiting for its acknowledgement when the server goes away is reported
    // failed by the clean-up; one sent while the server is down waits for the next session.
    uint32_t id = 0;
    c.Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage& m) { id = m.MessageID; };
    c.Chat().SendMessage("20002", "", "sent just before the server went down");
    const uint32_t before = id;
    ASSERT_NE(before, 0u);
    login.reset();
    server.reset();
    ASSERT_TRUE(h.PumpUntil([&] { return !c.Connected() && c.Session().IsAutoConnecting(); }));
    EXPECT_EQ(failed, std::vector<uint32_t>{before});
    failed.clear();
    c.Chat().SendMessage("20002", "", "sent while the server was down");
    ASSERT_NE(id, before);

    // It comes back on the same port; the countdown runs out and the client logs in again.
    TLoopbackOptions options;
    options.Port = port;
    server = std::make_unique<TLoopbackServer>(options);
    login = std::make_unique<TLoopbackLogin>(*server);
    ASSERT_TRUE(h.PumpUntil([&] { return h.Count("LoginResult") >= 2; }, 10000));
    EXPECT_TRUE(c.Session().Logined() && c.Connected());
    EXPECT_FALSE(c.Session().IsAutoConnecting());
    ASSERT_FALSE(countdown.empty());
    EXPECT_EQ(countdown.front(), 60);
    EXPECT_EQ(countdown.back(), 1);
    EXPECT_EQ(h.Count("LoginFailed"), 0u);

    // The new session's checker looks at the waiting message: the outage outlasted its 60 s,
    // so it is reported failed once (a shorter outage sends it again first). It looks every
    // ten seconds: the logged-in session runs at the countdown's pace.
    ASSERT_TRUE(h.WaitConnectThreadEnded());
    clock.SetPace(60);
    c.Session().StartStateChecker();
    ASSERT_TRUE(h.PumpUntil([&] { return !failed.empty(); }, 10000)) << "the message was lost in silence";
    h.PumpUntil([] { return false; }, 200);
    EXPECT_EQ(failed, std::vector<uint32_t>{id});
    EXPECT_EQ(c.Chat().PendingMessages.Count(), 0u);
}

namespace {

// Voluntary context switches of each thread of this process but the main one, by thread id.
std::map<std::string, long> ThreadSwitches()
{
    std::map<std::string, long> out;
    const std::string self = std::to_string(getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename();
        if (tid == self)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                out[tid] = std::stol(line.substr(line.find(':') + 1));
    }
    return out;
}

} // namespace

// On the steady clock an idle session's checker sleeps through its pauses: it wakes for its
// cycle and steps, not a hundred times a second.
TEST(UpkeepRealTime, AnIdleSessionsCheckerSleepsThroughItsPauses)
{
    TLoopbackServer server;
    TLoopbackLogin login(server);
    TClientUnderTest h;
    h.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& c = h.MakeClient();
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == rtLoginOK);
    ASSERT_TRUE(h.WaitConnectThreadEnded());
    c.Session().StartStateChecker();
    h.PumpUntil([] { return false; }, 500);
    const auto before = ThreadSwitches();
    h.PumpUntil([] { return false; }, 3000);
    const auto after = ThreadSwitches();
    long most = 0;
    for (const auto& [tid, n] : after)
        if (auto was = before.find(tid); was != before.end())
            most = std::max(most, n - was->second);
    // Three cycles of a few steps each wake a thread a few dozen times; slices of 10 ms would
    // wake it about 300 times.
    EXPECT_LT(most, 120) << "a thread woke " << most << " times in 3 s";
    EXPECT_TRUE(c.Connected());
}
