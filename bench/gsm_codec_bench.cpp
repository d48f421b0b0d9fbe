// Time to encode and decode one 65-byte GSM 6.10 block (and so one 325-byte voice packet of
// 200 ms), and the real-time margin that leaves; against libgsm called directly in its WAV49
// mode over the same sound, taken in turns (A B A B, the median of the per-round ratios). Both
// must give the same bytes and samples. Goal: the codec at least 0.95 of libgsm's own speed.
// Usage: gsm_codec_bench [--small]
#include "bench/Baselines.h"
#include "platform/GsmCodec.h"
#include "platform/SyntheticMedia.h"

#include <gsm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

double Us(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// libgsm alone: each block's two frames, the frame index reset per block as WAV49 wants.
void LibEncode(gsm g, const std::vector<int16_t>& pcm, std::vector<uint8_t>& out)
{
    const size_t blocks = pcm.size() / kGsmBlockSamples;
    out.resize(blocks * kGsmBlockBytes);
    gsm_signal frame[160];
    int first = 0;
    for (size_t b = 0; b < blocks; ++b) {
        gsm_option(g, GSM_OPT_FRAME_INDEX, &first);
        std::memcpy(frame, pcm.data() + b * kGsmBlockSamples, sizeof frame);
        gsm_encode(g, frame, out.data() + b * kGsmBlockBytes);
        std::memcpy(frame, pcm.data() + b * kGsmBlockSamples + 160, sizeof frame);
        gsm_encode(g, frame, out.data() + b * kGsmBlockBytes + 32);
    }
}

void LibDecode(gsm g, std::vector<uint8_t>& data, std::vector<int16_t>& out)
{
    const size_t blocks = data.size() / kGsmBlockBytes;
    out.resize(blocks * kGsmBlockSamples);
    int first = 0;
    for (size_t b = 0; b < blocks; ++b) {
        gsm_option(g, GSM_OPT_FRAME_INDEX, &first);
        gsm_decode(g, data.data() + b * kGsmBlockBytes, out.data() + b * kGsmBlockSamples);
        gsm_decode(g, data.data() + b * kGsmBlockBytes + 33, out.data() + b * kGsmBlockSamples + 160);
    }
}

gsm Wav49()
{
    gsm g = gsm_create();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    return g;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t blocks = small ? 50 : 20000;
    const int rounds = small ? 3 : 9;
    std::vector<int16_t> pcm(blocks * kGsmBlockSamples);
    SyntheticTone(1000.0, 8000.0, 8000.0, 0, pcm.data(), pcm.size());

    std::vector<uint8_t> gsmOurs, gsmLib;
    std::vector<int16_t> back(pcm.size()), backLib;
    size_t n = 0;
    std::vector<double> encOurs, encLib, decOurs, decLib, encRatio, decRatio;
    for (int r = 0; r < rounds; ++r) {
        GsmEncoder enc;
        GsmDecoder dec;
        gsmOurs.clear();
        gsmOurs.reserve(blocks * kGsmBlockBytes);
        auto t0 = Clock::now();
        enc.Encode(pcm.data(), pcm.size(), gsmOurs);
        encOurs.push_back(Us(t0) / double(blocks));
        gsm e = Wav49();
        t0 = Clock::now();
        LibEncode(e, pcm, gsmLib);
        encLib.push_back(Us(t0) / double(blocks));
        gsm_destroy(e);
        t0 = Clock::now();
        n = dec.Decode(gsmOurs.data(), gsmOurs.size(), back.data(), back.size());
        decOurs.push_back(Us(t0) / double(blocks));
        gsm d = Wav49();
        t0 = Clock::now();
        LibDecode(d, gsmLib, backLib);
        decLib.push_back(Us(t0) / double(blocks));
        gsm_destroy(d);
        encRatio.push_back(encLib.back() / encOurs.back());
        decRatio.push_back(decLib.back() / decOurs.back());
    }
    if (gsmOurs != gsmLib || back != backLib) {
        std::printf("the codec's bytes or samples differ from libgsm's\n");
        return 1;
    }
    using benchsupport::Median;
    const double encUs = Median(encOurs), decUs = Median(decOurs);
    const double blockMs = 1000.0 * double(kGsmBlockSamples) / kGsmSampleRate; // 40 ms of sound
    std::printf("GSM 6.10 WAV49: encode %.1f us/block (%.0f blocks/s), decode %.1f us/block (%.0f blocks/s), "
                "%zu samples back; a 325-byte packet costs %.2f ms of a 200 ms budget (x%.0f real time); "
                "voice payload 1625 B/s\n",
                encUs, 1e6 / encUs, decUs, 1e6 / decUs, n, 5 * (encUs + decUs) / 1000.0,
                blockMs * 1000.0 / (encUs + decUs));
    std::printf("libgsm directly: encode %.1f us/block, decode %.1f us/block; speed ours/libgsm (median of %d rounds' "
                "ratios) encode %.2f, decode %.2f\n",
        Median(encLib), Median(decLib), rounds, Median(encRatio), Median(decRatio));
    benchsupport::Goal("encode, ours/libgsm", Median(encRatio), false, 0.95);
    benchsupport::Goal("decode, ours/libgsm", Median(decRatio), false, 0.95);
    return n == pcm.size() ? 0 : 1;
}
