/*
 * Reads, writes, makes up and compares whole files as raw bytes. The writers hand their bytes
 * straight to the stream, while reading first flushes the background writer, so a test sees what
 * the program last queued.
 */
#include "tests/support/TestFiles.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/BackgroundWrites.h"

namespace testsupport {

std::string ReadFile(const std::string& path)
{
    platform::FlushWrites();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // One 32-bit draw per byte, of which the low 8 bits are kept, so a shorter string is a prefix
    // of a longer one with the same seed.
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

bool SameFiles(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Files of 1 MiB and 1 MiB + 1 byte tie in the first round, then differ with counts of 0
        // and 1.
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

} // namespace testsupport
