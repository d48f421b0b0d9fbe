// Folder-transfer paths from peers, kept inside the receiving root.
#include "core/files/TalvaneFolderPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace talvane {

// Turns names sent by a peer into places beneath a folder the receiver chose, and opens folders
// and files there by descriptor. MapFolderPath and ToWirePath work on text alone. TFolderRoot
// opens the root once, tries a whole chain of names in one openat2 call and otherwise lets Walk
// open or make them one at a time; OpenPlainAt then opens the file itself inside a folder
// descriptor. Failures come back as text in Why, except from OpenPlainAt, which throws.
std::string MapFolderPath(const std::string& Root, const std::string& WirePath, std::string& Why)
{
    Why.clear();
    std::vector<std::string> names;
    std::string name;
    // Ends the current name. Dropped names also give true, so "a/./b/" yields just "a" and "b";
    // false means Why is set and the whole path is refused.
    auto flush = [&]() -> bool {
        if (name.empty() || name == ".") {
            name.clear();
            return true;
        }
        if (name == "..") {
            Why = "path climbs out of the folder with \"..\"";
            return false;
        }
        // The length is taken after the colon replacement, which makes three bytes of one: 253
        // letters and a colon count as 256 and are refused.
        if (name.size() > 255) {
            Why = "path holds a name longer than 255 bytes";
            return false;
        }
        names.push_back(name);
        name.clear();
        return true;
    };
    for (char ch : WirePath) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control
        // character test below.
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
    // The last name has no separator behind it, so it is checked here; this is what refuses a path
    // ending in "..".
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

std::string FolderOf(const std::string& Path)
{
    const auto slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string ToWirePath(const std::string& LocalRelative)
{
    std::string s = LocalRelative;
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// ---- placing items beneath the root ----

TFolderHandle::~TFolderHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// O_NOFOLLOW guards only the last part of a path, so these flags must be used with a single name,
// as Walk does.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why Name in Dir could not be opened as a folder.
std::string NotAFolder(int Dir, const std::string& Name, const std::string& Path, int Err)
{
    // Err comes in as a parameter because this call may overwrite errno. The second look only
    // picks the wording; the open has already failed.
    struct stat st {};
    if (::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return "path passes through a link";
        if (!S_ISDIR(st.st_mode))
            return "a file of that name is in the way";
    }
    return Path + ": " + std::strerror(Err);
}

// The whole relative path in one resolution that refuses every link and anything above Dir;
// -1 with errno set (ENOSYS where the system has no such call).
int OpenBeneath(int Dir, const std::string& Relative)
{
#ifdef SYS_openat2
    // The structure must start zeroed: openat2 rejects a nonzero mode when the flags do not create
    // a file.
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, Dir, Relative.c_str(), &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

TFolderRoot::TFolderRoot(std::string Root)
    : root_(std::move(Root))
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

TFolderHandlePtr TFolderRoot::Folder(const std::vector<std::string>& Names, size_t Count, std::string& Why)
{
    // Opened at the first request and never created. After a failure rootFd_ stays empty, so the
    // next request tries again.
    if (!rootFd_) {
        // The root itself is the user's choice: a link in its own path is followed.
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Why = root_ + ": " + std::strerror(errno);
            return nullptr;
        }
        rootFd_ = std::make_shared<TFolderHandle>(fd);
    }
    if (Count == 0)
        return rootFd_;
    // Items "a/b/1" and "a/b/2", both asked with Count 2, share one open folder. Names must hold
    // at least Count entries.
    if (last_ && lastNames_.size() == Count && std::equal(lastNames_.begin(), lastNames_.end(), Names.begin()))
        return last_;
    last_.reset();
    std::string relative;
    for (size_t i = 0; i < Count; ++i)
        relative += (i ? "/" : "") + Names[i];
    // An existing folder in one call; a missing one (or a system without that call) name by name.
    const int fd = OpenBeneath(rootFd_->Fd(), relative);
    TFolderHandlePtr folder;
    // ELOOP reports a link and EXDEV a step out of the root; both end the request. Other errors,
    // such as ENOENT or ENOSYS, go to Walk, which makes missing folders or finds the reason.
    if (fd >= 0) {
        folder = std::make_shared<TFolderHandle>(fd);
    } else if (errno == ELOOP || errno == EXDEV) {
        Why = "path passes through a link";
        return nullptr;
    } else {
        folder = Walk(Names, Count, Why);
        if (!folder)
            return nullptr;
    }
    lastNames_.assign(Names.begin(), Names.begin() + static_cast<std::ptrdiff_t>(Count));
    last_ = folder;
    return folder;
}

TFolderHandlePtr TFolderRoot::Walk(const std::vector<std::string>& Names, size_t Count, std::string& Why)
{
    TFolderHandlePtr cur = rootFd_;
    std::string path = root_;
    for (size_t i = 0; i < Count; ++i) {
        const std::string& name = Names[i];
        path += "/" + name;
        int fd = ::openat(cur->Fd(), name.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is accepted because someone else may have made the entry since the open
            // above; the second open still refuses it if it is a link or a file.
            if (::mkdirat(cur->Fd(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                Why = path + ": " + std::strerror(errno);
                return nullptr;
            }
            fd = ::openat(cur->Fd(), name.c_str(), kFolderFlags);
        }
        if (fd < 0) {
            Why = NotAFolder(cur->Fd(), name, path, errno);
            return nullptr;
        }
        // Letting go of the previous handle closes the parent, except the root, which rootFd_
        // still holds.
        cur = std::make_shared<TFolderHandle>(fd);
    }
    return cur;
}

int OpenPlainAt(int Dir, const std::string& Name, const std::string& Path, bool* Made)
{
    if (Made)
        *Made = false;
    // A new file: made here with no executable bit, nothing else to look at.
    int fd = ::openat(Dir, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (Made)
            *Made = true;
        return fd;
    }
    // O_EXCL fails with EEXIST for any entry of that name, even a dangling link, so only that
    // error leads on to the checks below.
    if (errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), Path);
    struct stat st {};
    if (::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Unlinking removes the link and leaves its target alone. Other kinds that are not regular
        // files are refused before being opened, all with EISDIR.
        if (S_ISLNK(st.st_mode))
            ::unlinkat(Dir, Name.c_str(), 0);
        else if (!S_ISREG(st.st_mode))
            throw std::system_error(EISDIR, std::generic_category(), Path);
    }
    // O_CREAT is needed again because a removed link leaves no entry. Without O_TRUNC existing
    // content stays, and O_NOFOLLOW makes the open fail on a link.
    fd = ::openat(Dir, Name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), Path);
    // Clears the three execute bits and keeps the rest, so 0755 becomes 0644. Working on the
    // descriptor changes exactly the file just opened.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0111))
        ::fchmod(fd, st.st_mode & 07666);
    return fd;
}

} // namespace talvane
