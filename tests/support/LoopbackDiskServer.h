// A network-disk server of our own on 127.0.0.1 for the integration tests: accounts with
// quotas, one directory tree per disk owner, listings in parts, create, rename, share,
// delete, used space and echo on the framed disk connection, and an HTTP endpoint that
// serves the stored files at their download addresses. It can be scripted to fail: stay
// silent, leave the login unanswered, send frames one byte at a time, push raw bytes, drop
// every connection, or cut an HTTP download short.
//
// Threads: the public methods from any thread; one accept thread per listener and one thread
// per connection inside.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace talvane::test {

class LoopbackDiskServer {
public:
    // Login result codes this server uses besides 0.
    static constexpr uint8_t kBadPassword = 1;
    static constexpr uint8_t kNoSuchOwner = 2;
    static constexpr uint8_t kNotShared = 3;

    LoopbackDiskServer();
    ~LoopbackDiskServer();
    LoopbackDiskServer(const LoopbackDiskServer&) = delete;
    LoopbackDiskServer& operator=(const LoopbackDiskServer&) = delete;

    // Starts the disk listener and the HTTP listener on free loopback ports.
    void Start();
    void Stop();
    int Port() const { return port_; }
    int HttpPort() const { return httpPort_; }
    // The base the login answer hands out: "http://127.0.0.1:<HttpPort>/disk".
    std::string DownloadBase() const;

    // ---- accounts and content (names UTF-8) ----
    void AddAccount(const std::string& login, const std::string& password, uint16_t quotaMegabytes);
    // Creates a directory under parentId of owner's disk (root is 0); returns its ID.
    uint32_t AddDirectory(const std::string& owner, uint32_t parentId, const std::string& name);
    // Stores a file with the given content; returns its ID.
    uint32_t AddFile(const std::string& owner, uint32_t directoryId, const std::string& name, const std::string& content);
    // Stores a file of size bytes whose content is (i * 131 + seed) & 0xFF, kept on disk.
    uint32_t AddGeneratedFile(const std::string& owner, uint32_t directoryId, const std::string& name, int64_t size,
        uint8_t seed);
    // Adds many entries at once (count sub-directories and files alternating) without content.
    void AddBulk(const std::string& owner, uint32_t directoryId, int count);
    // Path of the stored content of a file on disk.
    std::string FilePath(uint32_t fileId) const;
    int64_t UsedSize(const std::string& owner) const;
    bool Exists(uint32_t id) const;
    std::string NameOf(uint32_t id) const;

    // ---- scripting ----
    // Largest listing text per part (the real limit is what fits in a frame).
    void SetListingPartSize(size_t bytes) { partSize_.store(bytes); }
    // Answer nothing at all (echo included).
    void SetSilent(bool silent) { silent_.store(silent); }
    // Leave login commands unanswered.
    void SetIgnoreLogin(bool ignore) { ignoreLogin_.store(ignore); }
    // Send every reply one byte per write.
    void SetByteByByte(bool on) { byteByByte_.store(on); }
    // Send raw bytes to every connected session.
    void PushRaw(const std::vector<uint8_t>& bytes);
    // Close every disk connection.
    void DropAll();
    // HTTP: serve only this many bytes of each body, then close.
    void SetHttpCutAfter(int64_t bytes) { httpCutAfter_.store(bytes); }
    // HTTP: after a cut, keep the connection open (a stalled transfer) until the client leaves.
    void SetHttpHoldOpen(bool on) { httpHoldOpen_.store(on); }
    // Upload blocks are taken but never acknowledged (a stalled upload: the client waits).
    void SetHoldUploadAcks(bool on) { holdUploadAcks_.store(on); }
    // Shares a file or directory as the owner's share command would (users: logins, line feeds).
    void SetShare(uint32_t id, bool share, bool allUsers, const std::string& users);

    // ---- observation ----
    int LoginCount() const { return logins_.load(); }
    int EchoCount() const { return echoes_.load(); }
    int Sessions() const;
    int ListCount() const { return lists_.load(); }
    int HttpRequests() const { return httpRequests_.load(); }
    // Bytes of upload blocks taken so far, and uploads the client cancelled.
    int64_t UploadBytes() const { return uploadBytes_.load(); }
    int UploadCancels() const { return uploadCancels_.load(); }
    // Uploads begun and not yet complete nor cancelled (their partial files still stored).
    int OpenUploads() const;
    // Held HTTP transfers (SetHttpHoldOpen) that the client left.
    int HttpLeft() const { return httpLeft_.load(); }
    struct ShareState {
        bool share = false;
        bool allUsers = false;
        std::string users;   // logins, line feeds
    };
    ShareState ShareOf(uint32_t id) const;
    // Look a stored file up by directory and name (0 when there is none).
    uint32_t FindFile(const std::string& owner, uint32_t directoryId, const std::string& name) const;
    // The sub-directory of that name; 0 when there is none.
    uint32_t FindDirectory(const std::string& owner, uint32_t directoryId, const std::string& name) const;

private:
    struct Node {
        uint32_t id = 0;
        uint32_t parent = 0;
        bool isDirectory = true;
        std::string owner;   // login name, lower case
        std::string name;    // GBK
        double createTime = 0;
        double modifyTime = 0;
        int64_t size = 0;
        bool share = false;
        bool allUsers = false;
        std::string users;   // GBK, line feeds
        std::set<uint32_t> children;
    };
    struct Account {
        std::string md5;
        uint16_t quota = 0;
    };
    struct Session;
    struct Upload {
        uint32_t uploaderId = 0;
        uint32_t streamId = 0;
        uint32_t fileId = 0;
        uint32_t directory = 0;  // local ID
        std::string owner;
        std::string name;        // GBK
        int64_t size = 0;
        int64_t received = 0;
        FILE* file = nullptr;
    };
    void FinishUpload(Upload& u);

    void AcceptLoop(int listener, bool http);
    void SessionLoop(std::shared_ptr<Session> s);
    void HttpLoop(int fd);
    void HandleFrame(Session& s, uint8_t type, const uint8_t* body, size_t len);
    void SendFrame(Session& s, uint8_t type, const std::vector<uint8_t>& body);
    void SendBytes(Session& s, const std::vector<uint8_t>& bytes);
    uint32_t NewNode(const std::string& owner, uint32_t parent, bool isDirectory, const std::string& gbkName);
    void RemoveNode(uint32_t id, int64_t& freed);
    bool Visible(const Node& n, const std::string& viewer) const;
    std::string ListingText(const Node& dir, const std::string& viewer) const;
    int64_t UsedSizeLocked(const std::string& owner) const;
    std::string ContentPath(uint32_t id) const;

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<uint32_t, Node> nodes_;     // directories and files; roots have id = root id of owner
    std::map<std::string, uint32_t> roots_;
    std::map<std::string, uint32_t> byUrlPath_; // "/<bucket md5>/<id md5>.ZIP" -> file id
    uint32_t nextId_ = 1000;
    std::string storeDir_;

    int listener_ = -1;
    int httpListener_ = -1;
    int port_ = 0;
    int httpPort_ = 0;
    std::atomic<bool> stopping_ { false };
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<Session>> sessions_;

    std::atomic<size_t> partSize_ { 30000 };
    std::atomic<bool> silent_ { false };
    std::atomic<bool> ignoreLogin_ { false };
    std::atomic<bool> byteByByte_ { false };
    std::atomic<int64_t> httpCutAfter_ { -1 };
    std::atomic<bool> httpHoldOpen_ { false };
    std::atomic<bool> holdUploadAcks_ { false };
    std::atomic<int> httpLeft_ { 0 };
    std::atomic<int> logins_ { 0 };
    std::atomic<int> echoes_ { 0 };
    std::atomic<int> lists_ { 0 };
    std::atomic<int> httpRequests_ { 0 };
    std::atomic<int64_t> uploadBytes_ { 0 };
    std::atomic<int> uploadCancels_ { 0 };
    std::map<uint32_t, Upload> uploads_;  // by the uploader's stream ID
};

} // namespace talvane::test
