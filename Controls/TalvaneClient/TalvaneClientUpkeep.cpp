// Session upkeep: the user's logout and the session clean-up that every closed link runs.
#include "MainThread.h"
#include "TalvaneClient.h"
#include "TalvaneConnectThread.h"

namespace talvane {

void TTalvaneClient::Logout()
{
    Logined = false;
    FirstLogin = true;
    if (TCPClient) TCPClient->Disconnect();
}

// The session clean-up: the socket's disconnect event. It runs on the main thread; a
// disconnect seen elsewhere is handed there first.
void TTalvaneClient::ClientDisconnected()
{
    if (FQuietDisconnect) return;
    if (!platform::IsMainThread()) {
        platform::Synchronize([this] { ClientDisconnected(); });
        return;
    }

    SetCurrentUser(nullptr);
    // A link lost while the connect thread still tries the listed hosts ends that attempt
    // only: the thread moves on and reports the outcome of the whole login.
    if (!ConnectAttemptRunning()) {
        IsLogging = false;
        IsRegistering = false;
    }
    RegisterCodeReceived = false;
    RegisterByURL = false;
    RegisterURL.clear();
    RegisterCodeImage.clear();
    DoDisconnected();

    try {
        FreeBoxesAndStreams();
    } catch (...) {
    }

    CloseListeners();

    if (Logined) {
        try {
            SaveStrangers();
        } catch (...) {
        }
    }
    Teams.Clear();
    Blacklists.Clear();
    Strangers.Clear();
    Friends.Clear();
    TemporaryUsers.Clear();

    if (ConnectThread) ConnectThread->Wake();
    DoLoginStateChanged();
}

} // namespace talvane
