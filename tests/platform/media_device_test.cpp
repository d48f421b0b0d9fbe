// Camera, microphone and speaker layers: the synthetic sources and the null sink carry the
// whole path (capture, compression, decoding, playback), machines without devices fall back to
// them cleanly, and closing always stops the callbacks.
#include "platform/AudioDevice.h"
#include "platform/Devices.h"
#include "platform/GsmCodec.h"
#include "platform/H263Codec.h"
#include "tests/support/MediaTestSignals.h"
#include "platform/SyntheticMedia.h"
#include "platform/VideoCapture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace platform;
using namespace mediatest;

namespace {

// Collects what a capture thread delivers; every wait is bounded.
class Collector {
public:
    // Runs on the capture thread. The bytes are copied, so a collected packet stays valid after
    // the handler returns and its buffer is reused.
    void Add(const uint8_t* data, size_t len) {
        std::lock_guard<std::mutex> hold(m_);
        items_.emplace_back(data, data + len);
        cv_.notify_all();
    }
    // True once at least count items are in, false when the limit passes first. Capture goes on
    // after the wait ends, so a caller may find more items than it asked for.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return items_.size() >= count; });
    }
    // Gives a copy made under the lock, so a caller can loop over it while the capture thread
    // still adds.
    std::vector<std::vector<uint8_t>> Items() {
        std::lock_guard<std::mutex> hold(m_);
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_. Items stay in the order they were delivered, which the decoding tests rely
    // on.
    std::vector<std::vector<uint8_t>> items_;
};

// The media options are shared by the whole process, so TearDown puts the defaults back for
// whichever test runs next.
class MediaDevices : public ::testing::Test {
protected:
    void SetUp() override { Force(true); }
    void TearDown() override { SetSyntheticMediaOptions({}); }
    // Replaces the whole set of options: a call that leaves out toneHz puts the tone back to 1000
    // Hz, whatever an earlier call chose.
    void Force(bool force, double toneHz = 1000.0) {
        SyntheticMediaOptions o;
        o.force = force;
        o.toneHz = toneHz;
        o.audioPacketMs = 2; // fast pacing: tests need the data, not real time
        o.videoFrameMs = 2;
        SetSyntheticMediaOptions(o);
    }
};

} // namespace

TEST_F(MediaDevices, MicrophoneDeliversGsmPacketsOfTheTone) {
    Force(true, 600.0);
    Collector got;
    WaveIn in;
    ASSERT_TRUE(in.Open(0, [&](const uint8_t* d, size_t n) { got.Add(d, n); }));
    EXPECT_EQ(in.Backend(), MediaBackend::Synthetic);
    ASSERT_TRUE(got.WaitFor(6));
    // Closed before the items are read, so the set of packets is final; there may be more than the
    // six waited for.
    in.Close();
    EXPECT_FALSE(in.IsOpen());

    // One decoder takes all the packets in order, because GSM decoding carries filter state from
    // one frame to the next. A fresh decoder for each packet would put a start-up disturbance into
    // each one.
    GsmDecoder dec;
    std::vector<int16_t> sound;
    for (const auto& p : got.Items()) {
        ASSERT_EQ(p.size(), kGsmPacketBytes);
        std::vector<int16_t> pcm(kGsmPacketSamples);
        ASSERT_EQ(dec.Decode(p.data(), p.size(), pcm.data(), pcm.size()), kGsmPacketSamples);
        sound.insert(sound.end(), pcm.begin(), pcm.end());
    }
    // The codec starts without history, so the first block is left out of the measurements.
    sound.erase(sound.begin(), sound.begin() + kGsmBlockSamples);
    EXPECT_EQ(DominantFrequency(sound, 8000.0), 600.0);
    // A sine of peak 8000 has an RMS of 8000 / sqrt(2), about 5657. The floor is 60% of that,
    // about 3394, which leaves room for what the lossy codec takes away.
    EXPECT_GT(Rms(sound), 8000.0 / std::sqrt(2.0) * 0.6);
}

TEST_F(MediaDevices, MicrophoneToNullSpeakerKeepsTheSound) {
    // The audio talk's path without the network: recorded packets go straight to playback.
    WaveOut out;
    ASSERT_TRUE(out.Open(0));
    EXPECT_EQ(out.Backend(), MediaBackend::Synthetic);
    std::mutex m;
    std::vector<int16_t> played;
    // The lock is needed because sound is played from the microphone's handler, on the capture
    // thread, while the test thread reads the same vector below.
    out.SetPlayedHandler([&](const int16_t* s, size_t n) {
        std::lock_guard<std::mutex> hold(m);
        played.insert(played.end(), s, s + n);
    });
    Collector got;
    // Declared after the speaker, the vector and the collector that its handler reaches, so it is
    // destroyed before them even when an assertion leaves the test early.
    WaveIn in;
    ASSERT_TRUE(in.Open(0, [&](const uint8_t* d, size_t n) {
        EXPECT_TRUE(out.Write(d, n));
        got.Add(d, n);
    }));
    ASSERT_TRUE(got.WaitFor(5));
    // Capture must end before the counts are taken; a packet arriving between two of the reads
    // would make them disagree.
    in.Close();
    const size_t packets = got.Items().size();
    EXPECT_EQ(out.SamplesWritten(), packets * kGsmPacketSamples);
    EXPECT_EQ(out.QueuedSamples(), 0u); // the null sink keeps nothing
    std::lock_guard<std::mutex> hold(m);
    ASSERT_EQ(played.size(), packets * kGsmPacketSamples);
    const std::vector<int16_t> tail(played.begin() + kGsmBlockSamples, played.end());
    EXPECT_EQ(DominantFrequency(tail, 8000.0), 1000.0);
}

TEST_F(MediaDevices, SpeakerTakesOnlyWholeBlocksAndRefusesWhenClosed) {
    GsmEncoder enc;
    // 200 packets of 1600 samples are 320000 samples, or 40 s at 8000 samples a second, more than
    // the queue may hold.
    const auto tone = Tone(1000.0, 8000.0, kGsmPacketSamples * 200);
    std::vector<uint8_t> gsm;
    ASSERT_TRUE(enc.Encode(tone.data(), tone.size(), gsm));

    WaveOut out;
    EXPECT_FALSE(out.Write(gsm.data(), 325)); // not open
    ASSERT_TRUE(out.Open(0));
    // The sound comes in blocks of 65 bytes for 320 samples. 325 bytes are five blocks and give
    // 1600 samples; 324 bytes hold four whole blocks, so 1280 count and the rest is dropped; 64
    // bytes hold none.
    struct Case { size_t len; uint64_t samples; };
    const Case cases[] = {
        {325, 1600}, {324, 1280}, {64, 0}, {0, 0},
        {gsm.size(), WaveOut::kMaxQueuedSamples}, // 40 s of sound: held to the queue's bound
    };
    for (const auto& c : cases) {
        // SamplesWritten adds up over the cases, so each one is judged by the difference it makes.
        const uint64_t before = out.SamplesWritten();
        // An open speaker answers true even when it takes nothing or just a part; false is the
        // answer of a closed one.
        EXPECT_TRUE(out.Write(gsm.data(), c.len)) << c.len;
        EXPECT_EQ(out.SamplesWritten() - before, c.samples) << c.len;
    }
    out.Reset();
    EXPECT_EQ(out.QueuedSamples(), 0u);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(out.Write(gsm.data(), 325));
    // Opening again starts afresh.
    ASSERT_TRUE(out.Open(0));
    EXPECT_EQ(out.SamplesWritten(), 0u);
    EXPECT_TRUE(out.Write(gsm.data(), 325));
}

TEST_F(MediaDevices, ClosingFromInsideTheHandlerStopsAtOnce) {
    WaveIn in;
    int calls = 0;
    ASSERT_TRUE(in.Open(0, [&](const uint8_t*, size_t) {
        ++calls;
        // This runs on the capture thread, which cannot join itself, so closing here can just ask
        // it to stop. The join is left to the Close calls at the end of the test.
        in.Close();
    }));
    VideoCapture cam;
    int frames = 0;
    ASSERT_TRUE(cam.Open(0, 176, 144, [&](const uint8_t*, size_t) {
        ++frames;
        cam.Close();
    }));
    // Wait (bounded) until each handler has run and closed its source, then join from here.
    for (int i = 0; i < 500 && (in.IsOpen() || cam.IsOpen()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above gives up after 500 sleeps of 2 ms, about one second. These calls join the
    // threads, which is what makes it correct to read the plain ints calls and frames afterwards.
    in.Close();
    cam.Close();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(frames, 1);
    // The packet whose handler closed the source still counts as delivered; with packets 2 ms
    // apart, a late stop would show up as a second one.
    EXPECT_EQ(in.PacketsDelivered(), 1u);
    EXPECT_EQ(cam.FramesDelivered(), 1u);
}

struct CameraCase {
    int w, h;
    PictureLayout layout;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.w << "x" << c.h << " layout " << int(c.layout); }

// Takes its setup from MediaDevices, so each size runs on the forced synthetic camera with fast
// pacing.
class CameraPath : public MediaDevices, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(CameraPath, CapturedFramesCompressAndDecodeToTheRightSize) {
    // The video talk's path without the network: camera, compressor, decompressor.
    const auto c = GetParam();
    Collector got;
    VideoCapture cam;
    ASSERT_TRUE(cam.Open(0, c.w, c.h, [&](const uint8_t* d, size_t n) { got.Add(d, n); }, c.layout));
    EXPECT_EQ(cam.Backend(), MediaBackend::Synthetic);
    // At least four frames, so frames[0] and frames[1] below exist.
    ASSERT_TRUE(got.WaitFor(4));
    cam.Close();
    EXPECT_FALSE(cam.IsOpen());

    // One encoder and one decoder serve the whole sequence, since H.263 can code a picture as
    // changes from the one before. Both must see the frames in the same order.
    H263Encoder enc(c.w, c.h, c.layout);
    H263Decoder dec(c.layout);
    const auto frames = got.Items();
    EXPECT_NE(frames[0], frames[1]) << "the picture moves";
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), PictureSize(c.w, c.h));
        EncodedFrame e;
        ASSERT_TRUE(enc.Encode(f.data(), f.size(), e));
        std::vector<uint8_t> out;
        ASSERT_TRUE(dec.Decode(e.data.data(), e.data.size(), c.w, c.h, out));
        EXPECT_EQ(out.size(), f.size());
        // The codec is lossy, so the pictures are compared by likeness. 28 dB on 8-bit samples is
        // a mean squared error of about 103, or roughly 10 steps out of 255.
        EXPECT_GT(Psnr(f, out), 28.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CameraPath,
                         ::testing::Values(CameraCase{352, 288, PictureLayout::BottomUpBgr24},
                                           CameraCase{176, 144, PictureLayout::BottomUpBgr24},
                                           CameraCase{176, 144, PictureLayout::TopDownRgb24}));

TEST_F(MediaDevices, CameraRefusesUnusableSizes) {
    VideoCapture cam;
    struct Case { int w, h, fps; };
    // Each case spoils one argument: zero width, negative height, a width that is too large, zero
    // frames a second. Synthetic media is forced here, so the refusal holds without a real camera
    // too.
    for (const Case& c : {Case{0, 144, 8}, Case{176, -1, 8}, Case{5000, 144, 8}, Case{176, 144, 0}}) {
        EXPECT_FALSE(cam.Open(0, c.w, c.h, nullptr, PictureLayout::BottomUpBgr24, c.fps)) << c.w << "x" << c.h;
        EXPECT_FALSE(cam.LastError().empty());
        EXPECT_FALSE(cam.IsOpen());
    }
}

TEST_F(MediaDevices, WithoutDevicesEverySourceIsSyntheticWhateverTheChosenNumber) {
    // Not forced: what the machine has decides. This machine is expected to have neither
    // cameras nor sound cards; elsewhere the check is skipped for the kinds that exist.
    Force(false);
    const bool cameras = !VideoCaptureDevices().empty();
    const bool mics = !AudioCaptureDevices().empty();
    const bool speakers = !AudioPlaybackDevices().empty();
    // Skips just when there is nothing left to check; a machine lacking one kind of device still
    // tests that kind.
    if (cameras && mics && speakers) GTEST_SKIP() << "this machine has every kind of device";
    // With no device of a kind present, the number is not checked against a list, so 1 and 7 open
    // as well as 0. Compare DevicesThatCannotBeOpenedAreErrors, where a list exists and number 1
    // is an error.
    for (int device : {0, 1, 7}) {
        // Each collector is declared before its device, so it outlives the capture thread
        // that writes into it (locals go in reverse order).
        if (!cameras) {
            Collector got;
            VideoCapture cam;
            ASSERT_TRUE(cam.Open(device, 176, 144, [&](const uint8_t* d, size_t n) { got.Add(d, n); }));
            EXPECT_EQ(cam.Backend(), MediaBackend::Synthetic);
            EXPECT_TRUE(got.WaitFor(1));
        }
        if (!mics) {
            Collector got;
            WaveIn in;
            ASSERT_TRUE(in.Open(device, [&](const uint8_t* d, size_t n) { got.Add(d, n); }));
            EXPECT_EQ(in.Backend(), MediaBackend::Synthetic);
            EXPECT_TRUE(got.WaitFor(1));
        }
        if (!speakers) {
            WaveOut out;
            ASSERT_TRUE(out.Open(device));
            EXPECT_EQ(out.Backend(), MediaBackend::Synthetic);
        }
    }
}

TEST_F(MediaDevices, TheEnvironmentCanForceSyntheticMedia) {
    // The option is switched off first, so that the environment variable alone decides the answers
    // below.
    Force(false);
    ::unsetenv("OSTRELO_MEDIA");
    EXPECT_FALSE(SyntheticMediaForced());
    ::setenv("OSTRELO_MEDIA", "synthetic", 1);
    // The variable is looked at on each call, not remembered from the first one, and its value
    // matters: "synthetic" forces, "device" does not.
    EXPECT_TRUE(SyntheticMediaForced());
    ::setenv("OSTRELO_MEDIA", "device", 1);
    EXPECT_FALSE(SyntheticMediaForced());
    ::unsetenv("OSTRELO_MEDIA");
    // The variable is unset by now, so this shows that the option is enough by itself.
    Force(true);
    EXPECT_TRUE(SyntheticMediaForced());
}

TEST(SyntheticMedia, ToneJoinsAcrossCalls) {
    std::vector<int16_t> whole(1000), parts(1000);
    SyntheticTone(440, 8000, 9000, 0, whole.data(), whole.size());
    SyntheticTone(440, 8000, 9000, 0, parts.data(), 333);
    // The fourth argument is the position of the first sample. At 440 Hz, sample 333 falls about
    // 18.3 cycles in, so a tone that restarted its phase here would differ from the unbroken one.
    SyntheticTone(440, 8000, 9000, 333, parts.data() + 333, 667);
    EXPECT_EQ(whole, parts);
    int16_t loud[4];
    SyntheticTone(1000, 8000, 100000, 0, loud, 4); // clipped, not wrapped
    for (int16_t v : loud) EXPECT_GE(v, -32768);
    // At 1000 Hz a cycle takes 8 samples, so index 2 is a quarter cycle in, at the peak of 100000.
    // Clipping gives 32767; cutting it to 16 bits would give -31072.
    EXPECT_EQ(loud[2], 32767);
}

// The ALSA device path itself, on ALSA's "null" PCM (present wherever alsa-lib is, card or not;
// it takes and gives sound at once, so nothing here waits in real time).
class AlsaNullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // Synthetic media must not be forced here, as it would win over the device names set next.
        SetSyntheticMediaOptions({});
        SetAudioDeviceOverride({"null"}, {"null"});
    }
    void TearDown() override { SetAudioDeviceOverride({}, {}); }
};

TEST_F(AlsaNullDevice, RecordsWholeGsmPacketsFromTheDevice) {
    Collector got;
    WaveIn in;
    ASSERT_TRUE(in.Open(0, [&](const uint8_t* d, size_t n) { got.Add(d, n); })) << in.LastError();
    EXPECT_EQ(in.Backend(), MediaBackend::Device);
    ASSERT_TRUE(got.WaitFor(3));
    in.Close();
    EXPECT_FALSE(in.IsOpen());
    GsmDecoder dec;
    for (const auto& p : got.Items()) {
        ASSERT_EQ(p.size(), kGsmPacketBytes);
        std::vector<int16_t> pcm(kGsmPacketSamples);
        ASSERT_EQ(dec.Decode(p.data(), p.size(), pcm.data(), pcm.size()), kGsmPacketSamples);
        // Not compared with exact zero, because the sound has been through the lossy codec.
        EXPECT_LT(Rms(pcm), 64.0) << "the null device records silence";
    }
}

TEST_F(AlsaNullDevice, PlaysQueuedSoundAndResets) {
    GsmEncoder enc;
    const auto tone = Tone(1000.0, 8000.0, kGsmPacketSamples * 10);
    std::vector<uint8_t> gsm;
    ASSERT_TRUE(enc.Encode(tone.data(), tone.size(), gsm));
    WaveOut out;
    ASSERT_TRUE(out.Open(0)) << out.LastError();
    EXPECT_EQ(out.Backend(), MediaBackend::Device);
    ASSERT_TRUE(out.Write(gsm.data(), gsm.size()));
    // Checked straight after Write, without waiting for the device thread: the count covers sound
    // accepted, not sound played. Ten whole packets leave no partial block to drop.
    EXPECT_EQ(out.SamplesWritten(), tone.size());
    // The device thread drains the queue (bounded wait).
    for (int i = 0; i < 1000 && out.QueuedSamples() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(out.QueuedSamples(), 0u);
    ASSERT_TRUE(out.Write(gsm.data(), gsm.size()));
    out.Reset();
    // Holds whether the device thread had already taken some of the sound or Reset discarded it
    // all.
    EXPECT_EQ(out.QueuedSamples(), 0u);
    // Reset empties the queue but leaves the speaker open.
    EXPECT_TRUE(out.Write(gsm.data(), kGsmPacketBytes));
    out.Close();
    EXPECT_FALSE(out.Write(gsm.data(), kGsmPacketBytes));
}

TEST_F(AlsaNullDevice, DevicesThatCannotBeOpenedAreErrors) {
    // names serves as both the microphone and the speaker list. Once a list names devices, a bad
    // number or a name that cannot be opened is an error, with no fallback to synthetic media.
    struct Case { std::vector<std::string> names; int device; const char* inError; const char* outError; };
    const Case cases[] = {
        {{"null"}, 1, "Problem creating record handle: no microphone number 1",
         "Problem creating playing handle: no speaker number 1"},
        {{"null"}, -1, "Problem creating record handle: no microphone number -1",
         "Problem creating playing handle: no speaker number -1"},
        {{"no_such_pcm"}, 0, "Problem creating record handle: ", "Problem creating playing handle: "},
    };
    for (const auto& c : cases) {
        SetAudioDeviceOverride(c.names, c.names);
        WaveIn in;
        EXPECT_FALSE(in.Open(c.device, [](const uint8_t*, size_t) {}));
        EXPECT_FALSE(in.IsOpen());
        // rfind with position 0 can match at the start alone, so this is a prefix test. The last
        // case needs that, as the text after its prefix is left open.
        EXPECT_EQ(in.LastError().rfind(c.inError, 0), 0u) << in.LastError();
        WaveOut out;
        EXPECT_FALSE(out.Open(c.device));
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(out.LastError().rfind(c.outError, 0), 0u) << out.LastError();
        // Refused because the speaker is closed; an open one accepts a length of zero.
        EXPECT_FALSE(out.Write(nullptr, 0));
    }
}

TEST_F(AlsaNullDevice, ForcedSyntheticMediaWinsOverDevices) {
    SyntheticMediaOptions o;
    o.force = true;
    SetSyntheticMediaOptions(o);
    WaveIn in;
    WaveOut out;
    // The "null" devices from SetUp are still listed, so the backend checked below shows which
    // setting wins. A source may be opened without a handler.
    ASSERT_TRUE(in.Open(0, nullptr));
    ASSERT_TRUE(out.Open(0));
    EXPECT_EQ(in.Backend(), MediaBackend::Synthetic);
    EXPECT_EQ(out.Backend(), MediaBackend::Synthetic);
    SetSyntheticMediaOptions({});
}
