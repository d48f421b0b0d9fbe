// The ciphers the settings files use, in one place: the MD5 name and key of a user's
// cache files, the DES hex cipher of stored values and the saved-password cipher.
#pragma once
#include <optional>
#include <string>

namespace talvane {

std::string Md5HexOf(const std::string& text);                              // 32 lower-case hex digits
std::string DesEncipherHex(const std::string& text, const std::string& key);
std::string DesDecipherHex(const std::string& hex, const std::string& key);  // throws on damaged text
std::string EncipherSavedPassword(const std::string& password, const std::string& machineKey);
// nullopt when the text was changed or saved on another machine.
std::optional<std::string> DecipherSavedPassword(const std::string& stored, const std::string& machineKey);

} // namespace talvane
