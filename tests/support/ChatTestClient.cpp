// See ChatTestClient.h.
#include "ChatTestClient.h"

#include <unistd.h>

#include <filesystem>

#include "MainThread.h"
#include "SocketTestSupport.h"

namespace fs = std::filesystem;
using namespace talvane;

namespace chattest {

TProgramFolder::TProgramFolder()
{
    platform::SetMainThread();
    char tmpl[] = "/tmp/talvane-chat-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(tmpl) + "/";
    setenv("XDG_CONFIG_HOME", (path_ + "xdg").c_str(), 1);
    for (const char* f : {"ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML"})
        fs::copy_file(std::string(TALVANE_SOURCE_DIR) + "/dist/" + f, path_ + f);
    SetProgramFolder(path_);
}

TProgramFolder::~TProgramFolder()
{
    SetCurrentUser(nullptr);
    SetCurrentLoginName("");
    SetProgramFolder("");
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TWiredClient::TWiredClient(uint16_t port, loopback::TLoopbackPresence& presence, const std::string& login,
    const std::vector<std::string>& friends)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    o.ConfigRetryPause = [](uint32_t) { };
    client_ = std::make_unique<TTalvaneClient>(o);
    TTalvaneClient& c = *client_;
    TBlockingTCPClient& socket = *c.TCPClient;
    socket.SetServerAddress("127.0.0.1");
    socket.SetServerPort(port);
    socket.SetSyncEvents(true);
    socket.OnConnected = [this](TBlockingTCPClient*) {
        cipher_ = std::make_unique<TBotEncrypty>();
        dispatcher_.SetCipher(cipher_.get());
    };
    socket.OnDisconnected = [this](TBlockingTCPClient*) {
        dispatcher_.Abort();
        dispatcher_.SetCipher(nullptr);
    };
    socket.OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) {
        if (!EncipherOutgoing(cipher_.get(), data, len)) throw TSocketException("No session cipher");
    };
    socket.OnRead = [this](TBlockingTCPClient* sender, TBlockingTCPClientRecvThread* thread, int) {
        TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*thread);
        if (dispatcher_.Dispatch(source).Status == TDispatchStatus::BadLength) sender->Disconnect();
    };
    dispatcher_.Register(mtHello, [this](const TFrame& f) {
        TFrameReader r = f.Reader();
        r.U32();
        r.Byte();
        std::string key = r.Bytes(8);
        cipher_->SetSessionKey(reinterpret_cast<const uint8_t*>(key.data()));
        helloSeen_ = true;
    });
    c.RegisterUsersHandlers(dispatcher_);
    c.RegisterChatHandlers(dispatcher_);

    c.LoginName = login;
    c.Rights = std::string(40, '1');
    try {
        socket.Connect(true);
    } catch (const std::exception&) {
        return;
    }
    if (!sockettest::PumpUntil([&] { return helloSeen_; })) return;
    std::vector<uint8_t> frame = TFrameWriter(mtLogin)
                                     .U32(kProgramInternalVersion)
                                     .ShortString(login)
                                     .ShortString("x")
                                     .ShortString("m")
                                     .Byte(stOnline)
                                     .Finish();
    socket.Send(frame.data(), static_cast<int>(frame.size()));
    if (!sockettest::PumpUntil([&] { return presence.ConnectionOf(login) != nullptr; })) return;
    serverSide_ = presence.ConnectionOf(login);
    for (const std::string& f : friends)
        if (!c.Friends.Contains(f)) c.Friends.Add(f, std::make_unique<TTalvaneUser>(f, &c));
    if (!c.Friends.Contains(login)) c.Friends.Add(login, std::make_unique<TTalvaneUser>(login, &c));
    c.Logined = true;
    ready_ = true;
}

TWiredClient::~TWiredClient()
{
    if (client_ && client_->TCPClient) client_->TCPClient->Disconnect();
    client_.reset();
}

} // namespace chattest
