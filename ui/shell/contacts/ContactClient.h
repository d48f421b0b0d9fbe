// What the contact pages need of the client: its lists, the own user and the calls that
// move contacts on the server. The main window gives the real client (TClientContacts);
// tests give a fake that records the calls. Main thread only.
#pragma once
#include "core/common/TalvaneRecords.h"
#include "core/users/TalvaneUser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvane::contacts {

class IContactClient {
public:
    virtual ~IContactClient() = default;

    // An organisation server: the tree of branches replaces the friend list.
    virtual bool Enterprise() const = 0;
    virtual std::string OwnLoginName() const = 0;
    virtual TTalvaneUser* MyUser() const = 0;
    // Logged in and connected: the calls below are allowed.
    virtual bool LoggedIn() const = 0;

    // The lists in the client's order (the own entry is among the friends).
    virtual size_t FriendCount() const = 0;
    virtual TTalvaneUser* FriendAt(size_t i) const = 0;
    virtual size_t StrangerCount() const = 0;
    virtual TTalvaneUser* StrangerAt(size_t i) const = 0;
    virtual size_t BlacklistCount() const = 0;
    virtual TTalvaneUser* BlacklistAt(size_t i) const = 0;
    // Login names compared without regard to letter case; null when not on that list.
    virtual TTalvaneUser* Friend(const std::string& login) const = 0;
    virtual TTalvaneUser* Stranger(const std::string& login) const = 0;
    virtual TTalvaneUser* Blacklisted(const std::string& login) const = 0;
    // A friend, blacklisted user, stranger or temporary user while logged in; null otherwise.
    virtual TTalvaneUser* FindUser(const std::string& login) = 0;

    // The organisation's branches in arrival order.
    virtual size_t BranchCount() const = 0;
    virtual const TTalvaneBranchInfo* BranchAt(size_t i) const = 0;
    // Drops a branch that lost its last member.
    virtual void RemoveBranch(const std::string& id) = 0;
    virtual TTalvaneTeam* Team(int32_t teamID) const = 0;
    // The members of the user's teams in the teams' order, each once (letter case aside).
    virtual std::vector<std::string> TeamMembers() const = 0;

    // Server calls. Each throws ETalvaneError (the MustLogin text) unless logged in.
    virtual void MoveToStrangers(const std::string& login) = 0;
    virtual void DeleteFriend(const std::string& login) = 0;
    virtual void RemoveStranger(const std::string& login) = 0;
    virtual void AddToBlacklist(const std::string& login) = 0;
    virtual void RemoveFromBlacklist(const std::string& login) = 0;
    // Line-feed-joined login names.
    virtual void GetBranchUsers(const std::string& logins) = 0;
    virtual void GetUserInformation(const std::string& login) = 0;
    virtual void ModifyRemark(const std::string& login, const std::string& remark) = 0;
    virtual void QuitTeam(int32_t teamID) = 0;
    virtual void DisbandTeam(int32_t teamID) = 0;
};

} // namespace talvane::contacts
