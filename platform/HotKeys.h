// Global hot keys in place of RegisterHotKey: a key combination registered under an id
// reports that id whenever it is pressed, whichever window has the focus.
//
// The X11 backend grabs the key on the root window of a display connection of its own,
// once for each state of Caps Lock and Num Lock (a grab matches the exact modifier state, so
// without the variants the key would go dead while a lock key is on). A thread waits for
// the presses and hands them to the main thread (platform/MainThread.h).
//
// Threads: Register, Unregister and the destructor on the main thread; OnHotKey is called
// on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Modifier bits of a hot key. The lock keys are never part of it.
enum THotKeyModifier : unsigned {
    hkAlt = 1,
    hkControl = 2,
    hkShift = 4,
    hkSuper = 8,
};

class IHotKeys {
public:
    virtual ~IHotKeys() = default;
    // Registers the combination under id (an id already registered is released first).
    // keyChar is the character code the settings store: 'A' to 'Z' (lower case counts the
    // same) or '0' to '9'. False, with nothing registered, when another program holds the
    // combination, the key is not on the keyboard or the code is not one of those.
    virtual bool Register(int id, unsigned modifiers, uint32_t keyChar) = 0;
    // Releases it; an unknown id is fine.
    virtual void Unregister(int id) = 0;

    std::function<void(int id)> OnHotKey;
};

// The X11 backend on the display of that name (empty: $DISPLAY). nullptr, with the reason
// in *error, when there is no display.
std::unique_ptr<IHotKeys> CreateX11HotKeys(const std::string& display = {}, std::string* error = nullptr);

// The character codes a hot key may use ('A' to 'Z', 'a' to 'z', '0' to '9').
bool IsHotKeyChar(uint32_t keyChar);

} // namespace platform
