// Proxies the socket tests go through: dante (SOCKS 5) and tinyproxy (HTTP CONNECT) started
// as child processes on free loopback ports with their settings in a temporary folder, and
// a scripted NTLM proxy that checks the negotiate and authenticate messages against a known
// password before it opens the tunnel.
#pragma once
#include "SocketTestSupport.h"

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
    NtlmProxy(int targetPort, Expect expect);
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
    std::atomic<int> negotiates_ { 0 };
    std::atomic<int> accepted_ { 0 };
    mutable std::mutex mutex_;
    std::string lastError_;
    std::string lastWorkstation_;
    std::unique_ptr<ScriptedServer> server_;
};

} // namespace sockettest
