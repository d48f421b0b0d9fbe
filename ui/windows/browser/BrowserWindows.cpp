/*
 * Decides which addresses the program's web pages may follow, and passes windows meant for outside
 * to the desktop's browser. Main-frame and sub-frame navigations of a TBrowserPage go through
 * acceptNavigationRequest, which asks the browser rules and then lets the address load, drops it,
 * or gives a download link to OnDownload. A TForwardingView waits for one address, hands it on and
 * deletes itself. BrowserWindowsHost returns one shared object, so a call plugged into it is seen
 * by later readers.
 */
#include "ui/windows/browser/BrowserWindows.h"

#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/browser/FavoriteFrm.h"
#include "ui/windows/browser/IEFrm.h"
#include "ui/windows/browser/logic/BrowserRules.h"

#include "platform/Log.h"

#include <QPointer>

#include <filesystem>
#include <QTimer>
#include <QWebEngineSettings>

namespace talvane::windows {

// The error_code overload keeps the check from throwing: a path that cannot be examined simply
// counts as no folder.
bool IsExistingFolder(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

namespace {

void LogBrowserWindows(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "browser", text);
}

} // namespace

TBrowserWindowsHost& BrowserWindowsHost()
{
    static TBrowserWindowsHost host;
    return host;
}

void CloseBrowserWindows()
{
    TIEForm::CloseAll();
    TFavoriteForm::CloseOpen();
}

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    // A page that does not load stays blank (the engine's own error page is English).
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

// The order of the tests matters: source views and folder listings in the main frame are let
// through before the general verdict on the address, and download links are looked for only among
// main-frame addresses that passed it.
bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    const std::string address = url.toString().toStdString();
    if (isMainFrame && IsSourceOfWebPage(address))
        return true;
    if (ShowsFolders && isMainFrame) {
        // A clicked link is not in this list; it can still reach a folder when the page now shown
        // is itself a folder, which fromFolder tests.
        const bool ours = type == NavigationTypeTyped || type == NavigationTypeBackForward || type == NavigationTypeReload;
        const bool fromFolder = FolderOfAddress(this->url().toString().toStdString(), IsExistingFolder).has_value();
        if (MayShowFolder(address, ours || fromFolder, IsExistingFolder))
            return true;
    }
    if (PageAddressVerdict(address) == TPageAddress::Refuse) {
        // The program's own pages (setHtml) arrive typed, as data: addresses; a page's never do.
        if (url.scheme() == QLatin1String("data") && isMainFrame && type == NavigationTypeTyped)
            return true;
        LogBrowserWindows(platform::LogLevel::Info, "a page's address of scheme \"" + url.scheme().left(20).toStdString()
                + "\" was not followed");
        return false;
    }
    if (!isMainFrame)
        return true;
    if (std::optional<std::string> download = DownloadLink(address)) {
        if (OnDownload)
            OnDownload(*download, this->url().toString().toStdString());
        return false;
    }
    return true;
}

TForwardingView::TForwardingView(QWebEngineProfile* profile, std::function<void(const QUrl&)> forward)
{
    struct TForwardingPage : QWebEnginePage {
        TForwardingPage(QWebEngineProfile* p, QObject* parent, std::function<void(const QUrl&)> f)
            : QWebEnginePage(p, parent)
            , forward(std::move(f))
        {
        }
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
        {
            // The empty document a new window starts with is not the address it is for.
            if (isMainFrame && IsBlankAddress(url.toString().toStdString()))
                return true;
            if (isMainFrame && forward) {
                auto call = std::move(forward);
                // Emptied before the call, so a second address, even one that arrives while the
                // call runs, is refused and not handed over again.
                forward = nullptr;
                call(url);
                QPointer<QObject> view(parent());
                // The page belongs to the view and is still inside its own navigation callback
                // here, so the deletion waits for the event loop.
                QTimer::singleShot(0, view, [view] {
                    if (view)
                        view->deleteLater();
                });
            }
            return false;
        }
        std::function<void(const QUrl&)> forward;
    };
    setPage(new TForwardingPage(profile, this, std::move(forward)));
    // A request that never navigates must not keep the view for ever.
    QTimer::singleShot(30000, this, [this] { deleteLater(); });
}

QWebEngineView* ForwardToDesktopBrowser(QWebEngineProfile* profile)
{
    return new TForwardingView(profile, [](const QUrl& url) {
        const std::string address = url.toString().toStdString();
        if (MayOpenInDesktopBrowser(address))
            ui::OpenAddress(url.toString());
        else
            LogBrowserWindows(platform::LogLevel::Info, "a window of scheme \"" + url.scheme().left(20).toStdString()
                    + "\" a page asked for was not opened");
    });
}

} // namespace talvane::windows
