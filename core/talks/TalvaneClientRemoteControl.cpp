// The client's remote-control registry and its handlers (media library).
#include "core/session/TalvaneClient.h"
#include "platform/MainThread.h"
#include "core/talks/RemoteControlTransmitter.h"

namespace talvane {

// Builds the remote-control registry on first use and ties it to the client. What happens in a
// talk leaves the registry through the events wired here, which call the client's own event
// methods. RegisterRemoteControlHandlers makes sure the registry exists, then connects it to the
// server dispatcher and the box list, and has its talks ended when the session is cleaned up.
TRemoteControlRegistry& TTalvaneClient::RemoteControls()
{
    // Later calls return the same registry, so the events are wired once and the weak references
    // to it stay good.
    if (FRemoteControls) return *FRemoteControls;
    TRemoteControlEvents events;
    // These lambdas hold the bare client pointer, so the client has to outlive every event the
    // registry fires.
    events.SendedRequest = [this](const std::string& login) { DoSendedRemoteControlTransmiteRequest(login); };
    events.GettedRequest = [this](const std::string& login) { DoGettedRemoteControlTransmiteRequest(login); };
    events.GettedResponse = [this](const std::string& login, bool accepted) {
        DoGettedRemoteControlTransmiteResponse(login, accepted);
    };
    events.GettedCancel = [this](const std::string& login) { DoGettedCancelRemoteControlTransmite(login); };
    events.GettedStop = [this](const std::string& login, bool stopper) { DoGettedStopRemoteControlTransmite(login, stopper); };
    events.Connectted = [this](const std::string& login) { DoGettedRemoteControlTransmiteConnectted(login); };
    events.ScreenSize = [this](const std::string& login, int width, int height) {
        DoGettedRemoteControlTransmiteScreenSize(login, width, height);
    };
    events.ScreenImage = [this](const std::string& login, int left, int top, int width, int height, const TPoint& cursor,
                             const TBitmap& picture) {
        DoGettedRemoteControlTransmiteScreenImage(login, left, top, width, height, cursor, picture);
    };
    events.CursorPos = [this](const std::string& login, const TPoint& cursor) {
        DoGettedRemoteControlTransmiteCursorPos(login, cursor);
    };
    events.SendedControlRequest = [this](const std::string& login) { DoSendedRemoteControlTransmiteControlRequest(login); };
    events.GettedControlRequest = [this](const std::string& login) { DoGettedRemoteControlTransmiteControlRequest(login); };
    events.GettedControlResponse = [this](const std::string& login, bool accepted) {
        DoGettedRemoteControlTransmiteControlResponse(login, accepted);
    };
    events.CancelControl = [this](const std::string& login) { DoCancelControlRemoteControlTransmite(login); };
    events.BeControlResponse = [this](const std::string& login, bool allowed) {
        DoGettedRemoteControlTransmiteBeControlResponse(login, allowed);
    };
    FRemoteControls = std::make_shared<TRemoteControlRegistry>(BoxList(), TalkHost(), std::move(events));
    return *FRemoteControls;
}

void TTalvaneClient::RegisterRemoteControlHandlers()
{
    RemoteControls().RegisterHandlers(Dispatcher, BoxList());
    // FRemoteControls is already set, because the RemoteControls() call above creates it when
    // needed.
    std::weak_ptr<TRemoteControlRegistry> weak = FRemoteControls;
    BoxUsers.push_back([weak](const TTalvanePtoPBox& box) {
        // A registry that is gone counts as using no box.
        auto talks = weak.lock();
        return talks && talks->ByBox(box) != nullptr;
    });
    // Talks end before their boxes go: with the pending messages on a lost connection (the
    // boxes are freed right after) and first thing at logout.
    auto endAll = [this] {
        // Tests the member instead of calling RemoteControls(), which would build a new registry
        // in the middle of a cleanup. The same function serves both stages.
        if (FRemoteControls) FRemoteControls->FreeAll();
    };
    AddSessionCleanup(TSessionCleanup::PendingMessages, endAll);
    AddSessionCleanup(TSessionCleanup::BlockStreams, endAll);
}

} // namespace talvane
