// A screen and an input sink without a display, for remote-control tests and the gallery: the
// screen is a pixel buffer the owner paints on (each paint becomes a changed region), the sink
// records what it was asked to replay. Sources and sinks made here share their owner's state.
// Threads: the owner on any thread; a source on its sender's thread; the state is locked.
#pragma once
#include "platform/InputReplay.h"
#include "platform/ScreenCapture.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class FakeScreenSource;
class FakeInputSink;

class FakeScreen : public std::enable_shared_from_this<FakeScreen> {
public:
    static std::shared_ptr<FakeScreen> Make(int width, int height, uint8_t r, uint8_t g, uint8_t b);
    // Paints a rectangle (clipped to the screen) and reports it as changed.
    void Fill(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b);
    // The pixel (B, G, R, 0) at x, y.
    uint32_t Pixel(int x, int y) const;
    int Width() const { return width_; }
    int Height() const { return height_; }
    // A source reading this screen; its first poll reports the whole screen.
    std::unique_ptr<ScreenSource> MakeSource();

private:
    friend class FakeScreenSource;
    FakeScreen(int width, int height);
    int width_, height_;
    mutable std::mutex lock_;
    std::vector<uint8_t> pixels_;
    std::vector<FakeScreenSource*> sources_;
};

class FakeInput : public std::enable_shared_from_this<FakeInput> {
public:
    static std::shared_ptr<FakeInput> Make();
    std::unique_ptr<InputSink> MakeSink();
    std::vector<InputMessage> Replayed() const;
    int Releases() const;

private:
    friend class FakeInputSink;
    FakeInput() = default;
    mutable std::mutex lock_;
    std::vector<InputMessage> replayed_;
    int releases_ = 0;
};

} // namespace platform
