/*
 * Turns the events of a remote assistance session into changes of the chat view, and holds the
 * rules for the viewer's picture, input and window size. Each Show method of TRemoteMission
 * returns at once when the mission is over; otherwise it updates the mission's state and rewrites,
 * strips or appends blocks through ids derived from the mission id. LinkActs reads that same state
 * to tell whether a clicked link still counts. TRemoteScreen needs a successful Resize before
 * Apply can copy regions in. VirtualKeyOfQtKey yields the key codes ViewerInputMessage takes, and
 * 0 means no key in both.
 */
#include "ui/conversation/logic/RemoteMissions.h"

#include "ui/conversation/logic/TalkMissions.h"

#include "core/chat/HtmlEscape.h"
#include "core/common/TalvaneTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvane::conversation {

namespace {

constexpr const char* kGrey = "#888888";
constexpr const char* kRed = "#990000";

// Joins the pieces of several links into one flat list in the order of the words, because
// FormatPieces takes a single list for the whole text.
std::vector<std::string> PiecesOf(std::initializer_list<TLinkWord> words, std::string_view missionId)
{
    std::vector<std::string> out;
    for (TLinkWord w : words)
        for (std::string& p : LinkPieces(w, missionId))
            out.push_back(std::move(p));
    return out;
}

} // namespace

// The view and the texts are kept by reference, so both must outlive the mission. The block is
// appended right here, which means the view must be ready for markup when the mission is built.
TRemoteMission::TRemoteMission(std::string missionId, bool owner, std::string peerName, IMissionView& view,
    const TMissionTexts& texts, std::string imagesFolder, std::function<uint64_t()> tick)
    : id_(std::move(missionId))
    , owner_(owner)
    , peerName_(std::move(peerName))
    , view_(view)
    , texts_(texts)
    , images_(std::move(imagesFolder))
    , tick_(std::move(tick))
{
    std::string html = MissionBlockOpen(Icon(kRemoteIcon), ImageIdOf(id_), 16, "absmiddle");
    html += "<span id=\"" + HtmlAttribute(ActionIdOf(id_)) + "\">";
    if (owner_) {
        // On the owner's side the peer's name is the first piece of the text itself; on the other
        // side it is put in front of the text, so the link pieces come first there.
        std::vector<std::string> pieces { HtmlText(peerName_) };
        for (std::string& p : PiecesOf({ TLinkWord::RCCancel }, id_))
            pieces.push_back(std::move(p));
        html += FormatPieces(texts_["StrInvitedHandWait"], pieces);
    } else {
        html += HtmlText(peerName_) + " "
            + FormatPieces(texts_["StrHandStarted"], PiecesOf({ TLinkWord::RCAccept, TLinkWord::RCDecline }, id_));
    }
    html += "</span>" + MissionBlockClose();
    view_.AppendHtml(html);
}

std::string TRemoteMission::SessionText() const
{
    std::vector<std::string> stop = LinkPieces(TLinkWord::RCStop, id_);
    // The pieces of the stop link are split: the first follows the dots, the second stands alone,
    // and the closing tag is added after the formatted text.
    return FormatPieces(texts_["StrInProcessOfHand"], { HtmlText(peerName_), "... " + stop[0], stop[1] }) + "</a> .";
}

void TRemoteMission::Notice(const char* color, const char* icon, bool withName, const std::string& textHtml)
{
    // The name goes in as it is, since MissionNoticeHtml takes it plain; textHtml is markup, so
    // callers escape their texts first.
    view_.AppendHtml(MissionNoticeHtml(color, Icon(icon), "absmiddle", withName ? peerName_ : std::string(), textHtml));
}

void TRemoteMission::ShowAccepted()
{
    if (Ended())
        return;
    // Stays true for the rest of the mission: it keeps the stop link working and makes
    // CloseForNewInvitation end the session instead of cancelling or declining it.
    accepted_ = true;
    state_ = TState::Accepted;
    // Replacing the span's whole content also removes the invitation's links.
    view_.SetInnerHtml(ActionIdOf(id_), SessionText());
    if (owner_)
        Notice(kGrey, kRemoteIcon, true, HtmlText(texts_["StrAcceptHand"]) + ".");
    view_.Attention();
}

void TRemoteMission::ShowViewing()
{
    // The quiet counterpart of ShowSharing: it reaches the same state, but adds no notice and does
    // not call for attention.
    if (Ended())
        return;
    accepted_ = true;
    state_ = TState::Sharing;
    view_.SetInnerHtml(ActionIdOf(id_), SessionText());
}

void TRemoteMission::ShowShareConfirmation()
{
    // The flag keeps a second call from appending another block with the same ids while the first
    // one is open.
    if (!owner_ || Ended() || shareBlock_)
        return;
    shareBlock_ = true;
    std::string html = MissionBlockOpen(Icon(kRemoteIcon), ImageIdOf(id_) + "_Send", 16, "absmiddle");
    html += "<span id=\"" + HtmlAttribute(ShareActionId()) + "\">" + HtmlText(peerName_)
        + FormatPieces(texts_["StrAcceptedHandConfirm"],
            PiecesOf({ TLinkWord::RCSendAccept, TLinkWord::RCSendDecline }, id_))
        + "</span>" + MissionBlockClose();
    view_.AppendHtml(html);
}

void TRemoteMission::ShowSharing()
{
    if (Ended())
        return;
    accepted_ = true;
    state_ = TState::Sharing;
    view_.SetInnerHtml(ActionIdOf(id_), SessionText());
    // Only the links go, the text stays. shareBlock_ remains set, but the Sharing state already
    // makes LinkActs refuse the two confirmation links.
    if (shareBlock_)
        view_.KeepText(ShareActionId(), "");
    Notice(kGrey, kRemoteIcon, true, HtmlText(texts_["StrLookYouDesktop"]) + ".");
    view_.Attention();
}

// Leaves state_ alone, so the mission does not count as over yet and a later ShowEnded still takes
// effect. Clearing shareBlock_ is what stops the confirmation links from acting.
void TRemoteMission::ShowShareDeclined()
{
    if (Ended())
        return;
    // The session's stop follows and marks both spans ended.
    view_.SetPicture(ImageIdOf(id_), Icon(kRemoteClosedIcon));
    view_.SetPicture(ImageIdOf(id_) + "_Send", Icon(kRemoteClosedIcon));
    view_.EndBlock(ActionIdOf(id_), texts_["StrRefuse"]);
    if (shareBlock_)
        view_.EndBlock(ShareActionId(), texts_["StrRefuse"]);
    shareBlock_ = false;
    view_.Attention();
}

void TRemoteMission::ShowDeclined()
{
    if (Ended())
        return;
    state_ = TState::Declined;
    view_.SetPicture(ImageIdOf(id_), Icon(kRemoteClosedIcon));
    // Only the owner gets a notice, because the refusal came from the peer; the side that declined
    // just sees its own block closed.
    if (owner_) {
        view_.EndBlock(ActionIdOf(id_), texts_["StrRefuseAfterwards"]);
        Notice(kRed, kRemoteClosedIcon, true, HtmlText(texts_["StrRefuseAcceptHand"]) + ".");
    } else {
        view_.EndBlock(ActionIdOf(id_), texts_["StrRefuse"]);
    }
    view_.Attention();
}

void TRemoteMission::ShowEnded(bool bySelf)
{
    if (Ended())
        return;
    // Set before the view is touched; a second end, from either side, then returns at the top and
    // adds no second notice.
    state_ = TState::Ended;
    // Control must not outlast the session: ControlGranted turns false here.
    control_ = TRemoteControlStage::None;
    if (!bySelf)
        Notice(kGrey, kRemoteClosedIcon, true, HtmlText(texts_["StrEndHand"]) + ".");
    view_.EndBlock(ActionIdOf(id_), texts_["StrEnd"]);
    view_.EndBlock(ShareActionId(), texts_["StrEnd"]);
    if (!controlId_.empty())
        view_.EndBlock(controlId_, texts_["StrEnd"]);
    view_.Attention();
}

void TRemoteMission::ShowCancelled()
{
    if (Ended())
        return;
    state_ = TState::Cancelled;
    view_.SetPicture(ImageIdOf(id_), Icon(kRemoteClosedIcon));
    view_.EndBlock(ActionIdOf(id_), texts_.StrCancel);
    // The invited side is told by a notice that the peer withdrew; the owner cancelled and needs
    // none.
    if (!owner_)
        Notice(kRed, kRemoteClosedIcon, true, HtmlText(texts_["StrCancelAcceptHand"]) + ".");
    view_.Attention();
}

std::string TRemoteMission::NewControlId()
{
    // Mission 12 at tick 500 gives "Action12_Control_500". The tick sets the control blocks of one
    // mission apart, so its values should differ between blocks; without a tick function the
    // number is 0.
    return ActionIdOf(id_) + "_Control_" + std::to_string(tick_ ? tick_() : 0);
}

// Uses controlId_ as the span's id, so callers must store the new id before they call this.
void TRemoteMission::AppendControlBlock(const std::string& spanHtml)
{
    std::string html = MissionBlockOpen(Icon(kRemoteIcon), ImageIdOf(id_) + "_Control", 16, "absmiddle");
    html += "<span id=\"" + HtmlAttribute(controlId_) + "\">" + spanHtml + "</span>" + MissionBlockClose();
    view_.AppendHtml(html);
}

void TRemoteMission::ShowControlInvitation()
{
    if (Ended())
        return;
    // The earlier control block has to be rewritten before controlId_ changes, since its id is
    // kept nowhere else.
    if (!controlId_.empty())
        view_.SetInnerHtml(controlId_, HtmlText(texts_["StrCancelCommand"]));
    controlId_ = NewControlId();
    control_ = TRemoteControlStage::Invited;
    if (owner_) {
        std::vector<std::string> pieces { HtmlText(peerName_) };
        for (std::string& p : PiecesOf({ TLinkWord::RCControlCancel }, id_))
            pieces.push_back(std::move(p));
        AppendControlBlock(FormatPieces(texts_["StrYouAcceptCommandPlaseWait"], pieces));
    } else {
        AppendControlBlock(HtmlText(peerName_)
            + FormatPieces(texts_["StrInviteYouCommand"],
                PiecesOf({ TLinkWord::RCControlAccept, TLinkWord::RCControlDecline }, id_)));
    }
}

// Acceptance is only the middle step: both sides go to Confirming, and control is granted by
// ShowControlConfirmation alone.
void TRemoteMission::ShowControlAnswer(bool accepted)
{
    if (Ended())
        return;
    if (accepted) {
        control_ = TRemoteControlStage::Confirming;
        if (!controlId_.empty())
            view_.KeepText(controlId_, "");
        if (owner_) {
            // The owner gets a fresh block with the two confirming links, and controlId_ moves on
            // to it. The viewer gets just a notice, so its controlId_ still names the invitation
            // block.
            controlId_ = NewControlId();
            AppendControlBlock(HtmlText(peerName_) + " "
                + FormatPieces(texts_["StrAcceptedConfirm"],
                    PiecesOf({ TLinkWord::RCControlReAccept, TLinkWord::RCControlReDecline }, id_)));
        } else {
            Notice(kGrey, kRemoteWaitIcon, false, HtmlText(texts_["StrAcceptedHandWaitConfirm"]) + ".");
        }
        return;
    }
    control_ = TRemoteControlStage::None;
    if (owner_) {
        // The text is not escaped here because KeepText takes a plain suffix.
        if (!controlId_.empty())
            view_.KeepText(controlId_, "(" + texts_["StrRefuseAfterwards"] + ")");
        Notice(kRed, kRemoteClosedIcon, true, HtmlText(texts_["StrRefuseYouAcceptCommand"]) + ".");
    } else if (!controlId_.empty()) {
        view_.KeepText(controlId_, "(" + texts_["StrRefuse"] + ")");
    }
}

void TRemoteMission::ShowControlConfirmation(bool allowed)
{
    if (Ended())
        return;
    // The one place where control becomes Granted; a refusal puts the stage back to None, from
    // which a new invitation can start.
    control_ = allowed ? TRemoteControlStage::Granted : TRemoteControlStage::None;
    if (!controlId_.empty())
        view_.KeepText(controlId_, "");
    Notice(kGrey, kRemoteIcon, false, HtmlText(texts_[allowed ? "StrAcceptedHand" : "StrCancelCommand"]) + ".");
}

// Takes any stage back to None, whether the invitation was still open or control had already been
// granted.
void TRemoteMission::ShowControlCancelled()
{
    if (Ended())
        return;
    control_ = TRemoteControlStage::None;
    if (!controlId_.empty())
        view_.SetInnerHtml(controlId_, HtmlText(texts_["StrCancelCommand"]));
    Notice(kRed, kRemoteClosedIcon, false, HtmlText(texts_["StrCancelCommandOrRelease"]) + ".");
    view_.Attention();
}

void TRemoteMission::CloseForNewInvitation()
{
    // The acceptance is tested first because it matters on both sides; before it, the owner's
    // invitation is cancelled and the peer's is declined. If the mission is already over, the
    // chosen method returns without effect.
    if (accepted_)
        ShowEnded(true);
    else if (owner_)
        ShowCancelled();
    else
        ShowDeclined();
}

// Old blocks may stay in the chat with their links, so a click is judged by the present state and
// not by the link being there. The control links depend on control_, not on state_.
bool TRemoteMission::LinkActs(TLinkWord word) const
{
    if (Ended())
        return false;
    switch (word) {
    case TLinkWord::RCCancel:
        return owner_ && state_ == TState::Invited;
    case TLinkWord::RCAccept:
    case TLinkWord::RCDecline:
        return !owner_ && state_ == TState::Invited;
    case TLinkWord::RCStop:
        // Holds from acceptance until the end, while sharing as well as before it.
        return accepted_;
    case TLinkWord::RCSendAccept:
    case TLinkWord::RCSendDecline:
        return owner_ && shareBlock_ && state_ == TState::Accepted;
    case TLinkWord::RCControlCancel:
        return owner_ && control_ == TRemoteControlStage::Invited;
    case TLinkWord::RCControlAccept:
    case TLinkWord::RCControlDecline:
        return !owner_ && control_ == TRemoteControlStage::Invited;
    case TLinkWord::RCControlReAccept:
    case TLinkWord::RCControlReDecline:
        return owner_ && control_ == TRemoteControlStage::Confirming;
    default:
        return false;
    }
}

// ---- the peer's screen ----

bool TRemoteScreen::Resize(int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxPeerScreenSide || height > kMaxPeerScreenSide)
        return false;
    if (width == width_ && height == height_)
        return true;
    // New area starts white. Going from 100x50 to 80x60 keeps 50 rows of 80 pixels each and leaves
    // the last 10 rows white.
    std::vector<uint8_t> grown(size_t(width) * height * 4, 0xFF);
    // What was seen stays where it still fits until the peer sends it again.
    for (int y = 0; y < std::min(height, height_); ++y)
        std::memcpy(&grown[size_t(y) * width * 4], &pixels_[size_t(y) * width_ * 4], size_t(std::min(width, width_)) * 4);
    pixels_ = std::move(grown);
    width_ = width;
    height_ = height;
    return true;
}

bool TRemoteScreen::Apply(int left, int top, int width, int height, const TBitmap& picture)
{
    if (width_ == 0 || width <= 0 || height <= 0 || picture.Width != width || picture.Height != height)
        return false;
    const int bytes = picture.PixelFormat == TBitmap::pf32bit ? 4 : picture.PixelFormat == TBitmap::pf24bit ? 3 : 0;
    // The last row needs only its pixels, not its padding: 3x2 pixels of 24 bits with a stride of
    // 12 need 12 + 9 = 21 bytes.
    if (bytes == 0 || picture.Stride < width * bytes
        || picture.Pixels.size() < size_t(picture.Stride) * (height - 1) + size_t(width) * bytes)
        return false;
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    // The sums are made in 64 bits because left + width may exceed an int. With left -5, width 20
    // and a screen 100 wide, x0 is 0 and x1 is 15.
    const int x1 = std::min<int64_t>(int64_t(left) + width, width_), y1 = std::min<int64_t>(int64_t(top) + height, height_);
    // Past this test x0 - left is less than width, and likewise for the rows, so the offsets below
    // stay inside the picture.
    if (x0 >= x1 || y0 >= y1)
        return false;
    for (int y = y0; y < y1; ++y) {
        // Skips the part cut off at the left and top; with left -5 reading starts at the sixth
        // pixel of the row.
        const uint8_t* from = &picture.Pixels[size_t(y - top) * picture.Stride + size_t(x0 - left) * bytes];
        uint8_t* to = &pixels_[(size_t(y) * width_ + x0) * 4];
        if (bytes == 4) {
            std::memcpy(to, from, size_t(x1 - x0) * 4);
            continue;
        }
        for (int x = x0; x < x1; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0;
        }
    }
    return true;
}

uint32_t TRemoteScreen::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    // Bytes 10, 20, 30 (hex, in B, G, R order) give 0x302010. The fourth byte is left out, as it
    // may hold 0xFF from Resize or whatever a 32-bit region carried. A point outside also reads as
    // 0, the same as black.
    const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// ---- the viewer's input ----

std::optional<platform::InputMessage> ViewerInputMessage(const TViewerInput& input, bool controlGranted,
    int peerWidth, int peerHeight)
{
    if (!controlGranted || peerWidth <= 0 || peerHeight <= 0)
        return std::nullopt;
    platform::InputMessage m;
    // The size test above keeps the upper bound from falling below 0, which std::clamp requires.
    // On a peer 1920 wide, 2500 becomes 1919 and -3 becomes 0; no coordinate exceeds 8191.
    const int x = std::clamp(input.X, 0, std::min(peerWidth, kMaxPeerScreenSide) - 1);
    const int y = std::clamp(input.Y, 0, std::min(peerHeight, kMaxPeerScreenSide) - 1);
    switch (input.Kind) {
    case TViewerInputKind::KeyDown:
    case TViewerInputKind::KeyUp:
        // 0 is what VirtualKeyOfQtKey returns for a key without a code, so such keys are dropped
        // here.
        if (input.VirtualKey == 0)
            return std::nullopt;
        m.message = input.Kind == TViewerInputKind::KeyDown ? platform::kWmKeyDown : platform::kWmKeyUp;
        m.wParam = input.VirtualKey;
        return m;
    case TViewerInputKind::Move: m.message = platform::kWmMouseMove; break;
    case TViewerInputKind::LeftDown: m.message = platform::kWmLButtonDown; break;
    case TViewerInputKind::LeftUp: m.message = platform::kWmLButtonUp; break;
    case TViewerInputKind::LeftDoubleClick: m.message = platform::kWmLButtonDblClk; break;
    case TViewerInputKind::RightDown: m.message = platform::kWmRButtonDown; break;
    case TViewerInputKind::RightUp: m.message = platform::kWmRButtonUp; break;
    default: return std::nullopt;
    }
    m.lParam = platform::MakeMouseLParam(x, y);
    return m;
}

uint8_t VirtualKeyOfQtKey(int k)
{
    // Qt::Key values, written out: the rules stay free of Qt.
    if ((k >= 0x41 && k <= 0x5A) || (k >= 0x30 && k <= 0x39))
        return uint8_t(k);   // letters and digits share their codes
    // The two ranges run in step: F5 is 0x01000034 and becomes 0x74.
    if (k >= 0x01000030 && k <= 0x0100003B)
        return uint8_t(0x70 + (k - 0x01000030));   // F1..F12
    struct Pair {
        int qt;
        uint8_t vk;
    };
    // The uncommented rows are punctuation: the Qt value is the character's own code, the other
    // the Windows OEM key at that place on a US layout. Shifted characters such as the exclamation
    // mark are not listed and give 0.
    static constexpr Pair kKeys[] = {
        { 0x20, 0x20 },          // space
        { 0x01000000, 0x1B },    // Escape
        { 0x01000001, 0x09 },    // Tab
        { 0x01000003, 0x08 },    // Backspace
        { 0x01000004, 0x0D },    // Return
        { 0x01000005, 0x0D },    // Enter
        { 0x01000006, 0x2D },    // Insert
        { 0x01000007, 0x2E },    // Delete
        { 0x01000010, 0x24 },    // Home
        { 0x01000011, 0x23 },    // End
        { 0x01000012, 0x25 },    // Left
        { 0x01000013, 0x26 },    // Up
        { 0x01000014, 0x27 },    // Right
        { 0x01000015, 0x28 },    // Down
        { 0x01000016, 0x21 },    // PageUp
        { 0x01000017, 0x22 },    // PageDown
        { 0x01000020, 0x10 },    // Shift
        { 0x01000021, 0x11 },    // Control
        { 0x01000023, 0x12 },    // Alt
        { 0x01000024, 0x14 },    // CapsLock
        { 0x2C, 0xBC }, { 0x2E, 0xBE }, { 0x2D, 0xBD }, { 0x3D, 0xBB }, { 0x2F, 0xBF }, { 0x3B, 0xBA },
        { 0x27, 0xDE }, { 0x5B, 0xDB }, { 0x5C, 0xDC }, { 0x5D, 0xDD }, { 0x60, 0xC0 },
    };
    for (const Pair& p : kKeys)
        if (p.qt == k)
            return p.vk;
    return 0;
}

// ---- where the viewer sits ----

int DockedViewerWidth(int windowWidth, int pictureWidth)
{
    // For a window 1000 wide the limit is 672: a picture of 800 gives a pane of 692, one of 600
    // gives 610.
    return pictureWidth > windowWidth - 308 - 20 ? windowWidth - 308 : pictureWidth + 10;
}

// Each side is decided on its own, so the picture's proportions may be lost. A 1920x1080 picture
// with bars of 30 wants 1928x1118; in a 1920x1040 work area at the origin it becomes 1536x832 at
// 192, 104.
TViewerRect FloatingViewerRect(int pictureWidth, int pictureHeight, int barsHeight, const TViewerRect& workArea)
{
    const int wantW = pictureWidth + 8, wantH = pictureHeight + 8 + barsHeight;
    TViewerRect r;
    r.Width = wantW <= workArea.Width ? wantW : int(std::lround(workArea.Width * 0.8));
    r.Height = wantH <= workArea.Height ? wantH : int(std::lround(workArea.Height * 0.8));
    r.Left = workArea.Left + (workArea.Width - r.Width) / 2;
    r.Top = workArea.Top + (workArea.Height - r.Height) / 2;
    return r;
}

} // namespace talvane::conversation
