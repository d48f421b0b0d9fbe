/*
 * Reads folders and files into the tree a sender offers, and rebuilds a tree on the receiving side
 * from the listing and paths that arrive. A TFolderScanJob scans on its own thread and hands the
 * nodes over; TSendList places them, and Flatten turns them depth first into the transfer's tree,
 * from which Listing is built. PathOfFlatIndex goes back from a position in that order to a node,
 * so the two must walk alike. On the other side TReceiveTree starts from LoadListing, and Folder
 * and File then add what is missing, each path passing ReceiveNames first.
 */
#include "ui/windows/folder/logic/FolderLists.h"

#include "core/files/TalvaneFolderPaths.h"
#include "platform/Log.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane::windows {

namespace {

std::string SendLastName(const std::string& path)
{
    std::string p = path;
    // Stopping at one character keeps "/" whole, while "/home/a//" is cut to "/home/a".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The root folder has no last name: it is sent by its path.
    return name.empty() ? p : name;
}

std::string SendJoin(const std::string& folder, const std::string& name)
{
    // No second slash after a folder that ends in one: "/" and "etc" give "/etc". FindFolder
    // compares paths as text, so a doubled slash would stop a match.
    return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

// Reads one open folder into node; false once cancelled.
bool SendScanInto(int dirFd, TSendNode& node, const std::atomic<bool>& cancel)
{
    // On success the stream owns dirFd and closedir frees it on each way out below; only when
    // fdopendir fails must it be closed by hand.
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        // A folder that cannot be read is no cancel: it stays in the tree without children and the
        // scan goes on.
        return true;
    }
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, int64_t>> fileEntries;
    while (dirent* e = ::readdir(d)) {
        if (cancel.load(std::memory_order_relaxed)) {
            ::closedir(d);
            return false;
        }
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        // Never through a link: the entry itself is looked at.
        if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(n);
        else if (S_ISREG(st.st_mode))
            fileEntries.emplace_back(n, static_cast<int64_t>(st.st_size));
    }
    // readdir promises no order; sorting makes repeated scans of an unchanged folder list alike.
    std::sort(folders.begin(), folders.end());
    std::sort(fileEntries.begin(), fileEntries.end());
    for (const auto& f : folders) {
        TSendNode child { f, SendJoin(node.Path, f), false, 0, {} };
        // Opened relative to the parent's descriptor, so the path is not resolved again from the
        // top. O_NOFOLLOW also refuses a name that became a link after fstatat looked at it. The
        // parent's stream stays open during the descent, so one descriptor is held per level of
        // depth.
        const int fd = ::openat(::dirfd(d), f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && !SendScanInto(fd, child, cancel)) {
            ::closedir(d);
            return false;
        }
        node.Children.push_back(std::move(child));
    }
    for (const auto& [n, size] : fileEntries)
        node.Children.push_back({ n, SendJoin(node.Path, n), true, size, {} });
    ::closedir(d);
    return true;
}

size_t SendCount(const std::vector<TSendNode>& nodes)
{
    size_t n = 0;
    for (const auto& c : nodes)
        n += 1 + SendCount(c.Children);
    return n;
}

// A node goes out before its children, so their parent index points backwards; -1 marks a top
// entry. A folder "a" holding "b" and "c" gives the parents -1, 0, 0. The full path is passed on
// for top entries only.
void SendFlattenInto(const TSendNode& node, int parent, bool top, TFolderTree& out)
{
    out.push_back({ SendNodeText(node, top), node.Name, top ? node.Path : std::string(), node.IsFile, parent });
    const int me = static_cast<int>(out.size()) - 1;
    for (const auto& c : node.Children)
        SendFlattenInto(c, me, false, out);
}

// at is both trail and result: an index is pushed before its node is tried and popped when that
// fails, so at is unchanged on false. The prefix test is on plain text: "/a/b" is also entered
// while looking for "/a/bc", which merely finds nothing there.
bool SendFindFolder(const std::vector<TSendNode>& nodes, const std::string& path, TNodePath& at)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TSendNode& n = nodes[i];
        if (n.IsFile)
            continue;
        at.push_back(i);
        if (n.Path == path)
            return true;
        // Only a folder whose path leads to it is searched.
        if (path.compare(0, n.Path.size(), n.Path) == 0 && SendFindFolder(n.Children, path, at))
            return true;
        at.pop_back();
    }
    return false;
}

} // namespace

std::string SendNodeText(const TSendNode& node, bool topLevel)
{
    const std::string base = topLevel ? node.Path : node.Name;
    return node.IsFile ? base + "<" + FolderSizeText(node.Size) + ">" : base;
}

std::optional<TSendNode> ScanSendFolder(const std::string& path, const std::atomic<bool>& cancel)
{
    // The folder the user chose may itself be reached through a link; below it none is followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    TSendNode node { SendLastName(path), path, false, 0, {} };
    // A cancel drops the half-read tree, so the caller sees the same nullopt as for a folder that
    // could not be opened.
    if (!SendScanInto(fd, node, cancel))
        return std::nullopt;
    return node;
}

std::optional<TSendNode> StatSendFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return TSendNode { SendLastName(path), path, true, static_cast<int64_t>(st.st_size), {} };
}

// An empty path gives null, as the top itself is no node. The pointer leads into the vectors, so
// use it before the list changes again.
const TSendNode* TSendList::At(const TNodePath& at) const
{
    const std::vector<TSendNode>* level = &roots_;
    const TSendNode* node = nullptr;
    for (size_t i : at) {
        if (i >= level->size())
            return nullptr;
        node = &(*level)[i];
        level = &node->Children;
    }
    return node;
}

std::optional<TNodePath> TSendList::FindFolder(const std::string& path) const
{
    TNodePath at;
    if (SendFindFolder(roots_, path, at))
        return at;
    return std::nullopt;
}

TSendList::TPlaced TSendList::PlaceFolder(TSendNode scanned)
{
    if (auto at = FindFolder(scanned.Path)) {
        // Dropping const is sound because this method is itself non-const and the node lies in
        // roots_. Only the children are replaced; the node keeps its name and place.
        auto* node = const_cast<TSendNode*>(At(*at));
        node->Children = std::move(scanned.Children);
        return { *at, true };
    }
    roots_.push_back(std::move(scanned));
    return { { roots_.size() - 1 }, false };
}

TSendList::TPlaced TSendList::PlaceFile(TSendNode file)
{
    for (size_t i = 0; i < roots_.size(); ++i)
        if (roots_[i].IsFile && roots_[i].Path == file.Path)
            return { { i }, true };
    roots_.push_back(std::move(file));
    return { { roots_.size() - 1 }, false };
}

// {0}, {0,1} and {2} are handled as {2}, {0,1}, {0}: a child goes before its parent and a later
// sibling before an earlier one.
void TSendList::Remove(std::vector<TNodePath> nodes)
{
    // The deepest and last first, so the indexes of the others stay valid.
    std::sort(nodes.begin(), nodes.end(), [](const TNodePath& a, const TNodePath& b) { return b < a; });
    for (const auto& at : nodes) {
        if (at.empty() || !At(at))
            continue;
        std::vector<TSendNode>* level = &roots_;
        for (size_t k = 0; k + 1 < at.size(); ++k)
            level = &(*level)[at[k]].Children;
        level->erase(level->begin() + static_cast<std::ptrdiff_t>(at.back()));
    }
}

size_t TSendList::ItemCount() const { return SendCount(roots_); }

TFolderTree TSendList::Flatten() const
{
    TFolderTree out;
    for (const auto& r : roots_)
        SendFlattenInto(r, -1, true, out);
    return out;
}

std::string TSendList::Listing() const { return BuildFolderListing(Flatten()); }

std::optional<TNodePath> TSendList::PathOfFlatIndex(size_t index) const
{
    // Depth first, as Flatten lays the nodes out.
    size_t seen = 0;
    TNodePath at;
    std::function<bool(const std::vector<TSendNode>&)> walk = [&](const std::vector<TSendNode>& nodes) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            at.push_back(i);
            // seen is compared before it grows, so the first node visited is index 0. With top
            // folders a (holding b) and c, index 2 passes a and b and stops at c, leaving at as
            // {1}.
            if (seen++ == index)
                return true;
            if (walk(nodes[i].Children))
                return true;
            at.pop_back();
        }
        return false;
    };
    if (walk(roots_))
        return at;
    return std::nullopt;
}

// ---- the scan job ----

struct TFolderScanJob::TShared {
    std::atomic<bool> Cancel { false };
};

// The results hold one slot per folder in the order given, nullopt for one that could not be read.
// After a cancel, done is not called at all.
TFolderScanJob::TFolderScanJob(std::vector<std::string> folders, TDone done)
    : shared_(std::make_shared<TShared>())
{
    std::weak_ptr<TShared> alive = shared_;
    auto shared = shared_;
    thread_.Start(
        [shared, alive, folders = std::move(folders), done = std::move(done)](const platform::HandOffChannel& channel) mutable {
            std::vector<std::optional<TSendNode>> results;
            for (const auto& f : folders) {
                if (shared->Cancel)
                    return;
                results.push_back(ScanSendFolder(f, shared->Cancel));
            }
            if (shared->Cancel)
                return;
            channel.Queue([alive, done = std::move(done), results = std::move(results)]() mutable {
                auto s = alive.lock();
                // The worker may still hold the state after the job is gone, so a successful lock
                // does not prove that the job lives; the Cancel flag, set by the destructor,
                // settles it.
                if (!s || s->Cancel)
                    return;
                done(std::move(results));
            });
        },
        platform::TThreadHolds::Itself);
}

TFolderScanJob::~TFolderScanJob()
{
    Cancel();
    thread_.StopLater();
}

void TFolderScanJob::Cancel() { shared_->Cancel = true; }

// ---- the receive tree ----

std::vector<std::string> ReceiveNames(const std::string& wirePath, std::string& why)
{
    static const std::string root = "/r";
    const std::string mapped = MapFolderPath(root, wirePath, why);
    std::vector<std::string> names;
    if (mapped.size() <= root.size())
        return names;
    // The mapped path holds only "/" between names: no name can hold one.
    size_t start = root.size() + 1;
    for (;;) {
        const auto slash = mapped.find('/', start);
        names.push_back(mapped.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return names;
}

void TReceiveTree::LoadListing(const std::string& listing)
{
    roots_.clear();
    // clear has just freed the nodes these pointed to. Nodes handed out earlier by Folder or File
    // are gone as well.
    currentFolder_ = currentFile_ = nullptr;
    size_t pos = 0;
    while (pos < listing.size() && roots_.size() < kMaxListingEntries) {
        auto end = listing.find('\n', pos);
        std::string line = listing.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? listing.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line.erase(0, line.find_first_not_of('\t'));
        if (line.empty() || line.find_first_not_of('\t') == std::string::npos)
            continue;
        auto node = std::make_unique<TReceiveNode>();
        node->FromListing = true;
        std::string name = line;
        if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
            node->Kind = TReceiveKind::Folder;
            name = name.substr(1, name.size() - 2);
        } else {
            node->Kind = TReceiveKind::File;
        }
        // Shown as the name it will be placed under; a name that cannot be placed keeps its
        // text, but nothing is ever placed by it.
        std::string why;
        const auto names = ReceiveNames(name, why);
        node->Name = names.size() == 1 ? names[0] : name;
        roots_.push_back(std::move(node));
    }
}

// Follows the first names down from the top and makes the folders that are missing. The kind is
// compared too, so a file of the same name is not entered. Zero folders returns null, which File
// takes as the top level. Nodes sit behind unique_ptr, so Parent and the current pointers survive
// when a vector grows.
TReceiveNode* TReceiveTree::Walk(const std::vector<std::string>& names, size_t folders)
{
    std::vector<std::unique_ptr<TReceiveNode>>* level = &roots_;
    TReceiveNode* parent = nullptr;
    for (size_t i = 0; i < folders; ++i) {
        TReceiveNode* found = nullptr;
        for (auto& n : *level)
            if (n->Kind == TReceiveKind::Folder && n->Name == names[i]) {
                found = n.get();
                break;
            }
        if (!found) {
            auto node = std::make_unique<TReceiveNode>();
            node->Name = names[i];
            node->Parent = parent;
            found = node.get();
            level->push_back(std::move(node));
        }
        parent = found;
        level = &found->Children;
    }
    return parent;
}

TReceiveNode* TReceiveTree::Folder(const std::string& wirePath)
{
    std::string why;
    const auto names = ReceiveNames(wirePath, why);
    if (names.empty())
        return nullptr;
    // Set only for a usable path; a refused one leaves the current folder as it was.
    currentFolder_ = Walk(names, names.size());
    return currentFolder_;
}

TReceiveNode* TReceiveTree::File(const std::string& wirePath)
{
    std::string why;
    const auto names = ReceiveNames(wirePath, why);
    if (names.empty())
        return nullptr;
    // For "a/b/c.txt" the walk covers a and b, and c.txt is then looked up in b. A single name is
    // looked up among the roots.
    TReceiveNode* parent = Walk(names, names.size() - 1);
    auto& level = parent ? parent->Children : roots_;
    TReceiveNode* found = nullptr;
    for (auto& n : level)
        if (n->Kind == TReceiveKind::File && n->Name == names.back()) {
            found = n.get();
            break;
        }
    if (!found) {
        auto node = std::make_unique<TReceiveNode>();
        node->Name = names.back();
        node->Kind = TReceiveKind::File;
        node->Parent = parent;
        found = node.get();
        level.push_back(std::move(node));
    }
    currentFile_ = found;
    return found;
}

std::vector<std::string> TReceiveTree::NamesOf(const TReceiveNode* node)
{
    std::vector<std::string> out;
    for (; node; node = node->Parent)
        out.insert(out.begin(), node->Name);
    return out;
}

size_t TReceiveTree::NodeCount() const
{
    std::function<size_t(const std::vector<std::unique_ptr<TReceiveNode>>&)> count = [&](const auto& nodes) {
        size_t n = 0;
        for (const auto& c : nodes)
            n += 1 + count(c->Children);
        return n;
    };
    return count(roots_);
}

} // namespace talvane::windows
