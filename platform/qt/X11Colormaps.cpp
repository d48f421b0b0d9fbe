#include "platform/qt/X11Colormaps.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <X11/Xlib.h>

namespace platform {
namespace {

Display* ApplicationDisplay()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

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
        if (OnDefaultVisual(dpy, id, &attrs) && attrs.colormap != DefaultColormapOfScreen(attrs.screen)) {
            XSetWindowColormap(dpy, id, DefaultColormapOfScreen(attrs.screen));
            // Xlib keeps its requests until flushed; Qt flushes only its own connection.
            XFlush(dpy);
        }
        return false;
    }
};

} // namespace

void UseScreenColormapForWindows()
{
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
