// Compressed video frames come from a peer: any bytes must decode to a picture of the asked
// size or be refused, never read or write out of bounds.
// Input: one byte choosing the size (bit 0: 352 x 288) and layout (bit 1: top-down RGB), then
// frames as a 16-bit little-endian length and that many bytes, decoded in order.
#include "platform/H263Codec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool big = data[0] & 1;
    const auto layout = (data[0] & 2) ? platform::PictureLayout::TopDownRgb24 : platform::PictureLayout::BottomUpBgr24;
    const int w = big ? platform::kVideoBigWidth : platform::kVideoSmallWidth;
    const int h = big ? platform::kVideoBigHeight : platform::kVideoSmallHeight;
    platform::H263Decoder dec(layout);
    std::vector<uint8_t> out;
    size_t pos = 1;
    for (int frames = 0; pos + 2 <= size && frames < 16; ++frames) {
        size_t len = data[pos] | (size_t(data[pos + 1]) << 8);
        pos += 2;
        if (len > size - pos) len = size - pos;
        if (dec.Decode(data + pos, len, w, h, out) && out.size() != platform::PictureSize(w, h)) std::abort();
        pos += len;
    }
    return 0;
}
