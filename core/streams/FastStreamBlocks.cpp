// The block stream's pieces below the transmitter: stream files, block compression, the block
// table and the wire formats.
#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/FastStreamWire.h"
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
    // Four tables, so that neighbouring bytes of the same value do not wait on each other.
    uint32_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= N; i += 4) {
        ++counts[0][P[i]];
        ++counts[1][P[i + 1]];
        ++counts[2][P[i + 2]];
        ++counts[3][P[i + 3]];
    }
    for (; i < N; ++i)
        ++counts[0][P[i]];
    // The bits a code over the byte counts would take, sum of c * log2(N / c), taken as
    // N * log2(N) less the sum of c * log2(c) (from a table for the counts a flat block has);
    // even random bytes come out a little under 8 a byte by chance (about 184 bits over the
    // block), which the margin allows for.
    struct TCLog2C {
        double v[1024];
        TCLog2C()
        {
            v[0] = 0;
            for (int c = 1; c < 1024; ++c)
                v[c] = c * std::log2(static_cast<double>(c));
        }
    };
    static const TCLog2C table;
    const double n = static_cast<double>(N);
    double sum = 0;
    for (int b = 0; b < 256; ++b) {
        const uint32_t c = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        sum += c < 1024 ? table.v[c] : c * std::log2(static_cast<double>(c));
    }
    const double bits = n * std::log2(n) - sum;
    if (bits < 8 * n * 0.99 - 256)
        return false;
    uint16_t seen[4096] = {};   // the last position + 1 of a 4-byte run, by its hash
    size_t repeats = 0;
    for (i = 0; i + 4 <= N; ++i) {
        uint32_t v;
        std::memcpy(&v, P + i, 4);
        const uint32_t h = (v * 2654435761u) >> 20;
        const uint32_t last = seen[h];
        seen[h] = static_cast<uint16_t>(i + 1);
        // Without a branch: whether a hash was seen before is a coin toss in a flat block, and
        // a mispredicted branch per byte cost more than the rest of the look.
        const uint32_t some = last != 0;
        uint32_t w;
        std::memcpy(&w, P + (last - some), 4);
        repeats += some & static_cast<uint32_t>(w == v);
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


} // namespace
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

} // namespace talvane
