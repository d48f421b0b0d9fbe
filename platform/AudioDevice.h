// Sound capture and playback of an audio talk over ALSA, in place of the Windows wave and ACM
// components. Both ends speak GSM 6.10: the microphone delivers 325-byte packets (5 blocks of
// 65 bytes, 200 ms of 8 kHz mono sound) and the speaker takes such blocks and plays them.
//
// A machine without sound cards (or a process that forces synthetic media, SyntheticMedia.h)
// gets the test tone as its microphone and a null sink as its speaker, so the whole path runs
// anywhere. A card that exists but cannot be opened is an error (Open returns false), as the
// original components raised: the talk goes on without that direction.
//
// Device numbers are the indexes of AudioCaptureDevices() / AudioPlaybackDevices() (Devices.h),
// the numbers the device wizard stores in mediasetups.XML.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SyntheticMedia.h"

namespace platform {

// Puts these ALSA PCM names behind the device numbers in place of the machine's cards (both
// empty: the cards again). For tests, which use ALSA's "null" PCM to run the device path on
// machines without sound, and for set-ups whose sound goes through a named PCM. Any thread.
void SetAudioDeviceOverride(std::vector<std::string> capture, std::vector<std::string> playback);

class WaveIn {
public:
    // Called with each recorded packet of kGsmPacketBytes (325) bytes, on the capture thread.
    // Close waits for a running call, so the handler must never wait for the thread that
    // closes: reach the main thread with platform::Queue, not platform::Synchronize.
    using DataHandler = std::function<void(const uint8_t* data, size_t len)>;

    WaveIn();
    ~WaveIn(); // closes
    WaveIn(const WaveIn&) = delete;
    WaveIn& operator=(const WaveIn&) = delete;

    // Opens microphone number device and starts recording into onData. Returns false, with
    // LastError() set ("Problem creating record handle: ..."), when the device cannot be
    // opened. Opening an open input closes it first. Any thread but the capture thread.
    bool Open(int device, DataHandler onData);
    // Stops recording; once it returns no handler call is running or will run. Called from
    // inside the handler it only stops the recording, and the next Close or the destructor
    // (from another thread) finishes the job. Any thread.
    void Close();

    bool IsOpen() const;
    MediaBackend Backend() const;
    std::string LastError() const;
    uint64_t PacketsDelivered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class WaveOut {
public:
    // Called from Write with the decoded samples of the written blocks (a tap for level meters
    // and tests), on the thread that called Write.
    using PlayedHandler = std::function<void(const int16_t* samples, size_t count)>;

    // At most this much sound waits for the device; older sound is dropped beyond it.
    static constexpr size_t kMaxQueuedSamples = 10 * 8000;

    WaveOut();
    ~WaveOut(); // closes
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    // Opens speaker number device. Returns false with LastError() set ("Problem creating
    // playing handle: ...") when it cannot be opened. Any thread.
    bool Open(int device);
    // Queues the whole 65-byte GSM blocks of data for playing (a trailing partial block is
    // ignored). Returns false when the output is closed or the device failed; the talk then
    // closes it. Any thread; calls are serialised.
    bool Write(const uint8_t* data, size_t len);
    // Drops all sound queued for playing. Any thread.
    void Reset();
    // Stops playing and releases the device. Any thread.
    void Close();
    void SetPlayedHandler(PlayedHandler handler);

    bool IsOpen() const;
    MediaBackend Backend() const;
    std::string LastError() const;
    // Samples accepted by Write since opening, and samples waiting for the device.
    uint64_t SamplesWritten() const;
    size_t QueuedSamples() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
