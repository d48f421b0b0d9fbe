/*
 * Turns a font or a colour into a line of text and reads it back. FontToString joins name, size,
 * styles and, on request, a colour from ColorToString; StringToFont takes the parts off from the
 * left and gives the colour to StringToColor. Both directions search the same constant tables, and
 * nothing is kept between calls.
 */
#include "core/chat/TalvaneFontText.h"

#include <cstdio>

#include "core/contacts/TalvaneLists.h"
#include "platform/XmlDocument.h"

namespace talvane {

namespace {

// Colours hold red in the lowest byte: 0x0000FF is clRed and 0xFF0000 is clBlue.
struct ColorName {
    int32_t value;
    const char* name;
};

// System colours are an index with the top bit set, so System(5) is 0x80000005, negative as an
// int32_t; the OR is done unsigned.
constexpr int32_t System(int index) { return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(index)); }

// The names the stored texts use; the first name of a value is the one written.
constexpr ColorName kColorNames[] = {
    {0x000000, "clBlack"}, {0x000080, "clMaroon"}, {0x008000, "clGreen"}, {0x008080, "clOlive"},
    {0x800000, "clNavy"}, {0x800080, "clPurple"}, {0x808000, "clTeal"}, {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"}, {0x0000FF, "clRed"}, {0x00FF00, "clLime"}, {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"}, {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"}, {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"}, {0xF0FBFF, "clCream"}, {0xA4A0A0, "clMedGray"},
    {0x1FFFFFFF, "clNone"}, {0x20000000, "clDefault"},
    {System(0), "clScrollBar"}, {System(1), "clBackground"}, {System(2), "clActiveCaption"},
    {System(3), "clInactiveCaption"}, {System(4), "clMenu"}, {System(5), "clWindow"},
    {System(6), "clWindowFrame"}, {System(7), "clMenuText"}, {System(8), "clWindowText"},
    {System(9), "clCaptionText"}, {System(10), "clActiveBorder"}, {System(11), "clInactiveBorder"},
    {System(12), "clAppWorkSpace"}, {System(13), "clHighlight"}, {System(14), "clHighlightText"},
    {System(15), "clBtnFace"}, {System(16), "clBtnShadow"}, {System(17), "clGrayText"},
    {System(18), "clBtnText"}, {System(19), "clInactiveCaptionText"}, {System(20), "clBtnHighlight"},
    {System(21), "cl3DDkShadow"}, {System(22), "cl3DLight"}, {System(23), "clInfoText"},
    {System(24), "clInfoBk"}, {System(26), "clHotLight"}, {System(27), "clGradientActiveCaption"},
    {System(28), "clGradientInactiveCaption"}, {System(29), "clMenuHighlight"}, {System(30), "clMenuBar"},
    // Read only: older names of values named above.
    {0xC0C0C0, "clLtGray"}, {0x808080, "clDkGray"},
};

// The order here is the order in which styles are written.
constexpr struct {
    TFontStyle style;
    const char* name;
} kStyleNames[] = {{fsBold, "Bold"}, {fsItalic, "Italic"}, {fsUnderline, "Underline"}, {fsStrikeOut, "Strikeout"}};

} // namespace

// The first match in the table wins; a value without a name, such as 0x123456, becomes
// "$00123456".
std::string ColorToString(int32_t color)
{
    for (const ColorName& c : kColorNames)
        if (c.value == color) return c.name;
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", static_cast<uint32_t>(color));
    return text;
}

std::optional<int32_t> StringToColor(std::string_view text)
{
    for (const ColorName& c : kColorNames)
        if (SameText(text, c.name)) return c.value;
    std::optional<int64_t> number = platform::ParseSettingsInt(text);
    // Signed and unsigned spellings of the same 32 bits both pass: 2147483653 and -2147483643 each
    // give System(5).
    if (!number || *number < INT32_MIN || *number > UINT32_MAX) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*number));
}

std::string FontToString(const TFontData& font, bool withColor)
{
    std::string styles;
    for (const auto& s : kStyleNames) {
        if (!(font.Style & s.style)) continue;
        if (!styles.empty()) styles += '|';
        styles += s.name;
    }
    std::string text = "\"" + font.Name + "\", " + std::to_string(font.Size) + ", [" + styles + "]";
    if (withColor) text += ", [" + ColorToString(font.Color) + "]";
    return text;
}

// With colour, "Arial", 9, [Bold|Italic], [clRed] gives Arial, 9, two styles and 0x0000FF. On
// false the font may already hold the new name or size, so callers should not use it then.
bool StringToFont(std::string_view text, TFontData& font, bool withColor)
{
    // The quoted name runs to the last quote before a comma: nothing after it is quoted, so a
    // name holding commas or quotes reads back whole. Unquoted, it is cut at the first comma.
    size_t comma = std::string_view::npos;
    if (!text.empty() && text.front() == '"') {
        const size_t close = text.rfind("\",");
        // In "Arial", the closing quote is at 6, so the name is the 5 characters from 1 and the
        // comma is at 7. A match at 0 is the opening quote itself, and close - 1 would wrap
        // around.
        if (close != std::string_view::npos && close >= 1) {
            font.Name = std::string(text.substr(1, close - 1));
            comma = close + 1;
        }
    }
    if (comma == std::string_view::npos) {
        comma = text.find(',');
        // Below 2, the length comma - 2 would wrap around to a huge count.
        if (comma == std::string_view::npos || comma < 2) return false;
        font.Name = std::string(text.substr(1, comma - 2));
    }
    // Each further part ends at the next comma; a part keeps its leading blank, dropped below.

    std::string_view rest = text.substr(comma + 1);
    comma = rest.find(',');
    std::string_view sizeText = rest.substr(0, comma);
    if (!sizeText.empty()) sizeText.remove_prefix(1);
    std::optional<int64_t> size = platform::ParseSettingsInt(sizeText);
    if (!size || *size < INT32_MIN || *size > INT32_MAX) return false;
    font.Size = static_cast<int>(*size);

    std::string_view styles;
    // A line may end after the size: the style is then cleared and the colour left as it was. The
    // same happens when colour is asked for but only the styles follow.
    if (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        // With the colour asked for, styles count only when the colour part follows.
        if (comma != std::string_view::npos || !withColor) {
            styles = rest.substr(0, comma);
            // Drops the blank and the opening bracket; min keeps a shorter part from being cut
            // past its end.
            styles.remove_prefix(std::min<size_t>(2, styles.size()));
            if (!styles.empty() && styles.back() == ']') styles.remove_suffix(1);
            if (withColor) {
                std::string_view colorText = rest.substr(comma + 1);
                colorText.remove_prefix(std::min<size_t>(2, colorText.size()));
                if (!colorText.empty()) colorText.remove_suffix(1);
                std::optional<int32_t> color = StringToColor(colorText);
                if (!color) return false;
                font.Color = *color;
            }
        }
    }

    // The bar put in front lets the first style match like the later ones: "Bold|Italic" becomes
    // "|Bold|Italic", where "|Bold" and "|Italic" are both found. Order and repeats make no
    // difference, and unknown names are passed over.
    const std::string bar = "|" + std::string(styles);
    font.Style = 0;
    for (const auto& s : kStyleNames)
        if (bar.find(std::string("|") + s.name) != std::string::npos) font.Style |= s.style;
    return true;
}

} // namespace talvane
