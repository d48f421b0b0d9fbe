/*
 * Plays PCM WAV files one at a time on a single background thread. A request checks the file's
 * header, puts the name in a one-place slot and wakes the thread, which takes the name, the device
 * and the current generation together and plays without holding the lock. Every new request or
 * stop raises the generation, and the playing code compares it between writes to learn that it
 * should give way. The shared state lives in one Player and is guarded by its mutex.
 */
#include "platform/Sound.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 44 AC 00 00 gives
// 0xAC44, which is 44100. The unsigned cast keeps bytes above 0x7F from being sign-extended.
uint32_t Le32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t Le16(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(b[0] | b[1] << 8);
}

// The header of the data chunk must lie within this many bytes of the file's start; the samples
// themselves need not.
constexpr size_t kHeaderProbe = 64 * 1024;

struct Player {
    std::mutex mutex;
    std::condition_variable wake;   // the player waits for work
    std::condition_variable idle;   // WaitSoundIdle waits for the player
    std::string pending;            // next file, empty when none
    uint64_t generation = 0;        // bumped by every request and by StopSound
    bool busy = false;
    bool started = false;
    std::string device = "default";
};

// Never destroyed: the detached player thread may outlive static destruction at exit.
Player& P()
{
    static Player* player = new Player;
    return *player;
}

// Stands in for ALSA's default handler, which prints library errors to stderr.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) { }

// WAV keeps 8-bit samples unsigned and wider ones signed. The 24-bit case needs the packed
// three-byte format, not the one that uses four bytes a sample. The default is reached with 32
// only, as ParseWavHeader refuses other sizes.
snd_pcm_format_t AlsaFormat(uint16_t bits)
{
    switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
    }
}

// Takes the mutex itself, so it must not be called with it held.
bool Superseded(uint64_t generation)
{
    std::lock_guard lock(P().mutex);
    return P().generation != generation;
}

void Play(const std::string& fileName, const std::string& device, uint64_t generation)
{
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return;
    // Parsed again here, because the file may have changed since the request was accepted.
    std::string head(kHeaderProbe, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    WavFormat fmt;
    if (!ParseWavHeader(head, fmt) || std::fseek(f, long(fmt.dataOffset), SEEK_SET) != 0) {
        std::fclose(f);
        return;
    }
    snd_pcm_t* pcm = nullptr;
    // Non-blocking open: a device held by another program must not stall the player.
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        std::fclose(f);
        return;
    }
    // Back to blocking: snd_pcm_writei then waits for room in the buffer, and that paces the loop
    // below.
    snd_pcm_nonblock(pcm, 0);
    // Two channels of 16 bits make 4 bytes. ParseWavHeader rules out zero for both factors, so
    // dividing by this is fine.
    const unsigned frameBytes = fmt.channels * (fmt.bitsPerSample / 8);
    // The last two arguments let ALSA resample when the device lacks this rate, and ask for a
    // latency of 200000 microseconds.
    if (snd_pcm_set_params(pcm, AlsaFormat(fmt.bitsPerSample), SND_PCM_ACCESS_RW_INTERLEAVED, fmt.channels,
                           fmt.sampleRate, 1, 200000) < 0) {
        snd_pcm_close(pcm);
        std::fclose(f);
        return;
    }
    // About 50 ms a write, so a newer sound takes over quickly.
    const size_t framesPerChunk = fmt.sampleRate / 20 + 1;
    // At 44100 Hz in 16-bit stereo this is 2206 frames, or 8824 bytes.
    std::vector<char> chunk(framesPerChunk * frameBytes);
    uint64_t left = fmt.dataSize;
    bool stopped = false;
    while (left > 0) {
        if (Superseded(generation)) {
            stopped = true;
            break;
        }
        size_t want = size_t(std::min<uint64_t>(chunk.size(), left));
        size_t got = std::fread(chunk.data(), 1, want, f);
        // Only whole frames are written. At the end of the file, even if the header promised more
        // data, this becomes 0 and ends the loop.
        size_t frames = got / frameBytes;
        if (frames == 0)
            break;
        left -= got;
        const char* p = chunk.data();
        while (frames > 0) {
            // A write may take fewer frames than offered, so p and frames move on by what was
            // accepted.
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, frames);
            if (n < 0) {
                // Recovers from an underrun or a suspend, after which the same frames are offered
                // again. If that fails, setting left to 0 ends the outer loop as well.
                if (snd_pcm_recover(pcm, int(n), 1) < 0) {
                    left = 0;
                    break;
                }
                continue;
            }
            frames -= size_t(n);
            p += size_t(n) * frameBytes;
        }
    }
    if (stopped) {
        snd_pcm_drop(pcm);
    } else {
        // Let the buffered tail play out, still giving way to a newer sound.
        for (int i = 0; i < 100; ++i) {
            // Polled rather than drained, since a blocking drain could not notice a newer sound.
            // The wait is at most 100 * 20 ms = 2 s.
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0 || Superseded(generation))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        snd_pcm_drop(pcm);
    }
    snd_pcm_close(pcm);
    std::fclose(f);
}

void PlayerLoop()
{
    Player& p = P();
    for (;;) {
        std::string file, device;
        uint64_t generation;
        {
            std::unique_lock lock(p.mutex);
            p.busy = false;
            p.idle.notify_all();
            p.wake.wait(lock, [&] { return !p.pending.empty(); });
            // The swap takes the name and empties the slot in one step. The generation is read
            // under the same lock, so any later request or stop makes this one superseded.
            file.swap(p.pending);
            device = p.device;
            generation = p.generation;
            p.busy = true;
        }
        Play(file, device, generation);
    }
}

} // namespace

// Walks the chunks after the 12-byte RIFF header until it meets the data chunk. A usable format
// chunk has to come first, and when the result is false, format may be partly filled.
bool ParseWavHeader(std::string_view bytes, WavFormat& format)
{
    format = {};
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
        return false;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::string_view id = bytes.substr(pos, 4);
        // Kept in 64 bits so that adding the offset and padding to a size near 4 GiB does not wrap
        // at 32 bits.
        uint64_t size = Le32(bytes.data() + pos + 4);
        size_t body = pos + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return false;
            const char* b = bytes.data() + body;
            uint16_t tag = Le16(b);
            format.channels = Le16(b + 2);
            format.sampleRate = Le32(b + 4);
            uint16_t blockAlign = Le16(b + 12);
            format.bitsPerSample = Le16(b + 14);
            if (tag == 0xFFFE) {  // extensible: the sub-format's first two bytes give the tag
                if (size < 40 || body + 26 > bytes.size())
                    return false;
                tag = Le16(b + 24);
            }
            // Tag 1 is plain integer PCM; compressed and floating-point files are refused.
            if (tag != 1)
                return false;
            if (format.channels < 1 || format.channels > 8 || format.sampleRate < 1000 ||
                format.sampleRate > 384000)
                return false;
            uint16_t bits = format.bitsPerSample;
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return false;
            // Play works out the frame size from channels and bits, so a file that declares
            // another one would be cut at the wrong places.
            if (blockAlign != format.channels * (bits / 8))
                return false;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return false;
            // The size is what the file declares and is not checked against its real length; Play
            // copes with a short file.
            format.dataOffset = body;
            format.dataSize = size;
            return true;
        }
        // A 16-byte format chunk at 12 has its body at 20, so the next chunk starts at 36; a size
        // of 5 takes up 6 bytes.
        pos = body + size + (size & 1);  // chunks are padded to an even length
    }
    return false;
}

// True means that the file opened and its header was accepted. Device errors come later on the
// player thread and are not reported.
bool PlayWaveFileAsync(const std::string& fileName)
{
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return false;
    std::string head(kHeaderProbe, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    WavFormat fmt;
    if (!ParseWavHeader(head, fmt))
        return false;

    Player& p = P();
    std::lock_guard lock(p.mutex);
    if (!p.started) {
        snd_lib_error_set_handler(QuietAlsa);
        std::thread(PlayerLoop).detach();
        p.started = true;
    }
    // Replaces a file still waiting, so of several quick requests only the newest is played.
    p.pending = fileName;
    ++p.generation;
    p.busy = true;
    p.wake.notify_one();
    return true;
}

// Returns at once; a sound that is playing ends when Play next compares the generation.
void StopSound()
{
    Player& p = P();
    std::lock_guard lock(p.mutex);
    p.pending.clear();
    ++p.generation;
}

// Applies from the next sound on, because the player copies the name when it takes a file.
void SetSoundDevice(const std::string& device)
{
    std::lock_guard lock(P().mutex);
    P().device = device.empty() ? "default" : device;
}

// Returns false when the time runs out first, and true at once if nothing was ever requested.
bool WaitSoundIdle(uint32_t ms)
{
    Player& p = P();
    std::unique_lock lock(p.mutex);
    return p.idle.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !p.busy && p.pending.empty(); });
}

} // namespace platform
