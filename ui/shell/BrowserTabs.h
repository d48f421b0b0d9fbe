// The browser area of the main window: an address box, a search box with its engine menu,
// the browser tab strip and a status line. Every web page the program shows in the main
// window goes through OpenURLInTab. Tabs hold a TTabBrowser each; the strip never becomes
// empty (its last tab is blanked instead of closed).
//
// Only http and https addresses (and about:blank) open here: an address from the server, a
// panel or a typed one that is anything else is refused and logged. Pages keep to the web:
// links to other schemes go to the desktop's opener (mailto) or nowhere.
//
// A tab's web view is made when it first shows something other than about:blank, so the
// blank tab of the start costs no web engine. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QFrame>
#include <QUrl>
#include <QWebEngineView>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QMenu;
class QToolButton;
class QWebEngineProfile;

namespace talvane::settings {
class TMainSettings;
}

namespace talvane::ui {
class TTalvaneIEPageControl;
class TTalvaneIETab;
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

    // about:blank needs no web view while the tab has none.
    void Navigate(const QUrl& url);
    void Stop();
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

private:
    TBrowserTabs& tabs_;
    QWebEngineView* view_ = nullptr;
    QUrl address_;
};

class TBrowserTabs : public QFrame {
    Q_OBJECT
public:
    explicit TBrowserTabs(QWidget* parent = nullptr);
    ~TBrowserTabs() override;

    // Kinds of OpenURLInTab.
    static constexpr int kSelectedTab = -1;
    static constexpr int kFirstTab = -2;       // the first tab when there are two or more
    static constexpr int kAfterRequester = -3; // a new tab (after the requesting one)
    static constexpr int kNewTab = -5;

    // Shows url in the strip and returns the browser that shows it, or null (an empty url
    // without browser, an address that may not open here, no selected tab).
    TTabBrowser* OpenURLInTab(const QString& url, int kind, TTabBrowser* browser = nullptr, bool select = true);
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
    std::function<void()> OnBringUp;
    std::function<bool()> BrowserAreaVisible;
    std::function<void()> ShowBrowserArea;

    // May web views run here? Not as root unless the sandbox is switched off on purpose.
    static bool WebViewsAllowed();
    // The profile of every browser of the main window: one cookie jar for the web application
    // and the tabs, nothing kept on disk.
    static QWebEngineProfile* BrowserProfile();
    // An address that may open in a tab: about:blank, http or https.
    static bool MayOpen(const QUrl& url);

private:
    friend class TTabWebView;
    TTabBrowser* AdoptNewWindow(TTabWebView& requester);
    void RefreshAddressBox();
    void Wire(TTabBrowser& browser);
    talvane::ui::TTalvaneIETab* TabOf(const TTabBrowser* browser) const;

    talvane::ui::TTalvaneIEPageControl* strip_ = nullptr;
    QComboBox* cbxURLInputer_ = nullptr;
    QComboBox* cbIESearch_ = nullptr;
    QToolButton* tbIEDefault_ = nullptr;
    TTabBrowser* webApplication_ = nullptr;
    QMenu* ppForWebTab_ = nullptr;
    int tabMenuTab_ = -1;
    QString blankCaption_ = QStringLiteral("空白页");
    talvane::settings::TMainSettings* settings_ = nullptr;
};

} // namespace talvane::shell
