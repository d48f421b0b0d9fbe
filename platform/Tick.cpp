/*
 * Serves the time from the steady clock unless a replacement function is installed. An atomic flag
 * lets readers skip the mutex while there is none. With one, the function runs under that mutex,
 * so it must not call GetTickCount64 or SetTickSource itself.
 */
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace platform {

namespace {
std::mutex g_sourceMutex;
std::function<Tick()> g_source;
std::atomic<bool> g_hasSource { false };

Tick MonotonicTick()
{
    using namespace std::chrono;
    return static_cast<Tick>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

Tick GetTickCount64()
{
    if (!g_hasSource.load(std::memory_order_acquire))
        return MonotonicTick();
    std::lock_guard lock(g_sourceMutex);
    // The source may have been removed between the flag check and the lock.
    return g_source ? g_source() : MonotonicTick();
}

void SetTickSource(std::function<Tick()> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
    g_hasSource.store(static_cast<bool>(g_source), std::memory_order_release);
}

bool TickSourceIsSteady() { return !g_hasSource.load(std::memory_order_acquire); }

struct TestClock::State {
    std::atomic<Tick> now;
};

TestClock::TestClock(Tick start)
    : state_(new State { start })
{
    State* s = state_;
    SetTickSource([s] { return s->now.load(); });
}

TestClock::~TestClock()
{
    // Must come before the delete: it waits out a running call of the lambda, which reads the
    // state through a bare pointer.
    SetTickSource({});
    delete state_;
}

void TestClock::Advance(uint64_t ms) { state_->now.fetch_add(ms); }
void TestClock::Set(Tick tick) { state_->now.store(tick); }
Tick TestClock::Now() const { return state_->now.load(); }

} // namespace platform
