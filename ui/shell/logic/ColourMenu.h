// The colour menu of the main window: the colour dialog's preset colours (the one in use
// marked and disabled), then "more colours" and the skins submenu, one entry per skin folder
// (the one in use marked and disabled). Plain lists; the window makes the menu entries.
// Main thread.
#pragma once
#include <string>
#include <vector>

namespace talvane::shell {

// A colour as the settings store it: the platform value 0x00BBGGRR.
using TColorValue = int;

// The colour dialog's custom colours, "ColorA=EADEBA" to "ColorP=FFFFFFFF" (slots N to P
// are empty: FFFFFFFF gives no entry).
const std::vector<std::string>& ColourDialogPresets();

struct TColourMenuEntry {
    std::string Caption;   // the StrColor text and the preset's index
    TColorValue Color = 0;
    bool Enabled = true;
    bool Checked = false;  // the colour in use: checked, disabled, without swatch
    bool Swatch = true;
};

// The preset entries in menu order.
std::vector<TColourMenuEntry> ColourMenuEntries(const std::string& strColorText, TColorValue uiMainColor);

struct TSkinMenuEntry {
    std::string Name;
    bool Enabled = true;
    bool Checked = false;
};

// The skin folders under skinsFolder in the order they are listed (by name).
std::vector<std::string> ListSkinFolders(const std::string& skinsFolder);
// The submenu in menu order: each listed folder goes to the top, so the list comes reversed.
std::vector<TSkinMenuEntry> SkinMenuEntries(const std::vector<std::string>& folders, const std::string& skinInUse);

} // namespace talvane::shell
