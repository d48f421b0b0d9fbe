// The link cipher of the server connection. Each direction keeps an 8-byte state that
// starts as the session key of the hello and then absorbs the plain bytes of every body
// that passes (byte i into key byte i mod 8, end-around addition), so the far end must see
// the bodies in exactly the order they were enciphered.
//
// Threads: Encrypt only under the socket's send lock (any thread); Decrypt only on the
// thread that dispatches the connection's frames (its receive thread). The two states are
// independent, so the two sides never race.
#pragma once
#include <cstdint>

namespace talvane {

// a + b folded back into a byte by adding the carry: 0xF0 + 0x20 -> 0x11, 0xFF + 0x01 -> 0x01.
inline uint8_t EndAroundAdd(uint8_t a, uint8_t b)
{
    unsigned s = static_cast<unsigned>(a) + b;
    return static_cast<uint8_t>(s <= 255 ? s : s - 255);
}

class TBotEncrypty {
public:
    uint8_t SendKey[8] = {};
    uint8_t RecvKey[8] = {};

    // Both directions start from the hello's session key.
    void SetSessionKey(const uint8_t key[8]);

    // Enciphers Count bytes of Buffer in place from index Start and advances SendKey.
    // Nothing happens when Count <= 0.
    void Encrypt(uint8_t* Buffer, int Start, int Count);
    // Deciphers Count bytes of Buffer in place from index Start and advances RecvKey.
    void Decrypt(uint8_t* Buffer, int Start, int Count);
    // Deciphers Count bytes of Source into Dest (the same bytes Decrypt leaves in place), so
    // a frame comes out of the receive buffer in one pass. The ranges do not overlap unless
    // they are the same.
    void DecryptTo(const uint8_t* Source, uint8_t* Dest, int Count);

    // The two transforms on an explicit state (the server side of tests runs them too).
    static void EncryptWith(uint8_t key[8], uint8_t* data, int count);
    static void DecryptWith(uint8_t key[8], uint8_t* data, int count);
    static void DecryptWith(uint8_t key[8], const uint8_t* source, uint8_t* dest, int count);
};

} // namespace talvane
