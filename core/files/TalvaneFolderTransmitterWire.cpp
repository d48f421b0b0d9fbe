// Folder transfer: the tree of items, its listing and paths, and the folder frames.
#include "core/files/TalvaneFolderTransmitterParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace talvane {

namespace {

// Trailing slashes go first, so "/home/docs//" gives "docs". The loop stops at one character,
// which keeps "/" from becoming empty.
std::string LastName(std::string Path)
{
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    const auto slash = Path.find_last_of('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // Trimmed; the whole text when nothing is left (the root of the file system).
    const auto b = name.find_first_not_of(" \t");
    const auto e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    return name.empty() ? Path : name;
}

// Appends everything below Dir depth first, so a parent always stands before its children in Tree.
// Parent is an index, not a pointer, and stays valid when the vector grows. A folder that cannot
// be opened adds nothing here, but its own node, pushed by the caller, remains.
void AddTree(TFolderTree& Tree, const std::string& Dir, int Parent)
{
    DIR* d = ::opendir(Dir.c_str());
    if (!d)
        return;
    // The kind the listing gives spares a look at each folder; a file's size is looked up
    // beside its folder, not through its whole path.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            entries.emplace_back(n, e->d_type);
    }
    // readdir gives no fixed order; sorting by name makes the tree the same on each run over
    // unchanged content.
    std::sort(entries.begin(), entries.end());
    for (const auto& [n, type] : entries) {
        bool folder = type == DT_DIR;
        int64_t size = 0;
        // Some file systems report DT_UNKNOWN for every entry, so the kind then comes from the
        // stat below. Since that stat does not follow links, a link reported as unknown fails both
        // kind tests and is skipped too.
        if (type == DT_REG || type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            folder = S_ISDIR(st.st_mode);
            if (!folder && !S_ISREG(st.st_mode))
                continue;
            size = st.st_size;
        } else if (!folder) {
            continue;   // links and other kinds are left out
        }
        if (folder) {
            Tree.push_back({ n, n, {}, false, Parent });
            // The index is taken right after the push, before the recursion appends more nodes. d
            // stays open meanwhile, because later entries are still looked up through it.
            AddTree(Tree, Dir + "/" + n, static_cast<int>(Tree.size()) - 1);
        } else {
            // A 12-byte a.txt is shown as "a.txt<12>". Path stays empty below the top level;
            // FolderNodeLocalPath rebuilds it from the parents.
            Tree.push_back({ n + "<" + std::to_string(size) + ">", n, {}, true, Parent });
        }
    }
    ::closedir(d);
}

} // namespace

// ---- the tree ----

bool AddFolderTreeItem(TFolderTree& Tree, const std::string& Path)
{
    struct stat st {};
    // Unlike the entries inside a folder, a chosen item that is a link is followed and added as
    // its target's kind.
    if (::stat(Path.c_str(), &st) != 0)
        return false;
    const std::string name = LastName(Path);
    if (S_ISDIR(st.st_mode)) {
        Tree.push_back({ Path, name, Path, false, -1 });
        AddTree(Tree, Path, static_cast<int>(Tree.size()) - 1);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        Tree.push_back({ Path + "<" + std::to_string(st.st_size) + ">", name, Path, true, -1 });
        return true;
    }
    return false;
}

// Lists only the top-level items: a folder docs and a file a.txt give "<docs>", then "a.txt", each
// ended by CR LF. An empty tree gives an empty string.
std::string BuildFolderListing(const TFolderTree& Tree)
{
    std::string out;
    for (const auto& n : Tree) {
        if (n.Parent != -1)
            continue;
        out += platform::Utf8ToGbkLenient(n.IsFile ? n.Name : "<" + n.Name + ">");
        out += "\r\n";
    }
    return out;
}

// Climbs from the node to its root, then joins the names in reverse: a.txt in sub in docs becomes
// "docs\sub\a.txt".
std::string FolderNodeWirePath(const TFolderTree& Tree, size_t Index)
{
    std::vector<std::string> chain;
    for (int i = static_cast<int>(Index); i >= 0; i = Tree[static_cast<size_t>(i)].Parent)
        chain.push_back(Tree[static_cast<size_t>(i)].Name);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += (out.empty() ? "" : "\\") + *it;
    // Runs of backslashes shrink to one. This has to happen while the text is UTF-8: in GBK the
    // second byte of a character can equal a backslash.
    std::string collapsed;
    for (char c : out)
        if (!(c == '\\' && !collapsed.empty() && collapsed.back() == '\\'))
            collapsed += c;
    return collapsed;
}

// The climb stops at the root, whose full Path replaces its name: "/home/u/docs" with sub and
// a.txt gives "/home/u/docs/sub/a.txt". For a root the result is its Path unchanged.
std::string FolderNodeLocalPath(const TFolderTree& Tree, size_t Index)
{
    std::vector<std::string> chain;
    int i = static_cast<int>(Index);
    for (; Tree[static_cast<size_t>(i)].Parent >= 0; i = Tree[static_cast<size_t>(i)].Parent)
        chain.push_back(Tree[static_cast<size_t>(i)].Name);
    std::string out = Tree[static_cast<size_t>(i)].Path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += "/" + *it;
    return out;
}

// ---- wire formats ----

std::vector<uint8_t> BuildFolderRequest(const TFolderRequestChunk& C)
{
    return TFrameWriter(mtFolderRequest)
        .ShortString(C.Login)
        .U32(C.FolderId)
        .U16(C.Chunks)
        .U16(C.Index)
        .U32(C.ItemCount)
        .Bytes(C.Chunk)
        .Finish();
}

// Must read the fields in exactly the order and widths BuildFolderRequest writes them.
TFolderRequestChunk ParseFolderRequest(const TFrame& Frame)
{
    auto r = Frame.Reader();
    TFolderRequestChunk c;
    c.Login = r.ShortString();
    c.FolderId = r.U32();
    c.Chunks = r.U16();
    c.Index = r.U16();
    c.ItemCount = r.U32();
    // Takes all that is left, so the chunk has to remain the last field.
    c.Chunk = r.RestRaw();
    return c;
}

std::vector<uint8_t> BuildFolderSimple(uint8_t Type, const std::string& Login, uint32_t FolderId)
{
    return TFrameWriter(Type).ShortString(Login).U32(FolderId).Finish();
}

std::vector<uint8_t> BuildFolderReceiverReady(const std::string& Login, uint32_t FolderId, uint32_t BoxID, uint32_t TransmitterId)
{
    return TFrameWriter(mtFolderReceiverReady).ShortString(Login).U32(FolderId).U32(BoxID).U32(TransmitterId).Finish();
}

// Path is expected in UTF-8, as FolderNodeWirePath returns it; the conversion to GBK happens here,
// once.
std::vector<uint8_t> BuildFolderCreateDirectory(const std::string& Login, uint32_t FolderId, const std::string& Path)
{
    return TFrameWriter(mtFolderCreateDirectory).ShortString(Login).U32(FolderId).LongTextRaw(platform::Utf8ToGbkLenient(Path)).Finish();
}

std::vector<uint8_t> BuildFolderFileStart(const std::string& Login, uint32_t FolderId, uint32_t TransmitterId, int64_t Size,
    const std::string& Path)
{
    // Size travels as 64 bits, so files over 4 GiB keep their true length.
    return TFrameWriter(mtFolderFileStart)
        .ShortString(Login)
        .U32(FolderId)
        .U32(TransmitterId)
        .I64(Size)
        .LongTextRaw(platform::Utf8ToGbkLenient(Path))
        .Finish();
}

std::vector<uint8_t> BuildFolderNextItem(const std::string& Login, const std::string& OwnLogin, uint32_t FolderId)
{
    return TFrameWriter(mtFolderNextItem).ShortString(Login).ShortString(OwnLogin).U32(FolderId).Finish();
}

std::vector<uint8_t> BuildFolderCompleted(const std::string& Login, uint32_t FolderId, uint32_t FailedCount)
{
    return TFrameWriter(mtFolderCompleted).ShortString(Login).U32(FolderId).U32(FailedCount).Finish();
}

} // namespace talvane
