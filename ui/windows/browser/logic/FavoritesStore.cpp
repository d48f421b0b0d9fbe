/*
 * Keeps favourites as small INI files in a tree of folders on disk and fetches their site icons.
 * The store's only state is the path of the top folder: each call goes to the disk again, so
 * nothing here can go stale. Callers name an entry by its relative path; Resolve turns that into
 * an absolute one or refuses it, and the methods that change the tree hand back the entry's new
 * relative path. Names pass through SafeFavoriteName and then FavoriteVisibleName before they are
 * written, because Load skips entries those two would have altered.
 */
#include "ui/windows/browser/logic/FavoritesStore.h"

#include "ui/windows/browser/logic/BrowserRules.h"

#include "platform/BackgroundWrites.h"
#include "platform/Http.h"
#include "platform/IniFile.h"
#include "platform/Log.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace talvane::windows {

namespace {

constexpr const char* kShortcutExtension = ".url";

void LogFavorites(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "favorites", text);
}

// Matches anywhere in the name, not just at its end, and in lower case only: "a.lnk.url" is
// skipped, "a.LNK" is not.
bool FavoriteNameHasSkippedKind(const std::string& name)
{
    return name.find(".lnk") != std::string::npos || name.find(".ini") != std::string::npos;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
// The walk skips names holding ".lnk" or ".ini"; a name written here must stay visible.
std::string FavoriteVisibleName(std::string name)
{
    // Only the dot is replaced, so "setup.ini" becomes "setup_ini". The length stays the same, and
    // the search goes on from the same place because the match there is gone.
    for (const char* hidden : { ".lnk", ".ini" })
        for (size_t at = name.find(hidden); at != std::string::npos; at = name.find(hidden, at))
            name[at] = '_';
    return name;
}

std::string FavoriteCutUtf8(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would fall inside a character, so it moves back to that character's first byte. With max
    // 180 and a three-byte character at 179 to 181, the cut moves to 179 and the whole character
    // goes.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Erases the first ".url" wherever it stands: "News.url" gives "News". Rename also uses it as a
// test: a name that comes back unchanged holds no ".url".
std::string FavoriteTitleOf(const std::string& fileName)
{
    std::string title = fileName;
    if (size_t at = title.find(kShortcutExtension); at != std::string::npos)
        title.erase(at, 4);
    return title;
}

std::string FavoriteJoin(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

bool FavoriteIsLink(const fs::path& path)
{
    // symlink_status looks at the entry itself, where status would follow the link and report its
    // target. A path that does not exist counts as no link.
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

} // namespace

std::string SafeFavoriteName(const std::string& name)
{
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Path separators and control characters become blanks, so the name can't span two path
        // elements. UTF-8 bytes from 0x80 up pass through untouched.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            out += ' ';
        else
            out += c;
    }
    // The cut comes before the trimming, since it can leave a blank or a dot at the new end.
    // "../a" becomes ".. a" and then "a"; ".." has nothing left and gives "".
    out = FavoriteCutUtf8(out, kMaxFavoriteNameBytes);
    size_t begin = out.find_first_not_of(" .");
    if (begin == std::string::npos)
        return std::string();
    size_t end = out.find_last_not_of(" .");
    return out.substr(begin, end - begin + 1);
}

TFavoritesStore::TFavoritesStore(std::string folder)
    : folder_(std::move(folder))
{
    // With a trailing "/" the system would look through a link to its target, and the link check
    // in Resolve would miss it. The root "/" keeps its only character.
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
}

bool TFavoritesStore::EnsureFolder() const
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        LogFavorites(platform::LogLevel::Warning, "the favourites folder could not be made: " + ec.message());
    // The answer comes from the disk and not from ec, so a folder that was already there counts as
    // success.
    return fs::is_directory(folder_, ec);
}

// Checks the path element by element from the top and does not ask whether the result exists;
// callers test that themselves. An empty path means the favourites folder itself, which is why
// Rename, Move and Remove refuse it separately.
std::optional<std::string> TFavoritesStore::Resolve(const std::string& path) const
{
    fs::path at(folder_);
    if (FavoriteIsLink(at))
        return std::nullopt;
    if (path.empty())
        return at.string();
    size_t start = 0;
    // The "<=" lets a trailing "/" yield one last empty element: for "a/" start reaches 2, the
    // size of the path, and the path is refused. A leading or doubled "/" fails the same way.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string element = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An element has to be exactly what SafeFavoriteName would make of it. This turns away
        // "..", which would climb out of the folder, without a rule of its own.
        if (element.empty() || element != SafeFavoriteName(element))
            return std::nullopt;
        at /= element;
        // Tested after every step, because a link halfway along would lead the rest of the path
        // somewhere else.
        if (FavoriteIsLink(at))
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return at.string();
}

std::optional<TFavorite> TFavoritesStore::Read(const std::string& path) const
{
    std::optional<std::string> file = Resolve(path);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return std::nullopt;
    platform::IniFile ini;
    ini.Load(*file);
    TFavorite favorite;
    favorite.Path = path;
    favorite.Title = FavoriteTitleOf(fs::path(*file).filename().string());
    // BASEURL wins when both addresses are present; the InternetShortcut one is read only when it
    // is missing or blank.
    favorite.URL = CleanAddress(ini.ReadString("DEFAULT", "BASEURL"));
    if (favorite.URL.empty())
        favorite.URL = CleanAddress(ini.ReadString("InternetShortcut", "URL"));
    favorite.IconFile = CleanAddress(ini.ReadString("InternetShortcut", "IconFile"));
    return favorite;
}

TFavoriteFolder TFavoritesStore::Load() const
{
    TFavoriteFolder top;
    // A local struct and not a lambda, because the walk has to call itself for sub-folders.
    struct TWalk {
        const TFavoritesStore& store;
        void operator()(TFavoriteFolder& into, int depth) const
        {
            std::optional<std::string> here = store.Resolve(into.Path);
            std::error_code ec;
            // The top is depth 0, so folders are listed down to depth 32. One below that still
            // appears in its parent, but empty.
            if (!here || !fs::is_directory(*here, ec) || depth > 32)
                return;
            std::vector<std::string> folders, files;
            // An error while reading the folder ends the loop and keeps the entries found so far.
            for (fs::directory_iterator it(*here, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (FavoriteNameHasSkippedKind(name) || name != SafeFavoriteName(name) || FavoriteIsLink(it->path()))
                    continue;
                // The type queries have their own error code: a failure in ec would end the loop,
                // while here it only leaves out one entry.
                std::error_code kind;
                if (it->is_directory(kind))
                    folders.push_back(name);
                else if (it->is_regular_file(kind))
                    files.push_back(name);
            }
            // The disk gives entries in no fixed order. The sort compares bytes, so "Zoo" comes
            // before "apple".
            std::sort(folders.begin(), folders.end());
            std::sort(files.begin(), files.end());
            for (const std::string& name : folders) {
                TFavoriteFolder sub;
                sub.Name = name;
                sub.Path = FavoriteJoin(into.Path, name);
                (*this)(sub, depth + 1);
                into.Folders.push_back(std::move(sub));
            }
            for (const std::string& name : files)
                if (std::optional<TFavorite> favorite = store.Read(FavoriteJoin(into.Path, name)))
                    into.Items.push_back(std::move(*favorite));
        }
    };
    TWalk { *this }(top, 0);
    return top;
}

std::optional<std::string> TFavoritesStore::Add(const std::string& title, const std::string& url, const std::string& in,
                                                const std::string& iconFile)
{
    std::string name = SafeFavoriteName(title);
    if (name.empty()) {
        // A page without a usable title is named after its host.
        std::string host = CleanAddress(url);
        if (size_t scheme = host.find("://"); scheme != std::string::npos)
            host = host.substr(scheme + 3);
        // The host ends at the first "/", "?" or "#"; without one of them the whole rest is taken.
        name = SafeFavoriteName(host.substr(0, host.find_first_of("/?#")));
    }
    // A title and an address that both leave nothing still need a file name.
    if (name.empty())
        name = "~";
    name = FavoriteVisibleName(name);
    std::optional<std::string> folder = Resolve(in);
    std::error_code ec;
    // Resolve has already refused a linked folder before EnsureFolder creates anything. Only the
    // top folder is made here; a sub-folder that does not exist makes the call fail.
    if (!folder || !EnsureFolder() || !fs::is_directory(*folder, ec))
        return std::nullopt;
    std::string chosen;
    // Tries "News", then "News (2)" up to "News (999)", and gives up after that. symlink_status
    // makes a link whose target is gone count as a taken name too.
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
        if (!fs::exists(fs::symlink_status(fs::path(*folder) / (candidate + kShortcutExtension), ec))) {
            chosen = candidate + kShortcutExtension;
            break;
        }
    }
    if (chosen.empty())
        return std::nullopt;
    // UTF-8 with its mark, so that the reader takes it as UTF-8; values on one line each.
    auto oneLine = [](const std::string& text) {
        std::string out = CleanAddress(text);
        // A line break inside a value would start a new line of the INI file and could be read as
        // another key.
        std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        return out;
    };
    std::string text = "\xEF\xBB\xBF[InternetShortcut]\r\nURL=" + oneLine(url) + "\r\n";
    if (!iconFile.empty())
        text += "IconFile=" + oneLine(iconFile) + "\r\n";
    const std::string error = platform::WriteFileAtomically((fs::path(*folder) / chosen).string(), text);
    if (!error.empty()) {
        LogFavorites(platform::LogLevel::Warning, "a favourite could not be written: " + error);
        return std::nullopt;
    }
    return FavoriteJoin(in, chosen);
}

std::optional<std::string> TFavoritesStore::MakeFolder(const std::string& name, const std::string& in)
{
    const std::string safe = FavoriteVisibleName(SafeFavoriteName(name));
    std::optional<std::string> folder = Resolve(in);
    std::error_code ec;
    if (safe.empty() || !folder || !EnsureFolder())
        return std::nullopt;
    const fs::path made = fs::path(*folder) / safe;
    // Unlike Add, a taken name is not numbered but fails. create_directory makes one level only,
    // so a missing parent fails as well.
    if (fs::exists(fs::symlink_status(made, ec)) || !fs::create_directory(made, ec))
        return std::nullopt;
    return FavoriteJoin(in, safe);
}

std::optional<std::string> TFavoritesStore::Rename(const std::string& path, const std::string& newName)
{
    std::optional<std::string> from = Resolve(path);
    std::error_code ec;
    if (path.empty() || !from || !fs::exists(*from, ec))
        return std::nullopt;
    std::string safe = FavoriteVisibleName(SafeFavoriteName(newName));
    if (safe.empty())
        return std::nullopt;
    const bool folder = fs::is_directory(*from, ec);
    // A shortcut named "News" gets "News.url"; one already typed as "News.url" stays as it is.
    // Folders get no extension.
    if (!folder && FavoriteTitleOf(safe) == safe)
        safe += kShortcutExtension;
    const fs::path to = fs::path(*from).parent_path() / safe;
    // A rename on POSIX systems silently replaces an existing file, so a taken name has to be
    // refused first. The entry's own current name counts as taken.
    if (fs::exists(fs::symlink_status(to, ec)))
        return std::nullopt;
    fs::rename(*from, to, ec);
    if (ec)
        return std::nullopt;
    // Swaps the last element of the relative path: "a/b.url" renamed to "c" gives "a/c.url".
    const size_t slash = path.rfind('/');
    return FavoriteJoin(slash == std::string::npos ? std::string() : path.substr(0, slash), safe);
}

std::optional<std::string> TFavoritesStore::Move(const std::string& path, const std::string& to)
{
    std::optional<std::string> from = Resolve(path);
    std::optional<std::string> into = Resolve(to);
    std::error_code ec;
    if (path.empty() || !from || !into || !fs::exists(*from, ec) || !fs::is_directory(*into, ec))
        return std::nullopt;
    // A folder does not go into itself or below itself.
    if (to == path || to.rfind(path + "/", 0) == 0)
        return std::nullopt;
    const std::string name = fs::path(*from).filename().string();
    const fs::path target = fs::path(*into) / name;
    // Also refuses a move into the folder the entry is already in, since its own name is taken
    // there.
    if (fs::exists(fs::symlink_status(target, ec)))
        return std::nullopt;
    fs::rename(*from, target, ec);
    if (ec)
        return std::nullopt;
    return FavoriteJoin(to, name);
}

bool TFavoritesStore::Remove(const std::string& path)
{
    std::optional<std::string> at = Resolve(path);
    std::error_code ec;
    // An empty path resolves to the favourites folder itself, and remove_all would then delete
    // every favourite.
    if (path.empty() || !at || !fs::exists(fs::symlink_status(*at, ec)))
        return false;
    fs::remove_all(*at, ec);
    return !ec;
}

std::string FavoriteIconFile(const std::string& downloadFolder, const TFavorite& favorite)
{
    std::string icon = CleanAddress(favorite.IconFile);
    if (icon.empty())
        return std::string();
    // With "\" turned into "/", one search finds the last element. Without any "/" rfind gives
    // npos, and adding 1 wraps to 0, so the whole text is used. Title "News" and an icon ending in
    // "/img/site.ico" give "Newssite.ico".
    std::replace(icon.begin(), icon.end(), '\\', '/');
    std::string name = SafeFavoriteName(favorite.Title + icon.substr(icon.rfind('/') + 1));
    if (name.empty())
        return std::string();
    std::string folder = downloadFolder;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

bool FetchFavoriteIcon(const std::string& iconURL, const std::string& iconFile, const platform::HttpProxy& proxy,
                       std::function<bool()> cancelled)
{
    // Refused before any request is made or file touched, so an existing icon file stays in place.
    if (!IsWebAddress(iconURL) || iconFile.empty())
        return false;
    platform::HttpDownloadOptions options;
    options.proxy = proxy;
    options.connectTimeoutMs = 10000;
    options.stallTimeoutMs = 15000;
    options.maxBytes = 256 * 1024;   // a site icon, not a download
    platform::HttpDownloadEvents events;
    events.cancelled = std::move(cancelled);
    platform::HttpResult result = platform::HttpDownloadToFile(CleanAddress(iconURL), iconFile, options, events);
    if (!result.ok) {
        // A failed fetch must leave nothing under the icon's name, or it would never be retried.
        std::error_code ec;
        fs::remove(iconFile, ec);
        LogFavorites(platform::LogLevel::Info, "a site icon was not fetched: " + result.error);
    }
    return result.ok;
}

} // namespace talvane::windows
