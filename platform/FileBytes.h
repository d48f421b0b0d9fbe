// A whole file read into memory.
#pragma once
#include <string>

namespace platform {

// The file's bytes in `bytes`; false (and `bytes` empty) when it cannot be read. Any thread.
bool ReadFileBytes(const std::string& path, std::string& bytes);

} // namespace platform
