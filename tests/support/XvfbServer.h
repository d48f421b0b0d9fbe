// A private X server for tests: starts Xvfb on a free display number and stops it again.
#pragma once
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class XvfbServer {
public:
    // True when an Xvfb program is on the PATH.
    static bool Available();

    // Starts `Xvfb -screen 0 <screen>` plus extraArgs (e.g. "-extension", "DAMAGE") and waits
    // until it accepts connections or ends. nullptr with *error (its own messages among them)
    // when it did not start. The server ends with the thread that started it (the kernel's
    // parent-death signal follows the thread), so start it from one that lives as long.
    static std::unique_ptr<XvfbServer> Start(const std::string& screen = "640x480x24",
        const std::vector<std::string>& extraArgs = {}, std::string* error = nullptr);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    const std::string& Display() const { return display_; }

private:
    XvfbServer(pid_t pid, std::string display);
    pid_t pid_;
    std::string display_;
};

} // namespace testsupport
