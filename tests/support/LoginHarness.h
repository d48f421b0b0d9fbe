// A client object in a program folder of its own, pointed at loopback servers, with its
// session events recorded: the starting point of every test that needs a logged-in client.
//
// Threads: the test's thread is the main thread; everything here runs on it.
#pragma once
#include "TalvaneClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace logintest {

struct TRecordedEvent {
    std::string Name;           // the event without "On": "LoginResult", "Disconnected", ...
    std::string Text;           // the result message or the error text
    int Type = -1;              // the result type of LoginResult
    bool OnMainThread = true;
};

class TLoginHarness {
public:
    // A fresh program folder with the shipped settings files and the language file.
    TLoginHarness();
    // Logs out, frees the client and waits for every socket thread to end.
    ~TLoginHarness();
    TLoginHarness(const TLoginHarness&) = delete;
    TLoginHarness& operator=(const TLoginHarness&) = delete;

    const std::string& Folder() const { return folder_; }
    // Writes ServerConfig.XML; takes effect for clients made afterwards.
    void SetServer(const std::string& hosts, int port);

    // Makes the client (freeing an earlier one), listening for peers from a free port range.
    talvane::TTalvaneClient& MakeClient(talvane::TTalvaneClientOptions options = {});
    talvane::TTalvaneClient& Client() { return *client_; }
    void FreeClient();

    std::vector<TRecordedEvent> Events() const { return events_; }
    std::vector<std::string> EventNames() const;
    size_t Count(const std::string& name) const;
    void ClearEvents() { events_.clear(); }
    // Pumps the main thread until pred holds (bounded by ms of real time).
    bool PumpUntil(const std::function<bool()>& pred, int ms = 20000);
    // Pumps until an event of that name arrived (counting from index `from`); returns it.
    const TRecordedEvent* WaitForEvent(const std::string& name, size_t from = 0, int ms = 20000);
    // Pumps until the connect thread has ended.
    bool WaitConnectThreadEnded(int ms = 20000);

    // Login as name/password and wait for the result or the failure.
    const TRecordedEvent* LoginAndWait(const std::string& name, const std::string& password, int ms = 20000);

private:
    void Record(TRecordedEvent event);
    std::string folder_;
    std::unique_ptr<talvane::TTalvaneClient> client_;
    std::vector<TRecordedEvent> events_;
};

} // namespace logintest
