/*
 * Shows one web page in a tool bar panel and decides where its navigations go. Load stores the
 * shape, creates the view on first need and puts the cover in front; loadFinished leads to
 * PageLoaded, which styles the page and uncovers it. Main-frame navigations pass through
 * TChatAdPage and new windows through TChatAdWindowCatcher; both ask ChatAdNavigation and report
 * to Navigated. They hold the pane by QPointer, so a request that comes after it is gone reports
 * to nobody.
 */
#include "ui/conversation/ChatAdPane.h"

#include "core/teams/TalvaneServices.h"
#include "platform/Log.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/TalvaneOpener.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace talvane::conversation {

namespace {

void LogAd(platform::LogLevel level, const std::string& text) { platform::Log(level, "chat", text); }

} // namespace

// A window the advertisement asks for: its first address goes where a link of the pane would,
// and the page goes without loading anything.
class TChatAdWindowCatcher : public QWebEnginePage {
public:
    TChatAdWindowCatcher(QWebEngineProfile* profile, TChatAdPane* pane, QObject* parent)
        : QWebEnginePage(profile, parent), pane_(pane)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (!handed_ && pane_) {
            const std::string address = url.toString().toStdString();
            // A new window never stays in the pane.
            const TChatAdNavigation where = ChatAdNavigation(address, "") == TChatAdNavigation::OutsideBrowser
                ? TChatAdNavigation::OutsideBrowser
                : TChatAdNavigation::Refused;
            pane_->Navigated(address, where);
        }
        // deleteLater waits for the event loop, so another request can still come in; handed_
        // keeps it from being reported or opened a second time.
        handed_ = true;
        deleteLater();
        return false;
    }

private:
    QPointer<TChatAdPane> pane_;
    bool handed_ = false;
};

class TChatAdPage : public QWebEnginePage {
public:
    TChatAdPage(QWebEngineProfile* profile, TChatAdPane* pane, QObject* parent)
        : QWebEnginePage(profile, parent), pane_(pane)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Frames inside the page load without being judged or reported; only the main frame could
        // take the pane off the advertisement.
        if (!isMainFrame)
            return true;
        const std::string address = url.toString().toStdString();
        const TChatAdNavigation where = ChatAdNavigation(address, pane_ ? pane_->Shape().Address : std::string());
        if (pane_)
            pane_->Navigated(address, where);
        return where == TChatAdNavigation::Stay;
    }
    // The advertisement's page is the parent, so a catcher that is given no address goes with it
    // at the latest.
    QWebEnginePage* createWindow(WebWindowType) override { return new TChatAdWindowCatcher(profile(), pane_, this); }

private:
    QPointer<TChatAdPane> pane_;
};

QWebEngineProfile* TChatAdPane::AdProfile()
{
    // Shared by the panes. The QPointer turns null if the profile is destroyed, and the next call
    // then builds and restricts a new one.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = ui::NewMemoryWebProfile();
        QWebEngineSettings* s = profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    }
    return profile;
}

TChatAdPane::TChatAdPane(QFrame& pane) : QObject(&pane), pane_(pane)
{
    stack_ = new QStackedLayout(&pane_);
    stack_->setContentsMargins(0, 0, 0, 0);
    cover_ = new QLabel(QStringLiteral("正在加载..."), &pane_);
    cover_->setObjectName(QStringLiteral("pnlForHideWebBrowserAdvertisement"));
    cover_->setAlignment(Qt::AlignCenter);
    cover_->setTextFormat(Qt::PlainText);
    // With the Ignored policy the label's text asks for no room, so the pane's fixed width alone
    // decides.
    cover_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    stack_->addWidget(cover_);
    pane_.setFixedWidth(0);
    pane_.hide();
}

// Null until Load has been given a shown shape for the first time.
QWebEngineView* TChatAdPane::View() const { return view_; }

void TChatAdPane::Load(const TChatAdShape& shape)
{
    // Stored before the load starts, because TChatAdPage judges each main-frame navigation against
    // Shape().Address.
    shape_ = shape;
    loaded_ = false;
    if (!shape.Shown) {
        // Leaving the page ends whatever it was running; the view itself is kept for the next
        // shown shape.
        if (view_)
            view_->setUrl(QUrl(QStringLiteral("about:blank")));
        stack_->setCurrentWidget(cover_);
        pane_.setFixedWidth(0);
        pane_.hide();
        return;
    }
    if (!view_) {
        view_ = new QWebEngineView(&pane_);
        view_->setObjectName(QStringLiteral("WebBrowserForAdvertisement"));
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        // The pane's width and the tool bar's height are the page's, not the view's 800*600.
        view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        view_->setPage(new TChatAdPage(AdProfile(), this, view_));
        stack_->addWidget(view_);
        connect(view_, &QWebEngineView::loadFinished, this, &TChatAdPane::PageLoaded);
    }
    // The cover hides the page while it loads.
    stack_->setCurrentWidget(cover_);
    pane_.setFixedWidth(shape.Width);
    pane_.show();
    view_->load(QUrl(QString::fromStdString(shape.Address)));
}

void TChatAdPane::PageLoaded(bool ok)
{
    // The blank page of a hidden pane finishes loading too, and a page already uncovered may
    // finish again; neither may show the view or call OnLoaded.
    if (!view_ || !shape_.Shown || loaded_)
        return;
    loaded_ = true;
    // The colour is read only here, so a SetPageColor after the page was uncovered shows at the
    // next load.
    const QColor c = ui::ToQColor(pageColor_);
    const QString script = QStringLiteral(
        "(function(c){var b=document.body;if(!b)return;b.style.wordBreak='break-all';b.style.border='0px solid';"
        "b.style.fontSize='9pt';b.style.margin='0pt';b.style.overflow='hidden';b.setAttribute('scroll','no');"
        "b.style.backgroundColor=c;})('%1');")
                               .arg(c.name());
    view_->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    stack_->setCurrentWidget(view_);
    pane_.setFixedWidth(shape_.Width);
    // A failed load is uncovered and reported to OnLoaded like a good one; only this line tells
    // them apart.
    LogAd(platform::LogLevel::Info, std::string("chat advertisement shown") + (ok ? "" : " (the page did not load)"));
    if (OnLoaded)
        OnLoaded(shape_.Width);
}

// Runs inside the engine's navigation request, before the answer is returned, so an OnNavigation
// handler must not destroy the pane's view there.
void TChatAdPane::Navigated(const std::string& address, TChatAdNavigation where)
{
    const char* word = "stayed";
    if (where == TChatAdNavigation::OutsideBrowser) {
        word = "outside";
        ui::OpenAddress(QString::fromStdString(address));
    } else if (where == TChatAdNavigation::Refused) {
        word = "refused";
        LogAd(platform::LogLevel::Info, "a navigation of the chat advertisement was refused");
    }
    if (OnNavigation)
        OnNavigation(address, word);
}

} // namespace talvane::conversation
