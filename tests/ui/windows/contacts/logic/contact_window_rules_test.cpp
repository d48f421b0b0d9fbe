/*
 * Checks the rules behind the contact windows as plain functions, with no window, client or
 * server: values go in, and the place, text, request or button state comes back. Each test runs a
 * table of cases through a rule, and a failure prints the case's name or its input. Texts are
 * UTF-8, but the limits on notes and keywords count GBK bytes, where a Chinese character takes two
 * and not three. The tests share no state and can run in any order.
 */
#include "ui/windows/contacts/logic/ContactWindowRules.h"

#include "platform/Encoding.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

TEST(ContactWindowRules, CascadeTable)
{
    // A window of 400 by 300 is centred here at (1000 - 400) / 2 = 300 and (700 - 300) / 2 = 200.
    const TPlaceRect work { 0, 0, 1000, 700 };
    // The edges are exact. From 580 the next left is 600, and 600 + 400 = 1000 still fits; from
    // 590 it would end at 1010. Passing one edge resets both coordinates, not just the one that is
    // over.
    struct Case {
        const char* name;
        std::optional<TPlaceRect> last;
        int left, top;
    } cases[] = {
        { "first window centred", std::nullopt, 300, 200 },
        { "next one 20 down and right", TPlaceRect { 100, 50, 400, 300 }, 120, 70 },
        { "past the right edge: top left", TPlaceRect { 590, 50, 400, 300 }, 0, 0 },
        { "past the bottom: top left", TPlaceRect { 10, 390, 400, 300 }, 0, 0 },
        { "exactly fitting stays", TPlaceRect { 580, 380, 400, 300 }, 600, 400 },
    };
    for (const auto& c : cases) {
        const TPlaceRect r = CascadePlace(c.last, 400, 300, work);
        EXPECT_EQ(r.Left, c.left) << c.name;
        EXPECT_EQ(r.Top, c.top) << c.name;
    }
}

TEST(ContactWindowRules, AddFriendNotes)
{
    EXPECT_EQ(AddFriendNote("  你好  "), "你好");
    std::string chinese;
    // 150 characters are 300 bytes in GBK, well past the limit of 200.
    for (int i = 0; i < 150; ++i)
        chinese += "好";
    const std::string cut = AddFriendNote(chinese);
    EXPECT_EQ(platform::GbkLength(cut), 200u) << "200 bytes, 100 characters";
    EXPECT_EQ(AddFriendNote(std::string(201, 'a')).size(), 200u);
    // The letter and 99 characters make 1 + 198 = 199 bytes; one more character would end at 201,
    // so it is left out whole and the note stays a byte short. The expected size counts UTF-8,
    // three bytes a character.
    EXPECT_EQ(AddFriendNote("a" + chinese).size(), std::string("a").size() + 99 * 3) << "never inside a character";

    // Only an answer to a question must not be blank; a plain request may go without a note.
    struct Case {
        bool byQuestion;
        const char* note;
        TAddFriendCheck check;
    } cases[] = {
        { true, "", TAddFriendCheck::AnswerMissing },
        { true, "  \n ", TAddFriendCheck::AnswerMissing },
        { true, "咪咪", TAddFriendCheck::Send },
        { false, "", TAddFriendCheck::Send },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAddFriendNote(c.byQuestion, c.note), c.check) << c.note;

    // The prefix must match exactly, letter case included. A prefix with nothing after it is still
    // a question, an empty one, which differs from no question at all.
    EXPECT_EQ(QuestionOfRefusal("ByQuestion:我的猫叫什么？"), std::optional<std::string>("我的猫叫什么？"));
    EXPECT_EQ(QuestionOfRefusal("ByQuestion:"), std::optional<std::string>(""));
    EXPECT_EQ(QuestionOfRefusal("回答错误"), std::nullopt);
    EXPECT_EQ(QuestionOfRefusal("byquestion:x"), std::nullopt);
}

TEST(ContactWindowRules, RequestNotesAndAddBack)
{
    const std::string two = AppendRequestNote("第一次", "第二次");
    EXPECT_EQ(two, "第一次\n-------------------------------------------\n第二次");
    EXPECT_EQ(ShownRequestNote("  ", "无"), "无");
    EXPECT_EQ(ShownRequestNote("你好", "无"), "你好");

    // The tick depends only on whether the user is a friend already. Refusing disables the box but
    // keeps its tick, so changing back to accepting brings the same choice back.
    struct Case {
        bool isFriend, accepting, ticked, enabled;
    } cases[] = {
        { false, true, true, true },
        { false, false, true, false },
        { true, true, false, false },
        { true, false, false, false },
    };
    for (const auto& c : cases) {
        const TAddBackBox box = AddBackBox(c.isFriend, c.accepting);
        EXPECT_EQ(box.Ticked, c.ticked) << c.isFriend << c.accepting;
        EXPECT_EQ(box.Enabled, c.enabled) << c.isFriend << c.accepting;
    }
    // A reason typed before changing to accept is not sent along.
    EXPECT_EQ(RequestAnswerText(true, "不认识"), "");
    EXPECT_EQ(RequestAnswerText(false, " 不认识 "), "不认识");
}

TEST(ContactWindowRules, SearchKeywordTable)
{
    // A keyword needs three GBK bytes once blanks and % are left out of the count: "%ab%" has two
    // and is refused, while two Chinese characters have four and pass.
    struct Case {
        const char* name;
        TSearchKind kind;
        const char* typed;
        bool refused;
        uint8_t sentKind;
        const char* sentKeyword;
        bool fuzzy;
    } cases[] = {
        { "two % and two letters count as two", TSearchKind::ByLoginName, "%ab%", true, 1, "", false },
        { "three letters pass", TSearchKind::ByLoginName, " abc ", false, 1, "abc", false },
        { "two Chinese characters are four bytes", TSearchKind::ByDisplayName, "张三", false, 2, "张三", false },
        { "one Chinese character is two bytes", TSearchKind::ByDisplayName, "张", true, 2, "", false },
        { "blank around does not count", TSearchKind::ByDisplayName, "  ab  ", true, 2, "", false },
        { "online needs no keyword", TSearchKind::Online, "x", false, 0, "", false },
        { "everybody goes as a fuzzy %", TSearchKind::All, "", false, 1, "%", true },
    };
    for (const auto& c : cases) {
        const TSearchRequest r = BuildSearch(c.kind, c.typed, true, 3, 1);
        EXPECT_EQ(r.Refused, c.refused) << c.name;
        // The other fields of a refused request are not checked, so the keyword in those rows
        // means nothing.
        if (r.Refused)
            continue;
        EXPECT_EQ(r.Kind, c.sentKind) << c.name;
        EXPECT_EQ(r.Keyword, c.sentKeyword) << c.name;
        EXPECT_EQ(r.Fuzzy, c.fuzzy) << c.name;
        EXPECT_EQ(r.Page, 3u) << c.name;
        EXPECT_EQ(r.Sex, 1) << c.name;
    }
    // The third argument asks for an exact match, so false makes the search fuzzy. Asking for
    // everybody is fuzzy even when it is true, as the table shows.
    EXPECT_TRUE(BuildSearch(TSearchKind::ByLoginName, "abc", false, 1, 2).Fuzzy);
    // Values out of range are brought back: page 0 becomes 1 and sex 9 becomes 2.
    EXPECT_EQ(BuildSearch(TSearchKind::Online, "", true, 0, 9).Page, 1u);
    EXPECT_EQ(BuildSearch(TSearchKind::Online, "", true, 0, 9).Sex, 2);
    EXPECT_FALSE(SearchKeywordEnabled(TSearchKind::Online));
    EXPECT_TRUE(SearchKeywordEnabled(TSearchKind::ByDisplayName));
}

TEST(ContactWindowRules, PagingTable)
{
    struct Case {
        int records, pages, index;
        uint32_t current;
        bool next, prev;
    } cases[] = {
        { 23, 3, 1, 1, true, false },
        { 23, 3, 2, 2, true, true },
        { 23, 3, 3, 3, false, true },
        { 0, 0, 1, 1, false, false },
        { 5, 1, 0, 1, true, false },
    };
    for (const auto& c : cases) {
        const TSearchPaging p = PagingAfterResult(c.records, c.pages, c.index);
        EXPECT_EQ(p.CurrentPage, c.current) << c.index;
        EXPECT_EQ(p.NextEnabled, c.next) << c.index;
        EXPECT_EQ(p.PrevEnabled, c.prev) << c.index;
    }
    // Going back stops at page 1. The function is given no page count, so nothing in it limits
    // going forward; that is left to the state of the next button.
    EXPECT_EQ(NeighbourPage(1, false), 1u);
    EXPECT_EQ(NeighbourPage(2, false), 1u);
    EXPECT_EQ(NeighbourPage(2, true), 3u);
}

TEST(ContactWindowRules, UserInformationRules)
{
    // The order decides when more than one is true: oneself comes before friend.
    EXPECT_EQ(RelationOf(true, true, false), TUserRelation::Oneself);
    EXPECT_EQ(RelationOf(false, true, false), TUserRelation::Friend);
    EXPECT_EQ(RelationOf(false, false, true), TUserRelation::Blacklisted);
    EXPECT_EQ(RelationOf(false, false, false), TUserRelation::Stranger);
    EXPECT_FALSE(AddAsFriendVisible(TUserRelation::Oneself));
    EXPECT_FALSE(AddAsFriendVisible(TUserRelation::Friend));
    EXPECT_TRUE(AddAsFriendVisible(TUserRelation::Stranger));

    // The new remark is trimmed before it is compared. An empty one is a change too, and differs
    // from nullopt, which means there is nothing to send.
    EXPECT_EQ(ChangedRemark("老王", " 老王 "), std::nullopt) << "the same again sends nothing";
    EXPECT_EQ(ChangedRemark("Bob", "bob"), std::optional<std::string>("bob")) << "letter case counts";
    EXPECT_EQ(ChangedRemark("Bob", ""), std::optional<std::string>(""));
    EXPECT_EQ(RemarkMaxLength(TRemarkField::Mobile), 15);

    // Only http and https addresses without a query of their own give a page; others give an empty
    // text. A missing slash is added. The login is percent-encoded, as a bare & would start
    // another parameter and a bare # would cut the rest off.
    struct Case {
        const char* server;
        const char* login;
        const char* page;
    } cases[] = {
        { "http://www.ostrelo.net/", "10001", "http://www.ostrelo.net/biao.asp?loginname=10001" },
        { "https://a.example", "10001", "https://a.example/biao.asp?loginname=10001" },
        { "http://a.example/", "a&b=c d#", "http://a.example/biao.asp?loginname=a%26b%3Dc%20d%23" },
        { "javascript:alert(1)//", "1", "" },
        { "file:///etc/", "1", "" },
        { "http://a.example/?x=", "1", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperatorUserPage(c.server, "biao.asp", c.login), c.page) << c.server;
}

} // namespace
