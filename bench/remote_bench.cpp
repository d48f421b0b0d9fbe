// Full-screen updates per second of a remote-control talk between two clients over the
// loopback server: the sharing side's screen thread captures the changed screen of a private
// Xvfb, reduces it to an 8-bit BMP, compresses it and sends it in 4,096-byte blocks through
// the box (direct, and relayed by the server); the watcher inflates and decodes it and
// acknowledges. An update counts once the watcher's copy of the screen equals what was drawn.
// Baseline, same run: the same capture, reduction, compression, inflation and decoding in
// one thread without the network.
// Usage: remote_bench [--small]    (--small: 640x480, 3 updates, direct only; otherwise
//                                   1920x1080, 30 updates, direct and relayed)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "platform/ScreenBitmap.h"
#include "platform/ScreenCapture.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "tests/support/XvfbServer.h"

// After the client's headers: Xlib's macros (None, Bool, Status) break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Draws screen-like content straight onto the root window: bands of flat colour with
// scattered dots on text-high lines, shifted per update so every row changes. Colours are multiples of 0x33,
// which the 8-bit palette holds exactly, so the watcher's copy can be compared byte for byte.
class TPainter {
public:
    TPainter(Display* dpy, int w, int h)
        : dpy_(dpy)
        , w_(w)
        , h_(h)
        , canvas_(size_t(w) * h * 4)
    {
        image_ = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
            reinterpret_cast<char*>(canvas_.data()), unsigned(w), unsigned(h), 32, 0);
    }
    ~TPainter()
    {
        image_->data = nullptr;
        XDestroyImage(image_);
    }
    void Paint(int frame)
    {
        static const uint32_t bands[] = { 0x336699, 0xCCCCCC, 0xFFFFFF, 0x003366, 0x99CC33 };
        for (int y = 0; y < h_; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(image_->data + size_t(y) * image_->bytes_per_line);
            const uint32_t base = bands[((y + frame * 7) / 40) % 5];
            for (int x = 0; x < w_; ++x) {
                // Scattered like glyphs on lines of text, so the compressor has real work.
                uint32_t k = uint32_t(x) * 73856093u ^ uint32_t(y + frame * 7) * 19349663u;
                k ^= k >> 13;
                k *= 0x5BD1E995u;
                k ^= k >> 15;
                const bool dot = k % 9 == 0 && (y % 20) < 12;
                row[x] = dot ? 0x000000u : base;
            }
        }
        XPutImage(dpy_, DefaultRootWindow(dpy_), DefaultGC(dpy_, DefaultScreen(dpy_)), image_, 0, 0, 0, 0, unsigned(w_),
            unsigned(h_));
        XSync(dpy_, False);
    }
    // The screen as drawn: B, G, R, 0 per pixel, rows of width * 4 bytes.
    const std::vector<uint8_t>& Pixels() const { return canvas_; }

private:
    Display* dpy_;
    int w_, h_;
    std::vector<uint8_t> canvas_;
    XImage* image_ = nullptr;
};

// The same work in one thread, no network: capture, 8-bit BMP, pack, unpack, decode.
double LocalPath(const std::string& display, TPainter& painter, int w, int h, int updates, size_t& packedBytes)
{
    platform::ScreenCaptureOptions options;
    options.display = display;
    options.compareIntervalMs = 0;
    auto capture = platform::ScreenCapture::Create(options);
    if (!capture) return 0;
    while (capture->Poll() != platform::kScreenPollNothing) { }
    double seconds = 0;
    int done = 0;
    packedBytes = 0;
    for (int f = 0; f < updates; ++f) {
        painter.Paint(1000 + f);
        const auto t0 = Clock::now();
        if (capture->Poll() != platform::kScreenPollRegion) continue;
        const platform::ScreenRecord r = capture->ReadRecord();
        const int rw = r.value[2] - r.value[0], rh = r.value[3] - r.value[1];
        const uint8_t* px = capture->RegionPixels(r);
        if (!px) continue;
        const auto packed = PackRemoteRegion(platform::EncodeBmp8(px, size_t(rw) * 4, rw, rh));
        const auto bmp = UnpackRemoteRegion(packed.data(), packed.size(), MaxRemoteRegionBytes());
        const auto decoded = bmp ? platform::DecodeBmp(bmp->data(), bmp->size()) : std::nullopt;
        const auto t1 = Clock::now();
        while (capture->Poll() != platform::kScreenPollNothing) { }
        if (!decoded || rw != w || rh != h || decoded->pixels != painter.Pixels()) {
            std::printf("  local path: update %d came back wrong\n", f);
            continue;
        }
        seconds += Seconds(t1 - t0);
        packedBytes += packed.size();
        ++done;
    }
    if (done) packedBytes /= size_t(done);
    return done == updates ? done / seconds : 0;
}

std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->Settings().SetLoginServerAddress("127.0.0.1");
    c->Settings().SetLoginServerPort(port);
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    c->Session().Login(login, "123456", stOnline, "", false);
    platform::ProcessMessagesFor(10000, [&] { return c->Session().Logined() && !c->Session().ConnectThread; });
    return c;
}

// Updates per second through two clients; 0 when the talk failed.
double ClientPath(const std::string& display, TPainter& painter, int w, int h, int updates, bool relayed)
{
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .BindOnLogin = false });
    relay.SetStripOfferAddresses(relayed);
    auto alice = LoggedIn(server.Port(), "10001");
    auto bob = LoggedIn(server.Port(), "10002");
    if (!alice->Session().Logined() || !bob->Session().Logined() || !relay.WaitBound("10001") || !relay.WaitBound("10002")) {
        std::fprintf(stderr, "login failed\n");
        return 0;
    }
    RemoteControls(alice->Talks()).Options.Display = display;
    std::vector<uint8_t> mirror(size_t(w) * h * 4, 0xAA);
    bool asked = false, fresh = false;
    size_t images = 0;
    bob->Talks().OnGettedRemoteControlTransmiteRequest = [&](TTalvaneClient&, const std::string&) { asked = true; };
    bob->Talks().OnGettedRemoteControlTransmiteScreenImage = [&](TTalvaneClient&, const std::string&, int left, int top, int rw,
                                                         int rh, const TPoint&, const TBitmap& b) {
        if (b.Width != rw || b.Height != rh || left < 0 || top < 0 || left + rw > w || top + rh > h) return;
        for (int y = 0; y < rh; ++y)
            std::memcpy(&mirror[(size_t(top + y) * w + left) * 4], &b.Pixels[size_t(y) * rw * 4], size_t(rw) * 4);
        fresh = true;
        ++images;
    };
    auto shows = [&] {
        if (!fresh) return false;
        fresh = false;
        return mirror == painter.Pixels();
    };
    bool ok = false;
    double seconds = 0;
    painter.Paint(0);
    alice->Talks().RequestRemoteControl("10002");
    if (platform::ProcessMessagesFor(10000, [&] { return asked; })) {
        bob->Talks().AcceptRemoteControl("10001");
        auto a = RemoteControls(alice->Talks()).Find("10002");
        auto b = RemoteControls(bob->Talks()).Find("10001");
        const bool linked = platform::ProcessMessagesFor(10000, [&] {
            return a->Connected && a->Box && b->Box
                && (relayed || (a->Box->Mode() != bmServer && b->Box->Mode() != bmServer));
        });
        alice->Talks().StartRemoteControlScreen("10002");
        if (linked && a->SendThread && platform::ProcessMessagesFor(20000, shows)) {
            ok = true;
            const size_t before = images;
            for (int f = 1; f <= updates && ok; ++f) {
                painter.Paint(f);
                const auto t0 = Clock::now();
                ok = platform::ProcessMessagesFor(20000, shows);
                seconds += Seconds(Clock::now() - t0);
            }
            if (ok)
                std::printf("  %s: %.1f per second (%zu images for %d updates, %.0f ms each)\n",
                    relayed ? "relayed by the server" : "direct box", updates / seconds, images - before, updates,
                    1000 * seconds / updates);
        }
        alice->Talks().StopRemoteControl("10002");
    }
    if (!ok) std::fprintf(stderr, "the %s talk failed\n", relayed ? "relayed" : "direct");
    alice->Session().Logout();
    bob->Session().Logout();
    platform::ProcessMessagesFor(200);
    return ok ? updates / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int w = small ? 640 : 1920, h = small ? 480 : 1080;
    const int updates = small ? 3 : 30;
    platform::SetMainThread();
    talvane::UseMediaLibrary();
    if (!testsupport::XvfbServer::Available()) {
        std::printf("remote_bench: Xvfb unavailable, skipped\n");
        return 0;
    }
    std::string error;
    auto xvfb = testsupport::XvfbServer::Start(std::to_string(w) + "x" + std::to_string(h) + "x24", {}, &error);
    if (!xvfb) {
        std::printf("remote_bench: %s\n", error.c_str());
        return 1;
    }
    testsupport::TProgramFolder folder("remote-bench");
    Display* dpy = XOpenDisplay(xvfb->Display().c_str());
    if (!dpy) return 1;
    bool ok = true;
    {
        TPainter painter(dpy, w, h);
        std::printf("%dx%d full-screen update through a remote-control talk (capture, 8-bit BMP, zlib, blocks over "
                    "loopback, inflate, decode, acknowledge):\n", w, h);
        double direct = ClientPath(xvfb->Display(), painter, w, h, updates, false);
        ok = direct > 0;
        if (!small) ok = ClientPath(xvfb->Display(), painter, w, h, updates, true) > 0 && ok;
        size_t packed = 0;
        const double local = LocalPath(xvfb->Display(), painter, w, h, updates, packed);
        ok = local > 0 && ok;
        if (local > 0) {
            std::printf("baseline, the same steps in one thread without the network: %.1f per second "
                        "(%zu compressed bytes, %zu blocks an update)\n",
                local, packed, size_t(RemoteBlockCount(packed)));
            if (direct > 0) std::printf("direct talk / baseline: %.2f\n", direct / local);
        }
    }
    XCloseDisplay(dpy);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
