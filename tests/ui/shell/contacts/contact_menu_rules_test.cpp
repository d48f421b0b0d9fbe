// The contact menu's rules over server kind x page x selection x filtering x group display,
// the move-to submenu, and the team menu.
#include "ui/shell/contacts/ContactMenuRules.h"

#include <gtest/gtest.h>

using namespace talvane::contacts;

namespace {

// Checks the menu rules as pure functions: an input describing page, selection and server kind
// goes in, and a state describing items comes out. Two helpers turn that state into short strings,
// so a whole menu can be compared with one line of a table. The table runs through one
// parameterised test, which also checks how the visible and enabled flags relate. Separate tests
// cover group names that look like built-in pages, branch ids, and the team menu.
const TContactPage kFriends = TContactPage::Fixed(TPageKind::Friends);
const TContactPage kTree = TContactPage::Fixed(TPageKind::MyContacters);
const TContactPage kStrangers = TContactPage::Fixed(TPageKind::Strangers);
const TContactPage kBlack = TContactPage::Fixed(TPageKind::Blacklists);
const TContactPage kSearch = TContactPage::Fixed(TPageKind::Search);
const TContactPage kLatests = TContactPage::Fixed(TPageKind::Latests);
const TContactPage kFamily = TContactPage::CustomGroup("家人");

// The enabled items in menu order.
std::string Enabled(const TContactMenuState& m)
{
    std::string out;
    // Puts a blank before every name but the first, so two enabled items give "Temp Del". The
    // order of the calls below is the order the table's strings have to follow.
    auto add = [&](const TItemState& s, const char* name) {
        if (s.Enabled)
            out += out.empty() ? name : std::string(" ") + name;
    };
    add(m.SendMessage, "Send");
    add(m.CreateTempTeam, "Temp");
    add(m.SendSMS, "SMS");
    add(m.SendFile, "File");
    add(m.SendFolder, "Folder");
    add(m.SendAudioRequest, "Audio");
    add(m.SendVideoRequest, "Video");
    add(m.SeeInformation, "Info");
    add(m.ShowHistory, "History");
    add(m.ChangeRemark, "Remark");
    add(m.BrowserNetWorkDisk, "Disk");
    add(m.DelFriend, "Del");
    add(m.RemoveUser, "Remove");
    return out;
}

// The submenu: its caption, whether it shows, and its items ("-" a separator); items that
// are disabled carry a "~".
std::string Submenu(const TContactMenuState& m)
{
    // Two rows on the friends page give "MoveTo+: 家人 同事 - Strangers Blacklists". The sign tells
    // whether the submenu is visible; its enabled flag is not in the string and is checked by the
    // test itself. With no targets the string ends at the colon.
    std::string out = m.GroupCaptionToGroup ? "ToGroup" : "MoveTo";
    out += m.Group.Visible ? "+" : "-";
    out += ":";
    for (const TMoveTarget& t : m.Targets) {
        out += " ";
        // A separator is written the same way whether enabled or not, so its flag has no effect on
        // the comparison.
        if (t.Kind != TMoveTargetKind::Separator && !t.Enabled)
            out += "~";
        switch (t.Kind) {
        // A group is written by its own name and the built-in targets by fixed English words, so a
        // group called "陌生人" cannot be mistaken for Strangers.
        case TMoveTargetKind::Group: out += t.Group; break;
        case TMoveTargetKind::Friends: out += "Friends"; break;
        case TMoveTargetKind::Strangers: out += "Strangers"; break;
        case TMoveTargetKind::Blacklists: out += "Blacklists"; break;
        case TMoveTargetKind::Separator: out += "-"; break;
        }
    }
    return out;
}

// The table fills this by position, so the order of the fields is part of every row. Swapping two
// neighbouring flags would still compile and quietly test something else. The two expected strings
// come last, so a row has to spell out the defaulted fields before them.
struct MenuCase {
    const char* name;
    bool enterprise;
    TContactPage page;
    int selected, names;
    bool filtering, showGroup;
    bool person = false;
    std::string personBranch;
    bool underFirstTop = false;
    bool finalFlag = false;
    const char* enabled;
    const char* submenu;
};

// Test names show the case's name, not the bytes of the case.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

// Must stay above kCases: the rows copy these strings, and globals in one source file are
// initialised in the order they are defined.
const std::string kFriendsBranch = FriendsBranchID();
const std::string kFamilyBranch = GroupBranchID("家人");

// Rows that differ in one value show one rule. On the organisation tree, Del appears for branch B7
// with the final flag; it goes when the flag is off, and also when the person is under the first
// branch. In the friends tree, a person in the 家人 branch is offered Friends but not 家人, and a
// person in the friends branch the reverse. The organisation's custom group page enables its items
// even with nothing selected, while the friends network then enables none.
const MenuCase kCases[] = {
    // Friends network, list style.
    {"friends, one row", false, kFriends, 1, 1, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Del",
        "MoveTo+: 家人 同事 - Strangers Blacklists"},
    {"friends, two rows: only what works on many", false, kFriends, 2, 2, false, true, false, "", false, false,
        "Temp Del", "MoveTo+: 家人 同事 - Strangers Blacklists"},
    {"friends, nothing selected", false, kFriends, 0, 0, false, true, false, "", false, false,
        "", "MoveTo-: ~家人 ~同事 - ~Strangers ~Blacklists"},
    {"friends without group display", false, kFriends, 1, 1, false, false, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Del", "MoveTo+: Strangers Blacklists"},
    {"custom group, one row", false, kFamily, 1, 1, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Del Remove",
        "MoveTo+: 同事 - Friends Strangers Blacklists"},
    {"custom group, three rows", false, kFamily, 3, 3, false, true, false, "", false, false,
        "Temp Del Remove", "MoveTo+: 同事 - Friends Strangers Blacklists"},
    {"strangers, one row", false, kStrangers, 1, 1, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Remove", "MoveTo+: Friends Blacklists"},
    {"blacklist, one row", false, kBlack, 1, 1, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Remove", "MoveTo+: Friends Strangers"},
    {"search results while filtering: no moves", false, kSearch, 1, 1, true, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk",
        "MoveTo-: ~Friends ~Strangers ~Blacklists"},
    {"latest contacts: no remark, no moves", false, kLatests, 1, 1, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Disk", "MoveTo-:"},
    {"latest contacts, two rows", false, kLatests, 2, 2, false, true, false, "", false, false, "Temp", "MoveTo-:"},
    // Friends network, tree style.
    {"friend tree, person in the friends branch", false, kTree, 1, 1, false, true, true, kFriendsBranch, false,
        false, "Send SMS File Folder Audio Video Info History Remark Disk Del",
        "MoveTo+: 家人 同事 - Strangers Blacklists"},
    {"friend tree, person in a group branch", false, kTree, 1, 1, false, true, true, kFamilyBranch, false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Del",
        "MoveTo+: 同事 - Friends Strangers Blacklists"},
    {"friend tree, nothing selected", false, kTree, 0, 0, false, true, false, "", false, false, "",
        "MoveTo-: ~家人 ~同事 - ~Friends ~Strangers ~Blacklists"},
    // Organisation server.
    {"organisation tree, person, may drop friends", true, kTree, 1, 1, false, true, true, "B7", false, true,
        "Send SMS File Folder Audio Video Info History Remark Disk Del", "ToGroup+: 家人 同事"},
    {"organisation tree, person under the first branch", true, kTree, 1, 1, false, true, true, "B1", true, true,
        "Send SMS File Folder Audio Video Info History Remark Disk", "ToGroup+: 家人 同事"},
    {"organisation tree, without the final flag", true, kTree, 1, 1, false, true, true, "B7", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk", "ToGroup+: 家人 同事"},
    {"organisation tree, nothing selected", true, kTree, 0, 0, false, true, false, "", false, true, "",
        "ToGroup-: ~家人 ~同事"},
    {"organisation tree without group display", true, kTree, 1, 1, false, false, true, "B7", false, true,
        "Send SMS File Folder Audio Video Info History Remark Disk Del", "ToGroup-:"},
    {"organisation custom group page, nothing selected", true, kFamily, 0, 0, false, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Remove", "ToGroup+: 同事"},
    {"organisation custom group page, two names", true, kFamily, 2, 2, false, true, false, "", false, false,
        "Send Temp SMS File Folder Audio Video Info History Remark Disk Remove", "ToGroup+: 同事"},
    {"organisation search results", true, kSearch, 1, 1, true, true, false, "", false, false,
        "Send SMS File Folder Audio Video Info History Remark Disk Remove", "ToGroup-:"},
};

class MenuRules : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuRules, EnablesShowsAndFillsTheSubmenu)
{
    const MenuCase& c = GetParam();
    TContactMenuInput in;
    in.Enterprise = c.enterprise;
    in.Active = c.page;
    in.Selected = c.selected;
    in.Names = c.names;
    in.Filtering = c.filtering;
    in.ShowGroup = c.showGroup;
    in.PersonSelected = c.person;
    in.PersonBranchID = c.personBranch;
    in.PersonUnderFirstTopBranch = c.underFirstTop;
    // Passed in next to the person's branch, so the rules can tell the friends branch from a
    // group's branch by comparing ids.
    in.FriendsBranchID = kFriendsBranch;
    in.LoginFinalFlag = c.finalFlag;
    // The two groups the table's strings expect; on the 家人 page the group itself is left out and
    // 同事 remains.
    in.Groups = {"家人", "同事"};
    TContactMenuState m = ContactMenuState(in);
    // Both helpers return std::string, so this compares the text and not the pointers.
    EXPECT_EQ(Enabled(m), c.enabled) << c.name;
    EXPECT_EQ(Submenu(m), c.submenu) << c.name;
    // Every item but the submenu shows exactly when it works.
    for (const TItemState* s : {&m.SendMessage, &m.CreateTempTeam, &m.SendSMS, &m.SendFile, &m.SendFolder,
             &m.SendAudioRequest, &m.SendVideoRequest, &m.SeeInformation, &m.ShowHistory, &m.ChangeRemark,
             &m.BrowserNetWorkDisk, &m.DelFriend, &m.RemoveUser})
        EXPECT_EQ(s->Enabled, s->Visible) << c.name;
    // The submenu opens exactly when it has an item to offer.
    bool items = false;
    for (const TMoveTarget& t : m.Targets)
        items = items || t.Kind != TMoveTargetKind::Separator;
    // Enabled and visible are separate here. On the friends page with nothing selected the submenu
    // is hidden, yet it has targets, so it must still be enabled; for the latest contacts it has
    // none and must be disabled.
    EXPECT_EQ(m.Group.Enabled, items) << c.name;
}

// A new row in kCases becomes a test without further changes. The tests are numbered by position,
// so a row put in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Table, MenuRules, ::testing::ValuesIn(kCases));

// A plain test may share the name MenuRules with the fixture, because the table's tests are
// registered as Table/MenuRules.
TEST(MenuRules, AGroupNamedLikeAFixedPageIsStillAGroup)
{
    // A custom group called "陌生人" (the strangers' caption) is offered as a group on the
    // friends page, and the strangers remain their own item.
    TContactMenuInput in;
    in.Active = kFriends;
    in.Selected = in.Names = 1;
    in.ShowGroup = true;
    in.Groups = {"陌生人", "黑名单"};
    TContactMenuState m = ContactMenuState(in);
    EXPECT_EQ(Submenu(m), "MoveTo+: 陌生人 黑名单 - Strangers Blacklists");

    // On that group's page the group itself is left out, and the real strangers page still
    // counts as another page.
    in.Active = TContactPage::CustomGroup("陌生人");
    // The input is used again with another page; the groups and the single selected row stay as
    // set above.
    m = ContactMenuState(in);
    EXPECT_EQ(Submenu(m), "MoveTo+: 黑名单 - Friends Strangers Blacklists");
    EXPECT_TRUE(m.RemoveUser.Enabled);
    // The table's strangers row has no Del, so this would fail if the page were recognised by its
    // caption.
    EXPECT_TRUE(m.DelFriend.Enabled);
}

TEST(MenuRules, GroupBranchIDsNeverMeetTheFriendsBranch)
{
    // Names chosen to collide if an id were just the bare name: one that looks like a prefix, and
    // an empty one.
    EXPECT_NE(GroupBranchID("friends:"), FriendsBranchID());
    EXPECT_NE(GroupBranchID(""), FriendsBranchID());
    // The trailing blank counts, so group names must not be trimmed when the id is made.
    EXPECT_NE(GroupBranchID("我的好友"), GroupBranchID("我的好友 "));
}

struct TeamCase {
    int selected;
    bool own;
    const char* visible;   // Send See History Quit Disband Many
    bool updateCaption;
};

// With one team, owning it swaps Quit for Disband and asks for the caption update. With three, the
// own flag no longer matters and a single combined item replaces the rest.
TEST(TeamMenu, OneTeamOrMany)
{
    const TeamCase cases[] = {
        {0, false, "", false},
        {1, false, "Send See History Quit", false},
        {1, true, "Send See History Disband", true},
        {3, true, "Many", false},
    };
    for (const TeamCase& c : cases) {
        TTeamMenuState t = TeamMenuState({c.selected, c.own});
        std::string v;
        auto add = [&](bool on, const char* n) {
            // Joins names as Enabled() does, so no team selected gives an empty string, which
            // means that no item shows.
            if (on)
                v += v.empty() ? n : std::string(" ") + n;
        };
        add(t.SendTeamMessage, "Send");
        add(t.SeeTeamInformation, "See");
        add(t.ShowTeamHistory, "History");
        add(t.QuitTeam, "Quit");
        add(t.DisbandTeam, "Disband");
        add(t.QuitOrDisbandTeams, "Many");
        // On failure this prints the count and the flag run together: "11" is one team of one's
        // own.
        EXPECT_EQ(v, c.visible) << c.selected << c.own;
        EXPECT_EQ(t.SeeCaptionUpdate, c.updateCaption);
    }
}

} // namespace
