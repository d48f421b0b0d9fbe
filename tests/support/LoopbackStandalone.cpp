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
        // An organisation's server says so in its login answer: the client then shows the
        // branch tree in place of a friend list.
        if (o.OrgEmployees > 0 && o.OrganisationServer)
            withHeads.ServerKind = 1;
        login.SetScript(withHeads);
        teams.SeedTeams(o.TeamCount, o.TeamMembers, "1000");
        contacts.AttachLogin(login);
        // The organisation's people answer user-information requests with the names and
        // signatures their list records carry: a client that asks after one comes online must
        // not learn an empty name.
        for (const TFriendRecord& r : contacts.Script().Friends) {
            TPresenceAccount a = presence.Account(r.LoginName);
            a.DisplayName = r.DisplayName;
            a.Watchword = r.Watchword;
            a.Mobile = r.Mobile;
            a.Tel = r.Tel;
            a.Email = r.Email;
            a.MemberKind = static_cast<uint16_t>(r.MemberKind);
            a.OnlineTime = r.OnlineTime;
            presence.AddAccount(a);
        }
        // The own record of a friend list carries the name and signature the account keeps,
        // so that they outlive a logout.
        contacts.CompleteOwnRecord = [this](TFriendRecord& me) {
            TPresenceAccount a = presence.Account(me.LoginName);
            if (!a.DisplayName.empty()) me.DisplayName = a.DisplayName;
            me.Watchword = a.Watchword;
        };
        // A real server knows every account's name, before any list of it was built too: an
        // account that never set one goes by the name its organisation gives it.
        presence.KnownName = [this](const std::string& login) { return contacts.ListedName(login); };
        // The people of a list carry the states of their sessions, not the script's: a
        // colleague who logged in first shows online to whoever comes after.
        contacts.ListedState = [this](const std::string& login) { return presence.SeenState(login); };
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
TLoopbackContacts& TStandaloneServices::Contacts() { return parts_->contacts; }
TLoopbackTeams& TStandaloneServices::Teams() { return parts_->teams; }

TLoopbackServices& TStandaloneServices::Services() { return parts_->services; }
TLoopbackRelay& TStandaloneServices::Relay() { return parts_->relay; }

} // namespace loopback
