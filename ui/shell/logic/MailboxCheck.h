// The mailbox count of the main window without a window: when a count is due (at once when
// the check starts, then a minute after each result), which account it uses, what the label
// shows for each result, and what a click on the label opens (the settings, the web-mail
// page in the desktop's browser, or the page posted with the login fields in a tab).
// Main thread (it holds no lock); the clock is the caller's.
#pragma once
#include "platform/Pop3Client.h"
#include "store/settings/MainWindowConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvane::shell {

inline constexpr uint64_t kMailboxIntervalMs = 60000;

// The texts the label shows (StrSetEmail, StrNotJionPOP3, StrEmailCount).
struct TMailboxTexts {
    std::string SetEmail;
    std::string NotJoined;
    std::string EmailCount;
};

// The POP3 account of the settings; none without a host. "pop3s://" before the host, or the
// port 995, ask for TLS from the first byte; otherwise STLS is used where the server offers it.
std::optional<platform::Pop3Account> MailboxAccount(const talvane::settings::TDefaultConfig& config);

class TMailboxCheck {
public:
    explicit TMailboxCheck(TMailboxTexts texts) : texts_(std::move(texts)) { }

    // What the caller does after each call.
    struct TStep {
        std::optional<platform::Pop3Account> Count;   // start this count now
        bool StopCount = false;                       // stop the count that runs
        std::string LogLine;                          // "" or a line for the log
    };

    // The check starts (after login, after the settings are confirmed) with this account:
    // a count that runs is stopped and the next one is due at once.
    TStep Start(const talvane::settings::TDefaultConfig& config, uint64_t nowMs);
    // The session ends: the count that runs stops and none is due.
    TStep Stop();
    // Called by the caller's timer: starts the count that is due. Without a host the label
    // shows the settings text at each round instead.
    TStep Tick(uint64_t nowMs);
    // A count's result; the next one is due a minute later.
    TStep Finished(const platform::Pop3Result& result, uint64_t nowMs);

    void SetTexts(TMailboxTexts texts);
    bool Running() const { return running_; }
    bool Counting() const { return counting_; }
    // When the next count is due (valid while running and not counting).
    uint64_t DueMs() const { return dueMs_; }
    const std::string& Label() const { return label_; }

private:
    void ShowResult();
    TMailboxTexts texts_;
    talvane::settings::TDefaultConfig config_;
    bool running_ = false;
    bool counting_ = false;
    uint64_t dueMs_ = 0;
    std::string label_;
    std::optional<platform::Pop3Result> last_;
    std::string lastLogged_;
};

// What a click on the label opens.
struct TMailboxClick {
    enum class TKind { Settings, OutsideBrowser, PostedTab, Nothing } Kind = TKind::Nothing;
    std::string Address;
    // The form-encoded body of the posted page.
    std::string Body;
};
// An empty (trimmed) address opens the settings; "http://" goes in front of an address whose
// first four characters are not "http"; only http and https addresses open. The posted page
// (navigate type 1) fills "[%LoginName%]" and "[%Password%]" (letter case ignored) with the
// POP3 account, percent-encoded, into the address and into each "name=value" post field
// (items without "=" are skipped).
TMailboxClick MailboxClick(const talvane::settings::TDefaultConfig& config);

// name=value pairs as an application/x-www-form-urlencoded body.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace talvane::shell
