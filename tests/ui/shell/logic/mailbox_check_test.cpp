// The mailbox count's schedule, labels and clicks, on a test clock.
#include "ui/shell/logic/MailboxCheck.h"

#include <gtest/gtest.h>

using namespace talvane::shell;
using platform::Pop3Outcome;
using platform::Pop3Result;
using talvane::settings::TDefaultConfig;

namespace {

// These tests drive the mailbox count by hand: each passes its own milliseconds to Start, Tick and
// Finished, so neither a real clock nor a server takes part. Start makes a count due, Tick hands
// out the account to query, and Finished takes the result and sets the label. The order matters,
// since Tick hands out nothing before Start or while a count is running. Two further tables check
// how the settings turn into a POP3 account and into the action of a click on the label.
TMailboxTexts MailTexts() { return { "设置邮箱", "连接失败", "封邮件" }; }

TDefaultConfig MailConfig(const std::string& host, int port = 110)
{
    TDefaultConfig c;
    c.POP3Server = host;
    c.POP3Port = port;
    c.POP3User = "alice";
    // "&" and the blank are written differently in a URL and in a form body, so the click table
    // can tell the encodings apart: p%26ss%20word in an address, p%26ss+word in a body.
    c.POP3Pass = "p&ss word";
    return c;
}

Pop3Result MailResult(Pop3Outcome outcome, int count = 0)
{
    Pop3Result r;
    r.outcome = outcome;
    r.count = count;
    r.detail = outcome == Pop3Outcome::Counted ? "" : "why";
    return r;
}

} // namespace

TEST(MailboxCheck, EachResultsLabel)
{
    struct Row {
        Pop3Outcome outcome;
        int count;
        const char* label;
    };
    const Row rows[] = {
        { Pop3Outcome::Counted, 3, "3 封邮件" },
        { Pop3Outcome::Counted, 0, "0 封邮件" },
        { Pop3Outcome::WrongPassword, 0, "连接失败" },
        { Pop3Outcome::NoServer, 0, "连接失败" },
        { Pop3Outcome::TimedOut, 0, "连接失败" },
        { Pop3Outcome::NoTls, 0, "连接失败" },
        { Pop3Outcome::Failed, 0, "连接失败" },
    };
    for (const Row& row : rows) {
        // Each row needs a new check: a repeated kind of result gives an empty log line, and the
        // first two rows are both Counted.
        TMailboxCheck check(MailTexts());
        check.Start(MailConfig("mail.example.com"), 0);
        // Tick has to come first, because it starts the count that Finished then ends.
        ASSERT_TRUE(check.Tick(0).Count.has_value());
        TMailboxCheck::TStep step = check.Finished(MailResult(row.outcome, row.count), 10);
        EXPECT_EQ(check.Label(), row.label) << platform::Pop3OutcomeName(row.outcome);
        // The five failures share one label, so the log line is where they can be told apart.
        EXPECT_NE(step.LogLine.find(platform::Pop3OutcomeName(row.outcome)), std::string::npos) << step.LogLine;
    }
}

TEST(MailboxCheck, CountsAtOnceThenAMinuteAfterEachResult)
{
    TMailboxCheck check(MailTexts());
    EXPECT_FALSE(check.Tick(0).Count) << "nothing before the start";
    check.Start(MailConfig("mail.example.com"), 1000);
    auto first = check.Tick(1000);
    ASSERT_TRUE(first.Count);
    EXPECT_EQ(first.Count->host, "mail.example.com");
    // 499 seconds after the first Tick the count is still running, and waiting alone must not
    // bring out a second one.
    EXPECT_FALSE(check.Tick(500000).Count) << "one count at a time";
    check.Finished(MailResult(Pop3Outcome::Counted, 2), 5000);
    // The interval runs from the result at 5000, not from the start at 1000: one millisecond
    // before 5000 + kMailboxIntervalMs nothing is due yet.
    EXPECT_FALSE(check.Tick(5000 + kMailboxIntervalMs - 1).Count);
    EXPECT_TRUE(check.Tick(5000 + kMailboxIntervalMs).Count);
    // The same kind of result again is not logged again; a change is.
    EXPECT_TRUE(check.Finished(MailResult(Pop3Outcome::Counted, 2), 70000).LogLine.empty());
    // This Tick starts a third count, so the TimedOut result below belongs to a running one.
    check.Tick(70000 + kMailboxIntervalMs);
    EXPECT_FALSE(check.Finished(MailResult(Pop3Outcome::TimedOut), 140000).LogLine.empty());
}

TEST(MailboxCheck, RestartAndStopDropTheRunningCount)
{
    TMailboxCheck check(MailTexts());
    check.Start(MailConfig("a.example"), 0);
    // Sets the first count running, so that the second Start has something to stop.
    check.Tick(0);
    // New settings: the running count stops, the next one (with the new host) is due at once.
    auto restart = check.Start(MailConfig("b.example"), 100);
    EXPECT_TRUE(restart.StopCount);
    auto next = check.Tick(100);
    ASSERT_TRUE(next.Count);
    EXPECT_EQ(next.Count->host, "b.example");
    EXPECT_TRUE(check.Stop().StopCount);
    // A result that arrives after the stop changes nothing.
    check.Finished(MailResult(Pop3Outcome::Counted, 9), 200);
    EXPECT_EQ(check.Label(), "");
    // The late result at 200 must not set up another round, so nothing is due even much later.
    EXPECT_FALSE(check.Tick(1000000).Count);
}

TEST(MailboxCheck, NoHostShowsTheSettingsTextAtEachRound)
{
    TMailboxCheck check(MailTexts());
    // A host made of blanks counts as no host.
    check.Start(MailConfig("  "), 0);
    EXPECT_FALSE(check.Tick(0).Count);
    EXPECT_EQ(check.Label(), "设置邮箱");
    EXPECT_FALSE(check.Counting());
    // Showing the text takes the place of a count: the round at 0 is used up and the next falls
    // one interval later.
    EXPECT_EQ(check.DueMs(), kMailboxIntervalMs);
    // A new language changes what the label shows.
    check.SetTexts({ "Set", "Failed", "mails" });
    EXPECT_EQ(check.Label(), "Set");
}

TEST(MailboxCheck, AccountsFromTheSettings)
{
    using platform::Pop3Security;
    struct Row {
        const char* host;
        int port;
        const char* wantHost;   // "" none
        int wantPort;
        Pop3Security security;
    };
    const Row rows[] = {
        { "mail.example.com", 110, "mail.example.com", 110, Pop3Security::TryStartTls },
        { " mail.example.com ", 995, "mail.example.com", 995, Pop3Security::Implicit },
        { "pop3s://mail.example.com/", 110, "mail.example.com", 110, Pop3Security::Implicit },
        { "POP3://mail.example.com", 2110, "mail.example.com", 2110, Pop3Security::TryStartTls },
        { "", 110, "", 0, Pop3Security::TryStartTls },
        { "pop3s://", 995, "", 0, Pop3Security::TryStartTls },
    };
    for (const Row& row : rows) {
        auto account = MailboxAccount(MailConfig(row.host, row.port));
        // An empty wantHost means that no account may come back. The row's port and security are
        // fillers then, and the continue keeps the code below from reading an empty optional.
        if (!*row.wantHost) {
            EXPECT_FALSE(account) << row.host;
            continue;
        }
        ASSERT_TRUE(account) << row.host;
        EXPECT_EQ(account->host, row.wantHost);
        EXPECT_EQ(account->port, row.wantPort);
        EXPECT_EQ(account->security, row.security) << row.host;
        EXPECT_EQ(account->password, "p&ss word");
    }
}

TEST(MailboxCheck, WhatAClickOnTheLabelOpens)
{
    using K = TMailboxClick::TKind;
    struct Row {
        const char* url;
        int navigate;
        const char* fields;
        K kind;
        const char* address;
        const char* body;
    };
    const Row rows[] = {
        { "  ", 0, "", K::Settings, "", "" },
        { "mail.example.com/[%LoginName%]", 0, "", K::OutsideBrowser, "http://mail.example.com/[%LoginName%]", "" },
        { "HTTPS://mail.example.com", 0, "", K::OutsideBrowser, "HTTPS://mail.example.com", "" },
        // Without a scheme, "http://" goes in front; only http and https open.
        { "javascript:alert(1)", 0, "", K::OutsideBrowser, "http://javascript:alert(1)", "" },
        { "file:///etc/passwd", 1, "", K::PostedTab, "http://file:///etc/passwd", "" },
        { "httpx://x", 0, "", K::Nothing, "", "" },
        // Posted: placeholders in any letter case, percent-encoded in the address.
        { "mail.example.com/login?u=[%loginname%]&p=[%PASSWORD%]", 1, "", K::PostedTab,
            "http://mail.example.com/login?u=alice&p=p%26ss%20word", "" },
        // Three items, one without "=": two fields; values filled, then form-encoded.
        { "https://m.example/in", 1, "user=[%LoginName%],broken,pass=[%Password%]", K::PostedTab,
            "https://m.example/in", "user=alice&pass=p%26ss+word" },
        { "https://m.example/in", 1, "a=1=2,<b>=\"x\"", K::PostedTab, "https://m.example/in", "a=1%3D2&%3Cb%3E=%22x%22" },
    };
    for (const Row& row : rows) {
        TDefaultConfig c = MailConfig("mail.example.com");
        c.POP3URL = row.url;
        c.POP3NavigateType = row.navigate;
        c.POP3PostFields = row.fields;
        TMailboxClick click = MailboxClick(c);
        // The casts make a failed comparison print the kinds as plain numbers.
        EXPECT_EQ(int(click.Kind), int(row.kind)) << row.url;
        EXPECT_EQ(click.Address, row.address) << row.url;
        EXPECT_EQ(click.Body, row.body) << row.url;
    }
}
