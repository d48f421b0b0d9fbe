// Keyed lists of the client: entries in insertion order, keys compared without regard
// to ASCII letter case (login names, decimal IDs), looked up through a hash index so an
// organisation of tens of thousands of users stays fast. A key given twice keeps both
// entries; lookups find the first. The owning list frees its objects.
// Not thread-safe: the client's lists are touched on the main thread only.
#pragma once
#include <algorithm>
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

// Index from folded key to the position of its first entry.
class TKeyIndex {
public:
    // An empty index answers without folding and hashing the key: most lists a login is
    // looked up in (strangers, temporary users, retired lists) are empty.
    int Find(std::string_view key) const {
        if (index_.empty()) return -1;
        auto it = index_.find(LowerKey(key));
        return it == index_.end() ? -1 : static_cast<int>(it->second);
    }
    void Added(std::string_view key, size_t position) { index_.emplace(LowerKey(key), position); }
    // Indexes the key at position unless it is there: one fold and one hash either way.
    bool AddedIfAbsent(std::string_view key, size_t position) { return index_.try_emplace(LowerKey(key), position).second; }
    template <class Keys>
    void Rebuild(const Keys& keys) {
        index_.clear();
        for (size_t i = 0; i < keys.size(); ++i) index_.emplace(LowerKey(keys[i]), i);
    }
    void Clear() { index_.clear(); }
    void Reserve(size_t count) { index_.reserve(count); }
    void Swap(TKeyIndex& other) noexcept { index_.swap(other.index_); }
    bool Empty() const { return index_.empty(); }
    // Drops one key; what is left is no longer a valid index (for freeing it in steps).
    void DropOne() { index_.erase(index_.begin()); }

private:
    std::unordered_map<std::string, size_t> index_;
};

} // namespace detail

// Keys without objects (AddFriendRequesters, MovingToStrangers, LoginedUsers).
class TNameList {
public:
    int IndexOf(std::string_view key) const { return index_.Find(key); }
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

    int IndexOf(std::string_view key) const { return index_.Find(key); }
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
        if (!index_.AddedIfAbsent(key, items_.size())) return nullptr;
        try {
            std::unique_ptr<T> object = make();
            items_.push_back(Entry{std::move(key), std::move(object)});
        } catch (...) {
            RebuildIndex();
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
