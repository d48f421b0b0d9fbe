/*
 * Uploads one local file to the network-disk server through a stream transmitter that the registry
 * owns. Create opens the file, registers the transmitter and announces it with command 6;
 * HandleReply then finds it by the ID the server echoes and calls Started with the server's stream
 * ID. A PeerId of 0 marks an upload still waiting for that answer, so a later answer is ignored.
 * Completion and cancellation reach the caller through its two events.
 */
#include "core/files/NetWorkFileTransmitter.h"

#include "platform/Encoding.h"
#include "platform/Tick.h"

namespace talvane {

TNetWorkFileTransmitter::TNetWorkFileTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
    int64_t Size, int Fd)
    : TResponsionStreamTransmitter(Registry, Connection, false, 0, Size, Fd)
    , StartTick(platform::GetTickCount64())
{
}

TNetWorkFileTransmitter* TNetWorkFileTransmitter::Create(TResponsionStreamRegistry& Registry,
    TBlockingTCPClient* Connection, const std::string& FileName, uint32_t DirectoryId, const std::string& MissionId)
{
    int64_t size = 0;
    const int fd = responsion::OpenForReading(FileName, size);
    auto* t = static_cast<TNetWorkFileTransmitter*>(
        Registry.Add(std::unique_ptr<TNetWorkFileTransmitter>(new TNetWorkFileTransmitter(Registry, Connection, size, fd))));
    t->MissionId = MissionId;
    t->DirectoryId = DirectoryId;
    t->FileName = responsion::ExtractFileName(FileName);
    t->localFileName_ = FileName;
    std::string name = platform::Utf8ToGbkLenient(t->FileName);
    // The fields before the name take 4 + 8 + 4 = 16 bytes, and the name gets the rest of the
    // frame body.
    if (name.size() > static_cast<size_t>(kMaxFrameBody - 16))
        name.resize(static_cast<size_t>(kMaxFrameBody - 16));
    auto frame = TFrameWriter(kUploadCommand).U32(DirectoryId).I64(size).U32(t->Id).Bytes(name).Finish();
    t->SendData(frame.data(), static_cast<int>(frame.size()));
    return t;
}

void TNetWorkFileTransmitter::HandleReply(TResponsionStreamRegistry& Registry, const TFrame& Frame)
{
    auto r = Frame.Reader();
    const uint32_t requester = r.U32();
    const uint32_t serverStream = r.U32();
    const uint32_t fileId = r.U32();
    auto* t = dynamic_cast<TNetWorkFileTransmitter*>(Registry.FindByOwnId(requester));
    if (!t || t->PeerId != 0)
        return;
    t->ServerFileId = fileId;
    t->Started(serverStream);
}

void TNetWorkFileTransmitter::DoCompleted()
{
    if (OnCompleted)
        OnCompleted(*this);
}

void TNetWorkFileTransmitter::DoCanceled()
{
    if (OnCanceled)
        OnCanceled(*this);
}

} // namespace talvane
