// The chat window's missions: file offers both ways with their blocks and links, pictures
// received in turn, and the links of the chat view. The rules are TFileMissions'; this file
// binds them to the view, the dialogs and the client's file transmitters.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/MissionTexts.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/logic/ChatFaces.h"
#include "ui/conversation/logic/ChatLinks.h"
#include "ui/conversation/logic/VirusScan.h"

#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "store/settings/UserConfig.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/AfterDueTimers.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <filesystem>

namespace fs = std::filesystem;

namespace talvane::conversation {

namespace {

void LogMission(platform::LogLevel level, const std::string& text) { platform::Log(level, "mission", text); }

// How a file mission ended, for the log.
const char* FileMissionEndWord(TFileMission::TState state)
{
    // OnFileMission asks for this word only after Ended() is true; the default covers any state
    // without a word of its own.
    switch (state) {
    case TFileMission::TState::Completed:
        return "completed";
    case TFileMission::TState::Refused:
        return "refused";
    case TFileMission::TState::Cancelled:
        return "cancelled";
    case TFileMission::TState::Interrupted:
        return "interrupted";
    case TFileMission::TState::Failed:
        return "failed";
    default:
        return "ended";
    }
}

// A client's file transmitter as a mission holds it; letting go frees it. Never let go
// inside one of the transmitter's own events (the window sweeps ended missions afterwards).
class TTransmitterTransfer : public IFileTransfer {
public:
    explicit TTransmitterTransfer(std::shared_ptr<TPtoPFileTransmitter> t) : t_(std::move(t)) { }
    ~TTransmitterTransfer() override
    {
        // The handlers are cleared before Free, so that freeing cannot call back into a mission
        // that is being destroyed. The transmitter is shared, so it may also live on elsewhere
        // after this object is gone.
        t_->OnAccepted = t_->OnRefused = t_->OnCanceled = t_->OnCompleted = t_->OnMovingFile = nullptr;
        t_->OnProgress = nullptr;
        t_->OnError = nullptr;
        try {
            t_->Free();
        } catch (...) {
            // An exception leaving a destructor would end the program, so it is logged and stops
            // here.
            platform::LogCaught(platform::LogLevel::Warning, "mission", "freeing a file transfer");
        }
    }
    int64_t Transferred() const override { return t_->Transferred(); }
    std::string TargetPath() const override { return t_->FileName; }
    void CancelReceiving() override
    {
        try {
            t_->CancelReceiving();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "mission", "stopping a file transfer");
        }
    }
    void CancelSending() override
    {
        try {
            t_->CancelSending();
            // Reached only when CancelSending did not throw; after a failure the flag keeps its
            // old value.
            t_->Canceled = true;
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "mission", "withdrawing a file offer");
        }
    }

private:
    std::shared_ptr<TPtoPFileTransmitter> t_;
};

} // namespace

// ---- what a mission does to this window ----

class TTalkingForm::TMissionView : public IMissionView {
public:
    // Keeps a plain reference, which holds because the form owns this object through missionView_.
    // New blocks are appended directly; later changes find their element by id through a script
    // run in the view.
    explicit TMissionView(TTalkingForm& form) : form_(form) { }
    void AppendHtml(const std::string& html) override { form_.WebBrowser->AppendBlock(html, true); }
    void SetInnerHtml(const std::string& id, const std::string& html) override
    {
        form_.WebBrowser->Run(SetInnerHtmlScript(id, html));
    }
    void SetStyle(const std::string& id, const std::string& property, const std::string& value) override
    {
        form_.WebBrowser->Run(SetStyleScript(id, property, value));
    }
    void SetPicture(const std::string& id, const std::string& file) override
    {
        form_.WebBrowser->Run(SetSourceScript(id, file));
    }
    void EndBlock(const std::string& id, const std::string& status) override
    {
        form_.WebBrowser->Run(EndBlockScript(id, status));
    }
    void KeepText(const std::string& id, const std::string& suffix) override
    {
        form_.WebBrowser->Run(KeepTextScript(id, suffix));
    }
    void Attention() override { form_.Alert(); }

private:
    TTalkingForm& form_;
};

// ---- answers to the peer's offers, through the client ----

class TTalkingForm::TFileAnswers : public IFileAnswers {
public:
    explicit TFileAnswers(TTalkingForm& form) : form_(form) { }

    // Turns the user's yes into a running transfer: it picks cache or direct writing, answers the
    // peer, connects the events and starts receiving. The returned object takes over the
    // transmitter. Without a transmitter it throws, so no half-made transfer reaches the mission.
    std::unique_ptr<IFileTransfer> Accept(TFileMission& mission, const std::string& target) override
    {
        const TChatSettings& s = form_.Host().ChatSettings();
        const TFileOffer& offer = mission.Offer();
        // The cache needs both the setting and a folder name; the setting alone is not enough.
        bool useCache = s.UseCacheDir && !s.CacheDir.empty();
        // A big file is written beside its target: no copy from the cache at the end.
        if (s.DontUseCacheFileOnBigFile && offer.FileSize / 1024 / 1024 > s.BigFileSize)
            useCache = false;
        std::shared_ptr<TPtoPFileTransmitter> t = form_.Host().Client().Files().PtoPFiles().SendResponse(useCache,
            s.CacheDir, offer.Kind, form_.LoginName(), target, offer.FileKey, offer.FileSize, offer.PeerTransferId, true);
        if (!t)
            throw std::runtime_error("no transfer");
        // The events are connected before StartReceive, so that none of them can fire without a
        // handler.
        form_.HookFileTransfer(*t, mission.MissionId());
        t->StartReceive();
        LogMission(platform::LogLevel::Info, "file offer " + std::to_string(offer.PeerTransferId) + " from "
            + form_.LoginName() + " accepted");
        return std::make_unique<TTransmitterTransfer>(std::move(t));
    }
    void Refuse(const TFileMission& mission) override { form_.RefuseFileOffer(mission.Offer()); }

private:
    TTalkingForm& form_;
};

// The same SendResponse call as in Accept, but with false at the end and without cache or target.
// When not logged in nothing is sent, and a failure is only logged, so callers can go on with
// their own steps either way.
void TTalkingForm::RefuseFileOffer(const TFileOffer& offer)
{
    TTalvaneClient& client = Host().Client();
    if (!client.Session().Logined())
        return;
    try {
        client.Files().PtoPFiles().SendResponse(false, "", offer.Kind, FLoginName, "", offer.FileKey, offer.FileSize,
            offer.PeerTransferId, false);
        LogMission(platform::LogLevel::Info,
            "file offer " + std::to_string(offer.PeerTransferId) + " from " + FLoginName + " declined");
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "mission", "declining a file offer");
    }
}

// ---- dialogs (tests answer through these) ----

TTalkingForm::TQuestionBox& TTalkingForm::QuestionBox()
{
    // Static and returned by reference: one box serves all chat windows, and assigning to the
    // result replaces it for all of them. Any result other than Ok is passed on as false.
    static TQuestionBox box = [](QWidget* parent, const std::string& caption, const std::string& text,
                                  std::function<void(bool)> answer) {
        ui::ShowMessageBox(parent, caption, text, ui::TBoxIcon::Warning, ui::TBoxButtons::OkCancel,
            [answer = std::move(answer)](ui::TBoxResult r) { answer(r == ui::TBoxResult::Ok); });
    };
    return box;
}

TTalkingForm::TSaveDialog& TTalkingForm::SaveDialog()
{
    static TSaveDialog dialog = [](QWidget* parent, const std::string& suggested,
                                    std::function<void(const std::string&)> answer) {
        auto* d = new QFileDialog(parent);
        d->setAcceptMode(QFileDialog::AcceptSave);
        d->setFileMode(QFileDialog::AnyFile);
        d->selectFile(QString::fromStdString(suggested));
        d->setAttribute(Qt::WA_DeleteOnClose);
        // fileSelected is emitted only when the user confirms, so after a cancel the answer
        // function is not called at all. Callers must not wait for it.
        QObject::connect(d, &QFileDialog::fileSelected, d,
            [answer = std::move(answer)](const QString& file) { answer(file.toStdString()); });
        // Returns at once and the answer comes later. This is why callers capture a QPointer and a
        // mission ID instead of a mission pointer.
        d->open();
    };
    return dialog;
}

TTalkingForm::TOpenDialog& TTalkingForm::OpenDialog()
{
    static TOpenDialog dialog = [](QWidget* parent, std::function<void(const std::vector<std::string>&)> answer) {
        auto* d = new QFileDialog(parent);
        d->setFileMode(QFileDialog::ExistingFiles);
        d->setAttribute(Qt::WA_DeleteOnClose);
        // As with the save dialog, cancelling gives no answer, so callers need no case for a
        // cancelled choice.
        QObject::connect(d, &QFileDialog::filesSelected, d, [answer = std::move(answer)](const QStringList& files) {
            std::vector<std::string> paths;
            for (const QString& f : files)
                paths.push_back(f.toStdString());
            answer(paths);
        });
        d->open();
    };
    return dialog;
}

// ---- the window's side ----

void TTalkingForm::SetUpMissions()
{
    // Has to run before any file mission work: most methods here use fileMissions_ without
    // checking it, and adding a mission also needs the view and the texts.
    missionTexts_ = LoadMissionTexts(Host());
    missionView_ = std::make_unique<TMissionView>(*this);
    fileAnswers_ = std::make_unique<TFileAnswers>(*this);
    fileMissions_ = std::make_unique<TFileMissions>();
}

// Gives strictly rising values even when the clock has not moved. If the clock reads 5000 for two
// offers in a row, the first gets 5000 and the second 5001; a third at 5001 gets 5002. Without the
// + 1, two missions made in the same tick would share a number.
uint64_t TTalkingForm::NextMissionTick()
{
    lastMissionTick_ = std::max<uint64_t>(platform::GetTickCount64(), lastMissionTick_ + 1);
    return lastMissionTick_;
}

TFileIcons TTalkingForm::FileIcons() const
{
    // Joined without a separator, so the program folder has to end with one.
    const std::string images = GetProgramFolder() + "Images/";
    return { images + "File.png", images + "FileClose.png" };
}

int TTalkingForm::GetMissionCount() const
{
    int count = 0;
    // Ended missions that are not yet swept count as 0. With three file missions, one of them
    // ended, and an audio talk running, the result is 3. Pictures being received count as well.
    for (const auto& m : fileMissions_->All())
        count += !m->Ended();
    return count + (audioMission_ ? 1 : 0) + (videoMission_ ? 1 : 0) + (remoteMission_ ? 1 : 0);
}

void TTalkingForm::EndAllMissions()
{
    // The check allows closing a window whose missions were never set up.
    if (fileMissions_)
        fileMissions_->EndAll(*fileAnswers_);
    EndTalks();
    EndRemote();
}

// Sweeping destroys ended missions together with their transfers. A TFileMission pointer taken
// before this call may dangle after it, so callers read what they need from the mission first.
void TTalkingForm::SweepFileMissions() { fileMissions_->Sweep(); }

// Sorts an offer from the peer three ways. Team windows refuse it, a picture is refused or queued
// without asking the user, and an ordinary file gets a block with links and waits for a click,
// unless the safety level declines it first.
void TTalkingForm::FileRequestArrived(const TSendFileRequestInfo& request)
{
    TFileOffer offer;
    offer.Incoming = true;
    offer.Kind = request.Kind;
    offer.FileName = request.FileName;
    offer.FileKey = request.FileKey;
    offer.FileSize = request.FileSize;
    offer.PeerTransferId = request.TransmitterId;
    offer.PreviewFile = request.PreviewFile;
    if (FIsTeam) {
        RefuseFileOffer(offer);
        return;
    }
    if (offer.Kind != 0) {
        // A picture only as a face a view of this program waits for, of a face's size.
        const std::string faceId = FaceIdOfOfferedFile(offer.FileName);
        // All four conditions must hold: the name yields a face ID, some view waits for that face,
        // and the size is above 0 and at most kMaxFaceFileSize. Otherwise the peer could place
        // files here that nobody asked for.
        if (faceId.empty() || !WaitingFaces().IsWaiting(faceId) || offer.FileSize <= 0
            || offer.FileSize > kMaxFaceFileSize) {
            LogMission(platform::LogLevel::Info, "picture offer from " + FLoginName + " declined: no view waits for it");
            RefuseFileOffer(offer);
            return;
        }
        // One already here shows at once; nothing comes again.
        const std::string here = ReceiveTarget(Host().Client().Settings().GetReceivedFacesFolder(), offer.FileName);
        std::error_code ec;
        // The overload with an error code does not throw; a path that cannot be checked counts as
        // absent and the picture is received normally.
        if (!here.empty() && fs::exists(here, ec)) {
            FaceFileReceived(here);
            RefuseFileOffer(offer);
            return;
        }
        // No ShowOffer for a picture: it gets no offer block. It starts now if it is its turn, or
        // later when AcceptNextPicture runs again after another one ends.
        fileMissions_->Add(NextMissionTick(), offer, PeerShownName(), *missionView_, missionTexts_, FileIcons());
        AcceptNextPicture();
        return;
    }
    TFileMission& m
        = fileMissions_->Add(NextMissionTick(), offer, PeerShownName(), *missionView_, missionTexts_, FileIcons());
    // Shown before the safety check, so that an offer declined automatically still leaves a block
    // in the chat.
    m.ShowOffer();
    if (settings::RefusesFileOffer(Host().ChatSettings().RecvFileSafeLevel, offer.FileName)) {
        LogMission(platform::LogLevel::Info, "file offer from " + FLoginName + " refused by the safety level");
        m.Decline(*fileAnswers_);
        SweepFileMissions();
        return;
    }
    LogMission(platform::LogLevel::Info, "file offer " + std::to_string(offer.PeerTransferId) + " from " + FLoginName
        + " shown as mission " + m.MissionId());
}

void TTalkingForm::FileOfferWithdrawn(uint32_t peerTransferId)
{
    // An unknown transfer ID is ignored, for instance when the mission has already been swept.
    if (TFileMission* m = fileMissions_->FindIncoming(peerTransferId)) {
        // Read before the sweep, which may destroy the mission.
        const bool picture = m->IsPicture();
        LogMission(platform::LogLevel::Info, "file offer " + std::to_string(peerTransferId) + " from " + FLoginName
            + " withdrawn");
        m->Cancel();
        SweepFileMissions();
        // A withdrawn picture may have been the one in progress, so the next gets its turn.
        if (picture)
            AcceptNextPicture();
    }
}

// Starts the next waiting picture, if NextPicture gives one. It is called after a picture is
// queued, withdrawn or ended, which keeps the queue moving without a timer.
void TTalkingForm::AcceptNextPicture()
{
    TFileMission* next = fileMissions_->NextPicture();
    if (!next)
        return;
    const std::string folder = Host().Client().Settings().GetReceivedFacesFolder();
    std::error_code ec;
    // The folder may not exist before the first picture. With an error code the call does not
    // throw.
    fs::create_directories(folder, ec);
    const std::string error = next->Accept(ReceiveTarget(folder, next->Offer().FileName), *fileAnswers_);
    if (!error.empty()) {
        LogMission(platform::LogLevel::Warning, "picture not received: " + error);
        // The failed mission is ended and swept before the method calls itself, so that
        // NextPicture does not return the same one again. With three pictures that all fail, it
        // runs three times and stops at the fourth call, which finds none.
        next->TransferError(error);
        SweepFileMissions();
        AcceptNextPicture();
    }
}

// Routes each transmitter event to OnFileMission. The handlers hold the mission's ID and a
// QPointer, not a mission pointer, so an event that arrives after the mission or the window is
// gone does nothing.
void TTalkingForm::HookFileTransfer(TPtoPFileTransmitter& t, const std::string& missionId)
{
    QPointer<TTalkingForm> self(this);
    auto on = [self, missionId](std::function<void(TFileMission&)> event) {
        if (self)
            self->OnFileMission(missionId, event);
    };
    t.OnAccepted = [on](TPtoPFileTransmitter&) { on([](TFileMission& m) { m.TransferAccepted(); }); };
    t.OnRefused = [on](TPtoPFileTransmitter&) { on([](TFileMission& m) { m.TransferRefused(); }); };
    t.OnCanceled = [on](TPtoPFileTransmitter&) { on([](TFileMission& m) { m.TransferCanceled(); }); };
    t.OnMovingFile = [on](TPtoPFileTransmitter&) { on([](TFileMission& m) { m.TransferMoving(); }); };
    t.OnCompleted = [on](TPtoPFileTransmitter& sender) {
        // Completion has two outcomes: the data may have arrived while moving it to its target
        // failed. Only an empty MoveError counts as completed; otherwise the mission gets the move
        // error.
        const std::string path = sender.FileName, moveError = sender.MoveError;
        on([path, moveError](TFileMission& m) {
            if (moveError.empty())
                m.TransferCompleted(path);
            else
                m.TransferError(moveError);
        });
    };
    t.OnProgress = [on](TFastStreamTransmitter&, int speed) { on([speed](TFileMission& m) { m.TransferProgress(speed); }); };
    t.OnError = [on](TFastStreamTransmitter&, const std::string& text) {
        on([text](TFileMission& m) { m.TransferError(text); });
    };
}

// Every transfer event passes through here: the mission is looked up, the event applied, and if
// that ended it the follow-up work is done. Events that leave the mission running, such as
// progress, return early.
void TTalkingForm::OnFileMission(const std::string& missionId, const std::function<void(TFileMission&)>& event)
{
    TFileMission* m = fileMissions_->Find(missionId);
    if (!m)
        return;
    event(*m);
    if (!m->Ended())
        return;
    const bool picture = m->IsPicture();
    if (picture && m->State() == TFileMission::TState::Completed) {
        // Must happen before the sweep, as the path still comes from the mission.
        LogMission(platform::LogLevel::Info, "face received: " + fs::path(m->ReceivedPath()).filename().string());
        FaceFileReceived(m->ReceivedPath());
    }
    if (!picture)
        LogMission(platform::LogLevel::Info, "file mission " + missionId + " " + FileMissionEndWord(m->State()));
    // Only ordinary files received from the peer are scanned; pictures and files sent from here
    // are not.
    if (!picture && m->Incoming() && m->State() == TFileMission::TState::Completed)
        StartVirusScan(m->ReceivedPath());
    // Out of the transmitter's event before it is freed.
    ui::AfterDueTimers(this, [this, picture] {
        // The lambda carries the flag instead of the mission, which this sweep destroys. The next
        // picture starts only after the ended one has been cleared away.
        SweepFileMissions();
        if (picture)
            AcceptNextPicture();
    });
}

// For paths not picked with the button: a file that cannot be offered is only logged.
void TTalkingForm::SendFiles(const std::vector<std::string>& paths) { SendFiles(paths, false); }

void TTalkingForm::SendFiles(const std::vector<std::string>& paths, bool chosen)
{
    if (FIsTeam)
        return;
    TTalvaneClient& client = Host().Client();
    if (!client.Session().Logined())
        return;
    const TChatSettings& s = Host().ChatSettings();
    for (const std::string& path : paths) {
        std::error_code ec;
        // Folders, missing paths and paths that cannot be read are skipped without a message, and
        // the rest of the list goes on.
        if (!fs::is_regular_file(path, ec))
            continue;
        std::shared_ptr<TPtoPFileTransmitter> t;
        try {
            t = client.Files().SendFileRequest(s.UseCacheDir, s.CacheDir, FLoginName, path, 0);
        } catch (const std::exception& e) {
            // A file chosen with the button says why under its own caption (the client's
            // own text); a dropped one is left out quietly.
            if (chosen) {
                InfoBox()(this, texts_.StrSendFileError.empty() ? "发送文件时出错" : texts_.StrSendFileError, e.what());
            } else {
                LogMission(platform::LogLevel::Info, std::string("a dropped file was not offered: ") + e.what());
            }
            // One failing file does not stop the others. Of three files where the second throws,
            // the first and third are still offered.
            continue;
        }
        if (!t)
            continue;
        TFileOffer offer;
        offer.Incoming = false;
        offer.FileName = path;
        // Key, size and preview are read from the transmitter here, and its events connected
        // below, before std::move hands it to the mission. After that t is empty.
        offer.FileKey = t->FileKey;
        offer.FileSize = t->Size();
        offer.PreviewFile = t->HasPreview ? t->PreviewFile : std::string();
        TFileMission& m = fileMissions_->Add(NextMissionTick(), offer, PeerShownName(), *missionView_,
            missionTexts_, FileIcons());
        HookFileTransfer(*t, m.MissionId());
        m.SetTransfer(std::make_unique<TTransmitterTransfer>(std::move(t)));
        m.ShowOffer();
        LogMission(platform::LogLevel::Info, "file offered to " + FLoginName + " as mission " + m.MissionId());
    }
}

void TTalkingForm::spbSendFileClick()
{
    QPointer<TTalkingForm> self(this);
    OpenDialog()(this, [self](const std::vector<std::string>& paths) {
        // The true marks the files as chosen, so a failure is shown in a box.
        if (self)
            self->SendFiles(paths, true);
    });
}

// The last step of every accepting path: the default folder, the save dialog and the replace
// question. It finds and checks the mission again, because time may have passed since the click.
void TTalkingForm::AcceptFileMission(const std::string& missionId, const std::string& target)
{
    // The offer may have gone while a dialog was up.
    TFileMission* m = fileMissions_->Find(missionId);
    // The Accepted check also covers two dialogs open for the same offer: the first answer starts
    // the transfer and the second does nothing.
    if (!m || !m->Incoming() || m->Accepted() || target.empty())
        return;
    TTalvaneClient& client = Host().Client();
    if (!client.Session().Logined())
        return;
    if (!client.Session().CanReceiveFile()) {
        Info(ClientTexts().StrRecvFileDisabled);
        return;
    }
    const std::string error = m->Accept(target, *fileAnswers_);
    if (!error.empty()) {
        const std::string caption = missionTexts_.StrError.empty() ? "错误" : missionTexts_.StrError;
        InfoBox()(this, caption, error);
    }
}

// Accepts without a dialog when the receive folder exists and has no file of that name. A missing
// folder leads to the save dialog, an existing file to a question.
void TTalkingForm::AcceptIntoDefaultFolder(const std::string& missionId)
{
    TFileMission* m = fileMissions_->Find(missionId);
    if (!m || !m->Incoming() || m->Accepted())
        return;
    const std::string folder = Host().ChatSettings().RecvFileDir;
    std::error_code ec;
    QPointer<TTalkingForm> self(this);
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        // The name comes from the peer, so it is cleaned before it is suggested.
        SaveDialog()(this, CleanFileName(m->Offer().FileName), [self, missionId](const std::string& path) {
            if (self)
                self->AcceptFileMission(missionId, path);
        });
        return;
    }
    const std::string target = ReceiveTarget(folder, m->Offer().FileName);
    // ReceiveTarget may give no path for the offered name; the offer then stays open and can still
    // be saved elsewhere.
    if (target.empty())
        return;
    // An existing file stays until the new one is complete: it is replaced only then.
    if (fs::exists(target, ec)) {
        QuestionBox()(this, missionTexts_.StrHint.empty() ? "提示" : missionTexts_.StrHint,
            missionTexts_["StrFileIsAtBestrow"], [self, missionId, target](bool ok) {
                // Answering no leaves the offer as it was, so the user can still pick another
                // place or decline.
                if (self && ok)
                    self->AcceptFileMission(missionId, target);
            });
        return;
    }
    AcceptFileMission(missionId, target);
}

// Does nothing when the mission has no received file or the file has since been moved or deleted.
// Showing the folder never asks; opening the file asks first when OpeningAsksFirst says so.
void TTalkingForm::OpenReceivedFile(const std::string& missionId, bool folder)
{
    const std::string path = fileMissions_->ReceivedFile(missionId);
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return;
    if (folder) {
        ui::ShowInFolder(QString::fromStdString(path));
        return;
    }
    if (!OpeningAsksFirst(path)) {
        ui::OpenLocalFile(QString::fromStdString(path));
        return;
    }
    // The answer needs only the path, which is copied, so no QPointer is needed and it works even
    // if the window has closed.
    QuestionBox()(this, missionTexts_.StrHint.empty() ? "提示" : missionTexts_.StrHint,
        missionTexts_["StrStraightOpenFileDanger"], [path](bool ok) {
            if (ok)
                ui::OpenLocalFile(QString::fromStdString(path));
        });
}

// Empty until someone assigns it. It is then called once for each scan that ends, with the file's
// path and the exit code, or -1 if the scanner crashed or did not start.
std::function<void(const std::string&, int)>& TTalkingForm::VirusScanDone()
{
    static std::function<void(const std::string&, int)> done;
    return done;
}

void TTalkingForm::StartVirusScan(const std::string& path)
{
    const TChatSettings& s = Host().ChatSettings();
    // The builder gets the file check as a function. It returns no command when there is nothing
    // to run, and the setting then decides whether that is worth a log line.
    const std::optional<TScanCommand> command = VirusScanCommandFor(s.ScanVirus, s.ScanVirusProgram, GetProgramFolder(),
        path, [](const std::string& program) {
            std::error_code ec;
            return fs::is_regular_file(program, ec);
        });
    if (!command) {
        if (s.ScanVirus)
            LogMission(platform::LogLevel::Info, "received file not scanned: no virus scanner at the set place");
        return;
    }
    // Started as a list, never through a shell; it belongs to the program, not the window,
    // so closing the window leaves the scan running. Its output goes nowhere.
    auto* scan = new QProcess(qApp);
    scan->setProgram(QString::fromStdString(command->Program));
    QStringList arguments;
    for (const std::string& a : command->Arguments)
        arguments << QString::fromStdString(a);
    scan->setArguments(arguments);
    // With the null device as input, a scanner that reads from it gets end of file at once instead
    // of waiting for an answer.
    scan->setStandardInputFile(QProcess::nullDevice());
    scan->setStandardOutputFile(QProcess::nullDevice());
    scan->setStandardErrorFile(QProcess::nullDevice());
    const std::string scanner = fs::path(command->Program).filename().string();
    // Shared, because end is copied into both connections and a plain bool would be a separate
    // flag in each copy. It keeps the log line, the callback and the deletion to one time per
    // scan.
    auto ended = std::make_shared<bool>(false);
    auto end = [scan, path, scanner, ended](int code, const std::string& how) {
        if (*ended)
            return;
        *ended = true;
        LogMission(code == 0 ? platform::LogLevel::Info : platform::LogLevel::Warning,
            "virus scanner " + scanner + " " + how + " on a received file");
        if (VirusScanDone())
            VirusScanDone()(path, code);
        // Deferred, since this runs inside a signal of the same process object.
        scan->deleteLater();
    };
    // A crash also ends up here: its errorOccurred is ignored below, and finished then reports
    // CrashExit, which becomes -1.
    QObject::connect(scan, &QProcess::finished, scan, [scan, end](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit)
            end(-1, "crashed");
        else
            end(code, "ended with " + std::to_string(code));
    });
    // Needed because QProcess does not emit finished when the program cannot start. Other errors
    // are left to the finished handler.
    QObject::connect(scan, &QProcess::errorOccurred, scan, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(-1, "could not start");
    });
    LogMission(platform::LogLevel::Info, "virus scanner " + scanner + " started on a received file");
    // Comes after both connections, since a failed start may be reported during this call.
    scan->start();
}

// Handles a click in the chat view. Web and mail addresses go to the system's opener; anything
// else is read as one of the program's own links, a word with a mission ID, and the word picks the
// action.
void TTalkingForm::ExecuteChatLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        ui::OpenAddress(url.toString());
        return;
    }
    const TChatLink link = ParseChatLink(url.toString().toStdString());
    const std::string& id = link.Parameter;
    // May be null: the ID can belong to an audio, video or remote session, or to a mission already
    // swept. The cases that use m check it first.
    TFileMission* m = fileMissions_->Find(id);
    switch (link.Word) {
    case TLinkWord::TFAccept:
        AcceptIntoDefaultFolder(id);
        return;
    case TLinkWord::TFSaveAs:
        // A block's links can be clicked after the mission has moved on, so its state is checked
        // here as well as in AcceptFileMission once the dialog answers.
        if (m && m->Incoming() && !m->Accepted()) {
            QPointer<TTalkingForm> self(this);
            SaveDialog()(this, CleanFileName(m->Offer().FileName), [self, id](const std::string& path) {
                if (self)
                    self->AcceptFileMission(id, path);
            });
        }
        return;
    case TLinkWord::TFDecline:
        // Only an offer from the peer that has not been accepted can be declined; a running
        // transfer is ended with TFStop.
        if (m && m->Incoming() && !m->Accepted()) {
            m->Decline(*fileAnswers_);
            SweepFileMissions();
        }
        return;
    case TLinkWord::TFCancel:
        // The counterpart of declining: withdraws a file offered from here, as long as the peer
        // has not accepted it.
        if (m && !m->Incoming() && !m->Accepted()) {
            m->Cancel();
            LogMission(platform::LogLevel::Info, "file mission " + id + " withdrawn");
            SweepFileMissions();
        }
        return;
    case TLinkWord::TFStop:
        // Works in both directions, for a transfer that was accepted and has not finished.
        if (m && m->Accepted() && !m->Finished()) {
            m->Stop();
            LogMission(platform::LogLevel::Info, "file mission " + id + " stopped here");
            SweepFileMissions();
        }
        return;
    case TLinkWord::OpenFile:
        OpenReceivedFile(id, false);
        return;
    case TLinkWord::OpenPath:
        OpenReceivedFile(id, true);
        return;
    case TLinkWord::AHCancel:
    case TLinkWord::AHAccept:
    case TLinkWord::AHDecline:
    case TLinkWord::AHStop:
        TalkLink(TTalkKind::Audio, link.Word, id);
        return;
    case TLinkWord::VHCancel:
    case TLinkWord::VHAccept:
    case TLinkWord::VHDecline:
    case TLinkWord::VHStop:
        TalkLink(TTalkKind::Video, link.Word, id);
        return;
    case TLinkWord::RCCancel:
    case TLinkWord::RCAccept:
    case TLinkWord::RCDecline:
    case TLinkWord::RCStop:
    case TLinkWord::RCSendAccept:
    case TLinkWord::RCSendDecline:
    case TLinkWord::RCControlCancel:
    case TLinkWord::RCControlAccept:
    case TLinkWord::RCControlDecline:
    case TLinkWord::RCControlReAccept:
    case TLinkWord::RCControlReDecline:
        RemoteLink(link.Word, id);
        return;
    default:
        // Sessions' links whose mission is gone, and anything else: nothing happens.
        LogMission(platform::LogLevel::Debug, "chat link without a mission: " + link.Link.substr(0, 60));
        return;
    }
}

} // namespace talvane::conversation
