/*
 * Small windows that put one question during a folder transfer and hand the answer to a callback.
 * The shared base builds the panel, keeps each open prompt in a registry and sees that a click or
 * a close delivers one answer; the derived forms add their texts and buttons and turn the integer
 * code back into their own enum in Deliver. A form is constructed, given its texts by LoadLanguage
 * and shown by Ask, which does not wait for the answer. TProcessingForm stands apart: a plain
 * notice without buttons or callback.
 */
#include "ui/windows/folder/FolderPrompts.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace talvane::windows {

namespace {

// Built on first use and shared by all prompt kinds, so OpenFolderPrompts lists them together.
ui::TOpenWindows<TFolderPromptForm>& FolderPromptRegistry()
{
    static ui::TOpenWindows<TFolderPromptForm> prompts("folder", "folder prompt: ");
    return prompts;
}

// The language section is the class name without its namespaces: "a::b::TForm" gives "TForm", and
// a name without a colon is used whole. Renaming a prompt class therefore changes the section its
// texts are read from.
const char* PromptSection(const QObject& o)
{
    const char* name = o.metaObject()->className();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

} // namespace

TFolderPromptForm::TFolderPromptForm(QWidget* owner, const char* objectName, std::string argument)
    : ui::TTalvaneSkinForm(owner)
    , argument_(std::move(argument))
{
    setObjectName(QString::fromLatin1(objectName));
    // The form frees itself once closed, so it must be created with new, and pointers to it end
    // with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    FolderPromptRegistry().Add(this);
    auto* box = MakeClientPanel(pnlClient, QMargins(12, 10, 12, 8));
    auto* top = new QHBoxLayout();
    Image1 = new QLabel(pnlClient);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(32, 32);
    Image1->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    top->addWidget(Image1, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    Label1 = new QLabel(pnlClient);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label2 = new QLabel(pnlClient);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    box->addLayout(top, 1);
    // This row must stay the last item of the panel's layout, because AddButton finds it by that
    // position. The leading stretch keeps the buttons at the right.
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    box->addLayout(row);
    // The margins are added on top so that the area inside them is 421 x 118.
    resize(421 + contentsMargins().left() + contentsMargins().right(), 118 + contentsMargins().top() + contentsMargins().bottom());
}

// The code is the enum value that Deliver gets back on a click; it must not be negative, as
// negative codes mean closed without an answer. The order of calls is the order on screen, and the
// first button gets the focus in Ask.
ui::TTalvaneButton* TFolderPromptForm::AddButton(const char* name, const char* caption, int code)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), pnlClient);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(75, 23);
    // The cast is unchecked: it relies on the constructor having added the button row last.
    auto* row = static_cast<QHBoxLayout*>(pnlClient->layout()->itemAt(pnlClient->layout()->count() - 1)->layout());
    row->addWidget(b);
    connect(b, &QAbstractButton::clicked, this, [this, code] { Answered(code); });
    Buttons.push_back(b);
    return b;
}

void TFolderPromptForm::Ask()
{
    TakeMainFormLook(*this);
    if (QWidget* owner = parentWidget()) {
        const QRect o = owner->frameGeometry();
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
    setWindowModality(Qt::WindowModal);
    // Returns at once; the answer arrives later through Deliver, so nothing after Ask in the
    // caller may count on it.
    open();
    if (!Buttons.empty())
        Buttons.front()->setFocus();
}

void TFolderPromptForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    const std::string section = PromptSection(*this);
    // The present title is the fallback, so the one set by the derived constructor stays when the
    // language file has none.
    setWindowTitle(QString::fromStdString(WindowText(fileName, section, CaptionKey(), windowTitle().toStdString())));
    SetCustomCaption(windowTitle());
    // Label1 holds "%s": the translated text is formatted with the name, as plain text.
    const std::string design = WindowText(fileName, section, "Label1.Caption", label1Design_);
    // Unescaping comes before the name is filled in, so backslashes in a path are not read as
    // escapes. With "a.txt" as argument, a design of "“%s”" shows “a.txt”.
    Label1->setText(QString::fromStdString(FillPercentS(ui::UnescapeLanguageText(design), { argument_ })));
}

void TFolderPromptForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (auto* b : Buttons)
        b->ApplySkinColor(color);
}

// The flag is set before Deliver and close: a second click is ignored, and closeEvent does not
// deliver -1 on top of the answer. The callback runs while the prompt is still open and still in
// the registry.
void TFolderPromptForm::Answered(int code)
{
    if (answered_)
        return;
    answered_ = true;
    Deliver(code);
    close();
}

void TFolderPromptForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    // A refused close leaves the prompt open, listed and still waiting for its answer.
    if (!event->isAccepted())
        return;
    FolderPromptRegistry().Remove(this);
    // Reached without an answer when the window is closed by other means than its buttons. Here
    // the prompt has left the registry before the callback runs, unlike after a click.
    if (!answered_) {
        answered_ = true;
        Deliver(-1);
    }
}

// Freed without being closed (with its owner, at logout): out of the list all the same.
TFolderPromptForm::~TFolderPromptForm()
{
    // Also runs after an ordinary close, when closeEvent has removed the form already. No answer
    // is delivered from here, as the derived part with its callback is gone by now.
    FolderPromptRegistry().Remove(this);
}

std::vector<TFolderPromptForm*> OpenFolderPrompts() { return FolderPromptRegistry().All(); }

// ---- cannot read ----

TConfirmCannotLoadFileForm::TConfirmCannotLoadFileForm(QWidget* owner, const std::string& path,
    std::function<void(TCannotReadAnswer)> answer)
    : TFolderPromptForm(owner, "ConfirmCannotLoadFileForm", path)
    , answer_(std::move(answer))
{
    // The fallback for Label1.Caption; Label1 itself stays empty until LoadLanguage fills in the
    // path.
    label1Design_ = "无法读取文件“%s”。";
    setWindowTitle(QStringLiteral("提示"));
    Image1->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    Label2->setText(QStringLiteral("请先关闭此文件。"));
    btOK = AddButton("btOK", "重试(&R)", int(TCannotReadAnswer::Retry));
    btNO = AddButton("btNO", "跳过(&N)", int(TCannotReadAnswer::Skip));
    btNoToALL = AddButton("btNoToALL", "全部跳过(&A)", int(TCannotReadAnswer::SkipAll));
    btNoToALL->setFixedWidth(90);
}

void TConfirmCannotLoadFileForm::Deliver(int code)
{
    // Codes from AddButton are cast straight back to the enum; the -1 from closeEvent becomes
    // Closed. An empty callback is allowed.
    if (answer_)
        answer_(code < 0 ? TCannotReadAnswer::Closed : TCannotReadAnswer(code));
}

// ---- replace ----

TConfirmReplaceFileForm::TConfirmReplaceFileForm(QWidget* owner, const std::string& fileName,
    std::function<void(TReplaceAnswer)> answer)
    : TFolderPromptForm(owner, "ConfirmReplaceFileForm", fileName)
    , answer_(std::move(answer))
{
    label1Design_ = "此文件夹已包含一个名为“%s”的文件。";
    setWindowTitle(QStringLiteral("确认替换文件"));
    // Label2 is set only here; LoadLanguage in the base translates the title and Label1.
    Label2->setText(QStringLiteral("是否替换？"));
    btOK = AddButton("btOK", "是(&Y)", int(TReplaceAnswer::Yes));
    btYesToAll = AddButton("btYesToAll", "全部(&A)", int(TReplaceAnswer::YesToAll));
    btNO = AddButton("btNO", "否(&N)", int(TReplaceAnswer::No));
    btNoToALL = AddButton("btNoToALL", "全否(&B)", int(TReplaceAnswer::NoToAll));
    btCancel = AddButton("btCancel", "取消", int(TReplaceAnswer::Cancel));
    SetCancelButton(btCancel);
}

void TConfirmReplaceFileForm::Deliver(int code)
{
    if (answer_)
        answer_(code < 0 ? TReplaceAnswer::Closed : TReplaceAnswer(code));
}

// ---- abort, retry, ignore ----

TFolderRetryBox::TFolderRetryBox(QWidget* owner, const std::string& text, std::function<void(TAbortRetryIgnore)> answer)
    : TFolderPromptForm(owner, "FolderRetryBox", text)
    , answer_(std::move(answer))
{
    label1Design_ = "%s";
    setWindowTitle(QStringLiteral("提示"));
    Image1->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    btAbort = AddButton("btAbort", "中止(&A)", int(TAbortRetryIgnore::Abort));
    btRetry = AddButton("btRetry", "重试(&R)", int(TAbortRetryIgnore::Retry));
    btIgnore = AddButton("btIgnore", "忽略(&I)", int(TAbortRetryIgnore::Ignore));
}

void TFolderRetryBox::LoadLanguage(const std::string& fileName)
{
    // Calls the skin form directly and passes over TFolderPromptForm, which would look for a
    // section named after this class.
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // The receive window's texts: this box has no section of its own.
    auto text = [&](const char* key, const QString& fallback) {
        // The fallback is the text now shown, so a key missing from the file leaves the caption as
        // it was.
        return QString::fromStdString(ui::UnescapeLanguageText(
            WindowText(fileName, "TReceiveFolderRequestForm", key, fallback.toStdString())));
    };
    setWindowTitle(text("StrHit", windowTitle()));
    SetCustomCaption(windowTitle());
    btAbort->setText(text("StrAbort", btAbort->text()));
    btRetry->setText(text("StrRetry", btRetry->text()));
    btIgnore->setText(text("StrIgnore", btIgnore->text()));
    // The message arrives complete from the caller, so it is neither unescaped nor formatted; a
    // "%s" or backslash in it is shown as it is.
    Label1->setText(QString::fromStdString(argument_));
}

void TFolderRetryBox::Deliver(int code)
{
    if (answer_)
        answer_(code < 0 ? TAbortRetryIgnore::Closed : TAbortRetryIgnore(code));
}

// ---- please wait ----

TProcessingForm::TProcessingForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ProcessingForm"));
    setFixedSize(252, 60);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QLabel(QStringLiteral("正在处理您的请求，请稍候..."), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setTextFormat(Qt::PlainText);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    box->addWidget(Panel1);
    // Centred once, at construction; it does not follow the owner when that moves later.
    if (owner) {
        const QRect o = owner->frameGeometry();
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
}

// The window stays 252 x 60 and the label does not wrap, so a new text has to fit on its lines.
void TProcessingForm::SetText(const QString& text) { Panel1->setText(text); }

} // namespace talvane::windows
