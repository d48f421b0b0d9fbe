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
#pragma once
#include "platform/MainThread.h"

#include <atomic>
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

private:
    SingleInstance(int lockFd, int listenFd, std::string socketPath);
    void Run(const HandOffChannel& channel);

    int lockFd_;
    int listenFd_;
    int wake_;
    std::string socketPath_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> pending_ { false };
    // Its reports go through the thread's channel: none runs once this copy's lock is gone.
    OwnedThread thread_;
};

} // namespace platform
