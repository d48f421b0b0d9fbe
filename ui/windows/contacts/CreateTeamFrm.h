// The create-team wizard: the team's name, its basic information, its members (chosen in a
// docked user picker, oneself always first), then a page that waits at most 30 seconds for
// the server's answer. More members than a team may hold are refused before anything is
// sent. One window at a time; while it is open it takes the client's create-team answers.
// Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSelUserForm;

class TCreateTeamForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    static constexpr int kAnswerWaitMs = 30000;
    ~TCreateTeamForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    int Page() const;
    void ShowPage(int page);
    void Next();
    void Prev();
    // The server's answer (answers for another name are ignored).
    void CreateTeamResult(const std::string& teamName, bool created, int teamID, const std::string& cause);
    // No answer in time.
    void AnswerTimedOut();
    TSelUserForm* Picker() const;
    // The login names of the member rows, oneself first.
    std::vector<std::string> Members() const;
    void RebuildMembers();
    QTimer& AnswerTimer() { return TimerCheckResult; }

    QWidget* pnlClient = nullptr;
    QLabel* lblState = nullptr;
    QStackedWidget* PageControl = nullptr;
    QLineEdit* edTeamCaption = nullptr;
    QLineEdit* edTeamCreater = nullptr;
    QComboBox* cbValidate = nullptr;
    QPlainTextEdit* mmTeamCallBoard = nullptr;
    QPlainTextEdit* mmTeamIntro = nullptr;
    QTreeWidget* lvTeamMembers = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* lblResult = nullptr;
    ui::TTalvaneButton *btPrev = nullptr, *btNextOrOk = nullptr, *btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend TCreateTeamForm* ShowCreateTeamForm();
    TCreateTeamForm();
    std::string Text(const char* key) const;
    void UpdatePage();
    void AddOwnRow();
    void ShowMemberCount();
    void Unhook();

    QTimer TimerCheckResult;
    QPointer<TSelUserForm> picker_;
    std::vector<QString> pageCaptions_;
    std::string languageFile_;
    TTalvaneClient* hooked_ = nullptr;
};

// The create-team window (made once while it is open, brought to the front after).
TCreateTeamForm* ShowCreateTeamForm();
TCreateTeamForm* CreateTeamForm();

} // namespace talvane::windows
