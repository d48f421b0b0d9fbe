// The latest-contacts page at login: the people who wrote to the own login most recently, as
// the history of earlier sessions holds them. Messages of the session then move their senders
// to the top (the router's NoteLatestContact).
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

} // namespace talvane::conversation
