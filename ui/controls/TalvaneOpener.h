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
// Shows a local file or folder selected in the desktop's file manager (ShowItems of
// org.freedesktop.FileManager1 on the session bus, asked without waiting); where no file
// manager answers, the folder holding it opens as OpenFolder does. false when nothing is there.
bool ShowInFolder(const QString& path);
// The named Qt D-Bus connection the file manager is asked on; empty: the session bus.
void SetFileManagerBus(const QString& connectionName);
// Opens a local regular file with the desktop's program for its kind (a received file the
// user asked to open); false when the path is no regular file.
bool OpenLocalFile(const QString& path);
// Opens the help pages in the desktop's browser (every Help menu and the login panel's link).
void OpenHelpPage();

using TAddressOpener = std::function<bool(const QUrl& url)>;
// Replaces the desktop (an empty function restores it). Only openable addresses, existing
// folders and files asked for by OpenLocalFile reach it.
void SetAddressOpener(TAddressOpener opener);

} // namespace talvane::ui
