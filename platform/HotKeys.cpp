#include "platform/HotKeys.h"

#include "platform/MainThread.h"
#include "platform/ThreadEnd.h"
#include "platform/X11Errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <memory>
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
        : state_(std::make_shared<TState>(dpy))
        , end_(std::make_shared<TThreadEnd>())
        , dpy_(dpy)
        , root_(DefaultRootWindow(dpy))
        , wake_(state_->wake)
        , mutex_(state_->mutex)
        , keys_(state_->keys)
    {
        Bool supported = False;
        // Auto-repeat then sends presses without releases: one report per press of the key.
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        numLockMask_ = FindNumLockMask();
        XSync(dpy_, False);
        TThreadEnd::Start(thread_, end_, "hot-keys", state_,
            [self = this](TState& state, const HandOffChannel& channel) { Run(self, state, channel); });
    }

    ~X11HotKeys() override
    {
        state_->stop = true;
        Wake();
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, key] : keys_)
                Ungrab(key);
            XSync(dpy_, False);
        }
        // The program's exit: the display goes with the thread's end, waited for briefly.
        end_->Stop(thread_, kStopWaitMs, "hot-keys");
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
    static constexpr uint32_t kStopWaitMs = 2000;

    struct Key {
        KeyCode code;
        unsigned mods;
    };

    // What the key thread uses, held by it too, so a thread that does not end is left running
    // with it: the display goes when the last of the two lets go.
    struct TState {
        explicit TState(Display* d) : dpy(d), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }
        ~TState()
        {
            x11::CloseDisplay(dpy);
            close(wake);
        }
        Display* const dpy;
        const int wake;
        std::mutex mutex;   // every use of dpy after construction
        std::map<int, Key> keys;
        std::set<unsigned> down;
        std::atomic<bool> stop { false };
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

    // The key thread ("hot-keys"); self is reached only on the main thread, through the channel.
    static void Run(X11HotKeys* self, TState& state, const HandOffChannel& channel)
    {
        while (!state.stop) {
            ReadEvents(self, state, channel);
            pollfd fds[2] = { { ConnectionNumber(state.dpy), POLLIN, 0 }, { state.wake, POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!read(state.wake, &n, sizeof n);
            }
            if (fds[0].revents & (POLLHUP | POLLERR))
                return;   // the display went away
        }
    }

    static void ReadEvents(X11HotKeys* self, TState& state, const HandOffChannel& channel)
    {
        std::lock_guard lock(state.mutex);
        const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        while (XPending(state.dpy)) {
            XEvent ev;
            XNextEvent(state.dpy, &ev);
            if (ev.type == KeyRelease) {
                state.down.erase(ev.xkey.keycode);
                continue;
            }
            if (ev.type != KeyPress || !state.down.insert(ev.xkey.keycode).second)
                continue;
            for (const auto& entry : state.keys) {
                // Named, not bound: clang 14 cannot capture a structured binding.
                const int id = entry.first;
                const Key& key = entry.second;
                if (key.code == ev.xkey.keycode && key.mods == (ev.xkey.state & relevant))
                    channel.Queue([self, id] {
                        if (self->OnHotKey)
                            self->OnHotKey(id);
                    });
            }
        }
    }

    std::shared_ptr<TState> state_;
    std::shared_ptr<TThreadEnd> end_;
    Display* const dpy_;
    Window root_;
    const int wake_;
    unsigned numLockMask_ = Mod2Mask;
    std::mutex& mutex_;
    std::map<int, Key>& keys_;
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
