// The chat window's own texts, read from section [TTalkingForm] of the language file each time
// the window loads its language (a missing key gives an empty text).
// Any thread (a value the caller owns).
#pragma once
#include "ui/conversation/logic/ChatHeader.h"

#include <string>
#include <utility>
#include <vector>

namespace platform {
class IniFile;
}

namespace talvane::conversation {

struct TTalkingFormTexts {
    std::string StrSuspendStop, StrSuspendFrom, StrNotCommand, StrCommanding, StrSendMsgTimeOut,
        StrConfrimCloseTempTeam, StrConfirmExitTempTeam, StrConfirmCuForm, StrNPS, StrTeamerCannotPCount,
        StrYouNotPopedomAddTeamer, StrPlaseEndAudio, StrPlaseEndVideo, StrPlaseEndTelematic, StrConfirmTTExit,
        StrConfirmDisband, StrSendFileError, StrSorryWriteMsgOverlong, StrSorryCannotSendEmpty, StrSorryTextNotGBK, StrWritingText,
        StrServerTransfer, StrServerTCPToLocal, StrServerTCPLocalTo, StrServerUDP, StrShowUser, StrHideUser,
        StrSendImage, StrSorryCannotHourlySendShake, StrSorryNotOnLineSendShake, StrYouSendOneShake,
        StrUserSendYouOneShake, StrPhoto, StrActor, StrTeamTalk, StrTalk, StrYouCannotMsgBeState,
        StrReverNotReMsgBeAtBlack, StrReverCanNotRestoreBeState, StrYouCannotSeReMsgBeYouNotIs, StrYouCuStateIs,
        StrSendTo, StrEvection;

    // Every key with the member it fills, in the language file's order.
    static const std::vector<std::pair<const char*, std::string TTalkingFormTexts::*>>& Keys();
    // Reads the section from a language file (unescaped); false when the file cannot be read.
    bool Load(const std::string& languageFile);
    // The same from a file already read.
    void Load(const platform::IniFile& file);
    // The header rules' texts (StrMoreTalk comes from the main window).
    THeaderTexts HeaderTexts(const std::string& strMoreTalk) const;
};

// A language text with its "%s" replaced.
std::string WithValue(const std::string& text, const std::string& value);

} // namespace talvane::conversation
