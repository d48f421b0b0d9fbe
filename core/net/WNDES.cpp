/*
 * Enciphers and deciphers strings with DES in eight-byte blocks, with raw, hexadecimal and UTF-8
 * text forms layered on each other. A key is cut or NUL-padded to eight bytes and spread by
 * DesSetKey into sixteen pairs of subkey words, which Crypt runs through forward to encipher and
 * backward to decipher. The subkey layout, the kSp tables and the rotated halves inside Crypt fit
 * together, so a change to one needs the matching change in the others. Short last blocks are
 * filled with NULs and deciphering strips them again, which is why plain text ending in a NUL is
 * refused.
 */
#include "core/net/WNDES.h"

#include <cstring>

#include "platform/Encoding.h"

namespace talvane {
namespace {

// Bit numbers in the tables count from 1 at the most significant bit, as in FIPS 46-3.
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFP[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// No multiple of 8 appears here, so the lowest bit of each key byte has no effect: key bytes 0x30
// and 0x31 give the same schedule.
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries stay within 1..28 and the last 24 within 29..56, so S-boxes 1 to 4 take
// their key bits from c alone and 5 to 8 from d alone.
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, the width of c and d, so both are back at their starting position in
// the last round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Permutes the inBits-wide value `in` (bit 1 = most significant) by `table` into an
// outBits-wide value.
constexpr uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits)
{
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i) {
        // Entry i names the source bit for output bit i + 1. With a 64-bit input and a first entry
        // of 58, the input is shifted right by 6 and that bit lands on top of the output.
        uint64_t bit = (in >> (inBits - table[i])) & 1;
        out |= bit << (outBits - 1 - i);
    }
    return out;
}

// n must lie in 1..31 in both rotations: with 0 the other shift would be by 32, which is undefined
// for a 32-bit value.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The rounds keep both halves rotated left by one bit, so that every S-box's six input bits
// lie side by side in either the half or the half rotated by four: each S-box merged with the
// P permutation gives its output in that rotated form. Made at compile time: 2 KiB, no guard
// on the path and no start-up work.
struct SpTables {
    uint32_t sp[8][64] {};
};

constexpr SpTables MakeSpTables()
{
    SpTables t;
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            // The outer two of the six bits choose the row, the inner four the column. For v = 27
            // (011011) the row is 1 and the column 13, so box 0 gives 5, which the shift by 28
            // turns into 0x50000000.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
            t.sp[box][v] = Rotl(uint32_t(Permute(s, 32, kP, 32)), 1);
        }
    }
    return t;
}

constexpr SpTables kSp = MakeSpTables();

inline uint32_t LoadBE32(const uint8_t* p)
{
    // Built byte by byte, so neither the machine's byte order nor the alignment of p matters, and
    // DES bit 1 is the top bit of p[0].
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint64_t Load64(const uint8_t* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }

// Swaps the bits of b selected by mask with those of a `shift` places higher.
inline void SwapBits(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask)
{
    // w marks the places where the two fields differ, and flipping those in both exchanges them.
    // With shift 4, mask 0x0f, a = 0xAB and b = 0xCD, w is 7, giving a = 0xDB and b = 0xCA. The
    // same call again restores both, which the final permutation relies on.
    const uint32_t w = ((a >> shift) ^ b) & mask;
    b ^= w;
    a ^= w << shift;
}

// One round's f(R, K) in the rotated form: S-boxes 1, 3, 5, 7 read the half rotated right
// by four, 2, 4, 6, 8 the half itself, each at bits 24, 16, 8 and 0.
inline uint32_t Feistel(uint32_t r, const uint32_t k[2])
{
    // The rotations stand in for the expansion to 48 bits. S-box 1 needs bits 32, 1, 2, 3, 4 and 5
    // of the plain half; after one step left and four right they lie at positions 29 down to 24,
    // in order.
    const uint32_t a = Rotr(r, 4) ^ k[0];
    const uint32_t b = r ^ k[1];
    const auto& sp = kSp.sp;
    // P sends each S-box's four output bits to places of their own, so the eight entries never
    // overlap and OR combines them without loss.
    return sp[0][(a >> 24) & 63] | sp[2][(a >> 16) & 63] | sp[4][(a >> 8) & 63] | sp[6][a & 63]
        | sp[1][(b >> 24) & 63] | sp[3][(b >> 16) & 63] | sp[5][(b >> 8) & 63] | sp[7][b & 63];
}

// step is +1 (subkeys in order: encipher) or -1 (reversed: decipher).
template <int step>
void Crypt(const DesKeySchedule& ks, const uint8_t in[8], uint8_t out[8])
{
    // Both words are read before anything is written, so in and out may be the same buffer.
    uint32_t l = LoadBE32(in), r = LoadBE32(in + 4);
    // The initial permutation as bit swaps, leaving both halves rotated left by one.
    SwapBits(l, r, 4, 0x0f0f0f0f);
    SwapBits(l, r, 16, 0x0000ffff);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(r, l, 8, 0x00ff00ff);
    r = Rotl(r, 1);
    // Rotating r first has brought the bits still to be exchanged to equal positions, so one
    // masked XOR swaps them without shifts.
    uint32_t w = (l ^ r) & 0xaaaaaaaa;
    l ^= w;
    r ^= w;
    l = Rotl(l, 1);

    const uint32_t(*k)[2] = step > 0 ? ks.sub : ks.sub + 15;
    // Two rounds per pass let the halves trade roles instead of being moved. Deciphering takes
    // subkeys 15 down to 0, so each round cancels the matching one of enciphering.
    for (int round = 0; round < 16; round += 2) {
        l ^= Feistel(r, *k);
        k += step;
        r ^= Feistel(l, *k);
        k += step;
    }
    // The halves swapped, then the final permutation: the initial one undone.
    std::swap(l, r);
    // From here each step undoes one from before the rounds, in exactly the opposite order.
    l = Rotr(l, 1);
    w = (l ^ r) & 0xaaaaaaaa;
    l ^= w;
    r ^= w;
    r = Rotr(r, 1);
    SwapBits(r, l, 8, 0x00ff00ff);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(l, r, 16, 0x0000ffff);
    SwapBits(l, r, 4, 0x0f0f0f0f);
    StoreBE32(out, l);
    StoreBE32(out + 4, r);
}

void Crypt(const DesKeySchedule& ks, const uint8_t in[8], uint8_t out[8], bool decrypt)
{
    if (decrypt)
        Crypt<-1>(ks, in, out);
    else
        Crypt<1>(ks, in, out);
}

// Key bytes: NUL-padded, first 8.
void KeyBytes(std::string_view key, uint8_t out[8])
{
    std::memset(out, 0, 8);
    std::memcpy(out, key.data(), key.size() < 8 ? key.size() : 8);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void Wipe(void* p, size_t n)
{
    // Writing through volatile keeps the compiler from dropping the loop as a dead store, as it
    // may do with a memset of a local that is about to go out of scope.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
}

} // namespace

void DesSetKey(const uint8_t key[8], DesKeySchedule& schedule)
{
    uint64_t cd = Permute(Load64(key), 64, kPC1, 56);
    uint32_t c = uint32_t(cd >> 28) & 0x0fffffff;
    uint32_t d = uint32_t(cd) & 0x0fffffff;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // A rotation within 28 bits: the bit pushed out on top comes back at the bottom and
            // the mask clears its old copy, so 0x8000000 becomes 1.
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        uint64_t k = Permute(uint64_t(c) << 28 | d, 56, kPC2, 48);
        // Group j (S-box j + 1) at the byte where Feistel reads it: the odd boxes' groups in
        // the first word, the even boxes' in the second.
        schedule.sub[round][0] = schedule.sub[round][1] = 0;
        // For j = 5 (S-box 6) the group is k >> 12, stored in the second word at bit 8, just where
        // Feistel looks up sp[5]. The words start at zero because the groups are ORed in.
        for (int j = 0; j < 8; ++j)
            schedule.sub[round][j & 1] |= uint32_t((k >> (42 - 6 * j)) & 63) << (24 - 8 * (j >> 1));
    }
}

void DesEncryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8])
{
    Crypt(schedule, in, out, false);
}

void DesDecryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8])
{
    Crypt(schedule, in, out, true);
}

void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8])
{
    DesKeySchedule ks;
    DesSetKey(key, ks);
    Crypt(ks, in, out, false);
    Wipe(&ks, sizeof ks);
}

void DesDecryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8])
{
    DesKeySchedule ks;
    DesSetKey(key, ks);
    Crypt(ks, in, out, true);
    Wipe(&ks, sizeof ks);
}

std::string DesEncryptString(std::string_view data, std::string_view key)
{
    // Decrypt strips every trailing NUL, so one that belonged to the data would be lost; NULs
    // further inside survive.
    if (!data.empty() && data.back() == '\0')
        throw DesError(kDesLastCharNulText);
    if (data.empty())
        return {};
    uint8_t k[8];
    KeyBytes(key, k);
    DesKeySchedule ks;
    DesSetKey(k, ks);
    // Rounds up to whole blocks: 13 bytes give 16, while 16 stay 16 with no extra padding block.
    std::string out((data.size() + 7) / 8 * 8, '\0');
    uint8_t block[8];
    for (size_t pos = 0; pos < out.size(); pos += 8) {
        size_t n = data.size() - pos < 8 ? data.size() - pos : 8;
        // Clearing first pads a short last block with NULs instead of leftovers from the block
        // before.
        std::memset(block, 0, 8);
        std::memcpy(block, data.data() + pos, n);
        Crypt(ks, block, reinterpret_cast<uint8_t*>(out.data()) + pos, false);
    }
    Wipe(&ks, sizeof ks);
    Wipe(k, sizeof k);
    Wipe(block, sizeof block);
    return out;
}

std::string DesDecryptString(std::string_view data, std::string_view key)
{
    return DesDecipher(key).Decrypt(data);
}

// Expands the key once, so one object can decipher many texts without repeating that work.
DesDecipher::DesDecipher(std::string_view key)
{
    uint8_t k[8];
    KeyBytes(key, k);
    DesSetKey(k, schedule_);
    Wipe(k, sizeof k);
}

DesDecipher::~DesDecipher() { Wipe(&schedule_, sizeof schedule_); }

std::string DesDecipher::Decrypt(std::string_view data) const
{
    // One to seven bytes behind the last whole block are ignored: 20 bytes decipher as 16, and
    // fewer than 8 give an empty string.
    size_t whole = data.size() / 8 * 8;
    std::string out(whole, '\0');
    for (size_t pos = 0; pos < whole; pos += 8)
        Crypt(schedule_, reinterpret_cast<const uint8_t*>(data.data()) + pos,
              reinterpret_cast<uint8_t*>(out.data()) + pos, true);
    // Nothing here detects a wrong key; the caller simply gets different bytes.
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

std::string DesDecipher::DecryptFromHex(std::string_view hexText) const
{
    std::string bytes;
    bytes.reserve(hexText.size() / 2);
    // An odd last digit is dropped without being looked at; a character that is no hex digit in
    // any full pair makes HexToInt throw DesError.
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
        bytes.push_back(char(uint8_t(HexToInt(hexText.substr(i, 2)))));
    return Decrypt(bytes);
}

std::string DesEncryptToHex(std::string_view data, std::string_view key)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string bytes = DesEncryptString(data, key);
    std::string hex(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The unsigned copy matters where char is signed: a byte such as 0xC3 would otherwise
        // shift to a negative index.
        uint8_t b = uint8_t(bytes[i]);
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 15];
    }
    return hex;
}

std::string DesDecryptFromHex(std::string_view hexText, std::string_view key)
{
    return DesDecipher(key).DecryptFromHex(hexText);
}

// Conversion comes first, so the eight-byte key limit counts GBK bytes: four Chinese characters of
// two bytes each fill the key.
std::string DesEncryptTextToHex(std::string_view utf8Text, std::string_view utf8Key)
{
    return DesEncryptToHex(platform::Utf8ToGbkLenient(utf8Text), platform::Utf8ToGbkLenient(utf8Key));
}

// The key must pass through the same conversion as when enciphering, or its bytes differ. Padding
// is already gone when the result is turned into UTF-8.
std::string DesDecryptTextFromHex(std::string_view hexText, std::string_view utf8Key)
{
    return platform::GbkToUtf8(DesDecryptFromHex(hexText, platform::Utf8ToGbkLenient(utf8Key)));
}

int32_t HexToInt(std::string_view text)
{
    // Unsigned, so long input wraps instead of overflowing: only the last eight digits count, and
    // "FFFFFFFF" returns -1. Empty text gives 0; a sign or an "0x" prefix throws.
    uint32_t value = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0)
            throw DesError(kNotHexStringText);
        value = value * 16 + uint32_t(d);
    }
    return int32_t(value);
}

} // namespace talvane
