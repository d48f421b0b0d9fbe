/*
 * Carries 8 kHz mono sound between ALSA and callers that speak GSM 6.10. For recording, Open picks
 * a PCM by its number and hands a loop to CaptureThread; the loop fills one packet of samples,
 * encodes it and delivers it to the handler. For playback, Write decodes on the caller's thread
 * into a bounded queue, which a thread of WaveOut's own drains into the card. When synthetic media
 * is forced or the device list is empty, recording makes a shaped tone and playback only decodes
 * and counts.
 */
#include "platform/AudioDevice.h"

#include "platform/CaptureThread.h"
#include "platform/Devices.h"
#include "platform/GsmCodec.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

struct PcmDevice {
    std::string name;
    std::string alsa;
};

std::mutex g_overrideLock;
bool g_overridden = false;
std::vector<std::string> g_overrideCapture, g_overridePlayback;

// The device numbers are the indexes of the device lists (Devices.h); the plug layer in front
// of the card converts rate and format where the card cannot do 8 kHz mono itself.
std::vector<PcmDevice> ListPcm(bool capture) {
    std::vector<PcmDevice> out;
    {
        std::lock_guard<std::mutex> hold(g_overrideLock);
        // One override switches both directions: if only playback names were given, the capture
        // list comes back empty and WaveIn::Open turns to the synthetic tone.
        if (g_overridden) {
            for (const auto& name : capture ? g_overrideCapture : g_overridePlayback) out.push_back({name, name});
            return out;
        }
    }
    for (const auto& d : capture ? AudioCaptureDevices() : AudioPlaybackDevices())
        out.push_back({d.Name, d.Id.rfind("hw:", 0) == 0 ? "plug" + d.Id : d.Id});
    return out;
}

// Opens a device for 8 kHz mono 16-bit sound with about 200 ms of buffer. A card held
// exclusively by a sound server refuses direct opening; the sound server's default device
// then carries the sound instead. A PCM named otherwise is taken as it is.
int OpenPcm(const std::string& alsa, snd_pcm_stream_t stream, snd_pcm_t** pcm) {
    *pcm = nullptr;
    // ALSA writes its complaints to stderr; a failed open is reported through LastError instead.
    snd_lib_error_set_handler(&SilentAlsaError);
    // Non-blocking mode makes a busy device fail at once, and it stays on for reads and writes.
    // That is why the loops below wait with snd_pcm_wait and treat -EAGAIN as "try again".
    int rc = snd_pcm_open(pcm, alsa.c_str(), stream, SND_PCM_NONBLOCK);
    // Only names given the plug prefix fall back, e.g. "plughw:1,0". If the fallback fails too,
    // its error is the one returned.
    if (rc < 0 && alsa.rfind("plughw:", 0) == 0) rc = snd_pcm_open(pcm, "default", stream, SND_PCM_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (rc < 0) return rc;
    rc = snd_pcm_set_params(*pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kGsmSampleRate,
                            1, 200000);
    // The handle is closed here, so a caller owns a PCM only when the result is not negative.
    if (rc < 0) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
    }
    return rc;
}

using Clock = std::chrono::steady_clock;

} // namespace

void SetAudioDeviceOverride(std::vector<std::string> capture, std::vector<std::string> playback) {
    std::lock_guard<std::mutex> hold(g_overrideLock);
    g_overridden = !capture.empty() || !playback.empty();
    g_overrideCapture = std::move(capture);
    g_overridePlayback = std::move(playback);
}

// ---------------------------------------------------------------------------------------
// Recording

struct WaveIn::Impl {
    CaptureThread capture;

    void Deliver(GsmEncoder& encoder, const int16_t* pcm, const DataHandler& handler) {
        std::vector<uint8_t> packet;
        packet.reserve(kGsmPacketBytes);
        // A packet the encoder refuses is dropped, and recording goes on with the next one.
        if (!encoder.Encode(pcm, kGsmPacketSamples, packet)) return;
        capture.Deliver(handler, packet.data(), packet.size());
    }

    void RunSynthetic(DataHandler handler, SyntheticMediaOptions opt) {
        GsmEncoder encoder;
        std::vector<int16_t> pcm(kGsmPacketSamples);
        capture.RunPaced(std::chrono::milliseconds(std::max<uint32_t>(1, opt.audioPacketMs)), [&](uint32_t n) {
            // The running sample index keeps the tone in phase across packets: with 1600 samples a
            // packet, packet 3 starts at sample 4800. Widening n first keeps the product from
            // wrapping at 32 bits.
            const uint64_t first = uint64_t { n } * pcm.size();
            SyntheticTone(opt.toneHz, kGsmSampleRate, opt.toneAmplitude, first, pcm.data(), pcm.size());
            ShapeSyllables(pcm.data(), pcm.size(), first, kGsmSampleRate, opt.toneSyllableHz);
            Deliver(encoder, pcm.data(), handler);
        });
    }

    // Takes ownership of pcm and closes it on the way out, whether stopped or broken off by an
    // error that snd_pcm_recover cannot mend.
    void RunDevice(snd_pcm_t* pcm, DataHandler handler) {
        GsmEncoder encoder;
        std::vector<int16_t> buf(kGsmPacketSamples);
        size_t have = 0;
        // The loop waits before it reads, and waiting does not start a capture stream. It is
        // therefore started by hand, here and after each recovery, since recovering from an
        // overrun leaves it only prepared.
        snd_pcm_start(pcm);
        while (!capture.Stopping()) {
            // The 100 ms limit bounds how long a stop request can go unnoticed when no sound
            // arrives.
            const int ready = snd_pcm_wait(pcm, 100);
            if (ready < 0) {
                if (snd_pcm_recover(pcm, ready, 1) < 0) break;
                snd_pcm_start(pcm);
                continue;
            }
            if (ready == 0) continue;
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf.data() + have, buf.size() - have);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
                snd_pcm_start(pcm);
                continue;
            }
            // Short reads add up: after 1000 of 1600 samples the next read asks for at most 600. A
            // packet still incomplete when the loop ends is discarded.
            have += static_cast<size_t>(n);
            if (have == buf.size()) {
                Deliver(encoder, buf.data(), handler);
                have = 0;
            }
        }
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }
};

WaveIn::WaveIn() : impl_(std::make_unique<Impl>()) {}
WaveIn::~WaveIn() { Close(); }

bool WaveIn::Open(int device, DataHandler onData) {
    Close();
    Impl& d = *impl_;
    const bool synthetic = SyntheticMediaForced();
    const auto devices = synthetic ? std::vector<PcmDevice>{} : ListPcm(true);
    if (devices.empty()) {
        // The options are read once here, so a later change takes effect only at the next Open.
        d.capture.Start(MediaBackend::Synthetic, [&d, onData = std::move(onData), opt = GetSyntheticMediaOptions()] {
            d.RunSynthetic(onData, opt);
        });
        return true;
    }
    if (device < 0 || static_cast<size_t>(device) >= devices.size())
        return d.capture.Fail("Problem creating record handle: no microphone number " + std::to_string(device));
    snd_pcm_t* pcm = nullptr;
    const int rc = OpenPcm(devices[static_cast<size_t>(device)].alsa, SND_PCM_STREAM_CAPTURE, &pcm);
    if (rc < 0) return d.capture.Fail("Problem creating record handle: " + std::string(snd_strerror(rc)));
    // From here the recording loop owns pcm and is the one to close it.
    d.capture.Start(MediaBackend::Device, [&d, pcm, onData = std::move(onData)] { d.RunDevice(pcm, onData); });
    return true;
}

void WaveIn::Close() { impl_->capture.Stop(); }
bool WaveIn::IsOpen() const { return Backend() != MediaBackend::Closed; }
MediaBackend WaveIn::Backend() const { return impl_->capture.Backend(); }
std::string WaveIn::LastError() const { return impl_->capture.LastError(); }
uint64_t WaveIn::PacketsDelivered() const { return impl_->capture.Delivered(); }

// ---------------------------------------------------------------------------------------
// Playback

struct WaveOut::Impl {
    // Guards the fields down to played. Where writeLock is needed too, it is taken first; the
    // opposite order could deadlock against Write.
    mutable std::mutex m;
    std::condition_variable cv;
    std::deque<int16_t> queue; // sound waiting for the device
    std::thread thread;
    bool stop = false;
    // Set by Reset and carried out by the playing thread, so that the open PCM is used by that
    // thread alone.
    bool resetDevice = false;
    // Set by the playing thread when it gives up. The backend stays Device, so IsOpen still says
    // true; Write's false result and LastError tell of the failure.
    bool failed = false;
    MediaBackend backend = MediaBackend::Closed;
    std::string error;
    uint64_t written = 0;
    PlayedHandler played;

    std::mutex writeLock; // serialises Write: the decoder keeps state between blocks
    std::unique_ptr<GsmDecoder> decoder = std::make_unique<GsmDecoder>();

    // Writes all of chunk unless told to stop or reset; false when the device failed.
    bool WriteAll(snd_pcm_t* pcm, const std::vector<int16_t>& chunk) {
        size_t done = 0;
        while (done < chunk.size()) {
            {
                std::lock_guard<std::mutex> hold(m);
                // Stopping or resetting is no device failure, hence true. The rest of the chunk is
                // abandoned, and RunDevice acts on the flag in its next pass.
                if (stop || resetDevice) return true;
            }
            const int ready = snd_pcm_wait(pcm, 100);
            if (ready < 0) {
                if (snd_pcm_recover(pcm, ready, 1) < 0) return false;
                // No start call is needed as in recording: playback starts by itself once enough
                // sound has been written.
                continue;
            }
            if (ready == 0) continue;
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, chunk.data() + done, chunk.size() - done);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return false;
                continue;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void RunDevice(snd_pcm_t* pcm) {
        std::vector<int16_t> chunk;
        for (;;) {
            chunk.clear();
            bool reset = false;
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return stop || resetDevice || !queue.empty(); });
                if (stop) break;
                // The flag is taken under the same lock as the chunk. Reset emptied the queue when
                // it set the flag, so this chunk holds only newer sound and may be played after
                // the drop.
                reset = resetDevice;
                resetDevice = false;
                // At most 800 samples, 100 ms, are copied out, so m is free while the device is
                // being waited for.
                const size_t n = std::min<size_t>(queue.size(), 800);
                chunk.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
            }
            if (reset) {
                // Dropping discards what the card has buffered but leaves the PCM stopped; it
                // takes no writes until it is prepared again.
                snd_pcm_drop(pcm);
                snd_pcm_prepare(pcm);
            }
            if (!chunk.empty() && !WriteAll(pcm, chunk)) {
                std::lock_guard<std::mutex> hold(m);
                failed = true;
                error = "Problem writing to the playing handle";
                queue.clear();
                break;
            }
        }
        // Sound still in the card's buffer is cut off here, not played to its end.
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }
};

WaveOut::WaveOut() : impl_(std::make_unique<Impl>()) {}
WaveOut::~WaveOut() { Close(); }

bool WaveOut::Open(int device) {
    // Must come before the locks: Close takes m itself and waits for the old playing thread, which
    // needs m to finish.
    Close();
    Impl& d = *impl_;
    const bool synthetic = SyntheticMediaForced();
    const auto devices = synthetic ? std::vector<PcmDevice>{} : ListPcm(false);
    std::lock_guard<std::mutex> w(d.writeLock);
    std::lock_guard<std::mutex> hold(d.m);
    // Close leaves stop set; without clearing it the new thread would end in its first pass.
    d.stop = false;
    d.resetDevice = false;
    d.failed = false;
    d.error.clear();
    d.written = 0;
    d.queue.clear();
    // A new decoder, so that no state from the previous stream colours the first blocks of this
    // one.
    d.decoder = std::make_unique<GsmDecoder>();
    if (devices.empty()) {
        // No thread is started for this backend, and Write leaves the queue empty for it.
        d.backend = MediaBackend::Synthetic;
        return true;
    }
    if (device < 0 || static_cast<size_t>(device) >= devices.size()) {
        d.error = "Problem creating playing handle: no speaker number " + std::to_string(device);
        // The backend is still Closed from the call above, so Write goes on returning false.
        return false;
    }
    snd_pcm_t* pcm = nullptr;
    const int rc = OpenPcm(devices[static_cast<size_t>(device)].alsa, SND_PCM_STREAM_PLAYBACK, &pcm);
    if (rc < 0) {
        d.error = "Problem creating playing handle: " + std::string(snd_strerror(rc));
        return false;
    }
    d.backend = MediaBackend::Device;
    // The thread starts while m is held, so its first pass waits until Open has returned.
    d.thread = std::thread([&d, pcm] { d.RunDevice(pcm); });
    return true;
}

bool WaveOut::Write(const uint8_t* data, size_t len) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> w(d.writeLock);
    PlayedHandler played;
    {
        std::lock_guard<std::mutex> hold(d.m);
        if (d.backend == MediaBackend::Closed || d.failed) return false;
        played = d.played;
    }
    // Null data on an open output succeeds without decoding or counting anything.
    if (!data) return true;
    // Never decode more than the queue may hold: the rest would be dropped anyway.
    const size_t blocks = std::min(len / kGsmBlockBytes, kMaxQueuedSamples / kGsmBlockSamples);
    std::vector<int16_t> pcm(blocks * kGsmBlockSamples);
    const size_t n = d.decoder->Decode(data, blocks * kGsmBlockBytes, pcm.data(), pcm.size());
    pcm.resize(n);
    {
        std::lock_guard<std::mutex> hold(d.m);
        // Checked again because decoding ran without m, and the output may have been closed or
        // have failed meanwhile. It cannot have been reopened, as Open needs writeLock.
        if (d.backend == MediaBackend::Closed || d.failed) return false;
        // Counts decoded samples, including those that a full queue drops afterwards.
        d.written += n;
        if (d.backend == MediaBackend::Device) {
            d.queue.insert(d.queue.end(), pcm.begin(), pcm.end());
            while (d.queue.size() > kMaxQueuedSamples) d.queue.pop_front();
            d.cv.notify_all();
        }
    }
    // Runs without m, so the handler may ask for the state or the queue length. writeLock is still
    // held, so it must not call Write or Open on this object.
    if (played && n > 0) played(pcm.data(), n);
    return true;
}

void WaveOut::Reset() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> hold(d.m);
    d.queue.clear();
    if (d.backend == MediaBackend::Device) {
        d.resetDevice = true;
        d.cv.notify_all();
    }
}

void WaveOut::Close() {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lk(d.m);
    d.stop = true;
    d.backend = MediaBackend::Closed;
    d.queue.clear();
    d.cv.notify_all();
    if (!d.thread.joinable()) return;
    // Moving the thread out under the lock lets only one of two simultaneous Close calls join it.
    // The lock is released before the join because the thread needs m to see stop.
    std::thread t = std::move(d.thread);
    lk.unlock();
    t.join();
}

void WaveOut::SetPlayedHandler(PlayedHandler handler) {
    std::lock_guard<std::mutex> hold(impl_->m);
    impl_->played = std::move(handler);
}

bool WaveOut::IsOpen() const { return Backend() != MediaBackend::Closed; }

MediaBackend WaveOut::Backend() const {
    std::lock_guard<std::mutex> hold(impl_->m);
    return impl_->backend;
}

std::string WaveOut::LastError() const {
    std::lock_guard<std::mutex> hold(impl_->m);
    return impl_->error;
}

uint64_t WaveOut::SamplesWritten() const {
    std::lock_guard<std::mutex> hold(impl_->m);
    return impl_->written;
}

size_t WaveOut::QueuedSamples() const {
    std::lock_guard<std::mutex> hold(impl_->m);
    return impl_->queue.size();
}

} // namespace platform
