// Two parties of block streams joined by an in-process stand-in for the server: what one
// party sends on its "server connection" is delivered to the other on the main thread,
// with the login rewritten to the sender's, as the real server relays peer messages. No
// sockets: the boxes stay relayed (or are told they went direct), so the stream's own rules
// (block table, credits, resume file, zlib, edge cases) can be tested on the test clock,
// with frames dropped, held or forged at will.
//
// Threads: create, use and destroy on the main thread; frames arrive there while the test
// pumps (platform::ProcessMessagesFor). Send may be called from any thread.
#pragma once
#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/TalvanePtoPBox.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace blockstreamtest {

struct TSentFrame {
    std::string From;
    uint8_t Type = 0;
    std::vector<uint8_t> Frame;   // as sent, header included
};

class TFakeRelay;

class TFakeParty {
public:
    TFakeParty(TFakeRelay& Relay, std::string Login);
    ~TFakeParty();
    const std::string Login;
    talvane::TPtoPBoxList& Boxes() { return *boxes_; }
    talvane::TFastStreamRegistry& Streams() { return *streams_; }
    // Boxes this party opens report a direct link at once (4,096-byte blocks) while their
    // frames still go through the stand-in server.
    bool ForceDirect = false;

private:
    friend class TFakeRelay;
    void Deliver(const std::vector<uint8_t>& Frame);
    TFakeRelay& relay_;
    std::unique_ptr<talvane::TPtoPBoxList> boxes_;
    std::unique_ptr<talvane::TFastStreamRegistry> streams_;
};

class TFakeRelay {
public:
    // Called for every frame a party sends (any thread); false drops it.
    std::function<bool(const TSentFrame& Frame)> Filter;

    void Add(TFakeParty& Party);
    void Remove(TFakeParty& Party);
    // Bytes a party writes to its server connection: one frame, or several joined.
    void Send(TFakeParty& From, const std::vector<uint8_t>& Bytes);
    std::vector<TSentFrame> Sent() const;
    size_t Count(uint8_t Type, const std::string& From = {}) const;
    void Clear();

private:
    void SendOne(TFakeParty& From, const std::vector<uint8_t>& Frame);
    mutable std::mutex mutex_;
    std::map<std::string, TFakeParty*> parties_;
    std::vector<TSentFrame> sent_;
};

} // namespace blockstreamtest
