// The downloader thread against a real HTTP server on the loopback: small and large files,
// resuming where the server honours the range and starting again where it does not (or
// answers the wrong range), a server that goes away mid-way, a wrong length, a redirect, a
// refused scheme and a stop. A failed download never leaves a file under the final name.
#include "ui/windows/download/logic/FileDownloader.h"

#include "platform/MainThread.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace talvane::windows;
namespace fs = std::filesystem;
using testsupport::ReadFile;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds the body the server is expected to send. A byte depends on its position alone, so
// Generated(kept) is also the right start of a longer file, which the resume tests rely on.
std::string Generated(uint64_t n, uint64_t from = 0)
{
    std::string s(size_t(n), '\0');
    for (uint64_t i = 0; i < n; ++i)
        s[size_t(i)] = HttpTestServer::GeneratedByte(from + i);
    return s;
}

// Holds one server, one temporary folder and the reports of the running download. The report list
// has no lock: it is filled while the test processes messages, so a test that waits without
// pumping them sees nothing arrive.
class FileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        // mkdtemp writes the real name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/dlthreadXXXXXX";
        folder = std::string(mkdtemp(tmpl)) + "/";
        job.PartialPath = folder + "file.bin.temp";
        job.FinalPath = folder + "file.bin";
        // Short pauses keep the retry tests quick. The logged text still speaks of 3 seconds, as
        // it does not follow this setting.
        settings.RetryPauseMs = 30;
        settings.ProgressEveryMs = 50;
    }
    void TearDown() override
    {
        // The downloader goes first, then messages still queued are handled while the fixture they
        // refer to exists, and last the folder it wrote to is removed.
        downloader.reset();
        platform::ProcessMessagesFor(50);
        fs::remove_all(folder);
    }
    // Runs the download until it completes or fails.
    bool Run(uint32_t ms = 20000)
    {
        downloader = std::make_unique<TTalvaneFileDownloader>(job, settings, TDownloadTexts {},
            [this](const TDownloadReport& r) { reports.push_back(r); }, nullptr);
        downloader->Start();
        // False means the time ran out before a final report; the downloader may then still be
        // running.
        return platform::ProcessMessagesFor(ms, [this] { return Ended(); });
    }
    bool Ended() const
    {
        // Looks at the newest report alone. A second run in one test must clear the list first, or
        // the old final report would end the wait at once.
        return !reports.empty()
            && (reports.back().Kind == TDownloadReport::Completed || reports.back().Kind == TDownloadReport::Failed);
    }
    // Needs at least one report, as back() on an empty vector is undefined; call it after a wait
    // that succeeded.
    const TDownloadReport& Last() const { return reports.back(); }
    // With no text given, find returns 0 for each report, so the kind alone decides.
    int Count(TDownloadReport::TKind kind, const std::string& containing = {}) const
    {
        int n = 0;
        for (const auto& r : reports)
            n += r.Kind == kind && r.Text.find(containing) != std::string::npos;
        return n;
    }
    // Gives one entry per request in order of arrival, empty where no range was asked for, so its
    // indexes match those of server.Requests().
    std::vector<std::string> RangeHeaders()
    {
        std::vector<std::string> out;
        for (const std::string& head : server.Requests()) {
            const size_t at = head.find("Range: ");
            out.push_back(at == std::string::npos ? "" : head.substr(at, head.find("\r\n", at) - at));
        }
        return out;
    }

    HttpTestServer server;
    std::string folder;
    TDownloadJob job;
    TDownloaderSettings settings;
    std::vector<TDownloadReport> reports;
    std::unique_ptr<TTalvaneFileDownloader> downloader;
};

TEST_F(FileDownloaderTest, SmallAndLargeFilesArriveWhole)
{
    const std::pair<const char*, uint64_t> files[] = { { "/small.txt", 5 }, { "/empty", 0 }, { "/large.bin", 24 << 20 } };
    for (const auto& [path, size] : files) {
        server.Set(path, { .generatedSize = size });
        job.URL = server.Url(path);
        // -1 is a size not yet known and 0 received bytes means a fresh start; both are set again
        // for each file.
        job.FileSize = -1;
        job.ReceivedSize = 0;
        reports.clear();
        ASSERT_TRUE(Run()) << path;
        ASSERT_EQ(Last().Kind, TDownloadReport::Completed) << path << " " << Last().Text;
        EXPECT_EQ(Last().FileSize, int64_t(size)) << path;
        EXPECT_EQ(Last().ReceivedSize, int64_t(size)) << path;
        // Compared inside EXPECT_TRUE so that a mismatch does not print 24 MB of bytes.
        EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(size)) << path;
        EXPECT_FALSE(fs::exists(job.PartialPath)) << path;
        fs::remove(job.FinalPath);
    }
    const std::string head = server.Requests().back();
    for (const char* h : { "Pragma: no-cache", "Cache-Control: no-cache", "Cookie: ES_ZIP_ZGF=5" })
        EXPECT_NE(head.find(h), std::string::npos) << h;
    // Without a referring page the header goes out empty.
    EXPECT_TRUE(head.find("\r\nReferer:\r\n") != std::string::npos || head.find("\r\nReferer: \r\n") != std::string::npos)
        << head;
    EXPECT_EQ(head.find("Range:"), std::string::npos);
}

TEST_F(FileDownloaderTest, ResumeTakesTheRestOnlyWhenTheServerHonoursTheRange)
{
    const uint64_t size = 300000, kept = 120000;
    struct Case {
        const char* name;
        HttpTestServer::Response response;
        bool resumed;
    } cases[] = {
        { "honoured", { .ranges = true, .generatedSize = size }, true },
        { "ignored: 200 with the whole file", { .generatedSize = size }, false },
        { "wrong range: 206 from byte 0", { .wrongRange = true, .generatedSize = size }, false },
    };
    for (auto& c : cases) {
        server.Set("/r.bin", c.response);
        // The server keeps the requests of earlier cases too, so this is the index of this case's
        // first one.
        const size_t before = server.Requests().size();
        // Bytes kept from before, the tail of the file holding garbage a resume must not keep.
        testsupport::WriteFile(job.PartialPath, Generated(kept) + std::string(500, 'Z'));
        job.URL = server.Url("/r.bin");
        job.FileSize = int64_t(size);
        job.ReceivedSize = int64_t(kept);
        job.FromURL = "http://referrer.example/page\r\nX-Injected: 1";
        reports.clear();
        ASSERT_TRUE(Run()) << c.name;
        ASSERT_EQ(Last().Kind, TDownloadReport::Completed) << c.name << " " << Last().Text;
        EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(size)) << c.name;
        const auto ranges = RangeHeaders();
        // The partial file is 120500 bytes long, yet the range starts at 120000: the count in the
        // job decides, not the file's length.
        EXPECT_EQ(ranges[before], "Range: bytes=120000-") << c.name;
        // A proper partial answer needs a single request, and a wrong range must lead to one
        // without a range. For the plain 200 the number of requests is left open.
        if (c.resumed) {
            EXPECT_EQ(ranges.size(), before + 1) << c.name;
        } else if (c.response.wrongRange) {
            EXPECT_EQ(ranges.back(), "") << c.name << ": asked again without a range";
        }
        const std::string head = server.Requests()[before];
        // The line break in the referring page is dropped and the rest stays on the same line, so
        // it cannot become a header of its own.
        EXPECT_NE(head.find("Referer: http://referrer.example/pageX-Injected: 1\r\n"), std::string::npos) << c.name;
        fs::remove(job.FinalPath);
    }
}

TEST_F(FileDownloaderTest, APartialFileThatWentMissingStartsAgain)
{
    server.Set("/m.bin", { .ranges = true, .generatedSize = 5000 });
    job.URL = server.Url("/m.bin");
    job.FileSize = 5000;
    job.ReceivedSize = 3000;   // but no partial file
    ASSERT_TRUE(Run());
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed);
    EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(5000));
    // A single request without a range: the missing file was noticed before the server was asked.
    EXPECT_EQ(RangeHeaders(), std::vector<std::string> { "" });
}

TEST_F(FileDownloaderTest, ServerCutMidWayResumesOnTheNextAttempt)
{
    // The first answer breaks off after 40000 of 100000 bytes; cutTimes = 1 lets the second go
    // through.
    server.Set("/cut.bin", { .cutAfter = 40000, .ranges = true, .cutTimes = 1, .generatedSize = 100000 });
    job.URL = server.Url("/cut.bin");
    ASSERT_TRUE(Run());
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed) << Last().Text;
    EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(100000));
    EXPECT_EQ(Count(TDownloadReport::Log, "3秒后重试..."), 1);
    // The failed attempt's bytes are not counted: the next one asks from where the attempt began.
    EXPECT_EQ(RangeHeaders(), (std::vector<std::string> { "", "" }));
}

TEST_F(FileDownloaderTest, ServerGoneFailsAfterFiveAttemptsWithoutAFinalFile)
{
    // A server of its own, so that it can be destroyed in mid-transfer while the download is still
    // reading from it.
    auto gone = std::make_unique<HttpTestServer>();
    gone->Set("/slow.bin", { .chunkSize = 1000, .chunkDelayMs = 5, .generatedSize = 400000 });
    job.URL = gone->Url("/slow.bin");
    downloader = std::make_unique<TTalvaneFileDownloader>(job, settings, TDownloadTexts {},
        [this](const TDownloadReport& r) { reports.push_back(r); }, nullptr);
    downloader->Start();
    ASSERT_TRUE(platform::ProcessMessagesFor(10000, [this] {
        return !reports.empty() && reports.back().ReceivedSize > 10000;
    }));
    gone.reset();
    ASSERT_TRUE(platform::ProcessMessagesFor(20000, [this] { return Ended(); }));
    EXPECT_EQ(Last().Kind, TDownloadReport::Failed);
    EXPECT_NE(Last().Text.find("下载失败。"), std::string::npos);
    // Five attempts have four pauses between them; the last failure logs none.
    EXPECT_EQ(Count(TDownloadReport::Log, "3秒后重试..."), 4);
    EXPECT_FALSE(fs::exists(job.FinalPath));
    EXPECT_TRUE(fs::exists(job.PartialPath)) << "kept for a later resume";
}

TEST_F(FileDownloaderTest, WrongLengthIsAFailureNotAFile)
{
    // No attempt at the first case gets its full 1000 bytes. In the second the error page has a
    // body of its own, which must not be saved as the file.
    struct Case {
        const char* name;
        HttpTestServer::Response response;
    } cases[] = {
        { "shorter than announced", { .body = std::string(1000, 'a'), .cutAfter = 600 } },
        { "not found", { .status = 404, .reason = "Not Found", .body = "<html>gone</html>" } },
    };
    for (auto& c : cases) {
        server.Set("/w.bin", c.response);
        job.URL = server.Url("/w.bin");
        job.FileSize = -1;
        job.ReceivedSize = 0;
        reports.clear();
        ASSERT_TRUE(Run()) << c.name;
        EXPECT_EQ(Last().Kind, TDownloadReport::Failed) << c.name;
        EXPECT_FALSE(fs::exists(job.FinalPath)) << c.name;
    }
    // Last() still belongs to the 404 case, the last one in the table.
    EXPECT_NE(Last().Text.find("404 Not Found"), std::string::npos) << Last().Text;

    // A stored size the server's file no longer has: the file starts again at its new size.
    server.Set("/w.bin", { .ranges = true, .generatedSize = 7000 });
    testsupport::WriteFile(job.PartialPath, Generated(2000));
    // The 2000 kept bytes do match the server's file; what differs is the size, 9000 stored
    // against 7000 now.
    job.FileSize = 9000;
    job.ReceivedSize = 2000;
    reports.clear();
    ASSERT_TRUE(Run());
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed) << Last().Text;
    EXPECT_EQ(Last().FileSize, 7000);
    EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(7000));
}

TEST_F(FileDownloaderTest, RedirectIsFollowedAndLogged)
{
    server.Set("/old", { .status = 302, .reason = "Found", .body = "moved", .headers = { "Location: /new.bin" } });
    server.Set("/new.bin", { .body = "the file" });
    job.URL = server.Url("/old");
    ASSERT_TRUE(Run());
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed);
    EXPECT_EQ(ReadFile(job.FinalPath), "the file");
    // The header held the relative /new.bin, but the log shows the full address.
    EXPECT_EQ(Count(TDownloadReport::Log, "Redirect:" + server.Url("/new.bin")), 1);
    EXPECT_EQ(Count(TDownloadReport::Log, "HTTP/1.1 302 Found"), 1);

    // A redirect to a scheme a mission may not fetch goes nowhere.
    server.Set("/evil", { .status = 302, .reason = "Found", .headers = { "Location: file:///etc/passwd" } });
    job.URL = server.Url("/evil");
    reports.clear();
    // Takes away the file of the first half, so the check at the end speaks for this run.
    fs::remove(job.FinalPath);
    settings.MaxAttempts = 1;
    ASSERT_TRUE(Run());
    EXPECT_EQ(Last().Kind, TDownloadReport::Failed);
    EXPECT_FALSE(fs::exists(job.FinalPath));
}

TEST_F(FileDownloaderTest, StopEndsAtOnceAndReportsNothingMore)
{
    // 1000 pieces 5 ms apart need about five seconds, so the stop comes well before the end.
    server.Set("/slow.bin", { .chunkSize = 2000, .chunkDelayMs = 5, .generatedSize = 2000000 });
    job.URL = server.Url("/slow.bin");
    downloader = std::make_unique<TTalvaneFileDownloader>(job, settings, TDownloadTexts {},
        [this](const TDownloadReport& r) { reports.push_back(r); }, nullptr);
    downloader->Start();
    ASSERT_TRUE(platform::ProcessMessagesFor(10000, [this] { return !reports.empty() && reports.back().ReceivedSize > 0; }));
    downloader->Stop();
    // Taken before messages are processed again, so a report already queued when Stop was called
    // must be dropped as well.
    const size_t seen = reports.size();
    platform::ProcessMessagesFor(1500, [this] { return !downloader->Running(); });
    EXPECT_FALSE(downloader->Running());
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(reports.size(), seen);
    EXPECT_FALSE(fs::exists(job.FinalPath));
    EXPECT_TRUE(fs::exists(job.PartialPath));
}

TEST_F(FileDownloaderTest, ProgressReachesTheMainThreadAtMostTwiceASecond)
{
    // About a second and a half of transfer in many small pieces.
    server.Set("/steady.bin", { .chunkSize = 1000, .chunkDelayMs = 10, .generatedSize = 150000 });
    job.URL = server.Url("/steady.bin");
    // About 1.5 seconds at one report per 500 ms gives 1 + 3 = 4, so the bounds of 2 and 6 leave
    // room for a slow machine.
    settings.ProgressEveryMs = 500;
    ASSERT_TRUE(Run());
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed);
    // One at the start of the body, then one per half second at most.
    EXPECT_LE(Count(TDownloadReport::Progress), 6);
    EXPECT_GE(Count(TDownloadReport::Progress), 2);
}

TEST_F(FileDownloaderTest, ANewThreadWaitsForTheStoppedOneBeforeTouchingTheFile)
{
    server.Set("/slow.bin", { .chunkSize = 4000, .chunkDelayMs = 2, .ranges = true, .generatedSize = 200000 });
    job.URL = server.Url("/slow.bin");
    // Both downloaders write the same partial path and share this lock; the second must not touch
    // the file until the first lets go.
    auto lock = std::make_shared<std::mutex>();
    auto first = std::make_unique<TTalvaneFileDownloader>(job, settings, TDownloadTexts {},
        [](const TDownloadReport&) {}, lock);
    first->Start();
    platform::ProcessMessagesFor(100);
    // Returns while the first thread may still be writing, which is the overlap under test.
    first->Stop();
    downloader = std::make_unique<TTalvaneFileDownloader>(job, settings, TDownloadTexts {},
        [this](const TDownloadReport& r) { reports.push_back(r); }, lock);
    downloader->Start();
    ASSERT_TRUE(platform::ProcessMessagesFor(20000, [this] { return Ended(); }));
    ASSERT_EQ(Last().Kind, TDownloadReport::Completed);
    // Mixed writes from the two threads would show up as wrong bytes here.
    EXPECT_TRUE(ReadFile(job.FinalPath) == Generated(200000));
}

} // namespace
