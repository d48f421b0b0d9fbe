#include "platform/Crypt3.h"

#include <crypt.h>
#include <cstring>
#include <memory>

namespace platform {

std::string Crypt3(std::string_view password, std::string_view salt)
{
    if (password.find('\0') != std::string_view::npos || salt.find('\0') != std::string_view::npos)
        throw Crypt3Error("crypt: NUL byte in password or salt");
    if (salt.empty())
        throw Crypt3Error("crypt: empty salt");
    // crypt_data is large (tens of KB): keep it off the stack of worker threads.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const std::string pw(password), s(salt);
    const char* result = crypt_r(pw.c_str(), s.c_str(), data.get());
    // libcrypt reports failure as NULL or as a text starting with '*' ("*0", "*1").
    if (!result || result[0] == '*' || result[0] == '\0')
        throw Crypt3Error("crypt: salt not accepted: " + s.substr(0, 32));
    std::string out(result);
    explicit_bzero(data.get(), sizeof(crypt_data)); // it held the password
    return out;
}

} // namespace platform
