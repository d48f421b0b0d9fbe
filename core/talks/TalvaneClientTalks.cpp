// The client's talk operations: the checks of login and rights, then the talks it was made
// with (the media library's, or ones that refuse).
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"

namespace talvane {

namespace {
constexpr auto kVideo = TTalkFamilyKind::Video;
constexpr auto kAudio = TTalkFamilyKind::Audio;
constexpr auto kRemote = TTalkFamilyKind::RemoteControl;
} // namespace

void TTalvaneClient::EndAudioTalksExcept(const std::string& keepLoginName)
{
    if (FTalks) FTalks->EndExcept(kAudio, keepLoginName);
}

void TTalvaneClient::EndVideoTalksExcept(const std::string& keepLoginName)
{
    if (FTalks) FTalks->EndExcept(kVideo, keepLoginName);
}

void TTalvaneClient::EndAllTalks()
{
    platform::AssertMainThread();
    if (!FTalks) return;
    FTalks->FreeAll(kVideo);
    FTalks->FreeAll(kAudio);
}

// ---- video ----
void TTalvaneClient::RequestVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!CanSendVideo()) throw ETalvaneError(ClientTexts().StrSendVideoDisabled);
    FTalks->Request(kVideo, ALoginName);
}

void TTalvaneClient::CancelVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kVideo, ALoginName);
}

void TTalvaneClient::AcceptVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kVideo, ALoginName);
}

void TTalvaneClient::DeclineVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kVideo, ALoginName);
}

void TTalvaneClient::StopVideo(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kVideo, ALoginName);
}

// ---- audio ----
void TTalvaneClient::RequestAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!CanSendAudio()) throw ETalvaneError(ClientTexts().StrSendAudioDisabled);
    FTalks->Request(kAudio, ALoginName);
}

void TTalvaneClient::CancelAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kAudio, ALoginName);
}

void TTalvaneClient::AcceptAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kAudio, ALoginName);
}

void TTalvaneClient::DeclineAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kAudio, ALoginName);
}

void TTalvaneClient::StopAudio(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kAudio, ALoginName);
}

// ---- remote control ----
void TTalvaneClient::RequestRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!CanSendScreen()) throw ETalvaneError(ClientTexts().StrSendScreenDisabled);
    FTalks->Request(kRemote, ALoginName);
}

void TTalvaneClient::CancelRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Cancel(kRemote, ALoginName);
}

void TTalvaneClient::DeclineRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Decline(kRemote, ALoginName);
}

void TTalvaneClient::AcceptRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Accept(kRemote, ALoginName);
}

void TTalvaneClient::StopRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->Stop(kRemote, ALoginName);
}

void TTalvaneClient::StartRemoteControlScreen(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->StartScreen(ALoginName);
}

void TTalvaneClient::SendRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->SendControlRequest(ALoginName);
}

void TTalvaneClient::AcceptRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerControlRequest(ALoginName, true);
}

void TTalvaneClient::DeclineRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerControlRequest(ALoginName, false);
}

void TTalvaneClient::AcceptRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerBeControl(ALoginName, true);
}

void TTalvaneClient::DeclineRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->AnswerBeControl(ALoginName, false);
}

void TTalvaneClient::CancelRemoteControlControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FTalks->CancelControl(ALoginName);
}

void TTalvaneClient::SendRemoteControlKey(const std::string& ALoginName, const platform::InputMessage& AMessage)
{
    platform::AssertMainThread();
    FTalks->SendKey(ALoginName, AMessage);
}

} // namespace talvane
