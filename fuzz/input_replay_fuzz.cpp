// A controlling peer's key and mouse input as the sharing side replays it: any message
// with any parameters. Only the eight messages act, a key with no key on the keyboard does
// nothing, and the pointer never leaves the screen. With a display (TALVANE_FUZZ_DISPLAY,
// an Xvfb of the test's own; never the desktop's) the messages reach the X server through
// XTest; without one only the pure rules run.
// Input: records of [message low][message high][wParam 4][lParam 4], little-endian; the
// message's number is taken modulo 0x210 so that the eight land often.
#include "platform/InputReplay.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

platform::InputReplay* Replay()
{
    static std::unique_ptr<platform::InputReplay> replay = [] {
        const char* display = std::getenv("TALVANE_FUZZ_DISPLAY");
        return display && *display ? platform::InputReplay::Create(display) : nullptr;
    }();
    return replay.get();
}

// The target's own look at the pointer, on a connection of its own.
Display* Look()
{
    static Display* display = [] {
        const char* name = std::getenv("TALVANE_FUZZ_DISPLAY");
        return name && *name ? XOpenDisplay(name) : nullptr;
    }();
    return display;
}

bool PointerOnScreen(int width, int height)
{
    Display* d = Look();
    if (!d) return true;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask)) return true;
    return x >= 0 && y >= 0 && x < width && y < height;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::InputReplay* replay = Replay();
    for (size_t at = 0; at + 10 <= size && at < 64 * 10; at += 10) {
        platform::InputMessage m;
        m.message = (data[at] | data[at + 1] << 8) % 0x210;
        m.wParam = U32(data + at + 2);
        m.lParam = U32(data + at + 6);
        const platform::InputAction action = platform::InputActionForMessage(m.message);
        const uint32_t keysym = platform::KeysymForVirtualKey(static_cast<uint8_t>(m.wParam));
        const bool key = action.kind == platform::InputActionKind::KeyDown || action.kind == platform::InputActionKind::KeyUp;
        if (replay) {
            const bool done = replay->Replay(m);
            // Only the eight act, and a key only when it has a keysym.
            if (done && (action.kind == platform::InputActionKind::Ignored || (key && keysym == 0))) __builtin_trap();
            if (action.kind == platform::InputActionKind::Move && !PointerOnScreen(replay->ScreenWidth(), replay->ScreenHeight()))
                __builtin_trap();
        }
    }
    if (replay) replay->ReleaseAll();
    return 0;
}
