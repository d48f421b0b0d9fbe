// Message boxes: the real box, a skinned window, carries the caption, text, icon and buttons it
// was given with the language file's captions and answers with the button pressed (closing it
// answers like Esc); it opens centred over its owner, inside the screen; a handler put in its
// place takes every call, and clearing it brings the real box back.
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBoxForm.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace talvane::ui;

namespace {

struct Seen {
    QString Title, Text;
    TBoxIcon Icon = TBoxIcon::Information;
    TBoxButtons Buttons = TBoxButtons::Ok;
    QStringList Captions;       // the buttons' captions, left to right
    QWidget* Parent = nullptr;
    bool IconShown = false;
};

// Opens the real box, records it and does `act` on it; the answer it gave (none: not yet).
std::optional<TBoxResult> ShowAndAct(QWidget* owner, TBoxIcon icon, TBoxButtons buttons,
    const std::function<void(TTalvaneMessageBoxForm&)>& act, Seen& seen)
{
    std::optional<TBoxResult> answer;
    ShowMessageBox(owner, "提示", "确定要退出吗？", icon, buttons, [&answer](TBoxResult r) { answer = r; });
    // Open, and nothing answered: the call returned without a loop of its own.
    EXPECT_FALSE(answer);
    auto* box = qobject_cast<TTalvaneMessageBoxForm*>(QApplication::activeModalWidget());
    if (!box) {
        ADD_FAILURE() << "no message box";
        return answer;
    }
    seen = { box->windowTitle(), box->Text(), box->BoxIcon(), box->Buttons(), {}, box->parentWidget(),
        !box->imgIcon->pixmap().isNull() };
    for (TTalvaneButton* b : { box->btYes, box->btNo, box->btOK, box->btCancel })
        if (b)
            seen.Captions << b->text();
    act(*box);
    uitest::PumpUntil([&] { return answer.has_value(); }, 2000);
    return answer;
}

class MessageBox : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

TEST_F(MessageBox, RealBoxShowsWhatItIsGivenAndAnswersWithTheButtonPressed)
{
    struct Case {
        TBoxIcon Icon;
        TBoxButtons Buttons;
        std::optional<TBoxResult> Press;   // none: close the box instead
        QStringList ShownCaptions;
        TBoxResult Expected;
    } cases[] = {
        { TBoxIcon::Information, TBoxButtons::Ok, TBoxResult::Ok, { "确定" }, TBoxResult::Ok },
        { TBoxIcon::Error, TBoxButtons::Ok, std::nullopt, { "确定" }, TBoxResult::Ok },
        { TBoxIcon::Question, TBoxButtons::OkCancel, TBoxResult::Ok, { "确定", "取消" }, TBoxResult::Ok },
        { TBoxIcon::Question, TBoxButtons::OkCancel, TBoxResult::Cancel, { "确定", "取消" }, TBoxResult::Cancel },
        { TBoxIcon::Information, TBoxButtons::OkCancel, std::nullopt, { "确定", "取消" }, TBoxResult::Cancel },
        { TBoxIcon::Warning, TBoxButtons::YesNo, TBoxResult::Yes, { "是(&Y)", "否(&N)" }, TBoxResult::Yes },
        { TBoxIcon::Warning, TBoxButtons::YesNo, std::nullopt, { "是(&Y)", "否(&N)" }, TBoxResult::No },
    };
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Press ? int(*c.Press) : -1);
        Seen seen;
        std::optional<TBoxResult> r = ShowAndAct(&owner, c.Icon, c.Buttons, [&](TTalvaneMessageBoxForm& box) {
            if (!c.Press)
                box.close();
            else
                box.Button(*c.Press)->click();
        }, seen);
        EXPECT_EQ(r, std::optional<TBoxResult>(c.Expected));
        EXPECT_EQ(seen.Title, QString("提示"));
        EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
        EXPECT_EQ(seen.Icon, c.Icon);
        EXPECT_TRUE(seen.IconShown);
        EXPECT_EQ(seen.Buttons, c.Buttons);
        EXPECT_EQ(seen.Captions, c.ShownCaptions);
        EXPECT_EQ(seen.Parent, &owner);
    }
}

// A button's underlined letter answers with it, typed alone or with Alt, in either case; other
// letters and Ctrl with the letter leave the box open.
TEST_F(MessageBox, AButtonsLetterAnswersWithIt)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::optional<TBoxResult> expected;
    } cases[] = {
        { "y", Qt::Key_Y, Qt::NoModifier, TBoxResult::Yes },
        { "n", Qt::Key_N, Qt::NoModifier, TBoxResult::No },
        { "Alt+N", Qt::Key_N, Qt::AltModifier, TBoxResult::No },
        { "Y", Qt::Key_Y, Qt::ShiftModifier, TBoxResult::Yes },
        { "x", Qt::Key_X, Qt::NoModifier, std::nullopt },
        { "Ctrl+Y", Qt::Key_Y, Qt::ControlModifier, std::nullopt },
    };
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        bool stayed = false;
        std::optional<TBoxResult> r = ShowAndAct(&owner, TBoxIcon::Question, TBoxButtons::YesNo, [&](TTalvaneMessageBoxForm& box) {
            const QString text = c.mods & Qt::ControlModifier ? QString(QChar(c.key - Qt::Key_A + 1))
                : c.mods & Qt::ShiftModifier ? QString(QChar(c.key)) : QString(QChar(c.key)).toLower();
            QKeyEvent press(QEvent::KeyPress, c.key, c.mods, text);
            QApplication::sendEvent(&box, &press);
            stayed = box.isVisible();
            if (stayed)
                box.close();   // answers as Esc does
        }, seen);
        EXPECT_EQ(stayed, !c.expected);
        EXPECT_EQ(r, c.expected ? c.expected : std::optional<TBoxResult>(TBoxResult::No));
    }
}

// The box stands over the middle of its owner's window; an owner near the screen's edge keeps
// the box inside the work area, and a box without a shown owner opens in the screen's middle.
TEST_F(MessageBox, OpensOverItsOwnerInsideTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TTalvaneSkinForm owner;
    owner.setGeometry(100, 120, 400, 300);
    owner.show();
    const struct {
        const char* name;
        QRect owner;
        bool shown;
    } cases[] = {
        { "over the owner", QRect(100, 120, 400, 300), true },
        { "owner at the bottom right", QRect(area.right() - 100, area.bottom() - 40, 400, 300), true },
        { "owner hidden", QRect(100, 120, 400, 300), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.setGeometry(c.owner);
        owner.setVisible(c.shown);
        ShowMessageBox(&owner, "提示", "请选择标签图片！");
        auto* box = qobject_cast<TTalvaneMessageBoxForm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        const QRect r = box->frameGeometry();
        EXPECT_TRUE(area.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        if (c.name == std::string("over the owner"))
            EXPECT_LE((r.center() - owner.frameGeometry().center()).manhattanLength(), 2);
        if (!c.shown)
            EXPECT_LE((r.center() - area.center()).manhattanLength(), 2);
        box->close();
        uitest::PumpUntil([] { return false; }, 20);
    }
}

TEST_F(MessageBox, BoxWithoutOwnerStandsAlone)
{
    Seen seen;
    ShowAndAct(nullptr, TBoxIcon::Error, TBoxButtons::Ok, [](TTalvaneMessageBoxForm& box) { box.btOK->click(); }, seen);
    EXPECT_EQ(seen.Parent, nullptr);
}

// A box whose owner goes while it is open goes with it, and no answer reaches the owner.
TEST_F(MessageBox, OwnerGoingTakesTheOpenBoxWithoutAnAnswer)
{
    auto* owner = new QWidget;
    owner->show();
    int answers = 0;
    ShowMessageBox(owner, "提示", "还在吗？", TBoxIcon::Question, TBoxButtons::YesNo, [&](TBoxResult) { ++answers; });
    QPointer<TTalvaneMessageBoxForm> box = qobject_cast<TTalvaneMessageBoxForm*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    delete owner;
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(box.isNull());
    EXPECT_EQ(answers, 0);
}

TEST_F(MessageBox, HandlerTakesEveryCallUntilCleared)
{
    {
        uitest::BoxRecorder boxes(TBoxResult::Cancel);
        QWidget owner;
        std::vector<TBoxResult> answers;
        auto record = [&answers](TBoxResult r) { answers.push_back(r); };
        ShowMessageBox(&owner, "错误", "皮肤载入失败", TBoxIcon::Error, TBoxButtons::Ok, record);
        boxes.Answer = TBoxResult::Yes;
        ShowMessageBox(nullptr, "提示", "删除？", TBoxIcon::Question, TBoxButtons::YesNo, record);
        // Held open: answered when the test says.
        boxes.Hold = true;
        ShowMessageBox(nullptr, "提示", "再删？", TBoxIcon::Question, TBoxButtons::YesNo, record);
        EXPECT_EQ(answers, (std::vector<TBoxResult> { TBoxResult::Cancel, TBoxResult::Yes }));
        EXPECT_TRUE(boxes.AnswerOldest(TBoxResult::No));
        EXPECT_FALSE(boxes.AnswerOldest(TBoxResult::No));
        EXPECT_EQ(answers.back(), TBoxResult::No);
        ASSERT_EQ(boxes.Calls.size(), 3u);
        EXPECT_EQ(boxes.Calls[0].Owner, &owner);
        EXPECT_EQ(boxes.Calls[0].Caption, "错误");
        EXPECT_EQ(boxes.Calls[0].Text, "皮肤载入失败");
        EXPECT_EQ(boxes.Calls[0].Icon, TBoxIcon::Error);
        EXPECT_EQ(boxes.Calls[0].Buttons, TBoxButtons::Ok);
        EXPECT_EQ(boxes.Calls[1].Buttons, TBoxButtons::YesNo);
    }
    // The recorder is gone: the real box shows again.
    Seen seen;
    EXPECT_EQ(ShowAndAct(nullptr, TBoxIcon::Information, TBoxButtons::Ok, [](TTalvaneMessageBoxForm& box) { box.btOK->click(); }, seen),
        std::optional<TBoxResult>(TBoxResult::Ok));
    EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
}

} // namespace

// Enter typed in a window presses that window's own default button (none: nothing), never the
// button of a notice the window owns, which stays up until the user answers it.
TEST_F(MessageBox, EnterInTheOwnersWindowLeavesItsNoticeUnanswered)
{
    for (const bool ownDefault : { false, true }) {
        SCOPED_TRACE(ownDefault ? "a default button of its own" : "no default button");
        TTalvaneSkinForm form;
        form.show();
        std::optional<TBoxResult> answer;
        ShowNoticeBox(&form, "你已被强制下线", "您的帐号在别处登录", TBoxIcon::Information, [&](TBoxResult r) { answer = r; });
        int pressed = 0;
        if (ownDefault) {
            auto* own = new QPushButton("登录", &form);
            own->setDefault(true);
            own->show();
            QObject::connect(own, &QPushButton::clicked, [&] { ++pressed; });
        }
        for (Qt::Key key : { Qt::Key_Return, Qt::Key_Enter }) {
            QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QApplication::sendEvent(&form, &press);
        }
        uitest::PumpUntil([] { return false; }, 100);
        EXPECT_FALSE(answer);
        EXPECT_EQ(pressed, ownDefault ? 2 : 0);
    }
}
