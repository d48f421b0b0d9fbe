// The server's services: system messages, advertisements, custom and short messages,
// database procedures, web tabs and their icons, faces, the offline automatic reply and the
// automation notice.
//
// Threads: main thread, except the Do... methods: any thread, handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "core/common/TalvaneTypes.h"
#include "core/files/DownloadFileFromWeb.h"

namespace talvane {

class TTalvaneClient;
class TClientLink;
struct TFrame;

// The first argument is the client that fires the event. A message passed as
// std::unique_ptr belongs to the handler.
using TTalvaneGetWebTabsEvent = std::function<void(TTalvaneClient& Sender, int ATabCount, std::vector<TWebTabRecord> WebTabRecords)>;
using TTalvaneDownloadFileEvent = std::function<void(TTalvaneClient& Sender, const std::string& AFileName)>;
using TTalvanePleaseSendFaceToMeEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const std::string& AFaceMD5Code)>;
using TTalvaneReceivedSystemMessageEvent = std::function<void(TTalvaneClient& Sender, std::unique_ptr<TTalvaneSystemMessage> ASystemMessage)>;
using TTalvaneReceivedCustomMessageEvent = std::function<void(TTalvaneClient& Sender, const std::string& AContent)>;
// Mind the order: the argument that was sent comes before the server's result (name, in, out);
// a window matches an answer to its request by the argument in.
using TTalvaneGetDBProcedureResultEvent = std::function<void(TTalvaneClient& Sender, const std::string& DBProcedureName, const std::string& ArgIn, const std::string& ArgOut)>;
using TTalvaneSMSResultEvent = std::function<void(TTalvaneClient& Sender, uint32_t AMessageID, int AResult)>;
using TTalvaneReceivedSMSEvent = std::function<void(TTalvaneClient& Sender, const std::string& ASMSSender, const std::string& ASMSContent, TDateTime ASMSDateTime)>;
using TTalvaneReceivedOfflineAutoResponseSetEvent = std::function<void(TTalvaneClient& Sender, bool AEnabled, const std::string& AText)>;

class TServerService {
public:
    // Registers the service frames on the link's dispatcher; makes FaceDownloader.
    explicit TServerService(TClientLink& link);
    ~TServerService();
    TServerService(const TServerService&) = delete;
    TServerService& operator=(const TServerService&) = delete;

    // Events. Assign on the main thread. A received face file fires the teams' OnDownloadTeamFace.
    TTalvaneGetWebTabsEvent OnGetWebTabs;
    TTalvaneDownloadFileEvent OnDownloadFile;
    TTalvanePleaseSendFaceToMeEvent OnPleaseSendFaceToMe;
    std::function<void(TTalvaneClient& Sender)> OnReceivedAdversement;
    TTalvaneReceivedSystemMessageEvent OnReceivedSystemMessage;
    TTalvaneReceivedCustomMessageEvent OnReceivedCustomMessage;
    TTalvaneGetDBProcedureResultEvent OnGetDBProcedureResult;
    TTalvaneSMSResultEvent OnSMSResult;
    TTalvaneReceivedSMSEvent OnReceivedSMS;
    TTalvaneReceivedOfflineAutoResponseSetEvent OnReceivedOfflineAutoResponseSet;

    // Firing methods (any thread).
    void DoGetWebTabs(int ATabCount, std::vector<TWebTabRecord> WebTabRecords);
    void DoDownloadFile(const std::string& AFileName);
    void DoPleaseSendFaceToMe(const std::string& ALoginName, const std::string& AFaceMD5Code);
    void DoReceivedAdversement();
    void DoReceivedSystemMessage(std::unique_ptr<TTalvaneSystemMessage> ASystemMessage);
    void DoReceivedCustomMessage(const std::string& AContent);
    void DoGetDBProcedureResult(const std::string& DBProcedureName, const std::string& ArgIn, const std::string& ArgOut);
    void DoSMSResult(uint32_t AMessageID, int AResult);
    void DoReceivedSMS(const std::string& ASMSSender, const std::string& ASMSContent, TDateTime ASMSDateTime);
    void DoReceivedOfflineAutoResponseSet(bool AEnabled, const std::string& AText);

    // Operations throw the MustLogin text unless logged in and connected (see
    // ExecuteDBProcedure for its own rule) and ETalvaneError before anything is sent when a
    // value does not fit the message.
    // Asks for the system messages, also those that arrived while the user was away (144).
    void GetSystemMessages();
    // StrSendSMSDisabled; a number or text over 255 GBK bytes is refused with its own text.
    void SendSMS(const std::string& Mobile, const std::string& Text, uint32_t MessageID);
    // Needs an open connection (logged in or not), else the MustLogin text. Before login
    // only the procedures this client runs itself are sent (IsClientProcedure).
    void ExecuteDBProcedure(const std::string& Name, const std::string& Argument);
    // Replies the client takes itself, by procedure name (letter case ignored): they fire no
    // OnGetDBProcedureResult. The login registers "GetUserPassword"; teams "GetTeamAlertType".
    using TDBProcedureReply = std::function<void(const std::string& argument, const std::string& result)>;
    void RegisterDBProcedureReply(const std::string& Name, TDBProcedureReply reply);
    void RequestFace(const std::string& ALoginName, const std::string& FaceMD5);   // 69
    void RequestFaceFile(const std::string& FileName);                             // 134
    void SetOfflineAutoResponse(bool Enabled, const std::string& Text);            // 151
    void GetOfflineAutoResponse(const std::string& ALoginName);                    // 152
    // A new session: forgets the last one's own reply and asks the server for this login's
    // (its answer fills the two fields below and fires OnReceivedOfflineAutoResponseSet).
    void AskOwnOfflineAutoResponse();
    void SendAutomationTalk(const std::string& ALoginName);                        // 147
    // Asks for the server's web tabs (39) and one icon file (38).
    void GetWebTabs();
    void RequestDownloadFile(const std::string& FileName);
    // Completion of a received file stream (an icon): fires OnDownloadFile.
    void FileStreamDone(const std::string& localFileName, bool receiving);
    // The HTTP downloader of face files, and its completion: a fetched face fires the
    // teams' OnDownloadTeamFace.
    std::unique_ptr<TDownFile> FaceDownloader;
    void FaceDownloaded(const std::string& url, const std::string& fileName, const std::string& errorText,
        bool succeeded);
    // Names and addresses from the server refused by the checks of TalvaneServices.h.
    uint64_t RefusedServerNames = 0;

    // Advertisement of the main and chat windows and the web search box (146).
    bool MainFormAdEnabled = false;
    std::string MainFormAdURL;
    int16_t MainFormAdHeight = 0;
    bool TalkingFormAdEnabled = false;
    std::string TalkingFormAdURL;
    int16_t TalkingFormAdWidth = 0;
    bool WebSearchEnabled = false;
    std::string WebSearchURL;
    std::string WebSearchKeyWord;
    // The own automatic reply while offline, as the server last confirmed it.
    bool MyOfflineAutoResponseEnabled = false;
    std::string MyOfflineAutoResponse;

private:
    // The teams take the fetched faces.
    friend class TTeamService;
    std::function<void(const std::string& fileName)> FFaceArrived;
    // Handlers of the server's service messages.
    void HandleWebTabs(const TFrame& frame);                // 40
    void HandlePleaseSendFace(const TFrame& frame);         // 69
    void HandleFaceFileReady(const TFrame& frame);          // 135
    void HandleSystemMessage(const TFrame& frame);          // 145
    void HandleAdvertisement(const TFrame& frame);          // 146
    void HandleSetOfflineAutoResponse(const TFrame& frame); // 151
    void HandleGetOfflineAutoResponse(const TFrame& frame); // 152
    void HandleReceivedSMS(const TFrame& frame);            // 252
    void HandleSMSResult(const TFrame& frame);              // 253
    void HandleCustomMessage(const TFrame& frame);          // 254
    void HandleDBProcedure(const TFrame& frame);            // 255
    TClientLink& FLink;
    std::vector<std::pair<std::string, TDBProcedureReply>> FDBProcedureReplies;
    std::vector<std::string> FFaceDownloads;    // face files being fetched
};

} // namespace talvane
