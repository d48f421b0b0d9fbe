// How long the windows' thread stands still under load. A precise 10 ms timer on that thread
// notes the gaps between its ticks (p50, p99 and the longest gap per phase); the target is no
// gap over 50 ms. The figures are reported, not enforced: several loads exceed the target
// until their own fixes land, and a loaded machine stretches every gap (the idle phases give
// what the machine alone makes of them, in the same run).
//
// 1. The program itself (ostrelo, offscreen, recording its gaps with OSTRELO_UI_GAPS; its
//    clock twenty times faster, so that the one-minute reconnection countdown takes three
//    seconds; its automation object on a private session bus) against a loopback server in
//    this process whose every login lists an organisation of 50,000 people (--small: 2,000):
//    its start until its first window is shown (and how long that takes), then its automatic
//    login and tree; then idle while logged in (the baseline); the first chat window opened
//    (through the automation object; the call's time is the opening's);
//    a flood of 5,000 messages from that peer into the open window (--small: 500), and one
//    from another peer with no window, each until the peer has every acknowledgement; the
//    whole friend list sent again in the same session (until the tree is shown again); the
//    link lost and the program logged in again by itself, tree and all.
// 2. A client in a Qt loop of this process, as the program runs its core (the program has no
//    file window yet): idle (the baseline), then receiving a 200 MB file (--small: 8 MB)
//    relayed through the server from a peer in a process of its own.
//
// Exit status 1 when a phase does not finish.
// Usage: main_thread_gap_bench [--small] [--only NAME,...]   (MAIN_THREAD_GAP_BENCH_PROGRAM: see RunProgram)
// --only runs the program's start, login and idle baseline and then only the phases named:
// open (the first chat window), flood-open (opens the window too), flood-closed, list,
// relogin, transfer (part 2). Without it every phase runs.
//
// The bench is also its own sending peer (--sender FOLDER PORT FILE).
#include "bench/ui/UiBenchSupport.h"

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/ui/shell/support/PrivateBus.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/files/PtoPFileTransmitter.h"
#include "platform/qt/QtMainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/qt/UiGapRecorder.h"
#include "platform/UiGaps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace main_thread_gap_bench {

using namespace talvane;

namespace {

constexpr double kTargetMs = 50;
const std::string kPassword = "123456";
// Persons of the organisation the server lists: the peer whose window is open, and another.
const std::string kPeer = "100001";
const std::string kOtherPeer = "100002";

// The phases --only names; empty: all of them.
struct Selection {
    std::vector<std::string> names;
    bool Runs(const std::string& name) const
    {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    }
};

Selection SelectionOf(int argc, char** argv)
{
    Selection s;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--only") != 0)
            continue;
        std::string list = argv[i + 1];
        for (size_t from = 0; from <= list.size();) {
            const size_t comma = std::min(list.find(',', from), list.size());
            if (comma > from)
                s.names.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
    }
    // A misspelt name would run nothing but the baseline and look like a result.
    static const char* const known[] = { "open", "flood-open", "flood-closed", "list", "relogin", "transfer" };
    for (const std::string& name : s.names)
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; })) {
            std::fprintf(stderr, "main_thread_gap_bench: unknown phase \"%s\" after --only\n", name.c_str());
            std::exit(2);
        }
    // The flood into an open window needs the window.
    if (s.Runs("flood-open") && !s.Runs("open"))
        s.names.push_back("open");
    return s;
}

struct Phase {
    std::string name;
    bool finished = false;
    platform::TUiGapStats gaps;
    double ms = 0;
};

void Print(const char* title, const std::vector<Phase>& phases)
{
    std::printf("%s\n", title);
    for (const Phase& p : phases)
        std::printf("  %-36s %8.0f ms  %6zu ticks  p50 %6.1f  p99 %6.1f  longest %7.1f ms  %s\n", p.name.c_str(), p.ms,
            p.gaps.Count, p.gaps.P50, p.gaps.P99, p.gaps.Max,
            !p.finished ? "DID NOT FINISH" : p.gaps.Max <= kTargetMs ? "ok" : "over 50 ms");
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A client of this process, logging in on the server (which strips the addresses of box
// offers: every box stays relayed).
std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->Settings().SetLoginServerAddress("127.0.0.1");
    c->Settings().SetLoginServerPort(port);
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    c->Session().Login(login, kPassword, stOnline, "", false);
    return c;
}

void Say(const std::string& s)
{
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

// --sender FOLDER PORT FILE: logs in as 10004, says "ready", offers FILE to 10003 on "go" and
// says "done" or "failed TEXT" at its end. Headless: its own loop is the hand-off's.
int RunSender(const std::string& folder, uint16_t port, const std::string& file)
{
    platform::SetMainThread();
    SetProgramFolder(folder);
    auto c = LoggedIn(port, "10004");
    platform::ProcessMessagesFor(20000, [&] { return c->Session().Logined() && !c->Session().ConnectThread; });
    if (!c->Session().Logined()) {
        Say("failed login");
        return 1;
    }
    Say("ready");
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    std::string error;
    bool done = false;
    try {
        auto t = c->Files().SendFileRequest(false, "", "10003", file, 0);
        t->OnCompleted = [&](TPtoPFileTransmitter&) { done = true; };
        t->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
        t->OnCanceled = [&](TPtoPFileTransmitter&) { error = "canceled"; };
        t->OnRefused = [&](TPtoPFileTransmitter&) { error = "refused"; };
        platform::ProcessMessagesFor(3600000, [&] { return done || !error.empty(); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    Say(done ? "done" : "failed " + error);
    c->Session().Logout();
    platform::ProcessMessagesFor(300);
    ::_exit(0);
}

// The sender, in a process of its own with pipes to it.
class Sender {
public:
    Sender(const std::string& folder, uint16_t port, const std::string& file)
    {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, in[0], 0);
        posix_spawn_file_actions_adddup2(&a, out[1], 1);
        posix_spawn_file_actions_addclose(&a, in[1]);
        posix_spawn_file_actions_addclose(&a, out[0]);
        // The windows' benches share one program, which runs the bench it is started as.
        std::vector<std::string> args { "main_thread_gap_bench", "--sender", folder, std::to_string(port), file };
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, self, &a, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&a);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = ::fdopen(out[0], "r");
    }
    ~Sender()
    {
        for (int i = 0; pid_ > 0 && i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            ::usleep(10000);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
        if (in_ >= 0)
            ::close(in_);
    }
    // The next line the sender says ("" once it is gone). Blocks: the sender's answers come
    // from a thread of this process.
    std::string Line()
    {
        char line[4096] = {};
        if (!out_ || !std::fgets(line, sizeof line, out_))
            return {};
        std::string s = line;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void Tell(const std::string& s) { (void)!::write(in_, (s + "\n").data(), s.size() + 1); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::FILE* out_ = nullptr;
};

// ---- 1. the program ----------------------------------------------------------------------

// From the last page of the friend list the server sent (at listSentMs) to the tree shown:
// how long, and the longest gap of the program's thread meanwhile.
void PrintTreeTime(const std::string& gapFile, double listSentMs, double shownMs)
{
    if (listSentMs <= 0 || shownMs < listSentMs)
        return;
    const platform::TUiGapStats g = platform::UiGapStatsOf(platform::ReadUiGapFile(gapFile, listSentMs, shownMs));
    std::printf("  (tree shown %.0f ms after the last list frame (target 2000 ms), longest gap meanwhile %.1f ms)\n",
        shownMs - listSentMs, g.Max);
}

// The time of the program's first tick at or after atMs (0 when none is written yet).
double FirstTickFrom(const std::string& gapFile, double atMs)
{
    std::ifstream in(gapFile);
    double at = 0, gap = 0;
    while (in >> at >> gap)
        if (at >= atMs)
            return at;
    return 0;
}

std::vector<Phase> RunProgram(loopback::TLoopbackServer& server, loopback::TLoopbackPresence& presence,
    loopback::TLoopbackContacts& contacts, bool small, int people, const std::atomic<double>& listSentMs,
    const Selection& only)
{
    std::vector<Phase> phases;
    // MAIN_THREAD_GAP_BENCH_PROGRAM=FOLDER runs the program built there instead (another
    // build of this tree, for figures before and after a change in one session).
    const char* other = std::getenv("MAIN_THREAD_GAP_BENCH_PROGRAM");
    programrun::Run run("gap-bench", other && *other ? other : TALVANE_PROGRAM_DIR);
    if (!run.Ok())
        return phases;
    run.PointAt(server.Port());
    run.SaveAutoLogin("10001", kPassword);
    const std::string gapFile = run.Root() + "/gaps";
    PrivateBus bus;
    run.ExtraEnvironment = { "OSTRELO_UI_GAPS=" + gapFile, "OSTRELO_TICK_RATE=20",
        "DBUS_SESSION_BUS_ADDRESS=" + bus.Address().toStdString() };
    // The chat window's web engine refuses to run as root with its sandbox.
    if (::geteuid() == 0)
        run.ExtraEnvironment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    // A phase that follows another without a pause starts where that one ended.
    double continueFrom = -1, endAt = -1;
    auto phase = [&](const std::string& name, const std::function<bool()>& body) {
        const double from = continueFrom >= 0 ? continueFrom : platform::UiGapClockMs();
        continueFrom = -1;
        Phase p;
        p.name = name;
        p.finished = body();
        // The program writes its gaps once a second.
        const double to = endAt >= 0 ? endAt : platform::UiGapClockMs();
        endAt = -1;
        programrun::WaitFor(3000, [&] { return !platform::ReadUiGapFile(gapFile, to).empty(); });
        p.gaps = platform::UiGapStatsOf(platform::ReadUiGapFile(gapFile, from, to));
        p.ms = to - from;
        phases.push_back(p);
        if (!p.finished)
            std::fprintf(stderr, "%s did not finish; the program's log:\n%s\n", name.c_str(), run.Log().c_str());
        return p.finished;
    };
    // What the program's thread still does after an event (drawing, the web view) belongs
    // to the event's phase.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); };

    // Until the first window shows, a still thread freezes nothing the user sees: the start's
    // time to that window is reported beside the gaps of what follows it.
    auto& program = run.StartProgram({});
    const double startedMs = platform::UiGapClockMs();
    double windowMs = 0;
    if (!phase("start, until the first window", [&] {
            const bool ok = run.WaitForLog("main window shown", 60000);
            // The gap in which the window was made ends at the program's first tick after it:
            // that gap is the start's.
            const double seen = platform::UiGapClockMs();
            programrun::WaitFor(3000, [&] { return FirstTickFrom(gapFile, seen) > 0; });
            windowMs = FirstTickFrom(gapFile, seen);
            if (windowMs <= 0)
                windowMs = seen;
            endAt = windowMs;
            continueFrom = windowMs + 0.001;
            return ok;
        }))
        return phases;
    std::printf("  (the first window made and the loop free again %.0f ms after the program started)\n", windowMs - startedMs);
    const std::string listed = "friend list shown: ";
    double shownMs = 0;
    if (!phase("window, login and " + std::to_string(people) + "-person tree", [&] {
            const bool ok = run.WaitForLog(listed, 180000);
            shownMs = platform::UiGapClockMs();
            settle();
            return ok;
        }))
        return phases;
    programrun::WaitFor(3000, [&] { return !platform::ReadUiGapFile(gapFile, shownMs).empty(); });
    PrintTreeTime(gapFile, listSentMs, shownMs);

    // The peers log in before the baseline, so that their arrival is not part of it (and the
    // program has started its web engine by then).
    std::unique_ptr<TTalvaneClient> bob = LoggedIn(server.Port(), kPeer);
    std::unique_ptr<TTalvaneClient> carol = LoggedIn(server.Port(), kOtherPeer);
    if (!platform::ProcessMessagesFor(20000, [&] {
            return bob->Session().Logined() && !bob->Session().ConnectThread && carol->Session().Logined() && !carol->Session().ConnectThread;
        })) {
        std::fprintf(stderr, "the peers did not log in\n");
        return phases;
    }
    platform::ProcessMessagesFor(2000);

    phase("idle, logged in (baseline)", [&] {
        platform::ProcessMessagesFor(small ? 1000 : 3000);
        return true;
    });

    if (only.Runs("open"))
    phase("first chat window opened", [&] {
        uibench::Stopwatch call;
        const std::string command = "dbus-send --bus=" + bus.Address().toStdString()
            + " --print-reply=literal --reply-timeout=20000 --dest=org.ostrelo.Messenger /org/ostrelo/Automation"
              " org.ostrelo.Automation1.OpenTalkingForm string:"
            + kPeer + " >/dev/null";
        const bool ok = std::system(command.c_str()) == 0;
        std::printf("  (the automation call that opened the first chat window took %.0f ms)\n", call.Ms());
        platform::ProcessMessagesFor(1000);
        return ok;
    });

    const int messages = small ? 500 : 5000;
    auto flood = [&](TTalvaneClient& from) {
        for (int i = 0; i < messages; ++i)
            from.Chat().SendMessage("10001", "", "flood " + std::to_string(i) + ": a line about as long as chat lines go");
        const bool acknowledged
            = platform::ProcessMessagesFor(300000, [&] { return from.Chat().PendingMessages.Count() == 0; });
        platform::ProcessMessagesFor(1000);
        return acknowledged;
    };
    if (only.Runs("flood-open"))
        phase(std::to_string(messages) + "-message flood, window open", [&] { return flood(*bob); });
    if (only.Runs("flood-closed"))
        phase(std::to_string(messages) + "-message flood, no window", [&] { return flood(*carol); });

    if (only.Runs("list"))
    phase("second full friend list", [&] {
        const size_t shownBefore = Count(run.Log(), listed);
        if (!contacts.SendFriendListTo("10001"))
            return false;
        const bool ok = programrun::WaitFor(180000, [&] { return Count(run.Log(), listed) > shownBefore; }, 5);
        shownMs = platform::UiGapClockMs();
        settle();
        return ok;
    });
    if (only.Runs("list"))
        PrintTreeTime(gapFile, listSentMs, shownMs);

    if (only.Runs("relogin"))
    phase("link lost and restored", [&] {
        auto link = presence.ConnectionOf("10001");
        if (!link)
            return false;
        // The tree may have been shown more than once already (its custom groups follow it).
        const size_t shownBefore = Count(run.Log(), listed);
        link->Drop();
        const bool ok = programrun::WaitFor(180000, [&] { return Count(run.Log(), listed) > shownBefore; }, 5);
        shownMs = platform::UiGapClockMs();
        settle();
        return ok;
    });
    if (only.Runs("relogin"))
        PrintTreeTime(gapFile, listSentMs, shownMs);

    // MAIN_THREAD_GAP_BENCH_KEEP=FILE keeps the program's gaps (monotonic ms of each tick and
    // the gap before it), to lay beside a profile taken on the same clock (perf -k monotonic).
    if (const char* keep = std::getenv("MAIN_THREAD_GAP_BENCH_KEEP")) {
        std::error_code ignored;   // a copy that fails leaves the figures as they are
        std::filesystem::copy_file(gapFile, keep, std::filesystem::copy_options::overwrite_existing, ignored);
    }

    bob->Session().Logout();
    carol->Session().Logout();
    platform::ProcessMessagesFor(300);
    bob.reset();
    carol.reset();
    program.Signal(SIGTERM);
    if (program.Wait(30000) != std::optional<int>(0))
        std::fprintf(stderr, "the program did not end cleanly:\n%s\n", run.Log().c_str());
    return phases;
}

// ---- 2. a client in this process's Qt loop -------------------------------------------------

// Runs the Qt loop (the bench's own; the program never does this) until pred holds or ms pass.
bool RunQtUntil(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::vector<Phase> RunTransfer(int argc, char** argv, uint16_t port, const std::string& folder, bool small)
{
    std::vector<Phase> phases;
    QApplication app(argc, argv);
    platform::InstallQtMainThread();
    platform::TUiGapRecorder gaps;
    gaps.Start();
    auto phase = [&](const std::string& name, const std::function<bool()>& body) {
        const uint64_t mark = gaps.Recorded();
        uibench::Stopwatch watch;
        Phase p;
        p.name = name;
        p.finished = body();
        p.gaps = gaps.StatsSince(mark);
        p.ms = watch.Ms();
        phases.push_back(p);
        return p.finished;
    };

    const uint64_t bytes = (small ? 8ull : 200ull) << 20;
    const std::string source = folder + "transfer.zip";
    {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);
        for (uint64_t left = bytes; left > 0;) {
            for (auto& v : block)
                v = random();
            const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
            left -= n;
        }
    }
    const std::string into = folder + "received";
    std::filesystem::create_directories(into);

    std::unique_ptr<TTalvaneClient> receiver = LoggedIn(port, "10003");
    bool offered = false;
    TSendFileRequestInfo offer;
    receiver->Files().OnGettedSendFileRequest = [&](TTalvaneClient&, const TSendFileRequestInfo& i) {
        offer = i;
        offered = true;
    };
    if (!RunQtUntil([&] { return receiver->Session().Logined() && !receiver->Session().ConnectThread; }, 20000)) {
        std::fprintf(stderr, "the receiver did not log in\n");
        return phases;
    }
    Sender sender(folder, port, source);
    if (sender.Line() != "ready") {
        std::fprintf(stderr, "the sender did not log in\n");
        return phases;
    }
    RunQtUntil([] { return false; }, 1000);

    phase("idle Qt loop, logged in (baseline)", [&] {
        RunQtUntil([] { return false; }, small ? 1000 : 3000);
        return true;
    });

    phase(std::to_string(bytes >> 20) + " MB relayed transfer", [&] {
        sender.Tell("go");
        if (!RunQtUntil([&] { return offered; }, 30000))
            return false;
        bool done = false;
        std::string error;
        auto t = receiver->Files().PtoPFiles().SendResponse(true, into, offer.Kind, offer.LoginName, into + "/" + offer.FileName,
            offer.FileKey, offer.FileSize, offer.TransmitterId, true);
        t->OnCompleted = [&](TPtoPFileTransmitter&) { done = true; };
        t->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
        t->OnCanceled = [&](TPtoPFileTransmitter&) { error = "canceled"; };
        t->StartReceive();
        RunQtUntil([&] { return done || !error.empty(); }, 3600000);
        if (!error.empty())
            std::fprintf(stderr, "the transfer failed: %s; the sender: %s\n", error.c_str(), sender.Line().c_str());
        return done;
    });

    receiver->Session().Logout();
    RunQtUntil([] { return false; }, 300);
    receiver.reset();
    RunQtUntil([] { return platform::ThreadsAwaitingJoin() == 0; }, 5000);
    gaps.Stop();
    platform::UninstallQtMainThread();
    return phases;
}

} // namespace

int Main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--sender") == 0)
        return RunSender(argv[2], static_cast<uint16_t>(std::stoi(argv[3])), argv[4]);
    const bool small = uibench::Small(argc, argv);
    const Selection only = SelectionOf(argc, argv);
    uibench::UseOffscreen();

    platform::SetMainThread();
    const int people = small ? 2000 : 50000;

    testsupport::TProgramFolder folder("gap-bench");
    loopback::TLoopbackOptions options;
    options.MaxFramesKept = 16;
    loopback::TLoopbackServer server(options);
    loopback::TLoopbackLogin login(server);
    // Every box stays relayed through the server.
    loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .StripOfferAddresses = true, .BindOnLogin = false });
    loopback::TLoopbackPresence presence(server);
    presence.AllFriends = true;
    loopback::TLoopbackContacts contacts(server, loopback::TLoopbackContacts::Organisation(people, people / 100));
    contacts.AttachLogin(login);
    std::atomic<double> listSentMs { 0 };
    contacts.OnFriendListSent = [&] { listSentMs = platform::UiGapClockMs(); };
    server.On(mtHeartbeat, [](loopback::TLoopbackConnection& x, const loopback::TReceivedFrame&) { x.Send(mtHeartbeat, {}); });

    const std::vector<Phase> program = RunProgram(server, presence, contacts, small, people, listSentMs, only);
    const std::vector<Phase> transfer
        = only.Runs("transfer") ? RunTransfer(argc, argv, server.Port(), folder.Path(), small) : std::vector<Phase>();
    server.Stop();

    std::printf("gaps between the ticks of a 10 ms timer on the windows' thread (target: none over %.0f ms)%s\n",
        kTargetMs, small ? ", small" : "");
    Print("the program (offscreen, clock x20):", program);
    Print("a client core in a Qt loop (the program has no file window yet):", transfer);
    size_t programPhases = 3;
    for (const char* name : { "open", "flood-open", "flood-closed", "list", "relogin" })
        programPhases += only.Runs(name) ? 1 : 0;
    bool finished = program.size() == programPhases && transfer.size() == (only.Runs("transfer") ? 2u : 0u);
    for (const auto* list : { &program, &transfer })
        for (const Phase& p : *list)
            finished = finished && p.finished;
    return finished ? 0 : 1;
}

} // namespace main_thread_gap_bench
