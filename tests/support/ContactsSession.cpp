/*
 * Runs a client for the contact tests in a temporary program folder and records its events. The
 * constructor prepares the folder and the process-wide settings before it creates the client, then
 * hooks callbacks that append to events_. Tests either log in through LoginAndWait or let
 * StartSession connect and set the logged-in state directly. The waits pump the main thread until
 * a condition on the recorded events, the hello count or the connection holds.
 */
#include "ContactsSession.h"

#include "LoopbackTeams.h"

#include "MainThread.h"
#include "SocketTestSupport.h"
#include "Tick.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace talvane;

namespace contactstest {

TContactsSession::TContactsSession()
{
    platform::SetMainThread();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/talvane-contacts-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    folder_ = std::string(tmpl) + "/";
    // The environment belongs to the whole process, so two of these objects alive at once would
    // share the later one's setting.
    setenv("XDG_CONFIG_HOME", (folder_ + "xdg").c_str(), 1);
    // copy_file throws when a source file is missing, so the constructor fails here instead of
    // running with an incomplete folder.
    for (const char* f : {"ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML"})
        fs::copy_file(std::string(TALVANE_SOURCE_DIR) + "/dist/" + f, folder_ + f);
    // Set before the client is created, so that the client starts with this folder as the program
    // folder.
    SetProgramFolder(folder_);
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    client_ = std::make_unique<TTalvaneClient>(o);
    TTalvaneClient& c = *client_;
    // Each handler keeps a copy of rec, which holds this; the object must therefore stay in place
    // as long as the client can call back.
    auto rec = [this](std::string name, std::string login = {}, std::string text = {}, int number = 0) {
        Record(TEvent {std::move(name), std::move(login), std::move(text), number, platform::GetTickCount()});
    };
    c.OnGettedFriendList = [rec](TTalvaneClient&) { rec("GettedFriendList"); };
    c.OnLoginStateChanged = [rec](TTalvaneClient&) { rec("LoginStateChanged"); };
    c.OnGettedBlacklists = [rec](TTalvaneClient&) { rec("GettedBlacklists"); };
    c.OnUsersBranchReady = [rec](TTalvaneClient&) { rec("UsersBranchReady"); };
    c.OnListIncomplete = [rec](TTalvaneClient&, const std::string& list, int expected, int received) {
        // Text carries the expected count and Number the received one: 4 of 6 entries give "6" and
        // 4.
        rec("ListIncomplete", list, std::to_string(expected), received);
    };
    c.OnSearchResult = [this, rec](TTalvaneClient&, int records, int pages, int page,
                           const std::vector<TSearchResultRecord>& found) {
        // Filled before the event is recorded, so the records are there once a test sees
        // SearchResult. For 30 records on 3 pages the text is "30/3".
        LastSearch = found;
        rec("SearchResult", {}, std::to_string(records) + "/" + std::to_string(pages), page);
    };
    c.OnAddFriendRequest = [rec](TTalvaneClient&, const std::string& login, const std::string& text) {
        rec("AddFriendRequest", login, text);
    };
    c.OnAddFriendResponse = [rec](TTalvaneClient&, const std::string& login, const std::string& text, bool ok) {
        rec("AddFriendResponse", login, text, ok ? 1 : 0);
    };
    c.OnRemovedUser = [rec](TTalvaneClient&, const std::string& login) { rec("RemovedUser", login); };
    c.OnAddedBlacklists = [rec](TTalvaneClient&, const std::string& login) { rec("AddedBlacklists", login); };
    c.OnUserInformationReady = [rec](TTalvaneClient&, TTalvaneUser& u) { rec("UserInformationReady", u.LoginName); };
    c.OnRegResult = [rec](TTalvaneClient&, const std::string& login, TTalvaneRegResultType type,
                        const std::string& message) { rec("RegResult", login, message, type); };
    c.OnRegFailed = [rec](TTalvaneClient&, const std::exception& e) { rec("RegFailed", {}, e.what()); };
    c.OnGettedRegisterCodeImage = [rec](TTalvaneClient&) { rec("GettedRegisterCodeImage"); };
    c.OnChangePasswordResult = [rec](TTalvaneClient&, bool changed, const std::string& password) {
        rec("ChangePasswordResult", {}, password, changed ? 1 : 0);
    };
    c.OnDisconnected = [rec](TTalvaneClient&) { rec("Disconnected"); };
    c.OnLoginResult = [rec](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        rec("LoginResult", {}, message, type);
    };
    c.OnLoginFailed = [rec](TTalvaneClient&, const std::exception& e) { rec("LoginFailed", {}, e.what()); };
}

// The order matters: the disconnect needs a live client to pump, the socket threads are waited for
// after the client is gone, and the folder is deleted last. remove_all gets an error code, so a
// failed deletion does not throw out of the destructor.
TContactsSession::~TContactsSession()
{
    Disconnect();
    client_.reset();
    sockettest::WaitSocketThreadsEnded();
    SetProgramFolder("");
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void TContactsSession::Record(TEvent e)
{
    events_.push_back(std::move(e));
}

bool TContactsSession::Connect(loopback::TLoopbackServer& server, uint8_t connectMode)
{
    TTalvaneClient& c = *client_;
    // The hello as the login flow reads it: server kind, session key, password mode.
    c.Dispatcher.Register(mtHello, [this](const TFrame& f) {
        TTalvaneClient& cl = *client_;
        // Byte 13 is the last one read, so the body needs 14 bytes. A shorter hello leaves the
        // session key and hellos_ unchanged, and Connect then times out with false.
        if (f.Body.size() < 14) return;
        cl.ServerKind = f.Body[4];
        cl.SetLinkSessionKey(&f.Body[5]);
        cl.PasswordMode = f.Body[13];
        ++hellos_;
        if (cl.ConnectMode == 1) cl.RequestRegisterCodeImage();
    });
    // Both are set before connecting, because the hello handler checks ConnectMode.
    c.ConnectMode = connectMode;
    c.IsRegistering = connectMode == 1;
    // A hello from an earlier connection is already in this count, so only a new one ends the
    // wait.
    const int before = hellos_;
    c.TCPClient->SetServerAddress(server.Address());
    c.TCPClient->SetServerPort(server.Port());
    c.TCPClient->Connect(true);
    return PumpUntil([&] { return hellos_ > before; });
}

std::shared_ptr<loopback::TLoopbackConnection> TContactsSession::StartSession(loopback::TLoopbackServer& server,
    const std::string& loginName)
{
    // Taken before connecting, so that it is the index of the connection about to be made; taken
    // later, it could already include that one.
    const size_t links = server.ConnectionCount();
    if (!Connect(server)) return nullptr;
    auto link = server.WaitForConnection(links);
    if (!link) return nullptr;
    loopback::SetSessionLogin(*link, loginName);
    TTalvaneClient& c = *client_;
    c.LoginName = loginName;
    c.LastLoginName = loginName;
    SetCurrentLoginName(loginName);
    c.Rights = std::string(36, '1');
    c.CurrentLoginState = stOnline;
    // Reads Logined before the next line sets it; the other way round, FirstLogin would be false
    // in each session.
    c.FirstLogin = !c.Logined;
    c.Logined = true;
    c.SendServerFrame(TFrameWriter(mtGetMyTeams).Finish());
    c.SendServerFrame(TFrameWriter(mtGetBranches).Finish());
    return link;
}

void TContactsSession::Disconnect()
{
    if (client_ && client_->TCPClient && client_->Connected()) {
        client_->TCPClient->Disconnect();
        PumpUntil([&] { return !client_->Connected(); }, 20000);
    }
    // Done after the disconnect has been pumped, and also when there was no link to close.
    if (client_) client_->Logined = false;
}

void TContactsSession::UseServer(loopback::TLoopbackServer& server)
{
    client_->SetLoginServerAddress(server.Address());
    client_->SetLoginServerPort(server.Port());
}

// Returns the result type of this login, or -1 for a failure or a timeout.
int TContactsSession::LoginAndWait(const std::string& loginName, const std::string& password, int ms)
{
    // Only counts above these end the wait: with one LoginResult already recorded, it takes a
    // second. A new failure is checked first, so it gives -1 even if a result came as well.
    const size_t results = Count("LoginResult"), failures = Count("LoginFailed");
    client_->Login(loginName, password, stOnline, "", false);
    if (!PumpUntil([&] { return Count("LoginResult") > results || Count("LoginFailed") > failures; }, ms)) return -1;
    if (Count("LoginFailed") > failures) return -1;
    return Last("LoginResult")->Number;
}

size_t TContactsSession::Count(const std::string& name) const
{
    size_t n = 0;
    for (const auto& e : events_) n += e.Name == name;
    return n;
}

const TEvent* TContactsSession::Last(const std::string& name) const
{
    // Goes backwards to find the newest match. The pointer leads into events_ and may become
    // invalid when the next event is appended.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->Name == name) return &*it;
    return nullptr;
}

bool TContactsSession::PumpUntil(const std::function<bool()>& pred, int ms)
{
    return sockettest::PumpUntil(pred, ms);
}

bool TContactsSession::WaitFor(const std::string& name, size_t count, int ms)
{
    // The count covers all events since construction, so one that was recorded earlier satisfies
    // the wait at once.
    return PumpUntil([&] { return Count(name) >= count; }, ms);
}

} // namespace contactstest
