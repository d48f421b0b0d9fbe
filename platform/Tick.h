// Millisecond tick: 32-bit, wrapping, from one injectable clock so every time-out can be
// tested on a test clock.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

uint32_t GetTickCount();

// Wrap-safe difference now - then (valid while the two are less than 2^31 ms apart).
inline uint32_t TickDiff(uint32_t now, uint32_t then) { return now - then; }
inline bool TickElapsed(uint32_t now, uint32_t then, uint32_t ms) { return now - then >= ms; }

// Replaces the clock (tests); an empty function restores the monotonic clock.
void SetTickSource(std::function<uint32_t()> source);

// A clock that moves only when told to; installs itself while it lives.
class TestClock {
public:
    explicit TestClock(uint32_t start = 1000);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    void Advance(uint32_t ms);
    void Set(uint32_t tick);
    uint32_t Now() const;

private:
    struct State;
    State* state_;
};

} // namespace platform
