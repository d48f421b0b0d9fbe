// Keyed lists of the client: entries in insertion order, keys compared without regard
// to ASCII letter case (login names, decimal IDs), looked up through a hash index so an
// organisation of tens of thousands of users stays fast. A key given twice keeps both
// entries; lookups find the first. The owning list frees its objects.
// Not thread-safe: the client's lists are touched on the main thread only.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvane {

// IDs of pending messages: the tick at creation, or one past the last ID given while the
// tick has not moved past it (a burst within one millisecond), found in one step instead of
// walking every ID the burst took. Wrap-safe; never 0 (an ID 0 is never acknowledged).
class TTickIdSequence {
public:
    uint32_t Next(uint32_t now)
    {
        uint32_t id = started_ && static_cast<int32_t>(now - last_) <= 0 ? last_ + 1 : now;
        if (id == 0) id = 1;
        started_ = true;
        last_ = id;
        return id;
    }

private:
    uint32_t last_ = 0;
    bool started_ = false;
};

bool SameText(std::string_view a, std::string_view b);
std::string LowerKey(std::string_view key);     // ASCII letters folded to lower case

namespace detail {

// Index from folded key to the position of its first entry: an open table of (hash,
// position) pairs that reads the keys from the list itself, so adding a key allocates
// nothing and a lookup touches one slot and one key. Positions run 0..size-1, as the lists
// add them; a key given twice keeps both, and the earlier one lies first on its probe path.
class TKeyIndex {
public:
    TKeyIndex() = default;
    TKeyIndex(const TKeyIndex&) = default;
    TKeyIndex& operator=(const TKeyIndex&) = default;
    // A moved-from index is empty, count and all.
    TKeyIndex(TKeyIndex&& other) noexcept : slots_(std::move(other.slots_)), count_(std::exchange(other.count_, 0)) {
        other.slots_.clear();
    }
    TKeyIndex& operator=(TKeyIndex&& other) noexcept {
        slots_ = std::move(other.slots_);
        count_ = std::exchange(other.count_, 0);
        other.slots_.clear();
        return *this;
    }
    // An empty index answers without hashing the key: most lists a login is looked up in
    // (strangers, temporary users, retired lists) are empty.
    template <class Keys>
    int Find(std::string_view key, const Keys& keys) const {
        if (count_ == 0) return -1;
        return Probe(key, Hash(key), keys);
    }
    void Added(std::string_view key, size_t position) { Insert(Hash(key), position); }
    // Indexes the key at position unless it is there: the key is hashed once either way.
    template <class Keys>
    bool AddedIfAbsent(std::string_view key, size_t position, const Keys& keys) {
        const uint32_t hash = Hash(key);
        if (count_ > 0 && Probe(key, hash, keys) >= 0) return false;
        Insert(hash, position);
        return true;
    }
    template <class Keys>
    void Rebuild(const Keys& keys) {
        Clear();
        Reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) Insert(Hash(keys[i]), i);
    }
    void Clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
    }
    void Reserve(size_t count) {
        if (count * 2 > slots_.size()) Grow(count);
    }
    void Swap(TKeyIndex& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(count_, other.count_);
    }
    bool Empty() const { return count_ == 0; }
    // Frees the index (one block, so one step of a list freed in steps).
    void DropOne() { Clear(); }

private:
    struct Slot {
        uint32_t Hash;
        uint32_t Position;   // kFree when unused
    };
    static constexpr uint32_t kFree = 0xFFFFFFFFu;

    // FNV-1a over the key with ASCII letters folded, then mixed so the low bits that pick
    // the slot depend on every byte.
    static uint32_t Hash(std::string_view key) {
        uint32_t h = 2166136261u;
        for (char c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        }
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        return h;
    }
    template <class Keys>
    int Probe(std::string_view key, uint32_t hash, const Keys& keys) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.Position == kFree) return -1;
            if (slot.Hash == hash && SameText(keys[slot.Position], key)) return static_cast<int>(slot.Position);
        }
    }
    void Insert(uint32_t hash, size_t position) {
        if ((count_ + 1) * 2 > slots_.size()) Grow(count_ + 1);
        Place(hash, static_cast<uint32_t>(position));
        ++count_;
    }
    void Place(uint32_t hash, uint32_t position) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].Position != kFree) i = (i + 1) & mask;
        slots_[i] = Slot {hash, position};
    }
    // At least twice count slots, a power of two. The keys go back in position order, so the
    // first of two equal keys stays first on its path.
    void Grow(size_t count) {
        size_t size = 16;
        while (size < count * 2) size *= 2;
        std::vector<uint32_t> hashes(count_);
        for (const Slot& slot : slots_)
            if (slot.Position != kFree) {
                assert(slot.Position < hashes.size());
                hashes[slot.Position] = slot.Hash;
            }
        slots_.assign(size, Slot {0, kFree});
        for (size_t p = 0; p < hashes.size(); ++p) Place(hashes[p], static_cast<uint32_t>(p));
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

} // namespace detail

// Keys without objects (AddFriendRequesters, MovingToStrangers, LoginedUsers).
class TNameList {
public:
    int IndexOf(std::string_view key) const { return index_.Find(key, items_); }
    bool Contains(std::string_view key) const { return IndexOf(key) >= 0; }
    void Add(std::string key) {
        index_.Added(key, items_.size());
        items_.push_back(std::move(key));
    }
    bool Remove(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return false;
        Delete(static_cast<size_t>(i));
        return true;
    }
    void Delete(size_t index) {
        items_.erase(items_.begin() + index);
        index_.Rebuild(items_);
    }
    void Clear() {
        items_.clear();
        index_.Clear();
    }
    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
    detail::TKeyIndex index_;
};

// Keys with owned objects (Friends, Strangers, Blacklists, TemporaryUsers, Teams, Branches).
template <class T>
class TOwnedList {
public:
    struct Entry {
        std::string Key;
        std::unique_ptr<T> Object;
    };

    int IndexOf(std::string_view key) const { return index_.Find(key, KeyView{items_}); }
    bool Contains(std::string_view key) const { return IndexOf(key) >= 0; }
    T* Find(std::string_view key) const {
        int i = IndexOf(key);
        return i < 0 ? nullptr : items_[i].Object.get();
    }
    // Room for this many entries: a list that grows to tens of thousands in pages then
    // never moves them all, nor rehashes its index, in the call that adds one page.
    void Reserve(size_t count) {
        index_.Reserve(count);
        items_.reserve(count);
    }
    // Takes ownership; returns the stored object.
    T* Add(std::string key, std::unique_ptr<T> object) {
        index_.Added(key, items_.size());
        items_.push_back(Entry{std::move(key), std::move(object)});
        return items_.back().Object.get();
    }
    // Adds the key with the object make() gives, unless the key is already there (then
    // nothing is made and the result is null): a new key is folded and hashed once, not once
    // to look and once to add. make() must not change this list.
    template <class Make>
    T* AddIfAbsent(std::string key, Make&& make) {
        if (!index_.AddedIfAbsent(key, items_.size(), KeyView{items_})) return nullptr;
        try {
            std::unique_ptr<T> object = make();
            items_.push_back(Entry{std::move(key), std::move(object)});
        } catch (...) {
            RebuildIndex();     // the key indexed above has no entry: unindexed, the failure goes on
            throw;
        }
        return items_.back().Object.get();
    }
    // Removes the first entry of that key and hands its object back (nullptr when absent).
    std::unique_ptr<T> Extract(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return nullptr;
        return ExtractAt(static_cast<size_t>(i));
    }
    std::unique_ptr<T> ExtractAt(size_t i) {
        std::unique_ptr<T> obj = std::move(items_[i].Object);
        items_.erase(items_.begin() + i);
        RebuildIndex();
        return obj;
    }
    // Removes and frees.
    bool Remove(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return false;
        ExtractAt(static_cast<size_t>(i));
        return true;
    }
    void Clear() {
        // Entries leave the list before their objects are freed, so a destructor that looks
        // the list up finds nothing stale.
        std::vector<Entry> old;
        old.swap(items_);
        index_.Clear();
    }
    // Hands the object at i over and leaves its entry (key still found, object null): a list
    // given up one object at a time, with no pass over the rest.
    std::unique_ptr<T> ReleaseAt(size_t i) { return std::move(items_[i].Object); }
    // Empties the list and hands it over whole, index and all, in one step.
    TOwnedList TakeList()
    {
        TOwnedList taken;
        taken.items_.swap(items_);
        taken.index_.Swap(index_);
        return taken;
    }
    // Frees the last entry and a key of the index (a list taken over to be freed in steps);
    // false once both are empty.
    bool FreeOne()
    {
        if (!items_.empty()) items_.pop_back();
        if (!index_.Empty()) index_.DropOne();
        return !items_.empty() || !index_.Empty();
    }
    // Empties the list and hands every entry over, in order.
    std::vector<Entry> TakeAll()
    {
        std::vector<Entry> taken;
        taken.swap(items_);
        index_.Clear();
        return taken;
    }
    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& KeyAt(size_t i) const { return items_[i].Key; }
    T* At(size_t i) const { return items_[i].Object.get(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    struct KeyView {
        const std::vector<Entry>& items;
        size_t size() const { return items.size(); }
        const std::string& operator[](size_t i) const { return items[i].Key; }
    };
    void RebuildIndex() { index_.Rebuild(KeyView{items_}); }

    std::vector<Entry> items_;
    detail::TKeyIndex index_;
};

} // namespace talvane
