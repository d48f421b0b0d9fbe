// The client's talks with peers: video, audio and remote assistance. Each operation checks
// the login and the rights, then goes to the talks the client was made with (the media
// library's, or ones that refuse; see ClientMedia.h). The media library's registries are
// reached through VideoTalks(), AudioTalks() and RemoteControls() in MediaLibrary.h.
//
// Threads: main thread (asserted in debug builds), except the Do... methods: any thread,
// handed to the main thread; DoCalculatedWaveOutVolume fires on the calling thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/talks/ClientMedia.h"
#include "core/common/TalvaneTypes.h"

namespace platform {
struct InputMessage;
}

namespace talvane {

class TTalvaneClient;
class TClientLink;

// The first argument is the client that fires the event.
using TTalvaneSendedAudioTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedAudioTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedAudioTransmiteResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AAcceptted)>;
using TTalvaneGettedCancelAudioTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedStopAudioTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AIsStopper)>;
using TTalvaneGettedAudioTransmiteConnecttedEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneCalculatedWaveInVolumeEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, int AVolume)>;
using TTalvaneCalculatedWaveOutVolumeEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, int AVolume)>;
using TTalvaneSendedVideoTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedVideoTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedVideoTransmiteResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AAcceptted)>;
using TTalvaneGettedCancelVideoTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedStopVideoTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AIsStopper)>;
using TTalvaneGettedVideoTransmiteConnecttedEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool ASendBigBmp, bool ARecvBigBmp)>;
using TTalvaneReceivedVideoImageEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const TBitmap& ABitmap)>;
using TTalvaneCapturedVideoImageEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const TBitmap& ABitmap)>;
using TTalvaneVideoCameraUnavailableEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneSendedRemoteControlTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AAcceptted)>;
using TTalvaneGettedCancelRemoteControlTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedStopRemoteControlTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AIsStopper)>;
using TTalvaneGettedRemoteControlTransmiteConnecttedEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteScreenSizeEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, int AWidth, int AHeight)>;
using TTalvaneGettedRemoteControlTransmiteScreenImageEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, int ALeft, int ATop, int AWidth, int AHeight, const TPoint& AP, const TBitmap& ABitmap)>;
using TTalvaneGettedRemoteControlTransmiteCursorPosEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const TPoint& AP)>;
using TTalvaneSendedRemoteControlTransmiteControlRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteControlRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteControlResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AAcceptted)>;
using TTalvaneCancelControlRemoteControlTransmiteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneGettedRemoteControlTransmiteBeControlResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AAcceptted)>;

class TTalkService {
public:
    // Makes the talks from media.MakeTalks (refusing ones without it); they register their
    // frames on the link's dispatcher.
    TTalkService(TClientLink& link, const TClientMediaParts& media);
    ~TTalkService();
    TTalkService(const TTalkService&) = delete;
    TTalkService& operator=(const TTalkService&) = delete;

    // Events. Assign on the main thread.
    // Audio talks
    TTalvaneSendedAudioTransmiteRequestEvent OnSendedAudioTransmiteRequest;
    TTalvaneGettedAudioTransmiteRequestEvent OnGettedAudioTransmiteRequest;
    TTalvaneGettedAudioTransmiteResponseEvent OnGettedAudioTransmiteResponse;
    TTalvaneGettedCancelAudioTransmiteEvent OnGettedCancelAudioTransmite;
    TTalvaneGettedStopAudioTransmiteEvent OnGettedStopAudioTransmite;
    TTalvaneGettedAudioTransmiteConnecttedEvent OnGettedAudioTransmiteConnectted;
    TTalvaneCalculatedWaveInVolumeEvent OnCalculatedWaveInVolume;
    TTalvaneCalculatedWaveOutVolumeEvent OnCalculatedWaveOutVolume;
    // Video talks
    TTalvaneSendedVideoTransmiteRequestEvent OnSendedVideoTransmiteRequest;
    TTalvaneGettedVideoTransmiteRequestEvent OnGettedVideoTransmiteRequest;
    TTalvaneGettedVideoTransmiteResponseEvent OnGettedVideoTransmiteResponse;
    TTalvaneGettedCancelVideoTransmiteEvent OnGettedCancelVideoTransmite;
    TTalvaneGettedStopVideoTransmiteEvent OnGettedStopVideoTransmite;
    TTalvaneGettedVideoTransmiteConnecttedEvent OnGettedVideoTransmiteConnectted;
    TTalvaneReceivedVideoImageEvent OnReceivedVideoImage;
    TTalvaneCapturedVideoImageEvent OnCapturedVideoImage;
    // A connected video talk in which this side has no camera to send from.
    TTalvaneVideoCameraUnavailableEvent OnVideoCameraUnavailable;
    // Remote assistance
    TTalvaneSendedRemoteControlTransmiteRequestEvent OnSendedRemoteControlTransmiteRequest;
    TTalvaneGettedRemoteControlTransmiteRequestEvent OnGettedRemoteControlTransmiteRequest;
    TTalvaneGettedRemoteControlTransmiteResponseEvent OnGettedRemoteControlTransmiteResponse;
    TTalvaneGettedCancelRemoteControlTransmiteEvent OnGettedCancelRemoteControlTransmite;
    TTalvaneGettedStopRemoteControlTransmiteEvent OnGettedStopRemoteControlTransmite;
    TTalvaneGettedRemoteControlTransmiteConnecttedEvent OnGettedRemoteControlTransmiteConnectted;
    TTalvaneGettedRemoteControlTransmiteScreenSizeEvent OnGettedRemoteControlTransmiteScreenSize;
    TTalvaneGettedRemoteControlTransmiteScreenImageEvent OnGettedRemoteControlTransmiteScreenImage;
    TTalvaneGettedRemoteControlTransmiteCursorPosEvent OnGettedRemoteControlTransmiteCursorPos;
    TTalvaneSendedRemoteControlTransmiteControlRequestEvent OnSendedRemoteControlTransmiteControlRequest;
    TTalvaneGettedRemoteControlTransmiteControlRequestEvent OnGettedRemoteControlTransmiteControlRequest;
    TTalvaneGettedRemoteControlTransmiteControlResponseEvent OnGettedRemoteControlTransmiteControlResponse;
    TTalvaneCancelControlRemoteControlTransmiteEvent OnCancelControlRemoteControlTransmite;
    TTalvaneGettedRemoteControlTransmiteBeControlResponseEvent OnGettedRemoteControlTransmiteBeControlResponse;

    // Firing methods (see Threads above). Accepting an audio or video talk ends every other
    // talk of the same kind first.
    // Audio talks
    void DoSendedAudioTransmiteRequest(const std::string& ALoginName);
    void DoGettedAudioTransmiteRequest(const std::string& ALoginName);
    void DoGettedAudioTransmiteResponse(const std::string& ALoginName, bool AAcceptted);
    void DoGettedCancelAudioTransmite(const std::string& ALoginName);
    void DoGettedStopAudioTransmite(const std::string& ALoginName, bool AIsStopper);
    void DoGettedAudioTransmiteConnectted(const std::string& ALoginName);
    void DoCalculatedWaveInVolume(const std::string& ALoginName, int AVolume);
    void DoCalculatedWaveOutVolume(const std::string& ALoginName, int AVolume);
    // Video talks
    void DoSendedVideoTransmiteRequest(const std::string& ALoginName);
    void DoGettedVideoTransmiteRequest(const std::string& ALoginName);
    void DoGettedVideoTransmiteResponse(const std::string& ALoginName, bool AAcceptted);
    void DoGettedCancelVideoTransmite(const std::string& ALoginName);
    void DoGettedStopVideoTransmite(const std::string& ALoginName, bool AIsStopper);
    void DoGettedVideoTransmiteConnectted(const std::string& ALoginName, bool ASendBigBmp, bool ARecvBigBmp);
    void DoReceivedVideoImage(const std::string& ALoginName, const TBitmap& ABitmap);
    void DoCapturedVideoImage(const std::string& ALoginName, const TBitmap& ABitmap);
    void DoVideoCameraUnavailable(const std::string& ALoginName);
    // Remote assistance
    void DoSendedRemoteControlTransmiteRequest(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteRequest(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteResponse(const std::string& ALoginName, bool AAcceptted);
    void DoGettedCancelRemoteControlTransmite(const std::string& ALoginName);
    void DoGettedStopRemoteControlTransmite(const std::string& ALoginName, bool AIsStopper);
    void DoGettedRemoteControlTransmiteConnectted(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteScreenSize(const std::string& ALoginName, int AWidth, int AHeight);
    void DoGettedRemoteControlTransmiteScreenImage(const std::string& ALoginName, int ALeft, int ATop, int AWidth, int AHeight, const TPoint& AP, const TBitmap& ABitmap);
    void DoGettedRemoteControlTransmiteCursorPos(const std::string& ALoginName, const TPoint& AP);
    void DoSendedRemoteControlTransmiteControlRequest(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteControlRequest(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteControlResponse(const std::string& ALoginName, bool AAcceptted);
    void DoCancelControlRemoteControlTransmite(const std::string& ALoginName);
    void DoGettedRemoteControlTransmiteBeControlResponse(const std::string& ALoginName, bool AAcceptted);

    // Request...: the MustLogin text unless logged in and connected, the StrSend...Disabled
    // text without the right; then the talk is registered and (unless blacklisted) invited.
    // The others look the talk up by the peer's login name and do nothing without one.
    void RequestVideo(const std::string& ALoginName);
    void CancelVideo(const std::string& ALoginName);
    void AcceptVideo(const std::string& ALoginName);
    void DeclineVideo(const std::string& ALoginName);
    void StopVideo(const std::string& ALoginName);
    void RequestAudio(const std::string& ALoginName);
    void CancelAudio(const std::string& ALoginName);
    void AcceptAudio(const std::string& ALoginName);
    void DeclineAudio(const std::string& ALoginName);
    void StopAudio(const std::string& ALoginName);
    // Remote control: each acts on the first talk with that peer.
    void RequestRemoteControl(const std::string& ALoginName);   // throws MustLogin / StrSendScreenDisabled
    void CancelRemoteControl(const std::string& ALoginName);
    void DeclineRemoteControl(const std::string& ALoginName);
    void AcceptRemoteControl(const std::string& ALoginName);    // invited side only
    void StopRemoteControl(const std::string& ALoginName);
    void StartRemoteControlScreen(const std::string& ALoginName); // sharing side only
    void SendRemoteControlControlRequest(const std::string& ALoginName);
    void AcceptRemoteControlControlRequest(const std::string& ALoginName);  // invited side only
    void DeclineRemoteControlControlRequest(const std::string& ALoginName); // invited side only
    // Grants control: only the sharing side can; on the watching side it does nothing.
    void AcceptRemoteControlBeControl(const std::string& ALoginName);
    void DeclineRemoteControlBeControl(const std::string& ALoginName);
    void CancelRemoteControlControl(const std::string& ALoginName);
    void SendRemoteControlKey(const std::string& ALoginName, const platform::InputMessage& AMessage);

    // End every audio (video) talk whose peer is not keepLoginName, last registered first.
    void EndAudioTalksExcept(const std::string& keepLoginName);
    void EndVideoTalksExcept(const std::string& keepLoginName);
    // Logout and lost connection: every audio and video talk ends and its devices are released.
    void EndAllTalks();
    // The client going: remote-control talks too, without a word to the peer.
    void FreeAll();

    // The talks this client was made with (the media library finds its registries here).
    TClientTalks& Parts() { return *FTalks; }

private:
    // True when called off the main thread: fn then ran on the main thread.
    TClientLink& FLink;
    std::unique_ptr<TClientTalks> FTalks;
};

} // namespace talvane
