// The session's network disk: the disk server the login result names for this user. The
// disk's own connection, listing and transfers are TTalvaneNetWorkDiskClient
// (TalvaneNetWorkDiskClient.h), which a disk window makes with this address.
//
// Threads: main thread.
#pragma once
#include <cstdint>
#include <string>

namespace talvane {

class TDiskService {
public:
    // Empty (and 0) until a login result names a disk server; kept after the session ends.
    const std::string& NetWorkDiskServer() const { return FServer; }
    uint16_t NetWorkDiskPort() const { return FPort; }
    // The session has a disk to browse.
    bool Available() const { return !FServer.empty() && FPort != 0; }

private:
    // Only a login result changes the address.
    friend class TTalvaneClient;
    friend class TSessionService;
    void SetServer(const std::string& server, uint16_t port)
    {
        FServer = server;
        FPort = port;
    }
    std::string FServer;
    uint16_t FPort = 0;
};

} // namespace talvane
