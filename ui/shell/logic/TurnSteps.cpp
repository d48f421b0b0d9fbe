#include "ui/shell/logic/TurnSteps.h"

#include "platform/Log.h"


namespace talvane::shell {

void TTurnSteps::Start(std::deque<Step> steps)
{
    ++run_;
    steps_ = std::move(steps);
    RunNext();
}

void TTurnSteps::StartNextTurn(std::deque<Step> steps)
{
    ++run_;
    steps_ = std::move(steps);
    RunNextTurn();
}

void TTurnSteps::Stop()
{
    ++run_;
    ++queued_;
    steps_.clear();
}

void TTurnSteps::RunNextTurn()
{
    if (steps_.empty())
        return;
    // Only the latest call acts: one of an earlier run, or one a direct RunNext overtook,
    // does nothing.
    auto next = [this, alive = std::weak_ptr<int>(alive_), call = ++queued_] {
        if (alive.lock() && call == queued_)
            RunNext();
    };
    if (later_)
        later_(std::move(next));
    else
        platform::Queue(std::move(next));
}

void TTurnSteps::RunNext()
{
    if (steps_.empty())
        return;
    const uint64_t run = run_;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    try {
        step();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "shell", name_ + ": a step");
    }
    // A step that started the work anew or stopped it leaves the rest to that.
    if (run != run_)
        return;
    RunNextTurn();
}

} // namespace talvane::shell
