// Head images over the server connection: the own image goes up (request 17 with the MD5
// digest, kind, size and owner; answer 18), the images of others come down into the user's
// HeadImages folder named by their digest. Main thread.
#pragma once
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/net/Wmd5.h"

#include <functional>
#include <string>

namespace talvane {

class THeadImageTransmitter final : public TResponsionStreamTransmitter {
public:
    using TCompletedEvent = std::function<void(THeadImageTransmitter& Sender)>;
    static constexpr int64_t kMaxImageSize = 51200;

    std::string Owner;      // login name of the user whose image it is
    uint8_t ImageKind = 0;  // 0 JPEG, 1 GIF, 2 BMP
    std::string MD5Hex;     // receiving side: 32 lower-case hexadecimal characters
    TCompletedEvent OnCompleted;
    // Sending side: the server refused the upload (answer 18 with accepted 0); Reason is its
    // text. The transmitter is freed right after.
    std::function<void(THeadImageTransmitter& Sender, const std::string& Reason)> OnRefused;

    // Sending side: raises ETalvaneError "头像仅支持 BMP/GIF/JPG 格式的文件" for another
    // extension and "图片大小不允许超过50K" above 51,200 bytes, before anything is sent or
    // registered; else sends the request.
    static THeadImageTransmitter* Create(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
        const std::string& Owner, const std::string& FileName);
    // Request 17: receives into Folder + digest + extension (an existing file is replaced).
    // Null when the request is dropped (unknown kind, bounds).
    static THeadImageTransmitter* HandleStart(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
        const TFrame& Frame, TCompletedEvent OnCompleted, const std::string& Folder);
    // Answer 18: a refusal runs OnRefused, then frees the sending transmitter.
    static void HandleReply(TResponsionStreamRegistry& Registry, const TFrame& Frame);

    // The extension's kind (case ignored), or -1.
    static int KindOfFileName(const std::string& FileName);
    static const char* ExtensionOfKind(uint8_t Kind);

private:
    THeadImageTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection, bool IsReceiver,
        uint32_t PeerId, int64_t Size, int Fd);
    void DoCompleted() override;
};

} // namespace talvane
