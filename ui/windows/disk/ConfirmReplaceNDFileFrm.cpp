/*
 * Builds a small window that reports, through one callback, what was chosen about a file that
 * would be replaced. AskReplaceDiskFile creates the form, centres it on its owner and shows it
 * without waiting. The choice arrives either from a button, through Answer, or from a plain close,
 * through closeEvent. Both paths share answer_, and whichever comes first empties it, which keeps
 * the callback from running twice. The form deletes itself once closed.
 */
#include "ui/windows/disk/ConfirmReplaceNDFileFrm.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

ui::TTalvaneButton* ReplaceButton(const char* name, const char* caption, QWidget* parent)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(75, 23);
    return b;
}

} // namespace

std::vector<std::string> TConfirmReplaceNDFileForm::TextKeys()
{
    return { "ConfirmReplaceNDFileFormCaption", "Label1.Caption", "Label2.Caption", "btOK.Caption", "btYesToAll.Caption",
        "btNO.Caption", "btCancel.Caption" };
}

TConfirmReplaceNDFileForm::TConfirmReplaceNDFileForm(QWidget* owner, const std::string& fileName, TAnswer answer)
    : ui::TTalvaneSkinForm(owner)
    , fileName_(fileName)
    , answer_(std::move(answer))
{
    setObjectName(QStringLiteral("ConfirmReplaceNDFileForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Qt::Window gives the form a window of its own although it has a parent; without it the form
    // would be drawn inside its owner. The window modality set below blocks the owner's window,
    // not the whole program.
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::WindowModal);
    SetSizeable(false);
    auto* box = MakeClientPanel(pnlClient, QMargins(12, 10, 12, 10));
    pnlClient->setFixedSize(358, 118);
    auto* top = new QHBoxLayout();
    Image1 = new QLabel(pnlClient);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    Image1->setFixedSize(32, 32);
    top->addWidget(Image1, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    Label1 = new QLabel(pnlClient);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);   // the name is the server's or the disk's
    Label1->setWordWrap(true);
    Label2 = new QLabel(QStringLiteral("是否替换？"), pnlClient);
    Label2->setObjectName(QStringLiteral("Label2"));
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    top->addLayout(texts, 1);
    box->addLayout(top, 1);
    auto* buttons = new QHBoxLayout();
    btOK = ReplaceButton("btOK", "是(&Y)", pnlClient);
    btYesToAll = ReplaceButton("btYesToAll", "全部(&A)", pnlClient);
    btNO = ReplaceButton("btNO", "否(&N)", pnlClient);
    btCancel = ReplaceButton("btCancel", "取消", pnlClient);
    btOK->setDefault(true);
    buttons->addStretch(1);
    for (ui::TTalvaneButton* b : { btOK, btYesToAll, btNO, btCancel })
        buttons->addWidget(b);
    box->addLayout(buttons);
    connect(btOK, &QAbstractButton::clicked, this, [this] { Answer(disk::TReplaceAnswer::Yes); });
    connect(btYesToAll, &QAbstractButton::clicked, this, [this] { Answer(disk::TReplaceAnswer::YesToAll); });
    connect(btNO, &QAbstractButton::clicked, this, [this] { Answer(disk::TReplaceAnswer::No); });
    connect(btCancel, &QAbstractButton::clicked, this, [this] { Answer(disk::TReplaceAnswer::Cancel); });
    SetCancelButton(btCancel);
    TakeMainFormLook(*this);
}

TConfirmReplaceNDFileForm::~TConfirmReplaceNDFileForm() = default;

void TConfirmReplaceNDFileForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(WindowText(fileName, "TConfirmReplaceNDFileForm", "ConfirmReplaceNDFileFormCaption", "")));
    SetCustomCaption(windowTitle());
    // The caption is a format with one place for the file's name, filled as text.
    QString format = QString::fromStdString(WindowText(fileName, "TConfirmReplaceNDFileForm", "Label1.Caption", ""));
    // The text is cut around the "%s" and joined again, so a "%" in the file's name stays as it
    // is. With "Replace %s now", at is 8: the first 8 characters, the name, then the rest from 10.
    // A text without "%s" is shown unchanged.
    const QString name = QString::fromStdString(fileName_);
    const int at = format.indexOf(QLatin1String("%s"));
    Label1->setText(at < 0 ? format : format.left(at) + name + format.mid(at + 2));
}

void TConfirmReplaceNDFileForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The guard covers a call made before the panel exists. The buttons below are not checked, so
    // they must have been created whenever pnlClient is set.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btOK, btYesToAll, btNO, btCancel })
        b->ApplySkinColor(color);
}

void TConfirmReplaceNDFileForm::Answer(disk::TReplaceAnswer a)
{
    // The callback is taken out before close(), because closeEvent would otherwise find it and
    // answer cancel first. From here on only the local copy is used, so the callback runs after
    // the window has closed, and a second call finds nothing to run.
    TAnswer answer = std::move(answer_);
    answer_ = nullptr;
    close();
    if (answer)
        answer(a);
}

void TConfirmReplaceNDFileForm::closeEvent(QCloseEvent* event)
{
    // The base class goes first because it may refuse the close; the answer is kept in that case.
    ui::TTalvaneSkinForm::closeEvent(event);
    // Closed without a button: cancel.
    if (event->isAccepted() && answer_) {
        TAnswer answer = std::move(answer_);
        answer_ = nullptr;
        answer(disk::TReplaceAnswer::Cancel);
    }
}

TConfirmReplaceNDFileForm* AskReplaceDiskFile(QWidget* owner, const std::string& fileName,
    TConfirmReplaceNDFileForm::TAnswer answer)
{
    auto* form = new TConfirmReplaceNDFileForm(owner, fileName, std::move(answer));
    // The size has to be settled before centring. With an owner centred at (500, 400) and a form
    // of 360 x 150, the corner goes to (320, 325).
    form->adjustSize();
    if (owner) {
        const QRect o = owner->window()->geometry();
        form->move(o.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->show();
    form->raise();
    return form;
}

} // namespace talvane::windows
