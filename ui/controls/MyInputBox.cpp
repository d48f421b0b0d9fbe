/*
 * Builds the input dialog and carries its answer back through a callback. MyInputBox either passes
 * the call to an installed handler or creates a form, fills it with Setup and opens it; the form's
 * finished signal then runs the answer. The form asks MainFormLook for skin, colour and language
 * once, while it is constructed, so a later change of the main window's look does not reach an
 * open box by itself.
 */
#include "ui/controls/MyInputBox.h"

#include <QPointer>

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>


namespace talvane::ui {

namespace {

std::function<TMainFormLook()> g_lookProvider;

} // namespace

void SetMainFormLookProvider(std::function<TMainFormLook()> provider) { g_lookProvider = std::move(provider); }

TMainFormLook MainFormLook()
{
    if (g_lookProvider)
        return g_lookProvider();
    // The log line is written once per run, however many dialogs open early.
    static bool told = false;
    if (!told) {
        told = true;
        platform::Log(platform::LogLevel::Info, "ui", "TMainForm not built yet: dialogs take the default skin and language");
    }
    return {};
}

// "VistaMainForm" gives "Vista"; a name without "MainForm" comes back unchanged.
std::string DialogSkinName(const std::string& name)
{
    QString s = QString::fromStdString(name);
    s.remove(QStringLiteral("MainForm"), Qt::CaseInsensitive);
    return s.toStdString();
}

TMyInputBoxForm::TMyInputBoxForm(QWidget* parent)
    : TTalvaneSkinForm(parent)
{
    setObjectName(QStringLiteral("MyInputBoxForm"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(true);

    pnlClient = new QFrame(this);
    pnlClient->setFixedSize(289, 100);
    // The fixed size constraint ties the window to the panel's 289 by 100, so the user cannot
    // stretch it.
    PlaceClientPanel(pnlClient)->setSizeConstraint(QLayout::SetFixedSize);

    lbHint = new QLabel(pnlClient);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setGeometry(13, 12, 267, 18);
    shpBorder = new QFrame(pnlClient);
    shpBorder->setObjectName(QStringLiteral("shpBorder"));
    // The frame stands 2 pixels outside the edit on each side (13 against 15, 267 against 263),
    // which leaves room for the drawn border.
    shpBorder->setGeometry(13, 36, 267, 22);
    EditInput = new QLineEdit(pnlClient);
    EditInput->setObjectName(QStringLiteral("EditInput"));
    EditInput->setFrame(false);
    EditInput->setGeometry(15, 38, 263, 18);
    btOK = new TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(118, 69, 78, 21);
    btOK->SetTransparent(true);
    btCancel = new TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(202, 69, 78, 21);
    btCancel->SetTransparent(true);
    // Enter takes the text, Esc keeps the initial one.
    btOK->setDefault(true);
    SetCancelButton(btCancel);
    connect(btOK, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // textEdited fires for typing and pasting but not for setText, so the cut below does not call
    // this again.
    connect(EditInput, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (maxLength_ <= 0)
            return;
        const std::string utf8 = text.toStdString();
        // The limit is in bytes: with maxLength 10, five Chinese characters fit, or ten Latin
        // letters.
        if (platform::Utf8ToGbkLenient(utf8).size() > static_cast<size_t>(maxLength_)) {
            // setText moves the cursor to the end, so its place is kept and put back, held within
            // the shortened text.
            const int cursor = EditInput->cursorPosition();
            EditInput->setText(QString::fromStdString(platform::CutToGbkBytes(utf8, static_cast<size_t>(maxLength_))));
            EditInput->setCursorPosition(std::min(cursor, static_cast<int>(EditInput->text().size())));
        }
    });

    // The look is applied after the panel, border and buttons exist, because the colour methods
    // below use them.
    const TMainFormLook look = MainFormLook();
    SetSizeable(false);
    try {
        SetSkinName(DialogSkinName(look.SkinName));
    } catch (const ESkinError& e) {
        // The main window's skin is missing here: the default skin stays.
        platform::Log(platform::LogLevel::Warning, "ui", "input box: skin " + DialogSkinName(look.SkinName) + ": " + e.what());
    }
    // Both branches reach CopyFormColor, so the panel and border are coloured even without an
    // interface colour.
    if (look.UIMainColor)
        ApplySkinColor(*look.UIMainColor);
    else
        CopyFormColor();
    LoadLanguage(look.LanguageFile.empty() ? UIProgramFolder() + "Languages/CHT.ini" : look.LanguageFile);
    EditInput->setFocus();
}

void TMyInputBoxForm::ApplySkinColor(TColor color)
{
    TTalvaneSkinForm::ApplySkinColor(color);
    CopyFormColor();
    btOK->ApplySkinColor(color);
    btCancel->ApplySkinColor(color);
}

void TMyInputBoxForm::CopyFormColor()
{
    QPalette p = pnlClient->palette();
    p.setColor(QPalette::Window, ToQColor(FormColor()));
    pnlClient->setPalette(p);
    // The tinted colour is stored again, so the next call starts from this result and not from
    // silver.
    borderColor_ = TintColor(borderColor_, FormColor());
    shpBorder->setStyleSheet(QStringLiteral("QFrame#shpBorder { border: 1px solid %1; background: white; }")
                                 .arg(ToQColor(borderColor_).name()));
}

void TMyInputBoxForm::LoadLanguage(const std::string& fileName) { TTalvaneSkinForm::LoadLanguage(fileName); }

// Call before opening: it sets the limit that the edit handler checks and the text that Result
// falls back to.
void TMyInputBoxForm::Setup(const std::string& caption, const std::string& prompt, const std::string& initial, int maxLength)
{
    initial_ = initial;
    maxLength_ = maxLength;
    setWindowTitle(QString::fromStdString(caption));
    lbHint->setText(QString::fromStdString(prompt));
    // The initial text is cut here because setText bypasses the edit handler. initial_ keeps it
    // whole, so cancelling returns it uncut.
    EditInput->setText(QString::fromStdString(maxLength > 0 ? platform::CutToGbkBytes(initial, maxLength) : initial));
    EditInput->selectAll();
    // The size must be settled before centring, which uses rect().
    adjustSize();
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

std::string TMyInputBoxForm::Result() const
{
    // Before the dialog is finished result() is not Accepted, so this gives the initial text.
    return result() == QDialog::Accepted ? EditInput->text().toStdString() : initial_;
}

namespace {

TInputBoxHandler& InputHandler()
{
    static TInputBoxHandler handler;
    return handler;
}

} // namespace

void MyInputBox(const std::string& caption, const std::string& prompt, const std::string& initial, int maxLength,
    TInputAnswer answer, QObject* owner)
{
    // The handler gets the answer but not the owner, and no form is created.
    if (InputHandler()) {
        InputHandler()({ caption, prompt, initial, maxLength }, std::move(answer));
        return;
    }
    auto* form = new TMyInputBoxForm;
    // The form has no parent; closing it is what frees it.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Setup(caption, prompt, initial, maxLength);
    // A null QPointer alone could mean no owner or a destroyed one; this flag tells them apart.
    const bool owned = owner != nullptr;
    if (owner)
        // The question goes with the window that asked it.
        QObject::connect(owner, &QObject::destroyed, form, &QWidget::close);
    QObject::connect(form, &QDialog::finished, form,
        [form, answer = std::move(answer), owned, ownerAlive = QPointer<QObject>(owner)](int result) {
            // Qt clears QPointers before it emits destroyed, so when the owner's end closes the
            // form, the answer is dropped here.
            if (!answer || (owned && !ownerAlive))
                return;
            if (result == QDialog::Accepted)
                answer(form->EditInput->text().toStdString());
            else
                answer(std::nullopt);
        });
    form->open();
}

void SetInputBoxHandler(TInputBoxHandler handler) { InputHandler() = std::move(handler); }

} // namespace talvane::ui
