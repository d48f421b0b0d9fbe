// Contact lists of a session against the loopback server: the post-login sequence (branches,
// friend list in pages, then add-friend mode and blacklist), records that stay valid across
// pages and lists, lists whose total never matches, the users of a branch, blacklist and
// stranger moves, the search and friend requests.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cstdint>
#include <map>

#include "tests/support/ClientUnderTest.h"
#include "core/session/ClientStateForTests.h"
#include "platform/Log.h"
#include "tests/support/LoopbackContacts.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

using namespace talvane;
using testsupport::TClientUnderTest;
using loopback::TContactsScript;
using loopback::TFriendRecord;
using loopback::TLoopbackContacts;
using loopback::TLoopbackServer;

namespace {

TFriendRecord Offline(const std::string& login, const std::string& branch = "1")
{
    TFriendRecord r;
    r.LoginName = login;
    r.DisplayName = "名字" + login;
    r.Email = login + "@example.org";
    r.BranchID = branch;
    return r;
}

TFriendRecord Online(const std::string& login, const std::string& branch = "1")
{
    TFriendRecord r = Offline(login, branch);
    r.State = stLeave;
    r.LeaveMessage = "开会";
    r.Watchword = "签名";
    r.HeadImageFileType = "1";
    r.HeadImageHash = "0123456789abcdef0123456789abcdef";
    r.Remark = "老同学";
    r.RemarkTel = "";
    r.RemarkMobile = "139";
    r.Camera = true;
    r.IPAddress = "10.1.2.3";
    r.MemberKind = 2;
    r.OnlineTime = 7200;
    return r;
}

std::vector<uint8_t> TypesReceived(loopback::TLoopbackConnection& link)
{
    std::vector<uint8_t> types;
    for (const auto& f : link.Received()) types.push_back(f.Type);
    return types;
}

// Index of the first frame of a type, or -1.
int IndexOf(const std::vector<uint8_t>& types, uint8_t type)
{
    auto it = std::find(types.begin(), types.end(), type);
    return it == types.end() ? -1 : static_cast<int>(it - types.begin());
}

class Contacts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClientTexts().StrCannotAddSelf = "不能添加自己为好友";
        ClientTexts().StrUserIsInList = "%s 已经在好友列表中";
    }
    // Starts a session as "Alice" and waits until the friend list and blacklist are in.
    std::shared_ptr<loopback::TLoopbackConnection> Start(TLoopbackServer& server, const std::string& login = "Alice")
    {
        auto link = s_.StartSession(server, login);
        EXPECT_TRUE(link);
        EXPECT_TRUE(s_.WaitFor("GettedFriendList"));
        EXPECT_TRUE(s_.WaitFor("GettedBlacklists"));
        return link;
    }
    TTalvaneClient& C() { return s_.Client(); }
    TClientUnderTest s_;
};

// ---------------------------------------------------------------------------------------
// The post-login sequence
// ---------------------------------------------------------------------------------------

TEST_F(Contacts, AfterLoginTheClientHoldsTheListsExactlyAsSent)
{
    TLoopbackServer server;
    TContactsScript script;
    script.PageSize = 2;        // pages at offsets 0, 2, 4
    script.Branches = {{"1", "0", "总部"}, {"2", "1", "研发部"}, {"3", "1", "市场部"}};
    // The own login in another letter case, an online and offline mix, and the first
    // record repeated on the last page with new contents.
    TFriendRecord bobAgain = Online("bob", "3");
    bobAgain.DisplayName = "鲍勃";
    script.Friends = {Offline("bob"), Online("alice", "2"), Online("carol", "2"), Offline("dave", "3"), bobAgain};
    script.Blacklist = {"mallory", "eve", "trent"};
    script.AddFriendModes["alice"] = amByQuestion;
    script.AddFriendQuestions["alice"] = "我的猫叫什么？";
    script.AddFriendAnswers["alice"] = "咪咪";
    TLoopbackContacts contacts(server, script);

    auto link = Start(server);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->WaitFor(mtGetBlacklist));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Contacts().AddFriendMode == amByQuestion; }));

    // Branches, in order, under their IDs.
    ASSERT_EQ(C().Contacts().Branches().Count(), 3u);
    EXPECT_EQ(C().Contacts().Branches().At(1)->Caption, "研发部");
    EXPECT_EQ(C().Contacts().Branches().Find("3")->ParentID, "1");

    // Friends: four distinct logins, the repeat replaced the first entry.
    ASSERT_EQ(C().Contacts().Friends().Count(), 4u);
    std::vector<std::string> keys;
    for (const auto& e : C().Contacts().Friends()) keys.push_back(e.Key);
    EXPECT_EQ(keys, (std::vector<std::string> {"alice", "carol", "dave", "bob"}));
    TTalvaneUser* bob = C().Contacts().Friends().Find("BOB");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->DisplayName, "鲍勃");
    EXPECT_EQ(bob->LoginState, stLeave);
    EXPECT_EQ(bob->BranchID, "3");

    // An online record has all nineteen items; remarks lose their marker.
    TTalvaneUser* carol = C().Contacts().Friends().Find("carol");
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->LeaveMessage, "开会");
    EXPECT_EQ(carol->Watchword, "签名");
    EXPECT_EQ(carol->HeadImageFileType, 1);
    EXPECT_EQ(carol->HeadImageHashValue, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(carol->Remark, "老同学");
    EXPECT_EQ(carol->RemarkTel, "");
    EXPECT_EQ(carol->RemarkMobile, "139");
    EXPECT_TRUE(carol->HasCamera);
    EXPECT_FALSE(carol->HasMicrophone);
    EXPECT_EQ(carol->IPAddress, "10.1.2.3");
    EXPECT_EQ(carol->MemberKind, 2);
    EXPECT_EQ(carol->OnlineTime, 7200);
    EXPECT_EQ(carol->BranchID, "2");
    // An offline one has eight.
    TTalvaneUser* dave = C().Contacts().Friends().Find("dave");
    ASSERT_TRUE(dave);
    EXPECT_EQ(dave->LoginState, stOffline);
    EXPECT_EQ(dave->Email, "dave@example.org");
    EXPECT_EQ(dave->HeadImageFileType, 255);
    EXPECT_EQ(dave->BranchID, "3");

    // The own login takes the letter case of the list; the own record is the current user
    // with the session's presence.
    EXPECT_EQ(C().Session().LoginName(), "alice");
    EXPECT_EQ(C().Settings().CurrentLoginName(), "alice");
    ASSERT_TRUE(C().Session().MyUser());
    EXPECT_EQ(C().Session().CurrentUser(), C().Session().MyUser());
    EXPECT_EQ(C().Session().MyUser()->LoginState, stOnline);

    // Blacklist.
    ASSERT_TRUE(s_.WaitFor("GettedBlacklists"));
    ASSERT_EQ(C().Contacts().Blacklists().Count(), 3u);
    EXPECT_TRUE(C().Contacts().Blacklists().Contains("Eve"));
    EXPECT_EQ(C().Contacts().AddFriendQuestion, "我的猫叫什么？");
    EXPECT_EQ(C().Contacts().AddFriendAnswer, "咪咪");

    // Completion happened once, and in the fixed order.
    EXPECT_EQ(s_.Count("GettedFriendList"), 1u);
    EXPECT_EQ(s_.Count("GettedBlacklists"), 1u);
    EXPECT_EQ(s_.Count("ListIncomplete"), 0u);
    EXPECT_TRUE(C().Contacts().FriendListComplete());
    const auto types = TypesReceived(*link);
    EXPECT_LT(IndexOf(types, mtGetBranches), IndexOf(types, mtGetFriendList));
    EXPECT_EQ(std::count(types.begin(), types.end(), mtGetFriendList), 1);
    // Whatever of capabilities, add-friend mode, blacklist, web tabs and system messages
    // goes out, goes out in this order.
    int last = IndexOf(types, mtGetFriendList);
    for (uint8_t t : {mtCapabilities, mtGetAddFriendMode, mtGetBlacklist, mtGetWebTabs, mtGetSystemMessages}) {
        int at = IndexOf(types, t);
        if (at < 0 && (t == mtGetAddFriendMode || t == mtGetBlacklist)) ADD_FAILURE() << MessageTypeName(t) << " missing";
        if (at < 0) continue;
        EXPECT_GT(at, last) << MessageTypeName(t);
        last = at;
    }
    // The friend-list events come before the blacklist's.
    const auto events = s_.Events();
    auto pos = [&](const std::string& name) {
        return std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.Name == name; }) - events.begin();
    };
    EXPECT_LT(pos("GettedFriendList"), pos("LoginStateChanged"));
    EXPECT_LT(pos("LoginStateChanged"), pos("GettedBlacklists"));
}

TEST_F(Contacts, BranchesEvenWhenThereAreNone)
{
    TLoopbackServer server;
    TLoopbackContacts contacts(server, TContactsScript {});
    auto link = Start(server);
    ASSERT_TRUE(link);
    EXPECT_EQ(C().Contacts().Branches().Count(), 0u);
    ASSERT_EQ(C().Contacts().Friends().Count(), 1u) << "the own record";
    EXPECT_TRUE(C().Session().MyUser());
    EXPECT_EQ(C().Contacts().Blacklists().Count(), 0u);
}

// A list whose last page leaves it short of the announced total (a repeated record counted
// by the server, a page the server skipped) never completes: that is reported, and the
// session goes on with what arrived instead of staying half-started.
TEST_F(Contacts, ListsWhoseTotalNeverMatchesAreReported)
{
    struct Case {
        const char* name;
        std::vector<std::string> friends, blacklist;
        std::optional<int> friendTotal, blacklistTotal;
        const char* list;
        int expected, received;
    } cases[] = {
        {"friends", {"bob", "carol", "bob"}, {"eve"}, 4, {}, "Friends", 4, 3},
        {"blacklist", {"bob"}, {"eve", "eve"}, {}, 2, "Blacklists", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        TClientUnderTest s;
        TLoopbackServer server;
        TContactsScript script;
        script.PageSize = 1;
        for (const auto& f : c.friends) script.Friends.push_back(Offline(f));
        script.Blacklist = c.blacklist;
        script.FriendTotal = c.friendTotal;
        script.BlacklistTotal = c.blacklistTotal;
        TLoopbackContacts contacts(server, script);
        auto link = s.StartSession(server, "alice");
        ASSERT_TRUE(link);
        ASSERT_TRUE(s.WaitFor("GettedBlacklists"));
        ASSERT_EQ(s.Count("ListIncomplete"), 1u);
        const auto* e = s.Last("ListIncomplete");
        EXPECT_EQ(e->Login, c.list);
        EXPECT_EQ(e->Text, std::to_string(c.expected));
        EXPECT_EQ(e->Number, c.received);
        EXPECT_TRUE(log.Has("contacts", "list " + std::string(c.list) + " stopped short: " + std::to_string(c.received)
                                            + " of " + std::to_string(c.expected)))
            << log.Dump();
        EXPECT_EQ(s.Count("GettedFriendList"), 1u);
        EXPECT_TRUE(s.Client().Contacts().FriendListComplete());
    }
}

// A list whose next page never comes (the server announced more than it sent) is closed
// once no page came for kListPageWaitMs on the test clock: reported, and the session goes on
// as if the list were complete. A page that comes after that completes nothing twice.
TEST(ContactsPageWait, AListWhoseLastPageNeverComesIsClosedAfterTheWait)
{
    struct Case {
        const char* list;
        uint8_t type;
        int expected, received;
    } cases[] = {
        {"Branches", mtBranches, 3, 2},
        {"Friends", mtFriendList, 4, 2},    // the own record comes first
        {"Blacklists", mtBlacklist, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        platform::TestClock clock;
        TClientUnderTest s;
        TLoopbackServer server;
        TContactsScript script;
        script.PageSize = 2;
        script.Branches = {{"1", "0", "总部"}, {"2", "1", "研发部"}, {"3", "1", "市场部"}};
        script.Friends = {Offline("bob"), Offline("carol"), Offline("dave")};
        script.Blacklist = {"eve", "mallory", "trent"};
        script.WithholdLastPage = {c.type};
        TLoopbackContacts contacts(server, script);
        auto link = s.StartSession(server, "alice");
        ASSERT_TRUE(link);
        TTalvaneClient& cl = s.Client();
        // The pages before the withheld one are in (all at this tick) and the watcher waits.
        auto waiting = [&] {
            const size_t in = c.type == mtBranches ? cl.Contacts().Branches().Count()
                : c.type == mtFriendList           ? cl.Contacts().Friends().Count()
                                                   : cl.Contacts().Blacklists().Count();
            auto w = cl.Contacts().ListWatchThread;
            return in == static_cast<size_t>(c.received) && w && w->Pausing();
        };
        ASSERT_TRUE(s.PumpUntil(waiting));

        // One tick short of the wait: the list still waits.
        clock.Advance(TContactService::kListPageWaitMs - 1);
        EXPECT_FALSE(s.PumpUntil([&] { return s.Count("ListIncomplete") > 0; }, 100));
        EXPECT_EQ(cl.Contacts().FriendListComplete(), c.type == mtBlacklist);
        EXPECT_EQ(s.Count("GettedBlacklists"), 0u);

        clock.Advance(1);
        ASSERT_TRUE(s.WaitFor("ListIncomplete"));
        const auto* e = s.Last("ListIncomplete");
        EXPECT_EQ(e->Login, c.list);
        EXPECT_EQ(e->Text, std::to_string(c.expected));
        EXPECT_EQ(e->Number, c.received);

        // The post-login sequence ran to its end.
        ASSERT_TRUE(s.WaitFor("GettedBlacklists"));
        EXPECT_TRUE(cl.Contacts().FriendListComplete());
        EXPECT_EQ(s.Count("GettedFriendList"), 1u);
        EXPECT_TRUE(link->WaitFor(mtGetAddFriendMode));
        EXPECT_EQ(cl.Contacts().Branches().Count(), c.type == mtBranches ? 2u : 3u);
        EXPECT_EQ(cl.Contacts().Friends().Count(), c.type == mtFriendList ? 2u : 4u);
        EXPECT_EQ(cl.Contacts().Blacklists().Count(), c.type == mtBlacklist ? 2u : 3u);
        ASSERT_TRUE(s.PumpUntil([&] { return !cl.Contacts().ListWatchThread; })) << "nothing left to watch";

        if (c.type == mtFriendList) {
            // The withheld page after all: its records arrive, nothing completes twice.
            auto pages = loopback::FriendListPages({Offline("carol"), Offline("dave")}, 4, 0);
            pages[0][2] = 2;    // offset 2
            ASSERT_TRUE(link->Send(mtFriendList, pages[0]));
            ASSERT_TRUE(s.PumpUntil([&] { return cl.Contacts().Friends().Count() == 4; }));
            EXPECT_EQ(s.Count("GettedFriendList"), 1u);
            EXPECT_EQ(s.Count("ListIncomplete"), 1u);
            EXPECT_FALSE(cl.Contacts().ListWatchThread);
        }
    }
}

// Pages that keep coming keep a list waiting, however long the whole list takes.
TEST(ContactsPageWait, EveryPageRestartsTheWait)
{
    platform::TestClock clock;
    TClientUnderTest s;
    TLoopbackServer server;
    TContactsScript script;
    script.Friends = {Offline("bob")};
    TLoopbackContacts contacts(server, script);
    server.On(mtGetBranches, [](loopback::TLoopbackConnection& c, const loopback::TReceivedFrame&) {
        c.SendFrame(TFrameWriter(mtBranches).U16(3).U16(0).U16(1).Bytes("1\n0\n总部\n").Finish());
    });
    auto link = s.StartSession(server, "alice");
    ASSERT_TRUE(link);
    TTalvaneClient& cl = s.Client();
    ASSERT_TRUE(s.PumpUntil([&] { auto w = cl.Contacts().ListWatchThread; return w && w->Pausing(); }));
    for (const char* page : {"2\n1\na\n", "3\n1\nb\n"}) {
        clock.Advance(TContactService::kListPageWaitMs - 1);
        const size_t before = cl.Contacts().Branches().Count();
        const uint16_t offset = static_cast<uint16_t>(before);
        ASSERT_TRUE(link->SendFrame(TFrameWriter(mtBranches).U16(3).U16(offset).U16(1).Bytes(page).Finish()));
        ASSERT_TRUE(s.PumpUntil([&] { return cl.Contacts().Branches().Count() > before; }));
    }
    ASSERT_TRUE(s.WaitFor("GettedFriendList"));
    EXPECT_EQ(s.Count("ListIncomplete"), 0u);
    EXPECT_EQ(cl.Contacts().Branches().Count(), 3u);
}

// A frame about a listed login that comes before the friend list makes a record without a
// name and saves it to the cache: the list's name must outlive that cache, for the own
// login (the profile band shows it) as for an offline friend.
TEST(ContactsFrameBeforeList, TheListsNameOutlivesACacheSavedWithoutOne)
{
    const std::string hash = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        uint8_t type;
        std::function<std::vector<uint8_t>(const std::string& login)> body;
    } cases[] = {
        {"information with an empty name", mtUserInformation,
            [](const std::string& login) {
                TFrameWriter w(mtUserInformation);
                w.ShortString(login).ShortString("").ShortString("").ShortString("NONE\nNONE\nNONE");
                w.Byte(0).Byte(255).Byte(0).Byte(0).IPv4("127.0.0.1").U16(0);
                w.ShortString("").ShortString("").ShortString("").I64(0);
                return w.Finish();
            }},
        {"head image changed", mtHeadImageChanged,
            [&](const std::string& login) {
                return TFrameWriter(mtHeadImageChanged).ShortString(login).ShortString(hash).Byte(1).Finish();
            }},
        {"remark changed", mtModifyRemark,
            [](const std::string& login) {
                return TFrameWriter(mtModifyRemark).ShortString(login).ShortString("老同学NONE\nNONE\nNONE").Finish();
            }},
    };
    for (const Case& c : cases) {
        for (const std::string about : {"alice", "bob"}) {
            SCOPED_TRACE(std::string(c.what) + " about " + about);
            const TFriendRecord me = Online("alice");
            const TFriendRecord bob = Offline("bob");
            TLoopbackServer server;
            TLoopbackContacts contacts(server, TContactsScript {});
            server.On(mtGetFriendList, [&](loopback::TLoopbackConnection& link, const loopback::TReceivedFrame&) {
                link.SendFrame(c.body(about));
                for (auto& page : loopback::FriendListPages({me, bob}, 2, 0)) link.Send(mtFriendList, page);
            });
            TClientUnderTest s;
            ASSERT_TRUE(s.StartSession(server, "alice"));
            ASSERT_TRUE(s.WaitFor("GettedFriendList"));
            TTalvaneClient& client = s.Client();
            ASSERT_TRUE(client.Session().MyUser());
            EXPECT_EQ(client.Session().MyUser()->DisplayName, me.DisplayName);
            TTalvaneUser* friendRecord = client.Contacts().Friends().Find("bob");
            ASSERT_TRUE(friendRecord);
            EXPECT_EQ(friendRecord->DisplayName, bob.DisplayName);
            // What the early frame brought stays: the cache is still read.
            TTalvaneUser* early = client.Contacts().Friends().Find(about);
            if (c.type == mtHeadImageChanged && about == "bob") EXPECT_EQ(early->HeadImageHashValue, hash);
            if (c.type == mtModifyRemark && about == "bob") EXPECT_EQ(early->Remark, "老同学");
        }
    }
}

TEST_F(Contacts, BranchesThatSkipAPageStillLeadToTheFriendList)
{
    TLoopbackServer server;
    TLoopbackContacts contacts(server, TContactsScript {});
    server.On(mtGetBranches, [](loopback::TLoopbackConnection& c, const loopback::TReceivedFrame&) {
        c.SendFrame(TFrameWriter(mtBranches).U16(3).U16(0).U16(1).Bytes("1\n0\n总部\n").Finish());
        c.SendFrame(TFrameWriter(mtBranches).U16(3).U16(2).U16(1).Bytes("3\n1\nx\n").Finish());
    });
    auto link = Start(server);
    ASSERT_TRUE(link);
    ASSERT_EQ(s_.Count("ListIncomplete"), 1u);
    EXPECT_EQ(s_.Last("ListIncomplete")->Login, "Branches");
    EXPECT_EQ(s_.Last("ListIncomplete")->Number, 2);
    EXPECT_EQ(C().Contacts().Branches().Count(), 2u);
}

// Records stay valid while views, boxes and transmitters hold them: a repeated record and a
// new full list keep each login's record, and a login the new list lacks is not freed.
TEST_F(Contacts, RecordsOutliveRepeatsAndNewLists)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Friends = {Offline("bob"), Offline("carol"), Offline("dave")};
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);
    TTalvaneUser* bob = C().Contacts().Friends().Find("bob");
    TTalvaneUser* dave = C().Contacts().Friends().Find("dave");
    ASSERT_TRUE(bob && dave);

    // A later page repeats bob: same record, new contents.
    TFriendRecord bob2 = Online("bob");
    bob2.DisplayName = "Robert";
    auto pages = loopback::FriendListPages({bob2}, 4, 0);
    std::vector<uint8_t> page = pages[0];
    page[2] = 3;    // offset 3
    ASSERT_TRUE(link->Send(mtFriendList, page));
    ASSERT_TRUE(s_.PumpUntil([&] { return bob->DisplayName == "Robert"; }));
    EXPECT_EQ(C().Contacts().Friends().Find("bob"), bob);

    // A new full list without dave: bob keeps his record; dave's stays readable.
    auto full = loopback::FriendListPages({Offline("Alice"), Offline("bob"), Offline("erin")}, 3, 0);
    ASSERT_TRUE(link->Send(mtFriendList, full[0]));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Contacts().Friends().Contains("erin"); }));
    EXPECT_EQ(C().Contacts().Friends().Find("bob"), bob);
    EXPECT_EQ(bob->LoginState, stOffline);
    EXPECT_FALSE(C().Contacts().Friends().Contains("dave"));
    EXPECT_EQ(dave->LoginName, "dave");
    EXPECT_EQ(s_.Count("GettedFriendList"), 2u) << "each complete list is reported once";

    // A record that was a stranger becomes the friend record itself.
    TTalvaneUser* zed = C().Users().GetUser("zed", true);
    ASSERT_TRUE(C().Contacts().Strangers().Contains("zed"));
    auto more = loopback::FriendListPages({Offline("zed")}, 4, 0);
    more[0][2] = 3;
    ASSERT_TRUE(link->Send(mtFriendList, more[0]));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Contacts().Friends().Contains("zed"); }));
    EXPECT_EQ(C().Contacts().Friends().Find("zed"), zed);
    EXPECT_FALSE(C().Contacts().Strangers().Contains("zed"));
    EXPECT_EQ(s_.Last("RemovedUser")->Login, "zed");
}

// Full lists sent again in one session, in pages: each complete list leaves the friends
// exactly as it sent them (order and contents), every login keeps the one record it first
// had, and a record a list left out stays readable and comes back when a later list names
// it again. Some lists are cut off after their first pages by the next full list.
TEST_F(Contacts, FullListsSentAgainKeepEveryRecordAndEndAsSent)
{
    auto range = [](const std::string& prefix, int from, int to) {
        std::vector<std::string> logins;
        for (int i = from; i < to; ++i) logins.push_back(prefix + std::to_string(i));
        return logins;
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Sent {
        std::vector<std::string> Logins;    // after the own record
        size_t Pages = SIZE_MAX;            // pages sent; fewer: the next list cuts it off
    };
    struct Case {
        const char* Name;
        std::vector<Sent> Lists;
    };
    const std::vector<Case> cases = {
        {"the same list again", {{{"bob", "carol", "dave"}}, {{"bob", "carol", "dave"}}}},
        {"people left out, then named again",
            {{{"bob", "carol", "dave", "erin"}}, {{"erin", "bob"}}, {{"dave", "bob", "erin", "carol", "fay"}}}},
        {"a list cut off by the next",
            {{{"bob", "carol", "dave", "erin", "fay"}, 1}, {{"carol", "gus", "erin"}}, {{"bob", "fay", "gus"}}}},
        {"two lists cut off in a row",
            {{{"bob", "carol"}, 1}, {{"dave", "erin", "fay"}, 1}, {{"erin", "bob", "hal"}}}},
        // Thousands left out are kept as the list they came from; a few hundred on their own.
        {"an organisation losing many, then a few",
            {{range("u", 0, 3000)}, {range("u", 0, 1000)}, {join(range("u", 0, 2800), {"new"})},
                {range("u", 2500, 3000)}, {range("u", 0, 3000)}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoopbackServer server;
        TLoopbackContacts contacts(server, TContactsScript {});
        TClientUnderTest t;     // a client of its own for each case
        auto link = t.StartSession(server, "Alice");
        ASSERT_TRUE(link);
        ASSERT_TRUE(t.WaitFor("GettedFriendList"));
        std::map<std::string, TTalvaneUser*> first;     // every record seen, by login
        size_t complete = t.Count("GettedFriendList");
        for (size_t n = 0; n < c.Lists.size(); ++n) {
            const Sent& sent = c.Lists[n];
            std::vector<TFriendRecord> records {Offline("Alice")};
            for (const std::string& login : sent.Logins) {
                records.push_back(Offline(login));
                records.back().DisplayName = login + "#" + std::to_string(n);
            }
            const auto pages = loopback::FriendListPages(records, static_cast<int>(records.size()), 2);
            const size_t count = std::min(sent.Pages, pages.size());
            for (size_t p = 0; p < count; ++p) ASSERT_TRUE(link->Send(mtFriendList, pages[p]));
            if (count < pages.size()) continue;

            ASSERT_TRUE(t.WaitFor("GettedFriendList", ++complete)) << "list " << n;
            const auto& friends = t.Client().Contacts().Friends();
            ASSERT_EQ(friends.Count(), records.size()) << "list " << n;
            for (size_t i = 0; i < records.size(); ++i) {
                const std::string& login = records[i].LoginName;
                ASSERT_EQ(friends.KeyAt(i), login) << "list " << n;
                TTalvaneUser* user = friends.At(i);
                ASSERT_EQ(friends.Find(login), user);
                if (i > 0) EXPECT_EQ(user->DisplayName, login + "#" + std::to_string(n));
                auto [seen, added] = first.emplace(login, user);
                EXPECT_EQ(seen->second, user) << login << " changed its record in list " << n;
            }
            // Records the list left out are still readable.
            for (const auto& [login, user] : first) ASSERT_EQ(user->LoginName, login);
        }
        ASSERT_EQ(t.Count("GettedFriendList"), complete);
        // The session's end frees them all, in steps (the sanitizers find a record freed twice).
        t.Client().Session().Logout();
        ASSERT_TRUE(t.PumpUntil([&] { return t.Client().Contacts().Friends().Empty(); }));
    }
}

TEST_F(Contacts, MalformedFriendPageKeepsTheRecordsBeforeIt)
{
    TLoopbackServer server;
    TLoopbackContacts contacts(server, TContactsScript {});
    auto link = Start(server);
    ASSERT_TRUE(link);
    const uint64_t errors = C().Dispatcher.HandlerErrors();
    std::string text = loopback::FriendRecordItems(Offline("bob")) + "carol\nx\n";
    TFrameWriter w(mtFriendList);
    w.U16(10).U16(1).U16(2).Bytes(text);
    ASSERT_TRUE(link->SendFrame(w.Finish()));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Dispatcher.HandlerErrors() > errors; }));
    EXPECT_TRUE(C().Contacts().Friends().Contains("bob"));
    EXPECT_FALSE(C().Contacts().Friends().Contains("carol"));
}

// ---------------------------------------------------------------------------------------
// Organisation tree
// ---------------------------------------------------------------------------------------

TEST_F(Contacts, UsersOfABranchJoinTheFriendsWithTheirSubBranches)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Branches = {{"1", "0", "总部"}};
    script.BranchUsers["1"] = {"bob", "carol"};
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);
    TTalvaneUser* carol = C().Users().GetUser("carol", true);   // a stranger until now

    // The sub-branches arrive with the reply.
    script.Branches.push_back({"7", "1", "财务部"});
    script.BranchUsers["1"] = {"bob", "carol"};
    contacts.SetScript(script);
    C().Contacts().GetBranchUsers("1");
    ASSERT_TRUE(s_.WaitFor("UsersBranchReady"));
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->BranchID, "1");
    EXPECT_EQ(C().Contacts().Friends().Find("carol"), carol) << "moved, not copied";
    EXPECT_FALSE(C().Contacts().Strangers().Contains("carol"));
    EXPECT_FALSE(C().Contacts().TemporaryUsers().Contains("bob"));
    ASSERT_TRUE(C().Contacts().Branches().Contains("7"));
    EXPECT_EQ(C().Contacts().Branches().Find("7")->Caption, "财务部");

    // A blank ID sends nothing; a reply without its final line feed fires nothing.
    auto asked = [&] {
        size_t n = 0;
        for (const auto& f : link->Received()) n += f.Type == mtGetBranchUsers;
        return n;
    };
    const size_t sent = asked();
    C().Contacts().GetBranchUsers("  ");
    std::string users = "dave\n1";
    TFrameWriter w(mtGetBranchUsers);
    w.U16(static_cast<uint16_t>(users.size())).Bytes(users).U16(0);
    ASSERT_TRUE(link->SendFrame(w.Finish()));
    const uint64_t errors = C().Dispatcher.HandlerErrors();
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Dispatcher.HandlerErrors() > errors; }));
    EXPECT_EQ(s_.Count("UsersBranchReady"), 1u);
    EXPECT_EQ(asked(), sent);
}

// ---------------------------------------------------------------------------------------
// Blacklist and strangers
// ---------------------------------------------------------------------------------------

TEST_F(Contacts, BlacklistingAFriendDeletesItOnce)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Friends = {Offline("bob")};
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);

    C().Contacts().AddToBlacklist(" bob ");
    EXPECT_FALSE(C().Contacts().Friends().Contains("bob")) << "the local friend record goes at once";
    ASSERT_TRUE(s_.WaitFor("AddedBlacklists"));
    EXPECT_EQ(s_.Last("AddedBlacklists")->Login, "bob");
    EXPECT_TRUE(C().Contacts().Blacklists().Contains("bob"));
    EXPECT_EQ(s_.Last("UserInformationReady")->Login, "bob");
    ASSERT_TRUE(link->WaitFor(mtAddToBlacklist));
    std::vector<uint8_t> sent;
    for (const auto& f : link->Received())
        if (f.Type == mtDeleteFriend || f.Type == mtAddToBlacklist) sent.push_back(f.Type);
    EXPECT_EQ(sent, (std::vector<uint8_t> {mtDeleteFriend, mtAddToBlacklist}));

    // Out of the blacklist into the strangers: the confirmation re-creates it as a stranger.
    C().Contacts().MoveToStrangers("bob");
    EXPECT_FALSE(C().Contacts().Blacklists().Contains("bob"));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Contacts().Strangers().Contains("bob"); }));
    EXPECT_TRUE(C().Contacts().MovingToStrangers().Empty());
    EXPECT_EQ(s_.Last("RemovedUser")->Login, "bob");

    C().Contacts().RemoveStranger("bob");
    EXPECT_FALSE(C().Contacts().Strangers().Contains("bob"));
}

// Blacklisting a friend sends the blacklist entry a moment after the deletion. When the
// session ends within that moment, the entry belongs to it alone: it must not reach the
// next link, whoever logs in there, while the next session's own entries still go out.
TEST_F(Contacts, ADelayedBlacklistEntryDiesWithItsSession)
{
    struct TCase {
        const char* name;
        bool serverDropsLink;       // else the user logs out
        const char* nextLogin;
    };
    for (const TCase& c : {TCase {"logout, then another user", false, "Carol"}, TCase {"link lost, then restored", true, "Alice"}}) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        TClientUnderTest s;
        s.Client().Settings().SetAutoConnect(false);
        TLoopbackServer server;
        TContactsScript script;
        script.Friends = {Offline("bob"), Offline("dave")};
        TLoopbackContacts contacts(server, script);
        auto first = s.StartSession(server, "Alice");
        ASSERT_TRUE(first);
        ASSERT_TRUE(s.WaitFor("GettedFriendList"));
        ASSERT_TRUE(first->WaitFor(mtGetBlacklist));
        ASSERT_TRUE(s.WaitFor("GettedBlacklists"));

        s.Client().Contacts().AddToBlacklist("bob");
        ASSERT_TRUE(first->WaitFor(mtDeleteFriend));
        const size_t ends = s.Count("Disconnected");
        if (c.serverDropsLink)
            first->Drop();
        else
            s.Client().Session().Logout();
        ASSERT_TRUE(s.PumpUntil([&] { return s.Count("Disconnected") > ends; }));
        auto next = s.StartSession(server, c.nextLogin);
        ASSERT_TRUE(next);
        ASSERT_TRUE(s.WaitFor("GettedFriendList", 2));

        // The new session's own delayed entry comes later than the old one was due.
        s.Client().Contacts().AddToBlacklist("dave");
        ASSERT_TRUE(s.PumpUntil([&] {
            for (const auto& f : next->Received())
                if (f.Type == mtAddToBlacklist) return true;
            return false;
        }));
        std::vector<std::string> entries;
        for (const auto& f : next->Received())
            if (f.Type == mtAddToBlacklist) entries.push_back(f.Reader().ShortString());
        EXPECT_EQ(entries, std::vector<std::string> {"dave"});
        for (const auto& f : first->Received()) EXPECT_NE(f.Type, mtAddToBlacklist);
        EXPECT_TRUE(log.Has("server", "outlived its session")) << log.Dump("server");
    }
}

TEST_F(Contacts, OperationsNeedALoggedInSession)
{
    TLoopbackServer server;
    ASSERT_TRUE(s_.Connect(server));
    for (const auto& op : std::vector<std::function<void()>> {
             [&] { C().Contacts().GetBranchUsers("1"); }, [&] { C().Contacts().AddToBlacklist("x"); },
             [&] { C().Contacts().RemoveFromBlacklist("x"); }, [&] { C().Contacts().DeleteFriend("x"); },
             [&] { C().Contacts().MoveToStrangers("x"); }, [&] { C().Contacts().RemoveStranger("x"); },
             [&] { C().Contacts().SearchUser(1, "%", true, 1, 2); }, [&] { C().Contacts().SendAddFriendRequest("x", "", false); },
             [&] { C().Contacts().SendAddFriendResponse("x", "", true); }, [&] { C().Contacts().SetAddFriendMode(amAllCanAdd, "", ""); }}) {
        EXPECT_THROW(op(), ETalvaneError);
    }
}

// ---------------------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------------------

TEST_F(Contacts, SearchGivesOneRecordPerFiveItems)
{
    TLoopbackServer server;
    TContactsScript script;
    for (int i = 0; i < 23; ++i) {
        TFriendRecord r = i % 2 ? Online("user" + std::to_string(i)) : Offline("user" + std::to_string(i));
        r.Sex = static_cast<uint8_t>(i % 2);
        script.Directory.push_back(r);
    }
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);

    C().Contacts().SearchUser(1, "%", true, 3, 2);
    ASSERT_TRUE(s_.WaitFor("SearchResult"));
    EXPECT_EQ(s_.Last("SearchResult")->Text, "23/3");
    EXPECT_EQ(s_.Last("SearchResult")->Number, 3);
    ASSERT_EQ(s_.LastSearch.size(), 3u);
    EXPECT_EQ(s_.LastSearch[0].LoginName, "user20");
    EXPECT_EQ(s_.LastSearch[0].LoginState, stOffline);
    EXPECT_EQ(s_.LastSearch[1].LoginName, "user21");
    EXPECT_EQ(s_.LastSearch[1].Sex, 1);
    EXPECT_EQ(s_.LastSearch[1].LoginState, stLeave);
    EXPECT_EQ(s_.LastSearch[1].DisplayName, "名字user21");
    EXPECT_EQ(s_.LastSearch[1].Watchword, "签名");

    auto sent = link->WaitFor(mtSearchUser);
    ASSERT_TRUE(sent);
    TFrameReader r = sent->Reader();
    EXPECT_EQ(r.Byte(), 1);
    EXPECT_EQ(r.ShortString(), "%");
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.Byte(), 1);
    EXPECT_EQ(r.Byte(), 2);

    // A text whose items are not in fives fires nothing.
    const uint64_t errors = C().Dispatcher.HandlerErrors();
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtSearchResult).U32(1).U32(1).U32(1).Bytes("a\n0\nb\n").Finish()));
    ASSERT_TRUE(s_.PumpUntil([&] { return C().Dispatcher.HandlerErrors() > errors; }));
    EXPECT_EQ(s_.Count("SearchResult"), 1u);
}

// ---------------------------------------------------------------------------------------
// Friend requests
// ---------------------------------------------------------------------------------------

TEST_F(Contacts, RequestsToSelfOrAFriendAreRefused)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Friends = {Offline("bob")};
    TLoopbackContacts contacts(server, script);
    ASSERT_TRUE(Start(server));
    try {
        C().Contacts().SendAddFriendRequest(" ALICE ", "hi", false);
        ADD_FAILURE();
    } catch (const ETalvaneError& e) {
        EXPECT_STREQ(e.what(), "不能添加自己为好友");
    }
    try {
        C().Contacts().SendAddFriendRequest("bob", "hi", false);
        ADD_FAILURE();
    } catch (const ETalvaneError& e) {
        EXPECT_STREQ(e.what(), "bob 已经在好友列表中");
    }
}

TEST_F(Contacts, AnAcceptedRequestAddsTheFriendAndTakesItOffTheBlacklist)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Blacklist = {"bob"};
    script.AddFriendModes["bob"] = amAllCanAdd;
    script.AddFriendModes["carol"] = amByQuestion;
    script.AddFriendAnswers["carol"] = "蓝色";
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);

    C().Contacts().SendAddFriendRequest("bob", "你好", false);
    ASSERT_TRUE(s_.WaitFor("AddFriendResponse"));
    EXPECT_EQ(s_.Last("AddFriendResponse")->Number, 1);
    EXPECT_TRUE(C().Contacts().Friends().Contains("bob"));
    EXPECT_FALSE(C().Contacts().Blacklists().Contains("bob"));
    EXPECT_TRUE(link->WaitFor(mtRemoveFromBlacklist));
    auto info = link->WaitFor(mtGetUserInformation);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Body, (std::vector<uint8_t> {1, 'b', 'o', 'b'}));

    // A wrong answer to the question: refused, nothing changes.
    C().Contacts().SendAddFriendRequest("carol", "红色", false);
    ASSERT_TRUE(s_.WaitFor("AddFriendResponse", 2));
    EXPECT_EQ(s_.Last("AddFriendResponse")->Number, 0);
    EXPECT_FALSE(C().Contacts().Friends().Contains("carol"));
}

// An answer to no request of this session (one sent in an earlier session, or none at all)
// is reported like any other, but an acceptance among them adds no friend and unblocks
// nobody by itself.
TEST_F(Contacts, AnAnswerToNoRequestOfThisSessionIsReportedButAddsNobody)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Blacklist = {"mallory"};
    TLoopbackContacts contacts(server, script);
    auto link = Start(server);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtAddFriendResponse).ShortString("mallory").Byte(1).ShortString("").Finish()));
    ASSERT_TRUE(link->SendFrame(TFrameWriter(mtAddFriendResponse).ShortString("oscar").Byte(1).ShortString("").Finish()));
    // A request of our own after them shows they were handled.
    C().Contacts().SearchUser(0, "", false, 1, 2);
    ASSERT_TRUE(s_.WaitFor("SearchResult"));
    EXPECT_FALSE(C().Contacts().Friends().Contains("mallory"));
    EXPECT_FALSE(C().Contacts().Friends().Contains("oscar"));
    EXPECT_TRUE(C().Contacts().Blacklists().Contains("mallory"));
    ASSERT_EQ(s_.Count("AddFriendResponse"), 2u);
    EXPECT_EQ(s_.Last("AddFriendResponse")->Login, "oscar");
    EXPECT_EQ(s_.Last("AddFriendResponse")->Number, 1);
    ASSERT_TRUE(link->WaitFor(mtSearchUser));
    for (const auto& f : link->Received()) {
        EXPECT_NE(f.Type, mtRemoveFromBlacklist);
        EXPECT_NE(f.Type, mtGetUserInformation);
    }
}

// Two clients on one server: a request relayed, answered, and the answer relayed back.
TEST_F(Contacts, RequestsAndAnswersTravelBetweenClients)
{
    TLoopbackServer server;
    TContactsScript script;
    script.Blacklist = {};
    TLoopbackContacts contacts(server, script);
    auto aliceLink = Start(server, "alice");
    ASSERT_TRUE(aliceLink);
    TClientUnderTest bob;
    auto bobLink = bob.StartSession(server, "bob");
    ASSERT_TRUE(bobLink);
    ASSERT_TRUE(bob.WaitFor("GettedBlacklists"));

    C().Contacts().SendAddFriendRequest("bob", "我是爱丽丝", false);
    ASSERT_TRUE(bob.WaitFor("AddFriendRequest"));
    EXPECT_EQ(bob.Last("AddFriendRequest")->Login, "alice");
    EXPECT_EQ(bob.Last("AddFriendRequest")->Text, "我是爱丽丝");
    EXPECT_TRUE(bob.Client().Contacts().AddFriendRequesters().Contains("alice"));

    bob.Client().Contacts().SendAddFriendResponse("alice", "好的", true);
    ASSERT_TRUE(s_.WaitFor("AddFriendResponse"));
    EXPECT_EQ(s_.Last("AddFriendResponse")->Login, "bob");
    EXPECT_TRUE(C().Contacts().Friends().Contains("bob"));

    // Bob asks back as an answer; the flag goes out only because alice asked first.
    bob.Client().Contacts().SendAddFriendRequest("alice", "", true);
    auto asked = bobLink->WaitFor(mtAddFriendRequest);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->Body.back(), 1);

    // Bob blacklists alice: her next request is refused with the fixed text, unseen by him.
    bob.Client().Contacts().AddToBlacklist("alice");
    ASSERT_TRUE(bob.WaitFor("AddedBlacklists"));
    ASSERT_TRUE(aliceLink->WaitFor(mtAddFriendRequest));
    TClientStateForTests::Friends(C()).Remove("bob");
    C().Contacts().SendAddFriendRequest("bob", "再试一次", false);
    ASSERT_TRUE(s_.WaitFor("AddFriendResponse", 2));
    EXPECT_EQ(s_.Last("AddFriendResponse")->Number, 0);
    EXPECT_EQ(s_.Last("AddFriendResponse")->Text, "被阻止（您在对方的黑名单中）");
    EXPECT_EQ(bob.Count("AddFriendRequest"), 1u);
    s_.Disconnect();    // both links closed before either session ends
}

// Requests from ever new senders keep a bounded list of requesters, the latest kept.
TEST_F(Contacts, RequestersAreBounded)
{
    const size_t bound = TContactService::kMaxAddFriendRequesters;
    for (size_t i = 0; i < bound + 10; ++i) {
        TFrame f;
        f.Type = mtAddFriendRequest;
        f.Body = TFrameWriter(mtAddFriendRequest).ShortString("u" + std::to_string(i)).ShortString("").Finish();
        f.Body.erase(f.Body.begin(), f.Body.begin() + kFrameHeaderSize);
        C().Dispatcher.Handle(f);
    }
    EXPECT_EQ(C().Contacts().AddFriendRequesters().Count(), bound);
    EXPECT_FALSE(C().Contacts().AddFriendRequesters().Contains("u0"));
    EXPECT_TRUE(C().Contacts().AddFriendRequesters().Contains("u" + std::to_string(bound + 9)));
    EXPECT_EQ(s_.Count("AddFriendRequest"), bound + 10);
}

TEST_F(Contacts, AddFriendModeGoesToTheServer)
{
    TLoopbackServer server;
    TLoopbackContacts contacts(server, TContactsScript {});
    auto link = Start(server);
    ASSERT_TRUE(link);
    C().Contacts().SetAddFriendMode(amByQuestion, " 问题 ", " 答案 ");
    auto sent = link->WaitFor(mtSetAddFriendMode);
    ASSERT_TRUE(sent);
    TFrameReader r = sent->Reader();
    EXPECT_EQ(r.Byte(), amByQuestion);
    EXPECT_EQ(r.ShortString(), "问题");
    EXPECT_EQ(r.ShortString(), "答案");
    EXPECT_TRUE(r.AtEnd());
    C().Contacts().SetAddFriendMode(amAllCannotAdd, "q", "a");
    sent = link->WaitFor(mtSetAddFriendMode);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Body, (std::vector<uint8_t> {amAllCannotAdd}));
}

} // namespace
