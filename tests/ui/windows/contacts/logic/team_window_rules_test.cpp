/*
 * Checks the decisions behind the team windows and the friend group editor. A TTeamView holds the
 * team as the server knows it; TeamMemberRows and RowsFromPicker turn it into rows,
 * MemberButtonsFor decides what may be done with a row, and PlanTeamSave compares edited rows with
 * the view to find what must be sent. Searching and creating teams are covered by functions that
 * depend only on their arguments. TGroupListEditor, in contrast, keeps its list between calls, so
 * the steps of its tests build on one another.
 */
#include "ui/windows/contacts/logic/GroupListRules.h"
#include "ui/windows/contacts/logic/TeamWindowRules.h"

#include <gtest/gtest.h>

#include <map>

using namespace talvane::windows;

namespace {

// A team of alice (creator), bob (manager), carol and dave; erin is unknown to the client.
TTeamView Team()
{
    TTeamView t;
    t.TeamID = 1001;
    t.Caption = "读书会";
    t.Creater = "alice";
    t.CallBoard = "周五见";
    t.Intro = "一起读书";
    t.Validate = 1;
    // The creator is not named here, yet later tests expect her row to be marked as a manager too.
    t.Managers = "bob";
    // One login per line, with outer blanks, an empty line and a trailing line break on purpose.
    // After trimming, skipping blanks and dropping the unknown erin, four rows remain.
    t.Members = "alice\nbob\n carol \n\nerin\ndave\n";
    return t;
}

TFindKnownUser Known()
{
    // Stands in for the client's user list and returns a display name and a state. An empty
    // optional means unknown, as for erin. The number 4 for bob is outside 0 to 2 so that the
    // reduction of the state can be tested.
    return [](const std::string& login) -> std::optional<TKnownUser> {
        static const std::map<std::string, TKnownUser> users {
            { "alice", { "爱丽丝", 1 } }, { "bob", { "鲍勃", 4 } }, { "carol", { "卡罗", 0 } }, { "dave", { "戴夫", 2 } },
            { "frank", { "弗兰克", 1 } } };
        const auto it = users.find(login);
        if (it == users.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(TeamWindowRules, MemberRowsSkipUnknownAndMarkManagers)
{
    const auto rows = TeamMemberRows(Team(), Known());
    // Stops the test on a wrong count, since the lines below index into the rows.
    ASSERT_EQ(rows.size(), 4u) << "erin is unknown, blanks are skipped";
    EXPECT_EQ(rows[2].Login, "carol") << "names are trimmed";
    EXPECT_TRUE(rows[0].Manager) << "the creator is always marked";
    EXPECT_TRUE(rows[1].Manager);
    EXPECT_FALSE(rows[2].Manager);
    // bob's 4 becomes 4 % 3 = 1.
    EXPECT_EQ(rows[1].State, 1) << "state modulo 3";
}

TEST(TeamWindowRules, MemberButtonsTable)
{
    const TTeamView team = Team();
    // Rows are written by hand, with empty display names, because the buttons depend on the login
    // and the manager mark.
    const TTeamMemberRow alice { "alice", "", 1, true }, bob { "bob", "", 1, true }, carol { "carol", "", 0, false };
    // own is the login of the person using the window, and a null row means that nothing is
    // selected. Adding a friend needs no editing right: carol may change nothing, yet is offered
    // it for bob, who is not her friend in that row.
    struct Case {
        const char* name;
        const char* own;
        const TTeamMemberRow* row;
        bool isFriend;
        TMemberButtons want;
    } cases[] = {
        { "nothing selected", "alice", nullptr, false, {} },
        { "creator on a plain member", "alice", &carol, true, { true, true, false, false } },
        { "creator on a manager", "alice", &bob, false, { true, false, true, true } },
        { "the creator's row is never removed or demoted", "bob", &alice, true, { false, false, false, false } },
        { "a manager cannot remove or demote himself", "bob", &bob, true, { false, false, false, false } },
        { "a plain member edits nothing", "carol", &bob, false, { false, false, false, true } },
        { "no right, oneself", "carol", &carol, true, { false, false, false, false } },
        { "login case does not matter", "ALICE", &carol, true, { true, true, false, false } },
    };
    for (const auto& c : cases) {
        const TMemberButtons b = MemberButtonsFor(team, c.own, c.row, c.isFriend);
        EXPECT_EQ(b.Remove, c.want.Remove) << c.name;
        EXPECT_EQ(b.AddToManagers, c.want.AddToManagers) << c.name;
        EXPECT_EQ(b.RemoveFromManagers, c.want.RemoveFromManagers) << c.name;
        EXPECT_EQ(b.AddFriend, c.want.AddFriend) << c.name;
    }
    // Editing rights also ignore login case: "Bob" matches the manager "bob".
    EXPECT_TRUE(MayEditTeamMembers(team, "Bob"));
    EXPECT_FALSE(MayEditTeamMembers(team, "carol"));
}

TEST(TeamWindowRules, PickerRowsOwnFirstCreatorAlwaysThere)
{
    const TTeamView team = Team();
    // Manager is false here on purpose; the result must mark this row regardless.
    const TTeamMemberRow own { "bob", "鲍勃", 1, false };
    // Trace: bob goes first as oneself and his tick adds no second row, frank is added, nobody is
    // unknown and dropped, carol is added, and alice follows as the missing creator. That makes
    // four rows.
    const auto rows = RowsFromPicker(team, own, { "frank", "bob", "nobody", "carol" }, Known());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Login, "bob");
    EXPECT_TRUE(rows[0].Manager) << "oneself first and marked";
    EXPECT_EQ(rows[1].Login, "frank");
    EXPECT_EQ(rows[2].Login, "carol");
    EXPECT_EQ(rows[3].Login, "alice") << "the creator is added when not ticked";
    EXPECT_TRUE(rows[3].Manager);

    // With alice as oneself, her first row already satisfies the rule that the creator is present,
    // so only carol is added.
    const auto asCreator = RowsFromPicker(team, { "alice", "爱丽丝", 1, false }, { "carol" }, Known());
    ASSERT_EQ(asCreator.size(), 2u) << "the creator is oneself: not added twice";
}

TEST(TeamWindowRules, SavePlanTable)
{
    const TTeamView team = Team();
    // These four rows are the unedited state that the cases below start from.
    const auto rows = TeamMemberRows(team, Known());
    // The server's lists hold erin too: the rows never show her, so the plan must not
    // count her missing as a change only when the rows changed.
    TTeamView plain = team;
    // Without erin the stored list names the same four people as the rows, so an unedited window
    // has no member change to report.
    plain.Members = "alice\nbob\ncarol\ndave";

    // The three flags are independent. Removing dave changes only the members, since he was no
    // manager, and promoting carol changes only the managers, since the same people stay in the
    // team.
    struct Case {
        const char* name;
        std::string caption, callBoard, intro;
        uint8_t validate;
        std::vector<TTeamMemberRow> rows;
        bool info, members, managers;
    } cases[] = {
        { "nothing changed", "读书会", "周五见", "一起读书", 1, rows, false, false, false },
        { "blanks around the name are not a change", "  读书会 ", "周五见", "一起读书", 1, rows, false, false, false },
        { "validation changed", "读书会", "周五见", "一起读书", 2, rows, true, false, false },
        { "intro changed", "读书会", "周五见", "读书", 1, rows, true, false, false },
        { "a member removed", "读书会", "周五见", "一起读书", 1, { rows[0], rows[1], rows[2] }, false, true, false },
        { "carol promoted", "读书会", "周五见", "一起读书", 1,
            { rows[0], rows[1], { "carol", "卡罗", 0, true }, rows[3] }, false, false, true },
    };
    for (const auto& c : cases) {
        const TTeamSavePlan p = PlanTeamSave(plain, c.caption, c.callBoard, c.intro, c.validate, c.rows, 500);
        EXPECT_FALSE(p.OverLimit) << c.name;
        EXPECT_EQ(p.Information, c.info) << c.name;
        // Members and Managers are optional lists; a value means that the list has changed and has
        // to be sent.
        EXPECT_EQ(p.Members.has_value(), c.members) << c.name;
        EXPECT_EQ(p.Managers.has_value(), c.managers) << c.name;
    }
    const TTeamSavePlan promoted = PlanTeamSave(plain, "读书会", "周五见", "一起读书", 1,
        { rows[0], rows[1], { "carol", "卡罗", 0, true }, rows[3] }, 500);
    // The plan carries the complete list instead of just the added carol. alice is in it although
    // the stored managers name only bob, and the unedited case above shows that her mark alone
    // does not count as a change.
    EXPECT_EQ(*promoted.Managers, (std::vector<std::string> { "alice", "bob", "carol" })) << "the whole new list";
}

TEST(TeamWindowRules, MemberLimitRefusedBeforeAnything)
{
    std::vector<TTeamMemberRow> rows;
    // Fills the list to exactly 500, the last size that is accepted.
    for (int i = 0; i < 500; ++i)
        rows.push_back({ "u" + std::to_string(i), "", 0, false });
    TTeamView team = Team();
    EXPECT_FALSE(PlanTeamSave(team, "x", "", "", 0, rows, 500).OverLimit) << "500 rows are accepted";
    rows.push_back({ "one-more", "", 0, false });
    // The caption "x" differs from the stored one, so Information would be set if the limit were
    // not tested first. A refused plan stays empty, which prevents a partial save.
    const TTeamSavePlan p = PlanTeamSave(team, "x", "", "", 0, rows, 500);
    EXPECT_TRUE(p.OverLimit) << "501 rows are refused";
    EXPECT_FALSE(p.Information);
    EXPECT_FALSE(p.Members);
    EXPECT_FALSE(p.Managers);

    // Creating a team follows the same limit as saving one: 500 passes and 501 is refused.
    EXPECT_EQ(CheckCreateTeamStep(2, "t", 500, 500), TCreateTeamRefusal::None);
    EXPECT_EQ(CheckCreateTeamStep(2, "t", 501, 500), TCreateTeamRefusal::TooManyMembers);
}

TEST(TeamWindowRules, TeamSearchTable)
{
    // The first group of values is the input, the rest is what should be sent. Looking for all
    // teams goes out as a caption search, kind 1, for "%", and it is fuzzy even though exact is
    // true. " 1001 " is trimmed before it is tested as a number.
    struct Case {
        const char* name;
        TTeamSearchKind kind;
        const char* keyword;
        bool exact;
        TTeamSearchRefusal refusal;
        uint8_t sentKind;
        const char* sentKeyword;
        bool fuzzy;
    } cases[] = {
        { "by number", TTeamSearchKind::ByID, " 1001 ", true, TTeamSearchRefusal::None, 0, "1001", false },
        { "number with a letter", TTeamSearchKind::ByID, "12a", true, TTeamSearchRefusal::IdNotNumber, 0, "", false },
        { "empty keyword", TTeamSearchKind::ByCaption, "   ", true, TTeamSearchRefusal::EmptyKeyword, 0, "", false },
        { "caption, exact", TTeamSearchKind::ByCaption, "读书", true, TTeamSearchRefusal::None, 1, "读书", false },
        { "intro, fuzzy", TTeamSearchKind::ByIntro, "书", false, TTeamSearchRefusal::None, 2, "书", true },
        { "creator", TTeamSearchKind::ByCreater, "alice", true, TTeamSearchRefusal::None, 3, "alice", false },
        { "all teams", TTeamSearchKind::All, "", true, TTeamSearchRefusal::None, 1, "%", true },
    };
    for (const auto& c : cases) {
        const TTeamSearchRequest r = BuildTeamSearch(c.kind, c.keyword, c.exact, 3);
        EXPECT_EQ(r.Refusal, c.refusal) << c.name;
        // A refused request is not sent, so the remaining columns of those rows are fillers and
        // are not compared.
        if (c.refusal != TTeamSearchRefusal::None)
            continue;
        EXPECT_EQ(r.Kind, c.sentKind) << c.name;
        EXPECT_EQ(r.Keyword, c.sentKeyword) << c.name;
        EXPECT_EQ(r.Fuzzy, c.fuzzy) << c.name;
        // The page asked for is passed on unchanged.
        EXPECT_EQ(r.Page, 3u) << c.name;
    }
}

TEST(TeamWindowRules, ExactBoxTable)
{
    // The box is locked for a search by number and for all teams. An intro search starts unticked
    // but lets the user change it. Only the search for all teams disables the keyword, which
    // BuildTeamSearch replaces with "%" in that case.
    struct Case {
        TTeamSearchKind kind;
        bool ticked, enabled, keyword;
    } cases[] = {
        { TTeamSearchKind::ByID, true, false, true },
        { TTeamSearchKind::ByCaption, true, true, true },
        { TTeamSearchKind::ByIntro, false, true, true },
        { TTeamSearchKind::ByCreater, true, true, true },
        { TTeamSearchKind::All, true, false, false },
    };
    for (const auto& c : cases) {
        const TExactBox b = ExactBoxFor(c.kind);
        EXPECT_EQ(b.Ticked, c.ticked) << int(c.kind);
        EXPECT_EQ(b.Enabled, c.enabled) << int(c.kind);
        EXPECT_EQ(b.KeywordEnabled, c.keyword) << int(c.kind);
    }
}

TEST(TeamWindowRules, CreateTeamPagesAndAnswers)
{
    // Pages 0 and 1 lead on with Next, and page 2 shows the picker and confirms with Yes. Page 3
    // has its buttons disabled, including the one that now reads Close.
    struct Case {
        int page;
        bool prev;
        TCreateTeamButton button;
        bool buttonEnabled, cancel, picker;
    } cases[] = {
        { 0, false, TCreateTeamButton::Next, true, true, false },
        { 1, true, TCreateTeamButton::Next, true, true, false },
        { 2, true, TCreateTeamButton::Yes, true, true, true },
        { 3, false, TCreateTeamButton::Close, false, false, false },
    };
    for (const auto& c : cases) {
        const TCreateTeamPageView v = CreateTeamPage(c.page);
        EXPECT_EQ(v.PrevEnabled, c.prev) << c.page;
        EXPECT_EQ(v.NextOrOk, c.button) << c.page;
        EXPECT_EQ(v.NextOrOkEnabled, c.buttonEnabled) << c.page;
        EXPECT_EQ(v.CancelEnabled, c.cancel) << c.page;
        EXPECT_EQ(v.Picker, c.picker) << c.page;
    }
    // A name of blanks counts as empty, so the first page cannot be left with it.
    EXPECT_EQ(CheckCreateTeamStep(0, "   ", 0, 500), TCreateTeamRefusal::EmptyName);
    EXPECT_EQ(CheckCreateTeamStep(0, " 书友 ", 0, 500), TCreateTeamRefusal::None);
    // The server's answer is matched to the team by its whole name, ignoring case and outer
    // blanks. "Readers2" must not match "readers", or the answer for another team would be taken
    // for this one.
    EXPECT_TRUE(CreateTeamAnswerMatches("Readers", "  readers "));
    EXPECT_FALSE(CreateTeamAnswerMatches("Readers2", "readers"));
}

TEST(GroupListRules, NamesAreCheckedAgainstBuiltInsAndGroups)
{
    // The first list holds the user's own groups, the second the names that are reserved and
    // cannot be given to a group.
    TGroupListEditor e({ { "同事", { "bob" } }, { "Family", {} } }, { "我的好友", "陌生人", "黑名单", "最近联系人", "Ostrelo 群", "查找" });
    // The cases share one editor, so their order matters. Only the last one changes the list, and
    // it must store " 同学 " without its blanks.
    struct Case {
        const char* answer;
        TGroupEdit want;
    } cases[] = {
        { "黑名单", TGroupEdit::NameTaken },
        { "陌生人", TGroupEdit::NameTaken },
        { "FAMILY", TGroupEdit::NameTaken },
        { "   ", TGroupEdit::Nothing },
        { " 同学 ", TGroupEdit::Done },
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.Add(c.answer), c.want) << c.answer;
    // Two groups at the start plus one successful Add; the refused names left nothing behind.
    ASSERT_EQ(e.Groups().size(), 3u);
    EXPECT_EQ(e.Groups()[2].Name, "同学");

    // The group being renamed is left out of the search for duplicates, otherwise this would
    // answer NameTaken as the next line does.
    EXPECT_EQ(e.Rename(1, "family"), TGroupEdit::Nothing) << "its own name in other case";
    EXPECT_EQ(e.Rename(1, "同事"), TGroupEdit::NameTaken);
    EXPECT_EQ(e.Rename(0, "老同事"), TGroupEdit::Done);
    EXPECT_EQ(e.Groups()[0].Members, std::vector<std::string> { "bob" }) << "members stay through a rename";
}

TEST(GroupListRules, MovesAndButtons)
{
    TGroupListEditor e({ { "a", { "x" } }, { "b", {} }, { "c", {} } }, {});
    // A move returns the group's new index, so the caller can keep it selected. The order is now
    // b, a, c.
    EXPECT_EQ(e.MoveDown(0), 1);
    EXPECT_EQ(e.Groups()[1].Name, "a");
    // The members travel with their group when it moves.
    EXPECT_EQ(e.Groups()[1].Members, std::vector<std::string> { "x" });
    // At either end the index comes back unchanged and the order stays as it was.
    EXPECT_EQ(e.MoveDown(2), 2) << "the last cannot go down";
    EXPECT_EQ(e.MoveUp(0), 0) << "the first cannot go up";
    // Both -1, for no selection, and 3, one past the last group, switch the buttons off. The first
    // group cannot go up and the last cannot go down.
    struct Case {
        int selected;
        TGroupButtons want;
    } cases[] = {
        { -1, {} },
        { 0, { true, true, false, true } },
        { 1, { true, true, true, true } },
        { 2, { true, true, true, false } },
        { 3, {} },
    };
    for (const auto& c : cases) {
        const TGroupButtons b = e.Buttons(c.selected);
        EXPECT_EQ(b.Delete, c.want.Delete) << c.selected;
        EXPECT_EQ(b.Rename, c.want.Rename) << c.selected;
        EXPECT_EQ(b.Up, c.want.Up) << c.selected;
        EXPECT_EQ(b.Down, c.want.Down) << c.selected;
    }
    EXPECT_TRUE(e.Delete(1));
    // An index outside the list is refused and removes nothing, so the count below reflects one
    // deletion.
    EXPECT_FALSE(e.Delete(5));
    EXPECT_EQ(e.Groups().size(), 2u);
}

} // namespace
