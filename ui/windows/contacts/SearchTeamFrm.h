// The team search: teams by number, name, introduction or creator (or all of them), page by
// page; the chosen team can be asked to be joined. One window at a time; while it is open it
// takes the client's team search results. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "ui/windows/contacts/SearchPagesFrm.h"
#include "ui/windows/contacts/logic/TeamWindowRules.h"

class QRadioButton;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSearchTeamForm : public TSearchPagesForm {
    Q_OBJECT
public:
    ~TSearchTeamForm() override;

    TTeamSearchKind Kind() const;
    void ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchTeamResultRecord>& records);
    void JoinSelected();

    QRadioButton *rbByTeamID = nullptr, *rbByTeamCaption = nullptr, *rbByTeamIntro = nullptr,
                 *rbByTeamCreater = nullptr, *rbByALL = nullptr;
    ui::TTalvaneButton* btJoinTeam = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    bool SendSearch(uint32_t page) override;
    void Unhook() override;

private:
    friend TSearchTeamForm* ShowSearchTeamForm();
    TSearchTeamForm();
    void KindChanged();
};

// The team search window (made once, brought to the front after).
TSearchTeamForm* ShowSearchTeamForm();
TSearchTeamForm* SearchTeamForm();

} // namespace talvane::windows
