// The web-tab editor under Qt's offscreen platform, opened from the options window over a real
// client and real settings files: every caption from the language file; POST and the login
// choice enabling their controls; OK refused with the first failing check's note; a field
// typed in a wrong format refused; a panel added through the editor reaching WebPanels.XML
// by the apply cycle; a server panel whose fixed parts cannot be edited.
#include "ui/windows/options/AddWebTabFrm.h"
#include "ui/windows/options/OptionsFrm.h"
#include "ui/windows/options/OptionsWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneUser.h"
#include "platform/BackgroundWrites.h"
#include "platform/IniFile.h"
#include "store/settings/MainSettings.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/LanguageFileQtTexts.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Runs the web-tab editor against a logged-in client and one panel named "News", added as if the
// server had sent it. SetUp hooks the options window to the client and settings through
// OptionsWindowsHost and sends message boxes to boxes_, so a test can click through refusals and
// compare the notes afterwards. The fixture tests open the options form, call EditWebTab, drive
// the editor's controls directly, then read the result from the list, the form's values or the
// reloaded file. The two WebTabEditorTexts tests do without the fixture, as they look at captions
// and Qt's own texts.
class WebTabEditorWindow : public ::testing::Test {
protected:
    // The order matters: the session must be up before the user folder is asked for, and the login
    // load needs that folder and the login name. Defaults are loaded first, so the login load
    // works on filled settings.
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        client_ = &h_.MakeClient();
        settings_ = std::make_unique<settings::TMainSettings>(h_.Folder(), client_->MachineString);
        settings_->LoadDefaultConfig();
        TOptionsWindowsHost& host = OptionsWindowsHost();
        // The host is one shared object reached by reference, so it is emptied before this test's
        // callbacks go in.
        host = {};
        host.Client = [this] { return client_; };
        host.Settings = [this] { return settings_.get(); };
        host.Effects.BuildWebPanelTabs = [this] { ++builds_; };
        // Answers at once with Yes or Ok, so no box waits for a person. The text is kept even when
        // the caller passed no answer callback, which is why answer is tested before the call.
        ui::SetMessageBoxHandler([this](const ui::TMessageBoxCall& call, ui::TBoxAnswer answer) {
            boxes_.push_back(call.Text);
            if (answer)
                answer(call.Buttons == ui::TBoxButtons::YesNo ? ui::TBoxResult::Yes : ui::TBoxResult::Ok);
        });
        ASSERT_TRUE(h_.StartSession(server_, "10001", std::string(36, '1'), false));
        auto me = std::make_unique<TTalvaneUser>("10001", client_);
        me->DisplayName = "Alice";
        TClientStateForTests::Friends(*client_).Add("10001", std::move(me));
        settings::TAfterLoginContext after;
        after.UserFolder = client_->Settings().GetUserFolder();
        after.LoginName = "10001";
        settings_->LoadAfterLogin(after);
        // ISCustomWebPanel is not set here, unlike on a panel made in the editor; the last test
        // relies on the editor locking this one. Both login flags are on, so that test can see
        // them change.
        settings::TWebPanel server;
        server.Name = "News";
        server.URL = "http://news.example/";
        server.UserIMLoginName = server.UserIMPassword = true;
        settings_->WebPanels.Add(server.Name, std::make_unique<settings::TWebPanel>(server));
        // A real BMP on disk, because the editor is given a path and the saved panel must name the
        // same path.
        picture_ = h_.Folder() + "mine.bmp";
        QImage(40, 20, QImage::Format_RGB32).save(QString::fromStdString(picture_), "BMP");
    }
    // The form closes while the client and settings it reads through the host still exist. Then
    // the callbacks that captured this fixture are dropped, and waiting writes are flushed before
    // the members are destroyed.
    void TearDown() override
    {
        CloseOptionsForm();
        ui::SetMessageBoxHandler({});
        OptionsWindowsHost() = {};
        platform::FlushWrites();
    }

    // Members are destroyed in reverse order: settings_ goes before h_, which provided its folder
    // and client, and h_ goes before the server its session was started on.
    loopback::TLoopbackServer server_;
    testsupport::TClientUnderTest h_;
    TTalvaneClient* client_ = nullptr;
    std::unique_ptr<settings::TMainSettings> settings_;
    // Texts of the message boxes in the order they were shown.
    std::vector<std::string> boxes_;
    std::string picture_;
    // Counts calls of the host's BuildWebPanelTabs effect.
    int builds_ = 0;
};

TEST(WebTabEditorTexts, EveryKeyIsInTheLanguageFile)
{
    uitest::App();
    platform::IniFile language;
    ASSERT_TRUE(language.Load(uitest::BuildProgramFolder() + "Languages/CHT.ini"));
    for (const std::string& key : TAddWebTabForm::TextKeys())
        EXPECT_TRUE(language.HasKey("TAddWebTabForm", key)) << key;
    // Built without a parent, an options window or a client: the captions need just the program
    // folder and the language file.
    TAddWebTabForm form(nullptr, uitest::BuildProgramFolder());
    form.LoadLanguage(uitest::BuildProgramFolder() + "Languages/CHT.ini");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("添加Web标签"));
    EXPECT_EQ(form.cbTabType->count(), 3);
    EXPECT_EQ(form.cbTabType->itemText(1), QStringLiteral("传统方式（标签中打开）"));
    EXPECT_EQ(form.cbShow->count(), 2);
    EXPECT_EQ(form.rbUseCustomUserAndPassword->text(), QStringLiteral("使用自定义的账号和密码"));
    EXPECT_EQ(form.btBrowse->text(), QStringLiteral("浏览..."));
    EXPECT_EQ(form.lvPostFields->headerItem()->text(0), QStringLiteral("字段名"));
    EXPECT_EQ(form.lvPostFields->headerItem()->text(1), QStringLiteral("字段值"));
}

// The picture's file dialog: its columns and a folder's type, once the program's locale and
// Qt's texts are in place (as the programs set them at their start); the locale is Chinese (China).
TEST(WebTabEditorTexts, ThePictureDialogsColumnsAndTypesSpeakChinese)
{
    uitest::App();
    // A default-constructed QLocale copies the current default, so this keeps the process-wide
    // locale for the tests that follow.
    const QLocale before;
    talvane::ui::UseChineseLocale();
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(QLocale().territory(), QLocale::China);
    EXPECT_TRUE(QLocale().toString(QDate(2026, 1, 2), QLocale::LongFormat).contains(QStringLiteral("年")));
    // What Qt's catalogue lacks comes from the language file.
    ASSERT_TRUE(talvane::ui::InstallQtTextsFromLanguageFile(uitest::BuildProgramFolder() + "Languages/CHT.ini"));
    platform::IniFile language;
    ASSERT_TRUE(language.Load(uitest::BuildProgramFolder() + "Languages/CHT.ini"));
    for (const std::string& key : talvane::ui::QtTextKeys())
        EXPECT_TRUE(language.HasKey("QtTexts", key)) << key;
    // The translations are a separate package, so their absence skips the rest instead of failing
    // it. The language file's keys have been checked by then. The locale is put back first because
    // GTEST_SKIP returns from the test.
    if (!talvane::ui::InstallQtChineseTexts()) {
        QLocale::setDefault(before);
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    }
    QFileSystemModel model;
    // The model has four columns: name, size, type and date. Looking for Latin letters finds an
    // untranslated header without fixing the exact Chinese wording.
    for (int column = 0; column < 4; ++column) {
        const QString header = model.headerData(column, Qt::Horizontal).toString();
        EXPECT_FALSE(header.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << header.toStdString();
    }
    // The temporary folder stands for any folder, as the type text does not depend on its name.
    const QString folder = QFileIconProvider().type(QFileInfo(QDir::tempPath()));
    EXPECT_EQ(folder, QStringLiteral("文件夹"));
    QLocale::setDefault(before);
}

TEST_F(WebTabEditorWindow, AddingAPanelReachesTheFileThroughApply)
{
    TOptionsForm* options = ShowOptionsForm(10);
    ASSERT_NE(options, nullptr);
    // The single row is the "News" panel from SetUp.
    ASSERT_EQ(options->lvWebTabs->topLevelItemCount(), 1);
    // true opens the editor for a new panel, false for the list's current row.
    options->EditWebTab(true);
    TAddWebTabForm* editor = options->WebTabEditor();
    ASSERT_NE(editor, nullptr);
    options->EditWebTab(true);
    EXPECT_EQ(options->WebTabEditor(), editor) << "one editor at a time";

    // GET leaves the field list off; the own login leaves the custom edits off.
    EXPECT_FALSE(editor->lvPostFields->isEnabled());
    EXPECT_FALSE(editor->edCustomUserName->isEnabled());
    EXPECT_FALSE(editor->edCustomPassword->isEnabled());
    editor->rbPost->setChecked(true);
    // This choice takes the user's own login name with a password typed here, so the name edit
    // stays off and just the password edit comes on. It is saved as UserIMLoginName true and
    // UserIMPassword false.
    editor->rbUserIMUserAndCustomPassword->setChecked(true);
    EXPECT_TRUE(editor->lvPostFields->isEnabled());
    EXPECT_TRUE(editor->btAdd->isEnabled());
    EXPECT_FALSE(editor->edCustomUserName->isEnabled());
    EXPECT_TRUE(editor->edCustomPassword->isEnabled());

    // OK refused in order, each with its note, until every check passes.
    editor->btOK->click();
    // The spaces around the name are there to be trimmed: the list row and the saved panel both
    // show it without them.
    editor->edWebTabName->setText(QStringLiteral("  我的邮箱 "));
    editor->btOK->click();
    // The [%LoginName%] mark must be stored as typed, not replaced by 10001; the reloaded URL and
    // POST field are compared with it in place.
    editor->edURL->setText(QStringLiteral("http://mail.example/?u=[%LoginName%]"));
    editor->btOK->click();
    editor->AddPicture(picture_);
    editor->btOK->click();
    // Two equals signs do not make a name and value pair, so the field is refused with its own
    // note. That makes it fifth in boxes_, between the click that misses a POST field and the
    // click that misses the password: five refused clicks and this call give six notes.
    EXPECT_FALSE(editor->AddPostField("a=b=c"));
    EXPECT_TRUE(editor->AddPostField("user=[%LoginName%]"));
    editor->btOK->click();
    editor->edCustomPassword->setText(QStringLiteral("pw"));
    EXPECT_EQ(boxes_, (std::vector<std::string> { "请输入标签名称！", "请输入网站地址！", "请选择标签图片！", "请输入POST字段信息！",
                          "格式输入错误,正确的格式为：PostFieldName=PostFieldValue", "请输入自定密码！" }));
    // The added picture is selected under a label numbered one below the entry count, so with 5
    // entries it reads Custom_4.BMP. The panel itself keeps the full path, as checked after the
    // reload.
    EXPECT_EQ(editor->cbWebTabImage->currentText(), QStringLiteral("Custom_%1.BMP").arg(editor->cbWebTabImage->count() - 1));
    editor->btOK->click();
    // Closing may need the event loop, so events are pumped for up to 5000 ms until the form no
    // longer has an editor.
    ASSERT_TRUE(uitest::PumpUntil([&] { return options->WebTabEditor() == nullptr; }, 5000)) << "the editor closes";
    ASSERT_EQ(options->lvWebTabs->topLevelItemCount(), 2);
    EXPECT_EQ(options->lvWebTabs->topLevelItem(1)->text(1), QStringLiteral("我的邮箱"));
    EXPECT_TRUE(options->ApplyEnabled());

    bool saved = false;
    // Apply reports its result through the callback, so saved turns true only on success and the
    // wait below fails otherwise.
    options->Apply([&](bool ok) { saved = ok; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return saved; }, 5000));
    EXPECT_EQ(builds_, 1);
    // The file is written in the background. Without the flush the reload could read old content,
    // and without Clear the panels in memory could hide a failed write.
    platform::FlushWrites();
    settings_->WebPanels.Clear();
    settings_->LoadWebPanels();
    const settings::TWebPanelList& read = settings_->WebPanels;
    ASSERT_EQ(read.Count(), 2u);
    const settings::TWebPanel& mine = *read.At(1);
    EXPECT_TRUE(mine.ISCustomWebPanel);
    EXPECT_EQ(mine.Name, "我的邮箱");
    EXPECT_EQ(mine.URL, "http://mail.example/?u=[%LoginName%]");
    // 1 goes with the POST button checked above.
    EXPECT_EQ(mine.NavigateType, 1);
    EXPECT_EQ(mine.PostFields, "user=[%LoginName%]");
    EXPECT_TRUE(mine.UserIMLoginName);
    EXPECT_FALSE(mine.UserIMPassword);
    EXPECT_EQ(mine.CustomPassword, "pw");
    EXPECT_EQ(mine.Image, picture_);
    // The tab type is held as text; the combo box was not touched, so it stays at its first entry.
    EXPECT_EQ(mine.TabType, "0");
}

TEST_F(WebTabEditorWindow, AServerPanelKeepsWhatTheServerSet)
{
    TOptionsForm* options = ShowOptionsForm(10);
    ASSERT_NE(options, nullptr);
    // EditWebTab(false) works on the current row, so one must be selected first.
    options->lvWebTabs->setCurrentItem(options->lvWebTabs->topLevelItem(0));
    options->EditWebTab(false);
    TAddWebTabForm* editor = options->WebTabEditor();
    ASSERT_NE(editor, nullptr);
    for (QWidget* fixed : std::initializer_list<QWidget*> { editor->edWebTabName, editor->edURL, editor->cbTabType,
             editor->rbGet, editor->rbPost, editor->cbWebTabImage, editor->btBrowse, editor->lvPostFields })
        EXPECT_FALSE(fixed->isEnabled()) << fixed->objectName().toStdString();
    EXPECT_TRUE(editor->cbShow->isEnabled());
    // The second entry means hidden: Show reads false at the end.
    editor->cbShow->setCurrentIndex(1);
    editor->rbUseCustomUserAndPassword->setChecked(true);
    editor->edCustomUserName->setText(QStringLiteral("me"));
    editor->edCustomPassword->setText(QStringLiteral("pw"));
    editor->btOK->click();
    EXPECT_TRUE(boxes_.empty()) << "a server panel needs no picture of its own";
    ASSERT_TRUE(uitest::PumpUntil([&] { return options->WebTabEditor() == nullptr; }, 5000));
    // ReadPages takes the values from the form's pages, so the edit is checked without Apply and
    // without a file.
    const options::TOptionsValues shown = options->ReadPages();
    ASSERT_EQ(shown.WebTabs.Panels.size(), 1u);
    const settings::TWebPanel& news = shown.WebTabs.Panels[0];
    EXPECT_EQ(news.URL, "http://news.example/");
    EXPECT_FALSE(news.Show);
    EXPECT_FALSE(news.UserIMLoginName);
    EXPECT_EQ(news.CustomLoginName, "me");
}

} // namespace
