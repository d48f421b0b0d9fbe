/*
 * Asks for a category's name and default folder and hands them back through a callback. The caller
 * sets the caption, the values and OnOK, then opens the dialog; Accept checks the fields, makes
 * the folder on disk and calls OnOK, whose handler reads the values through the getters. Texts are
 * looked up by key in the language file, with the built-in table's entry passed along.
 */
#include "ui/windows/download/NewDownloadCategoryFrm.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneDialogFrame.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::windows {

namespace {

QString CategoryQ(const std::string& s) { return QString::fromStdString(s); }

// The .Caption keys begin with the names the constructor passes to DialogLabel and DialogButton,
// so the two must be kept in step; the Str keys are read through Text().
const std::pair<const char*, const char*> kCategoryTexts[] = {
    { "StrInputCategoryName", "请输入分类名称！" },
    { "StrCannotCreateDir", "无法创建目录: " },
    { "StrChooseDir", "请选择默认目录" },
    { "StrHint", "提示" },
    { "Label1.Caption", "分类名称:" },
    { "Label2.Caption", "默认目录:" },
    { "btChangeDir.Caption", "浏览..." },
    { "btOK.Caption", "确定" },
    { "btCancel.Caption", "取消" },
};

} // namespace

std::vector<std::string> TNewDownloadCategoryForm::TextKeys()
{
    return ShippedTextKeys(kCategoryTexts);
}

std::string TNewDownloadCategoryForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TNewDownloadCategoryForm", key, ShippedText(kCategoryTexts, key));
}

TNewDownloadCategoryForm::TNewDownloadCategoryForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("NewDownloadCategoryForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);

    auto* grid = MakeClientPanel<QGridLayout>(pnlClient, QMargins(12, 12, 12, 10));
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    edCategoryName = new QLineEdit(pnlClient);
    edCategoryName->setObjectName(QStringLiteral("edCategoryName"));
    edDir = new QLineEdit(pnlClient);
    edDir->setObjectName(QStringLiteral("edDir"));
    btChangeDir = ui::DialogButton(pnlClient, "btChangeDir", QStringLiteral("浏览..."));
    ui::AddDialogFieldRow(*grid, 0, ui::DialogLabel(pnlClient, "Label1", QStringLiteral("分类名称:")), edCategoryName);
    ui::AddDialogFieldRow(*grid, 1, ui::DialogLabel(pnlClient, "Label2", QStringLiteral("默认目录:")), edDir, btChangeDir);
    btOK = ui::DialogButton(pnlClient, "btOK", QStringLiteral("确定"));
    btCancel = ui::DialogButton(pnlClient, "btCancel", QStringLiteral("取消"));
    grid->addLayout(ui::DialogOkCancelRow(*this, btOK, btCancel), 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    TakeMainFormLook(*this);
    ui::FixDialogClientSize(*this, 395, 130);

    connect(btOK, &QPushButton::clicked, this, [this] { Accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btChangeDir, &QPushButton::clicked, this, [this] {
        // The answer may come after the dialog has closed and freed itself, so the callback holds
        // a QPointer and does nothing once that is null. An empty folder leaves the field alone;
        // /data/films becomes /data/films/, while a path already ending in a slash is kept.
        QPointer<TNewDownloadCategoryForm> self(this);
        TDownloadForm::ChooseFolder(this, CategoryQ(Text("StrChooseDir")), edDir->text(), [self](const QString& folder) {
            if (self && !folder.isEmpty())
                self->edDir->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
        });
    });
}

void TNewDownloadCategoryForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
}

void TNewDownloadCategoryForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The buttons are made after pnlClient and used below without a test, so the constructor must
    // not let a colour in between the two.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btChangeDir, btOK, btCancel })
        b->ApplySkinColor(color);
}

void TNewDownloadCategoryForm::SetCaption(const std::string& caption)
{
    setWindowTitle(CategoryQ(caption));
    SetCustomCaption(windowTitle());
}

void TNewDownloadCategoryForm::SetValues(const std::string& name, const std::string& folder)
{
    edCategoryName->setText(CategoryQ(name));
    edDir->setText(CategoryQ(folder));
}

std::string TNewDownloadCategoryForm::CategoryName() const { return edCategoryName->text().toStdString(); }
std::string TNewDownloadCategoryForm::Folder() const { return edDir->text().trimmed().toStdString(); }

void TNewDownloadCategoryForm::Accept()
{
    if (edCategoryName->text().trimmed().isEmpty()) {
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrInputCategoryName"));
        return;
    }
    // create_directories also returns false for a folder that already exists, so its result is
    // ignored and is_directory decides. A path that names a plain file fails there.
    std::error_code ec;
    std::filesystem::create_directories(Folder(), ec);
    if (Folder().empty() || !std::filesystem::is_directory(Folder(), ec)) {
        ui::ShowMessageBox(this, Text("StrHint"), Text("StrCannotCreateDir") + Folder());
        return;
    }
    // The handler runs before accept() closes the dialog, while the fields can still be read.
    if (OnOK)
        OnOK(*this);
    accept();
}

} // namespace talvane::windows
