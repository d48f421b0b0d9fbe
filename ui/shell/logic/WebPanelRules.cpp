#include "ui/shell/logic/WebPanelRules.h"

#include "core/contacts/TalvaneLists.h"
#include "ui/shell/logic/TextFit.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvane::shell {

namespace {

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
        at = pos + what.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

int Number(const std::string& text)
{
    std::string t = TrimBlanks(text);
    int value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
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
    return FillPanelPlaceholders(address, panel, loginName, password);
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
    return { Number(size.substr(0, comma)), Number(size.substr(comma + 1)) };
}

void MergeWebTabs(settings::TWebPanelList& panels, const std::vector<talvane::TWebTabRecord>& tabs,
    const std::function<std::string(const talvane::TWebTabRecord&)>& localImage)
{
    for (const talvane::TWebTabRecord& tab : tabs) {
        settings::TWebPanel* panel = panels.Find(tab.Name);
        if (!panel) {
            auto fresh = std::make_unique<settings::TWebPanel>();
            fresh->Show = true;
            fresh->UserIMLoginName = true;
            fresh->UserIMPassword = true;
            panel = panels.Add(tab.Name, std::move(fresh));
        }
        panel->ISCustomWebPanel = false;
        panel->Name = tab.Name;
        panel->URL = tab.URL;
        panel->TabType = tab.TabType;
        panel->Size = tab.Size;
        panel->AutoExplorer = tab.AutoExplorer;
        panel->Image = localImage ? localImage(tab) : std::string();
        panel->NavigateType = talvane::SameText(tab.NavigateType, "GET") ? 0 : 1;
        panel->PostFields = tab.PostFields;
    }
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
