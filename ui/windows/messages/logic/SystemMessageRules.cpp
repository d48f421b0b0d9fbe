/*
 * Works out the rectangle of a system message window and the final form of its details address.
 * Both are pure calculations: the caller supplies the work area and the previous window, and gets
 * back a placement or a string. The blank trimming and case-blind comparison here serve the
 * address functions only.
 */
#include "ui/windows/messages/logic/SystemMessageRules.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace talvane::windows {

namespace {

constexpr int kGap = 3;

char Lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool StartsNoCase(std::string_view text, std::string_view head)
{
    if (text.size() < head.size())
        return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (Lower(text[i]) != Lower(head[i]))
            return false;
    return true;
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<TSysMsgPlacement> PlaceSystemMessage(uint8_t positionType, int workWidth, int workHeight,
    const TSysMsgRect& asked, const std::optional<TSysMsgRect>& previous)
{
    const int w = asked.Width, h = asked.Height;
    switch (positionType) {
    case kSysMsgCentred:
        return TSysMsgPlacement { { (workWidth - w) / 2, (workHeight - h) / 2, w, h }, false };
    // In a 1000 x 700 area, windows of 200 x 150 open at left 797 and tops 547, 394, 241 and 88.
    // The fifth would need top -65, so it starts a column at left 594, top 547.
    case kSysMsgPopUp: {
        const TSysMsgRect corner { workWidth - w - kGap, workHeight - h - kGap, w, h };
        TSysMsgRect r = corner;
        if (previous) {
            if (previous->Top - h - kGap < 0)
                r = { previous->Left - w - kGap, workHeight - h - kGap, w, h };
            else
                r = { previous->Left, previous->Top - h - kGap, w, h };
        }
        // No room for another column: stacking starts over in the corner, on top of the older
        // windows.
        if (r.Left < 0)
            r = corner;
        return TSysMsgPlacement { r, true };
    }
    case kSysMsgAt:
        return TSysMsgPlacement { { asked.Left, asked.Top, w, h }, false };
    default:
        return std::nullopt;
    }
}

bool SystemMessageHasDetails(uint8_t messageType, std::string_view url)
{
    return messageType == kSysMsgHtml && !TrimBlanks(url).empty();
}

std::string FillLoginPlaceholders(std::string_view url, const TLoginPlaceholders& v)
{
    // Trimming serves the scheme test only; the filling below runs over the address as given,
    // blanks included.
    const std::string_view trimmed = TrimBlanks(url);
    if (!StartsNoCase(trimmed, "http://") && !StartsNoCase(trimmed, "https://"))
        return std::string(url);
    // One pass, so a value that holds a placeholder's text is never filled in turn.
    const std::pair<std::string_view, const std::string*> tokens[] = { { "[%LoginName%]", &v.LoginName },
        { "[%PasswordOnServer%]", &v.PasswordOnServer }, { "[%MD5Password%]", &v.MD5Password },
        { "[%Password%]", &v.Password } };
    std::string out;
    size_t i = 0;
    while (i < url.size()) {
        bool filled = false;
        for (const auto& [token, value] : tokens)
            if (StartsNoCase(url.substr(i), token)) {
                out += *value;
                i += token.size();
                filled = true;
                break;
            }
        if (!filled)
            out += url[i++];
    }
    return out;
}

} // namespace talvane::windows
