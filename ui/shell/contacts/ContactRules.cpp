/*
 * Decides small questions for the contact pages from plain values: nothing here keeps state
 * between calls, and the caller applies the answers. Style values pass through the clamp functions
 * before they choose a case. The mail and web functions trim and check their input first, then
 * build the address through AppendEscaped, and an empty optional means that there is nothing to
 * open.
 */
#include "ui/shell/contacts/ContactRules.h"

#include "ui/shell/contacts/ContactText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace talvane::contacts {

// Friend is tested first, so it wins when several flags are set. It only becomes a candidate,
// because a custom group may still take over; a blacklisted user or a stranger is answered at once
// and never reaches the group test.
TFoundPage FindUserPage(const TUserLists& lists, bool groupsOnly, bool showGroup,
    const std::optional<std::string>& firstGroup, const std::function<bool(const std::string&)>& groupHasView)
{
    std::optional<TContactPage> candidate;
    if (!groupsOnly) {
        if (lists.Friend)
            candidate = TContactPage::Fixed(TPageKind::Friends);
        else if (lists.Blacklisted)
            return {TContactPage::Fixed(TPageKind::Blacklists), true};
        else if (lists.Stranger)
            return {TContactPage::Fixed(TPageKind::Strangers), true};
    }
    if (showGroup && firstGroup) {
        if (groupHasView && groupHasView(*firstGroup))
            return {TContactPage::CustomGroup(*firstGroup), true};
        // The user's group has no page. A friend still gets the Friends page, but with AddRow
        // false, so that no row is added there; with groupsOnly the candidate is empty and no page
        // is named.
        return {candidate, false};
    }
    return {candidate, candidate.has_value()};
}

// Three online of twelve rows in "Work" give "Work(3/12)"; an empty group shows the bare name.
std::string CounterCaption(const std::string& name, int online, int rows)
{
    if (rows <= 0)
        return name;
    return name + "(" + std::to_string(online) + "/" + std::to_string(rows) + ")";
}

std::string TeamsCaption(const std::string& name, int rows)
{
    if (rows <= 0)
        return name;
    return name + "(" + std::to_string(rows) + ")";
}

bool PageCounted(TPageKind kind, bool filtering)
{
    if (kind == TPageKind::Latests)
        return false;
    if (kind == TPageKind::Search)
        return filtering;
    return true;
}

bool PageShownInFilterMode(TPageKind kind, bool filterOn, const TPageSwitches& s)
{
    if (kind == TPageKind::Search)
        return filterOn;
    // With the filter on, the switches no longer matter: every page but the search page is hidden.
    if (filterOn)
        return false;
    switch (kind) {
    case TPageKind::Strangers: return s.ShowStrangers;
    case TPageKind::Blacklists: return s.ShowBlacklists;
    case TPageKind::Teams: return s.ShowTeams;
    case TPageKind::Latests: return s.ShowLatests;
    default: return true;
    }
}

int ClampListStyle(int value) { return value >= 0 && value <= 3 ? value : 1; }
int ClampCaptionStyle(int value) { return value >= 0 && value <= 2 ? value : 0; }

// Both values are clamped first, so exactly one list check and one caption check are set. After
// clamping, the default branches stand for list style 3 and caption style 2 alone.
TStyleChecks StyleChecks(const TViewStyle& style, bool showRemark)
{
    TStyleChecks c;
    switch (ClampListStyle(style.LVStyle)) {
    case 0: c.Big = true; break;
    case 1: c.Middle = true; break;
    case 2: c.Small = true; break;
    default: c.Normal = true; break;
    }
    switch (ClampCaptionStyle(style.LVCaptionStyle)) {
    case 0: c.DisplayName = true; break;
    case 1: c.LoginName = true; break;
    default: c.AllName = true; break;
    }
    c.Remark = showRemark;
    c.BigMiddleVisible = !style.ShowTree;
    return c;
}

TViewStyle ToggleShowTree(const TViewStyle& style)
{
    TViewStyle s = style;
    s.ShowTree = !style.ShowTree;
    // Clamping first makes a stray value such as 9 count as style 1, which has pictures, so it
    // becomes 2 as well. Turning the tree off leaves LVStyle alone: from style 0, two toggles end
    // at 2.
    if (s.ShowTree && ClampListStyle(s.LVStyle) != 3)
        s.LVStyle = 2;
    return s;
}

bool PresenceAlertAllowed(const TPresenceAlertInput& in)
{
    if (!in.HaveOwnUser)
        return false;
    // Only the three together silence the alert: the option, the away state and the busy text.
    // Being away with another text still lets alerts through.
    if (in.DontShowHintOnBusy && in.OwnAway && in.OwnAwayTextIsBusy)
        return false;
    if (!in.HaveUser || in.IsOwnUser)
        return false;
    if (in.LatestsPage || !in.IsFriend)
        return false;
    return true;
}

namespace {

bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool LocalChar(char c)
{
    static const std::string_view extra = "!#$%&'*+-/=?^_`{|}~";
    return Alnum(c) || extra.find(c) != std::string_view::npos;
}

// Expects the part before "@". Bytes of 0x80 and above fail LocalChar, so non-ASCII names are
// refused.
bool ValidLocal(std::string_view s)
{
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.')
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            // Reading s[i + 1] stays in range because a dot at the end was refused above.
            if (s[i + 1] == '.')
                return false;
        } else if (!LocalChar(s[i]) || s[i] == '?') {
            // "?" would start header fields in a mailto address.
            return false;
        }
    }
    return true;
}

bool ValidDomain(std::string_view s)
{
    if (s.empty() || s.size() > 253)
        return false;
    int labels = 0;
    size_t start = 0;
    // The test is <= so that a trailing dot is seen: in "a.b." the last start equals the size, the
    // label there is empty and the domain is refused. With < the loop would end with two labels
    // and accept it.
    while (start <= s.size()) {
        size_t dot = s.find('.', start);
        std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!Alnum(c) && c != '-')
                return false;
        ++labels;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return labels >= 2;
}

} // namespace

namespace {
// Bytes that keep() refuses go as %XX.
template <class Keep>
void AppendEscaped(std::string& out, std::string_view text, Keep keep)
{
    for (char c : text) {
        if (keep(c)) {
            out += c;
        } else {
            char hex[4];
            // The cast keeps a byte above 0x7F from being sign-extended: 0xE5 prints as "%E5",
            // which with its terminator fills the four chars.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
}
} // namespace

std::optional<std::string> MailtoAddress(std::string_view emailHint)
{
    std::string address = TrimText(emailHint);
    if (address.empty() || address.size() > 254)
        return std::nullopt;
    // Exactly one "@" may occur. With "@" at the very start or end, one part is empty and its
    // check below refuses it.
    size_t at = address.find('@');
    if (at == std::string::npos || address.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    std::string_view view(address);
    if (!ValidLocal(view.substr(0, at)) || !ValidDomain(view.substr(at + 1)))
        return std::nullopt;
    // The local part may hold characters a URL reads otherwise ("%", "#", "/"): escape them.
    std::string out = "mailto:";
    // A narrower set than LocalChar accepts: the local part "a#b" is valid but goes out as
    // "a%23b".
    AppendEscaped(out, address, [](char c) { return Alnum(c) || c == '.' || c == '@' || c == '_' || c == '-' || c == '+'; });
    return out;
}

std::optional<std::string> ContactWebPage(std::string_view base, std::string_view page, std::string_view login)
{
    std::string b = TrimText(base);
    // The prefix must be given in lower case, since only the base's characters are lowered before
    // the comparison.
    auto startsNoCase = [&](std::string_view prefix) {
        if (b.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(b[i])) != prefix[i])
                return false;
        return true;
    };
    if (!startsNoCase("http://") && !startsNoCase("https://"))
        return std::nullopt;
    // The base is not empty here, as one of the prefixes matched, so back() has a character to
    // read.
    if (b.back() != '/')
        b += '/';
    std::string url = b + std::string(page) + "?LoginName=";
    // Works byte by byte, so a UTF-8 character becomes several escapes: 张 goes out as "%E5%BC%A0".
    AppendEscaped(url, login, [](char c) { return Alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
    return url;
}

bool SameTextNoCase(std::string_view a, std::string_view b)
{
    // Login names are ASCII: compared in place, without two upper-case copies each (a
    // friends' tree asks this of every one of tens of thousands). Any other text goes
    // through the letter table.
    auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // Must give the same answer as UpperText, which changes only a to z in ASCII text.
    // Upper-casing keeps the length there, so different sizes already mean different texts.
    if (ascii(a) && ascii(b)) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
    }
    return UpperText(a) == UpperText(b);
}

} // namespace talvane::contacts
