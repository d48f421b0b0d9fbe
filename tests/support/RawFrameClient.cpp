/*
 * Plays the client end of the server link over a blocking socket. Connect wires the dispatcher and
 * starts one reader thread, which appends received bytes to the frame buffer, dispatches them,
 * records each frame and then calls OnFrame. Sending threads share the cipher with that reader, so
 * sendMutex_ guards its sending half and recvMutex_ its receiving half. Close only shuts the
 * socket down; the descriptor lives until the destructor.
 */
#include "tests/support/RawFrameClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

using namespace talvane;

// The shutdown in Close wakes a blocked recv, so the join can finish. The descriptor is closed
// last, because the reader uses it until then.
TRawFrameClient::~TRawFrameClient()
{
    Close();
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

bool TRawFrameClient::Connect(uint16_t port)
{
    if (fd_ >= 0)
        return false; // one connection per object
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    dispatcher_.SetCipher(&cipher_);
    dispatcher_.OnUnknownFrame = [this](uint8_t, int) { ++unknownFrames_; };
    dispatcher_.SetDefaultHandler([this](const TFrame& frame) {
        // The key starts at offset 5, behind a four-byte and a one-byte field, and its 8 bytes end
        // at 13, inside the 14 required. ReadLoop already holds recvMutex_ here, so taking
        // sendMutex_ covers both halves of the cipher.
        if (frame.Type == mtHello && frame.Body.size() >= 14) {
            std::lock_guard lock(sendMutex_);
            cipher_.SetSessionKey(frame.Body.data() + 5);
        }
        log_.Record(frame.Type, frame.Body);
        // Runs with recvMutex_ held and sendMutex_ free: the callback may send, but must not call
        // RecvKey, which would lock the same mutex again.
        if (OnFrame)
            OnFrame(TReceivedFrame { frame.Type, frame.Body });
    });
    open_ = true;
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void TRawFrameClient::ReadLoop()
{
    std::vector<uint8_t> chunk(buffer_.Capacity());
    for (;;) {
        const size_t room = buffer_.Capacity() - static_cast<size_t>(buffer_.DataLength());
        ssize_t n = ::recv(fd_, chunk.data(), room, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(recvMutex_);
        buffer_.Append(chunk.data(), static_cast<size_t>(n));
        TDispatchResult result = dispatcher_.Dispatch(buffer_);
        if (result.Status != TDispatchStatus::Ok) {
            // Set before Close, so a test woken by WaitClosed already sees the reason.
            badLength_ = result.Status == TDispatchStatus::BadLength;
            break;
        }
    }
    Close();
}

void TRawFrameClient::Close()
{
    {
        std::lock_guard lock(sendMutex_);
        // The exchange lets just one caller shut the socket down, and none before Connect has
        // succeeded.
        if (open_.exchange(false))
            ::shutdown(fd_, SHUT_RDWR);
    }
    log_.Notify();
}

bool TRawFrameClient::WaitClosed(int timeoutMs)
{
    return log_.WaitUntil([this] { return !open_; }, timeoutMs);
}

bool TRawFrameClient::Send(uint8_t type, const Bytes& body) { return SendFrame(BuildFrame(type, body)); }

bool TRawFrameClient::SendFrame(Bytes frame)
{
    std::lock_guard lock(sendMutex_);
    // Enciphering and writing share one lock, so frames reach the wire in the order they were
    // enciphered.
    if (!open_ || !EncipherOutgoing(&cipher_, frame.data(), static_cast<int>(frame.size())))
        return false;
    return WriteAll(fd_, frame.data(), frame.size());
}

// Bypasses the cipher and leaves its state as it was.
bool TRawFrameClient::SendRaw(const Bytes& bytes)
{
    std::lock_guard lock(sendMutex_);
    return open_ && WriteAll(fd_, bytes.data(), bytes.size());
}

Bytes TRawFrameClient::SendKey() const
{
    std::lock_guard lock(sendMutex_);
    return Bytes(cipher_.SendKey, cipher_.SendKey + 8);
}

Bytes TRawFrameClient::RecvKey() const
{
    std::lock_guard lock(recvMutex_);
    return Bytes(cipher_.RecvKey, cipher_.RecvKey + 8);
}

} // namespace loopback
