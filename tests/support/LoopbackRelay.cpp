/*
 * Forwards peer frames between logged-in connections and plays the server's part in block-by-block
 * uploads and downloads. The constructor hangs handlers on the server. A relayed frame has its
 * target login read, the target looked up through a thread's cache, then the bound tables, then
 * the connections' login values, and goes on under the sender's login. Streams live in streams_
 * under mutex_: a push is recorded and announced, the client's answer starts the first block and
 * each acknowledgement draws the next, while an upload is recorded, answered and filled block by
 * block. Changes signal changed_, on which WaitStream sleeps.
 */
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackTargetCache.h"

#include "platform/Encoding.h"

#include "core/contacts/TalvaneLists.h"
#include "core/net/Wmd5.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace loopback {

using namespace talvane;

namespace {
std::string Lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can give.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
// Numbers the relays from 1, so that a target a thread remembered for one relay is not taken for
// another's, even if both lived at the same address.
std::atomic<uint64_t> gRelays { 0 };

// A reader thread's last relay target, and its own connection's login: every block of a
// stream comes from one sender, and looking that up took a lock a frame.
thread_local TTargetCache tRelayTarget;
// Holds good while both the connection and the version of its values match; RelayFrame reads the
// login again when either differs.
struct TRelayMemory {
    const TLoopbackConnection* from = nullptr;
    uint64_t fromVersion = 0;
    std::string sender;
};
thread_local TRelayMemory tRelay;
} // namespace

TLoopbackRelay::TLoopbackRelay(TLoopbackServer& server, TRelayOptions options)
    : server_(server)
    , strip_(options.StripOfferAddresses)
    , instance_(++gRelays)
{
    // Zeroed limits would drop the first frame of each type, so all start at the value that means
    // no limit.
    for (auto& limit : limit_)
        limit = SIZE_MAX;
    if (options.BindOnLogin) {
        server_.On(mtLogin, [this](TLoopbackConnection& c, const TReceivedFrame& f) {
            auto r = f.Reader();
            // Steps over the four bytes before the login name.
            r.U32();
            Bind(c, r.ShortString());
        });
    }
    for (uint8_t type : kDefaultPeerTypes)
        server_.On(type, [this](TLoopbackConnection& c, const TReceivedFrame& f) { RelayFrame(c, f); });
    for (uint8_t type : { mtHeadImageResponse, mtFileResponse, mtTeamFaceResponse })
        server_.On(type, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnAnswer(c, f); });
    for (uint8_t type : { mtHeadImageRequest, mtTeamFaceRequest })
        server_.On(type, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnUploadRequest(c, f); });
    server_.On(mtStreamData, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnData(c, f); });
    server_.On(mtStreamAck, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnAck(c, f); });
    server_.On(mtCancelStream, [this](TLoopbackConnection& c, const TReceivedFrame& f) { OnCancel(c, f); });
}

TLoopbackRelay::~TLoopbackRelay()
{
    // A destructor's body runs before the members are destroyed, so a handler still finishing
    // finds mutex_ and streams_ in place.
    server_.Stop();
}

// Binding a login again moves the name to the new connection. The version goes up after both
// tables have changed, under the same lock, which makes targets cached under the old version
// stale.
void TLoopbackRelay::Bind(TLoopbackConnection& connection, const std::string& login)
{
    connection.SetValue("login", login);
    const int id = connection.Id();
    // Handlers get a plain reference, so the shared pointer is fetched by ID. If none is found,
    // bound_ keeps an empty pointer and FindConnectionOf falls back to the ID.
    auto bound = server_.FindConnection([id](TLoopbackConnection& c) { return c.Id() == id; });
    std::lock_guard lock(mutex_);
    logins_[Lower(login)] = id;
    bound_[Lower(login)] = bound;
    ++boundVersion_;
    changed_.notify_all();
}

std::shared_ptr<TLoopbackConnection> TLoopbackRelay::ConnectionOf(const std::string& login) const
{
    bool bound = false;
    return FindConnectionOf(login, bound);
}

// Tries the weak pointer kept by Bind, then a walk by the bound ID, then a walk by login value. ID
// 0 stands for no binding. A bound login whose connection has closed does not reach the last step,
// so another session carrying the same login value is not found until it is bound.
std::shared_ptr<TLoopbackConnection> TLoopbackRelay::FindConnectionOf(const std::string& login, bool& bound) const
{
    bound = true;
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        const std::string key = Lower(login);
        auto it = logins_.find(key);
        if (it != logins_.end())
            id = it->second;
        auto b = bound_.find(key);
        if (b != bound_.end())
            if (auto c = b->second.lock(); c && c->Id() == id && c->IsOpen())
                return c;
    }
    if (id != 0)
        return server_.FindConnection([id](TLoopbackConnection& c) { return c.Id() == id && c.IsOpen(); });
    // A session the login server side bound (its "login" value).
    bound = false;
    return server_.FindConnection([&](TLoopbackConnection& c) { return c.IsOpen() && SameText(c.Value("login"), login); });
}

std::shared_ptr<TLoopbackConnection> TLoopbackRelay::TargetOf(const std::string& login) const
{
    // The version is read before the lookup. If a Bind comes in between, the result is kept under
    // the old number and the next frame looks it up again.
    return tRelayTarget.Lookup(instance_, boundVersion_.load(), login, [&] {
        bool bound = false;
        auto to = FindConnectionOf(login, bound);
        // Kept only when the table named it: a login value can change without a Bind.
        return std::pair(to, to && bound);
    });
}

// Polls because a login value can be set without a Bind, and that signals nothing on changed_. The
// login is looked up at least once, even with a timeout of 0.
bool TLoopbackRelay::WaitBound(const std::string& login, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ConnectionOf(login)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t TLoopbackRelay::Relayed(uint8_t type) const { return relayed_[type].Value.load(); }

// RelayFrame drops a held frame without counting or queueing it, so clearing the hold does not
// deliver it later.
void TLoopbackRelay::SetHold(uint8_t type, bool hold) { held_[type] = hold; }

void TLoopbackRelay::RelayFrame(TLoopbackConnection& from, const TReceivedFrame& frame)
{
    auto r = frame.Reader();
    // The reader then stands just past the target's name; what follows is forwarded unchanged
    // unless it is an offer to strip.
    const std::string target = r.ShortStringRaw();
    // The rest goes on as it came (no copy), but for an offer whose addresses are stripped.
    const uint8_t* restData = frame.Body.data() + r.Position();
    size_t restSize = r.Remaining();
    std::string rest;
    if (frame.Type == mtBoxTCPOffer && strip_) {
        rest = r.RestRaw();
        // Keep the IDs and the user-box byte; drop the addresses and ports.
        TFrameReader o(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
        TFrameWriter w(0);
        w.U32(o.U32());
        const uint8_t initiator = o.Byte();
        w.Byte(initiator);
        // An initiator byte other than 1 is followed by one more ID, which has to be copied for
        // the later fields to line up.
        if (initiator != 1)
            w.U32(o.U32());
        o.ShortStringRaw();
        const uint8_t ports = o.Byte();
        // Ports take two bytes each, so a count of 3 skips 6 bytes and leaves the reader on the
        // user-box byte.
        o.Skip(2u * ports);
        w.ShortStringRaw("").Byte(0).Byte(o.Byte());
        auto built = w.Finish();
        // Finish puts a frame header in front, and only the body is wanted here; the type 0 given
        // to the writer goes away with it.
        rest.assign(built.begin() + kFrameHeaderSize, built.end());
        restData = reinterpret_cast<const uint8_t*>(rest.data());
        restSize = rest.size();
    }
    TRelayMemory& m = tRelay;
    // The version is taken before the login is read, so a change in between leaves the older
    // version here and the next frame reads the login again.
    if (const uint64_t version = from.ValuesVersion(); m.from != &from || m.fromVersion != version) {
        m.sender = from.Value("login");
        m.from = &from;
        m.fromVersion = version;
    }
    const std::string& sender = m.sender;
    auto to = TargetOf(target);
    // With a limit of 3, frames arriving at counts 0, 1 and 2 pass and the next, at count 3, is
    // dropped.
    if (held_[frame.Type] || relayed_[frame.Type].Value.load(std::memory_order_relaxed) >= limit_[frame.Type].load(std::memory_order_relaxed))
        return;
    // Counted before the target is checked: a frame for an absent login, or from a connection
    // without one, still counts and uses up the limit.
    ++relayed_[frame.Type].Value;
    if (!to || sender.empty())
        return;
    // Built in the target's queue: every block of a relayed stream passes here.
    TLoopbackConnection::RelayFrameAfterRead(to, frame.Type, sender, restData, restSize);
    // A waiter that counted itself after this looks at the counts after they moved.
    if (waiters_.load()) {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
}

// Returns 0 when the login has no open connection; server IDs start well above that.
uint32_t TLoopbackRelay::Push(const std::string& login, uint8_t kind, const std::string& name, uint8_t imageKind, const Bytes& data)
{
    auto c = ConnectionOf(login);
    if (!c)
        return 0;
    TServedStream s;
    s.ConnectionId = c->Id();
    s.Kind = kind;
    s.ServerSends = true;
    s.Data = data;
    s.Size = static_cast<int64_t>(data.size());
    s.Name = name;
    {
        // The stream is stored before its request is sent, because the client's answer arrives on
        // another thread and OnAnswer ignores IDs it cannot find.
        std::lock_guard lock(mutex_);
        s.ServerId = nextServerId_++;
        streams_[s.ServerId] = s;
    }
    Bytes frame;
    // Head images put the MD5, image kind, size and ID before the name; the other kinds start with
    // the name. OnUploadRequest reads the same two layouts.
    if (kind == mtHeadImageRequest) {
        const MD5Digest digest = MD5OfString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        frame = TFrameWriter(kind).Bytes(digest.data(), digest.size()).Byte(imageKind).I64(s.Size).U32(s.ServerId).ShortString(name).Finish();
    } else {
        frame = TFrameWriter(kind).ShortString(name).I64(s.Size).U32(s.ServerId).Finish();
    }
    c->SendFrame(frame);
    return s.ServerId;
}

uint32_t TLoopbackRelay::PushFile(const std::string& login, const std::string& name, const Bytes& data)
{
    return Push(login, mtFileRequest, name, 0, data);
}

uint32_t TLoopbackRelay::PushTeamFace(const std::string& login, const std::string& name, const Bytes& data)
{
    return Push(login, mtTeamFaceRequest, name, 0, data);
}

uint32_t TLoopbackRelay::PushHeadImage(const std::string& login, const std::string& owner, uint8_t kind, const Bytes& data)
{
    return Push(login, mtHeadImageRequest, owner, kind, data);
}

// Called with mutex_ held, as s lies in streams_. Data of 5000 bytes goes out as 2048 at offset 0,
// 2048 at 2048 and 904 at 4096. Empty data still gives one block of 0 bytes, whose acknowledgement
// completes the stream.
void TLoopbackRelay::SendBlock(TLoopbackConnection& c, TServedStream& s, int64_t offset)
{
    const int count = static_cast<int>(std::min<int64_t>(2048, s.Size - offset));
    ++s.Blocks;
    s.BlockCounts.push_back(count);
    c.SendFrame(TFrameWriter(mtStreamData).U32(s.ServerId).I64(offset).U16(static_cast<uint16_t>(count))
                    .Bytes(s.Data.data() + offset, static_cast<size_t>(count)).Finish());
}

void TLoopbackRelay::OnAnswer(TLoopbackConnection& c, const TReceivedFrame& f)
{
    auto r = f.Reader();
    const uint32_t serverId = r.U32();
    // Only a head-image answer carries this status byte; anything but 1 means the client declined,
    // and the stream stays without a client ID or blocks.
    if (f.Type == mtHeadImageResponse && r.Byte() != 1)
        return;
    const uint32_t clientId = r.U32();
    std::lock_guard lock(mutex_);
    auto it = streams_.find(serverId);
    if (it == streams_.end() || !it->second.ServerSends)
        return;
    it->second.ClientId = clientId;
    // The client ID is kept even when stalled. Clearing the stall sends nothing by itself; blocks
    // go out only from here and from OnAck.
    if (!stall_)
        SendBlock(c, it->second, 0);
    changed_.notify_all();
}

void TLoopbackRelay::OnAck(TLoopbackConnection& c, const TReceivedFrame& f)
{
    auto r = f.Reader();
    const uint32_t clientId = r.U32();
    const int64_t next = r.I64();
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : streams_) {
        // Clients choose their own IDs and two of them may pick the same one, so the connection
        // has to match as well.
        if (!s.ServerSends || s.ClientId != clientId || s.ConnectionId != c.Id())
            continue;
        // The acknowledgement names the next offset wanted: for 5000 bytes, 4096 draws the last
        // block and 5000 completes the stream.
        if (next == s.Size)
            s.Completed = true;
        else if (!stall_ && next < s.Size)
            SendBlock(c, s, next);
        changed_.notify_all();
        return;
    }
}

void TLoopbackRelay::OnUploadRequest(TLoopbackConnection& c, const TReceivedFrame& f)
{
    auto r = f.Reader();
    TServedStream s;
    s.ConnectionId = c.Id();
    s.Kind = f.Type;
    if (f.Type == mtHeadImageRequest) {
        s.Digest = r.Bytes(16);
        s.ImageKind = r.Byte();
        s.Size = r.I64();
        s.ClientId = r.U32();
        s.Name = r.ShortString();
    } else {
        s.Name = r.ShortString();
        s.Size = r.I64();
        s.ClientId = r.U32();
    }
    Bytes answer;
    TUploadCheck check;
    {
        // The check is copied under the lock but called without it, so it may use relay methods
        // that take mutex_. The stream is not in streams_ yet at that point.
        std::lock_guard lock(mutex_);
        s.ServerId = nextServerId_++;
        check = headImageCheck_;
    }
    std::string refusal;
    if (f.Type == mtHeadImageRequest) {
        // The switch goes before the check, which is then not called. Team faces are not subject
        // to either.
        if (refuseHeadImages_)
            refusal = "refused";
        else if (check)
            refusal = check(c, s);
    }
    {
        std::lock_guard lock(mutex_);
        // A refused upload is recorded but never takes blocks.
        s.Refused = !refusal.empty();
        // Stored before the answer goes out, so that the client's first block finds its stream.
        streams_[s.ServerId] = s;
        changed_.notify_all();
    }
    if (f.Type == mtHeadImageRequest) {
        if (!refusal.empty())
            answer = TFrameWriter(mtHeadImageResponse).U32(s.ClientId).Byte(0).Bytes(platform::Utf8ToGbkLenient(refusal)).Finish();
        else
            answer = TFrameWriter(mtHeadImageResponse).U32(s.ClientId).Byte(1).U32(s.ServerId).Finish();
    } else {
        answer = TFrameWriter(mtTeamFaceResponse).U32(s.ClientId).U32(s.ServerId).Finish();
    }
    c.SendFrame(answer);
}

void TLoopbackRelay::OnData(TLoopbackConnection& c, const TReceivedFrame& f)
{
    auto r = f.Reader();
    const uint32_t clientId = r.U32();
    const int64_t offset = r.I64();
    const uint16_t count = r.U16();
    const std::string data = r.Bytes(count);
    TUploadDone done;
    TServedStream finished;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, s] : streams_) {
            if (s.ServerSends || s.Refused || s.ClientId != clientId || s.ConnectionId != c.Id())
                continue;
            // An upload is small and announced: nothing past its size is kept.
            if (offset < 0 || offset + count > s.Size)
                return;
            // Data grows to the furthest byte received; a gap is filled with zeros and a repeated
            // block overwrites its own place.
            if (s.Data.size() < static_cast<size_t>(offset + count))
                s.Data.resize(static_cast<size_t>(offset + count));
            std::copy(data.begin(), data.end(), s.Data.begin() + offset);
            ++s.Blocks;
            s.BlockCounts.push_back(count);
            // Reaching the announced size completes the upload: for 3000 bytes, 952 at offset
            // 2048. The Completed test keeps a repeated last block from running the callback
            // twice.
            if (offset + count == s.Size && !s.Completed) {
                s.Completed = true;
                done = uploadDone_;
                finished = s;
            }
            // A stall withholds only the acknowledgement; the block is already stored and counted.
            if (!stall_)
                c.SendFrame(TFrameWriter(mtStreamAck).U32(s.ServerId).I64(offset + count).Finish());
            changed_.notify_all();
            break;
        }
    }
    // Runs after mutex_ is released and on a copy, so the callback may call Push or Stream. It is
    // empty unless this block completed an upload.
    if (done)
        done(c, finished);
}

void TLoopbackRelay::SetHeadImageCheck(TUploadCheck check)
{
    // OnUploadRequest copies the check on reader threads, so replacing it needs the lock; a
    // request already past that copy still uses the old one.
    std::lock_guard lock(mutex_);
    headImageCheck_ = std::move(check);
}

void TLoopbackRelay::SetOnUploadCompleted(TUploadDone done)
{
    std::lock_guard lock(mutex_);
    uploadDone_ = std::move(done);
}

// Marks pushes and uploads alike. The mark is a record only: OnAck and OnData do not look at it.
void TLoopbackRelay::OnCancel(TLoopbackConnection& c, const TReceivedFrame& f)
{
    auto r = f.Reader();
    const uint32_t clientId = r.U32();
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : streams_)
        if (s.ClientId == clientId && s.ConnectionId == c.Id())
            s.Canceled = true;
    changed_.notify_all();
}

std::optional<TServedStream> TLoopbackRelay::Stream(uint32_t serverId) const
{
    std::lock_guard lock(mutex_);
    auto it = streams_.find(serverId);
    if (it == streams_.end())
        return std::nullopt;
    return it->second;
}

std::optional<TServedStream> TLoopbackRelay::UploadOf(uint8_t kind, size_t index) const
{
    std::lock_guard lock(mutex_);
    // The map runs by server ID, which is the order the requests were numbered in. The index drops
    // only on a matching upload, refused ones included: with index 1 the first match lowers it to
    // 0 and the second is returned.
    for (const auto& [id, s] : streams_)
        if (!s.ServerSends && s.Kind == kind && index-- == 0)
            return s;
    return std::nullopt;
}

bool TLoopbackRelay::WaitStream(const std::function<bool()>& pred, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Counted before the predicate first runs, since RelayFrame signals only when it sees a
    // waiter.
    ++waiters_;
    const bool ok = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The predicate runs unlocked because it will often call Stream or UploadOf, which lock
        // mutex_ themselves and would deadlock. After a timeout it is asked once more, and that
        // answer is returned.
        lock.unlock();
        const bool ok = pred();
        lock.lock();
        return ok;
    });
    --waiters_;
    return ok;
}

} // namespace loopback
