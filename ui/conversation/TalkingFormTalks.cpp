// The chat window's audio and video talks: the toolbar's invitations, the entry points the
// client's talk events reach through routing, and the links of the talk blocks. The blocks
// are TTalkMission's; the talk itself is the client's.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/VideoFrm.h"
#include "ui/conversation/logic/SidePanes.h"
#include "ui/conversation/logic/TalkMenus.h"
#include "ui/conversation/logic/TalkMissions.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/talks/TalvaneClientTalks.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/controls/TalvaneButtons.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace talvane::conversation {

namespace {

// Holds at most one mission for audio and one for video, and moves each along as the client's
// events arrive. RequestTalk and TalkLink mainly call the talk service; the block follows when the
// matching event comes back through TalkRequestSent, TalkConnected, TalkStopped and the others. A
// filled slot is a talk asked for, offered or running. A closing step lets the mission show its
// last state before the slot is emptied, while EndTalks empties the slot first and then calls the
// service.
void LogTalk(const std::string& text) { platform::Log(platform::LogLevel::Info, "mission", text); }

const char* KindName(TTalkKind kind) { return kind == TTalkKind::Audio ? "audio" : "video"; }

} // namespace

// Hands out the owning pointer itself, so that a caller can replace or reset the mission in place.
std::unique_ptr<TTalkMission>& TTalkingForm::TalkSlot(TTalkKind kind)
{
    return kind == TTalkKind::Audio ? audioMission_ : videoMission_;
}

// The pointer is borrowed and ends with the slot's next reset, which is why TalkLink looks the
// mission up again after its service call.
TTalkMission* TTalkingForm::TalkMission(TTalkKind kind) const
{
    return (kind == TTalkKind::Audio ? audioMission_ : videoMission_).get();
}

void TTalkingForm::NewTalkMission(TTalkKind kind, bool bySelf)
{
    const std::string images = GetProgramFolder() + "Images/";
    TalkSlot(kind) = std::make_unique<TTalkMission>(kind, NewMissionId(NextMissionTick(), {}), bySelf,
        PeerShownName(), *missionView_, missionTexts_, images);
    LogTalk(std::string(KindName(kind)) + " talk with " + FLoginName + (bySelf ? " asked" : " offered"));
}

void TTalkingForm::TalkRequestReceived(TTalkKind kind)
{
    // An offer arriving while a mission of the same kind is held replaces it. The old block closes
    // its display before the reset, since nothing here can reach it afterwards. The other kind's
    // talk is left alone.
    if (std::unique_ptr<TTalkMission>& old = TalkSlot(kind)) {
        old->CloseForNewInvitation();
        old.reset();
        // The replaced audio talk may have been running with its gauges up; the new offer starts
        // without them.
        if (kind == TTalkKind::Audio)
            ShowAudioGauges(false);
    }
    NewTalkMission(kind, false);
}

void TTalkingForm::TalkRequestSent(TTalkKind kind)
{
    // No closing display here: RequestTalk refuses while a mission of this kind is held, so the
    // slot is normally empty by now.
    TalkSlot(kind).reset();
    NewTalkMission(kind, true);
}

void TTalkingForm::TalkCancelledByPeer(TTalkKind kind)
{
    if (std::unique_ptr<TTalkMission>& m = TalkSlot(kind)) {
        m->ShowCancelled();
        m.reset();
    }
}

// The clean-up below the block's display does not depend on a held mission: EndTalks empties the
// slot before it stops the talk, and an event coming back must still hide the gauges or drop the
// pictures.
void TTalkingForm::TalkStopped(TTalkKind kind, bool bySelf)
{
    LogTalk(std::string(KindName(kind)) + " talk with " + FLoginName + (bySelf ? " ended here" : " ended by the peer"));
    if (std::unique_ptr<TTalkMission>& m = TalkSlot(kind)) {
        m->ShowEnded(bySelf);
        m.reset();
    }
    if (kind == TTalkKind::Audio)
        ShowAudioGauges(false);
    if (kind == TTalkKind::Video) {
        myLastFrame_ = yourLastFrame_ = QImage();
        // The video form may be showing another chat window's talk, so it is deleted only while it
        // is attached to this one.
        if (TVideoForm* video = VideoForm(); video && video->TalkingForm() == this)
            delete video;
        // With both flags down, the first picture of the next talk picks the pane's size and turns
        // to the video page again.
        yourVideoShown_ = myVideoShown_ = false;
        // A new video talk waits a moment: the devices are still being let go.
        spbVideo->setEnabled(false);
        QPointer<TTalkingForm> self(this);
        QTimer::singleShot(3000, this, [self] {
            if (self)
                self->spbVideo->setEnabled(true);
        });
    }
}

void TTalkingForm::TalkConnected(TTalkKind kind)
{
    TTalkMission* m = TalkMission(kind);
    // Without a held mission the gauges must stay hidden too, so the return comes before them.
    if (!m)
        return;
    m->ShowTalking();
    LogTalk(std::string(KindName(kind)) + " talk with " + FLoginName + " running");
    if (kind == TTalkKind::Audio)
        ShowAudioGauges(true);
}

void TTalkingForm::VideoCameraUnavailable()
{
    if (!videoMission_)
        return;
    // Only the block's display changes: the mission stays in its slot and the talk can still be
    // stopped.
    videoMission_->ShowNoCamera();
    LogTalk("video talk with " + FLoginName + ": no camera here");
}

void TTalkingForm::TalkResponseReceived(TTalkKind kind, bool accepted)
{
    std::unique_ptr<TTalkMission>& m = TalkSlot(kind);
    if (!m)
        return;
    if (!accepted) {
        m->ShowDeclined();
        m.reset();
        return;
    }
    // The mission stays held after an acceptance. Its Accepted() state is what lets pictures
    // through and what StopTalk and the menu items go by.
    m->ShowAccepted();
}

void TTalkingForm::RequestTalk(TTalkKind kind)
{
    // An unanswered invitation blocks a new request as much as a running talk does, but audio
    // never blocks video or the reverse.
    if (TalkMission(kind)) {
        Info(kind == TTalkKind::Audio ? texts_.StrPlaseEndAudio : texts_.StrPlaseEndVideo);
        return;
    }
    // No mission is made here. The client's sent event leads to TalkRequestSent, which makes it,
    // so a request that throws leaves no block behind.
    try {
        TTalkService& talks = Host().Client().Talks();
        if (kind == TTalkKind::Audio)
            talks.RequestAudio(FLoginName);
        else
            talks.RequestVideo(FLoginName);
    } catch (const std::exception& e) {
        Info(e.what());   // the client's own text
    }
}

void TTalkingForm::TalkLink(TTalkKind kind, TLinkWord word, const std::string& missionId)
{
    TTalkMission* m = TalkMission(kind);
    // Blocks of finished talks stay in the view with their links. The id check keeps a click on an
    // old block from acting on the talk held now.
    if (!m || m->MissionId() != missionId)
        return;
    TTalvaneClient& client = Host().Client();
    TTalkService& talks = client.Talks();
    const bool audio = kind == TTalkKind::Audio;
    const TTalkKindTraits& traits = TraitsOf(kind);
    // The client answers each call with its own event here, which ends the block; what is
    // still held afterwards goes without a further display.
    auto stillHeld = [&] { return TalkMission(kind) && TalkMission(kind)->MissionId() == missionId; };
    try {
        if (word == traits.Accept) {
            // The refusal returns before any call to the service, so the offer stays open and its
            // link can be used again later.
            if (!(audio ? client.Session().CanReceiveAudio() : client.Session().CanReceiveVideo())) {
                Info(audio ? ClientTexts().StrRecvAudioDisabled : ClientTexts().StrRecvVideoDisabled);
                return;
            }
            // If accepting throws, the outer catch shows the text and the last check spares the
            // mission because the word is Accept.
            audio ? talks.AcceptAudio(FLoginName) : talks.AcceptVideo(FLoginName);
            return;
        }
        if (word == traits.Cancel)
            audio ? talks.CancelAudio(FLoginName) : talks.CancelVideo(FLoginName);
        else if (word == traits.Decline)
            audio ? talks.DeclineAudio(FLoginName) : talks.DeclineVideo(FLoginName);
        else if (word == traits.Stop) {
            ui::TTalvaneSpeedButton* button = audio ? spbAudio : spbVideo;
            button->setEnabled(false);
            // A failed stop is only logged, and the code goes on to the last check, so the window
            // does not keep a talk it could not stop.
            try {
                audio ? talks.StopAudio(FLoginName) : talks.StopVideo(FLoginName);
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Info, "mission", std::string("stopping a talk: ") + e.what());
            }
            button->setEnabled(true);
        }
    } catch (const std::exception& e) {
        Info(e.what());   // shown in the window: the client's own text
    }
    if (stillHeld() && word != traits.Accept)
        TalkSlot(kind).reset();
}

void TTalkingForm::VideoFrameArrived(bool mine, const TBitmap& frame)
{
    // Pictures that come before the talk is accepted, or after its mission is gone, are dropped.
    if (!videoMission_ || !videoMission_->Accepted())
        return;
    const QImage image = VideoFrameImage(frame);
    if (image.isNull())
        return;
    (mine ? myLastFrame_ : yourLastFrame_) = image;
    // The peer's picture goes either to the open video form or to the pane, not both. My own
    // picture always goes to the pane.
    if (!mine) {
        if (TVideoForm* video = VideoForm(); video && video->TalkingForm() == this && video->isVisible()) {
            video->ShowFrame(image);
            return;
        }
    }
    bool& shown = mine ? myVideoShown_ : yourVideoShown_;
    if (!shown) {
        shown = true;
        // The first picture picks the pane's size through its menu item, which it checks.
        const char* size = FirstPictureVideoSize(image.width()) == TVideoSize::Small ? "160" : "240";
        // The item's name is put together from side and size: my own picture in the small size
        // triggers miMy160, the peer's in the other size miYour240.
        if (QAction* item = findChild<QAction*>(QLatin1String(mine ? "miMy" : "miYour") + QLatin1String(size)))
            item->trigger();
        ShowInfoPage(mine, TSidePage::Video);
    }
    // The picture fills its pane edge to edge, whatever the camera's proportions.
    if (auto* picture = findChild<QLabel*>(mine ? QStringLiteral("ImgMyVideo") : QStringLiteral("ImgYourVideo")))
        picture->setPixmap(QPixmap::fromImage(image).scaled(picture->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TTalkingForm::ToggleVideoForm()
{
    TVideoForm* video = VideoForm();
    if (video && video->TalkingForm() == this && video->isVisible()) {
        video->close();
        return;
    }
    if (!videoMission_ || !videoMission_->Accepted())
        return;
    video = OpenVideoForm(this);
    video->SetTalkingForm(this, FWindowColor);
    try {
        video->SetSkinName(Host().SkinName());
    } catch (const std::exception&) {
        // keeps the default look
    }
    video->LoadLanguage(Host().LanguageFile());
    // The video form can outlive this window, so its callback holds a guarded pointer.
    QPointer<TTalkingForm> self(this);
    video->OnClosed = [self] {
        if (self)
            self->ShowInfoPage(false, TSidePage::Video);
    };
    // The peer's pictures now go to the form, so the pane shows the head image until OnClosed
    // turns it back to the video page.
    ShowInfoPage(false, TSidePage::HeadImage);
    video->show();
    video->raise();
}

void TTalkingForm::StopTalk(TTalkKind kind)
{
    TTalkMission* m = TalkMission(kind);
    if (!m || !m->Accepted() || m->Ended())
        return;
    // Takes the same way as the stop link in the block, so the button and the slot are handled in
    // one place.
    TalkLink(kind, TraitsOf(kind).Stop, m->MissionId());
}

void TTalkingForm::UpdateTalkMenuItems()
{
    TTalkFacts facts;
    facts.IsTeam = FIsTeam;
    // An invitation without an answer does not count as running, and neither does a talk whose
    // mission has ended.
    facts.AudioRunning = audioMission_ && audioMission_->Accepted() && !audioMission_->Ended();
    facts.VideoRunning = videoMission_ && videoMission_->Accepted() && !videoMission_->Ended();
    TVideoForm* video = VideoForm();
    facts.VideoFormOpen = video && video->TalkingForm() == this && video->isVisible();
    const TTalkMenuState state = TalkMenuState(facts);
    for (QAction* a : { actStopVideo, miStopAudioTransmite, miShowVideoForm })
        if (a)
            a->setVisible(state.Shown);
    if (actStopVideo)
        actStopVideo->setEnabled(state.StopVideoEnabled);
    if (miStopAudioTransmite)
        miStopAudioTransmite->setEnabled(state.StopAudioEnabled);
    if (miShowVideoForm) {
        miShowVideoForm->setEnabled(state.VideoFormEnabled);
        miShowVideoForm->setChecked(state.VideoFormChecked);
    }
    if (QAction* yourVideo = findChild<QAction*>(QStringLiteral("miYourVideo")))
        yourVideo->setEnabled(state.ShowYourVideoEnabled);
}

void TTalkingForm::EndTalks()
{
    // The client's calls raise events that come back here: the missions go first.
    for (TTalkKind kind : { TTalkKind::Audio, TTalkKind::Video }) {
        // Moving the mission out empties the slot at once, so an event raised by the calls below
        // finds nothing to show or reset.
        std::unique_ptr<TTalkMission> m = std::move(TalkSlot(kind));
        if (!m || m->Ended())
            continue;
        const bool audio = kind == TTalkKind::Audio;
        try {
            TTalkService& talks = Host().Client().Talks();
            // An accepted talk is stopped, my own unanswered invitation is cancelled, and the
            // peer's unanswered one is declined.
            if (m->Accepted())
                audio ? talks.StopAudio(FLoginName) : talks.StopVideo(FLoginName);
            else if (m->InvitedBySelf())
                audio ? talks.CancelAudio(FLoginName) : talks.CancelVideo(FLoginName);
            else
                audio ? talks.DeclineAudio(FLoginName) : talks.DeclineVideo(FLoginName);
        } catch (const std::exception& e) {
            // Caught inside the loop, so a failing audio call does not keep the video talk from
            // being ended.
            platform::Log(platform::LogLevel::Info, "mission", std::string("ending a talk: ") + e.what());
        }
    }
}

} // namespace talvane::conversation
