#include "core/streams/FastStreamTransmitter.h"
#include "platform/Log.h"

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvane {

namespace {

[[noreturn]] void ThrowErrno(const std::string& What)
{
    throw std::system_error(errno, std::generic_category(), What);
}

void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool AllZero(const uint8_t* p, size_t n)
{
    // Word at a time; blocks are at most 4,096 bytes.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            return false;
    }
    for (; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// What a stored zlib stream adds to its bytes: the header, one stored block's, the checksum.
constexpr size_t kStoredStreamOverhead = 2 + 5 + 4;

// The Adler-32 of a stored block, as zlib's adler32 gives it. zlib's own goes byte by byte;
// a stored block is checksummed on both ends of every transfer of an archive, so 32 bytes
// go at a time where the processor can.
uint32_t ZlibAdler32(const uint8_t* Data, size_t Count)
{
    return static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), Data, Count));
}

#if defined(__x86_64__)
// The bytes also go to D as they are summed: a stored block is copied and checked in one
// pass over it.
__attribute__((target("ssse3"))) uint32_t Adler32CopySsse3(const uint8_t* P, uint8_t* D, size_t N)
{
    constexpr uint32_t kBase = 65521;
    // zlib's NMAX rounded down to whole 32-byte steps: the sums stay within 32 bits.
    constexpr size_t kStepsPerSpan = 5552 / 32;
    uint32_t s1 = 1, s2 = 0;
    const __m128i weightsLow = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weightsHigh = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    auto lanesSum = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    };
    while (N >= 32) {
        size_t steps = std::min(N / 32, kStepsPerSpan);
        N -= steps * 32;
        __m128i v1 = _mm_cvtsi32_si128(static_cast<int>(s1)), v2 = _mm_cvtsi32_si128(static_cast<int>(s2));
        __m128i before = zero;   // the sum of s1 as each step began
        do {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 16), b);
            D += 32;
            before = _mm_add_epi32(before, v1);
            v1 = _mm_add_epi32(v1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            v2 = _mm_add_epi32(v2, _mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(a, weightsLow), ones),
                                       _mm_madd_epi16(_mm_maddubs_epi16(b, weightsHigh), ones)));
            P += 32;
        } while (--steps);
        v2 = _mm_add_epi32(v2, _mm_slli_epi32(before, 5));
        s1 = lanesSum(v1) % kBase;
        s2 = lanesSum(v2) % kBase;
    }
    for (; N > 0; --N) {
        *D++ = *P;
        s1 += *P++;
        s2 += s1;
    }
    return (s2 % kBase) << 16 | (s1 % kBase);
}

const bool kSimdAdler = __builtin_cpu_supports("ssse3");
#endif

// Copies Count bytes to Dest (not overlapping Data) and gives their Adler-32.
uint32_t StoredCheckCopy(const uint8_t* Data, uint8_t* Dest, size_t Count)
{
#if defined(__x86_64__)
    if (kSimdAdler)
        return Adler32CopySsse3(Data, Dest, Count);
#endif
    std::memcpy(Dest, Data, Count);
    return ZlibAdler32(Dest, Count);
}

// A block in which no byte is much more common than another and no run of four bytes comes
// twice: deflate would spend a hundred times the copy finding nothing and send it stored
// anyway (already packed or enciphered files, which most small files of a folder are).
// Up to 16 KiB, where zlib puts a block of any level in one deflate block.
bool LooksIncompressible(const uint8_t* P, size_t N)
{
    if (N < 512 || N > 16384)
        return false;
    uint32_t counts[256] = {};
    for (size_t i = 0; i < N; ++i)
        ++counts[P[i]];
    // The bits a code over the byte counts would take; even random bytes come out a little
    // under 8 a byte by chance (about 184 bits over the block), which the margin allows for.
    double bits = 0;
    const double n = static_cast<double>(N);
    for (uint32_t c : counts)
        if (c)
            bits += c * std::log2(n / c);
    if (bits < 8 * n * 0.99 - 256)
        return false;
    uint16_t seen[4096] = {};   // the last position + 1 of a 4-byte run, by its hash
    size_t repeats = 0;
    for (size_t i = 0; i + 4 <= N; ++i) {
        uint32_t v;
        std::memcpy(&v, P + i, 4);
        const uint32_t h = (v * 2654435761u) >> 20;
        if (seen[h]) {
            uint32_t w;
            std::memcpy(&w, P + seen[h] - 1, 4);
            repeats += w == v;
        }
        seen[h] = static_cast<uint16_t>(i + 1);
    }
    return repeats * 64 < N;
}

// The second byte of the zlib header deflate writes at a level index: it names the level
// only (0 and 1, 2 to 5, 6, 7 to 9), and any zlib reads past it.
uint8_t ZlibHeaderLevelByte(int Index)
{
    switch (Index) {
    case clStored:
    case clFastest: return 0x01;
    case clMax: return 0xDA;
    default: return 0x9C;
    }
}

int ZlibLevel(int Level)
{
    switch (Level) {
    case clStored: return 0;
    case clFastest: return 1;
    case clMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
    }
}

std::string LoginBytes(const std::string& Login)
{
    std::string gbk;
    try {
        gbk = platform::Utf8ToGbk(Login);
    } catch (const platform::EncodingError&) {
        // Logins come from the server in GBK: one that has no GBK form cannot name a peer anyway.
        gbk = platform::Utf8ToGbkLenient(Login);
    }
    if (gbk.size() > kMaxShortString)
        gbk.resize(kMaxShortString);
    return gbk;
}

} // namespace

// =========================================================================================
// The preparing thread
// =========================================================================================

namespace {
std::atomic<int> gPreparersRunning { 0 };
}

// One sending transmitter's thread that reads and compresses an announced file's blocks while
// the announcement travels. It holds the transmitter only for a job, and ends when told,
// without anyone waiting for it.
class TBlockPreparer : public std::enable_shared_from_this<TBlockPreparer> {
public:
    struct TJob {
        std::weak_ptr<TFastStreamTransmitter> Owner;
        std::shared_ptr<TStreamFile> File;
        std::string LoginGbk;
        int Level = clDefault;
        int64_t Size = 0;
        TFastStreamTransmitter::TPreparedJob Id;
    };
    ~TBlockPreparer() { thread_.StopLater(); }
    // Throws std::system_error when no thread can be made.
    void Start()
    {
        ++gPreparersRunning;
        try {
            thread_.Start([self = shared_from_this()](const platform::HandOffChannel&) { self->Run(); }, platform::TThreadHolds::Itself);
        } catch (...) {
            --gPreparersRunning; // not running after all; the caller logs the failure
            throw;
        }
    }
    // A job not yet taken is replaced.
    void Post(TJob Job)
    {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(Job);
            hasJob_ = true;
        }
        wake_.notify_one();
    }
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            hasJob_ = false;
            job_ = TJob {};
        }
        wake_.notify_one();
        thread_.StopLater();
    }

private:
    void Run()
    {
        TBlockSender sender;
        for (;;) {
            TJob job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || hasJob_; });
                if (stop_)
                    break;
                job = std::move(job_);
                job_ = TJob {};
                hasJob_ = false;
            }
            try {
                if (auto owner = job.Owner.lock()) {
                    TFastStreamTransmitter::TPreparedBlocks blocks;
                    const uint16_t bs = job.Id.BlockSize;
                    const auto count = static_cast<uint32_t>((job.Size + bs - 1) / bs);
                    const bool ok = sender.Prepare(*job.File, job.LoginGbk, job.Id.PeerId, job.Level, count, bs, job.Size, blocks.Raw,
                        blocks.Frames);
                    blocks.Blocks = ok ? count : 0;
                    job.File.reset();
                    owner->PreparedDone(job.Id, std::move(blocks));
                }
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "preparing the blocks of an announced file");
            }
        }
        --gPreparersRunning;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    TJob job_;
    bool hasJob_ = false;
    bool stop_ = false;
    platform::OwnedThread thread_;
};

int TFastStreamTransmitter::PreparersRunning() { return gPreparersRunning.load(); }

// =========================================================================================
// Files
// =========================================================================================

TStreamFile::TStreamFile(int Fd, std::string Path)
    : fd_(Fd)
    , path_(std::move(Path))
{
}

TStreamFile::~TStreamFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::shared_ptr<TStreamFile> TStreamFile::OpenRead(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        ThrowErrno(Path);
    return std::shared_ptr<TStreamFile>(new TStreamFile(fd, Path));
}

std::shared_ptr<TStreamFile> TStreamFile::OpenWrite(const std::string& Path)
{
    // Received files never carry the executable bit.
    const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        ThrowErrno(Path);
    return std::shared_ptr<TStreamFile>(new TStreamFile(fd, Path));
}

int64_t TStreamFile::Size() const
{
    if (const int64_t known = knownSize_.load(std::memory_order_relaxed); known >= 0)
        return known;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return 0;
    return st.st_size;
}

bool TStreamFile::ReadAt(void* Data, size_t Count, int64_t Offset) const
{
    auto* p = static_cast<uint8_t*>(Data);
    while (Count > 0) {
        const ssize_t n = ::pread(fd_, p, Count, Offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        Count -= static_cast<size_t>(n);
        Offset += n;
    }
    return true;
}

void TStreamFile::WriteAt(const void* Data, size_t Count, int64_t Offset)
{
    knownSize_.store(-1, std::memory_order_relaxed);
    const auto* p = static_cast<const uint8_t*>(Data);
    while (Count > 0) {
        const ssize_t n = ::pwrite(fd_, p, Count, Offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno(path_);
        if (n == 0) {
            errno = ENOSPC;
            ThrowErrno(path_);
        }
        p += n;
        Count -= static_cast<size_t>(n);
        Offset += n;
    }
}

void TStreamFile::WriteAt(const iovec* Parts, int Count, int64_t Offset)
{
    size_t total = 0;
    for (int i = 0; i < Count; ++i)
        total += Parts[i].iov_len;
    knownSize_.store(-1, std::memory_order_relaxed);
    ssize_t n;
    do
        n = ::pwritev(fd_, Parts, Count, Offset);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        ThrowErrno(path_);
    if (static_cast<size_t>(n) == total)
        return;
    // A short write: the rest part by part.
    size_t done = static_cast<size_t>(n);
    for (int i = 0; i < Count; ++i) {
        const size_t len = Parts[i].iov_len;
        if (done >= len) {
            done -= len;
            Offset += static_cast<int64_t>(len);
            continue;
        }
        WriteAt(static_cast<const uint8_t*>(Parts[i].iov_base) + done, len - done, Offset + static_cast<int64_t>(done));
        Offset += static_cast<int64_t>(len);
        done = 0;
    }
}

void TStreamFile::Truncate(int64_t Length)
{
    knownSize_.store(-1, std::memory_order_relaxed);
    if (::ftruncate(fd_, Length) != 0)
        ThrowErrno(path_);
    knownSize_.store(Length, std::memory_order_relaxed);
}

void TStreamFile::ClearFrom(int64_t Held, int64_t Had, int64_t Length)
{
    // A file cut to nothing is written back by ext4 when it closes: a fresh file is only
    // sized, and stale bytes past the prefix are punched out where the system can.
    int64_t size = Had;
    const int64_t stale = std::min(Had, Length);
    if (stale > Held && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Held, stale - Held) != 0) {
        Truncate(Held);
        size = Held;
    }
    if (size != Length)
        Truncate(Length);
}

std::shared_ptr<TStreamFile> TStreamFile::Adopt(int Fd, std::string Path, int64_t Size)
{
    std::shared_ptr<TStreamFile> file(new TStreamFile(Fd, std::move(Path)));
    file->knownSize_.store(Size < 0 ? -1 : Size, std::memory_order_relaxed);
    return file;
}

// =========================================================================================
// Compression
// =========================================================================================

void Compress(std::vector<uint8_t>& Stream, int Level)
{
    uLongf bound = compressBound(static_cast<uLong>(Stream.size()));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, Stream.data(), static_cast<uLong>(Stream.size()), ZlibLevel(Level)) != Z_OK)
        throw TProtocolError("zlib compression failed");
    out.resize(bound);
    Stream.swap(out);
}

std::vector<uint8_t> Decompress(const uint8_t* Data, size_t Count, size_t MaxOut)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        throw TProtocolError("zlib unavailable");
    std::vector<uint8_t> out;
    uint8_t chunk[16384];
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = static_cast<uInt>(Count);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof chunk - z.avail_out;
        if (out.size() + got > MaxOut) {
            inflateEnd(&z);
            throw TProtocolError("compressed data inflates beyond its bound");
        }
        out.insert(out.end(), chunk, chunk + got);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw TProtocolError("not one complete zlib stream");
    return out;
}

TBlockDeflater::TBlockDeflater() = default;

TBlockDeflater::~TBlockDeflater()
{
    for (auto*& z : z_) {
        if (z) {
            deflateEnd(z);
            delete z;
        }
    }
}

void TBlockDeflater::Deflate(const uint8_t* Data, size_t Count, int Level, std::vector<uint8_t>& Out)
{
    const int index = std::clamp(Level, 0, 3);
    if (Count > 0 && Count <= 0xFFFF && (ZlibLevel(index) == 0 || LooksIncompressible(Data, Count))) {
        // Stored: the bytes zlib makes when it stores a block at that level (one stored
        // block), built here. Its reset clears a 64 KiB hash table for every block, though a
        // stored block never looks at it.
        const size_t start = Out.size();
        Out.resize(start + kStoredStreamOverhead + Count);
        uint8_t* o = Out.data() + start;
        const auto len = static_cast<uint16_t>(Count);
        const uint8_t head[7] = { 0x78, ZlibHeaderLevelByte(index), 0x01, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
            static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8) };
        std::memcpy(o, head, sizeof head);
        const uint32_t check = StoredCheckCopy(Data, o + sizeof head, Count);
        o += sizeof head + Count;
        for (int i = 0; i < 4; ++i)
            o[i] = static_cast<uint8_t>(check >> (24 - 8 * i));
        return;
    }
    z_stream*& z = z_[index];
    if (!z) {
        z = new z_stream {};
        if (deflateInit(z, ZlibLevel(index)) != Z_OK) {
            delete z;
            z = nullptr;
            throw TProtocolError("zlib unavailable");
        }
    } else {
        deflateReset(z);
    }
    const size_t start = Out.size();
    const size_t bound = deflateBound(z, static_cast<uLong>(Count));
    Out.resize(start + bound);
    z->next_in = const_cast<Bytef*>(Data);
    z->avail_in = static_cast<uInt>(Count);
    z->next_out = Out.data() + start;
    z->avail_out = static_cast<uInt>(bound);
    if (deflate(z, Z_FINISH) != Z_STREAM_END)
        throw TProtocolError("zlib compression failed");
    Out.resize(start + (bound - z->avail_out));
}

TBlockInflater::TBlockInflater() = default;

TBlockInflater::~TBlockInflater()
{
    if (z_) {
        inflateEnd(z_);
        delete z_;
    }
}

int TBlockInflater::Inflate(const uint8_t* Data, size_t Count, uint8_t* Out, size_t Capacity)
{
    if (Count > kStoredStreamOverhead && Data[0] == 0x78 && Data[2] == 0x01
        && (Data[1] == 0x01 || Data[1] == 0x5E || Data[1] == 0x9C || Data[1] == 0xDA)) {
        // One stored block, as stored blocks are sent (at any level's header, noise goes so
        // at every level): copied and checked here, without zlib's state machine.
        const size_t len = Data[3] | static_cast<size_t>(Data[4]) << 8;
        const size_t nlen = Data[5] | static_cast<size_t>(Data[6]) << 8;
        if ((len ^ nlen) == 0xFFFF && Count == kStoredStreamOverhead + len) {
            if (len > Capacity)
                return -1;
            const uint8_t* t = Data + 7 + len;
            const uint32_t check = static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 | static_cast<uint32_t>(t[2]) << 8 | t[3];
            // Copied while checked: a block that fails leaves bytes in Out, which the
            // caller does not use then.
            if (StoredCheckCopy(Data + 7, Out, len) != check)
                return -1;
            return static_cast<int>(len);
        }
    }
    if (!z_) {
        z_ = new z_stream {};
        if (inflateInit(z_) != Z_OK) {
            delete z_;
            z_ = nullptr;
            return -1;
        }
    } else {
        inflateReset(z_);
    }
    // One spare byte tells "exactly Capacity" from "more than Capacity".
    uint8_t spare;
    z_->next_in = const_cast<Bytef*>(Data);
    z_->avail_in = static_cast<uInt>(Count);
    z_->next_out = Out;
    z_->avail_out = static_cast<uInt>(Capacity);
    int rc = inflate(z_, Z_FINISH);
    size_t got = Capacity - z_->avail_out;
    if (rc == Z_BUF_ERROR && z_->avail_out == 0) {
        z_->next_out = &spare;
        z_->avail_out = 1;
        rc = inflate(z_, Z_FINISH);
        if (z_->avail_out == 0)
            return -1;   // longer than Capacity
    }
    if (rc != Z_STREAM_END)
        return -1;
    return static_cast<int>(got);
}

int BlockLevelFor(const std::string& Path)
{
    const auto slash = Path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot);
        if (SameText(ext, ".RAR") || SameText(ext, ".ZIP") || SameText(ext, ".JPG"))
            return clStored;
    }
    return clDefault;
}

// =========================================================================================
// Block table
// =========================================================================================

void TBlockTable::Reset(uint32_t Count, uint32_t DoneBelow)
{
    count_ = Count;
    base_ = std::min(DoneBelow, Count);
    ring_.assign(std::min<uint32_t>(Count, kSpan), 0);
}

uint8_t TBlockTable::Flags(uint32_t Block) const
{
    if (Block < base_)
        return Acknowledged | Written;
    if (!Tracked(Block))
        return 0;
    return ring_[Block % ring_.size()];
}

void TBlockTable::Set(uint32_t Block, uint8_t Flag)
{
    if (Tracked(Block))
        ring_[Block % ring_.size()] |= Flag;
}

uint32_t TBlockTable::Advance(uint8_t Flag)
{
    while (base_ < count_) {
        uint8_t& slot = ring_[base_ % ring_.size()];
        if ((slot & Flag) != Flag)
            break;
        slot = 0;   // the slot is reused by block base_ + size
        ++base_;
    }
    return base_;
}

// =========================================================================================
// Wire formats
// =========================================================================================

TFastStreamData ParseFastStreamData(const TFrame& Frame)
{
    auto r = Frame.Reader();
    TFastStreamData d;
    d.Login = r.ShortString();
    d.Id = r.U32();
    d.Block = r.U32();
    d.Data = Frame.Body.data() + r.Position();
    d.Count = r.Remaining();
    return d;
}

void ParseFastStreamAck(const TFrame& Frame, std::string& Login, uint32_t& Id, uint32_t& Block)
{
    auto r = Frame.Reader();
    Login = r.ShortString();
    Id = r.U32();
    Block = r.U32();
}

TFastStreamStart ParseFastStreamStart(const TFrame& Frame)
{
    auto r = Frame.Reader();
    TFastStreamStart s;
    s.Login = r.ShortString();
    s.Id = r.U32();
    s.BoxID = r.U32();
    s.BlockSize = r.U16();
    s.ResumeOffset = r.I64();
    return s;
}

void ParseFastStreamFinished(const TFrame& Frame, std::string& Login, uint32_t& Id)
{
    auto r = Frame.Reader();
    Login = r.ShortString();
    Id = r.U32();
}

namespace {
// Type, length, login, ID and block number: the head of a data frame, the whole of an
// acknowledgement. P has room for 12 + the login's bytes.
void PutIdBlockHead(uint8_t* P, uint8_t Type, size_t Total, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t L = std::min(LoginGbk.size(), kMaxShortString);
    P[0] = Type;
    PutU16(P + 1, static_cast<uint16_t>(Total));
    P[3] = static_cast<uint8_t>(L);
    std::memcpy(P + 4, LoginGbk.data(), L);
    PutU32(P + 4 + L, Id);
    PutU32(P + 8 + L, Block);
}

size_t IdBlockHeadSize(const std::string& LoginGbk) { return 12 + std::min(LoginGbk.size(), kMaxShortString); }

// An acknowledgement appended to Out.
void AppendFastStreamAck(std::vector<uint8_t>& Out, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t start = Out.size(), size = IdBlockHeadSize(LoginGbk);
    Out.resize(start + size);
    PutIdBlockHead(Out.data() + start, mtFastStreamAck, size, LoginGbk, Id, Block);
}

// The head of a data frame whose compressed bytes follow it up to Out's end, written at
// Start (where room for it was left).
void PutFastStreamDataHeader(std::vector<uint8_t>& Out, size_t Start, const std::string& LoginGbk, uint32_t Id, uint32_t Block)
{
    const size_t total = Out.size() - Start;
    if (total > static_cast<size_t>(kMaxFrameSize))
        throw TProtocolError("block message too long");
    PutIdBlockHead(Out.data() + Start, mtFastStreamData, total, LoginGbk, Id, Block);
}
} // namespace

std::vector<uint8_t> BuildFastStreamAck(const std::string& Login, uint32_t Id, uint32_t Block)
{
    std::vector<uint8_t> out;
    AppendFastStreamAck(out, LoginBytes(Login), Id, Block);
    return out;
}

std::vector<uint8_t> BuildFastStreamStart(const std::string& Login, uint32_t Id, uint32_t BoxID, uint16_t BlockSize, int64_t ResumeOffset)
{
    return TFrameWriter(mtFastStreamStart).ShortStringRaw(LoginBytes(Login)).U32(Id).U32(BoxID).U16(BlockSize).I64(ResumeOffset).Finish();
}

std::vector<uint8_t> BuildFastStreamFinished(const std::string& Login, uint32_t Id)
{
    return TFrameWriter(mtFastStreamFinished).ShortStringRaw(LoginBytes(Login)).U32(Id).Finish();
}

void BuildFastStreamData(std::vector<uint8_t>& Out, const std::string& LoginGbk, uint32_t Id, uint32_t Block,
    const uint8_t* Compressed, size_t Count)
{
    const size_t header = IdBlockHeadSize(LoginGbk);
    if (header + Count > static_cast<size_t>(kMaxFrameSize))
        throw TProtocolError("block message too long");
    Out.resize(header + Count);
    if (Count)
        std::memcpy(Out.data() + header, Compressed, Count);
    PutFastStreamDataHeader(Out, 0, LoginGbk, Id, Block);
}

int64_t ReadResumeOffset(TStreamFile* Resume, int64_t Size)
{
    if (!Resume)
        return 0;
    if (const int64_t had = Resume->Size(); had != 8) {
        // Overwritten and cut to 8 bytes, never to nothing: ext4 writes a file cut to nothing
        // back as it closes, and removing it at the end then waits for that write.
        const uint8_t zero[8] = {};
        try {
            Resume->WriteAt(zero, 8, 0);
            if (had > 8)
                Resume->Truncate(8);
        } catch (const std::system_error&) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "clearing a damaged resume file");
        }
        return 0;
    }
    uint8_t b[8];
    if (!Resume->ReadAt(b, 8, 0))
        return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    const auto value = static_cast<int64_t>(v);
    if (value < 0 || value > Size)
        return 0;
    return value;
}

// =========================================================================================
// Registry
// =========================================================================================

namespace {
// Link handlers outlive nothing: they reach the registry through this, which the registry
// clears (waiting for running handlers) when it goes.
struct TRegistryToken {
    std::shared_mutex Mutex;
    TFastStreamRegistry* Registry = nullptr;
};
std::mutex gTokensMutex;
std::vector<std::pair<const TFastStreamRegistry*, std::shared_ptr<TRegistryToken>>> gTokens;

std::shared_ptr<TRegistryToken> TokenOf(const TFastStreamRegistry* Registry, bool Create)
{
    std::lock_guard lock(gTokensMutex);
    for (auto& [r, t] : gTokens)
        if (r == Registry)
            return t;
    if (!Create)
        return nullptr;
    auto t = std::make_shared<TRegistryToken>();
    t->Registry = const_cast<TFastStreamRegistry*>(Registry);
    gTokens.emplace_back(Registry, t);
    return t;
}
} // namespace

TFastStreamRegistry::TFastStreamRegistry(TPtoPBoxList& Boxes, TFastStreamHost Host, TTalvaneClient* Client, TFastStreamOptions Options)
    : boxes_(Boxes)
    , host_(std::move(Host))
    , client_(Client)
    , options_(Options)
{
}

TFastStreamRegistry::~TFastStreamRegistry()
{
    FreeAll();
    if (auto token = TokenOf(this, false)) {
        {
            std::unique_lock lock(token->Mutex);
            token->Registry = nullptr;
        }
        std::lock_guard lock(gTokensMutex);
        gTokens.erase(std::remove_if(gTokens.begin(), gTokens.end(), [&](auto& e) { return e.first == this; }), gTokens.end());
    }
}

uint32_t TFastStreamRegistry::NewId() const
{
    for (;;) {
        const uint32_t id = RandomId32();
        bool used = false;
        for (auto& t : list_)
            if (t->Id == id)
                used = true;
        for (auto& e : lateEnds_)
            if (e.Id == id)
                used = true;
        for (auto& e : lateAcks_)
            if (e.Id == id)
                used = true;
        if (!used)
            return id;
    }
}

void TFastStreamRegistry::Register(const TFastStreamPtr& Transmitter)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    if (list_.size() >= kMaxTransmitters)
        throw std::runtime_error("too many block streams");
    Transmitter->Id = NewId();
    list_.push_back(Transmitter);
}

void TFastStreamRegistry::Unregister(const TFastStreamTransmitter* Transmitter)
{
    std::lock_guard lock(mutex_);
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](auto& t) { return t.get() == Transmitter; }), list_.end());
}

void TFastStreamRegistry::RenewId(TFastStreamTransmitter& Transmitter)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    Transmitter.Id = NewId();
}

void TFastStreamRegistry::ExpectLateEnd(const std::string& Login, uint32_t Id)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    if (lateEnds_.size() >= kMaxLateEnds)
        lateEnds_.pop_front();
    lateEnds_.push_back({ Login, Id });
}

bool TFastStreamRegistry::TakeLateEnd(const std::string& Login, uint32_t Id)
{
    std::lock_guard lock(mutex_);
    auto late = std::find_if(lateEnds_.begin(), lateEnds_.end(), [&](const TLateEnd& e) { return e.Id == Id && SameText(e.Login, Login); });
    if (late == lateEnds_.end())
        return false;
    lateEnds_.erase(late);
    ++LateEnds;
    return true;
}

void TFastStreamRegistry::ExpectLateAcks(const std::string& Login, uint32_t Id)
{
    if (lateAcks_.size() >= kMaxLateEnds)
        lateAcks_.pop_front();
    lateAcks_.push_back({ LoginBytes(Login), Id });
}

bool TFastStreamRegistry::LateAck(const std::string& LoginGbk, uint32_t Id) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(lateAcks_.begin(), lateAcks_.end(), [&](const TLateEnd& e) { return e.Id == Id && e.Login == LoginGbk; });
}

TFastStreamPtr TFastStreamRegistry::Find(uint32_t Id) const
{
    std::lock_guard lock(mutex_);
    for (auto& t : list_)
        if (t->Id == Id)
            return t;
    return nullptr;
}

std::vector<TFastStreamPtr> TFastStreamRegistry::GetTransmitters() const
{
    std::lock_guard lock(mutex_);
    return list_;
}

size_t TFastStreamRegistry::Count() const
{
    std::lock_guard lock(mutex_);
    return list_.size();
}

void TFastStreamRegistry::Free(const TFastStreamPtr& Transmitter)
{
    platform::AssertMainThread();
    if (Transmitter)
        Transmitter->Destroy();
}

void TFastStreamRegistry::FreeAll()
{
    platform::AssertMainThread();
    for (;;) {
        TFastStreamPtr last;
        {
            std::lock_guard lock(mutex_);
            if (list_.empty())
                return;
            last = list_.back();
        }
        last->Destroy();
        Unregister(last.get());   // in case Destroy found it gone already
    }
}

void TFastStreamRegistry::CheckTimeOuts()
{
    platform::AssertMainThread();
    for (auto& t : GetTransmitters()) {
        try {
            t->CheckTimeOut();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "trimming the received file to what is held");
        }
    }
}

void TFastStreamRegistry::HandleBlockData(const TFrame& Frame)
{
    DataArrived(Frame, nullptr);
}

void TFastStreamRegistry::HandleBlockAck(const TFrame& Frame)
{
    AckArrived(Frame, nullptr);
}

void TFastStreamRegistry::HandleLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame)
{
    if (Frame.Type == mtFastStreamData)
        DataArrived(Frame, &Box);
    else if (Frame.Type == mtFastStreamAck)
        AckArrived(Frame, &Box);
}

void TFastStreamRegistry::DataArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    // The login stays in the frame's bytes: it is converted only when it is not the peer's.
    auto r = Frame.Reader();
    const std::string login = r.ShortStringRaw();
    TFastStreamData data;
    data.Id = r.U32();
    data.Block = r.U32();
    data.Data = Frame.Body.data() + r.Position();
    data.Count = r.Remaining();
    auto t = Find(data.Id);
    if (!t || t->Direction != tdReceive || !t->FromOwnBoxRaw(ViaBox, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type,
            "block data for no receiving stream of " + platform::GbkToUtf8Lenient(login) + " on its box");
        return;
    }
    t->OnBlockData(data);
}

void TFastStreamRegistry::AckArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    auto r = Frame.Reader();
    const std::string login = r.ShortStringRaw();
    const uint32_t id = r.U32();
    const uint32_t block = r.U32();
    auto t = Find(id);
    // On a direct link the peer names this side in the frame: its box says who sent it.
    if (!t && LateAck(ViaBox ? LoginBytes(ViaBox->PeerLogin) : login, id))
        return;
    if (!t || t->Direction != tdSend || !t->FromOwnBoxRaw(ViaBox, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type,
            "acknowledgement for no sending stream of " + platform::GbkToUtf8Lenient(login) + " on its box");
        return;
    }
    t->OnBlockAck(id, block, ViaBox != nullptr);
}

void TFastStreamRegistry::HandleStartRequest(const TFrame& Frame)
{
    platform::AssertMainThread();
    const TFastStreamStart start = ParseFastStreamStart(Frame);
    auto t = Find(start.Id);
    if (!t || t->Direction != tdSend || !SameText(t->PeerLogin, start.Login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "start for no sending stream of " + start.Login);
        return;
    }
    if ((start.BlockSize != TFastStreamTransmitter::kDefaultBlockSize && start.BlockSize != TFastStreamTransmitter::kDirectBlockSize)
        || start.ResumeOffset < 0 || start.ResumeOffset > t->Size()) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "start with block size " + std::to_string(start.BlockSize) + " or resume offset " + std::to_string(start.ResumeOffset) + " out of range");
        return;
    }
    t->OnStartRequest(start, boxes_.FindBox(start.BoxID, t->PeerLogin));
}

void TFastStreamRegistry::HandleStartOnReadThread(const TFrame& Frame)
{
    const TFastStreamStart start = ParseFastStreamStart(Frame);
    if (auto t = Find(start.Id); t && t->Direction == tdSend && SameText(t->PeerLogin, start.Login)
        && start.BlockSize == TFastStreamTransmitter::kDirectBlockSize && start.ResumeOffset >= 0 && start.ResumeOffset <= t->Size()) {
        auto box = boxes_.FindBox(start.BoxID, t->PeerLogin);
        if (box && (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut) && t->StartAtOnceHere(start, box))
            return;
    }
    ToMainThreadInOrder(Frame, &TFastStreamRegistry::HandleStartRequest);
}

void TFastStreamRegistry::HandleFinishedOnReadThread(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0;
    ParseFastStreamFinished(Frame, login, id);
    if (TakeLateEnd(login, id))
        return;
    ToMainThreadInOrder(Frame, &TFastStreamRegistry::HandleFinished);
}

void TFastStreamRegistry::ToMainThreadInOrder(const TFrame& Frame, void (TFastStreamRegistry::*Handler)(const TFrame&))
{
    // Called on the main thread (a frame handed to the dispatcher there), the handler runs at
    // once; otherwise it is queued behind the frames the link handed over before.
    if (platform::IsMainThread()) {
        (this->*Handler)(Frame);
        return;
    }
    platform::Queue([token = TokenOf(this, true), Frame, Handler] {
        TFastStreamRegistry* registry;
        {
            std::shared_lock lock(token->Mutex);
            registry = token->Registry;
        }
        // Main thread: the registry goes only on this thread, so it stays for the call.
        if (!registry)
            return;
        try {
            (registry->*Handler)(Frame);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "a start or end of a block stream");
        }
    });
}

void TFastStreamRegistry::HandleFinished(const TFrame& Frame)
{
    platform::AssertMainThread();
    std::string login;
    uint32_t id = 0;
    ParseFastStreamFinished(Frame, login, id);
    if (TakeLateEnd(login, id))
        return;
    auto t = Find(id);
    if (!t || t->Direction != tdSend || !SameText(t->PeerLogin, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "end for no sending stream of " + login);
        return;
    }
    bool acksAhead;
    {
        std::lock_guard lock(t->mutex_);
        acksAhead = t->tableBuilt_ && t->table_.Base() < t->table_.Count() && !t->finished_;
    }
    if (acksAhead) {
        std::lock_guard lock(mutex_);
        ExpectLateAcks(t->PeerLogin, id);
    }
    t->DoCompletedOnce();
}

void TFastStreamRegistry::RegisterHandlers(TServerDispatcher& Dispatcher)
{
    // Data and acknowledgements of relayed boxes are taken on the thread that reads the
    // server connection, as a direct link's are on its own: the main thread carries only
    // the starts, the ends and the events.
    auto token = TokenOf(this, true);
    Dispatcher.RegisterOnReadThread(mtFastStreamData, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleBlockData(f);
    });
    Dispatcher.RegisterOnReadThread(mtFastStreamAck, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleBlockAck(f);
    });
    // A start a direct box's file fits in the window for is served on the read thread, and a
    // late end is dropped there: neither waits for the main thread, which takes the rest.
    Dispatcher.RegisterOnReadThread(mtFastStreamStart, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleStartOnReadThread(f);
    });
    Dispatcher.RegisterOnReadThread(mtFastStreamFinished, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleFinishedOnReadThread(f);
    });
    auto onLink = [token](TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleLinkFrame(Box, Frame);
    };
    boxes_.RegisterLinkHandler(mtFastStreamData, onLink);
    boxes_.RegisterLinkHandler(mtFastStreamAck, onLink);
}

// =========================================================================================
// Transmitter
// =========================================================================================

TFastStreamTransmitter::TFastStreamTransmitter(TFastStreamRegistry& Registry_, std::string PeerLogin_,
    TTransmitDirection Direction_, std::shared_ptr<TStreamFile> FileStream, int64_t Size_, uint32_t PeerId_,
    std::shared_ptr<TStreamFile> ResumeStream)
    : Direction(Direction_)
    , PeerLogin(std::move(PeerLogin_))
    , Client(Registry_.Client())
    , Registry(Registry_)
{
    batch_.resize(kReceiveBatch);
    loginGbk_ = LoginBytes(PeerLogin);
    loginGbkExact_ = platform::GbkToUtf8Lenient(loginGbk_) == PeerLogin;
    file_ = std::move(FileStream);
    if (file_) {
        if (Direction == tdReceive) {
            size_ = std::max<int64_t>(Size_, 0);
            PeerId = PeerId_;
            resume_ = std::move(ResumeStream);
            resumeOffset_ = ReadResumeOffset(resume_.get(), size_);
        } else {
            size_ = file_->Size();
        }
    }
    transferred_ = resumeOffset_;
}

TFastStreamTransmitter::~TFastStreamTransmitter()
{
    if (preparer_)
        preparer_->Stop();
}

int64_t TFastStreamTransmitter::Size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}
uint16_t TFastStreamTransmitter::BlockSize() const
{
    std::lock_guard lock(mutex_);
    return blockSize_;
}
uint32_t TFastStreamTransmitter::BlockCount() const
{
    std::lock_guard lock(mutex_);
    return table_.Count();
}
int64_t TFastStreamTransmitter::ResumeOffset() const
{
    std::lock_guard lock(mutex_);
    return resumeOffset_;
}
int64_t TFastStreamTransmitter::Transferred() const
{
    std::lock_guard lock(mutex_);
    return transferred_;
}
int64_t TFastStreamTransmitter::ContiguousBytes() const
{
    std::lock_guard lock(mutex_);
    return contiguousBytes_;
}
uint32_t TFastStreamTransmitter::FirstUnwrittenBlock() const
{
    std::lock_guard lock(mutex_);
    return table_.Base();
}
platform::Tick TFastStreamTransmitter::StartTick() const
{
    std::lock_guard lock(mutex_);
    return startTick_;
}
platform::Tick TFastStreamTransmitter::LastActivityTick() const
{
    std::lock_guard lock(mutex_);
    return lastActivityTick_;
}
bool TFastStreamTransmitter::SendThreadRunning() const
{
    std::lock_guard lock(mutex_);
    return (thread_ && !thread_->Finished()) || (sendingAtOnce_ && table_.Base() < table_.Count());
}
TPtoPBoxPtr TFastStreamTransmitter::Box() const
{
    std::lock_guard lock(mutex_);
    return box_;
}
std::shared_ptr<TStreamFile> TFastStreamTransmitter::FileStream() const
{
    std::lock_guard lock(mutex_);
    return file_;
}
std::shared_ptr<TStreamFile> TFastStreamTransmitter::ResumeStream() const
{
    std::lock_guard lock(mutex_);
    return resume_;
}

bool TFastStreamTransmitter::FromOwnBox(TTalvanePtoPBox* ViaBox, const std::string& Login) const
{
    if (ViaBox) {
        std::lock_guard lock(mutex_);
        return box_.get() == ViaBox;
    }
    // Relayed by the server, which writes the sender's login in the frame.
    return SameText(Login, PeerLogin);
}

bool TFastStreamTransmitter::FromOwnBoxRaw(TTalvanePtoPBox* ViaBox, const std::string& LoginGbk) const
{
    // The peer's own bytes name it whenever they convert back to its login exactly.
    if (!ViaBox && loginGbkExact_ && LoginGbk == loginGbk_)
        return true;
    return FromOwnBox(ViaBox, ViaBox ? std::string() : platform::GbkToUtf8Lenient(LoginGbk));
}

void TFastStreamTransmitter::ResetCounters()
{
    transferred_ = resumeOffset_;
    contiguousBytes_ = 0;
    receivedNew_ = 0;
    blocksToReceive_ = 0;
    tableBuilt_ = false;
    completing_ = false;
    batchCount_ = 0;
    startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = 0;
    windowBase_ = 0;
    inFlight_.clear();
    nextNew_ = 0;
    ++attempt_;
}

void TFastStreamTransmitter::BuildBlockTable()
{
    const uint32_t count = static_cast<uint32_t>((size_ + blockSize_ - 1) / blockSize_);
    // Only whole blocks count as held: a resume offset from an attempt with another block
    // size is taken down to this attempt's block boundary (the whole file stays whole).
    int64_t held = resumeOffset_ >= size_ ? size_ : resumeOffset_ / blockSize_ * blockSize_;
    if (Direction == tdReceive && file_) {
        // A data file shorter than what the resume file claims cannot hold those bytes.
        const int64_t had = file_->Size();
        if (had < held)
            held = 0;
        // Nothing beyond the held prefix is trusted: the rest reads as zeros (a hole) until
        // written, so blocks of zeros need no write. An empty file is not sized now: the blocks
        // written grow it, and the first block of zeros left as a hole sizes it.
        sizePending_ = had == 0 && size_ > 0;
        if (!sizePending_) {
            try {
                file_->ClearFrom(held, had, size_);
            } catch (const std::system_error&) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "sizing the received file");
            }
        }
    }
    const uint32_t doneBelow = held >= size_ ? count : static_cast<uint32_t>(held / blockSize_);
    resumeOffset_ = held;
    transferred_ = held;
    contiguousBytes_ = held;
    resumeWritten_ = held;
    resumeWrittenTick_ = platform::GetTickCount64();
    table_.Reset(count, doneBelow);
    blocksToReceive_ = count - doneBelow;
    receivedNew_ = 0;
    windowBase_ = held;
    batchCount_ = 0;
    inFlight_.clear();
    nextNew_ = doneBelow;
    tableBuilt_ = true;
}

void TFastStreamTransmitter::StartReceive()
{
    if (Direction != tdReceive || destroyed_ || finished_)
        return;
    int64_t size, resume;
    std::shared_ptr<TStreamFile> file;
    {
        std::lock_guard lock(mutex_);
        size = size_;
        resume = resumeOffset_;
        file = file_;
    }
    if (!file)
        return;
    if (size == 0 || (resume >= size && file->Size() >= size)) {
        CompleteAtOnce();
        return;
    }
    TPtoPBoxPtr box = box_;
    if (!box) {
        opening_ = true;
        box = Registry.Boxes().CreateBox(PeerLogin, false, true);
        if (!box) {
            opening_ = false;
            Abort(kDisconnectedText);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            box_ = box;
        }
        // The start waits for a direct link (or its bound), then lets it settle; the main
        // thread goes on meanwhile.
        const auto& o = Registry.Options();
        std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
        box->WhenDirectOrAfter(o.BoxWaitMs, [weak, settle = o.BoxSettleMs] {
            auto self = weak.lock();
            if (!self || !self->opening_ || self->destroyed_)
                return;
            if (settle == 0) {
                self->ContinueReceive(true);
                return;
            }
            self->openTimer_.Start(settle, [weak] {
                if (auto self = weak.lock())
                    self->ContinueReceive(true);
            });
        });
        return;
    }
    ContinueReceive(false);
}

void TFastStreamTransmitter::ContinueReceive(bool afterWait)
{
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        box = box_;
    }
    if (!box || destroyed_ || (afterWait && (!opening_ || box->Destroying())))
        return;
    const bool direct = box->Mode() == bmTCPIn || box->Mode() == bmTCPOut;
    // Small frames each way: the link must not hold them back waiting for the peer's ACK.
    if (direct)
        box->SetNoDelay(1);
    {
        std::lock_guard lock(mutex_);
        blockSize_ = direct ? kDirectBlockSize : kDefaultBlockSize;
        BuildBlockTable();
    }
    opening_ = false;
    SendStart();
}

void TFastStreamTransmitter::SendStart()
{
    uint32_t boxId;
    uint16_t bs;
    int64_t resume;
    {
        std::lock_guard lock(mutex_);
        boxId = box_ ? box_->BoxID : 0;
        bs = blockSize_;
        resume = resumeOffset_;
    }
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamStart(PeerLogin, PeerId, boxId, bs, resume));
}

void TFastStreamTransmitter::CompleteAtOnce()
{
    {
        std::lock_guard lock(mutex_);
        // The file holds exactly the announced bytes, whatever an earlier attempt left.
        if (Direction == tdReceive && file_) {
            try {
                file_->Truncate(size_);
            } catch (const std::system_error&) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "trimming a complete file");
            }
        }
        transferred_ = size_;
        contiguousBytes_ = size_;
        completing_ = true;
    }
    ended_ = true;
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamFinished(PeerLogin, PeerId));
    DoCompletedOnce();
}

void TFastStreamTransmitter::RestartReceive(int64_t NewSize, std::shared_ptr<TStreamFile> File, std::shared_ptr<TStreamFile> Resume)
{
    if (Direction != tdReceive || destroyed_)
        return;
    StopSendThread();
    {
        std::lock_guard lock(mutex_);
        file_ = std::move(File);
        resume_ = std::move(Resume);
        size_ = std::max<int64_t>(NewSize, 0);
        blockSize_ = kDefaultBlockSize;
        resumeOffset_ = ReadResumeOffset(resume_.get(), size_);
        ResetCounters();
    }
    ended_ = false;
    finished_ = false;
    opening_ = false;
    int64_t size, resume;
    std::shared_ptr<TStreamFile> file;
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        size = size_;
        resume = resumeOffset_;
        file = file_;
        box = box_;
    }
    if (!file)
        return;
    if (size == 0 || (resume >= size && file->Size() >= size)) {
        CompleteAtOnce();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (box)
            blockSize_ = box->Mode() == bmTCPIn || box->Mode() == bmTCPOut ? kDirectBlockSize : kDefaultBlockSize;
        BuildBlockTable();
    }
    SendStart();
}

void TFastStreamTransmitter::ResetForNextFile(std::shared_ptr<TStreamFile> File)
{
    if (Direction != tdSend || destroyed_)
        return;
    StopSendThread();
    std::lock_guard lock(mutex_);
    DropPrepared();
    file_ = std::move(File);
    size_ = file_ ? file_->Size() : 0;
    blockSize_ = kDefaultBlockSize;
    resumeOffset_ = 0;
    ResetCounters();
    ended_ = false;
    finished_ = false;
}

void TFastStreamTransmitter::BindBox(uint32_t BoxID)
{
    auto box = Registry.Boxes().ByID(BoxID);
    std::lock_guard lock(mutex_);
    box_ = std::move(box);
}

void TFastStreamTransmitter::OnStartRequest(const TFastStreamStart& Start, TPtoPBoxPtr FoundBox)
{
    if (destroyed_)
        return;
    StopSendThread();
    if (FoundBox && (FoundBox->Mode() == bmTCPIn || FoundBox->Mode() == bmTCPOut))
        FoundBox->SetNoDelay(1);
    std::shared_ptr<TSendStreamThread> thread;
    bool emptyFile, atOnce = false;
    {
        std::lock_guard lock(mutex_);
        if (prepState_ != TPrepState::None) {
            ++PreparedDropped;
            DropPrepared();
        }
        box_ = FoundBox;
        blockSize_ = Start.BlockSize;
        resumeOffset_ = Start.ResumeOffset;
        sendLevel_ = file_ ? BlockLevelFor(file_->Path()) : clDefault;
        BuildBlockTable();
        tableId_ = Start.Id;
        emptyFile = size_ == 0;
        if (!emptyFile) {
            const platform::Tick now = platform::GetTickCount64();
            startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = now;
            // No box of that ID: nothing is sent, and the watchdog ends the transfer.
            if (box_ && file_ && table_.Count() > 0) {
                if (table_.Count() - table_.Base() <= static_cast<uint32_t>(kInitialCredit)) {
                    atOnce = true;
                    sendingAtOnce_ = true;
                } else {
                    thread = std::make_shared<TSendStreamThread>(shared_from_this(), box_, file_, 0, table_.Count() - 1,
                        std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
                    thread_ = thread;
                }
            }
        }
    }
    ended_ = false;
    finished_ = false;
    if (emptyFile) {
        DoCompletedOnce();
        return;
    }
    if (atOnce)
        SendWindowAtOnce();
    else if (thread)
        thread->Start();
}

void TFastStreamTransmitter::SendWindowAtOnce()
{
    // The main thread's compressor and buffers stay warm from file to file. A stop comes from
    // the main thread too, so it never finds this loop under way.
    static thread_local TBlockSender sender;
    static const std::atomic<bool> notStopped { false };
    SendNewBlocks(sender, nullptr, notStopped);
    std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
    resendTimer_.Start(std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1), [weak] {
        if (auto self = weak.lock())
            self->HandOverToThread();
    });
}

bool TFastStreamTransmitter::StartAtOnceHere(const TFastStreamStart& Start, const TPtoPBoxPtr& FoundBox)
{
    bool waits = false, prepared = false;
    TPreparedJob job;
    TPreparedBlocks blocks;
    {
        std::lock_guard lock(mutex_);
        // Only a fresh start of a file the window covers; a repeated start, a send under way
        // or an empty file go the main thread's way.
        if (destroyed_ || finished_ || ended_ || thread_ || sendingAtOnce_ || !file_ || size_ <= 0
            || size_ > static_cast<int64_t>(kInitialCredit) * Start.BlockSize)
            return false;
        box_ = FoundBox;
        blockSize_ = Start.BlockSize;
        resumeOffset_ = Start.ResumeOffset;
        sendLevel_ = BlockLevelFor(file_->Path());
        BuildBlockTable();
        tableId_ = Start.Id;
        const platform::Tick now = platform::GetTickCount64();
        startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = now;
        sendingAtOnce_ = true;
        atOnceStop_ = false;
        if (prepState_ != TPrepState::None) {
            if (prepJob_.Attempt == attempt_ && prepJob_.BlockSize == blockSize_ && prepJob_.PeerId == PeerId && table_.Base() == 0) {
                if (prepState_ == TPrepState::Working) {
                    prepStartWaits_ = true;
                } else {
                    job = prepJob_;
                    blocks = std::move(prepBlocks_);
                    DropPrepared();
                    prepared = true;
                }
            } else {
                ++PreparedDropped;
                DropPrepared();
            }
        }
        waits = prepStartWaits_;
    }
    FoundBox->SetNoDelay(1);
    // The blocks still being made are sent by the thread that makes them.
    if (waits)
        return true;
    if (prepared) {
        SendPrepared(job, std::move(blocks), atOnceStop_);
        return true;
    }
    // A direct link loses nothing: a block that falls due all the same is handed to a send
    // thread by the watchdog's step, so no resend timer is armed from here.
    static thread_local TBlockSender sender;
    SendNewBlocks(sender, nullptr, atOnceStop_);
    return true;
}

void TFastStreamTransmitter::PrepareBlocks(uint16_t BlockSize)
{
    platform::AssertMainThread();
    if (Direction != tdSend || destroyed_ || BlockSize == 0)
        return;
    TBlockPreparer::TJob job;
    {
        std::lock_guard lock(mutex_);
        DropPrepared();
        if (!file_ || size_ <= 0 || size_ > static_cast<int64_t>(kInitialCredit) * BlockSize)
            return;
        prepState_ = TPrepState::Working;
        prepJob_.Attempt = attempt_;
        prepJob_.PeerId = PeerId;
        prepJob_.BlockSize = BlockSize;
        job.Owner = weak_from_this();
        job.File = file_;
        job.LoginGbk = loginGbk_;
        job.Level = BlockLevelFor(file_->Path());
        job.Size = size_;
        job.Id = prepJob_;
    }
    try {
        if (!preparer_) {
            auto preparer = std::make_shared<TBlockPreparer>();
            preparer->Start();
            preparer_ = std::move(preparer);
        }
        preparer_->Post(std::move(job));
    } catch (const std::system_error&) {
        platform::LogCaught(platform::LogLevel::Warning, "stream", "starting the thread that prepares blocks");
        std::lock_guard lock(mutex_);
        DropPrepared();
    }
}

bool TFastStreamTransmitter::BlocksPrepared() const
{
    std::lock_guard lock(mutex_);
    return prepState_ == TPrepState::Ready;
}

void TFastStreamTransmitter::DropPrepared()
{
    ++prepJob_.Generation;
    prepState_ = TPrepState::None;
    prepStartWaits_ = false;
    prepBlocks_.Blocks = 0;
    prepBlocks_.Raw.clear();
    prepBlocks_.Frames.clear();
}

void TFastStreamTransmitter::PreparedDone(const TPreparedJob& Job, TPreparedBlocks Blocks)
{
    {
        std::lock_guard lock(mutex_);
        if (prepState_ != TPrepState::Working || prepJob_.Generation != Job.Generation)
            return;   // dropped meanwhile
        if (!prepStartWaits_) {
            if (Blocks.Blocks == 0) {
                DropPrepared();   // the start reads the file itself
            } else {
                prepBlocks_ = std::move(Blocks);
                prepState_ = TPrepState::Ready;
            }
            return;
        }
        DropPrepared();
    }
    // The start came meanwhile and left the send here.
    SendPrepared(Job, std::move(Blocks), atOnceStop_);
}

void TFastStreamTransmitter::SendPrepared(const TPreparedJob& Job, TPreparedBlocks Blocks, const std::atomic<bool>& Stop)
{
    static thread_local TBlockSender sender;
    static thread_local std::vector<uint8_t> now;
    std::shared_ptr<TStreamFile> file;
    bool same;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || thread_ || !sendingAtOnce_ || attempt_ != Job.Attempt)
            return;
        file = file_;
        same = Blocks.Blocks > 0 && Blocks.Blocks == table_.Count() && table_.Base() == 0 && nextNew_ == 0 && inFlight_.empty()
            && blockSize_ == Job.BlockSize && PeerId == Job.PeerId && static_cast<int64_t>(Blocks.Raw.size()) == size_;
    }
    // What goes is what the file holds as its start comes, as when the blocks are made then.
    if (same) {
        now.resize(Blocks.Raw.size());
        same = file->ReadAt(now.data(), now.size(), 0) && std::memcmp(now.data(), Blocks.Raw.data(), now.size()) == 0;
    }
    if (!same) {
        ++PreparedDropped;
        SendNewBlocks(sender, nullptr, Stop);
        return;
    }
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || thread_ || !sendingAtOnce_ || attempt_ != Job.Attempt || nextNew_ != 0 || !inFlight_.empty())
            return;
        const platform::Tick tick = platform::GetTickCount64();
        uint32_t block;
        uint32_t count = 0;
        while (count < Blocks.Blocks && PickNewBlock(Blocks.Blocks - 1, tick, block))
            ++count;
        if (count != Blocks.Blocks)
            return;   // cannot happen: the window covers the file
        box = box_;
    }
    std::lock_guard boxLock(box->Lock);
    if (Stop)
        return;
    BlocksSent += Blocks.Blocks;
    box->SendOwnData(Blocks.Frames);
    ++PreparedUsed;
}

void TFastStreamTransmitter::HandOverToThread()
{
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        if (!sendingAtOnce_ || ended_ || thread_ || !box_ || !file_ || table_.Base() >= table_.Count())
            return;
        thread = std::make_shared<TSendStreamThread>(shared_from_this(), box_, file_, 0, table_.Count() - 1,
            std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
        thread_ = thread;
    }
    thread->Start();
}

void TFastStreamTransmitter::OnBlockData(const TFastStreamData& Data)
{
    const bool inRead = TReadBatch::Open();
    bool ack = false;
    bool batched = false;
    bool complete = false;
    bool speedDue = false;
    std::string error;
    uint32_t attempt, peerId;
    {
        std::lock_guard lock(mutex_);
        if (!tableBuilt_ || completing_ || ended_ || transferred_ >= size_)
            return;
        attempt = attempt_;
        peerId = PeerId;
        if (Data.Block >= table_.Count()) {
            ++Registry.Refused;
            return;
        }
        const int64_t offset = static_cast<int64_t>(Data.Block) * blockSize_;
        const auto length = static_cast<uint32_t>(std::min<int64_t>(blockSize_, size_ - offset));
        const platform::Tick now = platform::GetTickCount64();
        if (table_.Flags(Data.Block) & TBlockTable::Acknowledged) {
            // Received before: acknowledged again, counted once.
            lastActivityTick_ = now;
            AppendFastStreamAck(pendingAcks_, loginGbk_, PeerId, Data.Block);
            ++pendingAckCount_;
            ack = true;
        } else if (!table_.Tracked(Data.Block)) {
            // Too far ahead of the written prefix: not taken now; the sender sends it again.
            ++Registry.Refused;
            return;
        } else {
            if (batchCount_ == static_cast<int>(batch_.size()))
                batch_.emplace_back();
            TBatchEntry& e = batch_[batchCount_];
            const int got = inflater_.Inflate(Data.Data, Data.Count, e.Data, length);
            if (got != static_cast<int>(length)) {
                error = kBadBlockText;
            } else {
                e.Block = Data.Block;
                e.Length = length;
                e.Zero = AllZero(e.Data, length);
                ++batchCount_;
                table_.Set(Data.Block, TBlockTable::Acknowledged);
                transferred_ += length;
                ++receivedNew_;
                if (receivedNew_ == 1)
                    startTick_ = lastProgressTick_ = windowStartTick_ = now;
                lastActivityTick_ = now;
                AppendFastStreamAck(pendingAcks_, loginGbk_, PeerId, Data.Block);
                ++pendingAckCount_;
                ack = true;
                if (receivedNew_ >= blocksToReceive_) {
                    if (FlushBatch(error)) {
                        completing_ = true;
                        complete = true;
                    }
                } else if (batchCount_ == (inRead ? kReadBatch : kReceiveBatch)) {
                    FlushBatch(error);
                }
                batched = inRead && batchCount_ > 0;
            }
        }
        speedDue = platform::TickElapsed(now, lastProgressTick_, kSpeedIntervalMs + 1);
    }
    if (!error.empty()) {
        QueueAbort(error);
        return;
    }
    if (complete) {
        // Ended before the acknowledgement leaves: a sender that moves on at it may announce
        // its next file, and the start of that file, before this thread goes on here.
        ended_ = true;
        // Ahead of the end, which the main thread sends.
        FlushAcks();
        auto self = shared_from_this();
        // A sender may announce its next file as soon as it has the last acknowledgement:
        // the end belongs to this attempt only.
        platform::Queue([self, attempt, peerId] {
            if (self->destroyed_ || self->finished_)
                return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->attempt_ != attempt)
                    return;
            }
            if (self->Registry.Host().SendToServer)
                self->Registry.Host().SendToServer(BuildFastStreamFinished(self->PeerLogin, peerId));
            self->DoCompletedOnce();
        });
        return;
    }
    // The blocks of one read are written in one go at its end, then their acknowledgements
    // leave joined: a write per block or two costs a system call each.
    if (inRead && (ack || batched)) {
        if (!TReadBatch::Asked(&pendingAcks_))
            TReadBatch::AtEnd(&pendingAcks_, [self = shared_from_this()] { self->FlushRead(); });
    } else if (ack) {
        FlushAcks();
    }
    if (speedDue)
        QueueSpeedUpdateDue();
}

void TFastStreamTransmitter::FlushRead()
{
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (batchCount_ > 0) {
            if (ended_ || !tableBuilt_)
                batchCount_ = 0;   // stopped meanwhile: the resume offset holds what was written
            else
                FlushBatch(error);
        }
    }
    if (!error.empty()) {
        QueueAbort(error);
        return;
    }
    FlushAcks();
}

void TFastStreamTransmitter::FlushAcks()
{
    std::vector<uint8_t> acks;
    TPtoPBoxPtr box;
    uint32_t count;
    {
        std::lock_guard lock(mutex_);
        if (pendingAcks_.empty())
            return;
        acks.swap(pendingAcks_);
        pendingAcks_.swap(spareAcks_);
        count = pendingAckCount_;
        pendingAckCount_ = 0;
        box = box_;
    }
    if (box) {
        box->SendOwnData(acks);
        AcksSent += count;
    }
    acks.clear();
    std::lock_guard lock(mutex_);
    if (spareAcks_.capacity() < acks.capacity())
        spareAcks_.swap(acks);
}

bool TFastStreamTransmitter::FlushBatch(std::string& ErrorText)
{
    try {
        for (int i = 0; i < batchCount_;) {
            // Neighbouring blocks go in one write.
            int run = 0;
            iovec parts[kReadBatch];
            while (i + run < batchCount_ && !batch_[i + run].Zero
                && (run == 0 || (batch_[i + run].Block == batch_[i].Block + static_cast<uint32_t>(run) && batch_[i + run - 1].Length == blockSize_))) {
                parts[run] = { batch_[i + run].Data, batch_[i + run].Length };
                ++run;
            }
            if (run > 0) {
                if (!file_)
                    throw std::system_error(EBADF, std::generic_category(), "file closed");
                file_->WriteAt(parts, run, static_cast<int64_t>(batch_[i].Block) * blockSize_);
            } else {
                run = 1;   // a block of zeros is left as a hole
                if (sizePending_) {
                    if (!file_)
                        throw std::system_error(EBADF, std::generic_category(), "file closed");
                    file_->Truncate(size_);
                    sizePending_ = false;
                }
            }
            for (int k = 0; k < run; ++k)
                table_.Set(batch_[i + k].Block, TBlockTable::Written);
            i += run;
        }
        batchCount_ = 0;
        const uint32_t base = table_.Advance(TBlockTable::Written);
        contiguousBytes_ = std::min<int64_t>(static_cast<int64_t>(base) * blockSize_, size_);
        // The resume file is rewritten per MiB or second of progress and at the end, not per
        // batch: what it holds is never more than what is written, only sometimes less.
        const platform::Tick now = platform::GetTickCount64();
        if (contiguousBytes_ >= size_ || contiguousBytes_ - resumeWritten_ >= kResumeWriteBytes
            || (contiguousBytes_ > resumeWritten_ && platform::TickElapsed(now, resumeWrittenTick_, kResumeWriteMs)))
            WriteResume();
        return true;
    } catch (const std::system_error& e) {
        // The failed transfer reports ErrorText with its end.
        batchCount_ = 0;
        ErrorText = e.code().message();
        return false;
    }
}

void TFastStreamTransmitter::WriteResume()
{
    resumeWritten_ = contiguousBytes_;
    resumeWrittenTick_ = platform::GetTickCount64();
    if (!resume_)
        return;
    uint8_t b[8];
    const auto v = static_cast<uint64_t>(contiguousBytes_);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    resume_->WriteAt(b, 8, 0);
}

void TFastStreamTransmitter::OnBlockAck(uint32_t AckId, uint32_t Block, bool Direct)
{
    bool last = false;
    bool speedDue = false;
    uint32_t attempt;
    {
        std::lock_guard lock(mutex_);
        // A folder's next file renews the Id on the main thread while a late acknowledgement
        // of the file before, found under the old Id, may still be on its way here: it must
        // not count for the blocks of the new file.
        if ((!thread_ && !sendingAtOnce_) || ended_ || !tableBuilt_ || AckId != tableId_)
            return;
        const platform::Tick now = platform::GetTickCount64();
        lastActivityTick_ = now;
        speedDue = platform::TickElapsed(now, lastProgressTick_, kSpeedIntervalMs + 1);
        if (Block >= table_.Count())
            return;
        inFlight_.erase(std::remove_if(inFlight_.begin(), inFlight_.end(), [&](const TInFlight& f) { return f.Block == Block; }),
            inFlight_.end());
        if (!(table_.Flags(Block) & TBlockTable::Acknowledged) && table_.Tracked(Block)) {
            table_.Set(Block, TBlockTable::Acknowledged);
            const int64_t offset = static_cast<int64_t>(Block) * blockSize_;
            transferred_ += std::min<int64_t>(blockSize_, size_ - offset);
            // Only the acknowledgement that takes the last block in sees this.
            last = table_.Advance(TBlockTable::Acknowledged) >= table_.Count();
        }
        attempt = attempt_;
    }
    if (last) {
        OnLastAck(Direct, attempt);
        sendWake_.notify_all();
    }
    // The blocks the acknowledgements of one read free leave from here, joined at the end of
    // the read: waking the send thread for each would add a thread switch to every round
    // trip. It is woken when another thread was sending here and may have looked at the
    // window already.
    if (!TReadBatch::Asked(&ackSendMutex_)) {
        TReadBatch::AtEnd(&ackSendMutex_, [self = shared_from_this()] {
            if (!self->SendOnAck())
                self->sendWake_.notify_all();
        });
    }
    if (speedDue)
        QueueSpeedUpdateDue();
}

void TFastStreamTransmitter::QueueSpeedUpdateDue()
{
    if (speedQueued_.exchange(true))
        return;
    std::weak_ptr<TFastStreamTransmitter> weak = shared_from_this();
    platform::Queue([weak] {
        if (auto self = weak.lock()) {
            self->speedQueued_ = false;
            self->UpdateSpeed();
        }
    });
}

void TFastStreamTransmitter::UpdateSpeed()
{
    int speed;
    {
        std::lock_guard lock(mutex_);
        if (!file_ || destroyed_)
            return;
        const platform::Tick now = platform::GetTickCount64();
        const uint64_t elapsed = platform::TickDiff(now, windowStartTick_);
        const double bytes = static_cast<double>(transferred_ - windowBase_);
        const double perSecond = elapsed ? bytes / (elapsed / 1000.0) : 0.0;
        lastProgressTick_ = now;
        if (elapsed >= kSpeedWindowMs) {
            windowStartTick_ = now - elapsed / 2;
            windowBase_ = transferred_ - (transferred_ - windowBase_) / 2;
        }
        speed = static_cast<int>(std::llround(std::llround(perSecond) * 1.2));
    }
    if (OnProgress)
        OnProgress(*this, speed);
}

void TFastStreamTransmitter::CheckTimeOut()
{
    if (destroyed_ || finished_)
        return;
    sendWake_.notify_all();   // the send thread looks at overdue blocks on the same clock
    bool expired, overdue;
    {
        std::lock_guard lock(mutex_);
        const platform::Tick now = platform::GetTickCount64();
        expired = startTick_ != 0 && file_ && lastActivityTick_ != 0 && platform::TickDiff(now, lastActivityTick_) > kWatchdogMs;
        overdue = sendingAtOnce_ && !thread_ && !inFlight_.empty()
            && platform::TickElapsed(now, inFlight_.front().SentTick, std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
    }
    if (expired)
        Abort(kDisconnectedText);
    else if (overdue)
        HandOverToThread();
}

void TFastStreamTransmitter::QueueAbort(const std::string& ErrorText)
{
    ended_ = true;
    auto self = shared_from_this();
    platform::Queue([self, ErrorText] { self->Abort(ErrorText); });
}

void TFastStreamTransmitter::Abort(const std::string& ErrorText)
{
    if (destroyed_ || finished_)
        return;
    finished_ = true;
    ended_ = true;
    StopSendThread();
    CloseFiles();
    if (OwnsBox)
        ReleaseBox();
    if (OnError)
        OnError(*this, ErrorText);
}

void TFastStreamTransmitter::CompleteReceivedNow()
{
    platform::AssertMainThread();
    uint32_t peerId;
    {
        std::lock_guard lock(mutex_);
        if (Direction != tdReceive || !completing_)
            return;
        peerId = PeerId;
    }
    if (destroyed_ || finished_)
        return;
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamFinished(PeerLogin, peerId));
    DoCompletedOnce();
}

bool TFastStreamTransmitter::CompleteOnLastAck(uint32_t Attempt)
{
    platform::AssertMainThread();
    if (Direction != tdSend || destroyed_ || finished_)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (attempt_ != Attempt || !tableBuilt_ || table_.Count() == 0 || table_.Base() < table_.Count())
            return false;
    }
    Registry.ExpectLateEnd(PeerLogin, Id);
    DoCompletedOnce();
    return true;
}

void TFastStreamTransmitter::DoCompletedOnce()
{
    if (destroyed_ || finished_)
        return;
    DoCompleted();
}

void TFastStreamTransmitter::DoCompleted()
{
    finished_ = true;
    ended_ = true;
    StopSendThread();
    CloseFiles();
    if (OwnsBox)
        ReleaseBox();
}

void TFastStreamTransmitter::CloseFiles()
{
    std::lock_guard lock(mutex_);
    // A transfer that stops keeps what it holds for the next attempt.
    if (Direction == tdReceive && resume_ && tableBuilt_ && contiguousBytes_ > resumeWritten_) {
        try {
            WriteResume();
        } catch (const std::system_error&) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "writing the resume offset of a stopped transfer");
        }
    }
    file_.reset();
    resume_.reset();
}

void TFastStreamTransmitter::ReleaseBox()
{
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        box.swap(box_);
    }
    if (box) {
        try {
            Registry.Boxes().FreeBox(box);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "freeing the box of a block stream");
        }
    }
}

void TFastStreamTransmitter::StopSendThread()
{
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        thread.swap(thread_);
        sendingAtOnce_ = false;
        atOnceStop_ = true;
        // Under the lock: the thread sees the flag at its next look at the window, and no
        // wake-up is lost between its look and its wait.
        if (thread)
            thread->Terminate();
    }
    resendTimer_.Stop();
    if (!thread)
        return;
    sendWake_.notify_all();
    // No wait here (the main thread may be the caller): a stopped thread sends nothing more,
    // since it looks at the flag under the box's lock before each block, so a block of its own
    // still under way goes out before anything sent after this call. Its join is left to the
    // pump.
    thread->Stop();
}

void TFastStreamTransmitter::Destroy()
{
    if (destroyed_.exchange(true))
        return;
    ended_ = true;
    StopSendThread();
    {
        std::lock_guard lock(mutex_);
        DropPrepared();
    }
    if (preparer_) {
        preparer_->Stop();
        preparer_.reset();
    }
    CloseFiles();
    Registry.Unregister(this);
    opening_ = false;
    if (OwnsBox)
        ReleaseBox();
}

// =========================================================================================
// Send thread
// =========================================================================================

TSendStreamThread::TSendStreamThread(TFastStreamPtr Transmitter, TPtoPBoxPtr Box, std::shared_ptr<TStreamFile> File,
    uint32_t FirstBlock_, uint32_t LastBlock_, uint32_t ResendMs_)
    : FirstBlock(FirstBlock_)
    , LastBlock(LastBlock_)
    , ResendMs(ResendMs_)
    , transmitter_(std::move(Transmitter))
    , box_(std::move(Box))
    , file_(std::move(File))
{
}

TSendStreamThread::~TSendStreamThread() = default;

void TSendStreamThread::Start()
{
    // The thread keeps itself (and through it the transmitter, box and file) until it ends.
    thread_.Start(
        [self = shared_from_this()](const platform::HandOffChannel&) {
            try {
                self->Execute();
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "send thread of a block stream");
                // An exception ends the thread.
            }
            self->transmitter_.reset();
            self->box_.reset();
            self->file_.reset();
            self->finished_ = true;
        },
        platform::TThreadHolds::Itself);
}

void TSendStreamThread::Stop()
{
    Terminate();
    thread_.Stop();
}

void TSendStreamThread::Terminate()
{
    terminated_ = true;
}

int TSendStreamThread::Credit() const
{
    auto t = transmitter_;
    if (!t)
        return 0;
    std::lock_guard lock(t->mutex_);
    return TFastStreamTransmitter::kInitialCredit - static_cast<int>(t->inFlight_.size());
}

bool TBlockSender::Send(const TStreamFile& File, TTalvanePtoPBox& Box, const std::string& LoginGbk, uint32_t PeerId, int Level,
    uint32_t Block, int64_t Offset, size_t Length, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
    std::atomic<uint64_t>* Resent)
{
    Begin();
    return Add(File, LoginGbk, PeerId, Level, Block, Offset, Length) && Flush(Box, Stop, Sent, Resent);
}

void TBlockSender::Begin()
{
    joined_.clear();
    blocks_ = 0;
}

bool TBlockSender::Add(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block,
    int64_t Offset, size_t Length)
{
    raw_.resize(Length);
    if (!File.ReadAt(raw_.data(), Length, Offset))
        return false;
    Pack(raw_.data(), Length, LoginGbk, PeerId, Level, Block);
    return true;
}

bool TBlockSender::AddRun(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t First,
    uint32_t Count, uint16_t BlockSize, int64_t FileSize)
{
    const int64_t offset = static_cast<int64_t>(First) * BlockSize;
    const auto length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count) * BlockSize, FileSize - offset));
    raw_.resize(length);
    if (length == 0 || !File.ReadAt(raw_.data(), length, offset))
        return false;
    for (uint32_t k = 0; k < Count && static_cast<size_t>(k) * BlockSize < length; ++k) {
        const size_t at = static_cast<size_t>(k) * BlockSize;
        Pack(raw_.data() + at, std::min<size_t>(BlockSize, length - at), LoginGbk, PeerId, Level, First + k);
    }
    return true;
}

void TBlockSender::Pack(const uint8_t* Data, size_t Length, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block)
{
    // Compressed straight behind the room left for the header: no copy of the block.
    const size_t start = joined_.size();
    joined_.resize(start + IdBlockHeadSize(LoginGbk));
    try {
        deflater_.Deflate(Data, Length, Level, joined_);
        PutFastStreamDataHeader(joined_, start, LoginGbk, PeerId, Block);
    } catch (...) {
        joined_.resize(start);
        throw;      // the caller's; only the half-built block is taken back
    }
    ++blocks_;
}

bool TBlockSender::Flush(TTalvanePtoPBox& Box, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
    std::atomic<uint64_t>* Resent)
{
    const uint64_t blocks = blocks_;
    blocks_ = 0;
    if (blocks == 0) {
        joined_.clear();
        return true;
    }
    std::lock_guard boxLock(Box.Lock);
    if (Stop) {
        joined_.clear();
        return false;
    }
    Sent += blocks;
    if (Resent)
        *Resent += blocks;
    Box.SendOwnData(joined_);
    joined_.clear();
    return true;
}

bool TBlockSender::Prepare(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Count,
    uint16_t BlockSize, int64_t FileSize, std::vector<uint8_t>& Raw, std::vector<uint8_t>& Frames)
{
    Begin();
    if (!AddRun(File, LoginGbk, PeerId, Level, 0, Count, BlockSize, FileSize)) {
        Begin();
        return false;
    }
    Raw.swap(raw_);
    Frames.swap(joined_);
    Begin();
    return true;
}

bool TFastStreamTransmitter::PickBlock(uint32_t LastBlock, platform::Tick Now, uint32_t ResendMs, uint32_t& Block, bool& Resend)
{
    Resend = false;
    if (!inFlight_.empty() && platform::TickElapsed(Now, inFlight_.front().SentTick, ResendMs)) {
        // Overdue: sent again, still holding its place in the window.
        TInFlight f = inFlight_.front();
        inFlight_.erase(inFlight_.begin());
        f.SentTick = Now;
        inFlight_.push_back(f);
        Block = f.Block;
        Resend = true;
        return true;
    }
    return PickNewBlock(LastBlock, Now, Block);
}

bool TFastStreamTransmitter::PickNewBlock(uint32_t LastBlock, platform::Tick Now, uint32_t& Block)
{
    const uint32_t lowest = table_.Base();
    if (nextNew_ < lowest)
        nextNew_ = lowest;
    while (nextNew_ <= LastBlock && (table_.Flags(nextNew_) & TBlockTable::Acknowledged))
        ++nextNew_;
    if (static_cast<int>(inFlight_.size()) < kInitialCredit && nextNew_ <= LastBlock && table_.Tracked(nextNew_)) {
        Block = nextNew_++;
        inFlight_.push_back({ Block, Now });
        return true;
    }
    return false;
}

void TFastStreamTransmitter::SendNewBlocks(TBlockSender& Sender, const TSendStreamThread* Thread, const std::atomic<bool>& Stop)
{
    // The blocks the credit allows leave joined in one write, neighbours read from the file
    // at once, the box's lock and the stop looked at once for all of them.
    std::shared_ptr<TStreamFile> file;
    TPtoPBoxPtr box;
    int level;
    uint16_t blockSize;
    int64_t size;
    uint32_t blocks[kInitialCredit];
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || table_.Count() == 0 || thread_.get() != Thread || (!Thread && !sendingAtOnce_))
            return;
        const uint32_t last = Thread ? Thread->LastBlock : table_.Count() - 1;
        const platform::Tick now = platform::GetTickCount64();
        while (count < kInitialCredit && PickNewBlock(last, now, blocks[count]))
            ++count;
        file = file_;
        box = box_;
        level = sendLevel_;
        blockSize = blockSize_;
        size = size_;
    }
    if (count == 0)
        return;
    const uint32_t peerId = PeerId;
    Sender.Begin();
    for (int i = 0; i < count;) {
        int run = 1;
        while (i + run < count && blocks[i + run] == blocks[i] + static_cast<uint32_t>(run))
            ++run;
        // A block that cannot be read stays unacknowledged: the watchdog ends the transfer.
        if (!Sender.AddRun(*file, loginGbk_, peerId, level, blocks[i], static_cast<uint32_t>(run), blockSize, size))
            break;
        i += run;
    }
    Sender.Flush(*box, Stop, BlocksSent);
}

bool TFastStreamTransmitter::SendOnAck()
{
    // One thread at a time; when another one sends here, the woken send thread takes this
    // acknowledgement's credit.
    std::unique_lock sending(ackSendMutex_, std::try_to_lock);
    if (!sending.owns_lock())
        return false;
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        thread = thread_;
    }
    // Blocks sent at once all fit in the window: only a send thread's stream has more.
    if (thread)
        SendNewBlocks(ackSender_, thread.get(), thread->terminated_);
    return true;
}

void TSendStreamThread::Execute()
{
    TFastStreamTransmitter& t = *transmitter_;
    const uint32_t peerId = t.PeerId;
    int level;
    {
        std::lock_guard lock(t.mutex_);
        level = t.sendLevel_;
    }
    const uint32_t resendMs = ResendMs;
    for (;;) {
        uint32_t block = 0;
        bool resend = false;
        int64_t offset = 0;
        size_t length = 0;
        // A block is picked and sent under the lock an acknowledgement sends under, so one
        // an acknowledgement picks later never overtakes it on the link.
        std::unique_lock sending(t.ackSendMutex_);
        {
            std::unique_lock lock(t.mutex_);
            for (;;) {
                if (terminated_ || t.ended_ || !t.file_)
                    return;
                if (t.table_.Base() > LastBlock)
                    return;   // every block acknowledged
                const platform::Tick now = platform::GetTickCount64();
                if (t.PickBlock(LastBlock, now, resendMs, block, resend))
                    break;
                // Acknowledgements send the blocks their credit frees themselves; this thread
                // fills the first window, sends overdue blocks again and notices the end.
                uint32_t waitMs = 1000;
                if (!t.inFlight_.empty()) {
                    const uint64_t age = platform::TickDiff(now, t.inFlight_.front().SentTick);
                    waitMs = std::min<uint32_t>(waitMs, age < resendMs ? resendMs - age : 1);
                }
                sending.unlock();
                t.sendWake_.wait_for(lock, std::chrono::milliseconds(waitMs));
                // The same order as an acknowledgement's: its lock first.
                lock.unlock();
                sending.lock();
                lock.lock();
            }
            offset = static_cast<int64_t>(block) * t.blockSize_;
            length = static_cast<size_t>(std::min<int64_t>(t.blockSize_, t.size_ - offset));
        }
        CurrentBlock = block;
        if (!sender_.Send(*file_, *box_, t.loginGbk_, peerId, level, block, offset, length, terminated_, t.BlocksSent,
                resend ? &t.BlocksResent : nullptr))
            return;
    }
}

} // namespace talvane
