// The web panels' pages of the main window's work area: one page after the fixed pages for
// each shown panel, captioned with its name and its picture. Going to a page opens its panel:
// in a browser on the page itself, in a browser tab, or in the desktop's browser, the address
// filled with the login the panel uses.
// Main thread only.
#pragma once
#include "store/settings/WebPanels.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace talvane::ui {
class TTalvanePageControl;
}

namespace talvane::shell {

// The work area's tab icons, in the order the main window gives them to its page control.
enum TWorkAreaIcon {
    kWorkAreaContactsIcon,
    kWorkAreaSystemMessagesIcon,
    kWorkAreaWebIcon,            // also a web panel's without a picture of its own
    kWorkAreaNewMessagesIcon,
    kWorkAreaNetWorkDiskIcon,
    kWorkAreaFixedIcons
};

class TBrowserTabs;

class TWebPanelPages : public QObject {
    Q_OBJECT
public:
    // Takes the work area's page-changing hook.
    TWebPanelPages(talvane::ui::TTalvanePageControl& workArea, TBrowserTabs& browser, QObject* parent = nullptr);

    // Frees the earlier panel pages and makes one for each shown panel, in list order.
    void Build(const talvane::settings::TWebPanelList& panels);
    // The page of the last shown panel that asks to be opened at once; -1 when none.
    int AutoExplorerPage() const { return autoExplorerPage_; }
    // The pages made, in panel order, with the position of their panel in the list.
    struct TSheet {
        QPointer<QWidget> Page;
        size_t Panel = 0;
        bool Visited = false;
    };
    const std::vector<TSheet>& Sheets() const { return sheets_; }
    // Re-reads the pictures of the pages whose panel shows this file (an icon that arrived).
    void PictureArrived(const std::string& fileName);

    // The session: panels open only while connected; the login the placeholders take.
    std::function<bool()> Connected;
    std::function<std::string()> LoginName;
    std::function<std::string()> Password;
    // A panel opened in a browser tab asks the main window for its size (0: the screen's).
    std::function<void(int width, int height)> SizeForPanelTab;

private:
    void PageChanging(int index, bool& allow);
    // allow turns false where the panel opens elsewhere and the work area stays.
    void Open(TSheet& sheet, bool& allow);
    // The tab icon of a panel picture: a new one in the work area's list, kWorkAreaWebIcon
    // when the file is missing, -1 when it cannot be read.
    int PanelIcon(const std::string& image);

    talvane::ui::TTalvanePageControl& workArea_;
    TBrowserTabs& browser_;
    const talvane::settings::TWebPanelList* panels_ = nullptr;
    std::vector<TSheet> sheets_;
    int autoExplorerPage_ = -1;
    bool building_ = false;
};

} // namespace talvane::shell
