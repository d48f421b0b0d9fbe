/*
 * Checks the rules of the background picker on plain values, without a window: the path each
 * numbered choice gives, the entry a point falls on, the frame that follows the pointer, and the
 * place of the picker beside its button. The frame test drives one TBackHover through a fixed
 * order of calls, so each step starts from the state the last one left.
 */
#include "ui/windows/capture/logic/BackPickerRules.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

TEST(BackPickerEntries, EachChoiceGivesItsPath)
{
    struct Case {
        int tag;
        TBackChoiceKind kind;
        std::string path;
    } cases[] = {
        { 1, TBackChoiceKind::Preview, "/opt/o/Back/1.jpg" },
        { 3, TBackChoiceKind::Preview, "/opt/o/Back/3.jpg" },   // whether or not it exists
        { 6, TBackChoiceKind::Preview, "/opt/o/Back/6.jpg" },
        { 7, TBackChoiceKind::NoBackground, "" },
        { 8, TBackChoiceKind::OwnPicture, "" },
    };
    for (const Case& c : cases) {
        ASSERT_NE(BackPickerEntry(c.tag), nullptr) << c.tag;
        EXPECT_EQ(BackPickerEntry(c.tag)->Kind, c.kind) << c.tag;
        EXPECT_EQ(BackPreviewPath("/opt/o/", c.tag), c.path) << c.tag;
    }
    // The tags just outside 1 to 8 give an empty path, and so do 7 and 8; what tells an unknown
    // tag apart is the null entry.
    for (int tag : { -1, 0, 9 }) {
        EXPECT_EQ(BackPickerEntry(tag), nullptr);
        EXPECT_EQ(BackPreviewPath("/opt/o/", tag), "");
    }
}

TEST(BackPickerEntries, PointsFindTheirEntry)
{
    // Entry 1 ends at x = 124 and entry 2 starts at 128, so (124, 56) hits and (125, 20) falls in
    // the gap.
    struct Case {
        int x, y, tag;
    } cases[] = {
        { 5, 4, 1 }, { 124, 56, 1 }, { 125, 20, -1 }, { 128, 4, 2 }, { 247, 56, 2 }, { 248, 20, -1 },
        { 10, 60, 3 }, { 130, 80, 4 }, { 5, 116, 5 }, { 200, 168, 6 }, { 6, 172, 7 }, { 124, 191, 7 },
        { 128, 172, 8 }, { 247, 191, 8 }, { 128, 192, -1 }, { 0, 0, -1 }, { 4, 100, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackPickerTagAt(c.x, c.y), c.tag) << c.x << "," << c.y;
    // Every entry lies inside the client area.
    for (const TBackEntry& e : BackPickerEntries()) {
        EXPECT_LE(e.Left + e.Width, kBackPickerWidth) << e.Name;
        EXPECT_LE(e.Top + e.Height, kBackPickerHeight) << e.Name;
    }
}

TEST(BackPickerFrame, RaisedPressedAndGoneWhenThePointerLeaves)
{
    TBackHover h;
    EXPECT_TRUE(h.Hover(2));
    EXPECT_EQ(h.Frame(), TBackFrame::Raised);
    EXPECT_TRUE(h.TimerRunning());
    EXPECT_FALSE(h.Hover(2)) << "the same entry draws nothing again";
    EXPECT_TRUE(h.Hover(5));
    EXPECT_EQ(h.FramedTag(), 5);
    // Pressing stops the timer, so a tick with the pointer outside cannot remove the frame while
    // the button is held; after Release ticks count again.
    EXPECT_TRUE(h.Press(5));
    EXPECT_EQ(h.Frame(), TBackFrame::Sunken);
    EXPECT_EQ(h.PressedTag(), 5);
    EXPECT_FALSE(h.TimerRunning());
    EXPECT_FALSE(h.Tick(false)) << "no timer while pressed";
    EXPECT_TRUE(h.Release(5));
    EXPECT_EQ(h.Frame(), TBackFrame::Raised);
    EXPECT_EQ(h.PressedTag(), -1);
    EXPECT_FALSE(h.Tick(true)) << "the pointer is still inside";
    EXPECT_TRUE(h.Tick(false));
    EXPECT_EQ(h.Frame(), TBackFrame::None);
    EXPECT_EQ(h.HoverTag(), -1);
    EXPECT_EQ(h.FramedTag(), -1);
    EXPECT_FALSE(h.TimerRunning());
    EXPECT_TRUE(h.Hover(5)) << "coming back frames the entry again";
}

TEST(BackPickerPlace, CentredUnderTheButtonInsideTheWorkArea)
{
    // The picker is 254 x 198. The first button's middle is 412, less half the width gives 285. In
    // the last case 722 + 198 = 920 is below the work area's 768, so the top becomes 700 - 198 =
    // 502.
    const TBackArea work { 0, 0, 1024, 768 };
    struct Case {
        const char* what;
        TBackArea button;
        TBackPlace expected;
    } cases[] = {
        { "below, centred", { 400, 300, 424, 322 }, { 412 - 127, 322 } },
        { "kept off the left edge", { 0, 300, 24, 322 }, { 0, 322 } },
        { "kept off the right edge", { 1000, 300, 1024, 322 }, { 1024 - 254, 322 } },
        { "above when below does not fit", { 400, 700, 424, 722 }, { 285, 700 - 198 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackPickerPlace(c.button, work, 254, 198), c.expected) << c.what;
}

} // namespace
