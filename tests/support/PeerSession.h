// One logged-in party for box and stream tests: the real socket, frame, link cipher and
// dispatcher on the client side, with its own box list, peer listener and stream registry,
// so several parties live in one test process. It sends the login frame (type 2) for the
// scripted server to learn its name; it does not wait for a login result.
//
// Threads: create, use and destroy on the main thread (platform::SetMainThread()); frames of
// the server connection and of user boxes' links are handled there while the test pumps
// (platform::ProcessMessagesFor), except those the dispatcher's read-thread handlers take
// on the connection's receive thread.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/BlockingTCPServer.h"
#include "core/net/BotEncrypty.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/net/ServerDispatcher.h"
#include "core/streams/TalvanePtoPBox.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

struct TPeerSessionOptions {
    bool Listen = true;                 // open a listener for peers
    std::string Proxy {};               // "127.0.0.1:port" of a SOCKS 5 proxy for peer links
};

class TPeerSession {
public:
    TPeerSession(std::string login, uint16_t serverPort, TPeerSessionOptions options = {});
    ~TPeerSession();
    TPeerSession(const TPeerSession&) = delete;
    TPeerSession& operator=(const TPeerSession&) = delete;

    // Connected and the hello taken (pumps up to timeoutMs).
    bool WaitReady(int timeoutMs = 20000);

    const std::string Login;
    talvane::TPtoPBoxList& Boxes() { return *boxes_; }
    talvane::TResponsionStreamRegistry& Streams() { return streams_; }
    talvane::TServerDispatcher& Dispatcher() { return dispatcher_; }
    talvane::TBlockingTCPClient& Connection() { return connection_; }
    uint16_t ListenPort() const;
    talvane::TBlockingTCPServer* Listener() { return listener_.get(); }
    // Frames of the server connection that no handler took.
    std::vector<talvane::TFrame> Unhandled;
    // Closes the listener (its connections go too).
    void CloseListener();

private:
    talvane::TBlockingTCPClient connection_;
    talvane::TBotEncrypty cipher_;
    talvane::TServerDispatcher dispatcher_ { talvane::TCipherRule::FromServer };
    std::unique_ptr<talvane::TBlockingTCPServer> listener_;
    std::unique_ptr<talvane::TPtoPBoxList> boxes_;
    talvane::TResponsionStreamRegistry streams_;
    std::atomic<bool> ready_ { false };
    TPeerSessionOptions options_;
};

} // namespace loopback
