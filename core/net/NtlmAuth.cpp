/*
 * Turns credentials and a server's type-2 message into the bytes of a type-3 answer, with the
 * digests and text codings this needs. The type-1 message comes from NegotiateMessage; the
 * server's reply goes through ParseChallengeMessage, and the result, with a client challenge and a
 * time, into AuthenticateMessage. That function derives the key with NtOwfV2, gets the responses
 * from ComputeV2Responses and appends them behind a fixed header. Integers are put together byte
 * by byte in little-endian order, so the host's byte order does not matter. The message functions
 * handle raw bytes; Base64 is a separate step for the caller.
 */
#include "core/net/NtlmAuth.h"

#include "platform/Encoding.h"

#include <chrono>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <random>

namespace talvane::ntlm {

namespace {

// The position of a character is its 6-bit value, used in both directions. Base64Decode also
// relies on the terminating zero, because it searches with strchr.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// s must be 1..31, since a shift by 32 is undefined; the round tables pass 3..19.
uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Mixes one block into state in three rounds of 16 steps. After each step the four variables swap
// roles, so one formula serves them all; 16 steps bring every role back to its start, which is why
// the final additions line up with state.
void Md4Block(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16
            | uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = { 3, 7, 11, 19 };
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rol(a + F(b, c, d) + x[i], r1[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int r2[4] = { 3, 5, 9, 13 };
    for (int i = 0; i < 16; ++i) {
        // Reads the words column by column: i = 0..3 gives 0, 4, 8, 12, and i = 5 gives 1 * 4 + 1
        // = 5.
        int k = (i % 4) * 4 + i / 4;
        uint32_t t = Rol(a + G(b, c, d) + x[k] + 0x5A827999u, r2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int r3[4] = { 3, 9, 11, 15 };
    // Each entry is its index with the four bits reversed: 1 (0001) gives 8 (1000), 3 (0011) gives
    // 12 (1100).
    static const int order3[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rol(a + H(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Overwrites bytes that must already exist: the message header is allocated in full before any
// field is put.
void PutU16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

void PutU32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// The uint8_t casts keep bytes from 0x80 up from being sign-extended. Bounds are the caller's
// duty, here and in GetU32.
uint16_t GetU16(std::string_view s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

uint32_t GetU32(std::string_view s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16
        | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Appends a payload field: its security buffer (length, length, offset) goes at header
// offset `at`, the bytes at the end of the message.
void AddField(std::string& msg, size_t at, std::string_view bytes)
{
    PutU16(msg, at, uint16_t(bytes.size()));
    PutU16(msg, at + 2, uint16_t(bytes.size()));
    // Has to come before the append, while the size is still the place where the bytes will start.
    // In a type-3 message the first field gets offset 64; as it is 24 bytes long, the second gets
    // 88.
    PutU32(msg, at + 4, uint32_t(msg.size()));
    msg.append(bytes);
}

// Copies out the payload that the security buffer at `at` points to. False when the buffer or its
// payload reaches past the message, and out is then unchanged.
bool ReadField(std::string_view msg, size_t at, std::string& out)
{
    if (at + 8 > msg.size())
        return false;
    const uint16_t len = GetU16(msg, at);
    const uint32_t offset = GetU32(msg, at + 4);
    // An empty field is accepted whatever its offset says.
    if (len == 0) {
        out.clear();
        return true;
    }
    // Testing offset first keeps the subtraction from wrapping. In a 40-byte message, offset 36
    // with length 8 fails because only 4 bytes remain.
    if (offset > msg.size() || len > msg.size() - offset)
        return false;
    out.assign(msg.substr(offset, len));
    return true;
}

const char kSignature[8] = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0' };

// Works without the locale and leaves bytes of multi-byte UTF-8 sequences alone, so Utf16Le can
// still decode the result.
std::string AsciiUpper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

// Copies nothing: the digest must outlive the view.
std::string_view View(const Digest& d) { return { reinterpret_cast<const char*>(d.data()), d.size() }; }

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D gives indexes 19 and 16, hence "TQ==";
    // two bytes give three characters and one '='.
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += (i + 1 < bytes.size()) ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// On failure bytes may hold the part decoded so far.
bool Base64Decode(std::string_view text, std::string& bytes)
{
    bytes.clear();
    uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    size_t count = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++pad;
            ++count;
            continue;
        }
        // Padding may only be followed by more padding or blanks.
        if (pad)
            return false;
        // strchr also matches the terminating zero, so a zero byte in the text needs its own test.
        const char* p = std::strchr(kAlphabet, c);
        if (!p || c == '\0')
            return false;
        acc = (acc << 6) | uint32_t(p - kAlphabet);
        bits += 6;
        ++count;
        // At most 6 bits wait between characters, so each character completes at most one byte.
        // Older bits shift out of acc harmlessly. "TQ==" yields 0x4D after 12 bits, and the last 4
        // are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes += char((acc >> bits) & 0xFF);
        }
    }
    // Padding counts towards the multiple of four, blanks do not. Empty text is valid and gives no
    // bytes.
    return count % 4 == 0 && pad <= 2;
}

Digest Md4(std::string_view bytes)
{
    uint32_t state[4] = { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u };
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    while (n >= 64) {
        Md4Block(state, p);
        p += 64;
        n -= 64;
    }
    uint8_t tail[128] = {};
    std::memcpy(tail, p, n);
    tail[n] = 0x80;
    // The 0x80 mark and the 8-byte length need 9 bytes after the data: 55 remaining bytes still
    // fit one block, 56 take two.
    const size_t total = (n + 1 + 8 <= 64) ? 64 : 128;
    const uint64_t bitLength = uint64_t(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[total - 8 + i] = uint8_t(bitLength >> (8 * i));
    Md4Block(state, tail);
    if (total == 128)
        Md4Block(state, tail + 64);
    Digest d;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            d[i * 4 + j] = uint8_t(state[i] >> (8 * j));
    return d;
}

Digest HmacMd5(std::string_view key, std::string_view data)
{
    Digest d {};
    size_t len = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data(), d.size(), &len);
    return d;
}

// The lead byte sets the sequence length. A broken sequence uses up only its first byte and
// decoding resumes at the next, so C3 41 becomes U+FFFD followed by 'A'.
std::string Utf16Le(std::string_view utf8)
{
    std::string out;
    size_t i = 0;
    auto unit = [&](uint32_t u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    };
    while (i < utf8.size()) {
        const uint8_t c = uint8_t(utf8[i]);
        // These defaults stand for stray continuation bytes and invalid lead bytes.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > utf8.size()) {
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for lengths
                // 2, 3 and 4.
                cp = c & (0x7F >> len);
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    const uint8_t cc = uint8_t(utf8[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
                if (!ok) {
                    cp = 0xFFFD;
                    len = 1;
                }
            }
        }
        i += len;
        // Needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

Digest NtOwfV2(std::string_view password, std::string_view user, std::string_view domain)
{
    const Digest hash = Md4(Utf16Le(password));
    // The domain goes in as given, so its letter case changes the key.
    return HmacMd5(View(hash), Utf16Le(AsciiUpper(user) + std::string(domain)));
}

std::string NegotiateMessage(std::string_view oemDomain, std::string_view oemWorkstation)
{
    uint32_t flags = kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm | kNegotiateAlwaysSign
        | kNegotiateExtendedSessionSecurity | kNegotiate128 | kNegotiate56;
    if (!oemDomain.empty())
        flags |= kOemDomainSupplied;
    if (!oemWorkstation.empty())
        flags |= kOemWorkstationSupplied;
    // Header layout: signature at 0, type at 8, flags at 12, domain field at 16, workstation field
    // at 24, payload from 32. Both fields are written even when empty.
    std::string msg(32, '\0');
    std::memcpy(msg.data(), kSignature, 8);
    PutU32(msg, 8, 1);
    PutU32(msg, 12, flags);
    AddField(msg, 16, oemDomain);
    AddField(msg, 24, oemWorkstation);
    return msg;
}

bool ParseChallengeMessage(std::string_view bytes, ChallengeMessage& out)
{
    // 32 bytes cover every fixed read below, up to the end of the server challenge at 24..31.
    if (bytes.size() < 32 || std::memcmp(bytes.data(), kSignature, 8) != 0 || GetU32(bytes, 8) != 2)
        return false;
    if (!ReadField(bytes, 12, out.targetName))
        return false;
    out.flags = GetU32(bytes, 20);
    std::memcpy(out.serverChallenge.data(), bytes.data() + 24, 8);
    // Clears what a reused out may hold from an earlier challenge.
    out.targetInfo.clear();
    // Older servers end the message before the target info field.
    if (bytes.size() >= 48 && (out.flags & kNegotiateTargetInfo)) {
        if (!ReadField(bytes, 40, out.targetInfo))
            return false;
    }
    return true;
}

// Walks entries of id, length and value; an 8-byte value moves the position by 12. Id 0 ends the
// list, so it can't be looked up. value changes only on success.
bool FindAvPair(std::string_view targetInfo, uint16_t id, std::string& value)
{
    size_t at = 0;
    while (at + 4 <= targetInfo.size()) {
        const uint16_t avId = GetU16(targetInfo, at);
        const uint16_t len = GetU16(targetInfo, at + 2);
        if (avId == 0)
            return false;
        if (at + 4 + len > targetInfo.size())
            return false;
        if (avId == id) {
            value.assign(targetInfo.substr(at + 4, len));
            return true;
        }
        at += 4 + len;
    }
    return false;
}

V2Responses ComputeV2Responses(const Digest& ntOwfV2, const std::array<uint8_t, 8>& serverChallenge,
    const std::array<uint8_t, 8>& clientChallenge, uint64_t timestamp, std::string_view targetInfo)
{
    const std::string_view server(reinterpret_cast<const char*>(serverChallenge.data()), 8);
    const std::string_view client(reinterpret_cast<const char*>(clientChallenge.data()), 8);
    // The client blob: two version bytes, six zeros, time, client challenge, four zeros, target
    // info, four zeros.
    std::string temp;
    temp += '\x01';
    temp += '\x01';
    temp.append(6, '\0');
    for (int i = 0; i < 8; ++i)
        temp += char((timestamp >> (8 * i)) & 0xFF);
    temp.append(client);
    temp.append(4, '\0');
    temp.append(targetInfo);
    temp.append(4, '\0');

    V2Responses r;
    const Digest proof = HmacMd5(View(ntOwfV2), std::string(server) + temp);
    // The blob travels in clear behind its proof, so the server can recompute the proof with its
    // own challenge in front. The length is 48 bytes plus the target info.
    r.nt = std::string(View(proof)) + temp;
    r.lm = std::string(View(HmacMd5(View(ntOwfV2), std::string(server) + std::string(client)))) + std::string(client);
    r.sessionBaseKey = HmacMd5(View(ntOwfV2), View(proof));
    return r;
}

std::string AuthenticateMessage(const ChallengeMessage& challenge, const Credentials& credentials,
    const std::array<uint8_t, 8>& clientChallenge, uint64_t nowFiletime)
{
    const bool unicode = challenge.flags & kNegotiateUnicode;
    auto text = [&](const std::string& utf8) { return unicode ? Utf16Le(utf8) : platform::Utf8ToGbkLenient(utf8); };

    uint64_t timestamp = nowFiletime;
    std::string stamp;
    // A stamp that isn't exactly 8 bytes long is ignored and nowFiletime stays in use.
    const bool serverTime = FindAvPair(challenge.targetInfo, 7, stamp) && stamp.size() == 8;
    if (serverTime) {
        timestamp = 0;
        // Starts with the last byte because the stamp is little-endian.
        for (int i = 7; i >= 0; --i)
            timestamp = (timestamp << 8) | uint8_t(stamp[i]);
    }
    const Digest key = NtOwfV2(credentials.password, credentials.user, credentials.domain);
    V2Responses r = ComputeV2Responses(key, challenge.serverChallenge, clientChallenge, timestamp, challenge.targetInfo);
    if (serverTime)
        r.lm.assign(24, '\0');

    // Echo what both sides can do; signing, sealing and key exchange are not used.
    const uint32_t offered = kNegotiateNtlm | kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity
        | kNegotiateTargetInfo | kNegotiate128 | kNegotiate56 | kRequestTarget;
    // Exactly one character set flag is set, matching how text() encodes the names; Unicode wins
    // when the server offers both.
    const uint32_t flags = (challenge.flags & offered) | (unicode ? kNegotiateUnicode : kNegotiateOem);

    // Six field slots fill offsets 12..59 and the flags 60..63. The order of the AddField calls
    // sets the payload order.
    std::string msg(64, '\0');
    std::memcpy(msg.data(), kSignature, 8);
    PutU32(msg, 8, 3);
    PutU32(msg, 60, flags);
    AddField(msg, 12, r.lm);
    AddField(msg, 20, r.nt);
    AddField(msg, 28, text(credentials.domain));
    AddField(msg, 36, text(credentials.user));
    AddField(msg, 44, text(credentials.workstation));
    AddField(msg, 52, std::string_view());
    return msg;
}

uint64_t FiletimeNow()
{
    using namespace std::chrono;
    const uint64_t unix100ns = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100);
    // Adds the 11644473600 seconds from 1601 to 1970, in 100 ns units.
    return unix100ns + 116444736000000000ull;
}

std::array<uint8_t, 8> RandomClientChallenge()
{
    std::array<uint8_t, 8> c {};
    // RAND_bytes returns 1 only on success; otherwise random_device fills all eight bytes.
    if (RAND_bytes(c.data(), int(c.size())) != 1) {
        std::random_device rd;
        for (auto& b : c)
            b = uint8_t(rd());
    }
    return c;
}

} // namespace talvane::ntlm
