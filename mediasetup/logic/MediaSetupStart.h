// The wizard's command line and its one-copy rule.
//
//   mediasetup [LANGUAGE-FILE] [--home DIR]
//   mediasetup --help
//
// The language file's path is the argument the client passes (quotes around it are dropped);
// without it the wizard reads the program folder's Languages/CHT.ini. --home names the
// program folder in place of the program file's folder.
// Main thread.
#pragma once
#include "platform/SingleInstance.h"

#include <memory>
#include <string>
#include <vector>

namespace talvane::mediasetup {

struct TWizardArguments {
    std::string LanguageFile;   // empty: none given
    std::string Home;           // empty: the program file's folder
    bool Help = false;          // --help or -h: the options are printed and the wizard ends
    std::string Error;          // not empty: the command line is wrong
};
TWizardArguments ParseWizardArguments(const std::vector<std::string>& args);
// What --help prints: the command line and each option, one a line.
std::string WizardUsage();

// The folders the wizard runs with: the program folder (--home's, else the wizard file's
// own folder; always ending in "/") and the language file (the one given, else the program
// folder's Languages/CHT.ini).
struct TWizardFolders {
    std::string Home;
    std::string LanguageFile;
};
TWizardFolders WizardFolders(const TWizardArguments& arguments, const std::string& executableFolder);

// One wizard per user at a time. Null with first = false when another wizard runs (it is
// asked to come forward); null with first = true when no lock could be made (the wizard
// runs without the rule, and error says why).
std::unique_ptr<platform::SingleInstance> AcquireWizardInstance(bool* first, std::string* error);

} // namespace talvane::mediasetup
