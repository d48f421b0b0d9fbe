// The client's audio and video talk registries and their handlers (media library).
#include "core/talks/AudioTransmitter.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/talks/VideoTransmitter.h"

namespace talvane {

namespace {

// Whether one of the talks of a family runs on the box. Main thread.
template <class TTalks>
std::function<bool(const TTalvanePtoPBox&)> TalksUseBox(std::weak_ptr<TTalks> weak)
{
    return [weak](const TTalvanePtoPBox& box) {
        auto u = weak.lock();
        if (!u) return false;
        for (const auto& t : u->Talks())
            if (t->Box.get() == &box) return true;
        return false;
    };
}

} // namespace

TTalkHost TTalvaneClient::TalkHost()
{
    TTalkHost host;
    host.SendToServer = [this](std::vector<uint8_t> frame) { SendServerFrame(std::move(frame)); };
    host.Connected = [this] { return Connected(); };
    host.Blacklisted = [this](const std::string& login) { return FBlacklists.Contains(login); };
    host.Devices = [this] {
        LoadDeviceSettings();
        return TTalkHost::TDevices { VideoDeviceIndex, MicDeviceIndex, SpeakerDeviceIndex };
    };
    host.CameraPresent = [this] { return CameraPresent.load(); };
    return host;
}

TVideoTalks& TTalvaneClient::VideoTalks()
{
    if (FVideoTalks) return *FVideoTalks;
    TVideoTalkEvents events;
    events.SendedRequest = [this](const std::string& login) { DoSendedVideoTransmiteRequest(login); };
    events.GettedRequest = [this](const std::string& login) { DoGettedVideoTransmiteRequest(login); };
    events.GettedResponse = [this](const std::string& login, bool accepted) { DoGettedVideoTransmiteResponse(login, accepted); };
    events.GettedCancel = [this](const std::string& login) { DoGettedCancelVideoTransmite(login); };
    events.GettedStop = [this](const std::string& login, bool stopper) { DoGettedStopVideoTransmite(login, stopper); };
    events.Connectted = [this](const std::string& login, bool sendBig, bool receiveBig) {
        DoGettedVideoTransmiteConnectted(login, sendBig, receiveBig);
    };
    // A picture handler that raises is unassigned; the talk goes on.
    events.ReceivedImage = [this](const std::string& login, const TBitmap& picture) {
        try {
            DoReceivedVideoImage(login, picture);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "the received-picture handler; it is unhooked");
            OnReceivedVideoImage = nullptr;
        }
    };
    events.CapturedImage = [this](const std::string& login, const TBitmap& picture) {
        try {
            DoCapturedVideoImage(login, picture);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "the captured-picture handler; it is unhooked");
            OnCapturedVideoImage = nullptr;
        }
    };
    FVideoTalks = std::make_shared<TVideoTalks>(BoxList(), TalkHost(), std::move(events));
    return *FVideoTalks;
}

TAudioTalks& TTalvaneClient::AudioTalks()
{
    if (FAudioTalks) return *FAudioTalks;
    TAudioTalkEvents events;
    events.SendedRequest = [this](const std::string& login) { DoSendedAudioTransmiteRequest(login); };
    events.GettedRequest = [this](const std::string& login) { DoGettedAudioTransmiteRequest(login); };
    events.GettedResponse = [this](const std::string& login, bool accepted) { DoGettedAudioTransmiteResponse(login, accepted); };
    events.GettedCancel = [this](const std::string& login) { DoGettedCancelAudioTransmite(login); };
    events.GettedStop = [this](const std::string& login, bool stopper) { DoGettedStopAudioTransmite(login, stopper); };
    events.Connectted = [this](const std::string& login) { DoGettedAudioTransmiteConnectted(login); };
    events.InVolume = [this](const std::string& login, int level) { DoCalculatedWaveInVolume(login, level); };
    events.OutVolume = [this](const std::string& login, int level) { DoCalculatedWaveOutVolume(login, level); };
    FAudioTalks = std::make_shared<TAudioTalks>(BoxList(), TalkHost(), std::move(events));
    return *FAudioTalks;
}

void TTalvaneClient::RegisterVideoHandlers()
{
    auto& v = VideoTalks();
    Dispatcher.Register(mtVideoRequest, [&v](const TFrame& f) { v.HandleRequest(f); });
    Dispatcher.Register(mtVideoResponse, [&v](const TFrame& f) { v.HandleResponse(f); });
    Dispatcher.Register(mtVideoCancel, [&v](const TFrame& f) { v.HandleCancel(f); });
    Dispatcher.Register(mtVideoStop, [&v](const TFrame& f) { v.HandleStop(f); });
    Dispatcher.Register(mtVideoConnected, [&v](const TFrame& f) { v.HandleConnected(f); });
    Dispatcher.Register(mtVideoFramePart, [&v](const TFrame& f) { v.HandleFrameData(f, nullptr); });
    Dispatcher.Register(mtVideoFrameAck, [&v](const TFrame& f) { v.HandleFrameAck(f, nullptr); });
    std::weak_ptr<TVideoTalks> weak = FVideoTalks;
    BoxList().RegisterLinkHandler(mtVideoFramePart, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        if (auto u = weak.lock()) u->HandleFrameData(f, &box);
    });
    BoxList().RegisterLinkHandler(mtVideoFrameAck, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        if (auto u = weak.lock()) u->HandleFrameAck(f, &box);
    });
    // A talk's box outlives the peer's offline notice (a peer that turns hidden looks offline
    // and goes on talking); the talk frees it when it ends.
    BoxUsers.push_back(TalksUseBox(weak));
    // A lost connection ends the talks before the boxes are freed, as logout does.
    AddSessionCleanup(TSessionCleanup::PendingMessages, [this] { EndVideoTalksExcept({}); });
}

void TTalvaneClient::RegisterAudioHandlers()
{
    auto& a = AudioTalks();
    Dispatcher.Register(mtAudioRequest, [&a](const TFrame& f) { a.HandleRequest(f); });
    Dispatcher.Register(mtAudioResponse, [&a](const TFrame& f) { a.HandleResponse(f); });
    Dispatcher.Register(mtAudioCancel, [&a](const TFrame& f) { a.HandleCancel(f); });
    Dispatcher.Register(mtAudioStop, [&a](const TFrame& f) { a.HandleStop(f); });
    Dispatcher.Register(mtAudioConnected, [&a](const TFrame& f) { a.HandleConnected(f); });
    Dispatcher.Register(mtAudioData, [&a](const TFrame& f) { a.HandleAudioData(f, nullptr); });
    std::weak_ptr<TAudioTalks> weak = FAudioTalks;
    BoxList().RegisterLinkHandler(mtAudioData, [weak](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        if (auto u = weak.lock()) u->HandleAudioData(f, &box);
    });
    BoxUsers.push_back(TalksUseBox(weak));
    AddSessionCleanup(TSessionCleanup::PendingMessages, [this] { EndAudioTalksExcept({}); });
}

} // namespace talvane
