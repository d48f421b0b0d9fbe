// Contact pages rebuilt from the client's lists: F friends in list style with custom groups
// shown (ten groups of a hundred members each), and an organisation of E employees in B
// branches built into the contact tree, which fills in steps on the event loop: its time is
// until the tree is full, with the number of steps and the longest (the UI thread is held no
// longer than that in one go). Each runs at the figure's size and half of it so the growth
// shows; the counters are checked against the lists.
//
//   contact_pages_rebuild_bench [--small]
//     (5,000 friends and 50,000 employees in 2,000 branches; --small a tenth)
#include "ui/shell/ContactPages.h"
#include "bench/ui/ContactPagesBench.h"
#include "bench/ui/UiBenchSupport.h"

namespace contact_pages_rebuild_bench {

using namespace talvane;
using talvane::shell::TContactPages;
using talvane::contacts::TContactPage;
using talvane::contacts::TPageKind;

namespace {

struct Result {
    double ms;
    bool right;
    int steps = 1;
    double longestStepMs = 0;
    double startMs = 0;   // the call that starts the tree: a turn of its own, before the steps
};

Result Friends(int count)
{
    auto client = uibench::NewClient();
    uibench::FillClient(*client, count, 0);
    TContactPages pages(*client);
    pages.resize(240, 600);
    pages.show();
    std::vector<talvane::contacts::TCustomGroup> groups;
    for (int g = 0; g < 10; ++g) {
        talvane::contacts::TCustomGroup group { "组" + std::to_string(g), {} };
        for (int m = 0; m < 100 && g * 100 + m < count; ++m)
            group.Members.push_back("u" + std::to_string(100000 + g * 100 + m));
        groups.push_back(group);
    }
    pages.Groups = talvane::contacts::TContactGroups(groups);
    uibench::Stopwatch watch;
    pages.TalvaneClientGettedFriendList();
    QCoreApplication::processEvents();
    const double ms = watch.Ms();
    int rows = pages.ListView(TContactPage::Fixed(TPageKind::Friends))->Items().Count();
    for (int g = 0; g < 10; ++g)
        rows += pages.ListView(TContactPage::CustomGroup("组" + std::to_string(g)))->Items().Count();
    return { ms, rows == count };
}

Result Organisation(int employees, int branches)
{
    auto client = uibench::NewClient();
    uibench::FillClient(*client, employees, branches);
    TContactPages pages(*client);
    pages.resize(240, 600);
    pages.show();
    uibench::Stopwatch watch;
    pages.TalvaneClientGettedFriendList();
    const double startMs = watch.Ms();
    QCoreApplication::processEvents();
    while (pages.BuildingOrganisationTree())
        QCoreApplication::processEvents();
    const double ms = watch.Ms();
    // Every member is placed, oneself included.
    return { ms,
        pages.ContactTree() && pages.ContactTree()->GetEmployeeCount() == employees + 1 && pages.UnplacedMembers().empty(),
        pages.OrganisationSteps, pages.LongestOrganisationStepMs, startMs };
}

} // namespace

int Main(int argc, char** argv)
{
    uibench::UseOffscreen();
    QApplication app(argc, argv);
    testsupport::TProgramFolder folder("contact-pages-bench");
    Friends(200);   // fonts and first paints out of the way
    const bool small = uibench::Small(argc, argv);
    const int f = small ? 500 : 5000, e = small ? 5000 : 50000, b = small ? 200 : 2000;
    const Result fHalf = Friends(f / 2), fFull = Friends(f);
    const Result eHalf = Organisation(e / 2, b / 2), eFull = Organisation(e, b);
    std::printf("pages                         size  rebuild_ms  rows\n");
    std::printf("friends, 10 custom groups  %7d  %10.1f  %s\n", f / 2, fHalf.ms, fHalf.right ? "right" : "WRONG");
    std::printf("friends, 10 custom groups  %7d  %10.1f  %s\n", f, fFull.ms, fFull.right ? "right" : "WRONG");
    std::printf("organisation tree          %7d  %10.1f  %s  (%d steps, longest %.1f ms, start %.1f ms)\n", e / 2,
        eHalf.ms, eHalf.right ? "right" : "WRONG", eHalf.steps, eHalf.longestStepMs, eHalf.startMs);
    std::printf("organisation tree          %7d  %10.1f  %s  (%d steps, longest %.1f ms, start %.1f ms)\n", e, eFull.ms,
        eFull.right ? "right" : "WRONG", eFull.steps, eFull.longestStepMs, eFull.startMs);
    std::printf("growth at twice the size: friends x%.2f, organisation x%.2f (linear is x2)\n", fFull.ms / fHalf.ms,
        eFull.ms / eHalf.ms);
    return fHalf.right && fFull.right && eHalf.right && eFull.right ? 0 : 1;
}

} // namespace contact_pages_rebuild_bench
