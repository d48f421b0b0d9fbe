/*
 * Routes Xlib's process-wide error callback into one error slot per open display. OpenDisplay
 * installs the handler once and adds the slot, RecordError fills it during a sync, and ErrorTrap
 * empties it before and after the trapped requests. A mutex guards the list, shared by all
 * threads.
 */
#include "platform/X11Errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::x11 {
namespace {

struct Entry {
    Display* dpy;
    int lastError;
};

std::mutex g_lock;
std::vector<Entry> g_displays; // small: one per capture or replay object
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int RecordError(Display* dpy, XErrorEvent* ev)
{
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_lock);
        auto it = std::find_if(g_displays.begin(), g_displays.end(), [&](const Entry& e) { return e.dpy == dpy; });
        if (it != g_displays.end()) {
            // A later error overwrites an earlier one, so the slot tells that something failed,
            // not what failed first.
            it->lastError = ev->error_code;
            return 0;
        }
        previous = g_previous;
    }
    // Called after the lock is released, since g_lock is not recursive and an outside handler may
    // take its time.
    return previous ? previous(dpy, ev) : 0;
}

int TakeError(Display* dpy)
{
    std::lock_guard lock(g_lock);
    for (auto& e : g_displays)
        if (e.dpy == dpy) {
            int code = e.lastError;
            e.lastError = 0;
            return code;
        }
    return 0;
}

} // namespace

Display* OpenDisplay(const char* name)
{
    std::call_once(g_installed, [] {
        XErrorHandler previous = XSetErrorHandler(RecordError);
        std::lock_guard lock(g_lock);
        g_previous = previous;
    });
    Display* dpy = XOpenDisplay(name && *name ? name : nullptr);
    if (!dpy)
        return nullptr;
    std::lock_guard lock(g_lock);
    g_displays.push_back({ dpy, 0 });
    return dpy;
}

void CloseDisplay(Display* dpy)
{
    if (!dpy)
        return;
    // Closing syncs and can still deliver errors, so the entry must outlast it.
    XCloseDisplay(dpy);
    // Only the first entry: a display opened meanwhile on another thread may reuse the address.
    std::lock_guard lock(g_lock);
    auto it = std::find_if(g_displays.begin(), g_displays.end(), [&](const Entry& e) { return e.dpy == dpy; });
    if (it != g_displays.end())
        g_displays.erase(it);
}

ErrorTrap::ErrorTrap(Display* dpy)
    : dpy_(dpy)
{
    // Errors of earlier requests arrive here and are dropped.
    XSync(dpy_, False);
    TakeError(dpy_);
}

ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::Failed()
{
    XSync(dpy_, False);
    // Reading clears the slot: a second call reports only newer errors.
    return TakeError(dpy_) != 0;
}

} // namespace platform::x11
