// The chat view's blocks against expected HTML kept in snapshots/ beside this file. A changed
// block is a changed look: update a snapshot on purpose by running the test with
// TALVANE_UPDATE_SNAPSHOTS=1 and reading the difference.
#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/logic/ChatFaces.h"

#include "tests/support/HostileTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using namespace talvane::conversation;

namespace {

// 2026-12-13 (a Sunday), as days since 1899-12-30.
constexpr talvane::TDateTime kToday = 46369.0;
// Half past three in the afternoon: the whole part counts days and the fraction is the time of
// day. A fixed moment keeps the results the same whenever the tests run.
constexpr talvane::TDateTime kNow = kToday + 15.5 / 24;

// Points into the source tree, not the build folder, so an update run changes the files kept
// beside the test.
std::string SnapshotPath(const std::string& name)
{
    return std::string(TALVANE_SOURCE_DIR) + "/tests/ui/conversation/logic/snapshots/" + name + ".html";
}

// Compares the HTML with its snapshot, or rewrites the snapshot and compares nothing in update
// mode. Both paths add one newline at the end, and binary mode keeps line ends as they are. A
// missing file ends only this helper, so the caller's later snapshots are still checked.
void ExpectSnapshot(const std::string& name, const std::string& html)
{
    const std::string path = SnapshotPath(name);
    // Only the presence of the variable counts: even an empty value or 0 turns updating on.
    if (std::getenv("TALVANE_UPDATE_SNAPSHOTS")) {
        std::ofstream(path, std::ios::binary) << html << "\n";
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no snapshot " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(html + "\n", expected.str()) << name;
}

// Knows one shortcut face and one received picture, whose id is 32 times 'a'. Any other id gives
// an empty path, which stands for a picture with no file here.
class TFaces : public IFaceSource {
public:
    const std::vector<TShortcutFace>& BuiltInFaces() const override { return faces_; }
    std::string CustomFaceFile(std::string_view) const override { return {}; }
    std::string ReceivedFaceFile(std::string_view id) const override
    {
        return id == std::string(32, 'a') ? "/u/ReceivedFaces/" + std::string(32, 'a') + ".gif" : std::string();
    }

private:
    std::vector<TShortcutFace> faces_ {{"/:)", "/prog/Faces/smile.gif"}};
};

// Turns message text into body HTML with fixed paths. The callback builds ids from the face id and
// its position, as in "x_1_1_7" for id x at position 7, so snapshots do not change between runs.
// The temporary TFaces lives until the call has finished.
std::string Body(const std::string& text, bool pictures)
{
    TFaceHtmlOptions o;
    o.ShowImages = pictures;
    o.MakeLinks = true;
    o.ProgressPicture = "/prog/Images/progress.gif";
    return MessageTextToHtml(text, TFaces(), o, [](std::string_view id, size_t pos) {
        return std::string(id) + "_1_1_" + std::to_string(pos);
    }).Html;
}

} // namespace

// A time on the same day as kNow shows only the clock, any other day shows the date too. The day
// is judged after rounding to whole seconds: 86399.6 seconds become 86400, which is midnight of
// the next day. Not-a-number falls back to day zero, and values out of range stop at the first or
// last date.
TEST(ChatBlocks, HeaderTimes)
{
    struct Case {
        talvane::TDateTime at;
        std::string text;
    } cases[] = {
        {kToday + (9 * 3600 + 5 * 60 + 7) / 86400.0, "09:05:07"},
        {kToday, "00:00:00"},
        {kToday + 86399.6 / 86400.0, "2026-12-14 00:00:00"},   // rounds into the next day
        {kToday - 1 + 0.75, "2026-12-12 18:00:00"},             // yesterday: date and time
        {kToday - 365, "2025-12-13 00:00:00"},
        {2.0, "1900-01-01 00:00:00"},
        // A peer's time that is no date stays a date.
        {std::numeric_limits<double>::quiet_NaN(), "1899-12-30 00:00:00"},
        {std::numeric_limits<double>::infinity(), "9999-12-31 00:00:00"},
        {1e300, "9999-12-31 00:00:00"},
        {-1e300, "0001-01-01 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderTime(c.at, kNow), c.text) << c.at;
}

TEST(ChatBlocks, FontsAndColours)
{
    // Delphi-style font text: quoted name, size, style set and colour, either a named constant or
    // a hex number.
    TBlockFont f = BlockFontFromText("\"Arial\", 12, [Bold|Underline], [clRed]");
    EXPECT_EQ(f.Name, "Arial");
    EXPECT_EQ(f.Size, 12);
    EXPECT_TRUE(f.Bold && f.Underline && !f.Italic && !f.StrikeOut);
    EXPECT_EQ(HtmlColor(f.Color), "#FF0000");
    // Writing the font out and reading it again must keep name and colour.
    EXPECT_EQ(BlockFontFromText(BlockFontText(f)).Name, "Arial");
    EXPECT_EQ(BlockFontFromText(BlockFontText(f)).Color, f.Color);
    // Sizes are held between 6 and 72, so 5000 gives 72 and -3 gives 6. Hex colours have blue in
    // the high byte, so $00FF0000 becomes #0000FF. Unreadable text gives the default font, 宋体 9 in
    // black. With a bad size the name read so far is kept, but size and colour take their
    // defaults, even though clRed follows.
    struct Case {
        std::string text;
        std::string name;
        int size;
        std::string color;
    } cases[] = {
        {"\"宋体\", 9, [], [$00686868]", "宋体", 9, "#686868"},
        {"\"Huge\", 5000, [], [clBlack]", "Huge", 72, "#000000"},
        {"\"Tiny\", -3, [], [clBlack]", "Tiny", 6, "#000000"},
        {"\"Sys\", 10, [], [clWindowText]", "Sys", 10, "#000000"},
        {"\"Blue\", 10, [Italic], [$00FF0000]", "Blue", 10, "#0000FF"},
        {"broken", "宋体", 9, "#000000"},
        {"", "宋体", 9, "#000000"},
        {"\"NoSize\", x, [], [clRed]", "NoSize", 9, "#000000"},
    };
    for (const auto& c : cases) {
        TBlockFont g = BlockFontFromText(c.text);
        EXPECT_EQ(g.Name, c.name) << c.text;
        EXPECT_EQ(g.Size, c.size) << c.text;
        EXPECT_EQ(HtmlColor(g.Color), c.color) << c.text;
    }
}

// Blocks are copied from earlier ones and then changed, so an edit to peer or mine also alters the
// snapshots of the blocks derived from them.
TEST(ChatBlocks, MessageSnapshots)
{
    TMessageBlock peer;
    peer.Color = THeaderColor::Peer;
    peer.ShownName = "李四<10002>";
    peer.SendTime = kToday + (14 * 3600 + 3 * 60) / 86400.0;
    peer.Font = BlockFontFromText("\"宋体\", 10, [Bold|Italic], [clNavy]");
    peer.BodyHtml = Body("你好 /:) see http://example.com/a?b=1 [IMG:" + std::string(32, 'a') + "]", true);
    ExpectSnapshot("peer-today", MessageBlockHtml(peer, kNow));

    TMessageBlock mine = peer;
    mine.Color = THeaderColor::Me;
    mine.ShownName = "张三<10001>";
    mine.SendTime = kToday - 1 + 0.25;
    mine.Font = BlockFontFromText("\"Arial\", 9, [Underline|Strikeout], [clBlack]");
    // The line break is a lone carriage return, without a line feed.
    mine.BodyHtml = Body("line one\rline two", true);
    ExpectSnapshot("mine-yesterday", MessageBlockHtml(mine, kNow));

    TMessageBlock failed = mine;
    failed.SendTime = kToday + 0.5;
    failed.Failed = true;
    failed.FailedText = "消息发送超时";
    // Pictures are off here, and the id of 32 times 'b' has no file in TFaces.
    failed.BodyHtml = Body("[IMG:" + std::string(32, 'b') + "] /:)", false);
    ExpectSnapshot("failed", MessageBlockHtml(failed, kNow));

    TMessageBlock grey = peer;
    grey.Color = THeaderColor::System;
    grey.ShownName = "李四";
    // 6842472 is 0x686868, a grey whose three bytes are equal, so byte order makes no difference.
    grey.Font.Color = 6842472;
    // Only the block's own flag is off. The body was copied from peer and had been built with
    // links on.
    grey.MakeLinks = false;
    ExpectSnapshot("recent-history", HistoryRuleHtml() + MessageBlockHtml(grey, kNow) + HistoryRuleHtml());

    // Covers three places where a peer's text enters the block: the name tries to close a tag, the
    // font name tries to end its style rule, and the text puts a quote inside a link address.
    TMessageBlock hostile = peer;
    hostile.ShownName = "\"><script>alert(1)</script>";
    hostile.Font = BlockFontFromText("\"Arial'; color:red;} body{background:url(javascript:x)\", 9, [], [clBlack]");
    hostile.BodyHtml = Body("<img src=x onerror=alert(1)> http://x\"onclick=\"y", true);
    ExpectSnapshot("hostile", MessageBlockHtml(hostile, kNow));

    ExpectSnapshot("shake-notice", ShakeNoticeHtml("/prog/Images/Info.png", "您给 <李四> 发送了一个闪屏震动。"));
}

TEST(ChatBlocks, HostileTextsStayText)
{
    // Every hostile string as name, font and text: the only tags are the block's own.
    for (const std::string& s : hostile::Texts()) {
        TMessageBlock b;
        b.ShownName = s;
        b.Font.Name = s;
        b.BodyHtml = Body(s, true);
        b.MakeLinks = true;
        const std::string html = MessageBlockHtml(b, kNow);
        size_t tags = 0;
        // Visits each '<' in the result. Escaped text contains none, so each one found must begin
        // a tag the block writes itself. The comparison is case-sensitive, with DIV in capitals
        // and the others in small letters.
        for (size_t p = html.find('<'); p != std::string::npos; p = html.find('<', p + 1)) {
            const std::string_view rest = std::string_view(html).substr(p);
            const bool own = rest.starts_with("<DIV ") || rest.starts_with("</DIV>") || rest.starts_with("<br>")
                || rest.starts_with("<a href=\"http://") || rest.starts_with("</a>") || rest.starts_with("<font ")
                || rest.starts_with("</font>");
            EXPECT_TRUE(own) << s << "\n" << html;
            ++tags;
        }
        // Without a lower bound, an empty result would pass, because the loop would have nothing
        // to check.
        EXPECT_GE(tags, 4u);
    }
}

TEST(ChatBlocks, ScriptsCarryArgumentsAsLiterals)
{
    const std::string s = AppendBlockScript("</script><b>\"'\\\n\xe2\x80\xa8", 2000, true);
    EXPECT_NE(s.find("\"\\u003c/script\\u003e\\u003cb\\u003e\\\"'\\\\\\n\\u2028\""), std::string::npos) << s;
    EXPECT_NE(s.find(",2000,true)"), std::string::npos);
    // The text tries to end the string and start a call of its own. With its quotes escaped it
    // remains one argument.
    EXPECT_NE(EndBlockScript("Action1", "\"); alert(1); (\"").find("\"\\\"); alert(1); (\\\"\""), std::string::npos);
    // A plain path goes in and a file URL comes out, with the space written as %20.
    EXPECT_NE(SetPictureScript("x", "/u/a b.gif").find("\"file:///u/a%20b.gif\""), std::string::npos);
}
