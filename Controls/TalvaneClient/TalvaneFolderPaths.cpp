// Folder-transfer paths from peers, kept inside the receiving root.
#include "TalvaneFolderPaths.h"

#include <vector>

namespace talvane {

std::string MapFolderPath(const std::string& Root, const std::string& WirePath, std::string& Why)
{
    Why.clear();
    std::vector<std::string> names;
    std::string name;
    // Closes the name collected so far. For example, Root "/in/" with "C:\a\.\b" gives
    // "/in/C：/a/b": the "." is dropped and the drive becomes a folder.
    auto flush = [&]() -> bool {
        if (name.empty() || name == ".") {
            name.clear();
            return true;
        }
        if (name == "..") {
            Why = "path climbs out of the folder with \"..\"";
            return false;
        }
        // Measured after the colon was replaced, so each colon counts as three bytes.
        if (name.size() > 255) {
            Why = "path holds a name longer than 255 bytes";
            return false;
        }
        names.push_back(name);
        name.clear();
        return true;
    };
    for (char ch : WirePath) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '/') {
            if (!flush())
                return {};
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            Why = "path holds a control character";
            return {};
        }
        if (c == ':')
            name += "\xEF\xBC\x9A";   // full-width colon
        else
            name += ch;
    }
    // The last name has no separator behind it, so it is closed here; without this "a\b" would
    // lose "b".
    if (!flush())
        return {};
    if (names.empty()) {
        Why = "path names nothing";
        return {};
    }
    std::string out = Root;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    for (const auto& n : names)
        out += "/" + n;
    return out;
}

// Changes separators only; names are not checked, as MapFolderPath does that for paths that
// arrive.
std::string ToWirePath(const std::string& LocalRelative)
{
    std::string s = LocalRelative;
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

} // namespace talvane
