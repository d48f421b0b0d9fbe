// Message boxes: the real box carries the caption, text, icon and buttons it was given and
// answers with the button pressed (closing it answers like Esc); a handler put in its place
// takes every call, and clearing it brings the real box back.
#include "ui/controls/TalvaneMessageBox.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace talvane::ui;

namespace {

struct Seen {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QWidget* Parent = nullptr;
};

// Opens the real box, records it and does `act` on it; the answer it gave (none: not yet).
std::optional<TBoxResult> ShowAndAct(QWidget* owner, TBoxIcon icon, TBoxButtons buttons,
    const std::function<void(QMessageBox&)>& act, Seen& seen)
{
    std::optional<TBoxResult> answer;
    ShowMessageBox(owner, "提示", "确定要退出吗？", icon, buttons, [&answer](TBoxResult r) { answer = r; });
    // Open, and nothing answered: the call returned without a loop of its own.
    EXPECT_FALSE(answer);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        ADD_FAILURE() << "no message box";
        return answer;
    }
    seen = { box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget() };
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
        QMessageBox::StandardButton Press;   // NoButton: close the box instead
        QMessageBox::Icon ShownIcon;
        QMessageBox::StandardButtons ShownButtons;
        TBoxResult Expected;
    } cases[] = {
        { TBoxIcon::Information, TBoxButtons::Ok, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, TBoxResult::Ok },
        { TBoxIcon::Error, TBoxButtons::Ok, QMessageBox::NoButton, QMessageBox::Critical, QMessageBox::Ok, TBoxResult::Ok },
        { TBoxIcon::Question, TBoxButtons::OkCancel, QMessageBox::Ok, QMessageBox::Question,
            QMessageBox::Ok | QMessageBox::Cancel, TBoxResult::Ok },
        { TBoxIcon::Question, TBoxButtons::OkCancel, QMessageBox::Cancel, QMessageBox::Question,
            QMessageBox::Ok | QMessageBox::Cancel, TBoxResult::Cancel },
        { TBoxIcon::Information, TBoxButtons::OkCancel, QMessageBox::NoButton, QMessageBox::Information,
            QMessageBox::Ok | QMessageBox::Cancel, TBoxResult::Cancel },
        { TBoxIcon::Warning, TBoxButtons::YesNo, QMessageBox::Yes, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
            TBoxResult::Yes },
        { TBoxIcon::Warning, TBoxButtons::YesNo, QMessageBox::NoButton, QMessageBox::Warning,
            QMessageBox::Yes | QMessageBox::No, TBoxResult::No },
    };
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Press));
        Seen seen;
        std::optional<TBoxResult> r = ShowAndAct(&owner, c.Icon, c.Buttons, [&](QMessageBox& box) {
            if (c.Press == QMessageBox::NoButton)
                box.reject();
            else
                box.button(c.Press)->click();
        }, seen);
        EXPECT_EQ(r, std::optional<TBoxResult>(c.Expected));
        EXPECT_EQ(seen.Title, QString("提示"));
        EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
        EXPECT_EQ(seen.Icon, c.ShownIcon);
        EXPECT_EQ(seen.Buttons, c.ShownButtons);
        EXPECT_EQ(seen.Parent, &owner);
    }
}

TEST_F(MessageBox, BoxWithoutOwnerStandsAlone)
{
    Seen seen;
    ShowAndAct(nullptr, TBoxIcon::Error, TBoxButtons::Ok, [](QMessageBox& box) { box.accept(); }, seen);
    EXPECT_EQ(seen.Parent, nullptr);
}

// A box whose owner goes while it is open goes with it, and no answer reaches the owner.
TEST_F(MessageBox, OwnerGoingTakesTheOpenBoxWithoutAnAnswer)
{
    auto* owner = new QWidget;
    owner->show();
    int answers = 0;
    ShowMessageBox(owner, "提示", "还在吗？", TBoxIcon::Question, TBoxButtons::YesNo, [&](TBoxResult) { ++answers; });
    QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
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
    EXPECT_EQ(ShowAndAct(nullptr, TBoxIcon::Information, TBoxButtons::Ok, [](QMessageBox& box) { box.accept(); }, seen),
        std::optional<TBoxResult>(TBoxResult::Ok));
    EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
}

} // namespace
