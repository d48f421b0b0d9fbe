// The client object: construction, settings properties, rights, language texts and folders
// (the program folder lives in TalvaneProgramFolder.cpp, list keys in TalvaneLists.cpp).
#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneClientUsers.h"

#include "platform/BackgroundWrites.h"

#include <unistd.h>

#include <cassert>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/session/CopyRight.h"
#include "core/talks/TalkSetup.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/disk/TalvaneClientDisk.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace fs = std::filesystem;

namespace talvane {

namespace {

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Creates the folder when missing; returns it with a trailing "/".
std::string EnsureFolder(const std::string& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return WithSlash(folder);
}

std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Language texts
// ---------------------------------------------------------------------------------------
TTalvaneClientTexts& ClientTexts()
{
    static TTalvaneClientTexts texts;
    return texts;
}

namespace {

// "\n" becomes a line break, "\s" a blank; other backslashes stay.
std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 's')) {
            out += text[i + 1] == 'n' ? '\n' : ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

void LoadClientLanguage(const std::string& fileName)
{
    platform::IniFile ini;
    ini.Load(fileName);
    auto read = [&](const char* key) { return Unescape(ini.ReadString("TalvaneClient", key)); };

    // Read everything into a copy first: a short list must not leave a mix of old and new.
    TTalvaneClientTexts texts = ClientTexts();
    std::vector<std::string> states = SplitComma(read("StateValues"));
    if (states.size() < 4)
        throw ETalvaneError("Language file: StateValues holds fewer than four names");
    std::vector<std::string> sexes = SplitComma(read("SexValues"));
    if (sexes.size() < 3)
        throw ETalvaneError("Language file: SexValues holds fewer than three names");
    for (int i = 0; i < 4; ++i) texts.StateNames[i] = states[i];
    for (int i = 0; i < 3; ++i) texts.SexNames[i] = sexes[i];

#define TALVANE_READ(key) texts.key = read(#key)
    TALVANE_READ(StrBusy);
    TALVANE_READ(StrLeave);
    TALVANE_READ(WaitServerResultTimeOut);
    TALVANE_READ(ServerDisconnected);
    TALVANE_READ(MustLogin);
    TALVANE_READ(StrIsLoging);
    TALVANE_READ(StrIsReging);
    TALVANE_READ(StrCannotRegInEnt);
    TALVANE_READ(StrInTeam);
    TALVANE_READ(StrLeaveTeam);
    TALVANE_READ(StrNotTeamManager);
    TALVANE_READ(StrIsTeamMember);
    TALVANE_READ(StrTeamIsFull);
    TALVANE_READ(StrCannotAddSelf);
    TALVANE_READ(StrUserIsInList);
    TALVANE_READ(StrCannotSendFile);
    TALVANE_READ(StrLoginDisabled);
    TALVANE_READ(StrCreateTeamDisabled);
    TALVANE_READ(StrSendMessageDisabled);
    TALVANE_READ(StrAddUserDisabled);
    TALVANE_READ(StrSendFileDisabled);
    TALVANE_READ(StrRecvFileDisabled);
    TALVANE_READ(StrSendVideoDisabled);
    TALVANE_READ(StrRecvVideoDisabled);
    TALVANE_READ(StrSendAudioDisabled);
    TALVANE_READ(StrRecvAudioDisabled);
    TALVANE_READ(StrSendScreenDisabled);
    TALVANE_READ(StrRecvScreenDisabled);
    TALVANE_READ(StrSendSMSDisabled);
    TALVANE_READ(StrModifyInformationDisabled);
    TALVANE_READ(StrModifyPasswordDisabled);
#undef TALVANE_READ
    ClientTexts() = std::move(texts);
}

// ---------------------------------------------------------------------------------------
// The front as its services see it
// ---------------------------------------------------------------------------------------
class TTalvaneClient::TLink final : public TClientLink {
public:
    explicit TLink(TTalvaneClient& client)
        : c_(client)
    {
    }
    TTalvaneClient& Sender() override { return c_; }
    TServerDispatcher& Dispatcher() override { return c_.Dispatcher; }
    void SendServerFrame(std::vector<uint8_t> frame) override { c_.SendServerFrame(std::move(frame)); }
    bool Connected() const override { return c_.Connected(); }
    void RequireLogin() const override { c_.RequireLogin(); }
    bool HasRight(TClientRight right) const override { return c_.HasRight(right); }
    const std::string& LoginName() const override { return c_.LoginName(); }
    bool Logined() const override { return c_.Logined(); }
    std::string UserFolder(TUserFolder folder) const override
    {
        switch (folder) {
        case TUserFolder::DownloadFiles: return c_.GetDownloadFilesFolder();
        case TUserFolder::ReceivedFaces: return c_.GetReceivedFacesFolder();
        case TUserFolder::MyFaces: return c_.GetMyFacesFolder();
        }
        return c_.GetUserFolder();
    }
    const std::string& FaceURLBase() const override { return c_.FaceURLBase; }
    TResponsionStreamRegistry& ResponsionStreams() override { return c_.FStreams->ResponsionStreams(); }
    TBlockingTCPClient* ServerSocket() override { return c_.TCPClient.get(); }
    TPtoPBoxList& BoxList() override { return c_.FStreams->BoxList(); }
    void AddBoxUser(std::function<bool(const TTalvanePtoPBox& box)> inUse) override
    {
        c_.FStreams->AddBoxUser(std::move(inUse));
    }
    void AddSessionCleanup(TSessionCleanup kind, std::function<void()> step) override
    {
        c_.AddSessionCleanup(kind, std::move(step));
    }
    void AddUpkeepStep(TUpkeepStep kind, std::function<void()> step) override
    {
        c_.AddUpkeepStep(kind, std::move(step));
    }
    void DeferUpkeep(std::function<void()> fn) override { c_.DeferUpkeep(std::move(fn)); }
    std::string LoginNameAnyThread() const override { return c_.LoginNameAnyThread(); }
    std::string FileExtImagesFolder() const override { return c_.GetFileExtImagesFolder(); }
    TFastStreamRegistry& BlockStreams() override { return c_.FStreams->BlockStreams(); }
    bool Blacklisted(const std::string& login) const override { return c_.FContacts->Blacklists().Contains(login); }
    TTalvaneUser* ListedUser(const std::string& login) override
    {
        for (auto* list : { &c_.FContacts->Friends(), &c_.FContacts->Blacklists(), &c_.FContacts->Strangers(), &c_.FContacts->TemporaryUsers() }) {
            const int i = list->IndexOf(login);
            if (i >= 0) return list->At(static_cast<size_t>(i));
        }
        return nullptr;
    }
    TTalvanePtoPBox* UserBox(const std::string& login) override { return c_.FUsers->GetUser(login, false)->GetPtoPBox(); }
    void ResetUserBoxToServer(const std::string& login) override
    {
        if (TTalvaneUser* user = c_.FUsers->FindUser(login))
            if (user->PtoPBox) user->PtoPBox->ResetToServer();
    }
    TTalkHost TalkHost() override
    {
        TTalkHost host;
        TTalvaneClient& c = c_;
        host.SendToServer = [&c](std::vector<uint8_t> frame) { c.SendServerFrame(std::move(frame)); };
        host.Connected = [&c] { return c.Connected(); };
        host.Blacklisted = [&c](const std::string& login) { return c.Contacts().Blacklists().Contains(login); };
        host.Devices = [&c] {
            c.LoadDeviceSettings();
            return TTalkHost::TDevices { c.VideoDeviceIndex, c.MicDeviceIndex, c.SpeakerDeviceIndex };
        };
        host.CameraPresent = [&c] { return c.CameraPresent.load(); };
        return host;
    }
    void SetSessionLoginName(const std::string& login) override
    {
        c_.SetLoginName(login);
        c_.FCurrentLoginName = c_.FLoginName;
    }
    void ListUserInformationCache(bool listing) override
    {
        if (listing)
            c_.ListUserInformationCache();
        else
            c_.FCacheFiles.reset();
    }
    void RememberUpkeepThread(std::shared_ptr<TTickPacer> thread) override { c_.RememberUpkeepThread(thread); }

private:
    TTalvaneClient& c_;
};

TClientLink& TTalvaneClient::Link() { return *FLink; }

// ---------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------
TTalvaneClient::TTalvaneClient(TTalvaneClientOptions options)
    : FOptions(std::move(options))
    , FMedia(FOptions.Media ? *FOptions.Media : ClientMediaParts())
    , FLink(std::make_unique<TLink>(*this))
    , FStreams(std::make_unique<TStreamService>(*FLink))
    , FDisk(std::make_unique<TDiskService>())
{
    BuildMachineIdentity();
    TCPClient = std::make_unique<TBlockingTCPClient>();
    TCPClient->OnConnected = [this](TBlockingTCPClient*) { ClientConnected(); };
    TCPClient->OnDisconnected = [this](TBlockingTCPClient*) { ConnectionClosed(); };
    TCPClient->OnReadInThread = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int) {
        DispatchServerData(thread);
    };
    TCPClient->OnSent = [](TBlockingTCPClient*, int) { };
    TCPClient->OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) { EncipherOutgoing(data, len); };
    RegisterMessageHandlers();
    Proxy().OnChange = [this](TProxy*) { ProxyChanged(); };
    if (FOptions.DetectDevicesOnCreate) DetectDevices();
    LoadConfigWithRetries();
}

TTalvaneClient::~TTalvaneClient()
{
    // Settings saved on the writer thread reach the disk before the client is gone.
    platform::FlushWrites();
    StopUpkeepThreads();
    StopConnectThread();
    CloseListeners();
    // What may still send or run threads of its own (talks, transfers, streams, boxes, remote
    // control) ends while the connection still exists: a client freed in the middle of a talk
    // must not have a talk's last word reach a connection already gone.
    try {
        try {
            if (FTalkService) FTalkService->EndAllTalks();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "box", "ending the talks");
        }
        if (FFiles) FFiles->Folders().FreeAll();
        FStreams->FreeBoxesAndStreams();
        if (FTalkService) FTalkService->FreeAll();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "client", "ending the session's talks and transfers");
    }
    // Order of release: teams, then users (temporary, blacklist, strangers, friends), then
    // branches, so no record outlives one that may point at it.
    if (FTeamService) FTeamService->ClearTeams();
    if (FContacts) FContacts->ClearAll();
    if (TCPClient) {
        // No event reaches the client from here on: a connect thread still running holds the
        // socket and may end after the client is gone.
        TCPClient->DropEvents();
        Proxy().OnChange = nullptr;
    }
    TCPClient.reset();
    if (FUsers) FUsers->HeadImageDownloader.reset();
    if (FServices) FServices->FaceDownloader.reset();
}

const char* TTalvaneClient::CopyRight() { return kCopyRight; }

void TTalvaneClient::LoadConfigWithRetries()
{
    const int attempts = FOptions.ConfigAttempts > 0 ? FOptions.ConfigAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            LoadClientConfig();
            return;
        } catch (const std::exception&) {
            if (attempt == attempts) break;
            platform::Log(platform::LogLevel::Warning, "settings",
                "settings unreadable, attempt " + std::to_string(attempt) + " of " + std::to_string(attempts));
            // The windows never wait here: they make one attempt and try again from a timer.
            if (FOptions.ConfigRetryPause)
                FOptions.ConfigRetryPause(1000);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }
    throw ETalvaneError(kLoadConfigError);
}

bool HandOffToMainThread(const std::function<void()>& fn)
{
    if (platform::IsMainThread()) return false;
    platform::Synchronize(fn);
    return true;
}

bool TTalvaneClient::HandOff(const std::function<void()>& fn) { return HandOffToMainThread(fn); }

// ---------------------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------------------
bool TTalvaneClient::Connected() const
{
    return TCPClient && TCPClient->Connected();
}

void TTalvaneClient::ProxyChanged()
{
    SaveClientConfig();
}

void TTalvaneClient::RequireLogin() const
{
    if (!FLogined || !Connected()) throw ETalvaneError(ClientTexts().MustLogin);
}

TTalvaneUser* TTalvaneClient::MyUser() const
{
    return FContacts->Friends().Find(FLoginName);
}

TTalvaneUser* TTalvaneClient::CurrentUser() const { return FContacts->CurrentUser(); }

bool TTalvaneClient::HasRight(size_t position) const
{
    return position >= 1 && position <= FRights.size() && FRights[position - 1] == '1';
}

// ---------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------
void TTalvaneClient::DetectDevices()
{
    platform::AssertMainThread();
    // Without the media library there is nothing to capture with.
    auto present = [](const std::function<bool()>& probe) {
        try {
            return probe && probe();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "media", "probing a device; counted as absent");
            return false;
        }
    };
    CameraPresent = present(FMedia.CameraPresent);
    MicrophonePresent = present(FMedia.MicrophonePresent);
    if (FLogined && Connected()) SendCapabilities();
}

// ---------------------------------------------------------------------------------------
// Settings properties
// ---------------------------------------------------------------------------------------
void TTalvaneClient::SetLoginServerAddress(const std::string& value)
{
    platform::AssertMainThread();
    // Compared with the stored list: an edit that happens to equal the host in use is
    // still an edit and must reach the file.
    if (SameText(value, FLoginServerAddress)) return;
    FLoginServerAddress = value;
    SaveClientConfig();
}

#define TALVANE_CLIENT_SETTER(Name, Type, Save)                \
    void TTalvaneClient::Set##Name(Type value)                 \
    {                                                          \
        platform::AssertMainThread();                          \
        if (F##Name == value) return;                          \
        F##Name = value;                                       \
        Save();                                                \
    }
TALVANE_CLIENT_SETTER(LoginServerPort, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnect, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnectInterval, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnectTimes, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoLogin, bool, SaveAutoLogin)
TALVANE_CLIENT_SETTER(MainListenPort, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(UserPort80, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(UserPort443, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoLeave, bool, SavePersonalConfig)
TALVANE_CLIENT_SETTER(AutoLeaveInterval, int, SavePersonalConfig)
TALVANE_CLIENT_SETTER(AutoBusy, bool, SavePersonalConfig)
TALVANE_CLIENT_SETTER(ShowRemark, bool, SavePersonalConfig)
#undef TALVANE_CLIENT_SETTER

void TTalvaneClient::SetAutoStart(bool value)
{
    platform::AssertMainThread();
    if (FAutoStart == value) return;
    UpdateAutorun(value);
    FAutoStart = value;
    SaveAutoStart();
}

void TTalvaneClient::SetShareCamera(bool value)
{
    platform::AssertMainThread();
    if (FShareCamera == value) return;
    FShareCamera = value;
    SavePersonalConfig();
    if (FLogined && Connected()) SendCapabilities();
}

// ---------------------------------------------------------------------------------------
// Per-user folders
// ---------------------------------------------------------------------------------------
std::string TTalvaneClient::GetUserFolder() const
{
    std::string users = EnsureFolder(GetProgramFolder() + "Users");
    if (FCurrentLoginName.empty()) return users;
    return EnsureFolder(users + UserFolderName(FCurrentLoginName));
}

std::string TTalvaneClient::GetDownloadFilesFolder() const { return EnsureFolder(GetUserFolder() + "DownloadFiles"); }
std::string TTalvaneClient::GetFileExtImagesFolder() const { return EnsureFolder(GetUserFolder() + "FileExtImages"); }
std::string TTalvaneClient::GetReceivedFacesFolder() const { return EnsureFolder(GetUserFolder() + "ReceivedFaces"); }
std::string TTalvaneClient::GetMyFacesFolder() const { return EnsureFolder(GetUserFolder() + "MyFaces"); }
std::string TTalvaneClient::GetHeadImagesFolder() const { return EnsureFolder(GetUserFolder() + "HeadImages"); }
std::string TTalvaneClient::GetUserInformationsFolder() const { return EnsureFolder(GetUserFolder() + "UserInformations"); }

} // namespace talvane
