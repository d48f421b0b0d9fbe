// H.263 and GSM 6.10 codecs: round trips on synthetic pictures and tones, the block framing
// a peer relies on, and refusal of damaged input.
#include "platform/GsmCodec.h"
#include "platform/H263Codec.h"
#include "tests/support/MediaTestSignals.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace platform;
using namespace mediatest;

// ---------------------------------------------------------------------------------------
// H.263

TEST(H263, AcceptsOnlyTheCodedSizes) {
    struct Case { int w, h; bool ok; };
    const Case cases[] = {{128, 96, true},   {176, 144, true},  {352, 288, true},  {704, 576, true},
                          {1408, 1152, true}, {320, 240, false}, {640, 480, false}, {176, 145, false},
                          {0, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsH263Size(c.w, c.h), c.ok) << c.w << "x" << c.h;
        H263Encoder enc(c.w, c.h);
        EXPECT_EQ(enc.IsOpen(), c.ok) << c.w << "x" << c.h;
    }
}

TEST(H263, PictureSizesMatchTheTalkFormats) {
    EXPECT_EQ(PictureSize(kVideoBigWidth, kVideoBigHeight), 304128u);
    EXPECT_EQ(PictureSize(kVideoSmallWidth, kVideoSmallHeight), 76032u);
    EXPECT_EQ(PictureRowSize(5), 16u); // 15 bytes padded to 4
}

struct RoundTripCase {
    int w, h;
    PictureLayout layout;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.w << "x" << c.h << " layout " << int(c.layout); }

class H263RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(H263RoundTrip, DecodedPicturesStayCloseToTheInput) {
    const auto p = GetParam();
    H263Encoder enc(p.w, p.h, p.layout);
    H263Decoder dec(p.layout);
    ASSERT_TRUE(enc.IsOpen());
    ASSERT_TRUE(dec.IsOpen());
    for (int i = 0; i < 12; ++i) {
        const auto pic = MovingPattern(p.w, p.h, i, p.layout);
        ASSERT_EQ(pic.size(), enc.InputSize());
        EncodedFrame f;
        ASSERT_TRUE(enc.Encode(pic.data(), pic.size(), f)) << i;
        EXPECT_EQ(f.key, i == 0) << i;
        EXPECT_FALSE(f.data.empty());
        EXPECT_LE(f.data.size(), 8180u) << i;
        std::vector<uint8_t> out;
        ASSERT_TRUE(dec.Decode(f.data.data(), f.data.size(), p.w, p.h, out)) << i;
        ASSERT_EQ(out.size(), pic.size());
        EXPECT_GT(Psnr(pic, out), 28.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H263RoundTrip,
                         ::testing::Values(RoundTripCase{352, 288, PictureLayout::BottomUpBgr24},
                                           RoundTripCase{176, 144, PictureLayout::BottomUpBgr24},
                                           RoundTripCase{352, 288, PictureLayout::TopDownRgb24},
                                           RoundTripCase{176, 144, PictureLayout::TopDownRgb24}));

TEST(H263, LayoutsKeepOrientationAndColour) {
    // Top half red, bottom half blue, written top-down RGB; the same picture read back as a
    // bottom-up BGR bitmap must have blue in its first stored row and red in its last.
    const int w = 176, h = 144;
    std::vector<uint8_t> pic(PictureSize(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &pic[y * PictureRowSize(w) + x * 3];
            px[0] = y < h / 2 ? 220 : 20;
            px[1] = 20;
            px[2] = y < h / 2 ? 20 : 220;
        }
    H263Encoder enc(w, h, PictureLayout::TopDownRgb24);
    H263Decoder dec(PictureLayout::BottomUpBgr24);
    EncodedFrame f;
    ASSERT_TRUE(enc.Encode(pic.data(), pic.size(), f));
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec.Decode(f.data.data(), f.data.size(), w, h, out));
    const uint8_t* firstRow = &out[10 * PictureRowSize(w) + 80 * 3];          // near the bottom
    const uint8_t* lastRow = &out[(h - 10) * PictureRowSize(w) + 80 * 3];     // near the top
    EXPECT_GT(firstRow[0], 180); // B
    EXPECT_LT(firstRow[2], 60);  // R
    EXPECT_LT(lastRow[0], 60);
    EXPECT_GT(lastRow[2], 180);
}

TEST(H263, RateControlKeepsBusyPicturesUnderTheFrameLimit) {
    // A noisy camera and a busy scene are the hard cases for the compressor; every frame must
    // still fit the receiver's record, or the talk would keep restarting. (Full-scale random
    // pixels at 352 x 288 do not fit even at the coarsest quantiser; only QCIF is held to it.)
    struct Case { int w, h; int noise; bool fullScale; };
    const Case cases[] = {{352, 288, 12, false}, {176, 144, 12, false}, {176, 144, 0, true}};
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        H263Encoder enc(c.w, c.h);
        ASSERT_TRUE(enc.IsOpen());
        size_t largest = 0;
        for (int i = 0; i < 10; ++i) {
            auto pic = MovingPattern(c.w, c.h, i, PictureLayout::BottomUpBgr24);
            std::normal_distribution<double> noise(0.0, c.noise);
            for (auto& b : pic)
                b = c.fullScale ? static_cast<uint8_t>(rng())
                                : static_cast<uint8_t>(std::clamp(b + noise(rng), 0.0, 255.0));
            EncodedFrame f;
            ASSERT_TRUE(enc.Encode(pic.data(), pic.size(), f));
            largest = std::max(largest, f.data.size());
        }
        EXPECT_LE(largest, 8180u) << c.w << "x" << c.h << " noise " << c.noise;
    }
}

TEST(H263, KeyFramesFollowTheInterval) {
    H263Settings s;
    s.keyInterval = 10;
    H263Encoder enc(176, 144, PictureLayout::BottomUpBgr24, s);
    ASSERT_TRUE(enc.IsOpen());
    for (int i = 0; i < 21; ++i) {
        const auto pic = MovingPattern(176, 144, i, PictureLayout::BottomUpBgr24);
        EncodedFrame f;
        ASSERT_TRUE(enc.Encode(pic.data(), pic.size(), f));
        EXPECT_EQ(f.key, i % 10 == 0) << i;
    }
    EXPECT_EQ(enc.FramesEncoded(), 21u);
}

TEST(H263, RefusesShortInputAndDamagedFrames) {
    H263Encoder enc(176, 144);
    std::vector<uint8_t> pic(enc.InputSize() - 1);
    EncodedFrame f;
    EXPECT_FALSE(enc.Encode(pic.data(), pic.size(), f));
    EXPECT_FALSE(enc.Encode(nullptr, 0, f));

    H263Decoder dec;
    std::vector<uint8_t> out{1, 2, 3};
    const std::vector<uint8_t> junk(500, 0x5a);
    EXPECT_FALSE(dec.Decode(junk.data(), junk.size(), 176, 144, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(dec.Decode(nullptr, 0, 176, 144, out));
    EXPECT_FALSE(dec.Decode(junk.data(), junk.size(), 0, 144, out));

    // A truncated key frame never yields a picture of the wrong size.
    const auto good = MovingPattern(176, 144, 0, PictureLayout::BottomUpBgr24);
    ASSERT_TRUE(enc.Encode(good.data(), good.size(), f));
    H263Decoder fresh;
    if (fresh.Decode(f.data.data(), f.data.size() / 3, 176, 144, out)) {
        EXPECT_EQ(out.size(), good.size());
    }
}

TEST(H263, DecoderScalesAForeignSizeAndRecoversAfterReset) {
    // A peer coding QCIF while the frame says CIF still yields a CIF picture.
    H263Encoder small(176, 144);
    H263Decoder dec;
    const auto pic = MovingPattern(176, 144, 0, PictureLayout::BottomUpBgr24);
    EncodedFrame f;
    ASSERT_TRUE(small.Encode(pic.data(), pic.size(), f));
    std::vector<uint8_t> out;
    ASSERT_TRUE(dec.Decode(f.data.data(), f.data.size(), 352, 288, out));
    EXPECT_EQ(out.size(), PictureSize(352, 288));

    // After a reset the next key frame decodes again.
    dec.Reset();
    H263Encoder again(176, 144);
    ASSERT_TRUE(again.Encode(pic.data(), pic.size(), f));
    ASSERT_TRUE(dec.Decode(f.data.data(), f.data.size(), 176, 144, out));
    EXPECT_GT(Psnr(pic, out), 28.0);
}

// ---------------------------------------------------------------------------------------
// GSM 6.10

TEST(Gsm, PacketIsFiveBlocksOf65Bytes) {
    GsmEncoder enc;
    ASSERT_TRUE(enc.IsOpen());
    const auto pcm = Tone(1000.0, 8000.0, kGsmPacketSamples);
    std::vector<uint8_t> out;
    ASSERT_TRUE(enc.Encode(pcm.data(), pcm.size(), out));
    EXPECT_EQ(out.size(), 325u);
    EXPECT_EQ(kGsmPacketBytes, 325u);
    EXPECT_EQ(kGsmPacketSamples, 1600u);

    std::vector<uint8_t> untouched{9};
    EXPECT_FALSE(enc.Encode(pcm.data(), 319, untouched));
    EXPECT_FALSE(enc.Encode(pcm.data(), 0, untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
}

TEST(Gsm, ToneKeepsItsFrequencyAndEnergy) {
    for (double hz : {440.0, 1000.0, 2000.0}) {
        GsmEncoder enc;
        GsmDecoder dec;
        const auto pcm = Tone(hz, 8000.0, kGsmPacketSamples * 5);
        std::vector<uint8_t> gsm;
        ASSERT_TRUE(enc.Encode(pcm.data(), pcm.size(), gsm));
        ASSERT_EQ(gsm.size(), 5 * kGsmPacketBytes);
        std::vector<int16_t> back(pcm.size());
        ASSERT_EQ(dec.Decode(gsm.data(), gsm.size(), back.data(), back.size()), pcm.size());
        // Skip the first block while the codec's predictors settle.
        const size_t from = kGsmBlockSamples;
        const std::vector<int16_t> tail(back.begin() + from, back.end());
        const std::vector<int16_t> ref(pcm.begin() + from, pcm.end());
        EXPECT_EQ(DominantFrequency(tail, 8000.0), hz) << hz;
        const double ratio = Rms(tail) / Rms(ref);
        EXPECT_GT(ratio, 0.6) << hz;
        EXPECT_LT(ratio, 1.4) << hz;
    }
}

TEST(Gsm, BitstreamIsTheWindowsGsm610Format) {
    // FFmpeg's own decoder for wave format 49 reads our blocks to the same sound.
    const AVCodec* ms = avcodec_find_decoder(AV_CODEC_ID_GSM_MS);
    if (!ms) GTEST_SKIP() << "libavcodec built without the Microsoft GSM decoder";
    AVCodecContext* ctx = avcodec_alloc_context3(ms);
    ctx->sample_rate = 8000;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    ctx->block_align = 65;
    ASSERT_EQ(avcodec_open2(ctx, ms, nullptr), 0);

    GsmEncoder enc;
    GsmDecoder dec;
    const auto pcm = Tone(700.0, 8000.0, kGsmPacketSamples);
    std::vector<uint8_t> gsm;
    ASSERT_TRUE(enc.Encode(pcm.data(), pcm.size(), gsm));
    std::vector<int16_t> ours(pcm.size());
    ASSERT_EQ(dec.Decode(gsm.data(), gsm.size(), ours.data(), ours.size()), pcm.size());

    std::vector<int16_t> theirs;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (size_t off = 0; off < gsm.size(); off += 65) {
        ASSERT_EQ(av_new_packet(pkt, 65), 0);
        std::copy(gsm.begin() + off, gsm.begin() + off + 65, pkt->data);
        ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            theirs.insert(theirs.end(), s, s + frame->nb_samples);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    ASSERT_EQ(theirs.size(), ours.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(double(ours[i]) - theirs[i]));
    EXPECT_LE(worst, 8.0);
}

TEST(Gsm, DecoderTakesOnlyWholeBlocksThatFit) {
    GsmEncoder enc;
    const auto pcm = Tone(1000.0, 8000.0, kGsmPacketSamples);
    std::vector<uint8_t> gsm;
    ASSERT_TRUE(enc.Encode(pcm.data(), pcm.size(), gsm));
    struct Case { size_t len, capacity, samples; };
    const Case cases[] = {
        {325, 1600, 1600}, // a whole packet
        {324, 1600, 1280}, // a packet short by one byte: its last block is not decoded
        {64, 1600, 0},     // less than a block
        {130, 1600, 640},
        {325, 1000, 960},  // room for three blocks only
        {325, 319, 0},
    };
    for (const auto& c : cases) {
        GsmDecoder dec;
        std::vector<int16_t> out(c.capacity + 16, 0x7777);
        EXPECT_EQ(dec.Decode(gsm.data(), c.len, out.data(), c.capacity), c.samples) << c.len << "/" << c.capacity;
        for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x7777) << "wrote past capacity";
    }
}

TEST(Gsm, Pcm8ConversionCentresOn128) {
    const int16_t in[] = {0, -32768, 32767, 256, -256, 255, -1};
    const uint8_t want[] = {128, 0, 255, 129, 127, 128, 127};
    uint8_t out[7];
    Pcm16ToPcm8(in, 7, out);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
}
