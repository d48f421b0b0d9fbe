// The registration window's rules as plain functions: the checks while typing and before
// sending (each failure named by its language key, in the order they are made), the server's
// answers to the checks, the e-mail text fitted to its room, and what each registration
// result shows. Passwords are sent as typed: one with a blank at either end is refused with
// its own message, never trimmed behind the user's back. Texts are UTF-8. Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::windows {

// Letters a-z (either case) and digits only; an empty name passes (nothing to refuse yet).
bool UserNameFormatOk(std::string_view name);
// It holds "@" and ".", and the first "." comes after the first "@".
bool EmailWellFormed(std::string_view email);

// The twelve characters a display name may not hold, in the order the message lists them.
inline constexpr std::string_view kDisplayNameBannedChars = "\\/:*\"<>|#&.)";
// The message's list: the characters separated by single blanks.
std::string BannedCharsList();

struct TRegistrationEntries {
    std::string UserName, Password, ConfirmPassword, DisplayName, Age;
    int Sex = -1;               // -1: none chosen
    std::string Question, Answer, Email, Province, City, Code;
};

struct TRegistrationCheck {
    // The language key of the first failure; empty when everything passes.
    std::string FailureKey;
    // With the display-name characters failure: the list is appended to the text.
    bool AppendBannedChars = false;
    // What is sent when everything passes: the texts trimmed (the password as typed).
    std::string UserName, DisplayName, Password, Email, Question, Answer, Province, City, Code;
    uint8_t Sex = 0;
    int32_t Age = 0;
};
TRegistrationCheck CheckRegistration(const TRegistrationEntries& e);

// The check shown after leaving an edit: nothing to show, a refusal shown at once (key), or
// a question for the server (the procedure and its argument).
struct TFieldCheck {
    std::string FailureKey;
    std::string Procedure;
    std::string Argument;
};
enum class TRegField { UserName, DisplayName, Email };
TFieldCheck CheckFieldOnLeave(TRegField field, std::string_view text);

// The server's answer to a field check, for the edit's current text. Nothing when it is not
// an answer of ours or is for a text the user has changed since.
struct TCheckAnswer {
    bool Good = false;          // icon 0 good, 1 bad
    std::string Text;
};
using TRegText = std::function<std::string(const char* key)>;
// fitEmail shortens the address to the room the button leaves.
std::optional<TCheckAnswer> CheckAnswerText(std::string_view procedure, std::string_view argument,
    std::string_view result, std::string_view currentText, const TRegText& text,
    const std::function<std::string(const std::string&)>& fitEmail);

// Cuts text to fit maxWidth as measured: while too wide and at least 4 characters long, a
// trailing "..." goes, then the last character, and "..." is appended. Works on characters.
std::string FitWithEllipsis(const std::string& text, int maxWidth, const std::function<int(const std::string&)>& width);

// What a registration result shows on the result page.
enum class TRegAfter { ShowResult, OpenUpdate };
struct TRegResultView {
    TRegAfter After = TRegAfter::ShowResult;
    std::string StateText;
    std::string CancelKey;      // the text key of the result page's cancel button
    bool ShowLogin = false;     // login name, save password, auto login and the login button
};
// type: the client's result type (0 ok, 1 may update, 2 must update, 3 version, 4 name taken,
// 5 other).
TRegResultView RegResultView(uint8_t type, bool numberAssigned, std::string_view userName, std::string_view message,
    const TRegText& text);

// The login name to log in with after a success: the one received, else the user name.
std::string LoginNameAfterRegistration(std::string_view received, std::string_view userName);

} // namespace talvane::windows
