// The virus scanner the user chose, run on a received file: its setting split into the
// program and the program's own arguments, and the received file added as the last argument,
// whole. Nothing here passes through a shell: the program is started with the list as it is.
// Any thread (plain values).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvane::conversation {

struct TScanCommand {
    std::string Program;
    std::vector<std::string> Arguments;   // the scanner's own, then the received file
    bool operator==(const TScanCommand&) const = default;
};

// The setting's words: blanks part them, double quotes keep blanks inside one word (the
// quotes themselves go); nothing else is special.
std::vector<std::string> SplitScanSetting(const std::string& setting);

// The command for a received file, or none: scanning off, no setting, no program there
// (isProgram says), or a received path that is not absolute (a name starting with "-" is
// never taken for an option). A setting that as a whole names a program is that program
// (a path with blanks needs no quotes); else its first word is the program and the rest
// its arguments. A relative program is taken in the program folder.
std::optional<TScanCommand> VirusScanCommandFor(bool scanVirus, const std::string& setting,
    const std::string& programFolder, const std::string& receivedFile,
    const std::function<bool(const std::string& path)>& isProgram);

} // namespace talvane::conversation
