// The background picker's rules without a window: its eight entries (six previews, "no
// background", "a picture of my own") with their places, the path each choice gives, and the
// frame that follows the pointer until it leaves the picker.
// Plain values: main thread (one picker at a time).
#pragma once
#include <array>
#include <string>

namespace talvane::windows {

enum class TBackChoiceKind { Preview, NoBackground, OwnPicture };

struct TBackEntry {
    const char* Name;   // the control's object name
    int Tag;
    int Left, Top, Width, Height;
    TBackChoiceKind Kind;
};

// In tag order 1..8; the client area is kBackPickerWidth x kBackPickerHeight.
const std::array<TBackEntry, 8>& BackPickerEntries();
inline constexpr int kBackPickerWidth = 254;
inline constexpr int kBackPickerHeight = 198;
// The entry of a tag; nullptr for any other tag.
const TBackEntry* BackPickerEntry(int tag);
// The tag of the entry at a point of the client area; -1 for none.
int BackPickerTagAt(int x, int y);

// The shipped background of a preview: programFolder + "Back/" + tag + ".jpg", whether or not
// that file exists. "" for a tag that is no preview.
std::string BackPreviewPath(const std::string& programFolder, int tag);

// The frame drawn around the entry under the pointer: raised while hovered, sunken while
// pressed, gone once a check of the timer finds the pointer outside the picker.
enum class TBackFrame { None, Raised, Sunken };
class TBackHover {
public:
    // Each returns whether the surface must be drawn again.
    bool Hover(int tag);
    bool Press(int tag);
    bool Release(int tag);
    // The timer's check (every 200 ms while it runs).
    bool Tick(bool pointerInside);

    int HoverTag() const { return hoverTag_; }
    int FramedTag() const { return framedTag_; }
    TBackFrame Frame() const { return frame_; }
    bool TimerRunning() const { return timer_; }
    // The pressed entry is drawn 1 px right and down.
    int PressedTag() const { return pressed_; }

private:
    int hoverTag_ = -1;
    int framedTag_ = -1;
    int pressed_ = -1;
    TBackFrame frame_ = TBackFrame::None;
    bool timer_ = false;
};

} // namespace talvane::windows

namespace talvane::windows {

// Where the picker opens for a button (global pixels): centred on the button and kept inside
// the work area horizontally; below the button when it fits there, else above it.
struct TBackPlace {
    int Left = 0, Top = 0;
    bool operator==(const TBackPlace&) const = default;
};
struct TBackArea {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
TBackPlace BackPickerPlace(const TBackArea& button, const TBackArea& workArea, int width, int height);

} // namespace talvane::windows
