// Contact tree view: E employees in B branches (branches arriving in shuffled order, so that
// many come before their parents), filled between BeginUpdate and EndUpdate, arranged and
// counted; then opened whole, and cleared. Runs at the figure's size and half of it so the
// growth shows.
//
//   contact_tree_bench [--small]     (50,000 in 2,000 and 25,000 in 1,000; --small a tenth)
#include "TalvaneContacterTreeView.h"
#include "UiBenchSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace talvane::ui;

namespace {

struct Result {
    double buildMs, expandMs, clearMs;
    bool countsRight;
};

Result Run(int employees, int branches)
{
    TTalvaneContacterTreeView view;
    view.resize(260, 600);
    view.show();
    view.PrepareTreeView();
    std::mt19937 rng(7);
    std::vector<int> order(branches);
    for (int i = 0; i < branches; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    int online = 0;
    uibench::Stopwatch build;
    view.BeginUpdate();
    for (int b : order) {
        // Branch b hangs under (b - 1) / 8: a tree eight wide and a few levels deep.
        auto branch = std::make_unique<TTalvaneBranch>(QStringLiteral("部门%1").arg(b));
        branch->ID = QString::number(b);
        branch->ParentID = b == 0 ? QString() : QString::number((b - 1) / 8);
        view.AddBranch(std::move(branch));
    }
    for (int e = 0; e < employees; ++e) {
        auto person = std::make_unique<TTalvaneEmployee>(QString::number(1000000 + e));
        person->BranchID = QString::number(rng() % branches);
        person->SetDisplayName(QStringLiteral("员工%1").arg(e));
        TTalvaneEmployee* p = view.AddEmployee(std::move(person));
        const auto state = static_cast<talvane::TTalvaneLoginState>(rng() % 4);
        online += state == talvane::stOnline || state == talvane::stLeave;
        p->SetLoginState(state);
    }
    view.ArrangeBranches();
    view.EndUpdate();
    QCoreApplication::processEvents();
    const double buildMs = build.Ms();
    uibench::Stopwatch expand;
    view.ExpandAll(true);
    view.ScrollToTop();
    QCoreApplication::processEvents();
    const double expandMs = expand.Ms();
    TTalvaneBranch* root = view.BranchItems()[view.BranchItems().IndexOf("0")];
    const bool right = root->MemberCount == employees && root->OnlineCount == online && view.OnlineNumeric() == online;
    uibench::Stopwatch clear;
    view.Clear();
    QCoreApplication::processEvents();
    return { buildMs, expandMs, clear.Ms(), right };
}

} // namespace

int main(int argc, char** argv)
{
    uibench::UseOffscreen();
    QApplication app(argc, argv);
    Run(500, 20);   // fonts and first paints out of the way
    const bool small = uibench::Small(argc, argv);
    const int e = small ? 5000 : 50000, b = small ? 200 : 2000;
    const Result half = Run(e / 2, b / 2);
    const Result full = Run(e, b);
    std::printf("employees  branches  build_and_count_ms  expand_all_ms  clear_ms  counters\n");
    for (const auto& [n, r] : { std::pair { e / 2, half }, std::pair { e, full } })
        std::printf("%9d  %8d  %18.1f  %13.1f  %8.1f  %s\n", n, n == e ? b : b / 2, r.buildMs, r.expandMs, r.clearMs,
            r.countsRight ? "right" : "WRONG");
    std::printf("growth at twice the size: build x%.2f, clear x%.2f (linear is x2)\n", full.buildMs / half.buildMs,
        full.clearMs / half.clearMs);
    return half.countsRight && full.countsRight ? 0 : 1;
}
