/*
 * Checks the rules for sending short messages, from the text and numbers typed in to the results
 * that come back. A text is split into signed parts, the numbers are checked before they are
 * split, and sends are held to a minimum interval. TShortMessages keeps a record of each send
 * under an identifier until its result takes it out, and MultiSendTargets turns picked receivers
 * into the targets of one send.
 */
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include "platform/Encoding.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

TEST(ShortMessageRules, PartsTable)
{
    const std::string sig20 = ShortMessageSignature("abcdefghijk", "xyz");   // 20 bytes
    ASSERT_EQ(sig20.size(), 20u);
    const std::string han = "中";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        // With this 20-byte signature a part has room for 100 GBK bytes, and a Chinese character
        // takes two. After 99 letters the next character would end at byte 101, so it moves on
        // whole and the parts hold 99 and 6 bytes.
        std::vector<size_t> gbkBodies;   // GBK bytes of each part before the signature
    } cases[] = {
        {"300 characters: three parts of 100", repeat("a", 300), {100, 100, 100}},
        {"a character on the boundary moves to the next part", repeat("a", 99) + repeat(han, 3), {99, 6}},
        {"Chinese only", repeat(han, 60), {100, 20}},
        {"blanks around are trimmed", "  hi  ", {2}},
        {"empty text sends nothing", "   ", {}},
    };
    for (const auto& c : cases) {
        const auto parts = SplitShortMessage(c.text, sig20);
        ASSERT_EQ(parts.size(), c.gbkBodies.size()) << c.name;
        for (size_t i = 0; i < parts.size(); ++i) {
            // Must stop the test on failure: for a part shorter than the signature, the
            // subtraction below would wrap around.
            ASSERT_TRUE(parts[i].ends_with(sig20)) << c.name;
            const std::string body = parts[i].substr(0, parts[i].size() - sig20.size());
            EXPECT_EQ(platform::Utf8ToGbk(body).size(), c.gbkBodies[i]) << c.name << " part " << i;
            // A cut inside a character would leave broken UTF-8 at the end of one part.
            EXPECT_TRUE(platform::IsValidUtf8(body)) << c.name;
        }
    }
}

TEST(ShortMessageRules, CounterAnnouncesTheParts)
{
    const std::string sig20 = ShortMessageSignature("abcdefghijk", "xyz");
    EXPECT_EQ(ShortMessagePartCount(std::string(300, 'a'), sig20), 3u);
    // One byte beyond three full parts opens a fourth, so the counter has to round up just as the
    // split does.
    EXPECT_EQ(ShortMessagePartCount(std::string(301, 'a'), sig20), 4u);
    EXPECT_EQ(ShortMessagePartCount("", sig20), 0u);
}

TEST(ShortMessageRules, NumbersTable)
{
    struct Case {
        const char* numbers;
        TNumbersCheck check;
        std::vector<std::string> split;
    } cases[] = {
        {"13800000000,,13900000000", TNumbersCheck::Ok, {"13800000000", "13900000000"}},
        {" 138 ", TNumbersCheck::Ok, {"138"}},
        {"138-0000", TNumbersCheck::NotDigits, {}},
        {"138 0000", TNumbersCheck::NotDigits, {}},
        {"   ", TNumbersCheck::Empty, {}},
        {",,", TNumbersCheck::Ok, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckMobileNumbers(c.numbers), c.check) << c.numbers;
        if (c.check == TNumbersCheck::Ok) {
            EXPECT_EQ(SplitMobileNumbers(c.numbers), c.split) << c.numbers;
        }
    }
}

TEST(ShortMessageRules, PaceAndResults)
{
    // A last send of 0 means there was none. Otherwise 500 ms would count as too soon, since 1000
    // ms have to pass: 999 is refused and 1000 allowed.
    EXPECT_FALSE(ShortMessageTooFast(500, 0)) << "the first send";
    EXPECT_TRUE(ShortMessageTooFast(10999, 10000));
    EXPECT_FALSE(ShortMessageTooFast(11000, 10000));

    // Zero alone is success. The explanation passed in is added only for -9999; other codes are
    // shown bare.
    struct Case { int32_t code; bool ok; const char* text; } cases[] = {
        {0, true, ""}, {-9999, false, "(-9999:号码有误)"}, {5, false, "(5)"}, {-1, false, "(-1)"},
    };
    for (const auto& c : cases) {
        const TSMSResultMark m = ShortMessageResultMark(c.code, "号码有误");
        EXPECT_EQ(m.Ok, c.ok) << c.code;
        EXPECT_EQ(m.StateText, c.text) << c.code;
    }
}

TEST(ShortMessageRules, FillPercentReadsOnlyTheValuesGiven)
{
    EXPECT_EQ(FillPercent("将发送 %s 条短信", {"3"}), "将发送 3 条短信");
    EXPECT_EQ(FillPercent("%d 条记录，第 %d 页、共 %d 页", {"0", "0", "0"}), "0 条记录，第 0 页、共 0 页");
    // The second %s finds no value left and becomes empty, which leaves two blanks in a row.
    // Specifiers other than %s and %d stay as plain text.
    EXPECT_EQ(FillPercent("%s %s %n %x", {"a"}), "a  %n %x");
}

TEST(ShortMessageRules, RecordsWaitForTheirResults)
{
    TShortMessages sent;
    int window = 0;
    TShortMessage toBob;
    toBob.Receiver = "bob";
    toBob.Window = &window;
    TShortMessage toNumber;
    toNumber.Receiver = "13800000000";
    toNumber.ToNumber = true;
    const uint32_t a = sent.Add(toBob, 5000);
    const uint32_t b = sent.Add(toNumber, 5000);
    EXPECT_NE(a, b) << "identifiers stay unique at the same tick";
    // A window may close before its result arrives. Its record stays, so the result can still be
    // matched, but the pointer is cleared so that nobody reaches the closed window.
    sent.Forget(&window);
    ASSERT_NE(sent.Find(a), nullptr);
    EXPECT_EQ(sent.Find(a)->Window, nullptr);
    // Take removes the record as it hands it out, unlike Find, so one result is handled once.
    auto taken = sent.Take(b);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->ToNumber);
    EXPECT_FALSE(sent.Take(b)) << "a second result for it finds nothing";
    EXPECT_FALSE(sent.Take(12345));
}

TEST(ShortMessageRules, MultiSendGoesToEachPickedReceiverWithANumber)
{
    using R = TPickedReceiver;
    struct Case {
        const char* what;
        std::vector<R> picked;
        std::vector<std::string> numbers;   // in order
        std::vector<std::string> names;
        bool stopped;
    } cases[] = {
        {"two friends", {{"bob", true, "139", "鲍勃", true}, {"carol", true, " 137 ", "", false}},
            {"139", "137"}, {"鲍勃", "carol"}, false},
        {"no number: skipped", {{"bob", true, "  ", "鲍勃", true}, {"carol", true, "137", "卡萝", false}},
            {"137"}, {"卡萝"}, false},
        {"no record: the send ends there", {{"bob", true, "139", "", true}, {"ghost", false, "", "", false},
            {"carol", true, "137", "", false}}, {"139"}, {"bob"}, true},
        {"nobody", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        const TMultiSendPlan plan = MultiSendTargets(c.picked);
        std::vector<std::string> numbers, names;
        for (const TShortMessageTarget& t : plan.Targets) {
            numbers.push_back(t.Number);
            names.push_back(t.ReceiverName);
        }
        EXPECT_EQ(numbers, c.numbers) << c.what;
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(plan.Stopped, c.stopped) << c.what;
        for (const TShortMessageTarget& t : plan.Targets)
            EXPECT_NE(t.Receiver, t.Number) << c.what << ": stored under the login, not the number";
    }
    const std::vector<R> listed = {{"bob", true, "139", "", true}, {"ghost", false}, {"carol", true, "", "", false}};
    // Three entries give a total of two, so the second figure is not simply the length of the
    // list.
    EXPECT_EQ(ReceiverCounter("接收者", listed), "接收者(1/2)");
    EXPECT_EQ(ReceiverCounter("接收者", {}), "接收者(0/0)");
}
