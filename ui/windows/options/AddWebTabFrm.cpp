/*
 * Builds and runs the dialog that edits one web tab: its name, address, picture, opening mode, GET
 * or POST fields and login. The caller puts values in with SetState and takes them out with State,
 * usually from the OnOK handler that Accept calls before closing. The widgets themselves hold the
 * edited values; besides them the form keeps the server-panel flag, the add mode and the language
 * file. Control names tie the widgets to the text table, and RefreshEnabled derives from the radio
 * buttons which inputs can be used.
 */
#include "ui/windows/options/AddWebTabFrm.h"

#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneDialogFrame.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/messages/MessageWindows.h"

#include "platform/Log.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

QString WebTabQ(const std::string& s) { return QString::fromStdString(s); }

// Appended to the translated prompt and to the format error alike, so both show the same pattern
// whatever the language.
const char* const kWebTabFieldFormat = "：PostFieldName=PostFieldValue";

// Language keys with their built-in texts. For a key ending in ".Caption" the part before the dot
// must equal a control's object name, since ApplyTexts finds the control by it. Other keys are
// asked for by name in the code, or arrive from options::WebTabProblem, so their spelling has to
// stay as it is.
const std::pair<const char*, const char*> kAddWebTabTexts[] = {
    { "AddWebTabFormCaption", "添加Web标签" },
    { "StrColFieldName", "字段名" },
    { "StrColFieldValue", "字段值" },
    { "StrPostFieldName", "添加POST字段" },
    { "StrFieldFormat", "格式为" },
    { "StrFieldFormatWriteError", "格式输入错误,正确的格式为" },
    { "StrPlaseWriteWebTabName", "请输入标签名称！" },
    { "StrPlaseWriteWebTabUrl", "请输入网站地址！" },
    { "StrPlaseSelectWebTabImage", "请选择标签图片！" },
    { "StrPlaceWitePostFieldInfo", "请输入POST字段信息！" },
    { "StrPlaceWiteCuUserName", "请输入自定账号！" },
    { "StrPlaceWiteCuPassword", "请输入自定密码！" },
    { "StrHint", "提示" },
    { "StrError", "错误" },
    { "lblWebTabName.Caption", "标签名称" },
    { "lblURL.Caption", "网站地址" },
    { "lblWebTabImage.Caption", "标签图片" },
    { "btBrowse.Caption", "浏览..." },
    { "lblTabType.Caption", "打开方式" },
    { "cbTabType.Items.DelimitedText", "使用内置浏览器打开\\n传统方式（标签中打开）\\n使用外部浏览器打开" },
    { "lblShow.Caption", "是否显示" },
    { "cbShow.Items.DelimitedText", "是\\n否" },
    { "gbNavigate.Caption", "浏览方式" },
    { "btAdd.Caption", "添加" },
    { "btRemove.Caption", "删除" },
    { "gbLogin.Caption", "登录账号" },
    { "rbUserIMUserAndPassword.Caption", "使用当前的用户账号和密码" },
    { "rbUserIMUserAndCustomPassword.Caption", "使用当前的用户账号,但使用自定义的密码" },
    { "rbUseCustomUserAndPassword.Caption", "使用自定义的账号和密码" },
    { "lblCustomUserName.Caption", "自定账号" },
    { "lblCustomPassword.Caption", "自定密码" },
    { "Label5.Caption", "“网站地址”和“字段值”中的字符串[%LoginName%]和[%Password%]将会根据以上设置自动替换成对应的账号名称和登录密码。" },
    { "btOK.Caption", "确定" },
    { "btCancel.Caption", "取消" },
};

// A 32 x 32 picture keeping its aspect ratio, centred on white.
QIcon WebTabThumbnail(const QString& file)
{
    QImage picture(file);
    // An unreadable picture gives an empty icon; its entry still appears in the list, with the
    // name alone.
    if (picture.isNull())
        return QIcon();
    QImage thumb(32, 32, QImage::Format_RGB32);
    thumb.fill(Qt::white);
    // Scales small pictures up as well as large ones down. A 64 x 16 picture becomes 32 x 8 and is
    // drawn at (0, 12), leaving white bands above and below.
    QImage scaled = picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&thumb);
    p.drawImage((32 - scaled.width()) / 2, (32 - scaled.height()) / 2, scaled);
    return QIcon(QPixmap::fromImage(thumb));
}

// Cuts one language text into the entries of a combo box. Their position carries the meaning,
// because SetState and State exchange indexes: a translation must keep the order, with yes first
// in cbShow. Even an empty text yields one entry, so a combo box filled from here is not left
// empty.
QStringList WebTabItems(const std::string& delimited)
{
    // The file's "\\n" may arrive as it is, or unescaped to a line break (CR LF or LF).
    QString text = WebTabQ(delimited).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    // Otherwise a text with CR LF would leave a stray CR at the end of its entries.
    text.remove(QLatin1Char('\r'));
    return text.split(QLatin1Char('\n'));
}

} // namespace

std::vector<std::string> TAddWebTabForm::TextKeys()
{
    return ShippedTextKeys(kAddWebTabTexts);
}

// Looks the key up at each call with the current languageFile_, so prompts and message boxes
// follow a language change without being refreshed.
std::string TAddWebTabForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TAddWebTabForm", key, ShippedText(kAddWebTabTexts, key));
}

// The order matters: all named controls first, then their texts, then the signal connections, and
// last the picture list and the enabled states. Every widget has a parent, which frees it together
// with the form.
TAddWebTabForm::TAddWebTabForm(QWidget* owner, const std::string& programFolder)
    : ui::TTalvaneSkinForm(owner)
    , programFolder_(programFolder)
{
    setObjectName(QStringLiteral("AddWebTabForm"));
    // The form frees itself when it closes, so answers that come later reach it through a
    // QPointer, and a caller must not keep a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);

    pnlClient = ui::AddDialogClient(*this);
    auto* box = new QVBoxLayout(pnlClient);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(6);

    // The object name is the label's only link to its text; ApplyTexts fills it in later.
    auto label = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto button = [](QWidget* parent, const char* name) {
        auto* b = new ui::TTalvaneButton(QString(), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(75, 21);
        return b;
    };

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    edWebTabName = new QLineEdit(pnlClient);
    edWebTabName->setObjectName(QStringLiteral("edWebTabName"));
    edWebTabName->setMaxLength(options::kWebTabNameLimit);
    edURL = new QLineEdit(pnlClient);
    edURL->setObjectName(QStringLiteral("edURL"));
    edURL->setMaxLength(options::kWebTabAddressLimit);
    cbWebTabImage = new QComboBox(pnlClient);
    cbWebTabImage->setObjectName(QStringLiteral("cbWebTabImage"));
    cbWebTabImage->setIconSize(QSize(32, 32));
    cbWebTabImage->setMinimumHeight(38);
    btBrowse = button(pnlClient, "btBrowse");
    cbTabType = new QComboBox(pnlClient);
    cbTabType->setObjectName(QStringLiteral("cbTabType"));
    cbShow = new QComboBox(pnlClient);
    cbShow->setObjectName(QStringLiteral("cbShow"));
    ui::AddDialogFieldRow(*grid, 0, label(pnlClient, "lblWebTabName"), edWebTabName);
    ui::AddDialogFieldRow(*grid, 1, label(pnlClient, "lblURL"), edURL);
    ui::AddDialogFieldRow(*grid, 2, label(pnlClient, "lblWebTabImage"), cbWebTabImage, btBrowse);
    ui::AddDialogFieldRow(*grid, 3, label(pnlClient, "lblTabType"), cbTabType);
    ui::AddDialogFieldRow(*grid, 4, label(pnlClient, "lblShow"), cbShow);
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);

    auto* navigate = new QGroupBox(pnlClient);
    navigate->setObjectName(QStringLiteral("gbNavigate"));
    auto* nav = new QGridLayout(navigate);
    nav->setContentsMargins(8, 6, 8, 6);
    rbGet = new QRadioButton(QStringLiteral("GET"), navigate);
    rbGet->setObjectName(QStringLiteral("rbGet"));
    // Checked before toggled is connected; otherwise RefreshEnabled would run while the login
    // controls it touches do not exist yet.
    rbGet->setChecked(true);
    rbPost = new QRadioButton(QStringLiteral("POST"), navigate);
    rbPost->setObjectName(QStringLiteral("rbPost"));
    auto* methods = new QHBoxLayout();
    methods->addWidget(rbGet);
    methods->addWidget(rbPost);
    methods->addStretch(1);
    nav->addLayout(methods, 0, 0, 1, 2);
    lvPostFields = new QTreeWidget(navigate);
    lvPostFields->setObjectName(QStringLiteral("lvPostFields"));
    lvPostFields->setRootIsDecorated(false);
    lvPostFields->setColumnCount(2);
    lvPostFields->setHeaderLabels({ WebTabQ(Text("StrColFieldName")), WebTabQ(Text("StrColFieldValue")) });
    lvPostFields->setColumnWidth(0, 130);
    lvPostFields->setFixedHeight(96);
    nav->addWidget(lvPostFields, 1, 0);
    auto* fieldButtons = new QVBoxLayout();
    btAdd = button(navigate, "btAdd");
    btRemove = button(navigate, "btRemove");
    fieldButtons->addWidget(btAdd);
    fieldButtons->addWidget(btRemove);
    fieldButtons->addStretch(1);
    nav->addLayout(fieldButtons, 1, 1);
    box->addWidget(navigate);

    auto* loginBox = new QGroupBox(pnlClient);
    loginBox->setObjectName(QStringLiteral("gbLogin"));
    auto* login = new QGridLayout(loginBox);
    login->setContentsMargins(8, 6, 8, 6);
    login->setVerticalSpacing(4);
    // Radio buttons exclude each other within one parent. These three live in loginBox and GET and
    // POST in navigate, so choosing a login leaves the method alone.
    rbUserIMUserAndPassword = new QRadioButton(loginBox);
    rbUserIMUserAndPassword->setObjectName(QStringLiteral("rbUserIMUserAndPassword"));
    rbUserIMUserAndPassword->setChecked(true);
    rbUserIMUserAndCustomPassword = new QRadioButton(loginBox);
    rbUserIMUserAndCustomPassword->setObjectName(QStringLiteral("rbUserIMUserAndCustomPassword"));
    rbUseCustomUserAndPassword = new QRadioButton(loginBox);
    rbUseCustomUserAndPassword->setObjectName(QStringLiteral("rbUseCustomUserAndPassword"));
    lblCustomUserName = label(loginBox, "lblCustomUserName");
    edCustomUserName = new QLineEdit(loginBox);
    edCustomUserName->setObjectName(QStringLiteral("edCustomUserName"));
    edCustomUserName->setMaxLength(options::kWebTabLoginLimit);
    lblCustomPassword = label(loginBox, "lblCustomPassword");
    edCustomPassword = new QLineEdit(loginBox);
    edCustomPassword->setObjectName(QStringLiteral("edCustomPassword"));
    edCustomPassword->setMaxLength(options::kWebTabLoginLimit);
    edCustomPassword->setEchoMode(QLineEdit::Password);
    login->addWidget(rbUserIMUserAndPassword, 0, 0, 1, 2);
    login->addWidget(rbUserIMUserAndCustomPassword, 1, 0, 1, 2);
    login->addWidget(rbUseCustomUserAndPassword, 2, 0, 1, 2);
    login->addWidget(lblCustomUserName, 3, 0);
    login->addWidget(edCustomUserName, 3, 1);
    login->addWidget(lblCustomPassword, 4, 0);
    login->addWidget(edCustomPassword, 4, 1);
    login->setColumnStretch(1, 1);
    box->addWidget(loginBox);

    auto* note = label(pnlClient, "Label5");
    note->setWordWrap(true);
    box->addWidget(note);
    box->addStretch(1);

    btOK = button(pnlClient, "btOK");
    btCancel = button(pnlClient, "btCancel");
    box->addLayout(ui::DialogOkCancelRow(*this, btOK, btCancel));
    // Needs the finished controls, as it searches for them by name. It also gives both combo boxes
    // their entries, without which the clamp in SetState would have an upper bound below its lower
    // one.
    ApplyTexts();

    TakeMainFormLook(*this);
    ui::FixDialogClientSize(*this, 407, 553);

    // One change fires toggled twice, for the button left and for the one taken. RefreshEnabled
    // works everything out anew, so the repeat does no harm.
    for (QRadioButton* r : { rbGet, rbPost, rbUserIMUserAndPassword, rbUserIMUserAndCustomPassword, rbUseCustomUserAndPassword })
        connect(r, &QRadioButton::toggled, this, [this] { RefreshEnabled(); });
    connect(btOK, &QPushButton::clicked, this, [this] { Accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btRemove, &QPushButton::clicked, this, [this] { RemoveSelectedField(); });
    connect(btAdd, &QPushButton::clicked, this, [this] {
        // The box answers through a callback, and the form may have closed by then; self is null
        // in that case.
        QPointer<TAddWebTabForm> self(this);
        ui::MyInputBox(Text("StrPostFieldName"), Text("StrFieldFormat") + kWebTabFieldFormat, std::string(), 0,
            [self](std::optional<std::string> typed) {
                // A cancelled or blank entry is dropped without a word; anything else goes to
                // AddPostField, which reports a wrong format itself.
                if (self && typed && !QString::fromStdString(*typed).trimmed().isEmpty())
                    self->AddPostField(*typed);
            },
            this);
    });
    connect(btBrowse, &QPushButton::clicked, this, [this] {
        // The dialog answers through its signal: no loop of its own.
        auto* dialog = new QFileDialog(this, QString(), QString(), QStringLiteral("Bitmaps (*.bmp)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        QPointer<TAddWebTabForm> self(this);
        connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
            if (self && !file.isEmpty())
                self->AddPicture(file.toStdString());
        });
        dialog->open();
    });
    // Fills the picture list for a form that gets no SetState, with nothing selected.
    FillImages(std::string());
    RefreshEnabled();
}

// Runs in the constructor and again after each language change, so it may only replace texts and
// must leave the user's input and choices as they are.
void TAddWebTabForm::ApplyTexts()
{
    // Tries label, button and group box in turn, because each takes its text through a different
    // call. A name without a control is passed over.
    auto set = [this](const char* name, const char* key) {
        if (auto* l = findChild<QLabel*>(QString::fromLatin1(name)))
            l->setText(WebTabQ(Text(key)));
        else if (auto* b = findChild<QAbstractButton*>(QString::fromLatin1(name)))
            b->setText(WebTabQ(Text(key)));
        else if (auto* g = findChild<QGroupBox*>(QString::fromLatin1(name)))
            g->setTitle(WebTabQ(Text(key)));
    };
    for (const auto& [key, shipped] : kAddWebTabTexts) {
        const std::string k = key;
        // "btOK.Caption" leads to the control btOK. "AddWebTabFormCaption" has no dot and does not
        // match; the window title is handled at the end.
        const size_t dot = k.find(".Caption");
        if (dot != std::string::npos)
            set(k.substr(0, dot).c_str(), key);
    }
    auto items = [this](QComboBox* combo, const char* key) {
        // Read before clear(), which loses the choice. A box without a choice starts at its first
        // entry, and a translation with fewer entries falls back to its last one.
        const int at = std::max(combo->currentIndex(), 0);
        combo->clear();
        combo->addItems(WebTabItems(Text(key)));
        combo->setCurrentIndex(std::min(at, combo->count() - 1));
    };
    items(cbTabType, "cbTabType.Items.DelimitedText");
    items(cbShow, "cbShow.Items.DelimitedText");
    lvPostFields->setHeaderLabels({ WebTabQ(Text("StrColFieldName")), WebTabQ(Text("StrColFieldValue")) });
    // Outside add mode the title belongs to whoever called SetCaption, and a language change must
    // not overwrite it.
    if (addMode_)
        SetCaption(Text("AddWebTabFormCaption"));
}

void TAddWebTabForm::LoadLanguage(const std::string& fileName)
{
    // Set before ApplyTexts, which reads every text through this name.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // Before the constructor has made the panel there is nothing to relabel; it calls ApplyTexts
    // on its own.
    if (pnlClient)
        ApplyTexts();
}

void TAddWebTabForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Only the panel is tested, yet the loop below uses five buttons. No skin colour may therefore
    // arrive between the making of the panel and that of the last button.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btBrowse, btOK, btAdd, btRemove, btCancel })
        b->ApplySkinColor(color);
}

// Turning the mode off leaves the present title standing, so an editing caller sets its own with
// SetCaption.
void TAddWebTabForm::SetAddMode(bool add)
{
    addMode_ = add;
    if (add)
        SetCaption(Text("AddWebTabFormCaption"));
}

void TAddWebTabForm::SetCaption(const std::string& caption)
{
    setWindowTitle(WebTabQ(caption));
    SetCustomCaption(windowTitle());
}

// Lists the pictures of the program's WebPanel folder and selects the tab's own. The comparison
// takes the file name alone, without folder or case: a current of "D:/x/Mail.bmp" selects
// "mail.bmp" from the folder. A picture not found there but present on disk is added as a custom
// entry; one that is nowhere leaves nothing selected. Clearing the list also drops pictures
// browsed for earlier.
void TAddWebTabForm::FillImages(const std::string& current)
{
    cbWebTabImage->clear();
    const QDir folder(WebTabQ(programFolder_) + QStringLiteral("/WebPanel"));
    const QString currentName = QFileInfo(WebTabQ(current)).fileName();
    int match = -1;
    // A file that fits both patterns is still listed once.
    for (const QFileInfo& file : folder.entryInfoList({ QStringLiteral("*.bmp"), QStringLiteral("*.BMP") }, QDir::Files, QDir::Name)) {
        // The entry shows the bare name and carries the full path as its data, which is what State
        // reads back.
        cbWebTabImage->addItem(WebTabThumbnail(file.filePath()), file.fileName(), file.filePath());
        if (match < 0 && !currentName.isEmpty() && file.fileName().compare(currentName, Qt::CaseInsensitive) == 0)
            match = cbWebTabImage->count() - 1;
    }
    // The list picks its first entry by itself: none is current unless it is the panel's.
    cbWebTabImage->setCurrentIndex(match);
    if (match < 0 && !current.empty() && QFileInfo::exists(WebTabQ(current)))
        AddPicture(current);
}

void TAddWebTabForm::AddPicture(const std::string& file)
{
    const QString path = WebTabQ(file);
    // The number is the entry count before adding: after five entries the new one shows as
    // "Custom_5.BMP". That name is for display only; the file is not copied, and its real path
    // goes into the data.
    cbWebTabImage->addItem(WebTabThumbnail(path), QStringLiteral("Custom_%1.BMP").arg(cbWebTabImage->count()), path);
    cbWebTabImage->setCurrentIndex(cbWebTabImage->count() - 1);
}

void TAddWebTabForm::SetState(const options::TWebTabEditorState& s)
{
    // Has to come first: checking a radio button below can fire toggled, and RefreshEnabled reads
    // this flag.
    serverPanel_ = s.ServerPanel;
    edWebTabName->setText(WebTabQ(s.Name));
    edURL->setText(WebTabQ(s.URL));
    // With three entries an index of -1 becomes 0 and one of 7 becomes 2.
    cbTabType->setCurrentIndex(std::clamp(s.TabTypeIndex, 0, cbTabType->count() - 1));
    // Any index other than 0 counts as the second entry, hidden.
    cbShow->setCurrentIndex(s.ShowIndex == 0 ? 0 : 1);
    (s.Post ? rbPost : rbGet)->setChecked(true);
    lvPostFields->clear();
    for (const auto& [name, value] : s.Fields)
        new QTreeWidgetItem(lvPostFields, { WebTabQ(name), WebTabQ(value) });
    FillImages(s.Picture);
    switch (s.Login) {
    case options::TWebTabLogin::OwnLoginOwnPassword: rbUserIMUserAndPassword->setChecked(true); break;
    case options::TWebTabLogin::OwnLoginCustomPassword: rbUserIMUserAndCustomPassword->setChecked(true); break;
    case options::TWebTabLogin::CustomLoginCustomPassword: rbUseCustomUserAndPassword->setChecked(true); break;
    }
    edCustomUserName->setText(WebTabQ(s.CustomLoginName));
    edCustomPassword->setText(WebTabQ(s.CustomPassword));
    // What the server set stays as it set it.
    for (QWidget* w : std::initializer_list<QWidget*> { edWebTabName, edURL, cbTabType, rbGet, rbPost, cbWebTabImage, btBrowse })
        w->setEnabled(!serverPanel_);
    // Called directly because toggled stays silent when the wanted buttons were already checked,
    // while serverPanel_ may have changed.
    RefreshEnabled();
}

options::TWebTabLogin TAddWebTabForm::Login() const
{
    if (rbUseCustomUserAndPassword->isChecked())
        return options::TWebTabLogin::CustomLoginCustomPassword;
    if (rbUserIMUserAndCustomPassword->isChecked())
        return options::TWebTabLogin::OwnLoginCustomPassword;
    // The default when neither of the other two is checked, so the result is a valid choice in
    // every case.
    return options::TWebTabLogin::OwnLoginOwnPassword;
}

// Reads the controls as they stand, whether enabled or not: POST fields come along under GET, and
// a custom login under the user's own. The receiver has to go by Post and Login to know which of
// them apply.
options::TWebTabEditorState TAddWebTabForm::State() const
{
    options::TWebTabEditorState s;
    s.ServerPanel = serverPanel_;
    // Name and address lose their outer blanks; the custom login and password further down are
    // taken exactly as typed, since a blank may belong to them.
    s.Name = edWebTabName->text().trimmed().toStdString();
    s.URL = edURL->text().trimmed().toStdString();
    s.TabTypeIndex = std::max(cbTabType->currentIndex(), 0);
    s.ShowIndex = cbShow->currentIndex() == 1 ? 1 : 0;
    s.Post = rbPost->isChecked();
    for (int i = 0; i < lvPostFields->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvPostFields->topLevelItem(i);
        s.Fields.emplace_back(row->text(0).toStdString(), row->text(1).toStdString());
    }
    // Without a selected picture s.Picture keeps its default.
    if (cbWebTabImage->currentIndex() >= 0)
        s.Picture = cbWebTabImage->currentData().toString().toStdString();
    s.Login = Login();
    s.CustomLoginName = edCustomUserName->text().toStdString();
    s.CustomPassword = edCustomPassword->text().toStdString();
    return s;
}

// Derives all dependent states from the radio buttons and serverPanel_, so it can be called at any
// time and repeatedly. Disabling keeps the contents: fields typed under POST are back in use after
// a switch to GET and back.
void TAddWebTabForm::RefreshEnabled()
{
    const bool fields = rbPost->isChecked() && !serverPanel_;
    for (QWidget* w : std::initializer_list<QWidget*> { lvPostFields, btAdd, btRemove })
        w->setEnabled(fields);
    const bool name = options::CustomLoginNameEnabled(Login());
    const bool password = options::CustomPasswordEnabled(Login());
    lblCustomUserName->setEnabled(name);
    edCustomUserName->setEnabled(name);
    lblCustomPassword->setEnabled(password);
    edCustomPassword->setEnabled(password);
}

// Adds one typed "name=value" row. On a wrong format it shows the expected pattern, leaves the
// list unchanged and returns false. Names are not compared with the rows already there, so the
// same name typed twice gives two rows.
bool TAddWebTabForm::AddPostField(const std::string& typed)
{
    auto row = options::ParsePostFieldEntry(typed);
    if (!row) {
        ui::ShowMessageBox(this, Text("StrError"), Text("StrFieldFormatWriteError") + kWebTabFieldFormat, ui::TBoxIcon::Error);
        return false;
    }
    // The constructor puts the row into the tree, which then owns it.
    new QTreeWidgetItem(lvPostFields, { WebTabQ(row->first), WebTabQ(row->second) });
    return true;
}

void TAddWebTabForm::RemoveSelectedField()
{
    // A row can be current without being selected, and then nothing is removed. Deleting an item
    // also takes it out of its tree.
    if (QTreeWidgetItem* row = lvPostFields->currentItem(); row && row->isSelected())
        delete row;
}

void TAddWebTabForm::Accept()
{
    // The result is a key of the text table, not a text; an empty one means the input can be
    // accepted.
    const std::string problem = options::WebTabProblem(State());
    if (!problem.empty()) {
        ui::ShowMessageBox(this, Text("StrHint"), Text(problem.c_str()));
        // The form stays open with everything typed, ready to be corrected.
        return;
    }
    // Runs before accept(), while the controls still exist, so the handler can call State on the
    // form. It has no say in the closing, which follows in any case.
    if (OnOK)
        OnOK(*this);
    accept();
}

} // namespace talvane::windows
