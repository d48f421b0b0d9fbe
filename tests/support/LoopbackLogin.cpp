/*
 * Plays the login side of the loopback server from a script that a test can replace at any time. A
 * new connection is dropped or greeted, may ask for its salt through the database procedure, and
 * then sends a login message that is parsed, judged against the script, recorded and answered. The
 * salt request leaves a mark on the connection, which the later login looks for in crypt mode.
 * Script, recorded attempts and counters sit in one shared state behind a mutex, and each handled
 * message wakes the tests that wait on it.
 */
#include "tests/support/LoopbackLogin.h"

#include "platform/Crypt3.h"
#include "platform/Encoding.h"
#include "core/contacts/TalvaneLists.h"
#include "core/net/Wmd5.h"

#include <arpa/inet.h>
#include <cctype>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

using namespace talvane;

namespace {

// Strips the header from a finished frame, because a connection's Send takes the type and the body
// separately. The frame must be at least one header long.
Bytes BodyOf(const Bytes& frame) { return Bytes(frame.begin() + kFrameHeaderSize, frame.end()); }

bool IsUpperHex(const std::string& text)
{
    // isxdigit also accepts a to f, so lower case is excluded separately. The cast matters because
    // these functions are undefined for negative char values. Empty text passes, so the caller
    // checks the length itself.
    for (char ch : text)
        if (!std::isxdigit(static_cast<unsigned char>(ch)) || std::islower(static_cast<unsigned char>(ch))) return false;
    return true;
}

} // namespace

// What the handlers share with the object that installed them; they hold it alive.
struct TLoopbackLogin::State {
    explicit State(TLoopbackServer& server, TLoginScript script)
        : server_(server)
        , script_(std::move(script))
    {
    }
    // Hands out a copy, so a handler works with one consistent script even if SetScript replaces
    // it halfway through.
    TLoginScript Script() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return script_;
    }
    void Greet(TLoopbackConnection& c);
    void HandleLogin(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleDBProcedure(TLoopbackConnection& c, const TReceivedFrame& f);
    uint8_t Judge(const TLoginScript& script, TLoginAttempt& attempt, std::string& rights) const;
    const TLoginAccount* FindAccount(const TLoginScript& script, const std::string& name) const;

    TLoopbackServer& server_;
    // Guards script_, attempts_ and saltRequests_. It is not recursive, so Script() must not be
    // called while it is held.
    mutable std::mutex mutex_;
    TLoginScript script_;
    std::vector<TLoginAttempt> attempts_;   // the latest kMaxAttempts
    int saltRequests_ = 0;
    // Serves only as the wake-up for WaitForAttempts; the attempts themselves are in attempts_.
    TFrameLog changes_;
    static constexpr size_t kMaxAttempts = 1000;
};

TLoopbackLogin::TLoopbackLogin(TLoopbackServer& server, TLoginScript script)
    : state_(std::make_shared<State>(server, std::move(script)))
{
    // Each handler copies this shared pointer, so the state lives as long as the server keeps the
    // handlers. The state refers to the server by plain reference and does not keep it alive.
    auto state = state_;
    server.OnConnect([state](TLoopbackConnection& c) { state->Greet(c); });
    server.On(mtLogin, [state](TLoopbackConnection& c, const TReceivedFrame& f) { state->HandleLogin(c, f); });
    server.On(mtDBProcedure, [state](TLoopbackConnection& c, const TReceivedFrame& f) { state->HandleDBProcedure(c, f); });
}

void TLoopbackLogin::SetScript(TLoginScript script)
{
    std::lock_guard<std::mutex> lock(state_->mutex_);
    // This also sets DropConnections anew, which Greet counts down in the stored script; Script()
    // therefore shows the drops still to come.
    state_->script_ = std::move(script);
}

TLoginScript TLoopbackLogin::Script() const { return state_->Script(); }

std::vector<TLoginAttempt> TLoopbackLogin::Attempts() const
{
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return state_->attempts_;
}

bool TLoopbackLogin::WaitForAttempts(size_t count, int timeoutMs)
{
    State& st = *state_;
    // The condition locks mutex_ itself, so the caller must not hold it. Since at most
    // kMaxAttempts are kept, a count above 1000 can only end in the timeout.
    return st.changes_.WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(st.mutex_);
            return st.attempts_.size() >= count;
        },
        timeoutMs);
}

int TLoopbackLogin::SaltRequests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return state_->saltRequests_;
}

std::string TLoopbackLogin::DigestFor(uint8_t passwordMode, const std::string& password, const std::string& salt)
{
    // The digest is taken over the GBK bytes, so a non-ASCII password hashed as UTF-8 would not
    // match. Only crypt mode uses the salt, and an unknown mode gives an empty digest.
    const std::string gbk = platform::Utf8ToGbk(password);
    switch (passwordMode) {
    case pmPlain:
        return gbk;
    case pmMD5:
        return MD5Hex(gbk);
    case pmCrypt:
        return platform::Crypt3(gbk, salt);
    default:
        return {};
    }
}

void TLoopbackLogin::State::Greet(TLoopbackConnection& c)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Test and countdown happen under one lock, so connections arriving together cannot use up
        // the same drop. With a value of 2, the first two connections are closed and the third is
        // greeted.
        if (script_.DropConnections > 0) {
            --script_.DropConnections;
            c.Drop();
            return;
        }
    }
    const TLoopbackOptions& options = server_.Options();
    switch (options.Greeting) {
    case TGreeting::Hello:
        c.SendHello(options.SessionKey, options.PasswordMode, options.ServerKind);
        break;
    case TGreeting::Redirect:
        c.SendRedirect(options.RedirectAddress, options.RedirectPort);
        break;
    case TGreeting::None:
        break;
    }
}

// Scans the whole map because its keys are ordered by exact spelling while names match without
// regard to case. The result points into the script passed in, so it is valid only as long as that
// script is.
const TLoginAccount* TLoopbackLogin::State::FindAccount(const TLoginScript& script, const std::string& name) const
{
    for (const auto& [key, account] : script.Accounts)
        if (SameText(key, name)) return &account;
    return nullptr;
}

void TLoopbackLogin::State::HandleDBProcedure(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader reader = f.Reader();
    std::string name = reader.ShortString();
    std::string argument = reader.LongText();
    std::string result;
    if (SameText(name, "GetUserPassword")) {
        // This local copy has to outlive the account pointer taken from it on the next line.
        TLoginScript script = Script();
        const TLoginAccount* account = FindAccount(script, argument);
        // A name without an account still gets a salt, the default one, so the client can go on to
        // send its login and be refused there.
        result = account ? account->Salt : TLoginAccount().Salt;
        // Marks the link as having asked for its salt; HandleLogin turns a non-empty value into
        // SaltAsked. An account with an empty salt therefore never counts as asked.
        c.SetValue("salt", result);
        std::lock_guard<std::mutex> lock(mutex_);
        ++saltRequests_;
    }
    // Other procedures are answered too, with name and argument echoed and an empty result.
    c.Send(mtDBProcedure, BodyOf(TFrameWriter(mtDBProcedure).ShortString(name).LongText(argument).LongText(result).Finish()));
    changes_.Notify();
}

// The result type for a well-formed login message; rights of the account in `rights`.
uint8_t TLoopbackLogin::State::Judge(const TLoginScript& script, TLoginAttempt& attempt, std::string& rights) const
{
    // The version is tested first, so an outdated client learns of that even when its password is
    // wrong as well.
    if (script.RequiredVersion != 0 && attempt.Version != script.RequiredVersion) return rtVersionError;
    const uint8_t mode = server_.Options().PasswordMode;
    if (script.Accounts.empty()) {
        rights = TLoginAccount().Rights;
    } else {
        const TLoginAccount* account = FindAccount(script, attempt.LoginName);
        if (!account) return rtAuthorizationError;
        // Mode 2: the client must have asked for the salt on this link first.
        if (mode == pmCrypt && !attempt.SaltAsked) return rtAuthorizationError;
        // A stored digest takes precedence over the password, since after a registration or
        // password change only the digest is known.
        const std::string expected =
            account->StoredDigest.empty() ? DigestFor(mode, account->Password, account->Salt) : account->StoredDigest;
        if (attempt.Digest != expected) return rtAuthorizationError;
        rights = account->Rights;
    }
    // A forced result is reached only once the version and, when accounts exist, the digest have
    // passed. A wrong password thus still gives the authorization error.
    return script.ForcedResult ? *script.ForcedResult : static_cast<uint8_t>(rtLoginOK);
}

void TLoopbackLogin::State::HandleLogin(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TLoginAttempt attempt;
    attempt.Connection = c.Id();
    attempt.SaltAsked = !c.Value("salt").empty();
    // An exception from the reader becomes the reason in Malformed; the fields read before it stay
    // in the recorded attempt.
    try {
        TFrameReader reader = f.Reader();
        attempt.Version = reader.U32();
        attempt.LoginName = reader.ShortString();
        attempt.Digest = reader.ShortStringRaw();
        attempt.MachineCode = reader.ShortStringRaw();
        attempt.State = reader.Byte();
        // The leave message is on the wire only in this state, and it must be read before the end
        // test or it would count as trailing bytes.
        if (attempt.State == stLeave) attempt.LeaveMessage = reader.ShortString();
        // The first fault found is the one reported, so trailing bytes hide an empty login name.
        if (!reader.AtEnd())
            attempt.Malformed = "trailing bytes";
        else if (attempt.State > stHidden)
            attempt.Malformed = "unknown state";
        else if (attempt.LoginName.empty())
            attempt.Malformed = "empty login name";
        else if (attempt.MachineCode.size() != 32 || !IsUpperHex(attempt.MachineCode))
            attempt.Malformed = "machine code is not 32 upper-case hex digits";
    } catch (const std::exception& e) {
        attempt.Malformed = e.what();
    }

    TLoginScript script = Script();
    std::string rights;
    // The answer goes out only after the attempt is recorded and the link belongs to the
    // login: a client that has its result may look at either at once.
    std::optional<Bytes> answer;
    // With NeverAnswer the attempt is still recorded, but Judge is skipped and Result stays 0xFF.
    if (attempt.Malformed.empty() && !script.NeverAnswer) {
        uint8_t type = Judge(script, attempt, rights);
        attempt.Result = type;
        TFrameWriter w(mtLoginResult);
        w.Byte(type);
        // Only the two results that let the client in carry session data; the field order here is
        // the wire format.
        if (type == rtLoginOK || type == rtCanUpdate) {
            w.ShortString(script.HeadImageURLBase).ShortString(script.FaceURLBase);
            w.IPv4(script.NetWorkDiskServer).U16(script.NetWorkDiskPort);
            w.ShortString(script.ResultLoginName.empty() ? attempt.LoginName : script.ResultLoginName);
            w.ShortString(script.WebApplicationURL).ShortString(script.WebApplicationLogoutURL);
            w.ShortString(script.HomePageURL).ShortString(script.SessionString1).ShortString(script.SessionString2);
            w.ShortString(script.VersionCaption).Byte(script.ServerKind).ShortString(rights);
            w.Byte(script.FriendMode ? 1 : 0);
        }
        // The message comes last and has no length prefix, so nothing may be written after it.
        if (type == rtCanUpdate || type == rtMustUpdate || type == rtOther)
            w.Bytes(platform::Utf8ToGbkLenient(script.ResultMessage));
        answer = BodyOf(w.Finish());
        // The session belongs to this login from now on (teams, services, presence).
        if (type == rtLoginOK || type == rtCanUpdate) c.SetValue("login", attempt.LoginName);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops the oldest entry, so Attempts() holds the latest 1000 and its first entry need not
        // be the first login.
        if (attempts_.size() >= kMaxAttempts) attempts_.erase(attempts_.begin());
        attempts_.push_back(attempt);
    }
    if (answer) c.Send(mtLoginResult, *answer);
    // Notified with mutex_ released, because the waiting condition locks it.
    changes_.Notify();
    // A message the server cannot read ends the link, as a real server would.
    if (!attempt.Malformed.empty()) c.Drop();
}

// Binds a socket to port 0 so the system picks a free port, reads the number back and closes the
// socket without ever listening on it. Port 1 is the fallback when any of these steps fails. The
// port is not reserved after the return.
uint16_t DeadLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace loopback
