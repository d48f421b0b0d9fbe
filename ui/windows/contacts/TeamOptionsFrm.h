// The team details window: a team's number, name, creator, join validation, announcement and
// introduction; its members with their manager marks; and the user's own message setting for
// the team. Only the creator changes the team's texts; the creator and the managers change
// members and marks (through a docked user picker); anybody changes the message setting.
// Saving sends whole new lists, and never more members than a team may hold. One window per
// team number. Main thread only.
#pragma once
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/TeamWindowRules.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane {
class TTalvaneTeam;
class TTalvaneUser;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSelUserForm;

class TTeamOptionsForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TTeamOptionsForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    int32_t TeamID() const { return view_.TeamID; }
    const TTeamView& View() const { return view_; }
    // Shows the team as the client holds it now (everything is rebuilt); none disables the
    // first two pages.
    void ShowTeam(const TTalvaneTeam* team);
    void ShowUserChange(const TTalvaneUser& user);
    void SelectPage(int index);
    void ToggleMemberSelection();
    void RebuildFromPicker();
    void RemoveSelectedMember();
    void ToggleSelectedManager();
    void AddSelectedAsFriend();
    void Save();
    std::vector<TTeamMemberRow> Rows() const;
    TSelUserForm* Picker() const;

    QWidget* pnlClient = nullptr;
    QListWidget* LVOptions = nullptr;
    QLabel* lbOptionIndex = nullptr;
    QStackedWidget* PageControl = nullptr;
    QLineEdit *edTeamID = nullptr, *edTeamCaption = nullptr, *edTeamCreater = nullptr;
    QComboBox* cbValidate = nullptr;
    QPlainTextEdit *mmTeamCallBoard = nullptr, *mmTeamIntro = nullptr;
    QTreeWidget* lvTeamMembers = nullptr;
    ui::TTalvaneButton *btSelMember = nullptr, *btRemoveMember = nullptr, *btAddFriend = nullptr,
                      *btAddToManagers = nullptr, *btRemoveFromManagers = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QButtonGroup* alertChoices = nullptr;
    ui::TTalvaneButton *btOK = nullptr, *btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend TTeamOptionsForm* ShowTeamOptions(int32_t teamID);
    TTeamOptionsForm();
    std::string Text(const char* key) const;
    void AddRow(const TTeamMemberRow& row);
    TTeamMemberRow RowAt(int index) const;
    void UpdateButtons();
    void ShowCount();
    void ClosePicker();
    void Changed();
    std::string OwnLogin() const;

    TTeamView view_;
    bool filling_ = false;
    QPointer<TSelUserForm> picker_;
    std::string languageFile_;
};

// The window of a team (made and placed in the cascade when missing), shown in front with
// the team as the client holds it.
TTeamOptionsForm* ShowTeamOptions(int32_t teamID);
// The team's information changed: its window shows it again.
void UpdateTeamOptionsForm(int32_t teamID);
// A member's name or state changed: its rows in every window follow.
void UpdateTeamOptionsFormsMember(const TTalvaneUser& user);
TTeamOptionsForm* FindTeamOptionsForm(int32_t teamID);
// The team was disbanded, left, or the user removed from it.
void CloseTeamOptionsForm(int32_t teamID);
std::vector<TTeamOptionsForm*> TeamOptionsForms();
void ApplyTeamOptionsFormsSkinColor(ui::TColor color);
void SetTeamOptionsFormsSkinName(const std::string& skinName);
void CloseAllTeamOptionsForms();

} // namespace talvane::windows
