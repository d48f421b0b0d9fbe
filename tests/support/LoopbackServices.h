// The server side of the small services, played by the loopback server: system messages
// (those that arrived while a user was away are kept and sent in order when asked for),
// short messages with their result, the database procedures the client runs, web tabs,
// face files, face requests between peers, the offline automatic reply and the automation
// notice. Sessions belong to logins as LoopbackTeams.h sets them.
//
// Threads: the handlers run on the connections' reader threads; every method may be called
// from any thread.
#pragma once
#include "tests/support/LoopbackServer.h"
#include "core/common/TalvaneRecords.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace loopback {

struct TProcedureCall {
    int Connection = 0;
    std::string Name;
    std::string Argument;
};

struct TSMSSent {
    std::string Login;
    std::string Mobile;
    std::string Text;
    uint32_t MessageID = 0;
};

class TLoopbackServices {
public:
    // Announcements kept for one absent user at most (the oldest go first).
    static constexpr size_t kMaxKeptSystemMessages = 1000;

    // Registers its handlers; an earlier handler of type 255 (the login's "GetUserPassword")
    // still answers the procedures this one does not know.
    explicit TLoopbackServices(TLoopbackServer& server);

    // An announcement for a user: sent at once to its open sessions, kept for the next
    // request (144) otherwise.
    void PostSystemMessage(const std::string& login, const talvane::TTalvaneSystemMessage& message);
    size_t KeptSystemMessages(const std::string& login) const;

    // The result code the server answers every short message with.
    void SetSMSResult(int32_t result);
    std::vector<TSMSSent> SMSSent() const;

    // A database procedure's answer by name (letter case ignored); the argument is given.
    using TProcedure = std::function<std::string(const std::string& login, const std::string& argument)>;
    void SetProcedure(const std::string& name, TProcedure procedure);
    std::vector<TProcedureCall> ProcedureCalls() const;
    // The alert type "SetTeamAlertType" stored for login and team ("" when none).
    std::string StoredAlertType(const std::string& login, int32_t team) const;

    void SetWebTabs(std::vector<talvane::TWebTabRecord> tabs);
    std::vector<std::string> FilesRequested() const;        // type 38
    // Face files the server holds; a request (134) for one is answered with 135.
    void AddFaceFile(const std::string& name);
    std::vector<std::string> AutomationTalks() const;       // type 147

private:
    using Conn = TLoopbackConnection;
    void OnGetSystemMessages(Conn& c, const TReceivedFrame& f);
    void OnSMS(Conn& c, const TReceivedFrame& f);
    void OnProcedure(Conn& c, const TReceivedFrame& f);
    void OnGetWebTabs(Conn& c, const TReceivedFrame& f);
    void OnRequestFile(Conn& c, const TReceivedFrame& f);
    void OnRequestFaceFile(Conn& c, const TReceivedFrame& f);
    void OnPleaseSendFace(Conn& c, const TReceivedFrame& f);
    void OnSetOfflineReply(Conn& c, const TReceivedFrame& f);
    void OnGetOfflineReply(Conn& c, const TReceivedFrame& f);
    void OnAutomationTalk(Conn& c, const TReceivedFrame& f);

    TLoopbackServer& server_;
    TLoopbackServer::THandler previousProcedure_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<talvane::TTalvaneSystemMessage>> kept_;   // by lower-case login
    int32_t smsResult_ = 0;
    std::vector<TSMSSent> sms_;
    std::vector<std::pair<std::string, TProcedure>> procedures_;
    std::vector<TProcedureCall> calls_;
    std::map<std::string, std::string> alertTypes_;    // "login,team" -> type
    std::vector<talvane::TWebTabRecord> tabs_;
    std::vector<std::string> filesRequested_;
    std::set<std::string> faceFiles_;
    std::vector<std::string> automationTalks_;
    std::map<std::string, std::pair<bool, std::string>> offlineReplies_;   // by lower-case login
};

} // namespace loopback
