// A controlling peer's key and mouse input as the sharing side replays it: any message
// with any parameters. Only the eight messages act, a key with no key on the keyboard does
// nothing, and the pointer never leaves the screen. The messages reach an X server through
// XTest: TALVANE_FUZZ_DISPLAY names one (an Xvfb of the run's own; never the desktop's), else
// the target starts its own Xvfb; with neither only the pure rules run.
// Input: records of [message low][message high][wParam 4][lParam 4], little-endian; the
// message's number is taken modulo 0x210 so that the eight land often.
#include "platform/InputReplay.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// An Xvfb of the target's own, on the number it picks itself; it ends with the target, even
// one that crashed. Empty when there is none to start.
std::string OwnXvfb()
{
    static const char* const places[] = { "/usr/bin/Xvfb", "/usr/local/bin/Xvfb" };
    const char* program = nullptr;
    for (const char* p : places)
        if (::access(p, X_OK) == 0) program = p;
    int fds[2];
    if (!program || ::pipe2(fds, O_CLOEXEC) != 0) return {};
    const std::string fd = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::fcntl(fds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program, program, "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    // The number comes when the server is ready; a closed pipe means it failed to start.
    for (int waited = 0; pid > 0 && waited < 600; ++waited) {
        pollfd p { fds[0], POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

std::string DisplayName()
{
    static const std::string name = [] {
        const char* given = std::getenv("TALVANE_FUZZ_DISPLAY");
        return given && *given ? std::string(given) : OwnXvfb();
    }();
    return name;
}

platform::InputReplay* Replay()
{
    static std::unique_ptr<platform::InputReplay> replay = [] {
        const std::string display = DisplayName();
        return display.empty() ? nullptr : platform::InputReplay::Create(display);
    }();
    return replay.get();
}

// The target's own look at the pointer, on a connection of its own.
Display* Look()
{
    static Display* display = [] {
        const std::string name = DisplayName();
        return name.empty() ? nullptr : XOpenDisplay(name.c_str());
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
