// The real talks of a client: its three registries behind the narrow interface the core
// calls.
#include "core/talks/MediaLibrary.h"

#include "core/talks/AudioTransmitter.h"
#include "platform/DesktopState.h"
#include "platform/Devices.h"
#include "platform/Log.h"
#include "core/talks/MediaTalks.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/contacts/TalvaneLists.h"
#include "core/talks/VideoTransmitter.h"

namespace talvane {

// Maps the core's calls, given as a family and a peer's login, onto three separate registries.
// Request creates a talk as its requester, and most other operations look the talk up by login and
// do nothing when there is none. OnFamily picks the registry, and SayThenFree builds on it for
// operations that end a talk with a last message. The constructor must fill all three registry
// pointers, since they are dereferenced without a test. UseMediaLibrary installs the factory that
// makes these talks, and the accessors near the end cast a service's talks back to this class.
TMediaTalks::TMediaTalks(TTalkService& service, TClientLink& link)
    : FService(service)
    , FLink(link)
{
    MakeRemoteControls();
    MakeVideoTalks();
    MakeAudioTalks();
}

// Members go in reverse order of declaration: remote control, audio, video. The remote-control
// registry ends its talks when its last reference goes.
TMediaTalks::~TMediaTalks() = default;

void TMediaTalks::Request(TTalkFamilyKind family, const std::string& login)
{
    if (family == TTalkFamilyKind::RemoteControl) {
        // Remote control needs two steps, because its Create only registers the talk and
        // SendRequest sends the invitation. A full registry returns null, and then nothing is
        // sent.
        if (auto t = FRemote->Create(login, true)) t->SendRequest();
        return;
    }
    OnFamily(family, [&](auto& talks) { talks.Create(login, true); });
}

void TMediaTalks::Cancel(TTalkFamilyKind family, const std::string& login)
{
    SayThenFree(family, login, [](auto& t) { t->Cancel(); });
}

void TMediaTalks::Accept(TTalkFamilyKind family, const std::string& login)
{
    OnFamily(family, [&](auto& talks) {
        // The role test keeps a requester from accepting its own invitation, which for remote
        // control would open a box before the peer had answered.
        if (auto t = talks.Find(login); t && !t->IsRequester) t->SendResponse(true);
    });
}

void TMediaTalks::Decline(TTalkFamilyKind family, const std::string& login)
{
    SayThenFree(family, login, [](auto& t) { t->SendResponse(false); });
}

void TMediaTalks::Stop(TTalkFamilyKind family, const std::string& login)
{
    SayThenFree(family, login, [](auto& t) { t->Stop(); });
}

void TMediaTalks::EndExcept(TTalkFamilyKind family, const std::string& keepLogin)
{
    switch (family) {
    case TTalkFamilyKind::Video: FVideo->EndTalksExcept(keepLogin); break;
    case TTalkFamilyKind::Audio: FAudio->EndTalksExcept(keepLogin); break;
    case TTalkFamilyKind::RemoteControl:
        // Talks() returns a copy of the list, so Free can erase from the registry without
        // upsetting this loop.
        for (const auto& t : FRemote->Talks())
            if (!SameText(t->LoginName, keepLogin)) FRemote->Free(t);
        break;
    }
}

void TMediaTalks::FreeAll(TTalkFamilyKind family)
{
    OnFamily(family, [](auto& talks) { talks.FreeAll(); });
}

void TMediaTalks::StartScreen(const std::string& login)
{
    // In remote control the requester is the side that shows its screen; the invited side watches.
    if (auto t = FRemote->Find(login); t && t->IsRequester) t->StartSendScreen();
}

void TMediaTalks::SendControlRequest(const std::string& login)
{
    if (auto t = FRemote->Find(login)) t->SendControlRequest();
}

void TMediaTalks::AnswerControlRequest(const std::string& login, bool accept)
{
    if (auto t = FRemote->Find(login); t && !t->IsRequester) t->SendControlResponse(accept);
}

void TMediaTalks::AnswerBeControl(const std::string& login, bool allow)
{
    // No role test here: RemoteControlTransition ignores a grant made by the watching side.
    if (auto t = FRemote->Find(login)) t->SendBeControlResponse(allow);
}

void TMediaTalks::CancelControl(const std::string& login)
{
    if (auto t = FRemote->Find(login)) t->CancelControl();
}

void TMediaTalks::SendKey(const std::string& login, const platform::InputMessage& message)
{
    // SendInput itself drops the message unless this side is the watcher, has been given control
    // and has a box.
    if (auto t = FRemote->Find(login)) t->SendInput(message);
}

template <class F>
void TMediaTalks::SayThenFree(TTalkFamilyKind family, const std::string& login, F&& say)
{
    OnFamily(family, [&](auto& talks) {
        // This shared pointer keeps the talk alive through both steps, even if an event handler
        // run by say frees it first.
        if (auto t = talks.Find(login)) {
            say(t);
            talks.Free(t);
        }
    });
}

// The callable is compiled for all three registry types, so it may use only members that they
// share, such as Find and Free.
template <class F>
void TMediaTalks::OnFamily(TTalkFamilyKind family, F&& f)
{
    switch (family) {
    case TTalkFamilyKind::Video: f(*FVideo); break;
    case TTalkFamilyKind::Audio: f(*FAudio); break;
    case TTalkFamilyKind::RemoteControl: f(*FRemote); break;
    }
}

namespace {

// The media talks of a client made with the media library's parts.
TMediaTalks& MediaTalksOf(TTalkService& talks)
{
    // The pointer form of the cast gives null on a mismatch, which allows an error that names the
    // cause.
    auto* media = dynamic_cast<TMediaTalks*>(&talks.Parts());
    if (!media) throw ETalvaneError("This client was made without the media library's talks");
    return *media;
}

} // namespace

TVideoTalks& VideoTalks(TTalkService& talks) { return MediaTalksOf(talks).VideoTalks(); }
TAudioTalks& AudioTalks(TTalkService& talks) { return MediaTalksOf(talks).AudioTalks(); }
TRemoteControlRegistry& RemoteControls(TTalkService& talks) { return MediaTalksOf(talks).RemoteControls(); }

TClientMediaParts MediaLibraryParts()
{
    TClientMediaParts parts;
    // The devices are looked up at each call, not once when the parts are made.
    parts.CameraPresent = [] { return !platform::VideoCaptureDevices().empty(); };
    parts.MicrophonePresent = [] { return !platform::AudioCaptureDevices().empty(); };
    parts.DeviceNames = [](TMediaDeviceKind kind) {
        // Any kind other than camera or microphone takes the playback list. The order is kept
        // below, because a name's position is the device's number.
        const auto devices = kind == TMediaDeviceKind::Camera ? platform::VideoCaptureDevices()
            : kind == TMediaDeviceKind::Microphone            ? platform::AudioCaptureDevices()
                                                              : platform::AudioPlaybackDevices();
        std::vector<std::string> names;
        for (const auto& d : devices)
            names.push_back(d.Name);
        return names;
    };
    parts.MakeTalks = [](TTalkService& service, TClientLink& link) -> std::unique_ptr<TClientTalks> {
        return std::make_unique<TMediaTalks>(service, link);
    };
    return parts;
}

void UseMediaLibrary()
{
    SetClientMediaParts(MediaLibraryParts());
    platform::UseX11Desktop();
    platform::Log(platform::LogLevel::Info, "media", "talks, devices and the desktop's state from the media library");
}

} // namespace talvane
