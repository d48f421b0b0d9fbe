/*
 * Turns pointer and key input into a selected rectangle, formats its read-outs and stores a
 * picture's bytes. A TCaptureMachine goes from None through Dragging to Fixed: LeftDown starts,
 * MouseMove stretches, LeftUp puts the corners in order. After that MouseMove finds the zone under
 * the pointer or, with the button held, hands the step to DragCaptureZone. The machine changes
 * nothing but its own fields and answers a key with a TCaptureAction for the caller to carry out.
 * The text and storing functions keep no state between calls.
 */
#include "ui/windows/capture/logic/CaptureRules.h"

#include "core/net/Wmd5.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace talvane::windows {

namespace {

constexpr int kCaptureEdge = 3;
constexpr int kCaptureMinSide = 10;

} // namespace

TCaptureRect NormalisedCaptureRect(const TCaptureRect& r)
{
    return { std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right), std::max(r.Top, r.Bottom) };
}

// The bands along the border reach 3 px outwards and 3 px inwards. Left and top are tried first,
// so they win on a rectangle too narrow for two bands. With Left 10 and Right 100, x from 7 to 12
// is the left band and 98 to 103 the right one.
int CaptureHitZone(const TCaptureRect& r, int x, int y)
{
    if (x < r.Left - kCaptureEdge || x > r.Right + kCaptureEdge || y < r.Top - kCaptureEdge || y > r.Bottom + kCaptureEdge)
        return 0;
    const bool left = x < r.Left + kCaptureEdge;
    const bool right = !left && x > r.Right - kCaptureEdge;
    const bool top = y < r.Top + kCaptureEdge;
    const bool bottom = !top && y > r.Bottom - kCaptureEdge;
    if (top)
        return left ? 1 : right ? 3 : 2;
    if (bottom)
        return left ? 7 : right ? 5 : 6;
    if (left)
        return 8;
    if (right)
        return 4;
    return 9;
}

// Zones run clockwise from the top-left corner, so opposite ones differ by 4 and share a cursor.
// Zone 0 falls to Default, which LeftDown and ShowsBounds take as no zone.
TCaptureCursor CaptureZoneCursor(int zone)
{
    switch (zone) {
    case 1:
    case 5:
        return TCaptureCursor::SizeNWSE;
    case 2:
    case 6:
        return TCaptureCursor::SizeNS;
    case 3:
    case 7:
        return TCaptureCursor::SizeNESW;
    case 4:
    case 8:
        return TCaptureCursor::SizeWE;
    case 9:
        return TCaptureCursor::SizeAll;
    default:
        return TCaptureCursor::Default;
    }
}

TCaptureDrag DragCaptureZone(const TCaptureRect& r, int zone, int dx, int dy, int width, int height)
{
    TCaptureDrag out;
    TCaptureRect n = r;
    const bool movesLeft = zone == 1 || zone == 7 || zone == 8 || zone == 9;
    const bool movesRight = zone == 3 || zone == 4 || zone == 5 || zone == 9;
    const bool movesTop = zone == 1 || zone == 2 || zone == 3 || zone == 9;
    const bool movesBottom = zone == 5 || zone == 6 || zone == 7 || zone == 9;
    if (movesLeft)
        n.Left += dx;
    if (movesRight)
        n.Right += dx;
    if (movesTop)
        n.Top += dy;
    if (movesBottom)
        n.Bottom += dy;
    n.Left = std::max(n.Left, 0);
    n.Top = std::max(n.Top, 0);
    n.Right = std::min(n.Right, width);
    n.Bottom = std::min(n.Bottom, height);
    // Tested after the clamps, so a side stopped by the window counts too. For an edge or corner
    // the dragged side gives way and the opposite one returns to its old place: Left 100, Right
    // 120, zone 4 and dx -15 put Right at 105, less than 110, so the result is 100 to 110.
    if (n.Right < n.Left + kCaptureMinSide) {
        if (zone == 1 || zone == 7 || zone == 8) {
            n.Right = r.Right;
            n.Left = n.Right - kCaptureMinSide;
        } else {
            n.Left = r.Left;
            n.Right = n.Left + kCaptureMinSide;
        }
        // MouseMove then keeps lastX_, so the next dx is again measured from the old point and the
        // side stays put until the pointer has come back.
        out.ConsumedX = false;
    }
    if (n.Bottom < n.Top + kCaptureMinSide) {
        if (zone == 1 || zone == 2 || zone == 3) {
            n.Bottom = r.Bottom;
            n.Top = n.Bottom - kCaptureMinSide;
        } else {
            n.Top = r.Top;
            n.Bottom = n.Top + kCaptureMinSide;
        }
        out.ConsumedY = false;
    }
    out.Rect = n;
    return out;
}

// Puts the corners in order first, so Left 20 and Right 10 count as 10 px wide and not as -10.
bool CaptureWorthKeeping(const TCaptureRect& r)
{
    const TCaptureRect n = NormalisedCaptureRect(r);
    return n.Width() > 5 || n.Height() > 5;
}

TCaptureMachine::TCaptureMachine(int width, int height)
    : width_(width)
    , height_(height)
{
}

// Unlike BackToNone this also clears rect_, so no numbers of an earlier selection remain.
void TCaptureMachine::Show()
{
    state_ = TCaptureState::None;
    held_ = false;
    rect_ = {};
    zone_ = 0;
    cursor_ = TCaptureCursor::Cross;
}

void TCaptureMachine::MouseMove(int x, int y)
{
    if (state_ != TCaptureState::Fixed)
        cursor_ = TCaptureCursor::Cross;
    // The zone is looked up only while no button is held. During a drag the zone grabbed at
    // LeftDown stays in force, even when the pointer runs ahead of the side.
    if (state_ == TCaptureState::Fixed && !held_) {
        zone_ = CaptureHitZone(rect_, x, y);
        cursor_ = CaptureZoneCursor(zone_);
    } else if (state_ == TCaptureState::Fixed && held_ && zone_ != 0) {
        const TCaptureDrag d = DragCaptureZone(rect_, zone_, x - lastX_, y - lastY_, width_, height_);
        rect_ = d.Rect;
        // The last point advances per axis, so a step blocked in width can still count in height.
        if (d.ConsumedX)
            lastX_ = x;
        if (d.ConsumedY)
            lastY_ = y;
    } else if (state_ == TCaptureState::Dragging && held_) {
        // The corner opposite the starting point follows the pointer, so Right may be less than
        // Left until LeftUp.
        rect_.Right = x;
        rect_.Bottom = y;
    }
}

void TCaptureMachine::LeftDown(int x, int y)
{
    if (state_ == TCaptureState::Fixed) {
        // Relies on the zone found by the last MouseMove, not on x and y. A press outside the
        // rectangle leaves it as it is.
        if (cursor_ != TCaptureCursor::Default && zone_ != 0) {
            held_ = true;
            lastX_ = x;
            lastY_ = y;
        }
        return;
    }
    if (state_ == TCaptureState::None) {
        held_ = true;
        state_ = TCaptureState::Dragging;
        rect_ = { x, y, x, y };
        lastX_ = x;
        lastY_ = y;
    }
}

// A click without movement also ends as a Fixed rectangle, 0 x 0 in size, which SendKey then drops
// as too small.
void TCaptureMachine::LeftUp()
{
    held_ = false;
    if (state_ == TCaptureState::Dragging) {
        state_ = TCaptureState::Fixed;
        rect_ = NormalisedCaptureRect(rect_);
        // Until the pointer moves it stands where the drag ended: a corner of the rectangle.
        zone_ = 0;
        cursor_ = TCaptureCursor::Default;
    }
}

// rect_ keeps its old numbers; FrameShown is false in None and the next LeftDown overwrites them.
void TCaptureMachine::BackToNone()
{
    state_ = TCaptureState::None;
    held_ = false;
    zone_ = 0;
    cursor_ = TCaptureCursor::Cross;
}

// Works in two steps: the first call drops a running or fixed selection, a call with nothing
// selected asks for the window to close.
TCaptureAction TCaptureMachine::Cancel()
{
    if (state_ == TCaptureState::None)
        return TCaptureAction::Close;
    BackToNone();
    return TCaptureAction::Nothing;
}

TCaptureAction TCaptureMachine::SendKey()
{
    if (state_ != TCaptureState::Fixed)
        return TCaptureAction::Nothing;
    if (CaptureWorthKeeping(rect_))
        return TCaptureAction::Send;
    BackToNone();
    return TCaptureAction::Nothing;
}

TCaptureAction TCaptureMachine::DoubleClick()
{
    return state_ == TCaptureState::Fixed ? SendKey() : TCaptureAction::Nothing;
}

// A rectangle too small to save stays fixed here, where SendKey would drop it.
TCaptureAction TCaptureMachine::SaveKey()
{
    return state_ == TCaptureState::Fixed && CaptureWorthKeeping(rect_) ? TCaptureAction::Save : TCaptureAction::Nothing;
}

bool TCaptureMachine::ShowsBounds() const
{
    if (state_ == TCaptureState::Dragging)
        return true;
    return cursor_ != TCaptureCursor::Cross && cursor_ != TCaptureCursor::Default;
}

std::string TCaptureMachine::ActionHintKey() const
{
    switch (state_) {
    case TCaptureState::Dragging:
        return "StrUpLeftKeySelectBound";
    case TCaptureState::Fixed:
        return "StrDownEnterSendCuImage";
    default:
        return "StrDownLeftKeyCancel";
    }
}

std::string TCaptureMachine::CancelHintKey() const
{
    return state_ == TCaptureState::None ? "StrDwonLeftKeyExit" : "StrDownRightKeyCancelSel";
}

// One pass over the source text, so inserted digits are not searched again. "%d,%d" with the
// single number 7 gives "7,%d"; surplus numbers are ignored.
std::string FillCaptureNumbers(std::string_view text, const std::vector<int>& numbers)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd' && next < numbers.size()) {
            out += std::to_string(numbers[next++]);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The prefix needs exactly four "%d", because numbers are handed out in order. For 10, 20, 110, 70
// the fifth and sixth are 100 and 50, so the text ends in ": 100*50".
std::string CaptureBoundsReadOut(std::string_view prefix, const TCaptureRect& r)
{
    return FillCaptureNumbers(std::string(prefix) + ": %d*%d",
        { r.Left, r.Top, r.Right, r.Bottom, r.Right - r.Left, r.Bottom - r.Top });
}

std::string CapturePixelReadOut(std::string_view prefix, int red, int green, int blue)
{
    return std::string(prefix) + "(" + std::to_string(red) + "、" + std::to_string(green) + "、" + std::to_string(blue) + ")";
}

// With a screen of 1920 and a panel of 200, 8 becomes 1712; any other position goes back to 8.
int CapturePanelLeftAfterJump(int left, int screenWidth, int panelWidth)
{
    return left == 8 ? screenWidth - panelWidth - 8 : 8;
}

std::string CaptureFixedCancelHint(std::string_view hint, std::string_view saveText)
{
    return std::string(hint) + "，F5 = " + std::string(saveText);
}

TStoredCapture StoreCapturedPicture(const std::string& folder, std::string_view bytes, std::string_view extension,
    uint64_t tick)
{
    namespace fs = std::filesystem;
    if (folder.empty())
        throw std::runtime_error("no folder for the captured picture");
    TStoredCapture out;
    out.Digest = MD5Hex(bytes);
    // Plain concatenation, so folder must end with its separator.
    out.FileName = folder + out.Digest + std::string(extension);
    std::error_code ec;
    // The name comes from the bytes, so a file that has it is taken as the same picture and
    // nothing is written.
    if (fs::is_regular_file(out.FileName, ec))
        return out;
    // An error here is not looked at; a folder that is still missing makes the write below fail
    // and throw.
    fs::create_directories(folder, ec);
    const std::string temporary = folder + "SC" + std::to_string(tick) + std::string(extension);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        // Closed before the test, because closing flushes the last bytes and can itself fail.
        file.close();
        if (!file) {
            fs::remove(temporary, ec);
            throw std::runtime_error("the captured picture cannot be written: " + temporary);
        }
    }
    fs::rename(temporary, out.FileName, ec);
    if (ec) {
        // The message is taken first, since remove overwrites ec with its own result.
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        throw std::runtime_error("the captured picture cannot be named by its digest: " + why);
    }
    return out;
}

std::string CaptureSaveName(uint64_t tick)
{
    return "SC" + std::to_string(tick) + ".BMP";
}

} // namespace talvane::windows
