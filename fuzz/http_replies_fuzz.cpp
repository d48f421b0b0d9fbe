// What an HTTP or POP3 server answers, as the client's own transfers read it over a real
// loopback connection: the header and body callbacks of a download, the range check of a
// resumed download (a 206 must name exactly the asked range), and the answer lines of a
// mail count with the count taken from STAT. Whatever the bytes, a transfer ends in a
// result, a file never grows past what was announced, and a count is never negative.
// Redirects are off: an answer must not send the client to another host.
// Input: [choice] then the server's reply. Choice % 4: 0 a download, 1 a resumed download
// from byte 4 of a 16-byte file, 2 a resumed download from 0, 3 a mail count.
#include "fuzz/FuzzReplyServer.h"
#include "platform/Http.h"
#include "platform/HttpResume.h"
#include "platform/Pop3Client.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

std::string Folder()
{
    static const std::string folder = [] {
        char tmpl[] = "/tmp/talvane-http-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made) + "/";
    }();
    return folder;
}

fuzzsession::TReplyServer& Server()
{
    static auto* server = new fuzzsession::TReplyServer();
    return *server;
}

platform::HttpDownloadOptions Options()
{
    platform::HttpDownloadOptions o;
    o.connectTimeoutMs = 2000;
    o.stallTimeoutMs = 2000;
    o.maxRedirects = 0;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) return 0;
    fuzzsession::TReplyServer& server = Server();
    server.SetReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    switch (data[0] % 4) {
    case 0: {
        const std::string file = Folder() + "download.bin";
        platform::HttpDownloadOptions o = Options();
        o.maxBytes = 1 << 20;
        const platform::HttpResult r = platform::HttpDownloadToFile(base + "/file.bin", file, o);
        std::error_code ec;
        if (r.ok && std::filesystem::file_size(file, ec) != static_cast<uintmax_t>(r.bytes)) __builtin_trap();
        std::filesystem::remove(file, ec);
        break;
    }
    case 1:
    case 2: {
        const std::string file = Folder() + "resume.bin";
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        const bool fromMiddle = data[0] % 4 == 1;
        if (::write(fd, "0123456789abcdef", 16) != 16) std::abort();
        platform::HttpResumeRequest request;
        request.url = base + "/resume.bin";
        request.offset = fromMiddle ? 4 : 0;
        request.knownTotal = fromMiddle ? 16 : -1;
        request.options = Options();
        const platform::HttpResumeResult r = platform::HttpFetchResuming(fd, request);
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        // A resumed file that was announced a whole size never holds more than that.
        if (r.ok && r.total >= 0 && st.st_size > r.total) __builtin_trap();
        if (r.ok && r.fileBytes != st.st_size) __builtin_trap();
        break;
    }
    default: {
        platform::Pop3Account account;
        account.host = "127.0.0.1";
        account.port = server.Port();
        account.user = "alice";
        account.password = "secret";
        account.timeoutMs = 2000;
        const platform::Pop3Result r = platform::CountPop3Mail(account);
        if (r.outcome == platform::Pop3Outcome::Counted && r.count < 0) __builtin_trap();
        break;
    }
    }
    return 0;
}
