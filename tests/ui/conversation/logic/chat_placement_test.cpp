/*
 * Checks where chat windows and their history strips land on the screen, and what a chat window's
 * header, hint and caption say. The placement tests pass rectangles, in left, top, right, bottom
 * order, to free functions and compare the results to the pixel. The header tests fill a
 * THeaderFacts, hand it to BuildHeader with a default THeaderTexts and read back an optional
 * header, a hint and whether the client is enabled. No state passes between tests, but the team
 * test changes one facts object step by step, so its checks depend on their order.
 */
#include "ui/conversation/logic/ChatPlacement.h"
#include "ui/conversation/logic/ChatHeader.h"

#include "core/common/TalvaneTypes.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

// A window opens 20 right and 20 down from the previous one. If its own stored size then runs past
// the right or bottom edge, the cascade restarts at the work area's corner. The first window takes
// its stored place, pushed back inside if needed: left 1000 with width 719 becomes 1280 - 719 =
// 561.
TEST(ChatPlacement, CascadeTable)
{
    const TRect work {0, 0, 1280, 1000};
    // Width 719 and height 468 set the limits in the rows below: left 561 ends at 1280 and fits,
    // 562 ends at 1281 and does not; top 532 ends at 1000 and fits, 533 does not.
    const TRect stored {100, 100, 100 + 719, 100 + 468};
    struct Case {
        std::string name;
        std::optional<TRect> previous;
        TRect stored;
        TPoint at;
    } cases[] = {
        {"first at its stored place", std::nullopt, stored, {100, 100}},
        {"next 20 right and down", TRect {100, 100, 819, 568}, stored, {120, 120}},
        {"from the newest, whatever its size", TRect {300, 50, 400, 90}, stored, {320, 70}},
        {"right edge just fits", TRect {541, 10, 1260, 478}, stored, {561, 30}},
        {"past the right edge", TRect {542, 10, 1261, 478}, stored, {0, 0}},
        {"bottom edge just fits", TRect {10, 512, 729, 980}, stored, {30, 532}},
        {"past the bottom edge", TRect {10, 513, 729, 981}, stored, {0, 0}},
        {"first stored off screen", std::nullopt, TRect {-50, 900, 669, 1368}, {0, 532}},
        {"first stored past the right", std::nullopt, TRect {1000, 10, 1719, 478}, {561, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CascadePosition(c.previous, c.stored, work), c.at) << c.name;
    // A work area that does not start at the screen's corner (a panel above it).
    const TRect panel {0, 30, 1280, 1000};
    // 620 + 719 = 1339 is past 1280, so the cascade restarts, at top 30 because the corner is that
    // of the work area.
    EXPECT_EQ(CascadePosition(TRect {600, 600, 1319, 1068}, stored, panel), (TPoint {0, 30}));
    EXPECT_EQ(ClampToWorkArea(TRect {5, 0, 724, 468}, panel), (TRect {5, 30, 724, 498}));
    // Larger than the work area: keeps its size, starts at the edge.
    EXPECT_EQ(ClampToWorkArea(TRect {50, 50, 2050, 1550}, work), (TRect {0, 0, 2000, 1500}));
}

// The strip keeps the frame's left and right and leaves a gap of 2. It is tried below, then above,
// then along the bottom edge over the window: a frame from 100 to 990 would need 1150 below or -60
// above, so the strip ends at 1000.
TEST(ChatPlacement, HistoryStripStaysOnTheScreen)
{
    const TRect work {0, 0, 1280, 1000};
    struct Case {
        std::string name;
        TRect frame;
        TRect strip;
    } cases[] = {
        {"below the window", {100, 100, 650, 400}, {100, 402, 650, 560}},
        {"just fits below", {100, 100, 650, 840}, {100, 842, 650, 1000}},
        {"above when it would run off the bottom", {100, 600, 650, 900}, {100, 440, 650, 598}},
        {"along the bottom when neither fits", {100, 100, 650, 990}, {100, 842, 650, 1000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryStripRect(c.frame, 158, work), c.strip) << c.name;
    // A work area below a top panel: above means below the panel.
    EXPECT_EQ(HistoryStripRect({0, 190, 550, 900}, 158, {0, 30, 1280, 1000}), (TRect {0, 30, 550, 188}));
    // Ten pixels decide: top 190 gives 190 - 2 - 158 = 30, just under the panel, while 180 gives
    // 20 and sends the strip to the bottom.
    EXPECT_EQ(HistoryStripRect({0, 180, 550, 900}, 158, {0, 30, 1280, 1000}), (TRect {0, 842, 550, 1000}));
}

namespace {

// The user is logged in and online here, so a hint can come from the peer's side alone until a
// case changes the user's own facts.
THeaderFacts User(uint8_t state)
{
    THeaderFacts f;
    f.MyRecord = true;
    f.MyState = talvane::stOnline;
    f.Peer.Known = true;
    f.Peer.LoginName = "10002";
    f.Peer.ShownName = "Li";
    f.Peer.State = state;
    return f;
}

} // namespace

TEST(ChatHeader, UserWindowTable)
{
    const THeaderTexts t;
    struct Case {
        std::string name;
        THeaderFacts facts;
        std::string header, hint;
        bool enabled = true;
    };
    // Hints have a precedence, which the cases pin by combining facts: the peer's state is
    // reported before the user's own away state.
    std::vector<Case> cases;
    cases.push_back({"online", User(talvane::stOnline), "发送至: Li(在线)", ""});
    {
        THeaderFacts f = User(talvane::stOnline);
        f.Peer.ShownName.clear();
        cases.push_back({"no shown name: login", f, "发送至: 10002(在线)", ""});
    }
    cases.push_back({"offline", User(talvane::stOffline), "发送至: Li(离线)", "对方也许无法回复，因为其状态为(离线)"});
    cases.push_back({"hidden reads offline", User(talvane::stHidden), "发送至: Li(离线)", "对方也许无法回复，因为其状态为(离线)"});
    {
        THeaderFacts f = User(talvane::stLeave);
        f.Peer.LeaveMessage = "lunch";
        cases.push_back({"away with its text", f, "发送至: Li(lunch)", "对方也许无法回复，因为其状态为(lunch)"});
    }
    cases.push_back({"away without text", User(talvane::stLeave), "发送至: Li(离开)", "对方也许无法回复，因为其状态为(离开)"});
    {
        THeaderFacts f = User(talvane::stOnline);
        f.Peer.Watchword = "<b>sig</b>";
        cases.push_back({"signature", f, "发送至: Li(在线) - <b>sig</b>", ""});
    }
    {
        // An automatic reply replaces the state text, drops the signature from the header and adds
        // its own text to the hint. It does so for a hidden peer; the next case shows that an
        // online peer's reply is ignored.
        THeaderFacts f = User(talvane::stHidden);
        f.Peer.Watchword = "sig";
        f.Peer.AutoReply = true;
        f.Peer.AutoReplyText = "back monday";
        cases.push_back({"automatic reply", f, "发送至: Li(出差)", "对方也许无法回复，因为其状态为(出差) - back monday"});
    }
    {
        THeaderFacts f = User(talvane::stOnline);
        f.Peer.AutoReply = true;
        f.Peer.AutoReplyText = "back monday";
        cases.push_back({"automatic reply while online", f, "发送至: Li(在线)", ""});
    }
    {
        THeaderFacts f = User(talvane::stOnline);
        // Blacklisting changes the hint but leaves the client enabled; in this table only a
        // missing own record disables it.
        f.Peer.Blacklisted = true;
        cases.push_back({"blacklist", f, "发送至: Li(在线)", "对方将无法收到您的任何消息，因为其在您的黑名单列表中"});
    }
    {
        THeaderFacts f = User(talvane::stOnline);
        f.MyState = talvane::stLeave;
        f.MyLeaveMessage = "meeting";
        cases.push_back({"my away state", f, "发送至: Li(在线)", "您当前的状态为(meeting)"});
    }
    {
        THeaderFacts f = User(talvane::stOnline);
        f.MyState = talvane::stHidden;
        cases.push_back({"my hidden state", f, "发送至: Li(在线)", "您当前的状态为(隐身)"});
    }
    {
        THeaderFacts f = User(talvane::stOffline);
        f.MyState = talvane::stLeave;
        cases.push_back({"the peer's hint first", f, "发送至: Li(离线)", "对方也许无法回复，因为其状态为(离线)"});
    }
    {
        THeaderFacts f = User(talvane::stOnline);
        // MyState is still online here, so the missing record alone must produce the offline hint.
        f.MyRecord = false;
        cases.push_back({"not logged in", f, "发送至: Li(在线)", "您不能发送任何消息，因为您当前的状态为(离线)", false});
    }
    for (const auto& c : cases) {
        THeaderResult r = BuildHeader(c.facts, t);
        // An empty optional means the header on screen is left as it is; the marker makes such a
        // result fail visibly against the expected text.
        EXPECT_EQ(r.Header.value_or("<kept>"), c.header) << c.name;
        EXPECT_EQ(r.Hint, c.hint) << c.name;
        EXPECT_EQ(r.ClientEnabled, c.enabled) << c.name;
    }
    THeaderFacts unknown = User(talvane::stOnline);
    unknown.Peer.Known = false;
    EXPECT_FALSE(BuildHeader(unknown, t).Header.has_value());
}

TEST(ChatHeader, TeamWindowTable)
{
    const THeaderTexts t;
    THeaderFacts f;
    f.TeamWindow = true;
    f.MyRecord = true;
    f.MyState = talvane::stOnline;
    // The CRLF inside the introduction has to become a single space, since the header is one line.
    f.Team = {true, 1001, "Devs", false, "line one\r\nline two"};
    THeaderResult r = BuildHeader(f, t);
    EXPECT_EQ(r.Header, "发送至: Devs(群组对话) - line one line two");
    EXPECT_EQ(r.Hint, "");
    EXPECT_TRUE(r.ClientEnabled);

    f.Team.Name.clear();
    f.Team.Intro.clear();
    EXPECT_EQ(BuildHeader(f, t).Header, "发送至: 1001(群组对话)");
    // A temporary team shows neither name nor number, although the number 1001 is still set.
    f.Team.Temporary = true;
    EXPECT_EQ(BuildHeader(f, t).Header, "发送至: 多人对话");
    EXPECT_EQ(TeamWindowCaption(f.Team, t.StrTeamTalk, t.StrMoreTalk), "多人对话");

    // A team I left: caption by number, no header change, the not-a-member hint, disabled.
    f.Team = {false, 1001, "", false, ""};
    // The caption must be set before BuildHeader runs, because the not-a-member hint quotes it.
    f.WindowCaption = TeamWindowCaption(f.Team, t.StrTeamTalk, t.StrMoreTalk);
    EXPECT_EQ(f.WindowCaption, "1001 - 群组对话");
    r = BuildHeader(f, t);
    EXPECT_FALSE(r.Header.has_value());
    EXPECT_EQ(r.Hint, "您不能发送和接收任何消息，因为您已不再是 1001 - 群组对话 的成员");
    EXPECT_FALSE(r.ClientEnabled);

    // My state shows in a team window too.
    f.Team = {true, 1001, "Devs", false, ""};
    f.MyState = talvane::stLeave;
    EXPECT_EQ(BuildHeader(f, t).Hint, "您当前的状态为(离开)");
}

TEST(ChatHeader, FitText)
{
    // A label as wide as 10 characters.
    auto fits = [](const std::string& s) {
        size_t n = 0;
        // Continuation bytes of UTF-8 have the top bits 10 and are skipped, so this counts
        // characters and not bytes.
        for (char c : s)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n <= 10;
    };
    EXPECT_EQ(FitText("short", fits).Text, "short");
    EXPECT_FALSE(FitText("short", fits).Cut);
    // The text has 14 characters; 7 of them plus the three dots make the 10 that fit, and no
    // character is split.
    TFittedText cut = FitText("发送至: 一个很长很长的名字", fits);
    EXPECT_EQ(cut.Text, "发送至: 一个...");
    EXPECT_TRUE(cut.Cut);
    // Never below four characters, never endless.
    EXPECT_EQ(FitText("abcdefghijklmnop", [](const std::string&) { return false; }).Text, "...");
    EXPECT_EQ(UserWindowCaption("", "10002", "对话"), "10002 - 对话");
    EXPECT_EQ(FormatText("当前窗口还有 %s 个任务未结束", "1"), "当前窗口还有 1 个任务未结束");
}
