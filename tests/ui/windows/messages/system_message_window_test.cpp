// The system message window: one window per message, pop-ups stacking from the bottom-right
// corner, no close before the first page, the automatic close, the details address.
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/SystemMessageFrm.h"

#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QLabel>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

// Shows system message windows inside a fixed 1024 by 768 work area with stubbed host hooks, so
// positions and opened addresses can be compared exactly. Each test fills its arguments through
// Args, shows a window and pumps the event loop until the first page has loaded, because the form
// refuses to close before that. The hooks and the work area live outside the fixture, so SetUp
// installs them and TearDown resets them once the forms are closed.
class SystemMessageWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1024, 768));
        // The hook captures this fixture, so it must not outlive the test; the reset in TearDown
        // drops it.
        MessageWindowsHost().OpenURL = [this](const std::string& url) { opened.push_back(url); };
        MessageWindowsHost().LoginPlaceholders = [] { return TLoginPlaceholders { "alice", "pw", "srv", "md5" }; };
    }
    void TearDown() override
    {
        // The forms go first, while the hooks and the work area they were shown with are still in
        // place.
        CloseAllSystemMessageForms();
        MessageWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    static TSystemMessageArgs Args(const std::string& key, uint8_t position, int height = 200)
    {
        TSystemMessageArgs a;
        a.Key = key;
        a.PositionType = position;
        // The stacking test works its coordinates out from this 300 by 200 size.
        a.Width = 300;
        a.Height = height;
        a.Title = "维护通知";
        a.Content = "<b>今晚</b>维护";
        return a;
    }
    static bool Loaded(TSystemMessageForm* f)
    {
        return uitest::PumpUntil([f] { return !f->Loading(); });
    }
    std::vector<std::string> opened;
};

TEST_F(SystemMessageWindow, OneWindowPerMessageShowsItsTitleAndText)
{
    TSystemMessageForm* a = ShowSystemMessage(Args("7", 0));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Loaded(a));
    EXPECT_EQ(a->windowTitle(), QStringLiteral("维护通知"));
    EXPECT_TRUE(a->TextBrowser->toPlainText().contains(QStringLiteral("今晚维护")));
    EXPECT_TRUE(a->pnlForHideWebBrowser->isHidden());
    // Windows are matched by Key alone: the new title under key "7" neither opens a second form
    // nor changes the first.
    auto again = Args("7", 0);
    again.Title = "另一个";
    EXPECT_EQ(ShowSystemMessage(again), a) << "the same message comes to the front";
    EXPECT_EQ(a->windowTitle(), QStringLiteral("维护通知")) << "and keeps its contents";
    EXPECT_EQ(SystemMessageForms().size(), 1u);
    EXPECT_EQ(ShowSystemMessage(Args("8", 9)), nullptr) << "an unknown position type shows nothing";
}

TEST_F(SystemMessageWindow, PopUpsStackAndStartANewColumn)
{
    std::vector<QRect> at;
    for (int i = 0; i < 4; ++i) {
        TSystemMessageForm* f = ShowSystemMessage(Args(std::to_string(100 + i), 1));
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(Loaded(f));
        // The slide up ends where the rules put it.
        ASSERT_TRUE(uitest::PumpUntil([&] { return f->y() == f->Placed().Top; }));
        at.push_back(f->frameGeometry());
        EXPECT_TRUE(f->PopUp());
        EXPECT_FALSE(f->DragByCaption());
    }
    // The first window lands at (721, 565). The next two tops are 362 and 159; a fourth would
    // start at -44, above the work area, so it goes to (418, 565).
    EXPECT_EQ(at[0].topLeft(), QPoint(1024 - 300 - 3, 768 - 200 - 3));
    EXPECT_EQ(at[1].top(), at[0].top() - 200 - 3);
    EXPECT_EQ(at[2].top(), at[1].top() - 200 - 3);
    EXPECT_EQ(at[3].topLeft(), QPoint(at[2].left() - 300 - 3, 768 - 200 - 3)) << "a new column to the left";
}

TEST_F(SystemMessageWindow, AutoCloseAndDetails)
{
    auto args = Args("9", 2);
    args.AutoCloseTime = 5;
    args.Url = "http://example.test/a?u=[%LoginName%]&p=[%Password%]";
    TSystemMessageForm* f = ShowSystemMessage(args);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Loading());
    f->close();
    EXPECT_EQ(SystemMessageForms().size(), 1u) << "no close before the first page";
    ASSERT_TRUE(Loaded(f));
    EXPECT_TRUE(f->btShowDetail->isVisible());
    EXPECT_TRUE(f->AutoCloseWindowTimer().isActive());
    // AutoCloseTime is in seconds and the timer in milliseconds, so 5 becomes 5000.
    EXPECT_EQ(f->AutoCloseWindowTimer().interval(), 5000);
    f->btShowDetail->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "http://example.test/a?u=alice&p=pw");
    // The form is destroyed when it closes, so the wait below watches a QPointer, which turns
    // null, and not the raw pointer.
    QPointer<TSystemMessageForm> watch(f);
    f->AutoCloseWindowTimer().start(0);   // the 5 s run out
    EXPECT_TRUE(uitest::PumpUntil([&] { return watch.isNull(); }));
    EXPECT_TRUE(SystemMessageForms().empty());
}

TEST_F(SystemMessageWindow, NoDetailsWithoutAddressAndLinksGoOut)
{
    auto args = Args("10", 0);
    // An address of nothing but spaces counts as none.
    args.Url = "   ";
    args.Content = "<a href=\"http://example.test/[%Password%]\">看看</a>";
    TSystemMessageForm* f = ShowSystemMessage(args);
    ASSERT_TRUE(Loaded(f));
    EXPECT_FALSE(f->btShowDetail->isVisible());
    EXPECT_TRUE(f->btClose->isDefault());
    emit f->TextBrowser->anchorClicked(QUrl("http://example.test/[%Password%]"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].find("pw"), std::string::npos) << "links inside the text get no placeholders";
}

} // namespace
