// The media parts clients take, and the talks of a client without them.
#include "core/talks/ClientMedia.h"

#include <mutex>

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/net/TalvaneProtocol.h"

namespace talvane {

namespace {

// Holds the process-wide media parts and supplies the talks of a client that has no real ones.
// Setter and getter reach the same function-local static under one mutex, so a client made on
// another thread cannot read a half-written set. The refusing talks answer incoming invitations
// with a frame from handlers registered at construction, and outgoing ones with a local event. No
// talk object ever exists here, so the remaining operations have nothing to act on.
std::mutex& PartsLock()
{
    static std::mutex lock;
    return lock;
}

// A function-local static: the program sets it from main, never from a static initialiser
// of some other library whose order is unknown.
TClientMediaParts& Parts()
{
    static TClientMediaParts parts;
    return parts;
}

struct TFamilyFrames {
    uint8_t Request, Response;
};

// RemoteControl leaves the switch for the final return, so each path yields a pair; Audio, for
// example, gives mtAudioRequest with mtAudioResponse.
TFamilyFrames FramesOf(TTalkFamilyKind family)
{
    switch (family) {
    case TTalkFamilyKind::Video: return {mtVideoRequest, mtVideoResponse};
    case TTalkFamilyKind::Audio: return {mtAudioRequest, mtAudioResponse};
    case TTalkFamilyKind::RemoteControl: break;
    }
    return {mtRemoteControlRequest, mtRemoteControlResponse};
}

class TRefusingTalks final : public TClientTalks {
public:
    explicit TRefusingTalks(TTalvaneClient& client)
        : client_(client)
    {
        for (auto family : {TTalkFamilyKind::Video, TTalkFamilyKind::Audio, TTalkFamilyKind::RemoteControl}) {
            // Captured by value below, because this local ends with its loop pass while the
            // handler stays registered.
            const TFamilyFrames frames = FramesOf(family);
            // The peer hears a refusal at once instead of waiting for an answer that never comes.
            client_.Dispatcher.Register(frames.Request, [&client = client_, frames](const TFrame& f) {
                platform::AssertMainThread();
                const std::string login = f.Reader().ShortString();
                // Tested before the log and the reply, so a blacklisted peer gets no answer at
                // all.
                if (client.Blacklists().Contains(login)) return;
                platform::Log(platform::LogLevel::Info, "talk", "refused an invitation from " + login + ": no talks in this program");
                // Byte 0 means no: ParseRemoteControl, for one, takes only 1 as yes.
                client.SendServerFrame(TFrameWriter(frames.Response).ShortString(login).Byte(0).Finish());
            });
        }
    }

    // Sends nothing to the peer. The refusal event fires inside this call, so the caller must be
    // ready for it before Request returns.
    void Request(TTalkFamilyKind family, const std::string& login) override
    {
        platform::Log(platform::LogLevel::Info, "talk", "a talk with " + login + " refused: no talks in this program");
        switch (family) {
        case TTalkFamilyKind::Video: client_.DoGettedVideoTransmiteResponse(login, false); break;
        case TTalkFamilyKind::Audio: client_.DoGettedAudioTransmiteResponse(login, false); break;
        case TTalkFamilyKind::RemoteControl: client_.DoGettedRemoteControlTransmiteResponse(login, false); break;
        }
    }
    void Cancel(TTalkFamilyKind, const std::string&) override { }
    void Accept(TTalkFamilyKind, const std::string&) override { }
    void Decline(TTalkFamilyKind, const std::string&) override { }
    void Stop(TTalkFamilyKind, const std::string&) override { }
    void EndExcept(TTalkFamilyKind, const std::string&) override { }
    void FreeAll(TTalkFamilyKind) override { }
    void StartScreen(const std::string&) override { }
    void SendControlRequest(const std::string&) override { }
    void AnswerControlRequest(const std::string&, bool) override { }
    void AnswerBeControl(const std::string&, bool) override { }
    void CancelControl(const std::string&) override { }
    void SendKey(const std::string&, const platform::InputMessage&) override { }

private:
    TTalvaneClient& client_;
};

} // namespace

// Replaces the whole set: a part left empty in the argument becomes empty and is not merged with
// the earlier one.
void SetClientMediaParts(TClientMediaParts parts)
{
    std::lock_guard<std::mutex> lock(PartsLock());
    Parts() = std::move(parts);
}

// The copy is made while the lock is held, so the caller can run the functions without it.
TClientMediaParts ClientMediaParts()
{
    std::lock_guard<std::mutex> lock(PartsLock());
    return Parts();
}

std::unique_ptr<TClientTalks> MakeRefusingTalks(TTalvaneClient& client)
{
    return std::make_unique<TRefusingTalks>(client);
}

} // namespace talvane
