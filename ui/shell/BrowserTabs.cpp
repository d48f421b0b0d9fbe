#include "ui/shell/BrowserTabs.h"

#include "store/settings/MainSettings.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvanePrinting.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/IEFrm.h"
#include "ui/windows/browser/PagePropertyFrm.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/browser/logic/BrowserRules.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/shell/logic/PageFailure.h"

#include "platform/Log.h"

#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QWebEngineFindTextResult>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QQuickWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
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

std::string AddressOf(const QUrl& url)
{
    return url.toString().toStdString();
}

bool IsFolderPage(const QUrl& url)
{
    return windows::FolderOfAddress(AddressOf(url), windows::IsExistingFolder).has_value();
}

// While set, OpenURLInTab also shows local folders: the user asked for one (the desktop, Up,
// a typed folder). Addresses from the server or a page never open one.
bool g_userFolder = false;
struct TUserFolder {
    TUserFolder() { g_userFolder = true; }
    ~TUserFolder() { g_userFolder = false; }
};

// The preview's pages: the page's picture at the paper's width, cut into page-high pieces.
void PaintPagePicture(QPrinter& printer, const QImage& picture)
{
    if (picture.isNull())
        return;
    QPainter p(&printer);
    const QRect paper = printer.pageLayout().paintRectPixels(printer.resolution());
    if (paper.isEmpty())
        return;
    const double scale = double(paper.width()) / picture.width();
    const int slice = std::max(1, int(paper.height() / scale));
    for (int top = 0; top < picture.height(); top += slice) {
        if (top > 0)
            printer.newPage();
        const int height = std::min(slice, picture.height() - top);
        p.drawImage(QRect(0, 0, paper.width(), int(height * scale)), picture, QRect(0, top, picture.width(), height));
    }
}

const std::pair<const char*, const char*> kBrowserTabTexts[] = {
    { "actNewIETab.Caption", "新建标签" },
    { "actBack.Caption", "后退" },
    { "actPrev.Caption", "前进" },
    { "actStop.Caption", "停止" },
    { "actRefresh.Caption", "刷新" },
    { "actGoHome.Caption", "回到主页" },
    { "actFav.Caption", "收藏夹" },
    { "actAddToFav.Caption", "添加至收藏夹" },
    { "actAddToFavorite.Caption", "添加至收藏夹(&A)" },
    { "actModifyFavorite.Caption", "整理收藏夹(&M)..." },
    { "actIESaveAsImage.Caption", "另存网页为图片(&I)..." },
    { "actDownloader.Caption", "资源下载器" },
    { "actIEShowMenu.Caption", "显示菜单" },
    { "miFontSize.Caption", "文字大小(&X)" },
    { "actIEFontSize0.Caption", "最小(&A)" },
    { "actIEFontSize1.Caption", "较小(&S)" },
    { "actIEFontSize2.Caption", "中(&M)" },
    { "actIEFontSize3.Caption", "较大(&L)" },
    { "actIEFontSize4.Caption", "最大(&G)" },
    { "actIECut.Caption", "剪切(&T)" },
    { "actIECopy.Caption", "复制(&C)" },
    { "actIEPast.Caption", "粘贴(&P)" },
    { "actIESelectAll.Caption", "全选(&A)" },
    { "actIEFind.Caption", "查找(&F)..." },
    { "actIEPageProperty.Caption", "页面属性(&R)..." },
    { "actIEPageSetup.Caption", "页面设置(&U)..." },
    { "actPrint.Caption", "打印(&P)..." },
    { "actPrintPreview.Caption", "打印预览(&V)..." },
    { "actIESaveAs.Caption", "另存为(&A)..." },
    { "actIESource.Caption", "源文件(&C)..." },
    { "actGoDesktop.Caption", "显示计算机桌面" },
    { "actGoParentPath.Caption", "向上(&U)" },
    { "actGoParentPath.Hint", "转到上级目录" },
    { "actIECopyScreen.Caption", "截取屏幕" },
    { "miIEPage.Caption", "页面(&P)" },
    { "miIEEdit.Caption", "编辑(&E)" },
    { "miIEView.Caption", "查看(&V)" },
    { "miIEFavorite.Caption", "收藏(&A)" },
    { "miIETools.Caption", "工具(&T)" },
    { "miLockIEToolBar.Caption", "锁义工具栏(&L)" },
    { "lblFind.Caption", "查找:" },
    { "btFindNext.Caption", "下一个" },
    { "btFindPrev.Caption", "上一个" },
    { "btFindClose.Caption", "关闭" },
    { "StrFindCount", "找到 %d 处" },
    { "StrFindNone", "找不到" },
    { "StrSaveAsFilter", "网页，全部 (*.htm *.html);;Web 档案，单个文件 (*.mht)" },
    { "actMoveLeft.Caption", "左标签" },
    { "actMoveRight.Caption", "右标签" },
    { "actCloseOne.Caption", "关闭当前标签(&C)" },
    { "actCloseAll.Caption", "关闭所有标签(&X)" },
    { "StrSavePictureFilter", "JPEG 图片 (*.jpg);;JPEG 图片 (*.jpeg);;位图 (*.bmp)" },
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

// =========================================================================================
// The tool bar and its actions
// =========================================================================================

std::vector<std::string> TBrowserTabs::TextKeys()
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : kBrowserTabTexts)
        keys.emplace_back(k);
    return keys;
}

QString TBrowserTabs::Caption(const char* key) const
{
    const char* fallback = "";
    for (const auto& [k, v] : kBrowserTabTexts)
        if (std::string_view(k) == key)
            fallback = v;
    return QString::fromStdString(windows::WindowText(windows::MainLanguageFile(), "TBrowserTabs", key, fallback));
}

QAction* TBrowserTabs::Action(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

QPoint TBrowserTabs::BelowButton(const char* actionName) const
{
    // The drop-downs open under the button that asked for them, wherever the tool bar has
    // laid it out.
    const QWidget* button = ActionToolBar4_->widgetForAction(Action(actionName));
    if (!button || !button->isVisible())
        button = ActionToolBar4_;
    return button->mapToGlobal(QPoint(0, button->height()));
}

void TBrowserTabs::BuildToolBar(QWidget* parent)
{
    ActionToolBar4_ = new QToolBar(parent);
    ActionToolBar4_->setObjectName("ActionToolBar4");
    ActionToolBar4_->setIconSize(QSize(16, 16));
    ActionToolBar4_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ActionToolBar4_->setMovable(false);
    auto add = [this](const char* name, std::function<void()> run, QKeySequence key = {}) {
        auto* a = new QAction(Caption((std::string(name) + ".Caption").c_str()), this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
        return a;
    };
    QAction* newTab = add("actNewIETab", [this] { OpenURLInTab("about:blank", kNewTab); }, QKeySequence(Qt::Key_F1));
    QAction* back = add("actBack", [this] { GoBack(); });
    QAction* forward = add("actPrev", [this] { GoForward(); });
    QAction* stop = add("actStop", [this] { StopSelected(); });
    QAction* refresh = add("actRefresh", [this] { RefreshSelected(); });
    QAction* home = add("actGoHome", [this] {
        if (OnGoHome)
            OnGoHome();
        else
            OpenURLInTab("about:blank", kSelectedTab);
    });
    QAction* fav = add("actFav", [this] {
        if (OnShowFavorites)
            OnShowFavorites(BelowButton("actFav"), int(window()->height() * 0.6 + 0.5));
    });
    ppForFavorite_ = new QMenu(this);
    ppForFavorite_->setObjectName("ppForFavorite");
    QAction* addFavorite = add("actAddToFavorite", [this] {
        TTabBrowser* b = SelectedBrowser();
        if (!b || IsBlank(b->Address()) || !OnAddFavorite)
            return;
        OnAddFavorite(b->Title().left(260).toStdString(), b->Address().toString().left(2048).toStdString());
    });
    QAction* organize = add("actModifyFavorite", [this] {
        if (OnOrganizeFavorites)
            OnOrganizeFavorites();
    });
    ppForFavorite_->addAction(addFavorite);
    ppForFavorite_->addAction(organize);
    QAction* addToFav = add("actAddToFav", [this] {
        ppForFavorite_->popup(BelowButton("actAddToFav"));
    });
    QAction* picture = add("actIESaveAsImage", [this] {
        if (OnSaveAsPicture)
            OnSaveAsPicture();
    });
    picture->setProperty("filter", Caption("StrSavePictureFilter"));
    QAction* downloader = add("actDownloader", [this] {
        ShowDownloadTab();
    });

    QAction* capture = add("actIECopyScreen", [this] {
        if (OnCaptureScreen)
            OnCaptureScreen();
    });
    auto page = [this](QWebEnginePage::WebAction action) { return [this, action] { TriggerPageAction(int(action)); }; };
    QAction* cut = add("actIECut", page(QWebEnginePage::Cut));
    QAction* copy = add("actIECopy", page(QWebEnginePage::Copy));
    QAction* paste = add("actIEPast", page(QWebEnginePage::Paste));
    QAction* selectAll = add("actIESelectAll", page(QWebEnginePage::SelectAll));
    QAction* find = add("actIEFind", [this] { ShowFindBar(); }, QKeySequence(QKeySequence::Find));
    QAction* properties = add("actIEPageProperty", [this] { ShowPageProperties(); });
    QAction* pageSetup = add("actIEPageSetup", [this] { PageSetup(); });
    QAction* print = add("actPrint", [this] { PrintSelected(); }, QKeySequence(QKeySequence::Print));
    QAction* preview = add("actPrintPreview", [this] { PrintPreview(); });
    QAction* saveAs = add("actIESaveAs", [this] {
        if (OnSaveAs)
            OnSaveAs();
    }, QKeySequence(QKeySequence::Save));
    saveAs->setProperty("filter", Caption("StrSaveAsFilter"));
    QAction* source = add("actIESource", [this] { ViewSource(); }, QKeySequence(Qt::CTRL | Qt::Key_U));
    QAction* desktop = add("actGoDesktop", [this] { GoDesktop(); });
    QAction* up = add("actGoParentPath", [this] { GoParentFolder(); });
    up->setToolTip(Caption("actGoParentPath.Hint"));
    up->setStatusTip(up->toolTip());

    // The browser menu: the page, editing, the view (text size, source), the favourites and
    // the tools (tabs, the download manager).
    ppIEMenu_ = new QMenu(this);
    ppIEMenu_->setObjectName("ppIEMenu");
    auto sub = [this](const char* name) {
        QMenu* m = ppIEMenu_->addMenu(Caption((std::string(name) + ".Caption").c_str()));
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    QMenu* pageMenu = sub("miIEPage");
    for (QAction* a : { saveAs, picture })
        pageMenu->addAction(a);
    pageMenu->addSeparator();
    for (QAction* a : { pageSetup, preview, print })
        pageMenu->addAction(a);
    pageMenu->addSeparator();
    pageMenu->addAction(properties);
    QMenu* editMenu = sub("miIEEdit");
    for (QAction* a : { cut, copy, paste })
        editMenu->addAction(a);
    editMenu->addSeparator();
    editMenu->addAction(selectAll);
    editMenu->addSeparator();
    editMenu->addAction(find);
    QMenu* viewMenu = sub("miIEView");
    QMenu* sizes = viewMenu->addMenu(Caption("miFontSize.Caption"));
    sizes->setObjectName("miFontSize");
    auto* sizeGroup = new QActionGroup(this);
    for (int level = 0; level < windows::kZoomLevels; ++level) {
        const std::string name = "actIEFontSize" + std::to_string(level);
        QAction* a = add(name.c_str(), [this, level] { SetZoom(level); });
        a->setCheckable(true);
        a->setChecked(level == windows::kNormalZoom);
        sizeGroup->addAction(a);
        sizes->addAction(a);
    }
    viewMenu->addAction(source);
    viewMenu->addSeparator();
    for (QAction* a : { up, desktop })
        viewMenu->addAction(a);
    QMenu* favMenu = sub("miIEFavorite");
    favMenu->addAction(addFavorite);
    favMenu->addAction(organize);
    QMenu* toolsMenu = sub("miIETools");
    toolsMenu->addAction(add("actMoveLeft", [this] { SelectNeighbour(-1); }, QKeySequence(Qt::Key_F2)));
    toolsMenu->addAction(add("actMoveRight", [this] { SelectNeighbour(1); }, QKeySequence(Qt::Key_F3)));
    toolsMenu->addAction(add("actCloseOne", [this] { CloseSelected(); }));
    toolsMenu->addAction(add("actCloseAll", [this] { CloseAll(); }));
    toolsMenu->addSeparator();
    toolsMenu->addAction(downloader);
    toolsMenu->addAction(capture);
    QAction* showMenu = add("actIEShowMenu", [this] {
        ppIEMenu_->popup(BelowButton("actIEShowMenu"));
    });

    for (QAction* a : { showMenu, newTab, back, forward, stop, refresh, home })
        ActionToolBar4_->addAction(a);
    ActionToolBar4_->addSeparator();
    for (QAction* a : { fav, addToFav, picture, downloader })
        ActionToolBar4_->addAction(a);
    ActionToolBar4_->addSeparator();
    for (QAction* a : { up, desktop, preview, print, capture })
        ActionToolBar4_->addAction(a);
}

void TBrowserTabs::BuildFindBar()
{
    pnlIEFind_ = new QWidget(this);
    pnlIEFind_->setObjectName("pnlIEFind");
    auto* line = new QHBoxLayout(pnlIEFind_);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(4);
    auto* label = new QLabel(Caption("lblFind.Caption"), pnlIEFind_);
    label->setObjectName("lblFind");
    line->addWidget(label);
    edFind_ = new QLineEdit(pnlIEFind_);
    edFind_->setObjectName("edFind");
    edFind_->setMaximumWidth(220);
    line->addWidget(edFind_, 1);
    auto button = [this, line](const char* name) {
        auto* b = new QToolButton(pnlIEFind_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(Caption((std::string(name) + ".Caption").c_str()));
        b->setAutoRaise(true);
        line->addWidget(b);
        return b;
    };
    QToolButton* next = button("btFindNext");
    QToolButton* prev = button("btFindPrev");
    lblFindResult_ = new QLabel(pnlIEFind_);
    lblFindResult_->setObjectName("lblFindResult");
    lblFindResult_->setProperty("sessionText", true);   // the count, never a caption
    line->addWidget(lblFindResult_);
    line->addStretch(1);
    QToolButton* close = button("btFindClose");
    pnlIEFind_->hide();
    connect(edFind_, &QLineEdit::returnPressed, this, [this] { FindInPage(edFind_->text()); });
    connect(edFind_, &QLineEdit::textEdited, this, [this](const QString& text) { FindInPage(text); });
    connect(next, &QToolButton::clicked, this, [this] { FindInPage(edFind_->text()); });
    connect(prev, &QToolButton::clicked, this, [this] { FindInPage(edFind_->text(), true); });
    connect(close, &QToolButton::clicked, this, [this] { HideFindBar(); });
    auto* escape = new QAction(pnlIEFind_);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pnlIEFind_->addAction(escape);
    connect(escape, &QAction::triggered, this, [this] { HideFindBar(); });
}

void TBrowserTabs::SetToolBarLocked(bool locked)
{
    ActionToolBar4_->setMovable(!locked);
    ActionToolBar4_->setProperty("locked", locked);
    if (QAction* entry = ppIEToolBar_ ? ppIEToolBar_->findChild<QAction*>("miLockIEToolBar") : nullptr)
        entry->setChecked(locked);
    // Locked, the bars sit in a raised panel 28 pixels a row; free, flat rows of 26.
    if (pnlIEBars_) {
        pnlIEBars_->setFrameStyle(locked ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
        pnlIEBars_->setLineWidth(1);
        ActionToolBar4_->setFixedHeight(locked ? 28 : 26);
    }
}

bool TBrowserTabs::ToolBarLocked() const
{
    return ActionToolBar4_->property("locked").toBool();
}

void TBrowserTabs::RefreshActions()
{
    if (!strip_)
        return;
    TTabBrowser* b = SelectedBrowser();
    windows::TBrowserTabState state;
    state.browserTab = b != nullptr;
    state.pageShown = b && b->View() && !IsBlank(b->Address());
    state.webPage = state.pageShown && windows::IsWebAddress(AddressOf(b->Address()));
    state.hasParent = state.pageShown && windows::ParentFolder(AddressOf(b->Address()), windows::IsExistingFolder).has_value();
    const windows::TBrowserCommands commands = windows::CommandsFor(state);
    if (QAction* a = Action("actBack"))
        a->setEnabled(b && b->CanGoBack());
    if (QAction* a = Action("actPrev"))
        a->setEnabled(b && b->CanGoForward());
    if (QAction* a = Action("actStop"))
        a->setEnabled(b && b->Loading());
    const std::pair<const char*, bool> enabled[] = {
        { "actIECut", commands.edit },
        { "actIECopy", commands.edit },
        { "actIEPast", commands.edit },
        { "actIESelectAll", commands.edit },
        { "actIEFind", commands.edit },
        { "actPrint", commands.print },
        { "actPrintPreview", commands.print },
        { "actIEPageProperty", commands.print },
        { "actIESaveAsImage", commands.print },
        { "actIEPageSetup", commands.pageSetup },
        { "actIESource", commands.source },
        { "actIESaveAs", commands.source },
        { "actAddToFavorite", commands.source },
        { "actGoParentPath", commands.up },
    };
    for (const auto& [name, on] : enabled)
        if (QAction* a = Action(name))
            a->setEnabled(on);
    if (pnlIEFind_ && !commands.edit)
        pnlIEFind_->hide();
    if (!pnlIEProgress_)
        return;
    const bool loading = b && b->Loading();
    pnlIEProgress_->setVisible(loading);
    if (loading)
        ProgressBar1_->setValue(b->Progress());
    if (!b || !loading)
        lblIEStatus_->clear();
}

void TBrowserTabs::ViewMade(TTabBrowser& browser)
{
    browser.View()->setZoomFactor(windows::ZoomFactor(zoomLevel_));
    // Downloads a page starts go to the download manager: hooked once, when the first view
    // brings the engine up (never earlier: the engine's start is costly).
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        QWebEngineProfile* profile = BrowserProfile();
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* download) {
            // The tabs of the main window are the only ones with downloads to hand on.
            for (QWidget* w : QApplication::allWidgets())
                if (auto* tabs = qobject_cast<TBrowserTabs*>(w)) {
                    tabs->DownloadRequested(download);
                    return;
                }
            download->cancel();
        });
    }
}

void TBrowserTabs::DownloadRequested(QWebEngineDownloadRequest* download)
{
    // A page the user saves is written by the engine itself, where the user chose.
    if (download->isSavePageDownload()) {
        download->accept();
        return;
    }
    // The engine never writes any other file itself: the download manager fetches it.
    const std::string url = download->url().toString().toStdString();
    download->cancel();
    if (!windows::IsWebAddress(url)) {
        LogBrowser(platform::LogLevel::Info, "a download of scheme \"" + download->url().scheme().left(20).toStdString()
                + "\" was not handed on");
        return;
    }
    std::string from;
    if (QWebEnginePage* page = download->page())
        from = page->url().toString().toStdString();
    if (OnDownload)
        OnDownload(url, from);
}

void TBrowserTabs::GoBack()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        b->Stop();
        b->GoBack();
    }
}

void TBrowserTabs::GoForward()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        b->Stop();
        b->GoForward();
    }
}

void TBrowserTabs::StopSelected()
{
    if (TTabBrowser* b = SelectedBrowser())
        b->Stop();
}

void TBrowserTabs::RefreshSelected()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        b->Stop();
        b->Reload();
    }
}

void TBrowserTabs::SetZoom(int level)
{
    zoomLevel_ = std::clamp(level, 0, windows::kZoomLevels - 1);
    if (QAction* a = Action(("actIEFontSize" + std::to_string(zoomLevel_)).c_str()))
        a->setChecked(true);
    if (TTabBrowser* b = SelectedBrowser(); b && b->View())
        b->View()->setZoomFactor(windows::ZoomFactor(zoomLevel_));
}

void TBrowserTabs::SelectNeighbour(int step)
{
    ui::TTalvaneIETab* selected = strip_->SelectedTab();
    if (!selected)
        return;
    const int to = selected->Index() + step;
    if (to >= 0 && to < int(strip_->Tabs().size()))
        strip_->Tabs()[size_t(to)]->SelectTab();
}

void TBrowserTabs::CloseAll()
{
    const auto& tabs = strip_->Tabs();
    const windows::TCloseAll plan = windows::CloseAllRule(int(tabs.size()), !tabs.empty() && BrowserOf(tabs.front()));
    for (int index : plan.close)
        if (index < int(strip_->Tabs().size()))
            FreeTab(strip_->Tabs()[size_t(index)]);
    if (plan.blankFirst && !strip_->Tabs().empty() && BrowserOf(strip_->Tabs().front()))
        CloseTab(*strip_->Tabs().front());
    RefreshAddressBox();
    RefreshActions();
}

void TBrowserTabs::GrabPage(std::function<void(QImage)> done)
{
    TTabBrowser* b = SelectedBrowser();
    QWebEngineView* view = b ? b->View() : nullptr;
    if (!view) {
        done(QImage());
        return;
    }
    // The whole page: the view grows to the page's size off screen for one frame, then
    // returns to its place.
    const QSizeF contents = view->page()->contentsSize();
    const QSize full(std::clamp(int(contents.width()), view->width(), 8192),
        std::clamp(int(contents.height()) + 50, view->height(), 16384));
    QPointer<QWebEngineView> guard(view);
    QPointer<TTabBrowser> owner(b);
    const QSize before = view->size();
    view->setAttribute(Qt::WA_DontShowOnScreen, false);
    view->resize(full);
    QTimer::singleShot(300, this, [guard, owner, before, done] {
        QImage picture;
        if (guard) {
            picture = guard->grab().toImage();
            if (owner)
                owner->layout()->activate();
            guard->resize(before);
        }
        done(picture);
    });
}

void TBrowserTabs::SavePageAsPicture(const QString& fileName, std::function<void(bool)> done)
{
    if (fileName.isEmpty() || !SelectedBrowser() || !SelectedBrowser()->View()) {
        if (done)
            done(false);
        return;
    }
    GrabPage([fileName, done](const QImage& picture) {
        // JPEG whatever the chosen extension.
        const bool ok = !picture.isNull() && picture.save(fileName, "JPG");
        if (!ok)
            LogBrowser(platform::LogLevel::Info, "the page could not be saved as a picture");
        if (done)
            done(ok);
    });
}

void TBrowserTabs::TriggerPageAction(int action)
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    b->View()->triggerPageAction(QWebEnginePage::WebAction(action));
}

void TBrowserTabs::ShowFindBar()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    pnlIEFind_->show();
    edFind_->setFocus(Qt::ShortcutFocusReason);
    edFind_->selectAll();
}

void TBrowserTabs::HideFindBar()
{
    if (TTabBrowser* b = SelectedBrowser(); b && b->View()) {
        b->View()->findText(QString());   // takes the marks away
        b->View()->setFocus();
    }
    lblFindResult_->clear();
    pnlIEFind_->hide();
}

void TBrowserTabs::FindInPage(const QString& text, bool backward, std::function<void(int)> done)
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View()) {
        if (done)
            done(0);
        return;
    }
    QPointer<QLabel> result(lblFindResult_);
    const QString count = Caption("StrFindCount"), none = Caption("StrFindNone");
    const bool empty = text.isEmpty();
    b->View()->findText(text, backward ? QWebEnginePage::FindFlags(QWebEnginePage::FindBackward) : QWebEnginePage::FindFlags(),
        [result, count, none, empty, done](const QWebEngineFindTextResult& found) {
            const int matches = found.numberOfMatches();
            if (result)
                result->setText(empty ? QString() : matches > 0 ? QString(count).replace("%d", QString::number(matches)) : none);
            LogBrowser(platform::LogLevel::Info, "find in page: " + std::to_string(matches) + " matches");
            if (done)
                done(matches);
        });
}

void TBrowserTabs::ViewSource()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || !windows::IsWebAddress(AddressOf(b->Address())))
        return;
    // The engine asks for a tab for the source, which opens after this one.
    b->View()->triggerPageAction(QWebEnginePage::ViewSource);
    LogBrowser(platform::LogLevel::Info, "the source of a page opened in a tab");
}

QString TBrowserTabs::SaveAsName(const QString& folder) const
{
    TTabBrowser* b = SelectedBrowser();
    QString name = b ? b->Title().left(100) : QString();
    // Characters no file name takes, and names that are no name.
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : name)
        if (refused.contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    name = name.trimmed();
    if (name.isEmpty() || name == "." || name == "..")
        name = b ? b->Address().host() : QString();
    if (name.isEmpty())
        name = QStringLiteral("page");
    return QDir(folder).filePath(name + ".html");
}

void TBrowserTabs::SavePageAs(const QString& fileName, std::function<void(bool)> done)
{
    TTabBrowser* b = SelectedBrowser();
    if (fileName.isEmpty() || !b || !b->View() || !windows::IsWebAddress(AddressOf(b->Address()))) {
        if (done)
            done(false);
        return;
    }
    // Nothing the page was doing goes on meanwhile.
    b->Tag = -1;
    b->Stop();
    const bool archive = fileName.endsWith(".mht", Qt::CaseInsensitive) || fileName.endsWith(".mhtml", Qt::CaseInsensitive);
    const auto format = archive ? QWebEngineDownloadRequest::MimeHtmlSaveFormat : QWebEngineDownloadRequest::CompleteHtmlSaveFormat;
    QWebEngineProfile* profile = BrowserProfile();
    // The engine's save comes back as a download of its own: its end tells whether the
    // file was written.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(profile, &QWebEngineProfile::downloadRequested, this,
        [watch, fileName, done](QWebEngineDownloadRequest* download) {
            if (!download->isSavePageDownload())
                return;
            QObject::disconnect(*watch);
            connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, fileName, done] {
                if (!download->isFinished())
                    return;
                const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                LogBrowser(platform::LogLevel::Info, ok ? "a page was saved" : "a page could not be saved");
                if (done)
                    done(ok);
            });
        });
    b->View()->page()->save(fileName, format);
}

void TBrowserTabs::ShowPageProperties()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    windows::TPageProperties page;
    page.title = b->Title().toStdString();
    page.address = AddressOf(b->Address());
    QPointer<TBrowserTabs> self(this);
    // What only the document knows, asked in the program's own world (a page's scripts can
    // neither see nor change the question).
    b->View()->page()->runJavaScript(
        QStringLiteral("[document.contentType, document.characterSet, document.lastModified]"),
        QWebEngineScript::ApplicationWorld, [self, page](const QVariant& answer) mutable {
            if (!self)
                return;
            const QVariantList parts = answer.toList();
            auto part = [&parts](int i) { return i < parts.size() ? parts[i].toString().left(200).toStdString() : std::string(); };
            page.type = part(0);
            page.encoding = part(1);
            page.modified = part(2);
            auto* form = new windows::TPagePropertyForm(self->window(), page);
            form->show();
            LogBrowser(platform::LogLevel::Info, "the page's properties are shown");
        });
}

QPrinter& TBrowserTabs::SetupPrinter()
{
    if (!setupPrinter_)
        setupPrinter_ = std::make_unique<QPrinter>();
    return *setupPrinter_;
}

void TBrowserTabs::PageSetup()
{
    // One set-up for every tab's printing.
    auto* dialog = new QPageSetupDialog(&SetupPrinter(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void TBrowserTabs::PrintSelected()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    ui::TViewPrinter& printer = b->Printer();
    printer.Printer().setPageLayout(SetupPrinter().pageLayout());
    printer.Print(b->Title());
}

void TBrowserTabs::PrintPreview()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    QPointer<TTabBrowser> tab(b);
    QPointer<TBrowserTabs> self(this);
    // The preview draws at once: it shows the page's picture, taken first.
    GrabPage([tab, self](const QImage& picture) {
        if (!tab || !self || picture.isNull())
            return;
        tab->PreviewPicture = picture;
        ui::TViewPrinter& printer = tab->Printer();
        printer.Printer().setPageLayout(self->SetupPrinter().pageLayout());
        printer.Preview();
        LogBrowser(platform::LogLevel::Info, "a page's print preview opened");
    });
}

void TBrowserTabs::GoDesktop()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QFileInfo(desktop).isDir())
        desktop = QDir::homePath();
    TUserFolder user;
    OpenURLInTab(QUrl::fromLocalFile(desktop).toString(), 0);
}

void TBrowserTabs::GoParentFolder()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b)
        return;
    const std::optional<std::string> parent = windows::ParentFolder(AddressOf(b->Address()), windows::IsExistingFolder);
    if (!parent)
        return;
    const QString address = QUrl::fromLocalFile(QString::fromStdString(*parent)).toString();
    cbxURLInputer_->setEditText(address);
    TUserFolder user;
    OpenURLInTab(address, kSelectedTab);
}

ui::TTalvaneIETab* TBrowserTabs::DownloadTab() const
{
    const auto& tabs = strip_->Tabs();
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
        if ((*it)->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly))
            return *it;
    return nullptr;
}

windows::TDownloadForm* TBrowserTabs::ShowDownloadTab()
{
    ui::TTalvaneIETab* tab = DownloadTab();
    windows::TDownloadForm* form = nullptr;
    if (tab) {
        form = tab->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly);
    } else {
        const QString icon = QString::fromStdString(ui::UIProgramFolder() + "Images/Down.ico");
        tab = strip_->AddTab(Caption("actDownloader.Caption"), icon, -1);
        tab->OnMouseDown = [this](ui::TTalvaneIETab& pressed, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button != Qt::RightButton)
                return;
            PrepareTabMenu(pressed.Index());
            QTimer::singleShot(10, this, [this] { ppForWebTab_->popup(QCursor::pos()); });
        };
        form = windows::MakeDownloadFormIn(*tab->PanelPage);
        LogBrowser(platform::LogLevel::Info, "the download manager opened in a tab");
    }
    tab->SelectTab();
    if (BrowserAreaVisible && !BrowserAreaVisible() && ShowBrowserArea)
        ShowBrowserArea();
    if (OnBringUp)
        OnBringUp(TBringUp::TakeKeyboard);
    RefreshAddressBox();
    RefreshActions();
    return form;
}

void TBrowserTabs::FreeTab(ui::TTalvaneIETab* tab)
{
    if (auto* manager = tab->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly)) {
        manager->close();
        delete manager;
    } else if (TTabBrowser* b = BrowserOf(tab)) {
        b->Stop();
    }
    delete tab;
}

} // namespace talvane::shell
