// The receive-folder window: a contact offers a folder; the user accepts it into a folder of
// his choice (free space shown) or refuses it, and follows the transfer: the offered entries,
// the folders and files as they arrive (placed only under the chosen folder), the gauges and
// the speed. Existing files, a full disk and files that cannot be replaced are asked about in
// prompts that answer later, without a loop of their own. Main thread only.
#pragma once
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/files/TalvaneFolderTransmitter.h"
#include "ui/windows/folder/FolderForm.h"
#include "ui/windows/folder/logic/FolderLists.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TReceiveFolderRequestForm : public TFolderForm {
    Q_OBJECT
public:
    TReceiveFolderRequestForm(TTalvaneClient& client, TFolderOffer offer, QWidget* owner = nullptr);
    ~TReceiveFolderRequestForm() override;

    // Accept: the folder chooser, then AcceptInto.
    void btOKClick();
    // Accepts into a folder (nothing when it is no folder).
    void AcceptInto(const std::string& root);
    void btCancelClick();
    // The sender withdrew the offer.
    void SendFolderCanceled();
    // The window's side of the transfer's steps (the gallery shows them without a peer):
    // accepted into root, a folder made, a file started, a file done.
    void EnterAccepted(const std::string& root);
    void DirectoryCreated(const std::string& wirePath);
    void FileStarted(const std::string& wirePath);
    void FileFinished(int64_t size);
    // Logout: closes without asking (the transfer ends; an offer not answered is refused).
    void CloseQuietly();

    TReceivePhase Phase() const { return phase_; }
    bool Refused() const { return refused_; }
    const TFolderOffer& Offer() const { return offer_; }
    const TFolderPtr& Transfer() const { return transfer_; }
    const TReceiveTree& Tree() const { return tree_; }
    const std::string& Root() const { return root_; }
    // The items the transfer could not place under the chosen folder.
    const std::vector<std::string>& RefusedItems() const { return refusedItems_; }
    QTreeWidgetItem* ItemOf(const TReceiveNode* node) const;

    QLabel* Image1 = nullptr;
    QLabel* lbInformation = nullptr;
    QTreeWidget* tvFiles = nullptr;
    QGroupBox* gbProgress = nullptr;
    QLabel* lbOverall = nullptr;
    QLabel* lbCurrent = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QLabel* lblState = nullptr;
    QLabel* lblSpeed = nullptr;
    QLabel* lblFreeSpace = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();
    // Free bytes where root lies (-1 unknown): statvfs unless set (tests, the gallery).
    static std::function<int64_t(const std::string& root)>& FreeSpaceOf();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    std::vector<ui::TTalvaneButton*> SkinnedButtons() const override;

private:
    void LoadTree();
    QTreeWidgetItem* EnsureItem(TReceiveNode* node);
    void Show(TReceiveNode* node);
    void HookTransfer();
    void OverallGauge();
    void Ended(const char* stateKey);
    void FreeTransferLater();
    void Ask(TFolderQuestion question, const std::string& path, uint8_t onEntry);
    void ApplyOutcome(const TPromptOutcome& outcome);

    TTalvaneClient& client_;
    TFolderOffer offer_;
    TFolderPtr transfer_;
    TReceiveTree tree_;
    std::map<const TReceiveNode*, QTreeWidgetItem*> items_;
    std::vector<std::string> refusedItems_;
    std::string root_;
    TReceivePhase phase_ = TReceivePhase::Offered;
    bool refused_ = false;
    bool closeConfirmed_ = false;
    bool asking_ = false;
    bool shown_ = false;
};

} // namespace talvane::windows
