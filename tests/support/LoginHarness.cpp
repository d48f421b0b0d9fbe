/*
 * Sets up a temporary program folder, runs a client in it and turns the client's callbacks into
 * one list of events. The waiting methods pump the main thread until that list, or the client's
 * state, satisfies a condition or the time is up. Call SetServer before MakeClient, and MakeClient
 * before LoginAndWait, which uses the client without a check.
 */
#include "LoginHarness.h"

#include "MainThread.h"
#include "SocketTestSupport.h"
#include "TalvaneConnectThread.h"
#include "TalvaneSocket.h"
#include "XmlDocument.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace talvane;

namespace logintest {

TLoginHarness::TLoginHarness()
{
    platform::SetMainThread();
    char tmpl[] = "/tmp/talvane-login-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    folder_ = std::string(tmpl) + "/";
    // The autostart entry goes to this folder, never to the real one.
    setenv("XDG_CONFIG_HOME", (folder_ + "xdg").c_str(), 1);
    const std::string dist = std::string(TALVANE_SOURCE_DIR) + "/dist/";
    for (const char* f : { "ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML" })
        fs::copy_file(dist + f, folder_ + f);
    fs::create_directories(folder_ + "Languages");
    fs::copy_file(dist + "Languages/CHT.ini", folder_ + "Languages/CHT.ini");
    SetProgramFolder(folder_);
    LoadClientLanguage(folder_ + "Languages/CHT.ini");
}

TLoginHarness::~TLoginHarness()
{
    // The client goes while events_ still exists, since its callbacks append there. The wait for
    // its socket threads comes before the folder they may use is removed.
    FreeClient();
    sockettest::WaitSocketThreadsEnded(20000);
    SetCurrentLoginName("");
    SetProgramFolder("");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void TLoginHarness::SetServer(const std::string& hosts, int port)
{
    platform::XmlDocument doc;
    doc.LoadFromFile(folder_ + "ServerConfig.XML");
    platform::XmlElement server = doc.Root().Child("LoginServer");
    server.SetAttribute("Address", hosts);
    server.SetAttribute("Port", std::to_string(port));
    doc.SaveToFile(folder_ + "ServerConfig.XML");
}

TTalvaneClient& TLoginHarness::MakeClient(TTalvaneClientOptions options)
{
    // The earlier client is freed before the next is made, so the two never overlap. Events
    // already recorded stay in the list.
    FreeClient();
    options.DetectDevicesOnCreate = false;
    client_ = std::make_unique<TTalvaneClient>(options);
    TTalvaneClient& c = *client_;
    c.InternalVersion = kProgramInternalVersion;
    c.SetMainListenPort(sockettest::FreeTcpPort());
    // The thread is checked inside the callback, so the entry tells where the event arrived. Only
    // the pointer to the name is kept, so pass string literals.
    auto rec = [this](const char* name) {
        return [this, name](TTalvaneClient&) { Record({ name, {}, -1, platform::IsMainThread() }); };
    };
    c.OnLoginStateChanged = rec("LoginStateChanged");
    c.OnDisconnected = rec("Disconnected");
    c.OnLoginResult = [this](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        Record({ "LoginResult", message, type, platform::IsMainThread() });
    };
    c.OnLoginFailed = [this](TTalvaneClient&, const std::exception& e) {
        Record({ "LoginFailed", e.what(), -1, platform::IsMainThread() });
    };
    c.OnRegFailed = [this](TTalvaneClient&, const std::exception& e) {
        Record({ "RegFailed", e.what(), -1, platform::IsMainThread() });
    };
    return c;
}

void TLoginHarness::FreeClient()
{
    // Cancels a login under way before logging out. Exceptions from either are swallowed so that
    // the client is still destroyed, also when the harness destructor calls this.
    if (!client_) return;
    try {
        if (client_->IsLogging) client_->CancelLogin();
        if (client_->Logined || client_->Connected()) client_->Logout();
    } catch (...) {
    }
    client_.reset();
}

void TLoginHarness::Record(TRecordedEvent event) { events_.push_back(std::move(event)); }

std::vector<std::string> TLoginHarness::EventNames() const
{
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.Name);
    return names;
}

size_t TLoginHarness::Count(const std::string& name) const
{
    size_t n = 0;
    for (const auto& e : events_) n += e.Name == name;
    return n;
}

bool TLoginHarness::PumpUntil(const std::function<bool()>& pred, int ms)
{
    return platform::ProcessMessagesFor(static_cast<uint32_t>(ms), pred);
}

const TRecordedEvent* TLoginHarness::WaitForEvent(const std::string& name, size_t from, int ms)
{
    // The result points into events_, so a later event or ClearEvents can invalidate it; copy what
    // must last. Null means nothing matched from that index on.
    auto find = [&]() -> const TRecordedEvent* {
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].Name == name) return &events_[i];
        return nullptr;
    };
    PumpUntil([&] { return find() != nullptr; }, ms);
    return find();
}

bool TLoginHarness::WaitConnectThreadEnded(int ms)
{
    // Having no client counts as ended.
    return PumpUntil([&] { return !client_ || !client_->ConnectThread; }, ms);
}

const TRecordedEvent* TLoginHarness::LoginAndWait(const std::string& name, const std::string& password, int ms)
{
    // Taken before Login, so results of earlier logins are skipped while one recorded during the
    // call itself still counts.
    const size_t from = events_.size();
    client_->Login(name, password, stOnline, "", false);
    PumpUntil(
        [&] {
            for (size_t i = from; i < events_.size(); ++i)
                if (events_[i].Name == "LoginResult" || events_[i].Name == "LoginFailed") return true;
            return false;
        },
        ms);
    // Searched again because the pump reports only whether the condition held; a timeout ends in
    // null.
    for (size_t i = from; i < events_.size(); ++i)
        if (events_[i].Name == "LoginResult" || events_[i].Name == "LoginFailed") return &events_[i];
    return nullptr;
}

} // namespace logintest
