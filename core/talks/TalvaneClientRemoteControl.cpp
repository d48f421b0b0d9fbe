// The remote-control registry of a client's media talks and its handlers (media library).
#include "platform/MainThread.h"
#include "core/talks/MediaTalks.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/talks/TalkSetup.h"
#include "core/session/TalvaneClientLink.h"
#include "core/talks/TalvaneClientTalks.h"

namespace talvane {

void TMediaTalks::MakeRemoteControls()
{
    TTalkService& s = FService;
    TRemoteControlEvents events;
    events.SendedRequest = [&s](const std::string& login) { s.DoSendedRemoteControlTransmiteRequest(login); };
    events.GettedRequest = [&s](const std::string& login) { s.DoGettedRemoteControlTransmiteRequest(login); };
    events.GettedResponse = [&s](const std::string& login, bool accepted) {
        s.DoGettedRemoteControlTransmiteResponse(login, accepted);
    };
    events.GettedCancel = [&s](const std::string& login) { s.DoGettedCancelRemoteControlTransmite(login); };
    events.GettedStop = [&s](const std::string& login, bool stopper) { s.DoGettedStopRemoteControlTransmite(login, stopper); };
    events.Connectted = [&s](const std::string& login) { s.DoGettedRemoteControlTransmiteConnectted(login); };
    events.ScreenSize = [&s](const std::string& login, int width, int height) {
        s.DoGettedRemoteControlTransmiteScreenSize(login, width, height);
    };
    events.ScreenImage = [&s](const std::string& login, int left, int top, int width, int height, const TPoint& cursor,
                             const TBitmap& picture) {
        s.DoGettedRemoteControlTransmiteScreenImage(login, left, top, width, height, cursor, picture);
    };
    events.CursorPos = [&s](const std::string& login, const TPoint& cursor) {
        s.DoGettedRemoteControlTransmiteCursorPos(login, cursor);
    };
    events.SendedControlRequest = [&s](const std::string& login) { s.DoSendedRemoteControlTransmiteControlRequest(login); };
    events.GettedControlRequest = [&s](const std::string& login) { s.DoGettedRemoteControlTransmiteControlRequest(login); };
    events.GettedControlResponse = [&s](const std::string& login, bool accepted) {
        s.DoGettedRemoteControlTransmiteControlResponse(login, accepted);
    };
    events.CancelControl = [&s](const std::string& login) { s.DoCancelControlRemoteControlTransmite(login); };
    events.BeControlResponse = [&s](const std::string& login, bool allowed) {
        s.DoGettedRemoteControlTransmiteBeControlResponse(login, allowed);
    };
    FRemote = std::make_shared<TRemoteControlRegistry>(FLink.BoxList(), FLink.TalkHost(), std::move(events));
    FRemote->RegisterHandlers(FLink.Dispatcher(), FLink.BoxList());
    std::weak_ptr<TRemoteControlRegistry> weak = FRemote;
    FLink.AddBoxUser([weak](const TTalvanePtoPBox& box) {
        auto talks = weak.lock();
        return talks && talks->ByBox(box) != nullptr;
    });
    // Talks end before their boxes go: with the pending messages on a lost connection (the
    // boxes are freed right after) and first thing at logout.
    auto endAll = [weak] {
        if (auto talks = weak.lock()) talks->FreeAll();
    };
    FLink.AddSessionCleanup(TSessionCleanup::PendingMessages, endAll);
    FLink.AddSessionCleanup(TSessionCleanup::BlockStreams, endAll);
}

} // namespace talvane
