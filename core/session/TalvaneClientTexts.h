// The client core's language texts (section "TalvaneClient"): the services' refusals and the
// names of states and sexes. A header of their own so that a service reads them without the
// front.
#pragma once
#include <string>

namespace talvane {

// ---- language texts of the client core (section "TalvaneClient") ----
// Unit-wide, read by the chat windows too. Main thread.
struct TTalvaneClientTexts {
    std::string StateNames[4] = {"离线", "在线", "离开", "隐身"};   // TTalvaneLoginState order
    std::string SexNames[3] = {"男", "女", "保密"};
    std::string StrBusy, StrLeave, WaitServerResultTimeOut, ServerDisconnected, MustLogin,
        StrIsLoging, StrIsReging, StrCannotRegInEnt, StrInTeam, StrLeaveTeam, StrNotTeamManager,
        StrIsTeamMember, StrTeamIsFull, StrCannotAddSelf, StrUserIsInList, StrCannotSendFile,
        StrLoginDisabled, StrCreateTeamDisabled, StrSendMessageDisabled, StrAddUserDisabled,
        StrSendFileDisabled, StrRecvFileDisabled, StrSendVideoDisabled, StrRecvVideoDisabled,
        StrSendAudioDisabled, StrRecvAudioDisabled, StrSendScreenDisabled, StrRecvScreenDisabled,
        StrSendSMSDisabled, StrModifyInformationDisabled, StrModifyPasswordDisabled,
        StrFriendListUnfinished;
};
TTalvaneClientTexts& ClientTexts();

// Reads section "TalvaneClient" of a language file into ClientTexts(). All or nothing:
// when "StateValues" has fewer than four items or "SexValues" fewer than three it throws
// ETalvaneError and leaves every text as it was.
void LoadClientLanguage(const std::string& fileName);

} // namespace talvane
