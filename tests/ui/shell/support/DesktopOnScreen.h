// A desktop as a user has one on the test's private X server, and the screen as a picture: a
// window manager (openbox, no compositor) started on the display, and the whole screen read
// with xwd -root, the reader desktop users and bug reports take their pictures with. For the
// whole-program tests that look at what the program paints.
#pragma once
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XTypes.h"

#include <QImage>
#include <QRect>

#include <memory>
#include <string>
#include <unistd.h>

namespace programrun {

inline constexpr const char* kWindowManagerProgram = "/usr/bin/openbox";
inline constexpr const char* kScreenReaderProgram = "/usr/bin/xwd";

// openbox on the display while it lives (named apart from WindowManager.h's, which starts it
// with a home of its own).
class TDesktopManager {
public:
    static bool Available() { return ::access(kWindowManagerProgram, X_OK) == 0; }

    // Starts it and waits until it manages the screen (it names itself on the root window).
    TDesktopManager(Display* dpy, const std::string& display, const std::string& logFile);
    bool Running() const { return running_; }

private:
    std::unique_ptr<Child> child_;
    bool running_ = false;
};

// The screen as xwd -root reads it (a null picture when it could not be read). An XWD file:
// a header of 25 big-endian 32-bit fields and the window's name, the colour entries (12 bytes
// each), then the rows of pixels.
QImage ScreenAsXwdReadsIt(const std::string& display, const std::string& file);

// The share of the rectangle's pixels (cut to the picture) that are black or nearly so.
inline double BlackShare(const QImage& screen, const QRect& area)
{
    const QRect r = area & screen.rect();
    if (r.isEmpty())
        return 1.0;
    qint64 black = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            black += qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24;
        }
    return double(black) / double(qint64(r.width()) * r.height());
}

} // namespace programrun
