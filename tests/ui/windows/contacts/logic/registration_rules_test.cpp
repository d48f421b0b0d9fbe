#include "ui/windows/contacts/logic/RegistrationRules.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

// Baseline that passes the whole check, so a case has to spoil only what it tests. The blanks
// around several values are deliberate: WhatIsSent relies on them to prove trimming. The empty
// City shows that a city is not required.
TRegistrationEntries Good()
{
    TRegistrationEntries e;
    e.UserName = " Neo42 ";
    e.Password = e.ConfirmPassword = "红色 药丸";
    e.DisplayName = " 尼奥 ";
    e.Age = " 30 ";
    e.Sex = 0;
    e.Question = "猫叫什么";
    e.Answer = "咪咪";
    e.Email = "neo@example.org";
    e.Province = " 上海 ";
    e.City = "";
    e.Code = " 7K3Q ";
    return e;
}

TEST(RegistrationRules, SendChecksInOrder)
{
    // Lambdas without captures convert to the plain function pointer in change. An empty key means
    // that the form is accepted.
    struct Case {
        const char* name;
        void (*change)(TRegistrationEntries&);
        const char* key;
    } cases[] = {
        { "all good", [](TRegistrationEntries&) {}, "" },
        { "empty user name", [](TRegistrationEntries& e) { e.UserName = "  "; }, "StrUserNameCannotEmpty" },
        { "underscore in the name", [](TRegistrationEntries& e) { e.UserName = "neo_1"; }, "StrUserNameMustLetterNum" },
        { "blank inside the name", [](TRegistrationEntries& e) { e.UserName = "ne o"; }, "StrUserNameMustLetterNum" },
        { "empty display name", [](TRegistrationEntries& e) { e.DisplayName = " "; }, "StrDisplayNameCannotEmpty" },
        { "banned character", [](TRegistrationEntries& e) { e.DisplayName = "尼奥#1"; }, "StrDisplayNameCannotSpecificChar" },
        { "banned full stop", [](TRegistrationEntries& e) { e.DisplayName = "Mr.Neo"; }, "StrDisplayNameCannotSpecificChar" },
        { "empty age", [](TRegistrationEntries& e) { e.Age = ""; }, "StrAgeCannotEmpty" },
        { "age not a number", [](TRegistrationEntries& e) { e.Age = "3x"; }, "StrAgeMustNum" },
        { "negative age", [](TRegistrationEntries& e) { e.Age = "-1"; }, "StrAgeChannotNegative" },
        { "no sex", [](TRegistrationEntries& e) { e.Sex = -1; }, "StrPlaseSex" },
        { "blank password", [](TRegistrationEntries& e) { e.Password = e.ConfirmPassword = "   "; }, "StrLoginPassCannotEmpty" },
        { "leading blank kept out", [](TRegistrationEntries& e) { e.Password = e.ConfirmPassword = " pw"; }, "StrLoginPassEdgeBlank" },
        { "trailing blank kept out", [](TRegistrationEntries& e) { e.Password = e.ConfirmPassword = "pw "; }, "StrLoginPassEdgeBlank" },
        { "confirmation differs", [](TRegistrationEntries& e) { e.ConfirmPassword = "红色 药丸 "; }, "StrTowLoginPassnotRight" },
        { "confirmation differs in case", [](TRegistrationEntries& e) {
              // Both passwords are replaced, so the two differ only in case and neither trips the
              // blank checks.
              e.Password = "Pw";
              e.ConfirmPassword = "pw";
          }, "StrTowLoginPassnotRight" },
        { "no question", [](TRegistrationEntries& e) { e.Question = ""; }, "StrPsQUCannotEmpty" },
        { "no answer", [](TRegistrationEntries& e) { e.Answer = " "; }, "StrPsQSCannotEmpty" },
        { "no e-mail", [](TRegistrationEntries& e) { e.Email = ""; }, "StrEmailCannotEmpty" },
        { "dot before the at", [](TRegistrationEntries& e) { e.Email = "n.eo@example"; }, "StrEmailFormatError" },
        { "no code", [](TRegistrationEntries& e) { e.Code = "  "; }, "StrVeNotRight" },
        { "first failure wins", [](TRegistrationEntries& e) {
              // Two rules are broken at once. Age is checked before the e-mail, so only the age
              // key comes back.
              e.Age = "";
              e.Email = "";
          }, "StrAgeCannotEmpty" },
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        TRegistrationEntries e = Good();
        c.change(e);
        const TRegistrationCheck r = CheckRegistration(e);
        EXPECT_EQ(r.FailureKey, c.key) << c.name;
        // The flag must be set for the banned character failure and clear for the other outcomes.
        // Wrapping the key in std::string makes == compare the text; two char pointers would
        // compare addresses.
        EXPECT_EQ(r.AppendBannedChars, std::string(c.key) == "StrDisplayNameCannotSpecificChar") << c.name;
    }
}

TEST(RegistrationRules, WhatIsSent)
{
    const TRegistrationCheck r = CheckRegistration(Good());
    // The cleaned values are worth comparing only after a pass, so a failure stops the test here.
    ASSERT_TRUE(r.FailureKey.empty());
    EXPECT_EQ(r.UserName, "Neo42");
    EXPECT_EQ(r.DisplayName, "尼奥");
    EXPECT_EQ(r.Password, "红色 药丸") << "a blank inside a password is kept";
    // The text " 30 " is trimmed and converted, so the result holds the number 30.
    EXPECT_EQ(r.Age, 30);
    EXPECT_EQ(r.Province, "上海");
    EXPECT_EQ(r.Code, "7K3Q");
    EXPECT_EQ(BannedCharsList(), "\\ / : * \" < > | # & . )");
}

TEST(RegistrationRules, ChecksOnLeavingAnEdit)
{
    // A row expects a failure key, a procedure with its argument, or nothing. Empty text gives
    // nothing here, although the check on sending refuses it, so passing through an empty edit
    // stays quiet. " 尼奥 " reaches the procedure trimmed.
    struct Case {
        TRegField field;
        const char* text;
        const char* failure;
        const char* procedure;
        const char* argument;
    } cases[] = {
        { TRegField::UserName, "Neo42", "", "CheckUserNameExists", "Neo42" },
        { TRegField::UserName, "neo 42", "StrUserNameFormatError", "", "" },
        { TRegField::UserName, "", "", "", "" },
        { TRegField::DisplayName, " 尼奥 ", "", "CheckDisplayNameLimit", "尼奥" },
        { TRegField::DisplayName, "  ", "", "", "" },
        { TRegField::Email, "neo@example.org", "", "CheckEmailExists", "neo@example.org" },
        { TRegField::Email, "neo.example@org", "StrEmailFormatError", "", "" },
        { TRegField::Email, "", "", "", "" },
    };
    for (const auto& c : cases) {
        const TFieldCheck f = CheckFieldOnLeave(c.field, c.text);
        EXPECT_EQ(f.FailureKey, c.failure) << c.text;
        EXPECT_EQ(f.Procedure, c.procedure) << c.text;
        EXPECT_EQ(f.Argument, c.argument) << c.text;
    }
}

TEST(RegistrationRules, ServerCheckAnswers)
{
    // Shows the key itself in angle brackets, so the expected texts reveal which key was looked
    // up.
    const TRegText text = [](const char* key) { return std::string("<") + key + ">"; };
    const auto fit = [](const std::string& s) { return s.substr(0, 4) + "..."; };
    // current is what the edit holds when the answer arrives. An answer for "neo" is dropped once
    // the edit says "neo2", while "Neo" and " 尼奥" still match because case and outer blanks are
    // ignored. Only the result "0" counts as good, and a procedure outside the three checks gives
    // no text.
    struct Case {
        const char* procedure;
        const char* argument;
        const char* result;
        const char* current;
        bool shown, good;
        const char* text;
    } cases[] = {
        { "CheckUserNameExists", "neo", "0", "Neo", true, true, "<StrUserName>: neo <StrNotReg>" },
        { "CheckUserNameExists", "neo", "1", "neo", true, false, "<StrUserName>: neo <StrIsReg>" },
        { "CheckUserNameExists", "neo", "0", "neo2", false, false, "" },
        { "CheckDisplayNameLimit", "尼奥", "0", " 尼奥", true, true, "<StrDisplayNameCanUse>" },
        { "CheckDisplayNameLimit", "尼奥", "x", "尼奥", true, false, "<StrDisplayNameLimit>" },
        { "CheckEmailExists", "neo@example.org", "1", "neo@example.org", true, false, "<StrEmail>: neo@... <StrIsReg>" },
        { "GetUserPassword", "neo", "0", "neo", false, false, "" },
    };
    for (const auto& c : cases) {
        const auto a = CheckAnswerText(c.procedure, c.argument, c.result, c.current, text, fit);
        ASSERT_EQ(a.has_value(), c.shown) << c.procedure << " " << c.current;
        // Without an answer there is nothing to dereference, so the remaining comparisons are
        // skipped.
        if (!a)
            continue;
        EXPECT_EQ(a->Good, c.good) << c.procedure;
        EXPECT_EQ(a->Text, c.text) << c.procedure;
    }
}

TEST(RegistrationRules, FitWithEllipsis)
{
    // Seven units per byte make the widths easy to follow: "short" measures 35 and fits into 100
    // unchanged.
    const auto width = [](const std::string& s) { return int(s.size()) * 7; };
    EXPECT_EQ(FitWithEllipsis("short", 100, width), "short");
    // The address has 32 bytes and measures 224. A limit of 140 leaves room for 20 bytes, three of
    // them dots.
    const std::string fitted = FitWithEllipsis("averyverylongaddress@example.org", 140, width);
    EXPECT_TRUE(fitted.ends_with("...")) << fitted;
    EXPECT_LE(width(fitted), 140);
    // Even the dots measure 21 here, so the result may be wider than a very small limit.
    EXPECT_EQ(FitWithEllipsis("abcdef", 0, width), "...") << "stops below four characters";
    EXPECT_EQ(FitWithEllipsis("邮箱地址很长很长", 40, [](const std::string& s) { return int(s.size()) * 3; }).back(), '.')
        << "cut at character boundaries";
}

TEST(RegistrationRules, ResultsTable)
{
    // The two success texts carry %s so that inserting the user name can be seen. The explicit
    // return type is needed because the branches return both literals and std::string.
    const TRegText text = [](const char* key) -> std::string {
        const std::string k = key;
        if (k == "StrRegSucceed")
            return "新用户 %s 注册成功";
        if (k == "StrRegSucceedGetYouNum")
            return "新用户 %s 注册成功，以下是系统为您分配的号码：";
        return "<" + k + ">";
    };
    // type is the server's answer code. For 0, assigned selects the longer text announcing a
    // number. Type 2 leads to the update and leaves the texts empty. Type 5 adds the server's own
    // message after a full-width comma: "<StrUnReg>" and "服务器忙" become "<StrUnReg>，服务器忙".
    struct Case {
        uint8_t type;
        bool assigned;
        TRegAfter after;
        const char* state;
        const char* cancel;
        bool login;
    } cases[] = {
        { 0, false, TRegAfter::ShowResult, "新用户 neo 注册成功", "StrClose", true },
        { 0, true, TRegAfter::ShowResult, "新用户 neo 注册成功，以下是系统为您分配的号码：", "StrClose", true },
        { 1, false, TRegAfter::ShowResult, "新用户 neo 注册成功", "StrClose", true },
        { 2, false, TRegAfter::OpenUpdate, "", "", false },
        { 3, false, TRegAfter::ShowResult, "<StrUnRegIMVEError>", "StrClose", false },
        { 4, false, TRegAfter::ShowResult, "<StrUnRegUserNameIsAt>", "StrReset", false },
        { 5, false, TRegAfter::ShowResult, "<StrUnReg>，服务器忙", "StrReset", false },
    };
    for (const auto& c : cases) {
        const TRegResultView v = RegResultView(c.type, c.assigned, "neo", "服务器忙", text);
        // int() makes the failure message print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(v.After, c.after) << int(c.type);
        EXPECT_EQ(v.StateText, c.state) << int(c.type);
        EXPECT_EQ(v.CancelKey, c.cancel) << int(c.type);
        EXPECT_EQ(v.ShowLogin, c.login) << int(c.type);
    }
    // An assigned number takes precedence over the user name, and whichever is used is trimmed.
    EXPECT_EQ(LoginNameAfterRegistration(" 880001 ", "neo"), "880001");
    EXPECT_EQ(LoginNameAfterRegistration("", " neo "), "neo");
}

} // namespace
