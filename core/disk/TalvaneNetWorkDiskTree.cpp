/*
 * Keeps a network disk's directories and files in memory as a tree of owners, with an index from
 * ID to object beside it. Each object enters the index in its constructor and leaves it in its
 * destructor, so adding, removing or clearing nodes keeps lookups and counts in step without
 * further calls. IDs may repeat; a sequence number drawn from the tree at creation decides which
 * object a lookup returns. The index holds plain pointers, so the tree object must outlive its
 * nodes.
 */
#include "core/disk/TalvaneNetWorkDiskTree.h"

#include <algorithm>
#include <ctime>

namespace talvane {

TDateTime NowAsDateTime()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    // The offset from UTC read once a second: a burst of chat messages asks for the time of
    // each, and localtime_r's zone walk costs more than the rest of the conversion.
    thread_local time_t offsetSecond = -1;
    // The cache is per thread and so needs no lock. A change of the zone offset is picked up as
    // soon as the clock's second changes.
    thread_local long offset = 0;
    if (secs != offsetSecond) {
        tm local {};
        localtime_r(&secs, &local);
        offset = local.tm_gmtoff;
        offsetSecond = secs;
    }
    // Seconds since the Unix epoch as local wall time, then shifted to the 1899 epoch.
    const double localSeconds = static_cast<double>(secs) + static_cast<double>(offset)
        + static_cast<double>(ts.tv_nsec) / 1e9;
    // 25569 is the number of days from 30 December 1899 to 1 January 1970. Unix time 0 at one hour
    // east of UTC gives 3600 / 86400 + 25569, about 25569.0417.
    return localSeconds / 86400.0 + 25569.0;
}

namespace {

template <typename T>
void InsertBySeq(std::vector<T*>& list, T* item, uint64_t seq, uint64_t (*seqOf)(const T*))
{
    // Keeps the list ascending by sequence number even when an older object arrives late through
    // SetID: 5 inserted into {3, 9} gives {3, 5, 9}, and the lookup still returns 9.
    auto it = std::upper_bound(list.begin(), list.end(), seq,
        [seqOf](uint64_t s, const T* other) { return s < seqOf(other); });
    list.insert(it, item);
}

template <typename T>
void EraseFrom(std::unordered_map<uint32_t, std::vector<T*>>& map, uint32_t id, T* item)
{
    auto it = map.find(id);
    if (it == map.end())
        return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    // Dropping the empty list keeps the map from collecting entries for IDs no longer in use.
    if (list.empty())
        map.erase(it);
}

} // namespace

// ---- directory ----

TTalvaneNetWorkDiskDirectory::TTalvaneNetWorkDiskDirectory(TTalvaneNetWorkDiskTree& tree, uint32_t id)
    : tree_(&tree)
    , id_(id)
    , seq_(tree.nextSeq_++)
{
    tree_->Register(this);
}

TTalvaneNetWorkDiskDirectory::~TTalvaneNetWorkDiskDirectory()
{
    // The children go first, while this directory and the registry they sign off from still exist.
    Clear();
    tree_->Unregister(this);
}

void TTalvaneNetWorkDiskDirectory::SetID(uint32_t id)
{
    if (id == id_)
        return;
    // Unregister searches under the current id_, so the ID may change only between the two calls.
    // seq_ stays the same, so a new ID does not make the object count as newer.
    tree_->Unregister(this);
    id_ = id;
    tree_->Register(this);
}

// The new object is already in the registry when NewDirectory returns; the list then takes
// ownership, and the returned pointer is only borrowed. An ID already in use is not refused.
TTalvaneNetWorkDiskDirectory* TTalvaneNetWorkDiskDirectory::AddSubDirectory(uint32_t id)
{
    TTalvaneNetWorkDiskDirectory* d = tree_->NewDirectory(id);
    d->Parent = this;
    d->ParentID = id_;
    SubDirectories.emplace_back(d);
    return d;
}

TTalvaneNetWorkDiskFile* TTalvaneNetWorkDiskDirectory::AddFile(uint32_t id)
{
    TTalvaneNetWorkDiskFile* f = tree_->NewFile(id);
    f->Directory = this;
    Files.emplace_back(f);
    return f;
}

bool TTalvaneNetWorkDiskDirectory::RemoveSubDirectory(TTalvaneNetWorkDiskDirectory* child)
{
    // Search from the end: a fresh object is usually the last one.
    for (auto it = SubDirectories.rbegin(); it != SubDirectories.rend(); ++it) {
        if (it->get() == child) {
            // The child is moved out first so that its destructor runs after the list has been
            // repaired. std::next(it).base() is the forward iterator to the same element as it.
            std::unique_ptr<TTalvaneNetWorkDiskDirectory> doomed = std::move(*it);
            SubDirectories.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

bool TTalvaneNetWorkDiskDirectory::RemoveFile(TTalvaneNetWorkDiskFile* file)
{
    for (auto it = Files.rbegin(); it != Files.rend(); ++it) {
        if (it->get() == file) {
            std::unique_ptr<TTalvaneNetWorkDiskFile> doomed = std::move(*it);
            Files.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

void TTalvaneNetWorkDiskDirectory::Clear()
{
    while (!SubDirectories.empty()) {
        // Each object leaves the list before it dies at the end of the round. A sub-directory's
        // destructor calls Clear in turn, so the whole branch goes.
        std::unique_ptr<TTalvaneNetWorkDiskDirectory> doomed = std::move(SubDirectories.back());
        SubDirectories.pop_back();
    }
    while (!Files.empty()) {
        std::unique_ptr<TTalvaneNetWorkDiskFile> doomed = std::move(Files.back());
        Files.pop_back();
    }
}

// ---- file ----

TTalvaneNetWorkDiskFile::TTalvaneNetWorkDiskFile(TTalvaneNetWorkDiskTree& tree, uint32_t id)
    : tree_(&tree)
    , id_(id)
    , seq_(tree.nextSeq_++)
{
    tree_->Register(this);
}

TTalvaneNetWorkDiskFile::~TTalvaneNetWorkDiskFile() { tree_->Unregister(this); }

void TTalvaneNetWorkDiskFile::SetID(uint32_t id)
{
    if (id == id_)
        return;
    tree_->Unregister(this);
    id_ = id;
    tree_->Register(this);
}

// ---- tree ----

TTalvaneNetWorkDiskTree::TTalvaneNetWorkDiskTree() { Reset(); }

// Dying nodes call Unregister, so the root must go while the maps and counters are still alive.
TTalvaneNetWorkDiskTree::~TTalvaneNetWorkDiskTree() { root_.reset(); }

TTalvaneNetWorkDiskDirectory* TTalvaneNetWorkDiskTree::Reset()
{
    // The old tree goes first, so the new root enters an empty registry. Pointers obtained earlier
    // are invalid after this, while nextSeq_ keeps counting.
    root_.reset();
    root_.reset(NewDirectory(0));
    return root_.get();
}

TTalvaneNetWorkDiskDirectory* TTalvaneNetWorkDiskTree::NewDirectory(uint32_t id)
{
    return new TTalvaneNetWorkDiskDirectory(*this, id);
}

TTalvaneNetWorkDiskFile* TTalvaneNetWorkDiskTree::NewFile(uint32_t id)
{
    return new TTalvaneNetWorkDiskFile(*this, id);
}

void TTalvaneNetWorkDiskTree::Register(TTalvaneNetWorkDiskDirectory* d)
{
    InsertBySeq<TTalvaneNetWorkDiskDirectory>(directories_[d->id_], d, d->seq_,
        [](const TTalvaneNetWorkDiskDirectory* o) { return o->seq_; });
    ++directoryCount_;
}

void TTalvaneNetWorkDiskTree::Unregister(TTalvaneNetWorkDiskDirectory* d)
{
    EraseFrom(directories_, d->id_, d);
    // The count drops even if nothing was found, so each call must match one earlier Register.
    --directoryCount_;
}

void TTalvaneNetWorkDiskTree::Register(TTalvaneNetWorkDiskFile* f)
{
    InsertBySeq<TTalvaneNetWorkDiskFile>(files_[f->id_], f, f->seq_,
        [](const TTalvaneNetWorkDiskFile* o) { return o->seq_; });
    ++fileCount_;
}

void TTalvaneNetWorkDiskTree::Unregister(TTalvaneNetWorkDiskFile* f)
{
    EraseFrom(files_, f->id_, f);
    --fileCount_;
}

TTalvaneNetWorkDiskDirectory* TTalvaneNetWorkDiskTree::FindDirectory(uint32_t id) const
{
    auto it = directories_.find(id);
    // The list is in creation order, so its last element is the newest.
    return it == directories_.end() || it->second.empty() ? nullptr : it->second.back();
}

TTalvaneNetWorkDiskFile* TTalvaneNetWorkDiskTree::FindFile(uint32_t id) const
{
    auto it = files_.find(id);
    return it == files_.end() || it->second.empty() ? nullptr : it->second.back();
}

} // namespace talvane
