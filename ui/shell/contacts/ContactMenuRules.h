// When the items of the contact menu (ppUserItemRightMenu), of its move-to submenu (miGroup)
// and of the team menu (ppTeamListView) are enabled, shown and captioned. Plain values in,
// plain values out; the main window applies them to its actions. Any thread.
#pragma once
#include "ui/shell/contacts/ContactPage.h"

#include <string>
#include <vector>

namespace talvane::contacts {

struct TContactMenuInput {
    bool Enterprise = false;
    TContactPage Active;             // the active navigator page (Search while filtering)
    bool Filtering = false;
    bool ShowGroup = false;
    // Selected rows of the list view the menu is about: the latest contacts on that page,
    // the search results while filtering, else the active page's view.
    int Selected = 0;
    // Names the actions would act on (GetSelectedLoginNames).
    int Names = 0;
    // The tree (organisation, or friends in tree style): a person is selected, the branch
    // it sits in, and whether its topmost branch is the tree's first top-level node.
    bool PersonSelected = false;
    std::string PersonBranchID;
    bool PersonUnderFirstTopBranch = false;
    // The tree's branch IDs of the friends branch and of a custom group (tree style).
    std::string FriendsBranchID;
    // The login result's final flag (an organisation may let its members drop friends).
    bool LoginFinalFlag = false;
    std::vector<std::string> Groups;  // custom group names in display order
};

struct TItemState {
    bool Enabled = false;
    bool Visible = false;
    bool operator==(const TItemState&) const = default;
};

enum class TMoveTargetKind { Group, Friends, Strangers, Blacklists, Separator };

struct TMoveTarget {
    TMoveTargetKind Kind = TMoveTargetKind::Separator;
    std::string Group;      // the custom group (Group only)
    bool Enabled = false;
    bool operator==(const TMoveTarget&) const = default;
};

struct TContactMenuState {
    TItemState SendMessage, CreateTempTeam, SendSMS, SendFile, SendFolder, SendAudioRequest, SendVideoRequest,
        SeeInformation, ShowHistory, ChangeRemark, BrowserNetWorkDisk, DelFriend, RemoveUser, Group;
    // miGroup's caption: StrMoveToGroup (true) or StrMoveTo.
    bool GroupCaptionToGroup = false;
    // miGroup's items in order.
    std::vector<TMoveTarget> Targets;
};

TContactMenuState ContactMenuState(const TContactMenuInput& in);

// The branch ID a custom group's branch has in the friend tree (tree style); never equal to
// the friends branch's or another group's.
std::string GroupBranchID(const std::string& groupName);
// The branch ID of the friends branch of the friend tree.
std::string FriendsBranchID();

struct TTeamMenuInput {
    int Selected = 0;
    // With one team selected: the own user manages it.
    bool OwnTeam = false;
};

struct TTeamMenuState {
    bool SendTeamMessage = false, SeeTeamInformation = false, ShowTeamHistory = false, QuitTeam = false,
         DisbandTeam = false, QuitOrDisbandTeams = false;   // visible
    // actSeeTeamInformation's caption: StrUpdateTeamInfo (true) or StrLookTeamInfo.
    bool SeeCaptionUpdate = false;
};

TTeamMenuState TeamMenuState(const TTeamMenuInput& in);

} // namespace talvane::contacts
