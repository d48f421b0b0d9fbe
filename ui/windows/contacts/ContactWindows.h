// What the contact windows (user picker, add-user, add-friend, user information, user
// search, incoming requests, the team windows, the group manager, registration) ask of the rest of the program: the main window plugs its
// client, custom groups and web server in once; an unset call does nothing. They share the
// message windows' look, texts and work area. Main thread only.
#pragma once
#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ui/windows/contacts/logic/ContactWindowRules.h"
#include "ui/windows/contacts/logic/UserPickerRules.h"

class QLabel;
class QWidget;

namespace talvane {
class TTalvaneClient;
class TTalvaneUser;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

struct TContactWindowsHost {
    std::function<TTalvaneClient*()> Client;
    // A user's record; unset: the one the client holds (none while logged out; none is made).
    std::function<TTalvaneUser*(const std::string& login)> FindUser;
    // The main window shows the custom groups, and which they are.
    std::function<bool()> ShowGroups;
    std::function<std::vector<TPickerGroup>()> Groups;
    // The operator's web server of the user pages (http or https).
    std::function<std::string()> OperatorWebServer;
    // The main window (owner of the request windows).
    std::function<QWidget*()> MainWindow;
    // The group manager's new list: the main window rebuilds its group views and writes
    // the groups file.
    std::function<void(const std::vector<TPickerGroup>& groups)> SetGroups;
    // The registration window's ways out: the update window with the server's message, the
    // network settings, and the main window's login controls after it went.
    std::function<void(const std::string& message)> OpenUpdateWindow;
    std::function<void()> OpenNetworkSettings;
    std::function<void()> LoginStateChanged;
};

TContactWindowsHost& ContactWindowsHost();
TTalvaneClient* ContactClient();
TTalvaneUser* FindContactUser(const std::string& login);

// The picker's view of the client's contacts: friends (or the organisation), groups, the
// own login and the main window's captions.
TPickerSource PickerSourceOf(TTalvaneClient& client);

// The contact pictures: 0 offline head, 1 online, 2 away, 3 open folder, 4 closed folder.
const std::vector<QImage>& ContactImages();

// A head image from a file a peer or the server supplied: at most kMaxHeadImageFileBytes on
// disk and kMaxHeadImageSide pixels a side (checked before the pixels are decoded), the first
// frame only, scaled into side x side. A null image for anything else.
inline constexpr qint64 kMaxHeadImageFileBytes = 1024 * 1024;
inline constexpr int kMaxHeadImageSide = 1024;
QImage LoadHeadImageSafely(const std::string& fileName, int side);
// The program's default head picture of that side.
QImage DefaultHeadImage(int side);

// A label that shows what it is given as text, never as markup (names and notes come from
// peers and the server).
QLabel* PlainLabel(const QString& text, QWidget* parent);

// [TMainForm] texts the contact windows share (the hint caption, the category names).
std::string MainFormText(const std::string& key, const std::string& fallback);
// The hint caption and an information box with the text (a refusal of the client).
void ShowContactHint(QWidget* owner, const std::string& text);

// The place of a window of a cascade, in the work area.
TPlaceRect ContactWorkArea();
// Moves a window to the middle of the work area.
void CentreInWorkArea(QWidget& window);
// A skinned push button of the contact windows: named, captioned, 23 pixels high.
ui::TTalvaneButton* ContactButton(const char* name, const char* caption, QWidget* parent, int width = 75);

} // namespace talvane::windows
