// The device file mediasetups.XML in the program folder: the chosen camera, microphone and
// speaker as the numbers of their lists (DeviceID) with the device's name beside each
// (DeviceName), which the client prefers when that device is still there under another number.
// Saving changes only those attributes: every other element and attribute of the file stays.
// Any thread (one document per call).
#pragma once
#include <string>

namespace talvane::mediasetup {

extern const char* const kMediaSetupsFile;   // "mediasetups.XML"

struct TDeviceChoice {
    int Index = -1;      // -1: nothing chosen (no such device)
    std::string Name;    // empty with -1
    bool operator==(const TDeviceChoice&) const = default;
};

struct TMediaSetupChoice {
    TDeviceChoice Video, Mic, Speaker;
    bool operator==(const TMediaSetupChoice&) const = default;
};

// Writes the choice into the file at path. A missing file is made anew (root "mediasetups"),
// a missing element is added. Throws platform::XmlError when the file cannot be read as XML
// (it is left as it is) or cannot be written.
void SaveDeviceSettings(const std::string& path, const TMediaSetupChoice& choice);

} // namespace talvane::mediasetup
