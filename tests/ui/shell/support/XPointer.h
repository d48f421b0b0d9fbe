// The pointer and the screen as the user sees them, for the whole-program tests under Xvfb:
// where a window stands, what the screen shows, where a picture (a button's icon) is on it,
// and clicks and drags through XTest.
#pragma once
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <optional>
#include <vector>

namespace programrun {

// A top-level window's place on the screen.
inline QRect WindowRect(Display* dpy, Window w)
{
    XWindowAttributes attrs {};
    if (!w || !XGetWindowAttributes(dpy, w, &attrs))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return QRect(x, y, attrs.width, attrs.height);
}

// The viewable top-level windows now, bottom to top.
inline std::vector<Window> ViewableTopLevels(Display* dpy)
{
    std::vector<Window> found;
    TListedWindowsMayGo mayGo;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

// Mapped top-level windows of this size (pop-ups and frameless windows carry no name to
// look them up by).
inline std::vector<Window> MappedWindowsSized(Display* dpy, int width, int height)
{
    std::vector<Window> found;
    for (Window w : ViewableTopLevels(dpy)) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, w, &attrs) && attrs.width == width && attrs.height == height)
            found.push_back(w);
    }
    return found;
}

// What the screen shows now.
inline QImage GrabScreen(Display* dpy)
{
    XWindowAttributes root {};
    XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage shot(root.width, root.height, QImage::Format_RGB32);
    for (int y = 0; y < root.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shot.scanLine(y));
        for (int x = 0; x < root.width; ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xFF000000u;
    }
    XDestroyImage(image);
    return shot;
}

// With TALVANE_SCREENSHOTS naming a folder, the screen goes there as NAME.png, for a person
// to look at what the programs showed.
inline void SaveScreenshot(Display* dpy, const char* name)
{
    const char* folder = std::getenv("TALVANE_SCREENSHOTS");
    if (!folder || !*folder)
        return;
    const QImage shot = GrabScreen(dpy);
    if (!shot.isNull())
        shot.save(QString::fromUtf8(folder) + "/" + name + ".png");
}

namespace detail {
inline bool NearColor(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
} // namespace detail

// The top-left corner of the first place inside `within` where the picture's opaque pixels
// show, each within the tolerance; a picture drawn over a background keeps those exactly.
inline std::optional<QPoint> FindPicture(const QImage& screen, const QImage& picture, const QRect& within, int tolerance = 2)
{
    const QImage icon = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QPoint> opaque;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) == 255)
                opaque.push_back({ x, y });
    if (opaque.empty())
        return std::nullopt;
    const QRect area = within.intersected(screen.rect());
    for (int top = area.top(); top + icon.height() <= area.bottom() + 1; ++top)
        for (int left = area.left(); left + icon.width() <= area.right() + 1; ++left) {
            bool all = true;
            for (const QPoint& p : opaque)
                if (!detail::NearColor(screen.pixel(left + p.x(), top + p.y()), icon.pixel(p), tolerance)) {
                    all = false;
                    break;
                }
            if (all)
                return QPoint(left, top);
        }
    return std::nullopt;
}

// How many pixels inside `within` are near the colour.
inline int CountColor(const QImage& screen, const QRect& within, QRgb color, int tolerance)
{
    int n = 0;
    const QRect area = within.intersected(screen.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += detail::NearColor(screen.pixel(x, y), color, tolerance) ? 1 : 0;
    return n;
}

// The pointer as the user moves it and presses its buttons, through XTest, each step
// followed by a short pause in which the test's own clients run.
class Pointer {
public:
    explicit Pointer(Display* dpy) : dpy_(dpy) {}
    void MoveTo(QPoint at)
    {
        XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
        Settle();
    }
    void Press(unsigned button = 1)
    {
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        Settle();
    }
    void Release(unsigned button = 1)
    {
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
        Settle();
    }
    void Click(QPoint at, unsigned button = 1)
    {
        MoveTo(at);
        Press(button);
        Release(button);
    }
    // Pressed at one point, moved in steps to the other, released there.
    void Drag(QPoint from, QPoint to)
    {
        MoveTo(from);
        Press();
        for (int step = 1; step <= 4; ++step)
            MoveTo(from + (to - from) * step / 4);
        Release();
    }

private:
    void Settle()
    {
        XSync(dpy_, False);
        uitest::PumpUntil([] { return false; }, 60);
    }
    Display* dpy_;
};

} // namespace programrun
