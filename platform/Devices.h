// Capture and playback devices, in place of the DirectShow device categories: cameras
// through V4L2, sound devices through ALSA. A machine without any device is normal and
// gives empty lists. Any thread.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct DeviceInfo {
    std::string Id;     // "/dev/video0", "hw:0,0"
    std::string Name;   // what the driver calls it
};

// Devices that can capture video (V4L2 nodes under devDir whose capabilities include
// video capture).
std::vector<DeviceInfo> VideoCaptureDevices(const std::string& devDir = "/dev");

// ALSA PCM devices of every sound card that can capture / play.
std::vector<DeviceInfo> AudioCaptureDevices();
std::vector<DeviceInfo> AudioPlaybackDevices();

} // namespace platform
