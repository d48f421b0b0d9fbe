// The small HTTP download object and its thread: GET an address into a file, report
// progress and completion on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <string>

#include "platform/Http.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <vector>

namespace talvane {

// Count, Total and two integers that are always 0. Runs on the main thread, at most once
// every 100 ms of the download's tick count.
using TDownProgressEvent = std::function<void(int64_t count, int64_t total, int, int)>;
// URL, FileName, ErrorText, Succeeded. Runs on the main thread.
using TDownDoneEvent =
    std::function<void(const std::string& url, const std::string& fileName, const std::string& errorText, bool succeeded)>;

class TDownFile {
public:
    // Downloads of one object that run at once; more wait their turn in order.
    static constexpr int kMaxRunning = 8;
    // Downloads that may wait; beyond that a request fails at once with kTooManyText.
    static constexpr size_t kMaxWaiting = 1000;
    static constexpr const char* kTooManyText = "Too many downloads";

    // Main thread for all members.
    TDownFile();
    // Cancels this object's downloads (neither OnDone nor OnProgress is called after it) and
    // returns at once: the main thread joins the threads once they have ended.
    ~TDownFile();
    TDownFile(const TDownFile&) = delete;
    TDownFile& operator=(const TDownFile&) = delete;

    void SetOnProgress(TDownProgressEvent handler);
    void SetOnDone(TDownDoneEvent handler);
    // The proxy and time-outs of later downloads (default: direct).
    void SetOptions(const platform::HttpDownloadOptions& options);

    // Starts a download thread for url into fileName. A failed download leaves no file
    // under fileName (a file already there stays as it was) and reports the failure.
    void Download(const std::string& url, const std::string& fileName);

    // The address and file of the last Download call.
    const std::string& URL() const { return url_; }
    const std::string& FileName() const { return fileName_; }
    // Downloads running or waiting.
    int Pending() const;

    struct Shared;

private:
    // Joins the download threads that have ended.
    void ReapThreads();
    struct TWorker {
        std::unique_ptr<platform::OwnedThread> Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::shared_ptr<Shared> shared_;
    std::string url_, fileName_;
    std::vector<TWorker> workers_;
};

// The work of one download thread of a TDownFile: this download, then any that waited for
// a free slot. Lives on that thread.
class TThreadDown {
public:
    TThreadDown(std::shared_ptr<TDownFile::Shared> owner, std::string url, std::string fileName,
        platform::HandOffChannel channel);
    void Execute();

    std::string URL, FileName;
    bool Succeeded = false;
    std::string ErrorText;
    int64_t Total = 0, Count = 0;
    platform::Tick LastProgressTick = 0;

private:
    void Run();
    void WorkBegin(int64_t total);
    void Work(int64_t count);
    void WorkEnd();
    void ReportDone();

    std::shared_ptr<TDownFile::Shared> owner_;
    platform::HandOffChannel channel_;
};

} // namespace talvane
