// The main window's side of the browser windows: what they ask of it (the selected tab, the
// download manager, the user's favourites folder, the proxy) and the browser tool bar's
// routes into them (home, favourites, save as picture, save as, screen capture, the tool
// bar's lock, the download manager's tab).
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/shell/logic/TextFit.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/FavoriteFrm.h"
#include "ui/windows/download/DownloadWindows.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QRegularExpression>

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindBrowserWindows()
{
    win::TBrowserWindowsHost& host = win::BrowserWindowsHost();
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.OpenURLInTab = [this](const std::string& url) { browserTabs_->GoToTyped(QString::fromStdString(url)); };
    host.HandOverDownload = [](const std::string& url, const std::string& from) { win::HandOverDownload(url, from); };
    // Favourites live in the user's own folder; none before login.
    host.FavoritesFolder = [this] {
        return LoggedInAndConnected() ? client_->Settings().GetUserFolder() + "Favorites" : std::string();
    };
    host.IconFolder = [this] { return LoggedInAndConnected() ? client_->Settings().GetDownloadFilesFolder() : std::string(); };
    host.Proxy = [] { return win::DownloadHost().Proxy ? win::DownloadHost().Proxy() : platform::HttpProxy {}; };

    browserTabs_->OnDownload = [](const std::string& url, const std::string& from) { win::HandOverDownload(url, from); };
    // The download manager lives in a tab of the strip; whoever asks for it gets that tab.
    win::DownloadHost().Show = [tabs = QPointer<TBrowserTabs>(browserTabs_)]() -> win::TDownloadForm* {
        return tabs ? tabs->ShowDownloadTab() : nullptr;
    };
    browserTabs_->OnCaptureScreen = [this] { CaptureScreen(); };
    browserTabs_->OnToolBarLockChanged = [this](bool locked) {
        settings_->Default.LockIEToolBar = locked;
        SaveDefaultConfig();
    };
    browserTabs_->OnSaveAs = [this] {
        auto* dialog = new QFileDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // The action's caption without its key and dots names the dialog.
        QString title = browserTabs_->Action("actIESaveAs")->text();
        title.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&|\\.\\.\\.")));
        dialog->setWindowTitle(title.trimmed());
        dialog->setNameFilter(browserTabs_->Action("actIESaveAs")->property("filter").toString());
        dialog->setDefaultSuffix(QStringLiteral("html"));
        dialog->selectFile(browserTabs_->SaveAsName(QDir::homePath()));
        QPointer<TBrowserTabs> tabs(browserTabs_);
        connect(dialog, &QFileDialog::fileSelected, this, [tabs](const QString& file) {
            if (tabs)
                tabs->SavePageAs(file);
        });
        dialog->open();
    };
    browserTabs_->OnGoHome = [this] {
        std::string home;
        if (LoggedInAndConnected())
            home = FillSessionAddress(client_->Session().HomePageURL, client_->Session().LoginName(), client_->Session().Password());
        OpenURLInTab(home.empty() ? std::string("about:blank") : home, TBrowserTabs::kSelectedTab);
    };
    browserTabs_->OnShowFavorites = [this](const QPoint& at, int height) {
        if (!LoggedInAndConnected())
            return;
        win::TFavoriteForm::Open(this, at, height);
    };
    browserTabs_->OnAddFavorite = [this](const std::string& title, const std::string& url) {
        if (!LoggedInAndConnected())
            return;
        (new win::TAddFavoriteForm(this, title, url))->open();
    };
    browserTabs_->OnOrganizeFavorites = [this] {
        if (LoggedInAndConnected())
            (new win::TOrganizeFavoriteForm(this))->open();
    };
    browserTabs_->OnSaveAsPicture = [this] {
        auto* dialog = new QFileDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(browserTabs_->Action("actIESaveAsImage")->property("filter").toString());
        dialog->setDefaultSuffix(QStringLiteral("jpg"));
        QPointer<TBrowserTabs> tabs(browserTabs_);
        connect(dialog, &QFileDialog::fileSelected, this, [tabs](const QString& file) {
            if (tabs)
                tabs->SavePageAsPicture(file);
        });
        dialog->open();
    };

    teardown_.Add("browser windows", [] { win::CloseBrowserWindows(); });
}

} // namespace talvane::shell
