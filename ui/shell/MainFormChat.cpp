// The main window's side of the chat windows: it hosts them, routes the client's chat events
// to them or to the unread queue, and keeps the history database open while logged in.
#include "ui/windows/messages/SMSFrm.h"
#include "ui/shell/MainFormChat.h"

#include "ui/shell/ContactPages.h"
#include "ui/shell/LoginPanel.h"
#include "ui/shell/MainFrm.h"
#include "ui/controls/TalvaneNotices.h"

#include "ui/conversation/logic/ChatFaces.h"
#include "ui/conversation/logic/PictureFaces.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "platform/Log.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientTeams.h"
#include "store/history/TalvaneDBHistory.h"
#include "core/users/TalvaneUser.h"
#include "core/common/TalvaneUtils.h"

#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "core/users/TalvaneClientUsers.h"

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::shell {

using talvane::TTalvaneClient;
using talvane::history::TTalvaneDBHistory;

namespace {

// The recent-messages tab keeps this many.
constexpr int kMaxRecentMessages = 30;

// Calls back when the widget it watches is shown.
class TOnShow : public QObject {
public:
    // The caller installs the filter itself. Being a child of the parent given here, the object is
    // deleted together with it.
    TOnShow(QObject* parent, std::function<void()> shown) : QObject(parent), shown_(std::move(shown)) { }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            shown_();
        // False passes the event on to the widget as usual. The callback has run by then, before
        // the widget handles its own Show.
        return false;
    }

private:
    std::function<void()> shown_;
};

void LogChat(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "shell", text);
}

} // namespace

// =========================================================================================
// The host
// =========================================================================================

TMainChatHost::TMainChatHost(TMainForm& form) : form_(form)
{
    // The order counts: the router is built on *windows_, the client's events are bound to the
    // finished router, and SettingsChanged at the end writes into router_->Settings.
    conversation::SetChatHost(this);
    windows_ = conversation::MakeRoutedChatWindows(*this);
    router_ = std::make_unique<conversation::TMessageRouter>(form_.unreadQueue_, silent_, *windows_);
    conversation::TMessageRouter& r = *router_;
    // Session, history and teams are looked up when a callback runs, not when it is set, so a
    // later login of another user needs no new binding.
    r.OwnLogin = [this] { return form_.client_->Session().LoginName(); };
    r.History = [this] { return History(); };
    // A team that is not found gives nullopt, which the router can tell apart from every real
    // alert type.
    r.TeamAlertType = [this](int32_t teamID) -> std::optional<uint8_t> {
        if (talvane::TTalvaneTeam* team = form_.client_->Teams().FindTeam(teamID))
            return team->AlertType;
        return std::nullopt;
    };
    r.FlashUser = [this](const std::string& login) { form_.SetUserItemFlash(login, true); };
    r.FlashTeam = [this](int32_t teamID) { form_.SetTeamItemFlash(teamID, true); };
    r.StartTrayFlash = [this] { form_.UnreadArrived(); };
    r.PlayMessageSound = [this] { talvane::PlaySoundFile(form_.settings_->HintAndSound.MessageSoundFile); };
    r.RefreshTeamItem = [this](int32_t teamID) {
        // The team row shows how many of its messages are kept silently.
        static const talvane::conversation::TUnreadQueue none;
        // An empty queue stands in for the main window's unread queue, so that only the messages
        // in silent_ are counted. The number is stored before the row is refreshed below, because
        // the row shows it.
        form_.contactPages_->SilentTeamMessages[teamID] = int(conversation::UnreadCount(none, silent_, teamID));
        if (talvane::TTalvaneTeam* team = form_.client_->Teams().FindTeam(teamID))
            form_.contactPages_->TalvaneClientTeamInfoReady(*team);
    };
    r.KnowSender = [this](const std::string& login) { form_.AddStranger(login); };
    r.NoteLatestContact = [this](const std::string& login) { form_.NoteLatestContact(login); };
    conversation::BindChatEvents(*form_.client_, r);
    SettingsChanged();
}

TMainChatHost::~TMainChatHost()
{
    // The loop walks a copy of the window list, since deleting a window may change the list that
    // TalkingForms() returns. Windows that belong to another host are left alone.
    for (conversation::TTalkingForm* window : std::vector<conversation::TTalkingForm*>(conversation::TalkingForms()))
        if (&window->Host() == this)
            delete window;
    // The client lives longer than this host, as ReleaseContactsAndChat shows. Its chat events are
    // emptied here, while router_ still exists; a handler left in place would call into a
    // destroyed router.
    TTalvaneClient& c = *form_.client_;
    c.Chat().OnReceivedMessage = nullptr;
    c.Chat().OnSendedMessage = nullptr;
    c.Chat().OnSendMessageFailed = nullptr;
    c.Teams().OnReceivedTeamMessage = nullptr;
    c.Teams().OnSendedTeamMessage = nullptr;
    c.Teams().OnSendTeamMessageFailed = nullptr;
    c.Chat().OnInputting = nullptr;
    c.Chat().OnShakeWindow = nullptr;
    c.Teams().OnDownloadTeamFace = nullptr;
    // If another host has registered itself in the meantime, its registration stays.
    if (conversation::ChatHost() == this)
        conversation::SetChatHost(nullptr);
}

// Copies the main window's settings into chat_ and the router, so a change in settings_ has no
// effect on them until this runs again. Values changed in chat_ and not yet carried back by
// SaveChatSettings are overwritten.
void TMainChatHost::SettingsChanged()
{
    const settings::TMainSettings& s = *form_.settings_;
    chat_.AutoSaveMessage = s.Safe.AutoSaveMessage;
    chat_.ShowHistoryInNewWindow = s.Safe.ShowHistoryInNewWindow;
    chat_.AllowURL = s.Safe.AllowURL;
    chat_.CtrlEnterSendMessage = s.Style.CtrlEnterSendMessage;
    chat_.TalkingFormAlwaysOnTop = s.Style.TalkingFormAlwaysOnTop;
    chat_.ShowGIFInTalkingForm = s.Style.ShowGIFInTalkingForm;
    chat_.PlaySoundOnGetMessage = s.HintAndSound.PlaySoundOnGetMessage;
    chat_.GetMessageSoundFile = s.HintAndSound.MessageSoundFile;
    chat_.FlashImageOnGetMessage = s.HintAndSound.FlashImageOnGetMessage;
    chat_.ShowShakeWindow = s.HintAndSound.ShowShakeWindow;
    chat_.InputFont = conversation::BlockFontOf(s.Input.InputFont);
    chat_.RecvFileDir = s.ReceiveFile.RecvFileDir;
    chat_.UseCacheDir = s.ReceiveFile.UseCacheDir;
    chat_.CacheDir = s.ReceiveFile.CacheDir;
    chat_.DontUseCacheFileOnBigFile = s.ReceiveFile.DontUseCacheFileOnBigFile;
    chat_.BigFileSize = s.ReceiveFile.Size;
    chat_.RecvFileSafeLevel = s.Safe.RecvFileSafeLevel;
    chat_.ScanVirus = s.ReceiveFile.ScanVirus;
    chat_.ScanVirusProgram = s.ReceiveFile.Program;
    const settings::TDefaultConfig& d = s.Default;
    // The configuration keeps width and height, while Geometry takes the right and bottom edges:
    // left 100 and width 500 give a right edge of 600. SaveChatSettings turns them back with
    // Width() and Height().
    chat_.Geometry = { d.TalkingFormLeft, d.TalkingFormTop, d.TalkingFormLeft + d.TalkingFormWidth,
        d.TalkingFormTop + d.TalkingFormHeight };
    // The four switches are passed by position, so they must stay in the order in which the
    // router's Settings declares them.
    router_->Settings = { chat_.AutoSaveMessage, chat_.FlashImageOnGetMessage, chat_.PlaySoundOnGetMessage,
        chat_.ShowShakeWindow };

    // Built-in faces are the head of the face list, in list order.
    builtIn_.clear();
    const settings::TFaceList& faces = s.Input.Faces;
    // The count from the settings is limited on both sides. With 5 faces in the list and a count
    // of 8, 5 are taken; a count of -1 becomes 0, since cast to size_t it would be huge and make
    // every face a built-in one.
    for (size_t i = 0; i < faces.Count() && i < size_t(std::max(s.Input.SystemFaceCount, 0)); ++i)
        builtIn_.push_back({ faces.At(i)->ShortCut, faces.At(i)->FileName });
}

// Brings back what the chat windows may have changed in chat_. The window geometry goes into the
// default configuration and is saved with or without a login; the send key, always-on-top and the
// input font follow only for a logged-in user.
void TMainChatHost::SaveChatSettings()
{
    settings::TMainSettings& s = *form_.settings_;
    settings::TDefaultConfig& d = s.Default;
    d.TalkingFormLeft = chat_.Geometry.Left;
    d.TalkingFormTop = chat_.Geometry.Top;
    d.TalkingFormWidth = chat_.Geometry.Width();
    d.TalkingFormHeight = chat_.Geometry.Height();
    form_.SaveDefaultConfig();
    // The per-user files exist only while logged in.
    if (!form_.client_->Session().Logined())
        return;
    try {
        // Each setter is called only when its value differs from the stored one. An exception from
        // one skips those after it, and is logged rather than passed to the caller.
        if (s.Style.CtrlEnterSendMessage != chat_.CtrlEnterSendMessage)
            s.SetCtrlEnterSendMessage(chat_.CtrlEnterSendMessage);
        if (s.Style.TalkingFormAlwaysOnTop != chat_.TalkingFormAlwaysOnTop)
            s.SetTalkingFormAlwaysOnTop(chat_.TalkingFormAlwaysOnTop);
        const talvane::TFontData font = conversation::FontDataOf(chat_.InputFont);
        if (!(s.Input.InputFont == font))
            s.SetInputFont(font);
    } catch (const std::exception& e) {
        LogChat(platform::LogLevel::Warning, std::string("saving the chat settings failed: ") + e.what());
    }
}

TTalvaneClient& TMainChatHost::Client() { return *form_.client_; }

// This queue belongs to the main window, whereas silent_ belongs to the host. The router is given
// both.
talvane::conversation::TUnreadQueue& TMainChatHost::UnreadQueue() { return form_.unreadQueue_; }

history::TTalvaneDBHistory* TMainChatHost::History()
{
    // Null stands both for no database and for one that is not open, so callers need a single
    // test. The object stays the main window's, and a pointer kept across a logout would refer to
    // a closed database.
    return form_.dbHistory_ && form_.dbHistory_->Active() ? form_.dbHistory_.get() : nullptr;
}

std::string TMainChatHost::FaceText(int faceIndex)
{
    // Indexes from kPictureFaceBase up are no positions in the face list, so they are sorted out
    // before the range check below, which could otherwise answer them with an empty text.
    if (faceIndex >= conversation::kPictureFaceBase)
        return conversation::ChatPictureFaces().Text(faceIndex);
    const settings::TFaceList& faces = form_.settings_->Input.Faces;
    if (faceIndex < 0 || size_t(faceIndex) >= faces.Count())
        return {};
    const settings::TFace& face = *faces.At(size_t(faceIndex));
    // The list holds the built-in faces first and the user's own after them. With a
    // SystemFaceCount of 90, index 89 gives its short cut and index 90 a tag made from its MD5
    // code. A code that IsFaceCode refuses gives an empty text.
    if (faceIndex < form_.settings_->Input.SystemFaceCount)
        return face.ShortCut;
    return settings::IsFaceCode(face.MD5Code) ? conversation::FaceTag(face.MD5Code) : std::string();
}

std::vector<conversation::IChatHost::TInputFace> TMainChatHost::InputFaces()
{
    std::vector<TInputFace> result;
    const settings::TFaceList& faces = form_.settings_->Input.Faces;
    // The number stored is the position in the whole face list, the one FaceText expects, not the
    // position in the result. If face 1 has no short cut, the result carries 0, 2, 3 and so on.
    for (size_t i = 0; i < faces.Count(); ++i)
        if (!faces.At(i)->ShortCut.empty())
            result.push_back({ int(i), faces.At(i)->ShortCut, faces.At(i)->FileName });
    return result;
}

std::string TMainChatHost::CustomFaceFile(std::string_view faceId) const
{
    const settings::TFaceList& faces = form_.settings_->Input.Faces;
    // The search starts behind the built-in faces, and the first match wins. A negative
    // SystemFaceCount is raised to 0 first; cast as it is, it would start past the end and find
    // nothing.
    for (size_t i = size_t(std::max(form_.settings_->Input.SystemFaceCount, 0)); i < faces.Count(); ++i)
        if (talvane::SameText(faces.At(i)->MD5Code, faceId))
            return faces.At(i)->FileName;
    return {};
}

std::string TMainChatHost::ReceivedFaceFile(std::string_view faceId) const
{
    return conversation::FindReceivedFaceFile(form_.client_->Settings().GetReceivedFacesFolder(), faceId);
}

std::string TMainChatHost::LanguageFile() { return form_.LanguageFile(); }

talvane::ui::TColor TMainChatHost::UIMainColor() { return form_.UIMainColor(); }

std::string TMainChatHost::SkinName() { return form_.DialogSkinName(); }

std::string TMainChatHost::MainText(const std::string& key) { return form_.texts_[key]; }

void TMainChatHost::StopUserItemFlash(const std::string& login) { form_.SetUserItemFlash(login, false); }

void TMainChatHost::StopTeamItemFlash(int32_t teamID) { form_.SetTeamItemFlash(teamID, false); }

void TMainChatHost::TeamInfoReady(int32_t teamID)
{
    // The silent count goes before the row is refreshed; the other way round the row would be
    // redrawn with the old number.
    form_.contactPages_->SilentTeamMessages.erase(teamID);
    if (talvane::TTalvaneTeam* team = form_.client_->Teams().FindTeam(teamID))
        form_.contactPages_->TalvaneClientTeamInfoReady(*team);
}

// Does not touch the list widget: the item joins recentWaiting_ and an update is requested, so
// that ShowRecentItems can add a whole batch at once. When 31 are waiting, the oldest is dropped.
void TMainChatHost::AddRecentMessageItem(bool outgoing, const std::string& login, const std::string& text,
    const std::string& name, talvane::TDateTime sendTime)
{
    const std::string when = conversation::HeaderTime(sendTime, talvane::NowAsDateTime());
    recentWaiting_.push_back({ outgoing, QString::fromStdString(when + " " + name + "\n" + text), QString::fromStdString(login) });
    // Only the newest stay in the list: older ones waiting would be taken out at once.
    if (recentWaiting_.size() > size_t(kMaxRecentMessages))
        recentWaiting_.erase(recentWaiting_.begin(), recentWaiting_.end() - kMaxRecentMessages);
    recentUpdate_.Request();
}

void TMainChatHost::ShowRecentItems()
{
    QListWidget* list = form_.recentMessages_;
    // The batch is taken before the list is tested, so items that arrive while there is no list
    // are dropped instead of piling up.
    std::vector<TRecentItem> items = std::move(recentWaiting_);
    recentWaiting_.clear();
    if (!list || items.empty())
        return;
    // The two pictures are read with the first batch and not again. A file that cannot be read
    // leaves a null icon, and rows of that direction go without a picture. Index 1 is outgoing and
    // 0 incoming, which is why r.Outgoing can serve as the index below.
    if (!recentPicturesRead_) {
        recentPicturesRead_ = true;
        const QString folder = QString::fromStdString(talvane::GetProgramFolder());
        for (int outgoing = 0; outgoing < 2; ++outgoing) {
            const QPixmap pixmap(folder + (outgoing ? "Images/SysMsg/Out.bmp" : "Images/SysMsg/In.bmp"));
            if (!pixmap.isNull())
                recentPictures_[outgoing] = QIcon(pixmap);
        }
    }
    // Repainting is held back while rows come and go, so that a batch costs one paint instead of
    // one for each row.
    list->setUpdatesEnabled(false);
    for (TRecentItem& r : items) {
        auto* item = new QListWidgetItem(r.Text);
        item->setData(Qt::UserRole, r.Login);
        item->setToolTip(r.Text);
        if (!recentPictures_[r.Outgoing].isNull())
            item->setIcon(recentPictures_[r.Outgoing]);
        list->addItem(item);
    }
    // Rows leave at the top, where the oldest are: 28 rows and 5 new ones make 33, so 3 go.
    // takeItem hands the item over to the caller, hence the delete.
    while (list->count() > kMaxRecentMessages)
        delete list->takeItem(0);
    list->setUpdatesEnabled(true);
    // Scrolling lays every row out at once: a hidden list does it when it is shown.
    if (list->isVisible())
        list->scrollToBottom();
    else
        recentScrollWaits_ = true;
}

void TMainChatHost::RecentListShown()
{
    if (!recentScrollWaits_ || !form_.recentMessages_)
        return;
    // Cleared so that one batch causes one scroll. Showing the list again without new messages
    // then leaves the user's scroll position as it was.
    recentScrollWaits_ = false;
    form_.recentMessages_->scrollToBottom();
}

std::vector<QAction*> TMainChatHost::PresenceActions()
{
    if (TLoginPanel* panel = form_.LoginPanelWidget())
        return panel->PresenceActions();
    return {};
}

void TMainChatHost::HideDockedMainForm()
{
    form_.ApplyRect(form_.docking_.SlideOut(form_.WindowRect(), form_.DockGeometry()));
}

// =========================================================================================
// The main window's part
// =========================================================================================

void TMainForm::CreateChatHost()
{
    // The recent-messages tab: the messages the chat windows showed, newest last; a double
    // click opens the peer's window.
    recentMessages_ = new QListWidget(tsNewMessages_);
    recentMessages_->setObjectName("lvNewMessages");
    recentMessages_->setWordWrap(true);
    recentMessages_->setTextElideMode(Qt::ElideRight);
    auto* box = new QVBoxLayout(tsNewMessages_);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(recentMessages_);
    // The test of chatHost_ is needed at both ends: the host is made further down, after the list,
    // and ReleaseContactsAndChat may reset it while the list still exists.
    recentMessages_->installEventFilter(new TOnShow(recentMessages_, [this] {
        if (chatHost_)
            chatHost_->RecentListShown();
    }));
    // The row's UserRole data is the peer's login, stored there by ShowRecentItems.
    connect(recentMessages_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item && Windows.OpenTalkingForm)
            Windows.OpenTalkingForm(item->data(Qt::UserRole).toString().toStdString());
    });
    // The host's constructor binds the events of client_ and reads settings_, so both must exist
    // before this line.
    chatHost_ = std::make_unique<TMainChatHost>(*this);
    // The tray, the read-message hot key and the contact rows open chat windows here; a
    // window takes its queued messages once its view is ready.
    Windows.OpenTalkingForm = [](const std::string& login) { conversation::OpenTalkingForm(login, true); };
    Windows.OpenTeamTalkingForm = [](int32_t teamID) { conversation::OpenTeamTalkingForm(teamID, true); };
    // Logout asks about open chat windows and then closes them.
    Session.OpenChatWindowCount = [] { return conversation::GetTalkingFormCount(); };
    Session.CloseAllChatWindows = [] { conversation::CloseAllTalkingForms(); };
    Session.CloseChatWindows = [] { conversation::CloseTalkingForms(); };
}

// Valid only from CreateChatHost until ReleaseContactsAndChat: this and the two accessors below
// dereference chatHost_ without a test.
conversation::IChatHost& TMainForm::ChatHost() { return *chatHost_; }

conversation::TMessageRouter& TMainForm::MessageRouter() { return chatHost_->Router(); }

talvane::conversation::TUnreadQueue& TMainForm::SilentTeamMessages() { return chatHost_->SilentTeamMessages(); }

// Finds the tray icon for a kind of unread message and keeps each in trayPictures_. Two sorts of
// key share that map: "head:" with hash and file type for a user's own picture, and the path below
// the program folder for the fixed ones.
QIcon TMainForm::UnreadTrayPicture(TTrayPicture picture) const
{
    std::string file;
    switch (picture) {
    case TTrayPicture::UserMessage:
        // The sender of the last entry in the queue gives the picture. The queue must not be empty
        // here, or Count() - 1 would name no entry. An unknown user, one without a picture or one
        // whose file cannot be read falls through to the default head.
        if (!unreadQueue_.Empty())
            if (talvane::TTalvaneUser* user = client_->Users().FindUser(unreadQueue_.KeyAt(unreadQueue_.Count() - 1));
                user && !user->HeadImageHashValue.empty()) {
                // With the hash in the key, a user who changes the picture gets a new key, and the
                // icon of the old picture is not shown for the new one.
                const std::string key = "head:" + user->HeadImageHashValue + ":" + std::to_string(user->HeadImageFileType);
                if (auto known = trayPictures_.find(key); known != trayPictures_.end())
                    return known->second;
                // The file name checks the file against its hash: asked once.
                const std::string headFile = user->GetHeadImageFileName();
                QImage head(QString::fromStdString(headFile));
                // Only a picture that loaded is cached, so a file that is not there yet is tried
                // again at the next call. The scaling keeps the proportions: 64 by 32 becomes 16
                // by 8.
                if (!headFile.empty() && !head.isNull())
                    return trayPictures_[key]
                        = QIcon(QPixmap::fromImage(head.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            }
        file = "Images/Small/DefaultHeadImage_16.bmp";
        break;
    case TTrayPicture::TeamMessage:
        file = "Images/Small/Team.bmp";
        break;
    case TTrayPicture::ShortMessage:
        file = "Images/Small/SMS.bmp";
        break;
    default:
        file = "Images/SysMsg/SystemMessage.bmp";
        break;
    }
    // try_emplace does the lookup and the insertion in one step, and fresh tells whether the icon
    // still has to be made. Each fixed file is therefore set up once, even if it does not exist.
    auto [at, fresh] = trayPictures_.try_emplace(file);
    if (fresh)
        at->second = QIcon(QString::fromStdString(talvane::GetProgramFolder() + file));
    return at->second;
}

void TMainForm::ApplyChatSettings()
{
    // The host's copy is renewed first, so that open windows find the new values when they are
    // told.
    chatHost_->SettingsChanged();
    conversation::ApplySendKeyToTalkingForms();
}

void TMainForm::ChatSessionChanged()
{
    if (!dbHistory_)
        return;
    // The history is the logged-in user's: opened at login, closed at logout.
    if (client_->Session().Logined()) {
        const std::string file = history::TTalvaneDBHistory::FileNameFor(client_->Session().LoginName());
        // A session change under the same login leaves an open history alone. It is opened when it
        // is not active or when the file name shows that another user has logged in.
        if (!dbHistory_->Active() || dbHistory_->FileName() != file) {
            LogChat(platform::LogLevel::Info, "logged in: " + client_->Session().LoginName());
            try {
                std::error_code ec;
                // With ec given, a folder that cannot be made does not throw here. An exception
                // from Open is logged and the session goes on; as long as the database is not
                // active, History() returns null.
                std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
                dbHistory_->Open(file, client_->Session().LoginName());
            } catch (const std::exception& e) {
                LogChat(platform::LogLevel::Warning, std::string("history not opened: ") + e.what());
            }
        }
    } else if (dbHistory_->Active()) {
        dbHistory_->Close();
    }
    // Windows of another account go; the others follow the connection.
    conversation::SetTalkingFormsConnected(LoggedInAndConnected(), client_->Session().IsAutoConnecting());
    windows::SetSMSFormsConnected(LoggedInAndConnected());
}

void TMainForm::ReleaseContactsAndChat()
{
    // The chat windows and the pages hold the client: both go before it does.
    chatHost_.reset();
    // The host had to go first because its callbacks use contactPages_ without a test. The pointer
    // is cleared afterwards because other code, such as the account windows' OperatorWebServer,
    // tests it before use.
    delete contactPages_;
    contactPages_ = nullptr;
    // Closed last, since chat windows deleted by the host's destructor can still reach the
    // database through History().
    if (dbHistory_)
        dbHistory_->Close();
}

} // namespace talvane::shell
