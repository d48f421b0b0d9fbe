// Users and presence: the lookup that finds or creates a user record, the operations that
// ask for or change user information, and the server's messages that keep records current.
#include <filesystem>
#include <system_error>

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/files/DownloadFileFromWeb.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/Tick.h"
#include "core/users/TalvaneUsersText.h"
#include "core/net/Wmd5.h"

namespace talvane {

namespace {

// A look-up folds and hashes the login: an empty list (often the strangers and the
// temporary users) answers without one. Chat asks for every message sent or received.
TTalvaneUser* FindIn(const TOwnedList<TTalvaneUser>& list, const std::string& login)
{
    return list.Empty() ? nullptr : list.Find(login);
}

bool Holds(const TOwnedList<TTalvaneUser>& list, const std::string& login)
{
    return !list.Empty() && list.Contains(login);
}

} // namespace

// Searches friends, blacklist and strangers in that order, and creates a record when none of the
// lists has the login. With asStranger the record ends up in the strangers, which are saved;
// without it, in the temporary users, and nothing is saved. The message handlers dereference the
// result without a check, so a login seen for the first time must get its record here.
TTalvaneUser* TUserService::GetUser(const std::string& loginName, bool asStranger)
{
    TContactService& k = FLink.Contacts();
    TTalvaneUser* result = FindIn(k.FFriends, loginName);
    if (!result) result = FindIn(k.FBlacklists, loginName);
    if (!result) result = FindIn(k.FStrangers, loginName);
    if (!result) {
        if (asStranger) {
            // A team member or someone met in passing already has a record with their presence
            // and information, and windows may hold it: it moves to the strangers as it is.
            std::unique_ptr<TTalvaneUser> user = k.FTemporaryUsers.Extract(loginName);
            if (!user) {
                // A record made from nothing starts with what the settings hold for that login, so
                // stored details are there before the server sends any.
                user = std::make_unique<TTalvaneUser>(loginName, &Client());
                FLink.Settings().LoadUserInformation(*user);
            }
            result = k.FStrangers.Add(loginName, std::move(user));
            FLink.Settings().SaveStrangers();
        } else {
            // The temporary users are searched last and only here: the stranger branch takes the
            // record out of that list instead of sharing it, which keeps one record per login.
            result = FindIn(k.FTemporaryUsers, loginName);
            if (!result) {
                auto user = std::make_unique<TTalvaneUser>(loginName, &Client());
                FLink.Settings().LoadUserInformation(*user);
                result = k.FTemporaryUsers.Add(loginName, std::move(user));
            }
        }
    }

    // Keep the four lists disjoint.
    if (Holds(k.FStrangers, loginName) && (Holds(k.FFriends, loginName) || Holds(k.FBlacklists, loginName))) {
        // The friend or blacklist record wins over the stranger record. The extracted one is owned
        // by stale until the block ends, so it is destroyed only after the strangers are saved and
        // DoRemovedUser has run.
        std::unique_ptr<TTalvaneUser> stale = k.FStrangers.Extract(loginName);
        if (stale.get() == result) result = k.FFriends.Find(loginName) ? k.FFriends.Find(loginName) : k.FBlacklists.Find(loginName);
        FLink.Settings().SaveStrangers();
        k.DoRemovedUser(loginName);
    }
    // A temporary record gives way to a record in any of the other three lists. Unlike the
    // strangers above, nothing is saved and DoRemovedUser is not called.
    if (Holds(k.FTemporaryUsers, loginName) &&
        (Holds(k.FFriends, loginName) || Holds(k.FBlacklists, loginName) || Holds(k.FStrangers, loginName))) {
        std::unique_ptr<TTalvaneUser> stale = k.FTemporaryUsers.Extract(loginName);
        if (stale.get() == result) result = nullptr;
    }
    return result;
}

// Null means there is no logged-in connection, not that the login is unknown: while connected, an
// unknown login gets a temporary record through GetUser. Callers have to test for null for that
// reason alone.
TTalvaneUser* TUserService::FindUser(const std::string& loginName)
{
    if (!FLink.Logined() || !FLink.Connected()) return nullptr;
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
    // Writing the fields and finishing the frame both run inside the try, so a TProtocolError from
    // either becomes an ETalvaneError, the type the other refusals in these operations use.
    try {
        TFrameWriter w(type);
        fill(w);
        return w.Finish();
    } catch (const TProtocolError& e) {
        throw ETalvaneError(std::string("Not sent: ") + e.what());     // the caller's error
    }
}

} // namespace

// Does nothing while logged out, so HandleUserStateChanged can call it without checking first. The
// login fills the rest of the frame and has no length byte. The record itself is not changed here;
// HandleUserInformation does that when the server's message arrives.
void TUserService::GetUserInformation(const std::string& loginName, bool explicitRequest)
{
    platform::AssertMainThread();
    if (!FLink.Logined() || !FLink.Connected()) return;
    std::vector<uint8_t> frame;
    try {
        TFrameWriter w(mtGetUserInformation);
        w.Byte(explicitRequest ? 1 : 0).Bytes(platform::Utf8ToGbkLenient(loginName));
        frame = w.Finish();
    } catch (const TProtocolError&) {
        return;     // a login too long for a frame was never one the server gave
    }
    FLink.SendServerFrame(std::move(frame));
}

// Asks for the extended details at most until they have arrived: HandleUserExInformation sets
// ExInformationReceived, and from then on this returns at once. HandleModifyInformationResult
// clears the flag again to force a new request.
void TUserService::GetUserExInformation(const std::string& loginName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    TTalvaneUser* user = GetUser(loginName, false);
    if (user->ExInformationReceived) return;
    // The version already held goes along with the request. When the answer carries the same
    // number, HandleUserExInformation stops after the version and keeps the stored details.
    int32_t version = user->Version;
    FLink.SendServerFrame(BuildOrRefuse(mtGetUserExInformation, [&](TFrameWriter& w) {
        w.ShortString(TrimText(loginName)).U32(static_cast<uint32_t>(version));
    }));
}

// Sends the complete set of own details, not just the changed ones, and leaves the local record as
// it is. The new values reach the record later, when HandleModifyInformationResult sees another
// version and asks for the extended information again.
void TUserService::ModifyMyInformation(int32_t age, const std::string& trueName, const std::string& company,
    const std::string& branch, const std::string& duty, const std::string& calling, const std::string& country,
    const std::string& province, const std::string& city, const std::string& tel, const std::string& mobile,
    const std::string& email, const std::string& post, const std::string& address, const std::string& url,
    const std::string& intro, uint8_t sex, uint8_t secret)
{
    FLink.RequireLogin();
    if (!FLink.HasRight(crModifyInformation)) throw ETalvaneError(ClientTexts().StrModifyInformationDisabled);
    if (TTalvaneUser* me = FLink.Session().MyUser()) {
        // Nothing is sent when all the values equal the record's. A field added to the parameters
        // has to be added to this comparison as well, or a change to that field alone would be
        // dropped silently. Without an own record there is nothing to compare, and the request is
        // sent.
        bool same = me->TrueName == trueName && me->Company == company && me->Branch == branch &&
            me->Duty == duty && me->Calling == calling && me->Country == country && me->Province == province &&
            me->City == city && me->Tel == tel && me->Mobile == mobile && me->Email == email &&
            me->Post == post && me->Address == address && me->URL == url && me->Intro == intro &&
            me->Sex == sex && me->Secret == secret && me->Age == age;
        if (same) return;
    }
    // The items from company to intro stand in the same order as in the tables of
    // HandleUserExInformation; keep the two in step. The secret value is not part of this text but
    // travels as a byte of its own ahead of it.
    std::string text = BuildModifyInformationText(age, trueName, sex,
        {company, branch, duty, calling, country, province, city, tel, mobile, email, post, address, url, intro});
    FLink.SendServerFrame(BuildOrRefuse(mtModifyInformation, [&](TFrameWriter& w) {
        w.U32(platform::WireTick(platform::GetTickCount64())).Byte(secret).Bytes(platform::Utf8ToGbkLenient(text));
    }));
}

// The record keeps its old name and watchword until HandleBaseInformationChanged or
// HandleUserInformation brings the server's values.
void TUserService::SetDisplayNameAndWatchword(const std::string& displayName, const std::string& watchword)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(BuildOrRefuse(mtSetDisplayNameAndWatchword, [&](TFrameWriter& w) {
        // Line feeds go first and the trim comes second, so blanks that stood before a closing
        // line feed are trimmed as well.
        w.ShortString(TrimText(RemoveLineFeeds(displayName))).ShortString(TrimText(RemoveLineFeeds(watchword)));
    }));
}

void TUserService::ClearHeadImage()
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    FLink.SendServerFrame(TFrameWriter(mtClearHeadImage).Finish());
}

namespace {
// This type is local to the file, so SendRemark takes the field as an int and the three callers
// cast to it and back.
enum class TRemarkField { Remark, Tel, Mobile };
}

// The server gets all three remark texts in one block, so the two that are not being edited are
// taken from the record; leaving them out would lose them. Example: with the remark "Bob", no
// telephone and the mobile "123", ModifyRemarkTel with "555" builds the block from "Bob", "555"
// and "123". The record changes only when a server message brings the new block.
void TUserService::SendRemark(const std::string& loginName, const std::string& value, int fieldNo)
{
    const auto field = static_cast<TRemarkField>(fieldNo);
    FLink.RequireLogin();
    TTalvaneUser* user = FindUser(loginName);
    if (!user) return;
    std::string v = RemoveLineFeeds(value);
    std::string block = BuildRemarkBlock(field == TRemarkField::Remark ? v : user->Remark.str(),
        field == TRemarkField::Tel ? v : user->RemarkTel.str(), field == TRemarkField::Mobile ? v : user->RemarkMobile.str());
    FLink.SendServerFrame(BuildOrRefuse(mtModifyRemark, [&](TFrameWriter& w) {
        w.ShortString(user->LoginName).ShortString(block);
    }));
}

void TUserService::ModifyRemark(const std::string& loginName, const std::string& remark)
{
    platform::AssertMainThread();
    SendRemark(loginName, remark, static_cast<int>(TRemarkField::Remark));
}

void TUserService::ModifyRemarkTel(const std::string& loginName, const std::string& tel)
{
    platform::AssertMainThread();
    SendRemark(loginName, tel, static_cast<int>(TRemarkField::Tel));
}

void TUserService::ModifyRemarkMobile(const std::string& loginName, const std::string& mobile)
{
    platform::AssertMainThread();
    SendRemark(loginName, mobile, static_cast<int>(TRemarkField::Mobile));
}

// ---------------------------------------------------------------------------------------
// Head images
// ---------------------------------------------------------------------------------------

static bool FileExists(const std::string& fileName)
{
    // The overload with an error code does not throw for a file system error; such a file counts
    // as missing.
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

// Create has already sent the request when it returns, so the map entry and both handlers must be
// set before any answer is dispatched. The map ties the stream id to the picture's file name;
// ReportLostHeadImageUploads uses it to find uploads that ended without either handler running.
void TUserService::UploadHeadImage(const std::string& fileName)
{
    platform::AssertMainThread();
    FLink.RequireLogin();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        throw ETalvaneError("Not sent: no such picture file: " + fileName);
    // The format and size checks raise before anything is sent or registered.
    THeadImageTransmitter* t = THeadImageTransmitter::Create(FStreams.ResponsionStreams(), FLink.ServerSocket(), FLink.LoginName(), fileName);
    FHeadImageUploads[t->Id] = fileName;
    t->OnCompleted = [this, fileName](THeadImageTransmitter& sender) {
        // The entry goes before the event is raised, so a finished upload cannot be reported as
        // lost later. The refusal handler below keeps to the same order.
        FHeadImageUploads.erase(sender.Id);
        HeadImageStreamDone(sender.Owner, sender.IsReceiver);
        if (OnHeadImageUploaded) OnHeadImageUploaded(Client(), fileName, true, std::string());
    };
    t->OnRefused = [this, fileName](THeadImageTransmitter& sender, const std::string& reason) {
        FHeadImageUploads.erase(sender.Id);
        // The event always carries a text on failure: an empty reason from the server becomes
        // "refused".
        if (OnHeadImageUploaded) OnHeadImageUploaded(Client(), fileName, false, reason.empty() ? "refused" : reason);
    };
}

// An upload stream freed without completing (idle purge, end of session) would otherwise
// end without a word.
void TUserService::ReportLostHeadImageUploads(const std::string& reason)
{
    // The file names are collected first and reported after the loop, because an event handler may
    // start another upload and so change FHeadImageUploads during the walk.
    std::vector<std::string> lost;
    for (auto it = FHeadImageUploads.begin(); it != FHeadImageUploads.end();) {
        TResponsionStreamTransmitter* t = FStreams.ResponsionStreams().FindByOwnId(it->first);
        auto* upload = dynamic_cast<THeadImageTransmitter*>(t);
        // An entry is still alive only if its id leads to a sending head-image stream. When the id
        // is no longer registered, or belongs to a stream of another type, the upload counts as
        // lost.
        if (upload && !upload->IsReceiver) {
            ++it;
            continue;
        }
        lost.push_back(it->second);
        it = FHeadImageUploads.erase(it);
    }
    for (const std::string& file : lost)
        if (OnHeadImageUploaded) OnHeadImageUploaded(Client(), file, false, reason);
}

// Returns quietly when there is no connection, no known image, a file already in place or no
// downloader. Otherwise the outcome arrives in HeadImageDownloaded.
void TUserService::DownloadHeadImage(const std::string& loginName)
{
    platform::AssertMainThread();
    TTalvaneUser* user = FindUser(loginName);
    if (!user) return;
    std::string fileName = user->GetHeadImageFileName();
    // FHeadImageDownloads is keyed by the local file name, so two users with the same image file
    // share one download. The entry stays until HeadImageDownloaded removes it, and until then no
    // second download of that file starts.
    if (fileName.empty() || FileExists(fileName) || !HeadImageDownloader) return;
    // Two downloads of one file would write it twice; the running one serves both.
    if (!FHeadImageDownloads.emplace(fileName, user->LoginName).second) return;
    // The remote path is the base, the MD5 of the login in hexadecimal and the bare file name, so
    // the local name must be the one the server uses.
    std::string name = std::filesystem::path(fileName).filename().string();
    HeadImageDownloader->Download(FLink.Session().HeadImageURLBase + "/" + MD5Hex(loginName) + "/" + name, fileName);
}

// Ends a download, whether it worked or not. The entry is removed before anything else, so a
// failed image can be asked for again. If no entry exists for the file, login stays empty in the
// failure event.
void TUserService::HeadImageDownloaded(const std::string& fileName, const std::string& errorText, bool succeeded)
{
    TContactService& k = FLink.Contacts();
    std::string login;
    if (auto it = FHeadImageDownloads.find(fileName); it != FHeadImageDownloads.end()) {
        login = it->second;
        FHeadImageDownloads.erase(it);
    }
    std::string error = errorText;
    if (succeeded) {
        // The name carries the hash: content that does not match it is not that image.
        MD5Digest digest {};
        // The stem is the file name without folder and extension, so for "ab12.JPG" the content
        // must have a digest beginning and ending as "ab12"; letter case does not matter.
        std::string stem = std::filesystem::path(fileName).stem().string();
        if (!MD5OfFile(fileName, digest) || !SameText(MD5DigestToHex(digest), stem)) {
            std::error_code ec;
            // The file has to go, because CheckHeadImage looks only at whether it exists and would
            // otherwise take the wrong content for a cached image.
            std::filesystem::remove(fileName, ec);
            succeeded = false;
            error = "The downloaded head image does not match its hash";
        }
    }
    if (!succeeded) {
        if (OnHeadImageDownloadFailed) OnHeadImageDownloadFailed(Client(), login, error.empty() ? "download failed" : error);
        return;
    }
    // Collected first: a handler may change the lists.
    std::vector<std::string> logins;
    // Users are matched by file name and not by the login that asked, since others may have the
    // same image and were turned away while this download ran.
    for (const TOwnedList<TTalvaneUser>* list : {&k.FFriends, &k.FStrangers, &k.FBlacklists, &k.FTemporaryUsers})
        for (const auto& e : *list)
            if (SameText(e.Object->GetHeadImageFileName(), fileName)) logins.push_back(e.Key);
    // Each login is looked up again just before its event, because an earlier handler may have
    // moved or removed the record. The first list that has it ends the inner loop, so a user gets
    // one event.
    for (const std::string& login : logins)
        for (TOwnedList<TTalvaneUser>* list : {&k.FFriends, &k.FStrangers, &k.FBlacklists, &k.FTemporaryUsers})
            if (TTalvaneUser* u = list->Find(login)) {
                DoHeadImageReady(*u);
                break;
            }
}

void TUserService::HeadImageStreamDone(const std::string& owner, bool receiving)
{
    // Completed uploads come through here too, and they need no event of this kind.
    if (!receiving) return;
    TContactService& k = FLink.Contacts();
    // The hash comes from the owner's record and not from the stream, so the record must already
    // hold it, set by HandleUserInformation or HandleHeadImageChanged. For an unknown owner
    // GetUser makes a record first.
    std::string hash = GetUser(owner, false)->HeadImageHashValue;
    // An owner without a known image would match every user without one.
    if (hash.empty()) return;
    std::vector<TTalvaneUser*> users;
    for (const TOwnedList<TTalvaneUser>* list : {&k.FFriends, &k.FStrangers, &k.FBlacklists})
        for (const auto& e : *list)
            if (SameText(e.Object->HeadImageHashValue, hash)) users.push_back(e.Object.get());
    for (TTalvaneUser* u : users) DoHeadImageReady(*u);
}

// A missing cached head image is fetched; true when nothing needs fetching.
bool TUserService::CheckHeadImage(TTalvaneUser& user)
{
    // A user without an image also gives true. False means only that the file is not there; the
    // download may have been started now, be running already or not be possible. After a
    // successful download HeadImageDownloaded raises the event.
    std::string fileName = user.GetHeadImageFileName();
    if (!fileName.empty() && !FileExists(fileName)) {
        DownloadHeadImage(user.LoginName);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Server messages
// ---------------------------------------------------------------------------------------

void TUserService::HandleUserInformation(const TFrame& frame)
{
    // The frame is read to its end before GetUser, so an exception from the reader neither creates
    // a record nor leaves one half updated.
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string displayName = r.ShortString();
    std::string watchword = r.ShortString();
    std::string remarkBlock = r.ShortString();
    // The hash has its own length byte and is read as bytes; length 0 means no image and gives an
    // empty hash.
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
    // A block with fewer than three items leaves all three stored remarks alone.
    // HandleModifyRemark differs: it takes over as many items as there are.
    if (remarks.size() >= 3) {
        u.Remark = RemoveRemarkMarkers(remarks[0]);
        u.RemarkTel = RemoveRemarkMarkers(remarks[1]);
        u.RemarkMobile = RemoveRemarkMarkers(remarks[2]);
    }
    // The hash and file type are already set at this point, as the file name looked for must
    // belong to the new image.
    CheckHeadImage(u);
    DoUserInformationReady(u);
    FLink.Settings().SaveUserInformation(u);
}

void TUserService::HandleUserStateChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    uint8_t state = r.Byte();
    // The leave text is in the frame only for stLeave. In the other states it becomes empty, which
    // also clears an older text from the record.
    std::string leave = state == stLeave ? r.ShortString() : std::string();

    TTalvaneUser& u = *GetUser(login, false);
    // This compares with the old state and so must come before the assignment below. A user going
    // from offline to online has their information requested; a change from online to leave asks
    // for nothing.
    if (u.LoginState == stOffline && state != stOffline) GetUserInformation(u.LoginName, false);
    u.LoginState = state;
    u.LeaveMessage = leave;
    // The automatic answer fetched while the user was offline may be out of date by the next time,
    // so it is dropped once the user is back.
    if (state == stOnline || state == stLeave) {
        u.OfflineAutoResponseFetched = false;
        u.OfflineAutoResponseEnabled = false;
        u.OfflineAutoResponse.clear();
    }
    // No display name means that the server's information has not come yet; the stored copies fill
    // the gap so that the event below has something to show.
    if (u.DisplayName.empty()) {
        FLink.Settings().LoadUserInformation(u);
        FLink.Settings().LoadUserExInformation(u);
    }
    // Records are unique per login, so comparing addresses is enough to recognise the own user.
    // The session keeps its own copy of the state and leave text, set here from what the server
    // sent.
    if (&u == FLink.Session().MyUser()) {
        FLink.Session().FCurrentLoginState = state;
        FLink.Session().FCurrentLeaveMessage = leave;
        FLink.Session().AutoStateActive = FLink.Session().AutoStatePending.load();
    }
    DoUserInformationReady(u);
    if (state == stOffline) {
        // The new state is already stored and reported here, so a failure in freeing the boxes is
        // logged and does not reach the dispatcher.
        try {
            FStreams.FreeIdleBoxesOf(u);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "users", "freeing the boxes of a user gone offline");
        }
    }
}

void TUserService::HandleHeadImageChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string hash = r.ShortStringRaw();
    uint8_t fileType = r.Byte();
    TTalvaneUser& u = *GetUser(login, false);
    u.HeadImageFileType = fileType;
    u.HeadImageHashValue = hash;
    // The event is raised now only if the file is present or the user has no image. Otherwise it
    // has to wait for the download, or handlers would look for a file that does not exist.
    if (CheckHeadImage(u)) DoHeadImageReady(u);
    FLink.Settings().SaveUserInformation(u);
}

void TUserService::HandleBaseInformationChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string displayName = r.ShortString();
    std::string watchword = r.ShortString();
    TTalvaneUser& u = *GetUser(login, false);
    u.DisplayName = displayName;
    u.Watchword = watchword;
    // Two events follow one message: first the one for a changed name or watchword, then the
    // general one. Both see the new values, as the record is updated before them.
    DoChangedBaseInformation(u);
    DoUserInformationReady(u);
    FLink.Settings().SaveUserInformation(u);
}

void TUserService::HandleUserInformationChanged(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    bool camera = r.Byte() == 1;
    bool microphone = r.Byte() == 1;
    TTalvaneUser& u = *GetUser(login, false);
    u.HasCamera = camera;
    u.HasMicrophone = microphone;
    CheckHeadImage(u);
    DoUserInformationReady(u);
}

void TUserService::HandleUserExInformation(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    int32_t version = static_cast<int32_t>(r.U32());
    TTalvaneUser& u = *GetUser(login, false);
    // Set before the version check, because an answer with the same version also settles the
    // request. In that case the rest of the frame is not read, and nothing is saved or reported.
    u.ExInformationReceived = true;
    if (version == u.Version) return;
    uint8_t secret = r.Byte();
    u.Version = version;
    u.Secret = secret;
    TExInformationItems x = ParseExInformation(r.RestText());
    // Both tables follow the order of the fields in the text, and their entries must stay paired.
    // The null entries at 1 and 3 stand for age and sex, which are not texts and are handled
    // separately in the loop.
    TRareText* texts[] = {&u.UserName, nullptr, &u.TrueName, nullptr, &u.Company, &u.Branch, &u.Duty, &u.Calling,
        &u.Country, &u.Province, &u.City, &u.Tel, &u.Mobile, &u.Email, &u.Post, &u.Address, &u.URL, &u.Intro};
    const std::string* values[] = {&x.UserName, nullptr, &x.TrueName, nullptr, &x.Company, &x.Branch, &x.Duty,
        &x.Calling, &x.Country, &x.Province, &x.City, &x.Tel, &x.Mobile, &x.Email, &x.Post, &x.Address, &x.URL,
        &x.Intro};
    // Only the fields that were read are taken over; the others keep their values. With FieldsRead
    // 5, the user name, age, true name, sex and company change, and everything from branch on
    // stays. The tables have 18 entries, so FieldsRead must not be greater.
    for (int i = 0; i < x.FieldsRead; ++i) {
        if (i == 1) u.Age = x.Age;
        else if (i == 3) u.Sex = x.Sex;
        else *texts[i] = *values[i];
    }
    DoUserExInformationReady(u);
    FLink.Settings().SaveUserExInformation(u);
}

void TUserService::HandleModifyInformationResult(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    int32_t version = static_cast<int32_t>(r.U32());
    TTalvaneUser& u = *GetUser(login, false);
    if (version != u.Version) {
        // GetUserExInformation returns early while this flag is set, so it is cleared first. The
        // record still holds the old version, which is the one sent, and the answer's different
        // version makes HandleUserExInformation read all the details.
        u.ExInformationReceived = false;
        GetUserExInformation(login);
    }
}

void TUserService::HandleModifyRemark(const TFrame& frame)
{
    TFrameReader r = frame.Reader();
    std::string login = r.ShortString();
    std::string block = r.ShortString();
    TTalvaneUser& u = *GetUser(login, false);
    std::vector<std::string> items = SplitList(block);
    // Each item is taken over by itself, so a block with one item changes the remark and leaves
    // the telephone and mobile remarks alone.
    if (items.size() > 0) u.Remark = RemoveRemarkMarkers(items[0]);
    if (items.size() > 1) u.RemarkTel = RemoveRemarkMarkers(items[1]);
    if (items.size() > 2) u.RemarkMobile = RemoveRemarkMarkers(items[2]);
    DoUserInformationReady(u);
    FLink.Settings().SaveUserInformation(u);
}

// Connects the service to the link: server messages to their handlers, the regular and
// end-of-session checks for lost uploads, and the downloader's result. The registered functions
// hold this, so the service must exist for as long as they can be called.
TUserService::TUserService(TClientLink& link, TStreamService& streams)
    : HeadImageDownloader(std::make_unique<TDownFile>())
    , FLink(link)
    , FStreams(streams)
{
    TServerDispatcher& d = FLink.Dispatcher();
    // The head images of others the server sends as streams land in the head-images folder.
    d.Register(mtHeadImageRequest, [this](const TFrame& f) {
        // The folder is asked for with each frame and not once at construction, so a later change
        // of folder takes effect.
        THeadImageTransmitter::HandleStart(FStreams.ResponsionStreams(), FLink.ServerSocket(), f,
            [this](THeadImageTransmitter& t) { HeadImageStreamDone(t.Owner, t.IsReceiver); }, FLink.Settings().GetHeadImagesFolder());
    });
    FLink.AddUpkeepStep(TUpkeepStep::PendingMessages,
        [this] { ReportLostHeadImageUploads("The server stopped answering the head-image upload"); });
    // Runs after the acknowledged streams were freed.
    FLink.AddSessionCleanup(TSessionCleanup::PendingMessages, [this] {
        ReportLostHeadImageUploads(ClientTexts().ServerDisconnected.empty() ? std::string("Disconnected")
                                                                            : ClientTexts().ServerDisconnected);
    });
    // The first argument is not needed: HeadImageDownloaded finds the download by its local file
    // name.
    HeadImageDownloader->SetOnDone([this](const std::string&, const std::string& file, const std::string& error,
                                       bool ok) { HeadImageDownloaded(file, error, ok); });
    platform::HttpDownloadOptions options;
    options.maxBytes = kMaxHeadImageDownload;
    HeadImageDownloader->SetOptions(options);
    d.Register(mtUserInformation, [this](const TFrame& f) { HandleUserInformation(f); });
    d.Register(mtUserStateChanged, [this](const TFrame& f) { HandleUserStateChanged(f); });
    d.Register(mtHeadImageChanged, [this](const TFrame& f) { HandleHeadImageChanged(f); });
    d.Register(mtBaseInformationChanged, [this](const TFrame& f) { HandleBaseInformationChanged(f); });
    d.Register(mtUserInformationChanged, [this](const TFrame& f) { HandleUserInformationChanged(f); });
    d.Register(mtUserExInformation, [this](const TFrame& f) { HandleUserExInformation(f); });
    d.Register(mtModifyInformationResult, [this](const TFrame& f) { HandleModifyInformationResult(f); });
    d.Register(mtModifyRemark, [this](const TFrame& f) { HandleModifyRemark(f); });
}

TUserService::~TUserService() = default;

TTalvaneClient& TUserService::Client() { return FLink.Sender(); }

// ---------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------

void TUserService::DoUserInformationReady(TTalvaneUser& TalvaneUser)
{
    // True means the call was handed over and this thread has nothing left to do; on the main
    // thread the same function is entered again and raises the event. The record is passed by
    // reference, so it must still exist by then. The other Do functions below work the same way.
    if (HandOffToMainThread([&] { DoUserInformationReady(TalvaneUser); })) return;
    if (OnUserInformationReady) OnUserInformationReady(Client(), TalvaneUser);
}

void TUserService::DoChangedBaseInformation(TTalvaneUser& TalvaneUser)
{
    if (HandOffToMainThread([&] { DoChangedBaseInformation(TalvaneUser); })) return;
    if (OnChangedBaseInformation) OnChangedBaseInformation(Client(), TalvaneUser);
}

void TUserService::DoUserExInformationReady(TTalvaneUser& TalvaneUser)
{
    if (HandOffToMainThread([&] { DoUserExInformationReady(TalvaneUser); })) return;
    if (OnUserExInformationReady) OnUserExInformationReady(Client(), TalvaneUser);
}

void TUserService::DoUserExInformationChanged(TTalvaneUser& TalvaneUser)
{
    if (HandOffToMainThread([&] { DoUserExInformationChanged(TalvaneUser); })) return;
    if (OnUserExInformationChanged) OnUserExInformationChanged(Client(), TalvaneUser);
}

void TUserService::DoHeadImageReady(TTalvaneUser& TalvaneUser)
{
    if (HandOffToMainThread([&] { DoHeadImageReady(TalvaneUser); })) return;
    if (OnHeadImageReady) OnHeadImageReady(Client(), TalvaneUser);
}

} // namespace talvane
