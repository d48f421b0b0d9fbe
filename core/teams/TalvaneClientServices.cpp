// Server services: system messages, advertisements, custom and short messages, database
// procedures, web tabs and their icons, faces, the offline automatic reply and the
// automation notice.
#include <algorithm>
#include <filesystem>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/files/FileTransmitter.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/session/TalvaneClientLink.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneServices.h"
#include "core/teams/TalvaneTeams.h"
#include "core/users/TalvaneUser.h"

namespace fs = std::filesystem;

namespace talvane {

// The result is empty when the image name is not a plain file name, so a caller must test for that
// before opening anything. Folder and name are joined as they stand, so the folder string has to
// bring its own trailing separator.
std::string TWebTabRecord::GetLocalFileName(TTalvaneClient& Client) const
{
    if (!IsPlainFileName(Image)) return std::string();
    return LinkOf(Client).Settings().GetDownloadFilesFolder() + Image;
}

// Wires every incoming frame type of this service to a member function. The registered functions
// and the downloader's callback all capture this, so the object must stay alive, at the same
// address, for as long as the dispatcher or the downloader may call them.
TServerService::TServerService(TClientLink& link)
    : FaceDownloader(std::make_unique<TDownFile>())
    , FLink(link)
{
    struct Entry {
        uint8_t type;
        void (TServerService::*handler)(const TFrame&);
    };
    // The rows hold no object, only a frame type and a member pointer, so one table serves all
    // instances; the loop below binds each row to this instance. A new frame type with an ordinary
    // handler needs just one more row.
    static const Entry entries[] = {
        {mtWebTabs, &TServerService::HandleWebTabs},
        {mtPleaseSendFace, &TServerService::HandlePleaseSendFace},
        {mtFaceFileReady, &TServerService::HandleFaceFileReady},
        {mtSystemMessage, &TServerService::HandleSystemMessage},
        {mtAdvertisement, &TServerService::HandleAdvertisement},
        {mtSetOfflineAutoResponse, &TServerService::HandleSetOfflineAutoResponse},
        {mtGetOfflineAutoResponse, &TServerService::HandleGetOfflineAutoResponse},
        {mtReceivedSMS, &TServerService::HandleReceivedSMS},
        {mtSendSMS, &TServerService::HandleSMSResult},
        {mtCustomMessage, &TServerService::HandleCustomMessage},
        {mtDBProcedure, &TServerService::HandleDBProcedure},
    };
    for (const Entry& e : entries) {
        auto handler = e.handler;
        FLink.Dispatcher().Register(e.type, [this, handler](const TFrame& f) { (this->*handler)(f); });
    }
    // Files the server pushes (web-tab icons) arrive as streams into the downloads folder.
    FLink.Dispatcher().Register(mtFileRequest, [this](const TFrame& f) {
        // Both directions end in the same callback, so IsReceiver is passed on and FileStreamDone
        // can tell a file that arrived from one that was sent.
        TFileTransmitter::HandleStart(FLink.ResponsionStreams(), FLink.ServerSocket(), f,
            [this](TFileTransmitter& t) { FileStreamDone(t.GetLocalFileName(), t.IsReceiver); },
            FLink.UserFolder(TUserFolder::DownloadFiles));
    });
    FaceDownloader->SetOnDone([this](const std::string& url, const std::string& fileName,
                                  const std::string& errorText, bool succeeded) {
        FaceDownloaded(url, fileName, errorText, succeeded);
    });
}

TServerService::~TServerService() = default;

// ---- events ----

void TServerService::DoGetWebTabs(int ATabCount, std::vector<TWebTabRecord> WebTabRecords)
{
    // The pattern of all the Do methods: when the hand-off takes the call, the lambda runs this
    // same method again on the main thread and the first call returns. The lambda captures by
    // reference, so it has to have run before the hand-off returns. The move happens inside the
    // lambda, so the records are still intact for the next line when no hand-off was needed.
    if (HandOffToMainThread([&] { DoGetWebTabs(ATabCount, std::move(WebTabRecords)); })) return;
    if (OnGetWebTabs) OnGetWebTabs(FLink.Sender(), ATabCount, std::move(WebTabRecords));
}

void TServerService::DoDownloadFile(const std::string& AFileName)
{
    if (HandOffToMainThread([&] { DoDownloadFile(AFileName); })) return;
    if (OnDownloadFile) OnDownloadFile(FLink.Sender(), AFileName);
}

void TServerService::DoPleaseSendFaceToMe(const std::string& ALoginName, const std::string& AFaceMD5Code)
{
    if (HandOffToMainThread([&] { DoPleaseSendFaceToMe(ALoginName, AFaceMD5Code); })) return;
    if (OnPleaseSendFaceToMe) OnPleaseSendFaceToMe(FLink.Sender(), ALoginName, AFaceMD5Code);
}

void TServerService::DoReceivedAdversement()
{
    if (HandOffToMainThread([&] { DoReceivedAdversement(); })) return;
    // The event carries no data: its receiver reads the advertisement fields of this object, which
    // HandleAdvertisement fills before it calls here.
    if (OnReceivedAdversement) OnReceivedAdversement(FLink.Sender());
}

void TServerService::DoReceivedSystemMessage(std::unique_ptr<TTalvaneSystemMessage> ASystemMessage)
{
    if (HandOffToMainThread([&] { DoReceivedSystemMessage(std::move(ASystemMessage)); })) return;
    // Ownership passes to the event's receiver. With no receiver set, the message is destroyed
    // when this method returns.
    if (OnReceivedSystemMessage) OnReceivedSystemMessage(FLink.Sender(), std::move(ASystemMessage));
}

void TServerService::DoReceivedCustomMessage(const std::string& AContent)
{
    if (HandOffToMainThread([&] { DoReceivedCustomMessage(AContent); })) return;
    if (OnReceivedCustomMessage) OnReceivedCustomMessage(FLink.Sender(), AContent);
}

void TServerService::DoGetDBProcedureResult(const std::string& DBProcedureName, const std::string& ArgIn, const std::string& ArgOut)
{
    if (HandOffToMainThread([&] { DoGetDBProcedureResult(DBProcedureName, ArgIn, ArgOut); })) return;
    if (OnGetDBProcedureResult) OnGetDBProcedureResult(FLink.Sender(), DBProcedureName, ArgIn, ArgOut);
}

void TServerService::DoSMSResult(uint32_t AMessageID, int AResult)
{
    if (HandOffToMainThread([&] { DoSMSResult(AMessageID, AResult); })) return;
    if (OnSMSResult) OnSMSResult(FLink.Sender(), AMessageID, AResult);
}

void TServerService::DoReceivedSMS(const std::string& ASMSSender, const std::string& ASMSContent, TDateTime ASMSDateTime)
{
    if (HandOffToMainThread([&] { DoReceivedSMS(ASMSSender, ASMSContent, ASMSDateTime); })) return;
    if (OnReceivedSMS) OnReceivedSMS(FLink.Sender(), ASMSSender, ASMSContent, ASMSDateTime);
}

void TServerService::DoReceivedOfflineAutoResponseSet(bool AEnabled, const std::string& AText)
{
    if (HandOffToMainThread([&] { DoReceivedOfflineAutoResponseSet(AEnabled, AText); })) return;
    if (OnReceivedOfflineAutoResponseSet) OnReceivedOfflineAutoResponseSet(FLink.Sender(), AEnabled, AText);
}

// ---- operations ----

void TServerService::GetSystemMessages()
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtGetSystemMessages).Finish());
}

// Every check throws before a frame is built, so a refused message sends nothing. MessageID
// travels with the text, and HandleSMSResult reads an id ahead of the result, which lets a caller
// match the two.
void TServerService::SendSMS(const std::string& Mobile, const std::string& Text, uint32_t MessageID)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    if (!FLink.HasRight(crSendSMS)) throw ETalvaneError(ClientTexts().StrSendSMSDisabled);
    // One length byte each: a longer text is refused, never sent with a wrapped length.
    if (platform::GbkLength(Mobile) > kMaxSMSBytes) throw ETalvaneError(kSMSMobileTooLongText);
    // The length is counted in GBK bytes, not in the bytes of the UTF-8 string: 100 common Chinese
    // characters count as 200 here, though they take 300 in UTF-8.
    if (platform::GbkLength(Text) > kMaxSMSBytes) throw ETalvaneError(kSMSTooLongText);
    FLink.SendServerFrame(TFrameWriter(mtSendSMS).ShortString(Mobile).ShortString(Text).U32(MessageID).Finish());
}

// There are two gates: without a connection nothing goes out, and with a connection but no login
// only the names IsClientProcedure accepts do. The call does not wait for a result; that arrives
// in HandleDBProcedure, which finds its receiver by the procedure name.
void TServerService::ExecuteDBProcedure(const std::string& Name, const std::string& Argument)
{
    platform::AssertMainThread();
    if (!FLink.Connected()) throw ETalvaneError(ClientTexts().MustLogin);
    // Before login the link carries only the procedures this client runs itself.
    if (!FLink.Logined() && !IsClientProcedure(Name)) throw ETalvaneError(kProcedureBeforeLoginText);
    FLink.SendServerFrame(TFrameWriter(mtDBProcedure).ShortString(Name).LongText(Argument).Finish());
}

// Each name has one reply at most: registering it again, compared with SameText as in
// HandleDBProcedure, replaces the earlier one. An empty function still claims the name, so results
// for it are then dropped without reaching OnGetDBProcedureResult.
void TServerService::RegisterDBProcedureReply(const std::string& Name, TDBProcedureReply reply)
{
    for (auto& entry : FDBProcedureReplies) {
        if (SameText(entry.first, Name)) {
            entry.second = std::move(reply);
            return;
        }
    }
    FDBProcedureReplies.emplace_back(Name, std::move(reply));
}

void TServerService::RequestFace(const std::string& ALoginName, const std::string& FaceMD5)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    if (!IsFaceMD5(FaceMD5)) throw ETalvaneError(kBadFaceMD5Text);
    // The digest is written as raw bytes, and HandlePleaseSendFace reads exactly 32 of them from
    // this frame type, so the format check above also keeps the field at its fixed width.
    FLink.SendServerFrame(TFrameWriter(mtPleaseSendFace).ShortString(ALoginName).Bytes(FaceMD5).Finish());
}

void TServerService::RequestFaceFile(const std::string& FileName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    if (!IsPlainFileName(FileName)) throw ETalvaneError(kBadFaceFileText);
    TFrameWriter w(mtRequestFaceFile);
    // The name takes the rest of the frame, so no field can be added after it.
    WriteRestText(w, FileName);
    FLink.SendServerFrame(w.Finish());
}

// Sends the request only; MyOfflineAutoResponseEnabled and MyOfflineAutoResponse change when a
// frame reaches HandleSetOfflineAutoResponse. The text is left out when the reply is switched off,
// and the handlers likewise read no text after a flag that is off.
void TServerService::SetOfflineAutoResponse(bool Enabled, const std::string& Text)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TFrameWriter w(mtSetOfflineAutoResponse);
    w.Bool(Enabled);
    if (Enabled) WriteRestText(w, Text);
    FLink.SendServerFrame(w.Finish());
}

void TServerService::GetOfflineAutoResponse(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TFrameWriter w(mtGetOfflineAutoResponse);
    WriteRestText(w, ALoginName);
    FLink.SendServerFrame(w.Finish());
}

// The kept reply is cleared before asking, so it reads as switched off until the answer arrives,
// and stays so if sending fails. HandleGetOfflineAutoResponse recognises the answer by comparing
// its login with the own one.
void TServerService::AskOwnOfflineAutoResponse()
{
    platform::AssertMainThread();
    MyOfflineAutoResponseEnabled = false;
    MyOfflineAutoResponse.clear();
    TFrameWriter w(mtGetOfflineAutoResponse);
    WriteRestText(w, FLink.LoginName());
    FLink.SendServerFrame(w.Finish());
}

void TServerService::SendAutomationTalk(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtAutomationTalk).ShortString(ALoginName).Finish());
}

void TServerService::GetWebTabs()
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtGetWebTabs).Finish());
}

// Needs a connection but no login. HandleWebTabs calls this for each icon, so that handler is
// bound to the main thread too, and an exception thrown here would end it before its event fires.
void TServerService::RequestDownloadFile(const std::string& FileName)
{
    platform::AssertMainThread();
    if (!FLink.Connected()) throw ETalvaneError(ClientTexts().MustLogin);
    FLink.SendServerFrame(TFrameWriter(mtRequestDownloadFile).ShortString(FileName).Finish());
}

void TServerService::FileStreamDone(const std::string& localFileName, bool receiving)
{
    if (receiving) DoDownloadFile(localFileName);
}

void TServerService::FaceDownloaded(const std::string&, const std::string& fileName, const std::string&,
    bool succeeded)
{
    // The list holds full target paths, as HandleFaceFileReady stored them. The path is removed
    // after a failure as well, because one left behind would make each later notice for that face
    // return early.
    FFaceDownloads.erase(std::remove(FFaceDownloads.begin(), FFaceDownloads.end(), fileName), FFaceDownloads.end());
    // A failed download reports nothing and leaves no file, so a later notice tries again.
    if (succeeded && FFaceArrived) FFaceArrived(fileName);
}

// ---- handlers ----

void TServerService::HandleSystemMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    auto message = std::make_unique<TTalvaneSystemMessage>(ReadSystemMessage(r));
    DoReceivedSystemMessage(std::move(message));
}

// An absent section only switches its flag off and leaves the old values in place: after one frame
// with a main height of 60 and a second without that section, MainFormAdHeight is still 60.
// Readers must therefore test the Enabled flag first.
void TServerService::HandleAdvertisement(const TFrame& frame)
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

void TServerService::HandleCustomMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    DoReceivedCustomMessage(r.LongText());
}

void TServerService::HandleSMSResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint32_t id = r.U32();
    int32_t result = r.I32();
    DoSMSResult(id, result);
}

void TServerService::HandleReceivedSMS(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string sender = r.ShortString();
    std::string content = r.ShortString();
    TDateTime when = r.DateTime();
    // Without the right to receive, the message is dropped silently, with no event and no error.
    if (FLink.HasRight(crReceiveSMS)) DoReceivedSMS(sender, content, when);
}

void TServerService::HandleDBProcedure(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.ShortString();
    std::string argument = r.LongText();
    std::string result = r.LongText();
    // A registered reply consumes the result, so the general event does not fire for that name.
    // The reply is called directly, on the thread that delivered the frame, while
    // DoGetDBProcedureResult hands its event over to the main thread.
    for (const auto& entry : FDBProcedureReplies) {
        if (SameText(entry.first, name)) {
            if (entry.second) entry.second(argument, result);
            return;
        }
    }
    DoGetDBProcedureResult(name, argument, result);
}

// Tabs are corrected in place and none is removed, so the event receives them all. With the images
// "a.png" and "../b.png", one icon is requested, RefusedServerNames grows by one and the event
// still reports two tabs. The icons arrive later as file streams, each announced through
// DoDownloadFile.
void TServerService::HandleWebTabs(const TFrame& frame)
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
            // An empty name just means a tab without an icon, so it is not counted as refused.
            if (!tab.Image.empty()) ++RefusedServerNames;
            continue;
        }
        RequestDownloadFile(tab.Image);
    }
    // The count is taken before the vector is moved: the order in which arguments are evaluated is
    // not fixed, so size() inside the call could read a vector already emptied.
    const int count = static_cast<int>(tabs.size());
    DoGetWebTabs(count, std::move(tabs));
}

void TServerService::HandlePleaseSendFace(const TFrame& frame)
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

// Starts at most one download per face: a notice is ignored when the file is already there or its
// path is still in FFaceDownloads. FaceDownloaded ends the cycle by removing the path.
void TServerService::HandleFaceFileReady(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.RestText();
    if (!IsPlainFileName(name)) {
        ++RefusedServerNames;
        return;
    }
    std::string target = FLink.UserFolder(TUserFolder::ReceivedFaces) + name;
    std::error_code ec;
    // With an error code passed, a failed check does not throw but gives false, and the download
    // goes ahead.
    if (fs::exists(target, ec)) return;
    if (std::find(FFaceDownloads.begin(), FFaceDownloads.end(), target) != FFaceDownloads.end()) return;
    if (!FaceDownloader) return;
    // Recorded before the download starts, so that even a completion reported from within Download
    // finds the entry to remove.
    FFaceDownloads.push_back(target);
    // The URL carries the name's GBK bytes, so the character 中 is escaped from D6 D0 and not from
    // its UTF-8 bytes E4 B8 AD. The local file keeps the unconverted name.
    FaceDownloader->Download(FLink.FaceURLBase() + "/" + EscapeUrlPart(platform::Utf8ToGbkLenient(name)), target);
}

void TServerService::HandleSetOfflineAutoResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    // Only the value 1 means on; with any other byte the text is not read and the stored reply
    // becomes empty.
    bool enabled = r.Byte() == 1;
    std::string text = enabled ? r.RestText() : std::string();
    MyOfflineAutoResponseEnabled = enabled;
    MyOfflineAutoResponse = text;
    DoReceivedOfflineAutoResponseSet(enabled, text);
}

void TServerService::HandleGetOfflineAutoResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    bool enabled = r.Byte() == 1;
    std::string text = enabled ? r.RestText() : std::string();
    // The own reply kept on the server comes back this way after a restart.
    if (SameText(login, FLink.LoginName())) {
        MyOfflineAutoResponseEnabled = enabled;
        MyOfflineAutoResponse = text;
        DoReceivedOfflineAutoResponseSet(enabled, text);
    }
    TTalvaneUser* user = FLink.GetUser(login, false);
    // An answer about a login with no user record is dropped here.
    if (!user) return;
    user->OfflineAutoResponseEnabled = enabled;
    user->OfflineAutoResponse = text;
    // Set for a switched-off reply too, which tells a user known to have no reply from one whose
    // answer has not come yet. All three fields are filled before UserInformationReady announces
    // the user.
    user->OfflineAutoResponseFetched = true;
    FLink.UserInformationReady(*user);
}

} // namespace talvane
