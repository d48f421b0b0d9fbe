/*
 * Listens for the kernel's device events on a netlink socket and has OnChanged called on the main
 * thread when a device of a wanted subsystem is added, removed or changed. The constructor opens
 * the socket and starts a thread in Run, which parses each datagram, filters it and queues a
 * notice. Wanted events that come while a notice is waiting are folded into it. If the socket
 * cannot be opened or bound, no thread starts.
 */
#include "platform/DeviceMonitor.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <cstring>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// Expects a header and then KEY=value pieces, parted by NUL bytes. The header "add@/a" gives
// Action "add" and DevPath "/a"; one with no action before the @, or no / right after it, gives
// nullopt.
std::optional<TUevent> ParseUevent(const char* data, size_t size)
{
    if (!data || size == 0)
        return std::nullopt;
    std::string_view all(data, size);
    size_t end = all.find('\0');
    std::string_view head = all.substr(0, end);
    size_t at = head.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= head.size() || head[at + 1] != '/')
        return std::nullopt;
    TUevent ev;
    ev.Action = std::string(head.substr(0, at));
    ev.DevPath = std::string(head.substr(at + 1));
    // For "add@/a", NUL, "SUBSYSTEM=sound", NUL (23 bytes), end goes from 6 to 22 and the loop
    // stops. A last piece without a NUL runs to the end of the data.
    while (end != std::string_view::npos && end + 1 < all.size()) {
        size_t start = end + 1;
        end = all.find('\0', start);
        std::string_view pair = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (key == "SUBSYSTEM")
            ev.Subsystem = std::string(value);
        else if (key == "DEVNAME")
            ev.DevName = std::string(value);
        else if (key == "ACTION" && value != ev.Action)
            return std::nullopt;   // a header that disagrees with its own body
    }
    return ev;
}

const std::vector<std::string>& CaptureDeviceSubsystems()
{
    static const std::vector<std::string> subsystems { "video4linux", "sound" };
    return subsystems;
}

struct DeviceMonitor::TState {
    int fd;
    int wake;
    std::vector<std::string> subsystems;
    std::atomic<bool> stop { false };
    std::atomic<bool> pending { false };

    ~TState()
    {
        close(fd);
        if (wake >= 0)
            close(wake);
    }
    bool Wanted(const TUevent& ev) const
    {
        if (ev.Action != "add" && ev.Action != "remove" && ev.Action != "change")
            return false;
        return std::find(subsystems.begin(), subsystems.end(), ev.Subsystem) != subsystems.end();
    }
};

DeviceMonitor::DeviceMonitor(std::vector<std::string> subsystems)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return;
    sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;   // the kernel's own broadcasts
    socklen_t len = sizeof addr;
    // Binding with nl_pid 0 lets the kernel choose the port id, which getsockname reads back for
    // port_.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return;
    }
    port_ = addr.nl_pid;
    state_.reset(new TState { fd, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::move(subsystems) });
    end_ = std::make_shared<TThreadEnd>();
    TThreadEnd::Start(thread_, end_, "device-monitor", state_,
        [self = this](TState& state, const HandOffChannel& channel) { Run(self, state, channel); });
}

DeviceMonitor::~DeviceMonitor()
{
    if (!thread_.Started())
        return;
    // Set before the write, so that the thread finds it true on waking; poll has no timeout and
    // would otherwise sleep until the next event.
    state_->stop = true;
    uint64_t one = 1;
    (void)!write(state_->wake, &one, sizeof one);
    // The program's exit: the socket goes with the thread's end, waited for briefly.
    end_->Stop(thread_, kStopWaitMs, "device-monitor");
}

void DeviceMonitor::Run(DeviceMonitor* self, TState& state, const HandOffChannel& channel)
{
    char buffer[8192];
    while (!state.stop) {
        pollfd fds[2] = { { state.fd, POLLIN, 0 }, { state.wake, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0)
            continue;
        if (state.stop)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_nl from {};
        socklen_t fromLen = sizeof from;
        // MSG_DONTWAIT keeps the thread from blocking here, where the wake descriptor would go
        // unnoticed, if the datagram is gone after poll.
        ssize_t n = recvfrom(state.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0 || fromLen < sizeof from || from.nl_pid != 0)
            continue;   // only the kernel speaks on this socket
        auto ev = ParseUevent(buffer, size_t(n));
        // The exchange comes last, so that only a wanted event sets pending; if it was already
        // set, the queued notice covers this event too.
        if (!ev || !state.Wanted(*ev) || state.pending.exchange(true))
            continue;
        // Runs on the main thread, and only while the monitor is there (a stop closes the channel).
        channel.Queue([self, held = &state] {
            // Cleared before the callback, so that an event arriving while OnChanged runs queues
            // another notice and is not lost.
            held->pending = false;
            if (self->OnChanged)
                self->OnChanged();
        });
    }
}

} // namespace platform
