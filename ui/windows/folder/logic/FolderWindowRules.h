// The rules of the send-folder and receive-folder windows as plain functions and classes:
// size, byte and speed texts, 64-bit gauges, the recipients' states and what each transfer
// event does to them, the buttons and menus of each phase, the prompts' answers as action
// codes, and the queue of folder offers. No Qt: tests reach every rule without a window.
// Main thread only, except the pure functions (any thread).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace talvane::windows {

// ---- texts of sizes and speeds ----

// A file's size in the send list: over 1 GiB "%0.1f GB", over 1 MiB "%0.1f MB", at most
// 1024 "%d B", otherwise "%0.1f KB" (binary units).
std::string FolderSizeText(int64_t bytes);
// The bytes of a progress line: over 1 MiB whole MiB + "MB", at most 1024 bytes + "B",
// otherwise whole KiB + "KB".
std::string FolderByteText(int64_t bytes);
// Bytes per second: 1,000,001 or more "%0.1f MB/s", at most 1000 "%d B/s", otherwise
// "%0.1f KB/s" (decimal units).
std::string FolderSpeedText(int64_t bytesPerSecond);
// sent + "/" + size + "，" + " " + speed.
std::string FolderProgressLine(int64_t done, int64_t size, int64_t bytesPerSecond);

// ---- gauges ----

// A gauge takes int values: a 64-bit position and maximum are scaled down together (never
// wrapped or cut to 32 bits), the position kept within 0..max.
struct TGaugeValue {
    int Max = 0;
    int Position = 0;
    bool operator==(const TGaugeValue&) const = default;
};
TGaugeValue ScaleGauge(int64_t position, int64_t max);
// round(handled x 100 / count), 0 for no items, at most 100.
int PercentDone(int64_t handled, int64_t count);

// ---- recipients of a send-folder window ----

enum class TRecipientState : int { Idle = 0, Offered = 1, Connecting = 2, Transferring = 3, Finished = -1 };

// What reaches a recipient's row: the transfer's events and the user's menu.
enum class TRecipientEvent {
    ListingSent,        // every row
    AllCanceled,        // every row
    Accepted,
    Refused,
    ReceiverCanceled,
    Connected,
    Progress,           // a folder or file of the walk (sending directory, file started, progress, finished)
    Finished,
    Resent,             // the menu's send again
    Withdrawn,          // the menu's stop
};

struct TRecipientRow {
    std::string Login;
    std::string ShownName;
    std::string StateText;     // the language key's text, or the percentage
    TRecipientState State = TRecipientState::Idle;
};

// The language key of each event's state text (empty: a percentage, or no change).
const char* RecipientStateKey(TRecipientEvent event);
// The state an event leaves a row in (nullopt: unchanged).
std::optional<TRecipientState> RecipientStateAfter(TRecipientEvent event);

// Which buttons of the send window are enabled.
struct TSendButtons {
    bool AddFolder = true, AddFile = true, AddUser = true, Send = true, Cancel = false, Remove = false;
    bool operator==(const TSendButtons&) const = default;
};
enum class TSendPhase { Composing, Sending, AllFinished };
TSendButtons SendButtonsOf(TSendPhase phase, bool nodeSelected);

// The recipients and the phase of one send window.
class TSendFolderRecipients {
public:
    // Rows for the given logins: not the own one (compared without case), only known ones, each
    // once. known(login) gives the shown name, or nullopt for a login the client does not know.
    template <class Known>
    void Reset(const std::vector<std::string>& logins, const std::string& ownLogin, Known known)
    {
        rows_.clear();
        for (const auto& l : logins)
            if (auto shown = known(l); shown && Acceptable(l, ownLogin))
                rows_.push_back({ l, *shown, std::string(), TRecipientState::Idle });
    }
    const std::vector<TRecipientRow>& Rows() const { return rows_; }
    std::vector<std::string> Logins() const;
    // The row of a login (without case), or -1.
    int Find(const std::string& login) const;
    TSendPhase Phase() const { return phase_; }
    bool Sending() const { return phase_ == TSendPhase::Sending; }

    // Applies an event to the row of login (every row for ListingSent and AllCanceled).
    // text(key) gives a key's text; handled and count make a Progress row's percentage.
    // Returns the row changed (-1: none, or every row).
    template <class Text>
    int Apply(TRecipientEvent event, const std::string& login, Text text, int64_t handled = 0, int64_t count = 0)
    {
        auto set = [&](TRecipientRow& r) {
            if (event == TRecipientEvent::Progress) {
                r.StateText = text("StrTransmitted") + " " + std::to_string(PercentDone(handled, count)) + "%";
                return;
            }
            if (const char* key = RecipientStateKey(event); key && *key)
                r.StateText = text(key);
            if (auto s = RecipientStateAfter(event))
                r.State = *s;
        };
        if (event == TRecipientEvent::ListingSent || event == TRecipientEvent::AllCanceled) {
            for (auto& r : rows_)
                set(r);
            phase_ = event == TRecipientEvent::ListingSent ? TSendPhase::Sending : TSendPhase::Composing;
            return -1;
        }
        const int i = Find(login);
        if (i < 0)
            return -1;
        set(rows_[static_cast<size_t>(i)]);
        if (event == TRecipientEvent::Finished && AllDone())
            phase_ = TSendPhase::AllFinished;
        return i;
    }
    // No row is left above Idle (a refused or stopped recipient does not hold the end back).
    bool AllDone() const;

    // The per-recipient menu: send again for an idle row, stop for one under way, talk for
    // any, each only while sending except talk.
    struct TMenu {
        bool Send = false, Stop = false, Talk = false;
        bool operator==(const TMenu&) const = default;
    };
    TMenu MenuFor(int row) const;
    static bool Acceptable(const std::string& login, const std::string& ownLogin);

private:
    std::vector<TRecipientRow> rows_;
    TSendPhase phase_ = TSendPhase::Composing;
};

// What the progress pane shows when a recipient is selected while sending.
struct TSelectionDetail {
    TGaugeValue Overall, Current;
    const char* StateKey = "";     // "" : an empty label
};
TSelectionDetail DetailForSelection(std::optional<TRecipientState> selected);

// Closing the send window asks first while sending or composing (Send or Cancel enabled).
bool SendCloseAsks(const TSendButtons& buttons);

// ---- prompts and their action codes ----

// What an answer does besides the code: a text on the current file's node, the transfer
// stopped (the window in its cancelled state, the transfer freed after the event).
enum class TNodeMark { None, AppendIgnoreFileExists, IgnoreNotEnoughDiskSpace, IgnoreCannotDeleteFile };
struct TPromptOutcome {
    uint8_t Action = 0;
    TNodeMark Mark = TNodeMark::None;
    bool Stop = false;
    bool operator==(const TPromptOutcome&) const = default;
};

// The replace prompt's buttons; Closed: the window closed without a button (as Cancel).
enum class TReplaceAnswer { Yes, YesToAll, No, NoToAll, Cancel, Closed };
TPromptOutcome ReplaceOutcome(TReplaceAnswer answer);
// The disk-space and cannot-replace prompts: Abort, Retry, Ignore; Closed as Abort.
enum class TAbortRetryIgnore { Abort, Retry, Ignore, Closed };
TPromptOutcome DiskFullOutcome(TAbortRetryIgnore answer);
TPromptOutcome CannotDeleteOutcome(TAbortRetryIgnore answer);
// The cannot-read prompt: Retry, Skip, Skip all; Closed leaves the entry value.
enum class TCannotReadAnswer { Retry, Skip, SkipAll, Closed };
uint8_t CannotReadAction(TCannotReadAnswer answer, uint8_t onEntry);
// A question answered without asking: 4 on entry stays 4 (skip all, no to all).
std::optional<TPromptOutcome> AnsweredBefore(uint8_t onEntry, bool replacePrompt);

// ---- the receive window ----

enum class TReceivePhase { Offered, Accepted, Finished };
// What Cancel ("拒绝", "停止", "关闭") does in each phase.
enum class TReceiveCancel { Close, StopAndStay, RefuseAndClose };
TReceiveCancel ReceiveCancelAction(TReceivePhase phase);
// Closing asks unless finished; on OK an accepted transfer is freed, an offer refused.
bool ReceiveCloseAsks(TReceivePhase phase);

// The offer's announcement: key and arguments (shown name and login, or the login alone).
struct TOfferAnnouncement {
    const char* Key;
    std::vector<std::string> Args;
};
TOfferAnnouncement OfferAnnouncement(const std::string& login, const std::optional<std::string>& shownName);
// "%s" in a language text replaced in order by args (nothing else is read as a format).
std::string FillPercentS(const std::string& text, const std::vector<std::string>& args);

// A folder offer as the client reported it.
struct TFolderOffer {
    uint32_t FolderId = 0;
    uint32_t ItemCount = 0;
    std::string Sender;
    std::string Listing;      // UTF-8, CR LF lines
};

// The offers that have a receive window open: one window per offer, an offer repeated (same
// id and sender, the sender without case) keeps its window. Bounded: past kMaxOpen open
// windows a new offer is refused at once, so a peer cannot cover the desktop with them.
class TFolderOfferWindows {
public:
    static constexpr size_t kMaxOpen = 32;
    enum class TAdmit { Show, AlreadyOpen, Refuse };
    // Show: the offer is counted as open from now on.
    TAdmit Admit(uint32_t folderId, const std::string& sender);
    // Its window closed.
    void Closed(uint32_t folderId, const std::string& sender);
    bool IsOpen(uint32_t folderId, const std::string& sender) const;
    size_t Count() const { return open_.size(); }
    // Logout: everything goes.
    void Clear() { open_.clear(); }

private:
    std::vector<std::pair<uint32_t, std::string>> open_;
};

// Placement of a window of a cascade: 20 px right of and below the last, at (0, 0) when that
// would reach past the work area, centred when it is the first.
struct TFolderRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TFolderRect&) const = default;
};
TFolderRect CascadeFolderWindow(const std::optional<TFolderRect>& last, int width, int height, const TFolderRect& workArea);

} // namespace talvane::windows
