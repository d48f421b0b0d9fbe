// crypt(3) of a password in place of the old crypt.dll: traditional DES with a two-character
// salt, and every scheme libcrypt knows ("$1$" MD5, "$5$", "$6$", ...), where the salt may be
// a whole earlier result (the scheme reads its salt and ignores the rest).
// Any thread.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class Crypt3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The full crypt(3) output text (salt included). Password and salt are taken as bytes: the
// caller converts the password to the code page the server expects. Throws Crypt3Error when
// the salt is not one libcrypt accepts or when either text holds a NUL byte (crypt would
// silently cut the password there).
std::string Crypt3(std::string_view password, std::string_view salt);

} // namespace platform
