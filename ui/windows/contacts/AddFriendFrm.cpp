/*
 * Builds and tracks the windows that send a friend request or ask to join a team.
 * ShowAddFriendForm and ShowJoinTeamForm search one shared registry for a window with the same
 * target, make one if there is none, fill its fields and call RefreshTexts, which chooses texts
 * and visible controls by isJoinTeam_ and byQuestion_. Send reads the same fields to choose the
 * request, and closes the window when the client raised no error. The constructor enters a window
 * in the registry; closeEvent and the destructor take it out.
 */
#include "ui/windows/contacts/AddFriendFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientTeams.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

// A local static, so the registry exists as soon as the first constructor adds its form.
ui::TOpenWindows<TAddFriendForm>& AddFriendRegistry()
{
    static ui::TOpenWindows<TAddFriendForm> forms("windows", "add-friend ");
    return forms;
}

void PlaceAddFriendForm(TAddFriendForm& form)
{
    std::optional<TPlaceRect> last;
    // The form being placed has already entered the registry in its constructor and must be
    // skipped, or it would be cascaded from itself. The loop runs to the end, so the last other
    // window counts; with none, last stays empty.
    for (TAddFriendForm* f : AddFriendRegistry())
        if (f != &form)
            last = TPlaceRect { f->x(), f->y(), f->width(), f->height() };
    const TPlaceRect r = CascadePlace(last, form.width(), form.height(), ContactWorkArea());
    form.move(r.Left, r.Top);
}

} // namespace

// These are the keys the form looks up through Text; a new lookup belongs in this list too.
std::vector<std::string> TAddFriendForm::TextKeys()
{
    return { "AddFriendFormCaption", "StrAddXXFriend", "AddTeamFormCaption", "StrAddJionTeam", "StrWriteQS" };
}

TAddFriendForm::TAddFriendForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("AddFriendForm"));
    // Qt frees the form after an accepted close, so a pointer returned by the Show functions must
    // not be used beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    AddFriendRegistry().Add(this);
    resize(385, 239);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    lbInformation = PlainLabel(QString(), pnlClient);
    lbInformation->setObjectName(QStringLiteral("lbInformation"));
    box->addWidget(lbInformation);
    lblQuestion = PlainLabel(QStringLiteral("您必须回答以下问题才能加其为好友！"), pnlClient);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setStyleSheet(QStringLiteral("color: #C00000;"));
    lblQuestion->hide();
    box->addWidget(lblQuestion);
    GroupBox1 = new QGroupBox(QStringLiteral(" 附加说明 "), pnlClient);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* group = new QVBoxLayout(GroupBox1);
    mmTag = new QPlainTextEdit(GroupBox1);
    mmTag->setObjectName(QStringLiteral("mmTag"));
    group->addWidget(mmTag);
    box->addWidget(GroupBox1, 1);
    auto* buttons = new QHBoxLayout();
    btSeeDetail = new ui::TTalvaneButton(QStringLiteral("查看资料"), pnlClient);
    btSeeDetail->setObjectName(QStringLiteral("btSeeDetail"));
    btSeeDetail->setFixedSize(75, 23);
    buttons->addWidget(btSeeDetail);
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btCancel = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(75, 23);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    connect(btOK, &QAbstractButton::clicked, this, &TAddFriendForm::Send);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    // Reads loginName_ at the moment of the click, so a window that was filled again opens the
    // current user.
    connect(btSeeDetail, &QAbstractButton::clicked, this, [this] { ShowUserInformation(loginName_); });
    SetCancelButton(btCancel);
    // The note keeps at most 200 bytes; what is typed beyond is cut when sent.
    connect(mmTag, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mmTag->toPlainText();
        // Counts UTF-16 units, not bytes: 150 Chinese characters pass here but take 450 bytes in
        // UTF-8, which is why Send still runs the text through AddFriendNote.
        if (text.size() > int(kAddFriendNoteBytes)) {
            // Without the blocker setPlainText would emit textChanged from inside this handler. It
            // also puts the cursor at the start, hence the move to the end.
            const QSignalBlocker block(mmTag);
            mmTag->setPlainText(text.left(int(kAddFriendNoteBytes)));
            mmTag->moveCursor(QTextCursor::End);
        }
    });
    // Stays last, when the controls exist that LoadLanguage and ApplySkinColor work on.
    TakeMainFormLook(*this);
}

// Covers a window that is deleted without a close event, for example along with its owner. After a
// normal close this is the second Remove for the same form.
TAddFriendForm::~TAddFriendForm()
{
    AddFriendRegistry().Remove(this);
}

void TAddFriendForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    // Asked after the base class has had its say: a window that refuses to close must stay
    // registered, or the next request would open a second one beside it.
    if (event->isAccepted())
        AddFriendRegistry().Remove(this);
}

std::string TAddFriendForm::Text(const char* key) const { return WindowText(languageFile_, "TAddFriendForm", key, ""); }

void TAddFriendForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // Before the label exists only the file name is kept; a later RefreshTexts reads the texts
    // from it.
    if (lbInformation)
        RefreshTexts();
}

void TAddFriendForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btOK, btCancel, btSeeDetail })
        b->ApplySkinColor(color);
}

// Expects the request's fields to be set and may run repeatedly, on reuse and after a change of
// language. It leaves mmTag alone, so a note being typed survives.
void TAddFriendForm::RefreshTexts()
{
    if (isJoinTeam_) {
        setWindowTitle(QString::fromStdString(Text("AddTeamFormCaption")));
        lbInformation->setText(QString::fromStdString(FillPercent(Text("StrAddJionTeam"), { teamName_, std::to_string(teamID_) })));
        // A join window has no login name whose details could be shown.
        btSeeDetail->hide();
        lblQuestion->hide();
        GroupBox1->setTitle(QStringLiteral(" 附加说明 "));
    } else {
        setWindowTitle(QString::fromStdString(Text("AddFriendFormCaption")));
        lbInformation->setText(QString::fromStdString(FillPercent(Text("StrAddXXFriend"), { showName_, loginName_ })));
        btSeeDetail->show();
        lblQuestion->setVisible(byQuestion_);
        if (byQuestion_)
            GroupBox1->setTitle(QString::fromStdString(QuestionCaption(question_)));
    }
    SetCustomCaption(windowTitle());
}

void TAddFriendForm::Send()
{
    const std::string note = AddFriendNote(mmTag->toPlainText().toStdString());
    // Comes before any call to the client, so a missing answer costs nothing and the window stays
    // for another try.
    if (CheckAddFriendNote(byQuestion_, note) == TAddFriendCheck::AnswerMissing) {
        ShowContactHint(this, Text("StrWriteQS"));
        return;
    }
    TTalvaneClient* client = ContactClient();
    try {
        // Thrown into the catch below, so a missing client ends like a refusal: the hint is shown
        // and the window stays.
        if (!client)
            throw ETalvaneError(ClientTexts().MustLogin);
        if (isJoinTeam_)
            client->Teams().SendJoinTeamRequest(teamID_, note);
        else
            client->Contacts().SendAddFriendRequest(loginName_, note, false);
    } catch (const std::exception& e) {
        // The client's refusal (not logged in, oneself, already a friend) is the user's to read.
        ShowContactHint(this, e.what());
        return;
    }
    close();
}

TAddFriendForm* ShowAddFriendForm(QWidget* owner, const std::string& loginName, const std::string& showName,
    const std::string& question, bool byQuestion)
{
    TAddFriendForm* form = nullptr;
    // Team windows are passed over first, because their loginName_ is never filled in.
    for (TAddFriendForm* f : AddFriendRegistry())
        if (!f->isJoinTeam_ && SameText(f->loginName_, loginName)) {
            form = f;
            break;
        }
    const bool created = !form;
    if (created)
        form = new TAddFriendForm(owner);
    form->byQuestion_ = byQuestion;
    form->isJoinTeam_ = false;
    form->loginName_ = loginName;
    form->showName_ = showName;
    form->question_ = question;
    // Only a new window is placed; one already open stays where the user has moved it.
    if (created)
        PlaceAddFriendForm(*form);
    // Runs after the fields are set and before Show, so a reused window does not come forward with
    // the previous texts.
    form->RefreshTexts();
    AddFriendRegistry().Show(*form);
    return form;
}

TAddFriendForm* ShowJoinTeamForm(QWidget* owner, int32_t teamID, const std::string& teamName)
{
    TAddFriendForm* form = nullptr;
    // Matched by ID and not by name, so a team that was renamed gets its open window back with the
    // new name.
    for (TAddFriendForm* f : AddFriendRegistry())
        if (f->isJoinTeam_ && f->teamID_ == teamID) {
            form = f;
            break;
        }
    const bool created = !form;
    if (created)
        form = new TAddFriendForm(owner);
    form->isJoinTeam_ = true;
    // Send hands this flag to the note check for teams as well, so it has to be off here.
    form->byQuestion_ = false;
    form->teamID_ = teamID;
    form->teamName_ = teamName;
    if (created)
        PlaceAddFriendForm(*form);
    form->RefreshTexts();
    AddFriendRegistry().Show(*form);
    return form;
}

std::vector<TAddFriendForm*> AddFriendForms() { return AddFriendRegistry().All(); }

void ApplyAddFriendFormsSkinColor(ui::TColor color) { AddFriendRegistry().ApplySkinColor(color); }

void SetAddFriendFormsSkinName(const std::string& skinName) { AddFriendRegistry().SetSkinName(skinName); }

void CloseAllAddFriendForms() { AddFriendRegistry().DeleteAll(); }

} // namespace talvane::windows
