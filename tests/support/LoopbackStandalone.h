// The stand-alone loopback server as the README hands it to a newcomer (and as the run script
// starts it): login, teams, database procedures, the relay, presence, head images, contact
// lists and the heartbeat's answer, on one TLoopbackServer. Tests build the same composition
// so that what they show holds for the program a person runs.
//
// Threads: built and destroyed on one thread; the handlers run on the connections' readers.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <memory>
#include <string>

namespace loopback {

struct TLoginScript;
class TLoopbackPresence;
class TLoopbackContacts;
class TLoopbackTeams;
class TLoopbackServices;
class TLoopbackRelay;

struct TStandaloneOptions {
    int TeamCount = 0;           // teams 1001..1000+TeamCount
    int TeamMembers = 500;       // "1000" followed by 1..TeamMembers
    int OrgEmployees = 0;        // 0: no organisation, the own record only
    int OrgBranches = 1;
    // With an organisation, the login answer says it is an organisation's server (the client
    // shows the branch tree); false plays the same people as a friends network's list.
    bool OrganisationServer = true;
    bool Relayed = false;        // every peer-to-peer box relayed through the server
};

class TStandaloneServices {
public:
    // script: the accounts of the login (empty: every name and password is accepted).
    TStandaloneServices(TLoopbackServer& server, const TStandaloneOptions& options, const TLoginScript& script);
    ~TStandaloneServices();
    TStandaloneServices(const TStandaloneServices&) = delete;
    TStandaloneServices& operator=(const TStandaloneServices&) = delete;

    // Who is logged in on which link (a test drops one to make its program log in again).
    TLoopbackPresence& Presence();
    // The registrations and password changes it took, and the teams it keeps.
    TLoopbackContacts& Contacts();
    TLoopbackTeams& Teams();
    // The small services (web tabs, system messages...), for a test to set up.
    TLoopbackServices& Services();
    // The relay of peer messages between the logged-in clients.
    TLoopbackRelay& Relay();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace loopback
