// The font text over QFont: fonts and colours written as the settings files and chat messages
// carry them and read back, system colours kept as such, damaged texts setting what they can,
// and sizes from a peer kept within what the renderer handles.
#include "ui/conversation/TalvaneQFontText.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;
using namespace talvane::ui;

namespace {

class QFontText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

QFont Font(const char* family, int points, bool bold = false, bool italic = false, bool underline = false,
    bool strikeOut = false)
{
    QFont f;
    f.setFamily(QString::fromUtf8(family));   // the constructor would split a name at its commas
    f.setPointSize(points);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    return f;
}

void ExpectSameFont(const QFont& a, const QFont& b)
{
    EXPECT_EQ(a.family(), b.family());
    EXPECT_EQ(a.pointSize(), b.pointSize());
    EXPECT_EQ(a.bold(), b.bold());
    EXPECT_EQ(a.italic(), b.italic());
    EXPECT_EQ(a.underline(), b.underline());
    EXPECT_EQ(a.strikeOut(), b.strikeOut());
}

} // namespace

TEST_F(QFontText, WritesAndReadsBack)
{
    struct Case {
        QFont font;
        TColor color;
        const char* text;
    };
    const Case cases[] = {
        {Font("宋体", 9, true, true), clBlack, "\"宋体\", 9, [Bold|Italic], [clBlack]"},
        {Font("Arial", 12, true, true, true, true), RGBColor(255, 0, 0),
            "\"Arial\", 12, [Bold|Italic|Underline|Strikeout], [clRed]"},
        {Font("微软雅黑", 10, false, false, true), RGBColor(0x56, 0x34, 0x12), "\"微软雅黑\", 10, [Underline], [$00123456]"},
        // System colours stay system colours, in the core's numbering on the way out.
        {Font("Sans", 8), clBtnFace, "\"Sans\", 8, [], [clBtnFace]"},
        {Font("Sans", 8), clWindowText, "\"Sans\", 8, [], [clWindowText]"},
        // A name holding the separators reads back whole.
        {Font("Noto Sans, CJK SC", 11, true), clBlack, "\"Noto Sans, CJK SC\", 11, [Bold], [clBlack]"},
        {Font("Say \"hi\", then", 9), clBlack, "\"Say \"hi\", then\", 9, [], [clBlack]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(FontToString(k.font, k.color, true), QString::fromUtf8(k.text));
        QFont read = Font("x", 30, false, false, false, true);
        TColor color = clWhite;
        EXPECT_TRUE(StringToFont(QString::fromUtf8(k.text), read, color, true));
        ExpectSameFont(read, k.font);
        EXPECT_EQ(color, k.color);
    }
}

TEST_F(QFontText, WithoutColourTheColourStaysAndStylesClear)
{
    QFont font = Font("x", 30, true);
    TColor color = clBtnFace;
    EXPECT_EQ(FontToString(Font("Sans", 8, false, true), clBlack, false), "\"Sans\", 8, [Italic]");
    EXPECT_TRUE(StringToFont("\"Sans\", 8, [Italic]", font, color, false));
    ExpectSameFont(font, Font("Sans", 8, false, true));
    EXPECT_EQ(color, clBtnFace);
    // Asked for the colour, a text without it sets name and size and clears every style.
    EXPECT_TRUE(StringToFont("\"Serif\", 10, [Bold]", font, color, true));
    ExpectSameFont(font, Font("Serif", 10));
    EXPECT_EQ(color, clBtnFace);
}

TEST_F(QFontText, DamagedTextsSetWhatTheyCan)
{
    struct Case {
        const char* text;
        bool complete;
        const char* family;
        int points;
        bool bold;
        TColor color;
    };
    // Start: "Start", 11 points, bold, green.
    const Case cases[] = {
        {"\"宋体\", x9, [Bold], [clBlack]", false, "宋体", 11, true, RGBColor(0, 255, 0)},
        {"\"宋体\", 9, [Italic], [clNoSuchColour]", false, "宋体", 9, true, RGBColor(0, 255, 0)},
        {"no comma at all", false, "Start", 11, true, RGBColor(0, 255, 0)},
        {"", false, "Start", 11, true, RGBColor(0, 255, 0)},
        // An empty name keeps the family.
        {"\"\", 12, [], [clRed]", true, "Start", 12, false, RGBColor(255, 0, 0)},
        // Sizes a peer may send: kept within 1..400 points.
        {"\"A\", 100000, [], [clBlack]", true, "A", 400, false, clBlack},
        {"\"A\", 0, [], [clBlack]", true, "A", 1, false, clBlack},
        {"\"A\", -12, [Bold], [clBlack]", true, "A", 1, true, clBlack},
        // Colours by number: the older system numbering too; no colour of its own is window text.
        {"\"A\", 9, [], [$FF00000F]", true, "A", 9, false, clBtnFace},
        {"\"A\", 9, [], [$8000000F]", true, "A", 9, false, clBtnFace},
        {"\"A\", 9, [], [clNone]", true, "A", 9, false, clWindowText},
        {"\"A\", 9, [], [clDefault]", true, "A", 9, false, clWindowText},
        {"\"A\", 9, [], [$00ECB042]", true, "A", 9, false, RGBColor(0x42, 0xB0, 0xEC)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        QFont font = Font("Start", 11, true);
        TColor color = RGBColor(0, 255, 0);
        EXPECT_EQ(StringToFont(QString::fromUtf8(k.text), font, color, true), k.complete);
        EXPECT_EQ(font.family(), QString::fromUtf8(k.family));
        EXPECT_EQ(font.pointSize(), k.points);
        EXPECT_EQ(font.bold(), k.bold);
        EXPECT_EQ(color, k.color);
    }
}

TEST_F(QFontText, ASizeInPixelsOrFractionsIsKeptUntilTheTextSetsOne)
{
    QFont pixels("Sans");
    pixels.setPixelSize(16);
    EXPECT_EQ(FontToString(pixels, clBlack, true), "\"Sans\", 12, [], [clBlack]");   // 16 px at 96 dpi
    TColor color = clBlack;
    EXPECT_FALSE(StringToFont("\"Serif\", oops", pixels, color, true));
    EXPECT_EQ(pixels.family(), "Serif");
    EXPECT_EQ(pixels.pixelSize(), 16);

    QFont fraction("Sans");
    fraction.setPointSizeF(9.5);
    EXPECT_FALSE(StringToFont("\"Serif\", oops", fraction, color, true));
    EXPECT_DOUBLE_EQ(fraction.pointSizeF(), 9.5);
    EXPECT_TRUE(StringToFont("\"Serif\", 14, [], [clBlack]", fraction, color, true));
    EXPECT_EQ(fraction.pointSize(), 14);
}
