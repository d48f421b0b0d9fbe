#include "ui/shell/logic/TurnSteps.h"

#include "platform/Log.h"


namespace talvane::shell {

void TTurnSteps::Start(std::deque<Step> steps)
{
    ++run_;
    timer_.Stop();
    steps_ = std::move(steps);
    RunNext();
}

void TTurnSteps::Stop()
{
    ++run_;
    timer_.Stop();
    steps_.clear();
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
    if (run != run_ || steps_.empty())
        return;
    timer_.Start(0, [this] { RunNext(); });
}

} // namespace talvane::shell
