// The client object: construction, settings properties, rights and folders (language texts
// live in TalvaneClientTexts.cpp, the program folder in TalvaneProgramFolder.cpp, list keys
// in TalvaneLists.cpp).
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
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/session/TalvaneUpkeepThreads.h"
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
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace fs = std::filesystem;

namespace talvane {

// ---------------------------------------------------------------------------------------
// The front as its services see it
// ---------------------------------------------------------------------------------------
class TTalvaneClient::TLink final : public TClientLink {
public:
    // The link is built in the client's initializer list, before any service, so it may do nothing
    // here but keep the reference. Its methods look the service pointers up at the moment of the
    // call. Being a nested class it can reach the client's private members directly.
    explicit TLink(TTalvaneClient& client)
        : c_(client)
    {
    }
    TTalvaneClient& Sender() override { return c_; }
    TServerDispatcher& Dispatcher() override { return c_.Dispatcher; }
    void SendServerFrame(std::vector<uint8_t> frame) override { c_.SendServerFrame(std::move(frame)); }
    void SendServerFrameInPlace(uint8_t* frame, size_t size) override
    {
        // An empty frame is dropped, and so is one sent when the client holds no socket, as
        // happens once the destructor has released it. The caller's buffer is handed on as it is,
        // without the copy that a vector would need.
        if (size > 0 && c_.TCPClient) c_.TCPClient->Send(frame, static_cast<int>(size));
    }
    bool Connected() const override { return c_.Connected(); }
    void RequireLogin() const override { c_.FSession->RequireLogin(); }
    bool HasRight(TClientRight right) const override { return c_.FSession->HasRight(right); }
    const std::string& LoginName() const override { return c_.FSession->LoginName(); }
    bool Logined() const override { return c_.FSession->Logined(); }
    std::string UserFolder(TUserFolder folder) const override
    {
        // A value outside the three cases falls through to the user's own folder. The settings
        // getters create the folder they name, so the returned path ends with a slash and the
        // folder is normally there.
        switch (folder) {
        case TUserFolder::DownloadFiles: return c_.FSettings->GetDownloadFilesFolder();
        case TUserFolder::ReceivedFaces: return c_.FSettings->GetReceivedFacesFolder();
        case TUserFolder::MyFaces: return c_.FSettings->GetMyFacesFolder();
        }
        return c_.FSettings->GetUserFolder();
    }
    const std::string& FaceURLBase() const override { return c_.FSession->FaceURLBase; }
    TResponsionStreamRegistry& ResponsionStreams() override { return c_.FStreams->ResponsionStreams(); }
    TBlockingTCPClient* ServerSocket() override { return c_.TCPClient.get(); }
    TPtoPBoxList& BoxList() override { return c_.FStreams->BoxList(); }
    void AddBoxUser(std::function<bool(const TTalvanePtoPBox& box)> inUse) override
    {
        c_.FStreams->AddBoxUser(std::move(inUse));
    }
    void AddSessionCleanup(TSessionCleanup kind, std::function<void()> step) override
    {
        c_.FSession->AddSessionCleanup(kind, std::move(step));
    }
    void AddUpkeepStep(TUpkeepStep kind, std::function<void()> step) override
    {
        c_.FSession->AddUpkeepStep(kind, std::move(step));
    }
    void DeferUpkeep(std::function<void()> fn) override { c_.FSession->DeferUpkeep(std::move(fn)); }
    std::string LoginNameAnyThread() const override { return c_.FSession->LoginNameAnyThread(); }
    std::string FileExtImagesFolder() const override { return c_.FSettings->GetFileExtImagesFolder(); }
    TFastStreamRegistry& BlockStreams() override { return c_.FStreams->BlockStreams(); }
    bool Blacklisted(const std::string& login) const override { return c_.FContacts->Blacklists().Contains(login); }
    TTalvaneUser* ListedUser(const std::string& login) override
    {
        // The order decides which record wins when a login stands in more than one list: friends,
        // blacklist, strangers, then temporary users. The list keeps ownership of the record, so
        // the pointer is good only while it stays listed. A login in none of the four gives null.
        for (auto* list : { &c_.FContacts->Friends(), &c_.FContacts->Blacklists(), &c_.FContacts->Strangers(), &c_.FContacts->TemporaryUsers() }) {
            const int i = list->IndexOf(login);
            if (i >= 0) return list->At(static_cast<size_t>(i));
        }
        return nullptr;
    }
    TTalvanePtoPBox* UserBox(const std::string& login) override { return c_.FUsers->GetUser(login, false)->GetPtoPBox(); }
    TTalvanePtoPBox* NewUserBox(const std::string& login) override
    {
        // The smart pointer returned by CreateBox ends with this statement, so the raw pointer
        // handed out lives only as long as something else, such as the box list, holds the box.
        return c_.FStreams->BoxList().CreateBox(login, true, true).get();
    }
    void ResetUserBoxToServer(const std::string& login) override
    {
        // This works only on what already exists: an unknown user, or a user without a box, is
        // passed over silently, and no box is made just to be reset.
        if (TTalvaneUser* user = c_.FUsers->FindUser(login))
            if (user->PtoPBox) user->PtoPBox->ResetToServer();
    }
    TTalkHost TalkHost() override
    {
        TTalkHost host;
        // The closures below capture this reference by reference, which binds them to the client
        // itself and not to the local name. They outlive this function but must not be called
        // after the client is gone.
        TTalvaneClient& c = c_;
        host.SendToServer = [&c](std::vector<uint8_t> frame) { c.SendServerFrame(std::move(frame)); };
        host.Connected = [&c] { return c.Connected(); };
        host.Blacklisted = [&c](const std::string& login) { return c.Contacts().Blacklists().Contains(login); };
        // The device choice is read from its file again at each call, so a talk started after a
        // change gets the new devices. LoadDeviceSettings catches its own failures and then leaves
        // all three numbers at 0.
        host.Devices = [&c] {
            c.Settings().LoadDeviceSettings();
            return TTalkHost::TDevices { c.Settings().VideoDeviceIndex, c.Settings().MicDeviceIndex, c.Settings().SpeakerDeviceIndex };
        };
        host.CameraPresent = [&c] { return c.Session().CameraPresent.load(); };
        return host;
    }
    void SetSessionLoginName(const std::string& login) override
    {
        // The session stores the name first and the settings then copy what the session holds, so
        // the two cannot differ. The settings' copy selects the per-user folder, so it must be set
        // before personal settings, strangers or cached records are read.
        c_.FSession->SetLoginName(login);
        c_.FSettings->FCurrentLoginName = c_.FSession->FLoginName;
    }
    void ListUserInformationCache(bool listing) override
    {
        // The listing is taken for the login name current at this moment, so the name has to be
        // set first. Dropping it is always allowed: without a listing the loaders simply try to
        // open each file.
        if (listing)
            c_.FSettings->ListUserInformationCache();
        else
            c_.FSettings->FCacheFiles.reset();
    }
    void RememberUpkeepThread(std::shared_ptr<TTickPacer> thread) override { c_.FSession->RememberUpkeepThread(thread); }
    TClientSettings& Settings() override { return *c_.FSettings; }
    TSessionService& Session() override { return *c_.FSession; }
    void SendServerFrameAfter(uint32_t ms, std::vector<uint8_t> frame) override { c_.SendServerFrameAfter(ms, std::move(frame)); }
    TContactService& Contacts() override { return *c_.FContacts; }
    TServerService& Services() override { return *c_.FServices; }
    TTalvaneUser* GetUser(const std::string& login, bool asStranger) override { return c_.FUsers->GetUser(login, asStranger); }
    TTalvaneUser* FindUser(const std::string& login) override { return c_.FUsers->FindUser(login); }
    void UserInformationReady(TTalvaneUser& user) override { c_.FUsers->DoUserInformationReady(user); }
    void DownloadHeadImage(const std::string& login) override { c_.FUsers->DownloadHeadImage(login); }
    void GetUserInformation(const std::string& login, bool explicitRequest) override
    {
        c_.FUsers->GetUserInformation(login, explicitRequest);
    }

private:
    TTalvaneClient& c_;
};

TClientLink& TTalvaneClient::Link() { return *FLink; }

TClientLink& LinkOf(TTalvaneClient& client) { return client.Link(); }

// ---------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------
TTalvaneClient::TTalvaneClient(TTalvaneClientOptions options)
    : FOptions(std::move(options))
    , FMedia(FOptions.Media ? *FOptions.Media : ClientMediaParts())
    , FLink(std::make_unique<TLink>(*this))
    , FSession(std::make_unique<TSessionService>(*this))
    , FSettings(std::make_unique<TClientSettings>(*this))
    , FStreams(std::make_unique<TStreamService>(*FLink))
    , FDisk(std::make_unique<TDiskService>())
{
    BuildMachineIdentity();
    // The socket has to exist before the settings are loaded, because LoadClientConfig puts the
    // saved proxy into Proxy(), which reaches through this pointer. The hooks set below hold a
    // bare pointer to the client, and the destructor takes them off again with DropEvents.
    TCPClient = std::make_unique<TBlockingTCPClient>();
    TCPClient->OnConnected = [this](TBlockingTCPClient*) { ClientConnected(); };
    TCPClient->OnDisconnected = [this](TBlockingTCPClient*) { ConnectionClosed(); };
    TCPClient->OnReadInThread = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int) {
        DispatchServerData(thread);
    };
    TCPClient->OnSent = [](TBlockingTCPClient*, int) { };
    TCPClient->OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) { EncipherOutgoing(data, len); };
    // The initializer list makes only the session, settings, streams and disk services. The others
    // are made here, so link methods that go to contacts or users must not be called any earlier.
    RegisterMessageHandlers();
    // The proxy's change notice saves the client settings.
    Proxy().OnChange = [this](TProxy*) { FSettings->SaveClientConfig(); };
    if (FOptions.DetectDevicesOnCreate) FSession->DetectDevices();
    LoadConfigWithRetries();
}

TTalvaneClient::~TTalvaneClient()
{
    // Settings saved on the writer thread reach the disk before the client is gone.
    platform::FlushWrites();
    // The threads and listeners stop first, since the steps they run were registered by services
    // that the rest of this destructor takes apart.
    FSession->StopUpkeepThreads();
    FSession->StopConnectThread();
    FSession->CloseListeners();
    // What may still send or run threads of its own (talks, transfers, streams, boxes, remote
    // control) ends while the connection still exists: a client freed in the middle of a talk
    // must not have a talk's last word reach a connection already gone.
    try {
        // The inner block keeps a failure in one talk from skipping the release of folders, boxes
        // and streams. The outer one keeps any exception from leaving the destructor, which would
        // end the program.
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
        // The proxy belongs to the socket, which a connect thread may keep alive. Left in place,
        // this notice would call into settings that have already been freed.
        Proxy().OnChange = nullptr;
    }
    // This gives up the client's share only; the socket itself goes when its last holder lets go.
    TCPClient.reset();
    // The downloaders are freed here while the other members still exist, as members are destroyed
    // only after this body has ended.
    if (FUsers) FUsers->HeadImageDownloader.reset();
    if (FServices) FServices->FaceDownloader.reset();
}

const char* TTalvaneClient::CopyRight() { return kCopyRight; }

void TTalvaneClient::LoadConfigWithRetries()
{
    // Zero or a negative count still means one attempt. With the default of 31 attempts there are
    // 30 pauses of 1000 ms, so an unreadable file holds the constructor for about 30 seconds
    // before it throws.
    const int attempts = FOptions.ConfigAttempts > 0 ? FOptions.ConfigAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            FSettings->LoadClientConfig();
            return;
        } catch (const std::exception&) {
            // The last failure neither logs a retry nor pauses, but goes straight to the throw
            // below. Exceptions not derived from std::exception are not retried and pass to the
            // caller at once.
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

// ---------------------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------------------
bool TTalvaneClient::Connected() const
{
    // The pointer is tested because the destructor releases the socket before the services are
    // destroyed, and they may still ask through the link.
    return TCPClient && TCPClient->Connected();
}

} // namespace talvane
