// The incoming request window: another user asks to be the user's friend, or to join a team
// the user manages. The user accepts (for a friend optionally adding them back) or refuses
// with a reason. One window per requester (friend requests) or per team (join requests);
// a repeated request adds its note below a dashed line. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAddFriendRequestForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TAddFriendRequestForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    bool IsJoinTeam() const { return isJoinTeam_; }
    int32_t TeamID() const { return teamID_; }
    const std::string& LoginName() const { return loginName_; }
    const std::string& Tag() const { return tag_; }
    void RefreshTexts();
    // Sends the answer; a refusal of the client is shown and the window stays.
    void Answer();

    QWidget* pnlClient = nullptr;
    QLabel* lbInformation = nullptr;
    QPlainTextEdit* mmTag = nullptr;
    QRadioButton* rbAccept = nullptr;
    QRadioButton* rbRefuse = nullptr;
    QLineEdit* edRefuse = nullptr;
    QCheckBox* cbAddToFriendList = nullptr;
    ui::TTalvaneButton* btSeeDetail = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    // A closed window leaves the registry at once (a new request opens a new one).
    void closeEvent(QCloseEvent* event) override;

private:
    friend TAddFriendRequestForm* ShowAddFriendRequest(QWidget*, const std::string&, const std::string&);
    friend TAddFriendRequestForm* ShowJoinTeamRequest(QWidget*, int32_t, const std::string&, const std::string&,
        const std::string&);
    explicit TAddFriendRequestForm(QWidget* owner);
    std::string Text(const char* key) const;
    void ChoiceChanged();
    bool RequesterIsFriend() const;

    bool isJoinTeam_ = false;
    int32_t teamID_ = 0;
    std::string teamName_, loginName_, tag_;
    std::string languageFile_;
};

// The request window of a requester (found without regard to case), the note appended when it
// is open, else a new one; shown in front.
TAddFriendRequestForm* ShowAddFriendRequest(QWidget* owner, const std::string& loginName, const std::string& tag);
// The same for a team (found by its number); the latest requester is the one answered.
TAddFriendRequestForm* ShowJoinTeamRequest(QWidget* owner, int32_t teamID, const std::string& teamName,
    const std::string& tag, const std::string& loginName);
// The team was disbanded or left: its join requests go.
void CloseJoinTeamRequestForms(int32_t teamID);
std::vector<TAddFriendRequestForm*> AddFriendRequestForms();
void ApplyAddFriendRequestFormsSkinColor(ui::TColor color);
void SetAddFriendRequestFormsSkinName(const std::string& skinName);
void CloseAllAddFriendRequestForms();

} // namespace talvane::windows
