#include "core/net/BotEncrypty.h"

#include <bit>
#include <cstring>

namespace talvane {

namespace {

static_assert(std::endian::native == std::endian::little, "the word-wise cipher loads bytes little-endian");

constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
constexpr uint64_t kAllBytes = 0x0101010101010101ull;

uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Adding bytes one by one with end-around carry keeps the value congruent to the plain sum
// modulo 255, in 1..255 once anything non-zero was added (0 only while everything was 0).
// So a key byte can absorb a whole frame's bytes as one sum.
uint8_t FoldSum(uint8_t start, uint64_t added)
{
    const uint64_t total = start + added;
    return total == 0 ? 0 : static_cast<uint8_t>((total - 1) % 255 + 1);
}

// Sums of the bytes that fall on each key byte (lane i mod 8). Two accumulators of 16-bit
// lanes take the even and odd bytes of each 8-byte word; they are emptied before a lane
// can overflow.
struct TLaneSums {
    uint64_t sums[8] = {};
    uint64_t even = 0, odd = 0;
    int pending = 0;

    void AddWord(uint64_t word)
    {
        even += word & kEvenBytes;
        odd += (word >> 8) & kEvenBytes;
        if (++pending == 256)
            Flush();
    }
    void AddByte(int lane, uint8_t value) { sums[lane] += value; }
    void Flush()
    {
        for (int j = 0; j < 4; ++j) {
            sums[2 * j] += (even >> (16 * j)) & 0xFFFF;
            sums[2 * j + 1] += (odd >> (16 * j)) & 0xFFFF;
        }
        even = odd = 0;
        pending = 0;
    }
    void ApplyTo(uint8_t key[8])
    {
        Flush();
        for (int j = 0; j < 8; ++j)
            key[j] = FoldSum(key[j], sums[j]);
    }
};

} // namespace

void TBotEncrypty::SetSessionKey(const uint8_t key[8])
{
    std::memcpy(SendKey, key, 8);
    std::memcpy(RecvKey, key, 8);
}

// C[0] = P[0] ^ K[0]; C[i] = P[i] ^ C[i-1] ^ K[i mod 8]. Eight bytes at a time: C is the
// running xor of P ^ K within the word, xored with the last cipher byte of the word before.
void TBotEncrypty::EncryptWith(uint8_t key[8], uint8_t* data, int count)
{
    if (count <= 0)
        return;
    const uint64_t k = Load64(key);
    TLaneSums sums;
    uint64_t previous = 0; // last cipher byte so far, in the low byte
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t plain = Load64(data + i);
        sums.AddWord(plain);
        uint64_t x = plain ^ k;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        x ^= previous * kAllBytes;
        Store64(data + i, x);
        previous = x >> 56;
    }
    for (int lane = 0; i < count; ++i, ++lane) {
        const uint8_t plain = data[i];
        sums.AddByte(lane, plain);
        const uint8_t cipher = static_cast<uint8_t>(plain ^ key[lane] ^ previous);
        data[i] = cipher;
        previous = cipher;
    }
    sums.ApplyTo(key);
}

// P[0] = C[0] ^ K[0]; P[i] = C[i] ^ C[i-1] ^ K[i mod 8]: every plain byte needs only cipher
// bytes, so eight come out of one word and the word shifted by one byte.
void TBotEncrypty::DecryptWith(uint8_t key[8], uint8_t* data, int count)
{
    DecryptWith(key, data, data, count);
}

void TBotEncrypty::DecryptWith(uint8_t key[8], const uint8_t* source, uint8_t* dest, int count)
{
    if (count <= 0)
        return;
    const uint64_t k = Load64(key);
    TLaneSums sums;
    uint64_t previous = 0; // last cipher byte of the word before
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t cipher = Load64(source + i);
        const uint64_t plain = cipher ^ ((cipher << 8) | previous) ^ k;
        Store64(dest + i, plain);
        sums.AddWord(plain);
        previous = cipher >> 56;
    }
    for (int lane = 0; i < count; ++i, ++lane) {
        const uint8_t cipher = source[i];
        const uint8_t plain = static_cast<uint8_t>(cipher ^ previous ^ key[lane]);
        dest[i] = plain;
        sums.AddByte(lane, plain);
        previous = cipher;
    }
    sums.ApplyTo(key);
}

void TBotEncrypty::Encrypt(uint8_t* Buffer, int Start, int Count)
{
    if (Count <= 0)
        return;
    EncryptWith(SendKey, Buffer + Start, Count);
}

void TBotEncrypty::Decrypt(uint8_t* Buffer, int Start, int Count)
{
    if (Count <= 0)
        return;
    DecryptWith(RecvKey, Buffer + Start, Count);
}

void TBotEncrypty::DecryptTo(const uint8_t* Source, uint8_t* Dest, int Count)
{
    DecryptWith(RecvKey, Source, Dest, Count);
}

} // namespace talvane
