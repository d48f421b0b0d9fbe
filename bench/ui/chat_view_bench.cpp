// Chat view: messages appended to one open view (time per message, and the memory of the
// page's renderer and of the program, which should stay flat once the block bound is reached),
// then opening a chat window whose peer has 1,000 messages waiting in the unread queue.
//
//   chat_view_bench [--small] [--no-idle] [--paced] [--js "V8 flags"] [--messages N]
//     10,000 appended, checkpoints from 1,000; --small 1,000 with a bound of 200, and 100 unread.
//     The full run also lets the page sit idle after the bound and after the last message, as
//     the engine collects a page's garbage once it idles, and says where the renderer settles
//     (--no-idle: an unbroken flood only).
//     The page collects its garbage itself after trimming (when the engine's flags allow it): the
//     run reports how often and how long the renderer stood still for it.
//     --paced hands the messages over as a flood reaches the view (a few per turn of the event
//     loop, the view taking them frame by frame) rather than a checkpoint's worth at once.
//     --messages appends N (a multiple of the checkpoint step) rather than 10,000.
//     --js replaces the engine's script flags the program starts with (to compare settings).
//     js_heap_kib is the page's script heap as the page reports it.
//   chat_view_bench --open N [--spare]
//     Only this: N chat windows opened one after another as an incoming message opens one
//     (minimised, over the turns the program opens it in), each closed once its view is
//     ready, after the web engine has started as the program starts it; the first opening's
//     time and the median and longest of the others. --spare: a spare window is built ahead
//     of each opening, as the program does once logged in, and the opening takes it.
//   chat_view_bench --language N
//     Only this: N chat windows opened one after another, each one's texts loaded from the
//     language file as it shows (built and polished, its texts still the design's), and again
//     once it is shown; the median and longest of each.
#include "tests/support/ProgramFolder.h"
#include "core/session/ClientStateForTests.h"
#include "bench/ui/UiBenchSupport.h"

#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "platform/qt/QtMainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QPointer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace chat_view_bench {

using namespace talvane;
using namespace talvane::conversation;

namespace {

// Resident memory of a process in KiB (0 when it cannot be read).
long RssKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    uibench::Stopwatch watch;
    while (!done()) {
        if (watch.Ms() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The view's element count once every script asked for so far has run.
int BlocksInDocument(TChatView& view)
{
    int count = -1;
    view.Run("document.body.children.length", [&](const QVariant& v) { count = v.toInt(); });
    PumpUntil([&] { return count >= 0; }, 60000);
    return count;
}

// The page's script heap in KiB, as the page reports it.
long JsHeapKiB(TChatView& view)
{
    double bytes = -1;
    view.Run("performance.memory ? performance.memory.usedJSHeapSize : 0", [&](const QVariant& v) { bytes = v.toDouble(); });
    PumpUntil([&] { return bytes >= 0; }, 60000);
    return long(bytes / 1024);
}

// The page's collections after trimming: count, longest and total ms.
QVariantList Collections(TChatView& view)
{
    QVariantList stats;
    bool done = false;
    view.Run(CollectionsScript(), [&](const QVariant& v) { stats = v.toList(); done = true; });
    PumpUntil([&] { return done; }, 60000);
    return stats;
}

std::string MessageHtml(int i)
{
    TMessageBlock block;
    block.Color = i % 2 ? THeaderColor::Peer : THeaderColor::Me;
    block.ShownName = i % 2 ? "李四<10002>" : "张三<10001>";
    block.SendTime = NowAsDateTime();
    block.Font = BlockFontFromText("\"宋体\", 9, [], [clBlack]");
    block.BodyHtml = "第" + std::to_string(i) + "条消息 message text of a usual length, some forty characters";
    return MessageBlockHtml(block, NowAsDateTime());
}

// The renderer's memory after the page has sat idle for `ms` (the engine collects garbage of an
// idle page), and when it last fell.
long Settle(qint64 renderer, int ms, double* fellAtMs)
{
    uibench::Stopwatch watch;
    long least = RssKiB(renderer);
    *fellAtMs = 0;
    while (watch.Ms() < ms) {
        PumpUntil([] { return false; }, 500);
        const long now = RssKiB(renderer);
        if (now < least) {
            least = now;
            *fellAtMs = watch.Ms();
        }
    }
    return RssKiB(renderer);
}

struct TAppendOptions {
    bool Small = false, Idle = true, Paced = false;
    int Messages = 0;   // 0: the run's usual count
};

void AppendBench(const TAppendOptions& options)
{
    TChatView view;
    view.resize(520, 360);
    const bool small = options.Small;
    if (small)
        view.SetMaxBlocks(200);
    view.show();
    view.LoadSkeleton();
    if (!PumpUntil([&] { return view.IsReady(); }, 60000)) {
        std::printf("the chat document did not load\n");
        return;
    }
    const qint64 renderer = view.page()->renderProcessPid();
    const int total = options.Messages > 0 ? options.Messages : small ? 1000 : 10000;
    const int step = small ? 100 : 1000;
    std::printf("bound %d blocks%s\n", view.MaxBlocks(), options.Paced ? ", paced" : "");
    std::printf("appended  blocks  us_per_message  renderer_rss_kib  program_rss_kib  js_heap_kib  collections\n");
    int appended = 0;
    long atBound = 0, last = 0, most = 0, settledAtBound = 0, settledAtEnd = 0;
    const int idleMs = small || !options.Idle ? 0 : 40000;
    // A flood's messages come a few per turn of the loop.
    constexpr int kPerTurn = 10;
    // The longest turn of the loop while paced (the UI thread's gap).
    double longestTurnMs = 0;
    while (appended < total) {
        uibench::Stopwatch watch;
        uibench::Stopwatch turn;
        for (int i = 0; i < step; ++i) {
            view.AppendBlock(MessageHtml(appended + i));
            if (options.Paced && i % kPerTurn == kPerTurn - 1) {
                QCoreApplication::processEvents();
                longestTurnMs = std::max(longestTurnMs, turn.Ms());
                turn = uibench::Stopwatch();
            }
        }
        const int blocks = BlocksInDocument(view);
        const double us = watch.Ms() * 1000.0 / step;
        appended += step;
        last = RssKiB(renderer);
        if (appended >= view.MaxBlocks()) {
            atBound = atBound ? atBound : last;
            most = std::max(most, last);
        }
        const QVariantList collections = Collections(view);
        std::printf("%8d  %6d  %14.1f  %16ld  %15ld  %11ld  %11d\n", appended, blocks, us, last, RssKiB(::getpid()),
            JsHeapKiB(view), collections.isEmpty() ? 0 : collections[0].toInt());
        std::fflush(stdout);
        if (idleMs && (appended == view.MaxBlocks() || appended == total)) {
            double fellAt = 0;
            const long settled = Settle(renderer, idleMs, &fellAt);
            (appended == total ? settledAtEnd : settledAtBound) = settled;
            std::printf("  idle %d s: renderer %ld KiB (last fell after %.0f s)\n", idleMs / 1000, settled, fellAt / 1000);
            std::fflush(stdout);
        }
    }
    // Past the bound the document holds no more, and the renderer should grow no further.
    std::printf("renderer past the bound: %.1f MB at %d blocks, at most %.1f MB up to %d messages, %.1f MB at the end "
                "(%+.1f%%)\n",
        atBound / 1024.0, view.MaxBlocks(), most / 1024.0, total, last / 1024.0,
        atBound ? 100.0 * double(last - atBound) / double(atBound) : 0.0);
    const QVariantList stats = Collections(view);
    if (stats.size() == 3)
        std::printf("page collections after trimming: %d, longest %.1f ms, mean %.1f ms\n", stats[0].toInt(),
            stats[1].toDouble(), stats[0].toInt() ? stats[2].toDouble() / stats[0].toInt() : 0.0);
    if (options.Paced)
        std::printf("longest turn of the loop while paced: %.1f ms\n", longestTurnMs);
    if (settledAtBound && settledAtEnd)
        std::printf("renderer settled once idle: %.1f MB at %d blocks, %.1f MB after %d messages (%+.1f%%)\n",
            settledAtBound / 1024.0, view.MaxBlocks(), settledAtEnd / 1024.0, total,
            100.0 * double(settledAtEnd - settledAtBound) / double(settledAtBound));
}

void OpenWithUnreadBench(bool small)
{
    testsupport::TProgramFolder folder("chatview");
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);
    const int unread = small ? 100 : 1000;
    for (int i = 0; i < unread; ++i) {
        TTalvaneMessage m("10002", "10001", "\"宋体\", 9, [], [clBlack]", "unread " + std::to_string(i));
        m.SendDateTime = NowAsDateTime();
        host.Router().ReceivedMessage(m);
    }
    uibench::Stopwatch watch;
    TTalkingForm* form = OpenTalkingForm("10002", true);
    if (!form) {
        std::printf("the window did not open\n");
        return;
    }
    const double opened = watch.Ms();
    PumpUntil([&] { return form->IsViewReady() && form->WebBrowser->AppendedBlocks() >= static_cast<uint64_t>(unread); }, 120000);
    const int blocks = BlocksInDocument(*form->WebBrowser);
    const double shown = watch.Ms();
    std::printf("open with %d unread: window %.1f ms, all shown %.1f ms (%d blocks, %zu left in the queue)\n", unread,
        opened, shown, blocks, UnreadCount(host.UnreadQueue(), "10002"));
    CloseAllTalkingForms();
}

void OpenCloseBench(int count, bool spare)
{
    testsupport::TProgramFolder folder("chatopen");
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);
    {
        // The program starts the web engine with a hidden view once logged in: so does this.
        TChatView warm;
        warm.LoadSkeleton();
        if (!PumpUntil([&] { return warm.IsReady(); }, 60000)) {
            std::printf("the web engine did not start\n");
            return;
        }
    }
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        if (spare) {
            RequestSpareTalkingForm();
            if (!PumpUntil([] { return SpareTalkingForm() != nullptr; }, 60000)) {
                std::printf("no spare window was built\n");
                return;
            }
        }
        uibench::Stopwatch watch;
        QPointer<TTalkingForm> form = OpenTalkingForm(std::to_string(20000 + i), false);
        ms.push_back(watch.Ms());
        if (!form || !PumpUntil([&] { return !form || form->IsViewReady(); }, 60000)) {
            std::printf("window %d did not open or its view never got ready\n", i);
            return;
        }
        CloseAllTalkingForms();
        PumpUntil([&] { return !form; }, 5000);
    }
    if (ms.empty())
        return;
    std::vector<double> later(ms.begin() + 1, ms.end());
    std::sort(later.begin(), later.end());
    std::printf("opening a chat window (build and first show in one turn): first %.1f ms", ms[0]);
    if (!later.empty())
        std::printf(", the %zu after it median %.1f ms, longest %.1f ms", later.size(), later[later.size() / 2], later.back());
    std::printf("%s\n", spare ? " (each took a spare)" : "");
}

void LanguageBench(int count)
{
    testsupport::TProgramFolder folder("chatlanguage");
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);
    const std::string language = host.LanguageFile();
    std::vector<double> first, again;
    for (int i = 0; i < count; ++i) {
        QPointer<TTalkingForm> form = OpenTalkingForm(std::to_string(20000 + i), false);
        if (!form) {
            std::printf("window %d did not open\n", i);
            return;
        }
        // As the window is when it shows: built and polished, its texts still the design's.
        form->ensurePolished();
        uibench::Stopwatch watch;
        form->LoadLanguage(language);
        first.push_back(watch.Ms());
        if (!PumpUntil([&] { return !form || form->IsViewReady(); }, 60000)) {
            std::printf("window %d never got ready\n", i);
            return;
        }
        uibench::Stopwatch again_watch;
        form->LoadLanguage(language);
        again.push_back(again_watch.Ms());
        CloseAllTalkingForms();
        PumpUntil([&] { return !form; }, 5000);
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    std::printf("a chat window's texts loaded (%d windows): first load median %.2f ms, longest %.2f ms; "
                "again once shown median %.2f ms, longest %.2f ms\n",
        count, first[first.size() / 2], first.back(), again[again.size() / 2], again.back());
}

} // namespace

int Main(int argc, char** argv)
{
    auto has = [&](const char* flag) {
        return std::any_of(argv + 1, argv + argc, [&](const char* a) { return std::strcmp(a, flag) == 0; });
    };
    TAppendOptions options;
    options.Idle = !has("--no-idle");
    options.Paced = has("--paced");
    std::string js = TChatView::EngineScriptFlags();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--js") == 0)
            js = argv[i + 1];
        else if (std::strcmp(argv[i], "--messages") == 0)
            options.Messages = std::atoi(argv[i + 1]);
    std::printf("engine script flags: %s\n", js.empty() ? "(none)" : js.c_str());
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --enable-precise-memory-info";
    if (!js.empty())
        flags += " --js-flags=\"" + QByteArray::fromStdString(js) + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    uibench::UseOffscreen();
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::InstallQtMainThread();
    ui::SetUIProgramFolder(std::string(TALVANE_PROGRAM_DIR) + "/");
    options.Small = uibench::Small(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--open") == 0) {
            OpenCloseBench(std::max(1, std::atoi(argv[i + 1])), has("--spare"));
            return 0;
        } else if (std::strcmp(argv[i], "--language") == 0) {
            LanguageBench(std::max(1, std::atoi(argv[i + 1])));
            return 0;
        }
    AppendBench(options);
    OpenWithUnreadBench(options.Small);
    return 0;
}

} // namespace chat_view_bench
