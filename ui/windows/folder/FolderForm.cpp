/*
 * Gives folder windows their panel column and their texts, read from the form's own language file
 * or, while that is unset, from the main one.
 */
#include "ui/windows/folder/FolderForm.h"

#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QVBoxLayout>

namespace talvane::windows {

QVBoxLayout* TFolderForm::MakeFolderPanel(const QMargins& margins) { return MakeClientPanel(pnlClient, margins); }

std::string TFolderForm::Text(const char* key) const
{
    return ui::UnescapeLanguageText(WindowText(languageFile_.empty() ? MainLanguageFile() : languageFile_, section_, key, key));
}

} // namespace talvane::windows
