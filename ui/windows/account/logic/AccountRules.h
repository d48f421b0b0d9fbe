// The rules of the account windows as plain functions and small state machines: the password
// change's checks and its wait for the server, the mail-check settings as the window edits
// them (port, post fields), the update download's figures and states, and the about box's
// version line. Texts are UTF-8. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings/MainWindowConfig.h"

namespace talvane::windows {

// ---- change password ----
inline constexpr int kChangePasswordMaxChars = 20;

enum class TPasswordCheck {
    Ok,
    OldEmpty,      // blank or only blanks
    NewEmpty,
    EdgeBlanks,    // a blank at either end: refused rather than cut off unseen
    Differ,        // the confirmation is not the new password exactly
};
// The three entries in the order they are checked; nothing is trimmed.
TPasswordCheck CheckPasswordChange(std::string_view oldPassword, std::string_view newPassword,
    std::string_view confirmation);
// The language key of a refusal (empty for Ok).
const char* PasswordCheckTextKey(TPasswordCheck check);

// The wait for the server's answer, counted in ticks of one second.
class TPasswordChangeWait {
public:
    static constexpr int kTimeoutTicks = 12;
    enum class TTick { Ignored, Counting, TimedOut };

    // The request went out: the count starts again.
    void Start();
    // One second passed. Counting: the OK caption shows SecondsLeft(); TimedOut: the wait
    // ended without an answer (once).
    TTick Tick();
    // The server answered (also after a time-out): the wait ends.
    void Answered();
    bool Waiting() const { return waiting_; }
    bool AnswerArrived() const { return answered_; }
    int SecondsLeft() const { return kTimeoutTicks - ticks_; }
    // Closing is refused while the request waits for its answer.
    bool CanClose() const { return !waiting_; }

private:
    bool waiting_ = false;
    bool answered_ = false;
    int ticks_ = 0;
};
// The OK caption during the wait: the waiting text with the seconds left in parentheses.
std::string CountdownCaption(std::string_view waitingText, int secondsLeft);

// ---- mail-check settings ----
struct TPostField {
    std::string Name, Value;
    bool operator==(const TPostField&) const = default;
};
// The stored string: items joined by ",", each name "=" value. An item without "=" is a name
// with an empty value; empty items are skipped.
std::vector<TPostField> ParsePostFields(std::string_view stored);
std::string JoinPostFields(const std::vector<TPostField>& fields);

enum class TPostFieldEntry { Empty, Row, FormatError };
struct TPostFieldParse {
    TPostFieldEntry Kind = TPostFieldEntry::Empty;
    TPostField Field;
};
// A typed "name=value": trimmed; empty is nothing; exactly one "=" with a name before it makes
// a row (the value may be empty). More "=", none, no name, or a "," (the stored string's
// separator, which would split the row on the next reading) is the format error.
TPostFieldParse ParsePostFieldEntry(std::string_view typed);

// The port as typed: a whole number 1..65535 with blanks around it allowed; nothing otherwise.
std::optional<int> ParseMailPort(std::string_view typed);

struct TMailCheckValues {
    std::string Server;
    std::string PortText = "110";
    std::string User;
    std::string Password;
    std::string URL;
    int NavigateType = 0;   // 0 GET, 1 POST
    std::vector<TPostField> PostFields;
    bool operator==(const TMailCheckValues&) const = default;
};
TMailCheckValues MailCheckValuesOf(const settings::TDefaultConfig& config);

enum class TMailCheck { Ok, PortNotNumber };
struct TMailApply {
    TMailCheck Check = TMailCheck::Ok;
    settings::TDefaultConfig Config;   // the mail values applied (only with Ok)
};
// The edited values over config: everything or nothing (a port that is no number changes
// nothing). The post fields are kept with GET ticked too.
TMailApply ApplyMailCheckValues(const settings::TDefaultConfig& config, const TMailCheckValues& values);
const char* MailCheckTextKey(TMailCheck check);

// ---- update window ----
inline constexpr const char* kUpdateFileName = "ClientSetup.exe";
// No set-up program is this large; a bigger answer is not taken.
inline constexpr uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
// folder ends with '/'.
std::string UpdateTarget(const std::string& folder);
// prefix + ":  " + bytes / 1024 with one decimal + " KB".
std::string KilobyteText(std::string_view prefix, int64_t bytes);
// A progress bar's maximum and position: the byte counts scaled into the bar's int range.
struct TBarFigures {
    int Maximum = 0, Position = 0;
};
TBarFigures UpdateBarFigures(int64_t received, int64_t total);

// The update window: downloading, then done (the file is there) or failed.
class TUpdateDownload {
public:
    enum class TState { Downloading, Done, Failed };
    TState State() const { return state_; }
    // Progress reports count only while downloading.
    bool Progress(int64_t received, int64_t total);
    void Succeeded(std::string path);
    void Failed(std::string error);
    int64_t Received() const { return received_; }
    int64_t Total() const { return total_; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    // Closing while downloading asks first.
    bool CloseAsks() const { return state_ == TState::Downloading; }

private:
    TState state_ = TState::Downloading;
    int64_t received_ = 0, total_ = 0;
    std::string path_, error_;
};
// The failure box: the failure text, two blanks, the error.
std::string UpdateFailureText(std::string_view failureText, std::string_view error);
// Whether the file may be an executable program of its own: never after a download here.
bool IsMarkedExecutable(const std::string& path);

// ---- about box ----
struct TAboutFacts {
    bool LoggedIn = false;
    std::string ApplicationTitle;
    std::string Version;   // the program's version text, empty when none
};
// Logged out: the default prefix and the version. Logged in: the title, a blank, the version
// prefix and the version.
std::string AboutVersionLine(const TAboutFacts& facts, std::string_view defaultPrefix, std::string_view versionPrefix);

} // namespace talvane::windows
