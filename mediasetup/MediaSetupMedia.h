// What the wizard's test pages run over the media layer: the camera picture, the test sound
// on the chosen speaker, and the microphone heard on the chosen speaker with its level.
// The capture threads only leave their newest picture and the loudest sample for the window,
// which takes them on its own timer: nothing reaches a widget from another thread.
// Main thread, except where a member says otherwise.
#pragma once
#include "platform/AudioDevice.h"
#include "platform/GsmCodec.h"
#include "platform/VideoCapture.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace talvane::mediasetup {

class TMediaSetupMedia {
public:
    static constexpr int kPreviewWidth = 320;
    static constexpr int kPreviewHeight = 240;

    TMediaSetupMedia();
    ~TMediaSetupMedia();   // stops everything
    TMediaSetupMedia(const TMediaSetupMedia&) = delete;
    TMediaSetupMedia& operator=(const TMediaSetupMedia&) = delete;

    // Camera picture of camera number camera; false with error set when it cannot start.
    bool StartPreview(int camera, std::string* error);
    void StopPreview();
    bool PreviewRunning() const { return camera_.IsOpen(); }
    // The newest picture since the last call; false when none came.
    bool TakeFrame(QImage& picture);

    // The looping test sound on speaker number speaker.
    bool StartTone(int speaker, std::string* error);
    void StopTone();
    bool TonePlaying() const { return toneOut_.IsOpen(); }
    // Keeps the sound going; the window's timer calls it while the sound plays.
    void FeedTone();

    // The microphone heard on the speaker (no speaker: only measured).
    bool StartMicLoop(int microphone, int speaker, std::string* error);
    void StopMicLoop();
    bool MicLoopRunning() const { return micIn_.IsOpen(); }
    // The loudest sample since the last call, 0..32767.
    int TakePeak() { return peak_.exchange(0); }

    void StopAll();

private:
    platform::VideoCapture camera_;
    std::mutex frameLock_;
    std::vector<uint8_t> frame_;   // guarded by frameLock_; empty when taken
    platform::WaveOut toneOut_;
    platform::GsmEncoder toneEncoder_;
    uint64_t toneSamples_ = 0;
    platform::WaveIn micIn_;
    platform::WaveOut micOut_;
    platform::GsmDecoder micDecoder_;   // capture thread only
    std::atomic<int> peak_ { 0 };
};

} // namespace talvane::mediasetup
