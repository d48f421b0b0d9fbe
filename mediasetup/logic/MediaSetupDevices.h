// The three device lists the wizard offers: cameras, microphones (devices that record) and
// speakers (devices that play), each from its own list, so a chosen number means the same
// device to the client, which opens microphones and speakers by their own lists' numbers.
// A process on synthetic media (tests, machines set up so) offers the one synthetic source
// of each kind, which is what the media layer opens whatever the number.
// Any thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace talvane::mediasetup {

struct TDeviceLists {
    std::vector<std::string> Cameras, Microphones, Speakers;
    bool AnyAudio() const { return !Microphones.empty() || !Speakers.empty(); }
    bool operator==(const TDeviceLists&) const = default;
};

// Where the names come from; the empty functions give empty lists.
struct TDeviceSource {
    bool Synthetic = false;
    std::function<std::vector<std::string>()> Cameras, Microphones, Speakers;
};

// The names of the synthetic sources.
extern const char* const kSyntheticCamera;
extern const char* const kSyntheticMicrophone;
extern const char* const kSyntheticSpeaker;

std::vector<std::string> CameraNames(const TDeviceSource& source);
std::vector<std::string> MicrophoneNames(const TDeviceSource& source);
std::vector<std::string> SpeakerNames(const TDeviceSource& source);

// The machine's devices through the platform layer.
TDeviceSource PlatformDeviceSource();

} // namespace talvane::mediasetup
