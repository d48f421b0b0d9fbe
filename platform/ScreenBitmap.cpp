/*
 * Reduces 32-bit screen rows to 8-bit BMP files over a fixed palette, and reads BMP files back
 * into the 32-bit layout. Tables built once on first use hold the palette and lookups per channel
 * value, so finding the nearest entry takes a few array reads in place of a search through 256
 * colours. The encoder also caches recent colours, while the decoder takes its palette from the
 * file. Header fields pass through helpers that work byte by byte in little-endian order, so the
 * host's byte order and alignment do not matter.
 */
#include "platform/ScreenBitmap.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Offsets of the 40 extra greys inside each of the five gaps between the cube's greys.
constexpr int kGreyOffsets[8] = { 6, 11, 17, 23, 28, 34, 40, 45 };

struct Tables {
    std::array<uint32_t, 256> palette {};
    uint8_t cubeStep[256]; // nearest cube step 0..5 of a channel value
    uint8_t greyIndex[256]; // palette index of the nearest grey (cube greys included)
    uint8_t greyLevel[256]; // that grey's level

    Tables()
    {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    palette[r * 36 + g * 6 + b] = uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51);
        // All 46 greys in ascending order with their indexes.
        int levels[46];
        uint8_t indexes[46];
        int n = 0;
        for (int j = 0; j < 5; ++j) {
            levels[n] = j * 51;
            indexes[n++] = uint8_t(j * 43); // cube grey: r = g = b = j -> j*36 + j*6 + j
            for (int k = 0; k < 8; ++k) {
                // For j = 1 and k = 2 the level is 51 + 17 = 68 and the index 216 + 8 + 2 = 226.
                int level = j * 51 + kGreyOffsets[k];
                int index = 216 + j * 8 + k;
                palette[index] = uint32_t(level) << 16 | uint32_t(level) << 8 | uint32_t(level);
                levels[n] = level;
                indexes[n++] = uint8_t(index);
            }
        }
        // Each of the five rounds above adds a cube grey and the eight greys after it; white
        // completes the 5 * 9 + 1 = 46.
        levels[n] = 255;
        indexes[n++] = 215;
        for (int v = 0; v < 256; ++v) {
            // Rounds to the nearest multiple of 51: 76 gives 101 / 51 = 1, 77 gives 102 / 51 = 2.
            cubeStep[v] = uint8_t((v + 25) / 51);
            // The strict comparison keeps the darker grey on a tie: 3 lies midway between 0 and 6
            // and maps to 0.
            int best = 0;
            for (int i = 1; i < n; ++i)
                if (std::abs(levels[i] - v) < std::abs(levels[best] - v))
                    best = i;
            greyIndex[v] = indexes[best];
            greyLevel[v] = uint8_t(levels[best]);
        }
    }
};

const Tables& T()
{
    // C++ guarantees that a local static is constructed once even if threads race here; afterwards
    // the tables are only read.
    static const Tables tables;
    return tables;
}

inline int Sq(int v) { return v * v; }

// Weighs just two candidates: the cube colour with each channel rounded, and the grey nearest the
// mean. For (60, 60, 60) the cube offers 51 with error 3 * 81 = 243, the greys offer 62 with error
// 3 * 4 = 12, so index 225 wins.
inline uint8_t Nearest(const Tables& t, int r, int g, int b)
{
    int qr = t.cubeStep[r], qg = t.cubeStep[g], qb = t.cubeStep[b];
    int cubeError = Sq(r - qr * 51) + Sq(g - qg * 51) + Sq(b - qb * 51);
    uint8_t cube = uint8_t(qr * 36 + qg * 6 + qb);
    if (cubeError == 0)
        return cube;
    // The + 1 rounds to the nearest whole number. The largest sum gives 766 / 3 = 255, still
    // inside the tables.
    int mean = (r + g + b + 1) / 3;
    int level = t.greyLevel[mean];
    int greyError = Sq(r - level) + Sq(g - level) + Sq(b - level);
    return greyError < cubeError ? t.greyIndex[mean] : cube;
}

inline void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
inline uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

} // namespace

const std::array<uint32_t, 256>& ScreenPalette() { return T().palette; }

uint8_t NearestPaletteIndex(uint8_t r, uint8_t g, uint8_t b) { return Nearest(T(), r, g, b); }

std::vector<uint8_t> EncodeBmp8(const uint8_t* bgrx, size_t stride, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const Tables& t = T();
    // Rounds up to a multiple of 4: a width of 5 gives 8.
    const size_t rowBytes = (size_t(width) + 3) & ~size_t(3);
    const size_t imageBytes = rowBytes * size_t(height);
    // The zero fill also supplies the row padding and the header fields that are not written
    // below.
    std::vector<uint8_t> out(kBmp8HeaderBytes + imageBytes, 0);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, uint32_t(out.size()));
    Put32(p + 10, uint32_t(kBmp8HeaderBytes));
    uint8_t* info = p + 14;
    Put32(info, 40);
    Put32(info + 4, uint32_t(width));
    Put32(info + 8, uint32_t(height)); // positive: bottom-up rows
    Put16(info + 12, 1);
    Put16(info + 14, 8);
    Put32(info + 16, 0); // BI_RGB
    Put32(info + 20, uint32_t(imageBytes));
    Put32(info + 32, 256);
    uint8_t* pal = info + 40;
    for (int i = 0; i < 256; ++i)
        Put32(pal + i * 4, t.palette[i]); // B, G, R, 0
    uint8_t* bits = p + kBmp8HeaderBytes;
    // Screens hold few distinct colours: remember recent conversions, keyed by a hash of the
    // colour (entries hold colour + 1, so 0 is empty).
    std::vector<uint32_t> cacheColour(4096, 0);
    std::vector<uint8_t> cacheIndex(4096, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bgrx + size_t(y) * stride;
        // The top source row goes to the end of the file, as the positive height demands.
        uint8_t* dst = bits + size_t(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x, src += 4) {
            uint32_t colour = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16;
            // Keeps the top 12 bits of the 32-bit product, so slot runs from 0 to 4095 and fits
            // the cache.
            uint32_t slot = (colour * 2654435761u) >> 20;
            // The whole colour is compared, so two colours sharing a slot only cost a new
            // conversion. A colour has 24 bits, so colour + 1 cannot wrap to 0.
            if (cacheColour[slot] != colour + 1) {
                cacheColour[slot] = colour + 1;
                cacheIndex[slot] = Nearest(t, src[2], src[1], src[0]);
            }
            dst[x] = cacheIndex[slot];
        }
    }
    return out;
}

std::optional<DecodedBitmap> DecodeBmp(const uint8_t* data, size_t size, size_t maxPixels)
{
    if (!data || size < 14 + 40 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const uint32_t offBits = Get32(data + 10);
    const uint8_t* info = data + 14;
    const uint32_t infoSize = Get32(info);
    // size is at least 54 here, so size - 14 cannot wrap. Longer info headers are accepted and
    // their extra fields ignored.
    if (infoSize < 40 || infoSize > size - 14)
        return std::nullopt;
    // Read as signed, so 0xFFFFFFFF becomes -1 and is refused as a width; a negative height marks
    // rows stored top first.
    const int64_t width = int32_t(Get32(info + 4));
    const int64_t rawHeight = int32_t(Get32(info + 8));
    const uint32_t planes = Get16(info + 12);
    const uint32_t bits = Get16(info + 14);
    const uint32_t compression = Get32(info + 16);
    uint32_t colours = Get32(info + 32);
    // INT32_MIN is refused because its positive counterpart does not fit the int height of the
    // result.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || planes != 1 || compression != 0)
        return std::nullopt;
    if (bits != 8 && bits != 24 && bits != 32)
        return std::nullopt;
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -rawHeight : rawHeight;
    // Checked before the pixels are allocated, so a small file cannot claim a huge image. Both
    // factors are below 2^31, so the product cannot wrap.
    if (uint64_t(width) * uint64_t(height) > maxPixels)
        return std::nullopt;

    uint8_t palette[256][4] = {}; // B, G, R, 0
    if (bits == 8) {
        // A stored count of 0 stands for the full 256 entries.
        if (colours == 0)
            colours = 256;
        if (colours > 256)
            return std::nullopt;
        const uint64_t palStart = 14 + uint64_t(infoSize);
        if (palStart + uint64_t(colours) * 4 > size)
            return std::nullopt;
        // Copies three bytes per entry, so the fourth stays 0 whatever the file holds.
        for (uint32_t i = 0; i < colours; ++i)
            std::memcpy(palette[i], data + palStart + i * 4, 3);
    }
    // Rows fill whole 32-bit words: 3 pixels of 24 bits give (72 + 31) / 32 = 3 words, 12 bytes
    // for 9 bytes of colour.
    const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
    if (uint64_t(offBits) + rowBytes * uint64_t(height) > size)
        return std::nullopt;

    DecodedBitmap out;
    out.width = int(width);
    out.height = int(height);
    out.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int64_t y = 0; y < height; ++y) {
        // Output rows run top first, so a bottom-up file is read from its last row back.
        const uint8_t* src = data + offBits + size_t((topDown ? y : height - 1 - y) * int64_t(rowBytes));
        uint8_t* dst = out.pixels.data() + size_t(y * width * 4);
        if (bits == 8) {
            for (int64_t x = 0; x < width; ++x, dst += 4)
                std::memcpy(dst, palette[src[x]], 4);
        } else {
            const size_t step = bits / 8;
            for (int64_t x = 0; x < width; ++x, dst += 4, src += step) {
                std::memcpy(dst, src, 3);
                // The fourth byte of a 32-bit source pixel is not carried over.
                dst[3] = 0;
            }
        }
    }
    return out;
}

} // namespace platform
