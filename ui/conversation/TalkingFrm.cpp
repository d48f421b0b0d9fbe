#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/ChatFaceWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/controls/TalvaneMessageBox.h"

#include "ui/conversation/ChatAdPane.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/HistoryFrm.h"
#include "ui/conversation/logic/ChatAdvertisement.h"
#include "ui/conversation/logic/ChatPlacement.h"
#include "ui/controls/AfterDueTimers.h"
#include "ui/conversation/MissionTexts.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/conversation/UserCards.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/chat/HtmlEscape.h"
#include "platform/IniFile.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "platform/Log.h"
#include "core/common/MyUtils.h"
#include "ui/controls/TalvaneButtons.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneOpener.h"
#include "core/contacts/TalvaneLists.h"
#include "core/streams/TalvanePtoPBox.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneUserCard.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/folder/FolderWindows.h"
#include "core/common/TalvaneUtils.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/VideoTransmitter.h"

#include <QAction>

#include <algorithm>
#include <QStackedWidget>
#include <QMovie>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <chrono>
#include <map>

namespace talvane::conversation {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kTalkingFormMinWidth = 498;

TRect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QRect WorkArea(const QWidget* w)
{
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

ui::TTalvaneSpeedButton* SpeedButton(QWidget* parent, const char* name, const QString& caption = {})
{
    auto* b = new ui::TTalvaneSpeedButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->SetAutoSize(!caption.isEmpty());
    b->setFixedHeight(caption.isEmpty() ? 22 : 28);
    if (caption.isEmpty())
        b->setFixedWidth(22);
    return b;
}

// A small flat button with a down arrow that drops a pane's menu.
QToolButton* MenuButton(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setArrowType(Qt::DownArrow);
    b->setAutoRaise(true);
    b->setFixedSize(16, 16);
    return b;
}

QFrame* Panel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    return f;
}

QFont ToQFont(const TBlockFont& f)
{
    QFont font(Q(f.Name));
    font.setPointSize(f.Size);
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    font.setStrikeOut(f.StrikeOut);
    return font;
}

TBlockFont FromQFont(const QFont& font, int32_t color)
{
    TBlockFont f;
    f.Name = font.family().toStdString();
    f.Size = font.pointSize() > 0 ? font.pointSize() : 9;
    f.Color = color;
    f.Bold = font.bold();
    f.Italic = font.italic();
    f.Underline = font.underline();
    f.StrikeOut = font.strikeOut();
    return f;
}

IChatHost& CurrentHost()
{
    IChatHost* host = ChatHost();
    if (!host)
        throw std::logic_error("chat window without a host");
    return *host;
}

} // namespace

namespace {

// A button picture of Images/Talking (null when the file is missing). Read once per folder
// and name: they are the program's own files, and reading them for every window took longer
// than making its buttons.
const QIcon& TalkingPicture(const char* name)
{
    static std::map<QString, QIcon> pictures;
    const QString path = Q(ui::UIProgramFolder()) + "Images/Talking/" + name + ".png";
    auto it = pictures.find(path);
    if (it == pictures.end())
        it = pictures.emplace(path, QFileInfo::exists(path) ? QIcon(path) : QIcon()).first;
    return it->second;
}

// The word a face reads as where no picture shows (the language file's ShareUtils texts).
const std::string& ImageText(const std::string& languageFile)
{
    static std::string file, text;
    if (text.empty() || file != languageFile) {
        platform::IniFile language;
        language.Load(languageFile);
        text = ui::UnescapeLanguageText(language.ReadString("ShareUtils", "StrImage", "图片"));
        file = languageFile;
    }
    return text;
}

// The conversation's own menu: copy and select all, and over a picture saving it or making
// it one of the user's faces. Captions come from the language file by the items' names.
void BuildConversationMenu(QWidget* form, TChatView* view)
{
    auto* menu = new QMenu(form);
    menu->setObjectName(QStringLiteral("ppForWebBrowser"));
    auto add = [menu](const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QAction* copy = add("miCopy", QStringLiteral("复制(&C)"));
    QAction* selectAll = add("miSelectAll", QStringLiteral("全选(&A)"));
    menu->addSeparator();
    QAction* saveImage = add("miSaveImageAs", QStringLiteral("图片另存为(&S)..."));
    QAction* addFace = add("miAddImageToCustomFaces", QStringLiteral("添加到自定义表情(&F)..."));
    QObject::connect(copy, &QAction::triggered, view, [view] { view->triggerPageAction(QWebEnginePage::Copy); });
    QObject::connect(selectAll, &QAction::triggered, view, [view] { view->triggerPageAction(QWebEnginePage::SelectAll); });
    QObject::connect(saveImage, &QAction::triggered, form, [form, menu] {
        const QString source = menu->property("picture").toString();
        if (source.isEmpty())
            return;
        // The picture's own name is proposed; an existing file there is replaced.
        auto* dialog = new QFileDialog(form, QString(), QFileInfo(source).fileName());
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::fileSelected, form, [source](const QString& target) {
            if (target.isEmpty() || QFileInfo(target) == QFileInfo(source))
                return;
            QFile::remove(target);
            if (!QFile::copy(source, target))
                platform::Log(platform::LogLevel::Warning, "chat", "saving a picture failed");
        });
        dialog->open();
    });
    QObject::connect(addFace, &QAction::triggered, form, [form, menu] {
        OpenChatAddFace(form, menu->property("picture").toString().toStdString());
    });
    view->OnContextMenu = [view, menu, copy, saveImage, addFace](const QUrl& picture, const QPoint& at) {
        // Saving and making a face need the picture's file.
        const QString file = picture.isLocalFile() && QFileInfo(picture.toLocalFile()).isFile() ? picture.toLocalFile() : QString();
        menu->setProperty("picture", file);
        saveImage->setEnabled(!file.isEmpty());
        addFace->setEnabled(!file.isEmpty());
        copy->setEnabled(view->hasSelection());
        menu->popup(at);
    };
}

} // namespace

std::chrono::milliseconds& TTalkingForm::UnreadSlice()
{
    static std::chrono::milliseconds slice(8);
    return slice;
}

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
    connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont& font) {
        RichEdInputer->setFont(font);
        IChatHost& host = Host();
        host.ChatSettings().InputFont = FromQFont(font, host.ChatSettings().InputFont.Color);
        host.SaveChatSettings();
    });
    dialog->open();
}

// ---- creation ----

TTalkingForm::TTalkingForm(QWidget* parent) : ui::TTalvaneSkinForm(parent), host_(&CurrentHost())
{
    setObjectName(QStringLiteral("TalkingForm"));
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

    try {
        SetSkinName(host.SkinName());
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("chat window keeps its skin: ") + e.what());
    }
    FWindowColor = host.UIMainColor();
    ApplySkinColor(FWindowColor);

    ClearInputtingMessageTimer.setSingleShot(true);
    ClearInputtingMessageTimer.setInterval(static_cast<int>(kTypingNoticeShownMs));
    connect(&ClearInputtingMessageTimer, &QTimer::timeout, this, [this] { lblState->clear(); });
    TimerForGetUserInformation.setInterval(1000);
    connect(&TimerForGetUserInformation, &QTimer::timeout, this, [this] {
        TTalvaneUser* peer = FindPeer();
        if (!peer)
            return;
        TimerForGetUserInformation.stop();
        TTalvaneClient& client = Host().Client();
        try {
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
    WebBrowser->OnReady = [this] { ViewReady(); };
    WebBrowser->OnLink = [this](const QUrl& url) { ExecuteChatLink(url); };
    WebBrowser->OnDropFiles = [this](const std::vector<std::string>& paths) { SendFiles(paths); };
    // The registry starts the view (LoadSkeleton) on a turn of its own, before the window shows.
}

void TTalkingForm::ApplyStoredSettings()
{
    const TChatSettings& settings = Host().ChatSettings();
    // The stored geometry, clamped into the work area.
    const TRect r = ClampToWorkArea(settings.Geometry, ToRect(WorkArea(this)));
    setGeometry(r.Left, r.Top, std::max(kTalkingFormMinWidth, r.Width()), std::max(300, r.Height()));
    KeepToolBarRoom();
    actAlwayOnTop->setChecked(settings.TalkingFormAlwaysOnTop);
    setWindowFlag(Qt::WindowStaysOnTopHint, settings.TalkingFormAlwaysOnTop);
    ApplySendKey();
    RichEdInputer->setFont(ToQFont(settings.InputFont));
}

TTalkingForm::~TTalkingForm()
{
    try {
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
    delete FHistoryForm;
}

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
    connect(SpbForTeamMemberInfo, &QAbstractButton::clicked, this, [this] {
        PrepareOptionsMenu(ppYourOptions);
        ppYourOptions->popup(SpbForTeamMemberInfo->mapToGlobal(QPoint(0, SpbForTeamMemberInfo->height() + 1)));
    });
    side->addStretch(0);
    pnlMyInfo = Panel(pnlUserInformation, "pnlMyInfo");
    BuildInfoPane(true);
    side->addWidget(pnlMyInfo, 0, Qt::AlignBottom);
    pnlTeamCallBoard->setVisible(false);
    pnlTeamMembers->setVisible(false);
    BuildRemotePanes(clientRow, side);
    clientRow->addWidget(pnlUserInformation);
}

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
    auto* pages = new QStackedWidget(pane);
    pages->setObjectName(mine ? QStringLiteral("pgcMyInfo") : QStringLiteral("pgcYourInfo"));
    auto* head = new QLabel(pages);
    head->setObjectName(mine ? QStringLiteral("tsMyHeadImage") : QStringLiteral("tsYourHeadImage"));
    head->setAlignment(Qt::AlignCenter);
    pages->addWidget(head);
    auto* card = new ui::TTalvaneUserCard(pages);
    card->setObjectName(mine ? QStringLiteral("cardMine") : QStringLiteral("cardYour"));
    pages->addWidget(card);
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
        const std::vector<QAction*> presence = host_->PresenceActions();
        for (QAction* a : presence)
            menu->addAction(a);
        if (!presence.empty())
            menu->addSeparator();
    }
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
        a->setChecked(item.size == TVideoSize::Middle);
        a->setVisible(item.size != TVideoSize::Big);
        sizeGroup->addAction(a);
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
    ShowInfoPage(mine, TSidePage::HeadImage);
}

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
    pnlUserInformation->setFixedWidth(sidePanes_.Show(mine, page, size));
    if (page == TSidePage::Video) {
        // The picture centred, in a 2-pixel border of the window's colour.
        QWidget* video = pages->currentWidget();
        auto* border = video->findChild<QFrame*>(mine ? QStringLiteral("ImgMyVideoBorder") : QStringLiteral("ImgYourVideoBorder"));
        auto* picture = video->findChild<QLabel*>(mine ? QStringLiteral("ImgMyVideo") : QStringLiteral("ImgYourVideo"));
        const int left = std::max((sidePanes_.Width() - shape.PictureWidth) / 2, 2);
        border->setGeometry(left - 2, 0, shape.PictureWidth + 4, shape.PictureHeight + 4);
        picture->setGeometry(left, 2, shape.PictureWidth, shape.PictureHeight);
        picture->raise();
        QPalette tint = border->palette();
        tint.setColor(QPalette::Window, ui::ToQColor(ui::TintColor(0x808080, FWindowColor)));
        border->setPalette(tint);
    }
    const char* suffix = page == TSidePage::HeadImage ? "HeadImage" : page == TSidePage::Card ? "Card" : "Video";
    for (QAction* a : (mine ? ppMyOptions : ppYourOptions)->actions())
        if (a->isCheckable() && a->objectName().endsWith(QLatin1String(suffix)))
            a->setChecked(true);
}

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
    connect(actClose, &QAction::triggered, this, &QWidget::close);
    actAlwayOnTop = view->addAction(QStringLiteral("总在最前(&T)"));
    actAlwayOnTop->setObjectName(QStringLiteral("actAlwayOnTop"));
    actAlwayOnTop->setCheckable(true);
    connect(actAlwayOnTop, &QAction::triggered, this, [](bool on) { SetTalkingFormsAlwaysOnTop(on); });
    auto* actHelp = help->addAction(QStringLiteral("帮助主题(&H)..."));
    connect(actHelp, &QAction::triggered, this, [] { ui::OpenHelpPage(); });
    tool->addAction(QStringLiteral("截取屏幕(&U)"), this, [this] { CaptureScreen(); });

    BuildConversationMenu(this, WebBrowser);

    ppForInputer = new QMenu(this);
    ppForInputer->setObjectName(QStringLiteral("ppForInputer"));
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
    add("actFont", QStringLiteral("字体(&F)..."), [this] { spbFont->click(); });
    ppForInputer->addSeparator();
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
    languageLoaded_ = true;
    texts_.Load(fileName);
    missionTexts_ = LoadMissionTexts(*host_);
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

void TTalkingForm::LoadLanguageBeforeShow()
{
    if (!languageLoaded_)
        LoadLanguage(host_->LanguageFile());
}

void TTalkingForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    FWindowColor = color;
    const QColor back = ui::ToQColor(FormColor());
    for (QFrame* panel : {pnlClient, pnlMenu, pnlUserInformation, pnlToolBar, pnlTeamMembers, pnlTeamCallBoard}) {
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, back);
        panel->setPalette(p);
        panel->setAutoFillBackground(true);
    }
    for (auto* b : findChildren<ui::TTalvaneSpeedButton*>())
        b->ApplySkinColor(color);
    btSend->ApplySkinColor(color);
    // The conversation's frame in the window's colour, as the input box has it.
    if (auto* frame = findChild<QFrame*>(QStringLiteral("pnlWebBrowserFrame")))
        frame->setStyleSheet(QStringLiteral("QFrame#pnlWebBrowserFrame { border: 1px solid %1; }")
                                 .arg(ui::ToQColor(ui::TintColor(ui::RGBColor(0x7F, 0x9D, 0xB9), color)).name()));
    if (FTeamMembersView)
        FTeamMembersView->ApplySkinColor(color);
    if (WebBrowser && WebBrowser->IsReady())
        WebBrowser->Run(BodyStyleScript(HtmlColor(static_cast<int32_t>(ui::TintColor(0xCDCDCD, color))), FBackGroundImage));
}

// ---- the peer and the team ----

TTalvaneUser* TTalkingForm::FindPeer() const
{
    if (FIsTeam || FLoginName.empty())
        return nullptr;
    return Host().Client().Users().FindUser(FLoginName);
}

TTalvaneUser* TTalkingForm::MyRecord() const
{
    TTalvaneClient& client = Host().Client();
    return client.Session().Logined() && client.Connected() ? client.Session().MyUser() : nullptr;
}

std::string TTalkingForm::PeerShownName() const
{
    if (const TTalvaneUser* peer = FindPeer()) {
        const std::string name = peer->GetShowName();
        return name.empty() ? peer->LoginName : name;
    }
    return FLoginName;
}

void TTalkingForm::ShowHeadImage(QLabel* label, const TTalvaneUser* user)
{
    constexpr int kSide = 96;
    if (QMovie* old = label->movie()) {
        label->setMovie(nullptr);
        old->deleteLater();
    }
    const std::string file = user ? user->GetHeadImageFileName() : std::string();
    const bool exists = !file.empty() && QFileInfo::exists(Q(file));
    // A GIF head moves when the main window's setting says so, else it stands still.
    if (exists && user->HeadImageFileType == 1 && Host().ChatSettings().ShowGIFInTalkingForm) {
        auto* movie = new QMovie(Q(file), QByteArray(), label);
        if (movie->isValid() && movie->frameCount() != 1) {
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

void TTalkingForm::SetPeer(const std::string& loginName)
{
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

void TTalkingForm::SetTeam(int32_t teamID)
{
    FIsTeam = true;
    FLoginName.clear();
    for (QWidget* w : std::initializer_list<QWidget*> {spbSendFile, spbAudio, spbVideo, spbRemoteControl, spbAddUser,
             pnlYourInfo, pnlMyInfo, spbShakeWindow, spbQuitTeam, spbDisbandTeam})
        w->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*> {spbSeeTeamOptions, spbSendFolder, pnlTeamCallBoard, pnlTeamMembers})
        w->setVisible(true);
    FTeamID = teamID;
    TTalvaneTeam* team = Host().Client().Teams().FindTeam(teamID);
    TTeamFacts facts;
    facts.TeamID = teamID;
    if (!team) {
        setWindowTitle(Q(TeamWindowCaption(facts, texts_.StrTeamTalk, Host().MainText("StrMoreTalk"))));
        PostHeaderRebuild();
        return;
    }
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
            setProperty("memberMenuLogin", selected.value(0));
            talk->setVisible(selected.size() == 1);
            profile->setVisible(selected.size() == 1);
            if (selected.size() == 1)
                members->popup(FTeamMembersView->mapToGlobal(at));
        });
        // The list takes the panel's height under its caption (which keeps its own).
        static_cast<QVBoxLayout*>(pnlTeamMembers->layout())->addWidget(FTeamMembersView, 1);
        FTeamMembersView->ApplySkinColor(FWindowColor);
    }
    LoadTeamMembers();
    const bool creator = SameText(team->Creater, Host().Client().Session().LoginName());
    spbDisbandTeam->setVisible(creator);
    spbQuitTeam->setVisible(!creator);
    mmTeamCallBoard->setPlainText(QString::fromStdString(team->CallBoard).trimmed());
    PostHeaderRebuild();
}

void TTalkingForm::spbSendFolderClick()
{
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
        TTalvaneUser* user = client.Users().FindUser(login);
        if (!user)
            continue;
        if (items.IndexOf(Q(login)) < 0)
            items.Add(Q(login));
        UpdateTeamMemberItem(*user);
    }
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
    ShowMemberCount();
}

void TTalkingForm::ShowUserChange(const TTalvaneUser& user)
{
    if (FIsTeam) {
        UpdateTeamMemberItem(user);
    } else if (SameText(user.LoginName, FLoginName)) {
        setWindowTitle(Q(UserWindowCaption(user.GetShowName(), user.LoginName, texts_.StrTalk)));
        ShowHeadImage(tsYourHeadImage, &user);
        cardYour->SetCard(UserCardOf(&user));
    }
    if (const TTalvaneUser* me = MyRecord(); me == &user) {
        ShowHeadImage(tsMyHeadImage, me);
        cardMine->SetCard(UserCardOf(me));
    }
    PostHeaderRebuild();
}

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
    PostHeaderRebuild();
    pnlClient->setEnabled(connected);
}

// ---- header and hint bar ----

void TTalkingForm::PostHeaderRebuild()
{
    if (headerQueued_)
        return;
    headerQueued_ = true;
    ui::AfterDueTimers(this, [this] {
        headerQueued_ = false;
        RebuildHeader();
    });
}

void TTalkingForm::RebuildHeader()
{
    IChatHost* host = host_;
    TTalvaneClient& client = host->Client();
    THeaderFacts facts;
    facts.TeamWindow = FIsTeam;
    facts.WindowCaption = windowTitle().toStdString();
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
        shownPeerState_ = ShownStateText(peer->LoginState, peer->LeaveMessage);
    }
    THeaderResult r = BuildHeader(facts, texts_.HeaderTexts(host->MainText("StrMoreTalk")));
    // Without new facts the last header stays (the language file's caption must not replace
    // it); before any, it names whom the window writes to.
    if (!r.Header) {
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
        const int width = std::max(40, lblDest->width());
        const TFittedText fitted
            = FitText(*r.Header, [&](const std::string& s) { return metrics.horizontalAdvance(Q(s)) <= width; });
        lblDest->setText(Q(fitted.Text));
    }
}

// ---- showing and the view ----

void TTalkingForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    LoadLanguageBeforeShow();
    if (WebBrowser->IsReady())
        ViewReady();
    PostHeaderRebuild();
}

void TTalkingForm::ViewReady()
{
    if (!shown_ || initialShown_)
        return;
    pnlForHideWebBrowser->setVisible(false);
    ApplySkinColor(FWindowColor);
    ShowInitialMessages();
    LoadAdvertisement();
    RichEdInputer->setFont(ToQFont(Host().ChatSettings().InputFont));
}

void TTalkingForm::LoadAdvertisement()
{
    TChatAdShape shape;
    try {
        const TServerService& services = Host().Client().Services();
        shape = ChatAdShape(services.TalkingFormAdEnabled, services.TalkingFormAdURL, services.TalkingFormAdWidth);
        if (services.TalkingFormAdEnabled && !shape.Shown)
            platform::Log(platform::LogLevel::Info, "chat", "chat advertisement not shown: no web address or no width");
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "chat", std::string("no chat advertisement: ") + e.what());
    }
    adPane_->SetPageColor(ui::TintColor(FormColor(), FWindowColor));
    adPane_->Load(shape);
    KeepToolBarRoom();
}

void TTalkingForm::ReloadAdvertisement()
{
    if (shown_ && initialShown_ && !closed_)
        LoadAdvertisement();
}

bool TTalkingForm::IsViewReady() const { return initialShown_ && !unreadLeft_; }

void TTalkingForm::ShowInitialMessages()
{
    initialShown_ = true;
    // Not ready until the recent history and the unread messages are shown: what arrives
    // meanwhile queues behind them.
    unreadLeft_ = true;
    bool reading = false;
    try {
        reading = StartRecentHistory();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("recent history not read: ") + e.what());
    }
    if (!reading)
        ShowUnread();
}

bool TTalkingForm::StartRecentHistory()
{
    IChatHost& host = Host();
    if (!host.ChatSettings().ShowHistoryInNewWindow)
        return false;
    history::TTalvaneDBHistory* history = host.History();
    if (!history || !history->Active())
        return false;
    // The unread messages about to be shown are in the history too: they are left out on the
    // history's thread.
    const int32_t team = FIsTeam ? FTeamID : 0;
    std::vector<TUnreadKey> unread = UnreadKeys(host.UnreadQueue(), host.SilentTeamMessages(), team, FLoginName);
    unreadMark_ = MarkUnread(host.UnreadQueue(), host.SilentTeamMessages(), team, FLoginName);
    return historyRead_.Start(*history, team, host.Client().Session().LoginName(), FLoginName, std::move(unread),
        [this](std::vector<history::TMessageSearchResult>&& rows) {
            // The rows come with whatever else was handed over in that turn: the blocks are
            // built on a turn of their own.
            ui::AfterDueTimers(this, [this, rows = std::move(rows)]() mutable {
                if (!closed_)
                    RecentHistoryArrived(std::move(rows));
            });
        });
}

void TTalkingForm::RecentHistoryArrived(std::vector<history::TMessageSearchResult>&& newestFirst)
{
    bool historyShown = false;
    try {
        historyShown = ShowRecentHistory(std::move(newestFirst));
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("recent history not shown: ") + e.what());
    }
    // Building the history's blocks took this turn's time: the unread messages start on the next.
    if (historyShown)
        ui::AfterDueTimers(this, [this] { ShowUnread(); });
    else
        ShowUnread();
}

void TTalkingForm::ShowUnread()
{
    if (!FIsTeam) {
        ShowUnreadSlice();
        return;
    }
    IChatHost& host = Host();
    try {
        TTakenTeamUnread unread = TakeTeamUnread(host.UnreadQueue(), host.SilentTeamMessages(), FTeamID);
        for (const TNotReadTeamMessage& m : unread.Queued)
            if (m.TeamMessage)
                ShowTeamMessage(*m.TeamMessage, m.SendFailed);
        host.StopTeamItemFlash(FTeamID);
        for (const TNotReadTeamMessage& m : unread.Silent)
            if (m.TeamMessage)
                ShowTeamMessage(*m.TeamMessage, m.SendFailed);
        if (host.Client().Teams().FindTeam(FTeamID))
            host.TeamInfoReady(FTeamID);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("unread messages not all shown: ") + e.what());
    }
    UnreadShown();
}

void TTalkingForm::ShowUnreadSlice()
{
    // Thousands of queued messages shown in one turn held the windows' thread. They leave
    // the queue only as they are shown, so a window closed between turns leaves the rest
    // unread; what arrives meanwhile queues behind them, since the window is not ready yet.
    constexpr size_t kChunk = 32;
    const auto start = std::chrono::steady_clock::now();
    TUnreadQueue& queue = Host().UnreadQueue();
    try {
        for (;;) {
            TUnreadItem* item = queue.Find(FLoginName);
            auto* list = item ? std::get_if<TNotReadMessages>(item) : nullptr;
            if (!list || list->empty()) {
                // The entry goes, with anything kept under the same key.
                for (const TNotReadMessage& m : TakeUserUnread(queue, FLoginName))
                    if (m.Message) {
                        ShowUserMessage(*m.Message, m.SendFailed);
                        unreadShown_ = true;
                    }
                break;
            }
            const size_t n = std::min(kChunk, list->size());
            TNotReadMessages chunk(std::make_move_iterator(list->begin()), std::make_move_iterator(list->begin() + ptrdiff_t(n)));
            list->erase(list->begin(), list->begin() + ptrdiff_t(n));
            for (const TNotReadMessage& m : chunk)
                if (m.Message) {
                    ShowUserMessage(*m.Message, m.SendFailed);
                    unreadShown_ = true;
                }
            if (std::chrono::steady_clock::now() - start >= UnreadSlice()) {
                ui::AfterDueTimers(this, [this] { ShowUnreadSlice(); });
                return;
            }
        }
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("unread messages not all shown: ") + e.what());
    }
    if (unreadShown_)
        Host().StopUserItemFlash(FLoginName);
    UnreadShown();
}

void TTalkingForm::UnreadShown()
{
    unreadLeft_ = false;
    for (; pendingShakes_ > 0; --pendingShakes_)
        ShowShakeWindow(false);
}

bool TTalkingForm::ShowRecentHistory(std::vector<history::TMessageSearchResult>&& newestFirst)
{
    IChatHost& host = Host();
    TTalvaneClient& client = host.Client();
    // Messages that arrived while the history was read may be in it as well: left out here.
    const std::vector<TUnreadKey> unread = UnreadKeys(host.UnreadQueue(), host.SilentTeamMessages(),
        FIsTeam ? FTeamID : 0, FLoginName, unreadMark_);
    std::vector<history::TMessageSearchResult> shown = RecentHistoryRows(std::move(newestFirst), unread);
    if (shown.empty())
        return false;
    WebBrowser->AppendBlock(HistoryRuleHtml());
    for (const history::TMessageSearchResult& row : shown) {
        std::string name = row.Sender;
        if (TTalvaneUser* user = client.Users().FindUser(row.Sender); user && !TrimBlanks(user->GetShowName()).empty())
            name = user->GetShowName();
        TBlockFont font = BlockFontFromText(row.Font);
        font.Color = 6842472;   // $686868: grey like the header
        AppendMessageHtml(*WebBrowser, row.Sender, true, true, false, row.SendDateTime, row.Message,
            BlockFontText(font), name);
    }
    WebBrowser->AppendBlock(HistoryRuleHtml());
    return true;
}

void TTalkingForm::AppendMessageHtml(TChatView& view, const std::string& senderLogin, bool scroll, bool isSystem,
    bool isFailed, TDateTime sendTime, const std::string& text, const std::string& fontText,
    const std::string& shownName)
{
    IChatHost& host = Host();
    const bool links = host.ChatSettings().AllowURL && !isSystem;
    TMessageBlock block;
    block.Color = isSystem ? THeaderColor::System
        : (!FIsTeam && SameText(senderLogin, FLoginName)) ? THeaderColor::Peer
                                                          : THeaderColor::Me;
    block.ShownName = shownName;
    block.SendTime = sendTime;
    block.Failed = isFailed;
    block.FailedText = texts_.StrSendMsgTimeOut;
    block.MakeLinks = links;
    block.Font = BlockFontFromText(fontText);

    TFaceHtmlOptions options;
    options.Markup = TFaceMarkup::Chat;
    options.ShowImages = !isSystem && !isFailed;
    options.ReplaceShortcuts = true;
    options.MakeLinks = links;
    options.ProgressPicture = GetProgramFolder() + "Images/progress.png";
    options.ImageText = ImageText(host.LanguageFile());
    const platform::Tick tick = platform::GetTickCount64();
    TFaceHtml body = MessageTextToHtml(text, host.Faces(), options, [tick](std::string_view id, size_t position) {
        return WaitingFaces().NewElementId(id, tick, position);
    });
    block.BodyHtml = std::move(body.Html);
    view.AppendBlock(MessageBlockHtml(block, NowAsDateTime()), scroll);
    // Faces nobody has yet: asked for once, from the server for a team, else from the peer.
    for (const std::string& id : WaitingFaces().AddWaiting(&view, body.Waiting)) {
        try {
            if (FIsTeam)
                host.Client().Services().RequestFaceFile(id);
            else
                host.Client().Services().RequestFace(FLoginName, id);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Info, "chat", "face " + id + " not asked for: " + e.what());
        }
    }
}

void TTalkingForm::ShowUserMessage(const TTalvaneMessage& message, bool failed)
{
    IChatHost& host = Host();
    std::string shownName = message.Sender;
    if (TTalvaneUser* sender = host.Client().Users().FindUser(message.Sender))
        if (!TrimBlanks(sender->GetShowName()).empty())
            shownName = sender->GetShowName() + "<" + message.Sender + ">";
    AppendMessageHtml(*WebBrowser, message.Sender, true, false, failed, message.SendDateTime, message.MessageStr,
        message.FontStr, shownName);
    const bool fromPeer = SameText(message.Sender, FLoginName);
    if (fromPeer) {
        lblState->clear();
        ClearInputtingMessageTimer.stop();
    }
    host.AddRecentMessageItem(!fromPeer, FLoginName, FaceTagsToPlainText(message.MessageStr, ImageText(host.LanguageFile())), PeerShownName(),
        message.SendDateTime);
}

void TTalkingForm::ShowTeamMessage(const TTalvaneTeamMessage& message, bool failed)
{
    std::string shownName = message.Sender;
    if (TTalvaneUser* sender = Host().Client().Users().FindUser(message.Sender))
        if (!TrimBlanks(sender->GetShowName()).empty())
            shownName = sender->GetShowName() + "<" + message.Sender + ">";
    AppendMessageHtml(*WebBrowser, message.Sender, true, false, failed, message.SendDateTime, message.MessageStr,
        message.FontStr, shownName);
}

void TTalkingForm::Alert()
{
    if (isActiveWindow())
        return;
    QApplication::alert(this);
    IChatHost& host = Host();
    if (host.ChatSettings().PlaySoundOnGetMessage && !host.ChatSettings().GetMessageSoundFile.empty())
        PlaySoundFile(host.ChatSettings().GetMessageSoundFile);
}

void TTalkingForm::ShowInputting(bool typing)
{
    if (!typing) {
        lblState->clear();
        ClearInputtingMessageTimer.stop();
        return;
    }
    lblState->setText(Q(PeerShownName() + " " + texts_.StrWritingText));
    ClearInputtingMessageTimer.start();
}

void TTalkingForm::ShowReceivedShake()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (!IsViewReady()) {
        ++pendingShakes_;   // shown with the first messages, once the view is ready
        return;
    }
    ShowShakeWindow(false);
}

void TTalkingForm::ShowShakeWindow(bool sentByMe)
{
    const std::string name = PeerShownName();
    const std::string text
        = sentByMe ? FormatText(texts_.StrYouSendOneShake, name) : name + " " + texts_.StrUserSendYouOneShake;
    WebBrowser->AppendBlock(ShakeNoticeHtml(GetProgramFolder() + "Images/Info.png", text));
    PlaySoundFile(GetProgramFolder() + "Sound/nudge.wav");
    shakeLeft_ = x();
    shakeRound_ = 0;
    shakeStep_ = 12;
    shakeTimer_.start();
}

void TTalkingForm::ShakeAnimation(int round)
{
    // Two rounds of 13 steps, 20 ms apart, 450 ms between them; never a nested wait.
    if (shakeStep_ < 0) {
        move(shakeLeft_, y());
        if (round == 0) {
            shakeTimer_.stop();
            QTimer::singleShot(450, this, [this] {
                shakeRound_ = 1;
                shakeStep_ = 12;
                shakeTimer_.start();
            });
        } else {
            shakeTimer_.stop();
        }
        return;
    }
    const int n = shakeStep_--;
    move(n % 2 ? shakeLeft_ - n : shakeLeft_ + n, y());
}

// ---- sending ----

size_t TTalkingForm::GetMessageLength() const
{
    std::vector<TInputPicture> pictures;
    for (const auto& f : RichEdInputer->GetFaces())
        pictures.push_back({f.FaceIndex, static_cast<size_t>(f.Position)});
    return WeightedInputLength(RichEdInputer->toPlainText().toStdU16String(), pictures,
        [this](int index) { return host_->FaceText(index); });
}

void TTalkingForm::Info(const std::string& text)
{
    std::string caption = host_->MainText("StrHint");
    if (caption.empty())
        caption = "提示";
    InfoBox()(this, caption, text);
}

void TTalkingForm::btSendClick()
{
    IChatHost& host = Host();
    TTalvaneClient& client = host.Client();
    TSendRequest request;
    request.Now = platform::GetTickCount64();
    request.TeamWindow = FIsTeam;
    request.PeerKnown = FindPeer() != nullptr;
    request.PlainText = RichEdInputer->toPlainText().toStdU16String();
    for (const auto& f : RichEdInputer->GetFaces())
        request.Pictures.push_back({f.FaceIndex, static_cast<size_t>(f.Position)});
    const TSendDecision d = DecideSend(lastSend_, request, [&host](int index) { return host.FaceText(index); });
    switch (d.Verdict) {
    case TSendVerdict::TooFast:
        WebBrowser->AppendBlock(conversation::TooFastNoticeHtml(GetProgramFolder() + "Images/Info.png"));
        return;
    case TSendVerdict::NoPeer:
        return;
    case TSendVerdict::LinkKind:
        ShowLinkKind();
        ClearInputtingMessageTimer.start();
        RichEdInputer->clear();
        return;
    case TSendVerdict::TooLong:
        Info(texts_.StrSorryWriteMsgOverlong);
        RichEdInputer->setFocus();
        return;
    case TSendVerdict::Empty:
        Info(texts_.StrSorryCannotSendEmpty);
        RichEdInputer->setFocus();
        return;
    case TSendVerdict::NotGbk:
        Info(texts_.StrSorryTextNotGBK);
        RichEdInputer->setFocus();
        return;
    case TSendVerdict::Send:
        break;
    }
    const std::string fontText = BlockFontText(host.ChatSettings().InputFont);
    try {
        if (FIsTeam)
            client.Teams().SendTeamMessage(FTeamID, fontText, d.Text);
        else
            client.Chat().SendMessage(FLoginName, fontText, d.Text);
    } catch (const std::exception& e) {
        // A send that failed keeps what was typed.
        Info(e.what());
        RichEdInputer->setFocus();
        return;
    }
    lastSend_.Mark(request.Now);
    inChange_ = true;   // an emptied input after a send is no typing of the user's
    RichEdInputer->clear();
    inChange_ = false;
    RichEdInputer->setFocus();
}

void TTalkingForm::ShowLinkKind()
{
    TTalvaneUser* peer = FindPeer();
    TTalvanePtoPBox* box = peer ? peer->PtoPBox : nullptr;
    if (!box) {
        lblState->setText(Q(texts_.StrServerTransfer));
        return;
    }
    const std::string where = box->PeerAddress() + ":" + std::to_string(box->PeerPort());
    switch (box->Mode()) {
    case bmTCPIn:
        lblState->setText(Q(FormatText(texts_.StrServerTCPToLocal, where)));
        break;
    case bmTCPOut:
        lblState->setText(Q(texts_.StrServerTCPLocalTo + " " + where + ")"));
        break;
    default:
        lblState->setText(Q(texts_.StrServerTransfer));
        break;
    }
}

void TTalkingForm::RichEdInputerChange()
{
    if (inChange_ || FIsTeam || TrimBlanks(FLoginName).empty())
        return;
    IChatHost& host = Host();
    TTalvaneClient& client = host.Client();
    const bool empty = RichEdInputer->document()->isEmpty();
    TTypingFacts facts;
    facts.Now = platform::GetTickCount64();
    facts.InputEmpty = empty;
    facts.MyRecord = MyRecord() != nullptr;
    facts.MeHidden = client.Session().CurrentLoginState() == stHidden;
    facts.PeerKnown = FindPeer() != nullptr;
    if (std::optional<bool> notice = TypingNoticeDue(lastTyping_, facts)) {
        try {
            client.Chat().SendInputting(FLoginName, *notice);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Info, "chat", std::string("typing notice not sent: ") + e.what());
        }
    }
    if (!empty)
        ReplaceTypedShortcuts();
}

void TTalkingForm::ReplaceTypedShortcuts()
{
    inChange_ = true;
    try {
        for (const IChatHost::TInputFace& face : Host().InputFaces()) {
            if (face.ShortCut.empty())
                continue;
            QTextCursor at(RichEdInputer->document());
            while (true) {
                at = RichEdInputer->document()->find(Q(face.ShortCut), at);
                if (at.isNull())
                    break;
                RichEdInputer->setTextCursor(at);
                InsertFace(face.FileName, face.Index);
                at = RichEdInputer->textCursor();
            }
        }
        QTextCursor end = RichEdInputer->textCursor();
        end.movePosition(QTextCursor::End);
        RichEdInputer->setTextCursor(end);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "chat", std::string("typed face not shown: ") + e.what());
    }
    inChange_ = false;
}

void TTalkingForm::InsertFace(const std::string& fileName, int faceIndex)
{
    RichEdInputer->InsertFace(fileName, faceIndex);
}

void TTalkingForm::spbShakeWindowClick()
{
    TTalvaneUser* peer = FindPeer();
    switch (DecideShake(lastShake_, platform::GetTickCount64(), peer != nullptr, peer ? peer->LoginState : 0)) {
    case TShakeVerdict::TooSoon:
        Info(texts_.StrSorryCannotHourlySendShake);
        return;
    case TShakeVerdict::NoPeer:
        return;
    case TShakeVerdict::PeerAbsent:
        Info(texts_.StrSorryNotOnLineSendShake);
        return;
    case TShakeVerdict::Shake:
        break;
    }
    ShowShakeWindow(true);
    try {
        Host().Client().Chat().SendShakeWindow(FLoginName);
    } catch (const std::exception& e) {
        Info(e.what());     // shown to the user in the window
    }
}

// ---- links in the view ----


// ---- the history pane ----

void TTalkingForm::spbHistoryClick()
{
    if (FHistoryForm) {
        delete FHistoryForm;
        FHistoryForm = nullptr;
        return;
    }
    FHistoryForm = new THistoryForm(*this);
    FHistoryForm->resize(width(), THistoryForm::kHeight);
    PlaceHistoryPane();
}

void TTalkingForm::PlaceHistoryPane()
{
    if (!FHistoryForm)
        return;
    if (isMinimized() || !isVisible()) {
        FHistoryForm->hide();
        return;
    }
    const QRect frame = frameGeometry();
    const QRect area = screen() ? screen()->availableGeometry() : frame;
    const ui::TRect strip = HistoryStripRect({ frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1 },
        THistoryForm::kHeight, { area.left(), area.top(), area.right() + 1, area.bottom() + 1 });
    FHistoryForm->setGeometry(strip.Left, strip.Top, strip.Width(), strip.Height());
    FHistoryForm->show();
    FHistoryForm->raise();
}

// ---- window events ----

void TTalkingForm::closeEvent(QCloseEvent* event)
{
    // A temporary team lives only while its window does: closing disbands the own team or
    // leaves someone else's, once the user agrees.
    TTalvaneTeam* team = FIsTeam && !closeAnswered_ ? Host().Client().Teams().FindTeam(FTeamID) : nullptr;
    if (team && team->Temporary) {
        event->ignore();
        if (closeAsked_)
            return;
        closeAsked_ = true;
        const bool mine = SameText(team->Creater, Host().Client().Session().LoginName());
        std::string caption = host_->MainText("StrHint");
        if (caption.empty())
            caption = "提示";
        QPointer<TTalkingForm> self(this);
        const int32_t teamID = FTeamID;
        ui::ShowMessageBox(this, caption, mine ? texts_.StrConfrimCloseTempTeam : texts_.StrConfirmExitTempTeam,
            ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel, [self, mine, teamID](ui::TBoxResult r) {
                if (!self)
                    return;
                self->closeAsked_ = false;
                if (r != ui::TBoxResult::Ok)
                    return;
                try {
                    if (mine)
                        self->Host().Client().Teams().DisbandTeam(teamID);
                    else
                        self->Host().Client().Teams().QuitTeam(teamID);
                } catch (const std::exception& e) {
                    platform::Log(platform::LogLevel::Warning, "chat", std::string("leaving a temporary team failed: ") + e.what());
                }
                self->closeAnswered_ = true;
                self->close();
            });
        return;
    }
    // A user window with sessions asks first: closing ends them (an offer is declined, a
    // transfer stopped), which the user should not do unawares.
    const int running = !FIsTeam && !closeAnswered_ ? GetMissionCount() : 0;
    if (running > 0) {
        event->ignore();
        if (closeAsked_)
            return;
        closeAsked_ = true;
        std::string caption = host_->MainText("StrHint");
        if (caption.empty())
            caption = "提示";
        QPointer<TTalkingForm> self(this);
        ui::ShowMessageBox(this, caption, WithValue(texts_.StrConfirmCuForm, std::to_string(running)), ui::TBoxIcon::Question,
            ui::TBoxButtons::OkCancel, [self](ui::TBoxResult r) {
                if (!self)
                    return;
                self->closeAsked_ = false;
                if (r != ui::TBoxResult::Ok)
                    return;
                self->closeAnswered_ = true;
                self->EndAllMissions();
                self->close();
            });
        return;
    }
    ui::TTalvaneSkinForm::closeEvent(event);
    if (event->isAccepted()) {
        // Its recent history is not wanted any more; the unread messages stay unread.
        historyRead_.Cancel();
        closed_ = true;
        TalkingFormClosed(this);
    }
}

void TTalkingForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    if (!shakeTimer_.isActive())
        PlaceHistoryPane();
}

void TTalkingForm::resizeEvent(QResizeEvent* event)
{
    ui::TTalvaneSkinForm::resizeEvent(event);
    PlaceHistoryPane();
    SizeDockedViewer();
}

bool TTalkingForm::event(QEvent* event)
{
    const bool done = ui::TTalvaneSkinForm::event(event);
    // The side panes change width as they show pictures, cards or a viewer.
    if (event->type() == QEvent::LayoutRequest)
        KeepToolBarRoom();
    return done;
}

void TTalkingForm::KeepToolBarRoom()
{
    // A minimum set on the window replaces the one its layout would keep, so it takes the
    // layout's in: below it the tool bar's buttons would be squeezed over one another.
    const int needed = layout() ? layout()->totalMinimumSize().width() : 0;
    const int least = std::max({ kTalkingFormMinWidth, needed, ChatAdWindowMinWidth(adPane_ ? adPane_->Shape().Width : 0) });
    if (minimumWidth() != least)
        setMinimumWidth(least);
}

void TTalkingForm::FitTalkingArea(int height)
{
    const TTalkingAreaMinimums least = TalkingAreaMinimums(height - Splitter1->handleWidth());
    if (pnlDisplayer->minimumHeight() != least.Display)
        pnlDisplayer->setMinimumHeight(least.Display);
    if (pnlInputer->minimumHeight() != least.Input)
        pnlInputer->setMinimumHeight(least.Input);
}

void TTalkingForm::changeEvent(QEvent* event)
{
    ui::TTalvaneSkinForm::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        PlaceHistoryPane();
}

bool TTalkingForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched->objectName() == QLatin1String("ImgYourVideo")) {
        ToggleVideoForm();
        return true;
    }
    if (watched == pnlDisplayer && event->type() == QEvent::Resize)
        RebuildHeader();
    // Before the splitter shares out its new height.
    if (watched == Splitter1 && event->type() == QEvent::Resize)
        FitTalkingArea(static_cast<QResizeEvent*>(event)->size().height());
    if (watched == RichEdInputer && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            const bool ctrlSends = host_->ChatSettings().CtrlEnterSendMessage;
            if (ctrl == ctrlSends) {
                btSendClick();
                return true;
            }
            if (ctrl) {
                RichEdInputer->textCursor().insertBlock();
                return true;
            }
        }
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

} // namespace talvane::conversation
