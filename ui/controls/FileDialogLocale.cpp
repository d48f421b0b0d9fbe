/*
 * Puts a proxy model over the file list of each QFileDialog that has none, so sizes and dates read
 * in the program's locale. A filter on the application sees the dialog's polish event and hands it
 * the proxy, which formats two columns from the file system model's raw values.
 */
#include "ui/controls/FileDialogLocale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>

namespace talvane::ui {

namespace {

// QFileSystemModel's columns.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

class TFileListInProgramLocale : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Other roles and columns go to the base class, so only the displayed text changes.
        if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kDateColumn)) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                // The file system model accepts only its own indexes, not the proxy's.
                const QModelIndex source = mapToSource(index);
                if (index.column() == kDateColumn)
                    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                // Folders show no size, as in the model itself.
                if (!files->isDir(source))
                    return QLocale().formattedDataSize(files->size(source));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

class TFileDialogsInProgramLocale : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish comes before the dialog is first seen, so the list never shows the other format.
        if (event->type() == QEvent::Polish) {
            auto* dialog = qobject_cast<QFileDialog*>(watched);
            if (dialog && !dialog->proxyModel())
                dialog->setProxyModel(NewFileListInProgramLocale(dialog));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QAbstractProxyModel* NewFileListInProgramLocale(QObject* parent)
{
    return new TFileListInProgramLocale(parent);
}

void InstallFileDialogsInProgramLocale()
{
    // Turns null when the application deletes the filter, so a later application can get its own.
    static QPointer<TFileDialogsInProgramLocale> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed)
        return;
    installed = new TFileDialogsInProgramLocale(app);
    app->installEventFilter(installed);
}

} // namespace talvane::ui
