// Wave headers of sound files: any bytes give a format that fits the bytes, or false.
#include "platform/Sound.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::WavFormat f;
    if (platform::ParseWavHeader(std::string_view(reinterpret_cast<const char*>(data), size), f)) {
        if (f.dataOffset > size || f.channels == 0 || f.bitsPerSample == 0)
            std::abort();
    }
    return 0;
}
