// Wave-file playback through ALSA in place of the platform's asynchronous sound call.
// One player thread plays one sound at a time; a new sound replaces the one playing, so
// callers never wait for the device and a flood of requests cannot pile up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct WavFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;  // 8, 16, 24 or 32 (integer PCM)
    uint64_t dataOffset = 0;     // where the samples start
    uint64_t dataSize = 0;       // bytes of samples as the header states them
};

// Any thread. Reads a RIFF/WAVE header (the first bytes of the file, up to and including
// the header of the data chunk). False when it is not integer PCM wave that can be played.
bool ParseWavHeader(std::string_view bytes, WavFormat& format);

// Any thread. Checks the file (opens it and reads its header) and hands it to the player;
// false when the file is missing or not a playable wave. Never waits for the device.
bool PlayWaveFileAsync(const std::string& fileName);

// Any thread. Stops the sound playing, if any.
void StopSound();

// ALSA device name ("default" unless set).
void SetSoundDevice(const std::string& device);

// Waits up to ms milliseconds until the player has nothing to play; true when idle.
// For tests and orderly shutdown.
bool WaitSoundIdle(uint32_t ms);

} // namespace platform
