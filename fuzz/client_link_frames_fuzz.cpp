// Every frame a peer can send on a direct link, through the box list's own parser into the
// real link handlers of a logged-in client: chat messages, typing notices and shakes, block
// data and acknowledgements, folder steps, video and audio, remote control. The box is
// bob's user box; a receiving block stream from bob is live, so data and acknowledgements
// that name it reach a transmitter. Whatever the bytes, the handlers return and the
// session's clean-up ends everything they started.
// Input: records of [kind][...]: kind % 4 == 0 a raw frame ([type][length low][length high]
// [body], the length taken modulo what is left), 1 a data block of the live stream ([block
// low][block high][length][bytes]), 2 its acknowledgement ([block low][block high]), 3 a
// chat message from bob ([length][text]).
#include "FastStreamTransmitter.h"
#include "FuzzSession.h"
#include "TalvaneChat.h"
#include "TalvanePtoPBox.h"
#include "TalvaneProtocol.h"

#include <cstring>
#include <vector>

using namespace talvane;

namespace {

// A link's receive buffer that the target fills.
class TFeed : public TSocketReceiveBuffer {
public:
    TFeed() : TSocketReceiveBuffer(1 << 16) { }
    bool Add(const std::vector<uint8_t>& frame)
    {
        if (static_cast<size_t>(dataLength_) + frame.size() > buffer_.size()) return false;
        std::memcpy(raw() + dataLength_, frame.data(), frame.size());
        dataLength_ += static_cast<int>(frame.size());
        return true;
    }
};

std::string StreamFile()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/talvane-link-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made) + "/stream.bin";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzzsession::TFuzzSession& s = fuzzsession::Session();
    TTalvaneClient& c = s.Client();
    s.Begin();
    TPtoPBoxPtr box = c.BoxList().CreateBox("bob", true, false);
    if (!box) __builtin_trap();
    std::shared_ptr<TFastStreamTransmitter> stream;
    try {
        stream = c.BlockStreams().Create<TFastStreamTransmitter>("bob", tdReceive, TStreamFile::OpenWrite(StreamFile()),
            int64_t(1) << 20, 4242u);
    } catch (const std::exception&) {
    }

    TFeed feed;
    size_t at = 0;
    while (at < size && !box->Destroying()) {
        const uint8_t kind = data[at++] % 4;
        std::vector<uint8_t> frame;
        if (kind == 0) {
            if (at + 3 > size) break;
            const size_t left = size - at - 3;
            const size_t length = std::min<size_t>((data[at + 1] | data[at + 2] << 8) % (left + 1), kMaxFrameBody);
            frame = BuildFrame(data[at], data + at + 3, length);
            at += 3 + length;
        } else if (kind == 1 || kind == 2) {
            if (at + 2 > size || !stream) break;
            const uint32_t block = data[at] | data[at + 1] << 8;
            at += 2;
            if (kind == 2) {
                frame = BuildFastStreamAck("alice", stream->Id, block);
            } else {
                const size_t wanted = at < size ? data[at++] * 8u : 0;
                const size_t length = std::min<size_t>(wanted, size - at);
                BuildFastStreamData(frame, "bob", stream->Id, block, data + at, length);
                at += length;
            }
        } else {
            const size_t wanted = at < size ? data[at++] : 0;
            const size_t length = std::min<size_t>(wanted, size - at);
            try {
                frame = BuildMessageFrame("alice", "bob", 7, 45000.5, "",
                    std::string(reinterpret_cast<const char*>(data + at), length));
            } catch (const TProtocolError&) {
            }
            at += length;
        }
        if (frame.empty() || !feed.Add(frame)) continue;
        if (!c.BoxList().TakeLinkFrames(*box, feed, TBoxLinkKind::Inbound)) break;
        // What the handlers handed to the main thread runs now.
        platform::ProcessMessages();
    }
    if (stream) c.BlockStreams().Free(stream);
    s.End();
    return 0;
}
