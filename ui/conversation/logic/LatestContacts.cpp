#include "ui/conversation/logic/LatestContacts.h"

#include "core/contacts/TalvaneLists.h"

#include <algorithm>

namespace talvane::conversation {

std::vector<std::string> LatestContactsFromHistory(history::TTalvaneDBHistory* history, const std::string& ownLogin,
    const std::function<bool(const std::string& login)>& known)
{
    std::vector<std::string> latest;
    if (!history || !history->Active())
        return latest;
    for (std::string& sender : history->GetRecentSenders(ownLogin))
        if (!SameText(sender, ownLogin) && (!known || known(sender)))
            latest.push_back(std::move(sender));
    return latest;
}

bool TLatestContactNotes::Note(const std::string& login)
{
    // A flood from one peer finds it last.
    if (!logins_.empty() && SameText(logins_.back(), login))
        return false;
    const bool first = logins_.empty();
    auto it = std::find_if(logins_.begin(), logins_.end(), [&](const std::string& l) { return SameText(l, login); });
    if (it == logins_.end()) {
        logins_.push_back(login);
    } else {
        std::rotate(it, it + 1, logins_.end());
        logins_.back() = login;
    }
    return first;
}

std::vector<std::string> TLatestContactNotes::Take()
{
    std::vector<std::string> taken;
    taken.swap(logins_);
    return taken;
}

} // namespace talvane::conversation
