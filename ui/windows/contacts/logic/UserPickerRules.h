// The user picker's tree as plain data: friends under their custom groups and "my friends",
// or the organisation's branches with their people; the ticks, and the ticked login names in
// the order they were ticked. The window draws this tree and hands every tick to it.
// Main thread only (no Qt, tests build it without a window).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/contacts/TalvaneLists.h"

namespace talvane::windows {

struct TPickerPerson {
    std::string Login;
    std::string ShowName;       // empty: the caption is the login alone
    uint8_t State = 0;          // login state (0 offline, 1 online, 2 away, 3 hidden)
    std::string BranchID;       // organisation mode
};

struct TPickerGroup {
    std::string Name;
    std::vector<std::string> Members;
};

struct TPickerBranch {
    std::string ID, ParentID, Caption;
};

struct TPickerSource {
    std::string OwnLogin;
    bool Organisation = false;  // the server's organisation tree instead of friends
    bool ShowGroups = true;     // the main window shows the custom groups
    std::vector<TPickerGroup> Groups;
    std::vector<TPickerPerson> Friends;   // the client's friend list in order
    std::vector<TPickerBranch> Branches;
    std::string FriendsCaption = "我的好友";
    std::string StrangersCaption = "陌生人";
    // A user the client knows (friend, stranger, blacklisted); nothing when unknown.
    std::function<std::optional<TPickerPerson>(const std::string& login)> FindUser;
};

// Images of the shared contact list: heads by state, then the folders.
inline constexpr int kPickerImageOffline = 0;
inline constexpr int kPickerImageOpenFolder = 3;
inline constexpr int kPickerImageClosedFolder = 4;

struct TPickerNode {
    std::string Caption;
    bool Group = false;
    std::string Login;          // person nodes
    std::string BranchID;       // branch nodes (organisation mode)
    std::string ParentID;
    int Image = 0;
    bool Ticked = false;
    bool Expanded = false;
    int Parent = -1;
    std::vector<int> Children;
};

class TUserPickerTree {
public:
    // Fills the tree once; a changed contact list needs a new picker.
    void Fill(const TPickerSource& source);

    const std::vector<TPickerNode>& Nodes() const { return nodes_; }
    const std::vector<int>& Roots() const { return roots_; }
    // Every node in tree order (pre-order from the first root).
    std::vector<int> TreeOrder() const;
    // The person node of a login (the first in tree order), -1 none.
    int FindPerson(const std::string& login) const;
    // The node shown for the own login (organisation mode), -1 none.
    int OwnNode() const { return ownNode_; }

    // Ticks or unticks one node; the own login joins the selection only while
    // AllowSelectMyself holds (its box shows ticked either way).
    void SetNodeChecked(int node, bool ticked);
    // A click on a box: the node and everything below it.
    void ClickChecked(int node, bool ticked);
    // Preset selection: blank entries, the own login and users the client does not know are
    // skipped; a known user missing from the tree goes under the strangers group (made at
    // the end when there is none). Then a group whose children are all ticked is ticked,
    // up to its root.
    void CheckUsers(const std::vector<std::string>& logins);

    void SetExpanded(int node, bool expanded);

    // The ticked login names in the order they were ticked (compared without case).
    const TNameList& Selected() const { return selected_; }
    bool AllowSelectMyself = false;

private:
    int AddNode(TPickerNode node, int parent, bool first);
    void Reparent(int node, int parent);
    int AddPerson(const TPickerPerson& person, int parent, int image);
    static std::string CaptionOf(const TPickerPerson& person);

    TPickerSource source_;
    std::vector<TPickerNode> nodes_;
    std::vector<int> roots_;
    TNameList selected_;
    int ownNode_ = -1;
};

// Fills the login's state, shown name and branch from a user record's fields.
TPickerPerson PickerPerson(const std::string& login, const std::string& showName, uint8_t state,
    const std::string& branchID = {});

} // namespace talvane::windows
