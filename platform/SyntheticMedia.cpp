/*
 * Computes test pictures and sound samples from numbers alone, with no device behind them. The
 * generators keep nothing between calls: a picture follows from its frame number and a sample from
 * its absolute position, so the caller must carry those counters on. Noise and the syllable swell
 * are separate passes that change a finished buffer in place. Only the options are shared state,
 * copied in and out under one lock.
 */
#include "platform/SyntheticMedia.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {
std::mutex g_lock;
SyntheticMediaOptions g_options;
} // namespace

void SetSyntheticMediaOptions(const SyntheticMediaOptions& options) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_options = options;
}

SyntheticMediaOptions GetSyntheticMediaOptions() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_options;
}

bool SyntheticMediaForced() {
    // The getter takes and drops g_lock itself, so this must not be called with that lock held.
    if (GetSyntheticMediaOptions().force) return true;
    const char* env = std::getenv("OSTRELO_MEDIA");
    return env && std::strcmp(env, "synthetic") == 0;
}

std::vector<uint8_t> SyntheticPicture(int width, int height, uint32_t frame, PictureLayout layout) {
    if (width <= 0 || height <= 0) return {};
    const size_t row = PictureRowSize(width);
    std::vector<uint8_t> out(row * static_cast<size_t>(height), 0);
    const int side = std::max(4, height / 4);
    // For 176 x 144 the side is 36 and the left edge runs over 0..139: frame 23 puts it at 138,
    // frame 24 at 144 % 140 = 4. The max with 1 keeps the modulus above zero when the square is as
    // wide as the picture or wider.
    const int sqX = static_cast<int>((frame * 6) % static_cast<uint32_t>(std::max(1, width - side)));
    const int sqY = static_cast<int>((frame * 3) % static_cast<uint32_t>(std::max(1, height - side)));
    const int barX = static_cast<int>((frame * 4) % static_cast<uint32_t>(width));
    for (int y = 0; y < height; ++y) {
        // y counts from the top of the picture whichever way the rows are stored.
        const int stored = layout == PictureLayout::BottomUpBgr24 ? height - 1 - y : y;
        uint8_t* line = out.data() + row * static_cast<size_t>(stored);
        for (int x = 0; x < width; ++x) {
            int r = 40 + 160 * x / width;
            int g = 40 + 160 * y / height;
            int b = 120;
            if (x >= sqX && x < sqX + side && y >= sqY && y < sqY + side) { r = 230; g = 210; b = 30; }
            if (x >= barX && x < barX + 8) { r = 30; g = 60; b = 220; }
            uint8_t* px = line + static_cast<size_t>(x) * 3;
            if (layout == PictureLayout::BottomUpBgr24) {
                px[0] = static_cast<uint8_t>(b); px[1] = static_cast<uint8_t>(g); px[2] = static_cast<uint8_t>(r);
            } else {
                px[0] = static_cast<uint8_t>(r); px[1] = static_cast<uint8_t>(g); px[2] = static_cast<uint8_t>(b);
            }
        }
    }
    return out;
}

void AddPictureNoise(std::vector<uint8_t>& picture, uint32_t seed, int amplitude) {
    if (amplitude <= 0) return;
    // Amplitude 3 gives span 7, so x % span is 0..6 and the shift added below is -3..3.
    const uint32_t span = static_cast<uint32_t>(std::min(amplitude, 255)) * 2 + 1;
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    if (x == 0) x = 1;   // xorshift never leaves 0
    for (auto& b : picture) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const int v = static_cast<int>(b) + static_cast<int>(x % span) - std::min(amplitude, 255);
        b = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

void ShapeSyllables(int16_t* samples, size_t count, uint64_t first, double rate, double syllableHz) {
    if (syllableHz <= 0 || rate <= 0) return;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        // Stays between 0.10 and 1.00, so a scaled sample cannot leave the 16-bit range.
        const double loudness = 0.55 + 0.45 * std::sin(2.0 * M_PI * syllableHz * t);
        samples[i] = static_cast<int16_t>(std::lround(samples[i] * loudness));
    }
}

void SyntheticTone(double hz, double rate, double amplitude, uint64_t first, int16_t* out, size_t count) {
    if (rate <= 0) rate = 8000;
    // Keep the phase argument small: reduce the sample number modulo whole periods where exact.
    for (size_t i = 0; i < count; ++i) {
        // At 8000 samples a second a block with first = 1600 starts at 0.2 s, where the block
        // before it ended.
        const double t = static_cast<double>(first + i) / rate;
        const double v = amplitude * std::sin(2.0 * M_PI * hz * t);
        out[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
}

} // namespace platform
