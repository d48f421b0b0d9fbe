// Server frames of the box negotiation (reset and the inert UDP variant) and of acknowledged
// streams (requests, answers, blocks, acknowledgements) over arbitrary bytes. Offers (49)
// are left out here: they start connect threads (box_links_fuzz sends them to loopback).
// A file this side sends is under way before the frames, its request answered by the peer
// whose ID is kPeerId, so acknowledgements naming that ID reach the sending stream.
// Input: a plain frame stream (type, 16-bit length, body), as the dispatcher cuts it.
#include "core/files/FileTransmitter.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/files/NetWorkFileTransmitter.h"
#include "core/net/ServerDispatcher.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/teams/TeamFaceTransmitter.h"
#include "fuzz/FuzzSettle.h"
#include "platform/MainThread.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace talvane;

namespace {

std::string Folder()
{
    static std::string folder = [] {
        char tmpl[] = "/tmp/ptop_stream_fuzz.XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            std::abort();
        static std::string path = made;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        });
        return path + "/";
    }();
    return folder;
}

constexpr uint32_t kPeerId = 7;

// A file this side sends, outside the folder the received files go to.
std::string SendFile()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/ptop_stream_send.XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        const std::string p = std::string(made) + "/send.bin";
        std::ofstream(p, std::ios::binary) << std::string(5000, 'x') << std::string(5000, 'y');
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = Folder();
    static const bool main = (platform::SetMainThread(), true);
    (void)main;
    TPtoPBoxHost host;
    host.OwnLoginName = [] { return std::string("me"); };
    TPtoPBoxList boxes(host);
    boxes.CreateBox("peer", false, false);
    TResponsionStreamRegistry streams;
    TServerDispatcher d(TCipherRule::Plain);
    d.Register(mtBoxReset, [&](const TFrame& f) { boxes.HandleBoxReset(f); });
    d.Register(mtBoxUDPOffer, [&](const TFrame& f) { boxes.HandleBoxUDPOffer(f); });
    d.Register(mtBoxUDPProbeRequest, [&](const TFrame& f) { boxes.HandleBoxUDPProbeRequest(f); });
    d.Register(mtBoxUDPReady, [&](const TFrame& f) { boxes.HandleBoxUDPReady(f); });
    d.Register(mtStreamData, [&](const TFrame& f) { streams.HandleData(f); });
    d.Register(mtStreamAck, [&](const TFrame& f) { streams.HandleAck(f); });
    d.Register(mtFileRequest, [&](const TFrame& f) { TFileTransmitter::HandleStart(streams, nullptr, f, {}, folder); });
    d.Register(mtTeamFaceRequest, [&](const TFrame& f) { TTeamFaceTransmitter::HandleStart(streams, nullptr, f, {}, folder); });
    d.Register(mtHeadImageRequest, [&](const TFrame& f) { THeadImageTransmitter::HandleStart(streams, nullptr, f, {}, folder); });
    d.Register(mtFileResponse, [&](const TFrame& f) { TFileTransmitter::HandleReply(streams, f); });
    d.Register(mtTeamFaceResponse, [&](const TFrame& f) { TTeamFaceTransmitter::HandleReply(streams, f); });
    d.Register(mtHeadImageResponse, [&](const TFrame& f) { THeadImageTransmitter::HandleReply(streams, f); });
    d.Register(TNetWorkFileTransmitter::kUploadCommand, [&](const TFrame& f) { TNetWorkFileTransmitter::HandleReply(streams, f); });
    // The sending stream: its request out, the peer's answer in; its first block is in flight.
    TFileTransmitter* sending = TFileTransmitter::Create(streams, nullptr, SendFile());
    const std::vector<uint8_t> reply = TFrameWriter(mtFileResponse).U32(sending->Id).U32(kPeerId).Finish();
    TFrameBuffer buffer;
    buffer.Append(reply.data(), reply.size());
    buffer.Append(data, size);
    d.Dispatch(buffer);
    // Every file stays inside the folder, within what its request announced.
    for (auto* t : streams.GetTransmittersByOwnId())
        if (t->IsReceiver && t->GetLocalFileName().rfind(folder, 0) != 0)
            std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (!entry.is_regular_file())
            std::abort();
    streams.FreeAll();
    boxes.FreeAll();
    // What the boxes handed to the main thread (their waiters' wake-ups hold the box) runs
    // now, so no box outlives its input.
    fuzzsession::Settle();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove(entry.path(), ec);
    return 0;
}
