// 8-bit screen bitmaps as they travel in a remote-control talk: screen pixels (32 bits,
// bytes B, G, R, 0 - the layout of a 32-bit device-independent bitmap) are reduced to a
// fixed 256-colour palette and written as a BMP file; received BMP files are read back.
// Pure functions: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

constexpr int kScreenBytesPerPixel = 4;

// The palette: entries 0..215 are the 6x6x6 cube with steps of 0x33 (index r*36 + g*6 + b,
// each 0..5), 216..255 are 40 greys lying between the cube's greys. Values 0x00RRGGBB.
// Colours whose channels are multiples of 0x33 therefore survive the reduction exactly.
const std::array<uint32_t, 256>& ScreenPalette();

// The palette index closest to the colour (squared distance; the cube wins ties).
uint8_t NearestPaletteIndex(uint8_t r, uint8_t g, uint8_t b);

// BMP file header (14) + info header (40) + palette (1024).
constexpr size_t kBmp8HeaderBytes = 14 + 40 + 256 * 4;

// Writes width x height pixels of a 32-bit image (rows `stride` bytes apart, top row first)
// as a BMP file with 8 bits per pixel and the palette above: rows bottom-up, each padded to
// a multiple of 4 bytes. Returns an empty vector when width or height is not positive.
std::vector<uint8_t> EncodeBmp8(const uint8_t* bgrx, size_t stride, int width, int height);

struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // B, G, R, 0 per pixel; rows of width * 4 bytes, top row first
};

// Default bound on the pixels a received bitmap may hold (a 4096 x 4096 screen).
constexpr size_t kMaxBitmapPixels = size_t(4096) * 4096;

// Reads an uncompressed BMP file with 8 (palette), 24 or 32 bits per pixel, bottom-up or
// top-down. Returns nothing for a malformed or truncated file or one of more than maxPixels.
// Palette indexes beyond the stored palette read as black.
std::optional<DecodedBitmap> DecodeBmp(const uint8_t* data, size_t size, size_t maxPixels = kMaxBitmapPixels);

} // namespace platform
