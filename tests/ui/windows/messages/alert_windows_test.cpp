// The alerts: stacking from the bottom of the work area, the slide on the test clock, the
// close button, no alert before the contact list is loaded, and the shipped texts.
#include "ui/windows/messages/AlertFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"

#include "core/net/Wmd5.h"
#include "core/users/TalvaneUser.h"
#include "tests/support/ClientUnderTest.h"
#include "platform/IniFile.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QLabel>
#include <QMovie>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

// Fixture giving each test a 1024 by 700 work area, a contact list that counts as loaded and a
// clock that Run moves by hand. The open alerts, the host hooks and the work area are shared
// beyond one test, so TearDown puts all three back.
class AlertWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
        // The hook reads the member at call time, so a test can flip ready after SetUp. It
        // captures this fixture and must not outlive it, which is why TearDown empties the host.
        MessageWindowsHost().ContactListReady = [this] { return ready; };
    }
    void TearDown() override
    {
        CloseAllAlerts();
        MessageWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // The alert's timer as the event loop would run it.
    void Run(uint64_t ms)
    {
        clock.Advance(ms);
        // Walks a copy of the list, because an alert that finishes its slide can drop out of the
        // real one while the loop runs.
        for (TAlertForm* a : std::vector<TAlertForm*>(TAlertForm::AlertForms()))
            a->Step();
        // No event loop runs here, so forms waiting for a deferred delete would stay alive unless
        // that event is delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    platform::TestClock clock;
    bool ready = true;
};

TEST_F(AlertWindows, StackUpwardAndRestartAtTheBottom)
{
    std::vector<int> tops;
    for (int i = 0; i < 8; ++i) {
        ShowNotifyAlert("第" + std::to_string(i) + "条");
        tops.push_back(TAlertForm::AlertForms().back()->y());
    }
    const int h = TAlertForm::AlertForms().front()->height();
    // Each row takes the height plus a gap of 3, and the stack uses one row less than fits. With a
    // height of 89, 700 / 92 gives 7 rows: alerts 0 to 5 climb from 608 to 148, and alert 6 is
    // back at 608.
    const int rows = 700 / (h + 3);
    // With a single row, the modulo by rows - 1 below would divide by zero.
    ASSERT_GE(rows, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tops[size_t(i)], 700 - ((i % (rows - 1)) + 1) * (h + 3)) << i;
    EXPECT_EQ(TAlertForm::AlertForms().front()->x(), 1025) << "starts just off the right edge";
}

TEST_F(AlertWindows, SlideInHoldAndCloseOnTheTestClock)
{
    ShowNotifyAlert("消息内容");
    ASSERT_EQ(TAlertForm::AlertForms().size(), 1u);
    TAlertForm* alert = TAlertForm::AlertForms().front();
    EXPECT_EQ(static_cast<TNotifyAlertForm*>(alert)->lblMsg->text(), QStringLiteral("消息内容"));
    Run(1000);
    // Repeats the slide's steps, since the end position is rarely the exact edge. For a width of
    // 195 the goal is 829, and 17 steps from 1025 end at 821; the overshoot is at most 11 pixels.
    int left = 1025;
    while (left > 1024 - alert->width())
        left -= 12;
    EXPECT_EQ(alert->x(), left) << "in 12-pixel steps until the whole window shows";
    EXPECT_EQ(alert->Slide().Phase(), TAlertSlide::TPhase::Holding);
    // The hold of 800 rounds of 10 ms starts only after the slide in, so it is still running at
    // 8000 ms. The next 2000 ms cover its rest and the way out.
    Run(7000);
    ASSERT_EQ(TAlertForm::AlertForms().size(), 1u) << "still held after 8 s in all";
    Run(2000);
    EXPECT_TRUE(TAlertForm::AlertForms().empty()) << "slid out and closed";
}

TEST_F(AlertWindows, CloseButtonSlidesOutAtOnce)
{
    ShowNotifyAlert("x");
    TNotifyAlertForm* alert = static_cast<TNotifyAlertForm*>(TAlertForm::AlertForms().front());
    Run(30);
    const int left = alert->x();
    alert->spbClose->click();
    // One 10 ms round after the click: leaving by hand moves 10 pixels a round, not the 12 of the
    // timed slide, and starts from wherever the alert stands.
    Run(10);
    EXPECT_EQ(alert->x(), left + 10);
    Run(400);
    EXPECT_TRUE(TAlertForm::AlertForms().empty());
}

TEST_F(AlertWindows, NothingWhileTheContactListLoads)
{
    ready = false;
    ShowNotifyAlert("x");
    ShowOnlineOfflineAlert("bob");
    EXPECT_TRUE(TAlertForm::AlertForms().empty());
}

TEST_F(AlertWindows, OnlineOfflineTextsAndNameCut)
{
    auto* alert = new TOnlineOfflineAlertForm(nullptr);
    talvane::TTalvaneUser user("averyveryverylongloginname", nullptr);
    user.DisplayName = "一个非常非常长的显示名字";
    user.Watchword = "个性签名也可以写得非常非常非常长";
    user.LoginState = talvane::stOffline;
    alert->SetUser(user);
    alert->SetOffline(true);
    EXPECT_EQ(alert->lblMsg->text(), QStringLiteral("刚刚下线"));
    EXPECT_TRUE(alert->spbUserName->text().endsWith(QStringLiteral("...")));
    EXPECT_TRUE(alert->spbUserName->toolTip().startsWith(QStringLiteral("averyveryverylongloginname(")));
    EXPECT_EQ(alert->lblWatchword->toolTip(), QString::fromStdString(user.Watchword));
    // The user's LoginState is still stOffline here, so the text follows the flag passed in and
    // not the state of the user.
    alert->SetOffline(false);
    EXPECT_EQ(alert->lblMsg->text(), QStringLiteral("刚刚上线"));
}

TEST_F(AlertWindows, AGifHeadMovesWhileItsUserIsOnAndTheSettingAllows)
{
    testsupport::TClientUnderTest client;
    talvane::TTalvaneUser user("bob", &client.Client());
    // A two-frame GIF as bob's cached head.
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,
        0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B,
    };
    // The length is passed because the data holds zero bytes; a string built from the pointer
    // alone would end at the first one.
    const std::string bytes(reinterpret_cast<const char*>(gif), sizeof gif);
    user.HeadImageFileType = 1;
    user.HeadImageHashValue = talvane::MD5Hex(bytes);
    const std::string headFile = user.GetHeadImageFileName();
    ASSERT_FALSE(headFile.empty());
    std::filesystem::create_directories(std::filesystem::path(headFile).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the name is looked up again. It would not create the folder itself.
    std::ofstream(headFile, std::ios::binary) << bytes;
    ASSERT_EQ(user.GetHeadImageFileName(), headFile);

    bool gifs = true;
    MessageWindowsHost().ShowGIFHeads = [&] { return gifs; };
    // A moving head needs both the setting and a user who is on, and stLeave counts as on. In the
    // other cases a still picture must be there instead.
    struct Case { bool setting; uint8_t state; bool moves; } cases[] = {
        { true, talvane::stOnline, true },
        { true, talvane::stLeave, true },
        { true, talvane::stOffline, false },
        { false, talvane::stOnline, false },
    };
    for (const Case& c : cases) {
        gifs = c.setting;
        user.LoginState = c.state;
        auto* alert = new TOnlineOfflineAlertForm(nullptr);
        alert->SetUser(user);
        QMovie* movie = alert->ImgHeadImage->movie();
        EXPECT_EQ(movie != nullptr, c.moves) << c.setting << " " << int(c.state);
        if (movie)
            EXPECT_EQ(movie->state(), QMovie::Running);
        else
            EXPECT_FALSE(alert->ImgHeadImage->pixmap().isNull());
        delete alert;
    }
}

TEST(MessageWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TSystemMessageForm", TSystemMessageForm::TextKeys() },
        { "TMessagesManagerForm", TMessagesManagerForm::TextKeys() },
        { "TSMSForm", TSMSForm::TextKeys() },
        { "TOnlineOfflineAlertForm", TOnlineOfflineAlertForm::TextKeys() },
        // The category names and the notice caption come from the main window's section.
        { "TMainForm", { "LVFriends", "LVStrangers", "LVBlacklists", "LVTeams", "tsSysMsg.Caption", "StrHint" } },
    };
    // Checks only that the keys exist, not their values. A key added to a form's TextKeys fails
    // here until the language file has it too.
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
