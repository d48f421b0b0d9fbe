#include "core/files/DownloadFileFromWeb.h"
#include "platform/Log.h"

#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace talvane {

struct TDownFile::Shared {
    std::mutex mutex;
    TDownProgressEvent onProgress;
    TDownDoneEvent onDone;
    platform::HttpDownloadOptions options;
    bool alive = true;
    int running = 0;
    std::deque<std::pair<std::string, std::string>> waiting;
    std::atomic<bool> cancelled {false};
};

TDownFile::TDownFile() : shared_(std::make_shared<Shared>()) { }

TDownFile::~TDownFile()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->onProgress = nullptr;
        shared_->onDone = nullptr;
        shared_->waiting.clear();
    }
    shared_->cancelled = true;
    // A cancelled transfer ends at its next progress check; the threads hold only the shared
    // state and reach the owner only on the main thread, where it is gone by then. Nobody
    // waits for them: the main thread joins them once they have ended.
    for (auto& w : workers_)
        w.Thread->StopLater();
}

void TDownFile::ReapThreads()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->Done->load()) {
            it->Thread->Stop();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void TDownFile::SetOnProgress(TDownProgressEvent handler)
{
    std::lock_guard lock(shared_->mutex);
    shared_->onProgress = std::move(handler);
}

void TDownFile::SetOnDone(TDownDoneEvent handler)
{
    std::lock_guard lock(shared_->mutex);
    shared_->onDone = std::move(handler);
}

void TDownFile::SetOptions(const platform::HttpDownloadOptions& options)
{
    std::lock_guard lock(shared_->mutex);
    shared_->options = options;
}

int TDownFile::Pending() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->running + int(shared_->waiting.size());
}

void TDownFile::Download(const std::string& url, const std::string& fileName)
{
    url_ = url;
    fileName_ = fileName;
    ReapThreads();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running >= kMaxRunning) {
            if (shared_->waiting.size() < kMaxWaiting) {
                shared_->waiting.emplace_back(url, fileName);
                return;
            }
        } else {
            ++shared_->running;
            TWorker w { std::make_unique<platform::OwnedThread>(), std::make_shared<std::atomic<bool>>(false) };
            try {
                w.Thread->Start([shared = shared_, url, fileName, done = w.Done](const platform::HandOffChannel& channel) {
                    TThreadDown(shared, url, fileName, channel).Execute();
                    done->store(true);
                });
            } catch (const std::system_error&) {
                --shared_->running;
                throw;      // the caller reports it; only the count is put back here
            }
            workers_.push_back(std::move(w));
            return;
        }
    }
    // Refused: report it like any failed download, after the caller has returned.
    std::weak_ptr<Shared> weak = shared_;
    platform::Queue([weak, url, fileName] {
        auto shared = weak.lock();
        if (!shared)
            return;
        TDownDoneEvent done;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->alive)
                return;
            done = shared->onDone;
        }
        if (done)
            done(url, fileName, kTooManyText, false);
    });
}

TThreadDown::TThreadDown(std::shared_ptr<TDownFile::Shared> owner, std::string url, std::string fileName,
    platform::HandOffChannel channel)
    : URL(std::move(url)), FileName(std::move(fileName)), owner_(std::move(owner)), channel_(std::move(channel))
{
    LastProgressTick = platform::GetTickCount64();
}

void TThreadDown::Execute()
{
    // One thread serves this download, then any that waited for a free slot.
    for (;;) {
        Run();
        std::lock_guard lock(owner_->mutex);
        if (!owner_->alive || owner_->waiting.empty()) {
            --owner_->running;
            break;
        }
        URL = owner_->waiting.front().first;
        FileName = owner_->waiting.front().second;
        owner_->waiting.pop_front();
    }
}

void TThreadDown::Run()
{
    Succeeded = false;
    ErrorText.clear();
    Total = Count = 0;
    LastProgressTick = platform::GetTickCount64();
    platform::HttpDownloadOptions options;
    {
        std::lock_guard lock(owner_->mutex);
        options = owner_->options;
    }
    platform::HttpDownloadEvents events;
    events.onBegin = [this](int64_t total) { WorkBegin(total); };
    events.onWork = [this](int64_t count) { Work(count); };
    events.onEnd = [this] { WorkEnd(); };
    auto owner = owner_;
    events.cancelled = [owner] { return owner->cancelled.load(); };
    platform::HttpResult r = platform::HttpDownloadToFile(URL, FileName, options, events);
    Succeeded = r.ok;
    ErrorText = r.ok ? std::string() : r.error;
    ReportDone();
}

void TThreadDown::WorkBegin(int64_t total)
{
    Total = total;
    Count = 0;
}

void TThreadDown::Work(int64_t count)
{
    Count = count;
    platform::Tick now = platform::GetTickCount64();
    if (platform::TickDiff(now, LastProgressTick) <= 100)
        return;
    LastProgressTick = now;
    // Reported on the main thread, in order with the completion, and only while the owner
    // lives: the download thread never runs the owner's code.
    channel_.Queue([owner = owner_, count = Count, total = Total] {
        TDownProgressEvent progress;
        {
            std::lock_guard lock(owner->mutex);
            if (!owner->alive)
                return;
            progress = owner->onProgress;
        }
        try {
            if (progress)
                progress(count, total, 0, 0);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "http", "download progress handler");
        }
    });
}

void TThreadDown::WorkEnd() { Count = Total; }

void TThreadDown::ReportDone()
{
    auto owner = owner_;
    // The owner is gone: nobody waits for the result (its destructor joins this thread).
    if (owner->cancelled.load())
        return;
    std::string url = URL, file = FileName, error = ErrorText;
    bool ok = Succeeded;
    // An exception of the handler is dropped, as the message loop drops it.
    try {
        channel_.Synchronize([owner, url, file, error, ok] {
        // The main thread is where the owner is destroyed, so this check cannot race it.
        TDownDoneEvent done;
        {
            std::lock_guard lock(owner->mutex);
            if (!owner->alive)
                return;
            done = owner->onDone;
        }
        if (done)
            done(url, file, error, ok);
        });
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "http", "download completion handler");
    }
}

} // namespace talvane
