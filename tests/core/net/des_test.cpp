/*
 * Checks DES from the single block up to the text functions built on it. Block results are held
 * against fixed vectors and against OpenSSL, and the hex and string forms are then tied back to
 * the block function and to each other by round trips. The later tests fix the conventions of the
 * data: NUL padding, keys brought to 8 bytes, upper-case hex, refused input and the GBK form of
 * texts. The tests share no changing state, so they can run in any order.
 */
#include "core/net/WNDES.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>

using namespace talvane;

namespace {

// Takes the digits in pairs, so an odd last digit is dropped. std::stoi throws when a pair does
// not start with a hex digit.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Upper case on purpose: the results are compared as strings with the vectors and with
// DesEncryptToHex.
std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

struct BlockVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published single-block vectors: the worked example of the standard's tutorials, and
// entries of the NBS validation set (variable plaintext, variable key, S-box tests).
const BlockVector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
};

bool LoadOpenSslDes(const EVP_CIPHER*& cipher)
{
    // Set up once, on the first call, and kept for the life of the process, so callers must not
    // free it.
    static EVP_CIPHER* fetched = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        if (!c) {
            // Single DES lives in OpenSSL's legacy provider, which is not loaded by default.
            // Loading a provider by hand stops the automatic loading of the default one, so that
            // is asked for as well.
            OSSL_PROVIDER_load(nullptr, "legacy");
            OSSL_PROVIDER_load(nullptr, "default");
            c = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        }
        return c;
    }();
    cipher = fetched;
    return fetched != nullptr;
}

} // namespace

TEST(DesBlock, StandardVectors)
{
    for (const auto& v : kVectors) {
        std::string key = FromHex(v.key), plain = FromHex(v.plain);
        uint8_t out[8], back[8];
        DesEncryptBlock(reinterpret_cast<const uint8_t*>(key.data()),
                        reinterpret_cast<const uint8_t*>(plain.data()), out);
        EXPECT_EQ(ToHex(out, 8), v.cipher) << v.key << " " << v.plain;
        DesDecryptBlock(reinterpret_cast<const uint8_t*>(key.data()), out, back);
        EXPECT_EQ(ToHex(back, 8), v.plain);
    }
}

// DES uses 56 of the 64 key bits and leaves out the lowest bit of each byte. Flipping that bit
// everywhere, 0x13 to 0x12 and so on, must not change the result.
TEST(DesBlock, ParityBitsOfTheKeyAreIgnored)
{
    const uint8_t a[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = a[i] ^ 1;
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t x[8], y[8];
    DesEncryptBlock(a, in, x);
    DesEncryptBlock(b, in, y);
    EXPECT_EQ(ToHex(x, 8), ToHex(y, 8));
}

TEST(DesBlock, MatchesOpenSslOnRandomBlocks)
{
    const EVP_CIPHER* cipher = nullptr;
    if (!LoadOpenSslDes(cipher))
        GTEST_SKIP() << "OpenSSL offers no DES-ECB here";
    // A fixed seed, so a failing block comes up again on the next run.
    std::mt19937 rng(42);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (int n = 0; n < 500; ++n) {
        uint8_t key[8], in[8], ours[8], theirs[16];
        for (auto& b : key)
            b = uint8_t(rng());
        for (auto& b : in)
            b = uint8_t(rng());
        DesEncryptBlock(key, in, ours);
        int len = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr), 1);
        // With padding off and exactly one block per round, the update call yields the whole
        // cipher text and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs, &len, in, 8), 1);
        ASSERT_EQ(ToHex(ours, 8), ToHex(theirs, 8)) << ToHex(key, 8) << " " << ToHex(in, 8);
    }
    EVP_CIPHER_CTX_free(ctx);
}

TEST(DesHex, UpperCaseHexOfNulPaddedEcb)
{
    // "12345678" is one whole block; "123456789" pads the 9 with seven NULs.
    std::string one = DesEncryptToHex("12345678", "key");
    ASSERT_EQ(one.size(), 16u);
    std::string nine = DesEncryptToHex("123456789", "key");
    ASSERT_EQ(nine.size(), 32u);
    EXPECT_EQ(nine.substr(0, 16), one) << "electronic codebook: equal blocks, equal cipher text";

    // The key and the last block are padded by hand here, which ties the hex form to
    // DesEncryptBlock: the second 16 digits must be the block '9' and seven NULs under "key" and
    // five NULs.
    uint8_t key[8] = {'k', 'e', 'y', 0, 0, 0, 0, 0};
    uint8_t tail[8] = {'9', 0, 0, 0, 0, 0, 0, 0}, out[8];
    DesEncryptBlock(key, tail, out);
    EXPECT_EQ(nine.substr(16), ToHex(out, 8));
    for (char c : nine)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << nine;
    EXPECT_EQ(DesDecryptFromHex(nine, "key"), "123456789");
}

TEST(DesHex, KeyRules)
{
    // A short key is NUL-padded, a long one cut to 8 bytes.
    EXPECT_EQ(DesEncryptString("text", "abc"), DesEncryptString("text", std::string("abc\0\0\0\0\0", 8)));
    EXPECT_EQ(DesEncryptString("text", "abcdefghXYZW"), DesEncryptString("text", "abcdefgh"));
    // The last letters must differ in more than the lowest bit. 'h' is 0x68 and 'X' is 0x58, which
    // will do; 'i' is 0x69 and would give the same cipher text as 'h'.
    EXPECT_NE(DesEncryptString("text", "abcdefgh"), DesEncryptString("text", "abcdefgX"));
    EXPECT_EQ(DesEncryptString("text", ""), DesEncryptString("text", std::string(8, '\0')));
}

TEST(DesHex, EdgeCases)
{
    struct Case {
        std::string data;
        // The data length rounded up to a multiple of 8: 9 bytes take 16, while 1000 bytes are 125
        // whole blocks and get no extra one. Empty data stays empty. A NUL inside the data
        // survives, because only trailing ones are taken for padding.
        size_t cipherBytes;
    } cases[] = {
        {"", 0}, {"a", 8}, {"12345678", 8}, {"123456789", 16}, {std::string("a\0b", 3), 8},
        {"口令 in UTF-8 bytes", 24}, {std::string(1000, 'z'), 1000},
    };
    for (const auto& c : cases) {
        std::string enc = DesEncryptString(c.data, "LinkCipherKy7");
        EXPECT_EQ(enc.size(), c.cipherBytes) << c.data;
        EXPECT_EQ(DesDecryptString(enc, "LinkCipherKy7"), c.data);
        EXPECT_EQ(DesDecryptFromHex(DesEncryptToHex(c.data, "k"), "k"), c.data);
    }
}

TEST(DesHex, OneDecipherServesManyTextsUnderItsKey)
{
    const DesDecipher decipher("HistKey8");
    const DesDecipher other("Other");
    for (const std::string& text : {std::string("first"), std::string("张三说 hello"), std::string(), std::string(37, 'x')}) {
        const std::string hex = DesEncryptToHex(text, "HistKey8");
        EXPECT_EQ(decipher.DecryptFromHex(hex), text);
        EXPECT_EQ(decipher.Decrypt(DesEncryptString(text, "HistKey8")), text);
        // Empty text has empty cipher text under every key, so the wrong key would give the right
        // answer there.
        if (!text.empty()) {
            EXPECT_NE(other.DecryptFromHex(hex), text);
        }
    }
    EXPECT_THROW(decipher.DecryptFromHex("XYZW"), DesError);
}

// Deciphering drops trailing NULs as padding, so a text that ends in one could not come back as it
// was. It is refused instead of being shortened silently.
TEST(DesHex, TextEndingInNulCannotBeEnciphered)
{
    for (const std::string& bad : {std::string(1, '\0'), std::string("abc\0", 4)}) {
        try {
            DesEncryptString(bad, "k");
            FAIL() << "no exception";
        } catch (const DesError& e) {
            EXPECT_STREQ(e.what(), "Error: the last char is NULL char.");
        }
        EXPECT_THROW(DesEncryptToHex(bad, "k"), DesError);
    }
}

TEST(DesHex, DecryptAcceptsEitherCaseAndIgnoresTails)
{
    // 11 bytes fill two blocks, 32 digits. The tails added below come to less than a third block:
    // one digit is not even a byte, and four digits are two bytes.
    std::string hex = DesEncryptToHex("hello world", "k");
    std::string lower = hex;
    for (auto& c : lower)
        c = char(std::tolower(c));
    EXPECT_EQ(DesDecryptFromHex(lower, "k"), "hello world");
    EXPECT_EQ(DesDecryptFromHex(hex + "A", "k"), "hello world") << "odd last character ignored";
    EXPECT_EQ(DesDecryptFromHex(hex + "ABCD", "k"), "hello world") << "partial block ignored";
    EXPECT_EQ(DesDecryptFromHex("", "k"), "");
}

TEST(DesHex, BadHexRaises)
{
    std::string hex = DesEncryptToHex("hello", "k");
    // Bad digits at the front, in the middle, and as a blank or a sign that a lenient number
    // parser would accept. The last text is shorter than a block and still raises, so digits are
    // checked even in a tail that would be ignored.
    for (const std::string& bad : {"zz" + hex, hex.substr(0, 4) + "G1" + hex.substr(6),
                                   std::string(" ") + hex.substr(1), hex.substr(0, 2) + "-1"}) {
        try {
            DesDecryptFromHex(bad, "k");
            FAIL() << bad;
        } catch (const DesError& e) {
            EXPECT_STREQ(e.what(), "Error: not a Hex String");
        }
    }
}

TEST(HexToInt, Table)
{
    // Only the low 32 bits are kept: FFFFFFFF reads as -1, and the ninth digit of 100000000 pushes
    // the 1 out, leaving 0. Empty text is 0, not an error.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"", 0}, {"0", 0}, {"1f", 31}, {"1F", 31}, {"ff", 255}, {"7FFFFFFF", 0x7FFFFFFF},
                 {"FFFFFFFF", -1}, {"100000000", 0}, {"aBc", 0xABC}};
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
    for (const char* bad : {"g", "1 ", "0x1", "-1", "+1"})
        EXPECT_THROW(HexToInt(bad), DesError) << bad;
}

// The Text functions take UTF-8 and encipher its GBK bytes, while DesEncryptToHex enciphers the
// bytes as given. Mixing the two forms garbles anything but ASCII.
TEST(DesHex, TextsAreEncipheredInTheirGbkForm)
{
    // 张三 is D5C5 C8FD in code page 936.
    EXPECT_EQ(DesEncryptTextToHex("张三", "key"), DesEncryptToHex("\xD5\xC5\xC8\xFD", "key"));
    EXPECT_EQ(DesDecryptTextFromHex(DesEncryptToHex("\xD5\xC5\xC8\xFD", "key"), "key"), "张三");
    for (const char* text : {"", "plain ascii", "中文 and ascii 混合", "a"})
        EXPECT_EQ(DesDecryptTextFromHex(DesEncryptTextToHex(text, "LinkCipherKy7"), "LinkCipherKy7"), text);
}
