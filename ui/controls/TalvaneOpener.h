// The one way the controls open an address: through the desktop, for http, https and mailto
// addresses only (anything else is refused and logged). Tests put their own opener in its
// place. Main thread only.
#pragma once
#include <QString>
#include <QUrl>

#include <functional>

namespace talvane::ui {

// Returns whether the address was handed on.
bool OpenAddress(const QString& address);
bool IsOpenableAddress(const QUrl& url);
// Shows a local folder in the desktop's file manager (as a file: address through the same
// opener); false when the path is no folder.
bool OpenFolder(const QString& path);

using TAddressOpener = std::function<bool(const QUrl& url)>;
// Replaces the desktop (an empty function restores it). Only openable addresses and
// existing folders reach it.
void SetAddressOpener(TAddressOpener opener);

} // namespace talvane::ui
