// A link's receive buffer that a target fills with the frames of its input, as the link's
// read would.
#pragma once
#include "core/net/BlockingTCPClient.h"

#include <cstdint>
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

} // namespace talvane
