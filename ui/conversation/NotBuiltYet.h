// Calls of the chat windows into windows and missions that are not built yet: the first call
// for each is logged ("not built yet: <what>"), and an action the user asked for shows the
// short notice "该功能尚未提供". Main thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

void NotBuiltYet(std::string_view what, bool shown = true);
// What was asked for so far, each once (tests).
const std::vector<std::string>& NotBuiltYetCalls();

} // namespace talvane::conversation
