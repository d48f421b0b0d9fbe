// The contact views in their windows: pixels of rendered rows (pictures, colours of
// captions, selection, icons, flashes, tree lines and buttons) and pointer sequences sent
// with QTest (hot parts, hints on the test clock, clicks, the scroll bars).
#include "ui/controls/TalvaneContacterListView.h"
#include "ui/controls/TalvaneContacterTreeView.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "tests/ui/controls/support/UiTestProcess.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace talvane::ui;
using enum TContactPresence;

namespace {

// One flat colour per picture lets a single sampled pixel tell which picture was drawn. RGB32 has
// no alpha, so colours compare exactly.
QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Waiting events run first, so that pending layout changes are in the picture. Coordinates in the
// result are those of the widget passed in.
QImage Grab(QWidget& w)
{
    QCoreApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of a region that satisfy a test.
int Count(const QImage& img, const QRect& area, const std::function<bool(QColor)>& test)
{
    int n = 0;
    // Clipping keeps pixelColor inside the image. An area wholly outside becomes empty and counts
    // 0.
    const QRect r = area.intersected(img.rect());
    // QRect's bottom and right are the last pixels inside the rectangle, hence the inclusive
    // comparisons.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(img.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// The limits are loose because smoothed text mixes its colour with the background; tests therefore
// ask for a few matching pixels, not an exact number. Green separates this from Yellowish: below
// 90 here, above 180 there.
bool Reddish(QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
bool Dark(QColor c) { return c.red() < 70 && c.green() < 70 && c.blue() < 70; }
bool Yellowish(QColor c) { return c.red() > 180 && c.green() > 180 && c.blue() < 110; }
// Exact on purpose: a single pixel that is slightly off white counts as painted.
bool White(QColor c) { return c == QColor(Qt::white); }

// Gives each of the three button states its own colour, so a test can read the shown state from a
// pixel. All parts are 16 wide, the width the scroll bar is later expected to have.
TScrollPictures ScrollPictures()
{
    TScrollPictures p;
    const QColor states[3] = { QColor(200, 200, 200), QColor(150, 150, 250), QColor(90, 90, 200) };
    // The index is cast to the state, so the order of the colours must match the enum's values 0
    // to 2.
    for (int s = 0; s < 3; ++s) {
        p(spUpButton, TScrollPictureState(s)) = Solid(16, 16, states[s]);
        p(spDownButton, TScrollPictureState(s)) = Solid(16, 16, states[s]);
        // The thumb is darker than the buttons in the same state, which keeps the two apart in a
        // rendered bar.
        p(spThumbTop, TScrollPictureState(s)) = Solid(16, 4, states[s].darker(120));
        p(spThumbMiddle, TScrollPictureState(s)) = Solid(16, 1, states[s].darker(120));
        p(spThumbBottom, TScrollPictureState(s)) = Solid(16, 4, states[s].darker(120));
        p(spBackground, TScrollPictureState(s)) = Solid(16, 1, QColor(240, 240, 240));
    }
    return p;
}

// A shown list of 240 by 200 with flat pictures and a clock that moves only when told. Members go
// in reverse order, so the view is destroyed while the clock and the pointer guard still exist.
class ListViewTest : public ::testing::Test {
protected:
    ListViewTest()
    {
        // The application must exist before any widget. The pointer guard is an optional so that
        // it too can be made after this call, although it is the first member.
        uitest::App();
        pointer_.emplace();
        view = std::make_unique<TTalvaneContacterListView>();
        // A fixed locale keeps the row order independent of the machine that runs the test.
        view->SetSortLocale(QLocale(QLocale::Chinese, QLocale::China));
        view->resize(240, 200);
        // The sizes fit the head image areas of the two styles, 24 for middle rows and 48 for big
        // ones.
        view->DefaultPictureMiddle = Solid(24, 24, Qt::blue);
        view->DefaultPictureBig = Solid(48, 48, Qt::blue);
        view->LeavePicture = Solid(8, 8, Qt::yellow);
        view->TelephoneIcon = Solid(16, 16, Qt::magenta);
        view->ScrollPictures = ScrollPictures();
        // These colour numbers hold red in the lowest byte, the reverse of the usual RGB notation.
        view->SelectedItemBorderColor = 0x0000FF;        // red
        view->SelectedItemBorderInnerColor = 0xFF0000;   // blue
        view->SelectedItemBackColor = 0x00FF00;          // green
        // Child widgets count as visible only when their window is shown, and several tests ask
        // for that.
        view->show();
    }
    // The state is set last, when the name and phone are already there. The list sorts its rows,
    // so the order of the calls does not give the row number; use ItemIndex for that.
    TTalvaneContacterListItem* Add(const char* login, const char* name, TContactPresence state, bool mobile = false)
    {
        TTalvaneContacterListItem* item = view->Items().Add(login);
        item->SetHasMobilePhone(mobile);
        item->SetDisplayName(QString::fromUtf8(name));
        item->SetLoginState(state);
        return item;
    }
    QRect Caption(int row) const
    {
        // Part of the middle style's caption: it starts at x 35, right of the head image, and
        // stops before the icons at the row's end.
        const QRect r = view->RowRect(row);
        return QRect(35, r.top() + 10, 120, 18);
    }

    std::optional<uitest::PointerKept> pointer_;   // first made, last gone
    // Advancing the clock alone runs nothing; a test must also call Poll on the view's ticker.
    platform::TestClock clock;
    std::unique_ptr<TTalvaneContacterListView> view;
};

} // namespace

// ---- List painting ---------------------------------------------------------------------

TEST_F(ListViewTest, AnEmptyListIsWhiteAndHasNoBar)
{
    const QImage img = Grab(*view);
    // Counts over the whole window, so a stray frame or grid line would fail as well.
    EXPECT_EQ(Count(img, img.rect(), [](QColor c) { return !White(c); }), 0);
    // Without a bar the list keeps the full width; with one it is 224.
    EXPECT_EQ(view->ListBox()->width(), 240);
    EXPECT_FALSE(view->ScrollBar()->isVisible());
}

// Builds one row for each look, then reads everything from a single picture.
TEST_F(ListViewTest, CaptionColoursPicturesAndIcons)
{
    TTalvaneContacterListItem* mob = Add("mob", "Mobile", Online, true);
    Add("on", "Online", Online);
    TTalvaneContacterListItem* off = Add("off", "Offline", Offline);
    TTalvaneContacterListItem* away = Add("away", "Away", Leave);
    mob->HasTelephone = true;
    // Sorting puts the away row, added last, before the offline one: mob, on, away, off. The row
    // numbers below rest on this order, so a failure stops the test here.
    ASSERT_EQ(view->Items().IndexOf("away"), 2);
    const QImage img = Grab(*view);
    // Red caption for a reachable mobile phone, black online, grey offline.
    EXPECT_GT(Count(img, Caption(0), Reddish), 5);
    EXPECT_GT(Count(img, Caption(1), Dark), 5);
    EXPECT_EQ(Count(img, Caption(1), Reddish), 0);
    EXPECT_EQ(Count(img, Caption(3), Dark), 0);
    // Equal red and blue mark a grey, and the limit of 200 leaves out the white background.
    EXPECT_GT(Count(img, Caption(3), [](QColor c) { return c.red() < 200 && c.red() == c.blue(); }), 5);
    // The default picture online, and grey offline.
    EXPECT_EQ(img.pixelColor(10, 15), QColor(Qt::blue));
    const QRect offRow = view->RowRect(off->ItemIndex());
    // Read at the same place within the row as the blue pixel above, so only the presence differs.
    const QColor grey = img.pixelColor(10, offRow.top() + 15);
    EXPECT_EQ(grey.red(), grey.blue());
    // Pure blue adds little to brightness, so its grey is a dark one.
    EXPECT_LT(grey.red(), 60);
    // The away mark in the picture's bottom-right corner.
    const QRect awayRow = view->RowRect(away->ItemIndex());
    // The picture covers 24 pixels from (5, 6). An 8 pixel mark in its corner starts at (21, 22),
    // and the sample at (27, 28) lies inside it.
    EXPECT_EQ(img.pixelColor(5 + 24 - 2, awayRow.top() + 6 + 24 - 2), QColor(Qt::yellow));
    // The opposite corner is still blue, so the mark does not cover the whole picture.
    EXPECT_EQ(img.pixelColor(5 + 2, awayRow.top() + 6 + 2), QColor(Qt::blue));
    // The telephone icon at the row's end.
    EXPECT_EQ(img.pixelColor(240 - 24 + 8, 9 + 8), QColor(Qt::magenta));
    // The same spot in a row without a telephone stays white, which ties the icon to the contact
    // and not to the style.
    EXPECT_EQ(img.pixelColor(240 - 24 + 8, view->RowRect(1).top() + 9 + 8), QColor(Qt::white));
}

TEST_F(ListViewTest, ARowThatChangesItsPresenceInPlaceIsPaintedAgain)
{
    // Paints of the rows' box and the region each one covered.
    struct TPaints : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Regions are added up because one change may be painted in several events. Returning
            // false afterwards lets the widget paint as usual.
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } paints;
    Add("a", "Alpha", Online);
    TTalvaneContacterListItem* b = Add("b", "Beta", Online);
    view->ListBox()->installEventFilter(&paints);
    // The condition never holds, so this runs events for the full time and uses up the paints
    // caused by adding the rows.
    uitest::PumpUntil([] { return false; }, 50);
    // The steps build on each other: the second repeats the state that the first one set.
    struct {
        TContactPresence state;
        bool painted;
    } steps[] = {
        { Leave, true },     // stays in place among the online rows: the away mark comes
        { Leave, false },    // nothing changed: nothing to paint
        { Online, true },    // the mark goes
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.state));
        paints.painted = QRegion();
        const int before = b->ItemIndex();
        b->SetLoginState(step.state);
        // A row that moved would be repainted for that reason alone, so the step proves something
        // only when the index is unchanged.
        ASSERT_EQ(b->ItemIndex(), before);
        uitest::PumpUntil([] { return false; }, 50);
        EXPECT_EQ(paints.painted.intersects(view->RowRect(b->ItemIndex())), step.painted);
    }
}

// The samples at x 120 and 200 lie to the right of the one-letter caption, so text cannot disturb
// them.
TEST_F(ListViewTest, SelectedRowsShowTheirBorders)
{
    TTalvaneContacterListItem* a = Add("a", "a", Online);
    a->SetSelected(true);
    const QImage img = Grab(*view);
    EXPECT_EQ(img.pixelColor(120, 1), QColor(Qt::red));           // outer border
    EXPECT_EQ(img.pixelColor(120, 2), QColor(Qt::blue));          // inner border
    EXPECT_EQ(img.pixelColor(200, 20), QColor(Qt::green));        // fill
    EXPECT_EQ(img.pixelColor(120, 36), QColor(Qt::white));        // nothing below the row
}

TEST_F(ListViewTest, BigRowsPutTheSignatureOnItsOwnLine)
{
    // The new style changes row height, picture and text lines together; the checks below touch
    // each of them.
    view->SetStyle(lsBigHeadImage);
    TTalvaneContacterListItem* a = Add("a", "Big", Online);
    a->SetWatchword("second line");
    const QImage img = Grab(*view);
    EXPECT_EQ(view->RowHeight(), 59);
    // The point (45, 46) is inside a 48 pixel picture but outside a 24 pixel one, so it shows that
    // the big picture was used.
    EXPECT_EQ(img.pixelColor(5 + 40, 6 + 40), QColor(Qt::blue));
    // Grey signature text below the caption.
    EXPECT_GT(Count(img, QRect(60, 22, 100, 14), [](QColor c) { return c.red() < 200 && c.red() == c.green(); }), 5);
}

TEST_F(ListViewTest, AFlashingCaptionPaintsInTheFlashColour)
{
    // Must be set before Add, which turns the contact online and thereby starts the flash.
    view->FlashCaptionOnOnline = true;
    Add("a", "Flash", Online);
    view->Ticker().Poll();
    EXPECT_GT(Count(Grab(*view), Caption(0), Yellowish), 5);
    // Jumps 7200 ms in one go; a single Poll must then find the flash over and the normal caption
    // colour back.
    clock.Advance(400 * 18);
    view->Ticker().Poll();
    EXPECT_EQ(Count(Grab(*view), Caption(0), Yellowish), 0);
}

// ---- List pointer ----------------------------------------------------------------------

TEST_F(ListViewTest, HoverShowsTheHintAfterItsDelay)
{
    Add("1001", "Ann", Online);
    std::string log;
    view->OnItemMouseEnter = [&](auto&, auto*) { log += "enter "; };
    view->OnItemMouseLeave = [&](auto&, auto*) { log += "leave "; };
    // The point lies on the caption of the only row. Entering is reported at once, while the hint
    // has to wait for the clock.
    QTest::mouseMove(view->ListBox(), QPoint(60, 15));
    EXPECT_EQ(log, "enter ");
    EXPECT_FALSE(view->HintWindow()->isVisible());
    clock.Advance(600);
    view->Ticker().Poll();
    ASSERT_TRUE(view->HintWindow()->isVisible());
    // The login name with its state in Chinese comes first, then the display name on a second
    // line.
    EXPECT_EQ(view->HintWindow()->Text(), "1001(在线)\nAnn");
    const QPoint hintAt = view->HintWindow()->geometry().topLeft();
    // The hint stands 20 pixels right of the pointer and, by the next check, 10 below the row's
    // end at y 35, so it does not cover the row.
    EXPECT_EQ(hintAt.x(), view->ListBox()->mapToGlobal(QPoint(60, 0)).x() + 20);
    EXPECT_EQ(hintAt.y(), view->ListBox()->mapToGlobal(QPoint(0, 35)).y() + 10);
    // Empty space below the row: leaving hides the hint immediately, without another Poll.
    QTest::mouseMove(view->ListBox(), QPoint(60, 150));
    EXPECT_EQ(log, "enter leave ");
    EXPECT_FALSE(view->HintWindow()->isVisible());
}

// Follows one icon from hover through press to release, then contrasts it with clicks on the
// caption and on empty space.
TEST_F(ListViewTest, IconPressesFrameAndClickTheIcon)
{
    TTalvaneContacterListItem* a = Add("a", "a", Online);
    a->HasTelephone = true;
    std::string log;
    // The item is null when the click hits no row, so handlers have to test it.
    view->OnItemClick = [&](auto&, TTalvaneContacterListItem* i) { log += i ? "click " : "click:nil "; };
    view->OnItemIconButtonClick = [&](auto&, auto*, TTalvaneContacterListItemIconButtonType t) {
        log += "icon" + std::to_string(t) + " ";
    };
    view->OnItemDoubleClick = [&](auto&, auto*) { log += "double "; };
    // The middle of the telephone icon, which starts at (216, 9) in a row 240 wide.
    const QPoint phone(240 - 24 + 8, 9 + 8);
    QTest::mouseMove(view->ListBox(), phone);
    QImage img = Grab(*view);
    // The raised frame: light top edge, dark bottom edge.
    const QRect hit = view->RowLayout(0).hit[cpTel];
    // Five pixels in from the left keeps the sample on the edge line and away from the frame's
    // corner.
    EXPECT_EQ(img.pixelColor(hit.left() + 5, hit.top()), ToQColor(0xC0C0C0));
    const QColor dark = ToQColor(view->FrameColors().highlight);
    EXPECT_EQ(img.pixelColor(hit.left() + 5, hit.bottom()), dark);
    QTest::mousePress(view->ListBox(), Qt::LeftButton, Qt::NoModifier, phone);
    img = Grab(*view);
    // Pressing turns the frame round: the dark colour moves from the bottom edge to the top.
    EXPECT_EQ(img.pixelColor(hit.left() + 5, hit.top()), dark);   // pressed: dark top
    QTest::mouseRelease(view->ListBox(), Qt::LeftButton, Qt::NoModifier, phone);
    EXPECT_EQ(log, "click icon1 ");
    log.clear();
    QTest::mouseMove(view->ListBox(), QPoint(60, 15));
    QTest::mouseDClick(view->ListBox(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 15));
    // A double click also reports ordinary clicks, so the test looks for the word instead of
    // comparing the whole log.
    EXPECT_NE(log.find("double"), std::string::npos);
    log.clear();
    QTest::mouseClick(view->ListBox(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 150));
    EXPECT_EQ(log, "click:nil ");
}

// An exception must not travel through Qt's event handling, so the view has to catch it, log it
// and still finish the press.
TEST_F(ListViewTest, APressGoesOnWhenTheOwnersHandlerThrows)
{
    Add("a", "a", Online);
    platform::LogCapture log;
    int downs = 0;
    view->OnItemMouseDown = [&](auto&, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
        EXPECT_EQ(button, Qt::LeftButton);
        EXPECT_EQ(QPoint(x, y), QPoint(60, 15));
        ++downs;
        throw std::runtime_error("owner failed");
    };
    QTest::mousePress(view->ListBox(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 15));
    QTest::mouseRelease(view->ListBox(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 15));
    EXPECT_EQ(downs, 1);
    // The handler threw, yet the row is selected: the failure did not cut short the view's own
    // work.
    EXPECT_TRUE(view->Items()[0]->Selected());
    EXPECT_TRUE(log.Has("contacts", "owner failed"));
    // A right press reaches only the view's own handling.
    QTest::mouseClick(view->ListBox(), Qt::RightButton, Qt::NoModifier, QPoint(60, 15));
    EXPECT_EQ(downs, 1);
}

// ---- List scroll bar -------------------------------------------------------------------

class ListScrollTest : public ListViewTest {
protected:
    ListScrollTest()
    {
        // Forty rows cannot fit into a height of 200. The logins all have four digits, so they
        // sort in the order they were added.
        for (int i = 0; i < 40; ++i)
            Add(QString::number(1000 + i).toUtf8().constData(), "", Offline);
        // Lets the bar appear and take its place before the test body looks at it.
        QCoreApplication::processEvents();
    }
    TContactScrollBar& Bar() { return *view->ScrollBar(); }
};

TEST_F(ListScrollTest, TheBarAppearsAndTheListMakesRoom)
{
    EXPECT_TRUE(Bar().isVisible());
    EXPECT_EQ(Bar().width(), 16);
    // The 16 pixels of the bar are taken from the list: 240 - 16 = 224.
    EXPECT_EQ(view->ListBox()->width(), 224);
    EXPECT_TRUE(Bar().Layout().thumbVisible);
    // The thumb starts one pixel below the 16 pixel up button.
    EXPECT_EQ(Bar().Image(spThumbTop)->geometry().top(), 17);
    // The Normal pictures show, and the thumb's parts switch together on hover.
    const QImage img = Grab(Bar());
    EXPECT_EQ(img.pixelColor(8, 8), QColor(200, 200, 200));
}

TEST_F(ListScrollTest, HeldButtonsRepeatOnTheClock)
{
    TTalvaneHoverImage* down = Bar().Image(spDownButton);
    // The press itself scrolls one row; only the further steps depend on the clock.
    QTest::mousePress(down, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(view->TopIndex(), 1);
    EXPECT_EQ(Bar().ShownState(spDownButton), psDown);
    // One millisecond before the first repeat is due, which pins the delay at exactly 550.
    clock.Advance(549);
    view->Ticker().Poll();
    EXPECT_EQ(view->TopIndex(), 1);
    clock.Advance(1);
    view->Ticker().Poll();
    EXPECT_EQ(view->TopIndex(), 2);
    clock.Advance(100);
    view->Ticker().Poll();
    // Repeats follow every 50 ms, and one late Poll makes up for all that fell due: 100 ms bring
    // two steps, from 2 to 4.
    EXPECT_EQ(view->TopIndex(), 4);
    QTest::mouseRelease(down, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    clock.Advance(500);
    view->Ticker().Poll();
    // Releasing the button ends the repeating, however much time passes afterwards.
    EXPECT_EQ(view->TopIndex(), 4);
    EXPECT_GT(Bar().Image(spThumbTop)->geometry().top(), 17);
    // The wheel scrolls a row a notch.
    QWheelEvent wheel(QPointF(50, 50), view->ListBox()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->ListBox(), &wheel);
    // A positive angle of 120 is one notch upwards, so the top row goes from 4 to 3.
    EXPECT_EQ(view->TopIndex(), 3);
}

TEST_F(ListScrollTest, TrackPagesAndThumbDrags)
{
    TTalvaneHoverImage* track = Bar().Image(spBackground);
    // A press this close to the thumb does not page; the one at y 150 further down moves by a
    // whole page.
    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(8, 30));   // next to the thumb
    EXPECT_EQ(view->TopIndex(), 0);
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(8, 30));
    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(8, 150));
    EXPECT_EQ(view->TopIndex(), view->PageRows());
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(8, 150));
    // Back to the top, so that the drag below covers the thumb's whole way.
    view->SetTopIndex(0);
    TTalvaneHoverImage* thumb = Bar().Image(spThumbMiddle);
    const int travel = Bar().Layout().travel;
    QTest::mousePress(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(8, 1));
    // Positions are local to the thumb, which moves along. The release at the same local point is
    // therefore lower on the screen, and the list must still stop at its end.
    QTest::mouseMove(thumb, QPoint(8, 1 + travel));
    QTest::mouseRelease(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(8, 1 + travel));
    EXPECT_EQ(view->TopIndex(), view->MaxTopIndex());
    EXPECT_EQ(Bar().Image(spThumbTop)->geometry().top(), Bar().Layout().ThumbMaxY());
}

TEST_F(ListScrollTest, SkinColourTintsPicturesAndColours)
{
    // A neutral grey has equal red and blue, so any tint shows as a difference between them.
    view->SelectedItemBackColor = 0x808080;
    view->ApplySkinColor(0x0000FF);   // red
    const QImage up = view->ScrollPictures(spUpButton, psNormal);
    EXPECT_GT(up.pixelColor(0, 0).red(), up.pixelColor(0, 0).blue());
    EXPECT_NE(view->SelectedItemBackColor, 0x808080u);
    // The bar must show the tinted picture itself; changing only the stored pictures would not be
    // enough.
    EXPECT_EQ(Grab(Bar()).pixelColor(8, 8), up.pixelColor(0, 0));
}

// ---- Tree ------------------------------------------------------------------------------

namespace {

// A small company: co holds the person p2 and the department dep, which holds p1. It starts
// collapsed and scrolled to the top, so node rectangles can serve directly as pointer positions.
class TreeViewTest : public ::testing::Test {
protected:
    TreeViewTest()
    {
        uitest::App();
        pointer_.emplace();
        view = std::make_unique<TTalvaneContacterTreeView>();
        view->resize(240, 200);
        view->DefaultPicture = Solid(16, 16, Qt::blue);
        view->BranchClosedButtonPicture = Solid(9, 9, QColor(255, 128, 0));
        view->BranchOpenedButtonPicture = Solid(9, 9, Qt::cyan);
        view->BranchCollapsedPicture = Solid(16, 16, Qt::darkYellow);
        view->BranchExpandedPicture = Solid(16, 16, Qt::darkGreen);
        view->TelephoneIcon = Solid(16, 16, Qt::magenta);
        view->ScrollPictures = ScrollPictures();
        view->show();
        // The tree is prepared before the first branch or person is added to it.
        view->PrepareTreeView();
        view->BeginUpdate();
        // A child may come before its parent because the parent is named only by ID;
        // ArrangeBranches joins them once all branches are present.
        Branch("dep", "co");   // before its parent
        Branch("co", "");
        Person("p1", "dep", Online)->HasTelephone = true;
        Person("p2", "co", Offline);
        view->ArrangeBranches();
        view->EndUpdate();
        // Starts with the branches closed, so the tests can open them by code or by pointer.
        view->ExpandAll(false);
        view->ScrollToTop();
    }
    // An empty parent ID makes a top level branch. The view takes over ownership of the object.
    void Branch(const char* id, const char* parent)
    {
        auto b = std::make_unique<TTalvaneBranch>(id);
        b->ID = id;
        b->ParentID = parent;
        view->AddBranch(std::move(b));
    }
    TTalvaneEmployee* Person(const char* login, const char* branch, TContactPresence state)
    {
        auto p = std::make_unique<TTalvaneEmployee>(login);
        p->BranchID = branch;
        // Ownership passes to the view, so the raw pointer it returns is used from here on. The
        // state is set only after the person has joined the tree.
        TTalvaneEmployee* raw = view->AddEmployee(std::move(p));
        raw->SetLoginState(state);
        return raw;
    }
    // Pointer events go to this inner widget, not to the surrounding view.
    QWidget* Tree() { return view->TreeView(); }

    std::optional<uitest::PointerKept> pointer_;   // first made, last gone
    platform::TestClock clock;
    std::unique_ptr<TTalvaneContacterTreeView> view;
};

} // namespace

TEST_F(TreeViewTest, ClosedAndOpenBranchesPaintTheirButtonsPicturesAndLines)
{
    // Only the company shows: its closed button and picture, white below.
    QImage img = Grab(*view);
    EXPECT_EQ(view->ExpandedItemCount(), 1);
    // The 9 pixel button is centred in the indent and shifted 2 to the left; adding 4 reaches its
    // middle column.
    EXPECT_EQ(img.pixelColor((kTreeIndent - 9) / 2 - 2 + 4, 11 + 1), QColor(255, 128, 0));
    EXPECT_EQ(img.pixelColor(20 + 8, 3 + 8), QColor(Qt::darkYellow));
    // The numbers are online and total, and they include people in sub-branches: p1 counts
    // although it sits in the department.
    EXPECT_GT(Count(img, QRect(43, 0, 60, 22), Dark), 5);   // "co(1/2)"
    EXPECT_EQ(Count(img, QRect(0, 23, 200, 100), [](QColor c) { return !White(c); }), 0);
    view->ExpandAll(true);
    img = Grab(*view);
    // Both branches and both persons.
    EXPECT_EQ(view->ExpandedItemCount(), 4);
    EXPECT_EQ(img.pixelColor((kTreeIndent - 9) / 2 - 2 + 4, 11 + 1), QColor(Qt::cyan));
    EXPECT_EQ(img.pixelColor(20 + 8, 3 + 8), QColor(Qt::darkGreen));
    // Dotted lines join the company's children.
    EXPECT_GT(Count(img, QRect(kTreeIndent + kTreeIndent / 2 - 2, 22, 1, 40), [](QColor c) { return !White(c); }), 10);
    // The person in the department: its picture two levels in, its telephone at the end.
    const QRect p1 = view->NodeRect(view->FindEmployee("p1")->Node());
    // p1 is at level 2, so its picture lies two indents further right than that of the company.
    EXPECT_EQ(img.pixelColor(2 * kTreeIndent + 20 + 8, p1.top() + 3 + 8), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(240 - 20 + 8, p1.top() + 3 + 8), QColor(Qt::magenta));
}

// Opens the tree by pointer alone, first with the branch button and then by a double click on a
// row, to reach the person inside.
TEST_F(TreeViewTest, PointerOpensBranchesAndClicksIconsOnRelease)
{
    std::string log;
    view->OnItemIconButtonClick = [&](auto&, auto*, TTalvaneContacterTreeNodeIconButtonType t) {
        log += "icon" + std::to_string(t) + " ";
    };
    view->OnItemClick = [&](auto&, TTalvaneEmployee* e) { log += "click:" + e->LoginName().toStdString() + " "; };
    view->OnSelectItemChanged = [&](auto&, TTalvaneEmployee* e) { log += "sel:" + e->LoginName().toStdString() + " "; };
    QTest::mouseClick(Tree(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 11));
    EXPECT_TRUE(view->BranchItems()[view->BranchItems().IndexOf("co")]->Node()->Expanded());
    TTalvaneTreeNode* dep = view->BranchItems()[view->BranchItems().IndexOf("dep")]->Node();
    const QRect depRow = view->NodeRect(dep);
    // At x 60 the pointer is to the right of the button, so the double click on the row itself
    // opens the branch.
    QTest::mouseDClick(Tree(), Qt::LeftButton, Qt::NoModifier, QPoint(60, depRow.center().y()));
    EXPECT_TRUE(dep->Expanded());
    TTalvaneEmployee* p1 = view->FindEmployee("p1");
    // Taken only now, because the person has a place on screen only after both branches are open.
    const QRect phone = view->RowLayout(p1->Node()).icons[1];
    QTest::mouseMove(Tree(), phone.center());
    EXPECT_TRUE(p1->Hover[cpTel]);
    clock.Advance(600);
    view->Ticker().Poll();
    EXPECT_FALSE(view->HintWindow()->isVisible());   // no hint text for the telephone
    log.clear();
    QTest::mousePress(Tree(), Qt::LeftButton, Qt::NoModifier, phone.center());
    // The press selects and then reports the click; the icon waits for the release.
    EXPECT_EQ(log, "sel:p1 click:p1 ");
    QTest::mouseRelease(Tree(), Qt::LeftButton, Qt::NoModifier, phone.center());
    EXPECT_EQ(log, "sel:p1 click:p1 icon1 ");
    // The selected person's row shows the selection border.
    view->SelectedItemBorderColor = 0x0000FF;
    // The colour is a plain field, so the view has to be told to paint with it.
    view->RefreshView();
    const QImage img = Grab(*view);
    const QRect row = view->NodeRect(p1->Node());
    EXPECT_GT(Count(img, QRect(0, row.top() + 1, 200, 1), Reddish), 8);
}

TEST_F(TreeViewTest, TheBarScrollsTheTreeAndStopsAtItsEnds)
{
    view->BeginUpdate();
    // Thirty more people make 34 rows, too many for the view's height once the branch is open.
    for (int i = 0; i < 30; ++i)
        Person(("m" + std::to_string(i)).c_str(), "co", Offline);
    view->EndUpdate();
    view->ExpandAll(true);
    QCoreApplication::processEvents();
    TContactScrollBar& bar = *view->ScrollBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(Tree()->width(), 240 - 16);
    TTalvaneHoverImage* up = bar.Image(spUpButton);
    QTest::mousePress(up, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    // The top is 0 at the start and becomes negative as the tree scrolls down.
    EXPECT_EQ(view->ScrollBarTop(), 0);
    EXPECT_FALSE(bar.Repeating());   // at the top already: nothing to repeat
    QTest::mouseRelease(up, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    TTalvaneHoverImage* down = bar.Image(spDownButton);
    QTest::mousePress(down, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    // One press moves the tree by 22 pixels, where the list moves by a row index.
    EXPECT_EQ(view->ScrollBarTop(), -22);
    // 6300 ms in one jump, enough repeats to pass the end; the position must stop at the lowest
    // allowed value.
    clock.Advance(30 * 10 + 30 * 200);
    view->Ticker().Poll();
    EXPECT_EQ(view->ScrollBarTop(), view->LowestTop());
    QTest::mouseRelease(down, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(bar.Image(spThumbTop)->geometry().top(), bar.Layout().ThumbMaxY());
    // The last row sits at the bottom of the view.
    const auto& rows = view->VisibleRows();
    // Node rectangles do not include scrolling, so the negative top is added. The result, 199, is
    // the last pixel line of a view 200 high.
    EXPECT_EQ(view->NodeRect(rows.back()).bottom() + view->ScrollBarTop(), 199);
}
