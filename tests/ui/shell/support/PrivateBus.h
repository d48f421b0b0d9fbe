// A private D-Bus daemon for one test, so tests never touch the desktop's buses.
#pragma once
#include <QtDBus/QDBusConnection>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class PrivateBus {
public:
    PrivateBus()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon dies with the test even when the test is killed or exits without
            // unwinding (the signal follows the forking thread: tests make buses on their main
            // thread), and holds none of the test's descriptors: a runner reading the test's
            // output waits for every holder of its pipe to go.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(null, 2);
            close_range(3, ~0U, 0);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
            _exit(127);
        }
        close(out[1]);
        char buf[512];
        std::string line;
        pollfd p { out[0], POLLIN, 0 };
        while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        close(out[0]);
        if (auto nl = line.find('\n'); nl != std::string::npos)
            address_ = QString::fromStdString(line.substr(0, nl));
    }
    ~PrivateBus()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    QString Address() const { return address_; }
    pid_t Pid() const { return pid_; }
    QDBusConnection Connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

private:
    pid_t pid_ = -1;
    QString address_;
};
