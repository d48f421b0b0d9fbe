// Preview pictures of offered files: pictures of each kind read into pixels (JPEG, BMP in
// its bit depths and row orders, GIF plain and interlaced, with real LZW codes), fitted into
// 32 x 32, and files that are no picture, damaged or too large give none.
#include "core/files/FilePreview.h"
#include "tests/support/SocketTestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace talvane;

using testsupport::WriteFile;

namespace {

// ---- builders of test files ----

// A picture with a different colour in every pixel, so any mix-up of rows, columns or
// channels shows.
TRgbImage Pattern(int w, int h)
{
    TRgbImage p;
    p.Width = w;
    p.Height = h;
    p.Pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows lie one after another without padding, three bytes a pixel. In a picture 13
            // wide, pixel (2, 1) starts at byte (1 * 13 + 2) * 3 = 45.
            uint8_t* q = p.Pixels.data() + (static_cast<size_t>(y) * w + x) * 3;
            // The cast wraps at 256, so red tells columns apart up to x = 63 and green tells rows
            // apart up to y = 63; wider pictures repeat.
            q[0] = static_cast<uint8_t>(x * 4);
            q[1] = static_cast<uint8_t>(y * 4);
            q[2] = static_cast<uint8_t>((x + y) & 3) * 60;
        }
    return p;
}

// Appends w * h equal triples, so Pixels has the length that Width and Height promise. Tests
// overwrite single pixels afterwards where they need more colours.
TRgbImage Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    TRgbImage p;
    p.Width = w;
    p.Height = h;
    for (int i = 0; i < w * h; ++i)
        p.Pixels.insert(p.Pixels.end(), { r, g, b });
    return p;
}

// Appends the low 16 bits, least significant byte first, as BMP, GIF and PE all store numbers:
// 0x14c becomes 4C 01. Higher bits are dropped without notice.
void Le16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void Le32(std::string& s, uint32_t v)
{
    Le16(s, v & 0xffff);
    Le16(s, v >> 16);
}

// A BMP file of the picture at 24 or 32 bits, or at 8, 4 or 1 bits when the picture has at
// most that many colours.
std::string Bmp(const TRgbImage& p, int bpp, bool topDown)
{
    // Maps each colour, packed as 0xRRGGBB, to its palette index. It stays empty at 24 and 32
    // bits, which store colours directly.
    std::map<uint32_t, uint32_t> palette;
    auto rgb = [&](int x, int y) {
        const uint8_t* q = p.At(x, y);
        return (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2];
    };
    // emplace leaves a colour already present alone, and size() is taken before the insertion, so
    // indexes run 0, 1, 2 in order of first appearance with no gaps.
    if (bpp <= 8)
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x)
                palette.emplace(rgb(x, y), static_cast<uint32_t>(palette.size()));
    // The palette always has the full 2^bpp entries. A picture with more colours than that would
    // write past the end of byIndex below, so the caller must keep to the limit.
    const uint32_t colours = bpp <= 8 ? (1u << bpp) : 0;
    // BMP rows are padded to a multiple of 4 bytes. 13 pixels at 24 bits are 312 bits: (312 + 31)
    // / 32 = 10 words, so 40 bytes, of which 39 carry pixels.
    const uint32_t stride = ((p.Width * bpp + 31) / 32) * 4;
    // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette at
    // 4 bytes an entry.
    const uint32_t off = 14 + 40 + colours * 4;
    std::string s = "BM";
    Le32(s, off + stride * p.Height);
    Le32(s, 0);
    Le32(s, off);
    Le32(s, 40);
    Le32(s, static_cast<uint32_t>(p.Width));
    // A negative height is how BMP marks rows stored top-down; the cast keeps its two's complement
    // bits.
    Le32(s, static_cast<uint32_t>(topDown ? -p.Height : p.Height));
    Le16(s, 1);
    Le16(s, static_cast<uint32_t>(bpp));
    // The rest of the info header: compression 0 means plain pixels, and a colour count of 0 means
    // the full palette for the depth.
    for (int i = 0; i < 6; ++i)
        Le32(s, 0);
    // Slots without a colour stay 0, black. A colour held as 0x00RRGGBB and written low byte first
    // comes out as blue, green, red, 0, the order of a BMP palette entry.
    std::vector<uint32_t> byIndex(colours);
    for (const auto& [c, i] : palette)
        byIndex[i] = c;
    for (uint32_t c : byIndex)
        Le32(s, c);
    for (int row = 0; row < p.Height; ++row) {
        // Without the top-down mark the first stored row is the bottom one: with 7 rows, stored
        // row 0 is picture row 6.
        const int y = topDown ? row : p.Height - 1 - row;
        std::string line(stride, '\0');
        for (int x = 0; x < p.Width; ++x) {
            const uint8_t* q = p.At(x, y);
            if (bpp >= 24) {
                // Colours are stored blue first. At 32 bits the fourth byte of each pixel keeps
                // the zero that line was filled with.
                const size_t at = static_cast<size_t>(x) * (bpp / 8);
                line[at] = static_cast<char>(q[2]);
                line[at + 1] = static_cast<char>(q[1]);
                line[at + 2] = static_cast<char>(q[0]);
            } else {
                const uint32_t index = palette.at(rgb(x, y));
                const int bit = x * bpp;
                // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 1 starts at
                // bit 4 and is shifted by 8 - 4 - 4 = 0 into the low half; at 1 bit, x = 9 goes to
                // byte 1, shifted by 6.
                line[bit / 8] = static_cast<char>(static_cast<uint8_t>(line[bit / 8]) | (index << (8 - bpp - bit % 8)));
            }
        }
        s += line;
    }
    return s;
}

// A GIF file of indexes into a palette, LZW-compressed with a growing table (code sizes
// change as GIF readers expect: a code is written at the size in force before its table
// entry is added).
std::string Gif(int w, int h, const std::vector<uint8_t>& paletteRgb, const std::vector<uint8_t>& indexes, bool interlaced)
{
    // With 8 bits, codes 0 to 255 stand for the palette indexes themselves, matching the palette
    // of 256.
    const int minCode = 8;
    std::string s = "GIF89a";
    Le16(s, static_cast<uint32_t>(w));
    Le16(s, static_cast<uint32_t>(h));
    s += static_cast<char>(0x80 | 7);   // global palette of 256
    s += '\0';
    s += '\0';
    std::string palette(reinterpret_cast<const char*>(paletteRgb.data()), paletteRgb.size());
    // The flag byte above promised 256 entries, so a shorter palette is filled up with black;
    // otherwise the reader would take image data for colours.
    palette.resize(768, '\0');
    s += palette;
    s += ',';
    Le16(s, 0);
    Le16(s, 0);
    Le16(s, static_cast<uint32_t>(w));
    Le16(s, static_cast<uint32_t>(h));
    s += static_cast<char>(interlaced ? 0x40 : 0);
    s += static_cast<char>(minCode);
    // Rows in the order they are stored.
    std::vector<uint8_t> order;
    std::vector<int> rows;
    if (interlaced) {
        // The four interlace passes together name every row once: for 48 rows they give 6, 6, 12
        // and 24.
        for (int y = 0; y < h; y += 8) rows.push_back(y);
        for (int y = 4; y < h; y += 8) rows.push_back(y);
        for (int y = 2; y < h; y += 4) rows.push_back(y);
        for (int y = 1; y < h; y += 2) rows.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) rows.push_back(y);
    }
    for (int y : rows)
        order.insert(order.end(), indexes.begin() + y * w, indexes.begin() + (y + 1) * w);
    // The two codes after the literals are reserved, 256 for clear and 257 for end, so the first
    // table entry gets 258.
    const int clear = 1 << minCode, end = clear + 1;
    std::string bytes;
    uint32_t bits = 0;
    int count = 0, size = minCode + 1, next = end + 1;
    // Packs codes into bytes from the lowest bit up, at the size in force when called. At most 7
    // bits are left over between calls, so a code always fits into the 32-bit buffer.
    auto put = [&](int code) {
        bits |= static_cast<uint32_t>(code) << count;
        count += size;
        while (count >= 8) {
            bytes += static_cast<char>(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    // A sequence is keyed by the code of its beginning and the index that follows, so the longest
    // known match grows by one lookup per pixel.
    std::map<std::pair<int, uint8_t>, int> table;
    put(clear);
    // Needs at least one pixel; an empty picture has no first index to start from.
    int current = order[0];
    for (size_t i = 1; i < order.size(); ++i) {
        auto it = table.find({ current, order[i] });
        if (it != table.end()) {
            current = it->second;
            continue;
        }
        put(current);
        // Entry 512 is the first that does not fit 9 bits, so codes after it take 10. The table is
        // not cleared when full, so pictures must stay small enough for GIF's 12-bit limit: 64 x
        // 48 has 3072 pixels, adding at most 3071 entries, up to code 3328.
        if (next >= (1 << size))
            ++size;
        table[{ current, order[i] }] = next++;
        current = order[i];
    }
    // The loop writes a match when the next pixel breaks it, so the last one is still pending
    // here.
    put(current);
    put(end);
    if (count > 0)
        bytes += static_cast<char>(bits & 0xff);
    // GIF data travels in blocks of at most 255 bytes, each led by its length. The zero byte after
    // the loop is the empty block that ends the chain, and the semicolon ends the file.
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        s += static_cast<char>(n);
        s += bytes.substr(at, n);
    }
    s += '\0';
    s += ';';
    return s;
}

// A program file (PE32) whose resource section holds one icon group with the given icon
// images (16 or 32 pixels square, 24-bit, with an AND mask), or none.
struct TIconImage {
    int size;
    uint8_t r, g, b;
    bool clearCorner;   // the top-left pixel is masked out
};
std::string Exe(const std::vector<TIconImage>& icons)
{
    // The section's address in memory and its offset in the file differ on purpose of the format:
    // resource byte d has address 0x1000 + d but lies at 0x200 + d, so a reader has to convert.
    const uint32_t rsrcRva = 0x1000, rawAt = 0x200;
    std::string s(0x40, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    // The DOS header holds at 0x3C the offset of the PE signature, which follows directly at 0x40.
    s[0x3C] = 0x40;
    s += std::string("PE\0\0", 4);
    Le16(s, 0x14c);
    Le16(s, 1);   // one section
    Le32(s, 0);
    Le32(s, 0);
    Le32(s, 0);
    // Size of the optional header, which must match the length of opt because the section table is
    // found right behind it.
    Le16(s, 224);
    Le16(s, 0x102);
    std::string opt(224, '\0');
    opt[0] = 0x0B;
    opt[1] = 0x01;
    opt[92] = 16;   // data directories
    std::string rsrc;
    if (!icons.empty()) {
        // Directories: root -> {3, 14}; 3 -> ids 1..n -> language -> data; 14 -> 1 -> language -> data.
        const size_t n = icons.size();
        // Appends one resource directory: a 16-byte header ending in the counts of named and
        // numbered entries, then 8 bytes per entry. The layout offsets below rely on these sizes.
        auto dir = [](std::string& out, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
            out += std::string(12, '\0');
            Le16(out, 0);
            Le16(out, static_cast<uint32_t>(entries.size()));
            for (auto [id, target] : entries) {
                Le32(out, id);
                Le32(out, target);
            }
        };
        // Layout: root (16+16), icon type dir (16+8n), n id dirs (24 each), group type dir (24),
        // group id dir (24), n+1 data entries (16 each), then the data.
        const uint32_t root = 0, iconType = 32, iconIds = iconType + 16 + 8 * uint32_t(n);
        const uint32_t groupType = iconIds + 24 * uint32_t(n), groupId = groupType + 24, entries = groupId + 24;
        // With two icons the offsets are: icon type 32, icon ids 64, group type 112, group id 136,
        // data entries 160, data 208. The directories must be appended in exactly this order, or
        // the offsets point into the wrong one.
        uint32_t data = entries + 16 * uint32_t(n + 1);
        // The high bit of a target says it is another directory; without it the target is a data
        // entry.
        const uint32_t D = 0x80000000u;
        (void)root;
        dir(rsrc, { { 3, iconType | D }, { 14, groupType | D } });
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (size_t i = 0; i < n; ++i)
            ids.push_back({ uint32_t(i + 1), (iconIds + 24 * uint32_t(i)) | D });
        dir(rsrc, ids);
        for (size_t i = 0; i < n; ++i)
            dir(rsrc, { { 1033, entries + 16 * uint32_t(i) } });
        dir(rsrc, { { 1, groupId | D } });
        dir(rsrc, { { 1033, entries + 16 * uint32_t(n) } });
        std::vector<std::string> images;
        for (const auto& icon : icons) {
            std::string img;
            Le32(img, 40);
            Le32(img, static_cast<uint32_t>(icon.size));
            // An icon's header counts the colour rows and the mask rows together, hence twice the
            // height.
            Le32(img, static_cast<uint32_t>(icon.size * 2));
            Le16(img, 1);
            Le16(img, 24);
            for (int i = 0; i < 6; ++i)
                Le32(img, 0);
            // Both parts pad rows to 4 bytes. At 32 pixels a colour row takes 96 bytes and a mask
            // row 4; at 16 pixels, 48 and again 4.
            const size_t xorStride = ((icon.size * 24 + 31) / 32) * 4, andStride = ((icon.size + 31) / 32) * 4;
            for (int row = 0; row < icon.size; ++row) {
                std::string line;
                for (int x = 0; x < icon.size; ++x)
                    line += std::string { static_cast<char>(icon.b), static_cast<char>(icon.g), static_cast<char>(icon.r) };
                line.resize(xorStride, '\0');
                img += line;
            }
            for (int row = 0; row < icon.size; ++row) {
                std::string line(andStride, '\0');
                // A set mask bit hides its pixel, and the highest bit of the first byte is the
                // leftmost pixel.
                if (icon.clearCorner && row == icon.size - 1)   // rows are stored bottom-up
                    line[0] = static_cast<char>(0x80);
                img += line;
            }
            images.push_back(img);
        }
        // The group lists each image's size, depth and byte count, and names it by resource id.
        // Those ids, i + 1, must match the ones given in the icon type directory.
        std::string group;
        Le16(group, 0);
        Le16(group, 1);
        Le16(group, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            group += static_cast<char>(icons[i].size);
            group += static_cast<char>(icons[i].size);
            group += std::string(2, '\0');
            Le16(group, 1);
            Le16(group, 24);
            Le32(group, static_cast<uint32_t>(images[i].size()));
            Le16(group, static_cast<uint32_t>(i + 1));
        }
        std::string blobs;
        for (size_t i = 0; i < n; ++i) {
            // A data entry holds an address in memory, not an offset within the section, so the
            // section's own address is added.
            Le32(rsrc, rsrcRva + data + static_cast<uint32_t>(blobs.size()));
            Le32(rsrc, static_cast<uint32_t>(images[i].size()));
            Le32(rsrc, 0);
            Le32(rsrc, 0);
            blobs += images[i];
        }
        Le32(rsrc, rsrcRva + data + static_cast<uint32_t>(blobs.size()));
        Le32(rsrc, static_cast<uint32_t>(group.size()));
        Le32(rsrc, 0);
        Le32(rsrc, 0);
        blobs += group;
        rsrc += blobs;
        // The data directories start at byte 96 of a PE32 optional header, 8 bytes each, and
        // resources are number 2: byte 112. Without icons the entry stays zero.
        const uint32_t dd = 96 + 2 * 8;
        for (int i = 0; i < 4; ++i) {
            opt[dd + i] = static_cast<char>((rsrcRva >> (8 * i)) & 0xff);
            opt[dd + 4 + i] = static_cast<char>((rsrc.size() >> (8 * i)) & 0xff);
        }
    }
    s += opt;
    // The explicit length keeps the zero bytes that fill the name up to 8.
    std::string section(".rsrc\0\0\0", 8);
    Le32(section, static_cast<uint32_t>(rsrc.size()));
    Le32(section, rsrcRva);
    Le32(section, static_cast<uint32_t>(rsrc.size()));
    Le32(section, rawAt);
    section.resize(40, '\0');
    s += section;
    // Pads the headers up to the offset where the section's data starts. They take 64 + 24 + 224 +
    // 40 = 352 bytes, below 512, so nothing is cut off.
    s.resize(rawAt, '\0');
    return s + rsrc;
}

bool SamePixels(const TRgbImage& a, const TRgbImage& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.Pixels == b.Pixels;
}

class FilePreviewTest : public ::testing::Test {
protected:
    sockettest::TempDir dir;
};

TEST_F(FilePreviewTest, BmpFilesOfEveryDepthAndRowOrderReadBack)
{
    // An odd width makes the rows need padding, and the differing sides would show swapped
    // dimensions.
    const TRgbImage rich = Pattern(13, 7);
    // Few colours, for the palette depths.
    TRgbImage few = Solid(11, 5, 10, 20, 30);
    // Only the third row alternates blue and red on the plain background, which makes three
    // colours in all and reveals a flipped row order less easily than the rich picture.
    for (int x = 0; x < 11; ++x)
        std::memcpy(few.Pixels.data() + (2 * 11 + x) * 3, x % 2 ? "\xff\x00\x00" : "\x00\x00\xff", 3);
    struct Case {
        int bpp;
        bool topDown;
        const TRgbImage* picture;
    } cases[] = { { 24, false, &rich }, { 24, true, &rich }, { 32, false, &rich }, { 8, false, &few }, { 4, true, &few }, { 1, false, &few } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.topDown ? " top-down" : " bottom-up"));
        const std::string path = dir.File("p.bmp");
        TRgbImage picture = *c.picture;
        if (c.bpp == 1) {   // two colours only
            // Three colours do not fit one bit, so the background, known by its red value of 10,
            // turns blue here. This works on a copy because the other depths share the same
            // picture.
            for (size_t i = 0; i < picture.Pixels.size(); i += 3)
                if (picture.Pixels[i] == 10)
                    std::memcpy(&picture.Pixels[i], "\x00\x00\xff", 3);
        }
        WriteFile(path, Bmp(picture, c.bpp, c.topDown));
        TRgbImage got;
        ASSERT_TRUE(LoadBmpPicture(path, got));
        EXPECT_TRUE(SamePixels(got, picture));
    }
}

TEST_F(FilePreviewTest, GifFilesPlainAndInterlacedReadBack)
{
    // 64 x 48 with runs and repeats, so the LZW table grows past 9-bit codes.
    const int w = 64, h = 48;
    std::vector<uint8_t> palette, indexes;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), { static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7) });
    // The first index of row y is y * 5, at most 235, so every row starts differently and a row
    // put in the wrong place by the interlace order shows.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indexes.push_back(static_cast<uint8_t>((x / 3 + y * 5 + (x * y) % 11) & 0xff));
    TRgbImage expected;
    expected.Width = w;
    expected.Height = h;
    for (uint8_t i : indexes)
        expected.Pixels.insert(expected.Pixels.end(), { palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2] });
    for (bool interlaced : { false, true }) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::string path = dir.File("p.gif");
        WriteFile(path, Gif(w, h, palette, indexes, interlaced));
        TRgbImage got;
        ASSERT_TRUE(LoadGifPicture(path, got));
        EXPECT_TRUE(SamePixels(got, expected));
    }
    // The smallest GIF in common use: one transparent pixel, shown white.
    const std::string tiny("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 43);
    // The image data 44 01 holds three 3-bit codes, lowest bits first: 4 for clear, 0 for the
    // pixel, 5 for end.
    WriteFile(dir.File("tiny.gif"), tiny);
    TRgbImage got;
    ASSERT_TRUE(LoadGifPicture(dir.File("tiny.gif"), got));
    EXPECT_TRUE(SamePixels(got, Solid(1, 1, 255, 255, 255)));
}

TEST_F(FilePreviewTest, JpegRoundTripAndReducedDecoding)
{
    const TRgbImage flat = Solid(400, 240, 200, 40, 90);
    const std::string jpeg = EncodeJpeg(flat);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    TRgbImage got;
    ASSERT_TRUE(LoadJpegPicture(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), got));
    EXPECT_EQ(got.Width, 400);
    EXPECT_EQ(got.Height, 240);
    // JPEG loses detail, so the colour is compared within 4 steps, at the middle of a flat picture
    // where no edge disturbs it.
    EXPECT_NEAR(got.At(200, 120)[0], 200, 4);
    EXPECT_NEAR(got.At(200, 120)[1], 40, 4);
    // Reduced as far as the sides stay at least 32: 1/4 here (1/8 would give 30 rows).
    ASSERT_TRUE(LoadJpegPicture(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), got, 32));
    EXPECT_EQ(got.Width, 100);
    EXPECT_EQ(got.Height, 60);
}

TEST(ExeIcon, TheGroupsImageOf32PixelsDrawnOnWhite)
{
    TRgbImage got;
    // The smaller image comes first and has another colour, so taking the first image instead of
    // the 32-pixel one fails both the size and the colour checks.
    ASSERT_TRUE(ReadExeIcon(Exe({ { 16, 0, 0, 0, false }, { 32, 200, 10, 10, true } }), got));
    ASSERT_EQ(got.Width, 32);
    ASSERT_EQ(got.Height, 32);
    EXPECT_EQ(std::vector<uint8_t>(got.At(5, 5), got.At(5, 5) + 3), (std::vector<uint8_t> { 200, 10, 10 }));
    EXPECT_EQ(std::vector<uint8_t>(got.At(0, 0), got.At(0, 0) + 3), (std::vector<uint8_t> { 255, 255, 255 })) << "masked out";
    // Only a 16 x 16 image: that one.
    ASSERT_TRUE(ReadExeIcon(Exe({ { 16, 9, 8, 7, false } }), got));
    EXPECT_EQ(got.Width, 16);
    EXPECT_EQ(got.At(15, 15)[0], 9);
    EXPECT_FALSE(ReadExeIcon(Exe({}), got)) << "no icons";
}

TEST(FitPicture, KeepsSmallPicturesAndCentresTheRest)
{
    // Small on both sides: unchanged.
    const TRgbImage small = Pattern(40, 30);
    EXPECT_TRUE(SamePixels(FitPicture(small, 96, 96, true), small));
    // Wider than high: full width, rows 24 to 71 of 96.
    const TRgbImage wide = FitPicture(Solid(200, 100, 255, 0, 0), 96, 96, true);
    ASSERT_EQ(wide.Width, 96);
    ASSERT_EQ(wide.Height, 96);
    // 200 x 100 shrinks to 96 x 48, leaving (96 - 48) / 2 = 24 white rows above and below. The
    // rows tested lie on both sides of each border; green is 0 in the red picture and 255 in the
    // margin.
    for (int y : { 0, 23, 24, 71, 72, 95 }) {
        const bool inside = y >= 24 && y <= 71;
        EXPECT_EQ(wide.At(50, y)[1], inside ? 0 : 255) << "row " << y;
    }
    // Higher than wide: columns 24 to 71.
    const TRgbImage tall = FitPicture(Solid(100, 200, 0, 0, 255), 96, 96, true);
    for (int x : { 23, 24, 71, 72 })
        EXPECT_EQ(tall.At(x, 50)[0], (x >= 24 && x <= 71) ? 0 : 255) << "column " << x;
    // Without keeping the aspect, the whole box.
    const TRgbImage whole = FitPicture(Solid(200, 100, 0, 255, 0), 32, 32, false);
    EXPECT_EQ(whole.At(0, 0)[1], 255);
    // Red tells the green picture from a white margin here, as green is 255 in both.
    EXPECT_EQ(whole.At(31, 31)[0], 0);
    // A halving averages pairs of pixels.
    TRgbImage stripes = Solid(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; x += 2)
            std::memcpy(stripes.Pixels.data() + (y * 64 + x) * 3, "\xc8\xc8\xc8", 3);
    // Columns alternate between 200 and 0, so each pair averages to 100; picking one pixel of the
    // pair would give 200 or 0.
    EXPECT_EQ(FitPicture(stripes, 32, 32, true).At(5, 5)[0], 100);
}

// What an offered file carries, by its name and content.
TEST_F(FilePreviewTest, PicturesHaveAPreviewAndEverythingElseNone)
{
    const std::string jpeg = EncodeJpeg(Pattern(120, 60));
    const std::string bmp = Bmp(Pattern(13, 7), 24, false);
    // All pixels are black, since only the size of the preview is compared later.
    std::vector<uint8_t> palette(768, 0), indexes(64 * 48, 0);
    const std::string gif = Gif(64, 48, palette, indexes, false);
    std::string huge = Bmp(Pattern(2, 2), 24, false);
    // Width and height sit at byte 18, after the 14-byte file header and the 4-byte header size.
    // The file itself stays tiny and merely claims to be huge.
    huge.replace(18, 8, std::string("\xff\xff\x00\x00\xff\xff\x00\x00", 8));   // 65535 x 65535
    struct Case {
        const char* name;
        std::string content;
        int width, height;   // of the preview; 0: none
    } cases[] = {
        { "photo.JPG", jpeg, 32, 32 },
        { "photo.jpeg", jpeg, 32, 32 },
        { "small.bmp", bmp, 13, 7 },
        { "anim.Gif", gif, 32, 32 },
        { "notes.txt", "just text", 0, 0 },
        { "photo.png", jpeg, 0, 0 },
        { "tool.exe", "MZ", 0, 0 },
        { "plain.exe", Exe({}), 0, 0 },
        { "small.EXE", Exe({ { 16, 0, 128, 0, true } }), 16, 16 },
        { "app.exe", Exe({ { 16, 0, 0, 0, false }, { 32, 200, 10, 10, false } }), 32, 32 },
        { "cut.exe", Exe({ { 32, 1, 2, 3, false } }).substr(0, 900), 0, 0 },
        { "broken.jpg", "\xff\xd8\xff\xe0 not really a picture", 0, 0 },
        { "cut.jpg", jpeg.substr(0, jpeg.size() / 2), 0, 0 },
        { "random.bmp", std::string(500, 'B'), 0, 0 },
        { "cut.gif", gif.substr(0, gif.size() - 20), 0, 0 },
        { "huge.bmp", huge, 0, 0 },
        { "empty.jpg", "", 0, 0 },
    };
    // The name picks the reader, whatever its case: JPEG bytes under .png give nothing. In cut.exe
    // the image spans bytes 672 to 3911, so cutting at 900 loses most of it and the whole icon
    // group.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        WriteFile(path, c.content);
        std::string preview;
        const bool made = MakeFilePreview(path, preview);
        EXPECT_EQ(made, c.width > 0);
        if (!made) {
            EXPECT_TRUE(preview.empty());
            continue;
        }
        TRgbImage got;
        // The preview is itself a JPEG, whatever the source was, so it is decoded again to learn
        // its size.
        ASSERT_TRUE(LoadJpegPicture(reinterpret_cast<const uint8_t*>(preview.data()), preview.size(), got));
        EXPECT_EQ(got.Width, c.width);
        EXPECT_EQ(got.Height, c.height);
    }
    // A folder named like a picture has none either.
    ASSERT_EQ(::mkdir(dir.File("dir.jpg").c_str(), 0755), 0);
    std::string preview;
    // The name alone would pass as a picture, so this has to fail on the attempt to read it.
    EXPECT_FALSE(MakeFilePreview(dir.File("dir.jpg"), preview));
}

} // namespace
