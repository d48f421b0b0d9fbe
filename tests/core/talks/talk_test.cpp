// Video and audio talks: the sender's and receiver's rules as tables, and two clients in one
// process holding a video talk and an audio talk over a direct box and relayed by the
// server, with the synthetic camera and tone.
#include "tests/support/ClientUnderTest.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "platform/Log.h"

#include "platform/AudioDevice.h"
#include "core/talks/AudioTransmitter.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "platform/MainThread.h"
#include "platform/SyntheticMedia.h"
#include "core/talks/MediaLibrary.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/users/TalvaneUser.h"
#include "platform/Tick.h"
#include "core/talks/VideoTransmitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <algorithm>
#include <cmath>
#include <mutex>

using namespace talvane;
using namespace loopback;

namespace {

// ---------------------------------------------------------------------------------------
// Sender rules
// ---------------------------------------------------------------------------------------
TEST(VideoRules, FramePartsSplitAtSixThousandBytes)
{
    struct Case {
        size_t size;
        std::vector<std::pair<size_t, size_t>> parts;
    } cases[] = {
        { 1, { { 0, 1 } } },
        { 6000, { { 0, 6000 } } },
        { 6001, { { 0, 6000 }, { 6000, 1 } } },
        { 8180, { { 0, 6000 }, { 6000, 2180 } } },
    };
    for (const auto& c : cases) EXPECT_EQ(VideoFrameParts(c.size), c.parts) << c.size;
}

TEST(VideoRules, PauseAndRestartRules)
{
    // No acknowledgement: frames 0 to 18 go out, then the sender pauses.
    TVideoSendCounters c;
    for (uint32_t n = 0; n < 19; ++n) {
        c.FrameNumber = n;
        EXPECT_EQ(VideoSendPass(c, 5), TVideoSendStep::Take) << n;
    }
    c.FrameNumber = 19;
    EXPECT_EQ(VideoSendPass(c, 5), TVideoSendStep::Wait);
    EXPECT_TRUE(c.Paused);
    // An acknowledgement that brings the gap under 20 resumes without a restart.
    VideoAckArrived(c, 0);
    EXPECT_EQ(VideoSendPass(c, 5), TVideoSendStep::Take);
    EXPECT_FALSE(c.Paused);
    EXPECT_EQ(c.FrameNumber, 19u);

    // A pause of more than 100 rounds restarts the sequence.
    TVideoSendCounters p { 40, 0, false, 0 };
    int waits = 0;
    TVideoSendStep step;
    while ((step = VideoSendPass(p, 5)) == TVideoSendStep::Wait) ++waits;
    EXPECT_EQ(step, TVideoSendStep::Restart);
    EXPECT_EQ(waits, 101);

    // A restart request (-1) restarts at the next pass.
    TVideoSendCounters r { 7, 6, false, 0 };
    VideoAckArrived(r, 0xFFFFFFFFu);
    EXPECT_EQ(r.LastAcked, -1000);
    EXPECT_EQ(VideoSendPass(r, 5), TVideoSendStep::Restart);

    // Fewer than two queued frames: wait.
    TVideoSendCounters q;
    EXPECT_EQ(VideoSendPass(q, 1), TVideoSendStep::Wait);
    EXPECT_EQ(VideoSendPass(q, 2), TVideoSendStep::Take);
}

// ---------------------------------------------------------------------------------------
// Receiver rules
// ---------------------------------------------------------------------------------------
TVideoFramePart Part(uint32_t frame, uint16_t size, uint8_t count, uint8_t number, size_t len)
{
    TVideoFramePart p;
    p.FrameNumber = frame;
    p.Size = size;
    p.PartCount = count;
    p.PartNumber = number;
    p.Data.assign(len, static_cast<char>('a' + number));
    return p;
}

TEST(VideoRules, ReassemblyOrderAndBounds)
{
    using R = TVideoReassembly::TResult;
    TVideoReassembly rec;
    // Frame 0 in two parts; the last part goes at size - n.
    EXPECT_EQ(rec.Add(Part(0, 6001, 2, 0, 6000)), R::Incomplete);
    EXPECT_EQ(rec.Add(Part(0, 6001, 2, 1, 1)), R::Complete);
    EXPECT_EQ(rec.Data().size(), 6001u);
    EXPECT_EQ(rec.Data()[6000], 'b');
    rec.Decoded();
    EXPECT_EQ(rec.LastDecoded(), 0);

    struct Case {
        const char* name;
        std::vector<TVideoFramePart> parts;
        R last;
    } cases[] = {
        { "next frame in one part", { Part(1, 100, 1, 0, 100) }, R::Complete },
        { "frame lost: out of order", { Part(2, 100, 1, 0, 100) }, R::OutOfOrder },
        { "size above the limit", { Part(1, 8181, 2, 0, 6000) }, R::Refused },
        { "exactly the limit", { Part(1, 8180, 2, 0, 6000), Part(1, 8180, 2, 1, 2180) }, R::Complete },
        { "part longer than the frame", { Part(1, 100, 2, 0, 200) }, R::Refused },
        { "middle part past the end", { Part(1, 6100, 3, 0, 3000), Part(1, 6100, 3, 2, 100), Part(1, 6100, 3, 1, 3001) }, R::Refused },
        { "part number beyond count", { Part(1, 100, 1, 0, 50), Part(1, 100, 1, 3, 50) }, R::Refused },
        { "same part twice", { Part(1, 200, 2, 0, 100), Part(1, 200, 2, 0, 100), Part(1, 200, 2, 1, 100) }, R::Complete },
        { "overlapping last part", { Part(1, 200, 2, 0, 150), Part(1, 200, 2, 1, 100) }, R::Refused },
        { "part 1 without part 0", { Part(1, 200, 2, 1, 100) }, R::OutOfOrder },
    };
    for (const auto& c : cases) {
        TVideoReassembly r = rec;
        R got = R::Incomplete;
        for (const auto& p : c.parts) got = r.Add(p);
        EXPECT_EQ(got, c.last) << c.name;
    }

    // Frame 5 after frame 3 (frame 4 lost) is dropped.
    TVideoReassembly gap;
    for (uint32_t f = 0; f <= 3; ++f) {
        ASSERT_EQ(gap.Add(Part(f, 10, 1, 0, 10)), R::Complete);
        gap.Decoded();
    }
    EXPECT_EQ(gap.Add(Part(5, 10, 1, 0, 10)), R::OutOfOrder);
    // Part 0 of frame 0 after a reopen is always accepted.
    gap.ResetSequence();
    EXPECT_EQ(gap.Add(Part(0, 10, 1, 0, 10)), R::Complete);
}

TEST(VideoRules, FramePartRoundTrip)
{
    std::vector<uint8_t> data(10, 7);
    auto frame = BuildVideoFramePart("bob", true, 42, true, 10, 1, 0, data.data(), data.size());
    TFrame f;
    f.Type = frame[0];
    f.Body.assign(frame.begin() + 3, frame.end());
    TVideoFramePart p;
    ASSERT_TRUE(ParseVideoFramePart(f, p));
    EXPECT_EQ(p.LoginName, "bob");
    EXPECT_TRUE(p.Big);
    EXPECT_EQ(p.FrameNumber, 42u);
    EXPECT_TRUE(p.Key);
    EXPECT_EQ(p.Data.size(), 10u);
    f.Body.resize(6);
    EXPECT_FALSE(ParseVideoFramePart(f, p));
}

TEST(VideoRules, FrameQueueBounds)
{
    struct Case {
        size_t queued;
        bool paused, takes, overflowed;
    } cases[] = {
        { 0, false, true, false },
        { 99, false, true, false },
        { 100, false, true, true },     // the camera may still add the 101st; the sender drops all
        { 101, false, false, true },    // more than 100 waiting: the camera's frame is dropped
        { 5, true, false, false },      // paused: nothing is queued
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoQueueTakes(c.queued, c.paused), c.takes) << c.queued << " " << c.paused;
        EXPECT_EQ(VideoQueueOverflowed(c.queued), c.overflowed) << c.queued;
    }
}

// Each quality level, on the same busy pictures: clearer costs more bytes, none passes the
// frame limit; stored numbers read back, unknown ones as the standard level.
TEST(VideoRules, QualityLevelsOrderTheBytesAndKeepTheFrameLimit)
{
    const TVideoQuality levels[] = { TVideoQuality::Smooth, TVideoQuality::Standard, TVideoQuality::Clear };
    size_t previous = 0;
    for (TVideoQuality level : levels) {
        platform::H263Encoder encoder(platform::kVideoBigWidth, platform::kVideoBigHeight,
            platform::PictureLayout::BottomUpBgr24, VideoQualitySettings(level));
        ASSERT_TRUE(encoder.IsOpen());
        size_t bytes = 0;
        for (uint32_t n = 0; n < 24; ++n) {
            const std::vector<uint8_t> picture = platform::SyntheticPicture(platform::kVideoBigWidth,
                platform::kVideoBigHeight, n, platform::PictureLayout::BottomUpBgr24);
            platform::EncodedFrame enc;
            ASSERT_TRUE(encoder.Encode(picture.data(), picture.size(), enc));
            EXPECT_LE(enc.data.size(), kVideoMaxFrameBytes) << static_cast<int>(level) << " frame " << n;
            bytes += enc.data.size();
        }
        EXPECT_GT(bytes, previous) << "level " << static_cast<int>(level);
        previous = bytes;
    }
    const struct {
        int number;
        TVideoQuality level;
    } stored[] = { { 0, TVideoQuality::Smooth }, { 1, TVideoQuality::Standard }, { 2, TVideoQuality::Clear },
        { -1, TVideoQuality::Standard }, { 3, TVideoQuality::Standard } };
    for (const auto& c : stored)
        EXPECT_EQ(VideoQualityFromNumber(c.number), c.level) << c.number;
}

// One client's video talks without a session: an answering talk made active by hand, fed
// camera pictures and frame parts directly.
class VideoUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        client = &harness.MakeClient();
        talk = Video().Create("bob", false);
        talk->Connected = true;
        Video().SetActive(talk);
        std::lock_guard lock(Video().SendLock);
        Video().OpenCompressor();
    }
    void TearDown() override
    {
        Video().Free(talk);
        platform::ProcessMessagesFor(20);
    }
    TVideoTalks& Video() { return VideoTalks(client->Talks()); }
    std::vector<uint8_t> Picture(uint32_t n)
    {
        return platform::SyntheticPicture(platform::kVideoSmallWidth, platform::kVideoSmallHeight, n,
            platform::PictureLayout::BottomUpBgr24);
    }
    size_t Queued()
    {
        std::lock_guard lock(Video().SendLock);
        return Video().Queue.size();
    }

    testsupport::TClientUnderTest harness;
    TTalvaneClient* client = nullptr;
    std::shared_ptr<TVideoTransmitter> talk;
};

TEST_F(VideoUnitTest, AFullFrameQueueIsDroppedAndTheCountersKept)
{
    auto& v = Video();
    const auto picture = Picture(0);
    {
        std::lock_guard lock(v.SendLock);
        platform::EncodedFrame enc;
        ASSERT_TRUE(v.Encoder && v.Encoder->Encode(picture.data(), picture.size(), enc));
        EXPECT_EQ(v.Encoder->FramesEncoded(), 1u);
    }
    // The camera fills the queue to 101 frames and no further.
    for (int i = 0; i < 105; ++i) v.CaptureFrame(picture.data(), picture.size());
    EXPECT_EQ(Queued(), kVideoMaxQueuedFrames + 1);
    {
        std::lock_guard lock(v.SendLock);
        const TVideoSendCounters counters { 57, 50, false, 3 };
        v.Counters = counters;
        ASSERT_TRUE(v.DropOverflowedQueue());
        EXPECT_TRUE(v.Queue.empty());
        EXPECT_EQ(v.Counters.FrameNumber, 57u);
        EXPECT_EQ(v.Counters.LastAcked, 50);
        EXPECT_EQ(v.Counters.PauseRounds, 3u);
        ASSERT_TRUE(v.Encoder);
        EXPECT_EQ(v.Encoder->FramesEncoded(), 0u) << "a fresh compressor: the next frame is a key frame";
    }
    EXPECT_EQ(v.QueueOverflows.load(), 1u);
    // 99 waiting frames stay; the 100th makes the queue overflow.
    for (int i = 0; i < 99; ++i) v.CaptureFrame(picture.data(), picture.size());
    {
        std::lock_guard lock(v.SendLock);
        EXPECT_FALSE(v.DropOverflowedQueue());
        EXPECT_EQ(v.Queue.size(), 99u);
    }
    v.CaptureFrame(picture.data(), picture.size());
    {
        std::lock_guard lock(v.SendLock);
        EXPECT_TRUE(v.DropOverflowedQueue());
        // A paused sender queues nothing.
        v.Counters.Paused = true;
    }
    v.CaptureFrame(picture.data(), picture.size());
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(VideoUnitTest, ALostFrameAsksForARestartAtMostOncePerThreeSeconds)
{
    platform::TestClock clock(100000);
    auto& v = Video();
    auto encoder = std::make_unique<platform::H263Encoder>(platform::kVideoSmallWidth, platform::kVideoSmallHeight);
    auto part = [&](uint32_t number) {
        const auto picture = Picture(number);
        platform::EncodedFrame enc;
        EXPECT_TRUE(encoder->Encode(picture.data(), picture.size(), enc));
        auto frame = BuildVideoFramePart("bob", false, number, enc.key, static_cast<uint16_t>(enc.data.size()), 1, 0,
            enc.data.data(), enc.data.size());
        TFrame f;
        f.Type = frame[0];
        f.Body.assign(frame.begin() + 3, frame.end());
        return f;
    };
    for (uint32_t n = 0; n <= 3; ++n) v.HandleFrameData(part(n), nullptr);
    EXPECT_EQ(v.FramesDecoded.load(), 4u);
    const TFrame five = part(5);   // frame 4 lost
    struct Step {
        uint32_t advance;
        uint64_t requests;
    } steps[] = {
        { 0, 1 },       // the first request goes out at once
        { 3000, 1 },    // exactly 3,000 ms later: not yet
        { 1, 2 },       // 3,001 ms: again
        { 10, 2 },
    };
    for (const auto& st : steps) {
        clock.Advance(st.advance);
        v.HandleFrameData(five, nullptr);
        EXPECT_EQ(v.RestartRequests.load(), st.requests) << "after +" << st.advance;
    }
    EXPECT_EQ(v.FramesDecoded.load(), 4u) << "frame 5 is never shown";
    // The sender restarts: part 0 of frame 0 reopens the decoder and is taken.
    encoder = std::make_unique<platform::H263Encoder>(platform::kVideoSmallWidth, platform::kVideoSmallHeight);
    v.HandleFrameData(part(0), nullptr);
    EXPECT_EQ(v.FramesDecoded.load(), 5u);
}

TEST(AudioRules, LevelAndResetRules)
{
    struct Case {
        std::vector<uint8_t> samples;
        int level;
    } cases[] = {
        { std::vector<uint8_t>(100, 127), 0 },
        { std::vector<uint8_t>(100, 128), 1548 },      // 1/127 * 196,605 = 1548.07
        { std::vector<uint8_t>(100, 255), 198153 },    // loud sound goes above 65,535
        { { 127, 129 }, 1548 },                        // integer mean first: 2 / 2 = 1
        { {}, 0 },
    };
    for (const auto& c : cases) EXPECT_EQ(AudioLevel(c.samples.data(), c.samples.size()), c.level);
    EXPECT_FALSE(AudioOutputResetDue(10000, 0));
    EXPECT_TRUE(AudioOutputResetDue(10001, 0));
    EXPECT_FALSE(AudioOutputResetDue(0x100000005u, 0xFFFFFFF0u));    // across 2^32
    EXPECT_TRUE(AudioOutputResetDue(0x100000000u + 9000, 0xFFFFF000u));
}

// ---------------------------------------------------------------------------------------
// Two clients
// ---------------------------------------------------------------------------------------
struct TalkCase {
    const char* name;
    bool relayed;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const TalkCase& c, std::ostream* os) { *os << c.name; }

class TalkTest : public ::testing::TestWithParam<TalkCase> {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        platform::SyntheticMediaOptions media;
        media.force = true;
        media.audioPacketMs = 50;
        media.videoFrameMs = 60;
        // Speech-like loudness: the peer's decoder joins the stream late (packets go out only
        // once the talk is connected) and a steady tone would leave it silent.
        media.toneSyllableHz = 3.0;
        platform::SetSyntheticMediaOptions(media);
        relay.SetStripOfferAddresses(GetParam().relayed);
        aliceHarness = std::make_unique<testsupport::TClientUnderTest>();
        aliceHarness->SetServer("127.0.0.1", server.Port());
        alice = &aliceHarness->MakeClient();
        bobHarness = std::make_unique<testsupport::TClientUnderTest>();
        bobHarness->SetServer("127.0.0.1", server.Port());
        bob = &bobHarness->MakeClient();
        for (TTalvaneClient* c : { alice, bob }) {
            c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
            VideoTalks(c->Talks()).Options.DirectWaitPasses = GetParam().relayed ? 5 : 501;
            VideoTalks(c->Talks()).Options.AcceptPauseMs = 20;
            // A relayed box never goes direct: do not wait the full 3 s for it.
            if (GetParam().relayed) {
                VideoTalks(c->Talks()).Options.OpenBoxPasses = 5;
                AudioTalks(c->Talks()).Options.OpenBoxPasses = 5;
            }
        }
        ASSERT_TRUE(aliceHarness->LoginAndWait("alice", "pw"));
        ASSERT_TRUE(bobHarness->LoginAndWait("bob", "pw"));
        ASSERT_TRUE(relay.WaitBound("alice") && relay.WaitBound("bob"));
    }
    void TearDown() override
    {
        for (TTalvaneClient* c : { alice, bob })
            if (c && (c->Session().Logined() || c->Connected())) c->Session().Logout();
        bobHarness.reset();
        aliceHarness.reset();
        server.Stop();
        platform::SetSyntheticMediaOptions({});
    }
    bool Pump(const std::function<bool()>& pred, int ms = 8000)
    {
        return platform::ProcessMessagesFor(static_cast<uint32_t>(ms), pred);
    }

    TLoopbackServer server;
    TLoopbackLogin login { server };
    TLoopbackRelay relay { server, TRelayOptions { .BindOnLogin = false } };
    std::unique_ptr<testsupport::TClientUnderTest> aliceHarness, bobHarness;
    TTalvaneClient* alice = nullptr;
    TTalvaneClient* bob = nullptr;
};

TEST_P(TalkTest, VideoTalkBothWaysThenEitherSideStops)
{
    const bool relayed = GetParam().relayed;
    int aliceImages = 0, bobImages = 0, alicePreviews = 0, aliceW = 0, aliceH = 0, bobW = 0, bobH = 0;
    bool bobAsked = false, aliceConnected = false, bobStopped = false, aliceStopperSeen = false;
    alice->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string& from, const TBitmap& b) {
        EXPECT_EQ(from, "bob");
        ++aliceImages;
        aliceW = b.Width;
        aliceH = b.Height;
    };
    bob->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string& from, const TBitmap& b) {
        EXPECT_EQ(from, "alice");
        ++bobImages;
        bobW = b.Width;
        bobH = b.Height;
    };
    alice->Talks().OnCapturedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++alicePreviews; };
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { bobAsked = from == "alice"; };
    alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { aliceConnected = true; };
    bob->Talks().OnGettedStopVideoTransmite = [&](TTalvaneClient&, const std::string&, bool stopper) { bobStopped = !stopper; };
    alice->Talks().OnGettedStopVideoTransmite = [&](TTalvaneClient&, const std::string&, bool stopper) { aliceStopperSeen = stopper; };

    alice->Talks().RequestVideo("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptVideo("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected; }));
    auto& av = VideoTalks(alice->Talks());
    auto& bv = VideoTalks(bob->Talks());
    // A frame's acknowledgement comes back after the frame is shown: wait for both.
    ASSERT_TRUE(Pump([&] {
        return aliceImages >= 3 && bobImages >= 3 && av.AcksReceived.load() > 0 && bv.AcksReceived.load() > 0;
    }, 15000)) << aliceImages << " " << bobImages << " " << av.AcksReceived.load() << " " << bv.AcksReceived.load();
    const int w = relayed ? 176 : 352, h = relayed ? 144 : 288;
    EXPECT_EQ(aliceW, w);
    EXPECT_EQ(aliceH, h);
    EXPECT_EQ(bobW, w);
    EXPECT_EQ(bobH, h);
    EXPECT_GT(alicePreviews, 0);
    EXPECT_TRUE(av.CaptureOpen());
    EXPECT_TRUE(bv.CaptureOpen());
    EXPECT_GT(av.AcksReceived.load(), 0u);
    EXPECT_GT(bv.AcksReceived.load(), 0u);
    EXPECT_EQ(av.ForeignFrames.load(), 0u);
    if (relayed)
        EXPECT_GT(relay.Relayed(mtVideoFramePart), 0u);
    else
        EXPECT_EQ(relay.Relayed(mtVideoFramePart), 0u);

    // Alice ends it: both cameras are released, the peer hears of it.
    alice->Talks().StopVideo("bob");
    EXPECT_TRUE(aliceStopperSeen);
    EXPECT_FALSE(av.CaptureOpen());
    EXPECT_FALSE(av.Active());
    ASSERT_TRUE(Pump([&] { return bobStopped; }));
    EXPECT_FALSE(bv.CaptureOpen());
    EXPECT_FALSE(bv.Active());
    EXPECT_TRUE(av.Talks().empty());
    EXPECT_TRUE(bv.Talks().empty());

    // Again, and this time bob ends it by logging out: alice still lets the camera go
    // when the peer's stop reaches her; bob's own clean-up releases his.
    bobAsked = false;
    aliceConnected = false;
    alice->Talks().RequestVideo("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptVideo("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected && av.CaptureOpen() && bv.CaptureOpen(); }));
    bob->Session().Logout();
    EXPECT_FALSE(bv.CaptureOpen());
    EXPECT_TRUE(bv.Talks().empty());
    alice->Talks().StopVideo("bob");
    EXPECT_FALSE(av.CaptureOpen());
}

// The quality chosen before a talk opens its compressor; one chosen during the talk reaches
// the running compressor, and the peer goes on showing the pictures.
TEST_P(TalkTest, TheChosenPictureQualityReachesTheCompressorDuringATalk)
{
    int bobImages = 0;
    bool bobAsked = false, aliceConnected = false;
    bob->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++bobImages; };
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { bobAsked = true; };
    alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { aliceConnected = true; };
    auto& av = VideoTalks(alice->Talks());
    auto encoderQuality = [&av] {
        std::lock_guard lock(av.SendLock);
        return av.Encoder ? av.Encoder->Settings().quality : -1;
    };
    av.SetQuality(TVideoQuality::Clear);
    alice->Talks().RequestVideo("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptVideo("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected && bobImages >= 2; }, 15000)) << bobImages;
    EXPECT_EQ(encoderQuality(), VideoQualitySettings(TVideoQuality::Clear).quality);

    av.SetQuality(TVideoQuality::Smooth);
    EXPECT_EQ(encoderQuality(), VideoQualitySettings(TVideoQuality::Smooth).quality);
    const int before = bobImages;
    ASSERT_TRUE(Pump([&] { return bobImages >= before + 3; }, 15000)) << "the peer stopped seeing pictures";
    EXPECT_EQ(av.Quality(), TVideoQuality::Smooth);
    alice->Talks().StopVideo("bob");
}

TEST_P(TalkTest, AudioTalkCarriesTheToneAndReportsLevels)
{
    const bool relayed = GetParam().relayed;
    bool bobAsked = false, aliceConnected = false, bobConnected = false, bobStopped = false;
    int aliceInLevels = 0, bobOutLevels = 0, lastOutLevel = 0;
    bob->Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { bobAsked = from == "alice"; };
    alice->Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string&) { aliceConnected = true; };
    bob->Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string&) { bobConnected = true; };
    alice->Talks().OnCalculatedWaveInVolume = [&](TTalvaneClient&, const std::string& peer, int) {
        EXPECT_EQ(peer, "bob");
        ++aliceInLevels;
    };
    bob->Talks().OnCalculatedWaveOutVolume = [&](TTalvaneClient&, const std::string& peer, int level) {
        EXPECT_EQ(peer, "alice");
        ++bobOutLevels;
        lastOutLevel = std::max(lastOutLevel, level);
    };
    bob->Talks().OnGettedStopAudioTransmite = [&](TTalvaneClient&, const std::string&, bool stopper) { bobStopped = !stopper; };

    alice->Talks().RequestAudio("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptAudio("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected && bobConnected; }));
    auto& aa = AudioTalks(alice->Talks());
    auto& ba = AudioTalks(bob->Talks());
    ASSERT_TRUE(aa.InputOpen() && aa.OutputOpen());
    ASSERT_TRUE(ba.InputOpen() && ba.OutputOpen());

    // What bob plays: count sign changes of the decoded sound.
    std::mutex m;
    std::vector<int16_t> played;
    ba.Output()->SetPlayedHandler([&](const int16_t* s, size_t n) {
        std::lock_guard lock(m);
        if (played.size() < 16000) played.insert(played.end(), s, s + n);
    });
    ASSERT_TRUE(Pump([&] {
        std::lock_guard lock(m);
        return played.size() >= 8000 && aliceInLevels > 2 && bobOutLevels > 2;
    }, 15000)) << played.size() << " " << aliceInLevels << " " << bobOutLevels;
    {
        std::lock_guard lock(m);
        size_t crossings = 0;
        for (size_t i = 1; i < 8000; ++i)
            if ((played[i - 1] < 0) != (played[i] < 0)) ++crossings;
        // One second of a 1,000 Hz tone crosses zero 2,000 times.
        EXPECT_NEAR(static_cast<double>(crossings), 2000.0, 100.0);
    }
    EXPECT_GT(lastOutLevel, 0) << bobOutLevels << " level reports, all silent";
    EXPECT_EQ(ba.ForeignPackets.load(), 0u);
    {
        // A body that ends inside its login is counted and logged, never played.
        platform::LogCapture log(platform::LogLevel::Warning);
        TFrame cut;
        cut.Type = mtAudioData;
        cut.Body = { 5, 'b' };
        ba.HandleAudioData(cut, nullptr);
        EXPECT_EQ(ba.MalformedPackets.load(), 1u);
        EXPECT_TRUE(log.Has("audio", "malformed body")) << log.Dump();
    }
    if (relayed)
        EXPECT_GT(relay.Relayed(mtAudioData), 0u);
    else
        EXPECT_EQ(relay.Relayed(mtAudioData), 0u);

    // Speaker off on bob's side: nothing more is played.
    ba.SpeakerEnabled = false;
    Pump({}, 150);
    const uint64_t playedBefore = ba.PacketsPlayed;
    Pump({}, 300);
    EXPECT_EQ(ba.PacketsPlayed.load(), playedBefore);

    // A short buffer from the microphone is counted, not sent as a whole packet.
    uint8_t shortPacket[100] = {};
    aa.MicrophoneData(shortPacket, sizeof shortPacket);
    EXPECT_EQ(aa.ShortPackets.load(), 1u);

    // Microphone off on alice's side: nothing more is queued, but the input keeps running.
    aa.MicrophoneEnabled = false;
    const uint64_t delivered = aa.Input()->PacketsDelivered();
    // The capture thread's next packet: any call that saw the switch still on has ended.
    ASSERT_TRUE(Pump([&] { return aa.Input()->PacketsDelivered() > delivered; }));
    const uint64_t queued = aa.PacketsQueued;
    ASSERT_TRUE(Pump([&] { return aa.Input()->PacketsDelivered() > delivered + 3; }));
    EXPECT_EQ(aa.PacketsQueued.load(), queued);
    EXPECT_TRUE(aa.InputOpen());

    alice->Talks().StopAudio("bob");
    EXPECT_FALSE(aa.InputOpen());
    EXPECT_FALSE(aa.OutputOpen());
    ASSERT_TRUE(Pump([&] { return bobStopped; }));
    EXPECT_FALSE(ba.InputOpen());
    EXPECT_FALSE(ba.OutputOpen());

    // A second accepted talk opens the devices again with both switches back on.
    bobAsked = aliceConnected = bobConnected = false;
    alice->Talks().RequestAudio("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptAudio("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected && bobConnected; }));
    for (TAudioTalks* u : { &aa, &ba }) {
        EXPECT_TRUE(u->MicrophoneEnabled.load());
        EXPECT_TRUE(u->SpeakerEnabled.load());
    }
    bob->Talks().StopAudio("alice");
    EXPECT_FALSE(ba.InputOpen());
}

TEST_P(TalkTest, FramesFromOthersThanThePeerAreDropped)
{
    bool bobAsked = false, aliceConnected = false;
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { bobAsked = true; };
    alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { aliceConnected = true; };
    alice->Talks().RequestVideo("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptVideo("alice");
    ASSERT_TRUE(Pump([&] { return aliceConnected; }));
    auto& av = VideoTalks(alice->Talks());
    std::vector<uint8_t> data(10, 1);
    auto frame = BuildVideoFramePart("mallory", false, 0, true, 10, 1, 0, data.data(), data.size());
    TFrame f;
    f.Type = frame[0];
    f.Body.assign(frame.begin() + 3, frame.end());
    const uint64_t before = av.ForeignFrames;
    av.HandleFrameData(f, nullptr);
    av.HandleFrameAck(f, nullptr);
    EXPECT_EQ(av.ForeignFrames.load(), before + 2);
    // A box of another peer is refused too.
    auto other = alice->Streams().BoxList().CreateBox("carol", false, false);
    ASSERT_TRUE(other);
    av.HandleFrameData(f, other.get());
    EXPECT_EQ(av.ForeignFrames.load(), before + 3);
    alice->Talks().StopVideo("bob");
}

// The peer's offline notice frees its idle boxes but not those of running talks (a peer that
// turns hidden looks offline and talks on); a lost server link ends the talks before the
// box list frees their boxes, and releases every device.
TEST_P(TalkTest, TalksKeepTheirBoxesUntilTheyEnd)
{
    int aliceImages = 0;
    bool bobVideoAsked = false, bobAudioAsked = false, aliceVideoConnected = false, aliceAudioConnected = false;
    alice->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++aliceImages; };
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { bobVideoAsked = true; };
    bob->Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string&) { bobAudioAsked = true; };
    alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string&, bool, bool) { aliceVideoConnected = true; };
    alice->Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string&) { aliceAudioConnected = true; };
    alice->Talks().RequestVideo("bob");
    alice->Talks().RequestAudio("bob");
    ASSERT_TRUE(Pump([&] { return bobVideoAsked && bobAudioAsked; }));
    bob->Talks().AcceptVideo("alice");
    bob->Talks().AcceptAudio("alice");
    ASSERT_TRUE(Pump([&] { return aliceVideoConnected && aliceAudioConnected && aliceImages > 0; }));
    auto& av = VideoTalks(alice->Talks());
    auto& aa = AudioTalks(alice->Talks());
    TPtoPBoxPtr videoBox = av.Find("bob")->Box, audioBox = aa.Find("bob")->Box;
    ASSERT_TRUE(videoBox && audioBox);
    TPtoPBoxPtr idle = alice->Streams().BoxList().CreateBox("bob", false, false);
    ASSERT_TRUE(idle);

    TTalvaneUser offline("bob", alice);
    offline.LoginState = stOffline;
    alice->Streams().FreeIdleBoxesOf(offline);
    EXPECT_TRUE(idle->Destroying());
    EXPECT_FALSE(videoBox->Destroying());
    EXPECT_FALSE(audioBox->Destroying());
    EXPECT_EQ(alice->Streams().BoxList().ByID(videoBox->BoxID), videoBox);
    const int images = aliceImages;
    const uint64_t played = aa.PacketsPlayed;
    ASSERT_TRUE(Pump([&] { return aliceImages > images + 2 && aa.PacketsPlayed > played + 2; }))
        << "both talks go on";

    // Bob's server link goes: his talks end first, then his boxes go; nothing is left running.
    auto& bv = VideoTalks(bob->Talks());
    auto& ba = AudioTalks(bob->Talks());
    TPtoPBoxPtr bobVideoBox = bv.Find("alice")->Box;
    relay.ConnectionOf("bob")->Drop();
    ASSERT_TRUE(Pump([&] { return !bob->Connected(); }));
    ASSERT_TRUE(Pump([&] { return bv.Talks().empty() && ba.Talks().empty(); }));
    EXPECT_FALSE(bv.CaptureOpen());
    EXPECT_FALSE(bv.Active());
    EXPECT_FALSE(ba.InputOpen());
    EXPECT_FALSE(ba.OutputOpen());
    EXPECT_EQ(bob->Streams().BoxList().Count(), 0u);
    ASSERT_TRUE(bobVideoBox);
    EXPECT_TRUE(bobVideoBox->Destroying());
    alice->Talks().StopVideo("bob");
    alice->Talks().StopAudio("bob");
    EXPECT_TRUE(videoBox->Destroying());
    EXPECT_FALSE(av.CaptureOpen());
    EXPECT_FALSE(aa.InputOpen());
}

// A second invitation to the same peer ends the first one here (its cancel event, or its
// stop event once accepted) before it is sent; a blacklisted peer's invitation is ignored, and
// an invitation to a blacklisted peer is kept but neither sent nor reported.
TEST_P(TalkTest, SecondInvitationsAndBlacklistedPeers)
{
    using Call = void (*)(TTalvaneClient&, const std::string&);
    struct Kind {
        const char* name;
        uint8_t requestType, cancelType;
        Call request, accept, cancel;
        size_t (*talks)(TTalvaneClient&);
    } kinds[] = {
        { "video", mtVideoRequest, mtVideoCancel, [](TTalvaneClient& c, const std::string& p) { c.Talks().RequestVideo(p); },
            [](TTalvaneClient& c, const std::string& p) { c.Talks().AcceptVideo(p); },
            [](TTalvaneClient& c, const std::string& p) { c.Talks().CancelVideo(p); },
            [](TTalvaneClient& c) { return VideoTalks(c.Talks()).Talks().size(); } },
        { "audio", mtAudioRequest, mtAudioCancel, [](TTalvaneClient& c, const std::string& p) { c.Talks().RequestAudio(p); },
            [](TTalvaneClient& c, const std::string& p) { c.Talks().AcceptAudio(p); },
            [](TTalvaneClient& c, const std::string& p) { c.Talks().CancelAudio(p); },
            [](TTalvaneClient& c) { return AudioTalks(c.Talks()).Talks().size(); } },
    };
    int asked = 0, sent = 0, cancels = 0, stops = 0, answers = 0;
    auto count = [](int& n) { return [&n](TTalvaneClient&, const std::string&) { ++n; }; };
    bob->Talks().OnGettedVideoTransmiteRequest = bob->Talks().OnGettedAudioTransmiteRequest = count(asked);
    alice->Talks().OnSendedVideoTransmiteRequest = alice->Talks().OnSendedAudioTransmiteRequest = count(sent);
    alice->Talks().OnGettedCancelVideoTransmite = alice->Talks().OnGettedCancelAudioTransmite = count(cancels);
    alice->Talks().OnGettedStopVideoTransmite = alice->Talks().OnGettedStopAudioTransmite
        = [&](TTalvaneClient&, const std::string&, bool stopper) { stops += stopper ? 1 : 100; };
    alice->Talks().OnGettedVideoTransmiteResponse = alice->Talks().OnGettedAudioTransmiteResponse
        = [&](TTalvaneClient&, const std::string&, bool accepted) { answers += accepted ? 1 : 100; };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        asked = sent = cancels = stops = answers = 0;
        const size_t requests0 = relay.Relayed(k.requestType);
        k.request(*alice, "bob");
        ASSERT_TRUE(Pump([&] { return asked == 1; }));
        // Not yet answered: the first talk is cancelled here, then 71/77 goes out again.
        k.request(*alice, "bob");
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(stops, 0);
        EXPECT_EQ(sent, 2);
        EXPECT_EQ(k.talks(*alice), 1u);
        ASSERT_TRUE(Pump([&] { return asked == 2; }));
        EXPECT_EQ(relay.Relayed(k.requestType), requests0 + 2);
        EXPECT_EQ(k.talks(*bob), 1u) << "the peer's older invitation gave way";
        // Accepted: the first talk is stopped here.
        k.accept(*bob, "alice");
        ASSERT_TRUE(Pump([&] { return answers == 1; }));
        k.request(*alice, "bob");
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(cancels, 1);
        ASSERT_TRUE(Pump([&] { return asked == 3; }));
        k.cancel(*alice, "bob");
        ASSERT_TRUE(Pump([&] { return k.talks(*bob) == 0; }));

        // Bob blacklists alice: her invitation reaches him and is ignored.
        TClientStateForTests::Blacklists(*bob).Add("alice", std::make_unique<TTalvaneUser>("alice", bob));
        k.request(*alice, "bob");
        const size_t cancels0 = relay.Relayed(k.cancelType);
        k.cancel(*alice, "bob");
        ASSERT_TRUE(Pump([&] { return relay.Relayed(k.cancelType) > cancels0; }));
        Pump({}, 50);
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(k.talks(*bob), 0u);
        TClientStateForTests::Blacklists(*bob).Clear();

        // Alice blacklists bob: her talk is registered, nothing is sent or reported.
        TClientStateForTests::Blacklists(*alice).Add("bob", std::make_unique<TTalvaneUser>("bob", alice));
        const size_t requests1 = relay.Relayed(k.requestType);
        const int sent1 = sent;
        k.request(*alice, "bob");
        EXPECT_EQ(k.talks(*alice), 1u);
        EXPECT_EQ(sent, sent1);
        const size_t cancels1 = relay.Relayed(k.cancelType);
        k.cancel(*alice, "bob");   // the cancel itself still goes out, after where 71/77 would be
        ASSERT_TRUE(Pump([&] { return relay.Relayed(k.cancelType) > cancels1; }));
        EXPECT_EQ(relay.Relayed(k.requestType), requests1);
        TClientStateForTests::Blacklists(*alice).Clear();
    }
}

// A video talk connects on both sides whichever side has a camera: the side without one
// says so and receives what the other sends; with no camera at all both are connected and
// both say so. Only a camera that is there opens.
TEST_P(TalkTest, AVideoTalkConnectsOnBothSidesWhicheverSideHasACamera)
{
    // The synthetic camera stands in for a real one only where a camera is reported.
    platform::SyntheticMediaOptions media = platform::GetSyntheticMediaOptions();
    media.force = false;
    platform::SetSyntheticMediaOptions(media);
    const struct {
        bool aliceCamera, bobCamera;
    } cases[] = { { false, true }, { true, false }, { false, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("alice ") + (c.aliceCamera ? "with" : "without") + ", bob " + (c.bobCamera ? "with" : "without"));
        alice->Session().CameraPresent = c.aliceCamera;
        bob->Session().CameraPresent = c.bobCamera;
        bool asked = false, aliceConnected = false, bobConnected = false, aliceNone = false, bobNone = false;
        int aliceImages = 0, bobImages = 0;
        bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string&) { asked = true; };
        alice->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string& who, bool, bool) {
            aliceConnected = who == "bob";
        };
        bob->Talks().OnGettedVideoTransmiteConnectted = [&](TTalvaneClient&, const std::string& who, bool, bool) {
            bobConnected = who == "alice";
        };
        alice->Talks().OnVideoCameraUnavailable = [&](TTalvaneClient&, const std::string& who) { aliceNone = who == "bob"; };
        bob->Talks().OnVideoCameraUnavailable = [&](TTalvaneClient&, const std::string& who) { bobNone = who == "alice"; };
        alice->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++aliceImages; };
        bob->Talks().OnReceivedVideoImage = [&](TTalvaneClient&, const std::string&, const TBitmap&) { ++bobImages; };

        alice->Talks().RequestVideo("bob");
        ASSERT_TRUE(Pump([&] { return asked; }));
        bob->Talks().AcceptVideo("alice");
        ASSERT_TRUE(Pump([&] { return aliceConnected && bobConnected; }, 15000))
            << "alice connected " << aliceConnected << ", bob connected " << bobConnected;
        ASSERT_TRUE(Pump([&] {
            return aliceNone == !c.aliceCamera && bobNone == !c.bobCamera && (!c.aliceCamera || bobImages >= 2)
                && (!c.bobCamera || aliceImages >= 2);
        }, 15000)) << "alice says none " << aliceNone << ", bob says none " << bobNone << ", alice saw " << aliceImages
                   << ", bob saw " << bobImages;
        EXPECT_EQ(VideoTalks(alice->Talks()).CaptureOpen(), c.aliceCamera);
        EXPECT_EQ(VideoTalks(bob->Talks()).CaptureOpen(), c.bobCamera);
        if (!c.aliceCamera)
            EXPECT_EQ(bobImages, 0);
        if (!c.bobCamera)
            EXPECT_EQ(aliceImages, 0);
        bool bobStopped = false;
        bob->Talks().OnGettedStopVideoTransmite = [&](TTalvaneClient&, const std::string&, bool stopper) { bobStopped = !stopper; };
        alice->Talks().StopVideo("bob");
        ASSERT_TRUE(Pump([&] { return bobStopped && VideoTalks(bob->Talks()).Talks().empty(); }));
        // A frame of this talk still under way reaches the next case's talk otherwise.
        ASSERT_TRUE(Pump([&] { return VideoTalks(alice->Talks()).Talks().empty(); }));
        Pump([] { return false; }, 500);
    }
}

// Invitations answered no, or taken back: a declined video talk and a declined or cancelled
// remote control end on both sides without a camera or a screen ever opened.
TEST_P(TalkTest, DeclinedVideoAndDeclinedOrCancelledRemoteControl)
{
    bool asked = false, declined = false, cancelled = false;
    bob->Talks().OnGettedVideoTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { asked = from == "alice"; };
    alice->Talks().OnGettedVideoTransmiteResponse = [&](TTalvaneClient&, const std::string& from, bool ok) {
        declined = from == "bob" && !ok;
    };
    alice->Talks().RequestVideo("bob");
    ASSERT_TRUE(Pump([&] { return asked; }));
    bob->Talks().DeclineVideo("alice");
    ASSERT_TRUE(Pump([&] { return declined; }));
    EXPECT_TRUE(Pump([&] { return VideoTalks(alice->Talks()).Talks().empty() && VideoTalks(bob->Talks()).Talks().empty(); }));
    EXPECT_FALSE(VideoTalks(alice->Talks()).CaptureOpen());
    EXPECT_FALSE(VideoTalks(bob->Talks()).CaptureOpen());

    asked = declined = false;
    bob->Talks().OnGettedRemoteControlTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { asked = from == "alice"; };
    alice->Talks().OnGettedRemoteControlTransmiteResponse = [&](TTalvaneClient&, const std::string& from, bool ok) {
        declined = from == "bob" && !ok;
    };
    bob->Talks().OnGettedCancelRemoteControlTransmite = [&](TTalvaneClient&, const std::string& from) { cancelled = from == "alice"; };
    alice->Talks().RequestRemoteControl("bob");
    ASSERT_TRUE(Pump([&] { return asked; }));
    bob->Talks().DeclineRemoteControl("alice");
    ASSERT_TRUE(Pump([&] { return declined; }));
    EXPECT_TRUE(Pump([&] { return RemoteControls(alice->Talks()).Talks().empty() && RemoteControls(bob->Talks()).Talks().empty(); }));

    asked = false;
    alice->Talks().RequestRemoteControl("bob");
    ASSERT_TRUE(Pump([&] { return asked; }));
    alice->Talks().CancelRemoteControl("bob");
    ASSERT_TRUE(Pump([&] { return cancelled; }));
    EXPECT_TRUE(Pump([&] { return RemoteControls(alice->Talks()).Talks().empty() && RemoteControls(bob->Talks()).Talks().empty(); }));
}

// Logging out during an accepted talk tells the peer before the link closes: the stop goes
// out and the peer's talk ends.
TEST_P(TalkTest, LoggingOutDuringAnAcceptedTalkSendsTheStop)
{
    bool asked = false, connected = false, stopped = false;
    bob->Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string&) { asked = true; };
    alice->Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string&) { connected = true; };
    bob->Talks().OnGettedStopAudioTransmite = [&](TTalvaneClient&, const std::string& from, bool stopper) {
        stopped = from == "alice" && !stopper;
    };
    alice->Talks().RequestAudio("bob");
    ASSERT_TRUE(Pump([&] { return asked; }));
    bob->Talks().AcceptAudio("alice");
    ASSERT_TRUE(Pump([&] { return connected; }));
    const size_t stops = relay.Relayed(mtAudioStop);
    alice->Session().Logout();
    ASSERT_TRUE(Pump([&] { return stopped; }));
    EXPECT_EQ(relay.Relayed(mtAudioStop), stops + 1);
    EXPECT_TRUE(AudioTalks(alice->Talks()).Talks().empty());
    EXPECT_TRUE(Pump([&] { return AudioTalks(bob->Talks()).Talks().empty(); }));
}

// A call accepted while another talk runs: the running one is stopped first (its stop leaves
// before the acceptance), then the new one goes on.
TEST_P(TalkTest, AcceptingACallWhileAnotherTalkRunsStopsTheOtherFirst)
{
    testsupport::TClientUnderTest carolHarness;
    carolHarness.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& carol = carolHarness.MakeClient();
    carol.Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    if (GetParam().relayed) AudioTalks(carol.Talks()).Options.OpenBoxPasses = 5;
    ASSERT_TRUE(carolHarness.LoginAndWait("carol", "pw"));
    ASSERT_TRUE(relay.WaitBound("carol"));

    bool bobAsked = false, bobConnected = false, bobStopped = false, aliceAsked = false, carolAccepted = false;
    bob->Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string&) { bobAsked = true; };
    alice->Talks().OnGettedAudioTransmiteConnectted = [&](TTalvaneClient&, const std::string& who) { bobConnected = who == "bob"; };
    bob->Talks().OnGettedStopAudioTransmite = [&](TTalvaneClient&, const std::string&, bool stopper) { bobStopped = !stopper; };
    alice->Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { aliceAsked = from == "carol"; };
    carol.Talks().OnGettedAudioTransmiteResponse = [&](TTalvaneClient&, const std::string&, bool ok) { carolAccepted = ok; };

    alice->Talks().RequestAudio("bob");
    ASSERT_TRUE(Pump([&] { return bobAsked; }));
    bob->Talks().AcceptAudio("alice");
    ASSERT_TRUE(Pump([&] { return bobConnected; }));
    carol.Talks().RequestAudio("alice");
    ASSERT_TRUE(Pump([&] { return aliceAsked; }));
    alice->Talks().AcceptAudio("carol");
    ASSERT_TRUE(Pump([&] { return bobStopped && carolAccepted; }));
    // In the order alice sent them: the stop to bob, then the acceptance to carol.
    std::vector<uint8_t> order;
    for (const auto& f : relay.ConnectionOf("alice")->Received())
        if (f.Type == mtAudioStop || f.Type == mtAudioResponse) order.push_back(f.Type);
    EXPECT_EQ(order, (std::vector<uint8_t> { mtAudioStop, mtAudioResponse }));
    const auto talks = AudioTalks(alice->Talks()).Talks();
    ASSERT_EQ(talks.size(), 1u);
    carol.Talks().StopAudio("alice");
    carol.Session().Logout();
}

INSTANTIATE_TEST_SUITE_P(Paths, TalkTest, ::testing::Values(TalkCase { "direct", false }, TalkCase { "relayed", true }),
    [](const auto& info) { return std::string(info.param.name); });

// This program installs the media library at start (as the windows and the console driver
// do): its clients get the real talks and devices. A client given no parts of its own
// refuses instead, and its peer with real talks hears the refusal as the peer's answer.
TEST(MediaLibrary, AProgramThatInstallsItTalksAndAClientWithoutItRefuses)
{
    platform::SetMainThread();
    const TClientMediaParts installed = ClientMediaParts();
    EXPECT_TRUE(installed.MakeTalks && installed.CameraPresent && installed.MicrophonePresent);

    TLoopbackServer server;
    TLoopbackLogin login { server };
    TLoopbackRelay relay { server, TRelayOptions { .BindOnLogin = false } };
    testsupport::TClientUnderTest aliceHarness, bobHarness, carolHarness;
    for (auto* h : { &aliceHarness, &bobHarness, &carolHarness }) h->SetServer("127.0.0.1", server.Port());
    TTalvaneClient& alice = aliceHarness.MakeClient();
    TTalvaneClientOptions bare;
    bare.Media = TClientMediaParts {};
    TTalvaneClient& bob = bobHarness.MakeClient(bare);
    TTalvaneClient& carol = carolHarness.MakeClient();
    ASSERT_TRUE(aliceHarness.LoginAndWait("alice", "pw"));
    ASSERT_TRUE(bobHarness.LoginAndWait("bob", "pw"));
    ASSERT_TRUE(carolHarness.LoginAndWait("carol", "pw"));
    // Only a client made with the library's parts has its registries.
    EXPECT_NO_THROW(VideoTalks(alice.Talks()));
    EXPECT_THROW(VideoTalks(bob.Talks()), ETalvaneError);

    std::vector<std::string> seen;
    auto note = [&](const std::string& what) { seen.push_back(what); };
    alice.Talks().OnGettedAudioTransmiteResponse = [&](TTalvaneClient&, const std::string& from, bool yes) {
        note("alice hears " + from + (yes ? " yes" : " no"));
    };
    bob.Talks().OnGettedAudioTransmiteResponse = [&](TTalvaneClient&, const std::string& from, bool yes) {
        note("bob hears " + from + (yes ? " yes" : " no"));
    };
    bob.Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { note("bob asked by " + from); };
    carol.Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { note("carol asked by " + from); };
    alice.Talks().OnGettedAudioTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { note("alice asked by " + from); };
    auto pump = [&](size_t count) { return platform::ProcessMessagesFor(8000, [&] { return seen.size() >= count; }); };

    alice.Talks().RequestAudio("carol");
    ASSERT_TRUE(pump(1));
    alice.Talks().CancelAudio("carol");
    alice.Talks().RequestAudio("bob");
    ASSERT_TRUE(pump(2));
    bob.Talks().RequestAudio("alice");
    platform::ProcessMessagesFor(300);
    EXPECT_EQ(seen, (std::vector<std::string> { "carol asked by alice", "alice hears bob no", "bob hears alice no" }));
    EXPECT_TRUE(AudioTalks(alice.Talks()).Talks().empty()) << "the refused talk is freed";
}

} // namespace
