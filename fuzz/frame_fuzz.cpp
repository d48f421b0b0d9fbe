// Frame splitting, the link cipher and the dispatcher over arbitrary bytes.
// Input: byte 0 options (bits 0-1 cipher rule, bit 2 handlers raise on odd first byte),
// byte 1 read size (1..256), bytes 2-9 session key, then the byte stream as it arrives.
#include "core/net/BotEncrypty.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace talvane;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ParseLikeAHandler(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    try {
        r.Byte();
        r.ShortString();
        r.U32();
        r.LongText();
        r.DateTime();
        r.IPv4();
        r.RestText();
    } catch (const TProtocolError&) {
    }
    Check(r.Position() <= frame.Body.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    const uint8_t options = data[0];
    const size_t readSize = static_cast<size_t>(data[1]) + 1;
    const uint8_t* key = data + 2;
    const uint8_t* stream = data + 10;
    const size_t streamSize = size - 10;

    // Enciphering then deciphering restores the bytes and leaves the two states equal.
    {
        TBotEncrypty a, b;
        a.SetSessionKey(key);
        b.SetSessionKey(key);
        const int count = static_cast<int>(std::min<size_t>(streamSize, 4096));
        std::vector<uint8_t> copy(stream, stream + count);
        a.Encrypt(copy.data(), 0, count);
        b.Decrypt(copy.data(), 0, count);
        // An empty copy has no buffer at all: memcmp takes no null pointer, even for 0 bytes.
        Check(count == 0 || std::memcmp(copy.data(), stream, static_cast<size_t>(count)) == 0);
        Check(std::memcmp(a.SendKey, b.RecvKey, 8) == 0);
    }

    // The same bytes as a body round-trip through the writer.
    {
        const size_t count = std::min<size_t>(streamSize, kMaxFrameBody);
        std::vector<uint8_t> frame = BuildFrame(options, stream, count);
        Check(FrameLength(frame.data()) == static_cast<int>(frame.size()));
        Check(std::memcmp(frame.data() + 3, stream, count) == 0);
    }

    TCipherRule rule = static_cast<TCipherRule>(options & 3);
    if ((options & 3) == 3)
        rule = TCipherRule::FromServer;
    TBotEncrypty cipher;
    cipher.SetSessionKey(key);
    TServerDispatcher dispatcher(rule);
    dispatcher.SetCipher(&cipher);
    const bool raise = options & 4;
    size_t dispatched = 0;
    for (int type = 0; type < 256; type += 3) {
        dispatcher.Register(static_cast<uint8_t>(type), [&](const TFrame& frame) {
            ++dispatched;
            Check(rule != TCipherRule::FromServer || IsServerDispatched(frame.Type));
            ParseLikeAHandler(frame);
            if (raise && !frame.Body.empty() && (frame.Body[0] & 1))
                throw TProtocolError("handler fails");
        });
    }

    TFrameBuffer buffer;
    for (size_t offset = 0; offset < streamSize; offset += readSize) {
        const size_t count = std::min(readSize, streamSize - offset);
        if (!buffer.Append(stream + offset, count))
            break; // a full buffer closes the link
        TDispatchResult result = dispatcher.Dispatch(buffer);
        if (result.Status != TDispatchStatus::Ok)
            break;
        // Only an incomplete frame may stay behind.
        if (buffer.DataLength() >= kFrameHeaderSize) {
            uint8_t header[3];
            buffer.PeekData(header, 0, 3);
            Check(IsValidFrameLength(FrameLength(header)) && FrameLength(header) > buffer.DataLength());
        }
    }
    Check(dispatched <= streamSize / 3 + 1);
    return 0;
}
