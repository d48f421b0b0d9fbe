// DES (FIPS 46-3) in electronic-codebook mode with NUL padding, and the hexadecimal form
// in which short texts are stored in the settings files (proxy password, user-information
// cache, per-user window settings, history texts).
//
// Data and keys are byte strings. Texts that are stored in the system code page are
// enciphered in their GBK form: use DesEncryptTextToHex / DesDecryptTextFromHex
// (WNDESText.h) for UTF-8 texts.
//
// Every routine here is reentrant (the subkeys live on the caller's stack) and may run in
// any thread.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvane {

// The general failure of the DES and hex routines; what() is the fixed text.
class DesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kDesLastCharNulText = "Error: the last char is NULL char.";
inline constexpr const char* kNotHexStringText = "Error: not a Hex String";

// The 16 round subkeys, each as eight 6-bit groups packed into two words in the order the
// rounds read them.
struct DesKeySchedule {
    uint32_t sub[16][2];
};

// Builds the subkeys of an 8-byte key (the parity bits are ignored, as DES does).
void DesSetKey(const uint8_t key[8], DesKeySchedule& schedule);
void DesEncryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);
void DesDecryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);

// One block under one key (NTLM responses, single blocks).
void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
void DesDecryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// Key: NUL-padded to at least 8 bytes, first 8 used. Data: NUL-padded to a whole number of
// blocks. Throws DesError(kDesLastCharNulText) when Data ends in a NUL byte (it would not
// survive the round trip). Empty Data gives an empty result.
std::string DesEncryptString(std::string_view data, std::string_view key);
// Deciphers each whole block (a shorter tail is ignored) and strips every trailing NUL.
std::string DesDecryptString(std::string_view data, std::string_view key);

// DesDecryptString and DesDecryptFromHex for many texts under one key: the subkeys are made
// once (a history search deciphers every stored text). Wipes them when it goes.
class DesDecipher {
public:
    explicit DesDecipher(std::string_view key);
    ~DesDecipher();
    DesDecipher(const DesDecipher&) = delete;
    DesDecipher& operator=(const DesDecipher&) = delete;
    std::string Decrypt(std::string_view data) const;
    std::string DecryptFromHex(std::string_view hexText) const;

private:
    DesKeySchedule schedule_;
};

// Enciphered bytes as upper-case hexadecimal, two digits a byte.
std::string DesEncryptToHex(std::string_view data, std::string_view key);
// Reads the text in pairs from the start (either letter case; an odd last character is
// ignored) and deciphers the bytes. Throws DesError(kNotHexStringText) on a character that
// is not a hexadecimal digit.
std::string DesDecryptFromHex(std::string_view hexText, std::string_view key);

// DesEncryptToHex of the GBK form of a UTF-8 text (a character GBK lacks becomes '?', as the
// system code page conversion did). The key is converted the same way.
std::string DesEncryptTextToHex(std::string_view utf8Text, std::string_view utf8Key);
// DesDecryptFromHex, then GBK to UTF-8. A wrong key or damaged text throws DesError or
// platform::EncodingError (deciphered bytes that are not GBK).
std::string DesDecryptTextFromHex(std::string_view hexText, std::string_view utf8Key);

// Value of a hexadecimal text (0-9, A-F, a-f), accumulated in a wrapping 32-bit integer.
// Empty text gives 0; any other character throws DesError(kNotHexStringText).
int32_t HexToInt(std::string_view text);

} // namespace talvane
