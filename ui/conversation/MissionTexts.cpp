#include "ui/conversation/MissionTexts.h"

#include "ui/conversation/ChatHost.h"

#include "platform/IniFile.h"
#include "ui/controls/TalvaneMultiLanguage.h"

namespace talvane::conversation {

bool LoadShareUtilsLanguage(const std::string& languageFile, TMissionTexts& texts)
{
    bool loaded = false;
    const std::shared_ptr<const platform::IniFile> file = platform::SharedIniFile(languageFile, &loaded);
    texts.Share.clear();
    for (const char* key : TMissionTexts::ShareKeys())
        texts.Share[key] = ui::UnescapeLanguageText(file->ReadString("ShareUtils", key));
    return loaded;
}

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
