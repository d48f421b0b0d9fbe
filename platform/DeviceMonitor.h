// Device changes in place of WM_DEVICECHANGE: the kernel's uevents read from a netlink
// socket (no udev library needed). Only messages the kernel itself sent are believed; a
// process on the machine could otherwise make the program re-scan at will.
//
// Threads: construct and destroy on the main thread; OnChanged runs on the main thread.
// Several events close together are reported once (the report is queued once and waits for
// the main thread to take it).
#pragma once
#include "platform/MainThread.h"
#include "platform/ThreadEnd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TUevent {
    std::string Action;      // "add", "remove", "change", ...
    std::string DevPath;     // "/devices/..."
    std::string Subsystem;   // "video4linux", "sound", ...
    std::string DevName;     // "video0", "snd/pcmC0D0c"; empty for devices without a node
};

// Parses one kernel uevent datagram: "ACTION@DEVPATH" then NUL-separated KEY=VALUE pairs.
// nullopt for anything else (udev's own "libudev" messages among them).
std::optional<TUevent> ParseUevent(const char* data, size_t size);

// The subsystems whose changes matter for capture devices.
const std::vector<std::string>& CaptureDeviceSubsystems();

class DeviceMonitor {
public:
    // Listens for add, remove and change events of the given subsystems. Without a netlink
    // socket (a sandbox may refuse it) Active() is false and nothing is ever reported.
    explicit DeviceMonitor(std::vector<std::string> subsystems = CaptureDeviceSubsystems());
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    bool Active() const { return state_ != nullptr; }
    // The socket's netlink port (tests send to it to check that strangers are ignored).
    uint32_t Port() const { return port_; }

    std::function<void()> OnChanged;

    // How long the destructor (the program's exit) waits for the listening thread.
    static constexpr uint32_t kStopWaitMs = 2000;

private:
    struct TState;
    // The listening thread ("device-monitor"); self is reached only on the main thread,
    // through the channel.
    static void Run(DeviceMonitor* self, TState& state, const HandOffChannel& channel);

    uint32_t port_ = 0;
    // What the listening thread uses, held by it too, so a thread that does not end is left
    // running with it; null without a socket.
    std::shared_ptr<TState> state_;
    std::shared_ptr<TThreadEnd> end_;
    // Its reports go through the thread's channel: none runs once the monitor is gone.
    OwnedThread thread_;
};

} // namespace platform
