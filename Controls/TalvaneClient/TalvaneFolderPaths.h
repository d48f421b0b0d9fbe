// Paths of a folder transfer: they travel with "\" between names and become local paths only
// under the folder the receiving user picked. Any thread.
#pragma once
#include <string>

namespace talvane {

// The local path of a relative path a peer sent, below Root, or empty with Why set when it
// cannot stay inside Root. Either separator counts; empty and "." names are dropped; a ":"
// becomes "：" (so a drive letter is a plain folder name); a leading separator does not make
// it absolute; ".." names, control characters and names over 255 bytes are refused, as is a
// path with no name at all.
std::string MapFolderPath(const std::string& Root, const std::string& WirePath, std::string& Why);

// A local relative path ("a/b/c") in its wire form ("a\b\c").
std::string ToWirePath(const std::string& LocalRelative);

} // namespace talvane
