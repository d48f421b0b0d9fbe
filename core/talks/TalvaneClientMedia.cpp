// The audio and video registries of a client's media talks and their handlers (media
// library).
#include "core/talks/AudioTransmitter.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/talks/MediaTalks.h"
#include "core/talks/TalkSetup.h"
#include "core/session/TalvaneClientLink.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/talks/VideoTransmitter.h"

namespace talvane {

namespace {

// Whether one of the talks of a family runs on the box. Main thread.
template <class TTalks>
std::function<bool(const TTalvanePtoPBox&)> TalksUseBox(std::weak_ptr<TTalks> weak)
{
    // The weak reference lets the box list's user test outlive the registry without keeping it
    // alive; once the registry is gone, the answer is false. The lock also holds the registry for
    // the length of the walk.
    return [weak](const TTalvanePtoPBox& box) {
        auto u = weak.lock();
        if (!u) return false;
        // Talks() of the registry template returns a copy of its list, so the walk does not depend
        // on the list staying unchanged. Boxes are compared by address: a talk uses this very
        // object, not one that merely looks like it.
        for (const auto& t : u->Talks())
            if (t->Box.get() == &box) return true;
        return false;
    };
}

} // namespace

// Builds the video registry in a fixed order: the events that lead back to the service, the
// registry itself, then the hooks that need it, namely the server frames, the box frames, the
// box-user test and the session cleanup.
void TMediaTalks::MakeVideoTalks()
{
    // The lambdas capture the service that s refers to, not this local name, so they stay valid
    // after the method returns for as long as the service lives.
    TTalkService& s = FService;
    TVideoTalkEvents events;
    events.SendedRequest = [&s](const std::string& login) { s.DoSendedVideoTransmiteRequest(login); };
    events.GettedRequest = [&s](const std::string& login) { s.DoGettedVideoTransmiteRequest(login); };
    // HandleResponse fires this before it calls AnswerAccepted, so on an acceptance the service
    // ends the other video talks before the accepted one goes on.
    events.GettedResponse = [&s](const std::string& login, bool accepted) { s.DoGettedVideoTransmiteResponse(login, accepted); };
    events.GettedCancel = [&s](const std::string& login) { s.DoGettedCancelVideoTransmite(login); };
    events.GettedStop = [&s](const std::string& login, bool stopper) { s.DoGettedStopVideoTransmite(login, stopper); };
    events.Connectted = [&s](const std::string& login, bool sendBig, bool receiveBig) {
        s.DoGettedVideoTransmiteConnectted(login, sendBig, receiveBig);
    };
    // A picture handler that raises is unassigned; the talk goes on.
    events.ReceivedImage = [&s](const std::string& login, const TBitmap& picture) {
        try {
            s.DoReceivedVideoImage(login, picture);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "the received-picture handler; it is unhooked");
            // With the handler empty, DoReceivedVideoImage does nothing for the next picture, so a
            // failing handler is logged once and not for each picture.
            s.OnReceivedVideoImage = nullptr;
        }
    };
    events.CapturedImage = [&s](const std::string& login, const TBitmap& picture) {
        try {
            s.DoCapturedVideoImage(login, picture);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "the captured-picture handler; it is unhooked");
            s.OnCapturedVideoImage = nullptr;
        }
    };
    events.NoCamera = [&s](const std::string& login) { s.DoVideoCameraUnavailable(login); };
    FVideo = std::make_shared<TVideoTalks>(FLink.BoxList(), FLink.TalkHost(), std::move(events));
    // The server handlers below use a plain reference, so the registry in FVideo has to live for
    // as long as the dispatcher can call them.
    auto& v = *FVideo;
    TServerDispatcher& d = FLink.Dispatcher();
    d.Register(mtVideoRequest, [&v](const TFrame& f) { v.HandleRequest(f); });
    d.Register(mtVideoResponse, [&v](const TFrame& f) { v.HandleResponse(f); });
    d.Register(mtVideoCancel, [&v](const TFrame& f) { v.HandleCancel(f); });
    d.Register(mtVideoStop, [&v](const TFrame& f) { v.HandleStop(f); });
    d.Register(mtVideoConnected, [&v](const TFrame& f) { v.HandleConnected(f); });
    // A part that came through the server has no box, hence the null; the link handlers further
    // down pass the box the frame arrived on.
    d.Register(mtVideoFramePart, [&v](const TFrame& f) { v.HandleFrameData(f, nullptr); });
    d.Register(mtVideoFrameAck, [&v](const TFrame& f) { v.HandleFrameAck(f, nullptr); });
    std::weak_ptr<TVideoTalks> weak = FVideo;
    FLink.BoxList().RegisterLinkHandler(mtVideoFramePart, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        // A frame that arrives over a box after the registry is gone is dropped. While it is
        // handled, the locked pointer keeps the registry alive.
        if (auto u = weak.lock()) u->HandleFrameData(f, &box);
    });
    FLink.BoxList().RegisterLinkHandler(mtVideoFrameAck, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        if (auto u = weak.lock()) u->HandleFrameAck(f, &box);
    });
    // A talk's box outlives the peer's offline notice (a peer that turns hidden looks offline
    // and goes on talking); the talk frees it when it ends.
    FLink.AddBoxUser(TalksUseBox(weak));
    // A lost connection ends the talks before the boxes are freed, as logout does.
    FLink.AddSessionCleanup(TSessionCleanup::PendingMessages, [weak] {
        // In the registry template this sends stops, cancels or refusals while the server
        // connection is up. After a lost connection it sends nothing and just frees each talk.
        if (auto u = weak.lock()) u->EndTalksExcept({});
    });
}

// Follows the steps of MakeVideoTalks for sound. The differences are the two volume events, a
// single data frame in place of picture parts and their acknowledgements, and no unhooking of a
// handler that raises.
void TMediaTalks::MakeAudioTalks()
{
    TTalkService& s = FService;
    TAudioTalkEvents events;
    events.SendedRequest = [&s](const std::string& login) { s.DoSendedAudioTransmiteRequest(login); };
    events.GettedRequest = [&s](const std::string& login) { s.DoGettedAudioTransmiteRequest(login); };
    events.GettedResponse = [&s](const std::string& login, bool accepted) { s.DoGettedAudioTransmiteResponse(login, accepted); };
    events.GettedCancel = [&s](const std::string& login) { s.DoGettedCancelAudioTransmite(login); };
    events.GettedStop = [&s](const std::string& login, bool stopper) { s.DoGettedStopAudioTransmite(login, stopper); };
    events.Connectted = [&s](const std::string& login) { s.DoGettedAudioTransmiteConnectted(login); };
    events.InVolume = [&s](const std::string& login, int level) { s.DoCalculatedWaveInVolume(login, level); };
    // Unlike the input level, the output level is not handed to the main thread by the service, so
    // its handler may run on a playback thread.
    events.OutVolume = [&s](const std::string& login, int level) { s.DoCalculatedWaveOutVolume(login, level); };
    FAudio = std::make_shared<TAudioTalks>(FLink.BoxList(), FLink.TalkHost(), std::move(events));
    auto& a = *FAudio;
    TServerDispatcher& d = FLink.Dispatcher();
    d.Register(mtAudioRequest, [&a](const TFrame& f) { a.HandleRequest(f); });
    d.Register(mtAudioResponse, [&a](const TFrame& f) { a.HandleResponse(f); });
    d.Register(mtAudioCancel, [&a](const TFrame& f) { a.HandleCancel(f); });
    d.Register(mtAudioStop, [&a](const TFrame& f) { a.HandleStop(f); });
    d.Register(mtAudioConnected, [&a](const TFrame& f) { a.HandleConnected(f); });
    // Sound has the same two ways in as video: null for data relayed by the server, the box itself
    // for data from a peer link.
    d.Register(mtAudioData, [&a](const TFrame& f) { a.HandleAudioData(f, nullptr); });
    std::weak_ptr<TAudioTalks> weak = FAudio;
    FLink.BoxList().RegisterLinkHandler(mtAudioData, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        if (auto u = weak.lock()) u->HandleAudioData(f, &box);
    });
    // Counts a box as in use while an audio talk holds it, so audio and video each answer for
    // their own talks.
    FLink.AddBoxUser(TalksUseBox(weak));
    FLink.AddSessionCleanup(TSessionCleanup::PendingMessages, [weak] {
        if (auto u = weak.lock()) u->EndTalksExcept({});
    });
}

} // namespace talvane
