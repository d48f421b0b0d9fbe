// The downloader thread of one running mission: GETs the mission's address into its partial
// file (the final name + ".temp"), resuming from the bytes kept when the server honours the
// range, retrying after errors, and renaming the partial file to the final name only when the
// whole file has arrived. It works on its own copy of the mission's numbers and hands what
// changed to the main thread (the mission itself is the main thread's): log lines at once,
// progress at most every ProgressEveryMs. Stop returns at once; nothing is reported after it.
// Threads: the object is the main thread's; its work runs on its own thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/MainThread.h"

namespace talvane::windows {

struct TDownloadJob {
    std::string URL, FromURL, PartialPath, FinalPath;
    int64_t FileSize = -1;      // -1 unknown
    int64_t ReceivedSize = 0;   // bytes kept in the partial file
    platform::HttpProxy Proxy;
};

struct TDownloaderSettings {
    int MaxAttempts = 5;
    uint32_t RetryPauseMs = 3000;
    uint32_t ProgressEveryMs = 500;
    uint32_t ConnectTimeoutMs = 30000;
    uint32_t StallTimeoutMs = 60000;
};

// The log's words (the language file's, these when it lacks them).
struct TDownloadTexts {
    std::string Retry = "3秒后重试...";
    std::string Failed = "下载失败。";
    std::string Redirect = "Redirect:";
    std::string ConnectError = "无法连接到服务器";
    std::string BrokenError = "连接中断";
    std::string WrongLength = "文件长度不符";
    std::string WriteError = "无法写入文件";
    std::string Timeout = "连接超时";
    std::string RenameError = "无法保存文件";
    std::string SchemeError = "不支持的网址";
    std::string OtherError = "下载出错";
};

struct TDownloadReport {
    enum TKind { Log, Progress, Completed, Failed };
    TKind Kind = Progress;
    std::string Text;           // Log and Failed: the line(s) to append
    int64_t FileSize = -1;      // the thread's numbers when it reported
    int64_t ReceivedSize = 0;
};

class TTalvaneFileDownloader {
public:
    using TReportHandler = std::function<void(const TDownloadReport&)>;

    // fileLock: the mission's, held by the thread while it touches the partial file, so a new
    // thread of the mission waits for the one stopped before it.
    TTalvaneFileDownloader(TDownloadJob job, TDownloaderSettings settings, TDownloadTexts texts,
        TReportHandler onReport, std::shared_ptr<std::mutex> fileLock);
    ~TTalvaneFileDownloader();
    TTalvaneFileDownloader(const TTalvaneFileDownloader&) = delete;
    TTalvaneFileDownloader& operator=(const TTalvaneFileDownloader&) = delete;

    // Main thread.
    void Start();
    void Stop();
    bool Running() const;

    // The request headers of an attempt (the range is added apart).
    static std::vector<std::string> RequestHeaders(const std::string& fromURL);

    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
    platform::OwnedThread thread_;
};

} // namespace talvane::windows
