/*
 * Combines two sources in one struct: the language file's section is loaded first, then the host's
 * own texts set five shared words, overriding any loaded values.
 */
#include "ui/conversation/MissionTexts.h"

#include "ui/conversation/ChatHost.h"

namespace talvane::conversation {

TMissionTexts LoadMissionTexts(IChatHost& host)
{
    TMissionTexts texts;
    LoadShareUtilsLanguage(host.LanguageFile(), texts);
    texts.StrCancel = host.MainText("StrCancel");
    texts.StrByte = host.MainText("StrByte");
    texts.StrSecond = host.MainText("StrSecond");
    texts.StrHint = host.MainText("StrHint");
    texts.StrError = host.MainText("StrError");
    return texts;
}

} // namespace talvane::conversation
