// Waiting for a forked child without hanging the test when it never ends.
#pragma once
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace testsupport {

// The wait status of a forked child once it has ended, or -1 when it has not ended within ms
// (it is then killed and reaped).
inline int ChildStatusWithin(pid_t pid, int ms)
{
    for (int waited = 0; waited <= ms; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace testsupport
