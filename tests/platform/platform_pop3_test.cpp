// The mailbox count against a POP3 server started by the test on a loopback port.
#include "platform/MainThread.h"
#include "platform/Pop3Client.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/Pop3TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

using namespace platform;

namespace {

Pop3Account Pop3AccountFor(const Pop3TestServer& server, const std::string& user, const std::string& password)
{
    Pop3Account a;
    a.host = "127.0.0.1";
    a.port = server.Port();
    a.user = user;
    a.password = password;
    a.timeoutMs = 5000;
    return a;
}

bool Pop3PasswordSent(Pop3TestServer& server)
{
    auto commands = server.Commands();
    return std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.find("secret") != std::string::npos; });
}

} // namespace

// Each row: what the server does and which account the client brings, and what comes out.
TEST(Pop3Count, OutcomesAgainstALoopbackServer)
{
    struct Row {
        const char* name;
        int messages;
        bool stls;
        bool silent;
        const char* password;
        Pop3Security security;
        Pop3Outcome outcome;
        int count;
        bool passwordSent;
    };
    const Row rows[] = {
        { "three mails", 3, false, false, "secret", Pop3Security::TryStartTls, Pop3Outcome::Counted, 3, true },
        { "empty mailbox", 0, false, false, "secret", Pop3Security::TryStartTls, Pop3Outcome::Counted, 0, true },
        { "wrong password", 3, false, false, "wrong", Pop3Security::TryStartTls, Pop3Outcome::WrongPassword, 0, false },
        // STLS offered but refused: a try goes on in the clear, a requirement stops first.
        { "stls refused, tried", 2, true, false, "secret", Pop3Security::TryStartTls, Pop3Outcome::Counted, 2, true },
        { "stls refused, required", 2, true, false, "secret", Pop3Security::RequireStartTls, Pop3Outcome::NoTls, 0, false },
        { "stls not offered, required", 2, false, false, "secret", Pop3Security::RequireStartTls, Pop3Outcome::NoTls, 0, false },
        // TLS from the first byte against a server that speaks plain text.
        { "pop3s to a plain server", 2, false, false, "secret", Pop3Security::Implicit, Pop3Outcome::NoTls, 0, false },
        { "silent server", 2, false, true, "secret", Pop3Security::TryStartTls, Pop3Outcome::TimedOut, 0, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pop3TestServer server("alice", "secret", row.messages);
        server.OfferRefusedStls(row.stls);
        server.SetSilent(row.silent);
        Pop3Account account = Pop3AccountFor(server, "alice", row.password);
        account.security = row.security;
        if (row.silent)
            account.timeoutMs = 700;
        Pop3Result result = CountPop3Mail(account);
        EXPECT_EQ(Pop3OutcomeName(result.outcome), std::string(Pop3OutcomeName(row.outcome))) << result.detail;
        EXPECT_EQ(result.count, row.count);
        EXPECT_EQ(Pop3PasswordSent(server), row.passwordSent);
        EXPECT_EQ(server.Connections(), 1);
    }
}

TEST(Pop3Count, NoServerAndUnusableHosts)
{
    Pop3Account account;
    account.host = "127.0.0.1";
    account.port = FreeLoopbackPort();
    account.timeoutMs = 3000;
    EXPECT_EQ(CountPop3Mail(account).outcome, Pop3Outcome::NoServer);
    // A host that would end the host part of the address never reaches libcurl.
    for (const char* host : { "", "evil.example/../x", "user@127.0.0.1", "127.0.0.1 x", "a?b" }) {
        account.host = host;
        EXPECT_EQ(CountPop3Mail(account).outcome, Pop3Outcome::NoServer) << host;
    }
}

TEST(Pop3Count, EachCountHasItsOwnConnectionAndQuits)
{
    Pop3TestServer server("alice", "secret", 1);
    Pop3Account account = Pop3AccountFor(server, "alice", "secret");
    EXPECT_EQ(CountPop3Mail(account).count, 1);
    server.SetMessages(5);
    EXPECT_EQ(CountPop3Mail(account).count, 5);
    EXPECT_EQ(server.Connections(), 2);
    auto commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("QUIT")), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("STAT")), 2);
}

class Pop3RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartMainThread();
        SetMainThread();
    }
    void TearDown() override { RestartMainThread(); }
};

TEST_F(Pop3RunTest, TheResultArrivesOnTheMainThread)
{
    Pop3TestServer server("alice", "secret", 4);
    std::optional<Pop3Result> got;
    bool onMain = false;
    auto run = Pop3Run::Start(Pop3AccountFor(server, "alice", "secret"), [&](const Pop3Result& r) {
        got = r;
        onMain = IsMainThread();
    });
    EXPECT_TRUE(run->Running());
    ASSERT_TRUE(ProcessMessagesFor(10000, [&] { return got.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got->count, 4);
    EXPECT_FALSE(run->Running());
}

// A stopped count ends its connection at once, even while the server keeps silent.
TEST(Pop3Count, StopEndsACountWaitingOnASilentServer)
{
    Pop3TestServer server("alice", "secret", 4);
    server.SetSilent(true);
    Pop3Account account = Pop3AccountFor(server, "alice", "secret");
    account.timeoutMs = 120000;
    Pop3Stop stop;
    Pop3Result result;
    std::thread counting([&] { result = CountPop3Mail(account, &stop); });
    while (server.Connections() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.Stop();
    counting.join();   // a stop that did not work hangs here until the ctest time-out
    EXPECT_EQ(result.outcome, Pop3Outcome::Stopped);
}

// A run stopped before its result arrives never reports, though its thread still ends and
// hands its (stopped) result over.
TEST_F(Pop3RunTest, AStoppedRunStaysQuiet)
{
    Pop3TestServer silent("alice", "secret", 4);
    silent.SetSilent(true);
    Pop3TestServer server("alice", "secret", 4);
    int reports = 0;
    auto run = Pop3Run::Start(Pop3AccountFor(silent, "alice", "secret"), [&](const Pop3Result&) { ++reports; });
    ASSERT_TRUE(ProcessMessagesFor(5000, [&] { return silent.Connections() == 1; }));
    run->Stop();
    EXPECT_FALSE(run->Running());
    // A second run's report shows the first one's queued call has had its chance too.
    int second = 0;
    auto next = Pop3Run::Start(Pop3AccountFor(server, "alice", "secret"), [&](const Pop3Result&) { ++second; });
    ASSERT_TRUE(ProcessMessagesFor(10000, [&] { return second == 1; }));
    ProcessMessagesFor(300);
    EXPECT_EQ(reports, 0);
}
