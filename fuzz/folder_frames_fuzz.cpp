// Folder-transfer frames (224 listings, 215-218 items, 219-223 answers) over arbitrary bytes,
// to a client that has accepted an offer from "peer" and offered one to "peer" itself.
// Whatever arrives, nothing is made outside the receiving folder and no file made there is
// executable.
// Input: a plain frame stream (type, 16-bit length, body), as the dispatcher cuts it.
#include "core/net/ServerDispatcher.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
namespace fs = std::filesystem;

namespace {

std::string Folder()
{
    static std::string folder = [] {
        char tmpl[] = "/tmp/folder_frames_fuzz.XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            std::abort();
        static std::string path = made;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(path, ec);
        });
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = Folder();
    const std::string root = folder + "/root";
    fs::create_directories(root);
    TPtoPBoxHost boxHost;
    boxHost.OwnLoginName = [] { return std::string("me"); };
    TPtoPBoxList boxes(boxHost);
    TFastStreamRegistry streams(boxes, TFastStreamHost {});
    TTalvaneFolderService service(streams);
    service.PauseMs = 0;
    service.FreeSpace = [](const std::string&) { return int64_t(-1); };
    TServerDispatcher d(TCipherRule::Plain);
    service.RegisterHandlers(d);

    auto in = service.Create(3, 77, false, { "peer" }, "");
    in->RootFolder = root;
    auto t = streams.Create<TTalvaneFolderFileTransmitter>(*in, "peer", false);
    in->FileTransmitters.emplace_back("peer", t);
    auto out = service.Create(0, 0, true, { "peer" }, "");

    TFrameBuffer buffer;
    buffer.Append(data, size);
    d.Dispatch(buffer);

    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "root")
            std::abort();
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
            std::abort();
    }
    service.FreeAll();
    streams.FreeAll();
    fs::remove_all(root, ec);
    return 0;
}
