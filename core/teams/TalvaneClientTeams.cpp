// Teams: the team list, the team operations and the server's team notices, team messages
// with the server's echo, and the upload of team faces the server asks for.
#include <chrono>
#include <filesystem>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneServices.h"
#include "core/teams/TeamFaceTransmitter.h"
#include "platform/Tick.h"

namespace fs = std::filesystem;

namespace talvane {

namespace {

std::string TeamKey(int32_t teamID) { return std::to_string(teamID); }

TDateTime WallNow()
{
    using namespace std::chrono;
    double seconds = duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
    return UnixToWireTime(seconds);
}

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
    if (text.empty() || text.size() > 11) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

// ---- the team record ----

void TTalvaneTeam::SetAlertType(uint8_t value)
{
    if (value == AlertType) return;
    AlertType = value;
    if (Client)
        Client->ExecuteDBProcedure("SetTeamAlertType",
            Client->LoginName() + "," + std::to_string(TeamID) + "|" + std::to_string(value));
}

bool TTalvaneTeam::IsManager(const std::string& loginName) const { return ListHasName(Managers, loginName); }
bool TTalvaneTeam::IsMember(const std::string& loginName) const { return ListHasName(Members, loginName); }

// ---- registration ----

void TTalvaneClient::RegisterTeamsHandlers()
{
    struct Entry {
        uint8_t type;
        void (TTalvaneClient::*handler)(const TFrame&);
    };
    static const Entry entries[] = {
        {mtCreateTeamResult, &TTalvaneClient::HandleCreateTeamResult},
        {mtMyTeams, &TTalvaneClient::HandleMyTeams},
        {mtTeamInformation, &TTalvaneClient::HandleTeamInformation},
        {mtDisbandTeam, &TTalvaneClient::HandleDisbandTeam},
        {mtQuitTeam, &TTalvaneClient::HandleQuitTeam},
        {mtModifyTeamInformation, &TTalvaneClient::HandleModifyTeamInformation},
        {mtAddTeamMembers, &TTalvaneClient::HandleAddTeamMembers},
        {mtRemoveTeamMembers, &TTalvaneClient::HandleRemoveTeamMembers},
        {mtSearchTeamResult, &TTalvaneClient::HandleSearchTeamResult},
        {mtJoinTeamRequest, &TTalvaneClient::HandleJoinTeamRequest},
        {mtJoinTeamResponse, &TTalvaneClient::HandleJoinTeamResponse},
        {mtTeamMembersChanged, &TTalvaneClient::HandleTeamMembersChanged},
        {mtTeamMessage, &TTalvaneClient::HandleTeamMessage},
        {mtPleaseUploadTeamFace, &TTalvaneClient::HandlePleaseUploadTeamFace},
    };
    for (const Entry& e : entries) {
        auto handler = e.handler;
        Dispatcher.Register(e.type, [this, handler](const TFrame& f) { (this->*handler)(f); });
    }
    // A team face the server sends arrives as a stream into the received-faces folder.
    Dispatcher.Register(mtTeamFaceRequest, [this](const TFrame& f) {
        TTeamFaceTransmitter::HandleStart(ResponsionStreams(), TCPClient.get(), f,
            [this](TTeamFaceTransmitter& t) { TeamFaceStreamDone(t.GetLocalFileName(), t.IsReceiver); },
            GetReceivedFacesFolder());
    });
    RegisterDBProcedureReply("GetTeamAlertType",
        [this](const std::string& argument, const std::string& result) { TeamAlertTypeArrived(argument, result); });
}

TTalvaneTeam* TTalvaneClient::FindTeam(int32_t TeamID) const { return FTeams.Find(TeamKey(TeamID)); }

// ---- operations ----

void TTalvaneClient::GetMyTeams()
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtGetMyTeams).Finish());
}

void TTalvaneClient::GetTeamInformation(int32_t TeamID)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(TeamID).Finish());
}

void TTalvaneClient::CreateTeam(const std::string& Caption, const std::string& CallBoard, const std::string& Intro,
    const std::vector<std::string>& Members, bool Temporary, uint8_t Validate)
{
    RequireLogin();
    if (!CanCreateTeam())
        throw ETalvaneError(Temporary ? ClientTexts().StrAddUserDisabled : ClientTexts().StrCreateTeamDisabled);
    TFrameWriter w(mtCreateTeam);
    w.ShortString(Caption).Byte(Validate).Bool(Temporary).ShortString(CallBoard).ShortString(Intro);
    WriteRestText(w, JoinList(Members));
    SendServerFrame(w.Finish());
}

void TTalvaneClient::DisbandTeam(int32_t TeamID)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtDisbandTeam).I32(TeamID).Finish());
}

void TTalvaneClient::QuitTeam(int32_t TeamID)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtQuitTeam).I32(TeamID).Finish());
}

void TTalvaneClient::ModifyTeamInformation(int32_t TeamID, const std::string& Caption, const std::string& CallBoard,
    const std::string& Intro, uint8_t Validate)
{
    RequireLogin();
    TFrameWriter w(mtModifyTeamInformation);
    w.I32(TeamID).ShortString(Caption).Byte(Validate).ShortString(CallBoard).ShortString(Intro);
    SendServerFrame(w.Finish());
}

void TTalvaneClient::AddTeamMembers(int32_t TeamID, const std::vector<std::string>& Members)
{
    platform::AssertMainThread();
    RequireLogin();
    TFrameWriter w(mtAddTeamMembers);
    w.I32(TeamID);
    WriteRestText(w, JoinList(Members));
    SendServerFrame(w.Finish());
}

void TTalvaneClient::RemoveTeamMembers(int32_t TeamID, const std::vector<std::string>& Managers)
{
    platform::AssertMainThread();
    RequireLogin();
    TFrameWriter w(mtRemoveTeamMembers);
    w.I32(TeamID);
    WriteRestText(w, JoinList(Managers));
    SendServerFrame(w.Finish());
}

void TTalvaneClient::SearchTeam(uint8_t Kind, const std::string& Keyword, bool Fuzzy, uint32_t Page)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtSearchTeam).Byte(Kind).ShortString(Keyword).U32(Page).Bool(Fuzzy).Finish());
}

void TTalvaneClient::SendJoinTeamRequest(int32_t TeamID, const std::string& Text)
{
    platform::AssertMainThread();
    RequireLogin();
    if (FindTeam(TeamID)) throw ETalvaneError(FormatTeamText(ClientTexts().StrInTeam, TeamID));
    SendServerFrame(TFrameWriter(mtJoinTeamRequest).I32(TeamID).ShortString(Text).Finish());
}

void TTalvaneClient::SendJoinTeamResponse(int32_t TeamID, const std::string& Applicant, const std::string& Text,
    bool Accepted)
{
    platform::AssertMainThread();
    RequireLogin();
    TTalvaneTeam* team = FindTeam(TeamID);
    if (!team) throw ETalvaneError(FormatTeamText(ClientTexts().StrLeaveTeam, TeamID));
    if (!team->IsManager(FLoginName)) throw ETalvaneError(FormatTeamText(ClientTexts().StrNotTeamManager, TeamID));
    if (team->IsMember(Applicant))
        throw ETalvaneError(Applicant + FormatTeamText(ClientTexts().StrIsTeamMember, TeamID));
    if (ListNameCount(team->Members) >= static_cast<size_t>(MaxTeamMembers))
        throw ETalvaneError(FormatTeamText(ClientTexts().StrTeamIsFull, TeamID));
    TFrameWriter w(mtJoinTeamResponse);
    w.I32(TeamID).ShortString(TrimmedText(Applicant)).Bool(Accepted).ShortString(Text);
    SendServerFrame(w.Finish());
}

void TTalvaneClient::SendTeamMessage(int32_t TeamID, const std::string& FontStr, const std::string& MessageStr)
{
    platform::AssertMainThread();
    RequireLogin();
    if (!FindTeam(TeamID)) throw ETalvaneError(FormatTeamText(ClientTexts().StrLeaveTeam, TeamID));
    if (!CanSendMessage()) throw ETalvaneError(ClientTexts().StrSendMessageDisabled);

    auto message = std::make_unique<TTalvaneTeamMessage>(TeamID, FLoginName, FontStr, MessageStr);
    const platform::Tick now = platform::GetTickCount64();
    message->MessageID = PendingTeamMessages.NewID(now);
    message->SendDateTime = WallNow();
    // Built first: a text that does not fit is refused before it is queued or shown.
    std::vector<uint8_t> frame =
        BuildTeamMessageToServer(TeamID, message->MessageID, message->SendDateTime, FontStr, MessageStr);
    // The list stays bounded: the oldest waiting message is reported failed to make room.
    while (PendingTeamMessages.Count() >= kMaxPendingTeamMessages) DoSendTeamMessageFailed(PendingTeamMessages.ExtractOldest());
    TTalvaneTeamMessage& stored = PendingTeamMessages.Insert(std::move(message), now);
    DoSendedTeamMessage(stored);
    SendServerFrame(std::move(frame));
}

void TTalvaneClient::CheckPendingTeamMessages()
{
    const platform::Tick now = platform::GetTickCount64();
    for (auto& message : PendingTeamMessages.ExtractOlderThan(now, kTeamMessageFailMs))
        DoSendTeamMessageFailed(std::move(message));
}

void TTalvaneClient::ClearPendingTeamMessages() { PendingTeamMessages.Clear(); }

void TTalvaneClient::TeamAlertTypeArrived(const std::string& argument, const std::string& result)
{
    // The argument is "login,team".
    const std::string prefix = FLoginName + ",";
    std::string rest = argument;
    if (rest.size() >= prefix.size() && SameText(std::string_view(rest).substr(0, prefix.size()), prefix))
        rest.erase(0, prefix.size());
    int64_t teamID = 0, alertType = 0;
    if (!ParseInt(rest, teamID) || !ParseInt(TrimmedText(result), alertType)) return;
    if (alertType < 0 || alertType > 255) return;
    if (TTalvaneTeam* team = FindTeam(static_cast<int32_t>(teamID))) team->AlertType = static_cast<uint8_t>(alertType);
}

// ---- team faces ----

void TTalvaneClient::StartTeamFaceUpload(const std::string& md5String, const std::string& fileName)
{
    // The server may ask for a face by name; it gets one of the user's own faces and never
    // any other local file.
    auto inFolder = [](const fs::path& file, const std::string& folder) {
        std::error_code ec;
        fs::path dir = fs::canonical(folder, ec);
        return !ec && file.parent_path() == dir;
    };
    std::error_code ec;
    fs::path file = fs::canonical(fileName, ec);
    bool ok = IsFaceMD5(md5String) && !ec && fs::is_regular_file(file, ec) &&
        (inFolder(file, GetMyFacesFolder()) || inFolder(file, GetReceivedFacesFolder()));
    if (!ok) {
        ++RefusedTeamFaceUploads;
        return;
    }
    StartTeamFaceStream(file.string());
}

void TTalvaneClient::StartTeamFaceStream(const std::string& fileName)
{
    try {
        TTeamFaceTransmitter* t = TTeamFaceTransmitter::Create(ResponsionStreams(), TCPClient.get(), fileName);
        t->OnCompleted = [this](TTeamFaceTransmitter& done) { TeamFaceStreamDone(done.GetLocalFileName(), done.IsReceiver); };
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "teams", "opening a team face for upload");
        // The file could not be opened: nothing was registered or sent.
    }
}

void TTalvaneClient::TeamFaceStreamDone(const std::string& localFileName, bool receiving)
{
    if (receiving) DoDownloadTeamFace(localFileName);
}

// ---- handlers ----

void TTalvaneClient::HandleCreateTeamResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string caption = r.ShortString();
    bool created = r.Byte() == 1;
    int32_t teamID = 0;
    std::string cause;
    if (created)
        teamID = r.I32();
    else
        cause = r.RestText();
    DoCreateTeamResult(caption, created, teamID, cause);
    if (created && !FindTeam(teamID) && FTeams.Count() < kMaxTeams) {
        auto team = std::make_unique<TTalvaneTeam>(this);
        team->TeamID = teamID;
        FTeams.Add(TeamKey(teamID), std::move(team));
        GetTeamInformation(teamID);
    }
}

void TTalvaneClient::HandleMyTeams(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint16_t count = r.U16();
    std::vector<int32_t> ids;
    for (uint16_t i = 0; i < count; ++i) ids.push_back(r.I32());
    FTeams.Clear();
    for (int32_t id : ids) {
        if (FindTeam(id) || FTeams.Count() >= kMaxTeams) continue;
        auto team = std::make_unique<TTalvaneTeam>(this);
        team->TeamID = id;
        FTeams.Add(TeamKey(id), std::move(team));
        SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(id).Finish());
        ExecuteDBProcedure("GetTeamAlertType", FLoginName + "," + std::to_string(id));
    }
}

void TTalvaneClient::HandleTeamInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    TTeamInformationFields info = ReadTeamInformation(r);
    TTalvaneTeam* team = FindTeam(info.TeamID);
    const bool isNew = team == nullptr;
    if (isNew) {
        if (FTeams.Count() >= kMaxTeams) return;
        auto created = std::make_unique<TTalvaneTeam>(this);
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
    if (isNew && team->Temporary && !CanJoinTemporaryTeam()) {
        // Left again at once; the record goes with the server's quit notice.
        SendServerFrame(TFrameWriter(mtQuitTeam).I32(info.TeamID).Finish());
        return;
    }
    DoTeamInfoReady(*team);
    if (isNew) DoJoinedTeam(*team);
}

void TTalvaneClient::HandleDisbandTeam(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::unique_ptr<TTalvaneTeam> team = FTeams.Extract(TeamKey(teamID));
    if (team) DoTeamDisbanded(*team);
}

void TTalvaneClient::HandleQuitTeam(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string login = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    if (SameText(login, FLoginName)) {
        DoTeamQuitted(*team, login);
        FTeams.Remove(TeamKey(teamID));
        return;
    }
    team->Members = ListWithoutName(team->Members, login);
    DoTeamInfoReady(*team);
}

void TTalvaneClient::HandleModifyTeamInformation(const TFrame& frame)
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

void TTalvaneClient::HandleAddTeamMembers(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string members = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) {
        SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(teamID).Finish());
        return;
    }
    team->Members = members;
    if (team->IsMember(FLoginName)) {
        DoTeamInfoReady(*team);
        return;
    }
    DoTeamQuitted(*team, FLoginName);
    FTeams.Remove(TeamKey(teamID));
}

void TTalvaneClient::HandleRemoveTeamMembers(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string managers = r.RestText();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team) return;
    team->Managers = managers;
    DoTeamInfoReady(*team);
}

void TTalvaneClient::HandleSearchTeamResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    uint32_t recordCount = r.U32();
    uint32_t pageCount = r.U32();
    uint32_t pageIndex = r.U32();
    std::string text = r.RestText();
    std::vector<std::string> items = SplitList(text);
    if (!items.empty() && items.back().empty()) items.pop_back();
    std::vector<TSearchTeamResultRecord> records;
    for (size_t i = 0; i + 4 <= items.size(); i += 4)
        records.push_back(TSearchTeamResultRecord{items[i], items[i + 1], items[i + 2], items[i + 3]});
    DoSearchTeamResult(static_cast<int>(recordCount), static_cast<int>(pageCount), static_cast<int>(pageIndex), records);
}

void TTalvaneClient::HandleJoinTeamRequest(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string applicant = r.ShortString();
    std::string text = r.ShortString();
    TTalvaneTeam* team = FindTeam(teamID);
    if (!team || team->IsMember(applicant)) return;
    DoJoinTeamRequest(*team, applicant, text);
}

void TTalvaneClient::HandleJoinTeamResponse(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    int32_t teamID = r.I32();
    std::string login = r.ShortString();
    bool accepted = r.Byte() == 1;
    std::string text = r.ShortString();
    if (accepted) SendServerFrame(TFrameWriter(mtGetTeamInformation).I32(teamID).Finish());
    DoJoinTeamResponse(teamID, login, text, accepted);
}

void TTalvaneClient::HandleTeamMembersChanged(const TFrame& frame)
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

void TTalvaneClient::HandleTeamMessage(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    TTeamMessageFields f = ReadTeamMessageFromServer(r);
    if (SameText(f.Sender, FLoginName)) {
        // The server's echo of an own message.
        PendingTeamMessages.Extract(f.MessageID);
        return;
    }
    auto message = std::make_unique<TTalvaneTeamMessage>(f.TeamID, f.Sender, f.FontStr, f.MessageStr);
    message->SendDateTime = f.SendDateTime;
    message->MessageID = platform::WireTick(platform::GetTickCount64());
    if (CanReceiveMessage() && FindTeam(f.TeamID)) DoReceivedTeamMessage(std::move(message));
}

void TTalvaneClient::HandlePleaseUploadTeamFace(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string name = r.RestText();
    std::string fileName;
    DoPleaseUploadTeamFace(name, fileName);
}

} // namespace talvane
