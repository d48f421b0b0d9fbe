// The media library's talks of one client: its video, audio and remote-control registries
// behind the narrow interface the talk service calls (ClientMedia.h). Each registry fires
// the service's events and reaches the session through the link. Main thread.
#pragma once
#include <memory>
#include <string>

#include "core/talks/ClientMedia.h"

namespace talvane {

class TAudioTalks;
class TClientLink;
class TRemoteControlRegistry;
class TTalkService;
class TVideoTalks;

class TMediaTalks final : public TClientTalks {
public:
    TMediaTalks(TTalkService& service, TClientLink& link);
    ~TMediaTalks() override;

    TVideoTalks& VideoTalks() { return *FVideo; }
    TAudioTalks& AudioTalks() { return *FAudio; }
    TRemoteControlRegistry& RemoteControls() { return *FRemote; }

    void Request(TTalkFamilyKind family, const std::string& login) override;
    void Cancel(TTalkFamilyKind family, const std::string& login) override;
    void Accept(TTalkFamilyKind family, const std::string& login) override;
    void Decline(TTalkFamilyKind family, const std::string& login) override;
    void Stop(TTalkFamilyKind family, const std::string& login) override;
    void EndExcept(TTalkFamilyKind family, const std::string& keepLogin) override;
    void FreeAll(TTalkFamilyKind family) override;
    void StartScreen(const std::string& login) override;
    void SendControlRequest(const std::string& login) override;
    void AnswerControlRequest(const std::string& login, bool accept) override;
    void AnswerBeControl(const std::string& login, bool allow) override;
    void CancelControl(const std::string& login) override;
    void SendKey(const std::string& login, const platform::InputMessage& message) override;

private:
    // Each makes its registry and registers its frames on the server connection and the
    // boxes' links (TalvaneClientRemoteControl.cpp, TalvaneClientMedia.cpp).
    void MakeRemoteControls();
    void MakeVideoTalks();
    void MakeAudioTalks();
    // The talk with the peer says its last word to it (say) and is freed.
    template <class F>
    void SayThenFree(TTalkFamilyKind family, const std::string& login, F&& say);
    template <class F>
    void OnFamily(TTalkFamilyKind family, F&& f);

    TTalkService& FService;
    TClientLink& FLink;
    std::shared_ptr<TVideoTalks> FVideo;
    std::shared_ptr<TAudioTalks> FAudio;
    std::shared_ptr<TRemoteControlRegistry> FRemote;
};

} // namespace talvane
