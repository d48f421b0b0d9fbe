// The opening handshake shared by file streams (36 / 37) and team-face streams (132 / 133):
// the request names the file (no folder), its size and the sender's ID; the answer carries
// the requester's ID and the answering side's ID. Main thread only.
#pragma once
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/common/TalvaneTypes.h"

#include <functional>
#include <memory>
#include <string>

namespace talvane {

template <class Derived, uint8_t RequestType, uint8_t ResponseType>
class TNamedFileTransmitter : public TResponsionStreamTransmitter {
public:
    using TCompletedEvent = std::function<void(Derived& Sender)>;

    // Sending side: the full path; receiving side: the name the peer announced.
    std::string FileName;
    TCompletedEvent OnCompleted;

    // Opens the file, registers the transmitter and sends the request. Raises when the file
    // cannot be opened (nothing is registered then).
    static Derived* Create(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection, const std::string& FileName)
    {
        int64_t size = 0;
        const int fd = responsion::OpenForReading(FileName, size);
        auto* t = static_cast<Derived*>(Registry.Add(std::unique_ptr<Derived>(new Derived(Registry, Connection, false, FileName, size, 0, fd))));
        t->localFileName_ = FileName;
        auto frame = TFrameWriter(RequestType).ShortString(responsion::ExtractFileName(FileName)).I64(size).U32(t->Id).Finish();
        t->SendData(frame.data(), static_cast<int>(frame.size()));
        return t;
    }

    // The request from the far end: a receiving transmitter writing Folder + the announced
    // name. The name must be a plain file name; a file already there is replaced, so the
    // stream always runs to its completion event. Null when the request is not taken.
    static Derived* HandleStart(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection, const TFrame& Frame,
        TCompletedEvent OnCompleted, const std::string& Folder)
    {
        auto r = Frame.Reader();
        const std::string name = r.ShortString();
        const int64_t size = r.I64();
        const uint32_t sender = r.U32();
        if (size < 0 || !responsion::IsPlainFileName(name) || Registry.Full() || Registry.FindByPeerId(sender))
            return nullptr;
        const std::string target = Folder + name;
        if (responsion::TargetBusy(Registry, target))
            return nullptr;
        const int fd = responsion::CreateForWriting(target);
        if (fd < 0)
            return nullptr;
        auto* t = static_cast<Derived*>(Registry.Add(std::unique_ptr<Derived>(new Derived(Registry, Connection, true, name, size, sender, fd))));
        t->localFileName_ = target;
        t->OnCompleted = std::move(OnCompleted);
        Registry.RegisterByPeerId(sender, t);
        auto frame = TFrameWriter(ResponseType).U32(sender).U32(t->Id).Finish();
        t->SendData(frame.data(), static_cast<int>(frame.size()));
        return t;
    }

    // The answer to our request: the first block goes out.
    static void HandleReply(TResponsionStreamRegistry& Registry, const TFrame& Frame)
    {
        auto r = Frame.Reader();
        const uint32_t requester = r.U32();
        const uint32_t answering = r.U32();
        auto* t = dynamic_cast<Derived*>(Registry.FindByOwnId(requester));
        if (!t || t->IsReceiver || t->PeerId != 0)
            return;
        t->Started(answering);
    }

protected:
    TNamedFileTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection, bool IsReceiver,
        std::string FileName, int64_t Size, uint32_t PeerId, int Fd)
        : TResponsionStreamTransmitter(Registry, Connection, IsReceiver, PeerId, Size, Fd)
        , FileName(std::move(FileName))
    {
    }
    void DoCompleted() override
    {
        if (OnCompleted)
            OnCompleted(static_cast<Derived&>(*this));
    }
};

} // namespace talvane
