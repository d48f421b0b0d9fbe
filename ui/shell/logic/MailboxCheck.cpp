/*
 * Decides when the mailbox is counted and what the label and a click on it give, without doing any
 * network work or reading a clock itself. The caller passes the time in and carries out the
 * returned TStep: Start() makes a count due, Tick() hands out the account to count, and Finished()
 * takes the result and sets the next due time. running_ and counting_ guard this cycle, so that
 * one count at most is under way. MailboxClick() is separate from it and works from the settings
 * alone.
 */
#include "ui/shell/logic/MailboxCheck.h"

#include <algorithm>
#include <cctype>

namespace talvane::shell {

namespace {

std::string MailboxTrim(const std::string& text)
{
    // Text made only of blanks has no first position, and the early return keeps npos out of the
    // arithmetic below. For " a b " b is 1 and e is 3, so substr(1, 3) gives "a b".
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

std::string MailboxLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Encodes byte by byte, so a UTF-8 letter becomes one %XX group for each of its bytes. A "%" is
// byte 0x25: the high half gives 2, the low half 5, hence "%25". The unsigned type keeps both
// indexes into hex between 0 and 15 for bytes above 127.
std::string MailboxPercent(const std::string& text, bool spaceAsPlus)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Every placeholder (letter case ignored) replaced; what is put in is not looked at again.
std::string MailboxFill(const std::string& text, const std::string& user, const std::string& password, bool encode)
{
    // The marks are in lower case because they are searched in a lowered copy of the text. That
    // copy has the same length, so a position found in it is valid in the original, whose letter
    // case is kept.
    const std::pair<std::string, std::string> marks[] = {
        { "[%loginname%]", encode ? MailboxPercent(user, false) : user },
        { "[%password%]", encode ? MailboxPercent(password, false) : password },
    };
    std::string out = text;
    for (const auto& [mark, value] : marks) {
        std::string result;
        std::string lower = MailboxLower(out);
        size_t from = 0, at;
        while ((at = lower.find(mark, from)) != std::string::npos) {
            result += out.substr(from, at - from) + value;
            from = at + mark.size();
        }
        out = result + out.substr(from);
    }
    return out;
}

std::string MailboxWithScheme(const std::string& url)
{
    std::string trimmed = MailboxTrim(url);
    if (MailboxLower(trimmed.substr(0, 4)) != "http")
        trimmed = "http://" + trimmed;
    return trimmed;
}

bool MailboxWebAddress(const std::string& url)
{
    std::string lower = MailboxLower(url);
    for (const char* scheme : { "http://", "https://" })
        if (lower.rfind(scheme, 0) == 0 && lower.size() > std::string(scheme).size())
            return lower.find_first_of(" \t\r\n\"<>\\") == std::string::npos;
    return false;
}

} // namespace

std::optional<platform::Pop3Account> MailboxAccount(const talvane::settings::TDefaultConfig& config)
{
    std::string host = MailboxTrim(config.POP3Server);
    platform::Pop3Account account;
    if (MailboxLower(host.substr(0, 7)) == "pop3://") {
        host = host.substr(7);
    } else if (MailboxLower(host.substr(0, 8)) == "pop3s://") {
        host = host.substr(8);
        account.security = platform::Pop3Security::Implicit;
    }
    if (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.empty())
        return std::nullopt;
    account.host = host;
    // The range is checked before the cast, which would otherwise wrap: 65535 is kept, while 0, a
    // negative number or 70000 becomes 110.
    account.port = config.POP3Port > 0 && config.POP3Port < 65536 ? uint16_t(config.POP3Port) : uint16_t(110);
    if (account.port == 995)
        account.security = platform::Pop3Security::Implicit;
    account.user = config.POP3User;
    account.password = config.POP3Pass;
    return account;
}

TMailboxCheck::TStep TMailboxCheck::Start(const talvane::settings::TDefaultConfig& config, uint64_t nowMs)
{
    TStep step;
    // Read before counting_ is cleared below, or the caller would not be told to stop the count
    // that runs.
    step.StopCount = counting_;
    // The check works on its own copy, so changed settings take effect only with another Start().
    config_ = config;
    running_ = true;
    counting_ = false;
    dueMs_ = nowMs;
    // The old result belongs to the previous account. Clearing lastLogged_ as well makes the first
    // new result give a log line even when its kind is the same as before.
    last_.reset();
    lastLogged_.clear();
    return step;
}

TMailboxCheck::TStep TMailboxCheck::Stop()
{
    TStep step;
    step.StopCount = counting_;
    running_ = false;
    counting_ = false;
    return step;
}

TMailboxCheck::TStep TMailboxCheck::Tick(uint64_t nowMs)
{
    TStep step;
    // A count under way blocks further ones until Finished(), Start() or Stop() clears counting_,
    // however late it gets.
    if (!running_ || counting_ || nowMs < dueMs_)
        return step;
    step.Count = MailboxAccount(config_);
    if (!step.Count) {
        label_ = texts_.SetEmail;
        dueMs_ = nowMs + kMailboxIntervalMs;
        return step;
    }
    counting_ = true;
    return step;
}

TMailboxCheck::TStep TMailboxCheck::Finished(const platform::Pop3Result& result, uint64_t nowMs)
{
    TStep step;
    // Drops a result that arrives after Stop(), or after Start() but before the next Tick() has
    // begun a count.
    if (!running_ || !counting_)
        return step;
    counting_ = false;
    // The minute runs from the result, not from the start of the count: a result at 5000 makes the
    // next count due at 65000, and a Tick() at 64999 does nothing.
    dueMs_ = nowMs + kMailboxIntervalMs;
    last_ = result;
    ShowResult();
    // One line each time the kind of result changes, not one a minute.
    std::string kind = platform::Pop3OutcomeName(result.outcome);
    if (kind != lastLogged_) {
        lastLogged_ = kind;
        step.LogLine = "mailbox count: " + kind;
        if (result.outcome == platform::Pop3Outcome::Counted)
            step.LogLine += " " + std::to_string(result.count);
        else if (!result.detail.empty())
            step.LogLine += " (" + result.detail + ")";
    }
    return step;
}

void TMailboxCheck::SetTexts(TMailboxTexts texts)
{
    // Must be worked out before texts_ is replaced, since the label is compared with the old text.
    // An empty label is left out, as it would match an empty settings text.
    bool setEmailShown = !label_.empty() && label_ == texts_.SetEmail;
    texts_ = std::move(texts);
    if (setEmailShown)
        label_ = texts_.SetEmail;
    else if (last_)
        ShowResult();
}

// Needs last_ to hold a result; both callers make sure of that. A count of 3 shows as "3 " and the
// EmailCount text.
void TMailboxCheck::ShowResult()
{
    if (last_->outcome == platform::Pop3Outcome::Counted)
        label_ = std::to_string(last_->count) + " " + texts_.EmailCount;
    else
        label_ = texts_.NotJoined;
}

TMailboxClick MailboxClick(const talvane::settings::TDefaultConfig& config)
{
    TMailboxClick click;
    if (MailboxTrim(config.POP3URL).empty()) {
        click.Kind = TMailboxClick::TKind::Settings;
        return click;
    }
    std::string address = MailboxWithScheme(config.POP3URL);
    if (config.POP3NavigateType != 1) {
        // The address goes to the browser with its placeholders unfilled, so the login name and
        // password are not put into it.
        if (MailboxWebAddress(address)) {
            click.Kind = TMailboxClick::TKind::OutsideBrowser;
            click.Address = address;
        }
        return click;
    }
    // Filled before the check, so the address that opens is the one that was checked.
    // Percent-encoding keeps refused characters in the name or password from failing it.
    address = MailboxFill(address, config.POP3User, config.POP3Pass, true);
    if (!MailboxWebAddress(address))
        return click;
    std::vector<std::pair<std::string, std::string>> fields;
    size_t from = 0;
    const std::string& list = config.POP3PostFields;
    // "<=" lets a list that is empty or ends in a comma take one last round with an empty item,
    // which has no "=" and is skipped.
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        size_t eq = item.find('=');
        // Split first and filled afterwards, so a comma or "=" in the password stays inside its
        // field. The value is filled unencoded because FormEncode() encodes it: "a b" becomes
        // "a+b", where encoding twice would give "a%2520b".
        if (eq != std::string::npos)
            fields.emplace_back(item.substr(0, eq), MailboxFill(item.substr(eq + 1), config.POP3User, config.POP3Pass, false));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    click.Kind = TMailboxClick::TKind::PostedTab;
    click.Address = address;
    click.Body = FormEncode(fields);
    return click;
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        // Every pair adds at least its "=", so an empty body means the first pair. ("a", "x y")
        // and ("b", "1&2") give "a=x+y&b=1%262".
        if (!body.empty())
            body += '&';
        body += MailboxPercent(name, true) + "=" + MailboxPercent(value, true);
    }
    return body;
}

} // namespace talvane::shell
