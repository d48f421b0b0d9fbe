// The rules of the contact windows as plain functions: the add-friend request's note and
// descriptions, the incoming request window's note and add-back box, the user search's
// keyword check, request and paging, the user information window's icon and remark edits,
// and where a new window of a cascade goes. Texts are UTF-8; byte limits count GBK bytes, as
// the wire does. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::windows {

// ---- placement ----
struct TPlaceRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
// A new window of a family: 20 pixels right of and below the last one, at (0, 0) when that
// leaves the work area; centred in the work area when it is the first.
TPlaceRect CascadePlace(const std::optional<TPlaceRect>& last, int width, int height, const TPlaceRect& workArea);

// ---- add-friend window ----
inline constexpr size_t kAddFriendNoteBytes = 200;
// The note as sent: trimmed, cut to 200 bytes at a character boundary.
std::string AddFriendNote(std::string_view typed);
enum class TAddFriendCheck { Send, AnswerMissing };
// A question asked by the peer must be answered (a blank answer is refused).
TAddFriendCheck CheckAddFriendNote(bool byQuestion, std::string_view note);
// The main window opens the add-friend window when a request was refused with this prefix;
// the rest is the peer's question. Nothing when the tag does not start with it.
inline constexpr std::string_view kByQuestionPrefix = "ByQuestion:";
std::optional<std::string> QuestionOfRefusal(std::string_view tag);
// " question " as the note box's caption.
std::string QuestionCaption(std::string_view question);

// ---- incoming request window ----
// A repeated request's note: the notes so far, a line break, 43 dashes, a line break, the new.
std::string AppendRequestNote(std::string_view notes, std::string_view tag);
// The note shown: the notes, or the nothing text when they are blank.
std::string ShownRequestNote(std::string_view notes, std::string_view nothingText);
struct TAddBackBox {
    bool Ticked = false;
    bool Enabled = false;
};
// "Add them to my friends as well": ticked when the requester is no friend yet, usable only
// while accepting such a request.
TAddBackBox AddBackBox(bool requesterIsFriend, bool accepting);
inline constexpr size_t kRefuseReasonBytes = 200;
// The reason sent with an answer: empty when accepting, else the typed reason trimmed and cut.
std::string RequestAnswerText(bool accepting, std::string_view typedReason);

// ---- user search ----
enum class TSearchKind : uint8_t { Online = 0, ByLoginName = 1, ByDisplayName = 2, All = 3 };
struct TSearchRequest {
    bool Refused = false;       // the keyword is too short: nothing is sent
    uint8_t Kind = 0;
    std::string Keyword;
    bool Fuzzy = false;
    uint32_t Page = 1;
    uint8_t Sex = 2;
};
// The keyword loses every "%" and its blanks; by login or display name it must be at least
// 3 GBK bytes. Everybody goes as kind 1, "%", fuzzy.
TSearchRequest BuildSearch(TSearchKind kind, std::string_view typedKeyword, bool exact, uint32_t page, uint8_t sex);
// The keyword edit and its label take input only when searching by a name.
bool SearchKeywordEnabled(TSearchKind kind);

struct TSearchPaging {
    uint32_t CurrentPage = 1;
    bool NextEnabled = false;
    bool PrevEnabled = false;
};
// After a result: the page it holds, and which page buttons work. A page index of 0 or
// below counts as the first page.
TSearchPaging PagingAfterResult(int recordCount, int pageCount, int pageIndex);
// The page the next or previous button asks for (never below 1).
uint32_t NeighbourPage(uint32_t current, bool next);

// ---- user information window ----
enum class TUserRelation { Friend = 0, Stranger = 1, Blacklisted = 2, Oneself = 3 };
TUserRelation RelationOf(bool isOwn, bool isFriend, bool isBlacklisted);
// The add-as-friend button shows for anyone who is no friend (and not oneself).
inline bool AddAsFriendVisible(TUserRelation r) { return r == TUserRelation::Stranger || r == TUserRelation::Blacklisted; }
enum class TRemarkField { Name, Tel, Mobile };
// Characters each remark takes.
int RemarkMaxLength(TRemarkField field);
// The new remark to send after the input box: the answer trimmed, or nothing when it equals
// the stored value (compared with regard to case).
std::optional<std::string> ChangedRemark(std::string_view stored, std::string_view answer);
// The operator's page about a user: the server's address (http or https only, a "/" added
// when missing), the page and "?loginname=" with the login percent-encoded. Empty when the
// address is not http or https.
std::string OperatorUserPage(std::string_view server, std::string_view page, std::string_view login);

// Trims blanks (space, tab, line breaks) at both ends.
std::string TrimBlanks(std::string_view s);

} // namespace talvane::windows
