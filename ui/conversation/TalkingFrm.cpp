/*
 * Builds and runs one chat window, for talking either to a single user or to a team. Construction
 * makes the widgets first, then the menus that act on them, then applies the stored settings, skin
 * and colour; SetPeer or SetTeam afterwards decides whom the window serves and which buttons and
 * panes are seen. Users and teams are looked up in the client afresh through the host instead of
 * being kept here. Changes of name, presence, language or connection end in PostHeaderRebuild,
 * which gathers them into one later RebuildHeader, where the header, the hint bar and the enabled
 * state are worked out together.
 */
#include "ui/conversation/TalkingFrmParts.h"

namespace talvane::conversation {

// Hands out a reference to a single static value, so a caller can change it as well as read it,
// and a change holds for every window at once. It starts at 8 milliseconds.
std::chrono::milliseconds& TTalkingForm::UnreadSlice()
{
    static std::chrono::milliseconds slice(8);
    return slice;
}

// Returns the replaceable function that shows an information box. Being a reference to a static,
// it can be assigned another function, which then serves every window; until then the box is the
// program's own message box with the information icon.
std::function<void(QWidget*, const std::string&, const std::string&)>& TTalkingForm::InfoBox()
{
    static std::function<void(QWidget*, const std::string&, const std::string&)> box
        = [](QWidget* parent, const std::string& caption, const std::string& text) {
              ui::ShowMessageBox(parent, caption, text, ui::TBoxIcon::Information);
          };
    return box;
}

void TTalkingForm::OpenFontDialog()
{
    // One font dialog per window: a second request brings the open one forward. This relies on
    // fontDialog_ reading null once the dialog has deleted itself on closing, or the next request
    // would touch a freed object.
    if (fontDialog_) {
        fontDialog_->raise();
        fontDialog_->activateWindow();
        return;
    }
    // The window owns its dialog: a window closed meanwhile (by the peer, by a logout) takes
    // the dialog with it, and no answer reaches it.
    auto* dialog = new QFontDialog(RichEdInputer->font(), this);
    dialog->setObjectName(QStringLiteral("FontDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    fontDialog_ = dialog;
    // fontSelected comes when the user accepts a font, so a cancelled dialog changes neither the
    // input box nor the settings.
    connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont& font) {
        RichEdInputer->setFont(font);
        IChatHost& host = Host();
        // A QFont carries no colour, so the colour already stored is passed along; without it,
        // choosing a font would lose the user's text colour.
        host.ChatSettings().InputFont = FromQFont(font, host.ChatSettings().InputFont.Color);
        host.SaveChatSettings();
    });
    // open() returns at once and leaves the event loop running, so messages keep arriving while
    // the dialog is up. The answer comes through the connection above, not as a result here.
    dialog->open();
}

// ---- creation ----

TTalkingForm::TTalkingForm(QWidget* parent) : ui::TTalvaneSkinForm(parent), host_(&CurrentHost())
{
    // The order of the steps below matters. BuildMenus uses the menu bar, the view and the input
    // box that BuildLayout makes, and ApplyStoredSettings ticks actions that BuildMenus makes. The
    // colour comes after both, since it walks the finished panels and buttons.
    setObjectName(QStringLiteral("TalkingForm"));
    // An accepted close deletes the window, so nobody may hold a plain pointer to it past that
    // point; the destructor takes it out of the registry.
    setAttribute(Qt::WA_DeleteOnClose);
    // Each chat window has a taskbar button of its own.
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("对话窗口"));
    BuildLayout();
    BuildMenus();
    RegisterTalkingForm(this);

    IChatHost& host = Host();
    // The texts before anything is named: a window that opens minimised is not shown yet.
    texts_.Load(host.LanguageFile());
    ApplyStoredSettings();

    // A skin that cannot be loaded costs the window its look, not its life. The window is already
    // registered here, and an exception leaving the constructor would skip the destructor and its
    // UnregisterTalkingForm, leaving a dead pointer in the registry.
    try {
        SetSkinName(host.SkinName());
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("chat window keeps its skin: ") + e.what());
    }
    FWindowColor = host.UIMainColor();
    ApplySkinColor(FWindowColor);

    // Clears the state label once after the notice has been shown long enough. Starting a running
    // QTimer again begins its interval anew, so repeated notices keep the text up instead of
    // letting it flicker.
    ClearInputtingMessageTimer.setSingleShot(true);
    ClearInputtingMessageTimer.setInterval(static_cast<int>(kTypingNoticeShownMs));
    connect(&ClearInputtingMessageTimer, &QTimer::timeout, this, [this] { lblState->clear(); });
    // Started by SetPeer and ticking each second until the peer is found in the client's list. The
    // first tick that finds the peer stops the timer, so the questions below are put once for each
    // start.
    TimerForGetUserInformation.setInterval(1000);
    connect(&TimerForGetUserInformation, &QTimer::timeout, this, [this] {
        TTalvaneUser* peer = FindPeer();
        if (!peer)
            return;
        // Stopped before asking: if a request throws, it is logged and not tried again a second
        // later.
        TimerForGetUserInformation.stop();
        TTalvaneClient& client = Host().Client();
        try {
            // Asks just for what is still lacking: the user's information when there is no name to
            // show, the offline auto reply when it has not been fetched yet.
            if (peer->GetShowName().empty())
                client.Users().GetUserInformation(peer->LoginName, true);
            if (!peer->OfflineAutoResponseFetched)
                client.Services().GetOfflineAutoResponse(peer->LoginName);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Info, "chat", std::string("peer information not asked: ") + e.what());
        }
    });
    shakeTimer_.setInterval(20);
    connect(&shakeTimer_, &QTimer::timeout, this, [this] { ShakeAnimation(shakeRound_); });

    SetUpMissions();
    // The view's callbacks capture this window by plain pointer. That holds because the view is a
    // child widget and is destroyed along with the window.
    WebBrowser->OnReady = [this] { ViewReady(); };
    WebBrowser->OnLink = [this](const QUrl& url) { ExecuteChatLink(url); };
    WebBrowser->OnDropFiles = [this](const std::vector<std::string>& paths) { SendFiles(paths); };
    // The registry starts the view (LoadSkeleton) on a turn of its own, before the window shows.
}

// Brings the settings shared by the chat windows into this one: place, size, staying on top, send
// key and input font. It needs the menu actions and the input box to exist already.
void TTalkingForm::ApplyStoredSettings()
{
    const TChatSettings& settings = Host().ChatSettings();
    // The stored geometry, clamped into the work area.
    const TRect r = ClampToWorkArea(settings.Geometry, ToRect(WorkArea(this)));
    // The least size is applied after the clamping, so it wins over it: a stored height of 200
    // opens as 300. The position is the clamped one.
    setGeometry(r.Left, r.Top, std::max(kTalkingFormMinWidth, r.Width()), std::max(300, r.Height()));
    KeepToolBarRoom();
    actAlwayOnTop->setChecked(settings.TalkingFormAlwaysOnTop);
    // Qt hides a visible window when its flags change. During construction nothing is on screen
    // yet; a caller that runs this on a shown window has to show it again.
    setWindowFlag(Qt::WindowStaysOnTopHint, settings.TalkingFormAlwaysOnTop);
    ApplySendKey();
    RichEdInputer->setFont(ToQFont(settings.InputFont));
}

// Saves the window's place, ends what is still running and leaves the registry while the members
// are still alive; the child widgets go afterwards, in the QWidget base. Exceptions are caught and
// logged because one leaving a destructor would end the program.
TTalkingForm::~TTalkingForm()
{
    try {
        // The place is kept just for a window that was shown and is in its normal state. Otherwise
        // the rectangle of a maximised or minimised window, or of one built and never seen, would
        // become the place where the next window opens.
        if (!IsMaximized() && !isMinimized() && shown_) {
            IChatHost& host = Host();
            host.ChatSettings().Geometry = ToRect(geometry());
            host.SaveChatSettings();
        }
        EndAllMissions();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("closing a chat window: ") + e.what());
    }
    ReleaseCreateTeamResult();
    UnregisterTalkingForm(this);
    // Deleted by hand before the base class goes. Deleting a null pointer does nothing, so a
    // window whose history was never opened needs no test.
    delete FHistoryForm;
}

// Makes the widget tree: the menu row on top and, below it, the client panel with the left column
// (tool bar over a splitter of conversation and input) and the side panel with the peer's, the
// team's and my own panes. Later methods reach these widgets through the members set here, so it
// has to run before BuildMenus and the colouring.
void TTalkingForm::BuildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    pnlMenu = Panel(this, "pnlMenu");
    auto* menuRow = new QHBoxLayout(pnlMenu);
    menuRow->setContentsMargins(2, 0, 2, 0);
    ActionMainMenuBar = new QMenuBar(pnlMenu);
    ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    menuRow->addWidget(ActionMainMenuBar, 1);
    spbShowHideUserInformation = SpeedButton(pnlMenu, "spbShowHideUserInformation");
    menuRow->addWidget(spbShowHideUserInformation);
    outer->addWidget(pnlMenu);

    auto* clientRow = MakeClientPanel<QHBoxLayout>(pnlClient, QMargins(4, 2, 4, 4), 4, 1);
    auto* leftColumn = new QVBoxLayout;
    leftColumn->setSpacing(2);
    clientRow->addLayout(leftColumn, 1);

    pnlToolBar = Panel(pnlClient, "pnlToolBar");
    auto* tools = new QHBoxLayout(pnlToolBar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(1);
    spbAddUser = SpeedButton(pnlToolBar, "spbAddUser", QStringLiteral("邀请"));
    spbSendFile = SpeedButton(pnlToolBar, "spbSendFile", QStringLiteral("文件"));
    spbAudio = SpeedButton(pnlToolBar, "spbAudio", QStringLiteral("音频"));
    spbVideo = SpeedButton(pnlToolBar, "spbVideo", QStringLiteral("视频"));
    spbRemoteControl = SpeedButton(pnlToolBar, "spbRemoteControl", QStringLiteral("远程协助"));
    spbSendFolder = SpeedButton(pnlToolBar, "spbSendFolder", QStringLiteral("文件夹"));
    spbSeeTeamOptions = SpeedButton(pnlToolBar, "spbSeeTeamOptions", QStringLiteral("群组设置"));
    spbQuitTeam = SpeedButton(pnlToolBar, "spbQuitTeam", QStringLiteral("退出群组"));
    spbDisbandTeam = SpeedButton(pnlToolBar, "spbDisbandTeam", QStringLiteral("解散群组"));
    for (auto* b : {spbAddUser, spbSendFile, spbAudio, spbVideo, spbRemoteControl, spbSendFolder, spbSeeTeamOptions,
             spbQuitTeam, spbDisbandTeam})
        tools->addWidget(b);
    tools->addStretch(1);
    pnlAdvertisement = Panel(pnlToolBar, "pnlAdvertisement");
    // As high as the buttons beside it, whatever the page would like.
    pnlAdvertisement->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    adPane_ = new TChatAdPane(*pnlAdvertisement);
    adPane_->OnLoaded = [this](int) { KeepToolBarRoom(); };
    tools->addWidget(pnlAdvertisement);
    leftColumn->addWidget(pnlToolBar);
    const std::pair<ui::TTalvaneSpeedButton*, const char*> toolPictures[] = { { spbAddUser, "AddUser" },
        { spbSendFile, "SendFile" }, { spbAudio, "Audio" }, { spbVideo, "Video" }, { spbRemoteControl, "RemoteControl" },
        { spbSendFolder, "SendFolder" }, { spbSeeTeamOptions, "TeamOptions" }, { spbQuitTeam, "QuitTeam" },
        { spbDisbandTeam, "DisbandTeam" } };
    // Goes by pairs of button and picture name, so the order of the list does not matter. Where no
    // picture is found the button keeps the caption given above.
    for (const auto& [button, name] : toolPictures)
        if (const QIcon& icon = TalkingPicture(name); !icon.isNull())
            button->SetIcon(icon);
    // The tool buttons: adding users, files, talks, remote control, folders, the team's commands.
    connect(spbAddUser, &QAbstractButton::clicked, this, [this] { actAddUserClick(); });
    connect(spbSendFile, &QAbstractButton::clicked, this, [this] { spbSendFileClick(); });
    connect(spbAudio, &QAbstractButton::clicked, this, [this] { RequestTalk(TTalkKind::Audio); });
    connect(spbVideo, &QAbstractButton::clicked, this, [this] { RequestTalk(TTalkKind::Video); });
    connect(spbRemoteControl, &QAbstractButton::clicked, this, [this] { RequestRemoteControl(); });
    connect(spbSendFolder, &QAbstractButton::clicked, this, [this] { spbSendFolderClick(); });
    connect(spbSeeTeamOptions, &QAbstractButton::clicked, this, [this] { windows::ShowTeamOptions(FTeamID); });
    connect(spbQuitTeam, &QAbstractButton::clicked, this, [this] { QuitOrDisbandTeam(false); });
    connect(spbDisbandTeam, &QAbstractButton::clicked, this, [this] { QuitOrDisbandTeam(true); });

    Splitter1 = new QSplitter(Qt::Vertical, pnlClient);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Dragging the splitter stops at a pane's least height, so neither the conversation nor the
    // input can be folded away by hand.
    Splitter1->setChildrenCollapsible(false);
    leftColumn->addWidget(Splitter1, 1);

    pnlDisplayer = Panel(Splitter1, "pnlDisplayer");
    pnlDisplayer->setMinimumHeight(108);
    // Below its least height (FitTalkingArea) it may go to nothing, its header too.
    pnlDisplayer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    pnlDisplayer->installEventFilter(this);
    auto* display = new QVBoxLayout(pnlDisplayer);
    display->setContentsMargins(0, 0, 0, 0);
    display->setSpacing(1);
    lblDest = new QLabel(pnlDisplayer);
    lblDest->setObjectName(QStringLiteral("lblDest"));
    lblDest->setTextFormat(Qt::PlainText);   // names and signatures are the peer's: never markup
    lblDest->setMinimumWidth(40);
    // The ignored width keeps a long name or signature from widening the window. RebuildHeader
    // shortens the text to the width the label really has and puts the full text in the tooltip.
    lblDest->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblDest->setCursor(Qt::PointingHandCursor);
    display->addWidget(lblDest);
    auto* viewHolder = new QFrame(pnlDisplayer);
    viewHolder->setObjectName(QStringLiteral("pnlWebBrowserFrame"));
    viewHolder->setStyleSheet(QStringLiteral("QFrame#pnlWebBrowserFrame { border: 1px solid #7F9DB9; }"));
    auto* viewLayout = new QVBoxLayout(viewHolder);
    viewLayout->setContentsMargins(1, 1, 1, 1);
    WebBrowser = new TChatView(viewHolder);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    viewLayout->addWidget(WebBrowser);
    // A white panel that is a child of the view's frame but not part of its layout, so no layout
    // gives it a place or size: the code that shows it has to do that.
    pnlForHideWebBrowser = Panel(viewHolder, "pnlForHideWebBrowser");
    pnlForHideWebBrowser->setAutoFillBackground(true);
    pnlForHideWebBrowser->setStyleSheet(QStringLiteral("QFrame#pnlForHideWebBrowser { background: white; }"));
    display->addWidget(viewHolder, 1);
    pnlHint = Panel(pnlDisplayer, "pnlHint");
    auto* hint = new QHBoxLayout(pnlHint);
    hint->setContentsMargins(4, 2, 4, 2);
    LblHint = new QLabel(pnlHint);
    LblHint->setObjectName(QStringLiteral("LblHint"));
    LblHint->setTextFormat(Qt::PlainText);
    LblHint->setWordWrap(true);
    LblHint->setStyleSheet(QStringLiteral("color: #990000;"));
    hint->addWidget(LblHint);
    // Hidden until RebuildHeader has a hint to show; an empty hint hides it again.
    pnlHint->setVisible(false);
    display->addWidget(pnlHint);

    pnlInputer = Panel(Splitter1, "pnlInputer");
    pnlInputer->setMinimumHeight(108);
    auto* input = new QVBoxLayout(pnlInputer);
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(2);
    auto* smallButtons = new QHBoxLayout;
    smallButtons->setSpacing(1);
    spbFont = SpeedButton(pnlInputer, "spbFont");
    spbFace = SpeedButton(pnlInputer, "spbFace");
    spbSendImage = SpeedButton(pnlInputer, "spbSendImage");
    spbCopyScreen = SpeedButton(pnlInputer, "spbCopyScreen");
    spbSelUIColor = SpeedButton(pnlInputer, "spbSelUIColor");
    spbShakeWindow = SpeedButton(pnlInputer, "spbShakeWindow");
    spbBackground = SpeedButton(pnlInputer, "spbBackground");
    spbHistory = SpeedButton(pnlInputer, "spbHistory");
    // Matched to the buttons below by position: the first name belongs to spbFont, the eighth to
    // spbHistory. A button added to one list must be added at the same place in the other, or the
    // pictures shift and the index runs past the end.
    const char* icons[] = {"Font", "Face", "SendImage", "CopyScreen", "Color", "Shake", "Background", "History"};
    int i = 0;
    for (auto* b : {spbFont, spbFace, spbSendImage, spbCopyScreen, spbSelUIColor, spbShakeWindow, spbBackground,
             spbHistory}) {
        if (const QIcon& icon = TalkingPicture(icons[i++]); !icon.isNull())
            b->SetIcon(icon);
        smallButtons->addWidget(b);
    }
    BuildAudioGauges(smallButtons);
    lblState = new QLabel(pnlInputer);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setTextFormat(Qt::PlainText);
    smallButtons->addWidget(lblState, 1);
    input->addLayout(smallButtons);
    RichEdInputer = new ui::TTalvaneRichEdit(pnlInputer);
    RichEdInputer->setObjectName(QStringLiteral("RichEdInputer"));
    // Text pasted from web pages or documents arrives without its formatting, so the input box has
    // one font throughout, the one kept in the settings.
    RichEdInputer->setAcceptRichText(false);
    RichEdInputer->installEventFilter(this);
    input->addWidget(RichEdInputer, 1);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    btSend = new ui::TTalvaneButton(QStringLiteral("发送(&S)"), pnlInputer);
    btSend->setObjectName(QStringLiteral("btSend"));
    btSend->SetTransparent(true);
    btSend->setFixedSize(78, 21);
    sendRow->addWidget(btSend);
    input->addLayout(sendRow);
    // Both panes were made as children of the splitter already; adding them again settles their
    // order, conversation at 0 and input at 1. The stretch factors and sizes below go by these
    // positions. The sizes 330 and 120 are weights that the splitter fits to its real height.
    Splitter1->addWidget(pnlDisplayer);
    Splitter1->addWidget(pnlInputer);
    // The input keeps its height as the window changes; the conversation takes the rest.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({330, 120});
    Splitter1->installEventFilter(this);
    // One line of text is the least an input shows.
    RichEdInputer->setMinimumHeight(RichEdInputer->fontMetrics().height() + 2 * RichEdInputer->frameWidth() + 4);

    connect(btSend, &QAbstractButton::clicked, this, &TTalkingForm::btSendClick);
    connect(spbShakeWindow, &QAbstractButton::clicked, this, &TTalkingForm::spbShakeWindowClick);
    connect(spbHistory, &QAbstractButton::clicked, this, &TTalkingForm::spbHistoryClick);
    connect(RichEdInputer, &QTextEdit::textChanged, this, &TTalkingForm::RichEdInputerChange);
    connect(spbFont, &QAbstractButton::clicked, this, [this] { OpenFontDialog(); });
    connect(spbFace, &QAbstractButton::clicked, this, [this] { OpenChatFacePicker(*this, spbFace); });
    connect(spbSendImage, &QAbstractButton::clicked, this, [this] { SendPicture(); });
    connect(spbCopyScreen, &QAbstractButton::clicked, this, [this] { CaptureScreen(); });
    BuildColorsMenu();
    connect(spbSelUIColor, &QAbstractButton::clicked, this, [this] { spbSelUIColorClick(); });
    connect(spbBackground, &QAbstractButton::clicked, this, [this] { spbBackgroundClick(); });
    connect(spbShowHideUserInformation, &QAbstractButton::clicked, this, [this] {
        // The tooltip names what the next click will do, so it is read after the switch. A click
        // needs a window on screen, hence isVisible is enough here, while LoadLanguage may run
        // earlier and asks isVisibleTo.
        pnlUserInformation->setVisible(!pnlUserInformation->isVisible());
        spbShowHideUserInformation->setToolTip(
            Q(pnlUserInformation->isVisible() ? texts_.StrHideUser : texts_.StrShowUser));
    });

    pnlUserInformation = Panel(pnlClient, "pnlUserInformation");
    pnlUserInformation->setFixedWidth(114);
    // In a low window the side panes are cut at the bottom; they never push the input out.
    pnlUserInformation->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    auto* side = new QVBoxLayout(pnlUserInformation);
    side->setContentsMargins(0, 0, 0, 0);
    pnlYourInfo = Panel(pnlUserInformation, "pnlYourInfo");
    // Needs pnlYourInfo in place, and makes ppYourOptions, which the team member button further
    // down opens as well.
    BuildInfoPane(false);
    side->addWidget(pnlYourInfo);
    pnlTeamCallBoard = Panel(pnlUserInformation, "pnlTeamCallBoard");
    auto* board = new QVBoxLayout(pnlTeamCallBoard);
    board->setContentsMargins(0, 0, 0, 0);
    mmTeamCallBoard = new QPlainTextEdit(pnlTeamCallBoard);
    mmTeamCallBoard->setObjectName(QStringLiteral("mmTeamCallBoard"));
    mmTeamCallBoard->setReadOnly(true);
    mmTeamCallBoard->setMaximumHeight(100);
    board->addWidget(mmTeamCallBoard);
    side->addWidget(pnlTeamCallBoard);
    pnlTeamMembers = Panel(pnlUserInformation, "pnlTeamMembers");
    auto* members = new QVBoxLayout(pnlTeamMembers);
    members->setContentsMargins(0, 0, 0, 0);
    lblTeamMemberCount = new QLabel(pnlTeamMembers);
    lblTeamMemberCount->setObjectName(QStringLiteral("lblTeamMemberCount"));
    lblTeamMemberCount->setTextFormat(Qt::PlainText);
    lblTeamMemberCount->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* memberTitle = new QHBoxLayout;
    memberTitle->setContentsMargins(0, 0, 0, 0);
    memberTitle->addWidget(lblTeamMemberCount, 1, Qt::AlignBottom);
    SpbForTeamMemberInfo = MenuButton(pnlTeamMembers, "SpbForTeamMemberInfo");
    memberTitle->addWidget(SpbForTeamMemberInfo);
    members->addLayout(memberTitle);
    side->addWidget(pnlTeamMembers, 1);
    // In a team window this button stands in for the one on the hidden peer pane and opens the
    // same menu. PrepareOptionsMenu hides the entries that concern a single peer and shows the
    // team's details.
    connect(SpbForTeamMemberInfo, &QAbstractButton::clicked, this, [this] {
        PrepareOptionsMenu(ppYourOptions);
        ppYourOptions->popup(SpbForTeamMemberInfo->mapToGlobal(QPoint(0, SpbForTeamMemberInfo->height() + 1)));
    });
    side->addStretch(0);
    pnlMyInfo = Panel(pnlUserInformation, "pnlMyInfo");
    BuildInfoPane(true);
    side->addWidget(pnlMyInfo, 0, Qt::AlignBottom);
    // A new window starts out arranged for a user: the team's panes stay hidden until SetTeam
    // shows them, and SetPeer hides them again.
    pnlTeamCallBoard->setVisible(false);
    pnlTeamMembers->setVisible(false);
    // Called before the side panel joins the row, so what it appends to clientRow stands between
    // the conversation and the side panel.
    BuildRemotePanes(clientRow, side);
    clientRow->addWidget(pnlUserInformation);
}

// Makes one of the two side panes, mine or the peer's, with its three pages and its menu. The
// object names are more than labels: ShowInfoPage finds the video widgets by full name and the
// page entries by their endings, and PrepareOptionsMenu chooses entries by name. Renaming one here
// means changing those methods too.
void TTalkingForm::BuildInfoPane(bool mine)
{
    QFrame* pane = mine ? pnlMyInfo : pnlYourInfo;
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(1);
    // The menu button sits on the pane's top right; the pages fill the rest.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 2, 0);
    top->addStretch(1);
    QToolButton* button = MenuButton(pane, mine ? "SpbForMyInfo" : "SpbForYourInfo");
    top->addWidget(button);
    // The pages must be added in the order of the TSidePage values, since ShowInfoPage turns the
    // value straight into a page index: head image first, then card, then video.
    auto* pages = new QStackedWidget(pane);
    pages->setObjectName(mine ? QStringLiteral("pgcMyInfo") : QStringLiteral("pgcYourInfo"));
    auto* head = new QLabel(pages);
    head->setObjectName(mine ? QStringLiteral("tsMyHeadImage") : QStringLiteral("tsYourHeadImage"));
    head->setAlignment(Qt::AlignCenter);
    pages->addWidget(head);
    auto* card = new ui::TTalvaneUserCard(pages);
    card->setObjectName(mine ? QStringLiteral("cardMine") : QStringLiteral("cardYour"));
    pages->addWidget(card);
    // The video page has no layout. ShowInfoPage places the border and the picture by hand,
    // because their size follows the chosen video size.
    auto* video = new QWidget(pages);
    video->setObjectName(mine ? QStringLiteral("tsMyVideo") : QStringLiteral("tsYourVideo"));
    auto* videoBorder = new QFrame(video);
    videoBorder->setObjectName(mine ? QStringLiteral("ImgMyVideoBorder") : QStringLiteral("ImgYourVideoBorder"));
    videoBorder->setAutoFillBackground(true);
    auto* picture = new QLabel(video);
    picture->setObjectName(mine ? QStringLiteral("ImgMyVideo") : QStringLiteral("ImgYourVideo"));
    if (!mine)
        picture->installEventFilter(this);
    picture->setAutoFillBackground(true);
    QPalette black = picture->palette();
    black.setColor(QPalette::Window, Qt::black);
    picture->setPalette(black);
    pages->addWidget(video);
    // The panes mirror each other: the peer's has its button row above the pages, mine has it
    // below. The members are set here for the pane in hand, so later code need not search for
    // these widgets.
    if (mine) {
        box->addWidget(pages, 1);
        box->addLayout(top);
        tsMyHeadImage = head;
        cardMine = card;
        pgcMyInfo = pages;
        SpbForMyInfo = button;
    } else {
        box->addLayout(top);
        box->addWidget(pages, 1);
        tsYourHeadImage = head;
        cardYour = card;
        pgcYourInfo = pages;
        SpbForYourInfo = button;
    }

    // Its menu: the pages, the video sizes (the largest stays hidden) and, for the peer, the
    // profile and the team's details.
    auto* menu = new QMenu(this);
    menu->setObjectName(mine ? QStringLiteral("ppMyOptions") : QStringLiteral("ppYourOptions"));
    const QString who = mine ? QStringLiteral("My") : QStringLiteral("Your");
    // My presence, through the main window's own actions: both show the same check.
    if (mine) {
        // These actions belong to the host and are merely lent to the menu: adding an existing
        // QAction gives the menu no ownership, so they live on when the window closes. With none
        // there is no separator either.
        const std::vector<QAction*> presence = host_->PresenceActions();
        for (QAction* a : presence)
            menu->addAction(a);
        if (!presence.empty())
            menu->addSeparator();
    }
    // The action group is exclusive, so ticking one page takes the tick off the others;
    // ShowInfoPage therefore sets just the new one.
    auto* pageGroup = new QActionGroup(menu);
    const struct {
        const char* name;
        const char* caption;
        TSidePage page;
    } pageItems[] = {
        { "HeadImage", "显示头像", TSidePage::HeadImage },
        { "Card", "显示名片", TSidePage::Card },
        { "Video", "显示视频", TSidePage::Video },
    };
    for (const auto& item : pageItems) {
        QAction* a = menu->addAction(QString::fromUtf8(item.caption));
        // Names are put together from three parts: the card entry is miMyCard in my menu and
        // miYourCard in the peer's.
        a->setObjectName(QStringLiteral("mi") + who + QLatin1String(item.name));
        a->setCheckable(true);
        a->setChecked(item.page == TSidePage::HeadImage);
        pageGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, mine, page = item.page] { ShowInfoPage(mine, page); });
    }
    menu->addSeparator();
    auto* sizeGroup = new QActionGroup(menu);
    const struct {
        const char* name;
        const char* caption;
        TVideoSize size;
    } sizeItems[] = {
        { "320", "320*240", TVideoSize::Big },
        { "240", "240*180", TVideoSize::Middle },
        { "160", "160*120", TVideoSize::Small },
    };
    for (const auto& item : sizeItems) {
        QAction* a = menu->addAction(QString::fromUtf8(item.caption));
        a->setObjectName(QStringLiteral("mi") + who + QLatin1String(item.name));
        a->setCheckable(true);
        // This tick is set apart from myVideoSize_ and yourVideoSize_, so the size those members
        // start with has to be the same one, or the menu shows a size that is not in use.
        a->setChecked(item.size == TVideoSize::Middle);
        a->setVisible(item.size != TVideoSize::Big);
        sizeGroup->addAction(a);
        // The size is stored whichever page is open, but the pane is laid out again just when it
        // shows video. On another page the choice takes effect when the video page is next opened,
        // as ShowInfoPage reads the stored size.
        connect(a, &QAction::triggered, this, [this, mine, size = item.size] {
            (mine ? myVideoSize_ : yourVideoSize_) = size;
            if ((mine ? myPage_ : yourPage_) == TSidePage::Video)
                ShowInfoPage(mine, TSidePage::Video);
        });
    }
    // While a video talk shows pictures: the snapshot of this pane's picture and, in my pane,
    // the quality of the pictures sent.
    menu->addSeparator();
    QAction* snapshot = menu->addAction(QStringLiteral("保存视频快照(&S)..."));
    snapshot->setObjectName(mine ? QStringLiteral("miSaveMyVideoImageAs") : QStringLiteral("miSaveYourVideoImageAs"));
    snapshot->setVisible(false);
    connect(snapshot, &QAction::triggered, this, [this, mine] { SaveVideoSnapshot(mine); });
    if (mine) {
        QMenu* quality = menu->addMenu(QStringLiteral("视频画质(&Q)"));
        // The submenu and the action that opens it are given the same name. PrepareOptionsMenu
        // walks the parent menu's actions, so the name on the action is the one it meets.
        quality->setObjectName(QStringLiteral("miVideoSet"));
        quality->menuAction()->setObjectName(QStringLiteral("miVideoSet"));
        quality->menuAction()->setVisible(false);
        auto* qualityGroup = new QActionGroup(quality);
        const struct {
            const char* name;
            const char* caption;
            TVideoQuality level;
        } levels[] = {
            { "miVideoSmooth", "流畅", TVideoQuality::Smooth },
            { "miVideoStandard", "标准", TVideoQuality::Standard },
            { "miVideoClear", "清晰", TVideoQuality::Clear },
        };
        for (const auto& level : levels) {
            QAction* a = quality->addAction(QString::fromUtf8(level.caption));
            a->setObjectName(QLatin1String(level.name));
            a->setCheckable(true);
            // The level travels with the action as a number; PrepareOptionsMenu compares it with
            // the quality in use to tick the right entry.
            a->setData(static_cast<int>(level.level));
            qualityGroup->addAction(a);
            connect(a, &QAction::triggered, this, [this, q = level.level] { SetVideoQuality(q); });
        }
    }
    // The talks: the floating video window (the peer's pane), stopping the video and the audio.
    menu->addSeparator();
    if (!mine) {
        miShowVideoForm = menu->addAction(QStringLiteral("浮动视频窗口(&F)"));
        miShowVideoForm->setObjectName(QStringLiteral("miShowVideoForm"));
        miShowVideoForm->setCheckable(true);
        connect(miShowVideoForm, &QAction::triggered, this, [this] { ToggleVideoForm(); });
    }
    // The two stop actions are shared by both menus: the first call makes them, the second finds
    // them. Their parent is the window and not a menu, so they belong to neither, and a change of
    // their state shows in both.
    if (!actStopVideo) {
        actStopVideo = new QAction(QStringLiteral("停止视频(&V)"), this);
        actStopVideo->setObjectName(QStringLiteral("actStopVideo"));
        connect(actStopVideo, &QAction::triggered, this, [this] { StopTalk(TTalkKind::Video); });
        miStopAudioTransmite = new QAction(QStringLiteral("停止音频(&A)"), this);
        miStopAudioTransmite->setObjectName(QStringLiteral("miStopAudioTransmite"));
        connect(miStopAudioTransmite, &QAction::triggered, this, [this] { StopTalk(TTalkKind::Audio); });
    }
    menu->addAction(actStopVideo);
    menu->addAction(miStopAudioTransmite);
    if (!mine) {
        menu->addSeparator();
        QAction* info = menu->addAction(QStringLiteral("查看资料(&T)..."));
        info->setObjectName(QStringLiteral("miYourInformation"));
        // The login is read when the entry is chosen, not when the menu is built. The window has
        // no peer yet at this point, and SetPeer may change it later. The team entry reads FTeamID
        // in the same way.
        connect(info, &QAction::triggered, this, [this] { windows::ShowUserInformation(FLoginName); });
        QAction* team = menu->addAction(QStringLiteral("群组资料(&G)..."));
        team->setObjectName(QStringLiteral("miTeamInformation"));
        team->setVisible(false);   // a team window's only
        connect(team, &QAction::triggered, this, [this] { windows::ShowTeamOptions(FTeamID); });
    }
    (mine ? ppMyOptions : ppYourOptions) = menu;
    // The menu drops 1 pixel below its button.
    connect(button, &QAbstractButton::clicked, this, [this, button, menu] {
        PrepareOptionsMenu(menu);
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 1)));
    });
    // Comes last because ShowInfoPage needs the pages and the menu just stored in their members,
    // and ticks an entry of that menu.
    ShowInfoPage(mine, TSidePage::HeadImage);
}

// Sets which entries are seen and ticked just before a menu opens, so nothing has to keep the
// menus up to date in between. The order of the tests counts: an action takes the first branch
// that fits it, and the last one, for the peer's menu, catches what is left, separators included.
void TTalkingForm::PrepareOptionsMenu(QMenu* menu)
{
    UpdateTalkMenuItems();
    const std::vector<QAction*> presence = host_->PresenceActions();
    // A team window's menu offers the team's details only; a user window's, all but those.
    for (QAction* a : menu->actions()) {
        const QString name = a->objectName();
        if (std::find(presence.begin(), presence.end(), a) != presence.end() || a == actStopVideo
            || a == miStopAudioTransmite || a == miShowVideoForm)
            continue;   // the main window's, or set above
        if (name == QLatin1String("miTeamInformation"))
            a->setVisible(FIsTeam);
        else if (name == QLatin1String("miSaveMyVideoImageAs") || name == QLatin1String("miSaveYourVideoImageAs"))
            a->setVisible(!FIsTeam && !(name.contains(QLatin1String("My")) ? myLastFrame_ : yourLastFrame_).isNull());
        else if (name == QLatin1String("miVideoSet")) {
            // Picture quality can be chosen only while a video talk is under way and accepted. If
            // the quality cannot be read, the failure is logged and the menu opens with the ticks
            // it had.
            const bool talking = !FIsTeam && videoMission_ && videoMission_->Accepted();
            a->setVisible(talking);
            if (talking && a->menu()) {
                try {
                    const int current = static_cast<int>(VideoTalks(Host().Client().Talks()).Quality());
                    for (QAction* level : a->menu()->actions())
                        level->setChecked(level->data().toInt() == current);
                } catch (const std::exception& e) {
                    platform::Log(platform::LogLevel::Info, "chat", std::string("no picture quality to show: ") + e.what());
                }
            }
        }
        else if (name.endsWith(QLatin1String("320")))
            a->setVisible(false);
        else if (menu == ppYourOptions)
            a->setVisible(!FIsTeam);
    }
}

// Switches one side pane to a page and fits the sizes to it. The choice is stored before anything
// is laid out. My pane gets a fixed height, the peer's a least height so that it can take up spare
// room.
void TTalkingForm::ShowInfoPage(bool mine, TSidePage page)
{
    const TVideoSize size = mine ? myVideoSize_ : yourVideoSize_;
    (mine ? myPage_ : yourPage_) = page;
    const TSidePaneShape shape = SidePaneShape(mine, page, size);
    QStackedWidget* pages = mine ? pgcMyInfo : pgcYourInfo;
    pages->setCurrentIndex(static_cast<int>(page));
    if (mine)
        pnlMyInfo->setFixedHeight(shape.Height);
    else
        pnlYourInfo->setMinimumHeight(shape.Height);
    // Both panes sit in one side panel, so the width is not this pane's own affair: sidePanes_ is
    // told what the pane now shows and answers with the width to give the whole panel.
    pnlUserInformation->setFixedWidth(sidePanes_.Show(mine, page, size));
    if (page == TSidePage::Video) {
        // The picture centred, in a 2-pixel border of the window's colour.
        QWidget* video = pages->currentWidget();
        auto* border = video->findChild<QFrame*>(mine ? QStringLiteral("ImgMyVideoBorder") : QStringLiteral("ImgYourVideoBorder"));
        auto* picture = video->findChild<QLabel*>(mine ? QStringLiteral("ImgMyVideo") : QStringLiteral("ImgYourVideo"));
        // Half of the spare width goes to the left, but at least 2 pixels so that the border does
        // not start outside the pane. In a panel 200 wide, a picture of 160 gets left = 20, and
        // its border runs from 18 with a width of 164. In a panel of 162, half the rest is 1 and
        // is raised to 2.
        const int left = std::max((sidePanes_.Width() - shape.PictureWidth) / 2, 2);
        border->setGeometry(left - 2, 0, shape.PictureWidth + 4, shape.PictureHeight + 4);
        picture->setGeometry(left, 2, shape.PictureWidth, shape.PictureHeight);
        // Border and picture are siblings, one lying over the other, not parent and child; the
        // picture has to be on top or the border's filled background would cover it.
        picture->raise();
        QPalette tint = border->palette();
        tint.setColor(QPalette::Window, ui::ToQColor(ui::TintColor(0x808080, FWindowColor)));
        border->setPalette(tint);
    }
    const char* suffix = page == TSidePage::HeadImage ? "HeadImage" : page == TSidePage::Card ? "Card" : "Video";
    // Finds the entry by the ending of its name. The checkable test matters: actStopVideo ends in
    // Video as well and is a command, not a page.
    for (QAction* a : (mine ? ppMyOptions : ppYourOptions)->actions())
        if (a->isCheckable() && a->objectName().endsWith(QLatin1String(suffix)))
            a->setChecked(true);
}

// Makes the menu bar's menus and the input box's context menu. Their actions look up the peer, the
// team and the settings when chosen, so the menus can be built before the window has been given
// anyone to talk to.
void TTalkingForm::BuildMenus()
{
    QMenu* file = ActionMainMenuBar->addMenu(QStringLiteral("文件(&F)"));
    QMenu* view = ActionMainMenuBar->addMenu(QStringLiteral("查看(&V)"));
    QMenu* tool = ActionMainMenuBar->addMenu(QStringLiteral("工具(&T)"));
    QMenu* help = ActionMainMenuBar->addMenu(QStringLiteral("帮助(&H)"));
    file->setObjectName(QStringLiteral("miFile"));
    view->setObjectName(QStringLiteral("miView"));
    tool->setObjectName(QStringLiteral("miTool"));
    help->setObjectName(QStringLiteral("miHelp"));
    auto* actShowHistory = file->addAction(QStringLiteral("消息管理器(&M)..."));
    actShowHistory->setObjectName(QStringLiteral("actShowHistory"));
    connect(actShowHistory, &QAction::triggered, this, [this] {
        windows::TMessagesManagerForm* manager = windows::ShowMessagesManager();
        IsTeam() ? manager->SelectTeam(TeamID()) : manager->SelectUser(LoginName());
    });
    file->addSeparator();
    auto* actSaveAsHtml = file->addAction(QStringLiteral("另存为网页(&H)..."));
    actSaveAsHtml->setObjectName(QStringLiteral("actSaveAsHtml"));
    connect(actSaveAsHtml, &QAction::triggered, this, [this] { SaveConversation(true); });
    auto* actSaveAsText = file->addAction(QStringLiteral("另存为文本(&X)..."));
    actSaveAsText->setObjectName(QStringLiteral("actSaveAsText"));
    connect(actSaveAsText, &QAction::triggered, this, [this] { SaveConversation(false); });
    auto* actPrint = file->addAction(QStringLiteral("打印(&P)..."));
    actPrint->setObjectName(QStringLiteral("actPrint"));
    connect(actPrint, &QAction::triggered, this, [this] { PrintConversation(); });
    auto* actPrintPreview = file->addAction(QStringLiteral("打印预览(&V)..."));
    actPrintPreview->setObjectName(QStringLiteral("actPrintPreview"));
    connect(actPrintPreview, &QAction::triggered, this, [this] { PrintPreview(); });
    auto* actPageSetup = file->addAction(QStringLiteral("页面设置(&U)..."));
    actPageSetup->setObjectName(QStringLiteral("actPageSetup"));
    connect(actPageSetup, &QAction::triggered, this, [this] { PageSetup(); });
    file->addSeparator();
    auto* actClose = file->addAction(QStringLiteral("关闭(&C)"));
    actClose->setObjectName(QStringLiteral("actClose"));
    // Goes through QWidget::close, the same way as the title bar's button, so closing from the
    // menu can be refused like any other close.
    connect(actClose, &QAction::triggered, this, &QWidget::close);
    actAlwayOnTop = view->addAction(QStringLiteral("总在最前(&T)"));
    actAlwayOnTop->setObjectName(QStringLiteral("actAlwayOnTop"));
    actAlwayOnTop->setCheckable(true);
    // The choice holds for every chat window, so it goes to the registry instead of changing this
    // window alone. triggered is not sent when code calls setChecked, so ticking the item from
    // there does not lead back here.
    connect(actAlwayOnTop, &QAction::triggered, this, [](bool on) { SetTalkingFormsAlwaysOnTop(on); });
    auto* actHelp = help->addAction(QStringLiteral("帮助主题(&H)..."));
    connect(actHelp, &QAction::triggered, this, [] { ui::OpenHelpPage(); });
    tool->addAction(QStringLiteral("截取屏幕(&U)"), this, [this] { CaptureScreen(); });

    BuildConversationMenu(this, WebBrowser);

    ppForInputer = new QMenu(this);
    ppForInputer->setObjectName(QStringLiteral("ppForInputer"));
    // Adds a named entry to the input box's menu and returns its action, so that the two send key
    // entries can be kept for ticking later.
    auto add = [this](const char* name, const QString& caption, std::function<void()> run) {
        QAction* a = ppForInputer->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, std::move(run));
        return a;
    };
    add("actUndo", QStringLiteral("撤销(&U)"), [this] { RichEdInputer->undo(); });
    ppForInputer->addSeparator();
    add("actCut", QStringLiteral("剪切(&T)"), [this] { RichEdInputer->cut(); });
    add("actCopy", QStringLiteral("复制(&C)"), [this] { RichEdInputer->copy(); });
    add("actPaste", QStringLiteral("粘贴(&P)"), [this] { RichEdInputer->paste(); });
    add("actDelete", QStringLiteral("删除(&D)"), [this] { RichEdInputer->textCursor().removeSelectedText(); });
    add("actSelectAll", QStringLiteral("全选(&A)"), [this] { RichEdInputer->selectAll(); });
    ppForInputer->addSeparator();
    // Presses the font button instead of opening the dialog directly. A disabled button ignores
    // click(), so the entry does nothing while the client panel is disabled.
    add("actFont", QStringLiteral("字体(&F)..."), [this] { spbFont->click(); });
    ppForInputer->addSeparator();
    // The send key is one setting for all chat windows: it is changed and saved first, then the
    // windows are told, since they take their ticks from the stored value.
    actEnter = add("actEnter", QStringLiteral("按 Enter 键发送消息"), [this] {
        host_->ChatSettings().CtrlEnterSendMessage = false;
        host_->SaveChatSettings();
        ApplySendKeyToTalkingForms();
    });
    actCtrlEnter = add("actCtrlEnter", QStringLiteral("按 Ctrl+Enter 键发送消息"), [this] {
        host_->ChatSettings().CtrlEnterSendMessage = true;
        host_->SaveChatSettings();
        ApplySendKeyToTalkingForms();
    });
    actEnter->setCheckable(true);
    actCtrlEnter->setCheckable(true);
    RichEdInputer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RichEdInputer, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { ppForInputer->popup(RichEdInputer->mapToGlobal(at)); });
}

// Sets both ticks from the one stored setting, so that they stay opposite without an action group.
// It also repairs the toggle Qt makes on a click: choosing the entry already ticked would
// otherwise leave neither ticked.
void TTalkingForm::ApplySendKey()
{
    const bool ctrl = host_->ChatSettings().CtrlEnterSendMessage;
    actCtrlEnter->setChecked(ctrl);
    actEnter->setChecked(!ctrl);
}

// ---- language and colours ----

void TTalkingForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // Marks the texts as loaded so that LoadLanguageBeforeShow does not load them a second time.
    languageLoaded_ = true;
    texts_.Load(fileName);
    missionTexts_ = LoadMissionTexts(*host_);
    // Matched by position to the menus in the order BuildMenus adds them: file, view, tool, help.
    // A menu put in between needs its name here at the same place. A text missing from the
    // language file leaves the built-in caption.
    const char* menus[] = {"StrFile", "StrView", "StrTool", "StrHelp"};
    const auto actions = ActionMainMenuBar->actions();
    for (int i = 0; i < 4 && i < actions.size(); ++i) {
        const std::string text = host_->MainText(menus[i]);
        if (!text.empty())
            actions[i]->setText(Q(text));
    }
    // Read before the window shows too: the pane's own state, not whether it is on screen yet.
    spbShowHideUserInformation->setToolTip(Q(pnlUserInformation->isVisibleTo(this) ? texts_.StrHideUser : texts_.StrShowUser));
    ShowMemberCount();
    PostHeaderRebuild();
}

// Makes sure the window has its language by the time it is seen, and does nothing if LoadLanguage
// has already run, whoever called it.
void TTalkingForm::LoadLanguageBeforeShow()
{
    if (!languageLoaded_)
        LoadLanguage(host_->LanguageFile());
}

void TTalkingForm::ApplySkinColor(ui::TColor color)
{
    // The base class takes the colour first, because FormColor() is read just below for the
    // panels' background.
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    FWindowColor = color;
    const QColor back = ui::ToQColor(FormColor());
    for (QFrame* panel : {pnlClient, pnlMenu, pnlUserInformation, pnlToolBar, pnlTeamMembers, pnlTeamCallBoard}) {
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, back);
        panel->setPalette(p);
        // Without this a panel would not paint its own background, and the palette colour set
        // above would not be seen.
        panel->setAutoFillBackground(true);
    }
    for (auto* b : findChildren<ui::TTalvaneSpeedButton*>())
        b->ApplySkinColor(color);
    btSend->ApplySkinColor(color);
    // The conversation's frame in the window's colour, as the input box has it.
    if (auto* frame = findChild<QFrame*>(QStringLiteral("pnlWebBrowserFrame")))
        frame->setStyleSheet(QStringLiteral("QFrame#pnlWebBrowserFrame { border: 1px solid %1; }")
                                 .arg(ui::ToQColor(ui::TintColor(ui::RGBColor(0x7F, 0x9D, 0xB9), color)).name()));
    // The member list exists only once SetTeam has made it; SetTeam then gives it FWindowColor, so
    // a colour applied earlier is not lost.
    if (FTeamMembersView)
        FTeamMembersView->ApplySkinColor(color);
    // Scripts can run only in a view that is ready. During construction it is not loaded yet, so
    // this step is passed over then.
    if (WebBrowser && WebBrowser->IsReady())
        WebBrowser->Run(BodyStyleScript(HtmlColor(static_cast<int32_t>(ui::TintColor(0xCDCDCD, color))), FBackGroundImage));
}

// ---- the peer and the team ----

TTalvaneUser* TTalkingForm::FindPeer() const
{
    // Gives null for a team window, for a window without a login yet and for a user the client
    // does not know, so callers have to test the result. The record is looked up each time and not
    // kept, because it belongs to the client.
    if (FIsTeam || FLoginName.empty())
        return nullptr;
    return Host().Client().Users().FindUser(FLoginName);
}

// My own user record, or null unless the session is logged in and the connection is up. Callers
// take null as having nothing of mine to show.
TTalvaneUser* TTalkingForm::MyRecord() const
{
    TTalvaneClient& client = Host().Client();
    return client.Session().Logined() && client.Connected() ? client.Session().MyUser() : nullptr;
}

// The name to show for the peer: the shown name if there is one, else the login as the client has
// it, else the login this window was opened with.
std::string TTalkingForm::PeerShownName() const
{
    if (const TTalvaneUser* peer = FindPeer()) {
        const std::string name = peer->GetShowName();
        return name.empty() ? peer->LoginName : name;
    }
    return FLoginName;
}

// Shows a user's head in a label, trying in turn an animated GIF, the user's still picture, the
// program's default head and a plain pale square, so the label is not left empty. A null user goes
// straight to the default.
void TTalkingForm::ShowHeadImage(QLabel* label, const TTalvaneUser* user)
{
    constexpr int kSide = 96;
    // The old movie is a child of the label and would go on running and pile up there with each
    // change. It is taken off the label first and freed on a later turn of the event loop.
    if (QMovie* old = label->movie()) {
        label->setMovie(nullptr);
        old->deleteLater();
    }
    const std::string file = user ? user->GetHeadImageFileName() : std::string();
    const bool exists = !file.empty() && QFileInfo::exists(Q(file));
    // A GIF head moves when the main window's setting says so, else it stands still.
    if (exists && user->HeadImageFileType == 1 && Host().ChatSettings().ShowGIFInTalkingForm) {
        auto* movie = new QMovie(Q(file), QByteArray(), label);
        // One frame means there is nothing to animate, so the file is shown as a still picture
        // below. Zero is let through, as QMovie reports 0 when the format does not tell the count.
        if (movie->isValid() && movie->frameCount() != 1) {
            // The size is known only after a frame has been read. It is fitted into 96 by 96 with
            // its proportions kept: a head of 200 by 100 becomes 96 by 48, and a small one is
            // enlarged.
            movie->jumpToFrame(0);
            QSize size = movie->currentImage().size();
            size.scale(kSide, kSide, Qt::KeepAspectRatio);
            movie->setScaledSize(size);
            label->setMovie(movie);
            movie->start();
            return;
        }
        delete movie;
    }
    QPixmap picture;
    if (exists)
        picture = QPixmap::fromImage(ui::ReadHeadPicture(file));
    if (picture.isNull())
        picture.load(Q(ui::UIProgramFolder() + "Images/Small/DefaultHeadImage_96.bmp"));
    if (picture.isNull()) {
        picture = QPixmap(kSide, kSide);
        picture.fill(QColor(0xE8, 0xEE, 0xF4));
    }
    label->setPixmap(picture.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Gives the window its peer. What is already known is shown at once; the rest is asked of the
// server and comes in later through ShowUserChange. A login the client does not know still gets a
// caption, with the default head and no card.
void TTalkingForm::SetPeer(const std::string& loginName)
{
    // The buttons and panes are switched over only for a new peer or a former team window; naming
    // the same peer again leaves them as they are.
    if (loginName != FLoginName || FIsTeam) {
        for (QWidget* w : std::initializer_list<QWidget*> {spbSendFile, spbAudio, spbVideo, spbRemoteControl,
                 spbSendFolder, spbAddUser, pnlYourInfo, pnlMyInfo, spbShakeWindow})
            w->setVisible(true);
        for (QWidget* w : std::initializer_list<QWidget*> {spbSeeTeamOptions, spbQuitTeam, spbDisbandTeam,
                 pnlTeamCallBoard, pnlTeamMembers})
            w->setVisible(false);
    }
    FLoginName = loginName;
    setWindowTitle(Q(UserWindowCaption({}, FLoginName, texts_.StrTalk)));
    if (TTalvaneUser* peer = FindPeer()) {
        // The name and the auto reply are asked for a second later by the timer, the further
        // details right away below. A failure there is logged, and the window opens with what it
        // has.
        TimerForGetUserInformation.start();
        setWindowTitle(Q(UserWindowCaption(peer->GetShowName(), peer->LoginName, texts_.StrTalk)));
        try {
            Host().Client().Users().GetUserExInformation(peer->LoginName);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Info, "chat", std::string("peer details not asked: ") + e.what());
        }
        ShowHeadImage(tsYourHeadImage, peer);
        cardYour->SetCard(UserCardOf(peer));
    } else {
        ShowHeadImage(tsYourHeadImage, nullptr);
        cardYour->SetCard(std::nullopt);
    }
    PostHeaderRebuild();
}

// Turns the window into a team's. FIsTeam is set first, so FindPeer gives null from here on. It
// may be called again for the same team: the member list is made once and then refreshed.
void TTalkingForm::SetTeam(int32_t teamID)
{
    FIsTeam = true;
    FLoginName.clear();
    // Both leaving buttons are hidden for now; which one is right depends on who created the team,
    // and that is known only once the team's record has been found below.
    for (QWidget* w : std::initializer_list<QWidget*> {spbSendFile, spbAudio, spbVideo, spbRemoteControl, spbAddUser,
             pnlYourInfo, pnlMyInfo, spbShakeWindow, spbQuitTeam, spbDisbandTeam})
        w->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*> {spbSeeTeamOptions, spbSendFolder, pnlTeamCallBoard, pnlTeamMembers})
        w->setVisible(true);
    FTeamID = teamID;
    TTalvaneTeam* team = Host().Client().Teams().FindTeam(teamID);
    TTeamFacts facts;
    facts.TeamID = teamID;
    // Without a record the caption is made from the number alone and the method stops before the
    // member list. A later call, once the client knows the team, does the rest.
    if (!team) {
        setWindowTitle(Q(TeamWindowCaption(facts, texts_.StrTeamTalk, Host().MainText("StrMoreTalk"))));
        PostHeaderRebuild();
        return;
    }
    // Made on the first call that finds the team, so a window for a user does not carry a member
    // list.
    if (!FTeamMembersView) {
        pnlUserInformation->setFixedWidth(sidePanes_.ShowTeam());
        FTeamMembersView = new ui::TTalvaneContacterListView(pnlTeamMembers);
        FTeamMembersView->setObjectName(QStringLiteral("FTeamMembersView"));
        FTeamMembersView->SetStyle(ui::lsSmallHeadImage);
        FTeamMembersView->SetCaptionStyle(ui::csDisplayNameAndLoginName);
        // Members' rows are for talking: no head-image, e-mail or short-message buttons.
        FTeamMembersView->ShowHeadImageButton = false;
        FTeamMembersView->ShowEmailButton = false;
        FTeamMembersView->ShowSMSButton = false;
        // The selection and scroll bar of the program's contact views (the colours start black).
        try {
            ui::LoadContactViewLook(*FTeamMembersView, GetProgramFolder());
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "chat", std::string("team member list: ") + e.what());
        }
        // Members without a picture of their own show the default head, as in the main window.
        const std::string heads = ui::UIProgramFolder() + "Images/Small/DefaultHeadImage_";
        FTeamMembersView->DefaultPictureBig = QImage(Q(heads + "48.bmp"));
        FTeamMembersView->DefaultPictureMiddle = QImage(Q(heads + "24.bmp"));
        FTeamMembersView->DefaultPictureSmall = QImage(Q(heads + "16.bmp"));
        // A member's row: a double click starts a chat with the member; the menu starts one or
        // shows the member's profile, for one row at a time.
        auto talkTo = [this](const QString& login) {
            if (SameText(login.toStdString(), Host().Client().Session().LoginName()))
                Info(Host().MainText("StrSorryCanNotTalkMe"));
            else
                OpenTalkingForm(login.toStdString(), true);
        };
        // talkTo is captured by value because it is a local that is gone when the click comes. A
        // double click beside the rows brings a null item and is passed over.
        FTeamMembersView->OnItemDoubleClick = [talkTo](ui::TTalvaneContacterListModel&, ui::TTalvaneContacterListItem* item) {
            if (item)
                talkTo(item->LoginName());
        };
        auto* members = new QMenu(this);
        members->setObjectName(QStringLiteral("ppUserItemRightMenu"));
        QAction* talk = members->addAction(QStringLiteral("开始对话(&S)..."));
        talk->setObjectName(QStringLiteral("actSendMessage"));
        QAction* profile = members->addAction(QStringLiteral("查看资料(&T)..."));
        profile->setObjectName(QStringLiteral("actSeeInformation"));
        connect(profile, &QAction::triggered, this, [this] {
            // The member is remembered as a login text from the moment the menu opened, not as a
            // pointer to the row: the list can change while the menu is up, and the row may be
            // gone by then.
            const QString login = property("memberMenuLogin").toString();
            if (!login.isEmpty())
                windows::ShowUserInformation(login.toStdString());
        });
        connect(talk, &QAction::triggered, this, [this, talkTo] {
            const QString login = property("memberMenuLogin").toString();
            if (!login.isEmpty())
                talkTo(login);
        });
        FTeamMembersView->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(FTeamMembersView, &QWidget::customContextMenuRequested, this, [this, members, talk, profile](const QPoint& at) {
            QStringList selected;
            for (int i = 0; i < FTeamMembersView->Items().Count(); ++i)
                if (FTeamMembersView->Items()[i]->Selected())
                    selected << FTeamMembersView->Items()[i]->LoginName();
            // value(0) gives an empty string when nothing is selected, where an index would fail.
            // With no row or several rows selected, the menu does not open.
            setProperty("memberMenuLogin", selected.value(0));
            talk->setVisible(selected.size() == 1);
            profile->setVisible(selected.size() == 1);
            if (selected.size() == 1)
                members->popup(FTeamMembersView->mapToGlobal(at));
        });
        // The list takes the panel's height under its caption (which keeps its own).
        static_cast<QVBoxLayout*>(pnlTeamMembers->layout())->addWidget(FTeamMembersView, 1);
        // ApplySkinColor passed over the list while it did not exist, so it gets the window's
        // present colour now.
        FTeamMembersView->ApplySkinColor(FWindowColor);
    }
    LoadTeamMembers();
    // The creator can disband the team and the other members can leave it, so exactly one of the
    // two buttons is shown. The logins are compared through SameText, as elsewhere in this window.
    const bool creator = SameText(team->Creater, Host().Client().Session().LoginName());
    spbDisbandTeam->setVisible(creator);
    spbQuitTeam->setVisible(!creator);
    mmTeamCallBoard->setPlainText(QString::fromStdString(team->CallBoard).trimmed());
    PostHeaderRebuild();
}

void TTalkingForm::spbSendFolderClick()
{
    // Offline the click does nothing. For a team the logins come from the member text, one a line,
    // with blanks trimmed and empty lines dropped; otherwise the list holds just the peer. An
    // empty list opens no window.
    TTalvaneClient& client = Host().Client();
    if (!client.Connected() || !client.Session().Logined())
        return;
    // The window leaves out the own login and logins the client does not know.
    std::vector<std::string> logins;
    if (FIsTeam) {
        if (TTalvaneTeam* team = client.Teams().FindTeam(FTeamID))
            for (const std::string& member : SplitString(team->Members, "\n"))
                if (const std::string login(TrimBlanks(member)); !login.empty())
                    logins.push_back(login);
    } else {
        logins.push_back(FLoginName);
    }
    if (logins.empty())
        return;
    windows::ShowSendFolderForm(client, logins);
}

// Brings the list in line with the team without emptying it, so that rows which stay are the same
// rows. The first pass adds and refreshes, the second removes: with a and b shown and a team of b
// and c, c is added, b refreshed and a deleted.
void TTalkingForm::LoadTeamMembers()
{
    TTalvaneClient& client = Host().Client();
    TTalvaneTeam* team = client.Teams().FindTeam(FTeamID);
    if (!team || !FTeamMembersView)
        return;
    std::vector<std::string> members = SplitString(team->Members, "\n");
    auto& items = FTeamMembersView->Items();
    for (const std::string& member : members) {
        const std::string login(TrimBlanks(member));
        if (login.empty())
            continue;
        // A member the client has no record of gets no new row, and so is not part of the count
        // either.
        TTalvaneUser* user = client.Users().FindUser(login);
        if (!user)
            continue;
        // The lookup keeps a member from getting a second row, both on later calls and when the
        // text names someone twice.
        if (items.IndexOf(Q(login)) < 0)
            items.Add(Q(login));
        UpdateTeamMemberItem(*user);
    }
    // Runs from the end because deleting a row moves those after it down by one; going forward,
    // the row after a deleted one would be missed.
    for (int i = items.Count() - 1; i >= 0; --i) {
        const std::string login = items.Get(i).toStdString();
        if (!team->IsMember(login))
            items.Delete(i);
    }
    TTeamFacts facts {true, team->TeamID, team->TeamCaption, team->Temporary, team->Intro};
    setWindowTitle(Q(TeamWindowCaption(facts, texts_.StrTeamTalk, Host().MainText("StrMoreTalk"))));
    ShowMemberCount();
}

void TTalkingForm::ShowMemberCount()
{
    // "参与者(online/all)": the language file's caption alone would drop the counts.
    if (FTeamMembersView)
        lblTeamMemberCount->setText(Q(texts_.StrActor)
            + QStringLiteral("(%1/%2)").arg(FTeamMembersView->OnlineNumeric()).arg(FTeamMembersView->Items().Count()));
}

// Refreshes the row of one member. A user without a row is passed over, so it can be called for
// users who are not in the team.
void TTalkingForm::UpdateTeamMemberItem(const TTalvaneUser& user)
{
    if (!FTeamMembersView)
        return;
    auto& items = FTeamMembersView->Items();
    const int index = items.IndexOf(Q(user.LoginName));
    if (index < 0)
        return;
    ui::TTalvaneContacterListItem* item = items[index];
    item->SetDisplayName(Q(user.GetShowName().empty() ? user.LoginName : user.GetShowName()));
    item->SetWatchword(Q(user.Watchword));
    item->SetHeadImagePicture(ui::ReadHeadPicture(user.GetHeadImageFileName()));
    // The away text first: the presence change repaints the row with it.
    item->LeaveMessage = Q(user.LeaveMessage);
    item->SetLoginState(ui::PresenceFromState(user.LoginState));
    item->InvalidateItem();
    // The change of presence may have altered how many are online, so the count is written again.
    ShowMemberCount();
}

// Shows a changed user wherever this window has one: as a member's row, as the peer or as me. It
// asks the server for nothing, which is what lets the client's answers end here without setting
// off new requests.
void TTalkingForm::ShowUserChange(const TTalvaneUser& user)
{
    if (FIsTeam) {
        UpdateTeamMemberItem(user);
    } else if (SameText(user.LoginName, FLoginName)) {
        setWindowTitle(Q(UserWindowCaption(user.GetShowName(), user.LoginName, texts_.StrTalk)));
        ShowHeadImage(tsYourHeadImage, &user);
        cardYour->SetCard(UserCardOf(&user));
    }
    // Compares addresses, not logins: my pane follows just when the caller passes the client's own
    // record of me. A copy would not match.
    if (const TTalvaneUser* me = MyRecord(); me == &user) {
        ShowHeadImage(tsMyHeadImage, me);
        cardMine->SetCard(UserCardOf(me));
    }
    PostHeaderRebuild();
}

// Tells the presence text this window has on show, which may lag behind the user's record. For a
// peer it is the text noted by the last RebuildHeader, so until a queued rebuild has run it is
// still the old one. A user not shown here gives an empty text.
std::string TTalkingForm::ShownPresence(const std::string& loginName) const
{
    if (FIsTeam) {
        if (!FTeamMembersView)
            return {};
        const int row = FTeamMembersView->Items().IndexOf(Q(loginName));
        if (row < 0)
            return {};
        const ui::TTalvaneContacterListItem* item = FTeamMembersView->Items()[row];
        return ShownStateText(uint8_t(item->LoginState()), item->LeaveMessage.toStdString());
    }
    // What the header showed when it was last built.
    return SameText(loginName, FLoginName) ? shownPeerState_ : std::string();
}

// Fills my pane and then asks the server for my details. Because of that request it must not be
// called from the handling of those answers; ShowUserChange is the method for that. Without a
// session it does nothing.
void TTalkingForm::ShowMyInfo()
{
    TTalvaneUser* me = MyRecord();
    if (!me)
        return;
    ShowHeadImage(tsMyHeadImage, me);
    cardMine->SetCard(UserCardOf(me));
    try {
        Host().Client().Users().GetUserExInformation(me->LoginName);
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "chat", "reading this user's details");
    }
    PostHeaderRebuild();
}

void TTalkingForm::SetConnected(bool connected)
{
    // The panel is switched at once below, while the queued rebuild has the last word: it sets the
    // enabled state again from the full facts.
    PostHeaderRebuild();
    pnlClient->setEnabled(connected);
}

// ---- header and hint bar ----

void TTalkingForm::PostHeaderRebuild()
{
    // Several changes in one turn lead to a single rebuild, since further calls find the flag set
    // and return. Callers must therefore not expect the header to be new when this returns.
    if (headerQueued_)
        return;
    headerQueued_ = true;
    ui::AfterDueTimers(this, [this] {
        // Cleared before the rebuild and not after it, so that a change made during the rebuild
        // can queue another one.
        headerQueued_ = false;
        RebuildHeader();
    });
}

// Collects the facts about me, the peer or the team, has BuildHeader turn them into header, hint
// and enabled state, and shows the result. It runs through PostHeaderRebuild, one turn after the
// change.
void TTalkingForm::RebuildHeader()
{
    IChatHost* host = host_;
    TTalvaneClient& client = host->Client();
    THeaderFacts facts;
    facts.TeamWindow = FIsTeam;
    facts.WindowCaption = windowTitle().toStdString();
    // My state and away text come from the session and not from my user record; the record only
    // tells that there is a logged in user at all.
    if (TTalvaneUser* me = MyRecord()) {
        facts.MyRecord = true;
        facts.MyState = client.Session().CurrentLoginState();
        facts.MyLeaveMessage = client.Session().CurrentLeaveMessage();
        (void)me;
    }
    if (FIsTeam) {
        if (TTalvaneTeam* team = client.Teams().FindTeam(FTeamID))
            facts.Team = {true, team->TeamID, team->TeamCaption, team->Temporary, team->Intro};
        else
            facts.Team.TeamID = FTeamID;
    } else if (TTalvaneUser* peer = FindPeer()) {
        facts.Peer.Known = true;
        facts.Peer.LoginName = peer->LoginName;
        facts.Peer.ShownName = peer->GetShowName();
        facts.Peer.State = peer->LoginState;
        facts.Peer.LeaveMessage = peer->LeaveMessage;
        facts.Peer.Watchword = peer->Watchword;
        facts.Peer.AutoReply = peer->OfflineAutoResponseEnabled;
        facts.Peer.AutoReplyText = peer->OfflineAutoResponse;
        facts.Peer.Blacklisted = client.Contacts().Blacklists().Contains(peer->LoginName);
        // Noted for ShownPresence, at the same moment the header is made from the same values.
        shownPeerState_ = ShownStateText(peer->LoginState, peer->LeaveMessage);
    }
    THeaderResult r = BuildHeader(facts, texts_.HeaderTexts(host->MainText("StrMoreTalk")));
    // Without new facts the last header stays (the language file's caption must not replace
    // it); before any, it names whom the window writes to.
    if (!r.Header) {
        // The full header is kept as a property of the label, because the label's own text may
        // have been shortened and could not be taken as the last header.
        const QString last = lblDest->property("header").toString();
        r.Header = last.isEmpty() ? texts_.StrSendTo + ": " + (FIsTeam ? std::to_string(FTeamID) : FLoginName)
                                  : last.toStdString();
    }
    lblDest->setProperty("header", Q(*r.Header));
    pnlClient->setEnabled(r.ClientEnabled);
    pnlHint->setVisible(!r.Hint.empty());
    LblHint->setText(Q(r.Hint));
    if (r.Header) {
        lblDest->setToolTip(Q(*r.Header));
        const QFontMetrics metrics(lblDest->font());
        // The label may not have been laid out yet, so at least its minimum of 40 pixels is
        // reckoned with.
        const int width = std::max(40, lblDest->width());
        // FitText tries texts against the label's real font, and the answer counts as fitting up
        // to and including the width. The tooltip set above keeps the whole header readable.
        const TFittedText fitted
            = FitText(*r.Header, [&](const std::string& s) { return metrics.horizontalAdvance(Q(s)) <= width; });
        lblDest->setText(Q(fitted.Text));
    }
}

} // namespace talvane::conversation
