// Key comparison of the keyed lists. Its own file: the loopback server and test helpers use
// it without taking in the client object and the libraries behind it.
#include "core/contacts/TalvaneLists.h"

namespace talvane {

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string LowerKey(std::string_view key)
{
    std::string out(key);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace talvane
