/*
 * Runs the program's main window: it builds the window, its menus and tray icon, and connects
 * session, settings, docking, hot keys and power events to them. The constructor runs a fixed
 * sequence in which later steps use what earlier ones made, then loads settings, language and
 * colour and may log in. Menu commands are named actions, found again by name. Docking arithmetic
 * is left to docking_, which takes and returns rectangles relative to the screen's work area;
 * ApplyRect carries them out and timers drive it. Closing hides the window, and the program ends
 * only through Quit, which leads to FinishQuit and the OnQuit hook.
 */
#include "ui/shell/MainFrm.h"
#include "ui/windows/options/OptionsWindows.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/CreateTeamFrm.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/faces/FaceWindows.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/controls/AfterDueTimers.h"
#include "ui/controls/TalvaneUIShared.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/MailboxPanel.h"
#include "ui/shell/LogindWatcher.h"
#include "ui/shell/WebPanelPages.h"
#include "ui/shell/MainFormChat.h"
#include "ui/shell/MainFormSteps.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/shell/QtTrayIcon.h"
#include "ui/shell/logic/ProgramStart.h"
#include "ui/shell/logic/UnhandledExceptions.h"

#include "platform/DeviceMonitor.h"
#include "platform/HotKeys.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/ProgramFile.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/MyInputBox.h"
#include "ui/shell/ContactPages.h"
#include "ui/conversation/TalkingForms.h"
#include "core/users/TalvaneUser.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>
#include <filesystem>
#include <cctype>

namespace talvane::shell {

// Not an owner: the constructor stores this here as its first statement, and the destructor clears
// it only if it still points to the window being destroyed, so a newer main window's entry
// survives.
TMainForm* MainForm = nullptr;

using talvane::ClientTexts;
using talvane::GetProgramFolder;
using talvane::kProgramInternalVersion;
using talvane::rtCanUpdate;
using talvane::rtLoginOK;
using talvane::TTalvaneLoginResultType;

namespace {

// Recolours the controls under parent; other windows (dialogs, boxes) colour themselves.
void RecolourControls(QWidget* parent, ui::TColor color)
{
    // Walks the tree depth first. Children that are no widgets, such as layouts and timers, fail
    // the cast and are passed over. A child window is skipped before the recursion, so everything
    // inside it is left alone too.
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow())
            continue;
        // A recolourable control still has its own children visited below, so nesting one inside
        // another works.
        if (auto* colourable = dynamic_cast<ui::ISkinColorable*>(widget))
            colourable->ApplySkinColor(color);
        RecolourControls(widget, color);
    }
}

} // namespace

// The help pages live on the program's web site.

namespace {

// The messenger panel fits the window's smallest width with the skin's frame and both strips.
constexpr int kMessengerMinWidth = 180;
// The window's own minimum; the panels it shows may need more (FitMinimumToPanels).
const QSize kMainFormMinimum(238, 586);

} // namespace

// =========================================================================================
// Construction (start-up order of the main window)
// =========================================================================================

TMainForm::TMainForm(TMainFormOptions options, QWidget* parent)
    : ui::TTalvaneSkinForm(parent)
    , options_(std::move(options))
{
    // Set first, so that whatever the start-up calls finds the main window.
    MainForm = this;
    setObjectName("TMainForm");
    // The dialogs take the main window's skin, colour and language, also those the start-up
    // below makes.
    ui::SetMainFormLookProvider([this] {
        // The look is read from the members at the moment a dialog asks, so a dialog made after a
        // skin or colour change gets the current values. The lambda holds this, which is why the
        // destructor replaces the provider.
        ui::TMainFormLook look;
        look.SkinName = SkinName();
        look.UIMainColor = uiMainColor_;
        look.LanguageFile = languageFile_;
        return look;
    });
    // The client reads its settings files here, once: a failure ends this start (the hidden
    // form tries again a second later, the window's loop running meanwhile).
    talvane::TTalvaneClientOptions clientOptions;
    clientOptions.ConfigAttempts = 1;
    client_ = std::make_unique<TTalvaneClient>(std::move(clientOptions));
    client_->InternalVersion = kProgramInternalVersion;
    // The client has to exist first, because its MachineString is handed to the settings here.
    settings_ = std::make_unique<settings::TMainSettings>(GetProgramFolder(), client_->MachineString);

    SetCloseOnMinimize(true);
    SetSizeable(true);
    setMinimumSize(kMainFormMinimum);
    // The reset comes before the two callbacks are set; done after them it would wipe them out.
    // RestartShowTimer starts the single-shot timer that StartShell connects to
    // docking_.ShowTimerFired.
    docking_ = TDocking {};
    docking_.IsLogging = [this] { return client_->Session().IsLogging(); };
    docking_.RestartShowTimer = [this] { timerForShowMainForm_.start(); };

    // The order matters. BuildMenus looks up the actions from BuildActions and hangs its menus on
    // the menu bar from BuildLayout. BuildSession then fills the empty login panel and the
    // presence menu, and StartShell gives the tray icon the two menus made in BuildMenus.
    BuildActions();
    BuildLayout();
    BuildMenus();
    BuildSession();
    BindClient();
    StartShell();
    CreateChatHost();
    CreateContactPages();
    BindServiceEvents();
    BindMessageWindows();
    BindContactWindows();
    BindAccountWindows();
    BindMailbox();
    BindFaceWindows();
    BindCaptureWindows();
    BindFolderWindows();
    BindBrowserWindows();
    BindDiskWindows();
    BindOptionsWindows();

    dbHistory_ = std::make_unique<history::TTalvaneDBHistory>();
    LoadProgramSettings();

    languageFile_ = GetProgramFolder() + "Languages/CHT.ini";
    LoadLanguage(languageFile_);
    setWindowTitle(Q(texts_["Application.Title"]));
    if (QAction* open = Action("actOpenMainForm"))
        open->setText(Q(texts_.Format("StrMainForm", texts_["Application.Title"])));

    // ApplyDefaultConfig has only stored the colour so far. This call spreads it over the
    // controls, which is why it waits until the pages and windows above have been built and bound.
    ApplySkinColor(uiMainColor_);
    RefreshSessionControls();

    // Both conditions are needed: automatic login uses the saved password, so without one the
    // window simply stays on the login panel.
    if (client_->Settings().AutoLogin() && client_->Settings().HasSavedPassword)
        Guarded("automatic login", [this] { client_->Session().LoginWithSavedPassword(); });
    OpenURLInTab("about:blank", -2);
}

// Takes the window apart in dependency order. The logout comes first, while the pages, tray and
// hot keys that the session's events may reach still exist; the objects that refer to others go
// before the ones they refer to.
TMainForm::~TMainForm()
{
    // FormDestroy: log out while connected; the hot keys go with their slots.
    if (client_ && (client_->Connected() || client_->Session().Logined()))
        Guarded("logout at destruction", [this] { client_->Session().Logout(); });
    ReleaseContactsAndChat();
    // Both slots were built with the plain pointer hotKeys_.get(), so they have to go while
    // hotKeys_ still exists.
    readHotKey_.reset();
    copyHotKey_.reset();
    logind_.reset();
    devices_.reset();
    // The controller was built on a reference to *tray_, so it is released while the tray icon is
    // still there. The icon itself is only hidden below.
    trayController_.reset();
    if (tray_)
        tray_->SetVisible(false);
    ui::SetMainFormLookProvider({});
    // The windows' hosts call back into this window: unset, a call does nothing.
    talvane::windows::AccountWindowsHost() = {};
    talvane::windows::BrowserWindowsHost() = {};
    talvane::windows::CaptureWindowsHost() = {};
    talvane::windows::ContactWindowsHost() = {};
    talvane::windows::DiskWindowsHost() = {};
    talvane::windows::FaceWindowsHost() = {};
    talvane::windows::FolderWindowsHost() = {};
    talvane::windows::MessageWindowsHost() = {};
    talvane::windows::OptionsWindowsHost() = {};
    if (MainForm == this)
        MainForm = nullptr;
}

// Creates an action owned by the window. The name becomes the object name by which Action() finds
// it, so it must be unique among the actions. The handler keeps the bare pointer for its log
// entry, so the text must outlive the action, as a string literal does.
QAction* TMainForm::MakeAction(const char* name, const QString& caption, std::function<void()> run, bool checkable)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setCheckable(checkable);
    // Qt does not support exceptions passing through signal delivery, so whatever a command throws
    // ends here and is logged under the action's name.
    connect(action, &QAction::triggered, this, [run = std::move(run), name] {
        try {
            run();
        } catch (...) {
            LogUnhandledException(name);
        }
    });
    return action;
}

// Searches the window's whole tree of children by object name and returns null when no such action
// has been made. Callers that ask for actions made outside BuildActions, such as actBusy, have to
// test the result.
QAction* TMainForm::Action(const char* name) const
{
    return findChild<QAction*>(name);
}

// Creates the commands that BuildMenus later places in the menus. Nothing is shown yet, and the
// handlers run only when triggered, so they may use members that later start-up steps fill in.
void TMainForm::BuildActions()
{
    // Captions are the design texts; the language file replaces them.
    MakeAction("actOpenMainForm", "打开主界面(&O)", [this] { OpenMainForm(); });
    MakeAction("actReadMessage", "查看消息(&R)", [this] { ReadNewestUnread(); });
    MakeAction("actQuit", "退出(&X)", [this] { Quit(); });
    MakeAction("actAbout", "关于(&A)...", [] { talvane::windows::ShowAboutForm(); });
    MakeAction("actAlwaysOnTop", "总在最前面(&N)", [this] { ToggleAlwaysOnTop(); }, true);
    MakeAction("actOptions", "选项(&O)...", [] { talvane::windows::ShowOptionsForm(0); });
    MakeAction("actPersonalSet", "个人设置(&V)...", [] { talvane::windows::ShowOptionsForm(0); });
    MakeAction("actConnectSet", "网络设置(&C)...", [] { talvane::windows::ShowOptionsForm(6); });
    MakeAction("actOfflieAutoResponse", "出差管理(&L)", [] { talvane::windows::ShowOptionsForm(11); });
    MakeAction("actChangePass", "更改密码(&P)...", [] { talvane::windows::ShowChangePassForm(); });
    MakeAction("actCustomFacesManager", "管理自定义表情(&I)...", [] { talvane::windows::ShowCustomFacesManager(); });
    MakeAction("actmediasetup", "音频视频调节向导(&W)...", [this] {
        // The wizard is a program of its own: nothing waits for it or watches its end.
        // It lies beside this program's file, which a copy started with --home is not.
        const TWizardStart start = DeviceWizardStart(platform::ExecutableFolder(), GetProgramFolder(),
            GetProgramFolder() + "Languages/" + Language() + ".ini");
        QStringList arguments;
        for (const std::string& a : start.Arguments)
            arguments << Q(a);
        if (!QProcess::startDetached(Q(start.Program), arguments))
            LogShell(platform::LogLevel::Warning, "the device set-up wizard cannot be started");
    });
    MakeAction("actHelp", "帮助主题(&H)...", [] { ui::OpenHelpPage(); });
    MakeAction("actOpenRecvFileDir", "打开接收的文件(&O)...", [this] {
        const std::string folder = settings_->ReceiveFile.RecvFileDir;
        // The error code keeps create_directories from throwing, and its result is not looked at:
        // if the folder could not be made, opening it fails below and that is logged. An empty
        // setting skips the creation.
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        if (!ui::OpenFolder(Q(folder)))
            LogShell(platform::LogLevel::Warning, "the received-files folder cannot be opened");
    });
    // The windows of their own come later; the seam says so until then.
    MakeAction("actFindUsers", "查找/添加好友(&S)...", [] { talvane::windows::ShowSearchForm(); });
    MakeAction("actCreateTeam", "创建群", [] { talvane::windows::ShowCreateTeamForm(); });
    MakeAction("actCopyScreen", "截取屏幕(&U)", [this] { CaptureScreen(); });
    MakeAction("actMsgManager", "消息管理器(&M)", [] { talvane::windows::ShowMessagesManager(); });
    // The manager lives in a tab of the browser strip.
    MakeAction("actDownloader", "资源下载器", [] { talvane::windows::ShowDownloadForm(); });
    // Closing only hides the window to the tray.
    MakeAction("actClose", "关闭(&Z)", [this] { close(); });
    // Qt flips a checkable action's mark before the handler runs. The handler flips the setting
    // and then sets the mark from it, so the setting decides and the two agree after a click even
    // if they differed before. While logged out SaveStyleConfig writes nothing, so the change then
    // lives in memory only.
    MakeAction("actShowGIFInMailForm", "主窗口中我的图像(&M)", [this] {
        settings_->Style.ShowGIFInMailForm = !settings_->Style.ShowGIFInMailForm;
        Action("actShowGIFInMailForm")->setChecked(settings_->Style.ShowGIFInMailForm);
        SaveStyleConfig();
    }, true);
    MakeAction("actShowGIFInTalkingForm", "对话窗口中用户的头像(&T)", [this] {
        settings_->Style.ShowGIFInTalkingForm = !settings_->Style.ShowGIFInTalkingForm;
        Action("actShowGIFInTalkingForm")->setChecked(settings_->Style.ShowGIFInTalkingForm);
        SaveStyleConfig();
        // Runs after the setting has been flipped, so that chat windows already open reload their
        // pictures under the new choice.
        talvane::conversation::ReloadTalkingFormsGifHeadImages();
    }, true);
    MakeAction("actMoreColor", "更多颜色(&O)...", [this] { OpenColorDialog(); });
}

// Keeps to one colour dialog at a time: while colorDialog_ is set, a second call brings that
// dialog to the front instead of making another. The choice arrives through colorSelected, which a
// cancelled dialog does not send, so cancelling leaves the colour as it is.
void TMainForm::OpenColorDialog()
{
    if (colorDialog_) {
        colorDialog_->raise();
        colorDialog_->activateWindow();
        return;
    }
    // The main window's own: chat windows may come and go while it is up; the colour reaches
    // those open when it is chosen.
    auto* dialog = new QColorDialog(ui::ToQColor(uiMainColor_), this);
    dialog->setObjectName("ColorDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    colorDialog_ = dialog;
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& chosen) {
        if (chosen.isValid())
            ChooseColor(ui::FromQColor(chosen));
    });
    // open() returns at once and the dialog is modal to this window alone, so no nested event loop
    // runs here.
    dialog->open();
}

void TMainForm::BuildMenus()
{
    miFile_ = menuBar_->addMenu("文件(&F)");
    miFile_->setObjectName("miFile");
    miMyState_ = miFile_->addMenu("我的状态(&M)");
    miMyState_->setObjectName("miMyState");
    miFile_->addAction(Action("actChangePass"));
    miFile_->addSeparator();
    miFile_->addAction(Action("actClose"));
    miFile_->addAction(Action("actQuit"));

    miView_ = menuBar_->addMenu("查看(&V)");
    miView_->setObjectName("miView");
    miView_->addAction(Action("actAlwaysOnTop"));
    miView_->addAction(Action("actShowGIFInMailForm"));
    miView_->addAction(Action("actShowGIFInTalkingForm"));
    ppColor_ = miView_->addMenu("颜色(&P)");
    ppColor_->setObjectName("ppColor");
    // Exactly four entries are added to this menu: separator, more colours, separator, skins
    // submenu. RebuildColourMenu counts on these being the last four and deletes whatever stands
    // above them, so adding or removing a fixed entry means changing the 4 there too.
    ppColor_->addSeparator();
    ppColor_->addAction(Action("actMoreColor"));
    ppColor_->addSeparator();
    miSkins_ = ppColor_->addMenu("更改窗体样式(&W)");
    miSkins_->setObjectName("miSkins");
    // The colour and skin entries are made each time the menu is about to open, so the tick marks
    // and the list of skin folders match the moment. An exception is caught here because this runs
    // inside a Qt signal.
    connect(ppColor_, &QMenu::aboutToShow, this, [this] {
        try {
            RebuildColourMenu();
        } catch (...) {
            LogUnhandledException("colour menu");
        }
    });

    miTool_ = menuBar_->addMenu("工具(&T)");
    miTool_->setObjectName("miTool");
    miTool_->addAction(Action("actFindUsers"));
    miTool_->addAction(Action("actCreateTeam"));
    miTool_->addSeparator();
    miTool_->addAction(Action("actOptions"));
    miTool_->addAction(Action("actPersonalSet"));
    miTool_->addAction(Action("actConnectSet"));
    miTool_->addAction(Action("actOfflieAutoResponse"));
    miTool_->addAction(Action("actMsgManager"));
    miTool_->addAction(Action("actDownloader"));
    miTool_->addAction(Action("actCustomFacesManager"));
    miTool_->addAction(Action("actmediasetup"));
    miTool_->addAction(Action("actOpenRecvFileDir"));
    miTool_->addAction(Action("actCopyScreen"));

    miHelp_ = menuBar_->addMenu("帮助(&H)");
    miHelp_->setObjectName("miHelp");
    miHelp_->addAction(Action("actHelp"));
    miHelp_->addAction(Action("actAbout"));

    ppTray_ = new QMenu(this);
    ppTray_->setObjectName("ppTray");
    ppTray_->addAction(Action("actOpenMainForm"));
    // Hosts that report no double-click still reach the queued messages from here.
    ppTray_->addAction(Action("actReadMessage"));
    ppTray_->addSeparator();
    ppTray_->addAction(Action("actQuit"));

    // The presence commands belong to the login panel, which fills this menu.
    ppPresence_ = new QMenu(this);
    ppPresence_->setObjectName("ppPresence");
    ppPresence_->addAction(Action("actOpenMainForm"));
    ppPresence_->addAction(Action("actReadMessage"));

    ppSearchEngine_ = new QMenu(this);
    ppSearchEngine_->setObjectName("ppSearchEngine");
    // This first styling uses the colour known at this early point. ApplySkinColor later goes
    // through every menu below the window, including the submenus not listed here.
    for (QMenu* m : { ppColor_, ppTray_, ppPresence_, ppSearchEngine_, miFile_, miView_, miTool_, miHelp_ })
        StylePopupMenu(m);
}

namespace {

// Makes a named frame that paints its own background. Without autoFillBackground the Window colour
// that ApplySkinColor puts into the panels' palettes would not be painted.
QFrame* Panel(const char* name, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setAutoFillBackground(true);
    return f;
}

// The button is 8 pixels wide, the same as the strips that hold it, so a change to one width needs
// the other changed as well.
QToolButton* PanelButton(const char* name, Qt::ArrowType arrow, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setArrowType(arrow);
    b->setAutoRaise(true);
    b->setFixedSize(8, 40);
    return b;
}

} // namespace

// Builds the nested layouts from the outside in: menu row on top, then one work row with the
// messenger panel, a strip, the browser panel and a second strip. The stretch factors of 1 and 2
// divide spare width only until SetBrowserPanelShown gives the messenger panel a fixed width.
void TMainForm::BuildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(0);
    // The skin's borders are the window's only margin.
    root->setContentsMargins(0, 0, 0, 0);

    pnlMenu_ = Panel("pnlMenu", this);
    pnlMenu_->setFixedHeight(26);
    auto* menuRow = new QHBoxLayout(pnlMenu_);
    menuRow->setContentsMargins(2, 0, 2, 0);
    menuBar_ = new QMenuBar(pnlMenu_);
    menuBar_->setObjectName("ActionMainMenuBar");
    // Keeps the bar inside the window; on desktops with a global menu bar Qt would otherwise move
    // it out of pnlMenu_.
    menuBar_->setNativeMenuBar(false);
    menuRow->addWidget(menuBar_);
    root->addWidget(pnlMenu_);

    pnlAll_ = Panel("pnlAll", this);
    root->addWidget(pnlAll_, 1);
    auto* allRow = new QHBoxLayout(pnlAll_);
    allRow->setContentsMargins(0, 0, 0, 0);
    pnlWorkArea_ = Panel("pnlWorkArea", pnlAll_);
    allRow->addWidget(pnlWorkArea_);
    auto* work = new QHBoxLayout(pnlWorkArea_);
    work->setContentsMargins(0, 0, 0, 0);
    work->setSpacing(0);

    // The messenger panel: own profile strip, the client area with its pages, and the login
    // panel that covers the pages while logged out.
    pnlForIM_ = Panel("pnlForIM", pnlWorkArea_);
    // 180 plus the two strips of 8 makes 196, which leaves 42 of the window's smallest width of
    // 238 for the skin's frame. A larger value here has to fit that sum.
    pnlForIM_->setMinimumWidth(kMessengerMinWidth);
    auto* im = new QVBoxLayout(pnlForIM_);
    im->setContentsMargins(0, 0, 0, 0);
    im->setSpacing(0);
    pnlTop_ = Panel("pnlTop", pnlForIM_);
    pnlTop_->setFixedHeight(56);
    im->addWidget(pnlTop_);
    pnlClient_ = Panel("pnlClient", pnlForIM_);
    im->addWidget(pnlClient_, 1);
    auto* clientBox = new QVBoxLayout(pnlClient_);
    clientBox->setContentsMargins(0, 0, 0, 0);
    // Holds two pages of which one shows at a time: the tabbed work area and the login panel.
    clientStack_ = new QStackedWidget(pnlClient_);
    clientBox->addWidget(clientStack_);

    pgcMainWorkArea_ = new ui::TTalvanePageControl(clientStack_);
    pgcMainWorkArea_->setObjectName("pgcMainWorkArea");
    // The tabs' icons: contacts, system messages, a web page (web panels without a picture of
    // their own), recent messages and the network disk.
    std::vector<QImage> icons;
    // The constants given to page() below are indexes into this vector, so the order of the names
    // must match them: Contacts lands at 0, Web at 2, NetWorkDisk at 4. A picture that cannot be
    // loaded still takes its place as an empty image, so the others do not shift.
    for (const char* name : { "Contacts", "SystemMessages", "Web", "NewMessages", "NetWorkDisk" })
        icons.push_back(QImage(Q(ui::UIProgramFolder() + "Images/Controls/PageControl/" + name + ".png")));
    pgcMainWorkArea_->SetImages(std::move(icons));
    const auto page = [this](const char* name, const char* caption, int icon) {
        ui::TTalvaneTabSheet* sheet = pgcMainWorkArea_->AddPage(QString::fromUtf8(caption), icon);
        sheet->setObjectName(name);
        return sheet;
    };
    tsContacters_ = page("tsContacters", "联系人", kWorkAreaContactsIcon);
    tsSysMsg_ = page("tsSysMsg", "系统消息", kWorkAreaSystemMessagesIcon);
    tsNewMessages_ = page("tsNewMessages", "最近消息", kWorkAreaNewMessagesIcon);
    tsNetWorkDisk_ = page("tsNetWorkDisk", "网络硬盘", kWorkAreaNetWorkDiskIcon);
    clientStack_->addWidget(pgcMainWorkArea_);

    pnlLogout_ = Panel("pnlLogout", clientStack_);
    // The login panel fills it (BuildSession).
    auto* logout = new QVBoxLayout(pnlLogout_);
    logout->setContentsMargins(0, 0, 0, 0);
    clientStack_->addWidget(pnlLogout_);
    // A stacked widget shows the first page it was given, here the work area, so the login panel
    // has to be selected explicitly.
    clientStack_->setCurrentWidget(pnlLogout_);
    work->addWidget(pnlForIM_, 1);

    // The splitter strip with the buttons that hide and show the contact panel.
    pnlSplit_ = Panel("pnlSplit", pnlWorkArea_);
    pnlSplit_->setFixedWidth(8);
    auto* split = new QVBoxLayout(pnlSplit_);
    split->setContentsMargins(0, 0, 0, 0);
    sibLeftButtonOpen_ = PanelButton("sibLeftButtonOpen", Qt::RightArrow, pnlSplit_);
    sibLeftButtonClose_ = PanelButton("sibLeftButtonClose", Qt::LeftArrow, pnlSplit_);
    // One button of the pair shows at a time. The contact panel starts out shown, so the one that
    // brings it back is hidden; ToggleContactsPanel swaps them, and both buttons call it.
    sibLeftButtonOpen_->setVisible(false);
    split->addStretch(1);
    split->addWidget(sibLeftButtonOpen_);
    split->addWidget(sibLeftButtonClose_);
    split->addStretch(1);
    connect(sibLeftButtonOpen_, &QToolButton::clicked, this, [this] { ToggleContactsPanel(); });
    connect(sibLeftButtonClose_, &QToolButton::clicked, this, [this] { ToggleContactsPanel(); });
    pnlSplit_->setCursor(Qt::SplitHCursor);
    // Sends the strip's mouse events to eventFilter, which does the dragging. Clicks on the two
    // buttons go to the buttons themselves.
    pnlSplit_->installEventFilter(this);
    work->addWidget(pnlSplit_);

    // The browser area.
    pnlMiddleRight_ = Panel("pnlMiddleRight", pnlWorkArea_);
    pnlMiddleRight_->setMinimumWidth(428);
    pnlMiddleRight_->setVisible(false);
    // While hidden the browser panel has a minimum width of 0. SetBrowserPanelShown raises it to
    // 428 on showing and puts it back to 0 on hiding.
    pnlMiddleRight_->setMinimumWidth(0);
    work->addWidget(pnlMiddleRight_, 2);
    BuildWebParts();

    pnlSplitRight_ = Panel("pnlSplitRight", pnlWorkArea_);
    pnlSplitRight_->setFixedWidth(8);
    auto* splitRight = new QVBoxLayout(pnlSplitRight_);
    splitRight->setContentsMargins(0, 0, 0, 0);
    sibRightButtonOpen_ = PanelButton("sibRightButtonOpen", Qt::RightArrow, pnlSplitRight_);
    sibRightButtonClose_ = PanelButton("sibRightButtonClose", Qt::LeftArrow, pnlSplitRight_);
    // This pair works the other way round from the left one: sibRightButtonClose_ is seen while
    // the browser panel is hidden and sibRightButtonOpen_ while it is shown. Both call the same
    // toggle.
    sibRightButtonOpen_->setVisible(false);
    splitRight->addStretch(1);
    splitRight->addWidget(sibRightButtonOpen_);
    splitRight->addWidget(sibRightButtonClose_);
    splitRight->addStretch(1);
    connect(sibRightButtonOpen_, &QToolButton::clicked, this, [this] { ToggleBrowserPanel(); });
    connect(sibRightButtonClose_, &QToolButton::clicked, this, [this] { ToggleBrowserPanel(); });
    work->addWidget(pnlSplitRight_);
}

// Connects the window to the desktop: timers, tray icon, hot keys, suspend and shut-down, and
// device changes. A tray icon or hot-key object given in the options is taken over by moving it
// out of them, and is used instead of the built-in one.
void TMainForm::StartShell()
{
    // DockingTimer stops this timer at each tick and starts it again only while docking_ still
    // wants it, so the 100 milliseconds are the pause between two docking steps.
    timerForHideMainForm_.setInterval(100);
    timerForShowMainForm_.setInterval(5000);
    timerForShowMainForm_.setSingleShot(true);
    timerForCheckDblClick_.setSingleShot(true);
    timerForFlashTrayIcon_.setInterval(350);
    // The animation goes through four pictures, so one full turn takes 4 times 350, or 1400
    // milliseconds.
    timerForLogining_.setInterval(350);
    connect(&timerForHideMainForm_, &QTimer::timeout, this, [this] { DockingTimer(); });
    connect(&timerForShowMainForm_, &QTimer::timeout, this, [this] { docking_.ShowTimerFired(); });

    // The tray icon, always shown.
    tray_ = std::move(options_.Tray);
    if (!tray_) {
        auto qt = std::make_unique<TQtTrayIcon>(this);
        // A plain pointer to the same object that tray_ owns a few lines below. It is set only
        // when the window makes its own icon, not when one came with the options.
        qtTray_ = qt.get();
        qtTray_->SetMenus(ppTray_, ppPresence_);
        // Unread pictures come from UnreadTrayPicture, a blank one stays fully transparent, and a
        // presence is drawn as a coloured dot. The presence number is clamped to the four colours,
        // so 7 gives the last one and -1 the first.
        qtTray_->PictureSource = [this](TTrayPicture picture, int presence) {
            QPixmap pixmap(16, 16);
            // A new pixmap has undefined contents, so it is cleared before anything is drawn or
            // returned.
            pixmap.fill(Qt::transparent);
            if (picture != TTrayPicture::Presence && picture != TTrayPicture::Blank)
                return UnreadTrayPicture(picture);
            if (picture != TTrayPicture::Blank) {
                QPainter p(&pixmap);
                p.setRenderHint(QPainter::Antialiasing);
                static const QColor presenceColors[] = { Qt::gray, QColor(0x2e, 0xa0, 0x3c), QColor(0xe0, 0xa0, 0x20),
                    QColor(0x80, 0x80, 0xc0) };
                QColor c = picture == TTrayPicture::Presence ? presenceColors[std::clamp(presence, 0, 3)]
                                                             : QColor(0x30, 0x70, 0xd0);
                p.setBrush(c);
                p.setPen(c.darker(150));
                p.drawEllipse(1, 1, 14, 14);
            }
            return QIcon(pixmap);
        };
        tray_ = std::move(qt);
    }
    trayController_ = std::make_unique<TTrayController>(*tray_);
    trayController_->UpdateWindowOpen = [] { return false; };
    trayController_->LoggedInAndConnected = [this] { return LoggedInAndConnected(); };
    // The newest entry is the last one in the queue, the same one OpenForDispatch takes off with
    // TakeLast. The empty test comes first because Count() - 1 would be no valid position then.
    // The pointer leads into the queue, so it is for use before the queue changes.
    trayController_->NewestUnreadKey = [this]() -> const std::string* {
        return unreadQueue_.Empty() ? nullptr : &unreadQueue_.KeyAt(unreadQueue_.Count() - 1);
    };
    trayController_->Open = [this](const TTrayDispatch& d) { OpenForDispatch(d); };
    trayController_->WorkAreaBottom = [] {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->availableGeometry().bottom() : 0;
    };
    // Reports 0 unless the user is both logged in and connected, so a lost connection shows like
    // being logged out.
    trayController_->Presence = [this] { return LoggedInAndConnected() ? int(client_->Session().CurrentLoginState()) : 0; };
    trayController_->DoubleClickMs = unsigned(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    trayController_->StartClickTimer = [this](unsigned ms) { timerForCheckDblClick_.start(int(ms)); };
    trayController_->StopClickTimer = [this] { timerForCheckDblClick_.stop(); };
    trayController_->StartFlashTimer = [this] { timerForFlashTrayIcon_.start(); };
    trayController_->StopFlashTimer = [this] { timerForFlashTrayIcon_.stop(); };
    connect(&timerForCheckDblClick_, &QTimer::timeout, this, [this] { trayController_->ClickTimerFired(); });
    connect(&timerForFlashTrayIcon_, &QTimer::timeout, this, [this] { trayController_->FlashTimerFired(); });
    connect(&timerForLogining_, &QTimer::timeout, this, [this] {
        // The logging-in animation: the presence pictures in turn.
        tray_->SetPicture(TTrayPicture::Presence, logingFrame_++ % 4);
    });
    tray_->SetToolTip(kApplicationTitle);
    trayController_->ShowPresence();
    tray_->SetVisible(true);

    // Global hot keys: registered after each login, from the user's settings.
    hotKeys_ = std::move(options_.HotKeys);
    // Hot keys from the options win. Otherwise the X11 ones are tried if asked for, and a failure
    // is not fatal: the reason is logged and hotKeys_ stays null.
    if (!hotKeys_ && options_.DesktopHotKeys) {
        std::string error;
        hotKeys_ = platform::CreateX11HotKeys({}, &error);
        if (!hotKeys_)
            LogShell(platform::LogLevel::Info, error);
    }
    if (hotKeys_)
        hotKeys_->OnHotKey = [this](int id) { HotKeyPressed(id); };
    // The slots are made even when hotKeys_ is null, so the rest of the window can use them
    // without a test. ReportHotKeyChange treats the refusals that follow from that separately.
    readHotKey_ = std::make_unique<THotKeySlot>(hotKeys_.get(), hkReadMessage);
    copyHotKey_ = std::make_unique<THotKeySlot>(hotKeys_.get(), hkCopyScreen);

    // Suspend, resume and shut-down; the desktop session's end comes as SIGTERM (program).
    power_.IsLogined = [this] { return client_->Session().Logined(); };
    power_.HasSavedPassword = [this] { return client_->Settings().HasSavedPassword; };
    power_.Logout = [this] { client_->Session().Logout(); };
    power_.LoginWithSavedPassword = [this] { client_->Session().LoginWithSavedPassword(); };
    power_.OnFailure = [](const char* what, const char* why) {
        LogShell(platform::LogLevel::Warning, std::string(what) + " failed: " + why);
    };
    // power_ is set up above even when nothing is watched, because SessionEnding() calls it
    // directly and needs no logind_ for that.
    if (options_.WatchPower) {
        logind_ = std::make_unique<TLogindWatcher>();
        logind_->OnSuspending = [this] { power_.Suspending(); };
        logind_->OnResumed = [this] { power_.Resumed(); };
        logind_->OnShuttingDown = [this] { power_.SessionEnding(); };
    }

    // Cameras and sound cards plugged in or out: look for capture devices again once the
    // device nodes have settled.
    deviceSettle_.setSingleShot(true);
    deviceSettle_.setInterval(1000);
    connect(&deviceSettle_, &QTimer::timeout, this, [this] { DevicesChanged(); });
    if (options_.WatchDevices) {
        devices_ = std::make_unique<platform::DeviceMonitor>();
        // Starting a running timer begins its second anew, so a burst of changes leads to one
        // search. With changes at 0, 300 and 700 milliseconds it runs at about 1700.
        devices_->OnChanged = [this] { deviceSettle_.start(); };
    }
}

void TMainForm::LoadProgramSettings()
{
    // DefaultConfig.XML and AutoUpdateConfig.XML failures end the start.
    settings_->LoadDefaultConfig();
    settings_->LoadAutoUpdateConfig();
    Guarded("search engines", [this] { LoadSearchEngineMenu(); });
    // Reads settings_->Default, so it has to follow LoadDefaultConfig.
    ApplyDefaultConfig();
}

// Gives docking_ the size of the work area and half of what the window's frame adds in each
// direction: 250 outside and 238 inside give 6. Without a screen it assumes 1024 by 768.
TDockGeometry TMainForm::DockGeometry() const
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    QRect outer = frameGeometry(), inner = geometry();
    return { (outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2, area.width(), area.height() };
}

// Gives the outer frame's rectangle counted from the work area's corner, not the desktop's. With a
// 40-pixel bar on the left, a frame at x 100 has Left 60. ApplyRect is the way back, so the two
// must keep the same convention.
TRect TMainForm::WindowRect() const
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    QPoint origin = s ? s->availableGeometry().topLeft() : QPoint();
    QRect r = frameGeometry();
    return { r.left() - origin.x(), r.top() - origin.y(), r.width(), r.height() };
}

// Moves and sizes the window to a rectangle in WindowRect's terms. Doing nothing for an unchanged
// rectangle also ends the circle in which move() causes a moveEvent, which calls ApplyRect again.
void TMainForm::ApplyRect(const TRect& rect)
{
    if (rect == WindowRect())
        return;
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    QPoint origin = s ? s->availableGeometry().topLeft() : QPoint();
    QRect outer = frameGeometry(), inner = geometry();
    move(rect.Left + origin.x(), rect.Top + origin.y());
    // move() places the outer frame but resize() sets the inner size, so the frame is taken off: a
    // width of 250 with 12 pixels of frame becomes resize to 238.
    resize(rect.Width - (outer.width() - inner.width()), rect.Height - (outer.height() - inner.height()));
}

// Carries the loaded defaults over to the window: colour, skin, browser part, bounds, then the
// on-top state. A skin that cannot be loaded is logged and the one in use before is set again, so
// the start goes on.
void TMainForm::ApplyDefaultConfig()
{
    uiMainColor_ = ui::TColor(settings_->Default.UIMainColor);
    std::string previous = SkinName();
    try {
        SetSkinName(settings_->Default.SkinName);
    } catch (const std::exception& e) {
        LogShell(platform::LogLevel::Warning, "skin " + settings_->Default.SkinName + ": " + e.what());
        SetSkinName(previous);
    }
    // The stored width is the whole window's, browser part included when it was shown: show
    // the part first so the width is not handed to the contact panel alone.
    // The contact panel takes the width it has in a window of the shipped width.
    if (settings_->Default.ShowBrowser && pnlMiddleRight_->isHidden()) {
        // The setting is an outer width, so the frame's share is taken off before resizing.
        // SetBrowserPanelShown below freezes the contact panel at the width that results from this
        // size.
        resize(settings::TDefaultConfig{}.MainFormWidth - (frameGeometry().width() - width()), height());
        // Hidden, the nested layouts wait for resize events: lay them out from the top now.
        std::vector<QWidget*> chain;
        // Climbs from the messenger panel's parent to this window and inserts each widget at the
        // front, so the list runs from the outermost inwards: window, pnlAll_, pnlWorkArea_. An
        // inner layout gets its space from the outer one, so activating them in the opposite order
        // would use old sizes.
        for (QWidget* w = pnlForIM_->parentWidget(); w; w = w == this ? nullptr : w->parentWidget())
            chain.insert(chain.begin(), w);
        for (QWidget* w : chain)
            if (QLayout* l = w->layout())
                l->activate();
        // The second argument keeps the window from growing, since the stored width applied below
        // already includes the browser part.
        SetBrowserPanelShown(true, false);
    }
    TDockGeometry g = DockGeometry();
    // The clamp changes the stored values themselves, so the rectangle applied next is the
    // corrected one.
    settings::ClampGeometry(settings_->Default, { g.WorkWidth, g.WorkHeight }, { g.HalfFrameWidth, g.HalfFrameHeight });
    ApplyRect({ settings_->Default.MainFormLeft, settings_->Default.MainFormTop, settings_->Default.MainFormWidth,
        settings_->Default.MainFormHeight });
    if (!settings_->Default.ShowBrowser && pnlMiddleRight_->isVisible())
        ToggleBrowserPanel();
    // The always-on-top command inverts: hand it the negation.
    settings_->Default.AlwaysOnTop = !settings_->Default.AlwaysOnTop;
    ToggleAlwaysOnTop();
    docking_.AutoHide = settings_->Default.AutoHideMainForm;
    UpdateDockState();
}

// =========================================================================================
// Session
// =========================================================================================

bool TMainForm::LoggedInAndConnected() const
{
    // Both must hold. The tray's presence falls back to 0 and SaveStyleConfig writes nothing as
    // soon as either is false.
    return client_->Session().Logined() && client_->Connected();
}

// =========================================================================================
// Showing, closing, quitting
// =========================================================================================

void TMainForm::OpenMainForm(bool takeKeyboard)
{
    shownOnce_ = true;
    show();
    // Shown is not up: a window the window manager keeps minimised stays an icon until its
    // state drops the minimised flag (a maximised one stays maximised).
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    // Which window took the keyboard late is what a lost line of typing comes down to.
    LogShell(platform::LogLevel::Info, takeKeyboard ? "main window brought up with the keyboard"
                                                    : "main window brought up, the keyboard left where it was");
    // raise() only changes the stacking order; the keyboard is asked for here, and only if the
    // caller wants it. Windows brought up by themselves can thus leave the user's typing where it
    // is.
    if (takeKeyboard)
        activateWindow();
    // A box this window waits for stays above it with the keyboard, as a window manager keeps
    // a transient above its owner (a bare X server has none; a tab opened at login comes here).
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this
        && (box->windowModality() == Qt::ApplicationModal || (box->parentWidget() && box->parentWidget()->window() == this))) {
        // Reached for an application-modal box, or for one whose parent lies in this window. A box
        // that belongs to another window is not touched.
        box->raise();
        if (takeKeyboard)
            box->activateWindow();
    }
    closedToTray_ = false;
    // A window that is docked out of sight is slid back with HideHeld set, and the five-second
    // timer is stopped so that a pending ShowTimerFired does not follow. Otherwise docking_ is
    // just asked where the window should stand.
    if (docking_.Hidden) {
        docking_.HideHeld = true;
        timerForShowMainForm_.stop();
        ApplyRect(docking_.SlideBack(WindowRect(), DockGeometry()));
    } else {
        ApplyRect(docking_.SlideOut(WindowRect(), DockGeometry()));
    }
}

// The way in for a session end that is noticed outside this window; it ends in the same handler as
// logind's shut-down notice.
void TMainForm::SessionEnding()
{
    power_.SessionEnding();
}

// Stores the outer frame relative to the work area, the same terms in which ApplyDefaultConfig
// reads the values back.
void TMainForm::SaveMainFormBounds()
{
    TRect r = WindowRect();
    settings_->Default.MainFormLeft = r.Left;
    settings_->Default.MainFormTop = r.Top;
    settings_->Default.MainFormWidth = r.Width;
    settings_->Default.MainFormHeight = r.Height;
    SaveDefaultConfig();
}

// Has three outcomes. While quitting the close is accepted; otherwise it is refused and the window
// is hidden, or minimised if there is no tray. The bounds are saved in each case, before the
// window's state changes.
void TMainForm::closeEvent(QCloseEvent* event)
{
    SaveMainFormBounds();
    if (quitting_) {
        event->accept();
        return;
    }
    // Closing only hides the window: the program lives on in the tray. Without a tray a hidden
    // window could not be found again: it goes to the taskbar.
    event->ignore();
    if (!tray_->Available()) {
        showMinimized();
        return;
    }
    hide();
    closedToTray_ = true;
}

// Asks first only if the client is connected and chat windows are open. The box does not block:
// this method returns and the answer arrives in the callback. Without a connection there is
// nothing to log out from, so FinishQuit gets false. An unset counting hook counts as no windows.
void TMainForm::Quit()
{
    const int open = Session.OpenChatWindowCount ? Session.OpenChatWindowCount() : 0;
    if (client_->Connected() && open > 0) {
        LogShell(platform::LogLevel::Info, "quit: asking about " + std::to_string(open) + " open chat windows");
        ui::ShowMessageBox(this, texts_["StrHint"], texts_["StrConfirmExit"], ui::TBoxIcon::Question,
            ui::TBoxButtons::OkCancel, [this](ui::TBoxResult r) {
                if (r == ui::TBoxResult::Ok)
                    QuitClosingChatWindows();
                else
                    LogShell(platform::LogLevel::Info, "quit cancelled");
            });
        return;
    }
    FinishQuit(client_->Connected());
}

// Hides the main window, asks the chat windows to close and then checks ten times a second whether
// they are gone. It returns at once; the rest of the quit happens in the timer's handler.
void TMainForm::QuitClosingChatWindows()
{
    if (isVisible())
        close();
    if (Session.CloseChatWindows)
        Guarded("closing the chat windows", [this] { Session.CloseChatWindows(); });
    // Each window goes when the loop next runs; a window that asks is waited for, at most
    // about ten seconds, then the logout goes ahead.
    auto* wait = new QTimer(this);
    wait->setInterval(100);
    // Shared, so that the count lives on from tick to tick; the lambda's own captures are
    // constant. It rises only while windows are open. Ticks 1 to 101 go on waiting and the 102nd
    // continues, after about 10.2 seconds.
    auto pauses = std::make_shared<int>(0);
    connect(wait, &QTimer::timeout, this, [this, wait, pauses] {
        const int open = Session.OpenChatWindowCount ? Session.OpenChatWindowCount() : 0;
        if (open > 0 && ++*pauses <= 101)
            return;
        // The timer is being handled at this moment, so it may not be deleted directly; it goes
        // once control is back in the event loop.
        wait->deleteLater();
        LogShell(platform::LogLevel::Info, open == 0 ? std::string("quit: the chat windows closed, logging out")
                                                     : "quit: " + std::to_string(open) + " chat windows left open, logging out");
        // The connection is asked about again, since it may have been lost while waiting.
        FinishQuit(client_->Connected());
    });
    wait->start();
}

// The last step of every quit started here: hide the window, log out if asked to, remove the tray
// icon and tell the program. The second visibility test covers the path without a logout.
void TMainForm::FinishQuit(bool logout)
{
    if (logout) {
        if (isVisible())
            close();
        Guarded("logout at quit", [this] { client_->Session().Logout(); });
    }
    if (isVisible())
        close();
    tray_->SetVisible(false);
    // Set only after the close() calls above, so that those still hide the window. From here on
    // closeEvent accepts, and a close requested while the program ends is not refused.
    quitting_ = true;
    if (options_.OnQuit)
        options_.OnQuit();
}

// Shows or hides the messenger panel and swaps the strip's two buttons to match. The window's
// minimum is worked out again at the end, because a hidden panel no longer counts towards it.
void TMainForm::ToggleContactsPanel()
{
    bool show = !pnlForIM_->isVisible();
    pnlForIM_->setVisible(show);
    sibLeftButtonOpen_->setVisible(!show);
    sibLeftButtonClose_->setVisible(show);
    FitMinimumToPanels();
}

// Has to be called after each change to a panel's visibility or fixed width. With the browser
// hidden the fixed minimum of 238 by 586 applies; with it shown the minimum is computed from the
// panels.
void TMainForm::FitMinimumToPanels()
{
    // The window never gets smaller than its panels need: below that they would overlap (the
    // contact pane's scroll bar and buttons under the browser) instead of being laid out.
    if (pnlMiddleRight_->isHidden()) {
        setMinimumSize(kMainFormMinimum);
        return;
    }
    // The layout remembers its size hints. Dropping and recomputing them makes minimumSizeHint()
    // below take account of the change just made.
    if (QLayout* l = layout()) {
        l->invalidate();
        l->activate();
    }
    // The row of panels counted here: the layouts' hints still hold the messenger panel's
    // width from before it was fixed, which let the browser's search box go under the edge.
    const QMargins frame = contentsMargins();
    // Adds up what the row needs. A messenger panel fixed at 220, the strips of 8 each and the
    // browser at 428 come to 664 plus the skin's margins, as long as no panel's own hint is
    // larger. Hidden panels add nothing.
    int panels = frame.left() + frame.right();
    for (QWidget* w : { pnlForIM_, pnlSplit_, pnlMiddleRight_, pnlSplitRight_ })
        if (!w->isHidden())
            panels += std::max(w->minimumWidth(), w->minimumSizeHint().width());
    // expandedTo takes the larger value for width and height separately, so the 0 leaves the
    // height to the other two sizes.
    setMinimumSize(kMainFormMinimum.expandedTo(minimumSizeHint()).expandedTo(QSize(panels, 0)));
}

void TMainForm::ToggleBrowserPanel()
{
    // Hidden, not invisible: the window itself may be in the tray.
    SetBrowserPanelShown(pnlMiddleRight_->isHidden(), true);
}

// Shows or hides the browser panel and adjusts the window around it. With resizeWindow false the
// outer size is left to the caller, as ApplyDefaultConfig needs.
void TMainForm::SetBrowserPanelShown(bool show, bool resizeWindow)
{
    // Remembered so that the next showing widens the window by the same amount. It must be read
    // while the panel still has its width.
    if (!show)
        browserWidth_ = pnlMiddleRight_->width();
    sibRightButtonClose_->setVisible(!show);
    sibRightButtonOpen_->setVisible(show);
    // Taken before the panels change, because raising the minimum size below can already enlarge
    // the window; the new width must be counted from the old one.
    QRect g = geometry();
    if (show) {
        // The contact panel keeps its width; the window grows by the browser's.
        pnlForIM_->setFixedWidth(pnlForIM_->width());
        pnlMiddleRight_->setVisible(true);
        pnlMiddleRight_->setMinimumWidth(428);
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        // Zero means that no width has been remembered yet, and the window then grows to the
        // screen's right edge. With the screen ending at 1919 and the frame at 1000 that is 919
        // more; with the frame at 1700 it would be 219, which is raised to 428 below.
        int widen = browserWidth_;
        if (widen == 0)
            widen = s ? s->availableGeometry().right() - frameGeometry().right() : 428;
        FitMinimumToPanels();
        if (resizeWindow) {
            resize(g.width() + std::max(widen, 428), g.height());
            // Grown past the screen's edge, it moves back in (never past the left edge).
            if (s) {
                QRect area = s->availableGeometry(), outer = frameGeometry();
                // The last pixel column is left plus width minus 1. A frame at 1600 that is 700
                // wide ends at 2299, which is 380 past a screen ending at 1919, so it moves to
                // 1220.
                int over = outer.left() + outer.width() - 1 - area.right();
                if (over > 0)
                    move(std::max(area.left(), outer.left() - over), outer.top());
            }
        }
    } else {
        int width = pnlMiddleRight_->width();
        pnlMiddleRight_->setMinimumWidth(0);
        pnlMiddleRight_->setVisible(false);
        // Undoes the fixed width set on showing. That had set minimum and maximum alike, so both
        // have to be released before the panel can follow the window's width again.
        pnlForIM_->setMinimumWidth(kMessengerMinWidth);
        pnlForIM_->setMaximumWidth(QWIDGETSIZE_MAX);
        // With both panels hidden only the strips would be left, so hiding the browser brings the
        // messenger panel back.
        if (!pnlForIM_->isVisible())
            ToggleContactsPanel();
        FitMinimumToPanels();
        // The window shrinks by the browser's width, but not below the minimum just set: 900 less
        // 600 gives 300, while 900 less 700 gives 200 and is raised to 238.
        if (resizeWindow)
            resize(std::max(g.width() - width, minimumWidth()), g.height());
    }
    // Changes the value in memory only; the file follows at the next SaveDefaultConfig, at the
    // latest when the window is closed.
    settings_->Default.ShowBrowser = show;
}

// The first paint is when the user can see the window: the start's line is written then, not
// when show() was asked for.
void TMainForm::paintEvent(QPaintEvent* event)
{
    ui::TTalvaneSkinForm::paintEvent(event);
    if (!paintedOnce_) {
        paintedOnce_ = true;
        LogShell(platform::LogLevel::Info, "main window shown");
    }
}

// Handles the network-disk tab being shown and the dragging of the splitter strip. Returning true
// keeps an event from going further, which happens only for mouse events of a drag; the rest goes
// on to the base class.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tsNetWorkDisk_ && event->type() == QEvent::Show)
        NetWorkDiskPage();
    // The splitter strip: dragging it moves the border between the contact panel and the
    // browser, which keeps at least its minimum width.
    if (watched == pnlSplit_ && pnlMiddleRight_->isVisible()) {
        // Only the mouse cases read it as a mouse event: the strip gets every other kind too.
        auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse()->button() == Qt::LeftButton) {
                // splitDragX_ is the mark of a running drag: 0 or more while the button is down,
                // -1 otherwise. Screen coordinates are used because the strip itself moves during
                // the drag, so positions relative to it would shift along.
                splitDragX_ = int(mouse()->globalPosition().x());
                splitStartWidth_ = pnlForIM_->width();
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (splitDragX_ >= 0) {
                // The widest the contact panel may get before the browser drops below its minimum:
                // with 220 and 600 wide panels, 220 + 600 - 8 - 428 gives 384.
                int limit = pnlForIM_->width() + pnlMiddleRight_->width() - pnlSplit_->width()
                    - pnlMiddleRight_->minimumWidth();
                // Computed from the width and position at the press, not from the last step, so
                // rounding and clamping do not add up. Pressed at 500 with a width of 220, a
                // pointer at 560 gives 280.
                int width = splitStartWidth_ + int(mouse()->globalPosition().x()) - splitDragX_;
                pnlForIM_->setFixedWidth(std::clamp(width, pnlForIM_->minimumSizeHint().width(), std::max(limit, 0)));
                FitMinimumToPanels();
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (splitDragX_ >= 0) {
                splitDragX_ = -1;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

// Goes through the action instead of opening the window directly, so the handler in MakeAction
// catches and logs what it throws.
void TMainForm::OpenMessagesManager()
{
    if (QAction* a = Action("actMsgManager"))
        a->trigger();
}

// Flips the stored setting, then brings the window flag and the menu's tick in line with it and
// saves. Since it inverts, a caller that wants a given state has to store the opposite first, as
// ApplyDefaultConfig does.
void TMainForm::ToggleAlwaysOnTop()
{
    settings_->Default.AlwaysOnTop = !settings_->Default.AlwaysOnTop;
    // Changing a window flag makes Qt hide the window, so it has to be shown again, but only if it
    // was visible; one that sits in the tray stays there.
    bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, settings_->Default.AlwaysOnTop);
    if (wasVisible)
        show();
    if (QAction* a = Action("actAlwaysOnTop"))
        a->setChecked(settings_->Default.AlwaysOnTop);
    SaveDefaultConfig();
}

// Copies the skin, colour and auto-hide state in use over the stored ones and then writes the
// file. Callers thus need not store these three themselves.
void TMainForm::SaveDefaultConfig()
{
    settings_->SetSkinName(SkinName());
    settings_->SetUIMainColor(int(uiMainColor_));
    settings_->Default.AutoHideMainForm = docking_.AutoHide;
    Guarded("saving DefaultConfig.XML", [this] { settings_->SaveDefaultConfig(); });
}

void TMainForm::SaveStyleConfig()
{
    // The user's file exists only while logged in.
    if (!LoggedInAndConnected())
        return;
    settings_->SetSkinName(SkinName());
    settings_->SetUIMainColor(int(uiMainColor_));
    Guarded("saving StyleConfig.XML", [this] { settings_->SaveStyleConfig(); });
}

void TMainForm::SetShowMainFormOnStart(bool value)
{
    Guarded("saving DefaultConfig.XML", [this, value] { settings_->SetShowMainFormOnStart(value); });
}

// Removes every "mainform" from the skin's name, whatever its case: "BlueMainForm" becomes "Blue".
std::string TMainForm::DialogSkinName() const
{
    std::string name = SkinName();
    std::string lower = name;
    // Lowercasing goes byte by byte and keeps the length, so a position found in one string is
    // valid in the other. The unsigned char matters because tolower is undefined for negative
    // values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Both strings are cut at the same place, 8 being the length of the word, so they stay
    // aligned. The search starts over after each cut and thus also finds a word formed by joining
    // the two ends.
    for (size_t at; (at = lower.find("mainform")) != std::string::npos;) {
        name.erase(at, 8);
        lower.erase(at, 8);
    }
    return name;
}

// =========================================================================================
// Tray, hot keys, docking, power, devices
// =========================================================================================

void TMainForm::ReadNewestUnread()
{
    trayController_->ReadNewest();
}

// Starts the tray's flashing in any case. Without a tray nobody would see it, so the window asks
// for attention in the taskbar and the newest message is opened without waiting for a click.
void TMainForm::UnreadArrived()
{
    trayController_->StartFlashing();
    if (tray_->Available())
        return;
    // Logged once per window, not with each message.
    if (!noTrayTold_) {
        noTrayTold_ = true;
        LogShell(platform::LogLevel::Warning, "no system tray found: new messages open their window and flash the main window");
    }
    QApplication::alert(this);
    // After the router has queued the entry and flashed the contact.
    ui::AfterDueTimers(this, [this] { ReadNewestUnread(); });
}

// Opens the window for the entry the tray controller chose, then removes the entry if told to. The
// window hooks may be unset, in which case NotBuiltYet is called. Opening the main window returns
// early and leaves the queue alone.
void TMainForm::OpenForDispatch(const TTrayDispatch& d)
{
    switch (d.Target) {
    case TTrayTarget::MainWindow:
        OpenMainForm();
        return;
    case TTrayTarget::ShortMessage:
        if (Windows.OpenSMSForm)
            Windows.OpenSMSForm(d.Argument);
        else
            talvane::ui::NotBuiltYet("shell", "short-message window");
        break;
    case TTrayTarget::TeamChat: {
        // The argument comes without its prefix, while TeamOfKey reads a whole key, so the prefix
        // is put back. If no team number results, no chat window is opened.
        const std::optional<int32_t> team = 
            talvane::conversation::TeamOfKey(std::string(talvane::conversation::kTeamMessageKeyPrefix) + d.Argument);
        if (Windows.OpenTeamTalkingForm && team)
            Windows.OpenTeamTalkingForm(*team);
        else
            talvane::ui::NotBuiltYet("shell", "team chat window");
        break;
    }
    case TTrayTarget::SystemMessage:
        // The message is shown only if the key is still queued, the entry really holds a system
        // message and its reference is not null; otherwise nothing opens.
        if (const auto* item = unreadQueue_.Find(std::string(talvane::conversation::kSystemMessageKeyPrefix) + d.Argument))
            if (const auto* message = std::get_if<TSystemMessageRef>(item); message && *message)
                ShowQueuedSystemMessage(**message);
        break;
    case TTrayTarget::AddFriendRequest:
    case TTrayTarget::JoinTeamRequest:
        OpenQueuedRequest();
        break;
    case TTrayTarget::UserChat:
        if (Windows.OpenTalkingForm)
            Windows.OpenTalkingForm(d.Argument);
        else
            talvane::ui::NotBuiltYet("shell", "chat window");
        break;
    }
    // Comes last because a system message shown above is read from its queue entry, which must
    // exist until then.
    if (d.RemoveEntry)
        unreadQueue_.TakeLast();
}

// The ids are those given to the two slots in StartShell; other numbers are ignored.
void TMainForm::HotKeyPressed(int id)
{
    if (id == hkReadMessage)
        ReadNewestUnread();
    else if (id == hkCopyScreen)
        CaptureScreen();
}

// Tells the user how setting a hot key went. save is true for a choice the user made, which gets a
// message box on refusal and is written to the file; at login it is false and a notice does. An
// unchanged key is neither reported nor saved. The key is used as a character code, so 82 reads as
// Alt + R.
void TMainForm::ReportHotKeyChange(THotKeyChange change, uint32_t key, bool save)
{
    if (change == THotKeyChange::Unchanged)
        return;
    // Without a display's hot keys every key is refused; blaming another program would be
    // false, so that goes to the log only.
    if (change == THotKeyChange::Refused && !hotKeys_)
        LogShell(platform::LogLevel::Info, "no global hot keys here: Alt + " + std::string(1, char(key)) + " not registered");
    else if (change == THotKeyChange::Refused && !save) {
        // At login (a second copy on the same desktop holds the keys): a log line and a short
        // notice; nothing waits for an answer while the session starts.
        LogShell(platform::LogLevel::Warning, "hot key Alt + " + std::string(1, char(key)) + " not registered: " + HotKeyRefusedText(key));
        ui::ShowNotice(this, QString::fromStdString(HotKeyRefusedText(key)));
    } else if (change == THotKeyChange::Refused)
        ui::ShowMessageBox(this, "提示", HotKeyRefusedText(key), ui::TBoxIcon::Error);
    if (save)
        SaveHotKeyConfig();
}

// Stores what the slots report as their keys, not what was last asked for, so the file follows the
// slots after a refusal as well.
void TMainForm::SaveHotKeyConfig()
{
    settings_->HotKeys.ReadMessage = int(readHotKey_->Key());
    settings_->HotKeys.CopyScreen = int(copyHotKey_->Key());
    Guarded("saving HotKeyConfig.XML", [this] { settings_->SaveHotKeyConfig(); });
}

// The slot makes the change and returns its outcome, which is reported and saved as the user's own
// choice.
void TMainForm::SetReadMessageHotKey(uint32_t key)
{
    ReportHotKeyChange(readHotKey_->Set(key), key, true);
}

void TMainForm::SetCopyScreenHotKey(uint32_t key)
{
    ReportHotKeyChange(copyHotKey_->Set(key), key, true);
}

// Lets docking_ work out the place from the current rectangle, applies it, and then makes the
// timer follow HideTimerOn. docking_ starts no hide timer itself, so each caller has to do this
// last step.
void TMainForm::UpdateDockState()
{
    ApplyRect(docking_.UpdateDockState(WindowRect(), DockGeometry()));
    if (docking_.HideTimerOn)
        timerForHideMainForm_.start();
    else
        timerForHideMainForm_.stop();
}

// One docking step. The pointer is converted to the work area's coordinates, as the window's
// rectangle is, since docking_ compares the two.
void TMainForm::DockingTimer()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    QPoint origin = s ? s->availableGeometry().topLeft() : QPoint();
    QPoint cursor = QCursor::pos() - origin;
    timerForHideMainForm_.stop();
    try {
        ApplyRect(docking_.OnHideTimer(WindowRect(), cursor.x(), cursor.y(), DockGeometry()));
    } catch (...) {
        LogUnhandledException("docking");
    }
    // Reached after a failed step as well, because the exception was caught, so one error does not
    // end the docking while docking_ still wants the timer.
    if (docking_.HideTimerOn)
        timerForHideMainForm_.start();
}

// Passes each move of the visible window to docking_, which may answer with a corrected place.
// Moves made while it is hidden, such as setting the stored bounds at start-up, are left out.
void TMainForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    if (!isVisible())
        return;
    ApplyRect(docking_.OnMove(WindowRect(), DockGeometry()));
    // Starting a running timer would begin its 100 milliseconds anew, and a steady drag would keep
    // putting the tick off; hence the test.
    if (docking_.HideTimerOn && !timerForHideMainForm_.isActive())
        timerForHideMainForm_.start();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    ui::TTalvaneSkinForm::resizeEvent(event);
}

void TMainForm::changeEvent(QEvent* event)
{
    ui::TTalvaneSkinForm::changeEvent(event);
    // Qt sends this event both when the window becomes active and when it stops being so; only the
    // second concerns docking.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        docking_.OnDeactivate();
    // The desktop's colours changed: colour the window again, then lay it out again.
    if (event->type() == QEvent::ApplicationPaletteChange && !inPaletteChange_) {
        // ApplySkinColor sets palettes itself. The flag keeps a palette event arriving during that
        // call from starting it all over again.
        inPaletteChange_ = true;
        ApplySkinColor(uiMainColor_);
        inPaletteChange_ = false;
        updateGeometry();
    }
}

void TMainForm::DevicesChanged()
{
    Guarded("looking for capture devices", [this] { client_->Session().DetectDevices(); });
}

void TMainForm::StylePopupMenu(QMenu* menu)
{
    ui::StyleMenu(menu, FormColor(), uiMainColor_);
}

// =========================================================================================
// Language and colour
// =========================================================================================

void TMainForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    Guarded("client texts", [&] { client_->LoadLanguage(fileName); });
    // Built from Language() after the base class has loaded its file, so the window's texts come
    // from the language now in force: CHT leads to Languages/CHT.ini.
    std::string path = GetProgramFolder() + "Languages/" + Language() + ".ini";
    // The old texts are kept because tabs are recognised by the caption they still show.
    TMainFormTexts before = texts_;
    texts_.Load(*platform::SharedIniFile(path));
    LoadSessionLanguage(path);
    // The pages, and likewise the browser tabs and the mailbox below, are tested first because
    // this method may run before they exist.
    if (contactPages_)
        Guarded("the contact pages' texts", [&] { contactPages_->LoadLanguage(path, friendListLoaded_); });
    QApplication::setApplicationName(Q(texts_["Application.Title"]));
    if (browserTabs_)
        browserTabs_->SetBlankCaption(Q(texts_["StrBlankPage"]));
    if (mailbox_)
        mailbox_->SetTexts({ texts_["StrSetEmail"], texts_["StrNotJionPOP3"], texts_["StrEmailCount"] });
    // The automatic busy state's text and the leave text follow the presence commands.
    ClientTexts().StrBusy = Action("actBusy") ? Action("actBusy")->text().toStdString() : texts_["StrBusyness"];
    ClientTexts().StrLeave = texts_["StrLeave"];
    // Each pair holds a caption from before and its new text. A tab changes only if it shows
    // exactly the old caption, so tabs with other names keep them.
    for (const auto& [from, to] : NavigatorRenames(before, texts_))
        for (int i = 0; i < pgcMainWorkArea_->PageCount(); ++i)
            if (pgcMainWorkArea_->Page(i)->Caption().toStdString() == from)
                pgcMainWorkArea_->Page(i)->SetCaption(Q(to));
    miFile_->setTitle(Q(texts_["StrFile"]));
    miView_->setTitle(Q(texts_["StrView"]));
    miTool_->setTitle(Q(texts_["StrTool"]));
    miHelp_->setTitle(Q(texts_["StrHelp"]));
    miMyState_->setTitle(Q(texts_["StrMyState"]));
    ppColor_->setTitle(Q(texts_["StrP1"]));
    RefreshSessionControls();
}

// Spreads a colour over the window and the other windows that are open. The base class goes first,
// because FormColor(), used for the panels and the menu bar, is read after it.
void TMainForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    QColor form = ui::ToQColor(FormColor());
    for (QFrame* p : { pnlMenu_, pnlAll_, pnlWorkArea_, pnlForIM_, pnlTop_, pnlClient_, pnlLogout_, pnlSplit_,
             pnlMiddleRight_, pnlSplitRight_ }) {
        QPalette pal = p->palette();
        pal.setColor(QPalette::Window, form);
        p->setPalette(pal);
    }
    QPalette bar = menuBar_->palette();
    bar.setColor(QPalette::Window, form);
    bar.setColor(QPalette::Button, form);
    menuBar_->setPalette(bar);
    // Every menu of the window follows the colour: its own, the browser's and the contact pages'.
    for (QMenu* m : findChildren<QMenu*>())
        StylePopupMenu(m);
    browserTabs_->ApplySkinColor(color);
    pgcMainWorkArea_->SetBackColor(FormColor());
    // Every recolourable control of the window: the navigator bars, the contact views and their
    // scroll bars, the login panel's buttons, the picture tabs.
    RecolourControls(pnlAll_, color);
    if (contactPages_)
        contactPages_->Settings.UIMainColor = color;
    // RecolourControls leaves separate windows out, so the open chat, information, request, folder
    // and message windows are told one kind at a time.
    talvane::conversation::ApplyTalkingFormsSkinColor(color);
    talvane::windows::ApplySeeInformationFormsSkinColor(color);
    talvane::windows::ApplyAddFriendFormsSkinColor(color);
    talvane::windows::ApplyAddFriendRequestFormsSkinColor(color);
    talvane::windows::ApplyFolderWindowsSkinColor(color);
    talvane::windows::ApplySystemMessageFormsSkinColor(color);
    talvane::windows::ApplySMSFormsSkinColor(color);
    talvane::windows::ApplyTeamOptionsFormsSkinColor(color);
}

// Replaces the colour entries and fills the skin list anew. It runs each time the menu is about to
// open.
void TMainForm::RebuildColourMenu()
{
    // Everything above the four fixed entries goes.
    QList<QAction*> actions = ppColor_->actions();
    // actions() gave a copy of the list, so removing entries does not shift the index. With ten
    // entries 0 to 5 go and 6 to 9 stay; with just the four fixed ones nothing is removed.
    for (int i = 0; i + 4 < actions.size(); ++i) {
        ppColor_->removeAction(actions[i]);
        actions[i]->deleteLater();
    }
    // The first of the fixed entries. Each new action is inserted before it, so they keep the
    // order of ColourMenuEntries and stay above the separator.
    QAction* first = ppColor_->actions().value(0);
    for (const TColourMenuEntry& e : ColourMenuEntries(texts_["StrColor"], TColorValue(uiMainColor_))) {
        auto* a = new QAction(Q(e.Caption), ppColor_);
        // Only the current colour's entry is made checkable, so the others show no tick box.
        // Clicking one moves the tick when the menu is next built.
        a->setCheckable(e.Checked);
        a->setChecked(e.Checked);
        a->setEnabled(e.Enabled);
        a->setData(e.Color);
        if (e.Swatch) {
            QPixmap swatch(16, 16);
            swatch.fill(ui::ToQColor(ui::TColor(e.Color)));
            QPainter p(&swatch);
            p.setPen(QColor(128, 128, 128));
            // An outline drawn with a one-pixel pen covers one pixel more than the given size, so
            // 15 by 15 frames the 16 by 16 swatch exactly.
            p.drawRect(0, 0, 15, 15);
            a->setIcon(QIcon(swatch));
        }
        ui::TColor color = ui::TColor(e.Color);
        connect(a, &QAction::triggered, this, [this, color] { ChooseColor(color); });
        ppColor_->insertAction(first, a);
    }
    // The folders are listed anew each time, so a skin folder added while the program runs appears
    // at the next opening.
    miSkins_->clear();
    std::string skins = GetProgramFolder() + "Skins";
    for (const TSkinMenuEntry& e : SkinMenuEntries(ListSkinFolders(skins), SkinName())) {
        QAction* a = miSkins_->addAction(Q(e.Name));
        a->setCheckable(e.Checked);
        a->setChecked(e.Checked);
        a->setEnabled(e.Enabled);
        std::string name = e.Name;
        connect(a, &QAction::triggered, this, [this, name] { ChooseSkin(name); });
    }
}

void TMainForm::ChooseColor(ui::TColor color)
{
    ApplySkinColor(color);
    uiMainColor_ = color;
    // The user's file is written only while logged in, the program's own in any case, so a colour
    // picked before login is kept as well.
    SaveStyleConfig();
    SaveDefaultConfig();
}

// Changes the skin of the main window and of the other open windows, and returns whether that
// worked. Some windows take the name as it is, others the form that ui::DialogSkinName makes of
// it.
bool TMainForm::ChooseSkin(const std::string& name)
{
    std::string previous = SkinName();
    bool ok = true;
    try {
        SetSkinName(name);
        // SetSkinName may return without having taken the name. Throwing here sends that case down
        // the same path as a loading error.
        if (SkinName() != name)
            throw std::runtime_error("skin not taken");
        talvane::conversation::SetTalkingFormsSkinName(name);
        talvane::windows::SetSeeInformationFormsSkinName(name);
        talvane::windows::SetAddFriendFormsSkinName(ui::DialogSkinName(name));
        talvane::windows::SetAddFriendRequestFormsSkinName(ui::DialogSkinName(name));
        talvane::windows::SetFolderWindowsSkinName(ui::DialogSkinName(name));
        talvane::windows::SetSystemMessageFormsSkinName(name);
        talvane::windows::SetSMSFormsSkinName(name);
        talvane::windows::SetTeamOptionsFormsSkinName(ui::DialogSkinName(name));
    } catch (const std::exception& e) {
        ok = false;
        LogShell(platform::LogLevel::Warning, "skin " + name + ": " + e.what());
        ui::ShowMessageBox(this, texts_["StrError"], texts_["StrLoadSkinError"], ui::TBoxIcon::Error);
        // Going back can fail too. That is only logged, so the method still reaches its end and
        // returns false.
        try {
            SetSkinName(previous);
        } catch (...) {
            LogUnhandledException("restoring the skin");
        }
    }
    // Runs after success and failure alike. The colour is laid over whichever skin is now in use,
    // and both saves read the name from SkinName(), so once the old skin is back, a failed choice
    // does not put its name into the files.
    ApplySkinColor(uiMainColor_);
    SaveStyleConfig();
    SaveDefaultConfig();
    return ok;
}

} // namespace talvane::shell
