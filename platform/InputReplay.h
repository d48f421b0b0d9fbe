// Replays a remote peer's keyboard and mouse input on the local screen. The peer sends
// window messages with Windows virtual-key codes; the Linux backend turns them into XTest
// events. Only the eight messages below are replayed; pointer positions are clamped to
// the screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One input record as it travels: a window message with its parameters. For keys the
// virtual-key code is the low byte of wParam; for the mouse x is the low and y the high
// 16 bits of lParam, in screen pixels (signed).
struct InputMessage {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint32_t result = 0;
};

// The messages replayed.
constexpr uint32_t kWmKeyDown = 0x100;
constexpr uint32_t kWmKeyUp = 0x101;
constexpr uint32_t kWmMouseMove = 0x200;
constexpr uint32_t kWmLButtonDown = 0x201;
constexpr uint32_t kWmLButtonUp = 0x202;
constexpr uint32_t kWmLButtonDblClk = 0x203;
constexpr uint32_t kWmRButtonDown = 0x204;
constexpr uint32_t kWmRButtonUp = 0x205;

inline uint32_t MakeMouseLParam(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16; }

enum class InputActionKind : uint8_t {
    Ignored,
    KeyDown,
    KeyUp,
    Move, // pointer to (x, y)
    ButtonDown, // at the pointer's current position
    ButtonUp,
    DoubleClick, // down, up, down, up at the pointer's current position
};

struct InputAction {
    InputActionKind kind = InputActionKind::Ignored;
    unsigned button = 0; // X button: 1 left, 3 right; 0 for keys and moves
    bool operator==(const InputAction&) const = default;
};

// What a message does. Pure; any thread.
InputAction InputActionForMessage(uint32_t message);

// The X keysym (US layout, unshifted) of a Windows virtual-key code; 0 when the code has
// no key (mouse buttons, IME and unassigned codes). Letters give the lower-case keysym,
// since a virtual key names a key, not a character: shift travels as its own key. Pure.
uint32_t KeysymForVirtualKey(uint8_t virtualKey);

// Where a peer's granted input goes: the replay below, or a test's fake
// (FakeRemoteDesk.h). Same thread rule as the replay.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual bool Replay(const InputMessage& message) = 0;
    virtual void ReleaseAll() = 0;
};

// Threads: one thread at a time (the main thread, where a talk's input arrives). Each
// object owns its own display connection.
class InputReplay : public InputSink {
public:
    // Opens the display and checks for XTest. nullptr with *error when either is missing.
    static std::unique_ptr<InputReplay> Create(const std::string& display = {}, std::string* error = nullptr);
    // Releases what is still held (ReleaseAll).
    ~InputReplay() override;
    InputReplay(const InputReplay&) = delete;
    InputReplay& operator=(const InputReplay&) = delete;

    // Replays one message and waits until the server has taken it. False when nothing was
    // replayed: a message other than the eight, or a key with no keysym or no key on the
    // local keyboard.
    bool Replay(const InputMessage& message) override;

    // Lifts every key and button this object pressed and has not lifted, so that control
    // taken away in mid-stroke leaves no key or button held down.
    void ReleaseAll() override;

    int ScreenWidth() const;
    int ScreenHeight() const;

private:
    struct Impl;
    explicit InputReplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
