/*
 * Lists cameras and sound devices by probing each candidate and keeping those that report the
 * wanted ability. Cameras are the "video" nodes of a directory, opened and queried through V4L2.
 * Sound devices come from one walk over ALSA's cards, which capture and playback share and steer
 * only by stream direction. A node or card that does not open is skipped, so failures shorten the
 * list instead of raising an error.
 */
#include "platform/Devices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace platform {

namespace {

// Repeats a call that a signal interrupted, so a stray signal does not drop a working device from
// the list.
int XIoctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Silences ALSA's own error printing while we probe cards that may not answer.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) { }

std::vector<DeviceInfo> AlsaDevices(snd_pcm_stream_t stream)
{
    std::vector<DeviceInfo> devices;
    // The handler is process-wide, hence the null after the loop, which puts ALSA's default back.
    snd_lib_error_set_handler(QuietAlsa);
    // -1 asks for the first card, and ALSA sets it to -1 again past the last; dev below works the
    // same way.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        std::string cardId = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, cardId.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* cardInfo;
        snd_ctl_card_info_alloca(&cardInfo);
        std::string cardName = cardId;
        if (snd_ctl_card_info(ctl, cardInfo) == 0) cardName = snd_ctl_card_info_get_name(cardInfo);
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_t* pcmInfo;
            snd_pcm_info_alloca(&pcmInfo);
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(dev));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, stream);
            // Fails when the device has no stream in this direction, which is how a playback-only
            // device stays out of the capture list.
            if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
            devices.push_back({cardId + "," + std::to_string(dev),
                               cardName + ": " + snd_pcm_info_get_name(pcmInfo)});
        }
        snd_ctl_close(ctl);
    }
    snd_lib_error_set_handler(nullptr);
    return devices;
}

} // namespace

std::vector<DeviceInfo> VideoCaptureDevices(const std::string& devDir)
{
    std::vector<std::string> nodes;
    std::error_code ec;
    // With ec, a directory that cannot be opened gives no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) nodes.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting as text puts "video10" before "video2".
    std::sort(nodes.begin(), nodes.end());

    std::vector<DeviceInfo> devices;
    for (const std::string& node : nodes) {
        int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap {};
        if (XIoctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // capabilities covers the whole physical device, device_caps just this node, so a
            // camera's non-capture nodes are left out.
            uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))
                devices.push_back({node, reinterpret_cast<const char*>(cap.card)});
        }
        close(fd);
    }
    return devices;
}

std::vector<DeviceInfo> AudioCaptureDevices() { return AlsaDevices(SND_PCM_STREAM_CAPTURE); }
std::vector<DeviceInfo> AudioPlaybackDevices() { return AlsaDevices(SND_PCM_STREAM_PLAYBACK); }

} // namespace platform
