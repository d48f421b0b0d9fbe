// The server side of teams, played by the loopback server: the team store (seeded with up
// to 100 teams of up to 500 members), my teams and team information, creation, disbanding,
// quitting, changes of information, members and managers, the team search, join requests
// and answers (a full team refuses every join), and team messages relayed once to every
// online member, the sender's own connection getting the echo.
//
// A connection belongs to the login set with SetSessionLogin (the login area may set it
// too); the teams of that login are its teams.
//
// Threads: the handlers run on the connections' reader threads; every method may be called
// from any thread.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace loopback {

// The login name a connection's session belongs to (its value "login").
void SetSessionLogin(TLoopbackConnection& connection, const std::string& loginName);
std::string SessionLogin(TLoopbackConnection& connection);
// Open connections whose session belongs to loginName (letter case ignored).
std::vector<std::shared_ptr<TLoopbackConnection>> OnlineConnections(TLoopbackServer& server, const std::string& loginName);

struct TServerTeam {
    int32_t Id = 0;
    std::string Caption;
    std::string Creater;
    std::string CallBoard;
    std::string Intro;
    uint8_t Validate = 0;       // 0 anyone joins, 1 a manager decides, 2 nobody joins
    bool Temporary = false;
    std::vector<std::string> Managers;
    std::vector<std::string> Members;
};

class TLoopbackTeams {
public:
    static constexpr size_t kMaxTeamMembers = 500;
    static constexpr size_t kSearchPageSize = 20;

    explicit TLoopbackTeams(TLoopbackServer& server);

    // Adds a team (Id 0: the next free number) and returns its number.
    int32_t AddTeam(TServerTeam team);
    // count teams "Team N" (numbers from 1001), each with membersEach members named
    // memberPrefix + number (1..membersEach); the first member is creator and manager.
    void SeedTeams(int count, int membersEach, const std::string& memberPrefix = "u");
    std::optional<TServerTeam> Team(int32_t id) const;
    size_t TeamCount() const;

    // Team messages are relayed to the other members but not echoed to the sender.
    void SetDropEchoes(bool drop);
    // Team messages relayed (one per receiving connection, echoes included).
    size_t Deliveries() const;
    // Joins refused because the team was full (a request or a manager's acceptance).
    int FullRefusals() const;

private:
    using Conn = TLoopbackConnection;
    void SendToMembers(const TServerTeam& team, const Bytes& frame, const std::string& except = {});
    void SendToLogin(const std::string& login, const Bytes& frame);
    Bytes InformationFrame(const TServerTeam& team) const;
    TServerTeam* FindLocked(int32_t id);
    static bool Has(const std::vector<std::string>& names, const std::string& name);

    void OnGetMyTeams(Conn& c, const TReceivedFrame& f);
    void OnGetInformation(Conn& c, const TReceivedFrame& f);
    void OnCreate(Conn& c, const TReceivedFrame& f);
    void OnDisband(Conn& c, const TReceivedFrame& f);
    void OnQuit(Conn& c, const TReceivedFrame& f);
    void OnModify(Conn& c, const TReceivedFrame& f);
    void OnMembers(Conn& c, const TReceivedFrame& f);
    void OnManagers(Conn& c, const TReceivedFrame& f);
    void OnSearch(Conn& c, const TReceivedFrame& f);
    void OnJoinRequest(Conn& c, const TReceivedFrame& f);
    void OnJoinResponse(Conn& c, const TReceivedFrame& f);
    void OnMessage(Conn& c, const TReceivedFrame& f);

    TLoopbackServer& server_;
    mutable std::mutex mutex_;
    std::map<int32_t, TServerTeam> teams_;
    int32_t nextId_ = 1001;
    bool dropEchoes_ = false;
    size_t deliveries_ = 0;
    int fullRefusals_ = 0;
};

} // namespace loopback
