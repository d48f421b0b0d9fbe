/*
 * Turns address text into what a click opens: both openers trim it first and return an empty
 * string when nothing is left, and only the web opener looks for a scheme.
 */
#include "ui/controls/logic/TalvaneAddressRules.h"

#include <cctype>

namespace talvane::ui {

namespace {

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

} // namespace

bool NamesScheme(const std::string& address)
{
    const size_t colon = address.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(address[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string WebAddressToOpen(const std::string& address)
{
    const std::string a = Trim(address);
    if (a.empty()) return {};
    return NamesScheme(a) ? a : "http://" + a;
}

std::string MailAddressToOpen(const std::string& address)
{
    const std::string a = Trim(address);
    return a.empty() ? std::string() : "mailto:" + a;
}

} // namespace talvane::ui
