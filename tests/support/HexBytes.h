// Bytes written out in hex in a test ("3A 28 00 ..."), for frames compared byte for byte.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    unsigned value;
    int used;
    while (std::sscanf(text, " %2x%n", &value, &used) == 1) {
        out.push_back(static_cast<uint8_t>(value));
        text += used;
    }
    return out;
}

} // namespace testsupport
