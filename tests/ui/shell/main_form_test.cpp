// The main window offscreen, in a program folder of its own: closing hides it to the tray,
// the colour menu and the skins submenu, a broken skin rolled back with the error shown, the
// always-on-top setting across a restart, the browser area's width, every caption key the
// window reads present in the language file, the tray's dispatch through the window, and the
// session: the login panel, the own profile strip and the tray hint against the loopback server,
// hot keys another program holds at login,
// and the latest contacts filled from the history at login.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/ContactPages.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/shell/logic/HotKeySlots.h"
#include "ui/shell/LoginPanel.h"
#include "tests/ui/shell/support/MainFormFixture.h"
#include "ui/shell/MainFrm.h"
#include "ui/shell/OwnProfile.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include "platform/BackgroundWrites.h"
#include "platform/HotKeys.h"
#include "platform/Log.h"
#include "core/users/TalvaneClientUsers.h"
#include "platform/IniFile.h"
#include "platform/qt/QtMainThread.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneColors.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QAbstractButton>
#include <QAction>
#include <QColorDialog>
#include <QPointer>
#include <QLabel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>

#include <algorithm>
#include <filesystem>
#include <fstream>

using talvane::shell::TMainForm;

namespace {

using mainformtest::App;

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) { return uitest::PumpUntil(done, ms); }

class RecordingTray : public talvane::shell::ITrayIcon {
public:
    void SetVisible(bool v) override { visible = v; }
    void SetPicture(talvane::shell::TTrayPicture p, int) override { pictures.push_back(p); }
    void SetToolTip(const std::string& text) override { hint = text; }
    bool ReportsDoubleClick() const override { return false; }
    void PopupMenu(talvane::shell::TTrayMenu m, int, int) override { menus.push_back(m); }
    bool Available() const override { return available; }
    bool visible = false;
    bool available = true;
    std::string hint;
    std::vector<talvane::shell::TTrayPicture> pictures;
    std::vector<talvane::shell::TTrayMenu> menus;
};


// The logged-in user's friends other than the user, as the server lists them.
std::vector<std::string> OtherFriends(TMainForm& form)
{
    std::vector<std::string> peers;
    for (const auto& entry : form.TalvaneClient().Contacts().Friends())
        if (entry.Object->LoginName != form.TalvaneClient().Session().LoginName())
            peers.push_back(entry.Object->LoginName);
    return peers;
}

} // namespace

class MainFormTest : public mainformtest::MainFormFixture {
protected:
    MainFormTest() : MainFormFixture("main-form-test") { }

    TMainForm& Make()
    {
        auto tray = std::make_unique<RecordingTray>();
        tray_ = tray.get();
        return MakeForm(std::move(tray), [this] { quit_ = true; });
    }

    // Logged in as 10001 against an organisation of five people, its friend list shown: the
    // other friends' logins.
    std::vector<std::string> LogInWithOrganisation(TMainForm*& form)
    {
        EXPECT_TRUE(run_->StartServer({ "--org", "5:1" }));
        run_->SaveAutoLogin("10001", "123456");
        form = &Make();
        form->OpenMainForm();
        EXPECT_TRUE(WaitUntil([&] { return form->FriendListLoaded(); }));
        return OtherFriends(*form);
    }

    // The login panel's own path as a user takes it: name, password, the button; true once
    // that login's friend list is shown.
    bool LogInFromThePanel(TMainForm& form, const std::string& name, int ms = 20000)
    {
        talvane::shell::TLoginPanel* panel = form.LoginPanelWidget();
        EXPECT_TRUE(panel);
        if (!panel)
            return false;
        panel->LoginNameBox()->setText(QString::fromStdString(name));
        panel->PasswordBox()->setText("123456");
        panel->LoginButton()->click();
        return WaitUntil([&] { return form.FriendListLoaded() && form.TalvaneClient().Session().LoginName() == name; }, ms);
    }

    // What is on the disk once the settings queued for the writer thread are written.
    std::string DefaultConfigText() const
    {
        platform::FlushWrites();
        return programrun::ReadFile(run_->Home() + "DefaultConfig.XML");
    }

    RecordingTray* tray_ = nullptr;
    bool quit_ = false;
};

TEST_F(MainFormTest, ClosingHidesToTheTrayAndOpeningBringsItBack)
{
    TMainForm& form = Make();
    EXPECT_TRUE(tray_->visible);
    form.OpenMainForm();
    ASSERT_TRUE(form.isVisible());
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.ClosedToTray());
    EXPECT_FALSE(quit_);
    // Its bounds went into DefaultConfig.XML on the way.
    EXPECT_NE(DefaultConfigText().find("MainFormWidth"), std::string::npos);
    form.OpenMainForm();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.ClosedToTray());
    form.Quit();
    EXPECT_TRUE(quit_);
    EXPECT_FALSE(tray_->visible);
}

// Without a tray a hidden window could not be found again: closing sends it to the taskbar,
// and a new unread entry opens its window with the main window's taskbar entry flashing.
TEST_F(MainFormTest, WithoutATrayClosingMinimisesAndANewEntryOpensItsWindow)
{
    TMainForm& form = Make();
    tray_->available = false;
    form.OpenMainForm();
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_FALSE(form.ClosedToTray());

    auto notice = std::make_shared<talvane::TTalvaneSystemMessage>();
    notice->MessageID = 8;
    notice->Width = 300;
    notice->Height = 200;
    form.UnreadQueue().Add(talvane::conversation::SystemMessageKey(8), notice);
    form.UnreadArrived();
    EXPECT_TRUE(WaitUntil([&] { return form.UnreadQueue().Empty(); })) << "the newest entry was not opened";
    ASSERT_EQ(talvane::windows::SystemMessageForms().size(), 1u);
    EXPECT_EQ(talvane::windows::SystemMessageForms()[0]->Key(), "8");
    talvane::windows::CloseAllSystemMessageForms();
    form.Quit();
}

TEST_F(MainFormTest, ColourMenuListsThePresetsMoreColoursAndTheSkins)
{
    TMainForm& form = Make();
    QMenu* menu = form.ColourMenu();
    emit menu->aboutToShow();
    QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 13 + 4);
    EXPECT_EQ(actions[0]->text(), QString("颜色0"));
    EXPECT_EQ(actions[12]->text(), QString("颜色12"));
    EXPECT_TRUE(actions[13]->isSeparator());
    EXPECT_EQ(actions[14]->objectName(), QString("actMoreColor"));
    QMenu* skins = actions[16]->menu();
    ASSERT_TRUE(skins);
    QStringList names;
    for (QAction* a : skins->actions())
        names << a->text();
    EXPECT_EQ(names, (QStringList { "Xp", "Vista" }));
    EXPECT_TRUE(skins->actions()[1]->isChecked());
    EXPECT_FALSE(skins->actions()[1]->isEnabled());
    // Opening it again rebuilds it: still 13 presets.
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().size(), 17);

    // Choosing a preset while logged out: in use, marked, and only DefaultConfig.XML changes.
    actions[6]->trigger();
    EXPECT_EQ(form.UIMainColor(), 0xA6DFABu);
    EXPECT_NE(DefaultConfigText().find(std::to_string(0xA6DFAB)), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run_->Home() + "Users"));
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions()[6]->isChecked());
    EXPECT_FALSE(menu->actions()[6]->isEnabled());
}

// The colour dialog opens without a loop of its own and belongs to the main window: chat
// windows may go while it is up, the colour chosen then is taken, and the dialog goes with
// the main window.
TEST_F(MainFormTest, TheColourDialogOutlivesAChatWindowAndGoesWithTheMainWindow)
{
    TMainForm* made = nullptr;
    const std::vector<std::string> peers = LogInWithOrganisation(made);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = *made;
    ASSERT_FALSE(peers.empty());
    const std::string peer = peers[0];
    form.ContactPages().Windows.OpenTalkingForm(peer);
    QPointer<talvane::conversation::TTalkingForm> chat = talvane::conversation::FindTalkingForm(peer);
    ASSERT_TRUE(chat);

    form.Action("actMoreColor")->trigger();
    QPointer<QColorDialog> dialog = qobject_cast<QColorDialog*>(form.ColorDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), &form);
    // The chat window goes while the dialog is up.
    chat->close();
    ASSERT_TRUE(WaitUntil([&] { return chat.isNull(); }));
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
    EXPECT_EQ(form.UIMainColor(), talvane::ui::FromQColor(QColor(0x12, 0x34, 0x56)));
    ASSERT_TRUE(WaitUntil([&] { return dialog.isNull(); }));

    // Open again, and the main window goes: the dialog goes with it.
    form.Action("actMoreColor")->trigger();
    dialog = qobject_cast<QColorDialog*>(form.ColorDialog());
    ASSERT_TRUE(dialog);
    form.TalvaneClient().Session().Logout();
    form_.reset();
    EXPECT_TRUE(dialog.isNull());
}

// A colour or a skin chosen in the main window reaches the chat windows already open; a
// language read again ends a filter under way.
TEST_F(MainFormTest, ColourSkinAndLanguageReachTheOpenWindowsAndTheViews)
{
    TMainForm* made = nullptr;
    const std::vector<std::string> peers = LogInWithOrganisation(made);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = *made;
    ASSERT_GE(peers.size(), 2u);
    const std::string peer = peers[0];
    form.ContactPages().Windows.OpenTalkingForm(peer);
    QPointer<talvane::conversation::TTalkingForm> chat = talvane::conversation::FindTalkingForm(peer);
    ASSERT_TRUE(chat);

    const QColor green(0x30, 0xA0, 0x40);
    form.ChooseColor(talvane::ui::FromQColor(green));
    const QColor shown = talvane::ui::ToQColor(chat->FormColor());
    EXPECT_NEAR(shown.hslHue(), green.hslHue(), 3) << shown.name().toStdString();

    const std::string other = form.SkinName().find("Xp") == std::string::npos ? "Xp" : "Vista";
    ASSERT_TRUE(form.ChooseSkin(other));
    EXPECT_EQ(chat->SkinName(), other);
    // The open window looks as one opened now, in the new skin and the chosen colour.
    form.ContactPages().Windows.OpenTalkingForm(peers[1]);
    QPointer<talvane::conversation::TTalkingForm> fresh = talvane::conversation::FindTalkingForm(peers[1]);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->SkinName(), other);
    EXPECT_EQ(chat->FormColor(), fresh->FormColor());

    auto* filter = form.findChild<QLineEdit*>("edFilterKeyword");
    ASSERT_TRUE(filter);
    filter->setText("1000");
    ASSERT_TRUE(WaitUntil([&] { return form.ContactPages().Filtering(); }));
    form.LoadLanguage(form.LanguageFile());
    EXPECT_FALSE(form.ContactPages().Filtering());
    EXPECT_EQ(filter->text().toStdString(), form.ContactPages().Texts["StrFilterKeyword"]);
    form.TalvaneClient().Session().Logout();
}

TEST_F(MainFormTest, ABrokenSkinShowsTheErrorAndKeepsThePreviousOne)
{
    std::filesystem::create_directories(run_->Home() + "Skins/Broken");
    TMainForm& form = Make();
    ASSERT_EQ(form.SkinName(), "Vista");
    EXPECT_FALSE(form.ChooseSkin("Broken"));
    EXPECT_EQ(form.SkinName(), "Vista");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, form.Texts()["StrLoadSkinError"]);
    EXPECT_EQ(Boxes()[0].Caption, "错误");
    EXPECT_TRUE(form.ChooseSkin("Xp"));
    EXPECT_EQ(form.SkinName(), "Xp");
    EXPECT_NE(DefaultConfigText().find("\"Xp\""), std::string::npos);
}

TEST_F(MainFormTest, AlwaysOnTopSurvivesARestart)
{
    {
        TMainForm& form = Make();
        EXPECT_FALSE(form.DefaultConfig().AlwaysOnTop);
        form.Action("actAlwaysOnTop")->trigger();
        EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
        form_.reset();
    }
    TMainForm& again = Make();
    EXPECT_TRUE(again.DefaultConfig().AlwaysOnTop);
    EXPECT_TRUE(again.Action("actAlwaysOnTop")->isChecked());
    EXPECT_TRUE(again.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainFormTest, HidingTheBrowserAndShowingItAgainRestoresTheWidth)
{
    TMainForm& form = Make();
    form.OpenMainForm();
    int narrow = form.width();
    form.ToggleBrowserPanel();   // first time: out to the work area's right edge
    QApplication::processEvents();
    int wide = form.width();
    EXPECT_GT(wide, narrow);
    form.ToggleBrowserPanel();
    QApplication::processEvents();
    EXPECT_EQ(form.width(), narrow);
    form.ToggleBrowserPanel();
    QApplication::processEvents();
    EXPECT_EQ(form.width(), wide);
}

// Widened by the browser near the screen's right edge, the window moves back onto the screen.
TEST_F(MainFormTest, TheBrowserWidensTheWindowWithinTheScreen)
{
    TMainForm& form = Make();
    form.OpenMainForm();
    QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    form.move(area.right() - form.frameGeometry().width() - 2, form.y());
    QApplication::processEvents();
    form.ToggleBrowserPanel();
    QApplication::processEvents();
    const QRect outer = form.frameGeometry();
    EXPECT_LE(outer.right(), area.right());
    EXPECT_GE(outer.left(), area.left());
    EXPECT_TRUE(form.findChild<QWidget*>("pnlMiddleRight")->isVisible());
}

// The stored width is the whole window's: with the browser shown at closing, the next start
// shows the browser again at that width instead of stretching the contact panel over it.
TEST_F(MainFormTest, TheBrowserShownAtClosingIsShownAgainAtTheSameWidth)
{
    int wide = 0, contacts = 0;
    {
        TMainForm& form = Make();
        form.OpenMainForm();
        form.ToggleBrowserPanel();
        QApplication::processEvents();
        wide = form.frameGeometry().width();
        contacts = form.findChild<QWidget*>("pnlForIM")->width();
        form.SaveMainFormBounds();
        form_.reset();
    }
    TMainForm& again = Make();
    again.OpenMainForm();
    QApplication::processEvents();
    EXPECT_TRUE(again.DefaultConfig().ShowBrowser);
    EXPECT_TRUE(again.findChild<QWidget*>("pnlMiddleRight")->isVisible());
    EXPECT_EQ(again.frameGeometry().width(), wide);
    EXPECT_EQ(again.findChild<QWidget*>("pnlForIM")->width(), contacts);
}

// At its smallest size with the browser shown, in either skin, the browser keeps its width
// and its address and search row shows every control whole.
TEST_F(MainFormTest, AtItsMinimumSizeTheBrowserRowShowsEveryControl)
{
    TMainForm& form = Make();
    form.OpenMainForm();
    form.ToggleBrowserPanel();
    for (const char* skin : { "Vista", "Xp" }) {
        form.ChooseSkin(skin);
        form.resize(form.minimumSize());
        QApplication::processEvents();
        QWidget* browser = form.findChild<QWidget*>("pnlMiddleRight");
        ASSERT_TRUE(browser && browser->isVisible());
        EXPECT_GE(browser->width(), browser->minimumWidth()) << skin;
        QWidget* row = form.findChild<QWidget*>("pnlIEAddress");
        ASSERT_TRUE(row);
        for (const char* name : { "cbxURLInputer", "btIEGo", "tbIEDefault", "cbIESearch", "btIESearch" }) {
            QWidget* w = row->findChild<QWidget*>(name);
            ASSERT_TRUE(w) << name;
            EXPECT_TRUE(w->isVisible()) << name;
            EXPECT_LE(w->geometry().right(), row->width()) << skin << ": " << name << " cut off";
            EXPECT_LE(w->mapTo(&form, QPoint(w->width(), 0)).x(), form.width() - form.contentsMargins().right())
                << skin << ": " << name << " beyond the window's edge (window " << form.width() << " wide, at least "
                << form.minimumWidth() << ")";
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << skin << ": " << name << " squeezed";
        }
    }
}

TEST_F(MainFormTest, EveryCaptionKeyTheWindowReadsIsInTheLanguageFile)
{
    TMainForm& form = Make();
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    std::vector<std::string> missing;
    // Controls whose text comes from the session (the own name, the chosen presence) or
    // that show a picture read no caption.
    // The network-disk page reads its own section (its window test checks those keys).
    QWidget* disk = form.findChild<QWidget*>("NetWorkDiskPage");
    auto need = [&](const QString& name, const char* suffix) {
        if (QObject* o = form.findChild<QObject*>(name); o && o->property("sessionText").toBool())
            return;
        for (QObject* o = form.findChild<QObject*>(name); o && disk; o = o->parent())
            if (o == disk)
                return;
        std::string key = name.toStdString() + suffix;
        if (!name.isEmpty() && !name.startsWith("qt_") && !file.HasKey("TMainForm", key))
            missing.push_back(key);
    };
    for (QAction* a : form.findChildren<QAction*>())
        need(a->objectName(), ".Caption");
    // Popup menus show no caption: only those that hang from a menu bar or another menu.
    for (QMenu* m : form.findChildren<QMenu*>())
        for (QObject* host : m->menuAction()->associatedObjects())
            if (qobject_cast<QMenu*>(host) || qobject_cast<QMenuBar*>(host)) {
                need(m->objectName(), ".Caption");
                break;
            }
    for (talvane::ui::TTalvanePageControl* t : form.findChildren<talvane::ui::TTalvanePageControl*>())
        for (int i = 0; i < t->PageCount(); ++i)
            need(t->Page(i)->objectName(), ".Caption");
    // A tab bar's scroll buttons are Qt's own.
    for (QAbstractButton* b : form.findChildren<QAbstractButton*>())
        if (!qobject_cast<QTabBar*>(b->parent()))
            need(b->objectName(), ".Caption");
    for (QLabel* l : form.findChildren<QLabel*>())
        need(l->objectName(), ".Caption");
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    // And the texts really reached the window.
    EXPECT_EQ(form.Action("actQuit")->text(), QString("退出(&X)"));
    EXPECT_EQ(form.windowTitle(), QString("Ostrelo"));
}

TEST_F(MainFormTest, ReadingTheNewestEntryWithNothingQueuedOpensTheMainWindow)
{
    TMainForm& form = Make();
    form.close();
    form.Action("actReadMessage")->trigger();
    EXPECT_TRUE(form.isVisible());
    // A queued system message opens its window, and the entry goes.
    auto notice = std::make_shared<talvane::TTalvaneSystemMessage>();
    notice->MessageID = 7;
    notice->PositionType = 0;
    notice->Width = 300;
    notice->Height = 200;
    notice->Title = "今晚维护";
    form.UnreadQueue().Add(talvane::conversation::SystemMessageKey(7), notice);
    form.ReadNewestUnread();
    EXPECT_TRUE(form.UnreadQueue().Empty());
    const auto windows = talvane::windows::SystemMessageForms();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->Key(), "7");
    talvane::windows::CloseAllSystemMessageForms();
}

// The message windows the main window routes to: queued short messages go to the window
// that opens (all of them, whoever sent them), the menu opens the message manager.
TEST_F(MainFormTest, ShortMessagesGoToTheirWindowAndTheMenuOpensTheManager)
{
    namespace st = talvane::conversation;
    TMainForm& form = Make();
    form.UnreadQueue().Add(st::SMSMessageKey("10003"), st::TNotReadSMSMessage { "13900000000", "你好", 45000.5 });
    form.UnreadQueue().Add(st::SMSMessageKey(""), st::TNotReadSMSMessage { "13700000000", "陌生号码", 45000.6 });
    form.UnreadQueue().Add("10002", st::TNotReadAddFriend {});
    form.Windows.OpenSMSForm("10003");
    ASSERT_EQ(talvane::windows::SMSForms().size(), 1u);
    const auto& blocks = talvane::windows::SMSForms()[0]->Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].Text, "你好");
    EXPECT_TRUE(blocks[1].Header.starts_with("13700000000 -> "));
    EXPECT_EQ(form.UnreadQueue().Count(), 1u) << "only the short messages are taken";
    talvane::windows::CloseAllSMSForms();

    form.Action("actMsgManager")->setEnabled(true);   // as while logged in
    form.Action("actMsgManager")->trigger();
    QPointer<talvane::windows::TMessagesManagerForm> manager = talvane::windows::MessagesManagerForm();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->isVisible());
    delete manager.data();
}

// The tools menu opens the download manager in a tab of the browser strip, one at a time;
// the file menu's close entry hides the window.
TEST_F(MainFormTest, TheToolsMenuOpensTheDownloadManagerInATabAndCloseHidesTheWindow)
{
    TMainForm& form = Make();
    form.show();
    QAction* action = form.Action("actDownloader");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("资源下载器"));
    action->trigger();
    QPointer<talvane::windows::TDownloadForm> manager = talvane::windows::DownloadForm();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->isWindow()) << "inside a tab, not a window of its own";
    auto* tabs = form.findChild<talvane::shell::TBrowserTabs*>();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(tabs->DownloadTab());
    EXPECT_EQ(tabs->Strip()->SelectedTab(), tabs->DownloadTab());
    const size_t count = tabs->Strip()->Tabs().size();
    action->trigger();
    EXPECT_EQ(talvane::windows::DownloadForm(), manager.data()) << "the open one comes up again";
    EXPECT_EQ(tabs->Strip()->Tabs().size(), count);

    QAction* close = form.Action("actClose");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), QStringLiteral("关闭(&Z)"));
    close->trigger();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(manager) << "closing only hides the window";
}

// The chat windows plug their openers into the main window; the entries they show stay queued
// for them to take.
TEST_F(MainFormTest, QueuedMessagesOpenThePluggedChatWindows)
{
    namespace st = talvane::conversation;
    TMainForm& form = Make();
    std::vector<std::string> opened;
    form.Windows.OpenTalkingForm = [&](const std::string& login) { opened.push_back("chat " + login); };
    form.Windows.OpenTeamTalkingForm = [&](int32_t team) { opened.push_back("team " + std::to_string(team)); };
    form.Windows.OpenSMSForm = [&](const std::string& login) { opened.push_back("sms " + login); };
    const struct {
        std::string Key;
        std::string Opened;
    } cases[] = {
        { "10002", "chat 10002" },
        { st::TeamMessageKey(40), "team 40" },
        { st::SMSMessageKey("10003"), "sms 10003" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        opened.clear();
        form.UnreadQueue().Clear();
        form.UnreadQueue().Add(c.Key, st::TNotReadAddFriend {});
        form.ReadNewestUnread();
        EXPECT_EQ(opened, std::vector<std::string> { c.Opened });
        EXPECT_EQ(form.UnreadQueue().Count(), 1u);
    }
}

TEST_F(MainFormTest, TheWindowFollowsTheSessionFromThePanelToTheProfileAndBack)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "3:1" }));
    TMainForm& form = Make();
    form.show();
    talvane::shell::TLoginPanel* panel = form.LoginPanelWidget();
    ASSERT_TRUE(panel);
    const std::string title = "Ostrelo";
    auto unLoing = [&] { return title + " - " + form.Texts()["StrUnLoing"]; };

    // Logged out: the panel covers the pages, no profile band, the session commands are off.
    EXPECT_TRUE(form.LoginPanel()->isVisible());
    EXPECT_FALSE(form.WorkArea()->isVisible());
    EXPECT_FALSE(form.OwnProfileStrip()->isVisible());
    EXPECT_EQ(tray_->hint, unLoing());
    EXPECT_FALSE(form.Action("actLogout")->isEnabled());
    EXPECT_FALSE(panel->PresenceAction("actBusy")->isEnabled());
    EXPECT_TRUE(panel->PresenceAction("actOffline")->isChecked());

    // A cached piece of an incoming file, long forgotten: the post-login load clears it.
    const std::string cache = run_->Home() + "Users/10001/CacheFiles/";
    std::filesystem::create_directories(cache);
    std::ofstream(cache + "old.DATA") << "x";
    std::filesystem::last_write_time(cache + "old.DATA",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    std::ofstream(cache + "new.DATA") << "x";

    ASSERT_TRUE(LogInFromThePanel(form, "10001"));
    ASSERT_TRUE(WaitUntil([&] { return form.TalvaneClient().Session().MyUser() && !tray_->hint.empty()
                                    && tray_->hint.find("10001") != std::string::npos; }, 5000))
        << tray_->hint;

    // Logged in: pages and profile band shown, the name and the tray hint from the own user.
    EXPECT_FALSE(form.LoginPanel()->isVisible());
    EXPECT_TRUE(form.WorkArea()->isVisible());
    EXPECT_TRUE(form.OwnProfileStrip()->isVisible());
    EXPECT_EQ(tray_->hint, title + " - " + form.OwnProfileStrip()->Texts().Name.Hint);
    EXPECT_NE(form.OwnProfileStrip()->NameButton()->text().toStdString().find("10001"), std::string::npos);
    EXPECT_TRUE(form.Action("actLogout")->isEnabled());
    EXPECT_TRUE(panel->PresenceAction("actBusy")->isEnabled());
    EXPECT_TRUE(panel->PresenceAction("actOnline")->isChecked());
    EXPECT_EQ(form.WorkArea()->ActivePageIndex(), 0);
    EXPECT_FALSE(std::filesystem::exists(cache + "old.DATA"));
    EXPECT_TRUE(std::filesystem::exists(cache + "new.DATA"));
    // The session keeps what arrives; the end of the session releases it.
    form.UnreadQueue().Add(std::string(40, '_') + "AddFriend_", talvane::conversation::TNotReadAddFriend {});

    // Logged out from the File menu: back to the panel, the session's lists emptied.
    form.Action("actLogout")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return form.LoginPanel()->isVisible(); }, 10000));
    EXPECT_FALSE(form.OwnProfileStrip()->isVisible());
    EXPECT_TRUE(form.UnreadQueue().Empty());
    EXPECT_EQ(tray_->hint, unLoing());
    EXPECT_TRUE(panel->PresenceAction("actOffline")->isChecked());
    EXPECT_EQ(panel->LoginNameBox()->text(), QString("10001"));
    EXPECT_TRUE(Boxes().empty());
}

// The post-login load runs a part a turn. A session that ends between two parts leaves the
// rest undone (no list shown for a session that is gone), and the next login loads whole; a
// list that arrives again between two parts starts the load over and it ends once.
TEST_F(MainFormTest, APostLoginLoadCutByALogoutOrAListAgainEndsRight)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "6:1" }));
    TMainForm& form = Make();
    form.show();
    talvane::TTalvaneClient& client = form.TalvaneClient();
    auto load = client.Contacts().OnGettedFriendList;
    ASSERT_TRUE(load);
    int loaded = 0;
    form.OnFriendListLoaded = [&](TMainForm&) { ++loaded; };

    // The session ends in the load's part that shows the list, before the parts after it.
    talvane::shell::TContactPages& pages = form.ContactPages();
    auto built = pages.OnViewsBuilt;
    bool cut = false;
    pages.OnViewsBuilt = [&] {
        if (built)
            built();
        if (!cut) {
            cut = true;
            client.Session().Logout();
        }
    };
    // The login starts and its load is cut: wait for the cut itself, since a busy machine may
    // take longer than any fixed time to build the views.
    EXPECT_FALSE(LogInFromThePanel(form, "10001", 0));
    ASSERT_TRUE(WaitUntil([&] { return cut; }));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(form.FriendListLoaded());
    EXPECT_TRUE(form.LoginPanel()->isVisible());

    // The next login loads whole; a list handed over twice in one turn loads once.
    client.Contacts().OnGettedFriendList = [&](talvane::TTalvaneClient& c) {
        load(c);
        load(c);
    };
    ASSERT_TRUE(LogInFromThePanel(form, "10001"));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(loaded, 1);
    ASSERT_TRUE(pages.ContactTree());
    EXPECT_TRUE(WaitUntil([&] { return pages.ContactTree()->GetEmployeeCount() == int(client.Contacts().Friends().Count()) - 1; }))
        << pages.ContactTree()->GetEmployeeCount() << " of " << client.Contacts().Friends().Count() - 1;
    EXPECT_FALSE(form.LoginPanel()->isVisible());
}

// Hot keys another program holds (a second copy on the same desktop): the login says so in
// the log and a short notice that waits for nobody, and the session goes on; a key the user
// picks that is taken is refused with a box, as the user is there to pick another.
TEST_F(MainFormTest, TakenHotKeysAtLoginGiveANoticeAndTheSessionGoesOn)
{
    class TakenHotKeys : public platform::IHotKeys {
    public:
        bool Register(int id, unsigned, uint32_t key) override
        {
            asked.emplace_back(id, key);
            return false;
        }
        void Unregister(int) override { }
        std::vector<std::pair<int, uint32_t>> asked;
    };
    ASSERT_TRUE(run_->StartServer({}));
    platform::LogCapture log(platform::LogLevel::Info);
    auto keys = std::make_unique<TakenHotKeys>();
    TakenHotKeys* taken = keys.get();
    talvane::shell::TMainFormOptions o;
    o.HotKeys = std::move(keys);
    o.WatchPower = false;
    o.WatchDevices = false;
    auto tray = std::make_unique<RecordingTray>();
    tray_ = tray.get();
    o.Tray = std::move(tray);
    form_ = std::make_unique<TMainForm>(std::move(o));
    TMainForm& form = *form_;
    form.show();
    ASSERT_TRUE(LogInFromThePanel(form, "10001")) << log.Dump();

    // Both keys were asked for and refused: each a log line naming it, the last one's notice.
    ASSERT_EQ(taken->asked.size(), 2u);
    for (const auto& [id, key] : taken->asked) {
        const std::string refused = talvane::shell::HotKeyRefusedText(key);
        EXPECT_TRUE(log.Has("shell", "hot key Alt + " + std::string(1, char(key)) + " not registered: " + refused))
            << log.Dump("shell");
    }
    EXPECT_EQ(talvane::ui::LastNotice().toStdString(), talvane::shell::HotKeyRefusedText(taken->asked.back().second));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(Boxes().empty()) << "a box at login waits for an answer";
    EXPECT_TRUE(form.TalvaneClient().Session().Logined());
    EXPECT_TRUE(form.WorkArea()->isVisible());

    // The user picks a key that is taken: told in a box, and the choice is kept for later.
    form.SetReadMessageHotKey('Q');
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, talvane::shell::HotKeyRefusedText('Q'));
    EXPECT_EQ(taken->asked.back(), std::make_pair(int(talvane::shell::hkReadMessage), uint32_t('Q')));
}

// Logged in against the loopback server: the friend list reaches the contact pages, the
// history is open; a message for a closed window waits in the queue with the friend's row and
// the tray flashing; the tray opens the chat window, which takes it and notes it in the
// recent-messages tab; logging out closes the history.
TEST_F(MainFormTest, FriendsReachTheContactPagesAndMessagesWaitForTheirChatWindow)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "40:1" }));
    run_->SaveAutoLogin("10001", "123456");
    TMainForm& form = Make();
    form.OpenMainForm();
    ASSERT_TRUE(WaitUntil([&] { return form.FriendListLoaded(); }));
    talvane::TTalvaneClient& client = form.TalvaneClient();
    talvane::shell::TContactPages& pages = form.ContactPages();
    EXPECT_EQ(pages.parentWidget(), form.ContactsPage());
    // The style file's tree holds every friend but oneself once its views are built.
    ASSERT_TRUE(pages.ContactTree());
    EXPECT_TRUE(WaitUntil([&] { return pages.ContactTree()->GetEmployeeCount() == int(client.Contacts().Friends().Count()) - 1; }))
        << pages.ContactTree()->GetEmployeeCount() << " of " << client.Contacts().Friends().Count() - 1;
    ASSERT_TRUE(form.DBHistory().Active());
    EXPECT_EQ(form.DBHistory().FileName(), talvane::history::TTalvaneDBHistory::FileNameFor("10001"));

    std::string peer;
    for (const auto& entry : client.Contacts().Friends())
        if (entry.Object->LoginName != client.Session().LoginName()) {
            peer = entry.Object->LoginName;
            break;
        }
    ASSERT_FALSE(peer.empty());
    ASSERT_TRUE(client.Chat().OnReceivedMessage);
    auto message = std::make_unique<talvane::TTalvaneMessage>(peer, "10001", "\"Arial\", 9, [], [clBlack]", "hello");
    message->SendDateTime = 46000.5;
    client.Chat().OnReceivedMessage(client, std::move(message));
    ASSERT_EQ(form.UnreadQueue().Count(), 1u);
    EXPECT_EQ(form.UnreadQueue().KeyAt(0), peer);
    EXPECT_TRUE(form.Tray().Flashing());
    // It flashes the peer's picture (the default head without a cached one) and the blank.
    EXPECT_NE(std::find(tray_->pictures.begin(), tray_->pictures.end(), talvane::shell::TTrayPicture::UserMessage), tray_->pictures.end());
    for (auto kind : { talvane::shell::TTrayPicture::UserMessage, talvane::shell::TTrayPicture::TeamMessage, talvane::shell::TTrayPicture::ShortMessage,
             talvane::shell::TTrayPicture::SystemMessage, talvane::shell::TTrayPicture::Request })
        EXPECT_FALSE(form.UnreadTrayPicture(kind).pixmap(16, 16).isNull()) << int(kind);
    auto* person = pages.ContactTree()->FindEmployee(QString::fromStdString(peer));
    ASSERT_TRUE(person);
    EXPECT_TRUE(person->ImageFlashing());
    // Stored as it came.
    EXPECT_EQ(form.DBHistory().GetMessages(-1, "10001", 10, 1, 0, 0, peer).RecordCount, 1);

    // The tray opens the peer's window; once its view is ready it takes the message.
    form.ReadNewestUnread();
    talvane::conversation::TTalkingForm* window = talvane::conversation::FindTalkingForm(peer);
    ASSERT_TRUE(window);
    EXPECT_TRUE(WaitUntil([&] { return form.UnreadQueue().Empty(); }, 30000));
    EXPECT_FALSE(person->ImageFlashing());
    // What the window showed is in the recent-messages tab, keyed by the peer.
    ASSERT_TRUE(WaitUntil([&] { return form.RecentMessages()->count() == 1; }));
    EXPECT_EQ(form.RecentMessages()->item(0)->data(Qt::UserRole).toString().toStdString(), peer);
    EXPECT_TRUE(form.RecentMessages()->item(0)->text().endsWith("\nhello"));
    // A flood leaves the newest thirty, newest last.
    for (int i = 0; i < 100; ++i)
        form.ChatHost().AddRecentMessageItem(false, peer, "m" + std::to_string(i), "peer", 46000.5);
    ASSERT_TRUE(WaitUntil([&] { return form.RecentMessages()->item(form.RecentMessages()->count() - 1)->text().endsWith("\nm99"); }));
    EXPECT_EQ(form.RecentMessages()->count(), 30);
    EXPECT_TRUE(form.RecentMessages()->item(0)->text().endsWith("\nm70"));
    EXPECT_FALSE(form.RecentMessages()->item(0)->icon().isNull());

    // Opening from the contact row finds the same window.
    pages.Windows.OpenTalkingForm(peer);
    EXPECT_EQ(talvane::conversation::GetTalkingFormCount(), 1);

    // The row's video entry opens the window and runs its video action once the view is ready:
    // the client is asked for the talk (this test program has no media library, so it refuses).
    talvane::conversation::CloseAllTalkingForms();
    platform::LogCapture talkLog(platform::LogLevel::Info);
    pages.Windows.TalkingFormAction(peer, "video");
    window = talvane::conversation::FindTalkingForm(peer);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntil([&] { return window->IsViewReady(); }, 30000));
    if (window->spbVideo->isEnabled())
        EXPECT_TRUE(WaitUntil([&] { return talkLog.Has("talk", "a talk with " + peer + " refused"); })) << talkLog.Dump();

    client.Session().Logout();
    EXPECT_TRUE(WaitUntil([&] { return !form.DBHistory().Active(); }));
}

// The latest contacts at login come from the history of earlier sessions: who wrote to the own
// login, each once, never oneself, someone who is no friend too (as the client's temporary
// user); a message of the session moves its sender to the top (a turn later, with those of
// others meanwhile in the order they wrote); a login as someone else starts from that
// account's history, not the last account's rows.
TEST_F(MainFormTest, TheLatestContactsComeFromTheHistoryAtLoginAndFollowTheSession)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "5:1" }));
    {
        talvane::history::TTalvaneDBHistory history;
        const std::string file = talvane::history::TTalvaneDBHistory::FileNameFor("10001");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        history.Open(file, "10001");
        for (const char* sender : { "100003", "ghost", "100001", "10001", "100003" })
            ASSERT_TRUE(history.AddMessage(-1, sender, "10001", 46000.5, "", "hello"));
        ASSERT_TRUE(history.AddMessage(-1, "100004", "someone-else", 46000.5, "", "not to me"));
        history.Close();
    }
    auto rows = [this] {
        std::vector<std::string> logins;
        const auto& items = form_->ContactPages().LatestListView()->Items();
        for (int i = 0; i < items.Count(); ++i)
            logins.push_back(items.Get(i).toStdString());
        return logins;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    TMainForm& form = Make();
    form.show();
    ASSERT_TRUE(LogInFromThePanel(form, "10001"));
    EXPECT_EQ(sorted(rows()), (std::vector<std::string> { "100001", "100003", "ghost" }));

    talvane::TTalvaneClient& client = form.TalvaneClient();
    const std::vector<std::string> before = rows();
    const std::string bottom = before.back();
    auto receive = [&](const std::string& from, double sendTime) {
        auto m = std::make_unique<talvane::TTalvaneMessage>(from, "10001", "\"Arial\", 9, [], [clBlack]", "again");
        m->SendDateTime = sendTime;
        client.Chat().OnReceivedMessage(client, std::move(m));
    };
    // The rows move on a later turn, once for all who wrote meanwhile.
    receive(bottom, 46001.5);
    ASSERT_TRUE(WaitUntil([&] { return rows().front() == bottom; }));
    EXPECT_EQ(rows().size(), 3u);
    // The server's information on the new sender is in before its message: a change of state
    // or name sorts a row moved to the top back into its place, and an answer arriving after
    // the move would do just that.
    auto answers = std::make_shared<int>(0);
    auto& users = client.Users();
    users.OnUserInformationReady = [answers, before = users.OnUserInformationReady](
                                       talvane::TTalvaneClient& c, talvane::TTalvaneUser& u) {
        if (before)
            before(c, u);
        *answers += u.LoginName == "100002";
    };
    users.GetUserInformation("100002", true);
    ASSERT_TRUE(WaitUntil([&] { return *answers > 0; }));
    receive("100002", 46001.6);
    ASSERT_TRUE(WaitUntil([&] { return rows().front() == "100002"; }));
    EXPECT_EQ(rows().size(), 4u);
    // Several peers interleaved in one turn: the page ends as if each message moved its row.
    const std::string middle = rows()[2], last = rows()[3];
    receive(last, 46001.7);
    receive(middle, 46001.8);
    receive(last, 46001.9);
    receive("100002", 46002.0);
    receive(middle, 46002.1);
    ASSERT_TRUE(WaitUntil([&] { return rows().front() == middle; }));
    EXPECT_EQ(rows(), (std::vector<std::string> { middle, "100002", last, bottom }));

    // A note left for the next turn when the account logs out is not the next account's.
    receive(middle, 46002.2);

    form.Action("actLogout")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return form.LoginPanel()->isVisible() && !client.Session().Logined(); }, 10000));
    ASSERT_TRUE(LogInFromThePanel(form, "10002"));
    EXPECT_TRUE(rows().empty());
}

// Logging in as someone else in the same program: the teams are the new login's alone (the
// server seats 10001 in team 1001, not 10002), the home page goes into the tab the last login
// opened (no second tab for it), and a contact filter typed across the change stays on its
// page and finds the new login's friends; clearing it opens a page again.
TEST_F(MainFormTest, ALoginAsSomeoneElseKeepsTeamsTabsAndTheFilterToThatLogin)
{
    ASSERT_TRUE(run_->StartServer({ "--org", "5:1", "--teams", "1", "--team-members", "1" }));
    TMainForm& form = Make();
    form.show();
    ASSERT_TRUE(LogInFromThePanel(form, "10001"));
    talvane::shell::TContactPages& pages = form.ContactPages();
    talvane::ui::TTalvaneContacterListView* teams = pages.TeamListView();
    ASSERT_TRUE(WaitUntil([&] { return teams->Items().Count() == 1; })) << teams->Items().Count();
    EXPECT_EQ(teams->Items().Get(0), QStringLiteral("1001"));
    ASSERT_TRUE(WaitUntil([&] { return form.BrowserTabs()->Strip()->Tabs().size() == 2; }))
        << form.BrowserTabs()->Strip()->Tabs().size() << " tabs";
    // Friends of both logins hold "10000" in their login names.
    pages.FilterEdit()->setText(QStringLiteral("10000"));
    ASSERT_TRUE(WaitUntil([&] { return pages.SearchListView()->Items().Count() > 0; }));
    ASSERT_TRUE(pages.ActivePage() == talvane::contacts::TContactPage::Fixed(talvane::contacts::TPageKind::Search));

    form.Action("actLogout")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return form.LoginPanel()->isVisible() && !form.TalvaneClient().Session().Logined(); }, 10000));
    ASSERT_TRUE(LogInFromThePanel(form, "10002"));
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(teams->Items().Count(), 0) << "a team of the last login is listed";
    EXPECT_EQ(form.BrowserTabs()->Strip()->Tabs().size(), 2u) << "the home page opened in a tab of its own again";
    EXPECT_TRUE(pages.ActivePage() == talvane::contacts::TContactPage::Fixed(talvane::contacts::TPageKind::Search))
        << "the filter's page is not the one open";
    EXPECT_TRUE(WaitUntil([&] { return pages.SearchListView()->Items().Count() > 0; })) << "the filter found nothing";

    pages.FilterEdit()->setText(QString());
    const int open = pages.Navigator()->ActiveGroupIndex();
    ASSERT_GE(open, 0) << "no page is open";
    EXPECT_TRUE(pages.Navigator()->Groups().Bar(open)->GroupVisible()) << "the open page is a hidden one";
    EXPECT_FALSE(pages.ActivePage() == talvane::contacts::TContactPage::Fixed(talvane::contacts::TPageKind::Search));
    form.TalvaneClient().Session().Logout();
}

