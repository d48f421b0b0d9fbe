/*
 * Checks the capture window's rules on plain numbers and strings, without a window. A point is
 * turned into a zone of the rectangle, a zone and a movement into a new rectangle, and
 * TCaptureMachine joins both into states that answer keys with an action for the caller to carry
 * out. Its tests call it in the order a mouse would, and each call builds on the state before. The
 * rest covers the texts shown and the store that names a picture by its MD5 digest.
 */
#include "ui/windows/capture/logic/CaptureRules.h"

#include "core/net/Wmd5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// Left, top, right, bottom: 100 wide and 60 high, the start for both the zone and the drag cases.
const TCaptureRect kBox { 100, 100, 200, 160 };

TEST(CaptureHitZones, EveryZoneAndItsBorders)
{
    // Zones 1 to 8 run clockwise from the top-left corner, 9 is the inside and 0 the outside. An
    // edge's band reaches from 3 px outside to 2 px inside, so the left edge at 100 takes x from
    // 97 to 102 and the right edge at 200 takes 198 to 203.
    struct Case {
        int x, y, zone;
        TCaptureCursor cursor;
    } cases[] = {
        { 96, 130, 0, TCaptureCursor::Default },     // 4 px left of the left edge
        { 97, 130, 8, TCaptureCursor::SizeWE },      // 3 px left: still the edge
        { 100, 96, 0, TCaptureCursor::Default },
        { 204, 130, 0, TCaptureCursor::Default },
        { 150, 164, 0, TCaptureCursor::Default },
        { 100, 100, 1, TCaptureCursor::SizeNWSE },
        { 102, 102, 1, TCaptureCursor::SizeNWSE },
        { 103, 103, 9, TCaptureCursor::SizeAll },    // left + 3 is no longer the edge
        { 150, 97, 2, TCaptureCursor::SizeNS },
        { 150, 102, 2, TCaptureCursor::SizeNS },
        { 198, 98, 3, TCaptureCursor::SizeNESW },
        { 203, 130, 4, TCaptureCursor::SizeWE },
        { 198, 130, 4, TCaptureCursor::SizeWE },
        { 197, 130, 9, TCaptureCursor::SizeAll },    // right - 3 is no longer the edge
        { 203, 163, 5, TCaptureCursor::SizeNWSE },
        { 150, 158, 6, TCaptureCursor::SizeNS },
        { 150, 157, 9, TCaptureCursor::SizeAll },
        { 97, 163, 7, TCaptureCursor::SizeNESW },
        { 101, 130, 8, TCaptureCursor::SizeWE },
        { 150, 130, 9, TCaptureCursor::SizeAll },
    };
    for (const Case& c : cases) {
        const int zone = CaptureHitZone(kBox, c.x, c.y);
        EXPECT_EQ(zone, c.zone) << c.x << "," << c.y;
        EXPECT_EQ(CaptureZoneCursor(zone), c.cursor) << c.x << "," << c.y;
    }
}

TEST(CaptureHitZones, ANarrowRectangleFavoursTheLeftAndTopEdges)
{
    // Width 4: every x within it is also within 3 px of the right edge.
    const TCaptureRect thin { 10, 10, 14, 40 };
    // The left band covers 7 to 12 and the right band 12 to 17, so x = 12 lies in both and the
    // left one wins. 13 is left + 3, outside the left band, and goes to the right edge.
    EXPECT_EQ(CaptureHitZone(thin, 12, 25), 8);
    EXPECT_EQ(CaptureHitZone(thin, 13, 25), 4);
}

TEST(CaptureDrags, SidesMoveClampAndKeepTenPixels)
{
    struct Case {
        const char* what;
        int zone, dx, dy;
        TCaptureRect expected;
        // False on an axis when the ten-pixel minimum stopped the movement. A stop at the window's
        // border, or a direction the handle ignores, still counts as consumed; the machine relies
        // on this to know where the next movement is measured from.
        bool consumedX, consumedY;
    } cases[] = {
        { "top-left handle", 1, -10, -20, { 90, 80, 200, 160 }, true, true },
        { "top handle ignores dx", 2, 30, 5, { 100, 105, 200, 160 }, true, true },
        { "top-right handle", 3, 7, -7, { 100, 93, 207, 160 }, true, true },
        { "right handle", 4, -20, 9, { 100, 100, 180, 160 }, true, true },
        { "bottom-right handle", 5, 5, 5, { 100, 100, 205, 165 }, true, true },
        { "bottom handle", 6, 3, -10, { 100, 100, 200, 150 }, true, true },
        { "bottom-left handle", 7, -5, 5, { 95, 100, 200, 165 }, true, true },
        { "left handle", 8, 50, 50, { 150, 100, 200, 160 }, true, true },
        { "move", 9, 10, -10, { 110, 90, 210, 150 }, true, true },
        { "left and top stop at 0", 1, -500, -500, { 0, 0, 200, 160 }, true, true },
        { "right and bottom stop at the window", 5, 500, 500, { 100, 100, 640, 480 }, true, true },
        // Dragging the top-left handle past the bottom-right corner leaves 10 x 10.
        { "top-left past the far corner", 1, 300, 300, { 190, 150, 200, 160 }, false, false },
        { "right handle past the left side", 4, -300, 0, { 100, 100, 110, 160 }, false, true },
        { "bottom handle past the top", 6, 0, -300, { 100, 100, 200, 110 }, true, false },
        { "left handle past the right", 8, 150, 0, { 190, 100, 200, 160 }, false, true },
        // Only the right side is clamped: a rectangle moved into the right edge shrinks.
        { "moved against the right edge", 9, 480, 0, { 580, 100, 640, 160 }, true, true },
        { "moved far past the right edge", 9, 600, 0, { 100, 100, 110, 160 }, false, true },
    };
    for (const Case& c : cases) {
        const TCaptureDrag d = DragCaptureZone(kBox, c.zone, c.dx, c.dy, 640, 480);
        EXPECT_EQ(d.Rect, c.expected) << c.what;
        EXPECT_EQ(d.ConsumedX, c.consumedX) << c.what;
        EXPECT_EQ(d.ConsumedY, c.consumedY) << c.what;
    }
}

TEST(CaptureStates, DragFixMoveCancelAndClose)
{
    TCaptureMachine m(640, 480);
    m.Show();
    EXPECT_EQ(m.State(), TCaptureState::None);
    EXPECT_EQ(m.Rect(), TCaptureRect {});
    EXPECT_EQ(m.ActionHintKey(), "StrDownLeftKeyCancel");
    EXPECT_EQ(m.CancelHintKey(), "StrDwonLeftKeyExit");
    EXPECT_FALSE(m.ShowsBounds());

    m.LeftDown(300, 200);
    EXPECT_EQ(m.State(), TCaptureState::Dragging);
    EXPECT_EQ(m.ActionHintKey(), "StrUpLeftKeySelectBound");
    EXPECT_EQ(m.CancelHintKey(), "StrDownRightKeyCancelSel");
    m.MouseMove(250, 150);   // dragged up and left of the start
    EXPECT_TRUE(m.ShowsBounds());
    // During the first drag the rectangle is kept as start point and pointer, so left may be
    // greater than right. Code that reads Rect while dragging has to cope with that; LeftUp puts
    // the sides in order.
    EXPECT_EQ(m.Rect(), (TCaptureRect { 300, 200, 250, 150 }));
    m.LeftUp();
    EXPECT_EQ(m.State(), TCaptureState::Fixed);
    EXPECT_EQ(m.Rect(), (TCaptureRect { 250, 150, 300, 200 })) << "normalised once fixed";
    EXPECT_EQ(m.ActionHintKey(), "StrDownEnterSendCuImage");
    EXPECT_TRUE(m.CancelHintTellsSave());

    // Outside: default cursor and the pixel read-out; a press there starts nothing.
    m.MouseMove(10, 10);
    EXPECT_EQ(m.HitZone(), 0);
    EXPECT_FALSE(m.ShowsBounds());
    m.LeftDown(10, 10);
    // Since the press outside took no hold, the release that follows must leave the fixed
    // rectangle as it was.
    EXPECT_FALSE(m.Held());
    m.LeftUp();

    // Inside: moved by the pointer.
    m.MouseMove(270, 170);
    EXPECT_EQ(m.HitZone(), 9);
    EXPECT_TRUE(m.ShowsBounds());
    m.LeftDown(270, 170);
    m.MouseMove(280, 175);
    m.LeftUp();
    // The pointer went from (270, 170) to (280, 175), so all sides shift by 10 and 5 and the size
    // stays 50 x 50.
    EXPECT_EQ(m.Rect(), (TCaptureRect { 260, 155, 310, 205 }));
    EXPECT_EQ(m.State(), TCaptureState::Fixed);

    // F5 saves and stays; Esc twice: first the selection, then the window.
    EXPECT_EQ(m.SaveKey(), TCaptureAction::Save);
    EXPECT_EQ(m.State(), TCaptureState::Fixed);
    // Nothing here means that there is nothing left for the caller to do: the machine has dropped
    // the selection itself. Close is returned once no selection is left.
    EXPECT_EQ(m.Cancel(), TCaptureAction::Nothing);
    EXPECT_EQ(m.State(), TCaptureState::None);
    EXPECT_EQ(m.ActionHintKey(), "StrDownLeftKeyCancel");
    EXPECT_EQ(m.Cancel(), TCaptureAction::Close);
}

TEST(CaptureStates, KeysInEachState)
{
    struct Case {
        const char* what;
        int fromX, fromY, toX, toY;   // a drag that fixes a rectangle; none when fromX < 0
        TCaptureAction send, save, dbl;
        TCaptureState after;
    } cases[] = {
        { "nothing chosen", -1, 0, 0, 0, TCaptureAction::Nothing, TCaptureAction::Nothing, TCaptureAction::Nothing,
            TCaptureState::None },
        { "a real region", 10, 10, 60, 40, TCaptureAction::Send, TCaptureAction::Save, TCaptureAction::Send,
            TCaptureState::Fixed },
        { "6 px wide, 1 high", 10, 10, 16, 11, TCaptureAction::Send, TCaptureAction::Save, TCaptureAction::Send,
            TCaptureState::Fixed },
        { "5 x 5 is too small: cancelled", 10, 10, 15, 15, TCaptureAction::Nothing, TCaptureAction::Nothing,
            TCaptureAction::Nothing, TCaptureState::None },
        { "a click", 10, 10, 10, 10, TCaptureAction::Nothing, TCaptureAction::Nothing, TCaptureAction::Nothing,
            TCaptureState::None },
    };
    for (const Case& c : cases) {
        TCaptureMachine m(640, 480);
        m.Show();
        if (c.fromX >= 0) {
            m.LeftDown(c.fromX, c.fromY);
            m.MouseMove(c.toX, c.toY);
            m.LeftUp();
        }
        // The three calls run on one machine, so saving and sending must leave a good rectangle
        // fixed for the next call; closing after a send is up to the caller. The 6 x 1 row passes
        // although it is only 1 high, while 5 x 5 does not, so one side over 5 is enough.
        EXPECT_EQ(m.SaveKey(), c.save) << c.what;
        EXPECT_EQ(m.DoubleClick(), c.dbl) << c.what;
        EXPECT_EQ(m.SendKey(), c.send) << c.what;
        EXPECT_EQ(m.State(), c.after) << c.what;
    }
}

TEST(CaptureStates, ResizingPastTheOtherSideStopsAtTen)
{
    TCaptureMachine m(640, 480);
    m.Show();
    m.LeftDown(100, 100);
    m.MouseMove(200, 160);
    m.LeftUp();
    m.MouseMove(100, 100);
    ASSERT_EQ(m.HitZone(), 1);
    m.LeftDown(100, 100);
    m.MouseMove(400, 400);
    EXPECT_EQ(m.Rect(), (TCaptureRect { 190, 150, 200, 160 }));
    // The movement was not consumed: coming back by a little grows the rectangle again.
    m.MouseMove(380, 380);
    EXPECT_EQ(m.Rect(), (TCaptureRect { 190, 150, 200, 160 }));
    // Neither earlier move was consumed, so the measuring point is still (100, 100) and this one
    // counts as -50 on both axes. It is added to the current corner, not to the one the drag began
    // with: 190 - 50 = 140 and 150 - 50 = 100.
    m.MouseMove(50, 50);
    EXPECT_EQ(m.Rect(), (TCaptureRect { 140, 100, 200, 160 })) << "measured from the last consumed point";
}

TEST(CaptureReadOuts, BoundsPixelAndPanel)
{
    // The text supplies the four sides, and the code adds the size behind it: 110 - 10 = 100 and
    // 70 - 20 = 50.
    EXPECT_EQ(CaptureBoundsReadOut("当前范围[%d,%d,%d,%d], 大小", { 10, 20, 110, 70 }), "当前范围[10,20,110,70], 大小: 100*50");
    // A pure red pixel.
    EXPECT_EQ(CapturePixelReadOut("当前像素RGB值", 255, 0, 0), "当前像素RGB值(255、0、0)");
    // A text from the file never reaches printf: %s and a stray % stay, surplus %d stay.
    EXPECT_EQ(FillCaptureNumbers("%s %d %% %d %d", { 1, 2 }), "%s 1 %% 2 %d");
    // A % at the very end has no character after it to look at, and the number without a place is
    // dropped.
    EXPECT_EQ(FillCaptureNumbers("100%", { 1 }), "100%");
    // The panel jumps between two places, 8 px from the left and 8 px from the right: for a width
    // of 353 on 1024 the second is 663, and from there it goes back to 8.
    EXPECT_EQ(CapturePanelLeftAfterJump(8, 1024, 353), 1024 - 353 - 8);
    EXPECT_EQ(CapturePanelLeftAfterJump(663, 1024, 353), 8);
    EXPECT_EQ(CaptureFixedCancelHint("按鼠标右键取消当前选区", "另存为图像文件..."), "按鼠标右键取消当前选区，F5 = 另存为图像文件...");
    EXPECT_EQ(CaptureSaveName(1234), "SC1234.BMP");
}

class CaptureStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs at the same time apart. The trailing slash is needed because
        // file names are added straight onto this string.
        folder_ = (fs::temp_directory_path() / ("capture_store_" + std::to_string(::getpid()))).string() + "/";
        // Clears what an earlier run may have left and does not make the folder again, so the
        // store has to create it.
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (fs::exists(folder_))
            for (const auto& e : fs::directory_iterator(folder_))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder_;
};

TEST_F(CaptureStore, TwoCapturesOfOneRegionLeaveOneFileNamedByTheDigest)
{
    // The store keeps bytes as they are and does not decode them, so these need not be a real
    // picture. The space after \xD8 ends the escape; an a right behind it would be read as another
    // hex digit.
    const std::string bytes = "\xFF\xD8 a picture \xFF\xD9";
    const TStoredCapture first = StoreCapturedPicture(folder_, bytes, ".JPG", 1);
    const TStoredCapture second = StoreCapturedPicture(folder_, bytes, ".JPG", 2);
    EXPECT_EQ(first.Digest, talvane::MD5Hex(bytes));
    EXPECT_EQ(first.FileName, folder_ + first.Digest + ".JPG");
    EXPECT_EQ(second.FileName, first.FileName);
    EXPECT_EQ(Names(), std::vector<std::string> { first.Digest + ".JPG" }) << "no SC file is left behind";
    std::ifstream in(first.FileName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    const TStoredCapture other = StoreCapturedPicture(folder_, "other", ".JPG", 3);
    EXPECT_NE(other.Digest, first.Digest);
    EXPECT_EQ(Names().size(), 2u);
}

TEST_F(CaptureStore, AFolderThatCannotBeWrittenLeavesNothing)
{
    // A file where the folder should be.
    const std::string blocked = folder_.substr(0, folder_.size() - 1);
    { std::ofstream(blocked) << "x"; }
    // Both a folder name taken by a plain file and an empty folder name must be reported by an
    // exception, not by an empty result.
    EXPECT_THROW(StoreCapturedPicture(folder_, "bytes", ".JPG", 5), std::runtime_error);
    EXPECT_THROW(StoreCapturedPicture("", "bytes", ".JPG", 5), std::runtime_error);
    // Removed here by its name without the slash, because TearDown uses the path with the slash,
    // which cannot name a plain file.
    fs::remove(blocked);
}

} // namespace
