// A client object on the loopback messaging server for the users and chat tests: the
// server socket's hooks wired as the client wires them (send hook enciphers, read hook
// deciphers and dispatches on the main thread), the users and chat handlers registered,
// and the session marked as logged in after the login message reached the server.
//
// Threads: main thread (the socket's events are delivered there).
#pragma once
#include "LoopbackPresence.h"
#include "TalvaneClient.h"

#include <memory>
#include <string>

namespace chattest {

// A temporary program folder with the default settings files; removed by the destructor.
// The program folder and current login are process-wide: one per test.
class TProgramFolder {
public:
    TProgramFolder();
    ~TProgramFolder();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class TWiredClient {
public:
    // Connects to the loopback server on port, waits for the hello, sends a login message
    // for login and waits until the server recorded it. Friends are added to the client's
    // friend list (the login itself too, as the contact list does). All rights granted.
    TWiredClient(uint16_t port, loopback::TLoopbackPresence& presence, const std::string& login,
        const std::vector<std::string>& friends = {});
    ~TWiredClient();
    talvane::TTalvaneClient& operator*() { return *client_; }
    talvane::TTalvaneClient* operator->() { return client_.get(); }
    bool Ready() const { return ready_; }
    // The server side of this client's connection.
    std::shared_ptr<loopback::TLoopbackConnection> ServerSide() const { return serverSide_; }
    talvane::TServerDispatcher& Dispatcher() { return dispatcher_; }

private:
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::unique_ptr<talvane::TBotEncrypty> cipher_;
    talvane::TServerDispatcher dispatcher_ { talvane::TCipherRule::FromServer };
    std::shared_ptr<loopback::TLoopbackConnection> serverSide_;
    bool helloSeen_ = false;
    bool ready_ = false;
};

} // namespace chattest
