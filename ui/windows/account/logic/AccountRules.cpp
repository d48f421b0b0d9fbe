/*
 * Holds the decisions behind the account windows without touching a control: checks return an enum
 * value, and a companion function turns it into the language key the window shows. The mail
 * settings travel from the configuration to editable values and back, with the post fields split
 * from and joined into one string on the way. The password wait and the update download are state
 * machines driven by the window's calls, and calls that come in the wrong state are mostly
 * ignored. Nothing here locks, so one object must not be used from several threads at once.
 */
#include "ui/windows/account/logic/AccountRules.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <limits>

namespace talvane::windows {

namespace {

// What the edits count as blanks: the control characters and the space.
bool AccountBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Returns a view into the caller's text, not a copy, so the text must outlive the result. Input
// made only of blanks gives an empty view.
std::string_view AccountTrimmed(std::string_view s)
{
    while (!s.empty() && AccountBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && AccountBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Looks at the two ends only; blanks inside the text are allowed.
bool AccountEdgeBlank(std::string_view s) { return !s.empty() && (AccountBlank(s.front()) || AccountBlank(s.back())); }

} // namespace

// ---- change password ----

TPasswordCheck CheckPasswordChange(std::string_view oldPassword, std::string_view newPassword,
    std::string_view confirmation)
{
    // The order decides which message appears. An old password of three spaces counts as empty
    // here and never gets to the edge-blank test.
    if (AccountTrimmed(oldPassword).empty())
        return TPasswordCheck::OldEmpty;
    if (AccountTrimmed(newPassword).empty())
        return TPasswordCheck::NewEmpty;
    // The client digests trimmed passwords while a login sends them as typed: a blank at an
    // end would make the stored password differ from the one the user types at the next login.
    if (AccountEdgeBlank(oldPassword) || AccountEdgeBlank(newPassword) || AccountEdgeBlank(confirmation))
        return TPasswordCheck::EdgeBlanks;
    // Compared byte for byte, so case counts. A confirmation with a blank at its end has already
    // been refused as EdgeBlanks, not as Differ.
    if (newPassword != confirmation)
        return TPasswordCheck::Differ;
    return TPasswordCheck::Ok;
}

const char* PasswordCheckTextKey(TPasswordCheck check)
{
    switch (check) {
    case TPasswordCheck::OldEmpty: return "StrOldPassCannotEmpty";
    case TPasswordCheck::NewEmpty: return "StrNewPassCannotEmpty";
    case TPasswordCheck::EdgeBlanks: return "StrPassEdgeBlanks";
    case TPasswordCheck::Differ: return "StrTwicePassFalseness";
    case TPasswordCheck::Ok: break;
    }
    return "";
}

// Resets the three fields together, so a second request does not inherit the count or the answer
// of the first.
void TPasswordChangeWait::Start()
{
    waiting_ = true;
    answered_ = false;
    ticks_ = 0;
}

TPasswordChangeWait::TTick TPasswordChangeWait::Tick()
{
    // A timer tick that comes after the answer or the time-out changes nothing, so TimedOut is
    // reported once per Start.
    if (!waiting_)
        return TTick::Ignored;
    ++ticks_;
    // With a limit of 12, ticks 1 to 11 return Counting with 11 down to 1 seconds left, and tick
    // 12 ends the wait.
    if (ticks_ < kTimeoutTicks)
        return TTick::Counting;
    waiting_ = false;
    return TTick::TimedOut;
}

void TPasswordChangeWait::Answered()
{
    waiting_ = false;
    answered_ = true;
}

std::string CountdownCaption(std::string_view waitingText, int secondsLeft)
{
    return std::string(waitingText) + "(" + std::to_string(secondsLeft) + ")";
}

// ---- mail-check settings ----

std::vector<TPostField> ParsePostFields(std::string_view stored)
{
    std::vector<TPostField> fields;
    size_t start = 0;
    // The last item has no comma, so the end of the text stands in for one; start then becomes
    // size + 1 and ends the loop. "a=1,,b" gives a with "1" and b with an empty value.
    while (start <= stored.size()) {
        size_t comma = stored.find(',', start);
        if (comma == std::string_view::npos)
            comma = stored.size();
        const std::string_view item = stored.substr(start, comma - start);
        if (!item.empty()) {
            // Splits at the first "=" only, so a stored "a=b=c" keeps "b=c" as the value.
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                fields.push_back({ std::string(item), std::string() });
            else
                fields.push_back({ std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)) });
        }
        start = comma + 1;
    }
    return fields;
}

// Writes the "=" even for an empty value, so a stored "b" comes back as "b=". Nothing is escaped:
// a comma inside a name or value would split the item at the next reading, which is why
// ParsePostFieldEntry refuses it.
std::string JoinPostFields(const std::vector<TPostField>& fields)
{
    std::string joined;
    for (const TPostField& f : fields) {
        if (!joined.empty())
            joined += ',';
        joined += f.Name + "=" + f.Value;
    }
    return joined;
}

TPostFieldParse ParsePostFieldEntry(std::string_view typed)
{
    const std::string_view text = AccountTrimmed(typed);
    if (text.empty())
        return {};
    // "id=7" passes and so does "id=". "=7", "id", "a=b=c" and "a=1,2" are format errors. Only the
    // outer blanks are trimmed, so "a = 1" keeps the blanks around the sign.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || text.find('=', eq + 1) != std::string_view::npos
        || text.find(',') != std::string_view::npos)
        return { TPostFieldEntry::FormatError, {} };
    return { TPostFieldEntry::Row, { std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)) } };
}

std::optional<int> ParseMailPort(std::string_view typed)
{
    const std::string_view text = AccountTrimmed(typed);
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end test refuses trailing characters: "110x" parses as 110 but stops early. "70000" fits
    // an int and fails the range, while a number too long for int fails through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

TMailCheckValues MailCheckValuesOf(const settings::TDefaultConfig& config)
{
    TMailCheckValues v;
    v.Server = config.POP3Server;
    v.PortText = std::to_string(config.POP3Port);
    v.User = config.POP3User;
    v.Password = config.POP3Pass;
    v.URL = config.POP3URL;
    // Any stored value other than 1 is read as GET, so the form sees only 0 or 1.
    v.NavigateType = config.POP3NavigateType == 1 ? 1 : 0;
    v.PostFields = ParsePostFields(config.POP3PostFields);
    return v;
}

TMailApply ApplyMailCheckValues(const settings::TDefaultConfig& config, const TMailCheckValues& values)
{
    TMailApply apply;
    const std::optional<int> port = ParseMailPort(values.PortText);
    if (!port) {
        // The configuration goes back unchanged, so none of the other edits are taken over when
        // the port is refused.
        apply.Check = TMailCheck::PortNotNumber;
        apply.Config = config;
        return apply;
    }
    // Starts from a full copy, so settings outside the mail check pass through untouched.
    apply.Config = config;
    apply.Config.POP3Server = values.Server;
    apply.Config.POP3Port = *port;
    apply.Config.POP3User = values.User;
    apply.Config.POP3Pass = values.Password;
    apply.Config.POP3URL = values.URL;
    apply.Config.POP3NavigateType = values.NavigateType == 1 ? 1 : 0;
    apply.Config.POP3PostFields = JoinPostFields(values.PostFields);
    return apply;
}

const char* MailCheckTextKey(TMailCheck check)
{
    return check == TMailCheck::PortNotNumber ? "StrPlaseWritePOP3PortIsNum" : "";
}

// ---- update window ----

std::string UpdateTarget(const std::string& folder) { return folder + kUpdateFileName; }

std::string KilobyteText(std::string_view prefix, int64_t bytes)
{
    char figure[64];
    // 1536 bytes give ":  1.5 KB" after the prefix; a negative count is shown as 0.0. The largest
    // int64_t value needs far less than the 64 characters.
    std::snprintf(figure, sizeof figure, ":  %0.1f KB", double(bytes < 0 ? 0 : bytes) / 1024.0);
    return std::string(prefix) + figure;
}

TBarFigures UpdateBarFigures(int64_t received, int64_t total)
{
    // A total that is not known or is zero gives 0 and 0, which also keeps the clamping below
    // meaningful.
    if (total <= 0)
        return {};
    if (received < 0)
        received = 0;
    if (received > total)
        received = total;
    // The bar counts in int: large files are shown in steps of a power of two.
    int shift = 0;
    // Both figures are shifted by the same amount, so their ratio holds. A total of 3221225472
    // bytes is too large for int; one shift makes it 1610612736.
    while ((total >> shift) > std::numeric_limits<int>::max())
        ++shift;
    return { int(total >> shift), int(received >> shift) };
}

bool TUpdateDownload::Progress(int64_t received, int64_t total)
{
    // Done and Failed are final: no method leads back to Downloading. The result tells the caller
    // whether the report was taken; the figures are stored as they came.
    if (state_ != TState::Downloading)
        return false;
    received_ = received;
    total_ = total;
    return true;
}

void TUpdateDownload::Succeeded(std::string path)
{
    // The first outcome wins, so a success reported after a failure changes neither the state nor
    // the path.
    if (state_ != TState::Downloading)
        return;
    state_ = TState::Done;
    path_ = std::move(path);
}

void TUpdateDownload::Failed(std::string error)
{
    if (state_ != TState::Downloading)
        return;
    state_ = TState::Failed;
    error_ = std::move(error);
}

std::string UpdateFailureText(std::string_view failureText, std::string_view error)
{
    return std::string(failureText) + "  " + std::string(error);
}

bool IsMarkedExecutable(const std::string& path)
{
    struct stat st {};
    // A file that is missing or cannot be examined counts as not executable.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // One execute bit is enough, whether for owner, group or others: mode 0644 gives false, 0755
    // true.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// ---- about box ----

std::string AboutVersionLine(const TAboutFacts& facts, std::string_view defaultPrefix, std::string_view versionPrefix)
{
    // The application title is used only after login; before that the caller's default prefix
    // stands in its place, with no blank added.
    if (!facts.LoggedIn)
        return std::string(defaultPrefix) + facts.Version;
    return facts.ApplicationTitle + " " + std::string(versionPrefix) + facts.Version;
}

} // namespace talvane::windows
