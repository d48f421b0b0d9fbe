// What the network-disk page and its dialogs ask of the rest of the program: the main window
// plugs the messaging client, the password, the proxy and the user folder in once; an unset
// call does nothing. The file-type icon cache. Main thread only.
#pragma once
#include <QIcon>
#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <string>

class QWidget;

namespace talvane {
class TTalvaneClient;
class TProxy;
}

namespace talvane::windows {

struct TDiskWindowsHost {
    std::function<TTalvaneClient*()> Client;
    std::function<QWidget*()> MainWindow;
    // The password as typed at login.
    std::function<std::string()> Password;
    // Copies the messaging connection's proxy into the disk connection's.
    std::function<void(TProxy& diskProxy)> CopyProxy;
    // The user's own folder (Users/<login>/), where the icon cache lives.
    std::function<std::string()> UserFolder;
};
TDiskWindowsHost& DiskWindowsHost();

// [TMainForm] and [TNetWorkDiskPage] texts of the page.
std::string DiskMainText(const std::string& key);
std::string DiskPageText(const std::string& key);

// One 16 x 16 picture per file extension, from the MIME database, kept as <ext>.BMP in the
// cache folder: a second request for the same extension reads the file.
class TDiskIconCache {
public:
    // An empty folder keeps the pictures in memory only.
    explicit TDiskIconCache(std::string folder);
    // The cached picture's path; empty when it could not be made.
    QString IconFile(const std::string& fileName);
    QIcon Icon(const std::string& fileName);
    // Pictures made from the MIME database so far (the rest came from the cache).
    int Made() const { return made_; }

private:
    QImage MakePicture(const std::string& fileName);
    std::string folder_;
    std::map<std::string, QIcon> loaded_;
    int made_ = 0;
};

} // namespace talvane::windows
