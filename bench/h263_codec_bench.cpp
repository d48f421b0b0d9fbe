// Time to compress and decompress one video frame, and the bandwidth the compressor gives at
// 8 frames per second, against the video talk's figures (156,000 bit/s asked, at most 8,180
// bytes a frame). Two scenes: the synthetic picture and the same with camera-like noise.
// Usage: h263_codec_bench [--small]
#include "platform/H263Codec.h"
#include "platform/SyntheticMedia.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Prepares the pictures first, then times encoding and decoding in separate loops, so neither
// picture generation nor the other codec direction enters a figure.
void Run(int w, int h, double noiseSigma, int frames)
{
    std::vector<std::vector<uint8_t>> pics;
    std::mt19937 rng(1);
    // The distribution needs a positive deviation, so the clean scene passes 1.0 as a placeholder
    // and never draws from it.
    std::normal_distribution<double> noise(0.0, noiseSigma > 0 ? noiseSigma : 1.0);
    for (int i = 0; i < 32; ++i) {
        auto p = SyntheticPicture(w, h, static_cast<uint32_t>(i), PictureLayout::BottomUpBgr24);
        // Clamped before the cast, because converting a double outside 0..255 to a byte is
        // undefined; the fraction is dropped, so 103.7 becomes 103.
        if (noiseSigma > 0)
            for (auto& b : p) b = static_cast<uint8_t>(std::clamp(b + noise(rng), 0.0, 255.0));
        pics.push_back(std::move(p));
    }
    H263Encoder enc(w, h);
    H263Decoder dec;
    std::vector<EncodedFrame> coded(static_cast<size_t>(frames));
    auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // The 32 pictures repeat: frame 32 shows picture 0 again.
        const auto& p = pics[static_cast<size_t>(i) % pics.size()];
        enc.Encode(p.data(), p.size(), coded[static_cast<size_t>(i)]);
    }
    const double encMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    std::vector<uint8_t> out;
    int decoded = 0;
    t0 = Clock::now();
    // One decoder takes the frames in the order they were encoded, and the sum of its results is
    // the decoded count printed below.
    for (const auto& f : coded) decoded += dec.Decode(f.data.data(), f.data.size(), w, h, out);
    const double decMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    size_t total = 0, largest = 0, keyLargest = 0;
    for (const auto& f : coded) {
        total += f.data.size();
        largest = std::max(largest, f.data.size());
        if (f.key) keyLargest = std::max(keyLargest, f.data.size());
    }
    // Average bytes per frame, times 8 bits, times 8 frames: 1,000,000 bytes over 400 frames is
    // 2,500 each, or 160,000 bit/s.
    const double bps = double(total) * 8 * 8 / frames; // 8 frames per second
    std::printf("%dx%d %-7s encode %6.2f ms/frame  decode %6.2f ms/frame  (%d/%d decoded)  "
                "avg %5zu B/frame  largest %5zu B (key %5zu, limit 8180)  %6.0f bit/s at 8 fps (asked 156000)\n",
                w, h, noiseSigma > 0 ? "noisy" : "clean", encMs, decMs, decoded, frames, total / frames, largest,
                keyLargest, bps);
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    // The small run uses only the first 16 pictures; the full one goes through all 32 twelve and a
    // half times.
    const int frames = small ? 16 : 400;
    for (double sigma : {0.0, 8.0}) {
        Run(352, 288, sigma, frames);
        Run(176, 144, sigma, frames);
    }
    return 0;
}
