/*
 * Checks the plain functions that prepare what the messages manager shows: pager state, captions,
 * export names, row texts, preview HTML, times, result pages and the contact tree. Most tests run
 * a table of inputs against exact results, so changing a separator or a rounding shows up as a
 * failed row. The trees are first turned into indented text by TreeText, which makes order,
 * nesting and collapsed folders comparable in one string.
 */
#include "ui/windows/messages/logic/ManagerRules.h"

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

TEST(ManagerRules, PagerTable)
{
    const char* format = "%d 条记录，第 %d 页、共 %d 页";
    struct Case {
        // Pages count from 1, and 0 stands for no pages at all. First and Prev need an index above
        // 1, Next and Last one below the page count. The label takes the index before the page
        // count, the reverse of the order of these fields.
        int32_t records, pages, index;
        bool first, prev, next, last;
        const char* label;
    } cases[] = {
        {0, 0, 0, false, false, false, false, "0 条记录，第 0 页、共 0 页"},
        {45, 3, 3, true, true, false, false, "45 条记录，第 3 页、共 3 页"},
        {45, 3, 1, false, false, true, true, "45 条记录，第 1 页、共 3 页"},
        {45, 3, 2, true, true, true, true, "45 条记录，第 2 页、共 3 页"},
        {5, 1, 1, false, false, false, false, "5 条记录，第 1 页、共 1 页"},
    };
    for (const auto& c : cases) {
        const TPagerState p = PagerFor(c.records, c.pages, c.index, format);
        EXPECT_EQ(p.First, c.first) << c.label;
        EXPECT_EQ(p.Prev, c.prev) << c.label;
        EXPECT_EQ(p.Next, c.next) << c.label;
        EXPECT_EQ(p.Last, c.last) << c.label;
        EXPECT_EQ(p.Label, c.label);
    }
}

TEST(ManagerRules, CaptionsAndExportNames)
{
    EXPECT_EQ(UserCaption("小明", "ming"), "小明<ming>");
    EXPECT_EQ(UserCaption("", "ming"), "ming");
    EXPECT_EQ(TeamCaption("多人对话", "群号码", 1001), "多人对话<群号码:1001>");
    EXPECT_EQ(TeamCaption("", "群号码", 1001), "1001");

    // Characters that would break a file name are replaced: angle brackets become square ones, a
    // colon a blank and a slash an underscore. Dots stay, but without slashes the result remains a
    // single name in the export folder.
    struct Case { const char* caption; const char* file; } cases[] = {
        {"小明<ming>", "小明[ming].TXT"},
        {"多人对话<群号码:1001>", "多人对话[群号码 1001].TXT"},
        {"手机短信", "手机短信.TXT"},
        {"../../etc/x", ".._.._etc_x.TXT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportFileName(c.caption), c.file) << c.caption;
}

TEST(ManagerRules, NodeKindsReadTheirRows)
{
    // Users and mobiles are read through fixed history constants, while a team is read by its own
    // number. Having pages and being exportable are separate matters: a System node has the first
    // but not the second.
    EXPECT_EQ(NodeQueryTeam(TNodeKind::User, 0), history::kHistoryUserSMS) << "chat and short messages with the user";
    EXPECT_EQ(NodeQueryTeam(TNodeKind::Mobile, 0), history::kHistoryMobileSMS);
    EXPECT_EQ(NodeQueryTeam(TNodeKind::Team, 1001), 1001);
    EXPECT_FALSE(NodeHasPages(TNodeKind::Folder));
    EXPECT_FALSE(NodeHasPages(TNodeKind::Search));
    EXPECT_TRUE(NodeHasPages(TNodeKind::System));
    EXPECT_FALSE(NodeExports(TNodeKind::System));
    EXPECT_TRUE(NodeExports(TNodeKind::Mobile));
}

TEST(ManagerRules, RowTexts)
{
    // A face tag counts only with 32 hexadecimal digits in either letter case; anything shorter,
    // such as the xyz below, stays as typed.
    const std::string face = "[IMG:0123456789abcdef0123456789ABCDEF]";
    EXPECT_EQ(FaceTagsAsText("a" + face + "b", "表情"), "a【表情】b");
    EXPECT_EQ(FaceTagsAsText("[IMG:xyz]", "表情"), "[IMG:xyz]");
    // The carriage return and the line feed each become one blank, hence the two blanks in the
    // result. A record thus stays on one line of the export.
    EXPECT_EQ(ExportLine("我<me>", "138", true, "2026-12-14", "10:00:00", "hi\r\nthere"),
        "我<me> -> 138 2026-12-14 10:00:00: hi  there");
    EXPECT_EQ(ExportLine("我<me>", "", false, "d", "t", "x"), "我<me> d t: x");
    history::TSystemMessageSearchResult row;
    row.Title = "维护";
    row.MessageType = 0;
    EXPECT_EQ(SystemRowContent(row, "系统广播", "系统广告"), "系统广播：维护");
    row.MessageType = 2;
    EXPECT_EQ(SystemRowContent(row, "系统广播", "系统广告"), "系统广告：维护");
}

TEST(ManagerRules, PreviewCarriesTheFontAndEscapesTheText)
{
    history::TMessageSearchResult row;
    // The colour is stored with blue in the high byte and red in the low one, so $000000FF has to
    // come out as #FF0000. Copying the digits unchanged would give blue.
    row.Font = "\"Arial\", 12, [Bold|Underline], [$000000FF]";
    row.Message = "<script>x</script>";
    const std::string html = MessagePreviewHtml(row, false, "表情");
    EXPECT_NE(html.find("color:#FF0000"), std::string::npos) << html;
    EXPECT_NE(html.find("font-size:12pt;font-weight:bold"), std::string::npos) << html;
    EXPECT_NE(html.find("text-decoration: underline "), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
}

TEST(ManagerRules, StoredTimesTable)
{
    // The whole part counts days from 1899-12-30, so 2.0 is the first of January 1900, and the
    // fraction is the share of the day. 0.99999 of a day is 86399.1 seconds, which must stay
    // 23:59:59 and not roll over to the next date.
    struct Case { TDateTime when; const char* date; const char* time; } cases[] = {
        {2.0, "1900-01-01", "00:00:00"},
        {45000.5, "2023-03-15", "12:00:00"},
        {46005.99999, "2025-12-14", "23:59:59"},
        {36526.25, "2000-01-01", "06:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortDate(c.when), c.date) << c.when;
        EXPECT_EQ(LongTime(c.when), c.time) << c.when;
    }
    EXPECT_EQ(HeaderTime(45000.5, 45000.9), "12:00:00") << "today: the time alone";
    // Only 0.6 of a day has passed, yet the date appears: the whole day numbers are compared, not
    // the hours between.
    EXPECT_EQ(HeaderTime(45000.5, 45001.1), "2023-03-15 12:00:00");
}

// The search results a page at a time: the page asked for, clamped into the pages there are.
TEST(ManagerRules, ResultPagesTable)
{
    // The page count is rows / size rounded up, and From is (index - 1) * size. For 2500 rows at
    // 30 a page that is 84 pages, the last starting at 83 * 30 = 2490 with 10 rows left. Index 0
    // comes out only when there are no pages.
    struct TCase {
        size_t rows;
        int32_t size, asked;
        int32_t index, count;
        size_t from, shown;
    } cases[] = {
        { 0, 20, 1, 0, 0, 0, 0 },                // nothing found: page 0 of 0
        { 0, 20, kLastPage, 0, 0, 0, 0 },
        { 1, 20, 1, 1, 1, 0, 1 },
        { 20, 20, 1, 1, 1, 0, 20 },
        { 21, 20, 2, 2, 2, 20, 1 },              // the last page holds the rest
        { 2500, 20, 1, 1, 125, 0, 20 },          // far past the old cut at 2,000
        { 2500, 20, 101, 101, 125, 2000, 20 },
        { 2500, 20, kLastPage, 125, 125, 2480, 20 },
        { 2500, 30, kLastPage, 84, 84, 2490, 10 },
        { 2500, 20, 0, 1, 125, 0, 20 },          // below the first: the first
        { 2500, 20, -5, 1, 125, 0, 20 },
        { 5, 0, 1, 0, 0, 0, 0 },                 // no page size: nothing
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.size) + " a page, page " + std::to_string(c.asked));
        const TResultPage p = ResultPage(c.rows, c.size, c.asked);
        EXPECT_EQ(p.PageIndex, c.index);
        EXPECT_EQ(p.PageCount, c.count);
        EXPECT_EQ(p.From, c.from);
        EXPECT_EQ(p.Count, c.shown);
    }
}

namespace {

// The tree as text: one line a node, two blanks a level, "+" before a collapsed folder, "@"
// before a user with its key.
std::string TreeText(const std::vector<TManagerTreeNode>& nodes, int depth = 0)
{
    std::string out;
    for (const TManagerTreeNode& n : nodes) {
        out += std::string(size_t(depth) * 2, ' ') + (n.Collapsed ? "+" : "") + (n.Kind == TNodeKind::User ? "@" + n.Key + " " : "")
            + n.Caption + "\n";
        out += TreeText(n.Children, depth + 1);
    }
    return out;
}

TManagerTreeInput Categories()
{
    TManagerTreeInput in;
    // Spelled unlike the "me" and "ME" in the friends lists, so leaving out the own login has to
    // ignore letter case.
    in.OwnLogin = "Me";
    in.FriendsCaption = "我的好友";
    in.StrangersCaption = "陌生人";
    in.BlacklistsCaption = "黑名单";
    return in;
}

} // namespace

TEST(ManagerRules, ContactTreeWithoutTheOrganisation)
{
    struct TCase {
        const char* name;
        TManagerTreeInput in;
        const char* tree;
        std::vector<std::string> range;
    };
    std::vector<TCase> cases;
    {
        TCase c { "groups take their members from the friends; the friends come first", Categories(), nullptr, {} };
        // Each contact lands in one place only, and the first one wins. Bob is taken by the first
        // group, so he is missing from the last one; dave is taken by that group, so he is missing
        // from the strangers. "CAROL" finds carol, and "nobody" is dropped for not being a friend.
        c.in.Friends = { { "bob", "鲍勃<bob>", "" }, { "carol", "carol", "" }, { "dave", "dave", "" }, { "me", "我<me>", "" } };
        c.in.Groups = { { "同事", { "CAROL", "nobody", "bob" } }, { "空组", {} }, { "家人", { "bob", "dave" } } };
        c.in.Strangers = { { "eve", "eve", "" }, { "dave", "dave", "" } };
        c.in.Blacklists = { { "mallory", "mallory", "" } };
        c.tree = "我的好友\n"
                 "同事\n  @carol carol\n  @bob 鲍勃<bob>\n"
                 "空组\n"
                 "家人\n  @dave dave\n"
                 "陌生人\n  @eve eve\n"
                 "黑名单\n  @mallory mallory\n";
        // The range lists the captions of the users in the order of the tree, not that of the
        // input.
        c.range = { "carol", "鲍勃<bob>", "dave", "eve", "mallory" };
        cases.push_back(std::move(c));
    }
    {
        TCase c { "no groups: the three lists, the own login left out", Categories(), nullptr, {} };
        c.in.Friends = { { "bob", "bob", "" }, { "ME", "ME", "" } };
        c.in.Strangers = { { "bob", "bob", "" } };
        c.tree = "我的好友\n  @bob bob\n陌生人\n黑名单\n";
        c.range = { "bob" };
        cases.push_back(std::move(c));
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TManagerTree tree = BuildManagerContactTree(c.in);
        EXPECT_EQ(TreeText(tree.Nodes), c.tree);
        EXPECT_EQ(tree.Range, c.range);
    }
}

TEST(ManagerRules, ContactTreeOfTheOrganisation)
{
    TManagerTreeInput in = Categories();
    in.Organisation = true;
    in.Groups = { { "同事", { "bob" } } };   // groups are not shown beside the branches
    // Children listed before their parents, identifiers in another letter case, a loop, a
    // branch of its own and an unknown parent.
    in.Branches = { { "dev-a", "DEV", "开发一组" }, { "dev", "hq", "开发部" }, { "HQ", "", "总部" },
        { "x", "y", "环甲" }, { "y", "x", "环乙" }, { "self", "self", "自己" }, { "lost", "gone", "孤立" } };
    // The third field names the branch, again in any letter case. Dave's branch does not exist, so
    // he appears neither in the tree nor in the range.
    in.Friends = { { "bob", "鲍勃<bob>", "DEV-A" }, { "carol", "carol", "hq" }, { "dave", "dave", "nowhere" },
        { "erin", "erin", "dev-a" } };
    in.Strangers = { { "eve", "eve", "hq" } };
    const TManagerTree tree = BuildManagerContactTree(in);
    // A branch's users come before its sub-branches, and only branches with sub-branches are
    // collapsed. In the loop, x goes under y and y becomes a root; a branch that is its own parent
    // or has an unknown one is a root as well. Groups and strangers are left out.
    EXPECT_EQ(TreeText(tree.Nodes),
        "+总部\n  @carol carol\n  +开发部\n    开发一组\n      @bob 鲍勃<bob>\n      @erin erin\n"
        "+环乙\n  环甲\n"
        "自己\n"
        "孤立\n");
    EXPECT_EQ(tree.Range, (std::vector<std::string> { "carol", "鲍勃<bob>", "erin" }));
}
