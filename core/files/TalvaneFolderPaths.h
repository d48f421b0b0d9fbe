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

// The folder a local file path is in: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& Path);

} // namespace talvane

#include <memory>
#include <vector>

namespace talvane {

// An open folder: closed when the last holder lets go.
class TFolderHandle {
public:
    explicit TFolderHandle(int Fd) : fd_(Fd) { }
    ~TFolderHandle();
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};
using TFolderHandlePtr = std::shared_ptr<TFolderHandle>;

// The folder a receiving user picked, opened once: what a peer names is placed beneath it by
// descriptor, one name at a time as the system resolves it, so no link inside it is ever
// passed through and nothing lands beside it. The folder of the last item is kept open, as
// the items of one folder come one after another.
// Threads: one thread at a time (the main thread).
class TFolderRoot {
public:
    explicit TFolderRoot(std::string Root);
    const std::string& Path() const { return root_; }
    // The folder of the first Count names (checked names, see MapFolderPath) below the root,
    // each made where missing; null with Why set when one is a link, a file, or cannot be
    // made or opened.
    TFolderHandlePtr Folder(const std::vector<std::string>& Names, size_t Count, std::string& Why);

private:
    TFolderHandlePtr Walk(const std::vector<std::string>& Names, size_t Count, std::string& Why);
    std::string root_;
    TFolderHandlePtr rootFd_;
    std::vector<std::string> lastNames_;
    TFolderHandlePtr last_;
};

// Opens (making it when missing) the plain file Name in the folder Dir for reading and
// writing, its content kept: a link of that name is removed first (never followed), another
// kind of entry refused, and the file never keeps an executable bit. Path names it in errors.
// Throws std::system_error. Made (when given) says whether the file was made here, empty.
int OpenPlainAt(int Dir, const std::string& Name, const std::string& Path, bool* Made = nullptr);

} // namespace talvane
