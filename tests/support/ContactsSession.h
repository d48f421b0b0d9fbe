// A client object in a program folder of its own, linked to a loopback server and taken
// to the logged-in state of a session, with the events of contact lists, registration and
// password change recorded. The session is started as a successful login result leaves
// it (logged in, the branches asked for); LoginName is the account.
//
// Threads: the test's (or bench's) thread is the main thread; everything here runs on it.
#pragma once
#include "LoopbackServer.h"
#include "TalvaneClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace contactstest {

struct TEvent {
    std::string Name;           // the event without "On"
    std::string Login;          // the login or list name it carried
    std::string Text;           // text, message or error
    int Number = 0;             // result type, accepted flag, received count
    uint32_t Tick = 0;
};

class TContactsSession {
public:
    // A fresh program folder with the shipped settings files.
    TContactsSession();
    ~TContactsSession();
    TContactsSession(const TContactsSession&) = delete;
    TContactsSession& operator=(const TContactsSession&) = delete;

    talvane::TTalvaneClient& Client() { return *client_; }
    const std::string& Folder() const { return folder_; }

    // Connects to server and waits for its hello (registration connects ask for the code
    // image then). False when no hello came.
    bool Connect(loopback::TLoopbackServer& server, uint8_t connectMode = 0);
    // Connect, then the state a successful login result leaves: logged in as loginName with
    // every right, the server's connection knowing the login, the branches (and teams)
    // asked for. Returns the server side of the link (null on failure).
    std::shared_ptr<loopback::TLoopbackConnection> StartSession(loopback::TLoopbackServer& server,
        const std::string& loginName);
    void Disconnect();
    // Points the client's server settings at server (for the real login and registration
    // connects, which go through the connect thread).
    void UseServer(loopback::TLoopbackServer& server);
    // Login through the login flow; waits for OnLoginResult or OnLoginFailed and returns
    // the result type (-1: failed or no answer).
    int LoginAndWait(const std::string& loginName, const std::string& password, int ms = 20000);

    std::vector<TEvent> Events() const { return events_; }
    size_t Count(const std::string& name) const;
    const TEvent* Last(const std::string& name) const;
    void ClearEvents() { events_.clear(); }
    bool PumpUntil(const std::function<bool()>& pred, int ms = 20000);
    bool WaitFor(const std::string& name, size_t count = 1, int ms = 20000);
    // Search results of the last OnSearchResult (copied in the event).
    std::vector<talvane::TSearchResultRecord> LastSearch;

private:
    void Record(TEvent e);
    std::string folder_;
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::vector<TEvent> events_;
    int hellos_ = 0;
};

} // namespace contactstest
