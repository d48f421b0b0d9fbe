#include "store/history/HistorySearch.h"

#include "store/history/HistoryStore.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

namespace talvane::history {

// What the worker and the main thread share. `owner` is read and cleared on the main thread
// only, so a hand-off that runs after the object is gone finds it empty.
struct THistorySearch::Shared {
    std::atomic<bool> cancel { false };
    THistorySearch* owner = nullptr;
};

namespace {

constexpr uint32_t kProgressEveryMs = 100;

int StopWhenCancelled(void* flag)
{
    return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

THistorySearch::THistorySearch(TPoster poster)
    : poster_(poster ? std::move(poster) : TPoster([](std::function<void()> fn) { platform::Queue(std::move(fn)); }))
{
}

THistorySearch::~THistorySearch()
{
    if (shared_)
        shared_->owner = nullptr;
    Join();
}

void THistorySearch::Cancel()
{
    if (shared_)
        shared_->cancel = true;
}

void THistorySearch::Join()
{
    if (shared_)
        shared_->cancel = true;
    if (worker_.joinable())
        worker_.join();
}

void THistorySearch::Start(const TTalvaneDBHistory& history, int32_t teamID, const std::string& loginA,
    const std::string& keyword, bool allMessages, const std::string& loginB)
{
    if (!history.db_)
        throw EDBHistoryError("History: not open (searching messages)");
    const char* path = sqlite3_db_filename(history.db_->Handle(), "main");
    if (!path || !*path)
        throw EDBHistoryError("History: only a history file can be searched in the background");
    // The search reads the file: the queued messages go there first.
    history.Settled();
    // A search still running gives way; whatever it has not reported yet is dropped.
    if (shared_)
        shared_->owner = nullptr;
    Join();

    auto shared = std::make_shared<Shared>();
    shared->owner = this;
    shared_ = shared;
    running_ = true;
    // Everything the worker needs is copied: the history may close or reopen meanwhile.
    worker_ = std::thread([shared, poster = poster_, file = std::string(path), key = history.textKey_,
                              sel = SearchSelection(teamID, loginA, allMessages, loginB), keyword] {
        // Runs fn on the main thread while the search object still lives.
        auto post = [&](std::function<void(THistorySearch&)> fn) {
            poster([shared, fn = std::move(fn)] {
                if (shared->owner)
                    fn(*shared->owner);
            });
        };
        std::vector<TMessageSearchResult> batch;
        int64_t total = 0;
        auto flush = [&](int64_t rowsRead) {
            if (!batch.empty())
                post([rows = std::move(batch)](THistorySearch& s) mutable {
                    if (s.OnFound)
                        s.OnFound(std::move(rows));
                });
            batch = {};
            post([rowsRead, total](THistorySearch& s) {
                if (s.OnProgress)
                    s.OnProgress(rowsRead, total);
            });
        };
        TEnd end = TEnd::Completed;
        std::string error;
        try {
            Database db(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
            sqlite3_progress_handler(db.Handle(), 1000, StopWhenCancelled, &shared->cancel);
            db.Exec("BEGIN");  // the count and the scan see the same rows
            total = keyword.empty() ? 0 : CountRows(db, sel);
            platform::Tick last = platform::GetTickCount64();
            bool whole = ScanMessages(db, sel, key, keyword, &shared->cancel,
                [&](TMessageSearchResult&& r) { batch.push_back(std::move(r)); },
                [&](int64_t rowsRead) {
                    platform::Tick now = platform::GetTickCount64();
                    if (platform::TickElapsed(now, last, kProgressEveryMs)) {
                        last = now;
                        flush(rowsRead);
                    }
                },
                256);
            if (!whole)
                end = TEnd::Cancelled;
            else
                flush(total);
        } catch (const std::exception& e) {
            if (shared->cancel) {
                end = TEnd::Cancelled;
            } else {
                end = TEnd::Failed;
                error = e.what();
                platform::Log(platform::LogLevel::Warning, "history", std::string("search failed: ") + error);
            }
        }
        post([end, error](THistorySearch& s) {
            s.running_ = false;
            if (s.OnFinished)
                s.OnFinished(end, error);
        });
    });
}

} // namespace talvane::history
