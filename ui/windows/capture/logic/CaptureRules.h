// The capture window's rules without a window: the hit zones of a fixed rectangle, moving and
// resizing it by a zone with its clamps, the three selection states with the keys and buttons
// that move between them, the two read-outs, and storing a captured picture under its digest.
// Plain values and functions: any thread; a TCaptureMachine belongs to one window.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::windows {

// Left, top, right, bottom in window pixels; -1 each before anything was chosen.
struct TCaptureRect {
    int Left = -1, Top = -1, Right = -1, Bottom = -1;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TCaptureRect&) const = default;
};

// left <= right, top <= bottom.
TCaptureRect NormalisedCaptureRect(const TCaptureRect& r);

// 0 outside the rectangle grown by 3 px; 1 top-left, 2 top, 3 top-right, 4 right,
// 5 bottom-right, 6 bottom, 7 bottom-left, 8 left (within 3 px of the edge); 9 inside.
int CaptureHitZone(const TCaptureRect& r, int x, int y);

enum class TCaptureCursor { Default, Cross, SizeNWSE, SizeNS, SizeNESW, SizeWE, SizeAll };
TCaptureCursor CaptureZoneCursor(int zone);

// One step of dragging a zone by (dx, dy) inside a width x height window: the zone's sides
// move, left and top stop at 0, right and bottom at the window's size, and the rectangle
// keeps at least 10 px a side. A side that hit that minimum leaves the movement on that axis
// unconsumed (the last point keeps its coordinate).
struct TCaptureDrag {
    TCaptureRect Rect;
    bool ConsumedX = true;
    bool ConsumedY = true;
};
TCaptureDrag DragCaptureZone(const TCaptureRect& r, int zone, int dx, int dy, int width, int height);

// A rectangle worth sending or saving: more than 5 px wide or high.
bool CaptureWorthKeeping(const TCaptureRect& r);

enum class TCaptureState { None = 0, Dragging = 1, Fixed = 2 };
// What the window does after an input.
enum class TCaptureAction { Nothing, Close, Send, Save };

// The selection of one capture window. Coordinates are window pixels.
class TCaptureMachine {
public:
    TCaptureMachine(int width, int height);

    // Showing: nothing chosen, no button held.
    void Show();
    void MouseMove(int x, int y);
    void LeftDown(int x, int y);
    void LeftUp();
    // Right button or Esc.
    TCaptureAction Cancel();
    // Space, Enter, and a double-click in the fixed state.
    TCaptureAction SendKey();
    TCaptureAction DoubleClick();
    // F5.
    TCaptureAction SaveKey();

    TCaptureState State() const { return state_; }
    const TCaptureRect& Rect() const { return rect_; }
    // The rectangle is on show (dragging or fixed).
    bool FrameShown() const { return state_ != TCaptureState::None; }
    bool Held() const { return held_; }
    int HitZone() const { return zone_; }
    TCaptureCursor Cursor() const { return cursor_; }
    // The read-out shows the bounds (dragging, or over a fixed rectangle's zone); otherwise
    // the colour of the pixel under the pointer.
    bool ShowsBounds() const;
    // The language keys of the action and cancel hints for the state.
    std::string ActionHintKey() const;
    std::string CancelHintKey() const;
    // The fixed state adds the save key after the cancel hint.
    bool CancelHintTellsSave() const { return state_ == TCaptureState::Fixed; }

private:
    void BackToNone();
    int width_, height_;
    TCaptureState state_ = TCaptureState::None;
    TCaptureRect rect_;
    bool held_ = false;
    int zone_ = 0;
    TCaptureCursor cursor_ = TCaptureCursor::Cross;
    int lastX_ = 0, lastY_ = 0;
};

// The language file's text with each "%d" replaced by the next number, in order; any other
// "%" stays as it is (the text comes from a file, so it never reaches a printf).
std::string FillCaptureNumbers(std::string_view text, const std::vector<int>& numbers);
// StrCuBound filled with left, top, right, bottom, then ": width*height".
std::string CaptureBoundsReadOut(std::string_view prefix, const TCaptureRect& r);
// StrCuPixRGB + "(" + red + "、" + green + "、" + blue + ")".
std::string CapturePixelReadOut(std::string_view prefix, int red, int green, int blue);
// The information panel jumps to the other side: from 8 to the right edge less 8, else to 8.
int CapturePanelLeftAfterJump(int left, int screenWidth, int panelWidth);

// The cancel hint of the fixed state: the hint, "，F5 = ", the save text.
std::string CaptureFixedCancelHint(std::string_view hint, std::string_view saveText);

// A captured picture kept under its digest: folder + the 32 lower-case hex digits of the
// bytes' MD5 + extension. The bytes go to a temporary file that is renamed into place; when
// the digest's file is there already it serves and the temporary file is removed. Nothing
// but the digest's file is left behind. Throws std::runtime_error when the file cannot be
// written.
struct TStoredCapture {
    std::string Digest;
    std::string FileName;
};
TStoredCapture StoreCapturedPicture(const std::string& folder, std::string_view bytes, std::string_view extension,
    uint64_t tick);

// The name the save dialog proposes: "SC" + tick + ".BMP".
std::string CaptureSaveName(uint64_t tick);

} // namespace talvane::windows
