/*
 * Checks the registration form and turns the server's replies into what the form shows. Failures
 * and texts travel as language keys, looked up through a function the caller passes in, so nothing
 * here depends on a window. A field can be checked alone when the user leaves it, which may name a
 * server procedure to ask; CheckAnswerText later words that reply. CheckRegistration goes over the
 * whole form, and RegResultView interprets the final result.
 */
#include "ui/windows/contacts/logic/RegistrationRules.h"

#include "core/contacts/TalvaneLists.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

#include <algorithm>
#include <charconv>

namespace talvane::windows {

namespace {

// The empty test comes first because front() and back() need at least one character.
bool RegBlankEdge(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n";
    return !s.empty() && (blanks.find(s.front()) != std::string_view::npos || blanks.find(s.back()) != std::string_view::npos);
}

// Drops the last UTF-8 character.
void RegDropLastChar(std::string& s)
{
    if (s.empty())
        return;
    size_t at = s.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. In a text of "a" and one
    // three-byte character, the index goes from 3 to 1, and erasing from there leaves "a".
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;
    s.erase(at);
}

// The first "%s" of a language text filled with value (nothing else is read).
std::string RegFill(const std::string& format, std::string_view value)
{
    const size_t at = format.find("%s");
    return at == std::string::npos ? format : format.substr(0, at) + std::string(value) + format.substr(at + 2);
}

// Counts every byte that is not a continuation byte, which gives characters: "a" and a three-byte
// character are 4 bytes but count as 2.
size_t RegCharCount(std::string_view s)
{
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

// Plain ASCII ranges, free of the locale. An empty name passes, so callers must test for that
// themselves.
bool UserNameFormatOk(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        const char l = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9');
    });
}

bool EmailWellFormed(std::string_view email)
{
    const size_t at = email.find('@');
    const size_t dot = email.find('.');
    return at != std::string_view::npos && dot != std::string_view::npos && dot > at;
}

std::string BannedCharsList()
{
    std::string list;
    for (char c : kDisplayNameBannedChars) {
        if (!list.empty())
            list += ' ';
        list += c;
    }
    return list;
}

// Stops at the first failure, so the order of the checks decides which message the user sees. On
// failure the later fields keep their defaults and the earlier ones are already filled; the result
// may be used as a registration only when FailureKey is empty.
TRegistrationCheck CheckRegistration(const TRegistrationEntries& e)
{
    TRegistrationCheck r;
    const auto fail = [&](const char* key) {
        r.FailureKey = key;
        return r;
    };
    r.UserName = TrimBlanks(e.UserName);
    if (r.UserName.empty())
        return fail("StrUserNameCannotEmpty");
    if (!UserNameFormatOk(r.UserName))
        return fail("StrUserNameMustLetterNum");
    r.DisplayName = TrimBlanks(e.DisplayName);
    if (r.DisplayName.empty())
        return fail("StrDisplayNameCannotEmpty");
    if (r.DisplayName.find_first_of(kDisplayNameBannedChars) != std::string::npos) {
        // No other failure sets this flag.
        r.AppendBannedChars = true;
        return fail("StrDisplayNameCannotSpecificChar");
    }
    const std::string age = TrimBlanks(e.Age);
    if (age.empty())
        return fail("StrAgeCannotEmpty");
    // The whole text must be a number: "12a" leaves the end pointer short, a value too large sets
    // the error code, and "+5" is refused because from_chars takes no plus sign.
    const auto [end, ec] = std::from_chars(age.data(), age.data() + age.size(), r.Age);
    if (ec != std::errc() || end != age.data() + age.size())
        return fail("StrAgeMustNum");
    if (r.Age < 0)
        return fail("StrAgeChannotNegative");
    if (e.Sex < 0 || e.Sex > 2)
        return fail("StrPlaseSex");
    // The cast is sound only after the range check above; -1 would turn into 255.
    r.Sex = uint8_t(e.Sex);
    // Trimmed just for this test, so a password of blanks alone counts as empty. The text itself
    // is kept as typed, and blanks inside it are allowed.
    if (TrimBlanks(e.Password).empty())
        return fail("StrLoginPassCannotEmpty");
    // A blank at an end would be lost where the program trims passwords (the password
    // change does): refused here, so what the user typed is what the account has.
    if (RegBlankEdge(e.Password))
        return fail("StrLoginPassEdgeBlank");
    if (e.Password != e.ConfirmPassword)
        return fail("StrTowLoginPassnotRight");
    r.Password = e.Password;
    r.Question = TrimBlanks(e.Question);
    if (r.Question.empty())
        return fail("StrPsQUCannotEmpty");
    r.Answer = TrimBlanks(e.Answer);
    if (r.Answer.empty())
        return fail("StrPsQSCannotEmpty");
    r.Email = TrimBlanks(e.Email);
    if (r.Email.empty())
        return fail("StrEmailCannotEmpty");
    if (!EmailWellFormed(r.Email))
        return fail("StrEmailFormatError");
    r.Code = TrimBlanks(e.Code);
    if (r.Code.empty())
        return fail("StrVeNotRight");
    // Province and city are optional, so they are trimmed but not tested.
    r.Province = TrimBlanks(e.Province);
    r.City = TrimBlanks(e.City);
    return r;
}

// Gives a failure key, a procedure to ask the server, or neither when there is nothing to check.
// Argument is filled only along with a procedure, and CheckAnswerText needs it again to match the
// reply to the field.
TFieldCheck CheckFieldOnLeave(TRegField field, std::string_view text)
{
    TFieldCheck c;
    const std::string trimmed = TrimBlanks(text);
    switch (field) {
    case TRegField::UserName:
        // The name is tested as typed, so a blank at either end is already a format error.
        if (!UserNameFormatOk(text))
            c.FailureKey = "StrUserNameFormatError";
        else if (!trimmed.empty())
            c.Procedure = "CheckUserNameExists";
        break;
    case TRegField::DisplayName:
        if (!trimmed.empty())
            c.Procedure = "CheckDisplayNameLimit";
        break;
    case TRegField::Email:
        if (trimmed.empty())
            break;
        if (EmailWellFormed(trimmed))
            c.Procedure = "CheckEmailExists";
        else
            c.FailureKey = "StrEmailFormatError";
        break;
    }
    if (!c.Procedure.empty())
        c.Argument = trimmed;
    return c;
}

std::optional<TCheckAnswer> CheckAnswerText(std::string_view procedure, std::string_view argument,
    std::string_view result, std::string_view currentText, const TRegText& text,
    const std::function<std::string(const std::string&)>& fitEmail)
{
    // The reply may come after the user has typed on. One that belongs to an earlier text is
    // dropped, so it cannot judge the new one.
    if (!SameText(argument, TrimBlanks(currentText)))
        return std::nullopt;
    // Starts as a refusal, because from_chars leaves the number alone when it finds no digits. An
    // empty reply is therefore a refusal, and so is "0x", whose leftover character triggers the
    // reset below.
    int number = 1;
    const std::string value = TrimBlanks(result);
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size())
        number = 1;     // an answer that is no number counts as a refusal
    TCheckAnswer a;
    a.Good = number == 0;
    const std::string taken = a.Good ? text("StrNotReg") : text("StrIsReg");
    if (SameText(procedure, "CheckDisplayNameLimit"))
        a.Text = a.Good ? text("StrDisplayNameCanUse") : text("StrDisplayNameLimit");
    else if (SameText(procedure, "CheckUserNameExists"))
        a.Text = text("StrUserName") + ": " + std::string(argument) + " " + taken;
    else if (SameText(procedure, "CheckEmailExists"))
        a.Text = text("StrEmail") + ": " + (fitEmail ? fitEmail(std::string(argument)) : std::string(argument)) + " " + taken;
    else
        return std::nullopt;
    return a;
}

// Each pass takes off the old dots, drops one character and puts the dots back. If width counts
// characters and the limit is 5, "abcdef" goes through "abcde...", "abcd..." and "abc..." to
// "ab...". Below 4 characters the loop ends whatever the width, so it cannot run forever: the
// shortest cut result is "...", and a text of 3 characters or fewer is returned unchanged.
std::string FitWithEllipsis(const std::string& text, int maxWidth, const std::function<int(const std::string&)>& width)
{
    std::string s = text;
    while (width(s) > maxWidth && RegCharCount(s) >= 4) {
        if (s.ends_with("..."))
            s.erase(s.size() - 3);
        RegDropLastChar(s);
        s += "...";
    }
    return s;
}

// Types 0 and 1 are both successes and the only ones that offer the login. Type 2 leaves the text
// empty and asks for the update through After. An unknown type is treated as a failure and shows
// the message received with it.
TRegResultView RegResultView(uint8_t type, bool numberAssigned, std::string_view userName, std::string_view message,
    const TRegText& text)
{
    TRegResultView v;
    switch (type) {
    case 0:     // registered
    case 1:     // registered; a newer version exists
        v.StateText = RegFill(text(numberAssigned ? "StrRegSucceedGetYouNum" : "StrRegSucceed"), userName);
        v.CancelKey = "StrClose";
        v.ShowLogin = true;
        break;
    case 2:
        v.After = TRegAfter::OpenUpdate;
        break;
    case 3:
        v.StateText = text("StrUnRegIMVEError");
        v.CancelKey = "StrClose";
        break;
    case 4:
        v.StateText = text("StrUnRegUserNameIsAt");
        v.CancelKey = "StrReset";
        break;
    default:
        v.StateText = text("StrUnReg") + "，" + std::string(message);
        v.CancelKey = "StrReset";
        break;
    }
    return v;
}

// The received name takes precedence; the typed one is used only when that is blank.
std::string LoginNameAfterRegistration(std::string_view received, std::string_view userName)
{
    std::string name = TrimBlanks(received);
    return name.empty() ? TrimBlanks(userName) : name;
}

} // namespace talvane::windows
