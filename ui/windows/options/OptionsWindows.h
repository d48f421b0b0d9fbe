// What the options window asks of the rest of the program: the main window plugs in its
// client, its settings and the side effects of a few values (hot keys, docking, the stay-on-top
// toggle, the chat windows' send key, the web tabs) once; an unset call does nothing.
// One options window at a time. Main thread only.
#pragma once
#include <functional>
#include <string>

#include "ui/windows/options/logic/OptionsValues.h"

class QWidget;

namespace talvane::windows {

class TOptionsForm;

struct TOptionsWindowsHost {
    std::function<TTalvaneClient*()> Client;
    std::function<settings::TMainSettings*()> Settings;
    std::function<QWidget*()> MainWindow;
    // The window's side effects of a saved value.
    options::TOptionsHost Effects;
    // The program's title (the autostart and start-up check boxes name it).
    std::function<std::string()> ApplicationTitle;
    // The main window's stay-on-top while the options window is up (off) and after (its setting).
    std::function<void(bool onTop)> MainWindowOnTop;
    // Overrides the client's session test (the gallery shows the pages of a session).
    std::function<bool()> LoggedIn;
};

TOptionsWindowsHost& OptionsWindowsHost();

// Opens the options window at that page; does nothing while one is open (the open one keeps
// its page). startPage: 0 personal, 6 connection, 11 business trip...
TOptionsForm* ShowOptionsForm(int startPage = 0);
// The open options window, or null.
TOptionsForm* OptionsForm();
// Refills the open window's pages (after a login state change, the business-trip answer,
// the own information); unsaved edits are dropped.
void ReloadOptionsForm();
// Closes it (logout, program end).
void CloseOptionsForm();

// A chosen head picture as it is uploaded: a GIF as it is; any other picture with both sides
// above 96 pixels cut to its centred square, then scaled to 96 x 96 and written as a JPEG of
// quality 80 into tempFolder. Throws std::runtime_error when the picture cannot be read or
// the JPEG written. Returns the file to upload.
std::string PrepareHeadImageFile(const std::string& chosen, const std::string& tempFolder);

} // namespace talvane::windows
