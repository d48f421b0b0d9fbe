// The message manager over a real history file: the tree, the newest page first, paging,
// the preview, deleting rows and a node's history, export through a temporary file, and the
// search on its worker thread (with the user's short messages, cancelled on request).
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"

#include "core/session/ClientStateForTests.h"
#include "platform/Encoding.h"
#include "store/history/TalvaneDBHistory.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <set>

using namespace talvane;
using namespace talvane::history;
using namespace talvane::windows;

namespace {

// Days with the time as a fraction: 45000.5 is 2023-03-15 12:00:00, so adding 1 / 1440 is one
// minute and adding 1 is the same time next day.
constexpr TDateTime kT0 = 45000.5;

// Fills a real history file before the window opens, so the record counts in the tests follow from
// SetUp: adding a message there shifts the page numbers, the row counts and the export lines.
class MessagesManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // The fixed area stands in for the real screen, so the window's place does not vary with
        // the machine.
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        // Logged in, so the client knows its users' names.
        ASSERT_TRUE(client.StartSession(server, "me", std::string(36, '1'), false));
        TTalvaneClient& c = client.Client();
        auto bob = std::make_unique<TTalvaneUser>("bob", &c);
        bob->DisplayName = "鲍勃";
        TClientStateForTests::Friends(c).Add("bob", std::move(bob));
        TClientStateForTests::Friends(c).Add("me", std::make_unique<TTalvaneUser>("me", &c));
        history.Open(folder.Path() + "MessageHistory.DAT", "me");
        // Messages alternate: even numbers go from me to bob, odd ones from bob to me, a minute
        // apart from 12:00 to 12:44. Both directions belong to bob's node.
        for (int i = 0; i < 45; ++i)
            history.AddMessage(-1, i % 2 ? "bob" : "me", i % 2 ? "me" : "bob", kT0 + i / 1440.0, "", "聊天 " + std::to_string(i));
        // Dated a day after the chat, this is the newest record with bob and brings his total to
        // 45 + 1 = 46.
        history.AddSMSMessage("me", "bob", history::kHistoryUserSMS, "短信给鲍勃", kT0 + 1);
        // This one has a number and no friend behind it, so it belongs to the short-message
        // category and not to bob.
        history.AddSMSMessage("13800000000", "me", history::kHistoryMobileSMS, "号码短信", kT0 + 1);
        // Team 1001 exists only in this record; the tree has to learn of it from the history.
        history.AddMessage(1001, "bob", "me", kT0, "", "群里的话");
        history.AddSystemMessage(5, 0, 1, 0, 0, 300, 200, "维护", "<b>今晚</b>", "", 0);
        MessageWindowsHost().Client = [this] { return &client.Client(); };
        MessageWindowsHost().History = [this] { return &history; };
        // Opened last, because the window reads the client and the history through the host when
        // it builds its tree.
        form = ShowMessagesManager();
    }
    void TearDown() override
    {
        // The form goes while the host and the history still work. It is null if SetUp stopped
        // early, which delete accepts.
        delete form.data();
        MessageWindowsHost() = {};
        SetMessageWindowsWorkArea({});
        // The chooser is static and may hold references to a finished test's locals, so it must
        // not survive into the next test.
        TMessagesManagerForm::SetSaveChooser({});
    }
    // Reads one column of the rows on the current page only, from top to bottom.
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < form->lvContents->topLevelItemCount(); ++i)
            out.push_back(form->lvContents->topLevelItem(i)->text(column).toStdString());
        return out;
    }

    // Reverse destruction order closes the history before its folder goes, and ends the client
    // before the server; keep this order when adding members.
    uitest::TempFolder folder;
    loopback::TLoopbackServer server;
    loopback::TLoopbackTeams teams { server };
    testsupport::TClientUnderTest client;
    history::TTalvaneDBHistory history;
    QPointer<TMessagesManagerForm> form;
};

TEST_F(MessagesManager, TreeListsContactsTeamsAndCategories)
{
    std::vector<std::string> top;
    for (int i = 0; i < form->tvSenders->topLevelItemCount(); ++i)
        top.push_back(form->tvSenders->topLevelItem(i)->text(0).toStdString());
    // Other tests reach nodes by these positions: 3 is the teams, 4 the short messages, 5 the
    // system messages and 6 the search results.
    EXPECT_EQ(top, (std::vector<std::string> { "我的好友", "陌生人", "黑名单", "Ostrelo 群", "手机短信", "系统消息", "查找结果" }));
    ASSERT_EQ(form->tvSenders->topLevelItem(0)->childCount(), 1) << "the own login is not listed";
    EXPECT_EQ(form->tvSenders->topLevelItem(0)->child(0)->text(0), QStringLiteral("鲍勃<bob>"));
    ASSERT_EQ(form->tvSenders->topLevelItem(3)->childCount(), 1);
    EXPECT_EQ(form->tvSenders->topLevelItem(3)->child(0)->text(0), QStringLiteral("多人对话<群号码:1001>"))
        << "a team known only from the history";
    EXPECT_EQ(form->cbSearchRange->itemText(0), QStringLiteral("全部记录"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("消息管理器"));

    // Every node shows a picture of its kind: a team's is no person's head.
    for (QTreeWidgetItemIterator it(form->tvSenders); *it; ++it)
        EXPECT_FALSE((*it)->icon(0).isNull()) << (*it)->text(0).toStdString() << " has no picture";
    // Icons are compared as 16 x 16 images, since two QIcon objects cannot tell whether they look
    // the same.
    auto picture = [](QTreeWidgetItem* item) { return item->icon(0).pixmap(16, 16).toImage(); };
    QTreeWidgetItem* friends = form->tvSenders->topLevelItem(0);
    const std::vector<QImage> kinds { picture(friends), picture(friends->child(0)),
        picture(form->tvSenders->topLevelItem(3)->child(0)), picture(form->tvSenders->topLevelItem(4)),
        picture(form->tvSenders->topLevelItem(5)), picture(form->tvSenders->topLevelItem(6)) };
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_FALSE(kinds[i].isNull()) << "kind " << i;
        // Starting at i + 1 compares each pair of the six pictures once and never a picture with
        // itself.
        for (size_t j = i + 1; j < kinds.size(); ++j)
            EXPECT_NE(kinds[i], kinds[j]) << "kinds " << i << " and " << j << " look alike";
    }
    // kinds[0] was taken while the folder was open, so collapsing it has to give another picture.
    friends->setExpanded(false);
    EXPECT_NE(picture(friends), kinds[0]) << "a closed folder looks open";
}

// The custom friend groups the pages show come first after the friends, and the preview
// shows a face as a picture where the program converts faces.
TEST_F(MessagesManager, GroupsInTheTreeAndFacesInThePreview)
{
    // The group names bob in capitals although his login is in small letters: members are matched
    // without regard to case.
    MessageWindowsHost().FriendGroups = [] {
        return std::vector<std::pair<std::string, std::vector<std::string>>> { { "同事", { "BOB" } } };
    };
    // The stub returns nothing but the picture, since substr(0, 0) is empty, so finding its path
    // in the preview proves that the converter was used.
    MessageWindowsHost().MessageTextToHtml = [](const std::string& text, bool) {
        return "<img src=\"file:///faces/1.gif\">" + text.substr(0, 0);
    };
    // The tree was built in SetUp, before the groups existed, so it has to be built again.
    form->Refresh();
    ASSERT_GE(form->tvSenders->topLevelItemCount(), 2);
    EXPECT_EQ(form->tvSenders->topLevelItem(0)->text(0), QStringLiteral("我的好友"));
    EXPECT_EQ(form->tvSenders->topLevelItem(0)->childCount(), 0) << "bob is listed in his group";
    EXPECT_EQ(form->tvSenders->topLevelItem(1)->text(0), QStringLiteral("同事"));
    ASSERT_EQ(form->tvSenders->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(form->tvSenders->topLevelItem(1)->child(0)->text(0), QStringLiteral("鲍勃<bob>"));
    form->SelectUser("bob");
    ASSERT_GT(form->lvContents->topLevelItemCount(), 0);
    // Making a row current is what fills the preview; picking the user alone only fills the list.
    form->lvContents->setCurrentItem(form->lvContents->topLevelItem(0));
    EXPECT_TRUE(form->WebBrowser->toHtml().contains(QStringLiteral("faces/1.gif")));
}

TEST_F(MessagesManager, UserShowsItsNewestPageWithChatAndShortMessages)
{
    form->SelectUser("bob");
    // 46 records at 20 a page make pages of 20, 20 and 6, and a user opens on the last one, where
    // the newest records are.
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("46 条记录，第 3 页、共 3 页"));
    EXPECT_FALSE(form->btNext->isEnabled());
    EXPECT_FALSE(form->btLast->isEnabled());
    EXPECT_TRUE(form->btPrev->isEnabled());
    const auto senders = Column(0);
    // The short message is dated a day after the chat, so it falls on the last page among the chat
    // rows.
    EXPECT_NE(std::find(senders.begin(), senders.end(), "me -> 鲍勃<bob>"), senders.end()) << "the short message is on its page";
    // Picking a node also sets the search range to it, which later searches in this window depend
    // on.
    EXPECT_EQ(form->cbSearchRange->currentText(), QStringLiteral("鲍勃<bob>"));
    form->FirstPage();
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("46 条记录，第 1 页、共 3 页"));
    EXPECT_FALSE(form->btPrev->isEnabled());
    EXPECT_FALSE(form->btFirst->isEnabled());
    EXPECT_EQ(form->RowCount(), 20);
    // All 46 records fit on a page of 50, so the page count drops to one and the rows start with
    // the oldest message.
    form->SetPageSize(50);
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("46 条记录，第 1 页、共 1 页"));

    form->lvContents->setCurrentItem(form->lvContents->topLevelItem(1));
    // Qt reports a child as not visible while its window is hidden, so the button is only held to
    // account when the form itself shows.
    EXPECT_TRUE(form->btDel->isVisible() || !form->isVisible());
    EXPECT_TRUE(form->WebBrowser->toPlainText().contains(QStringLiteral("聊天 1")));
    EXPECT_EQ(form->lblSender->text(), QStringLiteral("发信人: 鲍勃<bob>"));
}

TEST_F(MessagesManager, EmptyNodeAndSystemMessages)
{
    form->tvSenders->setCurrentItem(form->tvSenders->topLevelItem(5));
    EXPECT_EQ(Column(3), (std::vector<std::string> { "系统广播：维护" }));
    EXPECT_EQ(Column(0), (std::vector<std::string> { "系统管理员" }));
    // The history is emptied behind the window's back; LastPage has to read it again and settle on
    // page 0 of 0 instead of keeping the old count.
    history.DeleteAllSystemMessages();
    form->LastPage();
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("0 条记录，第 0 页、共 0 页"));
    for (auto* b : { form->btFirst, form->btPrev, form->btNext, form->btLast })
        EXPECT_FALSE(b->isEnabled());
    // The name in angle brackets picks the short-message category. The text to bob is missing from
    // it because it was stored under the friend and not under a number.
    form->SelectUser("<SMS>");
    EXPECT_EQ(Column(3), (std::vector<std::string> { "号码短信" }));
}

TEST_F(MessagesManager, DeleteRowsAndAUsersChatKeepingItsShortMessages)
{
    // Answers every box with Ok, so the delete goes ahead, and keeps the question for the check
    // below.
    uitest::BoxRecorder boxes(talvane::ui::TBoxResult::Ok);
    form->SelectUser("bob");
    // With 50 a page all 46 records are on screen, so the row count and the record count can be
    // compared directly.
    form->SetPageSize(50);
    const int before = form->RowCount();
    form->lvContents->topLevelItem(0)->setSelected(true);
    form->lvContents->topLevelItem(1)->setSelected(true);
    form->DeleteSelected();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "确定要删除这些消息记录吗？");
    EXPECT_EQ(form->RowCount(), before - 2);
    // Asks the history itself, so rows that only left the list would be caught. This query counts
    // chat and short messages together: 46 - 2 = 44.
    EXPECT_EQ(history.GetMessages(history::kHistoryUserSMS, "bob", 50, 1, 0, history::kHistoryAllTime, "me").RecordCount, before - 2);
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("44 条记录，第 1 页、共 1 页")) << "the count stays behind the delete";

    // On a page of 20 the rows after the page move up into it.
    form->SetPageSize(20);
    form->FirstPage();
    form->lvContents->topLevelItem(0)->setSelected(true);
    form->DeleteSelected();
    // 44 - 1 = 43 records still fill the first page, because the row that was 21st moves up into
    // the gap.
    EXPECT_EQ(form->RowCount(), 20);
    EXPECT_EQ(form->lblPages->text(), QStringLiteral("43 条记录，第 1 页、共 3 页"));

    // Rows deleted from the search results leave their count too; a last page emptied goes.
    form->edKeyword->setText(QStringLiteral("聊天"));
    // Runs in bob's range. Messages 0, 1 and 2 are gone by now, so 42 of the 45 chat texts are
    // left to find, on pages of 20, 20 and 2.
    form->Search();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Searching(); }));
    const int32_t found = form->Pager().RecordCount;
    ASSERT_GT(found, 20);
    form->LastPage();
    const int onLast = form->RowCount();
    ASSERT_GT(onLast, 0);
    for (int i = 0; i < onLast; ++i)
        form->lvContents->topLevelItem(i)->setSelected(true);
    form->DeleteSelected();
    EXPECT_EQ(form->Pager().RecordCount, found - onLast);
    // With the last two rows gone, 40 results make two pages, and the window steps back from page
    // 3 to page 2, which is full.
    EXPECT_EQ(form->Pager().PageIndex, form->Pager().PageCount);
    EXPECT_EQ(form->RowCount(), 20);
    EXPECT_EQ(form->SelectedKind(), TNodeKind::Search);

    form->SelectUser("bob");
    // Deletes the chat and leaves the short message, though both are listed under the same node.
    form->DeleteNodeHistory();
    EXPECT_EQ(Column(3), (std::vector<std::string> { "短信给鲍勃" })) << "only the chat goes";
}

TEST_F(MessagesManager, ExportWritesThroughATemporaryFile)
{
    form->SelectUser("bob");
    QString proposed;
    const std::string target = folder.Path() + "out.TXT";
    // Answers inside the call, so the export has finished when trigger returns and the file can be
    // read without pumping events.
    TMessagesManagerForm::SetSaveChooser([&](QWidget*, const QString& name, std::function<void(const QString&)> answer) {
        proposed = name;
        answer(QString::fromStdString(target));
    });
    form->miSaveMessages->trigger();
    EXPECT_EQ(proposed, QStringLiteral("鲍勃[bob].TXT"));
    // Binary mode keeps the line ends as written; in text mode \r\n could be turned into \n on
    // some platforms and the checks below would fail.
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The file is in GBK, so it is converted before it is compared with the UTF-8 texts of this
    // test.
    const std::string utf8 = platform::GbkToUtf8(text.str());
    // The short message stands at kT0 + 1, noon of the next day; message 1 stands at one minute
    // past noon on the first day.
    EXPECT_NE(utf8.find("me -> 鲍勃<bob> 2023-03-16 12:00:00: 短信给鲍勃\r\n"), std::string::npos) << utf8.substr(0, 200);
    EXPECT_NE(utf8.find("鲍勃<bob> 2023-03-15 12:01:00: 聊天 1\r\n"), std::string::npos);
    // The temporary file must be gone after a successful export, leaving only the target.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

    // A folder in the way: the export fails and leaves no half file behind.
    std::string error;
    EXPECT_FALSE(form->ExportNode(folder.Path() + "missing/x.TXT", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(MessagesManager, SearchRunsOffTheWindowAndTakesTheUsersShortMessages)
{
    uitest::BoxRecorder boxes;
    // Without a keyword the window only asks for one; no search starts.
    form->Search();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "请输入关键字");

    form->SelectUser("bob");
    form->edKeyword->setText(QStringLiteral("鲍勃"));
    form->Search();
    // Still searching right after the call returns, which shows that Search does not wait for its
    // worker.
    EXPECT_TRUE(form->Searching());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Searching(); }));
    // The chat texts do not hold the name, only their sender does, so the single hit shows that
    // the text is searched and that short messages are included.
    EXPECT_EQ(Column(3), (std::vector<std::string> { "短信给鲍勃" }));
    EXPECT_EQ(form->SelectedKind(), TNodeKind::Search);

    // The finished search has moved the selection to the results node, so the range is set by
    // hand; entry 0 covers all records, the team's too.
    form->cbSearchRange->setCurrentIndex(0);
    form->edKeyword->setText(QStringLiteral("话"));
    form->Search();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Searching(); }));
    EXPECT_EQ(Column(3), (std::vector<std::string> { "群里的话" }));

    form->edKeyword->setText(QStringLiteral("聊天"));
    form->Search();
    form->CancelSearch();
    // Cancelling takes effect at once, without pumping events, and the button is free for the next
    // search.
    EXPECT_FALSE(form->Searching());
    EXPECT_TRUE(form->btSearch->isEnabled());
}

// Many results come a page at a time: the page bar counts them all and walks through them; the
// please-wait window shows while the search runs.
TEST_F(MessagesManager, ASearchPagesItsResults)
{
    const size_t total = 2500;
    for (size_t i = 0; i < total; ++i) {
        TTalvaneMessage m("bob", "me", "", "批量 " + std::to_string(i));
        // One second apart, so that no two of the 2500 messages share a time.
        m.SendDateTime = kT0 + double(i) / 86400.0;
        history.QueueMessage(m);
    }
    // Queued messages are written here, so the search that follows finds them all in the file.
    history.StoreQueued();
    form->SetPageSize(20);
    form->edKeyword->setText(QStringLiteral("批量"));
    form->Search();
    // Allows for a search that has already ended, in which case the please-wait window may be
    // gone.
    EXPECT_TRUE(form->ProcessingForm->isVisible() || !form->Searching());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Searching(); }, 20000));
    EXPECT_FALSE(form->ProcessingForm->isVisible());
    EXPECT_EQ(form->SearchResultCount(), total);
    EXPECT_EQ(form->RowCount(), 20);
    EXPECT_EQ(form->Pager().RecordCount, 2500);
    // 2500 results at 20 a page are exactly 125 full pages, so the last page has 20 rows as well.
    EXPECT_EQ(form->Pager().PageCount, 125);
    // Results open on page 1, unlike a user's node, which opens on its newest page.
    EXPECT_EQ(form->Pager().PageIndex, 1);
    EXPECT_FALSE(form->btPrev->isEnabled());
    EXPECT_TRUE(form->btNext->isEnabled());
    // isVisibleTo asks whether the panel would show along with the form, so the check also holds
    // while the form itself is hidden.
    EXPECT_TRUE(form->pnlPageSet->isVisibleTo(form));
    auto firstText = [&] { return std::get<history::TMessageSearchResult>(form->Rows().front()).Message; };
    const std::string first = firstText();
    form->NextPage();
    EXPECT_EQ(form->Pager().PageIndex, 2);
    EXPECT_EQ(form->RowCount(), 20);
    EXPECT_NE(firstText(), first);
    form->LastPage();
    EXPECT_EQ(form->Pager().PageIndex, 125);
    EXPECT_EQ(form->RowCount(), 20);
    EXPECT_FALSE(form->btNext->isEnabled());
    EXPECT_FALSE(form->btLast->isEnabled());
    // Every row is reached once over the pages.
    std::set<std::string> seen;
    // The rows are gathered before the button is looked at, so the last page is counted too before
    // the loop ends.
    for (form->FirstPage();; form->NextPage()) {
        for (const auto& row : form->Rows())
            seen.insert(std::get<history::TMessageSearchResult>(row).Message);
        if (!form->btNext->isEnabled())
            break;
    }
    // The set drops repeats. 125 pages of 20 rows give 2500 places, so 2500 different texts mean
    // that none is missing and none comes twice.
    EXPECT_EQ(seen.size(), total);
}

} // namespace
