// Contact lists of a session: the friend list (in pages), the organisation's branches and
// the users of a branch, the blacklist, strangers, the user search, friend requests and
// answers, and the own add-friend mode; and the sequence that makes a session fully usable
// once its friend list is complete.
#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneListRemains.h"
#include "core/net/BlockingTCPClient.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "platform/Tick.h"

namespace talvane {

namespace {

constexpr const char* kRefusedBlacklisted = "被阻止（您在对方的黑名单中）";

// Blanks and control characters off both ends.
std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// A decimal number with an optional sign, nothing else.
bool ParseInt(std::string_view s, int64_t& value)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

int64_t IntOr(std::string_view s, int64_t fallback)
{
    int64_t v = 0;
    return ParseInt(s, v) ? v : fallback;
}

int64_t IntOrThrow(std::string_view s, const char* what)
{
    int64_t v = 0;
    if (!ParseInt(s, v)) throw TProtocolError(std::string("malformed ") + what);
    return v;
}

// Every "NONE" in any letter case removed (the marker that lets an empty remark travel).
std::string WithoutNoneMarker(std::string s)
{
    for (size_t i = 0; i + 4 <= s.size();) {
        if (SameText(std::string_view(s).substr(i, 4), "NONE"))
            s.erase(i, 4);
        else
            ++i;
    }
    return s;
}

// Items of a list text, read in order; running out is a malformed page. The text stays
// whole and its items are offsets into it: a string made for each was a quarter of placing
// the friend list.
class TItems {
public:
    explicit TItems(std::string text) : text_(std::move(text)), spans_(SplitListSpans(text_)) { }
    bool More() const { return pos_ < spans_.size(); }
    std::string_view Next()
    {
        if (pos_ >= spans_.size()) throw TProtocolError("list ends early");
        const TListSpan& span = spans_[pos_++];
        return std::string_view(text_).substr(span.From, span.Length);
    }
    std::string Take() { return std::string(Next()); }
    size_t Size() const { return spans_.size(); }
    size_t Pos() const { return pos_; }
    void Seek(size_t pos) { pos_ = pos; }
    void Skip(size_t n)
    {
        if (spans_.size() - pos_ < n) throw TProtocolError("list ends early");
        pos_ += n;
    }

private:
    std::string text_;
    std::vector<TListSpan> spans_;
    size_t pos_ = 0;
};

// What the friend list sets in a record: every field the server sends or the cache files
// hold. The record that receives it keeps its identity (its box and owner).
void AssignUserFields(TTalvaneUser& d, const TTalvaneUser& s)
{
    d.Sex = s.Sex;
    d.LoginName = s.LoginName;
    d.DisplayName = s.DisplayName;
    d.Watchword = s.Watchword;
    d.Remark = s.Remark;
    d.RemarkTel = s.RemarkTel;
    d.RemarkMobile = s.RemarkMobile;
    d.LoginState = s.LoginState;
    d.LeaveMessage = s.LeaveMessage;
    d.IPAddress = s.IPAddress;
    d.MemberKind = s.MemberKind;
    d.HeadImageFileType = s.HeadImageFileType;
    d.HeadImageHashValue = s.HeadImageHashValue;
    d.HasCamera = s.HasCamera;
    d.HasMicrophone = s.HasMicrophone;
    d.OnlineTime = s.OnlineTime;
    d.AutoHint = s.AutoHint;
    d.AutoHide = s.AutoHide;
    d.BranchID = s.BranchID;
    d.Age = s.Age;
    d.UserName = s.UserName;
    d.TrueName = s.TrueName;
    d.Company = s.Company;
    d.Branch = s.Branch;
    d.Duty = s.Duty;
    d.Calling = s.Calling;
    d.Country = s.Country;
    d.Province = s.Province;
    d.City = s.City;
    d.Tel = s.Tel;
    d.Mobile = s.Mobile;
    d.Email = s.Email;
    d.Post = s.Post;
    d.Address = s.Address;
    d.URL = s.URL;
    d.Intro = s.Intro;
    d.OfflineAutoResponseEnabled = s.OfflineAutoResponseEnabled;
    d.OfflineAutoResponse = s.OfflineAutoResponse;
    d.Secret = s.Secret;
    d.Version = s.Version;
    d.ExInformationReceived = s.ExInformationReceived;
    d.OfflineAutoResponseFetched = s.OfflineAutoResponseFetched;
}

std::vector<uint8_t> LoginFrame(uint8_t type, const std::string& login)
{
    return TFrameWriter(type).ShortString(login).Finish();
}

} // namespace

TContactService::TContactService(TClientLink& link, TServerService& services)
    : FLink(link)
    , FServices(services)
{
    FLink.Dispatcher().Register(mtFriendList, [this](const TFrame& f) { HandleFriendList(f); });
    FLink.Dispatcher().Register(mtBranches, [this](const TFrame& f) { HandleBranches(f); });
    FLink.Dispatcher().Register(mtGetBranchUsers, [this](const TFrame& f) { HandleBranchUsers(f); });
    FLink.Dispatcher().Register(mtBlacklist, [this](const TFrame& f) { HandleBlacklist(f); });
    FLink.Dispatcher().Register(mtAddToBlacklist, [this](const TFrame& f) { HandleAddedToBlacklist(f); });
    FLink.Dispatcher().Register(mtRemoveFromBlacklist, [this](const TFrame& f) { HandleRemovedFromBlacklist(f); });
    FLink.Dispatcher().Register(mtDeleteFriend, [this](const TFrame& f) { HandleFriendDeleted(f); });
    FLink.Dispatcher().Register(mtSearchResult, [this](const TFrame& f) { HandleSearchResult(f); });
    FLink.Dispatcher().Register(mtAddFriendRequest, [this](const TFrame& f) { HandleAddFriendRequest(f); });
    FLink.Dispatcher().Register(mtAddFriendResponse, [this](const TFrame& f) { HandleAddFriendResponse(f); });
    FLink.Dispatcher().Register(mtGetAddFriendMode, [this](const TFrame& f) { HandleAddFriendMode(f); });
    // The state checker asks for an unfinished friend list again when its time has come.
    FLink.AddUpkeepStep(TUpkeepStep::PendingMessages, [this] { CheckFriendListRetry(); });
}

TContactService::~TContactService() = default;

TTalvaneClient& TContactService::Client() { return FLink.Sender(); }

void TContactService::SendFrameOf(uint8_t type)
{
    FLink.SendServerFrame(TFrameWriter(type).Finish());
}

void TContactService::ReportListIncomplete(const std::string& listName, int expected, int received)
{
    platform::Log(platform::LogLevel::Warning, "contacts",
        "list " + listName + " stopped short: " + std::to_string(received) + " of " + std::to_string(expected));
    if (OnListIncomplete) OnListIncomplete(Client(), listName, expected, received);
}

// ---------------------------------------------------------------------------------------
// Lists that wait for a page
// ---------------------------------------------------------------------------------------

namespace {

const char* const kPagedListNames[] = {"Branches", "Friends", "Blacklists"};

} // namespace

void TContactService::RequestList(TPagedList list)
{
    static constexpr uint8_t kRequests[plCount] = {mtGetBranches, mtGetFriendList, mtGetBlacklist};
    // The wait starts with the request: a list whose first page never comes is closed too.
    TPagedListWait& wait = FListWaits[list];
    wait.Waiting = true;
    wait.Total = -1;
    wait.LastPageTick = platform::GetTickCount64();
    SendFrameOf(kRequests[list]);
    StartListWatch();
}

void TContactService::ListPageArrived(TPagedList list, int total, bool complete)
{
    TPagedListWait& wait = FListWaits[list];
    wait.Waiting = !complete;
    if (complete) {
        // The watcher ends as soon as no list waits any more.
        for (const TPagedListWait& w : FListWaits)
            if (w.Waiting) return;
        if (ListWatchThread) ListWatchThread->Terminate();
        ListWatchThread.reset();
        return;
    }
    wait.Total = total;
    wait.LastPageTick = platform::GetTickCount64();
    StartListWatch();
}

void TContactService::StartListWatch()
{
    // A watcher of its own closes a list whose next page never comes, with a precision the
    // state checker's cycle does not have. Without a link no page can come.
    if (!FLink.Connected()) return;
    if (ListWatchThread && !ListWatchThread->Terminated() && !ListWatchThread->Ended()) return;
    auto watcher = std::make_shared<TListWatchThread>(*this);
    ListWatchThread = watcher;
    FLink.RememberUpkeepThread(watcher);
    watcher->Start();
}

uint32_t TContactService::CheckListPages(TListWatchThread* watcher)
{
    if (ListWatchThread.get() != watcher) return 0;
    if (!FLink.Connected()) {
        StopListWatch();
        return 0;
    }
    uint32_t next = 0;
    for (int i = 0; i < plCount; ++i) {
        TPagedListWait& wait = FListWaits[i];
        if (!wait.Waiting) continue;
        const uint64_t passed = platform::TickDiff(platform::GetTickCount64(), wait.LastPageTick);
        if (passed >= kListPageWaitMs) {
            wait.Waiting = false;
            try {
                CloseOverdueList(static_cast<TPagedList>(i));
            } catch (const std::exception&) {
                platform::LogCaught(platform::LogLevel::Warning, "contacts", "closing an overdue list");
                // The list is closed all the same; what its completion sends may fail.
            }
            // An event handler may have ended the session meanwhile.
            if (ListWatchThread.get() != watcher) return 0;
            continue;
        }
        const uint32_t left = kListPageWaitMs - passed;
        if (next == 0 || left < next) next = left;
    }
    // A page handled while the events of a closed list ran (a handler that pumps messages)
    // made a list wait again: it is looked at next round.
    for (const TPagedListWait& wait : FListWaits)
        if (wait.Waiting && next == 0) next = 1;
    if (next == 0) ListWatchThread.reset();
    return next;
}

void TContactService::CloseOverdueList(TPagedList list)
{
    // A handler of the report that raises does not keep the session half-started.
    auto report = [&](size_t received) {
        try {
            ReportListIncomplete(kPagedListNames[list], FListWaits[list].Total, static_cast<int>(received));
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "contacts", "reporting an incomplete list");
        }
    };
    switch (list) {
    case plBranches:
        if (FBranchesComplete) return;
        FBranchesComplete = true;
        report(FBranches.Count());
        RequestList(plFriends);
        break;
    case plFriends:
        if (FFriendListComplete) return;
        report(FFriends.Count());
        FriendListCompleted();
        FriendListUnfinished();
        break;
    case plBlacklists:
        if (FBlacklistComplete) return;
        report(FBlacklists.Count());
        BlacklistCompleted();
        break;
    default:
        break;
    }
}

void TContactService::FriendListUnfinished()
{
    const std::string& text = ClientTexts().StrFriendListUnfinished;
    try {
        if (OnFriendListUnfinished) OnFriendListUnfinished(Client(), text);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "contacts", "telling of an unfinished friend list");
    }
    // An event handler may have ended the session meanwhile.
    if (!FLink.Connected() || !FLink.Logined()) return;
    const int attempts = std::max(FLink.Settings().AutoConnectTimes(), 1);
    if (FFriendListRetries >= attempts) {
        platform::Log(platform::LogLevel::Warning, "contacts",
            "the friend list stopped short " + std::to_string(FFriendListRetries + 1) + " times: not asked again");
        return;
    }
    ++FFriendListRetries;
    const uint64_t minutes = static_cast<uint64_t>(std::max(FLink.Settings().AutoConnectInterval(), 1));
    FFriendListRetryAt = platform::GetTickCount64() + minutes * 60000u;
}

void TContactService::CheckFriendListRetry()
{
    if (FFriendListRetryAt == 0 || platform::GetTickCount64() < FFriendListRetryAt) return;
    FFriendListRetryAt = 0;
    if (!FLink.Connected() || !FLink.Logined()) return;
    platform::Log(platform::LogLevel::Info, "contacts", "asking for the friend list again");
    RequestList(plFriends);
}

void TContactService::StopListWatch()
{
    FFriendListRetryAt = 0;
    for (TPagedListWait& wait : FListWaits) wait = TPagedListWait {};
    if (ListWatchThread) ListWatchThread->Terminate();
    ListWatchThread.reset();
}

void TContactService::ClearContactSession()
{
    StopListWatch();
    FLink.ListUserInformationCache(false);
    if (TTalvaneUser* current = FCurrentUser) {
        for (const auto& e : FFriends)
            if (e.Object.get() == current) FCurrentUser = nullptr;
        for (const auto& e : FRetiredUsers)
            if (e.second.get() == current) FCurrentUser = nullptr;
        for (const TRetiredList& retired : FRetiredLists)
            for (const auto& e : retired.List)
                if (e.Object.get() == current) FCurrentUser = nullptr;
    }
    FMovingToStrangers.Clear();
    FAddFriendRequesters.Clear();
    SentFriendRequests.Clear();
    // An organisation's tens of thousands of records go in steps, not in this call.
    TListRemains& remains = TListRemains::OfSessions();
    remains.Take(FTemporaryUsers);
    remains.Take(FBlacklists);
    remains.Take(FStrangers);
    remains.Take(FFriends);
    remains.Take(FRetiredUsers);
    for (TRetiredList& retired : FRetiredLists) remains.Take(retired.List);
    FRetiredLists.clear();
    remains.Take(FBranches);
    FFriendListComplete = FBranchesComplete = FBlacklistComplete = false;
    FFriendListRetries = 0;
    ++FListSession;
    AddFriendMode = amAllCanAdd;
    AddFriendQuestion.clear();
    AddFriendAnswer.clear();
}

void TContactService::ClearAll()
{
    FCurrentUser = nullptr;
    FMovingToStrangers.Clear();
    FAddFriendRequesters.Clear();
    FTemporaryUsers.Clear();
    FBlacklists.Clear();
    FStrangers.Clear();
    FFriends.Clear();
    FBranches.Clear();
}

// ---------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------

void TContactService::DoUsersBranchReady()
{
    if (HandOffToMainThread([&] { DoUsersBranchReady(); })) return;
    if (OnUsersBranchReady) OnUsersBranchReady(Client());
}

void TContactService::DoGettedFriendList()
{
    if (HandOffToMainThread([&] { DoGettedFriendList(); })) return;
    if (OnGettedFriendList) OnGettedFriendList(Client());
}

void TContactService::DoGettedBlacklists()
{
    if (HandOffToMainThread([&] { DoGettedBlacklists(); })) return;
    if (OnGettedBlacklists) OnGettedBlacklists(Client());
}

void TContactService::DoSearchResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchResultRecord>& SearchResultRecords)
{
    if (HandOffToMainThread([&] { DoSearchResult(ARecordCount, APageCount, APageIndex, SearchResultRecords); })) return;
    if (OnSearchResult) OnSearchResult(Client(), ARecordCount, APageCount, APageIndex, SearchResultRecords);
}

void TContactService::DoAddFriendRequest(const std::string& ALoginName, const std::string& ATag)
{
    if (HandOffToMainThread([&] { DoAddFriendRequest(ALoginName, ATag); })) return;
    if (OnAddFriendRequest) OnAddFriendRequest(Client(), ALoginName, ATag);
}

void TContactService::DoAddFriendResponse(const std::string& ALoginName, const std::string& ATag, bool AAcceptted)
{
    if (HandOffToMainThread([&] { DoAddFriendResponse(ALoginName, ATag, AAcceptted); })) return;
    if (OnAddFriendResponse) OnAddFriendResponse(Client(), ALoginName, ATag, AAcceptted);
}

void TContactService::DoAddedBlacklists(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoAddedBlacklists(ALoginName); })) return;
    if (OnAddedBlacklists) OnAddedBlacklists(Client(), ALoginName);
}

void TContactService::DoRemovedUser(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoRemovedUser(ALoginName); })) return;
    if (OnRemovedUser) OnRemovedUser(Client(), ALoginName);
    std::error_code ec;
    if (FMovingToStrangers.Remove(ALoginName)) {
        if (TTalvaneUser* user = FLink.GetUser(ALoginName, true)) FLink.UserInformationReady(*user);
    } else {
        std::filesystem::remove(FLink.Settings().UserInformationFile(ALoginName), ec);
    }
    std::filesystem::remove(FLink.Settings().UserExInformationFile(ALoginName), ec);
}

// ---------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------

void TContactService::GetBranchUsers(const std::string& BranchID)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    if (Trim(BranchID).empty()) return;
    FLink.SendServerFrame(TFrameWriter(mtGetBranchUsers).Bytes(platform::Utf8ToGbk(BranchID)).Finish());
}

void TContactService::AddToBlacklist(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    const std::string name = Trim(ALoginName);
    std::vector<uint8_t> add = LoginFrame(mtAddToBlacklist, name);
    if (FFriends.Contains(name)) {
        DeleteFriend(name);
        // The server handles the deletion before the blacklist entry: the entry follows 30 ms
        // later, without holding the main thread.
        FLink.SendServerFrameAfter(30, std::move(add));
        return;
    }
    FLink.SendServerFrame(std::move(add));
}

void TContactService::RemoveFromBlacklist(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    const std::string name = Trim(ALoginName);
    std::vector<uint8_t> frame = LoginFrame(mtRemoveFromBlacklist, name);
    FBlacklists.Remove(name);
    FLink.SendServerFrame(std::move(frame));
}

void TContactService::DeleteFriend(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    const std::string name = Trim(ALoginName);
    std::vector<uint8_t> frame = LoginFrame(mtDeleteFriend, name);
    if (std::unique_ptr<TTalvaneUser> user = FFriends.Extract(name)) {
        if (FCurrentUser == user.get()) FCurrentUser = nullptr;
    }
    FLink.SendServerFrame(std::move(frame));
}

void TContactService::MoveToStrangers(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    const std::string& name = ALoginName;
    if (FStrangers.Contains(name)) return;
    if (FFriends.Contains(name)) {
        std::vector<uint8_t> frame = LoginFrame(mtDeleteFriend, name);
        FFriends.Remove(name);
        FLink.SendServerFrame(std::move(frame));
    } else if (FBlacklists.Contains(name)) {
        std::vector<uint8_t> frame = LoginFrame(mtRemoveFromBlacklist, name);
        FBlacklists.Remove(name);
        FLink.SendServerFrame(std::move(frame));
    }
    if (!FMovingToStrangers.Contains(name)) FMovingToStrangers.Add(name);
}

void TContactService::RemoveStranger(const std::string& ALoginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    std::unique_ptr<TTalvaneUser> user = FStrangers.Extract(ALoginName);
    if (!user) return;
    FLink.Settings().SaveStrangers();
    DoRemovedUser(ALoginName);
    // Freed last: the removal event may still look at it.
}

void TContactService::SearchUser(uint8_t Kind, const std::string& Keyword, bool Fuzzy, uint32_t Page, uint8_t Sex)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtSearchUser).Byte(Kind).ShortString(Keyword).U32(Page).Bool(Fuzzy).Byte(Sex).Finish());
}

void TContactService::SendAddFriendRequest(const std::string& ALoginName, const std::string& Text, bool AsAnswer)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    const std::string name = Trim(ALoginName);
    if (SameText(name, FLink.LoginName())) throw ETalvaneError(ClientTexts().StrCannotAddSelf);
    if (FFriends.Contains(name)) {
        std::string text = ClientTexts().StrUserIsInList;
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, name);
        throw ETalvaneError(text);
    }
    const bool asAnswer = AsAnswer && FAddFriendRequesters.Contains(name);
    std::vector<uint8_t> frame =
        TFrameWriter(mtAddFriendRequest).ShortString(ALoginName).ShortString(Text).Bool(asAnswer).Finish();
    if (!SentFriendRequests.Contains(name)) SentFriendRequests.Add(name);
    FLink.SendServerFrame(std::move(frame));
}

void TContactService::SendAddFriendResponse(const std::string& ALoginName, const std::string& Text, bool Accepted)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(
        TFrameWriter(mtAddFriendResponse).ShortString(Trim(ALoginName)).Bool(Accepted).ShortString(Text).Finish());
}

void TContactService::SetAddFriendMode(TTalvaneAddFriendMode Mode, const std::string& Question, const std::string& Answer)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TFrameWriter w(mtSetAddFriendMode);
    w.Byte(Mode);
    if (Mode == amByQuestion) w.ShortString(Trim(Question)).ShortString(Trim(Answer));
    FLink.SendServerFrame(w.Finish());
}

// ---------------------------------------------------------------------------------------
// Friend list and the post-login sequence
// ---------------------------------------------------------------------------------------

// Takes the record that a login already has outside the friend list (an earlier full
// list, the strangers, the temporary users) so that it keeps its identity as a friend.
std::unique_ptr<TTalvaneUser> TContactService::TakeUserRecord(const std::string& loginName)
{
    // The newest list first: a login has one record, but an older list may still name it.
    for (auto retired = FRetiredLists.rbegin(); retired != FRetiredLists.rend(); ++retired) {
        const int i = retired->List.IndexOf(loginName);
        if (i < 0 || !retired->List.At(static_cast<size_t>(i))) continue;
        --retired->Alive;
        return retired->List.ReleaseAt(static_cast<size_t>(i));
    }
    auto it = FRetiredUsers.empty() ? FRetiredUsers.end() : FRetiredUsers.find(LowerKey(loginName));
    if (it != FRetiredUsers.end()) {
        std::unique_ptr<TTalvaneUser> user = std::move(it->second);
        FRetiredUsers.erase(it);
        return user;
    }
    if (auto user = FTemporaryUsers.Extract(loginName)) return user;
    return nullptr;
}

// A page of the friend list, read through once to find its records and placed a slice at a
// time: a page of a thousand records held the main thread for tens of milliseconds.
struct TContactService::TFriendPage {
    int Total = 0, Offset = 0, Count = 0;
    TItems Items;
    std::vector<size_t> Starts;   // where each record that read whole begins
    size_t Next = 0;              // the next record to place
    std::exception_ptr Failure;   // why the page stopped short, raised once it is counted
    uint64_t Session = 0;
};

namespace {
// Items of a friend record after its login and state: every record has these, one online
// has the second run too, and its branch closes it.
constexpr size_t kFriendFields = 5;
constexpr size_t kOnlineFriendFields = 11;
} // namespace

void TContactService::HandleFriendList(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const int total = reader.U16();
    const int offset = reader.U16();
    const int count = reader.U16();
    auto page = std::make_shared<TFriendPage>(
        TFriendPage {total, offset, count, TItems(reader.RestText()), std::vector<size_t>(), 0, std::exception_ptr(), FListSession});

    if (offset == 0) {
        // A new full list. The records of the old one are not freed while a view, a box or
        // a transmitter may still hold them: a login sent again takes its record back.
        if (!FFriends.Empty()) {
            const size_t count = FFriends.Count();
            FRetiredLists.push_back(TRetiredList {FFriends.TakeList(), count});
        }
        FFriendListComplete = false;
        FLink.ListUserInformationCache(true);
        // The total is what the pages announce (at most 65535).
        if (total > 0) FFriends.Reserve(static_cast<size_t>(total));
    }

    // The whole page is read before any record is placed, so that a page that does not read
    // fails here, where the dispatcher counts it.
    TItems& items = page->Items;
    try {
        page->Starts.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            if (!items.More()) throw TProtocolError("friend list ends early");
            const size_t start = items.Pos();
            if (Trim(items.Next()).empty()) break;
            const int64_t state = IntOrThrow(items.Next(), "state");
            items.Skip(kFriendFields);
            if (state != stOffline) items.Skip(kOnlineFriendFields);
            items.Skip(1);
            page->Starts.push_back(start);
        }
    } catch (...) {
        // Raised again once the records before it are placed and the page is counted.
        page->Failure = std::current_exception();
    }
    PlaceFriendPage(page, !page->Failure);
}

void TContactService::PlaceFriendPage(const std::shared_ptr<TFriendPage>& page, bool mayPause)
{
    TItems& items = page->Items;
    try {
        while (page->Next < page->Starts.size()) {
            // The rest of the page goes first on a later turn: nothing of this link runs before
            // it, so no presence or message can come ahead of its record.
            if (mayPause && page->Next % 16 == 0 && page->Next > 0 && TBlockingTCPClientRecvThread::TurnOver()
                && TBlockingTCPClientRecvThread::ContinueLater([this, page] {
                       // A session that ended meanwhile takes nothing more of its list.
                       if (page->Session == FListSession) PlaceFriendPage(page, true);
                   }))
                return;
            items.Seek(page->Starts[page->Next++]);
            const std::string login = items.Take();
            auto fresh = std::make_unique<TTalvaneUser>(login, &Client());
            TTalvaneUser& u = *fresh;
            const int64_t state = IntOrThrow(items.Next(), "state");
            u.LoginState = static_cast<uint8_t>(state);
            u.LeaveMessage = items.Take();
            u.DisplayName = items.Take();
            const std::string listedName = u.DisplayName;
            u.Mobile = items.Take();
            u.Tel = items.Take();
            u.Email = items.Take();
            FLink.Settings().LoadUserInformation(u);     // the extended file too
            // A cache saved from a record that had no name yet (a frame about this login before
            // the list, or a server that knew none then) must not blank the name just sent.
            if (u.DisplayName.empty()) u.DisplayName = listedName;
            if (state != stOffline) {
                u.Watchword = items.Take();
                u.HeadImageFileType = static_cast<uint8_t>(IntOr(items.Next(), 255));
                u.HeadImageHashValue = items.Take();
                u.Remark = WithoutNoneMarker(items.Take());
                u.RemarkTel = WithoutNoneMarker(items.Take());
                u.RemarkMobile = WithoutNoneMarker(items.Take());
                u.HasCamera = items.Next() == "1";
                u.HasMicrophone = items.Next() == "1";
                u.IPAddress = items.Take();
                u.MemberKind = static_cast<uint16_t>(IntOr(items.Next(), 0));
                u.OnlineTime = IntOr(items.Next(), 0);
            }
            u.BranchID = items.Take();

            if (SameText(login, FLink.LoginName())) FLink.SetSessionLoginName(login);

            // The record this login had keeps its identity; only its contents change.
            bool wasStranger = false;
            const bool added = FFriends.AddIfAbsent(login, [&]() -> std::unique_ptr<TTalvaneUser> {
                std::unique_ptr<TTalvaneUser> record = TakeUserRecord(login);
                if (!record) {
                    record = FStrangers.Extract(login);
                    wasStranger = record != nullptr;
                }
                if (!record) return std::move(fresh);
                AssignUserFields(*record, u);
                return record;
            });
            if (!added) {
                // Already a friend (named twice, or a page sent again): its record moves to the end
                // with these contents.
                std::unique_ptr<TTalvaneUser> record = FFriends.Extract(login);
                AssignUserFields(*record, u);
                FFriends.Add(login, std::move(record));
            }
            if (wasStranger) {
                // It was a stranger: it leaves that list (the windows hear it as removed).
                FLink.Settings().SaveStrangers();
                DoRemovedUser(login);
            }
            // A head image not yet on disk is fetched.
            if (FLink.Logined() && FLink.Connected()) FLink.DownloadHeadImage(login);
        }
    } catch (...) {
        // A record that fails (its cache file) ends the page as one that does not read would.
        if (!page->Failure) page->Failure = std::current_exception();
    }

    const int total = page->Total;
    if (!FFriendListComplete) {
        if (static_cast<int>(FFriends.Count()) == total) {
            FFriendListRetries = 0;
            FriendListCompleted();
        } else if (page->Offset + page->Count >= total) {
            // The last page arrived and the list still does not hold the announced total: it
            // never will. The session goes on with what arrived and says so.
            ReportListIncomplete("Friends", total, static_cast<int>(FFriends.Count()));
            FriendListCompleted();
        }
    } else if (static_cast<int>(FFriends.Count()) == total) {
        // A late page finished a list closed short: nothing to ask for again.
        FFriendListRetryAt = 0;
    }
    ListPageArrived(plFriends, total, FFriendListComplete);
    if (page->Failure) std::rethrow_exception(page->Failure);
}

void TContactService::CompactRetired()
{
    TListRemains& remains = TListRemains::OfSessions();
    for (TRetiredList& retired : FRetiredLists) {
        if (retired.Alive > kFewRetired) continue;
        if (retired.Alive > 0) {
            // One pass over the entries, a pointer test each: far below the frees it saves.
            for (size_t i = 0; i < retired.List.Count(); ++i)
                if (retired.List.At(i)) FRetiredUsers[LowerKey(retired.List.KeyAt(i))] = retired.List.ReleaseAt(i);
        }
        remains.Take(retired.List);
        retired.Alive = 0;
    }
    std::erase_if(FRetiredLists, [](const TRetiredList& r) { return r.List.Empty(); });
}

void TContactService::FriendListCompleted()
{
    CompactRetired();
    FFriendListComplete = true;
    FLink.ListUserInformationCache(false);
    TTalvaneUser* me = FFriends.Find(FLink.LoginName());
    FCurrentUser = me;
    if (me) {
        me->LoginState = FLink.Session().CurrentLoginState();
        me->LeaveMessage = FLink.Session().CurrentLeaveMessage();
        FLink.SetSessionLoginName(me->LoginName);
    }
    try {
        FLink.Settings().LoadPersonalConfig();
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "contacts", "loading PersonalConfig.XML");
        // A damaged settings file keeps the values in memory.
    }
    try {
        FLink.Settings().LoadStrangers();
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "contacts", "loading Strangers.XML");
    }
    DoGettedFriendList();
    FLink.Session().DoLoginStateChanged();
    FLink.Session().SendCapabilities();
    SendFrameOf(mtGetAddFriendMode);
    RequestList(plBlacklists);
    FServices.GetWebTabs();
    if (FLink.Session().TakeSystemMessagesTurn()) FServices.GetSystemMessages();
    FLink.Session().StartStateChecker();
}

// ---------------------------------------------------------------------------------------
// Organisation tree
// ---------------------------------------------------------------------------------------

void TContactService::HandleBranches(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const int total = reader.U16();
    const int offset = reader.U16();
    const int count = reader.U16();
    TItems items(reader.RestText());
    if (offset == 0) {
        FBranches.Clear();
        FBranchesComplete = false;
    }
    std::exception_ptr failure;
    try {
        for (int r = 0; r < count; ++r) {
            auto branch = std::make_unique<TTalvaneBranchInfo>();
            branch->ID = items.Next();
            branch->ParentID = items.Next();
            branch->Caption = items.Next();
            std::string key = branch->ID;
            FBranches.Add(std::move(key), std::move(branch));
        }
    } catch (...) {
        failure = std::current_exception();     // raised again once the page is counted
    }
    if (!FBranchesComplete) {
        const bool matches = static_cast<int>(FBranches.Count()) == total;
        if (matches || offset + count >= total) {
            if (!matches) ReportListIncomplete("Branches", total, static_cast<int>(FBranches.Count()));
            FBranchesComplete = true;
            RequestList(plFriends);
        }
    }
    ListPageArrived(plBranches, total, FBranchesComplete);
    if (failure) std::rethrow_exception(failure);
}

void TContactService::HandleBranchUsers(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const uint16_t n = reader.U16();
    TItems users(platform::GbkToUtf8Lenient(reader.Bytes(n)));
    const uint16_t m = reader.U16();
    TItems branches(platform::GbkToUtf8Lenient(reader.Bytes(m)));

    for (;;) {
        const std::string login(users.Next());   // a list without its final line feed ends here
        if (Trim(login).empty()) break;
        const std::string branchID(users.Next());
        TTalvaneUser* user = FFriends.Find(login);
        if (!user) user = FLink.FindUser(login);
        if (!user) {
            user = FFriends.Add(login, std::make_unique<TTalvaneUser>(login, &Client()));
        }
        user->BranchID = branchID;
        if (!FFriends.Contains(login)) {
            // It leaves the list that held it: a record is in one list only.
            std::unique_ptr<TTalvaneUser> moved = FStrangers.Extract(login);
            if (moved) FLink.Settings().SaveStrangers();
            if (!moved) moved = FBlacklists.Extract(login);
            if (!moved) moved = FTemporaryUsers.Extract(login);
            if (moved) FFriends.Add(login, std::move(moved));
        }
    }
    for (;;) {
        if (!branches.More()) break;
        const std::string id(branches.Next());
        if (Trim(id).empty()) break;
        auto branch = std::make_unique<TTalvaneBranchInfo>();
        branch->ID = id;
        branch->ParentID = branches.Next();
        branch->Caption = branches.Next();
        if (!FBranches.Contains(id)) FBranches.Add(id, std::move(branch));
    }
    DoUsersBranchReady();
}

// ---------------------------------------------------------------------------------------
// Blacklist
// ---------------------------------------------------------------------------------------

void TContactService::HandleBlacklist(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const int total = reader.U16();
    const int offset = reader.U16();
    const int count = reader.U16();
    const std::vector<std::string> items = SplitList(reader.RestText());
    if (offset == 0) {
        FBlacklists.Clear();
        FBlacklistComplete = false;
    }
    for (const std::string& item : items) {
        const std::string name = Trim(item);
        if (name.empty()) continue;
        FBlacklists.Remove(name);
        FBlacklists.Add(name, std::make_unique<TTalvaneUser>(name, &Client()));
        if (FStrangers.Remove(name)) {
            FLink.Settings().SaveStrangers();
            DoRemovedUser(name);
        }
    }
    if (FBlacklistComplete) {
        ListPageArrived(plBlacklists, total, true);
        return;
    }
    const bool matches = static_cast<int>(FBlacklists.Count()) == total;
    const bool complete = matches || offset + count >= total;
    ListPageArrived(plBlacklists, total, complete);
    if (complete) {
        if (!matches) ReportListIncomplete("Blacklists", total, static_cast<int>(FBlacklists.Count()));
        BlacklistCompleted();
    }
}

void TContactService::BlacklistCompleted()
{
    FBlacklistComplete = true;
    for (const auto& e : FBlacklists) {
        FLink.Settings().LoadUserInformation(*e.Object);
        FLink.Settings().LoadUserExInformation(*e.Object);
    }
    DoGettedBlacklists();
}

void TContactService::HandleAddedToBlacklist(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const std::string name = Trim(reader.ShortString());
    if (name.empty() || FBlacklists.Contains(name)) return;
    TTalvaneUser* user = FBlacklists.Add(name, std::make_unique<TTalvaneUser>(name, &Client()));
    FLink.Settings().LoadUserInformation(*user);
    FLink.Settings().LoadUserExInformation(*user);
    if (FFriends.Contains(name)) {
        FFriends.Remove(name);
        FLink.SendServerFrame(LoginFrame(mtDeleteFriend, name));
        DoRemovedUser(name);
    }
    if (FStrangers.Remove(name)) {
        FLink.Settings().SaveStrangers();
        DoRemovedUser(name);
    }
    DoAddedBlacklists(name);
    if (TTalvaneUser* added = FBlacklists.Find(name)) FLink.UserInformationReady(*added);
}

void TContactService::HandleRemovedFromBlacklist(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const std::string name = reader.ShortString();
    FBlacklists.Remove(name);
    DoRemovedUser(name);
    if (TTalvaneUser* user = FLink.FindUser(name)) FLink.UserInformationReady(*user);
}

void TContactService::HandleFriendDeleted(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const std::string name = reader.ShortString();
    if (std::unique_ptr<TTalvaneUser> user = FFriends.Extract(name)) {
        if (FCurrentUser == user.get()) FCurrentUser = nullptr;
    }
    DoRemovedUser(name);
}

// ---------------------------------------------------------------------------------------
// Search, friend requests, add-friend mode
// ---------------------------------------------------------------------------------------

void TContactService::HandleSearchResult(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const uint32_t recordCount = reader.U32();
    const uint32_t pageCount = reader.U32();
    const uint32_t pageIndex = reader.U32();
    std::vector<std::string> items = SplitList(reader.RestText());
    if (!items.empty()) items.pop_back();   // the piece after the final line feed
    if (items.size() % 5 != 0) throw TProtocolError("search result items are not in fives");
    std::vector<TSearchResultRecord> records;
    records.reserve(items.size() / 5);
    for (size_t i = 0; i < items.size(); i += 5) {
        TSearchResultRecord rec;
        rec.LoginName = items[i];
        rec.Sex = static_cast<uint8_t>(IntOr(items[i + 1], 2));
        rec.DisplayName = items[i + 2];
        rec.Watchword = items[i + 3];
        rec.LoginState = static_cast<uint8_t>(IntOrThrow(items[i + 4], "search state"));
        records.push_back(std::move(rec));
    }
    DoSearchResult(static_cast<int>(recordCount), static_cast<int>(pageCount), static_cast<int>(pageIndex), records);
}

void TContactService::HandleAddFriendRequest(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const std::string sender = reader.ShortString();
    const std::string text = reader.ShortString();
    if (FBlacklists.Contains(sender)) {
        FLink.SendServerFrame(TFrameWriter(mtAddFriendResponse)
                            .ShortString(sender)
                            .Bool(false)
                            .ShortString(kRefusedBlacklisted)
                            .Finish());
        return;
    }
    if (!FAddFriendRequesters.Contains(sender)) {
        // Senders are remembered for answering back; the oldest go first past the bound.
        if (FAddFriendRequesters.Count() >= kMaxAddFriendRequesters) FAddFriendRequesters.Delete(0);
        FAddFriendRequesters.Add(sender);
    }
    DoAddFriendRequest(sender, text);
}

void TContactService::HandleAddFriendResponse(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const std::string login = reader.ShortString();
    const bool accepted = reader.Byte() == 1;
    const std::string text = reader.ShortString();
    const std::string name = Trim(login);

    // Every answer is reported (one to a request of an earlier session too), but only an
    // answer to a request of this session adds the friend: an acceptance nobody asked for
    // would otherwise make anyone a friend and take them off the blacklist.
    const bool asked = SentFriendRequests.Remove(name);
    if (asked && accepted && !FFriends.Contains(name)) {
        std::unique_ptr<TTalvaneUser> record = TakeUserRecord(name);
        if (!record) record = std::make_unique<TTalvaneUser>(name, &Client());
        record->LoginName = name;
        record->LoginState = stOffline;
        FFriends.Add(name, std::move(record));
        if (FBlacklists.Remove(name)) {
            FLink.SendServerFrame(LoginFrame(mtRemoveFromBlacklist, name));
            DoRemovedUser(name);
        }
        if (FStrangers.Remove(name)) {
            FLink.Settings().SaveStrangers();
            DoRemovedUser(name);
        }
        FLink.GetUserInformation(name, true);
    }
    DoAddFriendResponse(login, text, accepted);
}

void TContactService::HandleAddFriendMode(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    const uint8_t mode = reader.Byte();
    std::string question, answer;
    if (mode == amByQuestion) {
        question = reader.ShortString();
        answer = reader.ShortString();
    }
    AddFriendMode = mode;
    if (mode == amByQuestion) {
        AddFriendQuestion = question;
        AddFriendAnswer = answer;
    }
}

void TContactService::RemoveBranch(const std::string& id)
{
    platform::AssertMainThread();
    FBranches.Remove(id);
}

} // namespace talvane
