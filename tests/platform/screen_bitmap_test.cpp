// 8-bit screen bitmaps: palette, BMP writing and reading.
#include "platform/ScreenBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace platform;

namespace {

// Reads a little-endian number, as BMP headers store them. Each byte is widened before shifting,
// because a promoted int could overflow at << 24. The caller must make sure that four bytes follow
// the position.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    // Lowest byte first, the reverse of Get32. Negative header values are passed as their two's
    // complement: -2 is stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

// A BGRX image of web-safe colours: survives the 8-bit reduction unchanged.
std::vector<uint8_t> WebSafePattern(int w, int h)
{
    // Rows are tightly packed, w * 4 bytes each, the layout in which DecodeBmp returns its pixels,
    // so whole images can be compared directly.
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(size_t(y) * w + x) * 4];
            // Channels are multiples of 51 from 0 to 255, in the order blue, green, red. The three
            // follow different formulas, so swapped channels or mixed-up rows and columns show.
            // The fourth byte is 0 because decoding returns 0 there.
            p[0] = uint8_t(((x + y) % 6) * 51);
            p[1] = uint8_t((x % 6) * 51);
            p[2] = uint8_t(((y / 2) % 6) * 51);
            p[3] = 0;
        }
    return img;
}

} // namespace

TEST(ScreenPalette, HoldsTheCubeAndDistinctGreys)
{
    const auto& pal = ScreenPalette();
    std::set<uint32_t> distinct(pal.begin(), pal.end());
    // 216 cube colours and 40 greys fill all 256 places, so the greys must avoid the six that the
    // cube already has.
    EXPECT_EQ(distinct.size(), 256u);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                uint8_t index = NearestPaletteIndex(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51));
                // Red counts most, blue least: levels 1, 2, 3 give 36 + 12 + 3 = 51, and the entry
                // there is 0x336699.
                EXPECT_EQ(index, r * 36 + g * 6 + b);
                EXPECT_EQ(pal[index], uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51));
            }
    // The entries after the cube are pure greys, with the three channels equal.
    for (int i = 216; i < 256; ++i) {
        uint32_t c = pal[i];
        EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF) << i;
        EXPECT_EQ(c & 0xFF, (c >> 16) & 0xFF) << i;
    }
}

TEST(ScreenPalette, NearestColourIsClose)
{
    // Cube levels are 51 apart, so a channel is at most 25 away from the nearest. Blue 127 in the
    // last case reaches that limit: 102 is 25 away and 153 is 26.
    struct Case {
        uint8_t r, g, b;
        int maxChannelError;
    };
    // Greys use the fine grey ramp; colours are within half a cube step.
    const Case cases[] = {
        { 128, 128, 128, 3 },
        { 10, 10, 10, 3 },
        { 250, 250, 250, 5 },
        { 200, 30, 90, 25 },
        { 1, 254, 127, 25 },
    };
    for (const auto& c : cases) {
        uint32_t got = ScreenPalette()[NearestPaletteIndex(c.r, c.g, c.b)];
        int channels[3] = { int(got >> 16), int((got >> 8) & 0xFF), int(got & 0xFF) };
        int want[3] = { c.r, c.g, c.b };
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(channels[i] - want[i]), c.maxChannelError) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ScreenBitmap, WritesAValidBottomUpBmp)
{
    // Width 3: rows padded to 4 bytes.
    auto img = WebSafePattern(3, 2);
    auto bmp = EncodeBmp8(img.data(), 3 * 4, 3, 2);
    // Two rows of three index bytes, each padded to four.
    ASSERT_EQ(bmp.size(), kBmp8HeaderBytes + 2 * 4);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The offsets checked from here on are file size (2), start of the pixels (10), info header
    // size (14), width (18), height (22), planes (26), bits per pixel (28), compression (30),
    // pixel bytes (34) and palette entries (46).
    EXPECT_EQ(Get32(bmp, 2), bmp.size());
    EXPECT_EQ(Get32(bmp, 10), kBmp8HeaderBytes);
    EXPECT_EQ(Get32(bmp, 14), 40u);
    EXPECT_EQ(Get32(bmp, 18), 3u);
    EXPECT_EQ(Get32(bmp, 22), 2u); // positive height: bottom-up
    EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 8);
    EXPECT_EQ(Get32(bmp, 30), 0u);
    EXPECT_EQ(Get32(bmp, 34), 8u);
    EXPECT_EQ(Get32(bmp, 46), 256u);
    // The last stored row is the image's top row.
    const uint8_t* top = &img[0];
    // The bottom row takes the first four bytes, so the top row starts four later. The source is
    // stored blue first while the lookup takes red first, hence the reversed indexes.
    EXPECT_EQ(bmp[kBmp8HeaderBytes + 4], NearestPaletteIndex(top[2], top[1], top[0]));
    EXPECT_EQ(bmp[kBmp8HeaderBytes + 4 + 3], 0); // padding
}

TEST(ScreenBitmap, WebSafeImagesRoundTripExactly)
{
    // The widths cover different padding: 1 and 17 need three bytes per row, 3 needs one and 64
    // needs none.
    const std::pair<int, int> sizes[] = { { 1, 1 }, { 3, 5 }, { 17, 9 }, { 64, 48 } };
    for (auto [w, h] : sizes) {
        auto img = WebSafePattern(w, h);
        auto bmp = EncodeBmp8(img.data(), size_t(w) * 4, w, h);
        auto back = DecodeBmp(bmp.data(), bmp.size());
        ASSERT_TRUE(back) << w << "x" << h;
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_EQ(back->pixels, img) << w << "x" << h;
    }
}

TEST(ScreenBitmap, EncodesARegionOfALargerImage)
{
    // The block starts at byte (3 * 20 + 7) * 4 = 268, and the stride stays the 80 bytes of the
    // full image, so the encoder must step by stride and not by block width.
    auto img = WebSafePattern(20, 10);
    // The 5x4 block at (7, 3).
    auto bmp = EncodeBmp8(&img[(3 * 20 + 7) * 4], 20 * 4, 5, 4);
    auto back = DecodeBmp(bmp.data(), bmp.size());
    ASSERT_TRUE(back);
    // Decoded rows are 20 bytes apart and the source rows 80, so they are compared one by one.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(&back->pixels[y * 5 * 4], &img[((3 + y) * 20 + 7) * 4], 5 * 4)) << y;
}

TEST(ScreenBitmap, NothingForAnEmptyImage)
{
    uint8_t px[4] = {};
    EXPECT_TRUE(EncodeBmp8(px, 4, 0, 1).empty());
    EXPECT_TRUE(EncodeBmp8(px, 4, 1, 0).empty());
}

TEST(ScreenBitmap, ReadsTopDownAnd24BitFiles)
{
    // 2x2, 24 bits, top-down: rows of 6 bytes padded to 8.
    std::vector<uint8_t> bmp(54 + 16, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, uint32_t(bmp.size()));
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 2);
    // A negative height marks the first stored row as the top one.
    Put32(bmp, 22, uint32_t(-2));
    bmp[26] = 1;
    bmp[28] = 24;
    const uint8_t rows[2][6] = { { 1, 2, 3, 4, 5, 6 }, { 7, 8, 9, 10, 11, 12 } };
    std::memcpy(&bmp[54], rows[0], 6);
    // The second row starts at 54 + 8; the two bytes in between stay zero as padding.
    std::memcpy(&bmp[62], rows[1], 6);
    auto back = DecodeBmp(bmp.data(), bmp.size());
    ASSERT_TRUE(back);
    // Rows keep their stored order, and each three-byte pixel gains a zero fourth byte.
    const std::vector<uint8_t> want = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0 };
    EXPECT_EQ(back->pixels, want);
}

TEST(ScreenBitmap, RefusesMalformedFiles)
{
    auto img = WebSafePattern(8, 8);
    const auto good = EncodeBmp8(img.data(), 8 * 4, 8, 8);
    // Each function spoils a copy of the good file in a single respect, so a wrongly accepted file
    // points at one missing check. Lambdas without captures convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // In "huge" the sides multiply to 10,000,000,000 pixels, more than 32 bits can count, so the
    // product must not wrap to a small size. The pixel offset and the info header size are
    // likewise large enough to overflow 32-bit sums.
    const Case cases[] = {
        { "truncated pixels", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); } },
        { "truncated header", [](std::vector<uint8_t>& b) { b.resize(30); } },
        { "magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; } },
        { "zero width", [](std::vector<uint8_t>& b) { Put32(b, 18, 0); } },
        { "negative width", [](std::vector<uint8_t>& b) { Put32(b, 18, uint32_t(-8)); } },
        { "zero height", [](std::vector<uint8_t>& b) { Put32(b, 22, 0); } },
        { "huge", [](std::vector<uint8_t>& b) { Put32(b, 18, 100000); Put32(b, 22, 100000); } },
        { "pixel offset past end", [](std::vector<uint8_t>& b) { Put32(b, 10, 0xFFFFFFF0u); } },
        { "compressed", [](std::vector<uint8_t>& b) { Put32(b, 30, 1); } },
        { "4 bits", [](std::vector<uint8_t>& b) { b[28] = 4; } },
        { "planes", [](std::vector<uint8_t>& b) { b[26] = 2; } },
        { "too many colours", [](std::vector<uint8_t>& b) { Put32(b, 46, 257); } },
        { "info header larger than file", [](std::vector<uint8_t>& b) { Put32(b, 14, 0x7FFFFFFF); } },
    };
    // The unspoiled file must decode, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(DecodeBmp(good.data(), good.size()));
    for (const auto& c : cases) {
        auto bad = good;
        c.spoil(bad);
        EXPECT_FALSE(DecodeBmp(bad.data(), bad.size())) << c.name;
    }
    EXPECT_FALSE(DecodeBmp(nullptr, 0));
    // The image has 8 * 8 = 64 pixels, one more than the limit passed here.
    EXPECT_FALSE(DecodeBmp(good.data(), good.size(), 63)) << "over the caller's pixel bound";
}

TEST(ScreenBitmap, IndexesBeyondAShortPaletteReadBlack)
{
    auto img = WebSafePattern(4, 1);
    // All three channels at level 5 give index 5 * 36 + 5 * 6 + 5 = 215.
    img[0] = img[1] = img[2] = 255; // white: the last cube entry (215)
    auto bmp = EncodeBmp8(img.data(), 16, 4, 1);
    // Only the declared count changes; the pixel offset stays, so the same index bytes are read.
    // Index 215 now lies beyond the 16 entries and must give black, not the colour still stored
    // there, and the file is not refused.
    Put32(bmp, 46, 16); // only 16 palette entries declared
    auto back = DecodeBmp(bmp.data(), bmp.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels[0], 0);
    EXPECT_EQ(back->pixels[1], 0);
    EXPECT_EQ(back->pixels[2], 0);
}
