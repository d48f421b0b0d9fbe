// A resumed download against a real HTTP server on the loopback: whatever the server answers
// to the range, the result's file length is the file's, and a 206 that does not name the
// asked range is never taken as the rest of the file, also when it carries no body.
#include "platform/Http.h"
#include "platform/HttpResume.h"
#include "tests/support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace platform;

TEST(HttpResume, AnAnswerThatDoesNotNameTheRangeStartsTheFileAgain)
{
    SetUpHttpLibrary();
    struct Case {
        const char* name;
        int status;
        std::vector<std::string> headers;
        std::string body;
        bool restarted;
        int64_t fileBytes;
    } cases[] = {
        { "the range asked for", 206, { "Content-Range: bytes 4-7/8" }, "4567", false, 8 },
        { "another range, no body", 206, { "Content-Range: bytes 0-0/8" }, "", true, 0 },
        { "a range that does not read, no body", 206, { "Content-Range: byt4567" }, "", true, 0 },
        { "no range, no body", 206, {}, "", true, 0 },
        { "the whole file again", 200, {}, "abcdefgh", true, 8 },
    };
    HttpTestServer server;
    char tmpl[] = "/tmp/http-resume-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    for (const Case& c : cases) {
        HttpTestServer::Response response;
        response.status = c.status;
        response.reason = c.status == 206 ? "Partial Content" : "OK";
        response.headers = c.headers;
        response.body = c.body;
        server.Set("/f.bin", response);
        const std::string path = folder + "/f.bin";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123ZZ", 6), 6) << "four bytes kept, then what a resume must not keep";
        HttpResumeRequest request;
        request.url = server.Url("/f.bin");
        request.offset = 4;
        request.knownTotal = 8;
        const HttpResumeResult r = HttpFetchResuming(fd, request);
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.restarted, c.restarted) << c.name;
        EXPECT_EQ(r.fileBytes, c.fileBytes) << c.name;
        EXPECT_EQ(int64_t(st.st_size), r.fileBytes) << c.name;
    }
    ::unlink((folder + "/f.bin").c_str());
    ::rmdir(folder.c_str());
}
