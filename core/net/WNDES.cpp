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

constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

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
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits)
{
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i) {
        uint64_t bit = (in >> (inBits - table[i])) & 1;
        out |= bit << (outBits - 1 - i);
    }
    return out;
}

// Lookup tables built once from the standard tables: the initial and final permutations
// by input byte, and each S-box merged with the P permutation.
struct Tables {
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    uint32_t sp[8][64];

    Tables()
    {
        for (int pos = 0; pos < 8; ++pos) {
            for (int v = 0; v < 256; ++v) {
                uint64_t in = uint64_t(v) << (56 - 8 * pos);
                ip[pos][v] = Permute(in, 64, kIP, 64);
                fp[pos][v] = Permute(in, 64, kFP, 64);
            }
        }
        for (int box = 0; box < 8; ++box) {
            for (int v = 0; v < 64; ++v) {
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 15;
                uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
                sp[box][v] = uint32_t(Permute(s, 32, kP, 32));
            }
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

inline void Store64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

inline uint64_t ByteTable(const uint64_t (&t)[8][256], uint64_t v)
{
    return t[0][v >> 56] | t[1][(v >> 48) & 255] | t[2][(v >> 40) & 255] | t[3][(v >> 32) & 255] |
           t[4][(v >> 24) & 255] | t[5][(v >> 16) & 255] | t[6][(v >> 8) & 255] | t[7][v & 255];
}

inline uint32_t Rotl32(uint32_t x, unsigned n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t Feistel(const Tables& t, uint32_t r, const uint8_t* k)
{
    // Expansion group j takes bits 4j .. 4j+5 of R (bit 0 being bit 32): the top six bits
    // of R rotated left by 4j - 1.
    uint32_t f = 0;
    for (unsigned j = 0; j < 8; ++j)
        f |= t.sp[j][((Rotl32(r, 4 * j + 31) >> 26) ^ k[j]) & 63];
    return f;
}

void Crypt(const DesKeySchedule& ks, const uint8_t in[8], uint8_t out[8], bool decrypt)
{
    const Tables& t = T();
    uint64_t v = ByteTable(t.ip, Load64(in));
    uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
    for (int round = 0; round < 16; ++round) {
        const uint8_t* k = ks.sub[decrypt ? 15 - round : round];
        uint32_t next = l ^ Feistel(t, r, k);
        l = r;
        r = next;
    }
    // The halves are swapped before the final permutation.
    uint64_t pre = uint64_t(r) << 32 | l;
    Store64(out, ByteTable(t.fp, pre));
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
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        uint64_t k = Permute(uint64_t(c) << 28 | d, 56, kPC2, 48);
        for (int j = 0; j < 8; ++j)
            schedule.sub[round][j] = uint8_t((k >> (42 - 6 * j)) & 63);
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
    if (!data.empty() && data.back() == '\0')
        throw DesError(kDesLastCharNulText);
    if (data.empty())
        return {};
    uint8_t k[8];
    KeyBytes(key, k);
    DesKeySchedule ks;
    DesSetKey(k, ks);
    std::string out((data.size() + 7) / 8 * 8, '\0');
    uint8_t block[8];
    for (size_t pos = 0; pos < out.size(); pos += 8) {
        size_t n = data.size() - pos < 8 ? data.size() - pos : 8;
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
    size_t whole = data.size() / 8 * 8;
    std::string out(whole, '\0');
    for (size_t pos = 0; pos < whole; pos += 8)
        Crypt(schedule_, reinterpret_cast<const uint8_t*>(data.data()) + pos,
              reinterpret_cast<uint8_t*>(out.data()) + pos, true);
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

std::string DesDecipher::DecryptFromHex(std::string_view hexText) const
{
    std::string bytes;
    bytes.reserve(hexText.size() / 2);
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

std::string DesEncryptTextToHex(std::string_view utf8Text, std::string_view utf8Key)
{
    return DesEncryptToHex(platform::Utf8ToGbkLenient(utf8Text), platform::Utf8ToGbkLenient(utf8Key));
}

std::string DesDecryptTextFromHex(std::string_view hexText, std::string_view utf8Key)
{
    return platform::GbkToUtf8(DesDecryptFromHex(hexText, platform::Utf8ToGbkLenient(utf8Key)));
}

int32_t HexToInt(std::string_view text)
{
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
