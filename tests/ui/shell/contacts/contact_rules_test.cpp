// Which page shows a user, captions with counters, the filter's pages, view styles,
// presence alerts, and the addresses a contact's icons may open.
#include "ui/shell/contacts/ContactPresence.h"
#include "ui/shell/contacts/ContactRules.h"

#include <gtest/gtest.h>

#include <utility>

using namespace talvane::contacts;

namespace {

// Turns a search result into one word for the tables. A group page carries its name after
// "Group:", so it cannot read like a fixed page, and "+row" is added when the user's row is to be
// added there.
std::string Describe(const TFoundPage& f)
{
    if (!f.Page)
        return "none";
    std::string s;
    switch (f.Page->Kind) {
    case TPageKind::Friends: s = "Friends"; break;
    case TPageKind::Strangers: s = "Strangers"; break;
    case TPageKind::Blacklists: s = "Blacklists"; break;
    case TPageKind::Group: s = "Group:" + f.Page->Group; break;
    default: s = "other"; break;
    }
    return s + (f.AddRow ? "+row" : "");
}

// The three flags in lists are friend, blacklisted and stranger, in that order. firstGroup is
// empty for a user in no group, and groupHasView is the answer given when the search asks whether
// that group has a page.
struct FindCase {
    const char* name;
    TUserLists lists;
    bool groupsOnly, showGroup;
    std::optional<std::string> firstGroup;
    bool groupHasView;
    const char* expected;
};

TEST(FindUserPage, Table)
{
    // Two rows are easy to mix up: a friend in no group gets "Friends+row", while a friend whose
    // group has no page gets "Friends" without a row. With groupsOnly set there is no falling back
    // to a fixed page, so both of them become "none", and a blacklisted member is shown in the
    // group.
    const FindCase cases[] = {
        {"friend, groups hidden", {true, false, false}, false, false, "家人", true, "Friends+row"},
        {"friend in a group with its page", {true, false, false}, false, true, "家人", true, "Group:家人+row"},
        {"friend in a group without a page", {true, false, false}, false, true, "家人", false, "Friends"},
        {"friend in no group", {true, false, false}, false, true, std::nullopt, true, "Friends+row"},
        {"blacklisted: the blacklist whatever the groups", {false, true, false}, false, true, "家人", true,
            "Blacklists+row"},
        {"stranger", {false, false, true}, false, true, std::nullopt, true, "Strangers+row"},
        {"unknown user", {false, false, false}, false, true, std::nullopt, true, "none"},
        {"groups only, in a group", {true, false, false}, true, true, "家人", true, "Group:家人+row"},
        {"groups only, in no group", {true, false, false}, true, true, std::nullopt, true, "none"},
        {"groups only, blacklisted member of a group", {false, true, false}, true, true, "家人", true,
            "Group:家人+row"},
        {"groups only, group without a page", {true, false, false}, true, true, "家人", false, "none"},
    };
    for (const FindCase& c : cases) {
        // The lookup can ignore the name it is given, since a case has at most one group.
        TFoundPage f = FindUserPage(c.lists, c.groupsOnly, c.showGroup, c.firstGroup,
            [&](const std::string&) { return c.groupHasView; });
        EXPECT_EQ(Describe(f), c.expected) << c.name;
    }
}

TEST(FindUserPage, AGroupNamedLikeAFixedPageNeverMergesWithIt)
{
    // A friend kept in a custom group called "陌生人" belongs to that group's page, and a
    // real stranger to the strangers' page: the two are told apart by what they are.
    TFoundPage member = FindUserPage({true, false, false}, false, true, std::string("陌生人"),
        [](const std::string& g) { return g == "陌生人"; });
    TFoundPage stranger = FindUserPage({false, false, true}, false, true, std::nullopt,
        [](const std::string&) { return true; });
    // Both pages are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(member.Page && stranger.Page);
    EXPECT_EQ(Describe(member), "Group:陌生人+row");
    EXPECT_EQ(Describe(stranger), "Strangers+row");
    // Equality looks at the kind as well as the name, so a group named like a fixed page stays a
    // different page.
    EXPECT_NE(*member.Page, *stranger.Page);
    EXPECT_NE(TContactPage::CustomGroup("LVStrangers"), TContactPage::Fixed(TPageKind::Strangers));
    EXPECT_TRUE(TContactPage::CustomGroup("a") < TContactPage::CustomGroup("b"));
    // A page must not sort before itself; ordered containers rely on that to recognise equal keys.
    EXPECT_FALSE(TContactPage::Fixed(TPageKind::Friends) < TContactPage::Fixed(TPageKind::Friends));
}

TEST(ContactGroups, MembersIgnoreCaseAndTheFirstGroupWins)
{
    // 10002 is in both groups on purpose, so that the lookup has to choose, and it answers with
    // the lower index, 0.
    TContactGroups g({{"家人", {"Ann", "10002"}}, {"同事", {"10002", "bob"}}});
    EXPECT_EQ(g.FirstGroupOf("ANN"), 0);
    EXPECT_EQ(g.FirstGroupOf("10002"), 0);
    EXPECT_EQ(g.FirstGroupOf("BOB"), 1);
    EXPECT_EQ(g.FirstGroupOf("carl"), -1);
    // Ann is a member already, in another case, so nothing is added. An unknown group gives false
    // as well and is not created.
    EXPECT_FALSE(g.AddMember("家人", "ann"));
    EXPECT_FALSE(g.AddMember("nobody", "ann"));
    EXPECT_TRUE(g.RemoveMember("家人", "10002"));
    EXPECT_EQ(g.FirstGroupOf("10002"), 1);   // the index follows the change
    // Being in 同事 does not keep bob out of 家人; a user may be in several groups, and the first one
    // now answers for him.
    EXPECT_TRUE(g.AddMember("家人", "Bob"));
    EXPECT_EQ(g.FirstGroupOf("bob"), 0);
    // Erasing 家人 shifts 同事 down to index 0, so the 0 expected next stands for the other group,
    // where bob is still a member.
    g.All().erase(g.All().begin());
    EXPECT_EQ(g.FirstGroupOf("bob"), 0);     // edits from outside drop the index too
    EXPECT_EQ(g.IndexOf("家人"), -1);
}

TEST(Counters, CaptionsCountOnlineAndRows)
{
    EXPECT_EQ(CounterCaption("我的好友", 3, 10), "我的好友(3/10)");
    // With no rows at all the brackets are left out instead of showing (0/0).
    EXPECT_EQ(CounterCaption("我的好友", 0, 0), "我的好友");
    EXPECT_EQ(TeamsCaption("Ostrelo 群", 4), "Ostrelo 群(4)");
    EXPECT_EQ(TeamsCaption("Ostrelo 群", 0), "Ostrelo 群");
    // The second argument makes the difference for the search page, while the latest contacts stay
    // uncounted even when it is true and groups are counted even when it is false.
    EXPECT_FALSE(PageCounted(TPageKind::Latests, true));
    EXPECT_FALSE(PageCounted(TPageKind::Search, false));
    EXPECT_TRUE(PageCounted(TPageKind::Search, true));
    EXPECT_TRUE(PageCounted(TPageKind::Group, false));
}

TEST(FilterPages, OnlyTheSearchPageWhileFilteringAndTheSwitchedOnesAfter)
{
    // Just two switches are turned off; the blacklist row below relies on its own switch being on
    // by default.
    TPageSwitches s;
    s.ShowStrangers = false;
    s.ShowTeams = false;
    // on is the expected answer while filtering, off the one afterwards. The strangers and teams
    // are false in both columns: the filter hides them first, then their switches do.
    struct {
        TPageKind kind;
        bool on, off;
    } rows[] = {
        {TPageKind::Search, true, false},
        {TPageKind::Friends, false, true},
        {TPageKind::Group, false, true},
        {TPageKind::MyContacters, false, true},
        {TPageKind::Strangers, false, false},
        {TPageKind::Blacklists, false, true},
        {TPageKind::Teams, false, false},
        {TPageKind::Latests, false, true},
    };
    for (auto& r : rows) {
        EXPECT_EQ(PageShownInFilterMode(r.kind, true, s), r.on) << int(r.kind);
        EXPECT_EQ(PageShownInFilterMode(r.kind, false, s), r.off) << int(r.kind);
    }
}

TEST(ViewStyles, ChecksAndTheTreeSwitch)
{
    // The values are the image style, the caption style and the tree flag. Image style 0 checks
    // Big and caption style 2 checks AllName, and the checks of each set exclude one another.
    TStyleChecks c = StyleChecks({0, 2, false}, true);
    EXPECT_TRUE(c.Big && c.AllName && c.Remark && c.BigMiddleVisible);
    EXPECT_FALSE(c.Middle || c.Small || c.Normal || c.DisplayName || c.LoginName);
    // Image style 7 falls back to Middle and caption style -1 to DisplayName, so a bad stored
    // value still leaves one entry of each set checked.
    c = StyleChecks({7, -1, true}, false);   // values out of range read as the defaults
    EXPECT_TRUE(c.Middle && c.DisplayName);
    EXPECT_FALSE(c.BigMiddleVisible);

    // Turning the tree on from big head images switches to small ones; from none it stays none.
    struct {
        TViewStyle from;
        int toStyle;
        bool toTree;
    } rows[] = {{{0, 0, false}, 2, true}, {{1, 1, false}, 2, true}, {{3, 0, false}, 3, true}, {{2, 0, true}, 2, false},
        {{3, 0, true}, 3, false}};
    // Turning the tree off does not bring the earlier size back: style 0 becomes 2 with the tree
    // and stays 2 without it. The caption style passes through untouched.
    for (auto& r : rows) {
        TViewStyle s = ToggleShowTree(r.from);
        EXPECT_EQ(s.LVStyle, r.toStyle);
        EXPECT_EQ(s.ShowTree, r.toTree);
        EXPECT_EQ(s.LVCaptionStyle, r.from.LVCaptionStyle);
    }
}

TEST(PresenceAlerts, QuietWhileBusyAndForOneselfAndStrangers)
{
    // An input for which the alert is allowed; each check below changes it just enough to show one
    // reason for silence. IsFriend is not set here, so the default must be true for base to pass.
    TPresenceAlertInput base;
    base.HaveOwnUser = base.HaveUser = true;
    EXPECT_TRUE(PresenceAlertAllowed(base));
    // Works on a copy, so the changes of one check do not carry over into the next.
    auto with = [&](auto change) {
        TPresenceAlertInput in = base;
        change(in);
        return PresenceAlertAllowed(in);
    };
    EXPECT_FALSE(with([](auto& in) { in.HaveOwnUser = false; }));
    // Being busy silences alerts only when all three flags are set: away, an away text that means
    // busy, and the option. The two checks after this each leave one of them out.
    EXPECT_FALSE(with([](auto& in) { in.OwnAway = in.OwnAwayTextIsBusy = in.DontShowHintOnBusy = true; }));
    EXPECT_TRUE(with([](auto& in) { in.OwnAway = in.OwnAwayTextIsBusy = true; }));   // option off
    EXPECT_TRUE(with([](auto& in) { in.OwnAway = in.DontShowHintOnBusy = true; }));   // away, not busy
    EXPECT_FALSE(with([](auto& in) { in.HaveUser = false; }));
    EXPECT_FALSE(with([](auto& in) { in.IsOwnUser = true; }));
    EXPECT_FALSE(with([](auto& in) { in.LatestsPage = true; }));
    EXPECT_FALSE(with([](auto& in) { in.IsFriend = false; }));
}

TEST(ContactIcons, OnlyAWellFormedAddressOpensAsMail)
{
    // Spaces and line ends around the address are trimmed, but inside it they reject it.
    // Characters with a meaning in a URL are escaped, so % becomes %25 and # becomes %23. A comma
    // or question mark rejects the text, since in a mailto link they could add recipients or
    // header fields.
    struct {
        const char* hint;
        const char* url;   // nullptr: nothing opens
    } rows[] = {
        {"ann@example.com", "mailto:ann@example.com"},
        {"  Ann.Lee+im@mail.example.cn \r\n", "mailto:Ann.Lee+im@mail.example.cn"},
        {"o'neil@x-y.example.org", "mailto:o%27neil@x-y.example.org"},
        {"100%off@example.com", "mailto:100%25off@example.com"},
        {"a#b@example.com", "mailto:a%23b@example.com"},
        {"", nullptr},
        {"ann", nullptr},
        {"ann@localhost", nullptr},
        {"ann@@example.com", nullptr},
        {"ann@example.com,bob@example.com", nullptr},
        {"ann@example.com?subject=hi", nullptr},
        {"ann@example.com bcc@example.com", nullptr},
        {"mailto:ann@example.com", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)@x.com", nullptr},
        {".ann@example.com", nullptr},
        {"an..n@example.com", nullptr},
        {"ann@-example.com", nullptr},
        {"ann@example..com", nullptr},
        {"ann@exa_mple.com", nullptr},
        {"张三@example.com", nullptr},
        {"ann@example.com\n--x", nullptr},
    };
    for (auto& r : rows) {
        std::optional<std::string> url = MailtoAddress(r.hint);
        if (r.url) {
            // Ends the test on a missing value, because the next line dereferences it.
            ASSERT_TRUE(url.has_value()) << r.hint;
            EXPECT_EQ(*url, r.url);
        } else {
            EXPECT_FALSE(url.has_value()) << r.hint << " -> " << url.value_or("");
        }
    }
    // 60 letters, the @, 200 letters and ".com" make 265 characters. The 60 before the @ fit the
    // usual limit of 64, so it is the domain or the total length that is too long; a single domain
    // label may have 63.
    EXPECT_FALSE(MailtoAddress(std::string(60, 'a') + "@" + std::string(200, 'b') + ".com").has_value());
}

TEST(ContactIcons, PhonePagesTakeTheLoginAsAQueryValue)
{
    // The slash between address and page is added when missing, and not doubled when the address
    // ends with one, as in the next check.
    EXPECT_EQ(ContactWebPage("http://im.example.com", "hd/hd.asp", "10002").value_or(""),
        "http://im.example.com/hd/hd.asp?LoginName=10002");
    // The scheme is recognised in capitals and kept as written. Unescaped, the & would end the
    // login and start a second query parameter.
    EXPECT_EQ(ContactWebPage("HTTPS://im.example.com/", "hd/vip.asp", "a b&c=d").value_or(""),
        "HTTPS://im.example.com/hd/vip.asp?LoginName=a%20b%26c%3Dd");
    // 张 takes three bytes in UTF-8, E5 BC A0, and each is escaped on its own.
    EXPECT_EQ(ContactWebPage("http://x/", "hd/hd.asp", "张").value_or(""), "http://x/hd/hd.asp?LoginName=%E5%BC%A0");
    EXPECT_FALSE(ContactWebPage("", "hd/hd.asp", "1").has_value());
    // Only web addresses are accepted as a base, so another scheme gives no page.
    EXPECT_FALSE(ContactWebPage("file:///tmp", "hd/hd.asp", "1").has_value());
}

} // namespace

TEST(ContactPresence, EachClientStateShowsAsItsOwnAndAnUnknownOneAsOffline)
{
    using talvane::ui::TContactPresence;
    // The state is a raw byte, so values without a meaning can arrive. 4 and 255, the largest a
    // byte can hold, both fall back to Offline.
    const std::pair<uint8_t, TContactPresence> cases[] = {
        { talvane::stOffline, TContactPresence::Offline },
        { talvane::stOnline, TContactPresence::Online },
        { talvane::stLeave, TContactPresence::Leave },
        { talvane::stHidden, TContactPresence::Hidden },
        { 4, TContactPresence::Offline },
        { 255, TContactPresence::Offline },
    };
    // The cast makes a failure print the state as a number, since a uint8_t would be streamed as a
    // character.
    for (const auto& [state, shown] : cases)
        EXPECT_EQ(PresenceOf(state), shown) << int(state);
}

// Login names and group names compare without regard to case, ASCII or not; an ASCII text
// never equals a longer or shorter one, and a non-ASCII letter compares by its capital.
TEST(ContactRules, TextsCompareWithoutRegardToCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The pair "@[" and "`{" differs by 0x20 in each character, exactly as capitals and small
    // letters do, so a comparison that merely ignored that bit would take them for equal. The é
    // rows need whole characters compared, since é takes two bytes in UTF-8.
    const Case cases[] = {
        { "alice", "ALICE", true },
        { "Alice01", "aLICE01", true },
        { "alice", "alicf", false },
        { "alice", "alice ", false },
        { "", "", true },
        { "@[", "`{", false },   // next to the letters, not letters
        { "élan", "ÉLAN", true },
        { "élan", "elan", false },
        { "ıd", "ID", false },   // the dotless i keeps its own form
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameTextNoCase(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}
