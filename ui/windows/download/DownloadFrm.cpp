/*
 * Runs the download window: a tree with the branches downloading, downloaded by category, and
 * recycle bin, a list for the chosen branch and a log panel. Missions are owned by the three lists
 * in lists_; rows, running_, rows_ and fileLocks_ refer to them by address, so ownership moves
 * between lists while the object stays in place. StartDownload creates a downloader whose reports
 * come back through Report, which updates the mission and its row and on completion moves it to
 * the finished list. Categories must be loaded before missions. Answers from dialogs arrive later,
 * so they check that window, mission or category still exist before acting.
 */
#include "ui/windows/download/DownloadFrm.h"

#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/download/NewDownloadCategoryFrm.h"
#include "ui/windows/download/NewDownloadMissionFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace talvane::windows {

namespace {

// Column 0 of a list row holds the mission's address under this role. The row owns nothing, so it
// has to go when its mission is freed.
constexpr int kMissionRole = Qt::UserRole;
constexpr int kBranchRole = Qt::UserRole + 1;     // the node's state index: 0, 1, 2
// The category's address on the nodes of the downloaded branch. The other two top nodes carry
// none, which reads back as 0 and so as a null category.
constexpr int kCategoryRole = Qt::UserRole + 2;

QString DownloadQ(const std::string& s) { return QString::fromStdString(s); }

// The design texts; the language file's [TDownloadForm] holds the shipped ones.
const std::pair<const char*, const char*> kDownloadTexts[] = {
    { "DownloadFormCaption", "下载器" },
    { "tbNew.Caption", " 新建任务 " }, { "tbStart.Caption", "开始" }, { "tbStop.Caption", "停止" },
    { "tbDel.Caption", "删除" }, { "tbOpen.Caption", "打开" }, { "tbOpenDir.Caption", "目录" },
    { "tbReStart.Caption", "重新下载" }, { "tbRestore.Caption", "还原" },
    { "StrDownloading", "正在下载" }, { "StrDownloaded", "已下载" }, { "StrRecycle", "垃圾箱" },
    { "StrColState", "状态" }, { "StrColName", "文件名" }, { "StrColType", "文件类型" }, { "StrColSize", "文件大小" },
    { "StrColProgress", "进度" }, { "StrColSpeed", "速度" }, { "StrColUsed", "用时" }, { "StrColLeft", "剩余时间" },
    { "StrColDate", "日期" }, { "StrColPath", "下载路径" },
    { "tsTaskInfo.Caption", "任务信息" },
    { "miOpenDir.Caption", "打开目录(&O)" }, { "miNewCategory.Caption", "新建分类(&N)..." },
    { "miDelCategory.Caption", "删除分类(&D)" }, { "miProperty.Caption", "属性(&P)" }, { "miClear.Caption", "清空(&D)" },
    { "miNewMission.Caption", "新建任务..." },
    { "StrSelectOneMission", "请选择一个任务！" }, { "StrSelectOneMission2", "请选择一个任务!" },
    { "StrHint", "提示" }, { "StrDeleteFilesToo", "同时删除选文件吗？" },
    { "StrFileNotFound", "未能找到下载的文件，文件可能已被删除或移走!" },
    { "StrRestartAsk", "重新下载会删除已下载的文件，是否继续？" },
    { "StrNewCategory", "新建分类" }, { "StrCategoryProperty", "分类属性" },
    { "StrDeleteCategoryAsk", "确定要删除这个分类吗？" },
    { "StrStopped", "下载已停止" }, { "StrRetry", "3秒后重试..." }, { "StrFailed", "下载失败。" },
    { "StrConnectError", "无法连接到服务器" }, { "StrBrokenError", "连接中断" }, { "StrWrongLength", "文件长度不符" },
    { "StrWriteError", "无法写入文件" }, { "StrTimeout", "连接超时" }, { "StrRenameError", "无法保存文件" },
    { "StrSchemeError", "不支持的网址" }, { "StrOtherError", "下载出错" },
};

// One chooser shared by all download windows, empty until SetFolderChooser fills it. While it is
// empty, ChooseFolder falls back to Qt's own dialog.
TDownloadForm::TFolderChooser& DownloadChooser()
{
    static TDownloadForm::TFolderChooser chooser;
    return chooser;
}

// The window's own pictures (Images/Download/<name>.png), one drawn set for the tool bar,
// the tree and the rows.
QIcon DownloadPicture(const char* name)
{
    return QIcon(QPixmap::fromImage(
        ui::FilePicture(QString::fromStdString(ui::UIProgramFolder() + "Images/Download/" + name + ".png"))));
}

// Turns the icon index that MissionRow and FinishedRow deliver into a picture. An index other than
// 9, 10 or 11 gives the failed picture.
QIcon StateIcon(int index)
{
    switch (index) {
    case 9: return DownloadPicture("Running");
    case 10: return DownloadPicture("Paused");
    case 11: return DownloadPicture("Done");
    default: return DownloadPicture("Failed");
    }
}

void DeleteDownloadFile(const std::string& path)
{
    // With an error_code the removal reports failure here instead of throwing, so the callers go
    // on to update their lists even if the file could not be removed.
    std::error_code ec;
    std::filesystem::remove(path, ec);   // a file already gone is what was asked for
}

// Signed on purpose: ProgressUpdate subtracts two readings and clamps a negative difference, which
// unsigned values would turn into a huge one.
int64_t DownloadNow() { return int64_t(platform::GetTickCount64()); }

} // namespace

// One set of settings for the whole program, created at first use. StartDownload passes it to each
// new downloader.
TDownloaderSettings& TDownloadForm::Settings()
{
    static TDownloaderSettings settings;
    return settings;
}

void TDownloadForm::SetFolderChooser(TFolderChooser chooser) { DownloadChooser() = std::move(chooser); }

// Returns before the user has chosen. With Qt's dialog, answer is called only when a folder is
// accepted; after a cancel it is not called at all, so callers must not wait for it.
void TDownloadForm::ChooseFolder(QWidget* owner, const QString& caption, const QString& start,
    std::function<void(const QString& folder)> answer)
{
    if (DownloadChooser()) {
        DownloadChooser()(owner, caption, start, std::move(answer));
        // answer has been moved into the installed chooser, so the code below must not run as
        // well.
        return;
    }
    auto* dialog = new QFileDialog(owner, caption, start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer = std::move(answer)](const QString& f) { answer(f); });
    dialog->open();
}

std::vector<std::string> TDownloadForm::TextKeys()
{
    return ShippedTextKeys(kDownloadTexts);
}

std::string TDownloadForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TDownloadForm", key, ShippedText(kDownloadTexts, key));
}

// The order matters: BuildWindow makes the tree nodes that LoadCategories labels, and
// LoadCategories sets root_, which LoadMissions dereferences.
TDownloadForm::TDownloadForm(std::string folder, QWidget* parent)
    : ui::TTalvaneSkinForm(parent), files_(std::move(folder)), languageFile_(MainLanguageFile())
{
    setObjectName(QStringLiteral("DownloadForm"));
    // Closing also destroys the window, and the destructor is what writes the missions. Callbacks
    // that can come later therefore hold the window through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(true);
    setWindowTitle(DownloadQ(Text("DownloadFormCaption")));
    setMinimumSize(560, 360);
    resize(900, 560);
    // Read once here and handed to each downloader by StartDownload, which puts the messages of
    // its reports together with the window's language.
    downloadTexts_.Retry = Text("StrRetry");
    downloadTexts_.Failed = Text("StrFailed");
    downloadTexts_.ConnectError = Text("StrConnectError");
    downloadTexts_.BrokenError = Text("StrBrokenError");
    downloadTexts_.WrongLength = Text("StrWrongLength");
    downloadTexts_.WriteError = Text("StrWriteError");
    downloadTexts_.Timeout = Text("StrTimeout");
    downloadTexts_.RenameError = Text("StrRenameError");
    downloadTexts_.SchemeError = Text("StrSchemeError");
    downloadTexts_.OtherError = Text("StrOtherError");
    BuildWindow();
    TakeMainFormLook(*this);
    LoadCategories();
    LoadMissions();
    // The program may end with the window open: the missions are saved on the way out.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { close(); });
}

// StopAll comes first so that a running mission is marked mtStopped before the lists are written.
// After a normal close closeEvent has already done this, and the second call finds nothing
// running.
TDownloadForm::~TDownloadForm()
{
    StopAll();
    SaveMissions();
}

// languageFile_ must change before the caption is read again, because Text looks it up there.
void TDownloadForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(DownloadQ(Text("DownloadFormCaption")));
    SetCustomCaption(windowTitle());
}

void TDownloadForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The panel is made in BuildWindow; a colour that arrives earlier has nothing to paint.
    if (pnlClient)
        PaintPanel(pnlClient, *this);
}

// Builds tool bar, tree, lists, log panel and menus, and connects the selection signals last, so
// that adding nodes and lists does not call handlers whose widgets are still missing.
void TDownloadForm::BuildWindow()
{
    // Everything sits on a client panel inside the skin's frame.
    auto* box = MakeClientPanel(pnlClient, QMargins(0, 0, 0, 0), 0);
    ToolBar1 = new QToolBar(pnlClient);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(24, 24));
    // Adds a tool bar button and stores its action in the given member. name serves as object
    // name, as key of the caption and as label in the log; the connection keeps the bare pointer,
    // so it has to be a string literal or live as long.
    auto add = [this](QAction*& action, const char* name, const char* icon, void (TDownloadForm::*run)()) {
        const std::string key = std::string(name) + ".Caption";
        action = ToolBar1->addAction(DownloadPicture(icon), DownloadQ(Text(key.c_str())));
        action->setObjectName(QString::fromLatin1(name));
        if (!run)
            return;
        // The handler runs from Qt's event loop, which exceptions must not pass through; they end
        // here as a log line.
        connect(action, &QAction::triggered, this, [this, run, name] {
            try {
                (this->*run)();
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Error, "download", std::string(name) + ": " + e.what());
            }
        });
    };
    // No method is given because NewMission takes arguments. The button is connected separately
    // and opens the dialog with an empty address.
    add(tbNew, "tbNew", "New", nullptr);
    connect(tbNew, &QAction::triggered, this, [this] { NewMission("", ""); });
    add(tbStart, "tbStart", "Start", &TDownloadForm::StartSelected);
    add(tbStop, "tbStop", "Stop", &TDownloadForm::StopSelected);
    add(tbDel, "tbDel", "Delete", &TDownloadForm::DeleteSelected);
    ToolBar1->addSeparator();
    add(tbOpen, "tbOpen", "Open", &TDownloadForm::OpenSelected);
    add(tbOpenDir, "tbOpenDir", "OpenDir", &TDownloadForm::OpenSelectedFolder);
    ToolBar1->addSeparator();
    add(tbReStart, "tbReStart", "Restart", &TDownloadForm::RestartSelected);
    add(tbRestore, "tbRestore", "Restore", &TDownloadForm::RestoreSelected);
    // These seven work on a selected mission, and at this point there is none. The two selection
    // handlers switch them on later.
    for (QAction* a : { tbStart, tbStop, tbDel, tbOpen, tbOpenDir, tbReStart, tbRestore })
        a->setEnabled(false);
    box->addWidget(ToolBar1);

    auto* split = new QSplitter(Qt::Horizontal, pnlClient);
    TreeView1 = new QTreeWidget(split);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView1->setMinimumWidth(150);
    TreeView1->setStyleSheet(QStringLiteral("QTreeView::item { height: 20px; }"));
    auto node = [this](const char* key, const char* icon, int branch) {
        auto* n = new QTreeWidgetItem(TreeView1, QStringList { DownloadQ(Text(key)) });
        n->setIcon(0, DownloadPicture(icon));
        n->setData(0, kBranchRole, branch);
        return n;
    };
    // The numbers 0, 1 and 2 are what SelectedBranch returns and what the methods below compare
    // with. They belong to the node, not to its position, so sub-categories also carry 1.
    nodeDownloading = node("StrDownloading", "Downloading", 0);
    nodeDownloaded = node("StrDownloaded", "Downloaded", 1);
    nodeRecycle = node("StrRecycle", "Recycle", 2);

    auto* right = new QSplitter(Qt::Vertical, split);
    auto* lists = new QWidget(right);
    auto* lbox = new QVBoxLayout(lists);
    lbox->setContentsMargins(0, 0, 0, 0);
    // Makes a list from pairs of caption key and column width. Both lists sit in the same layout,
    // and the code shows one and hides the other, so they appear to take turns in one place.
    auto makeList = [this, lists, lbox](const char* name, std::vector<std::pair<const char*, int>> columns) {
        auto* l = new QTreeWidget(lists);
        l->setObjectName(QString::fromLatin1(name));
        l->setRootIsDecorated(false);
        l->setContextMenuPolicy(Qt::CustomContextMenu);
        l->setColumnCount(int(columns.size()));
        QStringList heads;
        for (const auto& c : columns)
            heads << DownloadQ(Text(c.first));
        l->setHeaderLabels(heads);
        for (size_t i = 0; i < columns.size(); ++i)
            l->header()->resizeSection(int(i), columns[i].second);
        lbox->addWidget(l);
        connect(l, &QTreeWidget::customContextMenuRequested, this, [this, l](const QPoint& at) { PopupList(l, at); });
        return l;
    };
    // Eight columns: the state icon in column 0, then the seven texts in the order in which
    // RefreshRow writes them. A new or moved column needs the same change there.
    ListViewDownloading = makeList("ListViewDownloading", { { "StrColState", 38 }, { "StrColName", 258 },
        { "StrColType", 68 }, { "StrColSize", 68 }, { "StrColProgress", 108 }, { "StrColSpeed", 88 },
        { "StrColUsed", 108 }, { "StrColLeft", 108 } });
    ListViewDownloading->setSelectionMode(QAbstractItemView::SingleSelection);
    // Six columns: the state icon, then the five texts FillDownloadedList writes. This one widget
    // serves both the downloaded branch and the recycle bin.
    listViewDownloaded = makeList("listViewDownloaded", { { "StrColState", 38 }, { "StrColName", 258 },
        { "StrColType", 68 }, { "StrColSize", 68 }, { "StrColDate", 140 }, { "StrColPath", 188 } });
    // Several rows may be marked, but SelectedMission answers only for exactly one, so with two
    // rows marked the mission buttons are off.
    listViewDownloaded->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listViewDownloaded->hide();

    pgcStatus = new QTabWidget(right);
    pgcStatus->setObjectName(QStringLiteral("pgcStatus"));
    mmStatues = new QPlainTextEdit(pgcStatus);
    mmStatues->setObjectName(QStringLiteral("mmStatues"));
    mmStatues->setReadOnly(true);
    pgcStatus->addTab(mmStatues, DownloadQ(Text("tsTaskInfo.Caption")));
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({ 170, 730 });
    box->addWidget(split, 1);

    // The counterpart of add for menu entries: same caption key, same catch and log, but with a
    // function object instead of a method pointer.
    auto menuAction = [this](QMenu* menu, QAction*& action, const char* name, std::function<void()> run) {
        const std::string key = std::string(name) + ".Caption";
        action = menu->addAction(DownloadQ(Text(key.c_str())));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [run = std::move(run), name] {
            try {
                run();
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Error, "download", std::string(name) + ": " + e.what());
            }
        });
    };
    ppCategory = new QMenu(this);
    ppCategory->setObjectName(QStringLiteral("ppCategory"));
    menuAction(ppCategory, miOpenDir, "miOpenDir", [this] { OpenCategoryFolder(); });
    menuAction(ppCategory, miNewCategory, "miNewCategory", [this] { NewCategory(); });
    menuAction(ppCategory, miDelCategory, "miDelCategory", [this] { DeleteCategory(); });
    menuAction(ppCategory, miProperty, "miProperty", [this] { CategoryProperties(); });
    ppRecycle = new QMenu(this);
    ppRecycle->setObjectName(QStringLiteral("ppRecycle"));
    menuAction(ppRecycle, miClear, "miClear", [this] { EmptyRecycleBin(); });
    ppList = new QMenu(this);
    ppList->setObjectName(QStringLiteral("ppList"));
    // This hidden entry takes position 0 of the menu. PopupList counts on it and starts with the
    // entry after it.
    QAction* miNewMission = ppList->addAction(DownloadQ(Text("miNewMission.Caption")));
    miNewMission->setVisible(false);
    // The order must match the array in PopupList, which pairs entries and buttons by position.
    for (QAction* a : { tbStart, tbStop, tbDel, tbOpen, tbOpenDir, tbReStart, tbRestore }) {
        QAction* item = ppList->addAction(a->text());
        item->setObjectName(a->objectName() + QStringLiteral("Item"));
        // The entry triggers the button's action rather than a method of its own, so a disabled
        // button does nothing from the menu either.
        connect(item, &QAction::triggered, a, &QAction::trigger);
    }

    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { NodeChanged(); });
    connect(TreeView1, &QTreeWidget::customContextMenuRequested, this, &TDownloadForm::PopupTree);
    connect(ListViewDownloading, &QTreeWidget::itemSelectionChanged, this, [this] { DownloadingSelectionChanged(); });
    connect(listViewDownloaded, &QTreeWidget::itemSelectionChanged, this, [this] { DownloadedSelectionChanged(); });
    // A double click toggles: a running download is stopped, any other is started. The buttons are
    // set afterwards because the selection itself has not changed.
    connect(ListViewDownloading, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (TTalvaneDownloaderMission* m = SelectedMission())
            Downloading(*m) ? StopDownload(*m) : StartDownload(*m);
        DownloadingSelectionChanged();
    });
    connect(listViewDownloaded, &QTreeWidget::itemDoubleClicked, this, [this] {
        // The button's state stands in for the test that exactly one finished mission is selected,
        // which DownloadedSelectionChanged has made already.
        if (tbOpen->isEnabled())
            OpenSelected();
    });
}

void TDownloadForm::LoadCategories()
{
    try {
        root_ = files_.LoadCategories();
    } catch (const std::exception& e) {
        // The window still opens with the defaults; the file is left for the user to mend
        // until a category change writes it again.
        platform::Log(platform::LogLevel::Warning, "download", std::string("categories unreadable: ") + e.what());
        root_ = files_.DefaultCategories();
    }
    // The root category gets no node of its own; the downloaded node takes its name and address,
    // and its children hang below.
    nodeDownloaded->setText(0, DownloadQ(root_->Name));
    // The nodes keep bare addresses into the tree under root_. Replacing root_ later would require
    // rebuilding the nodes.
    nodeDownloaded->setData(0, kCategoryRole, QVariant::fromValue<quintptr>(quintptr(root_.get())));
    for (auto& c : root_->Children)
        AddCategoryNodes(nodeDownloaded, *c);
    nodeDownloaded->setExpanded(true);
}

// Adds the node of a category and, by recursion, those of its sub-categories. The category must
// stay at its address as long as the node exists, since the node is how SelectedCategory finds it.
void TDownloadForm::AddCategoryNodes(QTreeWidgetItem* parent, TTalvaneDownloaderCategory& category)
{
    auto* n = new QTreeWidgetItem(parent, QStringList { DownloadQ(category.Name) });
    n->setIcon(0, parent->icon(0));
    n->setData(0, kBranchRole, 1);
    n->setData(0, kCategoryRole, QVariant::fromValue<quintptr>(quintptr(&category)));
    parent->setExpanded(true);
    for (auto& c : category.Children)
        AddCategoryNodes(n, *c);
}

void TDownloadForm::LoadMissions()
{
    try {
        lists_ = files_.LoadMissions(*root_);
        // Set only after a successful read. SaveMissions refuses to write without it, which is
        // what keeps an unreadable file from being replaced by empty lists.
        missionsRead_ = true;
    } catch (const std::exception& e) {
        // Nothing is listed and the file is not written over: the user's missions stay in it.
        platform::Log(platform::LogLevel::Warning, "download", std::string("missions unreadable: ") + e.what());
        return;
    }
    // Only the downloading missions get rows here; finished and deleted ones get theirs when their
    // node is opened, in FillDownloadedList.
    for (auto& m : lists_.Downloading)
        AddDownloadingRow(*m);
    // AddDownloadingRow makes each new row the current one, so without this the window would open
    // with the last mission selected.
    ListViewDownloading->clearSelection();
    TreeView1->setCurrentItem(nodeDownloading);
}

void TDownloadForm::SaveCategories()
{
    try {
        files_.SaveCategories(*root_);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "download", std::string("categories not saved: ") + e.what());
    }
}

void TDownloadForm::SaveMissions()
{
    if (!missionsRead_)
        return;
    // The destructor calls this, and an exception leaving a destructor would end the program. A
    // failed save is only logged.
    try {
        files_.SaveMissions(lists_);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "download", std::string("missions not saved: ") + e.what());
    }
}

// ---- rows ----

QTreeWidgetItem* TDownloadForm::RowOf(const TTalvaneDownloaderMission& mission) const
{
    // Only missions in the downloading list are entered in rows_. For a finished or deleted one
    // the answer is null, and RefreshRow then does nothing.
    auto it = rows_.find(&mission);
    return it == rows_.end() ? nullptr : it->second;
}

void TDownloadForm::RemoveRow(const TTalvaneDownloaderMission& mission)
{
    // Deleting the item also takes it out of its list widget. The map entry goes with it, so RowOf
    // cannot hand out a dead row.
    if (QTreeWidgetItem* row = RowOf(mission))
        delete row;
    rows_.erase(&mission);
}

// Also brings the downloading list to the front, whichever node is selected; RestoreSelected has
// to undo that.
QTreeWidgetItem* TDownloadForm::AddDownloadingRow(TTalvaneDownloaderMission& mission)
{
    listViewDownloaded->hide();
    ListViewDownloading->show();
    auto* row = new QTreeWidgetItem(ListViewDownloading);
    // The address must be in place before setCurrentItem below, whose selection signal leads to
    // SelectedMission reading it. Likewise rows_ must be filled before RefreshRow, which looks the
    // row up there.
    row->setData(0, kMissionRole, QVariant::fromValue<quintptr>(quintptr(&mission)));
    rows_[&mission] = row;
    ListViewDownloading->setCurrentItem(row);
    RefreshRow(mission);
    return row;
}

void TDownloadForm::RefreshRow(TTalvaneDownloaderMission& mission)
{
    QTreeWidgetItem* row = RowOf(mission);
    if (!row)
        return;
    // The log panel is shared with the downloaded list, so a mission running in the background may
    // write to it only while its own row is selected and in view.
    if (row->isSelected() && ListViewDownloading->isVisible())
        ShowMemo(mission.FStatusText);
    const TMissionRow texts = MissionRow(mission, DownloadNow());
    row->setIcon(0, StateIcon(texts.Icon));
    const std::string cells[] = { texts.Name, texts.Type, texts.Size, texts.Progress, texts.Speed, texts.Used, texts.Remaining };
    // Column 0 holds the icon, so the texts are shifted by one: cells[0], the name, goes to column
    // 1 and cells[6], the remaining time, to column 7.
    for (int i = 0; i < 7; ++i)
        row->setText(i + 1, DownloadQ(cells[i]));
}

void TDownloadForm::ShowMemo(const std::string& text)
{
    // Mission logs use CR LF as line ends, as in the first line AddMission writes; the view is
    // given plain line feeds. Scrolling to the end then shows the newest entry.
    mmStatues->setPlainText(DownloadQ(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    mmStatues->verticalScrollBar()->setValue(mmStatues->verticalScrollBar()->maximum());
}

TNewDownloadMissionForm* TDownloadForm::MissionDialog() const { return missionDialog_.data(); }
TNewDownloadCategoryForm* TDownloadForm::CategoryDialog() const { return categoryDialog_.data(); }

QString TDownloadForm::StatusText() const { return mmStatues->toPlainText(); }

// ---- downloads ----

bool TDownloadForm::Downloading(const TTalvaneDownloaderMission& mission) const
{
    // running_ decides whether a mission is downloading, not FMissionType, which is only the state
    // shown and saved.
    return running_.count(&mission) != 0;
}

// Starts or resumes a mission from what it has received so far. A download still running for it is
// stopped first, so a mission has at most one entry in running_.
void TDownloadForm::StartDownload(TTalvaneDownloaderMission& mission)
{
    StopDownload(mission);
    TDownloadJob job;
    job.URL = mission.FURL;
    job.FromURL = mission.FFromURL;
    job.FinalPath = mission.FinalPath();
    job.PartialPath = mission.PartialPath();
    job.FileSize = mission.FFileSize;
    job.ReceivedSize = mission.FReceivedSize;
    if (DownloadHost().Proxy)
        job.Proxy = DownloadHost().Proxy();
    // A folder that cannot be created is not reported here, because the error code is dropped.
    std::error_code ec;
    std::filesystem::create_directories(mission.FLocalDir, ec);
    // One mutex for each mission, kept across stop and start: Stop does not wait for the old
    // thread, so the old and the new downloader may both be near the same file. It is shared so
    // that a downloader can still hold it after the map entry is gone.
    auto& lock = fileLocks_[&mission];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    // The callback may come after the window is destroyed. The QPointer is then null and the
    // report is dropped.
    QPointer<TDownloadForm> self(this);
    TTalvaneDownloaderMission* target = &mission;
    auto downloader = std::make_unique<TTalvaneFileDownloader>(job, Settings(), downloadTexts_,
        [self, target](const TDownloadReport& report) {
            if (self)
                self->Report(target, report);
        }, lock);
    // State and time marks are set before the first RefreshRow. Both marks start at the present
    // values, so the pause before a resume is not counted as used time.
    mission.FMissionType = mtDownloading;
    mission.FStartTicket = DownloadNow();
    mission.FLastStartTicket = mission.FStartTicket;
    mission.FLastReceivedSize = mission.FReceivedSize;
    // The downloader is entered before Start because Report ignores missions that are not in
    // running_; an early report would otherwise be lost.
    running_[&mission].Downloader = std::move(downloader);
    RefreshRow(mission);
    running_[&mission].Downloader->Start();
    // Changing the node makes NodeChanged bring up the downloading list.
    if (TreeView1->currentItem() != nodeDownloading)
        TreeView1->setCurrentItem(nodeDownloading);
}

// Does nothing for a mission that is not running, so a failed one keeps its state and no stop line
// is added to its log. Once the entry is erased, late reports of this downloader find nothing in
// running_.
void TDownloadForm::StopDownload(TTalvaneDownloaderMission& mission)
{
    auto it = running_.find(&mission);
    if (it == running_.end())
        return;
    mission.FMissionType = mtStopped;
    it->second.Downloader->Stop();
    running_.erase(it);
    mission.AppendLog(Text("StrStopped"));
    RefreshRow(mission);
}

// The short form of stopping, used when the window goes away: no log line and no row refresh, only
// the state for the file.
void TDownloadForm::StopAll()
{
    for (auto& m : lists_.Downloading)
        if (Downloading(*m)) {
            m->FMissionType = mtStopped;
            // Reached only after Downloading has confirmed the entry; on an unknown key the
            // brackets would insert an empty one without a downloader.
            running_[m.get()].Downloader->Stop();
        }
    running_.clear();
}

// Adds the time since the last mark to the used time: with the mark at 1000 and now at 1500,
// FUsedTicket grows by 500. Taking at least 0 keeps the total from shrinking.
void TDownloadForm::ProgressUpdate(TTalvaneDownloaderMission& mission)
{
    const int64_t now = DownloadNow();
    mission.FUsedTicket += std::max<int64_t>(0, now - mission.FLastStartTicket);
    // The row is refreshed while the old mark and old received size are still in the mission, so
    // MissionRow sees them beside the new values. Moving the marks first would leave no difference
    // between them.
    RefreshRow(mission);
    mission.FLastStartTicket = now;
    mission.FLastReceivedSize = mission.FReceivedSize;
}

void TDownloadForm::Report(TTalvaneDownloaderMission* mission, const TDownloadReport& report)
{
    // Drops reports of a stopped download. The address is only looked up, not followed, so this
    // also holds when the mission has been freed meanwhile; it has to stay ahead of the lines that
    // write to the mission.
    if (!running_.count(mission))
        return;
    mission->FFileSize = report.FileSize;
    mission->FReceivedSize = report.ReceivedSize;
    switch (report.Kind) {
    case TDownloadReport::Log:
        mission->AppendLog(report.Text);
        ProgressUpdate(*mission);
        break;
    case TDownloadReport::Progress:
        ProgressUpdate(*mission);
        break;
    case TDownloadReport::Failed:
        // Removed first, so that DownloadingSelectionChanged below sees the mission as not running
        // and offers start instead of stop.
        running_.erase(mission);
        mission->FMissionType = mtFailed;
        mission->AppendLog(report.Text);
        ProgressUpdate(*mission);
        DownloadingSelectionChanged();
        break;
    case TDownloadReport::Completed:
        running_.erase(mission);
        // The last update must come before Complete, which removes the row and moves the mission
        // to the finished list.
        ProgressUpdate(*mission);
        Complete(*mission);
        break;
    }
}

void TDownloadForm::Complete(TTalvaneDownloaderMission& mission)
{
    mission.FMissionType = mtFinished;
    // owned now keeps the mission alive, and the reference stays good because only the pointer
    // moves. RemoveRow can therefore still use it.
    auto owned = Take(lists_.Downloading, &mission);
    if (!owned)
        return;
    RemoveRow(mission);
    // Put at the front, so the mission finished last is listed first.
    lists_.Finished.insert(lists_.Finished.begin(), std::move(owned));
    // The downloaded list is rebuilt only if it shows this mission's category just now; otherwise
    // opening the node will fill it.
    if (SelectedBranch() == 1 && SelectedCategory() && SelectedCategory()->ID == mission.CategoryID())
        FillDownloadedList();
    DownloadingSelectionChanged();
}

// Takes a mission out of a list and hands over its ownership, or returns null if it is not there.
// Only addresses are compared, so callers may pass one kept since before a dialog to find out
// whether the mission still exists.
std::unique_ptr<TTalvaneDownloaderMission> TDownloadForm::Take(TMissionList& list, const TTalvaneDownloaderMission* mission)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == mission) {
            auto owned = std::move(*it);
            list.erase(it);
            return owned;
        }
    return nullptr;
}

// ---- new missions ----

void TDownloadForm::NewMission(const std::string& url, const std::string& fromURL)
{
    // Only one dialog at a time: one that is still up gets the new address and comes to the front.
    if (missionDialog_ && missionDialog_->isVisible()) {
        missionDialog_->SetURL(url);
        missionDialog_->raise();
        missionDialog_->activateWindow();
        return;
    }
    auto* dialog = new TNewDownloadMissionForm(*this);
    missionDialog_ = dialog;
    dialog->SetURL(url);
    QPointer<TDownloadForm> self(this);
    // Runs when the dialog is confirmed, long after NewMission has returned, hence the captured
    // copy of fromURL and the check for the window.
    dialog->OnOK = [self, fromURL](TNewDownloadMissionForm& d) {
        if (self)
            self->AddMission(d.URL(), fromURL, d.Category(), d.Folder(), d.SaveName());
    };
    dialog->open();
}

// Files a new mission, shows it and starts it at once. It begins as stopped with the size -1 and
// nothing received, the values RestartSelected goes back to.
TTalvaneDownloaderMission* TDownloadForm::AddMission(const std::string& url, const std::string& fromURL,
    TTalvaneDownloaderCategory* category, const std::string& folder, const std::string& saveName)
{
    auto m = std::make_unique<TTalvaneDownloaderMission>();
    m->FMissionType = mtStopped;
    m->FURL = MissionURL(url);
    m->FCategory = category;
    m->FLocalDir = folder;
    m->FLocalFileName = SafeFileName(saveName);
    m->FFileSize = -1;
    m->FReceivedSize = 0;
    m->FAddDate = NowDateTime();
    m->FUsedTicket = 0;
    m->FFromURL = fromURL;
    m->FStatusText = m->FURL + "\r\n";
    // Taken before the move below empties m. The address stays valid wherever the owning pointer
    // goes later, and rows and maps depend on that.
    TTalvaneDownloaderMission* mission = m.get();
    lists_.Downloading.push_back(std::move(m));
    // The node is chosen before the row is added, because DownloadingSelectionChanged ignores
    // selections while another branch is current.
    TreeView1->setCurrentItem(nodeDownloading);
    AddDownloadingRow(*mission);
    StartDownload(*mission);
    DownloadingSelectionChanged();
    return mission;
}

// ---- selection ----

int TDownloadForm::SelectedBranch() const
{
    QTreeWidgetItem* n = TreeView1->currentItem();
    // Without a current node the answer is 0, the downloading branch.
    return n ? n->data(0, kBranchRole).toInt() : 0;
}

TTalvaneDownloaderCategory* TDownloadForm::SelectedCategory() const
{
    QTreeWidgetItem* n = TreeView1->currentItem();
    return n ? reinterpret_cast<TTalvaneDownloaderCategory*>(n->data(0, kCategoryRole).value<quintptr>()) : nullptr;
}

TTalvaneDownloaderMission* TDownloadForm::SelectedMission() const
{
    // Branches 1 and 2 share a list, so only branch 0 needs its own. No row or more than one gives
    // null, which the button methods take as nothing to do.
    QTreeWidget* list = SelectedBranch() == 0 ? ListViewDownloading : listViewDownloaded;
    const auto rows = list->selectedItems();
    if (rows.size() != 1)
        return nullptr;
    return reinterpret_cast<TTalvaneDownloaderMission*>(rows.front()->data(0, kMissionRole).value<quintptr>());
}

void TDownloadForm::SelectNode(QTreeWidgetItem* node)
{
    TreeView1->setCurrentItem(node);
    if (node)
        TreeView1->scrollToItem(node);
}

// Searches the downloaded node and all nodes below it. The iterator would run on into the recycle
// node, whose branch is 2, and that ends the loop. Null means the category has no node, which the
// category dialogs use to notice that it was deleted meanwhile.
QTreeWidgetItem* TDownloadForm::NodeOf(const TTalvaneDownloaderCategory* category) const
{
    for (QTreeWidgetItemIterator it(nodeDownloaded); *it; ++it) {
        if ((*it)->data(0, kBranchRole).toInt() != 1)
            break;
        if ((*it)->data(0, kCategoryRole).value<quintptr>() == quintptr(category))
            return *it;
    }
    return nullptr;
}

void TDownloadForm::NodeChanged()
{
    if (SelectedBranch() == 0) {
        listViewDownloaded->hide();
        ListViewDownloading->show();
        DownloadingSelectionChanged();
    } else {
        ListViewDownloading->hide();
        listViewDownloaded->show();
        // The widget may still hold the rows of another category or of the recycle bin, so it is
        // filled anew at each change of node.
        FillDownloadedList();
    }
}

// Rebuilds the shared list from the finished or deleted missions. It must run after a mission has
// left the list shown, because the old rows still carry its address.
void TDownloadForm::FillDownloadedList()
{
    ShowMemo(Text("StrSelectOneMission2"));
    listViewDownloaded->setUpdatesEnabled(false);
    listViewDownloaded->clear();
    const int branch = SelectedBranch();
    const TTalvaneDownloaderCategory* category = SelectedCategory();
    const TMissionList& source = branch == 2 ? lists_.Deleted : lists_.Finished;
    for (const auto& m : source) {
        // The recycle bin shows all deleted missions whatever their category. A category shows
        // only those filed directly under it, not those of its sub-categories.
        if (branch == 1) {
            // The root lists the missions filed under it, and those whose category is gone.
            const bool here = category && (m->FCategory == category || (category == root_.get() && !m->FCategory));
            if (!here)
                continue;
        }
        const TFinishedRow texts = FinishedRow(*m);
        auto* row = new QTreeWidgetItem(listViewDownloaded);
        row->setData(0, kMissionRole, QVariant::fromValue<quintptr>(quintptr(m.get())));
        row->setIcon(0, StateIcon(texts.Icon));
        const std::string cells[] = { texts.Name, texts.Type, texts.Size, texts.Date, texts.Folder };
        for (int i = 0; i < 5; ++i)
            row->setText(i + 1, DownloadQ(cells[i]));
    }
    listViewDownloaded->setUpdatesEnabled(true);
    // The rebuild has dropped the selection, so the buttons must be set again.
    DownloadedSelectionChanged();
}

void TDownloadForm::DownloadingSelectionChanged()
{
    // Both lists share the tool bar. This handler leaves it alone while another branch is current,
    // so it can be called after any change to a mission.
    if (SelectedBranch() != 0)
        return;
    TTalvaneDownloaderMission* m = SelectedMission();
    for (QAction* a : { tbOpen, tbOpenDir, tbReStart, tbRestore })
        a->setEnabled(false);
    if (m) {
        const bool running = Downloading(*m);
        tbDel->setEnabled(true);
        tbStop->setEnabled(running);
        tbStart->setEnabled(!running);
        ShowMemo(m->FStatusText);
    } else {
        ShowMemo(Text("StrSelectOneMission"));
        for (QAction* a : { tbStart, tbStop, tbDel })
            a->setEnabled(false);
    }
}

void TDownloadForm::DownloadedSelectionChanged()
{
    if (SelectedBranch() == 0)
        return;
    tbStart->setEnabled(false);
    tbStop->setEnabled(false);
    TTalvaneDownloaderMission* m = SelectedMission();
    if (m) {
        tbReStart->setEnabled(true);
        tbDel->setEnabled(true);
        // The recycle bin also holds missions deleted before they were finished, and those have no
        // complete file to open.
        tbOpen->setEnabled(m->FMissionType == mtFinished);
        tbOpenDir->setEnabled(m->FMissionType == mtFinished);
        tbRestore->setEnabled(SelectedBranch() == 2);
        ShowMemo(m->FURL);
    } else {
        ShowMemo(Text("StrSelectOneMission"));
        for (QAction* a : { tbDel, tbOpen, tbOpenDir, tbReStart, tbRestore })
            a->setEnabled(false);
    }
}

void TDownloadForm::PopupTree(const QPoint& at)
{
    QTreeWidgetItem* n = TreeView1->itemAt(at);
    if (!n)
        return;
    // The menu entries work on the current node, so the node under the mouse is made current
    // first. The downloading branch has no menu.
    TreeView1->setCurrentItem(n);
    const int branch = n->data(0, kBranchRole).toInt();
    if (branch == 1) {
        // The downloaded node has no parent and stands for the root category, which DeleteCategory
        // refuses to delete.
        miDelCategory->setEnabled(n->parent() != nullptr);
        ppCategory->popup(TreeView1->viewport()->mapToGlobal(at));
    } else if (branch == 2) {
        ppRecycle->popup(TreeView1->viewport()->mapToGlobal(at));
    }
}

void TDownloadForm::PopupList(QTreeWidget* list, const QPoint& at)
{
    const QList<QAction*> items = ppList->actions();
    const QAction* buttons[] = { tbStart, tbStop, tbDel, tbOpen, tbOpenDir, tbReStart, tbRestore };
    for (int i = 0; i < 7; ++i) {
        // Skips the hidden first entry: buttons[0], start, belongs to items[1], and buttons[6],
        // restore, to items[7].
        items[i + 1]->setEnabled(buttons[i]->isEnabled());
        items[i + 1]->setVisible(buttons[i]->isVisible());
    }
    ppList->popup(list->viewport()->mapToGlobal(at));
}

// ---- buttons ----

void TDownloadForm::StartSelected()
{
    // The branch is tested too, because SelectedMission also returns rows of the downloaded list,
    // which must not be started from here.
    if (TTalvaneDownloaderMission* m = SelectedMission(); m && SelectedBranch() == 0 && !Downloading(*m))
        StartDownload(*m);
    DownloadingSelectionChanged();
}

void TDownloadForm::StopSelected()
{
    if (TTalvaneDownloaderMission* m = SelectedMission(); m && SelectedBranch() == 0)
        StopDownload(*m);
    DownloadingSelectionChanged();
}

// Deleting from the first two branches only moves the mission to the front of the recycle bin and
// leaves its files alone. Deleting from the bin removes it for good, after a question about the
// files.
void TDownloadForm::DeleteSelected()
{
    TTalvaneDownloaderMission* m = SelectedMission();
    if (!m)
        return;
    const int branch = SelectedBranch();
    if (branch == 0) {
        // No wait for the thread: its file is guarded by the mission's lock.
        StopDownload(*m);
        // Ownership is held here while the row is removed, so *m stays valid until the mission is
        // in its new list.
        auto owned = Take(lists_.Downloading, m);
        RemoveRow(*m);
        lists_.Deleted.insert(lists_.Deleted.begin(), std::move(owned));
        DownloadingSelectionChanged();
    } else if (branch == 1) {
        auto owned = Take(lists_.Finished, m);
        lists_.Deleted.insert(lists_.Deleted.begin(), std::move(owned));
        FillDownloadedList();
    } else {
        QPointer<TDownloadForm> self(this);
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrDeleteFilesToo"), ui::TBoxIcon::Question,
            ui::TBoxButtons::OkCancel, [self, m](ui::TBoxResult r) {
                if (!self)
                    return;
                // The box does not block, so the mission may have left the bin before the answer;
                // Take then returns null and nothing is deleted.
                auto owned = self->Take(self->lists_.Deleted, m);
                if (!owned)
                    return;
                // Either answer removes the mission from the bin. OK deletes its partial and final
                // file as well.
                if (r == ui::TBoxResult::Ok) {
                    DeleteDownloadFile(owned->PartialPath());
                    DeleteDownloadFile(owned->FinalPath());
                }
                // The map is keyed by address. A later mission allocated at the same place must
                // not take over this entry.
                self->fileLocks_.erase(m);
                self->FillDownloadedList();
            });
    }
}

void TDownloadForm::OpenSelected()
{
    TTalvaneDownloaderMission* m = SelectedMission();
    if (!m)
        return;
    // isFile also rejects a folder of that name.
    if (!QFileInfo(DownloadQ(m->FinalPath())).isFile()) {
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrFileNotFound"));
        return;
    }
    ui::OpenLocalFile(DownloadQ(m->FinalPath()));
}

void TDownloadForm::OpenSelectedFolder()
{
    TTalvaneDownloaderMission* m = SelectedMission();
    if (!m)
        return;
    if (!QFileInfo(DownloadQ(m->FinalPath())).isFile()) {
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrFileNotFound"));
        return;
    }
    // The desktop's file manager shows the file selected, or at least its folder.
    ui::ShowInFolder(DownloadQ(m->FinalPath()));
}

void TDownloadForm::RestartSelected()
{
    TTalvaneDownloaderMission* m = SelectedMission();
    if (!m || SelectedBranch() == 0)
        return;
    QPointer<TDownloadForm> self(this);
    ui::ShowMessageBox(this, Text("StrHint"), Text("StrRestartAsk"), ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel,
        [self, m](ui::TBoxResult r) {
            if (!self || r != ui::TBoxResult::Ok)
                return;
            // The mission is looked up afresh in both lists, since it may have been moved between
            // them while the question was open. If it is in neither, nothing is touched.
            auto owned = self->Take(self->lists_.Finished, m);
            if (!owned)
                owned = self->Take(self->lists_.Deleted, m);
            if (!owned)
                return;
            DeleteDownloadFile(owned->PartialPath());
            DeleteDownloadFile(owned->FinalPath());
            // Without this reset StartDownload would hand the old received size to the downloader
            // although the files have just been deleted.
            owned->FFileSize = -1;
            owned->FUsedTicket = 0;
            owned->FReceivedSize = 0;
            owned->FStatusText.clear();
            owned->FMissionType = mtStopped;
            self->lists_.Downloading.push_back(std::move(owned));
            // Removes the old row from the downloaded list before the mission appears in the
            // downloading list. m is still valid, as only its owner changed.
            self->FillDownloadedList();
            self->SelectNode(self->nodeDownloading);
            self->AddDownloadingRow(*m);
            self->StartDownload(*m);
            self->DownloadingSelectionChanged();
        });
}

// Sends a finished mission back to its category and an unfinished one back to the downloading
// list, where it stays until the user starts it.
void TDownloadForm::RestoreSelected()
{
    TTalvaneDownloaderMission* m = SelectedMission();
    if (!m || SelectedBranch() != 2)
        return;
    auto owned = Take(lists_.Deleted, m);
    if (!owned)
        return;
    if (owned->FMissionType == mtFinished) {
        QTreeWidgetItem* node = owned->FCategory ? NodeOf(owned->FCategory) : nullptr;
        // The category was deleted or there was none: the mission goes to the root, and the stored
        // id is cleared along with it.
        if (!node) {
            owned->FCategory = root_.get();
            owned->StoredCategoryID = -1;
            node = nodeDownloaded;
        }
        // Must precede SelectNode, whose node change refills the list and should already find the
        // mission.
        lists_.Finished.push_back(std::move(owned));
        SelectNode(node);
    } else {
        lists_.Downloading.push_back(std::move(owned));
        // The user stays in the recycle bin. AddDownloadingRow switches to the other list and
        // selects the new row, so the lines after it switch back and clear that selection.
        FillDownloadedList();
        QTreeWidgetItem* row = AddDownloadingRow(*m);
        ListViewDownloading->hide();
        listViewDownloaded->show();
        row->setSelected(false);
    }
}

// Works from the rows shown, so the recycle node has to be current; PopupTree sees to that before
// it opens the menu. Files are deleted without a question.
void TDownloadForm::EmptyRecycleBin()
{
    // Counting down keeps the remaining positions right: with three rows the order is 2, 1, 0, and
    // a deletion does not shift a row still to come.
    for (int i = listViewDownloaded->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = listViewDownloaded->topLevelItem(i);
        auto* m = reinterpret_cast<TTalvaneDownloaderMission*>(row->data(0, kMissionRole).value<quintptr>());
        auto owned = Take(lists_.Deleted, m);
        if (owned) {
            DeleteDownloadFile(owned->PartialPath());
            DeleteDownloadFile(owned->FinalPath());
            fileLocks_.erase(m);
        }
        // owned is freed only at the end of this pass, so the address in the row stays valid until
        // the row is gone.
        delete row;
    }
    DownloadedSelectionChanged();
}

// ---- categories ----

void TDownloadForm::OpenCategoryFolder()
{
    if (TTalvaneDownloaderCategory* c = SelectedCategory()) {
        std::error_code ec;
        // The folder may not exist before the first download into it, so it is made before it is
        // opened.
        std::filesystem::create_directories(c->Path, ec);
        ui::OpenFolder(DownloadQ(c->Path));
    }
}

void TDownloadForm::NewCategory()
{
    TTalvaneDownloaderCategory* parent = SelectedCategory();
    QTreeWidgetItem* parentNode = TreeView1->currentItem();
    // Both category dialogs share categoryDialog_, so neither opens while the other is up.
    if (!parent || SelectedBranch() != 1 || (categoryDialog_ && categoryDialog_->isVisible()))
        return;
    auto* dialog = new TNewDownloadCategoryForm(this);
    categoryDialog_ = dialog;
    dialog->SetCaption(Text("StrNewCategory"));
    // The suggested folder lies below the parent's: for the parent path D:/Down it is D:/Down/
    // followed by the default name.
    dialog->SetValues(Text("StrNewCategory"), parent->Path + "/" + Text("StrNewCategory"));
    QPointer<TDownloadForm> self(this);
    dialog->OnOK = [self, parent, parentNode](TNewDownloadCategoryForm& d) {
        // The parent may have been deleted while the dialog was open. Its address and its node are
        // only compared here, and nothing is read through them until they still match.
        if (!self || self->NodeOf(parent) != parentNode)
            return;
        TTalvaneDownloaderCategory* c = parent->AddChild(NewCategoryID(*self->root_, platform::GetTickCount64()),
            QString::fromStdString(d.CategoryName()).trimmed().toStdString(), d.Folder());
        // The node must exist before NodeOf can find it for the selection.
        self->AddCategoryNodes(parentNode, *c);
        self->SelectNode(self->NodeOf(c));
        self->SaveCategories();
    };
    dialog->open();
}

// Deletes a category with its sub-categories but keeps their missions. The root has no Parent and
// is refused.
void TDownloadForm::DeleteCategory()
{
    TTalvaneDownloaderCategory* c = SelectedCategory();
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!c || !c->Parent || SelectedBranch() != 1)
        return;
    QPointer<TDownloadForm> self(this);
    ui::ShowMessageBox(this, Text("StrHint"), Text("StrDeleteCategoryAsk"), ui::TBoxIcon::Question,
        ui::TBoxButtons::OkCancel, [self, c, node](ui::TBoxResult r) {
            if (!self || r != ui::TBoxResult::Ok || self->NodeOf(c) != node)
                return;
            // Missions filed under it (or its sub-categories) move to the root.
            std::vector<TTalvaneDownloaderCategory*> gone;
            for (const auto& [sub, depth] : c->Flatten())
                gone.push_back(sub);
            // Missions of all three lists point to their category, so all are redirected before
            // RemoveChild takes it away; a list left out would keep dead pointers.
            for (TMissionList* list : { &self->lists_.Downloading, &self->lists_.Finished, &self->lists_.Deleted })
                for (auto& m : *list)
                    if (std::find(gone.begin(), gone.end(), m->FCategory) != gone.end())
                        m->FCategory = self->root_.get();
            // Selects the parent first, so the current node is not the one being deleted, and
            // refills the list. Deleting the node also deletes the nodes below it. The category
            // itself goes last, since the nodes refer to it until then.
            self->SelectNode(node->parent());
            delete node;
            c->Parent->RemoveChild(c);
            self->SaveCategories();
        });
}

void TDownloadForm::CategoryProperties()
{
    TTalvaneDownloaderCategory* c = SelectedCategory();
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!c || SelectedBranch() != 1 || (categoryDialog_ && categoryDialog_->isVisible()))
        return;
    auto* dialog = new TNewDownloadCategoryForm(this);
    categoryDialog_ = dialog;
    dialog->SetCaption(Text("StrCategoryProperty"));
    dialog->SetValues(c->Name, c->Path);
    QPointer<TDownloadForm> self(this);
    dialog->OnOK = [self, c, node](TNewDownloadCategoryForm& d) {
        if (!self || self->NodeOf(c) != node)
            return;
        // Only the category changes. Missions already filed keep the folder in FLocalDir, so a new
        // path moves no files.
        c->Name = QString::fromStdString(d.CategoryName()).trimmed().toStdString();
        c->Path = d.Folder();
        node->setText(0, DownloadQ(c->Name));
        self->SaveCategories();
    };
    dialog->open();
}

void TDownloadForm::closeEvent(QCloseEvent* event)
{
    // Stops the downloads at the moment of closing; the destructor then saves the missions as
    // stopped.
    StopAll();
    ui::TTalvaneSkinForm::closeEvent(event);
}

} // namespace talvane::windows
