// The client object's server connection through each kind of proxy to the loopback
// server: the hello that the server sends at once arrives whole (even when it shares a read
// with the proxy's reply), and enciphered frames travel both ways with the keys in step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>

#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneClient.h"

using namespace talvane;
using loopback::TLoopbackServer;

namespace {

// Each test first starts its server and proxy, then calls UseProxy and last Exchange. The two
// handlers registered in SetUp feed hellos_ and bodies_, which Exchange waits on.
class ProxyLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTalvaneClientOptions o;
        o.DetectDevicesOnCreate = false;
        client_ = std::make_unique<TTalvaneClient>(o);
        testsupport::TakeHelloKeys(*client_, hellos_);
        client_->Dispatcher.Register(mtSystemMessage, [this](const TFrame& f) {
            bodies_.emplace_back(f.Body.begin(), f.Body.end());
        });
    }
    // The client is disconnected and destroyed before the wait, since its socket threads can only
    // be expected to end after that. A thread left over fails the test here instead of disturbing
    // the next one.
    void TearDown() override
    {
        client_->TCPClient->Disconnect();
        client_.reset();
        EXPECT_TRUE(sockettest::WaitSocketThreadsEnded());
    }

    // The defaults write empty credentials, so a test that names no user connects without any. It
    // must run before Exchange, which connects with these settings.
    void UseProxy(TProxyType type, int port, const std::string& user = {}, const std::string& password = {},
        const std::string& domain = {})
    {
        TProxy& p = client_->Proxy();
        p.SetProxyType(type);
        p.SetAddress("127.0.0.1");
        p.SetPort(port);
        p.SetUsername(user);
        p.SetPassword(password);
        p.SetDomain(domain);
    }

    // Connects through the proxy set up before and exchanges frames both ways.
    void Exchange(TLoopbackServer& server)
    {
        // The client is given the real server's address; the proxy is known only from its own
        // settings. A failed ASSERT leaves just this helper, not the calling test.
        client_->TCPClient->SetServerAddress(server.Address());
        client_->TCPClient->SetServerPort(server.Port());
        client_->TCPClient->Connect(true);
        ASSERT_TRUE(client_->Connected());
        ASSERT_TRUE(sockettest::PumpUntil([&] { return hellos_ == 1; })) << "the hello did not arrive";
        auto link = server.WaitForConnection();
        ASSERT_TRUE(link);

        // Five round trips with a different text each way: the client sends a numbered message,
        // the server answers with 100 + i bytes of the letter 'a' + i. A lost, swapped or wrongly
        // deciphered frame therefore shows up as a wrong length or letter, for example 102 times
        // 'c' for i = 2.
        for (int i = 0; i < 5; ++i) {
            client_->SendServerFrame(TFrameWriter(mtMessage).ShortString("10001").LongText("第" + std::to_string(i) + "条").Finish());
            auto message = link->WaitFor(mtMessage);
            ASSERT_TRUE(message);
            TFrameReader r = message->Reader();
            EXPECT_EQ(r.ShortString(), "10001");
            EXPECT_EQ(r.LongText(), "第" + std::to_string(i) + "条");
            ASSERT_TRUE(link->Send(mtSystemMessage, std::vector<uint8_t>(size_t(100 + i), uint8_t('a' + i))));
        }
        ASSERT_TRUE(sockettest::PumpUntil([&] { return bodies_.size() == 5; }));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bodies_[size_t(i)], std::string(size_t(100 + i), char('a' + i)));
        // The keys are compared crosswise, because what one end sends with the other receives
        // with. This comes after the ten frames, so both ends must still agree then.
        auto cipher = client_->LinkCipher();
        ASSERT_TRUE(cipher);
        EXPECT_EQ(link->RecvKey(), std::vector<uint8_t>(cipher->SendKey, cipher->SendKey + 8));
        EXPECT_EQ(link->SendKey(), std::vector<uint8_t>(cipher->RecvKey, cipher->RecvKey + 8));
    }

    // Members are destroyed in reverse order, which would leave the client to the end, after
    // bodies_ that its handler writes to. TearDown therefore resets it earlier.
    std::unique_ptr<TTalvaneClient> client_;
    testsupport::TProgramFolder folder_;
    int hellos_ = 0;
    std::vector<std::string> bodies_;
};

TEST_F(ProxyLink, ThroughDante)
{
    sockettest::DanteProxy dante(sockettest::DanteProxy::Auth::None);
    ASSERT_TRUE(dante.Ok()) << dante.Log();
    TLoopbackServer server;
    UseProxy(ptSocks5, dante.Port());
    Exchange(server);
}

TEST_F(ProxyLink, ThroughSocks5WithUserAndPassword)
{
    TLoopbackServer server;
    sockettest::ScriptedSocks5Proxy::Script script;
    script.method = 0x02;
    script.user = "alice";
    script.password = "wonder";
    script.relayPort = server.Port();
    sockettest::ScriptedSocks5Proxy proxy(script);
    UseProxy(ptSocks5, proxy.Port(), "alice", "wonder");
    Exchange(server);
}

// The server comes first because tinyproxy is started with the server's port.
TEST_F(ProxyLink, ThroughTinyproxy)
{
    TLoopbackServer server;
    sockettest::TinyProxy tiny(server.Port());
    ASSERT_TRUE(tiny.Ok()) << tiny.Log();
    UseProxy(ptHttp, tiny.Port());
    Exchange(server);
}

TEST_F(ProxyLink, ThroughTinyproxyWithBasicAuthentication)
{
    TLoopbackServer server;
    sockettest::TinyProxy tiny(server.Port(), "bob", "builder");
    ASSERT_TRUE(tiny.Ok()) << tiny.Log();
    UseProxy(ptHttp, tiny.Port(), "bob", "builder");
    Exchange(server);
}

TEST_F(ProxyLink, ThroughAnNtlmProxy)
{
    TLoopbackServer server;
    sockettest::NtlmProxy proxy(server.Port(), { "alice", "S3cret!", "CORP" });
    UseProxy(ptHttp, proxy.Port(), "alice", "S3cret!", "CORP");
    Exchange(server);
    // The exchange alone would not show how the tunnel was opened; the count proves that one NTLM
    // logon was accepted.
    EXPECT_EQ(proxy.AuthenticatesAccepted(), 1) << proxy.LastError();
}

} // namespace
