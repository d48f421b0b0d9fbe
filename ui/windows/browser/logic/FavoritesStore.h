// The favourites: Internet shortcut files (".url", INI text) in a folder of the user's own,
// with sub-folders as groups. Names come from pages (titles) and from the user; every name
// becomes one safe path element, so nothing is written, renamed, moved or removed outside
// the favourites folder. Links inside it are not followed. Any one thread at a time.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
struct HttpProxy;
}

namespace talvane::windows {

struct TFavorite {
    std::string Title;     // the file name without its first ".url"
    std::string URL;       // [DEFAULT] BASEURL, else [InternetShortcut] URL
    std::string IconFile;  // [InternetShortcut] IconFile: the site icon's address
    std::string Path;      // relative to the favourites folder, '/' between elements
};

struct TFavoriteFolder {
    std::string Name;
    std::string Path;      // relative to the favourites folder ("" for the folder itself)
    std::vector<TFavoriteFolder> Folders;   // by name
    std::vector<TFavorite> Items;           // by name
};

// A name from outside as one element of a path: no '/', '\', control characters or NUL,
// no blanks or dots at either end (so never "." or ".."), at most kMaxFavoriteNameBytes
// bytes of UTF-8 cut at a character boundary. "" when nothing is left.
inline constexpr size_t kMaxFavoriteNameBytes = 180;
std::string SafeFavoriteName(const std::string& name);

class TFavoritesStore {
public:
    // folder: the favourites folder (made when missing, on the first write).
    explicit TFavoritesStore(std::string folder);
    const std::string& Folder() const { return folder_; }

    // The tree, depth first: sub-folders, then every other file that is neither a ".lnk" nor
    // a ".ini", read as a shortcut. A missing folder is an empty tree.
    TFavoriteFolder Load() const;
    // One shortcut file read (relative path).
    std::optional<TFavorite> Read(const std::string& path) const;

    // Writes a shortcut for url named after title (the host of url when the title leaves no
    // name) in the sub-folder `in` ("" for the top); a name already taken gets " (2)", " (3)"
    // ... Returns the relative path written, or nothing (an unsafe folder, a write failure).
    std::optional<std::string> Add(const std::string& title, const std::string& url, const std::string& in = "",
                                   const std::string& iconFile = "");
    // A sub-folder named name in `in`; its relative path, or nothing.
    std::optional<std::string> MakeFolder(const std::string& name, const std::string& in = "");
    // Gives the shortcut or folder at path the new name (a shortcut keeps ".url"). Returns
    // the new relative path, or nothing when the name is taken or unsafe.
    std::optional<std::string> Rename(const std::string& path, const std::string& newName);
    // Moves the shortcut or folder at path into the folder `to` ("" for the top).
    std::optional<std::string> Move(const std::string& path, const std::string& to);
    // Removes the shortcut or the folder with everything in it.
    bool Remove(const std::string& path);

    // The absolute path of a relative one that stays inside the folder (every element a safe
    // name, no link on the way), or nothing.
    std::optional<std::string> Resolve(const std::string& path) const;

private:
    bool EnsureFolder() const;
    std::string folder_;
};

// Where a favourite's site icon is kept: the downloads folder + a safe name made from the
// title and the icon address's last element. "" when the favourite names no icon.
std::string FavoriteIconFile(const std::string& downloadFolder, const TFavorite& favorite);
// Fetches a site icon (http and https only) into its file. A failed fetch leaves no file, so
// the next opening tries again. cancelled is polled during the fetch. Any worker thread; blocks.
bool FetchFavoriteIcon(const std::string& iconURL, const std::string& iconFile, const platform::HttpProxy& proxy,
                       std::function<bool()> cancelled = {});

} // namespace talvane::windows
