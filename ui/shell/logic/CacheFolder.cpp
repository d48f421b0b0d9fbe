/*
 * Clears expired files out of the cache folder and measures what is left. CleanCacheFolder decides
 * file by file in a single directory pass, and CacheFolderTooLarge compares a byte count, such as
 * its RemainingBytes, with the limit. File system errors are taken as error codes, so one
 * unreadable file does not end the pass.
 */
#include "ui/shell/logic/CacheFolder.h"

#include <filesystem>
#include <system_error>

namespace talvane::shell {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

} // namespace

TCacheCleanup CleanCacheFolder(const std::string& folder, int keepDays, std::time_t now)
{
    TCacheCleanup result;
    if (folder.empty())
        return result;
    // Ages are whole seconds; a file changed exactly keepDays days ago stays.
    const auto limit = std::chrono::seconds(int64_t(keepDays) * 86400);
    const auto nowPoint = std::chrono::system_clock::from_time_t(now);
    auto expired = [&](const fs::path& path) {
        std::error_code fileError;
        auto changed = fs::last_write_time(path, fileError);
        // A file whose time cannot be read does not count as expired and is kept.
        return !fileError && nowPoint - std::chrono::file_clock::to_sys(changed) > limit;
    };
    // One pass: what goes is noted by kind, what stays is counted.
    std::vector<std::string> resumeFiles;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        // The link test is needed because is_regular_file follows links and would accept a link to
        // a file.
        if (it->is_symlink(fileError) || !it->is_regular_file(fileError))
            continue;
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        const bool data = EndsWith(name, ".DATA");
        // When remove fails, the file falls through and is counted as remaining.
        if (keepDays >= 0 && (data || EndsWith(name, ".RSUM")) && expired(path) && fs::remove(path, fileError)) {
            (data ? result.Deleted : resumeFiles).push_back(std::move(name));
            continue;
        }
        uintmax_t size = it->file_size(fileError);
        if (!fileError)
            result.RemainingBytes += size;
    }
    // Files go in directory order; the resume names are held back so that the data files lead the
    // list.
    result.Deleted.insert(result.Deleted.end(), resumeFiles.begin(), resumeFiles.end());
    return result;
}

bool CacheFolderTooLarge(uint64_t bytes, int maxMegabytes)
{
    // 64-bit arithmetic matters here: 4096 megabytes would wrap to 0 in 32 bits. Exactly the limit
    // is not yet too large.
    return maxMegabytes > 0 && bytes > uint64_t(maxMegabytes) * 1048576u;
}

} // namespace talvane::shell
