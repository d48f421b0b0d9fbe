// What the message windows ask of the rest of the program: the main window plugs its client,
// history, settings and other windows in once; an unset call does nothing. The work area the
// windows place themselves in can be fixed (tests, the gallery). Main thread only.
#pragma once
#include <QPoint>
#include <QRect>

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/windows/messages/logic/SystemMessageRules.h"

class QWidget;

namespace talvane {
class TTalvaneClient;
class TTalvaneUser;
}

namespace talvane::history {
class TTalvaneDBHistory;
}

namespace talvane::ui {
class TTalvaneSkinForm;
}

namespace talvane::windows {

// The program's own web view (the chat windows' view): page scripts off, every navigation
// refused and handed on as a link. Append adds one block of markup whose peer text the caller
// escaped, scrolled into view; Run runs a script of the program's own after the work before it
// and answers once it ran. Work waits until the view's document is ready.
struct TMessageWebView {
    QWidget* Widget = nullptr;   // a QWebEngineView, child of the parent given
    std::function<void(const std::string& html)> Append;
    std::function<void(const std::string& script, std::function<void()> done)> Run;
};
using TMakeMessageWebView = std::function<TMessageWebView(QWidget* parent,
    std::function<void(const std::string& url)> onLink, std::function<void(const QPoint& globalPos)> onContextMenu)>;

struct TMessageWindowsHost {
    std::function<TTalvaneClient*()> Client;
    std::function<history::TTalvaneDBHistory*()> History;
    // A user's record; unset: the client's (none while logged out).
    std::function<TTalvaneUser*(const std::string& login)> FindUser;
    // The main window: owner of the alerts and the short-message windows.
    std::function<QWidget*()> MainWindow;
    // The friend list of this login has been loaded (no alerts before).
    std::function<bool()> ContactListReady;
    // An address from a system message (details button or a link inside it).
    std::function<void(const std::string& url)> OpenURL;
    std::function<TLoginPlaceholders()> LoginPlaceholders;
    std::function<void(const std::string& login)> OpenTalkingForm;
    std::function<void(const std::string& login)> ShowUserInformation;
    // The per-user settings the windows read.
    std::function<bool()> AllowURL;
    std::function<bool()> CtrlEnterSendMessage;
    std::function<bool()> ShowGIFHeads;
    std::function<void(bool)> SetCtrlEnterSendMessage;
    std::function<bool()> AlwaysOnTop;
    // The user picker (it belongs to the contact windows), docked beside owner with preset
    // ticked (the own login may be ticked too); changed gets the ticked login names after every
    // change. The picker is a window of owner's and goes with it. None: no picker.
    using TPickedChanged = std::function<void(const std::vector<std::string>& logins)>;
    std::function<QWidget*(QWidget* owner, const std::vector<std::string>& preset, TPickedChanged changed)>
        OpenUserPicker;
    // Asks for a file to save into (proposed name given) and answers with it, or with nothing
    // when the user gave up. Unset: the file dialog.
    std::function<void(QWidget* owner, const std::string& proposed, std::function<void(const std::string&)> answer)>
        ChooseSaveFile;
    // The custom friend groups as the friends' pages show them (name, members' login names), in
    // their order; none while the pages hide them.
    std::function<std::vector<std::pair<std::string, std::vector<std::string>>>()> FriendGroups;
    // A stored message's text as markup: escaped, links when asked, faces as their pictures.
    // Unset: the text escaped, faces as a word.
    std::function<std::string(const std::string& text, bool links)> MessageTextToHtml;
    // The web view the windows show their own documents in. Unset: a plain text view.
    TMakeMessageWebView MakeWebView;
};

TMessageWindowsHost& MessageWindowsHost();
TTalvaneUser* FindMessageUser(const std::string& login);

// The primary screen's available area, or the one set.
QRect MessageWindowsWorkArea();
void SetMessageWindowsWorkArea(const QRect& area);   // an empty rect: the screen's again

// A new window takes the main window's skin (its own stays when that cannot be read) and
// colour, then its language file's texts.
void TakeMainFormLook(ui::TTalvaneSkinForm& form);
// The main window's language file.
std::string MainLanguageFile();
// A panel in the window's form colour.
void PaintPanel(QWidget* panel, const ui::TTalvaneSkinForm& form);

// A window's text from the language file's section, unescaped; the fallback only when the
// file lacks the key (the shipped file holds every key a window reads).
std::string WindowText(const std::string& languageFile, const std::string& section, const std::string& key,
    const std::string& fallback);

// A window's shipped texts (key, text): the fallback of a key, "" for one not listed, and the
// keys the window reads (its language-file test checks them).
using TShippedTexts = std::span<const std::pair<const char*, const char*>>;
const char* ShippedText(TShippedTexts texts, const char* key);
std::vector<std::string> ShippedTextKeys(TShippedTexts texts);

} // namespace talvane::windows
