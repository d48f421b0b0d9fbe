/*
 * Asks the user through a modal Qt box, or lets an installed handler answer instead. The handler
 * is looked up on each call, so a change counts from the next box on. Without one, the button set
 * becomes Qt buttons plus an escape button, and the button that closed the box is mapped back to a
 * TBoxResult.
 */
#include "TalvaneMessageBox.h"

#include <QMessageBox>

namespace talvane::ui {
namespace {

// Built on first use and empty until set, which selects the Qt box.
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

} // namespace

TBoxResult ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text, TBoxIcon icon,
    TBoxButtons buttons)
{
    // The braces fill TMessageBoxCall by position; swapping Caption and Text there would still
    // compile.
    if (Handler())
        return Handler()({ owner, caption, text, icon, buttons });
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    if (buttons == TBoxButtons::OkCancel) {
        standard = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
    } else if (buttons == TBoxButtons::YesNo) {
        standard = QMessageBox::Yes | QMessageBox::No;
        escape = QMessageBox::No;
    }
    QMessageBox box(BoxIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), standard, owner);
    // Esc counts as this button: with YesNo it yields No, not Cancel.
    box.setEscapeButton(escape);
    switch (box.exec()) {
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

void SetMessageBoxHandler(TMessageBoxHandler handler)
{
    Handler() = std::move(handler);
}

} // namespace talvane::ui
