/*
 * Shows a user's network disk as a page with a tool bar, an owner box, a file list and two
 * transfer lists. Clicks, menus and drops go to the client or the controller, whose Host callbacks
 * lead back to RefreshListing, RefreshState and RefreshMissions, which redraw from their present
 * state. List rows carry a text key instead of a pointer, so an action looks its item up again in
 * the client's tree. Boxes and dialogs do not block; their callbacks hold a QPointer because the
 * page may be gone by then. PageShown takes server, login and proxy from the messenger before it
 * starts the controller.
 */
#include "ui/windows/disk/NetWorkDiskPage.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/disk/TalvaneClientDisk.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/disk/ConfirmReplaceNDFileFrm.h"
#include "ui/windows/disk/NetWorkDiskShareSetsFrm.h"
#include "ui/controls/AfterDueTimers.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace talvane::windows {

using disk::CheckDiskName;
using disk::DiskDeleteBatches;
using disk::DiskFileMenuFor;
using disk::DiskLocalTarget;
using disk::DiskProgressText;
using disk::DiskSizeText;
using disk::DiskSpaceText;
using disk::DiskSpeedText;
using disk::DiskToolsFor;
using disk::SameLogin;
using disk::TDiskFileMenu;
using disk::TDiskMission;
using disk::TDiskMissionQueue;
using disk::TDiskNameCheck;
using disk::TDiskPageController;
using disk::TDiskPageHost;
using disk::TDiskPageState;
using disk::TDiskTools;
using disk::TMissionDirection;
using disk::TMissionState;
using disk::TReplaceAnswer;
using disk::TrimDiskName;
using disk::DiskBadNameText;

namespace {

// Both values are stored in column 0 of a row. The key role serves the file list and the transfer
// lists, while the directory role is set in the file list alone.
constexpr int kDiskKeyRole = Qt::UserRole + 1;
constexpr int kDiskDirectoryRole = Qt::UserRole + 2;

QString DQ(const std::string& s) { return QString::fromStdString(s); }

// A format's "%d" places filled in order.
std::string FillCounts(std::string format, std::initializer_list<long long> numbers)
{
    // The search goes on behind each number put in, so earlier places are not looked at again. "%d
    // folders, %d files" with 3 and 12 gives "3 folders, 12 files". Numbers without a place are
    // dropped, and places without a number stay as "%d".
    size_t at = 0;
    for (long long n : numbers) {
        at = format.find("%d", at);
        if (at == std::string::npos)
            break;
        const std::string text = std::to_string(n);
        format.replace(at, 2, text);
        at += text.size();
    }
    return format;
}

QString DiskTimeText(TDateTime t)
{
    // Zero and negative values stand for no time and give an empty cell instead of a date in 1899.
    if (t <= 0)
        return QString();
    // Days since 30 December 1899.
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    // A day has 86400000 milliseconds, and rounding keeps a fraction that is not exact in binary
    // from ending a minute early. A value of 1.25 is one day and six hours after the base: 31
    // December 1899, 06:00.
    return base.addMSecs(qint64(std::llround(t * 86400000.0))).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QToolButton* DiskTool(const char* name, QStyle::StandardPixmap icon, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    // The object name is more than a label here: LoadTexts builds the key of the button's hint
    // from it, so it has to match an entry of PageTextKeys.
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QApplication::style()->standardIcon(icon));
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    return b;
}

QTreeWidget* MissionList(const char* name, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setColumnCount(2);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->setColumnWidth(1, 160);
    // With this policy the list shows no menu itself but emits customContextMenuRequested, which
    // Build connects to the shared transfer menu.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

} // namespace

std::vector<std::string> TNetWorkDiskPage::MainTextKeys()
{
    // These keys are read through DiskMainText. The page looks each text up where it needs it and
    // not through this list, so a key newly used there has to be added here by hand.
    return { "StrNotServer", "StrConnecting", "StrConnected", "StrDisConnected", "StrOnLoading", "StrUnConnect",
        "StrUnConnectNetWorkVeError", "StrUnConnectNetWorkUserError", "StrYouSelf", "StrOfNetWork", "StrDirName",
        "StrCreateTime", "StrFileName", "StrModTime", "StrSize", "StrNewCreateDir", "StrWriteDirName", "StrReDirName",
        "StrWriteNewDirName", "StrReFileName", "StrWriteNewFileName", "StrDirVentExpress", "StrStrFileVentExpress",
        "StrBeingDir", "StrBeingFile", "StrShare", "StrConfirmDelFile", "StrPlaseSelectDir", "StrHint", "StrError",
        "StrUnLoad", "StrLoad", "StrTask", "StrCancel", "StrAlreadyTaskHit", "StrCannotOnOtherUserUnLoadFile",
        "StrSystemBusy", "StrNetWorkSizeDeficit", "StrSecond", "StrByte" };
}

std::vector<std::string> TNetWorkDiskPage::PageTextKeys()
{
    // These keys are read through DiskPageText. Those ending in ".Hint" and ".Caption" are put
    // together in LoadTexts from object names and column numbers, so renaming a widget or action
    // means changing its key here too.
    return { "spbNDNewDir.Hint", "spbNDDelete.Hint", "spbNDMoveUp.Hint", "spbNDUpload.Hint", "spbNDDownload.Hint",
        "spbNDConnect.Hint", "spbNDRefresh.Hint", "spbNDCancelAll.Hint", "spbNDDisconnect.Hint", "miNDNewDir.Caption",
        "miNDDelete.Caption", "miNDRename.Caption", "miNDDownload.Caption", "miNDShareSets.Caption", "miNDCancel.Caption",
        "miNDRetry.Caption", "miNDClearEnded.Caption", "lvFiles.Columns[0].Caption", "lvFiles.Columns[1].Caption",
        "lvFiles.Columns[2].Caption", "lvFiles.Columns[3].Caption", "lvMissions.Columns[0].Caption",
        "lvMissions.Columns[1].Caption", "StrDriFile", "StrLoadDriFile", "StrFinished", "StrFailed", "StrCancelled",
        "StrDownloadRefused", "StrFolderUploading", "StrFolderDownloading" };
}

TNetWorkDiskPage::TNetWorkDiskPage(QWidget* parent)
    : QWidget(parent)
    , client_(std::make_unique<TTalvaneNetWorkDiskClient>())
{
    setObjectName(QStringLiteral("NetWorkDiskPage"));
    // The controller is given the client by reference, so the client must exist first and must
    // outlive it.
    controller_ = std::make_unique<TDiskPageController>(*client_);
    // Pictures kept in memory until a user is known, then in the user's folder (PageShown).
    icons_ = std::make_unique<TDiskIconCache>(std::string());
    // LoadTexts writes to the widgets that Build creates, so the order is fixed. The Host
    // callbacks are set after both, since they redraw those same widgets.
    Build();
    LoadTexts();

    TDiskPageHost& host = controller_->Host;
    host.ListingChanged = [this] { RefreshListing(); };
    host.StateChanged = [this] { RefreshState(); };
    host.MissionsChanged = [this] { RefreshMissions(); };
    host.NoSpace = [this] {
        ui::ShowMessageBox(this, DiskMainText("StrHint"), DiskMainText("StrNetWorkSizeDeficit"), ui::TBoxIcon::Information);
    };
    host.AskReplace = [this](const std::string& name, std::function<void(TReplaceAnswer)> answer) {
        AskReplaceDiskFile(this, name, std::move(answer));
    };
    // The first refresh is made by hand, as no callback has come yet. It sets the tools for a page
    // without a login and hides the transfer panel while both lists are empty.
    RefreshState();
    RefreshMissions();
}

TNetWorkDiskPage::~TNetWorkDiskPage()
{
    // The controller goes before the client it refers to. Doing it here by hand makes the order
    // independent of how the members are declared.
    controller_.reset();
    client_.reset();
}

void TNetWorkDiskPage::Build()
{
    // Every widget made here is given a parent inside the page, so Qt deletes it together with the
    // page and no deletion by hand is needed.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pnlNDToolBar"));
    auto* tools = new QHBoxLayout(bar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(1);
    spbNDNewDir = DiskTool("spbNDNewDir", QStyle::SP_FileDialogNewFolder, bar);
    spbNDDelete = DiskTool("spbNDDelete", QStyle::SP_TrashIcon, bar);
    spbNDMoveUp = DiskTool("spbNDMoveUp", QStyle::SP_FileDialogToParent, bar);
    spbNDUpload = DiskTool("spbNDUpload", QStyle::SP_ArrowUp, bar);
    spbNDDownload = DiskTool("spbNDDownload", QStyle::SP_ArrowDown, bar);
    spbNDConnect = DiskTool("spbNDConnect", QStyle::SP_DriveNetIcon, bar);
    spbNDRefresh = DiskTool("spbNDRefresh", QStyle::SP_BrowserReload, bar);
    spbNDCancelAll = DiskTool("spbNDCancelAll", QStyle::SP_BrowserStop, bar);
    spbNDDisconnect = DiskTool("spbNDDisconnect", QStyle::SP_DialogCloseButton, bar);
    // The tools for files and folders come first, then a small gap, then the tools for the
    // connection.
    for (QToolButton* b : { spbNDNewDir, spbNDDelete, spbNDMoveUp, spbNDUpload, spbNDDownload })
        tools->addWidget(b);
    tools->addSpacing(6);
    for (QToolButton* b : { spbNDConnect, spbNDRefresh, spbNDCancelAll, spbNDDisconnect })
        tools->addWidget(b);
    tools->addStretch(1);
    box->addWidget(bar);

    auto* owner = new QWidget(this);
    owner->setObjectName(QStringLiteral("pnlNDUserName"));
    auto* ownerBox = new QVBoxLayout(owner);
    ownerBox->setContentsMargins(0, 0, 0, 0);
    ownerBox->setSpacing(2);
    cbNDUsers = new QComboBox(owner);
    cbNDUsers->setObjectName(QStringLiteral("cbNDUsers"));
    edNDDir = new QLineEdit(owner);
    edNDDir->setObjectName(QStringLiteral("edNDDir"));
    edNDDir->setReadOnly(true);
    ownerBox->addWidget(cbNDUsers);
    ownerBox->addWidget(edNDDir);
    box->addWidget(owner);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("SplitterNDMissions"));
    split->setChildrenCollapsible(false);
    lvFiles = new QTreeWidget(split);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setColumnCount(4);
    // Sorting by column stays off because FillListing decides the order: directories first, then
    // files, each group by name.
    lvFiles->setSortingEnabled(false);
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvFiles->setColumnWidth(1, 64);
    lvFiles->setColumnWidth(2, 128);
    lvFiles->setColumnWidth(3, 40);
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    pnlNDMissions = new QWidget(split);
    pnlNDMissions->setObjectName(QStringLiteral("pnlNDMissions"));
    pnlNDMissions->setMinimumHeight(98);
    auto* missionBox = new QVBoxLayout(pnlNDMissions);
    missionBox->setContentsMargins(0, 0, 0, 0);
    PageControlNDMission = new QTabWidget(pnlNDMissions);
    PageControlNDMission->setObjectName(QStringLiteral("PageControlNDMission"));
    PageControlNDMission->setTabPosition(QTabWidget::South);
    lvUploads = MissionList("lvUploads", PageControlNDMission);
    lvDownloads = MissionList("lvDownloads", PageControlNDMission);
    // Uploads must stay tab 0 and downloads tab 1: RefreshMissions sets the captions by number,
    // and the cancel and retry actions pick their list from the current tab's number.
    PageControlNDMission->addTab(lvUploads, QStringLiteral("↑(0)"));
    PageControlNDMission->addTab(lvDownloads, QStringLiteral("↓(0)"));
    missionBox->addWidget(PageControlNDMission);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    box->addWidget(split, 1);

    auto* state = new QWidget(this);
    state->setObjectName(QStringLiteral("pnlNDStateBar"));
    auto* stateBox = new QHBoxLayout(state);
    stateBox->setContentsMargins(2, 0, 2, 0);
    lblNDState = new QLabel(state);
    lblNDState->setObjectName(QStringLiteral("lblNDState"));
    // The state line can contain the failure text of a connection, so it is shown as plain text
    // and not read as markup.
    lblNDState->setTextFormat(Qt::PlainText);
    lblNDState->setMinimumWidth(10);
    // The label's own text width is ignored, so a long message is cut off instead of forcing the
    // page to become wider.
    lblNDState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblNDSpaceSize = new QLabel(state);
    lblNDSpaceSize->setObjectName(QStringLiteral("lblNDSpaceSize"));
    stateBox->addWidget(lblNDState, 1);
    stateBox->addWidget(lblNDSpaceSize);
    box->addWidget(state);

    ppNetWorkFile = new QMenu(this);
    ppNetWorkFile->setObjectName(QStringLiteral("ppNetWorkFile"));
    // The name given to an action is used twice later: LoadTexts derives its caption key from it,
    // and FileMenuAboutToShow finds the action by it.
    const auto fileEntry = [this](const char* name, auto slot) {
        QAction* a = ppNetWorkFile->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
    };
    fileEntry("miNDNewDir", [this] { NewDirectory(); });
    fileEntry("miNDDelete", [this] { DeleteSelected(); });
    fileEntry("miNDRename", [this] { RenameSelected(); });
    fileEntry("miNDDownload", [this] { DownloadSelected(); });
    fileEntry("miNDShareSets", [this] { ShareSettings(); });
    ppNetWorkMisson = new QMenu(this);
    ppNetWorkMisson->setObjectName(QStringLiteral("ppNetWorkMisson"));
    // The order of the entries matters. The context menu handler below reaches cancel as action 0
    // and retry as action 1.
    QAction* cancel = ppNetWorkMisson->addAction(QString());
    cancel->setObjectName(QStringLiteral("miNDCancel"));
    connect(cancel, &QAction::triggered, this, [this] { CancelSelectedMissions(); });
    QAction* retry = ppNetWorkMisson->addAction(QString());
    retry->setObjectName(QStringLiteral("miNDRetry"));
    connect(retry, &QAction::triggered, this, [this] { RetrySelectedMissions(); });
    QAction* clear = ppNetWorkMisson->addAction(QString());
    clear->setObjectName(QStringLiteral("miNDClearEnded"));
    connect(clear, &QAction::triggered, this, [this] { ClearEndedMissions(); });

    connect(spbNDNewDir, &QToolButton::clicked, this, [this] { NewDirectory(); });
    connect(spbNDDelete, &QToolButton::clicked, this, [this] {
        // Holding Shift while clicking the button skips the question and deletes at once. The menu
        // entry above does not look at the keyboard.
        DeleteSelected(!(QApplication::keyboardModifiers() & Qt::ShiftModifier));
    });
    connect(spbNDMoveUp, &QToolButton::clicked, this, [this] { MoveUp(); });
    connect(spbNDUpload, &QToolButton::clicked, this, [this] { UploadFiles(); });
    connect(spbNDDownload, &QToolButton::clicked, this, [this] { DownloadSelected(); });
    connect(spbNDConnect, &QToolButton::clicked, this, [this] { Connect(); });
    connect(spbNDRefresh, &QToolButton::clicked, this, [this] { Refresh(); });
    connect(spbNDCancelAll, &QToolButton::clicked, this, [this] { CancelAll(); });
    connect(spbNDDisconnect, &QToolButton::clicked, this, [this] { Disconnect(); });
    // Files and folders dropped on the list are uploaded; the list only passes them on.
    lvFiles->setAcceptDrops(true);
    lvFiles->viewport()->setAcceptDrops(true);
    // In a scrolling list, drag and drop events arrive at the viewport and not at the list widget,
    // so the filter is installed there and eventFilter compares against the same object.
    lvFiles->viewport()->installEventFilter(this);
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] { RefreshTools(); });
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OpenItem(item); });
    connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The entries are set just before the menu opens, so they fit the selection and connection
        // of that moment.
        FileMenuAboutToShow();
        ppNetWorkFile->popup(lvFiles->viewport()->mapToGlobal(at));
    });
    for (QTreeWidget* list : { lvUploads, lvDownloads })
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
            const TMissionDirection d = list == lvUploads ? TMissionDirection::Upload : TMissionDirection::Download;
            // One failed transfer in the selection is enough to enable retry. A row whose key is
            // no longer in the queue is passed over.
            bool anyFailed = false;
            for (QTreeWidgetItem* row : list->selectedItems())
                if (const TDiskMission* m = controller_->Missions().Find(d, RowKey(row)))
                    anyFailed = anyFailed || m->State == TMissionState::Failed;
            ppNetWorkMisson->actions().at(0)->setEnabled(!list->selectedItems().isEmpty());
            ppNetWorkMisson->actions().at(1)->setEnabled(anyFailed);
            ppNetWorkMisson->popup(list->viewport()->mapToGlobal(at));
        });
    // activated comes from the user's choice and not from setCurrentIndex, and the flag also shuts
    // out the time in which the box is being filled. The number is checked against owners_, which
    // runs parallel to the entries of the box.
    connect(cbNDUsers, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (!fillingOwners_ && i >= 0 && size_t(i) < owners_.size())
            BrowseDisk(owners_[size_t(i)]);
    });
}

void TNetWorkDiskPage::LoadTexts()
{
    // The key is the object name plus a suffix, for example "spbNDDelete.Hint" for the delete
    // button and "miNDRename.Caption" for the rename entry.
    for (QToolButton* b : { spbNDNewDir, spbNDDelete, spbNDMoveUp, spbNDUpload, spbNDDownload, spbNDConnect,
             spbNDRefresh, spbNDCancelAll, spbNDDisconnect })
        b->setToolTip(DQ(DiskPageText(b->objectName().toStdString() + ".Hint")));
    for (QMenu* menu : { ppNetWorkFile, ppNetWorkMisson })
        for (QAction* a : menu->actions())
            a->setText(DQ(DiskPageText(a->objectName().toStdString() + ".Caption")));
    QStringList files, missions;
    for (int i = 0; i < 4; ++i)
        files << DQ(DiskPageText("lvFiles.Columns[" + std::to_string(i) + "].Caption"));
    for (int i = 0; i < 2; ++i)
        missions << DQ(DiskPageText("lvMissions.Columns[" + std::to_string(i) + "].Caption"));
    lvFiles->setHeaderLabels(files);
    // Both transfer lists have the same two columns and share one set of captions.
    lvUploads->setHeaderLabels(missions);
    lvDownloads->setHeaderLabels(missions);
}

TDiskPageState TNetWorkDiskPage::PageState() const
{
    // Collects in one place all that the rules for buttons and menus depend on. The values are
    // read afresh at each call, so the result should be used at once and not kept.
    TDiskPageState s;
    s.LoggedIn = client_->LoggedIn();
    s.Connecting = client_->Connecting();
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    // Without a messenger the page counts it as connected, so the missing host call alone does not
    // turn the tools off.
    s.MessengerConnected = messenger ? messenger->Connected() : true;
    s.OwnDisk = controller_->OwnDisk();
    s.MissionsShown = controller_->Missions().AnyActive();
    TTalvaneNetWorkDiskDirectory* current = client_->CurrentDirectory();
    s.HasParent = current && current->Parent;
    s.Selected = int(lvFiles->selectedItems().size());
    return s;
}

void TNetWorkDiskPage::RefreshTools()
{
    // The rules themselves are in DiskToolsFor; here they are only applied. The methods behind
    // several buttons ask the same rules again, because they can also be reached from the menu.
    const TDiskTools t = DiskToolsFor(PageState());
    spbNDMoveUp->setEnabled(t.MoveUp);
    spbNDNewDir->setEnabled(t.NewDir);
    spbNDDelete->setEnabled(t.Delete);
    spbNDUpload->setEnabled(t.Upload);
    spbNDDownload->setEnabled(t.Download);
    spbNDRefresh->setEnabled(t.Refresh);
    spbNDConnect->setEnabled(t.Connect);
    spbNDDisconnect->setEnabled(t.Disconnect);
    spbNDCancelAll->setEnabled(t.CancelAll);
    edNDDir->setEnabled(t.PathBox);
    // A disabled path box is emptied as well, so the path of an earlier listing does not remain on
    // view.
    if (!t.PathBox)
        edNDDir->clear();
}

void TNetWorkDiskPage::RefreshState()
{
    std::string state;
    std::string space;
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    // The order of the tests decides which text wins. A missing disk service counts only while not
    // logged in, and a running or finished login comes before the result of an earlier failed one.
    // Login result 1 has its own message, and all higher results share another.
    if (messenger && !messenger->Disk().Available() && !client_->LoggedIn()) {
        state = DiskMainText("StrNotServer");
    } else if (client_->Connecting()) {
        state = DiskMainText("StrConnecting");
    } else if (client_->LoggedIn()) {
        state = DiskMainText("StrConnected");
        space = DiskSpaceText(client_->UsedSize(), client_->DiskSize());
    } else if (controller_->LoginResult() == 1) {
        state = DiskMainText("StrUnConnectNetWorkVeError");
    } else if (controller_->LoginResult() >= 2) {
        state = DiskMainText("StrUnConnectNetWorkUserError");
    } else if (!controller_->FailureText().empty()) {
        state = DiskMainText("StrUnConnect") + "(" + controller_->FailureText() + ")";
    } else {
        state = DiskMainText("StrDisConnected");
    }
    // Without a login, and with none under way, the rows describe a disk that can no longer be
    // reached. During a new connection they are left in place.
    if (!client_->LoggedIn() && !client_->Connecting())
        lvFiles->clear();
    lblNDState->setText(DQ(state));
    lblNDSpaceSize->setText(DQ(space));
    // Once the current directory is loaded, its counts replace the plain connected text set above.
    // Before that the connected text stays. Two directories and five files fill the two places of
    // StrDriFile with 2 and 5.
    if (client_->LoggedIn() && client_->CurrentDirectory() && client_->CurrentDirectory()->Loaded) {
        const auto* d = client_->CurrentDirectory();
        lblNDState->setText(DQ(FillCounts(DiskPageText("StrDriFile"), { (long long)d->SubDirectories.size(), (long long)d->Files.size() })));
    }
    // The same changes of login and directory also decide which tools are usable, so callers need
    // not refresh them separately.
    RefreshTools();
}

std::string TNetWorkDiskPage::RowKey(QTreeWidgetItem* row)
{
    // A null row gives an empty key. In the file list a key is a letter and a number, such as "D7"
    // or "F12"; in the transfer lists it is the key of the mission.
    return row ? row->data(0, kDiskKeyRole).toString().toStdString() : std::string();
}

void TNetWorkDiskPage::RefreshListing()
{
    TTalvaneNetWorkDiskDirectory* dir = client_->CurrentDirectory();
    // A directory may still be set without a login, so both are checked before anything is listed.
    if (dir && client_->LoggedIn()) {
        FillListing(*dir, controller_->OwnDisk());
    } else {
        lvFiles->clear();
        edNDDir->clear();
    }
    RefreshState();
}

void TNetWorkDiskPage::FillListing(const TTalvaneNetWorkDiskDirectory& dir, bool own)
{
    // Painting is held back while the rows are replaced, so the list does not flicker through its
    // empty state. It must be switched on again below, and an early return in between would leave
    // the list frozen.
    lvFiles->setUpdatesEnabled(false);
    lvFiles->clear();
    // The path from the root down, each name followed by "\".
    std::string path;
    // The walk goes from the shown directory up to the root and puts each name in front. For
    // "Docs" below "Disk" the path is first "Docs\" and then "Disk\Docs\".
    for (const TTalvaneNetWorkDiskDirectory* d = &dir; d; d = d->Parent)
        path = d->Name + "\\" + path;
    edNDDir->setText(DQ(path));
    const QString share = DQ(DiskMainText("StrShare"));
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    // Pointers are sorted rather than the tree's own entries, which keep their order and
    // ownership. They are valid for this call only.
    std::vector<const TTalvaneNetWorkDiskDirectory*> dirs;
    for (const auto& d : dir.SubDirectories)
        dirs.push_back(d.get());
    // Names are compared byte by byte, so "Zeta" comes before "alpha". Equal names keep the order
    // they have in the tree.
    std::stable_sort(dirs.begin(), dirs.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
    for (const TTalvaneNetWorkDiskDirectory* d : dirs) {
        auto* row = new QTreeWidgetItem(lvFiles);
        row->setText(0, DQ(d->Name));
        row->setIcon(0, folder);
        row->setText(2, DiskTimeText(d->CreateTime));
        // The share mark appears only on the user's own disk; on another user's disk the column
        // stays empty even for a shared item.
        row->setText(3, own && d->AllowShare ? share : QString());
        // The letter tells the two kinds apart when a directory and a file have the same number.
        // Other methods read the letter from position 0 and the number from position 1 on, so the
        // form must not change in one place alone.
        row->setData(0, kDiskKeyRole, DQ("D" + std::to_string(d->ID())));
        row->setData(0, kDiskDirectoryRole, true);
        row->setToolTip(0, DQ(DiskMainText("StrDirName") + TrimDiskName(d->Name) + "\r\n" + DiskMainText("StrCreateTime"))
                + DiskTimeText(d->CreateTime));
    }
    std::vector<const TTalvaneNetWorkDiskFile*> files;
    for (const auto& f : dir.Files)
        files.push_back(f.get());
    std::stable_sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
    for (const TTalvaneNetWorkDiskFile* f : files) {
        auto* row = new QTreeWidgetItem(lvFiles);
        row->setText(0, DQ(f->Name));
        // Icons come from the cache by file name, so files with the same extension do not each
        // need a new picture.
        row->setIcon(0, icons_->Icon(f->Name));
        row->setText(1, DQ(DiskSizeText(f->Size)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, DiskTimeText(f->ModifyTime));
        row->setText(3, own && f->AllowShare ? share : QString());
        row->setData(0, kDiskKeyRole, DQ("F" + std::to_string(f->ID())));
        row->setData(0, kDiskDirectoryRole, false);
        row->setToolTip(0, DQ(DiskMainText("StrFileName") + TrimDiskName(f->Name) + "\r\n" + DiskMainText("StrCreateTime"))
                + DiskTimeText(f->CreateTime) + DQ("\r\n" + DiskMainText("StrModTime")) + DiskTimeText(f->ModifyTime)
                + DQ("\r\n" + DiskMainText("StrSize") + DiskSizeText(f->Size)));
    }
    lvFiles->setUpdatesEnabled(true);
    // What the whole-program checks look for; a listing shown again unchanged is not logged again.
    std::string shown = "disk folder shown: " + path + ":";
    for (const TTalvaneNetWorkDiskDirectory* d : dirs)
        shown += " " + d->Name + "\\";
    for (const TTalvaneNetWorkDiskFile* f : files)
        shown += " " + f->Name;
    // The remembered text contains the path and all names, so a change in either is logged, while
    // a new size or time alone is not.
    if (shown != lastShownListing_) {
        lastShownListing_ = shown;
        platform::Log(platform::LogLevel::Info, "disk page", shown);
    }
}

std::string TNetWorkDiskPage::MissionText(const TDiskMission& m) const
{
    switch (m.State) {
    case TMissionState::Waiting:
        return DiskMainText("StrTask");
    case TMissionState::Running: {
        // A folder waits for the disk to make or list its directory: no bytes move.
        if (m.Kind == disk::TMissionKind::Folder)
            return DiskPageText(m.Direction == TMissionDirection::Upload ? "StrFolderUploading" : "StrFolderDownloading");
        const uint64_t now = platform::GetTickCount64();
        // The times are unsigned, so a start that is not before now is passed as 0 instead of
        // wrapping round to a huge duration.
        auto speed = DiskSpeedText(m.Done, now > m.StartedAt ? now - m.StartedAt : 0, DiskMainText("StrSecond"),
            DiskMainText("StrByte"));
        // When no speed can be given yet, the text shows zero bytes per second, put together from
        // the same two unit words.
        return DiskProgressText(m.Done, m.Total, speed.value_or("0" + DiskMainText("StrByte") + "/" + DiskMainText("StrSecond")), "");
    }
    case TMissionState::Finished:
        return DiskPageText("StrFinished");
    case TMissionState::Failed:
        // The reason is added after a space only if there is one, so a failure without a reason
        // leaves no trailing space.
        return DiskPageText("StrFailed") + (m.Error.empty() ? std::string() : " " + m.Error);
    case TMissionState::Cancelled:
        return DiskPageText("StrCancelled");
    }
    return std::string();
}

void TNetWorkDiskPage::FillMissionList(QTreeWidget* list, TMissionDirection d)
{
    // Row i shows mission i. Surplus rows are removed from the end, existing ones are overwritten
    // and new ones appended, which avoids clearing the list at every step of progress.
    const auto& missions = controller_->Missions().Missions(d);
    // Rows are kept where they are so that a selection survives progress.
    while (list->topLevelItemCount() > int(missions.size()))
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
    int i = 0;
    for (const TDiskMission& m : missions) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (!row)
            row = new QTreeWidgetItem(list);
        // The key is written anew each time because a row may show another mission than before,
        // for instance after ended ones were cleared. Code that needs a mission should read the
        // key when it acts.
        row->setData(0, kDiskKeyRole, DQ(m.Key));
        row->setText(0, DQ(m.LocalPath));
        row->setToolTip(0, DQ(m.LocalPath));
        // A running transfer shows the arrow of its direction, whatever its kind. Otherwise a
        // folder gets the folder icon and a file the icon of its type.
        row->setIcon(0, m.State == TMissionState::Running
                ? QApplication::style()->standardIcon(d == TMissionDirection::Upload ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
                : m.Kind == disk::TMissionKind::Folder ? QApplication::style()->standardIcon(QStyle::SP_DirIcon)
                                                       : icons_->Icon(m.Name));
        row->setText(1, DQ(MissionText(m)));
        // The colour is set on every pass, including the normal one, because a reused row would
        // otherwise keep the red or grey of its earlier state.
        QColor colour = list->palette().color(QPalette::Text);
        if (m.State == TMissionState::Failed)
            colour = QColor(0xc0, 0x20, 0x20);
        else if (m.State == TMissionState::Finished || m.State == TMissionState::Cancelled)
            colour = list->palette().color(QPalette::Disabled, QPalette::Text);
        row->setForeground(1, colour);
        ++i;
    }
}

void TNetWorkDiskPage::RefreshMissions()
{
    TDiskMissionQueue& q = controller_->Missions();
    FillMissionList(lvUploads, TMissionDirection::Upload);
    FillMissionList(lvDownloads, TMissionDirection::Download);
    PageControlNDMission->setTabText(0, DQ(DiskMainText("StrUnLoad") + "(" + std::to_string(q.Missions(TMissionDirection::Upload).size()) + ")"));
    PageControlNDMission->setTabText(1, DQ(DiskMainText("StrLoad") + "(" + std::to_string(q.Missions(TMissionDirection::Download).size()) + ")"));
    // Ended transfers count as well, so the panel stays until they are cleared and a failure can
    // still be read and retried.
    const bool any = !q.Missions(TMissionDirection::Upload).empty() || !q.Missions(TMissionDirection::Download).empty();
    pnlNDMissions->setVisible(any);
    // Whether a transfer is active is part of PageState, so the tools have to follow each change
    // of the queue.
    RefreshTools();
}

void TNetWorkDiskPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page came to the front of its tab control (not the window back from the tray).
    if (!event->spontaneous())
        ui::AfterDueTimers(this, [this] { PageShown(); });
}

void TNetWorkDiskPage::PageShown()
{
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    if (!messenger)
        return;
    if (DiskWindowsHost().UserFolder) {
        std::string folder = DiskWindowsHost().UserFolder();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        // The cache is replaced only when the folder differs from the last one, so coming back to
        // the page keeps the icons already loaded. For the folder "Users/li" the cache goes to
        // "Users/li/FileExtImages/".
        if (!folder.empty() && folder + "FileExtImages/" != iconFolder_) {
            iconFolder_ = folder + "FileExtImages/";
            icons_ = std::make_unique<TDiskIconCache>(iconFolder_);
        }
    }
    const TDiskService& disk = messenger->Disk();
    // The proxy is copied before Show and not after it, so a connection started from there already
    // has the current setting.
    if (DiskWindowsHost().CopyProxy)
        DiskWindowsHost().CopyProxy(client_->Connection().Proxy());
    const std::string password = DiskWindowsHost().Password ? DiskWindowsHost().Password() : std::string();
    // A disk service that is not available is passed on as port 0. The refreshes below follow in
    // any case, so the owner box and the state line are up to date.
    controller_->Show(disk.NetWorkDiskServer(), disk.Available() ? disk.NetWorkDiskPort() : 0,
        messenger->Session().LoginName(), password);
    RefreshUsers();
    RefreshState();
}

void TNetWorkDiskPage::BrowseDisk(const std::string& owner)
{
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    if (!messenger || !messenger->Disk().Available())
        return;
    if (DiskWindowsHost().CopyProxy)
        DiskWindowsHost().CopyProxy(client_->Connection().Proxy());
    const std::string password = DiskWindowsHost().Password ? DiskWindowsHost().Password() : std::string();
    // The connection to the disk shown so far is ended before the next one begins. The login stays
    // the user's own; owner only names whose disk is to be opened.
    client_->Disconnect();
    controller_->ConnectTo(messenger->Disk().NetWorkDiskServer(), messenger->Disk().NetWorkDiskPort(),
        messenger->Session().LoginName(), password, owner);
    // Filling the box again selects the entry that belongs to the client's current disk owner.
    RefreshUsers();
}

void TNetWorkDiskPage::RefreshUsers()
{
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    // Clearing and filling change the current entry of the box. The flag tells the handler in
    // Build that such a change is not a choice by the user, and it must be lowered again at the
    // end.
    fillingOwners_ = true;
    cbNDUsers->clear();
    owners_.clear();
    if (messenger) {
        const std::string own = messenger->Session().LoginName();
        // The user's own disk is entry 0. Each push to owners_ below goes with one addItem,
        // because the handler uses the number of the entry as an index into owners_.
        owners_.push_back(own);
        cbNDUsers->addItem(DQ(DiskMainText("StrYouSelf") + DiskMainText("StrOfNetWork")));
        const auto& friends = messenger->Contacts().Friends();
        for (size_t i = 0; i < friends.Count(); ++i) {
            const TTalvaneUser* u = friends.At(i);
            // The user may also be among the friends; that entry is left out, since the own disk
            // is already listed first.
            if (SameLogin(friends.KeyAt(i), own))
                continue;
            const std::string name = TrimDiskName(u ? u->DisplayName : std::string());
            owners_.push_back(friends.KeyAt(i));
            // A friend with a name is shown as "Name<login>", one without a name by the login
            // alone.
            cbNDUsers->addItem(DQ((name.empty() ? friends.KeyAt(i) : name + "<" + friends.KeyAt(i) + ">") + " "
                + DiskMainText("StrOfNetWork")));
        }
        // An empty disk owner means the user's own disk. If no entry matches, the box stays on the
        // first one, which Qt selects when an item is added to an empty box.
        for (size_t i = 0; i < owners_.size(); ++i)
            if (SameLogin(owners_[i], client_->DiskOwner().empty() ? own : client_->DiskOwner()))
                cbNDUsers->setCurrentIndex(int(i));
    }
    fillingOwners_ = false;
}

void TNetWorkDiskPage::SessionEnded()
{
    // Cancelling comes first, so that transfers still active have ended when ClearEnded removes
    // the ended ones. The lists are then redrawn from what the queue and the client hold.
    controller_->CancelAll();
    controller_->Missions().ClearEnded();
    client_->Disconnect();
    RefreshMissions();
    RefreshListing();
}

std::vector<std::string> TNetWorkDiskPage::ShownNames(bool directories) const
{
    std::vector<std::string> names;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvFiles->topLevelItem(i);
        // The names come from the rows, so they cover the directory on view and nothing else.
        // Directories and files are collected separately, which means a new name is compared only
        // with names of its own kind.
        if (row->data(0, kDiskDirectoryRole).toBool() == directories)
            names.push_back(row->text(0).toStdString());
    }
    return names;
}

namespace {

// The message of a refused name, or empty.
std::string DiskNameRefusal(TDiskNameCheck check, bool isFile)
{
    if (check == TDiskNameCheck::BadCharacter)
        return DiskBadNameText(DiskMainText(isFile ? "StrStrFileVentExpress" : "StrDirVentExpress"));
    if (check == TDiskNameCheck::Taken)
        return DiskMainText(isFile ? "StrBeingFile" : "StrBeingDir");
    // Any other result has no message, and the callers then do nothing at all. This lets them
    // treat an unusable input without a message as a quiet end.
    return std::string();
}

} // namespace

void TNetWorkDiskPage::NewDirectory()
{
    if (!DiskToolsFor(PageState()).NewDir)
        return;
    QPointer<TNetWorkDiskPage> self(this);
    ui::MyInputBox(DiskMainText("StrNewCreateDir"), DiskMainText("StrWriteDirName"), std::string(), 200,
        [self](std::optional<std::string> text) {
            // The box answers later: the page may have been destroyed by then, and no text means
            // it was left without an answer.
            if (!self || !text)
                return;
            const std::string name = TrimDiskName(*text);
            // The names are read when the answer arrives and not when the box opened, so the check
            // uses the listing shown at that moment.
            const TDiskNameCheck check = CheckDiskName(name, self->ShownNames(true));
            if (check == TDiskNameCheck::Ok)
                self->client_->NewDirectory(name);
            else if (const std::string refusal = DiskNameRefusal(check, false); !refusal.empty())
                ui::ShowMessageBox(self, DiskMainText(check == TDiskNameCheck::Taken ? "StrHint" : "StrError"), refusal,
                    ui::TBoxIcon::Information);
        });
}

void TNetWorkDiskPage::RenameSelected()
{
    const QList<QTreeWidgetItem*> rows = lvFiles->selectedItems();
    if (rows.isEmpty() || !controller_->OwnDisk())
        return;
    // Of several selected rows, only the last in the selection is renamed.
    QTreeWidgetItem* row = rows.last();
    const bool isFile = !row->data(0, kDiskDirectoryRole).toBool();
    // Key and name are copied because the box stays open for a while. A listing that arrives
    // meanwhile deletes the row, and a stored pointer to it would then be invalid.
    const std::string key = RowKey(row);
    const std::string oldName = row->text(0).toStdString();
    QPointer<TNetWorkDiskPage> self(this);
    ui::MyInputBox(DiskMainText(isFile ? "StrReFileName" : "StrReDirName"),
        DiskMainText(isFile ? "StrWriteNewFileName" : "StrWriteNewDirName"), oldName, 200,
        [self, isFile, key, oldName](std::optional<std::string> text) {
            if (!self || !text)
                return;
            const std::string name = TrimDiskName(*text);
            // The names are those of the same kind as the item, and the old name is handed to the
            // check along with them.
            const TDiskNameCheck check = CheckDiskName(name, self->ShownNames(!isFile), oldName);
            if (check == TDiskNameCheck::Ok) {
                // The number follows the letter, so "F12" gives 12. The client expects 1 for a
                // file and 0 for a directory in front of it.
                const uint32_t id = uint32_t(std::stoul(key.substr(1)));
                self->client_->RenameItem(isFile ? 1 : 0, id, name);
            } else if (const std::string refusal = DiskNameRefusal(check, isFile); !refusal.empty()) {
                ui::ShowMessageBox(self, DiskMainText(check == TDiskNameCheck::Taken ? "StrHint" : "StrError"), refusal,
                    ui::TBoxIcon::Information);
            }
        });
}

void TNetWorkDiskPage::SendDeleteBatches(std::vector<std::string> batches)
{
    if (batches.empty())
        return;
    // Sends the first batch and leaves the rest to a timer that calls this method again. Three
    // batches go out at about 0, 1 and 2 seconds; an empty list ends the chain.
    client_->DeleteItems(batches.front());
    batches.erase(batches.begin());
    if (batches.empty())
        return;
    // The server takes a second between batches.
    QPointer<TNetWorkDiskPage> self(this);
    // The page is the timer's context object, so the timer is dropped with the page and the
    // batches not yet sent are lost. The lambda is mutable because the remaining batches are moved
    // out of it.
    QTimer::singleShot(1000, this, [self, rest = std::move(batches)]() mutable {
        if (self)
            self->SendDeleteBatches(std::move(rest));
    });
}

void TNetWorkDiskPage::DeleteSelected(bool confirm)
{
    const QList<QTreeWidgetItem*> rows = lvFiles->selectedItems();
    if (rows.isEmpty() || !DiskToolsFor(PageState()).Delete)
        return;
    // The keys are taken before any question is shown. A selection changed while the box is open
    // therefore does not alter what is deleted.
    std::vector<std::string> keys;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        keys.push_back(RowKey(*it));
    if (!confirm) {
        SendDeleteBatches(DiskDeleteBatches(keys));
        return;
    }
    QPointer<TNetWorkDiskPage> self(this);
    ui::ShowMessageBox(this, DiskMainText("StrHint"), DiskMainText("StrConfirmDelFile"), ui::TBoxIcon::Question,
        ui::TBoxButtons::OkCancel, [self, keys](ui::TBoxResult r) {
            if (self && r == ui::TBoxResult::Ok)
                self->SendDeleteBatches(DiskDeleteBatches(keys));
        });
}

void TNetWorkDiskPage::UploadFiles()
{
    if (!DiskToolsFor(PageState()).Upload)
        return;
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("UploadFileOpenDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    QPointer<TNetWorkDiskPage> self(this);
    // The slot runs when files were chosen, long after this method has returned. Leaving the
    // dialog without a choice queues nothing.
    connect(dialog, &QFileDialog::filesSelected, this, [self](const QStringList& files) {
        if (!self)
            return;
        // A refused file gets its own message and does not stop the others. Processing starts
        // once, after all of them have been offered to the queue.
        for (const QString& f : files)
            if (!self->controller_->QueueUpload(f.toStdString(), false))
                ui::ShowMessageBox(self, DiskMainText("StrHint"), f.toStdString() + DiskMainText("StrAlreadyTaskHit"),
                    ui::TBoxIcon::Information);
        self->controller_->ProcessUploads();
    });
    dialog->open();
}

void TNetWorkDiskPage::DownloadSelected()
{
    const QList<QTreeWidgetItem*> rows = lvFiles->selectedItems();
    if (rows.isEmpty() || !DiskToolsFor(PageState()).Download)
        return;
    // A single file goes through OpenItem, where it can be saved under another name. Several
    // items, or a directory, need a target folder instead.
    if (rows.size() == 1 && !rows.front()->data(0, kDiskDirectoryRole).toBool()) {
        OpenItem(rows.front());
        return;
    }
    auto* dialog = new QFileDialog(this, DQ(DiskMainText("StrPlaseSelectDir")));
    dialog->setObjectName(QStringLiteral("DownloadFolderDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QPointer<TNetWorkDiskPage> self(this);
    // The selection is not captured here: DownloadSelectedInto reads it when the folder has been
    // chosen.
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& folder) {
        if (self)
            self->DownloadSelectedInto(folder.toStdString());
    });
    dialog->open();
}

void TNetWorkDiskPage::DownloadSelectedInto(const std::string& folder)
{
    // In list order: files into the folder, folders as new folders of their name in it.
    std::vector<std::string> keys;
    // Walking the rows gives the order on screen, whereas selectedItems would give the order of
    // selection. The keys are copied first, so the loop below does not depend on the rows staying
    // in place.
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
        if (lvFiles->topLevelItem(i)->isSelected())
            keys.push_back(RowKey(lvFiles->topLevelItem(i)));
    for (const std::string& key : keys) {
        // A key needs the letter and at least one digit, because std::stoul throws on an empty
        // string.
        if (key.size() < 2)
            continue;
        const uint32_t id = uint32_t(std::stoul(key.substr(1)));
        // Stays empty both when the item was queued and when it is no longer in the tree, so a
        // vanished item is passed over without a message.
        std::string refused;
        if (key[0] == 'D') {
            if (const TTalvaneNetWorkDiskDirectory* d = client_->Tree().FindDirectory(id))
                if (!controller_->QueueDownload(*d, folder, false))
                    refused = d->Name;
        } else if (const TTalvaneNetWorkDiskFile* f = client_->Tree().FindFile(id)) {
            if (!controller_->QueueDownload(*f, folder, false))
                refused = f->Name;
        }
        if (!refused.empty())
            ui::ShowMessageBox(this, DiskMainText("StrHint"), DiskPageText("StrDownloadRefused") + refused,
                ui::TBoxIcon::Information);
    }
    // Started once after the loop, so that the whole selection is queued before processing begins.
    controller_->ProcessDownloads();
}

void TNetWorkDiskPage::DropPaths(const std::vector<std::string>& paths)
{
    // The controller decides whether a drop is accepted. Of the refusals only the one for another
    // user's disk has its own text; any other is reported as busy.
    const disk::TDiskDropRefusal refusal = controller_->Drop(paths);
    if (refusal == disk::TDiskDropRefusal::None)
        return;
    ui::ShowMessageBox(this, DiskMainText("StrHint"),
        DiskMainText(refusal == disk::TDiskDropRefusal::OtherUser ? "StrCannotOnOtherUserUnLoadFile" : "StrSystemBusy"),
        ui::TBoxIcon::Information);
}

bool TNetWorkDiskPage::eventFilter(QObject* watched, QEvent* event)
{
    // Events of other watched objects go to the base class untouched.
    if (watched != lvFiles->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt's classes for drag enter and drag move derive from QDropEvent, so one cast serves
        // both. Returning true ends the handling here, before the list's own drag code sees the
        // event.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls() && client_->LoggedIn()) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Only local paths are taken, so a link dragged from a browser adds nothing. The paths are
        // copied out now, because the event and its data do not outlast this call.
        std::vector<std::string> paths;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
        drop->acceptProposedAction();
        // Answered after the drop is over: the drag source is not kept waiting on a box.
        QPointer<TNetWorkDiskPage> self(this);
        QTimer::singleShot(0, this, [self, paths] {
            if (self)
                self->DropPaths(paths);
        });
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TNetWorkDiskPage::OpenItem(QTreeWidgetItem* item)
{
    // While a transfer is active, nothing is opened, neither a directory nor a save dialog. This
    // also covers the double click and the download of a single file, which both end up here.
    if (!item || controller_->Missions().AnyActive())
        return;
    const std::string key = RowKey(item);
    if (key.size() < 2)
        return;
    const uint32_t id = uint32_t(std::stoul(key.substr(1)));
    if (key[0] == 'D') {
        // The loading text is written straight to the label and stays until the next RefreshState
        // puts the regular state there.
        lblNDState->setText(DQ(DiskMainText("StrOnLoading")));
        client_->OpenDirectory(client_->Tree().FindDirectory(id), true);
        return;
    }
    const TTalvaneNetWorkDiskFile* f = client_->Tree().FindFile(id);
    if (!f)
        return;
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("DownloadFileSaveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The proposed name is the server's: only a plain name is offered.
    if (DiskLocalTarget("/", f->Name))
        dialog->selectFile(DQ(f->Name));
    // The dialog itself asks before it overwrites; the page's own question is not asked twice.
    QPointer<TNetWorkDiskPage> self(this);
    // The number is captured instead of the pointer f, because the tree may be reloaded while the
    // dialog is open. The file is then looked up again, and nothing happens if it has gone.
    connect(dialog, &QFileDialog::fileSelected, this, [self, id](const QString& file) {
        if (!self)
            return;
        if (const TTalvaneNetWorkDiskFile* target = self->client_->Tree().FindFile(id)) {
            // The answer is set just for the one call below and put back to None right after it.
            // Left at Yes, it would apply to later transfers as well.
            self->controller_->Missions().ReplaceAnswer = TReplaceAnswer::Yes;
            self->controller_->QueueDownloadAs(*target, file.toStdString());
            self->controller_->Missions().ReplaceAnswer = TReplaceAnswer::None;
        }
    });
    dialog->open();
}

void TNetWorkDiskPage::MoveUp()
{
    TTalvaneNetWorkDiskDirectory* d = client_->CurrentDirectory();
    // The root has no parent, and without a connection there may be no current directory; both end
    // here.
    if (!d || !d->Parent)
        return;
    lblNDState->setText(DQ(DiskMainText("StrOnLoading")));
    client_->OpenDirectory(d->Parent, false);
}

void TNetWorkDiskPage::Refresh() { client_->Refresh(); }

void TNetWorkDiskPage::Connect()
{
    TTalvaneClient* messenger = DiskWindowsHost().Client ? DiskWindowsHost().Client() : nullptr;
    if (!messenger || !messenger->Disk().Available())
        return;
    // This button leads to the user's own disk, also when another user's disk was shown before.
    BrowseDisk(messenger->Session().LoginName());
}

void TNetWorkDiskPage::Disconnect() { client_->Disconnect(); }

void TNetWorkDiskPage::CancelAll() { controller_->CancelAll(); }

void TNetWorkDiskPage::ShareSettings()
{
    const QList<QTreeWidgetItem*> rows = lvFiles->selectedItems();
    // Share settings are changed for exactly one item, and only on the user's own disk.
    if (rows.size() != 1 || !controller_->OwnDisk())
        return;
    const std::string key = RowKey(rows.front());
    // The dialog receives a copy of the present settings. It holds no pointer into the tree
    // through this item, so a reload of the tree does not affect what it shows.
    TDiskShareItem item;
    item.IsFile = key[0] == 'F';
    item.ID = uint32_t(std::stoul(key.substr(1)));
    if (item.IsFile) {
        const TTalvaneNetWorkDiskFile* f = client_->Tree().FindFile(item.ID);
        if (!f)
            return;
        item.Name = f->Name;
        item.AllowShare = f->AllowShare;
        item.AllowAllUsers = f->AllowAllUsers;
        item.ShareUsers = f->ShareUsers;
    } else {
        const TTalvaneNetWorkDiskDirectory* d = client_->Tree().FindDirectory(item.ID);
        if (!d)
            return;
        item.Name = d->Name;
        item.AllowShare = d->AllowShare;
        item.AllowAllUsers = d->AllowAllUsers;
        item.ShareUsers = d->ShareUsers;
    }
    QPointer<TNetWorkDiskPage> self(this);
    // The callback ignores the item it is given and draws the listing again from the tree, which
    // updates the share column.
    ShowDiskShareSettings(this, client_.get(), item, [self](const TDiskShareItem&) {
        if (self)
            self->RefreshListing();
    });
}

void TNetWorkDiskPage::CancelSelectedMissions()
{
    const int tab = PageControlNDMission->currentIndex();
    QTreeWidget* list = tab == 0 ? lvUploads : lvDownloads;
    const TMissionDirection d = tab == 0 ? TMissionDirection::Upload : TMissionDirection::Download;
    // The keys are collected before the first cancel, since a change in the queue can rewrite or
    // delete the rows through RefreshMissions.
    std::vector<std::string> keys;
    const QList<QTreeWidgetItem*> rows = list->selectedItems();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        keys.push_back(RowKey(*it));
    for (const std::string& k : keys)
        controller_->CancelMission(d, k);
}

void TNetWorkDiskPage::RetrySelectedMissions()
{
    const int tab = PageControlNDMission->currentIndex();
    QTreeWidget* list = tab == 0 ? lvUploads : lvDownloads;
    const TMissionDirection d = tab == 0 ? TMissionDirection::Upload : TMissionDirection::Download;
    std::vector<std::string> keys;
    // All selected keys are handed over, not just those of failed transfers; the menu offers retry
    // as soon as one of them has failed. As with cancelling, the keys are copied before the queue
    // changes.
    for (QTreeWidgetItem* row : list->selectedItems())
        keys.push_back(RowKey(row));
    for (const std::string& k : keys)
        controller_->RetryMission(d, k);
}

void TNetWorkDiskPage::ClearEndedMissions()
{
    controller_->Missions().ClearEnded();
    // The lists are redrawn directly here, which also hides the transfer panel when nothing is
    // left in either list.
    RefreshMissions();
}

void TNetWorkDiskPage::FileMenuAboutToShow()
{
    const TDiskFileMenu m = DiskFileMenuFor(PageState());
    const std::pair<const char*, bool> entries[] = { { "miNDNewDir", m.NewDir }, { "miNDDelete", m.Delete },
        { "miNDRename", m.Rename }, { "miNDDownload", m.Download }, { "miNDShareSets", m.ShareSets } };
    // Entries are matched by object name, so their order in the menu is free. One whose name is
    // not in the table keeps its present state, so a new entry needs a line there.
    for (QAction* a : ppNetWorkFile->actions())
        for (const auto& [name, on] : entries)
            if (a->objectName() == QLatin1String(name)) {
                a->setEnabled(on);
                // An entry that does not apply is hidden as well as disabled, so the menu shows
                // only what can be done at the moment.
                a->setVisible(on);
            }
}

} // namespace talvane::windows
