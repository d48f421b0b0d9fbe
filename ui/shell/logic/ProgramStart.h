// The program's command line and the texts of its start.
//
//   ostrelo [-OSBOOT] [--home DIR] [Qt's own options]
//   ostrelo --help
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
    bool Help = false;    // --help or -h: the options are printed and the program ends
    std::string Error;    // not empty: the command line is wrong and the program ends with it
};

// args[0] is the program itself.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& args);
// What --help prints: the command line and each option, one a line.
std::string ProgramUsage();

// How the client starts the device set-up wizard: the wizard's file lies beside the client's
// (executableFolder, with its "/"), whatever program folder the client runs with; it is given
// the client's language file and program folder.
struct TWizardStart {
    std::string Program;
    std::vector<std::string> Arguments;
};
TWizardStart DeviceWizardStart(const std::string& executableFolder, const std::string& programFolder,
    const std::string& languageFile);

// The web engine refuses to start as root with its sandbox on and ends the whole program. As
// root (effective uid 0) with nothing said in QTWEBENGINE_DISABLE_SANDBOX, the sandbox goes off
// (the variable is set before the application exists) and one warning is logged. True when it
// was switched off here.
bool SwitchWebEngineSandboxOffForRoot(unsigned effectiveUid);

// The files a program folder must hold for the program to start, named from the folder: the
// two settings files the client reads first, the language file and the default skin's file.
// MissingProgramFiles lists those absent from folder (ending in "/"), in that order.
const std::vector<std::string>& RequiredProgramFiles();
std::vector<std::string> MissingProgramFiles(const std::string& folder);
// The start error's message for them: the folder and each missing file.
std::string MissingProgramFilesText(const std::string& folder, const std::vector<std::string>& missing);

// The web engine's command line (QTWEBENGINE_CHROMIUM_FLAGS) with its language set to
// language: "--lang=" appended to what the user set, unless the user named a language there.
std::string EngineFlagsWithLanguage(const std::string& flags, const std::string& language);

// How long an OSBOOT start waits before the main window is made.
inline constexpr unsigned kOSBootDelayMs = 100 * 100;

// The box shown when the main window cannot be made: the exception's text between the two
// fixed texts.
std::string StartupErrorText(const std::string& message);
inline constexpr const char* kStartupErrorCaption = "错误";
inline constexpr const char* kApplicationTitle = "Ostrelo";

} // namespace talvane::shell
