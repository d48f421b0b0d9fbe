// The language-file translator over a test window holding every kind of widget it handles:
// captions, hints, texts, items, columns, tab pages, actions, escapes, missing keys and fonts.
#include "platform/IniFile.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneRadioGroup.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "platform/Encoding.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// A widget that translates itself: records what it was handed.
class TOwnTranslation : public QWidget, public ILanguageTranslatable {
public:
    using QWidget::QWidget;
    // Proves that a widget with its own translation is handed the window's section, not one named
    // after itself. The key starts with the object name "own" that TTestForm gives it, so renaming
    // the widget there means changing the key here and in the test's file.
    void TranslateLanguage(const TTalvaneMultiLanguage& t, const platform::IniFile& file, const std::string& section) override
    {
        seenSection = section;
        seenValue = file.ReadString(section, "own.Value");
        // The widget asks for the language font itself. The tests check it at 11 points after one
        // file and at 8 after a second.
        t.ApplyLanguageFont(this);
    }
    std::string seenSection, seenValue;
};

} // namespace

// The class name doubles as the section name: the translator reports Section() as "TTestForm", and
// the files written below use [TTestForm]. Q_OBJECT in a .cpp file also needs the .moc include at
// the end.
class TTestForm : public QWidget {
    Q_OBJECT
public:
    TTestForm()
    {
        setWindowTitle("design caption");
        // Gives a widget its object name and returns it with its exact type, so creation, naming
        // and storing fit on one line. The object name is the part of a key before the first dot,
        // as in "lbName.Caption".
        auto named = [this](auto* w, const char* name) {
            w->setObjectName(name);
            return w;
        };
        lbName = named(new QLabel("design label", this), "lbName");
        lbBlankHint = named(new QLabel("x", this), "lbBlankHint");
        lbBlankHint->setToolTip("design hint");
        // No file in these tests has a key for this label, so both its text and its hint must come
        // through a load unchanged.
        lbMissing = named(new QLabel("keep me", this), "lbMissing");
        lbMissing->setToolTip("keep hint");
        imgLogo = named(new QLabel(this), "imgLogo");
        // The label needs a real picture: setting a text on a QLabel drops its pixmap, so a
        // translator that wrote a caption here would be noticed.
        QPixmap pm(4, 4);
        pm.fill(Qt::red);
        imgLogo->setPixmap(pm);
        btOK = named(new TTalvaneButton("OK", this), "btOK");
        sbFile = named(new TTalvaneSpeedButton(this), "sbFile");
        tbTool = named(new QToolButton(this), "tbTool");
        sibSend = named(new TTalvaneSingleImageButton(this), "sibSend");
        edName = named(new QLineEdit("design text", this), "edName");
        cbAuto = named(new QCheckBox("auto", this), "cbAuto");
        rbOne = named(new QRadioButton("one", this), "rbOne");
        gbBox = named(new QGroupBox("group", this), "gbBox");
        pnlTop = named(new QFrame(this), "pnlTop");
        mmNote = named(new QPlainTextEdit("memo", this), "mmNote");
        cbxSearch = named(new TComboBoxEx(this), "cbxSearch");
        lvUsers = named(new QTreeWidget(this), "lvUsers");
        // Three columns and two rows, because the file names columns 0 and 2 and row 1 only. The
        // ones left out show that an index reaches its own cell and no other.
        lvUsers->setColumnCount(3);
        lvUsers->setHeaderLabels({ "c0", "c1", "c2" });
        lvUsers->addTopLevelItem(new QTreeWidgetItem(QStringList { "i0" }));
        lvUsers->addTopLevelItem(new QTreeWidgetItem(QStringList { "i1" }));
        cbShow = named(new QComboBox(this), "cbShow");
        cbShow->addItems({ "a", "b", "c" });
        // A filled combo box starts at index 0, so choosing 1 lets the test tell a kept choice
        // from one reset when the items are replaced.
        cbShow->setCurrentIndex(1);
        cbKeep = named(new QComboBox(this), "cbKeep");
        cbKeep->addItems({ "x", "y" });
        cbKeep->setCurrentIndex(1);
        pcPages = named(new QTabWidget(this), "pcPages");
        // Created without a parent because addTab gives the page to the tab widget, which owns it
        // from then on.
        tsFirst = named(new QWidget, "tsFirst");
        pcPages->addTab(tsFirst, "first");
        mbMain = named(new QMenuBar(this), "mbMain");
        miFile = named(new QMenu("file", this), "miFile");
        acOpen = named(new QAction("open", this), "acOpen");
        miFile->addAction(acOpen);
        own = named(new TOwnTranslation(this), "own");
        rgMode = named(new TRadioGroup(this), "rgMode");
        // Two items here and three in the language file: the choice at index 1 has to survive a
        // list of another length.
        rgMode->SetItems({ "a", "b" });
        rgMode->SetItemIndex(1);
    }
    // These pointers own nothing. The widgets, the menu and the action hang below the form in Qt's
    // object tree and go with it.
    QLabel *lbName, *lbBlankHint, *lbMissing, *imgLogo;
    TTalvaneButton* btOK;
    TTalvaneSpeedButton* sbFile;
    QToolButton* tbTool;
    TTalvaneSingleImageButton* sibSend;
    QLineEdit* edName;
    QCheckBox* cbAuto;
    QRadioButton* rbOne;
    QGroupBox* gbBox;
    QFrame* pnlTop;
    QPlainTextEdit* mmNote;
    TComboBoxEx* cbxSearch;
    QTreeWidget* lvUsers;
    QComboBox *cbShow, *cbKeep;
    QTabWidget* pcPages;
    QWidget* tsFirst;
    QMenuBar* mbMain;
    QMenu* miFile;
    QAction* acOpen;
    TOwnTranslation* own;
    TRadioGroup* rgMode;
};

namespace {

class Translator : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built. The plain TEST cases for
    // the text functions build no widgets and do without this fixture.
    static void SetUpTestSuite() { uitest::App(); }
    // Writes a language file as shipped: GBK, CRLF line ends.
    std::string WriteLanguage(const std::string& name, const std::string& utf8)
    {
        std::string crlf;
        // Working byte by byte is fine in UTF-8, where a line feed byte is never part of a longer
        // character. Pass text with bare "\n" ends: an existing "\r\n" would become "\r\r\n".
        for (char c : utf8) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        // Returns the path to hand to LoadLanguage. The name matters beyond the file system, since
        // the translator reports it as the language: "CHT" gives Languages/CHT.ini and Language()
        // "CHT".
        return folder_.Write("Languages/" + name + ".ini", platform::Utf8ToGbk(crlf));
    }
    uitest::TempFolder folder_;
};

TEST(UnescapeLanguageText, Escapes)
{
    // The inputs are doubly escaped: "\\n" in the source is a backslash and an n, as a language
    // file holds them, while "\r\n" in the results is the two real control characters.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "\\s进度\\s", " 进度 " },
        { "a\\nb", "a\r\nb" },
        { "\\n\\n", "\r\n\r\n" },
        { "\\S\\N", "\\S\\N" },        // case-sensitive
        { "c:\\\\new", "c:\\\r\new" }, // every "\n" counts, even after another backslash
        { "\\", "\\" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeLanguageText(c.in), c.out) << c.in;
    // The display form ends lines with a bare line feed, where the unescaped form has CR LF.
    EXPECT_EQ(LanguageDisplayText("a\\nb").toStdString(), "a\nb");
}

TEST(DelimitedText, SplitsAtCommasAndBlanksOutsideQuotes)
{
    struct {
        const char* text;
        QStringList items;
    } cases[] = {
        { "a,b,c", { "a", "b", "c" } },
        { "  a , b ", { "a", "b" } },
        { "one two", { "one", "two" } },            // a blank separates too
        { "\"one two\",x", { "one two", "x" } },
        { "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
        { "a,", { "a", "" } },                      // a trailing comma adds an empty item
        { "a,,b", { "a", "", "b" } },
        { "", {} },
        { "是,否", { "是", "否" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedText(QString::fromUtf8(c.text)), c.items) << c.text;
    // Chosen for what joining has to protect: a blank and a comma, which both separate items, a
    // quote mark, and an empty item at the end. Only the round trip is checked, not how the joined
    // text looks.
    const QStringList items { "plain", "with blank", "com,ma", "quo\"te", "" };
    EXPECT_EQ(SplitDelimitedText(JoinDelimitedText(items)), items);
    // A NUL ends the text (a radio group's items once hung the window that read them).
    EXPECT_EQ(SplitDelimitedText(QString::fromUtf8("a,b\0c", 5)), QStringList({ "a", "b" }));
}

TEST_F(Translator, EveryKindItHandles)
{
    // "\\n" reaches the file as backslash and n, while "\n" ends the line. Left without keys on
    // purpose are lbMissing, cbKeep, column 1 and row 0. The items of cbShow are separated by
    // escaped line breaks, those of rgMode by commas with one item in quotes.
    const std::string file = WriteLanguage("CHT",
        "# \\n is a line break\n# \\s is a blank\n"
        "[Font]\nCharset=134\nName=WenQuanYi Micro Hei\nSize=11\n"
        "[TTestForm]\n"
        ".Caption = 测试窗口\n"
        "lbName.Caption=姓名：\\s\n"
        "lbName.Hint=两行\\n提示\n"
        "lbBlankHint.Hint=   \n"
        "imgLogo.Hint=标志\n"
        "btOK.Caption=确定\n"
        "sbFile.Caption=文件\n"
        "sbFile.Hint=发送文件\n"
        "tbTool.Caption=工具\n"
        "sibSend.Caption=发送\n"
        "edName.Text=默认\n"
        "edName.Hint=输入姓名\n"
        "cbAuto.Caption=自动登录\n"
        "rbOne.Caption=第一\n"
        "gbBox.Caption=分组\n"
        "pnlTop.Hint=面板\n"
        "mmNote.Text=第一行\\n第二行\n"
        "cbxSearch.Text=搜索\n"
        "lvUsers.Columns[0].Caption=帐号\n"
        "lvUsers.Columns[2].Caption=状态\n"
        "lvUsers.Items[1].Caption=第二项\n"
        "cbShow.Items.DelimitedText=是\\n否\\n全\u3000角\n"
        "tsFirst.Caption=常规\n"
        "tsFirst.Hint=常规设置\n"
        "miFile.Caption=文件(&F)\n"
        "acOpen.Caption=打开\n"
        "acOpen.Hint=打开文件\n"
        "own.Value=自己\n"
        "rgMode.Caption=模式\n"
        "rgMode.Items.DelimitedText=自动,\"手动 模式\",关闭\n");
    // The form is declared before the translator that points at it, so it is destroyed after it.
    TTestForm form;
    TTalvaneMultiLanguage t(&form);
    t.LoadLanguage(file);

    EXPECT_EQ(t.Language(), "CHT");
    EXPECT_EQ(t.Section(), "TTestForm");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("测试窗口"));
    EXPECT_EQ(form.lbName->text(), QStringLiteral("姓名： "));
    EXPECT_EQ(form.lbName->toolTip(), QStringLiteral("两行\n提示"));
    EXPECT_TRUE(form.lbBlankHint->toolTip().isEmpty());   // a blank hint shows nothing
    EXPECT_EQ(form.lbMissing->text(), QStringLiteral("keep me"));
    EXPECT_EQ(form.lbMissing->toolTip(), QStringLiteral("keep hint"));
    EXPECT_FALSE(form.imgLogo->pixmap().isNull());      // a picture keeps its picture
    EXPECT_EQ(form.imgLogo->toolTip(), QStringLiteral("标志"));
    EXPECT_EQ(form.btOK->text(), QStringLiteral("确定"));
    EXPECT_EQ(form.sbFile->text(), QStringLiteral("文件"));
    EXPECT_EQ(form.sbFile->toolTip(), QStringLiteral("发送文件"));
    EXPECT_EQ(form.tbTool->text(), QStringLiteral("工具"));
    EXPECT_EQ(form.sibSend->text(), QStringLiteral("发送"));
    EXPECT_EQ(form.edName->text(), QStringLiteral("默认"));
    EXPECT_EQ(form.edName->toolTip(), QStringLiteral("输入姓名"));
    EXPECT_EQ(form.cbAuto->text(), QStringLiteral("自动登录"));
    EXPECT_EQ(form.rbOne->text(), QStringLiteral("第一"));
    EXPECT_EQ(form.gbBox->title(), QStringLiteral("分组"));
    EXPECT_EQ(form.pnlTop->toolTip(), QStringLiteral("面板"));
    EXPECT_EQ(form.mmNote->toPlainText(), QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(form.cbxSearch->currentText(), QStringLiteral("搜索"));
    EXPECT_EQ(form.lvUsers->headerItem()->text(0), QStringLiteral("帐号"));
    // Column 1 has no key and keeps its design caption between two translated neighbours.
    EXPECT_EQ(form.lvUsers->headerItem()->text(1), QStringLiteral("c1"));
    EXPECT_EQ(form.lvUsers->headerItem()->text(2), QStringLiteral("状态"));
    EXPECT_EQ(form.lvUsers->topLevelItem(0)->text(0), QStringLiteral("i0"));
    EXPECT_EQ(form.lvUsers->topLevelItem(1)->text(0), QStringLiteral("第二项"));
    ASSERT_EQ(form.cbShow->count(), 3);
    EXPECT_EQ(form.cbShow->itemText(0), QStringLiteral("是"));
    EXPECT_EQ(form.cbShow->itemText(1), QStringLiteral("否"));
    EXPECT_EQ(form.cbShow->itemText(2), QStringLiteral("全 角"));   // the full-width space becomes a blank
    // The three items were replaced, yet the choice made in the constructor stands: index 1 was
    // "b" and is now the second translated item.
    EXPECT_EQ(form.cbShow->currentIndex(), 1);
    // A combo box without its key keeps its items and choice.
    ASSERT_EQ(form.cbKeep->count(), 2);
    EXPECT_EQ(form.cbKeep->currentIndex(), 1);
    // Caption and hint of a page are keyed by the page's object name, tsFirst, but are shown by
    // the tab widget, so they are read from there.
    EXPECT_EQ(form.pcPages->tabText(0), QStringLiteral("常规"));
    EXPECT_EQ(form.pcPages->tabToolTip(0), QStringLiteral("常规设置"));
    EXPECT_EQ(form.miFile->title(), QStringLiteral("文件(&F)"));
    EXPECT_EQ(form.acOpen->text(), QStringLiteral("打开"));
    EXPECT_EQ(form.acOpen->toolTip(), QStringLiteral("打开文件"));
    EXPECT_EQ(form.own->seenSection, "TTestForm");
    EXPECT_EQ(form.own->seenValue, "自己");
    EXPECT_EQ(form.rgMode->title(), QStringLiteral("模式"));
    EXPECT_EQ(form.rgMode->Items(), (QStringList { "自动", "手动 模式", "关闭" }));
    EXPECT_EQ(form.rgMode->ItemIndex(), 1);
    // Fonts: the window, the widgets and the hint font.
    EXPECT_EQ(t.FontCharset(), 134);
    EXPECT_EQ(form.font().pointSize(), 11);
    EXPECT_EQ(form.font().family(), QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_EQ(form.lbName->font().pointSize(), 11);
    EXPECT_EQ(form.own->font().pointSize(), 11);
    // The hint font belongs to the whole application, not to this form, so it stays set after the
    // test ends.
    EXPECT_EQ(QToolTip::font().pointSize(), 11);
}

TEST_F(Translator, MissingFileKeepsDesignTextsAndDefaultFont)
{
    TTestForm form;
    // Taken before the load, since the desktop's family differs between machines and cannot be
    // written down here.
    const QString family = form.font().family();
    TTalvaneMultiLanguage t(&form);
    // Nothing writes this file. The language name still comes from the path, and the font falls
    // back to the values checked below.
    t.LoadLanguage(folder_.Path() + "Languages/None.ini");
    EXPECT_EQ(t.Language(), "None");
    EXPECT_EQ(t.FontName(), QStringLiteral("Default"));
    EXPECT_EQ(t.FontSize(), 9);
    EXPECT_EQ(t.FontCharset(), 1);
    EXPECT_EQ(form.font().family(), family);   // "Default" keeps the desktop's family
    EXPECT_EQ(form.font().pointSize(), 9);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("design caption"));
    EXPECT_EQ(form.lbName->text(), QStringLiteral("design label"));
    EXPECT_EQ(form.edName->text(), QStringLiteral("design text"));
    EXPECT_EQ(form.cbShow->count(), 3);
    EXPECT_EQ(form.lvUsers->headerItem()->text(2), QStringLiteral("c2"));
}

TEST_F(Translator, ASecondFileTranslatesAgainFontsIncluded)
{
    const std::string first = WriteLanguage("CHT", "[Font]\nName=DejaVu Sans\nSize=12\n[TTestForm]\nlbName.Caption=一\n");
    // Differs from the first file in two ways: it has no font name, and it adds a key for btOK,
    // whose design text "OK" the first load leaves alone.
    const std::string second = WriteLanguage("ENU", "[Font]\nSize=8\n[TTestForm]\nlbName.Caption=one\nbtOK.Caption=Okay\n");
    TTestForm form;
    TTalvaneMultiLanguage t(&form);
    t.LoadLanguage(first);
    EXPECT_EQ(form.lbName->text(), QStringLiteral("一"));
    EXPECT_EQ(form.font().pointSize(), 12);
    t.LoadLanguage(second);
    EXPECT_EQ(t.Language(), "ENU");
    EXPECT_EQ(form.lbName->text(), QStringLiteral("one"));
    EXPECT_EQ(form.btOK->text(), QStringLiteral("Okay"));
    EXPECT_EQ(form.font().pointSize(), 8);
    // The first load set 12 points on the window and its widgets. Checking widgets as well as the
    // window shows that those sizes do not stick when the second file asks for 8.
    EXPECT_EQ(form.lbName->font().pointSize(), 8);
    EXPECT_EQ(form.btOK->font().pointSize(), 8);
    EXPECT_EQ(form.own->font().pointSize(), 8);
}

// Every window loads its texts as it opens: a load that changes no font must not make the
// window's widgets resolve their fonts again, while a widget with a design font of its own
// still takes the language's family and size and keeps its style.
TEST_F(Translator, ALoadThatChangesNoFontLeavesTheWidgetsFontsAlone)
{
    const std::string file = WriteLanguage("CHT", "[Font]\nName=DejaVu Sans\nSize=12\n[TTestForm]\nlbName.Caption=一\n");
    TTestForm form;
    // Styled as the chat window is: a style sheet makes every font set on a widget count.
    form.setStyleSheet(QStringLiteral("QFrame#pnlTop { border: 1px solid gray; }"));
    // Gives the button a font of its own, so it no longer simply follows the window. 15 points
    // differs from the file's 12, and bold is the style that must remain.
    QFont bold = form.btOK->font();
    bold.setBold(true);
    bold.setPointSize(15);
    form.btOK->setFont(bold);
    TTalvaneMultiLanguage t(&form);
    t.LoadLanguage(file);
    EXPECT_EQ(form.btOK->font().pointSize(), 12);
    EXPECT_EQ(form.btOK->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(form.btOK->font().bold());
    EXPECT_EQ(form.lbName->font().pointSize(), 12);

    struct TFontChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison adds 1 for a font change and 0 for other events. Returning false lets
            // each event go on to its widget, so counting does not alter what happens.
            count += e->type() == QEvent::FontChange;
            return false;
        }
    } changes;
    // Installed after the first load, whose font changes are expected and must not be counted. The
    // form needs its own call because findChildren returns descendants only.
    form.installEventFilter(&changes);
    for (QWidget* w : form.findChildren<QWidget*>())
        w->installEventFilter(&changes);
    t.LoadLanguage(file);
    // Qt delivers a font change while the font is being set, so the count is complete as soon as
    // the load returns, with no event loop run.
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(form.lbName->text(), QStringLiteral("一"));
    EXPECT_EQ(form.btOK->font().pointSize(), 12);
}

TEST_F(Translator, SkinnedWindowsTranslateThroughTheirOwnTranslator)
{
    const std::string file = WriteLanguage("CHT", "[TTalvaneSkinForm]\n.Caption=皮肤窗口\n");
    TTalvaneSkinForm form;
    form.resize(300, 200);
    // Here the window is asked to load the file, with no translator made by the test. The section
    // is again the class name, and the key ".Caption", with nothing before the dot, means the
    // window itself.
    form.LoadLanguage(file);
    EXPECT_EQ(form.Language(), "CHT");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("皮肤窗口"));
    // Checked apart from the window title, because the skinned form reports the caption it shows
    // separately.
    EXPECT_EQ(form.ShownCaption(), QStringLiteral("皮肤窗口"));
}

// The shipped language file holds every key the controls of this library read.
TEST(ShippedLanguage, HoldsTheKeysOfTheControls)
{
    platform::IniFile ini;
    // An assertion, not an expectation: without the file, each check below would fail and hide the
    // real cause.
    ASSERT_TRUE(ini.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    EXPECT_EQ(ini.ReadString("Font", "Name"), "宋体");
    EXPECT_EQ(ini.ReadString("Font", "Size"), "9");
    EXPECT_EQ(ini.ReadString("Font", "Charset"), "0");
    // Streaming the key into the message tells which one is absent, as the loop would otherwise
    // report the same line for each.
    for (const char* key : { "btOK.Caption", "btCancel.Caption" })
        EXPECT_TRUE(ini.HasKey("TMyInputBoxForm", key)) << key;
    for (const char* key : { "btOK.Caption", "btCancel.Caption", "btYes.Caption", "btNo.Caption" })
        EXPECT_TRUE(ini.HasKey("TTalvaneMessageBoxForm", key)) << key;
}

} // namespace

#include "ui_translator_test.moc"
