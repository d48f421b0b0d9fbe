/*
 * Holds what the network-disk page shares with the rest of the program: the one set of host calls,
 * two shortcuts for language texts, and a cache of file-type pictures. A picture is sought in
 * three steps: the icons already loaded, the BMP file in the cache folder, and a new picture from
 * the icon theme or drawn by hand. With an empty folder the middle step is left out and nothing is
 * written to disk.
 */
#include "ui/windows/disk/DiskWindows.h"

#include "platform/Log.h"
#include "ui/windows/disk/logic/DiskPageRules.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>

namespace talvane::windows {

TDiskWindowsHost& DiskWindowsHost()
{
    // Created on the first call and shared from then on. The reference lets the caller that fills
    // in the functions and the callers that use them work on the same object.
    static TDiskWindowsHost host;
    return host;
}

std::string DiskMainText(const std::string& key) { return WindowText(MainLanguageFile(), "TMainForm", key, ""); }
std::string DiskPageText(const std::string& key) { return WindowText(MainLanguageFile(), "TNetWorkDiskPage", key, ""); }

namespace {

// A page with a folded corner in the colour of the type's family, for types the desktop's
// icon theme does not draw.
QImage DrawnTypePicture(const QString& mimeName)
{
    // Grey stays for a type that no test below matches. The first match wins, so the broad family
    // prefixes are tried before the words looked for inside the name:
    // "application/x-compressed-tar" ends up yellow, "image/png" green.
    QColor colour(0x7a, 0x86, 0x99);
    if (mimeName.startsWith(QLatin1String("image/")))
        colour = QColor(0x3c, 0x9a, 0x4a);
    else if (mimeName.startsWith(QLatin1String("audio/")))
        colour = QColor(0xb0, 0x5a, 0xc8);
    else if (mimeName.startsWith(QLatin1String("video/")))
        colour = QColor(0xd0, 0x60, 0x30);
    else if (mimeName.startsWith(QLatin1String("text/")))
        colour = QColor(0x3a, 0x6e, 0xc8);
    else if (mimeName.contains(QLatin1String("zip")) || mimeName.contains(QLatin1String("compressed"))
        || mimeName.contains(QLatin1String("tar")) || mimeName.contains(QLatin1String("rar")))
        colour = QColor(0xc8, 0xa0, 0x20);
    else if (mimeName.contains(QLatin1String("pdf")))
        colour = QColor(0xc8, 0x30, 0x30);
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPolygon page({ QPoint(2, 0), QPoint(10, 0), QPoint(14, 4), QPoint(14, 15), QPoint(2, 15) });
    p.setPen(colour.darker(140));
    p.setBrush(QColor(0xfb, 0xfb, 0xfb));
    p.drawPolygon(page);
    p.drawLine(10, 0, 10, 4);
    p.drawLine(10, 4, 14, 4);
    p.fillRect(QRect(4, 7, 9, 6), colour);
    return img;
}

} // namespace

TDiskIconCache::TDiskIconCache(std::string folder)
    : folder_(std::move(folder))
{
    // The closing slash lets a file name be appended directly. An empty folder stays empty, since
    // that is the mark for keeping pictures in memory.
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

QImage TDiskIconCache::MakePicture(const std::string& fileName)
{
    // The type comes from the name alone: nothing is created or read to find it.
    static QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
    QImage picture;
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!themed.isNull())
        picture = themed.pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
    // A theme may have no icon for the type or offer it in another size. Both cases fall back to
    // the drawn page, so the picture is 16 x 16 either way.
    if (picture.isNull() || picture.size() != QSize(16, 16))
        picture = DrawnTypePicture(type.name());
    ++made_;
    return picture;
}

QString TDiskIconCache::IconFile(const std::string& fileName)
{
    if (folder_.empty())
        return QString();
    const QString path = QString::fromStdString(folder_ + disk::DiskIconCacheName(fileName));
    if (QFileInfo::exists(path))
        return path;
    // The folder is created at the first write, not when the cache object is made.
    QDir().mkpath(QString::fromStdString(folder_));
    if (!MakePicture(fileName).save(path, "BMP")) {
        platform::Log(platform::LogLevel::Warning, "disk page", "icon cache not written: " + path.toStdString());
        return QString();
    }
    return path;
}

QIcon TDiskIconCache::Icon(const std::string& fileName)
{
    const std::string cacheName = disk::DiskIconCacheName(fileName);
    if (auto it = loaded_.find(cacheName); it != loaded_.end())
        return it->second;
    QIcon icon;
    if (folder_.empty()) {
        icon = QIcon(QPixmap::fromImage(MakePicture(fileName)));
    } else if (const QString file = IconFile(fileName); !file.isEmpty()) {
        icon = QIcon(file);
    }
    // An icon that could not be made is stored as well, so a folder that cannot be written is not
    // tried again for each row with that extension.
    loaded_.emplace(cacheName, icon);
    return icon;
}

} // namespace talvane::windows
