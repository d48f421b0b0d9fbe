/*
 * Shows one team in a window with three pages (details, members, message alerts) and collects
 * edits until they are saved. The window keeps a snapshot of the team in `view_`; ShowTeam fills
 * the controls from it, and the member table itself holds the edited member list. Edits only
 * enable the save button, and Save hands the snapshot and the current controls to PlanTeamSave and
 * sends what the plan contains. Which buttons are enabled and which rows appear is decided by rule
 * functions that get plain values, not widgets. Open windows sit in one registry, through which
 * the free functions at the end find, refresh, recolour and close them.
 */
#include "ui/windows/contacts/TeamOptionsFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneTeams.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// The function-local static is built on first use, so no order of static initialisation matters.
// Constructor, destructor, closeEvent and the free functions all go through this one list.
ui::TOpenWindows<TTeamOptionsForm>& TeamOptionsRegistry()
{
    static ui::TOpenWindows<TTeamOptionsForm> forms("windows", "team details ");
    return forms;
}

QString TeamQ(const std::string& s) { return QString::fromStdString(s); }

// The manager mark of a member row.
QPixmap TeamManagerMark()
{
    QPixmap p(12, 12);
    // A new QPixmap has undefined content, so it is cleared before painting; otherwise the corners
    // around the star could show garbage.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0xB0, 0x80, 0x10));
    painter.setBrush(QColor(0xF0, 0xC0, 0x30));
    // Ten points going round the star, outer tip and inner notch in turn: (6, 0.5) is the top tip,
    // (7.6, 4.2) the notch to its right. drawPolygon closes the outline from the last point to the
    // first.
    const QPointF star[] = { { 6, 0.5 }, { 7.6, 4.2 }, { 11.5, 4.4 }, { 8.5, 7 }, { 9.5, 11 }, { 6, 8.8 }, { 2.5, 11 },
        { 3.5, 7 }, { 0.5, 4.4 }, { 4.4, 4.2 } };
    painter.drawPolygon(star, 10);
    return p;
}

// Moves the team's fields into the plain struct that the rule functions take, so those work
// without the client's team object. A field missing here would be shown and compared with its
// default value.
TTeamView ViewOfTeam(const TTalvaneTeam& t)
{
    TTeamView v;
    v.TeamID = t.TeamID;
    v.Caption = t.TeamCaption;
    v.Creater = t.Creater;
    v.CallBoard = t.CallBoard;
    v.Intro = t.Intro;
    v.Validate = t.Validate;
    v.Managers = t.Managers;
    v.Members = t.Members;
    v.AlertType = t.AlertType;
    return v;
}

// The lookup handed to the row builders. It searches the contacts at the moment of each call, and
// a login that is not found yields no value rather than an empty user.
TFindKnownUser TeamKnownContact()
{
    return [](const std::string& login) -> std::optional<TKnownUser> {
        TTalvaneUser* u = FindContactUser(login);
        if (!u)
            return std::nullopt;
        return TKnownUser { u->GetShowName(), u->LoginState };
    };
}

// Row data kept on column 0 beside the visible text. RowAt rebuilds a member from these roles, so
// AddRow must set all three; the shown name has no role and is read back from the text of column
// 1.
constexpr int kTeamLoginRole = Qt::UserRole;
constexpr int kTeamManagerRole = Qt::UserRole + 1;
constexpr int kTeamStateRole = Qt::UserRole + 2;

} // namespace

TSelUserForm* TTeamOptionsForm::Picker() const { return picker_; }

// The language keys this window passes to Text(); a key newly used there belongs in this list too.
std::vector<std::string> TTeamOptionsForm::TextKeys() { return { "TeamOptionsFormCaption", "StrSetUser", "StrAddedUser" }; }

TTeamOptionsForm::TTeamOptionsForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("TeamOptionsForm"));
    // Closing destroys the window, so a pointer to it must not be kept past a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(505, 362);
    auto* column = MakeClientPanel(pnlClient, QMargins(8, 6, 8, 8), 6);
    auto* body = new QHBoxLayout();
    column->addLayout(body, 1);
    LVOptions = new QListWidget(pnlClient);
    LVOptions->setObjectName(QStringLiteral("LVOptions"));
    // The order must match the order in which the pages are added to PageControl below: row n
    // opens page n, and ShowCount takes the heading of page n from row n.
    LVOptions->addItems({ QStringLiteral("基本资料"), QStringLiteral("成员列表"), QStringLiteral("群消息设置") });
    LVOptions->setFixedWidth(96);
    body->addWidget(LVOptions);
    auto* right = new QVBoxLayout();
    body->addLayout(right, 1);
    lbOptionIndex = PlainLabel(QString(), pnlClient);
    lbOptionIndex->setObjectName(QStringLiteral("lbOptionIndex"));
    lbOptionIndex->setAutoFillBackground(true);
    lbOptionIndex->setMinimumHeight(20);
    right->addWidget(lbOptionIndex);
    PageControl = new QStackedWidget(pnlClient);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    right->addWidget(PageControl, 1);

    auto* tsTeamInfo = new QWidget(PageControl);
    tsTeamInfo->setObjectName(QStringLiteral("tsTeamInfo"));
    auto* info = new QFormLayout(tsTeamInfo);
    info->setContentsMargins(2, 4, 2, 2);
    edTeamID = new QLineEdit(tsTeamInfo);
    edTeamID->setObjectName(QStringLiteral("edTeamID"));
    edTeamCaption = new QLineEdit(tsTeamInfo);
    edTeamCaption->setObjectName(QStringLiteral("edTeamCaption"));
    edTeamCaption->setMaxLength(50);
    edTeamCreater = new QLineEdit(tsTeamInfo);
    edTeamCreater->setObjectName(QStringLiteral("edTeamCreater"));
    cbValidate = new QComboBox(tsTeamInfo);
    cbValidate->setObjectName(QStringLiteral("cbValidate"));
    // The position in this list is the stored Validate value: 0 lets anybody join, 1 asks for
    // verification, 2 admits nobody. Save sends the index as it is, so reordering the entries
    // would change the meaning of stored teams.
    cbValidate->addItems({ QStringLiteral("任何人都可以直接加入该群"), QStringLiteral("需要通过身份验证才能加入该群"),
        QStringLiteral("任何人都不能加入该群") });
    mmTeamCallBoard = new QPlainTextEdit(tsTeamInfo);
    mmTeamCallBoard->setObjectName(QStringLiteral("mmTeamCallBoard"));
    mmTeamIntro = new QPlainTextEdit(tsTeamInfo);
    mmTeamIntro->setObjectName(QStringLiteral("mmTeamIntro"));
    info->addRow(QStringLiteral("群号码:"), edTeamID);
    info->addRow(QStringLiteral("群名称:"), edTeamCaption);
    info->addRow(QStringLiteral("创建人:"), edTeamCreater);
    info->addRow(QStringLiteral("身份验证:"), cbValidate);
    info->addRow(QStringLiteral("群公告:"), mmTeamCallBoard);
    info->addRow(QStringLiteral("群简介:"), mmTeamIntro);
    PageControl->addWidget(tsTeamInfo);

    auto* tsTeamMember = new QWidget(PageControl);
    tsTeamMember->setObjectName(QStringLiteral("tsTeamMember"));
    auto* members = new QHBoxLayout(tsTeamMember);
    members->setContentsMargins(0, 4, 0, 0);
    lvTeamMembers = new QTreeWidget(tsTeamMember);
    lvTeamMembers->setObjectName(QStringLiteral("lvTeamMembers"));
    lvTeamMembers->setRootIsDecorated(false);
    lvTeamMembers->setColumnCount(2);
    lvTeamMembers->setHeaderLabels({ QStringLiteral("登录名"), QStringLiteral("呢称") });
    lvTeamMembers->setColumnWidth(0, 108);
    lvTeamMembers->setColumnWidth(1, 158);
    lvTeamMembers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    members->addWidget(lvTeamMembers, 1);
    auto* memberButtons = new QVBoxLayout();
    btSelMember = ContactButton("btSelMember", "设置成员>>", tsTeamMember, 124);
    btRemoveMember = ContactButton("btRemoveMember", "删除成员", tsTeamMember, 124);
    btAddFriend = ContactButton("btAddFriend", "加为好友", tsTeamMember, 124);
    btAddToManagers = ContactButton("btAddToManagers", "设为管理员", tsTeamMember, 124);
    btRemoveFromManagers = ContactButton("btRemoveFromManagers", "取消管理员", tsTeamMember, 124);
    for (auto* b : { btSelMember, btRemoveMember, btAddFriend, btAddToManagers, btRemoveFromManagers })
        memberButtons->addWidget(b);
    memberButtons->addStretch(1);
    members->addLayout(memberButtons);
    PageControl->addWidget(tsTeamMember);

    auto* tsTeamMessageSet = new QWidget(PageControl);
    tsTeamMessageSet->setObjectName(QStringLiteral("tsTeamMessageSet"));
    auto* messageSet = new QVBoxLayout(tsTeamMessageSet);
    messageSet->setContentsMargins(0, 4, 0, 0);
    RadioGroup1 = new QGroupBox(tsTeamMessageSet);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    auto* radios = new QVBoxLayout(RadioGroup1);
    // The button ids 0 to 4 are the AlertType values: ShowTeam checks the button with that id and
    // Save stores the checked id. The captions must therefore stay in this order.
    alertChoices = new QButtonGroup(this);
    const char* alertCaptions[] = { "接收并提示消息", "自动弹出消息", "消息来时只显示消息数目",
        "接收但不显示消息（只保存在聊天历史记录中）", "阻止一切该群的消息" };
    for (int i = 0; i < 5; ++i) {
        auto* r = new QRadioButton(QString::fromUtf8(alertCaptions[i]), RadioGroup1);
        r->setObjectName(QStringLiteral("rbAlert%1").arg(i));
        alertChoices->addButton(r, i);
        radios->addWidget(r);
    }
    messageSet->addWidget(RadioGroup1);
    messageSet->addStretch(1);
    PageControl->addWidget(tsTeamMessageSet);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = ContactButton("btOK", "保存", pnlClient);
    btCancel = ContactButton("btCancel", "关闭", pnlClient);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    column->addLayout(buttons);
    SetCancelButton(btCancel);

    connect(LVOptions, &QListWidget::currentRowChanged, this, &TTeamOptionsForm::SelectPage);
    connect(lvTeamMembers, &QTreeWidget::itemSelectionChanged, this, &TTeamOptionsForm::UpdateButtons);
    connect(lvTeamMembers, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem* item) {
        ShowUserInformation(item->data(0, kTeamLoginRole).toString().toStdString());
    });
    connect(btSelMember, &QAbstractButton::clicked, this, &TTeamOptionsForm::ToggleMemberSelection);
    connect(btRemoveMember, &QAbstractButton::clicked, this, &TTeamOptionsForm::RemoveSelectedMember);
    connect(btAddToManagers, &QAbstractButton::clicked, this, &TTeamOptionsForm::ToggleSelectedManager);
    connect(btRemoveFromManagers, &QAbstractButton::clicked, this, &TTeamOptionsForm::ToggleSelectedManager);
    connect(btAddFriend, &QAbstractButton::clicked, this, &TTeamOptionsForm::AddSelectedAsFriend);
    connect(btOK, &QAbstractButton::clicked, this, &TTeamOptionsForm::Save);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    // The signals differ: textEdited and idClicked come only from the user, while textChanged and
    // currentIndexChanged also fire when ShowTeam fills the controls. That is why Changed has to
    // look at `filling_`.
    connect(edTeamCaption, &QLineEdit::textEdited, this, &TTeamOptionsForm::Changed);
    connect(mmTeamCallBoard, &QPlainTextEdit::textChanged, this, &TTeamOptionsForm::Changed);
    connect(mmTeamIntro, &QPlainTextEdit::textChanged, this, &TTeamOptionsForm::Changed);
    connect(cbValidate, &QComboBox::currentIndexChanged, this, &TTeamOptionsForm::Changed);
    connect(alertChoices, &QButtonGroup::idClicked, this, &TTeamOptionsForm::Changed);

    TeamOptionsRegistry().Add(this);
    TakeMainFormLook(*this);
    // Comes after the connects so that the row change reaches SelectPage, which writes the first
    // heading. A new list has no current row, so choosing row 0 does count as a change.
    LVOptions->setCurrentRow(0);
    btOK->setEnabled(false);
}

// Also covers windows deleted without a close event, as CloseTeamOptionsForm does. After a normal
// close this is the second Remove for the same window, so Remove has to accept a window that is no
// longer listed.
TTeamOptionsForm::~TTeamOptionsForm() { TeamOptionsRegistry().Remove(this); }

void TTeamOptionsForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    // A closed window leaves the registry at once: the next request opens a new one.
    if (event->isAccepted())
        TeamOptionsRegistry().Remove(this);
}

std::string TTeamOptionsForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TTeamOptionsForm", key, "");
}

void TTeamOptionsForm::LoadLanguage(const std::string& fileName)
{
    // Stored before anything else because Text() reads its strings from this file.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // The general title is only for a window without a team; otherwise a language change would
    // overwrite the title with the team's name that ShowTeam has set.
    if (view_.TeamID == 0) {
        setWindowTitle(TeamQ(Text("TeamOptionsFormCaption")));
        SetCustomCaption(windowTitle());
    }
    // The arrow shows the picker's state, so a language change while the picker is open must keep
    // "<<".
    if (btSelMember)
        btSelMember->setText(TeamQ(Text("StrSetUser")) + (picker_ ? "<<" : ">>"));
}

void TTeamOptionsForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The label and buttons used below are created after the panel, so without a panel there is
    // nothing to colour yet.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    QPalette p = lbOptionIndex->palette();
    p.setColor(QPalette::Window, ui::ToQColor(ui::TintColor(ui::RGBColor(0xDD, 0xE8, 0xF5), color)));
    lbOptionIndex->setPalette(p);
    for (ui::TTalvaneButton* b : { btSelMember, btRemoveMember, btAddFriend, btAddToManagers, btRemoveFromManagers, btOK, btCancel })
        b->ApplySkinColor(color);
}

// Gives an empty login when there is no client; callers pass that on to the rule functions without
// a check of their own.
std::string TTeamOptionsForm::OwnLogin() const
{
    TTalvaneClient* client = ContactClient();
    return client ? client->Session().LoginName() : std::string();
}

// Refills the whole window from a team, or empties and disables it when there is none. Whatever
// the fields held is replaced, unsaved edits included, and the save button ends up disabled.
void TTeamOptionsForm::ShowTeam(const TTalvaneTeam* team)
{
    // Stays set until the controls are filled, so the change signals raised by the filling do not
    // count as user edits.
    filling_ = true;
    // The picker's check marks were set from the old rows, so it is closed before the table is
    // rebuilt.
    ClosePicker();
    view_ = team ? ViewOfTeam(*team) : TTeamView {};
    if (team) {
        const QString caption = QStringLiteral("群组详细资料 - ") + TeamQ(team->TeamCaption);
        setWindowTitle(caption);
        SetCustomCaption(caption);
    }
    edTeamID->setText(team ? QString::number(team->TeamID) : QString());
    edTeamCreater->setText(TeamQ(view_.Creater));
    edTeamCaption->setText(TeamQ(view_.Caption));
    // Limits an unknown larger value to the last entry: 7 selects entry 2. Without the limit,
    // setCurrentIndex would leave the box with no choice.
    cbValidate->setCurrentIndex(std::min<int>(view_.Validate, 2));
    mmTeamCallBoard->setPlainText(TeamQ(view_.CallBoard));
    mmTeamIntro->setPlainText(TeamQ(view_.Intro));
    lvTeamMembers->clear();
    for (const TTeamMemberRow& row : TeamMemberRows(view_, TeamKnownContact()))
        AddRow(row);
    // Switches every control on the first two pages on or off at once; the alert page is left
    // alone. The finer rules must come afterwards, since this loop would undo them: the two fixed
    // fields, the creator's fields, and the member buttons that UpdateButtons sets.
    for (QWidget* page : { PageControl->widget(0), PageControl->widget(1) })
        for (QWidget* w : page->findChildren<QWidget*>())
            w->setEnabled(team != nullptr);
    edTeamID->setEnabled(false);
    edTeamCreater->setEnabled(false);
    // Only the team's creator may change the details. Others get read-only texts, which can still
    // be selected and copied, but the combo box has no read-only mode and is disabled instead.
    const bool creater = team && IsTeamCreater(view_, OwnLogin());
    edTeamCaption->setReadOnly(!creater);
    mmTeamCallBoard->setReadOnly(!creater);
    mmTeamIntro->setReadOnly(!creater);
    cbValidate->setEnabled(creater);
    // Values above 4 check the last button, so 9 is shown as 4. Checking from code does not emit
    // idClicked, so this never counts as an edit.
    if (QAbstractButton* b = alertChoices->button(std::min<int>(view_.AlertType, 4)))
        b->setChecked(true);
    // Selects the first member so that the member buttons have a row to act on; an empty team
    // leaves nothing selected.
    if (lvTeamMembers->topLevelItemCount() > 0)
        lvTeamMembers->setCurrentItem(lvTeamMembers->topLevelItem(0));
    filling_ = false;
    UpdateButtons();
    ShowCount();
    btOK->setEnabled(false);
}

void TTeamOptionsForm::AddRow(const TTeamMemberRow& row)
{
    auto* item = new QTreeWidgetItem(lvTeamMembers);
    item->setText(0, TeamQ(row.Login));
    item->setText(1, TeamQ(row.ShowName));
    item->setData(0, kTeamLoginRole, TeamQ(row.Login));
    item->setData(0, kTeamManagerRole, row.Manager);
    item->setData(0, kTeamStateRole, int(row.State));
    // The remainder keeps the image index within 0 to 2 whatever the state: state 4 uses image 1.
    // The unreduced state is what the role above stores.
    item->setIcon(0, QPixmap::fromImage(ContactImages()[size_t(row.State % 3)]));
    if (row.Manager)
        item->setIcon(1, TeamManagerMark());
}

// The index must be that of an existing row, since the item is used without a null check. The
// login comes from its role and the name from the visible text.
TTeamMemberRow TTeamOptionsForm::RowAt(int index) const
{
    const QTreeWidgetItem* item = lvTeamMembers->topLevelItem(index);
    return { item->data(0, kTeamLoginRole).toString().toStdString(), item->text(1).toStdString(),
        uint8_t(item->data(0, kTeamStateRole).toInt()), item->data(0, kTeamManagerRole).toBool() };
}

// Reads the members back in table order. The table is the only place where member edits are kept
// before saving, so both the picker and Save start from here.
std::vector<TTeamMemberRow> TTeamOptionsForm::Rows() const
{
    std::vector<TTeamMemberRow> rows;
    for (int i = 0; i < lvTeamMembers->topLevelItemCount(); ++i)
        rows.push_back(RowAt(i));
    return rows;
}

// Recomputes the member buttons from the team, the own login and the selected row. Selection
// changes call it by signal; code that changes a row's data without moving the selection must call
// it itself.
void TTeamOptionsForm::UpdateButtons()
{
    const std::string own = OwnLogin();
    btSelMember->setEnabled(view_.TeamID != 0 && MayEditTeamMembers(view_, own));
    QTreeWidgetItem* item = lvTeamMembers->currentItem();
    std::optional<TTeamMemberRow> row;
    bool isFriend = false;
    // The current item can be unselected, for example after a Ctrl+click on it, so both are
    // checked. Without a selected row the rule function gets a null pointer.
    if (item && item->isSelected()) {
        row = RowAt(lvTeamMembers->indexOfTopLevelItem(item));
        TTalvaneClient* client = ContactClient();
        isFriend = client && client->Contacts().Friends().Contains(row->Login);
    }
    const TMemberButtons b = MemberButtonsFor(view_, own, row ? &*row : nullptr, isFriend);
    btRemoveMember->setEnabled(b.Remove);
    btAddToManagers->setEnabled(b.AddToManagers);
    btRemoveFromManagers->setEnabled(b.RemoveFromManagers);
    btAddFriend->setEnabled(b.AddFriend);
}

// The members page shows the number of rows in its heading, so every change of the table has to be
// followed by this call. The other pages repeat their caption from the list.
void TTeamOptionsForm::ShowCount()
{
    const int page = PageControl->currentIndex();
    if (page == 1)
        lbOptionIndex->setText(" " + TeamQ(FillPercent(Text("StrAddedUser"), { std::to_string(lvTeamMembers->topLevelItemCount()) })));
    else if (QListWidgetItem* entry = LVOptions->item(page))
        lbOptionIndex->setText(" " + entry->text());
}

void TTeamOptionsForm::SelectPage(int index)
{
    // The list reports -1 when it has no current row; that leaves the page as it is.
    if (index < 0 || index > 2)
        return;
    // The picker belongs to the members page, so moving to another page closes it. Choosing the
    // current page again leaves it open.
    if (PageControl->currentIndex() != index)
        ClosePicker();
    PageControl->setCurrentIndex(index);
    ShowCount();
}

void TTeamOptionsForm::Changed()
{
    if (!filling_)
        btOK->setEnabled(true);
}

void TTeamOptionsForm::ClosePicker()
{
    if (picker_)
        delete picker_.data();
    btSelMember->setText(TeamQ(Text("StrSetUser")) + ">>");
}

// Opens the user picker beside the window, or closes it if it is already open. Its changes go into
// the table only; the server hears of them when the user saves.
void TTeamOptionsForm::ToggleMemberSelection()
{
    if (picker_) {
        ClosePicker();
        return;
    }
    TPickerSource source;
    if (TTalvaneClient* client = ContactClient())
        source = PickerSourceOf(*client);
    picker_ = new TSelUserForm(source, this);
    picker_->resize(200, height());
    std::vector<std::string> logins;
    for (const TTeamMemberRow& r : Rows())
        logins.push_back(r.Login);
    // The present members are checked before the change handler is attached. The other way round,
    // presetting the marks could already trigger a rebuild and enable saving before the user has
    // done anything.
    picker_->CheckUsers(logins);
    picker_->OnSelectedUsersChange = [this](TSelUserForm&) { RebuildFromPicker(); };
    picker_->DockTo(*this, 0);
    btSelMember->setText(TeamQ(Text("StrSetUser")) + "<<");
}

void TTeamOptionsForm::RebuildFromPicker()
{
    if (!picker_)
        return;
    const std::string own = OwnLogin();
    // The own row does not depend on the picker: it starts with the login as name, state 0 and the
    // manager mark set. If the contacts know the own login, its name and state replace the first
    // values.
    TTeamMemberRow self { own, own, 0, true };
    if (TTalvaneUser* u = FindContactUser(own)) {
        self.ShowName = u->GetShowName();
        self.State = uint8_t(u->LoginState % 3);
    }
    // The table is rebuilt from scratch rather than patched, so the selection is lost and
    // UpdateButtons has to run afterwards.
    lvTeamMembers->clear();
    for (const TTeamMemberRow& row : RowsFromPicker(view_, self, picker_->GetSelectedUsers().Items(), TeamKnownContact()))
        AddRow(row);
    ShowCount();
    UpdateButtons();
    btOK->setEnabled(true);
}

void TTeamOptionsForm::RemoveSelectedMember()
{
    QTreeWidgetItem* item = lvTeamMembers->currentItem();
    if (!item)
        return;
    const int index = lvTeamMembers->indexOfTopLevelItem(item);
    // Deleting a QTreeWidgetItem also takes it out of its tree. The index is read first because
    // the item is gone after this.
    delete item;
    // Selects the row that moved up, or the new last one: removing row 4 of five leaves four rows,
    // and min(4, 3) picks row 3. When the last member goes, the index is -1, topLevelItem gives
    // null and nothing is selected.
    if (QTreeWidgetItem* next = lvTeamMembers->topLevelItem(std::min(index, lvTeamMembers->topLevelItemCount() - 1)))
        lvTeamMembers->setCurrentItem(next);
    btOK->setEnabled(true);
    ShowCount();
    UpdateButtons();
}

// Serves both manager buttons by flipping the row's mark; which of the two can be clicked is
// settled by UpdateButtons. The change stays in the table until it is saved.
void TTeamOptionsForm::ToggleSelectedManager()
{
    QTreeWidgetItem* item = lvTeamMembers->currentItem();
    if (!item)
        return;
    const bool marked = !item->data(0, kTeamManagerRole).toBool();
    item->setData(0, kTeamManagerRole, marked);
    item->setIcon(1, marked ? QIcon(TeamManagerMark()) : QIcon());
    btOK->setEnabled(true);
    // The selection has not moved, so no signal refreshes the buttons after the mark has changed.
    UpdateButtons();
}

void TTeamOptionsForm::AddSelectedAsFriend()
{
    QTreeWidgetItem* item = lvTeamMembers->currentItem();
    if (item)
        ShowAddFriendForm(this, item->data(0, kTeamLoginRole).toString().toStdString(), item->text(1).toStdString(), std::string(), false);
}

void TTeamOptionsForm::Save()
{
    // The plan gets the snapshot taken by ShowTeam together with the edited values. An index of
    // -1, when the combo box has no choice, counts as 0 because a negative number would wrap in
    // the uint8_t.
    const TTeamSavePlan plan = PlanTeamSave(view_, edTeamCaption->text().toStdString(),
        mmTeamCallBoard->toPlainText().toStdString(), mmTeamIntro->toPlainText().toStdString(),
        uint8_t(std::max(0, cbValidate->currentIndex())), Rows(), MaxTeamMembers);
    // Too many members stop the save before anything is sent; the save button stays enabled so
    // that the user can shorten the list and try again.
    if (plan.OverLimit) {
        ShowContactHint(this, "群组的成员人数不允许超过 " + std::to_string(MaxTeamMembers) + " 人！");
        return;
    }
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    try {
        if (plan.Information)
            client->Teams().ModifyTeamInformation(view_.TeamID, plan.Caption, plan.CallBoard, plan.Intro, plan.Validate);
        if (plan.Members)
            client->Teams().AddTeamMembers(view_.TeamID, *plan.Members);
        if (plan.Managers)
            client->Teams().RemoveTeamMembers(view_.TeamID, *plan.Managers);
        // The alert type is set on the client's team object, not through a team request, and only
        // if the team is still known. It comes last, so an exception in an earlier step leaves it
        // unchanged. With no button checked, the id -1 becomes 0.
        if (TTalvaneTeam* team = client->Teams().FindTeam(view_.TeamID))
            team->SetAlertType(uint8_t(std::max(0, alertChoices->checkedId())));
    } catch (const std::exception& e) {
        // Not logged in (or a text the frame cannot carry): the save ends at that step.
        platform::Log(platform::LogLevel::Info, "windows", std::string("team details not saved: ") + e.what());
        // Steps completed before the exception are not taken back. The save button stays enabled,
        // so the user can try again.
        return;
    }
    btOK->setEnabled(false);
}

// Updates name, state and icon of the matching row in place, which keeps the selection and the
// manager mark. It does not enable saving, since a user's new name or state is no edit of the
// team.
void TTeamOptionsForm::ShowUserChange(const TTalvaneUser& user)
{
    for (int i = 0; i < lvTeamMembers->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvTeamMembers->topLevelItem(i);
        if (!SameText(item->data(0, kTeamLoginRole).toString().toStdString(), user.LoginName))
            continue;
        item->setText(1, TeamQ(user.GetShowName()));
        item->setData(0, kTeamStateRole, int(user.LoginState % 3));
        item->setIcon(0, QPixmap::fromImage(ContactImages()[size_t(user.LoginState % 3)]));
    }
}

// The docked picker is placed again after each move, so it stays at the side of the window.
void TTeamOptionsForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    if (picker_ && isVisible())
        picker_->DockTo(*this, 0);
}

// ---- the unit's functions ----

TTeamOptionsForm* FindTeamOptionsForm(int32_t teamID)
{
    return TeamOptionsRegistry().Find([&](const TTeamOptionsForm& f) { return f.TeamID() == teamID; });
}

TTeamOptionsForm* ShowTeamOptions(int32_t teamID)
{
    TTeamOptionsForm* form = FindTeamOptionsForm(teamID);
    if (!form) {
        // The newest window's position is read before the new one is built, because the
        // constructor registers the new window and back() could then be that very window. With no
        // other window open, `last` stays empty and CascadePlace gets no neighbour.
        std::optional<TPlaceRect> last;
        if (!TeamOptionsRegistry().empty()) {
            const TTeamOptionsForm* f = TeamOptionsRegistry().back();
            last = TPlaceRect { f->x(), f->y(), f->width(), f->height() };
        }
        form = new TTeamOptionsForm();
        form->view_.TeamID = teamID;
        const TPlaceRect r = CascadePlace(last, form->width(), form->height(), ContactWorkArea());
        form->move(r.Left, r.Top);
    }
    ui::TOpenWindows<TTeamOptionsForm>::Show(*form);
    TTalvaneClient* client = ContactClient();
    form->ShowTeam(client ? client->Teams().FindTeam(teamID) : nullptr);
    // Without a record ShowTeam replaces `view_` with an empty one and drops the id set earlier.
    // Setting it again keeps the window tied to the requested team.
    form->view_.TeamID = teamID;
    return form;
}

// Refreshes only a window that is already open and never opens one; without a client it does
// nothing.
void UpdateTeamOptionsForm(int32_t teamID)
{
    TTeamOptionsForm* form = FindTeamOptionsForm(teamID);
    TTalvaneClient* client = ContactClient();
    if (form && client)
        form->ShowTeam(client->Teams().FindTeam(teamID));
}

// One user can be a member of several teams, so every open window is asked to look for the login
// in its own table.
void UpdateTeamOptionsFormsMember(const TTalvaneUser& user)
{
    for (TTeamOptionsForm* f : TeamOptionsRegistry())
        f->ShowUserChange(user);
}

// With no window for the team this deletes a null pointer, which does nothing. The deletion sends
// no close event; the destructor takes the window out of the registry.
void CloseTeamOptionsForm(int32_t teamID) { delete FindTeamOptionsForm(teamID); }

std::vector<TTeamOptionsForm*> TeamOptionsForms() { return TeamOptionsRegistry().All(); }

void ApplyTeamOptionsFormsSkinColor(ui::TColor color) { TeamOptionsRegistry().ApplySkinColor(color); }

void SetTeamOptionsFormsSkinName(const std::string& skinName) { TeamOptionsRegistry().SetSkinName(skinName); }

void CloseAllTeamOptionsForms() { TeamOptionsRegistry().DeleteAll(); }

} // namespace talvane::windows
