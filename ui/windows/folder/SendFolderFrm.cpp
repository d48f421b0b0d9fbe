/*
 * Builds a list of folders and files, offers it to the chosen recipients as one transfer and
 * follows how each of them gets on. The state lives in list_ (what to send) and recipients_ (who
 * and how far); the two trees are drawn from them and matched by index, so widget order must stay
 * equal to model order. Sending flattens the list, creates the transfer, sets its callbacks and
 * only then sends the listing; the callbacks run through RecipientEvent and Progress, which update
 * the table, rows, gauges and buttons. Dialogs, scans and prompts answer later, so their callbacks
 * check a QPointer to the window first.
 */
#include "ui/windows/folder/SendFolderFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/users/TalvaneUser.h"
#include "core/common/TalvaneUtils.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/folder/FolderPrompts.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QMoveEvent>
#include <QUrl>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

constexpr const char* kSendSection = "TSendFolderForm";

// The caption is decoded as UTF-8 because the literals passed in are Chinese, while object names
// are plain Latin-1. The height is fixed and only the width varies; the parent owns the button.
ui::TTalvaneButton* SendButton(const char* name, const char* caption, QWidget* parent, int width = 88)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 23);
    return b;
}

// Looks among the known users first and then in the friends list. An empty result means neither
// knows the login, and leaves the choice of a shown name to the caller.
std::optional<std::string> KnownShownName(TTalvaneClient& client, const std::string& login)
{
    if (TTalvaneUser* u = client.Users().FindUser(login))
        return u->GetShowName();
    // Logged out (the window closes at logout; previews): a friend the client still lists.
    if (TTalvaneUser* u = client.Contacts().Friends().Find(login))
        return u->GetShowName();
    return std::nullopt;
}

// Climbs from the item to its root and puts each index at the front, so the path reads from the
// root down: the second child of the third root gives [2, 1]. A null item gives an empty path.
// ItemAt does the reverse.
TNodePath SendPathOfItem(const QTreeWidgetItem* item)
{
    TNodePath at;
    for (; item; item = item->parent()) {
        const QTreeWidgetItem* parent = item->parent();
        // A root item has no parent to ask, so its index comes from the tree. The casts serve Qt's
        // non-const parameters; the lookup does not change the item.
        const int index = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))
                                 : item->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
        at.insert(at.begin(), static_cast<size_t>(index));
    }
    return at;
}

// Creates one item per node, in node order and depth first, which is what lets a path of indexes
// mean the same place in the tree and in list_. Skipping or sorting items here would make
// RemoveSelected take out the wrong entries. A null parent attaches to the tree itself; top is
// true for the roots only and affects just the text.
void AddSendItems(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<TSendNode>& nodes, bool top)
{
    // Looked up on the first call, when the application and its style already exist, and then
    // shared by the items of all send windows.
    static const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    static const QIcon file = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    for (const auto& n : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, QString::fromStdString(SendNodeText(n, top)));
        item->setIcon(0, n.IsFile ? file : folder);
        AddSendItems(item, tree, n.Children, false);
    }
}

// Built on first use. A window adds itself at the end of its constructor and removes itself in its
// destructor, so the pointers held here do not own anything.
ui::TOpenWindows<TSendFolderForm>& SendRegistry()
{
    static ui::TOpenWindows<TSendFolderForm> forms("folder", "send folder window: ");
    return forms;
}

} // namespace

// The pointers are borrowed: a window deletes itself after closing, so do not keep them beyond the
// current event.
std::vector<TSendFolderForm*> SendFolderForms() { return SendRegistry().All(); }

// Several of these keys do not appear as literals elsewhere here, because UsersSelectionChanged
// and RecipientEvent look texts up by a key they receive at run time. Do not drop a key just
// because a search in this file finds no other use.
std::vector<std::string> TSendFolderForm::TextKeys()
{
    return { "SendFolderFormCaption", "StrHit", "StrConfirmClose", "StrPleaseSetAUser", "StrCompleted", "StrWaitAccept",
        "StrCanced", "StrLoadingFolder", "StrPleaseSelectFile", "StrPleaseSelectFiles", "StrSenderEmpty", "StrReceiverEmpty",
        "StrConnecting", "StrStopped", "StrTransmiteCompleted", "StrAllTransmiteCompleted", "StrPleaseCloseWindow",
        "StrTransmitted", "StrSendFile", "StrConnected", "StrDecline", "StrConfirmCancel" };
}

TSendFolderForm::TSendFolderForm(TTalvaneClient& client, QWidget* owner)
    : TFolderForm(owner, kSendSection, "SendFolderFormCaption")
    , client_(client)
{
    setObjectName(QStringLiteral("SendFolderForm"));
    // Closing deletes the window, whereas hiding it to the tray keeps it and its transfer. Code
    // that answers later must hold a QPointer, not a plain pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps it a window of its own even when an owner is given; a plain child widget would be
    // drawn inside the owner.
    setWindowFlag(Qt::Window);
    setAcceptDrops(true);
    SetSizeable(false);
    setWindowTitle(QStringLiteral("发送文件夹"));

    auto* box = MakeFolderPanel(QMargins(8, 6, 8, 8));

    auto* lists = new QHBoxLayout();
    gbFiles = new QGroupBox(QStringLiteral("发送列表"), pnlClient);
    gbFiles->setObjectName(QStringLiteral("gbFiles"));
    auto* files = new QVBoxLayout(gbFiles);
    auto* fileButtons = new QHBoxLayout();
    btAddFolder = SendButton("btAddFolder", "添加文件夹", gbFiles);
    btAddFile = SendButton("btAddFile", "添加文件", gbFiles);
    btRemoveFolder = SendButton("btRemoveFolder", "移除", gbFiles, 60);
    // Nothing is selected yet. From here on ApplyButtons decides, called on each selection change.
    btRemoveFolder->setEnabled(false);
    fileButtons->addWidget(btAddFolder);
    fileButtons->addWidget(btAddFile);
    fileButtons->addWidget(btRemoveFolder);
    fileButtons->addStretch(1);
    files->addLayout(fileButtons);
    tvFiles = new QTreeWidget(gbFiles);
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    tvFiles->setHeaderHidden(true);
    // Several entries can be marked and removed in one go; RemoveSelected collects the paths of
    // all of them.
    tvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    tvFiles->setTextElideMode(Qt::ElideMiddle);
    files->addWidget(tvFiles, 1);
    lists->addWidget(gbFiles, 55);

    gbUsers = new QGroupBox(QStringLiteral("接收人"), pnlClient);
    gbUsers->setObjectName(QStringLiteral("gbUsers"));
    auto* users = new QVBoxLayout(gbUsers);
    auto* userButtons = new QHBoxLayout();
    btAddUser = SendButton("btAddUser", "选择接收人", gbUsers);
    userButtons->addWidget(btAddUser);
    userButtons->addStretch(1);
    users->addLayout(userButtons);
    lvUsers = new QTreeWidget(gbUsers);
    lvUsers->setObjectName(QStringLiteral("lvUsers"));
    lvUsers->setColumnCount(3);
    lvUsers->setHeaderLabels({ QStringLiteral("用户名"), QStringLiteral("昵称"), QStringLiteral("状态") });
    lvUsers->setRootIsDecorated(false);
    lvUsers->setColumnWidth(0, 68);
    lvUsers->setColumnWidth(1, 88);
    lvUsers->setColumnWidth(2, 88);
    lvUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    users->addWidget(lvUsers, 1);
    lists->addWidget(gbUsers, 45);
    box->addLayout(lists, 1);

    gbProgress = new QGroupBox(QStringLiteral("进度"), pnlClient);
    gbProgress->setObjectName(QStringLiteral("gbProgress"));
    auto* progress = new QGridLayout(gbProgress);
    lbOverall = new QLabel(QStringLiteral("总体:"), gbProgress);
    lbOverall->setObjectName(QStringLiteral("lbOverall"));
    lbCurrent = new QLabel(QStringLiteral("当前:"), gbProgress);
    lbCurrent->setObjectName(QStringLiteral("lbCurrent"));
    Gauge1 = FolderGauge("Gauge1", gbProgress);
    Gauge2 = FolderGauge("Gauge2", gbProgress);
    lblState = new QLabel(gbProgress);
    lblState->setObjectName(QStringLiteral("lblState"));
    // Paths are shown here, and Qt's automatic format could take a name containing tags for rich
    // text.
    lblState->setTextFormat(Qt::PlainText);
    lblState->setMinimumWidth(100);
    // The label's own width is ignored in the layout, so a long path is cut off instead of pushing
    // the window wider.
    lblState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblSpeed = new QLabel(gbProgress);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    lblSpeed->setTextFormat(Qt::PlainText);
    progress->addWidget(lbOverall, 0, 0);
    progress->addWidget(Gauge1, 0, 1);
    progress->addWidget(lbCurrent, 1, 0);
    progress->addWidget(Gauge2, 1, 1);
    progress->addWidget(lblState, 2, 0, 1, 2);
    progress->addWidget(lblSpeed, 3, 0, 1, 2);
    box->addWidget(gbProgress);

    auto* buttons = new QHBoxLayout();
    btSend = SendButton("btSend", "发送", pnlClient, 75);
    btCancel = SendButton("btCancel", "取消", pnlClient, 75);
    // There is no transfer to cancel at the start. This also matters to closeEvent, which reads
    // the buttons to decide whether to ask.
    btCancel->setEnabled(false);
    btHide = SendButton("btHide", "隐藏", pnlClient, 75);
    btOK = SendButton("btOK", "关闭", pnlClient, 75);
    buttons->addStretch(1);
    for (auto* b : { btSend, btCancel, btHide, btOK })
        buttons->addWidget(b);
    box->addLayout(buttons);

    ppFiles = new QMenu(this);
    ppFiles->setObjectName(QStringLiteral("ppFiles"));
    miAddFolder = ppFiles->addAction(QStringLiteral("添加文件夹"));
    miAddFolder->setObjectName(QStringLiteral("miAddFolder"));
    miAddFile = ppFiles->addAction(QStringLiteral("添加文件"));
    miAddFile->setObjectName(QStringLiteral("miAddFile"));
    miRemoveSelect = ppFiles->addAction(QStringLiteral("移除"));
    miRemoveSelect->setObjectName(QStringLiteral("miRemoveSelect"));
    ppUsers = new QMenu(this);
    ppUsers->setObjectName(QStringLiteral("ppUsers"));
    miSend = ppUsers->addAction(QStringLiteral("发送"));
    miSend->setObjectName(QStringLiteral("miSend"));
    miStop = ppUsers->addAction(QStringLiteral("停止"));
    miStop->setObjectName(QStringLiteral("miStop"));
    miTalk = ppUsers->addAction(QStringLiteral("交谈"));
    miTalk->setObjectName(QStringLiteral("miTalk"));

    connect(btAddFolder, &QAbstractButton::clicked, this, &TSendFolderForm::btAddFolderClick);
    connect(btAddFile, &QAbstractButton::clicked, this, &TSendFolderForm::btAddFileClick);
    connect(btRemoveFolder, &QAbstractButton::clicked, this, &TSendFolderForm::RemoveSelected);
    connect(btAddUser, &QAbstractButton::clicked, this, &TSendFolderForm::btAddUserClick);
    connect(btSend, &QAbstractButton::clicked, this, &TSendFolderForm::btSendClick);
    connect(btCancel, &QAbstractButton::clicked, this, &TSendFolderForm::btCancelClick);
    connect(btHide, &QAbstractButton::clicked, this, &TSendFolderForm::btHideClick);
    connect(btOK, &QAbstractButton::clicked, this, &QWidget::close);
    connect(miAddFolder, &QAction::triggered, this, &TSendFolderForm::btAddFolderClick);
    connect(miAddFile, &QAction::triggered, this, &TSendFolderForm::btAddFileClick);
    connect(miRemoveSelect, &QAction::triggered, this, &TSendFolderForm::RemoveSelected);
    connect(miSend, &QAction::triggered, this, &TSendFolderForm::miSendClick);
    connect(miStop, &QAction::triggered, this, &TSendFolderForm::miStopClick);
    connect(miTalk, &QAction::triggered, this, &TSendFolderForm::miTalkClick);
    connect(tvFiles, &QTreeWidget::itemSelectionChanged, this, &TSendFolderForm::FilesSelectionChanged);
    connect(lvUsers, &QTreeWidget::itemSelectionChanged, this, &TSendFolderForm::UsersSelectionChanged);
    connect(lvUsers, &QTreeWidget::itemDoubleClicked, this, [this] { miTalkClick(); });
    // The menu entries follow the buttons, so one set of rules in ApplyButtons governs both.
    connect(tvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        miAddFolder->setVisible(btAddFolder->isEnabled());
        miAddFile->setVisible(btAddFile->isEnabled());
        miRemoveSelect->setVisible(btRemoveFolder->isEnabled());
        ppFiles->popup(tvFiles->viewport()->mapToGlobal(at));
    });
    // The entries depend on the selected row, not on the point clicked. When none applies, no
    // empty menu pops up.
    connect(lvUsers, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto m = UsersMenu();
        miSend->setVisible(m.Send);
        miStop->setVisible(m.Stop);
        miTalk->setVisible(m.Talk);
        if (m.Send || m.Stop || m.Talk)
            ppUsers->popup(lvUsers->viewport()->mapToGlobal(at));
    });

    // 762 by 532 is the inner area; the margins are added on top. With margins of 4 on the left
    // and right, for example, the window becomes 770 wide.
    resize(762 + contentsMargins().left() + contentsMargins().right(), 532 + contentsMargins().top() + contentsMargins().bottom());
    std::optional<TFolderRect> last;
    // The newest open window is the starting point of the cascade; with none open, last stays
    // empty. This must run before Add below, or back() would return this very window.
    if (!SendRegistry().empty()) {
        const QWidget* p = SendRegistry().back();
        last = TFolderRect { p->x(), p->y(), p->width(), p->height() };
    }
    const TFolderRect r = CascadeFolderWindow(last, width(), height(), FolderWorkArea());
    move(r.Left, r.Top);
    SendRegistry().Add(this);
    TakeMainFormLook(*this);
}

TSendFolderForm::~TSendFolderForm()
{
    SendRegistry().Remove(this);
    scan_.reset();
    ClosePicker();
    // The QPointer to this window is not yet cleared while this destructor body runs, so the
    // callbacks' check would still let them in. The quiet mode removes the two callbacks that
    // ending a transfer could otherwise bring into a window being torn down.
    FreeTransfer(true);
    if (processing_)
        delete processing_.data();
}

TSelUserForm* TSendFolderForm::Picker() const { return picker_.data(); }
TProcessingForm* TSendFolderForm::Processing() const { return processing_.data(); }

std::vector<ui::TTalvaneButton*> TSendFolderForm::SkinnedButtons() const
{
    return { btAddFolder, btAddFile, btRemoveFolder, btAddUser, btSend, btCancel, btHide, btOK };
}

void TSendFolderForm::Hint(const std::string& key)
{
    ui::ShowMessageBox(this, Text("StrHit"), Text(key.c_str()), ui::TBoxIcon::Information);
}

// ---- the send list ----

void TSendFolderForm::btAddFolderClick()
{
    // The menu entry leads here too, and one scan runs at a time, so both conditions are checked
    // here and not left to the button alone.
    if (!btAddFolder->isEnabled() || Scanning())
        return;
    QPointer<TSendFolderForm> self(this);
    // The chooser answers later, perhaps after the window has gone. An empty folder counts as no
    // choice.
    auto answer = [self](const QString& folder) {
        if (self && !folder.isEmpty())
            self->AddFolders({ folder.toStdString() });
    };
    const QString caption = QString::fromStdString(Text("StrPleaseSelectFile"));
    // A chooser set by the host takes the place of the Qt dialog and gets the same answer
    // function, so both ways end in AddFolders.
    if (FolderWindowsHost().ChooseFolder) {
        FolderWindowsHost().ChooseFolder(this, caption, answer);
        return;
    }
    auto* dialog = new QFileDialog(this, caption);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this, answer);
    // open() returns at once and the choice arrives through fileSelected; a cancelled dialog sends
    // no such signal and the list stays as it was.
    dialog->open();
}

void TSendFolderForm::btAddFileClick()
{
    if (!btAddFile->isEnabled() || Scanning())
        return;
    QPointer<TSendFolderForm> self(this);
    auto answer = [self](const QStringList& files) {
        // Unlike folders, files are read directly in AddFiles, so this path needs no scan job and
        // no processing window.
        if (!self)
            return;
        std::vector<std::string> paths;
        for (const QString& f : files)
            paths.push_back(f.toStdString());
        self->AddFiles(paths);
    };
    const QString caption = QString::fromStdString(Text("StrPleaseSelectFiles"));
    if (FolderWindowsHost().ChooseFiles) {
        FolderWindowsHost().ChooseFiles(this, caption, answer);
        return;
    }
    auto* dialog = new QFileDialog(this, caption);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QFileDialog::filesSelected, this, answer);
    dialog->open();
}

// Hands the folders to a scan job and returns; ScanDone gets the results. Nothing happens for an
// empty list or while another scan runs, so a second request is dropped, not queued.
void TSendFolderForm::AddFolders(const std::vector<std::string>& folders)
{
    if (folders.empty() || Scanning())
        return;
    ShowProcessing();
    QPointer<TSendFolderForm> self(this);
    scan_ = std::make_unique<TFolderScanJob>(folders, [self](std::vector<std::optional<TSendNode>> results) {
        if (self)
            self->ScanDone(std::move(results));
    });
    // Comes after scan_ is set, so that the add, remove and send buttons are locked while the job
    // is at work.
    ApplyButtons();
}

void TSendFolderForm::ScanDone(std::vector<std::optional<TSendNode>> results)
{
    // The job is let go first; otherwise ApplyButtons below would still see a running scan and
    // keep the buttons locked.
    scan_.reset();
    HideProcessing();
    std::optional<TNodePath> select;
    size_t read = 0;
    for (auto& r : results)
        if (r) {
            // A folder that could not be read has an empty result and is passed over. Each placed
            // folder overwrites select, so the last readable one ends up selected. With three
            // folders and one unreadable, the log says 2 of 3.
            select = list_.PlaceFolder(std::move(*r)).At;
            ++read;
        }
    RebuildFiles(select);
    ApplyButtons();
    platform::Log(platform::LogLevel::Info, "folder",
        "folders read for sending: " + std::to_string(read) + " of " + std::to_string(results.size()));
}

void TSendFolderForm::AddFiles(const std::vector<std::string>& files)
{
    std::optional<TNodePath> select;
    // A path for which StatSendFile returns nothing is skipped without a message; the others are
    // still added, and the last one placed is selected.
    for (const auto& f : files)
        if (auto node = StatSendFile(f))
            select = list_.PlaceFile(std::move(*node)).At;
    RebuildFiles(select);
}

void TSendFolderForm::RemoveSelected()
{
    // The add button stands for "the list may be edited" here. ApplyButtons turns it off during a
    // scan, so nothing can be removed then.
    if (!btAddFolder->isEnabled())
        return;
    // The paths are collected before anything is removed, since a removal shifts the indexes
    // behind it: once [1] is gone, the old [2] is [1].
    std::vector<TNodePath> nodes;
    for (QTreeWidgetItem* item : tvFiles->selectedItems())
        nodes.push_back(SendPathOfItem(item));
    list_.Remove(std::move(nodes));
    RebuildFiles(std::nullopt);
}

// Follows the indexes down from the roots: [2, 1] is the second child of the third root. An empty
// path, or an index with no item behind it, gives null, so callers must test the result.
QTreeWidgetItem* TSendFolderForm::ItemAt(const TNodePath& at) const
{
    QTreeWidgetItem* item = nullptr;
    for (size_t i : at) {
        const int n = static_cast<int>(i);
        item = item ? item->child(n) : tvFiles->topLevelItem(n);
        if (!item)
            return nullptr;
    }
    return item;
}

// Draws the whole tree anew from list_. Earlier item pointers become invalid and the selection is
// lost, which is why the entry to select is given as a path and looked up only after the items
// exist.
void TSendFolderForm::RebuildFiles(const std::optional<TNodePath>& select)
{
    tvFiles->clear();
    AddSendItems(nullptr, tvFiles, list_.Roots(), true);
    if (select)
        if (QTreeWidgetItem* item = ItemAt(*select)) {
            tvFiles->setCurrentItem(item);
            tvFiles->scrollToItem(item);
        }
    ApplyButtons();
}

void TSendFolderForm::FilesSelectionChanged() { ApplyButtons(); }

void TSendFolderForm::ShowProcessing()
{
    if (!processing_)
        processing_ = new TProcessingForm(this);
    processing_->SetText(QString::fromStdString(Text("StrLoadingFolder")));
    processing_->show();
    processing_->raise();
}

void TSendFolderForm::HideProcessing()
{
    if (processing_)
        processing_->deleteLater();
    // deleteLater leaves the old window alive until control is back in the event loop. Clearing
    // the pointer now makes the next ShowProcessing create a new window instead of reusing the
    // dying one.
    processing_ = nullptr;
}

void TSendFolderForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the presence of URLs is tested here; whether they are local files or folders is sorted
    // out at the drop.
    if (btAddFolder->isEnabled() && !Scanning() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TSendFolderForm::dropEvent(QDropEvent* event)
{
    // Tested again because the state may have changed since the drag entered the window.
    if (!btAddFolder->isEnabled() || Scanning())
        return;
    std::vector<std::string> folders, files;
    const auto urls = event->mimeData()->urls();
    // From the last to the first, as they were dropped.
    for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
        if (!it->isLocalFile())
            continue;
        const QFileInfo info(it->toLocalFile());
        if (info.isDir())
            folders.push_back(info.absoluteFilePath().toStdString());
        else if (info.isFile())
            files.push_back(info.absoluteFilePath().toStdString());
    }
    event->acceptProposedAction();
    // Files enter the list at once, while folders follow when their scan ends; ScanDone then
    // redraws the tree and selects a folder. If no folder was dropped, AddFolders returns without
    // starting a scan.
    AddFiles(files);
    AddFolders(folders);
}

// ---- recipients ----

void TSendFolderForm::SetRecipients(const std::vector<std::string>& logins)
{
    // Takes the complete list of logins each time, not an addition to it; the picker likewise
    // passes its whole selection on each change.
    recipients_.Reset(logins, client_.Session().LoginName(), [this](const std::string& l) { return KnownShownName(client_, l); });
    RebuildUsers();
}

void TSendFolderForm::RebuildUsers()
{
    // The rows are made in table order, so row i of the widget is recipients_.Rows()[i].
    // SelectedRow and ShowRow depend on this, so the list must not be sorted by the view.
    lvUsers->clear();
    for (const auto& r : recipients_.Rows()) {
        auto* item = new QTreeWidgetItem(lvUsers);
        item->setText(0, QString::fromStdString(r.Login));
        item->setText(1, QString::fromStdString(r.ShownName));
        item->setText(2, QString::fromStdString(r.StateText));
    }
}

// Refreshes the state column alone, which keeps the selection. A row outside the list, such as -1
// from Apply, is ignored.
void TSendFolderForm::ShowRow(int row)
{
    if (row < 0 || row >= lvUsers->topLevelItemCount())
        return;
    lvUsers->topLevelItem(row)->setText(2, QString::fromStdString(recipients_.Rows()[static_cast<size_t>(row)].StateText));
}

int TSendFolderForm::SelectedRow() const
{
    // In Qt an item can be current without being selected, so both are required; otherwise the
    // menu would act on a row that is not highlighted.
    QTreeWidgetItem* item = lvUsers->currentItem();
    return item && item->isSelected() ? lvUsers->indexOfTopLevelItem(item) : -1;
}

TSendFolderRecipients::TMenu TSendFolderForm::UsersMenu() const { return recipients_.MenuFor(SelectedRow()); }

void TSendFolderForm::ClosePicker()
{
    if (picker_)
        delete picker_.data();
    picker_ = nullptr;
}

void TSendFolderForm::btAddUserClick()
{
    // The button works as a switch: a second click closes the open picker.
    if (picker_) {
        ClosePicker();
        return;
    }
    auto* picker = new TSelUserForm(PickerSourceOf(client_), this);
    picker_ = picker;
    // The present recipients are ticked before the change callback is set, so this cannot come
    // back as a change and reset the table.
    picker->CheckUsers(recipients_.Logins());
    QPointer<TSendFolderForm> self(this);
    picker->OnSelectedUsersChange = [self](TSelUserForm& p) {
        if (!self)
            return;
        const auto& names = p.GetSelectedUsers();
        self->SetRecipients(std::vector<std::string>(names.begin(), names.end()));
    };
    picker->DockTo(*this, 0);
    picker->show();
}

void TSendFolderForm::moveEvent(QMoveEvent* event)
{
    // The base class handles the move first; then the picker is docked again so that it stays
    // beside the window.
    ui::TTalvaneSkinForm::moveEvent(event);
    if (picker_)
        picker_->DockTo(*this, 0);
}

void TSendFolderForm::UsersSelectionChanged()
{
    // Outside a sending run the gauges and labels are left alone. During one they get a summary of
    // the selected recipient's state, and exact figures return with the next Progress for that
    // row.
    if (!recipients_.Sending())
        return;
    const int row = SelectedRow();
    std::optional<TRecipientState> state;
    if (row >= 0)
        state = recipients_.Rows()[static_cast<size_t>(row)].State;
    const TSelectionDetail d = DetailForSelection(state);
    SetFolderGauge(Gauge1, d.Overall);
    SetFolderGauge(Gauge2, d.Current);
    // This tests for an empty key, not a null one: StateKey must always point to a string.
    lblState->setText(*d.StateKey ? QString::fromStdString(Text(d.StateKey)) : QString());
    lblSpeed->clear();
}

void TSendFolderForm::miSendClick()
{
    const int row = SelectedRow();
    if (!transfer_ || !UsersMenu().Send)
        return;
    // A copy, not a reference, because the calls below may change the table that holds it.
    const std::string login = recipients_.Rows()[static_cast<size_t>(row)].Login;
    try {
        transfer_->SendListing(login);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "folder", std::string("offering the folder again: ") + e.what());
        return;
    }
    // Reached only when the listing went out; after an exception the row keeps its earlier state.
    RecipientEvent(TRecipientEvent::Resent, login);
}

void TSendFolderForm::miStopClick()
{
    const int row = SelectedRow();
    if (!transfer_ || !UsersMenu().Stop)
        return;
    const std::string login = recipients_.Rows()[static_cast<size_t>(row)].Login;
    // Ends the transfer for this one login. transfer_ itself stays, since the other recipients
    // still use it.
    transfer_->CancelRecipient(login);
    RecipientEvent(TRecipientEvent::Withdrawn, login);
}

void TSendFolderForm::miTalkClick()
{
    const int row = SelectedRow();
    if (row < 0 || !FolderWindowsHost().OpenTalkingForm)
        return;
    FolderWindowsHost().OpenTalkingForm(recipients_.Rows()[static_cast<size_t>(row)].Login);
}

// ---- sending ----

void TSendFolderForm::ApplyButtons()
{
    // The states follow from the phase and from whether a file entry is selected, and a scan then
    // locks all but the recipient and cancel buttons. They are more than looks: click handlers,
    // drag and drop and closeEvent read them back as permission, so a phase or selection change
    // must be followed by this call.
    TSendButtons b = SendButtonsOf(recipients_.Phase(), !tvFiles->selectedItems().isEmpty());
    if (Scanning())
        b.AddFolder = b.AddFile = b.Remove = b.Send = false;
    btAddFolder->setEnabled(b.AddFolder);
    btAddFile->setEnabled(b.AddFile);
    btRemoveFolder->setEnabled(b.Remove);
    btAddUser->setEnabled(b.AddUser);
    btSend->setEnabled(b.Send);
    btCancel->setEnabled(b.Cancel);
}

void TSendFolderForm::btSendClick()
{
    if (list_.Empty()) {
        Hint("StrSenderEmpty");
        return;
    }
    if (recipients_.Rows().empty()) {
        Hint("StrReceiverEmpty");
        return;
    }
    // The tree, the listing made from it and the item count must describe the same order and size,
    // because progress later comes back as an index into the flattened list.
    TFolderTree tree = list_.Flatten();
    std::string listing = BuildFolderListing(tree);
    ClosePicker();
    // An earlier transfer ends quietly, so its "all canceled" event cannot reset the rows of the
    // new run. If Create then fails, transfer_ is simply empty.
    FreeTransfer(true);
    try {
        transfer_ = client_.Files().Folders().Create(static_cast<uint32_t>(tree.size()), 0, true, recipients_.Logins(), std::move(listing));
    } catch (const std::exception& e) {
        // Too many transfers at once: the user reads why and may try later.
        ui::ShowMessageBox(this, Text("StrHit"), e.what(), ui::TBoxIcon::Information);
        return;
    }
    // Moved only now, after the listing and the count have been taken from it. The hooks come
    // before SendListingToAll, or events raised while sending would be lost.
    transfer_->TreeView = std::move(tree);
    HookTransfer();
    transfer_->SendListingToAll();
}

void TSendFolderForm::HookTransfer()
{
    QPointer<TSendFolderForm> self(this);
    auto& t = *transfer_;
    t.OnListingSent = [self](TTalvaneFolderTransmitter&) {
        if (self)
            self->RecipientEvent(TRecipientEvent::ListingSent, {});
    };
    t.OnAllCanceled = [self](TTalvaneFolderTransmitter&) {
        if (self)
            self->RecipientEvent(TRecipientEvent::AllCanceled, {});
    };
    // Makes a handler for events that differ only in their kind. The kind is captured by value, as
    // each handler outlives this call.
    auto byLogin = [self](TRecipientEvent e) {
        return [self, e](TTalvaneFolderTransmitter&, const std::string& login) {
            if (self)
                self->RecipientEvent(e, login);
        };
    };
    t.OnAccepted = byLogin(TRecipientEvent::Accepted);
    t.OnRefused = byLogin(TRecipientEvent::Refused);
    t.OnReceiverCanceled = byLogin(TRecipientEvent::ReceiverCanceled);
    t.OnConnected = byLogin(TRecipientEvent::Connected);
    // Steps without byte counts pass false for fileProgress, which empties the current-file gauge
    // and the speed line.
    t.OnSendingDirectory = [self](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path) {
        if (self)
            self->Progress(login, 0, 0, 0, false, path);
    };
    t.OnFileStarted = [self](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path) {
        if (self)
            self->Progress(login, 0, 0, 0, false, self->Text("StrSendFile") + path);
    };
    t.OnFileProgress = [self](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path, int64_t done,
                           int64_t size, int speed) {
        if (self)
            self->Progress(login, done, size, speed, true, self->Text("StrSendFile") + path);
    };
    t.OnFileFinished = [self](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path, int64_t) {
        if (self)
            self->Progress(login, 0, 0, 0, false, self->Text("StrSendFile") + path);
    };
    t.OnFinished = [self](TTalvaneFolderTransmitter&, const std::string& login, int) {
        if (self)
            self->RecipientEvent(TRecipientEvent::Finished, login);
    };
    // The cannot-read question waits for the user without a loop: the walk for that recipient
    // holds until the prompt answers.
    t.OnAsk = [self](TTalvaneFolderTransmitter& f, const std::string& login, TFolderQuestion, const std::string& path,
                  uint8_t onEntry) {
        // An answer is owed even when the window is gone; without one, the walk for this recipient
        // would stay on hold.
        if (!self) {
            f.Answer(login, faStop);
            return;
        }
        self->AskCannotRead(login, path, onEntry);
    };
}

void TSendFolderForm::AskCannotRead(const std::string& login, const std::string& path, uint8_t onEntry)
{
    // When onEntry already carries an answer from before, it is given straight away and no prompt
    // appears.
    if (auto before = AnsweredBefore(onEntry, false)) {
        transfer_->Answer(login, before->Action);
        return;
    }
    QPointer<TSendFolderForm> self(this);
    // A weak pointer, so that an open prompt does not keep a finished transfer alive.
    std::weak_ptr<TTalvaneFolderTransmitter> weak = transfer_;
    auto* prompt = new TConfirmCannotLoadFileForm(this, path, [self, weak, login, onEntry](TCannotReadAnswer a) {
        auto f = weak.lock();
        // The answer counts only if the window and the transfer still exist and it is still the
        // current transfer. If the user cancelled and sent again with the prompt open, the old
        // answer is dropped.
        if (!self || !f || f != self->transfer_)
            return;
        f->Answer(login, CannotReadAction(a, onEntry));
    });
    prompt->Ask();
}

void TSendFolderForm::RecipientEvent(TRecipientEvent event, const std::string& login)
{
    auto text = [this](const char* key) { return Text(key); };
    const int row = recipients_.Apply(event, login, text);
    // A negative row means the event belongs to no single row, as with ListingSent and its empty
    // login, so all rows are refreshed.
    if (row < 0)
        for (int i = 0; i < static_cast<int>(recipients_.Rows().size()); ++i)
            ShowRow(i);
    else
        ShowRow(row);
    ApplyButtons();
    // Checked after the rows and buttons are up to date. One recipient finishing is not enough;
    // the phase must say that all have.
    if (event == TRecipientEvent::Finished && recipients_.Phase() == TSendPhase::AllFinished)
        AllFinished();
}

void TSendFolderForm::Progress(const std::string& login, int64_t done, int64_t size, int64_t speed, bool fileProgress,
    const std::string& state)
{
    if (!transfer_)
        return;
    auto t = transfer_->FileTransmitterOf(login);
    // Without a file transmitter for this login, the count of handled items is taken as 0.
    const int64_t handled = t ? t->ItemsDone : 0;
    const int64_t count = transfer_->ItemCount;
    auto text = [this](const char* key) { return Text(key); };
    const int row = recipients_.Apply(TRecipientEvent::Progress, login, text, handled, count);
    ShowRow(row);
    // Several recipients may be receiving at once. Each gets its row updated, but the gauges,
    // labels and tree below follow only the selected one, or they would jump between recipients.
    if (row < 0 || row != SelectedRow())
        return;
    // With 3 of 12 items handled and 50 of 200 of the current file done, Gauge1 shows 3 out of 12
    // and Gauge2 shows 50 out of 200.
    SetFolderGauge(Gauge1, ScaleGauge(handled, count));
    SetFolderGauge(Gauge2, fileProgress ? ScaleGauge(done, size) : TGaugeValue {});
    lblState->setText(QString::fromStdString(state));
    lblSpeed->setText(fileProgress ? QString::fromStdString(FolderProgressLine(done, size, speed)) : QString());
    // CurrentNode is an index into the flattened list and is turned back into a path in list_.
    // This holds only while list_ is unchanged since btSendClick flattened it; a negative value
    // means no current entry.
    if (t && t->CurrentNode >= 0)
        if (auto at = list_.PathOfFlatIndex(static_cast<size_t>(t->CurrentNode)))
            if (QTreeWidgetItem* item = ItemAt(*at)) {
                tvFiles->setCurrentItem(item);
                tvFiles->scrollToItem(item);
            }
}

void TSendFolderForm::AllFinished()
{
    SetFolderGauge(Gauge1, { 100, 0 });
    // The last finished file left this gauge empty, so it is filled here. This final picture is
    // shown whichever recipient is selected.
    SetFolderGauge(Gauge2, { 100, 0 });
    lblState->setText(QString::fromStdString(Text("StrAllTransmiteCompleted")));
    lblSpeed->setText(QString::fromStdString(Text("StrPleaseCloseWindow")));
    ApplyButtons();
}

void TSendFolderForm::FreeTransfer(bool quiet)
{
    if (!transfer_)
        return;
    // transfer_ is emptied before Free, so a callback raised on the way finds no transfer:
    // Progress returns at once and a nested FreeTransfer does nothing. The local pointer keeps the
    // object alive until Free is done.
    TFolderPtr t = std::move(transfer_);
    if (quiet) {
        t->OnAllCanceled = nullptr;
        t->OnAsk = nullptr;
    }
    t->Free();
}

void TSendFolderForm::btCancelClick()
{
    if (!btCancel->isEnabled())
        return;
    QPointer<TSendFolderForm> self(this);
    ui::ShowMessageBox(this, Text("StrHit"), Text("StrConfirmCancel"), ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel,
        [self](ui::TBoxResult r) {
            // The box answers later; by then the window or the transfer may be gone.
            if (!self || r != ui::TBoxResult::Ok || !self->transfer_)
                return;
            // Every recipient is told; OnAllCanceled brings the rows and buttons back.
            TFolderPtr t = self->transfer_;
            t->Free();
            // transfer_ stayed set during Free, unlike in FreeTransfer, so the window's callbacks
            // could still use it. They may also have closed the window or replaced the transfer,
            // so it is cleared only if it is still the same one.
            if (self && self->transfer_ == t)
                self->transfer_.reset();
        });
}

void TSendFolderForm::btHideClick()
{
    const auto& host = FolderWindowsHost();
    // The host may answer for the system, for instance to force either branch; otherwise Qt is
    // asked.
    if (!(host.TrayAvailable ? host.TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable())) {
        // A hidden window could not be found again without a tray icon: it goes to the
        // taskbar, as the main window does.
        static bool told = false;
        // Static, so the log gets this line once per run of the program, however many windows are
        // hidden.
        if (!told) {
            told = true;
            platform::Log(platform::LogLevel::Info, "folder", "no system tray found: the send-folder window is minimized");
        }
        showMinimized();
        return;
    }
    if (!trayIcon_) {
        trayIcon_ = new QSystemTrayIcon(this);
        trayIcon_->setObjectName(QStringLiteral("TrayIcon"));
        // A click or a double click brings the window back; other reasons, such as a context menu
        // request, are ignored.
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                ShowFromTray();
        });
    }
    QIcon icon = windowIcon();
    // A tray icon needs a picture to be seen, and without one the hidden window could not be
    // found. So the application's icon is tried next, and then the style's folder icon.
    if (icon.isNull())
        icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    trayIcon_->setIcon(icon);
    trayIcon_->setToolTip(windowTitle());
    AnimateTrayWindow(this, false);
    hide();
    trayIcon_->show();
}

void TSendFolderForm::ShowFromTray()
{
    if (trayIcon_)
        trayIcon_->hide();
    // Shows the window again whether it was hidden or minimized; raising and activating it brings
    // it to the front.
    showNormal();
    raise();
    activateWindow();
}

void TSendFolderForm::closeEvent(QCloseEvent* event)
{
    // The values are matched by position, with the remove button last. All are bool, so the
    // compiler would not notice two of them swapped. Reading the buttons themselves includes the
    // locks that a scan puts on them.
    TSendButtons b { btAddFolder->isEnabled(), btAddFile->isEnabled(), btAddUser->isEnabled(), btSend->isEnabled(),
        btCancel->isEnabled(), btRemoveFolder->isEnabled() };
    if (SendCloseAsks(b) && !closeConfirmed_) {
        // The close is refused for now, and the box answers later. OK sets closeConfirmed_ and
        // calls close() again, which then passes this test.
        event->ignore();
        // A box is already open; further close attempts must not stack up more of them.
        if (asking_)
            return;
        asking_ = true;
        QPointer<TSendFolderForm> self(this);
        ui::ShowMessageBox(this, Text("StrHit"), Text("StrConfirmClose"), ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel,
            [self](ui::TBoxResult r) {
                if (!self)
                    return;
                self->asking_ = false;
                if (r != ui::TBoxResult::Ok)
                    return;
                self->closeConfirmed_ = true;
                self->close();
            });
        return;
    }
    ui::TTalvaneSkinForm::closeEvent(event);
    // The base class may still refuse, and then the work must go on. Once accepted, it is ended
    // here and not left to the destructor, because Qt deletes the window later and callbacks could
    // arrive in between. The destructor then finds nothing left to end.
    if (event->isAccepted()) {
        scan_.reset();
        ClosePicker();
        FreeTransfer(true);
    }
}

} // namespace talvane::windows
