// Proxy settings and the SOCKS 5 and HTTP CONNECT negotiations: scripted proxies for the
// replies a real proxy rarely gives on demand (every reply code, split replies, address
// types, bytes behind the reply), and real dante and tinyproxy processes plus a scripted
// NTLM proxy for whole connections that carry data both ways.
#include "core/net/BlockingTCPClient.h"
#include "platform/MainThread.h"
#include "core/net/NtlmAuth.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/SocketTestSupport.h"
#include "core/net/TalvaneProxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace talvane;
using namespace sockettest;

namespace {

// The length field counts its own two bytes and the type byte too, and is stored low byte first. A
// body of 5000 bytes gives 5003 = 0x138B, so the frame starts with the type, 8B, 13. The 16-bit
// length limits the body to 65532 bytes.
std::string Frame(uint8_t type, const std::string& body)
{
    const uint16_t len = uint16_t(body.size() + 3);
    return std::string(1, char(type)) + char(len & 0xFF) + char(len >> 8) + body;
}

// The test's thread is declared the main thread before each case, and each case must leave no
// socket thread behind, so that late events cannot reach the next one.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMainThread(); }
    void TearDown() override { EXPECT_TRUE(WaitSocketThreadsEnded()); }
};

// Connects through the given proxy to an echo server that greets first, then sends a frame
// and waits for its echo: both directions and the first bytes of the server go through.
void ExchangeThrough(TProxyType type, int proxyPort, int targetPort, const std::string& greeting,
    const std::string& user = {}, const std::string& password = {}, const std::string& domain = {},
    const std::string& target = "127.0.0.1")
{
    TBlockingTCPClient client;
    std::string received;
    // A read delivers whatever part of the stream has arrived, not a whole frame, so the chunks
    // are joined and the tests below look at the total length.
    client.OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
        std::string chunk(size_t(t->DataLength()), '\0');
        t->ReadData(chunk.data(), 0, t->DataLength());
        received += chunk;
    };
    client.SetServerAddress(target);
    client.SetServerPort(targetPort);
    client.Proxy().SetProxyType(type);
    client.Proxy().SetAddress("127.0.0.1");
    client.Proxy().SetPort(proxyPort);
    client.Proxy().SetUsername(user);
    client.Proxy().SetPassword(password);
    client.Proxy().SetDomain(domain);
    client.Connect(true);
    ASSERT_TRUE(client.Connected());
    // Waits for at least the greeting, then compares exactly: a remainder of the proxy's reply in
    // front of it, or bytes missing at its start, would fail the comparison.
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= greeting.size(); })) << "got " << received.size();
    EXPECT_EQ(received, greeting);
    const std::string out = Frame(58, std::string(5000, 'm'));
    // Send is handed a writable buffer, so it gets a copy and out stays as it was for the
    // comparison with the echo.
    std::string copy = out;
    client.Send(copy.data(), int(copy.size()));
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= greeting.size() + out.size(); }));
    EXPECT_EQ(received.substr(greeting.size()), out);
    client.Disconnect();
}

// Turns the outcome into text, so that a test can compare it with the expected message in one
// line. Only TSocketException is caught; another exception goes on to the test framework and fails
// the test. The marker for no exception differs from the messages expected here.
std::string RaisedBy(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const TSocketException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

} // namespace

// ---- TProxy --------------------------------------------------------------------------

TEST(ProxySettings, ChangesFireOnlyWhenAValueChanges)
{
    TProxy proxy;
    int changes = 0;
    proxy.OnChange = [&](TProxy* sender) {
        EXPECT_EQ(sender, &proxy);
        ++changes;
    };
    EXPECT_EQ(proxy.ProxyType(), ptNone);
    EXPECT_EQ(proxy.Port(), 0);
    proxy.SetProxyType(ptHttp);
    proxy.SetAddress("10.0.0.1");
    proxy.SetPort(3128);
    proxy.SetUsername("u");
    proxy.SetPassword("p");
    proxy.SetDomain("D");
    // Six setters, each with a value different from the default, give six events. The second round
    // sets the same values and must leave the count alone.
    EXPECT_EQ(changes, 6);
    proxy.SetProxyType(ptHttp);
    proxy.SetAddress("10.0.0.1");
    proxy.SetPort(3128);
    proxy.SetUsername("u");
    proxy.SetPassword("p");
    proxy.SetDomain("D");
    EXPECT_EQ(changes, 6);

    // A port out of range is refused before anything is stored: the old 3128 stays and no event
    // fires.
    EXPECT_EQ(RaisedBy([&] { proxy.SetPort(70000); }), "端口号必须为0-65535之间的数值");
    EXPECT_EQ(RaisedBy([&] { proxy.SetPort(-1); }), "端口号必须为0-65535之间的数值");
    EXPECT_EQ(proxy.Port(), 3128);
    EXPECT_EQ(changes, 6);

    // Assign takes over the six values without firing the target's own OnChange, although they
    // differ from its defaults.
    TProxy copy;
    int copyChanges = 0;
    copy.OnChange = [&](TProxy*) { ++copyChanges; };
    copy.Assign(proxy);
    EXPECT_EQ(copyChanges, 0);
    EXPECT_EQ(copy.ProxyType(), ptHttp);
    EXPECT_EQ(copy.Address(), "10.0.0.1");
    EXPECT_EQ(copy.Port(), 3128);
    EXPECT_EQ(copy.Username(), "u");
    EXPECT_EQ(copy.Password(), "p");
    EXPECT_EQ(copy.Domain(), "D");
}

// ---- SOCKS 5, scripted -----------------------------------------------------------------

TEST_F(ProxyTest, Socks5ReplyCodesRaiseTheirTexts)
{
    // The index is the reply code. Code 9 is the first without a text of its own and shares the
    // last entry with higher ones such as 200.
    const char* texts[] = { "成功", "普通的SOCKS服务器请求失败", "现有的规则不允许的连接", "网络不可达", "主机不可达",
        "连接被拒", "TTL超时", "不支持的命令", "不支持的地址类型", "未知错误" };
    for (int rep = 0; rep <= 9; ++rep)
        EXPECT_EQ(Socks5ReplyText(rep), texts[rep]);
    EXPECT_EQ(Socks5ReplyText(200), "未知错误");

    for (int rep : { 1, 2, 5, 8, 9, 0x7F }) {
        ScriptedSocks5Proxy::Script script;
        // The strings are built with explicit lengths, because a plain literal would end at its
        // first zero byte. The reply has ten bytes: version 5, the code, a reserved byte, address
        // type 1, four address bytes and two port bytes.
        script.reply = std::string("\x05", 1) + char(rep) + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
        ScriptedSocks5Proxy proxy(script);
        sockaddr_in bound {};
        EXPECT_EQ(RaisedBy([&] { Socks5Connect("127.0.0.1", 80, "127.0.0.1", uint16_t(proxy.Port()), "", "", bound); }),
            Socks5ReplyText(rep))
            << rep;
    }
}

TEST_F(ProxyTest, Socks5NegotiationCases)
{
    const std::string ipv4Reply("\x05\x00\x00\x01\x0a\x01\x02\x03\x1f\x90", 10);
    const std::string nameReply = std::string("\x05\x00\x00\x03\x0b", 5) + "proxy.local" + std::string("\x1f\x91", 2);
    const std::string ipv6Reply = std::string("\x05\x00\x00\x04", 4) + std::string(15, '\0') + "\x01" + std::string("\x1f\x92", 2);
    const struct {
        const char* name;
        uint8_t method;
        std::string reply;
        bool split;
        std::string target;
        std::string user, password;
        std::string expectRequest; // after 05 01 00
        int expectPort;
        std::string expectError;
    } cases[] = {
        { "no auth, even with a user name", 0x00, ipv4Reply, false, "127.0.0.1", "someone", "secret",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 8080, "" },
        { "host name target", 0x00, ipv4Reply, false, "example.test", "", "",
            std::string("\x03\x0c", 2) + "example.test" + std::string("\x00\x50", 2), 8080, "" },
        { "user and password", 0x02, ipv4Reply, false, "127.0.0.1", "alice", "wonder",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 8080, "" },
        { "wrong password", 0x02, ipv4Reply, false, "127.0.0.1", "alice", "guess", "", 0, "代理服务器登录名或密码错误" },
        { "no acceptable method", 0xFF, ipv4Reply, false, "127.0.0.1", "", "", "", 0,
            "客户端所列出的方法列表中没有一个方法被代理服务器选中，连接必须被关闭" },
        { "reply split into bytes", 0x00, ipv4Reply, true, "127.0.0.1", "", "",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 8080, "" },
        { "bound address as a name", 0x00, nameReply, true, "127.0.0.1", "", "",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 8081, "" },
        { "bound address IPv6", 0x00, ipv6Reply, false, "127.0.0.1", "", "",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 8082, "" },
        { "wrong version in the reply", 0x00, std::string("\x04\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), false,
            "127.0.0.1", "", "", std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 0, "代理服务器上返回了错误的数据" },
        { "unknown address type", 0x00, std::string("\x05\x00\x00\x09\x00\x00", 6), false, "127.0.0.1", "", "",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 0, "代理服务器上返回了错误的数据" },
        { "reply cut short", 0x00, std::string("\x05\x00\x00\x01\x00", 5), false, "127.0.0.1", "", "",
            std::string("\x01\x7f\x00\x00\x01\x00\x50", 7), 0, "代理服务器上返回了错误的数据" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocks5Proxy::Script script;
        script.method = c.method;
        script.user = "alice";
        script.password = "wonder";
        script.reply = c.reply;
        script.split = c.split;
        // A proxy that gives a short reply then closes the connection.
        script.closeAfterReply = !c.expectError.empty();
        auto proxy = std::make_unique<ScriptedSocks5Proxy>(script);
        // Socks5Connect fills bound with the address from the proxy's reply. fd keeps its -1 if
        // the call raises, since the assignment is then never reached.
        sockaddr_in bound {};
        int fd = -1;
        const std::string error = RaisedBy([&] {
            fd = Socks5Connect(c.target, 80, "127.0.0.1", uint16_t(proxy->Port()), c.user, c.password, bound);
        });
        // Version 5 and two offered methods, 0 (none) and 2 (user and password). The offer is the
        // same in each case, with or without a user name; the proxy chooses.
        EXPECT_EQ(proxy->Greeting(), std::string("\x05\x02\x00\x02", 4));
        if (c.expectError.empty()) {
            EXPECT_EQ(error, "(nothing raised)");
            EXPECT_GE(fd, 0);
            EXPECT_EQ(ntohs(bound.sin_port), c.expectPort);
            // A successful call hands the open socket to the caller, who has to close it.
            if (fd >= 0)
                ::close(fd);
        } else {
            EXPECT_EQ(error, c.expectError);
        }
        if (!c.expectRequest.empty() && c.expectError.empty())
            EXPECT_EQ(proxy->Request(), std::string("\x05\x01\x00", 3) + c.expectRequest);
        // Credentials go out only if the proxy picked method 2: version 1, then each text behind
        // its length byte, here 5 for "alice" and 6 for "wonder". In the first case a user name is
        // set but method 0 is picked, so nothing may be sent.
        if (c.method == 0x02)
            EXPECT_EQ(proxy->Auth(), std::string("\x01\x05", 2) + "alice" + char(c.password.size()) + c.password);
        else
            EXPECT_EQ(proxy->Auth(), "");
    }
}

TEST_F(ProxyTest, Socks5RefusesOverlongNamesBeforeSendingThem)
{
    ScriptedSocks5Proxy::Script script;
    // The script has to pick method 2, or the user name would not be needed and its length would
    // not matter.
    script.method = 0x02;
    ScriptedSocks5Proxy proxy(script);
    sockaddr_in bound {};
    // A length is sent as one byte, so 255 is the limit and 256 the first length that does not
    // fit; cut to a byte it would become 0.
    EXPECT_EQ(RaisedBy([&] {
        Socks5Connect("127.0.0.1", 80, "127.0.0.1", uint16_t(proxy.Port()), std::string(256, 'u'), "p", bound);
    }),
        "代理服务器登录名或密码过长");
    ScriptedSocks5Proxy open({});
    // The same limit holds for a target name. It is reported with the text that also belongs to
    // reply code 8.
    EXPECT_EQ(RaisedBy([&] {
        Socks5Connect(std::string(256, 'h'), 80, "127.0.0.1", uint16_t(open.Port()), "", "", bound);
    }),
        "不支持的地址类型");
}

TEST_F(ProxyTest, Socks5ProxyUnreachableRaisesTheConnectText)
{
    sockaddr_in bound {};
    // Nothing listens on a port just found free, so the connection to the proxy itself is refused
    // and the system's error number ends up in the message.
    const int port = FreeTcpPort();
    EXPECT_EQ(RaisedBy([&] { Socks5Connect("127.0.0.1", 80, "127.0.0.1", uint16_t(port), "", "", bound); }),
        "无法建立与代理服务器的连接，错误代码：" + std::to_string(ECONNREFUSED));
}

// The target may speak at once: its first bytes can arrive in the same read as the proxy's
// reply. They must open the receive buffer, not be dropped with the reply.
TEST_F(ProxyTest, BytesBehindTheSocks5ReplyReachTheReceiveBuffer)
{
    // This target is given no greeting, because the proxy script supplies the first frame itself;
    // a second greeting would break the exact comparison in ExchangeThrough.
    EchoServer target;
    // Without the split, the reply and the frame behind it can arrive in one read; with it they
    // come in pieces, so the end of the reply must be found by its content and not by the end of a
    // read.
    for (bool split : { false, true }) {
        ScriptedSocks5Proxy::Script script;
        script.split = split;
        script.behindReply = Frame(1, "session key 12345678");
        script.relayPort = target.Port();
        ScriptedSocks5Proxy proxy(script);
        ExchangeThrough(ptSocks5, proxy.Port(), target.Port(), script.behindReply);
    }
}

TEST_F(ProxyTest, Socks5UserAndPasswordCarryDataBothWays)
{
    // Unlike the test before, the greeting comes from the target itself, through the relay that
    // opens after the logon.
    EchoServer target(Frame(1, "hello"));
    ScriptedSocks5Proxy::Script script;
    script.method = 0x02;
    script.user = "alice";
    script.password = "wonder";
    script.relayPort = target.Port();
    ScriptedSocks5Proxy proxy(script);
    ExchangeThrough(ptSocks5, proxy.Port(), target.Port(), Frame(1, "hello"), "alice", "wonder");
}

// ---- HTTP CONNECT, scripted ------------------------------------------------------------

namespace {
// The headers that close each expected CONNECT request. The tests compare whole requests, so a
// change in order, spelling or spacing of a header fails them.
const char kTail[] = "Accept: */*\r\nContent-Type: text/html\r\nConnection: Keep-Alive\r\nProxy-Connection: "
                     "Keep-Alive\r\nContent-length: 0\r\n\r\n";
}

TEST_F(ProxyTest, HttpAnswersAreJudgedByTheirStatus)
{
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!";
    // In an answer the first flag sends it in pieces and the second closes the connection behind
    // it. The two 407 rows each lack one thing that NTLM needs: the first an offer from the proxy,
    // the second a domain, since one of blanks counts as none. Both must therefore give up after a
    // single request.
    const struct {
        const char* name;
        std::vector<ScriptedHttpProxy::Answer> answers;
        std::string user, domain;
        std::string expectError;
        size_t expectRequests;
    } cases[] = {
        { "200 with any reason", { { "HTTP/1.1 200 Tunnel ready, friend\r\n\r\n" } }, "", "", "", 1 },
        { "HTTP/1.0 200", { { "HTTP/1.0 200 OK\r\n\r\n" } }, "", "", "", 1 },
        { "200 split into pieces", { { "HTTP/1.1 200 Connection established\r\nProxy-agent: x\r\n\r\n", true } }, "",
            "", "", 1 },
        { "403 shows the whole answer", { { forbidden, false, true } }, "", "", "未能建立HTTP代理连接，错误信息：" + forbidden,
            1 },
        { "407 without NTLM", { { "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", false, true } },
            "u", "CORP", "未能建立HTTP代理连接，用户名和密码错误", 1 },
        { "407 with NTLM but no domain", { { "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n", false, true } },
            "u", "  ", "未能建立HTTP代理连接，用户名和密码错误", 1 },
        { "proxy closes without answering", { { "", false, true } }, "", "", "未能通过HTTP代理连接到指定的主机", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpProxy proxy(c.answers);
        int fd = -1;
        const std::string error = RaisedBy([&] {
            fd = HttpProxyConnect("chat.example", 8000, "127.0.0.1", uint16_t(proxy.Port()), c.user, "pw", c.domain);
        });
        if (c.expectError.empty()) {
            EXPECT_EQ(error, "(nothing raised)");
            EXPECT_GE(fd, 0);
            if (fd >= 0)
                ::close(fd);
        } else {
            EXPECT_EQ(error, c.expectError);
        }
        // Guards against a silent retry: an error text alone would not show whether a second
        // request was sent.
        EXPECT_EQ(proxy.Requests().size(), c.expectRequests);
    }
}

TEST_F(ProxyTest, HttpRequestCarriesBasicCredentialsOnlyForARealUserName)
{
    // A user name made of blanks is treated like an empty one: no authorization header is sent,
    // although a password is given.
    for (const char* user : { "", "   " }) {
        ScriptedHttpProxy proxy({ { "HTTP/1.1 200 OK\r\n\r\n" } });
        int fd = HttpProxyConnect("chat.example", 8000, "127.0.0.1", uint16_t(proxy.Port()), user, "pw", "");
        ::close(fd);
        // ASSERT, not EXPECT, because the next line reads the first element.
        ASSERT_EQ(proxy.Requests().size(), 1u);
        EXPECT_EQ(proxy.Requests()[0], std::string("CONNECT chat.example:8000 HTTP/1.1\r\n") + kTail);
    }
    ScriptedHttpProxy proxy({ { "HTTP/1.1 200 OK\r\n\r\n" } });
    // User, colon and password make 37 + 1 + 24 = 62 bytes, which become 84 Base64 characters. An
    // encoder that wraps its lines after 76 characters would put a line break into the header and
    // spoil the request.
    const std::string user = "a-rather-long-user-name-for-the-proxy";
    const std::string password = "and a long password, too";
    int fd = HttpProxyConnect("10.0.0.9", 443, "127.0.0.1", uint16_t(proxy.Port()), user, password, "");
    ::close(fd);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Credentials longer than 57 bytes stay on one header line.
    EXPECT_EQ(proxy.Requests()[0], "CONNECT 10.0.0.9:443 HTTP/1.1\r\nProxy-Authorization:Basic "
            + ntlm::Base64Encode(user + ":" + password) + "\r\n" + kTail);
}

TEST_F(ProxyTest, HttpRefusesARequestLongerThanItsBuffer)
{
    ScriptedHttpProxy proxy({ { "HTTP/1.1 200 OK\r\n\r\n" } });
    EXPECT_EQ(RaisedBy([&] {
        HttpProxyConnect(std::string(9000, 'h'), 80, "127.0.0.1", uint16_t(proxy.Port()), "", "", "");
    }),
        "未能建立HTTP代理连接，请求过长");
    // The length is checked before sending, so the proxy must not have seen even part of the
    // request as a complete one.
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(ProxyTest, BytesBehindTheHttpAnswerReachTheReceiveBuffer)
{
    // As in the SOCKS 5 case, the target stays silent and the proxy adds the first frame directly
    // behind the blank line that ends its answer. Those bytes belong to the tunnel and not to the
    // HTTP answer.
    EchoServer target;
    const std::string hello = Frame(1, "session key 87654321");
    for (bool split : { false, true }) {
        ScriptedHttpProxy proxy({ { "HTTP/1.1 200 Connection established\r\n\r\n" + hello, split } }, target.Port());
        ExchangeThrough(ptHttp, proxy.Port(), target.Port(), hello);
    }
}

// ---- NTLM through the scripted proxy ----------------------------------------------------

TEST_F(ProxyTest, NtlmProxyOpensTheTunnelForTheRightPassword)
{
    EchoServer target(Frame(1, "hello"));
    NtlmProxy proxy(target.Port(), { "alice", "S3cret!", "CORP" });
    ExchangeThrough(ptHttp, proxy.Port(), target.Port(), Frame(1, "hello"), "alice", "S3cret!", "CORP");
    // One negotiate and one authenticate message: the handshake succeeds at the first try and is
    // not repeated.
    EXPECT_EQ(proxy.AuthenticatesAccepted(), 1) << proxy.LastError();
    EXPECT_EQ(proxy.NegotiatesSeen(), 1);
    EXPECT_EQ(proxy.LastWorkstation(), "127.0.0.1");
}

TEST_F(ProxyTest, NtlmChallengeWithAChunkedBodyIsSkippedWhole)
{
    EchoServer target(Frame(1, "hello"));
    // The last argument makes the proxy send its challenge with a chunked body. The client must
    // read that body to its end, or the rest would be taken for the start of the answer to its
    // next message.
    NtlmProxy proxy(target.Port(), { "alice", "S3cret!", "CORP" }, true);
    ExchangeThrough(ptHttp, proxy.Port(), target.Port(), Frame(1, "hello"), "alice", "S3cret!", "CORP");
    EXPECT_EQ(proxy.AuthenticatesAccepted(), 1) << proxy.LastError();
}

TEST_F(ProxyTest, NtlmProxyRefusesAWrongPassword)
{
    EchoServer target;
    NtlmProxy proxy(target.Port(), { "alice", "S3cret!", "CORP" });
    TBlockingTCPClient client;
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(target.Port());
    client.Proxy().SetProxyType(ptHttp);
    client.Proxy().SetAddress("127.0.0.1");
    client.Proxy().SetPort(proxy.Port());
    client.Proxy().SetUsername("alice");
    client.Proxy().SetPassword("guess");
    client.Proxy().SetDomain("CORP");
    // The refusal has to come out of Connect itself, with the same text as a 407 that offers no
    // NTLM, and leave the client unconnected.
    EXPECT_EQ(RaisedBy([&] { client.Connect(true); }), "未能建立HTTP代理连接，用户名和密码错误");
    EXPECT_FALSE(client.Connected());
    // Shows that the handshake got as far as the proof and failed there, not earlier over a
    // malformed message.
    EXPECT_EQ(proxy.LastError(), "NTLMv2 proof does not match the password");
    EXPECT_EQ(proxy.AuthenticatesAccepted(), 0);
}

// ---- real proxies ------------------------------------------------------------------------

TEST_F(ProxyTest, DanteWithoutAuthentication)
{
    DanteProxy dante(DanteProxy::Auth::None);
    ASSERT_TRUE(dante.Ok()) << dante.Log();
    EchoServer target(Frame(1, "hello through dante"));
    ExchangeThrough(ptSocks5, dante.Port(), target.Port(), Frame(1, "hello through dante"));
    // A user name does not matter when the proxy picks "no authentication".
    ExchangeThrough(ptSocks5, dante.Port(), target.Port(), Frame(1, "hello through dante"), "someone", "pw");
    // A target name is resolved by the proxy.
    ExchangeThrough(ptSocks5, dante.Port(), target.Port(), Frame(1, "hello through dante"), "", "", "", "localhost");

    sockaddr_in bound {};
    // The refused connection is the one from dante to the target. It comes back as reply code 5,
    // so the text is the SOCKS one and not the text for a proxy that cannot be reached.
    const int closedPort = FreeTcpPort();
    EXPECT_EQ(RaisedBy([&] { Socks5Connect("127.0.0.1", uint16_t(closedPort), "127.0.0.1", uint16_t(dante.Port()), "", "", bound); }),
        "连接被拒");
}

// dante checks user names against the system's accounts; the test makes none, so it can
// only show that the RFC 1929 exchange runs and a refusal is reported. A successful
// user-and-password connection is shown with the scripted SOCKS 5 proxy above.
TEST_F(ProxyTest, DanteWithUserNameAuthenticationRefusesUnknownUsers)
{
    DanteProxy dante(DanteProxy::Auth::Username);
    ASSERT_TRUE(dante.Ok()) << dante.Log();
    sockaddr_in bound {};
    // Port 80 needs no listener: the logon is refused before a connect request would be sent.
    EXPECT_EQ(RaisedBy([&] {
        Socks5Connect("127.0.0.1", 80, "127.0.0.1", uint16_t(dante.Port()), "no-such-user-here", "pw", bound);
    }),
        "代理服务器登录名或密码错误");
}

TEST_F(ProxyTest, TinyproxyWithoutAuthentication)
{
    EchoServer target(Frame(1, "hello through tinyproxy"));
    // tinyproxy is started with the target's port as the one it allows, so the target must exist
    // first.
    TinyProxy tiny(target.Port());
    ASSERT_TRUE(tiny.Ok()) << tiny.Log();
    ExchangeThrough(ptHttp, tiny.Port(), target.Port(), Frame(1, "hello through tinyproxy"));

    // Ports other than the allowed one are refused with the proxy's answer.
    const int other = FreeTcpPort();
    const std::string error = RaisedBy([&] { HttpProxyConnect("127.0.0.1", uint16_t(other), "127.0.0.1", uint16_t(tiny.Port()), "", "", ""); });
    // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
    // minor HTTP version and the rest of the proxy's page are left open.
    EXPECT_EQ(error.rfind("未能建立HTTP代理连接，错误信息：HTTP/1.", 0), 0u) << error;
    EXPECT_NE(error.find("403"), std::string::npos) << error;
}

TEST_F(ProxyTest, TinyproxyWithBasicAuthentication)
{
    EchoServer target(Frame(1, "hello through tinyproxy"));
    TinyProxy tiny(target.Port(), "bob", "builder");
    ASSERT_TRUE(tiny.Ok()) << tiny.Log();
    // The right credentials come first, to show that the proxy works; the two refusals below then
    // come from the credentials and not from the setup.
    ExchangeThrough(ptHttp, tiny.Port(), target.Port(), Frame(1, "hello through tinyproxy"), "bob", "builder");
    // tinyproxy asks for credentials with 407 but refuses wrong ones with 401, which is
    // then shown as the proxy's answer.
    const std::string missing = RaisedBy([&] {
        HttpProxyConnect("127.0.0.1", uint16_t(target.Port()), "127.0.0.1", uint16_t(tiny.Port()), "", "", "");
    });
    EXPECT_EQ(missing, "未能建立HTTP代理连接，用户名和密码错误");
    const std::string wrong = RaisedBy([&] {
        HttpProxyConnect("127.0.0.1", uint16_t(target.Port()), "127.0.0.1", uint16_t(tiny.Port()), "bob", "wrong", "");
    });
    // A 401 is not treated as a request for a logon, so the message quotes the answer like that of
    // a 403. Only its start is compared, as the page behind it is tinyproxy's own.
    EXPECT_EQ(wrong.rfind("未能建立HTTP代理连接，错误信息：HTTP/1.0 401", 0), 0u) << wrong;
}
