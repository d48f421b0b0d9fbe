#include "tests/support/LoopbackStandalone.h"

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackHeadImages.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "core/net/TalvaneProtocol.h"

namespace loopback {

struct TStandaloneServices::Parts {
    Parts(TLoopbackServer& server, const TStandaloneOptions& o, const TLoginScript& script)
        : login(server, script)
        , teams(server)
        , services(server)   // after the login: it chains to its procedure
        // Peer messages between logged-in sessions, and the server's side of acknowledged streams.
        , relay(server, TRelayOptions { .StripOfferAddresses = o.Relayed, .BindOnLogin = false })
        // Presence among all sessions, user information and the chat relay with its sender
        // check (after the relay, whose chat handlers it replaces).
        , presence(server)
        , headImages(server, relay, presence)
        , contacts(server, o.OrgEmployees > 0 ? TLoopbackContacts::Organisation(o.OrgEmployees, o.OrgBranches)
                                              : TContactsScript {})
    {
        presence.AllFriends = true;
        TLoginScript withHeads = login.Script();
        withHeads.HeadImageURLBase = headImages.UrlBase();
        login.SetScript(withHeads);
        teams.SeedTeams(o.TeamCount, o.TeamMembers, "1000");
        contacts.AttachLogin(login);
        // A heartbeat goes both ways: the client's silence watchdog counts from the last frame
        // received, so a quiet session lives on the answers.
        server.On(talvane::mtHeartbeat, [](TLoopbackConnection& c, const TReceivedFrame&) { c.Send(talvane::mtHeartbeat, {}); });
    }
    TLoopbackLogin login;
    TLoopbackTeams teams;
    TLoopbackServices services;
    TLoopbackRelay relay;
    TLoopbackPresence presence;
    TLoopbackHeadImages headImages;
    TLoopbackContacts contacts;
};

TStandaloneServices::TStandaloneServices(TLoopbackServer& server, const TStandaloneOptions& options,
    const TLoginScript& script)
    : parts_(std::make_unique<Parts>(server, options, script))
{
}

TStandaloneServices::~TStandaloneServices() = default;

TLoopbackPresence& TStandaloneServices::Presence() { return parts_->presence; }

TLoopbackServices& TStandaloneServices::Services() { return parts_->services; }

} // namespace loopback
