// The server side of users, presence and chat for the loopback messaging server: accounts
// with their friends, user information and extended information, remarks, presence
// broadcast to friends (type 8), state changes (type 9), and the relay of chat messages,
// acknowledgements, typing notices and shakes. A chat frame whose body names a sender other
// than the connection's logged-in login is refused (counted, never relayed).
//
// Threads: handlers run on the connections' reader threads; every method may be called
// from any thread.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace loopback {

struct TPresenceAccount {
    std::string Login;
    std::string DisplayName;
    std::string Watchword;
    std::string HeadImageHash;          // sent as it is, checked by the client
    uint8_t HeadImageFileType = 255;
    bool Camera = false, Microphone = false;
    uint16_t MemberKind = 0;
    std::string Mobile, Tel, Email;
    int64_t OnlineTime = 0;
    uint32_t ExVersion = 0;
    uint8_t Secret = 0;
    std::string ExText;                 // the items of type 42 after Version and Secret
    std::vector<std::string> Friends;
};

class TLoopbackPresence {
public:
    // Registers the handlers of types 2 (login: after the handler registered before, which
    // answers it, records the session's login and state and announces it), 6, 9, 23, 41,
    // 148, 58, 59, 70 and 160 on the server, answers heartbeats (30), and reports a closed
    // session offline. Create it after the login area and the relay, whose chat handlers it
    // replaces; stop the server before destroying it.
    explicit TLoopbackPresence(TLoopbackServer& server);

    // Every login counts as every other's friend (the stand-alone server).
    std::atomic<bool> AllFriends { false };

    // The name of an account that set none, as the server's organisation knows it; without
    // it such an account is nameless. Runs on the connections' threads with no lock of this
    // object held. Set before clients log in.
    std::function<std::string(const std::string& login)> KnownName;

    void AddAccount(const TPresenceAccount& account);
    // Friends both ways.
    void MakeFriends(const std::string& a, const std::string& b);
    TPresenceAccount Account(const std::string& login) const;
    void SetAccount(const TPresenceAccount& account);

    // The connection logged in as login (case ignored), or null.
    std::shared_ptr<TLoopbackConnection> ConnectionOf(const std::string& login) const;
    // The state login's friends see (hidden shows offline), once a session of login was
    // seen; nothing before. Offline once a closed session's friends are being told: a test
    // that logs the login in again waits for this, not for the link's close.
    std::optional<uint8_t> SeenState(const std::string& login) const;
    // The login of a connection ("" before its login).
    static std::string LoginOf(TLoopbackConnection& connection);
    // Marks a connection as logged in without a login message (tests that wire by hand).
    void NoteLogin(TLoopbackConnection& connection, const std::string& login, uint8_t state);

    // Sends the remark block the server keeps for owner's view of login.
    std::string RemarkBlock(const std::string& owner, const std::string& login) const;

    // Chat frames refused because their body named another sender.
    uint64_t RefusedSenders() const { return refusedSenders_; }
    // Frames relayed per type.
    uint64_t Relayed(uint8_t type) const;

    // Sends a frame to login's own connection and to each of its friends online.
    void SendToSelfAndFriends(const std::string& login, uint8_t type, const Bytes& body);

    // The body of a type 8 (presence) for login.
    static Bytes StateBody(const std::string& login, uint8_t state, const std::string& leave);

private:
    void OnLogin(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnChangeState(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnGetUserInformation(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnSetDisplayName(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnGetExInformation(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnModifyRemark(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnChat(TLoopbackConnection& c, const TReceivedFrame& f);
    void OnAck(TLoopbackConnection& c, const TReceivedFrame& f);
    // ConnectionOf, kept per reader thread while the server's connections and values stay.
    std::shared_ptr<TLoopbackConnection> ChatTargetOf(const std::string& login) const;
    // Presence of login as its friends see it (hidden shows as offline) to every friend
    // online, and the real state to login's own connection.
    void Announce(const std::string& login, uint8_t state, const std::string& leave);
    Bytes UserInformationBody(const std::string& viewer, const std::string& login) const;

    TLoopbackServer& server_;
    const uint64_t instance_;
    mutable std::mutex mutex_;
    std::mutex announceMutex_;   // taken before mutex_ and the connections' send locks
    std::map<std::string, TPresenceAccount> accounts_;                 // by lower-case login
    std::map<std::string, uint8_t> states_;                            // by lower-case login
    std::map<std::pair<std::string, std::string>, std::string> remarks_; // (owner, login) -> block
    std::atomic<uint64_t> refusedSenders_ { 0 };
    std::map<uint8_t, uint64_t> relayed_;
    std::vector<std::string> FriendsOf(const std::string& login) const;
};

} // namespace loopback
