// The options window's apply cycle: every check runs before anything is written, the folders
// of the files that will change are tried for writing, and then the pages are handed back in
// their fixed order (connection, general, hints and sounds, file transfer, safety, auto
// update, hot keys, window, web tabs, business trip, add-friend verification, personal,
// personal card). A page is written only when it differs from what was read, so the files of
// untouched pages stay as they are; the writers change values in place, so elements and
// attributes the pages do not show survive.
//
// When something fails half way (a refusal of the client, a file that cannot be saved) every
// settings file the cycle may have touched gets its bytes from before the apply back and the
// main window's values theirs: a failed apply leaves the files as they were.
// Main thread.
#pragma once
#include <string>
#include <vector>

#include "ui/windows/options/logic/OptionsValues.h"

namespace talvane::windows::options {

enum class TApplyResult {
    Saved,       // every page handed back
    Refused,     // a check failed before anything was written (Text says why)
    Failed,      // a saver failed; the files are as they were (Text says why)
};

struct TApplyOutcome {
    TApplyResult Result = TApplyResult::Saved;
    std::string Text;                 // the note or error to show
    int Page = -1;                    // the page that refused or failed
    std::vector<int> PagesWritten;    // pages that differed and were handed back
};

// The checks that run before the question: the display name. Empty when it may be asked.
std::string CheckBeforeQuestion(const TOptionsContext& context, const TOptionsValues& loaded,
    const TOptionsValues& edited);

// Pages that differ from what was read.
std::vector<int> ChangedPages(const TOptionsValues& loaded, const TOptionsValues& edited);

// The settings files a save of these pages may write (full paths).
std::vector<std::string> FilesOfPages(const TOptionsContext& context, const std::vector<int>& pages);

// The whole cycle after the user said yes. `loaded` is what the pages showed when they were
// filled; on success it becomes the edited values (a second apply writes nothing).
TApplyOutcome ApplyOptions(TOptionsContext& context, TOptionsValues& loaded, const TOptionsValues& edited);

// A folder takes a new file (one made and removed there). False with the reason otherwise.
bool FolderTakesFiles(const std::string& folder, std::string* reason = nullptr);

} // namespace talvane::windows::options
