// Preview pictures of offered files: JPEG through libjpeg, BMP and GIF read here.
#include "core/files/FilePreview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include <jpeglib.h>

namespace talvane {

namespace {

// ---- JPEG ----

struct TJpegError {
    // Must stay the first member: libjpeg hands back only a pointer to its jpeg_error_mgr, and the
    // callbacks cast that pointer to the whole TJpegError.
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    int Warnings = 0;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of RunJpegDecode
// or RunJpegEncode, whose frame is still active because libjpeg calls are made only from there.
void JpegErrorExit(j_common_ptr Info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(Info->err)->Jump, 1);
}

// Warnings (a damaged or cut-off file) count; nothing is printed.
void JpegEmitMessage(j_common_ptr Info, int Level)
{
    // libjpeg passes -1 for a warning and 0 or more for trace messages, so only warnings are
    // counted.
    if (Level < 0)
        ++reinterpret_cast<TJpegError*>(Info->err)->Warnings;
}

void JpegOutputMessage(j_common_ptr) { }

// The decoder state lives outside the frame that calls setjmp, so nothing it holds is lost
// when libjpeg jumps back on an error.
struct TJpegDecode {
    jpeg_decompress_struct Info;
    TJpegError Error;
    // Points at the caller's local image, which keeps the pixel vector out of the frame that is
    // jumped back into.
    TRgbImage* Out = nullptr;
    bool Created = false;
};

// Decodes from File when it is set, otherwise from the Size bytes at Data. Returns true only for
// an image read to its end without a warning; the libjpeg object is destroyed on each of the
// return paths.
bool RunJpegDecode(TJpegDecode* D, std::FILE* File, const uint8_t* Data, size_t Size, int MinSide)
{
    D->Info.err = jpeg_std_error(&D->Error.Base);
    D->Error.Base.error_exit = JpegErrorExit;
    D->Error.Base.emit_message = JpegEmitMessage;
    D->Error.Base.output_message = JpegOutputMessage;
    // Set before jpeg_create_decompress because that call can already report an error. Created
    // then tells whether there is a decompressor to destroy.
    if (setjmp(D->Error.Jump)) {
        if (D->Created)
            jpeg_destroy_decompress(&D->Info);
        D->Created = false;
        return false;
    }
    jpeg_create_decompress(&D->Info);
    D->Created = true;
    if (File)
        jpeg_stdio_src(&D->Info, File);
    else
        jpeg_mem_src(&D->Info, const_cast<unsigned char*>(Data), static_cast<unsigned long>(Size));
    jpeg_read_header(&D->Info, TRUE);
    D->Info.out_color_space = JCS_RGB;
    // The largest reduction that keeps both sides at least MinSide.
    for (unsigned denom : { 8u, 4u, 2u, 1u }) {
        // libjpeg scales while decoding, which costs far less than decoding in full and shrinking
        // later. For a 1000 x 600 picture and MinSide 100, 1/8 gives 125 x 75, which is too low,
        // and 1/4 gives 250 x 150, which is taken. With MinSide 0 the loop runs down to full size.
        D->Info.scale_num = 1;
        D->Info.scale_denom = denom;
        jpeg_calc_output_dimensions(&D->Info);
        if (denom == 1 || (MinSide > 0 && static_cast<int>(D->Info.output_width) >= MinSide && static_cast<int>(D->Info.output_height) >= MinSide))
            break;
    }
    const int64_t pixels = static_cast<int64_t>(D->Info.output_width) * D->Info.output_height;
    // The bound applies to the reduced size, so a picture too large at full size can still pass
    // when MinSide allows a reduction. It is tested before the pixel buffer is allocated, and the
    // three components match the three bytes per pixel of that buffer.
    if (pixels <= 0 || pixels > kMaxPreviewPixels || D->Info.output_components != 3) {
        jpeg_destroy_decompress(&D->Info);
        D->Created = false;
        return false;
    }
    jpeg_start_decompress(&D->Info);
    D->Out->Width = static_cast<int>(D->Info.output_width);
    D->Out->Height = static_cast<int>(D->Info.output_height);
    D->Out->Pixels.assign(static_cast<size_t>(pixels) * 3, 0);
    while (D->Info.output_scanline < D->Info.output_height) {
        // Rows are written straight into the image, without padding: row n starts at byte n *
        // Width * 3.
        JSAMPROW row = D->Out->Pixels.data() + static_cast<size_t>(D->Info.output_scanline) * D->Out->Width * 3;
        jpeg_read_scanlines(&D->Info, &row, 1);
    }
    jpeg_finish_decompress(&D->Info);
    jpeg_destroy_decompress(&D->Info);
    D->Created = false;
    // libjpeg fills in missing data and carries on with a warning, so a cut-off file would
    // otherwise come back as a partly grey picture.
    return D->Error.Warnings == 0;
}

// Decodes into a local image and moves it to Out only on success, so Out keeps its old content
// after a failure.
bool DecodeJpeg(std::FILE* File, const uint8_t* Data, size_t Size, TRgbImage& Out, int MinSide)
{
    auto d = std::make_unique<TJpegDecode>();
    TRgbImage image;
    d->Out = &image;
    if (!RunJpegDecode(d.get(), File, Data, Size, MinSide) || image.Empty())
        return false;
    Out = std::move(image);
    return true;
}

struct TJpegEncode {
    jpeg_compress_struct Info;
    TJpegError Error;
    // jpeg_mem_dest allocates this buffer with malloc; EncodeJpeg copies the bytes out and
    // releases it.
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    bool Created = false;
};

// The counterpart of RunJpegDecode with the same setjmp pattern. The caller must have checked that
// Image holds Width * Height * 3 bytes, since the rows are read from it directly.
bool RunJpegEncode(TJpegEncode* E, const TRgbImage& Image, int Quality)
{
    E->Info.err = jpeg_std_error(&E->Error.Base);
    E->Error.Base.error_exit = JpegErrorExit;
    E->Error.Base.output_message = JpegOutputMessage;
    if (setjmp(E->Error.Jump)) {
        if (E->Created)
            jpeg_destroy_compress(&E->Info);
        E->Created = false;
        return false;
    }
    jpeg_create_compress(&E->Info);
    E->Created = true;
    jpeg_mem_dest(&E->Info, &E->Buffer, &E->Size);
    E->Info.image_width = static_cast<JDIMENSION>(Image.Width);
    E->Info.image_height = static_cast<JDIMENSION>(Image.Height);
    E->Info.input_components = 3;
    E->Info.in_color_space = JCS_RGB;
    // jpeg_set_defaults derives its settings from in_color_space, so the colour space has to be
    // set before it, and the quality after it or the defaults would replace it.
    jpeg_set_defaults(&E->Info);
    jpeg_set_quality(&E->Info, Quality, TRUE);
    jpeg_start_compress(&E->Info, TRUE);
    while (E->Info.next_scanline < E->Info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(Image.Pixels.data()) + static_cast<size_t>(E->Info.next_scanline) * Image.Width * 3;
        jpeg_write_scanlines(&E->Info, &row, 1);
    }
    jpeg_finish_compress(&E->Info);
    jpeg_destroy_compress(&E->Info);
    E->Created = false;
    return true;
}

// ---- files ----

// The whole file, when it is a regular file no larger than the bound.
bool ReadBounded(const std::string& Path, std::string& Data)
{
    // The type is checked before opening, since opening a pipe could block, and the size before
    // reading, so that an oversized file is not pulled into memory.
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPreviewFileBytes)
        return false;
    std::ifstream f(Path, std::ios::binary);
    if (!f)
        return false;
    Data.assign(std::istreambuf_iterator<char>(f), {});
    return !f.bad();
}

// Little-endian reads without a bounds check: the caller must know that At + 1 (At + 3 for Le32)
// is inside D. The casts to uint8_t matter because a plain char may be negative, and sign
// extension would then spoil the upper bits.
uint32_t Le16(const std::string& D, size_t At) { return static_cast<uint8_t>(D[At]) | (static_cast<uint8_t>(D[At + 1]) << 8); }
uint32_t Le32(const std::string& D, size_t At) { return Le16(D, At) | (Le16(D, At + 2) << 16); }

bool EndsWithNoCase(const std::string& Text, const char* Suffix)
{
    const size_t n = std::strlen(Suffix);
    if (Text.size() < n)
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts: file names can
    // hold bytes above 127.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(Text[Text.size() - n + i])) != std::tolower(static_cast<unsigned char>(Suffix[i])))
            return false;
    return true;
}

// The nearest integer, a half going to the even neighbour.
int RoundEven(double X) { return static_cast<int>(std::nearbyint(X)); }

// ---- GIF ----

// The LZW data of one image, sub-blocks already joined, into Count palette indexes.
bool GifLzw(const std::string& Data, int MinCodeSize, std::vector<uint8_t>& Indexes, size_t Count)
{
    if (MinCodeSize < 2 || MinCodeSize > 8)
        return false;
    // Codes below clear stand for themselves, then come the clear and end codes, and the table
    // grows from end + 1. With MinCodeSize 2, clear is 4, end is 5, the first new entry is 6 and
    // codes start at 3 bits.
    const int clear = 1 << MinCodeSize, end = clear + 1;
    std::vector<uint16_t> prefix(4096);
    std::vector<uint8_t> suffix(4096), stack(4097);
    for (int i = 0; i < clear; ++i)
        suffix[i] = static_cast<uint8_t>(i);
    int codeSize = MinCodeSize + 1, next = end + 1, previous = -1;
    uint8_t first = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t at = 0;
    Indexes.clear();
    // Each code brings at least one pixel: no more room than the data can fill at first.
    Indexes.reserve(std::min(Count, Data.size() * 8));
    while (Indexes.size() < Count) {
        while (bitCount < codeSize) {
            if (at >= Data.size())
                return false;
            // Codes are packed from the lowest bit up, so new bytes go in above the bits still
            // unread. At most 11 bits are left over when a byte is added, so 32 bits are plenty.
            bits |= static_cast<uint32_t>(static_cast<uint8_t>(Data[at++])) << bitCount;
            bitCount += 8;
        }
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            codeSize = MinCodeSize + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            return false;   // ended before every pixel
        size_t depth = 0;
        int walk = code;
        if (previous < 0) {
            // The first code after a clear has no predecessor to build on, so it must be a plain
            // palette index. It adds no table entry.
            if (code >= clear)
                return false;
            Indexes.push_back(static_cast<uint8_t>(code));
            first = static_cast<uint8_t>(code);
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= 4096))
            return false;
        // The code about to be defined may already be used: it means the previous string followed
        // by that string's own first index. With MinCodeSize 2, the codes 4, 1, 6 give index 1 and
        // then 1, 1, because 6 is just being defined.
        if (code == next) {
            stack[depth++] = first;
            walk = previous;
        }
        // Following the prefixes yields the string from its last index to its first, so it is
        // collected on the stack and popped in reverse.
        while (walk >= clear) {
            if (depth >= stack.size() - 1)
                return false;
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = static_cast<uint8_t>(walk);
        first = static_cast<uint8_t>(walk);
        // The last string may be longer than the image needs; the surplus is dropped, so Indexes
        // ends with exactly Count entries.
        while (depth > 0 && Indexes.size() < Count)
            Indexes.push_back(stack[--depth]);
        if (next < 4096) {
            prefix[next] = static_cast<uint16_t>(previous);
            suffix[next] = first;
            ++next;
            // The code width grows as soon as the next free code no longer fits: with 3-bit codes,
            // when next reaches 8. It stops at 12 bits, and a full table of 4096 entries stays as
            // it is until a clear code.
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
    }
    return true;
}

} // namespace

// The file is streamed through libjpeg rather than read whole, so kMaxPreviewFileBytes does not
// apply here; the limit is the pixel count checked in RunJpegDecode.
bool LoadJpegPicture(const std::string& Path, TRgbImage& Out, int MinSide)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::FILE* f = std::fopen(Path.c_str(), "rb");
    if (!f)
        return false;
    const bool ok = DecodeJpeg(f, nullptr, 0, Out, MinSide);
    std::fclose(f);
    return ok;
}

bool LoadJpegPicture(const uint8_t* Data, size_t Size, TRgbImage& Out, int MinSide)
{
    if (!Data || Size == 0)
        return false;
    return DecodeJpeg(nullptr, Data, Size, Out, MinSide);
}

bool LoadBmpPicture(const std::string& Path, TRgbImage& Out)
{
    std::string d;
    return ReadBounded(Path, d) && ReadBmpPicture(d, Out);
}

// Parses a whole BMP file held in memory: 14 bytes of file header, the info header, the palette
// for up to 8 bits per pixel, then the rows at offBits. Sizes are checked against the data before
// a pixel is read, and Out changes only on success.
bool ReadBmpPicture(const std::string& d, TRgbImage& Out)
{
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M')
        return false;
    const uint32_t offBits = Le32(d, 10), headerSize = Le32(d, 14);
    int64_t width, height;
    uint32_t bpp, compression = 0, colorsUsed = 0;
    size_t paletteEntry;
    if (headerSize == 12) {
        width = Le16(d, 18);
        // In the old 12-byte header the sizes have 16 bits and a palette entry has three bytes;
        // the later headers use 32 bits and four bytes.
        height = static_cast<int16_t>(Le16(d, 20));
        bpp = Le16(d, 24);
        paletteEntry = 3;
    } else if (headerSize >= 40 && d.size() >= 14 + 40) {
        width = static_cast<int32_t>(Le32(d, 18));
        height = static_cast<int32_t>(Le32(d, 22));
        bpp = Le16(d, 28);
        compression = Le32(d, 30);
        colorsUsed = Le32(d, 46);
        paletteEntry = 4;
    } else {
        return false;
    }
    // A negative height marks rows stored from the top down. The sizes are held in 64 bits so that
    // neither the sign change nor width * height can overflow.
    const bool topDown = height < 0;
    height = std::abs(height);
    if (width <= 0 || height <= 0 || width * height > kMaxPreviewPixels)
        return false;
    // Uncompressed only; 32-bit bit fields are taken in the usual blue-green-red order.
    if (!(compression == 0 || (compression == 3 && bpp == 32)))
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    std::vector<uint8_t> palette;
    if (bpp <= 8) {
        const uint32_t colours = colorsUsed ? std::min<uint32_t>(colorsUsed, 1u << bpp) : (1u << bpp);
        const size_t from = 14 + headerSize;
        if (from + colours * paletteEntry > d.size())
            return false;
        // The table is given room for each index the bit depth allows, and entries missing from
        // the file stay black. A 4-bit image with 10 colours gets 16 entries, so the pixel loop
        // needs no check of the index.
        palette.assign(static_cast<size_t>(1u << bpp) * 3, 0);
        for (uint32_t i = 0; i < colours; ++i) {
            palette[i * 3] = static_cast<uint8_t>(d[from + i * paletteEntry + 2]);
            palette[i * 3 + 1] = static_cast<uint8_t>(d[from + i * paletteEntry + 1]);
            palette[i * 3 + 2] = static_cast<uint8_t>(d[from + i * paletteEntry]);
        }
    }
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which become
    // 4 words, or 16 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    // offBits is tested first because d.size() - offBits would wrap around if it were larger.
    if (offBits > d.size() || stride * static_cast<uint64_t>(height) > d.size() - offBits)
        return false;
    TRgbImage image;
    image.Width = static_cast<int>(width);
    image.Height = static_cast<int>(height);
    image.Pixels.resize(static_cast<size_t>(width * height) * 3);
    for (int64_t y = 0; y < height; ++y) {
        // Unless the file is top-down, its first row is the bottom one, so output row 0 comes from
        // stored row height - 1.
        const auto* row = reinterpret_cast<const uint8_t*>(d.data()) + offBits + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
        uint8_t* out = image.Pixels.data() + static_cast<size_t>(y * width) * 3;
        for (int64_t x = 0; x < width; ++x, out += 3) {
            if (bpp >= 24) {
                const uint8_t* p = row + x * (bpp / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            } else {
                const int64_t bit = x * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 0 is
                // shifted by 4 and x = 1 by 0, giving the upper and then the lower half of the
                // byte.
                const uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                std::memcpy(out, &palette[index * 3], 3);
            }
        }
    }
    Out = std::move(image);
    return true;
}

bool LoadGifPicture(const std::string& Path, TRgbImage& Out)
{
    std::string d;
    return ReadBounded(Path, d) && ReadGifPicture(d, Out);
}

// Draws the first image of a GIF on a white canvas of the full screen size and stops there, so an
// animation shows its first frame. Parsing moves the single position at forward, and the subBlocks
// lambda advances the same variable.
bool ReadGifPicture(const std::string& d, TRgbImage& Out)
{
    if (d.size() < 13 || (d.compare(0, 6, "GIF87a") != 0 && d.compare(0, 6, "GIF89a") != 0))
        return false;
    const int width = static_cast<int>(Le16(d, 6)), height = static_cast<int>(Le16(d, 8));
    const uint8_t flags = static_cast<uint8_t>(d[10]);
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPreviewPixels)
        return false;
    size_t at = 13;
    std::vector<uint8_t> global;
    if (flags & 0x80) {
        // The low three bits give the table size as a power of two: 7 means 3 << 8 = 768 bytes,
        // which is 256 colours of three bytes.
        const size_t n = 3u << ((flags & 7) + 1);
        if (at + n > d.size())
            return false;
        global.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    int transparent = -1;
    // Sub-blocks from at: their data joined; false when they run past the end.
    auto subBlocks = [&](std::string* Joined) {
        for (;;) {
            if (at >= d.size())
                return false;
            const size_t n = static_cast<uint8_t>(d[at++]);
            if (n == 0)
                return true;
            if (at + n > d.size())
                return false;
            if (Joined)
                Joined->append(d, at, n);
            at += n;
        }
    };
    while (at < d.size()) {
        const uint8_t kind = static_cast<uint8_t>(d[at++]);
        if (kind == 0x3B)
            return false;   // no image at all
        if (kind == 0x21) {
            if (at >= d.size())
                return false;
            const uint8_t label = static_cast<uint8_t>(d[at++]);
            std::string block;
            if (!subBlocks(&block))
                return false;
            // Label 0xF9 is the graphic control extension. The lowest bit of its first byte says
            // that the fourth byte names a transparent index. Other extensions are read only to
            // step over them.
            if (label == 0xF9 && block.size() >= 4 && (block[0] & 1))
                transparent = static_cast<uint8_t>(block[3]);
            continue;
        }
        if (kind != 0x2C || at + 9 > d.size())
            return false;
        const int left = static_cast<int>(Le16(d, at)), top = static_cast<int>(Le16(d, at + 2));
        const int w = static_cast<int>(Le16(d, at + 4)), h = static_cast<int>(Le16(d, at + 6));
        const uint8_t imageFlags = static_cast<uint8_t>(d[at + 8]);
        at += 9;
        // An image's own colour table replaces the global one; with neither, the palette stays
        // empty and the image is refused below.
        std::vector<uint8_t> palette = global;
        if (imageFlags & 0x80) {
            const size_t n = 3u << ((imageFlags & 7) + 1);
            if (at + n > d.size())
                return false;
            palette.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        // The image rectangle is bounded separately from the screen, because its sizes come from
        // its own descriptor and decide how many indexes are decoded.
        if (palette.empty() || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPreviewPixels || at >= d.size())
            return false;
        const int minCodeSize = static_cast<uint8_t>(d[at++]);
        std::string data;
        if (!subBlocks(&data))
            return false;
        std::vector<uint8_t> indexes;
        if (!GifLzw(data, minCodeSize, indexes, static_cast<size_t>(w) * h))
            return false;
        TRgbImage image;
        image.Width = width;
        image.Height = height;
        image.Pixels.assign(static_cast<size_t>(width) * height * 3, 255);
        // Rows of an interlaced image come in four passes.
        std::vector<int> rows;
        if (imageFlags & 0x40) {
            for (int pass = 0; pass < 4; ++pass) {
                static const int start[] = { 0, 4, 2, 1 }, step[] = { 8, 8, 4, 2 };
                for (int y = start[pass]; y < h; y += step[pass])
                    rows.push_back(y);
            }
        } else {
            for (int y = 0; y < h; ++y)
                rows.push_back(y);
        }
        for (int i = 0; i < h; ++i) {
            const int y = top + rows[i];
            // The rectangle may reach past the screen. Such pixels are decoded, since they are
            // part of the data stream, but not drawn.
            if (y >= height)
                continue;
            for (int x = 0; x < w && left + x < width; ++x) {
                const uint8_t index = indexes[static_cast<size_t>(i) * w + x];
                // Transparent pixels and indexes beyond the colour table leave the white canvas as
                // it is. A table of 4 colours has 12 bytes, so index 3 ends at byte 11 and is
                // drawn, while index 4 is skipped.
                if (index == transparent || static_cast<size_t>(index) * 3 + 2 >= palette.size())
                    continue;
                std::memcpy(image.Pixels.data() + (static_cast<size_t>(y) * width + left + x) * 3, &palette[index * 3u], 3);
            }
        }
        Out = std::move(image);
        return true;
    }
    return false;
}

namespace {

// An RVA of a PE file as a file offset, or 0 when no section holds Count bytes there.
size_t PeOffset(const std::string& d, size_t Sections, int SectionCount, uint32_t Rva, size_t Count)
{
    for (int i = 0; i < SectionCount; ++i) {
        const size_t h = Sections + static_cast<size_t>(i) * 40;
        if (h + 40 > d.size())
            return 0;
        // The larger of the virtual and the raw size counts as the section's extent, since either
        // may be the greater one.
        const uint32_t va = Le32(d, h + 12), size = std::max(Le32(d, h + 8), Le32(d, h + 16)), raw = Le32(d, h + 20);
        if (Rva >= va && Rva - va < size) {
            // With a section at RVA 0x3000 whose data starts at 0x1800 in the file, RVA 0x3010
            // becomes 0x1810. The sum is taken in 64 bits so it cannot wrap, and the range is
            // tested against the length of the file.
            const uint64_t at = uint64_t(raw) + (Rva - va);
            return at + Count <= d.size() ? static_cast<size_t>(at) : 0;
        }
    }
    return 0;
}

struct TPeResources {
    // Only a reference: the file data must outlive this object.
    const std::string& d;
    size_t Base = 0;         // file offset of the root directory
    size_t Sections = 0;
    int SectionCount = 0;

    // The entry of a directory with that ID (or the first entry when Id is negative): the
    // offset it names from the root and whether that is a directory. False when none.
    bool Entry(size_t Dir, int Id, size_t& Target, bool& IsDir) const
    {
        const size_t at = Base + Dir;
        if (at + 16 > d.size())
            return false;
        // Named entries and numbered ones are counted separately but stored in one array, so the
        // two counts are added.
        const size_t count = size_t(Le16(d, at + 12)) + Le16(d, at + 14);
        for (size_t i = 0; i < count && i < 4096; ++i) {
            const size_t e = at + 16 + i * 8;
            if (e + 8 > d.size())
                return false;
            const uint32_t name = Le32(d, e), data = Le32(d, e + 4);
            // The top bit of the first word marks an entry with a name instead of a number; a
            // search by ID skips it.
            if (Id >= 0 && ((name & 0x80000000u) || int(name & 0xffff) != Id))
                continue;
            Target = data & 0x7fffffffu;
            IsDir = (data & 0x80000000u) != 0;
            return true;
        }
        return false;
    }
    // The data of resource Type/Id (first language; Id negative: the first of the type):
    // its file offset and size.
    bool Find(int Type, int Id, size_t& At, size_t& Size) const
    {
        // The tree has three levels: type, ID, language. Exactly one lookup is made per level, so
        // a directory that points back at itself cannot cause an endless loop.
        size_t dir = 0, target = 0;
        bool isDir = false;
        if (!Entry(0, Type, target, isDir) || !isDir)
            return false;
        dir = target;
        if (!Entry(dir, Id, target, isDir) || !isDir)
            return false;
        // Entry takes the directory by value, so target can be both the input and the result. At
        // this level the entry must lead to data, not to another directory.
        if (!Entry(target, -1, target, isDir) || isDir || Base + target + 8 > d.size())
            return false;
        // The data entry holds an RVA, unlike the directory offsets, which count from the resource
        // root; hence the conversion by PeOffset.
        const uint32_t rva = Le32(d, Base + target), size = Le32(d, Base + target + 4);
        At = PeOffset(d, Sections, SectionCount, rva, size);
        Size = size;
        return At != 0 && size > 0;
    }
};

// One icon image of the DIB kind (PNG-compressed icons are not read), drawn on white: the
// AND mask, or the alpha channel of 32-bit icons, lets the white show through.
bool ReadIconImage(const std::string& d, size_t At, size_t Size, TRgbImage& Out)
{
    if (Size < 40 || Le32(d, At) < 40 || Le32(d, At + 16) != 0)
        return false;
    // The stored height covers the colour rows and the mask rows together, so a 32 x 32 icon says
    // 64.
    const int w = static_cast<int32_t>(Le32(d, At + 4)), h = static_cast<int32_t>(Le32(d, At + 8)) / 2;
    const uint32_t bpp = Le16(d, At + 14), header = Le32(d, At), used = Le32(d, At + 32);
    if (w <= 0 || h <= 0 || w > 256 || h > 256 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return false;
    const size_t colours = bpp <= 8 ? (used ? std::min<size_t>(used, size_t(1) << bpp) : size_t(1) << bpp) : 0;
    const size_t xorStride = ((size_t(w) * bpp + 31) / 32) * 4, andStride = ((size_t(w) + 31) / 32) * 4;
    // Header, palette, colour rows and mask rows follow one another. A 32 x 32 icon with 16
    // colours takes 40 + 64 + 512 + 128 = 744 bytes.
    const size_t palette = At + header, xorAt = palette + colours * 4, andAt = xorAt + xorStride * h;
    if (header > Size || andAt + andStride * h > At + Size)
        return false;
    TRgbImage image;
    image.Width = w;
    image.Height = h;
    image.Pixels.assign(size_t(w) * h * 3, 255);
    // Some 32-bit icons leave the alpha bytes at zero. Taken literally they would be wholly
    // invisible, so alpha is used only when at least one pixel has it, and otherwise the mask
    // decides.
    bool anyAlpha = false;
    if (bpp == 32)
        for (int y = 0; y < h && !anyAlpha; ++y)
            for (int x = 0; x < w; ++x)
                if (d[xorAt + y * xorStride + x * 4 + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
    for (int y = 0; y < h; ++y) {
        const size_t row = xorAt + size_t(h - 1 - y) * xorStride, mask = andAt + size_t(h - 1 - y) * andStride;
        for (int x = 0; x < w; ++x) {
            uint8_t* out = image.Pixels.data() + (size_t(y) * w + x) * 3;
            const bool clear = (static_cast<uint8_t>(d[mask + x / 8]) >> (7 - x % 8)) & 1;
            uint8_t rgb[3];
            unsigned alpha = 255;
            if (bpp >= 24) {
                const size_t p = row + size_t(x) * (bpp / 8);
                rgb[0] = static_cast<uint8_t>(d[p + 2]);
                rgb[1] = static_cast<uint8_t>(d[p + 1]);
                rgb[2] = static_cast<uint8_t>(d[p]);
                if (bpp == 32 && anyAlpha)
                    alpha = static_cast<uint8_t>(d[p + 3]);
            } else {
                const size_t bit = size_t(x) * bpp;
                const size_t index = (static_cast<uint8_t>(d[row + bit / 8]) >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // The palette here holds only the colours present in the file, so a larger index
                // would read pixel data as a colour; the icon is refused instead.
                if (index >= colours)
                    return false;
                rgb[0] = static_cast<uint8_t>(d[palette + index * 4 + 2]);
                rgb[1] = static_cast<uint8_t>(d[palette + index * 4 + 1]);
                rgb[2] = static_cast<uint8_t>(d[palette + index * 4]);
            }
            if (!(bpp == 32 && anyAlpha) && clear)
                continue;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>((rgb[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
    Out = std::move(image);
    return true;
}

} // namespace

// Walks from the DOS header through the PE headers to the resource tree, picks an icon group there
// and decodes one of its images. Out is set only when that image could be read.
bool ReadExeIcon(const std::string& d, TRgbImage& Out)
{
    if (d.size() < 64 || d[0] != 'M' || d[1] != 'Z')
        return false;
    const size_t pe = Le32(d, 0x3C);
    // The length is given explicitly because the signature contains zero bytes, which would
    // otherwise end the string.
    if (pe + 24 > d.size() || d.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return false;
    const size_t coff = pe + 4, opt = coff + 20;
    const int sectionCount = static_cast<int>(Le16(d, coff + 2));
    const size_t optSize = Le16(d, coff + 16);
    if (opt + optSize > d.size() || optSize < 2)
        return false;
    const uint32_t magic = Le16(d, opt);
    // The optional header is 16 bytes longer before its directory table in 64-bit files (magic
    // 0x20B). Three directory entries of 8 bytes must fit, since the resource table is the third,
    // at dirs + 16.
    const size_t dirs = opt + (magic == 0x20B ? 112 : 96), dirCount = opt + (magic == 0x20B ? 108 : 92);
    if ((magic != 0x10B && magic != 0x20B) || dirs + 24 > opt + optSize || Le32(d, dirCount) < 3)
        return false;
    TPeResources res { d };
    res.Sections = opt + optSize;
    res.SectionCount = sectionCount;
    res.Base = PeOffset(d, res.Sections, sectionCount, Le32(d, dirs + 16), 16);
    if (res.Base == 0)
        return false;
    // The first icon group; of its images the 32 x 32 one, else the first.
    size_t group = 0, groupSize = 0;
    // Type 14 is an icon group: a 6-byte header, then 14 bytes per image with its width, its
    // height and, at offset 12, the ID of the type 3 resource that holds the pixels.
    if (!res.Find(14, -1, group, groupSize) || groupSize < 6)
        return false;
    const size_t count = Le16(d, group + 4);
    if (count == 0 || 6 + count * 14 > groupSize)
        return false;
    int id = static_cast<int>(Le16(d, group + 6 + 12));
    for (size_t i = 0; i < count; ++i) {
        const size_t e = group + 6 + i * 14;
        if (static_cast<uint8_t>(d[e]) == 32 && static_cast<uint8_t>(d[e + 1]) == 32) {
            id = static_cast<int>(Le16(d, e + 12));
            break;
        }
    }
    size_t icon = 0, iconSize = 0;
    return res.Find(3, id, icon, iconSize) && ReadIconImage(d, icon, iconSize, Out);
}

bool LoadExeIcon(const std::string& Path, TRgbImage& Out)
{
    std::string d;
    return ReadBounded(Path, d) && ReadExeIcon(d, Out);
}

// Scales a picture to W x H: stretched without KeepAspect, otherwise centred on white.
TRgbImage FitPicture(const TRgbImage& Picture, int W, int H, bool KeepAspect)
{
    if (Picture.Empty() || W <= 0 || H <= 0)
        return {};
    // Small pictures are neither enlarged nor padded, so the result can be smaller than W x H.
    if (KeepAspect && Picture.Width < W && Picture.Height < H)
        return Picture;
    int left = 0, top = 0, dw = W, dh = H;
    if (KeepAspect) {
        if (Picture.Width > Picture.Height) {
            // A 200 x 100 picture for a 96 x 96 target gets dh = 48 and top = 24. A very flat one,
            // such as 1000 x 1, would round to 0 rows, so at least one is kept.
            dh = std::max(1, RoundEven(static_cast<double>(Picture.Height) / Picture.Width * W));
            top = (H - dh) / 2;
        } else {
            dw = std::max(1, RoundEven(static_cast<double>(Picture.Width) / Picture.Height * H));
            left = (W - dw) / 2;
        }
    }
    TRgbImage out;
    out.Width = W;
    out.Height = H;
    out.Pixels.assign(static_cast<size_t>(W) * H * 3, 255);
    // Each target pixel is the mean of the source pixels it covers (the nearest one when it
    // covers less than one).
    for (int y = 0; y < dh; ++y) {
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * Picture.Height / dh);
        // Each range ends where the next begins, so shrinking skips no source row and counts none
        // twice: 10 rows into 4 give 0-2, 2-5, 5-7 and 7-10, the end excluded. When enlarging, the
        // max keeps the range from being empty, which would divide by zero below.
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * Picture.Height / dh));
        for (int x = 0; x < dw; ++x) {
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * Picture.Width / dw);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * Picture.Width / dw));
            uint64_t sum[3] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += Picture.At(sx, sy)[c];
            const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
            uint8_t* p = out.Pixels.data() + (static_cast<size_t>(top + y) * W + left + x) * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// Returns the JPEG bytes, or an empty string on failure, which MakeFilePreview takes as its error
// sign.
std::string EncodeJpeg(const TRgbImage& Image, int Quality)
{
    if (Image.Empty() || Image.Pixels.size() < static_cast<size_t>(Image.Width) * Image.Height * 3)
        return {};
    auto e = std::make_unique<TJpegEncode>();
    const bool ok = RunJpegEncode(e.get(), Image, Quality);
    std::string out;
    if (ok && e->Buffer)
        out.assign(reinterpret_cast<const char*>(e->Buffer), e->Size);
    // The buffer came from malloc inside libjpeg, so it needs free rather than delete.
    std::free(e->Buffer);
    return out;
}

// The file name's ending only selects the reader; each reader then checks the content itself, so a
// file with the wrong ending yields false. Jpeg is cleared first and is therefore empty whenever
// the reader fails or the ending is unknown.
bool MakeFilePreview(const std::string& Path, std::string& Jpeg)
{
    Jpeg.clear();
    TRgbImage picture;
    bool loaded = false;
    if (EndsWithNoCase(Path, ".jpg") || EndsWithNoCase(Path, ".jpeg"))
        loaded = LoadJpegPicture(Path, picture, kPreviewSize);
    else if (EndsWithNoCase(Path, ".gif"))
        loaded = LoadGifPicture(Path, picture);
    else if (EndsWithNoCase(Path, ".bmp"))
        loaded = LoadBmpPicture(Path, picture);
    else if (EndsWithNoCase(Path, ".exe"))
        loaded = LoadExeIcon(Path, picture);
    if (!loaded)
        return false;
    Jpeg = EncodeJpeg(FitPicture(picture, kPreviewSize, kPreviewSize, true));
    return !Jpeg.empty();
}

} // namespace talvane
