// Remote assistance shown in a chat window: the mission block with its share confirmation and
// control blocks, the control hand-over as the viewer sees it, the peer's screen as it is
// rebuilt from its regions, and which of the viewer's mouse and key events may travel.
//
// The owner invites and shares its screen; the viewer watches and, once the owner has
// granted control, drives it. The viewer's events go out only while control is granted, only
// the eight mouse and key messages, with positions clamped to the peer's screen; the owner's
// client replays nothing it did not grant (the core's rule). Any thread (one at a time).
#pragma once
#include "ui/conversation/logic/ChatLinks.h"
#include "ui/conversation/logic/MissionBlocks.h"

#include "platform/InputReplay.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvane {
struct TBitmap;
}

namespace talvane::conversation {

// Icons of the blocks (the program's Images folder).
constexpr const char* kRemoteIcon = "RemoteControl.png";
constexpr const char* kRemoteClosedIcon = "RemoteControlClose.png";
constexpr const char* kRemoteWaitIcon = "RemoteControlWait.png";

// The control hand-over: none -> invited -> accepted by the viewer (the owner confirms) ->
// granted; a refusal, a cancel or a release goes back to none.
enum class TRemoteControlStage { None, Invited, Confirming, Granted };

class TRemoteMission {
public:
    enum class TState { Invited, Accepted, Sharing, Declined, Cancelled, Ended };

    // owner: this side invited and shares its screen. tick gives the control blocks' ids.
    // Appends the invitation block.
    TRemoteMission(std::string missionId, bool owner, std::string peerName, IMissionView& view,
        const TMissionTexts& texts, std::string imagesFolder, std::function<uint64_t()> tick);

    const std::string& MissionId() const { return id_; }
    bool IsOwner() const { return owner_; }
    bool Accepted() const { return accepted_; }
    TState State() const { return state_; }
    bool Ended() const { return state_ == TState::Declined || state_ == TState::Cancelled || state_ == TState::Ended; }
    TRemoteControlStage Control() const { return control_; }
    bool ControlGranted() const { return control_ == TRemoteControlStage::Granted; }
    const std::string& ControlActionId() const { return controlId_; }
    // The share confirmation's span, once the session connected on the owner's side.
    std::string ShareActionId() const { return ActionIdOf(id_) + "_Send"; }

    void ShowAccepted();
    void ShowViewing();
    void ShowShareConfirmation();
    void ShowSharing();
    void ShowShareDeclined();
    void ShowDeclined();
    void ShowEnded(bool bySelf);
    void ShowCancelled();
    void ShowControlInvitation();
    void ShowControlAnswer(bool accepted);
    void ShowControlConfirmation(bool allowed);
    void ShowControlCancelled();
    // A new invitation from the peer replaces this one: its block closes as its state asks.
    void CloseForNewInvitation();

    // Whether a link of this mission's blocks still acts (the word suits the side and the
    // state). A stale or foreign link does nothing.
    bool LinkActs(TLinkWord word) const;

private:
    std::string Icon(const char* file) const { return images_ + file; }
    std::string SessionText() const;
    void Notice(const char* color, const char* icon, bool withName, const std::string& textHtml);
    std::string NewControlId();
    void AppendControlBlock(const std::string& spanHtml);

    std::string id_;
    bool owner_;
    std::string peerName_;
    IMissionView& view_;
    const TMissionTexts& texts_;
    std::string images_;
    std::function<uint64_t()> tick_;
    bool accepted_ = false;
    bool shareBlock_ = false;
    TState state_ = TState::Invited;
    TRemoteControlStage control_ = TRemoteControlStage::None;
    std::string controlId_;
};

// ---- the peer's screen ----

// A peer's screen side is kept within this many pixels; a larger size is refused.
constexpr int kMaxPeerScreenSide = 8192;

// The peer's screen as the viewer rebuilds it: pixels B, G, R, 0, row after row.
class TRemoteScreen {
public:
    // False (and nothing changes) for a size outside 1..kMaxPeerScreenSide.
    bool Resize(int width, int height);
    // A changed region of the peer's screen; its bitmap must hold width x height pixels of 24
    // or 32 bits. The part inside the screen is copied; false when nothing was.
    bool Apply(int left, int top, int width, int height, const TBitmap& picture);
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    uint32_t Pixel(int x, int y) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

// ---- the viewer's input ----

enum class TViewerInputKind { Move, LeftDown, LeftUp, LeftDoubleClick, RightDown, RightUp, KeyDown, KeyUp, Other };

struct TViewerInput {
    TViewerInputKind Kind = TViewerInputKind::Other;
    int X = 0, Y = 0;            // mouse: in the peer's screen pixels
    uint8_t VirtualKey = 0;      // keys: the Windows virtual-key code
};

// The message the viewer sends for an event: nothing unless control is granted and the peer's
// screen size is known, nothing for events other than the eight; positions are clamped to
// the peer's screen.
std::optional<platform::InputMessage> ViewerInputMessage(const TViewerInput& input, bool controlGranted,
    int peerWidth, int peerHeight);

// The Windows virtual-key code of a Qt key (Qt::Key value); 0 for a key the peer has no code for.
uint8_t VirtualKeyOfQtKey(int qtKey);

// ---- where the viewer sits ----

struct TViewerRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TViewerRect&) const = default;
};

// The width of the chat window's docked pane: the window's width less 308 when the picture is
// wider than that less 20, else the picture's width and 10.
int DockedViewerWidth(int windowWidth, int pictureWidth);
// A floating viewer: the picture and 4 px each way, plus its bars, when that fits the work
// area, else 80 % of the work area's side (rounded); centred in the work area.
TViewerRect FloatingViewerRect(int pictureWidth, int pictureHeight, int barsHeight, const TViewerRect& workArea);

} // namespace talvane::conversation
