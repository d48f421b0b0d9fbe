#include "ui/shell/WebPanelPages.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/NotBuiltYet.h"
#include "ui/shell/logic/WebPanelRules.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QFileInfo>
#include <QIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace shell {

namespace settings = talvane::settings;

namespace {

QIcon PanelIcon(const std::string& image)
{
    const QString file = QString::fromStdString(image);
    if (!file.isEmpty() && QFileInfo::exists(file))
        return QIcon(QPixmap(file));
    // No picture of its own: the browser's.
    return QIcon(QString::fromStdString(talvane::ui::UIProgramFolder() + "Images/IEPageControl/IE.ICO"));
}

} // namespace

TWebPanelPages::TWebPanelPages(QTabWidget& workArea, TBrowserTabs& browser, QObject* parent)
    : QObject(parent)
    , workArea_(workArea)
    , browser_(browser)
{
    connect(&workArea_, &QTabWidget::currentChanged, this, [this](int index) {
        if (!building_)
            PageChanged(index);
    });
}

void TWebPanelPages::Build(const settings::TWebPanelList& panels)
{
    building_ = true;
    for (TSheet& sheet : sheets_)
        delete sheet.Page.data();
    sheets_.clear();
    autoExplorerPage_ = -1;
    panels_ = &panels;
    for (size_t i = 0; i < panels.Count(); ++i) {
        const settings::TWebPanel& panel = *panels.At(i);
        if (!panel.Show)
            continue;
        auto* page = new QWidget;
        const QString name = QString::fromStdString(panel.Name);
        int index = workArea_.addTab(page, PanelIcon(panel.Image), name);
        workArea_.setTabToolTip(index, name);
        sheets_.push_back({ page, i, false });
        if (panel.AutoExplorer)
            autoExplorerPage_ = index;
    }
    previous_ = workArea_.currentIndex();
    building_ = false;
}

void TWebPanelPages::PictureArrived(const std::string& fileName)
{
    if (!panels_)
        return;
    for (const TSheet& sheet : sheets_) {
        if (!sheet.Page || sheet.Panel >= panels_->Count())
            continue;
        const settings::TWebPanel& panel = *panels_->At(sheet.Panel);
        if (QString::fromStdString(panel.Image).compare(QString::fromStdString(fileName), Qt::CaseInsensitive) == 0)
            workArea_.setTabIcon(workArea_.indexOf(sheet.Page), PanelIcon(panel.Image));
    }
}

void TWebPanelPages::PageChanged(int index)
{
    QWidget* page = workArea_.widget(index);
    for (TSheet& sheet : sheets_) {
        if (sheet.Page == page && panels_ && sheet.Panel < panels_->Count() && Connected && Connected()) {
            Open(sheet, index);
            return;
        }
    }
    previous_ = index;
}

void TWebPanelPages::Open(TSheet& sheet, int index)
{
    const settings::TWebPanel& panel = *panels_->At(sheet.Panel);
    const std::string address = WebPanelAddress(panel, LoginName ? LoginName() : std::string(), Password ? Password() : std::string());
    const TPanelOpening opening = PanelOpening(panel.TabType);
    if (opening != TPanelOpening::OwnPage) {
        // The work area stays where it was; the panel opens elsewhere.
        building_ = true;
        workArea_.setCurrentIndex(previous_);
        building_ = false;
    } else {
        previous_ = index;
    }
    if (address.empty()) {
        platform::Log(platform::LogLevel::Info, "shell", "web panel without a web address: not opened");
        return;
    }
    if (panel.NavigateType != 0) {
        NotBuiltYet("web panels: the posted login form");
        return;
    }
    const QString url = QString::fromStdString(address);
    switch (opening) {
    case TPanelOpening::OwnPage:
        if (!sheet.Visited) {
            sheet.Visited = true;
            auto* box = new QVBoxLayout(sheet.Page);
            box->setContentsMargins(2, 2, 2, 2);
            auto* browser = new TTabBrowser(browser_, sheet.Page);
            browser->Tag = int(sheet.Panel);
            box->addWidget(browser);
            browser->Navigate(QUrl(url));
        }
        break;
    case TPanelOpening::BrowserTab:
        if (SizeForPanelTab) {
            auto [width, height] = ParsePanelSize(panel.Size);
            SizeForPanelTab(width, height);
        }
        browser_.OpenURLInTab(url, int(sheet.Panel), nullptr, true);
        break;
    case TPanelOpening::OutsideBrowser:
        talvane::ui::OpenAddress(url);
        break;
    }
}

} // namespace shell
