// Helpers for socket tests: free ports, bounded waits that pump the main thread, a
// scripted TCP server whose connections a test drives byte by byte (proxies that split or
// garble replies, peers that reset), an echo server, temporary folders and child processes.
// Everything listens on 127.0.0.1 only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sockettest {

// True where every test must run (the environment has CI=true): a helper server that does
// not start there is a broken machine, not a reason to test less.
bool EverythingMustRun();

// Skips the test for a missing helper (a proxy that did not start), except where
// everything must run: then the test fails.
#define TALVANE_SKIP_UNLESS_CI(message)                                                       \
    do {                                                                                       \
        if (::sockettest::EverythingMustRun()) GTEST_FAIL() << message << " (CI=true)";        \
        else GTEST_SKIP() << message;                                                          \
    } while (0)

// A port that was free a moment ago on 127.0.0.1.
int FreeTcpPort();
// A listening socket on 127.0.0.1:port (0: a free one), close-on-exec and reusable at once;
// port is the one it took. Throws std::runtime_error naming who when it cannot listen.
int ListenOnLoopback(int backlog, uint16_t& port, const char* who);
// True once something accepts connections on 127.0.0.1:port (bounded by ms).
bool WaitForTcpListen(int port, int ms);
// Pumps the main thread until pred holds or ms pass; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int ms = 20000);
// Pumps until every thread whose join an owner left to the pump is joined (the others are
// joined by their owners' destructors).
bool WaitSocketThreadsEnded(int ms = 20000);
// Threads of this process that are running now.
int LiveThreads();

// Blocking I/O on one accepted (or connected) socket, for the scripted side of a test.
class ScriptedConnection {
public:
    explicit ScriptedConnection(int fd) : fd_(fd) { }
    ~ScriptedConnection();
    int fd() const { return fd_; }
    bool ReadExact(size_t n, std::string& out);
    // Reads until delim has been read (delim included); false at the end of the stream or
    // past max bytes.
    bool ReadUntil(const std::string& delim, std::string& out, size_t max = 65536);
    // Whatever is still to come until the peer closes (bounded by max bytes).
    std::string ReadToEnd(size_t max = 1 << 20);
    bool Write(const std::string& bytes);
    // Writes one byte per send with the socket's Nagle off and a short pause between, so
    // the peer sees the bytes in separate reads.
    bool WriteInPieces(const std::string& bytes, size_t piece = 1);
    // Connects to 127.0.0.1:port and copies both directions until either side closes.
    void RelayTo(int port);
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    void Close();

private:
    int fd_;
    std::string pending_;
};

// A TCP server on 127.0.0.1 that runs handler on its own thread for every connection.
class ScriptedServer {
public:
    using Handler = std::function<void(ScriptedConnection&)>;
    explicit ScriptedServer(Handler handler);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    int Port() const { return port_; }
    int AcceptedCount() const { return accepted_.load(); }

private:
    void AcceptLoop();
    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    std::atomic<int> accepted_ { 0 };
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> liveFds_;
};

// Sends greeting at once to every connection, then echoes what it receives.
class EchoServer {
public:
    explicit EchoServer(std::string greeting = {});
    int Port() const { return server_.Port(); }

private:
    std::string greeting_;
    ScriptedServer server_;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// A child process started with argv, output to logFile; stopped (TERM, then KILL) on
// destruction.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
    ~ChildProcess();
    bool Running();
    void Stop();

private:
    int pid_ = -1;
};

std::string ReadTextFile(const std::string& path);

} // namespace sockettest
