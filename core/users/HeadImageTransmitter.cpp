/*
 * Moves head images over the server connection in both directions, as streams owned by the
 * registry. Create checks a local picture, registers a sending stream and sends the request;
 * HandleReply finds that stream by its own id and either starts or frees it. HandleStart is the
 * receiving counterpart: it opens a target file named by the digest, registers a stream under the
 * sender's id and answers with its own id.
 */
#include "core/users/HeadImageTransmitter.h"

#include "platform/Encoding.h"

#include "core/contacts/TalvaneLists.h"
#include "core/common/TalvaneTypes.h"

#include <unistd.h>

namespace talvane {

THeadImageTransmitter::THeadImageTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
    bool IsReceiver, uint32_t PeerId, int64_t Size, int Fd)
    : TResponsionStreamTransmitter(Registry, Connection, IsReceiver, PeerId, Size, Fd)
{
}

// Only the last dot counts, so "me.old.Jpeg" gives 0; a name without a dot has an empty extension
// and gives -1.
int THeadImageTransmitter::KindOfFileName(const std::string& FileName)
{
    const std::string name = responsion::ExtractFileName(FileName);
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (SameText(ext, ".BMP"))
        return 2;
    if (SameText(ext, ".GIF"))
        return 1;
    if (SameText(ext, ".JPG") || SameText(ext, ".JPEG"))
        return 0;
    return -1;
}

const char* THeadImageTransmitter::ExtensionOfKind(uint8_t Kind)
{
    switch (Kind) {
    case 0:
        return ".JPG";
    case 1:
        return ".GIF";
    case 2:
        return ".BMP";
    default:
        return nullptr;
    }
}

THeadImageTransmitter* THeadImageTransmitter::Create(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
    const std::string& Owner, const std::string& FileName)
{
    const int kind = KindOfFileName(FileName);
    if (kind < 0)
        throw ETalvaneError("头像仅支持 BMP/GIF/JPG 格式的文件");
    int64_t size = 0;
    const int fd = responsion::OpenForReading(FileName, size);
    // Exactly 51,200 bytes still pass. No transmitter owns the descriptor yet, so it is closed
    // here before the throw.
    if (size > kMaxImageSize) {
        ::close(fd);
        throw ETalvaneError("图片大小不允许超过50K");
    }
    MD5Digest digest {};
    if (!MD5OfFile(FileName, digest)) {
        ::close(fd);
        throw ETalvaneError("Cannot read " + FileName);
    }
    // Peer id 0 marks an upload that has no answer yet; HandleReply takes a reply only in that
    // state.
    auto* t = static_cast<THeadImageTransmitter*>(Registry.Add(
        std::unique_ptr<THeadImageTransmitter>(new THeadImageTransmitter(Registry, Connection, false, 0, size, fd))));
    t->Owner = Owner;
    t->ImageKind = static_cast<uint8_t>(kind);
    t->localFileName_ = FileName;
    auto frame = TFrameWriter(mtHeadImageRequest)
                     .Bytes(digest.data(), digest.size())
                     .Byte(t->ImageKind)
                     .I64(size)
                     .U32(t->Id)
                     .ShortString(Owner)
                     .Finish();
    t->SendData(frame.data(), static_cast<int>(frame.size()));
    return t;
}

THeadImageTransmitter* THeadImageTransmitter::HandleStart(TResponsionStreamRegistry& Registry,
    TBlockingTCPClient* Connection, const TFrame& Frame, TCompletedEvent OnCompleted, const std::string& Folder)
{
    auto r = Frame.Reader();
    MD5Digest digest {};
    const std::string raw = r.Bytes(digest.size());
    std::copy(raw.begin(), raw.end(), digest.begin());
    const uint8_t kind = r.Byte();
    const int64_t size = r.I64();
    const uint32_t sender = r.U32();
    const std::string owner = r.ShortString();
    const char* ext = ExtensionOfKind(kind);
    // These checks come before the file is created, so a request dropped here leaves an existing
    // image untouched. A sender id that is already registered is dropped too.
    if (!ext || size < 0 || Registry.Full() || Registry.FindByPeerId(sender))
        return nullptr;
    const std::string hex = MD5DigestToHex(digest);
    // Folder must end with a path separator, because the digest is appended directly.
    const std::string target = Folder + hex + ext;
    if (responsion::TargetBusy(Registry, target))
        return nullptr;
    // A file already there (same digest or not) is written anew, so the stream completes.
    const int fd = responsion::CreateForWriting(target);
    if (fd < 0)
        return nullptr;
    auto* t = static_cast<THeadImageTransmitter*>(Registry.Add(
        std::unique_ptr<THeadImageTransmitter>(new THeadImageTransmitter(Registry, Connection, true, sender, size, fd))));
    t->Owner = owner;
    t->ImageKind = kind;
    t->MD5Hex = hex;
    t->localFileName_ = target;
    t->OnCompleted = std::move(OnCompleted);
    // The handler and the peer registration are in place before the answer goes out, since the
    // answer lets the sender begin.
    Registry.RegisterByPeerId(sender, t);
    auto frame = TFrameWriter(mtHeadImageResponse).U32(sender).Byte(1).U32(t->Id).Finish();
    t->SendData(frame.data(), static_cast<int>(frame.size()));
    return t;
}

void THeadImageTransmitter::HandleReply(TResponsionStreamRegistry& Registry, const TFrame& Frame)
{
    auto r = Frame.Reader();
    const uint32_t requester = r.U32();
    const uint8_t accepted = r.Byte();
    auto* t = dynamic_cast<THeadImageTransmitter*>(Registry.FindByOwnId(requester));
    if (!t || t->IsReceiver || t->PeerId != 0)
        return;
    // Any value but 1 is a refusal, and the rest of the frame is then the reason in GBK. OnRefused
    // runs first because t must not be used after Free.
    if (accepted != 1) {
        const std::string reason = platform::GbkToUtf8Lenient(r.RestRaw());
        if (t->OnRefused)
            t->OnRefused(*t, reason);
        Registry.Free(t);
        return;
    }
    // On acceptance the other side's stream id follows, in the layout HandleStart writes.
    t->Started(r.U32());
}

void THeadImageTransmitter::DoCompleted()
{
    if (OnCompleted)
        OnCompleted(*this);
}

} // namespace talvane
