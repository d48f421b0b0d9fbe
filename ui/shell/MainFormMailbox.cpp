// The main window's side of the mailbox count: the mail button and label under the own
// profile, the mail-check settings window, the web-mail page (the desktop's browser, or a
// tab that posts the login fields) and the count's end with the session.
#include "ui/shell/MainFrm.h"

#include "ui/controls/TalvaneOpener.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/shell/MailboxPanel.h"
#include "ui/shell/WebPanelsStrip.h"
#include "ui/windows/account/AccountWindows.h"

#include "platform/Log.h"

#include <QFrame>
#include <QLayout>
#include <QWebEngineHttpRequest>

namespace talvane::shell {

void TMainForm::BindMailbox()
{
    mailbox_ = new TMailboxPanel(pnlTop_);
    pnlTop_->layout()->addWidget(mailbox_);
    pnlTop_->layout()->setSpacing(0);
    pnlTop_->setFixedHeight(pnlTop_->minimumHeight() + mailbox_->minimumHeight());
    // The mailbox's row takes the personal-page button when the strip has no row for it.
    if (webPanelsStrip_)
        webPanelsStrip_->SetSpareRow(mailbox_);
    mailbox_->SetTexts({ texts_["StrSetEmail"], texts_["StrNotJionPOP3"], texts_["StrEmailCount"] });
    mailbox_->Settings = [this] { return settings_->Default; };
    mailbox_->OpenSettings = [this](std::function<void()> saved) {
        talvane::windows::ShowPop3ServerForm(this, std::move(saved));
    };
    mailbox_->OpenOutside = [](const std::string& url) { talvane::ui::OpenAddress(QString::fromStdString(url)); };
    mailbox_->OpenPosted = [this](const std::string& url, const std::string& body) {
        // The login fields go as the body of a POST, as a submitted form would send them.
        TTabBrowser* tab = browserTabs_->OpenURLInTab(QStringLiteral("about:blank"), TBrowserTabs::kNewTab);
        QWebEngineView* view = tab ? tab->EnsureView() : nullptr;
        if (!view) {
            platform::Log(platform::LogLevel::Warning, "shell", "web-mail page: no browser tab to show it");
            return;
        }
        QWebEngineHttpRequest request(QUrl(QString::fromStdString(url)), QWebEngineHttpRequest::Post);
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setPostData(QByteArray::fromStdString(body));
        view->load(request);
        if (pnlMiddleRight_->isHidden())
            ToggleBrowserPanel();
    };
    teardown_.Add("mailbox count", [this] { mailbox_->StopCheck(); });
}

} // namespace talvane::shell
