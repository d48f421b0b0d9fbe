// What the client's lists held when a session ended, freed a few hundred objects at a time
// on the main-thread timer: an organisation's tens of thousands of users freed in one call
// held the thread for tens of milliseconds when the link dropped. The lists are empty the
// moment they are handed over, so nothing finds a record that waits here. Main thread only.
#pragma once
#include "core/contacts/TalvaneLists.h"
#include "platform/MainThread.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvane {

class TListRemains {
public:
    // The one the sessions of this process hand their lists to (never freed: it may still
    // hold a step's work when the program ends).
    static TListRemains& OfSessions();

    // Half a link turn a step: freeing waits for no one, and a step beside a turn of the
    // link in one round of the loop made the round twice as long.
    explicit TListRemains(uint32_t stepMs = 4) : stepMs_(stepMs) {}
    // Whatever is left goes at once.
    ~TListRemains() = default;
    TListRemains(const TListRemains&) = delete;
    TListRemains& operator=(const TListRemains&) = delete;

    // Empties the list now; its objects go in later steps.
    template <class T>
    void Take(TOwnedList<T>& list)
    {
        // The list whole, index and all: clearing the index of tens of thousands of keys
        // alone held the thread for milliseconds.
        auto taken = std::make_shared<TOwnedList<T>>(list.TakeList());
        Queue([taken](const std::function<bool()>& over) {
            while (taken->FreeOne())
                if (over())
                    return false;
            return true;
        });
    }
    template <class T>
    void Take(std::unordered_map<std::string, std::unique_ptr<T>>& map)
    {
        auto taken = std::make_shared<std::unordered_map<std::string, std::unique_ptr<T>>>(std::move(map));
        map.clear();
        Queue([taken](const std::function<bool()>& over) { return Drain(*taken, over); });
    }

    // Frees until due() says the step is over (asked every few hundred objects); true once
    // nothing is left. The timer calls it; tests may too.
    bool FreeFor(const std::function<bool()>& due);
    bool Empty() const { return jobs_.empty(); }

private:
    using TJob = std::function<bool(const std::function<bool()>& over)>;
    void Queue(TJob job);
    void Step();

    template <class T>
    static bool Drain(std::vector<T>& items, const std::function<bool()>& over)
    {
        while (!items.empty()) {
            items.pop_back();
            if (over())
                return false;
        }
        return true;
    }
    template <class K, class V>
    static bool Drain(std::unordered_map<K, V>& items, const std::function<bool()>& over)
    {
        while (!items.empty()) {
            items.erase(items.begin());
            if (over())
                return false;
        }
        return true;
    }

    uint32_t stepMs_;
    std::deque<TJob> jobs_;
    platform::MainThreadTimer timer_;
};

} // namespace talvane
