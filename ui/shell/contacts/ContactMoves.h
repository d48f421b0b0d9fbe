// Moving selected contacts: to the strangers, to the blacklist, to a custom group or back to
// the friends, deleting friends and taking users off a page, with the server calls each
// needs. The window asks for confirmation first, then applies what comes back to its views.
// A client call that throws (not logged in) ends the move; what was done stays done.
// Main thread only.
#pragma once
#include "ui/shell/contacts/ContactClient.h"
#include "ui/shell/contacts/ContactPage.h"

#include <optional>
#include <string>
#include <vector>

namespace talvane::contacts {

// A row that leaves one page's view and joins another's (either may be none; a row joins
// only a page that has a view and no row of that login yet).
struct TRowMove {
    std::string Login;
    std::optional<TContactPage> From;
    std::optional<TContactPage> To;
    bool operator==(const TRowMove&) const = default;
};

// A person of the friend tree that moves to another branch.
struct TTreeMove {
    std::string Login;
    std::string ToBranchID;
    bool operator==(const TTreeMove&) const = default;
};

struct TMoveResult {
    std::vector<TRowMove> Rows;
    std::vector<TTreeMove> Tree;
    // Logins for which the add-friend window opens (taken off the strangers or blacklist).
    std::vector<std::string> AddFriendFor;
    bool GroupsChanged = false;
};

// A selected person of a tree page: its login and the ID of the branch it sits in.
struct TTreeSelection {
    std::string Login;
    std::string BranchID;
};

// The target of a move to a group: the friends (no group) or a custom group.
struct TGroupTarget {
    std::optional<std::string> Group;   // none: the friends
    static TGroupTarget Friends() { return {}; }
    static TGroupTarget Named(std::string name) { return {std::move(name)}; }
};

class TContactMoves {
public:
    TContactMoves(IContactClient& client, TContactGroups& groups) : client_(client), groups_(groups) {}

    // selected: the selected rows' logins in view order; calls go from the last row to the
    // first. Nothing happens on the strangers page.
    void ToStrangers(const TContactPage& page, const std::vector<std::string>& selected);
    // Friends are deleted and strangers dropped before each is blacklisted; nothing happens
    // on the blacklist page.
    void ToBlacklist(const TContactPage& page, const std::vector<std::string>& selected);
    // On the friend tree every person is deleted as a friend and blacklisted.
    void TreeToBlacklist(const std::vector<std::string>& persons);

    // A list page (friends, a custom group, strangers, blacklist) to a group or the friends.
    // From the strangers or the blacklist the user is taken off there and the add-friend
    // window opens; the target plays no part.
    TMoveResult ToGroup(const TContactPage& page, const std::vector<std::string>& selected, const TGroupTarget& target);
    // The organisation tree to a custom group: each person joins it. A person already in the
    // group is passed over and the others still join.
    TMoveResult OrganisationToGroup(const std::vector<std::string>& persons, const std::string& group);
    // The friend tree (tree style): each person moves to the target's branch and its group
    // membership follows.
    TMoveResult FriendTreeToGroup(const std::vector<TTreeSelection>& persons, const TGroupTarget& target);

    // actDelFriend: every selected friend is deleted (tree pages: every person). On a list
    // page other than the friends or a custom group nothing happens while groups are shown.
    void DeleteFriends(const TContactPage& page, bool showGroup, const std::vector<std::string>& selected);
    // actRemoveUser: on a custom group page (groups shown) the users go back to the friends;
    // on the blacklist they are taken off it, on the strangers dropped; elsewhere nothing.
    TMoveResult RemoveUsers(const TContactPage& page, bool showGroup, const std::vector<std::string>& selected);

private:
    IContactClient& client_;
    TContactGroups& groups_;
};

} // namespace talvane::contacts
