#include "ui/controls/TalvaneOpener.h"

#include "ui/controls/TalvaneUIShared.h"

#include "platform/Log.h"

#include <QDesktopServices>

namespace talvane::ui {

namespace {

TAddressOpener& Opener()
{
    static TAddressOpener opener;
    return opener;
}

} // namespace

bool IsOpenableAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

bool OpenAddress(const QString& address)
{
    AssertUiThread();
    const QUrl url(address, QUrl::TolerantMode);
    if (!IsOpenableAddress(url)) {
        platform::Log(platform::LogLevel::Warning, "open", "refused to open an address of scheme \"" +
            url.scheme().left(20).toStdString() + "\"");
        return false;
    }
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void SetAddressOpener(TAddressOpener opener)
{
    Opener() = std::move(opener);
}

} // namespace talvane::ui
