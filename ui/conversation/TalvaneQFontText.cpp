/*
 * Converts between the core's plain font data and a QFont with a separate colour, in both
 * directions. The text functions add no parsing of their own: they turn the font into TFontData,
 * let the core read or write the text, and carry the result back. Reading compares the data before
 * and after, so parts the text left alone are not rewritten with rounded values.
 */
#include "ui/conversation/TalvaneQFontText.h"

#include <algorithm>
#include <cmath>

namespace talvane::conversation {

namespace {

constexpr int32_t kCoreNone = 0x1FFFFFFF;
constexpr int32_t kCoreDefault = 0x20000000;
constexpr int kMinPoints = 1, kMaxPoints = 400;

// pointSizeF() is -1 for a font sized in pixels, which is then converted at 96 dots per inch: 16
// pixels give 16 * 72 / 96 = 12 points. With neither size set, the default of TFontData is used.
int PointsOf(const QFont& font)
{
    if (font.pointSizeF() > 0)
        return static_cast<int>(std::lround(font.pointSizeF()));
    if (font.pixelSize() > 0)
        return static_cast<int>(std::lround(font.pixelSize() * 72.0 / 96.0));
    return TFontData {}.Size;
}

// Sets all four styles, so a bit that is missing switches its style off.
void SetStyles(QFont& font, uint8_t style)
{
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
}

} // namespace

// The two special values are tested first, because masking would turn them into real colours:
// 0x20000000 into black and 0x1FFFFFFF into white. A system colour keeps its low byte, so
// 0x80000005 becomes 0xFF000005.
ui::TColor ColorOfFontData(int32_t color)
{
    if (color == kCoreNone || color == kCoreDefault)
        return ui::clWindowText;
    const auto value = static_cast<uint32_t>(color);
    if (value & 0x80000000u)
        return 0xFF000000u | (value & 0xFFu);
    return value & 0xFFFFFFu;
}

int32_t FontDataColorOf(ui::TColor color)
{
    if ((color & 0xFF000000u) == 0xFF000000u)
        return static_cast<int32_t>(0x80000000u | (color & 0xFFu));
    return static_cast<int32_t>(color & 0xFFFFFFu);
}

TFontData FontDataOf(const QFont& font, ui::TColor color)
{
    TFontData data;
    data.Name = font.family().toStdString();
    data.Size = PointsOf(font);
    data.Color = FontDataColorOf(color);
    data.Style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) | (font.underline() ? fsUnderline : 0)
        | (font.strikeOut() ? fsStrikeOut : 0);
    return data;
}

QFont QFontOf(const TFontData& data, const QFont& base)
{
    QFont font = base;
    if (!data.Name.empty())
        font.setFamily(QString::fromStdString(data.Name));
    font.setPointSize(std::clamp(data.Size, kMinPoints, kMaxPoints));
    SetStyles(font, data.Style);
    return font;
}

QString FontToString(const QFont& font, ui::TColor color, bool withColor)
{
    return QString::fromStdString(talvane::FontToString(FontDataOf(font, color), withColor));
}

bool StringToFont(const QString& text, QFont& font, ui::TColor& color, bool withColor)
{
    // A font of 10.5 points reads as 11 here. If the text stops after the name, the size is still
    // 11 afterwards, counts as unchanged, and the font keeps its 10.5.
    const TFontData before = FontDataOf(font, color);
    TFontData data = before;
    const bool complete = talvane::StringToFont(text.toStdString(), data, withColor);
    // Only what the text changed, so a font sized in fractions or pixels keeps its size when the
    // text stops before it.
    if (data.Name != before.Name && !data.Name.empty())
        font.setFamily(QString::fromStdString(data.Name));
    if (data.Size != before.Size)
        font.setPointSize(std::clamp(data.Size, kMinPoints, kMaxPoints));
    if (data.Style != before.Style)
        SetStyles(font, data.Style);
    if (data.Color != before.Color)
        color = ColorOfFontData(data.Color);
    return complete;
}

} // namespace talvane::conversation
