// Teams: the team list, the team operations and the server's team notices, team messages
// with the server's echo, and the upload of team faces the server asks for.
#include <chrono>
#include <filesystem>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientLink.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneServices.h"
#include "core/teams/TeamFaceTransmitter.h"
#include "platform/Tick.h"

namespace fs = std::filesystem;

namespace talvane {

namespace {

// Turns a team number into the decimal text under which FTeams files its record, so 42 becomes
// "42". Additions, look-ups and removals must build the same key, or a record would be stored but
// not found.
std::string TeamKey(int32_t teamID) { return std::to_string(teamID); }

// Current wall-clock time in the wire's date format. The conversion goes through a double, so
// fractions of a second reach UnixToWireTime.
TDateTime WallNow()
{
    using namespace std::chrono;
    double seconds = duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
    return UnixToWireTime(seconds);
}

// Cuts spaces and control characters from both ends and leaves those inside. The bytes are
// compared as unsigned, because with a signed char the bytes of non-ASCII text would count as
// below the space and be cut too. A text of blanks only gives an empty string.
std::string TrimmedText(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A decimal integer and nothing else.
bool ParseInt(const std::string& text, int64_t& value)
{
    // Eleven characters hold a sign and ten digits, such as "-2147483648". Even eleven digits stay
    // below 100,000,000,000, so the sum below cannot overflow 64 bits.
    if (text.empty() || text.size() > 11) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A lone "+" or "-" is no number.
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    // The output is written only on success; after a false return the caller's variable keeps its
    // old value.
    value = negative ? -v : v;
    return true;
}

} // namespace

// ---- the team record ----

void TTalvaneTeam::SetAlertType(uint8_t value)
{
    // An unchanged value costs no request. A changed one is stored first and then, if the record
    // has a client, sent as "login,team|value": for login "anna", team 42 and value 2 the argument
    // is "anna,42|2".
    if (value == AlertType) return;
    AlertType = value;
    if (Client)
        LinkOf(*Client).Services().ExecuteDBProcedure("SetTeamAlertType",
            LinkOf(*Client).LoginName() + "," + std::to_string(TeamID) + "|" + std::to_string(value));
}

bool TTalvaneTeam::IsManager(const std::string& loginName) const { return ListHasName(Managers, loginName); }
bool TTalvaneTeam::IsMember(const std::string& loginName) const { return ListHasName(Members, loginName); }

// ---- the service ----

TTeamService::TTeamService(TClientLink& link, TServerService& services)
    : FLink(link)
    , FServices(services)
{
    // Pairs a frame type with the member function that handles it, so that one loop can register
    // the handlers that need nothing but the frame.
    struct Entry {
        uint8_t type;
        void (TTeamService::*handler)(const TFrame&);
    };
    static const Entry entries[] = {
        {mtCreateTeamResult, &TTeamService::HandleCreateTeamResult},
        {mtMyTeams, &TTeamService::HandleMyTeams},
        {mtTeamInformation, &TTeamService::HandleTeamInformation},
        {mtDisbandTeam, &TTeamService::HandleDisbandTeam},
        {mtQuitTeam, &TTeamService::HandleQuitTeam},
        {mtModifyTeamInformation, &TTeamService::HandleModifyTeamInformation},
        {mtAddTeamMembers, &TTeamService::HandleAddTeamMembers},
        {mtRemoveTeamMembers, &TTeamService::HandleRemoveTeamMembers},
        {mtSearchTeamResult, &TTeamService::HandleSearchTeamResult},
        {mtJoinTeamRequest, &TTeamService::HandleJoinTeamRequest},
        {mtJoinTeamResponse, &TTeamService::HandleJoinTeamResponse},
        {mtTeamMembersChanged, &TTeamService::HandleTeamMembersChanged},
        {mtTeamMessage, &TTeamService::HandleTeamMessage},
        {mtPleaseUploadTeamFace, &TTeamService::HandlePleaseUploadTeamFace},
    };
    for (const Entry& e : entries) {
        // The registered lambda is called long after this loop has ended, so it keeps its own copy
        // of the member pointer. It also holds this, so no frame may be dispatched to it once the
        // service is gone.
        auto handler = e.handler;
        FLink.Dispatcher().Register(e.type, [this, handler](const TFrame& f) { (this->*handler)(f); });
    }
    // A team face the server sends arrives as a stream into the received-faces folder.
    FLink.Dispatcher().Register(mtTeamFaceRequest, [this](const TFrame& f) {
        // The transmitter takes over the stream from its first frame. Its completion callback
        // passes on the local file name and the direction, and TeamFaceStreamDone reports only
        // received files.
        TTeamFaceTransmitter::HandleStart(FLink.ResponsionStreams(), FLink.ServerSocket(), f,
            [this](TTeamFaceTransmitter& t) { TeamFaceStreamDone(t.GetLocalFileName(), t.IsReceiver); },
            FLink.UserFolder(TUserFolder::ReceivedFaces));
    });
    // The answers to the requests sent by HandleMyTeams come back through this registration,
    // matched by the procedure name.
    FServices.RegisterDBProcedureReply("GetTeamAlertType",
        [this](const std::string& argument, const std::string& result) { TeamAlertTypeArrived(argument, result); });
    // A face file fetched over the web is a team face.
    FServices.FFaceArrived = [this](const std::string& fileName) { DoDownloadTeamFace(fileName); };
}

TTeamService::~TTeamService() = default;

// ---- events ----

void TTeamService::DoCreateTeamResult(const std::string& ATeamCaption, bool ACreated, int ATeamID, const std::string& AFailingCause)
{
    // The pattern of the Do... methods here: on another thread the call is repeated on the main
    // thread and this one returns; on the main thread it goes on to the event. The lambda captures
    // the arguments by reference, so it is valid only until this method returns.
    if (HandOffToMainThread([&] { DoCreateTeamResult(ATeamCaption, ACreated, ATeamID, AFailingCause); })) return;
    if (OnCreateTeamResult) OnCreateTeamResult(FLink.Sender(), ATeamCaption, ACreated, ATeamID, AFailingCause);
}

// Fired when a record was filled or changed: by full information, a changed caption or text, or a
// new member or manager list. The handler gets the listed record itself, not a copy.
void TTeamService::DoTeamInfoReady(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOffToMainThread([&] { DoTeamInfoReady(ATalvaneTeam); })) return;
    if (OnTeamInfoReady) OnTeamInfoReady(FLink.Sender(), ATalvaneTeam);
}

// Fired by HandleTeamInformation for a team that was not in the list before, after DoTeamInfoReady
// for the same record.
void TTeamService::DoJoinedTeam(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOffToMainThread([&] { DoJoinedTeam(ATalvaneTeam); })) return;
    if (OnJoinedTeam) OnJoinedTeam(FLink.Sender(), ATalvaneTeam);
}

// The record passed here has already left the list, so FindTeam does not return it, and it is
// destroyed after the event. A handler must not keep the reference.
void TTeamService::DoTeamDisbanded(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOffToMainThread([&] { DoTeamDisbanded(ATalvaneTeam); })) return;
    if (OnTeamDisbanded) OnTeamDisbanded(FLink.Sender(), ATalvaneTeam);
}

// Used when the own user is out of a team. The record is still in the list during the event and is
// removed right after it, so a handler must not keep the reference.
void TTeamService::DoTeamQuitted(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoTeamQuitted(ATalvaneTeam, ALoginName); })) return;
    if (OnTeamQuitted) OnTeamQuitted(FLink.Sender(), ATalvaneTeam, ALoginName);
}

void TTeamService::DoSearchTeamResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchTeamResultRecord>& SearchTeamResultRecords)
{
    if (HandOffToMainThread([&] { DoSearchTeamResult(ARecordCount, APageCount, APageIndex, SearchTeamResultRecords); })) return;
    if (OnSearchTeamResult) OnSearchTeamResult(FLink.Sender(), ARecordCount, APageCount, APageIndex, SearchTeamResultRecords);
}

void TTeamService::DoJoinTeamRequest(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName, const std::string& ATag)
{
    if (HandOffToMainThread([&] { DoJoinTeamRequest(ATalvaneTeam, ALoginName, ATag); })) return;
    if (OnJoinTeamRequest) OnJoinTeamRequest(FLink.Sender(), ATalvaneTeam, ALoginName, ATag);
}

void TTeamService::DoJoinTeamResponse(int ATeamID, const std::string& ALoginName, const std::string& ATag, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoJoinTeamResponse(ATeamID, ALoginName, ATag, AAcceptted); })) return;
    if (OnJoinTeamResponse) OnJoinTeamResponse(FLink.Sender(), ATeamID, ALoginName, ATag, AAcceptted);
}

// Both ways a face can arrive end here: as a stream from the server, through TeamFaceStreamDone,
// and as a file fetched over the web, through FFaceArrived.
void TTeamService::DoDownloadTeamFace(const std::string& AFileName)
{
    if (HandOffToMainThread([&] { DoDownloadTeamFace(AFileName); })) return;
    if (OnDownloadTeamFace) OnDownloadTeamFace(FLink.Sender(), AFileName);
}

// Team messages reach the windows only for teams still in the list.
void TTeamService::DoReceivedTeamMessage(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)
{
    // The message is moved only when the lambda runs. On the main thread the lambda is not used,
    // and the pointer is still intact for the lines below.
    if (HandOffToMainThread([&] { DoReceivedTeamMessage(std::move(TalvaneTeamMessage)); })) return;
    // Checked after the change of thread, because the team may have left the list in the meantime.
    // A message without a team in the list is destroyed here and no event is fired.
    if (!TalvaneTeamMessage || !FTeams.Contains(std::to_string(TalvaneTeamMessage->TeamID))) return;
    if (OnReceivedTeamMessage) OnReceivedTeamMessage(FLink.Sender(), std::move(TalvaneTeamMessage));
}

// Shows an own message as soon as it is queued, before the server has confirmed it. It is passed
// by reference because PendingTeamMessages still owns it and needs it until the echo or the time
// limit.
void TTeamService::DoSendedTeamMessage(TTalvaneTeamMessage& TalvaneTeamMessage)
{
    if (HandOffToMainThread([&] { DoSendedTeamMessage(TalvaneTeamMessage); })) return;
    if (!FTeams.Contains(std::to_string(TalvaneTeamMessage.TeamID))) return;
    if (OnSendedTeamMessage) OnSendedTeamMessage(FLink.Sender(), TalvaneTeamMessage);
}

void TTeamService::DoSendTeamMessageFailed(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)
{
    if (HandOffToMainThread([&] { DoSendTeamMessageFailed(std::move(TalvaneTeamMessage)); })) return;
    // A failed message of a team the user has since left is dropped without a report. Otherwise
    // the handler becomes its owner.
    if (!TalvaneTeamMessage || !FTeams.Contains(std::to_string(TalvaneTeamMessage->TeamID))) return;
    if (OnSendTeamMessageFailed) OnSendTeamMessageFailed(FLink.Sender(), std::move(TalvaneTeamMessage));
}

// The handler names the local file of the face; an existing file is uploaded.
void TTeamService::DoPleaseUploadTeamFace(const std::string& MD5String, std::string& FileName)
{
    // FileName is an output, so the call on the main thread must write into the caller's own
    // string; the capture by reference makes that possible.
    if (HandOffToMainThread([&] { DoPleaseUploadTeamFace(MD5String, FileName); })) return;
    if (!OnPleaseUploadTeamFace) return;
    // Cleared so that a handler that sets nothing causes no upload of a name left over from the
    // caller.
    FileName.clear();
    OnPleaseUploadTeamFace(FLink.Sender(), MD5String, FileName);
    if (!FileName.empty()) StartTeamFaceUpload(MD5String, FileName);     // checks the file itself
}

// Returns null for a team not in the list. The list owns the record, so the pointer lasts only
// until the record is removed or HandleMyTeams clears the list.
TTalvaneTeam* TTeamService::FindTeam(int32_t TeamID) const { return FTeams.Find(TeamKey(TeamID)); }

// ---- operations ----

void TTeamService::GetMyTeams()
{
    // Only sends the question. HandleMyTeams later rebuilds the whole list from the server's
    // mtMyTeams frame.
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtGetMyTeams).Finish());
}

// Returns before there is an answer; HandleTeamInformation fills the record, or makes one if the
// team is not in the list yet.
void TTeamService::GetTeamInformation(int32_t TeamID)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(TeamID).Finish());
}

void TTeamService::CreateTeam(const std::string& Caption, const std::string& CallBoard, const std::string& Intro,
    const std::vector<std::string>& Members, bool Temporary, uint8_t Validate)
{
    FLink.RequireLogin();
    // One right covers both kinds of team, and only the refusal text differs for a temporary one.
    if (!FLink.HasRight(crCreateTeam))
        throw ETalvaneError(Temporary ? ClientTexts().StrAddUserDisabled : ClientTexts().StrCreateTeamDisabled);
    TFrameWriter w(mtCreateTeam);
    // The order of the fields is the wire format. The member list has to come last, because it is
    // written as the rest of the frame.
    w.ShortString(Caption).Byte(Validate).Bool(Temporary).ShortString(CallBoard).ShortString(Intro);
    WriteRestText(w, JoinList(Members));
    FLink.SendServerFrame(w.Finish());
}

// Leaves the local list alone. The record goes when the server's own mtDisbandTeam notice reaches
// HandleDisbandTeam.
void TTeamService::DisbandTeam(int32_t TeamID)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtDisbandTeam).I32(TeamID).Finish());
}

// As with DisbandTeam, the record stays until the server's notice arrives, here in HandleQuitTeam.
void TTeamService::QuitTeam(int32_t TeamID)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtQuitTeam).I32(TeamID).Finish());
}

void TTeamService::ModifyTeamInformation(int32_t TeamID, const std::string& Caption, const std::string& CallBoard,
    const std::string& Intro, uint8_t Validate)
{
    FLink.RequireLogin();
    TFrameWriter w(mtModifyTeamInformation);
    // Unlike CreateTeam, this frame carries no temporary flag, while the team number comes first.
    // The local record changes only with the server's notice, in HandleModifyTeamInformation.
    w.I32(TeamID).ShortString(Caption).Byte(Validate).ShortString(CallBoard).ShortString(Intro);
    FLink.SendServerFrame(w.Finish());
}

void TTeamService::AddTeamMembers(int32_t TeamID, const std::vector<std::string>& Members)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TFrameWriter w(mtAddTeamMembers);
    w.I32(TeamID);
    WriteRestText(w, JoinList(Members));
    FLink.SendServerFrame(w.Finish());
}

// What travels here is a list of managers. The server's notice of the same type replaces the
// record's Managers and leaves Members as they are.
void TTeamService::RemoveTeamMembers(int32_t TeamID, const std::vector<std::string>& Managers)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TFrameWriter w(mtRemoveTeamMembers);
    w.I32(TeamID);
    WriteRestText(w, JoinList(Managers));
    FLink.SendServerFrame(w.Finish());
}

void TTeamService::SearchTeam(uint8_t Kind, const std::string& Keyword, bool Fuzzy, uint32_t Page)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    // The page goes before the fuzzy flag on the wire, the reverse of the parameter order.
    FLink.SendServerFrame(TFrameWriter(mtSearchTeam).Byte(Kind).ShortString(Keyword).U32(Page).Bool(Fuzzy).Finish());
}

void TTeamService::SendJoinTeamRequest(int32_t TeamID, const std::string& Text)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    // Asking to join a team that is already in the list is refused locally, and nothing is sent.
    if (FindTeam(TeamID)) throw ETalvaneError(FormatTeamText(ClientTexts().StrInTeam, TeamID));
    FLink.SendServerFrame(TFrameWriter(mtJoinTeamRequest).I32(TeamID).ShortString(Text).Finish());
}

void TTeamService::SendJoinTeamResponse(int32_t TeamID, const std::string& Applicant, const std::string& Text,
    bool Accepted)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    // The checks run from the team to the applicant: the team must be in the list, the user must
    // be one of its managers, the applicant must not be a member yet, and the list must be below
    // MaxTeamMembers. The first failed check throws its own text before a frame is built.
    TTalvaneTeam* team = FindTeam(TeamID);
    if (!team) throw ETalvaneError(FormatTeamText(ClientTexts().StrLeaveTeam, TeamID));
    if (!team->IsManager(FLink.LoginName())) throw ETalvaneError(FormatTeamText(ClientTexts().StrNotTeamManager, TeamID));
    if (team->IsMember(Applicant))
        throw ETalvaneError(Applicant + FormatTeamText(ClientTexts().StrIsTeamMember, TeamID));
    if (ListNameCount(team->Members) >= static_cast<size_t>(MaxTeamMembers))
        throw ETalvaneError(FormatTeamText(ClientTexts().StrTeamIsFull, TeamID));
    TFrameWriter w(mtJoinTeamResponse);
    w.I32(TeamID).ShortString(TrimmedText(Applicant)).Bool(Accepted).ShortString(Text);
    FLink.SendServerFrame(w.Finish());
}

// Sends an own message and keeps it in PendingTeamMessages until the server's echo removes it in
// HandleTeamMessage. Without an echo, CheckPendingTeamMessages reports it as failed.
void TTeamService::SendTeamMessage(int32_t TeamID, const std::string& FontStr, const std::string& MessageStr)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    if (!FindTeam(TeamID)) throw ETalvaneError(FormatTeamText(ClientTexts().StrLeaveTeam, TeamID));
    if (!FLink.HasRight(crSendMessage)) throw ETalvaneError(ClientTexts().StrSendMessageDisabled);

    auto message = std::make_unique<TTalvaneTeamMessage>(TeamID, FLink.LoginName(), FontStr, MessageStr);
    const platform::Tick now = platform::GetTickCount64();
    // The number ties the echo to this entry, so it has to be set before the frame is built and
    // the message stored.
    message->MessageID = PendingTeamMessages.NewID(now);
    message->SendDateTime = WallNow();
    // Built first: a text that does not fit is refused before it is queued or shown.
    std::vector<uint8_t> frame =
        BuildTeamMessageToServer(TeamID, message->MessageID, message->SendDateTime, FontStr, MessageStr);
    // The list stays bounded: the oldest waiting message is reported failed to make room.
    while (PendingTeamMessages.Count() >= kMaxPendingTeamMessages) DoSendTeamMessageFailed(PendingTeamMessages.ExtractOldest());
    // The queue takes the message over together with its tick, from which its age is counted. From
    // here on only the reference is valid, since the local pointer has been moved away.
    TTalvaneTeamMessage& stored = PendingTeamMessages.Insert(std::move(message), now);
    DoSendedTeamMessage(stored);
    // Sent last, so that the message is already queued when its echo arrives. Should sending
    // throw, the entry stays in the queue and is reported as failed once its time is up.
    FLink.SendServerFrame(std::move(frame));
}

// Has to be called again and again, as nothing here starts a timer. Age is measured in ticks and
// not by SendDateTime, so setting the wall clock does not make messages fail early or late.
void TTeamService::CheckPendingTeamMessages()
{
    const platform::Tick now = platform::GetTickCount64();
    for (auto& message : PendingTeamMessages.ExtractOlderThan(now, kTeamMessageFailMs))
        DoSendTeamMessageFailed(std::move(message));
}


// Takes the server's answer to "GetTeamAlertType". The procedure's argument comes back with the
// result and tells which team the value belongs to.
void TTeamService::TeamAlertTypeArrived(const std::string& argument, const std::string& result)
{
    // The argument is "login,team".
    const std::string prefix = FLink.LoginName() + ",";
    std::string rest = argument;
    // With the login "anna", "anna,42" becomes "42". Cutting the known prefix, and not splitting
    // at the first comma, also works for a login that contains one. With another login in front
    // the text stays whole and fails as a number below.
    if (rest.size() >= prefix.size() && SameText(std::string_view(rest).substr(0, prefix.size()), prefix))
        rest.erase(0, prefix.size());
    int64_t teamID = 0, alertType = 0;
    if (!ParseInt(rest, teamID) || !ParseInt(TrimmedText(result), alertType)) return;
    // AlertType is a single byte; without this check 256 would be stored as 0.
    if (alertType < 0 || alertType > 255) return;
    // Written straight to the field: SetAlertType would send the value just received back to the
    // server.
    if (TTalvaneTeam* team = FindTeam(static_cast<int32_t>(teamID))) team->AlertType = static_cast<uint8_t>(alertType);
}

// ---- team faces ----

void TTeamService::StartTeamFaceUpload(const std::string& md5String, const std::string& fileName)
{
    // The server may ask for a face by name; it gets one of the user's own faces and never
    // any other local file.
    auto inFolder = [](const fs::path& file, const std::string& folder) {
        std::error_code ec;
        fs::path dir = fs::canonical(folder, ec);
        return !ec && file.parent_path() == dir;
    };
    std::error_code ec;
    // Resolves links and ".." first, so that the folder test looks at the real place of the file.
    // A file that does not exist sets the error code and is refused.
    fs::path file = fs::canonical(fileName, ec);
    // The file must lie directly in one of the two face folders, since its parent is compared with
    // the folder itself; a file in a subfolder is refused. The text from the server must also pass
    // IsFaceMD5.
    bool ok = IsFaceMD5(md5String) && !ec && fs::is_regular_file(file, ec) &&
        (inFolder(file, FLink.UserFolder(TUserFolder::MyFaces)) || inFolder(file, FLink.UserFolder(TUserFolder::ReceivedFaces)));
    if (!ok) {
        // A refusal is only counted; neither the server nor the user is told.
        ++RefusedTeamFaceUploads;
        return;
    }
    StartTeamFaceStream(file.string());
}

void TTeamService::StartTeamFaceStream(const std::string& fileName)
{
    try {
        // Create throws when the file cannot be opened. The catch below logs that and ends the
        // matter here, so the frame handler that led to the upload does not fail with it.
        TTeamFaceTransmitter* t = TTeamFaceTransmitter::Create(FLink.ResponsionStreams(), FLink.ServerSocket(), fileName);
        t->OnCompleted = [this](TTeamFaceTransmitter& done) { TeamFaceStreamDone(done.GetLocalFileName(), done.IsReceiver); };
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "teams", "opening a team face for upload");
        // The file could not be opened: nothing was registered or sent.
    }
}

void TTeamService::TeamFaceStreamDone(const std::string& localFileName, bool receiving)
{
    // A finished upload needs no event; only a received file is announced.
    if (receiving) DoDownloadTeamFace(localFileName);
}

// ---- handlers ----

void TTeamService::HandleCreateTeamResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string caption = r.ShortString();
    bool created = r.Byte() == 1;
    int32_t teamID = 0;
    std::string cause;
    // The frame has two forms: after a success the team number follows, after a failure the cause
    // as the rest of the text. The number stays 0 on failure.
    if (created)
        teamID = r.I32();
    else
        cause = r.RestText();
    DoCreateTeamResult(caption, created, teamID, cause);
    // Looked up after the event, because a handler may have changed the list. The new record holds
    // just its number until the requested information arrives. As it is then already listed,
    // HandleTeamInformation fires no DoJoinedTeam for it.
    if (created && !FindTeam(teamID) && FTeams.Count() < kMaxTeams) {
        auto team = std::make_unique<TTalvaneTeam>(&FLink.Sender());
        team->TeamID = teamID;
        FTeams.Add(TeamKey(teamID), std::move(team));
        GetTeamInformation(teamID);
    }
}

void TTeamService::HandleMyTeams(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint16_t count = r.U16();
    std::vector<int32_t> ids;
    // The numbers are all read before the list is cleared, so a read that throws leaves the old
    // list in place.
    for (uint16_t i = 0; i < count; ++i) ids.push_back(r.I32());
    // Destroys the old records, so pointers and references from before this frame are no longer
    // valid.
    FTeams.Clear();
    for (int32_t id : ids) {
        // Skips a number sent twice and whatever goes beyond kMaxTeams. Each record that is added
        // costs two requests, one for its information and one for its alert type.
        if (FindTeam(id) || FTeams.Count() >= kMaxTeams) continue;
        auto team = std::make_unique<TTalvaneTeam>(&FLink.Sender());
        team->TeamID = id;
        FTeams.Add(TeamKey(id), std::move(team));
        FLink.SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(id).Finish());
        FServices.ExecuteDBProcedure("GetTeamAlertType", FLink.LoginName() + "," + std::to_string(id));
    }
}

void TTeamService::HandleTeamInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    TTeamInformationFields info = ReadTeamInformation(r);
    TTalvaneTeam* team = FindTeam(info.TeamID);
    // Remembers whether the team was unknown, since only then DoJoinedTeam is fired. Teams from
    // HandleMyTeams or HandleCreateTeamResult already have a record and count as known.
    const bool isNew = team == nullptr;
    if (isNew) {
        if (FTeams.Count() >= kMaxTeams) return;
        auto created = std::make_unique<TTalvaneTeam>(&FLink.Sender());
        created->TeamID = info.TeamID;
        team = FTeams.Add(TeamKey(info.TeamID), std::move(created));
    }
    team->TeamCaption = info.TeamCaption;
    team->Validate = info.Validate;
    team->Temporary = info.Temporary;
    team->CallBoard = info.CallBoard;
    team->Intro = info.Intro;
    team->Creater = info.Creater;
    team->Managers = info.Managers;
    team->Members = info.Members;
    // From now on HandleTeamMessage delivers at once; before this, messages wait in
    // FHeldTeamMessages.
    team->MembersKnown = true;
    if (isNew && team->Temporary && !FLink.HasRight(crJoinTemporaryTeam)) {
        // Left again at once; the record goes with the server's quit notice.
        FLink.SendServerFrame(TFrameWriter(mtQuitTeam).I32(info.TeamID).Finish());
        return;
    }
    DoTeamInfoReady(*team);
    if (isNew) DoJoinedTeam(*team);
    // A handler above may have changed the list.
    if (TTalvaneTeam* known = FindTeam(info.TeamID)) ReleaseHeld(*known);
}

void TTeamService::HandleDisbandTeam(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    // Taken out of the list before the event but kept alive by the local pointer, so the handler
    // can still read the record. A notice for an unknown team is ignored.
    std::unique_ptr<TTalvaneTeam> team = FTeams.Extract(TeamKey(teamID));
    if (team) DoTeamDisbanded(*team);
}

void TTeamService::HandleQuitTeam(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string login = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    // The same notice covers two cases. If the own user left, the event comes first, as it needs
    // the record, and then the record and its waiting messages go. If someone else left, only the
    // name is taken off the list.
    if (SameText(login, FLink.LoginName())) {
        DoTeamQuitted(*team, login);
        FTeams.Remove(TeamKey(teamID));
        DropHeld(teamID);
        return;
    }
    team->Members = ListWithoutName(team->Members, login);
    DoTeamInfoReady(*team);
}

void TTeamService::HandleModifyTeamInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string caption = r.ShortString();
    uint8_t validate = r.Byte();
    std::string callBoard = r.ShortString();
    std::string intro = r.ShortString();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    team->TeamCaption = caption;
    team->Validate = validate;
    team->CallBoard = callBoard;
    team->Intro = intro;
    DoTeamInfoReady(*team);
}

void TTeamService::HandleAddTeamMembers(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string members = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    // For a team not in the list the names are not used; the full information is requested
    // instead, and HandleTeamInformation then makes the record and fires DoJoinedTeam.
    if (!team) {
        FLink.SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(teamID).Finish());
        return;
    }
    // The text replaces the whole member list and is not added to it. A list without the own login
    // therefore means that the user is no longer in the team, which is handled like a quit.
    team->Members = members;
    if (team->IsMember(FLink.LoginName())) {
        DoTeamInfoReady(*team);
        return;
    }
    DoTeamQuitted(*team, FLink.LoginName());
    FTeams.Remove(TeamKey(teamID));
    DropHeld(teamID);
}

void TTeamService::HandleRemoveTeamMembers(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string managers = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    team->Managers = managers;
    DoTeamInfoReady(*team);
}

void TTeamService::HandleSearchTeamResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint32_t recordCount = r.U32();
    uint32_t pageCount = r.U32();
    uint32_t pageIndex = r.U32();
    std::string text = r.RestText();
    std::vector<std::string> items = SplitList(text);
    if (!items.empty() && items.back().empty()) items.pop_back();
    std::vector<TSearchTeamResultRecord> records;
    // Four items in a row make one record, and an incomplete group at the end is dropped: ten
    // items give two records, and the last two items are left out.
    for (size_t i = 0; i + 4 <= items.size(); i += 4)
        records.push_back(TSearchTeamResultRecord{items[i], items[i + 1], items[i + 2], items[i + 3]});
    DoSearchTeamResult(static_cast<int>(recordCount), static_cast<int>(pageCount), static_cast<int>(pageIndex), records);
}

void TTeamService::HandleJoinTeamRequest(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string applicant = r.ShortString();
    std::string text = r.ShortString();
    TTalvaneTeam* team = FindTeam(teamID);
    // A request from someone who is already a member needs no decision and is not shown.
    if (!team || team->IsMember(applicant)) return;
    DoJoinTeamRequest(*team, applicant, text);
}

void TTeamService::HandleJoinTeamResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string login = r.ShortString();
    bool accepted = r.Byte() == 1;
    std::string text = r.ShortString();
    // An acceptance adds no record here. The requested information does that in
    // HandleTeamInformation, so DoJoinedTeam comes later than this response event.
    if (accepted) FLink.SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(teamID).Finish());
    DoJoinTeamResponse(teamID, login, text, accepted);
}

void TTeamService::HandleTeamMembersChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string login = r.ShortString();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    // A name already listed is not listed twice, and the list stays bounded.
    if (!team->IsMember(login) && ListNameCount(team->Members) < kMaxTeamListNames)
        team->Members = ListWithName(team->Members, login);
    DoTeamInfoReady(*team);
}

void TTeamService::HandleTeamMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    TTeamMessageFields f = ReadTeamMessageFromServer(r);
    if (SameText(f.Sender, FLink.LoginName())) {
        // The server's echo of an own message.
        PendingTeamMessages.Extract(f.MessageID);
        return;
    }
    TTalvaneTeam* team = FindTeam(f.TeamID);
    if (!FLink.HasRight(crReceiveMessage) || !team) return;
    auto message = std::make_unique<TTalvaneTeamMessage>(f.TeamID, f.Sender, f.FontStr, f.MessageStr);
    message->SendDateTime = f.SendDateTime;
    // The number in the frame serves only to match own echoes. A received message gets one from
    // the local tick count instead.
    message->MessageID = platform::WireTick(platform::GetTickCount64());
    if (!team->MembersKnown) {
        HoldForMembers(*team, std::move(message));
        return;
    }
    DeliverTeamMessage(*team, std::move(message));
}

// Final check for both direct and held messages: the sender must be on the member list. It makes
// sense only once that list is known, which is why HandleTeamMessage holds earlier messages back.
void TTeamService::DeliverTeamMessage(const TTalvaneTeam& team, std::unique_ptr<TTalvaneTeamMessage> message)
{
    if (!team.IsMember(message->Sender)) {
        platform::Log(platform::LogLevel::Warning, "teams",
            "a message of team " + std::to_string(team.TeamID) + " from " + message->Sender + ", who is no member: dropped");
        return;
    }
    DoReceivedTeamMessage(std::move(message));
}

void TTeamService::HoldForMembers(TTalvaneTeam& team, std::unique_ptr<TTalvaneTeamMessage> message)
{
    // The limit counts the waiting messages of all teams together, not per team. Beyond it the
    // newest message is dropped and those already waiting stay.
    if (FHeldCount >= kMaxHeldTeamMessages) {
        platform::Log(platform::LogLevel::Warning, "teams",
            "a message of team " + std::to_string(team.TeamID) + " while too many wait for their member lists: dropped");
        return;
    }
    auto& held = FHeldTeamMessages[team.TeamID];
    // Only the first waiting message of a team asks for the information; later ones wait for the
    // same answer.
    if (held.empty()) FLink.SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(team.TeamID).Finish());
    held.push_back(std::move(message));
    ++FHeldCount;
}

void TTeamService::DropHeld(int32_t teamID)
{
    auto it = FHeldTeamMessages.find(teamID);
    if (it == FHeldTeamMessages.end()) return;
    // FHeldCount must stay the sum of all the waiting lists, so the size is subtracted before the
    // list is erased.
    FHeldCount -= it->second.size();
    FHeldTeamMessages.erase(it);
}

void TTeamService::ReleaseHeld(const TTalvaneTeam& team)
{
    auto it = FHeldTeamMessages.find(team.TeamID);
    if (it == FHeldTeamMessages.end()) return;
    // The messages leave the map and the count before the first one is delivered. A handler that
    // causes another release or drop for this team then meets no half-emptied list. They are
    // delivered in the order in which they arrived.
    std::vector<std::unique_ptr<TTalvaneTeamMessage>> held = std::move(it->second);
    FHeldTeamMessages.erase(it);
    FHeldCount -= held.size();
    for (auto& message : held) DeliverTeamMessage(team, std::move(message));
}

void TTeamService::HandlePleaseUploadTeamFace(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.RestText();
    std::string fileName;
    // The local file name matters only inside the call: DoPleaseUploadTeamFace itself starts the
    // upload when the handler has named a file.
    DoPleaseUploadTeamFace(name, fileName);
}

} // namespace talvane
