// Server services: system messages, advertisements, custom and short messages, database
// procedures, web tabs and their icons, faces, the offline automatic reply and the
// automation notice.
#include <algorithm>
#include <filesystem>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/files/FileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneServices.h"

namespace fs = std::filesystem;

namespace talvane {

std::string TWebTabRecord::GetLocalFileName(const TTalvaneClient& Client) const
{
    if (!IsPlainFileName(Image)) return std::string();
    return Client.GetDownloadFilesFolder() + Image;
}

void TTalvaneClient::RegisterServicesHandlers()
{
    struct Entry {
        uint8_t type;
        void (TTalvaneClient::*handler)(const TFrame&);
    };
    static const Entry entries[] = {
        {mtWebTabs, &TTalvaneClient::HandleWebTabs},
        {mtPleaseSendFace, &TTalvaneClient::HandlePleaseSendFace},
        {mtFaceFileReady, &TTalvaneClient::HandleFaceFileReady},
        {mtSystemMessage, &TTalvaneClient::HandleSystemMessage},
        {mtAdvertisement, &TTalvaneClient::HandleAdvertisement},
        {mtSetOfflineAutoResponse, &TTalvaneClient::HandleSetOfflineAutoResponse},
        {mtGetOfflineAutoResponse, &TTalvaneClient::HandleGetOfflineAutoResponse},
        {mtReceivedSMS, &TTalvaneClient::HandleReceivedSMS},
        {mtSendSMS, &TTalvaneClient::HandleSMSResult},
        {mtCustomMessage, &TTalvaneClient::HandleCustomMessage},
        {mtDBProcedure, &TTalvaneClient::HandleDBProcedure},
    };
    for (const Entry& e : entries) {
        auto handler = e.handler;
        Dispatcher.Register(e.type, [this, handler](const TFrame& f) { (this->*handler)(f); });
    }
    // Files the server pushes (web-tab icons) arrive as streams into the downloads folder.
    Dispatcher.Register(mtFileRequest, [this](const TFrame& f) {
        TFileTransmitter::HandleStart(ResponsionStreams(), TCPClient.get(), f,
            [this](TFileTransmitter& t) { FileStreamDone(t.GetLocalFileName(), t.IsReceiver); },
            GetDownloadFilesFolder());
    });
    // The login's salt (password mode 2) is answered by the login itself.
    RegisterDBProcedureReply("GetUserPassword",
        [this](const std::string&, const std::string& result) { PasswordSaltArrived(result); });
    if (FaceDownloader)
        FaceDownloader->SetOnDone([this](const std::string& url, const std::string& fileName,
                                      const std::string& errorText, bool succeeded) {
            FaceDownloaded(url, fileName, errorText, succeeded);
        });
}

// ---- operations ----

void TTalvaneClient::GetSystemMessages()
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtGetSystemMessages).Finish());
}

void TTalvaneClient::SendSMS(const std::string& Mobile, const std::string& Text, uint32_t MessageID)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!CanSendSMS()) throw ETalvaneError(ClientTexts().StrSendSMSDisabled);
    // One length byte each: a longer text is refused, never sent with a wrapped length.
    if (platform::GbkLength(Mobile) > kMaxSMSBytes) throw ETalvaneError(kSMSMobileTooLongText);
    if (platform::GbkLength(Text) > kMaxSMSBytes) throw ETalvaneError(kSMSTooLongText);
    SendServerFrame(TFrameWriter(mtSendSMS).ShortString(Mobile).ShortString(Text).U32(MessageID).Finish());
}

void TTalvaneClient::ExecuteDBProcedure(const std::string& Name, const std::string& Argument)
{
    platform::AssertMainThread();
    if (!Connected()) throw ETalvaneError(ClientTexts().MustLogin);
    // Before login the link carries only the procedures this client runs itself.
    if (!FLogined && !IsClientProcedure(Name)) throw ETalvaneError(kProcedureBeforeLoginText);
    SendServerFrame(TFrameWriter(mtDBProcedure).ShortString(Name).LongText(Argument).Finish());
}

void TTalvaneClient::RegisterDBProcedureReply(const std::string& Name, TDBProcedureReply reply)
{
    for (auto& entry : FDBProcedureReplies) {
        if (SameText(entry.first, Name)) {
            entry.second = std::move(reply);
            return;
        }
    }
    FDBProcedureReplies.emplace_back(Name, std::move(reply));
}

void TTalvaneClient::RequestFace(const std::string& ALoginName, const std::string& FaceMD5)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!IsFaceMD5(FaceMD5)) throw ETalvaneError(kBadFaceMD5Text);
    SendServerFrame(TFrameWriter(mtPleaseSendFace).ShortString(ALoginName).Bytes(FaceMD5).Finish());
}

void TTalvaneClient::RequestFaceFile(const std::string& FileName)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!IsPlainFileName(FileName)) throw ETalvaneError(kBadFaceFileText);
    TFrameWriter w(mtRequestFaceFile);
    WriteRestText(w, FileName);
    SendServerFrame(w.Finish());
}

void TTalvaneClient::SetOfflineAutoResponse(bool Enabled, const std::string& Text)
{
    platform::AssertMainThread();
    RequireLogin();
    TFrameWriter w(mtSetOfflineAutoResponse);
    w.Bool(Enabled);
    if (Enabled) WriteRestText(w, Text);
    SendServerFrame(w.Finish());
}

void TTalvaneClient::GetOfflineAutoResponse(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    TFrameWriter w(mtGetOfflineAutoResponse);
    WriteRestText(w, ALoginName);
    SendServerFrame(w.Finish());
}

void TTalvaneClient::SendAutomationTalk(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtAutomationTalk).ShortString(ALoginName).Finish());
}

void TTalvaneClient::GetWebTabs()
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtGetWebTabs).Finish());
}

void TTalvaneClient::RequestDownloadFile(const std::string& FileName)
{
    platform::AssertMainThread();
    if (!Connected()) throw ETalvaneError(ClientTexts().MustLogin);
    SendServerFrame(TFrameWriter(mtRequestDownloadFile).ShortString(FileName).Finish());
}

void TTalvaneClient::FileStreamDone(const std::string& localFileName, bool receiving)
{
    if (receiving) DoDownloadFile(localFileName);
}

void TTalvaneClient::FaceDownloaded(const std::string&, const std::string& fileName, const std::string&,
    bool succeeded)
{
    FFaceDownloads.erase(std::remove(FFaceDownloads.begin(), FFaceDownloads.end(), fileName), FFaceDownloads.end());
    // A failed download reports nothing and leaves no file, so a later notice tries again.
    if (succeeded) DoDownloadTeamFace(fileName);
}

// ---- handlers ----

void TTalvaneClient::HandleSystemMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    auto message = std::make_unique<TTalvaneSystemMessage>(ReadSystemMessage(r));
    DoReceivedSystemMessage(std::move(message));
}

void TTalvaneClient::HandleAdvertisement(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    TAdvertisementFields a = ReadAdvertisement(r);
    MainFormAdEnabled = a.MainPresent;
    if (a.MainPresent) {
        MainFormAdURL = a.MainURL;
        MainFormAdHeight = a.MainHeight;
    }
    TalkingFormAdEnabled = a.TalkingPresent;
    if (a.TalkingPresent) {
        TalkingFormAdURL = a.TalkingURL;
        TalkingFormAdWidth = a.TalkingWidth;
    }
    WebSearchEnabled = a.SearchPresent;
    if (a.SearchPresent) {
        WebSearchURL = a.SearchURL;
        WebSearchKeyWord = a.SearchKeyWord;
    }
    DoReceivedAdversement();
}

void TTalvaneClient::HandleCustomMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    DoReceivedCustomMessage(r.LongText());
}

void TTalvaneClient::HandleSMSResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint32_t id = r.U32();
    int32_t result = r.I32();
    DoSMSResult(id, result);
}

void TTalvaneClient::HandleReceivedSMS(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string sender = r.ShortString();
    std::string content = r.ShortString();
    TDateTime when = r.DateTime();
    if (CanReceiveSMS()) DoReceivedSMS(sender, content, when);
}

void TTalvaneClient::HandleDBProcedure(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.ShortString();
    std::string argument = r.LongText();
    std::string result = r.LongText();
    for (const auto& entry : FDBProcedureReplies) {
        if (SameText(entry.first, name)) {
            if (entry.second) entry.second(argument, result);
            return;
        }
    }
    DoGetDBProcedureResult(name, argument, result);
}

void TTalvaneClient::HandleWebTabs(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::vector<TWebTabRecord> tabs = ReadWebTabs(r);
    for (TWebTabRecord& tab : tabs) {
        // Only a web address may open in the outside browser.
        if (tab.AutoExplorer && !IsWebAddress(tab.URL)) {
            tab.AutoExplorer = false;
            ++RefusedServerNames;
        }
        // An icon name that would leave the downloads folder is not fetched.
        if (!IsPlainFileName(tab.Image)) {
            if (!tab.Image.empty()) ++RefusedServerNames;
            continue;
        }
        RequestDownloadFile(tab.Image);
    }
    const int count = static_cast<int>(tabs.size());
    DoGetWebTabs(count, std::move(tabs));
}

void TTalvaneClient::HandlePleaseSendFace(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string md5 = r.Bytes(32);
    // The face's name becomes a file name in the windows: only 32 hexadecimal digits pass.
    if (!IsFaceMD5(md5)) {
        ++RefusedServerNames;
        return;
    }
    DoPleaseSendFaceToMe(login, md5);
}

void TTalvaneClient::HandleFaceFileReady(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.RestText();
    if (!IsPlainFileName(name)) {
        ++RefusedServerNames;
        return;
    }
    std::string target = GetReceivedFacesFolder() + name;
    std::error_code ec;
    if (fs::exists(target, ec)) return;
    if (std::find(FFaceDownloads.begin(), FFaceDownloads.end(), target) != FFaceDownloads.end()) return;
    if (!FaceDownloader) return;
    FFaceDownloads.push_back(target);
    FaceDownloader->Download(FaceURLBase + "/" + EscapeUrlPart(platform::Utf8ToGbkLenient(name)), target);
}

void TTalvaneClient::HandleSetOfflineAutoResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    bool enabled = r.Byte() == 1;
    std::string text = enabled ? r.RestText() : std::string();
    MyOfflineAutoResponseEnabled = enabled;
    MyOfflineAutoResponse = text;
    DoReceivedOfflineAutoResponseSet(enabled, text);
}

void TTalvaneClient::HandleGetOfflineAutoResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    bool enabled = r.Byte() == 1;
    std::string text = enabled ? r.RestText() : std::string();
    TTalvaneUser* user = GetUser(login, false);
    if (!user) return;
    user->OfflineAutoResponseEnabled = enabled;
    user->OfflineAutoResponse = text;
    user->OfflineAutoResponseFetched = true;
    DoUserInformationReady(*user);
}

} // namespace talvane
