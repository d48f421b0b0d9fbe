// A desktop as a user has one on the test's private X server, and the screen as a picture: a
// window manager (openbox, no compositor) started on the display, and the whole screen read
// with xwd -root, the reader desktop users and bug reports take their pictures with. For the
// whole-program tests that look at what the program paints.
#pragma once
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XTypes.h"

#include <QImage>
#include <QRect>
#include <QRegion>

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

// The share of the area's pixels (cut to the picture) that are black or nearly so; an area
// that holds no pixel of the picture counts as black.
inline double BlackShare(const QImage& screen, const QRegion& area)
{
    qint64 black = 0, all = 0;
    for (const QRect& rect : area & screen.rect()) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = screen.pixel(x, y);
                black += qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24;
            }
        all += qint64(rect.width()) * rect.height();
    }
    return all ? double(black) / double(all) : 1.0;
}

} // namespace programrun
