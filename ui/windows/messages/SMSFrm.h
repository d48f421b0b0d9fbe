// The short-message window: sends short messages through the server to one user of the
// network (the server delivers to the user's stored number) or to numbers typed by hand, and
// takes over the short messages received from phones. Each sent part waits for the server's
// result, which marks it and stores it in the history. Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/TalvaneTypes.h"
#include "platform/Tick.h"
#include "ui/controls/TalvanePrinting.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QTextBrowser;

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneSpeedButton;
}

namespace talvane::windows {

// A received short message the main window's queue held: the sender's login when the number
// is a friend's, else empty; the number; the text and time.
struct TReceivedShortMessage {
    std::string Login;
    std::string Mobile;
    std::string Text;
    TDateTime Time = 0;
};

class TSMSForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    ~TSMSForm() override;

    void LoadLanguage(const std::string& fileName) override;
    // The view's document is ready (a plain text view always is).
    bool IsViewReady() const { return viewReady_; }
    void ApplySkinColor(ui::TColor color) override;

    // A login name, or empty for typed numbers.
    void SetDestination(const std::string& login);
    const std::string& Destination() const { return destination_; }
    bool NumberMode() const;
    // Multi-send: the receivers picked, in the order picked. Nobody: back to typed numbers.
    void SetReceivers(const std::vector<std::string>& logins);
    const std::vector<std::string>& Receivers() const { return receivers_; }
    bool MultiSend() const { return multiSend_; }
    // spbMultiSend: opens the user picker beside the window, or closes the open one.
    void ToggleUserPicker();
    QWidget* UserPicker() const { return picker_; }
    // The view as saved: the HTML of its blocks, or its text.
    std::string ViewHtml() const;
    std::string ViewText() const;
    // Writes the view to file (through file + ".tmp") as GBK; false with the reason.
    bool SaveView(const std::string& file, bool asHtml, std::string* error = nullptr);
    // The file name the save actions propose.
    std::string ProposedSaveName(bool asHtml) const;
    // The destination label, the caption and the logged-in state from the client.
    void Relayout();
    void Send();   // btSend
    // Sends still paced out (200 ms apart).
    size_t PendingSends() const { return pending_.size(); }
    // Appends the messages to the view and stores them in the history.
    void ShowUnreadSMS(const std::vector<TReceivedShortMessage>& messages);
    // The view's blocks (tests): header and text of each, with the result mark.
    struct TBlock {
        uint32_t MessageID = 0;   // 0: received, no mark
        std::string Header;
        std::string Text;
        bool Own = false;
        bool Waiting = false;
        bool Failed = false;
        std::string State;
    };
    const std::deque<TBlock>& Blocks() const { return blocks_; }
    void MarkResult(uint32_t messageID, int32_t code);
    // Prints the view: the print dialog answers later; OnPrinted hears whether the pages went
    // out. The dialog is TViewPrinter::Dialog().
    void PrintView();
    std::function<void(bool ok)> OnPrinted;

    QMenuBar* ActionMainMenuBar = nullptr;
    QAction* actShowHistory = nullptr;
    QAction* actSaveAsHTMLFile = nullptr;
    QAction* actSaveAsTextFile = nullptr;
    QAction* actPageSet = nullptr;
    QAction* actPrint = nullptr;
    QAction* actPreview = nullptr;
    QAction* actClose = nullptr;
    QAction* actUndo = nullptr;
    QAction* actCut = nullptr;
    QAction* actCopy = nullptr;
    QAction* actPaste = nullptr;
    QAction* actDelete = nullptr;
    QAction* actSelectAll = nullptr;
    QAction* actEnter = nullptr;
    QAction* actCtrlEnter = nullptr;
    QAction* actAlwayOnTop = nullptr;
    QMenu* miFile = nullptr;
    QMenu* miEdit = nullptr;
    QMenu* ppForWebBrowser = nullptr;
    QAction* miCopyFromIE = nullptr;
    QAction* miSelAllFromIE = nullptr;
    QMenu* ppForInputer = nullptr;
    QMenu* ppUserItemRightMenu = nullptr;
    QAction* miSendMessage = nullptr;
    QAction* miSeeUserInformation = nullptr;
    QWidget* pnlUsers = nullptr;
    QLabel* lblTeamMemberCount = nullptr;
    QListWidget* lvReceivers = nullptr;
    ui::TTalvaneSpeedButton* spbMultiSend = nullptr;
    QLabel* lblDest = nullptr;
    // The program's web view, or a plain text view where the program gave none.
    QWidget* WebBrowser = nullptr;
    QWidget* pnlHint = nullptr;
    QLabel* LblHint = nullptr;
    QWidget* pnlMobile = nullptr;
    QLineEdit* edMobiles = nullptr;
    QPlainTextEdit* RichEdInputer = nullptr;
    QLabel* lblSMSState = nullptr;
    ui::TTalvaneButton* btSend = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();
    static constexpr size_t kMaxBlocks = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend TSMSForm* OpenSMSForm(const std::string& login, bool bringToFront);
    explicit TSMSForm(QWidget* owner);
    std::string Text(const char* key) const;
    std::string OwnName() const;
    void InputChanged();
    void AppendBlock(TBlock block);
    void Render();
    std::string BlockHtml(const TBlock& block) const;
    void SendNext();
    void Notice(const std::string& text);
    void BuildMenus();
    void FillReceivers();
    void PopupReceiver(const QPoint& at);
    void Save(bool asHtml);
    void ShowHistory();

    struct TPendingSend {
        std::string Number;
        std::string Receiver, ReceiverName;
        std::string Part;
    };
    std::string destination_;
    bool multiSend_ = false;
    std::vector<std::string> receivers_;
    QPointer<QWidget> picker_;
    TMessageWebView web_;
    QTextBrowser* textView_ = nullptr;
    bool viewReady_ = false;
    std::string languageFile_;
    platform::Tick lastSendTick_ = 0;
    std::deque<TPendingSend> pending_;
    QTimer pace_;
    std::deque<TBlock> blocks_;
    std::unique_ptr<ui::TViewPrinter> printer_;
};

// The open window of a login (ignoring case), brought to the front when asked; otherwise a
// new one, placed 20 pixels right of and below the newest.
TSMSForm* OpenSMSForm(const std::string& login, bool bringToFront = true);
TSMSForm* FindSMSForm(const std::string& login);
std::vector<TSMSForm*> SMSForms();
// A result from the server: marks its message and stores it (also when its window is gone).
void ShowSMSResult(uint32_t messageID, int32_t code);
void CloseAllSMSForms();
void SetSMSFormsConnected(bool connected);
void ApplySMSFormsSkinColor(ui::TColor color);
// The skin of every window: "MainForm" dropped from the name; a window keeps its own when the
// new one cannot be read, then takes the main window's colour.
void SetSMSFormsSkinName(const std::string& skinName);
// A user's record changed: multi-send windows refresh the receiver, a window to that login
// (exact) shows its name and state again.
void UpdateSMSFormsUser(const std::string& login);
// The sent parts waiting for their results.
TShortMessages& SentShortMessages();

} // namespace talvane::windows
