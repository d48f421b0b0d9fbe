/*
 * Holds the picture caches and the Qt set-up the controls use. Shipped pictures are cached by name
 * under the program folder, other files by path together with their time and size;
 * SetUIProgramFolder drops the first cache, since its names resolve against the folder. The rest
 * installs Qt's zh_CN texts, sets the default locale and checks the thread. The caches are plain
 * statics without locks, so they belong to one thread.
 */
#include "ui/controls/TalvaneUIShared.h"

#include "platform/Log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <QWidget>

#include <cassert>

namespace talvane::ui {

namespace {

std::string g_folder;
QHash<QString, QImage>& Pictures()
{
    static QHash<QString, QImage> pictures;
    return pictures;
}

struct FileCopy {
    QDateTime modified;
    qint64 size = -1;
    QImage image;
};

} // namespace

QImage FilePicture(const QString& path)
{
    static QHash<QString, FileCopy> files;
    const QFileInfo info(path);
    // A missing file has an invalid time and size -1, so its null image is cached as well, and the
    // file is read once it appears.
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    auto it = files.find(path);
    if (it != files.end() && it->modified == modified && it->size == size)
        return it->image;
    // Bounded by the pictures the program ships; a folder that changes replaces its entries.
    FileCopy copy { modified, size, size >= 0 ? QImage(path) : QImage() };
    files.insert(path, copy);
    return copy.image;
}

void ShowReadOnly(QWidget* field)
{
    QPalette palette = field->palette();
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Window);
    // The disabled group keeps its colours.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        palette.setColor(group, QPalette::Base, face);
    field->setPalette(palette);
}

bool InstallQtChineseTexts()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Owned by the application, which deletes it at the end; on failure it is deleted at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // "qt" gathers the modules' catalogues (qtbase, qtwebengine, ...).
    if (!translator->load(QStringLiteral("qt_zh_CN"), folder)) {
        delete translator;
        platform::Log(platform::LogLevel::Warning, "ui",
            "Qt's Chinese texts not found in " + folder.toStdString() + " (package qt6-translations-l10n): Qt's own dialogs stay English");
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void UseChineseLocale()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

std::string UIProgramFolder()
{
    // Before the application object exists the folder stays empty, and the next call tries again.
    if (g_folder.empty() && QCoreApplication::instance())
        g_folder = QCoreApplication::applicationDirPath().toStdString() + "/";
    return g_folder;
}

void SetUIProgramFolder(const std::string& folder)
{
    g_folder = folder;
    if (!g_folder.empty() && g_folder.back() != '/')
        g_folder += '/';
    ClearControlPictures();
}

QImage ControlPicture(const QString& name)
{
    auto it = Pictures().find(name);
    if (it != Pictures().end())
        return *it;
    QImageReader reader(QString::fromStdString(UIProgramFolder()) + QStringLiteral("Images/Controls/") + name);
    QImage image = reader.read();
    if (!image.isNull() && !image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    // A null image is kept too: a missing picture is not looked for again until
    // ClearControlPictures.
    Pictures().insert(name, image);
    return image;
}

void ClearControlPictures() { Pictures().clear(); }

void AssertUiThread()
{
    // Passes while no application object exists; with NDEBUG the check is compiled out.
    assert(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

QString TalvaneUICopyRight() { return QStringLiteral("Ostrelo skinned controls. Copyright (c) the Ostrelo developers."); }

} // namespace talvane::ui
