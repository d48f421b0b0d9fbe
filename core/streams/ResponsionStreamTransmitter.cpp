/*
 * Sends and receives files block by block over a connection, with one block in flight per stream.
 * The receiver writes each block at its offset and acknowledges the offset that comes next; that
 * acknowledgement makes the sender read and send the following block, until the offset reaches the
 * size. The registry owns the transmitters through its own-ID list and finds the target of an
 * incoming frame through the peer-ID list, which holds plain pointers. Uploads may be advanced on
 * the receive thread, so both lists change under lock_, and a stream must be added and registered
 * by peer ID before frames reach it.
 */
#include "core/streams/ResponsionStreamTransmitter.h"

#include "platform/Log.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/common/TalvaneTypes.h"
#include "platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane {

namespace responsion {

// On success the caller owns the descriptor and Size is set; every failure throws, with nothing
// left open.
int OpenForReading(const std::string& Path, int64_t& Size)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ETalvaneError("Cannot open file " + Path + ": " + std::strerror(errno));
    // The descriptor is examined, not the path, so the size and type belong to the very file that
    // was opened.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ETalvaneError("Not a file: " + Path);
    }
    Size = st.st_size;
    return fd;
}

// Failure comes back as -1 with errno set, not as an exception. An existing file is emptied at
// once, so a check such as TargetBusy has to come before this call.
int CreateForWriting(const std::string& Path)
{
    // A received file never carries the executable bit; an existing link is not followed.
    return ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Both separators count, whatever system the path came from: "C:\docs\a.txt" gives "a.txt". A path
// ending in a separator gives an empty name, which IsPlainFileName refuses.
std::string ExtractFileName(const std::string& Path)
{
    const size_t cut = Path.find_last_of("/\\");
    return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

bool IsPlainFileName(const std::string& Name)
{
    if (Name.empty() || Name == "." || Name == "..")
        return false;
    // The bytes are taken as unsigned: as signed values, those of non-ASCII characters would be
    // negative and fail the test against 0x20.
    for (unsigned char c : Name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

// Paths are compared as text, and only receivers with an open file count; an upload reading the
// same path does not make it busy.
bool TargetBusy(const TResponsionStreamRegistry& Registry, const std::string& Path)
{
    for (auto* t : Registry.GetTransmittersByOwnId())
        if (t->IsReceiver && t->FileOpen() && t->GetLocalFileName() == Path)
            return true;
    return false;
}

} // namespace responsion

// ---- registry -----------------------------------------------------------------------

TResponsionStreamRegistry::~TResponsionStreamRegistry()
{
    // The plain pointers go first, before the objects they point to are destroyed.
    byPeer_.clear();
    byOwn_.clear();
}

TResponsionStreamTransmitter* TResponsionStreamRegistry::FindByOwnId(uint32_t Id) const
{
    for (const auto& [id, t] : byOwn_)
        if (id == Id)
            return t.get();
    return nullptr;
}

// Takes no lock itself: HandleAckOnReadThread calls it with lock_ already held.
TResponsionStreamTransmitter* TResponsionStreamRegistry::FindByPeerId(uint32_t Id) const
{
    for (const auto& [id, t] : byPeer_)
        if (id == Id)
            return t;
    return nullptr;
}

// The peer chose this ID, so it may clash with one in the list; then the list stays as it was and
// the caller gets false.
bool TResponsionStreamRegistry::RegisterByPeerId(uint32_t Id, TResponsionStreamTransmitter* Transmitter)
{
    if (FindByPeerId(Id))
        return false;
    std::lock_guard lock(lock_);
    byPeer_.emplace_back(Id, Transmitter);
    return true;
}

// The result is a copy of the list, so adding or freeing streams does not disturb a loop over it,
// but the pointers own nothing and dangle once their stream is freed.
std::vector<TResponsionStreamTransmitter*> TResponsionStreamRegistry::GetTransmittersByOwnId() const
{
    std::vector<TResponsionStreamTransmitter*> out;
    for (const auto& [id, t] : byOwn_)
        out.push_back(t.get());
    return out;
}

std::vector<TResponsionStreamTransmitter*> TResponsionStreamRegistry::GetTransmittersByPeerId() const
{
    std::vector<TResponsionStreamTransmitter*> out;
    for (const auto& [id, t] : byPeer_)
        out.push_back(t);
    return out;
}

// Destroys the transmitter, so the caller's pointer is dead afterwards. A pointer that is not in
// the own-ID list is ignored.
void TResponsionStreamRegistry::Free(TResponsionStreamTransmitter* Transmitter)
{
    auto it = std::find_if(byOwn_.begin(), byOwn_.end(), [&](const auto& e) { return e.second.get() == Transmitter; });
    if (it == byOwn_.end())
        return;
    std::unique_ptr<TResponsionStreamTransmitter> owned;
    {
        std::lock_guard lock(lock_);
        byPeer_.erase(std::remove_if(byPeer_.begin(), byPeer_.end(), [&](const auto& e) { return e.second == Transmitter; }),
            byPeer_.end());
        // Ownership moves to a local so that the destructor, which closes the file, runs after the
        // lock is released.
        owned = std::move(it->second);
        byOwn_.erase(it);
    }
    // Out of every list: the receive thread can no longer reach it.
    owned.reset();
}

// Walks from the back because Free erases entry i: the entries below it, still to be visited, keep
// their indexes.
void TResponsionStreamRegistry::PurgeIdle()
{
    // Every transmitter is in the own-ID list; freeing one takes it out of both lists.
    for (size_t i = byOwn_.size(); i-- > 0;) {
        if (i >= byOwn_.size())
            continue;
        auto* t = byOwn_[i].second.get();
        // The tick before the clock: an upload's receive thread may move it meanwhile.
        const platform::Tick last = t->LastActivityTick;
        if (platform::TickDiff(platform::GetTickCount64(), last) > kIdleMs)
            Free(t);
    }
}

void TResponsionStreamRegistry::FreeAll()
{
    // Free sends nothing to the peer, so these streams are cancelled first, while they can still
    // send the cancel frame.
    for (auto* t : GetTransmittersByOwnId())
        if (t->AnsweredOnReadThread())
            t->Cancel();
    while (!byOwn_.empty())
        Free(byOwn_.back().second.get());
    std::lock_guard lock(lock_);
    byPeer_.clear();
}

// Draws again while the ID belongs to a stream in the own-ID list. The ID is not reserved until
// Add puts the transmitter there.
uint32_t TResponsionStreamRegistry::NewId() const
{
    for (;;) {
        const uint32_t id = RandomId32();
        if (!FindByOwnId(id))
            return id;
    }
}

TResponsionStreamTransmitter* TResponsionStreamRegistry::Add(std::unique_ptr<TResponsionStreamTransmitter> Transmitter)
{
    auto* raw = Transmitter.get();
    std::lock_guard lock(lock_);
    byOwn_.emplace_back(raw->Id, std::move(Transmitter));
    return raw;
}

void TResponsionStreamRegistry::HandleData(const TFrame& Frame)
{
    auto r = Frame.Reader();
    const uint32_t sender = r.U32();
    const int64_t offset = r.I64();
    const uint16_t count = r.U16();
    // The count comes from the peer; without this check OnData would read past the end of the
    // frame.
    if (count > r.Remaining())
        throw TProtocolError("stream block shorter than its count");
    auto* t = FindByPeerId(sender);
    if (!t || !t->IsReceiver)
        return;
    t->OnData(offset, Frame.Body.data() + r.Position(), count);
}

void TResponsionStreamRegistry::HandleAck(const TFrame& Frame)
{
    auto r = Frame.Reader();
    const uint32_t sender = r.U32();
    const int64_t next = r.I64();
    auto* t = FindByPeerId(sender);
    if (!t || t->IsReceiver)
        return;
    t->OnAck(next);
}

// True means the acknowledgement is dealt with; false leaves it to HandleAck. The lock is held
// throughout, so Free cannot destroy the stream while its block is being sent.
bool TResponsionStreamRegistry::HandleAckOnReadThread(const uint8_t* Body, size_t Length)
{
    TFrameReader r(Body, Length);
    const uint32_t sender = r.U32();
    const int64_t next = r.I64();
    std::lock_guard lock(lock_);
    auto* t = FindByPeerId(sender);
    if (!t || t->IsReceiver || !t->AnsweredOnReadThread())
        return false;
    if (next != t->inFlightEnd_)
        return true;   // not the block in flight: ignored, as on the main thread
    const platform::Tick now = platform::GetTickCount64();
    // The last acknowledgement leads to Complete, which frees the stream, and a due progress
    // report runs a callback; both are left to the main thread.
    if (next == t->Size || platform::TickDiff(now, t->LastProgressTick) > TResponsionStreamTransmitter::kProgressEveryMs)
        return false;
    try {
        t->SendBlock(next);
    } catch (...) {
        // As on the main thread: the stream stalls and the idle purge ends it.
        platform::LogCaught(platform::LogLevel::Warning, "disk", "sending the next block of an upload");
        return true;
    }
    t->LastActivityTick = now;
    return true;
}

// ---- transmitter --------------------------------------------------------------------

TResponsionStreamTransmitter::TResponsionStreamTransmitter(TResponsionStreamRegistry& Registry,
    TBlockingTCPClient* Connection, bool IsReceiver, uint32_t PeerId, int64_t Size, int Fd)
    : Connection(Connection)
    , Registry(Registry)
    , fd_(Fd)
{
    Id = Registry.NewId();
    this->IsReceiver = IsReceiver;
    Stopped = false;
    LastProgressTick = platform::GetTickCount64();
    this->Size = Size;
    // A sender does not know the peer's ID yet; Started fills it in when the peer answers.
    this->PeerId = IsReceiver ? PeerId : 0;
    LastActivityTick = platform::GetTickCount64();
}

TResponsionStreamTransmitter::~TResponsionStreamTransmitter()
{
    CloseFile();
}

void TResponsionStreamTransmitter::CloseFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TResponsionStreamTransmitter::SendData(const void* Data, int Len)
{
    if (!Connection)
        return;
    // Send may encipher the buffer in place, so it gets a copy and the caller's data stays
    // unchanged.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Len);
    Connection->Send(copy.data(), Len);
}

// Loads at least Count bytes from Offset, and up to kReadAhead if the file has them, so that
// several blocks can share one read.
void TResponsionStreamTransmitter::FillReadAhead(int64_t Offset, int Count)
{
    const int64_t want = std::max<int64_t>(Count, std::min<int64_t>(kReadAhead, Size - Offset));
    readAhead_.resize(static_cast<size_t>(want));
    readAheadAt_ = Offset;
    int64_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(fd_, readAhead_.data() + done, static_cast<size_t>(want - done), Offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // The file may have shrunk since it was opened. With Count 4000 and 5000 bytes left, the
        // 5000 are kept and the loop ends; with 3000 left the block cannot be filled and this
        // throws. The buffer is cleared first, or a later SendBlock would take its unfilled part
        // for file data.
        if (n < 0 || (n == 0 && done < Count)) {
            readAhead_.clear();
            throw ETalvaneError("Cannot read the file being sent");
        }
        if (n == 0)
            break;
        done += n;
    }
    readAhead_.resize(static_cast<size_t>(done));
}

void TResponsionStreamTransmitter::SendBlock(int64_t Offset)
{
    // With BlockSize 4000 and Size 10000 the blocks start at 0, 4000 and 8000, the last holding
    // 2000 bytes. An empty file still sends one block of 0 bytes, whose acknowledgement completes
    // it. The count travels in 16 bits, so BlockSize must not exceed 65535.
    const int count = static_cast<int>(std::min<int64_t>(BlockSize, Size - Offset));
    if (count < 0 || fd_ < 0)
        return;
    if (Offset < readAheadAt_ || Offset + count > readAheadAt_ + static_cast<int64_t>(readAhead_.size()))
        FillReadAhead(Offset, count);
    const uint8_t* data = readAhead_.data() + (Offset - readAheadAt_);
    // The acknowledgement of this block must carry exactly this offset; OnAck and
    // HandleAckOnReadThread ignore others.
    inFlightEnd_ = Offset + count;
    if (Stopped)
        return;
    // Built where the last block was and sent from there (the link enciphers it in place):
    // no buffer grown and no copy made for each block.
    TFrameWriter w(mtStreamData, blockRoom_);
    w.U32(Id).I64(Offset).U16(static_cast<uint16_t>(count)).Bytes(data, static_cast<size_t>(count)).FinishInPlace();
    if (Connection)
        Connection->Send(blockRoom_.data(), static_cast<int>(blockRoom_.size()));
}

void TResponsionStreamTransmitter::DoProgress(int64_t Position)
{
    const platform::Tick now = platform::GetTickCount64();
    if (platform::TickDiff(now, LastProgressTick) <= kProgressEveryMs)
        return;
    if (OnProgress)
        OnProgress(*this, Position);
    // Moved on even without a callback; otherwise HandleAckOnReadThread would see a report as due
    // each time and hand every further acknowledgement to the main thread.
    LastProgressTick = now;
}

// Free destroys this object, so it comes last, and callers must return without touching a member.
// The file is closed before DoCompleted runs.
void TResponsionStreamTransmitter::Complete()
{
    CloseFile();
    TResponsionStreamRegistry& registry = Registry;
    DoCompleted();
    registry.Free(this);
}

void TResponsionStreamTransmitter::Started(uint32_t AnsweringId)
{
    PeerId = AnsweringId;
    LastActivityTick = platform::GetTickCount64();
    if (!Registry.RegisterByPeerId(AnsweringId, this)) {
        // Another stream already answers to that ID: this one cannot be told apart.
        Registry.Free(this);
        return;
    }
    // Once registered, the stream can be found by the receive thread, so the first block is sent
    // under the same lock as later ones.
    std::lock_guard lock(Registry.lock_);
    SendBlock(0);
}

void TResponsionStreamTransmitter::OnData(int64_t Offset, const uint8_t* Data, int Count)
{
    // Nothing is written outside the announced size.
    if (Offset < 0 || Offset > Size || Count > Size - Offset || fd_ < 0)
        return;
    int done = 0;
    while (done < Count) {
        const ssize_t n = ::pwrite(fd_, Data + done, static_cast<size_t>(Count - done), Offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ETalvaneError("Cannot write the received file");
        done += static_cast<int>(n);
    }
    // A stopped receiver still writes a block that was under way but no longer acknowledges it, so
    // the sender gets no cue for another.
    if (!Stopped) {
        auto ack = TFrameWriter(mtStreamAck).U32(Id).I64(Offset + Count).Finish();
        SendData(ack.data(), static_cast<int>(ack.size()));
    }
    LastActivityTick = platform::GetTickCount64();
    DoProgress(Offset + Count);
    if (Offset + Count == Size)
        Complete();
}

void TResponsionStreamTransmitter::OnAck(int64_t Next)
{
    {
        std::lock_guard lock(Registry.lock_);
        // Only the acknowledgement of the block in flight moves the stream on.
        if (Next != inFlightEnd_)
            return;
        if (Next != Size) {
            SendBlock(Next);
            LastActivityTick = platform::GetTickCount64();
        }
    }
    // Outside the lock, because Complete calls Free, which takes lock_ itself.
    if (Next == Size) {
        Complete();
        return;
    }
    DoProgress(Next);
}

// Stops further blocks and acknowledgements and tells the peer, but leaves the transmitter in the
// registry; freeing it is a separate step.
void TResponsionStreamTransmitter::Cancel()
{
    Stopped = true;
    DoCanceled();
    auto frame = TFrameWriter(mtCancelStream).U32(Id).Finish();
    SendData(frame.data(), static_cast<int>(frame.size()));
}

} // namespace talvane
