/*
 * Lays the interface colour over skin colours and pictures by way of HSL, and prepares pictures
 * for drawing as grey copies, thumbnails, keyed pictures and regions. TintColor and TintBitmap
 * resolve system colours first, then join the skin's hue and saturation to the original lightness
 * through RGBToHSL and HSLToRGB. The pixel loops convert their picture to a 32-bit format
 * beforehand, because they read scan lines as QRgb values. The one thing kept between calls is
 * TintBitmap's table of finished colours, which is separate for each thread.
 */
#include "ui/controls/TalvaneColors.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvane::ui {

namespace {

// Nearest integer, a half going to the even neighbour.
int N(double x) { return static_cast<int>(std::nearbyint(x)); }

// With no application object a default palette stands in, so system colours still resolve.
QPalette AppPalette()
{
    return qGuiApp ? QGuiApplication::palette() : QPalette();
}

} // namespace

// Only a set high byte leads to the palette. A system value the switch does not list loses that
// byte and is read as a plain colour, so the result always fits in 24 bits.
TColor ResolveColor(TColor c)
{
    if ((c & 0xFF000000u) == 0)
        return c;
    const QPalette p = AppPalette();
    switch (c) {
    case clCaptionText:
    case clWindowText: return FromQColor(p.color(QPalette::Active, QPalette::WindowText));
    case clInactiveCaptionText: return FromQColor(p.color(QPalette::Disabled, QPalette::WindowText));
    case clBtnFace: return FromQColor(p.color(QPalette::Active, QPalette::Button));
    case clInfoBk: return FromQColor(p.color(QPalette::Active, QPalette::ToolTipBase));
    case clWindow: return FromQColor(p.color(QPalette::Active, QPalette::Base));
    default: return c & 0xFFFFFF;
    }
}

QColor ToQColor(TColor c)
{
    c = ResolveColor(c);
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// Alpha is dropped, since a TColor has no room for it.
TColor FromQColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

void RGBToHSL(int red, int green, int blue, double& hue, double& saturation, double& lightness)
{
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double mx = std::max(r, std::max(g, b));
    const double mn = std::min(r, std::min(g, b));
    const double l = (mx + mn) / 2;
    double h = 0, s = 0;
    // Equal channels mean a grey: skipping the block avoids dividing by zero and leaves hue and
    // saturation at 0.
    if (mx != mn) {
        const double d = mx - mn;
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        if (r == mx)
            h = (g - b) / d;
        else if (g == mx)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
        // With red the largest channel and blue above green the hue comes out negative. For (255,
        // 0, 128) it is about -0.084 of a turn, which wraps to 0.916, or 330 degrees.
        if (h < 0)
            h += 1;
    }
    hue = h * 360;
    saturation = s * 100;
    lightness = l * 100;
}

void HSLToRGB(int& red, int& green, int& blue, double h, double s, double l)
{
    red = green = blue = 0;
    // The comparisons are negated so that a NaN is rejected too; the outputs are already black by
    // then.
    if (!(h >= 0 && h < 360) || !(s >= 0 && s <= 100) || !(l >= 0 && l <= 100))
        return;
    constexpr double k = 4.25;   // 255 / 60
    double c[3];
    // The hue picks a fully saturated colour: one channel at 255, one at 0, and the third rising
    // or falling by 4.25 per degree across its 60-degree sector.
    if (h <= 60) {
        c[0] = 255; c[1] = N(h * k); c[2] = 0;
    } else if (h <= 120) {
        c[0] = N(255 - (h - 60) * k); c[1] = 255; c[2] = 0;
    } else if (h <= 180) {
        c[0] = 0; c[1] = 255; c[2] = N((h - 120) * k);
    } else if (h <= 240) {
        c[0] = 0; c[1] = N(255 - (h - 180) * k); c[2] = 255;
    } else if (h <= 300) {
        c[0] = N((h - 240) * k); c[1] = 0; c[2] = 255;
    } else {
        c[0] = 255; c[1] = 0; c[2] = N(255 - (h - 300) * k);
    }
    // Missing saturation pulls each channel towards 128, then lightness pulls it towards 255 above
    // 50 or towards 0 below. Hue 210, saturation 50, lightness 75 starts as (0, 128, 255), becomes
    // (64, 128, 192) and ends as (160, 192, 224), rounded at every stage.
    const double f = std::fabs((s - 100) / 100);
    for (double& v : c)
        v = N(v - (v - 128) * f);
    const double g = (l - 50) / 50;
    if (g > 0)
        for (double& v : c)
            v = N(v + (255 - v) * g);
    else if (g < 0)
        for (double& v : c)
            v = N(v + v * g);
    red = static_cast<int>(c[0]);
    green = static_cast<int>(c[1]);
    blue = static_cast<int>(c[2]);
}

// Only the lightness of color and the hue and saturation of skinColor are used. White and black
// therefore stay as they are under every skin colour.
TColor TintColor(TColor color, TColor skinColor)
{
    color = ResolveColor(color);
    skinColor = ResolveColor(skinColor);
    double kh, ks, kl, ch, cs, cl;
    RGBToHSL(RedOf(skinColor), GreenOf(skinColor), BlueOf(skinColor), kh, ks, kl);
    RGBToHSL(RedOf(color), GreenOf(color), BlueOf(color), ch, cs, cl);
    int r, g, b;
    HSLToRGB(r, g, b, kh, ks, cl);
    return RGBColor(r, g, b);
}

void TintBitmap(QImage& bitmap, TColor skinColor)
{
    if (bitmap.isNull())
        return;
    skinColor = ResolveColor(skinColor);
    double kh, ks, kl;
    RGBToHSL(RedOf(skinColor), GreenOf(skinColor), BlueOf(skinColor), kh, ks, kl);
    bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    // The new colour keeps only the pixel's lightness, which its brightest and darkest
    // channels give: each such pair is converted once, found by index (a hash lookup per
    // pixel made the skin's large pictures cost milliseconds each). 0 is "not yet": every
    // result is opaque. The table serves every picture tinted with the same colour (a skin
    // has hundreds, most of them small).
    thread_local std::vector<QRgb> done;
    thread_local TColor doneFor = 0;
    // The emptiness test covers a thread's first call: doneFor starts at 0, which is also a black
    // skin colour, so comparing colours alone would leave the table without entries.
    if (done.empty() || doneFor != skinColor) {
        done.assign(256 * 256, 0);
        doneFor = skinColor;
    }
    for (int y = 0; y < bitmap.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x) {
            const QRgb px = line[x] | 0xFF000000u;
            // Magenta marks what a picture leaves transparent (a button's rounded corners):
            // it stays magenta, or the corners would fill with the colour.
            if (px == qRgb(255, 0, 255))
                continue;
            const int red = qRed(px), green = qGreen(px), blue = qBlue(px);
            // The larger channel forms the high byte of the index and the smaller one the low
            // byte. (200, 100, 50) and (50, 120, 200) share entry 200 * 256 + 50 = 51250, as both
            // have the same lightness.
            QRgb& tinted = done[size_t(std::max({ red, green, blue })) << 8 | size_t(std::min({ red, green, blue }))];
            if (!tinted) {
                double h, s, l;
                RGBToHSL(red, green, blue, h, s, l);
                int r, g, b;
                HSLToRGB(r, g, b, kh, ks, l);
                tinted = qRgb(r, g, b);
            }
            line[x] = tinted;
        }
    }
}

void ConvertBitmapToGray(QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x) {
            // The weights add up to 256, so the shift keeps the value within 0..255: white stays
            // 255 and pure red gives 19635 >> 8 = 76.
            const int v = (77 * qRed(line[x]) + 151 * qGreen(line[x]) + 28 * qBlue(line[x])) >> 8;
            line[x] = qRgb(v, v, v);
        }
    }
}

std::optional<QImage> CreateThumbnailBitmap(const std::string& fileName, int width, int height, bool keepAspect)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImageReader reader(QString::fromStdString(fileName));
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    picture = picture.convertToFormat(QImage::Format_RGB32);
    const int pw = picture.width(), ph = picture.height();
    // Both sides must be strictly smaller. This result has the picture's own size, so callers
    // cannot count on width x height when keepAspect is set.
    if (keepAspect && pw < width && ph < height)
        return picture;
    QImage result(width, height, QImage::Format_RGB32);
    result.fill(Qt::white);
    QRect dest(0, 0, width, height);
    if (keepAspect) {
        // The picture's longer side fills the matching side of the target, and the other side is
        // scaled and centred. A 200 x 100 picture in a 64 x 64 target gets h = 32 and starts at
        // row 16.
        if (pw > ph) {
            const int h = N(static_cast<double>(ph) / pw * width);
            dest = QRect(0, (height - h) / 2, width, h);
        } else {
            const int w = N(static_cast<double>(pw) / ph * height);
            dest = QRect((width - w) / 2, 0, w, height);
        }
    }
    QPainter p(&result);
    p.fillRect(dest, Qt::white);
    p.drawImage(dest, picture);
    return result;
}

QRegion CreateBitmapRegion(int x, int y, const QImage& bitmap, TColor transparent)
{
    QRegion region;
    if (bitmap.isNull())
        return region;
    const QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
    // The key is masked, not resolved: a system colour here is compared by its low 24 bits and not
    // looked up in the palette.
    transparent &= 0xFFFFFF;
    // Runs of opaque pixels per row: the same pixels as one rectangle per pixel, fewer pieces.
    for (int row = 0; row < img.height(); ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(row));
        int start = -1;
        // The loop runs one column past the end, where opaque is false, so that a run touching the
        // right edge is closed as well.
        for (int col = 0; col <= img.width(); ++col) {
            const bool opaque = col < img.width() && RGBColor(qRed(line[col]), qGreen(line[col]), qBlue(line[col])) != transparent;
            if (opaque && start < 0)
                start = col;
            else if (!opaque && start >= 0) {
                region += QRect(x + start, y + row, col - start, 1);
                start = -1;
            }
        }
    }
    return region;
}

QImage TransparentPictureOf(const QImage& picture, TColor key)
{
    if (picture.isNull())
        return picture;
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    key = ResolveColor(key);
    const QRgb k = qRgb(RedOf(key), GreenOf(key), BlueOf(key));
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The stored alpha is ignored in the comparison. Matches become fully transparent, while
        // other pixels keep the alpha they had.
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xFF000000u) == k)
                line[x] = 0;
    }
    return out;
}

void Draw3DFrame(QPainter& painter, TColor flat, TColor shadow, TColor highlight, int left, int top, int right,
    int bottom, int state)
{
    // The first colour goes to the left and top edges, the second to the right and bottom. Any
    // state other than 0 and 2 is drawn as pressed.
    const QColor first = ToQColor(state == 2 ? flat : state == 0 ? highlight : shadow);
    const QColor second = ToQColor(state == 2 ? flat : state == 0 ? shadow : highlight);
    // Lines as the system draws them: the end point is left out.
    if (bottom - top > 2)
        painter.fillRect(QRect(left, top + 1, 1, bottom - top - 2), first);
    // Each edge stops one pixel short at both ends, which leaves the corners open: with left 0 and
    // right 10 the top edge covers columns 1 to 8. A side of two pixels or less has nothing left
    // between its corners.
    if (right - left > 2)
        painter.fillRect(QRect(left + 1, top, right - left - 2, 1), first);
    if (bottom - top > 2)
        painter.fillRect(QRect(right - 1, top + 1, 1, bottom - top - 2), second);
    if (right - left > 2)
        painter.fillRect(QRect(left + 1, bottom - 1, right - left - 2, 1), second);
}

} // namespace talvane::ui
