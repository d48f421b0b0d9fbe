// MD5 (RFC 1321): the digest the system uses as a name and a fingerprint (password digest,
// cache and head-image file names, face names, checks of received files and blocks).
// All routines are stateless and may run in any thread at the same time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvane {

using MD5Digest = std::array<uint8_t, 16>;

struct MD5Context {
    uint32_t state[4];
    uint32_t count[2];   // bit count, low word first
    uint8_t buffer[64];
};

void MD5Init(MD5Context& ctx);
void MD5Update(MD5Context& ctx, const void* data, size_t length);
// Writes the digest and wipes the context.
void MD5Final(MD5Context& ctx, MD5Digest& digest);

MD5Digest MD5OfString(std::string_view text);

// Digest of the whole file. Returns false, with digest zeroed, when the file cannot be
// opened or read (a missing or unreadable file must not pass for an empty one). A readable
// empty file gives the digest of no bytes.
bool MD5OfFile(const std::string& fileName, MD5Digest& digest);

// 32 lower-case hexadecimal digits.
std::string MD5DigestToHex(const MD5Digest& digest);
// MD5DigestToHex(MD5OfString(text)): what almost every caller uses.
std::string MD5Hex(std::string_view text);
// Upper-case form (the machine code and a few stored names use it).
std::string MD5HexUpper(std::string_view text);

bool MD5DigestsEqual(const MD5Digest& a, const MD5Digest& b);

} // namespace talvane
