// Users and presence: the lookup that finds or creates a user record.
#include "TalvaneClient.h"

namespace talvane {

// Looks in Friends, Blacklists, Strangers and then TemporaryUsers, and creates a record when none
// is found. The lists own the records, so the caller must not free the result.
TTalvaneUser* TTalvaneClient::GetUser(const std::string& loginName, bool asStranger)
{
    TTalvaneUser* result = Friends.Find(loginName);
    if (!result) result = Blacklists.Find(loginName);
    if (!result) result = Strangers.Find(loginName);
    if (!result) {
        if (asStranger) {
            auto user = std::make_unique<TTalvaneUser>(loginName, this);
            LoadUserInformation(*user);
            result = Strangers.Add(loginName, std::move(user));
            // Saved at once, as a new stranger is kept; temporary users are not saved.
            SaveStrangers();
        } else {
            result = TemporaryUsers.Find(loginName);
            if (!result) {
                auto user = std::make_unique<TTalvaneUser>(loginName, this);
                LoadUserInformation(*user);
                result = TemporaryUsers.Add(loginName, std::move(user));
            }
        }
    }

    // Keep the four lists disjoint.
    if (Strangers.Contains(loginName) && (Friends.Contains(loginName) || Blacklists.Contains(loginName))) {
        // Friends and Blacklists win over Strangers. The extracted record lives to the end of this
        // block, so it can still be compared with result.
        std::unique_ptr<TTalvaneUser> stale = Strangers.Extract(loginName);
        if (stale.get() == result) result = Friends.Find(loginName) ? Friends.Find(loginName) : Blacklists.Find(loginName);
        SaveStrangers();
        DoRemovedUser(loginName);
    }
    if (TemporaryUsers.Contains(loginName) &&
        (Friends.Contains(loginName) || Blacklists.Contains(loginName) || Strangers.Contains(loginName))) {
        // Reached when a temporary user is asked for as a stranger: the new stranger record takes
        // over and the temporary one is freed, ending pointers to it.
        std::unique_ptr<TTalvaneUser> stale = TemporaryUsers.Extract(loginName);
        if (stale.get() == result) result = nullptr;
    }
    return result;
}

} // namespace talvane
