// The program's clock: milliseconds from one injectable steady clock, so every time-out can
// be tested on a test clock. Inside the program it counts in 64 bits and never wraps; the
// 32-bit wrapping tick exists only where a frame or a stored file carries one (WireTick).
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// A point on the program's clock, in ms.
using Tick = uint64_t;

Tick GetTickCount64();

// now - then; 0 when then is later (a tick another thread took just after now was read).
inline uint64_t TickDiff(Tick now, Tick then) { return now >= then ? now - then : 0; }
inline bool TickElapsed(Tick now, Tick then, uint64_t ms) { return TickDiff(now, then) >= ms; }

// The low 32 bits of a tick, for the frames and files that carry a 32-bit one.
inline uint32_t WireTick(Tick tick) { return static_cast<uint32_t>(tick); }

// Replaces the clock (tests); an empty function restores the steady clock.
void SetTickSource(std::function<Tick()> source);
// True while the clock is the steady clock itself: a wait of N ms on it may sleep N ms at once.
// On another source real time says nothing of the clock's, so waits look again in short slices.
bool TickSourceIsSteady();

// A clock that moves only when told to; installs itself while it lives.
class TestClock {
public:
    explicit TestClock(Tick start = 1000);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    void Advance(uint64_t ms);
    void Set(Tick tick);
    Tick Now() const;

private:
    struct State;
    State* state_;
};

} // namespace platform
