// The records that the client's events carry to the windows. Plain data; the operations
// on them belong to the area that fills them.
#pragma once
#include <cstdint>
#include <string>
#include "core/common/TalvaneTypes.h"

namespace talvane {

// ---- chat messages ----
class TTalvaneMessage {
public:
    TTalvaneMessage(std::string sender, std::string receiver, std::string fontStr, std::string messageStr)
        : Sender(std::move(sender)), Receiver(std::move(receiver)), FontStr(std::move(fontStr)),
          MessageStr(std::move(messageStr)) { }
    std::string Sender;
    std::string Receiver;
    std::string FontStr;
    std::string MessageStr;
    uint32_t MessageID = 0;
    TDateTime SendDateTime = 0;
    bool Failed = false;    // reported through OnSendMessageFailed
};

// ---- teams ----
class TTalvaneTeam {
public:
    explicit TTalvaneTeam(TTalvaneClient* client) : Client(client) { }
    TTalvaneTeam(const TTalvaneTeam&) = delete;
    TTalvaneTeam& operator=(const TTalvaneTeam&) = delete;
    TTalvaneClient* Client = nullptr;
    int32_t TeamID = 0;
    std::string TeamCaption;
    std::string Creater;
    std::string CallBoard;
    std::string Intro;
    uint8_t Validate = 0;
    std::string Managers;   // line-feed separated
    std::string Members;    // line-feed separated
    bool MembersKnown = false;  // the server's information on the team (type 119) came
    bool Temporary = false;
    uint8_t AlertType = 0;
    // Stores a changed value and runs "SetTeamAlertType" on the server; an unchanged value
    // does nothing. Needs an open connection. Main thread (TalvaneClientTeams.cpp).
    void SetAlertType(uint8_t value);
    // Login names compared without regard to letter case.
    bool IsManager(const std::string& loginName) const;
    bool IsMember(const std::string& loginName) const;
};

class TTalvaneTeamMessage {
public:
    TTalvaneTeamMessage(int32_t teamID, std::string sender, std::string fontStr, std::string messageStr)
        : TeamID(teamID), Sender(std::move(sender)), FontStr(std::move(fontStr)),
          MessageStr(std::move(messageStr)) { }
    int32_t TeamID = 0;
    std::string Sender;
    std::string FontStr;
    std::string MessageStr;
    uint32_t MessageID = 0;
    TDateTime SendDateTime = 0;
};

struct TSearchTeamResultRecord {
    std::string TeamID;     // decimal text
    std::string TeamCaption;
    std::string Intro;
    std::string Creater;
};

// ---- contact lists ----
struct TTalvaneBranchInfo {
    std::string ID;
    std::string ParentID;
    std::string Caption;
};

struct TSearchResultRecord {
    std::string LoginName;
    std::string DisplayName;
    std::string Watchword;
    uint8_t LoginState = stOffline;
    uint8_t Sex = 2;
};

// ---- server services ----
struct TTalvaneSystemMessage {
    uint32_t MessageID = 0;
    uint8_t MessageType = 0;
    bool PopUp = false;
    uint8_t PositionType = 0;
    int16_t Left = 0, Top = 0, Width = 0, Height = 0;
    int16_t DelayTime = 0;
    uint8_t MaxShowTimes = 0;
    std::string Title;
    std::string Content;
    std::string Url;
    int16_t AutoCloseTime = 0;
};

struct TWebTabRecord {
    std::string Name;
    std::string Image;
    std::string NavigateType;
    std::string PostFields;
    std::string URL;
    std::string TabType;
    std::string Size;
    bool AutoExplorer = false;
    // The client's downloads folder of its current user followed by Image; empty when Image
    // is not a plain file name (TalvaneClientServices.cpp).
    std::string GetLocalFileName(TTalvaneClient& Client) const;
};

// ---- file transfer ----
struct TSendFileRequestInfo {
    std::string LoginName;
    uint8_t Kind = 0;
    uint32_t TransmitterId = 0;
    int64_t FileSize = 0;
    std::string FileName;
    std::string FileKey;
    std::string PreviewFile;
};

} // namespace talvane
