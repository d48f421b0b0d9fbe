// Voice packets come from a peer: any length and any bytes decode only whole blocks into the
// room given, and playback takes them without growing past its bound.
#include "platform/AudioDevice.h"
#include "platform/GsmCodec.h"
#include "platform/SyntheticMedia.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::GsmDecoder dec;
    // Room for six blocks plus a guard the decoder must never touch.
    std::vector<int16_t> pcm(6 * platform::kGsmBlockSamples + 64, 0x1234);
    const size_t n = dec.Decode(data, size, pcm.data(), 6 * platform::kGsmBlockSamples);
    if (n % platform::kGsmBlockSamples != 0 || n > 6 * platform::kGsmBlockSamples) std::abort();
    if (n != std::min(size / platform::kGsmBlockBytes, size_t(6)) * platform::kGsmBlockSamples) std::abort();
    for (size_t i = 6 * platform::kGsmBlockSamples; i < pcm.size(); ++i)
        if (pcm[i] != 0x1234) std::abort();

    platform::SyntheticMediaOptions opt;
    opt.force = true;
    platform::SetSyntheticMediaOptions(opt);
    platform::WaveOut out;
    if (!out.Open(0) || !out.Write(data, size)) std::abort();
    if (out.QueuedSamples() > platform::WaveOut::kMaxQueuedSamples) std::abort();
    return 0;
}
