// The program's command line and the texts of its start.
//
//   ostrelo [-OSBOOT] [--home DIR] [Qt's own options]
//
// OSBOOT (behind "-", "/" or "\", any letter case) is what the autostart entry passes: the
// start then waits about 10 seconds for the desktop to settle. --home selects the program
// folder (settings, Languages/, Users/); without it the program file's folder is used.
#pragma once
#include <string>
#include <vector>

namespace talvane::shell {

bool IsOSBootStart(const std::vector<std::string>& args);

struct TProgramArguments {
    bool OSBoot = false;
    std::string Home;     // empty: the program file's folder
    std::string Error;    // not empty: the command line is wrong and the program ends with it
};

// args[0] is the program itself.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& args);

// The web engine refuses to start as root with its sandbox on and ends the whole program. As
// root (effective uid 0) with nothing said in QTWEBENGINE_DISABLE_SANDBOX, the sandbox goes off
// (the variable is set before the application exists) and one warning is logged. True when it
// was switched off here.
bool SwitchWebEngineSandboxOffForRoot(unsigned effectiveUid);

// How long an OSBOOT start waits before the main window is made.
inline constexpr unsigned kOSBootDelayMs = 100 * 100;

// The box shown when the main window cannot be made: the exception's text between the two
// fixed texts.
std::string StartupErrorText(const std::string& message);
inline constexpr const char* kStartupErrorCaption = "错误";
inline constexpr const char* kApplicationTitle = "Ostrelo";

} // namespace talvane::shell
