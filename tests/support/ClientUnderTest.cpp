/*
 * Drives one client for a test and keeps a record of what it reports. The client's callbacks are
 * turned into TEvent entries in events_, and the waits pump the main thread until a condition on
 * those entries or on the client's state holds. A session starts either through the client's own
 * login (LoginAndWait) or through StartSession, which connects, takes the hello and then sets the
 * session state by hand. Event pointers handed out point into events_, so they may dangle once
 * another event is recorded or the list is cleared.
 */
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "tests/support/ClientUnderTest.h"
#include "core/session/ClientStateForTests.h"

#include <cstdio>

#include "tests/support/LoopbackTeams.h"
#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneConnectThread.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

using namespace talvane;

namespace testsupport {

TClientUnderTest::TClientUnderTest()
    : ownFolder_(std::make_unique<TProgramFolder>("client"))
    , folder_(ownFolder_.get())
{
}

// ownFolder_ stays null here, so the caller's folder must outlive this object.
TClientUnderTest::TClientUnderTest(TProgramFolder& folder)
    : folder_(&folder)
{
}

TClientUnderTest::~TClientUnderTest()
{
    // The client goes first, while events_ and the folder still exist: its handlers record into
    // this object, and the pumping in FreeClient can still run them. An own folder is released
    // only after the socket threads have been waited for.
    FreeClient();
    sockettest::WaitSocketThreadsEnded(20000);
}

void TClientUnderTest::UseServer(loopback::TLoopbackServer& server)
{
    Client().Settings().SetLoginServerAddress(server.Address());
    Client().Settings().SetLoginServerPort(server.Port());
}

TTalvaneClient& TClientUnderTest::MakeClient(TTalvaneClientOptions options)
{
    // The earlier client is freed before the new one is built, so this object never holds two at
    // once. The device setting below overrides whatever the caller passed in options.
    FreeClient();
    options.DetectDevicesOnCreate = false;
    client_ = std::make_unique<TTalvaneClient>(options);
    TTalvaneClient& c = *client_;
    c.InternalVersion = kProgramInternalVersion;
    // A port of its own lets several clients of one test listen side by side.
    c.Settings().SetMainListenPort(sockettest::FreeTcpPort());
    AssignEvents(c);
    // A handler that raises is a likely cause of a failing test: say so.
    c.Dispatcher.OnHandlerError = [](uint8_t type, const std::exception_ptr& e) {
        // An exception_ptr can only be read by rethrowing it. Exceptions not derived from
        // std::exception end in the second catch without a message.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "handler of type %d raised: %s\n", type, x.what());
        } catch (...) {
        }
    };
    return c;
}

TTalvaneClient& TClientUnderTest::Client()
{
    if (!client_) MakeClient();
    return *client_;
}

// Ends the session in steps: cancel a login under way, log out, close a link that is still up,
// then destroy the client. Without a client it does nothing, and link_ is left as it is.
void TClientUnderTest::FreeClient()
{
    if (!client_) return;
    // This also runs from the destructor, where an escaping exception would end the program, so a
    // failed cancel or logout is dropped and the teardown goes on.
    try {
        if (client_->Session().IsLogging()) client_->Session().CancelLogin();
        if (client_->Session().Logined() || client_->Connected()) client_->Session().Logout();
    } catch (...) {
    }
    // Reached with the link still up if the logout threw or left it open. The wait is bounded by
    // PumpUntil's default of 20 seconds, after which the client is destroyed regardless.
    if (client_->Connected()) {
        client_->TCPClient->Disconnect();
        PumpUntil([&] { return !client_->Connected(); });
    }
    client_.reset();
    link_.reset();
}

void TClientUnderTest::AssignEvents(TTalvaneClient& c)
{
    // The handlers hold copies of rec, and rec holds this, so this object must outlive the
    // client's callbacks. Tick and thread are taken when the event is recorded, which lets a test
    // check where a callback ran.
    auto rec = [this](std::string name, std::string login = {}, std::string text = {}, int number = 0, int type = -1) {
        Record(TEvent { std::move(name), std::move(login), std::move(text), number, type, platform::GetTickCount64(),
            platform::IsMainThread() });
    };
    auto plain = [rec](const char* name) { return [rec, name](TTalvaneClient&) { rec(name); }; };
    auto error = [rec](const char* name) {
        return [rec, name](TTalvaneClient&, const std::exception& e) { rec(name, {}, e.what()); };
    };
    c.Session().OnLoginStateChanged = plain("LoginStateChanged");
    c.Session().OnDisconnected = plain("Disconnected");
    c.Session().OnLoginResult = [rec](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        // The result type is stored twice, as Number and as Type; events that pass no type keep -1
        // in Type.
        rec("LoginResult", {}, message, type, type);
    };
    c.Session().OnLoginFailed = error("LoginFailed");
    c.Session().OnRegFailed = error("RegFailed");
    c.Contacts().OnGettedFriendList = plain("GettedFriendList");
    c.Contacts().OnGettedBlacklists = plain("GettedBlacklists");
    c.Contacts().OnUsersBranchReady = plain("UsersBranchReady");
    c.Contacts().OnListIncomplete = [rec](TTalvaneClient&, const std::string& list, int expected, int received) {
        // The expected count goes into Text and the received one into Number: 3 entries out of 5
        // give Text "5" and Number 3.
        rec("ListIncomplete", list, std::to_string(expected), received);
    };
    c.Contacts().OnSearchResult = [this, rec](TTalvaneClient&, int records, int pages, int page,
                           const std::vector<TSearchResultRecord>& found) {
        // Stored before the event is recorded, so a test that sees SearchResult finds the matching
        // records. The text joins records and pages: 12 records on 2 pages give "12/2", with the
        // page in Number.
        LastSearch = found;
        rec("SearchResult", {}, std::to_string(records) + "/" + std::to_string(pages), page);
    };
    c.Contacts().OnAddFriendRequest = [rec](TTalvaneClient&, const std::string& login, const std::string& text) {
        rec("AddFriendRequest", login, text);
    };
    c.Contacts().OnAddFriendResponse = [rec](TTalvaneClient&, const std::string& login, const std::string& text, bool ok) {
        rec("AddFriendResponse", login, text, ok ? 1 : 0);
    };
    c.Contacts().OnRemovedUser = [rec](TTalvaneClient&, const std::string& login) { rec("RemovedUser", login); };
    c.Contacts().OnAddedBlacklists = [rec](TTalvaneClient&, const std::string& login) { rec("AddedBlacklists", login); };
    c.Users().OnUserInformationReady = [rec](TTalvaneClient&, TTalvaneUser& u) { rec("UserInformationReady", u.LoginName); };
    c.Session().OnRegResult = [rec](TTalvaneClient&, const std::string& login, TTalvaneRegResultType type,
                        const std::string& message) { rec("RegResult", login, message, type); };
    c.Session().OnGettedRegisterCodeImage = plain("GettedRegisterCodeImage");
    c.Session().OnChangePasswordResult = [rec](TTalvaneClient&, bool changed, const std::string& password) {
        rec("ChangePasswordResult", {}, password, changed ? 1 : 0);
    };
}

std::vector<std::string> TClientUnderTest::EventNames() const
{
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.Name);
    return names;
}

size_t TClientUnderTest::Count(const std::string& name) const
{
    size_t n = 0;
    for (const auto& e : events_) n += e.Name == name;
    return n;
}

const TEvent* TClientUnderTest::Last(const std::string& name) const
{
    // Searches from the end, so the newest event of that name wins; null when there is none.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->Name == name) return &*it;
    return nullptr;
}

bool TClientUnderTest::PumpUntil(const std::function<bool()>& pred, int ms)
{
    return sockettest::PumpUntil(pred, ms);
}

bool TClientUnderTest::WaitFor(const std::string& name, size_t count, int ms)
{
    // Counts the whole record, not just new events: to wait for a second LoginResult, pass 2 or
    // call ClearEvents first.
    return PumpUntil([&] { return Count(name) >= count; }, ms);
}

// Taking events_.size() as from before an action leaves out older events: with 3 recorded, the
// search starts at index 3. The search is repeated after the pump because PumpUntil returns only a
// bool; on a timeout it gives null.
const TEvent* TClientUnderTest::WaitForEvent(const std::string& name, size_t from, int ms)
{
    auto find = [&]() -> const TEvent* {
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].Name == name) return &events_[i];
        return nullptr;
    };
    PumpUntil([&] { return find() != nullptr; }, ms);
    return find();
}

bool TClientUnderTest::WaitConnectThreadEnded(int ms)
{
    // No client counts as ended, as does a null ConnectThread.
    return PumpUntil([&] { return !client_ || !client_->Session().ConnectThread; }, ms);
}

const TEvent* TClientUnderTest::LoginAndWait(const std::string& name, const std::string& password, int ms)
{
    // Noted before the login starts, so a result left from an earlier login cannot be taken for
    // this one. Either outcome ends the wait; the caller tells them apart by Name.
    const size_t from = events_.size();
    Client().Session().Login(name, password, stOnline, "", false);
    auto find = [&]() -> const TEvent* {
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].Name == "LoginResult" || events_[i].Name == "LoginFailed") return &events_[i];
        return nullptr;
    };
    PumpUntil([&] { return find() != nullptr; }, ms);
    return find();
}

int TClientUnderTest::LoginResultType(const std::string& name, const std::string& password, int ms)
{
    const TEvent* e = LoginAndWait(name, password, ms);
    return e && e->Name == "LoginResult" ? e->Type : -1;
}

bool TClientUnderTest::Connect(loopback::TLoopbackServer& server, uint8_t connectMode)
{
    TTalvaneClient& c = Client();
    // The hello as the login flow reads it: server kind, session key, password mode.
    c.Dispatcher.Register(mtHello, [this](const TFrame& f) {
        TTalvaneClient& cl = *client_;
        // The server kind is byte 4, the session key starts at byte 5 and the password mode is
        // byte 13, hence at least 14 bytes. A shorter hello is ignored and not counted, so Connect
        // runs into its timeout and returns false.
        if (f.Body.size() < 14) return;
        TClientStateForTests::SetServerKind(cl, f.Body[4]);
        cl.SetLinkSessionKey(&f.Body[5]);
        cl.Session().PasswordMode = f.Body[13];
        ++hellos_;
        if (cl.Session().ConnectMode() == 1) cl.Session().RequestRegisterCodeImage();
    });
    // Set before the connection is opened, because the hello handler reads the mode to decide
    // whether to ask for the code image.
    talvane::TClientStateForTests::SetConnectMode(c, connectMode);
    talvane::TClientStateForTests::SetIsRegistering(c, connectMode == 1);
    // Comparing with the earlier count, not with zero, makes a second Connect on the same client
    // wait for its own hello.
    const int before = hellos_;
    c.TCPClient->SetServerAddress(server.Address());
    c.TCPClient->SetServerPort(server.Port());
    c.TCPClient->Connect(true);
    return PumpUntil([&] { return hellos_ > before; });
}

std::shared_ptr<loopback::TLoopbackConnection> TClientUnderTest::StartSession(loopback::TLoopbackServer& server,
    const std::string& loginName, const std::string& rights, bool askLists)
{
    // Cleared first, so Ready() is false if a step below fails, even after an earlier session.
    link_.reset();
    // The count before connecting is the index of the new link: with 2 connections already made,
    // the one waited for is number 2, counted from zero.
    const size_t links = server.ConnectionCount();
    if (!Connect(server)) return nullptr;
    auto link = server.WaitForConnection(links);
    if (!link) return nullptr;
    loopback::SetSessionLogin(*link, loginName);
    TTalvaneClient& c = *client_;
    TClientStateForTests::SetLoginName(c, loginName);
    c.Settings().LastLoginName = loginName;
    talvane::TClientStateForTests::SetCurrentLoginName(c, loginName);
    TClientStateForTests::Rights(c) = rights;
    talvane::TClientStateForTests::SetCurrentLoginState(c, stOnline);
    // Must come before SetLogined: it reads the old Logined value, and in the other order the
    // first session would not be marked as a first login.
    talvane::TClientStateForTests::SetFirstLogin(c, !c.Session().Logined());
    talvane::TClientStateForTests::SetLogined(c, true);
    if (askLists) {
        c.SendServerFrame(TFrameWriter(mtGetMyTeams).Finish());
        c.SendServerFrame(TFrameWriter(mtGetBranches).Finish());
    }
    link_ = link;
    return link;
}

void TClientUnderTest::Disconnect()
{
    if (client_ && client_->TCPClient && client_->Connected()) {
        client_->TCPClient->Disconnect();
        PumpUntil([&] { return !client_->Connected(); });
    }
    // Cleared even when no link was open, and after the pump, so what runs during the disconnect
    // still sees the session as logged in.
    if (client_) talvane::TClientStateForTests::SetLogined(*client_, false);
}

void TClientUnderTest::StopUpkeep()
{
    if (!client_) return;
    // The list holds shared pointers, so both objects stay alive during the pumping even if the
    // client drops its own. A null entry is a thread that was not started, and each wait is
    // bounded at 15 seconds.
    for (std::shared_ptr<TTickPacer> t :
        { std::shared_ptr<TTickPacer>(client_->Session().CheckStatesThread), std::shared_ptr<TTickPacer>(client_->Contacts().ListWatchThread) }) {
        if (!t) continue;
        t->Terminate();
        PumpUntil([&] { return t->Ended(); }, 15000);
    }
}

void TakeHelloKeys(TTalvaneClient& client, int& hellos)
{
    client.Dispatcher.Register(mtHello, [&client, &hellos](const TFrame& f) {
        TFrameReader r = f.Reader();
        // Skips the four bytes and the single byte before the key, which leaves the reader at byte
        // 5, the offset the handler in Connect uses.
        r.U32();
        r.Byte();
        std::string key = r.Bytes(8);
        client.SetLinkSessionKey(reinterpret_cast<const uint8_t*>(key.data()));
        ++hellos;
    });
}

} // namespace testsupport
