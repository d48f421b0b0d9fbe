#include "ui/shell/BrowserTabsParts.h"

namespace talvane::shell {

// =========================================================================================
// A tab's browser
// =========================================================================================

TTabWebView::TTabWebView(TBrowserTabs& tabs, QWidget* parent)
    : QWebEngineView(parent)
    , tabs_(tabs)
{
}

QWebEngineView* TTabWebView::createWindow(QWebEnginePage::WebWindowType type)
{
    return tabs_.AdoptNewWindow(*this, type);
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

TTabBrowser::~TTabBrowser() = default;

QWebEngineView* TTabBrowser::EnsureView()
{
    if (view_ || !TBrowserTabs::WebViewsAllowed())
        return view_;
    view_ = new TTabWebView(tabs_, this);
    auto* page = new windows::TBrowserPage(TBrowserTabs::BrowserProfile(), view_);
    page->ShowsFolders = true;
    page->OnDownload = [this](const std::string& url, const std::string& from) {
        if (tabs_.OnDownload)
            tabs_.OnDownload(url, from);
    };
    view_->setPage(page);
    layout()->addWidget(view_);
    tabs_.ViewMade(*this);
    auto state = [this] {
        if (OnStateChanged)
            OnStateChanged(*this);
    };
    connect(view_, &QWebEngineView::loadStarted, this, [this, state] {
        progress_ = 1;
        state();
    });
    connect(view_, &QWebEngineView::loadProgress, this, [this, state](int percent) {
        progress_ = std::max(percent, 1);
        state();
    });
    connect(view_, &QWebEngineView::loadFinished, this, [this, state] {
        progress_ = 0;
        state();
    });
    connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
        if (OnStatusText)
            OnStatusText(*this, url);
    });
    // A page that closes its own window closes its tab.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        QPointer<TTabBrowser> self(this);
        QTimer::singleShot(0, &tabs_, [self, tabs = &tabs_] {
            if (!self)
                return;
            if (ui::TTalvaneIETab* tab = tabs->TabOf(self))
                tabs->CloseTab(*tab);
        });
    });
    connect(view_, &QWebEngineView::titleChanged, this, [this] {
        if (OnTitleChanged)
            OnTitleChanged(*this);
    });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (!ok && view_)
            LogBrowser(platform::LogLevel::Info, "a page did not load: " + view_->url().toString().left(200).toStdString());
    });
    // The engine's own error page is English and is off: the tab says why in its own words.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            ShowFailure({}, {}, {});
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !info.isErrorPage()) {
            const TPageFailure failure = PageFailureOf(TPageErrorDomain(int(info.errorDomain())), info.errorCode(),
                info.url().host().toStdString());
            ShowFailure(failure.ReasonKey, failure.Argument, info.url());
        }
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

void TTabBrowser::ShowFailure(const std::string& reasonKey, const std::string& argument, const QUrl& url)
{
    if (reasonKey.empty()) {
        if (failure_ && failure_->isVisible()) {
            failure_->hide();
            if (view_)
                view_->show();
        }
        return;
    }
    if (!failure_) {
        failure_ = new QLabel(this);
        failure_->setObjectName("lblPageFailure");
        failure_->setTextFormat(Qt::PlainText);   // the address is the page's, never markup
        failure_->setWordWrap(true);
        failure_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        failure_->setContentsMargins(24, 24, 24, 24);
        failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout()->addWidget(failure_);
    }
    QString reason = tabs_.Caption(reasonKey.c_str());
    reason.replace(QLatin1String("%s"), QString::fromStdString(argument));
    failure_->setText(tabs_.Caption("StrPageFailed") + "\n\n" + reason + "\n" + url.toString().left(500) + "\n\n"
        + tabs_.Caption("StrPageRetry"));
    if (view_)
        view_->hide();
    failure_->show();
    LogBrowser(platform::LogLevel::Info, "a tab tells why its page did not load: " + reasonKey);
}

QString TTabBrowser::FailureText() const
{
    return failure_ && !failure_->isHidden() ? failure_->text() : QString();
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

void TTabBrowser::NavigateSoon(const QUrl& url)
{
    if (view_ || IsBlank(url)) {
        Navigate(url);
        return;
    }
    address_ = url;
    if (OnAddressChanged)
        OnAddressChanged(*this);
    QTimer::singleShot(0, this, [this, url] {
        if (!view_ && address_ == url)
            Navigate(url);
    });
}

void TTabBrowser::Post(const QUrl& url, const QByteArray& formBody)
{
    if (!TBrowserTabs::MayOpen(url) || IsBlank(url) || !EnsureView())
        return;
    address_ = url;
    QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setPostData(formBody);
    view_->load(request);
    if (OnAddressChanged)
        OnAddressChanged(*this);
}

void TTabBrowser::Stop()
{
    if (view_)
        view_->stop();
}

void TTabBrowser::GoBack()
{
    if (view_)
        view_->back();
}

void TTabBrowser::GoForward()
{
    if (view_)
        view_->forward();
}

void TTabBrowser::Reload()
{
    if (view_)
        view_->reload();
}

bool TTabBrowser::CanGoBack() const
{
    return view_ && view_->history()->canGoBack();
}

bool TTabBrowser::CanGoForward() const
{
    return view_ && view_->history()->canGoForward();
}

QString TTabBrowser::Title() const
{
    return view_ ? view_->title() : QString();
}

ui::TViewPrinter& TTabBrowser::Printer()
{
    if (!printer_) {
        printer_ = std::make_unique<ui::TViewPrinter>(*this,
            [this](QPrinter& printer) {
                if (view_)
                    view_->print(&printer);
                else
                    printer_->Done(false);
            },
            [this](QPrinter& printer) { PaintPagePicture(printer, PreviewPicture); });
        printer_->OnPrinted = [](bool ok) {
            LogBrowser(platform::LogLevel::Info, ok ? "a page was printed" : "a page was not printed");
        };
        if (view_)
            printer_->PrintsLater(*view_, &QWebEngineView::printFinished);
    }
    return *printer_;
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

void TBrowserTabs::PrepareWindowForWebViews(QWidget& window)
{
    if (!WebViewsAllowed())
        return;
    // A web view draws through a Quick widget, which needs a GL surface. Qt gives a top-level
    // that surface only at the native window's making: a window shown without it is replaced
    // by a new native window when its first web view comes, and a box already up over it is
    // left transient for the old one, under the new one, without the keyboard. A hidden Quick
    // widget of its own makes the window with that surface from the first show.
    auto* surface = new QQuickWidget(&window);
    surface->hide();
}

QWebEngineProfile* TBrowserTabs::BrowserProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = ui::NewMemoryWebProfile();
    }
    return profile;
}

bool TBrowserTabs::MayOpen(const QUrl& url)
{
    const std::string address = url.toString().toStdString();
    if (g_userFolder && windows::MayShowFolder(address, true, windows::IsExistingFolder))
        return true;
    return (windows::IsWebAddress(address) && !url.host().isEmpty()) || windows::IsBlankAddress(address);
}

TBrowserTabs::TBrowserTabs(QWidget* parent)
    : QFrame(parent)
{
    setObjectName("pnlBrowser");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The bars: the address and search row over the tool bar, locked or not.
    pnlIEBars_ = new QFrame(this);
    pnlIEBars_->setObjectName("pnlIEBars");
    auto* bars = new QVBoxLayout(pnlIEBars_);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    box->addWidget(pnlIEBars_);

    // The address and the search row.
    auto* row = new QWidget(pnlIEBars_);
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
    bars->addWidget(row);
    BuildToolBar(pnlIEBars_);
    bars->addWidget(ActionToolBar4_);
    // The bars' own menu: the lock entry.
    ppIEToolBar_ = new QMenu(this);
    ppIEToolBar_->setObjectName("ppIEToolBar");
    QAction* lock = ppIEToolBar_->addAction(Caption("miLockIEToolBar.Caption"));
    lock->setObjectName("miLockIEToolBar");
    lock->setCheckable(true);
    connect(lock, &QAction::triggered, this, [this](bool checked) {
        SetToolBarLocked(checked);
        if (OnToolBarLockChanged)
            OnToolBarLockChanged(checked);
    });
    for (QWidget* w : { static_cast<QWidget*>(pnlIEBars_), static_cast<QWidget*>(ActionToolBar4_), row }) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& at) {
            ppIEToolBar_->popup(w->mapToGlobal(at));
        });
    }
    SetToolBarLocked(false);
    BuildFindBar();
    box->addWidget(pnlIEFind_);

    strip_ = new ui::TTalvaneIEPageControl(this);
    strip_->setObjectName("TalvaneIEPageControl1");
    box->addWidget(strip_, 1);

    // The status line with the progress of the selected tab.
    auto* statusRow = new QWidget(this);
    statusRow->setObjectName("pnlMuiltWebStatus");
    statusRow->setFixedHeight(18);
    auto* statusLine = new QHBoxLayout(statusRow);
    statusLine->setContentsMargins(4, 0, 2, 0);
    lblIEStatus_ = new QLabel(statusRow);
    lblIEStatus_->setObjectName("lblIEStatus");
    lblIEStatus_->setTextFormat(Qt::PlainText);
    lblIEStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLine->addWidget(lblIEStatus_, 1);
    pnlIEProgress_ = new QWidget(statusRow);
    pnlIEProgress_->setObjectName("pnlIEProgress");
    pnlIEProgress_->setFixedWidth(149);
    auto* progressBox = new QHBoxLayout(pnlIEProgress_);
    progressBox->setContentsMargins(0, 3, 0, 3);
    ProgressBar1_ = new QProgressBar(pnlIEProgress_);
    ProgressBar1_->setObjectName("ProgressBar1");
    ProgressBar1_->setTextVisible(false);
    ProgressBar1_->setRange(0, 100);
    progressBox->addWidget(ProgressBar1_);
    pnlIEProgress_->hide();
    statusLine->addWidget(pnlIEProgress_);
    box->addWidget(statusRow);
    RefreshActions();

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
        if (auto* manager = tab.PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly)) {
            // The download manager's tab closes, the last one too: its missions stop, and a
            // blank tab takes its place when no other is left.
            canClose = true;
            manager->close();
            delete manager;
            LogBrowser(platform::LogLevel::Info, "the download manager's tab closed");
            QTimer::singleShot(0, this, [this] {
                if (strip_->Tabs().empty())
                    OpenURLInTab("about:blank", kNewTab);
            });
            return;
        }
        TTabBrowser* browser = BrowserOf(&tab);
        if (windows::CloseRule(int(strip_->Tabs().size()), browser != nullptr) == windows::TTabClose::Blank) {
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
    strip_->OnSelectChanged = [this](ui::TTalvaneIEPageControl&) {
        RefreshAddressBox();
        RefreshActions();
    };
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
    browser.OnAddressChanged = [this, caption](TTabBrowser& b) {
        caption(b);
        RefreshActions();
    };
    browser.OnStateChanged = [this](TTabBrowser& b) {
        if (&b == SelectedBrowser())
            RefreshActions();
    };
    browser.OnStatusText = [this](TTabBrowser& b, const QString& text) {
        if (&b == SelectedBrowser())
            lblIEStatus_->setText(text);
    };
}

QString TBrowserTabs::CaptionOf(const TTabBrowser& browser) const
{
    if (IsBlank(browser.Address()))
        return blankCaption_;
    // The engine names a page without a title after its address; the host reads shorter.
    const QString title = browser.Title();
    if (title.isEmpty() || QUrl(title) == browser.Address()) {
        const QString host = browser.Address().host();
        return host.isEmpty() ? browser.Address().toString().left(60) : host;
    }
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

TTabBrowser* TBrowserTabs::OpenURLInTab(const QString& url, int kind, TTabBrowser* browser, bool select, TBringUp bringUp)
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
    const windows::TTabChoice choice = windows::ChooseTab(kind, int(tabs.size()), browser != nullptr, browser ? browser->Tag : -1);
    if (choice.what != windows::TTabChoice::NewTab) {
        ui::TTalvaneIETab* tab = choice.what == windows::TTabChoice::UseFirst ? tabs.front() : strip_->SelectedTab();
        if (!tab)
            return nullptr;
        if (select)
            tab->SelectTab();
        shown = BrowserOf(tab);
        if (!shown)
            return nullptr;
    } else {
        // A new tab: right after the tab that asked for the window, else at the end.
        QString icon = QString::fromStdString(ui::UIProgramFolder() + "Images/IEPageControl/IE.ICO");
        ui::TTalvaneIETab* tab = strip_->AddTab(blankCaption_, icon, choice.insertAt);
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
        // A tab made here has no view yet: the view starts its page on the next turn, once
        // the browser area has opened and the view can be made at its size.
        if (!browser && !target.isEmpty() && choice.what == windows::TTabChoice::NewTab)
            shown->NavigateSoon(target);
        else if (!browser && !target.isEmpty())
            shown->Navigate(target);
        if (OnBringUp)
            OnBringUp(bringUp);
    }
    if (!blank && BrowserAreaVisible && !BrowserAreaVisible() && ShowBrowserArea)
        ShowBrowserArea();
    RefreshAddressBox();
    return shown;
}

QWebEngineView* TBrowserTabs::AdoptNewWindow(TTabWebView& requester, QWebEnginePage::WebWindowType type)
{
    auto* from = qobject_cast<TTabBrowser*>(requester.parentWidget());
    if (!from || from == webApplication_)
        return nullptr;   // the background web application opens no windows
    // A web panel's page is no tab of the strip; its windows join the strip at the end.
    ui::TTalvaneIETab* tab = TabOf(from);
    switch (windows::PlaceNewWindow(true, type == QWebEnginePage::WebDialog)) {
    case windows::TNewWindowPlace::PopOut:
        return windows::OpenPopOut(BrowserProfile(), window());
    case windows::TNewWindowPlace::DesktopBrowser:
        return windows::ForwardToDesktopBrowser(BrowserProfile());
    case windows::TNewWindowPlace::TabAfterRequester:
        break;
    }
    auto* fresh = new TTabBrowser(*this);
    fresh->Tag = tab ? tab->Index() : -1;
    if (!fresh->EnsureView()) {
        delete fresh;
        return nullptr;
    }
    TTabBrowser* shown = OpenURLInTab(QString(), kAfterRequester, fresh, true);
    return shown ? shown->View() : nullptr;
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
    if (!browser) {
        // The download manager's tab has no address.
        if (strip_->SelectedTab() && strip_->SelectedTab() == DownloadTab()) {
            cbxURLInputer_->setEditText(QString());
            pnlIEProgress_->hide();
        }
        return;
    }
    const QString address = QString::fromStdString(windows::AddressBoxText(browser->Address().toString().toStdString()));
    if (!cbxURLInputer_->lineEdit()->hasFocus() || cbxURLInputer_->currentText().isEmpty())
        cbxURLInputer_->setEditText(address);
}

void TBrowserTabs::GoToTyped(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return;
    const QUrl url = IsBlank(QUrl(text)) ? QUrl("about:blank") : QUrl::fromUserInput(text);
    TUserFolder user;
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
    if (!MayOpen(url) || IsFolderPage(url))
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
