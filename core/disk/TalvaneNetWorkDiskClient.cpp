#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>

#include "core/session/CopyRight.h"
#include "platform/Encoding.h"
#include "platform/Http.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"
#include "core/net/Wmd5.h"

namespace talvane {

namespace {

// Texts the disk client reports.
constexpr const char* kTextAnswerTimeout = "等待服务器响应超时";
constexpr const char* kTextConnectionLost = "连接已断开";
constexpr const char* kTextSilence = "等待心跳信息超时：";

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Runs fn on the main thread from a worker; false when the hand-off is shut down.
bool OnMainThread(const std::function<void()>& fn)
{
    try {
        return platform::Synchronize(fn);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "a call the disk worker made on the main thread");
        return true; // the call ran and raised; the worker carries on
    }
}

} // namespace

// ================================================================ worker threads

TTalvaneNWDThread::TTalvaneNWDThread(TTalvaneNetWorkDiskClient* client)
    : Client(client)
{
}

TTalvaneNWDThread::~TTalvaneNWDThread() { Stop(); }

void TTalvaneNWDThread::Stop()
{
    Terminate();
    thread_.Stop();
}

void TTalvaneNWDThread::Start()
{
    thread_.Start(
        [self = shared_from_this()](const platform::HandOffChannel&) {
            try {
                self->Execute();
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "disk", "network-disk thread");
            }
            self->finished_.store(true);
        },
        platform::TThreadHolds::Itself);
}

void TTalvaneNWDThread::Terminate()
{
    {
        std::lock_guard lock(mutex_);
        terminated_.store(true);
    }
    Cancel->Cancel();
    wake_.notify_all();
}

bool TTalvaneNWDThread::Pause(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
    return !terminated_.load();
}

// ---- connect thread ----

TTalvaneNWDConnectThread::TTalvaneNWDConnectThread(TTalvaneNetWorkDiskClient* client,
    std::shared_ptr<TBlockingTCPClient> connection, std::shared_ptr<std::mutex> connectLock, std::vector<uint8_t> loginFrame)
    : TTalvaneNWDThread(client)
    , connection_(std::move(connection))
    , connectLock_(std::move(connectLock))
    , loginFrame_(std::move(loginFrame))
{
}

void TTalvaneNWDConnectThread::Execute()
{
    const platform::Tick start = platform::GetTickCount64();
    {
        // The thread of an earlier attempt may still be in its connect on the same connection.
        std::lock_guard lock(*connectLock_);
        if (Terminated()) {
            OnMainThread([&] { Client->ConnectThreadEnded(this); });
            return;
        }
        try {
            connection_->Connect(true, Cancel);
        } catch (const std::exception& e) {
            // ConnectFailed reports it as the login's failure.
            const std::string text = e.what();
            if (!Terminated())
                OnMainThread([&] { Client->ConnectFailed(this, text, true); });
            OnMainThread([&] { Client->ConnectThreadEnded(this); });
            return;
        }
        if (Terminated()) {
            // Stopped while connecting: the link belongs to nobody.
            connection_->DisconnectQuietly();
            OnMainThread([&] { Client->ConnectThreadEnded(this); });
            return;
        }
        std::vector<uint8_t> frame(loginFrame_);
        connection_->Send(frame.data(), static_cast<int>(frame.size()));
    }
    bool quiet = false;
    while (platform::TickDiff(platform::GetTickCount64(), start) < TTalvaneNetWorkDiskClient::kAnswerWaitMs
        && connection_->Connected()) {
        if (Terminated()) {
            quiet = true;
            break;
        }
        Pause(10);
    }
    if (!quiet && !Terminated()) {
        const bool timedOut
            = platform::TickDiff(platform::GetTickCount64(), start) >= TTalvaneNetWorkDiskClient::kAnswerWaitMs;
        OnMainThread([&] {
            Client->ConnectFailed(this, timedOut ? kTextAnswerTimeout : kTextConnectionLost, true);
        });
    }
    OnMainThread([&] { Client->ConnectThreadEnded(this); });
}

// ---- state-check thread ----

TTalvaneNWDCheckStatesThread::TTalvaneNWDCheckStatesThread(TTalvaneNetWorkDiskClient* client)
    : TTalvaneNWDThread(client)
    , interval_(client->CheckIntervalMs)
{
}

void TTalvaneNWDCheckStatesThread::Execute()
{
    const uint32_t interval = interval_;
    const uint32_t gap = std::min<uint32_t>(100, interval);
    while (Pause(interval)) {
        bool goOn = false;
        OnMainThread([&] { goOn = Client->CheckStep(this); });
        if (!goOn || !Pause(gap))
            break;
        OnMainThread([&] { Client->PurgeIdleUploads(this); });
        if (!Pause(gap))
            break;
    }
}

// ---- download thread ----

namespace {

struct DownloadSink {
    TTalvaneNWDFileDownloader* downloader;
    std::function<bool()> terminated;
    std::function<void()> progress;
    int fd;
    bool writeFailed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<DownloadSink*>(user);
    const size_t total = size * count;
    size_t done = 0;
    while (done < total) {
        ssize_t n = ::write(sink->fd, data + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sink->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return total;
}

int TransferProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* sink = static_cast<DownloadSink*>(user);
    if (sink->terminated())
        return 1; // aborts the transfer
    if (dltotal > 0)
        sink->downloader->Size.store(dltotal);
    sink->downloader->Position.store(dlnow);
    sink->progress();
    return 0;
}

} // namespace

TTalvaneNWDFileDownloader::TTalvaneNWDFileDownloader(TTalvaneNetWorkDiskClient* client, uint32_t fileId,
    const std::string& fileName, std::shared_ptr<TTalvaneNWDThread> previous)
    : TTalvaneNWDThread(client)
    , FileId(fileId)
    , FileName(fileName)
    , StartTick(platform::GetTickCount64())
    , LastProgressTick(StartTick)
    , previous_(std::move(previous))
{
    url_ = NWDDownloadUrl(client->DownloadBaseUrl(), fileId);
    TProxy& proxy = client->Connection().Proxy();
    if (proxy.ProxyType() != ptNone) {
        const char* scheme = proxy.ProxyType() == ptSocks5 ? "socks5h://" : "http://";
        proxyUrl_ = scheme + proxy.Address() + ":" + std::to_string(proxy.Port());
        proxyUser_ = proxy.Username();
        if (!proxy.Domain().empty() && proxy.ProxyType() == ptHttp) {
            proxyUser_ = proxy.Domain() + "\\" + proxyUser_;
            proxyNtlm_ = true;
        }
        proxyPassword_ = proxy.Password();
    }
}

void TTalvaneNWDFileDownloader::Execute()
{
    // The download this one replaced was told to end; it may still write its file (the same
    // one, perhaps) until its next look at the flag.
    while (previous_ && !previous_->Finished())
        if (!Pause(5))
            return;
    previous_.reset();
    std::string error;
    // The target is created anew; a symbolic link planted at the path is not followed.
    int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "无法创建文件 " + FileName + ": " + std::strerror(errno);
    } else {
        DownloadSink sink { this, [this] { return Terminated(); },
            [this] {
                const platform::Tick now = platform::GetTickCount64();
                if (platform::TickDiff(now, LastProgressTick.load()) > TTalvaneNetWorkDiskClient::kProgressEveryMs) {
                    LastProgressTick.store(now);
                    OnMainThread([this] { Client->DownloadProgress(this); });
                }
            },
            fd };
        // Without the program's set-up, curl_easy_init would run it here, on this thread.
        CURL* curl = platform::HttpLibraryReady() ? curl_easy_init() : nullptr;
        if (!platform::HttpLibraryReady()) {
            error = platform::kHttpLibraryNotSetUp;
        } else if (!curl) {
            error = "HTTP client unavailable";
        } else {
            char curlError[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
            // Only web addresses: a server-given base must not read local files or other schemes.
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
            // A stalled transfer ends instead of holding the download slot for ever.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024); // fewer, larger file writes
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
            if (!proxyUrl_.empty()) {
                curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl_.c_str());
                if (!proxyUser_.empty()) {
                    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
                    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
                    // Basic is sent at once; a domain means NTLM, as on the disk connection.
                    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, proxyNtlm_ ? CURLAUTH_NTLM : CURLAUTH_BASIC);
                }
            } else {
                curl_easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy from the environment either
            }
            const CURLcode rc = curl_easy_perform(curl);
            if (rc != CURLE_OK) {
                if (sink.writeFailed)
                    error = "写入文件失败 " + FileName;
                else
                    error = curlError[0] ? curlError : curl_easy_strerror(rc);
            } else {
                curl_off_t length = -1;
                curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (length >= 0)
                    Size.store(length);
                curl_off_t received = 0;
                curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
                if (Size.load() == 0)
                    Size.store(received);
                if (received != Size.load())
                    error = "下载不完整";
                else {
                    Position.store(Size.load());
                    Completed.store(true);
                }
            }
            curl_easy_cleanup(curl);
        }
        if (::close(fd) != 0 && error.empty()) {
            error = "写入文件失败 " + FileName;
            Completed.store(false);
        }
    }
    if (Terminated())
        return; // cancelled: the owner asked, nothing is reported
    OnMainThread([&] {
        ErrorText = error;
        Client->DownloadEnded(this, error.empty());
    });
}

// ================================================================ client

TTalvaneNetWorkDiskClient::TTalvaneNetWorkDiskClient()
    : connection_(std::make_shared<TBlockingTCPClient>())
{
    rootDirectory_ = currentDirectory_ = tree_.Root();
    connection_->OnDisconnected = [this](TBlockingTCPClient*) { ConnectionDisconnected(); };
    connection_->OnReadInThread = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int) {
        ConnectionRead(thread);
    };
    // The tick is taken before the bytes go, under the send lock: taken after the write, a
    // sender slow to come back from it (the connect thread's login) stores a time later than
    // the answer to it, and the keep-alive counts from then.
    connection_->OnBeforeSend = [sent = lastSentTick_](TBlockingTCPClient*, uint8_t*, int) {
        sent->store(platform::GetTickCount64());
    };
}

TTalvaneNetWorkDiskClient::~TTalvaneNetWorkDiskClient()
{
    destroying_ = true;
    // Each thread holds itself: stopped here, so none of its hand-offs reaches this client
    // once it is gone.
    if (connectThread_)
        connectThread_->Stop();
    if (checkThread_)
        checkThread_->Stop();
    if (downloader_)
        downloader_->Stop();
    for (auto& t : retired_)
        t->Stop();
    // Close the link so a connect thread waiting for the answer ends at once; a connect thread
    // still running holds the connection, which runs no event of this client any more.
    try {
        streams_.FreeAll();
        connection_->Disconnect();
        connection_->DropEvents();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "freeing the network-disk streams");
    }
    connectThread_.reset();
    checkThread_.reset();
    downloader_.reset();
    retired_.clear();
    connection_.reset();
}

const char* TTalvaneNetWorkDiskClient::CopyRight() const { return kCopyRight; }

template <typename T> void TTalvaneNetWorkDiskClient::Retire(std::shared_ptr<T>& thread)
{
    if (!thread)
        return;
    thread->Terminate();
    retired_.push_back(std::move(thread));
    thread.reset();
}

void TTalvaneNetWorkDiskClient::ReapThreads()
{
    // Threads that have ended are let go (freeing one never waits for it in any case).
    for (auto it = retired_.begin(); it != retired_.end();) {
        if ((*it)->Finished())
            it = retired_.erase(it);
        else
            ++it;
    }
}

void TTalvaneNetWorkDiskClient::FireStateChanged()
{
    if (OnConnectStateChanged && !destroying_)
        OnConnectStateChanged(this);
}

void TTalvaneNetWorkDiskClient::LoginFailed(const std::exception& e)
{
    loggedIn_ = false;
    connecting_.store(false);
    FireStateChanged();
    if (OnLoginFailed && !destroying_)
        OnLoginFailed(this, e);
}

void TTalvaneNetWorkDiskClient::ResetTree()
{
    rootDirectory_ = currentDirectory_ = tree_.Reset();
}

void TTalvaneNetWorkDiskClient::MakeCurrent(TTalvaneNetWorkDiskDirectory* directory)
{
    currentDirectory_ = directory;
    if (OnDirectoryListReady)
        OnDirectoryListReady(this);
}

void TTalvaneNetWorkDiskClient::AdjustUsedSize(int64_t delta)
{
    usedSize_ = std::clamp<int64_t>(usedSize_ + delta, 0, kNWDMaxSize);
}

// ---- operations ----

void TTalvaneNetWorkDiskClient::Login(
    const std::string& ALoginName, const std::string& APassword, const std::string& ADiskOwner)
{
    platform::AssertMainThread();
    ReapThreads();
    try {
        if (!SameTextIgnoringCase(ALoginName, loginName_) || !SameTextIgnoringCase(ADiskOwner, diskOwner_))
            ResetTree();
        // A previous connect attempt is told to end and let go; the new thread's connect waits
        // (on that thread) for the old one's to return.
        if (connectThread_) {
            std::shared_ptr<TTalvaneNWDConnectThread> old = std::move(connectThread_);
            old->Terminate();
            if (connection_->Connected())
                connection_->Disconnect();
            retired_.push_back(std::move(old));
        }
        if (connection_->Connected())
            connection_->Disconnect();
        diskOwner_ = ADiskOwner;
        loginName_ = ALoginName;
        password_ = APassword;
        auto frame = BuildNWDLogin(InternalVersion, loginName_, MD5Hex(password_), diskOwner_);
        if (!frame)
            throw TNetWorkDiskException("登录名无效");
        loginFrame_ = std::move(*frame);
        loggedIn_ = false;
        connecting_.store(true);
        FireStateChanged();
        connectThread_ = std::make_shared<TTalvaneNWDConnectThread>(this, connection_, connectLock_, loginFrame_);
        connectThread_->Start();
    } catch (const std::exception& e) {
        LoginFailed(e);
    }
}

void TTalvaneNetWorkDiskClient::Disconnect()
{
    platform::AssertMainThread();
    ReapThreads();
    if (!connection_->Connected())
        return;
    CancelUploads();
    connection_->Disconnect();
}

void TTalvaneNetWorkDiskClient::Refresh()
{
    platform::AssertMainThread();
    ResetTree();
    OpenDirectory(rootDirectory_, true);
}

void TTalvaneNetWorkDiskClient::OpenDirectory(TTalvaneNetWorkDiskDirectory* Directory, bool Reload)
{
    platform::AssertMainThread();
    if (!loggedIn_ || !Directory)
        return;
    if (Reload || !Directory->Loaded)
        Send(BuildNWDListDirectory(Directory->ID()));
    else
        MakeCurrent(Directory);
}

bool TTalvaneNetWorkDiskClient::NewDirectory(const std::string& Name)
{
    platform::AssertMainThread();
    if (!loggedIn_ || !currentDirectory_)
        return false;
    auto frame = BuildNWDNewDirectory(currentDirectory_->ID(), Name);
    return frame && Send(*frame);
}

bool TTalvaneNetWorkDiskClient::RenameItem(uint8_t Kind, uint32_t Id, const std::string& NewName)
{
    platform::AssertMainThread();
    if (!loggedIn_)
        return false;
    auto frame = BuildNWDRename(Kind, Id, NewName);
    return frame && Send(*frame);
}

bool TTalvaneNetWorkDiskClient::SetShareState(
    uint8_t Kind, uint32_t Id, const std::string& Users, bool AllowAllUsers, bool AllowShare)
{
    platform::AssertMainThread();
    if (!loggedIn_)
        return false;
    auto frame = BuildNWDShare(Kind, Id, AllowShare, AllowAllUsers, Users);
    return frame && Send(*frame);
}

bool TTalvaneNetWorkDiskClient::GetUsedSpaceSize()
{
    platform::AssertMainThread();
    return loggedIn_ && Send(BuildNWDUsedSpace());
}

bool TTalvaneNetWorkDiskClient::DeleteItems(const std::string& List)
{
    platform::AssertMainThread();
    if (!loggedIn_)
        return false;
    auto frame = BuildNWDDelete(List);
    return frame && Send(*frame);
}

void TTalvaneNetWorkDiskClient::DownloadFile(uint32_t FileId, const std::string& LocalFileName)
{
    platform::AssertMainThread();
    ReapThreads();
    // One download at a time: a running one is ended first (as cancelling does).
    std::shared_ptr<TTalvaneNWDThread> previous = downloader_;
    CancelDownload();
    downloader_ = std::make_shared<TTalvaneNWDFileDownloader>(this, FileId, LocalFileName, std::move(previous));
    downloader_->Start();
}

void TTalvaneNetWorkDiskClient::CancelDownload()
{
    platform::AssertMainThread();
    try {
        // Told to end and let go, never waited for: it ends at its transfer's next step.
        Retire(downloader_);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "cancelling a download");
    }
}

void TTalvaneNetWorkDiskClient::CancelUploads()
{
    // Uploads are cancelled (the server hears of it while the link is up), then freed.
    streams_.FreeAll();
}

TNetWorkFileTransmitter* TTalvaneNetWorkDiskClient::UploadFile(
    const std::string& FileName, uint32_t DirectoryId, const std::string& MissionId)
{
    platform::AssertMainThread();
    if (!loggedIn_ || streams_.Full())
        return nullptr;
    TNetWorkFileTransmitter* t = nullptr;
    try {
        t = TNetWorkFileTransmitter::Create(streams_, connection_.get(), FileName, DirectoryId, MissionId);
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "starting an upload of " + FileName);
        return nullptr;
    }
    t->OnCompleted = [this](TNetWorkFileTransmitter& u) {
        UploadCompleted(u.DirectoryId, u.ServerFileId, u.FileName, u.Size, u.MissionId);
    };
    t->OnCanceled = [this](TNetWorkFileTransmitter& u) {
        if (OnUploadFileAborted && !destroying_)
            OnUploadFileAborted(this, u.MissionId);
    };
    t->OnProgress = [this](TResponsionStreamTransmitter& u, int64_t position) {
        if (OnUploadingFile)
            OnUploadingFile(this, static_cast<TNetWorkFileTransmitter*>(&u), position);
    };
    return t;
}

void TTalvaneNetWorkDiskClient::CancelUpload(const std::string& MissionId)
{
    platform::AssertMainThread();
    // Every transmitter sits in the own-ID list; freeing takes it out of both.
    for (auto* t : streams_.GetTransmittersByOwnId()) {
        auto* upload = dynamic_cast<TNetWorkFileTransmitter*>(t);
        if (upload && upload->MissionId == MissionId) {
            upload->Cancel();
            streams_.Free(upload);
        }
    }
}

void TTalvaneNetWorkDiskClient::UploadCompleted(uint32_t DirectoryId, uint32_t ServerFileId,
    const std::string& FileName, int64_t Size, const std::string& MissionId)
{
    TTalvaneNetWorkDiskDirectory* dir = tree_.FindDirectory(DirectoryId);
    if (!dir)
        return;
    Size = std::clamp<int64_t>(Size, 0, kNWDMaxSize);
    // The server replaced a file of the same name: the old entry goes, with its size.
    for (auto& f : dir->Files) {
        if (SameTextIgnoringCase(f->Name, FileName)) {
            AdjustUsedSize(-f->Size);
            dir->RemoveFile(f.get());
            break;
        }
    }
    TTalvaneNetWorkDiskFile* file = dir->AddFile(ServerFileId);
    file->Name = FileName;
    file->Size = Size;
    file->CreateTime = file->ModifyTime = NowAsDateTime();
    file->AllowShare = dir->AllowShare;
    file->AllowAllUsers = dir->AllowAllUsers;
    file->ShareUsers = dir->ShareUsers;
    AdjustUsedSize(Size);
    if (dir != currentDirectory_)
        MakeCurrent(dir);
    if (OnUploadedFile)
        OnUploadedFile(this, file, MissionId);
}

// ---- connection ----

bool TTalvaneNetWorkDiskClient::Send(const std::vector<uint8_t>& frame)
{
    if (!connection_->Connected())
        return false;
    std::vector<uint8_t> copy(frame);
    connection_->Send(copy.data(), static_cast<int>(copy.size()));
    return true;
}

void TTalvaneNetWorkDiskClient::SendEcho()
{
    echoSentTick_ = platform::GetTickCount64();
    Send(BuildNWDEcho());
}

void TTalvaneNetWorkDiskClient::ConnectionDisconnected()
{
    if (!platform::IsMainThread()) {
        // A drop noticed outside the main thread is handled there.
        platform::Synchronize([this] { ConnectionDisconnected(); });
        return;
    }
    if (destroying_)
        return;
    try {
        if (downloader_) {
            Retire(downloader_);
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "retiring the downloader");
    }
    CancelUploads();
    loggedIn_ = false;
    connecting_.store(false);
    // The check thread notices it is no longer wanted and ends; it is joined later.
    Retire(checkThread_);
    FireStateChanged();
}

namespace {
// Hands each complete reply at the front of data to onReply (type, body, body length), pos
// moving past it first. A malformed length takes everything (malformed set); so does a type
// no reply has.
template <class TOnReply>
void ScanReplies(const uint8_t* data, size_t len, size_t& pos, bool& malformed, TOnReply&& onReply)
{
    while (len - pos >= kNWDHeaderSize) {
        uint8_t type = 0;
        size_t frameLength = 0;
        const TNWDFrameScan scan = ScanNetWorkDiskFrame(data + pos, len - pos, type, frameLength);
        if (scan == TNWDFrameScan::NeedMore)
            return;
        if (scan == TNWDFrameScan::Malformed) {
            malformed = true;
            pos = len;
            return;
        }
        if (!IsNetWorkDiskReplyType(type)) {
            pos = len; // an unknown type throws away everything buffered
            return;
        }
        const uint8_t* body = data + pos + kNWDHeaderSize;
        pos += frameLength;
        onReply(type, body, frameLength - kNWDHeaderSize);
    }
}
} // namespace

// The connection's receive thread. Acknowledgements of uploads send the next block from here
// (a round trip through the main thread per block would bound the upload); every other reply
// goes to the main thread in arrival order, and this thread waits for it.
void TTalvaneNetWorkDiskClient::ConnectionRead(TBlockingTCPClientRecvThread* Thread)
{
    if (!Thread || destroying_)
        return;
    struct TReply {
        uint8_t type;
        std::vector<uint8_t> body;
    };
    std::vector<TReply> replies;
    bool malformed = false;
    size_t pos = 0;
    ScanReplies(Thread->Data(), static_cast<size_t>(Thread->DataLength()), pos, malformed,
        [&](uint8_t type, const uint8_t* body, size_t length) {
            // Read where it lies: an upload's acknowledgement comes once every round trip.
            if (type == nwdStreamAck) {
                try {
                    if (streams_.HandleAckOnReadThread(body, length))
                        return;
                } catch (...) {
                    platform::LogCaught(platform::LogLevel::Warning, "disk", "reply handler");
                    return;
                }
            }
            replies.push_back(TReply { type, std::vector<uint8_t>(body, body + length) });
        });
    // Heard from the server now, before any reply is handled: a handler (or a test) that
    // looks at the silence sees this read, and nothing moves the tick after it.
    lastReceiveTick_ = platform::GetTickCount64();
    if (!replies.empty() || malformed) {
        const bool handed = Thread->ToMainThread([&] {
            for (const TReply& r : replies) {
                try {
                    DispatchFrame(r.type, r.body.data(), r.body.size());
                } catch (...) {
                    platform::LogCaught(platform::LogLevel::Warning, "disk", "reply handler");
                }
            }
            if (malformed) {
                // A length field below 3: the stream cannot be resynchronised.
                CancelUploads();
                connection_->Disconnect();
            }
        });
        if (!handed)
            return;
    }
    if (pos > 0)
        Thread->ReadData(nullptr, 0, static_cast<int>(pos));
}

size_t TTalvaneNetWorkDiskClient::DispatchReplies(const uint8_t* data, size_t len, bool& malformed)
{
    malformed = false;
    size_t pos = 0;
    try {
        ScanReplies(data, len, pos, malformed,
            [&](uint8_t type, const uint8_t* body, size_t length) { DispatchFrame(type, body, length); });
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "reply handler");
        // A handler that raised: its frame is taken, the rest waits for the next read.
    }
    lastReceiveTick_ = platform::GetTickCount64();
    return pos;
}

void TTalvaneNetWorkDiskClient::DispatchFrame(uint8_t type, const uint8_t* body, size_t len)
{
    switch (type) {
    case nwdLogin:
        HandleLoginResult(body, len);
        break;
    case nwdList:
        HandleListing(body, len);
        break;
    case nwdDelete:
        HandleDeleteResult(body, len);
        break;
    case nwdNewDirectory:
        HandleNewDirResult(body, len);
        break;
    case nwdRename:
        HandleRenameResult(body, len);
        break;
    case nwdUsedSpace:
        HandleUsedSpace(body, len);
        break;
    case nwdDiskFull:
        HandleNoSpace(body, len);
        break;
    case nwdShare:
        HandleShareSet(body, len);
        break;
    case nwdEcho:
        HandleEcho();
        break;
    case nwdUpload:
        TNetWorkFileTransmitter::HandleReply(streams_, TFrame { type, std::vector<uint8_t>(body, body + len) });
        break;
    case nwdStreamData:
        streams_.HandleData(TFrame { type, std::vector<uint8_t>(body, body + len) });
        break;
    case nwdStreamAck:
        streams_.HandleAck(TFrame { type, std::vector<uint8_t>(body, body + len) });
        break;
    default:
        break;
    }
}

// ---- reply handlers ----

void TTalvaneNetWorkDiskClient::HandleLoginResult(const uint8_t* body, size_t len)
{
    auto reply = DecodeNWDLoginReply(body, len);
    if (!reply)
        return; // a truncated answer counts as none: the wait for the answer runs out
    if (connectThread_)
        connectThread_->Terminate();
    if (reply->result == 0) {
        diskSize_ = static_cast<int64_t>(reply->quotaMegabytes) * 1048576;
        usedSize_ = reply->usedSize;
        downloadBaseUrl_ = reply->downloadBaseUrl;
        loggedIn_ = true;
        connecting_.store(false);
        FireStateChanged();
        Retire(checkThread_);
        lastReceiveTick_ = platform::GetTickCount64();
        checkThread_ = std::make_shared<TTalvaneNWDCheckStatesThread>(this);
        checkThread_->Start();
    } else {
        loggedIn_ = false;
        connecting_.store(false);
        connection_->Disconnect();
    }
    if (OnLoginResult)
        OnLoginResult(this, reply->result);
}

void TTalvaneNetWorkDiskClient::HandleListing(const uint8_t* body, size_t len)
{
    auto part = DecodeNWDListingPart(body, len);
    if (!part)
        return;
    TTalvaneNetWorkDiskDirectory* dir = tree_.FindDirectory(part->id);
    if (!dir)
        return;
    dir->ParentID = part->parentId;
    dir->Name = part->name;
    dir->CreateTime = part->createTime;
    // One listing is collected at a time: the server answers list requests in turn, and
    // parts left over from an abandoned listing must not pile up in other directories.
    if (collectingListing_ && collectingId_ != dir->ID()) {
        if (auto* other = tree_.FindDirectory(collectingId_)) {
            other->ListingText.clear();
            other->ListingPartsTaken = 0;
        }
    }
    collectingListing_ = true;
    collectingId_ = dir->ID();
    if (part->partNumber == 1) {
        dir->ListingText.clear();
        dir->ListingPartsTaken = 0;
        dir->Loaded = false;
        // The current directory must not be left inside the content about to go.
        for (auto* d = currentDirectory_; d; d = d->Parent) {
            if (d->Parent == dir) {
                currentDirectory_ = dir;
                break;
            }
        }
        dir->Clear();
    } else if (part->partNumber != dir->ListingPartsTaken + 1) {
        // A part out of order: what was collected cannot be completed.
        dir->ListingText.clear();
        dir->ListingPartsTaken = 0;
        return;
    }
    if (dir->ListingText.size() + part->text.size() > kNWDMaxListingText) {
        dir->ListingText.clear();
        dir->ListingPartsTaken = 0;
        return;
    }
    dir->ListingText.append(part->text);
    dir->ListingPartsTaken = part->partNumber;
    if (part->partNumber != part->partCount)
        return;

    std::string text;
    text.swap(dir->ListingText);
    dir->ListingPartsTaken = 0;
    collectingListing_ = false;
    const size_t room = TTalvaneNetWorkDiskTree::kMaxObjects - std::min(tree_.ObjectCount(), TTalvaneNetWorkDiskTree::kMaxObjects);
    auto entries = ParseNWDListingText(text, room);
    dir->SubDirectories.reserve(dir->SubDirectories.size() + entries.size());
    for (auto& e : entries) {
        if (e.isDirectory) {
            TTalvaneNetWorkDiskDirectory* d = dir->AddSubDirectory(e.id);
            d->Name = std::move(e.name);
            d->CreateTime = e.createTime;
            d->AllowShare = e.allowShare;
            d->AllowAllUsers = e.allowAllUsers;
            d->ShareUsers = std::move(e.shareUsers);
        } else {
            TTalvaneNetWorkDiskFile* f = dir->AddFile(e.id);
            f->Name = std::move(e.name);
            f->Size = e.size;
            f->CreateTime = e.createTime;
            f->ModifyTime = e.modifyTime;
            f->AllowShare = e.allowShare;
            f->AllowAllUsers = e.allowAllUsers;
            f->ShareUsers = std::move(e.shareUsers);
        }
    }
    // Complete only now that the last part is in.
    dir->Loaded = true;
    MakeCurrent(dir);
}

void TTalvaneNetWorkDiskClient::DestroyDirectory(TTalvaneNetWorkDiskDirectory* directory)
{
    TTalvaneNetWorkDiskDirectory* parent = directory->Parent;
    if (!parent)
        return; // the root stays
    // The current directory must not be left pointing into a destroyed branch.
    for (auto* d = currentDirectory_; d; d = d->Parent) {
        if (d == directory) {
            currentDirectory_ = parent;
            break;
        }
    }
    parent->RemoveSubDirectory(directory);
}

void TTalvaneNetWorkDiskClient::DestroyFile(TTalvaneNetWorkDiskFile* file)
{
    if (file->Directory)
        file->Directory->RemoveFile(file);
}

void TTalvaneNetWorkDiskClient::HandleDeleteResult(const uint8_t* body, size_t len)
{
    const std::string_view wire(reinterpret_cast<const char*>(body), len);
    for (const auto& item : ParseNWDDeleteList(wire)) {
        if (item.isDirectory) {
            if (auto* d = tree_.FindDirectory(item.id))
                DestroyDirectory(d);
        } else if (auto* f = tree_.FindFile(item.id)) {
            AdjustUsedSize(-f->Size);
            DestroyFile(f);
        }
    }
    if (OnDeleteResult)
        OnDeleteResult(this, platform::GbkToUtf8Lenient(wire));
}

void TTalvaneNetWorkDiskClient::HandleNewDirResult(const uint8_t* body, size_t len)
{
    auto reply = DecodeNWDNewDirReply(body, len);
    if (!reply)
        return;
    TTalvaneNetWorkDiskDirectory* parent = tree_.FindDirectory(reply->parentId);
    if (!parent || tree_.Full())
        return;
    TTalvaneNetWorkDiskDirectory* d = parent->AddSubDirectory(reply->id);
    d->Name = reply->name;
    d->CreateTime = NowAsDateTime();
    d->AllowShare = parent->AllowShare;
    d->AllowAllUsers = parent->AllowAllUsers;
    d->ShareUsers = parent->ShareUsers;
    if (parent != currentDirectory_)
        MakeCurrent(parent);
    else if (OnNewDirResult)
        OnNewDirResult(this, d);
}

void TTalvaneNetWorkDiskClient::HandleRenameResult(const uint8_t* body, size_t len)
{
    auto reply = DecodeNWDItemReply(body, len);
    if (!reply)
        return;
    if (reply->kind == nwdKindDirectory) {
        TTalvaneNetWorkDiskDirectory* d = tree_.FindDirectory(reply->id);
        if (!d)
            return;
        d->Name = reply->text;
        if (d->Parent != currentDirectory_) {
            if (d->Parent)
                MakeCurrent(d->Parent);
        } else if (OnRenamedDir)
            OnRenamedDir(this, d);
    } else {
        TTalvaneNetWorkDiskFile* f = tree_.FindFile(reply->id);
        if (!f)
            return;
        f->Name = reply->text;
        f->ModifyTime = NowAsDateTime();
        if (f->Directory != currentDirectory_)
            MakeCurrent(f->Directory);
        else if (OnRenamedFile)
            OnRenamedFile(this, f);
    }
}

void TTalvaneNetWorkDiskClient::HandleUsedSpace(const uint8_t* body, size_t len)
{
    auto used = DecodeNWDUsedSize(body, len);
    if (!used)
        return;
    usedSize_ = *used;
    if (OnGettedUsedSpaceSize)
        OnGettedUsedSpaceSize(this);
}

void TTalvaneNetWorkDiskClient::HandleNoSpace(const uint8_t* body, size_t len)
{
    auto used = DecodeNWDUsedSize(body, len);
    if (!used)
        return;
    usedSize_ = *used;
    if (OnNoSpace)
        OnNoSpace(this);
}

void TTalvaneNetWorkDiskClient::HandleShareSet(const uint8_t* body, size_t len)
{
    auto reply = DecodeNWDItemReply(body, len);
    if (!reply)
        return;
    if (reply->kind == nwdKindDirectory) {
        TTalvaneNetWorkDiskDirectory* d = tree_.FindDirectory(reply->id);
        if (!d)
            return;
        d->ShareUsers = reply->text;
        if (OnGetDirShareSet)
            OnGetDirShareSet(this, d);
    } else {
        TTalvaneNetWorkDiskFile* f = tree_.FindFile(reply->id);
        if (!f)
            return;
        f->ShareUsers = reply->text;
        if (OnGetFileShareSet)
            OnGetFileShareSet(this, f);
    }
}

void TTalvaneNetWorkDiskClient::HandleEcho()
{
    // The read already counted as hearing from the server; this turn may come much later.
    echoTime_ = platform::TickDiff(platform::GetTickCount64(), echoSentTick_);
}

// ---- thread call-backs ----

void TTalvaneNetWorkDiskClient::ConnectFailed(TTalvaneNWDConnectThread* thread, const std::string& text, bool closeConnection)
{
    if (thread != connectThread_.get() || thread->Terminated() || destroying_)
        return;
    if (closeConnection) {
        try {
            connection_->Disconnect();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "disk", "closing the connection after a failed connect");
        }
    }
    LoginFailed(TNetWorkDiskException(text));
}

void TTalvaneNetWorkDiskClient::ConnectThreadEnded(TTalvaneNWDConnectThread* thread)
{
    if (thread != connectThread_.get() || destroying_)
        return;
    connecting_.store(false);
    Retire(connectThread_);
}

bool TTalvaneNetWorkDiskClient::CheckStep(TTalvaneNWDCheckStatesThread* thread)
{
    if (destroying_ || thread != checkThread_.get() || thread->Terminated() || !loggedIn_)
        return false;
    ReapThreads();
    try {
        // Read before now: other threads store these ticks at any moment, and one stored
        // after now was read must count as no time passed.
        const platform::Tick lastSent = lastSentTick_->load();
        const platform::Tick lastReceived = lastReceiveTick_.load();
        const platform::Tick now = platform::GetTickCount64();
        if (platform::TickDiff(now, lastSent) > kEchoAfterMs)
            SendEcho();
        if (platform::TickDiff(now, lastReceived) >= kSilenceLimitMs) {
            Disconnect();
            // Nothing shows this; it only ends the step.
            throw TNetWorkDiskException(
                std::string(kTextSilence) + std::to_string(now) + "/" + std::to_string(lastReceived));
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "disk", "silence check");
    }
    return true;
}

void TTalvaneNetWorkDiskClient::PurgeIdleUploads(TTalvaneNWDCheckStatesThread* thread)
{
    if (destroying_ || thread != checkThread_.get())
        return;
    for (auto* t : streams_.GetTransmittersByOwnId()) {
        auto* upload = dynamic_cast<TNetWorkFileTransmitter*>(t);
        if (!upload)
            continue;
        // The receive thread moves the tick on: read it before the clock, or a tick set just
        // after the clock was read would count as one long ago.
        const platform::Tick last = upload->LastActivityTick;
        if (platform::TickDiff(platform::GetTickCount64(), last) > kIdleUploadMs) {
            upload->Cancel();
            streams_.Free(upload);
        }
    }
}

void TTalvaneNetWorkDiskClient::DownloadProgress(TTalvaneNWDFileDownloader* downloader)
{
    if (destroying_ || downloader != downloader_.get() || downloader->Terminated())
        return;
    if (OnDownloadFileTransmitting)
        OnDownloadFileTransmitting(this, downloader);
}

void TTalvaneNetWorkDiskClient::DownloadEnded(TTalvaneNWDFileDownloader* downloader, bool ok)
{
    if (destroying_ || downloader != downloader_.get() || downloader->Terminated())
        return;
    // Cleared before the event, which may start the next download.
    std::shared_ptr<TTalvaneNWDFileDownloader> ended = std::move(downloader_);
    auto& event = ok ? OnDownloadFileCompleted : OnDownloadFileAborted;
    if (event)
        event(this, ended.get());
    ended->Terminate();
    retired_.push_back(std::move(ended));
}

} // namespace talvane
