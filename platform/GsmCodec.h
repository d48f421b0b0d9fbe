// GSM 6.10 speech codec over libgsm in its WAV49 framing: the bitstream of the Windows
// "GSM 6.10" audio codec (wave format tag 49). One block is 65 bytes holding two 20 ms
// frames, 320 samples of 8 kHz mono 16-bit sound; plain libgsm frames (33 bytes each) are a
// different bitstream and never leave this file.
//
// Threads: an encoder or decoder object belongs to one thread at a time; separate objects
// may run on separate threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

inline constexpr int kGsmSampleRate = 8000;
inline constexpr size_t kGsmBlockBytes = 65;
inline constexpr size_t kGsmBlockSamples = 320;
// A voice packet of an audio talk: 5 blocks, 1,600 samples, 200 ms.
inline constexpr size_t kGsmPacketBlocks = 5;
inline constexpr size_t kGsmPacketBytes = kGsmPacketBlocks * kGsmBlockBytes;     // 325
inline constexpr size_t kGsmPacketSamples = kGsmPacketBlocks * kGsmBlockSamples; // 1600

class GsmEncoder {
public:
    GsmEncoder();
    ~GsmEncoder();
    GsmEncoder(const GsmEncoder&) = delete;
    GsmEncoder& operator=(const GsmEncoder&) = delete;

    bool IsOpen() const;
    // Encodes count samples; count must be a whole number of blocks (a multiple of 320).
    // Appends count / 320 blocks of 65 bytes to out. Returns false (out unchanged) otherwise.
    bool Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class GsmDecoder {
public:
    GsmDecoder();
    ~GsmDecoder();
    GsmDecoder(const GsmDecoder&) = delete;
    GsmDecoder& operator=(const GsmDecoder&) = delete;

    bool IsOpen() const;
    // Decodes the whole 65-byte blocks of data (a trailing partial block is ignored) into at
    // most capacity samples, block by block while a whole block still fits. Returns the number
    // of samples written (a multiple of 320; 0 when nothing fits or len < 65).
    size_t Decode(const uint8_t* data, size_t len, int16_t* samples, size_t capacity);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// 16-bit signed samples to 8-bit unsigned ones (128 = silence), as the system's PCM converter
// does for the level meters: the high byte, offset by 128.
void Pcm16ToPcm8(const int16_t* in, size_t count, uint8_t* out);

} // namespace platform
