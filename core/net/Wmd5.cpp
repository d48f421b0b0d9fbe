/*
 * Computes MD5 digests of byte strings and regular files and renders them as hexadecimal. A digest
 * runs through one MD5Context: MD5Init loads the start state, MD5Update may follow any number of
 * times, and MD5Final pads, writes the digest and wipes the context, which then needs MD5Init
 * again before reuse. Transform folds one 64-byte block into the four state words; MD5Update feeds
 * it straight from the caller's memory where it can, and from the context's buffer for bytes left
 * over between calls. The string and file helpers keep their context on the stack, so calls share
 * no state.
 */
#include "core/net/Wmd5.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane {
namespace {

// n must stay within 1 to 31, since shifting a 32-bit word by 32 is undefined; the steps below use
// 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5 reads its words low byte first: bytes 01 02 03 04 give 0x04030201 on either byte order. The
// memcpy lets p have any alignment.
inline uint32_t Load32(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The message word and the constant are added first: they do not wait for the step before.
// G's two halves never share a bit, so they are added one after the other rather than or-ed:
// the half that does not need the newest word starts early.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The letters are roles, not fixed variables: each use below rotates the arguments instead of
// moving values about. It expands to several bare statements, so it cannot be the body of an
// unbraced if.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
    a += (x) + (t);                      \
    a += f(b, c, d);                     \
    a = Rotl(a, s) + b;
#define MD5_STEP_G(a, b, c, d, x, s, t) \
    a += (x) + (t);                     \
    a += ~(d) & (c);                    \
    a += (d) & (b);                     \
    a = Rotl(a, s) + b;

// Runs four rounds of 16 steps over one 64-byte block. Each step reads the word that the step
// before it wrote, so their order is fixed. The closing additions wrap modulo 2^32 and carry the
// result into the next block.
void Transform(uint32_t state[4], const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Load32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821)

    MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562)
    MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340)
    MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51)
    MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa)
    MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d)
    MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453)
    MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681)
    MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8)
    MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6)
    MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6)
    MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87)
    MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed)
    MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905)
    MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8)
    MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9)
    MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// digits must hold 16 characters, indexed by nibble; the high nibble comes first, so 0x3C gives
// '3' and then the digit for 12.
std::string ToHex(const MD5Digest& d, const char* digits)
{
    std::string out(32, '0');
    for (size_t i = 0; i < d.size(); ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    return out;
}

} // namespace

void MD5Init(MD5Context& ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
}

// Accepts pieces of any size; the digest depends only on their concatenation. A zero length
// touches neither data nor the buffer, so a null pointer is harmless then.
void MD5Update(MD5Context& ctx, const void* data, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The bit count doubles as the buffer position: bytes so far, modulo 64. The total is kept
    // modulo 2^64.
    size_t index = (ctx.count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(ctx.count[1]) << 32 | ctx.count[0]) + (uint64_t(length) << 3);
    ctx.count[0] = uint32_t(bits);
    ctx.count[1] = uint32_t(bits >> 32);

    size_t fill = 64 - index;
    size_t i = 0;
    if (length >= fill) {
        // Completes a partly filled block first. With 50 bytes buffered and 100 arriving, 14 fill
        // the block, 64 are hashed in place and 22 stay in the buffer.
        if (index != 0) {
            std::memcpy(ctx.buffer + index, in, fill);
            Transform(ctx.state, ctx.buffer);
            i = fill;
            index = 0;
        }
        for (; i + 64 <= length; i += 64)
            Transform(ctx.state, in + i);
    }
    // index is 0 here if a block was completed, otherwise the new bytes go behind those already
    // waiting.
    if (i < length)
        std::memcpy(ctx.buffer + index, in + i, length - i);
}

void MD5Final(MD5Context& ctx, MD5Digest& digest)
{
    // The pad (0x80, zeros) and the bit count go straight into the buffer's last block or two.
    size_t index = (ctx.count[0] >> 3) & 63;
    ctx.buffer[index++] = 0x80;
    // The count needs the last 8 bytes of a block. A 55-byte tail plus 0x80 ends at 56 and fits; a
    // 56-byte tail ends at 57, so this block is zero-filled and hashed, and the count goes into
    // another.
    if (index > 56) {
        std::memset(ctx.buffer + index, 0, 64 - index);
        Transform(ctx.state, ctx.buffer);
        index = 0;
    }
    std::memset(ctx.buffer + index, 0, 56 - index);
    // The padding did not pass through MD5Update, so the count still covers the message alone. Low
    // word first, as MD5 requires.
    Store32(ctx.buffer + 56, ctx.count[0]);
    Store32(ctx.buffer + 60, ctx.count[1]);
    Transform(ctx.state, ctx.buffer);
    for (int i = 0; i < 4; ++i)
        Store32(digest.data() + 4 * i, ctx.state[i]);
    // Not dropped as a dead store, as a plain memset may be.
    explicit_bzero(&ctx, sizeof ctx);
}

MD5Digest MD5OfString(std::string_view text)
{
    MD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, text.data(), text.size());
    MD5Digest d;
    MD5Final(ctx, d);
    return d;
}

// Zeroes digest up front and assigns it only after a read that reached the end, so no failure path
// leaves a partial or old value.
bool MD5OfFile(const std::string& fileName, MD5Digest& digest)
{
    digest.fill(0);
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
    if (fd < 0)
        return false;
    struct stat st {};
    // Checked on the open descriptor, not the name, so the file tested is the one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // no directories, FIFOs or devices
        ::close(fd);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Read rather than map: a file that another thread truncates while it is hashed would
    // fault a mapping (SIGBUS); a read just ends early.
    static constexpr size_t kChunk = 1 << 20;
    // One heap buffer serves all reads. Its size is a multiple of 64, so full reads are hashed in
    // place without passing through the context's buffer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    MD5Context ctx;
    MD5Init(ctx);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), kChunk);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing was consumed, so it is
            // simply repeated.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        MD5Update(ctx, buf.get(), size_t(n));
    }
    ::close(fd);
    // Finished even after a read error, because MD5Final also wipes the context; the digest is
    // then discarded.
    MD5Digest d;
    MD5Final(ctx, d);
    if (ok)
        digest = d;
    return ok;
}

std::string MD5DigestToHex(const MD5Digest& digest) { return ToHex(digest, "0123456789abcdef"); }

std::string MD5Hex(std::string_view text) { return MD5DigestToHex(MD5OfString(text)); }

std::string MD5HexUpper(std::string_view text) { return ToHex(MD5OfString(text), "0123456789ABCDEF"); }

bool MD5DigestsEqual(const MD5Digest& a, const MD5Digest& b) { return a == b; }

} // namespace talvane
