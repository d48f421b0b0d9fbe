// The pointer and the screen as the user sees them, for the whole-program tests under Xvfb:
// where a window stands, what the screen shows, where a picture (a button's icon) is on it,
// and clicks and drags through XTest.
#pragma once
#include "tests/ui/shell/support/XTypes.h"
#include "tests/ui/shell/support/XWindows.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <optional>
#include <vector>

namespace programrun {

// A top-level window's place on the screen.
QRect WindowRect(Display* dpy, Window w);
// The whole screen's.
QRect ScreenRect(Display* dpy);

// The viewable top-level windows now, bottom to top.
std::vector<Window> ViewableTopLevels(Display* dpy);

// Mapped top-level windows of this size (pop-ups and frameless windows carry no name to
// look them up by).
std::vector<Window> MappedWindowsSized(Display* dpy, int width, int height);

// What the screen shows now.
QImage GrabScreen(Display* dpy);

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
    void MoveTo(QPoint at);
    void Press(unsigned button = 1);
    void Release(unsigned button = 1);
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
    void Settle();
    Display* dpy_;
};

// A left click at a point of a top-level window (the window's own coordinates), moved there
// and pressed at once, with no pause between.
void ClickInWindow(Display* dpy, Window w, int x, int y);

// A small window of one colour (0xRRGGBB) over everything on a screen, which counts the
// buttons pressed on it: what a replayed click lands on.
class TPressTarget {
public:
    TPressTarget(Display* on, const QRect& place, unsigned long rgb);
    ~TPressTarget();
    TPressTarget(const TPressTarget&) = delete;
    TPressTarget& operator=(const TPressTarget&) = delete;

    // Back on top: the program's windows come up over it when the test raises them.
    void Raise();
    int Presses();

private:
    Display* dpy_;
    Window window_ = 0;
    int presses_ = 0;
};

} // namespace programrun
