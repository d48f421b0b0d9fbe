// The frame pieces the block stream's files share: the login's bytes, the head of a data
// frame or an acknowledgement, and the all-zero test of a block. Internal to core/streams.
#pragma once
#include "core/net/TalvaneProtocol.h"
#include "platform/Encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvane {

inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline bool AllZero(const uint8_t* p, size_t n)
{
    // Word at a time; blocks are at most 4,096 bytes.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            return false;
    }
    for (; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

inline std::string LoginBytes(const std::string& Login)
{
    std::string gbk;
    try {
        gbk = platform::Utf8ToGbk(Login);
    } catch (const platform::EncodingError&) {
        // Logins come from the server in GBK: one that has no GBK form cannot name a peer anyway.
        gbk = platform::Utf8ToGbkLenient(Login);
    }
    if (gbk.size() > kMaxShortString)
        gbk.resize(kMaxShortString);
    return gbk;
}

// Type, length, login, ID and block number: the head of a data frame, the whole of an
// acknowledgement. P has room for 12 + the login's bytes.
inline void PutIdBlockHead(uint8_t* P, uint8_t Type, size_t Total, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t L = std::min(LoginGbk.size(), kMaxShortString);
    P[0] = Type;
    PutU16(P + 1, static_cast<uint16_t>(Total));
    P[3] = static_cast<uint8_t>(L);
    std::memcpy(P + 4, LoginGbk.data(), L);
    PutU32(P + 4 + L, Id);
    PutU32(P + 8 + L, Block);
}

inline size_t IdBlockHeadSize(const std::string& LoginGbk) { return 12 + std::min(LoginGbk.size(), kMaxShortString); }

// An acknowledgement appended to Out.
inline void AppendFastStreamAck(std::vector<uint8_t>& Out, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t start = Out.size(), size = IdBlockHeadSize(LoginGbk);
    Out.resize(start + size);
    PutIdBlockHead(Out.data() + start, mtFastStreamAck, size, LoginGbk, Id, Block);
}

// The head of a data frame whose compressed bytes follow it up to Out's end, written at
// Start (where room for it was left).
inline void PutFastStreamDataHeader(std::vector<uint8_t>& Out, size_t Start, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t total = Out.size() - Start;
    if (total > static_cast<size_t>(kMaxFrameSize))
        throw TProtocolError("block message too long");
    PutIdBlockHead(Out.data() + Start, mtFastStreamData, total, LoginGbk, Id, Block);
}

} // namespace talvane
