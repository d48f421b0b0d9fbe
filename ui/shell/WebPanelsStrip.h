// The strip above the main window's work area: the server's advertisement page and the web
// search box, with the personal-page button beside the box (or at the end of the
// advertisement's row, or of the mailbox's, when the box is off). The advertisement keeps to its
// own address: a link to anything else goes to the desktop's browser when it is a web
// address and nowhere otherwise, and it shows no context menu. While logged out the strip
// is empty. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;
class QWebEngineView;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::shell {

class TWebPanelsStrip : public QFrame {
    Q_OBJECT
public:
    explicit TWebPanelsStrip(QWidget* parent = nullptr);

    // The server's choices: the advertisement (height in pixels) and the search box.
    void ShowAdvertisement(bool enabled, const std::string& url, int height);
    void ShowSearch(bool enabled, const std::string& searchFormat, const std::string& hint);
    // Logged out: nothing shows.
    void Clear();
    void LoadLanguage(const std::string& fileName);
    // A row of the window with room at its right end for the personal-page button, when
    // neither the search box nor the advertisement can take it.
    void SetSpareRow(QWidget* row);
    // The colour the advertisement page takes as its background.
    void SetPageColor(talvane::ui::TColor color);

    // The search box's words (the hint stays out): a search address to show in a tab.
    void Search();
    // A web address for a new tab (searches, the personal page).
    std::function<void(const std::string& url)> OpenInTab;
    // The personal-page button.
    std::function<void()> OnPersonalPage;

    QFrame* AdvertisementPane() const { return pnlAdvertisement_; }
    QLabel* Cover() const { return pnlForHideWebBrowser_; }
    QFrame* SearchPane() const { return pnlWebSearch_; }
    QToolButton* PersonalPageButton() const { return sbpSMS1_; }
    QLineEdit* SearchBox() const { return edWebSearchKeyWord_; }
    QWebEngineView* AdvertisementView() const { return WebBrowserForAdvertisement_; }
    QString AdvertisementAddress() const { return adAddress_; }
    // Where the last navigation of the advertisement went ("stayed", "outside", "refused").
    std::function<void(const std::string& url, const char* where)> OnAdNavigation;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AdvertisementLoaded(bool ok);
    // Moves the personal-page button where PersonalButtonPlace says.
    void PlacePersonalButton();
    void ShowHint(bool hint);
    std::string Text(const char* key, const char* fallback) const;

    QFrame* pnlAdvertisement_ = nullptr;
    QWidget* pnlAdBody_ = nullptr;
    QPointer<QWidget> spareRow_;
    QLabel* pnlForHideWebBrowser_ = nullptr;
    QWebEngineView* WebBrowserForAdvertisement_ = nullptr;
    QFrame* pnlWebSearch_ = nullptr;
    QLineEdit* edWebSearchKeyWord_ = nullptr;
    talvane::ui::TTalvaneButton* btWebSearch_ = nullptr;
    QToolButton* sbpSMS1_ = nullptr;
    QString adAddress_;
    int adHeight_ = 0;
    bool searchShown_ = false;
    bool loggedOut_ = true;
    std::string searchFormat_, hint_, languageFile_;
    talvane::ui::TColor pageColor_ = talvane::ui::TColor(0xFFFFFF);
};

} // namespace talvane::shell
