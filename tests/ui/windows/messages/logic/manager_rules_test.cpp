#include "ui/windows/messages/logic/ManagerRules.h"

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

TEST(ManagerRules, PagerTable)
{
    const char* format = "%d 条记录，第 %d 页、共 %d 页";
    struct Case {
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
    const std::string face = "[IMG:0123456789abcdef0123456789ABCDEF]";
    EXPECT_EQ(FaceTagsAsText("a" + face + "b", "表情"), "a【表情】b");
    EXPECT_EQ(FaceTagsAsText("[IMG:xyz]", "表情"), "[IMG:xyz]");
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
    EXPECT_EQ(HeaderTime(45000.5, 45001.1), "2023-03-15 12:00:00");
}
