// The client's teams: the team list, the team operations and the server's team notices,
// team messages with the server's echo, and the upload of team faces the server asks for.
//
// Threads: main thread, except the Do... methods: any thread, handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "core/contacts/TalvaneLists.h"
#include "core/teams/TalvaneTeams.h"

namespace talvane {

class TTalvaneClient;
class TClientLink;
class TServerService;
struct TClientStateForTests;
struct TFrame;

// The first argument is the client that fires the event.
using TTalvaneCreateTeamResultEvent = std::function<void(TTalvaneClient& Sender, const std::string& ATeamCaption, bool ACreated, int ATeamID, const std::string& AFailingCause)>;
using TTalvaneTeamInfoReadyEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeam& ATalvaneTeam)>;
using TTalvaneJoinedTeamEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeam& ATalvaneTeam)>;
using TTalvaneTeamDisbandedEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeam& ATalvaneTeam)>;
using TTalvaneTeamQuittedEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName)>;
using TTalvaneSearchTeamResultEvent = std::function<void(TTalvaneClient& Sender, int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchTeamResultRecord>& SearchTeamResultRecords)>;
// Mind the order: the applicant's login name comes before the note (team, login name, tag).
using TTalvaneJoinTeamRequestEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName, const std::string& ATag)>;
using TTalvaneJoinTeamResponseEvent = std::function<void(TTalvaneClient& Sender, int ATeamID, const std::string& ALoginName, const std::string& ATag, bool AAcceptted)>;
// A message passed as std::unique_ptr belongs to the handler (freed at once without one).
using TTalvaneSendedTeamMessageEvent = std::function<void(TTalvaneClient& Sender, TTalvaneTeamMessage& TalvaneTeamMessage)>;
using TTalvaneReceivedTeamMessageEvent = std::function<void(TTalvaneClient& Sender, std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)>;
using TTalvaneSendTeamMessageFailedEvent = std::function<void(TTalvaneClient& Sender, std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)>;
using TTalvanePleaseUploadTeamFaceEvent = std::function<void(TTalvaneClient& Sender, const std::string& MD5String, std::string& FileName)>;
using TTalvaneDownloadTeamFaceEvent = std::function<void(TTalvaneClient& Sender, const std::string& AFileName)>;

class TTeamService {
public:
    // Registers the team frames on the link's dispatcher and the "GetTeamAlertType" reply
    // with the server services.
    TTeamService(TClientLink& link, TServerService& services);
    ~TTeamService();
    TTeamService(const TTeamService&) = delete;
    TTeamService& operator=(const TTeamService&) = delete;

    // Events. Assign on the main thread.
    TTalvaneCreateTeamResultEvent OnCreateTeamResult;
    TTalvaneTeamInfoReadyEvent OnTeamInfoReady;
    TTalvaneJoinedTeamEvent OnJoinedTeam;
    TTalvaneTeamDisbandedEvent OnTeamDisbanded;
    TTalvaneTeamQuittedEvent OnTeamQuitted;
    TTalvaneSearchTeamResultEvent OnSearchTeamResult;
    TTalvaneJoinTeamRequestEvent OnJoinTeamRequest;
    TTalvaneJoinTeamResponseEvent OnJoinTeamResponse;
    TTalvaneSendedTeamMessageEvent OnSendedTeamMessage;
    TTalvaneReceivedTeamMessageEvent OnReceivedTeamMessage;
    TTalvaneSendTeamMessageFailedEvent OnSendTeamMessageFailed;
    TTalvanePleaseUploadTeamFaceEvent OnPleaseUploadTeamFace;
    TTalvaneDownloadTeamFaceEvent OnDownloadTeamFace;

    // Firing methods (any thread). Team messages reach the windows only for teams still in
    // the list; a handler of OnPleaseUploadTeamFace names the local file, which is uploaded.
    void DoCreateTeamResult(const std::string& ATeamCaption, bool ACreated, int ATeamID, const std::string& AFailingCause);
    void DoTeamInfoReady(TTalvaneTeam& ATalvaneTeam);
    void DoJoinedTeam(TTalvaneTeam& ATalvaneTeam);
    void DoTeamDisbanded(TTalvaneTeam& ATalvaneTeam);
    void DoTeamQuitted(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName);
    void DoSearchTeamResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchTeamResultRecord>& SearchTeamResultRecords);
    void DoJoinTeamRequest(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName, const std::string& ATag);
    void DoJoinTeamResponse(int ATeamID, const std::string& ALoginName, const std::string& ATag, bool AAcceptted);
    void DoSendedTeamMessage(TTalvaneTeamMessage& TalvaneTeamMessage);
    void DoReceivedTeamMessage(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage);
    void DoSendTeamMessageFailed(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage);
    void DoPleaseUploadTeamFace(const std::string& MD5String, std::string& FileName);
    void DoDownloadTeamFace(const std::string& AFileName);

    // The teams of the session, keyed by decimal ID. Only the service's own flow changes the
    // list (the records stay writable).
    const TOwnedList<TTalvaneTeam>& List() const { return FTeams; }
    TTalvaneTeam* FindTeam(int32_t TeamID) const;

    // Each operation throws ETalvaneError with the MustLogin text unless logged in and
    // connected, then the refusal texts named below; a text that does not fit its length
    // byte or the frame throws TProtocolError. Nothing is sent or changed when one throws.
    void GetMyTeams();                                          // 116
    void GetTeamInformation(int32_t TeamID);                    // 118
    // StrAddUserDisabled (Temporary) or StrCreateTeamDisabled without the right.
    void CreateTeam(const std::string& Caption, const std::string& CallBoard, const std::string& Intro,
        const std::vector<std::string>& Members, bool Temporary, uint8_t Validate);
    void DisbandTeam(int32_t TeamID);
    void QuitTeam(int32_t TeamID);
    void ModifyTeamInformation(int32_t TeamID, const std::string& Caption, const std::string& CallBoard,
        const std::string& Intro, uint8_t Validate);
    // The complete new member (manager) list.
    void AddTeamMembers(int32_t TeamID, const std::vector<std::string>& Members);
    void RemoveTeamMembers(int32_t TeamID, const std::vector<std::string>& Managers);
    // Kind 0 by number, 1 caption, 2 introduction, 3 creator; all teams: 1, "%", fuzzy.
    void SearchTeam(uint8_t Kind, const std::string& Keyword, bool Fuzzy, uint32_t Page);
    // StrInTeam for a team already in the list.
    void SendJoinTeamRequest(int32_t TeamID, const std::string& Text);
    // StrLeaveTeam, StrNotTeamManager, Applicant + StrIsTeamMember, StrTeamIsFull (500
    // members), for an acceptance and a refusal alike.
    void SendJoinTeamResponse(int32_t TeamID, const std::string& Applicant, const std::string& Text, bool Accepted);
    // StrLeaveTeam, StrSendMessageDisabled. The message waits in PendingTeamMessages for the
    // server's echo.
    void SendTeamMessage(int32_t TeamID, const std::string& FontStr, const std::string& MessageStr);
    // The state checker's step: own team messages without echo for 60 s are reported
    // through OnSendTeamMessageFailed and leave the list; they are never sent again.
    void CheckPendingTeamMessages();
    TPendingTeamMessageList PendingTeamMessages;

    // Starts the upload of a team face the server lacks, only for one of the user's own
    // faces: md5String is 32 hexadecimal digits and fileName a regular file directly in the
    // MyFaces or ReceivedFaces folder. Any other file is refused (RefusedTeamFaceUploads).
    void StartTeamFaceUpload(const std::string& md5String, const std::string& fileName);
    uint64_t RefusedTeamFaceUploads = 0;
    // Completion of a team-face stream: a received face fires OnDownloadTeamFace.
    void TeamFaceStreamDone(const std::string& localFileName, bool receiving);

private:
    // The session's clean-up and the tests reach the list and the pending messages.
    friend class TTalvaneClient;
    friend class TSessionService;
    friend struct TClientStateForTests;
    void ClearTeams()
    {
        FTeams.Clear();
        FHeldTeamMessages.clear();
        FHeldCount = 0;
    }
    // A team message whose sender is checked against the member list: shown when a member
    // sent it, dropped with a log line otherwise.
    void DeliverTeamMessage(const TTalvaneTeam& team, std::unique_ptr<TTalvaneTeamMessage> message);
    // Keeps a message of a team whose member list has not come until it comes, asking for
    // it with the first one; bounded (kMaxHeldTeamMessages in all).
    void HoldForMembers(TTalvaneTeam& team, std::unique_ptr<TTalvaneTeamMessage> message);
    void ReleaseHeld(const TTalvaneTeam& team);
    void DropHeld(int32_t teamID);
    static constexpr size_t kMaxHeldTeamMessages = 256;
    void StartTeamFaceStream(const std::string& fileName);
    // The reply of "GetTeamAlertType" (argument "login,team", result the alert type).
    void TeamAlertTypeArrived(const std::string& argument, const std::string& result);
    // Handlers of the server's team messages (bodies without the header).
    void HandleCreateTeamResult(const TFrame& frame);       // 115
    void HandleMyTeams(const TFrame& frame);                // 117
    void HandleTeamInformation(const TFrame& frame);        // 119
    void HandleDisbandTeam(const TFrame& frame);            // 120
    void HandleQuitTeam(const TFrame& frame);               // 121
    void HandleModifyTeamInformation(const TFrame& frame);  // 122
    void HandleAddTeamMembers(const TFrame& frame);         // 123
    void HandleRemoveTeamMembers(const TFrame& frame);      // 124
    void HandleSearchTeamResult(const TFrame& frame);       // 126
    void HandleJoinTeamRequest(const TFrame& frame);        // 127
    void HandleJoinTeamResponse(const TFrame& frame);       // 128
    void HandleTeamMembersChanged(const TFrame& frame);     // 129
    void HandleTeamMessage(const TFrame& frame);            // 130
    void HandlePleaseUploadTeamFace(const TFrame& frame);   // 131
    TClientLink& FLink;
    TServerService& FServices;
    TOwnedList<TTalvaneTeam> FTeams;
    std::map<int32_t, std::vector<std::unique_ptr<TTalvaneTeamMessage>>> FHeldTeamMessages;
    size_t FHeldCount = 0;
};

} // namespace talvane
