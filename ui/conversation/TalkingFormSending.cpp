// The chat window's sending, the links in its view, its history pane and its window events.
#include "ui/conversation/TalkingFrmParts.h"

namespace talvane::conversation {

// ---- sending ----

size_t TTalkingForm::GetMessageLength() const
{
    // Gathers the same text and face positions as btSendClick does, so the length shown and the
    // length judged start from the same input.
    std::vector<TInputPicture> pictures;
    for (const auto& f : RichEdInputer->GetFaces())
        pictures.push_back({f.FaceIndex, static_cast<size_t>(f.Position)});
    return WeightedInputLength(RichEdInputer->toPlainText().toStdU16String(), pictures,
        [this](int index) { return host_->FaceText(index); });
}

void TTalkingForm::Info(const std::string& text)
{
    // The caption comes from the language texts; a language without StrHint gets the built-in one,
    // so the box is never untitled.
    std::string caption = host_->MainText("StrHint");
    if (caption.empty())
        caption = "提示";
    InfoBox()(this, caption, text);
}

// Collects the facts, lets DecideSend judge them, and then acts on the verdict. What goes out is
// d.Text, the decision's own text, not the raw input.
void TTalkingForm::btSendClick()
{
    IChatHost& host = Host();
    TTalvaneClient& client = host.Client();
    TSendRequest request;
    // One tick serves both the decision and the mark after the send, so the next interval is
    // measured from the attempt and not from the end of the call.
    request.Now = platform::GetTickCount64();
    request.TeamWindow = FIsTeam;
    request.PeerKnown = FindPeer() != nullptr;
    request.PlainText = RichEdInputer->toPlainText().toStdU16String();
    for (const auto& f : RichEdInputer->GetFaces())
        request.Pictures.push_back({f.FaceIndex, static_cast<size_t>(f.Position)});
    const TSendDecision d = DecideSend(lastSend_, request, [&host](int index) { return host.FaceText(index); });
    switch (d.Verdict) {
    case TSendVerdict::TooFast:
        // Written into the conversation and not into a box; the input keeps its text.
        WebBrowser->AppendBlock(conversation::TooFastNoticeHtml(GetProgramFolder() + "Images/Info.png"));
        return;
    case TSendVerdict::NoPeer:
        return;
    // The input was a query about the connection, not a message: the answer goes to the state
    // label, nothing is sent, and the input is emptied.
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
    // Marked only after a call that did not throw, so a refused or failed send does not make the
    // next try count as too fast.
    lastSend_.Mark(request.Now);
    inChange_ = true;   // an emptied input after a send is no typing of the user's
    RichEdInputer->clear();
    inChange_ = false;
    RichEdInputer->setFocus();
}

// Describes how messages reach this peer. An unknown peer, a peer without a direct connection and
// any mode other than the two TCP ones are all shown as server transfer.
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
        // The closing parenthesis is added here, so the language text has to end inside an open
        // one. The incoming case is a full template filled by FormatText instead.
        lblState->setText(Q(texts_.StrServerTCPLocalTo + " " + where + ")"));
        break;
    default:
        lblState->setText(Q(texts_.StrServerTransfer));
        break;
    }
}

void TTalkingForm::RichEdInputerChange()
{
    // inChange_ marks changes made by the code itself, when btSendClick clears the input and
    // ReplaceTypedShortcuts inserts faces. Without it the replacement would call itself again
    // through the change signal.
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
    // No value means no notice is due; otherwise the value itself is what the peer is told. A
    // notice that fails is only logged, so typing is not interrupted.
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
                // find() returns a cursor with the match selected, which becomes the input's
                // selection for InsertFace. The next search starts from the cursor after the
                // insertion, so a shortcut typed twice takes two rounds and a third that finds
                // nothing.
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
    // Placed after the catch so that a failed insertion cannot leave the flag set, which would
    // make the window ignore all later typing.
    inChange_ = false;
}

void TTalkingForm::InsertFace(const std::string& fileName, int faceIndex)
{
    RichEdInputer->InsertFace(fileName, faceIndex);
}

void TTalkingForm::spbShakeWindowClick()
{
    TTalvaneUser* peer = FindPeer();
    // An unknown peer is passed as false with login state 0, so the decision never touches a null
    // user.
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
    // The window shakes here before the client is called, so a failed send is reported after the
    // shake and does not prevent it.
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
    // The button toggles the pane. The pointer is nulled with the delete because PlaceHistoryPane,
    // run on each move and resize, takes a non-null pointer as an open pane.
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
    // The pane is placed by hand beside the window, so it has to be hidden by hand when the window
    // is minimized or not visible.
    if (isMinimized() || !isVisible()) {
        FHistoryForm->hide();
        return;
    }
    const QRect frame = frameGeometry();
    const QRect area = screen() ? screen()->availableGeometry() : frame;
    // QRect's right() and bottom() name the last pixel inside, while the strip's rectangles end
    // one past it. A frame at left 100 and 600 wide has right() 699, passed as 700.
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
        // A second close while the question is open is ignored without stacking another box.
        if (closeAsked_)
            return;
        closeAsked_ = true;
        const bool mine = SameText(team->Creater, Host().Client().Session().LoginName());
        std::string caption = host_->MainText("StrHint");
        if (caption.empty())
            caption = "提示";
        // The answer arrives later through a callback, when the window may be gone; the guarded
        // pointer is tested before anything else is touched.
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
                // Set before close() so that the second closeEvent asks nothing. This runs even if
                // leaving the team failed: the failure is logged and the window still closes.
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
                // The sessions are ended while the window is still whole, before close() starts
                // the final pass through this handler.
                self->EndAllMissions();
                self->close();
            });
        return;
    }
    ui::TTalvaneSkinForm::closeEvent(event);
    // The base class may still refuse the close, so the window is reported closed only once the
    // event is accepted.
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
    // While shakeTimer_ runs, the history pane is not moved along with each change of position.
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
    // The base class handles the event first, so KeepToolBarRoom measures the layout after the
    // request has been dealt with.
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
    // Set only when it differs, because a new minimum can bring another LayoutRequest and with it
    // another call of this method.
    if (minimumWidth() != least)
        setMinimumWidth(least);
}

void TTalkingForm::FitTalkingArea(int height)
{
    // The two panes share the height left beside the splitter's handle: 500 with a handle of 6
    // leaves 494 to divide.
    const TTalkingAreaMinimums least = TalkingAreaMinimums(height - Splitter1->handleWidth());
    if (pnlDisplayer->minimumHeight() != least.Display)
        pnlDisplayer->setMinimumHeight(least.Display);
    if (pnlInputer->minimumHeight() != least.Input)
        pnlInputer->setMinimumHeight(least.Input);
}

void TTalkingForm::changeEvent(QEvent* event)
{
    ui::TTalvaneSkinForm::changeEvent(event);
    // Minimizing hides the history pane and restoring brings it back, through the checks in
    // PlaceHistoryPane.
    if (event->type() == QEvent::WindowStateChange)
        PlaceHistoryPane();
}

bool TTalkingForm::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the event. The resize cases below fall through instead, so the
    // watched widgets still get theirs.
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
            // If Ctrl+Enter sends, plain Enter falls through and breaks the line as usual. If
            // plain Enter sends, Ctrl+Enter reaches the branch below, which inserts the new
            // paragraph itself. Other modifiers are not looked at, so Shift+Enter counts as plain
            // Enter.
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
