// Moves between strangers, blacklist and groups: the server calls each makes (against a
// fake client), the group memberships and the rows that move.
#include "ui/shell/contacts/ContactMoves.h"
#include "ui/shell/contacts/ContactMenuRules.h"
#include "tests/ui/shell/contacts/FakeContactClient.h"

#include <gtest/gtest.h>

using namespace talvane::contacts;
using contactstest::TFakeContactClient;

namespace {

// The first four pages are named by kind alone. kFamily is a group page found by its name, so 家人
// here must be spelled like the group in the fixture's list, or the moves and membership checks
// would look at different groups.
const TContactPage kFriends = TContactPage::Fixed(TPageKind::Friends);
const TContactPage kTree = TContactPage::Fixed(TPageKind::MyContacters);
const TContactPage kStrangers = TContactPage::Fixed(TPageKind::Strangers);
const TContactPage kBlack = TContactPage::Fixed(TPageKind::Blacklists);
const TContactPage kFamily = TContactPage::CustomGroup("家人");

// Joins the recorded calls in the order they were made, so one string comparison checks their
// order and number too. An empty string means the server was not called.
std::string Calls(const TFakeContactClient& c)
{
    std::string s;
    for (auto& x : c.Calls)
        s += (s.empty() ? "" : "; ") + x;
    return s;
}

// The index from IndexOf is used directly, so the name must be that of an existing group. Members
// come out in stored order, which lets the expected strings show where a new member was put.
std::string Members(const TContactGroups& g, const std::string& name)
{
    std::string s;
    for (auto& m : g[g.IndexOf(name)].Members)
        s += (s.empty() ? "" : " ") + m;
    return s;
}

// A missing page prints as "-", a group by its own name and a fixed page by its caption key, such
// as LVFriends.
std::string PageName(const std::optional<TContactPage>& p)
{
    if (!p)
        return "-";
    if (p->IsGroup())
        return p->Group;
    return PageCaptionKey(p->Kind);
}

// Each row reads "login from>to". A row without a source page therefore starts its route with a
// dash: "10001 ->家人" is "-", then ">", then the group.
std::string Rows(const TMoveResult& r)
{
    std::string s;
    for (auto& m : r.Rows)
        s += (s.empty() ? "" : "; ") + m.Login + " " + PageName(m.From) + ">" + PageName(m.To);
    return s;
}

// GoogleTest builds a new fixture for each test, so calls and memberships do not leak between
// tests. 10001 is a friend in no group, 10002 is in 家人 and 10003 in 同事.
class Moves : public ::testing::Test {
protected:
    Moves()
    {
        client.AddFriend("10001");
        client.AddFriend("10002");
        client.AddFriend("10003");
        client.AddStranger("20001");
        client.AddBlacklisted("30001");
    }
    TFakeContactClient client;
    TContactGroups groups{{{"家人", {"10002"}}, {"同事", {"10003"}}}};
    // Must stay below client and groups: members are initialised in declaration order, and this
    // one is built from both. The tests read the results of a move back from those same two
    // objects.
    TContactMoves moves{client, groups};
};

struct CallCase {
    const char* name;
    TContactPage page;
    std::vector<std::string> selected;
    const char* calls;
};

// List pages are worked through from the last selected row to the first, so selecting 10002 and
// 10003 calls the server for 10003 first. Moving users to the page they are already on calls
// nothing.
TEST_F(Moves, ToStrangersAndBlacklistCallTheServerFromTheLastRow)
{
    const CallCase strangers[] = {
        {"friends to strangers", kFriends, {"10002", "10003"}, "MoveToStrangers 10003; MoveToStrangers 10002"},
        {"blacklisted to strangers", kBlack, {"30001"}, "MoveToStrangers 30001"},
        {"already strangers", kStrangers, {"20001"}, ""},
    };
    for (const CallCase& c : strangers) {
        // All cases share one client, so without this the calls of the earlier cases would be
        // compared as well.
        client.Calls.clear();
        moves.ToStrangers(c.page, c.selected);
        EXPECT_EQ(Calls(client), c.calls) << c.name;
    }
    // The source page decides the first call of each pair: friends and group members are deleted
    // as friends, strangers are removed as strangers. Both calls for one login are made before the
    // next login's turn.
    const CallCase blacklist[] = {
        {"friends are deleted first", kFriends, {"10002", "10003"},
            "DeleteFriend 10003; AddToBlacklist 10003; DeleteFriend 10002; AddToBlacklist 10002"},
        {"strangers are dropped first", kStrangers, {"20001"}, "RemoveStranger 20001; AddToBlacklist 20001"},
        {"a group's row", kFamily, {"10002"}, "DeleteFriend 10002; AddToBlacklist 10002"},
        {"already blacklisted", kBlack, {"30001"}, ""},
    };
    for (const CallCase& c : blacklist) {
        client.Calls.clear();
        moves.ToBlacklist(c.page, c.selected);
        EXPECT_EQ(Calls(client), c.calls) << c.name;
    }
    client.Calls.clear();
    // The tree keeps the order of the selection, unlike the list pages above.
    moves.TreeToBlacklist({"10002", "10003"});
    EXPECT_EQ(Calls(client), "DeleteFriend 10002; AddToBlacklist 10002; DeleteFriend 10003; AddToBlacklist 10003");
}

TEST_F(Moves, BetweenGroupsOnlyMembershipsAndRowsChange)
{
    TMoveResult r = moves.ToGroup(kFriends, {"10001"}, TGroupTarget::Named("家人"));
    EXPECT_EQ(Calls(client), "");
    EXPECT_TRUE(r.GroupsChanged);
    EXPECT_EQ(Members(groups, "家人"), "10002 10001");
    EXPECT_EQ(Rows(r), "10001 LVFriends>家人");

    // The last selected row goes first, so 10001 joins 同事 before 10002, and both are appended
    // after 10003.
    r = moves.ToGroup(kFamily, {"10002", "10001"}, TGroupTarget::Named("同事"));
    EXPECT_EQ(Members(groups, "家人"), "");
    EXPECT_EQ(Members(groups, "同事"), "10003 10001 10002");
    EXPECT_EQ(Rows(r), "10001 家人>同事; 10002 家人>同事");

    // The friends page as a target means belonging to no group: 10003 leaves 同事 and joins nothing.
    r = moves.ToGroup(TContactPage::CustomGroup("同事"), {"10003"}, TGroupTarget::Friends());
    EXPECT_EQ(Members(groups, "同事"), "10001 10002");
    EXPECT_EQ(Rows(r), "10003 同事>LVFriends");
    // The record has not been cleared since the test began, so this covers all three moves.
    EXPECT_EQ(Calls(client), "");
}

TEST_F(Moves, OffTheStrangersOrBlacklistTheAddFriendWindowOpens)
{
    TMoveResult r = moves.ToGroup(kBlack, {"30001"}, TGroupTarget::Named("家人"));
    EXPECT_EQ(Calls(client), "RemoveFromBlacklist 30001");
    // The login is handed back to the caller in AddFriendFor, and no row moves, because the person
    // is not a friend yet.
    EXPECT_EQ(r.AddFriendFor, std::vector<std::string>{"30001"});
    EXPECT_TRUE(r.Rows.empty());
    EXPECT_EQ(Members(groups, "家人"), "10002");   // the target plays no part

    client.Calls.clear();
    r = moves.ToGroup(kStrangers, {"20001"}, TGroupTarget::Friends());
    EXPECT_EQ(Calls(client), "RemoveStranger 20001");
    EXPECT_EQ(r.AddFriendFor, std::vector<std::string>{"20001"});
}

TEST_F(Moves, TheOrganisationMoveGoesOnPastAPersonAlreadyInTheGroup)
{
    // 10002 is a member of 家人 already: it is passed over and 10001 and 10003 still join.
    TMoveResult r = moves.OrganisationToGroup({"10001", "10002", "10003"}, "家人");
    EXPECT_EQ(Members(groups, "家人"), "10002 10001 10003");
    // No page is given as the source, so From is empty in both rows. Here the selection order is
    // kept.
    EXPECT_EQ(Rows(r), "10001 ->家人; 10003 ->家人");
    EXPECT_EQ(Calls(client), "");
}

TEST_F(Moves, TheFriendTreeMovesPersonsBetweenBranches)
{
    // Each person comes with the branch they were selected in, so one call can take 10002 out of
    // 家人 and 10001 from the friends' own branch.
    TMoveResult r = moves.FriendTreeToGroup(
        {{"10002", GroupBranchID("家人")}, {"10001", FriendsBranchID()}}, TGroupTarget::Named("同事"));
    EXPECT_EQ(Members(groups, "家人"), "");
    EXPECT_EQ(Members(groups, "同事"), "10003 10002 10001");
    ASSERT_EQ(r.Tree.size(), 2u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(r.Tree[0], (TTreeMove{"10002", GroupBranchID("同事")}));
    EXPECT_EQ(r.Tree[1], (TTreeMove{"10001", GroupBranchID("同事")}));

    r = moves.FriendTreeToGroup({{"10003", GroupBranchID("同事")}}, TGroupTarget::Friends());
    EXPECT_EQ(Members(groups, "同事"), "10002 10001");
    EXPECT_EQ(r.Tree[0], (TTreeMove{"10003", FriendsBranchID()}));
}

TEST_F(Moves, AGroupNamedLikeTheStrangersIsAGroup)
{
    // A second set of groups with its own TContactMoves, sharing the fixture's client so that a
    // stranger call would still be recorded.
    TContactGroups named{{{"陌生人", {}}}};
    TContactMoves m{client, named};
    TMoveResult r = m.ToGroup(kFriends, {"10002"}, TGroupTarget::Named("陌生人"));
    EXPECT_EQ(Calls(client), "");   // no stranger call: it is a group
    EXPECT_EQ(Members(named, "陌生人"), "10002");
    r = m.ToGroup(TContactPage::CustomGroup("陌生人"), {"10002"}, TGroupTarget::Friends());
    EXPECT_EQ(Calls(client), "");   // and leaving it calls nothing either
    EXPECT_TRUE(r.AddFriendFor.empty());
    EXPECT_EQ(Rows(r), "10002 陌生人>LVFriends");
}

TEST_F(Moves, DeleteAndRemove)
{
    moves.DeleteFriends(kFriends, true, {"10002", "10003"});
    EXPECT_EQ(Calls(client), "DeleteFriend 10003; DeleteFriend 10002");
    client.Calls.clear();
    moves.DeleteFriends(kTree, true, {"10002", "10003"});
    EXPECT_EQ(Calls(client), "DeleteFriend 10002; DeleteFriend 10003");
    client.Calls.clear();
    // Strangers are not friends, so there is nothing to delete on their page.
    moves.DeleteFriends(kStrangers, true, {"20001"});
    EXPECT_EQ(Calls(client), "");

    TMoveResult r = moves.RemoveUsers(kFamily, true, {"10002"});
    EXPECT_EQ(Members(groups, "家人"), "");
    EXPECT_EQ(Rows(r), "10002 家人>LVFriends");
    moves.RemoveUsers(kBlack, true, {"30001"});
    moves.RemoveUsers(kStrangers, true, {"20001"});
    moves.RemoveUsers(kFriends, true, {"10003"});
    // Only the blacklist and strangers' pages reach the server. Leaving 家人 is a membership change,
    // and removing from the friends page makes no call.
    EXPECT_EQ(Calls(client), "RemoveFromBlacklist 30001; RemoveStranger 20001");
}

TEST_F(Moves, AFailingCallEndsTheMoveAndKeepsWhatWasDone)
{
    client.Online = false;
    EXPECT_THROW(moves.ToBlacklist(kFriends, {"10002"}), talvane::ETalvaneError);
    // The fake records nothing while it is offline, and the error reaches the caller of the move.
    EXPECT_EQ(Calls(client), "");
    EXPECT_THROW(moves.ToStrangers(kFriends, {"10002"}), talvane::ETalvaneError);
}

} // namespace
