/*
 * Runs the clean-up steps of an ending session in the order they were added, and keeps the
 * session's waiting messages and its event log. Shown moves a message from the first list to the
 * second; Clear gives up the references of both.
 */
#include "ui/shell/logic/SessionTeardown.h"

#include "platform/Log.h"

#include <algorithm>
#include <exception>

namespace talvane::shell {

void TGuardedSteps::Add(std::string name, std::function<void()> step)
{
    steps_.emplace_back(std::move(name), std::move(step));
}

std::vector<std::string> TGuardedSteps::Run() const
{
    std::vector<std::string> failed;
    for (const auto& [name, step] : steps_) {
        try {
            // An empty step is skipped and does not count as failed.
            if (step)
                step();
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "session", "ending the session: " + name + " failed: " + e.what());
            failed.push_back(name);
        } catch (...) {
            platform::Log(platform::LogLevel::Warning, "session", "ending the session: " + name + " failed");
            failed.push_back(name);
        }
    }
    return failed;
}

void TSessionSystemMessages::Shown(const TSystemMessageRef& message, std::string caption)
{
    // Compares the pointers, not the contents. A message that never waited here still joins the
    // event log.
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), message), waiting_.end());
    eventLog_.push_back({ std::move(caption), message });
}

void TSessionSystemMessages::Clear()
{
    // Moved out first: a message's release must not find the lists half cleared.
    auto waiting = std::move(waiting_);
    auto eventLog = std::move(eventLog_);
    waiting_.clear();
    eventLog_.clear();
}

} // namespace talvane::shell
