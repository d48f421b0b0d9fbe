// The contact tree's rules without a window: branches and their counters whatever order
// things arrive in, the order of persons among siblings, bulk updates, clearing, visible
// rows and scrolling bounds, flashing and the pointer rules.
#include "ui/controls/TalvaneContacterTreeModel.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <string>
#include <vector>

using namespace talvane::ui;
using enum TContactPresence;

namespace {

class RecordingTree : public TTalvaneContacterTreeModel {
public:
    RecordingTree() { SetSortLocale(QLocale(QLocale::Chinese, QLocale::China)); }
    ~RecordingTree() override { FreeAll(); }
    int rowsChanged = 0;
    int invalidated = 0;
    std::vector<std::pair<QRect, bool>> frames;
    QString hint;

protected:
    void InvalidateNode(TTalvaneTreeNode*) override { ++invalidated; }
    void RowsChanged() override { ++rowsChanged; }
    void DrawButtonFrame(TTalvaneTreeNode*, const QRect& r, bool pressed) override { frames.push_back({ r, pressed }); }
    void ShowHintWindow(const QString& text, TTalvaneTreeNode*, TContactPart) override { hint = text; }
    void HideHintWindow() override { hint.clear(); }
};

TTalvaneBranch* Branch(TTalvaneContacterTreeModel& tree, const char* id, const char* parent, const char* caption = nullptr)
{
    auto b = std::make_unique<TTalvaneBranch>(QString::fromUtf8(caption ? caption : id));
    b->ID = id;
    b->ParentID = parent;
    return tree.AddBranch(std::move(b));
}

TTalvaneEmployee* Person(TTalvaneContacterTreeModel& tree, const char* login, const char* branch,
    TContactPresence state = Offline, const char* name = "")
{
    auto p = std::make_unique<TTalvaneEmployee>(login);
    p->BranchID = branch;
    p->SetDisplayName(QString::fromUtf8(name));
    TTalvaneEmployee* raw = tree.AddEmployee(std::move(p));
    raw->SetLoginState(state);
    return raw;
}

std::string Counts(TTalvaneContacterTreeModel& tree)
{
    std::string out;
    for (int i = 0; i < tree.BranchItems().Count(); ++i) {
        TTalvaneBranch* b = tree.BranchItems()[i];
        out += b->ID.toStdString() + "=" + std::to_string(b->OnlineCount) + "/" + std::to_string(b->MemberCount) + " ";
    }
    return out;
}

QStringList Children(const TTalvaneTreeNode* node)
{
    QStringList out;
    for (int i = 0; i < node->Count(); ++i)
        out << node->Item(i)->Text();
    return out;
}

} // namespace

// ---- Counters --------------------------------------------------------------------------

// The company "co" holds the department "dep" which holds the team "team"; a person sits
// in each. Whatever order they arrive in, every branch counts everyone below it.
struct ArrivalCase {
    const char* order;   // letters: C company, D department, T team, p person in team, q person in dep
    bool arrange;        // ArrangeBranches after the fill
};

class TreeCounters : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(TreeCounters, EveryAncestorCountsEveryoneBelow)
{
    RecordingTree tree;
    tree.BeginUpdate();
    for (const char* c = GetParam().order; *c; ++c) {
        switch (*c) {
        case 'C': Branch(tree, "co", ""); break;
        case 'D': Branch(tree, "dep", "co"); break;
        case 'T': Branch(tree, "team", "dep"); break;
        case 'p': Person(tree, "p", "team", Online); break;
        case 'q': Person(tree, "q", "dep", Leave); break;
        }
    }
    if (GetParam().arrange)
        tree.ArrangeBranches();
    tree.EndUpdate();
    TTalvaneBranch* co = tree.BranchItems()[tree.BranchItems().IndexOf("co")];
    TTalvaneBranch* dep = tree.BranchItems()[tree.BranchItems().IndexOf("dep")];
    TTalvaneBranch* team = tree.BranchItems()[tree.BranchItems().IndexOf("team")];
    EXPECT_EQ(team->Node()->Parent(), dep->Node());
    EXPECT_EQ(dep->Node()->Parent(), co->Node());
    EXPECT_EQ(co->Text(), "co(2/2)");
    EXPECT_EQ(dep->Text(), "dep(2/2)");
    EXPECT_EQ(team->Text(), "team(1/1)");
    EXPECT_EQ(tree.OnlineNumeric(), 2);
    // And they stay right as people come and go.
    tree.FindEmployee("p")->SetLoginState(Hidden);
    EXPECT_EQ(Counts(tree).find("co=1/2") != std::string::npos, true) << Counts(tree);
    tree.EmployeeItems().Delete(tree.EmployeeItems().IndexOf("q"));
    EXPECT_EQ(co->Text(), "co(0/1)");
    EXPECT_EQ(dep->Text(), "dep(0/1)");
    EXPECT_EQ(tree.OnlineNumeric(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TreeCounters,
    ::testing::Values(ArrivalCase { "CDTpq", false }, ArrivalCase { "TDCpq", true }, ArrivalCase { "CTDpq", true },
        ArrivalCase { "TpDqC", true }, ArrivalCase { "DTpqC", true }, ArrivalCase { "TDpqC", true }));

TEST(TreeCountersRules, CountsMoveWithABranchArrangedWithoutABulkUpdate)
{
    RecordingTree tree;
    Branch(tree, "team", "dep");
    Person(tree, "p", "team", Online);
    Person(tree, "r", "team", Offline);
    Branch(tree, "dep", "");
    EXPECT_EQ(tree.BranchItems()[1]->Text(), "dep");
    tree.ArrangeBranches();
    EXPECT_EQ(tree.BranchItems()[1]->Text(), "dep(1/2)");
}

// The end of a bulk fill counts nothing again: whatever happens during the fill carries
// its own change of the counts up the tree.
TEST(TreeCountersRules, CountsStayRightThroughABulkFillWithChangesInIt)
{
    RecordingTree tree;
    tree.BeginUpdate();
    Branch(tree, "team", "dep");
    Person(tree, "p", "team", Online);
    Person(tree, "r", "team", Online);
    Person(tree, "s", "dep", Leave);
    Branch(tree, "dep", "co");
    Branch(tree, "co", "");
    tree.ArrangeBranches();
    tree.FindEmployee("r")->SetLoginState(Offline);
    tree.EmployeeItems().Delete(tree.EmployeeItems().IndexOf("s"));
    Person(tree, "t", "co", Leave);
    // A branch freed mid-fill hands its persons up: the counts above do not change.
    tree.BranchItems().Delete(tree.BranchItems().IndexOf("team"));
    EXPECT_EQ(Counts(tree), "dep=1/2 co=2/3 ");
    tree.EndUpdate();
    EXPECT_EQ(Counts(tree), "dep=1/2 co=2/3 ");
    EXPECT_EQ(tree.OnlineNumeric(), 2);
}

TEST(TreeCountersRules, StatesSetBeforeAddingCountWhenAdded)
{
    RecordingTree tree;
    Branch(tree, "b", "");
    auto p = std::make_unique<TTalvaneEmployee>("early");
    p->BranchID = "b";
    p->SetLoginState(Online);
    tree.AddEmployee(std::move(p));
    EXPECT_EQ(tree.OnlineNumeric(), 1);
    EXPECT_EQ(tree.BranchItems()[0]->Text(), "b(1/1)");
}

struct TreeStateCase {
    TContactPresence from, to;
    const char* events;
    int online;
};

class TreeStateChange : public ::testing::TestWithParam<TreeStateCase> {};

TEST_P(TreeStateChange, CountersAndEvents)
{
    RecordingTree tree;
    Branch(tree, "top", "");
    Branch(tree, "sub", "top");
    TTalvaneEmployee* p = Person(tree, "p", "sub", GetParam().from);
    std::string events;
    tree.OnItemOnline = [&](auto&, TTalvaneEmployee* e) {
        EXPECT_EQ(e, p);
        EXPECT_EQ(tree.BranchItems()[0]->OnlineCount, 1);   // counted before the event
        events += "on";
    };
    tree.OnItemOffline = [&](auto&, TTalvaneEmployee*) { events += "off"; };
    p->SetLoginState(GetParam().to);
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(tree.OnlineNumeric(), GetParam().online);
    EXPECT_EQ(tree.BranchItems()[0]->OnlineCount, GetParam().online);
    EXPECT_EQ(tree.BranchItems()[1]->OnlineCount, GetParam().online);
}

INSTANTIATE_TEST_SUITE_P(Table, TreeStateChange,
    ::testing::Values(TreeStateCase { Offline, Online, "on", 1 }, TreeStateCase { Offline, Hidden, "", 0 },
        TreeStateCase { Online, Hidden, "off", 0 }, TreeStateCase { Leave, Online, "", 1 },
        TreeStateCase { Hidden, Leave, "on", 1 }, TreeStateCase { Online, Online, "", 1 }));

// ---- Structure -------------------------------------------------------------------------

TEST(TreeStructure, BranchesAndPersonsFindTheirPlaces)
{
    RecordingTree tree;
    Branch(tree, "a", "", "Alpha");
    Branch(tree, "B", "A", "Beta");     // IDs match ignoring case
    Person(tree, "1", "b");
    Person(tree, "2", "b");
    Person(tree, "lost", "nowhere");
    EXPECT_EQ(Children(tree.Root()), QStringList({ "lost", "Alpha" }));   // persons without a branch go first at the root
    TTalvaneTreeNode* beta = tree.BranchItems()[1]->Node();
    EXPECT_EQ(Children(beta), QStringList({ "2", "1" }));                 // new persons go first
    EXPECT_EQ(beta->Level(), 1);
    EXPECT_FALSE(tree.BranchItems()[0]->Node()->Expanded());
    EXPECT_EQ(tree.GetEmployeeCount(), 3);
    EXPECT_EQ(tree.FindEmployee("LOST")->Node()->Parent(), tree.Root());
    EXPECT_EQ(tree.BranchItems().Add("x"), -1);
    EXPECT_EQ(tree.BranchItems().Count(), 2);
    EXPECT_EQ(tree.EmployeeItems().IndexOf("2"), 1);
}

TEST(TreeStructure, ParentIDsInARingLeaveNoLoop)
{
    RecordingTree tree;
    Branch(tree, "x", "y");
    Branch(tree, "y", "x");
    Branch(tree, "z", "z");   // its own parent
    tree.ArrangeBranches();
    TTalvaneTreeNode* x = tree.BranchItems()[0]->Node();
    TTalvaneTreeNode* y = tree.BranchItems()[1]->Node();
    EXPECT_FALSE(x->IsAncestorOf(x));
    EXPECT_TRUE(x->IsAncestorOf(y) != y->IsAncestorOf(x));
    EXPECT_EQ(tree.BranchItems()[2]->Node()->Parent(), tree.Root());
    tree.ExpandAll(true);
    EXPECT_EQ(tree.ExpandedItemCount(), 3);
}

TEST(TreeStructure, ClearingLeavesNothingPointingAtFreedBranches)
{
    platform::TestClock clock;
    RecordingTree tree;
    tree.FlashCaptionOnOnline = true;
    Branch(tree, "co", "");
    Branch(tree, "dep", "co");
    TTalvaneEmployee* p = Person(tree, "p", "dep", Online);
    p->StartImageFlash(false);
    tree.ExpandAll(true);
    tree.Select(p->Node());
    const int layouts = tree.rowsChanged;
    tree.Clear();
    EXPECT_EQ(tree.rowsChanged, layouts + 1);   // one layout, not one per freed row
    EXPECT_EQ(tree.Root()->Count(), 0);
    EXPECT_EQ(tree.ExpandedItemCount(), 0);
    EXPECT_EQ(tree.Selected(), nullptr);
    EXPECT_EQ(tree.OnlineNumeric(), 0);
    EXPECT_EQ(tree.GetEmployeeCount(), 0);
    EXPECT_EQ(tree.FindEmployee("p"), nullptr);
    EXPECT_EQ(tree.BranchItems().IndexOf("dep"), -1);
    EXPECT_EQ(tree.Ticker().ActiveCount(), 0u);
    clock.Advance(1000);
    tree.Ticker().Poll();
    // The tree fills again from nothing.
    Branch(tree, "co", "");
    Person(tree, "p", "co", Online);
    EXPECT_EQ(tree.BranchItems()[0]->Text(), "co(1/1)");
}

// What a tree hands over when emptied is freed in slices, also after the tree itself has
// gone, and touches no tree meanwhile.
TEST(TreeStructure, TakenRemainsFreeInSlicesAfterTheTreeIsGone)
{
    platform::TestClock clock;
    auto tree = std::make_unique<RecordingTree>();
    tree->AdjustPosition = true;
    tree->FlashCaptionOnOnline = true;
    Branch(*tree, "co", "");
    Branch(*tree, "dep", "co");
    for (int i = 0; i < 1000; ++i)
        Person(*tree, ("p" + std::to_string(i)).c_str(), i % 2 ? "dep" : "co", i % 3 ? Offline : Online, "n");
    tree->FindEmployee("p1")->StartImageFlash(false);
    tree->ExpandAll(true);
    tree->Select(tree->FindEmployee("p2")->Node());
    const int layouts = tree->rowsChanged;
    std::unique_ptr<TTalvaneContacterTreeModel::TRemains> remains = tree->TakeAll();
    EXPECT_EQ(tree->rowsChanged, layouts + 1);
    EXPECT_EQ(tree->Root()->Count(), 0);
    EXPECT_EQ(tree->ExpandedItemCount(), 0);
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_EQ(tree->GetEmployeeCount(), 0);
    EXPECT_EQ(tree->FindEmployee("p1"), nullptr);
    EXPECT_EQ(tree->BranchItems().IndexOf("dep"), -1);
    EXPECT_EQ(tree->Ticker().ActiveCount(), 0u);
    // The tree fills again while the old persons still wait to be freed.
    Branch(*tree, "co", "");
    Person(*tree, "p1", "co", Online);
    EXPECT_EQ(tree->BranchItems()[0]->Text(), "co(1/1)");
    tree.reset();
    int slices = 1;
    while (!remains->FreeFor([] { return true; }) && slices < 100)
        ++slices;
    EXPECT_GT(slices, 3);   // over two thousand objects, a few hundred a slice
    EXPECT_LT(slices, 100);
    EXPECT_TRUE(remains->FreeFor([] { return true; }));
}

// Remains of every shape free whole in slices: one wide branch, a long chain of branches each
// with a person, and a chain cut off by a slice in the middle of its walk while persons sit at
// every depth.
TEST(TreeStructure, RemainsOfWideAndDeepTreesFreeWholeInSlices)
{
    struct Shape {
        const char* name;
        int branches;       // a chain: each under the one before
        int perBranch;      // persons under each branch
    };
    const Shape shapes[] = { { "wide", 1, 5000 }, { "deep", 3000, 1 }, { "both", 200, 20 } };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        RecordingTree tree;
        tree.BeginUpdate();
        // Added from the deepest, so that each finds its parent only once it comes.
        for (int b = shape.branches - 1; b >= 0; --b)
            Branch(tree, ("b" + std::to_string(b)).c_str(), b ? ("b" + std::to_string(b - 1)).c_str() : "");
        tree.ArrangeBranches();
        for (int b = 0; b < shape.branches; ++b)
            for (int p = 0; p < shape.perBranch; ++p)
                Person(tree, ("p" + std::to_string(b) + "_" + std::to_string(p)).c_str(), ("b" + std::to_string(b)).c_str());
        tree.EndUpdate();
        ASSERT_EQ(tree.Root()->Count(), 1);
        ASSERT_EQ(tree.Root()->Item(0)->Branch()->MemberCount, shape.branches * shape.perBranch);
        std::unique_ptr<TTalvaneContacterTreeModel::TRemains> remains = tree.TakeAll();
        int slices = 1;
        while (!remains->FreeFor([] { return true; }) && slices < 1000)
            ++slices;
        EXPECT_GT(slices, 2);
        EXPECT_LT(slices, 1000);
        EXPECT_TRUE(remains->FreeFor([] { return true; }));
    }
}

// A hand-over visits no person, yet every person it took knows at once that it left the
// tree: a setter whose handler emptied the tree stops there, a person held from before
// changes nothing in the tree that fills again, and freeing them in slices between the new
// tree's changes and ticks touches neither tree.
TEST(TreeStructure, PersonsHandedOverLeaveTheTreeAtOnceWhateverRunsBetweenSlices)
{
    platform::TestClock clock;
    RecordingTree tree;
    tree.AdjustPosition = true;
    tree.FlashCaptionOnOnline = true;
    Branch(tree, "co", "");
    for (int i = 0; i < 600; ++i)
        Person(tree, ("p" + std::to_string(i)).c_str(), "co", i % 2 ? Offline : Online, "n");
    TTalvaneEmployee* flashing = tree.FindEmployee("p2");
    flashing->StartImageFlash(false);
    TTalvaneEmployee* held = tree.FindEmployee("p4");
    TTalvaneEmployee* comer = tree.FindEmployee("p1");
    std::unique_ptr<TTalvaneContacterTreeModel::TRemains> remains;
    tree.OnItemOnline = [&](auto&, TTalvaneEmployee*) {
        if (!remains)
            remains = tree.TakeAll();
    };
    comer->SetLoginState(Online);
    ASSERT_TRUE(remains);
    EXPECT_EQ(tree.Root()->Count(), 0);
    EXPECT_EQ(tree.OnlineNumeric(), 0);
    EXPECT_EQ(tree.Ticker().ActiveCount(), 0u) << "a flash of a person handed over still runs";
    for (TTalvaneEmployee* gone : { flashing, held, comer }) {
        EXPECT_EQ(gone->TreeView(), nullptr);
        EXPECT_EQ(gone->Node(), nullptr);
    }

    Branch(tree, "co", "");
    Person(tree, "p4", "co", Online);
    const int invalidated = tree.invalidated;
    const size_t running = tree.Ticker().ActiveCount();   // the new p4's own flash
    // What a stale holder may still do to a person handed over.
    held->SetLoginState(Offline);
    held->UpdateItem();
    held->StartImageFlash(true);
    flashing->StopImageFlash();
    EXPECT_EQ(tree.invalidated, invalidated);
    EXPECT_EQ(tree.Ticker().ActiveCount(), running);
    EXPECT_EQ(tree.BranchItems()[0]->Text(), "co(1/1)");

    int slices = 0;
    bool freed = false;
    while (!freed && slices < 200) {
        freed = remains->FreeFor([] { return true; });
        ++slices;
        // The new tree lives on between slices.
        Person(tree, ("q" + std::to_string(slices)).c_str(), "co", slices % 2 ? Online : Offline);
        clock.Advance(100);
        tree.Ticker().Poll();
    }
    EXPECT_TRUE(freed);
    EXPECT_GT(slices, 2);
    EXPECT_EQ(tree.GetEmployeeCount(), 1 + slices);
    EXPECT_EQ(tree.OnlineNumeric(), 1 + (slices + 1) / 2);
    EXPECT_EQ(tree.BranchItems()[0]->Text(), QStringLiteral("co(%1/%2)").arg(1 + (slices + 1) / 2).arg(1 + slices));
}

TEST(TreeStructure, FreeingABranchKeepsWhatHangsBelowIt)
{
    RecordingTree tree;
    Branch(tree, "co", "");
    Branch(tree, "dep", "co");
    TTalvaneEmployee* p = Person(tree, "p", "dep", Online);
    tree.BranchItems().Delete(1);
    EXPECT_EQ(p->Node()->Parent(), tree.BranchItems()[0]->Node());
    EXPECT_EQ(tree.BranchItems()[0]->Text(), "co(1/1)");
    tree.BranchItems().Delete(0);
    EXPECT_EQ(p->Node()->Parent(), tree.Root());
    tree.EmployeeItems().Clear();
    EXPECT_EQ(tree.Root()->Count(), 0);
}

TEST(TreeStructure, ABranchRenamedAfterAddingIsForgottenWhenFreed)
{
    RecordingTree tree;
    TTalvaneBranch* b = Branch(tree, "old", "");
    b->ID = "new";
    tree.BranchItems().Delete(0);
    // Nothing found under either ID points at the freed branch.
    EXPECT_EQ(Person(tree, "p", "old")->Node()->Parent(), tree.Root());
    EXPECT_EQ(Person(tree, "q", "new")->Node()->Parent(), tree.Root());
    EXPECT_EQ(tree.BranchItems().IndexOf("old"), -1);
}

TEST(TreeStructure, BulkUpdatesLayOutOnceAtTheEnd)
{
    RecordingTree tree;
    tree.BeginUpdate();
    tree.BeginUpdate();
    for (int b = 0; b < 5; ++b) {
        Branch(tree, std::to_string(b).c_str(), "");
        for (int i = 0; i < 5; ++i)
            Person(tree, (std::to_string(b) + "-" + std::to_string(i)).c_str(), std::to_string(b).c_str(), Online);
    }
    tree.EndUpdate();
    EXPECT_EQ(tree.rowsChanged, 0);
    EXPECT_EQ(tree.invalidated, 0);
    tree.EndUpdate();
    EXPECT_EQ(tree.rowsChanged, 1);
    EXPECT_EQ(tree.BranchItems()[4]->Text(), "4(5/5)");
    tree.EndUpdate();   // unbalanced: ignored
    EXPECT_EQ(tree.rowsChanged, 1);
}

// ---- Order among siblings ----------------------------------------------------------------

TEST(TreeOrder, PersonsSortAmongTheirSiblingsWhenAsked)
{
    RecordingTree tree;
    tree.AdjustPosition = true;
    Branch(tree, "b", "");
    Person(tree, "off", "b", Offline, "a");
    Person(tree, "mob", "b", Online, "z");
    Person(tree, "on2", "b", Online, "王");
    Person(tree, "on1", "b", Online, "李");
    Person(tree, "away", "b", Leave, "");
    tree.FindEmployee("mob")->SetHasMobilePhone(true);
    tree.FindEmployee("mob")->UpdateItem();
    tree.ExpandAll(true);
    QStringList order;
    for (TTalvaneTreeNode* n : tree.VisibleRows())
        order << (n->Branch() ? n->Branch()->Text() : n->Text());
    EXPECT_EQ(order, QStringList({ "b(4/5)", "mob", "on1", "on2", "away", "off" }));
}

TEST(TreeOrder, PersonsSortAmongPersonsWhenBranchesFollowThem)
{
    RecordingTree tree;
    tree.AdjustPosition = true;
    Branch(tree, "dep", "");
    Branch(tree, "team", "dep");
    Person(tree, "top", "dep", Online, "");
    tree.FindEmployee("top")->SetHasMobilePhone(true);
    tree.FindEmployee("top")->UpdateItem();
    Person(tree, "second", "dep", Online, "");   // arrives first among the children
    Person(tree, "last", "dep", Offline, "");
    EXPECT_EQ(Children(tree.BranchItems()[0]->Node()), QStringList({ "top", "second", "last", "team" }));
}

// A bulk fill sorts each branch once at its end; the order must be the one that placing every
// person as it comes gives, also when persons and branches go while the fill runs (nothing
// kept from before they went may be touched).
struct BulkCase {
    const char* name;
    // Steps: "+login/branch/state/name" adds a person, "-login" frees one, "~login/state"
    // changes a state, "!branch" frees a branch, "^login/name" renames and updates, "."
    // changes nothing (one more slice of the sort).
    std::vector<std::string> steps;
};

// A branch whose sort takes many slices, changed while its sort is half done: persons with
// few distinct names (equal keys keep their arrival), then changes between slices.
BulkCase LargerThanASlice()
{
    BulkCase c { "BranchLargerThanASlice", {} };
    for (int i = 0; i < 700; ++i)
        c.steps.push_back("+p" + std::to_string(i) + "/" + (i % 9 == 0 ? "c" : "a") + "/" + std::to_string(i % 3) + "/n"
            + std::to_string(i * 7 % 40));
    auto wait = [&](int slices) { c.steps.insert(c.steps.end(), slices, "."); };
    wait(6);
    c.steps.push_back("~p5/0");
    wait(12);
    c.steps.push_back("-p7");
    wait(20);
    c.steps.push_back("^p11/m");
    wait(3);
    c.steps.push_back("+late/a/1/n3");
    wait(40);
    c.steps.push_back("!c");
    return c;
}

class TreeBulkOrder : public ::testing::TestWithParam<BulkCase> {};

std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> out(1);
    for (char c : s)
        if (c == '/')
            out.emplace_back();
        else
            out.back().push_back(c);
    return out;
}

// Every branch's children, top to bottom, after the steps with or without a bulk update;
// sliced, the bulk update sorts one branch after each step and the rest in slices of one
// branch before it ends.
std::string Fill(const BulkCase& c, bool bulk, bool sliced = false)
{
    RecordingTree tree;
    tree.AdjustPosition = true;
    Branch(tree, "root", "");
    Branch(tree, "a", "root");
    Branch(tree, "b", "root");
    Branch(tree, "c", "b");
    if (bulk)
        tree.BeginUpdate();
    for (const std::string& step : c.steps) {
        const std::vector<std::string> f = Split(step.substr(1));
        const QString login = QString::fromStdString(f[0]);
        switch (step[0]) {
        case '+':
            Person(tree, f[0].c_str(), f[1].c_str(), static_cast<TContactPresence>(std::stoi(f[2])), f[3].c_str());
            break;
        case '-':
            tree.EmployeeItems().Delete(tree.EmployeeItems().IndexOf(login));
            break;
        case '~':
            tree.FindEmployee(login)->SetLoginState(static_cast<TContactPresence>(std::stoi(f[1])));
            break;
        case '!':
            tree.BranchItems().Delete(tree.BranchItems().IndexOf(login));
            break;
        case '^':
            tree.FindEmployee(login)->SetDisplayName(QString::fromStdString(f[1]));
            tree.FindEmployee(login)->UpdateItem();
            break;
        case '.':
            break;
        }
        if (sliced)
            tree.SortUnsortedFor([] { return true; });
    }
    for (int slices = 0; sliced && !tree.SortUnsortedFor([] { return true; }); ++slices)
        if (slices > 1000)
            return "slices never end";
    if (bulk)
        tree.EndUpdate();
    std::string out;
    std::vector<const TTalvaneTreeNode*> stack { tree.Root() };
    while (!stack.empty()) {
        const TTalvaneTreeNode* n = stack.back();
        stack.pop_back();
        out += (n->Branch() ? n->Branch()->ID.toStdString() : std::string("-")) + ":";
        for (int i = 0; i < n->Count(); ++i) {
            out += " " + n->Item(i)->Text().toStdString();
            if (n->Item(i)->Branch())
                stack.push_back(n->Item(i));
        }
        out += "\n";
    }
    return out + Counts(tree);
}

TEST_P(TreeBulkOrder, IsTheOrderOfPlacingOneByOne)
{
    EXPECT_EQ(Fill(GetParam(), true), Fill(GetParam(), false));
    // Sorted in slices, with persons and branches going between them.
    EXPECT_EQ(Fill(GetParam(), true, true), Fill(GetParam(), false));
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeBulkOrder,
    ::testing::Values(
        BulkCase { "StatesAndNames", { "+p1/a/1/张", "+p2/a/0/李", "+p3/a/1/", "+p4/a/2/王", "+p5/a/1/张", "+p6/b/0/a" } },
        BulkCase { "EqualKeysKeepTheirArrival", { "+x/a/1/同", "+y/a/1/同", "+z/a/1/同", "~x/0", "~x/1" } },
        BulkCase { "PersonsGoMidFill", { "+p1/a/1/b", "+p2/a/1/a", "-p1", "+p3/a/0/c", "+p1/a/1/d", "-p3" } },
        BulkCase { "BranchGoesMidFill", { "+p1/c/0/x", "+p2/c/0/y", "+p3/b/1/c", "!c", "+p4/b/1/a", "~p2/1" } },
        BulkCase { "RenamedAndUpdated", { "+p1/a/1/b", "+p2/a/1/c", "^p2/a", "+p3/root/0/z", "^p1/zz" } },
        LargerThanASlice()),
    [](const auto& info) { return std::string(info.param.name); });

// The sort of a bulk fill in slices: one branch a slice when every slice is over at once,
// nothing to do (and no question asked) in a tree without unsorted branches.
TEST(TreeOrder, SortingInSlicesTakesOneBranchASlice)
{
    RecordingTree tree;
    tree.AdjustPosition = true;
    int asked = 0;
    auto over = [&] { ++asked; return true; };
    EXPECT_TRUE(tree.SortUnsortedFor(over));   // empty
    EXPECT_EQ(asked, 0);
    Branch(tree, "a", "");
    Branch(tree, "b", "a");
    Branch(tree, "c", "");
    tree.BeginUpdate();
    EXPECT_TRUE(tree.SortUnsortedFor(over));   // branches only
    // Each person goes in first: unsorted, the later one stays on top.
    Person(tree, "p1", "a", Online, "y");
    Person(tree, "p2", "a", Offline, "x");
    EXPECT_TRUE(tree.SortUnsortedFor(over));   // one branch: done whatever the answer
    EXPECT_EQ(Children(tree.BranchItems()[0]->Node()), QStringList({ "p1", "p2", "b" }));
    for (const char* branch : { "a", "b", "c" }) {
        Person(tree, (std::string("q") + branch).c_str(), branch, Online, "a");
        Person(tree, (std::string("r") + branch).c_str(), branch, Online, "b");
    }
    asked = 0;
    int slices = 1;
    while (!tree.SortUnsortedFor(over))
        ++slices;
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(Children(tree.BranchItems()[2]->Node()), QStringList({ "qc", "rc" }));
    tree.EndUpdate();
    // Never told to stop: everything in one call.
    tree.BeginUpdate();
    Person(tree, "t", "c", Online, "ab");
    Person(tree, "u", "b", Online, "c");
    EXPECT_TRUE(tree.SortUnsortedFor([] { return false; }));
    EXPECT_EQ(Children(tree.BranchItems()[2]->Node()), QStringList({ "qc", "t", "rc" }));
    EXPECT_EQ(Children(tree.BranchItems()[1]->Node()), QStringList({ "qb", "rb", "u" }));
    tree.EndUpdate();
}

TEST(TreeOrder, ABulkFillOfThousandsIsSortedOnceAtItsEnd)
{
    RecordingTree tree;
    tree.AdjustPosition = true;
    Branch(tree, "b", "");
    tree.BeginUpdate();
    constexpr int kPeople = 20000;
    for (int i = 0; i < kPeople; ++i)
        Person(tree, std::to_string(i).c_str(), "b", i % 3 ? Offline : Online,
            ("员工" + std::to_string((i * 7919) % kPeople)).c_str());
    tree.EndUpdate();
    const TTalvaneTreeNode* b = tree.BranchItems()[0]->Node();
    ASSERT_EQ(b->Count(), kPeople);
    for (int i = 1; i < b->Count(); ++i)
        ASSERT_FALSE(SortsBefore(b->Item(i)->Person()->SortKey(tree.Collator()),
            b->Item(i - 1)->Person()->SortKey(tree.Collator())))
            << i;
    EXPECT_EQ(tree.BranchItems()[0]->Text(), QStringLiteral("b(%1/%2)").arg((kPeople + 2) / 3).arg(kPeople));
}

TEST(TreeOrder, WithoutSortingPersonsArePlacedAnyway)
{
    RecordingTree tree;
    Branch(tree, "b", "");
    TTalvaneEmployee* p = Person(tree, "p", "b", Offline);
    EXPECT_TRUE(p->Placed());
    int events = 0;
    tree.FlashCaptionOnOnline = true;
    tree.OnItemFlashCaption = [&](auto&, auto*) { ++events; };
    p->SetLoginState(Online);
    p->SetLoginState(Online);
    EXPECT_EQ(events, 1);
}

// ---- Rows and scrolling ------------------------------------------------------------------

TEST(TreeRows, OpenBranchesShowTheirRowsAndTheTopStaysInRange)
{
    RecordingTree tree;
    tree.SetClientSize(200, 100);
    for (int b = 0; b < 3; ++b) {
        Branch(tree, std::to_string(b).c_str(), "");
        for (int i = 0; i < 4; ++i)
            Person(tree, (std::to_string(b) + "-" + std::to_string(i)).c_str(), std::to_string(b).c_str());
    }
    EXPECT_EQ(tree.ExpandedItemCount(), 3);
    EXPECT_EQ(tree.LowestTop(), 0);
    tree.SetScrollBarTop(-50);
    EXPECT_EQ(tree.ScrollBarTop(), 0);
    tree.ExpandAll(true);
    EXPECT_EQ(tree.ExpandedItemCount(), 15);
    EXPECT_EQ(tree.LowestTop(), 100 - 15 * 22);
    tree.SetScrollBarTop(-10000);
    EXPECT_EQ(tree.ScrollBarTop(), 100 - 15 * 22);
    tree.SetScrollBarTop(40);
    EXPECT_EQ(tree.ScrollBarTop(), 0);
    EXPECT_EQ(tree.NodeAt(5, 22 * 6 + 3)->Text(), "1-3");
    EXPECT_EQ(tree.NodeAt(5, 22 * 15), nullptr);
    // Selecting a row below the view moves the tree up one row.
    tree.Select(tree.VisibleRows()[4]);
    EXPECT_EQ(tree.ScrollBarTop(), -22);
    tree.Expand(tree.BranchItems()[0]->Node(), false);
    EXPECT_EQ(tree.ExpandedItemCount(), 11);
    // Rows below a closed branch have no row, though they had one before it closed.
    const TTalvaneTreeNode* hidden = tree.BranchItems()[0]->Node()->Item(0);
    EXPECT_EQ(hidden->VisibleIndex(), -1);
    EXPECT_TRUE(tree.NodeRect(hidden).isNull());
    EXPECT_EQ(tree.NodeAt(5, 22 * 1 + 3), tree.BranchItems()[1]->Node());
    tree.Expand(tree.BranchItems()[0]->Node(), true);
    EXPECT_EQ(tree.NodeRect(hidden).top(), 22);
}

// ---- Flashing and pointer ------------------------------------------------------------------

TEST(TreeFlash, CaptionFlashRunsOnTheTestClock)
{
    platform::TestClock clock;
    RecordingTree tree;
    tree.FlashCaptionOnOnline = true;
    Branch(tree, "b", "");
    TTalvaneEmployee* p = Person(tree, "p", "b", Online);
    tree.Ticker().Poll();
    EXPECT_EQ(p->CaptionColor, kFlashColors[0]);
    clock.Advance(400 * 7);
    tree.Ticker().Poll();
    EXPECT_EQ(p->CaptionColor, kFlashColors[1]);
    clock.Advance(400 * 11);
    tree.Ticker().Poll();
    EXPECT_EQ(p->CaptionColor, kNoCaptionColor);
    EXPECT_FALSE(p->CaptionFlashing());
}

TEST(TreePointer, IconsClickOnReleaseAndBranchesOpen)
{
    platform::TestClock clock;
    RecordingTree tree;
    tree.SetClientSize(240, 200);
    Branch(tree, "b", "");
    TTalvaneEmployee* p = Person(tree, "p", "b", Online, "Pat");
    p->HasTelephone = true;
    p->TelephoneHint = "call Pat";
    std::string log;
    tree.OnItemClick = [&](auto&, TTalvaneEmployee* e) { log += "click:" + e->LoginName().toStdString() + " "; };
    tree.OnItemIconButtonClick = [&](auto&, TTalvaneEmployee*, auto type) { log += "icon" + std::to_string(type) + " "; };
    tree.OnItemMouseEnter = [&](auto&, TTalvaneEmployee*) { log += "enter "; };
    // A press on the branch's button opens it.
    tree.MouseDown(Qt::LeftButton, Qt::NoModifier, 5, 5);
    EXPECT_TRUE(tree.BranchItems()[0]->Node()->Expanded());
    EXPECT_EQ(log, "");
    const QRect phone = tree.RowLayout(p->Node()).icons[1];
    ASSERT_FALSE(phone.isEmpty());
    EXPECT_EQ(phone.left(), 240 - 20);
    tree.MouseMove(phone.center().x(), phone.center().y());
    EXPECT_TRUE(p->Hover[cpTel]);
    clock.Advance(600);
    tree.Ticker().Poll();
    EXPECT_EQ(tree.hint, "call Pat");
    tree.MouseDown(Qt::LeftButton, Qt::NoModifier, phone.center().x(), phone.center().y());
    EXPECT_EQ(log, "click:p ");
    EXPECT_TRUE(tree.frames.back().second);
    tree.MouseUp(Qt::LeftButton, Qt::NoModifier, phone.center().x(), phone.center().y());
    EXPECT_EQ(log, "click:p icon1 ");
    EXPECT_EQ(tree.GetSelectedEmployee(), p);
    // The caption: enter and the person's hint.
    const QRect caption = tree.RowLayout(p->Node()).hit[cpCaption];
    tree.MouseMove(caption.left() + 2, caption.center().y());
    EXPECT_EQ(log, "click:p icon1 enter ");
    clock.Advance(600);
    tree.Ticker().Poll();
    EXPECT_EQ(tree.hint, "p(在线)\r\nPat");
    tree.MouseLeave();
    EXPECT_TRUE(tree.hint.isEmpty());
}
