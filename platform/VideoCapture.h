// Camera capture of a video talk over V4L2 (through libv4l2, which turns any camera format into
// 24-bit pictures), in place of the Video for Windows capture window. Frames are delivered at
// the requested size and rate in the requested 24-bit layout (H263Codec.h), the camera's own
// picture scaled to fit.
//
// A machine without cameras (or a process that forces synthetic media, SyntheticMedia.h) gets
// the moving synthetic picture instead. A camera that exists but cannot be opened is an error
// (Open returns false): that side of the talk then only receives.
//
// Camera numbers are the indexes of VideoCaptureDevices() (Devices.h), the number the device
// wizard stores in mediasetups.XML.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/H263Codec.h"
#include "platform/SyntheticMedia.h"

namespace platform {

class VideoCapture {
public:
    // Called with each captured picture (PictureSize(width, height) bytes), on the capture thread.
    // Close waits for a running call, so the handler must never wait for the thread that
    // closes: reach the main thread with platform::Queue, not platform::Synchronize.
    using FrameHandler = std::function<void(const uint8_t* bits, size_t len)>;

    VideoCapture();
    ~VideoCapture(); // closes
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Opens camera number device and starts delivering width x height pictures at about
    // framesPerSecond. Returns false with LastError() set when the camera cannot be opened or
    // the size is unusable. Opening an open capture closes it first. Any thread but the
    // capture thread.
    bool Open(int device, int width, int height, FrameHandler onFrame,
              PictureLayout layout = PictureLayout::BottomUpBgr24, int framesPerSecond = 8);
    // Stops capturing and releases the camera; once it returns no handler call is running or
    // will run. Called from inside the handler it only stops, and the next Close or the
    // destructor (from another thread) finishes the job. Any thread.
    void Close();

    bool IsOpen() const;
    MediaBackend Backend() const;
    std::string LastError() const;
    uint64_t FramesDelivered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
