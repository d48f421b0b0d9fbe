/*
 * Plain functions that decide what the contact windows send, show and enable, without touching a
 * widget. They share no state: each result depends on the arguments alone, and the windows must
 * pass in the current state each time. TrimBlanks is the common first step for typed text, so a
 * text of blanks counts as empty throughout.
 */
#include "ui/windows/contacts/logic/ContactWindowRules.h"

#include "platform/Encoding.h"

#include <algorithm>
#include <cctype>

namespace talvane::windows {

// Only these four ASCII characters count as blanks, so no multi-byte UTF-8 character is ever
// split; a full-width space stays.
std::string TrimBlanks(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// With a work area of 1920 by 1040 at (0, 0), a first window of 400 by 300 goes to (760, 370) and
// the next to (780, 390). Passing either edge resets both coordinates to the work area's own
// corner, so the cascade starts over there.
TPlaceRect CascadePlace(const std::optional<TPlaceRect>& last, int width, int height, const TPlaceRect& workArea)
{
    TPlaceRect r { 0, 0, width, height };
    if (!last) {
        r.Left = workArea.Left + (workArea.Width - width) / 2;
        r.Top = workArea.Top + (workArea.Height - height) / 2;
        return r;
    }
    r.Left = last->Left + 20;
    r.Top = last->Top + 20;
    if (r.Left + width > workArea.Left + workArea.Width || r.Top + height > workArea.Top + workArea.Height) {
        r.Left = workArea.Left;
        r.Top = workArea.Top;
    }
    return r;
}

// Trimming comes first, so leading blanks do not use up the byte limit.
std::string AddFriendNote(std::string_view typed)
{
    return platform::CutToGbkBytes(TrimBlanks(typed), kAddFriendNoteBytes);
}

TAddFriendCheck CheckAddFriendNote(bool byQuestion, std::string_view note)
{
    return byQuestion && TrimBlanks(note).empty() ? TAddFriendCheck::AnswerMissing : TAddFriendCheck::Send;
}

// The prefix with nothing after it gives an empty question, which differs from no question at all.
std::optional<std::string> QuestionOfRefusal(std::string_view tag)
{
    if (!tag.starts_with(kByQuestionPrefix))
        return std::nullopt;
    return std::string(tag.substr(kByQuestionPrefix.size()));
}

std::string QuestionCaption(std::string_view question) { return " " + std::string(question) + " "; }

std::string AppendRequestNote(std::string_view notes, std::string_view tag)
{
    return std::string(notes) + "\n" + std::string(43, '-') + "\n" + std::string(tag);
}

std::string ShownRequestNote(std::string_view notes, std::string_view nothingText)
{
    return TrimBlanks(notes).empty() ? std::string(nothingText) : std::string(notes);
}

// For a requester who is no friend the tick stays while refusing, but the box is disabled, so a
// caller must look at both values.
TAddBackBox AddBackBox(bool requesterIsFriend, bool accepting)
{
    TAddBackBox box;
    box.Ticked = !requesterIsFriend;
    box.Enabled = accepting && !requesterIsFriend;
    return box;
}

std::string RequestAnswerText(bool accepting, std::string_view typedReason)
{
    return accepting ? std::string() : platform::CutToGbkBytes(TrimBlanks(typedReason), kRefuseReasonBytes);
}

bool SearchKeywordEnabled(TSearchKind kind) { return kind == TSearchKind::ByLoginName || kind == TSearchKind::ByDisplayName; }

TSearchRequest BuildSearch(TSearchKind kind, std::string_view typedKeyword, bool exact, uint32_t page, uint8_t sex)
{
    TSearchRequest r;
    r.Page = page < 1 ? 1 : page;
    r.Sex = sex > 2 ? 2 : sex;
    // Everybody is sent as a name search with a wildcard and returns before the length check,
    // which "%" alone would fail.
    if (kind == TSearchKind::All) {
        r.Kind = 1;
        r.Keyword = "%";
        r.Fuzzy = true;
        return r;
    }
    r.Kind = static_cast<uint8_t>(kind);
    r.Fuzzy = !exact;
    if (!SearchKeywordEnabled(kind))
        return r;
    std::string keyword(typedKeyword);
    // The wildcard goes before the blanks do: "% ab" becomes " ab" and then "ab". In the other
    // order the inner blank would survive and count as a byte.
    keyword.erase(std::remove(keyword.begin(), keyword.end(), '%'), keyword.end());
    keyword = TrimBlanks(keyword);
    // Counted as the server counts: bytes of the GBK text.
    if (platform::Utf8ToGbkLenient(keyword).size() < 3) {
        // Keyword stays empty on refusal. "a%b" shrinks to 2 bytes and is refused, as is a single
        // Chinese character of 2 bytes; two such characters make 4 and pass.
        r.Refused = true;
        return r;
    }
    r.Keyword = keyword;
    return r;
}

// Page 2 of 3 enables both buttons, page 3 of 3 only the previous one.
TSearchPaging PagingAfterResult(int recordCount, int pageCount, int pageIndex)
{
    (void)recordCount;
    TSearchPaging p;
    p.CurrentPage = pageIndex < 1 ? 1u : static_cast<uint32_t>(pageIndex);
    p.NextEnabled = pageCount > pageIndex;
    p.PrevEnabled = pageIndex > 1;
    return p;
}

// There is no upper limit here; NextEnabled is what keeps the user from going past the last page.
uint32_t NeighbourPage(uint32_t current, bool next)
{
    if (next)
        return current + 1;
    return current > 1 ? current - 1 : 1;
}

// Oneself wins over everything, even when the own login is among the friends, and a friend wins
// over a blacklist entry.
TUserRelation RelationOf(bool isOwn, bool isFriend, bool isBlacklisted)
{
    if (isFriend)
        return isOwn ? TUserRelation::Oneself : TUserRelation::Friend;
    if (isOwn)
        return TUserRelation::Oneself;
    return isBlacklisted ? TUserRelation::Blacklisted : TUserRelation::Stranger;
}

int RemarkMaxLength(TRemarkField field)
{
    switch (field) {
    case TRemarkField::Name: return 40;
    case TRemarkField::Tel: return 20;
    case TRemarkField::Mobile: return 15;
    }
    return 40;
}

// An emptied box returns an empty string, which clears the remark; only nullopt means that nothing
// is to be sent.
std::optional<std::string> ChangedRemark(std::string_view stored, std::string_view answer)
{
    std::string trimmed = TrimBlanks(answer);
    if (trimmed == stored)
        return std::nullopt;
    return trimmed;
}

std::string OperatorUserPage(std::string_view server, std::string_view page, std::string_view login)
{
    std::string base(server);
    const std::string lower = [&] {
        std::string l = base.substr(0, 8);
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return l;
    }();
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        return {};
    // After a "?" or "#" the appended page would land in the query or fragment instead of the
    // path.
    if (base.find_first_of("?#") != std::string::npos)
        return {};
    if (!base.ends_with('/'))
        base += '/';
    static const char* hex = "0123456789ABCDEF";
    std::string query;
    // Taken as unsigned, because isalnum must not get a negative value and the shift below needs 0
    // to 255. A blank, 0x20, becomes "%20".
    for (unsigned char c : login) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            query += char(c);
        } else {
            query += '%';
            query += hex[c >> 4];
            query += hex[c & 15];
        }
    }
    return base + std::string(page) + "?loginname=" + query;
}

} // namespace talvane::windows
