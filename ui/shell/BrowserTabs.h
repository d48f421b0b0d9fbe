// The browser area of the main window: an address box, a search box with its engine menu,
// the browser tab strip and a status line. Every web page the program shows in the main
// window goes through OpenURLInTab. Tabs hold a TTabBrowser each; the strip never becomes
// empty (its last tab is blanked instead of closed).
//
// Only http and https addresses (and about:blank) open here: an address from the server, a
// panel or a typed one that is anything else is refused and logged. Pages keep to the web:
// links to other schemes go nowhere, and nothing a page asks for starts a program. Download
// links and downloads a page starts go to the download manager. A window a page asks for
// becomes a tab after its own, or a pop-out window when the page gave it a size or place.
//
// The tool bar: new tab, back, forward, stop, refresh, home, the favourites, add to the
// favourites, save as picture, the download manager, up, the desktop, print preview, print,
// screen capture and the menu (page, edit, view, favourites, tools). A find bar opens above
// the strip; a status line with a progress bar sits under it. One tab at most holds the
// download manager. Local folders show as listings (the desktop, Up); a file never opens.
//
// A tab's web view is made when it first shows something other than about:blank, so the
// blank tab of the start costs no web engine. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QFrame>
#include <QUrl>
#include <QWebEngineView>

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLineEdit;
class QPrinter;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace talvane::settings {
class TMainSettings;
}

namespace talvane::ui {
class TTalvaneIEPageControl;
class TTalvaneIETab;
class TViewPrinter;
}

namespace talvane::windows {
class TDownloadForm;
}

namespace talvane::shell {

class TBrowserTabs;

// The web view of a tab: new windows a page asks for open as tabs of the same strip.
class TTabWebView : public QWebEngineView {
    Q_OBJECT
public:
    TTabWebView(TBrowserTabs& tabs, QWidget* parent);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    TBrowserTabs& tabs_;
};

// What a tab (or the hidden web-application browser) shows.
class TTabBrowser : public QWidget {
    Q_OBJECT
public:
    TTabBrowser(TBrowserTabs& tabs, QWidget* parent = nullptr);
    ~TTabBrowser() override;

    // about:blank needs no web view while the tab has none.
    void Navigate(const QUrl& url);
    // The address at once, the web view and its page a turn later (unless another address
    // was asked for meanwhile): a new tab's view and page start took the turn that opened it.
    void NavigateSoon(const QUrl& url);
    // A login form's fields (form-encoded) posted to a web address.
    void Post(const QUrl& url, const QByteArray& formBody);
    void Stop();
    void GoBack();
    void GoForward();
    void Reload();
    // The address last asked for, or the one the page moved on to.
    QUrl Address() const { return address_; }
    QString Title() const;
    QWebEngineView* View() const { return view_; }
    // Makes the web view (when web views can run here); null when they cannot.
    QWebEngineView* EnsureView();

    // A pending request of the tab: a web panel's position, or the kind it was opened with.
    int Tag = -1;
    std::function<void(TTabBrowser&)> OnTitleChanged;
    std::function<void(TTabBrowser&)> OnAddressChanged;
    std::function<void(TTabBrowser&)> OnStateChanged;   // history, loading, progress
    std::function<void(TTabBrowser&, const QString&)> OnStatusText;
    int Progress() const { return progress_; }
    bool Loading() const { return progress_ > 0 && progress_ < 100; }
    bool CanGoBack() const;
    bool CanGoForward() const;

    // The words shown in place of a page that did not load; empty while none shows.
    QString FailureText() const;

    // The tab's printing (made at first use, with its view); the picture print preview
    // shows.
    talvane::ui::TViewPrinter& Printer();
    QImage PreviewPicture;

private:
    std::unique_ptr<talvane::ui::TViewPrinter> printer_;
    // Tells why the page did not load in place of a blank page; an empty key takes it away.
    void ShowFailure(const std::string& reasonKey, const std::string& argument, const QUrl& url);

    TBrowserTabs& tabs_;
    QWebEngineView* view_ = nullptr;
    QLabel* failure_ = nullptr;
    QUrl address_;
    int progress_ = 0;
};

// A page the user asked for brings its window up with the keyboard; one the program opens by
// itself (the home page after login) leaves the keyboard where the user is typing.
enum class TBringUp { TakeKeyboard, LeaveKeyboard };

class TBrowserTabs : public QFrame {
    Q_OBJECT
public:
    explicit TBrowserTabs(QWidget* parent = nullptr);
    ~TBrowserTabs() override;

    // Kinds of OpenURLInTab (the rules: ChooseTab).
    static constexpr int kSelectedTab = -1;
    static constexpr int kFirstTab = -2;       // the first tab when there are two or more
    static constexpr int kAfterRequester = -3; // a new tab (after the requesting one)
    static constexpr int kNewTab = -5;

    // The tool bar's actions, by the names the language file knows them by.
    QAction* Action(const char* name) const;
    // The screen point under the tool-bar button of the action, where its drop-down opens.
    QPoint BelowButton(const char* actionName) const;
    QMenu* FavoriteMenu() const { return ppForFavorite_; }
    QToolBar* ToolBar() const { return ActionToolBar4_; }
    QMenu* BrowserMenu() const { return ppIEMenu_; }
    QLabel* StatusLine() const { return lblIEStatus_; }
    QWidget* ProgressPanel() const { return pnlIEProgress_; }
    // A locked tool bar cannot be moved about.
    void SetToolBarLocked(bool locked);
    bool ToolBarLocked() const;
    // Back, forward, stop, refresh and zoom on the selected tab.
    void GoBack();
    void GoForward();
    void StopSelected();
    void RefreshSelected();
    void SetZoom(int level);
    // The selected tab's whole page as a JPEG file (whatever the name's extension); done(ok)
    // once it is written or could not be.
    void SavePageAsPicture(const QString& fileName, std::function<void(bool)> done = {});
    // The page commands on the selected tab (the actions' work; each does nothing where its
    // action is disabled).
    void TriggerPageAction(int action);   // a QWebEnginePage::WebAction
    void ShowFindBar();
    void HideFindBar();
    // Looks for the text in the selected page; done(matches) once the engine has counted.
    void FindInPage(const QString& text, bool backward = false, std::function<void(int)> done = {});
    QWidget* FindBar() const { return pnlIEFind_; }
    QLineEdit* FindEdit() const { return edFind_; }
    QLabel* FindResult() const { return lblFindResult_; }
    // The selected page's source in a new tab after it.
    void ViewSource();
    // The selected page saved as a file: a single-file archive when the name ends in .mht,
    // else the page with its parts in a folder beside it; done(ok) once written.
    void SavePageAs(const QString& fileName, std::function<void(bool)> done = {});
    // A name for the saved page in folder, from the page's title.
    QString SaveAsName(const QString& folder) const;
    void ShowPageProperties();
    void PrintSelected();
    void PrintPreview();
    void PageSetup();
    QPrinter& SetupPrinter();
    // The desktop folder in a new tab; the folder above the selected folder in its tab.
    void GoDesktop();
    void GoParentFolder();
    // The download manager in a tab of its own (made the first time, selected after).
    talvane::windows::TDownloadForm* ShowDownloadTab();
    talvane::ui::TTalvaneIETab* DownloadTab() const;
    // The tool bar's menu with its lock entry.
    QMenu* ToolBarMenu() const { return ppIEToolBar_; }
    // Closes every tab but the first, which is blanked.
    void CloseAll();
    void SelectNeighbour(int step);
    // The captions from the language file (section TBrowserTabs).
    static std::vector<std::string> TextKeys();

    // Shows url in the strip and returns the browser that shows it, or null (an empty url
    // without browser, an address that may not open here, no selected tab).
    TTabBrowser* OpenURLInTab(const QString& url, int kind, TTabBrowser* browser = nullptr, bool select = true,
        TBringUp bringUp = TBringUp::TakeKeyboard);
    // Blanks the only tab, closes any other.
    void CloseTab(talvane::ui::TTalvaneIETab& tab);
    void CloseSelected();

    // The tab menu (close, close the others, refresh, refresh all) for the tab at this
    // position; -1 when the tab it was opened on is gone.
    QMenu* TabMenu() const { return ppForWebTab_; }
    int TabMenuTab() const { return tabMenuTab_; }
    void PrepareTabMenu(int tabIndex);

    // The hidden browser of the web application: loads the session's address after login.
    void LoadWebApplication(const QUrl& url);
    QUrl WebApplicationAddress() const;

    // The search-engine menu from the settings (one entry per engine, with its icon when it
    // can be read); choosing one makes it the default and saves SearchEngine.XML.
    void LoadSearchEngines(talvane::settings::TMainSettings& settings, QMenu* menu);
    // The default engine's address with the words filled in, shown in the selected tab.
    void Search(const QString& words);
    // The address box's text shown in the selected tab.
    void GoToTyped(const QString& typed);

    void ApplySkinColor(talvane::ui::TColor color);
    // The caption of a tab showing a blank page (the language file's StrBlankPage); tabs
    // already blank take it at once.
    void SetBlankCaption(const QString& caption);
    // What a tab says: a blank page the blank caption, a page its title, a page that has not
    // named itself yet where it goes.
    QString CaptionOf(const TTabBrowser& browser) const;

    talvane::ui::TTalvaneIEPageControl* Strip() const { return strip_; }
    TTabBrowser* BrowserOf(const talvane::ui::TTalvaneIETab* tab) const;
    TTabBrowser* SelectedBrowser() const;
    QComboBox* AddressBox() const { return cbxURLInputer_; }
    QComboBox* SearchBox() const { return cbIESearch_; }
    QToolButton* SearchEngineButton() const { return tbIEDefault_; }

    // The window brings itself up for a page, and shows the browser area when a real page
    // opens while it is hidden.
    std::function<void(TBringUp)> OnBringUp;
    // A download link (or a download a page started) for the download manager, with the page
    // it came from.
    std::function<void(const std::string& url, const std::string& fromURL)> OnDownload;
    // The home button and the favourites buttons.
    std::function<void()> OnGoHome;
    std::function<void(const QPoint& at, int height)> OnShowFavorites;
    std::function<void(const std::string& title, const std::string& url)> OnAddFavorite;
    std::function<void()> OnOrganizeFavorites;
    std::function<void()> OnSaveAsPicture;
    std::function<void()> OnSaveAs;
    std::function<void()> OnCaptureScreen;
    // The lock entry changed the tool bar's lock.
    std::function<void(bool locked)> OnToolBarLockChanged;
    std::function<bool()> BrowserAreaVisible;
    std::function<void()> ShowBrowserArea;

    // May web views run here? Not as root unless the sandbox is switched off on purpose.
    static bool WebViewsAllowed();
    // Call before the window's first show, for a top-level that will hold web views: it gets
    // the native surface they need from the start, so the first view never replaces it.
    static void PrepareWindowForWebViews(QWidget& window);
    // The profile of every browser of the main window: one cookie jar for the web application
    // and the tabs, nothing kept on disk.
    static QWebEngineProfile* BrowserProfile();
    // An address that may open in a tab: about:blank, http or https.
    static bool MayOpen(const QUrl& url);

private:
    friend class TTabWebView;
    friend class TTabBrowser;
    QWebEngineView* AdoptNewWindow(TTabWebView& requester, QWebEnginePage::WebWindowType type);
    void BuildToolBar(QWidget* row);
    void ViewMade(TTabBrowser& browser);
    void DownloadRequested(QWebEngineDownloadRequest* download);
    void RefreshActions();
    QString Caption(const char* key) const;
    void BuildFindBar();
    void FreeTab(talvane::ui::TTalvaneIETab* tab);
    void GrabPage(std::function<void(QImage)> done);
    void RefreshAddressBox();
    void Wire(TTabBrowser& browser);
    talvane::ui::TTalvaneIETab* TabOf(const TTabBrowser* browser) const;

    talvane::ui::TTalvaneIEPageControl* strip_ = nullptr;
    QComboBox* cbxURLInputer_ = nullptr;
    QComboBox* cbIESearch_ = nullptr;
    QToolButton* tbIEDefault_ = nullptr;
    TTabBrowser* webApplication_ = nullptr;
    QMenu* ppForWebTab_ = nullptr;
    QMenu* ppIEMenu_ = nullptr;
    QMenu* ppForFavorite_ = nullptr;
    QToolBar* ActionToolBar4_ = nullptr;
    QFrame* pnlIEBars_ = nullptr;
    QMenu* ppIEToolBar_ = nullptr;
    QWidget* pnlIEFind_ = nullptr;
    QLineEdit* edFind_ = nullptr;
    QLabel* lblFindResult_ = nullptr;
    std::unique_ptr<QPrinter> setupPrinter_;
    QLabel* lblIEStatus_ = nullptr;
    QWidget* pnlIEProgress_ = nullptr;
    QProgressBar* ProgressBar1_ = nullptr;
    int zoomLevel_ = 2;
    int tabMenuTab_ = -1;
    QString blankCaption_ = QStringLiteral("空白页");
    talvane::settings::TMainSettings* settings_ = nullptr;
};

} // namespace talvane::shell
