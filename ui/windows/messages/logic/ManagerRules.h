// The message manager's rules: the page bar, the captions of users and teams, the rows' texts,
// the export file's name and lines, and the kinds of the tree's nodes. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/TalvaneTypes.h"
#include "store/history/TalvaneDBHistory.h"

namespace talvane::windows {

using history::kHistoryAllTime;
using history::kHistoryMobileSMS;
using history::kHistoryUserMessage;
using history::kHistoryUserSMS;
using history::TMessageSearchResult;
using history::TSystemMessageSearchResult;
using history::TTalvaneDBHistory;

// The tree's node kinds.
enum class TNodeKind : int { Folder = 0, User = 1, Team = 2, System = 3, Search = 4, Mobile = 5 };

// What the pages read for each kind; Folder and Search have no pages.
bool NodeHasPages(TNodeKind kind);
// The history's team number of a node's messages (user: -2, which takes chat and short
// messages with the user; the short-message node: -3).
int32_t NodeQueryTeam(TNodeKind kind, int32_t teamID);
// Kinds whose pop-up menu exports.
bool NodeExports(TNodeKind kind);

// The page bar.
inline constexpr int32_t kLastPage = 1000000;
struct TPagerState {
    int32_t RecordCount = 0, PageCount = 0, PageIndex = 0;
    bool First = false, Prev = false, Next = false, Last = false;
    std::string Label;
};
TPagerState PagerFor(int32_t recordCount, int32_t pageCount, int32_t pageIndex, std::string_view labelFormat);

// One page of the search results the window holds: the page shown (kLastPage and anything past
// the end: the last page; below 1: the first), the page count, and the rows it covers. No rows:
// page 0 of 0.
struct TResultPage {
    int32_t PageIndex = 0, PageCount = 0;
    size_t From = 0, Count = 0;
};
TResultPage ResultPage(size_t rowCount, int32_t pageSize, int32_t pageIndex);

// The contact part of the tree, before the teams: the custom friend groups, or the
// organisation's branches with their employees, then the friends, strangers and blacklist.
struct TManagerTreeNode {
    std::string Caption;
    TNodeKind Kind = TNodeKind::Folder;
    std::string Key;          // a user's login name, or a branch's identifier
    bool Collapsed = false;   // a branch that took others in shows closed
    std::vector<TManagerTreeNode> Children;
};
struct TManagerTreeUser {
    std::string Login;
    std::string Caption;    // UserCaption
    std::string BranchID;
};
struct TManagerTreeInput {
    bool Organisation = false;
    // The custom groups as the friends' pages show them (none when groups are hidden).
    struct TGroup {
        std::string Name;
        std::vector<std::string> Members;
    };
    std::vector<TGroup> Groups;
    struct TBranch {
        std::string ID, ParentID, Caption;
    };
    std::vector<TBranch> Branches;
    std::vector<TManagerTreeUser> Friends, Strangers, Blacklists;   // in list order
    std::string OwnLogin;
    std::string FriendsCaption, StrangersCaption, BlacklistsCaption;
};
struct TManagerTree {
    std::vector<TManagerTreeNode> Nodes;
    std::vector<std::string> Range;   // the users' captions for the range list, in tree order
};
// Without the organisation: the groups, each with its members found among the friends (ignoring
// letter case), then the friends (moved to the top), strangers and blacklist, each without the
// own login and without anyone listed before. With it: the branches, each under its parent
// (identifiers ignoring case; a branch whose parent chain loops stays at the top), the friends
// as the first children of their branch in list order; users of an unknown branch are left out.
TManagerTree BuildManagerContactTree(const TManagerTreeInput& in);

// "shown<login>", or the login alone without a shown name.
std::string UserCaption(std::string_view showName, std::string_view login);
// "name<team number text:number>", or the number alone without a name.
std::string TeamCaption(std::string_view name, std::string_view teamNumText, int32_t teamID);

// A node's caption as a file name: "<" to "[", ">" to "]", ":" to " ", then ".TXT"; any other
// character a file name cannot hold becomes "_".
std::string ExportFileName(std::string_view caption);

// The text of a stored message with each face tag as "【" + faceText + "】".
std::string FaceTagsAsText(std::string_view text, std::string_view faceText);

// One exported line (no line end): sender, " -> " receiver for short messages, the date, the
// time, ": " and the text.
std::string ExportLine(std::string_view senderCaption, std::string_view receiverCaption, bool shortMessage,
    std::string_view date, std::string_view time, std::string_view text);

// The content column of a system row: "系统广播" or "系统广告", "：" and the title.
std::string SystemRowContent(const history::TSystemMessageSearchResult& row, std::string_view broadcastText,
    std::string_view adText);

// A stored time (days since 30 December 1899, local) as "yyyy-mm-dd" and "hh:mm:ss"; a
// header's time is the time alone on the day of now, else both.
std::string ShortDate(TDateTime when);
std::string LongTime(TDateTime when);
std::string HeaderTime(TDateTime when, TDateTime now);

// The preview markup of a message: the text escaped (links when allowed) in a DIV with the
// message's font; faces show as text.
std::string MessagePreviewHtml(const history::TMessageSearchResult& row, bool allowLinks, std::string_view faceText);
// The same around a body already turned into markup (faces as pictures).
std::string MessagePreviewHtml(const history::TMessageSearchResult& row, std::string_view bodyHtml);

} // namespace talvane::windows
