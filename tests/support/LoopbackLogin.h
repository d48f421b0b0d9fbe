// The server side of connecting and logging in, played by the loopback server: the hello
// in each password mode (the server's greeting), the salt of password mode 2 through the
// database procedure "GetUserPassword", validation of every login message, and the login
// result of every type, refusals and rights strings included. Redirects, silence and dead
// entries of a server list come from the loopback server's own options and from ports that
// nothing listens on.
//
// Threads: the handlers run on the connections' reader threads; every method may be called
// from any thread.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace loopback {

// The default port of the stand-alone loopback server, which the shipped ServerConfig.XML
// names.
inline constexpr uint16_t kDefaultLoginPort = 17000;

struct TLoginAccount {
    std::string Password;   // UTF-8
    // The salt "GetUserPassword" hands out for password mode 2 (any salt crypt(3) takes).
    std::string Salt = "$6$loopbacksalt$";
    // The rights string of the result; "1" at a position grants that right.
    std::string Rights = std::string(36, '1');
    // What the server keeps once an account was registered or its password changed: the
    // digest the client sent (the password itself is then unknown). When set, a login's
    // digest must equal it.
    std::string StoredDigest;
};

// How the server answers. Changed with SetScript between logins.
struct TLoginScript {
    // Accounts by login name (compared without regard to case). With none, every name and
    // password is accepted (the stand-alone server's default).
    std::map<std::string, TLoginAccount> Accounts;
    // Answer with this result type whatever the password (refusals and rtCanUpdate).
    std::optional<uint8_t> ForcedResult;
    // The result message (types 1, 2 and 5).
    std::string ResultMessage;
    // Refuse with rtVersionError unless the client sends this version (0: any version).
    uint32_t RequiredVersion = 0;
    // Accept the login message but never answer it (the client times out).
    bool NeverAnswer = false;
    // Close this many new connections at once, before the greeting (a dead server that
    // still accepts).
    int DropConnections = 0;
    // The login name the result writes back (empty: as the client sent it).
    std::string ResultLoginName;

    // Session data of a successful result.
    std::string HeadImageURLBase = "http://127.0.0.1/heads";
    std::string FaceURLBase = "http://127.0.0.1/faces";
    std::string NetWorkDiskServer = "127.0.0.1";
    uint16_t NetWorkDiskPort = 8021;
    std::string WebApplicationURL = "http://127.0.0.1/app?u=[%LoginName%]";
    std::string WebApplicationLogoutURL = "http://127.0.0.1/logout";
    std::string HomePageURL = "http://127.0.0.1/home";
    std::string SessionString1 = "one";
    std::string SessionString2 = "two";
    std::string VersionCaption = "Loopback 1.0";
    uint8_t ServerKind = 0;
    bool FriendMode = true;
};

// One login message as the server read it.
struct TLoginAttempt {
    int Connection = 0;
    uint32_t Version = 0;
    std::string LoginName;      // UTF-8
    std::string Digest;         // as sent
    std::string MachineCode;
    uint8_t State = 0;
    std::string LeaveMessage;   // UTF-8
    bool SaltAsked = false;     // "GetUserPassword" ran on this link before
    // Why the message was not well formed (empty: it was), e.g. "trailing bytes".
    std::string Malformed;
    uint8_t Result = 0xFF;      // the result type sent; 0xFF: none
};

class TLoopbackLogin {
public:
    // Registers the handlers of types 2 (login) and 255 (database procedures) on server, and
    // its greeting. The hello's password mode is the server's option. The handlers keep what
    // they need alive themselves, so this object may go before the server.
    TLoopbackLogin(TLoopbackServer& server, TLoginScript script = {});

    void SetScript(TLoginScript script);
    TLoginScript Script() const;

    std::vector<TLoginAttempt> Attempts() const;
    // Waits until at least count login messages arrived.
    bool WaitForAttempts(size_t count, int timeoutMs = kDefaultWaitMs);
    // "GetUserPassword" requests seen.
    int SaltRequests() const;

    // The digest a client sends for password in the given mode and salt (GBK bytes).
    static std::string DigestFor(uint8_t passwordMode, const std::string& password, const std::string& salt);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that refuses connections (nothing listens there): a dead entry of a
// server list.
uint16_t DeadLoopbackPort();

} // namespace loopback
