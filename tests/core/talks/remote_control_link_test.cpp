// Remote control between two clients in one process, over a direct box and relayed by the
// server. The sharing side captures a private Xvfb on which the test draws; the watcher must
// rebuild that screen exactly, get later changes as regions, and drive the test's window
// only while the sharing side grants control.
// gtest and the client before Xlib: Xlib's macros (None, Bool, Status) break their headers.
#include <gtest/gtest.h>

#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/talks/MediaLibrary.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/net/TalvaneProtocol.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <vector>

using namespace talvane;
using namespace loopback;
using testsupport::XvfbServer;

namespace {

struct LinkCase {
    const char* name;
    bool relayed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

struct Colour {
    uint8_t r, g, b;
};

struct Image {
    int left, top, width, height;
};

constexpr int kWidth = 640, kHeight = 480;

class RemoteControlLinkTest : public ::testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override
    {
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        xvfb_ = XvfbServer::Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", {}, &error);
        ASSERT_TRUE(xvfb_) << error;
        dpy_ = XOpenDisplay(xvfb_->Display().c_str());
        ASSERT_TRUE(dpy_);
        root_ = DefaultRootWindow(dpy_);
        gc_ = XCreateGC(dpy_, root_, 0, nullptr);
        model_.assign(size_t(kWidth) * kHeight * 4, 0);
        mirror_.assign(model_.size(), 0xAA);

        platform::SetMainThread();
        relay_.SetStripOfferAddresses(GetParam().relayed);
        aliceHarness_ = std::make_unique<testsupport::TClientUnderTest>();
        aliceHarness_->SetServer("127.0.0.1", server_.Port());
        alice_ = &aliceHarness_->MakeClient();
        bobHarness_ = std::make_unique<testsupport::TClientUnderTest>();
        bobHarness_->SetServer("127.0.0.1", server_.Port());
        bob_ = &bobHarness_->MakeClient();
        for (TTalvaneClient* c : { alice_, bob_ }) c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
        // Alice shares the private server's screen; bob only watches.
        RemoteControls(alice_->Talks()).Options.Display = xvfb_->Display();
        ASSERT_TRUE(aliceHarness_->LoginAndWait("alice", "pw"));
        ASSERT_TRUE(bobHarness_->LoginAndWait("bob", "pw"));
        ASSERT_TRUE(relay_.WaitBound("alice") && relay_.WaitBound("bob"));

        bob_->Talks().OnGettedRemoteControlTransmiteScreenSize = [this](TTalvaneClient&, const std::string& from, int w, int h) {
            EXPECT_EQ(from, "alice");
            screenW_ = w;
            screenH_ = h;
        };
        bob_->Talks().OnGettedRemoteControlTransmiteScreenImage = [this](TTalvaneClient&, const std::string& from, int left,
                                                              int top, int w, int h, const TPoint&, const TBitmap& bmp) {
            EXPECT_EQ(from, "alice");
            OnImage(left, top, w, h, bmp);
        };
    }

    void TearDown() override
    {
        // Clients first: their capture and replay connections must close before the server goes.
        for (TTalvaneClient* c : { alice_, bob_ })
            if (c && (c->Session().Logined() || c->Connected())) c->Session().Logout();
        bobHarness_.reset();
        aliceHarness_.reset();
        server_.Stop();
        if (dpy_) {
            XFreeGC(dpy_, gc_);
            XCloseDisplay(dpy_);
        }
    }

    bool Pump(const std::function<bool()>& pred, int ms = 8000) { return platform::ProcessMessagesFor(uint32_t(ms), pred); }

    void OnImage(int left, int top, int w, int h, const TBitmap& bmp)
    {
        images_.push_back({ left, top, w, h });
        ASSERT_EQ(bmp.Width, w);
        ASSERT_EQ(bmp.Height, h);
        ASSERT_GE(left, 0);
        ASSERT_GE(top, 0);
        ASSERT_LE(left + w, kWidth);
        ASSERT_LE(top + h, kHeight);
        ASSERT_EQ(bmp.Pixels.size(), size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&mirror_[(size_t(top + y) * kWidth + left) * 4], &bmp.Pixels[size_t(y) * w * 4], size_t(w) * 4);
    }

    // Draws straight onto the root window and into the model of the screen (B, G, R, 0).
    void Fill(int x, int y, int w, int h, Colour c)
    {
        XColor xc {};
        xc.red = uint16_t(c.r * 257);
        xc.green = uint16_t(c.g * 257);
        xc.blue = uint16_t(c.b * 257);
        ASSERT_TRUE(XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &xc));
        XSetForeground(dpy_, gc_, xc.pixel);
        XFillRectangle(dpy_, root_, gc_, x, y, unsigned(w), unsigned(h));
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) {
                uint8_t* p = &model_[(size_t(yy) * kWidth + xx) * 4];
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 0;
            }
    }

    // 16 x 16 tiles in colours of the palette's cube (channels multiples of 0x33), so the
    // 8-bit reduction keeps them exactly; neighbours differ, so the image is no solid block.
    void DrawPattern()
    {
        for (int ty = 0; ty < kHeight / 16; ++ty)
            for (int tx = 0; tx < kWidth / 16; ++tx) {
                const int c = (tx * 7 + ty * 13 + tx * ty) % 216;
                Fill(tx * 16, ty * 16, 16, 16, { uint8_t(c / 36 * 0x33), uint8_t(c / 6 % 6 * 0x33), uint8_t(c % 6 * 0x33) });
            }
        XSync(dpy_, False);
    }

    TRemoteControlPtr AliceTalk() { return RemoteControls(alice_->Talks()).Find("bob"); }
    TRemoteControlPtr BobTalk() { return RemoteControls(bob_->Talks()).Find("alice"); }

    // Alice invites, bob accepts; both talks hold their box (gone direct unless relayed).
    void Connect()
    {
        bool bobAsked = false;
        bob_->Talks().OnGettedRemoteControlTransmiteRequest = [&](TTalvaneClient&, const std::string& from) { bobAsked = from == "alice"; };
        alice_->Talks().RequestRemoteControl("bob");
        ASSERT_TRUE(Pump([&] { return bobAsked; }));
        bob_->Talks().AcceptRemoteControl("alice");
        ASSERT_TRUE(Pump([&] {
            auto a = AliceTalk();
            return a && a->Connected && a->Box;
        }));
        auto a = AliceTalk();
        auto b = BobTalk();
        ASSERT_TRUE(a && b && b->Box);
        if (!GetParam().relayed) {
            ASSERT_TRUE(Pump([&] { return a->Box->Mode() != bmServer && b->Box->Mode() != bmServer; }))
                << "the box never went direct";
        }
        bob_->Talks().OnGettedRemoteControlTransmiteRequest = nullptr;
    }

    // Frames on the wire as a modified watcher would send them.
    void BobSendsThroughBox(const std::vector<uint8_t>& frame) { BobTalk()->Box->SendData(frame); }
    static platform::InputMessage Key(uint8_t vk, bool down)
    {
        return { down ? platform::kWmKeyDown : platform::kWmKeyUp, vk, 0, 0 };
    }

    // ---- the test's window on the sharing side's server ----
    // A focused window at (100, 100), 200 x 150, that hears keys and buttons.
    Window MakeWindow()
    {
        XSetWindowAttributes attrs {};
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        Window win = XCreateWindow(dpy_, root_, 100, 100, 200, 150, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWEventMask, &attrs);
        XMapWindow(dpy_, win);
        XEvent ev;
        EXPECT_TRUE(Next(win, { MapNotify }, &ev));
        XSetInputFocus(dpy_, win, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        return win;
    }

    // The next event of those types for the window, pumping the clients meanwhile (<= 4 s).
    bool Next(Window win, std::initializer_list<int> types, XEvent* out)
    {
        for (int i = 0; i < 800; ++i) {
            while (XPending(dpy_)) {
                XNextEvent(dpy_, out);
                if (out->xany.window != win) continue;
                for (int t : types)
                    if (out->type == t) return true;
            }
            platform::ProcessMessagesFor(5);
        }
        return false;
    }

    // Input events already delivered to the window (the server has answered a sync first).
    int PendingInput(Window win)
    {
        XSync(dpy_, False);
        int n = 0;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.xany.window == win && (ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress || ev.type == ButtonRelease))
                ++n;
        }
        return n;
    }

    std::unique_ptr<XvfbServer> xvfb_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    GC gc_ {};
    std::vector<uint8_t> model_, mirror_;
    std::vector<Image> images_;
    int screenW_ = 0, screenH_ = 0;

    TLoopbackServer server_;
    TLoopbackLogin login_ { server_ };
    TLoopbackRelay relay_ { server_, TRelayOptions { .BindOnLogin = false } };
    std::unique_ptr<testsupport::TClientUnderTest> aliceHarness_, bobHarness_;
    TTalvaneClient* alice_ = nullptr;
    TTalvaneClient* bob_ = nullptr;
};

TEST_P(RemoteControlLinkTest, ScreenArrivesExactlyThenChangesComeAsRegions)
{
    DrawPattern();
    Connect();
    if (HasFatalFailure()) return;
    alice_->Talks().StartRemoteControlScreen("bob");
    auto a = AliceTalk();
    ASSERT_TRUE(a->SendThread) << "no capture on " << xvfb_->Display();

    // The first image is the whole screen, pixel for pixel what the test drew.
    ASSERT_TRUE(Pump([&] { return !images_.empty(); }));
    EXPECT_EQ(screenW_, kWidth);
    EXPECT_EQ(screenH_, kHeight);
    EXPECT_EQ(images_[0].left, 0);
    EXPECT_EQ(images_[0].top, 0);
    EXPECT_EQ(images_[0].width, kWidth);
    EXPECT_EQ(images_[0].height, kHeight);
    EXPECT_TRUE(mirror_ == model_);

    // A change afterwards travels as a region, not as the whole screen again.
    Fill(200, 150, 64, 48, { 0x33, 0xCC, 0x66 });
    Fill(10, 400, 30, 20, { 0xFF, 0xFF, 0xFF });
    XSync(dpy_, False);
    ASSERT_TRUE(Pump([&] { return mirror_ == model_; })) << images_.size() << " images";
    ASSERT_GE(images_.size(), 2u);
    for (size_t i = 1; i < images_.size(); ++i)
        EXPECT_LT(images_[i].width * images_[i].height, kWidth * kHeight) << "image " << i;

    // Every region was acknowledged: the credit is back.
    ASSERT_TRUE(Pump([&] { return a->SendThread->Credit() == kRemoteInitialCredit && a->SendThread->RegionsSent() == images_.size(); }))
        << a->SendThread->RegionsSent() << " sent, " << images_.size() << " shown";
    if (GetParam().relayed)
        EXPECT_GT(relay_.Relayed(mtRemoteControlRegionBlock), 0u);
    else
        EXPECT_EQ(relay_.Relayed(mtRemoteControlRegionBlock), 0u);
    EXPECT_EQ(RemoteControls(alice_->Talks()).FramesRefused, 0u);
    EXPECT_EQ(RemoteControls(bob_->Talks()).FramesRefused, 0u);

    // Stopping ends both talks; the screen thread is gone with alice's.
    alice_->Talks().StopRemoteControl("bob");
    EXPECT_TRUE(RemoteControls(alice_->Talks()).Talks().empty());
    ASSERT_TRUE(Pump([&] { return RemoteControls(bob_->Talks()).Talks().empty(); }));
}

TEST_P(RemoteControlLinkTest, ALostConnectionEndsTheTalkAndItsScreenThread)
{
    DrawPattern();
    Connect();
    if (HasFatalFailure()) return;
    alice_->Talks().StartRemoteControlScreen("bob");
    auto a = AliceTalk();
    ASSERT_TRUE(a->SendThread);
    ASSERT_TRUE(Pump([&] { return !images_.empty(); }));
    std::weak_ptr<TTalvanePtoPBox> box = a->Box;
    // The screen is changing and being sent when the server link goes.
    Fill(0, 0, kWidth, kHeight / 2, { 0x66, 0x00, 0x99 });
    XSync(dpy_, False);
    relay_.ConnectionOf("alice")->Drop();
    ASSERT_TRUE(Pump([&] { return RemoteControls(alice_->Talks()).Talks().empty(); }));
    // Ended before its box was freed: the thread is joined, the box let go.
    EXPECT_FALSE(a->SendThread);
    EXPECT_FALSE(a->Box);
    auto left = box.lock();
    EXPECT_TRUE(!left || left->Destroying());
}

TEST_P(RemoteControlLinkTest, ControlIsGrantedOnlyBySharerUsedAndWithdrawn)
{
    Connect();
    if (HasFatalFailure()) return;
    Window win = MakeWindow();
    auto a = AliceTalk();
    auto b = BobTalk();
    const auto click = [](uint32_t message) { return platform::InputMessage { message, 0, platform::MakeMouseLParam(150, 160), 0 }; };

    // Not granted: the watcher's own entry point sends nothing, a hand-made frame is dropped.
    bob_->Talks().SendRemoteControlKey("alice", Key('X', true));
    BobSendsThroughBox(BuildRemoteInput("alice", Key('X', true)));
    ASSERT_TRUE(Pump([&] { return a->InputsDropped == 1; }));

    // A grant forged by the watcher (225 with 1 on the wire) is refused; input stays dropped.
    bob_->SendServerFrame(BuildRemoteControlAnswer(mtRemoteControlBeControlResponse, "alice", true));
    ASSERT_TRUE(Pump([&] { return a->ForgedGrantsRefused == 1; }));
    EXPECT_FALSE(a->ControlAllowed);
    BobSendsThroughBox(BuildRemoteInput("alice", Key('X', true)));
    ASSERT_TRUE(Pump([&] { return a->InputsDropped == 2; }));
    // Nor can the watcher grant itself through the entry point.
    bob_->Talks().AcceptRemoteControlBeControl("alice");
    EXPECT_FALSE(b->ControlAllowed);
    EXPECT_EQ(a->InputsReplayed, 0u);
    EXPECT_EQ(PendingInput(win), 0);

    // Requested by the watcher, granted by the sharer.
    bool aliceAsked = false, bobGranted = false, bobWithdrawn = false;
    alice_->Talks().OnGettedRemoteControlTransmiteControlRequest = [&](TTalvaneClient&, const std::string& from) { aliceAsked = from == "bob"; };
    bob_->Talks().OnGettedRemoteControlTransmiteBeControlResponse = [&](TTalvaneClient&, const std::string& from, bool yes) {
        bobGranted = from == "alice" && yes;
    };
    bob_->Talks().OnCancelControlRemoteControlTransmite = [&](TTalvaneClient&, const std::string& from) { bobWithdrawn = from == "alice"; };
    bob_->Talks().SendRemoteControlControlRequest("alice");
    ASSERT_TRUE(Pump([&] { return aliceAsked; }));
    alice_->Talks().AcceptRemoteControlBeControl("bob");
    EXPECT_TRUE(a->ControlAllowed);
    ASSERT_TRUE(Pump([&] { return bobGranted && b->ControlAllowed; }));

    // Used: a click and "Ok 1" typed reach the test's window.
    const platform::InputMessage strokes[] = {
        click(platform::kWmMouseMove), click(platform::kWmLButtonDown), click(platform::kWmLButtonUp),
        Key(0x10, true), Key('O', true), Key('O', false), Key(0x10, false),
        Key('K', true), Key('K', false), Key(0x20, true), Key(0x20, false), Key('1', true), Key('1', false),
    };
    for (const auto& m : strokes) bob_->Talks().SendRemoteControlKey("alice", m);
    ASSERT_TRUE(Pump([&] { return a->InputsReplayed == std::size(strokes); })) << a->InputsReplayed;
    EXPECT_EQ(a->InputsDropped, 2u);
    XEvent ev;
    for (int type : { ButtonPress, ButtonRelease }) {
        ASSERT_TRUE(Next(win, { ButtonPress, ButtonRelease }, &ev));
        EXPECT_EQ(ev.type, type);
        EXPECT_EQ(ev.xbutton.button, 1u);
        EXPECT_EQ(ev.xbutton.x, 50);
        EXPECT_EQ(ev.xbutton.y, 60);
    }
    std::string text;
    while (text.size() < 4) {
        ASSERT_TRUE(Next(win, { KeyPress }, &ev)) << "after \"" << text << "\"";
        char buf[8];
        KeySym sym;
        const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        text.append(buf, size_t(n > 0 ? n : 0)); // the shift key itself gives no text
    }
    EXPECT_EQ(text, "Ok 1");
    PendingInput(win);

    // Withdrawn by the sharer: both sides know, and input after it is not replayed.
    alice_->Talks().CancelRemoteControlControl("bob");
    EXPECT_FALSE(a->ControlAllowed);
    ASSERT_TRUE(Pump([&] { return bobWithdrawn && !b->ControlAllowed; }));
    bob_->Talks().SendRemoteControlKey("alice", Key('Z', true));
    BobSendsThroughBox(BuildRemoteInput("alice", click(platform::kWmLButtonDown)));
    ASSERT_TRUE(Pump([&] { return a->InputsDropped == 3; }));
    EXPECT_EQ(a->InputsReplayed, std::size(strokes));
    EXPECT_EQ(PendingInput(win), 0);
    XDestroyWindow(dpy_, win);
}

INSTANTIATE_TEST_SUITE_P(Paths, RemoteControlLinkTest,
    ::testing::Values(LinkCase { "direct", false }, LinkCase { "relayed", true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
