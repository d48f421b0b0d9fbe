#include "ui/conversation/logic/LatestContacts.h"

#include "core/contacts/TalvaneLists.h"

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

} // namespace talvane::conversation
