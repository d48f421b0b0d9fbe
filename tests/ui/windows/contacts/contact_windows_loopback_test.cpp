// The contact windows end to end through the client and the loopback server: a user found by
// the search window (page by page) is asked to be a friend from the add-friend window; the
// request reaches the other client's request window, which accepts and adds back; a user who
// asks a question gets it back in the add-friend window, and the right answer makes the
// friend. The program has one client: the test points the windows at the side that acts.
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/net/TalvaneProtocol.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

loopback::TFriendRecord Person(const std::string& login, uint8_t state, uint8_t sex = 2)
{
    loopback::TFriendRecord r;
    r.LoginName = login;
    r.DisplayName = "名字" + login;
    r.Watchword = "签名";
    r.State = state;
    r.Sex = sex;
    return r;
}

class ContactWindowsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        ClientTexts().StrCannotAddSelf = "不能添加自己为好友";
        loopback::TContactsScript script;
        for (int i = 0; i < 23; ++i)
            script.Directory.push_back(Person("user" + std::to_string(100 + i), i % 3 == 0 ? 1 : 0, uint8_t(i % 2)));
        script.Directory.push_back(Person("bob", 1));
        script.Directory.push_back(Person("carol", 1));
        script.SearchPageSize = 10;
        script.AddFriendModes["carol"] = amByQuestion;
        script.AddFriendQuestions["carol"] = "我的猫叫什么？";
        script.AddFriendAnswers["carol"] = "咪咪";
        contacts.SetScript(script);
        ContactWindowsHost().Client = [this] { return acting; };
    }
    void TearDown() override
    {
        CloseAllAddFriendForms();
        CloseAllAddFriendRequestForms();
        CloseAllSeeInformationForms();
        delete SearchForm();
        ContactWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    void Start(testsupport::TClientUnderTest& who, const std::string& login)
    {
        ASSERT_TRUE(who.StartSession(server, login));
        ASSERT_TRUE(who.WaitFor("GettedBlacklists"));
    }

    loopback::TLoopbackServer server;
    loopback::TLoopbackContacts contacts { server };
    testsupport::TClientUnderTest alice, bob;
    TTalvaneClient* acting = nullptr;
};

TEST_F(ContactWindowsLoopback, SearchPagesThroughTheServer)
{
    Start(alice, "alice");
    acting = &alice.Client();
    TSearchForm* search = ShowSearchForm();
    EXPECT_EQ(ShowSearchForm(), search) << "one search window";
    EXPECT_EQ(search->windowTitle(), QStringLiteral("查找 / 添加Ostrelo好友"));
    EXPECT_EQ(search->cbSex->currentIndex(), 2);
    uitest::BoxRecorder boxes;

    search->edKeyword->setText(QStringLiteral("%u%"));
    search->btSearch->click();
    ASSERT_EQ(boxes.Calls.size(), 1u) << "one letter is refused before anything is sent";
    EXPECT_EQ(boxes.Calls[0].Text, "关键字不能少于3个字符");
    EXPECT_FALSE(search->ResultPageShown());

    search->rbByLoginName->setChecked(true);
    search->edKeyword->setText(QStringLiteral("user"));
    // The server matches by prefix only when told fuzzy: the exact box is ticked and hidden, so
    // "user" finds nobody exactly; everybody is asked for instead.
    search->rbByALL->setChecked(true);
    EXPECT_FALSE(search->edKeyword->isEnabled());
    search->btSearch->click();
    EXPECT_EQ(search->lbResultInfo->text(), QStringLiteral("查询中..."));
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->lvSearchResult->topLevelItemCount() == 10; }));
    EXPECT_EQ(search->lbResultInfo->text(), QStringLiteral("25 条记录，第 1 页、共 3 页"));
    EXPECT_TRUE(search->btNextPage->isEnabled());
    EXPECT_FALSE(search->btPrevPage->isEnabled());
    EXPECT_FALSE(search->btAddFriend->isEnabled());
    auto sent = alice.Link()->WaitFor(mtSearchUser);
    ASSERT_TRUE(sent);

    search->btNextPage->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->CurrentPage() == 2 && search->lvSearchResult->topLevelItemCount() == 10; }));
    search->btNextPage->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->CurrentPage() == 3 && search->lvSearchResult->topLevelItemCount() == 5; }));
    EXPECT_FALSE(search->btNextPage->isEnabled());
    EXPECT_TRUE(search->btPrevPage->isEnabled());
    EXPECT_EQ(search->lvSearchResult->topLevelItem(3)->text(0), QStringLiteral("bob"));
    EXPECT_EQ(search->lvSearchResult->topLevelItem(3)->text(3), QStringLiteral("在线"));
    search->btPrevPage->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->CurrentPage() == 2 && search->lvSearchResult->topLevelItemCount() == 10; }));

    // Back to the start: the next search asks for the first page again.
    search->btPrev->click();
    EXPECT_FALSE(search->ResultPageShown());
    EXPECT_EQ(search->CurrentPage(), 1u);
    search->rbByOnline->setChecked(true);
    search->btSearch->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->lbResultInfo->text().startsWith(QStringLiteral("10 条记录")); }));
    EXPECT_EQ(search->lvSearchResult->topLevelItemCount(), 10);
}

TEST_F(ContactWindowsLoopback, AddFriendAcceptedOnTheOtherSideAndAddedBack)
{
    Start(alice, "alice");
    Start(bob, "bob");
    // Bob's program shows a request at once.
    bob->Contacts().OnAddFriendRequest = [](TTalvaneClient&, const std::string& login, const std::string& tag) {
        ShowAddFriendRequest(nullptr, login, tag);
    };
    std::vector<std::pair<std::string, bool>> answers;
    alice->Contacts().OnAddFriendResponse = [&](TTalvaneClient&, const std::string& login, const std::string&, bool ok) {
        answers.emplace_back(login, ok);
    };
    std::vector<std::string> askedAlice;
    alice->Contacts().OnAddFriendRequest = [&](TTalvaneClient&, const std::string& login, const std::string&) {
        askedAlice.push_back(login);
    };

    acting = &alice.Client();
    TSearchForm* search = ShowSearchForm();
    search->edKeyword->setText(QStringLiteral("bob"));
    search->btSearch->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return search->lvSearchResult->topLevelItemCount() == 1; }));
    search->lvSearchResult->setCurrentItem(search->lvSearchResult->topLevelItem(0));
    EXPECT_TRUE(search->btAddFriend->isEnabled());
    search->btAddFriend->click();
    ASSERT_EQ(AddFriendForms().size(), 1u);
    TAddFriendForm* add = AddFriendForms()[0];
    EXPECT_EQ(add->lbInformation->text(), QStringLiteral("添加 名字bob<bob> 为好友。"));
    add->mmTag->setPlainText(QStringLiteral("  我是爱丽丝  "));
    add->btOK->click();
    EXPECT_TRUE(AddFriendForms().empty()) << "sent and closed";

    // From here on bob's program acts.
    acting = &bob.Client();
    ASSERT_TRUE(uitest::PumpUntil([&] { return AddFriendRequestForms().size() == 1; }));
    TAddFriendRequestForm* request = AddFriendRequestForms()[0];
    EXPECT_EQ(request->LoginName(), "alice");
    EXPECT_EQ(request->mmTag->toPlainText(), QStringLiteral("我是爱丽丝"));
    EXPECT_TRUE(request->cbAddToFriendList->isChecked());
    request->btOK->click();
    EXPECT_TRUE(AddFriendRequestForms().empty());

    ASSERT_TRUE(uitest::PumpUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0], std::make_pair(std::string("bob"), true));
    EXPECT_TRUE(alice->Contacts().Friends().Contains("bob"));
    // Bob asks back as an answer: the server takes it as the consent alice already gave, so bob
    // has alice at once and alice is not asked again.
    ASSERT_TRUE(uitest::PumpUntil([&] { return bob->Contacts().Friends().Contains("alice"); })) << "bob asks back";
    EXPECT_TRUE(askedAlice.empty());
    alice.Disconnect();
}

TEST_F(ContactWindowsLoopback, AQuestionComesBackAndTheRightAnswerMakesTheFriend)
{
    Start(alice, "alice");
    acting = &alice.Client();
    uitest::BoxRecorder boxes;
    std::vector<std::string> refusals;
    // What the contact pages do with a refusal that carries a question.
    alice->Contacts().OnAddFriendResponse = [&](TTalvaneClient&, const std::string& login, const std::string& tag, bool ok) {
        if (ok)
            return;
        refusals.push_back(tag);
        if (auto question = QuestionOfRefusal(tag))
            ShowAddFriendForm(nullptr, login, "", *question, true);
    };
    TAddFriendForm* add = ShowAddFriendForm(nullptr, "carol", "名字carol", "", false);
    add->btOK->click();   // no note: the server asks its question
    ASSERT_TRUE(uitest::PumpUntil([&] { return AddFriendForms().size() == 1 && AddFriendForms()[0]->ByQuestion(); }));
    add = AddFriendForms()[0];
    EXPECT_EQ(refusals[0], "ByQuestion:我的猫叫什么？");
    EXPECT_FALSE(add->lblQuestion->isHidden());
    EXPECT_EQ(add->GroupBox1->title(), QStringLiteral(" 我的猫叫什么？ "));
    add->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "请输入问题答案！");
    add->mmTag->setPlainText(QStringLiteral(" 咪咪 "));
    add->btOK->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return alice->Contacts().Friends().Contains("carol"); }));
    EXPECT_EQ(refusals.size(), 1u);
}

} // namespace
