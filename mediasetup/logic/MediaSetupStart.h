// The wizard's command line and its one-copy rule.
//
//   mediasetup [LANGUAGE-FILE] [--home DIR]
//
// The language file's path is the one argument the client passes (quotes around it are
// dropped). --home names the program folder in place of the program file's folder.
// Main thread.
#pragma once
#include "platform/SingleInstance.h"

#include <memory>
#include <string>
#include <vector>

namespace talvane::mediasetup {

struct TWizardArguments {
    std::string LanguageFile;   // empty: none given (every text read is empty)
    std::string Home;           // empty: the program file's folder
    std::string Error;          // not empty: the command line is wrong
};
TWizardArguments ParseWizardArguments(const std::vector<std::string>& args);

// One wizard per user at a time. Null with first = false when another wizard runs (it is
// asked to come forward); null with first = true when no lock could be made (the wizard
// runs without the rule, and error says why).
std::unique_ptr<platform::SingleInstance> AcquireWizardInstance(bool* first, std::string* error);

} // namespace talvane::mediasetup
