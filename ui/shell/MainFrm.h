// The main window: owner of the session (the client object), of the main window's settings,
// the unread queue, the tray icon, the hot keys, docking and the desktop's power events.
// Every other window reaches the client, the settings, the language texts, the interface
// colour and the unread queue through the global MainForm.
//
// Closing it hides it to the tray; Quit ends the program. Main thread only.
#pragma once
#include "ui/shell/logic/ColourMenu.h"
#include "ui/shell/logic/DockRules.h"
#include "ui/shell/logic/HotKeySlots.h"
#include "ui/shell/logic/LoginSession.h"
#include "ui/shell/logic/MainFormTexts.h"
#include "ui/shell/logic/PowerRules.h"
#include "ui/shell/logic/ServiceMessages.h"
#include "ui/shell/logic/SessionTeardown.h"
#include "ui/shell/logic/TrayController.h"
#include "ui/shell/logic/TurnSteps.h"

#include "store/settings/MainRecords.h"
#include "ui/conversation/logic/LatestContacts.h"
#include "ui/conversation/logic/UnreadQueue.h"
#include "store/settings/MainSettings.h"
#include "ui/controls/OncePerFrame.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QIcon;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QStackedWidget;
class QToolButton;

namespace talvane {
class TTalvaneClient;
class TTalvaneUser;
struct TWebTabRecord;
struct TSendFileRequestInfo;
}

namespace talvane::history {
class TTalvaneDBHistory;
}

namespace talvane::windows {
class TNetWorkDiskPage;
}

namespace talvane::ui {
class TTalvaneContacterListItem;
class TTalvaneContacterListView;
}

namespace platform {
class DeviceMonitor;
class IHotKeys;
}

namespace talvane::conversation {
class IChatHost;
class TMessageRouter;
}

namespace talvane::shell {

using talvane::TTalvaneClient;
using talvane::history::TTalvaneDBHistory;

class TAutomationRules;
class TContactPages;
class TLoginPanel;
class TLogindWatcher;
class TMailboxPanel;
class TMainChatHost;
class TOwnProfile;
class TQtTrayIcon;
class TBrowserTabs;
class TTabBrowser;
class TWebPanelPages;
class TWebPanelsStrip;

// What the program hands the main window (tests replace the desktop's parts).
struct TMainFormOptions {
    // Made by the main window when empty (the desktop's tray, X11 hot keys, logind, udev).
    std::unique_ptr<ITrayIcon> Tray;
    std::unique_ptr<platform::IHotKeys> HotKeys;
    bool DesktopHotKeys = true;   // without HotKeys given: grab keys on the X display
    bool WatchPower = true;
    bool WatchDevices = true;
    // Called when the program is to end (the hidden application form closes).
    std::function<void()> OnQuit;
};

class TMainForm : public talvane::ui::TTalvaneSkinForm {
    Q_OBJECT
    friend class TMainChatHost;

public:
    // Builds the window and runs its start-up (settings, language, colour, automatic login).
    // Throws what the client's settings or DefaultConfig.XML throw: the start then fails.
    explicit TMainForm(TMainFormOptions options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(talvane::ui::TColor color) override;

    // ---- what the other windows use ----
    TTalvaneClient& TalvaneClient() { return *client_; }
    const std::string& LanguageFile() const { return languageFile_; }
    talvane::ui::TColor UIMainColor() const { return uiMainColor_; }
    const TMainFormTexts& Texts() const { return texts_; }
    // Every settings file of the main window, read, kept and written by one object.
    talvane::settings::TMainSettings& Settings() { return *settings_; }
    talvane::settings::TDefaultConfig& DefaultConfig() { return settings_->Default; }
    talvane::conversation::TUnreadQueue& UnreadQueue() { return unreadQueue_; }
    history::TTalvaneDBHistory& DBHistory() { return *dbHistory_; }
    bool FriendListLoaded() const { return friendListLoaded_; }
    bool LoggedInAndConnected() const;
    // The skin name as dialogs take it: every "MainForm" removed, ignoring case.
    std::string DialogSkinName() const;

    void SaveDefaultConfig();            // errors are logged, not raised
    void SaveStyleConfig();
    void SaveMainFormBounds();           // geometry into DefaultConfig.XML
    void SetShowMainFormOnStart(bool value);
    void SetReadMessageHotKey(uint32_t key);
    void SetCopyScreenHotKey(uint32_t key);
    uint32_t ReadMessageHotKey() const { return readHotKey_ ? readHotKey_->Key() : 0; }
    uint32_t CopyScreenHotKey() const { return copyHotKey_ ? copyHotKey_->Key() : 0; }
    void UpdateDockState();
    void StylePopupMenu(QMenu* menu);
    void RefreshSessionControls();

    // ---- commands ----
    // actOpenMainForm. Without takeKeyboard it shows and raises the window but leaves the
    // keyboard with the window that has it (the user may be typing there).
    void OpenMainForm(bool takeKeyboard = true);
    // The automation's add-face: the dialog preset with the file; the box of success after it.
    void AddFaceForAutomation(const std::string& file, const std::string& added, const std::string& caption);
    void SessionEnding();                // the desktop session ends: log out when logged in
    void Quit();                         // actQuit
    void ToggleContactsPanel();
    void ToggleBrowserPanel();
    void SetBrowserPanelShown(bool show, bool resizeWindow);
    // The window's minimum grows to what its shown panels need.
    void FitMinimumToPanels();
    void SwitchBrowserLayout(int width, int height) {}
    void OpenMessagesManager();
    void ReadNewestUnread();             // tray double-click, its menu entry, the hot key
    // A new entry waits in the unread queue: the tray flashes; without a tray the main window's
    // taskbar entry flashes and the newest entry's window opens.
    void UnreadArrived();
    void ChooseColor(talvane::ui::TColor color);
    // actMoreColor: opens the colour dialog (or raises the one open); a colour chosen in it
    // goes to ChooseColor.
    void OpenColorDialog();
    QWidget* ColorDialog() const { return colorDialog_; }
    // False (and the previous skin kept) when the skin cannot be loaded.
    bool ChooseSkin(const std::string& name);
    void ToggleAlwaysOnTop();

    // ---- the slots the contact views and the login panel fill ----
    talvane::ui::TTalvanePageControl* WorkArea() const { return pgcMainWorkArea_; }
    QWidget* ContactsPage() const { return tsContacters_; }
    QWidget* LoginPanel() const { return pnlLogout_; }
    // Called once the post-login load is done (the contact views fill themselves here).
    std::function<void(TMainForm&)> OnFriendListLoaded;
    // The chat windows the tray, the hot key and the queue open; unset ones log "not built yet".
    struct TWindowOpeners {
        std::function<void(const std::string& login)> OpenTalkingForm;
        std::function<void(int32_t teamID)> OpenTeamTalkingForm;
        std::function<void(const std::string& login)> OpenSMSForm;
    } Windows;

    // ---- the session: login panel, own profile, presence (MainFormSession.cpp) ----
    TLoginPanel* LoginPanelWidget() const { return loginPanel_; }
    TOwnProfile* OwnProfileStrip() const { return ownProfile_; }
    // The profile strip, the tray picture and hint from the own user.
    void RefreshOwnProfile();
    // Checks the presence command that matches the own presence.
    void RefreshStateActions();
    void LogoutCommand();                // actLogout and actOffline
    // What the other parts of the window plug into the session; unset ones are skipped or
    // log "not built yet".
    struct TSessionHooks {
        // The hidden web-application browser and a new browser tab.
        std::function<void(const std::string& url)> LoadWebApplication;
        std::function<void(const std::string& url)> OpenURLInTab;
        std::function<void()> LoadLatestContacts;
        // Open chat windows (logout asks before closing them) and closing them all.
        std::function<int()> OpenChatWindowCount;
        std::function<void()> CloseAllChatWindows;
        // Asks each chat window to close (a window may ask the user and stay).
        std::function<void()> CloseChatWindows;
    } Session;
    // Steps run when a session ends in the window, each guarded; parts add their own.
    TGuardedSteps& SessionTeardown() { return teardown_; }
    TSessionSystemMessages& SessionSystemMessages() { return sessionSystemMessages_; }

    // ---- contact pages and chat windows (MainFormContacts.cpp, MainFormChat.cpp) ----
    TContactPages& ContactPages() const { return *contactPages_; }
    talvane::conversation::IChatHost& ChatHost();
    talvane::conversation::TMessageRouter& MessageRouter();
    // Team messages kept as a count only (teams whose alert type asks for that).
    talvane::conversation::TUnreadQueue& SilentTeamMessages();
    // The head-image flash of a contact's (or team's) row while its messages wait.
    void SetUserItemFlash(const std::string& login, bool on);
    void SetTeamItemFlash(int32_t teamID, bool on);
    QListWidget* RecentMessages() const { return recentMessages_; }
    // The event-log page: each system message as it arrived, newest last.
    QListWidget* EventLog() const { return eventLog_; }
    TSystemMessagePacer& SystemMessages() { return systemMessages_; }
    // The tray's picture while it flashes for the newest queue entry (the peer's head image
    // for a user's messages).
    QIcon UnreadTrayPicture(TTrayPicture picture) const;

    // ---- the browser area and the web panels (MainFormWeb.cpp) ----
    // Shows an http, https or blank address in the browser tabs; kind -1 the selected tab, -2
    // the first tab when there are two or more, anything else a new tab. Null when refused.
    TTabBrowser* OpenURLInTab(const std::string& url, int kind, bool select = true);
    void LoadWebPanels();
    void SaveWebPanels();
    void BuildWebPanelTabs();
    TBrowserTabs* BrowserTabs() const { return browserTabs_; }
    TWebPanelPages* WebPanelPages() const { return webPanelPages_; }
    // The mail button and the mailbox count of the top band (MainFormMailbox.cpp).
    TMailboxPanel* Mailbox() const { return mailbox_; }
    TWebPanelsStrip* WebPanelsStrip() const { return webPanelsStrip_; }
    // The server's advertisement and search box (also after the friend list arrived).
    void TalvaneClientReceivedAdversement();

    // ---- state for tests and the gallery ----
    const TDocking& Docking() const { return docking_; }
    TTrayController& Tray() { return *trayController_; }
    ITrayIcon& TrayIcon() { return *tray_; }
    QMenu* ColourMenu() const { return ppColor_; }
    QMenu* TrayMenu() const { return ppTray_; }
    bool ClosedToTray() const { return closedToTray_; }
    QAction* Action(const char* name) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildLayout();
    void BuildActions();
    void BuildMenus();
    void BindClient();                   // MainFormSession.cpp
    void BuildSession();                 // MainFormSession.cpp
    void ApplySessionControls();
    void LoginSucceeded();
    void TearDownSession();
    void LoadSessionLanguage(const std::string& fileName);
    void OpenSessionAddress(const std::string& address, const std::function<void(const std::string&)>& open,
        const char* part);
    void StartShell();
    // Quit's steps after the question: the chat windows close (each may ask), then the logout
    // and the end of the program.
    void QuitClosingChatWindows();
    void FinishQuit(bool logout);
    void LoadProgramSettings();
    void ApplyDefaultConfig();
    void RebuildColourMenu();
    void PostLoginLoad();
    void PostLoginSettings();
    void PostLoginContacts();
    void PostLoginRest();
    // Contact pages and chat windows (MainFormContacts.cpp, MainFormChat.cpp).
    void CreateContactPages();
    void ShowContactPages();
    // The latest-contacts page: filled from the history at login, then each sender of the
    // session moved to its top, on a later turn for all who wrote meanwhile.
    void LoadLatestContacts();
    void NoteLatestContact(const std::string& login);
    void ApplyLatestContactNotes();
    void RefreshPageCounters();
    // The sender of a message who is on no list becomes a stranger (the strangers page shows it).
    void AddStranger(const std::string& login);
    // Where a chat or team window shows the user: one log line with the user's presence and
    // what each place (the contact row, the windows) shows, each time that changes.
    void LogPresenceShown(const std::string& login);
    talvane::ui::TTalvaneContacterListView* LatestContacts();
    talvane::ui::TTalvaneContacterListItem* FillLatestContact(talvane::TTalvaneUser& user);
    // The server's messages, short messages, the own user's settings and a peer's face
    // requests (MainFormEvents.cpp).
    void BindServiceEvents();
    // The message windows' host and the routes into them (MainFormMessages.cpp).
    void BindMessageWindows();
    // The contact windows' host and the routes into them (MainFormContactWindows.cpp).
    void BindContactWindows();
    // The browser windows' host and the browser tool bar's routes (MainFormBrowserWindows.cpp).
    void BindBrowserWindows();
    void CloseContactWindows();
    // The account windows' host (MainFormAccountWindows.cpp).
    void BindAccountWindows();
    void BindMailbox();
    // The face windows' host and the routes into them (MainFormFaceWindows.cpp).
    void BindFaceWindows();
    // The capture window and background picker's host, and the capture from the main window (MainFormCaptureWindows.cpp).
    void BindCaptureWindows();
    void CaptureScreen();
    // The folder windows' host and the routes into them (MainFormFolderWindows.cpp).
    void BindFolderWindows();
    // The network-disk page in its tab and the routes into it (MainFormDiskWindows.cpp).
    void BindDiskWindows();
    // The network-disk page, made on first need.
    talvane::windows::TNetWorkDiskPage& NetWorkDiskPage();
    // The options window's host and the moments its pages are refilled (MainFormOptionsWindows.cpp).
    void BindOptionsWindows();
    // The friend or join request that is the newest entry of the unread queue.
    void OpenQueuedRequest();
    void ShowQueuedSystemMessage(const talvane::TTalvaneSystemMessage& message);
    void ApplySystemMessageSettings();
    void AddSystemMessageItem(const TSystemMessageRef& message);
    void QueueSystemMessage(const TSystemMessageRef& message);
    void ReceivedShortMessage(const std::string& sender, const std::string& content, double sendTime);
    void AnswerFaceRequest(const std::string& login, const std::string& faceId);
    void TakeOfferedFace(const talvane::TSendFileRequestInfo& offer);
    void CreateChatHost();
    void ChatSessionChanged();
    void ApplyChatSettings();
    void ReleaseContactsAndChat();
    void OpenForDispatch(const TTrayDispatch& dispatch);
    void DockingTimer();
    void ApplyRect(const TRect& rect);
    TDockGeometry DockGeometry() const;
    TRect WindowRect() const;
    void HotKeyPressed(int id);
    void ReportHotKeyChange(THotKeyChange change, uint32_t key, bool save);
    void SaveHotKeyConfig();
    void DevicesChanged();
    QAction* MakeAction(const char* name, const QString& caption, std::function<void()> run, bool checkable = false);
    // The web side (MainFormWeb.cpp).
    void BuildWebParts();
    void LoadSearchEngineMenu();
    void TalvaneClientGetWebTabs(const std::vector<talvane::TWebTabRecord>& tabs);

    TMainFormOptions options_;
    std::unique_ptr<TTalvaneClient> client_;
    QPointer<QWidget> colorDialog_;
    std::unique_ptr<history::TTalvaneDBHistory> dbHistory_;
    std::string languageFile_;
    talvane::ui::TColor uiMainColor_ = talvane::settings::kDefaultUIMainColor;
    TMainFormTexts texts_;
    std::unique_ptr<talvane::settings::TMainSettings> settings_;
    talvane::conversation::TUnreadQueue unreadQueue_;
    // The tray flashes its picture several times a second: each is read from disk once (a
    // head image by its content's hash, so a new head image is a new entry).
    mutable std::map<std::string, QIcon> trayPictures_;
    std::map<std::string, std::string> presenceShown_;   // upper-cased login -> its last presence line
    bool friendListLoaded_ = false;
    bool closedToTray_ = false;
    bool quitting_ = false;
    bool shownOnce_ = false;
    bool paintedOnce_ = false;
    bool noTrayTold_ = false;
    // The pages a login opens by itself (the home page's tab, the automatic web panel), by
    // "what:login": once per program run, so a relogin or a reconnection finds the tabs and
    // the browser area as the user left them.
    std::set<std::string> sessionPagesOpened_;
    bool FirstOpeningOf(const std::string& what);
    // The tab the last login's home page opened in: another user's login shows its home page
    // there while the tab is open, so logins never pile home pages up.
    QPointer<TTabBrowser> homePageTab_;
    bool inPaletteChange_ = false;

    // Shell
    TDocking docking_;
    QTimer timerForHideMainForm_, timerForShowMainForm_, timerForCheckDblClick_, timerForFlashTrayIcon_,
        timerForLogining_;
    std::unique_ptr<ITrayIcon> tray_;
    TQtTrayIcon* qtTray_ = nullptr;   // tray_ when it is the desktop's
    std::unique_ptr<TTrayController> trayController_;
    std::unique_ptr<platform::IHotKeys> hotKeys_;
    std::unique_ptr<THotKeySlot> readHotKey_;
    std::unique_ptr<THotKeySlot> copyHotKey_;
    TPowerRules power_;
    std::unique_ptr<TLogindWatcher> logind_;
    std::unique_ptr<platform::DeviceMonitor> devices_;
    QTimer deviceSettle_;
    int logingFrame_ = 0;

    // Layout
    QFrame* pnlMenu_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QFrame* pnlAll_ = nullptr;
    QFrame* pnlWorkArea_ = nullptr;
    QFrame* pnlForIM_ = nullptr;
    QFrame* pnlTop_ = nullptr;
    QFrame* pnlClient_ = nullptr;
    QStackedWidget* clientStack_ = nullptr;
    talvane::ui::TTalvanePageControl* pgcMainWorkArea_ = nullptr;
    talvane::ui::TTalvaneTabSheet* tsContacters_ = nullptr;
    talvane::ui::TTalvaneTabSheet* tsSysMsg_ = nullptr;
    talvane::ui::TTalvaneTabSheet* tsNewMessages_ = nullptr;
    talvane::ui::TTalvaneTabSheet* tsNetWorkDisk_ = nullptr;
    talvane::windows::TNetWorkDiskPage* netWorkDiskPage_ = nullptr;
    QFrame* pnlLogout_ = nullptr;
    QFrame* pnlSplit_ = nullptr;
    QToolButton* sibLeftButtonOpen_ = nullptr;
    QToolButton* sibLeftButtonClose_ = nullptr;
    QFrame* pnlMiddleRight_ = nullptr;
    QFrame* pnlSplitRight_ = nullptr;
    QToolButton* sibRightButtonOpen_ = nullptr;
    QToolButton* sibRightButtonClose_ = nullptr;
    int browserWidth_ = 0;   // the browser area's remembered width (0: none yet)
    int splitDragX_ = -1;    // where a drag of the splitter strip started (-1: none)
    int splitStartWidth_ = 0;

    // Menus
    QMenu* miFile_ = nullptr;
    QMenu* miView_ = nullptr;
    QMenu* miTool_ = nullptr;
    QMenu* miHelp_ = nullptr;
    QMenu* miMyState_ = nullptr;
    QMenu* ppColor_ = nullptr;
    QMenu* miSkins_ = nullptr;
    QMenu* ppTray_ = nullptr;
    QMenu* ppPresence_ = nullptr;
    QMenu* ppSearchEngine_ = nullptr;

    // Session
    std::unique_ptr<ILoginSession> loginSession_;
    TLoginPanel* loginPanel_ = nullptr;
    TOwnProfile* ownProfile_ = nullptr;
    TGuardedSteps teardown_;
    // The post-login load, a part a turn (see PostLoginLoad).
    TTurnSteps postLogin_ { "the post-login load" };
    // What the login's own turn leaves to a later one (the web application's browser).
    TTurnSteps loginSteps_ { "the login" };
    TSessionSystemMessages sessionSystemMessages_;
    bool reconnecting_ = false;
    bool loginPanelShown_ = false;

    // Contact pages (a child of the friends tab) and the chat windows' host.
    TContactPages* contactPages_ = nullptr;
    std::unique_ptr<TMainChatHost> chatHost_;
    QListWidget* recentMessages_ = nullptr;
    QListWidget* eventLog_ = nullptr;
    TSystemMessagePacer systemMessages_;
    QTimer timerForShowSystemMessage_;
    std::string latestsLogin_;   // whose contacts the latest-contacts page holds
    talvane::conversation::TLatestContactNotes latestNotes_;
    std::string latestNotesLogin_;   // the account the notes were made for
    talvane::ui::TOncePerFrame countersUpdate_ { [this] { RefreshPageCounters(); } };

    // The web side
    TBrowserTabs* browserTabs_ = nullptr;
    TWebPanelPages* webPanelPages_ = nullptr;
    TMailboxPanel* mailbox_ = nullptr;
    TWebPanelsStrip* webPanelsStrip_ = nullptr;
};

// The automation object's rules acting on the main window of the moment (none while the
// program still waits after an OSBOOT start).
void BindAutomationRules(TAutomationRules& rules, const std::string& languageFile);

// The one main window; null before it is made and after it is gone.
extern TMainForm* MainForm;

} // namespace talvane::shell
