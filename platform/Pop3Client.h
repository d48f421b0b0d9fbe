// Counting the mails of a POP3 mailbox over libcurl: one connection per count (greeting,
// STLS when asked, USER, PASS, STAT, QUIT), ended early by a stop flag. A count on a thread
// of its own hands its result to the main thread as a queued call.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class Pop3Security {
    TryStartTls,       // STLS when the server offers it, else the plain connection
    RequireStartTls,   // STLS or nothing: the password never goes out in the clear
    Implicit,          // TLS from the first byte (pop3s)
};

struct Pop3Account {
    std::string host;
    uint16_t port = 110;
    std::string user;
    std::string password;
    Pop3Security security = Pop3Security::TryStartTls;
    uint32_t timeoutMs = 30000;   // the whole count, connection included
};

enum class Pop3Outcome { Counted, WrongPassword, NoServer, TimedOut, NoTls, Stopped, Failed };

struct Pop3Result {
    Pop3Outcome outcome = Pop3Outcome::Failed;
    int count = 0;          // with Counted
    std::string detail;     // libcurl's words on a failure, for the log
};

const char* Pop3OutcomeName(Pop3Outcome outcome);

// Ends a running count from another thread: its connection is shut at once, so a count
// waiting on a silent server ends too. Any thread.
class Pop3Stop {
public:
    void Stop();
    bool Stopped() const { return stopped_.load(); }
    // The count's own calls: the socket it connects through, and its closing.
    void Opened(int fd);
    void Closed(int fd);

private:
    std::atomic<bool> stopped_ {false};
    std::mutex mutex_;
    int fd_ = -1;
};

// Blocking; any thread. stop may be null.
Pop3Result CountPop3Mail(const Pop3Account& account, Pop3Stop* stop = nullptr);

// One count on a thread of its own. done runs on the main thread (platform::Queue) unless the
// run was stopped before the result got there. The thread holds only its own copy of what
// it needs, so the owner may go at once. Start, Stop and Running: main thread only.
class Pop3Run {
public:
    static std::shared_ptr<Pop3Run> Start(const Pop3Account& account, std::function<void(const Pop3Result&)> done);
    // The count ends at its next progress look; done will not run.
    void Stop();
    bool Running() const { return running_; }

private:
    std::shared_ptr<Pop3Stop> stop_ = std::make_shared<Pop3Stop>();
    bool running_ = true;
};

} // namespace platform
