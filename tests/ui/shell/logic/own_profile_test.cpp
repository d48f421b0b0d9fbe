// The own profile strip's texts (state text, display text fitted to the strip, signature
// fitted the same way) and the session addresses filled with the login.
#include "ui/shell/logic/OwnProfileRules.h"
#include "ui/shell/logic/TextFit.h"
#include "core/net/Wmd5.h"

#include <gtest/gtest.h>

using namespace talvane::shell;

namespace {

// One unit per character: the tests read as character counts.
int Chars(const std::string& text) { return int(Utf8Length(text)); }

} // namespace

TEST(TextFit, CharactersAreCountedAndCutWhole)
{
    // Each of the two Chinese characters takes three bytes in UTF-8, so this text has 8 bytes but
    // counts as 4. A cut by bytes could leave half a character behind.
    EXPECT_EQ(Utf8Length("忙碌ab"), 4u);
    EXPECT_EQ(Utf8Left("忙碌ab", 1), "忙");
    EXPECT_EQ(Utf8Left("忙碌ab", 3), "忙碌a");
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(Utf8Left("ab", 9), "ab");
    // Blanks, tabs and line ends go at both ends, while the blank inside the text stays.
    EXPECT_EQ(TrimBlanks(" \t 在 线 \r\n"), "在 线");
    EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(TextFit, ShorteningReplacesTheEllipsis)
{
    struct Row {
        const char* text;
        int width;
        const char* fitted;
        bool shortened;
    };
    // The dots count towards the width: "abc..." fills 6 with three letters and three dots, and in
    // the second row five characters and the dots fill 8. A text under four characters is not cut
    // further, so "..." is the end for width 0 and "abc" stays whole at width 1.
    const Row rows[] = {
        { "在此键入您的个性签名文字", 20, "在此键入您的个性签名文字", false },
        { "在此键入您的个性签名文字", 8, "在此键入您...", true },
        { "abcdefgh", 6, "abc...", true },
        { "abcdefgh", 0, "...", true },       // stops below four characters
        { "abc", 1, "abc", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Reset for each row, so a row that expects true passes only if FitToWidth sets it.
        bool shortened = false;
        EXPECT_EQ(FitToWidth(row.text, row.width, Chars, &shortened), row.fitted);
        EXPECT_EQ(shortened, row.shortened);
    }
}

// The name gives way first, and the state only once the name is down to "...". At width 16 the 10
// fixed characters and the two of the state leave 4 for the name, one character and the dots. At
// width 18 the name's three dots leave 18 - 10 - 3 = 5 for the state, two characters and the dots.
TEST(TextFit, ProfileTextShortensTheNameThenTheState)
{
    struct Row {
        const char* name;
        const char* state;
        int width;
        const char* fitted;
    };
    // "10001 - " is 8 characters, "(" and ")" two more.
    const Row rows[] = {
        { "张三丰", "在线", 20, "10001 - 张三丰(在线)" },
        { "张三丰大侠客", "在线", 16, "10001 - 张...(在线)" },
        { "张三丰大侠客", "外出就餐很久", 18, "10001 - ...(外出...)" },
        // Never fits: both parts end under four characters and it stops there.
        { "张三丰大侠客", "外出就餐很久", 2, "10001 - ...(...)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fitted);
        TProfileText fit = FitProfileText("10001", row.name, row.state, row.width, Chars);
        EXPECT_EQ(fit.Text, row.fitted);
        // Hint keeps the uncut text however short Text becomes, so Shortened has to agree with
        // whether the two differ.
        EXPECT_EQ(fit.Hint, std::string("10001 - ") + row.name + "(" + row.state + ")");
        EXPECT_EQ(fit.Shortened, fit.Text != fit.Hint);
    }
    // In state 2 the user's away text is shown; in state 3 the state's own name is, even with an
    // away text given.
    EXPECT_EQ(ProfileStateText(2, "开会", "离开"), "开会");
    EXPECT_EQ(ProfileStateText(3, "开会", "隐身"), "隐身");
}

TEST(TextFit, SessionAddressesAreFilledOnlyForTheWeb)
{
    // The expected digest comes from the same function, so the table checks where it is put into
    // the address and not how it is computed.
    std::string md5 = talvane::MD5Hex("pa ss");
    struct Row {
        const char* address;
        std::string filled;
    };
    const Row rows[] = {
        { "http://app.example/in?u=[%LoginName%]&p=[%Password%]", "http://app.example/in?u=10001&p=" + md5 },
        { " HTTPS://app.example/[%LoginName%]/[%LoginName%] ", "HTTPS://app.example/10001/10001" },
        { "https://app.example/plain", "https://app.example/plain" },
        { "file:///etc/passwd?[%Password%]", "" },
        { "javascript:alert('[%Password%]')", "" },
        { "ftp://x/[%Password%]", "" },
        { "", "" },
        { "http://", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(FillSessionAddress(row.address, "10001", "pa ss"), row.filled);
    }
    EXPECT_EQ(md5.size(), 32u);
    EXPECT_EQ(md5, talvane::MD5Hex("pa ss"));
}

TEST(OwnProfile, AnEditedWatchwordIsSentOnlyWhenItChanged)
{
    struct Row {
        const char* edited;
        const char* current;
        bool in;
        // nullopt means that nothing is sent, while an empty string is a real edit that clears the
        // signature. The two must be kept apart.
        std::optional<std::string> sent;
    };
    // The edited text is trimmed before it is compared, so blanks typed around the old signature
    // don't count as a change, and what is sent is the trimmed text.
    const Row rows[] = {
        { "新的签名", "旧签名", true, std::string("新的签名") },
        { "  新的签名 ", "旧签名", true, std::string("新的签名") },
        { "旧签名", "旧签名", true, std::nullopt },
        { " 旧签名  ", "旧签名", true, std::nullopt },
        { "Motto", "motto", true, std::string("Motto") },            // letter case counts
        { "在此键入您的个性签名文字", "", true, std::nullopt },          // the placeholder left as it was
        { "", "旧签名", true, std::string("") },                      // emptied: sent as empty
        { "新的签名", "旧签名", false, std::nullopt },                 // logged out meanwhile
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.edited);
        EXPECT_EQ(EditedWatchword(row.edited, row.current, "在此键入您的个性签名文字", row.in), row.sent);
    }
}

TEST(OwnProfile, ProfileWindowOpensBesideTheMainWindow)
{
    struct Row {
        int width, left, panel, cursorY;
        int x, y;
    };
    // The rows follow x = left - width + 10 while that is above 0: 400 - 300 + 10 = 110, and left
    // 291 still gives 1. Left 290 gives 0, so the window goes to the other side at left + panel +
    // 20 = 530. y is cursorY - 50 and is not held at 0: 30 gives -20.
    for (const Row& row : { Row { 300, 400, 220, 100, 110, 50 }, Row { 300, 290, 220, 100, 530, 50 },
             Row { 300, 291, 220, 30, 1, -20 }, Row { 300, 0, 220, 500, 240, 450 } }) {
        SCOPED_TRACE(row.left);
        TPoint2 p = ProfileWindowPosition(row.width, row.left, row.panel, row.cursorY);
        EXPECT_EQ(p.X, row.x);
        EXPECT_EQ(p.Y, row.y);
    }
}

TEST(OwnProfile, StripTextsPerPresence)
{
    TOwnProfileFacts facts;
    facts.LoggedIn = true;
    facts.LoginName = "10001";
    facts.DisplayName = "张三";
    facts.StateName = "离开";
    facts.State = 2;
    facts.AwayText = "外出就餐";
    // A signature of nothing but blanks counts as none, so the placeholder text is shown.
    facts.Watchword = "   ";
    TOwnProfileTexts t = OwnProfileTexts(facts, "Ostrelo", "在此键入您的个性签名文字", 86 + 40, Chars);
    EXPECT_EQ(t.Name.Text, "10001 - 张三(外出就餐)");
    EXPECT_EQ(t.TrayHint, "Ostrelo - 10001 - 张三(外出就餐)");
    EXPECT_EQ(t.Signature, "在此键入您的个性签名文字");
    EXPECT_EQ(t.SignatureShown, "在此键入您的个性签名文字");
    EXPECT_TRUE(t.AwayPicture);
    EXPECT_FALSE(t.GreyHead);

    // AwayText is still set from the first half, yet in state 3 the name shows StateName.
    facts.State = 3;
    facts.StateName = "隐身";
    facts.DisplayName = "张三丰大侠";
    facts.Watchword = "一二三四五六七八九十";
    // Of the 86 + 8 the signature gets 8 units: five characters and three dots. The name can't fit
    // into 8, since "10001 - " alone takes that much, so its cutting ends at "..." and the
    // two-character state stays whole.
    t = OwnProfileTexts(facts, "Ostrelo", "在此键入您的个性签名文字", 86 + 8, Chars);
    EXPECT_EQ(t.Name.Text, "10001 - ...(隐身)");
    EXPECT_TRUE(t.Name.Shortened);
    EXPECT_EQ(t.TrayHint, "Ostrelo - 10001 - 张三丰大侠(隐身)");   // the hint keeps the whole text
    EXPECT_EQ(t.SignatureShown, "一二三四五...");
    EXPECT_TRUE(t.SignatureShortened);
    EXPECT_FALSE(t.AwayPicture);
    EXPECT_TRUE(t.GreyHead);
}
