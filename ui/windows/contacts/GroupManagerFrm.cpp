/*
 * Edits the window's own list of contact groups in editor_ and redraws the list box from it after
 * a change. A button handler passes the request to the editor, which decides whether it goes
 * through; Fill then rebuilds the rows and sets the selection, and UpdateButtons asks the editor
 * which actions fit that row. The host receives the list from Confirm, so leaving by Cancel drops
 * the edits together with the window. ShowGroupManager fetches the groups from the host when it
 * makes the window and reuses that window while it exists.
 */
#include "ui/windows/contacts/GroupManagerFrm.h"

#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// The window deletes itself on close (WA_DeleteOnClose). The QPointer then reads null by itself,
// which is how ShowGroupManager knows it must make a new one.
QPointer<TGroupManagerForm>& TheGroupManager()
{
    static QPointer<TGroupManagerForm> form;
    return form;
}

} // namespace

std::vector<std::string> TGroupManagerForm::TextKeys()
{
    return { "GroupManagerFormCaption", "StrAddGroup", "StrPlaseWriteGroupName", "StrGroupIsAt", "StrReNameGroupName" };
}

// Read while the window is being constructed and handed to the editor there. LoadLanguage does not
// pass the editor a new set.
std::vector<std::string> TGroupManagerForm::ReservedNames()
{
    return { MainFormText("LVFriends", "我的好友"), MainFormText("LVStrangers", "陌生人"),
        MainFormText("LVBlacklists", "黑名单"), MainFormText("LVLatests", "最近联系人"), MainFormText("LVTeams", "Ostrelo 群"),
        MainFormText("LVSearch", "查找") };
}

TGroupManagerForm::TGroupManagerForm(QWidget* owner, std::vector<TPickerGroup> groups)
    : ui::TTalvaneSkinForm(owner)
    , editor_(std::move(groups), ReservedNames())
{
    setObjectName(QStringLiteral("GroupManagerForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    SetSizeable(false);
    resize(430, 330);
    auto* row = MakeClientPanel<QHBoxLayout>(pnlClient, QMargins(10, 10, 10, 10), 10);
    ListBox = new QListWidget(pnlClient);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    row->addWidget(ListBox, 1);
    auto* buttons = new QVBoxLayout();
    btAdd = ContactButton("btAdd", "添加组", pnlClient);
    btDel = ContactButton("btDel", "删除组", pnlClient);
    btRename = ContactButton("btRename", "重命名组", pnlClient);
    btUp = ContactButton("btUp", "上移", pnlClient);
    btDown = ContactButton("btDown", "下移", pnlClient);
    btOK = ContactButton("btOK", "确定", pnlClient);
    btCancel = ContactButton("btCancel", "取消", pnlClient);
    for (auto* b : { btAdd, btDel, btRename, btUp, btDown })
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    row->addLayout(buttons);
    SetCancelButton(btCancel);

    connect(ListBox, &QListWidget::currentRowChanged, this, &TGroupManagerForm::UpdateButtons);
    connect(btAdd, &QAbstractButton::clicked, this, &TGroupManagerForm::AddGroup);
    connect(btRename, &QAbstractButton::clicked, this, &TGroupManagerForm::RenameGroup);
    connect(btDel, &QAbstractButton::clicked, this, &TGroupManagerForm::DeleteGroup);
    connect(btUp, &QAbstractButton::clicked, this, &TGroupManagerForm::MoveUp);
    connect(btDown, &QAbstractButton::clicked, this, &TGroupManagerForm::MoveDown);
    connect(btOK, &QAbstractButton::clicked, this, &TGroupManagerForm::Confirm);
    connect(btCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    TakeMainFormLook(*this);
    Fill(-1);
    // Nothing has been edited yet, so there is nothing to hand over; the edit handlers enable OK.
    btOK->setEnabled(false);
}

TGroupManagerForm::~TGroupManagerForm() = default;

std::string TGroupManagerForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TGroupManagerForm", key, "");
}

void TGroupManagerForm::LoadLanguage(const std::string& fileName)
{
    // Set before the Text call below, which looks its key up in languageFile_.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("GroupManagerFormCaption")));
    SetCustomCaption(windowTitle());
}

void TGroupManagerForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The buttons are made after pnlClient, so a call that comes before the panel exists must stop
    // here and not touch them.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btAdd, btDel, btRename, btUp, btDown, btOK, btCancel })
        b->ApplySkinColor(color);
}

// Rebuilds the rows in the editor's order, which keeps a row number equal to the editor's group
// index; the handlers rely on that when they pass currentRow() on. A select of -1 leaves no row
// chosen.
void TGroupManagerForm::Fill(int select)
{
    ListBox->clear();
    for (const TPickerGroup& g : editor_.Groups())
        ListBox->addItem(QString::fromStdString(g.Name));
    ListBox->setCurrentRow(select);
    // Called directly because currentRowChanged is silent when the row does not change, as in the
    // constructor's Fill(-1) on a list that has no current row.
    UpdateButtons();
}

void TGroupManagerForm::UpdateButtons()
{
    const TGroupButtons b = editor_.Buttons(ListBox->currentRow());
    btDel->setEnabled(b.Delete);
    btRename->setEnabled(b.Rename);
    btUp->setEnabled(b.Up);
    btDown->setEnabled(b.Down);
}

void TGroupManagerForm::Refused()
{
    ui::ShowMessageBox(this, MainFormText("StrHint", "提示"), Text("StrGroupIsAt"), ui::TBoxIcon::Information);
}

void TGroupManagerForm::AddGroup()
{
    // The answer comes through a callback, and the window may have been deleted by then; the
    // QPointer lets the callback notice.
    QPointer<TGroupManagerForm> self(this);
    ui::MyInputBox(Text("StrAddGroup"), Text("StrPlaseWriteGroupName"), "", kGroupNameMaxChars,
        [self](std::optional<std::string> answer) {
            if (!self || !answer)
                return;
            const TGroupEdit edit = self->editor_.Add(*answer);
            if (edit == TGroupEdit::Nothing)
                return;
            if (edit == TGroupEdit::NameTaken)
                self->Refused();
            else
                self->Fill(int(self->editor_.Groups().size()) - 1);
            self->btOK->setEnabled(true);
        },
        this);
}

void TGroupManagerForm::RenameGroup()
{
    // The row is taken now and captured by value, so the new name goes to the group whose old name
    // the box shows, whatever is selected when the answer arrives.
    const int index = ListBox->currentRow();
    if (index < 0)
        return;
    QPointer<TGroupManagerForm> self(this);
    ui::MyInputBox(Text("StrReNameGroupName"), Text("StrPlaseWriteGroupName"), editor_.Groups()[size_t(index)].Name,
        kGroupNameMaxChars,
        [self, index](std::optional<std::string> answer) {
            if (!self || !answer)
                return;
            const TGroupEdit edit = self->editor_.Rename(index, *answer);
            if (edit == TGroupEdit::Nothing)
                return;
            if (edit == TGroupEdit::NameTaken)
                self->Refused();
            else
                self->Fill(index);
            self->btOK->setEnabled(true);
        },
        this);
}

void TGroupManagerForm::DeleteGroup()
{
    // The row goes in as it is, -1 included when nothing is selected; a refusal by the editor
    // leaves list and OK button untouched.
    if (!editor_.Delete(ListBox->currentRow()))
        return;
    Fill(-1);
    btOK->setEnabled(true);
}

void TGroupManagerForm::MoveUp()
{
    const int index = ListBox->currentRow();
    if (index < 0)
        return;
    // The editor returns the row to select, so the selection can follow the moved group and
    // repeated clicks carry it further.
    Fill(editor_.MoveUp(index));
    btOK->setEnabled(true);
}

void TGroupManagerForm::MoveDown()
{
    const int index = ListBox->currentRow();
    if (index < 0)
        return;
    Fill(editor_.MoveDown(index));
    btOK->setEnabled(true);
}

// Without a SetGroups handler in the host the window still closes as accepted, and the edited list
// goes nowhere.
void TGroupManagerForm::Confirm()
{
    if (const auto& set = ContactWindowsHost().SetGroups)
        set(editor_.Groups());
    accept();
}

TGroupManagerForm* ShowGroupManager(QWidget* owner)
{
    QPointer<TGroupManagerForm>& form = TheGroupManager();
    if (!form) {
        // The host's groups are read when a new window is made. Calling again while it is open
        // keeps the edits in progress and ignores the new owner.
        const auto& groups = ContactWindowsHost().Groups;
        form = new TGroupManagerForm(owner, groups ? groups() : std::vector<TPickerGroup> {});
        CentreInWorkArea(*form);
        form->open();
    }
    form->raise();
    form->activateWindow();
    return form;
}

TGroupManagerForm* GroupManagerForm() { return TheGroupManager(); }

} // namespace talvane::windows
