// Screen capture on a private Xvfb: what the test draws must come back through polls,
// records and region pixels, with and without the server's MIT-SHM and DAMAGE.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "platform/ScreenCapture.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

using namespace platform;
using testsupport::XvfbServer;

namespace {

struct Colour {
    uint8_t r, g, b;
};

// One server setup that every fixture test runs against. The expect flags are what the capture
// must report about itself on that server. The colours have to survive the server's depth
// unchanged, because pixels are compared byte for byte.
struct Mode {
    const char* name;
    const char* screen;
    std::vector<std::string> serverArgs;
    bool expectShm;
    bool expectDamage;
    Colour colours[4]; // background, then three drawing colours
};

// gtest finds this overload by the argument's namespace, so a failing case is shown by its name
// and not as a dump of the struct's bytes.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class ScreenCaptureTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (!XvfbServer::Available())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        server_ = XvfbServer::Start(GetParam().screen, GetParam().serverArgs, &error);
        ASSERT_TRUE(server_) << error;
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        root_ = DefaultRootWindow(dpy_);
        gc_ = XCreateGC(dpy_, root_, 0, nullptr);
        width_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
        height_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
        model_.assign(size_t(width_) * height_ * 4, 0);
        // The model's fourth byte is 0 in every pixel, so a mirror filled with 0xAA cannot equal
        // it until regions have covered the whole screen.
        mirror_.assign(model_.size(), 0xAA);
        Fill(0, 0, width_, height_, GetParam().colours[0]);
    }

    // gtest calls this even when SetUp skipped or failed half way, hence the check of dpy_. The
    // capture goes first, while the server still runs; server_ itself ends later, with the
    // fixture's members.
    void TearDown() override
    {
        capture_.reset();
        if (dpy_) {
            XFreeGC(dpy_, gc_);
            XCloseDisplay(dpy_);
        }
    }

    // A failing ASSERT leaves only this function, so tests call it inside ASSERT_NO_FATAL_FAILURE;
    // otherwise they would go on with a null capture_.
    void Open()
    {
        ScreenCaptureOptions options;
        options.display = server_->Display();
        options.compareIntervalMs = 0;
        std::string error;
        capture_ = ScreenCapture::Create(options, &error);
        ASSERT_TRUE(capture_) << error;
    }

    // X colour channels have 16 bits. Multiplying by 257 repeats the byte, so 0x12 becomes 0x1212
    // and 0xFF becomes 0xFFFF, full intensity. The server then answers with the pixel value for
    // its own depth, which lets the same drawing code serve 24 and 16 bits.
    unsigned long Pixel(Colour c)
    {
        XColor xc {};
        xc.red = uint16_t(c.r * 257);
        xc.green = uint16_t(c.g * 257);
        xc.blue = uint16_t(c.b * 257);
        EXPECT_TRUE(XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &xc));
        return xc.pixel;
    }

    // Writes the pixels in the form the capture must deliver at either depth: four bytes, blue
    // first, the last one zero. The colour 12 34 56 is stored as 56 34 12 00. Nothing is clipped,
    // so the rectangle must lie inside the screen.
    void Model(int x, int y, int w, int h, Colour c)
    {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) {
                uint8_t* p = &model_[(size_t(yy) * width_ + xx) * 4];
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 0;
            }
    }

    // Draws straight onto the root window (and into the model of the screen).
    void Fill(int x, int y, int w, int h, Colour c)
    {
        XSetForeground(dpy_, gc_, Pixel(c));
        XFillRectangle(dpy_, root_, gc_, x, y, unsigned(w), unsigned(h));
        // The capture is given only the display's name and not this connection. XSync waits until
        // the server has carried out the drawing; without it a poll could come before the change.
        XSync(dpy_, False);
        Model(x, y, w, h, c);
    }

    // Polls until nothing is left, copying every region into the mirror the way a watcher
    // would. Returns the regions seen.
    std::vector<ScreenRecord> Drain()
    {
        std::vector<ScreenRecord> regions;
        // The limit turns a capture that keeps reporting changes into a failure instead of a test
        // that never ends.
        for (int i = 0; i < 100; ++i) {
            uint8_t r = capture_->Poll();
            if (r == kScreenPollNothing)
                return regions;
            EXPECT_EQ(r, kScreenPollRegion);
            ScreenRecord rec = capture_->ReadRecord();
            const uint8_t* px = capture_->RegionPixels(rec);
            EXPECT_TRUE(px);
            if (!px)
                return regions;
            int w = rec.value[2] - rec.value[0];
            // Region rows are packed with no gap, while mirror rows are a whole screen wide, so
            // each row is copied by itself. For the region 100,50,130,70 on a 640 wide screen, w
            // is 30 and row 51 starts at byte 120 of px and at byte (51 * 640 + 100) * 4 = 130960
            // of the mirror.
            for (int y = rec.value[1]; y < rec.value[3]; ++y)
                std::memcpy(&mirror_[(size_t(y) * width_ + rec.value[0]) * 4], px + size_t(y - rec.value[1]) * w * 4, size_t(w) * 4);
            regions.push_back(rec);
        }
        ADD_FAILURE() << "the capture never ran out of regions";
        return regions;
    }

    bool MirrorMatches() const { return mirror_ == model_; }

    std::unique_ptr<XvfbServer> server_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    GC gc_ {};
    int width_ = 0, height_ = 0;
    // model_ is what the test drew and mirror_ is what the regions delivered. Both hold width_ *
    // height_ pixels of four bytes, top row first.
    std::vector<uint8_t> model_, mirror_;
    std::unique_ptr<ScreenCapture> capture_;
};

// For a region the values are left, top, right and bottom, with right and bottom just outside it.
ScreenRecord Rec(int a, int b, int c, int d) { return ScreenRecord { { a, b, c, d } }; }

TEST_P(ScreenCaptureTest, FirstPollSendsTheWholeScreen)
{
    const auto& c = GetParam().colours;
    Fill(10, 20, 100, 50, c[1]);
    Fill(300, 200, 7, 3, c[2]);
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(capture_->UsesShm(), GetParam().expectShm);
    EXPECT_EQ(capture_->UsesDamage(), GetParam().expectDamage);
    // Before the first poll the record holds the screen's format; after a poll it holds the
    // region. The 32 bits are those of the delivered pixels, so they stay the same on the 16-bit
    // server.
    EXPECT_EQ(capture_->ReadRecord(), Rec(640, 32, 480, 0)) << "the format: width, bits, height, flag";

    ASSERT_EQ(capture_->Poll(), kScreenPollRegion);
    EXPECT_EQ(capture_->ReadRecord(), Rec(0, 0, 640, 480));
    const uint8_t* px = capture_->RegionPixels(capture_->ReadRecord());
    ASSERT_TRUE(px);
    // A region as wide as the screen has the same row length as the model, so one comparison
    // covers it all.
    EXPECT_EQ(0, std::memcmp(px, model_.data(), model_.size()));
    EXPECT_EQ(capture_->Poll(), kScreenPollNothing);
}

TEST_P(ScreenCaptureTest, AChangedRectangleComesAsItsRegion)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Takes the first, whole-screen region out of the way, so that the next poll can report the
    // change alone.
    Drain();
    Fill(100, 50, 30, 20, GetParam().colours[1]);
    ASSERT_EQ(capture_->Poll(), kScreenPollRegion);
    EXPECT_EQ(capture_->ReadRecord(), Rec(100, 50, 130, 70));
    const uint8_t* px = capture_->RegionPixels(capture_->ReadRecord());
    ASSERT_TRUE(px);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(0, std::memcmp(px + y * 30 * 4, &model_[((50 + y) * 640 + 100) * 4], 30 * 4)) << "row " << y;
    EXPECT_EQ(capture_->Poll(), kScreenPollNothing);
}

TEST_P(ScreenCaptureTest, AWatcherApplyingEveryRegionSeesTheScreen)
{
    const auto& c = GetParam().colours;
    ASSERT_NO_FATAL_FAILURE(Open());
    Drain();
    ASSERT_TRUE(MirrorMatches());
    // Two areas far apart, then many small ones: more than may wait at a time.
    Fill(0, 0, 5, 5, c[1]);
    Fill(600, 400, 40, 80, c[2]);
    Drain();
    EXPECT_TRUE(MirrorMatches());
    // The remainders keep every rectangle on the screen: x ends at 629 + 3 = 632 at most and y at
    // 469 + 2 = 471. The index 1 + i % 3 leaves out the background colour, which would change
    // nothing on a bare spot.
    for (int i = 0; i < 40; ++i)
        Fill((i * 37) % 630, (i * 53) % 470, 3, 2, c[1 + i % 3]);
    auto regions = Drain();
    EXPECT_LE(regions.size(), ScreenCapture::kMaxPendingRegions + 1);
    EXPECT_TRUE(MirrorMatches());
    // A change made between a poll and the read of its pixels comes in a later region.
    Fill(50, 60, 10, 10, c[3]);
    ASSERT_EQ(capture_->Poll(), kScreenPollRegion);
    // This square lies inside the region already polled. The model has it from now on, but the
    // mirror gets the older pixels first, so the final match depends on the next Drain bringing
    // the square.
    Fill(52, 62, 2, 2, c[1]);
    // The polled region keeps the pixels taken at its poll.
    ScreenRecord first = capture_->ReadRecord();
    ASSERT_TRUE(capture_->RegionPixels(first));
    int w = first.value[2] - first.value[0];
    for (int y = first.value[1]; y < first.value[3]; ++y)
        std::memcpy(&mirror_[(size_t(y) * width_ + first.value[0]) * 4],
            capture_->RegionPixels(first) + size_t(y - first.value[1]) * w * 4, size_t(w) * 4);
    Drain();
    EXPECT_TRUE(MirrorMatches());
}

TEST_P(ScreenCaptureTest, AnyRegionInsideTheScreenCanBeRead)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Fill(12, 14, 3, 3, GetParam().colours[2]);
    Drain();
    // No poll reported this rectangle. Its rows are 10 to 14 and the square drawn above starts at
    // row 14, so the last row shows three drawn pixels and the other rows only background.
    const uint8_t* px = capture_->RegionPixels(Rec(10, 10, 20, 15));
    ASSERT_TRUE(px);
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(px + y * 10 * 4, &model_[((10 + y) * 640 + 10) * 4], 10 * 4)) << "row " << y;
    // In turn: no width, no height, left and top below zero, right edge one past 640, bottom edge
    // one past 480, and corners the wrong way round. Each must give null instead of pixels.
    const ScreenRecord bad[] = { Rec(5, 5, 5, 10), Rec(5, 5, 10, 5), Rec(-1, 0, 10, 10), Rec(0, -1, 10, 10),
        Rec(630, 0, 641, 10), Rec(0, 470, 10, 481), Rec(20, 20, 10, 10) };
    for (const auto& r : bad)
        EXPECT_EQ(capture_->RegionPixels(r), nullptr) << r.value[0] << "," << r.value[1] << "," << r.value[2] << "," << r.value[3];
}

TEST_P(ScreenCaptureTest, DrawingInsideAWindowIsSeen)
{
    const auto& c = GetParam().colours;
    ASSERT_NO_FATAL_FAILURE(Open());
    Drain();
    XSetWindowAttributes attrs {};
    attrs.override_redirect = True;
    attrs.background_pixel = Pixel(c[3]);
    Window win = XCreateWindow(dpy_, root_, 200, 150, 50, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    // Mapping the window paints its background, and with a border of 0 it covers exactly 50 by 40
    // pixels from 200,150.
    Model(200, 150, 50, 40, c[3]);
    Drain();
    EXPECT_TRUE(MirrorMatches());
    XSetForeground(dpy_, gc_, Pixel(c[1]));
    XFillRectangle(dpy_, win, gc_, 5, 6, 10, 4);
    XSync(dpy_, False);
    // The drawing used the window's own coordinates, and the model uses the screen's: 200 + 5 and
    // 150 + 6.
    Model(205, 156, 10, 4, c[1]);
    Drain();
    EXPECT_TRUE(MirrorMatches());
    XDestroyWindow(dpy_, win);
}

// 24-bit colours are arbitrary; 16-bit ones use full channels, which 5-6-5 keeps exactly.
INSTANTIATE_TEST_SUITE_P(Servers, ScreenCaptureTest,
    ::testing::Values(
        Mode { "ShmAndDamage", "640x480x24", {}, true, true,
            { { 0x33, 0x66, 0x99 }, { 0x12, 0x34, 0x56 }, { 0xFE, 0x01, 0x80 }, { 0xFF, 0xFF, 0xFF } } },
        Mode { "GetImageAndComparison", "640x480x24", { "-extension", "MIT-SHM", "-extension", "DAMAGE" }, false, false,
            { { 0x33, 0x66, 0x99 }, { 0x12, 0x34, 0x56 }, { 0xFE, 0x01, 0x80 }, { 0xFF, 0xFF, 0xFF } } },
        Mode { "Depth16", "640x480x16", {}, true, true,
            { { 0, 0, 0xFF }, { 0xFF, 0, 0 }, { 0, 0xFF, 0 }, { 0xFF, 0xFF, 0 } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenCaptureUnavailable, NoDisplayGivesAReasonNotACrash)
{
    const char* saved = std::getenv("DISPLAY");
    // Changing the environment may invalidate the pointer from getenv, so the value is copied
    // before unsetenv and put back afterwards for the tests that follow.
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    std::string error;
    EXPECT_EQ(ScreenCapture::Create({}, &error), nullptr);
    EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);

    ScreenCaptureOptions options;
    options.display = ":4987"; // nothing listens there
    error.clear();
    EXPECT_EQ(ScreenCapture::Create(options, &error), nullptr);
    EXPECT_NE(error.find(":4987"), std::string::npos) << error;
    EXPECT_EQ(ScreenCapture::Create(options), nullptr) << "no error text wanted";
}

} // namespace
