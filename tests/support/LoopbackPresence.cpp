// Server side of users, presence and chat: see LoopbackPresence.h.
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackTargetCache.h"

#include "platform/Encoding.h"
#include "core/chat/TalvaneChat.h"
#include "core/contacts/TalvaneLists.h"

using namespace talvane;

namespace loopback {

namespace {
// The connection value that holds the session's login. It is separate from the "login" value the
// login area sets; an empty one means this area has seen no login on the link.
const char* const kLoginKey = "presence.login";

// Gives each presence object its own number, starting at 1, so an entry in the per-thread cache
// can be told from one left by an earlier object, even one at the same address.
std::atomic<uint64_t> gPresences { 0 };

// One cache per reader thread, so lookups need no lock. All presence objects used on a thread
// share it, which is why instance_ is part of the lookup.
thread_local TTargetCache tChatTarget;
}

// Installs the handlers that turn a login into a known session, pass its state to friends and
// relay chat between sessions. Everything hangs on the login stored on the connection by
// NoteLogin: handlers read it to know who is asking, and ConnectionOf searches for it to find a
// receiver.
TLoopbackPresence::TLoopbackPresence(TLoopbackServer& server)
    : server_(server)
    , instance_(++gPresences)
{
    // The login area (and the relay's binding) answer the login first.
    TLoopbackServer::THandler before = server_.Handler(mtLogin);
    // Wraps the login handler present at this moment, so the login area must be set up before this
    // object. Running it first means the client has its login result before any state frames
    // arrive.
    server_.On(mtLogin, [this, before](TLoopbackConnection& c, const TReceivedFrame& f) {
        if (before) before(c, f);
        OnLogin(c, f);
    });
    server_.OnDisconnect([this](TLoopbackConnection& c) {
        std::string login = LoginOf(c);
        // Offline is announced only if no other open connection carries the login, so a client
        // that has already reconnected is not shown as gone.
        if (!login.empty() && !ConnectionOf(login)) Announce(login, stOffline, "");
    });
    server_.On(mtChangeState, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnChangeState(c, f); });
    server_.On(mtGetUserInformation,
        [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnGetUserInformation(c, f); });
    server_.On(mtSetDisplayNameAndWatchword,
        [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnSetDisplayName(c, f); });
    server_.On(mtGetUserExInformation,
        [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnGetExInformation(c, f); });
    server_.On(mtModifyRemark, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnModifyRemark(c, f); });
    // These three types share a handler because it reads only the receiver and sender at the front
    // of the body and forwards the rest unread.
    for (uint8_t type : {mtMessage, mtInputting, mtShakeWindow})
        server_.On(type, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnChat(c, f); });
    server_.On(mtMessageAck, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnAck(c, f); });
    // A heartbeat goes both ways: the client's silence watchdog counts from the last frame
    // received, so a quiet session lives on the answers.
    server_.On(mtHeartbeat, [](TLoopbackConnection& c, const TReceivedFrame&) { c.Send(mtHeartbeat, {}); });
}

void TLoopbackPresence::AddAccount(const TPresenceAccount& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the entry whole, friends included; to change one field, start from the copy Account
    // returns.
    accounts_[LowerKey(account.Login)] = account;
}

void TLoopbackPresence::SetAccount(const TPresenceAccount& account) { AddAccount(account); }

// Never fails: an unknown login gives a default account that carries just that name, and nothing
// is stored for it.
TPresenceAccount TLoopbackPresence::Account(const std::string& login) const
{
    TPresenceAccount a;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = accounts_.find(LowerKey(login));
        if (it != accounts_.end())
            a = it->second;
        else
            a.Login = login;
    }
    // KnownName is called after the lock is released, so a callback that uses this object does not
    // deadlock on mutex_.
    if (a.DisplayName.empty() && KnownName) a.DisplayName = KnownName(a.Login);
    return a;
}

void TLoopbackPresence::MakeFriends(const std::string& a, const std::string& b)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates missing accounts on the way, keeping the spelling given here as their login. The
    // friendship is entered on both sides; a second call for the same pair would list each friend
    // twice.
    auto& x = accounts_[LowerKey(a)];
    if (x.Login.empty()) x.Login = a;
    x.Friends.push_back(b);
    auto& y = accounts_[LowerKey(b)];
    if (y.Login.empty()) y.Login = b;
    y.Friends.push_back(a);
}

std::optional<uint8_t> TLoopbackPresence::SeenState(const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(LowerKey(login));
    if (it == states_.end()) return std::nullopt;
    // Reports what others see: a hidden user counts as offline. An empty result means that no
    // state was ever announced for the login.
    return it->second == stHidden ? static_cast<uint8_t>(stOffline) : it->second;
}

std::string TLoopbackPresence::LoginOf(TLoopbackConnection& connection) { return connection.Value(kLoginKey); }

std::shared_ptr<TLoopbackConnection> TLoopbackPresence::ConnectionOf(const std::string& login) const
{
    // The open test skips a session that has closed but is still listed, which the disconnect
    // handler and the friends' sends depend on.
    return server_.FindConnection(
        [&](TLoopbackConnection& c) { return c.IsOpen() && SameText(LoginOf(c), login); });
}

uint64_t TLoopbackPresence::Relayed(uint8_t type) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = relayed_.find(type);
    return it == relayed_.end() ? 0 : it->second;
}

Bytes TLoopbackPresence::StateBody(const std::string& login, uint8_t state, const std::string& leave)
{
    TFrameWriter w(mtUserStateChanged);
    w.ShortString(login).Byte(state);
    // The leave text is written only for the leave state, so readers must look at the state byte
    // before expecting it.
    if (state == stLeave) w.ShortString(leave);
    Bytes frame = w.Finish();
    return Bytes(frame.begin() + kFrameHeaderSize, frame.end());
}

std::vector<std::string> TLoopbackPresence::FriendsOf(const std::string& login) const
{
    // Without AllFriends the account's list decides, online or not. With it, everyone logged in on
    // an open connection is a friend, except the login itself. Account locks mutex_, so callers
    // must not hold it.
    if (!AllFriends) return Account(login).Friends;
    std::vector<std::string> all;
    for (const auto& c : server_.Connections()) {
        std::string other = LoginOf(*c);
        if (c->IsOpen() && !other.empty() && !SameText(other, login)) all.push_back(other);
    }
    return all;
}

void TLoopbackPresence::NoteLogin(TLoopbackConnection& c, const std::string& login, uint8_t state)
{
    // Must come before Announce, which finds the newcomer's own connection through this value.
    c.SetValue(kLoginKey, login);
    Announce(login, state, "");
    // The friends already online, as the newcomer's client learns them.
    std::vector<std::string> friends = FriendsOf(login);
    for (const std::string& f : friends) {
        uint8_t s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = states_.find(LowerKey(f));
            // The lock covers only this lookup and is released before sending, so a slow
            // connection does not hold up the other users of states_.
            s = it == states_.end() ? stOffline : it->second;
        }
        // A hidden friend is treated as offline and so is not mentioned to the newcomer at all.
        if (s == stHidden) s = stOffline;
        if (s != stOffline) c.Send(mtUserStateChanged, StateBody(f, s, ""));
    }
}

void TLoopbackPresence::OnLogin(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    // The fields are read in wire order just to get past them: version, then after the login the
    // digest and the machine code. Only login and state matter here.
    r.U32();
    std::string login = r.ShortString();
    r.ShortString();
    r.ShortString();
    uint8_t state = r.Byte();
    NoteLogin(c, login, state);
}

void TLoopbackPresence::Announce(const std::string& login, uint8_t state, const std::string& leave)
{
    // One announcement at a time: the offline of a closed session reaches its friends before
    // the online of the next session of that login, as they were seen.
    std::lock_guard<std::mutex> order(announceMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored unmasked, hidden included; SeenState, NoteLogin and the lines below do the
        // masking when they read it.
        states_[LowerKey(login)] = state;
    }
    // Called with mutex_ released, since FriendsOf may lock it through Account.
    std::vector<std::string> friends = FriendsOf(login);
    // Friends are shown a hidden user as offline, while the user's own client gets the true state
    // in the last send.
    uint8_t shown = state == stHidden ? static_cast<uint8_t>(stOffline) : state;
    Bytes toFriends = StateBody(login, shown, leave);
    for (const std::string& f : friends)
        if (auto conn = ConnectionOf(f)) conn->Send(mtUserStateChanged, toFriends);
    if (auto own = ConnectionOf(login)) own->Send(mtUserStateChanged, StateBody(login, state, leave));
}

void TLoopbackPresence::OnChangeState(TLoopbackConnection& c, const TReceivedFrame& f)
{
    std::string login = LoginOf(c);
    // A state change before login is ignored, as there is no name to announce it under.
    if (login.empty()) return;
    TFrameReader r = f.Reader();
    uint8_t state = r.Byte();
    std::string leave = state == stLeave ? r.ShortString() : std::string();
    Announce(login, state, leave);
}

std::string TLoopbackPresence::RemarkBlock(const std::string& owner, const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is the ordered pair of who wrote the remark and whom it is about, so two users'
    // remarks on each other are separate. Without an entry the block has its three lines, each set
    // to NONE.
    auto it = remarks_.find({LowerKey(owner), LowerKey(login)});
    return it == remarks_.end() ? std::string("NONE\nNONE\nNONE") : it->second;
}

// The viewer affects only the remark block; the rest is the account as stored, or the defaults for
// an unknown login.
Bytes TLoopbackPresence::UserInformationBody(const std::string& viewer, const std::string& login) const
{
    TPresenceAccount a = Account(login);
    TFrameWriter w(mtUserInformation);
    w.ShortString(a.Login).ShortString(a.DisplayName).ShortString(a.Watchword).ShortString(RemarkBlock(viewer, login));
    // The hash goes out as a length byte followed by its bytes: a 32-digit hex hash gives 32, and
    // no image gives 0 with nothing after it.
    w.Byte(static_cast<uint8_t>(a.HeadImageHash.size()));
    w.Bytes(a.HeadImageHash);
    w.Byte(a.HeadImageFileType).Bool(a.Camera).Bool(a.Microphone).IPv4("127.0.0.1").U16(a.MemberKind);
    w.ShortString(a.Mobile).ShortString(a.Tel).ShortString(a.Email).I64(a.OnlineTime);
    Bytes frame = w.Finish();
    return Bytes(frame.begin() + kFrameHeaderSize, frame.end());
}

void TLoopbackPresence::OnGetUserInformation(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    r.Byte();
    // The login fills the rest of the body without a length prefix, unlike in the other requests,
    // so the leading byte has to be skipped first.
    std::string login = r.RestText();
    c.Send(mtUserInformation, UserInformationBody(LoginOf(c), login));
}

void TLoopbackPresence::SendToSelfAndFriends(const std::string& login, uint8_t type, const Bytes& body)
{
    // The owner is served first. Whoever has no open connection is left out, and nothing is kept
    // for later delivery.
    if (auto own = ConnectionOf(login)) own->Send(type, body);
    for (const std::string& f : FriendsOf(login))
        if (auto conn = ConnectionOf(f)) conn->Send(type, body);
}

void TLoopbackPresence::OnSetDisplayName(TLoopbackConnection& c, const TReceivedFrame& f)
{
    std::string login = LoginOf(c);
    if (login.empty()) return;
    TFrameReader r = f.Reader();
    // Works on a copy of the account so that the fields not in this message, such as the head
    // image, are kept when it is written back.
    TPresenceAccount a = Account(login);
    a.DisplayName = r.ShortString();
    a.Watchword = r.ShortString();
    SetAccount(a);
    TFrameWriter w(mtBaseInformationChanged);
    w.ShortString(a.Login).ShortString(a.DisplayName).ShortString(a.Watchword);
    Bytes frame = w.Finish();
    Bytes body(frame.begin() + kFrameHeaderSize, frame.end());
    // Sent on the asking connection itself rather than through ConnectionOf, which might find
    // another session of the same login.
    c.Send(mtBaseInformationChanged, body);
    for (const std::string& fr : FriendsOf(login))
        if (auto conn = ConnectionOf(fr)) conn->Send(mtBaseInformationChanged, body);
}

void TLoopbackPresence::OnGetExInformation(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string login = r.ShortString();
    TPresenceAccount a = Account(login);
    TFrameWriter w(mtUserExInformation);
    // The text comes last and has no length prefix, so it runs to the end of the body; it is
    // converted to GBK for the wire.
    w.ShortString(a.Login).U32(a.ExVersion).Byte(a.Secret).Bytes(platform::Utf8ToGbkLenient(a.ExText));
    Bytes frame = w.Finish();
    c.Send(mtUserExInformation, Bytes(frame.begin() + kFrameHeaderSize, frame.end()));
}

void TLoopbackPresence::OnModifyRemark(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string login = r.ShortString();
    std::string block = r.ShortString();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored under the connection's own login, so a client can change only its own remarks.
        // The block is kept as sent and returned by RemarkBlock in the same form.
        remarks_[{LowerKey(LoginOf(c)), LowerKey(login)}] = block;
    }
    // The request is echoed unchanged as the confirmation, after the remark is stored, so a client
    // that then asks for the user's information gets the new one.
    c.Send(mtModifyRemark, f.Body);
}

// Saves searching all connections for every message when a thread keeps sending to the same
// receiver. The layout version ties a remembered connection to the server's current set of
// connections.
std::shared_ptr<TLoopbackConnection> TLoopbackPresence::ChatTargetOf(const std::string& login) const
{
    // Read before the scan: a change during it makes the next lookup scan again.
    return tChatTarget.Lookup(instance_, server_.LayoutVersion(), login, [&] { return std::pair(ConnectionOf(login), true); });
}

void TLoopbackPresence::OnChat(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string receiver = r.ShortString();
    std::string sender = r.ShortString();
    // A client may send only under its own login; a mismatch is counted in refusedSenders_ and the
    // message is dropped without an answer.
    if (!SameText(sender, LoginOf(c))) {
        ++refusedSenders_;
        return;
    }
    // A receiver who is not online gets nothing, the sender is not told, and relayed_ does not
    // count the message.
    if (auto conn = ChatTargetOf(receiver)) {
        // Joined with the rest of the read, as the relay does: a burst of messages crosses in
        // a few writes, not one each.
        TLoopbackConnection::SendFrameAfterRead(conn, BuildFrame(f.Type, f.Body));
        // Locked only after the frame was handed over, so mutex_ guards just the counter and never
        // spans a send.
        std::lock_guard<std::mutex> lock(mutex_);
        ++relayed_[f.Type];
    }
}

void TLoopbackPresence::OnAck(TLoopbackConnection& c, const TReceivedFrame& f)
{
    if (LoginOf(c).empty()) return;
    TFrameReader r = f.Reader();
    // An acknowledgement begins with the author of the message it confirms, and that is where it
    // is sent back to. It has no sender field to compare here, so being logged in is the only
    // condition.
    std::string author = r.ShortString();
    if (auto conn = ChatTargetOf(author)) {
        TLoopbackConnection::SendFrameAfterRead(conn, BuildFrame(f.Type, f.Body));
        std::lock_guard<std::mutex> lock(mutex_);
        ++relayed_[f.Type];
    }
}

} // namespace loopback
