// How long the windows' loop stands still while the core works on its thread. A 50 ms Qt
// timer on the main thread measures the longest gap between its ticks while one client, with
// the Qt loop pumping the core, retries an unreadable settings file, opens a box to a peer
// that accepts the link and never answers, and reconnects after the server dropped it.
// Target: no gap over 100 ms. The same timer in an idle Qt loop, first and as long as the
// settings phase, shows what the machine's load alone makes of the gaps. Exit status 1 when a phase does not finish (the gaps are
// reported, not enforced: a loaded machine stretches them).
#include "UiBenchSupport.h"

#include "BoxOffer.h"
#include "ClientUnderTest.h"
#include "LoopbackLogin.h"
#include "LoopbackServer.h"
#include "MainThread.h"
#include "QtMainThread.h"
#include "SocketTestSupport.h"
#include "TalvaneClient.h"
#include "TalvanePtoPBox.h"
#include "TalvaneUpkeepThreads.h"
#include "Tick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using namespace talvane;

namespace {

constexpr int kTickMs = 50;
constexpr qint64 kGapTargetMs = 100;

// The gaps between the ticks of a 50 ms timer, per phase.
class GapMeter {
public:
    GapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
            ++ticks_;
        });
        clock_.start();
        timer_.start();
    }
    void Begin()
    {
        last_ = clock_.elapsed();
        worst_ = 0;
        ticks_ = 0;
    }
    // The gap still open counts too: a loop stuck at the end of a phase is a gap.
    qint64 Worst() const { return std::max(worst_, clock_.elapsed() - last_); }
    int Ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    int ticks_ = 0;
};

// Runs the Qt loop (never the core's own pump) until pred holds or ms pass.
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

struct PhaseResult {
    const char* name;
    bool finished;
    qint64 worst;
    int ticks;
    double ms;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = uibench::Small(argc, argv);
    uibench::UseOffscreen();
    QApplication app(argc, argv);
    platform::InstallQtMainThread();

    std::vector<PhaseResult> results;
    GapMeter meter;
    auto phase = [&](const char* name, const std::function<bool()>& body) {
        meter.Begin();
        uibench::Stopwatch watch;
        const bool finished = body();
        results.push_back({ name, finished, meter.Worst(), meter.Ticks(), watch.Ms() });
    };

    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login { server };
    server.On(mtHeartbeat, [](loopback::TLoopbackConnection& x, const loopback::TReceivedFrame&) { x.Send(mtHeartbeat, {}); });
    auto harness = std::make_unique<testsupport::TClientUnderTest>();
    harness->SetServer("127.0.0.1", server.Port());
    TTalvaneClient* client = nullptr;

    // 0. The baseline: the same timer in a Qt loop that has nothing else to do, as long as the
    // settings phase. What a loaded machine alone stretches the gaps to.
    const int attempts = small ? 3 : 31;
    phase("idle Qt loop", [&] {
        RunQtUntil([] { return false; }, (attempts - 1) * 1000);
        return true;
    });

    // 1. The settings file is unreadable until a Qt timer puts it back before the last
    // attempt: the constructor's one-second pauses run the Qt loop.
    phase("settings retries", [&] {
        const std::string path = harness->Folder() + "ClientConfig.XML";
        const std::string saved = ReadFile(path);
        std::filesystem::remove(path);
        bool restored = false;
        QObject scope;   // the timer goes with this phase
        // Precise: a coarse timer may fire up to 5% late, after the last attempt.
        QTimer::singleShot((attempts - 1) * 1000 - 500, Qt::PreciseTimer, &scope, [&] {
            std::ofstream(path, std::ios::binary) << saved;
            restored = true;
        });
        TTalvaneClientOptions o;
        o.ConfigAttempts = attempts;
        try {
            client = &harness->MakeClient(o);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "client: %s\n", e.what());
            return false;
        }
        client->SetAutoLeave(false);
        client->SetAutoBusy(false);
        return restored;
    });
    if (!client)
        return 1;

    bool loggedIn = false;
    phase("login", [&] {
        client->Login("10001", "pw", stOnline, "", false);
        loggedIn = RunQtUntil([&] { return client->Logined() && !client->ConnectThread; }, 20000);
        return loggedIn;
    });

    // 2. A box offered by a peer whose listener accepts and never speaks: its connect thread
    // waits for the peer's answer, a stream waits for the box, then the box is freed while
    // its connect thread still waits.
    std::atomic<int> accepted { 0 };
    sockettest::ScriptedServer silent([&](sockettest::ScriptedConnection& c) {
        ++accepted;
        c.ReadToEnd();
    });
    if (loggedIn)
        phase("box to a silent peer", [&] {
            client->BoxList().HandleBoxTCPOffer(loopback::BoxOfferFrom("20002", 0x2468ace, silent.Port()));
            auto box = client->BoxList().FindBox(0x2468ace, "20002");
            if (!box)
                return false;
            auto waited = std::make_shared<bool>(false);
            box->WhenDirectOrAfter(small ? 1000 : 3000, [waited] { *waited = true; });
            const bool ok = RunQtUntil([&] { return *waited && accepted.load() >= 1; }, 20000);
            const bool stillTrying = box->TryConnectRunning();
            client->BoxList().FreeBox(box);
            return ok && stillTrying && box->Mode() == bmServer;
        });

    // 3. The server drops the link; the reconnection counts down on a test clock that a Qt
    // timer moves a second every 20 ms, then logs in again.
    if (loggedIn)
        phase("reconnection", [&] {
            // Picks up where the real tick is, so the session's own waits see no jump.
            platform::TestClock clock(platform::GetTickCount());
            QTimer advance;
            QObject::connect(&advance, &QTimer::timeout, [&] {
                clock.Advance(1000);
                if (auto t = client->AutoConnectThread)
                    t->Nudge();
            });
            advance.start(20);
            client->SetAutoConnect(true);
            client->SetAutoConnectInterval(1);
            client->SetAutoConnectTimes(3);
            const size_t before = login.Attempts().size();
            auto link = server.FindConnection([](loopback::TLoopbackConnection& x) { return x.IsOpen(); });
            if (!link)
                return false;
            link->Drop();
            const bool ok = RunQtUntil([&] { return !client->Connected(); }, 20000)
                && RunQtUntil([&] { return client->Logined() && client->Connected() && login.Attempts().size() > before
                                       && !client->IsAutoConnecting(); }, 60000);
            advance.stop();
            return ok;
        });

    phase("logout and free", [&] {
        harness.reset();
        return true;
    });
    platform::UninstallQtMainThread();

    bool finished = true;
    std::printf("main thread under a Qt loop, %d ms timer (target: no gap over %lld ms)%s\n", kTickMs,
        static_cast<long long>(kGapTargetMs), small ? ", small" : "");
    for (const auto& r : results) {
        const bool ok = r.finished && r.worst <= kGapTargetMs;
        finished = finished && r.finished;
        std::printf("  %-22s %8.0f ms  %4d ticks  longest gap %4lld ms  %s\n", r.name, r.ms, r.ticks,
            static_cast<long long>(r.worst), !r.finished ? "DID NOT FINISH" : ok ? "ok" : "OVER TARGET");
    }
    return finished ? 0 : 1;
}
