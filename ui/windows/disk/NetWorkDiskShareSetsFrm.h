// The share settings of one disk file or directory: shared or not, with everyone or with the
// users listed. The user picker docks beside the window while the listed-users choice is on.
// OK stores the settings in the item, sends them to the disk server and closes; logins that
// the client does not know stay in the list and in what is saved. Main thread only.
#pragma once
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/disk/logic/DiskPageRules.h"

class QGroupBox;
class QRadioButton;
class QTreeWidget;

namespace talvane {
class TTalvaneNetWorkDiskClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

struct TDiskShareItem {
    bool IsFile = false;
    uint32_t ID = 0;
    std::string Name;
    bool AllowShare = false;
    bool AllowAllUsers = false;
    std::string ShareUsers;   // login names, line feeds between
};

class TNetWorkDiskShareSetsForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    TNetWorkDiskShareSetsForm(QWidget* owner, TTalvaneNetWorkDiskClient* client, const TDiskShareItem& item);
    ~TNetWorkDiskShareSetsForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // Stores and sends the settings, reports them through OnSaved and closes.
    void Save();
    // The settings as the window shows them.
    TDiskShareItem Shown() const;
    std::function<void(const TDiskShareItem&)> OnSaved;

    TSelUserForm* Picker() const { return picker_.data(); }
    const std::vector<disk::TShareUserRow>& Rows() const { return rows_; }

    QWidget* pnlClient = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbDontAllowShare = nullptr;
    QRadioButton* rbAllowShare = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* rbAllowAllUsers = nullptr;
    QRadioButton* rbAllowSelUsers = nullptr;
    QTreeWidget* lvUsers = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();
    // Without a picker (the gallery, tests of the list alone).
    bool UsePicker = true;

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShareRule();
    void UserRule();
    void PickerRule();
    void FillUsers();

    TTalvaneNetWorkDiskClient* client_;
    TDiskShareItem item_;
    std::vector<disk::TShareUserRow> rows_;
    QPointer<TSelUserForm> picker_;
};

TNetWorkDiskShareSetsForm* ShowDiskShareSettings(QWidget* owner, TTalvaneNetWorkDiskClient* client,
    const TDiskShareItem& item, std::function<void(const TDiskShareItem&)> onSaved);

} // namespace talvane::windows
