// WebPanels.XML (per user): the web panel tabs. Six texts of each panel are stored with the
// DES hex cipher under a key made from the user's login name. Main thread.
#pragma once
#include <string>

#include "store/settings/SettingsFile.h"
#include "core/contacts/TalvaneLists.h"

namespace talvane::settings {

inline constexpr const char* kWebPanelsFile = "WebPanels.XML";

struct TWebPanel {
    bool ISCustomWebPanel = false;   // made by the user, not sent by the server
    std::string Name;
    std::string URL;
    std::string Image;               // picture file
    int NavigateType = 0;            // 0 GET, 1 POST
    std::string PostFields;
    bool UserIMLoginName = false;    // the own login name and password are used for the panel
    bool UserIMPassword = false;
    std::string CustomLoginName;
    std::string CustomPassword;
    std::string TabType = "1";
    std::string Size = "0,0";        // two numbers separated by a comma
    bool AutoExplorer = false;       // open in the outside browser
    bool Show = true;
    bool operator==(const TWebPanel&) const = default;
};
// Keyed by panel name, in file order.
using TWebPanelList = TOwnedList<TWebPanel>;

// Never throws. A missing file is created empty; a panel that cannot be read is left out
// and reported, the others load; a file that cannot be read is kept as .bak.
void LoadWebPanels(const TSettingsFolders& folders, const std::string& loginName, TWebPanelList& panels,
    TLoadReport& report);
// Rewrites the file from the list. False (reported) when it could not be saved.
bool SaveWebPanels(const TSettingsFolders& folders, const std::string& loginName, const TWebPanelList& panels);

} // namespace talvane::settings
