/*
 * Writes the three chosen devices into the XML file by loading what is there, changing two
 * attributes on each of three elements and saving the whole document again.
 */
#include "mediasetup/logic/MediaSetupFile.h"

#include "platform/XmlDocument.h"

#include <filesystem>

namespace talvane::mediasetup {

const char* const kMediaSetupsFile = "mediasetups.XML";

void SaveDeviceSettings(const std::string& path, const TMediaSetupChoice& choice)
{
    platform::XmlDocument doc;
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        doc.LoadFromFile(path);
    else
        doc.New("mediasetups");
    platform::XmlElement root = doc.Root();
    auto write = [&](const char* name, const TDeviceChoice& device) {
        platform::XmlElement e = root.EnsureChild(name);
        e.SetAttribute("DeviceID", std::to_string(device.Index));
        // With Index -1 the DeviceID becomes "-1" and the name is removed, so no name from an
        // earlier save stays beside it.
        if (device.Index >= 0 && !device.Name.empty())
            e.SetAttribute("DeviceName", device.Name);
        else
            e.RemoveAttribute("DeviceName");
    };
    write("VideoDevice", choice.Video);
    write("MicDevice", choice.Mic);
    write("SpeakerDevice", choice.Speaker);
    doc.SaveToFile(path);
}

} // namespace talvane::mediasetup
