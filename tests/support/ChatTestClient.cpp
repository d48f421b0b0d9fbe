// See ChatTestClient.h.
#include "core/session/TalvaneClientSession.h"
#include "tests/support/ChatTestClient.h"
#include "core/session/ClientStateForTests.h"
#include "core/streams/TalvaneClientStreams.h"

#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"

using namespace talvane;

namespace chattest {

// Writes the server's port to the folder's configuration and wraps the login handler. The members
// are built before this body runs, so Handler(mtLogin) returns what the areas have registered by
// then.
TChatServer::TChatServer(testsupport::TProgramFolder& folder)
    : Folder(folder)
{
    folder.SetServer(Server.Port());
    loopback::TLoopbackServer::THandler answerAndAnnounce = Server.Handler(mtLogin);
    Server.On(mtLogin, [this, answerAndAnnounce](loopback::TLoopbackConnection& c, const loopback::TReceivedFrame& f) {
        // The earlier handler runs first; only then is the connection bound in the relay, under
        // the login that the presence area gives for it.
        answerAndAnnounce(c, f);
        Relay.Bind(c, loopback::TLoopbackPresence::LoginOf(c));
    });
}

loopback::TLoopbackHeadImages& TChatServer::EnableHeadImages()
{
    // A second call returns the same object. The login script is copied, changed and set back
    // whole, so its other fields keep their values.
    if (!HeadImages) {
        HeadImages = std::make_unique<loopback::TLoopbackHeadImages>(Server, Relay, Presence);
        loopback::TLoginScript script = Login.Script();
        script.HeadImageURLBase = HeadImages->UrlBase();
        Login.SetScript(script);
    }
    return *HeadImages;
}

std::unique_ptr<testsupport::TClientUnderTest> Wired(TChatServer& server, const std::string& login,
    const std::vector<std::string>& friends, bool direct)
{
    auto client = std::make_unique<testsupport::TClientUnderTest>(server.Folder);
    TTalvaneClient& c = client->MakeClient();
    c.Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    if (!direct) c.Streams().SetBoxHost({.ListenPorts = [] { return std::vector<uint16_t> {}; }});
    // Generous bounds: the whole suite runs in parallel.
    const testsupport::TEvent* result = client->LoginAndWait(login, "secret", 15000);
    if (!result || result->Name != "LoginResult" || result->Type != rtLoginOK) {
        client->SetFailure(result ? result->Name + " " + result->Text : "no login result");
        return client;
    }
    if (!client->PumpUntil([&] { return !c.Session().ConnectThread; }, 15000)) {
        client->SetFailure("the connect thread did not end");
        return client;
    }
    // The client's result does not show that the presence area has the connection yet, and SetLink
    // below needs it.
    if (!client->PumpUntil([&] { return server.Presence.ConnectionOf(login) != nullptr; }, 15000)) {
        client->SetFailure("the server saw no login");
        return client;
    }
    client->StopUpkeep();
    // The Contains checks skip a login that is already listed, for example one named twice in
    // friends.
    for (const std::string& f : friends)
        if (!TClientStateForTests::Friends(c).Contains(f)) TClientStateForTests::Friends(c).Add(f, std::make_unique<TTalvaneUser>(f, &c));
    if (!TClientStateForTests::Friends(c).Contains(login)) TClientStateForTests::Friends(c).Add(login, std::make_unique<TTalvaneUser>(login, &c));
    // Ready() turns true only here: the early returns above leave the link null and put the reason
    // in Failure().
    client->SetLink(server.Presence.ConnectionOf(login));
    return client;
}

} // namespace chattest
