// Outside anchors the benches measure beside their figures, and the way they are taken:
// figure and baseline in turns (A B A B), the median of the per-round ratios, so that a
// machine busy at one moment weighs on both alike.
//
// Baselines speak plain POSIX sockets on 127.0.0.1 with Nagle off, as a small C program
// would: a raw copy, the block-stream window protocol (blocks with a short header, at most
// a window of them unacknowledged, each acknowledged), and an echo behind a relay (the two
// hops of a frame through the server). A relay that stands for the server where frames
// pass it deciphers each frame from one link and enciphers it for the other, as the server
// must, and its ends encipher what they send it and decipher what it sends them (the link
// cipher, the same code the client uses). Threads: each baseline runs its own threads and
// joins them before it returns.
#pragma once
#include "core/net/BotEncrypty.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace benchsupport {

using BenchClock = std::chrono::steady_clock;

inline double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TInterleaved {
    double figure = 0, baseline = 0;   // medians of the rounds
    double ratio = 0;                  // median of figure / baseline, round by round
    std::vector<double> ratios;
};

// rounds x (figure, baseline), in turns; each returns its measure (a rate or a time).
inline TInterleaved Interleave(int rounds, const std::function<double()>& figure, const std::function<double()>& baseline)
{
    std::vector<double> f, b;
    TInterleaved r;
    for (int i = 0; i < rounds; ++i) {
        f.push_back(figure());
        b.push_back(baseline());
        r.ratios.push_back(b.back() > 0 ? f.back() / b.back() : 0);
    }
    r.figure = Median(f);
    r.baseline = Median(b);
    r.ratio = Median(r.ratios);
    return r;
}

// A goal beside its figure: "  goal: WHAT VALUE <= GOAL: met" (atMost: the figure must not
// exceed the goal; otherwise it must reach it). Returns whether it was met.
inline bool Goal(const std::string& what, double value, bool atMost, double goal)
{
    const bool met = atMost ? value <= goal : value >= goal;
    std::printf("  goal: %s %.3g %s %.3g: %s\n", what.c_str(), value, atMost ? "<=" : ">=", goal, met ? "met" : "not met");
    std::fflush(stdout);
    return met;
}

// ---- plain sockets ----

inline void NoNagle(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on 127.0.0.1 and its port.
inline int ListenLoopback(uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline int ConnectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect on 127.0.0.1");
    NoNagle(fd);
    return fd;
}

// A connected pair of loopback sockets: first the connecting end, then the accepted one.
inline std::pair<int, int> LoopbackPair()
{
    uint16_t port = 0;
    const int listener = ListenLoopback(port);
    const int out = ConnectLoopback(port);
    const int in = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    NoNagle(in);
    return { out, in };
}

inline bool SendAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool RecvAll(int fd, void* data, size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Frames on a link to the relay: a 3-byte header (type, little-endian length with the
// header) and a body the link cipher enciphers; each link and direction keeps its own state,
// all starting from this key.
inline constexpr uint8_t kLinkKey[8] = { 0x3C, 0xA5, 0x17, 0xE2, 0x81, 0x4F, 0xD0, 0x66 };
inline constexpr size_t kFrameHeader = 3;

inline size_t FrameLengthAt(const char* p)
{
    return static_cast<uint8_t>(p[1]) | static_cast<size_t>(static_cast<uint8_t>(p[2])) << 8;
}

// Enciphers one whole frame's body (after its header) with the state key, as a link does.
inline void EncipherFrame(uint8_t key[8], uint8_t* frame, size_t length)
{
    talvane::TBotEncrypty::EncryptWith(key, frame + kFrameHeader, static_cast<int>(length - kFrameHeader));
}

// Copies each direction between two sockets until either closes, as a relaying server's
// connections do; joins in the destructor. Framed: every complete frame of a read is
// deciphered with the state of the link it came from, its 5 bytes after the header (where the
// server's frames name the peer) rewritten, and enciphered for the other link; the frames
// of one read leave in one write. Plain: the bytes are copied as they come.
class TRelay {
public:
    TRelay(int a, int b, bool framed = false)
        : a_(a), b_(b)
    {
        up_ = std::thread([this, framed] { framed ? Relay(a_, b_) : Copy(a_, b_); });
        down_ = std::thread([this, framed] { framed ? Relay(b_, a_) : Copy(b_, a_); });
    }
    ~TRelay()
    {
        ::shutdown(a_, SHUT_RDWR);
        ::shutdown(b_, SHUT_RDWR);
        Wait();
        ::close(a_);
        ::close(b_);
    }
    // Until both directions ended (each end closed its side).
    void Wait()
    {
        if (up_.joinable())
            up_.join();
        if (down_.joinable())
            down_.join();
    }

private:
    static void Copy(int from, int to)
    {
        std::vector<char> buf(65536);
        for (;;) {
            const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
            if (n <= 0 || !SendAll(to, buf.data(), static_cast<size_t>(n))) break;
        }
        ::shutdown(to, SHUT_WR);
    }
    static void Relay(int from, int to)
    {
        uint8_t inKey[8], outKey[8];
        std::memcpy(inKey, kLinkKey, 8);
        std::memcpy(outKey, kLinkKey, 8);
        std::vector<char> in(65536), out;
        size_t held = 0;
        for (;;) {
            const ssize_t n = ::recv(from, in.data() + held, in.size() - held, 0);
            if (n <= 0)
                break;
            held += static_cast<size_t>(n);
            size_t at = 0;
            out.clear();
            while (held - at >= kFrameHeader) {
                const size_t length = FrameLengthAt(in.data() + at);
                if (length < kFrameHeader || held - at < length)
                    break;
                char* frame = in.data() + at;
                auto* body = reinterpret_cast<uint8_t*>(frame + kFrameHeader);
                const int count = static_cast<int>(length - kFrameHeader);
                talvane::TBotEncrypty::DecryptWith(inKey, body, count);
                if (count >= 5)
                    std::memcpy(body, "\5peer", 5);
                talvane::TBotEncrypty::EncryptWith(outKey, body, count);
                out.insert(out.end(), frame, frame + length);
                at += length;
            }
            std::memmove(in.data(), in.data() + at, held - at);
            held -= at;
            if (!out.empty() && !SendAll(to, out.data(), out.size()))
                break;
        }
        ::shutdown(to, SHUT_WR);
    }
    int a_, b_;
    std::thread up_, down_;
};

// What one part of a transfer cost: CPU seconds (user and system), the times it waited
// (voluntary context switches: a wake-up each) and the times it was preempted, to be set
// against the bytes it moved.
struct TPartCost {
    double cpuSeconds = 0;
    long switches = 0;
    long preempted = 0;
    double userSeconds = 0;   // of cpuSeconds, outside the kernel
    static TPartCost Of(const rusage& u)
    {
        const double user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
        return { user + static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6, u.ru_nvcsw, u.ru_nivcsw, user };
    }
    static TPartCost Now(int who)
    {
        rusage u {};
        ::getrusage(who, &u);
        return Of(u);
    }
    TPartCost operator-(const TPartCost& o) const
    {
        return { cpuSeconds - o.cpuSeconds, switches - o.switches, preempted - o.preempted, userSeconds - o.userSeconds };
    }
};

// The parts of a transfer in processes apart: sending end, relay (none when direct), receiving end.
struct TPartsCost {
    TPartCost sender, relay, receiver;
};

// Two connected ends, directly or through a relay (sender <-> relay <-> receiver).
// Apart: the relay runs in a process of its own, as a server does.
struct TLink {
    int sender = -1, receiver = -1;
    std::unique_ptr<TRelay> relay;
    pid_t relayProcess = -1;
    explicit TLink(bool relayed, bool framed = false, bool apart = false)
    {
        auto [s, r1] = LoopbackPair();
        sender = s;
        if (!relayed) {
            receiver = r1;
            return;
        }
        auto [r2, d] = LoopbackPair();
        receiver = d;
        if (!apart) {
            relay = std::make_unique<TRelay>(r1, r2, framed);
            return;
        }
        relayProcess = ::fork();
        if (relayProcess == 0) {
            // Only the relay's ends stay open here, so each direction ends when its peer closes.
            ::close(sender);
            ::close(receiver);
            {
                TRelay r(r1, r2, framed);
                r.Wait();
            }
            ::_exit(0);
        }
        ::close(r1);
        ::close(r2);
    }
    ~TLink()
    {
        ::close(sender);
        ::close(receiver);
        relay.reset();
        WaitRelay();
    }
    // Waits for the relay process (apart) and keeps what it cost.
    void WaitRelay()
    {
        if (relayProcess <= 0)
            return;
        rusage u {};
        ::wait4(relayProcess, nullptr, 0, &u);
        relayCost = TPartCost::Of(u);
        relayProcess = -1;
    }
    TPartCost relayCost;
};

// ---- baselines ----

// The bytes of src copied into dst over a loopback socket in 64 KiB pieces; seconds.
inline double RawCopySeconds(const std::string& src, const std::string& dst, int64_t size)
{
    TLink link(false);
    const auto start = BenchClock::now();
    std::thread reader([&] {
        const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> buf(65536);
        for (int64_t got = 0; got < size;) {
            const ssize_t n = ::recv(link.receiver, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            (void)!::write(fd, buf.data(), static_cast<size_t>(n));
            got += n;
        }
        ::close(fd);
    });
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0 || !SendAll(link.sender, buf.data(), static_cast<size_t>(n))) break;
    }
    ::close(fd);
    reader.join();
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The block-stream window protocol in plain C, as well as a program of that wire can run it:
// src read in blocks of blockSize, each sent with a 12-byte header (type, length, peer and
// stream ID, block number), at most `window` blocks unacknowledged, each acknowledged by the
// receiver with a 15-byte frame once written into dst; direct, or relayed through a framed
// relay (two hops each way, the link cipher at both ends and in the relay, as through the
// server). Reads and writes are joined as the stream joins them: the sender reads the blocks
// the window allows in one read and sends them in one write, and takes every acknowledgement
// that has come in one read; the receiver takes every frame of one read, writes neighbouring
// blocks in one write and sends their acknowledgements in one write. With a zlib level (not
// kStoredBlocks) each block goes deflated at that level and is inflated before it is
// written, as the stream does for such files. Seconds.
inline constexpr int kStoredBlocks = -2;
// Apart: the receiver and the relay each run in a process of their own, started before the
// clock, as the client's two ends and the server do (switching between processes costs more
// than between the threads of one).
inline double WindowProtocolSeconds(const std::string& src, const std::string& dst, int64_t size, size_t blockSize,
    int window, bool relayed, int zlibLevel = kStoredBlocks, bool apart = false, TPartsCost* cost = nullptr)
{
    constexpr size_t kHeader = 12, kAck = 15;
    const bool compressed = zlibLevel != kStoredBlocks;
    TLink link(relayed, true, apart);
    uint8_t senderOut[8], senderIn[8], receiverOut[8], receiverIn[8];
    for (uint8_t* key : { senderOut, senderIn, receiverOut, receiverIn })
        std::memcpy(key, kLinkKey, 8);
    auto encipher = [relayed](uint8_t* key, char* frame, size_t length) {
        if (relayed)
            talvane::TBotEncrypty::EncryptWith(key, reinterpret_cast<uint8_t*>(frame) + kFrameHeader, static_cast<int>(length - kFrameHeader));
    };
    auto decipher = [relayed](uint8_t* key, char* frame, size_t length) {
        if (relayed)
            talvane::TBotEncrypty::DecryptWith(key, reinterpret_cast<uint8_t*>(frame) + kFrameHeader, static_cast<int>(length - kFrameHeader));
    };
    const auto start = BenchClock::now();
    const int64_t blocks = (size + static_cast<int64_t>(blockSize) - 1) / static_cast<int64_t>(blockSize);
    auto blockLength = [&](int64_t b) {
        return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(blockSize), size - b * static_cast<int64_t>(blockSize)));
    };
    auto receive = [&] {
        const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> in(65536);
        std::vector<char> plain(static_cast<size_t>(window) * blockSize * 4 + 65536);
        std::vector<char> acks;
        size_t held = 0;
        z_stream z {};
        if (compressed && inflateInit(&z) != Z_OK) return;
        for (int64_t got = 0; got < blocks;) {
            const ssize_t r = ::recv(link.receiver, in.data() + held, in.size() - held, 0);
            if (r <= 0) break;
            held += static_cast<size_t>(r);
            size_t at = 0, staged = 0;
            int64_t runStart = -1, runNext = -1;
            acks.clear();
            auto writeRun = [&] {
                if (staged)
                    (void)!::pwrite(fd, plain.data(), staged, runStart * static_cast<int64_t>(blockSize));
                staged = 0;
                runStart = -1;
            };
            bool bad = false;
            while (held - at >= kFrameHeader) {
                char* frame = in.data() + at;
                const size_t length = FrameLengthAt(frame);
                if (length < kHeader || held - at < length) break;
                decipher(receiverIn, frame, length);
                uint32_t b32;
                std::memcpy(&b32, frame + 8, sizeof b32);
                const int64_t b = b32;
                const size_t n = blockLength(b);
                if (runStart >= 0 && (b != runNext || staged + n > plain.size()))
                    writeRun();
                if (runStart < 0)
                    runStart = runNext = b;
                if (compressed) {
                    inflateReset(&z);
                    z.next_in = reinterpret_cast<Bytef*>(frame + kHeader);
                    z.avail_in = static_cast<uInt>(length - kHeader);
                    z.next_out = reinterpret_cast<Bytef*>(plain.data() + staged);
                    z.avail_out = static_cast<uInt>(n);
                    if (inflate(&z, Z_FINISH) != Z_STREAM_END) { bad = true; break; }
                } else {
                    std::memcpy(plain.data() + staged, frame + kHeader, n);
                }
                staged += n;
                ++runNext;
                char ack[kAck] = { 66, static_cast<char>(kAck) };
                std::memcpy(ack + 3, "\5peer", 5);
                std::memcpy(ack + 8, &b32, sizeof b32);
                encipher(receiverOut, ack, kAck);
                acks.insert(acks.end(), ack, ack + kAck);
                at += length;
                ++got;
            }
            if (bad) break;
            writeRun();
            std::memmove(in.data(), in.data() + at, held - at);
            held -= at;
            if (!acks.empty() && !SendAll(link.receiver, acks.data(), acks.size())) break;
        }
        if (compressed) inflateEnd(&z);
        ::close(fd);
    };
    std::thread receiver;
    pid_t receiverProcess = -1;
    if (apart) {
        receiverProcess = ::fork();
        if (receiverProcess == 0) {
            ::close(link.sender);
            receive();
            ::_exit(0);
        }
    } else {
        receiver = std::thread(receive);
    }
    const auto clockStart = apart ? BenchClock::now() : start;
    const TPartCost senderStart = TPartCost::Now(RUSAGE_THREAD);
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    const size_t frameRoom = kHeader + compressBound(static_cast<uLong>(blockSize));
    std::vector<char> plain(static_cast<size_t>(window) * blockSize), out(static_cast<size_t>(window) * frameRoom);
    std::vector<char> acks(65536);
    size_t ackHeld = 0;
    int64_t next = 0, acked = 0;
    int inFlight = 0;
    z_stream z {};
    if (compressed && deflateInit(&z, zlibLevel) != Z_OK) throw std::runtime_error("zlib unavailable");
    bool failed = false;
    while (acked < blocks && !failed) {
        // The blocks the window allows: one read, one write.
        const int64_t count = std::min<int64_t>(window - inFlight, blocks - next);
        if (count > 0) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(count * static_cast<int64_t>(blockSize), size - next * static_cast<int64_t>(blockSize)));
            if (::pread(fd, plain.data(), want, next * static_cast<int64_t>(blockSize)) != static_cast<ssize_t>(want)) break;
            size_t joined = 0;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t b = next + k;
                const size_t n = blockLength(b);
                char* frame = out.data() + joined;
                const char* data = plain.data() + k * static_cast<int64_t>(blockSize);
                size_t body = n;
                if (compressed) {
                    deflateReset(&z);
                    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                    z.avail_in = static_cast<uInt>(n);
                    z.next_out = reinterpret_cast<Bytef*>(frame + kHeader);
                    z.avail_out = static_cast<uInt>(frameRoom - kHeader);
                    if (deflate(&z, Z_FINISH) != Z_STREAM_END) { failed = true; break; }
                    body = frameRoom - kHeader - z.avail_out;
                } else {
                    std::memcpy(frame + kHeader, data, n);
                }
                frame[0] = 65;
                const uint16_t length = static_cast<uint16_t>(kHeader + body);
                std::memcpy(frame + 1, &length, 2);
                std::memcpy(frame + 3, "\5peer", 5);
                const uint32_t b32 = static_cast<uint32_t>(b);
                std::memcpy(frame + 8, &b32, sizeof b32);
                encipher(senderOut, frame, length);
                joined += length;
            }
            if (failed || !SendAll(link.sender, out.data(), joined)) break;
            next += count;
            inFlight += static_cast<int>(count);
        }
        // Every acknowledgement that has come, in one read.
        const ssize_t r = ::recv(link.sender, acks.data() + ackHeld, acks.size() - ackHeld, 0);
        if (r <= 0) break;
        ackHeld += static_cast<size_t>(r);
        size_t at = 0;
        while (ackHeld - at >= kAck) {
            decipher(senderIn, acks.data() + at, kAck);
            at += kAck;
            ++acked;
            --inFlight;
        }
        std::memmove(acks.data(), acks.data() + at, ackHeld - at);
        ackHeld -= at;
    }
    if (compressed) deflateEnd(&z);
    ::close(fd);
    if (cost)
        cost->sender = TPartCost::Now(RUSAGE_THREAD) - senderStart;
    if (apart) {
        rusage u {};
        ::wait4(receiverProcess, nullptr, 0, &u);
        if (cost)
            cost->receiver = TPartCost::Of(u);
    } else {
        receiver.join();
    }
    const double seconds = std::chrono::duration<double>(BenchClock::now() - clockStart).count();
    if (cost && apart) {
        // Both ends shut so the relay's directions end.
        ::shutdown(link.sender, SHUT_RDWR);
        ::shutdown(link.receiver, SHUT_RDWR);
        link.WaitRelay();
        cost->relay = link.relayCost;
    }
    return seconds;
}

// The acknowledged-stream exchange in plain C: src read in blocks of blockSize, each sent
// with a 17-byte header and answered by a 15-byte acknowledgement before the next one goes
// (one block in flight), as a network-disk upload runs. Seconds.
inline double StopAndWaitSeconds(const std::string& src, int64_t size, size_t blockSize)
{
    constexpr size_t kHeader = 17, kAck = 15;
    TLink link(false);
    const auto start = BenchClock::now();
    const int64_t blocks = (size + static_cast<int64_t>(blockSize) - 1) / static_cast<int64_t>(blockSize);
    std::thread receiver([&] {
        std::vector<char> frame(kHeader + blockSize);
        char ack[kAck] = {};
        for (int64_t b = 0; b < blocks; ++b) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(blockSize), size - b * static_cast<int64_t>(blockSize)));
            if (!RecvAll(link.receiver, frame.data(), kHeader + n)) break;
            const int64_t next = b * static_cast<int64_t>(blockSize) + static_cast<int64_t>(n);
            std::memcpy(ack + 7, &next, sizeof next);
            if (!SendAll(link.receiver, ack, kAck)) break;
        }
    });
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> frame(kHeader + blockSize);
    char ack[kAck];
    // The file is read in large pieces, each block copied out of them: a read per block
    // would add a system call to every round trip.
    constexpr size_t kPiece = 1 << 20;
    std::vector<char> piece(std::max(kPiece, blockSize));
    size_t pieceAt = 0, pieceHeld = 0;
    for (int64_t b = 0; b < blocks; ++b) {
        if (pieceHeld - pieceAt < blockSize) {
            std::memmove(piece.data(), piece.data() + pieceAt, pieceHeld - pieceAt);
            pieceHeld -= pieceAt;
            pieceAt = 0;
            const ssize_t got = ::read(fd, piece.data() + pieceHeld, piece.size() - pieceHeld);
            if (got > 0)
                pieceHeld += static_cast<size_t>(got);
        }
        const ssize_t n = static_cast<ssize_t>(std::min(blockSize, pieceHeld - pieceAt));
        if (n <= 0) break;
        std::memcpy(frame.data() + kHeader, piece.data() + pieceAt, static_cast<size_t>(n));
        pieceAt += static_cast<size_t>(n);
        frame[0] = 19;
        const uint16_t length = static_cast<uint16_t>(kHeader + static_cast<size_t>(n));
        std::memcpy(frame.data() + 1, &length, 2);
        const int64_t offset = b * static_cast<int64_t>(blockSize);
        std::memcpy(frame.data() + 7, &offset, sizeof offset);
        if (!SendAll(link.sender, frame.data(), kHeader + static_cast<size_t>(n)) || !RecvAll(link.sender, ack, kAck)) break;
    }
    ::close(fd);
    receiver.join();
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// A sender linked through a relay to an echo behind it (sender -> relay -> echo -> relay ->
// sender, the hops of a chat message and its acknowledgement through the server), opened once
// before anything is timed; a thread of its own takes the copies as they come back.
class TRelayedEcho {
public:
    explicit TRelayedEcho(size_t frameSize)
        : link_(true)
        , frame_(frameSize, 'x')
    {
        echo_ = std::thread([this] {
            std::vector<char> buf(65536);
            for (;;) {
                const ssize_t n = ::recv(link_.receiver, buf.data(), buf.size(), 0);
                if (n <= 0 || !SendAll(link_.receiver, buf.data(), static_cast<size_t>(n)))
                    break;
            }
        });
        reader_ = std::thread([this] {
            std::vector<char> buf(65536);
            size_t bytes = 0;
            for (;;) {
                const ssize_t n = ::recv(link_.sender, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                bytes += static_cast<size_t>(n);
                const auto now = BenchClock::now();
                std::lock_guard lock(mutex_);
                while (back_.size() < bytes / frame_.size())
                    back_.push_back(now);
                changed_.notify_all();
            }
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        });
    }
    ~TRelayedEcho()
    {
        ::shutdown(link_.sender, SHUT_RDWR);
        ::shutdown(link_.receiver, SHUT_RDWR);
        echo_.join();
        reader_.join();
    }
    TRelayedEcho(const TRelayedEcho&) = delete;
    TRelayedEcho& operator=(const TRelayedEcho&) = delete;

    // count frames written one after another from this thread, each timed from its own write
    // until its copy is back; ms (empty when the link failed). joined: the first frame alone,
    // the rest in one write, all timed from that write: the path's own latency for a burst,
    // without a write per frame racing the relay's threads for the cores.
    std::vector<double> Burst(int count, bool joined = false)
    {
        size_t first;
        {
            std::lock_guard lock(mutex_);
            first = back_.size();
        }
        std::vector<BenchClock::time_point> sent(static_cast<size_t>(count));
        if (joined) {
            const size_t rest = frame_.size() * (sent.size() - 1);
            while (joined_.size() < rest)
                joined_.insert(joined_.end(), frame_.begin(), frame_.end());
            sent[0] = BenchClock::now();
            if (!SendAll(link_.sender, frame_.data(), frame_.size()))
                return {};
            std::fill(sent.begin() + 1, sent.end(), BenchClock::now());
            if (rest > 0 && !SendAll(link_.sender, joined_.data(), rest))
                return {};
        } else {
            for (auto& t : sent) {
                t = BenchClock::now();
                if (!SendAll(link_.sender, frame_.data(), frame_.size()))
                    return {};
            }
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || back_.size() >= first + sent.size(); });
        if (back_.size() < first + sent.size())
            return {};
        std::vector<double> times;
        for (size_t i = 0; i < sent.size(); ++i)
            times.push_back(std::chrono::duration<double, std::milli>(back_[first + i] - sent[i]).count());
        return times;
    }

private:
    TLink link_;
    std::vector<char> frame_, joined_;
    std::thread echo_, reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BenchClock::time_point> back_;   // when each frame came back, in order
    bool closed_ = false;
};

} // namespace benchsupport
