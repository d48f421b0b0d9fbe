#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/logic/MissionBlocks.h"
#include "ui/conversation/logic/QuietProbes.h"

#include "ui/controls/AfterDueTimers.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/conversation/ChatHost.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/windows/folder/FolderWindows.h"

#include "ui/conversation/logic/ChatBlocks.h"
#include "platform/Log.h"
#include "platform/qt/QtMainThread.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "ui/conversation/logic/TalkMissions.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"

#include <QApplication>
#include <QGuiApplication>
#include <QAction>
#include <QScreen>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <istream>
#include <iterator>

namespace talvane::conversation {

namespace {

ui::TOpenWindows<TTalkingForm>& Forms()
{
    static ui::TOpenWindows<TTalkingForm> forms("chat", "chat window ");
    return forms;
}

// A window made this turn starts its view on a later one and shows on the one after: building,
// starting the view and showing (with its first paint) each take a long turn of their own.
struct TPendingShow {
    QPointer<TTalkingForm> Form;
    bool Activate = false;
    bool Closed = false;
    bool AskedAgain = false;    // brought forward by a request after it was opened
    platform::TRoundsHold RoundsHold = 0;   // the hand-off's rounds wait for its show and first drawing
};

std::vector<TPendingShow>& PendingShows()
{
    static std::vector<TPendingShow> pending;
    return pending;
}

TPendingShow* PendingShowOf(const TTalkingForm* form)
{
    for (TPendingShow& p : PendingShows())
        if (p.Form == form)
            return &p;
    return nullptr;
}

bool g_opening = false;

// New windows are made under this host while it lives.
class THostScope {
public:
    explicit THostScope(IChatHost& host) : previous_(ChatHost()) { SetChatHost(&host); }
    ~THostScope() { SetChatHost(previous_); }

private:
    IChatHost* previous_;
};

// Opening shows a window; anything that tries to open one meanwhile gets none.
class TOpeningGuard {
public:
    TOpeningGuard() { g_opening = true; }
    ~TOpeningGuard() { g_opening = false; }
};

// A window left over from another account.
bool OfAnotherAccount(const TTalkingForm* form)
{
    return !form->OwnerLoginName().empty() && form->OwnerLoginName() != form->Host().Client().Session().LoginName();
}

void BringToFront(TTalkingForm* form)
{
    if (form->isMinimized())
        form->showNormal();
    form->show();
    form->raise();
    form->activateWindow();
}

// The windows of one host (the main window has one; a test may run two clients).
class TRegistryWindows : public IRoutedChatWindows {
public:
    explicit TRegistryWindows(IChatHost& host) : host_(host) { }
    IRoutedChatWindow* FindUserWindow(const std::string& login) override
    {
        for (TTalkingForm* form : Forms())
            if (&form->Host() == &host_ && !form->IsTeam() && SameText(form->LoginName(), login) && !form->Closing())
                return form;
        return nullptr;
    }
    IRoutedChatWindow* FindTeamWindow(int32_t teamID) override
    {
        for (TTalkingForm* form : Forms())
            if (&form->Host() == &host_ && form->IsTeam() && form->TeamID() == teamID && !form->Closing())
                return form;
        return nullptr;
    }
    IRoutedChatWindow* OpenUserWindow(const std::string& login, bool activate) override
    {
        THostScope scope(host_);
        return OpenTalkingForm(login, activate);
    }
    IRoutedChatWindow* OpenTeamWindow(int32_t teamID, bool activate) override
    {
        THostScope scope(host_);
        return OpenTeamTalkingForm(teamID, activate);
    }

private:
    IChatHost& host_;
};

// The spare window and what it was built under: one that no longer matches is freed.
struct TSpareLooks {
    IChatHost* Host = nullptr;
    std::string Owner, Language, Skin;
    ui::TColor Color = 0;
    bool operator==(const TSpareLooks&) const = default;
};

TSpareLooks LooksOf(IChatHost& host)
{
    return { &host, host.Client().Session().LoginName(), host.LanguageFile(), host.SkinName(), host.UIMainColor() };
}

struct TSpare {
    QPointer<TTalkingForm> Form;
    TSpareLooks Looks;
    bool Wanted = false;      // asked for and not built yet
    bool Enabled = false;     // taking one asks for the next
    bool Building = false;    // the spare is being made: it stays out of the open windows
    QPointer<QTimer> Probe;
    double ProbeDueMs = 0;
    // Probes close together: a message flood's short turns come often enough that one of
    // them always holds a probe up.
    TQuietProbes Quiet { 15, 5.0 };
};

TSpare& Spare()
{
    static TSpare spare;
    return spare;
}

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int kSpareProbeMs = 20;

void BuildSpare()
{
    TSpare& s = Spare();
    IChatHost* host = ChatHost();
    if (!s.Wanted || s.Form || !host)
        return;
    s.Wanted = false;
    s.Building = true;
    try {
        s.Form = new TTalkingForm(nullptr);
        s.Looks = LooksOf(*host);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("no spare chat window: ") + e.what());
    }
    s.Building = false;
}

void StartSpareProbe()
{
    TSpare& s = Spare();
    if (!s.Probe) {
        if (!qApp)
            return;
        s.Probe = new QTimer(qApp);
        s.Probe->setSingleShot(true);
        s.Probe->setTimerType(Qt::PreciseTimer);
        QObject::connect(s.Probe, &QTimer::timeout, s.Probe, [] {
            TSpare& spare = Spare();
            // A window on its way to the screen takes the next turns; the probes wait for it.
            const bool opening = g_opening
                || std::any_of(PendingShows().begin(), PendingShows().end(), [](const TPendingShow& p) { return p.Form; });
            if (spare.Quiet.Probe(spare.ProbeDueMs, NowMs()) && !opening) {
                BuildSpare();
                return;
            }
            if (opening)
                spare.Quiet.Reset();
            if (spare.Wanted && !spare.Form) {
                spare.ProbeDueMs = NowMs() + kSpareProbeMs;
                spare.Probe->start(kSpareProbeMs);
            }
        });
    }
    if (s.Probe->isActive())
        return;
    s.Quiet.Reset();
    s.ProbeDueMs = NowMs() + kSpareProbeMs;
    s.Probe->start(kSpareProbeMs);
}

// The spare as the next new window when it was built under the looks of now.
TTalkingForm* TakeSpare(IChatHost& host)
{
    TSpare& s = Spare();
    TTalkingForm* form = s.Form;
    s.Form = nullptr;
    if (!form)
        return nullptr;
    if (!(s.Looks == LooksOf(host))) {
        delete form;
        return nullptr;
    }
    Forms().Add(form);
    // Settings stored since it was built (another window's geometry, the send key, ...).
    form->ApplyStoredSettings();
    return form;
}

} // namespace

void RequestSpareTalkingForm()
{
    TSpare& s = Spare();
    if (!ChatHost())
        return;
    s.Enabled = true;
    if (s.Form || s.Wanted)
        return;
    s.Wanted = true;
    StartSpareProbe();
}

void DropSpareTalkingForm()
{
    TSpare& s = Spare();
    s.Enabled = false;
    s.Wanted = false;
    if (s.Probe)
        s.Probe->stop();
    delete s.Form.data();
    s.Form = nullptr;
}

TTalkingForm* SpareTalkingForm() { return Spare().Form; }

namespace {

// Freed: the next is built under the looks of now, once quiet again.
void RenewSpare()
{
    TSpare& s = Spare();
    if (!s.Form && !s.Wanted)
        return;
    const bool enabled = s.Enabled;
    DropSpareTalkingForm();
    if (enabled)
        RequestSpareTalkingForm();
}

} // namespace

const std::vector<TTalkingForm*>& TalkingForms() { return Forms().All(); }

int GetTalkingFormCount() { return static_cast<int>(Forms().size()); }

void RegisterTalkingForm(TTalkingForm* form)
{
    if (!Spare().Building)
        Forms().Add(form);
}

void UnregisterTalkingForm(TTalkingForm* form)
{
    Forms().Remove(form);
}

void CloseAllTalkingForms()
{
    DropSpareTalkingForm();
    Forms().DeleteAll(ui::TCloseOrder::OldestFirst);
}

void CloseTalkingForms()
{
    const std::vector<TTalkingForm*> forms = Forms().All();
    for (TTalkingForm* form : forms)
        if (Forms().Contains(form))
            form->close();
}

TTalkingForm* FindTalkingForm(const std::string& loginName)
{
    for (TTalkingForm* form : Forms())
        if (!form->IsTeam() && SameText(form->LoginName(), loginName) && !form->Closing())
            return form;
    return nullptr;
}

TTalkingForm* FindTeamTalkingForm(int32_t teamID)
{
    for (TTalkingForm* form : Forms())
        if (form->IsTeam() && form->TeamID() == teamID && !form->Closing())
            return form;
    return nullptr;
}

namespace {

// Longer than a show and its first drawing take on a loaded machine.
constexpr int kShowHoldsRoundsMs = 200;

void ShowPendingForm(TTalkingForm* form)
{
    std::vector<TPendingShow>& pending = PendingShows();
    const auto it = std::find_if(pending.begin(), pending.end(), [form](const TPendingShow& p) { return p.Form == form; });
    if (it == pending.end())
        return;
    const bool activate = it->Activate;
    const bool closed = it->Closed;
    const bool askedAgain = it->AskedAgain;
    // The rounds go on once the timers due after this turn's drawing have run.
    if (const platform::TRoundsHold hold = it->RoundsHold)
        ui::AfterDueTimers(qApp, [hold] { platform::ReleaseQtMainThreadRounds(hold); });
    pending.erase(it);
    // Closed before it ever showed: it goes now, unseen. Its close event came without a native
    // window, so the deferred delete it asked for may not run from where the close was called.
    if (closed) {
        delete form;
        return;
    }
    // Hidden on purpose meanwhile: it stays hidden, its view started for a later show, unless
    // a request since asked to bring it forward.
    if (!askedAgain && form->isHidden() && form->testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    // Something may have shown it meanwhile (a shake brings its window forward).
    if (!form->isVisible()) {
        TOpeningGuard guard;
        // A window an incoming event opened waits minimised on the taskbar.
        if (activate)
            BringToFront(form);
        else
            form->showMinimized();
    }
    form->Host().HideDockedMainForm();
}

// Its texts are read on a turn between the view's start and the show: in the show's turn they
// held the thread as long again as the show itself, with the first drawing following at once.
void LoadPendingLanguage(TTalkingForm* form)
{
    TPendingShow* pending = PendingShowOf(form);
    if (pending && !pending->Closed) {
        form->LoadLanguageBeforeShow();
        // A link turn due with the show ran beside it and its first drawing, all in one stall.
        pending->RoundsHold = platform::HoldQtMainThreadRounds(kShowHoldsRoundsMs);
    }
    ui::AfterDueTimers(form, [form] { ShowPendingForm(form); });
}

// Started while the window is still hidden: the view's surface needs another kind of native
// window, and started on a shown window it makes Qt replace that window (the desktop sees it go
// and a new one come).
void StartPendingView(TTalkingForm* form)
{
    const TPendingShow* pending = PendingShowOf(form);
    if (pending && !pending->Closed)
        form->WebBrowser->LoadSkeleton();
    ui::AfterDueTimers(form, [form] { LoadPendingLanguage(form); });
}

} // namespace

void TalkingFormClosed(TTalkingForm* form)
{
    if (TPendingShow* pending = PendingShowOf(form))
        pending->Closed = true;
}

namespace {

// Finds the window or makes one, set up by setUp (its peer or team), placed cascaded now and
// shown on the next turn.
TTalkingForm* OpenForm(const std::function<TTalkingForm*()>& find, const std::function<void(TTalkingForm&)>& setUp,
    bool activate)
{
    if (g_opening || !ChatHost())
        return nullptr;
    TOpeningGuard guard;
    if (TTalkingForm* form = find()) {
        // Still to be shown: it shows once, brought forward if either request asked for it.
        if (TPendingShow* pending = PendingShowOf(form)) {
            pending->Activate = pending->Activate || activate;
            pending->AskedAgain = pending->AskedAgain || activate;
        } else if (activate) {
            BringToFront(form);
        }
        return form;
    }
    TTalkingForm* previous = Forms().empty() ? nullptr : Forms().back();
    TTalkingForm* form = TakeSpare(*ChatHost());
    if (!form)
        form = new TTalkingForm(nullptr);
    form->SetOwnerLoginName(form->Host().Client().Session().LoginName());
    setUp(*form);
    form->LoadLooks();
    form->ShowMyInfo();
    PlaceTalkingFormCascaded(previous, form);
    std::vector<TPendingShow>& pending = PendingShows();
    std::erase_if(pending, [](const TPendingShow& p) { return !p.Form; });
    pending.push_back({ form, activate });
    ui::AfterDueTimers(form, [form] { StartPendingView(form); });
    // The next one is built once the turns of this one are over and the loop is quiet.
    if (Spare().Enabled)
        RequestSpareTalkingForm();
    return form;
}

} // namespace

TTalkingForm* OpenTalkingForm(const std::string& loginName, bool activate)
{
    return OpenForm([&] { return FindTalkingForm(loginName); }, [&](TTalkingForm& form) { form.SetPeer(loginName); },
        activate);
}

TTalkingForm* OpenTeamTalkingForm(int32_t teamID, bool activate)
{
    return OpenForm([&] { return FindTeamTalkingForm(teamID); }, [&](TTalkingForm& form) { form.SetTeam(teamID); },
        activate);
}

void PlaceTalkingFormCascaded(TTalkingForm* previous, TTalkingForm* form)
{
    if (previous && previous != form) {
        QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
        const QRect p = previous->geometry();
        const QRect g = form->geometry();
        const TPoint at = CascadePosition(TRect {p.left(), p.top(), p.left() + p.width(), p.top() + p.height()},
            TRect {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
            TRect {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
        form->move(at.X, at.Y);
    }
}

void SetTalkingFormsConnected(bool connected, bool comingBack)
{
    // Logged in: a spare is built once quiet; logged out: none is kept. A link lost and
    // restored by itself keeps it, looks and all: building another after the relogin held
    // the loop for 20-30 ms.
    if (!connected) {
        if (!comingBack)
            DropSpareTalkingForm();
    } else if (IChatHost* host = ChatHost(); host && (!Spare().Form || Spare().Looks == LooksOf(*host)))
        RequestSpareTalkingForm();
    else
        RenewSpare();
    const std::vector<TTalkingForm*> forms = Forms().All();
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        if (OfAnotherAccount(*it)) {
            delete *it;
            continue;
        }
        (*it)->SetConnected(connected);
    }
}

void UpdateTalkingFormsUser(const TTalvaneUser& user)
{
    const std::vector<TTalkingForm*> forms = Forms().All();
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        TTalkingForm* form = *it;
        if (OfAnotherAccount(form)) {
            delete form;
            continue;
        }
        form->ShowUserChange(user);
    }
}

void UpdateTeamTalkingForm(const TTalvaneTeam& team)
{
    const std::vector<TTalkingForm*> forms = Forms().All();
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        TTalkingForm* form = *it;
        if (!form->IsTeam())
            continue;
        if (OfAnotherAccount(form)) {
            delete form;
            continue;
        }
        form->ShowMyInfo();
        if (form->TeamID() == team.TeamID) {
            form->SetTeam(form->TeamID());
            break;
        }
    }
}

void ReloadTalkingFormsGifHeadImages()
{
    const std::vector<TTalkingForm*> forms = Forms().All();
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        if (!(*it)->IsTeam())
            (*it)->SetPeer((*it)->LoginName());
        (*it)->ShowMyInfo();
    }
}

void ApplySendKeyToTalkingForms()
{
    for (TTalkingForm* form : Forms())
        form->ApplySendKey();
}

void SetTalkingFormsAlwaysOnTop(bool on)
{
    if (IChatHost* host = ChatHost()) {
        host->ChatSettings().TalkingFormAlwaysOnTop = on;
        host->SaveChatSettings();
    }
    for (TTalkingForm* form : Forms()) {
        QSignalBlocker quiet(form->actAlwayOnTop);
        form->actAlwayOnTop->setChecked(on);
        if (form->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
            continue;
        const bool visible = form->isVisible();
        form->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible)
            form->show();
    }
}

void InviteToTempTeam(const std::vector<std::string>& logins)
{
    IChatHost* host = ChatHost();
    if (!host)
        return;
    const std::string me = host->Client().Session().LoginName();
    for (const std::string& login : logins) {
        if (login.empty() || SameText(login, me))
            continue;
        if (TTalkingForm* form = OpenTalkingForm(login, true))
            form->InviteUsers(logins);
        return;
    }
}

void ApplyTalkingFormsSkinColor(ui::TColor color)
{
    // Every login announces the colour again: a spare built under it stays.
    IChatHost* host = ChatHost();
    if (!(host && Spare().Form && Spare().Looks.Color == color && Spare().Looks == LooksOf(*host)))
        RenewSpare();
    // Windows with a colour of their own keep it.
    for (TTalkingForm* form : Forms())
        if (!form->HasOwnColor())
            form->ApplySkinColor(color);
}

void SetTalkingFormsSkinName(const std::string& skinName)
{
    std::string name = skinName;
    if (const size_t at = name.find("MainForm"); at != std::string::npos)
        name.erase(at, 8);
    RenewSpare();
    for (TTalkingForm* form : Forms()) {
        const std::string previous = form->SkinName();
        try {
            form->SetSkinName(name);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "chat", "chat window keeps skin " + previous + ": " + e.what());
            try {
                form->SetSkinName(previous);
            } catch (const std::exception&) {
                platform::LogCaught(platform::LogLevel::Warning, "chat", "going back to skin " + previous);
            }
        }
        form->ApplySkinColor(form->HasOwnColor() ? form->WindowColor() : form->Host().UIMainColor());
    }
}

void ReloadTalkingFormsAdvertisement()
{
    for (TTalkingForm* form : TalkingForms())
        form->ReloadAdvertisement();
}

std::unique_ptr<IRoutedChatWindows> MakeRoutedChatWindows(IChatHost& host)
{
    return std::make_unique<TRegistryWindows>(host);
}

void BindChatEvents(TTalvaneClient& client, TMessageRouter& router)
{
    client.Chat().OnReceivedMessage = [&router](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> message) {
        router.ReceivedMessage(std::move(message));
    };
    client.Chat().OnSendedMessage = [&router](TTalvaneClient&, TTalvaneMessage& message) { router.ReceivedMessage(message); };
    client.Chat().OnSendMessageFailed = [&router](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> message) {
        router.SendMessageFailed(std::move(message));
    };
    client.Teams().OnReceivedTeamMessage = [&router](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> message) {
        if (message)
            router.HandleTeamMessage(*message, false);
    };
    client.Teams().OnSendedTeamMessage = [&router](TTalvaneClient&, TTalvaneTeamMessage& message) {
        router.HandleTeamMessage(message, false);
    };
    client.Teams().OnSendTeamMessageFailed = [&router](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> message) {
        if (message)
            router.HandleTeamMessage(*message, true);
    };
    client.Chat().OnInputting = [&router](TTalvaneClient&, const std::string& login, bool typing) {
        router.Inputting(login, typing);
    };
    client.Chat().OnShakeWindow = [&router](TTalvaneClient&, const std::string& login) {
        router.ShakeWindow(login, platform::GetTickCount64());
    };
    client.Teams().OnDownloadTeamFace = [](TTalvaneClient&, const std::string& fileName) { FaceFileReceived(fileName); };
    // A file goes to its sender's window (opened for it); a picture only to an open window,
    // which takes it as the face it waits for or refuses it.
    client.Files().OnGettedSendFileRequest = [&router](TTalvaneClient& c, const TSendFileRequestInfo& offer) {
        IRoutedChatWindows& windows = router.Windows();
        const bool activate
            = !IsAutoBusy(c.Session().CurrentLoginState(), c.Session().AutoStateActive, c.Session().CurrentLeaveMessage(), ClientTexts().StrBusy);
        auto* form = dynamic_cast<TTalkingForm*>(
            offer.Kind == 0 ? windows.OpenUserWindow(offer.LoginName, activate) : windows.FindUserWindow(offer.LoginName));
        if (form && !form->IsTeam()) {
            form->FileRequestArrived(offer);
            if (offer.Kind == 0)
                form->Alert();
            return;
        }
        platform::Log(platform::LogLevel::Info, "file",
            "file offer " + std::to_string(offer.TransmitterId) + " from " + offer.LoginName + " declined: no window takes it");
        try {
            c.Files().PtoPFiles().SendResponse(false, "", offer.Kind, offer.LoginName, "", offer.FileKey, offer.FileSize,
                offer.TransmitterId, false);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "file", "declining a file offer");
        }
    };
    client.Files().OnCancelSendFile = [&router](TTalvaneClient&, const std::string& login, uint32_t id) {
        if (auto* form = dynamic_cast<TTalkingForm*>(router.Windows().FindUserWindow(login)))
            form->FileOfferWithdrawn(id);
    };
    // Talks: an invitation opens its window; every later step reaches only an open window.
    auto invited = [&router](TTalvaneClient& c, const std::string& login, TTalkKind kind) {
        const bool activate = !IsAutoBusy(c.Session().CurrentLoginState(), c.Session().AutoStateActive, c.Session().CurrentLeaveMessage(), ClientTexts().StrBusy);
        if (auto* form = dynamic_cast<TTalkingForm*>(router.Windows().OpenUserWindow(login, activate))) {
            form->TalkRequestReceived(kind);
            form->Alert();
        }
    };
    auto step = [&router](const std::string& login, const std::function<void(TTalkingForm&)>& fn) {
        if (auto* form = dynamic_cast<TTalkingForm*>(router.Windows().FindUserWindow(login)))
            fn(*form);
    };
    TTalkService& talks = client.Talks();
    for (TTalkKind kind : { TTalkKind::Audio, TTalkKind::Video }) {
        const bool audio = kind == TTalkKind::Audio;
        (audio ? talks.OnGettedAudioTransmiteRequest : talks.OnGettedVideoTransmiteRequest)
            = [invited, kind](TTalvaneClient& c, const std::string& login) { invited(c, login, kind); };
        (audio ? talks.OnSendedAudioTransmiteRequest : talks.OnSendedVideoTransmiteRequest)
            = [step, kind](TTalvaneClient&, const std::string& login) {
                  step(login, [kind](TTalkingForm& f) { f.TalkRequestSent(kind); });
              };
        (audio ? talks.OnGettedAudioTransmiteResponse : talks.OnGettedVideoTransmiteResponse)
            = [step, kind](TTalvaneClient&, const std::string& login, bool accepted) {
                  step(login, [kind, accepted](TTalkingForm& f) { f.TalkResponseReceived(kind, accepted); });
              };
        (audio ? talks.OnGettedCancelAudioTransmite : talks.OnGettedCancelVideoTransmite)
            = [step, kind](TTalvaneClient&, const std::string& login) {
                  step(login, [kind](TTalkingForm& f) { f.TalkCancelledByPeer(kind); });
              };
        (audio ? talks.OnGettedStopAudioTransmite : talks.OnGettedStopVideoTransmite)
            = [step, kind](TTalvaneClient&, const std::string& login, bool isStopper) {
                  step(login, [kind, isStopper](TTalkingForm& f) { f.TalkStopped(kind, isStopper); });
              };
    }
    talks.OnReceivedVideoImage = [step](TTalvaneClient&, const std::string& login, const TBitmap& frame) {
        step(login, [&frame](TTalkingForm& f) { f.VideoFrameArrived(false, frame); });
    };
    talks.OnCapturedVideoImage = [step](TTalvaneClient&, const std::string& login, const TBitmap& frame) {
        step(login, [&frame](TTalkingForm& f) { f.VideoFrameArrived(true, frame); });
    };
    talks.OnVideoCameraUnavailable = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.VideoCameraUnavailable(); });
    };
    // The levels of a running audio talk: the window shows them while its talk is connected.
    talks.OnCalculatedWaveInVolume = [step](TTalvaneClient&, const std::string& login, int level) {
        step(login, [level](TTalkingForm& f) { f.AudioLevelArrived(true, level); });
    };
    talks.OnCalculatedWaveOutVolume = [step](TTalvaneClient&, const std::string& login, int level) {
        step(login, [level](TTalkingForm& f) { f.AudioLevelArrived(false, level); });
    };
    talks.OnGettedAudioTransmiteConnectted = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.TalkConnected(TTalkKind::Audio); });
    };
    talks.OnGettedVideoTransmiteConnectted = [step](TTalvaneClient&, const std::string& login, bool, bool) {
        step(login, [](TTalkingForm& f) { f.TalkConnected(TTalkKind::Video); });
    };
    // Remote assistance: the same, an invitation opening its window.
    talks.OnGettedRemoteControlTransmiteRequest = [&router](TTalvaneClient& c, const std::string& login) {
        const bool activate = !IsAutoBusy(c.Session().CurrentLoginState(), c.Session().AutoStateActive, c.Session().CurrentLeaveMessage(), ClientTexts().StrBusy);
        if (auto* form = dynamic_cast<TTalkingForm*>(router.Windows().OpenUserWindow(login, activate))) {
            form->RemoteControlRequestReceived();
            form->Alert();
        }
    };
    talks.OnSendedRemoteControlTransmiteRequest = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlRequestSent(); });
    };
    talks.OnGettedRemoteControlTransmiteResponse = [step](TTalvaneClient&, const std::string& login, bool accepted) {
        step(login, [accepted](TTalkingForm& f) { f.RemoteControlResponseReceived(accepted); });
    };
    talks.OnGettedCancelRemoteControlTransmite = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlCancelledByPeer(); });
    };
    talks.OnGettedStopRemoteControlTransmite = [step](TTalvaneClient&, const std::string& login, bool isStopper) {
        step(login, [isStopper](TTalkingForm& f) { f.RemoteControlStopped(isStopper); });
    };
    talks.OnGettedRemoteControlTransmiteConnectted = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlConnected(); });
    };
    talks.OnGettedRemoteControlTransmiteScreenSize = [step](TTalvaneClient&, const std::string& login, int w, int h) {
        step(login, [w, h](TTalkingForm& f) { f.RemoteControlScreenSizeReceived(w, h); });
    };
    talks.OnGettedRemoteControlTransmiteScreenImage = [step](TTalvaneClient&, const std::string& login, int left,
                                                          int top, int w, int h, const talvane::TPoint&, const TBitmap& picture) {
        step(login, [&](TTalkingForm& f) { f.RemoteControlScreenImage(left, top, w, h, picture); });
    };
    talks.OnSendedRemoteControlTransmiteControlRequest = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlControlRequestSent(); });
    };
    talks.OnGettedRemoteControlTransmiteControlRequest = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlControlRequestReceived(); });
    };
    talks.OnGettedRemoteControlTransmiteControlResponse = [step](TTalvaneClient&, const std::string& login, bool accepted) {
        step(login, [accepted](TTalkingForm& f) { f.RemoteControlControlResponseReceived(accepted); });
    };
    talks.OnCancelControlRemoteControlTransmite = [step](TTalvaneClient&, const std::string& login) {
        step(login, [](TTalkingForm& f) { f.RemoteControlControlCancelled(); });
    };
    talks.OnGettedRemoteControlTransmiteBeControlResponse = [step](TTalvaneClient&, const std::string& login, bool allowed) {
        step(login, [allowed](TTalkingForm& f) { f.RemoteControlBeControlResponseReceived(allowed); });
    };
    // Folder offers go to the receive-folder window (one at a time, the others wait).
    client.Files().OnGettedSendFolderRequest = [](TTalvaneClient& c, uint32_t id, uint32_t count, const std::string& login,
                                                   std::istream& listing) {
        windows::TFolderOffer offer { id, count, login,
            std::string((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>()) };
        windows::FolderOfferArrived(c, std::move(offer));
    };
    client.Files().OnCanceledSendFolder = [](TTalvaneClient& c, uint32_t id, const std::string& login) {
        windows::FolderOfferWithdrawn(c, id, login);
    };
}

} // namespace talvane::conversation
