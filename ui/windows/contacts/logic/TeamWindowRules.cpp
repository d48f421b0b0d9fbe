/*
 * Turns the team record, the known users and what was typed into ready answers for the team
 * windows: rows, button states, save plans, search requests and wizard pages. Each function works
 * from its arguments alone and keeps nothing between calls. Line-feed lists are split by one
 * shared helper, and logins are compared through SameText throughout. Rows come from the stored
 * member list or from the picker's ticks, and saving compares them with the record again, so that
 * unchanged lists are left out of the plan.
 */
#include "ui/windows/contacts/logic/TeamWindowRules.h"

#include "core/contacts/TalvaneLists.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvane::windows {

namespace {

bool TeamNamesHave(const std::vector<std::string>& names, std::string_view login)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, login); });
}

// Every name of a is in b (letter case ignored).
bool TeamNamesWithin(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::all_of(a.begin(), a.end(), [&](const std::string& n) { return TeamNamesHave(b, n); });
}

} // namespace

// Works on a view and copies the names out. Repeated names are kept, and an empty list or a
// closing line feed yields no entry: "ann\n\nbob\n" gives ann and bob.
std::vector<std::string> TeamListNames(std::string_view list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string name = TrimBlanks(list.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        // Steps over the line feed. After the last line this is size + 1, which ends the loop.
        start = end + 1;
    }
    return names;
}

bool MarkedAsManager(std::string_view managers, std::string_view creater, std::string_view login)
{
    // Login names compare without regard to case everywhere in the client; the managers list
    // is held to the same rule.
    return SameText(login, creater) || TeamNamesHave(TeamListNames(managers), login);
}

// Without a find function no user counts as known, so the result is empty.
std::vector<TTeamMemberRow> TeamMemberRows(const TTeamView& team, const TFindKnownUser& find)
{
    std::vector<TTeamMemberRow> rows;
    for (const std::string& login : TeamListNames(team.Members)) {
        const std::optional<TKnownUser> user = find ? find(login) : std::nullopt;
        if (!user)
            continue;
        // Modulo 3 turns state 3 into 0, so a hidden user gets the same icon as an offline one.
        rows.push_back({ login, user->ShowName, uint8_t(user->State % 3), MarkedAsManager(team.Managers, team.Creater, login) });
    }
    return rows;
}

bool IsTeamCreater(const TTeamView& team, std::string_view ownLogin) { return SameText(team.Creater, ownLogin); }

// Grants the right to the same logins that MarkedAsManager marks.
bool MayEditTeamMembers(const TTeamView& team, std::string_view ownLogin)
{
    return IsTeamCreater(team, ownLogin) || TeamNamesHave(TeamListNames(team.Managers), ownLogin);
}

TMemberButtons MemberButtonsFor(const TTeamView& team, std::string_view ownLogin, const TTeamMemberRow* selected,
    bool selectedIsFriend)
{
    TMemberButtons b;
    // The defaults are all off, so no selected row or a team id of 0 leaves every button disabled.
    if (!selected || team.TeamID == 0)
        return b;
    const bool edit = MayEditTeamMembers(team, ownLogin);
    const bool creater = SameText(selected->Login, team.Creater);
    const bool self = SameText(selected->Login, ownLogin);
    b.Remove = edit && !creater && !self;
    // The mark is read from the row, not from the team's list, so a mark changed in the rows but
    // not yet saved already switches these two buttons.
    b.AddToManagers = edit && !creater && !selected->Manager;
    b.RemoveFromManagers = edit && selected->Manager && !creater && !self;
    // Needs no right to edit the team, unlike the other three.
    b.AddFriend = !selectedIsFriend;
    return b;
}

std::vector<TTeamMemberRow> RowsFromPicker(const TTeamView& team, const TTeamMemberRow& own,
    const std::vector<std::string>& ticked, const TFindKnownUser& find)
{
    std::vector<TTeamMemberRow> rows;
    TTeamMemberRow self = own;
    // Only those who may edit members open the picker: they are managers or the creator.
    self.Manager = true;
    rows.push_back(self);
    bool haveCreater = SameText(own.Login, team.Creater);
    for (const std::string& login : ticked) {
        // Oneself already has the first row; a tick on the own login must not add a second.
        if (SameText(login, own.Login))
            continue;
        const std::optional<TKnownUser> user = find ? find(login) : std::nullopt;
        if (!user)
            continue;
        // Set after the lookup, so a ticked creator the client does not know is still missing here
        // and gets the row added below.
        haveCreater = haveCreater || SameText(login, team.Creater);
        rows.push_back({ login, user->ShowName, uint8_t(user->State % 3), MarkedAsManager(team.Managers, team.Creater, login) });
    }
    if (!haveCreater && !team.Creater.empty()) {
        const std::optional<TKnownUser> user = find ? find(team.Creater) : std::nullopt;
        // Unlike a ticked login, an unknown creator is not dropped: the login stands in for the
        // name and the state is 0.
        rows.push_back({ team.Creater, user ? user->ShowName : team.Creater, uint8_t(user ? user->State % 3 : 0), true });
    }
    return rows;
}

TTeamSavePlan PlanTeamSave(const TTeamView& team, std::string_view caption, std::string_view callBoard,
    std::string_view intro, uint8_t validate, const std::vector<TTeamMemberRow>& rows, int memberLimit)
{
    TTeamSavePlan plan;
    // Exactly memberLimit rows still pass. Over the limit the other fields keep their defaults, so
    // OverLimit has to be looked at first.
    if (rows.size() > size_t(memberLimit)) {
        plan.OverLimit = true;
        return plan;
    }
    plan.Caption = TrimBlanks(caption);
    plan.CallBoard = TrimBlanks(callBoard);
    plan.Intro = TrimBlanks(intro);
    plan.Validate = validate;
    plan.Information = plan.Caption != team.Caption || plan.CallBoard != team.CallBoard || plan.Intro != team.Intro
        || validate != team.Validate;

    std::vector<std::string> members, managers;
    for (const TTeamMemberRow& r : rows) {
        members.push_back(r.Login);
        if (r.Manager)
            managers.push_back(r.Login);
    }
    const std::vector<std::string> oldMembers = TeamListNames(team.Members);
    // Containment both ways compares the lists as sets: order, letter case and repeats are no
    // change. Old "Ann\nBob" against rows bob, ANN leaves Members empty; adding cy sends all three
    // names.
    if (!TeamNamesWithin(members, oldMembers) || !TeamNamesWithin(oldMembers, members))
        plan.Members = members;
    // The creator's row is always marked: a managers list that lacks the creator is no
    // change by that alone.
    std::vector<std::string> oldManagers = TeamListNames(team.Managers);
    // With Managers "bob" and creator ann, marked rows ann and bob compare equal to the completed
    // old list, and nothing is sent.
    if (!team.Creater.empty() && !TeamNamesHave(oldManagers, team.Creater))
        oldManagers.push_back(team.Creater);
    if (!TeamNamesWithin(managers, oldManagers) || !TeamNamesWithin(oldManagers, managers))
        plan.Managers = managers;
    return plan;
}

TExactBox ExactBoxFor(TTeamSearchKind kind)
{
    TExactBox box;
    if (kind == TTeamSearchKind::ByIntro) {
        box.Ticked = false;
        box.Enabled = true;
        return box;
    }
    // By caption or creator the box starts ticked but can be changed; by ID or for all teams it is
    // ticked and locked.
    box.Ticked = true;
    box.KeywordEnabled = kind != TTeamSearchKind::All;
    box.Enabled = kind != TTeamSearchKind::ByID && kind != TTeamSearchKind::All;
    return box;
}

TTeamSearchRequest BuildTeamSearch(TTeamSearchKind kind, std::string_view typedKeyword, bool exact, uint32_t page)
{
    TTeamSearchRequest r;
    r.Page = page < 1 ? 1 : page;
    // Goes out with kind 1, the value of ByCaption, and the keyword "%". The typed keyword and the
    // exact box are ignored, so the locked tick from ExactBoxFor has no effect here.
    if (kind == TTeamSearchKind::All) {
        r.Kind = 1;
        r.Keyword = std::string(1, '%');
        r.Fuzzy = true;
        return r;
    }
    r.Keyword = TrimBlanks(typedKeyword);
    if (r.Keyword.empty()) {
        r.Refusal = TTeamSearchRefusal::EmptyKeyword;
        return r;
    }
    if (kind == TTeamSearchKind::ByID) {
        int32_t id = 0;
        const char* end = r.Keyword.data() + r.Keyword.size();
        const auto [at, ec] = std::from_chars(r.Keyword.data(), end, id);
        // The whole keyword must be a decimal number that fits int32_t: "12a" stops before the end
        // and 2147483648 is out of range. The number is only a check; the keyword is sent as text.
        if (ec != std::errc() || at != end) {
            r.Refusal = TTeamSearchRefusal::IdNotNumber;
            return r;
        }
    }
    r.Kind = uint8_t(kind);
    r.Fuzzy = !exact;
    return r;
}

TCreateTeamPageView CreateTeamPage(int page)
{
    TCreateTeamPageView v;
    v.PrevEnabled = page == 1 || page == 2;
    v.Picker = page == 2;
    if (page == 2)
        v.NextOrOk = TCreateTeamButton::Yes;
    // From page 3 on, back, close and cancel are all off.
    if (page >= 3) {
        v.NextOrOk = TCreateTeamButton::Close;
        v.NextOrOkEnabled = false;
        v.CancelEnabled = false;
    }
    return v;
}

TCreateTeamRefusal CheckCreateTeamStep(int page, std::string_view typedName, size_t rows, int memberLimit)
{
    // Trimmed first, so a name of blanks alone is refused too. Page 1 has no check.
    if (page == 0 && TrimBlanks(typedName).empty())
        return TCreateTeamRefusal::EmptyName;
    if (page == 2 && rows > size_t(memberLimit))
        return TCreateTeamRefusal::TooManyMembers;
    return TCreateTeamRefusal::None;
}

bool CreateTeamAnswerMatches(std::string_view answerName, std::string_view typedName)
{
    return SameText(answerName, TrimBlanks(typedName));
}

} // namespace talvane::windows
