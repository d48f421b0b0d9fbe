// SystemMessagesCounter.XML on a test clock, and the enciphered WebPanels.XML.
#include "tests/store/settings/SettingsFixture.h"
#include "store/settings/SystemMessagesCounter.h"
#include "core/net/TalvaneClientCrypto.h"
#include "store/settings/WebPanels.h"

using namespace talvane;
using namespace talvane::settings;
using namespace settings_test;
using platform::XmlElement;

namespace {

// A wall clock that moves only when told: local midnight comes when the test says.
class TestCalendar {
public:
    TCalendarDate Today() const { return today_; }
    // The function reads today_ at each call, so a counter built earlier sees NextDay. It holds
    // this, so the calendar must outlive the counter.
    std::function<TCalendarDate()> Source() { return [this] { return today_; }; }
    void NextDay()
    {
        // std::tm counts years from 1900 and months from 0, and mktime carries a day past the end
        // of the month: 2009-12-31 goes in as day 32 of December and comes out as 2010-1-1. Noon
        // keeps a clock change of an hour from shifting the date.
        std::tm t{};
        t.tm_year = today_.Year - 1900, t.tm_mon = today_.Month - 1, t.tm_mday = today_.Day + 1, t.tm_hour = 12;
        std::mktime(&t);
        today_ = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
    }

private:
    // The last day of a year, so the first NextDay crosses a month and a year at once.
    TCalendarDate today_{2009, 12, 31};
};

class CounterFiles : public SettingsFolder { };

TEST(CounterDate, Texts)
{
    // Dates are written without leading zeros, but read with or without them and with dashes or
    // slashes.
    EXPECT_EQ(DateText({2009, 3, 11}), "2009-3-11");
    EXPECT_EQ(ParseDateText("2009-3-11"), (TCalendarDate{2009, 3, 11}));
    EXPECT_EQ(ParseDateText("2009/03/11"), (TCalendarDate{2009, 3, 11}));
    // Refused are missing parts, month 13, day 32, trailing characters, the day-first form and a
    // five-digit year.
    for (const char* bad : {"", "2009-3", "2009-13-1", "2009-1-32", "2009-3-11x", "x", "11.3.2009", "99999-1-1"})
        EXPECT_FALSE(ParseDateText(bad)) << bad;
}

TEST_F(CounterFiles, CountsRollOverAtMidnight)
{
    TestCalendar calendar;
    TSystemMessagesCounter counter(folders_, calendar.Source());
    EXPECT_EQ(counter.GetSystemMessageCounter(7), 0);
    counter.IncSystemMessageCounter(7);
    counter.IncSystemMessageCounter(7);
    // This ID is above 2147483647, the largest signed 32-bit value, so it shows that IDs are kept
    // unsigned.
    counter.IncSystemMessageCounter(4000000000u);
    EXPECT_EQ(counter.GetSystemMessageCounter(7), 2);
    EXPECT_EQ(counter.GetSystemMessageCounter(4000000000u), 1);
    EXPECT_EQ(counter.GetSystemMessageCounter(8), 0);

    calendar.NextDay();   // 2010-1-1
    // Reading is enough to start the new day: the file then bears the new date and has lost the
    // old counts, before anything is counted.
    EXPECT_EQ(counter.GetSystemMessageCounter(4000000000u), 0);
    platform::XmlDocument doc = Load(UserPath(kSystemMessagesCounterFile));
    EXPECT_EQ(doc.Root().AttributeOr("Date", ""), "2010-1-1");
    EXPECT_TRUE(doc.Root().Children().empty());
    counter.IncSystemMessageCounter(7);
    EXPECT_EQ(counter.GetSystemMessageCounter(7), 1);

    // Counting first on a new day starts the day too.
    calendar.NextDay();
    counter.IncSystemMessageCounter(9);
    EXPECT_EQ(counter.GetSystemMessageCounter(7), 0);
    EXPECT_EQ(counter.GetSystemMessageCounter(9), 1);
}

TEST_F(CounterFiles, FilesOfOtherDaysAndDamagedFiles)
{
    TestCalendar calendar;
    // One counter serves every case while the file is replaced under it, so it has to notice the
    // new contents and not answer from what it read before.
    TSystemMessagesCounter counter(folders_, calendar.Source());
    const std::string path = UserPath(kSystemMessagesCounterFile);
    struct Case {
        const char* name;
        std::string file;
        int expected;
    };
    // The calendar stands at 2009-12-31, so a count is taken over only from a file with that date,
    // in either spelling. Another date, no readable date, a count that is no number or broken XML
    // reads as 0.
    const Case cases[] = {
        {"today", R"(<C Date="2009-12-31"><SystemMessage ID="5" Counter="3"/></C>)", 3},
        {"today with slashes", R"(<C Date="2009/12/31"><SystemMessage ID="5" Counter="3"/></C>)", 3},
        {"yesterday", R"(<C Date="2009-12-30"><SystemMessage ID="5" Counter="3"/></C>)", 0},
        {"a date in no form", R"(<C Date="31.12.2009"><SystemMessage ID="5" Counter="3"/></C>)", 0},
        {"no date", R"(<C><SystemMessage ID="5" Counter="3"/></C>)", 0},
        {"a bad count", R"(<C Date="2009-12-31"><SystemMessage ID="5" Counter="many"/></C>)", 0},
        {"damaged", R"(<C Date="2009-12-31"><SystemMess)", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WriteFile(path, k.file);
        EXPECT_EQ(counter.GetSystemMessageCounter(5), k.expected);
        // Counting must go on from what was read: 3 becomes 4, and a rejected file starts again at
        // 1.
        counter.IncSystemMessageCounter(5);
        EXPECT_EQ(counter.GetSystemMessageCounter(5), k.expected + 1);
    }
    EXPECT_TRUE(Exists(path + ".bak"));   // the damaged one was kept
}

// ---- WebPanels.XML ----
class WebPanelFiles : public SettingsFolder {
public:
    // The cipher key is derived from this name, so saving and loading must use the same one.
    const std::string login = "10001";
};

TEST_F(WebPanelFiles, EncipheredRoundTrip)
{
    TWebPanelList panels;
    auto add = [&](TWebPanel p) { panels.Add(p.Name, std::make_unique<TWebPanel>(p)); };
    // The values follow the order of the fields in TWebPanel. The two panels differ in their
    // flags, and between them cover Chinese text, characters special to XML and empty texts.
    add({true, "我的邮箱", "https://mail.example.com/login", "mail.png", 1, "user=[%LoginName%]&pass=[%Password%]",
        false, false, "张三", "pa\"ss<w>&rd", "2", "300,200", true, false});
    add({false, "News", "http://news.example.com/", "", 0, "", true, true, "", "", "1", "0,0", false, true});

    ASSERT_TRUE(SaveWebPanels(folders_, login, panels));
    const std::string text = ReadFile(UserPath(kWebPanelsFile));
    // The raw file is searched, so "pa" also requires that no element or attribute name contains
    // those two letters in lower case.
    for (const char* clear : {"mail.example.com", "张三", "News", "pa", "[%LoginName%]"})
        EXPECT_EQ(text.find(clear), std::string::npos) << clear;

    // The six texts under the DES hex cipher keyed by the MD5 hex of the login name.
    platform::XmlDocument doc = Load(UserPath(kWebPanelsFile));
    XmlElement first = doc.Root().Children().at(0);
    EXPECT_EQ(first.Name(), "WebPanel");
    EXPECT_EQ(first.AttributeOr("Name", ""), DesEncipherHex("我的邮箱", Md5HexOf(login)));
    EXPECT_EQ(first.AttributeOr("NavigateType", ""), "1");
    EXPECT_EQ(first.AttributeOr("Size", ""), "300,200");
    EXPECT_EQ(first.AttributeOr("ISCustomWebPanel", ""), "True");

    TWebPanelList read;
    TLoadReport report;
    LoadWebPanels(folders_, login, read, report);
    ASSERT_EQ(read.Count(), 2u);
    // One panel is looked up by name and the other by position, so both the keys and the order
    // must survive the round trip.
    EXPECT_EQ(*read.Find("我的邮箱"), *panels.At(0));
    EXPECT_EQ(*read.At(1), *panels.At(1));
    EXPECT_TRUE(report.Problems.empty());

    // Another user's key opens nothing readable.
    TWebPanelList other;
    LoadWebPanels(folders_, "10002", other, report);
    // How many panels load under the wrong key is left open; the test asks only that none shows
    // the real name.
    for (size_t i = 0; i < other.Count(); ++i) EXPECT_NE(other.At(i)->Name, "我的邮箱");
}

TEST_F(WebPanelFiles, MissingFileIsCreatedEmpty)
{
    TWebPanelList panels;
    // A panel already in the list shows that loading empties it first, even when there is no file
    // to read.
    panels.Add("stale", std::make_unique<TWebPanel>());
    TLoadReport report;
    LoadWebPanels(folders_, login, panels, report);
    EXPECT_TRUE(panels.Empty());
    platform::XmlDocument doc = Load(UserPath(kWebPanelsFile));
    EXPECT_EQ(doc.Root().Name(), "WebPanels");
    EXPECT_TRUE(doc.Root().Children().empty());
    EXPECT_EQ(doc.Encoding(), "gb2312") << "every settings file is written in code page 936 under gb2312";
    EXPECT_FALSE(Exists(ProgramPath(kWebPanelsFile)));   // never copied from the program folder
}

TEST_F(WebPanelFiles, OneBadPanelDoesNotWipeTheOthers)
{
    const std::string key = Md5HexOf(login);
    // The name goes in as given, so the caller enciphers it or, as with "NOT HEX", passes a text
    // that cannot be deciphered. The URL is always enciphered here.
    auto panel = [&](const std::string& name, const std::string& extra) {
        return "<WebPanel Name=\"" + name + "\" URL=\"" + DesEncipherHex("http://x/", key) + "\"" + extra + "/>";
    };
    WriteFile(UserPath(kWebPanelsFile), "<?xml version=\"1.0\"?><WebPanels>" +
        panel(DesEncipherHex("first", key), "") +
        panel("NOT HEX", "") +
        panel(DesEncipherHex("older", key), " ISCustomWebPanel=\"True\" NavigateType=\"x\"") +
        "</WebPanels>");
    TWebPanelList panels;
    TLoadReport report;
    LoadWebPanels(folders_, login, panels, report);
    ASSERT_EQ(panels.Count(), 2u);
    EXPECT_EQ(panels.KeyAt(0), "first");
    // A panel of an older file: what it lacks reads as the defaults.
    const TWebPanel& older = *panels.Find("older");
    EXPECT_TRUE(older.ISCustomWebPanel);
    EXPECT_EQ(older.NavigateType, 0);
    EXPECT_EQ(older.TabType, "1");
    EXPECT_EQ(older.Size, "0,0");
    EXPECT_FALSE(older.AutoExplorer);
    EXPECT_TRUE(older.Show);
    EXPECT_EQ(older.URL, "http://x/");
    // NavigateType "x" falls back to 0. The file also has a name that is not hex and a panel that
    // lacks many attributes, yet just one bad value is reported.
    EXPECT_EQ(report.BadValues.size(), 1u);

    // Saving rewrites the panels it read and keeps the unreadable one as it was.
    ASSERT_TRUE(SaveWebPanels(folders_, login, panels));
    EXPECT_NE(ReadFile(UserPath(kWebPanelsFile)).find("Name=\"NOT HEX\""), std::string::npos);
    TWebPanelList again;
    LoadWebPanels(folders_, login, again, report);
    ASSERT_EQ(again.Count(), 2u);
    EXPECT_EQ(*again.Find("older"), older);

    // A damaged file is kept, and a new empty one takes its place.
    WriteFile(UserPath(kWebPanelsFile), "<WebPanels><WebPanel");
    LoadWebPanels(folders_, login, panels, report);
    EXPECT_TRUE(panels.Empty());
    EXPECT_EQ(ReadFile(UserPath(kWebPanelsFile) + ".bak"), "<WebPanels><WebPanel");
    EXPECT_TRUE(SaveWebPanels(folders_, login, panels));
}

TEST_F(WebPanelFiles, SavingKeepsWhatItDoesNotKnow)
{
    const std::string key = Md5HexOf(login);
    // The file holds an element of another kind and two panels with an attribute, Colour, that the
    // expected result uses to trace each element through the save.
    WriteFile(UserPath(kWebPanelsFile), "<?xml version=\"1.0\"?><WebPanels><Layout Width=\"3\"/>"
        "<WebPanel Name=\"" + DesEncipherHex("mail", key) + "\" Colour=\"red\" ISCustomWebPanel=\"True\"/>"
        "<WebPanel Name=\"" + DesEncipherHex("gone", key) + "\" Colour=\"blue\"/></WebPanels>");
    TWebPanelList panels;
    TLoadReport report;
    LoadWebPanels(folders_, login, panels, report);
    ASSERT_EQ(panels.Count(), 2u) << "an element of another kind is no panel";
    // Takes "gone" out of the list. Its element must then leave the file too, unlike an unreadable
    // panel, which a save keeps.
    panels.ExtractAt(1);
    panels.At(0)->URL = "http://mail/";
    auto added = std::make_unique<TWebPanel>();
    added->Name = "new";
    panels.Add("new", std::move(added));
    ASSERT_TRUE(SaveWebPanels(folders_, login, panels));

    platform::XmlDocument doc = Load(UserPath(kWebPanelsFile));
    ASSERT_TRUE(doc.Root().Child("Layout"));
    EXPECT_EQ(doc.Root().Child("Layout").AttributeOr("Width", ""), "3");
    std::vector<std::string> colours;
    for (const XmlElement& e : doc.Root().Children())
        if (e.Name() == "WebPanel")
            colours.push_back(e.AttributeOr("Colour", "-"));
    // The changed panel keeps its red, the blue one is gone, and the added panel has no Colour and
    // so reads as "-".
    EXPECT_EQ(colours, (std::vector<std::string> { "red", "-" }));
    TWebPanelList read;
    LoadWebPanels(folders_, login, read, report);
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(read.At(0)->URL, "http://mail/");
    EXPECT_EQ(read.At(1)->Name, "new");
}

TEST_F(WebPanelFiles, SaveFailureIsReportedNotThrown)
{
    TWebPanelList panels;
    panels.Add("a", std::make_unique<TWebPanel>());
    // A copy, so the fixture's own folders stay as they are. The folder named here does not exist,
    // and the save must answer false rather than throw.
    TSettingsFolders nowhere = folders_;
    nowhere.UserFolder = dir_ + "no/such/folder/";
    EXPECT_FALSE(SaveWebPanels(nowhere, login, panels));
}

} // namespace
