/*
 * Shows an incoming friend request or a request to join a team and sends back the user's decision.
 * ShowAddFriendRequest and ShowJoinTeamRequest find a window in the shared registry or make one,
 * collect the note in tag_, set the other fields and call RefreshTexts. The radio buttons lead to
 * ChoiceChanged, which enables the reason box and the add-back box to suit; Answer reads these
 * controls and closes the window when the client raised no error. isJoinTeam_ decides which texts
 * appear and which part of the client is called.
 */
#include "ui/windows/contacts/AddFriendRequestFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientTeams.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

// The constructor adds to this list, closeEvent and the destructor take away, and the functions at
// the end of the file work on what is left: the windows still open.
ui::TOpenWindows<TAddFriendRequestForm>& RequestRegistry()
{
    static ui::TOpenWindows<TAddFriendRequestForm> forms("windows", "request ");
    return forms;
}

// The caption is decoded as UTF-8 because it holds Chinese text; the object name is plain ASCII.
// The constructor narrows two of the buttons afterwards.
ui::TTalvaneButton* RequestButton(const char* name, const char* caption, QWidget* parent)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(88, 23);
    return b;
}

void PlaceRequestForm(TAddFriendRequestForm& form)
{
    std::optional<TPlaceRect> last;
    // Skips the form itself, which its constructor has already registered, and keeps the last
    // other window as the start of the cascade. For the first window last stays empty.
    for (TAddFriendRequestForm* f : RequestRegistry())
        if (f != &form)
            last = TPlaceRect { f->x(), f->y(), f->width(), f->height() };
    const TPlaceRect r = CascadePlace(last, form.width(), form.height(), ContactWorkArea());
    form.move(r.Left, r.Top);
}

} // namespace

// Holds the keys looked up through Text. "StrNothing" is not among them, since RefreshTexts takes
// it from the main form's texts.
std::vector<std::string> TAddFriendRequestForm::TextKeys()
{
    return { "AddFriendRequestFormCaption", "StrReAddYouOfFriend", "ReAddTeamJionTeam", "StrReAddTeamJionTeam" };
}

TAddFriendRequestForm::TAddFriendRequestForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("AddFriendRequestForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    RequestRegistry().Add(this);
    resize(410, 303);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    lbInformation = PlainLabel(QString(), pnlClient);
    lbInformation->setObjectName(QStringLiteral("lbInformation"));
    lbInformation->setWordWrap(true);
    box->addWidget(lbInformation);
    box->addWidget(new QLabel(QStringLiteral("附加说明:"), pnlClient));
    mmTag = new QPlainTextEdit(pnlClient);
    mmTag->setObjectName(QStringLiteral("mmTag"));
    mmTag->setReadOnly(true);
    ui::ShowReadOnly(mmTag);
    box->addWidget(mmTag, 1);
    rbAccept = new QRadioButton(QStringLiteral("接受请求"), pnlClient);
    rbAccept->setObjectName(QStringLiteral("rbAccept"));
    // Checked before the signals are connected, so ChoiceChanged does not run for it; that is why
    // edRefuse is disabled by hand further down.
    rbAccept->setChecked(true);
    box->addWidget(rbAccept);
    cbAddToFriendList = new QCheckBox(QStringLiteral("同时将对方添加至我的好友列表中"), pnlClient);
    cbAddToFriendList->setObjectName(QStringLiteral("cbAddToFriendList"));
    cbAddToFriendList->setChecked(true);
    auto* addBack = new QHBoxLayout();
    addBack->addSpacing(18);
    addBack->addWidget(cbAddToFriendList);
    box->addLayout(addBack);
    auto* refuse = new QHBoxLayout();
    // Has the same parent as rbAccept, and Qt makes sibling radio buttons exclusive, so checking
    // one unchecks the other.
    rbRefuse = new QRadioButton(QStringLiteral("拒绝，理由:"), pnlClient);
    rbRefuse->setObjectName(QStringLiteral("rbRefuse"));
    edRefuse = new QLineEdit(pnlClient);
    edRefuse->setObjectName(QStringLiteral("edRefuse"));
    edRefuse->setMaxLength(int(kRefuseReasonBytes));
    edRefuse->setEnabled(false);
    refuse->addWidget(rbRefuse);
    refuse->addWidget(edRefuse, 1);
    box->addLayout(refuse);
    auto* buttons = new QHBoxLayout();
    btSeeDetail = RequestButton("btSeeDetail", "查看对方资料", pnlClient);
    btOK = RequestButton("btOK", "确定", pnlClient);
    btCancel = RequestButton("btCancel", "取消", pnlClient);
    btOK->setFixedWidth(75);
    btCancel->setFixedWidth(75);
    buttons->addWidget(btSeeDetail);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    // A switch toggles both buttons and so runs ChoiceChanged twice. The slot works from the
    // current state of rbAccept, so the repeat does no harm.
    connect(rbAccept, &QRadioButton::toggled, this, &TAddFriendRequestForm::ChoiceChanged);
    connect(rbRefuse, &QRadioButton::toggled, this, &TAddFriendRequestForm::ChoiceChanged);
    connect(btOK, &QAbstractButton::clicked, this, &TAddFriendRequestForm::Answer);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btSeeDetail, &QAbstractButton::clicked, this, [this] { ShowUserInformation(loginName_); });
    SetCancelButton(btCancel);
    // Has to follow the creation of the controls: LoadLanguage guards only against a missing
    // lbInformation, yet its RefreshTexts also uses the radio button, the check box and the note
    // box.
    TakeMainFormLook(*this);
}

// Needed for forms deleted without a close event, as CloseJoinTeamRequestForms does; otherwise the
// registry would keep a dangling pointer.
TAddFriendRequestForm::~TAddFriendRequestForm()
{
    RequestRegistry().Remove(this);
}

void TAddFriendRequestForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    // A closed form is freed a little later, so it leaves the registry at once and a request
    // arriving in between gets a new window. If the close was refused, the form stays listed.
    if (event->isAccepted())
        RequestRegistry().Remove(this);
}

std::string TAddFriendRequestForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TAddFriendRequestForm", key, "");
}

void TAddFriendRequestForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // The friend caption is set even when the label does not exist yet; for a team window
    // RefreshTexts replaces it.
    setWindowTitle(QString::fromStdString(Text("AddFriendRequestFormCaption")));
    SetCustomCaption(windowTitle());
    if (lbInformation)
        RefreshTexts();
}

void TAddFriendRequestForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Without the panel there are no buttons to colour either.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btSeeDetail, btOK, btCancel })
        b->ApplySkinColor(color);
}

// Looks in the live friend list at each call, so the answer can change while the window is open.
// Without a client it is false.
bool TAddFriendRequestForm::RequesterIsFriend() const
{
    TTalvaneClient* client = ContactClient();
    return client && client->Contacts().Friends().Contains(loginName_);
}

// Needs the request's fields and tag_ to be set. A friend window also gets its add-back tick set
// anew, so a tick the user changed does not outlast a repeated request or a change of language.
void TAddFriendRequestForm::RefreshTexts()
{
    if (isJoinTeam_) {
        setWindowTitle(QString::fromStdString(Text("ReAddTeamJionTeam")));
        // For login "ann", team "Chess" and ID 12 the line reads "ann", the language text, then
        // "Chess<12>".
        lbInformation->setText(QString::fromStdString(
            loginName_ + " " + Text("StrReAddTeamJionTeam") + " " + teamName_ + "<" + std::to_string(teamID_) + ">"));
        btSeeDetail->hide();
        cbAddToFriendList->hide();
    } else {
        setWindowTitle(QString::fromStdString(Text("AddFriendRequestFormCaption")));
        lbInformation->setText(QString::fromStdString(loginName_ + " " + Text("StrReAddYouOfFriend")));
        btSeeDetail->show();
        cbAddToFriendList->show();
        const TAddBackBox addBack = AddBackBox(RequesterIsFriend(), rbAccept->isChecked());
        cbAddToFriendList->setChecked(addBack.Ticked);
        cbAddToFriendList->setEnabled(addBack.Enabled);
    }
    SetCustomCaption(windowTitle());
    // The result is stored back in tag_, so a later AppendRequestNote continues from the note as
    // it was shown.
    tag_ = ShownRequestNote(tag_, MainFormText("StrNothing", "无"));
    mmTag->setPlainText(QString::fromStdString(tag_));
}

void TAddFriendRequestForm::ChoiceChanged()
{
    const bool accepting = rbAccept->isChecked();
    edRefuse->setEnabled(!accepting);
    // Takes over only Enabled and not Ticked, so switching to refuse and back keeps the user's own
    // choice.
    if (!isJoinTeam_)
        cbAddToFriendList->setEnabled(AddBackBox(RequesterIsFriend(), accepting).Enabled);
}

void TAddFriendRequestForm::Answer()
{
    const bool accepted = rbAccept->isChecked();
    const std::string reason = RequestAnswerText(accepted, edRefuse->text().toStdString());
    TTalvaneClient* client = ContactClient();
    try {
        // Reuses the catch below, so a missing client is reported like a refusal and the choices
        // stay on screen.
        if (!client)
            throw ETalvaneError(ClientTexts().MustLogin);
        if (isJoinTeam_) {
            client->Teams().SendJoinTeamResponse(teamID_, loginName_, reason, accepted);
        } else {
            client->Contacts().SendAddFriendResponse(loginName_, reason, accepted);
            // The tick alone does not count: tick and enabled state are set separately, so the box
            // can be ticked but grey, and then no request goes out. The user's own request follows
            // the response and carries no note.
            if (cbAddToFriendList->isChecked() && cbAddToFriendList->isEnabled())
                client->Contacts().SendAddFriendRequest(loginName_, std::string(), true);
        }
    } catch (const std::exception& e) {
        // The client's refusal (not logged in, not a manager) is the user's to read.
        ShowContactHint(this, e.what());
        return;
    }
    // Not reached after an exception, so the window is still there for another try.
    close();
}

// A repeated request from the same login adds its note to the open window instead of opening
// another. Join windows are passed over, although they hold a login name too.
TAddFriendRequestForm* ShowAddFriendRequest(QWidget* owner, const std::string& loginName, const std::string& tag)
{
    TAddFriendRequestForm* form = nullptr;
    for (TAddFriendRequestForm* f : RequestRegistry())
        if (!f->isJoinTeam_ && SameText(f->loginName_, loginName)) {
            form = f;
            break;
        }
    if (form) {
        form->tag_ = AppendRequestNote(form->tag_, tag);
    } else {
        form = new TAddFriendRequestForm(owner);
        form->tag_ = tag;
        // Done for a new form only, so a repeated request does not move a window the user has
        // placed.
        PlaceRequestForm(*form);
    }
    form->isJoinTeam_ = false;
    form->loginName_ = loginName;
    // Comes after the fields, because it builds the sentence from loginName_ and asks the friend
    // list about that name.
    form->RefreshTexts();
    RequestRegistry().Show(*form);
    return form;
}

TAddFriendRequestForm* ShowJoinTeamRequest(QWidget* owner, int32_t teamID, const std::string& teamName,
    const std::string& tag, const std::string& loginName)
{
    TAddFriendRequestForm* form = nullptr;
    for (TAddFriendRequestForm* f : RequestRegistry())
        if (f->isJoinTeam_ && f->teamID_ == teamID) {
            form = f;
            break;
        }
    if (form) {
        form->tag_ = AppendRequestNote(form->tag_, tag);
    } else {
        form = new TAddFriendRequestForm(owner);
        form->tag_ = tag;
        PlaceRequestForm(*form);
    }
    // RefreshTexts and Answer branch on this flag, so it is set before the window is refreshed and
    // shown.
    form->isJoinTeam_ = true;
    form->teamID_ = teamID;
    form->teamName_ = teamName;
    form->loginName_ = loginName;
    form->RefreshTexts();
    RequestRegistry().Show(*form);
    return form;
}

void CloseJoinTeamRequestForms(int32_t teamID)
{
    // Works on a copy, because each delete runs the destructor, which removes the form from the
    // registry and would upset a loop over the registry itself. Forms already closed have left the
    // list and are not touched.
    const std::vector<TAddFriendRequestForm*> forms = RequestRegistry().All();
    for (TAddFriendRequestForm* f : forms)
        if (f->IsJoinTeam() && f->TeamID() == teamID)
            delete f;
}

std::vector<TAddFriendRequestForm*> AddFriendRequestForms() { return RequestRegistry().All(); }

void ApplyAddFriendRequestFormsSkinColor(ui::TColor color) { RequestRegistry().ApplySkinColor(color); }

void SetAddFriendRequestFormsSkinName(const std::string& skinName) { RequestRegistry().SetSkinName(skinName); }

void CloseAllAddFriendRequestForms() { RequestRegistry().DeleteAll(); }

} // namespace talvane::windows
