// The user search: online users, or users by login or display name, filtered by sex, page by
// page; a found user can be asked to be a friend or looked at. One window at a time; while
// it is open it takes the client's search results. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QCheckBox;
class QStackedWidget;
class QTreeWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSearchForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TSearchForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    uint32_t CurrentPage() const { return currentPage_; }
    TSearchKind Kind() const;
    // The search button (and the page buttons after they changed the page).
    void Search();
    void NextPage();
    void PrevPage();
    // Back to the search page, from the first page again.
    void Back();
    void ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchResultRecord>& records);
    void AddSelectedAsFriend();
    void SeeSelectedDetail();
    bool ResultPageShown() const;

    QWidget* pnlClient = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* tsSearchSetup = nullptr;
    QWidget* tsSearchResult = nullptr;
    QRadioButton *rbByOnline = nullptr, *rbByLoginName = nullptr, *rbByDisplayName = nullptr, *rbByALL = nullptr;
    QLabel* lbKeyword = nullptr;
    QLineEdit* edKeyword = nullptr;
    QCheckBox* cbExactSearch = nullptr;
    QComboBox* cbSex = nullptr;
    ui::TTalvaneButton *btSearch = nullptr, *btClose = nullptr;
    QLabel* lbResultInfo = nullptr;
    QTreeWidget* lvSearchResult = nullptr;
    ui::TTalvaneButton *btPrev = nullptr, *btAddFriend = nullptr, *btSeeDetail = nullptr, *btPrevPage = nullptr,
                      *btNextPage = nullptr, *btClose2 = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    // A closed window lets the results go and leaves its place to a new one at once.
    void closeEvent(QCloseEvent* event) override;

private:
    friend TSearchForm* ShowSearchForm();
    TSearchForm();
    std::string Text(const char* key) const;
    void KindChanged();
    void SelectionChanged();
    std::string SelectedLogin() const;
    void Unhook();

    uint32_t currentPage_ = 1;
    std::string languageFile_;
    TTalvaneClient* hooked_ = nullptr;
};

// The search window (made once, brought to the front after).
TSearchForm* ShowSearchForm();
// The open search window, or none.
TSearchForm* SearchForm();

} // namespace talvane::windows
