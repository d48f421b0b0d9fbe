// Full-screen updates per second through the sharing side's screen path: capture of a changed
// screen, reduction to an 8-bit BMP, zlib compression, then the watcher's inflation and
// decoding. Runs on a private Xvfb. Baseline: the capture alone.
// Usage: screen_capture_bench [--small]
#include "platform/ScreenBitmap.h"
#include "platform/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Starts Xvfb on a display number of its own choosing; returns the display or "".
std::string StartXvfb(const std::string& screen, pid_t& pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Xvfb writes the display number it picked to this descriptor, which it inherits across the
    // exec.
    std::string fd = std::to_string(fds[1]);
    pid = fork();
    if (pid == 0) {
        // Xvfb gets SIGTERM when the bench ends early, so no server outlives it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        // Reached only if the exec fails; _exit leaves the stdio buffers copied from the parent
        // unflushed.
        _exit(127);
    }
    // With the parent's copy open, a child that failed to exec would never give end of file, and
    // the read below would wait out the poll's 10 seconds.
    close(fds[1]);
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    char c;
    // The 10 seconds apply to each byte, not the whole number; timeout, end of file and newline
    // all end the loop.
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

// Screen-like content: bands of flat colour with text-sized dots, shifted per frame.
void Paint(Display* dpy, XImage* img, int w, int h, int frame)
{
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(img->data + size_t(y) * img->bytes_per_line);
        for (int x = 0; x < w; ++x) {
            // Bands are 40 rows high and move up 7 rows a frame: row 0 is in band 0 at frame 5 (35
            // / 40) and in band 1 at frame 6 (42 / 40).
            uint32_t band = uint32_t(((y + frame * 7) / 40) % 5);
            uint32_t base = 0x203040u * (band + 1);
            bool dot = ((x * 7 + y * 13 + frame) % 11) == 0 && (y % 20) < 12;
            row[x] = dot ? 0x000000u : (base & 0xFFFFFF);
        }
    }
    XPutImage(dpy, DefaultRootWindow(dpy), DefaultGC(dpy, DefaultScreen(dpy)), img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    // Waits until the server has carried out the drawing; otherwise the poll that follows could
    // run before the screen has changed.
    XSync(dpy, False);
}

} // namespace

int main(int argc, char** argv)
{
    bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int w = small ? 320 : 1920, h = small ? 240 : 1080;
    const int frames = small ? 3 : 30;
    pid_t pid = 0;
    std::string display = StartXvfb(std::to_string(w) + "x" + std::to_string(h) + "x24", pid);
    if (display.empty()) {
        std::printf("screen_capture_bench: Xvfb unavailable, skipped\n");
        return 0;
    }
    Display* dpy = XOpenDisplay(display.c_str());
    platform::ScreenCaptureOptions options;
    options.display = display;
    options.compareIntervalMs = 0;
    auto capture = dpy ? platform::ScreenCapture::Create(options) : nullptr;
    if (!capture) {
        std::printf("screen_capture_bench: cannot open %s\n", display.c_str());
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    std::vector<char> canvas(size_t(w) * h * 4);
    XImage* img = XCreateImage(dpy, visual, 24, ZPixmap, 0, canvas.data(), unsigned(w), unsigned(h), 32, 0);
    // Uses up what the capture reports at the start, so the first timed poll answers to the first
    // painted frame.
    while (capture->Poll() != platform::kScreenPollNothing) { }

    double captureSeconds = 0, totalSeconds = 0;
    size_t compressedBytes = 0;
    int done = 0;
    for (int f = 0; f < frames; ++f) {
        Paint(dpy, img, w, h, f + 1);
        auto t0 = Clock::now();
        // A skipped frame is left out of done, which makes the exit status 1.
        if (capture->Poll() != platform::kScreenPollRegion)
            continue;
        platform::ScreenRecord rec = capture->ReadRecord();
        const uint8_t* px = capture->RegionPixels(rec);
        auto t1 = Clock::now();
        int rw = rec.value[2] - rec.value[0], rh = rec.value[3] - rec.value[1];
        auto bmp = platform::EncodeBmp8(px, size_t(rw) * 4, rw, rh);
        // compressBound gives the worst-case size, so the output always fits; compress2 then
        // replaces packedLen with the real length.
        uLongf packedLen = compressBound(uLong(bmp.size()));
        std::vector<uint8_t> packed(packedLen);
        compress2(packed.data(), &packedLen, bmp.data(), uLong(bmp.size()), Z_DEFAULT_COMPRESSION);
        std::vector<uint8_t> unpacked(bmp.size());
        uLongf unpackedLen = uLongf(unpacked.size());
        uncompress(unpacked.data(), &unpackedLen, packed.data(), packedLen);
        auto decoded = platform::DecodeBmp(unpacked.data(), unpackedLen);
        auto t2 = Clock::now();
        // A region smaller than the screen would mean less work and flatter the rate, so it is not
        // counted.
        if (!decoded || rw != w || rh != h) {
            std::printf("screen_capture_bench: frame %d came back wrong\n", f);
            continue;
        }
        captureSeconds += std::chrono::duration<double>(t1 - t0).count();
        totalSeconds += std::chrono::duration<double>(t2 - t0).count();
        compressedBytes += packedLen;
        // Runs after t2, so clearing leftover reports costs the figures nothing and the next frame
        // starts with none pending.
        while (capture->Poll() != platform::kScreenPollNothing) { }
        ++done;
    }
    if (done) {
        std::printf("%dx%d full-screen update (capture, 8-bit BMP, zlib, inflate, decode): %.1f per second\n", w, h,
            done / totalSeconds);
        // Both sums cover the same frames: 0.6 s in total against 0.2 s of capture prints 3.00x.
        std::printf("baseline, capture alone (%s): %.1f per second; the whole path takes %.2fx its time\n",
            capture->UsesShm() ? "MIT-SHM" : "XGetImage", done / captureSeconds, totalSeconds / captureSeconds);
        std::printf("compressed frame: %.0f bytes on average\n", double(compressedBytes) / done);
    }
    // The vector owns the pixels; XDestroyImage would otherwise free them too.
    img->data = nullptr;
    XDestroyImage(img);
    // The capture is released while its X server is still running.
    capture.reset();
    XCloseDisplay(dpy);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return done == frames ? 0 : 1;
}
