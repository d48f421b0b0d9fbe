/*
 * Builds the lists behind the colour and skin menus. ColourMenuEntries turns the fixed presets
 * into entries, while ListSkinFolders reads the folder names that SkinMenuEntries then turns into
 * entries. Both entry builders compare with the value in use to set the check mark, and when
 * nothing matches, no entry is checked.
 */
#include "ui/shell/logic/ColourMenu.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace talvane::shell {

const std::vector<std::string>& ColourDialogPresets()
{
    static const std::vector<std::string> presets { "ColorA=EADEBA", "ColorB=EFD0C1", "ColorC=D7C0A7",
        "ColorD=D7B3C4", "ColorE=E5A5DB", "ColorF=E9B1D4", "ColorG=A6DFAB", "ColorH=A5D1FF", "ColorI=A7C7DD",
        "ColorJ=A5C8CA", "ColorK=A7A7DF", "ColorL=BBCDA5", "ColorM=AAAAAA", "ColorN=FFFFFFFF", "ColorO=FFFFFFFF",
        "ColorP=FFFFFFFF" };
    return presets;
}

std::vector<TColourMenuEntry> ColourMenuEntries(const std::string& strColorText, TColorValue uiMainColor)
{
    const auto& presets = ColourDialogPresets();
    std::vector<TColourMenuEntry> entries;
    // From the last preset to the first, each inserted at the top: index order in the end.
    for (size_t i = presets.size(); i-- > 0;) {
        // The value starts after the seven characters of "ColorA=". Only six digits are taken, so
        // the eight F's of an empty slot also read as FFFFFF and are skipped.
        std::string hex = presets[i].size() >= 13 ? presets[i].substr(7, 6) : std::string();
        if (hex.size() != 6 || hex == "FFFFFF")
            continue;
        TColourMenuEntry e;
        // The digits are already in the stored order, blue first: EADEBA is blue EA, green DE, red
        // BA.
        e.Color = TColorValue(std::stoul(hex, nullptr, 16));
        // The number is the preset's place, counted from 0, not the entry's place in the menu: a
        // skipped preset would leave a gap.
        e.Caption = strColorText + std::to_string(i);
        e.Checked = e.Color == uiMainColor;
        e.Enabled = !e.Checked;
        e.Swatch = !e.Checked;
        entries.insert(entries.begin(), e);
    }
    return entries;
}

std::vector<std::string> ListSkinFolders(const std::string& skinsFolder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(skinsFolder.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // stat follows links, so a link to a folder is listed too. An entry that cannot be
        // examined is left out.
        if (stat((skinsFolder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting by bytes keeps the menu the same from one call to the
    // next.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<TSkinMenuEntry> SkinMenuEntries(const std::vector<std::string>& folders, const std::string& skinInUse)
{
    std::vector<TSkinMenuEntry> entries;
    for (const std::string& name : folders) {
        TSkinMenuEntry e { name, name != skinInUse, name == skinInUse };
        // Inserting at the front reverses the list: folders a, b, c give c, b, a.
        entries.insert(entries.begin(), e);
    }
    return entries;
}

} // namespace talvane::shell
