/*
 * Checks the tree of people and groups in which users are ticked. A TPickerSource supplies
 * friends, groups or branches and a lookup function; Fill builds the nodes from it, and nodes
 * refer to each other by index into Nodes(). ClickChecked and CheckUsers change the ticks and the
 * ordered list of selected logins. Ticks and that list are separate state and may differ, which
 * several tests pin down.
 */
#include "ui/windows/contacts/logic/UserPickerRules.h"

#include <gtest/gtest.h>

#include <map>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Own login "me"; friends in list order; "zed" is known to the client but no friend.
TPickerSource Friends()
{
    TPickerSource s;
    s.OwnLogin = "me";
    // The own login is among the friends on purpose, to show that the tree leaves it out. bob has
    // no display name, so his caption is the bare login.
    s.Friends = { PickerPerson("me", "我", 1), PickerPerson("amy", "艾米", 0), PickerPerson("bob", "", 1),
        PickerPerson("cat", "凯特", 2), PickerPerson("dan", "丹", 3) };
    s.Groups = { { "同事", { "cat", "nobody", "amy" } }, { "家人", {} } };
    std::map<std::string, TPickerPerson> known;
    for (const auto& f : s.Friends)
        known[f.Login] = f;
    known["zed"] = PickerPerson("zed", "泽德", 1);
    // The map is captured by copy because the function outlives this call. Scanning with SameText
    // finds a login in any case, which the map's own lookup would not.
    s.FindUser = [known](const std::string& login) -> std::optional<TPickerPerson> {
        for (const auto& [k, v] : known)
            if (SameText(k, login))
                return v;
        return std::nullopt;
    };
    return s;
}

std::vector<std::string> Captions(const TUserPickerTree& t, const std::vector<int>& ids)
{
    std::vector<std::string> out;
    for (int id : ids)
        out.push_back(t.Nodes()[id].Caption);
    return out;
}

// Keeps the order of selection, so the comparisons below test the order as well as the content.
std::vector<std::string> Selected(const TUserPickerTree& t) { return t.Selected().Items(); }

TEST(UserPicker, FriendTreeWithGroups)
{
    TUserPickerTree t;
    t.Fill(Friends());
    ASSERT_EQ(Captions(t, t.Roots()), (std::vector<std::string> { "我的好友", "同事", "家人" }));
    // This reference is used only before the tree is filled again below, since Fill rebuilds the
    // nodes.
    const TPickerNode& colleagues = t.Nodes()[t.Roots()[1]];
    // Away "cat" comes first, offline "amy" last; unknown members are left out.
    EXPECT_EQ(Captions(t, colleagues.Children), (std::vector<std::string> { "凯特<cat>", "艾米<amy>" }));
    // Grouped friends are not shown again; the own login never; online first.
    const TPickerNode& mine = t.Nodes()[t.Roots()[0]];
    EXPECT_EQ(Captions(t, mine.Children), (std::vector<std::string> { "bob", "丹<dan>" }));
    EXPECT_TRUE(mine.Expanded);
    EXPECT_EQ(mine.Image, kPickerImageOpenFolder);
    EXPECT_EQ(colleagues.Image, kPickerImageClosedFolder);
    EXPECT_EQ(t.Nodes()[t.FindPerson("dan")].Image, 0) << "hidden shows as offline";

    TPickerSource flat = Friends();
    flat.ShowGroups = false;
    t.Fill(flat);
    ASSERT_EQ(t.Roots().size(), 1u);
    // Without groups, amy, bob, cat and dan share the single root; the own login is still left
    // out.
    EXPECT_EQ(t.Nodes()[t.Roots()[0]].Children.size(), 4u);
}

TEST(UserPicker, SelectionRules)
{
    // In the last row bob is ticked alone and then again through root 0, which holds bob and dan.
    // He keeps his first place and is not listed twice.
    struct Case {
        const char* name;
        bool allowMyself;
        std::vector<std::pair<std::string, bool>> clicks;   // person login or "#root index"
        std::vector<std::string> selected;
    } cases[] = {
        { "ticks in order", false, { { "dan", true }, { "amy", true } }, { "dan", "amy" } },
        { "unticking removes", false, { { "dan", true }, { "amy", true }, { "dan", false } }, { "amy" } },
        { "a ticked group ticks everyone below", false, { { "#1", true } }, { "cat", "amy" } },
        { "unticking the group removes them", false, { { "bob", true }, { "#0", true }, { "#0", false } }, {} },
        { "twice ticked once listed", false, { { "bob", true }, { "#0", true } }, { "bob", "dan" } },
    };
    for (const auto& c : cases) {
        TUserPickerTree t;
        t.Fill(Friends());
        t.AllowSelectMyself = c.allowMyself;
        for (const auto& [who, tick] : c.clicks) {
            // "#1" means the second root; other text is looked up as a login.
            const int node = who[0] == '#' ? t.Roots()[std::stoi(who.substr(1))] : t.FindPerson(who);
            ASSERT_GE(node, 0) << c.name;
            t.ClickChecked(node, tick);
        }
        EXPECT_EQ(Selected(t), c.selected) << c.name;
    }
}

TEST(UserPicker, OwnNodeJoinsOnlyWhenAllowed)
{
    TPickerSource s = Friends();
    // A group that names the own login is what gives it a node in the friend tree.
    s.Groups = { { "我", { "me" } } };
    TUserPickerTree t;
    t.Fill(s);
    const int own = t.FindPerson("ME");
    ASSERT_GE(own, 0);
    t.ClickChecked(own, true);
    EXPECT_TRUE(t.Nodes()[own].Ticked) << "the box shows ticked";
    EXPECT_TRUE(Selected(t).empty());
    t.AllowSelectMyself = true;
    // The click is repeated although the box already shows ticked, and with the permission set it
    // now adds the login.
    t.ClickChecked(own, true);
    EXPECT_EQ(Selected(t), (std::vector<std::string> { "me" }));
}

TEST(UserPicker, UntickingOneMemberLeavesTheGroupTicked)
{
    TUserPickerTree t;
    t.Fill(Friends());
    const int group = t.Roots()[1];
    t.ClickChecked(group, true);
    t.ClickChecked(t.FindPerson("cat"), false);
    // Unticking a person does not update the group above, so a ticked group is no proof that its
    // members are selected.
    EXPECT_TRUE(t.Nodes()[group].Ticked);
    EXPECT_EQ(Selected(t), (std::vector<std::string> { "amy" }));
}

TEST(UserPicker, PresetSelection)
{
    TUserPickerTree t;
    t.Fill(Friends());
    // Trace: the blank entry is skipped, " DAN " is trimmed and matched in any case, me is not
    // allowed, ghost is unknown, zed is known but no friend, and bob is a friend. Three logins
    // remain, in the order given.
    t.CheckUsers({ "  ", " DAN ", "me", "ghost", "zed", "bob" });
    EXPECT_EQ(Selected(t), (std::vector<std::string> { "dan", "zed", "bob" }));
    // The three usual roots plus a group for strangers, added last.
    ASSERT_EQ(t.Roots().size(), 4u);
    const TPickerNode& strangers = t.Nodes()[t.Roots().back()];
    EXPECT_EQ(strangers.Caption, "陌生人");
    ASSERT_EQ(strangers.Children.size(), 1u);
    EXPECT_EQ(t.Nodes()[strangers.Children[0]].Caption, "泽德<zed>");
    // Groups whose children are all ticked are ticked by the preset.
    EXPECT_TRUE(strangers.Ticked);
    // This root holds bob and dan, both preset. The next one stays unticked because neither cat
    // nor amy was.
    EXPECT_TRUE(t.Nodes()[t.Roots()[0]].Ticked);
    EXPECT_FALSE(t.Nodes()[t.Roots()[1]].Ticked);
    EXPECT_FALSE(t.Nodes()[t.Roots()[2]].Ticked) << "an empty group stays unticked";

    // A second stranger joins the same group.
    TPickerSource s = Friends();
    // Answers for any login, so both names below are known without being friends.
    s.FindUser = [](const std::string& login) -> std::optional<TPickerPerson> { return PickerPerson(login, "", 0); };
    t.Fill(s);
    t.CheckUsers({ "x1", "x2" });
    EXPECT_EQ(t.Roots().size(), 4u);
    EXPECT_EQ(t.Nodes()[t.Roots().back()].Children.size(), 2u);
}

TEST(UserPicker, OrganisationTree)
{
    TPickerSource s;
    s.OwnLogin = "me";
    s.Organisation = true;
    // "dev" arrives before its parent "hq"; "x" and "y" name each other as parent.
    s.Branches = { { "dev", "hq", "研发部" }, { "hq", "", "总部" }, { "ops", "hq", "运维部" }, { "x", "y", "甲" }, { "y", "x", "乙" } };
    // The last argument is the branch a person belongs to. "nowhere" matches none of the branches.
    s.Friends = { PickerPerson("a", "", 0, "dev"), PickerPerson("me", "我", 1, "ops"), PickerPerson("lost", "", 1, "nowhere"),
        PickerPerson("b", "", 1, "dev") };
    TUserPickerTree t;
    t.Fill(s);
    std::vector<std::string> roots = Captions(t, t.Roots());
    EXPECT_EQ(std::count(roots.begin(), roots.end(), "总部"), 1);
    const int hq = [&] {
        for (int r : t.Roots())
            if (t.Nodes()[r].Caption == "总部")
                return r;
        return -1;
    }();
    ASSERT_GE(hq, 0);
    // ops stands before dev although dev comes first in Branches, so dev is child 1 below.
    EXPECT_EQ(Captions(t, t.Nodes()[hq].Children), (std::vector<std::string> { "运维部", "研发部" }));
    const int dev = t.Nodes()[hq].Children[1];
    // Offline a stays before online b: people in a branch are not sorted by state as in the friend
    // tree.
    EXPECT_EQ(Captions(t, t.Nodes()[dev].Children), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(t.FindPerson("lost"), -1) << "no branch, not shown";
    // The own login has a node here even though selecting oneself was not allowed.
    ASSERT_GE(t.OwnNode(), 0);
    EXPECT_TRUE(t.Nodes()[hq].Expanded) << "the own node is made visible";
    EXPECT_TRUE(t.Nodes()[t.Nodes()[t.OwnNode()].Parent].Expanded);
    // Equal counts show that the walk leaves out no node, even where x and y each name the other
    // as parent.
    EXPECT_EQ(t.TreeOrder().size(), t.Nodes().size()) << "the looping branches stay in the tree";
}

} // namespace
