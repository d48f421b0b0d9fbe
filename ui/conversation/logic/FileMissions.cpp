/*
 * Carries an offered file from offer to closing text, as a small state machine that writes HTML
 * fragments into the chat view. TFileMissions::Add makes the mission and ShowOffer writes its
 * block, whose element ids derive from the mission id; later answers and transfer events find
 * those elements again and replace their contents. The ended_ flag shuts a mission against further
 * answers and events. End only sets that flag, and Sweep later destroys the mission, keeping the
 * path of a received file for its links. View and texts are held by reference, so they must
 * outlive the missions.
 */
#include "ui/conversation/logic/FileMissions.h"

#include "ui/conversation/logic/ChatLinks.h"

#include "core/chat/HtmlEscape.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace talvane::conversation {

namespace {

// The unit is appended after one blank, which lets SpeedText pass "MB/" and add the word for a
// second itself.
std::string OneDecimal(double value, const char* unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0.1f %s", value, unit);
    return buffer;
}

// The first "%s" of a language text replaced by markup; the rest of the text escaped.
std::string FormatHtml(std::string_view text, std::string_view valueHtml)
{
    // The value goes in as it stands, so callers must pass escaped HTML. Without a "%s" the value
    // is dropped, and a second "%s" stays as plain text.
    const size_t at = text.find("%s");
    if (at == std::string_view::npos)
        return HtmlText(text);
    return HtmlText(text.substr(0, at)) + std::string(valueHtml) + HtmlText(text.substr(at + 2));
}

// The cast matters: tolower is undefined for negative values, which bytes of non-ASCII text can be
// where char is signed.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// ---- sizes ----

std::string FileSizeText(int64_t size, std::string_view byteWord)
{
    // Both limits belong to the smaller unit: 1,048,576 bytes still read "1024 KB" and 1,572,864
    // read "1.5 MB". Whole kilobytes are cut, not rounded, so 1,536 bytes give "1 KB".
    if (size > 1048576)
        return OneDecimal(double(size) / 1048576.0, "MB");
    if (size <= 1024)
        return std::to_string(size) + " " + std::string(byteWord);
    return std::to_string(size / 1024) + " KB";
}

// Unlike FileSizeText, exactly 1,024 bytes already read "1 KB" and there is no step to MB: five
// megabytes show as "5120 KB". Negative amounts count as 0.
std::string AmountText(int64_t amount, std::string_view byteWord)
{
    if (amount < 1024)
        return std::to_string(std::max<int64_t>(amount, 0)) + " " + std::string(byteWord);
    return std::to_string(amount / 1024) + " KB";
}

// Speeds use steps of a thousand, not 1,024: 1,500 bytes a second give "1.5 KB/" plus the word for
// a second.
std::string SpeedText(int64_t speed, std::string_view byteWord, std::string_view secondWord)
{
    const std::string second(secondWord);
    if (speed > 1000000)
        return OneDecimal(double(speed) / 1000000.0, "MB/") + second;
    if (speed <= 1000)
        return std::to_string(std::max<int64_t>(speed, 0)) + " " + std::string(byteWord) + "/" + second;
    return OneDecimal(double(speed) / 1000.0, "KB/") + second;
}

int PercentDone(int64_t done, int64_t size)
{
    // Keeps the division below from dividing by zero.
    if (size <= 0)
        return 0;
    // Clamping comes before the multiplication, so a count beyond the size cannot exceed 100. The
    // division cuts: 999 of 1,000 bytes is 99, and 100 appears only when everything is there.
    return int(std::clamp<int64_t>(done, 0, size) * 100 / size);
}

// ---- names ----

std::string CleanFileName(const std::string& offeredName)
{
    // Both separators are cut on every platform, since the peer may run another system than this
    // one.
    const size_t slash = offeredName.find_last_of("/\\");
    std::string base = slash == std::string::npos ? offeredName : offeredName.substr(slash + 1);
    // Control characters go first; otherwise one standing before a dot would hide that dot from
    // the loop below. The unsigned cast keeps UTF-8 bytes from 0x80 up, which as negative chars
    // would also count as below 0x20.
    base.erase(std::remove_if(base.begin(), base.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
        base.end());
    // Blanks and dots are stripped in any mix, so "docs/. .profile" becomes "profile" and ".."
    // becomes empty.
    while (!base.empty() && (base.front() == ' ' || base.front() == '.'))
        base.erase(base.begin());
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    return base;
}

std::string ReceiveTarget(const std::string& folder, const std::string& offeredName)
{
    const std::string base = CleanFileName(offeredName);
    // An empty folder is refused as well, because joining would give a bare name relative to the
    // current directory.
    if (base.empty() || folder.empty())
        return {};
    return (fs::path(folder) / base).string();
}

bool OpeningAsksFirst(const std::string& path)
{
    static const std::array<std::string_view, 24> kRisky { "exe", "com", "bat", "cmd", "msi", "scr", "pif", "vbs",
        "js", "jar", "sh", "bash", "zsh", "csh", "py", "pl", "rb", "php", "desktop", "run", "bin", "appimage",
        "ps1", "lnk" };
    // Only the text after the last dot of the file name decides, in lower case: "Setup.EXE" is
    // looked up as "exe". A name without a dot, or with just a leading one, has no extension here
    // and returns false.
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string ext = Lower(name.substr(dot + 1));
    return std::find(kRisky.begin(), kRisky.end(), ext) != kRisky.end();
}

// ---- one mission ----

TFileMission::TFileMission(std::string missionId, TFileOffer offer, std::string peerName, IMissionView& view,
    const TMissionTexts& texts, const TFileIcons& icons)
    : id_(std::move(missionId))
    , offer_(std::move(offer))
    , peerName_(std::move(peerName))
    , view_(view)
    , texts_(texts)
    , icons_(icons)
{
}

// Takes plain text and escapes it, so markup passed in would show up as characters.
std::string TFileMission::Red(const std::string& text) const
{
    return "<font color=\"#990000\">" + HtmlText(text) + "</font>";
}

// Pictures arrive without a block, so they do not call for the user's attention either.
void TFileMission::Attention()
{
    if (!IsPicture())
        view_.Attention();
}

// The mission object stays alive here because its own method is still running; erasing it from the
// list is left to Sweep.
void TFileMission::End(TState state)
{
    state_ = state;
    ended_ = true;
}

// The two cells share the bar's width and must add up to 100%: 37 gives 37% and 63%. The
// percentage has to be within 0..100.
void TFileMission::SetBar(int percent)
{
    view_.SetStyle(CompletedId(), "width", std::to_string(percent) + "%");
    view_.SetStyle(UndoneId(), "width", std::to_string(100 - percent) + "%");
}

void TFileMission::ShowOffer()
{
    if (IsPicture())
        return;
    std::string html = MissionBlockOpen(icons_.File, ImageIdOf(id_), 16, "absbottom");
    if (Incoming())
        html += HtmlText(peerName_) + " " + HtmlText(texts_["StrWantYouSendFile"]);
    else
        html += FormatHtml(texts_["StrYouWantXSendFile"], HtmlText(peerName_));
    // With the error code, an unreadable preview path counts as no preview instead of throwing.
    std::error_code ec;
    if (!offer_.PreviewFile.empty() && fs::is_regular_file(offer_.PreviewFile, ec))
        html += "<br><img src=\"" + FileUrl(offer_.PreviewFile)
            + "\" width=\"32\" height=\"32\" align=\"absbottom\" hspace=\"20\" vspace=\"3\"><br>";
    else
        html += "<br>";
    // An own offer holds a local path, so just its last part is shown; an incoming name is shown
    // as offered.
    const std::string shownName = Incoming() ? offer_.FileName : fs::path(offer_.FileName).filename().string();
    html += HtmlText(shownName) + "(" + HtmlText(FileSizeText(offer_.FileSize, texts_.StrByte)) + ")<br>";
    // This span first holds the waiting text; progress, errors and closing texts later replace its
    // contents through PercentId.
    html += "<span id=\"" + HtmlAttribute(PercentId()) + "\" style=\"position:relative;top:18px;left:5px;\">"
        + HtmlText(texts_["StrWaitResponse"]) + "</span>";
    html += "<table width=\"308\" border=\"0\" cellpadding=\"0\" cellspacing=\"1\" bgcolor=\"#BABABA\" "
            "style=\"margin-bottom:5px\"><tr bgcolor=\"#FFFFFF\"><td><table width=\"308\" border=\"0\" "
            "cellpadding=\"0\" cellspacing=\"0\" height=\"18\"><tr bgcolor=\"#FFFFFF\"><td id=\""
        + HtmlAttribute(CompletedId()) + "\" width=\"0%\" bgcolor=\"#5FFF3F\"></td><td id=\""
        + HtmlAttribute(UndoneId()) + "\" width=\"100%\"></td></tr></table></td></tr></table>";
    // The answer links sit in their own span so that each change of state can swap them in one
    // call, which also takes away links that no longer apply.
    html += "<span id=\"" + HtmlAttribute(ActionIdOf(id_)) + "\">";
    if (Incoming())
        html += TitledLink(TLinkWord::TFAccept, id_, texts_["StrReceivFileDefaultDir"])
            + TitledLink(TLinkWord::TFSaveAs, id_, texts_["StrReceivFileOtherDir"])
            + TitledLink(TLinkWord::TFDecline, id_, texts_["StrRefuseReceivThisFile"]);
    else
        html += Link(TLinkWord::TFCancel, id_, texts_["StrCancelSendThisFile"], texts_.StrCancel);
    html += "</span>" + MissionBlockClose();
    view_.AppendHtml(html);
}

std::string TFileMission::Accept(const std::string& target, IFileAnswers& answers)
{
    // A second click on accept must do nothing: it would replace transfer_ and so destroy the
    // transfer already running. The empty result here means no error, not that something started.
    if (ended_ || accepted_)
        return {};
    if (Incoming()) {
        // The transfer is made before anything changes on screen or in the state. When that
        // throws, accepted_ is still false and the links remain, so the user can try again, for
        // instance with another folder.
        try {
            transfer_ = answers.Accept(*this, target);
        } catch (const std::exception& e) {
            // Handed back to the window, which shows it in the offer's block.
            transfer_.reset();
            return texts_["StrSystemReceiveError"] + e.what();
        }
    }
    ShowTransferring();
    return {};
}

// Only an incoming offer has a peer to answer; for an own offer this changes just the display and
// the state.
void TFileMission::Decline(IFileAnswers& answers)
{
    if (ended_)
        return;
    ShowRefused();
    if (Incoming())
        answers.Refuse(*this);
    End(TState::Refused);
}

void TFileMission::Stop()
{
    if (ended_)
        return;
    ShowInterrupted(true);
    // An own offer may have no transfer set yet; then only the display and the state change.
    if (transfer_)
        transfer_->CancelReceiving();
    End(TState::Interrupted);
}

void TFileMission::Cancel()
{
    if (ended_)
        return;
    if (!IsPicture()) {
        view_.SetPicture(ImageIdOf(id_), icons_.FileClose);
        view_.SetInnerHtml(PercentId(),
            HtmlText(texts_[Incoming() ? "StrTalkerCancelSendFile" : "StrYouCancelSendFile"]));
        view_.SetInnerHtml(ActionIdOf(id_), Red(texts_.StrCancel));
        // The extra notice appears only when the sender withdrew; the user who cancels an own
        // offer already knows.
        if (Incoming())
            view_.AppendHtml(MissionNoticeHtml("#990000", icons_.FileClose, "absbottom", peerName_,
                HtmlText(texts_["StrCancelSendFile"]) + "：" + HtmlText(offer_.FileName)));
    }
    // A withdrawal by the sender needs no message back, so the transfer is told only for an own
    // offer.
    if (!Incoming() && transfer_)
        transfer_->CancelSending();
    End(TState::Cancelled);
}

void TFileMission::ShowTransferring()
{
    // Set before the picture check, because NextPicture relies on accepted_ to see that a picture
    // is being received.
    accepted_ = true;
    state_ = TState::Transferring;
    if (IsPicture())
        return;
    view_.SetInnerHtml(PercentId(), HtmlText(texts_["StrAtConnecting"]));
    view_.SetInnerHtml(ActionIdOf(id_), TitledLink(TLinkWord::TFStop, id_, texts_["StrIntermitFile"]));
    Attention();
}

void TFileMission::ShowRefused()
{
    if (IsPicture())
        return;
    view_.SetPicture(ImageIdOf(id_), icons_.FileClose);
    view_.SetInnerHtml(PercentId(), HtmlText(texts_[Incoming() ? "StrYouRefuseFile" : "StrTalkerRefuseFile"]));
    view_.SetInnerHtml(ActionIdOf(id_), Red(texts_[Incoming() ? "StrRefuse" : "StrRefuseAfterwards"]));
    // As with a withdrawal, a separate notice is added only for what the other side did.
    if (!Incoming())
        view_.AppendHtml(MissionNoticeHtml("#990000", icons_.FileClose, "absbottom", peerName_,
            HtmlText(texts_["StrRefuseFile"]) + "：" + HtmlText(fs::path(offer_.FileName).filename().string())));
    Attention();
}

// Stop passes true and TransferCanceled false; this picks the wording and decides on the notice.
// The bar keeps its width and only turns grey, so it still shows how far the transfer got.
void TFileMission::ShowInterrupted(bool bySelf)
{
    if (IsPicture())
        return;
    view_.SetPicture(ImageIdOf(id_), icons_.FileClose);
    view_.SetStyle(CompletedId(), "background-color", "#BCBCBC");
    view_.SetInnerHtml(PercentId(),
        HtmlText(texts_[bySelf ? "StrYouAbortiveSendFile" : "StrTalkerAbortiveSendFile"]));
    view_.SetInnerHtml(ActionIdOf(id_), Red(texts_["StrAbortived"]));
    if (!bySelf)
        view_.AppendHtml(MissionNoticeHtml("#990000", icons_.FileClose, "absbottom", peerName_,
            HtmlText(texts_["StrAbortivedFile"]) + "：" + HtmlText(fs::path(offer_.FileName).filename().string())));
    Attention();
}

// Matters for own offers, where the peer's yes arrives as this event. For an incoming one, Accept
// has already set accepted_ and nothing happens.
void TFileMission::TransferAccepted()
{
    if (!ended_ && !accepted_)
        ShowTransferring();
}

void TFileMission::TransferRefused()
{
    if (ended_)
        return;
    accepted_ = false;
    ShowRefused();
    End(TState::Refused);
}

// The stop came from the transfer itself, so unlike Stop this does not call back into it.
void TFileMission::TransferCanceled()
{
    if (ended_)
        return;
    ShowInterrupted(false);
    End(TState::Interrupted);
}

void TFileMission::TransferProgress(int64_t speed)
{
    // Needs a known size, since the percentage and the remaining amount are both measured against
    // it.
    if (ended_ || IsPicture() || offer_.FileSize <= 0 || !transfer_)
        return;
    // Clamped so that the remaining amount cannot turn negative. With 2,560 of 10,240 bytes the
    // bar stands at 25%, and the line says 2 KB done and 7 KB left; both are cut, so they need not
    // add up to the size.
    const int64_t done = std::clamp<int64_t>(transfer_->Transferred(), 0, offer_.FileSize);
    SetBar(PercentDone(done, offer_.FileSize));
    const std::string line = texts_["StrAlreadyUnLoad"] + " " + AmountText(done, texts_.StrByte) + "，"
        + texts_["StrOdd"] + " " + AmountText(offer_.FileSize - done, texts_.StrByte) + "，" + texts_["StrSpeed"] + " "
        + SpeedText(speed, texts_.StrByte, texts_.StrSecond);
    view_.SetInnerHtml(PercentId(), HtmlText(line));
}

void TFileMission::TransferMoving()
{
    if (ended_)
        return;
    // Moving counts as Finished but not as ended: EndAll no longer stops such a mission, while the
    // completed or error event is still accepted.
    state_ = TState::Moving;
    if (IsPicture())
        return;
    SetBar(100);
    view_.SetInnerHtml(PercentId(), HtmlText(texts_["StrSendSendDoneWitMovingFile"]));
    view_.SetInnerHtml(ActionIdOf(id_), "<font color=\"#000000\">" + HtmlText(texts_["StrFileReceiveDoneWith"]) + "</font>");
}

void TFileMission::TransferCompleted(const std::string& receivedPath)
{
    if (ended_)
        return;
    // Stored for pictures too, though Sweep keeps only the paths of files. An own offer leaves it
    // empty.
    if (Incoming())
        received_ = receivedPath;
    if (!IsPicture()) {
        SetBar(100);
        view_.SetInnerHtml(PercentId(), HtmlText(texts_["StrOffTheStocks"]));
        // Only the opening tag, used twice below; each use adds its own text and closing tag. The
        // link carries the mission id rather than the path, so it depends on the entry Sweep makes
        // in received_.
        const std::string folderLink = "<a href=\"" + HtmlAttribute(MissionHref(TLinkWord::OpenPath, id_)) + "\">";
        if (Incoming()) {
            view_.SetInnerHtml(ActionIdOf(id_), "<font color=\"#000000\">" + HtmlText(texts_["StrFileReceiveDoneWith"])
                    + "</font>　" + folderLink + HtmlText(texts_["StrOpenFileDir"]) + "</a>");
            const std::string notice = FormatHtml(texts_["StrYouReceiveFile"], HtmlText(peerName_)) + "  <a href=\""
                + HtmlAttribute(MissionHref(TLinkWord::OpenFile, id_)) + "\" title=\""
                + HtmlAttribute(texts_["StrOpenFile"]) + "\">" + HtmlText(receivedPath) + "</a>&nbsp;&nbsp;" + folderLink
                + "[" + HtmlText(texts_["StrOpenFileDir"]) + "]</a>";
            view_.AppendHtml(MissionNoticeHtml("#585858", icons_.File, "absbottom", "", notice));
        } else {
            view_.SetInnerHtml(ActionIdOf(id_), "<font color=\"#000000\">" + HtmlText(texts_["StrFileSendDoneWith"]) + "</font>");
            view_.AppendHtml(MissionNoticeHtml("#585858", icons_.File, "absbottom", "",
                "  " + FormatHtml(texts_["StrFileSendXDoneWith"], HtmlText(offer_.FileName)) + " "));
        }
        Attention();
    }
    End(TState::Completed);
}

void TFileMission::TransferError(const std::string& text)
{
    if (ended_)
        return;
    if (!IsPicture()) {
        view_.SetPicture(ImageIdOf(id_), icons_.FileClose);
        view_.SetInnerHtml(PercentId(), HtmlText(text));
        view_.SetInnerHtml(ActionIdOf(id_), Red(texts_["StrStoped"]));
        view_.AppendHtml(MissionNoticeHtml("#990000", icons_.FileClose, "absbottom", "",
            FormatHtml(texts_["StrFileSendError"], HtmlText(fs::path(offer_.FileName).filename().string())) + " "));
        Attention();
    }
    // An offer nobody accepted has no running transfer to stop, so it just ends as failed.
    if (accepted_ && transfer_)
        transfer_->CancelReceiving();
    End(TState::Failed);
}

// ---- the window's list ----

TFileMission& TFileMissions::Add(uint64_t tick, TFileOffer offer, std::string peerName, IMissionView& view,
    const TMissionTexts& texts, const TFileIcons& icons)
{
    // Ids of received files count as taken too: their links are still on screen, and a reused id
    // would make them ambiguous.
    std::string id = NewMissionId(tick, [this](const std::string& candidate) {
        if (Find(candidate))
            return true;
        return std::any_of(received_.begin(), received_.end(), [&](const auto& r) { return r.first == candidate; });
    });
    // Missions are held by pointer, so the returned reference stays valid when the vector grows,
    // until Sweep or EndAll removes the mission.
    missions_.push_back(std::make_unique<TFileMission>(std::move(id), std::move(offer), std::move(peerName), view, texts, icons));
    return *missions_.back();
}

// Ended missions are passed over even before Sweep, so a late click or event gets null. Callers
// must expect that.
TFileMission* TFileMissions::Find(std::string_view missionId) const
{
    for (const auto& m : missions_)
        if (!m->Ended() && m->MissionId() == missionId)
            return m.get();
    return nullptr;
}

TFileMission* TFileMissions::FindIncoming(uint32_t peerTransferId) const
{
    // Own offers are skipped because the number is the sender's and has meaning only for incoming
    // ones.
    for (const auto& m : missions_)
        if (!m->Ended() && m->Incoming() && m->Offer().PeerTransferId == peerTransferId)
            return m.get();
    return nullptr;
}

// Destroys missions, so it must not run from inside a mission's own method, nor while a caller
// still holds a pointer to an ended one.
void TFileMissions::Sweep()
{
    for (auto it = missions_.begin(); it != missions_.end();) {
        if (!(*it)->Ended()) {
            ++it;
            continue;
        }
        if (!(*it)->ReceivedPath().empty() && !(*it)->IsPicture()) {
            received_.emplace_back((*it)->MissionId(), (*it)->ReceivedPath());
            // The oldest entry goes first: the 501st file pushes out the first, and ReceivedFile
            // then returns "" for that one.
            if (received_.size() > kMaxReceivedFiles)
                received_.erase(received_.begin());
        }
        // Erasing yields the next element, so the iterator is not advanced as well.
        it = missions_.erase(it);
    }
}

TFileMission* TFileMissions::NextPicture() const
{
    // The whole list is searched for a running picture before one is chosen, since a waiting
    // picture can stand ahead of the running one. With A waiting and B accepted the result is
    // null; once B has ended it is A, the oldest waiting.
    for (const auto& m : missions_)
        if (!m->Ended() && m->IsPicture() && m->Incoming() && m->Accepted())
            return nullptr;
    for (const auto& m : missions_)
        if (!m->Ended() && m->IsPicture() && m->Incoming() && !m->Accepted())
            return m.get();
    return nullptr;
}

// Goes from newest to oldest and leaves the vector alone until the end, so the answers called here
// must not add or sweep missions.
void TFileMissions::EndAll(IFileAnswers& answers)
{
    for (auto it = missions_.rbegin(); it != missions_.rend(); ++it) {
        TFileMission& m = **it;
        if (m.Ended())
            continue;
        // Accepted missions that are already moving their file match neither branch and are just
        // released by the clear below.
        if (!m.Accepted())
            m.Incoming() ? m.Decline(answers) : m.Cancel();
        else if (!m.Finished())
            m.Stop();
    }
    // Clears without Sweep, so these missions add nothing to received_; entries from earlier
    // sweeps stay.
    missions_.clear();
}

// Knows a file only from the Sweep after its completion onwards.
std::string TFileMissions::ReceivedFile(std::string_view missionId) const
{
    for (const auto& [id, path] : received_)
        if (id == missionId)
            return path;
    return {};
}

} // namespace talvane::conversation
