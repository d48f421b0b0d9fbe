// Logged-in client objects on the loopback messaging server for the users and chat tests:
// one program folder whose ServerConfig.XML names the loopback server, and clients that
// log in through the real connect thread, hello, cipher and login result. The server plays
// login (TLoopbackLogin), the box negotiation relay (TLoopbackRelay) and presence and chat
// (TLoopbackPresence).
//
// Threads: main thread (the client's socket events are delivered there while tests pump).
#pragma once
#include "LoopbackHeadImages.h"
#include "LoopbackLogin.h"
#include "LoopbackPresence.h"
#include "LoopbackRelay.h"
#include "TalvaneClient.h"

#include <memory>
#include <string>
#include <vector>

namespace chattest {

// A temporary program folder with the shipped settings and language files; removed by the
// destructor. The program folder and current login are process-wide: one per test.
class TProgramFolder {
public:
    TProgramFolder();
    ~TProgramFolder();
    const std::string& Path() const { return path_; }
    // Writes ServerConfig.XML; clients made afterwards log in there.
    void SetServer(uint16_t port);

private:
    std::string path_;
};

// The loopback server with the three areas the chat tests need.
struct TChatServer {
    explicit TChatServer(TProgramFolder& folder);
    // Stops the server first: its threads call into the areas below.
    ~TChatServer() { Server.Stop(); }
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

class TWiredClient {
public:
    // Makes a client, logs in as login and waits for the session. Friends (and the login
    // itself, as the friend list has it) are put in the client's friend list by hand.
    // Boxes offer only 127.0.0.1; with direct false they offer no ports either, so every
    // box stays relayed by the server.
    TWiredClient(TChatServer& server, const std::string& login, const std::vector<std::string>& friends = {},
        bool direct = false);
    // Logs out and frees the client.
    ~TWiredClient();
    talvane::TTalvaneClient& operator*() { return *client_; }
    talvane::TTalvaneClient* operator->() { return client_.get(); }
    bool Ready() const { return ready_; }
    // Why the login did not complete.
    const std::string& Failure() const { return failure_; }
    // The server side of this client's connection.
    std::shared_ptr<loopback::TLoopbackConnection> ServerSide() const { return serverSide_; }

private:
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::shared_ptr<loopback::TLoopbackConnection> serverSide_;
    bool ready_ = false;
    std::string failure_;
};

} // namespace chattest
