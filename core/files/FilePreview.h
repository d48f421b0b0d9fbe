// The small preview picture a file offer carries: pictures (.JPG, .JPEG, .GIF, .BMP) and the
// icons of programs (.EXE) are read, fitted into 32 x 32 keeping their aspect, and sent as a
// JPEG file. Anything that
// cannot be read as a picture simply has no preview; a picture too large to read within
// the bounds below has none either.
//
// Threads: every function may be called from any thread (no shared state).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace talvane {

// 24-bit pixels, top row first, 3 bytes a pixel (red, green, blue).
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
    bool Empty() const { return Width <= 0 || Height <= 0; }
    const uint8_t* At(int X, int Y) const { return Pixels.data() + (static_cast<size_t>(Y) * Width + X) * 3; }
};

inline constexpr int kPreviewSize = 32;
// Bounds on what a preview reads: the picture file, and the pixels decoded from it.
inline constexpr int64_t kMaxPreviewFileBytes = 64ll << 20;
inline constexpr int64_t kMaxPreviewPixels = 16ll << 20;

// Each loader returns false for a file that is not a whole, readable picture of its kind or
// that lies beyond the bounds. Given a MinSide, the JPEG loader decodes at the smallest
// scale (1/8, 1/4, 1/2) that keeps both sides at least MinSide; without one, at full size.
bool LoadJpegPicture(const std::string& Path, TRgbImage& Out, int MinSide = 0);
bool LoadJpegPicture(const uint8_t* Data, size_t Size, TRgbImage& Out, int MinSide = 0);
bool LoadBmpPicture(const std::string& Path, TRgbImage& Out);
// The first image of a GIF file.
bool LoadGifPicture(const std::string& Path, TRgbImage& Out);
// The same from the bytes of a file.
bool ReadBmpPicture(const std::string& Bytes, TRgbImage& Out);
bool ReadGifPicture(const std::string& Bytes, TRgbImage& Out);
// The first icon of a program file (PE): of its first icon group the 32 x 32 image, else the
// group's first; drawn on white. False for a program without icons, or icons stored as PNG.
bool LoadExeIcon(const std::string& Path, TRgbImage& Out);
bool ReadExeIcon(const std::string& Bytes, TRgbImage& Out);

// Fits a picture into W x H: a picture narrower than W and lower than H comes back at its
// own size; otherwise the result is W x H, white, with the picture stretched into the whole
// box, or with KeepAspect into a centred rectangle of its proportions (sizes rounded to the
// nearest, halves to even).
TRgbImage FitPicture(const TRgbImage& Picture, int W, int H, bool KeepAspect);

// A JPEG file of the image; empty on failure.
std::string EncodeJpeg(const TRgbImage& Image, int Quality = 90);

// The preview of a file to be offered, by its extension (case ignored): a JPEG file of the
// picture (or of a program's icon) fitted into 32 x 32. False, with Jpeg empty, when the file has none.
bool MakeFilePreview(const std::string& Path, std::string& Jpeg);

} // namespace talvane
