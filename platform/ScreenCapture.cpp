/*
 * Turns an X root window into a stream of changed rectangles with their pixels. Poll refills the
 * pending queue only when it is empty, either from the server's DAMAGE region or by comparing two
 * full frames, then hands out one rectangle a call. Take fills the pixel buffer that RegionPixels
 * returns, copying from the last compared frame or reading the server through Grab, which tries
 * shared memory first and XGetImage second. A size change goes through Resize, which throws away
 * what was measured against the old screen before regions flow again.
 */
#include "platform/ScreenCapture.h"

#include "platform/Tick.h"
#include "platform/X11Errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {
namespace {

// Edges are half-open, so { 10, 0, 12, 1 } covers columns 10 and 11 and is 2 wide. An inverted
// rectangle counts as empty too, which lets clipping produce one without a special case.
struct Rect {
    int l = 0, t = 0, r = 0, b = 0;
    bool Empty() const { return r <= l || b <= t; }
    int W() const { return r - l; }
    int H() const { return b - t; }
    bool operator==(const Rect&) const = default;
};

// An empty side is left out instead of merged, so a default Rect can start an accumulation.
// Otherwise its zeros would pull the box to the origin: joining {} with { 100, 50, 200, 80 } has
// to give the second one, not { 0, 0, 200, 80 }.
Rect Union(const Rect& a, const Rect& b)
{
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return { std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b) };
}

// Channel extraction for visuals other than 8-8-8 little-endian.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long max = 0;
    // A 5-6-5 green mask of 0x7E0 gives shift 5 and max 63. A zero mask must skip this, since its
    // count of trailing zeros equals the type's width and shifting by that is undefined; max then
    // stays 0 and Get returns 0.
    explicit Channel(unsigned long m)
        : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    // Stretches the channel's own range to 0..255, and adding half of max rounds to nearest. With
    // max 31, a value of 16 gives (4080 + 15) / 31 = 132, and 31 gives exactly 255.
    uint8_t Get(unsigned long pixel) const
    {
        if (!max)
            return 0;
        return uint8_t((((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

} // namespace

struct ScreenCapture::Impl {
    ScreenCaptureOptions options;
    Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0;
    int height = 0;

    // True only while the segment is attached both here and in the server; Grab and DetachShm go
    // by this flag alone.
    bool useShm = false;
    XShmSegmentInfo shm {};

    bool useDamage = false;
    Damage damage = 0;
    // Server-side region that receives the areas on each CollectDamage, reused to avoid creating
    // one per poll.
    XserverRegion scratch = 0;

    // Frame comparison when there is no DAMAGE.
    std::vector<uint8_t> frame, next;
    bool haveFrame = false;
    Tick lastCompare = 0;

    // Non-empty rectangles inside the current screen, oldest first, at most kMaxPendingRegions of
    // them.
    std::deque<Rect> pending;
    Rect lastRegion;
    bool haveLast = false;
    std::vector<uint8_t> pixels;

    // Also runs for an Impl that Create gave up on halfway, so each resource is checked. The
    // connection closes last because the other releases are requests sent over it.
    ~Impl()
    {
        if (!dpy)
            return;
        if (damage)
            XDamageDestroy(dpy, damage);
        if (scratch)
            XFixesDestroyRegion(dpy, scratch);
        DetachShm();
        x11::CloseDisplay(dpy);
    }

    void DetachShm()
    {
        if (!useShm)
            return;
        XShmDetach(dpy, &shm);
        // The detach is only queued until now; the sync makes the server carry it out before our
        // own mapping goes.
        XSync(dpy, False);
        shmdt(shm.shmaddr);
        shm = {};
        useShm = false;
    }

    // A segment large enough for the whole screen in the server's image format.
    void AttachShm()
    {
        if (!options.allowShm || !XShmQueryExtension(dpy))
            return;
        // Made only to learn bytes_per_line, which includes the server's row padding and so cannot
        // be worked out from the width alone.
        XImage* probe = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(width), unsigned(height));
        if (!probe)
            return;
        size_t bytes = size_t(probe->bytes_per_line) * size_t(height);
        XDestroyImage(probe);
        shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        // Each failure in here leaves useShm false and shm cleared, and Grab then uses XGetImage.
        if (shm.shmid < 0) {
            shm = {};
            return;
        }
        void* addr = shmat(shm.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            shm = {};
            return;
        }
        shm.shmaddr = static_cast<char*>(addr);
        shm.readOnly = False;
        // A refusal by the server arrives as an X error after the request was sent, so the return
        // value of XShmAttach alone does not prove that the attach worked.
        x11::ErrorTrap trap(dpy);
        bool attached = XShmAttach(dpy, &shm) && !trap.Failed();
        // Marked for removal now, so the segment goes away with the last detach, even after a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached) { // e.g. a server on another machine
            shmdt(shm.shmaddr);
            shm = {};
            return;
        }
        useShm = true;
    }

    void SetUpDamage()
    {
        int eventBase = 0, errorBase = 0;
        if (!options.allowDamage || !XDamageQueryExtension(dpy, &eventBase, &errorBase)
            || !XFixesQueryExtension(dpy, &eventBase, &errorBase))
            return;
        x11::ErrorTrap trap(dpy);
        // With this report level the server sends an event only when the damage goes from empty to
        // non-empty, not for each drawing. The areas themselves are fetched by CollectDamage.
        damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
        scratch = XFixesCreateRegion(dpy, nullptr, 0);
        // Xlib hands out ids before the server has accepted them, so non-zero ids prove nothing
        // here. They are cleared to keep the destructor from destroying objects that may not
        // exist.
        if (trap.Failed()) {
            damage = 0;
            scratch = 0;
            return;
        }
        useDamage = true;
    }

    // Copies a rectangle of an image into 32-bit B, G, R, 0 pixels.
    void Convert(XImage* img, int w, int h, uint8_t* dst, size_t dstStride) const
    {
        // In this layout the bytes already lie in memory as B, G, R and padding, so rows are
        // copied whole. The padding byte is zeroed because its content is not defined, and a stray
        // value there would look like a change to Difference.
        if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && visual->red_mask == 0xFF0000
            && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
                uint8_t* row = dst + size_t(y) * dstStride;
                std::memcpy(row, src, size_t(w) * 4);
                for (int x = 0; x < w; ++x)
                    row[x * 4 + 3] = 0;
            }
            return;
        }
        // Any other layout goes pixel by pixel: XGetPixel deals with byte order and pixel size,
        // and the masks pick out the colours.
        Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = dst + size_t(y) * dstStride;
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                row[x * 4] = blue.Get(p);
                row[x * 4 + 1] = green.Get(p);
                row[x * 4 + 2] = red.Get(p);
                row[x * 4 + 3] = 0;
            }
        }
    }

    // Reads a rectangle of the screen into dst. False when the server refused.
    bool Grab(const Rect& rc, uint8_t* dst, size_t dstStride)
    {
        if (useShm) {
            // An image header of the rectangle's size laid over the start of the segment. It fits
            // because the segment was sized for the full screen, so rc must lie inside the current
            // screen.
            XImage* img = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(rc.W()), unsigned(rc.H()));
            if (img) {
                img->data = shm.shmaddr;
                bool ok = XShmGetImage(dpy, root, img, rc.l, rc.t, AllPlanes);
                if (ok)
                    Convert(img, rc.W(), rc.H(), dst, dstStride);
                img->data = nullptr; // the segment is ours, not the image's
                XDestroyImage(img);
                if (ok)
                    return true;
            }
        }
        // Reached without shared memory and also after a failed shared read. This image owns its
        // data, so destroying it frees the pixels as well.
        XImage* img = XGetImage(dpy, root, rc.l, rc.t, unsigned(rc.W()), unsigned(rc.H()), AllPlanes, ZPixmap);
        if (!img)
            return false;
        Convert(img, rc.W(), rc.H(), dst, dstStride);
        XDestroyImage(img);
        return true;
    }

    // Bounding box of the pixels that differ between frame and next (both full screen).
    Rect Difference() const
    {
        // Whole rows are compared first, which finds top and bottom cheaply; only the rows between
        // them are then searched for the left and right edges.
        const size_t stride = size_t(width) * 4;
        int top = -1, bottom = -1;
        for (int y = 0; y < height; ++y)
            if (std::memcmp(&frame[y * stride], &next[y * stride], stride) != 0) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        // Equal frames give an empty rectangle, which AddPending drops.
        if (top < 0)
            return {};
        // The edges start inverted and only move outwards, so each row checks just the columns
        // that could still widen the box. With width 10, a row that differs at 3 and 7 gives left
        // 3 and right 8; the next row then looks at columns 0 to 2 and 9 to 8 only.
        int left = width, right = 0;
        for (int y = top; y <= bottom; ++y) {
            const uint32_t* a = reinterpret_cast<const uint32_t*>(&frame[y * stride]);
            const uint32_t* b = reinterpret_cast<const uint32_t*>(&next[y * stride]);
            for (int x = 0; x < left; ++x)
                if (a[x] != b[x]) {
                    left = x;
                    break;
                }
            for (int x = width - 1; x >= right; --x)
                if (a[x] != b[x]) {
                    right = x + 1;
                    break;
                }
        }
        return { left, top, right, bottom + 1 };
    }

    // Clips to the screen first, because Take uses these edges to index the frame and to size
    // reads.
    void AddPending(Rect rc)
    {
        rc.l = std::max(rc.l, 0);
        rc.t = std::max(rc.t, 0);
        rc.r = std::min(rc.r, width);
        rc.b = std::min(rc.b, height);
        if (rc.Empty())
            return;
        // With 16 waiting, the 17th folds them all into one bounding box. That may resend
        // unchanged pixels but loses no change and keeps the queue bounded.
        if (pending.size() >= kMaxPendingRegions) {
            Rect all = rc;
            for (const Rect& p : pending)
                all = Union(all, p);
            pending.assign(1, all);
            return;
        }
        pending.push_back(rc);
    }

    // Reads what the server reported; true when the screen size changed.
    bool DrainEvents()
    {
        bool resized = false;
        // Other events, damage notices among them, are read and dropped so that the queue does not
        // grow.
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ConfigureNotify && ev.xconfigure.window == root
                && (ev.xconfigure.width != width || ev.xconfigure.height != height))
                resized = true;
        }
        return resized;
    }

    void CollectDamage()
    {
        // Moves all damage gathered so far into scratch and empties it on the server in one
        // request, so drawing that happens afterwards is kept for the next collection.
        XDamageSubtract(dpy, damage, None, scratch);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(dpy, scratch, &count);
        if (!rects)
            return;
        // Poll calls this with an empty queue, so up to 16 rectangles fit one by one. A longer
        // list, say 40, is joined here and enters as a single entry.
        if (count > int(kMaxPendingRegions)) {
            Rect all;
            for (int i = 0; i < count; ++i)
                all = Union(all, { rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height });
            AddPending(all);
        } else {
            for (int i = 0; i < count; ++i)
                AddPending({ rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height });
        }
        XFree(rects);
    }

    void CompareFrames()
    {
        platform::Tick now = GetTickCount64();
        // The interval counts only once there is a frame, so the first check after creation or a
        // resize runs at once.
        if (haveFrame && !TickElapsed(now, lastCompare, options.compareIntervalMs))
            return;
        lastCompare = now;
        next.resize(size_t(width) * size_t(height) * 4);
        if (!Grab({ 0, 0, width, height }, next.data(), size_t(width) * 4))
            return;
        Rect changed = haveFrame ? Difference() : Rect { 0, 0, width, height };
        // frame now holds the newest picture, which Take copies from; the older buffer becomes
        // next and is overwritten at the following check.
        frame.swap(next);
        haveFrame = true;
        AddPending(changed);
    }

    bool Resize()
    {
        Window rootReturn;
        int x, y;
        unsigned w, h, border, d;
        // Asks for the size as it is now, since several changes may have been queued. If the
        // screen is already back at the known size, nothing is reset.
        if (!XGetGeometry(dpy, root, &rootReturn, &x, &y, &w, &h, &border, &d))
            return false;
        if (int(w) == width && int(h) == height)
            return false;
        // The segment was sized for the old screen. The new width and height must be stored before
        // AttachShm, which computes its size from them.
        DetachShm();
        width = int(w);
        height = int(h);
        AttachShm();
        haveFrame = false;
        frame.clear();
        next.clear();
        pending.clear();
        haveLast = false;
        // Comparison starts over with a full frame by itself.
        if (useDamage)
            pending.push_back({ 0, 0, width, height });
        return true;
    }

    // Pixels of a region into `pixels`.
    bool Take(const Rect& rc)
    {
        pixels.resize(size_t(rc.W()) * size_t(rc.H()) * 4);
        const size_t stride = size_t(rc.W()) * 4;
        // Copying from the compared frame keeps the pixels in step with the picture the next
        // comparison starts from, and spares a second read. On a 1920 wide screen, a region at
        // left 10, top 2 starts at byte (2 * 1920 + 10) * 4 = 15400.
        if (!useDamage && haveFrame) {
            for (int y = 0; y < rc.H(); ++y)
                std::memcpy(&pixels[y * stride], &frame[(size_t(rc.t + y) * size_t(width) + size_t(rc.l)) * 4], stride);
            return true;
        }
        return Grab(rc, pixels.data(), stride);
    }
};

ScreenCapture::ScreenCapture(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
    // Same layout as after kScreenPollFormat, so a caller can read the format before its first
    // poll.
    record_.value[0] = impl_->width;
    record_.value[1] = kBitsPerPixel;
    record_.value[2] = impl_->height;
    record_.value[3] = 0;
}

ScreenCapture::~ScreenCapture() = default;

std::unique_ptr<ScreenCapture> ScreenCapture::Create(const ScreenCaptureOptions& options, std::string* error)
{
    // Returning through this also destroys impl, which closes a display that was already open.
    auto fail = [&](const std::string& why) -> std::unique_ptr<ScreenCapture> {
        if (error)
            *error = why;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->dpy = x11::OpenDisplay(options.display.c_str());
    if (!impl->dpy)
        return fail("screen capture unavailable: cannot open X display \"" + std::string(XDisplayName(options.display.empty() ? nullptr : options.display.c_str())) + "\"");
    int screen = DefaultScreen(impl->dpy);
    impl->root = RootWindow(impl->dpy, screen);
    impl->visual = DefaultVisual(impl->dpy, screen);
    impl->depth = DefaultDepth(impl->dpy, screen);
    // Convert relies on the visual's colour masks; palette visuals store an index in the pixel
    // instead.
    if (impl->visual->c_class != TrueColor && impl->visual->c_class != DirectColor)
        return fail("screen capture unavailable: the X screen has no true-colour visual");
    impl->width = DisplayWidth(impl->dpy, screen);
    impl->height = DisplayHeight(impl->dpy, screen);
    // Without this selection the server sends no ConfigureNotify for the root window, and
    // DrainEvents would not notice a resize.
    XSelectInput(impl->dpy, impl->root, StructureNotifyMask);
    impl->AttachShm();
    impl->SetUpDamage();
    // DAMAGE tells only of drawing after it was set up, so what is already on the screen has to be
    // queued by hand.
    if (impl->useDamage) // comparison starts with a full frame by itself
        impl->pending.push_back({ 0, 0, impl->width, impl->height });
    return std::unique_ptr<ScreenCapture>(new ScreenCapture(std::move(impl)));
}

uint8_t ScreenCapture::Poll()
{
    Impl& d = *impl_;
    // New changes are looked for only when the earlier ones are handed out; until then damage
    // keeps adding up on the server.
    if (d.pending.empty()) {
        if (d.useDamage)
            d.CollectDamage(); // a round trip: events sent before it are now queued
        else
            d.CompareFrames();
    }
    // Comes before any region is handed out, because queued rectangles may reach outside a screen
    // that has shrunk.
    if (d.DrainEvents() && d.Resize()) {
        record_ = {};
        record_.value[0] = d.width;
        record_.value[1] = kBitsPerPixel;
        record_.value[2] = d.height;
        return kScreenPollFormat;
    }
    while (!d.pending.empty()) {
        Rect rc = d.pending.front();
        d.pending.pop_front();
        // The order matters: drawing that lands between this request and the read is reported once
        // more, whereas clearing after the read could lose it.
        if (d.useDamage && rc == Rect { 0, 0, d.width, d.height })
            XDamageSubtract(d.dpy, d.damage, None, None); // all of it is about to be read
        if (!d.Take(rc))
            continue;
        d.lastRegion = rc;
        d.haveLast = true;
        record_.value[0] = rc.l;
        record_.value[1] = rc.t;
        record_.value[2] = rc.r;
        record_.value[3] = rc.b;
        return kScreenPollRegion;
    }
    return kScreenPollNothing;
}

const uint8_t* ScreenCapture::RegionPixels(const ScreenRecord& region)
{
    Impl& d = *impl_;
    Rect rc { region.value[0], region.value[1], region.value[2], region.value[3] };
    // Take does no range check of its own, so the caller's numbers are checked here against the
    // current size.
    if (rc.Empty() || rc.l < 0 || rc.t < 0 || rc.r > d.width || rc.b > d.height)
        return nullptr;
    // Serves the region of the last poll from the buffer, so the caller gets the pixels that
    // belong to that report and the server is not asked again.
    if (d.haveLast && rc == d.lastRegion)
        return d.pixels.data();
    // Take resizes and may overwrite the buffer even when it fails, so the old region must stop
    // matching first.
    d.haveLast = false;
    if (!d.Take(rc))
        return nullptr;
    d.lastRegion = rc;
    d.haveLast = true;
    return d.pixels.data();
}

int ScreenCapture::Width() const { return impl_->width; }
int ScreenCapture::Height() const { return impl_->height; }
// Can change during the object's life, since each resize attaches a new segment.
bool ScreenCapture::UsesShm() const { return impl_->useShm; }
bool ScreenCapture::UsesDamage() const { return impl_->useDamage; }

} // namespace platform
