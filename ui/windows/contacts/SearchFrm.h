// The user search: online users, or users by login or display name, filtered by sex, page by
// page; a found user can be asked to be a friend or looked at. One window at a time; while
// it is open it takes the client's search results. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "ui/windows/contacts/SearchPagesFrm.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

class QComboBox;
class QLabel;
class QRadioButton;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSearchForm : public TSearchPagesForm {
    Q_OBJECT
public:
    ~TSearchForm() override;

    void LoadLanguage(const std::string& fileName) override;

    TSearchKind Kind() const;
    void ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchResultRecord>& records);
    void AddSelectedAsFriend();
    void SeeSelectedDetail();

    QRadioButton *rbByOnline = nullptr, *rbByLoginName = nullptr, *rbByDisplayName = nullptr, *rbByALL = nullptr;
    QLabel* lbKeyword = nullptr;
    QComboBox* cbSex = nullptr;
    ui::TTalvaneButton *btAddFriend = nullptr, *btSeeDetail = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    bool SendSearch(uint32_t page) override;
    void Unhook() override;

private:
    friend TSearchForm* ShowSearchForm();
    TSearchForm();
    void KindChanged();
    void SelectionChanged();
    std::string SelectedLogin() const;
};

// The search window (made once, brought to the front after).
TSearchForm* ShowSearchForm();
// The open search window, or none.
TSearchForm* SearchForm();

} // namespace talvane::windows
