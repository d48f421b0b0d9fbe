/*
 * Lets the user change the login password and waits for the server's answer. OkClicked checks the
 * input, sends the request through the client session and starts wait_ together with a one-second
 * timer. The wait ends in ChangePasswordResult, reached through a handler placed on the session,
 * or in TimerTick when the time runs out. Until then both buttons are off and closing is refused.
 * The handler is installed at the end of construction and removed in the destructor.
 */
#include "ui/windows/account/ChangePassFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

QString PassQ(const std::string& s) { return QString::fromStdString(s); }

// Fallbacks for Text, passed to the base class, including the messages that PasswordCheckTextKey
// picks by key.
const std::pair<const char*, const char*> kChangePassTexts[] = {
    { "ChangePassFormCaption", "更改登录密码" }, { "StrOldPassCannotEmpty", "原密码不能为空" },
    { "StrNewPassCannotEmpty", "新密码不能为空" }, { "StrTwicePassFalseness", "两次输入的密码不一致" },
    { "StrBTOK", "确定" }, { "StrUpdatePassSucceed", "密码修改成功！" },
    { "StrUpdatePassUnSucceed", "未能修改密码，原密码不正确！" },
    { "StrWaitServerFeedbackTimeOut", "等待服务器反馈超时" }, { "StrUpdatePass", "改密码" },
    { "StrPassEdgeBlanks", "密码的开头和结尾不能是空格" },
};

} // namespace

std::vector<std::string> TChangePassForm::TextKeys()
{
    return ShippedTextKeys(kChangePassTexts);
}

TChangePassForm::TChangePassForm(QWidget* owner)
    : TAccountDialog(owner, "ChangePassForm", "TChangePassForm", kChangePassTexts, "ChangePassFormCaption")
{
    auto* box = MakeClientPanel(pnlClient, QMargins(0, 0, 0, 12));
    // The title picture, stretched over the width; the fields sit below it.
    imgTitle = new QLabel(pnlClient);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setScaledContents(true);
    imgTitle->setFixedHeight(50);
    imgTitle->setPixmap(QPixmap::fromImage(
        ui::FilePicture(QString::fromStdString(ui::UIProgramFolder() + "Images/Title/ChangePassword.bmp"))));
    box->addWidget(imgTitle);
    auto* fields = new QVBoxLayout();
    fields->setContentsMargins(24, 12, 24, 0);
    box->addLayout(fields, 1);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    // Adds one grid row of caption, hidden input and red star, and returns the input. The captions
    // given here are the initial ones.
    auto row = [this, grid](int r, const char* label, const QString& caption, const char* edit, const char* star) {
        auto* l = new QLabel(caption, pnlClient);
        l->setObjectName(QString::fromLatin1(label));
        auto* e = new QLineEdit(pnlClient);
        e->setObjectName(QString::fromLatin1(edit));
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(kChangePasswordMaxChars);
        e->setFixedWidth(180);
        auto* s = new QLabel(QStringLiteral("*"), pnlClient);
        s->setObjectName(QString::fromLatin1(star));
        s->setStyleSheet(QStringLiteral("color: red;"));
        grid->addWidget(l, r, 0, Qt::AlignRight);
        grid->addWidget(e, r, 1);
        grid->addWidget(s, r, 2);
        return e;
    };
    edOldPassword = row(0, "Label1", QStringLiteral("原密码"), "edOldPassword", "Label4");
    edPassword = row(1, "Label2", QStringLiteral("新密码"), "edPassword", "Label5");
    edConfirmPassword = row(2, "Label3", QStringLiteral("确认密码"), "edConfirmPassword", "Label6");
    // The empty fourth column takes the spare width, which keeps the three real columns together
    // on the left.
    grid->setColumnStretch(3, 1);
    fields->addLayout(grid);
    fields->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(24, 0, 24, 0);
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(90, 23);
    btOK->setDefault(true);
    btCancel = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(75, 23);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    connect(btOK, &QAbstractButton::clicked, this, [this] { OkClicked(); });
    // Uses close() so that the request passes closeEvent, which can refuse it.
    connect(btCancel, &QAbstractButton::clicked, this, [this] { close(); });
    SetCancelButton(btCancel);

    TimerCheckResult = new QTimer(this);
    TimerCheckResult->setObjectName(QStringLiteral("TimerCheckResult"));
    // One tick a second, so the number on the OK button can count down in seconds.
    TimerCheckResult->setInterval(1000);
    connect(TimerCheckResult, &QTimer::timeout, this, [this] { TimerTick(); });

    TakeMainFormLook(*this);
    const QMargins frame = contentsMargins();
    const QSize client(354, 222);
    setFixedSize(client.width() + frame.left() + frame.right(), client.height() + frame.top() + frame.bottom());
    // Comes last because the handler works on the buttons and the timer, which must exist before
    // an answer can arrive.
    TakeClientEvent();
}

// Removes the handler when the window goes. This uses client_, so the client has to outlive the
// window.
TChangePassForm::~TChangePassForm() { GiveClientEventBack(); }

void TChangePassForm::TakeClientEvent()
{
    // The client is taken once and kept. If there is none the window still opens, and pressing OK
    // then shows the MustLogin text.
    client_ = AccountClient();
    if (!client_)
        return;
    // The handler sits in the session, outside this window, so it checks through a QPointer that
    // the window still exists.
    QPointer<TChangePassForm> self(this);
    client_->Session().OnChangePasswordResult = [self](TTalvaneClient&, bool changed, const std::string&) {
        if (self)
            self->ChangePasswordResult(changed);
    };
    // Records that the handler is ours, so GiveClientEventBack does not clear one this window
    // never set.
    tookEvent_ = true;
}

void TChangePassForm::GiveClientEventBack()
{
    // The main window has no handler of its own for the answer.
    if (tookEvent_ && client_)
        client_->Session().OnChangePasswordResult = nullptr;
    tookEvent_ = false;
}

std::vector<ui::TTalvaneButton*> TChangePassForm::SkinnedButtons() const { return { btOK, btCancel }; }

void TChangePassForm::SetButtonsEnabled(bool enabled)
{
    btOK->setEnabled(enabled);
    btCancel->setEnabled(enabled);
}

void TChangePassForm::OkClicked()
{
    // A second OK, by Enter for instance, must not send another request during the wait.
    if (wait_.Waiting())
        return;
    const std::string oldPassword = edOldPassword->text().toStdString();
    const std::string newPassword = edPassword->text().toStdString();
    // Checked locally first: empty or differing entries are reported without a request to the
    // server.
    const TPasswordCheck check = CheckPasswordChange(oldPassword, newPassword, edConfirmPassword->text().toStdString());
    if (check != TPasswordCheck::Ok) {
        ui::ShowMessageBox(this, AccountMainText("StrError", "错误"), Text(PasswordCheckTextKey(check)),
            ui::TBoxIcon::Information);
        return;
    }
    try {
        // Thrown into the catch below, so a missing client is reported in the same way as a
        // refusal by the session.
        if (!client_)
            throw std::runtime_error(ClientTexts().MustLogin);
        client_->Session().ChangePassword(oldPassword, newPassword);
    } catch (const std::exception& e) {
        // The client's refusal (not logged in, no right) is the user's to read.
        ui::ShowMessageBox(this, AccountMainText("StrHint", "提示"), e.what(), ui::TBoxIcon::Information);
        return;
    }
    // Reached only if the request did not throw. After a refusal no wait begins and the buttons
    // stay usable.
    wait_.Start();
    TimerCheckResult->start();
    SetButtonsEnabled(false);
}

void TChangePassForm::TimerTick()
{
    switch (wait_.Tick()) {
    // A tick outside a wait has nothing to count, so the timer is stopped.
    case TPasswordChangeWait::TTick::Ignored:
        TimerCheckResult->stop();
        return;
    case TPasswordChangeWait::TTick::Counting:
        btOK->setText(PassQ(CountdownCaption(Text("StrUpdatePass"), wait_.SecondsLeft())));
        // Draws the new number at once instead of waiting for the next paint event.
        btOK->repaint();
        return;
    case TPasswordChangeWait::TTick::TimedOut:
        // Puts the window back as it was before OK, so the user can try again. The session handler
        // stays in place, so a late answer is still shown.
        TimerCheckResult->stop();
        btOK->setText(PassQ(Text("StrBTOK")));
        SetButtonsEnabled(true);
        ui::ShowMessageBox(this, AccountMainText("StrError", "错误"), Text("StrWaitServerFeedbackTimeOut"),
            ui::TBoxIcon::Error);
        return;
    }
}

void TChangePassForm::ChangePasswordResult(bool changed)
{
    // The wait has to end first: closeEvent asks wait_.CanClose(), and the close() below would
    // otherwise be refused.
    wait_.Answered();
    TimerCheckResult->stop();
    btOK->setText(PassQ(Text("StrBTOK")));
    SetButtonsEnabled(true);
    if (changed) {
        // The note outlives this window: it belongs to the main window.
        QWidget* owner = AccountWindowsHost().MainWindow ? AccountWindowsHost().MainWindow() : nullptr;
        // Fetched while the window still exists; after close() it is due to be freed.
        const std::string text = Text("StrUpdatePassSucceed");
        accept();
        close();
        ui::ShowMessageBox(owner, AccountMainText("StrHint", "提示"), text, ui::TBoxIcon::Information);
        return;
    }
    ui::ShowMessageBox(this, AccountMainText("StrError", "错误"), Text("StrUpdatePassUnSucceed"), ui::TBoxIcon::Error);
    // The old password is the entry the server rejected, so the cursor goes there. The window
    // stays open with its fields as typed.
    edOldPassword->setFocus();
}

void TChangePassForm::closeEvent(QCloseEvent* event)
{
    // Covers the window's close box and any other close() call during the wait; the answer or the
    // timeout lifts the refusal.
    if (!wait_.CanClose()) {
        event->ignore();
        return;
    }
    ui::TTalvaneSkinForm::closeEvent(event);
}

void TChangePassForm::keyPressEvent(QKeyEvent* event)
{
    // Esc during the wait would close the window past its refusal.
    if (event->key() == Qt::Key_Escape && !wait_.CanClose()) {
        // Accepting the key stops it here, so it is not passed on to a parent widget. Outside a
        // wait Esc reaches the base form as usual.
        event->accept();
        return;
    }
    ui::TTalvaneSkinForm::keyPressEvent(event);
}

} // namespace talvane::windows
