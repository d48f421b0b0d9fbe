// Network-disk replies as the server sends them: a stream of frames through the frame scan
// and every reply decoder, listing texts through the listing walk, and the whole input as a
// listing text and a delete list of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TalvaneNetWorkDiskProtocol.h"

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
    return 0;
}
