// The latest-contacts page at login: the people who wrote to the own login most recently, as
// the history of earlier sessions holds them. Messages of the session then move their senders
// to the top (the router's NoteLatestContact), once a turn for all who wrote meanwhile.
#pragma once
#include "store/history/TalvaneDBHistory.h"

#include <functional>
#include <string>
#include <vector>

namespace talvane::conversation {

// Newest first: the distinct senders of the chat messages ownLogin received lately (the
// history's recent senders, at most 20 of them), keeping those the client knows and never
// the own login (ignoring case). A sender the client does not know leaves its place empty
// rather than pulling in an older one. Nothing while no history is open; read failures throw
// EDBHistoryError.
std::vector<std::string> LatestContactsFromHistory(history::TTalvaneDBHistory* history, const std::string& ownLogin,
    const std::function<bool(const std::string& login)>& known);

// The senders noted since the page last moved its rows: a flood from one peer moves its row
// once a turn instead of once a message. Taken in the order of each one's latest note, so
// moving each to the top in turn leaves the page as moving at every message would. Logins
// compared ignoring case. Bounded: the owner applies the notes at once when Full.
class TLatestContactNotes {
public:
    static constexpr size_t kCapacity = 64;
    // True for the first note since the last Take: the owner asks for a later turn then.
    bool Note(const std::string& login);
    bool Full() const { return logins_.size() >= kCapacity; }
    bool Empty() const { return logins_.empty(); }
    // The peers noted, the one whose latest note is oldest first; the notes are emptied.
    std::vector<std::string> Take();
    void Clear() { logins_.clear(); }

private:
    std::vector<std::string> logins_;
};

} // namespace talvane::conversation
