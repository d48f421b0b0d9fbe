// The loopback server of the whole-program tests that log alice in: alice and bob are each
// other's friends (one friend list for both), and bob is logged in through a client of the
// test's own. Ready() tells whether bob got in, Failure() why not.
#pragma once
#include "tests/support/ChatTestClient.h"
#include "tests/support/LoopbackContacts.h"

#include "core/users/TalvaneUser.h"
#include "core/contacts/TalvaneClientContacts.h"

#include <memory>

namespace programrun {

struct TAliceAndBob {
    TAliceAndBob()
    {
        loopback::TContactsScript script;
        for (const char* login : { "alice", "bob" }) {
            loopback::TFriendRecord record;
            record.LoginName = login;
            record.DisplayName = login[0] == 'a' ? "Alice" : "Bob";
            record.State = login[0] == 'b' ? talvane::stOnline : record.State;
            script.Friends.push_back(record);
            // Information requests are answered with the list's name, as a real server does: an
            // empty one would rename an open chat window to the login a second after it opens.
            loopback::TPresenceAccount account = Server.Presence.Account(login);
            account.DisplayName = record.DisplayName;
            Server.Presence.AddAccount(account);
        }
        Contacts = std::make_unique<loopback::TLoopbackContacts>(Server.Server, script);
        Server.Presence.MakeFriends("alice", "bob");
        BobUnderTest = chattest::Wired(Server, "bob", { "alice" });
    }
    bool Ready() const { return BobUnderTest->Ready(); }
    std::string Failure() const { return BobUnderTest->Failure(); }
    testsupport::TClientUnderTest& Bob() { return *BobUnderTest; }
    // How bob sees alice (-1: not on his list).
    int AliceSeenAs()
    {
        talvane::TTalvaneUser* seen = Bob()->Contacts().Friends().Find("alice");
        return seen ? int(seen->LoginState) : -1;
    }

    testsupport::TProgramFolder Folder;
    chattest::TChatServer Server { Folder };
    std::unique_ptr<loopback::TLoopbackContacts> Contacts;
    std::unique_ptr<testsupport::TClientUnderTest> BobUnderTest;
};

} // namespace programrun
