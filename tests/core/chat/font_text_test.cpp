// The one-line font text of the settings files and chat messages, and colour names.
#include <gtest/gtest.h>

#include "core/chat/TalvaneFontText.h"

using namespace talvane;

TEST(FontText, WritesAndReadsBack)
{
    struct Case {
        TFontData font;
        bool withColor;
        const char* text;
    };
    const Case cases[] = {
        {{"宋体", 9, 0x000000, 0}, true, "\"宋体\", 9, [], [clBlack]"},
        {{"宋体", 9, 0x000000, fsBold | fsItalic}, true, "\"宋体\", 9, [Bold|Italic], [clBlack]"},
        {{"Arial", 12, 0x0000FF, fsBold | fsItalic | fsUnderline | fsStrikeOut}, true,
            "\"Arial\", 12, [Bold|Italic|Underline|Strikeout], [clRed]"},
        {{"微软雅黑", 10, 0x123456, fsUnderline}, true, "\"微软雅黑\", 10, [Underline], [$00123456]"},
        {{"Sans", 8, static_cast<int32_t>(0x80000008), 0}, true, "\"Sans\", 8, [], [clWindowText]"},
        {{"Sans", 8, 0, fsItalic}, false, "\"Sans\", 8, [Italic]"},
        // Names holding the separators read back whole.
        {{"Noto Sans, CJK SC", 10, 0x000000, fsBold}, true, "\"Noto Sans, CJK SC\", 10, [Bold], [clBlack]"},
        {{"A, B", 8, 0, fsItalic}, false, "\"A, B\", 8, [Italic]"},
        {{"Say \"hi\", then", 9, 0x0000FF, 0}, true, "\"Say \"hi\", then\", 9, [], [clRed]"},
        {{"", 9, 0, 0}, true, "\"\", 9, [], [clBlack]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(FontToString(k.font, k.withColor), k.text);
        // The starting values match no row in any field, so a field that StringToFont fails to set
        // shows up in the comparison.
        TFontData read{"x", 1, 0x777777, fsStrikeOut};
        EXPECT_TRUE(StringToFont(k.text, read, k.withColor));
        TFontData expected = k.font;
        // Without the colour part the reader must leave Color alone, so the starting 0x777777 is
        // expected instead of the row's own colour.
        if (!k.withColor) expected.Color = 0x777777;
        EXPECT_EQ(read, expected);
    }
}

// A damaged text sets what comes before the damage and never throws.
TEST(FontText, DamagedTextsSetWhatTheyCan)
{
    const TFontData start{"Start", 11, 0x00FF00, fsBold};
    struct Case {
        const char* text;
        bool complete;
        TFontData expected;
    };
    // A bad size keeps 11, yet the name before it stays set. Styles and colour are taken together:
    // the unknown colour name leaves fsBold in place although [Italic] was readable. The row with
    // no spaces after its commas yields only the name.
    const Case cases[] = {
        // Without the colour part the styles are cleared, even when named.
        {"\"宋体\", 9, [Bold]", true, {"宋体", 9, 0x00FF00, 0}},
        {"\"宋体\", x9, [Bold], [clBlack]", false, {"宋体", 11, 0x00FF00, fsBold}},
        {"\"宋体\", 9, [Italic], [clNoSuchColour]", false, {"宋体", 9, 0x00FF00, fsBold}},
        {"no comma at all", false, start},
        {"", false, start},
        {",", false, start},
        {"\"A\", 9, [Bold], [$0000FF]", true, {"A", 9, 0x0000FF, fsBold}},
        {"\"A\", 9, [Bold], [255]", true, {"A", 9, 255, fsBold}},
        {"\"A\",9,[],[clRed]", false, {"A", 11, 0x00FF00, fsBold}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TFontData font = start;
        // A false result does not mean an untouched font, so the return value and the fields are
        // checked separately.
        EXPECT_EQ(StringToFont(k.text, font, true), k.complete);
        EXPECT_EQ(font, k.expected);
    }
}

TEST(FontText, ColourNames)
{
    EXPECT_EQ(ColorToString(0), "clBlack");
    EXPECT_EQ(ColorToString(0xC0C0C0), "clSilver");
    // 15511618 is 0xECB042, which has no name and is written as $ with eight hex digits.
    EXPECT_EQ(ColorToString(15511618), "$00ECB042");
    EXPECT_EQ(StringToColor("CLRED"), 0x0000FF);
    // Two names may share a value: this one reads as 0xC0C0C0, which is written back as clSilver.
    EXPECT_EQ(StringToColor("clLtGray"), 0xC0C0C0);
    EXPECT_EQ(StringToColor("$FFFFFFFF"), -1);
    EXPECT_EQ(StringToColor("clBtnFace"), static_cast<int32_t>(0x8000000F));
    // Eight hex digits fill the 32 bits, so $FFFFFFFF wraps to -1, while a ninth digit is refused
    // rather than cut off.
    EXPECT_FALSE(StringToColor("$1FFFFFFFF"));
    EXPECT_FALSE(StringToColor("red"));
}
