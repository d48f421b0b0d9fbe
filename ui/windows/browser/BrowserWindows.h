// What the browser windows (pop-out browser, favourites drop-down and dialogs) ask of the rest
// of the program, and the web page every browser of the program uses. The main window plugs
// its calls in once; an unset call does nothing. Main thread only.
#pragma once
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <string>

#include "platform/Http.h"

class QWebEngineProfile;

namespace talvane::windows {

struct TBrowserWindowsHost {
    // Shows an address in the selected tab of the main window (a favourite chosen).
    std::function<void(const std::string& url)> OpenURLInTab;
    // A download link a page gave (the download manager takes it), with the page it was on.
    std::function<void(const std::string& url, const std::string& fromURL)> HandOverDownload;
    // The favourites folder in the user's folder, and where site icons are kept.
    std::function<std::string()> FavoritesFolder;
    std::function<std::string()> IconFolder;
    // The client's proxy for the icons (direct unless set).
    std::function<platform::HttpProxy()> Proxy;
    // The main window: owner of the pop-out windows and the favourites.
    std::function<QWidget*()> MainWindow;
};

TBrowserWindowsHost& BrowserWindowsHost();

// Closes every pop-out window and the favourites (logout).
void CloseBrowserWindows();

// The file system's answer for the folder rules.
bool IsExistingFolder(const std::string& path);

// A page of the program's browsers: it follows http, https, about:blank and the source view
// of a web page only (nothing a page asks for reaches a program), hands download links to OnDownload, and shows no
// engine error page (English).
class TBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    TBrowserPage(QWebEngineProfile* profile, QObject* parent);

    std::function<void(const std::string& url, const std::string& fromURL)> OnDownload;
    // A browser tab's page also shows local folders (their listings, never a file) that the
    // program opens, and the folders one listing links to.
    bool ShowsFolders = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// A view that hands the first address it is sent to to a call and then goes away: the answer
// to a page's request for a window that opens outside the program.
class TForwardingView : public QWebEngineView {
    Q_OBJECT
public:
    TForwardingView(QWebEngineProfile* profile, std::function<void(const QUrl&)> forward);
};

// The first address of a window a page opens outside the program goes to the desktop's
// browser when it is a web address, nowhere otherwise.
QWebEngineView* ForwardToDesktopBrowser(QWebEngineProfile* profile);

} // namespace talvane::windows
