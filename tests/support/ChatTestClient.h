// Logged-in clients on the loopback messaging server for the users and chat tests: the
// server with the areas those tests need, and clients that log in through the real connect
// thread, hello, cipher and login result. The server plays login (TLoopbackLogin), the box
// negotiation relay (TLoopbackRelay) and presence and chat (TLoopbackPresence).
//
// Threads: main thread (the client's socket events are delivered there while tests pump).
#pragma once
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackHeadImages.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"

#include <memory>
#include <string>
#include <vector>

namespace chattest {

// The loopback server with the three areas the chat tests need; the folder's
// ServerConfig.XML names it.
struct TChatServer {
    explicit TChatServer(testsupport::TProgramFolder& folder);
    // Stops the server first: its threads call into the areas below.
    ~TChatServer() { Server.Stop(); }
    testsupport::TProgramFolder& Folder;
    loopback::TLoopbackServer Server;
    loopback::TLoopbackLogin Login { Server };
    // Bound to a login by the presence area (one handler of type 2 answers, binds, announces).
    loopback::TLoopbackRelay Relay { Server, loopback::TRelayOptions { false, false } };
    loopback::TLoopbackPresence Presence { Server };
    // Head-image uploads and their HTTP downloads; made by EnableHeadImages, which also
    // names its address in the login result of later logins.
    std::unique_ptr<loopback::TLoopbackHeadImages> HeadImages;
    loopback::TLoopbackHeadImages& EnableHeadImages();
};

// A client of the server's folder logged in as login, its session up: friends (and the
// login itself, as the friend list has it) are put in its friend list by hand, and the upkeep
// threads the login started are stopped (these tests run the steps themselves). Boxes offer
// only 127.0.0.1; with direct false they offer no ports either, so every box stays relayed
// by the server. Ready() tells whether it worked, Failure() why not; Link() is the server's
// side of its connection.
std::unique_ptr<testsupport::TClientUnderTest> Wired(TChatServer& server, const std::string& login,
    const std::vector<std::string>& friends = {}, bool direct = false);

} // namespace chattest
