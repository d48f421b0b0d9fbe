// The cache folder's upkeep after each login: cached incoming files (their data and resume
// files) older than the kept days go, and the folder's remaining size tells whether to offer
// the user to manage it. Main thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace talvane::shell {

struct TCacheCleanup {
    std::vector<std::string> Deleted;   // file names, data files first
    uint64_t RemainingBytes = 0;        // the folder's regular files after the clean-up
};

// Deletes the regular files of folder (not below it, links left alone) whose names end in
// ".DATA", then those ending in ".RSUM", that were last changed more than keepDays days
// before now (keepDays < 0: none). A folder that cannot be read gives an empty result.
TCacheCleanup CleanCacheFolder(const std::string& folder, int keepDays, std::time_t now);

// Whether the folder is over its limit of maxMegabytes (0 or less: never).
bool CacheFolderTooLarge(uint64_t bytes, int maxMegabytes);

} // namespace talvane::shell
