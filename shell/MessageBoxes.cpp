/*
 * Each box goes to the replacement handler when one is set, and otherwise to a modal QMessageBox
 * whose exec returns once it is closed.
 */
#include "MessageBoxes.h"

#include <QMessageBox>

namespace shell {
namespace {

std::function<void(const TMessageBoxCall&)>& Handler()
{
    // Built at first use, so it exists whenever a caller gets here.
    static std::function<void(const TMessageBoxCall&)> handler;
    return handler;
}

} // namespace

void ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text, TBoxIcon icon)
{
    if (Handler()) {
        Handler()({ caption, text, icon });
        return;
    }
    QMessageBox box(icon == TBoxIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
        QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, owner);
    box.exec();
}

void SetMessageBoxHandler(std::function<void(const TMessageBoxCall&)> handler)
{
    Handler() = std::move(handler);
}

} // namespace shell
