/*
 * Stateless rules for the disk page: they turn plain values into the texts, tool states, names and
 * lists it shows or sends. Nothing is kept between calls, so a result follows from the arguments,
 * plus the callback given to ShareRowsFromText. Names and logins are compared through SameLogin
 * throughout, and user input is trimmed by TrimDiskName before share lists are built. The file
 * menu is derived from the tool states, so both follow the same conditions.
 */
#include "ui/windows/disk/logic/DiskPageRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvane::windows::disk {

namespace {

char DiskLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool DiskNameInList(const std::string& name, const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameLogin(n, name); });
}

} // namespace

// Folds only A-Z; other bytes must match exactly, so accented letters in different case count as
// different. The size test comes first because std::equal reads as many bytes from b as a has.
bool SameLogin(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return DiskLowerAscii(x) == DiskLowerAscii(y); });
}

std::string DiskSizeText(int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1024)
        return std::to_string(bytes) + "B";
    // Integer division rounds down: 2047 bytes give "1KB" and 1048575 give "1023KB".
    if (bytes < 1048576)
        return std::to_string(bytes / 1024) + "KB";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.1fMB", double(bytes) / 1048576.0);
    return buf;
}

std::string DiskSpaceText(int64_t usedBytes, int64_t quotaBytes)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2fM/%lldM", double(std::max<int64_t>(usedBytes, 0)) / 1048576.0,
        static_cast<long long>(std::max<int64_t>(quotaBytes, 0) / 1048576));
    return buf;
}

std::optional<std::string> DiskSpeedText(
    int64_t bytesDone, uint64_t elapsedMs, const std::string& second, const std::string& byte)
{
    const uint64_t seconds = elapsedMs / 1000;
    if (seconds == 0)
        return std::nullopt;
    // Both divisions drop fractions before the factor is applied: 5000 bytes in 2500 ms count as 2
    // s, 2500 per second, times 1.2 = 3000, shown as "3.0KB/" plus the second text. The early
    // return above keeps the divisor from being zero.
    const long long speed = std::llround(double(std::max<int64_t>(bytesDone, 0) / int64_t(seconds)) * 1.2);
    char buf[64];
    if (speed > 1000000) {
        std::snprintf(buf, sizeof buf, "%0.1fMB/", double(speed) / 1000000.0);
        return buf + second;
    }
    if (speed <= 1000) {
        std::snprintf(buf, sizeof buf, "%lld", speed);
        return buf + byte + "/" + second;
    }
    std::snprintf(buf, sizeof buf, "%0.1fKB/", double(speed) / 1000.0);
    return buf + second;
}

std::string DiskProgressText(int64_t done, int64_t total, const std::string& speed, const std::string& name)
{
    const int64_t percent = total > 0 ? std::clamp<int64_t>(done * 100 / total, 0, 100) : 0;
    return "(" + std::to_string(percent) + "%，" + speed + ")" + name;
}

std::string TrimDiskName(std::string_view text)
{
    size_t b = 0, e = text.size();
    // The unsigned cast matters: where char is signed, UTF-8 bytes would be negative and be
    // trimmed like blanks. Tabs, line ends and other control bytes go too.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

std::string DiskBadNameText(const std::string& refusal)
{
    std::string chars;
    for (char c : kDiskBadNameCharacters) {
        if (!chars.empty())
            chars += ' ';
        chars += c;
    }
    return refusal + "\n" + chars;
}

// Expects a name already trimmed. Unchanged is tested before the characters, so an item whose
// present name holds a refused character can still keep it. An empty oldName means a new item.
TDiskNameCheck CheckDiskName(const std::string& trimmed, const std::vector<std::string>& taken, const std::string& oldName)
{
    if (trimmed.empty())
        return TDiskNameCheck::Empty;
    if (!oldName.empty() && trimmed == oldName)
        return TDiskNameCheck::Unchanged;
    if (trimmed.find_first_of(kDiskBadNameCharacters) != std::string::npos)
        return TDiskNameCheck::BadCharacter;
    // A renamed item may take its own name in other letter case.
    if (!(oldName.size() && SameLogin(trimmed, oldName)) && DiskNameInList(trimmed, taken))
        return TDiskNameCheck::Taken;
    return TDiskNameCheck::Ok;
}

TDiskTools DiskToolsFor(const TDiskPageState& s)
{
    TDiskTools t;
    const bool free = s.LoggedIn && !s.MissionsShown;
    t.MoveUp = free && s.HasParent;
    t.Refresh = free;
    t.NewDir = free && s.OwnDisk;
    t.Upload = free && s.OwnDisk;
    t.Delete = free && s.OwnDisk && s.Selected > 0;
    t.Download = free && s.Selected > 0;
    t.CancelAll = s.MissionsShown;
    t.PathBox = s.LoggedIn;
    // Connect and Disconnect are never on together, and both are off while connecting.
    t.Connect = !s.LoggedIn && !s.Connecting && s.MessengerConnected;
    t.Disconnect = !t.Connect && !s.Connecting;
    return t;
}

TDiskFileMenu DiskFileMenuFor(const TDiskPageState& s)
{
    const TDiskTools t = DiskToolsFor(s);
    TDiskFileMenu m;
    m.NewDir = t.NewDir;
    m.Delete = t.Delete;
    m.Download = t.Download;
    const bool one = s.LoggedIn && s.Selected == 1 && !s.MissionsShown && s.OwnDisk;
    m.Rename = one;
    m.ShareSets = one;
    return m;
}

// Each key ends in a newline and the size is tested only after a whole key is added, so keys are
// never split and a batch may exceed 1023 bytes. With 99-byte keys, ten make 1000 bytes and the
// eleventh closes the batch at 1100.
std::vector<std::string> DiskDeleteBatches(const std::vector<std::string>& keys)
{
    std::vector<std::string> batches;
    std::string list;
    for (const std::string& k : keys) {
        list += k;
        list += '\n';
        if (list.size() > 1023) {
            batches.push_back(std::move(list));
            list.clear();
        }
    }
    if (!list.empty())
        batches.push_back(std::move(list));
    return batches;
}

// The disk name must be a single path component, so separators of both kinds, dot names and
// control bytes give nullopt. Only the text is examined; the file system is not touched.
std::optional<std::string> DiskLocalTarget(const std::string& folder, const std::string& diskName)
{
    if (folder.empty() || diskName.empty() || diskName == "." || diskName == ".." || diskName.size() > 255)
        return std::nullopt;
    for (char c : diskName) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            return std::nullopt;
    }
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    return path + diskName;
}

// Files share an icon entry by extension: "a/Photo.JPG" gives "jpg.BMP", no extension gives
// ".BMP", and one that is too long or has other characters, as in "x.c++", gives "_.BMP". The
// folder part is cut first so that a dot in it is not taken for the extension.
std::string DiskIconCacheName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return ".BMP";
    std::string ext = base.substr(dot + 1);
    const bool plain = !ext.empty() && ext.size() <= 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
    if (ext.empty())
        return ".BMP";
    if (!plain)
        return "_.BMP";
    std::transform(ext.begin(), ext.end(), ext.begin(), DiskLowerAscii);
    return ext + ".BMP";
}

std::vector<std::string> SplitShareUsers(std::string_view text)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Equality is allowed so that text ending in a newline yields one last empty piece, which is
    // dropped; at then passes the size and ends the loop. Repeated logins keep their first
    // spelling.
    while (at <= text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos)
            lf = text.size();
        std::string login = TrimDiskName(text.substr(at, lf - at));
        if (!login.empty() && !DiskNameInList(login, out))
            out.push_back(std::move(login));
        at = lf + 1;
    }
    return out;
}

std::string JoinShareUsers(const std::vector<std::string>& logins)
{
    std::string out;
    for (const std::string& l : logins) {
        if (!out.empty())
            out += '\n';
        out += l;
    }
    return out;
}

std::vector<TShareUserRow> ShareRowsFromText(std::string_view text, bool (*isKnown)(const std::string&, void*), void* ctx)
{
    std::vector<TShareUserRow> rows;
    for (std::string& login : SplitShareUsers(text)) {
        // Looked up before the login is moved into the row. Without a callback every row is
        // unknown.
        const bool known = isKnown && isKnown(login, ctx);
        rows.push_back({ std::move(login), known });
    }
    return rows;
}

std::vector<TShareUserRow> ShareRowsFromPicker(
    const std::vector<std::string>& selected, const std::vector<TShareUserRow>& previous)
{
    std::vector<TShareUserRow> rows;
    std::vector<std::string> seen;
    for (const std::string& s : selected) {
        std::string login = TrimDiskName(s);
        if (login.empty() || DiskNameInList(login, seen))
            continue;
        seen.push_back(login);
        rows.push_back({ login, true });
    }
    // Unknown logins are carried over from the previous rows, while known ones stay only if still
    // selected. Selecting Ann with previous rows Bob (known) and Zed (unknown) gives Ann, Zed.
    for (const TShareUserRow& r : previous)
        if (!r.Known && !DiskNameInList(r.Login, seen)) {
            seen.push_back(r.Login);
            rows.push_back(r);
        }
    return rows;
}

std::string ShareRowsText(const std::vector<TShareUserRow>& rows)
{
    std::vector<std::string> logins;
    for (const TShareUserRow& r : rows)
        logins.push_back(r.Login);
    return JoinShareUsers(logins);
}

} // namespace talvane::windows::disk
