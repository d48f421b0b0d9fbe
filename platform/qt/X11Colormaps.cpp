/*
 * Works in two steps around the creation of the application. Before it, TScreenVisualArguments
 * asks the X server over a short connection of its own whether the default visual suits OpenGL,
 * and if so adds that visual to the arguments Qt will read. After it, an event filter on the
 * application sees each native window as it is created and moves it to the default colormap, using
 * Qt's own X connection.
 */
#include "platform/qt/X11Colormaps.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The default visual of the display's default screen, when windows that draw with OpenGL can
// be made on it; 0 otherwise.
unsigned long GlCapableDefaultVisual(const char* display)
{
    // No QGuiApplication exists yet, so the connection is opened and closed here. A null name
    // makes Xlib take the DISPLAY variable.
    Display* dpy = XOpenDisplay(display);
    if (!dpy)
        return 0;
    unsigned long found = 0;
    XVisualInfo wanted {};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(dpy, DefaultScreen(dpy)));
    int n = 0;
    if (XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &wanted, &n)) {
        int gl = 0, rgba = 0;
        // A server without GLX has no GL windows to place: the visual holds for the rest.
        const bool noGlx = glXGetConfig(dpy, info, GLX_USE_GL, &gl) == GLX_NO_EXTENSION;
        // glXGetConfig returns 0 on success, so the RGBA value counts only when the call itself
        // succeeded.
        if (info->c_class == TrueColor && info->depth >= 24
            && (noGlx || (gl && glXGetConfig(dpy, info, GLX_RGBA, &rgba) == 0 && rgba)))
            found = info->visualid;
        XFree(info);
    }
    XCloseDisplay(dpy);
    return found;
}

Display* ApplicationDisplay()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Fills attrs as a by-product, and callers read them only after a true result. Visuals are
// compared by ID, and a failed attribute query counts as not on the default visual.
bool OnDefaultVisual(Display* dpy, Window w, XWindowAttributes* attrs)
{
    return XGetWindowAttributes(dpy, w, attrs) && attrs->screen
        && XVisualIDFromVisual(attrs->visual) == XVisualIDFromVisual(DefaultVisualOfScreen(attrs->screen));
}

class TScreenColormaps : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PlatformSurface
            || static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        Display* dpy = ApplicationDisplay();
        if (!window || !dpy)
            return false;
        const Window id = static_cast<Window>(window->winId());
        XWindowAttributes attrs;
        // X demands that a colormap belong to the window's visual and answers BadMatch otherwise,
        // so only windows on the default visual are moved.
        if (OnDefaultVisual(dpy, id, &attrs) && attrs.colormap != DefaultColormapOfScreen(attrs.screen)) {
            XSetWindowColormap(dpy, id, DefaultColormapOfScreen(attrs.screen));
            // Xlib keeps its requests until flushed; Qt flushes only its own connection.
            XFlush(dpy);
        }
        // False in every case: the filter only watches, and the window still gets its event.
        return false;
    }
};

} // namespace

TScreenVisualArguments::TScreenVisualArguments(int argc, char** argv)
    : strings_(argv, argv + argc)
{
    // The platform Qt will take: -platform, else QT_QPA_PLATFORM, else xcb.
    const char* env = std::getenv("QT_QPA_PLATFORM");
    std::string platformName = env && *env ? env : "xcb";
    bool given = false;
    const char* display = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-visual")
            given = true;
        else if (a == "-platform" && i + 1 < argc)
            platformName = argv[i + 1];
        else if (a == "-display" && i + 1 < argc)
            display = argv[i + 1];
    }
    // Compares the first three letters, so "xcb" and a name with options after it both pass. A
    // -visual given by the caller wins over ours.
    const bool ours = !given && platformName.compare(0, 3, "xcb") == 0;
    if (ours && (visual_ = GlCapableDefaultVisual(display)) != 0) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", visual_);
        strings_.push_back("-visual");
        strings_.push_back(id);
    }
    // Pointers are taken only once strings_ is complete: a later push_back could move the strings
    // and leave the earlier pointers dangling.
    for (std::string& s : strings_)
        pointers_.push_back(s.data());
    argc_ = int(strings_.size());
    // The closing null that argv must have; argc_ does not count it.
    pointers_.push_back(nullptr);
}

void UseScreenColormapForWindows()
{
    // The filter is a child of the application and dies with it. The QPointer then turns null, so
    // a later application gets a filter of its own.
    static QPointer<TScreenColormaps> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed)
        return;
    installed = new TScreenColormaps(app);
    app->installEventFilter(installed);
}

bool WindowUsesScreenColormap(unsigned long window)
{
    Display* dpy = ApplicationDisplay();
    XWindowAttributes attrs;
    if (!dpy || !OnDefaultVisual(dpy, static_cast<Window>(window), &attrs))
        return true;
    return attrs.colormap == DefaultColormapOfScreen(attrs.screen);
}

} // namespace platform
