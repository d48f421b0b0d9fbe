// The add-friend window: one request to the server, either to add a user as a friend (with a
// note, or the answer to the user's question) or to join a team (with a note). At most one
// window per login name and one per team; a second request brings it forward with the new
// texts. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAddFriendForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TAddFriendForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    bool IsJoinTeam() const { return isJoinTeam_; }
    bool ByQuestion() const { return byQuestion_; }
    int32_t TeamID() const { return teamID_; }
    const std::string& LoginName() const { return loginName_; }
    const std::string& ShowName() const { return showName_; }
    // Sends the request; a refusal of the client is shown and the window stays.
    void Send();
    void RefreshTexts();

    QWidget* pnlClient = nullptr;
    QLabel* lbInformation = nullptr;
    QLabel* lblQuestion = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* mmTag = nullptr;
    ui::TTalvaneButton* btSeeDetail = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    // A closed window leaves the registry at once: a request that comes before it is freed
    // opens a new one.
    void closeEvent(QCloseEvent* event) override;

private:
    friend TAddFriendForm* ShowAddFriendForm(QWidget*, const std::string&, const std::string&, const std::string&, bool);
    friend TAddFriendForm* ShowJoinTeamForm(QWidget*, int32_t, const std::string&);
    explicit TAddFriendForm(QWidget* owner);
    std::string Text(const char* key) const;

    bool isJoinTeam_ = false;
    bool byQuestion_ = false;
    int32_t teamID_ = 0;
    std::string teamName_, loginName_, showName_, question_;
    std::string languageFile_;
};

// The add-friend window of a login (found without regard to case, else a new one); with
// byQuestion the note box asks the peer's question.
TAddFriendForm* ShowAddFriendForm(QWidget* owner, const std::string& loginName, const std::string& showName,
    const std::string& question, bool byQuestion);
TAddFriendForm* ShowJoinTeamForm(QWidget* owner, int32_t teamID, const std::string& teamName);
// The open windows, oldest first.
std::vector<TAddFriendForm*> AddFriendForms();
void ApplyAddFriendFormsSkinColor(ui::TColor color);
void SetAddFriendFormsSkinName(const std::string& skinName);
void CloseAllAddFriendForms();

} // namespace talvane::windows
