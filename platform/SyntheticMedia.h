// Synthetic media: the moving picture and the test tone that stand in for a camera and a
// microphone when a machine has none (or when told to), and the switch that chooses them.
// With them a talk runs its whole path - capture, compression, transfer, decoding, playback
// into a null sink - on machines without devices and in tests.
//
// Threads: the generators are pure and run anywhere; the options may be read and set from any
// thread (a source reads them when it opens).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/H263Codec.h"

namespace platform {

// What stands behind an opened source or sink.
enum class MediaBackend {
    Closed,    // not open
    Device,    // a real camera (V4L2) or sound card (ALSA)
    Synthetic, // the moving picture or test tone; for playback, the null sink
};

struct SyntheticMediaOptions {
    // Use the synthetic sources and null sinks even where devices exist. Also switched on by the
    // environment variable OSTRELO_MEDIA=synthetic.
    bool force = false;
    double toneHz = 1000.0;      // the synthetic microphone's tone
    double toneAmplitude = 8000.0;
    // > 0: the tone swells and fades this many times a second, as speech does. A steady tone
    // is the same GSM frame over and over: a decoder that joins late then runs on its own
    // (silent) history for good, where speech brings it in step within a frame or two.
    double toneSyllableHz = 0.0;
    uint32_t audioPacketMs = 200; // one 1,600-sample packet per this many ms
    uint32_t videoFrameMs = 0;    // 0: the rate the capture was opened with
    int videoNoise = 0;           // camera-like noise: each byte moved by up to +- this much
};

void SetSyntheticMediaOptions(const SyntheticMediaOptions& options);
SyntheticMediaOptions GetSyntheticMediaOptions();
// True when the synthetic sources are forced by the options or the environment.
bool SyntheticMediaForced();

// A picture of the given size: a colour gradient with a square and a bar that move with frame.
std::vector<uint8_t> SyntheticPicture(int width, int height, uint32_t frame, PictureLayout layout);
// Scales count samples (numbered from first at rate) by a loudness that swings between 10% and
// 100% syllableHz times a second; nothing for syllableHz <= 0.
void ShapeSyllables(int16_t* samples, size_t count, uint64_t first, double rate, double syllableHz);
// Moves every byte of a picture by a pseudo-random amount of at most +- amplitude (clamped to
// 0..255), the same for the same seed: the grain of a real camera, which costs the compressor
// far more than the clean picture.
void AddPictureNoise(std::vector<uint8_t>& picture, uint32_t seed, int amplitude);
// Writes count samples of a sine tone, continuing from sample number first (so consecutive
// calls join without a click). Amplitudes above 32767 are clipped.
void SyntheticTone(double hz, double rate, double amplitude, uint64_t first, int16_t* out, size_t count);

} // namespace platform
