/*
 * Checks what it is given, then hands it to the desktop: web and mail addresses by scheme, folders
 * and files by what is on disk. A refusal is logged and returns false; anything accepted goes as a
 * QUrl to the replacement opener if one is set, else to QDesktopServices. ShowInFolder asks the
 * file manager over D-Bus first and falls back on OpenFolder. The replacement opener and the bus
 * name sit in function-local statics, so a change to either holds for later calls from anywhere in
 * the program.
 */
#include "ui/controls/TalvaneOpener.h"

#include "ui/controls/TalvaneUIShared.h"

#include "platform/Log.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace talvane::ui {

namespace {

// Built on first use, so it does not depend on the order in which static objects of other source
// files are set up. Returned by reference, as SetAddressOpener assigns through it.
TAddressOpener& Opener()
{
    static TAddressOpener opener;
    return opener;
}

QString& FileManagerBus()
{
    static QString name;
    return name;
}

} // namespace

bool IsOpenableAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

bool OpenAddress(const QString& address)
{
    AssertUiThread();
    // Tolerant parsing repairs small slips such as a space in the path. A bare host name still has
    // an empty scheme and is refused below.
    const QUrl url(address, QUrl::TolerantMode);
    if (!IsOpenableAddress(url)) {
        // Logs the scheme alone, cut to 20 characters, which keeps the rest of the address out of
        // the log.
        platform::Log(platform::LogLevel::Warning, "open", "refused to open an address of scheme \"" +
            url.scheme().left(20).toStdString() + "\"");
        return false;
    }
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

bool OpenFolder(const QString& path)
{
    AssertUiThread();
    const QFileInfo folder(path);
    if (path.isEmpty() || !folder.isDir()) {
        platform::Log(platform::LogLevel::Warning, "open", "no folder to open at \"" + path.toStdString() + "\"");
        return false;
    }
    // A file: address needs an absolute path; a relative one is resolved against the working
    // directory.
    const QUrl url = QUrl::fromLocalFile(folder.absoluteFilePath());
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

bool ShowInFolder(const QString& path)
{
    AssertUiThread();
    const QFileInfo item(path);
    if (path.isEmpty() || !item.exists()) {
        platform::Log(platform::LogLevel::Warning, "open", "nothing to show at \"" + path.toStdString() + "\"");
        return false;
    }
    const QString holder = item.absolutePath();
    // Naming a connection that was never opened gives a disconnected object, which leads to the
    // folder fallback below.
    const QDBusConnection bus = FileManagerBus().isEmpty() ? QDBusConnection::sessionBus()
                                                           : QDBusConnection(FileManagerBus());
    if (!bus.isConnected())
        return OpenFolder(holder);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // ShowItems takes a list of addresses and then a string, so a single item still travels in a
    // list.
    call << QStringList { QUrl::fromLocalFile(item.absoluteFilePath()).toString() } << QString();
    // Asked without waiting: the answer (or its absence) decides whether the folder opens instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [holder](QDBusPendingCallWatcher* w) {
        // The watcher is emitting this very signal, so it is freed later from the event loop. A
        // call unanswered after 10000 ms also ends here, as an error.
        w->deleteLater();
        if (!w->isError())
            return;
        platform::Log(platform::LogLevel::Info, "open", "no file manager shows items (" +
            w->error().name().toStdString() + "): opening the folder");
        OpenFolder(holder);
    });
    // True means the question was sent; a later failure reaches the log, not the caller.
    return true;
}

void SetFileManagerBus(const QString& connectionName)
{
    FileManagerBus() = connectionName;
}

bool OpenLocalFile(const QString& path)
{
    AssertUiThread();
    const QFileInfo file(path);
    // Symbolic links are followed, so a link to a regular file passes while a folder does not.
    if (path.isEmpty() || !file.isFile()) {
        platform::Log(platform::LogLevel::Warning, "open", "no file to open at \"" + path.toStdString() + "\"");
        return false;
    }
    const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void OpenHelpPage()
{
    static const QString kHelpAddress = QStringLiteral("https://ostrelo.org/help/");
    if (!OpenAddress(kHelpAddress))
        platform::Log(platform::LogLevel::Warning, "open", "the help page cannot be opened");
}

void SetAddressOpener(TAddressOpener opener)
{
    Opener() = std::move(opener);
}

} // namespace talvane::ui
