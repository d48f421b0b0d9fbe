/*
 * Builds, places and answers the program's message boxes without a nested event loop.
 * ShowMessageBox and ShowNoticeBox pack their arguments into a call for OpenBox, which passes it
 * to an installed handler or creates a form that deletes itself on closing. A button press goes
 * through Answer, which stores the result and closes the window; the finished signal then hands
 * Result() to the caller's callback. The result starts as the escape answer, so a box that ends
 * without a button still has a valid one.
 */
#include "ui/controls/TalvaneMessageBoxForm.h"

#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::ui {
namespace {

// The handler lives in a function-local static, built on first use, so it is ready whenever
// SetMessageBoxHandler or OpenBox asks for it.
TMessageBoxHandler& Handler()
{
    static TMessageBoxHandler handler;
    return handler;
}

QStyle::StandardPixmap IconPixmap(TBoxIcon icon)
{
    switch (icon) {
    case TBoxIcon::Error: return QStyle::SP_MessageBoxCritical;
    case TBoxIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case TBoxIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case TBoxIcon::Information: break;
    }
    return QStyle::SP_MessageBoxInformation;
}

// Closing the box some other way answers like its escape button.
TBoxResult EscapeOf(TBoxButtons buttons)
{
    switch (buttons) {
    case TBoxButtons::OkCancel: return TBoxResult::Cancel;
    case TBoxButtons::YesNo: return TBoxResult::No;
    case TBoxButtons::Ok: break;
    }
    return TBoxResult::Ok;
}

void OpenBox(const TMessageBoxCall& call, TBoxAnswer answer)
{
    if (Handler()) {
        Handler()(call, std::move(answer));
        return;
    }
    auto* box = new TTalvaneMessageBoxForm(call);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer speaks for the owner: once the owner is gone nobody is left to hear it.
    const bool owned = call.Owner != nullptr;
    // The int that finished carries is ignored, because the form keeps the pressed button itself.
    // The separate owned flag is needed since ownerAlive is null in two cases: a box that never
    // had an owner still answers, one whose owner was destroyed stays silent.
    QObject::connect(box, &QDialog::finished, box,
        [box, answer = std::move(answer), owned, ownerAlive = QPointer<QWidget>(call.Owner)](int) {
            if (answer && (!owned || ownerAlive))
                answer(box->Result());
        });
    box->Place();
    if (call.Modeless) {
        // News from a core event: it never takes the keys the user is typing (an Enter meant
        // for the password would answer it unseen).
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->show();
    } else {
        // open() shows the box window-modal and returns at once; the callback runs later from
        // finished.
        box->open();
    }
}

} // namespace

TTalvaneMessageBoxForm::TTalvaneMessageBoxForm(const TMessageBoxCall& call)
    : TTalvaneSkinForm(call.Owner)
    , icon_(call.Icon)
    , buttons_(call.Buttons)
    , escape_(EscapeOf(call.Buttons))
    , result_(escape_)
{
    setObjectName(QStringLiteral("TalvaneMessageBox"));
    // A dialog to the window manager, which keeps it above its owner, a window that stays on
    // top (the change-password window) among them.
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (call.Owner && call.Owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    SetSizeable(false);
    setWindowTitle(QString::fromStdString(call.Caption));

    pnlClient = new QWidget(this);
    auto* column = PlaceClientPanel(pnlClient, 1);
    // SetFixedSize ties the widget to its layout's size hint, so a new font, caption or text width
    // resizes the box and the user cannot.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* box = new QVBoxLayout(pnlClient);
    box->setContentsMargins(16, 14, 16, 12);
    box->setSpacing(14);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    imgIcon = new QLabel(pnlClient);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setPixmap(style()->standardIcon(IconPixmap(icon_)).pixmap(32, 32));
    imgIcon->setAlignment(Qt::AlignTop);
    row->addWidget(imgIcon, 0, Qt::AlignTop);
    lblText = new QLabel(QString::fromStdString(call.Text), pnlClient);
    lblText->setObjectName(QStringLiteral("lblText"));
    // Plain text keeps a message that happens to contain markup, such as a file name with angle
    // brackets, from being rendered as HTML.
    lblText->setTextFormat(Qt::PlainText);
    lblText->setWordWrap(true);
    lblText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblText->setMaximumWidth(420);
    row->addWidget(lblText, 1);
    box->addLayout(row);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Each button is stored through the reference to its member. Members of buttons the box does
    // not have stay nullptr, so code that walks the buttons must check for that.
    const auto button = [&](TTalvaneButton*& b, const char* name, const QString& caption, TBoxResult result) {
        b = new TTalvaneButton(caption, pnlClient);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(75, 23);
        buttons->addWidget(b);
        connect(b, &QAbstractButton::clicked, this, [this, result] { Answer(result); });
    };
    if (buttons_ == TBoxButtons::YesNo) {
        button(btYes, "btYes", QStringLiteral("是(&Y)"), TBoxResult::Yes);
        button(btNo, "btNo", QStringLiteral("否(&N)"), TBoxResult::No);
    } else {
        button(btOK, "btOK", QStringLiteral("确定"), TBoxResult::Ok);
        if (buttons_ == TBoxButtons::OkCancel)
            button(btCancel, "btCancel", QStringLiteral("取消"), TBoxResult::Cancel);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);
    // The affirmative button takes Enter and the focus: btYes in a Yes/No box, btOK in the others.
    TTalvaneButton* first = btYes ? btYes : btOK;
    first->setDefault(true);
    first->setFocus();
    // escape_ names a button that was created above in each case: btNo for Yes/No, btCancel for
    // OK/Cancel, and btOK when it stands alone.
    SetCancelButton(Button(escape_));

    const TMainFormLook look = MainFormLook();
    // A skin that cannot be loaded is logged and the box carries on, since the message matters
    // more than its frame.
    try {
        SetSkinName(DialogSkinName(look.SkinName));
    } catch (const ESkinError& e) {
        platform::Log(platform::LogLevel::Warning, "ui", "message box: skin " + DialogSkinName(look.SkinName) + ": " + e.what());
    }
    if (look.UIMainColor)
        ApplySkinColor(*look.UIMainColor);
    // Loaded after the buttons and label exist, because it looks them up by object name; the size
    // is adjusted last, as captions and font may have changed it.
    LoadLanguage(look.LanguageFile.empty() ? UIProgramFolder() + "Languages/CHT.ini" : look.LanguageFile);
    adjustSize();
}

QString TTalvaneMessageBoxForm::Text() const { return lblText->text(); }

TTalvaneButton* TTalvaneMessageBoxForm::Button(TBoxResult result) const
{
    switch (result) {
    case TBoxResult::Ok: return btOK;
    case TBoxResult::Cancel: return btCancel;
    case TBoxResult::Yes: return btYes;
    case TBoxResult::No: return btNo;
    }
    return nullptr;
}

void TTalvaneMessageBoxForm::ApplySkinColor(TColor color)
{
    TTalvaneSkinForm::ApplySkinColor(color);
    for (TTalvaneButton* b : { btOK, btCancel, btYes, btNo })
        if (b)
            b->ApplySkinColor(color);
}

void TTalvaneMessageBoxForm::Place()
{
    // Short lines stay whole (in the font the language gave); long ones wrap at a readable width.
    int widest = 0;
    for (const QString& line : lblText->text().split(QLatin1Char('\n')))
        widest = std::max(widest, lblText->fontMetrics().horizontalAdvance(line) + 2);
    // The label's width ends up between this minimum and the maximum of 420 set in the
    // constructor. A longest line of 200 pixels gives 202 and stays whole; one of 900 gives 360,
    // and the text wraps.
    lblText->setMinimumWidth(std::min(widest, 360));
    adjustSize();
    // A hidden or minimised owner has no useful position, so the box is then centred on the
    // primary screen.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool overOwner = owner && owner->isVisible() && !owner->isMinimized();
    QScreen* screen = overOwner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    const QPoint centre = overOwner ? owner->frameGeometry().center() : area.center();
    QRect r(QPoint(0, 0), size());
    r.moveCenter(centre);
    // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 1919, a box 400 wide
    // may start at 1520 at most. The inner max keeps the clamp's bounds in order when the box is
    // wider than the area; its left edge then stays visible.
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() + 1 - r.width())));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() + 1 - r.height())));
    move(r.topLeft());
}

void TTalvaneMessageBoxForm::keyPressEvent(QKeyEvent* event)
{
    // Alt, Shift and the keypad flag are dropped, so Y, Shift+Y and Alt+Y count alike, while
    // Ctrl+Y keeps a modifier and falls through to the base class.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::AltModifier | Qt::ShiftModifier | Qt::KeypadModifier);
    const QString key = event->text().toUpper();
    if (mods == Qt::NoModifier && key.size() == 1 && key.front().isLetterOrNumber()) {
        for (TTalvaneButton* b : { btYes, btNo, btOK, btCancel }) {
            if (!b)
                continue;
            const QString caption = b->text();
            const qsizetype at = caption.indexOf(QLatin1Char('&'));
            // In "是(&Y)" the ampersand is at 2 and the letter at 3, so a typed y, upper-cased
            // above, clicks btYes. A caption with no ampersand, or with one at its very end, never
            // matches.
            if (at >= 0 && at + 1 < caption.size() && caption.at(at + 1).toUpper() == key.front()) {
                b->click();
                return;
            }
        }
    }
    TTalvaneSkinForm::keyPressEvent(event);
}

void TTalvaneMessageBoxForm::Answer(TBoxResult result)
{
    // Both fields are set before close(), because closeEvent puts the escape answer back unless
    // answered_ is true.
    result_ = result;
    answered_ = true;
    close();
}

void TTalvaneMessageBoxForm::showEvent(QShowEvent* event)
{
    TTalvaneSkinForm::showEvent(event);
    Place();
}

void TTalvaneMessageBoxForm::closeEvent(QCloseEvent* event)
{
    // Closed without a button (the window manager, Alt+F4): the escape answer.
    if (!answered_)
        result_ = escape_;
    // The base class comes last so that result_ is settled before the finished handler in OpenBox
    // reads it.
    TTalvaneSkinForm::closeEvent(event);
}

void ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text, TBoxIcon icon,
    TBoxButtons buttons, TBoxAnswer answer)
{
    OpenBox({ owner, caption, text, icon, buttons, false }, std::move(answer));
}

void ShowNoticeBox(QWidget* owner, const std::string& caption, const std::string& text, TBoxIcon icon, TBoxAnswer answer)
{
    OpenBox({ owner, caption, text, icon, TBoxButtons::Ok, true }, std::move(answer));
}

void SetMessageBoxHandler(TMessageBoxHandler handler)
{
    Handler() = std::move(handler);
}

} // namespace talvane::ui
