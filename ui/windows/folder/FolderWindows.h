// The folder windows (send a folder, receive one) and what they ask of the rest of the
// program: the main window plugs its client, its chat windows and the file choosers in once;
// an unset call does nothing (the choosers fall back to Qt's file dialog, opened without a
// loop of its own). Folder offers arrive here: each opens a receive window of its own. Main
// thread only.
#pragma once
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneColors.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

class QProgressBar;
class QWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::windows {

class TSendFolderForm;
class TReceiveFolderRequestForm;

struct TFolderWindowsHost {
    std::function<QWidget*()> MainWindow;
    // Opens the chat window of a login and brings it forward.
    std::function<void(const std::string& login)> OpenTalkingForm;
    // The folder and file choosers; unset: Qt's file dialog, opened with open().
    std::function<void(QWidget* owner, const QString& caption, std::function<void(const QString& folder)> answer)> ChooseFolder;
    std::function<void(QWidget* owner, const QString& caption, std::function<void(const QStringList& files)> answer)> ChooseFiles;
    // Whether the desktop shows tray icons (the main window's tray); unset: Qt's answer. A
    // window hidden with Hide waits behind its own tray icon; without a tray it is minimized.
    std::function<bool()> TrayAvailable;
};

TFolderWindowsHost& FolderWindowsHost();

// A text of a folder window's section in the main window's language file, unescaped.
std::string FolderText(const char* section, const std::string& key);
// Every key the folder windows read, by section (the shipped file must hold them).
std::vector<std::pair<std::string, std::vector<std::string>>> FolderTextKeys();

// A send window for the logins (the own login and logins the client does not know are left
// out), in front. The client must outlive the window (windows close at logout).
TSendFolderForm* ShowSendFolderForm(TTalvaneClient& client, const std::vector<std::string>& logins);
std::vector<TSendFolderForm*> SendFolderForms();

// The client's folder offer opens a receive window of its own (the same offer again brings its
// window forward; past TFolderOfferWindows::kMaxOpen open windows the offer is refused).
void FolderOfferArrived(TTalvaneClient& client, TFolderOffer offer);
// The sender withdrew an offer: its window says so.
void FolderOfferWithdrawn(TTalvaneClient& client, uint32_t folderId, const std::string& sender);
// The open receive windows, oldest first, and the offers counted as open.
std::vector<TReceiveFolderRequestForm*> ReceiveFolderForms();
size_t OpenFolderOffers();
// A receive window went.
void ReceiveFolderFormClosed(TReceiveFolderRequestForm* form);

// Logout: every folder window closes without asking (their transfers end, peers are told),
// waiting offers are dropped.
void CloseAllFolderWindows();
void ApplyFolderWindowsSkinColor(ui::TColor color);
void SetFolderWindowsSkinName(const std::string& skinName);

// The place of a new window of a cascade in the work area.
TFolderRect FolderWorkArea();

// A progress bar of the folder windows: named, without text, 14 pixels high, empty.
QProgressBar* FolderGauge(const char* name, QWidget* parent);
void SetFolderGauge(QProgressBar* gauge, const TGaugeValue& value);

} // namespace talvane::windows
