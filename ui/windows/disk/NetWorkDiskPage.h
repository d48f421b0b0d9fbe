// The main window's network-disk page: a tool bar, the owner choice and the path, the file
// list with type icons, the mission panel with its upload and download tabs, and the state
// bar. It owns the disk client and the controller that runs its missions; its dialogs open
// with show()/open() and answer through callbacks. Main thread only.
#pragma once
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/disk/logic/DiskPageController.h"
#include "ui/windows/disk/logic/DiskPageRules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane {
class TTalvaneNetWorkDiskClient;
class TTalvaneNetWorkDiskDirectory;
}

namespace talvane::windows {

class TNetWorkDiskPage : public QWidget {
    Q_OBJECT
public:
    explicit TNetWorkDiskPage(QWidget* parent = nullptr);
    ~TNetWorkDiskPage() override;

    TTalvaneNetWorkDiskClient& Client() { return *client_; }
    disk::TDiskPageController& Controller() { return *controller_; }

    // The page came to the front: connect to the own disk unless there already.
    void PageShown();
    // Browse a friend's shared files (the contact menu, the owner choice).
    void BrowseDisk(const std::string& owner);
    // The friend list changed: the owner choice is made again.
    void RefreshUsers();
    // Logged out: disconnect and forget the missions.
    void SessionEnded();

    // ---- what the tool bar and menus do ----
    void NewDirectory();
    void RenameSelected();
    void DeleteSelected(bool confirm = true);
    void UploadFiles();
    void DownloadSelected();
    // The selected rows (files and folders) into folder, as a chosen folder of the download
    // dialog does.
    void DownloadSelectedInto(const std::string& folder);
    // Local files and folders dropped on the file list.
    void DropPaths(const std::vector<std::string>& paths);
    void MoveUp();
    void Refresh();
    void Connect();
    void Disconnect();
    void CancelAll();
    void ShareSettings();
    void CancelSelectedMissions();
    void RetrySelectedMissions();
    void ClearEndedMissions();
    void OpenItem(QTreeWidgetItem* item);

    // ---- the shown state ----
    void RefreshState();
    void RefreshListing();
    // Shows a directory's content (own: the share markers are shown).
    void FillListing(const TTalvaneNetWorkDiskDirectory& dir, bool own);
    void RefreshMissions();
    void RefreshTools();
    disk::TDiskPageState PageState() const;
    TDiskIconCache& Icons() { return *icons_; }
    // The row's key: "D" or "F" and the ID.
    static std::string RowKey(QTreeWidgetItem* row);

    QToolButton *spbNDNewDir = nullptr, *spbNDDelete = nullptr, *spbNDMoveUp = nullptr, *spbNDUpload = nullptr,
                *spbNDDownload = nullptr, *spbNDConnect = nullptr, *spbNDRefresh = nullptr, *spbNDCancelAll = nullptr,
                *spbNDDisconnect = nullptr;
    QComboBox* cbNDUsers = nullptr;
    QLineEdit* edNDDir = nullptr;
    QTreeWidget* lvFiles = nullptr;
    QWidget* pnlNDMissions = nullptr;
    QTabWidget* PageControlNDMission = nullptr;
    QTreeWidget* lvUploads = nullptr;
    QTreeWidget* lvDownloads = nullptr;
    QLabel* lblNDState = nullptr;
    QLabel* lblNDSpaceSize = nullptr;
    QMenu* ppNetWorkFile = nullptr;
    QMenu* ppNetWorkMisson = nullptr;

    static std::vector<std::string> MainTextKeys();
    static std::vector<std::string> PageTextKeys();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void LoadTexts();
    void FileMenuAboutToShow();
    std::string MissionText(const disk::TDiskMission& m) const;
    void FillMissionList(QTreeWidget* list, disk::TMissionDirection d);
    std::vector<std::string> ShownNames(bool directories) const;
    void SendDeleteBatches(std::vector<std::string> batches);

    std::unique_ptr<TTalvaneNetWorkDiskClient> client_;
    std::unique_ptr<disk::TDiskPageController> controller_;
    std::unique_ptr<TDiskIconCache> icons_;
    std::string iconFolder_;
    std::string lastShownListing_;
    std::vector<std::string> owners_;   // login of each owner-choice entry
    bool fillingOwners_ = false;
};

} // namespace talvane::windows
