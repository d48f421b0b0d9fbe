// The client's talks: the checks of login and rights, then the talks it was made with (the
// media library's, or ones that refuse), and the talk events.
#include "core/talks/TalvaneClientTalks.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientLink.h"

namespace talvane {

namespace {
// These tags choose the family of talks in the calls to FTalks. A public method asserts the main
// thread, checks login and right where a talk is requested, and passes the tag and the login on;
// whatever stands behind FTalks does the work. News comes back through the Do methods, which move
// to the main thread, with the output level as the exception, and call the client's handler if one
// is set.
constexpr auto kVideo = TTalkFamilyKind::Video;
constexpr auto kAudio = TTalkFamilyKind::Audio;
constexpr auto kRemote = TTalkFamilyKind::RemoteControl;
} // namespace

// FTalks is assigned when the maker returns, so a maker may keep the service reference but must
// not call the service's talk methods while it runs.
TTalkService::TTalkService(TClientLink& link, const TClientMediaParts& media)
    : FLink(link)
{
    // The talks register their own frames (or refuse them, without the media library).
    FTalks = media.MakeTalks ? media.MakeTalks(*this, link) : MakeRefusingTalks(*this, link);
}

TTalkService::~TTalkService() = default;

// EndAllTalks covers video and audio only, so remote control is freed here as a separate last
// step.
void TTalkService::FreeAll()
{
    platform::AssertMainThread();
    EndAllTalks();
    FTalks->FreeAll(kRemote);
}

// Used when a peer accepts this side's audio invitation. The login named is the one talk that
// stays; the registry template compares logins with SameText.
void TTalkService::EndAudioTalksExcept(const std::string& keepLoginName)
{
    FTalks->EndExcept(kAudio, keepLoginName);
}

void TTalkService::EndVideoTalksExcept(const std::string& keepLoginName)
{
    FTalks->EndExcept(kVideo, keepLoginName);
}

// Leaves remote-control talks running; call FreeAll to end those as well.
void TTalkService::EndAllTalks()
{
    platform::AssertMainThread();
    FTalks->FreeAll(kVideo);
    FTalks->FreeAll(kAudio);
}

// ---- video ----
void TTalkService::RequestVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    // The login is checked before the right, and both before FTalks is touched, so a refused
    // request creates no talk and sends no invitation.
    FLink.RequireLogin();
    if (!FLink.HasRight(crSendVideo)) throw ETalvaneError(ClientTexts().StrSendVideoDisabled);
    FTalks->Request(kVideo, ALoginName);
}

// Checks neither login nor right, unlike RequestVideo, so this layer does not keep a user from
// withdrawing an invitation after the right has been taken away.
void TTalkService::CancelVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kVideo, ALoginName);
}

// The send right is asked for when inviting, not when accepting: a user without crSendVideo gets
// past this method.
void TTalkService::AcceptVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kVideo, ALoginName);
}

// Refuses a peer's invitation; CancelVideo is the counterpart for an invitation this side sent.
void TTalkService::DeclineVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kVideo, ALoginName);
}

// For a talk that was accepted; one still waiting for an answer is ended with CancelVideo or
// DeclineVideo.
void TTalkService::StopVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kVideo, ALoginName);
}

// ---- audio ----
void TTalkService::RequestAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    // Audio has its own right, so a user may be allowed sound and still be refused video, or the
    // other way round.
    if (!FLink.HasRight(crSendAudio)) throw ETalvaneError(ClientTexts().StrSendAudioDisabled);
    FTalks->Request(kAudio, ALoginName);
}

// As with video, ending or answering an audio talk needs no right here; only RequestAudio asks for
// one.
void TTalkService::CancelAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kAudio, ALoginName);
}

void TTalkService::AcceptAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kAudio, ALoginName);
}

void TTalkService::DeclineAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kAudio, ALoginName);
}

void TTalkService::StopAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kAudio, ALoginName);
}

// ---- remote control ----
void TTalkService::RequestRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    // Inviting to remote control depends on the right to send the screen; no separate right for
    // giving control is checked here.
    if (!FLink.HasRight(crSendScreen)) throw ETalvaneError(ClientTexts().StrSendScreenDisabled);
    FTalks->Request(kRemote, ALoginName);
}

void TTalkService::CancelRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kRemote, ALoginName);
}

void TTalkService::DeclineRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kRemote, ALoginName);
}

// Accepts the talk itself. Requests for control within the talk are answered separately, through
// the control methods below.
void TTalkService::AcceptRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kRemote, ALoginName);
}

void TTalkService::StopRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kRemote, ALoginName);
}

// From here on the calls carry no family tag, because they exist for remote control alone.
void TTalkService::StartRemoteControlScreen(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->StartScreen(ALoginName);
}

// Asks for control inside a talk that is already set up, so it repeats none of the login and right
// checks of RequestRemoteControl.
void TTalkService::SendRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->SendControlRequest(ALoginName);
}

// Accepting and declining share one FTalks call and differ just in the flag, so a change to how
// control requests are answered belongs behind that call.
void TTalkService::AcceptRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerControlRequest(ALoginName, true);
}

void TTalkService::DeclineRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerControlRequest(ALoginName, false);
}

// This answer has its own FTalks call and must not be mixed up with the answer to a control
// request above.
void TTalkService::AcceptRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerBeControl(ALoginName, true);
}

void TTalkService::DeclineRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerBeControl(ALoginName, false);
}

// Gives up the control part and not the talk; StopRemoteControl is the call that ends the whole
// talk.
void TTalkService::CancelRemoteControlControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->CancelControl(ALoginName);
}

// Passes the input message on as it came; whether this side has control at the moment is not
// tested here.
void TTalkService::SendRemoteControlKey(const std::string& ALoginName, const platform::InputMessage& AMessage)
{
    platform::AssertMainThread();
    FTalks->SendKey(ALoginName, AMessage);
}

// ---- events ----

void TTalkService::DoSendedAudioTransmiteRequest(const std::string& ALoginName)
{
    // The pattern of nearly all Do methods: when the hand-off returns true, the lambda has taken
    // over the event and this call ends; run on the main thread, the method goes past this line to
    // the handler. The lambda captures the arguments by reference, so it has to run before the
    // hand-off returns. A hand-off that merely queued it would need copies.
    if (HandOffToMainThread([&] { DoSendedAudioTransmiteRequest(ALoginName); })) return;
    // An event without a handler is dropped silently.
    if (OnSendedAudioTransmiteRequest) OnSendedAudioTransmiteRequest(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedAudioTransmiteRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedAudioTransmiteRequest(ALoginName); })) return;
    if (OnGettedAudioTransmiteRequest) OnGettedAudioTransmiteRequest(FLink.Sender(), ALoginName);
}

// HandleCancel takes the talk out of the registry before this fires, so the handler no longer
// finds it there and may start a new one with the same peer.
void TTalkService::DoGettedCancelAudioTransmite(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedCancelAudioTransmite(ALoginName); })) return;
    if (OnGettedCancelAudioTransmite) OnGettedCancelAudioTransmite(FLink.Sender(), ALoginName);
}

// AIsStopper tells which side ended the talk. A stop frame from the peer gives false; when a new
// talk replaces an accepted one that this side had invited to, the registry gives true.
void TTalkService::DoGettedStopAudioTransmite(const std::string& ALoginName, bool AIsStopper)
{
    if (HandOffToMainThread([&] { DoGettedStopAudioTransmite(ALoginName, AIsStopper); })) return;
    if (OnGettedStopAudioTransmite) OnGettedStopAudioTransmite(FLink.Sender(), ALoginName, AIsStopper);
}

void TTalkService::DoGettedAudioTransmiteConnectted(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedAudioTransmiteConnectted(ALoginName); })) return;
    if (OnGettedAudioTransmiteConnectted) OnGettedAudioTransmiteConnectted(FLink.Sender(), ALoginName);
}

// Goes to the main thread before the handler sees the level, unlike DoCalculatedWaveOutVolume at
// the end.
void TTalkService::DoCalculatedWaveInVolume(const std::string& ALoginName, int AVolume)
{
    if (HandOffToMainThread([&] { DoCalculatedWaveInVolume(ALoginName, AVolume); })) return;
    if (OnCalculatedWaveInVolume) OnCalculatedWaveInVolume(FLink.Sender(), ALoginName, AVolume);
}

void TTalkService::DoSendedVideoTransmiteRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoSendedVideoTransmiteRequest(ALoginName); })) return;
    if (OnSendedVideoTransmiteRequest) OnSendedVideoTransmiteRequest(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedVideoTransmiteRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedVideoTransmiteRequest(ALoginName); })) return;
    if (OnGettedVideoTransmiteRequest) OnGettedVideoTransmiteRequest(FLink.Sender(), ALoginName);
}

// Also fires when a second talk with the same peer replaces an invitation of this side that was
// still unanswered.
void TTalkService::DoGettedCancelVideoTransmite(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedCancelVideoTransmite(ALoginName); })) return;
    if (OnGettedCancelVideoTransmite) OnGettedCancelVideoTransmite(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedStopVideoTransmite(const std::string& ALoginName, bool AIsStopper)
{
    if (HandOffToMainThread([&] { DoGettedStopVideoTransmite(ALoginName, AIsStopper); })) return;
    if (OnGettedStopVideoTransmite) OnGettedStopVideoTransmite(FLink.Sender(), ALoginName, AIsStopper);
}

// The two flags are passed through unchanged, sending first and receiving second; both are plain
// bools, so swapping them would still compile.
void TTalkService::DoGettedVideoTransmiteConnectted(const std::string& ALoginName, bool ASendBigBmp, bool ARecvBigBmp)
{
    if (HandOffToMainThread([&] { DoGettedVideoTransmiteConnectted(ALoginName, ASendBigBmp, ARecvBigBmp); })) return;
    if (OnGettedVideoTransmiteConnectted) OnGettedVideoTransmiteConnectted(FLink.Sender(), ALoginName, ASendBigBmp, ARecvBigBmp);
}

// Lets an exception of the handler out on purpose of its caller: the event wired in MakeVideoTalks
// catches it, logs it and clears OnReceivedVideoImage. Catching it here would keep a failing
// handler hooked.
void TTalkService::DoReceivedVideoImage(const std::string& ALoginName, const TBitmap& ABitmap)
{
    if (HandOffToMainThread([&] { DoReceivedVideoImage(ALoginName, ABitmap); })) return;
    if (OnReceivedVideoImage) OnReceivedVideoImage(FLink.Sender(), ALoginName, ABitmap);
}

void TTalkService::DoCapturedVideoImage(const std::string& ALoginName, const TBitmap& ABitmap)
{
    // The picture is captured by reference and not copied, so it has to stay unchanged until the
    // main thread is done with it.
    if (HandOffToMainThread([&] { DoCapturedVideoImage(ALoginName, ABitmap); })) return;
    if (OnCapturedVideoImage) OnCapturedVideoImage(FLink.Sender(), ALoginName, ABitmap);
}

void TTalkService::DoVideoCameraUnavailable(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoVideoCameraUnavailable(ALoginName); })) return;
    if (OnVideoCameraUnavailable) OnVideoCameraUnavailable(FLink.Sender(), ALoginName);
}

void TTalkService::DoSendedRemoteControlTransmiteRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoSendedRemoteControlTransmiteRequest(ALoginName); })) return;
    if (OnSendedRemoteControlTransmiteRequest) OnSendedRemoteControlTransmiteRequest(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedRemoteControlTransmiteRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteRequest(ALoginName); })) return;
    if (OnGettedRemoteControlTransmiteRequest) OnGettedRemoteControlTransmiteRequest(FLink.Sender(), ALoginName);
}

// Unlike the audio and video answers, an acceptance here ends no other talks; it is just reported.
void TTalkService::DoGettedRemoteControlTransmiteResponse(const std::string& ALoginName, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteResponse(ALoginName, AAcceptted); })) return;
    if (OnGettedRemoteControlTransmiteResponse) OnGettedRemoteControlTransmiteResponse(FLink.Sender(), ALoginName, AAcceptted);
}

void TTalkService::DoGettedCancelRemoteControlTransmite(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedCancelRemoteControlTransmite(ALoginName); })) return;
    if (OnGettedCancelRemoteControlTransmite) OnGettedCancelRemoteControlTransmite(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedStopRemoteControlTransmite(const std::string& ALoginName, bool AIsStopper)
{
    if (HandOffToMainThread([&] { DoGettedStopRemoteControlTransmite(ALoginName, AIsStopper); })) return;
    if (OnGettedStopRemoteControlTransmite) OnGettedStopRemoteControlTransmite(FLink.Sender(), ALoginName, AIsStopper);
}

void TTalkService::DoGettedRemoteControlTransmiteConnectted(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteConnectted(ALoginName); })) return;
    if (OnGettedRemoteControlTransmiteConnectted) OnGettedRemoteControlTransmiteConnectted(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedRemoteControlTransmiteScreenSize(const std::string& ALoginName, int AWidth, int AHeight)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteScreenSize(ALoginName, AWidth, AHeight); })) return;
    if (OnGettedRemoteControlTransmiteScreenSize) OnGettedRemoteControlTransmiteScreenSize(FLink.Sender(), ALoginName, AWidth, AHeight);
}

// The position, the size and the cursor reach the handler exactly as received, with no scaling or
// clipping on the way. The picture is passed by reference, so a handler that needs it later should
// keep a copy.
void TTalkService::DoGettedRemoteControlTransmiteScreenImage(const std::string& ALoginName, int ALeft, int ATop, int AWidth, int AHeight, const TPoint& AP, const TBitmap& ABitmap)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteScreenImage(ALoginName, ALeft, ATop, AWidth, AHeight, AP, ABitmap); })) return;
    if (OnGettedRemoteControlTransmiteScreenImage) OnGettedRemoteControlTransmiteScreenImage(FLink.Sender(), ALoginName, ALeft, ATop, AWidth, AHeight, AP, ABitmap);
}

// Reports the cursor without a picture, so a handler can move the pointer without redrawing the
// screen.
void TTalkService::DoGettedRemoteControlTransmiteCursorPos(const std::string& ALoginName, const TPoint& AP)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteCursorPos(ALoginName, AP); })) return;
    if (OnGettedRemoteControlTransmiteCursorPos) OnGettedRemoteControlTransmiteCursorPos(FLink.Sender(), ALoginName, AP);
}

void TTalkService::DoSendedRemoteControlTransmiteControlRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoSendedRemoteControlTransmiteControlRequest(ALoginName); })) return;
    if (OnSendedRemoteControlTransmiteControlRequest) OnSendedRemoteControlTransmiteControlRequest(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedRemoteControlTransmiteControlRequest(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteControlRequest(ALoginName); })) return;
    if (OnGettedRemoteControlTransmiteControlRequest) OnGettedRemoteControlTransmiteControlRequest(FLink.Sender(), ALoginName);
}

// The answer to a control request this side sent; DoGettedRemoteControlTransmiteBeControlResponse
// reports the other kind of answer, through its own handler.
void TTalkService::DoGettedRemoteControlTransmiteControlResponse(const std::string& ALoginName, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteControlResponse(ALoginName, AAcceptted); })) return;
    if (OnGettedRemoteControlTransmiteControlResponse) OnGettedRemoteControlTransmiteControlResponse(FLink.Sender(), ALoginName, AAcceptted);
}

// Concerns control alone; the end of the talk itself is reported by the stop event.
void TTalkService::DoCancelControlRemoteControlTransmite(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoCancelControlRemoteControlTransmite(ALoginName); })) return;
    if (OnCancelControlRemoteControlTransmite) OnCancelControlRemoteControlTransmite(FLink.Sender(), ALoginName);
}

void TTalkService::DoGettedRemoteControlTransmiteBeControlResponse(const std::string& ALoginName, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoGettedRemoteControlTransmiteBeControlResponse(ALoginName, AAcceptted); })) return;
    if (OnGettedRemoteControlTransmiteBeControlResponse) OnGettedRemoteControlTransmiteBeControlResponse(FLink.Sender(), ALoginName, AAcceptted);
}

// Accepting a talk ends every other talk of the same kind first.
void TTalkService::DoGettedAudioTransmiteResponse(const std::string& ALoginName, bool AAcceptted)
{
    // The hand-off has to come before the other talks are ended, because the registry asserts the
    // main thread when it ends them.
    if (HandOffToMainThread([&] { DoGettedAudioTransmiteResponse(ALoginName, AAcceptted); })) return;
    if (AAcceptted) {
        try {
            // With talks open to ann, bob and cy, registered in that order, an acceptance from bob
            // ends cy first, then ann, and leaves bob's talk alone.
            EndAudioTalksExcept(ALoginName);
        } catch (const std::exception&) {
            // A standard exception while ending the others is logged and goes no further, so the
            // handler below still learns of the acceptance. Other exception types pass through to
            // the caller.
            platform::LogCaught(platform::LogLevel::Warning, "events", "ending the other audio talks");
        }
    }
    if (OnGettedAudioTransmiteResponse) OnGettedAudioTransmiteResponse(FLink.Sender(), ALoginName, AAcceptted);
}

void TTalkService::DoGettedVideoTransmiteResponse(const std::string& ALoginName, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoGettedVideoTransmiteResponse(ALoginName, AAcceptted); })) return;
    // A refusal skips this block: the other video talks go on, and HandleResponse frees the
    // refused one after the event.
    if (AAcceptted) {
        try {
            EndVideoTalksExcept(ALoginName);
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "events", "ending the other video talks");
        }
    }
    // Comes after the others have ended, so a handler that opens a window for the new talk already
    // finds the old ones gone. It may also end this talk itself; HandleResponse checks for that
    // afterwards.
    if (OnGettedVideoTransmiteResponse) OnGettedVideoTransmiteResponse(FLink.Sender(), ALoginName, AAcceptted);
}

// Fires on the calling thread: the playback thread of a direct link calls it, and the
// handler hands the level to the main thread itself.
void TTalkService::DoCalculatedWaveOutVolume(const std::string& ALoginName, int AVolume)
{
    // With no hand-off, playback does not wait for the main thread at each level. The login is
    // passed by reference, so a handler that posts the level on should copy it.
    if (OnCalculatedWaveOutVolume) OnCalculatedWaveOutVolume(FLink.Sender(), ALoginName, AVolume);
}

} // namespace talvane
