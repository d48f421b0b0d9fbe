// Proxies the socket tests go through: dante (SOCKS 5) and tinyproxy (HTTP CONNECT) started
// as child processes on free loopback ports with their settings in a temporary folder, and
// a scripted NTLM proxy that checks the negotiate and authenticate messages against a known
// password before it opens the tunnel.
#pragma once
#include "tests/support/SocketTestSupport.h"

#include <functional>
#include <memory>
#include <string>

namespace sockettest {

class DanteProxy {
public:
    enum class Auth { None, Username };
    // Starts danted; Ok() tells whether it listens.
    explicit DanteProxy(Auth auth);
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    std::string Log() const;

private:
    TempDir dir_;
    int port_ = 0;
    bool ok_ = false;
    std::unique_ptr<ChildProcess> process_;
};

class TinyProxy {
public:
    // connectPort: the only port CONNECT may reach. With a user, Basic authorisation is
    // required.
    TinyProxy(int connectPort, const std::string& user = {}, const std::string& password = {});
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    std::string Log() const;

private:
    TempDir dir_;
    int port_ = 0;
    bool ok_ = false;
    std::unique_ptr<ChildProcess> process_;
};

// HTTP CONNECT with NTLM: a request without NTLM gets 407 "Proxy-Authenticate: NTLM" and
// the connection closes; a type-1 message gets a 407 with a fixed challenge (and a body the
// client must skip); a type-3 message whose NTLMv2 proof matches the known password opens
// a tunnel to the target port (relaying both ways); anything else gets 407 again.
class NtlmProxy {
public:
    struct Expect {
        std::string user;
        std::string password;
        std::string domain;
    };
    // chunked: the body of the challenge answer comes in chunked transfer coding.
    NtlmProxy(int targetPort, Expect expect, bool chunked = false);
    int Port() const { return server_->Port(); }
    // What the proxy saw, for the test to report.
    int NegotiatesSeen() const { return negotiates_.load(); }
    int AuthenticatesAccepted() const { return accepted_.load(); }
    std::string LastError() const;
    std::string LastWorkstation() const;

private:
    void Serve(ScriptedConnection& c);
    int targetPort_;
    Expect expect_;
    bool chunked_;
    std::atomic<int> negotiates_ { 0 };
    std::atomic<int> accepted_ { 0 };
    mutable std::mutex mutex_;
    std::string lastError_;
    std::string lastWorkstation_;
    std::unique_ptr<ScriptedServer> server_;
};

// A SOCKS 5 proxy whose every reply is scripted: the selected method, the user name and
// password it accepts, the CONNECT reply (sent in one piece or byte by byte), bytes sent
// right behind that reply as if the target spoke at once, and whether it then relays to a
// port. It records what the client sent.
class ScriptedSocks5Proxy {
public:
    struct Script {
        uint8_t method = 0x00;
        std::string user; // accepted with method 02
        std::string password;
        // The whole CONNECT reply; empty: 05 00 00 01 127.0.0.1 and port 1080.
        std::string reply;
        bool split = false;
        std::string behindReply;
        bool closeAfterReply = false;
        int relayPort = 0;
        // Runs on the connection's thread before the CONNECT reply goes out: a test may hold
        // the reply back (a slow proxy or target) for a bounded time.
        std::function<void()> beforeReply;
    };
    explicit ScriptedSocks5Proxy(Script script);
    int Port() const { return server_->Port(); }
    std::string Greeting() const;
    std::string Auth() const;
    std::string Request() const;

private:
    void Serve(ScriptedConnection& c);
    Script script_;
    mutable std::mutex mutex_;
    std::string greeting_, auth_, request_;
    std::unique_ptr<ScriptedServer> server_;
};

// An HTTP proxy that answers the n-th request head with the n-th scripted answer (the
// last one repeats), sent whole or in pieces, and relays to relayPort after a 200 answer.
// Each answer may close the connection behind it.
class ScriptedHttpProxy {
public:
    struct Answer {
        std::string text;
        bool split = false;
        bool close = false;
    };
    ScriptedHttpProxy(std::vector<Answer> answers, int relayPort = 0);
    int Port() const { return server_->Port(); }
    std::vector<std::string> Requests() const;
    int Connections() const { return server_->AcceptedCount(); }

private:
    void Serve(ScriptedConnection& c);
    std::vector<Answer> answers_;
    int relayPort_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::unique_ptr<ScriptedServer> server_;
};

} // namespace sockettest
