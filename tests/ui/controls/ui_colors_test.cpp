// The colour routines: conversions (with the documented examples and out-of-range input),
// tinting, grey, thumbnails, regions and the three-state frame.
#include "ui/controls/TalvaneColors.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QPainter>

#include <vector>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

class Colors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

struct HslCase {
    double h, s, l;
    int r, g, b;
};

TEST_F(Colors, HslToRgbExamplesAndOutOfRange)
{
    const HslCase cases[] = {
        { 0, 100, 50, 255, 0, 0 },        // pure red
        { 120, 100, 50, 0, 255, 0 },      // pure green
        { 240, 100, 50, 0, 0, 255 },      // pure blue
        { 60, 100, 50, 255, 255, 0 },
        { 300, 100, 50, 255, 0, 255 },
        { 200, 0, 50, 128, 128, 128 },    // no saturation: mid grey
        { 75, 40, 100, 255, 255, 255 },   // full lightness: white for any hue
        { 330, 80, 0, 0, 0, 0 },          // no lightness: black
        { 30, 100, 50, 255, 128, 0 },     // 30 x 4.25 = 127.5 rounds to even 128
        { 0, 100, 75, 255, 128, 128 },    // halfway to white
        { 0, 100, 25, 128, 0, 0 },        // halfway to black (127.5 -> 128)
        // Out of range: black.
        { 360, 100, 50, 0, 0, 0 },
        { -1, 100, 50, 0, 0, 0 },
        { 10, 101, 50, 0, 0, 0 },
        { 10, -0.5, 50, 0, 0, 0 },
        { 10, 50, 100.5, 0, 0, 0 },
        { 10, 50, -3, 0, 0, 0 },
    };
    for (const HslCase& c : cases) {
        int r = -1, g = -1, b = -1;
        HSLToRGB(r, g, b, c.h, c.s, c.l);
        EXPECT_EQ(r, c.r) << c.h << "," << c.s << "," << c.l;
        EXPECT_EQ(g, c.g) << c.h << "," << c.s << "," << c.l;
        EXPECT_EQ(b, c.b) << c.h << "," << c.s << "," << c.l;
    }
}

TEST_F(Colors, RgbToHslAndBackStaysClose)
{
    struct {
        int r, g, b;
        double h, s, l;
    } cases[] = {
        { 255, 0, 0, 0, 100, 50 },
        { 0, 255, 0, 120, 100, 50 },
        { 0, 0, 255, 240, 100, 50 },
        { 128, 128, 128, 0, 0, 50.196 },
        { 255, 255, 255, 0, 0, 100 },
        { 0, 0, 0, 0, 0, 0 },
        { 255, 0, 128, 329.88, 100, 50 },   // hue below zero wraps round
    };
    for (const auto& c : cases) {
        double h, s, l;
        RGBToHSL(c.r, c.g, c.b, h, s, l);
        EXPECT_NEAR(h, c.h, 0.01);
        EXPECT_NEAR(s, c.s, 0.01);
        EXPECT_NEAR(l, c.l, 0.01);
    }
    // Round trips lose at most a little to the integer steps.
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51) {
                double h, s, l;
                RGBToHSL(r, g, b, h, s, l);
                int r2, g2, b2;
                HSLToRGB(r2, g2, b2, h, s, l);
                EXPECT_LE(std::abs(r - r2) + std::abs(g - g2) + std::abs(b - b2), 9) << r << "," << g << "," << b;
            }
}

TEST_F(Colors, TintKeepsLightnessTakesHueAndSaturation)
{
    const TColor skin = RGBColor(0, 128, 255);   // a blue
    EXPECT_EQ(TintColor(clWhite, skin), clWhite);
    EXPECT_EQ(TintColor(clBlack, skin), clBlack);
    // A mid grey takes the skin's hue at its own lightness.
    const TColor tinted = TintColor(RGBColor(128, 128, 128), skin);
    double h, s, l, kh, ks, kl;
    RGBToHSL(RedOf(tinted), GreenOf(tinted), BlueOf(tinted), h, s, l);
    RGBToHSL(0, 128, 255, kh, ks, kl);
    EXPECT_NEAR(h, kh, 2);
    EXPECT_NEAR(l, 50.2, 1.5);
    EXPECT_GT(BlueOf(tinted), RedOf(tinted));
    // The high byte of the result is always clear.
    EXPECT_EQ(TintColor(0x00F0F0F0, skin) >> 24, 0u);
}

TEST_F(Colors, TintBitmapRecolourTwiceEndsInSecondColour)
{
    QImage img(4, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(200, 30, 30));
    img.setPixel(1, 0, qRgb(30, 200, 30));
    img.setPixel(2, 0, qRgb(255, 255, 255));
    img.setPixel(3, 0, qRgb(0, 0, 0));
    img.setPixel(0, 1, qRgb(120, 120, 160));
    img.setPixel(1, 1, qRgb(10, 60, 90));
    img.setPixel(2, 1, qRgb(240, 220, 200));
    img.setPixel(3, 1, qRgb(90, 90, 90));
    QImage once = img, twice = img;
    TintBitmap(once, RGBColor(40, 200, 90));
    TintBitmap(twice, RGBColor(200, 40, 150));
    TintBitmap(twice, RGBColor(40, 200, 90));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const QRgb a = once.pixel(x, y), b = twice.pixel(x, y);
            EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)), 6)
                << x << "," << y;
        }
    // A grey skin colour turns every pixel grey.
    QImage grey = img;
    TintBitmap(grey, RGBColor(100, 100, 100));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const QRgb p = grey.pixel(x, y);
            EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << x << "," << y;
        }
    QImage empty;
    TintBitmap(empty, RGBColor(1, 2, 3));
    EXPECT_TRUE(empty.isNull());
}

// Every pixel takes the skin's hue and saturation at its own lightness, whatever else it
// shares with the pixels before it (the same brightest and darkest channels in another order
// or with another middle one, the same sum of the two).
TEST_F(Colors, TintBitmapGivesEachPixelItsOwnLightness)
{
    std::vector<QRgb> pixels;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51)
                pixels.push_back(qRgb(r, g, b));
    for (QRgb p : { qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(200, 100, 10), qRgb(10, 10, 200), qRgb(105, 105, 105),
             qRgb(110, 100, 100), qRgb(1, 0, 0), qRgb(0, 0, 1), qRgb(255, 254, 0), qRgb(254, 255, 1) })
        pixels.push_back(p);
    QImage img(static_cast<int>(pixels.size()), 1, QImage::Format_RGB32);
    for (size_t i = 0; i < pixels.size(); ++i)
        img.setPixel(static_cast<int>(i), 0, pixels[i]);
    for (TColor skin : { RGBColor(40, 200, 90), RGBColor(0, 128, 255), RGBColor(100, 100, 100) }) {
        double kh, ks, kl;
        RGBToHSL(RedOf(skin), GreenOf(skin), BlueOf(skin), kh, ks, kl);
        QImage tinted = img;
        TintBitmap(tinted, skin);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const QRgb p = pixels[i];
            if (p == qRgb(255, 0, 255))
                continue;
            double h, s, l;
            RGBToHSL(qRed(p), qGreen(p), qBlue(p), h, s, l);
            int r, g, b;
            HSLToRGB(r, g, b, kh, ks, l);
            ASSERT_EQ(tinted.pixel(static_cast<int>(i), 0), qRgb(r, g, b))
                << qRed(p) << "," << qGreen(p) << "," << qBlue(p) << " skin " << std::hex << skin;
        }
    }
}

// Magenta is what a button picture leaves transparent (its rounded corners): recolouring keeps
// it, so the corners stay see-through in every colour.
TEST_F(Colors, TintBitmapKeepsTheTransparentMagenta)
{
    QImage img(3, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 0, 255));
    img.setPixel(1, 0, qRgb(254, 0, 255));
    img.setPixel(2, 0, qRgb(90, 140, 200));
    for (TColor skin : { RGBColor(40, 200, 90), RGBColor(100, 100, 100), RGBColor(255, 0, 255) }) {
        QImage tinted = img;
        TintBitmap(tinted, skin);
        EXPECT_EQ(tinted.pixel(0, 0), qRgb(255, 0, 255));
        EXPECT_NE(tinted.pixel(2, 0), img.pixel(2, 0));
        EXPECT_EQ(TransparentPictureOf(tinted, clMagenta).pixelColor(0, 0).alpha(), 0);
    }
}

TEST_F(Colors, GreyUsesTheWeightedSum)
{
    QImage img(3, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(255, 0, 0, 10));
    img.setPixel(1, 0, qRgb(0, 255, 0));
    img.setPixel(2, 0, qRgb(10, 20, 250));
    ConvertBitmapToGray(img);
    EXPECT_EQ(img.pixel(0, 0), qRgb(76, 76, 76));     // 77 x 255 >> 8
    EXPECT_EQ(img.pixel(1, 0), qRgb(150, 150, 150));  // 151 x 255 >> 8
    EXPECT_EQ(img.pixel(2, 0), qRgb(42, 42, 42));     // (770 + 3020 + 7000) >> 8
}

TEST_F(Colors, Thumbnails)
{
    uitest::TempFolder folder;
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(qRgb(200, 10, 10));
    const std::string smallFile = folder.Path() + "small.png";
    ASSERT_TRUE(small.save(QString::fromStdString(smallFile)));
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(qRgb(10, 10, 200));
    const std::string wideFile = folder.Path() + "wide.bmp";
    ASSERT_TRUE(wide.save(QString::fromStdString(wideFile)));
    QImage tall(50, 100, QImage::Format_RGB32);
    tall.fill(qRgb(10, 200, 10));
    const std::string tallFile = folder.Path() + "tall.jpg";
    ASSERT_TRUE(tall.save(QString::fromStdString(tallFile)));

    // A smaller picture keeps its size.
    auto t = CreateThumbnailBitmap(smallFile, 96, 96, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), QSize(40, 30));
    // A wide one fills rows 24 to 71 of the box.
    t = CreateThumbnailBitmap(wideFile, 96, 96, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), QSize(96, 96));
    EXPECT_EQ(t->pixel(48, 23), qRgb(255, 255, 255));
    EXPECT_EQ(t->pixel(48, 24), qRgb(10, 10, 200));
    EXPECT_EQ(t->pixel(48, 71), qRgb(10, 10, 200));
    EXPECT_EQ(t->pixel(48, 72), qRgb(255, 255, 255));
    // A tall one is centred across: width 48 from column 24.
    t = CreateThumbnailBitmap(tallFile, 96, 96, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixel(23, 48), qRgb(255, 255, 255));
    EXPECT_NEAR(qGreen(t->pixel(24, 48)), 200, 8);
    EXPECT_NEAR(qGreen(t->pixel(71, 48)), 200, 8);
    EXPECT_EQ(t->pixel(72, 48), qRgb(255, 255, 255));
    // Without keeping the aspect the picture is stretched over the box.
    t = CreateThumbnailBitmap(smallFile, 64, 32, false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), QSize(64, 32));
    EXPECT_EQ(t->pixel(0, 0), qRgb(200, 10, 10));
    EXPECT_EQ(t->pixel(63, 31), qRgb(200, 10, 10));
    // Unreadable files and empty boxes give nothing.
    EXPECT_FALSE(CreateThumbnailBitmap(folder.Write("bad.png", "not a picture"), 96, 96, true));
    EXPECT_FALSE(CreateThumbnailBitmap(folder.Path() + "missing.png", 96, 96, true));
    EXPECT_FALSE(CreateThumbnailBitmap(wideFile, 0, 96, true));
}

TEST_F(Colors, RegionOfOpaquePixels)
{
    QImage img(5, 3, QImage::Format_RGB32);
    img.fill(qRgb(255, 0, 255));
    EXPECT_TRUE(CreateBitmapRegion(0, 0, img, clMagenta).isEmpty());
    img.setPixel(1, 0, qRgb(0, 0, 0));
    img.setPixel(2, 0, qRgb(0, 0, 0));
    img.setPixel(4, 2, qRgb(254, 0, 255));   // close to the key is still opaque
    const QRegion r = CreateBitmapRegion(10, 20, img, clMagenta);
    EXPECT_EQ(r, QRegion(QRect(11, 20, 2, 1)) + QRegion(QRect(14, 22, 1, 1)));
    // The key is compared as $00BBGGRR: blue in the high byte.
    img.fill(qRgb(0x10, 0x20, 0x30));
    EXPECT_TRUE(CreateBitmapRegion(0, 0, img, 0x302010).isEmpty());
    EXPECT_TRUE(CreateBitmapRegion(0, 0, QImage(), clMagenta).isEmpty());
}

TEST_F(Colors, ThreeStateFrameLeavesCornersOpen)
{
    const TColor flat = RGBColor(1, 1, 1), shadow = RGBColor(2, 2, 2), light = RGBColor(3, 3, 3);
    struct {
        int state;
        int topLeft, bottomRight;
    } cases[] = { { 0, 3, 2 }, { 1, 2, 3 }, { 2, 1, 1 }, { 7, 2, 3 } };
    for (const auto& c : cases) {
        QImage img(6, 5, QImage::Format_RGB32);
        img.fill(qRgb(0, 0, 0));
        QPainter p(&img);
        Draw3DFrame(p, flat, shadow, light, 0, 0, 6, 5, c.state);
        p.end();
        const auto at = [&](int x, int y) { return qRed(img.pixel(x, y)); };
        for (auto [x, y] : { std::pair(0, 0), std::pair(5, 0), std::pair(0, 4), std::pair(5, 4) })
            EXPECT_EQ(at(x, y), 0) << "corner " << x << "," << y << " state " << c.state;
        EXPECT_EQ(at(0, 2), c.topLeft);
        EXPECT_EQ(at(3, 0), c.topLeft);
        EXPECT_EQ(at(5, 2), c.bottomRight);
        EXPECT_EQ(at(3, 4), c.bottomRight);
        EXPECT_EQ(at(2, 2), 0);   // inside stays
    }
}

} // namespace
