/*
 * Turns a stored web panel into the state of an editor dialog and back, and edits the panel list,
 * all without window code. EditorStateOf fills the state, WebTabProblem names what still stops OK,
 * and ApplyEditorState or NewWebTab write the state into a panel. Writing does not run the checks,
 * so a caller that wants them calls WebTabProblem first. The functions share no state: they work
 * on their arguments, and the two list functions change the vector in place.
 */
#include "ui/windows/options/logic/WebTabEditorRules.h"

#include <algorithm>

namespace talvane::windows::options {

namespace {

std::string WebTabTrim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Text of blanks alone must leave here: substr throws when its start is npos.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool CustomLoginNameEnabled(TWebTabLogin login)
{
    return login == TWebTabLogin::CustomLoginCustomPassword;
}

bool CustomPasswordEnabled(TWebTabLogin login)
{
    return login != TWebTabLogin::OwnLoginOwnPassword;
}

bool PostFieldsEnabled(const TWebTabEditorState& state)
{
    return state.Post && !state.ServerPanel;
}

std::string WebTabProblem(const TWebTabEditorState& s)
{
    if (WebTabTrim(s.Name).empty())
        return "StrPlaseWriteWebTabName";
    if (WebTabTrim(s.URL).empty())
        return "StrPlaseWriteWebTabUrl";
    // A server panel's picture comes with it: the list is disabled.
    if (!s.ServerPanel && s.Picture.empty())
        return "StrPlaseSelectWebTabImage";
    // A server panel passes without fields, since its list is disabled and the user could not add
    // any.
    if (PostFieldsEnabled(s) && s.Fields.empty())
        return "StrPlaceWitePostFieldInfo";
    if (CustomLoginNameEnabled(s.Login) && WebTabTrim(s.CustomLoginName).empty())
        return "StrPlaceWiteCuUserName";
    if (CustomPasswordEnabled(s.Login) && WebTabTrim(s.CustomPassword).empty())
        return "StrPlaceWiteCuPassword";
    return std::string();
}

std::optional<std::pair<std::string, std::string>> ParsePostFieldEntry(const std::string& typed)
{
    std::string text = WebTabTrim(typed);
    size_t equals = text.find('=');
    // "a=b" passes; "a" and "a=b=c" do not. A lone "=" passes too, as an empty name with an empty
    // value.
    if (text.empty() || equals == std::string::npos || text.find('=', equals + 1) != std::string::npos)
        return std::nullopt;
    // The fields are stored joined with "," and split again when read.
    if (text.find(',') != std::string::npos)
        return std::nullopt;
    return std::make_pair(text.substr(0, equals), text.substr(equals + 1));
}

TWebTabEditorState EditorStateOf(const settings::TWebPanel& panel)
{
    TWebTabEditorState s;
    s.ServerPanel = !panel.ISCustomWebPanel;
    s.Name = panel.Name;
    s.URL = panel.URL;
    // Any stored type but "0" and "1" shows as the third entry.
    s.TabTypeIndex = panel.TabType == "0" ? 0 : panel.TabType == "1" ? 1 : 2;
    s.ShowIndex = panel.Show ? 0 : 1;
    s.Post = panel.NavigateType != 0;
    s.Picture = panel.Image;
    // Two flags give four cases but there are three choices: a custom name with the own password
    // shows as custom for both.
    s.Login = panel.UserIMLoginName && panel.UserIMPassword ? TWebTabLogin::OwnLoginOwnPassword
        : panel.UserIMLoginName                             ? TWebTabLogin::OwnLoginCustomPassword
                                                            : TWebTabLogin::CustomLoginCustomPassword;
    s.CustomLoginName = panel.CustomLoginName;
    s.CustomPassword = panel.CustomPassword;
    size_t at = 0;
    const std::string& fields = panel.PostFields;
    // One piece per turn: "a=1,b" gives the rows (a, 1) and (b, empty). A trailing comma adds no
    // row.
    while (s.Post && at < fields.size()) {
        size_t comma = fields.find(',', at);
        std::string piece = fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? fields.size() : comma + 1;
        size_t equals = piece.find('=');
        if (equals == std::string::npos)
            s.Fields.emplace_back(piece, std::string());
        else
            s.Fields.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
    }
    return s;
}

std::string JoinPostFields(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each row adds at least "=", so out is empty only before the first one.
        if (!out.empty())
            out += ',';
        out += name + "=" + value;
    }
    return out;
}

void ApplyEditorState(const TWebTabEditorState& s, settings::TWebPanel& panel)
{
    // The rules that enable the edits also set the flags, so what was checked matches what is
    // stored.
    panel.UserIMLoginName = !CustomLoginNameEnabled(s.Login);
    panel.UserIMPassword = !CustomPasswordEnabled(s.Login);
    // Stored untrimmed, unlike the name and address: WebTabProblem trims only to test for
    // emptiness.
    panel.CustomLoginName = CutToCharacters(s.CustomLoginName, kWebTabLoginLimit);
    panel.CustomPassword = CutToCharacters(s.CustomPassword, kWebTabLoginLimit);
    panel.Show = s.ShowIndex == 0;
    if (!panel.ISCustomWebPanel)
        return;
    // An index outside the list is pulled in: -1 is stored as "0", 7 as "2".
    panel.TabType = std::to_string(std::clamp(s.TabTypeIndex, 0, 2));
    panel.Name = CutToCharacters(WebTabTrim(s.Name), kWebTabNameLimit);
    panel.URL = CutToCharacters(WebTabTrim(s.URL), kWebTabAddressLimit);
    panel.NavigateType = s.Post ? 1 : 0;
    panel.Image = s.Picture;
    // Kept for a GET panel too: switching back to POST finds them.
    panel.PostFields = JoinPostFields(s.Fields);
}

settings::TWebPanel NewWebTab(const TWebTabEditorState& state)
{
    settings::TWebPanel panel;
    // Must come before ApplyEditorState, which returns early for a panel without this flag and
    // would leave name and address unset.
    panel.ISCustomWebPanel = true;
    ApplyEditorState(state, panel);
    return panel;
}

bool RemoveWebTab(std::vector<settings::TWebPanel>& panels, size_t index)
{
    if (index >= panels.size() || !panels[index].ISCustomWebPanel)
        return false;
    panels.erase(panels.begin() + std::ptrdiff_t(index));
    return true;
}

bool MoveWebTab(std::vector<settings::TWebPanel>& panels, size_t index, int delta)
{
    // Signed, so index 0 with delta -1 gives -1 and is refused instead of wrapping round.
    const long long to = static_cast<long long>(index) + delta;
    if (index >= panels.size() || delta == 0 || to < 0 || to >= static_cast<long long>(panels.size()))
        return false;
    // The two panels trade places; with a delta beyond one step, those between them stay put.
    std::swap(panels[index], panels[size_t(to)]);
    return true;
}

std::string CutToCharacters(const std::string& text, int limit)
{
    size_t at = 0;
    for (int n = 0; at < text.size() && n < limit; ++n) {
        ++at;
        // Bytes of the form 10xxxxxx continue a UTF-8 character: with limit 1, "éa" keeps both
        // bytes of "é".
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

} // namespace talvane::windows::options
