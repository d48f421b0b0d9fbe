/*
 * Holds the decisions behind the folder windows without any widgets: how sizes and speeds read,
 * which text and state a transfer event leads to, which buttons and menu entries apply, and which
 * code a prompt's answer becomes. The free functions turn a phase, state or answer into a value
 * and keep nothing between calls. TSendFolderRecipients answers from its rows, and
 * TFolderOfferWindows keeps the open offers, which Admit adds and Closed releases.
 */
#include "ui/windows/folder/logic/FolderWindowRules.h"

#include "core/contacts/TalvaneLists.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace talvane::windows {

namespace {

std::string FolderOneDecimal(double value, const char* unit)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.1f %s", value, unit);
    return buf;
}

} // namespace

std::string FolderSizeText(int64_t bytes)
{
    if (bytes > 1073741824LL)
        return FolderOneDecimal(static_cast<double>(bytes) / 1073741824.0, "GB");
    if (bytes > 1048576LL)
        return FolderOneDecimal(static_cast<double>(bytes) / 1048576.0, "MB");
    if (bytes <= 1024)
        return std::to_string(bytes) + " B";
    return FolderOneDecimal(static_cast<double>(bytes) / 1024.0, "KB");
}

// Whole units, cut off rather than rounded, and none above MB: 1536 gives "1KB" and 5368709120
// gives "5120MB".
std::string FolderByteText(int64_t bytes)
{
    if (bytes > 1048576LL)
        return std::to_string(bytes / 1048576LL) + "MB";
    if (bytes <= 1024)
        return std::to_string(bytes) + "B";
    return std::to_string(bytes / 1024) + "KB";
}

// Speeds step by 1000 where sizes step by 1024: 1000000 still reads "1000.0 KB/s", 2500000 reads
// "2.5 MB/s".
std::string FolderSpeedText(int64_t speed)
{
    char buf[64];
    if (speed >= 1000001)
        std::snprintf(buf, sizeof buf, "%0.1f MB/s", static_cast<double>(speed) / 1000000.0);
    else if (speed <= 1000)
        std::snprintf(buf, sizeof buf, "%lld B/s", static_cast<long long>(speed));
    else
        std::snprintf(buf, sizeof buf, "%0.1f KB/s", static_cast<double>(speed) / 1000.0);
    return buf;
}

std::string FolderProgressLine(int64_t done, int64_t size, int64_t speed)
{
    return FolderByteText(done) + "/" + FolderByteText(size) + "\xEF\xBC\x8C" + " " + FolderSpeedText(speed);
}

// Both values are halved together until max fits an int, which keeps their ratio: 2684354560 of
// 5368709120 is halved twice, to 671088640 of 1342177280. Clamping first keeps the position
// between 0 and max. A max of zero or less gives 0 and 0.
TGaugeValue ScaleGauge(int64_t position, int64_t max)
{
    if (max <= 0)
        return { 0, 0 };
    position = std::clamp<int64_t>(position, 0, max);
    while (max > INT_MAX) {
        max >>= 1;
        position >>= 1;
    }
    return { static_cast<int>(max), static_cast<int>(position) };
}

// 2 of 3 gives (200 + 1) / 3 = 67, and 1 of 3 gives 33. 199 of 200 already rounds to 100, so a
// result of 100 does not prove that everything is handled.
int PercentDone(int64_t handled, int64_t count)
{
    if (count <= 0 || handled <= 0)
        return 0;
    handled = std::min(handled, count);
    // round half up, in 64 bits (handled x 100 never wraps below 2^56 items)
    return static_cast<int>((handled * 100 + count / 2) / count);
}

const char* RecipientStateKey(TRecipientEvent event)
{
    switch (event) {
    case TRecipientEvent::ListingSent:
    case TRecipientEvent::Resent:
        return "StrWaitAccept";
    case TRecipientEvent::AllCanceled:
    case TRecipientEvent::Withdrawn:
        return "StrCanced";
    case TRecipientEvent::Accepted:
        return "StrConnecting";
    case TRecipientEvent::Refused:
        return "StrDecline";
    case TRecipientEvent::ReceiverCanceled:
        return "StrStopped";
    case TRecipientEvent::Connected:
        return "StrConnected";
    case TRecipientEvent::Finished:
        return "StrTransmiteCompleted";
    case TRecipientEvent::Progress:
        return "";
    }
    return "";
}

// Progress gives nullopt because it implies no state, which is not the same as a return to Idle. A
// refusal or a cancel from either side does lead back to Idle.
std::optional<TRecipientState> RecipientStateAfter(TRecipientEvent event)
{
    switch (event) {
    case TRecipientEvent::ListingSent:
    case TRecipientEvent::Resent:
        return TRecipientState::Offered;
    case TRecipientEvent::AllCanceled:
    case TRecipientEvent::Withdrawn:
    case TRecipientEvent::Refused:
    case TRecipientEvent::ReceiverCanceled:
        return TRecipientState::Idle;
    case TRecipientEvent::Accepted:
        return TRecipientState::Connecting;
    case TRecipientEvent::Connected:
        return TRecipientState::Transferring;
    case TRecipientEvent::Finished:
        return TRecipientState::Finished;
    case TRecipientEvent::Progress:
        return std::nullopt;
    }
    return std::nullopt;
}

// The values are set by position, so their order must follow the fields of TSendButtons. The
// selection counts only while composing.
TSendButtons SendButtonsOf(TSendPhase phase, bool nodeSelected)
{
    switch (phase) {
    case TSendPhase::Composing:
        return { true, true, true, true, false, nodeSelected };
    case TSendPhase::Sending:
        return { false, false, false, false, true, false };
    case TSendPhase::AllFinished:
        return { false, false, false, false, false, false };
    }
    return {};
}

std::vector<std::string> TSendFolderRecipients::Logins() const
{
    std::vector<std::string> out;
    for (const auto& r : rows_)
        out.push_back(r.Login);
    return out;
}

int TSendFolderRecipients::Find(const std::string& login) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (SameText(rows_[i].Login, login))
            return static_cast<int>(i);
    return -1;
}

// Rests on the numbers behind the states: above 0 counts as not done, and MenuFor reads them the
// same way, so renumbering the enum changes both. An empty list counts as done.
bool TSendFolderRecipients::AllDone() const
{
    return std::none_of(rows_.begin(), rows_.end(), [](const TRecipientRow& r) { return static_cast<int>(r.State) > 0; });
}

TSendFolderRecipients::TMenu TSendFolderRecipients::MenuFor(int row) const
{
    TMenu m;
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return m;
    const int state = static_cast<int>(rows_[static_cast<size_t>(row)].State);
    m.Talk = true;
    m.Send = Sending() && state == 0;
    m.Stop = Sending() && state > 0;
    return m;
}

bool TSendFolderRecipients::Acceptable(const std::string& login, const std::string& ownLogin)
{
    return !login.empty() && !SameText(login, ownLogin);
}

TSelectionDetail DetailForSelection(std::optional<TRecipientState> selected)
{
    if (!selected)
        return { { 100, 0 }, { 100, 0 }, "StrPleaseSetAUser" };
    if (*selected == TRecipientState::Finished)
        return { { 100, 100 }, { 100, 100 }, "StrCompleted" };
    return { { 0, 0 }, { 0, 0 }, "" };
}

bool SendCloseAsks(const TSendButtons& b) { return b.Send || b.Cancel; }

// Closing the prompt is treated as Cancel, and only these two set the last value. Both "No"
// answers carry the mark for the skipped file.
TPromptOutcome ReplaceOutcome(TReplaceAnswer answer)
{
    switch (answer) {
    case TReplaceAnswer::Yes:
        return { 1, TNodeMark::None, false };
    case TReplaceAnswer::YesToAll:
        return { 2, TNodeMark::None, false };
    case TReplaceAnswer::No:
        return { 3, TNodeMark::AppendIgnoreFileExists, false };
    case TReplaceAnswer::NoToAll:
        return { 4, TNodeMark::AppendIgnoreFileExists, false };
    case TReplaceAnswer::Cancel:
    case TReplaceAnswer::Closed:
        return { 6, TNodeMark::None, true };
    }
    return { 6, TNodeMark::None, true };
}

namespace {

// Shared by the two prompts below, which differ only in the mark an ignored file gets. Closing
// counts as Abort.
TPromptOutcome FolderAbortRetryIgnore(TAbortRetryIgnore answer, TNodeMark ignoreMark)
{
    switch (answer) {
    case TAbortRetryIgnore::Retry:
        return { 7, TNodeMark::None, false };
    case TAbortRetryIgnore::Ignore:
        return { 3, ignoreMark, false };
    case TAbortRetryIgnore::Abort:
    case TAbortRetryIgnore::Closed:
        return { 6, TNodeMark::None, true };
    }
    return { 6, TNodeMark::None, true };
}

} // namespace

TPromptOutcome DiskFullOutcome(TAbortRetryIgnore answer)
{
    return FolderAbortRetryIgnore(answer, TNodeMark::IgnoreNotEnoughDiskSpace);
}

TPromptOutcome CannotDeleteOutcome(TAbortRetryIgnore answer)
{
    return FolderAbortRetryIgnore(answer, TNodeMark::IgnoreCannotDeleteFile);
}

// Closing this prompt is no abort, unlike the others: the code that came in goes back unchanged.
uint8_t CannotReadAction(TCannotReadAnswer answer, uint8_t onEntry)
{
    switch (answer) {
    case TCannotReadAnswer::Retry:
        return 7;
    case TCannotReadAnswer::Skip:
        return 3;
    case TCannotReadAnswer::SkipAll:
        return 4;
    case TCannotReadAnswer::Closed:
        return onEntry;
    }
    return onEntry;
}

// 4 is what NoToAll and SkipAll return; when it comes in again, the answer is repeated without a
// prompt. The replace prompt repeats its mark too, so later files are noted like the first.
// nullopt means the user has to be asked.
std::optional<TPromptOutcome> AnsweredBefore(uint8_t onEntry, bool replacePrompt)
{
    if (onEntry != 4)
        return std::nullopt;
    return TPromptOutcome { 4, replacePrompt ? TNodeMark::AppendIgnoreFileExists : TNodeMark::None, false };
}

TReceiveCancel ReceiveCancelAction(TReceivePhase phase)
{
    switch (phase) {
    case TReceivePhase::Finished:
        return TReceiveCancel::Close;
    case TReceivePhase::Accepted:
        return TReceiveCancel::StopAndStay;
    case TReceivePhase::Offered:
        return TReceiveCancel::RefuseAndClose;
    }
    return TReceiveCancel::Close;
}

bool ReceiveCloseAsks(TReceivePhase phase) { return phase != TReceivePhase::Finished; }

// A name of blanks only counts as none. Trimming serves just this test; the name is passed on as
// it came.
TOfferAnnouncement OfferAnnouncement(const std::string& login, const std::optional<std::string>& shownName)
{
    auto trimmed = [](const std::string& s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    };
    if (shownName && !trimmed(*shownName).empty())
        return { "StrAcceptSendFolderRequest2", { *shownName, login } };
    return { "StrAcceptSendFolderRequest1", { login } };
}

// Arguments are used in order: a %s without one vanishes, and spare ones are ignored. Inserted
// text is not scanned again, so a "%s" inside a name stays as it is. "%%" is no escape, and a lone
// "%" is copied.
std::string FillPercentS(const std::string& text, const std::vector<std::string>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            if (next < args.size())
                out += args[next++];
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The open check comes before the limit, so a repeated offer is still reported as open when all
// places are taken. After Show, Closed must be called with the same id and sender, or the place
// stays occupied.
TFolderOfferWindows::TAdmit TFolderOfferWindows::Admit(uint32_t folderId, const std::string& sender)
{
    if (IsOpen(folderId, sender))
        return TAdmit::AlreadyOpen;
    if (open_.size() >= kMaxOpen)
        return TAdmit::Refuse;
    open_.emplace_back(folderId, sender);
    return TAdmit::Show;
}

void TFolderOfferWindows::Closed(uint32_t folderId, const std::string& sender)
{
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (it->first == folderId && SameText(it->second, sender)) {
            open_.erase(it);
            return;
        }
}

bool TFolderOfferWindows::IsOpen(uint32_t folderId, const std::string& sender) const
{
    for (const auto& [id, who] : open_)
        if (id == folderId && SameText(who, sender))
            return true;
    return false;
}

// In an area of 1000 x 800 at 0,0, a first window of 400 x 300 is centred at 300,250 and the next
// goes to 320,270. After one at 540,490 the next would end at 810, below the area, so the cascade
// restarts at the area's top left corner.
TFolderRect CascadeFolderWindow(const std::optional<TFolderRect>& last, int width, int height, const TFolderRect& area)
{
    if (!last)
        return { area.Left + (area.Width - width) / 2, area.Top + (area.Height - height) / 2, width, height };
    TFolderRect r { last->Left + 20, last->Top + 20, width, height };
    if (r.Left + width > area.Left + area.Width || r.Top + height > area.Top + area.Height)
        r = { area.Left, area.Top, width, height };
    return r;
}

} // namespace talvane::windows
