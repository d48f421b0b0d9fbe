// What the main window frees when a session ends, as plain parts: the guarded steps (a step
// that fails is logged and the rest still run) and the system messages, which the event log,
// the list of messages waiting for their display delay and the unread queue (its
// TSystemMessageRef entries) may all refer to: they share one owner count, so ending the
// session frees each message exactly once.
// Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvane {
struct TTalvaneSystemMessage;
}

namespace talvane::shell {

using TSystemMessageRef = std::shared_ptr<talvane::TTalvaneSystemMessage>;

class TGuardedSteps {
public:
    void Add(std::string name, std::function<void()> step);
    // Runs every step in order; returns the names of those that failed.
    std::vector<std::string> Run() const;
    size_t Count() const { return steps_.size(); }

private:
    std::vector<std::pair<std::string, std::function<void()>>> steps_;
};

// One row of the event log; a system message row holds its message.
struct TEventLogItem {
    std::string Caption;
    TSystemMessageRef SystemMessage;
};

// The session's lists of system messages that the main window keeps.
class TSessionSystemMessages {
public:
    // A message waiting for its display delay (then shown and put in the event log or queue).
    void AddWaiting(TSystemMessageRef message) { waiting_.push_back(std::move(message)); }
    // The message shown: it leaves the waiting list and joins the event log.
    void Shown(const TSystemMessageRef& message, std::string caption);
    void AddEvent(TEventLogItem item) { eventLog_.push_back(std::move(item)); }
    const std::vector<TSystemMessageRef>& Waiting() const { return waiting_; }
    const std::vector<TEventLogItem>& EventLog() const { return eventLog_; }
    // Empties both lists; a message held elsewhere (the unread queue) lives on there.
    void Clear();

private:
    std::vector<TSystemMessageRef> waiting_;
    std::vector<TEventLogItem> eventLog_;
};

} // namespace talvane::shell
