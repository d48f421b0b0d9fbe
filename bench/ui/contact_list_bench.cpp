// Contact list view: fill with N contacts, then a presence storm of N state changes, each
// handled and painted before the next as the event loop would; the whole time and the
// largest single stall of the user-interface thread. Runs at N and 2N so the growth shows.
//
//   contact_list_bench [--small]     (5,000 and 10,000 contacts; --small 500 and 1,000)
#include "ui/controls/TalvaneContacterListView.h"
#include "bench/ui/UiBenchSupport.h"

#include <QImage>

#include <algorithm>
#include <random>

namespace contact_list_bench {

using namespace talvane::ui;

namespace {

struct Result {
    double fillMs, stormMs, worstMs;
};

Result Run(int n)
{
    TTalvaneContacterListView view;
    view.resize(260, 600);
    view.DefaultPictureMiddle = QImage(24, 24, QImage::Format_RGB32);
    view.DefaultPictureMiddle.fill(Qt::blue);
    view.FlashCaptionOnOnline = true;
    view.show();
    QCoreApplication::processEvents();
    std::mt19937 rng(42);
    const char* names[] = { "张", "李", "王", "赵", "陈", "刘", "杨", "黄", "周", "吴" };
    uibench::Stopwatch fill;
    for (int i = 0; i < n; ++i) {
        TTalvaneContacterListItem* item = view.Items().Add(QString::number(100000 + i));
        item->SetHasMobilePhone(rng() % 10 == 0);
        item->HasEmail = true;
        item->SetWatchword(QStringLiteral("签名 %1").arg(i));
        const QString name = rng() % 8 == 0 ? QString()
                                            : QString::fromUtf8(names[rng() % 10]) + QString::fromUtf8(names[rng() % 10])
                + QString::number(rng() % 1000);
        item->SetDisplayName(name);
        item->SetLoginState(static_cast<TContactPresence>(rng() % 4));
    }
    QCoreApplication::processEvents();
    const double fillMs = fill.Ms();

    uibench::Stopwatch storm;
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        uibench::Stopwatch one;
        const QString login = QString::number(100000 + rng() % n);
        TTalvaneContacterListItem* item = view.Items()[view.Items().IndexOf(login)];
        item->SetLoginState(static_cast<TContactPresence>(rng() % 4));
        QCoreApplication::processEvents();
        worst = std::max(worst, one.Ms());
    }
    return { fillMs, storm.Ms(), worst };
}

} // namespace

int Main(int argc, char** argv)
{
    uibench::UseOffscreen();
    QApplication app(argc, argv);
    Run(50);   // fonts and first paints out of the way
    const int n = uibench::Small(argc, argv) ? 500 : 5000;
    const Result a = Run(n);
    const Result b = Run(2 * n);
    std::printf("contacts  fill_ms  storm_ms  storm_per_change_us  largest_stall_ms\n");
    for (const auto& [count, r] : { std::pair { n, a }, std::pair { 2 * n, b } })
        std::printf("%8d  %7.1f  %8.1f  %19.1f  %16.2f\n", count, r.fillMs, r.stormMs, r.stormMs * 1000 / count,
            r.worstMs);
    std::printf("growth at twice the contacts: fill x%.2f, storm x%.2f (linear is x2)\n", b.fillMs / a.fillMs,
        b.stormMs / a.stormMs);
    return 0;
}

} // namespace contact_list_bench
