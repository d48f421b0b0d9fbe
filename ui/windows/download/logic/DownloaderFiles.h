// The download manager's three files in its folder (the program folder): the missions
// (DownloaderMissons.XML, spelled so), the category tree (DownloaderCategory.XML) and the
// recently used target folders (DownloaderDirHistory.XML). Missing files are created with
// their first contents; the default categories' folders are created under TCDownload.
// Writes go through a temporary file renamed into place. Main thread (one owner at a time).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/windows/download/logic/DownloaderMission.h"

namespace talvane::windows {

using TMissionList = std::vector<std::unique_ptr<TTalvaneDownloaderMission>>;

struct TDownloaderLists {
    TMissionList Downloading, Finished, Deleted;
};

class TDownloaderFiles {
public:
    static constexpr const char* kMissionsFile = "DownloaderMissons.XML";
    static constexpr const char* kCategoriesFile = "DownloaderCategory.XML";
    static constexpr const char* kDirHistoryFile = "DownloaderDirHistory.XML";
    static constexpr const char* kRootName = "已下载";

    // folder: where the files live (a trailing "/" is added when missing).
    explicit TDownloaderFiles(std::string folder);
    const std::string& Folder() const { return folder_; }
    std::string PathOf(const char* file) const { return folder_ + file; }

    // The tree of categories, the file created with the defaults when missing (and their
    // folders made). A category whose id another one took already gets a fresh id, so ids stay
    // unique. Throws platform::XmlError when the file exists and cannot be read.
    std::unique_ptr<TTalvaneDownloaderCategory> LoadCategories() const;
    // The defaults, as a missing file is created with.
    std::unique_ptr<TTalvaneDownloaderCategory> DefaultCategories() const;
    // Throws platform::XmlError when the file cannot be written.
    void SaveCategories(const TTalvaneDownloaderCategory& root) const;

    // The three lists; a mission stored as downloading comes back stopped. Each mission's
    // category is looked up in root (none when no category has its id). Throws
    // platform::XmlError when the file exists and cannot be read.
    TDownloaderLists LoadMissions(TTalvaneDownloaderCategory& root) const;
    void SaveMissions(const TDownloaderLists& lists) const;

    std::vector<std::string> LoadDirHistory() const;
    void SaveDirHistory(const std::vector<std::string>& folders) const;

private:
    std::string folder_;
};

// The folder list's text: entries joined by ","; an entry with a blank, a control character,
// a comma or a double quote is quoted, inner quotes doubled. Reading also splits at unquoted
// blanks.
std::string DelimitedText(const std::vector<std::string>& items);
std::vector<std::string> ParseDelimitedText(std::string_view text);

} // namespace talvane::windows
