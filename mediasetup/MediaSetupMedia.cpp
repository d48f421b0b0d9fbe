/*
 * Runs a camera preview, a test tone and a microphone loop that measures loudness. Each start
 * first stops its own earlier run, and a failed camera, tone or microphone open returns false with
 * the device's error text. Camera frames reach TakeFrame through frame_ under frameLock_, while
 * the microphone handler leaves its loudest sample in the atomic peak_. The tone has no handler,
 * so FeedTone must be called repeatedly to keep it playing.
 */
#include "mediasetup/MediaSetupMedia.h"

#include "platform/H263Codec.h"
#include "platform/SyntheticMedia.h"

#include <algorithm>
#include <cstdlib>

namespace talvane::mediasetup {

namespace {

// The test sound: a soft 440 Hz tone.
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 6000.0;
// Sound queued ahead of the device, so that the timer's jitter never leaves a gap.
constexpr size_t kToneAhead = 2 * platform::kGsmPacketSamples;

} // namespace

TMediaSetupMedia::TMediaSetupMedia() = default;
// The camera and microphone handlers hold this, so the devices are closed before the members go.
TMediaSetupMedia::~TMediaSetupMedia() { StopAll(); }

void TMediaSetupMedia::StopAll()
{
    StopPreview();
    StopTone();
    StopMicLoop();
}

bool TMediaSetupMedia::StartPreview(int camera, std::string* error)
{
    StopPreview();
    const bool ok = camera_.Open(camera, kPreviewWidth, kPreviewHeight, [this](const uint8_t* bits, size_t len) {
        std::lock_guard<std::mutex> hold(frameLock_);
        frame_.assign(bits, bits + len);
    }, platform::PictureLayout::TopDownRgb24);
    if (!ok && error)
        *error = camera_.LastError();
    return ok;
}

void TMediaSetupMedia::StopPreview()
{
    camera_.Close();
    std::lock_guard<std::mutex> hold(frameLock_);
    frame_.clear();
}

bool TMediaSetupMedia::TakeFrame(QImage& picture)
{
    std::vector<uint8_t> bits;
    {
        // Swapping keeps the lock short and empties frame_, so a frame is handed out once.
        std::lock_guard<std::mutex> hold(frameLock_);
        bits.swap(frame_);
    }
    const size_t row = platform::PictureRowSize(kPreviewWidth);
    if (bits.size() < row * kPreviewHeight)
        return false;
    // The inner QImage only borrows bits, which dies on return; copy() gives the picture its own
    // pixels.
    picture = QImage(bits.data(), kPreviewWidth, kPreviewHeight, static_cast<qsizetype>(row), QImage::Format_RGB888).copy();
    return true;
}

bool TMediaSetupMedia::StartTone(int speaker, std::string* error)
{
    StopTone();
    if (!toneOut_.Open(speaker)) {
        if (error)
            *error = toneOut_.LastError();
        return false;
    }
    toneSamples_ = 0;
    FeedTone();
    return true;
}

void TMediaSetupMedia::StopTone() { toneOut_.Close(); }

// On a device, fills the queue up to kToneAhead: with one full packet queued, one more is written.
// A failed write closes the output, so later calls do nothing until StartTone.
void TMediaSetupMedia::FeedTone()
{
    if (!toneOut_.IsOpen())
        return;
    // The null sink keeps nothing queued: one packet a call keeps its count moving.
    do {
        std::vector<int16_t> pcm(platform::kGsmPacketSamples);
        platform::SyntheticTone(kToneHz, platform::kGsmSampleRate, kToneAmplitude, toneSamples_, pcm.data(), pcm.size());
        toneSamples_ += pcm.size();
        std::vector<uint8_t> packet;
        if (!toneEncoder_.Encode(pcm.data(), pcm.size(), packet) || !toneOut_.Write(packet.data(), packet.size())) {
            toneOut_.Close();
            return;
        }
    } while (toneOut_.Backend() == platform::MediaBackend::Device && toneOut_.QueuedSamples() < kToneAhead);
}

bool TMediaSetupMedia::StartMicLoop(int microphone, int speaker, std::string* error)
{
    StopMicLoop();
    // Without a speaker the level is still measured.
    if (speaker >= 0)
        micOut_.Open(speaker);
    const bool ok = micIn_.Open(microphone, [this](const uint8_t* data, size_t len) {
        int16_t pcm[platform::kGsmPacketSamples];
        const size_t n = micDecoder_.Decode(data, len, pcm, platform::kGsmPacketSamples);
        // A sample of -32768 has magnitude 32768, which is capped at 32767.
        int loudest = 0;
        for (size_t i = 0; i < n; ++i)
            loudest = std::max(loudest, std::min(32767, std::abs(int(pcm[i]))));
        // A failed exchange reloads seen, so a louder peak stored meanwhile is never lowered.
        int seen = peak_.load();
        while (loudest > seen && !peak_.compare_exchange_weak(seen, loudest)) {
        }
        if (micOut_.IsOpen())
            micOut_.Write(data, len);
    });
    if (!ok) {
        if (error)
            *error = micIn_.LastError();
        // The speaker was opened before the microphone, so a failure here must release it.
        micOut_.Close();
    }
    return ok;
}

void TMediaSetupMedia::StopMicLoop()
{
    // The input first: its handler writes to the output.
    micIn_.Close();
    micOut_.Close();
    peak_ = 0;
}

} // namespace talvane::mediasetup
