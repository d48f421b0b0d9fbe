/*
 * Turns a device source into the name lists behind the wizard's boxes. The three public list
 * functions differ only in which function and synthetic name they hand to Names.
 * PlatformDeviceSource fills a source with functions that ask the platform layer at each call, so
 * no list is kept here.
 */
#include "mediasetup/logic/MediaSetupDevices.h"

#include "platform/Devices.h"
#include "platform/SyntheticMedia.h"

namespace talvane::mediasetup {

const char* const kSyntheticCamera = "模拟摄像头";
const char* const kSyntheticMicrophone = "模拟麦克风";
const char* const kSyntheticSpeaker = "模拟扬声器";

namespace {

std::vector<std::string> Names(const TDeviceSource& source, const std::function<std::vector<std::string>()>& list,
    const char* synthetic)
{
    if (source.Synthetic)
        return { synthetic };
    return list ? list() : std::vector<std::string> {};
}

std::vector<std::string> NamesOf(const std::vector<platform::DeviceInfo>& devices)
{
    std::vector<std::string> names;
    // A device without a name shows its Id instead of being left out, so a position in the list
    // stays that device's number in the platform's list.
    for (const auto& d : devices)
        names.push_back(d.Name.empty() ? d.Id : d.Name);
    return names;
}

} // namespace

std::vector<std::string> CameraNames(const TDeviceSource& source) { return Names(source, source.Cameras, kSyntheticCamera); }
std::vector<std::string> MicrophoneNames(const TDeviceSource& source)
{
    return Names(source, source.Microphones, kSyntheticMicrophone);
}
std::vector<std::string> SpeakerNames(const TDeviceSource& source) { return Names(source, source.Speakers, kSyntheticSpeaker); }

TDeviceSource PlatformDeviceSource()
{
    TDeviceSource source;
    // Read once, when the source is made; the three lists are read later, at each call.
    source.Synthetic = platform::SyntheticMediaForced();
    source.Cameras = [] { return NamesOf(platform::VideoCaptureDevices()); };
    source.Microphones = [] { return NamesOf(platform::AudioCaptureDevices()); };
    source.Speakers = [] { return NamesOf(platform::AudioPlaybackDevices()); };
    return source;
}

} // namespace talvane::mediasetup
