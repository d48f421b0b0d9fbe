/*
 * Seals a password with AES-256-GCM under a key derived from the machine key, and opens it again.
 * Encryption fills one buffer with salt, nonce, cipher text and tag, then writes it as base64
 * behind a prefix. Decryption undoes these steps in reverse and gives nullopt at the first one
 * that fails. Both directions must agree on the sizes, the authenticated text and the round count,
 * or the tag check fails.
 */
#include "platform/SavedPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kPrefix = "OSP1:";
constexpr std::string_view kAad = "OSP1";
// These sizes fix where each part lies in the stored text, so changing one makes passwords already
// saved unreadable.
constexpr size_t kSaltSize = 16, kNonceSize = 12, kTagSize = 16, kKeySize = 32;
constexpr int kRounds = 100000;
// Fuzz targets and tests lower it (SetSavedPasswordRoundsForTests); the program never does.
std::atomic<int> g_rounds{kRounds};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Wipes the key whenever it leaves scope, also when an exception is thrown. A plain memset could
// be optimised away here.
struct Key {
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool DeriveKey(std::string_view machineKey, const unsigned char* salt, Key& key)
{
    // Reads exactly kSaltSize bytes at salt. The round count is not kept in the stored text.
    return PKCS5_PBKDF2_HMAC(machineKey.data(), static_cast<int>(machineKey.size()), salt, kSaltSize, g_rounds.load(),
               EVP_sha256(), kKeySize, key.bytes)
        == 1;
}

std::string Base64Encode(const std::vector<unsigned char>& bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the + 1. For 44 bytes this reserves 4 * 15
    // + 1 = 61, and the resize leaves 60.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // EVP_DecodeBlock tolerates white space at the ends, which would upset the length sums below,
    // so the alphabet is checked first.
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    const size_t firstPad = text.find('=');
    // Only the last one or two characters may be '='. "QQ==" passes, "Q===" fails the first test
    // (1 + 2 < 4) and "QQ=Q" the second.
    if (firstPad != std::string_view::npos && (firstPad + 2 < text.size() || text.substr(firstPad).find_first_not_of('=') != std::string_view::npos))
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes.
    size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    // "QQ==" decodes to n = 3 with a padding of 2, which leaves one byte.
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

} // namespace

std::string EncryptSavedPassword(std::string_view plain, std::string_view machineKey)
{
    // An 8-byte password needs 16 + 12 + 8 + 16 = 52 bytes. The pointers below go into this
    // buffer, so it must not be resized.
    std::vector<unsigned char> blob(kSaltSize + kNonceSize + plain.size() + kTagSize);
    unsigned char* salt = blob.data();
    unsigned char* nonce = salt + kSaltSize;
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + plain.size();
    // One draw fills salt and nonce, which lie side by side. GCM must not see the same nonce twice
    // under one key.
    if (RAND_bytes(salt, kSaltSize + kNonceSize) != 1)
        throw SavedPasswordError("no random bytes for the saved password");
    Key key;
    if (!DeriveKey(machineKey, salt, key))
        throw SavedPasswordError("key derivation failed");

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The order matters: cipher, nonce length, key and nonce, then the authenticated text (an
    // update with null output), then the password. The tag exists only after the final call.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
               static_cast<int>(kAad.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
               static_cast<int>(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok)
        throw SavedPasswordError("enciphering the saved password failed");
    return std::string(kPrefix) + Base64Encode(blob);
}

bool IsEncryptedSavedPassword(std::string_view stored)
{
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

std::optional<std::string> DecryptSavedPassword(std::string_view stored, std::string_view machineKey)
{
    if (stored.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    auto blob = Base64Decode(stored.substr(kPrefix.size()));
    // The least valid size is that of an empty password, 44 bytes. The check also keeps the
    // subtraction for bodySize from wrapping.
    if (!blob || blob->size() < kSaltSize + kNonceSize + kTagSize)
        return std::nullopt;
    const unsigned char* salt = blob->data();
    const unsigned char* nonce = salt + kSaltSize;
    const unsigned char* body = nonce + kNonceSize;
    const size_t bodySize = blob->size() - kSaltSize - kNonceSize - kTagSize;
    unsigned char* tag = blob->data() + blob->size() - kTagSize;
    Key key;
    if (!DeriveKey(machineKey, salt, key))
        return std::nullopt;

    std::string plain(bodySize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The tag must be set before the final call, which compares it. Until that succeeds, plain
    // holds unverified bytes.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
               static_cast<int>(kAad.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
               static_cast<int>(bodySize)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) {
        // A wrong key or changed text still leaves output in plain, so it is wiped before the
        // refusal.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

// Zero or a negative number restores kRounds.
void SetSavedPasswordRoundsForTests(int rounds) { g_rounds = rounds > 0 ? rounds : kRounds; }

} // namespace platform
