// The page controls and the navigator as widgets: the tab column with its scroll buttons and
// their hints from the language file, clicks through a tab's see-through overlap, refused tab
// changes, translated pages; the navigator's bars and pages, clicks on a bar, the group list.
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneNavigater.h"
#include "ui/controls/TalvanePageControl.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include "platform/IniFile.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

class PageControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

// The point counts from the widget's own corner. Press and release both go to the same widget,
// since a bar opens at the release.
void Click(QWidget& w, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
{
    uitest::SendMouse(w, QEvent::MouseButtonPress, at, button);
    uitest::SendMouse(w, QEvent::MouseButtonRelease, at, button);
}

// The shipped tab pictures are 34 x 38 overlapping by 6 rows, scroll pictures 16 x 10: a
// control 230 high holds five tabs above its scroll buttons.
std::unique_ptr<TTalvanePageControl> Column(int pages, int height = 230)
{
    auto pc = std::make_unique<TTalvanePageControl>();
    pc->resize(200, height);
    pc->SetScrollHintTexts(QStringLiteral("up %d"), QStringLiteral("down %d"));
    for (int i = 0; i < pages; ++i) pc->AddPage(QStringLiteral("page %1").arg(i));
    return pc;
}

QImage Shown(TTalvaneHoverImage* image)
{
    // Comparing QImages takes the format into account, so both sides are brought to RGB32, where
    // alpha plays no part.
    return image->Picture().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(PageControls, ShippedPicturesAreLoaded)
{
    TTalvanePageControl pc;
    // The positions expected in other tests rest on this size: 38 rows less an overlap of 6 puts
    // the tabs 32 apart.
    EXPECT_EQ(pc.Picture(TTalvanePageControl::TabPictureNormal).size(), QSize(34, 38));
    for (int i = 0; i < TTalvanePageControl::kPictures; ++i)
        EXPECT_FALSE(pc.Picture(static_cast<TTalvanePageControl::TPagePicture>(i)).isNull()) << i;
    TTalvaneNavigater nav;
    for (int i = 0; i < TTalvaneNavigater::kPictures; ++i)
        EXPECT_FALSE(nav.Picture(static_cast<TTalvaneNavigater::TNavPicture>(i)).isNull()) << i;
}

TEST_F(PageControls, ScrollButtonsCountThePagesOutOfSight)
{
    auto pc = Column(8);
    // Checked first because the counts below follow from it: 8 pages less 5 in sight leaves 3
    // below.
    ASSERT_EQ(pc->Layout().Visible, 5);
    EXPECT_TRUE(pc->Layout().ButtonsShown);
    EXPECT_EQ(pc->ScrollUpButton()->toolTip(), QString());  // nothing above: disabled
    EXPECT_EQ(pc->ScrollDownButton()->toolTip(), QStringLiteral("down 3"));
    EXPECT_EQ(pc->ScrollUpButton()->Picture(), pc->Picture(TTalvanePageControl::ScrollUPPictureDisabled));
    // Three clicks use up the three hidden pages. The first tab can go no further than 8 - 5 = 3.
    for (int i = 0; i < 3; ++i) Click(*pc->ScrollDownButton(), {3, 3});
    EXPECT_EQ(pc->FirstTab(), 3);
    EXPECT_EQ(pc->ScrollUpButton()->toolTip(), QStringLiteral("up 3"));
    EXPECT_EQ(pc->ScrollDownButton()->toolTip(), QString());
    EXPECT_EQ(pc->ScrollDownButton()->Picture(), pc->Picture(TTalvanePageControl::ScrollDownPictureDisabled));
    Click(*pc->ScrollDownButton(), {3, 3});  // disabled: nothing moves
    EXPECT_EQ(pc->FirstTab(), 3);
    EXPECT_FALSE(pc->TabImage(2)->isVisibleTo(pc.get()));
    EXPECT_TRUE(pc->TabImage(3)->isVisibleTo(pc.get()));
    EXPECT_EQ(pc->TabImage(3)->y(), 0);
    // Positions count from the first tab in sight: tab 3 lies at 0, tab 4 one step of 32 further
    // down.
    EXPECT_EQ(pc->TabImage(4)->y(), 32);
    // Deleting pages while scrolled pulls the column back so that it stays full.
    pc->DeletePage(7);
    pc->DeletePage(6);
    // Six pages are left, so the furthest first tab is 6 - 5 = 1 and the column moves back from 3.
    EXPECT_EQ(pc->FirstTab(), 1);
    EXPECT_EQ(pc->ScrollUpButton()->toolTip(), QStringLiteral("up 1"));
    pc->DeletePage(0);
    EXPECT_EQ(pc->FirstTab(), 0);
    EXPECT_FALSE(pc->Layout().ButtonsShown);
    // With five pages all tabs fit. The button is then parked left of the control, out of sight.
    EXPECT_EQ(pc->ScrollUpButton()->x(), -100);
}

TEST_F(PageControls, ATakenPageLeavesItsTabAndComesBackWhereItIsPut)
{
    auto pc = Column(3);
    // A QPointer turns null when its object is deleted, so the check below really shows that
    // TakePage leaves the page alive.
    QPointer<TTalvaneTabSheet> taken = pc->Page(1);
    EXPECT_EQ(pc->TakePage(1), taken.data());
    ASSERT_FALSE(taken.isNull());   // not freed: the caller holds it
    EXPECT_EQ(pc->PageCount(), 2);
    // The tabs close up: two pages have tabs 0 and 1, and asking for a third gives null.
    EXPECT_EQ(pc->TabImage(2), nullptr);
    EXPECT_EQ(taken->PageIndex(), -1);
    // An index past the end gives null and takes nothing.
    EXPECT_EQ(pc->TakePage(5), nullptr);
    pc->InsertPage(1, taken);
    EXPECT_EQ(taken->PageIndex(), 1);
    EXPECT_NE(pc->TabImage(2), nullptr);
}

TEST_F(PageControls, ClickThroughTheSeeThroughOverlapSelectsTheTabBelow)
{
    auto pc = Column(3);
    pc->show();
    ASSERT_EQ(pc->ActivePageIndex(), 0);
    // Tab 1: its bottom-left corner is see-through, its body is not.
    Click(*pc->TabImage(1), {20, 30});
    EXPECT_EQ(pc->ActivePageIndex(), 1);
    pc->SelectPage(0);
    // Row 36 lies in the last 6 of the tab's 38 rows, where tab 2 overlaps it. The picture is
    // see-through there, so the click goes to tab 2.
    Click(*pc->TabImage(1), {1, 36});
    EXPECT_EQ(pc->ActivePageIndex(), 2);
    // On the last tab the click stays there.
    pc->SelectPage(0);
    // The same corner on the last tab has no tab below to hand the click to.
    Click(*pc->TabImage(2), {1, 36});
    EXPECT_EQ(pc->ActivePageIndex(), 2);
    // With opaque tab pictures every click stays on its tab.
    pc->SetButtonImageTransparent(false);
    pc->SelectPage(0);
    // The point that chose tab 2 above now stays on tab 1, because the picture's transparency no
    // longer counts.
    Click(*pc->TabImage(1), {1, 36});
    EXPECT_EQ(pc->ActivePageIndex(), 1);
}

TEST_F(PageControls, RefusedTabChangeKeepsThePageAndItsLook)
{
    auto pc = Column(3);
    std::vector<int> asked;
    bool allow = false;
    // The handler answers through allowChange and reads allow by reference, so the one handler
    // first refuses and later permits.
    pc->OnTabChanging = [&](TTalvanePageControl&, int index, bool& allowChange) {
        asked.push_back(index);
        allowChange = allow;
    };
    // Taken while tab 0 is active, as the pattern for the active look in the comparisons below.
    const QImage active = Shown(pc->TabImage(0));
    Click(*pc->TabImage(2), {20, 10});
    EXPECT_EQ(asked, (std::vector<int>{2}));
    EXPECT_EQ(pc->ActivePageIndex(), 0);
    EXPECT_EQ(Shown(pc->TabImage(0)), active);
    allow = true;
    // A change made from code asks the handler too, which adds the second entry to asked.
    pc->SelectPage(2);
    EXPECT_EQ(pc->ActivePageIndex(), 2);
    EXPECT_EQ(Shown(pc->TabImage(2)), active);
    EXPECT_NE(Shown(pc->TabImage(0)), active);
    // Clicking the active tab asks nobody.
    Click(*pc->TabImage(2), {20, 10});
    // The two entries are the refused click and SelectPage(2). A question for the click on the
    // active tab would make three.
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(PageControls, HoveringANormalTabShowsTheActivePicture)
{
    auto pc = Column(3);
    const QImage active = Shown(pc->TabImage(0));
    const QImage normal = Shown(pc->TabImage(1));
    uitest::Hover(*pc->TabImage(1));
    EXPECT_EQ(Shown(pc->TabImage(1)), active);
    // The leave event is sent by hand, since no real pointer moves away in the test.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pc->TabImage(1), &leave);
    EXPECT_EQ(Shown(pc->TabImage(1)), normal);
}

TEST_F(PageControls, IconsSitOnTheirTabs)
{
    auto pc = Column(2);
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    pc->SetImages({icon});
    pc->Page(1)->SetImageIndex(0);
    EXPECT_FALSE(pc->IconImage(0)->isVisibleTo(pc.get()));  // no image index
    EXPECT_TRUE(pc->IconImage(1)->isVisibleTo(pc.get()));
    // Tab 1 starts at row 32. The offsets match a 16 pixel icon centred across the 34 columns, (34
    // - 16) / 2 = 9, and down the 32 rows of a step, (32 - 16) / 2 = 8.
    EXPECT_EQ(pc->IconImage(1)->geometry(), QRect(9, 32 + 8, 16, 16));
    EXPECT_EQ(pc->IconImage(1)->toolTip(), QStringLiteral("page 1"));
}

TEST_F(PageControls, LanguageFileTranslatesPagesAndScrollHints)
{
    uitest::TempFolder folder;
    // GBK text, as the shipped file is.
    const std::string file = folder.Write("L.ini",
        "[TTalvanePageControl]\r\nStrScrollUpHint=\xbf\xc9\xc9\xcf\xb7\xad %d \xd2\xb3\r\n"
        "StrScrollDownHint=down\\s%d\r\n[QWidget]\r\npgFriends.Caption=Friends\r\npgFriends.Hint=All of them\r\n");
    QWidget form;
    auto* pc = new TTalvanePageControl(&form);
    pc->resize(200, 230);
    for (int i = 0; i < 8; ++i) pc->AddPage(QStringLiteral("p%1").arg(i));
    // The object name is the key in the language file: pgFriends.Caption and pgFriends.Hint are
    // found through it.
    pc->Page(0)->setObjectName("pgFriends");
    pc->setObjectName("pcMain");
    // Scrolled before the file is loaded, so that loading has to rebuild a hint already in use,
    // with 3 in the place of %d.
    for (int i = 0; i < 3; ++i) Click(*pc->ScrollDownButton(), {3, 3});
    TTalvaneMultiLanguage translator(&form);
    translator.LoadLanguage(file);
    EXPECT_EQ(pc->ScrollUpButton()->toolTip(), QStringLiteral("可上翻 3 页"));
    EXPECT_EQ(pc->Page(0)->Caption(), QStringLiteral("Friends"));
    EXPECT_EQ(pc->Page(0)->Hint(), QStringLiteral("All of them"));
    Click(*pc->ScrollUpButton(), {3, 3});
    // One step up leaves the first tab at 2, so 8 - 5 - 2 = 1 page lies below. The \s in the file
    // comes out as a space.
    EXPECT_EQ(pc->ScrollDownButton()->toolTip(), QStringLiteral("down 1"));
}

TEST_F(PageControls, ShippedLanguageFileHasTheScrollHints)
{
    platform::IniFile ini;
    ASSERT_TRUE(ini.Load(uitest::BuildProgramFolder() + "Languages/CHT.ini"));
    // The %d has to be there: it is where the number of hidden pages goes.
    EXPECT_EQ(ini.ReadString("TTalvanePageControl", "StrScrollUpHint"), "可上翻 %d 页");
    EXPECT_EQ(ini.ReadString("TTalvanePageControl", "StrScrollDownHint"), "可下翻 %d 页");
}

TEST_F(PageControls, PagesLieBesideTheColumnOrCoverTheControl)
{
    auto pc = Column(2);
    EXPECT_EQ(pc->PageRect(), QRect(35, 0, 163, 228));  // (tabW + 1, 0) to (W - 2, H - 2)
    // The page fills a parent widget, and it is that parent which the control places.
    EXPECT_EQ(pc->Page(0)->parentWidget()->geometry(), pc->PageRect());
    TTalvaneNoBorderPageControl plain;
    plain.resize(120, 80);
    plain.AddPage("a");
    plain.AddPage("b");
    plain.SetActivePageIndex(1);
    EXPECT_EQ(plain.ActivePageIndex(), 1);
    // Without a border there is no tab column, so the page area is the whole control, and pages
    // are changed by index.
    EXPECT_EQ(plain.Page(1)->parentWidget()->geometry(), QRect(0, 0, 120, 80));
}

TEST_F(PageControls, NavigatorPlacesBarsAroundTheOpenGroup)
{
    TTalvaneNavigater nav;  // 185 x 200, bars 24 high
    nav.SetGroups({"a", "b", "c"});
    nav.SetActiveGroupIndex(1);
    auto bars = nav.GetGroupObjects();
    ASSERT_EQ(bars.size(), 3u);
    // Bars follow one another at steps of 25, 24 high and 1 apart. The last one starts at 200 - 1
    // - 24 = 175.
    EXPECT_EQ(bars[0]->geometry(), QRect(1, 1, 183, 24));
    EXPECT_EQ(bars[1]->geometry(), QRect(1, 26, 183, 24));
    EXPECT_EQ(bars[2]->geometry(), QRect(1, 175, 183, 24));  // against the bottom edge
    // The page starts below the two upper bars, at 1 + 2 * 25 = 51, and ends at 174, one pixel
    // above the last bar.
    EXPECT_EQ(nav.Groups().GetObject(1)->geometry(), QRect(1, 51, 183, 123));
    EXPECT_TRUE(nav.Groups().GetObject(1)->isVisibleTo(&nav));
    EXPECT_FALSE(nav.Groups().GetObject(0)->isVisibleTo(&nav));
    // Hiding the last group gives the open page the rest of the height.
    bars[2]->SetGroupVisible(false);
    EXPECT_FALSE(bars[2]->isVisibleTo(&nav));
    // The page now reaches 51 + 148 = 199, which keeps one pixel free at the bottom.
    EXPECT_EQ(nav.Groups().GetObject(1)->geometry(), QRect(1, 51, 183, 148));
    // The hidden bar still counts: three groups give 25 * 3 + 20 = 95.
    EXPECT_EQ(nav.minimumHeight(), 25 * 3 + 20);
}

TEST_F(PageControls, NavigatorIndexIsKeptInRangeAndAlwaysReported)
{
    TTalvaneNavigater nav;
    nav.SetGroups({"a", "b", "c"});
    int reports = 0;
    nav.OnActiveGroupIndexChanged = [&](TTalvaneNavigater&) { ++reports; };
    // Past the end, the index falls back to the last group, here 2.
    nav.SetActiveGroupIndex(10);
    EXPECT_EQ(nav.ActiveGroupIndex(), 2);
    nav.SetActiveGroupIndex(2);
    nav.SetActiveGroupIndex(-5);
    // Anything below zero becomes -1, which means that no group is open.
    EXPECT_EQ(nav.ActiveGroupIndex(), -1);
    // One report for each of the three calls, although the second sets the index it already had.
    EXPECT_EQ(reports, 3);
    // No group open: every bar stacked against the bottom edge.
    auto bars = nav.GetGroupObjects();
    // The bars start at 125, 150 and 175, so the last one ends at 199.
    EXPECT_EQ(bars[0]->y(), 200 - 25 * 3);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(nav.Groups().GetObject(i)->isVisibleTo(&nav));
}

TEST_F(PageControls, ClickingABarOpensItsGroup)
{
    TTalvaneNavigater nav;
    nav.SetGroups({"a", "b", "c"});
    std::vector<int> seen;
    nav.OnActiveGroupIndexChanged = [&](TTalvaneNavigater& n) { seen.push_back(n.ActiveGroupIndex()); };
    QLabel* caption = nav.Groups().Bar(2)->CaptionLabel();
    uitest::Hover(*caption);
    uitest::SendMouse(*caption, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // SetGroups left the first group open, and the press alone does not change that.
    EXPECT_EQ(nav.ActiveGroupIndex(), 0);  // opens at the release
    uitest::SendMouse(*caption, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(nav.ActiveGroupIndex(), 2);
    Click(*caption, {5, 5});  // already open: nothing more
    // Unlike SetActiveGroupIndex, which reports even an unchanged index, a click on the open bar
    // reports nothing.
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST_F(PageControls, NavigatorGroupList)
{
    TTalvaneNavigater nav;
    // A reference to the navigator's own list, so changes made through it act on the bars and
    // pages at once.
    auto& groups = nav.Groups();
    EXPECT_EQ(groups.Add(QStringLiteral("我的好友")), 0);
    EXPECT_EQ(groups.Add(QStringLiteral("Strangers")), 1);
    groups.Insert(0, QStringLiteral("First"));
    EXPECT_EQ(groups.Captions(), (QStringList{"First", "我的好友", "Strangers"}));
    // The search ignores case, so it finds "Strangers", which the insertion at the front moved
    // from 1 to 2.
    EXPECT_EQ(groups.IndexOf(QStringLiteral("STRANGERS")), 2);
    EXPECT_EQ(groups.IndexOf(QStringLiteral("nobody")), -1);
    groups.Put(2, QStringLiteral("Blacklist"));
    EXPECT_EQ(groups.Get(2), QStringLiteral("Blacklist"));
    // Put renames the group, and its bar shows the new caption straight away.
    EXPECT_EQ(groups.Bar(2)->CaptionLabel()->text(), QStringLiteral("Blacklist"));
    QPointer<QScrollArea> page = groups.GetObject(0);
    groups.Delete(0);
    // No events run between Delete and this check, so the page has to be destroyed inside Delete,
    // not left for later.
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(groups.Count(), 2);
    groups.Clear();
    EXPECT_EQ(groups.Count(), 0);
    EXPECT_TRUE(nav.GetGroupObjects().empty());
}
