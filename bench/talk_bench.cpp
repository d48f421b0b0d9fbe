// Video and audio talks, three figures:
// 1. one video frame along the talk's own path: compress, split into 82 parts (sender);
//    parse, reassemble, decompress and turn into a picture (receiver); per frame, both sizes;
// 2. one voice block (65 bytes, 40 ms) along the audio path: the microphone packet encoded
//    and metered, the 76 frame built (sender); parsed, played into the null sink and
//    metered (receiver); per block;
// 3. the bandwidth of a video talk between two clients over the loopback server, direct and
//    relayed, with the synthetic camera at 8 frames per second (clean picture, then with
//    camera-like grain), against the talk's figures: 156,000 bit/s asked of the compressor,
//    at most 8,180 bytes a frame, 8 frames per second.
// Usage: talk_bench [--small]    (--small: fewer frames, and 2 s talks with the grainy picture
//                                 only instead of 20 s talks with both)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/AudioDevice.h"
#include "core/talks/AudioTransmitter.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/talks/MediaLibrary.h"
#include "platform/SyntheticMedia.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/talks/VideoTransmitter.h"

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Turns a built frame into what the parsers take: the first byte becomes the type and the rest of
// the header is dropped without a look at its length. The frame must hold at least
// kFrameHeaderSize bytes.
TFrame AsReceived(const std::vector<uint8_t>& frame)
{
    TFrame f;
    f.Type = frame[0];
    f.Body.assign(frame.begin() + kFrameHeaderSize, frame.end());
    return f;
}

// ---- 1. a video frame along the talk's path ----
void VideoPath(int w, int h, int noise, int frames)
{
    // The pictures are made before any clock starts, so drawing them costs the figures nothing.
    // The loop cycles through the 32, so consecutive frames come from different pictures; frame 32
    // uses picture 0 again.
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t i = 0; i < 32; ++i) {
        auto p = platform::SyntheticPicture(w, h, i, platform::PictureLayout::BottomUpBgr24);
        platform::AddPictureNoise(p, i, noise);
        pictures.push_back(std::move(p));
    }
    // Encoder, decoder and reassembly record live for the whole run, because an H.263 frame that
    // is not a key frame builds on the ones before it.
    platform::H263Encoder encoder(w, h);
    platform::H263Decoder decoder;
    TVideoReassembly record;
    const bool big = w == platform::kVideoBigWidth;
    Clock::duration send {}, receive {};
    size_t bytes = 0, parts = 0, largest = 0, decoded = 0, refused = 0;
    std::vector<uint8_t> bits;
    for (int n = 0; n < frames; ++n) {
        const auto& picture = pictures[static_cast<size_t>(n) % pictures.size()];
        auto t0 = Clock::now();
        platform::EncodedFrame enc;
        // A failed compression and a frame over the size limit both count as refused. Leaving here
        // keeps their time and bytes out of the totals, and the limit keeps the size within the
        // uint16_t field of the parts.
        if (!encoder.Encode(picture.data(), picture.size(), enc) || enc.data.size() > kVideoMaxFrameBytes) {
            ++refused;
            continue;
        }
        std::vector<std::vector<uint8_t>> wire;
        // Each entry is an offset into the compressed data and a length. The parts carry decoded
        // as the frame number rather than n, so a refused frame leaves no gap in the numbering.
        const auto split = VideoFrameParts(enc.data.size());
        for (size_t i = 0; i < split.size(); ++i)
            wire.push_back(BuildVideoFramePart("peer", big, static_cast<uint32_t>(decoded), enc.key,
                static_cast<uint16_t>(enc.data.size()), static_cast<uint8_t>(split.size()), static_cast<uint8_t>(i),
                enc.data.data() + split[i].first, split[i].second));
        // The sender's share ends here, with the parts built; everything up to t2 is the
        // receiver's.
        auto t1 = Clock::now();
        for (const auto& frame : wire) {
            TVideoFramePart part;
            const TFrame received = AsReceived(frame);
            if (!ParseVideoFramePart(received, part)) continue;
            // Only the part that completes the frame goes on to the decoder. Of three parts, the
            // first two stop here and the third leads to one decompression.
            if (record.Add(part) != TVideoReassembly::TResult::Complete) continue;
            if (decoder.Decode(record.Data().data(), record.Data().size(), w, h, bits)) {
                TBitmap picture = DibToBitmap(bits.data(), bits.size(), w, h);
                // A frame counts as shown only if it became a picture of the expected width.
                decoded += picture.Width == w ? 1 : 0;
            }
            // Called whether or not the decompression worked, and only once the decoder has
            // finished reading record.Data().
            record.Decoded();
        }
        auto t2 = Clock::now();
        send += t1 - t0;
        receive += t2 - t1;
        for (const auto& frame : wire) bytes += frame.size();
        parts += wire.size();
        largest = std::max(largest, enc.data.size());
    }
    // Averages are over the frames that went through. The floor of 1 avoids a division by zero
    // when every frame was refused.
    const double count = std::max<double>(1, static_cast<double>(frames - refused));
    std::printf("  %dx%d %-6s send %6.2f ms/frame  receive %6.2f ms/frame  (%zu/%d shown, %zu over 8180)  "
                "%5.0f B/frame on the wire, %.2f parts, largest %zu B\n",
        w, h, noise ? "grainy" : "clean", Ms(send) / count, Ms(receive) / count, decoded, frames, refused,
        static_cast<double>(bytes) / count, static_cast<double>(parts) / count, largest);
}

// ---- 2. a voice block along the audio path ----
void AudioPath(int packets)
{
    platform::SyntheticMediaOptions media;
    media.force = true;   // playback into the null sink: the cost is the decoding
    platform::SetSyntheticMediaOptions(media);
    // Ten packets of one continuous tone, made ahead of the clock and used in turn.
    std::vector<int16_t> tone(platform::kGsmPacketSamples * 10);
    platform::SyntheticTone(1000.0, 8000.0, 8000.0, 0, tone.data(), tone.size());
    platform::GsmEncoder encoder;
    // A GSM decoder carries state from block to block, so the sender's meter and the receiver's
    // meter each have their own.
    platform::GsmDecoder micDecoder, playDecoder;
    platform::WaveOut out;
    out.Open(0);
    Clock::duration send {}, receive {};
    int64_t levels = 0;
    size_t wire = 0;
    for (int n = 0; n < packets; ++n) {
        const int16_t* pcm = tone.data() + (static_cast<size_t>(n) % 10) * platform::kGsmPacketSamples;
        auto t0 = Clock::now();
        std::vector<uint8_t> packet;
        encoder.Encode(pcm, platform::kGsmPacketSamples, packet);
        uint8_t pcm8[kAudioLevelBufferBytes];
        // GsmToPcm8 fills pcm8 and hands its result to AudioLevel as the length. The arguments are
        // evaluated before the call, so the samples are in place when the level is taken.
        levels += AudioLevel(pcm8, GsmToPcm8(micDecoder, packet.data(), packet.size(), pcm8));
        auto frame = TFrameWriter(mtAudioData).ShortString("peer").Bytes(packet.data(), packet.size()).Finish();
        auto t1 = Clock::now();
        const TFrame received = AsReceived(frame);
        auto r = received.Reader();
        // The peer's name comes first in the body; it is read and dropped so that RestRaw starts
        // at the sound data.
        r.ShortString();
        const std::string data = r.RestRaw();
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        out.Write(bytes, data.size());
        levels += AudioLevel(pcm8, GsmToPcm8(playDecoder, bytes, data.size(), pcm8));
        auto t2 = Clock::now();
        send += t1 - t0;
        receive += t2 - t1;
        wire += frame.size();
    }
    out.Close();
    // These options are shared by the whole process, so the forced playback is undone before the
    // video talks set their own.
    platform::SetSyntheticMediaOptions({});
    const double blocks = static_cast<double>(packets) * platform::kGsmPacketBlocks;
    const double sendUs = std::chrono::duration<double, std::micro>(send).count() / blocks;
    const double receiveUs = std::chrono::duration<double, std::micro>(receive).count() / blocks;
    // A block is 40,000 us of sound, so 150 us to send and 50 us to receive make 0.50% of real
    // time. Five 200 ms packets go out a second, hence bytes a packet times 8 times 5. The level
    // is divided by twice the packets because each one is metered on both sides.
    std::printf("voice block (65 B, 40 ms of sound): send %.1f us/block (encode + level), receive %.1f us/block "
                "(play + level); %.2f%% of real time; %zu B a 200 ms packet on the wire = %.0f bit/s a way "
                "(mean level %lld)\n",
        sendUs, receiveUs, (sendUs + receiveUs) / 40000.0 * 100.0, wire / static_cast<size_t>(packets),
        static_cast<double>(wire) / packets * 8 * 5, static_cast<long long>(levels / (2 * packets)));
}

// ---- 3. a video talk between two clients ----

std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login, bool relayed)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->Settings().SetLoginServerAddress("127.0.0.1");
    c->Settings().SetLoginServerPort(port);
    // Both clients run on one machine, so each is given a free port of its own to listen on.
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    // Only the loopback address is given as local, so a direct connection stays on this machine.
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    if (relayed) {
        // The box never goes direct: do not wait the full 3 s (or 5 s) for it.
        VideoTalks(c->Talks()).Options.OpenBoxPasses = 5;
        VideoTalks(c->Talks()).Options.DirectWaitPasses = 5;
    }
    c->Session().Login(login, "123456", stOnline, "", false);
    // Waits for the login and also for the connect thread to be gone, for at most 10 s. The client
    // is returned either way, so the caller has to check Logined().
    platform::ProcessMessagesFor(10000, [&] { return c->Session().Logined() && !c->Session().ConnectThread; });
    return c;
}

// One side's running totals at one moment. The figures come from the difference of two such
// snapshots, which keeps the start of the talk out of them.
struct TSide {
    uint64_t frames = 0, bytes = 0, acks = 0, shown = 0, restarts = 0;
};

// Runs one talk from login to logout and prints both directions. It returns false if a login or
// the talk's start fails, or if either side showed no new picture in the measured time.
bool VideoTalk(bool relayed, int noise, uint32_t seconds)
{
    platform::SyntheticMediaOptions media;
    media.force = true;
    media.videoNoise = noise;
    platform::SetSyntheticMediaOptions(media);
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .BindOnLogin = false });
    // With the addresses stripped from the offers the clients have nowhere to connect directly,
    // which leaves the relayed way.
    relay.SetStripOfferAddresses(relayed);
    auto alice = LoggedIn(server.Port(), "10001", relayed);
    auto bob = LoggedIn(server.Port(), "10002", relayed);
    if (!alice->Session().Logined() || !bob->Session().Logined() || !relay.WaitBound("10001") || !relay.WaitBound("10002")) {
        std::fprintf(stderr, "login failed\n");
        return false;
    }
    bool asked = false, connected = false;
    uint64_t aliceShown = 0, bobShown = 0;
    int width = 0;
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { asked = true; };
    alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { connected = true; };
    alice->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap& b) {
        ++aliceShown;
        width = b.Width;
    };
    bob->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++bobShown; };
    alice->Talks().RequestVideo("10002");
    // The result is not looked at: if the request does not arrive, the wait for the first pictures
    // runs out and reports it.
    platform::ProcessMessagesFor(10000, [&] { return asked; });
    bob->Talks().AcceptVideo("10001");
    // Both cameras run once the first pictures arrive; measure from there.
    if (!platform::ProcessMessagesFor(20000, [&] { return connected && aliceShown > 0 && bobShown > 0; })) {
        std::fprintf(stderr, "the talk did not start\n");
        return false;
    }
    auto& av = VideoTalks(alice->Talks());
    auto& bv = VideoTalks(bob->Talks());
    // Sent frames, bytes, acks and restarts come from the talk's own counters; the pictures shown
    // are counted by the handlers above and so are passed in.
    auto snapshot = [](TVideoTalks& v, uint64_t shown) {
        return TSide { v.FramesSent.load(), v.BytesSent.load(), v.AcksSent.load(), shown, v.Restarts.load() };
    };
    const TSide a0 = snapshot(av, aliceShown), b0 = snapshot(bv, bobShown);
    const auto t0 = Clock::now();
    platform::ProcessMessagesFor(seconds * 1000);
    // The rates use the time that really passed, since processing messages may run past the
    // seconds asked for.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const TSide a1 = snapshot(av, aliceShown), b1 = snapshot(bv, bobShown);
    alice->Talks().StopVideo("10002");
    // Messages are processed between stopping, logging out and destroying the clients, so that
    // each step can take effect before the next.
    platform::ProcessMessagesFor(300);
    alice->Session().Logout();
    bob->Session().Logout();
    platform::ProcessMessagesFor(300);
    // The clients go while the server still runs and while the locals their handlers write to
    // still exist.
    alice.reset();
    bob.reset();
    platform::ProcessMessagesFor(100);
    server.Stop();
    platform::SetSyntheticMediaOptions({});

    // The size of one ack frame, taken from a sample. Both logins have five characters, so it
    // holds for either side.
    const size_t ackBytes = TFrameWriter(mtVideoFrameAck).ShortString("10001").U32(0).Finish().size();
    // Rates from two snapshots. With 160 frames and 390,000 bytes in 20 s, the line shows 8.0
    // frames/s, 156,000 bit/s, 100% of the rate asked for and about 2,438 bytes a frame.
    auto line = [&](const char* who, const TSide& s0, const TSide& s1) {
        const double frames = static_cast<double>(s1.frames - s0.frames);
        const double bytes = static_cast<double>(s1.bytes - s0.bytes);
        std::printf("    %s sends %4.1f frames/s (camera 8), %7.0f bit/s of frames (asked 156000, %3.0f%%), "
                    "%5.0f B/frame (limit 8180), acks %.0f bit/s back, %llu restarts\n",
            who, frames / secs, bytes * 8 / secs, bytes * 8 / secs / 1560.0, frames > 0 ? bytes / frames : 0.0,
            static_cast<double>((s1.acks - s0.acks) * ackBytes) * 8 / secs,
            static_cast<unsigned long long>(s1.restarts - s0.restarts));
    };
    std::printf("  %s, %dx%d, %s picture, %.1f s:\n", relayed ? "relayed" : "direct", width,
        width == platform::kVideoBigWidth ? platform::kVideoBigHeight : platform::kVideoSmallHeight,
        noise ? "grainy" : "clean", secs);
    line("alice", a0, a1);
    line("bob  ", b0, b1);
    std::printf("    shown: alice %.1f/s, bob %.1f/s\n", static_cast<double>(a1.shown - a0.shown) / secs,
        static_cast<double>(b1.shown - b0.shown) / secs);
    // Only pictures arriving on both sides decide the result; the rates are printed, not checked.
    return a1.shown > a0.shown && b1.shown > b0.shown;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int frames = small ? 16 : 400;
    const int packets = small ? 20 : 2000;
    const uint32_t seconds = small ? 2 : 20;
    const int grain = 14;   // +- 14: a spread of about 8 levels, a cheap camera's grain
    platform::SetMainThread();
    talvane::UseMediaLibrary();
    testsupport::TProgramFolder folder("talk-bench");

    std::printf("video frame along the talk's path (sender: compress + parts; receiver: parse + reassemble + "
                "decompress + picture):\n");
    for (int noise : { 0, grain }) {
        VideoPath(platform::kVideoBigWidth, platform::kVideoBigHeight, noise, frames);
        VideoPath(platform::kVideoSmallWidth, platform::kVideoSmallHeight, noise, frames);
    }
    AudioPath(packets);
    std::printf("video talk between two clients over the loopback server (synthetic camera, 8 frames/s):\n");
    // VideoTalk stands to the left of && below, so the remaining talks still run after one has
    // failed. A full run makes four talks, direct before relayed; --small makes the two grainy
    // ones.
    bool ok = true;
    for (bool relayed : { false, true })
        for (int noise : { 0, grain })
            if (!small || noise) ok = VideoTalk(relayed, noise, seconds) && ok;
    std::fflush(stdout);
    // Only the talks decide the exit code; the video path and voice figures are printed without a
    // check.
    return ok ? 0 : 1;
}
