/*
 * Collects a download's address, category, folder and file name, and hands them back through OnOK
 * once Accept has checked them. One field fills the next: a changed address can propose a save
 * name, a chosen category sets the folder, and a changed folder updates the disk space line. The
 * categories, the tree selection and the folder history come from the owning manager window. The
 * folder box keeps its clear-history command as the last entry, which Folders() relies on;
 * filling_ and signal blockers keep the code's own changes from setting off this chain.
 */
#include "ui/windows/download/NewDownloadMissionFrm.h"

#include "core/common/TalvaneUtils.h"
#include "platform/Log.h"
#include "ui/windows/download/logic/DownloaderMission.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneDialogFrame.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::windows {

namespace {

QString MissionQ(const std::string& s) { return QString::fromStdString(s); }

const std::pair<const char*, const char*> kMissionTexts[] = {
    { "NewDownloadMissionFormCaption", "新建下载任务" },
    { "StrClearHistory", "清除历史记录..." },
    { "StrInvalidDisk", "无效的磁盘路径" },
    { "StrFreeSpace", "磁盘剩余空间: " },
    { "StrTotalSpace", "，总空间大小: " },
    { "StrByte", " 字节" },
    { "StrInputURL", "请输入网址！" },
    { "StrInputDir", "请选择存储目录！" },
    { "StrInputSaveName", "请输入另存文件名！" },
    { "StrBadURL", "只能下载 http、https 或 ftp 网址！" },
    { "StrCannotCreateDir", "无法创建目录: " },
    { "StrChooseDir", "请选择存储目录" },
    { "StrHint", "提示" },
    { "Label1.Caption", "网址(URL):" },
    { "Label2.Caption", "存储分类:" },
    { "Label3.Caption", "存储目录:" },
    { "Label4.Caption", "另存名称:" },
    { "btChangeDir.Caption", "浏览..." },
    { "btOK.Caption", "确定" },
    { "btCancel.Caption", "取消" },
};

// The folder itself or the nearest one above it that exists: its file system is the one
// the folder will be made on.
std::string ExistingAncestor(std::string folder)
{
    std::error_code ec;
    std::filesystem::path p(folder);
    // Climbs one level at a time: for /data/a/b with only /data present it tries b, then a, and
    // stops at /data. A relative path with no existing part ends up empty.
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        const auto parent = p.parent_path();
        // The parent of the root is the root itself, so without this stop the loop would never end
        // if the root could not be examined.
        if (parent == p)
            break;
        p = parent;
    }
    return p.string();
}

} // namespace

std::vector<std::string> TNewDownloadMissionForm::TextKeys()
{
    return ShippedTextKeys(kMissionTexts);
}

std::string TNewDownloadMissionForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TNewDownloadMissionForm", key, ShippedText(kMissionTexts, key));
}

// The dialog keeps a reference to the manager and reads its tree, categories and files later on,
// so it must not outlive it.
TNewDownloadMissionForm::TNewDownloadMissionForm(TDownloadForm& owner)
    : ui::TTalvaneSkinForm(&owner), owner_(owner)
{
    setObjectName(QStringLiteral("NewDownloadMissionForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);

    auto* grid = MakeClientPanel<QGridLayout>(pnlClient, QMargins(12, 10, 12, 10));
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    edURL = new QLineEdit(pnlClient);
    edURL->setObjectName(QStringLiteral("edURL"));
    cbCategories = new QComboBox(pnlClient);
    cbCategories->setObjectName(QStringLiteral("cbCategories"));
    cbCategories->setMaxVisibleItems(12);
    cbSaveDir = new QComboBox(pnlClient);
    cbSaveDir->setObjectName(QStringLiteral("cbSaveDir"));
    cbSaveDir->setEditable(true);
    // Otherwise pressing Enter would make Qt add the typed text itself; FolderChanged does the
    // adding, above the clear-history entry.
    cbSaveDir->setInsertPolicy(QComboBox::NoInsert);
    btChangeDir = ui::DialogButton(pnlClient, "btChangeDir", QStringLiteral("浏览..."));
    edSaveName = new QLineEdit(pnlClient);
    edSaveName->setObjectName(QStringLiteral("edSaveName"));
    ui::AddDialogFieldRow(*grid, 0, ui::DialogLabel(pnlClient, "Label1", QStringLiteral("网址(URL):")), edURL);
    ui::AddDialogFieldRow(*grid, 1, ui::DialogLabel(pnlClient, "Label2", QStringLiteral("存储分类:")), cbCategories);
    ui::AddDialogFieldRow(*grid, 2, ui::DialogLabel(pnlClient, "Label3", QStringLiteral("存储目录:")), cbSaveDir, btChangeDir);
    ui::AddDialogFieldRow(*grid, 3, ui::DialogLabel(pnlClient, "Label4", QStringLiteral("另存名称:")), edSaveName);
    pnlDiskInfo = new QWidget(pnlClient);
    pnlDiskInfo->setObjectName(QStringLiteral("pnlDiskInfo"));
    pnlDiskInfo->setAttribute(Qt::WA_StyledBackground);
    pnlDiskInfo->setStyleSheet(QStringLiteral("#pnlDiskInfo { background: #e3e3e3; border: 1px solid grey; border-radius: 6px; }"));
    auto* info = new QHBoxLayout(pnlDiskInfo);
    info->setContentsMargins(8, 4, 8, 4);
    lblDiskSizeInfo = new QLabel(QStringLiteral("可用X盘空间: 0G"), pnlDiskInfo);
    lblDiskSizeInfo->setObjectName(QStringLiteral("lblDiskSizeInfo"));
    info->addWidget(lblDiskSizeInfo);
    grid->addWidget(pnlDiskInfo, 4, 0, 1, 3);
    btOK = ui::DialogButton(pnlClient, "btOK", QStringLiteral("确定"));
    btCancel = ui::DialogButton(pnlClient, "btCancel", QStringLiteral("取消"));
    pnlDiskInfo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grid->setRowStretch(5, 1);
    grid->addLayout(ui::DialogOkCancelRow(*this, btOK, btCancel), 6, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    TakeMainFormLook(*this);
    ui::FixDialogClientSize(*this, 484, 239);

    // The folder history, then the categories (which set the folder).
    filling_ = true;
    for (const std::string& f : owner_.Files().LoadDirHistory())
        cbSaveDir->addItem(MissionQ(f));
    // Must stay the last entry: Folders() leaves out whatever is last, and new folders are
    // inserted at the top.
    cbSaveDir->addItem(MissionQ(Text("StrClearHistory")));
    filling_ = false;
    // Runs before the signals are connected; it calls CategoryChanged itself, so the folder and
    // the disk line are set from the start.
    FillCategories();

    connect(btOK, &QPushButton::clicked, this, [this] { Accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btChangeDir, &QPushButton::clicked, this, [this] { Browse(); });
    connect(edURL, &QLineEdit::textChanged, this, [this] { AddressChanged(); });
    connect(cbCategories, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { CategoryChanged(); });
    connect(cbSaveDir, &QComboBox::editTextChanged, this, [this] { FolderChanged(); });
    // editTextChanged covers typing; activated also fires when the user picks the entry that is
    // already current, which changes no text.
    connect(cbSaveDir, qOverload<int>(&QComboBox::activated), this, [this] { FolderChanged(); });
}

void TNewDownloadMissionForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(MissionQ(Text("NewDownloadMissionFormCaption")));
    SetCustomCaption(windowTitle());
}

void TNewDownloadMissionForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btChangeDir, btOK, btCancel })
        b->ApplySkinColor(color);
    // The rounded panel: its design colour (BGR 14935011) tinted a little towards the interface colour.
    const QColor design = QColor::fromRgb(0xE3, 0xE3, 0xE3);
    const QColor tint = ui::ToQColor(color);
    // Seven parts design colour to one part interface colour, in whole numbers: a channel of 227
    // becomes 198 with a tint of 0 and 230 with a tint of 255.
    const QColor back = QColor::fromRgb((design.red() * 7 + tint.red()) / 8, (design.green() * 7 + tint.green()) / 8,
        (design.blue() * 7 + tint.blue()) / 8);
    pnlDiskInfo->setStyleSheet(QStringLiteral("#pnlDiskInfo { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                   .arg(back.name(), back.darker(140).name()));
}

void TNewDownloadMissionForm::FillCategories()
{
    filling_ = true;
    {
        // Clearing and adding items would move the current index and announce each step;
        // CategoryChanged is called once at the end instead.
        const QSignalBlocker block(cbCategories);
        cbCategories->clear();
        int current = 0;
        for (const auto& [c, depth] : owner_.RootCategory().Flatten()) {
            // Preselects the category selected in the manager's tree, or else the first one. The
            // count is taken before the item is added, so it is that item's index: 2 for the
            // third. Testing currentItem first keeps a null node from matching an empty selection.
            if (owner_.TreeView1->currentItem() && owner_.NodeOf(c) == owner_.TreeView1->currentItem())
                current = cbCategories->count();
            // Two spaces per level show the nesting. The item carries the category's address as a
            // number, so the category must stay alive as long as the list offers it.
            cbCategories->addItem(QString(depth * 2, QLatin1Char(' ')) + MissionQ(c->Name),
                QVariant::fromValue<quintptr>(quintptr(c)));
        }
        cbCategories->setCurrentIndex(current);
    }
    filling_ = false;
    CategoryChanged();
}

TTalvaneDownloaderCategory* TNewDownloadMissionForm::Category() const
{
    // With no current item the data is an invalid QVariant, which converts to 0 and so gives null.
    return reinterpret_cast<TTalvaneDownloaderCategory*>(cbCategories->currentData().value<quintptr>());
}

void TNewDownloadMissionForm::CategoryChanged()
{
    if (filling_)
        return;
    if (TTalvaneDownloaderCategory* c = Category()) {
        // Blocked so that the new text does not run FolderChanged through editTextChanged as well
        // as through the call below.
        const QSignalBlocker block(cbSaveDir);
        cbSaveDir->setEditText(MissionQ(c->Path));
    }
    FolderChanged();
}

std::vector<std::string> TNewDownloadMissionForm::Folders() const
{
    std::vector<std::string> out;
    // Stops one short of the end to leave out the clear-history entry: three items give two
    // folders, and an empty box gives none.
    for (int i = 0; i + 1 < cbSaveDir->count(); ++i)
        out.push_back(cbSaveDir->itemText(i).toStdString());
    return out;
}

void TNewDownloadMissionForm::FolderChanged()
{
    if (filling_)
        return;
    const QString clear = MissionQ(Text("StrClearHistory"));
    // The clear-history entry is a command recognised by its text. Choosing it saves an empty
    // history at once, without waiting for OK, and rebuilds the box with the category's folder and
    // the command itself.
    if (cbSaveDir->currentText() == clear) {
        // Each change below would otherwise emit editTextChanged and enter this method again
        // halfway through the rebuild.
        const QSignalBlocker block(cbSaveDir);
        cbSaveDir->clear();
        owner_.Files().SaveDirHistory({});
        const QString path = Category() ? MissionQ(Category()->Path) : QString();
        cbSaveDir->addItem(path);
        cbSaveDir->addItem(clear);
        cbSaveDir->setCurrentIndex(0);
        cbSaveDir->setEditText(path);
    } else if (cbSaveDir->findText(cbSaveDir->currentText()) < 0) {
        const QSignalBlocker block(cbSaveDir);
        const QString text = cbSaveDir->currentText();
        // setEditText puts the cursor at the end, so the position is kept and restored; otherwise
        // typing in the middle of a path would jump.
        const int cursor = cbSaveDir->lineEdit() ? cbSaveDir->lineEdit()->cursorPosition() : 0;
        cbSaveDir->insertItem(0, text);
        cbSaveDir->setEditText(text);
        if (cbSaveDir->lineEdit())
            cbSaveDir->lineEdit()->setCursorPosition(cursor);
    }
    const std::string folder = Folder();
    // Only a path starting with a slash is measured; an empty or relative one gets -1 and shows
    // the invalid-disk text. A folder not made yet is measured at its nearest existing ancestor,
    // so /new/dir can fall back to the root.
    const int64_t total = folder.rfind('/', 0) == 0 ? GetDiskTotalSize(ExistingAncestor(folder)) : -1;
    if (total < 0) {
        lblDiskSizeInfo->setText(MissionQ(Text("StrInvalidDisk")));
        return;
    }
    const int64_t free = GetDiskFreeSize(ExistingAncestor(folder));
    const std::string unit = Text("StrByte");
    // No drive letters here: the file system that holds the folder speaks for it.
    lblDiskSizeInfo->setText(MissionQ(Text("StrFreeSpace") + FormatByteSize(free, unit)
        + Text("StrTotalSpace") + FormatByteSize(total, unit)));
}

void TNewDownloadMissionForm::AddressChanged()
{
    std::string name = edSaveName->text().toStdString();
    // The present name goes in and may be replaced; on false the field is left as it is.
    if (SaveNameFromURL(edURL->text().toStdString(), name))
        edSaveName->setText(MissionQ(name));
}

// A changed text emits textChanged, so setting the address also runs AddressChanged and can fill
// the save name.
void TNewDownloadMissionForm::SetURL(const std::string& url) { edURL->setText(MissionQ(url)); }
std::string TNewDownloadMissionForm::URL() const { return edURL->text().trimmed().toStdString(); }
std::string TNewDownloadMissionForm::Folder() const { return cbSaveDir->currentText().trimmed().toStdString(); }
std::string TNewDownloadMissionForm::SaveName() const { return edSaveName->text().trimmed().toStdString(); }

void TNewDownloadMissionForm::Browse()
{
    // The chooser answers through a callback, perhaps after this dialog has freed itself; the
    // QPointer is null by then.
    QPointer<TNewDownloadMissionForm> self(this);
    TDownloadForm::ChooseFolder(this, MissionQ(Text("StrChooseDir")), cbSaveDir->currentText(), [self](const QString& folder) {
        if (!self || folder.isEmpty())
            return;
        self->cbSaveDir->setEditText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
        // Needed when the chosen folder equals the text already shown, as no signal comes then.
        // After a real change this second run finds the text in the list and just refreshes the
        // disk line.
        self->FolderChanged();
    });
}

void TNewDownloadMissionForm::Note(const std::string& text)
{
    ui::ShowMessageBox(this, Text("StrHint"), text);
}

// Each failed check shows its message and returns with the dialog still open. The folder is
// created only after the fields and the address have passed, so a rejected address leaves nothing
// on disk.
void TNewDownloadMissionForm::Accept()
{
    if (URL().empty())
        return Note(Text("StrInputURL"));
    if (Folder().empty())
        return Note(Text("StrInputDir"));
    if (SaveName().empty())
        return Note(Text("StrInputSaveName"));
    // The address is tested in the form MissionURL gives it, not as typed.
    if (!IsDownloadableURL(MissionURL(URL())))
        return Note(Text("StrBadURL"));
    std::error_code ec;
    std::filesystem::create_directories(Folder(), ec);
    // The outcome is judged by whether the directory is there now, since create_directories
    // returns false for an existing one too.
    if (!std::filesystem::is_directory(Folder(), ec))
        return Note(Text("StrCannotCreateDir") + Folder());
    const QString folder = MissionQ(Folder());
    // Folder() is trimmed but the box may hold the text as typed, spaces included, so the
    // confirmed folder can still be missing from the list.
    if (cbSaveDir->findText(folder) < 0)
        cbSaveDir->insertItem(0, folder);
    // The confirmed folder first.
    std::vector<std::string> history { Folder() };
    // Skips the confirmed folder, which already leads: with A, B, C in the box and B confirmed,
    // the history becomes B, A, C.
    for (const std::string& f : Folders())
        if (f != Folder() && !f.empty())
            history.push_back(f);
    // A history that cannot be written is only logged; the mission still goes ahead.
    try {
        owner_.Files().SaveDirHistory(history);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "download", std::string("folder history not saved: ") + e.what());
    }
    // Called before accept(), while the handler can still read the address, category, folder and
    // name from the dialog.
    if (OnOK)
        OnOK(*this);
    accept();
}

} // namespace talvane::windows
