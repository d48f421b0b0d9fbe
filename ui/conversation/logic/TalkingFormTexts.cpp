#include "ui/conversation/logic/TalkingFormTexts.h"

#include "platform/IniFile.h"
#include "ui/controls/logic/LanguageTexts.h"

namespace talvane::conversation {

const std::vector<std::pair<const char*, std::string TTalkingFormTexts::*>>& TTalkingFormTexts::Keys()
{
    using T = TTalkingFormTexts;
    static const std::vector<std::pair<const char*, std::string T::*>> keys = {
        {"StrSuspendStop", &T::StrSuspendStop},
        {"StrSuspendFrom", &T::StrSuspendFrom},
        {"StrNotCommand", &T::StrNotCommand},
        {"StrCommanding", &T::StrCommanding},
        {"StrSendMsgTimeOut", &T::StrSendMsgTimeOut},
        {"StrConfrimCloseTempTeam", &T::StrConfrimCloseTempTeam},
        {"StrConfirmExitTempTeam", &T::StrConfirmExitTempTeam},
        {"StrConfirmCuForm", &T::StrConfirmCuForm},
        {"StrNPS", &T::StrNPS},
        {"StrTeamerCannotPCount", &T::StrTeamerCannotPCount},
        {"StrYouNotPopedomAddTeamer", &T::StrYouNotPopedomAddTeamer},
        {"StrPlaseEndAudio", &T::StrPlaseEndAudio},
        {"StrPlaseEndVideo", &T::StrPlaseEndVideo},
        {"StrPlaseEndTelematic", &T::StrPlaseEndTelematic},
        {"StrConfirmTTExit", &T::StrConfirmTTExit},
        {"StrConfirmDisband", &T::StrConfirmDisband},
        {"StrSendFileError", &T::StrSendFileError},
        {"StrSorryWriteMsgOverlong", &T::StrSorryWriteMsgOverlong},
        {"StrSorryCannotSendEmpty", &T::StrSorryCannotSendEmpty},
        {"StrSorryTextNotGBK", &T::StrSorryTextNotGBK},
        {"StrWritingText", &T::StrWritingText},
        {"StrServerTransfer", &T::StrServerTransfer},
        {"StrServerTCPToLocal", &T::StrServerTCPToLocal},
        {"StrServerTCPLocalTo", &T::StrServerTCPLocalTo},
        {"StrServerUDP", &T::StrServerUDP},
        {"StrShowUser", &T::StrShowUser},
        {"StrHideUser", &T::StrHideUser},
        {"StrSendImage", &T::StrSendImage},
        {"StrSorryCannotHourlySendShake", &T::StrSorryCannotHourlySendShake},
        {"StrSorryNotOnLineSendShake", &T::StrSorryNotOnLineSendShake},
        {"StrYouSendOneShake", &T::StrYouSendOneShake},
        {"StrUserSendYouOneShake", &T::StrUserSendYouOneShake},
        {"StrPhoto", &T::StrPhoto},
        {"StrActor", &T::StrActor},
        {"StrTeamTalk", &T::StrTeamTalk},
        {"StrTalk", &T::StrTalk},
        {"StrYouCannotMsgBeState", &T::StrYouCannotMsgBeState},
        {"StrReverNotReMsgBeAtBlack", &T::StrReverNotReMsgBeAtBlack},
        {"StrReverCanNotRestoreBeState", &T::StrReverCanNotRestoreBeState},
        {"StrYouCannotSeReMsgBeYouNotIs", &T::StrYouCannotSeReMsgBeYouNotIs},
        {"StrYouCuStateIs", &T::StrYouCuStateIs},
        {"StrSendTo", &T::StrSendTo},
        {"StrEvection", &T::StrEvection},
    };
    return keys;
}

bool TTalkingFormTexts::Load(const std::string& languageFile)
{
    bool loaded = false;
    Load(*platform::SharedIniFile(languageFile, &loaded));
    return loaded;
}

void TTalkingFormTexts::Load(const platform::IniFile& file)
{
    for (const auto& [key, member] : Keys())
        this->*member = ui::UnescapeLanguageText(file.ReadString("TTalkingForm", key));
}

THeaderTexts TTalkingFormTexts::HeaderTexts(const std::string& strMoreTalk) const
{
    THeaderTexts t;
    t.StrSendTo = StrSendTo;
    t.StrTeamTalk = StrTeamTalk;
    t.StrMoreTalk = strMoreTalk;
    t.StrEvection = StrEvection;
    t.StrYouCannotMsgBeState = StrYouCannotMsgBeState;
    t.StrReverNotReMsgBeAtBlack = StrReverNotReMsgBeAtBlack;
    t.StrReverCanNotRestoreBeState = StrReverCanNotRestoreBeState;
    t.StrYouCannotSeReMsgBeYouNotIs = StrYouCannotSeReMsgBeYouNotIs;
    t.StrYouCuStateIs = StrYouCuStateIs;
    return t;
}

std::string WithValue(const std::string& text, const std::string& value)
{
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

} // namespace talvane::conversation
