// NTLM proxy authentication (MS-NLMP): the negotiate (type 1), challenge (type 2) and
// authenticate (type 3) messages, with NTLMv2 responses only. NTLMv1 and the NTLM2 session
// response rest on DES of the password hash and can be cracked from one captured exchange;
// every NTLM server since NT 4 SP4 accepts v2.
//
// Also the two codings the proxy exchanges need: Base64 and MD4 (the password hash).
// Threads: plain functions, any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvane::ntlm {

using Digest = std::array<uint8_t, 16>;

// Negotiate flags used here.
enum : uint32_t {
    kNegotiateUnicode = 0x00000001,
    kNegotiateOem = 0x00000002,
    kRequestTarget = 0x00000004,
    kNegotiateNtlm = 0x00000200,
    kOemDomainSupplied = 0x00001000,
    kOemWorkstationSupplied = 0x00002000,
    kNegotiateAlwaysSign = 0x00008000,
    kNegotiateExtendedSessionSecurity = 0x00080000,
    kNegotiateTargetInfo = 0x00800000,
    kNegotiateVersion = 0x02000000,
    kNegotiate128 = 0x20000000,
    kNegotiate56 = 0x80000000,
};

// Base64 on one line (no line breaks).
std::string Base64Encode(std::string_view bytes);
// False on characters outside the alphabet or a bad length. Blanks are skipped.
bool Base64Decode(std::string_view text, std::string& bytes);

// RFC 1320.
Digest Md4(std::string_view bytes);
// RFC 2104 over MD5 (OpenSSL's).
Digest HmacMd5(std::string_view key, std::string_view data);

// UTF-8 to UTF-16 little-endian; malformed bytes become U+FFFD.
std::string Utf16Le(std::string_view utf8);

// NTOWFv2 (= LMOWFv2): HMAC-MD5 keyed with MD4 of the password over the upper-cased user name
// and the domain, all UTF-16. Upper-casing covers ASCII letters.
Digest NtOwfV2(std::string_view password, std::string_view user, std::string_view domain);

struct ChallengeMessage {
    uint32_t flags = 0;
    std::array<uint8_t, 8> serverChallenge {};
    std::string targetName; // as sent
    std::string targetInfo; // AV pairs as sent (empty when absent)
};

// Type 1 with the domain and workstation as OEM strings (already in the wire code page).
std::string NegotiateMessage(std::string_view oemDomain, std::string_view oemWorkstation);

// False when the bytes are not a well-formed type-2 message.
bool ParseChallengeMessage(std::string_view bytes, ChallengeMessage& out);

// Looks up an AV pair (MsvAvTimestamp is 7); false when absent.
bool FindAvPair(std::string_view targetInfo, uint16_t id, std::string& value);

struct V2Responses {
    std::string lm; // 24 bytes
    std::string nt; // NTProofStr followed by the client blob
    Digest sessionBaseKey {};
};

// The NTLMv2 and LMv2 responses. timestamp counts 100 ns since 1601 (FILETIME).
V2Responses ComputeV2Responses(const Digest& ntOwfV2, const std::array<uint8_t, 8>& serverChallenge,
    const std::array<uint8_t, 8>& clientChallenge, uint64_t timestamp, std::string_view targetInfo);

struct Credentials {
    std::string user; // UTF-8
    std::string password; // UTF-8
    std::string domain; // UTF-8
    std::string workstation; // UTF-8
};

// Type 3 for the challenge. Strings go as UTF-16 when the server offered Unicode, else in
// code page 936. When the target info carries a time stamp it is used and the LM response
// is zeros (as MS-NLMP asks); otherwise the current time is used.
std::string AuthenticateMessage(const ChallengeMessage& challenge, const Credentials& credentials,
    const std::array<uint8_t, 8>& clientChallenge, uint64_t nowFiletime);

// Current time as a FILETIME count; 8 random bytes for a client challenge.
uint64_t FiletimeNow();
std::array<uint8_t, 8> RandomClientChallenge();

} // namespace talvane::ntlm
