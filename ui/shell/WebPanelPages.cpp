/*
 * Turns the configured web panels into pages of the work area and opens a panel when its page is
 * chosen. Build makes one sheet for each shown panel and remembers the panel's index in the list;
 * the tab-changing hook finds the sheet again by its page and hands it to Open. Open decides
 * whether the work area may switch, then loads the address in the page itself, in a browser tab or
 * in the desktop's browser. PictureArrived replaces a page's icon once its file is there.
 */
#include "ui/shell/WebPanelPages.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/logic/WebPanelRules.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QFileInfo>
#include <QImage>
#include <QVBoxLayout>

namespace talvane::shell {

TWebPanelPages::TWebPanelPages(talvane::ui::TTalvanePageControl& workArea, TBrowserTabs& browser, QObject* parent)
    : QObject(parent)
    , workArea_(workArea)
    , browser_(browser)
{
    // building_ keeps page changes raised while Build deletes and adds pages from opening a panel.
    workArea_.OnTabChanging = [this](talvane::ui::TTalvanePageControl&, int index, bool& allow) {
        if (!building_)
            PageChanging(index, allow);
    };
}

// Returns the stock web icon while the file is missing, -1 for a file that cannot be read as a
// picture, and otherwise the index of a newly added icon.
int TWebPanelPages::PanelIcon(const std::string& image)
{
    const QString file = QString::fromStdString(image);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return kWorkAreaWebIcon;
    QImage picture(file);
    if (picture.isNull())
        return -1;
    // The size of the work area's own icons.
    const QImage& own = workArea_.Images().empty() ? picture : workArea_.Images().front();
    std::vector<QImage> icons = workArea_.Images();
    icons.push_back(picture.scaled(own.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    workArea_.SetImages(std::move(icons));
    // New icons go at the end, so the indexes already given to other pages stay valid: with 8
    // icons present, the new one gets index 8.
    return int(workArea_.Images().size()) - 1;
}

void TWebPanelPages::Build(const settings::TWebPanelList& panels)
{
    building_ = true;
    for (TSheet& sheet : sheets_)
        delete sheet.Page.data();
    sheets_.clear();
    // The panels' own pictures go with their pages.
    std::vector<QImage> icons = workArea_.Images();
    // Cutting back to the fixed icons keeps repeated builds from piling up pictures.
    if (icons.size() > kWorkAreaFixedIcons) {
        icons.resize(kWorkAreaFixedIcons);
        workArea_.SetImages(std::move(icons));
    }
    autoExplorerPage_ = -1;
    // Only the address is kept, so the list must outlive its use here, and a change in its order
    // or number needs a new Build for the sheets' indexes to match.
    panels_ = &panels;
    std::string shown;
    for (size_t i = 0; i < panels.Count(); ++i) {
        const settings::TWebPanel& panel = *panels.At(i);
        if (!panel.Show)
            continue;
        shown += (shown.empty() ? "" : ", ") + panel.Name;
        const QString name = QString::fromStdString(panel.Name);
        talvane::ui::TTalvaneTabSheet* page = workArea_.AddPage(name, PanelIcon(panel.Image));
        page->SetHint(name);
        // Stores the index in the full list, not among the shown pages: if panel 0 is not shown,
        // the first sheet holds 1.
        sheets_.push_back({ page, i, false });
        if (panel.AutoExplorer)
            autoExplorerPage_ = page->PageIndex();
    }
    building_ = false;
    // What the whole-program checks look for.
    platform::Log(platform::LogLevel::Info, "shell", "web panels shown: " + shown);
}

void TWebPanelPages::PictureArrived(const std::string& fileName)
{
    // A picture may arrive before the first Build, when there is no list to match it against.
    if (!panels_)
        return;
    for (const TSheet& sheet : sheets_) {
        if (!sheet.Page || sheet.Panel >= panels_->Count())
            continue;
        const settings::TWebPanel& panel = *panels_->At(sheet.Panel);
        // File names are compared without regard to case. Each matching page gets its icon through
        // PanelIcon again, now that the file can be found.
        if (QString::fromStdString(panel.Image).compare(QString::fromStdString(fileName), Qt::CaseInsensitive) == 0)
            if (auto* page = qobject_cast<talvane::ui::TTalvaneTabSheet*>(sheet.Page.data()))
                page->SetImageIndex(PanelIcon(panel.Image));
    }
}

void TWebPanelPages::PageChanging(int index, bool& allow)
{
    QWidget* page = workArea_.Page(index);
    for (TSheet& sheet : sheets_) {
        // Without a connection, or for a page that is not a panel's, allow is left as the caller
        // set it and nothing is loaded.
        if (sheet.Page == page && panels_ && sheet.Panel < panels_->Count() && Connected && Connected()) {
            Open(sheet, allow);
            return;
        }
    }
}

void TWebPanelPages::Open(TSheet& sheet, bool& allow)
{
    const settings::TWebPanel& panel = *panels_->At(sheet.Panel);
    const std::string address = WebPanelAddress(panel, LoginName ? LoginName() : std::string(), Password ? Password() : std::string());
    const TPanelOpening opening = PanelOpening(panel.TabType);
    // The work area stays where it was where the panel opens elsewhere.
    allow = opening == TPanelOpening::OwnPage;
    platform::Log(platform::LogLevel::Info, "shell", "web panel opened: " + panel.Name);
    // allow is already set by now, so an own-page panel without an address still lets the work
    // area switch to its page.
    if (address.empty()) {
        platform::Log(platform::LogLevel::Info, "shell", "web panel without a web address: not opened");
        return;
    }
    const QString url = QString::fromStdString(address);
    // A posting panel sends its login form's fields with the request itself.
    const bool post = panel.NavigateType != 0;
    // The login name and password are asked for at each opening, so the form carries their present
    // values.
    const QByteArray body = post
        ? QByteArray::fromStdString(WebPanelPostBody(panel, LoginName ? LoginName() : std::string(), Password ? Password() : std::string()))
        : QByteArray();
    auto show = [&](TTabBrowser& browser) {
        if (post)
            browser.Post(QUrl(url), body);
        else
            browser.Navigate(QUrl(url));
    };
    switch (opening) {
    case TPanelOpening::OwnPage:
        // The browser is made and loaded on the first visit only; coming back shows the page as it
        // was left, until Build makes new sheets.
        if (!sheet.Visited) {
            sheet.Visited = true;
            auto* box = new QVBoxLayout(sheet.Page);
            box->setContentsMargins(2, 2, 2, 2);
            auto* browser = new TTabBrowser(browser_, sheet.Page);
            browser->Tag = int(sheet.Panel);
            box->addWidget(browser);
            show(*browser);
        }
        break;
    case TPanelOpening::BrowserTab:
        // The size is passed on before the tab opens, so the owner can make room first.
        if (SizeForPanelTab) {
            auto [width, height] = ParsePanelSize(panel.Size);
            SizeForPanelTab(width, height);
        }
        if (post) {
            // A posting panel opens a blank tab first, then sends the form into it; when no tab is
            // returned, nothing is posted.
            if (TTabBrowser* tab = browser_.OpenURLInTab(QStringLiteral("about:blank"), int(sheet.Panel), nullptr, true))
                show(*tab);
        } else {
            browser_.OpenURLInTab(url, int(sheet.Panel), nullptr, true);
        }
        break;
    case TPanelOpening::OutsideBrowser:
        // The desktop's browser takes an address, not a posted form.
        talvane::ui::OpenAddress(url);
        break;
    }
}

} // namespace talvane::shell
