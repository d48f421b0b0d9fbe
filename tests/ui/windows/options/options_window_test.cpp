// The options window under Qt's offscreen platform, over a real client and real settings
// files: the page list and the start page, the login-bound pages without a session, every
// page whole in its window in both skins, every caption from the language file, the apply cycle through the confirmation (yes, no, a
// refused display name, a box's mnemonic with Enter typed right behind), the proxy type's
// port, the hot-key edits and the hidden password.
#include "ui/windows/options/OptionsFrm.h"
#include "ui/windows/options/OptionsWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/net/TalvaneProxy.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneUser.h"
#include "platform/BackgroundWrites.h"
#include "platform/IniFile.h"
#include "platform/XmlDocument.h"
#include "store/settings/MainSettings.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Each test gets its own client and settings and starts without a session; LogIn adds one where
// the test needs it. Message boxes never wait for a user: the handler records each call in boxes_
// and answers it with answer_, so a test sets answer_ first and looks at boxes_ afterwards.
class OptionsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget, so this comes ahead of
        // everything else.
        uitest::App();
        // A fixed work area keeps the result independent of the screen the test runs on.
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        client_ = &h_.MakeClient();
        settings_ = std::make_unique<settings::TMainSettings>(h_.Folder(), client_->MachineString);
        settings_->LoadDefaultConfig();
        settings_->LoadAutoUpdateConfig();
        // The host is shared by the whole program. Clearing it first drops hooks left from before,
        // and the new ones capture this fixture, so TearDown has to clear them again.
        TOptionsWindowsHost& host = OptionsWindowsHost();
        host = {};
        host.Client = [this] { return client_; };
        host.Settings = [this] { return settings_.get(); };
        ui::SetMessageBoxHandler([this](const ui::TMessageBoxCall& call, ui::TBoxAnswer answer) {
            boxes_.push_back(call);
            // The answer arrives before the handler returns, so a click that raises a box has its
            // reply by the time click() is back. Only a Yes/No box gets answer_; any other gets
            // Ok.
            if (answer) answer(call.Buttons == ui::TBoxButtons::YesNo ? answer_ : ui::TBoxResult::Ok);
        });
    }
    // The order matters: the form closes while its hooks still reach a live client and settings,
    // then the callbacks that capture this fixture go, and last the pending writes are finished
    // before the members are destroyed.
    void TearDown() override
    {
        CloseOptionsForm();
        ui::SetMessageBoxHandler({});
        OptionsWindowsHost() = {};
        platform::FlushWrites();
    }
    void LogIn()
    {
        ASSERT_TRUE(h_.StartSession(server_, "10001", std::string(36, '1'), false));
        // The user carries the same number as the session, so this entry is the client's own user,
        // and its display name is what the personal page shows.
        auto me = std::make_unique<TTalvaneUser>("10001", client_);
        me->DisplayName = "Alice";
        TClientStateForTests::Friends(*client_).Add("10001", std::move(me));
        settings::TAfterLoginContext after;
        // The user folder is asked for after StartSession, because LoadAfterLogin reads the
        // settings that belong to this login.
        after.UserFolder = client_->Settings().GetUserFolder();
        after.LoginName = "10001";
        settings_->LoadAfterLogin(after);
    }
    // Looks a control up by its object name and its class, so a control of another type under the
    // same name fails too. A miss is recorded with the name and returns null.
    template <class W>
    W* Find(TOptionsForm& form, const char* name)
    {
        W* w = form.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string Attribute(const std::string& path, const std::string& element, const std::string& attribute)
    {
        // Settings files are written in the background; without the flush this could read the file
        // as it was before the last save.
        platform::FlushWrites();
        platform::XmlDocument doc;
        doc.LoadFromFile(path);
        return doc.Root().Child(element).Attribute(attribute).value_or("");
    }

    // Members are destroyed from the last to the first, so the settings go before the client's
    // owner and the server outlives both. client_ only points at what h_ holds.
    loopback::TLoopbackServer server_;
    testsupport::TClientUnderTest h_;
    TTalvaneClient* client_ = nullptr;
    std::unique_ptr<settings::TMainSettings> settings_;
    std::vector<ui::TMessageBoxCall> boxes_;
    ui::TBoxResult answer_ = ui::TBoxResult::Yes;
};

TEST_F(OptionsWindow, OpensAtItsPageOnceAndGatesTheSessionPages)
{
    TOptionsForm* form = ShowOptionsForm(6);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->CurrentPage(), 6);
    EXPECT_EQ(form->LVOptions->topLevelItemCount(), 13);
    EXPECT_EQ(form->lbOptionIndex->text(), QStringLiteral(" 连接"));
    // The page number asked for counts only when the window is created; the second call hands back
    // the same form, still on page 6.
    EXPECT_EQ(ShowOptionsForm(11), form) << "a second opener finds the open window";
    EXPECT_EQ(form->CurrentPage(), 6) << "which keeps its page";
    EXPECT_FALSE(form->ApplyEnabled());
    // Without a session only the general, update, connection and window pages are enabled here.
    // The hot-key and auto-response pages are missing from the table because single controls on
    // them are checked below.
    struct Case {
        const char* page;
        bool enabled;
    } cases[] = { { "tsPersonalSet", false }, { "tsGeneralSet", true }, { "tsHintAndSoundSet", false },
        { "tsReceiveFileSet", false }, { "tsAutoUpdate", true }, { "tsSafe", false }, { "tsConnectSet", true },
        { "tsPersonalExInformation", false }, { "tsWindowSet", true }, { "tsWebPanelsSet", false },
        { "tsAddFriendConfigs", false } };
    for (const Case& c : cases) EXPECT_EQ(Find<QWidget>(*form, c.page)->isEnabled(), c.enabled) << c.page;
    // A control under a disabled parent also counts as disabled. The check that tsHotKeySet itself
    // is enabled shows that this button is switched off on its own account.
    EXPECT_FALSE(Find<QRadioButton>(*form, "rbUserDefaultHotKey1")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(*form, "cbAutoResponse")->isEnabled());
    EXPECT_TRUE(Find<QWidget>(*form, "tsHotKeySet")->isEnabled()) << "only its eight controls need a session";
    EXPECT_EQ(Find<QLineEdit>(*form, "edProxyPassword")->echoMode(), QLineEdit::Password);
}

// What is wrong with a page as it is laid out now: a scroll bar, a control outside what the
// page shows or squeezed below its least size, a text cut short, a mnemonic shown as "&", a
// read-only field that looks as if it took typing.
static std::vector<std::string> PageFaults(QWidget* page)
{
    std::vector<std::string> found;
    // A scroll area holds its widget inside a viewport, so the area is two parents above the page.
    auto* scroll = qobject_cast<QScrollArea*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr);
    if (!scroll)
        return { "no scroll area" };
    if (scroll->verticalScrollBar()->isVisible() || scroll->horizontalScrollBar()->isVisible())
        found.push_back("the page scrolls: it needs " + std::to_string(page->minimumSizeHint().width()) + "x"
            + std::to_string(page->minimumSizeHint().height()) + ", it has " + std::to_string(scroll->width()) + "x"
            + std::to_string(scroll->height()));
    // The viewport is what a user sees of the page, so positions are compared in its coordinates.
    QWidget* shown = scroll->viewport();
    auto name = [](QWidget* w) { return w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString(); };
    // Gives the text as drawn: "&&" is parked as a control character while the single marks are
    // removed, then put back as one "&". So "&A && B" becomes "A & B".
    auto plain = [](QString text) {
        text.replace(QLatin1String("&&"), QLatin1String("\x01"));
        text.remove(QLatin1Char('&'));
        return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    };
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // isVisibleTo ignores whether the window itself is on screen and leaves out just what is
        // hidden within the page. Names starting with "qt_" belong to Qt's own inner widgets.
        if (!w->isVisibleTo(page) || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // The parts of composite controls are the control's business (the card preview too).
        QWidget* parent = w->parentWidget();
        // The walk starts at the parent, so the card preview itself is still checked while
        // everything inside it is skipped, however deep.
        bool inCard = false;
        for (QWidget* up = parent; up && up != page; up = up->parentWidget())
            inCard = inCard || up->objectName() == QLatin1String("cardPreview");
        if (inCard)
            continue;
        // Skips the inner edit of a spin or combo box and whatever lies in a nested scroll area,
        // whose contents sit one level further down in its viewport. The page's own controls pass,
        // since the page's parent is the viewport and not the scroll area.
        if (qobject_cast<QSpinBox*>(parent) || qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractScrollArea*>(parent)
            || (parent && qobject_cast<QAbstractScrollArea*>(parent->parentWidget())))
            continue;
        const QRect r(w->mapTo(shown, QPoint()), w->size());
        if (!shown->rect().contains(r))
            found.push_back(name(w) + " outside the page");
        // The least size a layout keeps: the control's own least where it set one.
        QSize least = w->minimumSizeHint();
        // A minimum set on the control replaces the hint for that direction alone: with a hint of
        // 60 and a set width of 20, a control 30 wide is not squeezed.
        if (w->minimumWidth() > 0)
            least.setWidth(w->minimumWidth());
        if (w->minimumHeight() > 0)
            least.setHeight(w->minimumHeight());
        if (w->width() < least.width() || w->height() < least.height())
            found.push_back(name(w) + " squeezed");
        const QFontMetrics fm = w->fontMetrics();
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            // A QLabel turns "&" into an underline only when it has a buddy; without one the sign
            // itself is drawn.
            if (l->text().contains(QLatin1Char('&')) && !l->buddy())
                found.push_back(name(w) + " shows its mnemonic");
            const QString text = l->buddy() ? plain(l->text()) : l->text();
            // A wrapped label runs out of height, a single line runs out of width, so each is
            // measured in its own direction.
            if (l->wordWrap() ? l->heightForWidth(l->width()) > l->height() : fm.horizontalAdvance(text) > l->contentsRect().width())
                found.push_back(name(w) + " cut short");
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            // The size hint of a check box or radio button includes its mark and the gap beside
            // it. Other buttons are measured by their text plus 8 pixels for the edges.
            const bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
            if ((box ? b->sizeHint().width() : fm.horizontalAdvance(plain(b->text())) + 8) > b->width())
                found.push_back(name(w) + " cut short");
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (fm.horizontalAdvance(g->title()) + 16 > g->width())
                found.push_back(name(w) + " title cut short");
        } else if (auto* e = qobject_cast<QLineEdit*>(w); e && e->isReadOnly() && e->isEnabled()) {
            // A disabled field is left out; an enabled one that takes no typing must not have the
            // white ground of an editable field.
            if (e->palette().color(QPalette::Base) == QColor(Qt::white))
                found.push_back(name(w) + " looks editable");
        }
    }
    return found;
}

// Every page whole in the window's fixed size, in both skins, with a session's values.
TEST_F(OptionsWindow, EveryPageFitsItsWindowInBothSkins)
{
    LogIn();
    client_->Services().WebSearchEnabled = true;   // the add-friend page is listed
    // Set before the form opens, so that the receive page is laid out with paths in its fields and
    // not with empty ones.
    settings_->ReceiveFile.RecvFileDir = "/home/zhangsan/接收的文件/";
    settings_->ReceiveFile.CacheDir = "/home/zhangsan/.cache/ostrelo/";
    settings_->ReceiveFile.UseCacheDir = true;
    TOptionsWindowsHost& host = OptionsWindowsHost();
    host.LoggedIn = [] { return true; };
    // The position is the page number: "tsConnectSet" stands at 6 and "tsHotKeySet" at 8, the
    // numbers other tests open. A new page needs its name here at the same place, or the loop over
    // kOptionsPageCount would read past the end.
    const char* const pages[] = { "tsPersonalSet", "tsGeneralSet", "tsHintAndSoundSet", "tsReceiveFileSet", "tsAutoUpdate",
        "tsSafe", "tsConnectSet", "tsPersonalExInformation", "tsHotKeySet", "tsWindowSet", "tsWebPanelsSet", "tsAutoResponse",
        "tsAddFriendConfigs" };
    for (const char* skin : { "Vista", "Xp" }) {
        // The provider is called after this statement has ended, so it keeps its own copy of the
        // skin pointer. It is set before the form is made, which then opens in that skin.
        ui::SetMainFormLookProvider([skin] {
            ui::TMainFormLook look;
            look.SkinName = std::string(skin) + "MainForm";
            return look;
        });
        TOptionsForm* form = ShowOptionsForm(0);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->width(), 538);
        for (int i = 0; i < options::kOptionsPageCount; ++i) {
            SCOPED_TRACE(std::string(skin) + " " + pages[i]);
            form->ShowPage(i);
            QWidget* page = Find<QWidget>(*form, pages[i]);
            ASSERT_TRUE(page);
            // The layout settles while events run, so a page gets up to 300 ms to become free of
            // faults. What remains after that is reported fault by fault.
            uitest::PumpUntil([&] { return PageFaults(page).empty(); }, 300);
            for (const std::string& fault : PageFaults(page))
                ADD_FAILURE() << fault;
        }
        // The three buttons lie outside the pages, so PageFaults does not see them and they are
        // checked against the form.
        for (QWidget* b : { (QWidget*)form->btOK, (QWidget*)form->btCancel, (QWidget*)form->btApply })
            EXPECT_TRUE(form->contentsRect().contains(QRect(b->mapTo(form, QPoint()), b->size())));
        CloseOptionsForm();
        // ShowOptionsForm hands back a window that is still open, so the next skin has to wait
        // until the old form is gone.
        uitest::PumpUntil([] { return OptionsForm() == nullptr; }, 2000);
    }
    // The look provider is not among the things TearDown resets, so it is put back here for the
    // tests that follow.
    ui::SetMainFormLookProvider({});
}

TEST_F(OptionsWindow, EveryCaptionComesFromTheLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    for (const std::string& key : TOptionsForm::TextKeys()) EXPECT_TRUE(file.HasKey("TOptionsForm", key)) << key;
    for (const char* key : { "StrHint", "StrError" }) EXPECT_TRUE(file.HasKey("TMainForm", key)) << key;
    TOptionsForm* form = ShowOptionsForm(0);
    ASSERT_NE(form, nullptr);
    // Counts the captions compared, so that the test cannot pass because the search found hardly
    // any controls.
    int checked = 0;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const std::string name = w->objectName().toStdString();
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        else continue;
        // lbOptionIndex has no caption of its own: it shows the title of the current page.
        if (name.empty() || name.rfind("qt_", 0) == 0 || name == "lbOptionIndex" || name == "imgHead") continue;
        if (name == "cbAutoStart" || name == "cbShowMainFormOnStart") continue;   // built from two texts
        // The key is the object name with ".Caption" behind it, such as "cbAutoUpdate.Caption". A
        // new control with a text therefore needs its entry in the language file.
        EXPECT_TRUE(file.HasKey("TOptionsForm", name + ".Caption")) << name << " " << text.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 100);
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(file.HasKey("TOptionsForm", "LVOptions.Items[" + std::to_string(i) + "].Caption"));
    // The program runs on a Linux desktop: the option names no other system.
    const QString autorun = Find<QCheckBox>(*form, "cbAutoStart")->text();
    EXPECT_TRUE(autorun.startsWith(QStringLiteral("当我登录时自动运行 "))) << autorun.toStdString();
    EXPECT_FALSE(autorun.contains(QStringLiteral("Windows"))) << autorun.toStdString();
}

TEST_F(OptionsWindow, ApplyAsksThenSavesAndNoKeepsItOpen)
{
    TOptionsForm* form = ShowOptionsForm(4);
    ASSERT_NE(form, nullptr);
    QCheckBox* update = Find<QCheckBox>(*form, "cbAutoUpdate");
    // The test works from whatever value was loaded, so it does not depend on the default.
    const bool was = update->isChecked();
    update->click();
    EXPECT_TRUE(form->ApplyEnabled());

    answer_ = ui::TBoxResult::No;
    // The form may be deleted when it closes. QPointer then turns null, so the check after OK()
    // never touches a dead object.
    QPointer<TOptionsForm> alive(form);
    form->OK();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_.back().Buttons, ui::TBoxButtons::YesNo);
    EXPECT_EQ(boxes_.back().Text, "保存所做的修改吗");
    EXPECT_TRUE(alive && alive->isVisible()) << "No keeps the window open";
    EXPECT_TRUE(form->ApplyEnabled());
    // After No the file must still hold the old value, not just the settings in memory.
    EXPECT_EQ(Attribute(h_.Folder() + "AutoUpdateConfig.XML", "AutoUpdate", "Value"), was ? "True" : "False");

    answer_ = ui::TBoxResult::Yes;
    // Apply takes the same route with Yes: the change reaches both the file and the settings
    // object, and the button goes off because nothing is left to save.
    form->btApply->click();
    EXPECT_FALSE(form->ApplyEnabled());
    EXPECT_EQ(Attribute(h_.Folder() + "AutoUpdateConfig.XML", "AutoUpdate", "Value"), was ? "False" : "True");
    EXPECT_EQ(settings_->AutoUpdate.AutoUpdate, !was);
}

// A box's mnemonic and an Enter right behind it, as a busy window takes both in one go: the
// box has changed before OK looks for changes, so OK asks to save them.
TEST_F(OptionsWindow, AnEnterTypedBehindAMnemonicFindsTheBoxChanged)
{
    LogIn();
    TOptionsForm* form = ShowOptionsForm(2);
    ASSERT_NE(form, nullptr);
    form->activateWindow();
    // Shortcuts work only in the active window, and activation arrives through the event loop,
    // hence the wait before the first key.
    ASSERT_TRUE(uitest::PumpUntil([&] { return QApplication::activeWindow() == form; }, 5000));
    QCheckBox* online = Find<QCheckBox>(*form, "cbShowHintOnOnline");
    const bool was = online->isChecked();
    // With No the window stays, so the box can still be read after OK has run.
    answer_ = ui::TBoxResult::No;
    QTest::keyClick(form, Qt::Key_U, Qt::AltModifier);
    // No events are pumped between the two keys. A box that changed its state only later, from the
    // event loop, would still look unchanged when OK compares.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_NE(online->isChecked(), was);
    ASSERT_EQ(boxes_.size(), 1u) << "OK closed the window as if nothing had changed";
    EXPECT_EQ(boxes_[0].Text, "保存所做的修改吗");
}

TEST_F(OptionsWindow, ADisplayNameWithAFullStopIsRefusedBeforeTheQuestion)
{
    LogIn();
    TOptionsForm* form = ShowOptionsForm(0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Find<QLineEdit>(*form, "edDisplayName")->text(), QStringLiteral("Alice"));
    Find<QLineEdit>(*form, "edDisplayName")->setText("A.B");
    // A second, valid change beside the bad name: it must not bring up the question to save
    // either.
    Find<QCheckBox>(*form, "cbShareCamera")->click();
    form->btApply->click();
    // One box, with only an Ok button: the refusal comes instead of the question, and the changes
    // stay pending.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Buttons, ui::TBoxButtons::Ok);
    EXPECT_NE(boxes_[0].Text.find("昵称中不能出现下列任何字符之一"), std::string::npos);
    EXPECT_TRUE(form->ApplyEnabled());
}

TEST_F(OptionsWindow, ProxyTypeSetsItsPortAndTheStoredPortWinsOnLoad)
{
    // Set before the form opens. 3128 differs from the port that a choice of type fills in, so the
    // check below can tell the stored port from a preset one.
    client_->Proxy().SetProxyType(ptHttp);
    client_->Proxy().SetPort(3128);
    TOptionsForm* form = ShowOptionsForm(6);
    ASSERT_NE(form, nullptr);
    QSpinBox* port = Find<QSpinBox>(*form, "edProxyPort");
    QComboBox* type = Find<QComboBox>(*form, "cbProxyType");
    EXPECT_EQ(type->currentIndex(), 2);
    EXPECT_EQ(port->value(), 3128) << "the stored port, not the type's";
    EXPECT_TRUE(Find<QLineEdit>(*form, "edProxyDomain")->isEnabled()) << "HTTP takes a domain";
    // Choosing a type by hand does replace the port: index 1 brings 1080 and switches the domain
    // off. Index 0 switches the address off as well.
    type->setCurrentIndex(1);
    EXPECT_EQ(port->value(), 1080);
    EXPECT_FALSE(Find<QLineEdit>(*form, "edProxyDomain")->isEnabled());
    type->setCurrentIndex(0);
    EXPECT_FALSE(Find<QLineEdit>(*form, "edProxyAddress")->isEnabled());
    EXPECT_TRUE(form->ApplyEnabled());
}

TEST_F(OptionsWindow, HotKeyEditsTakeOneUpperCaseLetter)
{
    LogIn();
    // With these letters the page opens on the default choice, and the edit for a letter of one's
    // own stays disabled until the custom button is chosen.
    settings_->HotKeys.ReadMessage = 'X';
    settings_->HotKeys.CopyScreen = 'S';
    TOptionsForm* form = ShowOptionsForm(8);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(Find<QRadioButton>(*form, "rbUserDefaultHotKey1")->isChecked());
    EXPECT_FALSE(form->edCopyScreenHotKey->isEnabled());
    Find<QRadioButton>(*form, "rbUserCustomCopyScreenHotKey1")->click();
    EXPECT_TRUE(form->edCopyScreenHotKey->isEnabled());
    // The rows run in turn on the same edit, so each starts from the letter before it: "q" shows
    // as "Q", Backspace and "5" leave "Q", and "W" replaces it instead of being added.
    struct Key {
        int key;
        const char* text;
        const char* shown;
    } keys[] = { { Qt::Key_Q, "q", "Q" }, { Qt::Key_Backspace, "\b", "Q" }, { Qt::Key_5, "5", "Q" }, { Qt::Key_W, "W", "W" } };
    for (const Key& k : keys) {
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, QString::fromLatin1(k.text));
        // Sent straight to the edit, so the test needs neither focus nor an active window.
        QCoreApplication::sendEvent(form->edCopyScreenHotKey, &press);
        EXPECT_EQ(form->edCopyScreenHotKey->text(), QString::fromLatin1(k.shown)) << k.text;
    }
    EXPECT_EQ(form->edHotKey->text(), QString()) << "the other edit is left alone";
    const options::TOptionsValues v = form->ReadPages();
    EXPECT_FALSE(v.HotKeys.CopyDefault);
    // The second argument is the default letter and the third the typed one. CopyDefault is false
    // here, so 'W' is saved and not 'S'.
    EXPECT_EQ(options::HotKeyToSave(v.HotKeys.CopyDefault, 'S', v.HotKeys.CopyKey), uint32_t('W'));
}

} // namespace
