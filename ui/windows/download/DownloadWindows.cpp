/*
 * Keeps track of one download manager and decides where it opens. The host's Show is tried first;
 * if it is unset or gives null, a window of its own is made or raised. The pointer is a QPointer,
 * so it turns null once the form is destroyed and the next show builds a new one.
 */
#include "ui/windows/download/DownloadWindows.h"

#include "core/session/TalvaneClient.h"
#include "ui/windows/download/DownloadFrm.h"

#include <QPointer>

namespace talvane::windows {

namespace {
QPointer<TDownloadForm> g_downloadForm;
}

TDownloadHost& DownloadHost()
{
    static TDownloadHost host;
    return host;
}

std::string DownloadFolder()
{
    return DownloadHost().Folder ? DownloadHost().Folder() : GetProgramFolder();
}

TDownloadForm* ShowDownloadForm()
{
    if (DownloadHost().Show)
        if (TDownloadForm* shown = DownloadHost().Show())
            return shown;
    if (!g_downloadForm)
        g_downloadForm = new TDownloadForm(DownloadFolder());
    g_downloadForm->show();
    g_downloadForm->raise();
    g_downloadForm->activateWindow();
    return g_downloadForm;
}

TDownloadForm* MakeDownloadFormIn(QWidget& page)
{
    // The old form goes before its successor is made; deleting null is harmless when none is open.
    delete g_downloadForm.data();
    g_downloadForm = new TDownloadForm(DownloadFolder());
    g_downloadForm->EmbedIn(page);
    g_downloadForm->show();
    return g_downloadForm;
}

TDownloadForm* DownloadForm() { return g_downloadForm; }

void HandOverDownload(const std::string& url, const std::string& fromURL)
{
    ShowDownloadForm()->NewMission(url, fromURL);
}

} // namespace talvane::windows
