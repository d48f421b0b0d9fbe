// One keystroke in the contact filter over N contacts: the keystroke itself (the pages switch
// to the search page), then the run in the steps the event loop gives it. Reports the time to
// the first results, the time to the last, and the longest step (the longest the window is
// kept from its events; the target is 50 ms). Runs at the figure's size and half of it.
//
//   contact_filter_bench [--small]     (50,000 friends and 25,000; --small a tenth)
#include "ui/shell/ContactPages.h"
#include "bench/ui/ContactPagesBench.h"
#include "bench/ui/UiBenchSupport.h"

#include <algorithm>

namespace contact_filter_bench {

using namespace talvane;
using talvane::shell::TContactPages;

namespace {

struct Result {
    double keystrokeMs, firstMs, allMs, longestStepMs;
    int steps, found;
};

Result Run(int count)
{
    auto client = uibench::NewClient();
    uibench::FillClient(*client, count, 0);
    TContactPages pages(*client);
    pages.Settings.ShowGroup = false;
    pages.resize(240, 600);
    pages.show();
    pages.TalvaneClientGettedFriendList();
    QCoreApplication::processEvents();

    Result r {};
    auto* results = pages.SearchListView();
    uibench::Stopwatch total;
    {
        uibench::Stopwatch key;
        pages.FilterEdit()->setText("zw");   // 张伟 and every other name with those initials
        r.keystrokeMs = key.Ms();
    }
    r.longestStepMs = r.keystrokeMs;
    // The steps the event loop would run one by one between other events.
    while (pages.Filter().Running()) {
        uibench::Stopwatch step;
        pages.Filter().Step();
        r.longestStepMs = std::max(r.longestStepMs, step.Ms());
        ++r.steps;
        if (r.firstMs == 0 && results->Items().Count() > 0)
            r.firstMs = total.Ms();
    }
    QCoreApplication::processEvents();
    r.allMs = total.Ms();
    r.found = results->Items().Count();
    return r;
}

} // namespace

int Main(int argc, char** argv)
{
    uibench::UseOffscreen();
    QApplication app(argc, argv);
    testsupport::TProgramFolder folder("contact-filter-bench");
    Run(500);
    const bool small = uibench::Small(argc, argv);
    const int n = small ? 5000 : 50000;
    const Result half = Run(n / 2), full = Run(n);
    std::printf("contacts  keystroke_ms  first_results_ms  all_results_ms  steps  longest_step_ms  found\n");
    for (const auto& [size, r] : { std::pair { n / 2, half }, std::pair { n, full } })
        std::printf("%8d  %12.1f  %16.1f  %14.1f  %5d  %15.1f  %5d\n", size, r.keystrokeMs, r.firstMs, r.allMs, r.steps,
            r.longestStepMs, r.found);
    std::printf("growth at twice the size: all results x%.2f (linear is x2); longest step %s 50 ms\n",
        full.allMs / half.allMs, std::max(half.longestStepMs, full.longestStepMs) <= 50 ? "within" : "OVER");
    return half.found > 0 && full.found > half.found ? 0 : 1;
}

} // namespace contact_filter_bench
