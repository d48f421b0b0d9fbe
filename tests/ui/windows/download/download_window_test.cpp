// The download manager's window and dialogs: the first opening, a new mission through the
// dialog from address to finished file, the dialog's refusals, stop and resume, the recycle
// bin, categories made, renamed and deleted through their dialog and read back, and closing
// with downloads running. Against a real HTTP server on the loopback.
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/download/NewDownloadCategoryFrm.h"
#include "ui/windows/download/NewDownloadMissionFrm.h"

#include "platform/IniFile.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace talvane::windows;
namespace fs = std::filesystem;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds the body the test server sends for a generatedSize from the server's own byte function. A
// byte depends only on its position, so a file fetched in two pieces can be compared with it as
// well.
std::string Generated(uint64_t n)
{
    std::string s(size_t(n), '\0');
    for (uint64_t i = 0; i < n; ++i)
        s[size_t(i)] = HttpTestServer::GeneratedByte(i);
    return s;
}

// Runs the real form on a temporary home folder and a local server. The host hooks, settings and
// folder chooser are static and outlive a test, so TearDown has to put them back.
class DownloadWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // the form.
        uitest::App();
        // Host and settings are filled in before the form exists, so that its constructor already
        // works with them. The lambda holds this fixture and must be gone before the fixture is.
        DownloadHost().Folder = [this] { return home.Path(); };
        TDownloadForm::Settings().RetryPauseMs = 30;
        TDownloadForm::Settings().ProgressEveryMs = 100;
        form = new TDownloadForm(home.Path());
        form->show();
    }
    void TearDown() override
    {
        // A test may have closed the form itself, in which case the QPointer is null here.
        if (form)
            form->close();
        // Closing only posts the deletion. With no event loop running, the posted events have to
        // be sent by hand, and before the folder and the server go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DownloadHost() = {};
        TDownloadForm::Settings() = {};
        TDownloadForm::SetFolderChooser({});
    }
    // Walks the whole tree and returns the first node with this text, or nullptr. Tests also use
    // the nullptr to show that a category is gone.
    QTreeWidgetItem* CategoryNode(const char* name) const
    {
        for (QTreeWidgetItemIterator it(form->TreeView1); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(name))
                return *it;
        return nullptr;
    }
    // A mission through the dialog: address, category, folder, OK.
    TNewDownloadMissionForm* Dialog(const std::string& url)
    {
        // The second argument is the page the link was on; it ends up in the mission's FFromURL.
        // The address is not judged here: the dialog opens even for an empty one and refuses on
        // Accept.
        form->NewMission(url, "http://page.example/");
        return form->MissionDialog();
    }
    // Pumps events until the finished list holds at least count missions. It counts the whole list
    // and not what finished since the call, so it cannot be used to wait for a mission fetched a
    // second time.
    bool WaitFinished(size_t count, int ms = 20000)
    {
        return uitest::PumpUntil([&] { return form->Lists().Finished.size() >= count; }, ms);
    }
    // The home path ends in a slash and this one does not, so callers add their own slash before a
    // file name.
    std::string Folder() const { return home.Path() + "got"; }

    // Members are destroyed in reverse order, so the folder declared first goes last, after the
    // server.
    uitest::TempFolder home;
    HttpTestServer server;
    QPointer<TDownloadForm> form;
};

TEST_F(DownloadWindow, FirstOpeningShowsTheBranchesAndDefaultCategories)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("下载器"));
    EXPECT_EQ(form->nodeDownloading->text(0), QStringLiteral("正在下载"));
    EXPECT_EQ(form->nodeDownloaded->text(0), QStringLiteral("已下载"));
    EXPECT_EQ(form->nodeRecycle->text(0), QStringLiteral("垃圾箱"));
    EXPECT_EQ(form->nodeDownloaded->childCount(), 5);
    EXPECT_TRUE(form->tbNew->isEnabled());
    // With nothing selected, every button that acts on a mission has to be off; only the one for a
    // new mission stays on.
    for (QAction* a : { form->tbStart, form->tbStop, form->tbDel, form->tbOpen, form->tbOpenDir, form->tbReStart, form->tbRestore })
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // Opening the window is enough to write the file and make the folders; no mission is needed.
    EXPECT_TRUE(fs::exists(home.Path() + "DownloaderMissons.XML"));
    EXPECT_TRUE(fs::is_directory(home.Path() + "TCDownload/软件"));
    EXPECT_EQ(form->StatusText(), QStringLiteral("请选择一个任务！"));
}

TEST_F(DownloadWindow, NewMissionFromAddressToFinishedFileUnderItsCategory)
{
    // The address carries %20 while the name offered below has a real blank, which shows that the
    // dialog decodes it.
    server.Set("/files/setup%20v2.bin", { .generatedSize = 300000 });
    // The node must be selected before the dialog opens, because the dialog takes its category and
    // folder from it.
    form->SelectNode(CategoryNode("软件"));
    TNewDownloadMissionForm* d = Dialog(server.Url("/files/setup%20v2.bin"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->edSaveName->text(), QStringLiteral("setup v2.bin"));
    EXPECT_EQ(d->cbCategories->currentText().trimmed(), QStringLiteral("软件")) << "the selected node's category";
    EXPECT_EQ(d->Folder(), home.Path() + "TCDownload/软件");
    EXPECT_TRUE(d->lblDiskSizeInfo->text().contains(QStringLiteral("剩余空间"))) << d->lblDiskSizeInfo->text().toStdString();
    // Nothing in the test makes this folder, so the download has to do so.
    d->cbSaveDir->setEditText(QString::fromStdString(Folder()));
    d->Accept();
    // No events were pumped since Accept, so the mission must be listed and running by the time
    // Accept returns.
    ASSERT_EQ(form->Lists().Downloading.size(), 1u);
    EXPECT_TRUE(form->Downloading(*form->Lists().Downloading[0]));
    EXPECT_EQ(form->ListViewDownloading->topLevelItemCount(), 1);
    ASSERT_TRUE(WaitFinished(1));
    const TTalvaneDownloaderMission& m = *form->Lists().Finished[0];
    EXPECT_EQ(m.FMissionType, mtFinished);
    EXPECT_EQ(m.FFileSize, 300000);
    EXPECT_EQ(m.FFromURL, "http://page.example/");
    // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes.
    EXPECT_TRUE(testsupport::ReadFile(Folder() + "/setup v2.bin") == Generated(300000));
    EXPECT_FALSE(fs::exists(Folder() + "/setup v2.bin.temp"));
    EXPECT_EQ(form->ListViewDownloading->topLevelItemCount(), 0);
    // Filed under its category only.
    form->SelectNode(form->nodeDownloaded);
    // The root node shows only missions filed directly under it, not those of its sub-categories.
    EXPECT_EQ(form->listViewDownloaded->topLevelItemCount(), 0);
    form->SelectNode(CategoryNode("软件"));
    ASSERT_EQ(form->listViewDownloaded->topLevelItemCount(), 1);
    EXPECT_EQ(form->listViewDownloaded->topLevelItem(0)->text(1), QStringLiteral("setup v2.bin"));
    // 300000 / 1024 is 292.97, cut to 292.
    EXPECT_EQ(form->listViewDownloaded->topLevelItem(0)->text(3), QStringLiteral("292 KB"));
    // The folder is remembered, first.
    EXPECT_EQ(form->Files().LoadDirHistory().front(), Folder());
}

TEST_F(DownloadWindow, TheDialogRefusesWhatCannotBeFetched)
{
    // Records the boxes, so that Accept can run with nobody there to press a button.
    uitest::BoxRecorder boxes;
    // A name of nullptr leaves the one the dialog took from the address. The first row sets a name
    // so that only the address is missing, and the javascript row ends in a file name so that the
    // scheme alone is the reason for the refusal.
    struct Case {
        const char* url;
        const char* name;
        const char* note;
    } cases[] = {
        { "", "x.bin", "请输入网址！" },
        { "http://example.com/dir/", nullptr, "请输入另存文件名！" },
        { "file:///etc/passwd", nullptr, "只能下载 http、https 或 ftp 网址！" },
        { "javascript:alert(1)/x.js", nullptr, "只能下载 http、https 或 ftp 网址！" },
    };
    for (const Case& c : cases) {
        TNewDownloadMissionForm* d = Dialog(c.url);
        ASSERT_TRUE(d);
        if (c.name)
            d->edSaveName->setText(QString::fromUtf8(c.name));
        boxes.Calls.clear();
        d->Accept();
        ASSERT_EQ(boxes.Calls.size(), 1u) << c.url;
        EXPECT_EQ(boxes.Calls[0].Text, c.note) << c.url;
        EXPECT_EQ(boxes.Calls[0].Caption, "提示");
        EXPECT_TRUE(d->isVisible()) << "the dialog stays";
        d->close();
        // The closed dialog is deleted at once, so the next row starts with a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A folder that cannot be made.
    TNewDownloadMissionForm* d = Dialog("http://example.com/a.bin");
    // A plain file stands where a parent folder is needed. Making the sub-folder then fails for
    // every user, root included, which a folder without write permission would not ensure.
    testsupport::WriteFile(home.Path() + "plainfile", "x");
    d->cbSaveDir->setEditText(QString::fromStdString(home.Path() + "plainfile/sub"));
    boxes.Calls.clear();
    d->Accept();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "无法创建目录: " + home.Path() + "plainfile/sub");
    EXPECT_TRUE(form->Lists().Downloading.empty());
    // Clearing the history leaves only the category's folder.
    const int last = d->cbSaveDir->count() - 1;
    // The last entry is a command and not a folder.
    EXPECT_EQ(d->cbSaveDir->itemText(last), QStringLiteral("清除历史记录..."));
    d->cbSaveDir->setCurrentIndex(last);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it.
    emit d->cbSaveDir->activated(last);
    EXPECT_EQ(d->Folders(), std::vector<std::string> { d->Category()->Path });
    EXPECT_TRUE(form->Files().LoadDirHistory().empty());
    d->close();
}

TEST_F(DownloadWindow, StopKeepsThePartialFileAndStartResumesWithARange)
{
    // 2000000 bytes in chunks of 8000 are 250 chunks, and at 5 ms each the transfer lasts over a
    // second, long enough to be stopped half way.
    server.Set("/big.bin", { .chunkSize = 8000, .chunkDelayMs = 5, .ranges = true, .generatedSize = 2000000 });
    TTalvaneDownloaderMission* m = form->AddMission(server.Url("/big.bin"), "", &form->RootCategory(), Folder(), "big.bin");
    ASSERT_TRUE(uitest::PumpUntil([&] { return m->FReceivedSize > 100000; }));
    // The buttons and StopSelected work on the selected row, so a row has to be current first.
    form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(0));
    EXPECT_TRUE(form->tbStop->isEnabled());
    EXPECT_FALSE(form->tbStart->isEnabled());
    form->StopSelected();
    EXPECT_EQ(m->FMissionType, mtStopped);
    EXPECT_TRUE(form->tbStart->isEnabled());
    EXPECT_TRUE(form->StatusText().trimmed().endsWith(QStringLiteral("下载已停止"))) << form->StatusText().toStdString();
    // Read straight after the stop, because the resumed request must start at exactly this byte.
    const int64_t kept = m->FReceivedSize;
    EXPECT_GT(kept, 0);
    // The partial file is waited for, as it need not be on disk the moment the state changes.
    ASSERT_TRUE(uitest::PumpUntil([&] { return fs::exists(Folder() + "/big.bin.temp"); }));
    EXPECT_FALSE(fs::exists(Folder() + "/big.bin"));
    // Same bytes without the delay, so only the resumed part decides how the file ends.
    server.Set("/big.bin", { .ranges = true, .generatedSize = 2000000 });
    form->StartSelected();
    ASSERT_TRUE(WaitFinished(1));
    // Equality over the whole file shows that the two pieces join with no gap and no byte twice.
    EXPECT_TRUE(testsupport::ReadFile(Folder() + "/big.bin") == Generated(2000000));
    const std::string head = server.Requests().back();
    // With 104000 bytes kept, for example, the last request must hold "Range: bytes=104000-", open
    // at its end.
    EXPECT_NE(head.find("Range: bytes=" + std::to_string(kept) + "-"), std::string::npos) << head;
}

TEST_F(DownloadWindow, RecycleBinDeletesRestoresAndEmpties)
{
    // 500 chunks at 10 ms each take about five seconds, so the mission is still running when it is
    // deleted.
    server.Set("/slow.bin", { .chunkSize = 2000, .chunkDelayMs = 10, .generatedSize = 1000000 });
    TTalvaneDownloaderMission* m = form->AddMission(server.Url("/slow.bin"), "", &form->RootCategory(), Folder(), "slow.bin");
    ASSERT_TRUE(uitest::PumpUntil([&] { return m->FReceivedSize > 0; }));
    form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(0));
    form->DeleteSelected();
    EXPECT_TRUE(form->Lists().Downloading.empty());
    ASSERT_EQ(form->Lists().Deleted.size(), 1u);
    // Deleting a mission keeps its partial file; only emptying the bin removes it, as checked at
    // the end.
    ASSERT_TRUE(uitest::PumpUntil([&] { return fs::exists(Folder() + "/slow.bin.temp"); }));

    form->SelectNode(form->nodeRecycle);
    // The bin shares its list view with the finished missions, while running ones have their own.
    ASSERT_EQ(form->listViewDownloaded->topLevelItemCount(), 1);
    form->listViewDownloaded->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form->tbRestore->isEnabled());
    form->RestoreSelected();
    ASSERT_EQ(form->Lists().Downloading.size(), 1u);
    EXPECT_EQ(form->Lists().Downloading[0]->FMissionType, mtStopped);
    EXPECT_FALSE(form->Downloading(*form->Lists().Downloading[0])) << "restored, not started";

    form->SelectNode(form->nodeDownloading);
    form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(0));
    // Deleted a second time, now from the stopped state, so that the bin has something to empty.
    form->DeleteSelected();
    form->SelectNode(form->nodeRecycle);
    uitest::BoxRecorder boxes;
    form->EmptyRecycleBin();
    EXPECT_TRUE(boxes.Calls.empty()) << "no question";
    EXPECT_TRUE(form->Lists().Deleted.empty());
    EXPECT_FALSE(fs::exists(Folder() + "/slow.bin.temp"));
}

TEST_F(DownloadWindow, RestartFetchesAFinishedFileAgainFromByteZero)
{
    server.Set("/f.bin", { .body = "first" });
    form->AddMission(server.Url("/f.bin"), "", &form->RootCategory(), Folder(), "f.bin");
    ASSERT_TRUE(WaitFinished(1));
    server.Set("/f.bin", { .body = "second version" });
    // The mission was filed under the root category, so the root node lists it.
    form->SelectNode(form->nodeDownloaded);
    form->listViewDownloaded->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form->tbOpen->isEnabled());
    // The recorder answers Ok, without which the restart would not go on.
    uitest::BoxRecorder boxes(talvane::ui::TBoxResult::Ok);
    form->RestartSelected();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "重新下载会删除已下载的文件，是否继续？");
    // Waits for the content and not for the finished count, which had already reached 1 the first
    // time.
    ASSERT_TRUE(uitest::PumpUntil([&] { return testsupport::ReadFile(Folder() + "/f.bin") == "second version"; }));
    // A Range header here would mean new bytes added behind the old file.
    EXPECT_EQ(server.Requests().back().find("Range:"), std::string::npos);
}

TEST_F(DownloadWindow, CategoriesMadeRenamedAndDeletedAreSavedAndReadBack)
{
    uitest::BoxRecorder boxes(talvane::ui::TBoxResult::Ok);
    // The selected node becomes the parent of the new category.
    form->SelectNode(CategoryNode("电影"));
    form->NewCategory();
    TNewDownloadCategoryForm* d = form->CategoryDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("新建分类"));
    EXPECT_EQ(d->edCategoryName->text(), QStringLiteral("新建分类"));
    EXPECT_EQ(d->Folder(), home.Path() + "TCDownload/电影/新建分类");
    d->edCategoryName->setText(QStringLiteral("  纪录片  "));
    d->Accept();
    // The dialog is deleted before the next one opens, so that CategoryDialog does not return the
    // old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(CategoryNode("纪录片"));
    EXPECT_EQ(CategoryNode("纪录片")->parent(), CategoryNode("电影"));
    // The folder was proposed from the default name when the dialog opened and does not follow the
    // later change of name. The name itself loses its outer blanks.
    EXPECT_TRUE(fs::is_directory(home.Path() + "TCDownload/电影/新建分类"));

    // A second one made in the same moment still gets its own id.
    form->SelectNode(CategoryNode("电影"));
    form->NewCategory();
    form->CategoryDialog()->edCategoryName->setText(QStringLiteral("动画"));
    form->CategoryDialog()->Accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Properties.
    form->SelectNode(CategoryNode("音乐"));
    form->CategoryProperties();
    ASSERT_TRUE(form->CategoryDialog());
    EXPECT_EQ(form->CategoryDialog()->windowTitle(), QStringLiteral("分类属性"));
    form->CategoryDialog()->edCategoryName->setText(QStringLiteral("歌曲"));
    form->CategoryDialog()->Accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(CategoryNode("歌曲"));

    // An empty name is refused.
    form->SelectNode(CategoryNode("游戏"));
    form->CategoryProperties();
    // Blanks alone count as an empty name.
    form->CategoryDialog()->edCategoryName->setText(QStringLiteral("  "));
    boxes.Calls.clear();
    form->CategoryDialog()->Accept();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "请输入分类名称！");
    form->CategoryDialog()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Deleting one re-files its missions under the root.
    TTalvaneDownloaderCategory* games = form->RootCategory().Children[4].get();
    server.Set("/g.bin", { .body = "game" });
    // Index 4 is still the fifth default category: the two new ones went in under another parent,
    // and the renaming moved nothing.
    form->AddMission(server.Url("/g.bin"), "", games, Folder(), "g.bin");
    ASSERT_TRUE(WaitFinished(1));
    form->SelectNode(CategoryNode("游戏"));
    // The tree owns the node behind games, so that pointer is not used after this call.
    form->DeleteCategory();
    EXPECT_EQ(boxes.Calls.back().Text, "确定要删除这个分类吗？");
    EXPECT_FALSE(CategoryNode("游戏"));
    // The mission must point to a category that still exists.
    EXPECT_EQ(form->Lists().Finished[0]->FCategory, &form->RootCategory());

    // A second object reads the files while the form is still open, so each change must have been
    // saved when it was made.
    auto back = TDownloaderFiles(home.Path()).LoadCategories();
    std::vector<std::string> names;
    std::set<int32_t> ids;
    for (const auto& [c, depth] : back->Flatten()) {
        names.push_back(c->Name);
        ids.insert(c->ID);
    }
    // Flatten gives a parent before its children, so the two new categories stand right behind the
    // one they were made in.
    EXPECT_EQ(names, (std::vector<std::string> { "已下载", "软件", "电影", "纪录片", "动画", "歌曲", "视频" }));
    EXPECT_EQ(ids.size(), names.size()) << "every id unique";
}

TEST_F(DownloadWindow, ClosingWithDownloadsRunningStoresThemStopped)
{
    // 500 chunks at 20 ms each take about ten seconds, so both missions are still running when the
    // window closes.
    server.Set("/a.bin", { .chunkSize = 1000, .chunkDelayMs = 20, .generatedSize = 500000 });
    server.Set("/b.bin", { .chunkSize = 1000, .chunkDelayMs = 20, .generatedSize = 500000 });
    form->AddMission(server.Url("/a.bin"), "", &form->RootCategory(), Folder(), "a.bin");
    form->AddMission(server.Url("/b.bin"), "", &form->RootCategory(), Folder(), "b.bin");
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return form->Lists().Downloading[0]->FReceivedSize > 0 && form->Lists().Downloading[1]->FReceivedSize > 0;
    }));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The null pointer proves that the old form is gone, so what the new one shows can only come
    // from the files.
    ASSERT_FALSE(form);
    form = new TDownloadForm(home.Path());
    ASSERT_EQ(form->Lists().Downloading.size(), 2u);
    for (const auto& m : form->Lists().Downloading) {
        EXPECT_EQ(m->FMissionType, mtStopped);
        EXPECT_FALSE(form->Downloading(*m)) << "does not start by itself";
        EXPECT_GT(m->FReceivedSize, 0);
    }
    EXPECT_EQ(form->ListViewDownloading->topLevelItemCount(), 2);
}

TEST_F(DownloadWindow, HandedOverDownloadsOpenTheManagerWithTheDialog)
{
    // The fixture's form goes first, so that the hand-over has to open a manager itself.
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HandOverDownload("http://example.com/pkg/tool.zip", "http://example.com/pkg/");
    // Stored in the fixture, so that TearDown closes this form too.
    form = DownloadForm();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(form->MissionDialog());
    EXPECT_EQ(form->MissionDialog()->edSaveName->text(), QStringLiteral("tool.zip"));
    EXPECT_EQ(ShowDownloadForm(), form.data()) << "one manager at a time";
    form->MissionDialog()->close();
}

TEST(DownloadWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    // Each form names the keys it reads, so a key added in the code but not in the language file
    // fails here with its section and name.
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TDownloadForm", TDownloadForm::TextKeys() },
        { "TNewDownloadMissionForm", TNewDownloadMissionForm::TextKeys() },
        { "TNewDownloadCategoryForm", TNewDownloadCategoryForm::TextKeys() },
        { "TMainForm", { "actDownloader.Caption" } },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
