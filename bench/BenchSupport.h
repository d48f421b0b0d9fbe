// What the benches that run whole clients share: a free loopback port for a client's peer
// listener, and a program folder of their own under /tmp holding the shipped settings files.
// Main thread.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TalvaneClient.h"

namespace benchsupport {

// A port nothing listens on right now (the kernel's choice for a bound, closed socket).
inline int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// /tmp/talvane-<name>-XXXXXX with ClientConfig.XML, ServerConfig.XML and PersonalConfig.XML
// from the built program folder, made the program folder (and the settings home) while it
// lives; removed with everything in it at the end.
class TProgramFolder {
public:
    explicit TProgramFolder(const std::string& name)
    {
        std::string tmpl = "/tmp/talvane-" + name + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        path_ = tmpl + "/";
        ::setenv("XDG_CONFIG_HOME", (path_ + "xdg").c_str(), 1);
        for (const char* f : { "ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML" })
            std::filesystem::copy_file(std::string(TALVANE_PROGRAM_DIR) + "/" + f, path_ + f);
        talvane::SetProgramFolder(path_);
    }
    ~TProgramFolder()
    {
        if (path_.empty()) return;
        talvane::SetProgramFolder("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;
    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace benchsupport
