// The send-folder window: the user puts folders and files on a send list (a folder is read on
// a worker thread while a please-wait window shows; links are never followed), picks
// recipients, and sends the list to all of them as one folder transfer; one row per recipient
// shows its state, and the selected one's progress shows below. Main thread only.
#pragma once
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/TalvaneFolderTransmitter.h"
#include "ui/windows/folder/FolderForm.h"
#include "ui/windows/folder/logic/FolderLists.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TProcessingForm;
class TSelUserForm;

class TSendFolderForm : public TFolderForm {
    Q_OBJECT
public:
    TSendFolderForm(TTalvaneClient& client, QWidget* owner = nullptr);
    ~TSendFolderForm() override;

    // Rows for these logins (see TSendFolderRecipients::Reset).
    void SetRecipients(const std::vector<std::string>& logins);
    // Adds folders (read on a worker thread; the result lands when it is done) and files.
    void AddFolders(const std::vector<std::string>& folders);
    void AddFiles(const std::vector<std::string>& files);
    bool Scanning() const { return scan_ != nullptr; }
    void RemoveSelected();

    void btAddFolderClick();
    void btAddFileClick();
    void btAddUserClick();
    void btSendClick();
    void btCancelClick();
    // Hide: the window goes behind a tray icon of its own (the caption as its hint) until the
    // icon is clicked; without a tray on the desktop it is minimized instead.
    void btHideClick();
    void ShowFromTray();
    QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
    // The per-recipient menu's actions on the selected row.
    void miSendClick();
    void miStopClick();
    void miTalkClick();
    TSendFolderRecipients::TMenu UsersMenu() const;
    // A transfer event as the window shows it (the gallery shows states without a peer).
    void RecipientEvent(TRecipientEvent event, const std::string& login);

    const TSendList& SendList() const { return list_; }
    const TSendFolderRecipients& Recipients() const { return recipients_; }
    const TFolderPtr& Transfer() const { return transfer_; }
    TSelUserForm* Picker() const;
    TProcessingForm* Processing() const;
    QTreeWidgetItem* ItemAt(const TNodePath& at) const;

    QGroupBox* gbFiles = nullptr;
    QGroupBox* gbUsers = nullptr;
    QGroupBox* gbProgress = nullptr;
    ui::TTalvaneButton* btAddFolder = nullptr;
    ui::TTalvaneButton* btAddFile = nullptr;
    ui::TTalvaneButton* btRemoveFolder = nullptr;
    ui::TTalvaneButton* btAddUser = nullptr;
    ui::TTalvaneButton* btSend = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;
    ui::TTalvaneButton* btHide = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    QTreeWidget* tvFiles = nullptr;
    QTreeWidget* lvUsers = nullptr;
    QLabel* lbOverall = nullptr;
    QLabel* lbCurrent = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QLabel* lblState = nullptr;
    QLabel* lblSpeed = nullptr;
    QMenu* ppFiles = nullptr;
    QMenu* ppUsers = nullptr;
    QAction* miAddFolder = nullptr;
    QAction* miAddFile = nullptr;
    QAction* miRemoveSelect = nullptr;
    QAction* miSend = nullptr;
    QAction* miStop = nullptr;
    QAction* miTalk = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    std::vector<ui::TTalvaneButton*> SkinnedButtons() const override;

private:
    void Hint(const std::string& key);
    void RebuildFiles(const std::optional<TNodePath>& select);
    void RebuildUsers();
    void ShowRow(int row);
    void ApplyButtons();
    void FilesSelectionChanged();
    void UsersSelectionChanged();
    int SelectedRow() const;
    void ShowProcessing();
    void HideProcessing();
    void ScanDone(std::vector<std::optional<TSendNode>> results);
    void HookTransfer();
    // Frees the transfer (peers are told); quiet: its events no longer reach the window.
    void FreeTransfer(bool quiet);
    void Progress(const std::string& login, int64_t done, int64_t size, int64_t speed, bool fileProgress, const std::string& path);
    void AllFinished();
    void AskCannotRead(const std::string& login, const std::string& path, uint8_t onEntry);
    void ClosePicker();

    TTalvaneClient& client_;
    TSendList list_;
    TSendFolderRecipients recipients_;
    TFolderPtr transfer_;
    QPointer<TSelUserForm> picker_;
    QPointer<TProcessingForm> processing_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::unique_ptr<TFolderScanJob> scan_;
    bool closeConfirmed_ = false;
    bool asking_ = false;
};

} // namespace talvane::windows
