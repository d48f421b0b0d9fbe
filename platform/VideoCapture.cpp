/*
 * Delivers pictures of one fixed size and layout from a camera or, without one, from the synthetic
 * generator. Open settles the source and the format on the caller's thread, then starts a capture
 * thread that runs either RunDevice or RunSynthetic until it is told to stop. On the camera path a
 * picture is read raw, dropped if it comes too early, scaled, and then handed to the handler. The
 * CaptureThread in Impl holds the state both sides share: the backend, the last error and the
 * count of deliveries.
 */
#include "platform/VideoCapture.h"

#include "platform/CaptureThread.h"
#include "platform/Devices.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/FfmpegLibraries.h"

namespace platform {

namespace {

struct CameraDevice {
    std::string name;
    std::string path;
};

// Camera numbers are the indexes of the device list (Devices.h).
std::vector<CameraDevice> FindCameras() {
    std::vector<CameraDevice> out;
    // The order is kept, because a camera number is later used as an index into this list.
    for (const auto& d : VideoCaptureDevices()) out.push_back({d.Name, d.Id});
    return out;
}

using Clock = std::chrono::steady_clock;

// The camera picture (packed 24-bit, top-down, source stride) scaled into the delivered layout.
class Scaler {
public:
    ~Scaler() {
        if (sws_) Ffmpeg().sws_freeContext(sws_);
    }
    bool Convert(const uint8_t* src, int sw, int sh, int stride, AVPixelFormat srcFmt, int w, int h,
                 PictureLayout layout, std::vector<uint8_t>& out) {
        if (!Ffmpeg().Loaded) return false;
        // The context is rebuilt only when the source changes. The target size and layout are not
        // compared, so one Scaler must serve one target; RunDevice makes a new one for its run.
        if (!sws_ || sw != sw_ || sh != sh_ || srcFmt != fmt_) {
            if (sws_) Ffmpeg().sws_freeContext(sws_);
            const AVPixelFormat dst = layout == PictureLayout::BottomUpBgr24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24;
            sws_ = Ffmpeg().sws_getContext(sw, sh, srcFmt, w, h, dst, SWS_BILINEAR, nullptr, nullptr, nullptr);
            sw_ = sw;
            sh_ = sh;
            fmt_ = srcFmt;
        }
        if (!sws_) return false;
        out.assign(PictureSize(w, h), 0);
        const int row = static_cast<int>(PictureRowSize(w));
        uint8_t* dstPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {row, 0, 0, 0};
        if (layout == PictureLayout::BottomUpBgr24) {
            // Bottom-up output starts at the last stored row and steps backwards: with h = 144 the
            // camera's top line goes to row 143, the next to row 142. This flips the picture
            // without a second copy.
            dstPlanes[0] = out.data() + static_cast<size_t>(row) * (h - 1);
            dstStrides[0] = -row;
        }
        const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
        const int srcStrides[4] = {stride, 0, 0, 0};
        Ffmpeg().sws_scale(sws_, srcPlanes, srcStrides, 0, sh, dstPlanes, dstStrides);
        return true;
    }

private:
    SwsContext* sws_ = nullptr;
    int sw_ = 0, sh_ = 0;
    AVPixelFormat fmt_ = AV_PIX_FMT_NONE;
};

} // namespace

struct VideoCapture::Impl {
    CaptureThread capture;

    void Deliver(const std::vector<uint8_t>& pic, const FrameHandler& handler) {
        // The bytes stay in the caller's buffer, which is freed or refilled for the next picture,
        // so a handler that wants to keep them must copy them.
        capture.Deliver(handler, pic.data(), pic.size());
    }

    void RunSynthetic(int w, int h, PictureLayout layout, uint32_t intervalMs, int noise, FrameHandler handler) {
        capture.RunPaced(std::chrono::milliseconds(intervalMs), [&](uint32_t n) {
            auto picture = SyntheticPicture(w, h, n, layout);
            // The picture number doubles as the seed, so the grain changes from picture to picture
            // yet comes out the same on another run.
            AddPictureNoise(picture, n, noise);
            Deliver(picture, handler);
        });
    }

    // Runs on the capture thread and owns fd: the descriptor is closed here on the way out,
    // whether a stop or a lost camera ended the loop.
    void RunDevice(int fd, v4l2_pix_format pix, int w, int h, PictureLayout layout, uint32_t intervalMs,
                   FrameHandler handler) {
        std::vector<uint8_t> raw(pix.sizeimage);
        std::vector<uint8_t> pic;
        Scaler scaler;
        const AVPixelFormat srcFmt = pix.pixelformat == V4L2_PIX_FMT_RGB24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
        auto due = Clock::now();
        int failures = 0;
        // Read before waiting: a camera without read support starts streaming on the first
        // read, and only a streaming camera ever signals that a picture is ready.
        const auto waitReadable = [fd] {
            // The 100 ms limit brings the loop back to its Stopping check even when the camera
            // sends nothing.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        };
        while (!capture.Stopping()) {
            const ssize_t n = v4l2_read(fd, raw.data(), raw.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                // EAGAIN only means that no picture is ready and is not counted. Other errors add
                // up until a read succeeds, and the 51st in a row ends the loop.
                if (errno != EAGAIN && ++failures > 50) break; // the camera went away
                waitReadable();
                continue;
            }
            failures = 0;
            const size_t need = static_cast<size_t>(pix.bytesperline) * pix.height;
            if (static_cast<size_t>(n) < need) continue; // a short read is not a whole picture
            // The camera may run faster than the talk wants: skip frames until the next one is due.
            const auto now = Clock::now();
            if (now < due) continue;
            // Counting on from due rather than from now holds the average rate. At 125 ms with a
            // camera picture about every 33 ms, those near 0, 133 and 267 ms are taken, as due
            // moves through 125, 250 and 375.
            due += std::chrono::milliseconds(intervalMs);
            // After a long stall the missed turns are dropped; otherwise pictures would go out in
            // a burst until due caught up.
            if (due < now) due = now + std::chrono::milliseconds(intervalMs);
            if (!scaler.Convert(raw.data(), static_cast<int>(pix.width), static_cast<int>(pix.height),
                                static_cast<int>(pix.bytesperline), srcFmt, w, h, layout, pic))
                continue;
            Deliver(pic, handler);
        }
        v4l2_close(fd);
    }
};

VideoCapture::VideoCapture() : impl_(std::make_unique<Impl>()) {}
// The capture thread uses Impl by reference, so it has to be stopped before impl_ is destroyed.
VideoCapture::~VideoCapture() { Close(); }

bool VideoCapture::Open(int device, int width, int height, FrameHandler onFrame, PictureLayout layout,
                        int framesPerSecond) {
    Close();
    Impl& d = *impl_;
    const bool synthetic = SyntheticMediaForced();
    const auto cameras = synthetic ? std::vector<CameraDevice>{} : FindCameras();
    const SyntheticMediaOptions opt = GetSyntheticMediaOptions();
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || framesPerSecond <= 0)
        return d.capture.Fail("Unusable capture size or rate");
    // 8 frames a second give 125 ms and 30 give 33. Capping the rate at 1000 keeps the interval
    // from becoming 0.
    const uint32_t intervalMs = static_cast<uint32_t>(1000 / std::min(framesPerSecond, 1000));
    // The list is empty when synthetic media is forced as well as when no camera was found; the
    // device number is then ignored.
    if (cameras.empty()) {
        const uint32_t ms = opt.videoFrameMs ? opt.videoFrameMs : intervalMs;
        d.capture.Start(MediaBackend::Synthetic,
            [&d, width, height, layout, ms, noise = opt.videoNoise, onFrame = std::move(onFrame)] {
                d.RunSynthetic(width, height, layout, ms, noise, onFrame);
            });
        return true;
    }
    if (device < 0 || static_cast<size_t>(device) >= cameras.size())
        return d.capture.Fail("No camera number " + std::to_string(device));
    const std::string& path = cameras[static_cast<size_t>(device)].path;
    // Non-blocking, so that a read with no picture ready returns at once and the capture thread
    // can still be stopped.
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return d.capture.Fail("Cannot open " + path + ": " + std::strerror(errno));
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = layout == PictureLayout::BottomUpBgr24 ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_RGB24;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the request and writes back what it will really give, so the answer is
    // checked, not the wish. Another size is fine, since Scaler fits it. A row must hold three
    // bytes a pixel (528 for a width of 176), and sizeimage must cover the whole rows, because
    // RunDevice sizes its read buffer by it.
    if (v4l2_ioctl(fd, VIDIOC_S_FMT, &fmt) < 0 ||
        (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 && fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) ||
        fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 ||
        fmt.fmt.pix.bytesperline < fmt.fmt.pix.width * 3 ||
        fmt.fmt.pix.sizeimage < fmt.fmt.pix.bytesperline * fmt.fmt.pix.height) {
        v4l2_close(fd);
        return d.capture.Fail("The camera " + path + " gives no 24-bit pictures");
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(framesPerSecond);
    v4l2_ioctl(fd, VIDIOC_S_PARM, &parm); // a camera without rate control is paced by skipping frames
    const v4l2_pix_format pix = fmt.fmt.pix;
    // From here the thread owns fd, and nothing in Open may close it any more. It gets the format
    // the driver settled on as well as the size the caller asked for.
    d.capture.Start(MediaBackend::Device,
        [&d, fd, pix, width, height, layout, intervalMs, onFrame = std::move(onFrame)] {
            d.RunDevice(fd, pix, width, height, layout, intervalMs, onFrame);
        });
    return true;
}

void VideoCapture::Close() { impl_->capture.Stop(); }
bool VideoCapture::IsOpen() const { return Backend() != MediaBackend::Closed; }
MediaBackend VideoCapture::Backend() const { return impl_->capture.Backend(); }
std::string VideoCapture::LastError() const { return impl_->capture.LastError(); }
uint64_t VideoCapture::FramesDelivered() const { return impl_->capture.Delivered(); }

} // namespace platform
