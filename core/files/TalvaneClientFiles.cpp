// The client's peer-to-peer file offers: the service and its hooks into the client.
#include "core/files/FilePreview.h"
#include "platform/MainThread.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include <sstream>

namespace talvane {

TPtoPFileService& TTalvaneClient::PtoPFiles()
{
    if (FPtoPFiles)
        return *FPtoPFiles;
    auto s = std::make_shared<TPtoPFileService>(BlockStreams());
    s->CanSendFile = [this] { return CanSendFile(); };
    s->IsBlacklisted = [this](const std::string& Login) { return FBlacklists.Find(Login) != nullptr; };
    s->MakePreview = MakeFilePreview;
    s->GetPreviewFolder = [this] { return GetFileExtImagesFolder(); };
    s->OnGettedSendFileRequest = [this](const TSendFileRequestInfo& Info) { DoGettedSendFileRequest(Info); };
    s->OnSendedSendFileRequest = [this](TPtoPFileTransmitter& T) { DoSendedSendFileRequest(T); };
    s->OnCancelSendFile = [this](const std::string& Login, uint32_t Id) { DoCancelSendFile(Login, Id); };
    FPtoPFiles = std::move(s);
    return *FPtoPFiles;
}

std::shared_ptr<TPtoPFileTransmitter> TTalvaneClient::SendFileRequest(bool UseTempFolder, const std::string& TempFolder,
    const std::string& LoginName, const std::string& FileName, uint8_t Kind)
{
    platform::AssertMainThread();
    auto& s = PtoPFiles();
    s.TextSendFileDisabled = ClientTexts().StrSendFileDisabled;
    s.TextCannotSendFile = ClientTexts().StrCannotSendFile;
    try {
        return s.SendFileRequest(UseTempFolder, TempFolder, LoginName, FileName, Kind);
    } catch (const std::system_error&) {
        throw;      // the caller's, as it is
    } catch (const std::runtime_error& e) {
        throw ETalvaneError(e.what());      // the caller's, as the client's error
    }
}

void TTalvaneClient::RegisterPtoPFileHandlers()
{
    PtoPFiles().RegisterHandlers(Dispatcher);
}

TTalvaneFolderService& TTalvaneClient::Folders()
{
    if (FFolders)
        return *FFolders;
    auto s = std::make_shared<TTalvaneFolderService>(BlockStreams());
    s->OwnLoginName = [this] { return LoginNameAnyThread(); };
    s->OnGettedSendFolderRequest = [this](uint32_t Id, uint32_t Count, const std::string& Listing, const std::string& Login) {
        std::istringstream in(Listing);
        DoGettedSendFolderRequest(Id, Count, Login, in);
    };
    s->OnCanceledSendFolder = [this](uint32_t Id, const std::string& Login) { DoCanceledSendFolder(Id, Login); };
    FFolders = std::move(s);
    return *FFolders;
}

void TTalvaneClient::RegisterFolderHandlers()
{
    Folders().RegisterHandlers(Dispatcher);
}

} // namespace talvane
