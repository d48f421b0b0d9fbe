/*
 * Decodes URL text, turns Chinese text into pinyin initials, measures disks, folders and files,
 * deletes files by mask and passes window requests to hooks. Failures are told in different ways:
 * UrlDecode and GetFileSizeByName throw, the disk sizes return -1, and the folder routines skip
 * what they cannot read. The two window calls depend on hooks set beforehand; without them
 * ForceForegroundWindow returns false and AnimateTrayWindow does nothing.
 */
#include "core/common/TalvaneUtils.h"

#include "platform/Encoding.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace talvane {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

struct PinyinRange {
    uint16_t last;  // inclusive upper bound; each range starts after the previous one
    char initial;
};

// First-level GB2312 characters are ordered by pinyin; these are the last codes of each
// initial, starting at 45217 (0xB0A1).
constexpr uint16_t kPinyinFirst = 45217;
// GetPinyinInitialsGbk takes the first range that reaches the code, so the bounds must stay
// ascending: 45252 gives A and 45253 gives B.
constexpr PinyinRange kPinyin[] = {
    {45252, 'A'}, {45760, 'B'}, {46317, 'C'}, {46825, 'D'}, {47009, 'E'}, {47296, 'F'},
    {47613, 'G'}, {48118, 'H'}, {49061, 'J'}, {49323, 'K'}, {49895, 'L'}, {50370, 'M'},
    {50613, 'N'}, {50621, 'O'}, {50905, 'P'}, {51386, 'Q'}, {51445, 'R'}, {52217, 'S'},
    {52697, 'T'}, {52979, 'W'}, {53688, 'X'}, {54480, 'Y'}, {55289, 'Z'},
};

std::mutex g_hookMutex;
ForegroundHook g_foregroundHook;
TrayAnimationHook g_trayHook;

std::string WithSlash(const std::string& folder)
{
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

// folder must end with '/', since names are joined to it directly. Sums the st_size of regular
// files; a folder that cannot be opened counts as 0.
int64_t FolderSize(const std::string& folder, int depth)
{
    // Deep enough for any real tree; stops a pathological one from exhausting the stack.
    if (depth > 256)
        return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int64_t total = 0;
    // Walked only after closedir, so the recursion holds one directory open at a time however deep
    // the tree is.
    std::vector<std::string> subfolders;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed: one pointing to a parent folder would lead the walk in circles,
        // and targets outside the folder would be counted.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(folder + name + "/");
        else if (S_ISREG(st.st_mode))
            total += int64_t(st.st_size);
    }
    ::closedir(dir);
    for (const std::string& sub : subfolders)
        total += FolderSize(sub, depth + 1);
    return total;
}

} // namespace

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A '%' needs two characters after it, so a text ending in "%4" throws.
            if (text.size() - i < 3)
                throw UrlDecodeError("Invalid hex digit in URL");
            int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                throw UrlDecodeError("Invalid hex digit in URL");
            // Adds one raw byte: "%2F" gives 2 * 16 + 15 = 47, which is '/'.
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string GetPinyinInitialsGbk(std::string_view gbk)
{
    std::string out;
    for (size_t i = 0; i + 1 < gbk.size(); i += 2) {
        // The bytes D6 D0 give 214 * 256 + 208 = 54992, which falls in the last range, Z. Codes
        // below the first range or above the last add nothing.
        unsigned code = unsigned(uint8_t(gbk[i])) * 256 + uint8_t(gbk[i + 1]);
        if (code < kPinyinFirst)
            continue;
        for (const PinyinRange& r : kPinyin) {
            if (code <= r.last) {
                out += r.initial;
                break;
            }
        }
    }
    return out;
}

std::string GetPinyinInitials(std::string_view utf8Text)
{
    return GetPinyinInitialsGbk(platform::Utf8ToGbkLenient(utf8Text));
}

int64_t GetDiskFreeSize(const std::string& root)
{
    struct statvfs s {};
    if (::statvfs(root.c_str(), &s) != 0)
        return -1;
    return int64_t(s.f_bfree) * int64_t(s.f_frsize);
}

int64_t GetDiskTotalSize(const std::string& root)
{
    struct statvfs s {};
    if (::statvfs(root.c_str(), &s) != 0)
        return -1;
    return int64_t(s.f_blocks) * int64_t(s.f_frsize);
}

int64_t GetFolderSize(const std::string& folder)
{
    // WithSlash would turn an empty name into "/" and the whole file system would be measured.
    if (folder.empty())
        return 0;
    return FolderSize(WithSlash(folder), 0);
}

int64_t GetFileSizeByName(const std::string& fileName)
{
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), fileName);
    struct stat st {};
    // errno is saved here because close may overwrite it. A folder gives EISDIR, a FIFO or device
    // EINVAL.
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL);
    ::close(fd);
    if (err)
        throw std::system_error(err, std::generic_category(), fileName);
    return int64_t(st.st_size);
}

void DeleteFilesSilently(const std::string& folder, const std::string& mask)
{
    std::string dirPath = WithSlash(folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir)
        return;
    // fnmatch wants a dot for "*.*" and would pass over a name such as "README"; here both masks
    // take names without one too.
    bool all = mask == "*.*" || mask == "*";
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!all && ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        struct stat st {};
        // The type is the link's own, so a link to a folder is deleted like a file and its target
        // stays.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        doomed.push_back(name);
    }
    ::closedir(dir);
    // Deleted after the listing ends, because readdir does not promise what it returns for entries
    // removed meanwhile. Failed deletions are ignored.
    for (const std::string& name : doomed)
        ::unlink((dirPath + name).c_str());
}

void SetForceForegroundWindowHook(ForegroundHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_foregroundHook = std::move(hook);
}

void SetAnimateTrayWindowHook(TrayAnimationHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_trayHook = std::move(hook);
}

bool ForceForegroundWindow(WindowHandle window)
{
    // The hook is called on a copy outside the lock, since one that set a new hook would otherwise
    // deadlock on the mutex.
    ForegroundHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_foregroundHook;
    }
    return hook ? hook(window) : false;
}

void AnimateTrayWindow(WindowHandle window, bool fromTray)
{
    TrayAnimationHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_trayHook;
    }
    if (hook)
        hook(window, fromTray);
}

} // namespace talvane
