// An upload into a network-disk directory over the network-disk connection: command 6 with
// the directory, the size, the sender's ID and the name; the disk server's answer 6 carries
// its stream ID and the new file's ID. Main thread.
#pragma once
#include "core/streams/ResponsionStreamTransmitter.h"

#include <functional>
#include <string>

namespace talvane {

class TNetWorkFileTransmitter final : public TResponsionStreamTransmitter {
public:
    using TNotifyEvent = std::function<void(TNetWorkFileTransmitter& Sender)>;
    static constexpr uint8_t kUploadCommand = 6;

    std::string MissionId;       // the caller's, handed back through the events
    uint32_t DirectoryId = 0;
    uint32_t ServerFileId = 0;   // assigned by the disk server's answer
    std::string FileName;        // without folder
    // The tick (platform::GetTickCount64) the upload was created at: the disk page works out the
    // speed from it.
    const platform::Tick StartTick;
    TNotifyEvent OnCompleted;
    TNotifyEvent OnCanceled;

    // Opens the local file (raises when it cannot), registers and sends command 6.
    static TNetWorkFileTransmitter* Create(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
        const std::string& FileName, uint32_t DirectoryId, const std::string& MissionId);
    // The disk server's answer 6.
    static void HandleReply(TResponsionStreamRegistry& Registry, const TFrame& Frame);

private:
    TNetWorkFileTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection, int64_t Size, int Fd);
    void DoCompleted() override;
    void DoCanceled() override;
    bool AnsweredOnReadThread() const override { return true; }
};

} // namespace talvane
