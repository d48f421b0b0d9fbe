#pragma once
// Qt's own file dialogs write sizes and dates by the desktop's locale (English on most servers),
// not by the program's: every file dialog shown gets a view of its list in the program's locale.

class QAbstractProxyModel;
class QObject;

namespace talvane::ui {

// Once, after the application exists: every QFileDialog polished from then on shows its sizes
// and dates by QLocale() (the program's locale). A dialog with a proxy model of its own keeps it.
void InstallFileDialogsInProgramLocale();

// The proxy those dialogs get (a dialog's own list, its size and date columns rewritten).
QAbstractProxyModel* NewFileListInProgramLocale(QObject* parent);

} // namespace talvane::ui
