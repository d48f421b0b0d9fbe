/*
 * Carries out the steps that check_ hands back, turning them into POP3 runs, timer waits and label
 * text. StartCheck, StopCheck, the timer and a finished run all pass their step to Apply, which
 * stops or starts a count, refreshes the label and sets the next wait. The timer stays off while a
 * count runs; the count's completion callback enters Apply again, and that sets the timer anew.
 * The label has no click signal of its own, so eventFilter recognises clicks from press and
 * release, and LabelClicked routes them to the callbacks the main window plugged in.
 */
#include "ui/shell/MailboxPanel.h"

#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

namespace talvane::shell {

namespace {

void LogMailbox(const std::string& text) { platform::Log(platform::LogLevel::Info, "shell", text); }

} // namespace

TMailboxPanel::TMailboxPanel(QWidget* parent) : QFrame(parent), check_(TMailboxTexts {})
{
    setObjectName("pnlEmail");
    setFixedHeight(20);
    btEmail_ = new QToolButton(this);
    btEmail_->setObjectName("btEmail");
    btEmail_->setAutoRaise(true);
    btEmail_->setIcon(QIcon(QString::fromStdString(talvane::ui::UIProgramFolder() + "Images/Small/Email.ico")));
    btEmail_->setIconSize(QSize(16, 16));
    // QRect::right() is left + width - 1, here 4 + 18 - 1 = 21. The label below therefore starts
    // at x 23 and leaves column 22 free.
    btEmail_->setGeometry(4, 1, 18, 18);
    lblEmailCount_ = new QLabel(this);
    lblEmailCount_->setObjectName("lblEmailCount");
    // The count or the state of the last check, never a caption from the language file.
    lblEmailCount_->setProperty("sessionText", true);
    lblEmailCount_->setCursor(Qt::PointingHandCursor);
    lblEmailCount_->installEventFilter(this);
    // One pixel right of the button.
    lblEmailCount_->move(btEmail_->geometry().right() + 2, 3);
    connect(btEmail_, &QToolButton::clicked, this, [this] { MailButtonClicked(); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Apply(check_.Tick(platform::GetTickCount64())); });
}

TMailboxPanel::~TMailboxPanel()
{
    if (run_)
        run_->Stop();
}

void TMailboxPanel::SetTexts(const TMailboxTexts& texts)
{
    check_.SetTexts(texts);
    ShowLabel();
}

void TMailboxPanel::StartCheck()
{
    if (!Settings)
        return;
    // Tick follows at once instead of waiting for the timer that the first Apply may have set.
    Apply(check_.Start(Settings(), platform::GetTickCount64()));
    Apply(check_.Tick(platform::GetTickCount64()));
}

void TMailboxPanel::StopCheck()
{
    Apply(check_.Stop());
    timer_.stop();
}

void TMailboxPanel::Apply(const TMailboxCheck::TStep& step)
{
    // Stopping comes before starting: when one step asks for both, the other order would stop the
    // run just begun.
    if (step.StopCount && run_) {
        run_->Stop();
        run_.reset();
    }
    if (!step.LogLine.empty())
        LogMailbox(step.LogLine);
    if (step.Count && check_.Counting()) {
        // The run is shared and may outlast the panel, so the callback keeps a QPointer and drops
        // a result that finds no panel.
        QPointer<TMailboxPanel> self(this);
        run_ = platform::Pop3Run::Start(*step.Count, [self](const platform::Pop3Result& result) {
            if (self)
                self->Apply(self->check_.Finished(result, platform::GetTickCount64()));
        });
    }
    ShowLabel();
    Schedule();
}

void TMailboxPanel::Schedule()
{
    if (!check_.Running() || check_.Counting()) {
        timer_.stop();
        return;
    }
    uint64_t now = platform::GetTickCount64();
    // Both times are unsigned, so a due time already past would wrap round to a huge wait; it
    // becomes 0 instead. Due at 61000 with now at 60000 waits 1000 ms, due at 59000 waits 0.
    uint64_t wait = check_.DueMs() > now ? check_.DueMs() - now : 0;
    timer_.start(int(std::min<uint64_t>(wait, kMailboxIntervalMs)));
}

void TMailboxPanel::ShowLabel()
{
    QString text = QString::fromStdString(check_.Label());
    // Apply comes here after each step, so an unchanged text must not cause another resize or log
    // line.
    if (text == lblEmailCount_->text())
        return;
    lblEmailCount_->setText(text);
    lblEmailCount_->adjustSize();
    // What the whole-program checks read.
    LogMailbox("mailbox label: " + check_.Label());
}

void TMailboxPanel::MailButtonClicked()
{
    if (!OpenSettings)
        return;
    QPointer<TMailboxPanel> self(this);
    // New settings restart a check that is running. Otherwise nothing starts here, and the next
    // StartCheck reads them, since it calls Settings() afresh.
    OpenSettings([self] {
        if (self && self->check_.Running())
            self->StartCheck();
    });
}

void TMailboxPanel::LabelClicked()
{
    if (!Settings)
        return;
    TMailboxClick click = MailboxClick(Settings());
    switch (click.Kind) {
    case TMailboxClick::TKind::Settings:
        MailButtonClicked();
        break;
    case TMailboxClick::TKind::OutsideBrowser:
        if (OpenOutside)
            OpenOutside(click.Address);
        break;
    case TMailboxClick::TKind::PostedTab:
        if (OpenPosted)
            OpenPosted(click.Address, click.Body);
        break;
    case TMailboxClick::TKind::Nothing:
        LogMailbox("web-mail address refused: not http or https");
        break;
    }
}

bool TMailboxPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblEmailCount_) {
        QFont font = lblEmailCount_->font();
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            font.setUnderline(event->type() == QEvent::Enter);
            lblEmailCount_->setFont(font);
            break;
        case QEvent::MouseButtonPress:
            // pressed_ pairs each shift with one shift back, so a second press before the release
            // cannot move the label twice.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !pressed_) {
                pressed_ = true;
                lblEmailCount_->move(lblEmailCount_->pos() + QPoint(1, 1));
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && pressed_) {
                pressed_ = false;
                lblEmailCount_->move(lblEmailCount_->pos() - QPoint(1, 1));
                // Letting go outside the label cancels the click. The label is back in its place
                // before LabelClicked runs, which may open a window.
                if (lblEmailCount_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                    LabelClicked();
            }
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace talvane::shell
