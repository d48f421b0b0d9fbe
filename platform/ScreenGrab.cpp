/*
 * Takes one picture of a screen area by opening a capture, clipping the area, asking once for its
 * pixels and closing the capture again on return.
 */
#include "platform/ScreenGrab.h"

#include "platform/ScreenCapture.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::optional<GrabbedScreen> GrabScreenArea(int left, int top, int width, int height, const std::string& display,
    std::string* error)
{
    ScreenCaptureOptions options;
    options.display = display;
    // A single read needs no change tracking. As Poll is not called either, there is no stored
    // frame and RegionPixels reads the server directly.
    options.allowDamage = false;
    std::string why;
    std::unique_ptr<ScreenCapture> capture = ScreenCapture::Create(options, &why);
    if (!capture) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    const int l = std::max(left, 0), t = std::max(top, 0);
    // Clipping moves the edges: left -20 with width 100 gives columns 0 to 80, so the result is 80
    // wide.
    const int r = std::min(left + width, capture->Width()), b = std::min(top + height, capture->Height());
    if (r <= l || b <= t) {
        if (error)
            *error = "the area lies outside the screen";
        return std::nullopt;
    }
    ScreenRecord region;
    region.value[0] = l;
    region.value[1] = t;
    region.value[2] = r;
    region.value[3] = b;
    const uint8_t* pixels = capture->RegionPixels(region);
    if (!pixels) {
        if (error)
            *error = "the X server refused to read the screen";
        return std::nullopt;
    }
    GrabbedScreen out;
    out.width = r - l;
    out.height = b - t;
    // Copied because the buffer belongs to capture, which is destroyed on return.
    out.pixels.assign(pixels, pixels + size_t(out.width) * size_t(out.height) * 4);
    return out;
}

} // namespace platform
