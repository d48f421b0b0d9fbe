#include "ui/controls/TalvaneMessageBox.h"

#include <QMessageBox>
#include <QPointer>

namespace talvane::ui {
namespace {

TMessageBoxHandler& Handler()
{
    static TMessageBoxHandler handler;
    return handler;
}

QMessageBox::Icon BoxIcon(TBoxIcon icon)
{
    switch (icon) {
    case TBoxIcon::Error:
        return QMessageBox::Critical;
    case TBoxIcon::Warning:
        return QMessageBox::Warning;
    case TBoxIcon::Question:
        return QMessageBox::Question;
    case TBoxIcon::Information:
        break;
    }
    return QMessageBox::Information;
}

TBoxResult FromButton(int button, QMessageBox::StandardButton escape)
{
    switch (button) {
    case QMessageBox::Ok:
        return TBoxResult::Ok;
    case QMessageBox::Yes:
        return TBoxResult::Yes;
    case QMessageBox::No:
        return TBoxResult::No;
    case QMessageBox::Cancel:
        return TBoxResult::Cancel;
    default:
        break;
    }
    // Closed some other way: the answer of the escape button.
    return escape == QMessageBox::Ok ? TBoxResult::Ok : escape == QMessageBox::No ? TBoxResult::No : TBoxResult::Cancel;
}

void OpenBox(const TMessageBoxCall& call, TBoxAnswer answer)
{
    if (Handler()) {
        Handler()(call, std::move(answer));
        return;
    }
    const TBoxButtons buttons = call.Buttons;
    QWidget* owner = call.Owner;
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    if (buttons == TBoxButtons::OkCancel) {
        standard = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
    } else if (buttons == TBoxButtons::YesNo) {
        standard = QMessageBox::Yes | QMessageBox::No;
        escape = QMessageBox::No;
    }
    auto* box = new QMessageBox(BoxIcon(call.Icon), QString::fromStdString(call.Caption), QString::fromStdString(call.Text),
        standard, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setEscapeButton(escape);
    // The answer speaks for the owner: once the owner is gone nobody is left to hear it.
    const bool owned = owner != nullptr;
    QObject::connect(box, &QMessageBox::finished, box,
        [answer = std::move(answer), escape, owned, ownerAlive = QPointer<QWidget>(owner)](int button) {
            if (answer && (!owned || ownerAlive))
                answer(FromButton(button, escape));
        });
    if (call.Modeless) {
        // News from a core event: it never takes the keys the user is typing (an Enter meant
        // for the password would answer it unseen).
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->show();
    } else {
        box->open();
    }
}

} // namespace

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
