// The local copy of a network-disk directory tree: directories own their sub-directories
// and files; a per-tree registry finds any object by ID.
//
// Threads: everything here is main-thread only (the disk connection delivers its replies
// there and the windows read the tree there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace talvane {

// Days since 30 December 1899, fraction = time of day.
using TDateTime = double;

// The current local time as a TDateTime.
TDateTime NowAsDateTime();

class TTalvaneNetWorkDiskTree;
class TTalvaneNetWorkDiskFile;

class TTalvaneNetWorkDiskDirectory {
public:
    ~TTalvaneNetWorkDiskDirectory();
    TTalvaneNetWorkDiskDirectory(const TTalvaneNetWorkDiskDirectory&) = delete;
    TTalvaneNetWorkDiskDirectory& operator=(const TTalvaneNetWorkDiskDirectory&) = delete;

    std::string Name;                 // UTF-8
    TDateTime CreateTime = 0;
    uint32_t ID() const { return id_; }
    uint32_t ParentID = 0;
    TTalvaneNetWorkDiskDirectory* Parent = nullptr;
    std::vector<std::unique_ptr<TTalvaneNetWorkDiskDirectory>> SubDirectories;
    std::vector<std::unique_ptr<TTalvaneNetWorkDiskFile>> Files;
    bool Loaded = false;              // a complete listing has been received
    std::string ListingText;          // listing parts collected so far (wire bytes)
    bool AllowShare = false;
    bool AllowAllUsers = false;
    std::string ShareUsers;           // login names separated by line feeds

    // Re-keys the object in its tree's registry.
    void SetID(uint32_t id);

    // Creates a sub-directory / file appended to this directory's lists.
    TTalvaneNetWorkDiskDirectory* AddSubDirectory(uint32_t id);
    TTalvaneNetWorkDiskFile* AddFile(uint32_t id);

    // Destroys a child object (with its content); false when it is not a child of this one.
    bool RemoveSubDirectory(TTalvaneNetWorkDiskDirectory* child);
    bool RemoveFile(TTalvaneNetWorkDiskFile* file);
    // Destroys all files and sub-directories, last to first.
    void Clear();

    // The last part number taken into ListingText (0 = none).
    uint16_t ListingPartsTaken = 0;

    TTalvaneNetWorkDiskTree& Tree() const { return *tree_; }

private:
    friend class TTalvaneNetWorkDiskTree;
    TTalvaneNetWorkDiskDirectory(TTalvaneNetWorkDiskTree& tree, uint32_t id);
    TTalvaneNetWorkDiskTree* tree_;
    uint32_t id_;
    uint64_t seq_;
};

class TTalvaneNetWorkDiskFile {
public:
    ~TTalvaneNetWorkDiskFile();
    TTalvaneNetWorkDiskFile(const TTalvaneNetWorkDiskFile&) = delete;
    TTalvaneNetWorkDiskFile& operator=(const TTalvaneNetWorkDiskFile&) = delete;

    std::string Name;                 // UTF-8
    TDateTime CreateTime = 0;
    TDateTime ModifyTime = 0;
    int64_t Size = 0;
    uint32_t ID() const { return id_; }
    TTalvaneNetWorkDiskDirectory* Directory = nullptr;
    bool AllowShare = false;
    bool AllowAllUsers = false;
    std::string ShareUsers;

    void SetID(uint32_t id);

private:
    friend class TTalvaneNetWorkDiskTree;
    friend class TTalvaneNetWorkDiskDirectory;
    TTalvaneNetWorkDiskFile(TTalvaneNetWorkDiskTree& tree, uint32_t id);
    TTalvaneNetWorkDiskTree* tree_;
    uint32_t id_;
    uint64_t seq_;
};

// Holds the root and the registry of every live directory and file of one disk client.
// Several clients in one process keep separate trees, so one's IDs never match another's.
class TTalvaneNetWorkDiskTree {
public:
    // Upper bound of live objects (directories + files); a listing beyond it is cut.
    static constexpr size_t kMaxObjects = 2'000'000;

    TTalvaneNetWorkDiskTree();
    ~TTalvaneNetWorkDiskTree();
    TTalvaneNetWorkDiskTree(const TTalvaneNetWorkDiskTree&) = delete;
    TTalvaneNetWorkDiskTree& operator=(const TTalvaneNetWorkDiskTree&) = delete;

    // Destroys every object and creates a new root (ID 0).
    TTalvaneNetWorkDiskDirectory* Reset();
    TTalvaneNetWorkDiskDirectory* Root() const { return root_.get(); }

    // The most recently created live object with that ID, or nullptr.
    TTalvaneNetWorkDiskDirectory* FindDirectory(uint32_t id) const;
    TTalvaneNetWorkDiskFile* FindFile(uint32_t id) const;

    size_t DirectoryCount() const { return directoryCount_; }
    size_t FileCount() const { return fileCount_; }
    size_t ObjectCount() const { return directoryCount_ + fileCount_; }
    bool Full() const { return ObjectCount() >= kMaxObjects; }

private:
    friend class TTalvaneNetWorkDiskDirectory;
    friend class TTalvaneNetWorkDiskFile;
    void Register(TTalvaneNetWorkDiskDirectory* d);
    void Unregister(TTalvaneNetWorkDiskDirectory* d);
    void Register(TTalvaneNetWorkDiskFile* f);
    void Unregister(TTalvaneNetWorkDiskFile* f);
    TTalvaneNetWorkDiskDirectory* NewDirectory(uint32_t id);
    TTalvaneNetWorkDiskFile* NewFile(uint32_t id);

    // ID -> live objects with that ID in creation order (usually one); a lookup takes the
    // most recently created.
    std::unordered_map<uint32_t, std::vector<TTalvaneNetWorkDiskDirectory*>> directories_;
    std::unordered_map<uint32_t, std::vector<TTalvaneNetWorkDiskFile*>> files_;
    uint64_t nextSeq_ = 0;
    size_t directoryCount_ = 0;
    size_t fileCount_ = 0;
    std::unique_ptr<TTalvaneNetWorkDiskDirectory> root_;
};

} // namespace talvane
