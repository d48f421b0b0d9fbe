/*
 * Sets the window flags the account dialogs share and keeps their table of shipped texts, from
 * which Text takes the fallback for a key it looks up in the dialog's section.
 */
#include "ui/windows/account/AccountDialog.h"

namespace talvane::windows {

TAccountDialog::TAccountDialog(QWidget* owner, const char* objectName, const char* section, TShippedTexts texts,
    const char* captionKey)
    : TSectionForm(owner, section, captionKey, MainLanguageFile())
    , texts_(texts)
{
    setObjectName(QString::fromLatin1(objectName));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
}

std::string TAccountDialog::Text(const char* key) const
{
    return WindowText(languageFile_, section_, key, ShippedText(texts_, key));
}

} // namespace talvane::windows
