// Keyed lists of the client: entries in insertion order, keys compared without regard
// to ASCII letter case (login names, decimal IDs). The owning list frees its objects.
// Not thread-safe: the client's lists are touched on the main thread only.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

bool SameText(std::string_view a, std::string_view b);

// Keys without objects (AddFriendRequesters, MovingToStrangers, LoginedUsers).
class TNameList {
public:
    int IndexOf(std::string_view key) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (SameText(items_[i], key)) return static_cast<int>(i);
        return -1;
    }
    bool Contains(std::string_view key) const { return IndexOf(key) >= 0; }
    void Add(std::string key) { items_.push_back(std::move(key)); }
    void Insert(size_t index, std::string key) { items_.insert(items_.begin() + std::min(index, items_.size()), std::move(key)); }
    bool Remove(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return false;
        items_.erase(items_.begin() + i);
        return true;
    }
    void Delete(size_t index) { items_.erase(items_.begin() + index); }
    void Clear() { items_.clear(); }
    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

// Keys with owned objects (Friends, Strangers, Blacklists, TemporaryUsers, Teams, Branches).
template <class T>
class TOwnedList {
public:
    struct Entry {
        std::string Key;
        std::unique_ptr<T> Object;
    };

    int IndexOf(std::string_view key) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (SameText(items_[i].Key, key)) return static_cast<int>(i);
        return -1;
    }
    bool Contains(std::string_view key) const { return IndexOf(key) >= 0; }
    T* Find(std::string_view key) const {
        int i = IndexOf(key);
        return i < 0 ? nullptr : items_[i].Object.get();
    }
    // Takes ownership; returns the stored object.
    T* Add(std::string key, std::unique_ptr<T> object) {
        items_.push_back(Entry{std::move(key), std::move(object)});
        return items_.back().Object.get();
    }
    // Removes the entry and hands its object back (nullptr when absent).
    std::unique_ptr<T> Extract(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return nullptr;
        std::unique_ptr<T> obj = std::move(items_[i].Object);
        items_.erase(items_.begin() + i);
        return obj;
    }
    // Removes and frees.
    bool Remove(std::string_view key) {
        int i = IndexOf(key);
        if (i < 0) return false;
        items_.erase(items_.begin() + i);
        return true;
    }
    void Clear() { items_.clear(); }
    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& KeyAt(size_t i) const { return items_[i].Key; }
    T* At(size_t i) const { return items_[i].Object.get(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<Entry> items_;
};

} // namespace talvane
