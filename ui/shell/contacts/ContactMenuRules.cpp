/*
 * Works out, from a plain snapshot of page and selection, which contact and team menu items are
 * usable and which targets the move-to submenu offers. ContactMenuState settles the main items by
 * page and account kind, derives the dependent ones from the chat item, copies enabled to visible
 * and then builds the submenu. That order matters, because each stage reads what an earlier one
 * wrote. GroupBranchID serves both to name a branch and to recognise the one a person already sits
 * in.
 */
#include "ui/shell/contacts/ContactMenuRules.h"

namespace talvane::contacts {

namespace {

TItemState On(bool enabled) { return {enabled, enabled}; }

} // namespace

// The prefix keeps the IDs apart: a group called "friends:" becomes "group:friends:", which
// differs from the friends branch's "friends:".
std::string GroupBranchID(const std::string& groupName) { return "group:" + groupName; }
std::string FriendsBranchID() { return "friends:"; }

TContactMenuState ContactMenuState(const TContactMenuInput& in)
{
    TContactMenuState m;
    const TPageKind g = in.Active.Kind;
    const bool treePage = g == TPageKind::MyContacters;
    const bool single = in.Selected == 1;

    // The items that follow the chat item whatever the page.
    auto companions = [&m, &in] {
        // Reads the chat item, so it must run after that item is settled. Two names with chat
        // disabled still allow a temporary team.
        const bool send = m.SendMessage.Enabled;
        m.SendSMS = m.SendFile = m.SendAudioRequest = m.SendVideoRequest = m.SendFolder = On(send);
        m.CreateTempTeam = On(in.Names > 1);
    };

    if (g == TPageKind::Latests) {
        m.SendMessage = m.SeeInformation = m.ShowHistory = m.BrowserNetWorkDisk = On(single);
        companions();
        return m;   // no moves from the latest contacts: the submenu stays empty and hidden
    }

    if (in.Enterprise) {
        if (in.Filtering) {
            m.SendMessage = m.SeeInformation = m.ShowHistory = m.BrowserNetWorkDisk = m.ChangeRemark = On(single);
        } else if (in.PersonSelected) {
            // Deleting needs both conditions: the person sits outside the first top-level branch,
            // and the login result's flag is set.
            m.DelFriend.Enabled = !in.PersonUnderFirstTopBranch && in.LoginFinalFlag;
            m.SendMessage.Enabled = in.Names == 1;
            m.SeeInformation.Enabled = m.ShowHistory.Enabled = m.BrowserNetWorkDisk.Enabled =
                m.ChangeRemark.Enabled = m.SendMessage.Enabled;
            m.Group.Enabled = in.ShowGroup;
        }
        if (treePage) {
            m.GroupCaptionToGroup = true;
            m.RemoveUser.Enabled = false;
        } else {
            // A custom group page or the search page.
            m.SendMessage.Enabled = m.SeeInformation.Enabled = m.ShowHistory.Enabled = m.BrowserNetWorkDisk.Enabled =
                m.ChangeRemark.Enabled = true;
            m.Group.Enabled = !in.Filtering;
            m.GroupCaptionToGroup = true;
            m.RemoveUser.Enabled = true;
        }
    } else if (treePage) {
        m.SendMessage.Enabled = in.Names == 1;
        m.SeeInformation.Enabled = m.ShowHistory.Enabled = m.BrowserNetWorkDisk.Enabled = m.ChangeRemark.Enabled =
            m.SendMessage.Enabled;
        m.DelFriend.Enabled = in.Names >= 1 && !in.Filtering;
        m.RemoveUser.Enabled = false;
        m.Group.Enabled = in.Names >= 1 && !in.Filtering;
    } else {
        // Two rows on a custom group page turn chat off, since it needs exactly one, but leave
        // delete, remove and move on. Filtering turns those three off whatever is selected.
        const bool some = in.Selected >= 1 && !in.Filtering;
        m.SendMessage.Enabled = m.SeeInformation.Enabled = m.ShowHistory.Enabled = m.BrowserNetWorkDisk.Enabled =
            m.ChangeRemark.Enabled = single;
        m.DelFriend.Enabled = some && (g == TPageKind::Friends || g == TPageKind::Group);
        m.RemoveUser.Enabled = some && g != TPageKind::Friends;
        m.Group.Enabled = some;
    }

    companions();
    // These items had only Enabled assigned in most branches, so Visible is brought in line here.
    // The companions are absent because On sets both flags.
    for (TItemState* s : {&m.SendMessage, &m.SeeInformation, &m.ShowHistory, &m.BrowserNetWorkDisk, &m.ChangeRemark,
             &m.DelFriend, &m.RemoveUser, &m.Group})
        s->Visible = s->Enabled;

    // The move-to submenu.
    const bool groupsHere = g == TPageKind::Friends || treePage || g == TPageKind::Group;
    const bool personPicked = treePage && in.PersonSelected;
    if (in.ShowGroup && groupsHere) {
        for (const std::string& name : in.Groups) {
            // A move to the group whose page is open would change nothing, so it is not offered.
            if (g == TPageKind::Group && in.Active.Group == name)
                continue;
            // The friend tree's person already sits in that group's branch. (The organisation
            // tree's branches are the organisation's, never custom groups.)
            if (personPicked && !in.Enterprise && in.PersonBranchID == GroupBranchID(name))
                continue;
            m.Targets.push_back({TMoveTargetKind::Group, name, m.Group.Enabled});
        }
        // Divides the custom groups from the fixed targets below, which an organisation account
        // does not get.
        if (!in.Enterprise)
            m.Targets.push_back({TMoveTargetKind::Separator, {}, false});
    }
    if (!in.Enterprise) {
        const bool inFriendsBranch = personPicked && in.PersonBranchID == in.FriendsBranchID;
        if (g != TPageKind::Friends && !inFriendsBranch)
            m.Targets.push_back({TMoveTargetKind::Friends, {}, m.Group.Enabled});
        if (g != TPageKind::Strangers)
            m.Targets.push_back({TMoveTargetKind::Strangers, {}, m.Group.Enabled});
        if (g != TPageKind::Blacklists)
            m.Targets.push_back({TMoveTargetKind::Blacklists, {}, m.Group.Enabled});
    }
    // A separator alone does not count as a target. On the friends page with one group "Work", the
    // list is Work, separator, strangers, blacklist.
    bool anyItem = false;
    for (const TMoveTarget& t : m.Targets)
        anyItem = anyItem || t.Kind != TMoveTargetKind::Separator;
    // Overwrites the value the targets copied above, so it has to stay after the last push.
    m.Group.Enabled = anyItem;
    return m;
}

// One own team gives disband and the update caption, one foreign team gives quit, and several give
// only the combined item. With nothing selected all flags stay false.
TTeamMenuState TeamMenuState(const TTeamMenuInput& in)
{
    TTeamMenuState t;
    const bool one = in.Selected == 1;
    t.SendTeamMessage = t.SeeTeamInformation = t.ShowTeamHistory = one;
    t.DisbandTeam = one && in.OwnTeam;
    t.QuitTeam = one && !in.OwnTeam;
    t.QuitOrDisbandTeams = in.Selected > 1;
    t.SeeCaptionUpdate = one && in.OwnTeam;
    return t;
}

} // namespace talvane::contacts
