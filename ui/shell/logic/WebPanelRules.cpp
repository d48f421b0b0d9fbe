/*
 * Works out what the web panels, the advertisement strip and the search box do, from plain values.
 * Addresses and post bodies are built by swapping placeholders for login data or search words,
 * percent-encoded on the way in, and a filled address is handed back only if its host is still
 * that of the unfilled one. MergeWebTabs writes the server's tabs into the caller's panel list,
 * whose panels the filling functions read. Nothing is kept between calls.
 */
#include "ui/shell/logic/WebPanelRules.h"

#include "core/contacts/TalvaneLists.h"
#include "ui/shell/logic/TextFit.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvane::shell {

namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes of UTF-8 text are
// where char is signed.
char Lower(char c)
{
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// Every occurrence of what (ASCII letter case ignored) becomes with.
std::string ReplaceNoCase(const std::string& text, const std::string& what, const std::string& with)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        auto hit = std::search(text.begin() + std::ptrdiff_t(at), text.end(), what.begin(), what.end(),
            [](char a, char b) { return Lower(a) == Lower(b); });
        if (hit == text.end())
            break;
        size_t pos = size_t(hit - text.begin());
        out.append(text, at, pos - at);
        out += with;
        // The search goes on behind the hit in the source text, so inserted text is not searched
        // again. An empty what would never move at forward, so callers must pass a real
        // placeholder.
        at = pos + what.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Every occurrence of what (ASCII letter case ignored) becomes with, from encode(original).
std::string FillEncoded(const std::string& text, const settings::TWebPanel& panel, const std::string& loginName,
    const std::string& password)
{
    std::string out = ReplaceNoCase(text, "[%LoginName%]", PercentEncode(panel.UserIMLoginName ? loginName : panel.CustomLoginName));
    // This pass also reads the login name just inserted. Encoding has turned its "[" into %5B, so
    // a login name that reads "[%Password%]" stays plain text.
    return ReplaceNoCase(out, "[%Password%]", PercentEncode(panel.UserIMPassword ? password : panel.CustomPassword));
}

int Number(const std::string& text)
{
    std::string t = TrimBlanks(text);
    int value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must be a number that fits an int: "12px" and an overflow give 0, while "-5"
    // comes through as -5.
    return error == std::errc() && end == t.data() + t.size() ? value : 0;
}

} // namespace

std::string FillPanelPlaceholders(const std::string& text, const settings::TWebPanel& panel,
    const std::string& loginName, const std::string& password)
{
    std::string out = ReplaceNoCase(text, "[%LoginName%]", panel.UserIMLoginName ? loginName : panel.CustomLoginName);
    return ReplaceNoCase(out, "[%Password%]", panel.UserIMPassword ? password : panel.CustomPassword);
}

std::string WebPanelAddress(const settings::TWebPanel& panel, const std::string& loginName, const std::string& password)
{
    std::string address = TrimBlanks(panel.URL);
    if (!IsWebAddress(address))
        return std::string();
    // The values are encoded before they go in, so a "/" or "@" in a password becomes %2F or %40
    // and cannot end the host part early.
    std::string filled = FillEncoded(address, panel, loginName, password);
    // A login must not choose where the panel goes.
    if (AddressHost(filled) != AddressHost(address) || AddressHost(filled).empty())
        return std::string();
    return filled;
}

std::string PercentEncode(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15, the range of the hex table. A space, 0x20,
    // becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string AddressHost(const std::string& address)
{
    std::string text = TrimBlanks(address);
    if (!IsWebAddress(text))
        return std::string();
    size_t start = text.find("://") + 3;
    // A backslash ends the host as well, because browsers read it as a slash in web addresses.
    size_t end = text.find_first_of("/?#\\", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Everything up to the last "@" is user name and password, not host: "me:pw@Host:8080" gives
    // "host:8080".
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::transform(authority.begin(), authority.end(), authority.begin(), Lower);
    return authority;
}

std::string WebPanelPostBody(const settings::TWebPanel& panel, const std::string& loginName, const std::string& password)
{
    std::string body;
    size_t at = 0;
    const std::string& fields = panel.PostFields;
    // The bound includes size() so that the last piece is read too; that piece sets at to size() +
    // 1, which ends the loop. Empty fields make one round and give an empty body.
    while (at <= fields.size()) {
        size_t comma = fields.find(',', at);
        std::string piece = fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? fields.size() + 1 : comma + 1;
        size_t equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = piece.substr(0, equals);
        std::string value = piece.substr(equals + 1);
        value = value.substr(0, value.find('='));
        if (!body.empty())
            body += '&';
        // Filling comes after the split, so a comma or "=" in a password cuts nothing, and before
        // the encoding, which would make the placeholder unrecognisable. "user=[%LoginName%],x"
        // with login "a b" gives "user=a%20b".
        body += PercentEncode(name) + "=" + PercentEncode(FillPanelPlaceholders(value, panel, loginName, password));
    }
    return body;
}

TAdNavigation AdvertisementNavigation(const std::string& requested, const std::string& adAddress)
{
    std::string a = TrimBlanks(requested), b = TrimBlanks(adAddress);
    std::transform(a.begin(), a.end(), a.begin(), Lower);
    std::transform(b.begin(), b.end(), b.begin(), Lower);
    // Two empty addresses do not count as a match, so a strip without an address does not claim an
    // empty request as its own.
    if (!a.empty() && a == b)
        return TAdNavigation::Stay;
    // The engine's own first page of a new view.
    if (a == "about:blank")
        return TAdNavigation::Stay;
    return IsWebAddress(TrimBlanks(requested)) ? TAdNavigation::OutsideBrowser : TAdNavigation::Refused;
}

TPersonalButtonPlace PersonalButtonPlace(bool searchShown, bool advertisementShown, int advertisementHeight,
    int buttonHeight, bool spareRowShown)
{
    if (searchShown)
        return TPersonalButtonPlace::SearchRow;
    // Equal heights are enough. A shown row that is too low is passed over as if it were hidden.
    if (advertisementShown && advertisementHeight >= buttonHeight)
        return TPersonalButtonPlace::AdvertisementRow;
    return spareRowShown ? TPersonalButtonPlace::SpareRow : TPersonalButtonPlace::OwnRow;
}

std::string SearchWords(const std::string& boxText, const std::string& hint)
{
    std::string words = TrimBlanks(boxText);
    // Typing the hint's exact words counts as typing nothing.
    return words == TrimBlanks(hint) ? std::string() : words;
}

std::string WebSearchAddress(const std::string& format, const std::string& words)
{
    std::string address = TrimBlanks(format);
    if (!IsWebAddress(address) || words.empty())
        return std::string();
    std::string out;
    const std::string key = "[%KeyWord%]";
    size_t at = 0;
    // Positions refer to the unfilled address, so words that contain the placeholder themselves
    // are not filled again. "q=[%KeyWord%]&n=1" with "a b" gives "q=a%20b&n=1".
    for (size_t hit; (hit = address.find(key, at)) != std::string::npos; at = hit + key.size())
        out += address.substr(at, hit - at) + PercentEncode(words);
    out += address.substr(at);
    return AddressHost(out) == AddressHost(address) && !AddressHost(out).empty() ? out : std::string();
}

TPanelOpening PanelOpening(const std::string& tabType)
{
    if (tabType == "1")
        return TPanelOpening::OwnPage;
    if (tabType == "0")
        return TPanelOpening::BrowserTab;
    return TPanelOpening::OutsideBrowser;
}

std::pair<int, int> ParsePanelSize(const std::string& size)
{
    size_t comma = size.find(',');
    if (comma == std::string::npos)
        return { Number(size), 0 };
    // Only the first comma splits: "300,200" gives 300 and 200, but "300,200,5" gives 300 and 0,
    // as "200,5" is no number.
    return { Number(size.substr(0, comma)), Number(size.substr(comma + 1)) };
}

void MergeWebTabs(settings::TWebPanelList& panels, const std::vector<talvane::TWebTabRecord>& tabs,
    const std::function<std::string(const talvane::TWebTabRecord&)>& localImage)
{
    for (const talvane::TWebTabRecord& tab : tabs) {
        settings::TWebPanel* panel = panels.Find(tab.Name);
        if (!panel) {
            auto fresh = std::make_unique<settings::TWebPanel>();
            // These three are set for a new panel only; the update below leaves them alone, which
            // is how the user's choices last.
            fresh->Show = true;
            fresh->UserIMLoginName = true;
            fresh->UserIMPassword = true;
            panel = panels.Add(tab.Name, std::move(fresh));
        }
        // A panel the user made under this name becomes a server panel here, so it also goes once
        // the server stops sending the tab.
        panel->ISCustomWebPanel = false;
        // Takes over the tab's spelling of the name. Without it, a panel found despite different
        // letter case would fail the exact comparison below and be removed.
        panel->Name = tab.Name;
        panel->URL = tab.URL;
        panel->TabType = tab.TabType;
        panel->Size = tab.Size;
        panel->AutoExplorer = tab.AutoExplorer;
        panel->Image = localImage ? localImage(tab) : std::string();
        panel->NavigateType = talvane::SameText(tab.NavigateType, "GET") ? 0 : 1;
        panel->PostFields = tab.PostFields;
    }
    // Runs from the end so that taking a panel out does not shift those still to be checked. An
    // empty list of tabs removes every panel that is not the user's own.
    for (size_t i = panels.Count(); i-- > 0;) {
        const settings::TWebPanel& panel = *panels.At(i);
        if (panel.ISCustomWebPanel)
            continue;
        bool sent = std::any_of(tabs.begin(), tabs.end(), [&](const talvane::TWebTabRecord& t) { return t.Name == panel.Name; });
        if (!sent)
            panels.ExtractAt(i);
    }
}

} // namespace talvane::shell
