/*
 * Tests the decisions made before something leaves a conversation window: whether a text goes and
 * in what form, when a typing notice is due and when a shake is allowed. Each decision gets the
 * current tick as an argument and a TTickGate that remembers the last time, so minutes pass
 * without waiting. DecideSend leaves the gate alone and its caller calls Mark after sending, while
 * the typing and shake functions mark it themselves. Pictures in the input stand as U+FFFC and are
 * replaced by what PictureText returns.
 */
#include "ui/conversation/logic/ChatLimits.h"

#include "core/common/TalvaneTypes.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

namespace {

constexpr int kSmile = 0;       // a built-in face, shortcut "/:)"
constexpr int kCustom = 120;    // a custom face, sent as a tag

std::string PictureText(int index)
{
    if (index == kSmile)
        return "/:)";
    if (index == kCustom)
        return "[IMG:0123456789abcdef0123456789abcdef]";
    // An empty text makes the picture drop out of the message: "x" followed by picture 9999 is
    // sent as "x".
    return {};
}

std::u16string Text(size_t n, char16_t c = u'a') { return std::u16string(n, c); }

// The peer is known by default, so a test gets past the NoPeer check unless it clears the flag.
// Each picture is an index and the position of its U+FFFC in the text, counted in UTF-16 units.
TSendRequest Request(platform::Tick now, std::u16string text, std::vector<TInputPicture> pictures = {})
{
    TSendRequest r;
    r.Now = now;
    r.PeerKnown = true;
    r.PlainText = std::move(text);
    r.Pictures = std::move(pictures);
    return r;
}

} // namespace

TEST(ChatLimits, SendIntervalOnTheTestClock)
{
    platform::TestClock clock(0);   // a tick of 0 at start: the first send still goes
    TTickGate last;
    EXPECT_EQ(DecideSend(last, Request(clock.Now(), u"hi"), PictureText).Verdict, TSendVerdict::Send);
    last.Mark(clock.Now());
    // All rows are measured from the same mark, because DecideSend does not move it; their order
    // is therefore free. 1000 ms is the first interval that passes.
    struct Case {
        uint32_t after;
        TSendVerdict verdict;
    } cases[] = {{0, TSendVerdict::TooFast}, {999, TSendVerdict::TooFast}, {1000, TSendVerdict::Send}, {5000, TSendVerdict::Send}};
    for (const auto& c : cases)
        EXPECT_EQ(DecideSend(last, Request(clock.Now() + c.after, u"hi"), PictureText).Verdict, c.verdict) << c.after;
    // Across 2^32 ms, where a 32-bit tick would wrap.
    TTickGate wrapped;
    // This mark lies 256 ms before 2^32, so 999 ms later the tick is 2^32 + 743. Cut to 32 bits it
    // would be 743, smaller than the mark.
    wrapped.Mark(platform::Tick(0xFFFFFF00u));
    EXPECT_EQ(DecideSend(wrapped, Request(platform::Tick(0xFFFFFF00u) + 999, u"hi"), PictureText).Verdict, TSendVerdict::TooFast);
    EXPECT_EQ(DecideSend(wrapped, Request(platform::Tick(0xFFFFFF00u) + 1000, u"hi"), PictureText).Verdict, TSendVerdict::Send);
}

TEST(ChatLimits, LengthLimitTable)
{
    // This gate is never marked, so the send interval cannot influence the verdicts.
    TTickGate never;
    const char16_t han = u'中';   // two bytes in GBK
    // The limit is 3864 bytes in GBK, counted after trimming and with each picture replaced by its
    // text. 1932 Chinese characters make 3864; 3826 letters and a 38-character tag make 3864; a
    // 3-character shortcut and 3861 letters make 3864. One more in each case is refused.
    struct Case {
        std::string name;
        std::u16string text;
        std::vector<TInputPicture> pictures;
        TSendVerdict verdict;
    } cases[] = {
        {"longest ASCII", Text(3864), {}, TSendVerdict::Send},
        {"first refused ASCII", Text(3865), {}, TSendVerdict::TooLong},
        {"longest Chinese", Text(1932, han), {}, TSendVerdict::Send},
        {"first refused Chinese", Text(1932, han) + u"a", {}, TSendVerdict::TooLong},
        {"blanks around do not count", u"  " + Text(3864) + u"\r\n ", {}, TSendVerdict::Send},
        {"custom face counts 38", Text(3826) + u"\uFFFC", {{kCustom, 3826}}, TSendVerdict::Send},
        {"custom face one over", Text(3827) + u"\uFFFC", {{kCustom, 3827}}, TSendVerdict::TooLong},
        {"built-in face counts its shortcut", u"\uFFFC" + Text(3861), {{kSmile, 0}}, TSendVerdict::Send},
        {"built-in face one over", u"\uFFFC" + Text(3862), {{kSmile, 0}}, TSendVerdict::TooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideSend(never, Request(1, c.text, c.pictures), PictureText).Verdict, c.verdict) << c.name;
}

TEST(ChatLimits, BlankInputAndPictures)
{
    TTickGate never;
    // Text is filled in for refusals too. A sent text is trimmed, while a blank one comes back as
    // it was typed. In the row not in GBK the face is at 3, because the character before it takes
    // two UTF-16 units, 1 and 2.
    struct Case {
        std::string name;
        std::u16string text;
        std::vector<TInputPicture> pictures;
        TSendVerdict verdict;
        std::string sent;
    } cases[] = {
        {"empty", u"", {}, TSendVerdict::Empty, ""},
        {"blanks", u"   \r\n\t ", {}, TSendVerdict::Empty, "   \r\n\t "},
        {"only a face", u"\uFFFC", {{kSmile, 0}}, TSendVerdict::Send, "/:)"},
        {"faces in place", u"a\uFFFCb\uFFFC", {{kSmile, 1}, {kCustom, 3}}, TSendVerdict::Send,
            "a/:)b[IMG:0123456789abcdef0123456789abcdef]"},
        {"trimmed", u"  hello 世界 ", {}, TSendVerdict::Send, "hello 世界"},
        {"unknown picture dropped", u"x\uFFFC", {{9999, 1}}, TSendVerdict::Send, "x"},
        {"unknown picture alone", u" \uFFFC", {{9999, 1}}, TSendVerdict::Empty, " "},
        {"beyond the basic plane, not in GBK", u"a\U0001F600\uFFFCb", {{kSmile, 3}}, TSendVerdict::NotGbk, "a\xF0\x9F\x98\x80/:)b"},
        {"line feeds go as CR LF", u"line1\nline2\r\nline3\rline4", {}, TSendVerdict::Send,
            "line1\r\nline2\r\nline3\r\nline4"},
        {"empty lines kept", u"a\n\nb", {}, TSendVerdict::Send, "a\r\n\r\nb"},
    };
    for (const auto& c : cases) {
        TSendDecision d = DecideSend(never, Request(1, c.text, c.pictures), PictureText);
        EXPECT_EQ(d.Verdict, c.verdict) << c.name;
        EXPECT_EQ(d.Text, c.sent) << c.name;
    }
}

TEST(ChatLimits, CrLfLineBreaks)
{
    // CR LF counts as one break, a lone CR or LF as one each. So LF CR gives two breaks, and in CR
    // CR LF the first CR stands alone and the other two belong together.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"a", "a"}, {"\n", "\r\n"}, {"\r", "\r\n"}, {"\r\n", "\r\n"}, {"\n\r", "\r\n\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"}, {"中\n文", "中\r\n文"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrLfLineBreaks(c.in), c.out) << c.in;
}

TEST(ChatLimits, PeerAndLinkKindCommand)
{
    TTickGate never;
    // The same request is changed step by step, so each check also depends on the fields set
    // before it. The command is recognised in any letter case, but only as the whole text.
    TSendRequest r = Request(1, u"/p2ptype");
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::LinkKind);
    r.PlainText = u"/P2PType";
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::LinkKind);
    r.PlainText = u" /P2PType";   // untrimmed: a message
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::Send);
    r.PlainText = u"/P2PType";
    r.TeamWindow = true;          // in a team the command is a message
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::Send);
    r.TeamWindow = false;
    r.PeerKnown = false;
    // The text is still the command here, so the peer is checked before the command.
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::NoPeer);
    r.TeamWindow = true;          // a team window needs no peer
    EXPECT_EQ(DecideSend(never, r, PictureText).Verdict, TSendVerdict::Send);
}

TEST(ChatLimits, InputMaxLength)
{
    EXPECT_EQ(InputMaxLength(10, 10), 3800u);
    // The second argument is 38 more than the first, and the limit falls by that: 3800 - (48 - 10)
    // = 3762.
    EXPECT_EQ(InputMaxLength(10, 48), 3762u);   // a custom face takes its 38
    EXPECT_EQ(InputMaxLength(3800, 3800), 3800u);
    // Input that is already longer than 3800 is not cut: the limit rises to its length.
    EXPECT_EQ(InputMaxLength(3900, 3900), 3900u);
}

TEST(ChatLimits, TypingNoticesOnTheTestClock)
{
    platform::TestClock clock(0);
    TTickGate gate;
    TTypingFacts f;
    f.MyRecord = true;
    f.PeerKnown = true;
    f.InputEmpty = false;
    f.Now = clock.Now();
    EXPECT_EQ(TypingNoticeDue(gate, f), std::optional<bool>(true));   // tick 0 at start: sent
    // True announces typing, false that it stopped, and no value means that nothing is sent. Each
    // notice sent moves the gate, including the stop at 5002, so the next start needs more than
    // 5002 + 5000 and goes at 10003.
    struct Step {
        uint32_t at;
        bool empty;
        std::optional<bool> notice;
    } steps[] = {
        {1000, false, std::nullopt},
        {5000, false, std::nullopt},
        {5001, false, true},           // more than five seconds after the last
        {5002, true, false},           // stopped typing: at once
        {5003, false, std::nullopt},
        {10002, false, std::nullopt},  // counted from the stop notice
        {10003, false, true},
    };
    for (const auto& s : steps) {
        f.Now = s.at;
        f.InputEmpty = s.empty;
        EXPECT_EQ(TypingNoticeDue(gate, f), s.notice) << s.at;
    }
    // Nothing goes while I am hidden, without my record, to an unknown peer, or in a team.
    for (int k = 0; k < 4; ++k) {
        // A fresh gate and a filled input leave exactly one reason for silence in each round, the
        // condition that k turns.
        TTickGate fresh;
        TTypingFacts g = f;
        g.Now = 50000;
        g.MeHidden = k == 0;
        g.MyRecord = k != 1;
        g.PeerKnown = k != 2;
        g.TeamWindow = k == 3;
        EXPECT_EQ(TypingNoticeDue(fresh, g), std::nullopt) << k;
        // A suppressed notice must leave the gate unmarked, or it would delay the first real one.
        EXPECT_FALSE(fresh.Last().has_value()) << k;
    }
}

TEST(ChatLimits, ShakesOnTheTestClock)
{
    platform::TestClock clock(0);
    TTickGate gate;
    // Tick 0 right after start is not "five minutes ago".
    EXPECT_EQ(DecideShake(gate, 0, true, talvane::stOnline), TShakeVerdict::Shake);
    // The refusal does not move the mark: the next shake is allowed at 300000, counted from the
    // one at 0.
    EXPECT_EQ(DecideShake(gate, 299999, true, talvane::stOnline), TShakeVerdict::TooSoon);
    EXPECT_EQ(DecideShake(gate, 300000, true, talvane::stOnline), TShakeVerdict::Shake);

    TTickGate absent;
    EXPECT_EQ(DecideShake(absent, 10, true, talvane::stOffline), TShakeVerdict::PeerAbsent);
    EXPECT_EQ(DecideShake(absent, 11, true, talvane::stHidden), TShakeVerdict::PeerAbsent);
    EXPECT_EQ(DecideShake(absent, 12, false, talvane::stOnline), TShakeVerdict::NoPeer);
    // Refusals do not start the five minutes.
    EXPECT_EQ(DecideShake(absent, 13, true, talvane::stLeave), TShakeVerdict::Shake);

    // Received shakes are held to the same five minutes; here too the function marks the gate when
    // it says yes, as no Mark is called between the lines.
    TTickGate received;
    EXPECT_TRUE(ReceivedShakeDue(received, 0));
    EXPECT_FALSE(ReceivedShakeDue(received, 299999));
    EXPECT_TRUE(ReceivedShakeDue(received, 300000));
}
