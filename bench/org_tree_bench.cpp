// Login to a complete organisation tree: the time from the login call to the last list
// event (the blacklist after the friend list), and the client's peak memory. The loopback
// server runs in a child process so that the figure is the client's alone. Baseline, taken
// in turns with the login (A B A B, the median of the per-round ratios): a parse written in
// this bench and kept fixed taking the same bytes apart (each page of branches and friends
// deciphered, turned into UTF-8 and split into its items), the floor under building the tree.
// Goal: the login within 3 times that parse. The project's own parse is printed beside it.
// Usage: org_tree_bench [--small]   (50,000 employees in 500 branches; --small 2,000 in 20)
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <filesystem>

#include "bench/Baselines.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"
#include "core/net/BotEncrypty.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/net/TalvaneSocket.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

long PeakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long CurrentRssKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: a loopback server with the organisation; writes its port, then serves until
// the parent closes the pipe.
[[noreturn]] void Serve(int employees, int branches, int portPipe, int quitPipe)
{
    {
        loopback::TLoopbackServer server;
        loopback::TLoopbackLogin login(server);
        loopback::TLoopbackContacts contacts(server, loopback::TLoopbackContacts::Organisation(employees, branches));
        const uint16_t port = server.Port();
        if (write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (read(quitPipe, &c, 1) > 0) { }
        server.Stop();
    }
    _exit(0);
}

// The pages the server sends for the organisation, enciphered as on the wire.
std::vector<std::vector<uint8_t>> OrganisationPages(int employees, int branches)
{
    const loopback::TContactsScript org = loopback::TLoopbackContacts::Organisation(employees, branches);
    std::vector<std::vector<uint8_t>> pages = loopback::BranchPages(org.Branches, static_cast<int>(org.Branches.size()), 0);
    for (auto& p : loopback::FriendListPages(org.Friends, static_cast<int>(org.Friends.size()), 0)) pages.push_back(std::move(p));
    TBotEncrypty cipher;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cipher.SetSessionKey(key);
    for (auto& p : pages) cipher.Encrypt(p.data(), 0, static_cast<int>(p.size()));
    return pages;
}

// The floor under building the tree, written here once and kept fixed (the project's own
// parse moves as it is tuned, and a figure divided by it would move with it): every page
// deciphered word by word as the link cipher runs (P[i] = C[i] ^ C[i-1] ^ K[i mod 8], then
// each key byte takes the sum of its lane's plain bytes, end-around carry), its three 16-bit
// fields skipped, the rest turned from GBK into UTF-8 by iconv and split at line ends into
// strings. Milliseconds.
double FixedParseMs(const std::vector<std::vector<uint8_t>>& wire, size_t& items)
{
    const auto start = Clock::now();
    uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    iconv_t gbk = iconv_open("UTF-8", "GBK");
    std::vector<uint8_t> body;
    std::string utf8;
    std::vector<std::string> lines;
    items = 0;
    for (const auto& page : wire) {
        body.resize(page.size());
        uint64_t k;
        std::memcpy(&k, key, 8);
        uint64_t sums[8] = {}, previous = 0;
        size_t i = 0;
        for (; i + 8 <= page.size(); i += 8) {
            uint64_t c;
            std::memcpy(&c, page.data() + i, 8);
            const uint64_t plain = c ^ ((c << 8) | previous) ^ k;
            std::memcpy(body.data() + i, &plain, 8);
            for (int j = 0; j < 8; ++j)
                sums[j] += (plain >> (8 * j)) & 0xFF;
            previous = c >> 56;
        }
        for (int lane = 0; i < page.size(); ++i, ++lane) {
            body[i] = static_cast<uint8_t>(page[i] ^ previous ^ key[lane]);
            sums[lane] += body[i];
            previous = page[i];
        }
        for (int j = 0; j < 8; ++j) {
            const uint64_t total = key[j] + sums[j];
            key[j] = total == 0 ? 0 : static_cast<uint8_t>((total - 1) % 255 + 1);
        }
        if (body.size() < 6)
            continue;
        utf8.resize((body.size() - 6) * 2 + 8);
        char* in = reinterpret_cast<char*>(body.data()) + 6;
        size_t inLeft = body.size() - 6;
        char* out = utf8.data();
        size_t outLeft = utf8.size();
        iconv(gbk, &in, &inLeft, &out, &outLeft);
        utf8.resize(utf8.size() - outLeft);
        lines.clear();
        size_t from = 0;
        for (;;) {
            const size_t lf = utf8.find('\n', from);
            size_t end = lf == std::string::npos ? utf8.size() : lf;
            if (end > from && utf8[end - 1] == '\r')
                --end;
            lines.emplace_back(utf8, from, end - from);
            if (lf == std::string::npos)
                break;
            from = lf + 1;
        }
        items += lines.size();
    }
    iconv_close(gbk);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The project's own parse of the same bytes (its cipher, frame reader and list splitter),
// printed beside the fixed one to show where the client's time goes.
double ProjectParseMs(const std::vector<std::vector<uint8_t>>& wire, size_t& items)
{
    const auto start = Clock::now();
    TBotEncrypty cipher;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cipher.SetSessionKey(key);
    items = 0;
    for (const auto& page : wire) {
        std::vector<uint8_t> body = page;
        cipher.Decrypt(body.data(), 0, static_cast<int>(body.size()));
        TFrameReader reader(body);
        reader.U16();
        reader.U16();
        reader.U16();
        items += SplitList(reader.RestText()).size();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int employees = small ? 2000 : 50000;
    const int branches = small ? 20 : 500;

    int portPipe[2], quitPipe[2];
    if (pipe(portPipe) != 0 || pipe(quitPipe) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(portPipe[0]);
        close(quitPipe[1]);
        Serve(employees, branches, portPipe[1], quitPipe[0]);
    }
    close(portPipe[1]);
    close(quitPipe[0]);
    uint16_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

    int status = 1;
    platform::SetMainThread();
    auto folder = std::make_unique<testsupport::TProgramFolder>("orgbench");
    const auto wire = OrganisationPages(employees, branches);
    const long before = CurrentRssKb();
    bool complete = true;
    double friendListGapMs = 0;
    size_t friends = 0, branchCount = 0, items = 0;
    // One login: a fresh client each time, the per-user folder as the last one left it.
    auto login = [&]() -> double {
        TTalvaneClientOptions options;
        options.DetectDevicesOnCreate = false;
        TTalvaneClient client(options);
        client.Settings().SetLoginServerAddress("127.0.0.1");
        client.Settings().SetLoginServerPort(port);
        bool failed = false, incomplete = false, blacklist = false;
        platform::Tick friendListTick = 0, lastTick = 0;
        client.Session().OnLoginFailed = [&](TTalvaneClient&, const std::exception&) { failed = true; };
        client.Session().OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string&) {
            failed = failed || type != rtLoginOK;
        };
        client.Contacts().OnListIncomplete = [&](TTalvaneClient&, const std::string&, int, int) { incomplete = true; };
        client.Contacts().OnGettedFriendList = [&](TTalvaneClient&) { friendListTick = platform::GetTickCount64(); };
        client.Contacts().OnGettedBlacklists = [&](TTalvaneClient&) {
            lastTick = platform::GetTickCount64();
            blacklist = true;
        };
        const auto start = Clock::now();
        client.Session().Login("benchuser", "pw", stOnline, "", false);
        platform::ProcessMessagesFor(600000, [&] { return blacklist || failed; });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        friends = client.Contacts().Friends().Count();
        branchCount = client.Contacts().Branches().Count();
        complete = complete && blacklist && !incomplete && friends == static_cast<size_t>(employees) + 1 &&
            branchCount == static_cast<size_t>(branches);
        friendListGapMs = lastTick - friendListTick;
        client.Session().Logout();
        platform::ProcessMessagesFor(2000, [&] { return !client.Connected() && !client.Session().ConnectThread; });
        return ms;
    };
    const int rounds = small ? 3 : 5;
    login();    // warms the caches, as a user's second login would find them
    size_t projectItems = 0;
    std::vector<double> projectMs;
    const benchsupport::TInterleaved r = benchsupport::Interleave(rounds, login, [&] {
        projectMs.push_back(ProjectParseMs(wire, projectItems));
        return FixedParseMs(wire, items);
    });
    if (complete && items != projectItems) {
        std::fprintf(stderr, "the fixed parse found %zu items, the project's %zu\n", items, projectItems);
        complete = false;
    }
    if (complete) {
        std::printf("organisation: %d employees in %d branches (friend list of %zu records)\n", employees, branches, friends);
        std::printf("login to last list event:          %8.1f ms (friend list complete %.0f ms before it)\n", r.figure,
            friendListGapMs);
        std::printf("the same bytes through the bench's fixed parse: %6.1f ms (%zu items in %zu pages); the project's own "
                    "parse %6.1f ms\n",
            r.baseline, items, wire.size(), benchsupport::Median(projectMs));
        std::printf("median of %d rounds' ratios, login / fixed parse: %.1fx\n", rounds, r.ratio);
        benchsupport::Goal("login / fixed parse", r.ratio, true, 3.0);
        std::printf("client memory: %ld KB resident before login, peak %ld KB (%.0f bytes per employee)\n", before,
            PeakRssKb(), 1024.0 * static_cast<double>(PeakRssKb() - before) / employees);
        status = 0;
    } else {
        std::fprintf(stderr, "the organisation did not arrive complete (%zu friends, %zu branches)\n", friends, branchCount);
    }
    // The socket threads (the peer listeners' included) end before the program does.
    platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    folder.reset();
    close(quitPipe[1]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    return status;
}
