// H.263 video codec over FFmpeg's libavcodec, with libswscale for the picture conversion.
// Stands in for the "M263" Video for Windows compressor: both ends run this same codec, so
// what one encoder produces the other's decoder reads.
//
// Pictures are 24 bits per pixel. The default layout is the Windows device-independent bitmap
// the video talk queues and shows: BGR byte order, rows bottom-up, each row padded to 4 bytes
// (352 x 288 -> 304,128 bytes; 176 x 144 -> 76,032 bytes). Top-down RGB is offered for
// callers that hand pictures straight to an image class.
//
// Threads: an encoder or decoder object belongs to one thread at a time (the caller guards it
// when it is shared); different objects may run on different threads at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

enum class PictureLayout {
    BottomUpBgr24, // Windows DIB, BI_RGB, 24 bits
    TopDownRgb24,  // rows top first, R G B bytes
};

// The two picture sizes of a video talk (both are H.263 source formats).
inline constexpr int kVideoBigWidth = 352, kVideoBigHeight = 288;     // CIF
inline constexpr int kVideoSmallWidth = 176, kVideoSmallHeight = 144; // QCIF

// Bytes in one row of a 24-bit picture, padded to 4 bytes (both layouts use it).
constexpr size_t PictureRowSize(int width) { return (static_cast<size_t>(width) * 24 + 31) / 32 * 4; }
constexpr size_t PictureSize(int width, int height) { return PictureRowSize(width) * static_cast<size_t>(height); }

// True for the frame sizes the baseline H.263 encoder accepts (sub-QCIF, QCIF, CIF, 4CIF, 16CIF).
bool IsH263Size(int width, int height);

// The compressor settings of a video talk.
struct H263Settings {
    int keyInterval = 160;         // a key frame at least every this many frames
    int dataRate = 156000;         // target bits per second
    int quality = 6000;            // 0..10000; sets the finest quantiser the rate control may use
    int framesPerSecond = 8;
    size_t maxFrameBytes = 8180;   // the rate control re-encodes a frame that would exceed this
};

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key = false;
};

class H263Encoder {
public:
    // Opens an encoder for pictures of the given size; IsOpen() tells whether that worked
    // (a size H.263 cannot code, or a library without the encoder, leaves it closed).
    H263Encoder(int width, int height, PictureLayout layout = PictureLayout::BottomUpBgr24,
                const H263Settings& settings = {});
    ~H263Encoder();
    H263Encoder(const H263Encoder&) = delete;
    H263Encoder& operator=(const H263Encoder&) = delete;

    bool IsOpen() const;
    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t InputSize() const { return PictureSize(width_, height_); }
    // Frames encoded since opening (the first one, and every keyInterval-th, is a key frame).
    uint32_t FramesEncoded() const { return frames_; }
    // What it was opened with.
    const H263Settings& Settings() const { return settings_; }

    // Compresses one picture of InputSize() bytes (a shorter buffer is refused). Returns false
    // when the encoder is closed or the library fails; out is then empty.
    bool Encode(const uint8_t* bits, size_t len, EncodedFrame& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_, height_;
    PictureLayout layout_;
    H263Settings settings_;
    uint32_t frames_ = 0;
};

class H263Decoder {
public:
    explicit H263Decoder(PictureLayout layout = PictureLayout::BottomUpBgr24);
    ~H263Decoder();
    H263Decoder(const H263Decoder&) = delete;
    H263Decoder& operator=(const H263Decoder&) = delete;

    bool IsOpen() const;

    // Decodes one whole compressed frame into a picture of width x height (the coded picture is
    // scaled when its size differs). Returns false, leaving out untouched, when the data is not
    // a decodable frame or the library reports it damaged.
    bool Decode(const uint8_t* data, size_t len, int width, int height, std::vector<uint8_t>& out);

    // Forgets the reference pictures (the next frame must be a key frame).
    void Reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    PictureLayout layout_;
};

} // namespace platform
