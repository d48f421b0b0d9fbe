/*
 * Keeps the picker's tree as one flat vector of nodes that refer to each other by index, with the
 * ticked logins in a separate list. Fill must come first: it clears everything, copies the source
 * and builds either the organisation's branches or the friend groups. After that nodes are only
 * added, never removed, so an index stays valid until the next Fill. Clicks and preset logins both
 * go through SetNodeChecked, which keeps the boxes and the list of logins in step with the
 * own-login rule.
 */
#include "ui/windows/contacts/logic/UserPickerRules.h"

#include <algorithm>

namespace talvane::windows {

namespace {

// Text of blanks alone gives an empty string, which CheckUsers skips.
std::string PickerTrim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Hidden (3) is treated like offline, in the order as in the image.
bool PickerOnTop(uint8_t state) { return state == 1 || state == 2; }

} // namespace

TPickerPerson PickerPerson(const std::string& login, const std::string& showName, uint8_t state, const std::string& branchID)
{
    return TPickerPerson { login, showName, state, branchID };
}

// Login ann01 with the name Ann reads "Ann<ann01>".
std::string TUserPickerTree::CaptionOf(const TPickerPerson& person)
{
    return person.ShowName.empty() ? person.Login : person.ShowName + "<" + person.Login + ">";
}

// The returned id is the node's index in nodes_. A negative parent makes it a root.
int TUserPickerTree::AddNode(TPickerNode node, int parent, bool first)
{
    const int id = static_cast<int>(nodes_.size());
    node.Parent = parent;
    nodes_.push_back(std::move(node));
    // Taken after push_back, which may move the whole vector and leave an earlier reference into
    // it dangling.
    std::vector<int>& siblings = parent < 0 ? roots_ : nodes_[parent].Children;
    if (first)
        siblings.insert(siblings.begin(), id);
    else
        siblings.push_back(id);
    return id;
}

// Puts the node last among its new siblings, its children moving with it. Loops are not checked
// here: the caller must make sure the new parent is not below the node.
void TUserPickerTree::Reparent(int node, int parent)
{
    const int old = nodes_[node].Parent;
    std::vector<int>& from = old < 0 ? roots_ : nodes_[old].Children;
    from.erase(std::remove(from.begin(), from.end(), node), from.end());
    nodes_[node].Parent = parent;
    (parent < 0 ? roots_ : nodes_[parent].Children).push_back(node);
}

// Online and away people go to the front one by one, so they end up in reverse order of arrival: a
// offline, b online, c away gives c, b, a.
int TUserPickerTree::AddPerson(const TPickerPerson& person, int parent, int image)
{
    TPickerNode n;
    n.Caption = CaptionOf(person);
    n.Login = person.Login;
    n.Image = image;
    // Who is online or away comes first.
    return AddNode(std::move(n), parent, PickerOnTop(person.State));
}

void TUserPickerTree::Fill(const TPickerSource& source)
{
    // Copied because later ticks and CheckUsers still need the own login, the captions and
    // FindUser.
    source_ = source;
    nodes_.clear();
    roots_.clear();
    selected_.Clear();
    ownNode_ = -1;
    auto group = [](const std::string& caption) {
        TPickerNode n;
        n.Caption = caption;
        n.Group = true;
        n.Image = kPickerImageClosedFolder;
        return n;
    };
    if (source.Organisation) {
        std::vector<int> branches;
        for (const TPickerBranch& b : source.Branches) {
            TPickerNode n = group(b.Caption);
            n.BranchID = b.ID;
            n.ParentID = b.ParentID;
            const int id = AddNode(std::move(n), -1, false);
            for (int earlier : branches)
                if (earlier != id && nodes_[earlier].BranchID == b.ParentID) {
                    Reparent(id, earlier);
                    break;
                }
            branches.push_back(id);
        }
        // Branches that arrived before their parents. A parent below its own child (a loop
        // in the server's list) is left where it is.
        auto below = [this](int node, int ancestor) {
            // Ends at a root, because no step here puts a node below itself.
            for (int p = nodes_[node].Parent; p >= 0; p = nodes_[p].Parent)
                if (p == ancestor)
                    return true;
            return false;
        };
        // Both loops run over a copy of the order, so Reparent can change the child lists
        // meanwhile. With A and B naming each other as parent, B is already under A from the first
        // pass, and A stays a root.
        for (int node : TreeOrder()) {
            for (int other : TreeOrder()) {
                if (other == node || nodes_[other].BranchID != nodes_[node].ParentID)
                    continue;
                // A branch already in place is not moved, since Reparent would push it behind its
                // siblings.
                if (nodes_[node].Parent != other && !below(other, node))
                    Reparent(node, other);
                break;
            }
        }
        // Going backwards while inserting at the front keeps the friend list's order and puts
        // people before the sub-branches. Online people are not moved up in this mode.
        for (auto it = source.Friends.rbegin(); it != source.Friends.rend(); ++it) {
            int branch = -1;
            // The Group test matters: person nodes have an empty BranchID and would otherwise
            // match a person without a branch.
            for (int node : TreeOrder())
                if (nodes_[node].Group && nodes_[node].BranchID == it->BranchID) {
                    branch = node;
                    break;
                }
            if (branch < 0)
                continue;   // a user whose branch is unknown is not shown
            TPickerNode n;
            n.Caption = CaptionOf(*it);
            n.Login = it->Login;
            n.Image = it->State % 3;
            const int id = AddNode(std::move(n), branch, true);
            if (SameText(it->Login, source.OwnLogin))
                ownNode_ = id;
        }
        // Opens every branch above the own node so that it can be seen; without an own node
        // nothing opens.
        for (int p = ownNode_ >= 0 ? nodes_[ownNode_].Parent : -1; p >= 0; p = nodes_[p].Parent)
            SetExpanded(p, true);
        return;
    }

    TNameList friends;
    for (const TPickerPerson& f : source.Friends)
        friends.Add(f.Login);
    // The position in friends serves as an index into source.Friends, so the two must stay
    // parallel: one Add per friend, in the same order.
    auto friendOf = [&](const std::string& login) -> const TPickerPerson* {
        const int i = friends.IndexOf(login);
        return i < 0 ? nullptr : &source.Friends[static_cast<size_t>(i)];
    };
    TNameList placed;
    if (source.ShowGroups) {
        // Backwards with front insertion again: groups X, Y stand as X, Y, and "my friends", added
        // last, lands before them.
        for (auto g = source.Groups.rbegin(); g != source.Groups.rend(); ++g) {
            const int root = AddNode(group(g->Name), -1, true);
            // A friend in two groups gets a node in each; members who are not friends are skipped.
            for (const std::string& member : g->Members)
                if (const TPickerPerson* f = friendOf(member)) {
                    AddPerson(*f, root, f->State % 3);
                    if (!placed.Contains(f->Login))
                        placed.Add(f->Login);
                }
        }
    }
    const int mine = AddNode(group(source.FriendsCaption), -1, true);
    for (const TPickerPerson& f : source.Friends) {
        if (SameText(f.Login, source.OwnLogin) || placed.Contains(f.Login))
            continue;
        AddPerson(f, mine, f.State % 3);
        placed.Add(f.Login);
    }
    // The front root is the "my friends" group just added.
    if (!roots_.empty())
        SetExpanded(roots_.front(), true);
}

std::vector<int> TUserPickerTree::TreeOrder() const
{
    std::vector<int> order;
    order.reserve(nodes_.size());
    // Pushed in reverse so that the first root or child is popped first.
    std::vector<int> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        order.push_back(n);
        const auto& c = nodes_[n].Children;
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    return order;
}

int TUserPickerTree::FindPerson(const std::string& login) const
{
    for (int n : TreeOrder())
        if (!nodes_[n].Group && SameText(nodes_[n].Login, login))
            return n;
    return -1;
}

void TUserPickerTree::SetExpanded(int node, bool expanded)
{
    TPickerNode& n = nodes_[node];
    n.Expanded = expanded;
    // Only groups swap folder images; a person keeps the head.
    if (n.Group)
        n.Image = expanded ? kPickerImageOpenFolder : kPickerImageClosedFolder;
}

void TUserPickerTree::SetNodeChecked(int node, bool ticked)
{
    TPickerNode& n = nodes_[node];
    // Set before the checks below, so groups and the own login show their tick without joining the
    // selection.
    n.Ticked = ticked;
    if (n.Group || n.Login.empty())
        return;
    if (SameText(n.Login, source_.OwnLogin) && !AllowSelectMyself)
        return;
    // Several nodes can share a login; the test keeps it in the list once, at its first place.
    const bool present = selected_.Contains(n.Login);
    if (ticked && !present)
        selected_.Add(n.Login);
    else if (!ticked && present)
        selected_.Remove(n.Login);
}

// Walks in tree order, so the logins join the selection as they stand on screen. Groups above the
// node keep their ticks.
void TUserPickerTree::ClickChecked(int node, bool ticked)
{
    SetNodeChecked(node, ticked);
    std::vector<int> stack(nodes_[node].Children.rbegin(), nodes_[node].Children.rend());
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        SetNodeChecked(n, ticked);
        const auto& c = nodes_[n].Children;
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
}

void TUserPickerTree::CheckUsers(const std::vector<std::string>& logins)
{
    for (const std::string& entry : logins) {
        const std::string login = PickerTrim(entry);
        if (login.empty() || SameText(login, source_.OwnLogin))
            continue;
        // Without FindUser nobody is known, and even people in the tree are left unticked.
        const std::optional<TPickerPerson> known = source_.FindUser ? source_.FindUser(login) : std::nullopt;
        if (!known)
            continue;
        int strangers = -1;
        int found = -1;
        for (int n : TreeOrder()) {
            if (nodes_[n].Group) {
                // The strangers group is recognised by its caption alone, which is how a group
                // made for one login is found again for the next.
                if (nodes_[n].Caption == source_.StrangersCaption)
                    strangers = n;
            } else if (SameText(nodes_[n].Login, login)) {
                found = n;
                break;
            }
        }
        if (found < 0) {
            if (strangers < 0) {
                TPickerNode g;
                g.Caption = source_.StrangersCaption;
                g.Group = true;
                g.Image = kPickerImageClosedFolder;
                strangers = AddNode(std::move(g), -1, false);
            }
            TPickerPerson p = *known;
            // A node with an empty login would never reach the selection, so the login asked for
            // fills the gap.
            p.Login = p.Login.empty() ? login : p.Login;
            found = AddPerson(p, strangers, p.State % 3);
        }
        SetNodeChecked(found, true);
    }
    // A group all of whose children are ticked is ticked too, from the bottom up.
    std::vector<int> order = TreeOrder();
    // Reversed tree order reaches children before their parents, so an inner group ticked here
    // already counts for the outer one.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const TPickerNode& n = nodes_[*it];
        // all_of is true for an empty list: without this, every person and every empty group would
        // be ticked.
        if (n.Children.empty())
            continue;
        const bool all = std::all_of(n.Children.begin(), n.Children.end(), [this](int c) { return nodes_[c].Ticked; });
        if (all)
            SetNodeChecked(*it, true);
    }
}

} // namespace talvane::windows
