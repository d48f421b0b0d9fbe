// The rules of the team windows as plain functions: who may edit a team and which member
// buttons work, the member rows and what saving a team sends (whole new lists, never more
// than the member limit), the team search's kind, keyword check and exact box, and the
// create-team wizard's pages, checks and answer. Texts are UTF-8. Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::windows {

// ---- team details ----
struct TTeamMemberRow {
    std::string Login;
    std::string ShowName;
    uint8_t State = 0;        // login state modulo 3 (the icon)
    bool Manager = false;
};

// What the team details show of one team (the client's record, copied).
struct TTeamView {
    int32_t TeamID = 0;
    std::string Caption, Creater, CallBoard, Intro;
    uint8_t Validate = 0;
    std::string Managers;   // line-feed separated
    std::string Members;    // line-feed separated
    uint8_t AlertType = 0;
};

// A user the client knows: shown name and login state; nothing for an unknown login.
struct TKnownUser {
    std::string ShowName;
    uint8_t State = 0;
};
using TFindKnownUser = std::function<std::optional<TKnownUser>(const std::string& login)>;

// The login names of a line-feed list, each trimmed, blanks left out.
std::vector<std::string> TeamListNames(std::string_view list);
// A row is marked when its login stands as a whole line in the managers list (exactly) or
// is the creator (letter case ignored).
bool MarkedAsManager(std::string_view managers, std::string_view creater, std::string_view login);
// The rows of a team's members the client knows, in the list's order.
std::vector<TTeamMemberRow> TeamMemberRows(const TTeamView& team, const TFindKnownUser& find);
// The creator and the team's managers may change members and marks.
bool MayEditTeamMembers(const TTeamView& team, std::string_view ownLogin);
bool IsTeamCreater(const TTeamView& team, std::string_view ownLogin);

struct TMemberButtons {
    bool Remove = false, AddToManagers = false, RemoveFromManagers = false, AddFriend = false;
};
// The four row buttons for the selected row (none selected: all off).
TMemberButtons MemberButtonsFor(const TTeamView& team, std::string_view ownLogin, const TTeamMemberRow* selected,
    bool selectedIsFriend);

// The rows after the picker changed: oneself first (marked), then each ticked login the
// client knows, then the creator when missing and not oneself.
std::vector<TTeamMemberRow> RowsFromPicker(const TTeamView& team, const TTeamMemberRow& own,
    const std::vector<std::string>& ticked, const TFindKnownUser& find);

// What saving the details sends.
struct TTeamSavePlan {
    bool OverLimit = false;     // more rows than the member limit: nothing is sent
    bool Information = false;   // name, announcement, introduction or validation changed
    std::string Caption, CallBoard, Intro;   // trimmed
    uint8_t Validate = 0;
    std::optional<std::vector<std::string>> Members;    // the whole new list, when it changed
    std::optional<std::vector<std::string>> Managers;   // the whole new list, when it changed
};
TTeamSavePlan PlanTeamSave(const TTeamView& team, std::string_view caption, std::string_view callBoard,
    std::string_view intro, uint8_t validate, const std::vector<TTeamMemberRow>& rows, int memberLimit);

// ---- team search ----
enum class TTeamSearchKind : uint8_t { ByID = 0, ByCaption = 1, ByIntro = 2, ByCreater = 3, All = 4 };
struct TExactBox {
    bool Ticked = true;
    bool Enabled = false;
    bool KeywordEnabled = true;
};
// The exact box and the keyword edit after a kind was chosen.
TExactBox ExactBoxFor(TTeamSearchKind kind);
enum class TTeamSearchRefusal { None, EmptyKeyword, IdNotNumber };
struct TTeamSearchRequest {
    TTeamSearchRefusal Refusal = TTeamSearchRefusal::None;
    uint8_t Kind = 0;
    std::string Keyword;
    bool Fuzzy = false;
    uint32_t Page = 1;
};
TTeamSearchRequest BuildTeamSearch(TTeamSearchKind kind, std::string_view typedKeyword, bool exact, uint32_t page);

// ---- create-team wizard ----
inline constexpr int kCreateTeamPages = 4;
enum class TCreateTeamButton { Next, Yes, Close };
struct TCreateTeamPageView {
    bool PrevEnabled = false;
    TCreateTeamButton NextOrOk = TCreateTeamButton::Next;
    bool NextOrOkEnabled = true;
    bool CancelEnabled = true;
    bool Picker = false;        // the user picker is open on this page
};
TCreateTeamPageView CreateTeamPage(int page);
enum class TCreateTeamRefusal { None, EmptyName, TooManyMembers };
// The check of "next" on a page (rows: the member rows on page 2).
TCreateTeamRefusal CheckCreateTeamStep(int page, std::string_view typedName, size_t rows, int memberLimit);
// The server's answer belongs to this wizard when its name is the typed one trimmed,
// letter case ignored.
bool CreateTeamAnswerMatches(std::string_view answerName, std::string_view typedName);

} // namespace talvane::windows
