// The open windows of one class, oldest first: every window class that keeps a list of its
// open windows keeps it here. A window adds itself when it is made and leaves when it is closed
// or freed, so the loops over the list (skin colour, skin name, closing all at logout) never
// meet a freed window. Main thread only.
#pragma once
#include "platform/Log.h"
#include "ui/controls/TalvaneColors.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace talvane::ui {

enum class TCloseOrder { NewestFirst, OldestFirst };

template <class T>
class TOpenWindows {
public:
    // logArea and what name the log line of a skin that could not be read.
    TOpenWindows(const char* logArea, const char* what)
        : logArea_(logArea)
        , what_(what)
    {
    }

    void Add(T* window) { windows_.push_back(window); }
    void Remove(T* window) { windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end()); }
    bool Contains(const T* window) const { return std::find(windows_.begin(), windows_.end(), window) != windows_.end(); }

    const std::vector<T*>& All() const { return windows_; }
    auto begin() const { return windows_.begin(); }
    auto end() const { return windows_.end(); }
    auto rbegin() const { return windows_.rbegin(); }
    auto rend() const { return windows_.rend(); }
    bool empty() const { return windows_.empty(); }
    size_t size() const { return windows_.size(); }
    T* front() const { return windows_.front(); }
    T* back() const { return windows_.back(); }

    // Brings a window forward: shown, raised and active.
    static void Show(T& window)
    {
        window.show();
        window.raise();
        window.activateWindow();
    }

    // The oldest window that matches, or none.
    template <class Pred>
    T* Find(Pred pred) const
    {
        for (T* w : windows_)
            if (pred(*w))
                return w;
        return nullptr;
    }

    void ApplySkinColor(TColor color) const
    {
        for (T* w : windows_)
            w->ApplySkinColor(color);
    }

    // A skin that cannot be read leaves that window's look as it was; after runs for every
    // window either way.
    template <class After>
    void SetSkinName(const std::string& skinName, After after) const
    {
        for (T* w : windows_) {
            try {
                w->SetSkinName(skinName);
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Warning, logArea_, what_ + "skin kept: " + e.what());
            }
            after(*w);
        }
    }
    void SetSkinName(const std::string& skinName) const
    {
        SetSkinName(skinName, [](T&) {});
    }

    // Closes every window as the user would (each may refuse or ask first).
    void CloseAll() const
    {
        const std::vector<T*> windows = windows_;
        for (T* w : windows)
            if (Contains(w))
                w->close();
    }

    // Frees every window (at logout); a window freed by another one's end is not freed twice.
    void DeleteAll(TCloseOrder order = TCloseOrder::NewestFirst)
    {
        std::vector<T*> windows = windows_;
        if (order == TCloseOrder::NewestFirst)
            std::reverse(windows.begin(), windows.end());
        for (T* w : windows)
            if (Contains(w))
                delete w;
    }

private:
    const char* logArea_;
    std::string what_;
    std::vector<T*> windows_;
};

} // namespace talvane::ui
