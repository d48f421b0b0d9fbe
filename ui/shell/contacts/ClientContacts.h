// The real client as the contact pages see it. Main thread only.
#pragma once
#include "ui/shell/contacts/ContactClient.h"

namespace talvane {
class TTalvaneClient;
}

namespace talvane::contacts {

// Holds no contact data and owns none of the users, teams or branches it returns. A position is
// good only until the list behind it changes, so walk a list against its current count.
class TClientContacts : public IContactClient {
public:
    // The client is kept by reference and must outlive this object.
    explicit TClientContacts(TTalvaneClient& client) : c_(client) {}

    bool Enterprise() const override;
    std::string OwnLoginName() const override;
    TTalvaneUser* MyUser() const override;
    bool LoggedIn() const override;
    size_t FriendCount() const override;
    TTalvaneUser* FriendAt(size_t i) const override;
    size_t StrangerCount() const override;
    TTalvaneUser* StrangerAt(size_t i) const override;
    size_t BlacklistCount() const override;
    TTalvaneUser* BlacklistAt(size_t i) const override;
    TTalvaneUser* Friend(const std::string& login) const override;
    TTalvaneUser* Stranger(const std::string& login) const override;
    TTalvaneUser* Blacklisted(const std::string& login) const override;
    // Asks the client's users, not one particular contact list as Friend, Stranger and Blacklisted
    // do.
    TTalvaneUser* FindUser(const std::string& login) override;
    size_t BranchCount() const override;
    const TTalvaneBranchInfo* BranchAt(size_t i) const override;
    void RemoveBranch(const std::string& id) override;
    TTalvaneTeam* Team(int32_t teamID) const override;
    // Walks all teams and builds a new list at each call; TContactFilter therefore asks once per
    // run and keeps the answer.
    std::vector<std::string> TeamMembers() const override;

    void MoveToStrangers(const std::string& login) override;
    void DeleteFriend(const std::string& login) override;
    void RemoveStranger(const std::string& login) override;
    void AddToBlacklist(const std::string& login) override;
    void RemoveFromBlacklist(const std::string& login) override;
    void GetBranchUsers(const std::string& logins) override;
    void GetUserInformation(const std::string& login) override;
    void ModifyRemark(const std::string& login, const std::string& remark) override;
    void QuitTeam(int32_t teamID) override;
    void DisbandTeam(int32_t teamID) override;

    // Reaches the whole client, for what the contact interface does not offer.
    TTalvaneClient& Client() const { return c_; }

private:
    // Being a reference, it lets const methods call the client's non-const ones.
    TTalvaneClient& c_;
};

} // namespace talvane::contacts
