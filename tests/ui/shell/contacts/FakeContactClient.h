// A client for the contact rules' tests: lists the test fills and the server calls it
// records in order ("DeleteFriend 10002"). Throws the MustLogin text when logged out. Team
// members on no list get a record when looked up, as with the client.
#pragma once
#include "ui/shell/contacts/ContactClient.h"
#include "ui/shell/contacts/ContactFilter.h"
#include "core/contacts/TalvaneLists.h"
#include "core/common/TalvaneTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace contactstest {

using talvane::TOwnedList;
using talvane::TTalvaneUser;

// Keeps contacts, branches and teams in memory and answers the contact code's questions from them.
// A test fills the lists, hands the object over as the client, and then reads the log of calls.
// Actions on users and teams go through one private helper that throws when logged out and
// otherwise writes a log line; they leave the lists as they are. Removing a branch differs, as it
// changes its list too. A lookup by login tries the lists first and the teams' members after them.
class TFakeContactClient : public talvane::contacts::IContactClient {
public:
    bool IsEnterprise = false;
    // MyUser() looks this login up in Friends, so a test that needs the user's own record has to
    // add it there.
    std::string Own = "10001";
    bool Online = true;
    TOwnedList<TTalvaneUser> Friends, Strangers, Blacklists, Temporary;
    TOwnedList<talvane::TTalvaneBranchInfo> Branches;
    TOwnedList<talvane::TTalvaneTeam> Teams;
    std::vector<std::string> Calls;

    // The reference points at the record the list owns, so a test can go on changing it until the
    // entry is removed.
    TTalvaneUser& AddFriend(const std::string& login, const std::string& name = {}, const std::string& sig = {})
    {
        return Add(Friends, login, name, sig);
    }
    TTalvaneUser& AddStranger(const std::string& login, const std::string& name = {})
    {
        return Add(Strangers, login, name, {});
    }
    TTalvaneUser& AddBlacklisted(const std::string& login, const std::string& name = {})
    {
        return Add(Blacklists, login, name, {});
    }

    bool Enterprise() const override { return IsEnterprise; }
    std::string OwnLoginName() const override { return Own; }
    TTalvaneUser* MyUser() const override { return Friends.Find(Own); }
    bool LoggedIn() const override { return Online; }
    size_t FriendCount() const override { return Friends.Count(); }
    TTalvaneUser* FriendAt(size_t i) const override { return Friends.At(i); }
    size_t StrangerCount() const override { return Strangers.Count(); }
    TTalvaneUser* StrangerAt(size_t i) const override { return Strangers.At(i); }
    size_t BlacklistCount() const override { return Blacklists.Count(); }
    TTalvaneUser* BlacklistAt(size_t i) const override { return Blacklists.At(i); }
    TTalvaneUser* Friend(const std::string& l) const override { return Friends.Find(l); }
    TTalvaneUser* Stranger(const std::string& l) const override { return Strangers.Find(l); }
    TTalvaneUser* Blacklisted(const std::string& l) const override { return Blacklists.Find(l); }
    // Asking twice for the team member "Guest" gives one record: the first call adds it to
    // Temporary, the second finds it there.
    TTalvaneUser* FindUser(const std::string& l) override
    {
        // Logged out, a lookup gives null, unlike the actions, which throw.
        if (!Online)
            return nullptr;
        // The order decides which record wins when a login is on several lists: friends, then
        // blacklist, then strangers.
        if (auto* u = Friends.Find(l))
            return u;
        if (auto* u = Blacklists.Find(l))
            return u;
        if (auto* u = Strangers.Find(l))
            return u;
        // A team member on no list gets a record, as the client makes one.
        for (const std::string& member : TeamMembers())
            if (talvane::SameText(member, l))
                return Temporary.Find(l) ? Temporary.Find(l) : Temporary.Add(l, std::make_unique<TTalvaneUser>(l, nullptr));
        return nullptr;
    }
    size_t BranchCount() const override { return Branches.Count(); }
    const talvane::TTalvaneBranchInfo* BranchAt(size_t i) const override { return Branches.At(i); }
    void RemoveBranch(const std::string& id) override
    {
        // Written straight to the log without the login check, so this works while logged out as
        // well.
        Calls.push_back("RemoveBranch " + id);
        Branches.Remove(id);
    }
    talvane::TTalvaneTeam* Team(int32_t id) const override { return Teams.Find(std::to_string(id)); }
    std::vector<std::string> TeamMembers() const override
    {
        std::vector<std::string> lists;
        // Members holds one login per line; teams with the lines a, b and b, c give a, b, c.
        for (const auto& entry : Teams)
            lists.push_back(entry.Object->Members);
        return talvane::contacts::JoinedTeamMembers(lists);
    }
    talvane::TTalvaneTeam& AddTeam(int32_t id, const std::string& members)
    {
        auto team = std::make_unique<talvane::TTalvaneTeam>(nullptr);
        team->TeamID = id;
        team->Members = members;
        // The key is the number as text, which is how Team() looks it up: team 1001 is stored
        // under "1001".
        return *Teams.Add(std::to_string(id), std::move(team));
    }

    void MoveToStrangers(const std::string& l) override { Call("MoveToStrangers", l); }
    void DeleteFriend(const std::string& l) override { Call("DeleteFriend", l); }
    void RemoveStranger(const std::string& l) override { Call("RemoveStranger", l); }
    void AddToBlacklist(const std::string& l) override { Call("AddToBlacklist", l); }
    void RemoveFromBlacklist(const std::string& l) override { Call("RemoveFromBlacklist", l); }
    void GetBranchUsers(const std::string& l) override { Call("GetBranchUsers", l); }
    void GetUserInformation(const std::string& l) override { Call("GetUserInformation", l); }
    // Login and remark share one entry: 10002 and Bob give "ModifyRemark 10002 Bob", and an empty
    // remark leaves a trailing blank.
    void ModifyRemark(const std::string& l, const std::string& r) override { Call("ModifyRemark", l + " " + r); }
    void QuitTeam(int32_t id) override { Call("QuitTeam", std::to_string(id)); }
    void DisbandTeam(int32_t id) override { Call("DisbandTeam", std::to_string(id)); }

private:
    static TTalvaneUser& Add(TOwnedList<TTalvaneUser>& list, const std::string& login, const std::string& name,
        const std::string& sig)
    {
        auto u = std::make_unique<TTalvaneUser>(login, nullptr);
        u->DisplayName = name;
        u->Watchword = sig;
        return *list.Add(login, std::move(u));
    }
    void Call(const char* what, const std::string& arg)
    {
        // Throws before the log is touched, so a refused action leaves no entry.
        if (!Online)
            throw talvane::ETalvaneError("您还未登录");
        Calls.push_back(std::string(what) + " " + arg);
    }
};

} // namespace contactstest
