/*
 * Carries out contact moves by calling the client for friends, strangers and blacklist, and by
 * editing the shared custom groups in memory. The views are not touched here: moves that affect
 * them come back in a TMoveResult as row moves, tree moves or logins to add as friends.
 * GroupsChanged tells the caller whether any membership really changed. List selections are worked
 * through from the last row to the first, tree selections in the given order.
 */
#include "ui/shell/contacts/ContactMoves.h"

#include "ui/shell/contacts/ContactMenuRules.h"
#include "platform/Log.h"

namespace talvane::contacts {

namespace {

// The test compares before it decrements, so the unsigned index never wraps into a call: three
// rows give 2, 1, 0, and an empty selection gives none.
template <class F>
void FromLast(const std::vector<std::string>& selected, F&& f)
{
    for (size_t i = selected.size(); i-- > 0;)
        f(selected[i]);
}

} // namespace

void TContactMoves::ToStrangers(const TContactPage& page, const std::vector<std::string>& selected)
{
    if (page.Kind == TPageKind::Strangers)
        return;
    FromLast(selected, [&](const std::string& login) { client_.MoveToStrangers(login); });
}

void TContactMoves::ToBlacklist(const TContactPage& page, const std::vector<std::string>& selected)
{
    if (page.Kind == TPageKind::Blacklists)
        return;
    FromLast(selected, [&](const std::string& login) {
        // A login is taken out of one list at most, friends being checked first. One that is in
        // neither list goes straight to the blacklist.
        if (client_.Friend(login))
            client_.DeleteFriend(login);
        else if (client_.Stranger(login))
            client_.RemoveStranger(login);
        client_.AddToBlacklist(login);
    });
}

void TContactMoves::TreeToBlacklist(const std::vector<std::string>& persons)
{
    for (const std::string& login : persons) {
        client_.DeleteFriend(login);
        client_.AddToBlacklist(login);
    }
}

TMoveResult TContactMoves::ToGroup(const TContactPage& page, const std::vector<std::string>& selected,
    const TGroupTarget& target)
{
    TMoveResult r;
    const bool fromGroup = page.IsGroup();
    // Pages other than friends and custom groups have no membership to edit. Strangers and
    // blacklist lead to the add-friend window instead, and the rest return an empty result.
    if (page.Kind != TPageKind::Friends && !fromGroup) {
        if (page.Kind != TPageKind::Blacklists && page.Kind != TPageKind::Strangers)
            return r;
        FromLast(selected, [&](const std::string& login) {
            if (page.Kind == TPageKind::Blacklists)
                client_.RemoveFromBlacklist(login);
            else
                client_.RemoveStranger(login);
            r.AddFriendFor.push_back(login);
        });
        return r;
    }
    const TContactPage to =
        target.Group ? TContactPage::CustomGroup(*target.Group) : TContactPage::Fixed(TPageKind::Friends);
    // Stops a group from being its own target, where removing and adding again would shift the
    // member to the end of the list.
    if (to == page)
        return r;
    FromLast(selected, [&](const std::string& login) {
        // The |= always evaluates its right side, so the edit runs for every login even once the
        // flag is set. A short-circuiting || would skip it.
        if (fromGroup)
            r.GroupsChanged |= groups_.RemoveMember(page.Group, login);
        if (target.Group)
            r.GroupsChanged |= groups_.AddMember(*target.Group, login);
        r.Rows.push_back({login, page, to});
    });
    return r;
}

TMoveResult TContactMoves::OrganisationToGroup(const std::vector<std::string>& persons, const std::string& group)
{
    TMoveResult r;
    for (const std::string& login : persons) {
        if (groups_.HasMember(group, login)) {
            platform::Log(platform::LogLevel::Debug, "contacts", "already in the group, passed over: " + login);
            continue;
        }
        r.GroupsChanged |= groups_.AddMember(group, login);
        // No page is given to leave, because the person stays in the organisation tree while
        // joining the group.
        r.Rows.push_back({login, std::nullopt, TContactPage::CustomGroup(group)});
    }
    return r;
}

TMoveResult TContactMoves::FriendTreeToGroup(const std::vector<TTreeSelection>& persons, const TGroupTarget& target)
{
    TMoveResult r;
    const std::string to = target.Group ? GroupBranchID(*target.Group) : FriendsBranchID();
    for (const TTreeSelection& p : persons) {
        // Finds the group by comparing branch IDs. A person in the friends branch matches none, so
        // nothing is removed. RemoveMember changes only a member list, not the list of groups, so
        // the loop stays valid.
        for (const TCustomGroup& g : groups_.All()) {
            if (p.BranchID == GroupBranchID(g.Name)) {
                r.GroupsChanged |= groups_.RemoveMember(g.Name, p.Login);
                break;
            }
        }
        if (target.Group)
            r.GroupsChanged |= groups_.AddMember(*target.Group, p.Login);
        r.Tree.push_back({p.Login, to});
    }
    return r;
}

void TContactMoves::DeleteFriends(const TContactPage& page, bool showGroup, const std::vector<std::string>& selected)
{
    if (page.Kind == TPageKind::MyContacters) {
        for (const std::string& login : selected)
            client_.DeleteFriend(login);
        return;
    }
    // With groups hidden this check lets every list page through.
    if (showGroup && page.Kind != TPageKind::Friends && !page.IsGroup())
        return;
    FromLast(selected, [&](const std::string& login) { client_.DeleteFriend(login); });
}

TMoveResult TContactMoves::RemoveUsers(const TContactPage& page, bool showGroup, const std::vector<std::string>& selected)
{
    // Leaving a group is a move to the friends, so the caller gets row moves and GroupsChanged.
    // The other pages return an empty result.
    if (showGroup && page.IsGroup())
        return ToGroup(page, selected, TGroupTarget::Friends());
    FromLast(selected, [&](const std::string& login) {
        if (page.Kind == TPageKind::Blacklists)
            client_.RemoveFromBlacklist(login);
        else if (page.Kind == TPageKind::Strangers)
            client_.RemoveStranger(login);
    });
    return {};
}

} // namespace talvane::contacts
