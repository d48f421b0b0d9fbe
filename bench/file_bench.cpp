// File transfer throughput: a file of random bytes offered by one logged-in client and
// accepted by another, each client in a process of its own, over a direct box and relayed
// through the loopback server, against two baselines taken in turns with it (A B A B, the
// median of the per-round ratios): the block-stream window protocol in plain C (the same
// blocks, at most 10 unacknowledged, each acknowledged; relayed through a copying relay) and
// a plain copy of the same bytes over raw loopback TCP. Timed at the receiving end from its
// acceptance to the file being in place (answer, box, stream, move; relayed, that includes
// the receiver's bounded wait of 3 s for a direct box, which weighs on the small run). The
// file is named .zip, so it is sent stored as archives are.
// Usage: file_bench [--small]    (--small: 32 MiB instead of 1 GiB)
//
// The program is also its own two clients (--sender / --receiver).
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "bench/Baselines.h"
#include "bench/SelfChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace fs = std::filesystem;
using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

void Say(const std::string& s)
{
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

// A client of the program folder, logged in to the server on 127.0.0.1 with a listener of
// its own (boxes go direct unless the server strips their addresses).
std::unique_ptr<TTalvaneClient> LoggedIn(const std::string& folder, uint16_t port, const std::string& login)
{
    platform::SetMainThread();
    SetProgramFolder(folder);
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->Settings().SetLoginServerAddress("127.0.0.1");
    c->Settings().SetLoginServerPort(port);
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    c->Session().Login(login, "123456", stOnline, "", false);
    platform::ProcessMessagesFor(20000, [&] { return c->Session().Logined() && !c->Session().ConnectThread; });
    return c;
}

void Leave(std::unique_ptr<TTalvaneClient>& c)
{
    c->Session().Logout();
    platform::ProcessMessagesFor(300);
    c.reset();
    ::_exit(0);
}

// --sender FOLDER PORT FILE: logs in as 10001, says "ready", offers FILE to 10002 on "go"
// and says "done" or "failed TEXT" at its end.
int RunSender(const std::string& folder, uint16_t port, const std::string& file)
{
    auto c = LoggedIn(folder, port, "10001");
    if (!c->Session().Logined()) {
        Say("failed login");
        ::_exit(1);
    }
    Say("ready");
    benchsupport::ParentLine();
    std::string error;
    bool done = false;
    std::shared_ptr<TPtoPFileTransmitter> t;
    try {
        t = c->Files().SendFileRequest(false, "", "10002", file, 0);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (t) {
        t->OnCompleted = [&](TPtoPFileTransmitter&) { done = true; };
        t->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
        t->OnCanceled = [&](TPtoPFileTransmitter&) { error = "canceled"; };
        t->OnRefused = [&](TPtoPFileTransmitter&) { error = "refused"; };
        platform::ProcessMessagesFor(3600000, [&] { return done || !error.empty(); });
    }
    Say(done ? "done" : "failed " + error);
    Leave(c);
    return 0;
}

// --receiver FOLDER PORT DIR: logs in as 10002, says "ready", accepts the first offer into
// DIR (data file beside the target) and says "ok SECONDS BLOCKSIZE" or "failed TEXT".
int RunReceiver(const std::string& folder, uint16_t port, const std::string& dir)
{
    auto c = LoggedIn(folder, port, "10002");
    if (!c->Session().Logined()) {
        Say("failed login");
        ::_exit(1);
    }
    std::string error;
    bool done = false, offered = false;
    TSendFileRequestInfo offer;
    c->Files().OnGettedSendFileRequest = [&](TTalvaneClient&, const TSendFileRequestInfo& i) {
        offer = i;
        offered = true;
    };
    Say("ready");
    platform::ProcessMessagesFor(60000, [&] { return offered; });
    if (!offered) {
        Say("failed no offer");
        Leave(c);
    }
    const auto start = Clock::now();
    auto t = c->Files().PtoPFiles().SendResponse(true, dir, offer.Kind, offer.LoginName, dir + "/" + offer.FileName, offer.FileKey,
        offer.FileSize, offer.TransmitterId, true);
    t->OnCompleted = [&](TPtoPFileTransmitter&) { done = true; };
    t->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
    t->OnCanceled = [&](TPtoPFileTransmitter&) { error = "canceled"; };
    t->StartReceive();
    platform::ProcessMessagesFor(3600000, [&] { return done || !error.empty(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char line[128];
    std::snprintf(line, sizeof line, "ok %.6f %u", seconds, static_cast<unsigned>(t->BlockSize()));
    Say(done ? line : "failed " + error);
    Leave(c);
    return 0;
}

struct TResult {
    double seconds = 0;
    unsigned blockSize = 0;
    bool ok = false;
    std::string why;
};

TResult RunTransfer(const std::string& folder, const std::string& src, const std::string& dir, bool direct)
{
    loopback::TLoopbackOptions options;
    options.MaxFramesKept = 16;
    loopback::TLoopbackServer server(options);
    loopback::TLoopbackLogin login(server);
    loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .StripOfferAddresses = !direct, .BindOnLogin = false });
    loopback::TLoopbackPresence presence(server);
    presence.AllFriends = true;
    const std::string port = std::to_string(server.Port());
    TResult r;
    {
        benchsupport::TSelfChild receiver({ "--receiver", folder, port, dir }, 3000);
        benchsupport::TSelfChild sender({ "--sender", folder, port, src }, 3000);
        const std::string a = receiver.Line(), b = sender.Line();
        if (a != "ready" || b != "ready") {
            r.why = a + " / " + b;
        } else {
            sender.Say("go");
            const std::string got = receiver.Line();
            const std::string sent = sender.Line();
            r.ok = std::sscanf(got.c_str(), "ok %lf %u", &r.seconds, &r.blockSize) == 2 && sent == "done";
            if (!r.ok)
                r.why = got + " / " + sent;
        }
    }
    server.Stop();
    return r;
}

void MakeRandomFile(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(2026);
    std::vector<uint64_t> buf(8192);
    for (int64_t done = 0; done < size;) {
        for (auto& w : buf)
            w = rng();
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size() * 8)));
        (void)!::write(fd, buf.data(), n);
        done += static_cast<int64_t>(n);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--sender" && argc >= 5)
        return RunSender(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), argv[4]);
    if (mode == "--receiver" && argc >= 5)
        return RunReceiver(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), argv[4]);

    const bool small = mode == "--small";
    const int64_t size = small ? (32ll << 20) : (1ll << 30);
    char tmpl[] = "/tmp/file_bench.XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    const std::string folder = dir + "/program/", inbox = dir + "/inbox";
    fs::create_directories(folder);
    fs::create_directories(inbox);
    ::setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    for (const char* f : { "ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML" })
        fs::copy_file(std::string(TALVANE_PROGRAM_DIR) + "/" + f, folder + f);
    const std::string src = dir + "/data.zip", out = inbox + "/data.zip";
    MakeRandomFile(src, size);
    const double mib = static_cast<double>(size) / (1 << 20);

    const int rounds = 2;
    std::printf("file transfer between two clients, %.0f MiB of random bytes (.zip, stored), acceptance to the file in place,\n"
                "%d rounds in turn with the C window protocol (10 blocks in flight) and a raw copy\n", mib, rounds);
    std::fflush(stdout);
    int failures = 0;
    const std::string scratch = dir + "/baseline.bin";
    for (bool direct : { true, false }) {
        const size_t block = direct ? TFastStreamTransmitter::kDirectBlockSize : TFastStreamTransmitter::kDefaultBlockSize;
        std::vector<double> rates, ceilings, raws, toCeiling, toRaw;
        TResult r;
        for (int round = 0; round < rounds; ++round) {
            r = RunTransfer(folder, src, inbox, direct);
            const bool same = r.ok && testsupport::SameFiles(src, out);
            ::unlink(out.c_str());
            if (!same) {
                ++failures;
                break;
            }
            rates.push_back(mib / r.seconds);
            ceilings.push_back(mib / benchsupport::WindowProtocolSeconds(src, scratch, size, block,
                TFastStreamTransmitter::kInitialCredit, !direct));
            raws.push_back(mib / benchsupport::RawCopySeconds(src, scratch, size));
            ::unlink(scratch.c_str());
            toCeiling.push_back(rates.back() / ceilings.back());
            toRaw.push_back(rates.back() / raws.back());
        }
        if (rates.size() < static_cast<size_t>(rounds)) {
            std::printf("%-8s FAILED %s\n", direct ? "direct" : "relayed", r.why.c_str());
            continue;
        }
        std::printf("%-8s %5u-byte blocks: %8.1f MiB/s; C window protocol %8.1f MiB/s, ratio %.3f; raw copy %8.1f MiB/s, "
                    "ratio %.3f\n",
            direct ? "direct" : "relayed", r.blockSize, benchsupport::Median(rates), benchsupport::Median(ceilings),
            benchsupport::Median(toCeiling), benchsupport::Median(raws), benchsupport::Median(toRaw));
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return failures ? 1 : 0;
}
