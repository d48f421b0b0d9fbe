// NTLM messages and their codings against published known answers: RFC 1320 for MD4,
// RFC 2202 for HMAC-MD5, RFC 4648 for Base64, and MS-NLMP section 4.2 (user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client challenge aa*8,
// time 0, target info NbDomainName "Domain" and NbComputerName "Server").
#include "core/net/NtlmAuth.h"

#include <gtest/gtest.h>

using namespace talvane::ntlm;

namespace {

// The loop variable is unsigned on purpose: with a signed char, a byte such as 0xfd would shift to
// a negative index into the digit table. The high half goes out first and in lower case, as in the
// expected literals.
std::string Hex(std::string_view bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string Hex(const Digest& d) { return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())); }

// Undoes Hex, two digits per byte. The bound i + 1 < size drops an odd last digit, and std::stoi
// throws on a pair that does not begin with a number, so the input must be plain hex without
// separators.
std::string Unhex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

const std::array<uint8_t, 8> kServerChallenge { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
const std::array<uint8_t, 8> kClientChallenge { 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa };

// MS-NLMP 4.2.4.3: the CHALLENGE_MESSAGE of the NTLMv2 example.
const char kChallengeHex[] = "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
                             "00000000000000002400240044000000060070170000000f5300650072007600"
                             "6500720002000c0044006f006d00610069006e0001000c005300650072007600"
                             "6500720000000000";

// Two id-length-value entries with little-endian numbers: 02000c00 is id 2 with 12 bytes ("Domain"
// in UTF-16LE), 01000c00 is id 1 with 12 bytes ("Server"). Four zero bytes end the list. That
// makes 36 bytes, the 0x24 that kChallengeHex gives as the target info length.
std::string TargetInfo()
{
    return Unhex("02000c0044006f006d00610069006e0001000c00530065007200760065007200"
                 "00000000");
}

} // namespace

TEST(Md4, KnownAnswersOfRfc1320)
{
    // The 62-byte input is shorter than one 64-byte block, but its padding and 8-byte length no
    // longer fit behind it, so a second block is needed. The 80-byte input fills one block and
    // runs into the next.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "", "31d6cfe0d16ae931b73c59d7e0c089c0" },
        { "a", "bde52cb31de33e46245e05fbdbd6fb24" },
        { "abc", "a448017aaf21d8525fc10ae87aa6729d" },
        { "message digest", "d9130a8164549fe818874806e1c7014b" },
        { "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "e33b4ddc9c38f2199c3e7b164fcc0536" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Md4(c.in)), c.out) << '"' << c.in << '"';
}

// The hash is taken over UTF-16LE text, so the eight letters go in as 16 bytes.
TEST(Md4, PasswordHashOfMsNlmp)
{
    // NTOWFv1("Password"), section 4.2.2.1.2.
    EXPECT_EQ(Hex(Md4(Utf16Le("Password"))), "a46ecfd7d3e5be03630ec990b6f5164d");
}

TEST(HmacMd5, KnownAnswersOfRfc2202)
{
    EXPECT_EQ(Hex(HmacMd5(std::string(16, '\x0b'), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Hex(HmacMd5("Jefe", "what do ya want for nothing?")), "750c783e6ab0b503eaa86e310a5db738");
}

TEST(Base64, EncodesAndDecodesRfc4648Vectors)
{
    // Lengths 0 to 6 meet each remainder modulo 3 at least twice: one byte left over gives two
    // padding signs ("Zg=="), two give one ("Zm8="), none gives none.
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" } };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.coded);
        std::string back;
        ASSERT_TRUE(Base64Decode(c.coded, back));
        EXPECT_EQ(back, c.plain);
    }
    // Long credentials stay on one line.
    EXPECT_EQ(Base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
    std::string out;
    // Three kinds of refusal: a sign outside the alphabet, a length that is no multiple of four,
    // and padding with more data behind it.
    EXPECT_FALSE(Base64Decode("Zm9v!", out));
    EXPECT_FALSE(Base64Decode("Zm9", out));
    EXPECT_FALSE(Base64Decode("Zg==Zg==", out));
}

TEST(Utf16Le, EncodesBmpAndSurrogatePairs)
{
    EXPECT_EQ(Hex(Utf16Le("Ab")), "41006200");
    EXPECT_EQ(Hex(Utf16Le("中")), "2d4e");
    // U+1F600 lies above the BMP: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D
    // and lower ten bits 0x200 give DE00, each stored low byte first.
    EXPECT_EQ(Hex(Utf16Le("\xF0\x9F\x98\x80")), "3dd800de");
    // 0xFF cannot occur in UTF-8; it becomes the replacement character U+FFFD instead of being
    // dropped.
    EXPECT_EQ(Hex(Utf16Le("\xFF")), "fdff");
}

TEST(NtlmV2, ResponsesMatchMsNlmp424)
{
    const Digest key = NtOwfV2("Password", "User", "Domain");
    EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The user name is upper-cased, the domain is not.
    EXPECT_EQ(Hex(NtOwfV2("Password", "user", "Domain")), Hex(key));
    EXPECT_NE(Hex(NtOwfV2("Password", "User", "DOMAIN")), Hex(key));

    const V2Responses r = ComputeV2Responses(key, kServerChallenge, kClientChallenge, 0, TargetInfo());
    EXPECT_EQ(Hex(r.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(Hex(r.nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    // Behind the 16-byte proof come 01 01 and six zero bytes, the 8-byte time (0 here), the client
    // challenge, four zero bytes, the target info unchanged and four more zero bytes.
    EXPECT_EQ(Hex(r.nt.substr(16)),
        "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" + Hex(TargetInfo()) + "00000000");
    EXPECT_EQ(Hex(r.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(NtlmV2, ParsesTheChallengeMessageOfMsNlmp)
{
    ChallengeMessage c;
    ASSERT_TRUE(ParseChallengeMessage(Unhex(kChallengeHex), c));
    // The message holds the bytes 33 82 8a e2, read low byte first.
    EXPECT_EQ(c.flags, 0xe28a8233u);
    EXPECT_EQ(c.serverChallenge, kServerChallenge);
    EXPECT_EQ(c.targetName, Utf16Le("Server"));
    EXPECT_EQ(Hex(c.targetInfo), Hex(TargetInfo()));
    std::string value;
    EXPECT_TRUE(FindAvPair(c.targetInfo, 2, value));
    EXPECT_EQ(value, Utf16Le("Domain"));
    // Id 7, the time stamp, is not in this list, so the search must end at the terminator and
    // report failure.
    EXPECT_FALSE(FindAvPair(c.targetInfo, 7, value));
}

TEST(NtlmV2, RejectsMalformedChallenges)
{
    const std::string good = Unhex(kChallengeHex);
    ChallengeMessage c;
    EXPECT_FALSE(ParseChallengeMessage("", c));
    // The server challenge takes up bytes 24 to 31, so a message of 31 bytes lacks its last byte.
    EXPECT_FALSE(ParseChallengeMessage(good.substr(0, 31), c));
    std::string wrongType = good;
    wrongType[8] = 3;
    EXPECT_FALSE(ParseChallengeMessage(wrongType, c));
    // The offset changes from 0x44 (68) to 0xF0 (240), while the message has 104 bytes.
    std::string badOffset = good;
    badOffset[44] = char(0xF0); // target info offset beyond the message
    EXPECT_FALSE(ParseChallengeMessage(badOffset, c));
    // The name starts at offset 56; with 255 bytes instead of 12 it would end at 311.
    std::string badLength = good;
    badLength[12] = char(0xFF); // target name longer than the message
    EXPECT_FALSE(ParseChallengeMessage(badLength, c));
}

TEST(NtlmV2, AuthenticateMessageCarriesTheMsNlmpResponses)
{
    ChallengeMessage c;
    ASSERT_TRUE(ParseChallengeMessage(Unhex(kChallengeHex), c));
    const std::string msg = AuthenticateMessage(c, { "User", "Password", "Domain", "COMPUTER" }, kClientChallenge, 0);
    // The signature, type, six 8-byte field descriptors and flags take 64 bytes. This has to hold
    // before the fixed positions below are read.
    ASSERT_GE(msg.size(), 64u);
    EXPECT_EQ(msg.substr(0, 12), std::string("NTLMSSP\0\x03\0\0\0", 12));
    // Follows a descriptor: the length is at its start, the offset of the data from the start of
    // the message four bytes later. Only the low 16 bits of the offset are read, enough for a
    // message this small.
    auto field = [&](size_t at) {
        const size_t len = uint8_t(msg[at]) | uint8_t(msg[at + 1]) << 8;
        const size_t off = uint8_t(msg[at + 4]) | uint8_t(msg[at + 5]) << 8;
        return msg.substr(off, len);
    };
    // Same fields as the example authenticate message of section 4.2.4.3 (which also
    // exchanges a session key; this client does not).
    EXPECT_EQ(Hex(field(12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(Hex(field(20).substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(field(28), Utf16Le("Domain"));
    EXPECT_EQ(field(36), Utf16Le("User"));
    EXPECT_EQ(field(44), Utf16Le("COMPUTER"));
    EXPECT_EQ(field(52), "");
    const uint32_t flags = uint32_t(uint8_t(msg[60])) | uint32_t(uint8_t(msg[61])) << 8
        | uint32_t(uint8_t(msg[62])) << 16 | uint32_t(uint8_t(msg[63])) << 24;
    EXPECT_TRUE(flags & kNegotiateUnicode);
    EXPECT_TRUE(flags & kNegotiateNtlm);
    EXPECT_FALSE(flags & 0x40000000u); // no key exchange
}

TEST(NtlmV2, ServerTimeStampIsUsedAndLmResponseLeftEmpty)
{
    ChallengeMessage c;
    ASSERT_TRUE(ParseChallengeMessage(Unhex(kChallengeHex), c));
    const std::string stamp = Unhex("0102030405060708");
    std::string info = TargetInfo();
    // The stamp goes in as id 7 with length 8, before the last four bytes, because those end the
    // list and an entry behind them would not be found.
    info.insert(info.size() - 4, Unhex("07000800") + stamp);
    c.targetInfo = info;
    const std::string msg = AuthenticateMessage(c, { "User", "Password", "Domain", "" }, kClientChallenge, 42);
    const size_t lmLen = uint8_t(msg[12]);
    const size_t lmOff = uint8_t(msg[16]);
    EXPECT_EQ(msg.substr(lmOff, lmLen), std::string(24, '\0'));
    const size_t ntOff = uint8_t(msg[24]) | uint8_t(msg[25]) << 8;
    // The time follows the 16-byte proof and 8 bytes of version and zeros. It must be the server's
    // stamp, not the 42 passed in.
    EXPECT_EQ(msg.substr(ntOff + 16 + 8, 8), stamp);
}

TEST(NtlmV2, NegotiateMessageNamesDomainAndWorkstation)
{
    const std::string msg = NegotiateMessage("CORP", "server.example");
    EXPECT_EQ(msg.substr(0, 12), std::string("NTLMSSP\0\x01\0\0\0", 12));
    const uint32_t flags = uint32_t(uint8_t(msg[12])) | uint32_t(uint8_t(msg[13])) << 8
        | uint32_t(uint8_t(msg[14])) << 16 | uint32_t(uint8_t(msg[15])) << 24;
    EXPECT_TRUE(flags & kOemDomainSupplied);
    EXPECT_TRUE(flags & kOemWorkstationSupplied);
    EXPECT_TRUE(flags & kNegotiateNtlm);
    // Here the names are plain 8-bit text, not UTF-16LE. One byte each for length and offset is
    // enough while both stay below 256.
    EXPECT_EQ(msg.substr(uint8_t(msg[20]), uint8_t(msg[16])), "CORP");
    EXPECT_EQ(msg.substr(uint8_t(msg[28]), uint8_t(msg[24])), "server.example");
}
