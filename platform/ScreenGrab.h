// A still picture of one area of the X screen, taken through the screen capture's own display
// connection (XGetImage on the root window). The capture window freezes the monitor under the
// pointer with it; the pixels stay in memory, nothing is written to a file.
// Any thread; each call opens and closes its own connection.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct GrabbedScreen {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // B, G, R, 0 per pixel; rows of width * 4 bytes, top row first
};

// The area (root-window pixels) clipped to the screen. Nothing, with *error telling why, when
// there is no display, the area misses the screen or the server refuses the read.
std::optional<GrabbedScreen> GrabScreenArea(int left, int top, int width, int height, const std::string& display = {},
    std::string* error = nullptr);

} // namespace platform
