// A minimal disk server for the network-disk benchmarks: one disk connection that accepts any
// login, answers a listing request with prepared frames and takes uploads block by block, an HTTP listener that serves one
// body from memory, and the raw loopback TCP transfer the figures are compared with.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/disk/TalvaneNetWorkDiskProtocol.h"
#include "core/net/TalvaneProtocol.h"

namespace netdiskbench {

using Clock = std::chrono::steady_clock;

// Binds with port 0, so the kernel picks a free port, and returns that number through port. The
// caller owns the returned descriptor; a failed bind or listen throws.
inline int ListenLoopback(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // The chosen port is known only after the bind, so it is read back from the socket here.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The connect finishes as soon as the kernel queues it on the listener, so it does not wait for
// the other side to call accept. The caller closes the descriptor.
inline int ConnectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect on 127.0.0.1");
    return fd;
}

// One send may take only part of the data, so this loops until all of it is handed over.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would end the
// process.
inline bool WriteAll(int fd, const void* data, size_t count)
{
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Resident memory of this process in bytes.
inline long long ResidentBytes()
{
    long long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first two fields of statm are total and resident size, both in pages, hence the page
        // size factor below. The result is 0 when they cannot be read.
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The listing frames of directory 0 holding count entries (directories and files alternating).
inline std::vector<std::vector<uint8_t>> ListingFrames(int count, size_t& wireBytes)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        // A directory takes seven lines, the last one empty, and a file nine. For i = 3 this gives
        // ID 100003, "report 3.doc" and size 111.
        if (i % 2 == 0)
            text += "0\n" + std::to_string(100000 + i) + "\nfolder " + std::to_string(i) + "\n45000.5\n0\n0\n\n";
        else
            text += "1\n" + std::to_string(100000 + i) + "\nreport " + std::to_string(i) + ".doc\n"
                + std::to_string(i * 37) + "\n45000.5\n45001.25\n1\n0\nann$bob\n";
    }
    // The text is cut by bytes, not by entries, so one entry may straddle two frames and a reader
    // has to join the parts before splitting lines.
    const size_t part = 32000;
    // Rounds up: 32000 bytes make one part, 32001 make two. A count of 0 makes no parts, so the
    // returned list is empty.
    const size_t parts = (text.size() + part - 1) / part;
    std::vector<std::vector<uint8_t>> frames;
    wireBytes = 0;
    for (size_t i = 0; i < parts; ++i) {
        talvane::TFrameWriter w(talvane::nwdList);
        // Each frame carries the total and its own number counted from 1. Both are 16 bits wide,
        // which limits how long a listing can be.
        w.ShortString("root").U32(0).U32(0).DateTime(45000.0).U16(static_cast<uint16_t>(parts))
            .U16(static_cast<uint16_t>(i + 1)).Bytes(std::string_view(text).substr(i * part, part));
        frames.push_back(w.Finish());
        wireBytes += frames.back().size();
    }
    return frames;
}

// Runs one thread per listener, and each thread serves one connection at a time; a second client
// waits in the backlog until the first has gone.
class BenchDiskServer {
public:
    BenchDiskServer(std::vector<std::vector<uint8_t>> listing, std::string httpBody)
        : listing_(std::move(listing))
        , body_(std::move(httpBody))
    {
        // Both listeners open before either thread starts: the threads accept on them, and the
        // login answer needs httpPort_.
        disk_ = ListenLoopback(diskPort_);
        http_ = ListenLoopback(httpPort_);
        diskThread_ = std::thread([this] { ServeDisk(); });
        httpThread_ = std::thread([this] { ServeHttp(); });
    }
    ~BenchDiskServer()
    {
        // The flag goes up before the shutdowns, so a thread woken from accept or recv finds it
        // set. The listeners are closed only after the joins, while no thread can still use them.
        // An HTTP exchange in progress is not cut off, so its client must finish for the join to
        // return.
        stop_.store(true);
        ::shutdown(disk_, SHUT_RDWR);
        ::shutdown(http_, SHUT_RDWR);
        if (conn_ >= 0)
            ::shutdown(conn_, SHUT_RDWR);
        diskThread_.join();
        httpThread_.join();
        ::close(disk_);
        ::close(http_);
    }
    int DiskPort() const { return diskPort_; }
    // Sums the byte counts stated in the stream blocks, including blocks that fail the check and
    // blocks sent twice.
    int64_t Uploaded() const { return uploaded_.load(); }
    // Uploads are checked block by block against these bytes (kept by the caller); set before
    // an upload starts, with the counts cleared.
    void ExpectUpload(const std::string* bytes)
    {
        // This pointer is not atomic, unlike the counters, so it must not change while blocks
        // arrive. Null turns the content check off.
        expected_ = bytes;
        uploaded_ = 0;
        badBlocks_ = 0;
    }
    int64_t BadBlocks() const { return badBlocks_.load(); }

private:
    void ServeDisk()
    {
        while (!stop_.load()) {
            int c = ::accept(disk_, nullptr, nullptr);
            if (c < 0)
                return;
            // Published so that the destructor can shut this connection down and wake the recv
            // below.
            conn_ = c;
            // Frames are taken from where the last one ended; what is left of a read moves to
            // the front once per read, as a receiver in C would keep its buffer.
            std::vector<uint8_t> buffer;
            std::vector<uint8_t> chunk(64 * 1024);
            ssize_t n;
            while ((n = ::recv(c, chunk.data(), chunk.size(), 0)) > 0) {
                buffer.insert(buffer.end(), chunk.data(), chunk.data() + n);
                uint8_t type;
                size_t length;
                size_t at = 0;
                // A read may hold several frames and a piece of the next. With two and a half
                // frames this runs twice, and the half stays in buffer until more bytes arrive.
                while (talvane::ScanNetWorkDiskFrame(buffer.data() + at, buffer.size() - at, type, length)
                    == talvane::TNWDFrameScan::Complete) {
                    const uint8_t* frame = buffer.data() + at;
                    at += length;
                    if (type == talvane::nwdLogin) {
                        auto f = talvane::TFrameWriter(talvane::nwdLogin).Byte(0).U16(1000).I64(0)
                            .Bytes("http://127.0.0.1:" + std::to_string(httpPort_) + "/d").Finish();
                        WriteAll(c, f.data(), f.size());
                    } else if (type == talvane::nwdList) {
                        // The same prepared frames go out whichever directory was asked for.
                        for (const auto& f : listing_)
                            WriteAll(c, f.data(), f.size());
                    } else if (type == talvane::nwdUpload && length >= 19) {
                        // [directory][size][uploader's ID][name] -> [uploader][stream 1][file 2]
                        uint32_t uploader = 0;
                        // The ID fills bytes 15 to 18, hence the minimum length of 19. It is
                        // copied out because its address in the buffer may be unaligned.
                        std::memcpy(&uploader, frame + 15, 4);
                        // Every upload gets stream 1, the number the acknowledgements below also
                        // use, so uploads are meant to run one after another.
                        auto f = talvane::TFrameWriter(talvane::nwdUpload).U32(uploader).U32(1).U32(2).Finish();
                        WriteAll(c, f.data(), f.size());
                    } else if (type == talvane::nwdStreamData && length >= 17) {
                        int64_t offset = 0;
                        uint16_t count = 0;
                        // The offset is in bytes 7 to 14, the count in 15 and 16, and the data
                        // starts at 17. A block of 1000 bytes therefore needs a frame of at least
                        // 1017, which is tested before the data is compared.
                        std::memcpy(&offset, frame + 7, 8);
                        std::memcpy(&count, frame + 15, 2);
                        uploaded_ += count;
                        // Every block is checked against the bytes that were sent.
                        if (expected_ && (length < 17u + count || offset < 0
                                || size_t(offset) + count > expected_->size()
                                || std::memcmp(frame + 17, expected_->data() + offset, count) != 0))
                            ++badBlocks_;
                        // Acknowledges the position just past the block: offset 4096 with 1024
                        // bytes answers 5120. A bad block is acknowledged too, so the upload
                        // carries on and the mismatch shows only in BadBlocks.
                        auto f = talvane::TFrameWriter(talvane::nwdStreamAck).U32(1).I64(offset + count).Finish();
                        WriteAll(c, f.data(), f.size());
                    } else if (type == talvane::nwdEcho) {
                        auto f = talvane::TFrameWriter(talvane::nwdEcho).Finish();
                        WriteAll(c, f.data(), f.size());
                    }
                }
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(at));
            }
            conn_ = -1;
            ::close(c);
        }
    }
    // Answers with the same body whatever the request's method or path, one request per
    // connection.
    void ServeHttp()
    {
        while (!stop_.load()) {
            int c = ::accept(http_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string head;
            char chunk[4096];
            // The header's end can be split across reads, so the search covers everything gathered
            // so far.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                head.append(chunk, static_cast<size_t>(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size())
                + "\r\nConnection: close\r\n\r\n";
            if (WriteAll(c, answer.data(), answer.size()))
                WriteAll(c, body_.data(), body_.size());
            ::shutdown(c, SHUT_WR);
            // Reads until the client closes. Closing with unread input could make TCP reset the
            // connection and lose the end of the body.
            while (::recv(c, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(c);
        }
    }

    std::vector<std::vector<uint8_t>> listing_;
    std::string body_;
    int disk_ = -1, http_ = -1;
    // The HTTP port has no accessor; clients learn it from the address in the login answer.
    int diskPort_ = 0, httpPort_ = 0;
    std::atomic<int> conn_ { -1 };
    std::atomic<bool> stop_ { false };
    std::atomic<int64_t> uploaded_ { 0 }, badBlocks_ { 0 };
    const std::string* expected_ = nullptr;
    std::thread diskThread_, httpThread_;
};

// Seconds to carry count bytes over raw loopback TCP from memory into a sink (a file when
// sinkFd >= 0), written in chunk-sized pieces.
inline double RawLoopback(const std::string& bytes, int sinkFd, size_t chunk = 256 * 1024)
{
    int port = 0;
    // Listening before the sender starts means its connect cannot be refused for arriving early.
    int listener = ListenLoopback(port);
    // The clock starts here, so the figure includes starting the thread and connecting.
    const auto start = Clock::now();
    std::thread sender([&] {
        int fd = ConnectLoopback(port);
        // The last piece may be shorter: 600 KiB in 256 KiB chunks goes as 256, 256 and 88. A
        // chunk of 0 would never advance.
        for (size_t pos = 0; pos < bytes.size(); pos += chunk)
            if (!WriteAll(fd, bytes.data() + pos, std::min(chunk, bytes.size() - pos)))
                break;
        ::close(fd);
    });
    int receiver = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(chunk);
    size_t received = 0;
    ssize_t n;
    // The sender's close ends this loop, as recv then returns 0.
    while ((n = ::recv(receiver, buffer.data(), buffer.size(), 0)) > 0) {
        received += static_cast<size_t>(n);
        // Writing to the sink counts towards the time, but nothing is synced to disk. A short
        // write is treated as a failure.
        if (sinkFd >= 0 && ::write(sinkFd, buffer.data(), static_cast<size_t>(n)) != n)
            throw std::runtime_error("write");
    }
    sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(receiver);
    ::close(listener);
    // The sender stops quietly when a write fails, so this comparison is what reveals an
    // incomplete transfer.
    if (received != bytes.size())
        throw std::runtime_error("raw loopback lost bytes");
    return seconds;
}

} // namespace netdiskbench
