// A link's receive buffer that a target fills with the frames of its input, as the link's
// read would.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/TalvaneProtocol.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace talvane {

class TFeed : public TSocketReceiveBuffer {
public:
    TFeed() : TSocketReceiveBuffer(1 << 16) { }
    // False, adding nothing, when the frame does not fit behind what is there.
    bool Add(const std::vector<uint8_t>& frame)
    {
        if (static_cast<size_t>(dataLength_) + frame.size() > buffer_.size()) return false;
        std::memcpy(raw() + dataLength_, frame.data(), frame.size());
        dataLength_ += static_cast<int>(frame.size());
        return true;
    }
};

// An input's raw frame is its type, a two-byte length and the body: the body's length, bounded
// by what the input holds after the three bytes at `at` (at + 3 <= size) and by a frame's room.
inline size_t RawBodyLength(const uint8_t* data, size_t size, size_t at)
{
    const size_t left = size - at - 3;
    return std::min<size_t>((data[at + 1] | data[at + 2] << 8) % (left + 1), kMaxFrameBody);
}

} // namespace talvane
