// What the download manager asks of the rest of the program, and how the rest reaches it.
// The main window plugs in the proxy once; an unset call takes the default. The manager
// lives in a tab of the main window's browser (the host's Show makes or selects that tab);
// without a host it is a window of its own. Main thread only.
#pragma once
#include <functional>
#include <string>

#include "platform/Http.h"

class QWidget;

namespace talvane::windows {

class TDownloadForm;

struct TDownloadHost {
    // Where the three files and the default categories' folders live (the program folder
    // unless set).
    std::function<std::string()> Folder;
    // The client's proxy for downloads (direct unless set).
    std::function<platform::HttpProxy()> Proxy;
    // Brings the manager up where it lives (a browser tab) and returns it; unset: a window of
    // its own.
    std::function<TDownloadForm*()> Show;
};

TDownloadHost& DownloadHost();
std::string DownloadFolder();

// Opens the manager (or brings the open one up) and returns it.
TDownloadForm* ShowDownloadForm();
// Makes the manager inside page (a browser tab's), freeing one still open elsewhere.
TDownloadForm* MakeDownloadFormIn(QWidget& page);
// The open manager, or null.
TDownloadForm* DownloadForm();
// A download link handed over (the browser's download links): the manager opens with the
// new-mission dialog for url, fromURL the page it came from ("" when none).
void HandOverDownload(const std::string& url, const std::string& fromURL);

} // namespace talvane::windows
