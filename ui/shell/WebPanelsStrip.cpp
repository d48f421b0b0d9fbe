/*
 * Builds two stacked rows, an advertisement page and a search box, and moves one button between
 * them and a spare row of the window. ShowAdvertisement, ShowSearch, SetSpareRow and Clear change
 * the stored state and finish in PlacePersonalButton, which reads it and also decides whether the
 * search row is visible. An accepted address loads in the web view behind a cover, which
 * AdvertisementLoaded lifts; the view's page asks the strip for the current address when it judges
 * a navigation. Search turns the typed words into an address for OpenInTab. The hint is real text
 * in the box, so both ShowHint and Search have to know it.
 */
#include "ui/shell/WebPanelsStrip.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/logic/WebPanelRules.h"
#include "ui/windows/browser/BrowserWindows.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace talvane::shell {

namespace {

QString StripQ(const std::string& s) { return QString::fromStdString(s); }

// Also handed to PersonalButtonPlace next to the advertisement's height, so a change here can
// alter where the button goes, not just its size.
constexpr int kPersonalButtonHeight = 21;

// The advertisement's page: its own address stays, other web addresses go to the desktop's
// browser, anything else nowhere; windows it asks for go the same way.
class TAdvertisementPage : public QWebEnginePage {
public:
    // Shares the profile of the browser tabs. The strip is kept by reference because its
    // advertisement address can change while this page lives on.
    TAdvertisementPage(TWebPanelsStrip& strip, QObject* parent)
        : QWebEnginePage(TBrowserTabs::BrowserProfile(), parent)
        , strip_(strip)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Frames inside the page load freely; only the main frame's address is judged and
        // reported.
        if (!isMainFrame)
            return true;
        const std::string address = url.toString().toStdString();
        const char* where = "stayed";
        bool stay = false;
        switch (AdvertisementNavigation(address, strip_.AdvertisementAddress().toStdString())) {
        case TAdNavigation::Stay:
            stay = true;
            break;
        case TAdNavigation::OutsideBrowser:
            where = "outside";
            // The desktop's browser takes the address while stay remains false, so the
            // advertisement itself keeps its present page.
            talvane::ui::OpenAddress(url.toString());
            break;
        case TAdNavigation::Refused:
            where = "refused";
            break;
        }
        if (strip_.OnAdNavigation)
            strip_.OnAdNavigation(address, where);
        return stay;
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        // The page of the forwarding view takes the new window's navigation. Without such a view a
        // null page is returned and no window opens.
        QWebEngineView* forward = talvane::windows::ForwardToDesktopBrowser(profile());
        return forward ? forward->page() : nullptr;
    }

private:
    TWebPanelsStrip& strip_;
};

} // namespace

// Both rows start out of sight, the advertisement with a height of 0 and the search row hidden,
// until ShowAdvertisement or ShowSearch is called. The captions set here are the same fallbacks
// that LoadLanguage uses.
TWebPanelsStrip::TWebPanelsStrip(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlWebPanelsStrip"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(1);

    pnlAdvertisement_ = new QFrame(this);
    pnlAdvertisement_->setObjectName(QStringLiteral("pnlAdvertisement"));
    // The pane is closed by its height, not by hide(): PlacePersonalButton reads maximumHeight()
    // to learn whether an advertisement is shown.
    pnlAdvertisement_->setFixedHeight(0);
    auto* adRow = new QHBoxLayout(pnlAdvertisement_);
    adRow->setContentsMargins(1, 1, 1, 1);
    adRow->setSpacing(3);
    // The page and its cover; the personal-page button may join them at the row's end.
    pnlAdBody_ = new QWidget(pnlAdvertisement_);
    pnlAdBody_->setObjectName(QStringLiteral("pnlAdBody"));
    adRow->addWidget(pnlAdBody_, 1);
    auto* ad = new QVBoxLayout(pnlAdBody_);
    ad->setContentsMargins(0, 0, 0, 0);
    pnlForHideWebBrowser_ = new QLabel(QStringLiteral("正在加载..."), pnlAdBody_);
    pnlForHideWebBrowser_->setObjectName(QStringLiteral("pnlForHideWebBrowser"));
    pnlForHideWebBrowser_->setAlignment(Qt::AlignCenter);
    pnlForHideWebBrowser_->setAutoFillBackground(true);
    // The web view joins this same layout later. Cover and view take turns being visible, so each
    // fills the body while it is shown.
    ad->addWidget(pnlForHideWebBrowser_);
    pnlForHideWebBrowser_->hide();
    box->addWidget(pnlAdvertisement_);

    pnlWebSearch_ = new QFrame(this);
    pnlWebSearch_->setObjectName(QStringLiteral("pnlWebSearch"));
    auto* row = new QHBoxLayout(pnlWebSearch_);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(3);
    edWebSearchKeyWord_ = new QLineEdit(pnlWebSearch_);
    edWebSearchKeyWord_->setObjectName(QStringLiteral("edWebSearchKeyWord"));
    // Focus changes reach ShowHint through eventFilter; without the filter the hint would neither
    // clear nor come back.
    edWebSearchKeyWord_->installEventFilter(this);
    btWebSearch_ = new talvane::ui::TTalvaneButton(QStringLiteral("搜索"), pnlWebSearch_);
    btWebSearch_->setObjectName(QStringLiteral("btWebSearch"));
    btWebSearch_->setFixedSize(48, 21);
    sbpSMS1_ = new QToolButton(pnlWebSearch_);
    sbpSMS1_->setObjectName(QStringLiteral("sbpSMS1"));
    sbpSMS1_->setAutoRaise(true);
    sbpSMS1_->setFixedSize(22, kPersonalButtonHeight);
    sbpSMS1_->setIcon(QIcon(StripQ(talvane::ui::UIProgramFolder() + "Images/Controls/PageControl/Web.png")));
    sbpSMS1_->setToolTip(QStringLiteral("个人主页"));
    row->addWidget(edWebSearchKeyWord_, 1);
    row->addWidget(btWebSearch_);
    row->addWidget(sbpSMS1_);
    box->addWidget(pnlWebSearch_);
    pnlWebSearch_->hide();

    connect(edWebSearchKeyWord_, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(btWebSearch_, &QPushButton::clicked, this, [this] { Search(); });
    connect(sbpSMS1_, &QToolButton::clicked, this, [this] {
        if (OnPersonalPage)
            OnPersonalPage();
    });
}

// Falls back when no language file is loaded or the key is missing, so a partly translated file
// still gives every caption a text.
std::string TWebPanelsStrip::Text(const char* key, const char* fallback) const
{
    // The strip is part of the main window: its texts are the main window's.
    if (languageFile_.empty())
        return fallback;
    const std::string* text = platform::SharedIniFile(languageFile_)->Find("TMainForm", key);
    return text ? *text : fallback;
}

// Replaces the captions already on screen. The message texts in Search are looked up when needed
// and so follow the new file without a step here.
void TWebPanelsStrip::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    pnlForHideWebBrowser_->setText(StripQ(Text("pnlForHideWebBrowser.Caption", "正在加载...")));
    btWebSearch_->setText(StripQ(Text("btWebSearch.Caption", "搜索")));
    sbpSMS1_->setToolTip(StripQ(Text("sbpSMS1.Hint", "个人主页")));
}

// Only stored: AdvertisementLoaded applies it, so a page already shown keeps its old colour until
// the next load ends.
void TWebPanelsStrip::SetPageColor(talvane::ui::TColor color)
{
    pageColor_ = color;
}

void TWebPanelsStrip::ShowAdvertisement(bool enabled, const std::string& url, int height)
{
    loggedOut_ = false;
    // Set before the load below, because the page's navigation check compares each main-frame
    // address with this one.
    adAddress_ = StripQ(url);
    const QUrl address(adAddress_);
    // A disabled advertisement and a refused address end the same way, with the pane closed; only
    // the refused one is logged.
    if (!enabled || !TBrowserTabs::MayOpen(address) || address.isEmpty()) {
        if (enabled)
            platform::Log(platform::LogLevel::Info, "shell", "advertisement address refused: not a web address");
        if (WebBrowserForAdvertisement_)
            WebBrowserForAdvertisement_->hide();
        pnlAdvertisement_->setFixedHeight(0);
        PlacePersonalButton();
        return;
    }
    // A negative height counts as 0. The pane then still gets its 2 pixels of margin and counts as
    // shown for the button's placing.
    adHeight_ = std::max(height, 0);
    // The view is made once, at the first accepted address, and reused afterwards. Where web views
    // are not allowed the pane still opens, with the cover staying in place.
    if (!WebBrowserForAdvertisement_ && TBrowserTabs::WebViewsAllowed()) {
        ui::DefaultWebProfile();
        WebBrowserForAdvertisement_ = new QWebEngineView(pnlAdBody_);
        WebBrowserForAdvertisement_->setObjectName(QStringLiteral("WebBrowserForAdvertisement"));
        // No context menu in the advertisement.
        WebBrowserForAdvertisement_->setContextMenuPolicy(Qt::NoContextMenu);
        WebBrowserForAdvertisement_->setPage(new TAdvertisementPage(*this, WebBrowserForAdvertisement_));
        pnlAdBody_->layout()->addWidget(WebBrowserForAdvertisement_);
        connect(WebBrowserForAdvertisement_, &QWebEngineView::loadFinished, this, [this](bool ok) { AdvertisementLoaded(ok); });
    }
    // The cover hides the page while it loads.
    pnlAdvertisement_->setFixedHeight(adHeight_ + 2);
    pnlForHideWebBrowser_->show();
    if (WebBrowserForAdvertisement_) {
        WebBrowserForAdvertisement_->hide();
        WebBrowserForAdvertisement_->load(address);
    }
    PlacePersonalButton();
}

// Runs at the end of each load, failed ones included, so the cover does not stay up over a page
// that could not load; only the log line tells the two apart.
void TWebPanelsStrip::AdvertisementLoaded(bool ok)
{
    if (!WebBrowserForAdvertisement_)
        return;
    const QColor c = talvane::ui::ToQColor(pageColor_);
    const QString script = QStringLiteral(
        "(function(c){var b=document.body;if(!b)return;b.style.wordBreak='break-all';b.style.border='0px solid';"
        "b.style.fontSize='9pt';b.style.margin='0pt';b.style.overflow='hidden';b.setAttribute('scroll','no');"
        "b.style.backgroundColor=c;})(%1);")
                               .arg(QStringLiteral("'") + c.name() + QStringLiteral("'"));
    // The application world keeps the script's names apart from the page's own scripts, while both
    // work on the same document. The colour arrives as a quoted name such as '#ffffff'.
    WebBrowserForAdvertisement_->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    pnlForHideWebBrowser_->hide();
    WebBrowserForAdvertisement_->show();
    platform::Log(platform::LogLevel::Info, "shell", std::string("advertisement shown") + (ok ? "" : " (the page did not load)"));
}

// The hint is stored before ShowHint reads it. A box that has the focus is left alone, so the hint
// does not appear under the user's cursor.
void TWebPanelsStrip::ShowSearch(bool enabled, const std::string& searchFormat, const std::string& hint)
{
    loggedOut_ = false;
    searchFormat_ = searchFormat;
    hint_ = hint;
    searchShown_ = enabled;
    edWebSearchKeyWord_->setVisible(enabled);
    btWebSearch_->setVisible(enabled);
    if (!edWebSearchKeyWord_->hasFocus())
        ShowHint(true);
    PlacePersonalButton();
}

// Must run after each change to searchShown_, loggedOut_, the pane's height or the spare row,
// since it works only from their current values.
void TWebPanelsStrip::PlacePersonalButton()
{
    const bool adShown = pnlAdvertisement_->maximumHeight() > 0;
    // isHidden() asks whether the row itself was hidden; isVisible() would also be false while the
    // main window is not yet shown.
    const TPersonalButtonPlace place = PersonalButtonPlace(searchShown_, adShown, adHeight_, kPersonalButtonHeight,
        spareRow_ && !spareRow_->isHidden());
    QWidget* home = place == TPersonalButtonPlace::AdvertisementRow ? static_cast<QWidget*>(pnlAdvertisement_)
        : place == TPersonalButtonPlace::SpareRow                  ? spareRow_.data()
                                                                   : static_cast<QWidget*>(pnlWebSearch_);
    // The button is touched only when its home changes, so repeated calls are cheap.
    if (sbpSMS1_->parentWidget() != home) {
        if (home == spareRow_) {
            // The spare row lays nothing out: the button keeps to its right end (eventFilter).
            sbpSMS1_->setParent(home);
            sbpSMS1_->setFixedSize(22, std::min(kPersonalButtonHeight, home->height()));
            // For a spare row 200 wide and 25 high the button is 22 by 21 and lands at x = 200 -
            // 22 - 2 = 176, y = (25 - 21) / 2 = 2.
            sbpSMS1_->move(home->width() - sbpSMS1_->width() - 2, (home->height() - sbpSMS1_->height()) / 2);
        } else {
            // Restores the full height, which a low spare row may have cut down.
            sbpSMS1_->setFixedSize(22, kPersonalButtonHeight);
            static_cast<QBoxLayout*>(home->layout())->addWidget(sbpSMS1_, 0, Qt::AlignVCenter);
        }
        // Qt hides a widget when its parent changes, so it has to be shown again.
        sbpSMS1_->show();
    }
    // With the box off, the search row can still show for the button alone (OwnRow). loggedOut_
    // overrides both cases.
    pnlWebSearch_->setVisible(!loggedOut_ && (place == TPersonalButtonPlace::SearchRow || place == TPersonalButtonPlace::OwnRow));
}

// A null row withdraws the offer, and the button moves to one of the strip's own rows.
void TWebPanelsStrip::SetSpareRow(QWidget* row)
{
    spareRow_ = row;
    if (row)
        row->installEventFilter(this);
    PlacePersonalButton();
}

void TWebPanelsStrip::Clear()
{
    adAddress_.clear();
    if (WebBrowserForAdvertisement_)
        WebBrowserForAdvertisement_->setUrl(QUrl(QStringLiteral("about:blank")));
    pnlAdvertisement_->setFixedHeight(0);
    searchShown_ = false;
    // Must be set before the placing below, which would otherwise show the search row again for
    // the button. The next ShowAdvertisement or ShowSearch resets it.
    loggedOut_ = true;
    PlacePersonalButton();
}

// Puts the hint in as ordinary text when the box is blank, or takes it out when the box holds just
// the hint. Other text stays as typed; only its colour changes.
void TWebPanelsStrip::ShowHint(bool hint)
{
    QPalette palette = edWebSearchKeyWord_->palette();
    if (hint) {
        if (edWebSearchKeyWord_->text().trimmed().isEmpty())
            edWebSearchKeyWord_->setText(StripQ(hint_));
        palette.setColor(QPalette::Text, QColor(128, 128, 128));
    } else {
        if (edWebSearchKeyWord_->text().trimmed() == StripQ(hint_).trimmed())
            edWebSearchKeyWord_->clear();
        palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    }
    edWebSearchKeyWord_->setPalette(palette);
}

bool TWebPanelsStrip::eventFilter(QObject* watched, QEvent* event)
{
    // Takes the place of a layout in the spare row: the resize event arrives with the new size
    // already set, so width() and height() can be used at once.
    if (watched == spareRow_ && sbpSMS1_->parentWidget() == spareRow_ && event->type() == QEvent::Resize)
        sbpSMS1_->move(spareRow_->width() - sbpSMS1_->width() - 2, (spareRow_->height() - sbpSMS1_->height()) / 2);
    if (watched == edWebSearchKeyWord_) {
        if (event->type() == QEvent::FocusIn)
            ShowHint(false);
        else if (event->type() == QEvent::FocusOut)
            ShowHint(true);
    }
    // The events are only observed; the box and the row still handle them as usual.
    return QFrame::eventFilter(watched, event);
}

// Reached by the Enter key and by the button. Blank words bring a message, while an address that
// is refused is only logged and opens no tab.
void TWebPanelsStrip::Search()
{
    const std::string words = SearchWords(edWebSearchKeyWord_->text().toStdString(), hint_);
    if (words.empty()) {
        talvane::ui::ShowMessageBox(window(), Text("StrHint", "提示"), Text("StrWriteKeyWord", "请输入关键字"));
        return;
    }
    const std::string address = WebSearchAddress(searchFormat_, words);
    if (address.empty()) {
        platform::Log(platform::LogLevel::Info, "shell", "web search address refused: not a web address");
        return;
    }
    if (OpenInTab)
        OpenInTab(address);
}

} // namespace talvane::shell
