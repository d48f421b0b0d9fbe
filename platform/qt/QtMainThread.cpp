#include "platform/qt/QtMainThread.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cassert>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class Pump : public QObject {
public:
    Pump()
    {
        timers.setSingleShot(true);
        QObject::connect(&timers, &QTimer::timeout, this, [this] { RunAndRearm(); });
        // A round runs from a zero-time timer, not from the posted event itself: a posted
        // event runs ahead of the timers that fell due during the round before, so rounds in
        // a row (a long list read in slices) held every other timer of the loop back.
        soon.setSingleShot(true);
        soon.setTimerType(Qt::PreciseTimer);
        QObject::connect(&soon, &QTimer::timeout, this, [this] { RunAndRearm(); });
    }

    // Cleared before the pump runs, so work queued meanwhile posts the next pump.
    std::atomic<bool> posted { false };

    uint64_t Hold(int maxMs)
    {
        const auto now = std::chrono::steady_clock::now();
        DropEndedHolds(now);
        holds_.push_back({ ++lastHold_, now + std::chrono::milliseconds(std::max(maxMs, 0)) });
        return lastHold_;
    }

    void Release(uint64_t hold)
    {
        // A hold that ran out is gone already: its release leaves newer holds alone.
        if (std::erase_if(holds_, [hold](const THold& h) { return h.id == hold; }) > 0)
            soon.start(0);
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kPumpEvent)
            return QObject::event(e);
        posted.store(false);
        if (!soon.isActive())
            soon.start(0);
        return true;
    }

private:
    // The hand-off's timers are due at times of their own: a Qt timer wakes the loop then.
    void RunAndRearm()
    {
        const auto now = std::chrono::steady_clock::now();
        DropEndedHolds(now);
        if (!holds_.empty()) {
            const auto last = std::max_element(holds_.begin(), holds_.end(), [](const THold& a, const THold& b) { return a.until < b.until; });
            // The last release starts the round; the last bound, if none comes.
            soon.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(last->until - now).count()));
            return;
        }
        // A call or timer of a few milliseconds ends the round: two slices of long work (a
        // link turn and a step of freeing) in one round held the thread for both.
        if (ProcessMessagesWithin(kRoundMs) && !soon.isActive())
            soon.start(0);
        const uint32_t next = MsUntilNextTimer();
        if (next == kNoTimer)
            timers.stop();
        else
            timers.start(static_cast<int>(std::min<uint32_t>(next, 1u << 30)));
    }

    static constexpr uint32_t kRoundMs = 3;

    void DropEndedHolds(std::chrono::steady_clock::time_point now)
    {
        std::erase_if(holds_, [now](const THold& h) { return h.until <= now; });
    }

    struct THold {
        uint64_t id;
        std::chrono::steady_clock::time_point until;
    };
    // Each ends at its release or its bound; a few at most (one a window being shown).
    std::vector<THold> holds_;
    uint64_t lastHold_ = 0;

    QTimer timers;
    QTimer soon;
};

// Shared with the wake function, which another thread may still hold after Uninstall:
// it posts only while the target lives.
struct Target {
    std::mutex mutex;
    Pump* pump = nullptr;
};

std::shared_ptr<Target> g_target;

void Post(const std::shared_ptr<Target>& target)
{
    std::lock_guard lock(target->mutex);
    if (target->pump && !target->pump->posted.exchange(true))
        QCoreApplication::postEvent(target->pump, new QEvent(kPumpEvent));
}

} // namespace

void InstallQtMainThread()
{
    assert(QCoreApplication::instance());
    if (g_target)
        return;
    SetMainThread();
    auto target = std::make_shared<Target>();
    target->pump = new Pump;
    // The pump goes with the application; the hand-off falls back to the headless pump.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { UninstallQtMainThread(); });
    g_target = target;
    SetMainThreadWakeup([target] { Post(target); });
    Post(target);
}

void UninstallQtMainThread()
{
    if (!g_target)
        return;
    SetMainThreadWakeup({});
    Pump* pump;
    {
        std::lock_guard lock(g_target->mutex);
        pump = g_target->pump;
        g_target->pump = nullptr;
    }
    delete pump;
    g_target.reset();
}

bool QtMainThreadInstalled() { return g_target != nullptr; }

TRoundsHold HoldQtMainThreadRounds(int maxMs)
{
    return g_target && g_target->pump ? g_target->pump->Hold(maxMs) : 0;
}

void ReleaseQtMainThreadRounds(TRoundsHold hold)
{
    if (g_target && g_target->pump)
        g_target->pump->Release(hold);
}

} // namespace platform
