// What the user and team searches share: a setup page the search fills with its own choices,
// a result page with the count, a list, the back button, the search's own action buttons and
// the page buttons; the request is sent for the current page and the answer turns the page
// buttons on or off. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>

#include "ui/controls/TalvaneSkinFrm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSearchPagesForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    uint32_t CurrentPage() const { return currentPage_; }
    // The search button (and the page buttons after they changed the page).
    void Search();
    void NextPage();
    void PrevPage();
    // Back to the setup page, from the first page again.
    void Back();
    bool ResultPageShown() const;

    QWidget* pnlClient = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* tsSearchSetup = nullptr;
    QWidget* tsSearchResult = nullptr;
    QLineEdit* edKeyword = nullptr;
    QCheckBox* cbExactSearch = nullptr;
    ui::TTalvaneButton *btSearch = nullptr, *btClose = nullptr;
    QLabel* lbResultInfo = nullptr;
    QTreeWidget* lvSearchResult = nullptr;
    ui::TTalvaneButton *btPrev = nullptr, *btPrevPage = nullptr, *btNextPage = nullptr, *btClose2 = nullptr;

protected:
    struct TResultPage {
        QStringList Headers;
        std::vector<int> Widths;
        // Name and caption of each action button, between the back button and the page buttons.
        std::vector<std::pair<const char*, const char*>> Actions;
        // Width of the back and page buttons.
        int TurnWidth = 75;
    };

    // section: the window's section of the language file; captionKey: its caption there.
    TSearchPagesForm(const char* objectName, const char* section, const char* captionKey, int height);

    // The setup page's layout, for the search's own choices (made before FinishPages, so
    // that the keyboard reaches them before the buttons).
    QVBoxLayout* SetupLayout() const { return setup_; }
    // The setup page's buttons and the whole result page; the action buttons, in order.
    std::vector<ui::TTalvaneButton*> FinishPages(const TResultPage& page);

    // Sends the request for this page; false when it was refused or not sent.
    virtual bool SendSearch(uint32_t page) = 0;
    // Hands the request to the client; false (logged) when there is none or it refused.
    bool SendThrough(const char* what, const std::function<void(TTalvaneClient&)>& send);
    // The answer's count and page buttons, on an emptied list in the result page.
    void ShowPaging(int recordCount, int pageCount, int pageIndex);
    // The user search empties its list before it asks for another page.
    void SetEmptyListOnTurn(bool on) { emptyListOnTurn_ = on; }

    // A closed window lets the results go and leaves its place to a new one at once.
    void closeEvent(QCloseEvent* event) override;
    virtual void Unhook() = 0;

    std::string Text(const char* key) const;

    TTalvaneClient* hooked_ = nullptr;

private:
    void Turn(bool next);

    const char* section_;
    const char* captionKey_;
    QVBoxLayout* setup_ = nullptr;
    std::vector<ui::TTalvaneButton*> skinned_;
    uint32_t currentPage_ = 1;
    bool emptyListOnTurn_ = false;
    std::string languageFile_;
};

} // namespace talvane::windows
