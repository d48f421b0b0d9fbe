// The missions' texts: section [ShareUtils] of the language file, read anew each time the
// language loads, with the main window's few shared words. A missing key is an empty text.
// Main thread only.
#pragma once
#include "ui/conversation/logic/MissionBlocks.h"

#include <string>

namespace talvane::conversation {

class IChatHost;

// (LoadShareUtilsLanguage, the section alone, is plain logic in MissionBlocks.h.)
// The section and the main window's words (StrCancel, StrByte, StrSecond, StrHint, StrError).
TMissionTexts LoadMissionTexts(IChatHost& host);

} // namespace talvane::conversation
