/*
 * Runs the short-message window and the free functions that find, open and refresh all such
 * windows. Send checks the input, splits it into parts and queues one entry per part and target;
 * SendNext sends one entry and lets the timer pace_ call it for the next. Each sent part is
 * registered in SentShortMessages under an id, and ShowSMSResult later takes it out by that id,
 * marks the block in the sending window and stores the message in the history. blocks_ is the
 * source for the view, printing and saving, and Relayout brings the title, destination line and
 * enabled state up to date after a change of mode, user or login.
 */
#include "ui/windows/messages/SMSFrm.h"

#include "core/chat/HtmlEscape.h"
#include "core/common/MyUtils.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"   // NowAsDateTime
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneClientUsers.h"
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneContactPainting.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/windows/messages/logic/ManagerRules.h"

#include <QAction>
#include <QDate>
#include <QFileDialog>
#include <QListWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPrinter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWebEngineView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace talvane::windows {

namespace {

// The registry of open windows, built on first use. The constructor adds a window and the
// destructor removes it, so the functions at the end of the file can walk it without meeting a
// deleted window.
ui::TOpenWindows<TSMSForm>& Forms()
{
    static ui::TOpenWindows<TSMSForm> forms("sms", "");
    return forms;
}

QString SmsQ(const std::string& s) { return QString::fromStdString(s); }

// Null when the host has set no Client hook or the hook returns nothing, so callers test the
// result before use.
TTalvaneClient* SmsClient()
{
    auto& get = MessageWindowsHost().Client;
    return get ? get() : nullptr;
}

// Compares as QString, so letters outside ASCII are matched without case too, which a byte compare
// of the UTF-8 would not do.
bool SameNoCase(const std::string& a, const std::string& b)
{
    return QString::compare(SmsQ(a), SmsQ(b), Qt::CaseInsensitive) == 0;
}

std::string Trimmed(const std::string& s) { return SmsQ(s).trimmed().toStdString(); }

// Falls back to the login name when the show name is empty or only white space, so headers and
// list rows are not blank.
std::string ShowNameOf(const TTalvaneUser& user)
{
    const std::string shown = Trimmed(user.GetShowName());
    return shown.empty() ? user.LoginName : shown;
}

TDateTime Now() { return NowAsDateTime(); }

// Does nothing when there is no history or it is not active. ToNumber picks the history kind: true
// files the message under the mobile kind, false under the user kind.
void Store(const TShortMessage& m)
{
    auto& get = MessageWindowsHost().History;
    history::TTalvaneDBHistory* history = get ? get() : nullptr;
    if (history && history->Active())
        history->AddSMSMessage(m.Sender, m.Receiver, m.ToNumber ? history::kHistoryMobileSMS : history::kHistoryUserSMS, m.Text, m.SendTime);
}

} // namespace

// One list shared by all the windows, because a result arrives with just a message id and no
// window. SendNext adds to it; ShowSMSResult and a failed send take the entry out again.
TShortMessages& SentShortMessages()
{
    static TShortMessages sent;
    return sent;
}

// The part before ".Caption" is the object name set in the constructor or BuildMenus, for example
// "EditUndo1" for actUndo, so a renamed object needs its key changed here as well.
std::vector<std::string> TSMSForm::TextKeys()
{
    return { "SMSFormCaption", "StrRever", "StrTelNumError", "StrSorryMsgTooBig", "StrPlaseWriteTelNum",
        "StrTelNumMustNum", "StrMsgCannotEmpty", "StrDirectnessRev", "StrPlaseRevMTel", "StrMTelMsgTeamSendType",
        "StrTeamSendMTelMsg", "StrSendTo", "StrCannotSendMsg", "StrFitoutSendMsg", "StrSendToXMgs", "StrMTelMsg",
        "StrFile", "StrHelp", "StrTooFast", "actShowHistory.Caption", "actSaveAsHTMLFile.Caption",
        "actSaveAsTextFile.Caption", "actPageSet.Caption", "actPrint.Caption", "actPreview.Caption", "actClose.Caption",
        "EditUndo1.Caption", "EditCut1.Caption", "EditCopy1.Caption", "EditPaste1.Caption", "EditDelete1.Caption",
        "EditSelectAll1.Caption", "actEnter.Caption", "actCtrlEnter.Caption", "actAlwayOnTop.Caption",
        "spbMultiSend.Caption", "lblTeamMemberCount.Caption", "miCopyFromIE.Caption", "miSelAllFromIE.Caption",
        "miSendMessage.Caption", "miSeeUserInformation.Caption" };
}

// The order of building matters: the input and the view must exist before BuildMenus connects
// actions to them, and Relayout comes last because it touches widgets from every section.
TSMSForm::TSMSForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("SMSForm"));
    // Closing deletes the window, so code that keeps a pointer past a close needs a QPointer or
    // must look the window up in Forms again.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    Forms().Add(this);
    resize(460, 420);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    ActionMainMenuBar = new QMenuBar(this);
    ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    outer->addWidget(ActionMainMenuBar);
    auto* box = MakeClientPanel(pnlClient, QMargins(6, 4, 6, 6), 4, 1);
    // Makes an action and adds it to the window itself. With the shortcut context limited to this
    // widget and its children, Ctrl+P prints the window that has the focus, even when several are
    // open.
    auto action = [this](const char* name, const QString& text, const QKeySequence& keys = {}) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        return a;
    };
    actShowHistory = action("actShowHistory", QStringLiteral("打开消息历史记录(&H)..."));
    actSaveAsHTMLFile = action("actSaveAsHTMLFile", QStringLiteral("另存为网页文件(&W)..."));
    actSaveAsTextFile = action("actSaveAsTextFile", QStringLiteral("另存为文本文件(&T)..."));
    actPageSet = action("actPageSet", QStringLiteral("页面设置(&U)..."));
    actPrint = action("actPrint", QStringLiteral("打印(&P)..."), QKeySequence(Qt::CTRL | Qt::Key_P));
    actPreview = action("actPreview", QStringLiteral("打印预览(&V)..."));
    actClose = action("actClose", QStringLiteral("关闭(&C)"));
    // The edit commands work on the input; the view has its own pop-up.
    actUndo = action("EditUndo1", QStringLiteral("撤消(&U)"));
    actCut = action("EditCut1", QStringLiteral("剪切(&T)"));
    actCopy = action("EditCopy1", QStringLiteral("复制(&C)"));
    actPaste = action("EditPaste1", QStringLiteral("粘贴(&P)"));
    actDelete = action("EditDelete1", QStringLiteral("删除(&D)"));
    actSelectAll = action("EditSelectAll1", QStringLiteral("全选(&A)"));
    actEnter = action("actEnter", QStringLiteral("按 Enter 键发送消息"));
    actCtrlEnter = action("actCtrlEnter", QStringLiteral("按 Ctrl+Enter 键发送消息"));
    actAlwayOnTop = action("actAlwayOnTop", QStringLiteral("总在最前(&O)"));
    for (QAction* a : { actEnter, actCtrlEnter, actAlwayOnTop })
        a->setCheckable(true);
    connect(actClose, &QAction::triggered, this, &QWidget::close);
    connect(actShowHistory, &QAction::triggered, this, &TSMSForm::ShowHistory);
    connect(actSaveAsHTMLFile, &QAction::triggered, this, [this] { Save(true); });
    connect(actSaveAsTextFile, &QAction::triggered, this, [this] { Save(false); });
    // The view's blocks print as a text document: at once, and a preview can paint it.
    auto printView = [this](QPrinter& printer) {
        // A fresh document is built from blocks_ for each run, so printing gives the same result
        // whether the view on screen is the web view or the text browser.
        QTextDocument document;
        document.setHtml(SmsQ(ViewHtml()));
        document.print(&printer);
    };
    // The first callback prints for real and must report the outcome through Done; the second
    // merely paints pages for the preview and reports nothing.
    printer_ = std::make_unique<ui::TViewPrinter>(*this, [this, printView](QPrinter& printer) {
        printView(printer);
        printer_->Done(printer.printerState() != QPrinter::Error);
    }, printView);
    // A failed print is told to the user here; OnPrinted of the window, when set, then hears of
    // success and failure alike.
    printer_->OnPrinted = [this](bool ok) {
        if (!ok)
            Notice(WindowText(languageFile_, "TMainForm", "StrError", "错误"));
        if (OnPrinted)
            OnPrinted(ok);
    };
    connect(actPageSet, &QAction::triggered, this, [this] { printer_->PageSetup(); });
    connect(actPrint, &QAction::triggered, this, &TSMSForm::PrintView);
    connect(actPreview, &QAction::triggered, this, [this] { printer_->Preview(); });
    // Sets both check marks itself, because a click toggles a checkable action: choosing the one
    // already checked would otherwise leave neither checked. setChecked does not emit triggered,
    // so this does not call itself again.
    auto sendKey = [this](bool ctrl) {
        actEnter->setChecked(!ctrl);
        actCtrlEnter->setChecked(ctrl);
        if (auto& set = MessageWindowsHost().SetCtrlEnterSendMessage)
            set(ctrl);
    };
    connect(actEnter, &QAction::triggered, this, [sendKey] { sendKey(false); });
    connect(actCtrlEnter, &QAction::triggered, this, [sendKey] { sendKey(true); });
    connect(actAlwayOnTop, &QAction::toggled, this, [this](bool on) {
        // Qt hides a visible window when its flags change, so it is shown again. The state is read
        // beforehand, which also keeps the constructor's setChecked from showing a window that is
        // not placed yet.
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (shown)
            show();
    });

    auto* top = new QHBoxLayout();
    lblDest = new QLabel(pnlClient);
    lblDest->setObjectName(QStringLiteral("lblDest"));
    lblDest->setMinimumWidth(100);
    // The destination text is cut to the label's width: cut again when it changes.
    lblDest->installEventFilter(this);
    top->addWidget(lblDest, 1);
    spbMultiSend = new ui::TTalvaneSpeedButton(pnlClient);
    spbMultiSend->setObjectName(QStringLiteral("spbMultiSend"));
    spbMultiSend->setText(QStringLiteral("选择用户(群发短信)"));
    spbMultiSend->setFixedSize(130, 22);
    connect(spbMultiSend, &QAbstractButton::clicked, this, &TSMSForm::ToggleUserPicker);
    top->addWidget(spbMultiSend);
    box->addLayout(top);

    pnlHint = new QWidget(pnlClient);
    pnlHint->setObjectName(QStringLiteral("pnlHint"));
    pnlHint->setStyleSheet(QStringLiteral("background: #FFFFE1;"));
    auto* hintBox = new QHBoxLayout(pnlHint);
    hintBox->setContentsMargins(4, 2, 4, 2);
    LblHint = new QLabel(pnlHint);
    LblHint->setObjectName(QStringLiteral("LblHint"));
    LblHint->setWordWrap(true);
    hintBox->addWidget(LblHint);
    pnlHint->hide();
    box->addWidget(pnlHint);

    // Links from either kind of view leave through the host's opener; without that hook a click
    // does nothing.
    auto openLink = [](const std::string& url) {
        if (auto& open = MessageWindowsHost().OpenURL)
            open(url);
    };
    if (auto& make = MessageWindowsHost().MakeWebView) {
        // The program's web view: links leave through the opener, the right click pops our menu.
        web_ = make(pnlClient, openLink, [this](const QPoint& at) {
            // Copy is enabled without a look at the selection here; the text browser's pop-up does
            // check it. The menu and its items are made later, in BuildMenus, which is in time
            // because this runs on a right click.
            miCopyFromIE->setEnabled(true);
            ppForWebBrowser->popup(at);
        });
        WebBrowser = web_.Widget;
        // The script's answer may come after the window has been closed and deleted, hence the
        // guarded pointer. The answer to this trivial script is what marks the view as ready.
        QPointer<TSMSForm> self(this);
        web_.Run("0", [self] {
            if (self)
                self->viewReady_ = true;
        });
    }
    // Reached without a MakeWebView hook and also when the hook gave no widget. From here on a set
    // textView_ means the text browser is in use, and Render depends on that.
    if (!WebBrowser) {
        textView_ = new QTextBrowser(pnlClient);
        textView_->setObjectName(QStringLiteral("WebBrowser"));
        // The browser must not follow links itself: that would replace the conversation with the
        // link's target. The click goes to openLink instead.
        textView_->setOpenLinks(false);
        textView_->setOpenExternalLinks(false);
        textView_->document()->setDefaultStyleSheet(QStringLiteral("a { color: #0000FF; }"));
        connect(textView_, &QTextBrowser::anchorClicked, this, [openLink](const QUrl& url) { openLink(url.toString().toStdString()); });
        textView_->setContextMenuPolicy(Qt::CustomContextMenu);
        WebBrowser = textView_;
        viewReady_ = true;
    }
    auto* middle = new QHBoxLayout();
    middle->setSpacing(4);
    middle->addWidget(WebBrowser, 1);
    // The receivers of a multi-send, beside the view; no width otherwise.
    pnlUsers = new QWidget(pnlClient);
    pnlUsers->setObjectName(QStringLiteral("pnlUsers"));
    pnlUsers->setFixedWidth(0);
    pnlUsers->hide();
    auto* users = new QVBoxLayout(pnlUsers);
    users->setContentsMargins(0, 0, 0, 0);
    users->setSpacing(2);
    // A placeholder until FillReceivers writes the real counts.
    lblTeamMemberCount = new QLabel(QStringLiteral("接收者(0/0)"), pnlUsers);
    lblTeamMemberCount->setObjectName(QStringLiteral("lblTeamMemberCount"));
    users->addWidget(lblTeamMemberCount);
    lvReceivers = new QListWidget(pnlUsers);
    lvReceivers->setObjectName(QStringLiteral("pnlTeamMemberContainer"));
    lvReceivers->setIconSize(QSize(20, 20));
    lvReceivers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvReceivers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvReceivers, &QWidget::customContextMenuRequested, this, &TSMSForm::PopupReceiver);
    users->addWidget(lvReceivers, 1);
    middle->addWidget(pnlUsers);
    box->addLayout(middle, 1);

    pnlMobile = new QWidget(pnlClient);
    pnlMobile->setObjectName(QStringLiteral("pnlMobile"));
    auto* mobile = new QHBoxLayout(pnlMobile);
    mobile->setContentsMargins(0, 0, 0, 0);
    auto* label1 = new QLabel(QStringLiteral("对方手机号码:"), pnlMobile);
    label1->setObjectName(QStringLiteral("Label1"));
    mobile->addWidget(label1);
    edMobiles = new QLineEdit(pnlMobile);
    edMobiles->setObjectName(QStringLiteral("edMobiles"));
    mobile->addWidget(edMobiles, 1);
    box->addWidget(pnlMobile);

    RichEdInputer = new QPlainTextEdit(pnlClient);
    RichEdInputer->setObjectName(QStringLiteral("RichEdInputer"));
    RichEdInputer->setFixedHeight(80);
    // Lets eventFilter see Enter before the editor turns it into a new line.
    RichEdInputer->installEventFilter(this);
    RichEdInputer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RichEdInputer, &QPlainTextEdit::textChanged, this, &TSMSForm::InputChanged);
    box->addWidget(RichEdInputer);
    auto* bottom = new QHBoxLayout();
    lblSMSState = new QLabel(QStringLiteral("准备发送消息"), pnlClient);
    lblSMSState->setObjectName(QStringLiteral("lblSMSState"));
    bottom->addWidget(lblSMSState, 1);
    btSend = new ui::TTalvaneButton(QStringLiteral("发送(&S)"), pnlClient);
    btSend->setObjectName(QStringLiteral("btSend"));
    btSend->setFixedSize(75, 21);
    connect(btSend, &QAbstractButton::clicked, this, &TSMSForm::Send);
    bottom->addWidget(btSend);
    box->addLayout(bottom);

    // Single shot, because SendNext starts it again itself while entries remain; the queue
    // therefore drains one entry per timeout and the timer rests when it is empty.
    pace_.setSingleShot(true);
    connect(&pace_, &QTimer::timeout, this, &TSMSForm::SendNext);

    TakeMainFormLook(*this);
    BuildMenus();
    // A missing hook counts as false, so plain Enter sends by default.
    const bool ctrlSends = MessageWindowsHost().CtrlEnterSendMessage && MessageWindowsHost().CtrlEnterSendMessage();
    actEnter->setChecked(!ctrlSends);
    actCtrlEnter->setChecked(ctrlSends);
    // Checking it runs the toggled handler above, so the window flag is set along with the check
    // mark.
    actAlwayOnTop->setChecked(MessageWindowsHost().AlwaysOnTop && MessageWindowsHost().AlwaysOnTop());
    Relayout();
}

// The menu bar and the input's pop-up share the same QAction objects, so a change to one, such as
// disabling Cut, shows in both.
void TSMSForm::BuildMenus()
{
    miFile = ActionMainMenuBar->addMenu(SmsQ(Text("StrFile")));
    miFile->setObjectName(QStringLiteral("miFile"));
    miFile->addAction(actShowHistory);
    miFile->addSeparator();
    miFile->addAction(actSaveAsHTMLFile);
    miFile->addAction(actSaveAsTextFile);
    miFile->addSeparator();
    miFile->addAction(actPageSet);
    miFile->addAction(actPrint);
    miFile->addAction(actPreview);
    miFile->addSeparator();
    miFile->addAction(actClose);
    miEdit = ActionMainMenuBar->addMenu(SmsQ(Text("StrHelp")));
    miEdit->setObjectName(QStringLiteral("miEdit"));
    miEdit->addAction(actUndo);
    miEdit->addSeparator();
    for (QAction* a : { actCut, actCopy, actPaste, actDelete })
        miEdit->addAction(a);
    miEdit->addSeparator();
    miEdit->addAction(actSelectAll);
    miEdit->addSeparator();
    miEdit->addAction(actEnter);
    miEdit->addAction(actCtrlEnter);
    miEdit->addSeparator();
    miEdit->addAction(actAlwayOnTop);
    connect(actUndo, &QAction::triggered, RichEdInputer, &QPlainTextEdit::undo);
    connect(actCut, &QAction::triggered, RichEdInputer, &QPlainTextEdit::cut);
    connect(actCopy, &QAction::triggered, RichEdInputer, &QPlainTextEdit::copy);
    connect(actPaste, &QAction::triggered, RichEdInputer, &QPlainTextEdit::paste);
    // textCursor returns a copy, yet removing the selection through it edits the document itself.
    // Without a selection nothing happens.
    connect(actDelete, &QAction::triggered, RichEdInputer, [this] { RichEdInputer->textCursor().removeSelectedText(); });
    connect(actSelectAll, &QAction::triggered, RichEdInputer, &QPlainTextEdit::selectAll);

    ppForWebBrowser = new QMenu(this);
    ppForWebBrowser->setObjectName(QStringLiteral("ppForWebBrowser"));
    miCopyFromIE = ppForWebBrowser->addAction(QStringLiteral("复制所选内容(&C)"));
    miCopyFromIE->setObjectName(QStringLiteral("miCopyFromIE"));
    miSelAllFromIE = ppForWebBrowser->addAction(QStringLiteral("全选(&A)"));
    miSelAllFromIE->setObjectName(QStringLiteral("miSelAllFromIE"));
    connect(miCopyFromIE, &QAction::triggered, this, [this] {
        // Chooses by the actual widget: a web engine view gets its page action, otherwise the text
        // browser does the work.
        if (auto* web = qobject_cast<QWebEngineView*>(WebBrowser))
            web->triggerPageAction(QWebEnginePage::Copy);
        else if (textView_)
            textView_->copy();
    });
    connect(miSelAllFromIE, &QAction::triggered, this, [this] {
        if (auto* web = qobject_cast<QWebEngineView*>(WebBrowser))
            web->triggerPageAction(QWebEnginePage::SelectAll);
        else if (textView_)
            textView_->selectAll();
    });
    if (textView_)
        connect(textView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            miCopyFromIE->setEnabled(textView_->textCursor().hasSelection());
            ppForWebBrowser->popup(textView_->viewport()->mapToGlobal(at));
        });

    ppForInputer = new QMenu(this);
    ppForInputer->setObjectName(QStringLiteral("ppForInputer"));
    for (QAction* a : { actUndo, actCut, actCopy, actPaste, actDelete, actSelectAll, actEnter, actCtrlEnter }) {
        // A separator goes before the first item of each group: undo, then cut to delete, then
        // select all, then the two send keys.
        if (a == actCut || a == actSelectAll || a == actEnter)
            ppForInputer->addSeparator();
        ppForInputer->addAction(a);
    }
    connect(RichEdInputer, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The states are worked out just before the menu opens, from the selection, the undo stack
        // and the clipboard.
        const bool selected = RichEdInputer->textCursor().hasSelection();
        actUndo->setEnabled(RichEdInputer->document()->isUndoAvailable());
        actCut->setEnabled(selected);
        actCopy->setEnabled(selected);
        actDelete->setEnabled(selected);
        actPaste->setEnabled(RichEdInputer->canPaste());
        ppForInputer->popup(RichEdInputer->viewport()->mapToGlobal(at));
    });
    // The states set for the pop-up would otherwise stay on the shared actions and leave them grey
    // in the menu bar.
    connect(ppForInputer, &QMenu::aboutToHide, this, [this] {
        for (QAction* a : { actUndo, actCut, actCopy, actPaste, actDelete })
            a->setEnabled(true);
    });

    ppUserItemRightMenu = new QMenu(this);
    ppUserItemRightMenu->setObjectName(QStringLiteral("ppUserItemRightMenu"));
    miSendMessage = ppUserItemRightMenu->addAction(QStringLiteral("开始对话(&S)..."));
    miSendMessage->setObjectName(QStringLiteral("miSendMessage"));
    miSeeUserInformation = ppUserItemRightMenu->addAction(QStringLiteral("查看资料(&T)..."));
    miSeeUserInformation->setObjectName(QStringLiteral("miSeeUserInformation"));
    // Gives the login kept in the item's UserRole, not the name shown, and an empty string unless
    // exactly one row is selected. Both menu commands do nothing on the empty string.
    auto selectedLogin = [this]() -> std::string {
        const auto items = lvReceivers->selectedItems();
        return items.size() == 1 ? items.front()->data(Qt::UserRole).toString().toStdString() : std::string();
    };
    connect(miSendMessage, &QAction::triggered, this, [this, selectedLogin] {
        const std::string login = selectedLogin();
        if (login.empty())
            return;
        TTalvaneClient* client = SmsClient();
        // Logins are compared without case, so picking oneself is refused even when the login was
        // written differently.
        if (client && SameNoCase(login, client->Session().LoginName())) {
            Notice(WindowText(languageFile_, "TMainForm", "StrCannotTalkSelf", "对不起，不可以和自己对话!"));
            return;
        }
        if (auto& open = MessageWindowsHost().OpenTalkingForm)
            open(login);
    });
    connect(miSeeUserInformation, &QAction::triggered, this, [selectedLogin] {
        const std::string login = selectedLogin();
        if (auto& show = MessageWindowsHost().ShowUserInformation; show && !login.empty())
            show(login);
    });
    // The menu's own texts come from the same section as the window's.
    ui::TTalvaneSkinForm::LoadLanguage(languageFile_);
}

void TSMSForm::PopupReceiver(const QPoint& at)
{
    // Both items only for exactly one receiver.
    const bool one = lvReceivers->selectedItems().size() == 1;
    miSendMessage->setVisible(one);
    miSeeUserInformation->setVisible(one);
    if (one)
        ppUserItemRightMenu->popup(lvReceivers->viewport()->mapToGlobal(at));
}

void TSMSForm::PrintView() { printer_->Print(windowTitle()); }

// The button works as a switch: a click while the picker is open deletes it, otherwise a new one
// is opened with the current receivers.
void TSMSForm::ToggleUserPicker()
{
    if (picker_) {
        delete picker_.data();
        return;
    }
    auto& open = MessageWindowsHost().OpenUserPicker;
    if (!open) {
        ui::NotBuiltYet("windows", "user picker (multi-send)", true, this);
        return;
    }
    QPointer<TSMSForm> self(this);
    // The picker answers later, possibly after this window is gone, so the callback checks first.
    picker_ = open(this, receivers_, [self](const std::vector<std::string>& logins) {
        if (self)
            self->SetReceivers(logins);
    });
}

// A non-empty list turns multi-send on; an empty one turns it off and leaves the window in number
// mode, even if it was opened for a user before.
void TSMSForm::SetReceivers(const std::vector<std::string>& logins)
{
    // UpdateSMSFormsUser hands the window's own list back to rebuild the rows, so logins may be
    // receivers_ itself; clearing receivers_ before this copy could lose the list.
    receivers_ = logins;
    multiSend_ = !logins.empty();
    if (multiSend_) {
        pnlUsers->setFixedWidth(200);
        pnlUsers->show();
        pnlMobile->hide();
        FillReceivers();
    } else {
        pnlUsers->setFixedWidth(0);
        pnlUsers->hide();
        lvReceivers->clear();
        // SetDestination runs Relayout itself, so this branch returns without a second pass.
        // multiSend_ is already false by now, which lets SetDestination show the number field.
        SetDestination("");
        return;
    }
    Relayout();
}

// Rebuilds the rows and the counter from receivers_. It does not change the list itself.
void TSMSForm::FillReceivers()
{
    // Only the receivers the client has a record of are listed; kept in the order picked.
    std::vector<TPickedReceiver> picked;
    const QString mine = SmsClient() ? SmsQ(SmsClient()->Session().LoginName()) : QString();
    lvReceivers->clear();
    for (const std::string& login : receivers_) {
        // A login without a record gets no row, but it still enters picked with Known false, so
        // the counter is given the whole selection.
        TPickedReceiver r;
        r.Login = login;
        if (TTalvaneUser* user = FindMessageUser(login)) {
            r.Known = true;
            r.Mobile = user->Mobile;
            r.ShownName = user->GetShowName();
            // A hidden user counts as offline here, so the grey head does not give the hiding
            // away.
            r.Online = user->LoginState != stOffline && user->LoginState != stHidden;
            // A head in the list stands still, as in the contact list.
            QImage head = ui::ReadHeadPicture(user->GetHeadImageFileName());
            // A missing or unreadable picture is replaced by the default head, which is greyed for
            // offline users just like a real one.
            if (head.isNull())
                head.load(SmsQ(GetProgramFolder() + "Images/Small/DefaultHeadImage_48.bmp"));
            if (!head.isNull() && !r.Online) {
                head = head.convertToFormat(QImage::Format_RGB32);
                ui::ConvertBitmapToGray(head);
            }
            // Passing the list as parent both inserts the row and makes the list its owner, so the
            // clear above deletes old rows.
            auto* item = new QListWidgetItem(SmsQ(ShowNameOf(*user)), lvReceivers);
            item->setData(Qt::UserRole, SmsQ(login));
            item->setToolTip(SmsQ(login));
            if (!head.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(head.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
        }
        picked.push_back(std::move(r));
    }
    lblTeamMemberCount->setText(SmsQ(ReceiverCounter(Text("StrRever"), picked)));
}

TSMSForm::~TSMSForm()
{
    // Once removed from Forms the window can no longer be matched by ShowSMSResult, so a result
    // that arrives later does not reach a deleted window.
    Forms().Remove(this);
    SentShortMessages().Forget(this);
}

// A key missing from the language file gives an empty string, not an error.
std::string TSMSForm::Text(const char* key) const { return WindowText(languageFile_, "TSMSForm", key, ""); }

void TSMSForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // This general caption is replaced by Relayout with the title of the mode; it stays in place
    // when the destination has no user record.
    setWindowTitle(SmsQ(Text("SMSFormCaption")));
    SetCustomCaption(windowTitle());
}

void TSMSForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // A call before the client panel exists ends with the base class's part.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btSend->ApplySkinColor(color);
    spbMultiSend->ApplySkinColor(color);
}

// The window has three modes: multi-send, number mode (blank destination) and a single user.
// Multi-send wins over whatever destination_ still holds.
bool TSMSForm::NumberMode() const { return !multiSend_ && Trimmed(destination_).empty(); }

// The name put in headers and in the signature: the own show name, the login name while there is
// no user record, and empty without a client.
std::string TSMSForm::OwnName() const
{
    TTalvaneClient* client = SmsClient();
    if (!client)
        return {};
    if (TTalvaneUser* me = client->Session().MyUser())
        return ShowNameOf(*me);
    return client->Session().LoginName();
}

void TSMSForm::SetDestination(const std::string& login)
{
    destination_ = login;
    // A real login ends multi-send. An empty one leaves the flag alone, so SetReceivers has to
    // clear it before it calls here.
    if (!login.empty())
        multiSend_ = false;
    pnlMobile->setVisible(NumberMode());
    // When the record exists but has no show name yet, its information is requested.
    // UpdateSMSFormsUser can later set the same destination again to show the name.
    if (!NumberMode())
        if (TTalvaneClient* client = SmsClient())
            if (TTalvaneUser* user = FindMessageUser(login); user && user->GetShowName().empty())
                client->Users().GetUserInformation(login, false);
    Relayout();
}

// Recomputes the title, the destination line, the hint and the enabled state from the current mode
// and login. It can be called repeatedly, and eventFilter does so when the label is resized.
void TSMSForm::Relayout()
{
    TTalvaneClient* client = SmsClient();
    // The tool tip holds the uncut text of the last pass, while the label may hold a shortened
    // one. A destination without a user record keeps this text.
    std::string text = lblDest->toolTip().toStdString();
    if (multiSend_) {
        text = Text("StrMTelMsgTeamSendType");
        setWindowTitle(SmsQ(Text("StrTeamSendMTelMsg")));
    } else if (NumberMode()) {
        text = Text("StrPlaseRevMTel");
        setWindowTitle(SmsQ(Text("StrMTelMsg")));
    } else if (TTalvaneUser* user = FindMessageUser(destination_)) {
        const std::string name = ShowNameOf(*user);
        // A user on leave is shown with the leave message if there is one. Otherwise the remainder
        // keeps the index within the first three names: a state of 4 would read entry 1.
        const std::string state = user->LoginState == stLeave && !user->LeaveMessage.empty()
            ? user->LeaveMessage.str()
            : ClientTexts().StateNames[user->LoginState % 3];
        text = Text("StrSendTo") + ": " + name + "(" + state + ")";
        if (!user->Watchword.empty())
            text += " - " + user->Watchword;
        setWindowTitle(SmsQ(name + " - " + Text("StrMTelMsg")));
    }
    SetCustomCaption(windowTitle());
    // Being connected is not enough: without the own user record the input, the number field and
    // the button stay disabled and the hint is shown.
    const bool loggedIn = client && client->Session().MyUser();
    pnlHint->setVisible(!loggedIn);
    if (!loggedIn)
        LblHint->setText(SmsQ(Text("StrCannotSendMsg") + "“" + ClientTexts().StateNames[stOffline] + "”"));
    RichEdInputer->setEnabled(loggedIn);
    edMobiles->setEnabled(loggedIn);
    btSend->setEnabled(loggedIn);
    // Stored before the cutting below, because the next pass starts from it and the user can still
    // read the whole text there.
    lblDest->setToolTip(SmsQ(text));
    const QFontMetrics fm(lblDest->font());
    QString shown = SmsQ(text);
    // The floor of 60 pixels leaves room for some text even when the label reports a very small
    // width.
    const int room = std::max(60, lblDest->width());
    // Takes one character of text off per pass: "abcd" becomes "abc...", then "ab...", "a..." and
    // at worst "...". That last form has three characters, so the size test ends the loop however
    // narrow the label is.
    while (fm.horizontalAdvance(shown) > room && shown.size() >= 4) {
        if (shown.endsWith(QStringLiteral("...")))
            shown.chop(3);
        shown.chop(1);
        shown += QStringLiteral("...");
    }
    lblDest->setText(shown);
}

void TSMSForm::InputChanged()
{
    // The input takes at most 260 characters; the count shown is of what it kept.
    if (RichEdInputer->toPlainText().size() > int(kSMSInputLimit)) {
        // Without the blocker setPlainText would emit textChanged and enter this method again. It
        // also puts the cursor at the start and clears the undo history, so the cursor is moved
        // back to the end.
        const QSignalBlocker block(RichEdInputer);
        RichEdInputer->setPlainText(RichEdInputer->toPlainText().left(int(kSMSInputLimit)));
        RichEdInputer->moveCursor(QTextCursor::End);
    }
    const std::string input = RichEdInputer->toPlainText().toStdString();
    // Input of nothing but white space counts as empty, as it does in Send after trimming.
    if (Trimmed(input).empty()) {
        lblSMSState->setText(SmsQ(Text("StrFitoutSendMsg")));
        return;
    }
    // The signature takes up room in the messages, so it goes into the count. It is built in the
    // same way as the one Send gives to SplitShortMessage.
    const std::string signature = ShortMessageSignature(OwnName(), Text("StrDirectnessRev"));
    lblSMSState->setText(SmsQ(FillPercent(Text("StrSendToXMgs"), { std::to_string(ShortMessagePartCount(input, signature)) })));
}

bool TSMSForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblDest && event->type() == QEvent::Resize)
        Relayout();
    if (watched == RichEdInputer && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Read from the host at each key press, so a change of the setting made in another
            // window takes effect at once.
            const bool ctrlSends = MessageWindowsHost().CtrlEnterSendMessage && MessageWindowsHost().CtrlEnterSendMessage();
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            // Sends when the Ctrl state matches the setting: with Enter sending, Enter sends and
            // Ctrl+Enter goes on to the editor; with Ctrl+Enter sending it is the other way round.
            // Shift is not looked at, so Shift+Enter counts as Enter.
            if (ctrl == ctrlSends) {
                Send();
                return true;
            }
        }
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

void TSMSForm::Notice(const std::string& text)
{
    ui::ShowMessageBox(this, WindowText(languageFile_, "TMainForm", "StrHint", "提示"), text);
}

// The checks run in a fixed order: pace, length, numbers. When one of them fails the method
// returns with the typed text still in place; after them the input is cleared, even if the text
// turns out to be empty.
void TSMSForm::Send()
{
    TTalvaneClient* client = SmsClient();
    if (!client)
        return;
    const platform::Tick now = platform::GetTickCount64();
    // A send is also refused while parts of the previous one are still queued, so two sends cannot
    // mix in pending_. The refusal appears as a notice in the view, not as a message box.
    if (ShortMessageTooFast(now, lastSendTick_) || !pending_.empty()) {
        AppendBlock({ 0, Text("StrTooFast"), {}, false, false, false, {} });
        return;
    }
    const std::string text = Trimmed(RichEdInputer->toPlainText().toStdString());
    // The length is taken from the QString, in UTF-16 units and not UTF-8 bytes: a Chinese
    // character of three bytes counts as one.
    if (size_t(SmsQ(text).size()) > kSMSTextLimit) {
        Notice(Text("StrSorryMsgTooBig"));
        RichEdInputer->setFocus();
        return;
    }
    std::vector<std::string> numbers;
    if (NumberMode()) {
        // The trimmed numbers are written back, so the field shows exactly what is checked and
        // split below.
        edMobiles->setText(edMobiles->text().trimmed());
        switch (CheckMobileNumbers(edMobiles->text().toStdString())) {
        case TNumbersCheck::Empty:
            Notice(Text("StrPlaseWriteTelNum"));
            return;
        case TNumbersCheck::NotDigits:
            Notice(Text("StrTelNumMustNum"));
            return;
        case TNumbersCheck::Ok:
            numbers = SplitMobileNumbers(edMobiles->text().toStdString());
            break;
        }
    }
    // Whatever happens next, the input starts empty again.
    {
        // The signal is blocked so that the state line is refreshed once, by the InputChanged call
        // below.
        const QSignalBlocker block(RichEdInputer);
        RichEdInputer->clear();
    }
    InputChanged();
    RichEdInputer->setFocus();
    // Returns before lastSendTick_ is set, so an empty attempt does not make the next real one too
    // fast.
    if (text.empty()) {
        Notice(Text("StrMsgCannotEmpty"));
        return;
    }
    const std::vector<std::string> parts = SplitShortMessage(text, ShortMessageSignature(OwnName(), Text("StrDirectnessRev")));
    // Holds the time at which Send began and is set once per send, not per part; the gaps between
    // parts are the timer's business.
    lastSendTick_ = now;
    // Parts are the outer loop, so every target gets part 1 before anyone gets part 2. Two numbers
    // A and B with two parts queue as A1, B1, A2, B2; with 200 ms between them the last leaves
    // about 600 ms after the first.
    for (const std::string& part : parts) {
        if (multiSend_) {
            std::vector<TPickedReceiver> picked;
            for (const std::string& login : receivers_) {
                TPickedReceiver r;
                r.Login = login;
                if (TTalvaneUser* user = FindMessageUser(login)) {
                    r.Known = true;
                    r.Mobile = user->Mobile;
                    r.ShownName = user->GetShowName();
                }
                picked.push_back(std::move(r));
            }
            // Targets already in the plan are queued for this part even when the plan says
            // Stopped; the parts after it are not queued at all.
            const TMultiSendPlan plan = MultiSendTargets(picked);
            for (const TShortMessageTarget& t : plan.Targets)
                pending_.push_back({ t.Number, t.Receiver, t.ReceiverName, part });
            if (plan.Stopped)
                break;
        } else if (NumberMode()) {
            // A typed number has no user behind it, so it serves as the number, the receiver and
            // the name shown.
            for (const std::string& number : numbers)
                pending_.push_back({ number, number, number, part });
        } else {
            TTalvaneUser* user = FindMessageUser(destination_);
            if (!user)
                break;
            // The login is what the history is keyed by, while the mobile number from the record
            // is where the message goes.
            pending_.push_back({ Trimmed(user->Mobile), user->LoginName, ShowNameOf(*user), part });
        }
    }
    // The first entry goes out at once; the timer starts from there if more are waiting.
    SendNext();
}

// Sends the entry at the front of pending_ and starts the timer while more remain. With an empty
// queue or no client it returns without starting the timer.
void TSMSForm::SendNext()
{
    TTalvaneClient* client = SmsClient();
    if (pending_.empty() || !client)
        return;
    // A copy, because pop_front destroys the queued entry while its fields are still needed below.
    const TPendingSend next = pending_.front();
    pending_.pop_front();
    TShortMessage m;
    m.Sender = client->Session().LoginName();
    m.SenderName = OwnName();
    m.Receiver = next.Receiver;
    m.ReceiverName = next.ReceiverName;
    m.Text = next.Part;
    m.SendTime = Now();
    m.ToNumber = NumberMode();
    m.Window = this;
    // Registered before sending, because the id has to travel with the message. The same id names
    // the block in the view, which is how the result finds both.
    const uint32_t id = SentShortMessages().Add(m, platform::GetTickCount64());
    try {
        client->Services().SendSMS(next.Number, next.Part, id);
        // Added once SendSMS has returned without throwing, so a refused part leaves no block
        // waiting for a result.
        AppendBlock({ id, m.SenderName + " -> " + m.ReceiverName + " " + HeaderTime(m.SendTime, Now()) + ":", m.Text, true, true,
            false, {} });
    } catch (const std::exception& e) {
        // The refusal is told; the other parts are still tried.
        SentShortMessages().Take(id);
        Notice(e.what());
    }
    // Messages of one send go 200 ms apart.
    if (!pending_.empty())
        pace_.start(int(kSMSPauseMs));
}

// Adds the block to blocks_ and drops the oldest ones beyond kMaxBlocks. The web view just gets
// the new block appended, while the text browser is drawn again in full. Printing and saving read
// blocks_, so they no longer contain dropped blocks.
void TSMSForm::AppendBlock(TBlock block)
{
    blocks_.push_back(std::move(block));
    while (blocks_.size() > kMaxBlocks)
        blocks_.pop_front();
    if (web_.Append)
        web_.Append(BlockHtml(blocks_.back()));
    else
        Render();
}

// Turns the waiting mark of one block into success or failure. If the block has already been
// dropped from blocks_, nothing is changed.
void TSMSForm::MarkResult(uint32_t messageID, int32_t code)
{
    for (TBlock& b : blocks_)
        if (b.MessageID == messageID) {
            const TSMSResultMark mark = ShortMessageResultMark(code, Text("StrTelNumError"));
            b.Waiting = false;
            b.Failed = !mark.Ok;
            b.State = mark.StateText;
            if (web_.Run) {
                // Only the marked block is written again, as the program's own markup.
                const std::string id = "SMSBlock_" + std::to_string(messageID);
                // JSON does the quoting, so quotes and line breaks in the message cannot end the
                // script's string: id="SMSBlock_7" travels as id=\"SMSBlock_7\". A QJsonDocument
                // holds an array or an object at the top, so the string is wrapped in an array and
                // the script reads h[0].
                const QString html = QString::fromUtf8(QJsonDocument(QJsonArray { SmsQ(BlockHtml(b)) }).toJson(QJsonDocument::Compact));
                // The replacement carries the same element id, so the block can be found again. A
                // block no longer on the page is skipped by the script's own test.
                web_.Run("(function (h) { var e = document.getElementById('" + id + "'); if (e) e.outerHTML = h[0]; })("
                        + html.toStdString() + ");",
                    {});
            } else {
                Render();
            }
            return;
        }
}

// The one place where a block becomes markup; appending, rewriting, drawing, printing and saving
// all get their HTML from here, so they agree.
std::string TSMSForm::BlockHtml(const TBlock& b) const
{
    const bool links = MessageWindowsHost().AllowURL && MessageWindowsHost().AllowURL();
    std::string html;
    {
        // Blue for own messages, green for received ones; grey for a line with neither text nor id
        // that is not the user's own, such as the too-fast notice.
        const char* color = b.Own ? "#0000FF" : "#009900";
        if (b.Text.empty() && !b.MessageID && !b.Own) // a notice of the window itself
            color = "#686868";
        // The header holds names chosen by other users, so it goes through TextToHtml just as the
        // message text does.
        html += std::string("<div style=\"padding-bottom:2px; padding-top:2px; color:") + color + "\">"
            + TextToHtml(b.Header, links);
        // Received messages and notices have no result to wait for, so they carry no mark.
        if (b.Own && b.MessageID) {
            const char* mark = b.Waiting ? "…" : b.Failed ? "✗" : "✓";
            const char* markColor = b.Waiting ? "#686868" : b.Failed ? "#CC0000" : "#009900";
            html += std::string(" <span style=\"color:") + markColor + "\">" + mark + "</span>";
            if (!b.State.empty())
                html += "<span style=\"color:#CC0000\">" + HtmlText(b.State) + "</span>";
        }
        html += "</div>";
        if (!b.Text.empty())
            html += "<div style=\"padding-left:9px; padding-bottom:2px; color:#000000; font-size:9pt\">"
                + TextToHtml(b.Text, links) + " </div>";
    }
    // A sent part has an id: its result rewrites it.
    if (b.MessageID)
        return "<div id=\"SMSBlock_" + std::to_string(b.MessageID) + "\">" + html + "</div>";
    // Without an id there is no wrapper element, and so nothing for MarkResult to address.
    return html;
}

std::string TSMSForm::ViewHtml() const
{
    std::string html;
    for (const TBlock& b : blocks_)
        html += BlockHtml(b);
    return html;
}

void TSMSForm::Render()
{
    if (!textView_)
        return;
    textView_->setHtml(SmsQ(ViewHtml()));
    // Replacing the document loses the scroll position, so the newest block is brought back into
    // view. The maximum has to be read after setHtml, since it depends on the new content.
    textView_->verticalScrollBar()->setValue(textView_->verticalScrollBar()->maximum());
}

// Shows received messages and stores each in the history as it goes. Without a client, or in a
// multi-send window, it returns before doing either.
void TSMSForm::ShowUnreadSMS(const std::vector<TReceivedShortMessage>& messages)
{
    TTalvaneClient* client = SmsClient();
    if (!client || multiSend_)
        return;
    const std::string ownName = OwnName();
    for (const TReceivedShortMessage& r : messages) {
        // A blank login means the message came from a plain phone number, which then stands in for
        // the sender. With Login empty and Mobile "123", the sender is "123" and the message is
        // stored under the mobile kind.
        const bool fromFriend = !Trimmed(r.Login).empty();
        const std::string sender = fromFriend ? r.Login : r.Mobile;
        std::string senderName = sender;
        if (fromFriend)
            if (TTalvaneUser* user = FindMessageUser(sender))
                senderName = ShowNameOf(*user);
        AppendBlock({ 0, senderName + " -> " + ownName + " " + HeaderTime(r.Time, Now()) + ":", r.Text, false, false, false, {} });
        // Just the five fields Store reads are filled in. The receiver is stored by login name,
        // while the header above shows the display name.
        TShortMessage stored;
        stored.Sender = sender;
        stored.Receiver = client->Session().LoginName();
        stored.Text = r.Text;
        stored.SendTime = r.Time;
        stored.ToNumber = !fromFriend;
        Store(stored);
    }
}

// Lets a text document strip the markup, so the text file has the same blocks and marks as the
// view.
std::string TSMSForm::ViewText() const
{
    QTextDocument document;
    document.setHtml(SmsQ(ViewHtml()));
    return document.toPlainText().toStdString();
}

std::string TSMSForm::ProposedSaveName(bool asHtml) const
{
    // The caption may hold a peer's name: nothing in it may leave the chosen folder.
    std::string name = windowTitle().toStdString() + "_" + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    // "A/B:C" becomes "A_B_C". The cast matters: where char is signed, the bytes of Chinese UTF-8
    // text are negative, would compare below a space and be replaced too.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < ' ')
            c = '_';
    return name + (asHtml ? ".Html" : ".TXT");
}

// Writes to file + ".tmp" and renames it at the end, so an existing file of the chosen name stays
// whole if the writing fails. Returns false with the reason in error; error may be null.
bool TSMSForm::SaveView(const std::string& file, bool asHtml, std::string* error)
{
    namespace fs = std::filesystem;
    // Shared exit for each failure. The error_code form of remove does not throw, so a temporary
    // file that was never created does no harm.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        std::error_code ec;
        fs::remove(fs::path(file + ".tmp"), ec);
        return false;
    };
    const fs::path temporary(file + ".tmp");
    {
        // The enclosing braces close the stream before the rename; Windows would not normally
        // rename a file that is still open. Binary mode keeps the bytes as converted.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail("cannot write " + temporary.string());
        // One line of GBK text, as the system's text files are.
        std::string body = asHtml ? ViewHtml() : ViewText();
        // "a\nb" is written as "a b". In HTML a line break between words shows as a space anyway.
        std::replace(body.begin(), body.end(), '\n', ' ');
        out << platform::Utf8ToGbkLenient(body);
        // Pushes the buffered bytes out now, so a full disk shows in the test below and not
        // unnoticed when the stream closes.
        out.flush();
        if (!out)
            return fail("writing " + temporary.string() + " failed");
    }
    std::error_code ec;
    // Only a complete file takes the chosen name.
    fs::rename(temporary, fs::path(file), ec);
    if (ec)
        return fail(ec.message());
    return true;
}

void TSMSForm::Save(bool asHtml)
{
    // The answer may come long after this method has returned, when the window may be gone. An
    // empty name means the user chose nothing.
    QPointer<TSMSForm> self(this);
    auto answer = [self, asHtml](const std::string& file) {
        if (!self || file.empty())
            return;
        std::string error;
        if (!self->SaveView(file, asHtml, &error))
            self->Notice(error);
    };
    const std::string proposed = ProposedSaveName(asHtml);
    // A host hook replaces the dialog below; both ways end in the same answer callback.
    if (auto& choose = MessageWindowsHost().ChooseSaveFile) {
        choose(this, proposed, answer);
        return;
    }
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(SmsQ(proposed));
    connect(dialog, &QFileDialog::fileSelected, this, [answer](const QString& f) { answer(f.toStdString()); });
    // open returns at once, so the file is written later from fileSelected. Cancelling emits no
    // such signal, and the dialog deletes itself when it closes.
    dialog->open();
}

// Typed numbers and multi-sends belong to no single user, so both open the manager at its
// short-message node.
void TSMSForm::ShowHistory()
{
    TMessagesManagerForm* manager = ShowMessagesManager();
    if (manager)
        manager->SelectUser(NumberMode() || multiSend_ ? std::string("<SMS>") : destination_);
}

// ---- the unit's functions ----

TSMSForm* FindSMSForm(const std::string& login)
{
    // Multi-send windows are passed over, since their destination may be left from before. An
    // empty login finds a window in number mode.
    for (TSMSForm* f : Forms())
        if (!f->MultiSend() && SameNoCase(f->Destination(), login))
            return f;
    return nullptr;
}

// Keeps to one window per destination: an existing one is returned, raised if asked and otherwise
// left as it is. A new window that is not to come to the front is shown minimized.
TSMSForm* OpenSMSForm(const std::string& login, bool bringToFront)
{
    if (TSMSForm* f = FindSMSForm(login)) {
        if (bringToFront) {
            f->showNormal();
            f->raise();
            f->activateWindow();
        }
        return f;
    }
    const QRect area = MessageWindowsWorkArea();
    // Must be taken before the new window is made: the constructor adds itself to Forms, and
    // back() would then be the new window.
    TSMSForm* last = Forms().empty() ? nullptr : Forms().back();
    auto& owner = MessageWindowsHost().MainWindow;
    auto* form = new TSMSForm(owner ? owner() : nullptr);
    form->SetDestination(login);
    if (last) {
        // Cascades 20 pixels down and right from the last window, and starts over at the top left
        // when the whole frame does not fit. On an area 1024 wide, a last window at x = 600 gives
        // 620 + 460 = 1080, so the new one moves to the corner.
        QRect r(last->pos() + QPoint(20, 20), form->size());
        if (!area.contains(r))
            r.moveTopLeft(area.topLeft());
        form->move(r.topLeft());
    } else {
        form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    if (bringToFront) {
        form->showNormal();
        form->raise();
        form->activateWindow();
    } else {
        form->showMinimized();
    }
    return form;
}

std::vector<TSMSForm*> SMSForms() { return Forms().All(); }

void ShowSMSResult(uint32_t messageID, int32_t code)
{
    // Taking the record removes it, so a repeated result for the same id, or one for an unknown
    // id, ends here.
    std::optional<TShortMessage> m = SentShortMessages().Take(messageID);
    if (!m)
        return;
    for (TSMSForm* f : Forms())
        if (f == m->Window)
            f->MarkResult(messageID, code);
    // Stored whatever the code: the history shows what was tried.
    Store(*m);
}

void CloseAllSMSForms()
{
    Forms().DeleteAll(ui::TCloseOrder::OldestFirst);
}

// Disables the client panel as a whole. The menu bar lies outside it, so history, saving and
// printing stay within reach while disconnected. Relayout then sets the hint and the inputs from
// the login state.
void SetSMSFormsConnected(bool connected)
{
    for (TSMSForm* f : Forms()) {
        f->pnlClient->setEnabled(connected);
        f->Relayout();
    }
}

void ApplySMSFormsSkinColor(ui::TColor color) { Forms().ApplySkinColor(color); }

void SetSMSFormsSkinName(const std::string& skinName)
{
    // The colour is applied again after the skin is set, if the main form has one; otherwise the
    // windows keep what the skin gives them.
    Forms().SetSkinName(ui::DialogSkinName(skinName), [](TSMSForm& f) {
        if (auto color = ui::MainFormLook().UIMainColor)
            f.ApplySkinColor(*color);
    });
}

// Brings windows up to date after a user's data changed by setting the same receivers or
// destination again, which rebuilds the rows, title and state text.
void UpdateSMSFormsUser(const std::string& login)
{
    // Walks a copy of the list from the newest window to the oldest, so the loop does not depend
    // on the registry staying unchanged.
    const std::vector<TSMSForm*> forms = Forms().All();
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        TSMSForm* f = *it;
        if (f->MultiSend()) {
            const auto& picked = f->Receivers();
            if (std::any_of(picked.begin(), picked.end(), [&](const std::string& r) { return SameNoCase(r, login); }))
                f->SetReceivers(picked);
        } else if (!f->Destination().empty() && f->Destination() == login) {
            f->SetDestination(login);
        }
    }
}

} // namespace talvane::windows
