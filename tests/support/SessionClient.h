// Clients in a session with the loopback server, for the tests of the areas that need a
// logged-in client: the program folder with its shipped settings in a temporary folder,
// and a client connected to the server, its hello taken and its session marked logged in
// under a login name (the server's session is bound to the same name).
//
// Threads: main thread (the test's), which also pumps the clients' events.
#pragma once
#include <memory>
#include <string>

#include "LoopbackServer.h"
#include "TalvaneClient.h"

namespace sessiontest {

// A temporary program folder with the shipped settings files; removed with the object.
class TProgramFolder {
public:
    TProgramFolder();
    ~TProgramFolder();
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;
    const std::string& Path() const { return dir_; }

private:
    std::string dir_;
};

// Registers the hello handler of a link the test opens by hand: it takes the session key
// from the hello and counts the hellos in hellos (which must outlive the client).
void TakeHelloKeys(talvane::TTalvaneClient& client, int& hellos);

class TSessionClient {
public:
    // Connects, takes the hello and binds the server's new connection to loginName.
    // rights: the session's rights string (every right by default).
    TSessionClient(loopback::TLoopbackServer& server, const std::string& loginName,
        const std::string& rights = std::string(36, '1'));
    ~TSessionClient();
    TSessionClient(const TSessionClient&) = delete;
    TSessionClient& operator=(const TSessionClient&) = delete;

    talvane::TTalvaneClient& Client() { return *client_; }
    talvane::TTalvaneClient* operator->() { return client_.get(); }
    // The server's side of this client's link.
    std::shared_ptr<loopback::TLoopbackConnection> Link() const { return link_; }
    bool Ready() const { return link_ != nullptr; }

private:
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::shared_ptr<loopback::TLoopbackConnection> link_;
    int hellos_ = 0;
};

} // namespace sessiontest
