// The network-disk windows without a server: every text they read is in the shipped file, the
// icon cache asks the MIME database once per extension and keeps its files in its folder, the
// replace question answers once (closing it is cancel), the share settings keep logins the
// client does not know, and the page's mission tabs show waiting, running, finished, failed
// and cancelled missions; files and folders dropped on the list go up to a real loopback disk
// server, and a drop while busy or on another owner's disk is refused with its message.
#include <gtest/gtest.h>

#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "tests/support/LoopbackDiskServer.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/disk/ConfirmReplaceNDFileFrm.h"
#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/disk/NetWorkDiskPage.h"
#include "ui/windows/disk/NetWorkDiskShareSetsFrm.h"

#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <set>

using namespace talvane;
using namespace talvane::windows;
using namespace talvane::windows::disk;

namespace {

std::string DiskTempFolder()
{
    char pattern[] = "/tmp/disk-windows-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

} // namespace

TEST(DiskWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TMainForm", TNetWorkDiskPage::MainTextKeys() },
        { "TNetWorkDiskPage", TNetWorkDiskPage::PageTextKeys() },
        { "TNetWorkDiskShareSetsForm", TNetWorkDiskShareSetsForm::TextKeys() },
        { "TConfirmReplaceNDFileForm", TConfirmReplaceNDFileForm::TextKeys() },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

TEST(DiskIconCache, OnePicturePerExtensionKeptInItsFolder)
{
    uitest::App();
    const std::string folder = DiskTempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string cache = folder + "/FileExtImages/";
    {
        TDiskIconCache icons(cache);
        struct Case {
            const char* name;
            int madeAfter;   // pictures made from the MIME database so far
        };
        const Case cases[] = {
            { "a.txt", 1 }, { "B.TXT", 1 }, { "c.png", 2 }, { "README", 3 }, { "x.../../../../escape", 3 },
            { "y.sh;rm -rf", 4 }, { "z.$(id)", 4 },
        };
        for (const Case& c : cases) {
            EXPECT_FALSE(icons.Icon(c.name).isNull()) << c.name;
            EXPECT_EQ(icons.Made(), c.madeAfter) << c.name;
        }
    }
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(cache))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string> { "txt.BMP", "png.BMP", ".BMP", "_.BMP" }));
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string(), "FileExtImages");
    // A second cache on the same folder reads the files: nothing is made again.
    TDiskIconCache again(cache);
    EXPECT_FALSE(again.IconFile("other.txt").isEmpty());
    EXPECT_EQ(again.Made(), 0);
    EXPECT_EQ(QImage(again.IconFile("q.png")).size(), QSize(16, 16));
    std::filesystem::remove_all(folder);
}

TEST(ConfirmReplaceWindow, EachButtonAnswersOnceAndClosingIsCancel)
{
    uitest::App();
    struct Case {
        const char* button;   // nullptr: the window is closed
        TReplaceAnswer want;
    };
    const Case cases[] = { { "btOK", TReplaceAnswer::Yes }, { "btYesToAll", TReplaceAnswer::YesToAll },
        { "btNO", TReplaceAnswer::No }, { "btCancel", TReplaceAnswer::Cancel }, { nullptr, TReplaceAnswer::Cancel } };
    for (const Case& c : cases) {
        std::vector<TReplaceAnswer> answers;
        QPointer<TConfirmReplaceNDFileForm> form
            = AskReplaceDiskFile(nullptr, "<b>report</b>.doc", [&](TReplaceAnswer a) { answers.push_back(a); });
        ASSERT_TRUE(form);
        // The name is shown as text in the shipped caption.
        EXPECT_EQ(form->Label1->text(), QStringLiteral("此文件夹已包含一个名为“<b>report</b>.doc”的文件。"));
        EXPECT_EQ(form->Label1->textFormat(), Qt::PlainText);
        if (c.button)
            form->findChild<ui::TTalvaneButton*>(QString::fromLatin1(c.button))->click();
        else
            form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(answers, std::vector<TReplaceAnswer> { c.want }) << (c.button ? c.button : "closed");
        EXPECT_FALSE(form) << "the window goes once answered";
    }
}

TEST(ShareSettingsWindow, UnknownLoginsAreKeptWhenSaving)
{
    uitest::App();
    TDiskShareItem item;
    item.IsFile = true;
    item.ID = 42;
    item.AllowShare = true;
    item.AllowAllUsers = false;
    item.ShareUsers = "10002\n99999\n10003";
    // No client: nobody is known to it.
    auto* form = new TNetWorkDiskShareSetsForm(nullptr, nullptr, item);
    QPointer<TNetWorkDiskShareSetsForm> guard(form);
    form->UsePicker = false;
    std::vector<TDiskShareItem> saved;
    form->OnSaved = [&](const TDiskShareItem& s) { saved.push_back(s); };
    form->show();
    EXPECT_EQ(form->lvUsers->topLevelItemCount(), 3);
    EXPECT_TRUE(form->lvUsers->isEnabled());
    // Sharing off: both user choices and the list are disabled; the choice itself is kept.
    form->rbDontAllowShare->setChecked(true);
    EXPECT_FALSE(form->rbAllowAllUsers->isEnabled());
    EXPECT_FALSE(form->rbAllowSelUsers->isEnabled());
    EXPECT_FALSE(form->lvUsers->isEnabled());
    form->Save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].AllowShare);
    EXPECT_FALSE(saved[0].AllowAllUsers);
    EXPECT_EQ(saved[0].ShareUsers, "10002\n99999\n10003");
    EXPECT_EQ(saved[0].ID, 42u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
}

TEST(NetWorkDiskPage, MissionTabsShowEveryState)
{
    uitest::App();
    TNetWorkDiskPage page;
    page.resize(420, 520);
    page.show();
    TDiskMissionQueue& q = page.Controller().Missions();
    q.AddUpload(0, "/home/u/photo.jpg", "photo.jpg");
    q.AddUpload(0, "/home/u/song.mp3", "song.mp3");
    q.AddUpload(0, "/home/u/broken.zip", "broken.zip");
    auto a = q.StartNext(TMissionDirection::Upload, 0);
    q.Finish(TMissionDirection::Upload, a->Key);
    auto b = q.StartNext(TMissionDirection::Upload, 0);
    q.Progress(TMissionDirection::Upload, b->Key, 10, 100);
    const auto dl = q.AddDownload(5, "/tmp/x.pdf", "x.pdf");
    q.Fail(TMissionDirection::Download, *dl, "");
    page.RefreshMissions();
    EXPECT_TRUE(page.pnlNDMissions->isVisible());
    EXPECT_EQ(page.PageControlNDMission->tabText(0), QStringLiteral("上传(3)"));
    EXPECT_EQ(page.PageControlNDMission->tabText(1), QStringLiteral("下载(1)"));
    ASSERT_EQ(page.lvUploads->topLevelItemCount(), 3);
    EXPECT_EQ(page.lvUploads->topLevelItem(0)->text(1), QStringLiteral("已完成"));
    EXPECT_TRUE(page.lvUploads->topLevelItem(1)->text(1).startsWith(QStringLiteral("(10%，")));
    EXPECT_EQ(page.lvUploads->topLevelItem(2)->text(1), QStringLiteral("队列中"));
    EXPECT_EQ(page.lvDownloads->topLevelItem(0)->text(1), QStringLiteral("失败"));
    // While a mission runs only cancel-all is on.
    EXPECT_TRUE(page.spbNDCancelAll->isEnabled());
    EXPECT_FALSE(page.spbNDUpload->isEnabled());
    page.CancelAll();
    EXPECT_FALSE(page.spbNDCancelAll->isEnabled());
    EXPECT_EQ(page.lvUploads->topLevelItem(1)->text(1), QStringLiteral("已取消"));
    page.ClearEndedMissions();
    EXPECT_FALSE(page.pnlNDMissions->isVisible());
    // Logged out: only the connect button could be on, and the path box is empty.
    EXPECT_FALSE(page.spbNDNewDir->isEnabled());
    EXPECT_TRUE(page.spbNDConnect->isEnabled());
    EXPECT_EQ(page.spbNDUpload->toolTip(), QStringLiteral("上传文件"));
}

TEST(NetWorkDiskPage, FilesAndFoldersDroppedOnTheListGoUp)
{
    uitest::App();
    platform::SetMainThread();
    talvane::test::LoopbackDiskServer server;
    server.AddAccount("alice", "secret", 5000);
    server.Start();
    const std::string folder = DiskTempFolder();
    ASSERT_FALSE(folder.empty());
    testsupport::WriteFile(folder + "/one.txt", "one");
    // Large enough to be running still when the second drop comes.
    testsupport::WriteFile(folder + "/big.bin", std::string(20 << 20, 'b'));
    std::filesystem::create_directories(folder + "/box/inner");
    testsupport::WriteFile(folder + "/box/inner/two.txt", "two");
    std::vector<ui::TMessageBoxCall> boxes;
    ui::SetMessageBoxHandler([&](const ui::TMessageBoxCall& call, ui::TBoxAnswer) { boxes.push_back(call); });
    {
        TNetWorkDiskPage page;
        page.resize(420, 520);
        page.show();
        page.Client().InternalVersion = 65537;
        page.Controller().ConnectTo("127.0.0.1", uint16_t(server.Port()), "alice", "secret", "alice");
        ASSERT_TRUE(uitest::PumpUntil([&] {
            return page.Client().LoggedIn() && page.Client().CurrentDirectory() && page.Client().CurrentDirectory()->Loaded;
        }, 20000));
        auto drop = [&](const std::vector<std::string>& paths) {
            QMimeData data;
            QList<QUrl> urls;
            for (const std::string& p : paths)
                urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
            data.setUrls(urls);
            // As a drag does: the list takes the drag on entering, then the drop.
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.lvFiles->viewport(), &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.lvFiles->viewport(), &event);
            EXPECT_TRUE(event.isAccepted());
        };
        drop({ folder + "/big.bin", folder + "/one.txt", folder + "/box", folder + "/missing" });
        ASSERT_TRUE(uitest::PumpUntil([&] { return page.Controller().Missions().AnyActive(); }, 5000));
        // A second drop while the first runs is refused.
        drop({ folder + "/one.txt" });
        ASSERT_TRUE(uitest::PumpUntil([&] { return !boxes.empty(); }, 5000));
        EXPECT_EQ(boxes.back().Text, "抱歉，系统正忙!");
        ASSERT_TRUE(uitest::PumpUntil([&] { return !page.Controller().Missions().AnyActive(); }, 30000));
        const uint32_t box = server.FindDirectory("alice", 0, "box");
        const uint32_t inner = server.FindDirectory("alice", box, "inner");
        ASSERT_NE(inner, 0u);
        EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", 0, "one.txt"))), "one");
        EXPECT_EQ(testsupport::ReadFile(server.FilePath(server.FindFile("alice", inner, "two.txt"))), "two");
        // On another owner's disk nothing goes up.
        page.Controller().OwnLogin = "bob";
        boxes.clear();
        drop({ folder + "/one.txt" });
        ASSERT_TRUE(uitest::PumpUntil([&] { return !boxes.empty(); }, 5000));
        EXPECT_EQ(boxes.back().Text, "抱歉，您不能往其他用户的空间上传文件!");
        EXPECT_FALSE(page.Controller().Missions().AnyActive());
    }
    ui::SetMessageBoxHandler(nullptr);
    server.Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
