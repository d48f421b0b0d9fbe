// Where the running program's file lies.
#pragma once
#include <string>

namespace platform {

// The folder of the running executable, with a trailing '/'; the current folder when the
// system does not say.
std::string ExecutableFolder();

} // namespace platform
