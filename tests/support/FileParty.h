// One party of the peer-to-peer file tests: a session logged in to the loopback server with
// its own block-stream registry and file-offer service, recording the offers, withdrawals
// and refused offers that reach it.
//
// Threads: main thread (the test's), which pumps the session's events.
#pragma once
#include "core/streams/FastStreamTransmitter.h"
#include "tests/support/PeerSession.h"
#include "core/files/PtoPFileTransmitter.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

class TFileParty {
public:
    // boxWaitMs: how long a receiver waits for its box to go direct.
    TFileParty(const std::string& login, uint16_t port, uint32_t boxWaitMs);
    ~TFileParty();

    TPeerSession session;
    std::unique_ptr<talvane::TFastStreamRegistry> streams;
    std::unique_ptr<talvane::TPtoPFileService> files;
    std::vector<talvane::TSendFileRequestInfo> offers;
    std::vector<std::pair<std::string, uint32_t>> withdrawn;
    std::vector<std::pair<std::string, std::string>> badNames;
};

} // namespace loopback
