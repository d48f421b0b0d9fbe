// The client's files and folders between peers: the file offers and folder transfers on
// the block streams, their hooks into the session, and their events.
#include "core/files/TalvaneClientFiles.h"

#include <sstream>
#include <system_error>

#include "core/files/FilePreview.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientLink.h"
#include "platform/MainThread.h"

namespace talvane {

// Builds one file service and one folder service on the link's block streams and ties both to the
// session. Their hooks ask the link for rights, blocked logins, the picture folder and the own
// login name, and their events come back through the Do... methods, which move to the main thread
// where needed and then fire the client's event if one is assigned. Offers go the other way
// through SendFileRequest, which renews the refusal texts and turns the service's plain runtime
// errors into ETalvaneError. The lambdas hold the link and this object by reference, so both must
// outlive every call into them.
TFileService::TFileService(TClientLink& link)
    : FLink(link)
{
    auto files = std::make_shared<TPtoPFileService>(link.BlockStreams());
    // The link is asked at each call and no answer is stored here, so a changed right counts
    // without building the service again.
    files->CanSendFile = [&link] { return link.HasRight(crSendFile); };
    files->IsBlacklisted = [&link](const std::string& Login) { return link.Blacklisted(Login); };
    files->MakePreview = MakeFilePreview;
    files->GetPreviewFolder = [&link] { return link.FileExtImagesFolder(); };
    files->OnGettedSendFileRequest = [this](const TSendFileRequestInfo& Info) { DoGettedSendFileRequest(Info); };
    files->OnSendedSendFileRequest = [this](TPtoPFileTransmitter& T) { DoSendedSendFileRequest(T); };
    files->OnCancelSendFile = [this](const std::string& Login, uint32_t Id) { DoCancelSendFile(Login, Id); };
    FPtoPFiles = std::move(files);

    auto folders = std::make_shared<TTalvaneFolderService>(link.BlockStreams());
    folders->OwnLoginName = [&link] { return link.LoginNameAnyThread(); };
    folders->OnGettedSendFolderRequest = [this](uint32_t Id, uint32_t Count, const std::string& Listing,
                                             const std::string& Login) {
        // The event takes a stream but the service delivers text. This stream ends with the
        // lambda, so a handler that needs the listing later has to copy it.
        std::istringstream in(Listing);
        DoGettedSendFolderRequest(Id, Count, Login, in);
    };
    folders->OnCanceledSendFolder = [this](uint32_t Id, const std::string& Login) { DoCanceledSendFolder(Id, Login); };
    FFolders = std::move(folders);

    // Frames are registered only after both services are stored with their hooks set, so a handler
    // never meets a half-built one.
    FPtoPFiles->RegisterHandlers(link.Dispatcher());
    FFolders->RegisterHandlers(link.Dispatcher());
    // File transfers first: at logout the session is still up, so each tells its peer. The
    // block streams they ride are freed after them.
    link.AddSessionCleanup(TSessionCleanup::BlockStreams, [this] { FPtoPFiles->FreeAll(); });
    link.AddSessionCleanup(TSessionCleanup::BlockStreams, [this] { FFolders->FreeAll(); });
}

TFileService::~TFileService() = default;

std::shared_ptr<TPtoPFileTransmitter> TFileService::SendFileRequest(bool UseTempFolder, const std::string& TempFolder,
    const std::string& LoginName, const std::string& FileName, uint8_t Kind)
{
    platform::AssertMainThread();
    auto& s = PtoPFiles();
    s.TextSendFileDisabled = ClientTexts().StrSendFileDisabled;
    s.TextCannotSendFile = ClientTexts().StrCannotSendFile;
    // std::system_error derives from std::runtime_error, so its handler has to come first;
    // otherwise a file that cannot be opened would arrive as ETalvaneError, without its error
    // code.
    try {
        return s.SendFileRequest(UseTempFolder, TempFolder, LoginName, FileName, Kind);
    } catch (const std::system_error&) {
        throw;      // the caller's, as it is
    } catch (const std::runtime_error& e) {
        throw ETalvaneError(e.what());      // the caller's, as the client's error
    }
}

// ---- events ----

void TFileService::DoGettedSendFileRequest(const TSendFileRequestInfo& SendFileRequestInfo)
{
    // True ends this call, and the handed-over lambda enters the method again to reach the event
    // below. It holds the argument by reference, so it must have run before the hand-off returns.
    if (HandOffToMainThread([&] { DoGettedSendFileRequest(SendFileRequestInfo); })) return;
    if (OnGettedSendFileRequest) OnGettedSendFileRequest(FLink.Sender(), SendFileRequestInfo);
}

void TFileService::DoSendedSendFileRequest(TPtoPFileTransmitter& FileTransmitter)
{
    if (HandOffToMainThread([&] { DoSendedSendFileRequest(FileTransmitter); })) return;
    if (OnSendedSendFileRequest) OnSendedSendFileRequest(FLink.Sender(), FileTransmitter);
}

void TFileService::DoCancelSendFile(const std::string& ALoginName, uint32_t AOppositeID)
{
    if (HandOffToMainThread([&] { DoCancelSendFile(ALoginName, AOppositeID); })) return;
    if (OnCancelSendFile) OnCancelSendFile(FLink.Sender(), ALoginName, AOppositeID);
}

void TFileService::DoGettedSendFolderRequest(uint32_t AID, uint32_t ACount, const std::string& ALoginName,
    std::istream& AFilesStream)
{
    // The stream is passed by reference through the hand-off too, so the handler reads the
    // caller's own stream from its current position.
    if (HandOffToMainThread([&] { DoGettedSendFolderRequest(AID, ACount, ALoginName, AFilesStream); })) return;
    if (OnGettedSendFolderRequest) OnGettedSendFolderRequest(FLink.Sender(), AID, ACount, ALoginName, AFilesStream);
}

void TFileService::DoCanceledSendFolder(uint32_t AID, const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoCanceledSendFolder(AID, ALoginName); })) return;
    if (OnCanceledSendFolder) OnCanceledSendFolder(FLink.Sender(), AID, ALoginName);
}

} // namespace talvane
