// HTTP downloads over libcurl in place of the HTTP client component: GET into a file with
// begin, progress and end reports. A download is written to a temporary file beside its
// target and renamed over the target only when it succeeded, so a failed download never
// leaves a partial file under the final name.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class HttpProxyType { None, Http, Socks5 };

struct HttpProxy {
    HttpProxyType type = HttpProxyType::None;
    std::string host;
    uint16_t port = 0;
    std::string user;      // empty: no authorisation
    std::string password;
};

struct HttpDownloadOptions {
    HttpProxy proxy;                   // None: direct (the environment's proxy variables are ignored)
    uint32_t connectTimeoutMs = 30000;
    uint32_t stallTimeoutMs = 60000;   // abort when nothing arrives for this long
    uint64_t maxBytes = 0;             // 0: no limit
    long maxRedirects = 5;             // http and https only
};

// Called in the downloading thread.
struct HttpDownloadEvents {
    std::function<void(int64_t total)> onBegin;  // once, before the body (0 when the size is unknown)
    std::function<void(int64_t count)> onWork;   // bytes so far, after each piece
    std::function<void()> onEnd;                 // once after the transfer, whatever its outcome
    std::function<bool()> cancelled;             // polled; true aborts the download
};

struct HttpResult {
    bool ok = false;
    std::string error;   // why it failed ("HTTP/1.1 404 Not Found", a connection error, ...)
    long status = 0;     // last HTTP status, 0 when none arrived
    int64_t bytes = 0;   // body bytes received
};

// libcurl's process-wide set-up: once, in main, on the main thread, before any thread starts.
// Its lazy form on the first download thread is not thread-safe and can race the process's
// exit (OpenSSL's clean-up). Every program that can download calls it; downloads fail without.
void SetUpHttpLibrary();
bool HttpLibraryReady();
// What a download reports when the program never set the library up.
extern const char* const kHttpLibraryNotSetUp;

// Any worker thread; blocks until the download ends. Only http and https addresses.
HttpResult HttpDownloadToFile(const std::string& url, const std::string& fileName,
                              const HttpDownloadOptions& options = {}, const HttpDownloadEvents& events = {});

} // namespace platform
