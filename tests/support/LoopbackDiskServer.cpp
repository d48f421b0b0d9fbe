/*
 * Keeps a disk tree in memory behind two loopback listeners, one for framed disk commands and one
 * for HTTP downloads. An accept loop starts a thread for each connection; a session thread
 * collects received bytes, cuts them into frames and passes them to HandleFrame, which works on
 * the node map and builds the reply. File contents lie in a temporary directory under names made
 * from node IDs, so the HTTP side serves what uploads and the Add methods stored. One mutex guards
 * the tree, and each session has a second one for sending. Replies go out after the shared mutex
 * is released, so a client that reads slowly doesn't hold up the others. Start comes before any
 * client connects, and Stop joins the threads before the store is removed.
 */
#include "tests/support/LoopbackDiskServer.h"
#include "tests/support/SocketTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Encoding.h"
#include "core/disk/TalvaneNetWorkDiskProtocol.h"
#include "core/net/TalvaneProtocol.h"
#include "core/net/Wmd5.h"

namespace talvane::test {

namespace {

// Only ASCII A to Z change, whatever the locale; other bytes stay, so UTF-8 logins survive.
// Account and root maps are keyed by the result, which makes logins case-insensitive.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Low byte first: 0x1234 is appended as 34 12. The wider writers below use the same order.
void PutU16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& v, uint64_t x)
{
    for (int i = 0; i < 8; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutDouble(std::vector<uint8_t>& v, double d)
{
    uint64_t u;
    // Copies the bit pattern, where a cast would convert the value: 1.0 must go out as
    // 0x3FF0000000000000, not as the integer 1.
    std::memcpy(&u, &d, 8);
    PutU64(v, u);
}
// Adds neither length nor terminator, so the text must be the last field of a body or follow a
// length the caller has written.
void PutText(std::vector<uint8_t>& v, std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }

// The caller must have checked that four bytes are there. The top byte is made unsigned before the
// shift, because a value of 0x80 or more would reach the sign bit of an int.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

int Listen(int& port)
{
    uint16_t taken = 0;
    const int fd = sockettest::ListenOnLoopback(16, taken, "loopback disk server");
    port = taken;
    return fd;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into an error return instead of a SIGPIPE that would end
// the test process.
bool WriteAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Fixed eight decimals for the listing text: 45000.5 becomes "45000.50000000".
std::string TimeText(double t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", t);
    return buf;
}

} // namespace

// State of one disk connection. Its thread and sessions_ share ownership, and the entry stays in
// the list after the connection ends, with fd at -1 as the mark. login is who connected, owner is
// whose disk is open; they differ when someone visits a shared disk.
struct LoopbackDiskServer::Session {
    int fd = -1;
    // Keeps a reply and a PushRaw from mixing their bytes, and keeps fd from being closed in the
    // middle of a send. Where both are held, it is taken before the server's mutex_.
    std::mutex sendMutex;
    std::string login;   // lower case
    std::string owner;   // lower case
    bool loggedIn = false;
};

LoopbackDiskServer::LoopbackDiskServer()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/loopback-disk-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    storeDir_ = pattern;
}

LoopbackDiskServer::~LoopbackDiskServer()
{
    // The threads must be gone before the directory they read and write is deleted. The error_code
    // overload below keeps a failed removal from throwing out of the destructor.
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(storeDir_, ec);
}

void LoopbackDiskServer::Start()
{
    listener_ = Listen(port_);
    httpListener_ = Listen(httpPort_);
    threads_.emplace_back([this] { AcceptLoop(listener_, false); });
    threads_.emplace_back([this] { AcceptLoop(httpListener_, true); });
}

void LoopbackDiskServer::Stop()
{
    // A second call, such as the destructor's after an explicit Stop, returns here. The flag is
    // never cleared, so a stopped server can't be started again.
    if (stopping_.exchange(true))
        return;
    // Shutdown wakes the thread blocked in accept. The descriptor is closed only after the joins,
    // so its number can't be reused while that thread still holds it.
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (httpListener_ >= 0)
        ::shutdown(httpListener_, SHUT_RDWR);
    DropAll();
    for (;;) {
        // Joins run without the mutex because ending session threads need it. An accept loop may
        // add one more thread after the swap, so this repeats until the list is found empty.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty())
            break;
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
    if (listener_ >= 0)
        ::close(listener_);
    if (httpListener_ >= 0)
        ::close(httpListener_);
    listener_ = httpListener_ = -1;
    // Only the handles need closing here; the partial files go when the destructor removes the
    // store directory.
    for (auto& [id, u] : uploads_)
        if (u.file)
            std::fclose(u.file);
    uploads_.clear();
}

// The port is 0 until Start has run. HttpLoop removes the same "/disk" prefix before it looks a
// path up, so the two must change together.
std::string LoopbackDiskServer::DownloadBase() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/disk";
}

// ---- content ----

void LoopbackDiskServer::AddAccount(const std::string& login, const std::string& password, uint16_t quotaMegabytes)
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(login);
    // Adding a login again replaces its password and quota but keeps its existing root and tree.
    accounts_[key] = Account { MD5Hex(password), quotaMegabytes };
    if (!roots_.count(key)) {
        // One counter numbers nodes, upload streams and uploaded files, so these IDs never collide
        // with each other. It starts well above 0, which the wire uses for the root.
        const uint32_t id = nextId_++;
        Node root;
        root.id = id;
        root.owner = key;
        root.name = platform::Utf8ToGbk(login);
        root.createTime = 45000;
        nodes_[id] = root;
        roots_[key] = id;
    }
}

// The caller holds mutex_, passes the owner in lower case and makes sure the parent exists, since
// indexing nodes_ with an unknown ID would create an empty node.
uint32_t LoopbackDiskServer::NewNode(const std::string& owner, uint32_t parent, bool isDirectory, const std::string& gbkName)
{
    const uint32_t id = nextId_++;
    Node n;
    n.id = id;
    n.parent = parent;
    n.isDirectory = isDirectory;
    n.owner = owner;
    n.name = gbkName;
    // Spreads the times by ID so that neighbouring entries differ: ID 1234 gives 45000.5 + 0.234 =
    // 45000.734. IDs a thousand apart get the same time.
    n.createTime = n.modifyTime = 45000.5 + (id % 1000) / 1000.0;
    nodes_[id] = n;
    nodes_[parent].children.insert(id);
    return id;
}

uint32_t LoopbackDiskServer::AddDirectory(const std::string& owner, uint32_t parentId, const std::string& name)
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(owner);
    // ID 0 stands for the owner's root, as it does on the wire. An owner without an account makes
    // at() throw std::out_of_range.
    if (parentId == 0)
        parentId = roots_.at(key);
    return NewNode(key, parentId, true, platform::Utf8ToGbk(name));
}

// Contents are stored flat by ID, so a rename touches only the node and names never have to suit
// the file system.
std::string LoopbackDiskServer::ContentPath(uint32_t id) const { return storeDir_ + "/" + std::to_string(id); }

uint32_t LoopbackDiskServer::AddFile(
    const std::string& owner, uint32_t directoryId, const std::string& name, const std::string& content)
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(owner);
    if (directoryId == 0)
        directoryId = roots_.at(key);
    const uint32_t id = NewNode(key, directoryId, false, platform::Utf8ToGbk(name));
    nodes_[id].size = static_cast<int64_t>(content.size());
    FILE* f = std::fopen(ContentPath(id).c_str(), "wb");
    if (!f)
        throw std::runtime_error("store");
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // The key leaves out the "/disk" prefix, which HttpLoop cuts off before its lookup.
    const std::string url = NWDDownloadUrl("", id);
    byUrlPath_[url] = id;
    return id;
}

uint32_t LoopbackDiskServer::AddGeneratedFile(
    const std::string& owner, uint32_t directoryId, const std::string& name, int64_t size, uint8_t seed)
{
    // AddFile locks mutex_ itself and std::mutex isn't recursive, so this call has to come before
    // the lock below.
    const uint32_t id = AddFile(owner, directoryId, name, std::string());
    std::lock_guard lock(mutex_);
    FILE* f = std::fopen(ContentPath(id).c_str(), "wb");
    std::vector<char> block(1 << 20);
    int64_t written = 0;
    while (written < size) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - written, static_cast<int64_t>(block.size())));
        // The pattern follows the offset in the whole file, not in the block, so block borders
        // don't show. With seed 7, byte 2 is (2 * 131 + 7) & 0xFF = 269 & 0xFF = 13.
        for (size_t i = 0; i < n; ++i)
            block[i] = static_cast<char>(((written + static_cast<int64_t>(i)) * 131 + seed) & 0xFF);
        std::fwrite(block.data(), 1, n, f);
        written += static_cast<int64_t>(n);
    }
    std::fclose(f);
    nodes_[id].size = size;
    return id;
}

void LoopbackDiskServer::AddBulk(const std::string& owner, uint32_t directoryId, int count)
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(owner);
    if (directoryId == 0)
        directoryId = roots_.at(key);
    for (int i = 0; i < count; ++i) {
        // Even numbers become directories: a count of 5 gives dir0, file1, dir2, file3 and dir4. A
        // file's size is its number, so these add 1 + 3 = 4 bytes to the used space, though
        // nothing is stored and no download address is registered.
        const bool dir = (i % 2) == 0;
        const uint32_t id = NewNode(key, directoryId, dir, (dir ? "dir" : "file") + std::to_string(i));
        if (!dir)
            nodes_[id].size = i;
    }
}

std::string LoopbackDiskServer::FilePath(uint32_t fileId) const { return ContentPath(fileId); }

// The caller holds mutex_ and passes a lower-case owner. Uploads in progress have no node yet, so
// they count only once finished.
int64_t LoopbackDiskServer::UsedSizeLocked(const std::string& owner) const
{
    int64_t used = 0;
    for (const auto& [id, n] : nodes_)
        if (!n.isDirectory && n.owner == owner)
            used += n.size;
    return used;
}

int64_t LoopbackDiskServer::UsedSize(const std::string& owner) const
{
    std::lock_guard lock(mutex_);
    return UsedSizeLocked(Lower(owner));
}

bool LoopbackDiskServer::Exists(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    return nodes_.count(id) != 0;
}

std::string LoopbackDiskServer::NameOf(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? std::string() : platform::GbkToUtf8Lenient(it->second.name);
}

int LoopbackDiskServer::Sessions() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    // Ended sessions remain in the list, so only those with an open descriptor count.
    for (const auto& s : sessions_)
        if (s->fd >= 0)
            ++n;
    return n;
}

// ---- connections ----

void LoopbackDiskServer::AcceptLoop(int listener, bool http)
{
    while (!stopping_.load()) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal, or a client that left before it was accepted, says nothing about the
            // listener. Other errors end the loop, among them the one that follows the shutdown in
            // Stop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked again under the mutex: Stop sets the flag before DropAll takes the same mutex,
        // so a session is either seen by DropAll or turned away here. Without this, Stop could
        // wait forever on a connection nobody shut down.
        if (stopping_.load()) {
            ::close(fd);
            return;
        }
        if (http) {
            threads_.emplace_back([this, fd] { HttpLoop(fd); });
        } else {
            auto s = std::make_shared<Session>();
            s->fd = fd;
            sessions_.push_back(s);
            threads_.emplace_back([this, s] { SessionLoop(s); });
        }
    }
}

void LoopbackDiskServer::PushRaw(const std::vector<uint8_t>& bytes)
{
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(mutex_);
        // Sending under mutex_ could deadlock with a session that is closing, which holds its
        // sendMutex while it waits for mutex_. The copied pointers keep the sessions alive
        // meanwhile. SetSilent has no effect on this path.
        sessions = sessions_;
    }
    for (auto& s : sessions)
        SendBytes(*s, bytes);
}

// Only shuts the sockets down. Each session thread then sees its recv end and closes its own
// descriptor.
void LoopbackDiskServer::DropAll()
{
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_)
        if (s->fd >= 0)
            ::shutdown(s->fd, SHUT_RDWR);
}

void LoopbackDiskServer::SendBytes(Session& s, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(s.sendMutex);
    // The session may have ended since the caller got hold of it; SessionLoop sets fd to -1 under
    // this same mutex.
    if (s.fd < 0)
        return;
    if (byteByByte_.load()) {
        for (uint8_t b : bytes)
            if (!WriteAll(s.fd, &b, 1))
                return;
        return;
    }
    WriteAll(s.fd, bytes.data(), bytes.size());
}

void LoopbackDiskServer::SendFrame(Session& s, uint8_t type, const std::vector<uint8_t>& body)
{
    // Silence drops only the answer. The command has already been carried out and counted by this
    // point.
    if (silent_.load())
        return;
    SendBytes(s, BuildFrame(type, body));
}

// TCP keeps no frame borders, so buffer holds what has arrived but isn't handled yet. If one read
// brings two frames of 10 bytes and 4 bytes of a third, both are handled, 20 bytes are erased and
// 4 wait for the next read.
void LoopbackDiskServer::SessionLoop(std::shared_ptr<Session> s)
{
    std::vector<uint8_t> buffer;
    uint8_t chunk[8192];
    for (;;) {
        ssize_t n = ::recv(s->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.insert(buffer.end(), chunk, chunk + n);
        size_t pos = 0;
        bool bad = false;
        while (true) {
            uint8_t type = 0;
            size_t length = 0;
            auto scan = ScanNetWorkDiskFrame(buffer.data() + pos, buffer.size() - pos, type, length);
            if (scan == TNWDFrameScan::NeedMore)
                break;
            if (scan == TNWDFrameScan::Malformed) {
                bad = true;
                break;
            }
            // The scanned length includes the three bytes before the body, so a frame of length 3
            // has an empty one.
            HandleFrame(*s, type, buffer.data() + pos + 3, length - 3);
            pos += length;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(pos));
        // After a malformed frame there is no way to tell where the next begins, so the connection
        // ends. Good frames ahead of it have been handled.
        if (bad)
            break;
    }
    // Closing under sendMutex keeps a sender from writing to a descriptor number that has been
    // closed and reused. An upload in progress isn't touched: it stays until it completes, is
    // cancelled or the server stops.
    std::lock_guard lock(s->sendMutex);
    ::close(s->fd);
    std::lock_guard lock2(mutex_);
    s->fd = -1;
}

// Walks from the node up to the owner's root and grants access at the first shared node that
// admits the viewer, so sharing a directory opens everything below it. The viewer must be in lower
// case, and the caller holds mutex_.
bool LoopbackDiskServer::Visible(const Node& n, const std::string& viewer) const
{
    if (n.owner == viewer)
        return true;
    for (const Node* p = &n;;) {
        if (p->share) {
            if (p->allUsers)
                return true;
            size_t start = 0;
            std::string users = Lower(p->users);
            // Compares whole entries: "amy\nbob" is tried as "amy" and then "bob", and "bob"
            // doesn't match "bobby". After the last entry start is one past the size, which ends
            // the loop.
            while (start <= users.size()) {
                size_t end = users.find('\n', start);
                if (end == std::string::npos)
                    end = users.size();
                if (users.compare(start, end - start, viewer) == 0)
                    return true;
                start = end + 1;
            }
        }
        auto it = nodes_.find(p->parent);
        // The root's own share flags have been tested by the time the walk stops here.
        if (p->parent == 0 || it == nodes_.end() || roots_.at(p->owner) == p->id)
            return false;
        p = &it->second;
    }
}

// Writes one field per line, seven lines for a directory and nine for a file, and skips entries
// the viewer may not see. The child set is ordered, so entries come in ascending ID order.
std::string LoopbackDiskServer::ListingText(const Node& dir, const std::string& viewer) const
{
    std::string text;
    for (uint32_t id : dir.children) {
        const Node& n = nodes_.at(id);
        if (!Visible(n, viewer))
            continue;
        // A line feed inside the user list would look like the end of a field, so "amy\nbob" is
        // listed as "amy$bob".
        std::string users = n.users;
        for (char& c : users)
            if (c == '\n')
                c = '$';
        if (n.isDirectory) {
            text += "0\n" + std::to_string(n.id) + "\n" + n.name + "\n" + TimeText(n.createTime) + "\n"
                + (n.share ? "1" : "0") + "\n" + (n.allUsers ? "1" : "0") + "\n" + users + "\n";
        } else {
            text += "1\n" + std::to_string(n.id) + "\n" + n.name + "\n" + std::to_string(n.size) + "\n"
                + TimeText(n.createTime) + "\n" + TimeText(n.modifyTime) + "\n" + (n.share ? "1" : "0") + "\n"
                + (n.allUsers ? "1" : "0") + "\n" + users + "\n";
        }
    }
    return text;
}

// Removes the children first, then the node, adding each file's size to freed. The caller holds
// mutex_. The download address stays in byUrlPath_, which is why HttpLoop also checks that the
// node exists.
void LoopbackDiskServer::RemoveNode(uint32_t id, int64_t& freed)
{
    auto it = nodes_.find(id);
    if (it == nodes_.end())
        return;
    // A copy, because each recursive call erases its own ID from the original set.
    std::set<uint32_t> children = it->second.children;
    for (uint32_t c : children)
        RemoveNode(c, freed);
    it = nodes_.find(id);
    if (!it->second.isDirectory) {
        freed += it->second.size;
        std::remove(ContentPath(id).c_str());
    }
    auto parent = nodes_.find(it->second.parent);
    if (parent != nodes_.end())
        parent->second.children.erase(id);
    nodes_.erase(it);
}

void LoopbackDiskServer::HandleFrame(Session& s, uint8_t type, const uint8_t* body, size_t len)
{
    // A unique_lock, so that each command can release it before sending. Commands that are too
    // short, not permitted or aimed at an unknown node mostly return without a reply.
    std::unique_lock lock(mutex_);
    // The owner's root is directory 0 on the wire.
    auto wireId = [&](uint32_t id) { return roots_.count(s.owner) && roots_.at(s.owner) == id ? 0u : id; };
    // With a root of ID 1000, a received 0 becomes 1000 here, and wireId turns 1000 back into 0.
    // Other IDs pass unchanged.
    auto localId = [&](uint32_t id) { return id == 0 && roots_.count(s.owner) ? roots_.at(s.owner) : id; };
    // A visitor to a shared disk can list it, but creating, renaming, sharing, deleting and
    // starting uploads need this.
    const bool ownDisk = s.loggedIn && s.login == s.owner;

    switch (type) {
    case nwdLogin: {
        ++logins_;
        // Ignored and short logins have already been counted. Seven bytes is the minimum: four
        // that are skipped and a length byte for each of three strings.
        if (ignoreLogin_.load() || len < 7)
            return;
        size_t p = 4;
        // Reads one length byte and that many bytes, moving p past them; it fails if either would
        // run beyond the body.
        auto str = [&](std::string& out) {
            if (p >= len)
                return false;
            size_t n = body[p++];
            if (p + n > len)
                return false;
            out.assign(reinterpret_cast<const char*>(body + p), n);
            p += n;
            return true;
        };
        std::string login, md5, owner;
        if (!str(login) || !str(md5) || !str(owner))
            return;
        login = Lower(platform::GbkToUtf8Lenient(login));
        owner = Lower(platform::GbkToUtf8Lenient(owner));
        uint8_t result = 0;
        auto acc = accounts_.find(login);
        // An unknown login and a wrong password get the same code.
        if (acc == accounts_.end() || acc->second.md5 != md5)
            result = kBadPassword;
        else if (!accounts_.count(owner))
            result = kNoSuchOwner;
        else if (owner != login) {
            // Another owner's disk opens only if at least one entry below its root is visible to
            // this login.
            bool any = false;
            for (const auto& [id, n] : nodes_)
                if (n.owner == owner && roots_.at(owner) != id && Visible(n, login))
                    any = true;
            if (!any)
                result = kNotShared;
        }
        std::vector<uint8_t> reply { result };
        // Quota, used space and download base follow only on success, and describe the disk being
        // opened, not the account logging in. A refusal is the result byte alone.
        if (result == 0) {
            s.login = login;
            s.owner = owner;
            s.loggedIn = true;
            PutU16(reply, accounts_.at(owner).quota);
            PutU64(reply, static_cast<uint64_t>(UsedSizeLocked(owner)));
            PutText(reply, DownloadBase());
        }
        lock.unlock();
        SendFrame(s, nwdLogin, reply);
        return;
    }
    case nwdEcho:
        ++echoes_;
        lock.unlock();
        SendFrame(s, nwdEcho, {});
        return;
    default:
        break;
    }
    if (!s.loggedIn)
        return;

    switch (type) {
    case nwdList: {
        ++lists_;
        if (len < 4)
            return;
        auto it = nodes_.find(localId(GetU32(body)));
        // Any logged-in session may list the root of the disk it opened, since ListingText filters
        // the entries; a subdirectory must itself be visible.
        if (it == nodes_.end() || !it->second.isDirectory || (it->second.owner != s.owner)
            || (roots_.at(s.owner) != it->first && !Visible(it->second, s.login)))
            return;
        const Node& dir = it->second;
        const std::string text = ListingText(dir, s.login);
        // The lower bound avoids a division by zero. The count rounds up: 70000 bytes in parts of
        // 30000 give 99999 / 30000 = 3. An empty listing still gets one part, so the client has an
        // answer.
        const size_t part = std::max<size_t>(1, std::min<size_t>(partSize_.load(), 32000));
        const size_t count = text.empty() ? 1 : (text.size() + part - 1) / part;
        // All parts are built before the unlock, because dir refers into the map and another
        // session could delete it afterwards.
        std::vector<std::vector<uint8_t>> frames;
        for (size_t i = 0; i < count; ++i) {
            std::vector<uint8_t> b;
            // The length in front of the name is a single byte, so at most 255 bytes fit.
            const std::string name = dir.name.substr(0, 255);
            b.push_back(static_cast<uint8_t>(name.size()));
            PutText(b, name);
            PutU32(b, wireId(dir.id));
            PutU32(b, wireId(dir.parent));
            PutDouble(b, dir.createTime);
            PutU16(b, static_cast<uint16_t>(count));
            PutU16(b, static_cast<uint16_t>(i + 1));
            PutText(b, std::string_view(text).substr(i * part, part));
            frames.push_back(std::move(b));
        }
        lock.unlock();
        for (auto& f : frames)
            SendFrame(s, nwdList, f);
        return;
    }
    case nwdNewDirectory: {
        if (!ownDisk || len < 4)
            return;
        const uint32_t parent = localId(GetU32(body));
        auto it = nodes_.find(parent);
        if (it == nodes_.end() || !it->second.isDirectory || it->second.owner != s.owner)
            return;
        const std::string name(reinterpret_cast<const char*>(body + 4), len - 4);
        const uint32_t id = NewNode(s.owner, parent, true, name);
        // A new directory takes over its parent's share settings, as a finished upload does.
        // Inserting into a std::map leaves iterators valid, so it still points to the parent.
        nodes_[id].share = it->second.share;
        nodes_[id].allUsers = it->second.allUsers;
        nodes_[id].users = it->second.users;
        std::vector<uint8_t> reply;
        PutU32(reply, wireId(parent));
        PutU32(reply, id);
        PutText(reply, name);
        lock.unlock();
        SendFrame(s, nwdNewDirectory, reply);
        return;
    }
    case nwdRename: {
        if (!ownDisk || len < 5)
            return;
        const uint32_t id = GetU32(body + 1);
        auto it = nodes_.find(id);
        // The first body byte is 0 for a directory and must agree with the node. The ID isn't
        // passed through localId, so a 0 finds nothing.
        if (it == nodes_.end() || it->second.owner != s.owner || it->second.isDirectory != (body[0] == 0))
            return;
        it->second.name.assign(reinterpret_cast<const char*>(body + 5), len - 5);
        std::vector<uint8_t> reply(body, body + len);
        lock.unlock();
        SendFrame(s, nwdRename, reply);
        return;
    }
    case nwdShare: {
        if (!ownDisk || len < 6)
            return;
        const uint32_t id = GetU32(body + 1);
        auto it = nodes_.find(id);
        if (it == nodes_.end() || it->second.owner != s.owner)
            return;
        Node& n = it->second;
        n.share = body[5] == 1;
        n.allUsers = false;
        n.users.clear();
        // Later fields exist only when earlier ones call for them, hence the rising length checks.
        // For the list "amy\nbob", m is 7 and the body needs 9 + 7 = 16 bytes.
        if (n.share) {
            if (len < 7)
                return;
            n.allUsers = body[6] == 1;
            if (!n.allUsers) {
                if (len < 9)
                    return;
                const size_t m = body[7] | (body[8] << 8);
                if (9 + m > len)
                    return;
                n.users.assign(reinterpret_cast<const char*>(body + 9), m);
            }
        }
        std::vector<uint8_t> reply { body[0] };
        PutU32(reply, id);
        PutText(reply, n.users);
        lock.unlock();
        SendFrame(s, nwdShare, reply);
        return;
    }
    case nwdDelete: {
        if (!ownDisk)
            return;
        std::string done;
        int64_t freed = 0;
        // Items that don't fit are skipped and the rest go on; the root is never deleted. The
        // reply names what was removed, as in "D1004\nF1007\n". A file listed after its own
        // directory is already gone and so isn't named.
        for (const auto& item : ParseNWDDeleteList(std::string_view(reinterpret_cast<const char*>(body), len))) {
            auto it = nodes_.find(item.id);
            if (it == nodes_.end() || it->second.owner != s.owner || it->second.isDirectory != item.isDirectory
                || roots_.at(s.owner) == item.id)
                continue;
            RemoveNode(item.id, freed);
            done += (item.isDirectory ? "D" : "F") + std::to_string(item.id) + "\n";
        }
        std::vector<uint8_t> reply(done.begin(), done.end());
        lock.unlock();
        SendFrame(s, nwdDelete, reply);
        return;
    }
    case nwdUpload: {
        // [directory][size][uploader's ID][name]
        if (!ownDisk || len < 16)
            return;
        // Builds the size from its highest byte down, since it arrives low byte first: 00 01
        // followed by zeros is 256.
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | body[4 + i];
        const uint32_t directory = localId(GetU32(body));
        const uint32_t uploader = GetU32(body + 12);
        auto dir = nodes_.find(directory);
        // An uploader's ID that is already in use is ignored, since it is the key by which data
        // blocks find their upload.
        if (dir == nodes_.end() || !dir->second.isDirectory || dir->second.owner != s.owner || uploads_.count(uploader))
            return;
        const int64_t quota = int64_t(accounts_.at(s.owner).quota) * 1048576;
        // The quota is in units of 1048576 bytes, and filling it exactly is allowed. A file this
        // upload would replace still counts in full.
        if (UsedSizeLocked(s.owner) + static_cast<int64_t>(size) > quota) {
            std::vector<uint8_t> reply;
            PutU64(reply, static_cast<uint64_t>(UsedSizeLocked(s.owner)));
            lock.unlock();
            SendFrame(s, nwdDiskFull, reply);
            return;
        }
        Upload u;
        u.uploaderId = uploader;
        u.streamId = nextId_++;
        // Reserved now and sent to the client, but the node with this ID appears only in
        // FinishUpload.
        u.fileId = nextId_++;
        u.directory = directory;
        u.owner = s.owner;
        u.name.assign(reinterpret_cast<const char*>(body + 16), len - 16);
        u.size = static_cast<int64_t>(size);
        // Bytes gather under a ".part" name, so the final name doesn't exist before the upload is
        // complete.
        u.file = std::fopen((ContentPath(u.fileId) + ".part").c_str(), "wb");
        std::vector<uint8_t> reply;
        PutU32(reply, uploader);
        PutU32(reply, u.streamId);
        PutU32(reply, u.fileId);
        uploads_[uploader] = u;
        lock.unlock();
        SendFrame(s, nwdUpload, reply);
        return;
    }
    case nwdStreamData: {
        // [uploader's ID][offset][count][data]
        if (len < 14)
            return;
        auto it = uploads_.find(GetU32(body));
        if (it == uploads_.end())
            return;
        Upload& u = it->second;
        int64_t offset = 0;
        for (int i = 7; i >= 0; --i)
            offset = (offset << 8) | body[4 + i];
        const size_t count = body[12] | (body[13] << 8);
        // Blocks must arrive in order without gaps. One that repeats, skips ahead or claims more
        // data than the frame holds is dropped without an acknowledgement.
        if (14 + count > len || offset != u.received)
            return;
        std::fwrite(body + 14, 1, count, u.file);
        u.received += static_cast<int64_t>(count);
        uploadBytes_ += static_cast<int64_t>(count);
        // Built before the upload is finished, because erasing the entry ends the life of u. An
        // empty file completes with a block whose count is 0.
        std::vector<uint8_t> reply;
        PutU32(reply, u.streamId);
        PutU64(reply, static_cast<uint64_t>(u.received));
        if (u.received >= u.size) {
            FinishUpload(u);
            uploads_.erase(it);
        }
        lock.unlock();
        if (!holdUploadAcks_.load())
            SendFrame(s, nwdStreamAck, reply);
        return;
    }
    case nwdCancelStream: {
        if (len < 4)
            return;
        auto it = uploads_.find(GetU32(body));
        if (it == uploads_.end())
            return;
        ++uploadCancels_;
        std::fclose(it->second.file);
        std::remove((ContentPath(it->second.fileId) + ".part").c_str());
        uploads_.erase(it);
        return;
    }
    case nwdUsedSpace: {
        std::vector<uint8_t> reply;
        PutU64(reply, static_cast<uint64_t>(UsedSizeLocked(s.owner)));
        lock.unlock();
        SendFrame(s, nwdUsedSpace, reply);
        return;
    }
    default:
        return;
    }
}

// Turns a complete upload into a node. The caller holds mutex_ and erases the upload entry
// afterwards.
void LoopbackDiskServer::FinishUpload(Upload& u)
{
    // Closing writes out what stdio still buffers, so it comes before the rename makes the file
    // available.
    std::fclose(u.file);
    u.file = nullptr;
    // A file of the same name in the directory is replaced.
    int64_t freed = 0;
    const std::string lowerName = Lower(u.name);
    // Iterates over a copy because RemoveNode changes the directory's child set. Names are
    // compared without regard to ASCII case, and a directory of the same name is left alone.
    for (uint32_t child : std::set<uint32_t>(nodes_[u.directory].children)) {
        const Node& n = nodes_.at(child);
        if (!n.isDirectory && Lower(n.name) == lowerName)
            RemoveNode(child, freed);
    }
    std::rename((ContentPath(u.fileId) + ".part").c_str(), ContentPath(u.fileId).c_str());
    Node n;
    n.id = u.fileId;
    n.parent = u.directory;
    n.isDirectory = false;
    n.owner = u.owner;
    n.name = u.name;
    n.size = u.size;
    n.createTime = n.modifyTime = 45100;
    const Node& dir = nodes_.at(u.directory);
    n.share = dir.share;
    n.allUsers = dir.allUsers;
    n.users = dir.users;
    nodes_[u.fileId] = n;
    nodes_[u.directory].children.insert(u.fileId);
    byUrlPath_[NWDDownloadUrl("", u.fileId)] = u.fileId;
}

// Looks only at direct children and compares the GBK bytes exactly, so case matters here, unlike
// in the replacement of uploads.
uint32_t LoopbackDiskServer::FindFile(const std::string& owner, uint32_t directoryId, const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(owner);
    if (directoryId == 0)
        directoryId = roots_.at(key);
    auto dir = nodes_.find(directoryId);
    if (dir == nodes_.end())
        return 0;
    const std::string gbk = platform::Utf8ToGbk(name);
    for (uint32_t child : dir->second.children)
        if (!nodes_.at(child).isDirectory && nodes_.at(child).name == gbk)
            return child;
    return 0;
}

uint32_t LoopbackDiskServer::FindDirectory(const std::string& owner, uint32_t directoryId, const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const std::string key = Lower(owner);
    if (directoryId == 0)
        directoryId = roots_.at(key);
    auto dir = nodes_.find(directoryId);
    if (dir == nodes_.end())
        return 0;
    const std::string gbk = platform::Utf8ToGbk(name);
    for (uint32_t child : dir->second.children)
        if (nodes_.at(child).isDirectory && nodes_.at(child).name == gbk)
            return child;
    return 0;
}

// ---- HTTP ----

void LoopbackDiskServer::HttpLoop(int fd)
{
    std::string request;
    char chunk[4096];
    // Reads up to the blank line that ends the headers; the size limit stops a request that never
    // sends one.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return;
        }
        request.append(chunk, static_cast<size_t>(n));
    }
    ++httpRequests_;
    std::string path;
    // Takes the text between "GET " and the next space. Other methods leave the path empty and so
    // end in a 404.
    if (request.rfind("GET ", 0) == 0) {
        size_t end = request.find(' ', 4);
        path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    }
    const std::string prefix = "/disk";
    uint32_t id = 0;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        if (path.rfind(prefix, 0) == 0) {
            auto it = byUrlPath_.find(path.substr(prefix.size()));
            if (it != byUrlPath_.end() && nodes_.count(it->second)) {
                id = it->second;
                found = true;
            }
        }
    }
    // Opened after the mutex is released; once open, the file stays readable even if its node is
    // deleted during the transfer.
    int file = found ? ::open(ContentPath(id).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (file < 0) {
        const std::string r = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        WriteAll(fd, r.data(), r.size());
        ::close(fd);
        return;
    }
    const off_t size = ::lseek(file, 0, SEEK_END);
    ::lseek(file, 0, SEEK_SET);
    // Content-Length gives the full size even when a cut is set, which lets the client notice that
    // the body stopped early.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    WriteAll(fd, head.data(), head.size());
    int64_t limit = httpCutAfter_.load();
    int64_t sent = 0;
    std::vector<char> block(256 * 1024);
    while (!stopping_.load()) {
        size_t want = block.size();
        // A negative limit means no cut. With a limit of 300000, the reads ask for 262144 and then
        // 37856 bytes, and the next want is 0.
        if (limit >= 0)
            want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), limit - sent));
        if (want == 0)
            break;
        ssize_t n = ::read(file, block.data(), want);
        if (n <= 0)
            break;
        if (!WriteAll(fd, block.data(), static_cast<size_t>(n)))
            break;
        sent += n;
    }
    ::close(file);
    if (httpHoldOpen_.load() && limit >= 0) {
        // Stall: wait until the client gives up (or the server stops).
        while (!stopping_.load()) {
            pollfd p { fd, POLLIN, 0 };
            // The short timeout lets the loop notice Stop. A recv of 0 or less means the client
            // has left; anything it sends meanwhile is discarded.
            if (::poll(&p, 1, 20) > 0) {
                char c;
                if (::recv(fd, &c, 1, 0) <= 0) {
                    ++httpLeft_;
                    break;
                }
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int LoopbackDiskServer::OpenUploads() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(uploads_.size());
}

void LoopbackDiskServer::SetShare(uint32_t id, bool share, bool allUsers, const std::string& users)
{
    std::lock_guard lock(mutex_);
    // An unknown ID throws std::out_of_range here, while ShareOf returns an unshared state for
    // one.
    Node& n = nodes_.at(id);
    n.share = share;
    // Keeps the three fields consistent: allUsers needs share, and a user list is kept only when
    // sharing with named users.
    n.allUsers = share && allUsers;
    n.users = share && !allUsers ? users : std::string();
}

LoopbackDiskServer::ShareState LoopbackDiskServer::ShareOf(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(id);
    if (it == nodes_.end())
        return {};
    return { it->second.share, it->second.allUsers, it->second.users };
}

} // namespace talvane::test
