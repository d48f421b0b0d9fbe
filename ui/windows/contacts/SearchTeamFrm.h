// The team search: teams by number, name, introduction or creator (or all of them), page by
// page; the chosen team can be asked to be joined. One window at a time; while it is open it
// takes the client's team search results. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/TeamWindowRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSearchTeamForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TSearchTeamForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    uint32_t CurrentPage() const { return currentPage_; }
    TTeamSearchKind Kind() const;
    void Search();
    void NextPage();
    void PrevPage();
    void Back();
    void ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchTeamResultRecord>& records);
    void JoinSelected();
    bool ResultPageShown() const;

    QWidget* pnlClient = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* tsSearchSetup = nullptr;
    QWidget* tsSearchResult = nullptr;
    QRadioButton *rbByTeamID = nullptr, *rbByTeamCaption = nullptr, *rbByTeamIntro = nullptr,
                 *rbByTeamCreater = nullptr, *rbByALL = nullptr;
    QLineEdit* edKeyword = nullptr;
    QCheckBox* cbExactSearch = nullptr;
    ui::TTalvaneButton *btSearch = nullptr, *btClose = nullptr;
    QLabel* lbResultInfo = nullptr;
    QTreeWidget* lvSearchResult = nullptr;
    ui::TTalvaneButton *btPrev = nullptr, *btJoinTeam = nullptr, *btPrevPage = nullptr, *btNextPage = nullptr,
                      *btClose2 = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend TSearchTeamForm* ShowSearchTeamForm();
    TSearchTeamForm();
    std::string Text(const char* key) const;
    void KindChanged();
    void Unhook();

    uint32_t currentPage_ = 1;
    std::string languageFile_;
    TTalvaneClient* hooked_ = nullptr;
};

// The team search window (made once, brought to the front after).
TSearchTeamForm* ShowSearchTeamForm();
TSearchTeamForm* SearchTeamForm();

} // namespace talvane::windows
