#include "platform/HotKeys.h"

#include "platform/MainThread.h"
#include "platform/X11Errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

bool IsHotKeyChar(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

namespace {

KeySym KeySymOf(uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return XK_a + (c - 'A');
    if (c >= 'a' && c <= 'z')
        return XK_a + (c - 'a');
    return XK_0 + (c - '0');
}

unsigned XModifiers(unsigned modifiers)
{
    unsigned mask = 0;
    if (modifiers & hkAlt)
        mask |= Mod1Mask;
    if (modifiers & hkControl)
        mask |= ControlMask;
    if (modifiers & hkShift)
        mask |= ShiftMask;
    if (modifiers & hkSuper)
        mask |= Mod4Mask;
    return mask;
}

class X11HotKeys final : public IHotKeys {
public:
    X11HotKeys(Display* dpy)
        : dpy_(dpy)
        , root_(DefaultRootWindow(dpy))
        , wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        Bool supported = False;
        // Auto-repeat then sends presses without releases: one report per press of the key.
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        numLockMask_ = FindNumLockMask();
        XSync(dpy_, False);
        thread_.Start([this](const HandOffChannel& channel) { Run(channel); });
    }

    ~X11HotKeys() override
    {
        stop_ = true;
        Wake();
        thread_.Stop();
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, key] : keys_)
                Ungrab(key);
            XSync(dpy_, False);
        }
        x11::CloseDisplay(dpy_);
        close(wake_);
    }

    bool Register(int id, unsigned modifiers, uint32_t keyChar) override
    {
        Unregister(id);
        if (!IsHotKeyChar(keyChar))
            return false;
        std::lock_guard lock(mutex_);
        KeyCode code = XKeysymToKeycode(dpy_, KeySymOf(keyChar));
        if (code == 0)
            return false;
        Key key { code, XModifiers(modifiers) };
        bool refused;
        {
            x11::ErrorTrap trap(dpy_);
            Grab(key);
            refused = trap.Failed();
        }
        if (refused) {
            // Some variants may have been granted: give them back.
            x11::ErrorTrap trap(dpy_);
            Ungrab(key);
            trap.Failed();
        } else {
            keys_[id] = key;
        }
        Wake();   // the syncs may have read events the thread has not seen
        return !refused;
    }

    void Unregister(int id) override
    {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(id);
        if (it == keys_.end())
            return;
        Key key = it->second;
        keys_.erase(it);
        x11::ErrorTrap trap(dpy_);
        Ungrab(key);
        trap.Failed();
        Wake();
    }

private:
    struct Key {
        KeyCode code;
        unsigned mods;
    };

    unsigned FindNumLockMask()
    {
        unsigned mask = 0;
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        if (!map)
            return Mod2Mask;
        KeyCode numLock = XKeysymToKeycode(dpy_, XK_Num_Lock);
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (numLock && map->modifiermap[m * map->max_keypermod + k] == numLock)
                    mask = 1u << m;
        XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    // The lock-key states a grab must cover.
    std::set<unsigned> Variants() const
    {
        return { 0u, unsigned(LockMask), numLockMask_, unsigned(LockMask) | numLockMask_ };
    }

    void Grab(const Key& key)
    {
        for (unsigned v : Variants())
            XGrabKey(dpy_, key.code, key.mods | v, root_, False, GrabModeAsync, GrabModeAsync);
    }

    void Ungrab(const Key& key)
    {
        for (unsigned v : Variants())
            XUngrabKey(dpy_, key.code, key.mods | v, root_);
    }

    void Wake()
    {
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    void Run(const HandOffChannel& channel)
    {
        while (!stop_) {
            ReadEvents(channel);
            pollfd fds[2] = { { ConnectionNumber(dpy_), POLLIN, 0 }, { wake_, POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!read(wake_, &n, sizeof n);
            }
            if (fds[0].revents & (POLLHUP | POLLERR))
                return;   // the display went away
        }
    }

    void ReadEvents(const HandOffChannel& channel)
    {
        std::lock_guard lock(mutex_);
        const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == KeyRelease) {
                down_.erase(ev.xkey.keycode);
                continue;
            }
            if (ev.type != KeyPress || !down_.insert(ev.xkey.keycode).second)
                continue;
            for (const auto& entry : keys_) {
                // Named, not bound: clang 14 cannot capture a structured binding.
                const int id = entry.first;
                const Key& key = entry.second;
                if (key.code == ev.xkey.keycode && key.mods == (ev.xkey.state & relevant))
                    channel.Queue([this, id] {
                        if (OnHotKey)
                            OnHotKey(id);
                    });
            }
        }
    }

    Display* dpy_;
    Window root_;
    int wake_;
    unsigned numLockMask_ = Mod2Mask;
    std::mutex mutex_;              // every use of dpy_ after construction
    std::map<int, Key> keys_;
    std::set<unsigned> down_;
    std::atomic<bool> stop_ { false };
    // Its reports go through the thread's channel: none runs once the keys are gone.
    OwnedThread thread_;
};

} // namespace

std::unique_ptr<IHotKeys> CreateX11HotKeys(const std::string& display, std::string* error)
{
    Display* dpy = x11::OpenDisplay(display.c_str());
    if (!dpy) {
        if (error)
            *error = "hot keys unavailable: no X display";
        return nullptr;
    }
    return std::make_unique<X11HotKeys>(dpy);
}

} // namespace platform
