// Qt's own file dialog in the program's locale: the sizes and dates of its list are written by
// QLocale() (Chinese here), not by the desktop's locale the test runs under.
#include "ui/controls/FileDialogLocale.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIdentityProxyModel>
#include <QRegularExpression>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test runs with Chinese as the default locale and puts the old one back afterwards. The
// default is process-wide, so leaving it set would change the texts other tests see.
class FileDialogLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // Must come before setDefault: QLocale() copies the current default, and taken later it
        // would save the Chinese one.
        before_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        talvane::ui::InstallFileDialogsInProgramLocale();
    }
    void TearDown() override { QLocale::setDefault(before_); }

    // The text of a row's column, once the dialog's list has read its folder.
    static QString Cell(QFileDialog& dialog, const QString& name, int column)
    {
        QString text;
        // Qt reads the folder in the background, so events are pumped until the row is there, for
        // up to 10 seconds. After that the text stays empty and the caller's comparison fails.
        uitest::PumpUntil([&] {
            QAbstractItemModel* list = dialog.proxyModel() ? static_cast<QAbstractItemModel*>(dialog.proxyModel()) : nullptr;
            if (!list)
                return false;
            // match() searches among the siblings of its start index, so the start is the first
            // child of the folder the tree view shows, not of the model's root.
            const QModelIndexList found = list->match(list->index(0, 0, dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"))->rootIndex()),
                Qt::DisplayRole, name, 1, Qt::MatchExactly);
            if (found.isEmpty())
                return false;
            text = found.front().siblingAtColumn(column).data().toString();
            // Empty counts as not yet read. A cell that is meant to stay empty, such as a folder's
            // size, would use up the whole wait, so the test looks that one up itself.
            return !text.isEmpty();
        }, 10000);
        return text;
    }

    QLocale before_;
};

TEST_F(FileDialogLocale, SizesAndDatesFollowTheProgramsLocaleAndFoldersShowNoSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'x'));
    // Closing flushes the buffered bytes, so the dialog finds the full 3000 and a settled
    // modification time.
    file.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    QFileDialog dialog(nullptr, QStringLiteral("打开"), folder.path());
    // The proxy model and the tree view belong to Qt's own dialog; a native one would not offer
    // them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    ASSERT_TRUE(dialog.proxyModel()) << "the dialog was not given the list in the program's locale";

    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Column 1 is the size and column 3 the modification date. 3000 / 1024 is shown as 2.93 with
    // its unit.
    EXPECT_EQ(Cell(dialog, QStringLiteral("a.bin"), 1), chinese.formattedDataSize(3000));
    const QString date = Cell(dialog, QStringLiteral("a.bin"), 3);
    EXPECT_EQ(date, chinese.toString(QFileInfo(file).lastModified(), QLocale::ShortFormat));
    // Checked apart from the comparison, so that English month names or AM and PM fail even if
    // both sides contained them.
    EXPECT_FALSE(date.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << date.toStdString();
    // A folder's size stays empty; its date is written the same way.
    EXPECT_EQ(Cell(dialog, QStringLiteral("sub"), 3), chinese.toString(QFileInfo(folder.filePath(QStringLiteral("sub"))).lastModified(), QLocale::ShortFormat));
    const QAbstractItemModel* list = dialog.proxyModel();
    // One lookup is enough here, because the date check above has already waited for this row.
    const QModelIndexList sub = list->match(list->index(0, 0, dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"))->rootIndex()),
        Qt::DisplayRole, QStringLiteral("sub"), 1, Qt::MatchExactly);
    ASSERT_FALSE(sub.isEmpty());
    EXPECT_TRUE(sub.front().siblingAtColumn(1).data().toString().isEmpty());
}

// A dialog that brings its own proxy keeps it.
TEST_F(FileDialogLocale, ADialogsOwnProxyIsKept)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* own = new QIdentityProxyModel(&dialog);
    // Set before show(), so the dialog already has a proxy when it appears. The dialog is also the
    // parent of the proxy and deletes it.
    dialog.setProxyModel(own);
    dialog.show();
    EXPECT_EQ(dialog.proxyModel(), own);
}

} // namespace
