// The contact tree without its window: branches ("%s(%d/%d)" with the online and member
// counts of everything below them) and persons, their nodes, the order of persons among
// their siblings, the counters with the online and offline events, expansion, the visible
// rows, the flashes on the view's ticker and the pointer rules. TTalvaneContacterTreeView is
// this model with a window; tests drive the model alone. Main thread only.
#pragma once
#include "ui/controls/logic/TalvaneAnimationTicker.h"
#include "ui/controls/TalvaneContacts.h"

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talvane::ui {

class TTalvaneContacterTreeModel;
class TTalvaneBranch;
class TTalvaneEmployee;

// A row of the tree: a branch (state index 0) or a person (state index 1).
class TTalvaneTreeNode {
public:
    TTalvaneTreeNode* Parent() const { return parent_; }
    int Count() const { return static_cast<int>(children_.size()); }
    TTalvaneTreeNode* Item(int index) const { return children_[index].get(); }
    bool HasChildren() const { return !children_.empty(); }
    bool Expanded() const { return expanded_; }
    int Level() const;
    int StateIndex() const { return person_ ? 1 : 0; }
    TTalvaneBranch* Branch() const { return branch_; }
    TTalvaneEmployee* Person() const { return person_; }
    const QString& Text() const { return text_; }
    void SetText(const QString& text) { text_ = text; }
    // Position among its siblings.
    int Index() const;
    TTalvaneTreeNode* GetNextSibling() const;
    TTalvaneTreeNode* GetPrevSibling() const;
    bool IsAncestorOf(const TTalvaneTreeNode* node) const;
    // Row among the visible rows, -1 when a parent is closed (valid after the tree lays out).
    int VisibleIndex() const;

private:
    friend class TTalvaneContacterTreeModel;
    TTalvaneTreeNode* parent_ = nullptr;
    // A deque: a person joins its branch at the front, and a bulk fill adds tens of thousands.
    std::deque<std::unique_ptr<TTalvaneTreeNode>> children_;
    bool expanded_ = false;
    // Persons below it wait for one sort at the end of a bulk fill.
    bool unsorted_ = false;
    // When the person was last placed: equal persons keep that order.
    uint64_t placed_ = 0;
    // Tell a sort spread over several slices whether it still sorts this node as it was: a
    // serial per node (an address may be reused) and a count of changes among its children.
    uint64_t serial_ = 0;
    uint64_t childChanges_ = 0;
    TTalvaneBranch* branch_ = nullptr;
    TTalvaneEmployee* person_ = nullptr;
    QString text_;
    int visibleIndex_ = -1;
    // The lay-out that gave the index: rows below a closed branch are not visited, so an
    // index from an earlier lay-out is stale (the root holds the latest).
    uint64_t visibleLayout_ = 0;
};

class TTalvaneBranch {
public:
    explicit TTalvaneBranch(QString caption) : Caption(std::move(caption)) {}
    TTalvaneBranch(const TTalvaneBranch&) = delete;
    TTalvaneBranch& operator=(const TTalvaneBranch&) = delete;
    ~TTalvaneBranch();

    QString Caption, ID, ParentID;
    TTalvaneTreeNode* Node() const { return TreeView() ? node_ : nullptr; }
    // Null once the tree let it go (a branch in a tree's remains knows no tree).
    TTalvaneContacterTreeModel* TreeView() const { return treeContents_.expired() ? nullptr : tree_; }
    // Persons below the branch at any depth: online (or away) ones and all of them.
    int OnlineCount = 0;
    int MemberCount = 0;
    // "%s(%d/%d)" with the counts when it has members, else the caption alone.
    QString Text() const;

private:
    friend class TTalvaneContacterTreeModel;
    TTalvaneContacterTreeModel* tree_ = nullptr;
    TTalvaneTreeNode* node_ = nullptr;
    // The tree's contents it joined: expired once the tree handed them over whole.
    std::weak_ptr<int> treeContents_;
};

// A person of the tree. The caller sets its fields, adds it (AddEmployee) and after later
// changes calls UpdateItem.
class TTalvaneEmployee : public TTalvaneContact {
public:
    explicit TTalvaneEmployee(QString loginName) : TTalvaneContact(std::move(loginName)) {}
    ~TTalvaneEmployee() override;

    QString BranchID;
    void SetDisplayName(const QString& name) { StoreDisplayName(name); }
    void SetWatchword(const QString& text) { StoreWatchword(text); }
    // Keeps the counters of the tree and of every branch above, fires the online and
    // offline events, re-sorts, and flashes a person coming online when the tree asks for it.
    void SetLoginState(TContactPresence state);

    TTalvaneTreeNode* Node() const { return TreeView() ? node_ : nullptr; }
    // Null once the tree let it go: a person in a tree's remains knows no tree, though its
    // fields still name the old one until it is freed.
    TTalvaneContacterTreeModel* TreeView() const { return treeContents_.expired() ? nullptr : tree_; }

    void AdjustItemPosition();
    // Repaints the row, re-sorts it and lays the scroll bar out.
    void UpdateItem();
    void StartImageFlash(bool blink);
    void StopImageFlash();

private:
    friend class TTalvaneContacterTreeModel;
    void StopCaptionFlash();
    TTalvaneContacterTreeModel* tree_ = nullptr;
    TTalvaneTreeNode* node_ = nullptr;
    std::weak_ptr<int> treeContents_;
};

using TTalvaneContacterTreeNodeNotifyEvent =
    std::function<void(TTalvaneContacterTreeModel& sender, TTalvaneEmployee* person)>;
using TTalvaneContacterTreeNodeIconButtonEvent = std::function<void(
    TTalvaneContacterTreeModel& sender, TTalvaneEmployee* person, TTalvaneContacterTreeNodeIconButtonType type)>;
using TTalvaneContacterTreeMouseEvent = std::function<void(
    TTalvaneContacterTreeModel& sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;

// The branches (strings their IDs) or the persons (strings their login names).
template <class T>
class TTalvaneTreeListItems {
public:
    explicit TTalvaneTreeListItems(TTalvaneContacterTreeModel& tree) : tree_(tree) {}
    // Only AddObject adds (through AddBranch or AddEmployee): Add adds nothing.
    int Add(const QString&) { return -1; }
    void Insert(int, const QString&) {}
    void Put(int, const QString&) {}
    QString Get(int index) const;
    T* GetObject(int index) const;
    T* operator[](int index) const { return GetObject(index); }
    int GetCount() const { return static_cast<int>(rows_.size()); }
    int Count() const { return GetCount(); }
    // First line equal ignoring case, -1 when none.
    int IndexOf(const QString& key) const;
    void Move(int curIndex, int newIndex);
    // Frees the object and deletes the line.
    void Delete(int index);
    void Clear();

    struct Line {
        QString key;
        std::unique_ptr<T> object;
    };

private:
    friend class TTalvaneContacterTreeModel;
    TTalvaneContacterTreeModel& tree_;
    std::vector<Line> rows_;
};
using TTalvaneBranchListItems = TTalvaneTreeListItems<TTalvaneBranch>;
using TTalvaneEmployeeListItems = TTalvaneTreeListItems<TTalvaneEmployee>;

class TTalvaneContacterTreeModel {
public:
    TTalvaneContacterTreeModel();
    virtual ~TTalvaneContacterTreeModel();
    TTalvaneContacterTreeModel(const TTalvaneContacterTreeModel&) = delete;
    TTalvaneContacterTreeModel& operator=(const TTalvaneContacterTreeModel&) = delete;

    TTalvaneBranchListItems& BranchItems() { return branches_; }
    TTalvaneEmployeeListItems& EmployeeItems() { return employees_; }

    // Adds the branch as a root node, under an earlier branch whose ID is its parent ID.
    TTalvaneBranch* AddBranch(std::unique_ptr<TTalvaneBranch> branch);
    // Adds the person as the first child of the first branch of its branch ID (at the root,
    // uncounted, when there is none).
    TTalvaneEmployee* AddEmployee(std::unique_ptr<TTalvaneEmployee> person);
    // Room for this many persons in all, so that a fill of tens of thousands grows no list or
    // index on the way (each growth moved every line in one call).
    void ReserveEmployees(size_t count);
    // Puts every branch under the first other branch whose ID is its parent ID.
    void ArrangeBranches();
    TTalvaneEmployee* FindEmployee(const QString& loginName) const;
    TTalvaneEmployee* GetSelectedEmployee() const;
    int GetEmployeeCount() const;
    // Frees every person and branch with their nodes in one pass; laid out once at the end.
    void Clear();
    // What a cleared tree held, freed in steps: tens of thousands of persons took the
    // thread for tens of milliseconds in one go. Nothing in it knows a tree any more.
    class TRemains {
    public:
        TRemains();
        ~TRemains();
        TRemains(const TRemains&) = delete;
        TRemains& operator=(const TRemains&) = delete;
        // Frees until due() says the slice is over (asked every few hundred objects); true
        // once nothing is left.
        bool FreeFor(const std::function<bool()>& due);

    private:
        friend class TTalvaneContacterTreeModel;
        // The persons' lines whole: handing them over visits none of them.
        std::vector<TTalvaneEmployeeListItems::Line> persons_;
        std::vector<std::unique_ptr<TTalvaneBranch>> branches_;
        std::vector<std::unique_ptr<TTalvaneTreeNode>> nodes_;
        // Where freeing the nodes goes on: the parent of the node freed last.
        TTalvaneTreeNode* climbFrom_ = nullptr;
        std::unordered_map<QString, std::vector<TTalvaneBranch*>> branchByID_;
        std::unordered_map<QString, std::vector<TTalvaneEmployee*>> personByLogin_;
    };
    // Empties the tree as Clear does, handing what it held over instead of freeing it.
    std::unique_ptr<TRemains> TakeAll();
    // A bulk fill: nothing is laid out or repainted until the outermost EndUpdate. The
    // counts of the branches stay right through it: every change carries its own.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updating_ > 0; }
    // Sorts the branches a bulk fill left unsorted, one branch at a time, until due() says
    // the slice is over (checked after each branch); true once none is left. An owner that
    // fills in steps sorts in steps too, so that EndUpdate finds nothing left to sort.
    bool SortUnsortedFor(const std::function<bool()>& due);
    void ExpandAll(bool expand);
    void Expand(TTalvaneTreeNode* node, bool expand);

    TTalvaneTreeNode* Root() { return &root_; }
    TTalvaneTreeNode* Selected() const { return selected_; }
    // Selects a node (nothing with null): the tree scrolls it into view and a person fires
    // OnSelectItemChanged.
    void Select(TTalvaneTreeNode* node);

    bool AdjustPosition = false;
    bool ShowLine = true;
    bool ShowBranchImage = true;
    bool FlashCaptionOnOnline = false;
    int OnlineNumeric() const { return onlineNumeric_; }
    TTalvaneContacterListItemStyle Style = lsSmallHeadImage;
    TTalvaneContacterListItemCaptionStyle CaptionStyle() const { return captionStyle_; }
    void SetCaptionStyle(TTalvaneContacterListItemCaptionStyle style);
    bool ShowHeadImageButton = true, ShowTelButton = true, ShowMobileButton = true, ShowCameraButton = true,
         ShowEmailButton = true, ShowSMSButton = true;
    TContactShowFlags ShowFlags() const;
    bool ShowHint = true;
    TStateNames StateNames = DefaultStateNames();
    const TContactCollator& Collator() const { return collator_; }
    void SetSortLocale(const QLocale& locale) { collator_.SetLocale(locale); }

    // Rows whose parents are all open, top to bottom.
    const std::vector<TTalvaneTreeNode*>& VisibleRows();
    int ExpandedItemCount() { return static_cast<int>(VisibleRows().size()); }
    int ItemHeight() const { return kTreeRowHeight; }
    int ContentHeight() { return ExpandedItemCount() * kTreeRowHeight; }

    // The inner tree's top inside the view (0 or below); kept between the lowest position
    // (the last row at the bottom) and 0.
    int ScrollBarTop() const { return scrollTop_; }
    void SetScrollBarTop(int top);
    int LowestTop();
    void ScrollToTop() { SetScrollBarTop(0); }
    int ClientWidth() const { return clientWidth_; }
    int ClientHeight() const { return clientHeight_; }
    void SetClientSize(int width, int height);

    // Node at a point of the inner tree (its own coordinates), null when none.
    TTalvaneTreeNode* NodeAt(int x, int y);
    QRect NodeRect(const TTalvaneTreeNode* node);
    // Text widths for the row layout; the view measures with its font.
    std::function<int(const QString&)> TextWidth;
    TTreeRowLayout RowLayout(TTalvaneTreeNode* node);
    QString CaptionText(const TTalvaneEmployee& person) const;

    TTalvaneAnimationTicker& Ticker() { return ticker_; }

    // Pointer rules; x and y in the inner tree's coordinates.
    void MouseMove(int x, int y);
    void MouseLeave();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoubleClick();
    bool ButtonHeld() const { return buttonHeld_; }
    QPoint Cursor() const { return cursor_; }
    TTalvaneTreeNode* HintNode() const { return hintNode_; }
    void ShowItemHint(TTalvaneEmployee* person);
    void HideHint();

    TTalvaneContacterTreeNodeNotifyEvent OnSelectItemChanged;
    TTalvaneContacterTreeNodeNotifyEvent OnItemClick;
    TTalvaneContacterTreeNodeNotifyEvent OnItemDoubleClick;
    TTalvaneContacterTreeNodeNotifyEvent OnItemMouseEnter;
    TTalvaneContacterTreeNodeNotifyEvent OnItemMouseLeave;
    TTalvaneContacterTreeNodeNotifyEvent OnItemFlashCaption;
    TTalvaneContacterTreeNodeNotifyEvent OnItemOnline;
    TTalvaneContacterTreeNodeNotifyEvent OnItemOffline;
    TTalvaneContacterTreeNodeIconButtonEvent OnItemIconButtonClick;
    TTalvaneContacterTreeNodeIconButtonEvent OnItemIconButtonDblClick;
    TTalvaneContacterTreeMouseEvent OnItemMouseDown;
    TTalvaneContacterTreeMouseEvent OnItemMouseUp;

protected:
    void DoSelectItemChanged(TTalvaneEmployee* person);
    void DoItemClick(TTalvaneEmployee* person);
    void DoItemDoubleClick(TTalvaneEmployee* person);
    void DoItemMouseEnter(TTalvaneEmployee* person);
    void DoItemMouseLeave(TTalvaneEmployee* person);
    void DoItemFlashCaption(TTalvaneEmployee* person);
    void DoItemOnline(TTalvaneEmployee* person);
    void DoItemOffline(TTalvaneEmployee* person);
    void DoItemIconButtonClick(TTalvaneEmployee* person, TTalvaneContacterTreeNodeIconButtonType type);
    void DoItemIconButtonDblClick(TTalvaneEmployee* person, TTalvaneContacterTreeNodeIconButtonType type);
    void DoItemMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoItemMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    // What the window does; a model without one does nothing.
    virtual void InvalidateNode(TTalvaneTreeNode* node) {}
    // Rows came, went, opened or closed, or the tree moved: lay out and repaint.
    virtual void RowsChanged() {}
    virtual void DrawButtonFrame(TTalvaneTreeNode* node, const QRect& rect, bool pressed) {}
    virtual bool HintWindowVisible() const { return false; }
    virtual void ShowHintWindow(const QString& text, TTalvaneTreeNode* node, TContactPart part) {}
    virtual void HideHintWindow() {}

    void FreeAll();

private:
    friend class TTalvaneEmployee;
    friend class TTalvaneBranch;
    template <class T>
    friend class TTalvaneTreeListItems;

    TTalvaneTreeNode* NewNode(TTalvaneTreeNode* parent, int index);
    std::unique_ptr<TTalvaneTreeNode> Detach(TTalvaneTreeNode* node);
    void Attach(std::unique_ptr<TTalvaneTreeNode> node, TTalvaneTreeNode* parent, int index);
    void MoveNode(TTalvaneTreeNode* node, TTalvaneTreeNode* parent, int index);
    void AddToAncestors(TTalvaneTreeNode* from, int online, int members);
    TTalvaneBranch* FirstBranchWithID(const QString& id, const TTalvaneBranch* except = nullptr) const;
    void PlacePerson(TTalvaneEmployee* person);
    void SortUnsorted();
    // The nodes that may hold unsorted persons, found anew on each call (branches may go
    // between two slices): the root, then every branch in list order.
    template <class F>
    bool ForEachSortableNode(F&& f);
    // Sorts the persons of one branch, in steps until due() says the slice is over; true
    // once the branch is sorted. A branch changed between two steps is sorted anew.
    bool SortBranchFor(TTalvaneTreeNode* node, const std::function<bool()>& due);
    struct TSortJob;
    void PersonGone(TTalvaneEmployee* person);
    void BranchGone(TTalvaneBranch* branch);
    void StructureChanged();
    void StartCaptionFlash(TTalvaneEmployee* person);
    void StartHint(TTalvaneTreeNode* node);
    void HintTimerTimer();
    void Repaint(TTalvaneTreeNode* node);

    TTalvaneBranchListItems branches_;
    TTalvaneEmployeeListItems employees_;
    // Folded IDs and login names -> objects in list order.
    std::unordered_map<QString, std::vector<TTalvaneBranch*>> branchByID_;
    std::unordered_map<QString, std::vector<TTalvaneEmployee*>> personByLogin_;
    TTalvaneTreeNode root_;
    TTalvaneTreeNode* selected_ = nullptr;
    std::vector<TTalvaneTreeNode*> visible_;
    bool visibleDirty_ = true;
    int updating_ = 0;
    uint64_t placements_ = 0;
    bool anyUnsorted_ = false;
    uint64_t nodeSerials_ = 0;
    // The sort of a large branch under way between two slices.
    std::unique_ptr<TSortJob> sortJob_;
    int onlineNumeric_ = 0;
    int employeeNodes_ = 0;
    int scrollTop_ = 0;
    int clientWidth_ = 200;
    int clientHeight_ = 300;
    TTalvaneContacterListItemCaptionStyle captionStyle_ = csDisplayName;
    TContactCollator collator_;
    TTalvaneAnimationTicker ticker_;

    bool buttonHeld_ = false;
    QPoint cursor_ { -1, -1 };
    TTalvaneTreeNode* hintNode_ = nullptr;
    TTalvaneAnimationTicker::TimerId hintTimer_ = 0;
    // What the persons and branches added since the last hand-over share: TakeAll replaces
    // it, and every one of them knows at once that it left the tree.
    std::shared_ptr<int> contents_ = std::make_shared<int>(0);
    // The persons' running flashes, stopped at a hand-over without visiting every person.
    std::unordered_set<TTalvaneAnimationTicker::TimerId> flashes_;
};

} // namespace talvane::ui
