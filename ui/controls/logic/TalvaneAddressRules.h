// What a click on a user card's web address or e-mail opens.
#pragma once
#include <string>

namespace talvane::ui {

// The address trimmed, with "http://" put in front unless it already names its scheme
// ("https://...", "HTTP://...", "ftp://..."); empty when there is nothing to open.
std::string WebAddressToOpen(const std::string& address);

// "mailto:" and the address trimmed; empty when there is no address.
std::string MailAddressToOpen(const std::string& address);

// Whether the address names a scheme: letters, digits, "+", "-" or "." after a first letter,
// then "://".
bool NamesScheme(const std::string& address);

} // namespace talvane::ui
