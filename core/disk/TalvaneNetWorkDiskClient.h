// The network-disk client: logs in to the disk server over a connection of its own, keeps
// it alive, sends the disk commands on the user's behalf, keeps the local directory tree up
// to date from the replies, uploads files as acknowledged streams on that connection and
// downloads files over HTTP.
//
// Threads:
// - Every public method, every event and every change of the tree run on the main thread
//   (the connection hands its replies and drops there); the disk operations assert it in
//   debug builds. Only acknowledgements of uploads
//   are taken on the connection's receive thread, which sends the next block from there.
// - The connect thread, the state-check thread and the download thread reach the client only
//   through platform::Synchronize, which a stop refuses; each holds what else it uses (the
//   connection, the connect lock, a copy of the login frame, its own Size, Position and
//   Completed). So stopping one never waits for it: the pump joins it once it has ended.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/net/BlockingTCPClient.h"
#include "platform/MainThread.h"
#include "core/files/NetWorkFileTransmitter.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/disk/TalvaneNetWorkDiskProtocol.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"

namespace talvane {

class TTalvaneNetWorkDiskClient;

// Failures reported through OnLoginFailed and OnDownloadFileAborted.
class TNetWorkDiskException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A worker thread of the disk client. The thread holds its object while it runs; the client
// keeps each one until it has ended, and freeing one stops it without waiting for it (its
// hand-offs to the main thread are refused from then on).
class TTalvaneNWDThread : public std::enable_shared_from_this<TTalvaneNWDThread> {
public:
    virtual ~TTalvaneNWDThread();
    TTalvaneNWDThread(const TTalvaneNWDThread&) = delete;
    TTalvaneNWDThread& operator=(const TTalvaneNWDThread&) = delete;

    // Main thread, once, on an object held by a shared_ptr.
    void Start();
    // Main thread: terminates the thread and refuses its later hand-offs; never waits for it.
    void Stop();
    // Any thread.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }

    TTalvaneNetWorkDiskClient* const Client;   // through platform::Synchronize only

protected:
    explicit TTalvaneNWDThread(TTalvaneNetWorkDiskClient* client);
    virtual void Execute() = 0;
    // Sleeps up to ms real milliseconds; returns early (false) once terminated.
    bool Pause(uint32_t ms);
    // Cancelled by Terminate: a connect made under it ends at once.
    const TConnectCancellerPtr Cancel = std::make_shared<TConnectCanceller>();

private:
    platform::OwnedThread thread_;
    std::atomic<bool> terminated_ { false };
    std::atomic<bool> finished_ { false };
    std::mutex mutex_;
    std::condition_variable wake_;
};

class TTalvaneNWDConnectThread final : public TTalvaneNWDThread {
public:
    // Main thread. Connects under connectLock (the thread of an earlier attempt may still be
    // in its connect), then sends loginFrame.
    TTalvaneNWDConnectThread(TTalvaneNetWorkDiskClient* client, std::shared_ptr<TBlockingTCPClient> connection,
        std::shared_ptr<std::mutex> connectLock, std::vector<uint8_t> loginFrame);

private:
    void Execute() override;
    const std::shared_ptr<TBlockingTCPClient> connection_;
    const std::shared_ptr<std::mutex> connectLock_;
    const std::vector<uint8_t> loginFrame_;
};

class TTalvaneNWDCheckStatesThread final : public TTalvaneNWDThread {
public:
    explicit TTalvaneNWDCheckStatesThread(TTalvaneNetWorkDiskClient* client);

private:
    void Execute() override;
    const uint32_t interval_;
};

class TTalvaneNWDFileDownloader final : public TTalvaneNWDThread {
public:
    // Main thread. Starts its transfer once previous (the download it replaces, which may
    // still write its file) has ended.
    TTalvaneNWDFileDownloader(TTalvaneNetWorkDiskClient* client, uint32_t fileId, const std::string& fileName,
        std::shared_ptr<TTalvaneNWDThread> previous = nullptr);

    const uint32_t FileId;
    const std::string FileName;           // local path
    std::atomic<int64_t> Size { 0 };      // announced by the HTTP transfer (0 = not known yet)
    std::atomic<int64_t> Position { 0 };  // bytes received
    const platform::Tick StartTick;
    std::atomic<platform::Tick> LastProgressTick;
    std::atomic<bool> Completed { false };
    // Why an aborted download failed (main thread, once OnDownloadFileAborted fires).
    std::string ErrorText;

private:
    void Execute() override;
    std::string url_;
    std::string proxyUrl_, proxyUser_, proxyPassword_;
    bool proxyNtlm_ = false;
    std::shared_ptr<TTalvaneNWDThread> previous_;
};

using TTalvaneNWDNotifyEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender)>;
using TTalvaneNWDLoginFailedEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender, const std::exception& E)>;
using TTalvaneNWDLoginResultEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender, uint8_t LoginResultType)>;
using TTalvaneNWDDirectoryEvent
    = std::function<void(TTalvaneNetWorkDiskClient* Sender, TTalvaneNetWorkDiskDirectory* ADirectory)>;
using TTalvaneNWDFileEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender, TTalvaneNetWorkDiskFile* AFile)>;
using TTalvaneNWDDeleteResultEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender, const std::string& AList)>;
using TTalvaneNWDUploadedFileEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender,
    TTalvaneNetWorkDiskFile* AFile, const std::string& AMissionID)>;
using TTalvaneNWDUploadAbortedEvent
    = std::function<void(TTalvaneNetWorkDiskClient* Sender, const std::string& AMissionID)>;
using TTalvaneNWDUploadingFileEvent = std::function<void(TTalvaneNetWorkDiskClient* Sender,
    TNetWorkFileTransmitter* ATransmitter, int64_t ATransmittedSize)>;
using TTalvaneNWDDownloaderEvent
    = std::function<void(TTalvaneNetWorkDiskClient* Sender, TTalvaneNWDFileDownloader* AFileDownloader)>;

class TTalvaneNetWorkDiskClient {
public:
    // Time limits, in ticks of platform::GetTickCount64.
    static constexpr uint32_t kAnswerWaitMs = 30000;
    static constexpr uint32_t kSilenceLimitMs = 300000;
    static constexpr uint32_t kEchoAfterMs = 30000;
    static constexpr uint32_t kIdleUploadMs = 15000;
    static constexpr uint32_t kProgressEveryMs = 500;

    // Main thread.
    TTalvaneNetWorkDiskClient();
    ~TTalvaneNetWorkDiskClient();
    TTalvaneNetWorkDiskClient(const TTalvaneNetWorkDiskClient&) = delete;
    TTalvaneNetWorkDiskClient& operator=(const TTalvaneNetWorkDiskClient&) = delete;

    uint32_t InternalVersion = 0;
    const char* CopyRight() const;
    // The owner sets ServerAddress, ServerPort and Proxy here before Login.
    TBlockingTCPClient& Connection() { return *connection_; }

    // ---- state (main thread) ----
    bool LoggedIn() const { return loggedIn_; }
    bool Connecting() const { return connecting_.load(); }
    const std::string& DiskOwner() const { return diskOwner_; }
    const std::string& LoginName() const { return loginName_; }
    int64_t DiskSize() const { return diskSize_; }
    int64_t UsedSize() const { return usedSize_; }
    TTalvaneNetWorkDiskDirectory* RootDirectory() const { return rootDirectory_; }
    TTalvaneNetWorkDiskDirectory* CurrentDirectory() const { return currentDirectory_; }
    const std::string& DownloadBaseUrl() const { return downloadBaseUrl_; }
    TTalvaneNWDFileDownloader* Downloader() const { return downloader_.get(); }
    uint64_t EchoTime() const { return echoTime_; }
    platform::Tick LastSentTick() const { return lastSentTick_->load(); }
    platform::Tick LastReceiveTick() const { return lastReceiveTick_.load(); }
    TTalvaneNetWorkDiskTree& Tree() { return tree_; }
    TTalvaneNWDConnectThread* ConnectThread() const { return connectThread_.get(); }
    TTalvaneNWDCheckStatesThread* CheckThread() const { return checkThread_.get(); }

    // Real milliseconds the state-check thread sleeps per cycle (tests shorten it).
    uint32_t CheckIntervalMs = 1000;

    // ---- operations (main thread) ----
    void Login(const std::string& ALoginName, const std::string& APassword, const std::string& ADiskOwner);
    void Disconnect();
    void Refresh();
    void OpenDirectory(TTalvaneNetWorkDiskDirectory* Directory, bool Reload);
    // The following send nothing unless logged in; false when nothing was sent (not logged
    // in, or a text that cannot be sent).
    bool NewDirectory(const std::string& Name);
    bool RenameItem(uint8_t Kind, uint32_t Id, const std::string& NewName);
    bool SetShareState(uint8_t Kind, uint32_t Id, const std::string& Users, bool AllowAllUsers, bool AllowShare);
    bool GetUsedSpaceSize();
    bool DeleteItems(const std::string& List);
    // LocalFileName is the full target path; build it with NetWorkDiskLocalPath from a
    // folder the user chose and the disk item's name.
    void DownloadFile(uint32_t FileId, const std::string& LocalFileName);
    void CancelDownload();

    // Starts an upload of the local file into the disk directory; nullptr when not logged
    // in, when the file cannot be opened or when too many streams run.
    TNetWorkFileTransmitter* UploadFile(const std::string& FileName, uint32_t DirectoryId, const std::string& MissionId);
    // Cancels and frees every upload of that mission.
    void CancelUpload(const std::string& MissionId);
    // The acknowledged streams of the disk connection (uploads).
    TResponsionStreamRegistry& Streams() { return streams_; }

    // Called when an upload into DirectoryId has finished: adds the file to the tree
    // (replacing a same-named one) and fires OnUploadedFile.
    void UploadCompleted(uint32_t DirectoryId, uint32_t ServerFileId, const std::string& FileName, int64_t Size,
        const std::string& MissionId);

    // ---- events (fired on the main thread) ----
    TTalvaneNWDNotifyEvent OnConnectStateChanged;
    TTalvaneNWDLoginFailedEvent OnLoginFailed;
    TTalvaneNWDLoginResultEvent OnLoginResult;
    TTalvaneNWDNotifyEvent OnDirectoryListReady;
    TTalvaneNWDDirectoryEvent OnNewDirResult;
    TTalvaneNWDDirectoryEvent OnRenamedDir;
    TTalvaneNWDFileEvent OnRenamedFile;
    TTalvaneNWDDeleteResultEvent OnDeleteResult;
    TTalvaneNWDUploadedFileEvent OnUploadedFile;
    TTalvaneNWDUploadAbortedEvent OnUploadFileAborted;
    TTalvaneNWDUploadingFileEvent OnUploadingFile;
    TTalvaneNWDNotifyEvent OnGettedUsedSpaceSize;
    TTalvaneNWDNotifyEvent OnNoSpace;
    TTalvaneNWDDownloaderEvent OnDownloadFileCompleted;
    TTalvaneNWDDownloaderEvent OnDownloadFileAborted;
    TTalvaneNWDDownloaderEvent OnDownloadFileTransmitting;
    TTalvaneNWDDirectoryEvent OnGetDirShareSet;
    TTalvaneNWDFileEvent OnGetFileShareSet;

    // The dispatcher over a contiguous buffer (the connection's read handler feeds it; tests
    // and the fuzzer call it directly). Returns the bytes taken; sets malformed when a
    // length field below 3 makes the rest of the stream unreadable. A frame of a type the
    // dispatcher does not know takes everything buffered with it.
    size_t DispatchReplies(const uint8_t* data, size_t len, bool& malformed);

private:
    friend class TTalvaneNWDConnectThread;
    friend class TTalvaneNWDCheckStatesThread;
    friend class TTalvaneNWDFileDownloader;

    // connection events
    void ConnectionDisconnected();
    void ConnectionRead(TBlockingTCPClientRecvThread* Thread);   // the receive thread
    bool Send(const std::vector<uint8_t>& frame);
    void SendEcho();

    // reply handlers (main thread)
    void DispatchFrame(uint8_t type, const uint8_t* body, size_t len);
    void HandleLoginResult(const uint8_t* body, size_t len);
    void HandleListing(const uint8_t* body, size_t len);
    void HandleDeleteResult(const uint8_t* body, size_t len);
    void HandleNewDirResult(const uint8_t* body, size_t len);
    void HandleRenameResult(const uint8_t* body, size_t len);
    void HandleUsedSpace(const uint8_t* body, size_t len);
    void HandleNoSpace(const uint8_t* body, size_t len);
    void HandleShareSet(const uint8_t* body, size_t len);
    void HandleEcho();

    // thread call-backs (main thread)
    void ConnectFailed(TTalvaneNWDConnectThread* thread, const std::string& text, bool closeConnection);
    void ConnectThreadEnded(TTalvaneNWDConnectThread* thread);
    bool CheckStep(TTalvaneNWDCheckStatesThread* thread);
    void PurgeIdleUploads(TTalvaneNWDCheckStatesThread* thread);
    void DownloadProgress(TTalvaneNWDFileDownloader* downloader);
    void DownloadEnded(TTalvaneNWDFileDownloader* downloader, bool ok);

    void LoginFailed(const std::exception& e);
    void FireStateChanged();
    void MakeCurrent(TTalvaneNetWorkDiskDirectory* directory);
    void ResetTree();
    void DestroyDirectory(TTalvaneNetWorkDiskDirectory* directory);
    void DestroyFile(TTalvaneNetWorkDiskFile* file);
    void AdjustUsedSize(int64_t delta);
    // Moves a thread that is ending or must end to the list of threads let go once ended.
    template <typename T> void Retire(std::shared_ptr<T>& thread);
    void ReapThreads();
    void CancelUploads();

    // Shared with the connect threads, which may outlive the client.
    std::shared_ptr<TBlockingTCPClient> connection_;
    const std::shared_ptr<std::mutex> connectLock_ = std::make_shared<std::mutex>();
    TResponsionStreamRegistry streams_;
    TTalvaneNetWorkDiskTree tree_;
    TTalvaneNetWorkDiskDirectory* rootDirectory_ = nullptr;
    TTalvaneNetWorkDiskDirectory* currentDirectory_ = nullptr;

    bool loggedIn_ = false;
    std::atomic<bool> connecting_ { false };
    std::string diskOwner_, loginName_, password_;
    std::vector<uint8_t> loginFrame_;     // built on the main thread, sent by the connect thread
    int64_t diskSize_ = 0;
    int64_t usedSize_ = 0;
    std::string downloadBaseUrl_;
    platform::Tick echoSentTick_ = 0;
    uint64_t echoTime_ = 0;
    // Set by the connection's send hook, which may run on a connect thread after the client went.
    const std::shared_ptr<std::atomic<platform::Tick>> lastSentTick_ = std::make_shared<std::atomic<platform::Tick>>(0);
    std::atomic<platform::Tick> lastReceiveTick_ { 0 };
    bool collectingListing_ = false;   // a listing's parts are being collected
    uint32_t collectingId_ = 0;        // ... for the directory with this ID

    std::shared_ptr<TTalvaneNWDConnectThread> connectThread_;
    std::shared_ptr<TTalvaneNWDCheckStatesThread> checkThread_;
    std::shared_ptr<TTalvaneNWDFileDownloader> downloader_;
    std::vector<std::shared_ptr<TTalvaneNWDThread>> retired_;
    std::vector<uint8_t> readScratch_;
    std::atomic<bool> destroying_ { false };
};

} // namespace talvane
