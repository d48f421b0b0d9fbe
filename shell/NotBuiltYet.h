// Calls of the main window into windows that are not built yet go through here: the first
// call for each window is logged ("not built yet: <window>"); nothing else happens, so the main window's own paths
// stay whole and the gap shows in the log.
// Main thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace shell {

void NotBuiltYet(std::string_view window);

// The windows asked for so far, each once (tests).
const std::vector<std::string>& NotBuiltYetCalls();

} // namespace shell
