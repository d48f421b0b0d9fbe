// Frames per second and MB/s through the socket layer (TBlockingTCPClient::Send to an
// accepted TRecvThread that takes whole frames), with read events in the receive thread and
// with the synchronous hand-off to the main thread, against raw loopback TCP carrying the
// same frames with the same writes, the three taken in turns round by round (the median of
// the per-round ratios).
// Usage: socket_bench [--small]
#include "core/net/BlockingTCPClient.h"
#include "core/net/BlockingTCPServer.h"
#include "platform/MainThread.h"

#include "bench/Baselines.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

// A frame is a three-byte header and a body. Bytes 1 and 2 hold the length, low byte first, with
// the header counted in, so both readers below can step from one frame to the next by it. A
// 64-byte body gives 67 bytes, stored as 0x43 0x00. The total must stay within 65,535, or the two
// length bytes wrap.
std::vector<uint8_t> MakeFrame(size_t bodySize)
{
    std::vector<uint8_t> f(bodySize + 3);
    f[0] = 58;
    f[1] = uint8_t(f.size() & 0xFF);
    f[2] = uint8_t(f.size() >> 8);
    for (size_t i = 3; i < f.size(); ++i)
        f[i] = uint8_t(i * 7);
    return f;
}

// Seconds for count copies of the frame over a plain loopback connection: this thread writes while
// a second one splits the stream by the length bytes. Connecting stays outside the clock.
double RawSeconds(const std::vector<uint8_t>& frame, int count)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one; getsockname below writes it back into
    // addr for the connect.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    if (::connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect on 127.0.0.1");
    int receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);

    const auto start = Clock::now();
    std::thread reader([&] {
        // As large as the longest frame two length bytes can declare, so an unfinished frame
        // leaves room for the next recv.
        std::vector<uint8_t> buf(65535);
        size_t held = 0;
        int frames = 0;
        while (frames < count) {
            ssize_t n = ::recv(receiver, buf.data() + held, buf.size() - held, 0);
            if (n <= 0)
                break;
            held += size_t(n);
            size_t at = 0;
            // One recv may bring several frames and a piece of another. With 67-byte frames and
            // 150 bytes held, two are counted, at stops at 134, and the last 16 bytes wait at the
            // front of the buffer for the rest.
            while (held - at >= 3) {
                const size_t flen = size_t(buf[at + 1] | buf[at + 2] << 8);
                if (flen > held - at)
                    break;
                at += flen;
                ++frames;
            }
            std::memmove(buf.data(), buf.data() + at, held - at);
            held -= at;
        }
    });
    for (int i = 0; i < count; ++i)
        detail::SendAll(sender, frame.data(), frame.size());
    // Joined before the clock is read, so the time runs until the last frame is split off, not
    // just until the last write returns.
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(sender);
    ::close(receiver);
    return seconds;
}

// The same count of frames through the layer. The frames are sent from a thread of their own
// because this one has to process messages, which is how read events handed to the main thread get
// run.
double LayerSeconds(const std::vector<uint8_t>& frame, int count, bool syncEvents)
{
    TBlockingTCPServer server;
    // Atomic because the read event may count in the receive thread while this thread polls the
    // total.
    std::atomic<int> frames { 0 };
    TRecvThread* connection = nullptr;
    server.OnClientConnect = [&](TBlockingTCPServer*, TRecvThread* t) {
        t->SetSyncEvents(syncEvents);
        connection = t;
    };
    server.OnClientRead = [&](TBlockingTCPServer*, TRecvThread* t, int) {
        uint8_t header[3];
        std::vector<uint8_t> body;
        // Drains each whole frame per event. The header is only peeked at, so a frame still
        // arriving stays buffered for a later event.
        while (t->DataLength() >= 3) {
            t->PeekData(header, 0, 3);
            const int flen = header[1] | header[2] << 8;
            if (flen > t->DataLength())
                break;
            body.resize(size_t(flen - 3));
            t->ReadData(body.data(), 3, flen - 3);
            frames.fetch_add(1);
        }
    };
    server.Listen(0);
    TBlockingTCPClient client;
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.Connect(false);
    platform::ProcessMessagesFor(5000, [&] { return connection != nullptr; });

    const auto start = Clock::now();
    std::thread sender([&] {
        std::vector<uint8_t> copy = frame;
        for (int i = 0; i < count; ++i)
            client.Send(copy.data(), int(copy.size()));
    });
    platform::ProcessMessagesFor(60000, [&] { return frames.load() >= count; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Joined before the check below can throw, since destroying a running std::thread ends the
    // program.
    sender.join();
    if (frames.load() < count)
        throw std::runtime_error("frames lost");
    client.Disconnect();
    server.Close();
    // Lets the threads of this run finish, for up to five seconds, so they do not disturb the next
    // one timed.
    platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    platform::SetMainThread();
    const int count = small ? 2000 : 200000;
    const int rounds = small ? 2 : 5;
    std::printf("socket layer over loopback, %d frames a run, %d rounds in turn (raw, receive thread, main-thread hand-off)\n",
        count, rounds);
    bool met = true;
    for (size_t body : { size_t(64), size_t(1024), size_t(16384) }) {
        const auto frame = MakeFrame(body);
        const double mb = double(frame.size()) * count / 1e6;
        std::vector<double> raw, thread, main, threadShare, mainShare;
        for (int r = 0; r < rounds; ++r) {
            raw.push_back(RawSeconds(frame, count));
            thread.push_back(LayerSeconds(frame, count, false));
            main.push_back(LayerSeconds(frame, count, true));
            // Both runs carry the same bytes, so the times divide into a share of raw speed: 0.20
            // s raw against 0.25 s through the layer is 0.80.
            threadShare.push_back(raw.back() / thread.back());
            mainShare.push_back(raw.back() / main.back());
        }
        using benchsupport::Median;
        std::printf("frame %5zu B: raw %9.0f frames/s %8.1f MB/s | receive thread %9.0f frames/s %8.1f MB/s (%.2f of raw)"
                    " | main-thread hand-off %9.0f frames/s %8.1f MB/s (%.2f of raw)\n",
            frame.size(), count / Median(raw), mb / Median(raw), count / Median(thread), mb / Median(thread),
            Median(threadShare), count / Median(main), mb / Median(main), Median(mainShare));
        // This bench's own goals: the layer in its receive thread keeps up with raw TCP, and
        // the hand-off to the main thread costs at most half.
        met &= benchsupport::Goal("frame " + std::to_string(frame.size()) + " B, receive thread / raw", Median(threadShare), false, 0.9);
        met &= benchsupport::Goal("frame " + std::to_string(frame.size()) + " B, main-thread hand-off / raw", Median(mainShare), false, 0.5);
    }
    // An unmet goal shows in the text alone; the exit code stays 0.
    std::printf("every goal: %s\n", met ? "met" : "not met");
    return 0;
}
