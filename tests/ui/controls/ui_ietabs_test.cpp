// The browser tab strip as a widget: tab widths and scrolling in the real tab area, the
// close flow and the selection after it, presses on selected and other tabs, the new-tab
// button and double clicks, icons that cannot be read.
#include "ui/controls/TalvaneIEPageControl.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QImage>
#include <QPointer>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

class IETabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

void Click(QWidget& w, const QPoint& at = {3, 3}, Qt::MouseButton button = Qt::LeftButton)
{
    uitest::SendMouse(w, QEvent::MouseButtonPress, at, button);
    uitest::SendMouse(w, QEvent::MouseButtonRelease, at, button);
}

// A strip whose room for tabs is exactly `room` pixels: the tab area less the new-tab button.
std::unique_ptr<TTalvaneIEPageControl> Strip(int room)
{
    auto strip = std::make_unique<TTalvaneIEPageControl>();
    strip->SetSpaceWidths(4, 4);
    strip->SetTabWidths(60, 100);
    strip->SetOverlapHeight(2);
    strip->resize(room + strip->NewTabButton()->width() + 8, 200);
    strip->show();
    return strip;
}

std::vector<int> Shown(const TTalvaneIEPageControl& strip)
{
    std::vector<int> out;
    for (size_t i = 0; i < strip.Tabs().size(); ++i)
        if (strip.Tabs()[i]->PanelTab->isVisibleTo(&strip)) out.push_back(static_cast<int>(i));
    return out;
}

void Pump()
{
    uitest::PumpUntil([] { return false; }, 20);
}

} // namespace

TEST_F(IETabs, TabsShareTheRoomAndScrollWhenTheyDoNotFit)
{
    auto strip = Strip(500);
    ASSERT_EQ(strip->TabArea()->width() - strip->NewTabButton()->width(), 500);
    for (int i = 0; i < 3; ++i) strip->AddTab(QStringLiteral("t%1").arg(i), QString());
    EXPECT_EQ(strip->Tabs()[2]->PanelTab->geometry(), QRect(204, 0, 100, TTalvaneIEPageControl::kTopBarHeight));
    EXPECT_EQ(strip->NewTabButton()->x(), 306);
    for (int i = 3; i < 6; ++i) strip->AddTab(QStringLiteral("t%1").arg(i), QString());
    EXPECT_EQ(strip->Tabs()[0]->PanelTab->width(), 81);  // 500 / 6 - 2
    EXPECT_EQ(Shown(*strip), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 6; i < 10; ++i) strip->AddTab(QStringLiteral("t%1").arg(i), QString());
    // Ten tabs at the narrowest do not fit: the right scroll button shows and takes its room
    // from the tab area, seven whole tabs remain, and the new-tab button follows the last one.
    EXPECT_EQ(strip->Tabs()[0]->PanelTab->width(), 60);
    EXPECT_TRUE(strip->ScrollRightButton()->isVisibleTo(strip.get()));
    EXPECT_FALSE(strip->ScrollLeftButton()->isVisibleTo(strip.get()));
    const int room = strip->TabArea()->width() - strip->NewTabButton()->width();
    EXPECT_EQ(room, 500 - strip->ScrollRightButton()->width());
    EXPECT_EQ(Shown(*strip), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(strip->NewTabButton()->x(), 7 * 62);
    // Scrolling right: the left button appears and takes room from the tab area.
    Click(*strip->ScrollRightButton());
    EXPECT_EQ(strip->ScrollIndex(), 1);
    EXPECT_TRUE(strip->ScrollLeftButton()->isVisibleTo(strip.get()));
    EXPECT_FALSE(strip->Tabs()[0]->PanelTab->isVisibleTo(strip.get()));
    EXPECT_EQ(strip->Tabs()[1]->PanelTab->x(), 0);
    Click(*strip->ScrollLeftButton());
    EXPECT_EQ(strip->ScrollIndex(), 0);
}

TEST_F(IETabs, ClosingTabsWhileScrolledScrollsBack)
{
    auto strip = Strip(500);
    for (int i = 0; i < 10; ++i) strip->AddTab(QStringLiteral("t%1").arg(i), QString());
    for (int i = 0; i < 3; ++i) Click(*strip->ScrollRightButton());
    ASSERT_EQ(strip->ScrollIndex(), 3);
    EXPECT_EQ(Shown(*strip), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(strip->ScrollRightButton()->isVisibleTo(strip.get()));
    // The last tab goes: the strip scrolls back one so that the row stays filled.
    delete strip->Tabs()[9];
    EXPECT_EQ(strip->ScrollIndex(), 2);
    EXPECT_EQ(Shown(*strip), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    // A tab scrolled out to the left goes: the first tab shown stays the first shown.
    delete strip->Tabs()[0];
    EXPECT_EQ(strip->ScrollIndex(), 1);
    EXPECT_EQ(strip->Tabs()[1]->Caption(), QStringLiteral("t2"));
    EXPECT_EQ(Shown(*strip), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // Room for every tab once the left button goes too.
    delete strip->Tabs()[0];
    delete strip->Tabs()[0];
    EXPECT_EQ(strip->ScrollIndex(), 0);
    EXPECT_FALSE(strip->ScrollLeftButton()->isVisibleTo(strip.get()));
    EXPECT_EQ(Shown(*strip).size(), 6u);
    Pump();
}

TEST_F(IETabs, ClosingTheSelectedTabSelectsItsNeighbour)
{
    auto strip = Strip(500);
    std::vector<std::string> events;
    strip->OnSelectChanged = [&](TTalvaneIEPageControl& s) {
        events.push_back("select " + (s.SelectedTab() ? s.SelectedTab()->Caption().toStdString() : std::string("none")));
    };
    for (const char* c : {"a", "b", "c"}) {
        TTalvaneIETab* tab = strip->AddTab(c, QString());
        tab->OnMouseDown = [&events](TTalvaneIETab& t, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
            events.push_back("down " + t.Caption().toStdString() + (button == Qt::LeftButton ? " left" : " other")
                + " " + std::to_string(x) + "," + std::to_string(y));
        };
    }
    strip->Tabs()[2]->SelectTab();
    QPointer<QWidget> page = strip->Tabs()[2]->PanelPage;
    events.clear();
    // The close button of the selected last tab: the one before it takes the selection as by
    // a left press at 0, 0.
    Click(*strip->Tabs()[2]->CloseButton);
    EXPECT_EQ(events, (std::vector<std::string>{"select b", "down b left 0,0"}));
    ASSERT_EQ(strip->Tabs().size(), 2u);
    EXPECT_TRUE(strip->Tabs()[1]->Selected());
    EXPECT_TRUE(strip->Tabs()[1]->PanelPage->isVisibleTo(strip.get()));
    Pump();
    EXPECT_TRUE(page.isNull());  // the page went with its tab
    // The first tab selected: the next one moves into its place.
    strip->Tabs()[0]->SelectTab();
    events.clear();
    delete strip->Tabs()[0];
    EXPECT_EQ(events, (std::vector<std::string>{"select b", "down b left 0,0"}));
    // Closing a tab that is not selected changes no selection.
    strip->AddTab("z", QString());
    events.clear();
    delete strip->Tabs()[1];
    EXPECT_TRUE(events.empty());
    // The only tab: no selection, and the change is still reported.
    delete strip->Tabs()[0];
    EXPECT_EQ(events, (std::vector<std::string>{"select none"}));
    EXPECT_EQ(strip->SelectedTab(), nullptr);
    EXPECT_TRUE(strip->Tabs().empty());
}

TEST_F(IETabs, ClosingHandlerCanKeepTheTab)
{
    auto strip = Strip(500);
    strip->AddTab("a", QString());
    TTalvaneIETab* keep = strip->AddTab("b", QString());
    keep->SelectTab();
    TTalvaneIETab* asked = nullptr;
    strip->OnIETabClosing = [&](TTalvaneIEPageControl&, TTalvaneIETab& tab, bool& canClose) {
        asked = &tab;
        EXPECT_TRUE(canClose);
        canClose = false;
    };
    EXPECT_TRUE(keep->CloseButton->isVisibleTo(strip.get()));
    EXPECT_FALSE(strip->Tabs()[0]->CloseButton->isVisibleTo(strip.get()));
    Click(*keep->CloseButton);
    EXPECT_EQ(asked, keep);
    EXPECT_EQ(strip->Tabs().size(), 2u);
    EXPECT_EQ(strip->SelectedTab(), keep);
    // A right click on the close button does not close.
    strip->OnIETabClosing = nullptr;
    Click(*keep->CloseButton, {3, 3}, Qt::RightButton);
    EXPECT_EQ(strip->Tabs().size(), 2u);
}

TEST_F(IETabs, PressesOnTabs)
{
    auto strip = Strip(500);
    std::vector<std::string> events;
    strip->OnSelectChanged = [&](TTalvaneIEPageControl&) { events.push_back("select"); };
    strip->OnTabDblClick = [&](TTalvaneIEPageControl&) { events.push_back("double"); };
    strip->OnTopNewClick = [&](TTalvaneIEPageControl&) { events.push_back("new"); };
    for (const char* c : {"a", "b"}) {
        TTalvaneIETab* tab = strip->AddTab(c, QString());
        tab->OnMouseDown = [&events](TTalvaneIETab& t, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            events.push_back("down " + t.Caption().toStdString() + (button == Qt::LeftButton ? " left" : " right"));
        };
    }
    strip->Tabs()[0]->SelectTab();
    events.clear();
    // A left press on the selected tab does nothing; a right press on it reports.
    uitest::SendMouse(*strip->Tabs()[0]->TitleLabel, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    uitest::SendMouse(*strip->Tabs()[0]->TitleLabel, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
    // A right press on another tab reports without selecting; a left press selects first.
    uitest::SendMouse(*strip->Tabs()[1]->MiddleImage, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
    EXPECT_TRUE(strip->Tabs()[0]->Selected());
    uitest::SendMouse(*strip->Tabs()[1]->MiddleImage, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    uitest::SendMouse(*strip->Tabs()[1]->TitleLabel, QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton);
    Click(*strip->NewTabButton());
    EXPECT_EQ(events, (std::vector<std::string>{"down a right", "down b right", "select", "down b left", "double", "new"}));
    EXPECT_TRUE(strip->Tabs()[1]->Selected());
}

TEST_F(IETabs, LooksAndIcons)
{
    uitest::TempFolder folder;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    const std::string iconFile = folder.Path() + "ie.png";
    ASSERT_TRUE(icon.save(QString::fromStdString(iconFile)));
    auto strip = Strip(500);
    TTalvaneIETab* a = strip->AddTab(QStringLiteral("a title that is far too long for a tab of a hundred pixels"),
        QString::fromStdString(iconFile));
    TTalvaneIETab* b = strip->AddTab("b", QString::fromStdString(folder.Path() + "missing.ico"));
    TTalvaneIETab* c = strip->AddTab("c", QString::fromStdString(folder.Write("bad.ico", "not a picture")), 0);
    EXPECT_EQ(strip->Tabs()[0], c);  // inserted at the front
    EXPECT_FALSE(a->ImageIcon->pixmap().isNull());
    EXPECT_TRUE(b->ImageIcon->pixmap().isNull());
    EXPECT_TRUE(c->ImageIcon->pixmap().isNull());
    EXPECT_EQ(a->TitleLabel->toolTip(), a->Caption());
    // Normal and selected looks place the title, icon and close button as the tab's state says.
    EXPECT_EQ(a->Look(), TTalvaneIETab::TLook::Normal);
    EXPECT_EQ(a->TitleLabel->geometry(), QRect(23, 1, 100 - 27, TTalvaneIEPageControl::kTopBarHeight - 2));
    a->SelectTab();
    EXPECT_EQ(a->Look(), TTalvaneIETab::TLook::Selected);
    EXPECT_EQ(a->TitleLabel->geometry(), QRect(23, 0, 100 - 47, TTalvaneIEPageControl::kTopBarHeight - 2));
    EXPECT_EQ(a->ImageIcon->y(), (TTalvaneIEPageControl::kTopBarHeight - 16) / 2 - 1);
    uitest::Hover(*b->TitleLabel);
    EXPECT_EQ(b->Look(), TTalvaneIETab::TLook::Hover);
    uitest::Hover(*a->TitleLabel);  // the selected tab keeps its look
    EXPECT_EQ(a->Look(), TTalvaneIETab::TLook::Selected);
    // The browser state starts as not given.
    EXPECT_FALSE(b->BackEnabled);
    EXPECT_EQ(b->FeatureWidth, -1);
}

TEST_F(IETabs, StripGoingFreesItsTabsQuietly)
{
    int events = 0;
    {
        auto strip = Strip(500);
        strip->OnSelectChanged = [&](TTalvaneIEPageControl&) { ++events; };
        strip->AddTab("a", QString())->SelectTab();
        strip->AddTab("b", QString());
        events = 0;
    }
    EXPECT_EQ(events, 0);
}
