// The main window's side of the browser windows: what they ask of it (the selected tab, the
// download manager, the user's favourites folder, the proxy) and the browser tool bar's
// routes into them (home, favourites, save as picture, the download manager).
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/shell/logic/TextFit.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/FavoriteFrm.h"
#include "ui/windows/download/DownloadWindows.h"

#include <QFileDialog>
#include <QPointer>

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
    browserTabs_->OnDownloader = [] { win::ShowDownloadForm(); };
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
