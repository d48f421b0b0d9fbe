// The folder windows end to end over the loopback server: alice sends a tree of nested and
// empty folders and many small files from the send window to two recipients; bob takes it
// through the receive window (a replace prompt answered, a second offer waiting its turn),
// carol through her client; the trees arrive byte-identical, a file whose name climbs out
// and a link in the source stay away, and nothing lands beside the chosen folder. Each
// client's offers reach the windows as the program routes them.
#include "ui/windows/folder/FolderPrompts.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/folder/ReceiveFolderRequestFrm.h"
#include "ui/windows/folder/SendFolderFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/files/TalvaneClientFiles.h"
#include "platform/IniFile.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "tests/support/ChatTestClient.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QLabel>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// Every entry below a folder, links not followed: relative path -> content ("/" a folder,
// "@" a link).
std::map<std::string, std::string> FolderContents(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "@";
        else if (it->is_directory())
            out[rel] = "/";
        else
            out[rel] = testsupport::ReadFile(it->path().string());
    }
    return out;
}

// The paths whose entries differ, one a line (contents are too long to print).
std::string Differences(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want)
{
    std::string out;
    for (const auto& [k, v] : got)
        if (!want.count(k) || want.at(k) != v)
            out += "got " + k + "\n";
    for (const auto& [k, v] : want)
        if (!got.count(k))
            out += "missing " + k + "\n";
    return out;
}

// The param: boxes go direct between the clients; else none of them listens for peers, so
// every box, and the folder's items with it, is relayed by the server.
class FolderWindowsLoopback : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        server_->Presence.MakeFriends("alice", "bob");
        server_->Presence.MakeFriends("alice", "carol");
        alice_ = chattest::Wired(*server_, "alice", std::vector<std::string> { "bob", "carol" }, GetParam());
        bob_ = chattest::Wired(*server_, "bob", std::vector<std::string> { "alice" }, GetParam());
        carol_ = chattest::Wired(*server_, "carol", std::vector<std::string> { "alice" }, GetParam());
        ASSERT_TRUE(alice_->Ready()) << alice_->Failure();
        ASSERT_TRUE(bob_->Ready()) << bob_->Failure();
        ASSERT_TRUE(carol_->Ready()) << carol_->Failure();
        // Bob's offers go to the windows, as the program routes them.
        (*bob_)->Files().OnGettedSendFolderRequest = [](TTalvaneClient& c, uint32_t id, uint32_t count, const std::string& login,
                                                         std::istream& listing) {
            FolderOfferArrived(c, { id, count, login, std::string(std::istreambuf_iterator<char>(listing), {}) });
        };
        (*bob_)->Files().OnCanceledSendFolder = [](TTalvaneClient& c, uint32_t id, const std::string& login) {
            FolderOfferWithdrawn(c, id, login);
        };
        (*carol_)->Files().OnGettedSendFolderRequest = [this](TTalvaneClient&, uint32_t id, uint32_t count,
                                                           const std::string& login, std::istream&) {
            carolOffers_.push_back({ id, count, login, {} });
        };
        // The user picks this folder whenever a window asks for one.
        FolderWindowsHost().ChooseFolder = [this](QWidget*, const QString&, std::function<void(const QString&)> answer) {
            ++chosen_;
            answer(QString::fromStdString(chooseAnswer_));
        };
        TReceiveFolderRequestForm::FreeSpaceOf() = [](const std::string&) { return int64_t(5) * 1073741824LL + 1; };
    }
    void TearDown() override
    {
        CloseAllFolderWindows();
        uitest::PumpUntil([] { return false; }, 50);
        FolderWindowsHost() = {};
        TReceiveFolderRequestForm::FreeSpaceOf() = nullptr;
        SetMessageWindowsWorkArea({});
        alice_.reset();
        bob_.reset();
        carol_.reset();
        server_.reset();
    }
    // Answers every replace prompt that is open with its first button ("是(&Y)").
    int AnswerPrompts()
    {
        int answered = 0;
        for (TFolderPromptForm* p : OpenFolderPrompts()) {
            EXPECT_EQ(p->windowTitle(), QStringLiteral("确认替换文件"));
            EXPECT_EQ(p->Label1->text(), QStringLiteral("此文件夹已包含一个名为“one.txt”的文件。"));
            p->Buttons.front()->click();
            ++answered;
        }
        return answered;
    }

    static std::string Diagnose(const TFolderPtr& f, const TFolderPtr& carol)
    {
        std::string out;
        if (f)
            for (const auto& [login, t] : f->FileTransmitters)
                out += "\nsender->" + login + ": node " + std::to_string(t->CurrentNode) + " " + t->CurrentPath + " done "
                    + std::to_string(t->ItemsDone) + " box " + std::to_string(t->FolderBox ? int(t->FolderBox->Mode()) : -1)
                    + " asking " + std::to_string(t->Asking()) + " stopped " + std::to_string(t->Stopped);
        if (carol)
            for (const auto& [login, t] : carol->FileTransmitters)
                out += "\ncarol: " + t->CurrentPath + " done " + std::to_string(t->ItemsDone);
        return out;
    }
    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> alice_, bob_, carol_;
    std::vector<TFolderOffer> carolOffers_;
    sockettest::TempDir dir_;
    std::string chooseAnswer_;
    int chosen_ = 0;
};

TEST_P(FolderWindowsLoopback, ATreeSentFromTheWindowArrivesWholeUnderTheChosenFolderOnly)
{
    const std::string src = dir_.File("src/top");
    for (const char* d : { "src", "src/top", "src/top/a", "src/top/a/deep", "src/top/empty", "src/top/empty/also-empty",
             "src/top/many", "outside", "bob-parent", "bob-parent/root", "carol" })
        ASSERT_EQ(::mkdir(dir_.File(d).c_str(), 0755), 0) << d;
    for (int i = 0; i < 1000; ++i)
        testsupport::WriteFile(src + "/many/f" + std::to_string(i) + ".txt", testsupport::RandomBytes(1 + (i * 37) % 3000, i));
    testsupport::WriteFile(src + "/a/one.txt", "new one");
    testsupport::WriteFile(src + "/a/deep/two.bin", testsupport::RandomBytes(70000, 7));
    // A name that climbs out once its backslashes are separators, and a link to elsewhere.
    testsupport::WriteFile(src + "/a/..\\..\\..\\escaped.txt", "out");
    testsupport::WriteFile(dir_.File("outside/secret.txt"), "secret");
    ASSERT_EQ(::symlink(dir_.File("outside").c_str(), (src + "/link").c_str()), 0);
    // Bob has an older one.txt where the folder goes: the replace prompt asks.
    const std::string root = dir_.File("bob-parent/root");
    ASSERT_EQ(::mkdir((root + "/top").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/top/a").c_str(), 0755), 0);
    testsupport::WriteFile(root + "/top/a/one.txt", "old one");

    uitest::BoxRecorder boxes;
    TSendFolderForm* send = ShowSendFolderForm(**alice_, { "bob", "carol", "ALICE" });
    ASSERT_EQ(send->lvUsers->topLevelItemCount(), 2) << "the own login is left out";
    send->AddFolders({ src });
    EXPECT_TRUE(send->Scanning());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !send->Scanning(); }, 10000));
    EXPECT_FALSE(send->Processing()) << "the please-wait window goes with the scan";
    const size_t items = send->SendList().ItemCount();
    EXPECT_EQ(items, 1u + 5 + 1000 + 3) << "folders and files, the link left out";
    send->btSendClick();
    ASSERT_TRUE(send->Transfer());
    ASSERT_TRUE(uitest::PumpUntil([&] { return ReceiveFolderForms().size() == 1 && !carolOffers_.empty(); }, 10000));
    EXPECT_FALSE(send->btSend->isEnabled());
    EXPECT_TRUE(send->btCancel->isEnabled());
    EXPECT_EQ(send->lvUsers->topLevelItem(0)->text(2), QStringLiteral("等待接收"));

    TReceiveFolderRequestForm* receive = ReceiveFolderForms().front();
    EXPECT_EQ(receive->lbInformation->text().toStdString().find("alice"), 0u);
    ASSERT_EQ(receive->tvFiles->topLevelItemCount(), 1);
    EXPECT_EQ(receive->tvFiles->topLevelItem(0)->text(0), QStringLiteral("top"));

    // A second offer while the first is shown opens a window of its own, beside the first.
    TSendFolderForm* second = ShowSendFolderForm(**alice_, { "bob" });
    second->AddFiles({ dir_.File("outside/secret.txt") });
    second->btSendClick();
    ASSERT_TRUE(uitest::PumpUntil([&] { return ReceiveFolderForms().size() == 2; }, 10000));
    EXPECT_EQ(ReceiveFolderForms().front(), receive);
    TReceiveFolderRequestForm* next = ReceiveFolderForms().back();
    EXPECT_EQ(next->pos(), receive->pos() + QPoint(20, 20));
    EXPECT_EQ(OpenFolderOffers(), 2u);

    // Carol accepts through her client, bob through the window.
    const TFolderOffer o = carolOffers_.back();
    auto carol = (*carol_)->Files().Folders().Create(o.ItemCount, o.FolderId, false, { o.Sender }, "");
    carol->RootFolder = dir_.File("carol");
    carol->OnFileExists = [](TTalvaneFolderTransmitter&, const std::string&, uint8_t& a) { a = faOverwrite; };
    carol->Accept();
    chooseAnswer_ = root;
    receive->btOK->click();
    EXPECT_EQ(chosen_, 1);
    EXPECT_EQ(receive->Phase(), TReceivePhase::Accepted);
    EXPECT_FALSE(receive->btOK->isVisible());
    EXPECT_EQ(receive->btCancel->text(), QStringLiteral("停止"));
    EXPECT_EQ(receive->lblFreeSpace->text(), QStringLiteral("可用空间：5.0 GB"));

    int prompts = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        prompts += AnswerPrompts();
        return receive->Phase() == TReceivePhase::Finished && send->Recipients().Phase() == TSendPhase::AllFinished;
    }, 60000)) << receive->lblState->text().toStdString() << Diagnose(send->Transfer(), carol);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(receive->lblState->text(), QStringLiteral("传输完毕！"));
    EXPECT_EQ(receive->btCancel->text(), QStringLiteral("关闭"));
    EXPECT_EQ(send->lblState->text(), QStringLiteral("所有任务已结束。"));
    EXPECT_EQ(send->lblSpeed->text(), QStringLiteral("请关闭窗口！"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(send->lvUsers->topLevelItem(i)->text(2), QStringLiteral("任务已完成"));
    EXPECT_FALSE(send->btCancel->isEnabled());

    // Byte-identical, less what must not travel.
    auto want = FolderContents(src);
    want.erase("link");
    want.erase("a/..\\..\\..\\escaped.txt");
    EXPECT_EQ(Differences(FolderContents(root + "/top"), want), "");
    EXPECT_EQ(Differences(FolderContents(dir_.File("carol/top")), want), "");
    if (!GetParam())
        EXPECT_GE(server_->Relay.Relayed(mtFolderFileStart), 2u * 1002) << "every file of both went through the server";
    EXPECT_EQ(receive->RefusedItems().size(), 1u);
    // Nothing beside the chosen folder or above it.
    EXPECT_EQ(FolderContents(dir_.File("bob-parent")).size(), FolderContents(root).size() + 1);
    EXPECT_FALSE(fs::exists(dir_.File("escaped.txt")));
    EXPECT_FALSE(fs::exists(dir_.File("bob-parent/escaped.txt")));
    // The tree shows each file with its size as it finished.
    bool sized = false;
    for (const auto& n : receive->Tree().Roots()[0]->Children)
        if (n->Name == "a")
            for (const auto& f : n->Children)
                if (f->Name == "one.txt")
                    sized = f->Text() == "one.txt (7B)";
    EXPECT_TRUE(sized);

    // Closing the finished window asks nothing; the second offer's window stays, and refusing
    // it reaches the sender's row.
    boxes.Calls.clear();
    receive->btCancel->click();
    EXPECT_TRUE(boxes.Calls.empty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return ReceiveFolderForms().size() == 1; }, 5000));
    EXPECT_EQ(ReceiveFolderForms().front(), next);
    ASSERT_EQ(next->tvFiles->topLevelItemCount(), 1);
    EXPECT_EQ(next->tvFiles->topLevelItem(0)->text(0), QStringLiteral("secret.txt"));
    next->btCancel->click();
    EXPECT_TRUE(next->Refused());
    ASSERT_TRUE(uitest::PumpUntil([&] { return second->lvUsers->topLevelItem(0)->text(2) == QStringLiteral("拒绝接收"); }, 10000));
    EXPECT_TRUE(second->Recipients().MenuFor(0).Send) << "a refusal may be offered again";
}

TEST_P(FolderWindowsLoopback, AWithdrawnOfferSaysSoAndClosingAnOpenOneRefusesIt)
{
    ASSERT_EQ(::mkdir(dir_.File("src").c_str(), 0755), 0);
    testsupport::WriteFile(dir_.File("src/x.txt"), "x");
    uitest::BoxRecorder boxes;
    TSendFolderForm* send = ShowSendFolderForm(**alice_, { "bob" });
    send->AddFiles({ dir_.File("src/x.txt") });
    send->btSendClick();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ReceiveFolderForms().empty(); }, 10000));
    TReceiveFolderRequestForm* receive = ReceiveFolderForms().front();
    // The sender cancels (asked first): bob's window says the offer went.
    send->btCancelClick();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "取消本次任务吗?");
    ASSERT_TRUE(uitest::PumpUntil([&] { return receive->Phase() == TReceivePhase::Finished; }, 10000));
    EXPECT_EQ(receive->lblState->text(), QStringLiteral("对方已经取消此次文件夹转输任务！"));
    EXPECT_EQ(send->lvUsers->topLevelItem(0)->text(2), QStringLiteral("已取消"));
    EXPECT_TRUE(send->btSend->isEnabled()) << "back to composing";
    receive->close();
    ASSERT_TRUE(uitest::PumpUntil([&] { return ReceiveFolderForms().empty(); }, 5000));

    // Offered again; closing the window asks, and OK refuses.
    send->btSendClick();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ReceiveFolderForms().empty(); }, 10000));
    receive = ReceiveFolderForms().front();
    boxes.Calls.clear();
    receive->close();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "关闭窗口吗？");
    ASSERT_TRUE(uitest::PumpUntil([&] { return send->lvUsers->topLevelItem(0)->text(2) == QStringLiteral("拒绝接收"); }, 10000));
}

// Hide: with a tray the window goes behind its own icon, hinted with its caption, and a click
// on the icon brings it back and takes the icon away; without a tray it is minimized, as the
// main window is, and stays reachable from the taskbar.
TEST_P(FolderWindowsLoopback, HideGoesToATrayIconOrToTheTaskbarWithoutATray)
{
    for (const bool tray : { true, false }) {
        SCOPED_TRACE(tray ? "a tray" : "no tray");
        FolderWindowsHost().TrayAvailable = [tray] { return tray; };
        TSendFolderForm* send = ShowSendFolderForm(**alice_, { "bob" });
        QPointer<TSendFolderForm> alive(send);
        ASSERT_TRUE(uitest::PumpUntil([&] { return send->isVisible(); }, 5000));
        send->btHide->click();
        if (tray) {
            EXPECT_FALSE(send->isVisible());
            ASSERT_TRUE(send->TrayIcon());
            EXPECT_TRUE(send->TrayIcon()->isVisible());
            EXPECT_EQ(send->TrayIcon()->toolTip(), send->windowTitle());
            EXPECT_FALSE(send->TrayIcon()->icon().isNull());
            // A right click opens nothing and shows nothing.
            emit send->TrayIcon()->activated(QSystemTrayIcon::Context);
            EXPECT_FALSE(send->isVisible());
            emit send->TrayIcon()->activated(QSystemTrayIcon::Trigger);
            EXPECT_TRUE(send->isVisible());
            EXPECT_FALSE(send->isMinimized());
            EXPECT_FALSE(send->TrayIcon()->isVisible());
        } else {
            EXPECT_TRUE(send->isVisible());
            EXPECT_TRUE(send->isMinimized());
            EXPECT_FALSE(send->TrayIcon()) << "no icon where no tray shows it";
        }
        delete alive.data();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, FolderWindowsLoopback, ::testing::Bool(),
    [](const auto& info) { return info.param ? "Direct" : "Relayed"; });

TEST(FolderWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    for (const auto& [section, keys] : FolderTextKeys())
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace

// A prompt freed with its owner, never closed, leaves the list of open prompts: closing every
// folder window at logout afterwards touches nothing that is gone.
TEST(FolderPromptList, APromptFreedWithItsOwnerIsNoLongerListed)
{
    uitest::App();
    auto* owner = new QWidget;
    auto* prompt = new talvane::windows::TConfirmReplaceFileForm(owner, "a.txt", [](talvane::windows::TReplaceAnswer) { });
    ASSERT_EQ(talvane::windows::OpenFolderPrompts().size(), 1u);
    ASSERT_EQ(talvane::windows::OpenFolderPrompts().front(), prompt);
    delete owner;
    EXPECT_TRUE(talvane::windows::OpenFolderPrompts().empty());
    talvane::windows::CloseAllFolderWindows();
}
