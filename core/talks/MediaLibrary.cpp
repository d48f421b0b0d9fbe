// The real talks of a client: its three registries behind the narrow interface the core
// calls.
#include "core/talks/MediaLibrary.h"

#include "core/talks/AudioTransmitter.h"
#include "platform/DesktopState.h"
#include "platform/Devices.h"
#include "platform/Log.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/talks/VideoTransmitter.h"

namespace talvane {

namespace {

class TMediaTalks final : public TClientTalks {
public:
    explicit TMediaTalks(TTalvaneClient& client)
        : c_(client)
    {
        c_.RegisterRemoteControlHandlers();
        c_.RegisterVideoHandlers();
        c_.RegisterAudioHandlers();
    }

    void Request(TTalkFamilyKind family, const std::string& login) override
    {
        if (family == TTalkFamilyKind::RemoteControl) {
            if (auto t = c_.RemoteControls().Create(login, true)) t->SendRequest();
            return;
        }
        OnFamily(family, [&](auto& talks) { talks.Create(login, true); });
    }
    void Cancel(TTalkFamilyKind family, const std::string& login) override
    {
        SayThenFree(family, login, [](auto& t) { t->Cancel(); });
    }
    void Accept(TTalkFamilyKind family, const std::string& login) override
    {
        OnFamily(family, [&](auto& talks) {
            if (auto t = talks.Find(login); t && !t->IsRequester) t->SendResponse(true);
        });
    }
    void Decline(TTalkFamilyKind family, const std::string& login) override
    {
        SayThenFree(family, login, [](auto& t) { t->SendResponse(false); });
    }
    void Stop(TTalkFamilyKind family, const std::string& login) override
    {
        SayThenFree(family, login, [](auto& t) { t->Stop(); });
    }
    void EndExcept(TTalkFamilyKind family, const std::string& keepLogin) override
    {
        switch (family) {
        case TTalkFamilyKind::Video: c_.VideoTalks().EndTalksExcept(keepLogin); break;
        case TTalkFamilyKind::Audio: c_.AudioTalks().EndTalksExcept(keepLogin); break;
        case TTalkFamilyKind::RemoteControl: {
            auto& talks = c_.RemoteControls();
            for (const auto& t : talks.Talks())
                if (!SameText(t->LoginName, keepLogin)) talks.Free(t);
            break;
        }
        }
    }
    void FreeAll(TTalkFamilyKind family) override
    {
        OnFamily(family, [](auto& talks) { talks.FreeAll(); });
    }

    void StartScreen(const std::string& login) override
    {
        if (auto t = c_.RemoteControls().Find(login); t && t->IsRequester) t->StartSendScreen();
    }
    void SendControlRequest(const std::string& login) override
    {
        if (auto t = c_.RemoteControls().Find(login)) t->SendControlRequest();
    }
    void AnswerControlRequest(const std::string& login, bool accept) override
    {
        if (auto t = c_.RemoteControls().Find(login); t && !t->IsRequester) t->SendControlResponse(accept);
    }
    void AnswerBeControl(const std::string& login, bool allow) override
    {
        if (auto t = c_.RemoteControls().Find(login)) t->SendBeControlResponse(allow);
    }
    void CancelControl(const std::string& login) override
    {
        if (auto t = c_.RemoteControls().Find(login)) t->CancelControl();
    }
    void SendKey(const std::string& login, const platform::InputMessage& message) override
    {
        if (auto t = c_.RemoteControls().Find(login)) t->SendInput(message);
    }

private:
    // The talk with the peer says its last word to it (say) and is freed.
    template <class F>
    void SayThenFree(TTalkFamilyKind family, const std::string& login, F&& say)
    {
        OnFamily(family, [&](auto& talks) {
            if (auto t = talks.Find(login)) {
                say(t);
                talks.Free(t);
            }
        });
    }
    template <class F>
    void OnFamily(TTalkFamilyKind family, F&& f)
    {
        switch (family) {
        case TTalkFamilyKind::Video: f(c_.VideoTalks()); break;
        case TTalkFamilyKind::Audio: f(c_.AudioTalks()); break;
        case TTalkFamilyKind::RemoteControl: f(c_.RemoteControls()); break;
        }
    }

    TTalvaneClient& c_;
};

} // namespace

TClientMediaParts MediaLibraryParts()
{
    TClientMediaParts parts;
    parts.CameraPresent = [] { return !platform::VideoCaptureDevices().empty(); };
    parts.MicrophonePresent = [] { return !platform::AudioCaptureDevices().empty(); };
    parts.MakeTalks = [](TTalvaneClient& client) -> std::unique_ptr<TClientTalks> {
        return std::make_unique<TMediaTalks>(client);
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
