/*
 * Holds the message manager's rules as plain functions: which nodes have pages and exports, how
 * captions, dates and export lines read, how a message becomes preview HTML, and how results split
 * into pages. BuildManagerContactTree turns the contact lists into a tree, either by groups and
 * categories or by the organisation's branches, and then collects the captions of the users in it.
 * Nothing is kept between calls; the results depend on the arguments and the helpers called.
 */
#include "ui/windows/messages/logic/ManagerRules.h"

#include "core/chat/HtmlEscape.h"
#include "core/chat/TalvaneFontText.h"
#include "core/common/MyUtils.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <cstdio>

namespace talvane::windows {

bool NodeHasPages(TNodeKind kind)
{
    return kind == TNodeKind::User || kind == TNodeKind::Team || kind == TNodeKind::System
        || kind == TNodeKind::Mobile;
}

// User and mobile messages have no team, so reserved history constants travel in the team
// parameter; other kinds pass their own ID through.
int32_t NodeQueryTeam(TNodeKind kind, int32_t teamID)
{
    switch (kind) {
    case TNodeKind::User: return history::kHistoryUserSMS;
    case TNodeKind::Mobile: return history::kHistoryMobileSMS;
    default: return teamID;
    }
}

bool NodeExports(TNodeKind kind)
{
    // System messages have pages but no export, which is the difference from NodeHasPages.
    return kind == TNodeKind::User || kind == TNodeKind::Team || kind == TNodeKind::Mobile;
}

TPagerState PagerFor(int32_t recordCount, int32_t pageCount, int32_t pageIndex, std::string_view labelFormat)
{
    TPagerState p;
    p.RecordCount = recordCount;
    p.PageCount = pageCount;
    p.PageIndex = pageIndex;
    // Pages count from 1. On page 1 of 3 Next and Last are on while Prev and First are off; on
    // page 3 it is the other way round.
    p.Next = p.Last = pageIndex < pageCount;
    p.Prev = p.First = pageIndex >= 2;
    p.Label = FillPercent(labelFormat,
        { std::to_string(recordCount), std::to_string(pageIndex), std::to_string(pageCount) });
    return p;
}

std::string UserCaption(std::string_view showName, std::string_view login)
{
    if (showName.empty())
        return std::string(login);
    return std::string(showName) + "<" + std::string(login) + ">";
}

std::string TeamCaption(std::string_view name, std::string_view teamNumText, int32_t teamID)
{
    const std::string number = std::to_string(teamID);
    if (name.empty())
        return number;
    // A team "Chess" with number text "7" and ID 42 reads "Chess<7:42>"; without a name it is just
    // "42".
    return std::string(name) + "<" + std::string(teamNumText) + ":" + number + ">";
}

// Replaces the marks that the captions above put in, as well as path separators: "Chess<7:42>"
// becomes "Chess[7 42].TXT".
std::string ExportFileName(std::string_view caption)
{
    std::string out;
    for (char c : caption) {
        switch (c) {
        case '<': out += '['; break;
        case '>': out += ']'; break;
        case ':': out += ' '; break;
        case '/': case '\\': case '\0': out += '_'; break;
        default: out += c;
        }
    }
    return out + ".TXT";
}

std::string FaceTagsAsText(std::string_view text, std::string_view faceText)
{
    // "[IMG:" + 32 hex digits + "]"
    constexpr size_t kTag = 38;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // The length is tested before the closing bracket is read, so a tag cut off at the end of
        // the text is no overrun. Anything that is not a complete tag is copied byte by byte as it
        // stands.
        if (text.compare(i, 5, "[IMG:") == 0 && i + kTag <= text.size() && text[i + kTag - 1] == ']'
            && IsFaceId(text.substr(i + 5, 32))) {
            out += "【" + std::string(faceText) + "】";
            i += kTag;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string ExportLine(std::string_view senderCaption, std::string_view receiverCaption, bool shortMessage,
    std::string_view date, std::string_view time, std::string_view text)
{
    std::string line(senderCaption);
    if (shortMessage)
        line += " -> " + std::string(receiverCaption);
    line += " " + std::string(date) + " " + std::string(time) + ": ";
    // One message a line: its own line breaks become blanks.
    for (char c : text)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    return line;
}

std::string SystemRowContent(const history::TSystemMessageSearchResult& row, std::string_view broadcastText,
    std::string_view adText)
{
    return std::string(row.MessageType != 0 ? adText : broadcastText) + "：" + row.Title;
}

namespace {

// Days since 30 December 1899 to a civil date (proleptic Gregorian).
void CivilDate(int64_t days, int& y, int& m, int& d)
{
    // Day 25569 gives z = 719468, era 4 and day 135080 of that era, then year 369 of the era and
    // day 306 of a year that begins in March. That comes out as 1 January 1970. Starting the year
    // in March puts the leap day last, which is why January and February add one to the year.
    int64_t z = days - 25569 + 719468;   // days since 0000-03-01 from days since 1970-01-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Floor, not a cast alone, so that the day agrees with LongTime, which takes the fraction above
// the same floor.
int64_t DayOf(TDateTime when) { return int64_t(std::floor(when)); }

} // namespace

std::string ShortDate(TDateTime when)
{
    int y = 0, m = 0, d = 0;
    CivilDate(DayOf(when), y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

std::string LongTime(TDateTime when)
{
    int64_t seconds = int64_t(std::llround((when - std::floor(when)) * 86400.0));
    // Rounding can reach a full day: 0.999999 gives 86400 seconds. Held at 86399, it reads
    // 23:59:59 and not 24:00:00, which would belong to the next date.
    if (seconds >= 86400)
        seconds = 86399;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

std::string HeaderTime(TDateTime when, TDateTime now)
{
    if (DayOf(when) == DayOf(now))
        return LongTime(when);
    return ShortDate(when) + " " + LongTime(when);
}

std::string MessagePreviewHtml(const history::TMessageSearchResult& row, bool allowLinks, std::string_view faceText)
{
    // Face tags are replaced before the text is turned into HTML, so the replacement text goes
    // through the same conversion as the message.
    return MessagePreviewHtml(row, TextToHtml(FaceTagsAsText(row.Message, faceText), allowLinks));
}

// bodyHtml is inserted as it is, so the caller must pass finished HTML and not message text.
std::string MessagePreviewHtml(const history::TMessageSearchResult& row, std::string_view bodyHtml)
{
    TFontData font;
    StringToFont(row.Font, font, true);
    char color[8];
    const uint32_t c = uint32_t(font.Color) & 0xFFFFFF;  // 0x00BBGGRR
    // The colour holds red in its lowest byte while CSS wants red first: 0x00FF8000 is written as
    // 0080FF.
    std::snprintf(color, sizeof color, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    std::string style = "font-family:" + CssFontFamily(font.Name) + ";color:#" + color
        + ";font-size:" + std::to_string(font.Size) + "pt";
    if (font.Style & fsBold)
        style += ";font-weight:bold";
    if (font.Style & fsItalic)
        style += ";font-style:italic";
    // Underline and strike-out share one property, so both can be appended; two separate
    // declarations would leave just the last in force.
    style += ";text-decoration:";
    if (font.Style & fsUnderline)
        style += " underline ";
    if (font.Style & fsStrikeOut)
        style += " line-through ";
    return "<DIV style=\"" + style + "\">" + std::string(bodyHtml) + " </DIV>";
}

} // namespace talvane::windows

namespace talvane::windows {

TResultPage ResultPage(size_t rowCount, int32_t pageSize, int32_t pageIndex)
{
    TResultPage page;
    // No rows or no valid page size gives the default page; this also keeps the division below
    // from dividing by zero.
    if (rowCount == 0 || pageSize <= 0)
        return page;
    const size_t size = size_t(pageSize);
    const size_t count = (rowCount + size - 1) / size;
    page.PageCount = int32_t(std::min<size_t>(count, size_t(INT32_MAX)));
    // An index out of range moves to the nearest page. With 45 rows, size 20 and index 9 there are
    // 3 pages, so page 3 is returned with From 40 and Count 5.
    page.PageIndex = std::clamp(pageIndex, 1, page.PageCount);
    page.From = size_t(page.PageIndex - 1) * size;
    page.Count = std::min(size, rowCount - page.From);
    return page;
}

namespace {

// Keys compared as the lists compare login names and branch identifiers.
std::string Folded(std::string_view s)
{
    std::string out(s);
    // Folds ASCII letters only; the bytes of other characters stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

TManagerTreeNode UserNode(const TManagerTreeUser& u) { return { u.Caption, TNodeKind::User, u.Login, false, {} }; }

// Goes depth first, so the captions come in the order the tree shows them.
void AddRange(const TManagerTreeNode& node, std::vector<std::string>& range)
{
    if (node.Kind == TNodeKind::User)
        range.push_back(node.Caption);
    for (const TManagerTreeNode& c : node.Children)
        AddRange(c, range);
}

} // namespace

TManagerTree BuildManagerContactTree(const TManagerTreeInput& in)
{
    TManagerTree tree;
    // Folded logins already placed in the group view. A user appears once, in the first folder
    // that takes them.
    std::set<std::string> listed;
    if (!in.Organisation) {
        std::map<std::string, const TManagerTreeUser*> friends;
        for (const TManagerTreeUser& u : in.Friends)
            friends.emplace(Folded(u.Login), &u);
        for (const TManagerTreeInput::TGroup& g : in.Groups) {
            TManagerTreeNode folder { g.Name, TNodeKind::Folder, {}, false, {} };
            for (const std::string& member : g.Members) {
                auto f = friends.find(Folded(member));
                // Skips members who are not friends and friends whom an earlier group has already
                // taken.
                if (f == friends.end() || !listed.insert(f->first).second)
                    continue;
                folder.Children.push_back(UserNode(*f->second));
            }
            tree.Nodes.push_back(std::move(folder));
        }
        auto category = [&](const std::string& caption, const std::vector<TManagerTreeUser>& users) {
            TManagerTreeNode folder { caption, TNodeKind::Folder, {}, false, {} };
            for (const TManagerTreeUser& u : users) {
                const std::string key = Folded(u.Login);
                // The categories leave out the user's own login. Someone among both strangers and
                // blacklists shows up under strangers, which is filled first.
                if (key == Folded(in.OwnLogin) || !listed.insert(key).second)
                    continue;
                folder.Children.push_back(UserNode(u));
            }
            return folder;
        };
        // The friends come first, above the groups.
        tree.Nodes.insert(tree.Nodes.begin(), category(in.FriendsCaption, in.Friends));
        tree.Nodes.push_back(category(in.StrangersCaption, in.Strangers));
        tree.Nodes.push_back(category(in.BlacklistsCaption, in.Blacklists));
    } else {
        // Branches by identifier (the first of a repeated identifier takes its users).
        const size_t n = in.Branches.size();
        std::map<std::string, size_t> byID;
        for (size_t i = 0; i < n; ++i)
            byID.emplace(Folded(in.Branches[i].ID), i);
        // -1 marks a top branch. An unknown parent or a branch naming itself as parent leaves it
        // at that.
        std::vector<long> parent(n, -1);
        for (size_t i = 0; i < n; ++i) {
            auto p = byID.find(Folded(in.Branches[i].ParentID));
            if (p == byID.end() || p->second == i)
                continue;
            // A parent chain that comes back here would hold the branch nowhere: it stays on top.
            size_t at = p->second;
            bool loops = false;
            // If A names B as parent and B names A, A goes under B first; for B the walk from A
            // then meets B, so B stays on top and both remain reachable. The accepted links thus
            // form no cycle, which the recursion in make relies on.
            for (size_t steps = 0; parent[at] >= 0 && steps <= n; ++steps) {
                if (size_t(parent[at]) == i) {
                    loops = true;
                    break;
                }
                at = size_t(parent[at]);
            }
            if (!loops)
                parent[i] = long(p->second);
        }
        std::vector<std::vector<const TManagerTreeUser*>> staff(n);
        for (const TManagerTreeUser& u : in.Friends) {
            auto b = byID.find(Folded(u.BranchID));
            // A friend whose branch is not in the list gets no node and so is missing from Range
            // too.
            if (b != byID.end())
                staff[b->second].push_back(&u);
        }
        std::vector<std::vector<size_t>> children(n);
        for (size_t i = 0; i < n; ++i)
            if (parent[i] >= 0)
                children[size_t(parent[i])].push_back(i);
        // A std::function, because the lambda has to call itself. Within a branch its users come
        // before its sub-branches.
        std::function<TManagerTreeNode(size_t)> make = [&](size_t i) {
            TManagerTreeNode node { in.Branches[i].Caption, TNodeKind::Folder, in.Branches[i].ID, !children[i].empty(), {} };
            for (const TManagerTreeUser* u : staff[i])
                node.Children.push_back(UserNode(*u));
            for (size_t c : children[i])
                node.Children.push_back(make(c));
            return node;
        };
        for (size_t i = 0; i < n; ++i)
            if (parent[i] < 0)
                tree.Nodes.push_back(make(i));
    }
    // Runs on the finished tree, so Range holds the users that really got a node.
    for (const TManagerTreeNode& node : tree.Nodes)
        AddRange(node, tree.Range);
    return tree;
}

} // namespace talvane::windows
