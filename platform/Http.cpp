/*
 * Fetches a URL into a temporary file next to the target and renames it into place once the
 * transfer, the sync and the close have succeeded. HttpDownloadToFile blocks in curl, which calls
 * OnHeader, OnWrite and OnProgress on the same thread; they share one Transfer on its stack. A
 * callback can only tell curl to stop, so the reason is kept in the Transfer and turned into an
 * error text afterwards. SetUpHttpLibrary has to succeed first, or a download returns at once with
 * an error.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<bool> libraryReady { false };

struct Transfer {
    int fd = -1;
    const HttpDownloadOptions* options = nullptr;
    const HttpDownloadEvents* events = nullptr;
    CURL* curl = nullptr;
    int64_t bytes = 0;
    bool begun = false;
    bool writeFailed = false;
    int writeErrno = 0;
    bool tooBig = false;
    std::string statusLine;

    // Called before each written piece and again after a successful transfer, but begun lets it
    // act once. An unknown length, -1 from curl, is reported as 0.
    void Begin()
    {
        if (begun)
            return;
        begun = true;
        if (events->onBegin) {
            curl_off_t length = -1;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            events->onBegin(length > 0 ? int64_t(length) : 0);
        }
    }
};

// The data has no terminating zero, so its length is checked first. Each response after a redirect
// replaces the line, which leaves the last one for the error text.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        t->statusLine = line.substr(0, 200);
    }
    return n;
}

// Taking fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR, so each return of 0 for
// a non-empty piece ends the download.
size_t OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->events->cancelled && t->events->cancelled())
        return 0;
    long status = 0;
    // Error pages are accepted but not written, so curl ends normally and the status becomes the
    // error. Begin is skipped, so onBegin and onEnd stay silent too.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        return n;  // an error page is not the file; drop it
    t->Begin();
    // Also catches bodies whose size was not announced: with maxBytes 100, 90 bytes written and a
    // piece of 20, 110 exceeds the limit and none of the piece is written.
    if (t->options->maxBytes && uint64_t(t->bytes) + n > t->options->maxBytes) {
        t->tooBig = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            t->writeFailed = true;
            t->writeErrno = errno;
            return 0;
        }
        done += size_t(w);
    }
    t->bytes += int64_t(n);
    if (t->events->onWork)
        t->events->onWork(t->bytes);
    return n;
}

// curl calls this even while no data arrives, so a cancel also works during a stall.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    return t->events->cancelled && t->events->cancelled() ? 1 : 0;
}

// An IPv6 address gets brackets, which keep its colons apart from the one before the port. With
// socks5h the proxy, not this machine, resolves the target's host name.
std::string ProxyUrl(const HttpProxy& p)
{
    std::string scheme = p.type == HttpProxyType::Socks5 ? "socks5h://" : "http://";
    std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
    return scheme + host + ":" + std::to_string(p.port);
}

} // namespace

const char* const kHttpLibraryNotSetUp = "HTTP 组件未初始化";

void SetUpHttpLibrary()
{
    if (libraryReady.load())
        return;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
        libraryReady.store(true);
}

bool HttpLibraryReady()
{
    return libraryReady.load();
}

HttpResult HttpDownloadToFile(const std::string& url, const std::string& fileName,
                              const HttpDownloadOptions& options, const HttpDownloadEvents& events)
{
    HttpResult result;
    if (!HttpLibraryReady()) {
        result.error = kHttpLibraryNotSetUp;
        return result;
    }

    // The temporary file sits beside the target so the final rename stays on one file system.
    std::string dir = ".", base = fileName;
    if (size_t slash = fileName.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : fileName.substr(0, slash);
        base = fileName.substr(slash + 1);
    }
    if (base.empty()) {
        result.error = "Invalid file name";
        return result;
    }
    std::string tmpl = (dir == "/" ? "" : dir) + "/." + base.substr(0, 100) + ".XXXXXX.part";
    // Fills in the X characters in place, so tmpl is the real name for rename and unlink below; 5
    // is the length of ".part". The file starts out private to its owner, hence the fchmod.
    int fd = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        result.error = std::string("Cannot create file: ") + std::strerror(errno);
        return result;
    }
    ::fchmod(fd, 0644);

    CURL* curl = curl_easy_init();
    if (!curl) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        result.error = "Out of memory";
        return result;
    }
    Transfer t;
    t.fd = fd;
    t.options = &options;
    t.events = &events;
    t.curl = curl;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 rather than 0, which would
    // switch the stall check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((options.stallTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Ostrelo)");
    if (options.maxBytes)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    if (options.proxy.type == HttpProxyType::None || options.proxy.host.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, ProxyUrl(options.proxy).c_str());
        if (!options.proxy.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxy.password.c_str());
            if (options.proxy.type == HttpProxyType::Http)
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
        }
    }

    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.bytes = t.bytes;
    if (rc == CURLE_OK && result.status >= 400) {
        result.error = t.statusLine.empty() ? "HTTP error " + std::to_string(result.status) : t.statusLine;
    } else if (t.writeFailed) {
        result.error = std::string("Cannot write file: ") + std::strerror(t.writeErrno);
    } else if (t.tooBig || rc == CURLE_FILESIZE_EXCEEDED) {
        result.error = "File too large";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_WRITE_ERROR && events.cancelled && events.cancelled())) {
        // OnWrite leaves no mark of a cancel, so cancelled is asked again here; it has to stay
        // true once it was.
        result.error = "Download cancelled";
    } else if (rc != CURLE_OK) {
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else {
        result.ok = true;
        t.Begin();  // an empty body still begins and ends
    }
    curl_easy_cleanup(curl);

    // Synced before the rename, so the final name does not appear ahead of its data. EINVAL means
    // the file cannot be synced and is let pass.
    if (result.ok && ::fsync(fd) != 0 && errno != EINVAL) {
        result.ok = false;
        result.error = std::string("Cannot write file: ") + std::strerror(errno);
    }
    // close comes first in the condition so that it runs after a failure too; it can report a late
    // write error.
    if (::close(fd) != 0 && result.ok) {
        result.ok = false;
        result.error = std::string("Cannot write file: ") + std::strerror(errno);
    }
    if (result.ok && ::rename(tmpl.c_str(), fileName.c_str()) != 0) {
        result.ok = false;
        result.error = std::string("Cannot create file: ") + std::strerror(errno);
    }
    if (!result.ok)
        ::unlink(tmpl.c_str());
    // Comes after the rename, so on success the listener finds the file in place. A download that
    // failed before its body reports neither begin nor end.
    if (events.onEnd && t.begun)
        events.onEnd();
    return result;
}

} // namespace platform
