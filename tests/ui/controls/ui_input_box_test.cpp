// The input box: OK (also Enter) takes the edited text, Esc and the close button keep the
// initial one; caption and prompt win over the language file; the length limit counts GBK
// bytes; the main window's skin name without "MainForm" picks the skin.
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QTest>
#include <QPointer>
#include <QTimer>

#include <fstream>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// Types text as keys carrying characters (QTest maps only ASCII keys).
void Type(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

class InputBox : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
    void TearDown() override { SetMainFormLookProvider({}); }

    // Opens MyInputBox, does `act` on it and waits for its answer: OK and the text, or not OK
    // and the initial text.
    static std::pair<bool, std::string> Run(const std::function<void(TMyInputBoxForm&)>& act, const std::string& initial = "旧名字",
        int maxLength = 0)
    {
        bool answered = false;
        std::optional<std::string> text;
        MyInputBox("标题", "提示：", initial, maxLength, [&](std::optional<std::string> t) {
            answered = true;
            text = std::move(t);
        });
        // It returned at once, the box open.
        EXPECT_FALSE(answered);
        auto* form = qobject_cast<TMyInputBoxForm*>(QApplication::activeModalWidget());
        if (!form) {
            ADD_FAILURE() << "no input box";
            return { false, initial };
        }
        QPointer<TMyInputBoxForm> alive(form);
        act(*form);
        uitest::PumpUntil([&] { return answered && alive.isNull(); }, 2000);
        EXPECT_TRUE(answered);
        EXPECT_TRUE(alive.isNull()) << "a closed box frees itself";
        return { text.has_value(), text.value_or(initial) };
    }
};

TEST_F(InputBox, OkEnterEscAndClose)
{
    auto [ok, text] = Run([](TMyInputBoxForm& f) {
        f.EditInput->setText(QStringLiteral("新名字"));
        f.btOK->click();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "新名字");
    // Enter in the edit: OK is the default button.
    std::tie(ok, text) = Run([](TMyInputBoxForm& f) {
        f.EditInput->setText(QStringLiteral("回车"));
        QTest::keyClick(f.EditInput, Qt::Key_Return);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "回车");
    // Esc cancels and keeps the initial text.
    std::tie(ok, text) = Run([](TMyInputBoxForm& f) {
        f.EditInput->setText(QStringLiteral("丢弃"));
        QTest::keyClick(f.EditInput, Qt::Key_Escape);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "旧名字");
    // Cancel and the frame's close button likewise.
    std::tie(ok, text) = Run([](TMyInputBoxForm& f) {
        f.EditInput->setText(QStringLiteral("丢弃"));
        f.btCancel->click();
    });
    EXPECT_EQ(text, "旧名字");
    std::tie(ok, text) = Run([](TMyInputBoxForm& f) {
        f.EditInput->setText(QStringLiteral("丢弃"));
        const QPoint close = f.FrameLayout().CloseButton.center();
        uitest::SendMouse(f, QEvent::MouseButtonPress, close, Qt::LeftButton);
        uitest::SendMouse(f, QEvent::MouseButtonRelease, close, Qt::LeftButton);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "旧名字");
}

// A box asked for by a window goes with that window, and no answer reaches it.
TEST_F(InputBox, OwnerGoingClosesTheBoxWithoutAnAnswer)
{
    auto* owner = new QObject;
    int answers = 0;
    MyInputBox("标题", "提示：", "", 0, [&](std::optional<std::string>) { ++answers; }, owner);
    QPointer<QWidget> form = QApplication::activeModalWidget();
    ASSERT_TRUE(form);
    delete owner;
    uitest::PumpUntil([&] { return form.isNull(); }, 2000);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(answers, 0);
}

// A handler in the box's place takes each call with its answer, to give at once or later.
TEST_F(InputBox, HandlerTakesEveryCallUntilCleared)
{
    std::vector<std::optional<std::string>> answers;
    auto record = [&answers](std::optional<std::string> t) { answers.push_back(std::move(t)); };
    {
        uitest::InputRecorder inputs(std::string("新备注"));
        MyInputBox("标题", "提示：", "旧", 50, record);
        inputs.Hold = true;
        MyInputBox("标题2", "提示2", "", 0, record);
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_TRUE(inputs.AnswerOldest(std::nullopt));
        ASSERT_EQ(inputs.Calls.size(), 2u);
        EXPECT_EQ(inputs.Calls[0].Caption, "标题");
        EXPECT_EQ(inputs.Calls[0].Initial, "旧");
        EXPECT_EQ(inputs.Calls[0].MaxLength, 50);
        EXPECT_EQ(inputs.Calls[1].Prompt, "提示2");
    }
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>> { std::string("新备注"), std::nullopt }));
    // The recorder is gone: the real box opens again.
    MyInputBox("标题", "提示：", "", 0, record);
    QPointer<QWidget> form = QApplication::activeModalWidget();
    ASSERT_TRUE(qobject_cast<TMyInputBoxForm*>(form.data()));
    form->close();
    uitest::PumpUntil([&] { return form.isNull(); }, 2000);
    EXPECT_EQ(answers.size(), 3u);
}

TEST_F(InputBox, CaptionAndPromptWinOverTheLanguageFile)
{
    uitest::TempFolder folder;
    const std::string file = folder.Write("CHT.ini",
        platform::Utf8ToGbk("[TMyInputBoxForm]\r\n.Caption=翻译标题\r\nlbHint.Caption=翻译提示\r\nbtOK.Caption=好\r\n"));
    SetMainFormLookProvider([file] {
        TMainFormLook look;
        look.LanguageFile = file;
        return look;
    });
    TMyInputBoxForm form;
    EXPECT_EQ(form.btOK->text(), QStringLiteral("好"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("翻译标题"));
    form.Setup("给定标题", "给定提示", "", 0);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("给定标题"));
    EXPECT_EQ(form.lbHint->text(), QStringLiteral("给定提示"));
    EXPECT_EQ(form.Language(), "CHT");
    EXPECT_FALSE(form.Sizeable());
    EXPECT_TRUE(form.FrameLayout().MinButton.isEmpty());
    // The shipped file's captions.
    SetMainFormLookProvider({});
    TMyInputBoxForm shipped;
    EXPECT_EQ(shipped.btOK->text(), QStringLiteral("确定"));
    EXPECT_EQ(shipped.btCancel->text(), QStringLiteral("取消"));
}

TEST_F(InputBox, LengthLimitCountsGbkBytes)
{
    TMyInputBoxForm form;
    form.Setup("t", "p", "一二三四五六", 6);   // 12 bytes cut to 6
    EXPECT_EQ(form.EditInput->text(), QStringLiteral("一二三"));
    form.EditInput->clear();
    Type(form.EditInput, QStringLiteral("ab中文字"));
    EXPECT_EQ(form.EditInput->text(), QStringLiteral("ab中文"));
    form.Setup("t", "p", "", 0);
    Type(form.EditInput, QString(300, QChar('x')));
    EXPECT_EQ(form.EditInput->text().size(), 300);
}

TEST_F(InputBox, TakesTheMainWindowsSkinAndColour)
{
    const struct {
        const char* main;
        const char* dialog;
    } names[] = { { "XpMainForm", "Xp" }, { "mainformVista", "Vista" }, { "MAINFORMXpMainForm", "Xp" }, { "Xp", "Xp" } };
    for (const auto& n : names)
        EXPECT_EQ(DialogSkinName(n.main), n.dialog) << n.main;

    SetMainFormLookProvider([] {
        TMainFormLook look;
        look.SkinName = "XpMainForm";
        look.UIMainColor = RGBColor(200, 40, 40);
        return look;
    });
    TMyInputBoxForm xp;
    EXPECT_EQ(xp.SkinName(), "Xp");
    EXPECT_EQ(xp.FormColor(), 0xEEE9EBu);   // Xp keeps its form colour
    EXPECT_NE(xp.btOK->Picture(TTalvaneButton::Left, TButtonState::Normal),
        TTalvaneButton().Picture(TTalvaneButton::Left, TButtonState::Normal));   // the buttons are tinted
    // A skin the dialog cannot find leaves the default one.
    SetMainFormLookProvider([] {
        TMainFormLook look;
        look.SkinName = "GoneMainForm";
        return look;
    });
    platform::LogCapture log;
    TMyInputBoxForm fallback;
    EXPECT_EQ(fallback.SkinName(), "Vista");
    EXPECT_TRUE(log.Has("ui", "skin Gone")) << log.Dump();
}

} // namespace
