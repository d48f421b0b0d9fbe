/*
 * Checks downloading over HTTP at two levels, against servers and proxies on the loopback address.
 * The lower level is a blocking function that writes one address to one file and returns a result.
 * Its tests cover redirects, failures, size limits, cancelling and proxies, and look at the folder
 * afterwards for leftovers. The upper level is an object that accepts many downloads and reports
 * through callbacks. Those callbacks arrive while the test pumps the main thread, so each of these
 * tests starts downloads, pumps until enough completions are recorded and then compares. Callback
 * targets are declared before the object so that they outlive it.
 */
#include "core/files/DownloadFileFromWeb.h"
#include "tests/support/HttpTestServer.h"
#include "platform/MainThread.h"
#include "tests/support/ProxyServers.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvane;
using platform::HttpDownloadEvents;
using platform::HttpDownloadOptions;
using platform::HttpDownloadToFile;
namespace fs = std::filesystem;

// Responses are written with designated initializers naming only what each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using testsupport::ReadFile;

namespace {

// A fresh folder for one test, removed with its content by the destructor. Declare it before a
// server or proxy that uses files in it, because locals are destroyed in reverse order and the
// process then ends first.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/downtestXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Every name in the folder (temporary files included).
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they can be
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Makes a repeatable pattern that begins a, h, o, v, c. As 7 and 26 have no common factor, it
// repeats only after 26 bytes, so a lost or repeated chunk of 10,000 bytes shifts the letters and
// shows up in the comparison.
std::string Body(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + i * 7 % 26);
    return s;
}

// tinyproxy on a free loopback port, optionally with Basic authorisation.
class Tinyproxy {
public:
    // Writes a configuration, starts the program as a child process and waits until the port
    // answers. On failure the public port is 0, which callers test before they use the proxy.
    Tinyproxy(const std::string& dir, const std::string& user, const std::string& password)
    {
        port = FreeLoopbackPort();
        std::string conf = dir + "/tinyproxy.conf";
        std::ofstream out(conf);
        out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
            << "LogLevel Critical\n";
        if (!user.empty())
            out << "BasicAuth " << user << " " << password << "\n";
        // Closing flushes the configuration to disk before the fork, so the child finds a complete
        // file.
        out.close();
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The -d option keeps tinyproxy in the foreground, so pid_ stays the ID of the proxy
            // itself and the destructor can stop it.
            execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit leaves at once, without
            // running the exit handlers or flushing the output buffers inherited from the test
            // process.
            _exit(127);
        }
        if (pid_ < 0 || !WaitForPort(port, 20000))
            port = 0;
    }
    ~Tinyproxy()
    {
        // The check matters because pid_ is -1 when the fork failed, and kill with -1 would signal
        // every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the child, so that no zombie remains and the proxy has ended before its
            // folder is removed.
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port = 0;

private:
    pid_t pid_ = -1;
};

} // namespace

// ---- the platform download ----

TEST(HttpDownload, WritesTheBodyAndReportsBeginWorkEnd)
{
    HttpTestServer server;
    TempDir dir;
    std::string body = Body(200000);
    server.Set("/big.bin", {.body = body, .chunkSize = 10000});
    // The total starts at -1 so that a begin event that never came cannot be mistaken for a
    // reported size.
    int64_t total = -1, last = 0;
    int begins = 0, ends = 0;
    bool monotonic = true;
    HttpDownloadEvents ev;
    ev.onBegin = [&](int64_t t) { total = t; ++begins; };
    // The count is the running total and not the size of a chunk: it may never fall, and its last
    // value must equal the whole body.
    ev.onWork = [&](int64_t c) { monotonic &= c >= last; last = c; };
    ev.onEnd = [&] { ++ends; };
    auto r = HttpDownloadToFile(server.Url("/big.bin"), dir / "big.bin", {}, ev);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ReadFile(dir / "big.bin"), body);
    EXPECT_EQ(total, 200000);
    EXPECT_EQ(last, 200000);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string> {"big.bin"}) << "no temporary file left";
}

TEST(HttpDownload, EmptyBodyAndRedirects)
{
    HttpTestServer server;
    TempDir dir;
    server.Set("/empty", {.body = ""});
    server.Set("/moved", {.status = 302, .reason = "Found", .headers = {"Location: /target"}});
    server.Set("/target", {.body = "here"});
    // The target is a local file, so a client that followed this redirect would copy it to the
    // destination. The checks below require both an error and no file.
    server.Set("/to-file", {.status = 302, .reason = "Found", .headers = {"Location: file:///etc/passwd"}});

    auto r = HttpDownloadToFile(server.Url("/empty"), dir / "empty");
    ASSERT_TRUE(r.ok) << r.error;
    // An empty body is a success and must still create the file.
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);

    r = HttpDownloadToFile(server.Url("/moved"), dir / "moved");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(dir / "moved"), "here");

    r = HttpDownloadToFile(server.Url("/to-file"), dir / "passwd");
    EXPECT_FALSE(r.ok) << "a redirect may lead only to http or https";
    EXPECT_FALSE(fs::exists(dir / "passwd"));
}

// A failed download leaves nothing under the final name, and an older file there stays.
TEST(HttpDownload, FailuresLeaveNoPartialFile)
{
    HttpTestServer server;
    TempDir dir;
    std::string body = Body(100000);
    // The server stops after 40,000 of 100,000 bytes, so part of the data has already arrived when
    // the failure is noticed.
    server.Set("/cut", {.body = body, .cutAfter = 40000});
    server.Set("/error", {.status = 500, .reason = "Internal Server Error", .body = "<html>oops</html>"});
    server.Set("/big", {.body = body});
    server.Set("/slow", {.body = body, .chunkSize = 1000, .chunkDelayMs = 20});

    // An empty errorPart means that the wording is not checked; the message must still not be
    // empty.
    struct Case {
        const char* what;
        std::string url;
        HttpDownloadOptions options;
        bool cancel;
        std::string errorPart;
    } cases[] = {
        {"body cut short", server.Url("/cut"), {}, false, ""},
        {"missing file", server.Url("/nothing"), {}, false, "HTTP/1.1 404 Not Found"},
        {"server error", server.Url("/error"), {}, false, "HTTP/1.1 500 Internal Server Error"},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x", {}, false, ""},
        {"larger than allowed", server.Url("/big"), {.maxBytes = 1000}, false, "File too large"},
        {"cancelled", server.Url("/slow"), {}, true, "Download cancelled"},
        {"not http", "file:///etc/hostname", {}, false, ""},
    };
    for (const auto& c : cases) {
        std::string target = dir / "target.bin";
        { std::ofstream(target) << "previous"; }
        HttpDownloadEvents ev;
        int works = 0;
        ev.onWork = [&](int64_t) { ++works; };
        // The callback is set for the cancel case alone. It asks to stop from the third progress
        // report on, well before the 100 chunks of the slow body are through.
        if (c.cancel)
            ev.cancelled = [&] { return works >= 3; };
        auto r = HttpDownloadToFile(c.url, target, c.options, ev);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        if (!c.errorPart.empty()) {
            EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.what << ": " << r.error;
        }
        EXPECT_EQ(ReadFile(target), "previous") << c.what;
        // The folder may hold nothing but the older file, which also rules out a temporary file
        // left behind by the failed attempt.
        EXPECT_EQ(dir.Names(), std::vector<std::string> {"target.bin"}) << c.what;
        fs::remove(target);
    }

    // Missing folders are not created for the caller; the download fails with its own message.
    auto r = HttpDownloadToFile(server.Url("/big"), dir / "no/such/folder/f");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Cannot create file"), std::string::npos) << r.error;
}

TEST(HttpDownload, IgnoresProxyVariablesOfTheEnvironment)
{
    HttpTestServer server;
    TempDir dir;
    server.Set("/f", {.body = "direct"});
    // Nothing listens on this port, so a client that obeyed the variables would fail to connect.
    std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    setenv("http_proxy", dead.c_str(), 1);
    setenv("HTTP_PROXY", dead.c_str(), 1);
    auto r = HttpDownloadToFile(server.Url("/f"), dir / "f");
    // The variables are removed before the first ASSERT, which returns from the function on
    // failure and would otherwise leave them set for later tests in this process.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(dir / "f"), "direct");
}

TEST(HttpDownload, ThroughAnHttpProxyWithBasicAuthorisation)
{
    TempDir dir;
    Tinyproxy proxy(dir.Path(), "user", "secret");
    if (!proxy.port)
        TALVANE_SKIP_UNLESS_CI("tinyproxy did not start");
    HttpTestServer server;
    server.Set("/f", {.body = "via proxy"});

    HttpDownloadOptions o;
    o.proxy = {platform::HttpProxyType::Http, "127.0.0.1", proxy.port, "user", "secret"};
    auto r = HttpDownloadToFile(server.Url("/f"), dir / "f", o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(dir / "f"), "via proxy");
    ASSERT_FALSE(server.Requests().empty());
    // A direct connection would deliver the same body. The name that the proxy adds to the
    // forwarded request is what shows the route taken.
    EXPECT_NE(server.Requests().back().find("tinyproxy"), std::string::npos) << "the request came through the proxy";

    // With a wrong password the proxy refuses the request. This has to count as a failed download,
    // so that its error page is not saved as the file.
    o.proxy.password = "wrong";
    r = HttpDownloadToFile(server.Url("/f"), dir / "g", o);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(dir / "g"));
}

TEST(HttpDownload, ThroughASocks5Proxy)
{
    sockettest::DanteProxy proxy(sockettest::DanteProxy::Auth::None);
    if (!proxy.Ok())
        TALVANE_SKIP_UNLESS_CI("danted did not start");
    HttpTestServer server;
    TempDir dir;
    server.Set("/f", {.body = "via socks"});
    HttpDownloadOptions o;
    // Empty user and password go with a proxy that was started without authorisation.
    o.proxy = {platform::HttpProxyType::Socks5, "127.0.0.1", uint16_t(proxy.Port()), "", ""};
    auto r = HttpDownloadToFile(server.Url("/f"), dir / "f", o);
    ASSERT_TRUE(r.ok) << r.error << "\n" << proxy.Log();
    EXPECT_EQ(ReadFile(dir / "f"), "via socks");

    // The same address through a SOCKS port where nothing listens fails cleanly.
    o.proxy.port = FreeLoopbackPort();
    r = HttpDownloadToFile(server.Url("/f"), dir / "g", o);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(dir / "g"));
}

// ---- the download object ----

class DownFileTest : public ::testing::Test {
protected:
    // Marks the thread of the test as the main thread, which IsMainThread in the callbacks is
    // compared with.
    void SetUp() override { platform::SetMainThread(); }

    // One recorded completion. The flags start as false, so a field that was not filled in fails
    // the checks for success.
    struct Done {
        std::string url, file, error;
        bool ok = false;
        bool onMain = false;
    };

    // Pumps the main thread until n completions arrived (bounded).
    bool WaitDone(const std::vector<Done>& done, size_t n, uint32_t ms = 10000)
    {
        // Callbacks run inside this pump, so the list grows while the condition is tested again.
        // The result is false when the time runs out first.
        return platform::ProcessMessagesFor(ms, [&] { return done.size() >= n; });
    }
};

TEST_F(DownFileTest, DownloadsFromARealServerAndReportsOnTheMainThread)
{
    // Separate folders for the served and the received file, so the comparison cannot read the
    // original by mistake.
    TempDir served, dir;
    std::string body = Body(5000);
    { std::ofstream(served / "head.bmp", std::ios::binary) << body; }
    PythonHttpServer server(served.Path());
    ASSERT_TRUE(server.Running());

    std::vector<Done> done;
    TDownFile down;
    down.SetOnDone([&](const std::string& url, const std::string& file, const std::string& error, bool ok) {
        done.push_back({url, file, error, ok, platform::IsMainThread()});
    });
    down.Download(server.Url("/head.bmp"), dir / "head.bmp");
    EXPECT_EQ(down.URL(), server.Url("/head.bmp"));
    EXPECT_EQ(down.FileName(), dir / "head.bmp");
    down.Download(server.Url("/missing.bmp"), dir / "missing.bmp");
    ASSERT_TRUE(WaitDone(done, 2));
    // The two downloads may finish in either order. Sorting by file puts head.bmp at index 0 and
    // missing.bmp at index 1.
    std::sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.file < b.file; });

    EXPECT_TRUE(done[0].ok);
    EXPECT_EQ(done[0].error, "");
    EXPECT_EQ(done[0].url, server.Url("/head.bmp"));
    EXPECT_TRUE(done[0].onMain);
    EXPECT_EQ(ReadFile(dir / "head.bmp"), body);

    EXPECT_FALSE(done[1].ok);
    EXPECT_NE(done[1].error.find("404"), std::string::npos) << done[1].error;
    EXPECT_FALSE(fs::exists(dir / "missing.bmp"));
    EXPECT_TRUE(done[1].onMain);
}

TEST_F(DownFileTest, ProgressOnTheMainThread)
{
    HttpTestServer server;
    TempDir dir;
    std::string body = Body(20000);
    // Ten chunks of 2,000 bytes with 40 ms between them make the transfer last long enough for
    // progress to be reported.
    server.Set("/slow", {.body = body, .chunkSize = 2000, .chunkDelayMs = 40});
    std::vector<Done> done;
    std::atomic<int> calls {0}, onMain {0};
    std::atomic<int64_t> lastTotal {0}, lastCount {0};
    TDownFile down;
    down.SetOnProgress([&](int64_t count, int64_t total, int a, int b) {
        ++calls;
        onMain += platform::IsMainThread() ? 1 : 0;
        lastTotal = total;
        lastCount = count;
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
    });
    down.SetOnDone([&](const std::string&, const std::string&, const std::string& e, bool ok) {
        done.push_back({"", "", e, ok, true});
    });
    down.Download(server.Url("/slow"), dir / "slow");
    ASSERT_TRUE(WaitDone(done, 1));
    EXPECT_TRUE(done[0].ok) << done[0].error;
    EXPECT_GE(calls.load(), 1) << "about 400 ms of transfer gives at least one report";
    EXPECT_EQ(onMain.load(), calls.load());
    EXPECT_EQ(lastTotal.load(), 20000);
    // The last report may come before the final chunk, so the count is only bounded by the total
    // and need not reach it.
    EXPECT_LE(lastCount.load(), 20000);
}

TEST_F(DownFileTest, NoProgressBeforeAHundredMillisecondsOfTheTickCount)
{
    platform::TestClock clock;  // never moves
    HttpTestServer server;
    TempDir dir;
    // Six chunks at 20 ms take about 120 ms of real time. Since the test clock stands still, no
    // interval passes for the object, and zero reports show that it uses the tick count.
    server.Set("/slow", {.body = Body(6000), .chunkSize = 1000, .chunkDelayMs = 20});
    std::vector<Done> done;
    std::atomic<int> calls {0};
    TDownFile down;
    down.SetOnProgress([&](int64_t, int64_t, int, int) { ++calls; });
    down.SetOnDone([&](const std::string&, const std::string&, const std::string&, bool ok) {
        done.push_back({"", "", "", ok, true});
    });
    down.Download(server.Url("/slow"), dir / "slow");
    ASSERT_TRUE(WaitDone(done, 1));
    EXPECT_TRUE(done[0].ok);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(DownFileTest, ManyDownloadsAtOnceAllComplete)
{
    HttpTestServer server;
    TempDir dir;
    // Three times the number that may run at once, so that two thirds have to wait for a free
    // place. Each body is different, which reveals results written to the wrong file.
    const int n = TDownFile::kMaxRunning * 3;
    for (int i = 0; i < n; ++i)
        server.Set("/f" + std::to_string(i), {.body = "file " + std::to_string(i), .chunkSize = 3, .chunkDelayMs = 5});
    std::vector<Done> done;
    TDownFile down;
    down.SetOnDone([&](const std::string& url, const std::string& file, const std::string& e, bool ok) {
        done.push_back({url, file, e, ok, true});
    });
    for (int i = 0; i < n; ++i)
        down.Download(server.Url("/f" + std::to_string(i)), dir / ("f" + std::to_string(i)));
    EXPECT_LE(down.Pending(), n);
    ASSERT_TRUE(WaitDone(done, size_t(n), 20000));
    for (const auto& d : done)
        EXPECT_TRUE(d.ok) << d.url << " " << d.error;
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(ReadFile(dir / ("f" + std::to_string(i))), "file " + std::to_string(i));
    // A completion can be reported before the object has stopped counting that download, so the
    // test keeps pumping until the count reaches zero.
    EXPECT_TRUE(platform::ProcessMessagesFor(2000, [&] { return down.Pending() == 0; }));
}

TEST_F(DownFileTest, DestroyingTheObjectCancelsWithoutReporting)
{
    HttpTestServer server;
    TempDir dir;
    // 100 chunks at 20 ms last about two seconds, so the transfer is still running when the object
    // is destroyed after 150 ms.
    server.Set("/slow", {.body = Body(100000), .chunkSize = 1000, .chunkDelayMs = 20});
    std::atomic<int> reports {0};
    {
        TDownFile down;
        down.SetOnDone([&](const std::string&, const std::string&, const std::string&, bool) { ++reports; });
        down.SetOnProgress([&](int64_t, int64_t, int, int) { ++reports; });
        down.Download(server.Url("/slow"), dir / "slow");
        platform::ProcessMessagesFor(150);
        // Progress reported while the object was alive is allowed. Resetting here leaves only what
        // arrives during or after the destructor.
        reports = 0;
    }
    // Pumps again, because a report that was already queued for the main thread would run only
    // now.
    platform::ProcessMessagesFor(300);
    EXPECT_EQ(reports.load(), 0);
    EXPECT_FALSE(fs::exists(dir / "slow"));
}

// A server that names thousands of files to fetch cannot make the client start thousands
// of threads or keep an endless queue: beyond the waiting list, requests fail at once.
TEST_F(DownFileTest, WaitingDownloadsAreBounded)
{
    HttpTestServer server;
    TempDir dir;
    // 50 chunks at 50 ms take about 2.5 seconds, so no place becomes free while the loop below
    // fills the running and waiting lists.
    server.Set("/slow", {.body = Body(50000), .chunkSize = 1000, .chunkDelayMs = 50});
    std::vector<Done> done;
    {
        TDownFile down;
        down.SetOnDone([&](const std::string& url, const std::string& file, const std::string& e, bool ok) {
            done.push_back({url, file, e, ok, true});
        });
        const size_t accepted = TDownFile::kMaxRunning + TDownFile::kMaxWaiting;
        for (size_t i = 0; i < accepted + 2; ++i)
            down.Download(server.Url("/slow"), dir / ("f" + std::to_string(i)));
        // Running and waiting downloads are both counted, but the two refused ones are not.
        EXPECT_EQ(down.Pending(), int(accepted));
        // The refusals are delivered through the pump like other completions. They arrive first
        // because the accepted downloads are still being served.
        ASSERT_TRUE(WaitDone(done, 2, 20000));
        for (const auto& d : done) {
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.error, TDownFile::kTooManyText);
        }
        // The list is filled in order of the calls, so the two refused files are the last two
        // requested, reported in that order.
        EXPECT_EQ(done[0].file, dir / ("f" + std::to_string(accepted)));
        EXPECT_EQ(done[1].file, dir / ("f" + std::to_string(accepted + 1)));
    }
    // The inner scope has ended with many downloads unfinished. This pump gives a late report the
    // chance to appear, and the list has to stay at two.
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(done.size(), 2u) << "the destroyed object reports nothing more";
}
