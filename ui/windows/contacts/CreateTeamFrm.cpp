/*
 * Runs the wizard that creates a team: name, basic details, members, then a page that waits for
 * the outcome. Next checks the current page and moves on; leaving the members page sends the
 * request through the client, and the outcome arrives later through CreateTeamResult or, failing
 * that, AnswerTimedOut. ShowPage switches pages and UpdatePage sets the buttons, the picker and
 * the texts to match. At most one window is registered at a time, and it occupies the client's
 * result callback until Unhook releases both.
 */
#include "ui/windows/contacts/CreateTeamFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneTeams.h"
#include "core/contacts/TalvaneLists.h"
#include "core/users/TalvaneUser.h"
#include "core/users/TalvaneClientUsers.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"
#include "ui/windows/contacts/logic/TeamWindowRules.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

// Returns a reference to the stored pointer, so ShowCreateTeamForm can fill it and Unhook can
// clear it through the same function.
TCreateTeamForm*& TheCreateTeamForm()
{
    static TCreateTeamForm* form = nullptr;
    return form;
}

QString CreateTeamQ(const std::string& s) { return QString::fromStdString(s); }

// A memo that keeps at most max characters.
void LimitCreateTeamMemo(QPlainTextEdit* memo, int max)
{
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, max] {
        const QString text = memo->toPlainText();
        // Setting the text raises textChanged again, but the second pass finds exactly max
        // characters and stops: 300 pasted into a memo of 255 are cut once.
        if (text.size() > max)
            memo->setPlainText(text.left(max));
    });
}

} // namespace

TSelUserForm* TCreateTeamForm::Picker() const { return picker_; }

std::vector<std::string> TCreateTeamForm::TextKeys()
{
    return { "CreateTeamFormCaption", "StrSucceedCreateTeam", "StrUnSucceedCreateTeam", "StrAddedNUser",
        "StrCreadtingTeamPlaseWait", "StrClose", "StrNext", "StrBTYes", "StrPlaseWriteTeamName",
        "StrTeamManCountCannouExceed", "StrUnSucceedCreateTeamWaitTimeOut" };
}

// The order in which the pages are added is their number, and ShowPage, UpdatePage and Next all
// depend on it: 0 name, 1 details, 2 members, 3 outcome.
TCreateTeamForm::TCreateTeamForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("CreateTeamForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    resize(488, 350);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8), 6);
    lblState = PlainLabel(QString(), pnlClient);
    lblState->setObjectName(QStringLiteral("lblState"));
    QFont bold = lblState->font();
    bold.setBold(true);
    lblState->setFont(bold);
    box->addWidget(lblState);
    PageControl = new QStackedWidget(pnlClient);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    box->addWidget(PageControl, 1);
    // Indexed by page number in ShowPage, so the entries must stay in the order of the pages added
    // below.
    pageCaptions_ = { QStringLiteral("输入Ostrelo群名称"), QStringLiteral("输入群基本信息"), QStringLiteral("选择群组成员"),
        QStringLiteral("Ostrelo群组创建中...") };

    auto* tsTeamCaption = new QWidget(PageControl);
    tsTeamCaption->setObjectName(QStringLiteral("tsTeamCaption"));
    auto* captionPage = new QVBoxLayout(tsTeamCaption);
    auto* lbCaption = new QLabel(QStringLiteral("群名称:"), tsTeamCaption);
    lbCaption->setObjectName(QStringLiteral("lbTeamCaption"));
    edTeamCaption = new QLineEdit(tsTeamCaption);
    edTeamCaption->setObjectName(QStringLiteral("edTeamCaption"));
    edTeamCaption->setMaxLength(50);
    auto* lbExample = new QLabel(QStringLiteral("例如：高三（2）班同学录"), tsTeamCaption);
    lbExample->setObjectName(QStringLiteral("lbExample"));
    captionPage->addWidget(lbCaption);
    captionPage->addWidget(edTeamCaption);
    captionPage->addWidget(lbExample);
    captionPage->addStretch(1);
    PageControl->addWidget(tsTeamCaption);

    auto* tsTeamInfo = new QWidget(PageControl);
    tsTeamInfo->setObjectName(QStringLiteral("tsTeamInfo"));
    auto* info = new QFormLayout(tsTeamInfo);
    edTeamCreater = new QLineEdit(tsTeamInfo);
    edTeamCreater->setObjectName(QStringLiteral("edTeamCreater"));
    // Display only; Next fills it with the own login when the name page is left.
    edTeamCreater->setEnabled(false);
    cbValidate = new QComboBox(tsTeamInfo);
    cbValidate->setObjectName(QStringLiteral("cbValidate"));
    // The position is the value sent to the client: 0 lets anyone join, 1 asks for verification, 2
    // lets nobody in. Reordering the entries would change what is requested.
    cbValidate->addItems({ QStringLiteral("任何人都可以直接加入该群"), QStringLiteral("需要通过身份验证才能加入该群"),
        QStringLiteral("任何人都不能加入该群") });
    mmTeamCallBoard = new QPlainTextEdit(tsTeamInfo);
    mmTeamCallBoard->setObjectName(QStringLiteral("mmTeamCallBoard"));
    LimitCreateTeamMemo(mmTeamCallBoard, 255);
    mmTeamIntro = new QPlainTextEdit(tsTeamInfo);
    mmTeamIntro->setObjectName(QStringLiteral("mmTeamIntro"));
    LimitCreateTeamMemo(mmTeamIntro, 255);
    info->addRow(QStringLiteral("创建人:"), edTeamCreater);
    info->addRow(QStringLiteral("身份验证:"), cbValidate);
    info->addRow(QStringLiteral("群公告:"), mmTeamCallBoard);
    info->addRow(QStringLiteral("群简介:"), mmTeamIntro);
    PageControl->addWidget(tsTeamInfo);

    auto* tsTeamMembers = new QWidget(PageControl);
    tsTeamMembers->setObjectName(QStringLiteral("tsTeamMembers"));
    auto* membersPage = new QVBoxLayout(tsTeamMembers);
    membersPage->setContentsMargins(0, 0, 0, 0);
    lvTeamMembers = new QTreeWidget(tsTeamMembers);
    lvTeamMembers->setObjectName(QStringLiteral("lvTeamMembers"));
    lvTeamMembers->setRootIsDecorated(false);
    lvTeamMembers->setColumnCount(3);
    lvTeamMembers->setHeaderLabels({ QStringLiteral("登录名"), QStringLiteral("呢称"), QStringLiteral("个性签名") });
    lvTeamMembers->setColumnWidth(0, 100);
    lvTeamMembers->setColumnWidth(1, 138);
    lvTeamMembers->setColumnWidth(2, 180);
    lvTeamMembers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    membersPage->addWidget(lvTeamMembers);
    PageControl->addWidget(tsTeamMembers);

    auto* tsCreatingTeam = new QWidget(PageControl);
    tsCreatingTeam->setObjectName(QStringLiteral("tsCreatingTeam"));
    auto* creating = new QVBoxLayout(tsCreatingTeam);
    GroupBox1 = new QGroupBox(tsCreatingTeam);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* resultBox = new QVBoxLayout(GroupBox1);
    lblResult = PlainLabel(QString(), GroupBox1);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setWordWrap(true);
    lblResult->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    resultBox->addWidget(lblResult, 1);
    creating->addWidget(GroupBox1, 1);
    PageControl->addWidget(tsCreatingTeam);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btPrev = ContactButton("btPrev", "上一步", pnlClient);
    btNextOrOk = ContactButton("btNextOrOk", "下一步", pnlClient);
    btCancel = ContactButton("btCancel", "取消", pnlClient);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNextOrOk);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    connect(btPrev, &QAbstractButton::clicked, this, &TCreateTeamForm::Prev);
    connect(btNextOrOk, &QAbstractButton::clicked, this, &TCreateTeamForm::Next);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    SetCancelButton(btCancel);

    TimerCheckResult.setSingleShot(true);
    TimerCheckResult.setInterval(kAnswerWaitMs);
    connect(&TimerCheckResult, &QTimer::timeout, this, &TCreateTeamForm::AnswerTimedOut);

    if (TTalvaneClient* client = ContactClient()) {
        // Kept so that Unhook can tell whether the client in use is still the one whose callback
        // was set.
        hooked_ = client;
        // The callback lives in the client and may be called after this window is destroyed; the
        // guarded pointer then turns it into a no-op.
        QPointer<TCreateTeamForm> self(this);
        client->Teams().OnCreateTeamResult = [self](TTalvaneClient&, const std::string& name, bool created, int id,
                                                 const std::string& cause) {
            if (self)
                self->CreateTeamResult(name, created, id, cause);
        };
    }
    TakeMainFormLook(*this);
    // Comes last, since it uses the captions, the buttons and the member list built above.
    ShowPage(0);
}

TCreateTeamForm::~TCreateTeamForm() { Unhook(); }

// Runs on an accepted close and again from the destructor. The second run must do nothing, because
// a new window may have registered and set its own callback in between; the cleared hooked_ and
// the comparison with this ensure that.
void TCreateTeamForm::Unhook()
{
    // The pointers are compared before hooked_ is used, as the client may have been replaced or
    // destroyed since.
    if (hooked_ && ContactClient() == hooked_)
        hooked_->Teams().OnCreateTeamResult = nullptr;
    hooked_ = nullptr;
    if (TheCreateTeamForm() == this)
        TheCreateTeamForm() = nullptr;
}

void TCreateTeamForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    // A close that was refused leaves the window in use, so its timer and callback must survive.
    if (event->isAccepted()) {
        TimerCheckResult.stop();
        // Deletion on close happens later, so the registration goes now; otherwise
        // ShowCreateTeamForm could bring back a window about to be deleted.
        Unhook();
    }
}

std::string TCreateTeamForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TCreateTeamForm", key, "");
}

void TCreateTeamForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(CreateTeamQ(Text("CreateTeamFormCaption")));
    SetCustomCaption(windowTitle());
    // Preselects the entry that asks for verification.
    if (cbValidate)
        cbValidate->setCurrentIndex(1);
    // Button texts and the member count come from the language file, so the current page is set up
    // again.
    if (PageControl)
        UpdatePage();
}

void TCreateTeamForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btPrev, btNextOrOk, btCancel })
        b->ApplySkinColor(color);
}

int TCreateTeamForm::Page() const { return PageControl->currentIndex(); }

void TCreateTeamForm::ShowPage(int page)
{
    PageControl->setCurrentIndex(std::clamp(page, 0, kCreateTeamPages - 1));
    // Set before UpdatePage, which on the members page replaces this heading with one that carries
    // the count.
    lblState->setText(pageCaptions_[size_t(Page())]);
    UpdatePage();
}

// Brings everything around the current page in line with CreateTeamPage's answer. The picker
// exists only while a page asks for it: it is created on arrival and deleted on any other page.
void TCreateTeamForm::UpdatePage()
{
    const int page = Page();
    const TCreateTeamPageView v = CreateTeamPage(page);
    if (v.Picker) {
        if (!picker_) {
            TPickerSource source;
            if (TTalvaneClient* client = ContactClient())
                source = PickerSourceOf(*client);
            picker_ = new TSelUserForm(source, this);
            picker_->OnSelectedUsersChange = [this](TSelUserForm&) { RebuildMembers(); };
            picker_->resize(200, height() - CaptionTop());
        }
        // Only an empty list gets the own row, so setting up the page again does not add it twice.
        if (lvTeamMembers->topLevelItemCount() == 0)
            AddOwnRow();
        ShowMemberCount();
        // Docking waits until the window is visible; ShowCreateTeamForm repeats the page after
        // showing it for this reason.
        if (isVisible())
            picker_->DockTo(*this, CaptionTop());
    } else if (picker_) {
        // The QPointer becomes null by itself, so the next visit builds a new picker from the
        // contacts of that time.
        delete picker_.data();
    }
    btPrev->setEnabled(v.PrevEnabled);
    const char* key = v.NextOrOk == TCreateTeamButton::Close ? "StrClose" : v.NextOrOk == TCreateTeamButton::Yes ? "StrBTYes" : "StrNext";
    btNextOrOk->setText(CreateTeamQ(Text(key)));
    btNextOrOk->setEnabled(v.NextOrOkEnabled);
    btCancel->setEnabled(v.CancelEnabled);
    // Shows the name trimmed, the same form in which it is sent and later compared.
    if (page == 3)
        lblResult->setText(CreateTeamQ(FillPercent(Text("StrCreadtingTeamPlaseWait"), { TrimBlanks(edTeamCaption->text().toStdString()) }) + "\n\n"));
}

// The own login is listed even when no record is found for it, then with blank name and signature.
// Without a client no row is added.
void TCreateTeamForm::AddOwnRow()
{
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    const std::string own = client->Session().LoginName();
    auto* row = new QTreeWidgetItem(lvTeamMembers);
    row->setText(0, CreateTeamQ(own));
    if (TTalvaneUser* u = FindContactUser(own)) {
        row->setText(1, CreateTeamQ(u->GetShowName()));
        row->setText(2, CreateTeamQ(u->Watchword));
        row->setIcon(0, QPixmap::fromImage(ContactImages()[size_t(u->LoginState % 3)]));
    }
}

// The count includes the own row, so two chosen friends are shown as 3.
void TCreateTeamForm::ShowMemberCount()
{
    lblState->setText(pageCaptions_[2] + "(" + CreateTeamQ(FillPercent(Text("StrAddedNUser"), { std::to_string(lvTeamMembers->topLevelItemCount()) })) + ")");
}

// Starts from an empty list with the own row first, then adds the picker's selection, so removals
// in the picker take effect too.
void TCreateTeamForm::RebuildMembers()
{
    lvTeamMembers->clear();
    AddOwnRow();
    const TTalvaneClient* client = ContactClient();
    const std::string own = client ? client->Session().LoginName() : std::string();
    if (picker_) {
        const auto& images = ContactImages();
        for (const std::string& login : picker_->GetSelectedUsers().Items()) {
            // The own login already has its row; a second one would be sent twice and counted
            // against the limit.
            if (SameText(login, own))
                continue;
            TTalvaneUser* u = FindContactUser(login);
            if (!u)
                continue;   // only users the client knows
            auto* row = new QTreeWidgetItem(lvTeamMembers);
            row->setText(0, CreateTeamQ(login));
            row->setText(1, CreateTeamQ(u->GetShowName()));
            row->setText(2, CreateTeamQ(u->Watchword));
            row->setIcon(0, QPixmap::fromImage(images[size_t(u->LoginState % 3)]));
        }
    }
    ShowMemberCount();
}

// Reads the rows, so the result holds the own login as well as the chosen users.
std::vector<std::string> TCreateTeamForm::Members() const
{
    std::vector<std::string> logins;
    for (int i = 0; i < lvTeamMembers->topLevelItemCount(); ++i)
        logins.push_back(lvTeamMembers->topLevelItem(i)->text(0).toStdString());
    return logins;
}

void TCreateTeamForm::Next()
{
    const int page = Page();
    const std::string name = edTeamCaption->text().toStdString();
    // Checked before anything is sent or changed. The member count passed includes the own row, so
    // that row uses up one place of MaxTeamMembers.
    switch (CheckCreateTeamStep(page, name, size_t(lvTeamMembers->topLevelItemCount()), MaxTeamMembers)) {
    case TCreateTeamRefusal::EmptyName:
        ShowContactHint(this, Text("StrPlaseWriteTeamName"));
        return;
    case TCreateTeamRefusal::TooManyMembers:
        ShowContactHint(this, FillPercent(Text("StrTeamManCountCannouExceed"), { std::to_string(MaxTeamMembers) }));
        return;
    case TCreateTeamRefusal::None:
        break;
    }
    TTalvaneClient* client = ContactClient();
    // Filled on leaving page 0, just before the details page that shows it appears.
    if (page == 0 && client)
        edTeamCreater->setText(CreateTeamQ(client->Session().LoginName()));
    if (page == 2) {
        TimerCheckResult.start();
        try {
            if (!client)
                return;
            // Returns without the outcome, which comes through OnCreateTeamResult. A combo box
            // with no selection reports -1, which is raised to 0 before the cast, where it would
            // otherwise become 255.
            client->Teams().CreateTeam(TrimBlanks(name), TrimBlanks(mmTeamCallBoard->toPlainText().toStdString()),
                TrimBlanks(mmTeamIntro->toPlainText().toStdString()), Members(), false,
                uint8_t(std::max(0, cbValidate->currentIndex())));
        } catch (const std::exception& e) {
            // A refusal of the client (no right, not logged in): shown, the wizard stays.
            platform::Log(platform::LogLevel::Info, "windows", std::string("team not created: ") + e.what());
            ShowContactHint(this, e.what());
            return;
        }
    }
    // On the last page the same button closes the window, and there is no further page to show.
    if (page == 3) {
        close();
        return;
    }
    ShowPage(page + 1);
}

void TCreateTeamForm::Prev()
{
    // Page 0 has nothing before it, and from page 3 there is no way back because the request has
    // already gone out; so only 2 to 1 and 1 to 0 are possible.
    if (Page() > 0 && Page() < 3)
        ShowPage(Page() - 1);
}

// Shows the outcome on the last page and enables its button. The cause is shown only on failure.
void TCreateTeamForm::CreateTeamResult(const std::string& teamName, bool created, int, const std::string& cause)
{
    // The name field is out of reach on the last page, so it still holds the name that was sent;
    // an answer for another name is ignored and the wait goes on.
    const std::string name = TrimBlanks(edTeamCaption->text().toStdString());
    if (!CreateTeamAnswerMatches(teamName, name))
        return;
    TimerCheckResult.stop();
    // The heading no longer says the team is being made.
    lblState->setText(CreateTeamQ(Text(created ? "StrSucceedCreateTeam" : "StrUnSucceedCreateTeam")));
    lblResult->setText(CreateTeamQ(created ? Text("StrSucceedCreateTeam") + " " + name
                                           : Text("StrUnSucceedCreateTeam") + " " + TrimBlanks(cause)));
    btNextOrOk->setEnabled(true);
}

// Ends only the waiting. The callback stays set, so a matching answer that arrives later still
// replaces this message.
void TCreateTeamForm::AnswerTimedOut()
{
    TimerCheckResult.stop();
    lblState->setText(CreateTeamQ(Text("StrUnSucceedCreateTeam")));
    lblResult->setText(CreateTeamQ(Text("StrUnSucceedCreateTeamWaitTimeOut")));
    btNextOrOk->setEnabled(true);
}

void TCreateTeamForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    // The picker is a separate window and does not follow by itself; on pages without one there is
    // nothing to move.
    if (picker_ && isVisible())
        picker_->DockTo(*this, CaptionTop());
}

TCreateTeamForm* ShowCreateTeamForm()
{
    // A reference, so the assignment below registers the new window. Only a new one is centred; an
    // open one keeps its place and page.
    TCreateTeamForm*& form = TheCreateTeamForm();
    if (!form) {
        form = new TCreateTeamForm();
        CentreInWorkArea(*form);
    }
    form->show();
    form->raise();
    form->activateWindow();
    form->ShowPage(form->Page());
    return form;
}

// Null when no window is open; unlike ShowCreateTeamForm it never makes one.
TCreateTeamForm* CreateTeamForm() { return TheCreateTeamForm(); }

} // namespace talvane::windows
