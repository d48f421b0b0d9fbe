// Row geometry of the contact views (hit rectangles per style and icon), captions and hints.
#include "ui/controls/TalvaneContacts.h"

#include <gtest/gtest.h>

using namespace talvane::ui;
using enum TContactPresence;

namespace {

// A contact set up directly through the base class's Store methods, with no view around it, so the
// layout functions can be tried on one row alone.
class Row : public TTalvaneContact {
public:
    // With all false the contact has no camera, telephone, mobile, e-mail or SMS, so no icon takes
    // room from the text.
    explicit Row(TContactPresence state, bool all = true)
        : TTalvaneContact("1001")
    {
        StoreLoginState(state);
        HasCamera = HasTelephone = HasEmail = HasSMS = all;
        SetHasMobilePhone(all);
    }
    void Name(const QString& n) { StoreDisplayName(n); }
};

// x of the drawn icons, camera .. SMS (-1 when not drawn).
std::array<int, 5> IconX(const TListRowLayout& l)
{
    std::array<int, 5> x {};
    // Emptiness, not position, decides that an icon is missing. The results keep the order of the
    // icon array, which is not the order on screen.
    for (int i = 0; i < 5; ++i)
        x[i] = l.icons[i].isEmpty() ? -1 : l.icons[i].left();
    return x;
}

} // namespace

// One line of the table. Heights and rectangles count from the row's own top; the test adds the
// row's offset of 70.
struct ListRowCase {
    const char* what;
    TTalvaneContacterListItemStyle style;
    TContactPresence state;
    std::array<int, 5> iconX;   // camera, telephone, mobile, e-mail, SMS
    // All icons that are drawn in a row share this one top.
    int iconY;
    QRect caption;
    // This is the clickable area, which starts 2 pixels outside the picture: a picture at (5, 6)
    // gives a corner at (3, 4).
    QRect head;
};

class ListRowGeometry : public ::testing::TestWithParam<ListRowCase> {};

// Lays out one 300 pixel wide row and compares the icon positions first, then the hit rectangles
// that belong to them.
TEST_P(ListRowGeometry, IconsCaptionAndHead)
{
    const ListRowCase& c = GetParam();
    Row row(c.state);
    // The row starts at y 70 rather than 0, so a layout that left out the row's own top would show
    // up as a wrong y.
    const QRect rect(0, 70, 300, ListRowHeight(c.style));
    const TListRowLayout l = LayoutListRow(c.style, rect, row, TContactShowFlags());
    EXPECT_EQ(IconX(l), c.iconX) << c.what;
    for (int i = 0; i < 5; ++i) {
        // An icon that is not drawn has no position worth checking; its absence is already covered
        // by the -1 in iconX.
        if (l.icons[i].isEmpty())
            continue;
        EXPECT_EQ(l.icons[i].top(), 70 + c.iconY) << c.what;
        // Hit rectangles are found by counting on from cpCamera, so the part constants must follow
        // the order of the icon array. An icon at (276, 79) is hit from (274, 77) on.
        EXPECT_EQ(l.hit[cpCamera + i], l.icons[i].adjusted(-2, -2, 2, 2)) << c.what;
    }
    EXPECT_EQ(l.hit[cpCaption], c.caption.translated(0, 70)) << c.what;
    EXPECT_EQ(l.hit[cpHeadImage], c.head.translated(0, 70)) << c.what;
}

// Each icon takes 24 pixels. In the middle style five of them use 120, so the caption ends at 300
// - 3 - 120 - 4 = 173; offline the camera drops out, 96 are used and it ends at 197. Big rows keep
// the full caption width because their icons stand below it; without a camera the others move 24
// to the left. The generated names carry only the index, so the description is printed with a
// failure instead.
INSTANTIATE_TEST_SUITE_P(Table, ListRowGeometry,
    ::testing::Values(
        ListRowCase { "big: left to right under the text", lsBigHeadImage, Online, { 64, 160, 136, 112, 88 }, 39,
            RectLTRB(60, 0, 297, 35), QRect(3, 4, 52, 52) },
        ListRowCase { "middle: right to left at the end", lsMiddleHeadImage, Online, { 180, 276, 252, 228, 204 }, 9,
            RectLTRB(35, 0, 300 - 3 - 120 - 4, 35), QRect(3, 4, 28, 28) },
        ListRowCase { "small: the SMS icon a pixel closer", lsSmallHeadImage, Online, { 181, 276, 252, 228, 205 }, 6,
            RectLTRB(27, 0, 300 - 3 - 120 - 4, 27), QRect(3, 4, 20, 20) },
        ListRowCase { "no head image: as small", lsNoHeadImage, Leave, { 181, 276, 252, 228, 205 }, 6,
            RectLTRB(27, 0, 173, 27), QRect(3, 4, 20, 20) },
        ListRowCase { "offline: no camera", lsMiddleHeadImage, Offline, { -1, 276, 252, 228, 204 }, 9,
            RectLTRB(35, 0, 300 - 3 - 96 - 4, 35), QRect(3, 4, 28, 28) },
        ListRowCase { "hidden: no camera", lsBigHeadImage, Hidden, { -1, 136, 112, 88, 64 }, 39,
            RectLTRB(60, 0, 297, 35), QRect(3, 4, 52, 52) }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Drawing an icon and making it a button are separate switches: the first changes the positions of
// other icons, the second only empties a hit rectangle.
TEST(ListRowGeometryRules, SwitchesForDrawingAndForButtons)
{
    Row row(Online);
    TContactShowFlags show;
    // SMS moves from 204 to 228 and the camera from 180 to 204, while telephone and mobile, nearer
    // the right edge, stay where they were.
    show.drawIcon[3] = false;     // no e-mail icon: the others close up
    show.iconButton[1] = false;   // telephone drawn but no button
    show.headButton = false;
    const TListRowLayout l = LayoutListRow(lsMiddleHeadImage, QRect(0, 0, 300, 35), row, show);
    EXPECT_EQ(IconX(l), (std::array<int, 5> { 204, 276, 252, -1, 228 }));
    EXPECT_TRUE(l.hit[cpTel].isEmpty());
    // The e-mail button was not switched off itself; it has no hit area because its icon is not
    // drawn.
    EXPECT_TRUE(l.hit[cpEmail].isEmpty());
    EXPECT_TRUE(l.hit[cpHeadImage].isEmpty());
    EXPECT_FALSE(l.hit[cpSMS].isEmpty());
    // No icons at all.
    Row bare(Online, false);
    // With no icons only the fixed margins of 3 and 4 remain, so the text may run to 293.
    EXPECT_EQ(LayoutListRow(lsMiddleHeadImage, QRect(0, 0, 300, 35), bare, show).textRight, 300 - 7);
}

// A flashing head image either moves around its place or, with ImageFlashBlink set, stays still
// and is hidden on every other step.
TEST(ListRowGeometryRules, TheHeadImageJigglesAndBlinks)
{
    Row row(Online);
    // Offsets from the resting corner (5, 6). Step 1, for example, puts the picture at (4, 7) and
    // step 2 at (5, 5).
    const struct {
        int step;
        QPoint d;
    } steps[] = { { 0, { 0, 0 } }, { 1, { -1, 1 } }, { 2, { 0, -1 } }, { 3, { 1, 1 } } };
    for (const auto& s : steps) {
        row.ImageFlashStep = s.step;
        // The same row serves all steps, so the flag left set by the previous round has to be
        // cleared first.
        row.ImageFlashBlink = false;
        const TListRowLayout l = LayoutListRow(lsMiddleHeadImage, QRect(0, 0, 300, 35), row, TContactShowFlags());
        EXPECT_EQ(l.headImage.topLeft(), QPoint(5, 6) + s.d) << s.step;
        // Odd steps hide the picture and even ones show it, so step 0 leaves it visible.
        EXPECT_EQ(HeadImageHidden(true, s.step), s.step % 2 == 1);
        row.ImageFlashBlink = true;
        EXPECT_EQ(LayoutListRow(lsMiddleHeadImage, QRect(0, 0, 300, 35), row, TContactShowFlags()).headImage.topLeft(),
            QPoint(5, 6));
    }
}

// One line of the tree table; both x values are absolute within the row and already include the
// indent for the level.
struct TreeRowCase {
    const char* what;
    bool person, showLine, showBranchImage;
    int level;
    int pictureX;   // -1 none
    int textX;
};

class TreeRowGeometry : public ::testing::TestWithParam<TreeRowCase> {};

// Checks that the text begins where the picture and the indent leave off, and that only persons
// get clickable parts.
TEST_P(TreeRowGeometry, PictureAndText)
{
    const TreeRowCase& c = GetParam();
    // The contact has no icons, so nothing on the right can shorten the text and its width follows
    // from the caption alone.
    Row row(Online, false);
    TTreeRowInput in;
    in.row = QRect(0, 44, 240, kTreeRowHeight);
    in.level = c.level;
    in.person = c.person;
    in.showLine = c.showLine;
    in.showBranchImage = c.showBranchImage;
    in.captionWidth = 30;
    // A branch row has no contact, so the layout must cope with a null pointer here.
    const TTreeRowLayout l = LayoutTreeRow(in, c.person ? &row : nullptr, TContactShowFlags());
    EXPECT_EQ(l.picture.isEmpty() ? -1 : l.picture.left(), c.pictureX) << c.what;
    EXPECT_EQ(l.text.left(), c.textX) << c.what;
    // The text rectangle is one pixel wider than the measured caption: 31 for a width of 30.
    EXPECT_EQ(l.text.width(), 30 + 1) << c.what;
    if (c.person) {
        EXPECT_EQ(l.hit[cpCaption], l.text) << c.what;
        EXPECT_EQ(l.hit[cpHeadImage], l.picture.adjusted(-2, -2, 2, 2)) << c.what;
        EXPECT_EQ(l.picture.top(), 44 + 3) << c.what;
    } else {
        EXPECT_TRUE(l.hit[cpCaption].isEmpty()) << c.what;
    }
}

// Wherever there is a picture the text starts 23 pixels after it: 39 gives 62, 20 gives 43 and 16
// gives 39.
INSTANTIATE_TEST_SUITE_P(Table, TreeRowGeometry,
    ::testing::Values(TreeRowCase { "person with lines and pictures", true, true, true, 1, 39, 62 },
        TreeRowCase { "branch with lines and pictures", false, true, true, 0, 20, 43 },
        TreeRowCase { "branch without its picture", false, true, false, 0, -1, 23 },
        TreeRowCase { "person, no lines, no branch pictures", true, false, false, 1, 16, 39 },
        TreeRowCase { "branch, no lines, no branch pictures", false, false, false, 0, -1, 18 }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Tree icons are set from the right edge in steps of 24, starting at 240 - 20 = 220; the camera
// comes last, so losing it moves no other icon.
TEST(TreeRowGeometryRules, IconsRightAlignedCameraOnlyOnline)
{
    Row row(Online);
    TTreeRowInput in;
    in.row = QRect(0, 0, 240, kTreeRowHeight);
    in.captionWidth = 1000;   // long text stops short of the icons
    TTreeRowLayout l = LayoutTreeRow(in, &row, TContactShowFlags());
    EXPECT_EQ(l.icons[1].left(), 220);   // telephone
    EXPECT_EQ(l.icons[2].left(), 196);   // mobile
    EXPECT_EQ(l.icons[3].left(), 172);   // e-mail
    EXPECT_EQ(l.icons[4].left(), 148);   // SMS
    EXPECT_EQ(l.icons[0].left(), 124);   // camera
    EXPECT_EQ(l.iconArea, 120);
    // Five icons take 120 pixels and a gap of 5 follows, so the overlong caption is cut at 115.
    EXPECT_EQ(l.text.left() + l.text.width(), 240 - 120 - 5);
    // The background reaches further than the text, up to one pixel before the icon area.
    EXPECT_EQ(l.backgroundRight, 240 - 120 - 1);
    Row off(Hidden);
    l = LayoutTreeRow(in, &off, TContactShowFlags());
    EXPECT_TRUE(l.icons[0].isEmpty());
    // Four icons remain, 4 * 24 = 96, and the text gains the room of the camera.
    EXPECT_EQ(l.iconArea, 96);
}

// The style chooses between the names, but a blank display name, even one made of a space, counts
// as none.
TEST(ContactTexts, CaptionsByStyle)
{
    EXPECT_EQ(ContactCaption(csDisplayName, "1001", "Ann"), "Ann");
    EXPECT_EQ(ContactCaption(csLoginName, "1001", "Ann"), "1001");
    EXPECT_EQ(ContactCaption(csDisplayNameAndLoginName, "1001", "Ann"), "Ann<1001>");
    // Without a display name the login name, whatever the style.
    EXPECT_EQ(ContactCaption(csDisplayName, "1001", " "), "1001");
    // Without this rule the combined style would show an empty name followed by the login name in
    // brackets.
    EXPECT_EQ(ContactCaption(csDisplayNameAndLoginName, "1001", ""), "1001");
}

// Presence counts before the phone: someone online without a mobile (3) still outranks someone
// away with one (2), and a mobile does not lift an offline contact above 1.
TEST(ContactTexts, SortWeights)
{
    struct Case {
        TContactPresence state;
        bool mobile;
        int weight;
    };
    for (const Case c : { Case { Online, true, 4 }, Case { Online, false, 3 }, Case { Leave, true, 2 },
             Case { Offline, true, 1 }, Case { Hidden, false, 1 } }) {
        // The row starts with nothing, so the mobile phone set next is the only feature that can
        // change the weight.
        Row row(c.state, false);
        row.SetHasMobilePhone(c.mobile);
        EXPECT_EQ(row.GetSortWeight(), c.weight) << int(c.state) << c.mobile;
    }
}
