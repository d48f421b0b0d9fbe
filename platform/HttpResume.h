// A resumable HTTP (and FTP) GET into a file the caller holds open, for downloads that keep
// their bytes between runs: the rest of a file is asked for with a range and appended only
// when the server answers with exactly that range (206 and a Content-Range starting at the
// offset, of the same whole size when one is known); a plain 200 starts the file again from
// byte 0 (truncated first), and a wrong range or 416 asks again without a range. A body
// shorter or longer than the size it was announced with is an error, not a file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace platform {

struct HttpResumeRequest {
    std::string url;                    // http, https or ftp
    int64_t offset = 0;                 // bytes of the file kept at its start; > 0 asks for the rest
    int64_t knownTotal = -1;            // the whole file's size from an earlier run; -1 unknown
    std::vector<std::string> headers;   // extra request headers ("Name: value"), http only
    HttpDownloadOptions options;        // proxy, time-outs, redirects (maxBytes unused)
};

// Called in the downloading thread.
struct HttpResumeEvents {
    std::function<void(const std::string& url)> onRedirect;
    // Each response's status line ("HTTP/1.1 206 Partial Content").
    std::function<void(const std::string& statusLine)> onStatus;
    // The body starts: the whole file's size (-1 unknown), the file position it starts at
    // (the offset, or 0 when the file starts again) and the status.
    std::function<void(int64_t total, int64_t from, long status)> onBegin;
    // Bytes of the file written so far (from the start of the file).
    std::function<void(int64_t fileBytes)> onWork;
    std::function<bool()> cancelled;
};

enum class HttpFailure { None, Status, Connect, Broken, WrongLength, Write, Timeout, Cancelled, Scheme, Other };

struct HttpResumeResult {
    bool ok = false;
    HttpFailure failure = HttpFailure::None;
    std::string error;        // detail: the status line, the library's text
    long status = 0;
    int64_t fileBytes = 0;    // the file's length once the attempt ended
    int64_t total = -1;       // the whole size as announced, -1 unknown
    bool restarted = false;   // the server ignored the range: the file started again at 0
};

// Any worker thread; blocks until the transfer ends. fd is a file open for reading and
// writing; its bytes up to request.offset are kept (or dropped when the file starts again).
HttpResumeResult HttpFetchResuming(int fd, const HttpResumeRequest& request, const HttpResumeEvents& events = {});

} // namespace platform
