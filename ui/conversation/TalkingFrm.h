// The chat window for one user or one team: the conversation in a chat view, the input with
// its faces, sending with its limits, typing notices and shakes, the header and hint bar, the
// side panes (head images, the team's announcement and members) and the history pane. Found
// and opened only through the registry (TalkingForms.h); a closed window frees itself.
//
// What it needs of the main window comes through ChatHost(). Main thread only.
#pragma once
#include "ui/conversation/ChatHost.h"
#include "ui/conversation/logic/ChatLimits.h"
#include "ui/conversation/logic/FileMissions.h"
#include "ui/conversation/logic/TalkMissions.h"
#include "ui/conversation/logic/RemoteMissions.h"
#include "ui/conversation/logic/MessageRouter.h"
#include "ui/conversation/logic/SidePanes.h"
#include "ui/conversation/logic/TalkGauges.h"
#include "ui/conversation/logic/TalkingFormTexts.h"

#include "ui/controls/TalvanePrinting.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <string>

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPrinter;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace talvane {
class TTalvaneClient;
class TTalvaneUser;
class TTalvaneTeam;
class TPtoPFileTransmitter;
enum class TVideoQuality : uint8_t;
struct TSendFileRequestInfo;
struct TBitmap;
}

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneContacterListView;
class TTalvaneRichEdit;
class TTalvaneSpeedButton;
class TTalvaneTrackBar;
class TTalvaneUserCard;
}

namespace talvane::conversation {

class TChatAdPane;
class TChatView;
class THistoryForm;
class TRemoteControlForm;

class TTalkingForm : public ui::TTalvaneSkinForm, public IRoutedChatWindow {
    Q_OBJECT
public:
    // Made by the registry only (OpenTalkingForm, OpenTeamTalkingForm).
    explicit TTalkingForm(QWidget* parent = nullptr);
    ~TTalkingForm() override;

    void LoadLanguage(const std::string& fileName) override;
    // The host's language, unless the window has read one already: called on a turn of its
    // own before a window first shows, so that the turn that shows it only lays out and draws.
    void LoadLanguageBeforeShow();
    void ApplySkinColor(ui::TColor color) override;
    // The stored geometry, keeping on top, the send key and the input font: read when the
    // window is built, and again when a window built ahead of need is taken into use.
    void ApplyStoredSettings();

    // ---- what it talks to ----
    bool IsTeam() const { return FIsTeam; }
    // Closed and on its way out: no request or message is given to it any more.
    bool Closing() const { return closed_; }
    int32_t TeamID() const { return FTeamID; }
    const std::string& LoginName() const { return FLoginName; }
    const std::string& OwnerLoginName() const { return FOwnerLoginName; }
    void SetOwnerLoginName(const std::string& login) { FOwnerLoginName = login; }
    // The user layout and the peer's caption, pane and header.
    void SetPeer(const std::string& loginName);
    // The team layout, the team's caption, announcement and members.
    void SetTeam(int32_t teamID);
    void ShowMyInfo();
    void LoadTeamMembers();
    // The send-folder window for the peer, or for the team's members.
    void spbSendFolderClick();
    void UpdateTeamMemberItem(const TTalvaneUser& user);
    // The member list's caption with its counts.
    void ShowMemberCount();
    // The user's change as this window shows it: the peer's caption, picture and header, the
    // own picture, a member's row. Asks the server for nothing.
    void ShowUserChange(const TTalvaneUser& user);
    // The presence this window shows for the user ("在线", "忙碌", ...), empty when it shows
    // none (not its peer nor one of its members).
    std::string ShownPresence(const std::string& loginName) const;
    // After login, logout or a lost connection.
    void SetConnected(bool connected);

    // ---- routing (IRoutedChatWindow) ----
    bool IsViewReady() const override;
    void Alert() override;
    void ShowUserMessage(const TTalvaneMessage& message, bool failed) override;
    void ShowTeamMessage(const TTalvaneTeamMessage& message, bool failed) override;
    void ShowInputting(bool typing) override;
    void ShowReceivedShake() override;
    TTickGate& ReceivedShakeGate() override { return lastReceivedShake_; }

    // ---- display ----
    // One message block into view (this window's chat view or its history pane's).
    void AppendMessageHtml(TChatView& view, const std::string& senderLogin, bool scroll, bool isSystem,
        bool isFailed, TDateTime sendTime, const std::string& text, const std::string& fontText,
        const std::string& shownName);
    void ShowShakeWindow(bool sentByMe);
    // The header and hint bar again (also on every resize of the display panel).
    void RebuildHeader();

    // ---- input ----
    void btSendClick();
    void spbShakeWindowClick();
    // Puts a face picture at the caret (the face picker calls it).
    void InsertFace(const std::string& fileName, int faceIndex);
    size_t GetMessageLength() const;
    // The send key choice (Enter or Ctrl+Enter) from the main window's setting.
    void ApplySendKey();

    // ---- background and window colour (TalkingFormLooks.cpp) ----
    // Both read from the user folder's files when the window opens.
    void LoadLooks();
    void LoadBackground();
    void LoadWindowColor();
    // The background picker's choice (an empty path: none): shown and stored.
    void SetBackground(const std::string& path);
    // A colour of the colour menu or the colour dialog: applied and stored.
    void ChooseWindowColor(ui::TColor color);
    const std::string& BackgroundImage() const { return FBackGroundImage; }
    ui::TColor WindowColor() const { return FWindowColor; }
    bool HasOwnColor() const { return FHasOwnColor; }
    void spbSelUIColorClick();
    void spbBackgroundClick();
    void ppColorsPopup();
    void miMoreColorsClick();
    void BuildColorsMenu();
    QMenu* ColorsMenu() const { return ppColors; }
    // The capture window over the screen, its picture for this window's input.
    void CaptureScreen();
    // The picture button: a picture file to the input.
    void SendPicture();
    // A picture that is no face into the input (a capture): listed among the pictures sent
    // in chats and inserted under its index there.
    void InsertPicture(const std::string& fileName, const std::string& digest);

    // ---- history pane ----
    void spbHistoryClick();
    THistoryForm* HistoryPane() const { return FHistoryForm; }
    void PlaceHistoryPane();

    // ---- missions (TalkingFormMissions.cpp) ----
    // Missions under way or waiting for an answer.
    int GetMissionCount() const;
    // Ends every mission as closing the window does (declines, withdraws, stops).
    void EndAllMissions();
    // A peer offers a file or a picture: its block, or a refusal at once.
    void FileRequestArrived(const TSendFileRequestInfo& offer);
    // The peer withdrew an offer this window shows.
    void FileOfferWithdrawn(uint32_t peerTransferId);
    // Offers the files to the peer, each its own mission (the send button, a drop). Files
    // chosen with the button show a refusal in a box; dropped ones are left out quietly.
    void SendFiles(const std::vector<std::string>& paths);
    void SendFiles(const std::vector<std::string>& paths, bool chosen);
    void spbSendFileClick();
    // A refused navigation of the chat view: a mission's link, or an address of the web.
    void ExecuteChatLink(const QUrl& url);
    const TFileMissions& FileMissions() const { return *fileMissions_; }

    // Audio and video talks (TalkingFormTalks.cpp): the entry points routing calls for the
    // client's talk events with this window's peer, and the toolbar's invitation.
    void TalkRequestReceived(TTalkKind kind);
    void TalkRequestSent(TTalkKind kind);
    void TalkCancelledByPeer(TTalkKind kind);
    void TalkStopped(TTalkKind kind, bool bySelf);
    void TalkConnected(TTalkKind kind);
    // The video talk runs without a camera here: the window says so.
    void VideoCameraUnavailable();
    void TalkResponseReceived(TTalkKind kind, bool accepted);
    void RequestTalk(TTalkKind kind);
    TTalkMission* TalkMission(TTalkKind kind) const;
    // A frame of the video talk: the peer's (mine false) or the camera's.
    void VideoFrameArrived(bool mine, const TBitmap& frame);
    // Shows the peer's video in the video window, or takes it back.
    void ToggleVideoForm();
    // Stops the talk of that kind once it runs (the option menus' stop items).
    void StopTalk(TTalkKind kind);
    // The option menus' talk items as they stand now (enabled, checked).
    void UpdateTalkMenuItems();
    QAction *actStopVideo = nullptr, *miStopAudioTransmite = nullptr, *miShowVideoForm = nullptr;
    // The audio talk's level meters and switches, the video snapshots and the picture quality
    // of the video sent (TalkingFormGauges.cpp).
    void AudioLevelArrived(bool microphone, int level);
    const TAudioMeters& AudioMeters() const { return audioMeters_; }
    void SetMicrophoneOn(bool on);
    void SetSpeakerOn(bool on);
    // Saves the own or the peer's newest video picture where the save dialog says.
    void SaveVideoSnapshot(bool mine);
    void SetVideoQuality(TVideoQuality quality);
    ui::TTalvaneSpeedButton *spbMic = nullptr, *spbSpk = nullptr;
    ui::TTalvaneTrackBar *MicrophoneVolume = nullptr, *MasterVolume = nullptr;
    // Remote assistance (TalkingFormRemote.cpp): the entry points routing calls for the
    // client's remote-control events with this window's peer, the toolbar's invitation, and
    // the viewer's placement (docked in pnlRC, floating, full screen).
    void RemoteControlRequestReceived();
    void RemoteControlRequestSent();
    void RemoteControlCancelledByPeer();
    void RemoteControlStopped(bool bySelf);
    void RemoteControlConnected();
    void RemoteControlResponseReceived(bool accepted);
    void RemoteControlScreenSizeReceived(int width, int height);
    void RemoteControlScreenImage(int left, int top, int width, int height, const TBitmap& picture);
    void RemoteControlBeControlResponseReceived(bool accepted);
    void RemoteControlControlResponseReceived(bool accepted);
    void RemoteControlControlRequestReceived();
    void RemoteControlControlRequestSent();
    void RemoteControlControlCancelled();
    void RequestRemoteControl();
    TRemoteMission* RemoteMission() const { return remoteMission_.get(); }
    void DockRemoteViewer();
    void FloatRemoteViewer();
    void ShowRemoteViewerFullScreen();
    // An event of the viewer's picture or keys: sent to the peer only as the input rules allow.
    void RemoteViewerInput(const TViewerInput& input);
    QFrame* pnlRemoteControl = nullptr;
    QLabel* lblRCState = nullptr;
    ui::TTalvaneSpeedButton *btSetControl = nullptr, *btReleaseControl = nullptr, *btClose = nullptr;
    QFrame* pnlRC = nullptr;

    const TMissionTexts& MissionTexts() const { return missionTexts_; }
    // The view the missions draw in (the gallery draws blocks of its own there).
    IMissionView& MissionView() { return *missionView_; }
    TFileIcons FileIcons() const;

    // Team actions, saving the conversation, keeping windows on top (TalkingFormActions.cpp).
    // Invites the users: into this team (its complete new member list), or from a user window
    // into a new temporary team that this window then becomes.
    void InviteUsers(const std::vector<std::string>& logins);
    void actAddUserClick();
    // Asks first; on OK leaves (or disbands) the team and closes the window.
    void QuitOrDisbandTeam(bool disband);
    // Saves the conversation as shown, as HTML or as text, where the save dialog says.
    void SaveConversation(bool asHtml);
    // Prints the conversation: the print dialog answers later, then the view prints into
    // the window's printer; OnPrinted hears whether the pages went out.
    void PrintConversation();
    void PageSetup();
    // The print preview of the conversation as it stands (opens and answers later).
    void PrintPreview();
    std::function<void(bool ok)> OnPrinted;
    using TPrintDialog = ui::TViewPrinter::TDialog;
    static TPrintDialog& PrintDialog() { return ui::TViewPrinter::Dialog(); }
    // The result of this window's create-team request.
    void TeamCreated(bool created, int32_t teamID);

    // The advertisement pane: loaded from the server's values when the window first shows,
    // and again when they change (ReloadAdvertisement does nothing before the first show).
    void LoadAdvertisement();
    void ReloadAdvertisement();
    TChatAdPane* AdPane() const { return adPane_; }

    // A received file's virus scan ended (tests listen): the scanner's exit code, or -1 when
    // it could not start or crashed.
    static std::function<void(const std::string& file, int exitCode)>& VirusScanDone();

    const TTalkingFormTexts& Texts() const { return texts_; }
    // The host the window was made under (the main window, or a test's host).
    IChatHost& Host() const { return *host_; }

    // ---- controls (named as in the window's language section) ----
    QFrame* pnlMenu = nullptr;
    QMenuBar* ActionMainMenuBar = nullptr;
    ui::TTalvaneSpeedButton* spbShowHideUserInformation = nullptr;
    QFrame* pnlClient = nullptr;
    QFrame* pnlToolBar = nullptr;
    ui::TTalvaneSpeedButton *spbAddUser = nullptr, *spbSendFile = nullptr, *spbAudio = nullptr, *spbVideo = nullptr,
                            *spbRemoteControl = nullptr, *spbSendFolder = nullptr, *spbSeeTeamOptions = nullptr,
                            *spbQuitTeam = nullptr, *spbDisbandTeam = nullptr;
    QFrame* pnlAdvertisement = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* pnlDisplayer = nullptr;
    QLabel* lblDest = nullptr;
    TChatView* WebBrowser = nullptr;
    QFrame* pnlForHideWebBrowser = nullptr;
    QFrame* pnlHint = nullptr;
    QLabel* LblHint = nullptr;
    QFrame* pnlInputer = nullptr;
    ui::TTalvaneSpeedButton *spbFont = nullptr, *spbFace = nullptr, *spbSendImage = nullptr, *spbCopyScreen = nullptr,
                            *spbSelUIColor = nullptr, *spbShakeWindow = nullptr, *spbBackground = nullptr,
                            *spbHistory = nullptr;
    QLabel* lblState = nullptr;
    ui::TTalvaneRichEdit* RichEdInputer = nullptr;
    ui::TTalvaneButton* btSend = nullptr;
    QFrame* pnlUserInformation = nullptr;
    // The side panes: a page each (head image, card, video) and a menu to choose it.
    QFrame* pnlYourInfo = nullptr;
    QStackedWidget* pgcYourInfo = nullptr;
    QLabel* tsYourHeadImage = nullptr;
    ui::TTalvaneUserCard* cardYour = nullptr;
    QToolButton* SpbForYourInfo = nullptr;
    QMenu* ppYourOptions = nullptr;
    QFrame* pnlMyInfo = nullptr;
    QStackedWidget* pgcMyInfo = nullptr;
    QLabel* tsMyHeadImage = nullptr;
    ui::TTalvaneUserCard* cardMine = nullptr;
    QToolButton* SpbForMyInfo = nullptr;
    QMenu* ppMyOptions = nullptr;
    QFrame* pnlTeamCallBoard = nullptr;
    QPlainTextEdit* mmTeamCallBoard = nullptr;
    QFrame* pnlTeamMembers = nullptr;
    QLabel* lblTeamMemberCount = nullptr;
    QToolButton* SpbForTeamMemberInfo = nullptr;   // drops the team's details menu
    ui::TTalvaneContacterListView* FTeamMembersView = nullptr;
    QAction *actEnter = nullptr, *actCtrlEnter = nullptr, *actAlwayOnTop = nullptr;
    QMenu* ppForInputer = nullptr;
    QTimer ClearInputtingMessageTimer;
    QTimer TimerForGetUserInformation;

    // Shown in message boxes (tests put a recorder here): caption, text.
    static std::function<void(QWidget* parent, const std::string& caption, const std::string& text)>& InfoBox();
    // How long one turn shows queued unread messages (at least one chunk of them a turn).
    static std::chrono::milliseconds& UnreadSlice();
    // Asks OK or Cancel (tests answer here); answer runs later, never inside the call's loop.
    using TQuestionBox = std::function<void(QWidget* parent, const std::string& caption, const std::string& text,
        std::function<void(bool ok)> answer)>;
    static TQuestionBox& QuestionBox();
    // Asks where to save a file, suggesting a name; answer gets the path ("" when cancelled).
    using TSaveDialog = std::function<void(QWidget* parent, const std::string& suggested,
        std::function<void(const std::string& path)> answer)>;
    static TSaveDialog& SaveDialog();
    // Asks which files to send; answer gets the paths (none when cancelled).
    using TOpenDialog = std::function<void(QWidget* parent, std::function<void(const std::vector<std::string>& paths)> answer)>;
    static TOpenDialog& OpenDialog();
    // The input font's dialog while it is open (the font button opens it; it is the window's).
    QWidget* FontDialog() const { return fontDialog_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The window is never narrower than its tool bar beside the side panes shown.
    void KeepToolBarRoom();
    // The conversation gives way to the input as the talking area gets lower.
    void FitTalkingArea(int height);
    std::string shownPeerState_;   // the peer's presence as the header last showed it
    void OpenFontDialog();
    void BuildLayout();
    void BuildInfoPane(bool mine);
    // Shows one page in my pane or the peer's, sizing the pane and the panel beside it.
    void ShowInfoPage(bool mine, TSidePage page);
    void PrepareOptionsMenu(QMenu* menu);
    void BuildMenus();
    void ViewReady();
    void ShowInitialMessages();
    // Starts reading the recent history off this thread; false when there is none to read.
    bool StartRecentHistory();
    void RecentHistoryArrived(std::vector<history::TMessageSearchResult>&& newestFirst);
    // True when it showed any rows.
    bool ShowRecentHistory(std::vector<history::TMessageSearchResult>&& newestFirst);
    // The unread messages, after the recent history.
    void ShowUnread();
    // The peer's unread messages, oldest first, a few milliseconds a turn; the window is ready
    // once the last is shown.
    void ShowUnreadSlice();
    void UnreadShown();
    void RichEdInputerChange();
    void ReplaceTypedShortcuts();
    void ShowLinkKind();
    void ShakeAnimation(int round);
    void ShowHeadImage(QLabel* label, const TTalvaneUser* user);
    // Missions.
    class TMissionView;
    class TFileAnswers;
    void SetUpMissions();
    // Mission ids rise through the window's life: an old block never shares an id with a new one.
    uint64_t NextMissionTick();
    std::unique_ptr<TTalkMission>& TalkSlot(TTalkKind kind);
    void NewTalkMission(TTalkKind kind, bool bySelf);
    void TalkLink(TTalkKind kind, TLinkWord word, const std::string& missionId);
    void EndTalks();
    void BuildRemotePanes(QBoxLayout* clientRow, QBoxLayout* side);
    void RemoteLink(TLinkWord word, const std::string& missionId);
    void EndRemote();
    // The remote mission's end: the panes back, the viewer gone, the window's size back.
    void RemoteSessionClosed();
    // The docked viewer's width follows the window's.
    void SizeDockedViewer();
    void RestoreRemoteGeometry();
    // The client's remote-control talks (none without the media library).
    size_t RemoteTalkCount() const;
    // Says no to an offer (nothing when logged out).
    void RefuseFileOffer(const TFileOffer& offer);
    void HookFileTransfer(TPtoPFileTransmitter& transmitter, const std::string& missionId);
    // Runs an event of a mission's transfer when the mission is still here, then sweeps.
    void OnFileMission(const std::string& missionId, const std::function<void(TFileMission&)>& event);
    void AcceptFileMission(const std::string& missionId, const std::string& target);
    void AcceptIntoDefaultFolder(const std::string& missionId);
    void AcceptNextPicture();
    void SweepFileMissions();
    void OpenReceivedFile(const std::string& missionId, bool folder);
    // Runs the user's virus scanner on a file received here, off this thread's way.
    void StartVirusScan(const std::string& path);
    void Info(const std::string& text);
    void PostHeaderRebuild();
    std::string PeerShownName() const;
    TTalvaneUser* FindPeer() const;
    TTalvaneUser* MyRecord() const;

    IChatHost* host_;
    TSidePanes sidePanes_;
    TSidePage myPage_ = TSidePage::HeadImage, yourPage_ = TSidePage::HeadImage;
    TVideoSize myVideoSize_ = TVideoSize::Middle, yourVideoSize_ = TVideoSize::Middle;
    bool FIsTeam = false;
    int32_t FTeamID = 0;
    std::string FLoginName;
    std::string FOwnerLoginName;
    ui::TColor FWindowColor = 0;
    bool FHasOwnColor = false;
    std::string FBackGroundImage;
    QMenu* ppColors = nullptr;
    QPointer<QWidget> colorDialog_;
    THistoryForm* FHistoryForm = nullptr;
    TTickGate lastSend_, lastTyping_, lastShake_, lastReceivedShake_;
    TTalkingFormTexts texts_;
    bool shown_ = false;
    bool languageLoaded_ = false;
    bool initialShown_ = false;
    bool unreadLeft_ = false;      // recent history or initial unread messages still to show
    TRecentHistoryRead historyRead_;
    TUnreadMark unreadMark_;       // the unread messages when the history read started
    bool closed_ = false;          // closed, about to go: its history is not shown
    bool unreadShown_ = false;     // some were shown: the contact stops flashing
    int pendingShakes_ = 0;
    bool inChange_ = false;
    bool headerQueued_ = false;
    int shakeLeft_ = 0;
    QTimer shakeTimer_;
    int shakeStep_ = 0;
    int shakeRound_ = 0;
    QPointer<QWidget> fontDialog_;
    TMissionTexts missionTexts_;
    std::unique_ptr<IMissionView> missionView_;
    std::unique_ptr<IFileAnswers> fileAnswers_;
    std::unique_ptr<TFileMissions> fileMissions_;
    std::unique_ptr<TTalkMission> audioMission_, videoMission_;
    std::unique_ptr<TRemoteMission> remoteMission_;
    QRect remoteSavedGeometry_;
    bool remoteGeometrySaved_ = false;
    bool yourVideoShown_ = false, myVideoShown_ = false;
    QImage myLastFrame_, yourLastFrame_;
    TAudioMeters audioMeters_;
    void BuildAudioGauges(QBoxLayout* row);
    void ShowAudioGauges(bool shown);
    std::unique_ptr<ui::TViewPrinter> printer_;
    QString previewHtml_;          // the conversation's markup the preview draws
    TChatAdPane* adPane_ = nullptr;
    ui::TViewPrinter& Printer();   // made at first use
    uint64_t lastMissionTick_ = 0;
    // A temporary team's window asks before it closes: once answered the close goes on.
    bool closeAsked_ = false;
    // The client's create-team result while this window waits for it, and the handler it
    // stood in for (given back with the result or when the window goes).
    bool createTeamPending_ = false;
    std::function<void(TTalvaneClient&, const std::string&, bool, int, const std::string&)> previousCreateTeamResult_;
    void ReleaseCreateTeamResult();
    bool closeAnswered_ = false;
};

} // namespace talvane::conversation
