// The client end of the server connection over a plain socket, with the real frame, cipher
// and dispatcher but none of the client object: tests of the loopback server itself, and a
// scripted second party (a peer chatting through the server) in later tests.
//
// Threads: one reader thread; every method may be called from any thread. OnFrame runs on
// the reader thread.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace loopback {

class TRawFrameClient {
public:
    TRawFrameClient() = default;
    ~TRawFrameClient();
    TRawFrameClient(const TRawFrameClient&) = delete;
    TRawFrameClient& operator=(const TRawFrameClient&) = delete;

    // Connects to 127.0.0.1:port and starts reading. Both cipher states start at zero; a
    // hello from the server sets them, as the client object does.
    bool Connect(uint16_t port);
    void Close();
    bool IsOpen() const { return open_; }
    bool WaitClosed(int timeoutMs = kDefaultWaitMs);

    // A frame enciphered with EncipherOutgoing in the send lock, in one write.
    bool Send(uint8_t type, const Bytes& body);
    bool SendFrame(Bytes frame);
    bool SendRaw(const Bytes& bytes);

    TFrameLog& Log() { return log_; }
    std::optional<TReceivedFrame> WaitFor(uint8_t type, int timeoutMs = kDefaultWaitMs)
    {
        return log_.WaitFor(type, timeoutMs);
    }
    // Frames the dispatcher skipped because they are not in the server connection's table.
    int UnknownFrames() const { return unknownFrames_; }
    // Set when a header of bad length arrived; the link was closed for it.
    bool SawBadLength() const { return badLength_; }

    // Runs for every dispatched frame after it was recorded.
    std::function<void(const TReceivedFrame&)> OnFrame;

    Bytes SendKey() const;
    Bytes RecvKey() const;

private:
    void ReadLoop();

    int fd_ = -1;
    std::atomic<bool> open_ { false };
    std::atomic<int> unknownFrames_ { 0 };
    std::atomic<bool> badLength_ { false };
    std::thread reader_;
    mutable std::mutex sendMutex_;
    mutable std::mutex recvMutex_;
    talvane::TBotEncrypty cipher_;
    talvane::TServerDispatcher dispatcher_ { talvane::TCipherRule::FromServer };
    talvane::TFrameBuffer buffer_;
    TFrameLog log_;
};

} // namespace loopback
