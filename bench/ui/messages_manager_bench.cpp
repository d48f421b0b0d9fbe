// The message manager over a history of 100,000 rows (10,000 with --small): opening a user's
// newest page, paging, the preview, and a search over every message on the search's worker
// thread (every row matching: the list stops at its limit; one row matching), each with the
// longest stall of the window's thread while it ran (a 10 ms timer on that thread notes every
// gap). The search's time is set against the same search run on the
// calling thread (SearchMessages), which is what the window used to wait for.
// Usage: messages_manager_bench [--small]
#include "bench/ui/UiBenchSupport.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "platform/qt/QtMainThread.h"
#include "platform/qt/UiGapRecorder.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <filesystem>
#include <unistd.h>

namespace messages_manager_bench {

using namespace talvane;
using namespace talvane::history;
using namespace talvane::windows;

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    uibench::Stopwatch w;
    while (!done() && w.Ms() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int Main(int argc, char** argv)
{
    uibench::UseOffscreen();
    const bool small = uibench::Small(argc, argv);
    const int rows = small ? 10000 : 100000;
    QApplication app(argc, argv);
    platform::InstallQtMainThread();
    talvane::SetProgramFolder(TALVANE_PROGRAM_DIR "/");

    const std::string folder = "/tmp/messages_manager_bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    history::TTalvaneDBHistory history;
    history.Open(folder + "/MessageHistory.DAT", "10001");
    uibench::Stopwatch fill;
    for (int i = 0; i < rows; ++i) {
        TTalvaneMessage m(i % 2 ? "10002" : "10001", i % 2 ? "10001" : "10002", "", "第 " + std::to_string(i) + " 条消息，内容一般长短");
        m.SendDateTime = 45000.0 + i / 1440.0;
        history.QueueMessage(m);
    }
    history.StoreQueued();
    std::printf("history: %d rows stored in %.0f ms\n", rows, fill.Ms());

    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TClientStateForTests::Friends(client).Add("10002", std::make_unique<TTalvaneUser>("10002", &client));
    MessageWindowsHost().Client = [&] { return &client; };
    MessageWindowsHost().History = [&] { return &history; };
    platform::TUiGapRecorder gaps;
    gaps.Start();

    auto phase = [&](const char* name, const std::function<void()>& run, const std::function<bool()>& done) {
        PumpUntil([] { return false; }, 50);
        const uint64_t mark = gaps.Recorded();
        uibench::Stopwatch w;
        run();
        PumpUntil(done, 60000);
        const double ms = w.Ms();
        PumpUntil([] { return false; }, 30);
        std::printf("%-28s %8.1f ms   window's thread: %s\n", name, ms,
            platform::FormatUiGapStats(gaps.StatsSince(mark)).c_str());
    };
    TMessagesManagerForm* form = nullptr;
    phase("open the manager", [&] { form = ShowMessagesManager(); }, [] { return true; });
    phase("a user's newest page", [&] { form->SelectUser("10002"); }, [] { return true; });
    phase("first page", [&] { form->FirstPage(); }, [] { return true; });
    phase("next page", [&] { form->NextPage(); }, [] { return true; });
    phase("preview a row", [&] { form->lvContents->setCurrentItem(form->lvContents->topLevelItem(3)); },
        [] { return true; });
    form->edKeyword->setText(QStringLiteral("条消息"));
    size_t found = 0;
    phase("search, every row matches", [&] { form->Search(); }, [&] { return !form->Searching(); });
    found = size_t(form->RowCount());
    form->edKeyword->setText(QStringLiteral("第 4321 条"));
    phase("search, one row matches", [&] { form->Search(); }, [&] { return !form->Searching(); });
    uibench::Stopwatch direct;
    const size_t directFound = history.SearchMessages(-1, "", "条消息", true, "").size();
    std::printf("%-28s %8.1f ms   (the calling thread blocked throughout; %zu rows, the window found %zu)\n",
        "search on the calling thread", direct.Ms(), directFound, found);
    form->edKeyword->setText(QStringLiteral("条消息"));
    phase("search, cancelled at once", [&] { form->Search(); form->CancelSearch(); }, [&] { return !form->Searching(); });
    delete form;
    history.Close();
    std::filesystem::remove_all(folder);
    MessageWindowsHost() = {};
    return 0;
}

} // namespace messages_manager_bench
