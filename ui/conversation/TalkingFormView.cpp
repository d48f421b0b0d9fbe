// The chat window's view: showing messages, notices and missions in it.
#include "ui/conversation/TalkingFrmParts.h"

namespace talvane::conversation {

// ---- showing and the view ----

void TTalkingForm::showEvent(QShowEvent* event)
{
    // The first show starts a chain that must run once: ViewReady prepares the page,
    // ShowInitialMessages reads the recent history if it is wanted, ShowUnread empties the queue,
    // and UnreadShown declares the window ready. Later shows, such as after a minimise, stop at
    // the shown_ check.
    ui::TTalvaneSkinForm::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    LoadLanguageBeforeShow();
    // The page may be ready before or after the first show. If it was ready earlier, ViewReady
    // returned because shown_ was still false, so it is called again here.
    if (WebBrowser->IsReady())
        ViewReady();
    PostHeaderRebuild();
}

void TTalkingForm::ViewReady()
{
    // Needs both the first show and a page, and runs once: ShowInitialMessages sets initialShown_,
    // which turns away later calls.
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
    // Runs after a failure as well: the shape then keeps its default values and the pane is loaded
    // with those.
    adPane_->SetPageColor(ui::TintColor(FormColor(), FWindowColor));
    adPane_->Load(shape);
    KeepToolBarRoom();
}

void TTalkingForm::ReloadAdvertisement()
{
    // Before the initial messages there is nothing to reload, as ViewReady loads the advertisement
    // itself.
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
    // True means the read has started and its callback will show the unread messages. When it is
    // off, unavailable or failed, they must be shown from here, or the window would never become
    // ready.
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
    // Remembers how far the queue reached when the read began. ShowRecentHistory passes the mark
    // back to get the keys of what came in since.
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
        // A failure here is only logged, because ShowUnread must follow in either case: it is the
        // way to UnreadShown, without which unreadLeft_ would stay set.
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
        // Takes the team's queued and silent messages out together; the queued ones are shown
        // first.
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
    // Stands outside the try block so that the window becomes ready even when showing a message
    // threw.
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
            // Looked up afresh for each chunk, as showing messages may change the queue and leave
            // an older pointer stale.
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
            // With 70 messages the chunks are 32, 32 and 6; the next pass finds the list empty and
            // removes the entry.
            const size_t n = std::min(kChunk, list->size());
            TNotReadMessages chunk(std::make_move_iterator(list->begin()), std::make_move_iterator(list->begin() + ptrdiff_t(n)));
            // The moved-from entries go before anything is shown, so a later look at the queue
            // cannot meet them.
            list->erase(list->begin(), list->begin() + ptrdiff_t(n));
            for (const TNotReadMessage& m : chunk)
                if (m.Message) {
                    ShowUserMessage(*m.Message, m.SendFailed);
                    unreadShown_ = true;
                }
            // The time is checked after a whole chunk, so every turn makes progress however short
            // the slice is.
            if (std::chrono::steady_clock::now() - start >= UnreadSlice()) {
                ui::AfterDueTimers(this, [this] { ShowUnreadSlice(); });
                return;
            }
        }
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("unread messages not all shown: ") + e.what());
    }
    // unreadShown_ is a member because the messages may have been shown over several turns; the
    // last one stops the flashing for all of them.
    if (unreadShown_)
        Host().StopUserItemFlash(FLoginName);
    UnreadShown();
}

void TTalkingForm::UnreadShown()
{
    // Cleared before the waiting shakes are shown, so the window already counts as ready. Three
    // waiting shakes give three notices and sounds, while each call sets the motion back to its
    // start.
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
    // An empty result adds no rules to the page and tells RecentHistoryArrived to go on with the
    // unread messages in the same turn.
    if (shown.empty())
        return false;
    WebBrowser->AppendBlock(HistoryRuleHtml());
    for (const history::TMessageSearchResult& row : shown) {
        std::string name = row.Sender;
        // A sender who is not in the user list, or whose shown name is blank, appears under the
        // login name.
        if (TTalvaneUser* user = client.Users().FindUser(row.Sender); user && !TrimBlanks(user->GetShowName()).empty())
            name = user->GetShowName();
        TBlockFont font = BlockFontFromText(row.Font);
        font.Color = 6842472;   // $686868: grey like the header
        // The rows are passed as system messages, which gives them the system header colour and
        // leaves out links and images.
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
    // The peer's colour applies only in a chat with one user, where FLoginName is the other side;
    // in a team window every message that is not a system one takes Me.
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
    // One tick serves the whole message, and the position tells apart two uses of the same face in
    // it.
    const platform::Tick tick = platform::GetTickCount64();
    TFaceHtml body = MessageTextToHtml(text, host.Faces(), options, [tick](std::string_view id, size_t position) {
        return WaitingFaces().NewElementId(id, tick, position);
    });
    block.BodyHtml = std::move(body.Html);
    // The block goes into the page before the faces are asked for, so the elements that wait for
    // them already exist.
    view.AppendBlock(MessageBlockHtml(block, NowAsDateTime()), scroll);
    // Faces nobody has yet: asked for once, from the server for a team, else from the peer.
    for (const std::string& id : WaitingFaces().AddWaiting(&view, body.Waiting)) {
        // Each request has its own try block, so one that fails does not hold up the remaining
        // faces.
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
    // A user with a shown name appears as name and login together, for example Support<desk1>;
    // otherwise the login stands alone.
    if (TTalvaneUser* sender = host.Client().Users().FindUser(message.Sender))
        if (!TrimBlanks(sender->GetShowName()).empty())
            shownName = sender->GetShowName() + "<" + message.Sender + ">";
    AppendMessageHtml(*WebBrowser, message.Sender, true, false, failed, message.SendDateTime, message.MessageStr,
        message.FontStr, shownName);
    const bool fromPeer = SameText(message.Sender, FLoginName);
    // A message from the peer ends the typing notice at once, without waiting for the timer.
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
    // The active window needs neither the taskbar's attention nor a sound.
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
    // The window comes forward at once, but notice, sound and motion wait, as the notice would
    // otherwise land ahead of the history and the unread messages.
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
    // The motion swings around this position and returns to it, so it is taken before the first
    // step.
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
    // Even steps go right and odd ones left, by less each time: +12, -11, +10 and so on down to 0.
    // The height is read afresh, so only the horizontal position is held.
    move(n % 2 ? shakeLeft_ - n : shakeLeft_ + n, y());
}

} // namespace talvane::conversation
