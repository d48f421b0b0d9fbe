// The account windows' rules: which entries a password change refuses and in which order
// (nothing trimmed), the wait's countdown and time-out, the stored post-field string both
// ways, the typed field and port, the mail values applied all or nothing, the download's
// figures and states, and the about box's version line.
#include "ui/windows/account/logic/AccountRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace talvane::windows;
using talvane::settings::TDefaultConfig;

namespace {

// One row of the password table: the three entries as typed and the single verdict expected. As
// the check gives only one reason, a row that breaks two rules also fixes which rule is looked at
// first.
struct PasswordCase {
    const char* Old;
    const char* New;
    const char* Confirm;
    TPasswordCheck Expected;
};

TEST(PasswordChangeChecks, RefusalsInTheirOrder)
{
    // Rows with more than one fault pin the order. Three empty strings give OldEmpty, not
    // NewEmpty; "old" with two empty strings gives NewEmpty although those two match. An entry
    // made only of blanks or a tab counts as empty, so it is not reported as EdgeBlanks. Blanks
    // inside, as in "n e w", are accepted.
    const PasswordCase cases[] = {
        { "", "", "", TPasswordCheck::OldEmpty },
        { "   ", "new", "new", TPasswordCheck::OldEmpty },
        { "\t", "new", "new", TPasswordCheck::OldEmpty },
        { "old", "", "", TPasswordCheck::NewEmpty },
        { "old", "  ", "  ", TPasswordCheck::NewEmpty },
        { "old", "new", "other", TPasswordCheck::Differ },
        { "old", "new", "", TPasswordCheck::Differ },
        { "old", "New", "new", TPasswordCheck::Differ },
        // A blank at an end is refused, never cut off: the new password, its confirmation
        // and the old one alike, and before the comparison.
        { "old", " new", " new", TPasswordCheck::EdgeBlanks },
        { "old", "new ", "new", TPasswordCheck::EdgeBlanks },
        { "old", "new", "new ", TPasswordCheck::EdgeBlanks },
        { " old", "new", "new", TPasswordCheck::EdgeBlanks },
        { "old", "new", "new", TPasswordCheck::Ok },
        { "old", "n e w", "n e w", TPasswordCheck::Ok },
        { "旧密码", "新密码", "新密码", TPasswordCheck::Ok },
    };
    // The quotes in the failure message make blanks at the ends visible, which is all that some
    // rows differ by.
    for (const PasswordCase& c : cases)
        EXPECT_EQ(CheckPasswordChange(c.Old, c.New, c.Confirm), c.Expected)
            << "'" << c.Old << "' '" << c.New << "' '" << c.Confirm << "'";
}

TEST(PasswordChangeChecks, EveryRefusalHasItsText)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
    // addresses.
    EXPECT_STREQ(PasswordCheckTextKey(TPasswordCheck::OldEmpty), "StrOldPassCannotEmpty");
    EXPECT_STREQ(PasswordCheckTextKey(TPasswordCheck::NewEmpty), "StrNewPassCannotEmpty");
    EXPECT_STREQ(PasswordCheckTextKey(TPasswordCheck::Differ), "StrTwicePassFalseness");
    EXPECT_STREQ(PasswordCheckTextKey(TPasswordCheck::EdgeBlanks), "StrPassEdgeBlanks");
    // Ok has nothing to report but still gives an empty string, not null, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(PasswordCheckTextKey(TPasswordCheck::Ok), "");
}

TEST(PasswordChangeWait, CountsElevenToOneThenTimesOutOnce)
{
    TPasswordChangeWait wait;
    EXPECT_TRUE(wait.CanClose());
    EXPECT_EQ(wait.Tick(), TPasswordChangeWait::TTick::Ignored) << "no request, no count";
    wait.Start();
    EXPECT_FALSE(wait.CanClose());
    std::vector<std::string> captions;
    // The first tick already reports 11, so the n-th tick leaves 12 - n seconds: tick 1 shows 11,
    // tick 11 shows 1. ASSERT stops at the first wrong tick, since the captions after it would
    // mean nothing.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(wait.Tick(), TPasswordChangeWait::TTick::Counting) << i;
        captions.push_back(CountdownCaption("改密码", wait.SecondsLeft()));
    }
    EXPECT_EQ(captions.front(), "改密码(11)");
    EXPECT_EQ(captions.back(), "改密码(1)");
    // The twelfth tick ends the count. The window may close again, while AnswerArrived stays
    // false: that is how a time-out is told from an answer.
    EXPECT_EQ(wait.Tick(), TPasswordChangeWait::TTick::TimedOut);
    EXPECT_TRUE(wait.CanClose());
    EXPECT_FALSE(wait.AnswerArrived());
    EXPECT_EQ(wait.Tick(), TPasswordChangeWait::TTick::Ignored) << "the time-out is told once";
    // A late answer still counts; a new request starts the count again.
    wait.Answered();
    EXPECT_TRUE(wait.AnswerArrived());
    // Start has to clear the arrived answer as well as the count, or the answer to the former
    // request would pass for one to the new request.
    wait.Start();
    EXPECT_FALSE(wait.AnswerArrived());
    EXPECT_EQ(wait.Tick(), TPasswordChangeWait::TTick::Counting);
    EXPECT_EQ(wait.SecondsLeft(), 11);
    // An answer in the middle of the count, here with 11 still left, stops it: the next tick is
    // ignored, not counted down to 10.
    wait.Answered();
    EXPECT_TRUE(wait.CanClose());
    EXPECT_EQ(wait.Tick(), TPasswordChangeWait::TTick::Ignored);
}

TEST(PostFields, StoredStringBothWays)
{
    struct Case {
        const char* Stored;
        std::vector<TPostField> Fields;
        // Kept apart from Stored because a round trip may change the string: "flag" comes back as
        // "flag=" and "a=1,,b=2," as "a=1,b=2".
        const char* Joined;   // written back
    };
    // Commas separate the rows and empty pieces are dropped. The first '=' ends the name and later
    // ones belong to the value, so "x=a=b" is the name x with the value a=b.
    const Case cases[] = {
        { "", {}, "" },
        { "user=[%LoginName%],pass=[%Password%]", { { "user", "[%LoginName%]" }, { "pass", "[%Password%]" } },
            "user=[%LoginName%],pass=[%Password%]" },
        { "flag", { { "flag", "" } }, "flag=" },
        { "a=,b=2", { { "a", "" }, { "b", "2" } }, "a=,b=2" },
        { "a=1,,b=2,", { { "a", "1" }, { "b", "2" } }, "a=1,b=2" },
        { "x=a=b", { { "x", "a=b" } }, "x=a=b" },
        { "名字=值", { { "名字", "值" } }, "名字=值" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePostFields(c.Stored), c.Fields) << c.Stored;
        // Joins the expected fields, not the parser's result, so that a fault in one direction
        // can't hide one in the other.
        EXPECT_EQ(JoinPostFields(c.Fields), c.Joined) << c.Stored;
    }
}

TEST(PostFields, TypedEntry)
{
    struct Case {
        const char* Typed;
        TPostFieldEntry Kind;
        TPostField Field;
    };
    // Typing is held to stricter rules than the stored string: "novalue" and "a=b=c" are refused
    // here, while ParsePostFields takes "flag" and "x=a=b". Blanks around the whole entry are
    // dropped. The value may be empty, the name may not.
    const Case cases[] = {
        { "", TPostFieldEntry::Empty, {} },
        { "   ", TPostFieldEntry::Empty, {} },
        { "user=bob", TPostFieldEntry::Row, { "user", "bob" } },
        { "  user=bob  ", TPostFieldEntry::Row, { "user", "bob" } },
        { "user=", TPostFieldEntry::Row, { "user", "" } },
        { "a=b=c", TPostFieldEntry::FormatError, {} },
        { "novalue", TPostFieldEntry::FormatError, {} },
        { "=value", TPostFieldEntry::FormatError, {} },
        // A comma would split the row when the string is read again.
        { "a=b,c", TPostFieldEntry::FormatError, {} },
    };
    for (const Case& c : cases) {
        const TPostFieldParse p = ParsePostFieldEntry(c.Typed);
        EXPECT_EQ(p.Kind, c.Kind) << c.Typed;
        // Compared for the refused entries too: they must leave name and value empty, not half
        // filled in.
        EXPECT_EQ(p.Field, c.Field) << c.Typed;
    }
}

TEST(MailCheckSettings, Port)
{
    struct Case {
        const char* Typed;
        std::optional<int> Port;
    };
    // Both ends of the range are tested: 1 and 65535 pass, 0 and 65536 don't. Blanks around the
    // number are allowed, but no blank inside it, no letter and no sign, not even "+5".
    // 99999999999 is too large for a 32-bit int and must be refused, not wrapped round to some
    // other number.
    const Case cases[] = {
        { "110", 110 }, { " 995 ", 995 }, { "1", 1 }, { "65535", 65535 },
        { "", std::nullopt }, { "0", std::nullopt }, { "65536", std::nullopt }, { "-1", std::nullopt },
        { "11o", std::nullopt }, { "1 10", std::nullopt }, { "99999999999", std::nullopt }, { "+5", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMailPort(c.Typed), c.Port) << c.Typed;
}

TEST(MailCheckSettings, AppliedAllOrNothing)
{
    // The text values differ from one another, so two of them swapped on the way through the
    // window's values would show in the comparisons below.
    TDefaultConfig stored;
    stored.SkinName = "Xp";
    stored.POP3Server = "pop.old.example";
    stored.POP3Port = 110;
    stored.POP3User = "old";
    stored.POP3Pass = "oldpass";
    stored.POP3URL = "http://mail.old.example/";
    stored.POP3NavigateType = 0;
    stored.POP3PostFields = "u=[%LoginName%]";

    TMailCheckValues read = MailCheckValuesOf(stored);
    EXPECT_EQ(read.PortText, "110");
    EXPECT_EQ(read.NavigateType, 0);
    ASSERT_EQ(read.PostFields.size(), 1u) << "the fields are read with GET too";

    // Unchanged values give back what was stored.
    TMailApply same = ApplyMailCheckValues(stored, read);
    EXPECT_EQ(same.Check, TMailCheck::Ok);
    // Compares the whole configuration. The stored field string can come back unchanged because
    // its row already has an '='; a bare "flag" would be written back as "flag=".
    EXPECT_EQ(same.Config, stored);

    TMailCheckValues edited = read;
    edited.Server = "pop.new.example";
    edited.PortText = "995";
    edited.User = "new";
    edited.Password = " pass with blanks ";
    edited.NavigateType = 1;
    edited.PostFields.push_back({ "p", "[%Password%]" });
    TMailApply applied = ApplyMailCheckValues(stored, edited);
    ASSERT_EQ(applied.Check, TMailCheck::Ok);
    EXPECT_EQ(applied.Config.POP3Server, "pop.new.example");
    EXPECT_EQ(applied.Config.POP3Port, 995);
    EXPECT_EQ(applied.Config.POP3Pass, " pass with blanks ") << "a password is kept as typed";
    EXPECT_EQ(applied.Config.POP3NavigateType, 1);
    EXPECT_EQ(applied.Config.POP3PostFields, "u=[%LoginName%],p=[%Password%]");
    EXPECT_EQ(applied.Config.SkinName, "Xp") << "what the window does not show stays";

    // A port that is no number changes nothing at all (the server name included).
    edited.PortText = "pop3";
    // All the other edits are still in place here, so a configuration that had taken over even one
    // of them would differ from the stored one. A caller gets a complete configuration back with a
    // refusal too.
    TMailApply refused = ApplyMailCheckValues(stored, edited);
    EXPECT_EQ(refused.Check, TMailCheck::PortNotNumber);
    EXPECT_EQ(refused.Config, stored);
    EXPECT_STREQ(MailCheckTextKey(refused.Check), "StrPlaseWritePOP3PortIsNum");
}

TEST(UpdateFigures, KilobytesWithOneDecimal)
{
    struct Case {
        int64_t Bytes;
        const char* Text;
    };
    // Rounded, not cut off: 1023 / 1024 is 0.999 and shows as 1.0, 52 / 1024 is 0.051 and shows as
    // 0.1. A negative count shows as 0.0, and the unit stays KB however large the figure gets.
    const Case cases[] = {
        { 0, "已传输:  0.0 KB" }, { 1536, "已传输:  1.5 KB" }, { 2048, "已传输:  2.0 KB" },
        { 1023, "已传输:  1.0 KB" }, { 52, "已传输:  0.1 KB" }, { 10 * 1024 * 1024, "已传输:  10240.0 KB" },
        { -5, "已传输:  0.0 KB" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KilobyteText("已传输", c.Bytes), c.Text) << c.Bytes;
}

TEST(UpdateFigures, BarStaysInItsRange)
{
    struct Case {
        int64_t Received, Total;
        int Maximum, Position;
    };
    // In the last row the total, 2^32, does not fit an int, so both figures are divided by the
    // same 4: the maximum becomes 2^30 and the position 3 * 2^28, still three quarters of it.
    const Case cases[] = {
        { 0, 0, 0, 0 },               // size unknown: a busy bar
        { 5, -1, 0, 0 },
        { 1536, 2048, 2048, 1536 },
        { 3000, 2048, 2048, 2048 },   // never past the end
        { -1, 100, 100, 0 },
        { int64_t(3) << 30, int64_t(1) << 32, 1 << 30, 3 << 28 },
    };
    for (const Case& c : cases) {
        const TBarFigures bar = UpdateBarFigures(c.Received, c.Total);
        EXPECT_EQ(bar.Maximum, c.Maximum) << c.Received << "/" << c.Total;
        EXPECT_EQ(bar.Position, c.Position) << c.Received << "/" << c.Total;
        EXPECT_LE(bar.Position, bar.Maximum);
    }
}

TEST(UpdateDownload, StatesAndTheClosingQuestion)
{
    // A download counts as running from its construction: without any start call, closing asks and
    // progress is taken.
    TUpdateDownload ok;
    EXPECT_TRUE(ok.CloseAsks());
    EXPECT_TRUE(ok.Progress(10, 20));
    ok.Succeeded("/p/ClientSetup.exe");
    EXPECT_EQ(ok.State(), TUpdateDownload::TState::Done);
    EXPECT_FALSE(ok.CloseAsks());
    EXPECT_FALSE(ok.Progress(30, 20)) << "a late report changes nothing";
    EXPECT_EQ(ok.Received(), 10);
    ok.Failed("late");
    EXPECT_EQ(ok.State(), TUpdateDownload::TState::Done) << "the first end holds";

    // Needs an object of its own, since the one above has already ended and takes no second end.
    TUpdateDownload bad;
    bad.Failed("HTTP/1.1 404 Not Found");
    EXPECT_EQ(bad.State(), TUpdateDownload::TState::Failed);
    EXPECT_FALSE(bad.CloseAsks());
    EXPECT_EQ(UpdateFailureText("下载更新失败", bad.Error()), "下载更新失败  HTTP/1.1 404 Not Found");
    EXPECT_EQ(UpdateTarget("/opt/ostrelo/"), "/opt/ostrelo/ClientSetup.exe");
}

TEST(UpdateDownload, ExecutableMark)
{
    const std::string path = ::testing::TempDir() + "account_rules_mark";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before its mode is changed.
    std::ofstream(path) << "x";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    EXPECT_FALSE(IsMarkedExecutable(path));
    std::filesystem::permissions(path, std::filesystem::perms(0744));
    EXPECT_TRUE(IsMarkedExecutable(path));
    // Only "others" may execute here, not the owner. Any execute bit is enough, whether or not it
    // applies to the user running the test.
    std::filesystem::permissions(path, std::filesystem::perms(0601));
    EXPECT_TRUE(IsMarkedExecutable(path));
    std::filesystem::remove(path);
    // A file that is gone gives false rather than an exception.
    EXPECT_FALSE(IsMarkedExecutable(path));
}

TEST(AboutBox, VersionLine)
{
    struct Case {
        TAboutFacts Facts;
        const char* Line;
    };
    // The flag decides where the name comes from. False leaves the name in the facts unused and
    // takes the first text, which has a name built in; true puts the given name and a blank before
    // the second text. An empty version leaves the line ending at its colon.
    const Case cases[] = {
        { { false, "Brivex Messenger", "1.2.3.4" }, "Ostrelo 版本号：1.2.3.4" },
        { { false, "Brivex Messenger", "" }, "Ostrelo 版本号：" },
        { { true, "Brivex Messenger", "1.2.3.4" }, "Brivex Messenger 版本号：1.2.3.4" },
        { { true, "Brivex Messenger", "" }, "Brivex Messenger 版本号：" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutVersionLine(c.Facts, "Ostrelo 版本号：", "版本号："), c.Line);
}

} // namespace
