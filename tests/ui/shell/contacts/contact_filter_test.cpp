// The contact filter: what matches (text, initials, mixed scripts), the table of initials,
// and the incremental run over a search page.
#include "ui/shell/contacts/ContactFilter.h"
#include "ui/shell/contacts/ContactPinyin.h"
#include "ui/shell/contacts/ContactText.h"
#include "platform/Encoding.h"
#include "tests/ui/shell/contacts/FakeContactClient.h"
#include "core/common/TalvaneUtils.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace talvane::contacts;
using contactstest::TFakeContactClient;

namespace {

struct MatchCase {
    const char* show;
    const char* login;
    const char* sig;
    const char* keyword;   // as typed
    bool matches;
};

TEST(FilterMatch, TextAndInitials)
{
    const MatchCase cases[] = {
        {"张三", "10002", "", "张", true},
        {"张三", "10002", "", "zs", true},          // initials of the name
        {"张三", "10002", "", "ZS", true},
        {"张三", "10002", "", "sz", false},
        {"张三", "10002", "", "z s", false},        // initials have no blanks
        {"张三", "10002", "", "0002", true},        // the login name
        {"张三", "10002", "在开会", "开会", true},  // the signature
        {"张三", "10002", "在开会", "zkh", true},   // the signature's initials
        {"Tom张三", "tom", "", "tzs", true},        // mixed scripts: a Latin word gives its first letter
        {"Tom张三", "tom", "", "TOM张", true},
        {"Tom张三", "tom", "", "omz", false},
        {"李 Lei", "10003", "", "ll", true},
        {"李 Lei", "10003", "", "lei", true},
        {"Ann", "10004", "", "ANN", true},
        {"Ann", "10004", "", "nn 1", true},         // across the blank between name and login
        {"Ann", "10004", "", "nn1", false},         // fields never run together
        {"Ölçü", "10005", "", "ölç", true},         // upper case beyond ASCII
        {"Иван", "10006", "", "ива", true},
        {"镕基", "10007", "", "rj", true},          // second-level GB2312 hanzi
        {"喆", "10008", "", "z", true},             // a GBK hanzi outside GB2312
        {"", "10009", "", "10009", true},
        {"张三", "10002", "", "Ｚ", false},
    };
    for (const MatchCase& c : cases) {
        std::string k = UpperText(TrimText(c.keyword));
        EXPECT_EQ(ContactMatches({c.show, c.login, c.sig}, k), c.matches)
            << c.show << "/" << c.login << "/" << c.sig << " ~ " << c.keyword;
    }
}

TEST(PinyinTable, InitialsOfMixedText)
{
    EXPECT_EQ(ContactInitials("张三"), "ZS");
    EXPECT_EQ(ContactInitials("Tom张三"), "TZS");
    EXPECT_EQ(ContactInitials("李 Lei 2号"), "LL2H");
    EXPECT_EQ(ContactInitials("欧阳-娜娜"), "OYNN");
    EXPECT_EQ(ContactInitials("\xff\xfe张"), "Z");   // malformed bytes give nothing
    EXPECT_EQ(ContactInitials(""), "");
    EXPECT_EQ(PinyinInitial(U'A'), 0);
    EXPECT_EQ(PinyinInitial(0x4DFF), 0);
    EXPECT_EQ(PinyinInitial(0x9FA6), 0);
    EXPECT_NE(PinyinInitial(0x4E00), 0);   // 一
    EXPECT_NE(PinyinInitial(0x9FA5), 0);
}

// The first level of GB2312 is ordered by pinyin: every one of its 3,755 characters has the
// initial of its place, which the older first-level search gives too.
TEST(PinyinTable, AgreesWithTheFirstLevelOrder)
{
    int checked = 0;
    for (unsigned hi = 0xB0; hi <= 0xD7; ++hi) {
        for (unsigned lo = 0xA1; lo <= 0xFE; ++lo) {
            if (hi == 0xD7 && lo > 0xF9)
                break;
            std::string gbk{char(hi), char(lo)};
            std::string utf8 = platform::GbkToUtf8Lenient(gbk);
            std::string expected = talvane::GetPinyinInitialsGbk(gbk);
            ASSERT_EQ(expected.size(), 1u);
            EXPECT_EQ(ContactInitials(utf8), expected) << utf8;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3755);
}

TEST(PinyinTable, EveryHanziOfGbkHasAnInitial)
{
    // Well-known readings beyond the first level, from every part of the GBK range.
    const std::pair<const char*, char> known[] = {
        {"镕", 'R'}, {"喆", 'Z'}, {"堃", 'K'}, {"昇", 'S'}, {"亓", 'Q'}, {"祎", 'Y'}, {"玥", 'Y'},
        {"曌", 'Z'}, {"淼", 'M'}, {"犇", 'B'}, {"赟", 'Y'}, {"珺", 'J'}, {"彧", 'Y'}, {"翀", 'C'},
    };
    for (auto& [ch, initial] : known)
        EXPECT_EQ(ContactInitials(ch), std::string(1, initial)) << ch;
    int letters[26] = {};
    for (char32_t c = detail::kPinyinFirst; c <= detail::kPinyinLast; ++c) {
        char i = PinyinInitial(c);
        ASSERT_TRUE(i >= 'A' && i <= 'Z') << std::hex << unsigned(c);
        ++letters[i - 'A'];
    }
    // No pinyin syllable starts with I, U or V.
    EXPECT_EQ(letters['I' - 'A'] + letters['U' - 'A'] + letters['V' - 'A'], 0);
}

// The search page of a test: rows in order, the calls it saw.
class TFakeResults : public IFilterResults {
public:
    std::vector<std::string> Rows;
    int Started = 0, Finishes = 0;
    int Count() const override { return int(Rows.size()); }
    std::string LoginAt(int row) const override { return Rows[row]; }
    void DeleteAt(int row) override { Rows.erase(Rows.begin() + row); }
    bool Holds(const std::string& login) const override
    {
        return std::find(Rows.begin(), Rows.end(), login) != Rows.end();
    }
    void Add(talvane::TTalvaneUser& user) override { Rows.push_back(user.LoginName); }
    void AddingStarted() override { ++Started; }
    void Finished() override { ++Finishes; }
    std::string Joined() const
    {
        std::vector<std::string> sorted = Rows;
        std::sort(sorted.begin(), sorted.end());
        std::string s;
        for (auto& r : sorted)
            s += (s.empty() ? "" : " ") + r;
        return s;
    }
};

class FilterRun : public ::testing::Test {
protected:
    FilterRun()
    {
        client.AddFriend("10001", "我自己");
        client.AddFriend("10002", "张三", "在开会");
        client.AddFriend("10003", "张伟");
        client.AddFriend("10004", "Ann");
        client.AddStranger("20001", "张飞");
        client.AddBlacklisted("30001", "赵四");
        filter.OnFilterMode = [this](bool on) { modes.push_back(on); };
    }
    TFakeContactClient client;
    TFakeResults results;
    int scheduled = 0;
    std::vector<bool> modes;
    TContactFilter filter{client, results, [this] { ++scheduled; }};
    const std::string placeholder = "查找联系人...";
};

TEST_F(FilterRun, FindsFriendsStrangersAndBlacklistButNotOneself)
{
    filter.TextChanged("z", placeholder);
    EXPECT_TRUE(filter.Filtering());
    EXPECT_EQ(modes, std::vector<bool>{true});
    EXPECT_GT(scheduled, 0);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10002 10003 20001 30001");
    EXPECT_EQ(results.Finishes, 1);

    filter.TextChanged("我", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "");   // the own entry is never found on a friends network

    client.IsEnterprise = true;        // ... but is on an organisation server, which has no strangers
    filter.TextChanged("z ", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10001 10002 10003");
    filter.TextChanged("wzj", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10001");
}

// The members of the user's teams are found after the lists, each once, never the user or
// someone a list holds twice; a member who left every team goes with the next keyword.
TEST_F(FilterRun, FindsTheMembersOfTheUsersTeamsAfterTheLists)
{
    client.AddTeam(1001, "10001\n10002\n10005\n100010\n");
    talvane::TTalvaneTeam& second = client.AddTeam(1002, " 100010 \nGuest\n10005\n");
    filter.TextChanged("1000", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Rows, (std::vector<std::string> {"10002", "10003", "10004", "10005", "100010"}));
    filter.TextChanged("guest", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Rows, std::vector<std::string> {"Guest"});
    second.Members = "100010\n";
    filter.TextChanged("gues", placeholder);
    filter.RunToEnd();
    EXPECT_TRUE(results.Rows.empty());
    // On an organisation server the members follow the organisation's people.
    client.IsEnterprise = true;
    filter.TextChanged("10001", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Rows, (std::vector<std::string> {"10001", "100010"}));
}

TEST(TeamMembers, JoinedOnceInTheOrderMetWithoutBlanks)
{
    EXPECT_EQ(JoinedTeamMembers({"a\nB\n\n c \n", "b\nd", ""}), (std::vector<std::string> {"a", "B", "c", "d"}));
    EXPECT_TRUE(JoinedTeamMembers({}).empty());
}

TEST_F(FilterRun, PrunesAndAddsWithTheSameText)
{
    // "n 1" spans the blank between a name and a login: the row it adds survives the next run
    // with a keyword that still matches the same way.
    filter.TextChanged("n 1", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10004");
    filter.TextChanged("nn 1", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10004");
    filter.TextChanged("nn1", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "");
}

TEST_F(FilterRun, ANewerKeywordAbandonsTheOlderRun)
{
    for (int i = 0; i < 500; ++i)
        client.AddFriend(std::to_string(50000 + i), "张" + std::to_string(i));
    filter.ChecksPerStep = 10;
    filter.AddsPerStep = 5;
    filter.TextChanged("z", placeholder);
    ASSERT_TRUE(filter.Step());
    ASSERT_TRUE(filter.Step());
    const int partial = results.Count();
    EXPECT_GT(partial, 0);
    EXPECT_LE(partial, 10);
    EXPECT_EQ(results.Finishes, 0);
    filter.TextChanged("zf", placeholder);   // typed on before the run ended
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "20001");
    EXPECT_EQ(results.Finishes, 1);           // only the run that completed recounts
}

TEST_F(FilterRun, EachStepIsBounded)
{
    for (int i = 0; i < 1000; ++i)
        client.AddFriend(std::to_string(60000 + i), "Bob");
    filter.ChecksPerStep = 100;
    filter.AddsPerStep = 1000;
    filter.TextChanged("bob", placeholder);
    int steps = 1;
    size_t before = 0;
    while (filter.Step()) {
        ++steps;
        EXPECT_LE(results.Rows.size() - before, 100u);
        before = results.Rows.size();
    }
    EXPECT_EQ(results.Count(), 1000);
    EXPECT_GE(steps, 10);
}

TEST_F(FilterRun, TheSameKeywordInOtherCaseChangesNothingAndClearingEndsTheMode)
{
    filter.TextChanged("ann", placeholder);
    filter.RunToEnd();
    int finishes = results.Finishes;
    filter.TextChanged(" ANN ", placeholder);
    EXPECT_FALSE(filter.Running());
    EXPECT_EQ(results.Finishes, finishes);

    filter.TextChanged(placeholder, placeholder);   // the cancel button puts the placeholder back
    EXPECT_FALSE(filter.Filtering());
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
    filter.TextChanged("", placeholder);
    EXPECT_EQ(modes.size(), 2u);

    // The same keyword again searches afresh: a friend added meanwhile is found.
    client.AddFriend("10010", "Annie");
    filter.TextChanged("ann", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10004 10010");
}

TEST_F(FilterRun, RowsWhoseUserIsGoneArePruned)
{
    filter.TextChanged("张", placeholder);
    filter.RunToEnd();
    ASSERT_EQ(results.Joined(), "10002 10003 20001");
    client.Friends.Remove("10003");     // the record went while its row stayed
    filter.TextChanged("张三", placeholder);
    filter.TextChanged("张", placeholder);
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10002 20001");
}

// The keyword stays typed while the lists change under it (another login's lists): run again,
// it finds in the new lists without a keystroke; not filtering, nothing runs.
TEST_F(FilterRun, ARerunFindsInTheListsAsTheyAreNow)
{
    filter.Rerun();
    EXPECT_FALSE(filter.Running());
    EXPECT_EQ(scheduled, 0);
    filter.TextChanged("张", placeholder);
    filter.RunToEnd();
    ASSERT_EQ(results.Joined(), "10002 10003 20001");
    results.Rows.clear();   // the rows went with the last lists
    client.Friends.Remove("10002");
    client.AddFriend("10020", "张良");
    filter.Rerun();
    EXPECT_TRUE(filter.Running());
    filter.RunToEnd();
    EXPECT_EQ(results.Joined(), "10003 10020 20001");
    EXPECT_EQ(modes, std::vector<bool>{true}) << "the mode stays on";
}

} // namespace
