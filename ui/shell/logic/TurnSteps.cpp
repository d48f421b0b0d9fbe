#include "ui/shell/logic/TurnSteps.h"

#include "platform/Log.h"


namespace talvane::shell {

TTurnSteps::~TTurnSteps() { channel_.Close(); }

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
    // Calls queued during a round wait for the next one. Only the latest call acts: one of
    // an earlier run, or one a direct RunNext overtook, does nothing.
    channel_.Queue([this, call = ++queued_] {
        if (call == queued_)
            RunNext();
    });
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
