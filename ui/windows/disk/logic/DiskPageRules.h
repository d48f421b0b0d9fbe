// The network-disk page's rules as plain functions: size, speed and space texts, the names a
// user may give, the tool bar and menu enabling, the batches of a deletion, the local place of
// a name from the server, the icon cache's file name and the share list. No Qt.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::windows::disk {

// Login names compare without regard to ASCII case.
bool SameLogin(std::string_view a, std::string_view b);

// "512B", "3KB", "1.5MB".
std::string DiskSizeText(int64_t bytes);
// "12.35M/100M": used bytes and quota in megabytes.
std::string DiskSpaceText(int64_t usedBytes, int64_t quotaBytes);
// The rate shown while a transfer runs: 1.2 times the average since it started. Nothing in
// the first whole second. second / byte are the captions of the units.
std::optional<std::string> DiskSpeedText(
    int64_t bytesDone, uint64_t elapsedMs, const std::string& second, const std::string& byte);
// "(37%，12.3KB/秒)name"; percent 0 while the total is not known.
std::string DiskProgressText(int64_t done, int64_t total, const std::string& speed, const std::string& name);

// ---- names the user gives ----
enum class TDiskNameCheck { Ok, Empty, BadCharacter, Taken, Unchanged };
inline constexpr std::string_view kDiskBadNameCharacters = "\\/:*?\"<>|";
// trimmed: the name as typed, trimmed. taken: the shown names of the other rows of the same
// kind (compared without regard to case). oldName: the name being renamed (empty for new).
TDiskNameCheck CheckDiskName(const std::string& trimmed, const std::vector<std::string>& taken,
    const std::string& oldName = std::string());
std::string TrimDiskName(std::string_view text);
// The box of a name with a forbidden character: the refusal (the language file's text, which
// names no character itself), a line break, the nine characters separated by blanks.
std::string DiskBadNameText(const std::string& refusal);

// ---- tool bar and menus ----
struct TDiskPageState {
    bool LoggedIn = false;
    bool Connecting = false;
    bool MessengerConnected = true;
    bool OwnDisk = true;
    bool MissionsShown = false;   // the mission panel is up (missions waiting or running)
    bool HasParent = false;       // the current directory has a parent
    int Selected = 0;             // selected rows of the file list
};
struct TDiskTools {
    bool MoveUp = false, NewDir = false, Delete = false, Upload = false, Download = false, Refresh = false;
    bool Connect = false, Disconnect = false, CancelAll = false, PathBox = false;
};
TDiskTools DiskToolsFor(const TDiskPageState& s);
struct TDiskFileMenu {
    // Each entry is shown only when it is enabled.
    bool NewDir = false, Delete = false, Rename = false, Download = false, ShareSets = false;
};
TDiskFileMenu DiskFileMenuFor(const TDiskPageState& s);

// ---- deleting ----
// The keys joined with line feeds, each ended by one; a batch is sent once it grows beyond
// 1023 characters, the rest at the end.
std::vector<std::string> DiskDeleteBatches(const std::vector<std::string>& keys);

// ---- local places ----
// Where a disk item of that name lands in folder; nothing for a name that would not stay a
// plain entry of the folder (empty, ".", "..", a separator, a control character, too long).
std::optional<std::string> DiskLocalTarget(const std::string& folder, const std::string& diskName);
// The icon cache's file for a file name: the extension (letters, digits, "_" and "-" only,
// at most 16, lower case) + ".BMP"; ".BMP" for a name without one, "_.BMP" for any other.
std::string DiskIconCacheName(const std::string& fileName);

// ---- share settings ----
std::vector<std::string> SplitShareUsers(std::string_view text);
std::string JoinShareUsers(const std::vector<std::string>& logins);

} // namespace talvane::windows::disk

namespace talvane::windows::disk {

struct TShareUserRow {
    std::string Login;
    bool Known = false;   // the client knows this user (its name and signature can be shown)
};
// The list of a saved text: every trimmed, non-empty login once (without regard to case), in
// order. Logins the client does not know stay: saving the list must not drop them.
std::vector<TShareUserRow> ShareRowsFromText(std::string_view text, bool (*isKnown)(const std::string&, void*), void* ctx);
// After the picker changed: its selection (users the client knows), then the unknown logins
// that were listed before, each once.
std::vector<TShareUserRow> ShareRowsFromPicker(
    const std::vector<std::string>& selected, const std::vector<TShareUserRow>& previous);
std::string ShareRowsText(const std::vector<TShareUserRow>& rows);

} // namespace talvane::windows::disk
