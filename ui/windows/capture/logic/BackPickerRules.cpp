/*
 * Holds the picker's fixed layout, its hover and press state, and its placement, all without
 * touching a window. Lookups by tag or by point walk the same table that is painted from. The
 * TBackHover methods return true when a repaint is needed, and timer_ only says whether the caller
 * should keep its timer going.
 */
#include "ui/windows/capture/logic/BackPickerRules.h"

namespace talvane::windows {

const std::array<TBackEntry, 8>& BackPickerEntries()
{
    static const std::array<TBackEntry, 8> entries { {
        { "Image1", 1, 5, 4, 120, 53, TBackChoiceKind::Preview },
        { "Image2", 2, 128, 4, 120, 53, TBackChoiceKind::Preview },
        { "Image3", 3, 5, 60, 120, 53, TBackChoiceKind::Preview },
        { "Image4", 4, 128, 60, 120, 53, TBackChoiceKind::Preview },
        { "Image5", 5, 5, 116, 120, 53, TBackChoiceKind::Preview },
        { "Image6", 6, 128, 116, 120, 53, TBackChoiceKind::Preview },
        { "ImageCancel", 7, 6, 172, 119, 20, TBackChoiceKind::NoBackground },
        { "ImageCustom", 8, 128, 172, 120, 20, TBackChoiceKind::OwnPicture },
    } };
    return entries;
}

const TBackEntry* BackPickerEntry(int tag)
{
    for (const TBackEntry& e : BackPickerEntries())
        if (e.Tag == tag)
            return &e;
    return nullptr;
}

// Right and bottom edges are exclusive: Image1 covers x from 5 to 124, and x 125 to 127 belongs to
// no entry, giving -1.
int BackPickerTagAt(int x, int y)
{
    for (const TBackEntry& e : BackPickerEntries())
        if (x >= e.Left && x < e.Left + e.Width && y >= e.Top && y < e.Top + e.Height)
            return e.Tag;
    return -1;
}

// The tag is also the file's number, so tag 3 gives "Back/3.jpg" under the folder, which must end
// with '/'. Other kinds and unknown tags give an empty path.
std::string BackPreviewPath(const std::string& programFolder, int tag)
{
    const TBackEntry* e = BackPickerEntry(tag);
    if (!e || e->Kind != TBackChoiceKind::Preview)
        return {};
    return programFolder + "Back/" + std::to_string(tag) + ".jpg";
}

bool TBackHover::Hover(int tag)
{
    hoverTag_ = tag;
    if (tag == framedTag_)
        return false;
    framedTag_ = tag;
    frame_ = tag < 0 ? TBackFrame::None : TBackFrame::Raised;
    timer_ = tag >= 0;
    return true;
}

bool TBackHover::Press(int tag)
{
    if (tag < 0)
        return false;
    // The timer pauses during a press, so the sunken frame is not cleared if the pointer strays
    // outside.
    hoverTag_ = framedTag_ = pressed_ = tag;
    frame_ = TBackFrame::Sunken;
    timer_ = false;
    return true;
}

bool TBackHover::Release(int tag)
{
    pressed_ = -1;
    if (tag < 0)
        return false;
    hoverTag_ = framedTag_ = tag;
    frame_ = TBackFrame::Raised;
    timer_ = true;
    return true;
}

bool TBackHover::Tick(bool pointerInside)
{
    if (!timer_ || pointerInside)
        return false;
    hoverTag_ = framedTag_ = -1;
    frame_ = TBackFrame::None;
    timer_ = false;
    return true;
}

} // namespace talvane::windows

namespace talvane::windows {

// Centres the picker under the button, then pulls it into the work area. With a button from 100 to
// 140 and a width of 250, the left edge is 120 - 125 = -5, moved to 0 if the area starts there.
TBackPlace BackPickerPlace(const TBackArea& button, const TBackArea& workArea, int width, int height)
{
    TBackPlace p;
    p.Left = (button.Left + button.Right) / 2 - width / 2;
    if (p.Left + width > workArea.Right)
        p.Left = workArea.Right - width;
    // Checked after the right edge, so a picker wider than the area keeps its left side visible.
    if (p.Left < workArea.Left)
        p.Left = workArea.Left;
    p.Top = button.Bottom;
    // Goes above the button only if it fits there; otherwise it stays below.
    if (p.Top + height > workArea.Bottom && button.Top - height >= workArea.Top)
        p.Top = button.Top - height;
    return p;
}

} // namespace talvane::windows
