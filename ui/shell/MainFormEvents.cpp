// The main window's side of what the server sends besides chat: system messages (paced,
// stored, listed on the event-log page and queued), custom messages that carry one, short
// messages from mobile phones and their results, the own user's settings from the server, and
// a peer's request for one of the user's faces (answered with the face's file from the user's
// face folders, nothing else) with the face pictures peers send back.
#include "ui/windows/messages/SMSFrm.h"
#include "ui/shell/MainFrm.h"

#include "ui/shell/MainFormChat.h"
#include "ui/shell/MainFormSteps.h"
#include "ui/controls/TalvaneNotices.h"

#include "ui/conversation/logic/ChatFaces.h"
#include "core/chat/HtmlEscape.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/WaitingFaces.h"

#include "platform/Tick.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/users/TalvaneUser.h"
#include "core/common/TalvaneUtils.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "core/users/TalvaneClientUsers.h"

#include <QAction>
#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QLocale>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::shell {

namespace fs = std::filesystem;

namespace {

// Most rows the event-log list keeps. AddSystemMessageItem drops from the top beyond it, so
// message 201 pushes out the first.
constexpr int kMaxEventLogItems = 200;

// Gives the extension with its dot and its letter case kept, or an empty string when the last path
// component has none.
std::string Extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name: in "/faces.d/abc" the dot is at 6 and
    // the slash at 8, so the result is empty, while "/faces/abc.JPG" gives ".JPG".
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot);
}

} // namespace

// Builds the event-log list and installs the handlers; settings_ is read only when an event comes.
// It has to run before BindOptionsWindows, which wraps the auto-response handler that is assigned
// outright here, and before BindMessageWindows, which connects to eventLog_.
void TMainForm::BindServiceEvents()
{
    // The event-log page: each system message of the session with the time it came.
    eventLog_ = new QListWidget(tsSysMsg_);
    eventLog_->setObjectName("lvSysMsg");
    eventLog_->setWordWrap(true);
    auto* box = new QVBoxLayout(tsSysMsg_);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(eventLog_);

    TSystemMessagePacer& pacer = systemMessages_;
    // Reads the same per-message counter that ShowNow raises below, so the pacer's own showings
    // are included in what it gets back.
    pacer.ShownToday = [this](uint32_t id) { return settings_->GetSystemMessageCounter(id); };
    // Without an open history database the message is not stored, and the call simply does
    // nothing.
    pacer.Store = [this](const talvane::TTalvaneSystemMessage& message) {
        if (dbHistory_ && dbHistory_->Active())
            Guarded("storing a system message", [&] { dbHistory_->AddSystemMessage(message); });
    };
    pacer.AddToEventLog = [this](const TSystemMessageRef& message) { AddSystemMessageItem(message); };
    pacer.ShowNow = [this](const TSystemMessageRef& message) {
        Guarded("counting a system message", [&] { settings_->IncSystemMessageCounter(message->MessageID); });
        ShowQueuedSystemMessage(*message);
    };
    pacer.Queue = [this](const TSystemMessageRef& message) { QueueSystemMessage(message); };
    timerForShowSystemMessage_.setInterval(1000);
    // A false from Tick stops the timer, so an idle session has none running; admit starts it
    // again when Received returns true.
    connect(&timerForShowSystemMessage_, &QTimer::timeout, this, [this] {
        if (!systemMessages_.Tick())
            timerForShowSystemMessage_.stop();
    });
    // The one way in for both server system messages and custom ones, so both get fresh settings
    // and the same pacing. The handlers below hold copies of this lambda.
    auto admit = [this](TSystemMessageRef message) {
        ApplySystemMessageSettings();
        LogShell(platform::LogLevel::Info, "system message " + std::to_string(message->MessageID) + " arrived");
        // The log line has to come before this, because the move leaves message empty. The
        // isActive check matters too: start() on a running QTimer begins its interval anew, so
        // messages arriving less than a second apart would keep putting the tick off.
        if (systemMessages_.Received(std::move(message)) && !timerForShowSystemMessage_.isActive())
            timerForShowSystemMessage_.start();
    };
    // The message arrives with a single owner and becomes shared here, since the event log and the
    // unread queue may both hold it. A null one is dropped.
    client_->Services().OnReceivedSystemMessage = [admit](TTalvaneClient&, std::unique_ptr<talvane::TTalvaneSystemMessage> message) {
        if (message)
            admit(TSystemMessageRef(std::move(message)));
    };
    client_->Services().OnReceivedCustomMessage = [this, admit](TTalvaneClient&, const std::string& content) {
        // The window may have no screen yet, and the primary one may be missing as well; a fixed
        // 268 by 158 area then stands in, so ReadCustomMessage still gets a size.
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize area = s ? s->availableGeometry().size() : QSize(268, 158);
        std::optional<TCustomSystemMessage> read
            = ReadCustomMessage(content, uint32_t(platform::GetTickCount64()), { area.width(), area.height() });
        if (!read) {
            LogShell(platform::LogLevel::Info, "a custom message of another kind left alone");
            return;
        }
        // Only the Message member is moved out, so Acknowledge can still be read below. The
        // message is admitted before the server gets its acknowledgement, and an empty Acknowledge
        // means none is sent.
        admit(std::make_shared<talvane::TTalvaneSystemMessage>(std::move(read->Message)));
        if (!read->Acknowledge.empty())
            Guarded("acknowledging a custom message", [&] { client_->Services().ExecuteDBProcedure("UpdateYdbz", read->Acknowledge); });
    };
    client_->Services().OnReceivedSMS = [this](TTalvaneClient&, const std::string& sender, const std::string& content,
                                 talvane::TDateTime sendTime) { ReceivedShortMessage(sender, content, sendTime); };

    // The own user's settings from the server.
    client_->Services().OnReceivedOfflineAutoResponseSet = [this](TTalvaneClient&, bool enabled, const std::string&) {
        // Only a checkable action can show a check, hence the order. setChecked emits toggled but
        // not triggered, so code connected to triggered does not take the server's value for a
        // click by the user.
        if (QAction* a = Action("actOfflieAutoResponse")) {
            a->setCheckable(true);
            a->setChecked(enabled);
        }
    };
    // The capture takes the earlier handler out before the assignment replaces it, which chains
    // the two; a plain assignment would cut off whoever bound first. It may be empty, so it is
    // tested before the call.
    client_->Users().OnUserExInformationChanged = [before = std::move(client_->Users().OnUserExInformationChanged)](
                                              TTalvaneClient& c, talvane::TTalvaneUser& user) {
        if (before)
            before(c, user);
        conversation::UpdateTalkingFormsUser(user);
        windows::UpdateSMSFormsUser(user.LoginName);
    };
    client_->Services().OnGetDBProcedureResult = [this, before = std::move(client_->Services().OnGetDBProcedureResult)](TTalvaneClient& c,
                                          const std::string& name, const std::string& argIn, const std::string& argOut) {
        if (before)
            before(c, name, argIn, argOut);
        // Results of all other procedures have had their turn in the earlier handler and need
        // nothing here. For this one, argIn is the text the server refused, and the box quotes it.
        if (name != "ChangeBaseInformationFailed")
            return;
        ui::ShowMessageBox(this, "错误", "个人信息更改失败：\"" + argIn + "\" 中含有非法字符", ui::TBoxIcon::Error);
    };

    // Faces between peers: a request for one of the user's, and the pictures that come back.
    client_->Services().OnPleaseSendFaceToMe = [this](TTalvaneClient&, const std::string& login, const std::string& faceId) {
        AnswerFaceRequest(login, faceId);
    };
    client_->Files().OnGettedSendFileRequest = [this, before = std::move(client_->Files().OnGettedSendFileRequest)](
                                           TTalvaneClient& c, const talvane::TSendFileRequestInfo& offer) {
        // A face for an open window joins that window's pictures, taken one at a time.
        if (offer.Kind == 1 && !conversation::FaceIdOfOfferedFile(offer.FileName).empty() && !conversation::FindTalkingForm(offer.LoginName)) {
            // The return keeps the earlier handler from answering the same offer a second time.
            // Offers of another kind, with a name that gives no face id, or from a peer whose chat
            // window is open go on to that handler.
            TakeOfferedFace(offer);
            return;
        }
        if (before)
            before(c, offer);
    };

    // The timer stops first, so no tick runs on a pacer that has just been emptied.
    teardown_.Add("system messages", [this] {
        timerForShowSystemMessage_.stop();
        systemMessages_.Clear();
        eventLog_->clear();
    });
}

// Copies the user's choices into the pacer. admit calls it for each arriving message, so a change
// made in the options counts from the next message on without any notification.
void TMainForm::ApplySystemMessageSettings()
{
    const talvane::settings::THintAndSoundConfig& h = settings_->HintAndSound;
    TSystemMessageSettings& s = systemMessages_.Settings;
    s.AlertType = h.SystemMessageAlertType;
    s.UseSelfPosition = h.UseSelfSystemMessageWindowPosition;
    s.Position = h.SystemMessagePosition;
    s.X = h.SystemMessageWindowX;
    s.Y = h.SystemMessageWindowY;
    s.Width = h.SystemMessageWindowWidth;
    s.Height = h.SystemMessageWindowHeight;
    s.AutoSaveMessage = settings_->Safe.AutoSaveMessage;
}

void TMainForm::AddSystemMessageItem(const TSystemMessageRef& message)
{
    // This is the local time of listing, not a time carried by the message.
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    auto* item = new QListWidgetItem(when + "\n" + Q(message->Title));
    // The double-click handler in BindMessageWindows reads this id back to find the message, so
    // role and type have to match there.
    item->setData(Qt::UserRole, QVariant::fromValue(qulonglong(message->MessageID)));
    item->setToolTip(Q(message->Title));
    // Loaded once, at the first message, and shared by all later rows.
    static const QIcon picture(Q(talvane::GetProgramFolder() + "Images/SysMsg/SystemMessage.bmp"));
    item->setIcon(picture);
    eventLog_->addItem(item);
    // takeItem hands the row over to the caller, so it has to be deleted here. The new row is the
    // last one and the limit is above zero, so item is still valid for the scroll below.
    while (eventLog_->count() > kMaxEventLogItems)
        delete eventLog_->takeItem(0);
    eventLog_->scrollToItem(item);
    // The list row holds only text and an id; this entry keeps the message itself, which a double
    // click needs to show it again.
    sessionSystemMessages_.AddEvent({ message->Title, message });
    LogShell(platform::LogLevel::Info, "event log: system message " + std::to_string(message->MessageID) + " listed");
}

// Puts the message among the unread items for the user to open later. It is added before
// UnreadArrived, so that call already finds it in the queue.
void TMainForm::QueueSystemMessage(const TSystemMessageRef& message)
{
    unreadQueue_.Add(conversation::SystemMessageKey(message->MessageID), message);
    LogShell(platform::LogLevel::Info, "system message " + std::to_string(message->MessageID) + " queued");
    UnreadArrived();
    if (settings_->HintAndSound.PlaySoundOnGetSystemMessage)
        talvane::PlaySoundFile(settings_->HintAndSound.SystemMessageSoundFile);
}

// Queues a short message under the friend whose mobile number fits the sender. The window opened
// by Windows.OpenSMSForm later collects it by its key prefix.
void TMainForm::ReceivedShortMessage(const std::string& sender, const std::string& content, double sendTime)
{
    std::vector<std::pair<std::string, std::string>> friends;
    const auto& list = client_->Contacts().Friends();
    for (size_t i = 0; i < list.Count(); ++i)
        if (const talvane::TTalvaneUser* user = list.At(i))
            friends.emplace_back(user->LoginName, user->Mobile);
    // An empty result means that no friend matched. The message is still queued, under a key made
    // from the empty login, and keeps the raw sender.
    const std::string from = ShortMessageFriend(sender, friends);
    unreadQueue_.Add(conversation::SMSMessageKey(from), conversation::TNotReadSMSMessage { sender, content, sendTime });
    LogShell(platform::LogLevel::Info, "short message queued" + (from.empty() ? std::string() : " from " + from));
    // Its window comes later: the tray tells of it.
    UnreadArrived();
    if (settings_->HintAndSound.PlaySoundOnGetMessage)
        talvane::PlaySoundFile(settings_->HintAndSound.MessageSoundFile);
}

// Offers the peer the picture behind one face id, looking first among the user's own faces and
// then among the received ones. A request that cannot be met gets no reply, only a log line at
// most.
void TMainForm::AnswerFaceRequest(const std::string& login, const std::string& faceId)
{
    // The id becomes part of a file name further down, so its form is checked before anything else
    // uses it.
    if (!talvane::IsFaceId(faceId) || !chatHost_)
        return;
    // Only a file inside one of the user's face folders goes, whatever the face list says.
    std::string file = conversation::FaceFileInFolder(client_->Settings().GetMyFacesFolder(), chatHost_->CustomFaceFile(faceId));
    if (file.empty())
        file = conversation::FaceFileInFolder(client_->Settings().GetReceivedFacesFolder(),
            conversation::FindReceivedFaceFile(client_->Settings().GetReceivedFacesFolder(), faceId));
    std::error_code ec;
    // The size is read with an error code so that a file which has vanished does not throw; it is
    // then ignored like one that is too large. A file of exactly kMaxFaceFileSize still goes.
    if (file.empty() || fs::file_size(file, ec) > uint64_t(conversation::kMaxFaceFileSize) || ec) {
        LogShell(platform::LogLevel::Info, "face request from " + login + " for a face not here: ignored");
        return;
    }
    Guarded("sending a face", [&] {
        // The peer knows the face by the name it arrives under, and takes only the picture
        // kinds faces travel as: any other (a PNG added through the automation) goes as JPEG.
        const bool travels = !conversation::FaceIdOfOfferedFile(faceId + Extension(file)).empty();
        // A file "a.png" asked for as face F is tried as "F.png"; if that is no name faces travel
        // under, the offer is named "F.JPG".
        const std::string name = faceId + (travels ? Extension(file) : std::string(".JPG"));
        std::string offered = file;
        // A file that already bears the right name is offered where it lies. Otherwise a copy is
        // made in FaceOffers, so the user's own file is never renamed or changed.
        if (fs::path(file).filename().string() != name) {
            const fs::path folder = fs::path(client_->Settings().GetUserFolder()) / "FaceOffers";
            fs::create_directories(folder);
            offered = (folder / name).string();
            if (travels) {
                // The same face may have been offered before, and without overwrite_existing the
                // copy left from then would make copy_file throw.
                fs::copy_file(file, offered, fs::copy_options::overwrite_existing);
            } else {
                const QImage picture(QString::fromStdString(file));
                // JPEG has no transparency, hence the conversion to RGB32. The size is checked
                // again because the new file can be larger than its source.
                if (picture.isNull() || !picture.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(offered), "JPG", 90)
                    || fs::file_size(offered, ec) > uint64_t(conversation::kMaxFaceFileSize) || ec) {
                    fs::remove(offered, ec);
                    LogShell(platform::LogLevel::Warning, "face " + faceId + " cannot go as a JPEG picture: not offered");
                    return;
                }
            }
        }
        const talvane::settings::TReceiveFileConfig& files = settings_->ReceiveFile;
        std::shared_ptr<talvane::TPtoPFileTransmitter> sending
            = client_->Files().SendFileRequest(files.UseCacheDir, files.CacheDir, login, offered, 1);
        if (!sending)
            return;
        // The transmitter is still running its own callback here, so Free waits for the next turn
        // of the event loop, and held keeps the object alive until then. With this as context, the
        // call is dropped if the window goes first.
        auto release = [this](talvane::TPtoPFileTransmitter& t) {
            QTimer::singleShot(0, this, [held = t.Self()] { held->Free(); });
        };
        sending->OnCompleted = release;
        sending->OnRefused = release;
        sending->OnCanceled = release;
        LogShell(platform::LogLevel::Info, "face " + faceId + " offered to " + login);
    });
}

// Answers a face offer from a peer without an open chat window. The caller has already made sure
// that the file name yields a face id.
void TMainForm::TakeOfferedFace(const talvane::TSendFileRequestInfo& offer)
{
    const std::string faceId = conversation::FaceIdOfOfferedFile(offer.FileName);
    const std::string target = client_->Settings().GetReceivedFacesFolder() + offer.FileName;
    std::error_code ec;
    // Only a face a chat view waits for, of a face's size; one already here is shown at once.
    const bool wanted = conversation::WaitingFaces().IsWaiting(faceId) && offer.FileSize > 0
        && offer.FileSize <= conversation::kMaxFaceFileSize && !fs::exists(target, ec);
    // A file already here makes wanted false, so the views get the picture at once and the
    // transfer is declined below.
    if (fs::exists(target, ec))
        conversation::FaceFileReceived(target);
    // The response goes out in both cases, with wanted telling yes or no, so the peer is not left
    // waiting on a declined offer.
    Guarded("answering a face offer", [&] {
        const talvane::settings::TReceiveFileConfig& files = settings_->ReceiveFile;
        std::shared_ptr<talvane::TPtoPFileTransmitter> receiving = client_->Files().PtoPFiles().SendResponse(files.UseCacheDir,
            files.CacheDir, offer.Kind, offer.LoginName, target, offer.FileKey, offer.FileSize, offer.TransmitterId, wanted);
        if (!wanted) {
            LogShell(platform::LogLevel::Info, "face offer from " + offer.LoginName + " declined: no window waits for it");
            return;
        }
        if (!receiving)
            return;
        receiving->OnCompleted = [this](talvane::TPtoPFileTransmitter& t) {
            // With a MoveError the file did not reach its place, so the chat views are not told;
            // the transmitter is freed all the same.
            if (t.MoveError.empty()) {
                LogShell(platform::LogLevel::Info, "face received: " + fs::path(t.FileName).filename().string());
                conversation::FaceFileReceived(t.FileName);
            }
            QTimer::singleShot(0, this, [held = t.Self()] { held->Free(); });
        };
        receiving->OnCanceled = [this](talvane::TPtoPFileTransmitter& t) {
            QTimer::singleShot(0, this, [held = t.Self()] { held->Free(); });
        };
        // Started last, so that both handlers are in place before the transfer can end.
        receiving->StartReceive();
    });
}

} // namespace talvane::shell
