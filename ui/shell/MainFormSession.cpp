// The main window's session: the login panel and the own profile strip plugged in, the
// client's session events, the one refresh that brings the window into line with the
// session, the post-login load, the presence commands and the automation object's rules.
#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/shell/MainFrm.h"
#include "ui/windows/options/OptionsWindows.h"

#include "ui/shell/logic/AutomationRules.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/shell/ContactPages.h"
#include "ui/shell/logic/CacheFolder.h"
#include "ui/shell/LoginPanel.h"
#include "ui/shell/MailboxPanel.h"
#include "ui/shell/logic/LoginSession.h"
#include "ui/shell/MainFormSteps.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/shell/OwnProfile.h"
#include "ui/shell/logic/TextFit.h"
#include "ui/shell/logic/UnhandledExceptions.h"

#include "platform/IniFile.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/disk/TalvaneClientDisk.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "core/users/TalvaneUser.h"
#include "core/users/TalvaneClientUsers.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <ctime>

namespace talvane::shell {

using talvane::ClientTexts;
using talvane::GetProgramFolder;
using talvane::TTalvaneLoginResultType;
using talvane::TTalvaneUser;


// =========================================================================================
// Building and binding
// =========================================================================================

void TMainForm::BuildSession()
{
    loginSession_ = std::make_unique<TClientLoginSession>(*client_);
    loginPanel_ = new TLoginPanel(*loginSession_, texts_, pnlLogout_);
    pnlLogout_->layout()->addWidget(loginPanel_);
    TLoginPanelRules& rules = loginPanel_->Rules();
    rules.ShowBox = [this](const std::string& text, const std::string& caption) {
        ui::ShowMessageBox(this, caption, text, ui::TBoxIcon::Information);
    };
    rules.AskYesNo = [this](const std::string& text, const std::string& caption, std::function<void(bool)> answer) {
        ui::ShowMessageBox(this, caption, text, ui::TBoxIcon::Question, ui::TBoxButtons::YesNo,
            [answer = std::move(answer)](ui::TBoxResult r) { answer(r == ui::TBoxResult::Yes); });
    };
    rules.RegistrationWindowOpen = [] { return talvane::windows::RegForm() != nullptr; };
    rules.LogoutCommand = [this] { LogoutCommand(); };
    rules.OpenUpdateWindow = [](const std::string& url) { talvane::windows::ShowAutoUpdate(url); };
    rules.LoginSucceeded = [this] { LoginSucceeded(); };
    rules.TrayOffline = [this] {
        timerForLogining_.stop();
        tray_->SetPicture(TTrayPicture::Presence, 0);
    };
    rules.TearDownSession = [this] { TearDownSession(); };
    rules.SessionShown = [this] { pnlTop_->setVisible(true); };
    rules.ConnectionLostSteps = [this] {
        // The web application logs the user out of its pages too.
        if (Session.LoadWebApplication && IsWebAddress(client_->Session().WebApplicationLogoutURL))
            Session.LoadWebApplication(client_->Session().WebApplicationLogoutURL);
    };
    loginPanel_->OpenNetworkSettings = [] { talvane::windows::ShowOptionsForm(6); };
    loginPanel_->OpenHelp = [] { ui::OpenHelpPage(); };
    loginPanel_->OpenRegistration = [this] { talvane::windows::ShowRegForm(this); };
    // The panel's own refreshes (the logout grace, its buttons) reach the rest of the window.
    loginPanel_->Applied = [this] { ApplySessionControls(); };

    // The own profile strip in the top band; its name button opens the presence menu.
    auto* top = new QVBoxLayout(pnlTop_);
    top->setContentsMargins(0, 0, 0, 0);
    ownProfile_ = new TOwnProfile(pnlTop_);
    top->addWidget(ownProfile_);
    ownProfile_->SetPresenceMenu(miMyState_);
    ownProfile_->OnWatchwordEdited = [this](const std::string& watchword) {
        TTalvaneUser* me = client_->Session().MyUser();
        Guarded("sending the watchword",
            [&] { client_->Users().SetDisplayNameAndWatchword(me ? me->DisplayName : std::string(), watchword); });
    };
    ownProfile_->OnHeadClicked = [this] {
        if (!client_->Session().LoginName().empty())
            talvane::windows::ShowUserInformation(client_->Session().LoginName());
    };

    // The presence commands: the File menu's "my state", the name button and the tray's menus.
    QAction* logout = MakeAction("actLogout", "注销(&L)", [this] { LogoutCommand(); });
    for (QAction* a : loginPanel_->PresenceActions()) {
        miMyState_->addAction(a);
        ppPresence_->addAction(a);
        if (a->objectName() == "actOtherState") {
            miMyState_->addSeparator();
            ppPresence_->addSeparator();
        }
    }
    ppPresence_->insertSeparator(ppPresence_->actions().value(2));
    miFile_->insertAction(miFile_->actions().value(1), logout);
    miFile_->insertAction(logout, loginPanel_->LoginAsAction());
    ppTray_->insertMenu(ppTray_->actions().value(2), miMyState_);
    StylePopupMenu(miMyState_);
    StylePopupMenu(loginPanel_->LoginStateMenu());
    StylePopupMenu(loginPanel_->HistoryMenu());
    pnlTop_->setVisible(false);
}

void TMainForm::BindClient()
{
    client_->Session().OnLoginResult = [this](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        timerForLogining_.stop();
        if (type != talvane::rtLoginOK && type != talvane::rtCanUpdate)
            friendListLoaded_ = false;
        loginPanel_->LoginResult(uint8_t(type), message, settings_->AutoUpdate.AutoUpdate);
    };
    client_->Session().OnLoginFailed = [this](TTalvaneClient&, const std::exception& e) {
        LogShell(platform::LogLevel::Info, std::string("login failed: ") + e.what());
        timerForLogining_.stop();
        loginPanel_->LoginFailed(e.what());
    };
    client_->Session().OnLoginStateChanged = [this](TTalvaneClient&) {
        if (!client_->Session().Logined())
            reconnecting_ = false;
        ChatSessionChanged();
        loginPanel_->LoginStateChanged();
    };
    client_->Session().OnDisconnected = [this](TTalvaneClient&) {
        LogShell(platform::LogLevel::Info, "disconnected from the server");
        loginSteps_.Stop();
        postLogin_.Stop();
        friendListLoaded_ = false;
        loginPanel_->Disconnected();
        // The network-disk page comes back for the next session to decide on.
        if (pgcMainWorkArea_->IndexOf(tsNetWorkDisk_) < 0)   // before any web panel's page
            pgcMainWorkArea_->InsertPage(3, tsNetWorkDisk_);
    };
    client_->Session().OnReConnectExecute = [this](TTalvaneClient&, int seconds) {
        if (!reconnecting_)
            LogShell(platform::LogLevel::Info, "reconnecting in " + std::to_string(seconds) + " seconds");
        reconnecting_ = true;
        loginPanel_->ReConnectExecute(seconds);
    };
    client_->Session().OnBeDropped = [this](TTalvaneClient&, const std::string& excuse) {
        LogShell(platform::LogLevel::Info, "dropped by the server");
        // A notice: the user may log in again while it is up.
        ui::ShowNoticeBox(this, texts_["StrDrop"], excuse, ui::TBoxIcon::Information,
            [](ui::TBoxResult) { LogShell(platform::LogLevel::Info, "dropped notice answered"); });
    };
    // The core asks for the friend list again on its own: the user only learns why the list is short.
    client_->Contacts().OnFriendListUnfinished = [this](TTalvaneClient&, const std::string& text) {
        LogShell(platform::LogLevel::Warning, "the friend list stopped short");
        ui::ShowNoticeBox(this, windowTitle().toStdString(), text, ui::TBoxIcon::Information);
    };
    // The friend list's event is bound with the contact pages (CreateContactPages).
    // The own user's facts and head image change: the strip follows. Handlers that others
    // set before stay in front.
    auto followOwnUser = [this](talvane::TTalvaneUserInformationReadyEvent& event) {
        event = [this, before = std::move(event)](TTalvaneClient& c, TTalvaneUser& user) {
            if (before)
                before(c, user);
            if (&user == client_->Session().MyUser())
                RefreshOwnProfile();
        };
    };
    followOwnUser(client_->Users().OnUserInformationReady);
    followOwnUser(client_->Users().OnHeadImageReady);
}

void TMainForm::LoadSessionLanguage(const std::string& fileName)
{
    loginPanel_->LoadLanguage(fileName);
}

// =========================================================================================
// The session controls
// =========================================================================================

void TMainForm::RefreshSessionControls()
{
    // The panel's rules run the guarded teardown or show the session; Applied follows.
    loginPanel_->RefreshSessionControls();
}

void TMainForm::ApplySessionControls()
{
    const TLoginPanelControls& c = loginPanel_->Rules().Controls();
    bool panelShown = c.LogoutPanelVisible && c.LoginControlsVisible;
    if (panelShown && !loginPanelShown_)
        LogShell(platform::LogLevel::Info, "login panel shown");
    loginPanelShown_ = panelShown;
    clientStack_->setCurrentWidget(c.ContactAreaVisible ? static_cast<QWidget*>(pgcMainWorkArea_) : pnlLogout_);
    pnlTop_->setVisible(c.ContactAreaVisible);
    for (const char* name : { "actChangePass", "actOfflieAutoResponse", "actMsgManager", "actPersonalSet",
             "actCustomFacesManager", "actOpenRecvFileDir", "actShowGIFInMailForm", "actShowGIFInTalkingForm",
             "actmediasetup", "actLogout" })
        if (QAction* a = Action(name))
            a->setEnabled(c.LogoutEnabled);
    for (const char* name : { "actOptions", "actConnectSet" })
        if (QAction* a = Action(name))
            a->setEnabled(c.OptionsEnabled);
    if (QAction* a = Action("actFindUsers"))
        a->setEnabled(c.FindUsersEnabled);
    if (contactPages_ && contactPages_->SearchFriendButton())
        contactPages_->SearchFriendButton()->setEnabled(c.FindUsersEnabled);
    if (c.LoginTimerRunning) {
        if (!timerForLogining_.isActive())
            timerForLogining_.start();
    } else if (timerForLogining_.isActive()) {
        timerForLogining_.stop();
        if (trayController_)
            trayController_->ShowPresence();
    }
    if (c.ContactAreaVisible)
        RefreshOwnProfile();
    else
        RefreshStateActions();
}

void TMainForm::RefreshStateActions()
{
    loginPanel_->RefreshStateActions();
}

void TMainForm::RefreshOwnProfile()
{
    TTalvaneUser* me = client_->Session().MyUser();
    if (!me || !trayController_)
        return;
    uint8_t state = client_->Session().CurrentLoginState();
    TOwnProfileFacts facts;
    facts.LoggedIn = LoggedInAndConnected();
    facts.LoginName = client_->Session().LoginName();
    facts.DisplayName = me->DisplayName;
    facts.Watchword = me->Watchword;
    facts.State = state;
    facts.AwayText = client_->Session().CurrentLeaveMessage();
    facts.StateName = state < 4 ? ClientTexts().StateNames[state] : std::string();
    ownProfile_->Refresh(facts, me->GetHeadImageFileName(), settings_->Style.ShowGIFInMailForm,
        texts_["Application.Title"], texts_["StrWatchword"]);
    if (unreadQueue_.Empty() && !client_->Session().IsLogging())
        trayController_->ShowPresence();
    tray_->SetToolTip(ownProfile_->Texts().TrayHint);
    RefreshStateActions();
}

void TMainForm::LogoutCommand()
{
    int open = Session.OpenChatWindowCount ? Session.OpenChatWindowCount() : 0;
    if (open > 0) {
        // The box belongs to this window: no answer comes once it is gone.
        ui::ShowMessageBox(this, texts_["StrHint"], texts_["StrConfirmLoginOut"], ui::TBoxIcon::Question,
            ui::TBoxButtons::OkCancel, [this](ui::TBoxResult r) {
                if (r != ui::TBoxResult::Ok)
                    return;
                if (Session.CloseAllChatWindows)
                    Guarded("closing the chat windows", [this] { Session.CloseAllChatWindows(); });
                CloseContactWindows();
                Guarded("logout", [this] { client_->Session().Logout(); });
            });
        return;
    }
    CloseContactWindows();
    Guarded("logout", [this] { client_->Session().Logout(); });
}

// A session address (http or https) with the login filled in, to the part that shows it.
void TMainForm::OpenSessionAddress(const std::string& address, const std::function<void(const std::string&)>& open,
    const char* part)
{
    std::string filled = FillSessionAddress(address, client_->Session().LoginName(), client_->Session().Password());
    if (filled.empty())
        return;
    if (open)
        Guarded(part, [&] { open(filled); });
    else
        talvane::ui::NotBuiltYet("shell", part, false);
}

// Result 0 (or 1 kept): the window's steps after a successful login.
void TMainForm::LoginSucceeded()
{
    const std::string title = texts_["Application.Title"];
    setWindowTitle(Q(title));
    if (QAction* open = Action("actOpenMainForm"))
        open->setText(Q(texts_.Format("StrMainForm", title)));
    tray_->SetToolTip(title + " - " + texts_["StrUnLoing"]);
    loginPanel_->StateLabel()->setText(Q(texts_["StrLoginedDownloading"]));
    LogShell(platform::LogLevel::Info, "logged in as " + client_->Session().LoginName());
    // The web application's pages log the user in by the filled address. Its browser starts
    // on a turn of its own: this one opens the history and takes the login's other frames.
    loginSteps_.StartNextTurn({ [this] {
        OpenSessionAddress(client_->Session().WebApplicationURL, Session.LoadWebApplication, "web-application browser");
    } });
    // The history is the logged-in user's: the chat host opens it.
    ChatSessionChanged();
}

void TMainForm::TearDownSession()
{
    // What is left of the login's and the post-login load's steps belonged to the session
    // that ends.
    loginSteps_.Stop();
    postLogin_.Stop();
    TGuardedSteps steps;
    steps.Add("profile band", [this] { pnlTop_->setVisible(false); });
    steps.Add("system messages", [this] { sessionSystemMessages_.Clear(); });
    steps.Add("unread queue", [this] { unreadQueue_.Clear(); });
    steps.Add("tray", [this] {
        if (!trayController_)
            return;
        // With the queue empty the next flash step stops the flashing.
        if (trayController_->Flashing())
            trayController_->FlashTimerFired();
        if (!client_->Session().IsLogging())
            tray_->SetPicture(TTrayPicture::Presence, 0);
        tray_->SetToolTip(texts_["Application.Title"] + " - " + texts_["StrUnLoing"]);
    });
    for (const std::string& failed : steps.Run())
        LogShell(platform::LogLevel::Warning, "ending the session: " + failed + " failed");
    for (const std::string& failed : teardown_.Run())
        LogShell(platform::LogLevel::Warning, "ending the session: " + failed + " failed");
}

// =========================================================================================
// The post-login load (the friend list has arrived)
// =========================================================================================

void TMainForm::PostLoginLoad()
{
    // A part a turn: the whole load in the turn that brings the last list frame held the
    // thread for tens of milliseconds. A list sent again meanwhile starts it over; the
    // session's end stops it.
    postLogin_.Start({
        [this] { PostLoginSettings(); },
        [this] { PostLoginContacts(); },
        [this] {
            ApplySkinColor(uiMainColor_);
            // The recolouring (and the repaint it asks for) takes a turn of its own.
            if (contactPages_)
                contactPages_->DeferOrganisationStep();
        },
        [this] { PostLoginRest(); },
    });
}

void TMainForm::PostLoginSettings()
{
    loginPanel_->StateLabel()->setText(Q(texts_["StrDownloadContactersList"]));
    if (Session.LoadLatestContacts)
        Guarded("the latest contacts", [this] { Session.LoadLatestContacts(); });

    // The per-user files in their order; a damaged one is kept aside and replaced by the
    // shipped default.
    settings::TAfterLoginContext context;
    context.UserFolder = settings::TSettingsFolders::Current(*client_).UserFolder;
    context.LoginName = client_->Session().LoginName();
    context.OrganisationServer = client_->Session().ServerKind() == 1;
    context.FaceGroupNames = { texts_["SystemFaceGroup"], texts_["NOFaceCategory"] };
    for (const auto& [file, report] : settings_->LoadAfterLogin(context))
        for (const std::string& problem : report.Problems)
            LogShell(platform::LogLevel::Info, file + ": " + problem);
    if (settings_->Style.SkinName != SkinName())
        ChooseSkin(settings_->Style.SkinName);
    uiMainColor_ = ui::TColor(settings_->Style.UIMainColor);
    Action("actShowGIFInMailForm")->setChecked(settings_->Style.ShowGIFInMailForm);
    Action("actShowGIFInTalkingForm")->setChecked(settings_->Style.ShowGIFInTalkingForm);
    ReportHotKeyChange(readHotKey_->Set(uint32_t(settings_->HotKeys.ReadMessage)),
        uint32_t(settings_->HotKeys.ReadMessage), false);
    ReportHotKeyChange(copyHotKey_->Set(uint32_t(settings_->HotKeys.CopyScreen)),
        uint32_t(settings_->HotKeys.CopyScreen), false);

    friendListLoaded_ = false;
}

void TMainForm::PostLoginContacts()
{
    RefreshOwnProfile();
    Guarded("the chat settings", [this] { ApplyChatSettings(); });
    Guarded("the contact pages", [this] { ShowContactPages(); });
}

void TMainForm::PostLoginRest()
{
    // Loaded once the whole load has run: what waits for it finds every part in place.
    friendListLoaded_ = true;
    // The cache of incoming files: old pieces go; a folder over its limit is offered to manage.
    Guarded("the cache folder", [this] {
        const settings::TReceiveFileConfig& files = settings_->ReceiveFile;
        if (!files.UseCacheDir)
            return;
        TCacheCleanup cleanup
            = CleanCacheFolder(files.CacheDir, files.AudoDeleteCacheFile ? files.Date : -1, std::time(nullptr));
        if (files.LimitCacheDirSize && CacheFolderTooLarge(cleanup.RemainingBytes, files.MaxSize))
            ui::ShowMessageBox(this, texts_["StrHint"], texts_.Format("StrCacheDriMoreSize", std::to_string(files.MaxSize)),
                ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel, [folder = files.CacheDir](ui::TBoxResult r) {
                    if (r == ui::TBoxResult::Ok)
                        QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
                });
    });

    // Without a network disk in this session its page goes.
    if (!client_->Disk().Available()) {
        if (int at = pgcMainWorkArea_->IndexOf(tsNetWorkDisk_); at >= 0) {
            // Kept on the window, hidden, so that a language change still reaches it.
            pgcMainWorkArea_->TakePage(at);
            tsNetWorkDisk_->setParent(this);
            tsNetWorkDisk_->hide();
        }
    }
    pgcMainWorkArea_->SelectPage(0);

    Guarded("the advertisement", [this] { TalvaneClientReceivedAdversement(); });
    if (FirstOpeningOf("home page"))
        OpenSessionAddress(client_->Session().HomePageURL, Session.OpenURLInTab, "browser tabs");
    if (mailbox_)
        mailbox_->StartCheck();
    RefreshSessionControls();
    // What the whole-program checks compare between logins.
    LogShell(platform::LogLevel::Info, "session shown: " + std::to_string(browserTabs_->Strip()->Tabs().size())
            + " browser tabs, browser area " + (pnlMiddleRight_->isHidden() ? "closed" : "open") + ", window "
            + std::to_string(width()) + " wide");
    if (OnFriendListLoaded)
        OnFriendListLoaded(*this);
}

// =========================================================================================
// The automation object
// =========================================================================================

void BindAutomationRules(TAutomationRules& rules, const std::string& languageFile)
{
    bool loaded = false;
    const std::shared_ptr<const platform::IniFile> language = platform::SharedIniFile(languageFile, &loaded);
    if (loaded)
        rules.Texts.Load(*language);
    rules.LoggedIn = [] {
        return MainForm && MainForm->LoggedInAndConnected() && MainForm->TalvaneClient().Session().MyUser();
    };
    rules.OwnLoginName = [] { return MainForm ? MainForm->TalvaneClient().Session().LoginName() : std::string(); };
    rules.OpenTalkingForm = [](const std::string& login) {
        if (MainForm && MainForm->Windows.OpenTalkingForm)
            MainForm->Windows.OpenTalkingForm(login);
        else
            talvane::ui::NotBuiltYet("shell", "chat window");
    };
    rules.SendAutomationTalk = [](const std::string& login) {
        if (MainForm)
            MainForm->TalvaneClient().Services().SendAutomationTalk(login);
    };
    rules.ActivateMainForm = [] {
        if (MainForm)
            MainForm->OpenMainForm();
        else
            LogShell(platform::LogLevel::Info, "automation: no main window yet");
    };
    // The dialog answers later (one loop): its box of success comes from its own callback.
    rules.AddFaceDialog = [texts = rules.Texts](const std::string& file) {
        if (MainForm)
            MainForm->AddFaceForAutomation(file, texts.StrFaceAdded, texts.StrHint);
        return false;
    };
    rules.ShowBox = [](const std::string& text, const std::string& caption) {
        ui::ShowMessageBox(MainForm, caption, text, ui::TBoxIcon::Information);
    };
}

} // namespace talvane::shell
