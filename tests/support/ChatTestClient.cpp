// See ChatTestClient.h.
#include "ChatTestClient.h"
#include "TalvaneUpkeepThreads.h"

#include <unistd.h>

#include <filesystem>

#include "MainThread.h"
#include "SocketTestSupport.h"
#include "XmlDocument.h"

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
    const std::string dist = std::string(TALVANE_SOURCE_DIR) + "/dist/";
    for (const char* f : {"ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML"})
        fs::copy_file(dist + f, path_ + f);
    fs::create_directories(path_ + "Languages");
    fs::copy_file(dist + "Languages/CHT.ini", path_ + "Languages/CHT.ini");
    SetProgramFolder(path_);
    LoadClientLanguage(path_ + "Languages/CHT.ini");
}

TProgramFolder::~TProgramFolder()
{
    sockettest::WaitSocketThreadsEnded(20000);
    SetCurrentUser(nullptr);
    SetCurrentLoginName("");
    SetProgramFolder("");
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TProgramFolder::SetServer(uint16_t port)
{
    platform::XmlDocument doc;
    doc.LoadFromFile(path_ + "ServerConfig.XML");
    platform::XmlElement server = doc.Root().Child("LoginServer");
    server.SetAttribute("Address", "127.0.0.1");
    server.SetAttribute("Port", std::to_string(port));
    doc.SaveToFile(path_ + "ServerConfig.XML");
}

TChatServer::TChatServer(TProgramFolder& folder)
{
    folder.SetServer(Server.Port());
    loopback::TLoopbackServer::THandler answerAndAnnounce = Server.Handler(mtLogin);
    Server.On(mtLogin, [this, answerAndAnnounce](loopback::TLoopbackConnection& c, const loopback::TReceivedFrame& f) {
        answerAndAnnounce(c, f);
        Relay.Bind(c, loopback::TLoopbackPresence::LoginOf(c));
    });
}

loopback::TLoopbackHeadImages& TChatServer::EnableHeadImages()
{
    if (!HeadImages) {
        HeadImages = std::make_unique<loopback::TLoopbackHeadImages>(Server, Relay, Presence);
        loopback::TLoginScript script = Login.Script();
        script.HeadImageURLBase = HeadImages->UrlBase();
        Login.SetScript(script);
    }
    return *HeadImages;
}

TWiredClient::TWiredClient(TChatServer& server, const std::string& login, const std::vector<std::string>& friends,
    bool direct)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    o.ConfigRetryPause = [](uint32_t) { };
    client_ = std::make_unique<TTalvaneClient>(o);
    TTalvaneClient& c = *client_;
    c.InternalVersion = kProgramInternalVersion;
    c.SetMainListenPort(sockettest::FreeTcpPort());
    c.BoxHost.LocalAddresses = [] { return std::string("127.0.0.1"); };
    if (!direct) c.BoxHost.ListenPorts = [] { return std::vector<uint16_t> {}; };
    c.OnLoginFailed = [this](TTalvaneClient&, const std::exception& e) { failure_ = e.what(); };
    c.OnLoginResult = [this](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        if (type != rtLoginOK) failure_ = "result " + std::to_string(type) + " " + message;
    };
    c.Login(login, "secret", stOnline, "", false);
    // Generous bounds: the whole suite runs in parallel.
    if (!sockettest::PumpUntil([&] { return c.Logined.load() && !c.ConnectThread; }, 15000)) {
        failure_ += " (no session)";
        return;
    }
    if (!sockettest::PumpUntil([&] { return server.Presence.ConnectionOf(login) != nullptr; }, 15000)) {
        failure_ += " (server saw no login)";
        return;
    }
    c.OnLoginFailed = nullptr;
    c.OnLoginResult = nullptr;
    // These tests run the upkeep steps themselves, often on a test clock set after the
    // login: the checker and the list watcher the login started would take that clock's
    // jump for minutes of silence. Both go.
    for (std::shared_ptr<TTickPacer> t : {std::shared_ptr<TTickPacer>(c.CheckStatesThread),
             std::shared_ptr<TTickPacer>(c.ListWatchThread)}) {
        if (!t) continue;
        t->Terminate();
        sockettest::PumpUntil([&] { return t->Ended(); }, 15000);
    }
    serverSide_ = server.Presence.ConnectionOf(login);
    for (const std::string& f : friends)
        if (!c.Friends.Contains(f)) c.Friends.Add(f, std::make_unique<TTalvaneUser>(f, &c));
    if (!c.Friends.Contains(login)) c.Friends.Add(login, std::make_unique<TTalvaneUser>(login, &c));
    ready_ = true;
}

TWiredClient::~TWiredClient()
{
    if (!client_) return;
    try {
        if (client_->Logined || client_->Connected()) client_->Logout();
    } catch (...) {
    }
    client_.reset();
}

} // namespace chattest
