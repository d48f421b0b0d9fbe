#include "tests/support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

std::string FindXvfb()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

bool XvfbServer::Available() { return !FindXvfb().empty(); }

std::unique_ptr<XvfbServer> XvfbServer::Start(const std::string& screen, const std::vector<std::string>& extraArgs, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::unique_ptr<XvfbServer> {
        if (error)
            *error = why;
        return nullptr;
    };
    std::string program = FindXvfb();
    if (program.empty())
        return fail("Xvfb not found");
    // Close-on-exec, so a program another thread starts meanwhile cannot hold the write end
    // open and hide the server's end from us.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail("pipe failed");
    // The server's complaints, shown when it does not start.
    char logPath[] = "/tmp/xvfb-start-XXXXXX";
    int logFd = mkostemp(logPath, O_CLOEXEC);
    if (logFd >= 0)
        unlink(logPath);
    // Xvfb picks a free display number itself and writes it to this descriptor when ready.
    std::vector<std::string> args = { program, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
        "-nolisten", "tcp", "-noreset" };
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        if (logFd >= 0)
            close(logFd);
        return fail("fork failed");
    }
    if (pid == 0) {
        // The server must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        fcntl(fds[1], F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
        }
        dup2(logFd >= 0 ? logFd : devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    // A start takes a fraction of a second of processor time, but many servers starting on
    // a busy machine share it: wait for the number or the server's end, not a fixed time.
    // The bound only catches a server that hangs.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    bool ended = false;
    while (!done && !ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fds[0], POLLIN, 0 };
        int r = poll(&p, 1, 200);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                ended = true; // the server closed its end: it is gone
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    done = true;
                    break;
                }
                number += buf[i];
            }
        }
        if (!done && waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            ended = true;
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string why = ended ? "Xvfb ended before it was ready" : "Xvfb neither started nor ended";
        if (logFd >= 0) {
            std::string text;
            char buf[4096];
            ssize_t n;
            lseek(logFd, 0, SEEK_SET);
            while ((n = read(logFd, buf, sizeof buf)) > 0 && text.size() < 64 * 1024)
                text.append(buf, size_t(n));
            close(logFd);
            if (!text.empty())
                why += ":\n" + text;
        }
        return fail(why);
    }
    if (logFd >= 0)
        close(logFd);
    return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::XvfbServer(pid_t pid, std::string display)
    : pid_(pid)
    , display_(std::move(display))
{
}

XvfbServer::~XvfbServer()
{
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) { // up to 2 s, then force
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

} // namespace testsupport
