// The client under test: a TTalvaneClient in a program folder (its own, or one shared with
// other clients of the test), its events recorded, and the ways into a session the tests
// need: the real login flow against a loopback server, or a link connected and marked
// logged in by hand, as a successful login result leaves it.
//
// Threads: the test's thread is the main thread; everything here runs on it and pumps it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramFolder.h"
#include "core/session/TalvaneClient.h"

namespace testsupport {

// One recorded event: its name without "On" ("LoginResult", "ListIncomplete", ...).
struct TEvent {
    std::string Name;
    std::string Login;          // the login or list name it carried
    std::string Text;           // text, message or error
    int Number = 0;             // result type, accepted flag, received count
    int Type = -1;              // the result type of LoginResult, else -1
    platform::Tick Tick = 0;
    bool OnMainThread = true;
};

class TClientUnderTest {
public:
    // In a program folder of its own.
    TClientUnderTest();
    // In a folder that several clients of one test share (one user each).
    explicit TClientUnderTest(TProgramFolder& folder);
    // Ends the session, frees the client and waits for its socket threads.
    ~TClientUnderTest();
    TClientUnderTest(const TClientUnderTest&) = delete;
    TClientUnderTest& operator=(const TClientUnderTest&) = delete;

    const std::string& Folder() const { return folder_->Path(); }
    TProgramFolder& ProgramFolder() { return *folder_; }
    // Writes ServerConfig.XML; takes effect for clients made afterwards.
    void SetServer(const std::string& hosts, int port) { folder_->SetServer(hosts, port); }
    // Points the client's own server settings at server (its setters save them).
    void UseServer(loopback::TLoopbackServer& server);

    // Makes the client (freeing an earlier one), listening for peers from a free port.
    talvane::TTalvaneClient& MakeClient(talvane::TTalvaneClientOptions options = {});
    // The client, made with the default options on first use.
    talvane::TTalvaneClient& Client();
    talvane::TTalvaneClient& operator*() { return Client(); }
    talvane::TTalvaneClient* operator->() { return &Client(); }
    void FreeClient();
    // Frees the client as it stands, in the middle of whatever it does: no logout, no
    // disconnect, only its destructor.
    void DestroyClient() { client_.reset(); }

    // ---- events ----
    std::vector<TEvent> Events() const { return events_; }
    std::vector<std::string> EventNames() const;
    size_t Count(const std::string& name) const;
    const TEvent* Last(const std::string& name) const;
    void ClearEvents() { events_.clear(); }
    // Pumps the main thread until pred holds (bounded by ms of real time).
    bool PumpUntil(const std::function<bool()>& pred, int ms = 20000);
    // Until count events of that name have been recorded.
    bool WaitFor(const std::string& name, size_t count = 1, int ms = 20000);
    // Until an event of that name arrived (counting from index `from`); returns it.
    const TEvent* WaitForEvent(const std::string& name, size_t from = 0, int ms = 20000);
    bool WaitConnectThreadEnded(int ms = 20000);
    // The records of the last OnSearchResult.
    std::vector<talvane::TSearchResultRecord> LastSearch;

    // ---- into a session ----
    // Logs in through the login flow and waits for the result or the failure.
    const TEvent* LoginAndWait(const std::string& name, const std::string& password, int ms = 20000);
    // The same; the result type, or -1 for a failure or no answer.
    int LoginResultType(const std::string& name, const std::string& password, int ms = 20000);
    // Connects to server by hand and waits for its hello (a registration connect asks for
    // the code image then). False when no hello came.
    bool Connect(loopback::TLoopbackServer& server, uint8_t connectMode = 0);
    // Connect, then the state a successful login result leaves: logged in as loginName with
    // these rights, the server's connection bound to the login; with askLists the teams and
    // the branches are asked for. The server's side of the link (null on failure).
    std::shared_ptr<loopback::TLoopbackConnection> StartSession(loopback::TLoopbackServer& server,
        const std::string& loginName, const std::string& rights = std::string(36, '1'), bool askLists = true);
    // The server's side of this client's link (StartSession's, or one a helper found).
    std::shared_ptr<loopback::TLoopbackConnection> Link() const { return link_; }
    void SetLink(std::shared_ptr<loopback::TLoopbackConnection> link) { link_ = std::move(link); }
    bool Ready() const { return link_ != nullptr; }
    // Why a helper could not start the session.
    const std::string& Failure() const { return failure_; }
    void SetFailure(std::string why) { failure_ = std::move(why); }
    // Closes the link (the session clean-up runs) and leaves the session.
    void Disconnect();
    // Stops the state checker and the list watcher the login started: for tests that run
    // the upkeep steps themselves, on a clock they may set after the login (the threads
    // would take that clock's jump for minutes of silence).
    void StopUpkeep();

private:
    void Record(TEvent e) { events_.push_back(std::move(e)); }
    void AssignEvents(talvane::TTalvaneClient& c);

    std::unique_ptr<TProgramFolder> ownFolder_;
    TProgramFolder* folder_ = nullptr;
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::shared_ptr<loopback::TLoopbackConnection> link_;
    std::vector<TEvent> events_;
    std::string failure_;
    int hellos_ = 0;
};

// Registers the hello handler of a link a test opens by hand on a bare client: it takes the
// session key and counts the hellos in hellos (which must outlive the client).
void TakeHelloKeys(talvane::TTalvaneClient& client, int& hellos);

} // namespace testsupport
