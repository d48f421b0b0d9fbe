// Qt's texts that its Chinese catalogue leaves English (a folder's type in the file dialogs),
// taken from the language file's [QtTexts] section, keys "Context.Source". Main thread.
#pragma once
#include "ui/controls/logic/LanguageTexts.h"

#include <string>

namespace talvane::ui {

// After the application exists, and after Qt's own catalogue (the last installed is asked
// first); false when the file cannot be read.
bool InstallQtTextsFromLanguageFile(const std::string& languageFile);
// Its keys and the plain reader under it: QtTextKeys and ReadQtTexts.

} // namespace talvane::ui
