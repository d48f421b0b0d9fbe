// The two trees of the folder windows as plain data: the send list (folders scanned from the
// disk, files) that becomes the transfer's tree and listing, and the receive tree built from
// the listing and the paths the sender sends. Each node keeps its real name and path; the
// shown text is made from them, never split again. No Qt.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/TalvaneFolderTransmitter.h"
#include "platform/MainThread.h"

namespace talvane::windows {

// ---- the send list ----

struct TSendNode {
    std::string Name;          // the entry's own name
    std::string Path;          // its full local path
    bool IsFile = false;
    int64_t Size = 0;          // files
    std::vector<TSendNode> Children;
};

// The text a node shows: a top-level folder its full path, a top-level file its full path +
// "<" + size text + ">", below them the name (a file's with its size).
std::string SendNodeText(const TSendNode& node, bool topLevel);

// A folder read from the disk: sub-folders first, then files, names sorted; a link is never
// followed (nor listed), nor is any other kind of entry. Stops early, returning nullopt, once
// cancel is set; nullopt too when path is no folder. Any thread.
std::optional<TSendNode> ScanSendFolder(const std::string& path, const std::atomic<bool>& cancel);
// A file (not a link, not a folder) as a node, or nullopt.
std::optional<TSendNode> StatSendFile(const std::string& path);

// Where a node lies: the indexes from the top.
using TNodePath = std::vector<size_t>;

class TSendList {
public:
    const std::vector<TSendNode>& Roots() const { return roots_; }
    bool Empty() const { return roots_.empty(); }
    // The node at a path (null when none).
    const TSendNode* At(const TNodePath& at) const;

    // A scanned folder: it replaces the contents of the node of the same folder (a listed
    // folder again, or a sub-folder of one), else it becomes a new top-level entry. Returns
    // where it lies and whether it was there before.
    struct TPlaced {
        TNodePath At;
        bool Rescanned = false;
    };
    TPlaced PlaceFolder(TSendNode scanned);
    // A file: an existing top-level entry of the same path is only found again.
    TPlaced PlaceFile(TSendNode file);
    // The folder node of a full path (top-level folders and their sub-folders), if listed.
    std::optional<TNodePath> FindFolder(const std::string& path) const;
    // Removes the nodes (with their children); paths that are gone by then are skipped.
    void Remove(std::vector<TNodePath> nodes);

    // Folders and files at every depth.
    size_t ItemCount() const;
    // The transfer's tree, depth first, and the listing of the top-level entries.
    TFolderTree Flatten() const;
    std::string Listing() const;
    // The node the transfer handles at a flat index (the inverse of Flatten's order).
    std::optional<TNodePath> PathOfFlatIndex(size_t index) const;

private:
    std::vector<TSendNode> roots_;
};

// A scan of folders on a worker thread: the result reaches the main thread through the
// platform hand-off, and only while the job lives. Destroying the job cancels the scan and
// never waits for it. Main thread: construction and destruction.
class TFolderScanJob {
public:
    using TDone = std::function<void(std::vector<std::optional<TSendNode>> results)>;
    TFolderScanJob(std::vector<std::string> folders, TDone done);
    ~TFolderScanJob();
    TFolderScanJob(const TFolderScanJob&) = delete;
    TFolderScanJob& operator=(const TFolderScanJob&) = delete;
    void Cancel();

private:
    struct TShared;
    std::shared_ptr<TShared> shared_;
    platform::OwnedThread thread_;
};

// ---- the receive tree ----

enum class TReceiveKind { Folder, File };

struct TReceiveNode {
    std::string Name;          // the real name (as placed under the root)
    TReceiveKind Kind = TReceiveKind::Folder;
    std::string Suffix;        // " (15KB)", or an ignore note
    bool FromListing = false;
    std::vector<std::unique_ptr<TReceiveNode>> Children;
    TReceiveNode* Parent = nullptr;
    std::string Text() const { return Name + Suffix; }
};

// The names a sender's relative path stands for under the chosen folder (either separator,
// empty and "." names dropped, ":" made full-width so a drive letter is a plain name, NUL and
// other control characters, ".." and over-long names refused): empty with why set when it
// cannot stay under the folder.
std::vector<std::string> ReceiveNames(const std::string& wirePath, std::string& why);

class TReceiveTree {
public:
    // The listing's lines: "<name>" a folder, else a file; leading tabs (levels) are ignored:
    // every entry is a top-level one. Bounded: lines past kMaxListingEntries are left out.
    static constexpr size_t kMaxListingEntries = 10000;
    void LoadListing(const std::string& listing);
    const std::vector<std::unique_ptr<TReceiveNode>>& Roots() const { return roots_; }

    // The node of a folder the transfer created (found or made, with its parents); null when
    // the path cannot stay under the folder. It becomes the current folder.
    TReceiveNode* Folder(const std::string& wirePath);
    // The node of a file that started (its folders found or made); null as above. It becomes
    // the current file.
    TReceiveNode* File(const std::string& wirePath);
    TReceiveNode* CurrentFile() const { return currentFile_; }
    TReceiveNode* CurrentFolder() const { return currentFolder_; }
    // The names from the top to a node.
    static std::vector<std::string> NamesOf(const TReceiveNode* node);
    size_t NodeCount() const;

private:
    TReceiveNode* Walk(const std::vector<std::string>& names, size_t folders);
    std::vector<std::unique_ptr<TReceiveNode>> roots_;
    TReceiveNode* currentFolder_ = nullptr;
    TReceiveNode* currentFile_ = nullptr;
};

} // namespace talvane::windows
