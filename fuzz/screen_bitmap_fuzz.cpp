// Received region bitmaps: any byte string must decode or be refused without harm, and a
// decoded bitmap must survive being written again.
#include "platform/ScreenBitmap.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bitmap = platform::DecodeBmp(data, size, size_t(1) << 20);
    if (!bitmap)
        return 0;
    if (bitmap->pixels.size() != size_t(bitmap->width) * size_t(bitmap->height) * 4)
        std::abort();
    auto again = platform::EncodeBmp8(bitmap->pixels.data(), size_t(bitmap->width) * 4, bitmap->width, bitmap->height);
    auto back = platform::DecodeBmp(again.data(), again.size(), size_t(1) << 20);
    if (!back || back->width != bitmap->width || back->height != bitmap->height)
        std::abort();
    return 0;
}
