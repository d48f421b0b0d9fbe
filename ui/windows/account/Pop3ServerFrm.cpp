/*
 * Edits the mail-check settings in a modal-style dialog: the constructor builds the controls,
 * connects them and ends with Fill, which loads the host's current settings. On OK, Apply collects
 * the controls through Values, has the account rules check and merge them into a freshly read
 * configuration, and hands the result to the host to save. The dialog is accepted only when Apply
 * returns true, so a refused port or a failed save leaves it open with the entries intact. The
 * post-field list is itself the working copy: rows are added and removed there and read back on
 * OK.
 */
#include "ui/windows/account/Pop3ServerFrm.h"

#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

QString MailQ(const std::string& s) { return QString::fromStdString(s); }

const std::pair<const char*, const char*> kPop3Texts[] = {
    { "Pop3ServerFormCaption", "POP3 邮件检测设置" }, { "StrPostFieldName", "添加POST字段" },
    { "StrFieldFormat", "格式为" }, { "StrFieldFormatWriteError", "格式输入错误,正确的格式为" },
    { "StrPlaseWritePOP3Server", "请输入POP3 邮件服务器地址！" },
    { "StrPlaseWritePOP3Port", "请输入POP3 邮件服务器端口号！" },
    { "StrPlaseWritePOP3PortIsNum", "POP3 邮件服务器端口必须为数字！" },
    { "StrPlaseWritePOP3UserName", "请输入POP3 邮件服务器帐号！" },
    { "StrPlaseWritePOP3Password", "请输入POP3 邮件服务器密码！" },
    { "StrColFieldName", "字段名" }, { "StrColFieldValue", "字段值" },
    { "StrSaveSettingsError", "设置未能保存：" },
};

// Appended to the language text both in the input prompt and in the format error, so the two show
// the same pattern. It begins with its own colon.
constexpr const char* kPop3FieldPattern = "：PostFieldName=PostFieldValue";

} // namespace

std::vector<std::string> TPop3ServerForm::TextKeys()
{
    return ShippedTextKeys(kPop3Texts);
}

TPop3ServerForm::TPop3ServerForm(QWidget* owner)
    : TAccountDialog(owner, "Pop3ServerForm", "TPop3ServerForm", kPop3Texts, "Pop3ServerFormCaption")
{
    auto* box = MakeClientPanel(pnlClient, QMargins(14, 12, 14, 10), 8);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    auto label = [this](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(pnlClient);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    Edit1 = edit("Edit1");
    Edit2 = edit("Edit2");
    // Holds only until Fill at the end of the constructor replaces it with the configured port.
    Edit2->setText(QStringLiteral("110"));
    Edit2->setFixedWidth(70);
    Edit3 = edit("Edit3");
    Edit4 = edit("Edit4");
    Edit4->setEchoMode(QLineEdit::Password);
    Edit5 = edit("Edit5");
    grid->addWidget(label("Label1", QStringLiteral("POP3 服务器：")), 0, 0, Qt::AlignRight);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(label("Label2", QStringLiteral("端口：")), 0, 2, Qt::AlignRight);
    grid->addWidget(Edit2, 0, 3);
    grid->addWidget(label("Label3", QStringLiteral("帐号：")), 1, 0, Qt::AlignRight);
    grid->addWidget(Edit3, 1, 1, 1, 3);
    grid->addWidget(label("Label4", QStringLiteral("密码：")), 2, 0, Qt::AlignRight);
    grid->addWidget(Edit4, 2, 1, 1, 3);
    grid->addWidget(label("Label5", QStringLiteral("邮箱地址：")), 3, 0, Qt::AlignRight);
    grid->addWidget(Edit5, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);
    Label6 = label("Label6", QString());
    Label6->setWordWrap(true);
    // Plain text, so a caption set later is not interpreted as markup.
    Label6->setTextFormat(Qt::PlainText);
    box->addWidget(Label6);

    GroupBox1 = new QGroupBox(pnlClient);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* group = new QVBoxLayout(GroupBox1);
    auto* radios = new QHBoxLayout();
    rbGet = new QRadioButton(QStringLiteral("GET"), GroupBox1);
    rbGet->setObjectName(QStringLiteral("rbGet"));
    rbPost = new QRadioButton(QStringLiteral("POST"), GroupBox1);
    rbPost->setObjectName(QStringLiteral("rbPost"));
    // Checked before the signal is connected below, so no handler runs while the list and its
    // buttons do not exist yet.
    rbGet->setChecked(true);
    radios->addWidget(rbGet);
    radios->addWidget(rbPost);
    radios->addStretch(1);
    group->addLayout(radios);
    auto* fields = new QHBoxLayout();
    lvPostFields = new QTreeWidget(GroupBox1);
    lvPostFields->setObjectName(QStringLiteral("lvPostFields"));
    lvPostFields->setRootIsDecorated(false);
    lvPostFields->setColumnCount(2);
    lvPostFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPostFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPostFields->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));
    lvPostFields->header()->resizeSection(0, 150);
    fields->addWidget(lvPostFields, 1);
    auto* side = new QVBoxLayout();
    btAdd = new ui::TTalvaneButton(QString(), GroupBox1);
    btAdd->setObjectName(QStringLiteral("btAdd"));
    btAdd->setFixedSize(75, 23);
    btRemove = new ui::TTalvaneButton(QString(), GroupBox1);
    btRemove->setObjectName(QStringLiteral("btRemove"));
    btRemove->setFixedSize(75, 23);
    side->addWidget(btAdd);
    side->addWidget(btRemove);
    side->addStretch(1);
    fields->addLayout(side);
    group->addLayout(fields);
    box->addWidget(GroupBox1, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btOK->setDefault(true);
    btCancel = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(75, 23);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);

    // One connection covers both directions: the radio buttons share a parent and exclude each
    // other, so ticking either one toggles rbGet.
    connect(rbGet, &QRadioButton::toggled, this, [this] { NavigateTypeChanged(); });
    connect(btAdd, &QAbstractButton::clicked, this, [this] { AddField(); });
    connect(btRemove, &QAbstractButton::clicked, this, [this] { RemoveField(); });
    // A false result leaves the dialog open, so the user can correct the entry or try again.
    connect(btOK, &QAbstractButton::clicked, this, [this] {
        if (Apply())
            accept();
    });
    connect(btCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    SetCancelButton(btCancel);

    TakeMainFormLook(*this);
    // Read after the look has been taken, so the margins in force then are added around the 460 by
    // 376 client area.
    const QMargins frame = contentsMargins();
    setFixedSize(460 + frame.left() + frame.right(), 376 + frame.top() + frame.bottom());
    // The host's reader may be unset; the form then starts from a default-constructed
    // configuration. Fill must come last because it writes to the controls made above.
    const auto& read = AccountWindowsHost().MailSettings;
    Fill(MailCheckValuesOf(read ? read() : settings::TDefaultConfig {}));
}

void TPop3ServerForm::LoadLanguage(const std::string& fileName)
{
    TAccountDialog::LoadLanguage(fileName);
    // The column titles are set here and not in the constructor, so they follow a change of
    // language. The check skips them if the list has not been made yet.
    if (lvPostFields)
        lvPostFields->setHeaderLabels({ MailQ(Text("StrColFieldName")), MailQ(Text("StrColFieldValue")) });
}

std::vector<ui::TTalvaneButton*> TPop3ServerForm::SkinnedButtons() const { return { btAdd, btRemove, btOK, btCancel }; }

// Replaces the contents of the controls and can be called again at a later time. The port goes in
// as text and is not checked here; that happens in Apply.
void TPop3ServerForm::Fill(const TMailCheckValues& values)
{
    Edit1->setText(MailQ(values.Server));
    Edit2->setText(MailQ(values.PortText));
    Edit3->setText(MailQ(values.User));
    Edit4->setText(MailQ(values.Password));
    Edit5->setText(MailQ(values.URL));
    // Without this a second Fill would append its rows to the old ones, and OK would store both
    // sets.
    lvPostFields->clear();
    // The fields are listed with GET ticked too (greyed): OK writes the list back, so a list
    // left empty would lose them.
    for (const TPostField& f : values.PostFields)
        AddRow(f);
    (values.NavigateType == 1 ? rbPost : rbGet)->setChecked(true);
    // Needed although the radio button is connected: toggled is emitted only on a change. On first
    // filling with GET, rbGet is already ticked, no signal comes, and the list would stay enabled.
    NavigateTypeChanged();
}

// Takes the entries exactly as they stand, with no trimming or checking, so the port may be any
// text at this stage. The rows keep their order on screen, which becomes their order in the stored
// string.
TMailCheckValues TPop3ServerForm::Values() const
{
    TMailCheckValues v;
    v.Server = Edit1->text().toStdString();
    v.PortText = Edit2->text().toStdString();
    v.User = Edit3->text().toStdString();
    v.Password = Edit4->text().toStdString();
    v.URL = Edit5->text().toStdString();
    v.NavigateType = rbGet->isChecked() ? 0 : 1;
    for (int i = 0; i < lvPostFields->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvPostFields->topLevelItem(i);
        v.PostFields.push_back({ row->text(0).toStdString(), row->text(1).toStdString() });
    }
    return v;
}

// Only enables or disables the list and its buttons. The rows stay, so switching to GET and back
// to POST loses nothing.
void TPop3ServerForm::NavigateTypeChanged()
{
    const bool post = rbPost->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> { btAdd, btRemove, lvPostFields })
        w->setEnabled(post);
}

void TPop3ServerForm::AddRow(const TPostField& field)
{
    // Giving the tree as parent appends the row at the end and makes the tree its owner.
    auto* row = new QTreeWidgetItem(lvPostFields);
    row->setText(0, MailQ(field.Name));
    row->setText(1, MailQ(field.Value));
}

// Asks for one "name=value" entry and adds it as a row. The answer arrives through a callback; the
// list changes there and nothing reaches the settings until OK. A name already in the list is not
// refused, so duplicates are possible.
void TPop3ServerForm::AddField()
{
    // The callback captures this guarded pointer, which turns null when the form is destroyed, so
    // a late answer is dropped instead of reaching a deleted form.
    QPointer<TPop3ServerForm> self(this);
    ui::MyInputBox(Text("StrPostFieldName"), Text("StrFieldFormat") + kPop3FieldPattern, "", 0,
        [self](std::optional<std::string> typed) {
            if (!self || !typed)
                return;
            // "id=7" adds a row and "id" brings the error box. A blank entry matches neither
            // branch and is ignored without a message.
            const TPostFieldParse parsed = ParsePostFieldEntry(*typed);
            if (parsed.Kind == TPostFieldEntry::Row)
                self->AddRow(parsed.Field);
            else if (parsed.Kind == TPostFieldEntry::FormatError)
                ui::ShowMessageBox(self, AccountMainText("StrError", "错误"),
                    self->Text("StrFieldFormatWriteError") + kPop3FieldPattern, ui::TBoxIcon::Error);
        },
        this);
}

void TPop3ServerForm::RemoveField()
{
    // Deleting an item also takes it out of the tree. With no current row the pointer is null and
    // the delete does nothing.
    delete lvPostFields->currentItem();
}

// Checks first and saves second, so a refused entry never reaches the host. True is returned only
// past both steps, and the OK handler then closes the dialog.
bool TPop3ServerForm::Apply()
{
    const auto& host = AccountWindowsHost();
    // Read again now rather than kept from the constructor: the mail values are laid over this
    // copy, so other settings changed while the dialog was open are not overwritten with old ones.
    const settings::TDefaultConfig before = host.MailSettings ? host.MailSettings() : settings::TDefaultConfig {};
    const TMailApply apply = ApplyMailCheckValues(before, Values());
    if (apply.Check != TMailCheck::Ok) {
        ui::ShowMessageBox(this, AccountMainText("StrError", "错误"), Text(MailCheckTextKey(apply.Check)),
            ui::TBoxIcon::Error);
        // The port is the only entry that can be refused, so the focus goes to its edit.
        Edit2->setFocus();
        return false;
    }
    // A failed save is reported by an exception. It is caught here, logged and shown, and the
    // false result keeps the dialog open with the typed values.
    try {
        if (host.SaveMailSettings)
            host.SaveMailSettings(apply.Config);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "account", std::string("mail-check settings not saved: ") + e.what());
        ui::ShowMessageBox(this, AccountMainText("StrError", "错误"), Text("StrSaveSettingsError") + e.what(),
            ui::TBoxIcon::Error);
        return false;
    }
    // Runs before the OK handler calls accept, so the dialog still exists and is open during the
    // callback.
    if (OnSaved)
        OnSaved();
    return true;
}

} // namespace talvane::windows
