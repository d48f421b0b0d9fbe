/*
 * Sets up what a test needs for a logged-in client: a temporary program folder and a client linked
 * to the loopback server. The session constructor connects, pumps events until the hello handler
 * has counted one hello, then finds the server's side of the link and marks both ends with the
 * login name. If either wait fails it returns early, link_ stays null and Ready() reports false.
 */
#include "SessionClient.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "LoopbackTeams.h"
#include "MainThread.h"
#include "SocketTestSupport.h"

namespace fs = std::filesystem;
using namespace talvane;

namespace sessiontest {

TProgramFolder::TProgramFolder()
{
    platform::SetMainThread();
    char tmpl[] = "/tmp/talvane-session-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    // The trailing slash matters: file names are appended to dir_ directly.
    dir_ = std::string(tmpl) + "/";
    setenv("XDG_CONFIG_HOME", (dir_ + "xdg").c_str(), 1);
    for (const char* f : {"ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML"})
        fs::copy_file(std::string(TALVANE_SOURCE_DIR) + "/dist/" + f, dir_ + f);
    SetProgramFolder(dir_);
}

TProgramFolder::~TProgramFolder()
{
    SetProgramFolder("");
    SetCurrentLoginName("");
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void TakeHelloKeys(TTalvaneClient& client, int& hellos)
{
    client.Dispatcher.Register(mtHello, [&client, &hellos](const TFrame& f) {
        TFrameReader r = f.Reader();
        // Skips the four-byte and one-byte fields in front of the 8 key bytes.
        r.U32();
        r.Byte();
        std::string key = r.Bytes(8);
        client.SetLinkSessionKey(reinterpret_cast<const uint8_t*>(key.data()));
        ++hellos;
    });
}

TSessionClient::TSessionClient(loopback::TLoopbackServer& server, const std::string& loginName, const std::string& rights)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    client_ = std::make_unique<TTalvaneClient>(o);
    TakeHelloKeys(*client_, hellos_);
    // Taken before connecting, so it is the index the new connection will get: with two
    // connections already there, index 2 is the third.
    const size_t index = server.ConnectionCount();
    client_->TCPClient->SetServerAddress(server.Address());
    client_->TCPClient->SetServerPort(server.Port());
    client_->TCPClient->Connect(true);
    // The hello handler must have run before login state is set, since it installs the session
    // key.
    if (!sockettest::PumpUntil([&] { return hellos_ == 1; })) return;
    link_ = server.WaitForConnection(index);
    if (!link_) return;
    loopback::SetSessionLogin(*link_, loginName);
    client_->LoginName = loginName;
    client_->Rights = rights;
    client_->Logined = true;
    SetCurrentLoginName(loginName);
    // A handler that raises is a test failure's likely cause: say so.
    client_->Dispatcher.OnHandlerError = [](uint8_t type, const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "handler of type %d raised: %s\n", type, x.what());
        } catch (...) {
        }
    };
}

TSessionClient::~TSessionClient()
{
    client_->Logined = false;
    client_->TCPClient->Disconnect();
    // Destroyed here rather than with the members, because the hello handler refers to hellos_,
    // which is declared later and would end first.
    client_.reset();
}

} // namespace sessiontest
