// Contact list view: scrolling a full list page by page, each page painted before the next;
// frames per second. The cost of a frame should not grow with the list: runs at N and 2N.
//
//   contact_scroll_bench [--small]     (5,000 and 10,000 contacts; --small 500 and 1,000)
#include "ui/controls/TalvaneContacterListView.h"
#include "bench/ui/UiBenchSupport.h"

#include <QImage>

namespace contact_scroll_bench {

using namespace talvane::ui;

namespace {

struct Result {
    int frames;
    double ms;
};

Result Run(int n)
{
    TTalvaneContacterListView view;
    view.resize(260, 600);
    view.DefaultPictureMiddle = QImage(24, 24, QImage::Format_RGB32);
    view.DefaultPictureMiddle.fill(Qt::blue);
    view.TelephoneIcon = QImage(16, 16, QImage::Format_ARGB32);
    view.TelephoneIcon.fill(Qt::green);
    view.show();
    for (int i = 0; i < n; ++i) {
        TTalvaneContacterListItem* item = view.Items().Add(QString::number(100000 + i));
        item->HasTelephone = i % 3 == 0;
        item->SetWatchword(QStringLiteral("签名"));
        item->SetDisplayName(QStringLiteral("联系人%1").arg(i));
        item->SetLoginState(i % 5 == 0 ? TContactPresence::Online : TContactPresence::Offline);
    }
    QCoreApplication::processEvents();
    view.SetTopIndex(0);
    int frames = 0;
    uibench::Stopwatch watch;
    while (true) {
        view.ListBox()->repaint();
        ++frames;
        if (view.TopIndex() >= view.MaxTopIndex())
            break;
        view.SetTopIndex(view.TopIndex() + view.PageRows());
    }
    return { frames, watch.Ms() };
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
    std::printf("contacts  pages  ms  frames_per_second\n");
    for (const auto& [count, r] : { std::pair { n, a }, std::pair { 2 * n, b } })
        std::printf("%8d  %5d  %6.1f  %17.0f\n", count, r.frames, r.ms, r.frames * 1000.0 / r.ms);
    std::printf("time per frame at twice the contacts: x%.2f (flat is x1)\n",
        (b.ms / b.frames) / (a.ms / a.frames));
    return 0;
}

} // namespace contact_scroll_bench
