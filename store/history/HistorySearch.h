// A history search on a worker thread: the texts are stored enciphered, so a search reads
// and deciphers every row of its range, which on a large history takes seconds. The worker
// reads through a read-only connection of its own (the file is in WAL mode, so messages
// arriving meanwhile are stored without waiting); rows found and progress reach the main
// thread in batches, and Cancel or destruction stops it.
//
// Thread rules: construct, Start, Cancel, Running and destroy on the main thread. The events
// run on the main thread, handed over through platform::Queue (or the poster given, which
// must not wait for the main thread), and never after the object is destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/history/TalvaneDBHistory.h"

namespace talvane::history {

class THistorySearch {
public:
    enum class TEnd { Completed, Cancelled, Failed };
    using TPoster = std::function<void(std::function<void()>)>;

    // Matches in table order, a batch at a time.
    std::function<void(std::vector<TMessageSearchResult>&& rows)> OnFound;
    // Rows read of the rows in range; at most about every 100 ms, and once at the end.
    std::function<void(int64_t rowsRead, int64_t rowsTotal)> OnProgress;
    // Last event of a search; error is empty unless it failed.
    std::function<void(TEnd end, const std::string& error)> OnFinished;

    explicit THistorySearch(TPoster poster = {});
    ~THistorySearch();  // cancels, waits for the worker; no event runs afterwards
    THistorySearch(const THistorySearch&) = delete;
    THistorySearch& operator=(const THistorySearch&) = delete;

    // Searches history's file as TTalvaneDBHistory::SearchMessages does, with its text key.
    // A search still running is cancelled and its unreported events dropped. Throws
    // EDBHistoryError when the history is closed or not a file.
    void Start(const TTalvaneDBHistory& history, int32_t teamID, const std::string& loginA,
        const std::string& keyword, bool allMessages, const std::string& loginB);
    void Cancel();
    // From Start until OnFinished has run.
    bool Running() const { return running_; }

private:
    struct Shared;
    void Join();

    TPoster poster_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool running_ = false;
};

} // namespace talvane::history
