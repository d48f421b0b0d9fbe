// The tests' private D-Bus daemon holds none of the test's output (a runner reading it sees
// it end) and dies with a test that is killed outright, leaving nothing running.
#include <gtest/gtest.h>

#include "tests/ui/shell/support/PrivateBus.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Waits up to ms for a child of this process to end; its status, or -1 while it runs.
int WaitForEnd(pid_t pid, int ms)
{
    for (int waited = 0;; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (waited >= ms)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TEST(PrivateBusTest, TheDaemonHoldsNoneOfTheTestsOutputAndDiesWithAKilledTest)
{
    if (!QFile::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Orphans of the killed test come to this process, which can then wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int output[2];   // the test's stdout and stderr, as a runner reads them
    int report[2];   // the daemon's process id
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(report), 0);

    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        close(output[1]);
        close(report[0]);
        PrivateBus bus;
        const pid_t daemon = bus.Address().isEmpty() ? -1 : bus.Pid();
        (void)!write(report[1], &daemon, sizeof daemon);
        // The test lets go of its output: only the daemon could still hold the runner's pipe.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (;;)
            pause();
    }
    close(output[1]);
    close(report[1]);
    pid_t daemon = -1;
    ASSERT_EQ(read(report[0], &daemon, sizeof daemon), ssize_t(sizeof daemon));
    close(report[0]);
    struct Cleanup {
        pid_t test, daemon;
        ~Cleanup()
        {
            kill(test, SIGKILL);
            if (daemon > 0)
                kill(daemon, SIGKILL);
            waitpid(test, nullptr, 0);
            if (daemon > 0)
                waitpid(daemon, nullptr, 0);
        }
    } cleanup { test, daemon };
    ASSERT_GT(daemon, 0) << "the daemon did not start";
    EXPECT_EQ(kill(daemon, 0), 0);

    // The runner's pipe ends while the test and its daemon still run.
    bool ended = false;
    for (pollfd p { output[0], POLLIN, 0 }; !ended && poll(&p, 1, 5000) == 1;) {
        char buffer[256];
        ended = read(output[0], buffer, sizeof buffer) <= 0;
    }
    close(output[0]);
    ASSERT_TRUE(ended) << "the daemon holds the test's output";
    EXPECT_EQ(WaitForEnd(test, 0), -1);

    // The test is killed without unwinding: the daemon goes with it.
    ASSERT_EQ(kill(test, SIGKILL), 0);
    EXPECT_NE(WaitForEnd(test, 5000), -1);
    const int status = WaitForEnd(daemon, 5000);
    ASSERT_NE(status, -1) << "the daemon outlived the test";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    cleanup.daemon = -1;
}
