// Time to encode and decode one 65-byte GSM 6.10 block (and so one 325-byte voice packet of
// 200 ms), and the real-time margin that leaves.
// Usage: gsm_codec_bench [--small]
#include "platform/GsmCodec.h"
#include "platform/SyntheticMedia.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t blocks = small ? 50 : 20000;
    std::vector<int16_t> pcm(blocks * kGsmBlockSamples);
    SyntheticTone(1000.0, 8000.0, 8000.0, 0, pcm.data(), pcm.size());
    GsmEncoder enc;
    GsmDecoder dec;
    std::vector<uint8_t> gsm;
    gsm.reserve(blocks * kGsmBlockBytes);
    auto t0 = Clock::now();
    enc.Encode(pcm.data(), pcm.size(), gsm);
    const double encUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(blocks);
    std::vector<int16_t> back(pcm.size());
    t0 = Clock::now();
    const size_t n = dec.Decode(gsm.data(), gsm.size(), back.data(), back.size());
    const double decUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(blocks);
    const double blockMs = 1000.0 * double(kGsmBlockSamples) / kGsmSampleRate; // 40 ms of sound
    std::printf("GSM 6.10 WAV49: encode %.1f us/block (%.0f blocks/s), decode %.1f us/block (%.0f blocks/s), "
                "%zu samples back; a 325-byte packet costs %.2f ms of a 200 ms budget (x%.0f real time); "
                "voice payload 1625 B/s\n",
                encUs, 1e6 / encUs, decUs, 1e6 / decUs, n, 5 * (encUs + decUs) / 1000.0,
                blockMs * 1000.0 / (encUs + decUs));
    return n == pcm.size() ? 0 : 1;
}
