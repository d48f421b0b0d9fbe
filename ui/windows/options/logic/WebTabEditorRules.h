// The web-tab editor's rules without its window: what the dialog holds, which controls it
// enables, the checks of OK in their order, a POST field as typed, and the panel it makes or
// changes; and the web-tab list's own rules (limits, removal, order).
// Any thread.
#pragma once
#include "store/settings/WebPanels.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvane::windows::options {

// Characters (not bytes) the edits take.
inline constexpr int kWebTabNameLimit = 50;
inline constexpr int kWebTabAddressLimit = 200;
inline constexpr int kWebTabLoginLimit = 50;

enum class TWebTabLogin { OwnLoginOwnPassword, OwnLoginCustomPassword, CustomLoginCustomPassword };

struct TWebTabEditorState {
    bool ServerPanel = false;       // name, address, type, method, fields and picture stay fixed
    std::string Name, URL;
    int TabTypeIndex = 0;           // the list's index is the stored type ("0", "1", "2")
    int ShowIndex = 0;              // 0 shown, 1 hidden
    bool Post = false;
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Picture;            // the current picture entry's file; "" none
    TWebTabLogin Login = TWebTabLogin::OwnLoginOwnPassword;
    std::string CustomLoginName, CustomPassword;
};

bool CustomLoginNameEnabled(TWebTabLogin login);
bool CustomPasswordEnabled(TWebTabLogin login);
// The field list and its buttons.
bool PostFieldsEnabled(const TWebTabEditorState& state);

// The language key of the first check OK fails (name, address, picture, fields, custom login
// name, custom password), or "" when the dialog may close.
std::string WebTabProblem(const TWebTabEditorState& state);

// "name=value" as typed (trimmed): exactly one "=" gives the row, anything else nothing.
std::optional<std::pair<std::string, std::string>> ParsePostFieldEntry(const std::string& typed);

// The dialog filled from a panel (rows from its fields: a piece without "=" is a name with an
// empty value), and the panel after OK: a server panel takes only the login and whether it
// is shown. A new panel is the user's own.
TWebTabEditorState EditorStateOf(const settings::TWebPanel& panel);
void ApplyEditorState(const TWebTabEditorState& state, settings::TWebPanel& panel);
settings::TWebPanel NewWebTab(const TWebTabEditorState& state);
std::string JoinPostFields(const std::vector<std::pair<std::string, std::string>>& fields);

// The list: the server's panels cannot be removed; moving keeps within the list. Both
// answer whether anything changed.
bool RemoveWebTab(std::vector<settings::TWebPanel>& panels, size_t index);
bool MoveWebTab(std::vector<settings::TWebPanel>& panels, size_t index, int delta);
// Text cut to at most limit characters (UTF-8, never inside a character).
std::string CutToCharacters(const std::string& text, int limit);

} // namespace talvane::windows::options
