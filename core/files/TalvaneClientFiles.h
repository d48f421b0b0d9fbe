// Files and folders sent between peers: this client's file offers (PtoPFileTransmitter.h)
// and folder transfers (TalvaneFolderTransmitter.h), both riding the block streams, and
// their events.
//
// Threads: main thread (asserted in debug builds), except the Do... methods: any thread,
// handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/common/TalvaneRecords.h"

namespace talvane {

class TTalvaneClient;
class TClientLink;
class TPtoPFileService;
class TPtoPFileTransmitter;
class TTalvaneFolderService;

// The first argument is the client that fires the event. A transmitter stays owned by its
// service; a listing stream is valid during the event only.
using TTalvaneGettedSendFileRequestEvent = std::function<void(TTalvaneClient& Sender, const TSendFileRequestInfo& SendFileRequestInfo)>;
using TTalvaneSendedSendFileRequestEvent = std::function<void(TTalvaneClient& Sender, TPtoPFileTransmitter& FileTransmitter)>;
using TTalvaneCancelSendFileEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, uint32_t AOppositeID)>;
using TTalvaneGettedSendFolderRequestEvent = std::function<void(TTalvaneClient& Sender, uint32_t AID, uint32_t ACount, const std::string& ALoginName, std::istream& AFilesStream)>;
using TTalvaneCanceledSendFolderEvent = std::function<void(TTalvaneClient& Sender, uint32_t AID, const std::string& ALoginName)>;

class TFileService {
public:
    // Makes the file offers (61 to 64) and the folder transfers (215 to 224) on the link's
    // block streams and registers their frames; the session clean-up frees them.
    explicit TFileService(TClientLink& link);
    ~TFileService();
    TFileService(const TFileService&) = delete;
    TFileService& operator=(const TFileService&) = delete;

    // Events. Assign on the main thread.
    TTalvaneGettedSendFileRequestEvent OnGettedSendFileRequest;
    TTalvaneSendedSendFileRequestEvent OnSendedSendFileRequest;
    TTalvaneCancelSendFileEvent OnCancelSendFile;
    TTalvaneGettedSendFolderRequestEvent OnGettedSendFolderRequest;
    TTalvaneCanceledSendFolderEvent OnCanceledSendFolder;

    void DoGettedSendFileRequest(const TSendFileRequestInfo& SendFileRequestInfo);
    void DoSendedSendFileRequest(TPtoPFileTransmitter& FileTransmitter);
    void DoCancelSendFile(const std::string& ALoginName, uint32_t AOppositeID);
    void DoGettedSendFolderRequest(uint32_t AID, uint32_t ACount, const std::string& ALoginName, std::istream& AFilesStream);
    void DoCanceledSendFolder(uint32_t AID, const std::string& ALoginName);

    // This client's file offers.
    TPtoPFileService& PtoPFiles() { return *FPtoPFiles; }
    // Offers a file (kind 0 a file, 1 a face picture); throws ETalvaneError with
    // StrSendFileDisabled or StrCannotSendFile, std::system_error when the file cannot be
    // opened; none for a blacklisted login.
    std::shared_ptr<TPtoPFileTransmitter> SendFileRequest(bool UseTempFolder, const std::string& TempFolder,
        const std::string& LoginName, const std::string& FileName, uint8_t Kind);
    // This client's folder offers.
    TTalvaneFolderService& Folders() { return *FFolders; }

private:
    TClientLink& FLink;
    std::shared_ptr<TPtoPFileService> FPtoPFiles;
    std::shared_ptr<TTalvaneFolderService> FFolders;
};

} // namespace talvane
