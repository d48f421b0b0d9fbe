// One running copy per program folder, in place of the named mutex: the settings files and
// the users' folders live in the program folder, and two copies writing them would corrupt
// them. A second copy asks the first to bring its main window forward and then ends.
//
// The lock is a file lock (it goes with the process, so a crashed copy never blocks the next
// start) beside a local socket for the "come forward" request, both in the user's runtime
// folder ($XDG_RUNTIME_DIR when it is the user's own and closed to others, else
// /tmp/ostrelo-<uid>, created closed to others).
//
// Threads: Acquire and the destructor on the main thread; OnActivate runs on the main thread.
// The destructor tells the listening thread ("single-instance") to end and waits for it at
// most kStopWaitMs, naming it in the log when it did not end.
#pragma once
#include "platform/MainThread.h"
#include "platform/ThreadEnd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SingleInstance {
public:
    enum class TResult {
        First,           // this copy holds the lock
        AskedOther,      // another copy holds it and was asked to come forward
        Failed,          // no safe runtime folder, or the lock could not be made: see error
    };

    // key: what one copy owns (the program folder's path).
    static std::unique_ptr<SingleInstance> Acquire(const std::string& key, TResult* result, std::string* error = nullptr);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Another copy asked this one to come forward (several requests close together: once).
    std::function<void()> OnActivate;

    // The folder the lock and socket live in; empty when none is safe to use.
    static std::string RuntimeFolder();

    // How long the destructor (the program's exit) waits for the listening thread.
    static constexpr uint32_t kStopWaitMs = 2000;

private:
    struct TState;
    SingleInstance(int lockFd, int listenFd, std::string socketPath);
    // The listening thread; self is reached only on the main thread, through the channel.
    static void Run(SingleInstance* self, TState& state, const HandOffChannel& channel);

    // What the listening thread uses, held by it too, so a thread that does not end is left
    // running with it: the socket and the lock go when the last of the two lets go.
    std::shared_ptr<TState> state_;
    std::shared_ptr<TThreadEnd> end_;
    // Its reports go through the thread's channel: none runs once this copy is gone.
    OwnedThread thread_;
};

} // namespace platform
