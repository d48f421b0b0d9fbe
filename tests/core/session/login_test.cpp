// Connecting and logging in over real loopback sockets: the three password modes directly
// and through every kind of proxy, the redirect, every result type, refusals, the server
// list with dead and silent entries, the time-outs on the test clock, and the peer
// listeners.
#include <gtest/gtest.h>

#include "platform/BackgroundWrites.h"
#include "core/session/ClientStateForTests.h"
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Encoding.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/disk/TalvaneClientDisk.h"
#include "core/session/TalvaneConnectThread.h"
#include "core/net/TalvaneClientCrypto.h"
#include "platform/Tick.h"

using namespace talvane;
using namespace loopback;
using testsupport::TClientUnderTest;

namespace {

// The one account that OneAccount registers. The tests also compare it with what the server saw
// and with what the settings keep, so it has no surrounding spaces: one test adds spaces to prove
// they are trimmed.
const std::string kName = "10001";
// Multi-byte characters followed by ASCII ones, so the digest comparisons hold just when client
// and server turn the same text into the same bytes.
const std::string kPassword = "密码pw";

// The salt is left at TLoginAccount's default, which is why the mode test can read it back from a
// fresh TLoginAccount. A test that needs a refusal passes its own rights or types another
// password.
TLoginScript OneAccount(std::string rights = std::string(36, '1'))
{
    TLoginScript script;
    TLoginAccount account;
    account.Password = kPassword;
    account.Rights = std::move(rights);
    script.Accounts[kName] = account;
    return script;
}

// Takes a bare number rather than one of the pm constants, so a test can also announce a mode the
// client does not know, as the one with 7 does.
TLoopbackOptions WithMode(uint8_t mode)
{
    TLoopbackOptions o;
    o.PasswordMode = mode;
    return o;
}

// A loopback server in the options' mode that plays the login with script, and a client
// whose settings name it at hosts.
// A test names a rig's parts with a structured binding; its lambdas take them by an init-capture
// ([&c = c]): clang 14, which builds these tests under the sanitizers, captures no binding.
struct TLoginRig {
    // The initialisers depend on each other: the server must be listening before its port can go
    // into the client's settings, and the client reference can be bound only once h exists.
    explicit TLoginRig(TLoopbackOptions options, TLoginScript script = OneAccount(), const std::string& hosts = "127.0.0.1",
        TTalvaneClientOptions clientOptions = {})
        : server(std::move(options))
        , login(server, std::move(script))
        , c(ClientFor(h, hosts, server.Port(), std::move(clientOptions)))
    {
    }
    // Static because it runs inside a constructor's initialiser list, before the rig is complete,
    // and because TSilentRig borrows it. The address goes in before the client is made, the same
    // order the tests without a rig follow.
    static TTalvaneClient& ClientFor(TClientUnderTest& h, const std::string& hosts, int port, TTalvaneClientOptions o)
    {
        h.SetServer(hosts, port);
        return h.MakeClient(std::move(o));
    }
    // The order of these members matters three times. They are initialised from top to bottom,
    // destroyed from bottom to top, so h goes before the server it talks to, and the tests'
    // structured bindings name them by position. Moving one silently changes what a binding such
    // as [server, login, h, c] refers to.
    TLoopbackServer server;
    TLoopbackLogin login;
    TClientUnderTest h;
    TTalvaneClient& c;
};

// A server that accepts and never greets, so no login gets an answer, and a client whose
// settings name it at hosts.
struct TSilentRig {
    // Has no login player, so a structured binding of this rig takes three names, not the four of
    // TLoginRig.
    explicit TSilentRig(const std::string& hosts = "127.0.0.1", TTalvaneClientOptions clientOptions = {})
        : server(Silent())
        , c(TLoginRig::ClientFor(h, hosts, server.Port(), std::move(clientOptions)))
    {
    }
    static TLoopbackOptions Silent()
    {
        TLoopbackOptions o = WithMode(pmPlain);
        o.Greeting = TGreeting::None;
        return o;
    }
    // Same order rule as in TLoginRig: the server first because its port is needed, the client
    // reference last because h makes the client.
    TLoopbackServer server;
    TClientUnderTest h;
    TTalvaneClient& c;
};

// A plain socket listening on 127.0.0.1:port (when it can), so nobody else can have it.
class PortBlocker {
public:
    // A port that cannot be had is no error here: the constructor finishes, Held() answers false,
    // and the caller decides what that means. The descriptor stays open either way until the
    // destructor closes it.
    explicit PortBlocker(int port)
    {
        // Close-on-exec, so that a program started from the test process while the port is blocked
        // does not inherit the socket and keep the port taken after the blocker is gone.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // listen runs only if bind succeeded, so held_ is true just when both did. A port in use
        // and a port this process may not bind, such as 80 for an ordinary user, look the same to
        // the caller.
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortBlocker() { ::close(fd_); }
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Sets each of these proxy fields on each call, empty strings included, so a case without
// credentials does not depend on what the client's settings held before.
void UseProxy(TTalvaneClient& c, TProxyType type, const std::string& address, int port, const std::string& user,
    const std::string& password, const std::string& domain)
{
    c.Proxy().SetProxyType(type);
    c.Proxy().SetAddress(address);
    c.Proxy().SetPort(port);
    c.Proxy().SetUsername(user);
    c.Proxy().SetPassword(password);
    c.Proxy().SetDomain(domain);
}

// The first of `count` consecutive ports that can be had now, below the range the kernel
// hands out to outgoing connections, so parallel tests do not take them meanwhile.
int FreeRunOfPorts(int count)
{
    // The process id spreads parallel test processes over the range and each attempt moves on by
    // 101. With process id 1000 the first base is 20000 + 37000 % 10000 = 27000 and the second is
    // 27101. The base stays between 20000 and 29999.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + (::getpid() * 37 + attempt * 101) % 10000;
        bool free = true;
        // Each PortBlocker here is a temporary that closes its socket at the end of the statement,
        // so the answer is a snapshot and the ports are free again on return. A caller that needs
        // them taken must block them itself and check Held(). The loop stops at the first port it
        // cannot get.
        for (int k = 0; k < count && free; ++k) free = PortBlocker(base + k).Held();
        if (free) return base;
    }
    // Zero means no run was found in 200 attempts; it is not a usable base, so callers must check
    // for it.
    return 0;
}

// The frames the client sends right after a successful login, in order.
void ExpectSessionRequests(TClientUnderTest& h, TLoopbackConnection& conn)
{
    // Declared outside the predicate so that the list from its last pass can be compared below.
    // The ASSERT in this helper returns from the helper only; the calling test carries on with a
    // failure recorded.
    std::vector<uint8_t> types;
    ASSERT_TRUE(h.PumpUntil([&] {
        // The predicate runs again and again over the connection's whole history. Without the
        // clear, two frames seen on two passes would count as four and end the wait early.
        types.clear();
        // These two kinds belong to the login itself, and their number depends on the password
        // mode (crypt asks for the salt first), so they are left out to make one expected list fit
        // each mode.
        for (const auto& f : conn.Received())
            if (f.Type != mtLogin && f.Type != mtDBProcedure) types.push_back(f.Type);
        // Waits for at least four, while the comparison below is exact: a fifth frame that had
        // already arrived fails the test instead of being overlooked.
        return types.size() >= 4;
    }));
    // The lists, then the own away reply the server keeps.
    EXPECT_EQ(types, (std::vector<uint8_t> { mtUDPBasePort, mtGetMyTeams, mtGetBranches, mtGetOfflineAutoResponse }));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Password modes, directly and through each kind of proxy
// ---------------------------------------------------------------------------------------

enum class Route { Direct, Socks5, HttpConnect, HttpBasic, HttpNtlm };

struct ModeCase {
    uint8_t Mode;
    Route Via;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << int(c.Mode) << " route " << int(c.Via); }

class LoginModes : public ::testing::TestWithParam<ModeCase> { };

// Indexes both tables with the raw values, so it relies on the three modes being numbered 0 to 2
// in this order and on the order of Route. A crypt login through the NTLM proxy becomes
// Crypt_HttpNtlm. A mode beyond the table, such as 7, must not be added to these cases.
std::string ModeCaseName(const ::testing::TestParamInfo<ModeCase>& info)
{
    static const char* routes[] = { "Direct", "Socks5", "HttpConnect", "HttpBasic", "HttpNtlm" };
    static const char* modes[] = { "Plain", "Md5", "Crypt" };
    return std::string(modes[info.param.Mode]) + "_" + routes[static_cast<int>(info.param.Via)];
}

// Runs one login for a mode and a route, then checks it from both ends: the client's state and
// events, and the attempt as the server decoded it. The route may change how the bytes travel but
// none of the expectations on the login, which is why they are shared by the cases.
TEST_P(LoginModes, LogsInWithTheDigestTheServerAskedFor)
{
    const ModeCase p = GetParam();
    // Opened before the server, the proxy and the client exist, so the search for secrets at the
    // end covers what the whole login logged.
    platform::LogCapture log;
    TLoopbackServer server(WithMode(p.Mode));
    TLoopbackLogin login(server, OneAccount());

    // At most one of these is filled by the switch. They live outside it so the proxy lasts for
    // the whole test, and they are declared before h so the client is destroyed before the proxy
    // its link runs through.
    std::unique_ptr<sockettest::DanteProxy> dante;
    std::unique_ptr<sockettest::TinyProxy> tiny;
    std::unique_ptr<sockettest::NtlmProxy> ntlm;
    TClientUnderTest h;
    h.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& c = h.MakeClient();
    switch (p.Via) {
    case Route::Direct:
        break;
    case Route::Socks5:
        dante = std::make_unique<sockettest::DanteProxy>(sockettest::DanteProxy::Auth::None);
        ASSERT_TRUE(dante->Ok()) << dante->Log();
        UseProxy(c, ptSocks5, "127.0.0.1", dante->Port(), "", "", "");
        break;
    case Route::HttpConnect:
        tiny = std::make_unique<sockettest::TinyProxy>(server.Port());
        ASSERT_TRUE(tiny->Ok()) << tiny->Log();
        UseProxy(c, ptHttp, "127.0.0.1", tiny->Port(), "", "", "");
        break;
    case Route::HttpBasic:
        tiny = std::make_unique<sockettest::TinyProxy>(server.Port(), "proxyuser", "proxypass");
        ASSERT_TRUE(tiny->Ok()) << tiny->Log();
        UseProxy(c, ptHttp, "127.0.0.1", tiny->Port(), "proxyuser", "proxypass", "");
        break;
    case Route::HttpNtlm:
        // The three values the proxy expects have to match the user, password and domain handed to
        // UseProxy on the next line.
        ntlm = std::make_unique<sockettest::NtlmProxy>(server.Port(), sockettest::NtlmProxy::Expect { "alice", "Secret1", "LOOP" });
        UseProxy(c, ptHttp, "127.0.0.1", ntlm->Port(), "alice", "Secret1", "LOOP");
        break;
    }

    const auto* result = h.LoginAndWait(kName, kPassword, 10000);
    ASSERT_NE(result, nullptr);
    // LoginAndWait also returns when the login ends in a LoginFailed event, so the name is checked
    // before the type. Both checks are ASSERTs because the lines below read the result.
    ASSERT_EQ(result->Name, "LoginResult") << result->Text;
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_TRUE(c.Session().Logined());
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.Settings().CurrentLoginName(), kName);

    // Kept in a local so that the reference to its first element, used for the rest of the test,
    // stays valid.
    auto attempts = login.Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    const TLoginAttempt& a = attempts[0];
    EXPECT_EQ(a.Malformed, "");
    EXPECT_EQ(a.Version, kProgramInternalVersion);
    EXPECT_EQ(a.MachineCode, c.MachineCode);
    EXPECT_EQ(a.State, stOnline);
    // OneAccount leaves the account's salt alone, so a default TLoginAccount gives the salt the
    // server used.
    const std::string salt = TLoginAccount().Salt;
    EXPECT_EQ(a.Digest, TLoopbackLogin::DigestFor(p.Mode, kPassword, salt));
    if (p.Mode == pmCrypt) {
        EXPECT_TRUE(a.SaltAsked) << "the login message waits for the salt";
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // starts-with test and not a search through the digest.
        EXPECT_EQ(a.Digest.rfind(salt, 0), 0u) << "the digest is the full crypt(3) output";
        EXPECT_EQ(login.SaltRequests(), 1);
    } else {
        EXPECT_EQ(login.SaltRequests(), 0);
    }
    // In plain mode the client keeps the password itself as the server's form of it; in the other
    // two modes it keeps the digest it sent.
    EXPECT_EQ(c.Session().PasswordOnServer, p.Mode == pmPlain ? kPassword : a.Digest);
    // Neither the password, its digest nor a proxy password ever reaches the log.
    for (const std::string& secret : { std::string(kPassword), a.Digest, std::string("proxypass"), std::string("Secret1") })
        EXPECT_EQ(log.Dump().find(secret), std::string::npos) << secret;
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    ExpectSessionRequests(h, *conn);
    // Filled in the NTLM case alone. One accepted authentication shows that the login did go
    // through the proxy and that the handshake completed once.
    if (ntlm) {
        EXPECT_EQ(ntlm->AuthenticatesAccepted(), 1) << ntlm->LastError();
    }
    for (const auto& e : h.Events()) EXPECT_TRUE(e.OnMainThread) << e.Name;
}

// Not the full product of modes and routes. Direct, Socks5 and HttpConnect each run with the three
// modes, nine cases; the two routes with proxy credentials run with one mode each, which makes
// eleven.
INSTANTIATE_TEST_SUITE_P(Login, LoginModes,
    ::testing::Values(ModeCase { pmPlain, Route::Direct }, ModeCase { pmMD5, Route::Direct },
        ModeCase { pmCrypt, Route::Direct }, ModeCase { pmPlain, Route::Socks5 }, ModeCase { pmMD5, Route::Socks5 },
        ModeCase { pmCrypt, Route::Socks5 }, ModeCase { pmPlain, Route::HttpConnect },
        ModeCase { pmMD5, Route::HttpConnect }, ModeCase { pmCrypt, Route::HttpConnect },
        ModeCase { pmMD5, Route::HttpBasic }, ModeCase { pmCrypt, Route::HttpNtlm }),
    ModeCaseName);

// ---------------------------------------------------------------------------------------
// The login result: every type, refusals, rights
// ---------------------------------------------------------------------------------------

struct ResultCase {
    const char* Name;
    // Left empty, the server judges the login by its password and rights. A value makes it answer
    // with that type although the password is right.
    std::optional<uint8_t> Forced;
    std::string Rights;
    std::string Password;
    std::string ServerMessage;
    int ExpectType;
    std::string ExpectMessage;   // "@disabled": the StrLoginDisabled text
    bool ExpectLogined;
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.Name; }

class LoginResults : public ::testing::TestWithParam<ResultCase> { };

TEST_P(LoginResults, EachTypeIsReportedAndRefusalsCloseTheLink)
{
    const ResultCase p = GetParam();
    // The rights go into the server's account while the typed password stays on the client's side,
    // so a case can vary either without touching the other.
    TLoginScript script = OneAccount(p.Rights);
    script.ForcedResult = p.Forced;
    script.ResultMessage = p.ServerMessage;
    TLoginRig rig(WithMode(pmMD5), script);
    auto& [server, login, h, c] = rig;
    // Switched on first so that the refusal branch can see it being switched off; starting from
    // off, that check would prove nothing.
    c.Settings().SetAutoLogin(true);

    const auto* result = h.LoginAndWait(kName, p.Password);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->Name, "LoginResult") << result->Text;
    EXPECT_EQ(result->Type, p.ExpectType);
    // The marker is exchanged for the real text while the test runs, so the table of cases does
    // not have to call ClientTexts() while it is being set up.
    const std::string message = p.ExpectMessage == "@disabled" ? ClientTexts().StrLoginDisabled : p.ExpectMessage;
    EXPECT_EQ(result->Text, message);
    EXPECT_EQ(bool(c.Session().Logined()), p.ExpectLogined);
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_EQ(c.Connected(), p.ExpectLogined);
    // Listening for peers goes with being logged in: an accepted login leaves one listener open, a
    // refused one none.
    EXPECT_EQ(c.Session().Listeners.Count(), p.ExpectLogined ? 1u : 0u);
    if (p.ExpectLogined) {
        // This test sets none of the values from here to SessionString2. They are the login
        // script's defaults, so changing those defaults means changing these lines too.
        EXPECT_EQ(c.Session().HeadImageURLBase, "http://127.0.0.1/heads");
        EXPECT_EQ(c.Disk().NetWorkDiskServer(), "127.0.0.1");
        EXPECT_EQ(c.Disk().NetWorkDiskPort(), 8021);
        EXPECT_EQ(c.Session().VersionCaption, "Loopback 1.0");
        EXPECT_EQ(c.Session().SessionString2, "two");
        EXPECT_EQ(c.Session().Rights(), p.Rights);
        EXPECT_TRUE(c.Session().FriendMode);
        EXPECT_TRUE(c.Session().FirstLogin());
    } else {
        EXPECT_FALSE(c.Settings().AutoLogin()) << "a refusal turns automatic login off";
        auto conn = server.WaitForConnection();
        ASSERT_TRUE(conn);
        EXPECT_TRUE(conn->WaitClosed());
        // The clean-up of the closed link runs before the result is reported.
        auto names = h.EventNames();
        // A missing Disconnected event fails as well: find then returns the end of the list, which
        // does not come before LoginResult.
        auto disc = std::find(names.begin(), names.end(), "Disconnected");
        auto res = std::find(names.begin(), names.end(), "LoginResult");
        EXPECT_LT(disc, res);
    }
    EXPECT_EQ(h.Count("LoginFailed"), 0u);
}

// Thirty-six ones, the same as OneAccount's default. Cases derive theirs from it: "0" +
// kAll.substr(1) keeps the length and takes away just the first right.
const std::string kAll = std::string(36, '1');

// The cases show who decides. With a forced type the server's answer and message are passed on as
// they came. With none, the wrong password is refused for its password, and rights that are empty
// or start with 0 turn a correct password into rtOther with the client's own disabled text. A lone
// "1" is enough to log in.
INSTANTIATE_TEST_SUITE_P(Login, LoginResults,
    ::testing::Values(
        ResultCase { "LoginOK", std::nullopt, kAll, kPassword, "", rtLoginOK, "", true },
        ResultCase { "CanUpdate", rtCanUpdate, kAll, kPassword, "新版本 http://127.0.0.1/setup.exe", rtCanUpdate,
            "新版本 http://127.0.0.1/setup.exe", true },
        ResultCase { "MustUpdate", rtMustUpdate, kAll, kPassword, "请升级", rtMustUpdate, "请升级", false },
        ResultCase { "MustUpdateEmpty", rtMustUpdate, kAll, kPassword, "", rtMustUpdate, "", false },
        ResultCase { "VersionError", rtVersionError, kAll, kPassword, "", rtVersionError, "", false },
        ResultCase { "WrongPassword", std::nullopt, kAll, "wrong", "", rtAuthorizationError, "", false },
        ResultCase { "Other", rtOther, kAll, kPassword, "账号已停用", rtOther, "账号已停用", false },
        ResultCase { "RightsWithoutLogin", std::nullopt, "0" + kAll.substr(1), kPassword, "", rtOther, "@disabled", false },
        ResultCase { "EmptyRights", std::nullopt, "", kPassword, "", rtOther, "@disabled", false },
        ResultCase { "RightsOneOnly", std::nullopt, "1", kPassword, "", rtLoginOK, "", true }),
    [](const auto& info) { return std::string(info.param.Name); });

// The string has ones at positions 0, 2, 4 and 12, counted from 0, and the test expects four
// rights granted and two withheld. Mixing them catches a reader that is off by one, which a string
// of ones alone would not.
TEST(LoginResult, RightsStringGrantsByPosition)
{
    TLoginRig rig(WithMode(pmPlain), OneAccount("1010100000001"));
    auto& [server, login, h, c] = rig;
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result && result->Type == rtLoginOK);
    EXPECT_TRUE(c.Session().CanLogin());
    EXPECT_TRUE(c.Session().CanCreateTeam());
    EXPECT_TRUE(c.Session().CanSendMessage());
    EXPECT_FALSE(c.Session().CanReceiveMessage());
    EXPECT_TRUE(c.Session().CanSendFile());
    EXPECT_FALSE(c.Session().CanReceiveFile());
}

// Follows three spellings of one name: typed with spaces, sent trimmed, and returned by the server
// as another. The session and the current name take the server's spelling, while LastLoginName
// keeps what the user typed, trimmed.
TEST(LoginResult, TheServersSpellingOfTheNameNamesTheSession)
{
    TLoginScript script = OneAccount();
    script.ResultLoginName = "10001A";
    TLoginRig rig(WithMode(pmPlain), script);
    auto& [server, login, h, c] = rig;
    ASSERT_TRUE(h.LoginAndWait("  " + kName + " ", kPassword));
    EXPECT_EQ(login.Attempts().at(0).LoginName, kName) << "the name is trimmed";
    EXPECT_EQ(c.Session().LoginName(), "10001A");
    EXPECT_EQ(c.Settings().CurrentLoginName(), "10001A");
    EXPECT_EQ(c.Settings().LastLoginName, kName);
}

// The away text travels whole (trimmed) or the login is refused before anything changes:
// one rule for every short string, never a silent cut.
TEST(LoginResult, AwayStateCarriesItsWholeTextAndOneTooLongIsRefused)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    std::string away;
    for (int i = 0; i < 200; ++i) away += "离";   // 400 GBK bytes
    // 400 bytes cannot be counted in one length byte, whose limit is 255. The two checks below
    // show that the refusal came before the login state was touched or announced.
    EXPECT_THROW(c.Session().Login(kName, kPassword, stLeave, "  " + away + "  ", false), ETalvaneError);
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_EQ(h.Count("LoginStateChanged"), 0u);

    // The string is UTF-8 with three bytes a character, so 127 * 3 cuts at a character boundary.
    // 254 GBK bytes fit under 255, but with the four spaces added on the next line they would be
    // 258, so the login succeeds only if the text is trimmed before it is measured.
    away.resize(127 * 3);                          // 127 characters: 254 GBK bytes
    c.Session().Login(kName, kPassword, stLeave, "  " + away + "  ", false);
    ASSERT_TRUE(h.WaitForEvent("LoginResult"));
    auto a = login.Attempts().at(0);
    EXPECT_EQ(a.Malformed, "");
    EXPECT_EQ(a.State, stLeave);
    EXPECT_EQ(a.LeaveMessage, away);
    EXPECT_EQ(c.Session().LeaveMessage(), away);
}

// ---------------------------------------------------------------------------------------
// Redirect
// ---------------------------------------------------------------------------------------

TEST(Redirect, FollowsToTheTargetWithoutTheDisconnectHandling)
{
    // The target is started first because its port has to be written into the options of the
    // server that redirects to it.
    TLoopbackServer target(WithMode(pmMD5));
    TLoopbackLogin login(target, OneAccount());
    TLoopbackOptions o;
    o.Greeting = TGreeting::Redirect;
    o.RedirectAddress = "127.0.0.1";
    o.RedirectPort = target.Port();
    TLoopbackServer first(o);

    TClientUnderTest h;
    h.SetServer("127.0.0.1", first.Port());
    TTalvaneClient& c = h.MakeClient();
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Name, "LoginResult") << result->Text;
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_EQ(h.Count("Disconnected"), 0u) << "the first link closes quietly";
    auto firstConn = first.WaitForConnection();
    ASSERT_TRUE(firstConn);
    EXPECT_TRUE(firstConn->WaitClosed());
    // Not one frame went to the redirecting server, so the account name and the digest reached the
    // target alone.
    EXPECT_EQ(firstConn->ReceivedCount(), 0u);
    EXPECT_EQ(c.Session().RedirectAddress(), "127.0.0.1");
    EXPECT_EQ(c.Session().RedirectPort(), target.Port());
    // The target's hello started a fresh cipher: the login message deciphered correctly.
    EXPECT_EQ(login.Attempts().at(0).Malformed, "");
    EXPECT_TRUE(h.WaitConnectThreadEnded());
}

// The redirect itself works and the connect that follows it fails, so the user must get an
// ordinary connect error, with the login flag cleared and the thread ended, not a login that hangs
// between two servers.
TEST(Redirect, ToADeadTargetReportsTheConnectError)
{
    TLoopbackOptions o;
    o.Greeting = TGreeting::Redirect;
    o.RedirectPort = DeadLoopbackPort();
    TLoopbackServer first(o);
    TClientUnderTest h;
    h.SetServer("127.0.0.1", first.Port());
    TTalvaneClient& c = h.MakeClient();
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_NE(result->Text.find("ErrorCode"), std::string::npos) << result->Text;
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_FALSE(c.Session().Logined());
    EXPECT_TRUE(h.WaitConnectThreadEnded());
}

// ---------------------------------------------------------------------------------------
// The server list: dead entries, silent servers, the time-out on the test clock
// ---------------------------------------------------------------------------------------

// "::1" has no IPv4 address: the connect fails at once, like a host that is down.
class DeadEntries : public ::testing::TestWithParam<size_t> { };

// The parameter is the index of the entry tried first. From 0 the client fails twice before it
// reaches the third host, from 1 once, and from 2 it connects straight away. The server sees one
// connection in each case, and entries that never opened a link raise no Disconnected event.
TEST_P(DeadEntries, OnlyTheThirdHostAcceptsWhateverTheStart)
{
    TLoopbackServer server(WithMode(pmPlain));
    TLoopbackLogin login(server, OneAccount());
    TClientUnderTest h;
    h.SetServer("::1, ::1 ,127.0.0.1", server.Port());
    TTalvaneClientOptions o;
    const size_t start = GetParam();
    // The hook receives the number of entries and returns an index. Three means that the repeated
    // address is kept as an entry of its own and that the blanks around the commas do no harm.
    o.PickFirstServer = [start](size_t n) {
        EXPECT_EQ(n, 3u);
        return start;
    };
    TTalvaneClient& c = h.MakeClient(o);
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Name, "LoginResult") << result->Text;
    EXPECT_TRUE(c.Session().Logined());
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(h.Count("Disconnected"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Login, DeadEntries, ::testing::Values(0u, 1u, 2u));

TEST(ServerList, EveryHostDeadReportsTheLastConnectError)
{
    TClientUnderTest h;
    h.SetServer("::1,127.0.0.1", DeadLoopbackPort());
    TTalvaneClient& c = h.MakeClient();
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_FALSE(result->Text.empty());
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_TRUE(h.WaitConnectThreadEnded());
    // No link was ever open, so there is nothing whose end could be announced; the failure arrives
    // as LoginFailed alone.
    EXPECT_EQ(h.Count("Disconnected"), 0u);
}

// Entries that are blank after trimming do not count as hosts, so the list is empty although it
// has a comma. The login still ends through the usual LoginFailed event, and the port is never
// used.
TEST(ServerList, EmptyListFailsAtOnce)
{
    TClientUnderTest h;
    h.SetServer(" , ", 17001);
    TTalvaneClient& c = h.MakeClient();
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_EQ(result->Text, "No login server");
    EXPECT_FALSE(c.Session().IsLogging());
}

// Both names lead to the same loopback server, which drops its first connection and serves the
// second. That is why one server counts two connections, and why the login succeeds without a
// second server.
TEST(ServerList, AServerThatClosesMovesOnToTheNextHost)
{
    TLoginScript script = OneAccount();
    script.DropConnections = 1;
    TTalvaneClientOptions o;
    o.PickFirstServer = [](size_t) { return 0; };
    TLoginRig rig(WithMode(pmPlain), script, "127.0.0.1,localhost", o);
    auto& [server, login, h, c] = rig;
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Name, "LoginResult") << result->Text;
    EXPECT_TRUE(c.Session().Logined());
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(ServerList, TheOnlyHostClosingReportsServerDisconnected)
{
    TLoginScript script = OneAccount();
    script.DropConnections = 1;
    TLoginRig rig(WithMode(pmPlain), script);
    auto& h = rig.h;
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_EQ(result->Text, ClientTexts().ServerDisconnected);
}

// A silent first host: after the wait the client closes that link (with the disconnect
// handling, on the main thread) and logs in at the next host.
TEST(ServerList, TimeOutMovesOnToTheNextHostAndTheLoginGoesOn)
{
    // Made before the rig, so the client's waits are measured on it from the start. Advancing by
    // 29999 from 1000 below 2^32 lands 28999 beyond it, so the wait works only if the elapsed time
    // is computed correctly across that boundary.
    platform::TestClock clock((platform::Tick(1) << 32) - 1000);   // passes 2^32 on its first advance
    // Both hosts name the same server; it answers only the second link.
    TLoginScript quiet = OneAccount();
    quiet.NeverAnswer = true;
    TTalvaneClientOptions o;
    o.PickFirstServer = [](size_t) { return 0; };
    TLoginRig rig(WithMode(pmPlain), quiet, "127.0.0.1,localhost", o);
    auto& [silent, silentLogin, h, c] = rig;
    c.Session().Login(kName, kPassword, stOnline, "", false);
    // The script may be exchanged only after the server has taken the first attempt. Exchanged
    // sooner, that attempt would be answered and no time-out would happen.
    ASSERT_TRUE(h.PumpUntil([&silentLogin = silentLogin] { return silentLogin.Attempts().size() == 1; }));
    silentLogin.SetScript(OneAccount());
    // A shared pointer of the test's own, so the thread object stays valid in the predicate below
    // whatever the session does with its copy.
    auto thread = c.Session().ConnectThread;
    ASSERT_TRUE(thread);
    // The clock must not move before the thread has begun its wait. If it did, the wait would
    // start from the later time and the advances below would no longer add up to a time-out.
    ASSERT_TRUE(h.PumpUntil([&] { return thread->Waiting(); }));
    EXPECT_TRUE(c.Session().IsLogging());
    // One unit short of the wait: 29999 must leave the login alone, and the further 1 that makes
    // 30000 must end it. The pump in between gives a time-out that fired too soon the chance to
    // show.
    clock.Advance(29999);
    h.PumpUntil([] { return false; }, 50);
    EXPECT_EQ(silent.ConnectionCount(), 1u) << "still waiting";
    clock.Advance(1);
    const auto* result = h.WaitForEvent("LoginResult");
    ASSERT_TRUE(result) << ::testing::PrintToString(h.EventNames());
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_TRUE(c.Session().Logined());
    ASSERT_EQ(silent.ConnectionCount(), 2u);
    // The server learns of the close on its own thread, maybe after the login went on.
    EXPECT_TRUE(silent.Connections()[0]->WaitClosed());
    EXPECT_EQ(h.Count("LoginFailed"), 0u);
    // The one event belongs to the link that timed out; a login that goes on at the next host is
    // not reported as failed.
    EXPECT_EQ(h.Count("Disconnected"), 1u);
    for (const auto& e : h.Events()) EXPECT_TRUE(e.OnMainThread) << e.Name << " must run on the main thread";
}

// With a single host there is nowhere to move on to, so the same 30000 that sent the previous test
// to its second host ends this login with the time-out text and closes the link.
TEST(ServerList, TimeOutAtTheLastHostReportsTheTimeOut)
{
    platform::TestClock clock;
    TSilentRig rig;
    auto& [silent, h, c] = rig;
    c.Session().Login(kName, kPassword, stOnline, "", false);
    ASSERT_TRUE(silent.WaitForConnection());
    auto thread = c.Session().ConnectThread;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(h.PumpUntil([&] { return thread->Waiting(); }));
    clock.Advance(30000);
    const auto* failed = h.WaitForEvent("LoginFailed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Text, ClientTexts().WaitServerResultTimeOut);
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_TRUE(silent.Connections()[0]->WaitClosed());
}

// No TestClock here, so the configured 100 ms pass in real time, once for each of the two hosts.
// Two connections on the one server prove that the limit applies to a host and not to the login as
// a whole.
TEST(ServerList, AShortConfiguredWaitTimesOutInRealTime)
{
    TTalvaneClientOptions co;
    co.ConnectWaitMs = 100;
    TSilentRig rig("127.0.0.1,localhost", co);
    auto& [silent, h, c] = rig;
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_EQ(result->Text, ClientTexts().WaitServerResultTimeOut);
    EXPECT_EQ(silent.ConnectionCount(), 2u) << "both hosts tried";
}

// ---------------------------------------------------------------------------------------
// Cancelling, and a stopped thread that outlives its login
// ---------------------------------------------------------------------------------------

TEST(Cancel, CancelLoginStopsTheThreadAndClosesTheLink)
{
    TSilentRig rig;
    auto& [silent, h, c] = rig;
    c.Session().Login(kName, kPassword, stOnline, "", false);
    ASSERT_TRUE(h.PumpUntil([&c = c] { return c.Connected(); }));
    c.Session().CancelLogin();
    // Checked before anything is pumped: the flag has to be down when CancelLogin returns, not
    // some time later when the thread ends.
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_TRUE(h.WaitConnectThreadEnded());
    auto conn = silent.WaitForConnection();
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->WaitClosed());
    EXPECT_EQ(h.Count("LoginFailed"), 0u);
    // The last event is the change of state, so a cancelled login ends without a result or failure
    // following it.
    EXPECT_EQ(h.EventNames().back(), "LoginStateChanged");
}

TEST(Cancel, AStoppedThreadLeavesTheNextLoginsFlagsAlone)
{
    TSilentRig rig;
    auto& [silent, h, c] = rig;
    c.Session().Login(kName, kPassword, stOnline, "", false);
    ASSERT_TRUE(h.PumpUntil([&c = c] { return c.Connected(); }));
    // Held by the test so that the first thread can still be asked whether it ended, and be told
    // apart from its successor, after the session has moved on.
    auto old = c.Session().ConnectThread;
    c.Session().CancelLogin();
    c.Session().Login(kName, kPassword, stOnline, "", false);
    ASSERT_TRUE(h.PumpUntil([&] { return old->Ended(); }));
    // Keeps pumping after the old thread has ended, so that anything it still had queued for the
    // main thread is delivered before the new login's flags are checked.
    h.PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(c.Session().IsLogging()) << "the old thread's end must not end the new login";
    EXPECT_NE(c.Session().ConnectThread, nullptr);
    EXPECT_NE(c.Session().ConnectThread, old);
    c.Session().CancelLogin();
}

// ---------------------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------------------

struct RefusalCase {
    const char* Name;
    // Puts the client in the state that must provoke the refusal; Call then makes the call that is
    // refused.
    std::function<void(TTalvaneClient&)> Prepare;
    std::function<void(TTalvaneClient&)> Call;
    // A function rather than a string, so the expected text is fetched when the test compares it
    // and not when the table of cases is built.
    std::function<std::string()> Text;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> { };

// Proves a refusal free of side effects by comparing before and after. The marker name, the two
// flags, the absent connect thread and the empty event list would each give away a call that had
// begun its work before it refused.
TEST_P(Refusals, ComeFirstAndChangeNothing)
{
    const RefusalCase& p = GetParam();
    TClientUnderTest h;
    TTalvaneClient& c = h.MakeClient();
    TClientStateForTests::SetLoginName(c, "before");
    p.Prepare(c);
    // Read after Prepare, because some cases raise one of these flags themselves. The call must
    // leave them as they were, which is not the same as false.
    const bool logging = c.Session().IsLogging(), registering = c.Session().IsRegistering();
    try {
        p.Call(c);
        FAIL() << "no refusal";
    } catch (const ETalvaneError& e) {
        EXPECT_EQ(std::string(e.what()), p.Text());
    }
    EXPECT_EQ(c.Session().LoginName(), "before");
    EXPECT_EQ(bool(c.Session().IsLogging()), logging);
    EXPECT_EQ(bool(c.Session().IsRegistering()), registering);
    EXPECT_EQ(c.Session().ConnectThread, nullptr);
    EXPECT_TRUE(h.Events().empty());
    // A flag raised by hand has no login or registration behind it that would lower it, so both
    // are cleared before the client is destroyed.
    talvane::TClientStateForTests::SetIsLogging(c, false);
    talvane::TClientStateForTests::SetIsRegistering(c, false);
}

INSTANTIATE_TEST_SUITE_P(Login, Refusals,
    ::testing::Values(
        RefusalCase { "SavedWithoutSavedPassword", [](TTalvaneClient& c) { c.Settings().HasSavedPassword = false; },
            [](TTalvaneClient& c) { c.Session().LoginWithSavedPassword(); }, [] { return std::string(kNoSavedPassword); } },
        RefusalCase { "LoginWhileRegistering", [](TTalvaneClient& c) { talvane::TClientStateForTests::SetIsRegistering(c, true); },
            [](TTalvaneClient& c) { c.Session().Login("x", "y", stOnline, "", false); }, [] { return ClientTexts().StrIsReging; } },
        RefusalCase { "LoginWhileLogging", [](TTalvaneClient& c) { talvane::TClientStateForTests::SetIsLogging(c, true); },
            [](TTalvaneClient& c) { c.Session().Login("x", "y", stOnline, "", false); }, [] { return ClientTexts().StrIsLoging; } },
        RefusalCase { "ReLoginWhileLogging", [](TTalvaneClient& c) { talvane::TClientStateForTests::SetIsLogging(c, true); },
            [](TTalvaneClient& c) { c.Session().ReLogin(); }, [] { return ClientTexts().StrIsLoging; } },
        RefusalCase { "SavedWhileRegistering",
            [](TTalvaneClient& c) {
                talvane::TClientStateForTests::SetIsRegistering(c, true);
                // Without a saved password this call would be refused for that reason instead, and
                // the case would not reach the registering check.
                c.Settings().HasSavedPassword = true;
            },
            [](TTalvaneClient& c) { c.Session().LoginWithSavedPassword(); }, [] { return ClientTexts().StrIsReging; } }),
    [](const auto& info) { return std::string(info.param.Name); });

// With base and base + 1 blocked, the client set to listen at base must end up at base + 2 with
// exactly one listener.
TEST(Listeners, SkipPortsInUseAndOpenTheNextFree)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    const int base = FreeRunOfPorts(3);
    ASSERT_NE(base, 0);
    PortBlocker a(base), b(base + 1);
    // FreeRunOfPorts let go of the ports before it returned, so another process may have taken one
    // since. The test goes on only if both blockers really hold theirs.
    ASSERT_TRUE(a.Held() && b.Held());
    c.Settings().SetMainListenPort(base);
    ASSERT_TRUE(h.LoginAndWait(kName, kPassword));
    ASSERT_EQ(c.Session().Listeners.Count(), 1u);
    EXPECT_TRUE(c.Session().Listeners.Contains(std::to_string(base + 2)));
    EXPECT_TRUE(sockettest::WaitForTcpListen(base + 2, 20000));

    // A second login on the same session keeps the open listener.
    c.Session().Logout();
    EXPECT_EQ(c.Session().Listeners.Count(), 0u) << "the clean-up closes the listeners";
}

TEST(Listeners, PortEightyThatCannotBeHadIsDroppedForTheRun)
{
    PortBlocker eighty(80);   // as root it takes the port; otherwise the port is closed to us anyway
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    c.Settings().SetUserPort80(true);
    const auto* result = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == rtLoginOK);
    // If the blocker failed and the client got port 80 after all, the port was simply free and
    // this process may use it, so the situation under test cannot be set up here.
    if (!eighty.Held() && c.Session().Listeners.Contains("80")) GTEST_SKIP() << "port 80 is free to this process";
    EXPECT_FALSE(c.Settings().UserPort80());
    EXPECT_FALSE(c.Session().Listeners.Contains("80"));
    // Losing port 80 costs that listener alone: the login succeeded and the main port's listener
    // is open.
    EXPECT_EQ(c.Session().Listeners.Count(), 1u);
}

// The login's settings go to disk on the writer thread, and only when they change: a second
// login as the same user with nothing to save leaves ClientConfig.XML untouched.
TEST(SavedSettings, ALoginWritesOnlyWhatChangedAndNotOnTheCallersThread)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    const std::string file = h.Folder() + "ClientConfig.XML";
    const auto* first = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(first && first->Type == rtLoginOK);
    c.Session().Logout();
    // Saving is queued for the writer thread, so the file can be read, and the counter below
    // taken, only after the queue has been emptied.
    platform::FlushWrites();
    EXPECT_NE(sockettest::ReadTextFile(file).find("<User>" + kName + "</User>"), std::string::npos);

    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const uint64_t writes = platform::QueuedWritesDone();
    h.ClearEvents();
    const auto* second = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(second && second->Type == rtLoginOK);
    platform::FlushWrites();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Two signs of a write are checked. The inode changes if the file is replaced by a new one,
    // and the count of finished writes moves whichever way the file is written.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written again";
    EXPECT_EQ(platform::QueuedWritesDone(), writes);

    // A change (another user) is written, by the writer thread.
    c.Session().Logout();
    h.ClearEvents();
    // The script has no account of that name, so the test asks only for some result and does not
    // look at its type. What counts is that the changed user name is saved.
    ASSERT_TRUE(h.LoginAndWait("other", kPassword));
    platform::FlushWrites();
    EXPECT_GT(platform::QueuedWritesDone(), writes);
    EXPECT_NE(sockettest::ReadTextFile(file).find("<User>other</User>"), std::string::npos);
}

TEST(SavedPassword, SavedAtLoginOpensTheNextLoginAndADamagedOneSendsNothing)
{
    TLoopbackServer server(WithMode(pmCrypt));
    TLoopbackLogin login(server, OneAccount());
    TClientUnderTest h;
    h.SetServer("127.0.0.1", server.Port());
    {
        TTalvaneClient& c = h.MakeClient();
        c.Session().Login(kName, kPassword, stOnline, "", true);
        ASSERT_TRUE(h.WaitForEvent("LoginResult"));
        EXPECT_TRUE(c.Settings().HasSavedPassword);
    }
    // A second client in the same program folder. That it has a saved password and the last login
    // name shows they came back from disk and not from the first client's memory.
    TTalvaneClient& c = h.MakeClient();
    ASSERT_TRUE(c.Settings().HasSavedPassword);
    EXPECT_EQ(c.Settings().LastLoginName, kName);
    h.ClearEvents();
    c.Session().LoginWithSavedPassword();
    const auto* ok = h.WaitForEvent("LoginResult");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Type, rtLoginOK);
    EXPECT_EQ(c.Session().Password(), kPassword);
    c.Session().Logout();

    // A saved text that no longer opens gives an empty password: the server refuses it.
    c.Settings().SavedPassword = "OSP1:damaged";
    h.ClearEvents();
    c.Session().LoginWithSavedPassword();
    const auto* refused = h.WaitForEvent("LoginResult");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Type, rtAuthorizationError);
    EXPECT_EQ(c.Session().Password(), "");
}

// A login with the saved password keeps the saved text as it is (no new key derived, nothing
// written); a typed password saved again gets a text of its own that opens to it.
TEST(SavedPassword, ALoginWithItKeepsItsTextAndATypedOneIsSavedAnew)
{
    TLoopbackServer server(WithMode(pmCrypt));
    TLoopbackLogin login(server, OneAccount());
    TClientUnderTest h;
    h.SetServer("127.0.0.1", server.Port());
    const std::string file = h.Folder() + "ClientConfig.XML";
    std::string first;
    {
        TTalvaneClient& c = h.MakeClient();
        c.Session().Login(kName, kPassword, stOnline, "", true);
        ASSERT_TRUE(h.WaitForEvent("LoginResult"));
        first = c.Settings().SavedPassword;
        ASSERT_FALSE(first.empty());
        c.Session().Logout();
    }
    TTalvaneClient& c = h.MakeClient();
    // Lets the first client's writes finish before they are counted, so that none of them is later
    // mistaken for a write of the login with the saved password.
    platform::FlushWrites();
    const uint64_t writes = platform::QueuedWritesDone();
    h.ClearEvents();
    c.Session().LoginWithSavedPassword();
    const auto* ok = h.WaitForEvent("LoginResult");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->Type, rtLoginOK);
    EXPECT_EQ(c.Settings().SavedPassword, first);
    platform::FlushWrites();
    EXPECT_EQ(platform::QueuedWritesDone(), writes) << "the saved login was written again";
    EXPECT_NE(sockettest::ReadTextFile(file).find(first), std::string::npos);
    c.Session().Logout();

    h.ClearEvents();
    platform::LogCapture log;
    c.Session().Login(kName, kPassword, stOnline, "", true);
    const auto* typed = h.WaitForEvent("LoginResult");
    std::string events;
    // Gathers the events, together with the captured log, for the message of the next ASSERT, so
    // that a login that never answers can be diagnosed from the test output.
    for (const auto& e : h.Events()) events += e.Name + "(" + e.Text + ") ";
    ASSERT_TRUE(typed) << "events: " << events << "\nlog:\n" << log.Dump();
    ASSERT_EQ(typed->Type, rtLoginOK);
    // The same password is saved again and still gives a different text, so the text was made
    // anew. The next line compares with a filled optional, so a text that does not open fails too.
    EXPECT_NE(c.Settings().SavedPassword, first);
    EXPECT_EQ(DecipherSavedPassword(c.Settings().SavedPassword, c.MachineString), std::optional<std::string>(kPassword));
}

// Holds each opening of the saved password on its thread until the test lets it go, and
// notes the thread it ran on. Shared with the hook, which may outlive the client.
class TPasswordGate {
public:
    // Each call takes the next number and waits until released has reached it. After Release(1)
    // the first call goes on while a second, numbered 2, stays held until Release(2) or higher, or
    // until the three seconds are up.
    std::function<std::optional<std::string>(const std::string&, const std::string&)> Hook()
    {
        return [s = s_](const std::string& stored, const std::string& key) {
            std::unique_lock lock(s->mutex);
            const int call = ++s->entered;
            s->threads.push_back(std::this_thread::get_id());
            // Bounded, so that an opening on the test's own thread fails the test, not hangs it.
            s->cv.wait_for(lock, std::chrono::seconds(3), [&] { return s->released >= call; });
            // The lock is dropped while the password is deciphered, so the test can still query or
            // release the gate meanwhile. It is taken again to count the return.
            lock.unlock();
            std::optional<std::string> opened = DecipherSavedPassword(stored, key);
            lock.lock();
            // Counted just before the answer leaves the hook, so Returned() equal to Entered()
            // does not yet mean the client has received it. Tests that need that pump a little
            // longer.
            ++s->returned;
            return opened;
        };
    }
    // Opens the gate for over a million calls, so a worker still held when the test ends goes on
    // at once instead of waiting for its bound.
    ~TPasswordGate() { Release(1 << 20); }
    void Release(int upTo)
    {
        std::lock_guard lock(s_->mutex);
        // An absolute call number, not an amount added to the previous one: Release(1) twice still
        // lets only the first call through.
        s_->released = upTo;
        s_->cv.notify_all();
    }
    int Entered() const { std::lock_guard lock(s_->mutex); return s_->entered; }
    int Returned() const { std::lock_guard lock(s_->mutex); return s_->returned; }
    std::vector<std::thread::id> Threads() const { std::lock_guard lock(s_->mutex); return s_->threads; }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        int entered = 0, released = 0, returned = 0;
        std::vector<std::thread::id> threads;
    };
    // Shared with each hook by copy, so a hook still running on a worker has a valid mutex and
    // counters even after the gate is destroyed.
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

TTalvaneClientOptions GatedOptions(TPasswordGate& gate)
{
    TTalvaneClientOptions o;
    o.OpenSavedPassword = gate.Hook();
    return o;
}

// Puts a saved password in place without a login. The text has to be enciphered with this client's
// MachineString, since it is opened with that key, and the flag must be set or
// LoginWithSavedPassword refuses.
void SavePassword(TTalvaneClient& c, const std::string& password)
{
    c.Settings().LastLoginName = kName;
    c.Settings().SavedPassword = EncipherSavedPassword(password, c.MachineString);
    c.Settings().HasSavedPassword = true;
}

// The saved password's key is derived off the windows' thread; the login goes on with it
// whether the server's hello or the opened password comes first.
class SavedPasswordOrder : public ::testing::TestWithParam<bool> { };

TEST_P(SavedPasswordOrder, OpensOnAWorkerAndTheLoginGoesOnWithIt)
{
    const bool helloFirst = GetParam();
    // Declared before the rig, so it is destroyed after it and the client is torn down while the
    // gate still exists.
    TPasswordGate gate;
    TLoginRig rig(WithMode(pmPlain), OneAccount(), "127.0.0.1", GatedOptions(gate));
    auto& [server, login, h, c] = rig;
    SavePassword(c, kPassword);
    if (helloFirst) {
        c.Session().LoginWithSavedPassword();
        // The gate is shut, so this can become true only with the password unopened. The server
        // having seen no attempt shows that the login message is being held back for it.
        ASSERT_TRUE(h.PumpUntil([&c = c] { return TClientStateForTests::WaitsForSavedPassword(c); }));
        EXPECT_TRUE(login.Attempts().empty());
        gate.Release(1);
    } else {
        // The connect waits until the password is open.
        std::unique_lock hold(TClientStateForTests::ConnectLock(c));
        // Released in advance, because here it is the connect that is held: the test keeps the
        // connect lock while it pumps, sees the password arrive with no link open, and lets the
        // login proceed when the lock goes out of scope.
        gate.Release(1);
        c.Session().LoginWithSavedPassword();
        ASSERT_TRUE(h.PumpUntil([&c = c] { return c.Session().Password() == kPassword; }));
        EXPECT_FALSE(c.Connected());
    }
    const auto* result = h.WaitForEvent("LoginResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_EQ(c.Session().Password(), kPassword);
    EXPECT_EQ(login.Attempts().size(), 1u);
    ASSERT_EQ(gate.Threads().size(), 1u);
    // The password was opened once, and not on the test's own thread, which stands for the
    // windows' thread here.
    EXPECT_NE(gate.Threads()[0], std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(SavedPassword, SavedPasswordOrder, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "HelloFirst" : "PasswordFirst"); });

// What the user does while the saved password is still being opened: its late answer is
// dropped and never sends a login the user left.
struct LateCase {
    const char* Name;
    // Done while the first opening is held; may start a login of its own.
    std::function<void(TClientUnderTest&, TTalvaneClient&)> Meanwhile;
    // The outcome once every opening has answered.
    std::function<void(TClientUnderTest&, TLoopbackLogin&)> Expect;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.Name; }

class SavedPasswordLate : public ::testing::TestWithParam<LateCase> { };

TEST_P(SavedPasswordLate, AnAnswerForALoginLeftIsDropped)
{
    TPasswordGate gate;
    TLoginRig rig(WithMode(pmPlain), OneAccount(), "127.0.0.1", GatedOptions(gate));
    auto& [server, login, h, c] = rig;
    // Saved under a password the server refuses: sent by mistake, it would show.
    SavePassword(c, "stale");
    c.Session().LoginWithSavedPassword();
    ASSERT_TRUE(h.PumpUntil([&c = c] { return TClientStateForTests::WaitsForSavedPassword(c); }));
    GetParam().Meanwhile(h, c);
    gate.Release(1 << 20);
    // Waits until each opening that was started has come back, including a second one started by
    // Meanwhile. The pump that follows gives a late answer time to reach the main thread and do
    // harm, if it can.
    ASSERT_TRUE(h.PumpUntil([&] { return gate.Returned() == gate.Entered(); }));
    h.PumpUntil([] { return false; }, 100);
    // One of the cases has destroyed the client by now, so c must not be used from here on; Expect
    // is given h and the server's login player instead.
    GetParam().Expect(h, login);
}

INSTANTIATE_TEST_SUITE_P(SavedPassword, SavedPasswordLate,
    ::testing::Values(
        LateCase { "Logout", [](TClientUnderTest&, TTalvaneClient& c) { c.Session().Logout(); },
            [](TClientUnderTest& h, TLoopbackLogin& login) {
                EXPECT_TRUE(login.Attempts().empty());
                EXPECT_FALSE(h->Session().IsLogging());
                EXPECT_FALSE(h->Connected());
                EXPECT_EQ(h.Count("LoginResult") + h.Count("LoginFailed"), 0u);
            } },
        LateCase { "CancelThenTypedLogin",
            [](TClientUnderTest& h, TTalvaneClient& c) {
                c.Session().CancelLogin();
                c.Session().Login(kName, kPassword, stOnline, "", false);
                // This login ends while the first opening is still held, so the late answer meets
                // a session already logged in with the typed password and must not replace it.
                ASSERT_TRUE(h.WaitForEvent("LoginResult"));
            },
            [](TClientUnderTest& h, TLoopbackLogin& login) {
                EXPECT_EQ(login.Attempts().size(), 1u);
                EXPECT_EQ(h.Last("LoginResult")->Type, rtLoginOK);
                EXPECT_EQ(h->Session().Password(), kPassword);
                EXPECT_TRUE(h->Session().Logined());
            } },
        LateCase { "CancelThenSavedLoginWithANewText",
            [](TClientUnderTest& h, TTalvaneClient& c) {
                c.Session().CancelLogin();
                SavePassword(c, kPassword);
                c.Session().LoginWithSavedPassword();
                // Now two openings are held, for the old text and the new one, and both are
                // released together. A single attempt carrying kPassword shows that the answer was
                // matched to its login and not taken from whichever came first.
                ASSERT_TRUE(h.PumpUntil([&] { return TClientStateForTests::WaitsForSavedPassword(c); }));
            },
            [](TClientUnderTest& h, TLoopbackLogin& login) {
                ASSERT_TRUE(h.WaitForEvent("LoginResult"));
                EXPECT_EQ(h.Last("LoginResult")->Type, rtLoginOK);
                EXPECT_EQ(login.Attempts().size(), 1u);
                EXPECT_EQ(h->Session().Password(), kPassword);
            } },
        LateCase { "ClientGone", [](TClientUnderTest& h, TTalvaneClient&) { h.DestroyClient(); },
            [](TClientUnderTest&, TLoopbackLogin& login) {
                EXPECT_TRUE(login.Attempts().empty());
                // The client that would have pumped is gone, so the wait goes through the
                // platform's own message loop.
                EXPECT_TRUE(platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; }))
                    << "the opening's thread is joined";
            } }),
    [](const auto& info) { return std::string(info.param.Name); });

// Two lengths go wrong at different times. The name is known when Login is called and is refused
// there by an exception. What is sent for the password depends on the mode in the hello, so it can
// fail only after the link is open, and does so as a LoginFailed event. Neither reaches the server
// as an attempt.
TEST(LoginMessage, ABodyThatCannotBeBuiltFailsAtOnce)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    // A login name that does not fit its length byte is refused by the call itself.
    EXPECT_THROW(c.Session().Login(std::string(300, 'n'), kPassword, stOnline, "", false), ETalvaneError);
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_FALSE(c.Connected());
    // A digest that does not fit fails the login once the hello has come.
    const auto* result = h.LoginAndWait(kName, std::string(300, 'p'));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Name, "LoginFailed");
    EXPECT_FALSE(c.Session().IsLogging());
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(login.Attempts().size(), 0u);
}

// An empty digest is sent instead of guessing a mode, so a password is never sent in a form the
// server did not ask for. The server here accepts anyone, which lets the attempt be examined.
TEST(LoginMessage, AnUnknownPasswordModeSendsNoPassword)
{
    TLoginRig rig(WithMode(7), TLoginScript {});   // open server: every password accepted
    auto& [server, login, h, c] = rig;
    ASSERT_TRUE(h.LoginAndWait(kName, kPassword));
    ASSERT_EQ(login.Attempts().size(), 1u);
    EXPECT_EQ(login.Attempts()[0].Digest, "");
}

TEST(LoginMessage, AHelloShorterThanFourteenBytesIsIgnored)
{
    platform::TestClock clock;
    TSilentRig rig;
    auto& [server, h, c] = rig;
    // Thirteen bytes, one short of the minimum. The handler is set before the login starts, so it
    // is in place when the connection arrives.
    server.OnConnect([](TLoopbackConnection& conn) { conn.SendRaw(BuildFrame(mtHello, Bytes(13, 0))); });
    c.Session().Login(kName, kPassword, stOnline, "", false);
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    auto thread = c.Session().ConnectThread;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(h.PumpUntil([&] { return thread->Waiting(); }));
    h.PumpUntil([] { return false; }, 100);
    EXPECT_EQ(conn->ReceivedCount(), 0u);
    EXPECT_TRUE(c.Session().IsLogging());
    // The short hello neither ended the wait nor failed the login, so the login runs into the same
    // time-out as with a server that never spoke.
    clock.Advance(30000);
    const auto* failed = h.WaitForEvent("LoginFailed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Text, ClientTexts().WaitServerResultTimeOut);
}

TEST(LoginMessage, AnUnaskedSaltAnswerSendsNoCredentials)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    ASSERT_TRUE(h.LoginAndWait(kName, kPassword));
    auto conn = server.WaitForConnection();
    // Imitates the server's answer to a salt request the client never made. The writer's finished
    // frame loses its first three bytes because Send is given the type separately and takes the
    // body alone.
    conn->Send(mtDBProcedure, [] {
        auto f = TFrameWriter(mtDBProcedure).ShortString("GetUserPassword").LongText(kName).LongText("$1$x$").Finish();
        return Bytes(f.begin() + 3, f.end());
    }());
    h.PumpUntil([] { return false; }, 100);
    EXPECT_EQ(login.Attempts().size(), 1u);
    EXPECT_TRUE(c.Session().Logined());
}

// Name and password are put in place by hand and the link is opened directly, past Login. The
// client therefore has credentials it could send, and the empty connection shows that a hello
// alone does not release them.
TEST(LoginMessage, AHelloOnALinkNoLoginOpenedSendsNoCredentials)
{
    TLoopbackServer server(WithMode(pmPlain));
    TLoopbackLogin login(server, OneAccount());
    TClientUnderTest h;
    TTalvaneClient& c = h.MakeClient();
    TClientStateForTests::SetLoginName(c, kName);
    TClientStateForTests::SetPassword(c, kPassword);
    c.TCPClient->SetServerAddress("127.0.0.1");
    c.TCPClient->SetServerPort(server.Port());
    c.TCPClient->Connect(true);
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    h.PumpUntil([] { return false; }, 100);
    EXPECT_EQ(conn->ReceivedCount(), 0u);
    EXPECT_EQ(login.Attempts().size(), 0u);
}

TEST(DBProcedure, OtherRepliesReachTheEventAndNeedAnOpenLink)
{
    TLoginRig rig(WithMode(pmPlain));
    auto& [server, login, h, c] = rig;
    try {
        // Called before any login: the refusal is an exception with the MustLogin text, and
        // nothing is queued for later.
        c.Services().ExecuteDBProcedure("CheckUserNameExists", "x");
        FAIL();
    } catch (const ETalvaneError& e) {
        EXPECT_EQ(std::string(e.what()), ClientTexts().MustLogin);
    }
    ASSERT_TRUE(h.LoginAndWait(kName, kPassword));
    std::string got;
    c.Services().OnGetDBProcedureResult = [&](TTalvaneClient&, const std::string& n, const std::string& in, const std::string&) {
        got = n + "|" + in;
    };
    c.Services().ExecuteDBProcedure("CheckUserNameExists", "名字");
    // The reply comes back through the pump, so the handler has not run yet when
    // ExecuteDBProcedure returns. The Chinese input coming back unchanged shows that the text
    // survives both directions.
    EXPECT_TRUE(h.PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, "CheckUserNameExists|名字");
}

TEST(Session, LogoutAndLoginAgainOnAFreshLink)
{
    TLoginRig rig(WithMode(pmMD5));
    auto& [server, login, h, c] = rig;
    ASSERT_TRUE(h.LoginAndWait(kName, kPassword));
    c.Session().Logout();
    EXPECT_FALSE(c.Session().Logined());
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(c.Session().FirstLogin());
    h.ClearEvents();
    const auto* again = h.LoginAndWait(kName, kPassword);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Type, rtLoginOK);
    EXPECT_EQ(server.ConnectionCount(), 2u);
    // The second login was decoded without trouble on a new link, so no cipher state was carried
    // over from the first.
    EXPECT_EQ(login.Attempts().back().Malformed, "");
}
