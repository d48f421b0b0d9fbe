// Measures for the media tests: picture distance, tone frequency and loudness.
#pragma once
#include "platform/H263Codec.h"
#include "platform/SyntheticMedia.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace mediatest {

inline std::vector<uint8_t> MovingPattern(int w, int h, uint32_t frame, platform::PictureLayout layout) {
    return platform::SyntheticPicture(w, h, frame, layout);
}

inline std::vector<int16_t> Tone(double hz, double rate, size_t count, double amplitude = 8000.0) {
    std::vector<int16_t> out(count);
    platform::SyntheticTone(hz, rate, amplitude, 0, out.data(), count);
    return out;
}

// Peak signal-to-noise ratio of two pictures of 8-bit samples, in dB.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline double Rms(const std::vector<int16_t>& s) {
    if (s.empty()) return 0;
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return std::sqrt(sum / double(s.size()));
}

// Power of one frequency (Goertzel).
inline double PowerAt(const std::vector<int16_t>& s, double hz, double rate) {
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (int16_t v : s) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency on a 10 Hz grid from 50 Hz to just under half the rate.
inline double DominantFrequency(const std::vector<int16_t>& s, double rate) {
    double best = 0, bestPower = -1;
    for (double hz = 50; hz < rate / 2; hz += 10) {
        const double p = PowerAt(s, hz, rate);
        if (p > bestPower) { bestPower = p; best = hz; }
    }
    return best;
}

} // namespace mediatest
