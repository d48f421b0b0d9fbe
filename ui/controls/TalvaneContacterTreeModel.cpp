/*
 * Keeps a contact tree of branches and persons for a Qt user interface: ownership, order,
 * counters, scrolling, selection, pointer tracking, flashes and hints. The lists own the persons
 * and branches, the nodes own each other from a hidden root downwards, and two case-folded maps
 * find objects by key. Login state changes update the counters, fire events, then move the person
 * among its siblings, or just mark the branch for sorting while a bulk update is open. Rows are
 * worked out lazily from the expanded nodes when a position is asked for. A shared contents token,
 * replaced when the tree is emptied, lets persons, branches and running flashes find out that they
 * no longer belong to it.
 */
#include "ui/controls/TalvaneContacterTreeModel.h"

#include "ui/controls/TalvaneUIShared.h"
#include "platform/Tick.h"

#include <algorithm>

namespace talvane::ui {

namespace {
// Both key maps are filled and searched through this, so "Anna" and "ANNA" reach the same entry. A
// lookup that skipped it would miss keys holding capitals.
QString Folded(const QString& s) { return s.toCaseFolded(); }
} // namespace

// A bottom-up merge sort of one branch's persons that stops anywhere and goes on in the next
// slice: one sort of a branch of fifty thousand held the thread for about a hundred
// milliseconds. Nothing moves in the tree until the last pass is done.
struct TTalvaneContacterTreeModel::TSortJob {
    // Sorting swaps these small records rather than keys or nodes. The placed number breaks ties
    // between equal keys, and the node pointer does not own: the children vector does until the
    // final step.
    struct Entry {
        const TContactSortKey* key;
        uint64_t placed;
        TTalvaneTreeNode* node;
    };
    TTalvaneTreeNode* node = nullptr;
    // Together with the address this identifies the node: a new node may be allocated where a
    // freed one stood, but its serial differs.
    uint64_t serial = 0;
    // The branch's childChanges_ when the job began. A different value later means children came,
    // went or were placed again, and the job starts over.
    uint64_t changes = 0;
    int generation = 0;
    std::vector<TContactSortKey> keys;   // reserved up front: entries point into it
    // Each merge pass reads runs and writes out, then the two are swapped, so runs holds the
    // latest finished pass.
    std::vector<Entry> runs, out;
    std::vector<size_t> places;          // where persons stand among the children
    // The next child to look at, counting branches as well as persons; it is not the number of
    // persons found.
    size_t gathered = 0;
    // Length of the runs already in order. It starts at 1, as a single entry is sorted by itself,
    // and doubles after each pass.
    size_t width = 1;
    // The pair of runs being merged, and how far.
    bool inPair = false;
    // The left run is lo to mid and the right one mid to hi, ends excluded. i and j read from them
    // and k writes to out. They live in the job so that a merge can stop in the middle of a pair.
    size_t lo = 0, mid = 0, hi = 0, i = 0, j = 0, k = 0;
};

// ---- Nodes -----------------------------------------------------------------------------

int TTalvaneTreeNode::Level() const
{
    // Starts at -1 because the hidden root is counted too: a node directly below the root passes
    // one parent and gets 0, its child gets 1.
    int level = -1;
    for (const TTalvaneTreeNode* n = parent_; n; n = n->parent_)
        ++level;
    return level;
}

// The stored index counts only if it was written by the latest lay-out, whose number the root
// holds. Rows hidden since then keep an older number and give -1, so nobody has to visit them to
// reset them. The caller must have brought VisibleRows up to date.
int TTalvaneTreeNode::VisibleIndex() const
{
    if (!parent_)
        return -1;
    const TTalvaneTreeNode* root = parent_;
    while (root->parent_)
        root = root->parent_;
    return visibleLayout_ == root->visibleLayout_ ? visibleIndex_ : -1;
}

// Searches the siblings one by one, so the cost grows with the size of the branch. Avoid calling
// it for each person of a large branch.
int TTalvaneTreeNode::Index() const
{
    if (!parent_)
        return -1;
    const auto& siblings = parent_->children_;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

TTalvaneTreeNode* TTalvaneTreeNode::GetNextSibling() const
{
    const int i = Index();
    // An index of 0 or more implies a parent, so the test of i must come before parent_ is used.
    return i >= 0 && i + 1 < parent_->Count() ? parent_->Item(i + 1) : nullptr;
}

TTalvaneTreeNode* TTalvaneTreeNode::GetPrevSibling() const
{
    const int i = Index();
    return i > 0 ? parent_->Item(i - 1) : nullptr;
}

// Starts at the node's parent, so a node is not its own ancestor. A null node gives false.
bool TTalvaneTreeNode::IsAncestorOf(const TTalvaneTreeNode* node) const
{
    for (const TTalvaneTreeNode* n = node ? node->parent_ : nullptr; n; n = n->parent_)
        if (n == this)
            return true;
    return false;
}

// ---- Branch and person -----------------------------------------------------------------

TTalvaneBranch::~TTalvaneBranch()
{
    // Only a branch still in a tree has something to undo. After TakeAll has replaced the contents
    // token, destruction must leave the tree alone.
    if (TTalvaneContacterTreeModel* tree = TreeView())
        tree->BranchGone(this);
}

QString TTalvaneBranch::Text() const
{
    if (MemberCount == 0)
        return Caption;
    // A branch "Sales" with 3 of its 12 members online reads "Sales(3/12)". Both numbers include
    // the persons of the branches below it.
    return QStringLiteral("%1(%2/%3)").arg(Caption).arg(OnlineCount).arg(MemberCount);
}

// The destructor's body runs while the members are still whole, so PersonGone can read the login
// state, the flash timers and the node.
TTalvaneEmployee::~TTalvaneEmployee()
{
    if (TTalvaneContacterTreeModel* tree = TreeView())
        tree->PersonGone(this);
}

// The order matters: the state is stored, the counters follow, then the event fires, and the move
// and the flash come last. A handler therefore sees the new state and matching numbers, but the
// person still at its old place.
void TTalvaneEmployee::SetLoginState(TContactPresence state)
{
    AssertUiThread();
    const TContactPresence previous = LoginState();
    // An unchanged state is skipped only once the person has been placed, so the first call goes
    // through and gives it its position even if the state is the one it had.
    if (state == previous && Placed())
        return;
    StoreLoginState(state);
    if (TTalvaneContacterTreeModel* tree = TreeView()) {
        // Taken before the events, since a handler may free this person. Afterwards life is tested
        // first, because it is a local and can be read even if the object is gone.
        const std::weak_ptr<int> life = Life();
        // Counters first, so the handlers see them right.
        if (InOnlineGroup(state) && !InOnlineGroup(previous)) {
            ++tree->onlineNumeric_;
            tree->AddToAncestors(node_->Parent(), 1, 0);
            tree->DoItemOnline(this);
        } else if (!InOnlineGroup(state) && InOnlineGroup(previous)) {
            --tree->onlineNumeric_;
            tree->AddToAncestors(node_->Parent(), -1, 0);
            tree->DoItemOffline(this);
        }
        // A handler that emptied the tree took the person out of it.
        if (life.expired() || !TreeView())
            return;
    }
    AdjustItemPosition();
    TTalvaneContacterTreeModel* tree = TreeView();
    if (!tree)
        return;
    tree->Repaint(node_);
    // Any state but Online ends a running caption flash, including those that still count as
    // online in the counters.
    if (state != TContactPresence::Online) {
        StopCaptionFlash();
    } else if (tree->FlashCaptionOnOnline) {
        if (!CaptionFlashing())
            tree->StartCaptionFlash(this);
        tree->DoItemFlashCaption(this);
    }
}

void TTalvaneEmployee::AdjustItemPosition()
{
    // Marked even without a tree, and before the move, so that SetLoginState can later skip
    // unchanged states.
    MarkPlaced();
    if (TTalvaneContacterTreeModel* tree = TreeView())
        tree->PlacePerson(this);
}

void TTalvaneEmployee::UpdateItem()
{
    TTalvaneContacterTreeModel* tree = TreeView();
    if (!tree)
        return;
    tree->Repaint(node_);
    AdjustItemPosition();
    // Inside an update the call is left out, as EndUpdate reports the rows once for all changes.
    if (!tree->Updating())
        tree->RowsChanged();
}

// The picture step is worked out from the time since the start, not counted up per tick, so a late
// tick lands on the right step instead of dragging the rest behind. This flash has no end of its
// own: StopImageFlash, the person's removal or the emptying of the tree ends it.
void TTalvaneEmployee::StartImageFlash(bool blink)
{
    // Stored before the early return, so a second call can change the blink mode of a flash that
    // is already running.
    ImageFlashBlink = blink;
    TTalvaneContacterTreeModel* tree = TreeView();
    if (ImageFlashing() || !tree)
        return;
    const platform::Tick start = platform::GetTickCount64();
    // A person the tree let go may be freed before its flash runs again: the flash asks first.
    imageFlash_ = tree->ticker_.Start(0, [this, start, contents = treeContents_](platform::Tick now) {
        if (contents.expired())
            return -1;
        // The steps go 2, 3, 2, 1 and round again. At two and a half steps after the start k is 2,
        // which gives step 3.
        static constexpr int kSteps[4] = { 2, 3, 2, 1 };
        const uint64_t elapsed = platform::TickDiff(now, start);
        const uint64_t k = elapsed / kImageFlashStepMs;
        if (ImageFlashStep != kSteps[k % 4]) {
            ImageFlashStep = kSteps[k % 4];
            tree_->Repaint(node_);
        }
        // The wait until the next step boundary, counted from the start: at two and a half steps
        // it is half a step.
        return static_cast<int>((k + 1) * kImageFlashStepMs - elapsed);
    });
    // The tree keeps the ids of running flashes in one set, so that TakeAll can stop them without
    // visiting the persons.
    tree->flashes_.insert(imageFlash_);
}

void TTalvaneEmployee::StopImageFlash()
{
    TTalvaneContacterTreeModel* tree = TreeView();
    if (!ImageFlashing() || !tree)
        return;
    tree->ticker_.Stop(imageFlash_);
    tree->flashes_.erase(imageFlash_);
    imageFlash_ = 0;
    // Zero lies outside the running steps, which are 1 to 3, and so stands for no flash.
    ImageFlashStep = 0;
    tree->Repaint(node_);
}

// The early end of a caption flash. One that runs its full length does the same bookkeeping in its
// own timer function; a change to one of them belongs in the other as well.
void TTalvaneEmployee::StopCaptionFlash()
{
    TTalvaneContacterTreeModel* tree = TreeView();
    if (!CaptionFlashing() || !tree)
        return;
    tree->ticker_.Stop(captionFlash_);
    tree->flashes_.erase(captionFlash_);
    captionFlash_ = 0;
    CaptionColor = kNoCaptionColor;
    tree->Repaint(node_);
}

// ---- Facades ---------------------------------------------------------------------------

template <class T>
QString TTalvaneTreeListItems<T>::Get(int index) const
{
    return index >= 0 && index < GetCount() ? rows_[index].key : QString();
}

template <class T>
T* TTalvaneTreeListItems<T>::GetObject(int index) const
{
    return index >= 0 && index < GetCount() ? rows_[index].object.get() : nullptr;
}

// An unknown key is answered from the map without touching the lines. A known one still costs a
// walk over the lines, because the map holds objects and not positions, which shift with Move and
// Delete.
template <class T>
int TTalvaneTreeListItems<T>::IndexOf(const QString& key) const
{
    // The objects of that key come from the tree's index; the first line of them wins.
    const std::vector<T*>* same = nullptr;
    if constexpr (std::is_same_v<T, TTalvaneBranch>) {
        auto it = tree_.branchByID_.find(Folded(key));
        if (it != tree_.branchByID_.end())
            same = &it->second;
    } else {
        auto it = tree_.personByLogin_.find(Folded(key));
        if (it != tree_.personByLogin_.end())
            same = &it->second;
    }
    if (!same || same->empty())
        return -1;
    for (int i = 0; i < GetCount(); ++i)
        if (std::find(same->begin(), same->end(), rows_[i].object.get()) != same->end())
            return i;
    return -1;
}

// newIndex is the place the line has afterwards: in A B C D, Move(0, 2) takes A out and inserts it
// at 2 of the remaining B C D, giving B C A D. Just the list changes; the tree and its order do
// not.
template <class T>
void TTalvaneTreeListItems<T>::Move(int curIndex, int newIndex)
{
    if (curIndex < 0 || curIndex >= GetCount() || newIndex < 0 || newIndex >= GetCount() || curIndex == newIndex)
        return;
    Line line = std::move(rows_[curIndex]);
    rows_.erase(rows_.begin() + curIndex);
    rows_.insert(rows_.begin() + newIndex, std::move(line));
}

template <class T>
void TTalvaneTreeListItems<T>::Delete(int index)
{
    if (index < 0 || index >= GetCount())
        return;
    // Moved out first so that the object outlives its line: the map entries are removed while it
    // still exists, and its destructor runs last.
    Line line = std::move(rows_[index]);
    rows_.erase(rows_.begin() + index);
    // The index forgets the object, and the key once nothing else has it.
    const auto forget = [&line](auto& index, const QString& key) {
        auto it = index.find(Folded(key));
        if (it == index.end())
            return;
        auto& same = it->second;
        // Several objects can share a key, so just this one is taken from the entry. The others
        // keep their order, which decides who is found first.
        same.erase(std::remove(same.begin(), same.end(), line.object.get()), same.end());
        if (same.empty())
            index.erase(it);
    };
    // Under the key it was added with, whatever its ID says now.
    if constexpr (std::is_same_v<T, TTalvaneBranch>)
        forget(tree_.branchByID_, line.key);
    else
        forget(tree_.personByLogin_, line.key);
    // Destroying the object calls PersonGone or BranchGone, which update the tree. By now neither
    // the list nor the map refers to it.
    line.object.reset();
}

template <class T>
void TTalvaneTreeListItems<T>::Clear()
{
    // From the end, so that no remaining line has to shift. Each object leaves the tree singly,
    // with counters and events of the rows; TakeAll is the way to drop everything at once.
    while (GetCount() > 0)
        Delete(GetCount() - 1);
}

// The template's bodies stand in this file, so the two kinds used are instantiated here for other
// sources to link against.
template class TTalvaneTreeListItems<TTalvaneBranch>;
template class TTalvaneTreeListItems<TTalvaneEmployee>;

// ---- Tree ------------------------------------------------------------------------------

TTalvaneContacterTreeModel::TTalvaneContacterTreeModel()
    : branches_(*this)
    , employees_(*this)
{
    root_.expanded_ = true;
}

TTalvaneContacterTreeModel::~TTalvaneContacterTreeModel() { FreeAll(); }

void TTalvaneContacterTreeModel::FreeAll()
{
    HideHint();
    Clear();
}

TContactShowFlags TTalvaneContacterTreeModel::ShowFlags() const
{
    TContactShowFlags f;
    f.headButton = ShowHeadImageButton;
    f.iconButton = { ShowCameraButton, ShowTelButton, ShowMobileButton, ShowEmailButton, ShowSMSButton };
    return f;
}

void TTalvaneContacterTreeModel::SetCaptionStyle(TTalvaneContacterListItemCaptionStyle style)
{
    captionStyle_ = style;
    RowsChanged();
}

TTalvaneTreeNode* TTalvaneContacterTreeModel::NewNode(TTalvaneTreeNode* parent, int index)
{
    auto node = std::make_unique<TTalvaneTreeNode>();
    // Each node gets a number of its own, which a sort in progress uses to recognise its branch
    // again.
    node->serial_ = ++nodeSerials_;
    TTalvaneTreeNode* raw = node.get();
    Attach(std::move(node), parent, index);
    return raw;
}

// Hands the node over with everything below it; a caller that ignores the result frees it. The
// node must have a parent. Neither counters, selection nor hint are touched here, so callers
// settle those first.
std::unique_ptr<TTalvaneTreeNode> TTalvaneContacterTreeModel::Detach(TTalvaneTreeNode* node)
{
    // A half-done sort of this parent must start over, since it holds raw pointers to the children
    // and their positions.
    ++node->parent_->childChanges_;
    auto& siblings = node->parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& c) { return c.get() == node; });
    std::unique_ptr<TTalvaneTreeNode> owned = std::move(*it);
    siblings.erase(it);
    node->parent_ = nullptr;
    return owned;
}

// Takes ownership and clamps the index, so a value past the end appends. When the node was just
// detached from the same parent, the index counts among the siblings that are left.
void TTalvaneContacterTreeModel::Attach(std::unique_ptr<TTalvaneTreeNode> node, TTalvaneTreeNode* parent, int index)
{
    node->parent_ = parent;
    ++parent->childChanges_;
    auto& siblings = parent->children_;
    index = std::clamp(index, 0, static_cast<int>(siblings.size()));
    siblings.insert(siblings.begin() + index, std::move(node));
}

// Starts with the given node itself and stops below the root, which has no counters. An online
// person added to a team inside a department raises both numbers by one in the team and in the
// department.
void TTalvaneContacterTreeModel::AddToAncestors(TTalvaneTreeNode* from, int online, int members)
{
    for (TTalvaneTreeNode* n = from; n && n != &root_; n = n->parent_) {
        if (TTalvaneBranch* b = n->branch_) {
            b->OnlineCount += online;
            b->MemberCount += members;
            Repaint(n);
        }
    }
}

// A branch with 3 of 12 online takes 3 and 12 off everything above its old place and adds them
// above the new one, while its own numbers stay. The new parent must not lie inside the moved
// node, or the parent links would form a ring.
void TTalvaneContacterTreeModel::MoveNode(TTalvaneTreeNode* node, TTalvaneTreeNode* parent, int index)
{
    // What the node carries leaves its old branches and joins the new ones.
    int online = 0, members = 0;
    if (node->branch_) {
        online = node->branch_->OnlineCount;
        members = node->branch_->MemberCount;
    } else if (node->person_) {
        online = InOnlineGroup(node->person_->LoginState()) ? 1 : 0;
        members = 1;
    }
    // Must run before Detach, which clears parent_ and with it the way up to the old branches.
    AddToAncestors(node->parent_, -online, -members);
    Attach(Detach(node), parent, index);
    AddToAncestors(parent, online, members);
    StructureChanged();
}

// More than one branch may carry an ID; the one added first wins. The exception lets a branch
// search for its parent without finding itself.
TTalvaneBranch* TTalvaneContacterTreeModel::FirstBranchWithID(const QString& id, const TTalvaneBranch* except) const
{
    auto it = branchByID_.find(Folded(id));
    if (it == branchByID_.end())
        return nullptr;
    for (TTalvaneBranch* b : it->second)
        if (b != except)
            return b;
    return nullptr;
}

TTalvaneBranch* TTalvaneContacterTreeModel::AddBranch(std::unique_ptr<TTalvaneBranch> owned)
{
    AssertUiThread();
    TTalvaneBranch* branch = owned.get();
    // Looked up before the new branch enters the map, so a branch whose ParentID equals its own ID
    // does not become its own parent.
    TTalvaneBranch* parent = FirstBranchWithID(branch->ParentID);
    branches_.rows_.push_back({ branch->ID, std::move(owned) });
    branchByID_[Folded(branch->ID)].push_back(branch);
    branch->tree_ = this;
    branch->treeContents_ = contents_;
    // Begins at the top level and moves below its parent if that is already known. A branch added
    // ahead of its parent stays at the top until ArrangeBranches runs.
    branch->node_ = NewNode(&root_, root_.Count());
    branch->node_->branch_ = branch;
    branch->node_->text_ = branch->Caption;
    if (parent) {
        MoveNode(branch->node_, parent->node_, parent->node_->Count());
        parent->node_->expanded_ = false;
    }
    StructureChanged();
    return branch;
}

TTalvaneEmployee* TTalvaneContacterTreeModel::AddEmployee(std::unique_ptr<TTalvaneEmployee> owned)
{
    AssertUiThread();
    TTalvaneEmployee* person = owned.get();
    employees_.rows_.push_back({ person->LoginName(), std::move(owned) });
    personByLogin_[Folded(person->LoginName())].push_back(person);
    person->tree_ = this;
    person->treeContents_ = contents_;
    TTalvaneBranch* branch = FirstBranchWithID(person->BranchID);
    // Goes in front of its siblings, unsorted; the sorted position comes with the first
    // SetLoginState, AdjustItemPosition or UpdateItem. A person whose branch is unknown hangs on
    // the root, where PlacePerson leaves it.
    person->node_ = NewNode(branch ? branch->node_ : &root_, 0);
    person->node_->person_ = person;
    person->node_->text_ = person->LoginName();
    ++employeeNodes_;
    // A state set before the person joined counts now.
    const bool online = InOnlineGroup(person->LoginState());
    if (online)
        ++onlineNumeric_;
    if (branch)
        AddToAncestors(branch->node_, online ? 1 : 0, 1);
    StructureChanged();
    return person;
}

void TTalvaneContacterTreeModel::ReserveEmployees(size_t count)
{
    // Meant for the start of a large fill: the list and the map then need not grow again and again
    // while persons are added.
    employees_.rows_.reserve(count);
    personByLogin_.reserve(count);
}

// Puts branches below their parents when the children were added first: one with ParentID "10",
// added before branch "10", waits at the top level until this call. Branches already in place are
// skipped, so calling it again changes nothing.
void TTalvaneContacterTreeModel::ArrangeBranches()
{
    for (int i = 0; i < branches_.GetCount(); ++i) {
        TTalvaneBranch* branch = branches_.rows_[i].object.get();
        TTalvaneBranch* parent = FirstBranchWithID(branch->ParentID, branch);
        if (!parent || branch->node_->parent_ == parent->node_)
            continue;
        // A branch never goes under its own descendant (parent IDs that form a ring).
        if (branch->node_->IsAncestorOf(parent->node_))
            continue;
        MoveNode(branch->node_, parent->node_, parent->node_->Count());
        parent->node_->expanded_ = false;
    }
}

TTalvaneEmployee* TTalvaneContacterTreeModel::FindEmployee(const QString& loginName) const
{
    auto it = personByLogin_.find(Folded(loginName));
    if (it == personByLogin_.end() || it->second.empty())
        return nullptr;
    // Of several persons with the same login name, the one added first.
    return it->second.front();
}

TTalvaneEmployee* TTalvaneContacterTreeModel::GetSelectedEmployee() const
{
    return selected_ ? selected_->person_ : nullptr;
}

int TTalvaneContacterTreeModel::GetEmployeeCount() const { return employeeNodes_; }

// Frees everything within this call. To spread the work over time, keep the result of TakeAll and
// call its FreeFor instead.
void TTalvaneContacterTreeModel::Clear() { TakeAll().reset(); }

// Empties the tree at once and hands its contents to the caller, who can free them in slices. The
// tree can be filled again straight away, since the two share nothing any more.
std::unique_ptr<TTalvaneContacterTreeModel::TRemains> TTalvaneContacterTreeModel::TakeAll()
{
    AssertUiThread();
    HideHint();
    auto remains = std::make_unique<TRemains>();
    // All at once and visiting none of them: a new contents token tells every person and
    // branch that it left the tree (a loop over tens of thousands of persons held the thread),
    // so freeing them later moves no node, touches no counter and runs none of their flashes.
    contents_ = std::make_shared<int>(0);
    // The timers are stopped through the set of ids, as the persons are not visited. A flash that
    // ran all the same would find its token expired.
    for (TTalvaneAnimationTicker::TimerId flash : flashes_)
        ticker_.Stop(flash);
    flashes_.clear();
    remains->persons_ = std::move(employees_.rows_);
    remains->branches_.reserve(branches_.rows_.size());
    for (auto& line : branches_.rows_)
        remains->branches_.push_back(std::move(line.object));
    remains->personByLogin_ = std::move(personByLogin_);
    remains->branchByID_ = std::move(branchByID_);
    // A moved-from container is valid but its contents are unspecified, so it is cleared before
    // the tree uses it again.
    personByLogin_.clear();
    branchByID_.clear();
    selected_ = nullptr;
    visible_.clear();
    // The job points at nodes that now belong to the remains.
    sortJob_.reset();
    employees_.rows_.clear();
    branches_.rows_.clear();
    // The top nodes only: the remains take the rest apart as they free them.
    for (auto& child : root_.children_)
        remains->nodes_.push_back(std::move(child));
    root_.children_.clear();
    // Set directly: persons freed later no longer count themselves out.
    onlineNumeric_ = 0;
    employeeNodes_ = 0;
    scrollTop_ = 0;
    StructureChanged();
    return remains;
}

TTalvaneContacterTreeModel::TRemains::TRemains() = default;
// Freed through FreeFor all the same: dropping the nodes whole would free a deep chain of
// branches by recursion.
TTalvaneContacterTreeModel::TRemains::~TRemains() { FreeFor({}); }

// Returns true once everything is freed and false if due ended the slice; calling again goes on
// from there. With an empty function it runs to the end.
bool TTalvaneContacterTreeModel::TRemains::FreeFor(const std::function<bool()>& due)
{
    size_t freed = 0;
    // The clock is asked after every 256th freed item, and not at all without a function.
    auto over = [&] { return due && (++freed & 255) == 0 && due(); };
    auto drain = [&](auto& list) {
        while (!list.empty()) {
            list.pop_back();
            if (over())
                return false;
        }
        return true;
    };
    auto drainMap = [&](auto& map) {
        while (!map.empty()) {
            map.erase(map.begin());
            if (over())
                return false;
        }
        return true;
    };
    // Leaves first, each from the end of its parent's children, climbing by the parent links:
    // no recursion however deep the tree, and nothing allocated. (Moving a branch's tens of
    // thousands of children to a list of their own grew it in one allocation, which came
    // after as many frees and cost the allocator's tidying of all of them at once.)
    auto drainNodes = [&] {
        while (!nodes_.empty()) {
            TTalvaneTreeNode* top = nodes_.back().get();
            // The walk goes on from the parent of the node freed last: every node is passed
            // about once, however long a chain of branches.
            TTalvaneTreeNode* node = climbFrom_ ? climbFrom_ : top;
            while (!node->children_.empty())
                node = node->children_.back().get();
            if (node == top) {
                climbFrom_ = nullptr;
                nodes_.pop_back();
            } else {
                climbFrom_ = node->parent_;
                climbFrom_->children_.pop_back();
            }
            if (over())
                return false;
        }
        return true;
    };
    // The first unfinished step ends the chain with false. On the next call the lists already
    // emptied pass at once. The maps hold plain pointers and read no object, so they may go last.
    return drain(persons_) && drain(branches_) && drainNodes() && drainMap(personByLogin_) && drainMap(branchByID_);
}

void TTalvaneContacterTreeModel::PersonGone(TTalvaneEmployee* person)
{
    ticker_.Stop(person->captionFlash_);
    ticker_.Stop(person->imageFlash_);
    flashes_.erase(person->captionFlash_);
    flashes_.erase(person->imageFlash_);
    TTalvaneTreeNode* node = person->node_;
    if (!node)
        return;
    if (InOnlineGroup(person->LoginState()))
        --onlineNumeric_;
    // Needs the node still attached, since the counters are reached through its parent. The
    // person's state is the one last counted, so the same test as on joining gives the matching
    // amount.
    AddToAncestors(node->parent_, InOnlineGroup(person->LoginState()) ? -1 : 0, -1);
    // The hint and the selection hold plain pointers to nodes, so both are let go before the node
    // is freed.
    if (hintNode_ == node)
        HideHint();
    if (selected_ == node || (selected_ && node->IsAncestorOf(selected_)))
        selected_ = nullptr;
    --employeeNodes_;
    if (node->parent_)
        Detach(node);   // and freed here
    person->node_ = nullptr;
    person->tree_ = nullptr;
    StructureChanged();
}

void TTalvaneContacterTreeModel::BranchGone(TTalvaneBranch* branch)
{
    TTalvaneTreeNode* node = branch->node_;
    if (!node)
        return;
    if (hintNode_ == node)
        HideHint();
    if (selected_ == node)
        selected_ = nullptr;
    // What hangs below a freed branch moves up into its place; the counts above stay right.
    TTalvaneTreeNode* parent = node->parent_;
    // Read before Detach, after which the node has no index.
    int at = node->Index();
    // Taken out first, because freeing the node would free its children too. With siblings X, B, Y
    // and B holding p and q, the result is X, p, q, Y.
    auto children = std::move(node->children_);
    node->children_.clear();
    // The parent takes over children that were waiting for a sort and so has to be sorted itself.
    // The overall mark is needed too, as SortUnsortedFor returns at once without it.
    if (node->unsorted_ && parent) {
        parent->unsorted_ = true;
        anyUnsorted_ = true;
    }
    Detach(node);
    for (auto& child : children)
        Attach(std::move(child), parent, at++);
    branch->node_ = nullptr;
    branch->tree_ = nullptr;
    StructureChanged();
}

// Updates may be nested; just the outermost EndUpdate does the work. Until then placing persons
// merely marks their branch, and repaints and row reports are held back.
void TTalvaneContacterTreeModel::BeginUpdate() { ++updating_; }

void TTalvaneContacterTreeModel::EndUpdate()
{
    // A call without a matching BeginUpdate does nothing, so the count cannot fall below zero.
    if (updating_ == 0 || --updating_ > 0)
        return;
    SortUnsorted();
    visibleDirty_ = true;
    // The fill may have shortened the content, so the old scroll position is clamped to the new
    // range.
    SetScrollBarTop(scrollTop_);
    RowsChanged();
}

void TTalvaneContacterTreeModel::StructureChanged()
{
    // Marked even during an update, so that a position asked for in the middle of it is worked out
    // from the current tree.
    visibleDirty_ = true;
    if (!Updating())
        RowsChanged();
}

void TTalvaneContacterTreeModel::Repaint(TTalvaneTreeNode* node)
{
    // Dropped inside an update, as EndUpdate reports all rows anyway. Null is accepted, which
    // Select relies on when nothing was selected before.
    if (!Updating() && node)
        InvalidateNode(node);
}

void TTalvaneContacterTreeModel::Expand(TTalvaneTreeNode* node, bool expand)
{
    if (!node || node->expanded_ == expand)
        return;
    // Read before the change; the difference to the height afterwards is what the branch added.
    const int oldContent = ContentHeight();
    node->expanded_ = expand;
    StructureChanged();
    // A branch opened near the bottom scrolls its rows into view.
    if (expand && node->HasChildren()) {
        const QRect r = NodeRect(node);
        // Applies when the branch's row ends within the last row height of the view or below it.
        // scrollTop_ is zero or negative, so adding the negative difference moves the content up
        // by the height of the new rows, and SetScrollBarTop clamps the rest.
        if (r.top() + r.height() + scrollTop_ > clientHeight_ - kTreeRowHeight)
            SetScrollBarTop(scrollTop_ + oldContent - ContentHeight());
    }
}

void TTalvaneContacterTreeModel::ExpandAll(bool expand)
{
    // Through the branch list: walking the tree visited every person as well.
    for (const auto& line : branches_.rows_)
        if (TTalvaneTreeNode* n = line.object ? line.object->node_ : nullptr)
            n->expanded_ = expand;
    StructureChanged();
}

// Rebuilds the list only if something marked it dirty. The reference stays good until the next
// rebuild, so do not hold it across changes to the tree or calls to handlers.
const std::vector<TTalvaneTreeNode*>& TTalvaneContacterTreeModel::VisibleRows()
{
    if (!visibleDirty_)
        return visible_;
    visible_.clear();
    // Depth first, children in order; closed branches hide what is below them, and are not
    // entered: the rows below them keep an index of an older lay-out, which reads as -1.
    const uint64_t layout = ++root_.visibleLayout_;
    std::vector<TTalvaneTreeNode*> stack;
    // Pushed in reverse since the stack gives back the last one first: for children a and b, b
    // goes in before a and a comes out first.
    for (auto it = root_.children_.rbegin(); it != root_.children_.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        TTalvaneTreeNode* n = stack.back();
        stack.pop_back();
        n->visibleIndex_ = static_cast<int>(visible_.size());
        n->visibleLayout_ = layout;
        visible_.push_back(n);
        if (n->expanded_)
            for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it)
                stack.push_back(it->get());
    }
    visibleDirty_ = false;
    return visible_;
}

// The most negative scroll position: a view of 300 over content of 500 gives -200, and content
// that fits gives 0. It is never above 0, so it can serve as the lower bound of the clamps.
int TTalvaneContacterTreeModel::LowestTop() { return std::min(0, clientHeight_ - ContentHeight()); }

void TTalvaneContacterTreeModel::SetScrollBarTop(int top)
{
    const int clamped = std::clamp(top, LowestTop(), 0);
    if (clamped == scrollTop_)
        return;
    scrollTop_ = clamped;
    if (!Updating())
        RowsChanged();
}

void TTalvaneContacterTreeModel::SetClientSize(int width, int height)
{
    clientWidth_ = std::max(0, width);
    clientHeight_ = std::max(0, height);
    // A view that grew while scrolled to the end would leave a gap below the last row, so the
    // position is clamped again.
    scrollTop_ = std::clamp(scrollTop_, LowestTop(), 0);
}

// Takes content coordinates: neither this nor NodeRect applies scrollTop_, so a caller holding
// view coordinates has to take the scrolling into account first.
TTalvaneTreeNode* TTalvaneContacterTreeModel::NodeAt(int x, int y)
{
    // A small negative y would divide to row 0, so it is turned away before the division.
    if (x < 0 || y < 0 || x >= clientWidth_)
        return nullptr;
    const auto& rows = VisibleRows();
    const size_t row = static_cast<size_t>(y / kTreeRowHeight);
    return row < rows.size() ? rows[row] : nullptr;
}

QRect TTalvaneContacterTreeModel::NodeRect(const TTalvaneTreeNode* node)
{
    // Brings the lay-out up to date first, otherwise VisibleIndex could give the position from
    // before the last change. Nodes hidden in a closed branch get an empty rectangle.
    VisibleRows();
    const int row = node ? node->VisibleIndex() : -1;
    if (row < 0)
        return QRect();
    return QRect(0, row * kTreeRowHeight, clientWidth_, kTreeRowHeight);
}

QString TTalvaneContacterTreeModel::CaptionText(const TTalvaneEmployee& person) const
{
    return ContactCaption(captionStyle_, person.LoginName(), person.DisplayName());
}

TTreeRowLayout TTalvaneContacterTreeModel::RowLayout(TTalvaneTreeNode* node)
{
    TTreeRowInput in;
    in.row = NodeRect(node);
    in.level = node->Level();
    in.person = node->person_ != nullptr;
    in.showLine = ShowLine;
    in.showBranchImage = ShowBranchImage;
    // Without a measuring function 7 pixels per character are assumed, so a caption of ten
    // characters counts as 70.
    auto width = [this](const QString& s) { return TextWidth ? TextWidth(s) : 7 * static_cast<int>(s.size()); };
    if (TTalvaneEmployee* p = node->person_) {
        in.hasOwnPicture = !p->HeadImagePicture().isNull() && Style != lsNoHeadImage;
        in.captionWidth = width(CaptionText(*p));
        if (p->LoginState() == TContactPresence::Leave)
            in.awayWidth = width("(" + p->LeaveMessage + ")");
        if (!p->Watchword().isEmpty())
            in.signatureWidth = width(" - " + p->Watchword());
    } else if (node->branch_) {
        in.captionWidth = width(node->branch_->Text());
    }
    return LayoutTreeRow(in, node->person_, ShowFlags());
}

// ---- Order -----------------------------------------------------------------------------

void TTalvaneContacterTreeModel::PlacePerson(TTalvaneEmployee* person)
{
    TTalvaneTreeNode* node = person->node_;
    // Persons directly below the root keep the place they were added at; just those inside a
    // branch are sorted.
    if (!AdjustPosition || !node || !node->parent_ || node->parent_ == &root_)
        return;
    // Grows with each placing, so among equal keys the one placed last stands last. The sort in
    // SortBranchFor uses the number for the same result.
    node->placed_ = ++placements_;
    // Counted even if the person ends up where it was: its key or its number may have changed, and
    // a sort in progress holds copies of both.
    ++node->parent_->childChanges_;
    // A bulk fill sorts each branch once at its end: placed one by one, every person walked
    // its siblings, the square of a branch's size.
    if (Updating()) {
        node->parent_->unsorted_ = true;
        anyUnsorted_ = true;
        // The collation key is made now, in the fill's own steps: made by that one sort, the
        // keys of a branch of tens of thousands held the thread for a hundred milliseconds.
        (void)person->SortKey(collator_);
        return;
    }
    const TContactSortKey key = person->SortKey(collator_);
    auto& siblings = node->parent_->children_;
    const int count = static_cast<int>(siblings.size());
    // The siblings are taken to be in order already, so the first person that sorts behind this
    // one marks the place. Branches among them are passed over.
    const int from = node->Index();
    int to = -1;
    int lastPerson = -1;
    for (int i = 0; i < count; ++i) {
        TTalvaneTreeNode* other = siblings[i].get();
        if (other == node || !other->person_)
            continue;
        if (SortsBefore(key, other->person_->SortKey(collator_))) {
            // The target counts in the list after the removal. In x, a, m, with x going before m,
            // i is 2 and from is 0, so the target is 1: without x the list is a, m, and inserting
            // at 1 gives a, x, m.
            to = from < i ? i - 1 : i;
            break;
        }
        lastPerson = i;
    }
    // Behind every other person: right after the last of them, so that branches below
    // them stay below.
    if (to < 0 && lastPerson >= 0)
        to = from < lastPerson ? lastPerson : lastPerson + 1;
    if (to < 0 || to == from)
        return;
    // Moved within the same vector, without MoveNode: the parent stays, so no counter changes.
    std::unique_ptr<TTalvaneTreeNode> owned = std::move(siblings[from]);
    siblings.erase(siblings.begin() + from);
    siblings.insert(siblings.begin() + to, std::move(owned));
    StructureChanged();
}

// Visits the root and each branch's node, the ones that can hold children to sort. The function
// returns false to stop the walk, and the walk then returns false as well.
template <class F>
bool TTalvaneContacterTreeModel::ForEachSortableNode(F&& f)
{
    // Through the branch list: walking the tree read every person's node on each call.
    if (!f(&root_))
        return false;
    for (const auto& line : branches_.rows_)
        if (TTalvaneTreeNode* n = line.object ? line.object->node_ : nullptr)
            if (!f(n))
                return false;
    return true;
}

void TTalvaneContacterTreeModel::SortUnsorted() { SortUnsortedFor({}); }

// Returns true when no branch is left to sort, and false when the slice ended first; call again to
// go on. It marks the visible rows dirty but does not report them: EndUpdate does that after its
// sort, and other callers have to see to it themselves.
bool TTalvaneContacterTreeModel::SortUnsortedFor(const std::function<bool()>& due)
{
    if (!anyUnsorted_)
        return true;
    // Nodes are found anew, never kept: persons and branches may have gone between two
    // slices. A sorted branch loses its mark, so the next walk passes it.
    auto walk = [this](const std::function<bool(TTalvaneTreeNode*)>& unsorted) {
        return ForEachSortableNode([&](TTalvaneTreeNode* n) { return !n->unsorted_ || unsorted(n); });
    };
    // A sort left half done goes on first, so that no other branch's sort throws it away.
    bool resumed = false;
    if (sortJob_) {
        TTalvaneTreeNode* pending = nullptr;
        walk([&](TTalvaneTreeNode* n) {
            // The stored pointer is compared but not followed, since the branch may be gone. If no
            // unsorted branch matches both address and serial, the job is dropped.
            if (n != sortJob_->node || n->serial_ != sortJob_->serial)
                return true;
            pending = n;
            return false;
        });
        if (!pending)
            sortJob_.reset();
        else if (!SortBranchFor(pending, due))
            return false;
        else
            visibleDirty_ = resumed = true;
    }
    // Asked once more after a resumed sort. If the time is up, the walk below merely checks
    // whether another marked branch exists, so a sort that finished the last one still reports
    // true.
    bool over = resumed && due && due();
    const bool done = walk([&](TTalvaneTreeNode* n) {
        // Past the slice's end the walk only looks whether anything is left.
        if (over)
            return false;
        if (!SortBranchFor(n, due))
            return false;
        visibleDirty_ = true;
        over = due && due();
        return true;
    });
    if (!done)
        return false;
    anyUnsorted_ = false;
    return true;
}

// Works in three stages, gathering, merging and putting back, and keeps all progress in the job,
// so a later call goes on where this one stopped. Returns false if the slice ended first; the
// branch then still has its old order and its mark.
bool TTalvaneContacterTreeModel::SortBranchFor(TTalvaneTreeNode* n, const std::function<bool()>& due)
{
    using Entry = TSortJob::Entry;
    TSortJob* job = sortJob_.get();
    // Starts over if the job belongs to another branch, the children changed, or the collator's
    // generation did, since keys made before and after such a change cannot be compared.
    if (!job || job->node != n || job->serial != n->serial_ || job->changes != n->childChanges_
        || job->generation != collator_.Generation()) {
        sortJob_ = std::make_unique<TSortJob>();
        job = sortJob_.get();
        job->node = n;
        job->serial = n->serial_;
        job->changes = n->childChanges_;
        job->generation = collator_.Generation();
        // Room for all children, more than the persons need, so that adding a key never moves the
        // earlier ones the entries point at.
        job->keys.reserve(n->children_.size());
        job->runs.reserve(n->children_.size());
    }
    // The clock is asked every few hundred steps: asking costs more than a comparison.
    size_t work = 0;
    auto sliceOver = [&] { return due && (++work & 255) == 0 && due(); };
    while (job->gathered < n->children_.size()) {
        TTalvaneTreeNode* c = n->children_[job->gathered].get();
        if (TTalvaneEmployee* p = c->person_) {
            job->places.push_back(job->gathered);
            job->keys.push_back(p->SortKey(collator_));
            job->runs.push_back({ &job->keys.back(), c->placed_, c });
        }
        // Advanced before the clock is asked, or the same child would be gathered twice after a
        // pause.
        ++job->gathered;
        if (sliceOver())
            return false;
    }
    // The persons take the places persons had; the branches among them stay put. The order
    // is the one placing them one by one gives: by key, equal keys as placed.
    auto before = [](const Entry& a, const Entry& b) {
        if (SortsBefore(*a.key, *b.key))
            return true;
        return !SortsBefore(*b.key, *a.key) && a.placed < b.placed;
    };
    const size_t count = job->runs.size();
    // For 5 persons the widths are 1, 2 and 4, so three passes; at 8 the loop ends. None or one
    // person needs no pass.
    while (job->width < count) {
        job->out.resize(count);
        while (job->lo < count) {
            if (!job->inPair) {
                // Both ends are cut to the count: with 5 entries and width 2 the last pair starts
                // at 4 with mid and hi both 5, so its one entry is copied unchanged.
                job->mid = std::min(job->lo + job->width, count);
                job->hi = std::min(job->lo + 2 * job->width, count);
                job->i = job->lo;
                job->j = job->mid;
                job->k = job->lo;
                // Tells the next slice that the positions are in use; setting them up again would
                // write the pair from its start with entries already consumed.
                job->inPair = true;
            }
            const std::vector<Entry>& in = job->runs;
            while (job->k < job->hi) {
                // The left run wins ties: the merge keeps equal entries in order.
                if (job->j >= job->hi || (job->i < job->mid && !before(in[job->j], in[job->i])))
                    job->out[job->k++] = in[job->i++];
                else
                    job->out[job->k++] = in[job->j++];
                if (sliceOver())
                    return false;
            }
            job->inPair = false;
            job->lo = job->hi;
        }
        // Swapped only after the whole pass, so a slice that ends midway still finds its input
        // untouched.
        std::swap(job->runs, job->out);
        job->lo = 0;
        job->width *= 2;
    }
    // The same nodes as gathered (nothing changed among the children): only their order.
    for (size_t x = 0; x < count; ++x)
        (void)n->children_[job->places[x]].release();
    // All places were released first, because reset on a place still holding its node would delete
    // it. In B, p, C, a with branches B and C, the places are 1 and 3, and the result is B, a, C,
    // p. These two loops do not look at the clock: between them the children vector holds null
    // pointers.
    for (size_t x = 0; x < count; ++x)
        n->children_[job->places[x]].reset(job->runs[x].node);
    n->unsorted_ = false;
    sortJob_.reset();
    return true;
}

// ---- Flashing --------------------------------------------------------------------------

void TTalvaneContacterTreeModel::StartCaptionFlash(TTalvaneEmployee* person)
{
    const platform::Tick start = platform::GetTickCount64();
    // A person the tree let go may be freed before its flash runs again: the flash asks first.
    person->captionFlash_ = ticker_.Start(0, [this, person, start, contents = std::weak_ptr<int>(contents_)](platform::Tick now) {
        // Must come before any use of the person, which may have been freed since the tree was
        // emptied. Only the token, held by the timer function itself, can be read for certain.
        if (contents.expired())
            return -1;
        const uint64_t elapsed = platform::TickDiff(now, start);
        const uint64_t k = elapsed / kCaptionFlashStepMs;
        // Ends by itself after kFlashPasses rounds through the colours. It clears the id and the
        // set entry as StopCaptionFlash does, so the person can flash again.
        if (k >= kFlashColors.size() * kFlashPasses) {
            flashes_.erase(person->captionFlash_);
            person->captionFlash_ = 0;
            person->CaptionColor = kNoCaptionColor;
            Repaint(person->node_);
            return -1;
        }
        if (person->CaptionColor != kFlashColors[k % 6]) {
            person->CaptionColor = kFlashColors[k % 6];
            Repaint(person->node_);
        }
        return static_cast<int>((k + 1) * kCaptionFlashStepMs - elapsed);
    });
    flashes_.insert(person->captionFlash_);
}

// ---- Selection -------------------------------------------------------------------------

void TTalvaneContacterTreeModel::Select(TTalvaneTreeNode* node)
{
    if (node == selected_)
        return;
    TTalvaneTreeNode* old = selected_;
    // Set before the repaints, so both rows are drawn with the new selection.
    selected_ = node;
    Repaint(old);
    // Selecting nothing just clears the mark: no scrolling and no event.
    if (!node)
        return;
    Repaint(node);
    // One row toward a selection that left the view.
    const QRect r = NodeRect(node);
    // Moves by a single row, even if the node is further away. A row in a closed branch has an
    // empty rectangle and scrolls nothing.
    if (!r.isEmpty()) {
        if (r.top() + r.height() + scrollTop_ > clientHeight_)
            SetScrollBarTop(scrollTop_ - kTreeRowHeight);
        else if (r.top() + scrollTop_ < 0)
            SetScrollBarTop(scrollTop_ + kTreeRowHeight);
    }
    RowsChanged();
    // Last, since a handler may change the tree and the node must not be used here after it.
    // Branches fire no event.
    if (node->person_)
        DoSelectItemChanged(node->person_);
}

// ---- Pointer ---------------------------------------------------------------------------

void TTalvaneContacterTreeModel::MouseMove(int x, int y)
{
    // Kept for the hint timer and DoubleClick, which are given no position.
    cursor_ = QPoint(x, y);
    TTalvaneTreeNode* node = NodeAt(x, y);
    if (!node)
        return;
    // Flags may remain on any person the pointer has left, so the others are all reset before the
    // one under it is handled.
    for (int i = 0; i < employees_.GetCount(); ++i) {
        TTalvaneEmployee* other = employees_.rows_[i].object.get();
        if (other->node_ == node)
            continue;
        if (other->Hover[cpCaption]) {
            // Cleared before the event, so that a handler which leads back here does not see the
            // flag and fire it again.
            other->Hover[cpCaption] = false;
            DoItemMouseLeave(other);
            if (NodeAt(x, y) != node)
                return;   // the handler changed the tree
        }
        if (other->AnyButtonHot()) {
            other->ClearPointerFlags();
            other->UpdateItem();
        }
    }
    TTalvaneEmployee* person = node->person_;
    if (!person) {
        HideHint();
        return;
    }
    const TTreeRowLayout layout = RowLayout(node);
    // Kept on the person because MouseDown and MouseUp draw the button frames from these
    // rectangles instead of laying the row out again.
    person->HitRects = layout.hit;
    const QPoint at(x, y);
    if (layout.hit[cpCaption].contains(at)) {
        // Fires just when the pointer comes onto the caption; further moves within it do nothing.
        // Other hover flags go first, so caption and buttons are not hot together.
        if (!person->Hover[cpCaption]) {
            person->ClearPointerFlags();
            person->Hover[cpCaption] = true;
            DoItemMouseEnter(person);
            // The node is looked up again and just compared, as the handler may have removed it.
            if (NodeAt(x, y) == node)
                StartHint(node);
            return;
        }
    } else if (person->Hover[cpCaption]) {
        person->Hover[cpCaption] = false;
        HideHint();
    }
    const auto entered = TrackButtons(*person, layout.hit, at, true, [&](TContactPart) {
        person->UpdateItem();
        HideHint();
    });
    if (entered) {
        DrawButtonFrame(node, layout.hit[*entered], false);
        StartHint(node);
    }
}

void TTalvaneContacterTreeModel::MouseLeave()
{
    HideHint();
    for (int i = 0; i < employees_.GetCount(); ++i) {
        TTalvaneEmployee* person = employees_.rows_[i].object.get();
        if (person->Hover[cpCaption]) {
            person->Hover[cpCaption] = false;
            DoItemMouseLeave(person);
            // The count is tested before the line is read, because the handler may have shortened
            // the list.
            if (i >= employees_.GetCount() || employees_.rows_[i].object.get() != person)
                return;   // the handler changed the tree
        }
        if (person->AnyButtonHot()) {
            person->ClearPointerFlags();
            person->UpdateItem();
        }
    }
}

void TTalvaneContacterTreeModel::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    cursor_ = QPoint(x, y);
    // Fired before the node is looked up, so changes made by the handler are already in the lookup
    // below.
    DoItemMouseDown(button, shift, x, y);
    HideHint();
    if (button == Qt::LeftButton)
        buttonHeld_ = true;
    TTalvaneTreeNode* node = NodeAt(x, y);
    if (!node)
        return;
    // Any mouse button selects; expanding and the pressed frames are for the left one alone.
    Select(node);
    if (!node->person_) {
        // The expand button sits in the node's first indent.
        const TTreeRowLayout layout = RowLayout(node);
        if (button == Qt::LeftButton && node->HasChildren() && x >= layout.indentLeft
            && x < layout.indentLeft + kTreeIndent)
            Expand(node, !node->expanded_);
        return;
    }
    TTalvaneEmployee* person = node->person_;
    // The click handler may free the person, so afterwards this token is tested before the person
    // is touched.
    const std::weak_ptr<int> life = person->Life();
    DoItemClick(person);
    if (life.expired() || !person->TreeView() || button != Qt::LeftButton)
        return;
    for (int p = cpHeadImage; p <= cpSMS; ++p)
        if (person->Hover[p])
            DrawButtonFrame(node, person->HitRects[p], true);
}

void TTalvaneContacterTreeModel::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    cursor_ = QPoint(x, y);
    DoItemMouseUp(button, shift, x, y);
    buttonHeld_ = false;
    if (button != Qt::LeftButton)
        return;
    TTalvaneTreeNode* node = NodeAt(x, y);
    if (!node || !node->person_)
        return;
    TTalvaneEmployee* person = node->person_;
    // The tree reports icon clicks on release.
    for (int p = cpHeadImage; p <= cpSMS; ++p) {
        if (!person->Hover[p])
            continue;
        // Reported for the button hovered at release, going by the flags and rectangles of the
        // last MouseMove. The event comes after the drawing and the method returns at once, so a
        // handler may change the tree.
        DrawButtonFrame(node, person->HitRects[p], false);
        DoItemIconButtonClick(person, TreeButtonType(static_cast<TContactPart>(p)));
        return;
    }
}

// A branch opens or closes, a hot button gets its own event, and anywhere else on a person the
// double click ends the picture flash and reports the person.
void TTalvaneContacterTreeModel::DoubleClick()
{
    TTalvaneTreeNode* node = NodeAt(cursor_.x(), cursor_.y());
    if (!node)
        return;
    if (!node->person_) {
        Expand(node, !node->expanded_);
        return;
    }
    TTalvaneEmployee* person = node->person_;
    if (const auto hot = person->HotButton()) {
        DoItemIconButtonDblClick(person, TreeButtonType(*hot));
        return;
    }
    // Stopped before the event, whose handler may remove the person.
    person->StopImageFlash();
    DoItemDoubleClick(person);
}

// ---- Hints -----------------------------------------------------------------------------

void TTalvaneContacterTreeModel::StartHint(TTalvaneTreeNode* node)
{
    hintNode_ = node;
    // With a hint already showing, moving on to another item changes it at once; otherwise the
    // pointer has to rest for the delay.
    if (HintWindowVisible()) {
        ShowItemHint(node->person_);
        return;
    }
    ticker_.StartOnce(hintTimer_, kHintDelayMs, [this] { HintTimerTimer(); });
}

void TTalvaneContacterTreeModel::HintTimerTimer()
{
    TTalvaneTreeNode* node = NodeAt(cursor_.x(), cursor_.y());
    // The pointer or the rows may have moved since the timer started, so the hint appears only if
    // the same node is still under the pointer. hintNode_ is compared and not followed.
    if (node && node == hintNode_)
        ShowItemHint(node->person_);
}

void TTalvaneContacterTreeModel::HideHint()
{
    // With this cleared, a timer that still fires finds no match and shows nothing. PersonGone and
    // BranchGone rely on it before their node is freed.
    hintNode_ = nullptr;
    ticker_.Stop(hintTimer_);
    hintTimer_ = 0;
    HideHintWindow();
}

void TTalvaneContacterTreeModel::ShowItemHint(TTalvaneEmployee* person)
{
    // Branch rows arrive here as a null person and get no hint.
    if (!ShowHint || !person || !person->node_)
        return;
    TContactPart part = cpCaption;
    // The caption comes first, then the hot button; with neither under the pointer there is
    // nothing to explain.
    if (!person->Hover[cpCaption]) {
        const auto hot = person->HotButton();
        if (!hot)
            return;
        part = *hot;
    }
    const QString text = ContactHintText(*person, part, StateNames);
    if (text.trimmed().isEmpty())
        return;
    ShowHintWindow(text, person->node_, part);
}

// ---- Events ----------------------------------------------------------------------------

void TTalvaneContacterTreeModel::DoSelectItemChanged(TTalvaneEmployee* p) { Fire(OnSelectItemChanged, *this, p); }
// Each of these hands its event, the tree and the details to Fire. Code calling them has to reckon
// with a handler that removes persons or empties the tree, and so must check again before it uses
// a node or person afterwards.
void TTalvaneContacterTreeModel::DoItemClick(TTalvaneEmployee* p) { Fire(OnItemClick, *this, p); }
void TTalvaneContacterTreeModel::DoItemDoubleClick(TTalvaneEmployee* p) { Fire(OnItemDoubleClick, *this, p); }
void TTalvaneContacterTreeModel::DoItemMouseEnter(TTalvaneEmployee* p) { Fire(OnItemMouseEnter, *this, p); }
void TTalvaneContacterTreeModel::DoItemMouseLeave(TTalvaneEmployee* p) { Fire(OnItemMouseLeave, *this, p); }
void TTalvaneContacterTreeModel::DoItemFlashCaption(TTalvaneEmployee* p) { Fire(OnItemFlashCaption, *this, p); }
void TTalvaneContacterTreeModel::DoItemOnline(TTalvaneEmployee* p) { Fire(OnItemOnline, *this, p); }
void TTalvaneContacterTreeModel::DoItemOffline(TTalvaneEmployee* p) { Fire(OnItemOffline, *this, p); }
void TTalvaneContacterTreeModel::DoItemIconButtonClick(TTalvaneEmployee* p, TTalvaneContacterTreeNodeIconButtonType t) { Fire(OnItemIconButtonClick, *this, p, t); }
void TTalvaneContacterTreeModel::DoItemIconButtonDblClick(
    TTalvaneEmployee* p, TTalvaneContacterTreeNodeIconButtonType t) { Fire(OnItemIconButtonDblClick, *this, p, t); }
void TTalvaneContacterTreeModel::DoItemMouseDown(Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) { Fire(OnItemMouseDown, *this, b, s, x, y); }
void TTalvaneContacterTreeModel::DoItemMouseUp(Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) { Fire(OnItemMouseUp, *this, b, s, x, y); }

} // namespace talvane::ui
