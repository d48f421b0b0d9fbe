// The main window's side of the network disk: the page in its tab, what it asks of the main
// window (client, typed password, proxy, user folder) and the routes into it (the contact
// pages' browse action). At logout its connection and missions end.
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/shell/ContactPages.h"
#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/disk/NetWorkDiskPage.h"

#include <QVBoxLayout>

namespace win = talvane::windows;

namespace talvane::shell {

win::TNetWorkDiskPage& TMainForm::NetWorkDiskPage()
{
    if (!netWorkDiskPage_) {
        auto* box = new QVBoxLayout(tsNetWorkDisk_);
        box->setContentsMargins(0, 0, 0, 0);
        netWorkDiskPage_ = new win::TNetWorkDiskPage(tsNetWorkDisk_);
        box->addWidget(netWorkDiskPage_);
        netWorkDiskPage_->show();
    }
    return *netWorkDiskPage_;
}

void TMainForm::BindDiskWindows()
{
    win::TDiskWindowsHost& host = win::DiskWindowsHost();
    host.Client = [this] { return client_.get(); };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.Password = [this] { return client_->Session().Password(); };
    host.CopyProxy = [this](talvane::TProxy& diskProxy) { diskProxy.Assign(client_->Proxy()); };
    host.UserFolder = [this] { return client_->Settings().GetUserFolder(); };

    // The page is made when its tab first shows (see eventFilter): made before the login
    // panel, its tool bar's pictures held the start 10 to 30 ms.
    tsNetWorkDisk_->installEventFilter(this);

    contactPages_->Windows.BrowseNetWorkDisk = [this](const std::string& login) {
        const int at = pgcMainWorkArea_->IndexOf(tsNetWorkDisk_);
        if (at < 0)
            return;
        pgcMainWorkArea_->SelectPage(at);
        NetWorkDiskPage().BrowseDisk(login);
    };

    teardown_.Add("network disk", [this] {
        if (netWorkDiskPage_)
            netWorkDiskPage_->SessionEnded();
    });
}

} // namespace talvane::shell
