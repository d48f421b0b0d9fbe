/*
 * Checks that a saved password survives encryption and decryption under one machine text, and that
 * other input comes back as nullopt. EncryptSavedPassword yields "OSP1:" plus Base64 of salt,
 * nonce, cipher text and tag, and DecryptSavedPassword takes that apart again. The two Base64
 * helpers let a test open the stored text, alter single bytes and pack it again, so a refusal
 * comes from the altered bytes and not from broken encoding.
 */
#include "platform/SavedPassword.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace platform;

namespace {

const std::string kMachine = "OSTRELO-CPU0F29-DISK4C1A-MAC0011223344";

std::string Base64(const std::string& bytes)
{
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes after the text; 50 bytes need 68 + 1. The resize then drops that extra byte.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
    return out;
}

std::string Unbase64(const std::string& text)
{
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here. A 50-byte
    // blob is 68 characters ending in one '=': 51 bytes decoded, minus 1.
    size_t pad = text.size() >= 2 && text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

} // namespace

TEST(SavedPassword, RoundTripsAndLooksPrintable)
{
    // The empty text and the one with an embedded NUL show that length is carried exactly and no C
    // string is involved.
    const std::string passwords[] = { "", "secret", "中文密码€", std::string(300, 'x'), std::string("a\0b", 3) };
    for (const auto& password : passwords) {
        const std::string stored = EncryptSavedPassword(password, kMachine);
        EXPECT_EQ(stored.substr(0, 5), "OSP1:");
        for (char c : stored)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string_view(":+/=").find(c) != std::string_view::npos)
                << stored;
        // Salt 16, nonce 12, the password's own length and tag 16, rounded up to whole Base64
        // groups: "secret" gives 50 bytes and 4 * 17 = 68 characters.
        EXPECT_EQ(stored.size() - 5, 4 * ((16 + 12 + password.size() + 16 + 2) / 3));
        EXPECT_EQ(DecryptSavedPassword(stored, kMachine), password);
    }
}

TEST(SavedPassword, FreshTextEachTime)
{
    EXPECT_NE(EncryptSavedPassword("secret", kMachine), EncryptSavedPassword("secret", kMachine));
}

TEST(SavedPassword, OtherMachineCannotOpenIt)
{
    const std::string stored = EncryptSavedPassword("secret", kMachine);
    EXPECT_EQ(DecryptSavedPassword(stored, kMachine + "X"), std::nullopt);
    EXPECT_EQ(DecryptSavedPassword(stored, ""), std::nullopt);
}

TEST(SavedPassword, ChangedOrForeignTextsAreRefused)
{
    const std::string stored = EncryptSavedPassword("secret", kMachine);
    const std::string blob = Unbase64(stored.substr(5));
    ASSERT_EQ(blob.size(), 16u + 12 + 6 + 16);
    // One flipped bit in the salt, the nonce, the cipher text and the tag.
    for (size_t pos : { size_t(0), size_t(20), size_t(30), blob.size() - 1 }) {
        std::string changed = blob;
        changed[pos] ^= 0x01;
        EXPECT_EQ(DecryptSavedPassword("OSP1:" + Base64(changed), kMachine), std::nullopt) << pos;
    }
    // Most entries differ from a good text in one respect. The cut blob has 49 bytes in
    // well-formed Base64, so its content must give it away; the 20-byte one is below the 44 bytes
    // that salt, nonce and tag take.
    const std::string foreign[] = {
        "",
        "OSP1:",
        "OSP1:!!!!",
        "OSP1:" + Base64(blob.substr(0, blob.size() - 1)),     // cut short
        "OSP1:" + Base64(std::string(20, 'a')),                 // shorter than salt+nonce+tag
        "osp1:" + stored.substr(5),
        "OSP1:" + stored.substr(5) + "AAAA",                    // bytes appended
        "0123456789ABCDEF0123456789ABCDEF",                     // an older release's hex text
        "OSP1:=" + stored.substr(6),
    };
    for (const auto& text : foreign)
        EXPECT_EQ(DecryptSavedPassword(text, kMachine), std::nullopt) << text;
}
