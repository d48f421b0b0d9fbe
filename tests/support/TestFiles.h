// Files in tests: whole files read and written, pseudo-random contents, comparisons.
// Threads: any.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The whole file ("" when it cannot be read), after every settings write still queued on
// the writer thread has reached the disk.
std::string ReadFile(const std::string& path);
// Replaces the file with bytes.
void WriteFile(const std::string& path, std::string_view bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// n pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t n, uint32_t seed = 7);
// True when both files can be read and hold the same bytes.
bool SameFiles(const std::string& a, const std::string& b);

} // namespace testsupport
