/*
 * Builds the window in which a set of users is chosen through a docked picker and shown as a list.
 * Each selection change in the picker runs RefreshUsers, which rebuilds the rows from the picker's
 * selection; GetUsers later reads the logins back out of those rows, so the list is what gets
 * answered. ChooseUsers ties it together: it creates the form, ticks the preset, and hands the
 * rows to the callback on acceptance. The picker is held weakly and checked before most uses.
 */
#include "ui/windows/contacts/AddUserFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneClientUsers.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

TSelUserForm* TAddUserForm::Picker() const { return picker_; }

std::vector<std::string> TAddUserForm::TextKeys() { return { "AddUserFormCaption", "StrSelectXXFriend" }; }

TAddUserForm::TAddUserForm(QWidget* owner, bool allowSelectMyself)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("AddUserForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    resize(459, 285);
    auto* box = MakeClientPanel(pnlClient, QMargins(8, 6, 8, 8));
    lblState = PlainLabel(QString(), pnlClient);
    lblState->setObjectName(QStringLiteral("lblState"));
    box->addWidget(lblState);
    lvUsers = new QTreeWidget(pnlClient);
    lvUsers->setObjectName(QStringLiteral("lvUsers"));
    lvUsers->setRootIsDecorated(false);
    lvUsers->setColumnCount(3);
    lvUsers->setHeaderLabels({ QStringLiteral("登录名"), QStringLiteral("呢称"), QStringLiteral("个性签名") });
    lvUsers->setColumnWidth(0, 100);
    lvUsers->setColumnWidth(1, 138);
    lvUsers->setColumnWidth(2, 180);
    lvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    box->addWidget(lvUsers, 1);
    auto* buttons = new QHBoxLayout();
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
    connect(btOK, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    SetCancelButton(btCancel);

    TPickerSource source;
    // Without a client the source stays empty and the picker opens with nothing to offer.
    if (TTalvaneClient* client = ContactClient())
        source = PickerSourceOf(*client);
    picker_ = new TSelUserForm(source, this);
    picker_->SetAllowSelectMyself(allowSelectMyself);
    picker_->OnSelectedUsersChange = [this](TSelUserForm&) { RefreshUsers(); };
    // Runs after the controls exist, because LoadLanguage and ApplySkinColor touch them.
    TakeMainFormLook(*this);
    RefreshUsers();
}

TAddUserForm::~TAddUserForm() = default;

std::string TAddUserForm::Text(const char* key) const { return WindowText(languageFile_, "TAddUserForm", key, ""); }

void TAddUserForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("AddUserFormCaption")));
    SetCustomCaption(windowTitle());
    if (lvUsers)
        RefreshUsers();
}

// pnlClient is null until the constructor has built the panel, so it stands for the buttons too,
// which are used unchecked below.
void TAddUserForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btOK->ApplySkinColor(color);
    btCancel->ApplySkinColor(color);
}

// Rebuilds every row instead of patching the list, so a user unticked in the picker disappears
// here as well.
void TAddUserForm::RefreshUsers()
{
    lvUsers->clear();
    if (picker_) {
        const auto& images = ContactImages();
        for (const std::string& login : picker_->GetSelectedUsers().Items()) {
            TTalvaneUser* user = FindContactUser(login);
            if (!user)
                continue;   // only users the client knows
            auto* row = new QTreeWidgetItem(lvUsers);
            row->setText(0, QString::fromStdString(login));
            row->setText(1, QString::fromStdString(user->GetShowName()));
            row->setText(2, QString::fromStdString(user->Watchword));
            // The remainder keeps the index on the three head pictures: a state of 4 gives 1, the
            // online head, and never reaches the folder pictures at 3 and 4.
            row->setIcon(0, QPixmap::fromImage(images[size_t(user->LoginState % 3)]));
        }
    }
    // Counts rows, not ticks: three chosen logins of which one has no record show as 2.
    lblState->setText(QString::fromStdString(FillPercent(Text("StrSelectXXFriend"), { std::to_string(lvUsers->topLevelItemCount()) })));
}

std::vector<std::string> TAddUserForm::GetUsers() const
{
    std::vector<std::string> logins;
    for (int i = 0; i < lvUsers->topLevelItemCount(); ++i)
        logins.push_back(lvUsers->topLevelItem(i)->text(0).toStdString());
    return logins;
}

// Does nothing while the window is hidden, so the move made by ChooseUsers before opening is
// ignored and showEvent does the first docking.
void TAddUserForm::Dock()
{
    if (picker_ && isVisible())
        picker_->DockTo(*this, CaptionTop());
}

void TAddUserForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    Dock();
}

void TAddUserForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    Dock();
}

TAddUserForm* ChooseUsers(QWidget* owner, const std::vector<std::string>& preset, bool allowSelectMyself,
    TChooseUsersAnswer answer)
{
    auto* form = new TAddUserForm(owner, allowSelectMyself);
    form->Picker()->CheckUsers(preset);
    // Fills the list with the preset directly, without relying on the picker to report the change.
    form->RefreshUsers();
    const QRect work = MessageWindowsWorkArea();
    form->move(work.left() + (work.width() - form->width()) / 2, work.top() + (work.height() - form->height()) / 2);
    QPointer<QWidget> alive(owner);
    // Remembers whether there was an owner at all: a null QPointer alone cannot tell "none was
    // given" from "it has been destroyed", and only the second must suppress the answer.
    const bool owned = owner != nullptr;
    QObject::connect(form, &QDialog::accepted, form, [form, alive, owned, answer] {
        if (owned && !alive)
            return;
        if (answer)
            answer(form->GetUsers());
    });
    // Window-modal and non-blocking, so the result can only come through the accepted signal.
    form->open();
    return form;
}

} // namespace talvane::windows
