#include "platform/Encoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <thread>
#include <vector>

using namespace platform;

namespace {

struct RoundTrip {
    const char* name;
    std::string utf8;
    std::string gbk;
};

const RoundTrip kRoundTrips[] = {
    { "empty", "", "" },
    { "ascii", "Hello, world 123", "Hello, world 123" },
    { "gb2312 hanzi", "中文", "\xD6\xD0\xCE\xC4" },
    { "euro at 0x80", "\xE2\x82\xAC", "\x80" },
    { "gbk only (not gb2312)", "\xE4\xB8\x82", "\x81\x40" }, // 丂
    { "traditional hanzi", "語言", "\xD5\x5A\xD1\xD4" },
    { "full-width space", "\xE3\x80\x80", "\xA1\xA1" },
    { "mixed", "a中\xE2\x82\xAC" "b", "a\xD6\xD0\x80" "b" },
    { "nul byte", std::string("a\0b", 3), std::string("a\0b", 3) },
};

} // namespace

TEST(Encoding, RoundTripsBothWays)
{
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
        EXPECT_EQ(GbkLength(c.utf8), c.gbk.size());
    }
}

TEST(Encoding, LongTextCrossesTheConversionBuffer)
{
    std::string utf8, gbk;
    for (int i = 0; i < 3000; ++i) {
        utf8 += "中a";
        gbk += "\xD6\xD0" "a";
    }
    EXPECT_EQ(Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkLength(utf8), gbk.size());
}

TEST(Encoding, StrictFormsThrowOnBadInput)
{
    const char* badGbk[] = { "\x81", "a\xFF" "b", "\x81\x20", "\xD6" };
    for (const char* s : badGbk)
        EXPECT_THROW(GbkToUtf8(s), EncodingError) << s;
    const std::string badUtf8[] = {
        "\xC3",                 // cut short
        "\xC0\xAF",             // overlong
        "\xED\xA0\x80",         // surrogate
        "\xF0\x9F\x98\x80",     // emoji: no GBK form
        "\xFF",
    };
    for (const auto& s : badUtf8) {
        EXPECT_THROW(Utf8ToGbk(s), EncodingError);
        EXPECT_THROW(GbkLength(s), EncodingError);
    }
}

TEST(Encoding, LenientFormsReplaceWithQuestionMarks)
{
    struct Case { std::string in, out; };
    const Case fromGbk[] = {
        { "a\xFF" "b", "a?b" },
        { "\xD6\xD0\x81", "中?" },          // lead byte cut short at the end
        { "\x81 x", "? x" },                // bad trail byte: the blank survives
        { "\x80", "\xE2\x82\xAC" },
    };
    for (const auto& c : fromGbk)
        EXPECT_EQ(GbkToUtf8Lenient(c.in), c.out);
    const Case toGbk[] = {
        { "a\xF0\x9F\x98\x80" "b", "a?b" }, // one '?' per character
        { "中\xFF", "\xD6\xD0?" },
        { "\xC3", "?" },
        { "x\xED\xA0\x80y", "x???y" },      // malformed bytes one by one
    };
    for (const auto& c : toGbk)
        EXPECT_EQ(Utf8ToGbkLenient(c.in), c.out);
}

namespace {
// What iconv itself makes of the bytes, nullopt where it refuses them: texts that skip it
// must come out byte for byte as they would through it.
std::optional<std::string> ThroughIconv(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}
} // namespace

TEST(Encoding, AsciiAndOtherTextsComeOutAsIconvMakesThem)
{
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c)
        everyAscii += static_cast<char>(c);
    struct Case { const char* name; std::string utf8; };
    const Case cases[] = {
        { "every ascii byte", everyAscii },
        { "login", "10001" },
        { "chat line", "see you at 10:30, ok? [face:12]" },
        { "long ascii", std::string(5000, 'x') + "\r\n\t~" },
        { "ascii then hanzi", "abc中文" },
        { "hanzi then ascii", "中文abc" },
        { "ascii around the euro", "a\xE2\x82\xAC" "b" },
        { "hanzi only", "你好" },
        { "ascii, hanzi, ascii, hanzi", std::string(300, 'q') + "語" + std::string(1030, 'r') + "言" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gbk = ThroughIconv("CP936", "UTF-8", c.utf8);
        ASSERT_TRUE(gbk.has_value());
        EXPECT_EQ(Utf8ToGbk(c.utf8), *gbk);
        EXPECT_EQ(Utf8ToGbkLenient(c.utf8), *gbk);
        EXPECT_EQ(GbkToUtf8(*gbk), *ThroughIconv("UTF-8", "CP936", *gbk));
        EXPECT_EQ(GbkToUtf8Lenient(*gbk), c.utf8);
        EXPECT_EQ(GbkLength(c.utf8), gbk->size());
        EXPECT_EQ(CutToGbkBytes(c.utf8, gbk->size()), c.utf8);
    }
    // Bytes past ASCII beside an ASCII run still go through iconv and its checks.
    EXPECT_THROW(GbkToUtf8(everyAscii + "\xFF"), EncodingError);
    EXPECT_EQ(GbkToUtf8Lenient("ok\xFF" "ok"), "ok?ok");
    EXPECT_THROW(Utf8ToGbk("ok\xF0\x9F\x98\x80"), EncodingError);
}

// A line with characters beyond ASCII here and there: converted run by run, it comes out as
// iconv makes it whole, and a bad sequence is reported at its place in the whole line.
TEST(Encoding, ALineOfManyRunsComesOutWholeAndABadSequenceIsFoundWhereItIs)
{
    const std::string lines[] = {
        "a中b文c",
        "中 文 語 言",
        "benchmark message 你好, about as long as a chat line",
        "\xE2\x82\xAC" "1\xE2\x82\xAC" "2\xE3\x80\x80",
        "x" + std::string(2000, ' ') + "中" + std::string(3, '\n') + "文",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_EQ(Utf8ToGbk(line), *ThroughIconv("CP936", "UTF-8", line));
    }
    const struct {
        std::string utf8;
        const char* where;
        std::string lenient;
    } bad[] = {
        { "ab中cd\xFF" "ef", "byte 7 ", "ab\xD6\xD0" "cd?ef" },
        { "中 \xC3 文", "byte 4 ", "\xD6\xD0 ? \xCE\xC4" },
        { "ok 中\xF0\x9F\x98\x80!", "byte 6 ", "ok \xD6\xD0?!" },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.where);
        try {
            Utf8ToGbk(c.utf8);
            ADD_FAILURE() << "no error";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
        EXPECT_EQ(Utf8ToGbkLenient(c.utf8), c.lenient);
    }
}

// Every character of the basic plane comes out as iconv makes it, the first time (when it
// goes through iconv) and every time after (when it is remembered), and one that does not
// convert is refused, every time, at its place in the line.
TEST(Encoding, EveryCharacterConvertsAlikeFirstTimeAndAfter)
{
    iconv_t cd = iconv_open("CP936", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto alone = [&](const std::string& utf8) -> std::optional<std::string> {
        char out[16];
        char* src = const_cast<char*>(utf8.data());
        size_t srcLeft = utf8.size();
        char* dst = out;
        size_t dstLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        return std::string(out, dst);
    };
    auto encode = [](uint32_t c) {
        std::string u;
        if (c < 0x800) {
            u += static_cast<char>(0xC0 | (c >> 6));
        } else {
            u += static_cast<char>(0xE0 | (c >> 12));
            u += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        u += static_cast<char>(0x80 | (c & 0x3F));
        return u;
    };
    std::string refused;
    size_t converted = 0;
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string utf8 = encode(c);
        const auto expected = alone(utf8);
        for (int time = 0; time < 2; ++time) {
            if (expected) {
                ASSERT_EQ(Utf8ToGbk("a" + utf8 + "b"), "a" + *expected + "b") << "U+" << std::hex << c << " time " << time;
            } else {
                ASSERT_THROW(Utf8ToGbk(utf8), EncodingError) << "U+" << std::hex << c << " time " << time;
            }
        }
        if (expected)
            ++converted;
        else if (refused.empty())
            refused = utf8;
    }
    iconv_close(cd);
    EXPECT_GT(converted, 20000u);
    ASSERT_FALSE(refused.empty());
    const std::string line = "中" + std::string("x") + refused + "文";
    for (int time = 0; time < 2; ++time) {
        try {
            Utf8ToGbk(line);
            ADD_FAILURE() << "no error";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find("byte 4 "), std::string::npos) << e.what();
        }
        EXPECT_EQ(Utf8ToGbkLenient(line), "\xD6\xD0x?\xCE\xC4");
    }
}

// Every two-byte GBK sequence comes out as iconv makes it, the first time and every time
// after (when it is remembered), between ASCII whose bytes may also be trail bytes; one
// that does not convert, and a lone lead byte at the end, are refused at their place.
TEST(Encoding, EveryGbkPairConvertsAlikeFirstTimeAndAfter)
{
    std::string refused;
    size_t converted = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x30; trail <= 0xFF; ++trail) {
            const std::string pair { static_cast<char>(lead), static_cast<char>(trail) };
            // "@" (0x40) is a trail byte itself: read from the left it stays a character.
            const std::string line = "@" + pair + "@@";
            const auto expected = ThroughIconv("UTF-8", "CP936", line);
            for (int time = 0; time < 2; ++time) {
                if (expected) {
                    ASSERT_EQ(GbkToUtf8(line), *expected) << std::hex << lead << " " << trail << " time " << time;
                } else {
                    ASSERT_THROW(GbkToUtf8(line), EncodingError) << std::hex << lead << " " << trail << " time " << time;
                }
            }
            if (expected)
                ++converted;
            else if (refused.empty() && trail >= 0x40 && trail != 0x7F && trail != 0xFF)
                refused = pair;
        }
    }
    EXPECT_GT(converted, 20000u);
    ASSERT_FALSE(refused.empty());
    const std::string line = "\xD6\xD0" "x" + refused + "\xCE\xC4";
    for (int time = 0; time < 2; ++time) {
        try {
            GbkToUtf8(line);
            ADD_FAILURE() << "no error";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find("byte 3 "), std::string::npos) << e.what();
        }
        EXPECT_EQ(GbkToUtf8Lenient("\xD6\xD0" "x\xD6"), "中x?");
    }
}

TEST(Encoding, CutToGbkBytesStopsAtCharacterBoundary)
{
    struct Case { std::string in; size_t max; std::string out; };
    const Case cases[] = {
        { "abc", 10, "abc" },
        { "abc", 2, "ab" },
        { "中文", 3, "中" },                 // 4 bytes in GBK; never half a character
        { "中文", 4, "中文" },
        { "中文", 1, "" },
        { "a\xE2\x82\xAC" "b", 2, "a\xE2\x82\xAC" }, // the euro sign takes one byte
        { "\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80" }, // counted as its '?'
        { "", 0, "" },
        { "a", 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CutToGbkBytes(c.in, c.max), c.out) << c.in << " max " << c.max;
}

TEST(Encoding, IsValidUtf8)
{
    struct Case { std::string text; bool valid; };
    const Case cases[] = {
        { "", true }, { "plain", true }, { "中文€", true }, { "\xF0\x9F\x98\x80", true },
        { "\xF4\x8F\xBF\xBF", true },  // U+10FFFF
        { "\xF4\x90\x80\x80", false }, // above U+10FFFF
        { "\xC0\x80", false }, { "\xE0\x80\xAF", false }, { "\xED\xBF\xBF", false },
        { "\xE4\xB8", false }, { "\x80", false }, { "\xFE", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Eight bytes at a time and the tail one by one: a byte beyond ASCII is found wherever it
// lies, in any word or in the tail, and 0x7F still counts as ASCII.
TEST(Encoding, AsciiPrefixStopsAtTheFirstByteBeyondAscii)
{
    EXPECT_EQ(AsciiPrefix(""), 0u);
    EXPECT_TRUE(IsAscii(""));
    for (size_t length = 1; length <= 17; ++length) {
        // Read from one byte in, so the words are not aligned.
        const std::string plain = "-" + std::string(length, '\x7F');
        const std::string_view view = std::string_view(plain).substr(1);
        EXPECT_EQ(AsciiPrefix(view), length) << length;
        EXPECT_TRUE(IsAscii(view)) << length;
        for (size_t at = 0; at < length; ++at) {
            for (const char high : { '\x80', '\xFF' }) {
                std::string text = plain;
                text[1 + at] = high;
                const std::string_view v = std::string_view(text).substr(1);
                EXPECT_EQ(AsciiPrefix(v), at) << length << " bytes, high at " << at;
                EXPECT_FALSE(IsAscii(v)) << length << " bytes, high at " << at;
            }
        }
    }
    const struct {
        std::string text;
        size_t prefix;
    } cases[] = {
        { std::string(15, 'a') + "\xC3", 15 },                       // the last byte of the last word
        { std::string(8, 'a') + "a\xE4\xB8\xAD" "bbbb", 9 },          // in the last word, not its last byte
        { std::string(16, 'a') + "\xE4\xB8\xAD", 16 },                // in the tail only
        { std::string(8, 'a') + "\xE4" + std::string(7, 'b') + "\xE4", 8 }, // the first of two
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiPrefix(c.text), c.prefix) << c.text.size();
        EXPECT_FALSE(IsAscii(c.text));
    }
}

TEST(Encoding, ConvertsOnManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (GbkToUtf8(Utf8ToGbk("中文\xE2\x82\xAC")) != "中文\xE2\x82\xAC")
                    ++failures[t];
        });
    for (auto& t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
