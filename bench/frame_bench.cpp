// Frames per second and MB/s through encipher, send, receive, decipher and dispatch over
// loopback TCP, against raw loopback TCP carrying the same bytes with the same writes, taken
// in turns round by round (the median of the per-round ratios).
// Usage: frame_bench [--small]
#include "bench/Baselines.h"
#include "core/net/BlockingTCPClient.h"
#include "core/net/BotEncrypty.h"
#include "platform/MainThread.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

// Owns both ends of one loopback connection. A descriptor of -1 means the end was not opened,
// since 0 is a valid descriptor, and the destructor closes only what is open, so a run that throws
// still releases its sockets.
struct Link {
    int sender = -1;
    int receiver = -1;
    ~Link()
    {
        if (sender >= 0)
            ::close(sender);
        if (receiver >= 0)
            ::close(receiver);
    }
};

// Opens a connected pair in a single thread. The kernel completes the handshake into the
// listener's backlog, so connect can return before accept is called.
Link Connect()
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the kernel pick a free one at bind; getsockname then writes
    // the chosen port back into addr for the connect below.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    Link link;
    link.sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(link.sender, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect on 127.0.0.1");
    link.receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return link;
}

// Sends the whole range or returns false. A stream socket may take only part of a write: with
// 1,000 bytes asked and 600 taken, the loop goes on at data + 600 with 400 left.
bool WriteAll(int fd, const uint8_t* data, size_t count)
{
    while (count > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process.
        ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

struct Result {
    double seconds = 0;
    size_t frames = 0;
    size_t bytes = 0;
};

// Receiver: the client's read hook. Sender: the server enciphering in its send lock.
Result Framed(const std::vector<std::vector<uint8_t>>& frames, const uint8_t key[8], size_t totalBytes)
{
    // Declared before the thread that uses its receiving end, and closed only after the join
    // below.
    Link link = Connect();
    // Each end has its own cipher object with the same key, so the sending and receiving threads
    // share no cipher state.
    TBotEncrypty senderCipher, receiverCipher;
    senderCipher.SetSessionKey(key);
    receiverCipher.SetSessionKey(key);
    // Only one thread sends here, so the lock is never contended; it adds the cost of taking it
    // once per frame.
    std::mutex sendLock;

    size_t received = 0, receivedBytes = 0;
    uint32_t checksum = 0;
    // The clock starts before the receiving thread is created, as in Raw, so both sides of the
    // ratio carry the thread's start.
    auto start = Clock::now();
    std::thread receiver([&] {
        TServerDispatcher dispatcher(TCipherRule::FromServer);
        dispatcher.SetCipher(&receiverCipher);
        dispatcher.Register(mtMessage, [&](const TFrame& frame) {
            ++received;
            // The header is added back because the body alone would fall short of totalBytes,
            // which counts whole frames.
            receivedBytes += frame.Body.size() + kFrameHeaderSize;
            // Reading the last byte touches the deciphered body; an empty body has no last byte to
            // read.
            if (!frame.Body.empty())
                checksum += frame.Body.back();
        });
        TFrameBuffer buffer;
        std::vector<uint8_t> chunk(buffer.Capacity());
        // The count is tested after a dispatch, so the loop ends once the last frame has been
        // handled and does not wait in recv for more.
        while (received < frames.size()) {
            // Asks for no more than the free space in the buffer, so the append that follows fits.
            // A partial frame stays in the buffer until later bytes complete it.
            ssize_t n = ::recv(link.receiver, chunk.data(), buffer.Capacity() - buffer.DataLength(), 0);
            if (n <= 0)
                break;
            buffer.Append(chunk.data(), static_cast<size_t>(n));
            if (dispatcher.Dispatch(buffer).Status != TDispatchStatus::Ok)
                break;
        }
    });
    std::vector<uint8_t> wire;
    for (const auto& frame : frames) {
        // Enciphering works in place, so each frame is copied first: the same frames serve every
        // round and the raw run. The copy is part of the measured time.
        wire = frame;
        std::lock_guard lock(sendLock);
        EncipherOutgoing(&senderCipher, wire.data(), static_cast<int>(wire.size()));
        if (!WriteAll(link.sender, wire.data(), wire.size()))
            break;
    }
    // The join comes before the clock is read, so the time covers the last dispatch, and it makes
    // the receiver's counters readable here without a lock.
    receiver.join();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.frames = received;
    r.bytes = receivedBytes;
    if (received != frames.size() || receivedBytes != totalBytes)
        throw std::runtime_error("framed run lost frames");
    (void)checksum;
    return r;
}

// The same, received by the client's own socket class: its receive thread appends to its
// fixed buffer and the read hook dispatches (events in the receive thread).
Result FramedSocketClient(const std::vector<std::vector<uint8_t>>& frames, const uint8_t key[8], size_t totalBytes)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    TBotEncrypty senderCipher, receiverCipher;
    senderCipher.SetSessionKey(key);
    receiverCipher.SetSessionKey(key);
    TServerDispatcher dispatcher(TCipherRule::FromServer);
    dispatcher.SetCipher(&receiverCipher);
    std::mutex doneMutex;
    std::condition_variable done;
    size_t received = 0, receivedBytes = 0;
    // Runs in the receive thread while the sending thread waits on the same counters, hence the
    // mutex. The waiter is woken once, at the last frame.
    dispatcher.Register(mtMessage, [&](const TFrame& frame) {
        std::lock_guard lock(doneMutex);
        ++received;
        receivedBytes += frame.Body.size() + kFrameHeaderSize;
        if (received == frames.size())
            done.notify_all();
    });

    TBlockingTCPClient client;
    // The calling thread sends and then blocks on the condition variable, so the read hook has to
    // run in the receive thread to make progress.
    client.SetSyncEvents(false);
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(ntohs(addr.sin_port));
    // Set before Connect, so the hook is in place when the first bytes arrive.
    client.OnRead = [&](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int) {
        TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*thread);
        dispatcher.Dispatch(source);
    };
    client.Connect(true);
    int sender = ::accept(listener, nullptr, nullptr);
    ::close(listener);

    // Unlike in Framed, the client is already connected when the clock starts, so its setup is not
    // counted.
    auto start = Clock::now();
    std::vector<uint8_t> wire;
    std::mutex sendLock;
    for (const auto& frame : frames) {
        wire = frame;
        std::lock_guard lock(sendLock);
        EncipherOutgoing(&senderCipher, wire.data(), static_cast<int>(wire.size()));
        if (!WriteAll(sender, wire.data(), wire.size()))
            break;
    }
    {
        std::unique_lock lock(doneMutex);
        // The predicate covers the case where the last frame arrived before the wait began. After
        // 60 seconds the wait gives up, and the count check at the end reports the loss.
        done.wait_for(lock, std::chrono::seconds(60), [&] { return received == frames.size(); });
    }
    Result r;
    // Taken before the disconnect and the 200 ms of message handling, so neither counts as
    // transfer time.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.frames = received;
    r.bytes = receivedBytes;
    client.Disconnect();
    ::close(sender);
    // The receive thread hands its disconnect step to the main thread.
    platform::ProcessMessagesFor(200);
    // Checked only after the client and sockets are shut down, so a failed run is cleaned up
    // before it throws.
    if (r.frames != frames.size() || r.bytes != totalBytes)
        throw std::runtime_error("socket-client run lost frames");
    return r;
}

// The baseline: one WriteAll per frame as in the framed runs, but the receiver only counts bytes,
// since a TCP stream keeps no frame boundaries.
Result Raw(const std::vector<std::vector<uint8_t>>& frames, size_t totalBytes)
{
    Link link = Connect();
    size_t receivedBytes = 0;
    auto start = Clock::now();
    std::thread receiver([&] {
        std::vector<uint8_t> chunk(65535);
        while (receivedBytes < totalBytes) {
            ssize_t n = ::recv(link.receiver, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            receivedBytes += static_cast<size_t>(n);
        }
    });
    for (const auto& frame : frames)
        if (!WriteAll(link.sender, frame.data(), frame.size()))
            break;
    receiver.join();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Taken from the input, not counted on arrival; the byte check below is what shows that
    // everything came through.
    r.frames = frames.size();
    r.bytes = receivedBytes;
    if (receivedBytes != totalBytes)
        throw std::runtime_error("raw run lost bytes");
    return r;
}

// Rates come from the seconds in r, with 1 MB as 1,000,000 bytes: 134,217,728 bytes in 0.5 s print
// as 268.4 MB/s.
void Print(const char* name, const Result& r)
{
    std::printf("%-34s %10.0f frames/s %9.1f MB/s  (%zu frames, %.1f MB, %.3f s)\n", name, r.frames / r.seconds,
        r.bytes / r.seconds / 1e6, r.frames, r.bytes / 1e6, r.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    // Done before any run, because FramedSocketClient later processes main-thread messages from
    // this thread.
    platform::SetMainThread();
    const uint8_t key[8] = { 0x3C, 0xA5, 0x17, 0xE2, 0x81, 0x4F, 0xD0, 0x66 };

    struct Mix {
        const char* name;
        size_t minBody, maxBody;
    };
    const Mix mixes[] = { { "chat-sized bodies (16..512 B)", 16, 512 }, { "stream blocks (8,192 B)", 8192, 8192 },
        { "largest frames (32,764 B)", kMaxFrameBody, kMaxFrameBody } };
    // Frames are added until the total reaches the budget, so it may be passed by less than one
    // frame.
    const size_t budget = small ? (4u << 20) : (128u << 20); // bytes per mix
    const int rounds = small ? 2 : 5;
    bool met = true;

    std::printf("frame_bench%s: encipher, send, receive, decipher, dispatch vs raw loopback TCP\n",
        small ? " --small" : "");
    for (const auto& mix : mixes) {
        // A fixed seed, renewed for each mix, gives the same sizes and bytes on every run of the
        // program.
        std::mt19937 random(42);
        std::vector<std::vector<uint8_t>> frames;
        size_t total = 0;
        while (total < budget) {
            // The + 1 makes maxBody reachable: 16..512 gives random() % 497, so 0 to 496 on top of
            // 16. With equal limits the modulus is 1 and the size is constant.
            size_t body = mix.minBody + random() % (mix.maxBody - mix.minBody + 1);
            std::vector<uint8_t> bytes(body);
            for (auto& b : bytes)
                b = static_cast<uint8_t>(random());
            frames.push_back(BuildFrame(mtMessage, bytes));
            total += frames.back().size();
        }
        std::printf("\n%s\n", mix.name);
        Raw(frames, total); // warm up the loopback path
        std::vector<double> raw, framed, viaSocket, framedShare, socketShare;
        Result lastRaw, lastFramed, lastSocket;
        for (int r = 0; r < rounds; ++r) {
            lastRaw = Raw(frames, total);
            lastFramed = Framed(frames, key, total);
            lastSocket = FramedSocketClient(frames, key, total);
            raw.push_back(lastRaw.seconds);
            framed.push_back(lastFramed.seconds);
            viaSocket.push_back(lastSocket.seconds);
            // All runs carry the same bytes, so the inverse ratio of times is the ratio of
            // throughputs: raw 0.10 s against framed 0.16 s gives 0.625.
            framedShare.push_back(lastRaw.seconds / lastFramed.seconds);
            socketShare.push_back(lastRaw.seconds / lastSocket.seconds);
        }
        using benchsupport::Median;
        // The last results keep their counts and take the median times for printing. The ratio is
        // a median of its own, so it need not equal the quotient of the printed rates.
        lastRaw.seconds = Median(raw);
        lastFramed.seconds = Median(framed);
        lastSocket.seconds = Median(viaSocket);
        Print("  raw loopback TCP", lastRaw);
        Print("  framed + enciphered + dispatched", lastFramed);
        Print("  the same via TBlockingTCPClient", lastSocket);
        std::printf("  ratio framed/raw throughput (median of %d rounds' ratios): %.2f (via TBlockingTCPClient %.2f)\n", rounds,
            Median(framedShare), Median(socketShare));
        // This bench's own goal: the link's framing and cipher keep at least half of raw TCP.
        met &= benchsupport::Goal(std::string(mix.name) + ", framed / raw", Median(framedShare), false, 0.5);
        // With &= this goal is evaluated even when the one before it was missed.
        met &= benchsupport::Goal(std::string(mix.name) + ", via TBlockingTCPClient / raw", Median(socketShare), false, 0.5);
    }
    // A missed goal changes this line but not the exit code.
    std::printf("\nevery goal: %s\n", met ? "met" : "not met");
    platform::ShutdownMainThread();
    return 0;
}
