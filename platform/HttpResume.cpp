/*
 * Downloads into a descriptor the caller owns, continuing at a given offset when the server
 * cooperates. HttpFetchResuming makes one ResumeAttempt and, if the range was refused, a second
 * one from byte 0. Within an attempt ResumeOnHeader notes the status and range of the latest
 * response, the first body byte makes Begin choose the file position, and ResumeOnWrite writes
 * from there. ResumeAttempt then sorts curl's code and the flags in ResumeTransfer into a failure
 * kind and checks the lengths. The descriptor is left open.
 */
#include "platform/HttpResume.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace platform {
namespace {

bool ResumeStartsWith(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// State of one attempt. The response fields are set anew at each status line, since a redirect
// brings several responses; the body fields are settled by Begin.
struct ResumeTransfer {
    int fd = -1;
    CURL* curl = nullptr;
    const HttpResumeRequest* request = nullptr;
    const HttpResumeEvents* events = nullptr;
    int64_t offset = 0;          // what this request asked to start at
    bool ftp = false;
    // Per response.
    std::string statusLine;
    int lastStatus = 0;
    std::string contentRange;
    bool haveRange = false;
    // The body.
    bool begun = false;
    int64_t pos = 0;             // file position of the next byte
    int64_t total = -1;
    int64_t announced = -1;      // body length announced for this response, -1 unknown
    int64_t bodyBytes = 0;
    bool restarted = false;
    bool askAgain = false;       // the answer does not fit the range: ask without one
    bool writeFailed = false;
    int writeErrno = 0;

    bool Cancelled() const { return events->cancelled && events->cancelled(); }

    // Parses "bytes a-b/total" ("*" total: -1); false when malformed.
    static bool ParseRange(const std::string& v, int64_t& first, int64_t& last, int64_t& whole)
    {
        long long a = 0, b = 0;
        char tail[32] = {};
        if (std::sscanf(v.c_str(), "bytes %lld-%lld/%31s", &a, &b, tail) != 3)
            return false;
        first = a;
        last = b;
        whole = tail[0] == '*' ? -1 : std::strtoll(tail, nullptr, 10);
        return first >= 0 && last >= first;
    }

    // At the first body byte (or the end of an empty body): decides where it goes.
    bool Begin()
    {
        if (begun)
            return !askAgain;
        begun = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        announced = length >= 0 ? int64_t(length) : -1;
        if (ftp) {
            pos = offset;
            // The announced length is taken as the rest: offset 1000 with 500 announced makes
            // 1500.
            total = announced >= 0 ? offset + announced : -1;
        } else if (offset > 0) {
            int64_t first = 0, last = 0, whole = -1;
            // Keeps bytes from being joined that do not belong together: another first byte would
            // leave a gap or an overlap, another whole size points to a changed file. For offset
            // 1000, "bytes 1000-1499/1500" with 500 announced passes, as 1499 - 1000 + 1 is 500.
            // Unknown sizes (-1) are not held against the answer.
            const bool rangeOk = status == 206 && haveRange && ParseRange(contentRange, first, last, whole)
                && first == offset && (whole < 0 || request->knownTotal < 0 || whole == request->knownTotal)
                && (announced < 0 || announced == last - first + 1);
            if (rangeOk) {
                pos = offset;
                total = whole >= 0 ? whole : request->knownTotal;
            } else if (status == 200) {
                pos = 0;
                restarted = true;
                total = announced;
            } else {
                // Returning before the truncation below keeps the file's bytes as they were.
                askAgain = true;
                return false;
            }
        } else {
            pos = 0;
            total = announced;
        }
        // Without the cut, the end of a longer old file would remain behind a shorter new body.
        if (pos == 0 && ::ftruncate(fd, 0) != 0) {
            writeFailed = true;
            writeErrno = errno;
            return false;
        }
        if (events->onBegin)
            events->onBegin(total, pos, status);
        return true;
    }
};

size_t ResumeOnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<ResumeTransfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (ResumeStartsWith(line, "HTTP/")) {
        // A response after a redirect: curl has moved on to the address it was sent to.
        if (t->lastStatus >= 300 && t->lastStatus < 400 && t->events->onRedirect) {
            // lastStatus still belongs to the previous response here, so this has to come before
            // it is updated. After 302 and 200 the new address is reported once, at the second
            // status line.
            char* now = nullptr;
            if (curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &now) == CURLE_OK && now)
                t->events->onRedirect(now);
        }
        int code = 0;
        // Skips the protocol word and reads the number, 206 from "HTTP/1.1 206 Partial Content";
        // code stays 0 when there is none.
        std::sscanf(line.c_str(), "%*s %d", &code);
        t->lastStatus = code;
        t->statusLine = line.substr(0, 200);
        // A Content-Range sent with a redirect must not vouch for the response that follows.
        t->haveRange = false;
        t->contentRange.clear();
        if (t->events->onStatus)
            t->events->onStatus(t->statusLine);
    } else if (ResumeStartsWith(line, "Content-Range:")) {
        std::string v = line.substr(14);
        while (!v.empty() && v.front() == ' ')
            v.erase(v.begin());
        t->contentRange = v.substr(0, 100);
        t->haveRange = true;
    }
    return n;
}

size_t ResumeOnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<ResumeTransfer*>(user);
    const size_t n = size * count;
    if (t->Cancelled())
        return 0;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The piece counts as taken, so curl finishes normally and ResumeAttempt reports the status.
    // Begin is not reached, so the file is left alone.
    if (status >= 400)
        return n;   // an error page is not the file
    if (!t->Begin())
        return 0;
    size_t done = 0;
    while (done < n) {
        // Writes at pos without using the descriptor's own position. pos moves with each partial
        // write, so after a failure it still tells how far the file is filled.
        const ssize_t w = ::pwrite(t->fd, data + done, n - done, t->pos);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            t->writeFailed = true;
            t->writeErrno = errno;
            return 0;
        }
        done += size_t(w);
        t->pos += w;
    }
    t->bodyBytes += int64_t(n);
    // pos counts the kept bytes too: offset 1000 and a first piece of 200 report 1200.
    if (t->events->onWork)
        t->events->onWork(t->pos);
    return n;
}

int ResumeOnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<ResumeTransfer*>(user)->Cancelled() ? 1 : 0;
}

// Makes one request from offset. A refused range comes back as failure Other with restarted set,
// which is how HttpFetchResuming knows to ask again.
HttpResumeResult ResumeAttempt(int fd, const HttpResumeRequest& request, const HttpResumeEvents& events, int64_t offset)
{
    HttpResumeResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.failure = HttpFailure::Other;
        result.error = "Out of memory";
        return result;
    }
    ResumeTransfer t;
    t.fd = fd;
    t.curl = curl;
    t.request = &request;
    t.events = &events;
    t.offset = offset;
    t.ftp = ResumeStartsWith(request.url, "ftp://");
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const HttpDownloadOptions& o = request.options;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(o.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((o.stallTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ResumeOnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ResumeOnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ResumeOnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Ostrelo)");
    // curl keeps a pointer to this list rather than a copy, so it is freed only after the
    // transfer.
    curl_slist* headers = nullptr;
    if (!t.ftp) {
        // Sent as a plain header: with curl's own resume option a 200 answer would end in an
        // error, while Begin turns it into a restart. Offset 1000 gives "bytes=1000-", everything
        // from there on.
        if (offset > 0)
            headers = curl_slist_append(headers, ("Range: bytes=" + std::to_string(offset) + "-").c_str());
        // An entry without a colon is handed to curl unchanged: find gives npos, adding 1 wraps to
        // 0, and the last test then leads to the else branch.
        for (const std::string& h : request.headers) {
            // "Name:" alone would make curl drop the header; "Name;" sends it empty.
            if (!h.empty() && h.find_first_not_of(' ', h.find(':') + 1) == std::string::npos && h.find(':') != std::string::npos)
                headers = curl_slist_append(headers, (h.substr(0, h.find(':')) + ";").c_str());
            else
                headers = curl_slist_append(headers, h.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else if (offset > 0) {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(offset));
    }
    if (o.proxy.type == HttpProxyType::None || o.proxy.host.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        const std::string host = o.proxy.host.find(':') != std::string::npos ? "[" + o.proxy.host + "]" : o.proxy.host;
        const std::string proxy = std::string(o.proxy.type == HttpProxyType::Socks5 ? "socks5h://" : "http://") + host
            + ":" + std::to_string(o.proxy.port);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!o.proxy.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxy.password.c_str());
            if (o.proxy.type == HttpProxyType::Http)
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
        }
    }

    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    result.restarted = t.restarted;
    result.total = t.total;
    // Tested first, because a piece refused by Begin also shows up as a curl write error. A 416
    // ends normally for curl and would otherwise count as a plain status failure.
    if (t.askAgain || (offset > 0 && result.status == 416)) {
        result.failure = HttpFailure::Other;
        result.error = "range refused";
        result.restarted = true;   // the caller asks again from byte 0
    } else if (rc == CURLE_OK && result.status >= 400) {
        result.failure = HttpFailure::Status;
        result.error = t.statusLine.empty() ? "HTTP " + std::to_string(result.status) : t.statusLine;
    } else if (t.writeFailed) {
        result.failure = HttpFailure::Write;
        result.error = std::strerror(t.writeErrno);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_WRITE_ERROR && t.Cancelled())) {
        // ResumeOnWrite sets no flag for a cancel, so cancelled is asked again and has to stay
        // true.
        result.failure = HttpFailure::Cancelled;
    } else if (t.ftp && offset > 0 && (rc == CURLE_BAD_DOWNLOAD_RESUME || rc == CURLE_FTP_COULDNT_USE_REST)) {
        result.failure = HttpFailure::Other;
        result.error = "range refused";
        result.restarted = true;
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        result.failure = HttpFailure::Scheme;
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
        result.failure = HttpFailure::Connect;
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        result.failure = HttpFailure::Timeout;
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else if (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) {
        // The bytes that did arrive stay in the file and count in fileBytes, where a later request
        // can go on.
        result.failure = HttpFailure::Broken;
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else if (rc != CURLE_OK) {
        result.failure = HttpFailure::Other;
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    } else if (!t.Begin()) {
        // An empty body begins only here: its range is checked as a body's would be.
        if (t.writeFailed) {
            result.failure = HttpFailure::Write;
            result.error = std::strerror(t.writeErrno);
        } else {
            result.failure = HttpFailure::Other;
            result.error = "range refused";
            result.restarted = true;
        }
    } else {
        // The first test compares this response's body, the second the whole file. An answer
        // "bytes 1000-1199/1500" with 200 bytes passes the first, but ends at 1200 instead of 1500
        // and is reported as WrongLength.
        if ((t.announced >= 0 && t.bodyBytes != t.announced) || (t.total >= 0 && t.pos != t.total)) {
            result.failure = HttpFailure::WrongLength;
            result.error = "expected " + std::to_string(t.total >= 0 ? t.total : t.announced) + " bytes, got "
                + std::to_string(t.total >= 0 ? t.pos : t.bodyBytes);
        } else {
            result.ok = true;
        }
    }
    // Not earlier: the Begin call above still asks this handle for status and length.
    curl_easy_cleanup(curl);
    // When no body was begun, or its range was refused, nothing was written and the old offset
    // stands.
    result.fileBytes = t.begun && !t.askAgain ? t.pos : offset;
    if (result.ok && ::fsync(fd) != 0 && errno != EINVAL) {
        result.ok = false;
        result.failure = HttpFailure::Write;
        result.error = std::strerror(errno);
    }
    return result;
}

} // namespace

HttpResumeResult HttpFetchResuming(int fd, const HttpResumeRequest& request, const HttpResumeEvents& events)
{
    if (!HttpLibraryReady()) {
        HttpResumeResult r;
        r.failure = HttpFailure::Other;
        r.error = kHttpLibraryNotSetUp;
        return r;
    }
    HttpResumeResult r = ResumeAttempt(fd, request, events, request.offset);
    // restarted alone is not enough, since a 200 sets it as well: if the connection breaks in such
    // a body, the failure is Broken and no second request is made.
    if (!r.ok && r.restarted && r.failure == HttpFailure::Other && request.offset > 0) {
        // The server would not give the rest as asked: the whole file, from byte 0.
        HttpResumeRequest whole = request;
        whole.knownTotal = -1;
        r = ResumeAttempt(fd, whole, events, 0);
        // An attempt from 0 does not mark itself as a restart, so the caller learns here that its
        // kept bytes were given up.
        r.restarted = true;
    }
    return r;
}

} // namespace platform
