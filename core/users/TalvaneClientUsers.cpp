// Users and presence: the lookup that finds or creates a user record, the operations that
// ask for or change user information, and the server's messages that keep records current.
#include <filesystem>
#include <system_error>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/Tick.h"
#include "core/users/TalvaneUsersText.h"
#include "core/net/Wmd5.h"

namespace talvane {

TTalvaneUser* TTalvaneClient::GetUser(const std::string& loginName, bool asStranger)
{
    TTalvaneUser* result = FFriends.Find(loginName);
    if (!result) result = FBlacklists.Find(loginName);
    if (!result) result = FStrangers.Find(loginName);
    if (!result) {
        if (asStranger) {
            // A team member or someone met in passing already has a record with their presence
            // and information, and windows may hold it: it moves to the strangers as it is.
            std::unique_ptr<TTalvaneUser> user = FTemporaryUsers.Extract(loginName);
            if (!user) {
                user = std::make_unique<TTalvaneUser>(loginName, this);
                LoadUserInformation(*user);
            }
            result = FStrangers.Add(loginName, std::move(user));
            SaveStrangers();
        } else {
            result = FTemporaryUsers.Find(loginName);
            if (!result) {
                auto user = std::make_unique<TTalvaneUser>(loginName, this);
                LoadUserInformation(*user);
                result = FTemporaryUsers.Add(loginName, std::move(user));
            }
        }
    }

    // Keep the four lists disjoint.
    if (FStrangers.Contains(loginName) && (FFriends.Contains(loginName) || FBlacklists.Contains(loginName))) {
        std::unique_ptr<TTalvaneUser> stale = FStrangers.Extract(loginName);
        if (stale.get() == result) result = FFriends.Find(loginName) ? FFriends.Find(loginName) : FBlacklists.Find(loginName);
        SaveStrangers();
        DoRemovedUser(loginName);
    }
    if (FTemporaryUsers.Contains(loginName) &&
        (FFriends.Contains(loginName) || FBlacklists.Contains(loginName) || FStrangers.Contains(loginName))) {
        std::unique_ptr<TTalvaneUser> stale = FTemporaryUsers.Extract(loginName);
        if (stale.get() == result) result = nullptr;
    }
    return result;
}

TTalvaneUser* TTalvaneClient::FindUser(const std::string& loginName)
{
    if (!FLogined || !Connected()) return nullptr;
    return GetUser(loginName, false);
}

// ---------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------

namespace {

// Builds a frame; a text over its length byte or a frame over the limit is refused with a
// plain error before anything leaves.
template <class Fn>
std::vector<uint8_t> BuildOrRefuse(uint8_t type, Fn&& fill)
{
    try {
        TFrameWriter w(type);
        fill(w);
        return w.Finish();
    } catch (const TProtocolError& e) {
        throw ETalvaneError(std::string("Not sent: ") + e.what());     // the caller's error
    }
}

} // namespace

void TTalvaneClient::GetUserInformation(const std::string& loginName, bool explicitRequest)
{
    platform::AssertMainThread();
    if (!FLogined || !Connected()) return;
    std::vector<uint8_t> frame;
    try {
        TFrameWriter w(mtGetUserInformation);
        w.Byte(explicitRequest ? 1 : 0).Bytes(platform::Utf8ToGbkLenient(loginName));
        frame = w.Finish();
    } catch (const TProtocolError&) {
        return;     // a login too long for a frame was never one the server gave
    }
    SendServerFrame(std::move(frame));
}

void TTalvaneClient::GetUserExInformation(const std::string& loginName)
{
    platform::AssertMainThread();
    RequireLogin();
    TTalvaneUser* user = GetUser(loginName, false);
    if (user->ExInformationReceived) return;
    int32_t version = user->Version;
    SendServerFrame(BuildOrRefuse(mtGetUserExInformation, [&](TFrameWriter& w) {
        w.ShortString(TrimText(loginName)).U32(static_cast<uint32_t>(version));
    }));
}

void TTalvaneClient::ModifyMyInformation(int32_t age, const std::string& trueName, const std::string& company,
    const std::string& branch, const std::string& duty, const std::string& calling, const std::string& country,
    const std::string& province, const std::string& city, const std::string& tel, const std::string& mobile,
    const std::string& email, const std::string& post, const std::string& address, const std::string& url,
    const std::string& intro, uint8_t sex, uint8_t secret)
{
    RequireLogin();
    if (!CanModifyInformation()) throw ETalvaneError(ClientTexts().StrModifyInformationDisabled);
    if (TTalvaneUser* me = MyUser()) {
        bool same = me->TrueName == trueName && me->Company == company && me->Branch == branch &&
            me->Duty == duty && me->Calling == calling && me->Country == country && me->Province == province &&
            me->City == city && me->Tel == tel && me->Mobile == mobile && me->Email == email &&
            me->Post == post && me->Address == address && me->URL == url && me->Intro == intro &&
            me->Sex == sex && me->Secret == secret && me->Age == age;
        if (same) return;
    }
    std::string text = BuildModifyInformationText(age, trueName, sex,
        {company, branch, duty, calling, country, province, city, tel, mobile, email, post, address, url, intro});
    SendServerFrame(BuildOrRefuse(mtModifyInformation, [&](TFrameWriter& w) {
        w.U32(platform::WireTick(platform::GetTickCount64())).Byte(secret).Bytes(platform::Utf8ToGbkLenient(text));
    }));
}

void TTalvaneClient::SetDisplayNameAndWatchword(const std::string& displayName, const std::string& watchword)
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(BuildOrRefuse(mtSetDisplayNameAndWatchword, [&](TFrameWriter& w) {
        w.ShortString(TrimText(RemoveLineFeeds(displayName))).ShortString(TrimText(RemoveLineFeeds(watchword)));
    }));
}

void TTalvaneClient::ClearHeadImage()
{
    platform::AssertMainThread();
    RequireLogin();
    SendServerFrame(TFrameWriter(mtClearHeadImage).Finish());
}

namespace {
enum class TRemarkField { Remark, Tel, Mobile };
}

static void SendRemark(TTalvaneClient& c, const std::string& loginName, const std::string& value, TRemarkField field)
{
    c.RequireLogin();
    TTalvaneUser* user = c.FindUser(loginName);
    if (!user) return;
    std::string v = RemoveLineFeeds(value);
    std::string block = BuildRemarkBlock(field == TRemarkField::Remark ? v : user->Remark,
        field == TRemarkField::Tel ? v : user->RemarkTel, field == TRemarkField::Mobile ? v : user->RemarkMobile);
    c.SendServerFrame(BuildOrRefuse(mtModifyRemark, [&](TFrameWriter& w) {
        w.ShortString(user->LoginName).ShortString(block);
    }));
}

void TTalvaneClient::ModifyRemark(const std::string& loginName, const std::string& remark)
{
    platform::AssertMainThread();
    SendRemark(*this, loginName, remark, TRemarkField::Remark);
}

void TTalvaneClient::ModifyRemarkTel(const std::string& loginName, const std::string& tel)
{
    platform::AssertMainThread();
    SendRemark(*this, loginName, tel, TRemarkField::Tel);
}

void TTalvaneClient::ModifyRemarkMobile(const std::string& loginName, const std::string& mobile)
{
    platform::AssertMainThread();
    SendRemark(*this, loginName, mobile, TRemarkField::Mobile);
}

// ---------------------------------------------------------------------------------------
// Head images
// ---------------------------------------------------------------------------------------

static bool FileExists(const std::string& fileName)
{
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

void TTalvaneClient::UploadHeadImage(const std::string& fileName)
{
    platform::AssertMainThread();
    RequireLogin();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        throw ETalvaneError("Not sent: no such picture file: " + fileName);
    // The format and size checks raise before anything is sent or registered.
    THeadImageTransmitter* t = THeadImageTransmitter::Create(FStreams->ResponsionStreams(), TCPClient.get(), FLoginName, fileName);
    FHeadImageUploads[t->Id] = fileName;
    t->OnCompleted = [this, fileName](THeadImageTransmitter& sender) {
        FHeadImageUploads.erase(sender.Id);
        HeadImageStreamDone(sender.Owner, sender.IsReceiver);
        if (OnHeadImageUploaded) OnHeadImageUploaded(*this, fileName, true, std::string());
    };
    t->OnRefused = [this, fileName](THeadImageTransmitter& sender, const std::string& reason) {
        FHeadImageUploads.erase(sender.Id);
        if (OnHeadImageUploaded) OnHeadImageUploaded(*this, fileName, false, reason.empty() ? "refused" : reason);
    };
}

// An upload stream freed without completing (idle purge, end of session) would otherwise
// end without a word.
void TTalvaneClient::ReportLostHeadImageUploads(const std::string& reason)
{
    std::vector<std::string> lost;
    for (auto it = FHeadImageUploads.begin(); it != FHeadImageUploads.end();) {
        TResponsionStreamTransmitter* t = FStreams->ResponsionStreams().FindByOwnId(it->first);
        auto* upload = dynamic_cast<THeadImageTransmitter*>(t);
        if (upload && !upload->IsReceiver) {
            ++it;
            continue;
        }
        lost.push_back(it->second);
        it = FHeadImageUploads.erase(it);
    }
    for (const std::string& file : lost)
        if (OnHeadImageUploaded) OnHeadImageUploaded(*this, file, false, reason);
}

void TTalvaneClient::DownloadHeadImage(const std::string& loginName)
{
    platform::AssertMainThread();
    TTalvaneUser* user = FindUser(loginName);
    if (!user) return;
    std::string fileName = user->GetHeadImageFileName();
    if (fileName.empty() || FileExists(fileName) || !HeadImageDownloader) return;
    // Two downloads of one file would write it twice; the running one serves both.
    if (!FHeadImageDownloads.emplace(fileName, user->LoginName).second) return;
    std::string name = std::filesystem::path(fileName).filename().string();
    HeadImageDownloader->Download(HeadImageURLBase + "/" + MD5Hex(loginName) + "/" + name, fileName);
}

void TTalvaneClient::HeadImageDownloaded(const std::string&, const std::string& fileName, const std::string& errorText,
    bool succeeded)
{
    std::string login;
    if (auto it = FHeadImageDownloads.find(fileName); it != FHeadImageDownloads.end()) {
        login = it->second;
        FHeadImageDownloads.erase(it);
    }
    std::string error = errorText;
    if (succeeded) {
        // The name carries the hash: content that does not match it is not that image.
        MD5Digest digest {};
        std::string stem = std::filesystem::path(fileName).stem().string();
        if (!MD5OfFile(fileName, digest) || !SameText(MD5DigestToHex(digest), stem)) {
            std::error_code ec;
            std::filesystem::remove(fileName, ec);
            succeeded = false;
            error = "The downloaded head image does not match its hash";
        }
    }
    if (!succeeded) {
        if (OnHeadImageDownloadFailed) OnHeadImageDownloadFailed(*this, login, error.empty() ? "download failed" : error);
        return;
    }
    // Collected first: a handler may change the lists.
    std::vector<std::string> logins;
    for (const TOwnedList<TTalvaneUser>* list : {&FFriends, &FStrangers, &FBlacklists, &FTemporaryUsers})
        for (const auto& e : *list)
            if (SameText(e.Object->GetHeadImageFileName(), fileName)) logins.push_back(e.Key);
    for (const std::string& login : logins)
        for (TOwnedList<TTalvaneUser>* list : {&FFriends, &FStrangers, &FBlacklists, &FTemporaryUsers})
            if (TTalvaneUser* u = list->Find(login)) {
                DoHeadImageReady(*u);
                break;
            }
}

void TTalvaneClient::HeadImageStreamDone(const std::string& owner, bool receiving)
{
    if (!receiving) return;
    std::string hash = GetUser(owner, false)->HeadImageHashValue;
    // An owner without a known image would match every user without one.
    if (hash.empty()) return;
    std::vector<TTalvaneUser*> users;
    for (const TOwnedList<TTalvaneUser>* list : {&FFriends, &FStrangers, &FBlacklists})
        for (const auto& e : *list)
            if (SameText(e.Object->HeadImageHashValue, hash)) users.push_back(e.Object.get());
    for (TTalvaneUser* u : users) DoHeadImageReady(*u);
}

// A missing cached head image is fetched; true when nothing needs fetching.
static bool CheckHeadImage(TTalvaneClient& c, TTalvaneUser& user)
{
    std::string fileName = user.GetHeadImageFileName();
    if (!fileName.empty() && !FileExists(fileName)) {
        c.DownloadHeadImage(user.LoginName);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Server messages
// ---------------------------------------------------------------------------------------

void TTalvaneClient::HandleUserInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string displayName = r.ShortString();
    std::string watchword = r.ShortString();
    std::string remarkBlock = r.ShortString();
    uint8_t hashLength = r.Byte();
    std::string hash = hashLength > 0 ? r.Bytes(hashLength) : std::string();
    uint8_t fileType = r.Byte();
    bool camera = r.Byte() == 1;
    bool microphone = r.Byte() == 1;
    std::string ip = r.IPv4();
    uint16_t memberKind = r.U16();
    std::string mobile = r.ShortString();
    std::string tel = r.ShortString();
    std::string email = r.ShortString();
    int64_t onlineTime = r.I64();

    TTalvaneUser& u = *GetUser(login, false);
    u.DisplayName = displayName;
    u.Watchword = watchword;
    u.HeadImageFileType = fileType;
    u.HeadImageHashValue = hash;
    u.HasCamera = camera;
    u.HasMicrophone = microphone;
    u.IPAddress = ip;
    u.MemberKind = memberKind;
    u.Mobile = mobile;
    u.Tel = tel;
    u.Email = email;
    u.OnlineTime = onlineTime;
    std::vector<std::string> remarks = SplitList(remarkBlock);
    if (remarks.size() >= 3) {
        u.Remark = RemoveRemarkMarkers(remarks[0]);
        u.RemarkTel = RemoveRemarkMarkers(remarks[1]);
        u.RemarkMobile = RemoveRemarkMarkers(remarks[2]);
    }
    CheckHeadImage(*this, u);
    DoUserInformationReady(u);
    SaveUserInformation(u);
}

void TTalvaneClient::HandleUserStateChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    uint8_t state = r.Byte();
    std::string leave = state == stLeave ? r.ShortString() : std::string();

    TTalvaneUser& u = *GetUser(login, false);
    if (u.LoginState == stOffline && state != stOffline) GetUserInformation(u.LoginName, false);
    u.LoginState = state;
    u.LeaveMessage = leave;
    if (state == stOnline || state == stLeave) {
        u.OfflineAutoResponseFetched = false;
        u.OfflineAutoResponseEnabled = false;
        u.OfflineAutoResponse.clear();
    }
    if (u.DisplayName.empty()) {
        LoadUserInformation(u);
        LoadUserExInformation(u);
    }
    if (&u == MyUser()) {
        FCurrentLoginState = state;
        FCurrentLeaveMessage = leave;
        AutoStateActive = AutoStatePending.load();
    }
    DoUserInformationReady(u);
    if (state == stOffline) {
        try {
            FStreams->FreeIdleBoxesOf(u);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "users", "freeing the boxes of a user gone offline");
        }
    }
}

void TTalvaneClient::HandleHeadImageChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string hash = r.ShortStringRaw();
    uint8_t fileType = r.Byte();
    TTalvaneUser& u = *GetUser(login, false);
    u.HeadImageFileType = fileType;
    u.HeadImageHashValue = hash;
    if (CheckHeadImage(*this, u)) DoHeadImageReady(u);
    SaveUserInformation(u);
}

void TTalvaneClient::HandleBaseInformationChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string displayName = r.ShortString();
    std::string watchword = r.ShortString();
    TTalvaneUser& u = *GetUser(login, false);
    u.DisplayName = displayName;
    u.Watchword = watchword;
    DoChangedBaseInformation(u);
    DoUserInformationReady(u);
    SaveUserInformation(u);
}

void TTalvaneClient::HandleUserInformationChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    bool camera = r.Byte() == 1;
    bool microphone = r.Byte() == 1;
    TTalvaneUser& u = *GetUser(login, false);
    u.HasCamera = camera;
    u.HasMicrophone = microphone;
    CheckHeadImage(*this, u);
    DoUserInformationReady(u);
}

void TTalvaneClient::HandleUserExInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    int32_t version = static_cast<int32_t>(r.U32());
    TTalvaneUser& u = *GetUser(login, false);
    u.ExInformationReceived = true;
    if (version == u.Version) return;
    uint8_t secret = r.Byte();
    u.Version = version;
    u.Secret = secret;
    TExInformationItems x = ParseExInformation(r.RestText());
    std::string* texts[] = {&u.UserName, nullptr, &u.TrueName, nullptr, &u.Company, &u.Branch, &u.Duty, &u.Calling,
        &u.Country, &u.Province, &u.City, &u.Tel, &u.Mobile, &u.Email, &u.Post, &u.Address, &u.URL, &u.Intro};
    const std::string* values[] = {&x.UserName, nullptr, &x.TrueName, nullptr, &x.Company, &x.Branch, &x.Duty,
        &x.Calling, &x.Country, &x.Province, &x.City, &x.Tel, &x.Mobile, &x.Email, &x.Post, &x.Address, &x.URL,
        &x.Intro};
    for (int i = 0; i < x.FieldsRead; ++i) {
        if (i == 1) u.Age = x.Age;
        else if (i == 3) u.Sex = x.Sex;
        else *texts[i] = *values[i];
    }
    DoUserExInformationReady(u);
    SaveUserExInformation(u);
}

void TTalvaneClient::HandleModifyInformationResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    int32_t version = static_cast<int32_t>(r.U32());
    TTalvaneUser& u = *GetUser(login, false);
    if (version != u.Version) {
        u.ExInformationReceived = false;
        GetUserExInformation(login);
    }
}

void TTalvaneClient::HandleModifyRemark(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string block = r.ShortString();
    TTalvaneUser& u = *GetUser(login, false);
    std::vector<std::string> items = SplitList(block);
    if (items.size() > 0) u.Remark = RemoveRemarkMarkers(items[0]);
    if (items.size() > 1) u.RemarkTel = RemoveRemarkMarkers(items[1]);
    if (items.size() > 2) u.RemarkMobile = RemoveRemarkMarkers(items[2]);
    DoUserInformationReady(u);
    SaveUserInformation(u);
}

void TTalvaneClient::RegisterUsersHandlers()
{
    TServerDispatcher& d = Dispatcher;
    // The head images of others the server sends as streams land in the head-images folder.
    d.Register(mtHeadImageRequest, [this](const TFrame& f) {
        THeadImageTransmitter::HandleStart(FStreams->ResponsionStreams(), TCPClient.get(), f,
            [this](THeadImageTransmitter& t) { HeadImageStreamDone(t.Owner, t.IsReceiver); }, GetHeadImagesFolder());
    });
    AddUpkeepStep(TUpkeepStep::PendingMessages,
        [this] { ReportLostHeadImageUploads("The server stopped answering the head-image upload"); });
    // Runs after the acknowledged streams were freed.
    AddSessionCleanup(TSessionCleanup::PendingMessages, [this] {
        ReportLostHeadImageUploads(ClientTexts().ServerDisconnected.empty() ? std::string("Disconnected")
                                                                            : ClientTexts().ServerDisconnected);
    });
    if (HeadImageDownloader) {
        HeadImageDownloader->SetOnDone([this](const std::string& url, const std::string& file,
                                           const std::string& error, bool ok) { HeadImageDownloaded(url, file, error, ok); });
        platform::HttpDownloadOptions options;
        options.maxBytes = kMaxHeadImageDownload;
        HeadImageDownloader->SetOptions(options);
    }
    d.Register(mtUserInformation, [this](const TFrame& f) { HandleUserInformation(f); });
    d.Register(mtUserStateChanged, [this](const TFrame& f) { HandleUserStateChanged(f); });
    d.Register(mtHeadImageChanged, [this](const TFrame& f) { HandleHeadImageChanged(f); });
    d.Register(mtBaseInformationChanged, [this](const TFrame& f) { HandleBaseInformationChanged(f); });
    d.Register(mtUserInformationChanged, [this](const TFrame& f) { HandleUserInformationChanged(f); });
    d.Register(mtUserExInformation, [this](const TFrame& f) { HandleUserExInformation(f); });
    d.Register(mtModifyInformationResult, [this](const TFrame& f) { HandleModifyInformationResult(f); });
    d.Register(mtModifyRemark, [this](const TFrame& f) { HandleModifyRemark(f); });
}

} // namespace talvane
