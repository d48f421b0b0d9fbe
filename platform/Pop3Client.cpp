/*
 * Logs in to a POP3 server through libcurl, sends STAT and turns the reply into a message count or
 * an outcome. The blocking count passes one stack record to its libcurl callbacks, which collect
 * reply lines, report sockets and look for a stop. The stop object links two threads: the
 * callbacks tell it the current descriptor, and a stop sets a flag and shuts that socket down. The
 * asynchronous run does the blocking count on a detached thread and queues the result for the main
 * thread, which drops it if the run is gone or stopped.
 */
#include "platform/Pop3Client.h"

#include "platform/Http.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Lives on the stack of CountPop3Mail and reaches the callbacks as their user pointer, so it must
// outlast the curl handle.
struct Pop3Transfer {
    Pop3Stop* stop = nullptr;
    std::vector<std::string> lines;   // the server's answers, as libcurl hands them over
};

size_t Pop3AnswerLine(char* data, size_t size, size_t count, void* user)
{
    // The return value must be the full size * count, although the stored line is trimmed: libcurl
    // takes another number as an error and ends the transfer.
    auto* t = static_cast<Pop3Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The server cannot grow the list without bound: only the last answers matter.
    if (t->lines.size() >= 64)
        t->lines.erase(t->lines.begin());
    t->lines.push_back(std::move(line));
    return size * count;
}

// Without a write callback libcurl would print body data to standard output.
size_t Pop3IgnoreBody(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. This also catches a stop that
// comes while there is no socket to shut.
int Pop3Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Pop3Transfer*>(user);
    return t->stop && t->stop->Stopped() ? 1 : 0;
}

curl_socket_t Pop3OpenSocket(void* user, curlsocktype, struct curl_sockaddr* address)
{
    auto* t = static_cast<Pop3Transfer*>(user);
    // The socket is made here so that Pop3Stop knows the descriptor before libcurl connects it.
    // SOCK_CLOEXEC keeps it from passing to programs started with exec.
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0 && t->stop)
        t->stop->Opened(fd);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int Pop3CloseSocket(void* user, curl_socket_t fd)
{
    auto* t = static_cast<Pop3Transfer*>(user);
    // Forget the descriptor before closing it: the system may hand out the same number again at
    // once, and a late Stop would then shut down an unrelated socket.
    if (t->stop)
        t->stop->Closed(fd);
    return ::close(fd);
}

// A host name or address as it may stand in the URL: nothing that could end the host part.
bool Pop3HostUsable(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    // unsigned char keeps isalnum defined for bytes above 127. The colon is allowed for IPv6
    // addresses; '/', '@' and '#' are refused.
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '_')
            return false;
    return true;
}

// "+OK 3 1201": the number of messages.
bool Pop3StatCount(const std::string& line, int& count)
{
    if (line.rfind("+OK ", 0) != 0)
        return false;
    std::istringstream in(line.substr(4));
    long n = -1, octets = -1;
    // Both numbers must parse, so "+OK ready" is refused while "+OK 3 1201" gives 3. The upper
    // bound keeps the cast to int in range, and count stays untouched on failure.
    if (!(in >> n >> octets) || n < 0 || n > 100000000)
        return false;
    count = int(n);
    return true;
}

} // namespace

const char* Pop3OutcomeName(Pop3Outcome outcome)
{
    // There is no default label, so a compiler can warn when a new outcome lacks its case.
    switch (outcome) {
    case Pop3Outcome::Counted: return "counted";
    case Pop3Outcome::WrongPassword: return "login refused";
    case Pop3Outcome::NoServer: return "no server";
    case Pop3Outcome::TimedOut: return "timed out";
    case Pop3Outcome::NoTls: return "no TLS";
    case Pop3Outcome::Stopped: return "stopped";
    case Pop3Outcome::Failed: break;
    }
    return "failed";
}

void Pop3Stop::Stop()
{
    // Stop and Opened share this lock, so their order does not matter: a Stop that finds no
    // descriptor leaves the flag for Opened to see.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
    // shutdown, not close: libcurl still owns the descriptor and closes it later through
    // Pop3CloseSocket.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void Pop3Stop::Opened(int fd)
{
    std::lock_guard lock(mutex_);
    fd_ = fd;
    if (stopped_.load())
        ::shutdown(fd, SHUT_RDWR);
}

void Pop3Stop::Closed(int fd)
{
    std::lock_guard lock(mutex_);
    // libcurl may try several addresses in one count. With fd_ at 5, Closed(4) changes nothing, so
    // the newer socket stays on record.
    if (fd_ == fd)
        fd_ = -1;
}

Pop3Result CountPop3Mail(const Pop3Account& account, Pop3Stop* stop)
{
    // The outcome starts as Failed, so paths that only fill in the detail report a failure.
    Pop3Result result;
    SetUpHttpLibrary();
    if (!HttpLibraryReady()) {
        result.detail = "libcurl not set up";
        return result;
    }
    if (!Pop3HostUsable(account.host) || account.port == 0) {
        result.outcome = Pop3Outcome::NoServer;
        result.detail = "unusable host";
        return result;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.detail = "out of memory";
        return result;
    }
    const bool implicitTls = account.security == Pop3Security::Implicit;
    const bool bracket = account.host.find(':') != std::string::npos;
    std::string url = std::string(implicitTls ? "pop3s://" : "pop3://") + (bracket ? "[" : "") + account.host
        + (bracket ? "]" : "") + ":" + std::to_string(account.port) + "/";
    Pop3Transfer t;
    t.stop = stop;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    // Without this libcurl may use signals for name lookup timeouts, which does not suit a process
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // The credentials travel as options, never inside the URL.
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
        account.security == Pop3Security::TryStartTls ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    // With no message number in the URL path libcurl would send LIST; this puts STAT in its place.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "STAT");
    // The answer to STAT is a single line. Without this libcurl would wait for a multi-line body
    // that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // curl_easy_setopt is variadic and reads a long here, hence the cast. A timeoutMs of 0 means
    // no limit on the whole transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(account.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(account.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Pop3AnswerLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Pop3IgnoreBody);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Pop3Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Pop3Progress is not called unless the progress meter is switched on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, Pop3OpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, Pop3CloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &t);
    // One connection per count: nothing is kept for the next one.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);

    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    result.detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    // This comes before the look at rc because a shut socket shows up as some ordinary network
    // error. A count that finished after the stop is reported as Stopped too.
    if (stop && stop->Stopped()) {
        result.outcome = Pop3Outcome::Stopped;
        return result;
    }
    switch (rc) {
    case CURLE_OK:
        // The search runs from the newest line back, because STAT follows the greeting and the
        // login. Lines without two numbers are passed over.
        for (auto it = t.lines.rbegin(); it != t.lines.rend(); ++it)
            if (Pop3StatCount(*it, result.count)) {
                result.outcome = Pop3Outcome::Counted;
                result.detail.clear();
                return result;
            }
        result.detail = "no count in the answer to STAT";
        return result;
    case CURLE_LOGIN_DENIED:
        result.outcome = Pop3Outcome::WrongPassword;
        return result;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        result.outcome = Pop3Outcome::NoServer;
        return result;
    case CURLE_OPERATION_TIMEDOUT:
        result.outcome = Pop3Outcome::TimedOut;
        return result;
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    // A certificate that fails its check counts as NoTls as well.
    case CURLE_PEER_FAILED_VERIFICATION:
        result.outcome = Pop3Outcome::NoTls;
        return result;
    case CURLE_ABORTED_BY_CALLBACK:
        result.outcome = Pop3Outcome::Stopped;
        return result;
    default:
        return result;
    }
}

std::shared_ptr<Pop3Run> Pop3Run::Start(const Pop3Account& account, std::function<void(const Pop3Result&)> done)
{
    AssertMainThread();
    auto run = std::shared_ptr<Pop3Run>(new Pop3Run);
    std::weak_ptr<Pop3Run> weak = run;
    // mutable lets the thread move done onward; captures would otherwise be const and be copied.
    // The weak pointer means that dropping the run does not end the count, only discards its
    // result.
    std::thread([account, stop = run->stop_, weak, done = std::move(done)]() mutable {
        Pop3Result result = CountPop3Mail(account, stop.get());
        Queue([weak, stop, result, done = std::move(done)] {
            // Stop is also main thread only, so it cannot slip in between this check and done. The
            // locked pointer keeps the run alive even if done drops the last other one.
            std::shared_ptr<Pop3Run> owner = weak.lock();
            if (!owner || stop->Stopped())
                return;
            // Cleared before done is called, so the callback already sees Running() as false.
            owner->running_ = false;
            if (done)
                done(result);
        });
    }).detach();
    return run;
}

void Pop3Run::Stop()
{
    AssertMainThread();
    // Running() turns false at once, though the thread may still be winding down.
    running_ = false;
    stop_->Stop();
}

} // namespace platform
