// Calls of the chat windows into windows and missions that are not built yet: the first call
// for each is logged ("not built yet: <what>"); nothing else happens. Main thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

void NotBuiltYet(std::string_view what);
// What was asked for so far, each once (tests).
const std::vector<std::string>& NotBuiltYetCalls();

} // namespace talvane::conversation
