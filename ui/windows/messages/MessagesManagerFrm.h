// The message manager: the user's window onto the whole history. The tree lists the friends,
// strangers, blacklist, teams (also teams known only from the history), the short messages
// with typed numbers, the system messages and the search results; the list shows the
// selected node's rows a page at a time (the newest page first), the preview the selected
// row. Rows are deleted by row ID; a node's history is deleted or exported (through a
// temporary file, renamed into place once written). A keyword search runs on a worker thread
// with progress and a cancel button. One manager at a time. Main thread only.
#pragma once
#include <QIcon>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/messages/logic/ManagerRules.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::history {
class THistorySearch;
}
namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TMessagesManagerForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TMessagesManagerForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // Selects the user's node ("<SMS>": the short messages with typed numbers); a user the
    // client knows but the tree lacks is added under the second top-level node.
    void SelectUser(const std::string& login);
    void SelectTeam(int32_t teamID);
    void FillSenderTree();
    void Refresh();

    // The page bar's buttons and the page size.
    void FirstPage();
    void PrevPage();
    void NextPage();
    void LastPage();
    void SetPageSize(int size);
    const TPagerState& Pager() const { return pager_; }

    // The keyword search over the range chosen; the notice when the keyword is empty.
    void Search();
    void CancelSearch();
    bool Searching() const;
    // Deletes the selected rows after the question.
    void DeleteSelected();
    // The selected node's whole history after the question.
    void DeleteNodeHistory();
    // Writes the selected node's rows to file (through file + ".tmp"); false with the reason.
    bool ExportNode(const std::string& file, std::string* error = nullptr);
    // The file dialog: asks for a file (proposed name given) and answers with it or nothing.
    using TSaveChooser = std::function<void(QWidget* owner, const QString& proposed,
        std::function<void(const QString& file)> answer)>;
    static void SetSaveChooser(TSaveChooser chooser);

    TNodeKind SelectedKind() const;
    QTreeWidgetItem* SelectedNode() const;
    QString NodeCaption(QTreeWidgetItem* node) const;
    int RowCount() const;
    // The row objects behind the list, in list order.
    using TRow = std::variant<history::TMessageSearchResult, history::TSystemMessageSearchResult>;
    const std::vector<TRow>& Rows() const { return rows_; }

    QWidget* pnlClient = nullptr;
    ui::TTalvaneButton* btRefresh = nullptr;
    ui::TTalvaneButton* btDel = nullptr;
    QComboBox* cbSearchRange = nullptr;
    QLineEdit* edKeyword = nullptr;
    ui::TTalvaneButton* btSearch = nullptr;
    ui::TTalvaneButton* btSearchCancel = nullptr;
    QFrame* ProcessingForm = nullptr;   // please wait, while a search runs
    QLabel* lblSearchState = nullptr;
    QTreeWidget* tvSenders = nullptr;
    QMenu* ppTreeNode = nullptr;
    QAction* miDelMessageHistory = nullptr;
    QAction* miSaveMessages = nullptr;
    QTreeWidget* lvContents = nullptr;
    QWidget* pnlPageSet = nullptr;
    QLabel* lblPages = nullptr;
    QComboBox* cbPageSize = nullptr;
    ui::TTalvaneButton* btFirst = nullptr;
    ui::TTalvaneButton* btPrev = nullptr;
    ui::TTalvaneButton* btNext = nullptr;
    ui::TTalvaneButton* btLast = nullptr;
    QLabel* lblDate = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblSender = nullptr;
    QTextBrowser* WebBrowser = nullptr;

    static std::vector<std::string> TextKeys();
    // A search's results are shown a page at a time; it keeps at most this many rows (a bound
    // on the memory a search of a huge history takes) and stops there.
    static constexpr size_t kMaxSearchRows = 1000000;
    // The search results held (all pages).
    size_t SearchResultCount() const { return found_.size(); }

private:
    friend TMessagesManagerForm* ShowMessagesManager();
    TMessagesManagerForm();
    std::string Text(const char* key) const;
    std::string UserCaptionOf(const std::string& login) const;
    void NodeChanged();
    void LoadPage();
    void ShowPager();
    void ShowSearchPage();
    void ClearList();
    void ShowRows(size_t from = 0);
    void RowChanged();
    void OpenRow();
    void PopupNode(const QPoint& at);
    void SaveNode();
    void SearchFound(std::vector<history::TMessageSearchResult>&& rows);
    void SearchEnded();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& caption, TNodeKind kind, const QString& key);
    void SetNodeIcon(QTreeWidgetItem* item) const;

    std::string languageFile_;
    QIcon openFolder_, closedFolder_, head_, team_, sms_, system_, searchIcon_;
    TPagerState pager_;
    int32_t pageIndex_ = kLastPage;
    std::vector<TRow> rows_;
    std::unique_ptr<history::THistorySearch> search_;
    std::vector<history::TMessageSearchResult> found_;
    size_t pageFrom_ = 0;   // the row of found_ the list starts at
};

// Opens the manager or brings the open one to the front.
TMessagesManagerForm* ShowMessagesManager();
TMessagesManagerForm* MessagesManagerForm();

} // namespace talvane::windows
