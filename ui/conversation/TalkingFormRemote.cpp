// The chat window's remote assistance: the toolbar's invitation, the entry points the
// client's remote-control events reach through routing, the links of the mission's blocks,
// the owner's control pane and the viewer docked in the window, floating or full screen. The
// blocks are TRemoteMission's; the session is the client's. The viewer's input reaches the
// peer only through ViewerInputMessage (granted control, the eight messages, clamped), and
// the owner's client replays only what it granted.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/RemoteControlFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/talks/TalvaneClientTalks.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

namespace talvane::conversation {

namespace {

void LogRemote(const std::string& text) { platform::Log(platform::LogLevel::Info, "mission", text); }

// The part of the widget's screen left free by task bars and docks. Without a screen it falls back
// to the primary one, then to a fixed 1280x1024, so callers need no null check.
QRect RemoteWorkArea(const QWidget* w)
{
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// The whole screen, reserved strips included. DockRemoteViewer takes its width from here and its
// height from RemoteWorkArea; the full screen viewer covers all of it.
QRect RemoteScreenRect(const QWidget* w)
{
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
}

ui::TTalvaneSpeedButton* RemotePaneButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new ui::TTalvaneSpeedButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->SetShowBorder(true);
    b->setFixedHeight(24);
    return b;
}

// Runs a mission step the way the window's entry points do: a failure is logged, never
// carried into the client's event.
template <class F> void RemoteStep(const char* what, F&& f)
{
    // The caller carries on after a failed step, so the reset of the mission and the
    // RemoteSessionClosed that follow one still run. Only exceptions derived from std::exception
    // stop here.
    try {
        f();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "mission", std::string(what) + ": " + e.what());
    }
}

} // namespace

// Both panes are built once and start hidden. RemoteLink shows the owner's pane when sharing
// starts, DockRemoteViewer shows pnlRC, and RemoteSessionClosed puts the usual panes back.
void TTalkingForm::BuildRemotePanes(QBoxLayout* clientRow, QBoxLayout* side)
{
    // The owner's pane while its screen is shared: the control state and its three buttons.
    pnlRemoteControl = new QFrame(pnlUserInformation);
    pnlRemoteControl->setObjectName(QStringLiteral("pnlRemoteControl"));
    auto* pane = new QVBoxLayout(pnlRemoteControl);
    pane->setContentsMargins(2, 4, 2, 4);
    pane->setSpacing(4);
    lblRCState = new QLabel(pnlRemoteControl);
    lblRCState->setObjectName(QStringLiteral("lblRCState"));
    lblRCState->setWordWrap(true);
    pane->addWidget(lblRCState);
    btSetControl = RemotePaneButton(pnlRemoteControl, "btSetControl", QStringLiteral("邀请控制"));
    btReleaseControl = RemotePaneButton(pnlRemoteControl, "btReleaseControl", QStringLiteral("释放控制"));
    btClose = RemotePaneButton(pnlRemoteControl, "btClose", QStringLiteral("断开连接"));
    for (auto* b : { btSetControl, btReleaseControl, btClose })
        pane->addWidget(b);
    pane->addStretch(1);
    pnlRemoteControl->hide();
    side->addWidget(pnlRemoteControl, 1);
    // The three buttons differ only in the service method they call, so it is passed as a member
    // pointer. The mission is looked up at the click, not when connecting, because it comes and
    // goes while the buttons live on. The slots below copy this lambda, since it is a local of
    // this method.
    auto onMission = [this](const char* what, void (TTalkService::*call)(const std::string&)) {
        if (!remoteMission_)
            return;
        RemoteStep(what, [&] { (Host().Client().Talks().*call)(FLoginName); });
    };
    connect(btSetControl, &QAbstractButton::clicked, this,
        [onMission] { onMission("inviting control", &TTalkService::SendRemoteControlControlRequest); });
    connect(btReleaseControl, &QAbstractButton::clicked, this,
        [onMission] { onMission("releasing control", &TTalkService::CancelRemoteControlControl); });
    connect(btClose, &QAbstractButton::clicked, this,
        [onMission] { onMission("stopping remote assistance", &TTalkService::StopRemoteControl); });

    // The viewer's dock: beside the conversation, in place of the user pane.
    pnlRC = new QFrame(pnlClient);
    pnlRC->setObjectName(QStringLiteral("pnlRC"));
    auto* dock = new QVBoxLayout(pnlRC);
    dock->setContentsMargins(0, 0, 0, 0);
    pnlRC->hide();
    clientRow->addWidget(pnlRC);
}

// Counts the sessions of the whole client, not just this window's. A failure counts as 0, so
// RequestRemoteControl goes on to its own call and any refusal there is shown to the user.
size_t TTalkingForm::RemoteTalkCount() const
{
    try {
        return RemoteControls(Host().Client().Talks()).Talks().size();
    } catch (const std::exception& e) {
        // A client made without the media library runs no remote sessions.
        platform::Log(platform::LogLevel::Debug, "mission", std::string("no remote talks: ") + e.what());
        return 0;
    }
}

// Starts a mission on the invited side: the false argument here is true in
// RemoteControlRequestSent. The mission exists before the session count is checked, so the
// client's answer to a decline finds one to end.
void TTalkingForm::RemoteControlRequestReceived()
{
    if (remoteMission_) {
        // The old mission is closed and dropped before the new one is made, because
        // RemoteSessionClosed tears down this window's viewer and panes whichever mission they
        // belonged to.
        remoteMission_->CloseForNewInvitation();
        remoteMission_.reset();
        RemoteSessionClosed();
    }
    remoteMission_ = std::make_unique<TRemoteMission>(NewMissionId(NextMissionTick(), {}), false, PeerShownName(),
        *missionView_, missionTexts_, GetProgramFolder() + "Images/", [this] { return NextMissionTick(); });
    LogRemote("remote assistance offered by " + FLoginName);
    // One session at a time: this one and another make two.
    if (RemoteTalkCount() >= 2) {
        LogRemote("remote assistance from " + FLoginName + " declined: another session runs");
        RemoteStep("declining remote assistance", [&] { Host().Client().Talks().DeclineRemoteControl(FLoginName); });
        // The client's own event may already have emptied the pointer during the decline; a second
        // reset does nothing.
        remoteMission_.reset();
    }
}

// The asking side's mission is made here, on the client's event, and not in RequestRemoteControl,
// so a request that throws leaves no mission behind.
void TTalkingForm::RemoteControlRequestSent()
{
    remoteMission_.reset();
    remoteMission_ = std::make_unique<TRemoteMission>(NewMissionId(NextMissionTick(), {}), true, PeerShownName(),
        *missionView_, missionTexts_, GetProgramFolder() + "Images/", [this] { return NextMissionTick(); });
    LogRemote("remote assistance asked of " + FLoginName);
}

// The block is written while the mission still exists; only then is the mission dropped and the
// window put back. Events that come later find no mission and return.
void TTalkingForm::RemoteControlCancelledByPeer()
{
    if (!remoteMission_)
        return;
    RemoteStep("showing a withdrawn invitation", [&] { remoteMission_->ShowCancelled(); });
    remoteMission_.reset();
    RemoteSessionClosed();
}

// Unlike the withdrawal above, this does not return early without a mission: the panes and the
// geometry are put back even if EndRemote has already taken the mission away.
void TTalkingForm::RemoteControlStopped(bool bySelf)
{
    if (remoteMission_)
        RemoteStep("showing the end", [&] { remoteMission_->ShowEnded(bySelf); });
    remoteMission_.reset();
    RemoteSessionClosed();
}

// Puts the window back after a session, for the owner's side and the viewing side alike. Callers
// drop remoteMission_ first, so a viewer callback or client event raised meanwhile finds nothing
// to act on.
void TTalkingForm::RemoteSessionClosed()
{
    pnlRemoteControl->hide();
    pnlMyInfo->show();
    pnlYourInfo->show();
    TRemoteControlForm* viewer = RemoteControlForm();
    // There is one viewer for all chat windows, so it is taken down only if this window holds it.
    // Without the test, ending one conversation's session would close another's picture.
    if (viewer && viewer->TalkingForm() == this) {
        // Painting is held while the viewer leaves and the user pane returns, so the swap appears
        // as one change. The viewer leaves pnlRC before it is disposed of.
        setUpdatesEnabled(false);
        viewer->setParent(nullptr);
        viewer->Dispose();
        pnlRC->hide();
        pnlUserInformation->show();
        setUpdatesEnabled(true);
    }
    if (remoteGeometrySaved_) {
        // Cleared only here, at the end of the session. Floating and full screen also restore the
        // geometry but keep the flag, so docking again and leaving again returns to the same saved
        // size.
        remoteGeometrySaved_ = false;
        RestoreRemoteGeometry();
    }
}

void TTalkingForm::RestoreRemoteGeometry()
{
    // The window's minimum still holds the docked viewer until its layout runs again: the
    // saved size would be clamped to it.
    if (QLayout* l = layout())
        l->activate();
    // Lowers the window's own minimum width at once instead of waiting for the next LayoutRequest.
    // Under a leftover minimum of 900, for example, a saved width of 600 would come back as 900.
    KeepToolBarRoom();
    setGeometry(remoteSavedGeometry_);
}

// Only asks for confirmation. The screen is not shared until the user follows the RCSendAccept
// link, which RemoteLink turns into StartRemoteControlScreen.
void TTalkingForm::RemoteControlConnected()
{
    if (remoteMission_)
        RemoteStep("showing the share confirmation", [&] { remoteMission_->ShowShareConfirmation(); });
}

// A refusal ends the mission as a withdrawal does. An acceptance only shows its block and keeps
// the mission for the events that follow.
void TTalkingForm::RemoteControlResponseReceived(bool accepted)
{
    if (!remoteMission_)
        return;
    if (!accepted) {
        RemoteStep("showing a refusal", [&] { remoteMission_->ShowDeclined(); });
        remoteMission_.reset();
        RemoteSessionClosed();
        return;
    }
    RemoteStep("showing the acceptance", [&] { remoteMission_->ShowAccepted(); });
}

// Opens the viewer, or resizes the one already open. Both sides show the session block, but only
// the side that is not the owner goes on to a viewer.
void TTalkingForm::RemoteControlScreenSizeReceived(int width, int height)
{
    if (!remoteMission_)
        return;
    RemoteStep("showing the session", [&] { remoteMission_->ShowViewing(); });
    if (remoteMission_->IsOwner())
        return;
    // The size comes from the peer, so it is checked before the viewer gets it. Each side must lie
    // between 1 and kMaxPeerScreenSide, both included: 0x768 is refused. The mission goes on after
    // a refusal, without a viewer opened or resized.
    if (width < 1 || height < 1 || width > kMaxPeerScreenSide || height > kMaxPeerScreenSide) {
        LogRemote("screen size " + std::to_string(width) + "x" + std::to_string(height) + " from " + FLoginName + " refused");
        return;
    }
    TRemoteControlForm* viewer = RemoteControlForm();
    // A further size while this window's viewer is open changes only the picture's size;
    // placement, callbacks and saved geometry stay as they are.
    if (viewer && viewer->TalkingForm() == this) {
        viewer->SetScreenSize(width, height);
        return;
    }
    if (viewer) {
        // Another window's session holds the one viewer.
        LogRemote("the viewer shows another session; " + FLoginName + "'s screen is not shown");
        return;
    }
    // Taken before DockRemoteViewer stretches the window across the screen. The flag keeps a later
    // pass from overwriting the user's geometry with the stretched one.
    if (!remoteGeometrySaved_) {
        remoteSavedGeometry_ = geometry();
        remoteGeometrySaved_ = true;
    }
    viewer = OpenRemoteControlForm(pnlRC);
    viewer->SetTalkingForm(this);
    viewer->LoadLanguage(Host().LanguageFile());
    viewer->ApplyColor(FWindowColor);
    viewer->SetScreenSize(width, height);
    // A session starts as viewing only; control has to be granted later through
    // RemoteControlBeControlResponseReceived.
    viewer->ShowControl(false, texts_.StrNotCommand);
    // The viewer can be a top-level window of its own, so its callbacks may fire after this window
    // is gone. The QPointer then reads as null and the callback does nothing.
    QPointer<TTalkingForm> self(this);
    viewer->OnRelease = [self] {
        if (self && self->remoteMission_)
            RemoteStep("releasing control", [&] { self->Host().Client().Talks().CancelRemoteControlControl(self->FLoginName); });
    };
    viewer->OnStop = [self] {
        if (self && self->remoteMission_)
            RemoteStep("stopping remote assistance", [&] { self->Host().Client().Talks().StopRemoteControl(self->FLoginName); });
    };
    viewer->OnFullScreen = [self] {
        if (self)
            self->ShowRemoteViewerFullScreen();
    };
    viewer->OnFloat = [self] {
        if (self)
            self->FloatRemoteViewer();
    };
    viewer->OnDock = [self] {
        if (self)
            self->DockRemoteViewer();
    };
    viewer->OnInput = [self](const TViewerInput& in) {
        if (self)
            self->RemoteViewerInput(in);
    };
    // Docking comes last because SizeDockedViewer reads the picture's width, which SetScreenSize
    // has to supply first.
    DockRemoteViewer();
    LogRemote("showing the screen of " + FLoginName);
}

// Pictures can still arrive after the session has closed here, or while the one viewer belongs to
// another window; those are dropped.
void TTalkingForm::RemoteControlScreenImage(int left, int top, int width, int height, const TBitmap& picture)
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!remoteMission_ || remoteMission_->IsOwner() || !viewer || viewer->TalkingForm() != this)
        return;
    viewer->ShowRegion(left, top, width, height, picture);
}

// Used for the first showing and for the return from floating or full screen, so each step allows
// for a viewer that is already in place.
void TTalkingForm::DockRemoteViewer()
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!viewer || viewer->TalkingForm() != this)
        return;
    setUpdatesEnabled(false);
    const QRect work = RemoteWorkArea(this);
    const QRect screen = RemoteScreenRect(this);
    // Full screen width, but only the height that task bars leave free: a 1920x1080 screen with a
    // 40 pixel bar at the bottom gives a window of 1920x1040.
    setGeometry(screen.left(), work.top(), screen.width(), work.height());
    pnlRC->show();
    // Qt::Widget removes the top-level and stay-on-top flags a floating viewer carries. Changing
    // the parent also hides the widget, hence the show() at the end.
    if (viewer->parentWidget() != pnlRC)
        viewer->setParent(pnlRC, Qt::Widget);
    // A viewer just opened under pnlRC, or one returning from its own window, is not in the layout
    // yet; the test keeps one already there from being added twice.
    if (pnlRC->layout()->indexOf(viewer) < 0)
        pnlRC->layout()->addWidget(viewer);
    viewer->setMinimumSize(0, 0);
    viewer->ShowPlacement(true, false, texts_.StrSuspendFrom);
    // Must follow the change of parent, as SizeDockedViewer ignores a viewer that is not a child
    // of pnlRC.
    SizeDockedViewer();
    pnlUserInformation->hide();
    setUpdatesEnabled(true);
    // Detached while this window's updates were held: it paints again on its own.
    viewer->setUpdatesEnabled(true);
    viewer->show();
}

// Also runs on every resize of the window, and does nothing while the viewer floats, fills the
// screen or belongs to another window.
void TTalkingForm::SizeDockedViewer()
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!viewer || viewer->TalkingForm() != this || viewer->parentWidget() != pnlRC)
        return;
    // The window stays within the screen: the conversation keeps what its column needs and
    // the viewer gets the rest, its picture scrolling inside.
    const int wide = std::min(width(), RemoteScreenRect(this).width());
    const int want = std::max(120, DockedViewerWidth(wide, viewer->Screen().Width()));
    pnlRC->setFixedWidth(want);
    if (QLayout* l = layout()) {
        // Measured with the wanted width already in place, so the excess can be taken straight off
        // it. With 1920 available, 1400 wanted and a layout needing 2000, over is 80 and the
        // viewer gets 1320. The floor of 120 holds even if some excess remains.
        const int over = l->totalMinimumSize().width() - wide;
        if (over > 0)
            pnlRC->setFixedWidth(std::max(120, want - over));
    }
}

// Makes the viewer a window of its own that stays on top, and gives the chat window back its user
// pane and saved geometry. The session itself is not touched.
void TTalkingForm::FloatRemoteViewer()
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!viewer || viewer->TalkingForm() != this)
        return;
    setUpdatesEnabled(false);
    viewer->setParent(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    viewer->ShowPlacement(false, false, texts_.StrSuspendStop);
    const QRect work = RemoteWorkArea(this);
    const TViewerRect r = FloatingViewerRect(viewer->Screen().Width(), viewer->Screen().Height(), 23 + 21,
        { work.left(), work.top(), work.width(), work.height() });
    viewer->setGeometry(r.Left, r.Top, r.Width, r.Height);
    // Hidden before the geometry is restored: a visible pnlRC would still count its fixed width in
    // the layout's minimum and keep the window wide.
    pnlRC->hide();
    pnlUserInformation->show();
    if (remoteGeometrySaved_)
        RestoreRemoteGeometry();
    setUpdatesEnabled(true);
    // Detached while this window's updates were held: it paints again on its own.
    viewer->setUpdatesEnabled(true);
    viewer->show();
}

// Covers the screen with a frameless top-level window sized by hand, not with Qt's full screen
// state. The chat window is restored behind it just as for floating.
void TTalkingForm::ShowRemoteViewerFullScreen()
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!viewer || viewer->TalkingForm() != this)
        return;
    setUpdatesEnabled(false);
    viewer->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    viewer->ShowPlacement(false, true, texts_.StrSuspendStop);
    // Any minimum left on the viewer would stop it from shrinking to a screen smaller than that
    // minimum.
    viewer->setMinimumSize(0, 0);
    viewer->setGeometry(RemoteScreenRect(this));
    pnlRC->hide();
    pnlUserInformation->show();
    if (remoteGeometrySaved_)
        RestoreRemoteGeometry();
    setUpdatesEnabled(true);
    // Detached while this window's updates were held: it paints again on its own.
    viewer->setUpdatesEnabled(true);
    viewer->show();
}

void TTalkingForm::RemoteViewerInput(const TViewerInput& input)
{
    TRemoteControlForm* viewer = RemoteControlForm();
    if (!remoteMission_ || remoteMission_->IsOwner() || !viewer || viewer->TalkingForm() != this)
        return;
    // The grant is read from the mission for each input, so a change of control applies from the
    // next one on. An empty result means there is nothing to send.
    const auto message = ViewerInputMessage(input, remoteMission_->ControlGranted(), viewer->Screen().Width(),
        viewer->Screen().Height());
    if (!message)
        return;
    RemoteStep("sending input", [&] { Host().Client().Talks().SendRemoteControlKey(FLoginName, *message); });
}

// Runs on both sides of the session. The owner's state label changes on one side and the viewer's
// control display on the other; both start from the confirmation block.
void TTalkingForm::RemoteControlBeControlResponseReceived(bool accepted)
{
    if (!remoteMission_)
        return;
    RemoteStep("showing the control confirmation", [&] { remoteMission_->ShowControlConfirmation(accepted); });
    // The preposition follows the side: the owner's log says "granted to" the peer, the viewing
    // side's says "granted by" the peer.
    LogRemote(std::string("control of the screen ") + (accepted ? "granted " : "refused ")
        + (remoteMission_->IsOwner() ? "to " : "by ") + FLoginName);
    if (remoteMission_->IsOwner()) {
        lblRCState->setText(QString::fromStdString(accepted ? texts_.StrCommanding : texts_.StrNotCommand));
        return;
    }
    if (TRemoteControlForm* viewer = RemoteControlForm(); viewer && viewer->TalkingForm() == this)
        viewer->ShowControl(accepted, accepted ? texts_.StrCommanding : texts_.StrNotCommand);
}

// Only the control ends here; mission, viewer and sharing stay. The label is set on either side,
// because on the viewing side its pane is not shown.
void TTalkingForm::RemoteControlControlCancelled()
{
    if (!remoteMission_)
        return;
    RemoteStep("showing control cancelled", [&] { remoteMission_->ShowControlCancelled(); });
    if (TRemoteControlForm* viewer = RemoteControlForm(); viewer && viewer->TalkingForm() == this)
        viewer->ShowControl(false, texts_.StrNotCommand);
    lblRCState->setText(QString::fromStdString(texts_.StrNotCommand));
}

// Shows the answer and nothing more. The label and the viewer change only in
// RemoteControlBeControlResponseReceived, which carries the confirmation.
void TTalkingForm::RemoteControlControlResponseReceived(bool accepted)
{
    if (remoteMission_)
        RemoteStep("showing the control answer", [&] { remoteMission_->ShowControlAnswer(accepted); });
}

void TTalkingForm::RemoteControlControlRequestReceived()
{
    if (remoteMission_)
        RemoteStep("showing a control invitation", [&] { remoteMission_->ShowControlInvitation(); });
}

// The same block serves the sent and the received invitation; no side is passed to the mission
// here.
void TTalkingForm::RemoteControlControlRequestSent()
{
    if (remoteMission_)
        RemoteStep("showing a control invitation", [&] { remoteMission_->ShowControlInvitation(); });
}

void TTalkingForm::RequestRemoteControl()
{
    // Refuses if this window has a mission or the client has a session with anyone, since one
    // session is allowed at a time.
    if (remoteMission_ || RemoteTalkCount() > 0) {
        Info(texts_.StrPlaseEndTelematic);
        return;
    }
    try {
        // RemoteStep is not used here: the user pressed the button, so a failure has to be shown,
        // not just logged.
        Host().Client().Talks().RequestRemoteControl(FLoginName);
    } catch (const std::exception& e) {
        Info(e.what());   // the client's own text
    }
}

// Carries out a link clicked in a mission block. Blocks of earlier missions stay in the view, so
// the id must match the current mission, and LinkActs must still allow the word.
void TTalkingForm::RemoteLink(TLinkWord word, const std::string& missionId)
{
    TRemoteMission* m = remoteMission_.get();
    if (!m || m->MissionId() != missionId || !m->LinkActs(word))
        return;
    TTalvaneClient& client = Host().Client();
    TTalkService& talks = client.Talks();
    try {
        switch (word) {
        case TLinkWord::RCCancel: talks.CancelRemoteControl(FLoginName); break;
        case TLinkWord::RCAccept:
            // Returns with the mission untouched, so the offer stays open and can be accepted once
            // receiving is allowed.
            if (!client.Session().CanReceiveScreen()) {
                Info(ClientTexts().StrRecvScreenDisabled);
                return;
            }
            talks.AcceptRemoteControl(FLoginName);
            break;
        case TLinkWord::RCDecline: talks.DeclineRemoteControl(FLoginName); break;
        case TLinkWord::RCStop: talks.StopRemoteControl(FLoginName); break;
        case TLinkWord::RCSendAccept:
            // The block is written before the client is called, because an event raised by that
            // call may destroy the mission behind m. If the start throws, the owner's pane is not
            // shown.
            m->ShowSharing();
            talks.StartRemoteControlScreen(FLoginName);
            LogRemote("sharing the screen with " + FLoginName);
            pnlRemoteControl->show();
            lblRCState->setText(QString::fromStdString(missionTexts_["StrUnCommand"]));
            pnlMyInfo->hide();
            pnlYourInfo->hide();
            break;
        case TLinkWord::RCSendDecline:
            m->ShowShareDeclined();
            talks.StopRemoteControl(FLoginName);
            break;
        case TLinkWord::RCControlCancel: talks.CancelRemoteControlControl(FLoginName); break;
        case TLinkWord::RCControlAccept: talks.AcceptRemoteControlControlRequest(FLoginName); break;
        case TLinkWord::RCControlDecline: talks.DeclineRemoteControlControlRequest(FLoginName); break;
        case TLinkWord::RCControlReAccept: talks.AcceptRemoteControlBeControl(FLoginName); break;
        case TLinkWord::RCControlReDecline: talks.DeclineRemoteControlBeControl(FLoginName); break;
        default: return;
        }
    } catch (const std::exception& e) {
        Info(e.what());   // the client's own text
    }
    // The client answers a cancel, a decline or a stop with its own event here, which ends
    // the mission; one it did not answer (logged out meanwhile) goes without a display.
    const bool ending = word == TLinkWord::RCCancel || word == TLinkWord::RCDecline || word == TLinkWord::RCStop
        || word == TLinkWord::RCSendDecline;
    // Also reached after an exception. The id is compared again because the event may have emptied
    // remoteMission_ or put a new mission there, which must not be ended.
    if (ending && remoteMission_ && remoteMission_->MissionId() == missionId) {
        remoteMission_.reset();
        RemoteSessionClosed();
    }
}

void TTalkingForm::EndRemote()
{
    // The client's calls raise events that come back here: the mission goes first.
    std::unique_ptr<TRemoteMission> m = std::move(remoteMission_);
    // A mission that has already ended has nothing to tell the peer.
    if (!m || m->Ended())
        return;
    RemoteStep("ending remote assistance", [&] {
        TTalkService& talks = Host().Client().Talks();
        // The call depends on how far the session got: an accepted one is stopped, an open request
        // is cancelled by the owner who made it, and an open offer is declined by the other side.
        if (m->Accepted())
            talks.StopRemoteControl(FLoginName);
        else if (m->IsOwner())
            talks.CancelRemoteControl(FLoginName);
        else
            talks.DeclineRemoteControl(FLoginName);
    });
    // Called directly because several handlers return early once the mission is gone, and a failed
    // call may raise no event at all.
    RemoteSessionClosed();
}

} // namespace talvane::conversation
