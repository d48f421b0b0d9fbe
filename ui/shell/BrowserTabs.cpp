#include "ui/shell/BrowserTabs.h"

#include "store/settings/MainSettings.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"

#include "platform/Log.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

namespace talvane::shell {

namespace {

void LogBrowser(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "browser", text);
}

bool IsBlank(const QUrl& url)
{
    return url.isEmpty() || url.toString().compare("about:blank", Qt::CaseInsensitive) == 0;
}

// Pages keep to the web: another scheme goes to the desktop's opener (which takes mailto
// only) and the page stays where it is.
class TTabPage : public QWebEnginePage {
public:
    TTabPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
    {
        // A page that does not load stays blank (the engine's own error page is English).
        settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame || TBrowserTabs::MayOpen(url))
            return true;
        if (url.scheme().compare("mailto", Qt::CaseInsensitive) == 0)
            ui::OpenAddress(url.toString());
        else
            LogBrowser(platform::LogLevel::Info, "a page's link of scheme \"" + url.scheme().left(20).toStdString()
                    + "\" was not followed");
        return false;
    }
};

} // namespace

// =========================================================================================
// A tab's browser
// =========================================================================================

TTabWebView::TTabWebView(TBrowserTabs& tabs, QWidget* parent)
    : QWebEngineView(parent)
    , tabs_(tabs)
{
}

QWebEngineView* TTabWebView::createWindow(QWebEnginePage::WebWindowType)
{
    TTabBrowser* adopted = tabs_.AdoptNewWindow(*this);
    return adopted ? adopted->View() : nullptr;
}

TTabBrowser::TTabBrowser(TBrowserTabs& tabs, QWidget* parent)
    : QWidget(parent)
    , tabs_(tabs)
{
    // A blank page is white whether or not a web view shows it.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

QWebEngineView* TTabBrowser::EnsureView()
{
    if (view_ || !TBrowserTabs::WebViewsAllowed())
        return view_;
    view_ = new TTabWebView(tabs_, this);
    view_->setPage(new TTabPage(TBrowserTabs::BrowserProfile(), view_));
    layout()->addWidget(view_);
    connect(view_, &QWebEngineView::titleChanged, this, [this] {
        if (OnTitleChanged)
            OnTitleChanged(*this);
    });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (!ok && view_)
            LogBrowser(platform::LogLevel::Info, "a page did not load: " + view_->url().toString().left(200).toStdString());
    });
    // A renderer that cannot start or ends leaves the pane empty; the program goes on.
    connect(view_, &QWebEngineView::renderProcessTerminated, this,
        [](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            LogBrowser(platform::LogLevel::Warning, "a page's renderer ended (status " + std::to_string(int(status))
                    + ", exit code " + std::to_string(code) + "): the pane stays empty");
        });
    connect(view_, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
        if (url.isEmpty())
            return;
        address_ = url;
        if (OnAddressChanged)
            OnAddressChanged(*this);
    });
    return view_;
}

void TTabBrowser::Navigate(const QUrl& url)
{
    address_ = IsBlank(url) ? QUrl("about:blank") : url;
    if (!view_ && IsBlank(url))
        return;
    if (EnsureView())
        view_->setUrl(address_);
    if (OnAddressChanged)
        OnAddressChanged(*this);
}

void TTabBrowser::Stop()
{
    if (view_)
        view_->stop();
}

QString TTabBrowser::Title() const
{
    return view_ ? view_->title() : QString();
}

// =========================================================================================
// The browser area
// =========================================================================================

bool TBrowserTabs::WebViewsAllowed()
{
    static const bool allowed = [] {
        bool ok = ::geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
        if (!ok)
            LogBrowser(platform::LogLevel::Warning,
                "web pages are not shown: the web engine refuses to run as root unless QTWEBENGINE_DISABLE_SANDBOX=1");
        return ok;
    }();
    return allowed;
}

QWebEngineProfile* TBrowserTabs::BrowserProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(qApp);   // no storage name: nothing on disk
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile;
}

bool TBrowserTabs::MayOpen(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == "about")
        return IsBlank(url);
    return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

TBrowserTabs::TBrowserTabs(QWidget* parent)
    : QFrame(parent)
{
    setObjectName("pnlBrowser");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The address and the search row.
    auto* row = new QWidget(this);
    row->setObjectName("pnlIEAddress");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(2, 2, 2, 2);
    line->setSpacing(2);
    cbxURLInputer_ = new QComboBox(row);
    cbxURLInputer_->setObjectName("cbxURLInputer");
    cbxURLInputer_->setEditable(true);
    cbxURLInputer_->setInsertPolicy(QComboBox::NoInsert);
    cbxURLInputer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->addWidget(cbxURLInputer_, 3);
    auto* go = new QToolButton(row);
    go->setObjectName("btIEGo");
    go->setText("转到");
    go->setAutoRaise(true);
    line->addWidget(go);
    tbIEDefault_ = new QToolButton(row);
    tbIEDefault_->setObjectName("tbIEDefault");
    tbIEDefault_->setPopupMode(QToolButton::InstantPopup);
    tbIEDefault_->setAutoRaise(true);
    line->addWidget(tbIEDefault_);
    cbIESearch_ = new QComboBox(row);
    cbIESearch_->setObjectName("cbIESearch");
    cbIESearch_->setEditable(true);
    cbIESearch_->setInsertPolicy(QComboBox::NoInsert);
    cbIESearch_->setMinimumWidth(90);
    line->addWidget(cbIESearch_, 1);
    auto* search = new QToolButton(row);
    search->setObjectName("btIESearch");
    search->setText("搜索");
    search->setAutoRaise(true);
    line->addWidget(search);
    box->addWidget(row);

    strip_ = new ui::TTalvaneIEPageControl(this);
    strip_->setObjectName("TalvaneIEPageControl1");
    box->addWidget(strip_, 1);

    auto goTyped = [this] { GoToTyped(cbxURLInputer_->currentText()); };
    connect(cbxURLInputer_->lineEdit(), &QLineEdit::returnPressed, this, goTyped);
    connect(go, &QToolButton::clicked, this, goTyped);
    auto search_ = [this] { Search(cbIESearch_->currentText()); };
    connect(cbIESearch_->lineEdit(), &QLineEdit::returnPressed, this, search_);
    connect(search, &QToolButton::clicked, this, search_);

    // The tab menu acts on the tab it was opened on.
    ppForWebTab_ = new QMenu(this);
    ppForWebTab_->setObjectName("ppForWebTab");
    auto tabAction = [this](const char* name, const QString& caption, std::function<void(ui::TTalvaneIETab&)> run) {
        QAction* a = ppForWebTab_->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, run = std::move(run)] {
            const auto& tabs = strip_->Tabs();
            if (tabMenuTab_ >= 0 && tabMenuTab_ < int(tabs.size()))
                run(*tabs[size_t(tabMenuTab_)]);
            tabMenuTab_ = -1;
        });
    };
    tabAction("miCloseWebTab", "关闭(&C)", [this](ui::TTalvaneIETab& tab) { CloseTab(tab); });
    tabAction("miCloseAllWebTab", "关闭其它标签(&O)", [this](ui::TTalvaneIETab& keep) {
        std::vector<ui::TTalvaneIETab*> others;
        for (ui::TTalvaneIETab* tab : strip_->Tabs())
            if (tab != &keep)
                others.push_back(tab);
        for (ui::TTalvaneIETab* tab : others)
            CloseTab(*tab);
    });
    ppForWebTab_->addSeparator();
    auto reload = [this](ui::TTalvaneIETab& tab) {
        if (TTabBrowser* b = BrowserOf(&tab); b && b->View()) {
            b->Stop();
            b->View()->reload();
        }
    };
    tabAction("miRefreshWebTab", "刷新(&R)", reload);
    tabAction("miRefreshAllWebTab", "全部刷新(&L)", [this, reload](ui::TTalvaneIETab&) {
        const auto tabs = strip_->Tabs();
        for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
            reload(**it);
    });

    strip_->OnIETabClosing = [this](ui::TTalvaneIEPageControl&, ui::TTalvaneIETab& tab, bool& canClose) {
        tabMenuTab_ = -1;
        TTabBrowser* browser = BrowserOf(&tab);
        if (strip_->Tabs().size() == 1 && browser) {
            // The strip never empties: the last tab shows a blank page instead.
            canClose = false;
            browser->Tag = -1;
            browser->Stop();
            browser->Navigate(QUrl("about:blank"));
            tab.SetCaption(blankCaption_);
        } else if (browser) {
            browser->Stop();
        }
    };
    strip_->OnSelectChanged = [this](ui::TTalvaneIEPageControl&) { RefreshAddressBox(); };
    strip_->OnTopNewClick = [this](ui::TTalvaneIEPageControl&) { OpenURLInTab("about:blank", kNewTab); };
    strip_->OnTabDblClick = [this](ui::TTalvaneIEPageControl&) {
        // Closing from inside the strip's own click: a moment later.
        QTimer::singleShot(200, this, [this] { CloseSelected(); });
    };
}

TBrowserTabs::~TBrowserTabs()
{
    // The strip's tabs go without events.
    strip_->OnIETabClosing = nullptr;
    strip_->OnSelectChanged = nullptr;
}

TTabBrowser* TBrowserTabs::BrowserOf(const ui::TTalvaneIETab* tab) const
{
    return tab ? tab->PanelPage->findChild<TTabBrowser*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TTabBrowser* TBrowserTabs::SelectedBrowser() const
{
    return BrowserOf(strip_->SelectedTab());
}

ui::TTalvaneIETab* TBrowserTabs::TabOf(const TTabBrowser* browser) const
{
    for (ui::TTalvaneIETab* tab : strip_->Tabs())
        if (BrowserOf(tab) == browser)
            return tab;
    return nullptr;
}

void TBrowserTabs::Wire(TTabBrowser& browser)
{
    auto caption = [this](TTabBrowser& b) {
        if (ui::TTalvaneIETab* tab = TabOf(&b))
            tab->SetCaption(CaptionOf(b));
        RefreshAddressBox();
    };
    browser.OnTitleChanged = caption;
    browser.OnAddressChanged = caption;
}

QString TBrowserTabs::CaptionOf(const TTabBrowser& browser) const
{
    if (IsBlank(browser.Address()))
        return blankCaption_;
    // The engine names a page without a title after its address; the host reads shorter.
    const QString title = browser.Title();
    if (title.isEmpty() || QUrl(title) == browser.Address())
        return browser.Address().host();
    return title;
}

void TBrowserTabs::SetBlankCaption(const QString& caption)
{
    if (caption.isEmpty())
        return;
    blankCaption_ = caption;
    for (ui::TTalvaneIETab* tab : strip_->Tabs())
        if (TTabBrowser* b = BrowserOf(tab); b && IsBlank(b->Address()))
            tab->SetCaption(blankCaption_);
}

TTabBrowser* TBrowserTabs::OpenURLInTab(const QString& url, int kind, TTabBrowser* browser, bool select)
{
    const QString text = url.trimmed();
    if (text.isEmpty() && !browser)
        return nullptr;
    QUrl target;
    if (!text.isEmpty()) {
        target = QUrl(text, QUrl::TolerantMode);
        if (!MayOpen(target)) {
            LogBrowser(platform::LogLevel::Warning, "refused to show an address of scheme \""
                    + target.scheme().left(20).toStdString() + "\" in a tab");
            return nullptr;
        }
    }
    const bool blank = !text.isEmpty() && IsBlank(target);

    const auto& tabs = strip_->Tabs();
    TTabBrowser* shown = nullptr;
    if ((kind == kFirstTab && tabs.size() >= 2 && !browser) || kind == kSelectedTab) {
        ui::TTalvaneIETab* tab = kind == kFirstTab ? tabs.front() : strip_->SelectedTab();
        if (!tab)
            return nullptr;
        if (select)
            tab->SelectTab();
        shown = BrowserOf(tab);
        if (!shown)
            return nullptr;
    } else {
        // A new tab: right after the tab that asked for the window, else at the end.
        int at = browser && browser->Tag >= 0 ? std::min(browser->Tag + 1, int(tabs.size())) : -1;
        QString icon = QString::fromStdString(ui::UIProgramFolder() + "Images/IEPageControl/IE.ICO");
        ui::TTalvaneIETab* tab = strip_->AddTab(blankCaption_, icon, at);
        auto* page = new QVBoxLayout(tab->PanelPage);
        page->setContentsMargins(1, 1, 1, 1);
        shown = browser ? browser : new TTabBrowser(*this);
        shown->setParent(tab->PanelPage);
        page->addWidget(shown);
        shown->show();
        Wire(*shown);
        tab->OnMouseDown = [this](ui::TTalvaneIETab& pressed, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button != Qt::RightButton)
                return;
            PrepareTabMenu(pressed.Index());
            // After the press is over, so that the strip sees its release first.
            QTimer::singleShot(10, this, [this] { ppForWebTab_->popup(QCursor::pos()); });
        };
        if (select || strip_->Tabs().size() == 1)
            tab->SelectTab();
    }
    shown->Tag = kind;
    shown->Stop();
    if (!(kind == kAfterRequester && blank)) {
        if (!browser && !target.isEmpty())
            shown->Navigate(target);
        if (OnBringUp)
            OnBringUp();
    }
    if (!blank && BrowserAreaVisible && !BrowserAreaVisible() && ShowBrowserArea)
        ShowBrowserArea();
    RefreshAddressBox();
    return shown;
}

TTabBrowser* TBrowserTabs::AdoptNewWindow(TTabWebView& requester)
{
    auto* from = qobject_cast<TTabBrowser*>(requester.parentWidget());
    if (!from || from == webApplication_)
        return nullptr;   // the background web application opens no windows
    // After the requesting tab; a web panel's page appends its window at the end.
    ui::TTalvaneIETab* tab = TabOf(from);
    auto* fresh = new TTabBrowser(*this);
    fresh->Tag = tab ? tab->Index() : -1;
    if (!fresh->EnsureView()) {
        delete fresh;
        return nullptr;
    }
    return OpenURLInTab(QString(), kAfterRequester, fresh, true);
}

void TBrowserTabs::CloseTab(ui::TTalvaneIETab& tab)
{
    bool canClose = true;
    strip_->OnIETabClosing(*strip_, tab, canClose);
    if (canClose)
        delete &tab;
    RefreshAddressBox();
}

void TBrowserTabs::PrepareTabMenu(int tabIndex)
{
    tabMenuTab_ = tabIndex;
    // Closing and refreshing every tab make sense with more than one.
    const bool several = strip_->Tabs().size() > 1;
    for (const char* name : { "miCloseWebTab", "miCloseAllWebTab", "miRefreshAllWebTab" })
        if (QAction* a = ppForWebTab_->findChild<QAction*>(name))
            a->setEnabled(several);
}

void TBrowserTabs::CloseSelected()
{
    if (ui::TTalvaneIETab* tab = strip_->SelectedTab())
        CloseTab(*tab);
}

void TBrowserTabs::RefreshAddressBox()
{
    TTabBrowser* browser = SelectedBrowser();
    if (!browser)
        return;
    const QString address = browser->Address().toString();
    if (!cbxURLInputer_->lineEdit()->hasFocus() || cbxURLInputer_->currentText().isEmpty())
        cbxURLInputer_->setEditText(address);
}

void TBrowserTabs::GoToTyped(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return;
    const QUrl url = IsBlank(QUrl(text)) ? QUrl("about:blank") : QUrl::fromUserInput(text);
    if (!MayOpen(url)) {
        LogBrowser(platform::LogLevel::Info, "a typed address of scheme \"" + url.scheme().left(20).toStdString()
                + "\" was not opened");
        return;
    }
    if (!OpenURLInTab(url.toString(), kSelectedTab))
        OpenURLInTab(url.toString(), kNewTab);
}

void TBrowserTabs::Search(const QString& words)
{
    const QString text = words.trimmed();
    if (text.isEmpty() || !settings_)
        return;
    const settings::TSearchEngines& engines = settings_->SearchEngines;
    int current = engines.DefaultSearchEngine;
    if (current < 0 || current >= int(engines.Engines.size()))
        return;
    // The words go into the address encoded, so that they stay words.
    QString address = QString::fromStdString(engines.Engines[size_t(current)].Address);
    address.replace("%s", QString::fromLatin1(QUrl::toPercentEncoding(text)));
    if (!OpenURLInTab(address, kSelectedTab))
        OpenURLInTab(address, kNewTab);
    if (cbIESearch_->findText(text, Qt::MatchFixedString) < 0)
        cbIESearch_->addItem(text);
}

void TBrowserTabs::LoadSearchEngines(settings::TMainSettings& settings, QMenu* menu)
{
    settings_ = &settings;
    settings.LoadSearchEngines();
    menu->clear();
    const auto& engines = settings.SearchEngines.Engines;
    // A missing or unreadable icon leaves the entry without one.
    auto iconOf = [&settings](const settings::TSearchEngine& engine) {
        QPixmap picture(QString::fromStdString(settings::SearchEngineIconPath(settings.Folders(), engine)));
        return picture.isNull() ? QIcon() : QIcon(picture);
    };
    auto* group = new QActionGroup(menu);
    for (size_t i = 0; i < engines.size(); ++i) {
        QAction* a = menu->addAction(iconOf(engines[i]), QString::fromStdString(engines[i].EngineName));
        a->setData(int(i));
        a->setCheckable(true);
        a->setChecked(int(i) == settings.SearchEngines.DefaultSearchEngine);
        group->addAction(a);
        QIcon icon = iconOf(engines[i]);
        connect(a, &QAction::triggered, this, [this, i, icon] {
            settings_->SearchEngines.DefaultSearchEngine = int(i);
            tbIEDefault_->setIcon(icon);
            try {
                settings_->SaveSearchEngines();
            } catch (const std::exception& e) {
                LogBrowser(platform::LogLevel::Warning, std::string("saving the search engines failed: ") + e.what());
            }
        });
    }
    tbIEDefault_->setMenu(menu);
    int current = settings.SearchEngines.DefaultSearchEngine;
    if (current >= 0 && current < int(engines.size()))
        tbIEDefault_->setIcon(iconOf(engines[size_t(current)]));
}

void TBrowserTabs::LoadWebApplication(const QUrl& url)
{
    if (!MayOpen(url))
        return;
    if (!webApplication_) {
        webApplication_ = new TTabBrowser(*this, this);
        webApplication_->hide();
    }
    webApplication_->Stop();
    webApplication_->Navigate(url);
}

QUrl TBrowserTabs::WebApplicationAddress() const
{
    return webApplication_ ? webApplication_->Address() : QUrl();
}

void TBrowserTabs::ApplySkinColor(ui::TColor color)
{
    strip_->ApplySkinColor(color);
}

} // namespace talvane::shell
