// A font as plain data and the one-line text it is stored and sent as:
//   "宋体", 9, [Bold|Italic], [clBlack]
// (a quoted name, the size in points, the styles in brackets, and the colour when asked).
// The settings files keep the chat input font this way and chat messages carry it; the
// windows turn the data into their own fonts. Colours are the 0x00BBGGRR values the settings
// files use, system colours included (0x80000000 + index). Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFontData {
    std::string Name = "宋体";
    int Size = 9;                 // points
    int32_t Color = 0;            // clBlack
    uint8_t Style = 0;            // TFontStyle bits
    bool operator==(const TFontData&) const = default;
};

// The colour as a name (clBlack, clBtnFace...) when it has one, else "$" and eight
// upper-case hexadecimal digits.
std::string ColorToString(int32_t color);
// A colour name (any letter case) or a number (decimal, "$" or "0x" hexadecimal);
// nullopt for anything else.
std::optional<int32_t> StringToColor(std::string_view text);

std::string FontToString(const TFontData& font, bool withColor);

// Sets what the text holds, field by field from the left, and stops at the first part it
// cannot read: what was set before stays, so a damaged text never throws. The styles are
// set only when the colour part follows (a text without the colour clears them). A quoted
// name runs to the last quote before a comma, so names holding commas or quotes read back.
// Returns false when it stopped early.
bool StringToFont(std::string_view text, TFontData& font, bool withColor);

} // namespace talvane
