// The main window's web side: the browser area with its tab strip and search engines, the
// session's web pages after login, and the server's web tabs merged into the web panels.
#include "ui/shell/MainFrm.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/shell/WebPanelPages.h"
#include "ui/shell/MailboxPanel.h"
#include "ui/shell/WebPanelsStrip.h"
#include "ui/shell/contacts/ContactRules.h"
#include "ui/shell/ContactPages.h"
#include "ui/shell/logic/WebPanelRules.h"

#include "ui/conversation/TalkingForms.h"

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace talvane::shell {

namespace {

void LogWeb(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "shell", text);
}

} // namespace

void TMainForm::BuildWebParts()
{
    // Before anything creates the native window (nothing has yet: the window is being built).
    TBrowserTabs::PrepareWindowForWebViews(*this);
    auto* box = new QVBoxLayout(pnlMiddleRight_);
    box->setContentsMargins(0, 0, 0, 0);
    browserTabs_ = new TBrowserTabs(pnlMiddleRight_);
    box->addWidget(browserTabs_);
    browserTabs_->OnBringUp = [this](TBringUp bringUp) {
        // A window that starts hidden in the tray stays there until the user opens it.
        if (shownOnce_)
            OpenMainForm(bringUp == TBringUp::TakeKeyboard);
    };
    browserTabs_->BrowserAreaVisible = [this] { return !pnlMiddleRight_->isHidden(); };
    browserTabs_->ShowBrowserArea = [this] { ToggleBrowserPanel(); };

    webPanelPages_ = new TWebPanelPages(*pgcMainWorkArea_, *browserTabs_, this);
    webPanelPages_->Connected = [this] { return LoggedInAndConnected(); };
    webPanelPages_->LoginName = [this] { return client_->Session().LoginName(); };
    webPanelPages_->Password = [this] { return client_->Session().Password(); };
    webPanelPages_->SizeForPanelTab = [this](int width, int height) {
        // Only with the browser area open; the messenger panel keeps its width.
        if (pnlMiddleRight_->isHidden())
            return;
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
        resize(pnlForIM_->width() + (width > 0 ? width : s ? s->geometry().width() : area.width()),
            height > 0 ? height : area.height());
    };

    // The session's pages: the web application in the background, the home page in a tab.
    Session.LoadWebApplication = [this](const std::string& url) {
        browserTabs_->LoadWebApplication(QUrl(QString::fromStdString(url)));
    };
    // The home page after login: a chat window opened meanwhile keeps the keyboard.
    Session.OpenURLInTab = [this](const std::string& url) {
        if (homePageTab_)
            for (ui::TTalvaneIETab* tab : browserTabs_->Strip()->Tabs())
                if (browserTabs_->BrowserOf(tab) == homePageTab_) {
                    tab->SelectTab();
                    browserTabs_->OpenURLInTab(QString::fromStdString(url), TBrowserTabs::kSelectedTab, nullptr, true,
                        TBringUp::LeaveKeyboard);
                    return;
                }
        homePageTab_ = browserTabs_->OpenURLInTab(QString::fromStdString(url), 0, nullptr, true, TBringUp::LeaveKeyboard);
    };

    // The advertisement and the search box above the work area.
    webPanelsStrip_ = new TWebPanelsStrip(pnlForIM_);
    if (auto* im = qobject_cast<QVBoxLayout*>(pnlForIM_->layout()))
        im->insertWidget(1, webPanelsStrip_);
    if (mailbox_)
        webPanelsStrip_->SetSpareRow(mailbox_);
    webPanelsStrip_->OpenInTab = [this](const std::string& url) { OpenURLInTab(url, TBrowserTabs::kAfterRequester); };
    webPanelsStrip_->OnPersonalPage = [this] {
        const std::string site = contactPages_ ? contactPages_->Settings.MakerWebServer : std::string();
        if (auto url = talvane::contacts::ContactWebPage(site, "u/u.asp", client_->Session().LoginName()))
            OpenURLInTab(*url, TBrowserTabs::kAfterRequester);
        else
            LogWeb(platform::LogLevel::Info, "personal page: the operator's web server is not a web address");
    };
    webPanelsStrip_->OnAdNavigation = [](const std::string& url, const char* where) {
        LogWeb(platform::LogLevel::Info, std::string("advertisement navigation ") + where + ": " + url);
    };
    client_->Services().OnReceivedAdversement = [this](TTalvaneClient&) { TalvaneClientReceivedAdversement(); };
    teardown_.Add("advertisement", [this] { webPanelsStrip_->Clear(); });

    client_->Services().OnGetWebTabs = [this](TTalvaneClient&, int, std::vector<talvane::TWebTabRecord> tabs) {
        TalvaneClientGetWebTabs(tabs);
    };
    client_->Services().OnDownloadFile = [this](TTalvaneClient&, const std::string& fileName) {
        webPanelPages_->PictureArrived(fileName);
    };
}

bool TMainForm::FirstOpeningOf(const std::string& what)
{
    std::string login = client_->Session().LoginName();
    std::transform(login.begin(), login.end(), login.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return sessionPagesOpened_.insert(what + ":" + login).second;
}

TTabBrowser* TMainForm::OpenURLInTab(const std::string& url, int kind, bool select)
{
    return browserTabs_->OpenURLInTab(QString::fromStdString(url), kind, nullptr, select);
}

void TMainForm::LoadSearchEngineMenu()
{
    browserTabs_->LoadSearchEngines(*settings_, ppSearchEngine_);
    browserTabs_->SetToolBarLocked(settings_->Default.LockIEToolBar);
}

void TMainForm::LoadWebPanels()
{
    settings::TLoadReport report = settings_->LoadWebPanels();
    for (const std::string& problem : report.Problems)
        LogWeb(platform::LogLevel::Info, std::string(settings::kWebPanelsFile) + ": " + problem);
}

void TMainForm::SaveWebPanels()
{
    if (!settings_->SaveWebPanels())
        LogWeb(platform::LogLevel::Warning, std::string(settings::kWebPanelsFile) + " could not be saved");
}

void TMainForm::BuildWebPanelTabs()
{
    webPanelPages_->Build(settings_->WebPanels);
}

void TMainForm::TalvaneClientReceivedAdversement()
{
    const TServerService& s = client_->Services();
    webPanelsStrip_->SetPageColor(ui::TintColor(FormColor(), uiMainColor_));
    webPanelsStrip_->ShowAdvertisement(s.MainFormAdEnabled, s.MainFormAdURL, s.MainFormAdHeight);
    webPanelsStrip_->ShowSearch(s.WebSearchEnabled, s.WebSearchURL, s.WebSearchKeyWord);
    // Every open chat window's pane follows the new values.
    conversation::ReloadTalkingFormsAdvertisement();
}

void TMainForm::TalvaneClientGetWebTabs(const std::vector<talvane::TWebTabRecord>& tabs)
{
    LoadWebPanels();
    MergeWebTabs(settings_->WebPanels, tabs, [this](const talvane::TWebTabRecord& tab) { return tab.GetLocalFileName(*client_); });
    SaveWebPanels();
    BuildWebPanelTabs();
    // One request is enough: a second would open a tab or the desktop's browser twice.
    if (webPanelPages_->AutoExplorerPage() >= 0 && FirstOpeningOf("web panel"))
        pgcMainWorkArea_->SelectPage(webPanelPages_->AutoExplorerPage());
}

} // namespace talvane::shell
