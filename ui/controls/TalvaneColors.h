// Colour routines of the skinned interface: the interface colour (a hue and saturation) laid
// over skin pictures and colours while each pixel keeps its lightness, grey pictures, fixed-size
// thumbnails, a picture's opaque pixels as a region, and the small three-state frame.
// None of them holds state; pictures are QImages. Main thread for the ones that paint.
#pragma once
#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <optional>
#include <string>

class QPainter;

namespace talvane::ui {

// A colour as the settings and skin files write it: $00BBGGRR, red in the low byte. A value
// with the high byte set names a system colour (see the cl... constants), resolved through the
// application palette by ResolveColor.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr TColor clMagenta = 0xFF00FF;
constexpr TColor clCaptionText = 0xFF000009;
constexpr TColor clInactiveCaptionText = 0xFF000013;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clInfoBk = 0xFF000018;
constexpr TColor clWindow = 0xFF000005;

inline constexpr TColor RGBColor(int r, int g, int b)
{
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int RedOf(TColor c) { return c & 0xFF; }
inline constexpr int GreenOf(TColor c) { return (c >> 8) & 0xFF; }
inline constexpr int BlueOf(TColor c) { return (c >> 16) & 0xFF; }

// A system colour becomes the palette's colour of that role; a plain colour stays.
TColor ResolveColor(TColor c);
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

// hue in degrees 0..360, saturation and lightness in percent 0..100.
void RGBToHSL(int red, int green, int blue, double& hue, double& saturation, double& lightness);
// Out-of-range input (hue outside 0 <= h < 360, saturation or lightness outside 0..100) gives black.
void HSLToRGB(int& red, int& green, int& blue, double hue, double saturation, double lightness);

// The colour with the skin colour's hue and saturation and its own lightness. System colours
// are resolved first.
TColor TintColor(TColor color, TColor skinColor);
// Every pixel takes the skin colour's hue and saturation and keeps its lightness; the picture
// becomes opaque RGB. A null picture is left alone.
void TintBitmap(QImage& bitmap, TColor skinColor);
// Every pixel becomes its grey value (77 R + 151 G + 28 B) / 256; the picture becomes opaque RGB.
void ConvertBitmapToGray(QImage& bitmap);
// A W x H picture of the file, stretched, or with keepAspect fitted and centred on white
// (a smaller picture keeps its own size). Nothing when the file is not a readable picture
// or a size is not positive.
std::optional<QImage> CreateThumbnailBitmap(const std::string& fileName, int width, int height, bool keepAspect);
// The pixels whose colour differs from `transparent`, shifted by (x, y).
QRegion CreateBitmapRegion(int x, int y, const QImage& bitmap, TColor transparent);
// The picture with every pixel of colour `key` see-through (ARGB).
QImage TransparentPictureOf(const QImage& picture, TColor key);
// A one-pixel frame with open corners inside rect (right and bottom exclusive as the
// rectangle's Left/Top/Right/Bottom): state 0 raised, 1 pressed, 2 flat.
void Draw3DFrame(QPainter& painter, TColor flat, TColor shadow, TColor highlight, int left, int top, int right,
    int bottom, int state);

// Recolouring of a window or control to the interface colour. Every recolourable window and
// control declares it; windows call their controls' ApplySkinColor directly.
class ISkinColorable {
public:
    virtual ~ISkinColorable() = default;
    virtual void ApplySkinColor(TColor color) = 0;
};

} // namespace talvane::ui
