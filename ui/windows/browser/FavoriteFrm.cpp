/*
 * Shows the user's favourites as a drop-down tree and offers two dialogs, one to add a page and
 * one to organise what is stored. The windows share no tree: each reads and writes through a store
 * that UserFavorites makes anew. The drop-down fills its tree first, then a thread fetches missing
 * site icons and sends them back as queued calls to the main thread; that thread is joined before
 * a reload and before the form dies. The organising dialog changes the store first and then
 * refills its controls from it.
 */
#include "ui/windows/browser/FavoriteFrm.h"

#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneDialogFrame.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/logic/BrowserRules.h"
#include "ui/windows/messages/MessageWindows.h"

#include "platform/Log.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::windows {

namespace {

QString FavQ(const std::string& s) { return QString::fromStdString(s); }

// Data kept on the tree nodes. The path names the entry to the store, and the kind tells folders
// from pages. The index is set only on page nodes of the drop-down, where it is the position in
// items_ and nodes_.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;
constexpr int kKindRole = Qt::UserRole + 3;   // the image role of the node

// Fallback texts, keyed like the entries asked of the language file. TextKeys lists the same keys,
// so a text added to one of these tables shows up there too.
const std::pair<const char*, const char*> kFavoriteTexts[] = {
    { "Caption", "收藏夹" },
};

const std::pair<const char*, const char*> kAddFavoriteTexts[] = {
    { "Caption", "添加到收藏夹" },
    { "lblName.Caption", "名称:" },
    { "lblFolder.Caption", "创建位置:" },
    { "lblURL.Caption", "网址:" },
    { "StrTopFolder", "收藏夹" },
    { "StrNewFolder", "新建文件夹" },
    { "StrCannotAdd", "无法添加到收藏夹，请换一个名称。" },
    { "StrHint", "提示" },
    { "btNewFolder.Caption", "新建文件夹" },
    { "btOK.Caption", "确定" },
    { "btCancel.Caption", "取消" },
};

// The %s in StrConfirmDelete is replaced by the name of the chosen entry before the question is
// shown.
const std::pair<const char*, const char*> kOrganizeTexts[] = {
    { "Caption", "整理收藏夹" },
    { "lblName.Caption", "名称:" },
    { "lblFolder.Caption", "移至:" },
    { "StrTopFolder", "收藏夹" },
    { "StrNewFolder", "新建文件夹" },
    { "StrCannotDo", "无法完成操作：名称已存在或不可用。" },
    { "StrConfirmDelete", "确定要删除“%s”吗？" },
    { "StrHint", "提示" },
    { "btNewFolder.Caption", "新建文件夹" },
    { "btRename.Caption", "重命名" },
    { "btMove.Caption", "移动" },
    { "btDelete.Caption", "删除" },
    { "btClose.Caption", "关闭" },
};

// A linear search through a small table. A key that is not in it gives an empty text, so a
// misspelt key shows as a blank label and not as an error.
template <size_t N>
const char* FavFallback(const std::pair<const char*, const char*> (&texts)[N], const char* key)
{
    for (const auto& [k, v] : texts)
        if (std::string_view(k) == key)
            return v;
    return "";
}

template <size_t N>
std::vector<std::string> FavKeys(const std::pair<const char*, const char*> (&texts)[N])
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : texts)
        keys.emplace_back(k);
    return keys;
}

// The form deletes itself on closing, and the QPointer then turns null by itself. Callers can
// therefore test it for an open drop-down without being told of its end.
QPointer<TFavoriteForm>& OpenFavoriteForm()
{
    static QPointer<TFavoriteForm> form;
    return form;
}

// Every folder of the tree as (relative path, shown name), the top first.
void FavoriteFolderList(const TFavoriteFolder& folder, const std::string& topName, int depth,
    std::vector<std::pair<std::string, QString>>& out)
{
    // Each level adds two spaces, so a folder two levels below the top is shown with four. The
    // parent goes in before its subfolders, which keeps the list in the order of the tree. The
    // path stays without indentation because the store is given it back.
    out.emplace_back(folder.Path, QString(depth * 2, QLatin1Char(' ')) + FavQ(depth == 0 ? topName : folder.Name));
    for (const TFavoriteFolder& sub : folder.Folders)
        FavoriteFolderList(sub, topName, depth + 1, out);
}

ui::TTalvaneButton* FavButton(QWidget* parent, const char* name, const std::string& caption)
{
    auto* b = new ui::TTalvaneButton(FavQ(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(21);
    b->setMinimumWidth(75);
    return b;
}

} // namespace

// The two icons are drawn once, on the first call, and kept for the life of the program. That call
// needs a running QApplication, as pixmaps cannot be made before it. A number other than
// kFavoriteFolderImage gives the page icon.
const QIcon& FavoriteImage(int image)
{
    static const QIcon page = [] {
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QColor(70, 110, 170));
        g.setBrush(QColor(235, 243, 255));
        QPainterPath sheet;
        sheet.moveTo(3.5, 1.5);
        sheet.lineTo(10.5, 1.5);
        sheet.lineTo(13.5, 4.5);
        sheet.lineTo(13.5, 14.5);
        sheet.lineTo(3.5, 14.5);
        sheet.closeSubpath();
        g.drawPath(sheet);
        g.setPen(QColor(60, 140, 220));
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QRectF(5.5, 6.5, 6, 6));
        g.drawLine(QPointF(5.5, 9.5), QPointF(11.5, 9.5));
        return QIcon(p);
    }();
    static const QIcon folder = [] {
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QColor(180, 130, 30));
        g.setBrush(QColor(250, 210, 100));
        g.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1.5, 1.5);
        g.setBrush(QColor(240, 190, 70));
        g.drawRoundedRect(QRectF(1.5, 2.5, 6, 3), 1, 1);
        return QIcon(p);
    }();
    return image == kFavoriteFolderImage ? folder : page;
}

// Made anew on each call, so a changed favourites folder is picked up the next time. Without a
// FavoritesFolder call the store gets an empty path.
TFavoritesStore UserFavorites()
{
    const auto& host = BrowserWindowsHost();
    return TFavoritesStore(host.FavoritesFolder ? host.FavoritesFolder() : std::string());
}

// =========================================================================================
// The drop-down
// =========================================================================================

std::vector<std::string> TFavoriteForm::TextKeys() { return FavKeys(kFavoriteTexts); }

TFavoriteForm::TFavoriteForm(QWidget* owner)
    : QFrame(owner, Qt::Popup)
{
    setObjectName(QStringLiteral("FavoriteForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::Box);
    setWindowTitle(FavQ(WindowText(MainLanguageFile(), "TFavoriteForm", "Caption", FavFallback(kFavoriteTexts, "Caption"))));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
    tvFavorite = new QTreeWidget(this);
    tvFavorite->setObjectName(QStringLiteral("tvFavorite"));
    tvFavorite->setHeaderHidden(true);
    tvFavorite->setFrameShape(QFrame::NoFrame);
    tvFavorite->setIndentation(19);
    tvFavorite->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tvFavorite->setMouseTracking(true);
    tvFavorite->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFavorite->setStyleSheet(QStringLiteral("QTreeWidget::item { height: 18px; }"));
    box->addWidget(tvFavorite);
    // In the look of the menus of the window it drops down from.
    if (ui::TTalvaneSkinForm* form = ui::SkinnedWindowOf(owner))
        ui::StyleDropDown(this, form->FormColor(), ui::MainFormLook().UIMainColor);
    // A first size only; Open sets the height its caller wants.
    resize(299, 603);
    connect(tvFavorite, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ChooseItem(item); });
    LoadFavorites();
}

// The thread must be joined before the members go: destroying a std::thread that is still joinable
// ends the program.
TFavoriteForm::~TFavoriteForm()
{
    StopFetching();
}

// Raises the flag first and joins after it, as otherwise the wait would last until the remaining
// icons were fetched. Calling it with no thread started, or a second time, does nothing harmful:
// the flag pointer and joinable are both tested.
void TFavoriteForm::StopFetching()
{
    if (cancelled_)
        cancelled_->store(true);
    // The fetcher polls the flag during a download, so this returns quickly.
    if (fetcher_.joinable())
        fetcher_.join();
}

// False before the first fetch, when there is no flag yet, and again once the thread has finished
// its jobs or stopped early.
bool TFavoriteForm::Fetching() const
{
    return fetching_ && fetching_->load();
}

// At most one drop-down is registered: the earlier one is told to close before the new one takes
// its place. The height has a floor of 100, so a request for 40 gives 100 and one for 500 stays
// 500.
TFavoriteForm* TFavoriteForm::Open(QWidget* owner, const QPoint& at, int height)
{
    CloseOpen();
    auto* form = new TFavoriteForm(owner);
    OpenFavoriteForm() = form;
    form->move(at);
    form->resize(299, std::max(height, 100));
    form->show();
    return form;
}

TFavoriteForm* TFavoriteForm::OpenForm() { return OpenFavoriteForm().data(); }

void TFavoriteForm::CloseOpen()
{
    if (TFavoriteForm* form = OpenFavoriteForm().data())
        form->close();
}

// Closing matters because the form is deleted on close, not on hide. ChooseItem relies on this
// too: it only hides the form, and the rest follows from here.
void TFavoriteForm::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Losing the focus hides a pop-up; it closes then.
    close();
}

// Adds the subfolders before the pages at each level, calling itself for each subfolder. A null
// parent means the top level, whose nodes hang directly on the tree. It appends to items_ and
// nodes_, so LoadFavorites empties both before the first call.
void TFavoriteForm::AddFolder(QTreeWidgetItem* parent, const TFavoriteFolder& folder)
{
    for (const TFavoriteFolder& sub : folder.Folders) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFavorite);
        node->setText(0, FavQ(sub.Name));
        node->setIcon(0, FavoriteImage(kFavoriteFolderImage));
        node->setData(0, kKindRole, kFavoriteFolderImage);
        node->setData(0, kPathRole, FavQ(sub.Path));
        AddFolder(node, sub);
    }
    const std::string iconFolder = BrowserWindowsHost().IconFolder ? BrowserWindowsHost().IconFolder() : std::string();
    for (const TFavorite& item : folder.Items) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFavorite);
        node->setText(0, FavQ(item.Title));
        node->setToolTip(0, FavQ(item.URL));
        node->setData(0, kKindRole, kFavoritePageImage);
        node->setData(0, kPathRole, FavQ(item.Path));
        // The size before the push below is the index the page is about to get: the first page
        // stored has 0, the third has 2. Both lists must grow together, or a click would open
        // another page's address and an icon would land on the wrong node.
        node->setData(0, kIndexRole, int(items_.size()));
        // An icon fetched before is on disk already.
        QIcon icon;
        if (!iconFolder.empty())
            if (std::string file = FavoriteIconFile(iconFolder, item); !file.empty() && std::filesystem::exists(file))
                icon = QIcon(FavQ(file));
        // A QIcon made from a file that cannot be read need not be null, so the list of sizes is
        // tested as well before the drawn page icon is replaced.
        node->setIcon(0, icon.isNull() || icon.availableSizes().isEmpty() ? FavoriteImage(kFavoritePageImage) : icon);
        items_.push_back(item);
        nodes_.push_back(node);
    }
}

// Stops the running fetch before anything is cleared. This also leaves fetcher_ free for a new
// thread, since assigning to a std::thread that is still joinable ends the program. Clearing the
// tree deletes its nodes, so the pointers in nodes_ have to go with them.
void TFavoriteForm::LoadFavorites()
{
    StopFetching();
    tvFavorite->clear();
    items_.clear();
    nodes_.clear();
    AddFolder(nullptr, UserFavorites().Load());

    const auto& host = BrowserWindowsHost();
    const std::string iconFolder = host.IconFolder ? host.IconFolder() : std::string();
    // With no place to keep icons there is nothing to fetch; the tree is already filled and keeps
    // the drawn icons.
    if (iconFolder.empty())
        return;
    struct TJob {
        int index;
        std::string url, file;
    };
    std::vector<TJob> jobs;
    // A job is made only for a page with a file name for its icon, no such file yet and a web
    // address to fetch it from. The index goes along so that the result finds its node again.
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string file = FavoriteIconFile(iconFolder, items_[i]);
        if (!file.empty() && !std::filesystem::exists(file) && IsWebAddress(items_[i].IconFile))
            jobs.push_back({ int(i), items_[i].IconFile, file });
    }
    if (jobs.empty())
        return;
    // Each run gets flags of its own, shared with its thread by pointer. The thread thus never
    // reads a member of the form.
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    fetching_ = std::make_shared<std::atomic<bool>>(true);
    const platform::HttpProxy proxy = host.Proxy ? host.Proxy() : platform::HttpProxy {};
    QPointer<TFavoriteForm> self(this);
    // The thread works on copies of the jobs and the proxy, and looks into self only in the call
    // that runs on the main thread. That call is queued and not waited for: StopFetching joins on
    // the main thread, so a thread that waited for it there would lock both.
    fetcher_ = std::thread([jobs = std::move(jobs), proxy, cancelled = cancelled_, fetching = fetching_, self] {
        for (const TJob& job : jobs) {
            if (cancelled->load())
                break;
            std::error_code ec;
            // The error_code overload is needed here because an exception leaving the thread's
            // function would end the program.
            std::filesystem::create_directories(std::filesystem::path(job.file).parent_path(), ec);
            // A failed icon is skipped and the next job goes on, so one dead site does not cost
            // the others their icons. The lambda lets a cancel reach into a download under way.
            if (!FetchFavoriteIcon(job.url, job.file, proxy, [cancelled] { return cancelled->load(); }))
                continue;
            // The node is updated on the main thread, and only while the window is there.
            QMetaObject::invokeMethod(
                qApp, [self, index = job.index, file = job.file] {
                    if (self)
                        self->IconArrived(index, file);
                },
                Qt::QueuedConnection);
        }
        fetching->store(false);
    });
}

// Runs on the main thread for each icon fetched. An index outside the list, or a file that holds
// no usable picture, leaves the node as it is, and iconsShown_ counts only the icons really set.
void TFavoriteForm::IconArrived(int index, const std::string& file)
{
    if (index < 0 || index >= int(nodes_.size()))
        return;
    QIcon icon(FavQ(file));
    if (icon.isNull() || icon.availableSizes().isEmpty())
        return;
    nodes_[size_t(index)]->setIcon(0, icon);
    ++iconsShown_;
}

// Folder nodes carry no index, and a missing value would read as 0, the first page, so they are
// turned away before the index is looked at.
void TFavoriteForm::ChooseItem(QTreeWidgetItem* item)
{
    if (!item || item->data(0, kKindRole).toInt() == kFavoriteFolderImage)
        return;
    const int index = item->data(0, kIndexRole).toInt();
    if (index < 0 || index >= int(items_.size()))
        return;
    // Copied before hide, because hiding closes the form. The drop-down is out of the way by the
    // time the address is opened.
    const std::string url = items_[size_t(index)].URL;
    hide();
    // The address goes the way a typed one goes: web addresses only.
    if (BrowserWindowsHost().OpenURLInTab)
        BrowserWindowsHost().OpenURLInTab(url);
}

// =========================================================================================
// Adding a favourite
// =========================================================================================

std::vector<std::string> TAddFavoriteForm::TextKeys() { return FavKeys(kAddFavoriteTexts); }

// The dialog's own language file wins once LoadLanguage has set one; until then the main window's
// is used, and the table supplies the fallback.
std::string TAddFavoriteForm::Text(const char* key) const
{
    return WindowText(languageFile_.empty() ? MainLanguageFile() : languageFile_, "TAddFavoriteForm", key,
        FavFallback(kAddFavoriteTexts, key));
}

TAddFavoriteForm::TAddFavoriteForm(QWidget* owner, const std::string& title, const std::string& url)
    : ui::TTalvaneSkinForm(owner)
    , url_(url)
{
    setObjectName(QStringLiteral("AddFavoriteForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    pnlClient = ui::AddDialogClient(*this);
    auto* grid = new QGridLayout(pnlClient);
    grid->setContentsMargins(12, 12, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    auto label = [this](const char* name, const char* key) {
        auto* l = new QLabel(FavQ(Text(key)), pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    edName = new QLineEdit(pnlClient);
    edName->setObjectName(QStringLiteral("edName"));
    // Long page titles are cut to 260 characters; the user can still edit what remains. The
    // address is shown read-only, and Accept stores url_ and not the text of the field.
    edName->setText(FavQ(title).left(260));
    edURL = new QLineEdit(pnlClient);
    edURL->setObjectName(QStringLiteral("edURL"));
    edURL->setText(FavQ(url));
    edURL->setReadOnly(true);
    ui::ShowReadOnly(edURL);
    cbFolder = new QComboBox(pnlClient);
    cbFolder->setObjectName(QStringLiteral("cbFolder"));
    btNewFolder = FavButton(pnlClient, "btNewFolder", Text("btNewFolder.Caption"));
    ui::AddDialogFieldRow(*grid, 0, label("lblName", "lblName.Caption"), edName);
    ui::AddDialogFieldRow(*grid, 1, label("lblURL", "lblURL.Caption"), edURL);
    ui::AddDialogFieldRow(*grid, 2, label("lblFolder", "lblFolder.Caption"), cbFolder, btNewFolder);
    btOK = FavButton(pnlClient, "btOK", Text("btOK.Caption"));
    btCancel = FavButton(pnlClient, "btCancel", Text("btCancel.Caption"));
    // The button row sits in grid row 3 and spans all three columns, the third being the one that
    // holds the new-folder button.
    grid->addLayout(ui::DialogOkCancelRow(*this, btOK, btCancel), 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    FillFolders("");

    TakeMainFormLook(*this);
    setWindowTitle(FavQ(Text("Caption")));
    SetCustomCaption(windowTitle());
    ui::FixDialogClientSize(*this, 400, 140);

    connect(btOK, &QPushButton::clicked, this, [this] { Accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btNewFolder, &QPushButton::clicked, this, [this] {
        TFavoritesStore store = UserFavorites();
        const std::string in = cbFolder->currentData().toString().toStdString();
        std::string base = Text("StrNewFolder");
        // Tries the plain name first, then "(2)" up to "(99)" behind it, and stops at the first
        // the store accepts. With the fallback text the second try is "新建文件夹 (2)". The list is
        // then refilled with the new folder selected.
        for (int n = 1; n < 100; ++n)
            if (std::optional<std::string> made = store.MakeFolder(n == 1 ? base : base + " (" + std::to_string(n) + ")", in)) {
                FillFolders(*made);
                return;
            }
    });
}

// Reads the folders from the store again, so a folder just made is included. The combo box selects
// its first entry, the top folder, by itself; that choice stands when no path equals select.
void TAddFavoriteForm::FillFolders(const std::string& select)
{
    cbFolder->clear();
    std::vector<std::pair<std::string, QString>> folders;
    FavoriteFolderList(UserFavorites().Load(), Text("StrTopFolder"), 0, folders);
    for (const auto& [path, shown] : folders) {
        cbFolder->addItem(FavoriteImage(kFavoriteFolderImage), shown, FavQ(path));
        if (path == select)
            cbFolder->setCurrentIndex(cbFolder->count() - 1);
    }
}

void TAddFavoriteForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
}

// The panel is tested because the colour may be applied before it exists. Once it does, the three
// buttons must exist too, so the constructor makes them before it takes over the main window's
// look.
void TAddFavoriteForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btNewFolder, btOK, btCancel })
        b->ApplySkinColor(color);
}

// When the store refuses the entry, the dialog stays open with the input intact so that another
// name can be tried. On success written_ is set before accept, so whoever reacts to the closing
// already finds the result there.
void TAddFavoriteForm::Accept()
{
    TFavoritesStore store = UserFavorites();
    std::optional<std::string> written
        = store.Add(edName->text().toStdString(), url_, cbFolder->currentData().toString().toStdString());
    if (!written) {
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotAdd"));
        return;
    }
    written_ = *written;
    accept();
}

// =========================================================================================
// Organising the favourites
// =========================================================================================

std::vector<std::string> TOrganizeFavoriteForm::TextKeys() { return FavKeys(kOrganizeTexts); }

std::string TOrganizeFavoriteForm::Text(const char* key) const
{
    return WindowText(languageFile_.empty() ? MainLanguageFile() : languageFile_, "TOrganizeFavoriteForm", key,
        FavFallback(kOrganizeTexts, key));
}

TOrganizeFavoriteForm::TOrganizeFavoriteForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("OrganizeFavoriteForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    auto* row = MakeClientPanel<QHBoxLayout>(pnlClient, QMargins(10, 10, 10, 10), 8);
    tvFavorite = new QTreeWidget(pnlClient);
    tvFavorite->setObjectName(QStringLiteral("tvFavorite"));
    tvFavorite->setHeaderHidden(true);
    tvFavorite->setIndentation(19);
    tvFavorite->setEditTriggers(QAbstractItemView::NoEditTriggers);
    row->addWidget(tvFavorite, 1);
    auto* side = new QVBoxLayout();
    side->setSpacing(6);
    auto label = [this](const char* name, const char* key) {
        auto* l = new QLabel(FavQ(Text(key)), pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    edName = new QLineEdit(pnlClient);
    edName->setObjectName(QStringLiteral("edName"));
    cbFolder = new QComboBox(pnlClient);
    cbFolder->setObjectName(QStringLiteral("cbFolder"));
    btNewFolder = FavButton(pnlClient, "btNewFolder", Text("btNewFolder.Caption"));
    btRename = FavButton(pnlClient, "btRename", Text("btRename.Caption"));
    btMove = FavButton(pnlClient, "btMove", Text("btMove.Caption"));
    btDelete = FavButton(pnlClient, "btDelete", Text("btDelete.Caption"));
    btClose = FavButton(pnlClient, "btClose", Text("btClose.Caption"));
    side->addWidget(label("lblName", "lblName.Caption"));
    side->addWidget(edName);
    side->addWidget(btRename);
    side->addSpacing(6);
    side->addWidget(label("lblFolder", "lblFolder.Caption"));
    side->addWidget(cbFolder);
    side->addWidget(btMove);
    side->addSpacing(6);
    side->addWidget(btNewFolder);
    side->addWidget(btDelete);
    side->addStretch(1);
    side->addWidget(btClose);
    row->addLayout(side);
    SetCancelButton(btClose);

    TakeMainFormLook(*this);
    setWindowTitle(FavQ(Text("Caption")));
    SetCustomCaption(windowTitle());
    // The margins are read after the look is applied and added to the wanted inner size of 440 by
    // 320. With margins of 4 on both sides, for example, the width would be 448.
    const QMargins frame = contentsMargins();
    setFixedSize(440 + frame.left() + frame.right(), 320 + frame.top() + frame.bottom());

    connect(tvFavorite, &QTreeWidget::currentItemChanged, this, [this] { Chosen(); });
    connect(btNewFolder, &QPushButton::clicked, this, [this] { NewFolder(Text("StrNewFolder")); });
    connect(btRename, &QPushButton::clicked, this, [this] { RenameSelected(edName->text().toStdString()); });
    connect(btMove, &QPushButton::clicked, this, [this] { MoveSelected(cbFolder->currentData().toString().toStdString()); });
    connect(btDelete, &QPushButton::clicked, this, [this] {
        // The path is remembered with the question. The answer comes through a callback, and by
        // then the form may be gone or another entry chosen; it deletes only if the form still
        // lives and the same path is selected.
        const std::string path = SelectedPath();
        if (path.empty())
            return;
        std::string text = Text("StrConfirmDelete");
        // Only the first %s is replaced, and a translation without one is shown as it stands. An
        // entry called News turns the fallback text into 确定要删除“News”吗？
        if (size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, tvFavorite->currentItem()->text(0).toStdString());
        QPointer<TOrganizeFavoriteForm> self(this);
        ui::ShowMessageBox(this, Text("StrHint"), text, ui::TBoxIcon::Question, ui::TBoxButtons::YesNo,
            [self, path](ui::TBoxResult answer) {
                if (self && answer == ui::TBoxResult::Yes && self->SelectedPath() == path)
                    self->DeleteSelected();
            });
    });
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
    // Comes last, since it fills the tree and the folder list and sets the buttons, which must all
    // exist by then.
    Reload();
}

void TOrganizeFavoriteForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
}

// As in the adding dialog, the panel's presence stands for that of the buttons: a new button has
// to be made before the look is taken over.
void TOrganizeFavoriteForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btNewFolder, btRename, btMove, btDelete, btClose })
        b->ApplySkinColor(color);
}

// Like the drop-down's tree, folders first, but without indexes or site icons: here an entry is
// addressed by its path alone.
void TOrganizeFavoriteForm::AddFolder(QTreeWidgetItem* parent, const TFavoriteFolder& folder)
{
    for (const TFavoriteFolder& sub : folder.Folders) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFavorite);
        node->setText(0, FavQ(sub.Name));
        node->setIcon(0, FavoriteImage(kFavoriteFolderImage));
        node->setData(0, kPathRole, FavQ(sub.Path));
        node->setData(0, kKindRole, kFavoriteFolderImage);
        node->setExpanded(true);
        AddFolder(node, sub);
    }
    for (const TFavorite& item : folder.Items) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFavorite);
        node->setText(0, FavQ(item.Title));
        node->setToolTip(0, FavQ(item.URL));
        node->setIcon(0, FavoriteImage(kFavoritePageImage));
        node->setData(0, kPathRole, FavQ(item.Path));
        node->setData(0, kKindRole, kFavoritePageImage);
    }
}

// Loads the store once and fills both the tree and the folder list from that result, so the two
// cannot disagree. The old nodes are deleted, so an item pointer taken before this call must not
// be used after it; callers pass the path to select instead.
void TOrganizeFavoriteForm::Reload(const std::string& select)
{
    const TFavoriteFolder tree = UserFavorites().Load();
    tvFavorite->clear();
    AddFolder(nullptr, tree);
    tvFavorite->expandAll();
    cbFolder->clear();
    std::vector<std::pair<std::string, QString>> folders;
    FavoriteFolderList(tree, Text("StrTopFolder"), 0, folders);
    for (const auto& [path, shown] : folders)
        cbFolder->addItem(FavoriteImage(kFavoriteFolderImage), shown, FavQ(path));
    if (!select.empty())
        for (QTreeWidgetItemIterator it(tvFavorite); *it; ++it)
            if ((*it)->data(0, kPathRole).toString().toStdString() == select)
                tvFavorite->setCurrentItem(*it);
    // Called outright because selecting an entry is optional: with an empty or unknown path the
    // name box and the buttons must still be brought in line with the tree.
    Chosen();
}

// Empty when nothing is chosen. The delete button's handler stops on that, while rename and move
// leave the answer to the store.
std::string TOrganizeFavoriteForm::SelectedPath() const
{
    QTreeWidgetItem* item = tvFavorite->currentItem();
    return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

// Copies the entry's name into the edit box, where it serves as the start for a rename, and allows
// rename, move and delete only while an entry is chosen.
void TOrganizeFavoriteForm::Chosen()
{
    QTreeWidgetItem* item = tvFavorite->currentItem();
    edName->setText(item ? item->text(0) : QString());
    for (ui::TTalvaneButton* b : { btRename, btMove, btDelete })
        b->setEnabled(item != nullptr);
}

void TOrganizeFavoriteForm::NewFolder(const std::string& name)
{
    // In the chosen folder, or beside the chosen shortcut.
    std::string in = SelectedPath();
    // A page's path is cut at its last slash to get the folder it lies in: "a/b/x" gives "a/b",
    // and "x" without a slash gives an empty path. A folder's path is used whole, so the new
    // folder goes inside it.
    if (QTreeWidgetItem* item = tvFavorite->currentItem(); item && item->data(0, kKindRole).toInt() != kFavoriteFolderImage)
        in = in.find('/') == std::string::npos ? std::string() : in.substr(0, in.rfind('/'));
    TFavoritesStore store = UserFavorites();
    // Up to 99 names are tried, the plain one and then "(2)" to "(99)". The message below appears
    // only when the store refused them all, whatever its reason.
    for (int n = 1; n < 100; ++n)
        if (std::optional<std::string> made = store.MakeFolder(n == 1 ? name : name + " (" + std::to_string(n) + ")", in)) {
            Reload(*made);
            return;
        }
    ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotDo"));
}

// The store returns the entry's new path, which Reload uses to select it again; the old path would
// no longer be found in the tree. If the store refuses, the tree and the typed name stay as they
// were.
void TOrganizeFavoriteForm::RenameSelected(const std::string& name)
{
    TFavoritesStore store = UserFavorites();
    if (std::optional<std::string> renamed = store.Rename(SelectedPath(), name))
        Reload(*renamed);
    else
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotDo"));
}

// The folder is the path kept with the combo box entry, not its indented text. As with a rename,
// the selection follows the entry to its new path.
void TOrganizeFavoriteForm::MoveSelected(const std::string& folder)
{
    TFavoritesStore store = UserFavorites();
    if (std::optional<std::string> moved = store.Move(SelectedPath(), folder))
        Reload(*moved);
    else
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotDo"));
}

// Asks nothing itself; the question is put by the delete button's handler. Reload gets no path
// here, because the entry it would select is gone.
void TOrganizeFavoriteForm::DeleteSelected()
{
    TFavoritesStore store = UserFavorites();
    if (store.Remove(SelectedPath()))
        Reload();
    else
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotDo"));
}

} // namespace talvane::windows
