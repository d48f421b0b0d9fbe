// Teams: the member lists, the team operations and their refusals, the server's team
// notices, team messages with the server's echo and the 60-second failure report, join
// requests at the 500-member limit, and the team faces the server asks for. Clients talk to
// the loopback server over real sockets.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ClientUnderTest.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/support/SocketTestSupport.h"
#include "core/teams/TalvaneTeams.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "core/teams/TalvaneClientTeams.h"

namespace fs = std::filesystem;
using namespace talvane;
using loopback::TLoopbackServer;
using loopback::TLoopbackServices;
using loopback::TLoopbackTeams;
using loopback::TServerTeam;
using testsupport::TClientUnderTest;
using sockettest::PumpUntil;

namespace {

// ---- the line-feed lists ----

TEST(TeamLists, MembershipIgnoresLetterCase)
{
    // A name matches a whole line or nothing: "bo" is not found in "alice\nbob", and the entry
    // "alice " keeps its space and differs from "alice". A name holding a line feed cannot match
    // two neighbouring lines, and an empty name is no member even where the list has an empty
    // line.
    struct Case {
        const char* list;
        const char* name;
        bool member;
    } cases[] = {
        {"alice\nbob\ncarol", "bob", true},
        {"alice\nbob\ncarol", "BOB", true},
        {"Alice", "alice", true},
        {"alice\nbob", "bo", false},
        {"alice\nbob", "alice\nbob", false},
        {"", "", false},
        {"alice\n\nbob", "", false},
        {"alice ", "alice", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ListHasName(c.list, c.name), c.member) << c.list << " / " << c.name;
}

TEST(TeamLists, RemovingAndAddingNames)
{
    EXPECT_EQ(ListWithoutName("a\nb\nc\nd", "c"), "a\nb\nd") << "the others keep their order";
    // Removal ignores letter case and takes each matching line, so both "B" and "b" go and "a\nc"
    // is left.
    EXPECT_EQ(ListWithoutName("a\nB\nc\nb", "b"), "a\nc");
    EXPECT_EQ(ListWithoutName("b", "b"), "");
    EXPECT_EQ(ListWithoutName("a\nb", "x"), "a\nb");
    // Only a whole line counts as the name, so "bb" stays although it contains "b".
    EXPECT_EQ(ListWithoutName("bb\nb", "b"), "bb");
    EXPECT_EQ(ListWithName("", "a"), "a");
    // The line feed at the end of the list must not become an empty line: "a\n" and "b" give
    // "a\nb", the same as without it.
    EXPECT_EQ(ListWithName("a\n", "b"), "a\nb");
    EXPECT_EQ(ListWithName("a", "b"), "a\nb");
    // Empty lines and lines of spaces are not counted. Of the lines "a", " ", "" and "b", two hold
    // a name.
    EXPECT_EQ(ListNameCount("a\n \n\nb\n"), 2u);
    EXPECT_EQ(FormatTeamText("群组 %d 的成员人数已满", 1234), "群组 1234 的成员人数已满");
}

TEST(TeamLists, PendingIDsAreUniqueAndAgeFromCreation)
{
    TPendingTeamMessageList pending;
    // The ID is written after the insertion, so the list still files this message under the ID it
    // had before. The list is cleared next, which keeps this entry out of the counts below.
    uint32_t id1 = pending.NewID(500);
    pending.Insert(std::make_unique<TTalvaneTeamMessage>(1, "a", "", "x"), 500).MessageID = id1;
    // Insert keys by the message's ID as it is when inserted.
    pending.Clear();
    auto m1 = std::make_unique<TTalvaneTeamMessage>(1, "a", "", "one");
    m1->MessageID = pending.NewID(500);
    // The ID is kept in a local because m1 is moved into the list on the next line and can't be
    // read through that pointer afterwards.
    const uint32_t first = m1->MessageID;
    pending.Insert(std::move(m1), 500);
    auto m2 = std::make_unique<TTalvaneTeamMessage>(1, "a", "", "two");
    m2->MessageID = pending.NewID(500);
    // Both IDs are drawn at tick 500. The second may not repeat the first, because the list is
    // keyed by the ID, so it takes the next number.
    EXPECT_EQ(m2->MessageID, first + 1) << "moved on by one, no pause";
    pending.Insert(std::move(m2), 500);
    // Age is the given tick less the tick of insertion, and the limit itself counts as reached.
    // 60499 - 500 is 59999, so nothing leaves; 60500 - 500 is 60000, so both messages do.
    EXPECT_TRUE(pending.ExtractOlderThan(60499, 60000).empty());
    auto old = pending.ExtractOlderThan(60500, 60000);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0]->MessageStr, "one") << "oldest first";
    // Extracting hands the messages over and takes them off the list, so the same message can't be
    // reported a second time.
    EXPECT_EQ(pending.Count(), 0u);
}

// ---- sessions with the loopback server ----

class Teams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ClientTexts() gives a reference to texts that the clients read from outside the fixture,
        // so they are set afresh for each test. The tests compare whole refusal texts, with %d
        // replaced by the team number; changing a text here means changing those comparisons too.
        TTalvaneClientTexts& t = ClientTexts();
        t.MustLogin = "您还未登录";
        t.StrInTeam = "%d 已在群组列表中";
        t.StrLeaveTeam = "您已不再是群组 %d 的成员";
        t.StrNotTeamManager = "您已不再是群组 %d 的管理员";
        t.StrIsTeamMember = "已经是群组 %d 的成员了";
        t.StrTeamIsFull = "群组 %d 的成员人数已满";
        t.StrCreateTeamDisabled = "您没有创建群组的权限。";
        t.StrAddUserDisabled = "您没有创建多人临时会话的权限。";
        t.StrSendMessageDisabled = "您没有发送消息的权限。";
    }
    void TearDown() override
    {
        // The clients go first, while the server and the program folder they were started with
        // still exist as members. Only then does the wait for the socket threads make sense.
        clients_.clear();
        sockettest::WaitSocketThreadsEnded();
    }

    // The default rights string is 36 times '1', so nothing is refused for want of a right. The
    // returned reference stays valid when more clients log in: the vector may move its pointers,
    // but the clients they point to stay where they are. A failed start is recorded, and the
    // client is returned all the same.
    TClientUnderTest& Login(const std::string& name, const std::string& rights = std::string(36, '1'))
    {
        clients_.push_back(std::make_unique<TClientUnderTest>(folder_));
        EXPECT_TRUE(clients_.back()->StartSession(server_, name, rights, false));
        return *clients_.back();
    }
    // Asks for the own teams and waits until every team's information arrived.
    void LoadTeams(TClientUnderTest& s, size_t expected)
    {
        size_t ready = 0;
        // This replaces any OnTeamInfoReady handler, and the handler is empty again after the
        // wait. A test that wants its own must set it after calling LoadTeams, as
        // ServerNoticesChangeTheTeamList does.
        s->Teams().OnTeamInfoReady = [&](TTalvaneClient&, TTalvaneTeam&) { ++ready; };
        s->Teams().GetMyTeams();
        // Information comes team by team after the list, so the events are counted, not the
        // records in the list. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(PumpUntil([&] { return ready == expected; })) << ready << " of " << expected;
        s->Teams().OnTeamInfoReady = nullptr;
    }
    // The next frame of a type the server got from this client, pumping the client's events
    // meanwhile (its answers need the main thread).
    static std::optional<loopback::TReceivedFrame> ServerGot(TClientUnderTest& s, uint8_t type)
    {
        // WaitFor is asked with a wait of 0 on every turn, so the thread is free to pump the
        // client's events between the looks. Each call takes the oldest frame of the type that is
        // still waiting, so repeated calls walk through them in order. The result is empty if none
        // came within the pump's limit, and callers must check it before use.
        std::optional<loopback::TReceivedFrame> got;
        PumpUntil([&] {
            got = s.Link()->WaitFor(type, 0);
            return got.has_value();
        });
        return got;
    }
    // Returns the text of the refusal. If fn throws nothing, the result is "(no error)", so a
    // missing refusal fails the comparison with a readable message. Exceptions of other types pass
    // through.
    static std::string ErrorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const ETalvaneError& e) {
            return e.what();
        }
        return "(no error)";
    }

    // The order of these members matters. teams_ and services_ are built on server_, so it must be
    // declared before them, and since members are destroyed in reverse order, the server and the
    // folder outlast what uses them.
    testsupport::TProgramFolder folder_;
    TLoopbackServer server_;
    TLoopbackTeams teams_{server_};
    TLoopbackServices services_{server_};
    std::vector<std::unique_ptr<TClientUnderTest>> clients_;
};

TEST_F(Teams, MyTeamsArriveWithInformationAndAlertTypes)
{
    teams_.SeedTeams(100, 3);
    // u2 is not among this team's members, so it must not appear in u2's list. That makes 100
    // teams for the client while the server holds 101.
    int32_t other = teams_.AddTeam(TServerTeam{0, "Other", "x", "", "", 0, false, {"x"}, {"x"}});
    auto& s = Login("u2");
    // The argument is the login name and the team ID joined by a comma. Only team 1001 answers 2,
    // so an answer filed under the wrong team would show.
    services_.SetProcedure("GetTeamAlertType", [](const std::string&, const std::string& arg) {
        return arg == "u2,1001" ? std::string("2") : std::string("0");
    });
    bool joined = false;
    // Set before the teams are loaded, so that an event fired during loading would be caught.
    s->Teams().OnJoinedTeam = [&](TTalvaneClient&, TTalvaneTeam&) { joined = true; };
    LoadTeams(s, 100);
    EXPECT_EQ(s->Teams().List().Count(), 100u);
    EXPECT_FALSE(joined) << "teams of the list are not new when their information comes";
    EXPECT_EQ(s->Teams().FindTeam(other), nullptr);
    TTalvaneTeam* first = s->Teams().FindTeam(1001);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TeamCaption, "Team 1");
    EXPECT_EQ(first->Members, "u1\nu2\nu3");
    EXPECT_EQ(first->Managers, "u1");
    EXPECT_TRUE(first->IsMember("U2"));
    // The alert type is fetched by a query of its own and may arrive after the team's information,
    // hence the separate wait.
    ASSERT_TRUE(PumpUntil([&] { return first->AlertType == 2; })) << "the procedure's answer sets the alert type";

    // Every team's alert type was asked for before the count is taken.
    auto alertQueries = [&] {
        size_t n = 0;
        for (const auto& c : services_.ProcedureCalls()) n += c.Name == "GetTeamAlertType";
        return n;
    };
    // All 100 queries must be in before the calls are counted. One arriving late would be taken
    // for a call made by SetAlertType below.
    ASSERT_TRUE(PumpUntil([&] { return alertQueries() == 100; }));
    // Changing the alert type stores it on the server; an unchanged value sends nothing.
    size_t calls = services_.ProcedureCalls().size();
    // The alert type is already 2 from the server's answer, so this call sends nothing and only
    // the change to 5 accounts for calls + 1.
    first->SetAlertType(2);
    first->SetAlertType(5);
    ASSERT_TRUE(PumpUntil([&] { return services_.StoredAlertType("u2", 1001) == "5"; }));
    EXPECT_EQ(services_.ProcedureCalls().size(), calls + 1);
}

TEST_F(Teams, OperationsRefuseWithTheirTexts)
{
    // "me" is a member but no manager. The refusals below need that: joining fails because the
    // team is already listed, and answering an applicant fails for want of the manager's role.
    teams_.AddTeam(TServerTeam{77, "T", "boss", "", "", 1, false, {"boss"}, {"boss", "bob", "me"}});
    auto& s = Login("me");
    LoadTeams(s, 1);
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendJoinTeamRequest(77, "hi"); }), "77 已在群组列表中");
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendJoinTeamResponse(78, "x", "", true); }), "您已不再是群组 78 的成员");
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendJoinTeamResponse(77, "x", "", true); }), "您已不再是群组 77 的管理员");
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendTeamMessage(78, "", "x"); }), "您已不再是群组 78 的成员");
    // Changes the client's own record only; the server still knows boss as the one manager. With
    // "ME" in the list the call gets past the manager check, which ignores letter case too, and
    // reaches the check on the applicant.
    s->Teams().List().Find("77")->Managers = "boss\nME";
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendJoinTeamResponse(77, "BOB", "", false); }), "BOB已经是群组 77 的成员了")
        << "membership ignores letter case; the applicant's name leads the text";

    // Rights() gives access to the client's own string, so the change takes effect at once without
    // a new login. Every right but the first is withdrawn.
    TClientStateForTests::Rights(*s) = std::string(36, '0');
    TClientStateForTests::Rights(*s)[0] = '1';
    // The two calls differ only in the fifth argument, which makes the team a temporary one. Each
    // kind has its own right and its own text.
    EXPECT_EQ(ErrorOf([&] { s->Teams().CreateTeam("c", "", "", {}, false, 0); }), "您没有创建群组的权限。");
    EXPECT_EQ(ErrorOf([&] { s->Teams().CreateTeam("c", "", "", {}, true, 0); }), "您没有创建多人临时会话的权限。");
    EXPECT_EQ(ErrorOf([&] { s->Teams().SendTeamMessage(77, "", "x"); }), "您没有发送消息的权限。");
    // A refused message must not be left among the pending ones, or it would be reported as lost a
    // minute later.
    EXPECT_EQ(s->Teams().PendingTeamMessages.Count(), 0u);

    // Team 77 is still in the list, so it is the missing login alone that is refused here.
    talvane::TClientStateForTests::SetLogined(*s, false);
    EXPECT_EQ(ErrorOf([&] { s->Teams().QuitTeam(77); }), "您还未登录");
    EXPECT_EQ(ErrorOf([&] { s->Teams().SearchTeam(1, "%", true, 0); }), "您还未登录");
}

TEST_F(Teams, TeamMessageReachesEveryOnlineMemberOnceAndEchoesToItsSender)
{
    teams_.AddTeam(TServerTeam{500, "Chat", "alice", "", "", 0, false, {"alice"},
        {"alice", "bob", "carol", "dave", "erin"}});
    // bob belongs to both teams and so has two to load, while alice and Carol have one: 1 + (s ==
    // &bob). zed shares only this team with him and must see nothing of team 500.
    teams_.AddTeam(TServerTeam{501, "Elsewhere", "zed", "", "", 0, false, {"zed"}, {"zed", "bob"}});
    auto& alice = Login("alice");
    auto& bob = Login("bob");
    auto& carol = Login("Carol");   // the server's member list says "carol"
    auto& zed = Login("zed");
    // dave and erin are offline.
    for (auto* s : {&alice, &bob, &carol}) LoadTeams(*s, 1 + (s == &bob));

    // Keyed by the login name as the session spells it, so Carol's messages are under "Carol"
    // although the member list has "carol".
    std::map<std::string, std::vector<std::string>> received;
    for (auto* s : {&alice, &bob, &carol, &zed}) {
        std::string who = (*s)->Session().LoginName();
        (*s)->Teams().OnReceivedTeamMessage = [&received, who](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
            received[who].push_back(m->Sender + ":" + m->MessageStr);
        };
    }
    int sentEvents = 0;
    alice->Teams().OnSendedTeamMessage = [&](TTalvaneClient&, TTalvaneTeamMessage& m) {
        ++sentEvents;
        EXPECT_EQ(m.Sender, "alice");
    };
    for (int i = 0; i < 20; ++i) alice->Teams().SendTeamMessage(500, "宋体", "消息 " + std::to_string(i));
    // Checked before any pumping: the event fires inside SendTeamMessage itself and does not wait
    // for the server's echo.
    EXPECT_EQ(sentEvents, 20);
    // An echo takes its message off the pending list, so a count of 0 means all 20 echoes came
    // back. Waiting for the receivers alone could end too early.
    ASSERT_TRUE(PumpUntil([&] {
        return received["bob"].size() == 20 && received["Carol"].size() == 20 && alice->Teams().PendingTeamMessages.Count() == 0;
    })) << "echoes outstanding: " << alice->Teams().PendingTeamMessages.Count();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(received["bob"][i], "alice:消息 " + std::to_string(i)) << "in order, once";
        EXPECT_EQ(received["Carol"][i], "alice:消息 " + std::to_string(i));
    }
    EXPECT_TRUE(received["alice"].empty()) << "the echo is no received message";
    EXPECT_TRUE(received["zed"].empty()) << "not a member";
    // 20 messages to each of 3 online members, the sender included, make 60.
    EXPECT_EQ(teams_.Deliveries(), 60u) << "bob, carol and the echo, nothing for offline members";

    // A second echo with the same number is ignored; a message of a team no longer in the
    // list fires nothing.
    alice.Link()->SendFrame(BuildTeamMessageFromServer(500, "ALICE", 12345, 0, "", "again"));
    // Both frames go to bob over one connection and are handled in order. Once "last" has arrived,
    // the one for team 999 has been handled too, and a count of 21 shows that it fired nothing.
    bob.Link()->SendFrame(BuildTeamMessageFromServer(999, "alice", 1, 0, "", "unknown team"));
    bob.Link()->SendFrame(BuildTeamMessageFromServer(500, "alice", 2, 0, "", "last"));
    ASSERT_TRUE(PumpUntil([&] { return received["bob"].size() == 21; }));
    EXPECT_EQ(received["bob"].back(), "alice:last");
    EXPECT_TRUE(received["alice"].empty());
}

// A team message is shown only when a member of the team sent it: one from a login that is
// no member, or that nobody has, is dropped with a log line. Where the member list has not
// come yet, the client asks for it first, once, and decides when it comes.
TEST_F(Teams, AMessageFromALoginThatIsNoMemberIsDropped)
{
    teams_.AddTeam(TServerTeam{500, "Chat", "alice", "", "", 0, false, {"alice"}, {"alice", "bob"}});
    auto& bob = Login("bob");
    LoadTeams(bob, 1);
    // A team whose information has not come: its record holds no member list yet.
    teams_.AddTeam(TServerTeam{501, "Other", "zed", "", "", 0, false, {"zed"}, {"zed", "bob"}});
    // The record gets its ID and nothing else. It is filed under the ID written as text, the same
    // key that List().Find("77") uses elsewhere.
    auto team = std::make_unique<TTalvaneTeam>(&bob.Client());
    team->TeamID = 501;
    TClientStateForTests::Teams(*bob).Add("501", std::move(team));
    // The capture must begin before the frames are sent, since the log lines are what shows that a
    // message was dropped.
    platform::LogCapture log(platform::LogLevel::Info);
    std::vector<std::string> received;
    bob->Teams().OnReceivedTeamMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        received.push_back(std::to_string(m->TeamID) + " " + m->Sender + ":" + m->MessageStr);
    };
    // In team 500, m1 and m2 are dropped and m3 passes because "Alice" matches "alice". In team
    // 501 the members are zed and bob, so m4 from alice is dropped once the list is there, and m5
    // and m6 from zed pass. The number in the text is the place in this table.
    struct Sent {
        int32_t team;
        const char* sender;
    } sent[] = {{500, "zed"}, {500, "nobody"}, {500, "Alice"}, {501, "alice"}, {501, "zed"}, {501, "ZED"}};
    uint32_t id = 0;
    for (const Sent& m : sent) {
        ++id;
        ASSERT_TRUE(bob.Link()->SendFrame(BuildTeamMessageFromServer(m.team, m.sender, id, 0, "", "m" + std::to_string(id))));
    }
    // Two conditions, because the messages for team 501 are decided only when its member list
    // arrives: three must have been shown and the one from alice logged as dropped.
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 3 && log.Has("teams", "from alice, who is no member"); }))
        << received.size() << "\n" << log.Dump("teams");
    // The messages held back for team 501 come out in the order they were sent.
    EXPECT_EQ(received, (std::vector<std::string> {"500 Alice:m3", "501 zed:m5", "501 ZED:m6"}));
    for (const char* who : {"zed", "nobody"}) EXPECT_TRUE(log.Has("teams", std::string("team 500 from ") + who + ", who is no member")) << who;
    size_t asked = 0;
    // The body is the team ID as four bytes, lowest first: 0xF5 and 0x01 make 0x01F5, which is
    // 501. This leaves out the request for team 500 made by LoadTeams.
    for (const auto& f : bob.Link()->Received())
        if (f.Type == mtGetTeamInformation && f.Body == std::vector<uint8_t> {0xF5, 0x01, 0, 0}) ++asked;
    EXPECT_EQ(asked, 1u) << "the member list asked for once, for the messages that waited for it";
}

TEST_F(Teams, TenOnlineMembersOfAFullTeamEachGetEveryOtherMessageOnce)
{
    teams_.SeedTeams(1, 500, "m");      // team 1001, members m1 .. m500
    std::vector<TClientUnderTest*> online;
    // The names run from m37 to m370 in steps of 37, all of them within m1 to m500, so the server
    // counts each as a member.
    for (int i = 1; i <= 10; ++i) online.push_back(&Login("m" + std::to_string(i * 37)));
    std::map<std::string, std::vector<std::string>> got;
    for (TClientUnderTest* s : online) {
        LoadTeams(*s, 1);
        std::string me = (*s)->Session().LoginName();
        (*s)->Teams().OnReceivedTeamMessage = [&got, me](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
            got[me].push_back(m->Sender + "#" + m->MessageStr);
        };
    }
    // Ten senders and five rounds make 50 messages. Each client should get those of the nine
    // others, 9 * 5 = 45, and its own five as echoes.
    for (int round = 0; round < 5; ++round)
        for (TClientUnderTest* s : online) (*s)->Teams().SendTeamMessage(1001, "", std::to_string(round));
    auto settled = [&] {
        for (TClientUnderTest* s : online)
            if (got[(*s)->Session().LoginName()].size() != 45 || (*s)->Teams().PendingTeamMessages.Count() != 0) return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil(settled));
    // The condition never holds, so this pumps until its limit. A message delivered twice would
    // arrive in this time and push a count above 45.
    PumpUntil([] { return false; }, 50);
    for (TClientUnderTest* s : online) {
        const std::string me = (*s)->Session().LoginName();
        ASSERT_EQ(got[me].size(), 45u) << me;
        // A sender not seen before starts at 0, and each message moves its number on by one, so
        // the texts of one sender must read "0", "1", "2", "3", "4". Messages of different senders
        // may be mixed in any way.
        std::map<std::string, int> next;     // per sender, rounds in order
        for (const std::string& m : got[me]) {
            std::string sender = m.substr(0, m.find('#'));
            EXPECT_NE(sender, me) << "own messages come back only as echoes";
            EXPECT_EQ(m.substr(m.find('#') + 1), std::to_string(next[sender]++)) << me << " from " << sender;
        }
        EXPECT_EQ(next.size(), 9u);
    }
    EXPECT_EQ(teams_.Deliveries(), 500u) << "50 messages, each to 10 online connections";
}

TEST_F(Teams, LostEchoIsReportedAfterSixtySecondsAndNeverResent)
{
    // Put in place before the login so that the client's times come from this clock, which moves
    // only by Advance. "first" is sent at 100000 and "second" at 130000.
    platform::TestClock clock(100000);
    teams_.AddTeam(TServerTeam{600, "Quiet", "alice", "", "", 0, false, {"alice"}, {"alice", "bob"}});
    auto& alice = Login("alice");
    LoadTeams(alice, 1);
    // Switched on after the teams are loaded. The messages still reach the server; only the echo
    // that would clear them from the pending list is held back.
    teams_.SetDropEchoes(true);
    std::vector<std::string> failed;
    alice->Teams().OnSendTeamMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        failed.push_back(m->MessageStr);
    };
    alice->Teams().SendTeamMessage(600, "", "first");
    clock.Advance(30000);
    alice->Teams().SendTeamMessage(600, "", "second");
    auto link = alice.Link();
    // Both frames must have reached the server before they are counted. One still on its way would
    // later look like a message sent again.
    ASSERT_TRUE(link->WaitFor(mtTeamMessage));
    ASSERT_TRUE(link->WaitFor(mtTeamMessage));
    size_t frames = link->ReceivedCount();

    // 30000 + 29999 puts "first" at 59,999 ms. One more millisecond makes it 60,000 and due, while
    // "second" is only 30,000 ms old and stays pending.
    clock.Advance(29999);
    alice->Teams().CheckPendingTeamMessages();
    EXPECT_TRUE(failed.empty()) << "59,999 ms is not yet a failure";
    clock.Advance(1);
    alice->Teams().CheckPendingTeamMessages();
    EXPECT_EQ(failed, std::vector<std::string>{"first"});
    clock.Advance(30000);
    alice->Teams().CheckPendingTeamMessages();
    // The second check at the same time must find nothing, because the first one took the message
    // off the list.
    alice->Teams().CheckPendingTeamMessages();
    EXPECT_EQ(failed, (std::vector<std::string>{"first", "second"})) << "each reported once";
    EXPECT_EQ(alice->Teams().PendingTeamMessages.Count(), 0u);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(link->ReceivedCount(), frames) << "a team message is never sent again";
}

TEST_F(Teams, JoinsAtFiveHundredMembersAreRefusedBothWays)
{
    TServerTeam full{700, "Full", "boss", "", "", 1, false, {"boss"}, {"boss"}};
    // boss and m2 to m500 make exactly 500 members, the limit.
    for (int i = 2; i <= 500; ++i) full.Members.push_back("m" + std::to_string(i));
    teams_.AddTeam(full);
    auto& boss = Login("boss");
    auto& bob = Login("bob");
    LoadTeams(boss, 1);
    ASSERT_EQ(ListNameCount(boss->Teams().FindTeam(700)->Members), 500u);

    // The applicant's request: the server refuses it.
    std::vector<std::string> answers;
    bob->Teams().OnJoinTeamResponse = [&](TTalvaneClient&, int id, const std::string&, const std::string& text, bool ok) {
        answers.push_back(std::to_string(id) + (ok ? " yes " : " no ") + text);
    };
    // Must stay false: the server answers the applicant itself and does not pass the request on to
    // the manager.
    bool requested = false;
    boss->Teams().OnJoinTeamRequest = [&](TTalvaneClient&, TTalvaneTeam&, const std::string&, const std::string&) { requested = true; };
    bob->Teams().SendJoinTeamRequest(700, "let me in");
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], "700 no full");
    EXPECT_FALSE(requested);

    // The manager's answer: accepting and refusing are both refused here.
    for (bool accept : {true, false})
        EXPECT_EQ(ErrorOf([&] { boss->Teams().SendJoinTeamResponse(700, "bob", "", accept); }), "群组 700 的成员人数已满");
    // And a server asked to accept anyway refuses too.
    boss->SendServerFrame(TFrameWriter(mtJoinTeamResponse).I32(700).ShortString("bob").Byte(1).ShortString("").Finish());
    // The hand-built frame skips the check in SendJoinTeamResponse, so the server has to apply the
    // limit itself. Its refusal goes to the applicant: answers is filled by bob's handler.
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], "700 no full");
    // These are bob's request and the hand-built acceptance. The two answers refused in boss's
    // client did not reach the server and are not counted.
    EXPECT_EQ(teams_.FullRefusals(), 2);
    EXPECT_EQ(teams_.Team(700)->Members.size(), 500u);

    // One place free: the request reaches the manager, the acceptance brings bob in.
    boss->Teams().List().Find("700")->Members = ListWithoutName(boss->Teams().FindTeam(700)->Members, "m500");
    // The client and the server each check the limit against their own record, so m500 has to go
    // from both. t is a copy whose last member is m500; the server's record changes only when it
    // is handed back under the same ID.
    TServerTeam t = *teams_.Team(700);
    t.Members.pop_back();
    teams_.AddTeam(t);
    std::string applicant;
    boss->Teams().OnJoinTeamRequest = [&](TTalvaneClient&, TTalvaneTeam& team, const std::string& who, const std::string& text) {
        applicant = who + "/" + text + "/" + std::to_string(team.TeamID);
    };
    bob->Teams().SendJoinTeamRequest(700, "please");
    ASSERT_TRUE(PumpUntil([&] { return !applicant.empty(); }));
    EXPECT_EQ(applicant, "bob/please/700");
    bool joined = false;
    bob->Teams().OnJoinedTeam = [&](TTalvaneClient&, TTalvaneTeam& team) { joined = team.TeamID == 700; };
    // The spaces around the name must not get in the way: the answer has to reach bob just the
    // same.
    boss->Teams().SendJoinTeamResponse(700, " bob ", "welcome", true);
    ASSERT_TRUE(PumpUntil([&] { return joined && answers.size() == 3; }));
    EXPECT_EQ(answers[2], "700 yes welcome");
    // The manager's own list changes through a separate notice, which may come after bob has his
    // answer. 499 members and bob make 500 again.
    ASSERT_TRUE(PumpUntil([&] { return boss->Teams().FindTeam(700)->IsMember("bob"); })) << "the member notice";
    EXPECT_EQ(ListNameCount(boss->Teams().FindTeam(700)->Members), 500u);
}

TEST_F(Teams, ServerNoticesChangeTheTeamList)
{
    teams_.AddTeam(TServerTeam{800, "Notices", "me", "", "", 0, false, {"me"}, {"a", "me", "B", "c"}});
    auto& me = Login("me");
    LoadTeams(me, 1);
    auto link = me.Link();
    // One list for all the events, so that their order can be checked as well. The numbers used
    // below, such as log[3], depend on each event before them; a step added in between moves them.
    std::vector<std::string> log;
    me->Teams().OnTeamInfoReady = [&](TTalvaneClient&, TTalvaneTeam& t) { log.push_back("info " + std::to_string(t.TeamID)); };
    me->Teams().OnTeamQuitted = [&](TTalvaneClient&, TTalvaneTeam& t, const std::string& who) {
        log.push_back("quitted " + std::to_string(t.TeamID) + " " + who);
    };
    me->Teams().OnTeamDisbanded = [&](TTalvaneClient&, TTalvaneTeam& t) { log.push_back("disbanded " + std::to_string(t.TeamID)); };
    me->Teams().OnJoinedTeam = [&](TTalvaneClient&, TTalvaneTeam& t) { log.push_back("joined " + std::to_string(t.TeamID)); };
    me->Teams().OnCreateTeamResult = [&](TTalvaneClient&, const std::string& caption, bool ok, int id, const std::string& why) {
        log.push_back("created " + caption + (ok ? " yes " : " no ") + std::to_string(id) + why);
    };
    auto send = [&](std::vector<uint8_t> frame) { link->SendFrame(std::move(frame)); };
    // A quit notice is the team ID followed by the name, which takes up the rest of the frame.
    auto quit = [](int32_t id, const std::string& who) {
        TFrameWriter w(mtQuitTeam);
        w.I32(id);
        return WriteRestText(w, who).Finish();
    };

    send(quit(800, "b"));   // another member: exactly that line goes
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
    EXPECT_EQ(me->Teams().FindTeam(800)->Members, "a\nme\nc");
    send(TFrameWriter(mtTeamMembersChanged).I32(800).ShortString("d").Finish());
    // "D" is the same name as "d" and adds no line, but the notice still fires its event, which is
    // why the log grows by two.
    send(TFrameWriter(mtTeamMembersChanged).I32(800).ShortString("D").Finish());
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(me->Teams().FindTeam(800)->Members, "a\nme\nc\nd") << "a name is listed once";

    // A temporary team without the right is left again at once, without events.
    TClientStateForTests::Rights(*me)[10] = '0';
    TTeamInformationFields temp;
    temp.TeamID = 801;
    temp.Temporary = true;
    temp.Members = "x\nme";
    send(BuildTeamInformation(temp));
    // The client leaves by sending a quit request of its own. The test then plays the server's
    // confirmation, and only that one puts a line in the log.
    auto leave = ServerGot(me, mtQuitTeam);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->Reader().I32(), 801);
    // "ME" must be recognised as the user in spite of the letter case, so that the whole team goes
    // and not just a member line.
    send(quit(801, "ME"));
    // A member list without the user removes the team; a failed creation makes no record.
    TFrameWriter failedCreate(mtCreateTeamResult);
    // The byte 0 says that the creation failed, and the rest of the frame is the reason. No team
    // ID is sent in this case, so the handler gets 0.
    failedCreate.ShortString("New").Byte(0);
    send(WriteRestText(failedCreate, "名字已被使用").Finish());
    TFrameWriter members(mtAddTeamMembers);
    members.I32(800);
    send(WriteRestText(members, "a\nc").Finish());
    // The three frames travel over one connection, so their events must appear in the order they
    // were sent.
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 6; })) << log.size();
    EXPECT_EQ(log[3], "quitted 801 ME");
    EXPECT_EQ(log[4], "created New no 0名字已被使用");
    EXPECT_EQ(log[5], "quitted 800 me");
    EXPECT_TRUE(me->Teams().List().Empty());

    // A member list for an unknown team asks for its information.
    TFrameWriter unknown(mtAddTeamMembers);
    unknown.I32(802);
    send(WriteRestText(unknown, "me").Finish());
    auto ask = ServerGot(me, mtGetTeamInformation);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->Reader().I32(), 800) << "asked when the team list came";
    // The request for team 800 had been waiting since the login and had to be taken off first; now
    // the next one in line is that for 802.
    ask = ServerGot(me, mtGetTeamInformation);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->Reader().I32(), 802);

    // A created team: the record is made and its information fetched; disbanding ends it.
    me->Teams().CreateTeam("Fresh", "board", "intro", {"a", "b"}, false, 0);
    // Two events are awaited, the result of the creation and then the information. The server
    // picks the ID, so only the beginnings of the lines can be compared.
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 8; })) << log.size();
    EXPECT_EQ(log[6].rfind("created Fresh yes ", 0), 0u);
    EXPECT_EQ(log[7].rfind("info ", 0), 0u);
    // "info " is five characters long, so the ID starts at position 5.
    int32_t fresh = std::stoi(log[7].substr(5));
    // The creator comes first in the member list, although the call named only a and b.
    EXPECT_EQ(me->Teams().FindTeam(fresh)->Members, "me\na\nb");
    me->Teams().ModifyTeamInformation(fresh, "Renamed", "b2", "i2", 1);
    ASSERT_TRUE(PumpUntil([&] { return me->Teams().FindTeam(fresh)->TeamCaption == "Renamed"; }));
    // What this call changes is the manager list: the names given become Managers, here "me\na". b
    // is in neither the call nor the result.
    me->Teams().RemoveTeamMembers(fresh, {"me", "a"});
    ASSERT_TRUE(PumpUntil([&] { return me->Teams().FindTeam(fresh)->Managers == "me\na"; }));
    me->Teams().DisbandTeam(fresh);
    ASSERT_TRUE(PumpUntil([&] { return me->Teams().List().Empty(); }));
    EXPECT_EQ(log.back(), "disbanded " + std::to_string(fresh));
}

TEST_F(Teams, SearchPagesThroughAllTeams)
{
    teams_.SeedTeams(100, 2);
    auto& s = Login("someone");
    std::vector<std::string> pages;
    s->Teams().OnSearchTeamResult = [&](TTalvaneClient&, int count, int pageCount, int page,
                                const std::vector<TSearchTeamResultRecord>& records) {
        // One line per answer: number of hits, number of pages, the page, the records on it, and
        // the first record if there is one. The check on empty() keeps records[0] from being read
        // on an empty page.
        pages.push_back(std::to_string(count) + "/" + std::to_string(pageCount) + "/" + std::to_string(page) + "/" +
            std::to_string(records.size()) + "/" + (records.empty() ? "" : records[0].TeamID + " " + records[0].TeamCaption));
    };
    // Pages count from 1, as the search window asks for them.
    s->Teams().SearchTeam(1, "%", true, 1);
    s->Teams().SearchTeam(1, "%", true, 5);
    s->Teams().SearchTeam(0, "1042", false, 1);
    ASSERT_TRUE(PumpUntil([&] { return pages.size() == 3; }));
    EXPECT_EQ(pages[0], "100/5/1/20/1001 Team 1");
    // 100 teams at 20 a page make 5 pages. Page 5 follows 4 * 20 = 80 teams and so begins with
    // Team 81, whose ID is 1081.
    EXPECT_EQ(pages[1], "100/5/5/20/1081 Team 81");
    EXPECT_EQ(pages[2], "1/1/1/1/1042 Team 42");
}

TEST_F(Teams, TeamFaceUploadOnlyOfTheUsersOwnFaces)
{
    auto& s = Login("me");
    const std::string md5 = "0123456789abcdef0123456789ABCDEF";
    std::string own = s->Settings().GetMyFacesFolder() + "smile.gif";
    std::string received = s->Settings().GetReceivedFacesFolder() + md5 + ".gif";
    std::string secret = folder_.Path() + "ClientConfig.XML";
    for (const std::string& f : {own, received}) std::ofstream(f) << "GIF89a";
    // The path of the link lies in the user's faces folder, but its target does not. This tells a
    // check of the real file from one that only compares the beginning of the path.
    fs::create_symlink(secret, s->Settings().GetMyFacesFolder() + "link.gif");
    // What counts is where the path ends up: the detour through "../MyFaces" comes back to the
    // same file and is uploaded, while the one that climbs to the settings file is not. The folder
    // itself is no face. In the last two cases the file is in order and the requested name is not:
    // one holds a path, the other has 31 digits in place of 32.
    struct Case {
        std::string md5;
        std::string file;
        bool uploaded;
    } cases[] = {
        {md5, own, true},
        {md5, received, true},
        {md5, s->Settings().GetMyFacesFolder() + "../MyFaces/smile.gif", true},
        {md5, secret, false},
        {md5, s->Settings().GetMyFacesFolder() + "link.gif", false},
        {md5, s->Settings().GetMyFacesFolder() + "../../../ClientConfig.XML", false},
        {md5, s->Settings().GetMyFacesFolder(), false},
        {"../../ClientConfig", own, false},
        {md5.substr(1), own, false},
    };
    size_t asked = 0, uploads = 0;
    for (const Case& c : cases) {
        const uint64_t before = s->Teams().RefusedTeamFaceUploads;
        // Set anew for each case because it captures that case. The requested name reaches the
        // handler unchanged, even when it is malformed; the decision falls only after the handler
        // has named a file.
        s->Teams().OnPleaseUploadTeamFace = [&](TTalvaneClient&, const std::string& name, std::string& file) {
            EXPECT_EQ(name, c.md5);
            file = c.file;
            ++asked;
        };
        TFrameWriter w(mtPleaseUploadTeamFace);
        s.Link()->SendFrame(WriteRestText(w, c.md5).Finish());
        // The check runs right after the handler, in the same step.
        ASSERT_TRUE(PumpUntil([&, expected = asked + 1] { return asked == expected; }));
        EXPECT_EQ(s->Teams().RefusedTeamFaceUploads, before + (c.uploaded ? 0 : 1)) << c.md5 << " " << c.file;
        if (c.uploaded) {
            auto request = ServerGot(s, mtTeamFaceRequest);
            ASSERT_TRUE(request) << c.file;
            EXPECT_EQ(request->Reader().ShortString(), fs::path(c.file).filename().string());
            ++uploads;
        }
    }
    PumpUntil([] { return false; }, 50);
    // The three accepted requests were already taken by ServerGot, so any frame still waiting
    // would belong to a refused case.
    EXPECT_FALSE(s.Link()->WaitFor(mtTeamFaceRequest, 0)) << "refused faces send nothing";
    EXPECT_EQ(uploads, 3u);
    std::string downloaded;
    s->Teams().OnDownloadTeamFace = [&](TTalvaneClient&, const std::string& f) { downloaded = f; };
    // Called directly, without a stream. The second argument tells a face that was received from
    // one that was sent, and only a received one is reported.
    s->Teams().TeamFaceStreamDone("/x/sent.gif", false);
    EXPECT_EQ(downloaded, "") << "an upload's completion fires nothing";
    s->Teams().TeamFaceStreamDone("/x/got.gif", true);
    EXPECT_EQ(downloaded, "/x/got.gif");
}

// Team faces travel as acknowledged streams: one the server sends lands in the received
// faces and is reported; one the server asks for goes up block by block.
TEST_F(Teams, TeamFaceStreamsBothWays)
{
    auto& s = Login("me");
    auto link = s.Link();
    std::vector<std::string> downloaded;
    s->Teams().OnDownloadTeamFace = [&](TTalvaneClient&, const std::string& f) { downloaded.push_back(f); };

    // Down: request, answer, one block, acknowledgement, completion.
    link->SendFrame(TFrameWriter(mtTeamFaceRequest).ShortString("face.gif").I64(5).U32(777).Finish());
    auto answer = ServerGot(s, mtTeamFaceResponse);
    ASSERT_TRUE(answer);
    // Each side numbers the stream for itself. The answer repeats the asking side's 777 and adds
    // the client's own number. Data frames then carry the asking side's number, and
    // acknowledgements carry the answering side's.
    TFrameReader a = answer->Reader();
    EXPECT_EQ(a.U32(), 777u);
    const uint32_t clientId = a.U32();
    link->SendFrame(TFrameWriter(mtStreamData).U32(777).I64(0).U16(5).Bytes("GIF89").Finish());
    ASSERT_TRUE(PumpUntil([&] { return downloaded.size() == 1; }));
    EXPECT_EQ(downloaded[0], s->Settings().GetReceivedFacesFolder() + "face.gif");
    EXPECT_EQ(sockettest::ReadTextFile(downloaded[0]), "GIF89");
    auto ack = ServerGot(s, mtStreamAck);
    ASSERT_TRUE(ack);
    TFrameReader k = ack->Reader();
    EXPECT_EQ(k.U32(), clientId);
    // The acknowledgement gives the bytes received so far, here the whole face of 5.
    EXPECT_EQ(k.I64(), 5);

    // Up: the server lacks a face; the handler names one of the user's own.
    const std::string md5 = "00112233445566778899aabbccddeeff";
    const std::string own = s->Settings().GetMyFacesFolder() + md5 + ".gif";
    // 3000 bytes don't fit in one block, so the transfer has to continue after the first
    // acknowledgement. The loop below counts on exactly two blocks; another block size or content
    // length means changing its limit.
    std::string content(3000, 'f');
    std::ofstream(own, std::ios::binary) << content;
    s->Teams().OnPleaseUploadTeamFace = [&](TTalvaneClient&, const std::string&, std::string& file) { file = own; };
    TFrameWriter please(mtPleaseUploadTeamFace);
    link->SendFrame(WriteRestText(please, md5).Finish());
    auto request = ServerGot(s, mtTeamFaceRequest);
    ASSERT_TRUE(request);
    TFrameReader q = request->Reader();
    EXPECT_EQ(q.ShortString(), md5 + ".gif") << "the name without its folder";
    EXPECT_EQ(q.I64(), 3000);
    const uint32_t uploadId = q.U32();
    // The roles are now reversed: the client asked with uploadId, and the server answers with that
    // number and its own, 555.
    link->SendFrame(TFrameWriter(mtTeamFaceResponse).U32(uploadId).U32(555).Finish());
    std::string received;
    for (int block = 0; block < 2; ++block) {
        auto data = ServerGot(s, mtStreamData);
        ASSERT_TRUE(data);
        TFrameReader d = data->Reader();
        EXPECT_EQ(d.U32(), uploadId);
        // Each block names its position in the file, which must equal the number of bytes
        // collected up to then, so a gap or a repeated block would show.
        EXPECT_EQ(d.I64(), static_cast<int64_t>(received.size()));
        received += d.Bytes(d.U16());
        link->SendFrame(TFrameWriter(mtStreamAck).U32(555).I64(static_cast<int64_t>(received.size())).Finish());
    }
    EXPECT_EQ(received, content);
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(downloaded.size(), 1u) << "an upload's completion reports nothing";
}

// A client that logs in through the real login flow gets its teams on its own and chats
// in them with a member already in session.
TEST(TeamsAfterLogin, LoginFetchesTheTeamsAndMessagesFlowBothWays)
{
    testsupport::TClientUnderTest h;
    TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    TLoopbackTeams teams(server);
    TLoopbackServices services(server);
    // Member names are the prefix and a number from 1 to 500. "10001" is thus member 1 and
    // "100020" member 20, and both belong to all 100 teams.
    teams.SeedTeams(100, 500, "1000");
    h.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& alice = h.MakeClient();
    std::vector<std::string> aliceGot;
    // Set before the login, because the client fetches its teams by itself as part of it and
    // messages may follow at any time.
    alice.Teams().OnReceivedTeamMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        aliceGot.push_back(m->Sender + ":" + m->MessageStr);
    };
    ASSERT_TRUE(h.LoginAndWait("10001", "pw"));
    // The list is filled before the information arrives, so the count alone is not enough. The
    // caption of the last team, 1100, shows that the details have come as well.
    ASSERT_TRUE(h.PumpUntil([&] {
        return alice.Teams().List().Count() == 100 && alice.Teams().FindTeam(1100) && alice.Teams().FindTeam(1100)->TeamCaption == "Team 100";
    })) << alice.Teams().List().Count();
    EXPECT_EQ(ListNameCount(alice.Teams().FindTeam(1001)->Members), 500u);

    TClientUnderTest bob(h.ProgramFolder());
    ASSERT_TRUE(bob.StartSession(server, "100020", std::string(36, '1'), false));
    // bob is put straight into a session and doesn't load his teams here, so the record is made by
    // hand. It has no member list; the client has to fetch that before it can show the message
    // from alice.
    auto team = std::make_unique<TTalvaneTeam>(&bob.Client());
    team->TeamID = 1050;
    TClientStateForTests::Teams(*bob).Add("1050", std::move(team));
    std::vector<std::string> bobGot;
    bob->Teams().OnReceivedTeamMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        bobGot.push_back(m->Sender + ":" + m->MessageStr);
    };
    bob->Teams().SendTeamMessage(1050, "", "from bob");
    alice.Teams().SendTeamMessage(1050, "", "from alice");
    // Four things must have happened: each side got the other's message, and each got the echo of
    // its own. The lists hold one entry each because an echo is not reported as a received
    // message.
    ASSERT_TRUE(h.PumpUntil([&] {
        return aliceGot.size() == 1 && bobGot.size() == 1 && alice.Teams().PendingTeamMessages.Count() == 0 &&
            bob->Teams().PendingTeamMessages.Count() == 0;
    }));
    EXPECT_EQ(aliceGot[0], "100020:from bob");
    EXPECT_EQ(bobGot[0], "10001:from alice");
}

} // namespace
