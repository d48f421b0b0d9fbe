/*
 * Fetches one address into a partial file on a thread of its own and gives the file its final name
 * once a whole transfer has succeeded. Start hands the shared block to a TDownloadRun, whose
 * Execute opens, fills and closes the file anew for each attempt. Numbers and log texts travel
 * back as reports queued to the main thread, where the owner's handler is called. Stop raises a
 * flag in the block that the transfer, the pause between attempts and the queued reports all look
 * at.
 */
#include "ui/windows/download/logic/FileDownloader.h"

#include "platform/HttpResume.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/windows/download/logic/DownloaderMission.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane::windows {

// Held by the downloader object, its thread and each queued report, so it lives until the last of
// them lets go. The constructor fills in the job, settings, texts and handler before the thread
// starts and nothing here changes them later, so they are read without a lock.
struct TTalvaneFileDownloader::TShared {
    TDownloadJob job;
    TDownloaderSettings settings;
    TDownloadTexts texts;
    TReportHandler onReport;
    std::shared_ptr<std::mutex> fileLock;
    std::atomic<bool> stop { false };
    std::atomic<bool> ended { false };
    std::mutex waitMutex;
    std::condition_variable wake;
};

namespace {

// One run of the thread: the numbers it works on and how it reports them.
class TDownloadRun {
public:
    // s_ refers into shared_, and size_ and received_ read the job through s_, so the members must
    // stay declared in this order.
    TDownloadRun(std::shared_ptr<TTalvaneFileDownloader::TShared> s, const platform::HandOffChannel& channel)
        : shared_(std::move(s)), s_(*shared_), channel_(channel), size_(s_.job.FileSize), received_(s_.job.ReceivedSize)
    {
    }

    void Execute();

private:
    bool Stopped() const { return s_.stop.load(); }
    void Report(TDownloadReport::TKind kind, std::string text = {})
    {
        TDownloadReport r;
        r.Kind = kind;
        r.Text = std::move(text);
        r.FileSize = size_;
        r.ReceivedSize = received_;
        // The queued call owns a reference to the block and a copy of the report, so it does not
        // depend on this run still existing.
        auto shared = shared_;
        // Reports after a stop are dropped with the closed channel; the handler is the
        // main thread's to call.
        channel_.Queue([shared, r] {
            if (!shared->stop.load() && shared->onReport)
                shared->onReport(r);
        });
        lastProgress_ = platform::GetTickCount64();
    }
    void Progress(bool force)
    {
        if (Stopped())
            return;
        const platform::Tick now = platform::GetTickCount64();
        if (force || platform::TickElapsed(now, lastProgress_, s_.settings.ProgressEveryMs))
            Report(TDownloadReport::Progress);
    }
    std::string ErrorText(const platform::HttpResumeResult& r) const;
    bool Pause();

    std::shared_ptr<TTalvaneFileDownloader::TShared> shared_;
    TTalvaneFileDownloader::TShared& s_;
    platform::HandOffChannel channel_;
    int64_t size_, received_;
    platform::Tick lastProgress_ = 0;
};

std::string TDownloadRun::ErrorText(const platform::HttpResumeResult& r) const
{
    const TDownloadTexts& t = s_.texts;
    switch (r.failure) {
    case platform::HttpFailure::Status: return r.error;
    case platform::HttpFailure::Connect: return t.ConnectError;
    case platform::HttpFailure::Broken: return t.BrokenError;
    case platform::HttpFailure::WrongLength: return t.WrongLength;
    case platform::HttpFailure::Write: return t.WriteError;
    case platform::HttpFailure::Timeout: return t.Timeout;
    case platform::HttpFailure::Scheme: return t.SchemeError;
    default: return t.OtherError;
    }
}

// True when the whole pause went by, false when a stop cut it short: wait_for returns the
// predicate's value, negated here.
bool TDownloadRun::Pause()
{
    std::unique_lock lock(s_.waitMutex);
    return !s_.wake.wait_for(lock, std::chrono::milliseconds(s_.settings.RetryPauseMs), [this] { return Stopped(); });
}

void TDownloadRun::Execute()
{
    // A thread of this mission stopped just before may still be closing the file.
    std::lock_guard fileLock(*s_.fileLock);
    if (Stopped())
        return;
    const TDownloadJob& job = s_.job;
    platform::HttpResumeResult result;
    int attempts = 0;
    const auto headers = TTalvaneFileDownloader::RequestHeaders(job.FromURL);
    // The check after a failure is what ends the run: with MaxAttempts 5 there are five attempts
    // and four pauses. The + 1 lets one attempt run even when MaxAttempts is 0.
    while (attempts < s_.settings.MaxAttempts + 1 && !Stopped()) {
        const int64_t keptSize = size_, keptReceived = received_;
        lastProgress_ = 0;
        struct stat st {};
        const bool exists = ::stat(job.PartialPath.c_str(), &st) == 0;
        // Bytes the file lacks cannot be resumed from: the file starts again.
        const bool fresh = !exists || size_ < 0 || st.st_size < received_;
        // With a known size and 500 bytes counted, a file of 800 is cut back to 500 and resumed
        // there, while a file of 300 is emptied and fetched from 0.
        int fd = ::open(job.PartialPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
        if (fd >= 0 && fresh) {
            received_ = 0;
        } else if (fd >= 0 && ::ftruncate(fd, received_) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            result = {};
            result.failure = platform::HttpFailure::Write;
        } else {
            platform::HttpResumeRequest request;
            request.url = job.URL;
            request.offset = fresh ? 0 : received_;
            request.knownTotal = size_;
            request.headers = headers;
            request.options.proxy = job.Proxy;
            request.options.connectTimeoutMs = s_.settings.ConnectTimeoutMs;
            request.options.stallTimeoutMs = s_.settings.StallTimeoutMs;
            platform::HttpResumeEvents events;
            events.cancelled = [this] { return Stopped(); };
            events.onRedirect = [this](const std::string& url) {
                Report(TDownloadReport::Log, s_.texts.Redirect + SafeHeaderValue(url));
            };
            events.onStatus = [this](const std::string& line) { Report(TDownloadReport::Log, SafeHeaderValue(line)); };
            events.onBegin = [this](int64_t total, int64_t from, long status) {
                // A start at 0 or a 200 answer means the whole file is being sent, so the total
                // given now replaces the old one; a resumed range keeps a size already known.
                if (from == 0 || size_ <= 0 || status == 200)
                    size_ = total;
                received_ = from;
                Progress(true);
            };
            events.onWork = [this](int64_t fileBytes) {
                received_ = fileBytes;
                Progress(false);
            };
            result = platform::HttpFetchResuming(fd, request, events);
            // Some write errors show up only at close, so a failing close turns a good transfer
            // into a failed attempt.
            if (::close(fd) != 0 && result.ok) {
                result.ok = false;
                result.failure = platform::HttpFailure::Write;
            }
        }
        if (result.ok) {
            received_ = result.fileBytes;
            size_ = result.fileBytes;
            break;
        }
        ++attempts;
        if (Stopped())
            return;
        // The numbers return to those from before the attempt: begun at 500 and broken at 900, it
        // counts 500 again, and the next attempt cuts the file there.
        size_ = keptSize;
        received_ = keptReceived;
        platform::Log(platform::LogLevel::Info, "download",
            "attempt " + std::to_string(attempts) + " failed: " + (result.error.empty() ? ErrorText(result) : result.error));
        if (attempts < s_.settings.MaxAttempts) {
            Report(TDownloadReport::Log, ErrorText(result) + "\r\n" + s_.texts.Retry);
            if (!Pause())
                return;
            continue;
        }
        Report(TDownloadReport::Failed, ErrorText(result) + "\r\n" + s_.texts.Failed);
        return;
    }
    // A stop that arrives after the last byte still ends here, and the file keeps its partial
    // name.
    if (Stopped() || !result.ok)
        return;
    // The whole file is there: only now does it take its final name.
    if (::rename(job.PartialPath.c_str(), job.FinalPath.c_str()) != 0) {
        platform::Log(platform::LogLevel::Warning, "download", "cannot rename to " + job.FinalPath);
        Report(TDownloadReport::Failed, s_.texts.RenameError + "\r\n" + s_.texts.Failed);
        return;
    }
    Report(TDownloadReport::Completed);
}

} // namespace

TTalvaneFileDownloader::TTalvaneFileDownloader(TDownloadJob job, TDownloaderSettings settings, TDownloadTexts texts,
    TReportHandler onReport, std::shared_ptr<std::mutex> fileLock)
    : shared_(std::make_shared<TShared>())
{
    shared_->job = std::move(job);
    shared_->settings = settings;
    shared_->texts = std::move(texts);
    shared_->onReport = std::move(onReport);
    // Without a lock from the caller the run gets a private one, so Execute can lock without a
    // null check.
    shared_->fileLock = fileLock ? std::move(fileLock) : std::make_shared<std::mutex>();
}

TTalvaneFileDownloader::~TTalvaneFileDownloader() { Stop(); }

std::vector<std::string> TTalvaneFileDownloader::RequestHeaders(const std::string& fromURL)
{
    // A line break left in the page address would end the Referer line and begin another header.
    return { "Pragma: no-cache", "Cache-Control: no-cache", "Connection: close", "Referer: " + SafeHeaderValue(fromURL),
        "Cookie: ES_ZIP_ZGF=5" };
}

void TTalvaneFileDownloader::Start()
{
    platform::AssertMainThread();
    auto shared = shared_;
    thread_.Start([shared](const platform::HandOffChannel& channel) {
        TDownloadRun(shared, channel).Execute();
        // Set after the call so that it covers every return in Execute: completion, failure and
        // stop alike.
        shared->ended.store(true);
    }, platform::TThreadHolds::Itself);
}

void TTalvaneFileDownloader::Stop()
{
    {
        // The flag changes under the mutex Pause waits with. Otherwise a stop could fall between
        // its check of the flag and its going to sleep, and the wake-up would be missed for the
        // rest of the pause.
        std::lock_guard lock(shared_->waitMutex);
        shared_->stop.store(true);
    }
    shared_->wake.notify_all();
    // A transfer sees the flag at its next progress check; nobody waits for it here.
    thread_.StopLater();
}

bool TTalvaneFileDownloader::Running() const { return thread_.Started() && !shared_->ended.load(); }

} // namespace talvane::windows
