/*
 * Edits the share settings of one disk item, a file or a folder, in a dialog. It works on its own
 * copy of the item; rows_ holds the users allowed to see it, is parsed from the item's text, shown
 * in the list, rewritten whenever the docked user picker changes, and turned back into text on OK.
 * Two pairs of radio buttons decide which controls are enabled and whether the picker exists. OK
 * writes the result into the client's local tree, sends it to the server, tells the caller and
 * closes; Cancel only closes.
 */
#include "ui/windows/disk/NetWorkDiskShareSetsFrm.h"

#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

ui::TTalvaneButton* ShareButton(const char* name, const char* caption, QWidget* parent)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(75, 23);
    return b;
}

// Matches the callback form ShareRowsFromText expects; the second argument is unused and passed as
// null.
bool ShareLoginKnown(const std::string& login, void*) { return FindContactUser(login) != nullptr; }

} // namespace

// Keys with a dot begin with the object names the constructor sets, so a renamed control needs its
// key changed too.
std::vector<std::string> TNetWorkDiskShareSetsForm::TextKeys()
{
    return { "NetWorkDiskShareSetsFormCaption", "GroupBox1.Caption", "rbDontAllowShare.Caption", "rbAllowShare.Caption",
        "GroupBox2.Caption", "rbAllowAllUsers.Caption", "rbAllowSelUsers.Caption", "lvUsers.Columns[0].Caption",
        "lvUsers.Columns[1].Caption", "lvUsers.Columns[2].Caption", "btOK.Caption", "btCancel.Caption" };
}

// client is kept as a plain pointer and not owned, so it must outlive the form; null is allowed.
// The form deletes itself once closed.
TNetWorkDiskShareSetsForm::TNetWorkDiskShareSetsForm(
    QWidget* owner, TTalvaneNetWorkDiskClient* client, const TDiskShareItem& item)
    : ui::TTalvaneSkinForm(owner)
    , client_(client)
    , item_(item)
{
    setObjectName(QStringLiteral("NetWorkDiskShareSetsForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::WindowModal);
    SetSizeable(false);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    pnlClient->setMinimumSize(492, 358);
    GroupBox1 = new QGroupBox(QStringLiteral(" 是否打开共享 "), pnlClient);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* g1 = new QHBoxLayout(GroupBox1);
    rbDontAllowShare = new QRadioButton(QStringLiteral("关闭共享"), GroupBox1);
    rbDontAllowShare->setObjectName(QStringLiteral("rbDontAllowShare"));
    rbAllowShare = new QRadioButton(QStringLiteral("打开共享"), GroupBox1);
    rbAllowShare->setObjectName(QStringLiteral("rbAllowShare"));
    g1->addWidget(rbDontAllowShare);
    g1->addWidget(rbAllowShare);
    g1->addStretch(1);
    box->addWidget(GroupBox1);
    GroupBox2 = new QGroupBox(QStringLiteral(" 共享属性"), pnlClient);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* g2 = new QVBoxLayout(GroupBox2);
    rbAllowAllUsers = new QRadioButton(QStringLiteral("允许所有人访问"), GroupBox2);
    rbAllowAllUsers->setObjectName(QStringLiteral("rbAllowAllUsers"));
    rbAllowSelUsers = new QRadioButton(QStringLiteral("仅允许以下列表中的用户访问"), GroupBox2);
    rbAllowSelUsers->setObjectName(QStringLiteral("rbAllowSelUsers"));
    lvUsers = new QTreeWidget(GroupBox2);
    lvUsers->setObjectName(QStringLiteral("lvUsers"));
    lvUsers->setRootIsDecorated(false);
    lvUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvUsers->setHeaderLabels({ QStringLiteral("登录名"), QStringLiteral("呢称"), QStringLiteral("个性签名") });
    lvUsers->setColumnWidth(0, 100);
    lvUsers->setColumnWidth(1, 138);
    lvUsers->setColumnWidth(2, 180);
    g2->addWidget(rbAllowAllUsers);
    g2->addWidget(rbAllowSelUsers);
    g2->addWidget(lvUsers, 1);
    box->addWidget(GroupBox2, 1);
    auto* buttons = new QHBoxLayout();
    btOK = ShareButton("btOK", "确定", pnlClient);
    btCancel = ShareButton("btCancel", "取消", pnlClient);
    btOK->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    connect(btOK, &QAbstractButton::clicked, this, &TNetWorkDiskShareSetsForm::Save);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    // A change within a pair toggles both buttons, one off and one on; acting on the "on" signal
    // alone runs the rule once. The pairs stay independent because each has its own group box as
    // parent.
    for (QRadioButton* r : { rbDontAllowShare, rbAllowShare })
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                ShareRule();
        });
    for (QRadioButton* r : { rbAllowAllUsers, rbAllowSelUsers })
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                UserRule();
        });
    SetCancelButton(btCancel);

    // The item's settings.
    rbAllowShare->setChecked(item_.AllowShare);
    // The signals are already connected, so these calls run the rules. The form is still hidden,
    // so PickerRule makes no picker yet.
    rbDontAllowShare->setChecked(!item_.AllowShare);
    rbAllowAllUsers->setChecked(item_.AllowAllUsers);
    rbAllowSelUsers->setChecked(!item_.AllowAllUsers);
    rows_ = disk::ShareRowsFromText(item_.ShareUsers, &ShareLoginKnown, nullptr);
    FillUsers();
    TakeMainFormLook(*this);
}

// The picker's callback uses rows_ and lvUsers, so the picker goes first, while both still exist.
// Deleting null does nothing when no picker was opened.
TNetWorkDiskShareSetsForm::~TNetWorkDiskShareSetsForm() { delete picker_.data(); }

void TNetWorkDiskShareSetsForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(
        QString::fromStdString(WindowText(fileName, "TNetWorkDiskShareSetsForm", "NetWorkDiskShareSetsFormCaption", "")));
    SetCustomCaption(windowTitle());
}

void TNetWorkDiskShareSetsForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Once the panel exists, both buttons are used without a null check, so they must be made
    // before a colour is applied.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btOK, btCancel })
        b->ApplySkinColor(color);
}

// Rebuilds the whole list from rows_, which drops the selection; painting is held back meanwhile
// to avoid flicker.
void TNetWorkDiskShareSetsForm::FillUsers()
{
    lvUsers->setUpdatesEnabled(false);
    lvUsers->clear();
    for (const disk::TShareUserRow& r : rows_) {
        auto* row = new QTreeWidgetItem(lvUsers);
        row->setText(0, QString::fromStdString(r.Login));
        // A login the client does not know shows the offline picture and nothing else.
        int image = 0;
        if (TTalvaneUser* u = r.Known ? FindContactUser(r.Login) : nullptr) {
            row->setText(1, QString::fromStdString(u->GetShowName()));
            row->setText(2, QString::fromStdString(u->Watchword));
            // The remainder keeps the picture index within 0 to 2, so a state of 4 takes picture
            // 1. If fewer pictures are loaded, the row gets no icon.
            image = int(u->LoginState % 3);
        }
        const auto& images = ContactImages();
        if (image < int(images.size()))
            row->setIcon(0, QPixmap::fromImage(images[size_t(image)]));
    }
    lvUsers->setUpdatesEnabled(true);
}

void TNetWorkDiskShareSetsForm::ShareRule()
{
    const bool on = rbAllowShare->isChecked();
    for (QWidget* w : { static_cast<QWidget*>(rbAllowAllUsers), static_cast<QWidget*>(rbAllowSelUsers),
             static_cast<QWidget*>(lvUsers) })
        w->setEnabled(on);
    // Must come last: with sharing on and everyone allowed, the loop has just enabled the list and
    // UserRule disables it again. UserRule also reads the enabled state set above.
    UserRule();
}

void TNetWorkDiskShareSetsForm::UserRule()
{
    PickerRule();
    lvUsers->setEnabled(rbAllowSelUsers->isChecked() && rbAllowSelUsers->isEnabled());
}

// Brings the picker in line with the radio buttons: deletes it when not wanted, otherwise makes it
// once and docks it again on later calls. The null tests rely on picker_ clearing itself when its
// form is deleted.
void TNetWorkDiskShareSetsForm::PickerRule()
{
    const bool wanted = UsePicker && rbAllowSelUsers->isChecked() && rbAllowSelUsers->isEnabled();
    if (!wanted) {
        delete picker_.data();
        return;
    }
    if (!isVisible())
        return;   // placed once shown
    if (!picker_) {
        TPickerSource source;
        if (DiskWindowsHost().Client && DiskWindowsHost().Client())
            source = PickerSourceOf(*DiskWindowsHost().Client());
        picker_ = new TSelUserForm(source, this);
        std::vector<std::string> known;
        for (const disk::TShareUserRow& r : rows_)
            if (r.Known)
                known.push_back(r.Login);
        picker_->CheckUsers(known);
        // Set after CheckUsers, so ticking the initial users finds no handler and leaves rows_
        // alone.
        picker_->OnSelectedUsersChange = [this](TSelUserForm& p) {
            rows_ = disk::ShareRowsFromPicker(p.GetSelectedUsers().Items(), rows_);
            FillUsers();
        };
    }
    picker_->DockTo(*this, CaptionTop());
}

void TNetWorkDiskShareSetsForm::moveEvent(QMoveEvent* event)
{
    ui::TTalvaneSkinForm::moveEvent(event);
    // Null for moves before the first show, such as the centring in ShowDiskShareSettings.
    if (picker_)
        picker_->DockTo(*this, CaptionTop());
}

void TNetWorkDiskShareSetsForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    // The form now counts as visible, so PickerRule can make the picker that the constructor's
    // calls had to skip.
    ShareRule();
}

// Starts from item_ so the ID and kind carry over. The user list is kept even when sharing is off
// or open to everyone.
TDiskShareItem TNetWorkDiskShareSetsForm::Shown() const
{
    TDiskShareItem s = item_;
    s.AllowShare = rbAllowShare->isChecked();
    s.AllowAllUsers = rbAllowAllUsers->isChecked();
    s.ShareUsers = disk::ShareRowsText(rows_);
    return s;
}

void TNetWorkDiskShareSetsForm::Save()
{
    const TDiskShareItem s = Shown();
    if (client_) {
        // The item's settings change at once; the server's answer carries nothing to handle.
        if (s.IsFile) {
            // Looked up by ID at this moment; if the item is no longer in the tree, the local
            // change is skipped but the request is still sent.
            if (TTalvaneNetWorkDiskFile* f = client_->Tree().FindFile(s.ID)) {
                f->AllowShare = s.AllowShare;
                f->AllowAllUsers = s.AllowAllUsers;
                f->ShareUsers = s.ShareUsers;
            }
        } else if (TTalvaneNetWorkDiskDirectory* d = client_->Tree().FindDirectory(s.ID)) {
            d->AllowShare = s.AllowShare;
            d->AllowAllUsers = s.AllowAllUsers;
            d->ShareUsers = s.ShareUsers;
        }
        // The first argument is 1 for a file and 0 for a folder. The two flags go in the order all
        // users, then share, the reverse of the assignments above.
        if (!client_->SetShareState(s.IsFile ? 1 : 0, s.ID, s.ShareUsers, s.AllowAllUsers, s.AllowShare))
            platform::Log(platform::LogLevel::Warning, "disk page", "share settings not sent (not connected)");
    }
    // Runs before close(), which triggers the form's deletion, and also when there is no client or
    // the send failed.
    if (OnSaved)
        OnSaved(s);
    close();
}

// The returned pointer is valid only until the form closes. onSaved is not called on Cancel.
TNetWorkDiskShareSetsForm* ShowDiskShareSettings(QWidget* owner, TTalvaneNetWorkDiskClient* client,
    const TDiskShareItem& item, std::function<void(const TDiskShareItem&)> onSaved)
{
    auto* form = new TNetWorkDiskShareSetsForm(owner, client, item);
    form->OnSaved = std::move(onSaved);
    form->adjustSize();
    if (owner) {
        const QRect o = owner->window()->geometry();
        // Needs the final size, hence adjustSize() first. With the owner's centre at (500, 400)
        // and a form of 512 by 420, the corner lands at (244, 190).
        form->move(o.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->show();
    form->raise();
    return form;
}

} // namespace talvane::windows
