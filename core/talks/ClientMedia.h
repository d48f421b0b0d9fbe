// What a client takes from the media library (talvane_media): its talks (video, audio,
// remote control) and the detection of cameras and microphones. The client core never links
// that code itself, so programs without talks (most tests, tools) load no codec, sound,
// camera or X11 library. A program that talks installs the real parts once at start
// (talvane::UseMediaLibrary() in MediaLibrary.h, before it makes a client); without them a
// client finds no devices, refuses every talk it is asked for or offered, and the desktop
// reads as unknown (no automatic away or busy).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
struct InputMessage;
}

namespace talvane {

class TTalkService;
class TClientLink;

enum class TTalkFamilyKind : uint8_t { Video, Audio, RemoteControl };

// The three device lists whose numbers the device file holds.
enum class TMediaDeviceKind : uint8_t { Camera, Microphone, Speaker };

// The talks of one client, made when the client is made (the real ones register their frames
// on its dispatcher then). Main thread. Each operation acts on the first talk of that family
// with the peer and does nothing without one; the talk service checks login and rights
// before Request.
class TClientTalks {
public:
    virtual ~TClientTalks() = default;
    virtual void Request(TTalkFamilyKind family, const std::string& login) = 0;
    virtual void Cancel(TTalkFamilyKind family, const std::string& login) = 0;
    virtual void Accept(TTalkFamilyKind family, const std::string& login) = 0;   // invited side only
    virtual void Decline(TTalkFamilyKind family, const std::string& login) = 0;
    virtual void Stop(TTalkFamilyKind family, const std::string& login) = 0;
    // Ends every talk of the family whose peer is not keepLogin, last registered first.
    virtual void EndExcept(TTalkFamilyKind family, const std::string& keepLogin) = 0;
    // Frees every talk of the family and the devices it holds, without a word to the peer.
    virtual void FreeAll(TTalkFamilyKind family) = 0;
    // Remote control only.
    virtual void StartScreen(const std::string& login) = 0;   // sharing side only
    virtual void SendControlRequest(const std::string& login) = 0;
    virtual void AnswerControlRequest(const std::string& login, bool accept) = 0;   // invited side only
    virtual void AnswerBeControl(const std::string& login, bool allow) = 0;
    virtual void CancelControl(const std::string& login) = 0;
    virtual void SendKey(const std::string& login, const platform::InputMessage& message) = 0;
};

struct TClientMediaParts {
    // Whether a camera / a microphone is there (empty: none). Main thread; may throw.
    std::function<bool()> CameraPresent;
    std::function<bool()> MicrophonePresent;
    // The devices' names in the order of their numbers (empty: not known). Any thread; may throw.
    std::function<std::vector<std::string>(TMediaDeviceKind kind)> DeviceNames;
    // The client's talks (empty: talks that refuse); they fire the service's events and
    // reach the session through the link.
    std::function<std::unique_ptr<TClientTalks>(TTalkService& service, TClientLink& link)> MakeTalks;
};

// The parts every client made afterwards takes (unless its options name its own). Set once
// at start, before any client exists.
void SetClientMediaParts(TClientMediaParts parts);
TClientMediaParts ClientMediaParts();

// Talks of a client without the media library: a request fires the response event with a
// refusal at once, an invitation from a peer is refused to it (a blacklisted one is dropped,
// as by the real talks); everything else does nothing.
std::unique_ptr<TClientTalks> MakeRefusingTalks(TTalkService& service, TClientLink& link);

} // namespace talvane
