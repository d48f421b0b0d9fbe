// Message boxes: the real box carries the caption, text, icon and buttons it was given and
// answers with the button pressed (closing it answers like Esc); a handler put in its place
// takes every call, and clearing it brings the real box back.
#include "TalvaneMessageBox.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// Copied out of the box while it is still up, because the checks run after ShowMessageBox has
// returned. Parent is kept only to compare the pointer.
struct Seen {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QWidget* Parent = nullptr;
};

// Shows the real box and, once it is up, records it and does `act` on it.
TBoxResult ShowAndAct(QWidget* owner, TBoxIcon icon, TBoxButtons buttons, const std::function<void(QMessageBox&)>& act, Seen& seen)
{
    // Must be armed before the call below: that call blocks until the box is answered, and the
    // box's own event loop is what fires the timer.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box";
            return;
        }
        // Recorded before act, which closes the box.
        seen = { box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget() };
        act(*box);
    });
    return ShowMessageBox(owner, "提示", "确定要退出吗？", icon, buttons);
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
        // The rows with NoButton reject the box, as Esc does, and the expected answer depends on
        // the buttons: Cancel for OkCancel, No for YesNo, and still Ok when Ok is the only button.
        TBoxResult r = ShowAndAct(&owner, c.Icon, c.Buttons, [&](QMessageBox& box) {
            if (c.Press == QMessageBox::NoButton)
                box.reject();
            else
                box.button(c.Press)->click();
        }, seen);
        EXPECT_EQ(r, c.Expected);
        EXPECT_EQ(seen.Title, QString("提示"));
        EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
        EXPECT_EQ(seen.Icon, c.ShownIcon);
        EXPECT_EQ(seen.Buttons, c.ShownButtons);
        // The box has to be a child of the owner it was given, not merely shown over it.
        EXPECT_EQ(seen.Parent, &owner);
    }
}

TEST_F(MessageBox, BoxWithoutOwnerStandsAlone)
{
    Seen seen;
    ShowAndAct(nullptr, TBoxIcon::Error, TBoxButtons::Ok, [](QMessageBox& box) { box.accept(); }, seen);
    EXPECT_EQ(seen.Parent, nullptr);
}

TEST_F(MessageBox, HandlerTakesEveryCallUntilCleared)
{
    {
        // The inner block sets how long the recorder lives: its destructor puts the real box back
        // for the last check of this test.
        uitest::BoxRecorder boxes(TBoxResult::Cancel);
        QWidget owner;
        EXPECT_EQ(ShowMessageBox(&owner, "错误", "皮肤载入失败", TBoxIcon::Error), TBoxResult::Cancel);
        // The answer is looked up at each call, so it can be changed between two boxes while the
        // same recorder stays in place.
        boxes.Answer = TBoxResult::Yes;
        EXPECT_EQ(ShowMessageBox(nullptr, "提示", "删除？", TBoxIcon::Question, TBoxButtons::YesNo), TBoxResult::Yes);
        // An ASSERT, because the lines below index both entries.
        ASSERT_EQ(boxes.Calls.size(), 2u);
        EXPECT_EQ(boxes.Calls[0].Owner, &owner);
        EXPECT_EQ(boxes.Calls[0].Caption, "错误");
        EXPECT_EQ(boxes.Calls[0].Text, "皮肤载入失败");
        EXPECT_EQ(boxes.Calls[0].Icon, TBoxIcon::Error);
        // The first call named no buttons, so this checks the default argument.
        EXPECT_EQ(boxes.Calls[0].Buttons, TBoxButtons::Ok);
        EXPECT_EQ(boxes.Calls[1].Buttons, TBoxButtons::YesNo);
    }
    // The recorder is gone: the real box shows again.
    Seen seen;
    // Passing needs the real box: the act only runs on an active QMessageBox, and seen would stay
    // empty if a recorder had answered instead.
    EXPECT_EQ(ShowAndAct(nullptr, TBoxIcon::Information, TBoxButtons::Ok, [](QMessageBox& box) { box.accept(); }, seen),
        TBoxResult::Ok);
    EXPECT_EQ(seen.Text, QString("确定要退出吗？"));
}

} // namespace
