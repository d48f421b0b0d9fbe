// A desktop as a user has one on the test's private X server, and the screen as a picture: a
// window manager (openbox, no compositor) started on the display, and the whole screen read
// with xwd -root, the reader desktop users and bug reports take their pictures with. For the
// whole-program tests that look at what the program paints.
#pragma once
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QFile>
#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>

namespace programrun {

inline constexpr const char* kWindowManagerProgram = "/usr/bin/openbox";
inline constexpr const char* kScreenReaderProgram = "/usr/bin/xwd";

// openbox on the display while it lives.
class TWindowManager {
public:
    static bool Available() { return ::access(kWindowManagerProgram, X_OK) == 0; }

    // Starts it and waits until it manages the screen (it names itself on the root window).
    TWindowManager(Display* dpy, const std::string& display, const std::string& logFile)
        : child_(std::make_unique<Child>(std::vector<std::string> { kWindowManagerProgram, "--sm-disable" },
              std::vector<std::string> { "DISPLAY=" + display }, logFile))
    {
        const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        running_ = uitest::PumpUntil([&] {
            Atom type;
            int format;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            const bool named = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &n, &after, &data) == Success && data && n == 1;
            if (data)
                XFree(data);
            return named;
        }, 20000);
    }
    bool Running() const { return running_; }

private:
    std::unique_ptr<Child> child_;
    bool running_ = false;
};

// The screen as xwd -root reads it (a null picture when it could not be read). An XWD file:
// a header of 25 big-endian 32-bit fields and the window's name, the colour entries (12 bytes
// each), then the rows of pixels.
inline QImage ScreenAsXwdReadsIt(const std::string& display, const std::string& file)
{
    {
        Child xwd({ kScreenReaderProgram, "-root", "-silent", "-display", display, "-out", file }, {}, file + ".err");
        if (xwd.Wait(30000) != std::optional<int>(0))
            return {};
    }
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const auto field = [&](int i) -> uint32_t {
        if (bytes.size() < (i + 1) * 4)
            return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + i * 4;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const qsizetype pixels = qsizetype(headerSize) + qsizetype(colours) * 12;
    // Packed three bytes a pixel or padded to four, as the server's pixmap format has it.
    const uint32_t step = bitsPerPixel / 8;
    if (format != ZPixmap || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0
        || bytesPerLine < width * step || bytes.size() < pixels + qsizetype(bytesPerLine) * height)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.constData()) + pixels + qsizetype(bytesPerLine) * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * step;
            const unsigned char* msb = step == 4 ? p + 1 : p;
            out[x] = byteOrder == LSBFirst ? qRgb(p[2], p[1], p[0]) : qRgb(msb[0], msb[1], msb[2]);
        }
    }
    return image;
}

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
