// Enciphering of the saved login password with a key built from the machine identity, so a
// saved password opens only on the machine that saved it.
//
// Stored text (printable, one line): "OSP1:" followed by standard base64 (with padding) of
//   salt (16 random bytes) | nonce (12 random bytes) | AES-256-GCM cipher text | tag (16 bytes)
// The key is PBKDF2-HMAC-SHA256 of the machine-identity text over the salt, 100000 rounds;
// the text "OSP1" is authenticated with the cipher text. Each call draws a fresh salt and
// nonce, so the same password gives a different text every time.
//
// The key comes from values anyone on the machine can read: this keeps a copied settings
// file from opening elsewhere, not a local user with read access to the file from reading it.
// Any thread.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class SavedPasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SavedPasswordError only when the cipher library fails (no random bytes).
std::string EncryptSavedPassword(std::string_view plain, std::string_view machineKey);

// The password, or nullopt when the text is not in the format above, was changed, or was
// enciphered under another machine key (for instance by an older release's cipher).
std::optional<std::string> DecryptSavedPassword(std::string_view stored, std::string_view machineKey);

// True when the text has the form above (whether or not this machine can open it): tells an
// enciphered value from a plain one an older release stored.
bool IsEncryptedSavedPassword(std::string_view stored);

// Fuzz targets only: the key rounds for every later call (0: back to the stored format's).
// Under a sanitizer the real count costs seconds an input; a text saved with fewer rounds
// opens only with the same count.
void SetSavedPasswordRoundsForTests(int rounds);

} // namespace platform
