// A box offer (49) as the server relays it from a peer: one address, 127.0.0.1, and one
// port, for tests and benches that point a client's box at a peer of their own.
#pragma once
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

inline talvane::TFrame BoxOfferFrom(const std::string& login, uint32_t boxId, int port)
{
    auto f = talvane::TFrameWriter(talvane::mtBoxTCPOffer).ShortString(login).U32(boxId).Byte(1)
                 .ShortStringRaw("127.0.0.1").Byte(1).U16(static_cast<uint16_t>(port)).Byte(0).Finish();
    return talvane::TFrame { talvane::mtBoxTCPOffer, std::vector<uint8_t>(f.begin() + 3, f.end()) };
}

} // namespace loopback
