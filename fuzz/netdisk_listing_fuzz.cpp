// Network-disk replies as the server sends them: a stream of frames through the frame scan
// and every reply decoder, listing texts through the listing walk, the whole input as a
// listing text and a delete list of its own, and the same stream through the disk client's
// dispatcher, which builds and changes its directory tree from it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "core/disk/TalvaneNetWorkDiskProtocol.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    ParseNWDListingText(whole, 100000);
    ParseNWDDeleteList(whole);
    ParseNWDDateTime(whole);

    size_t pos = 0;
    while (size - pos >= kNWDHeaderSize) {
        uint8_t type = 0;
        size_t length = 0;
        if (ScanNetWorkDiskFrame(data + pos, size - pos, type, length) != TNWDFrameScan::Complete)
            break;
        const uint8_t* body = data + pos + kNWDHeaderSize;
        const size_t bodyLength = length - kNWDHeaderSize;
        pos += length;
        switch (type) {
        case nwdLogin:
            DecodeNWDLoginReply(body, bodyLength);
            break;
        case nwdList:
            if (auto part = DecodeNWDListingPart(body, bodyLength))
                ParseNWDListingText(part->text, 100000);
            break;
        case nwdDelete:
            ParseNWDDeleteList(std::string_view(reinterpret_cast<const char*>(body), bodyLength));
            break;
        case nwdNewDirectory:
            DecodeNWDNewDirReply(body, bodyLength);
            break;
        case nwdRename:
        case nwdShare:
            DecodeNWDItemReply(body, bodyLength);
            break;
        case nwdUsedSpace:
        case nwdDiskFull:
            DecodeNWDUsedSize(body, bodyLength);
            break;
        default:
            break;
        }
    }

    // The client, fed in two halves so frames split across reads are taken as the socket
    // layer would hand them over.
    TTalvaneNetWorkDiskClient client;
    int events = 0;
    client.OnDirectoryListReady = [&](TTalvaneNetWorkDiskClient*) { ++events; };
    client.OnDeleteResult = [&](TTalvaneNetWorkDiskClient*, const std::string&) { ++events; };
    std::vector<uint8_t> buffer;
    const size_t half = size / 2;
    for (const auto& [from, to] : { std::pair<size_t, size_t> { 0, half }, { half, size } }) {
        buffer.insert(buffer.end(), data + from, data + to);
        bool malformed = false;
        const size_t taken = client.DispatchReplies(buffer.data(), buffer.size(), malformed);
        if (malformed)
            break;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(taken));
    }
    // The tree must still be whole: every object reachable from the root is registered.
    size_t reachable = 0;
    std::vector<TTalvaneNetWorkDiskDirectory*> pending { client.RootDirectory() };
    while (!pending.empty()) {
        auto* d = pending.back();
        pending.pop_back();
        ++reachable;
        reachable += d->Files.size();
        for (auto& sub : d->SubDirectories)
            pending.push_back(sub.get());
    }
    if (reachable != client.Tree().ObjectCount())
        __builtin_trap();
    return 0;
}
