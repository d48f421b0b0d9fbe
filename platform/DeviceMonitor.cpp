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

DeviceMonitor::DeviceMonitor(std::vector<std::string> subsystems)
    : subsystems_(std::move(subsystems))
{
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0)
        return;
    sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;   // the kernel's own broadcasts
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = addr.nl_pid;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_.Start([this](const HandOffChannel& channel) { Run(channel); });
}

DeviceMonitor::~DeviceMonitor()
{
    if (thread_.Started()) {
        stop_ = true;
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        thread_.Stop();
    }
    if (fd_ >= 0)
        close(fd_);
    if (wake_ >= 0)
        close(wake_);
}

bool DeviceMonitor::Wanted(const TUevent& ev) const
{
    if (ev.Action != "add" && ev.Action != "remove" && ev.Action != "change")
        return false;
    return std::find(subsystems_.begin(), subsystems_.end(), ev.Subsystem) != subsystems_.end();
}

void DeviceMonitor::Run(const HandOffChannel& channel)
{
    char buffer[8192];
    while (!stop_) {
        pollfd fds[2] = { { fd_, POLLIN, 0 }, { wake_, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0)
            continue;
        if (stop_)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_nl from {};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0 || fromLen < sizeof from || from.nl_pid != 0)
            continue;   // only the kernel speaks on this socket
        auto ev = ParseUevent(buffer, size_t(n));
        if (!ev || !Wanted(*ev) || pending_.exchange(true))
            continue;
        channel.Queue([this] {
            pending_ = false;
            if (OnChanged)
                OnChanged();
        });
    }
}

} // namespace platform
