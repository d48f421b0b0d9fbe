// Calls of the main window into windows that are not built yet go through here: the first
// call for each window is logged ("not built yet: <window>"), and an action the user asked for
// shows the short notice "该功能尚未提供" beside it; nothing else happens, so the main window's
// own paths stay whole. Main thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// shown: the user asked for it (a menu, a button, the tray); false for what the program does
// by itself (start-up, recolouring, presence alerts).
void NotBuiltYet(std::string_view window, bool shown = true);

// The windows asked for so far, each once (tests).
const std::vector<std::string>& NotBuiltYetCalls();

} // namespace shell
