/*
 * XORs each byte in place with a key byte and with the cipher byte before it, then replaces the
 * key by one that has absorbed the plain bytes. Sending and receiving hold separate keys that
 * start equal. The peer must process the same buffers with the same boundaries and order, or the
 * keys drift apart.
 */
#include "BotEncrypty.h"

#include <cstring>

namespace talvane {

void TBotEncrypty::SetSessionKey(const uint8_t key[8])
{
    std::memcpy(SendKey, key, 8);
    std::memcpy(RecvKey, key, 8);
}

void TBotEncrypty::EncryptWith(uint8_t key[8], uint8_t* data, int count)
{
    if (count <= 0)
        return;
    uint8_t next[8];
    std::memcpy(next, key, 8);
    uint8_t previous = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t plain = data[i];
        // Sums go into a copy, so the whole call still uses the old key; bytes 0 and 8 both use
        // key[0].
        next[i & 7] = EndAroundAdd(next[i & 7], plain);
        const uint8_t cipher = static_cast<uint8_t>(plain ^ key[i & 7] ^ (i > 0 ? previous : 0));
        data[i] = cipher;
        previous = cipher;
    }
    std::memcpy(key, next, 8);
}

void TBotEncrypty::DecryptWith(uint8_t key[8], uint8_t* data, int count)
{
    if (count <= 0)
        return;
    uint8_t next[8];
    std::memcpy(next, key, 8);
    // Walking forward with the previous cipher byte kept aside is the same as walking
    // backwards in place.
    uint8_t previous = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t cipher = data[i];
        const uint8_t plain = static_cast<uint8_t>(cipher ^ key[i & 7] ^ (i > 0 ? previous : 0));
        data[i] = plain;
        previous = cipher;
        // Adds the plain byte, as EncryptWith does, so both ends reach the same next key.
        next[i & 7] = EndAroundAdd(next[i & 7], plain);
    }
    std::memcpy(key, next, 8);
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

} // namespace talvane
