// Block-stream messages from a peer: the parsers of 65 to 68, the inflation of one block
// into its fixed buffer, and the block table driven by the block numbers a peer names.
// Input: byte 0 the type (65..68 taken modulo 4), byte 1 the block size choice, then the
// body as it arrives.
#include "core/streams/FastStreamTransmitter.h"

#include <cstdlib>
#include <vector>

using namespace talvane;

namespace {
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TFrame frame;
    frame.Type = static_cast<uint8_t>(mtFastStreamData + data[0] % 4);
    const uint32_t blockSize = data[1] & 1 ? 4096 : 1024;
    frame.Body.assign(data + 2, data + size);
    static TBlockInflater inflater;
    static TBlockTable table;
    try {
        switch (frame.Type) {
        case mtFastStreamData: {
            const TFastStreamData d = ParseFastStreamData(frame);
            Check(d.Data + d.Count == frame.Body.data() + frame.Body.size());
            uint8_t out[4096];
            const int got = inflater.Inflate(d.Data, d.Count, out, blockSize);
            Check(got >= -1 && got <= static_cast<int>(blockSize));
            table.Reset(1000, d.Block % 7);
            table.Set(d.Block, TBlockTable::Acknowledged);
            table.Set(d.Block % 1000, TBlockTable::Written);
            Check(table.Advance(TBlockTable::Written) <= table.Count());
            try {
                auto all = Decompress(d.Data, d.Count, blockSize);
                Check(all.size() <= blockSize);
            } catch (const TProtocolError&) {
            }
            break;
        }
        case mtFastStreamAck: {
            std::string login;
            uint32_t id, block;
            ParseFastStreamAck(frame, login, id, block);
            break;
        }
        case mtFastStreamStart: {
            const TFastStreamStart s = ParseFastStreamStart(frame);
            (void)s;
            break;
        }
        default: {
            std::string login;
            uint32_t id;
            ParseFastStreamFinished(frame, login, id);
            break;
        }
        }
    } catch (const TProtocolError&) {
    }
    return 0;
}
