/*
 * Runs the options window: a page list on the left, a stack of pages on the right, and OK, Cancel
 * and Apply below. LoadSettings reads the stored values into loaded_, copies them to shown_ and
 * lets each binding fill its control; ReadPages goes the other way, starting from shown_ and
 * taking the controls' contents over it. Lists and the head picture are edited in shown_ directly.
 * Edits reach Changed, which enables Apply, and that button's state is also how OK knows whether
 * there is anything to save. Apply checks, asks, saves through options::ApplyOptions and hands the
 * outcome to ApplyFinished. Dialogs answer through callbacks, so these hold a guarded pointer to
 * the window or the edit.
 */
#include "ui/windows/options/OptionsFrm.h"

#include "platform/Sound.h"
#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneUser.h"
#include "core/users/TalvaneUsersText.h"
#include "platform/Log.h"
#include "store/settings/MainSettings.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUserCard.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/options/OptionsWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcutEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace talvane::windows {

using options::TOptionsValues;

namespace {

// The language file section for this window's own texts; the shared hint and error titles come
// from TMainForm through MainText.
constexpr const char* kOptionsSection = "TOptionsForm";

// The design captions of the page list; the language file's Items[i].Caption replace them.
constexpr const char* kOptionsPageCaptions[] = { "个人信息", "常规", "提示和声音", "文件传输", "自动更新", "安全", "连接",
    "个人资料/名片", "热键设置", "窗口设置", "Web标签设置", "出差设置", "身份验证" };

QString OptionsQ(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Keys are matched by their exact spelling, so an odd one such as StrOnLoginServerAuotRunIM must
// be the same here, in the lookup and in the language file.
std::vector<std::string> TOptionsForm::TextKeys()
{
    return { "OptionsFormCaption", "StrOnLoginServerAuotRunIM", "StrOnStartOpenMainForm", "StrConnectSetUpdate",
        "StrQSRECannotEmpty", "StrDefault", "StrSystem", "StrCustom", "StrMod", "StrPlaseWriteEvection", "StrModWebTab",
        "StrDisplayNameCannotChar", "StrConfirmSave", "StrCannotDelWebTab", "StrPlaseSelectCacheDir",
        "StrPlaseSelectDefaultDir", "StrClearCacheDriFile", "StrCannotSaveSettings", "StrSelectHeadImage",
        "StrSelectSoundFile", "StrSelectScanProgram" };
}

// The frame comes before the pages because AddPage puts each page into PageControl. No settings
// are read here: the controls get their values only when LoadSettings is called.
TOptionsForm::TOptionsForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("OptionsForm"));
    // The window deletes itself once closed, so a callback that outlives it must test its QPointer
    // before touching a member.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    BuildFrame();
    BuildPages();
    TOptionsWindowsHost& host = OptionsWindowsHost();
    if (host.ApplicationTitle) applicationTitle_ = host.ApplicationTitle();
    // The main window leaves stay-on-top while this one is up, so it can come in front.
    if (host.MainWindowOnTop) host.MainWindowOnTop(false);
    // By now the controls and applicationTitle_ exist, so a LoadLanguage or ApplySkinColor call
    // from here on can reach them.
    TakeMainFormLook(*this);
    ShowPage(0);
}

// Stay-on-top is put back from the setting as it stands now, not as it was on opening, so a change
// saved in this window counts. Without settings it is switched off.
TOptionsForm::~TOptionsForm()
{
    TOptionsWindowsHost& host = OptionsWindowsHost();
    if (host.MainWindowOnTop) {
        settings::TMainSettings* s = host.Settings ? host.Settings() : nullptr;
        host.MainWindowOnTop(s && s->Default.AlwaysOnTop);
    }
}

void TOptionsForm::BuildFrame()
{
    // The drawn caption takes CaptionTop() pixels of the window, so they are added to the 508 the
    // contents need.
    resize(538, 508 + CaptionTop());
    setMinimumSize(538, 508);
    pnlClient_ = new QFrame(this);
    pnlClient_->setObjectName("pnlClient");
    pnlClient_->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlClient_);
    auto* box = new QVBoxLayout(pnlClient_);
    box->setContentsMargins(8, 8, 8, 8);
    auto* body = new QHBoxLayout();
    LVOptions = new QTreeWidget(pnlClient_);
    LVOptions->setObjectName("LVOptions");
    LVOptions->setHeaderHidden(true);
    LVOptions->setRootIsDecorated(false);
    LVOptions->setColumnCount(1);
    LVOptions->setFixedWidth(112);
    LVOptions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Giving the tree as parent appends the entry. Its position is the page number: entry n must
    // belong to the nth AddPage call, since the list, ShowPage and the page of a failed apply all
    // go by index.
    for (const char* caption : kOptionsPageCaptions) new QTreeWidgetItem(LVOptions, { QString::fromUtf8(caption) });
    body->addWidget(LVOptions);
    auto* right = new QVBoxLayout();
    lbOptionIndex = new QLabel(pnlClient_);
    lbOptionIndex->setObjectName("lbOptionIndex");
    lbOptionIndex->setTextFormat(Qt::PlainText);
    lbOptionIndex->setFixedHeight(24);
    lbOptionIndex->setAutoFillBackground(true);
    QFont bold = lbOptionIndex->font();
    bold.setBold(true);
    lbOptionIndex->setFont(bold);
    right->addWidget(lbOptionIndex);
    PageControl = new QStackedWidget(pnlClient_);
    PageControl->setObjectName("PageControl");
    right->addWidget(PageControl, 1);
    body->addLayout(right, 1);
    box->addLayout(body, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient_);
    btOK->setObjectName("btOK");
    btCancel = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient_);
    btCancel->setObjectName("btCancel");
    btApply = new ui::TTalvaneButton(QStringLiteral("应用"), pnlClient_);
    btApply->setObjectName("btApply");
    for (auto* b : { btOK, btCancel, btApply }) {
        b->setFixedSize(75, 23);
        buttons->addWidget(b);
    }
    box->addLayout(buttons);
    // An enabled Apply button is the window's only mark of unsaved changes; see Changed and OK.
    btApply->setEnabled(false);
    btOK->setDefault(true);
    connect(btOK, &QAbstractButton::clicked, this, [this] { OK(); });
    connect(btCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(btApply, &QAbstractButton::clicked, this, [this] { Apply(); });
    SetCancelButton(btCancel);
    connect(LVOptions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The current item is null when the list has none; heading and page then stay as they are.
        if (!item) return;
        lbOptionIndex->setText(" " + item->text(0));
        const int index = LVOptions->indexOfTopLevelItem(item);
        // The list may have lost its last entry; indexes still match the pages.
        if (index >= 0 && index < PageControl->count()) PageControl->setCurrentIndex(index);
    });
}

// Wraps a new page in a scroll area, so a page taller than the window stays reachable. The stack
// holds the scroll area, while pages_ and the caller get the inner widget to put controls on. The
// order of calls sets the page numbers.
QWidget* TOptionsForm::AddPage(const char* name)
{
    auto* scroll = new QScrollArea(PageControl);
    scroll->setObjectName(QString::fromLatin1(name) + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    page->setObjectName(QString::fromLatin1(name));
    scroll->setWidget(page);
    PageControl->addWidget(scroll);
    pages_.push_back(page);
    return page;
}

// Connects a control to Changed according to its class; a control of another class is ignored.
// Only buttons and combo boxes also run RunEnabling, as other controls depend on their state and
// not on typed text or numbers.
void TOptionsForm::Watch(QWidget* control)
{
    if (auto* c = qobject_cast<QAbstractButton*>(control)) {
        c->installEventFilter(this);   // its mnemonic, below
        // toggled also fires when code sets the box, so filling the pages comes through here too;
        // loading_ keeps that from counting as an edit.
        connect(c, &QAbstractButton::toggled, this, [this] {
            RunEnabling();
            Changed();
        });
    } else if (auto* e = qobject_cast<QLineEdit*>(control)) {
        connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
    } else if (auto* s = qobject_cast<QSpinBox*>(control)) {
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this] { Changed(); });
    } else if (auto* b = qobject_cast<QComboBox*>(control)) {
        connect(b, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
            RunEnabling();
            Changed();
        });
        // An editable box can change by typing without a new index, so both signals are needed.
        connect(b, &QComboBox::editTextChanged, this, [this] { Changed(); });
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(control)) {
        connect(m, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
    }
}

// The accessor returns a reference to one field of whatever TOptionsValues it is given, so the
// same function serves for showing and for taking. It asks for a non-const object, hence the
// const_cast; the show half only reads through it.
void TOptionsForm::BindBool(QCheckBox* box, std::function<bool&(TOptionsValues&)> value)
{
    bindings_.push_back({ [box, value](const TOptionsValues& v) { box->setChecked(value(const_cast<TOptionsValues&>(v))); },
        [box, value](TOptionsValues& v) { value(v) = box->isChecked(); } });
}

void TOptionsForm::BindText(QLineEdit* edit, std::function<std::string&(TOptionsValues&)> value)
{
    bindings_.push_back({ [edit, value](const TOptionsValues& v) { edit->setText(OptionsQ(value(const_cast<TOptionsValues&>(v)))); },
        [edit, value](TOptionsValues& v) { value(v) = edit->text().toStdString(); } });
}

// The spin box holds its value within its own range, and that value is what is read back: with a
// maximum of 60, a stored 90 is shown and taken as 60.
void TOptionsForm::BindInt(QSpinBox* spin, std::function<int&(TOptionsValues&)> value)
{
    bindings_.push_back({ [spin, value](const TOptionsValues& v) { spin->setValue(value(const_cast<TOptionsValues&>(v))); },
        [spin, value](TOptionsValues& v) { value(v) = spin->value(); } });
}

void TOptionsForm::BindIndex(QComboBox* combo, std::function<int&(TOptionsValues&)> value)
{
    bindings_.push_back({ [combo, value](const TOptionsValues& v) {
                             const int index = value(const_cast<TOptionsValues&>(v));
                             // An index outside the list selects the first entry: 5 in a list of
                             // three shows entry 0.
                             combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : 0);
                         },
        [combo, value](TOptionsValues& v) {
            // An index the list cannot show keeps its stored value.
            const int index = combo->currentIndex();
            // The index is -1 when nothing is selected, as with an empty list; the field then
            // keeps what it had.
            if (index >= 0) value(v) = index;
        } });
}

// Binds the text and not the index, so an entry that is not in the list survives. It needs an
// editable box, because setEditText does nothing on any other.
void TOptionsForm::BindComboText(QComboBox* combo, std::function<std::string&(TOptionsValues&)> value)
{
    bindings_.push_back({ [combo, value](const TOptionsValues& v) { combo->setEditText(OptionsQ(value(const_cast<TOptionsValues&>(v)))); },
        [combo, value](TOptionsValues& v) { value(v) = combo->currentText().toStdString(); } });
}

// The fallback is an empty string, so callers of this one have no built-in wording, unlike those
// of MainText.
std::string TOptionsForm::Text(const char* key) const { return WindowText(languageFile_, kOptionsSection, key, ""); }

std::string TOptionsForm::MainText(const char* key, const char* fallback) const
{
    return WindowText(languageFile_, "TMainForm", key, fallback);
}

// The base class goes first, then the captions that hold the application title or copy another
// control's text are set over its result.
void TOptionsForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(OptionsQ(Text("OptionsFormCaption")));
    SetCustomCaption(windowTitle());
    // The check boxes below exist only once the pages are built; an earlier call stops here with
    // the title already set.
    if (!cbAutoStart_) return;
    QString autorun = OptionsQ(Text("StrOnLoginServerAuotRunIM"));
    // The text carries a %s where the application title belongs.
    autorun.replace("%s", OptionsQ(applicationTitle_));
    cbAutoStart_->setText(autorun);
    cbShowMainFormOnStart_->setText(OptionsQ(applicationTitle_ + " " + Text("StrOnStartOpenMainForm")));
    // A new language can change the entry's caption without changing the current entry, so no
    // signal refreshes the heading.
    if (QTreeWidgetItem* item = LVOptions->currentItem()) lbOptionIndex->setText(" " + item->text(0));
}

void TOptionsForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Before BuildFrame has made the panel there is nothing further to colour.
    if (!pnlClient_) return;
    PaintPanel(pnlClient_, *this);
    QPalette title = lbOptionIndex->palette();
    // The heading's background stays white whatever the skin colour.
    title.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
    lbOptionIndex->setPalette(title);
    // findChildren searches all levels, so buttons on the pages are coloured along with the three
    // at the bottom.
    for (auto* b : findChildren<ui::TTalvaneButton*>()) b->ApplySkinColor(color);
}

void TOptionsForm::SetStartPage(int index)
{
    // The number is kept as given, even when ShowPage falls back to the first page.
    startPage_ = index;
    ShowPage(index);
}

// A number outside the list, as when the last entry has been taken away, shows page 0.
void TOptionsForm::ShowPage(int index)
{
    if (index < 0 || index >= LVOptions->topLevelItemCount()) index = 0;
    LVOptions->setCurrentItem(LVOptions->topLevelItem(index));
    // Selecting the entry switches the page through its signal, but no signal comes when that
    // entry was already current, so the page is set here as well.
    PageControl->setCurrentIndex(index);
}

int TOptionsForm::CurrentPage() const { return PageControl->currentIndex(); }

bool TOptionsForm::ApplyEnabled() const { return btApply->isEnabled(); }

void TOptionsForm::Changed()
{
    // While LoadSettings fills the controls their signals arrive here too; without this test the
    // window would open with Apply enabled.
    if (!loading_) btApply->setEnabled(true);
}

// The order matters: the first step switches every login control alike, and RunEnabling then
// disables those whose own check box is off.
void TOptionsForm::EnableLoginPages(bool loggedIn)
{
    for (QWidget* w : loginControls_) w->setEnabled(loggedIn);
    RunEnabling();
}

// Fills the window from the current session and settings, dropping edits that were not applied.
// The host's functions are optional, so the client and the settings may each be null.
void TOptionsForm::LoadSettings()
{
    TOptionsWindowsHost& host = OptionsWindowsHost();
    options::TOptionsContext context;
    context.Client = host.Client ? host.Client() : nullptr;
    context.Settings = host.Settings ? host.Settings() : nullptr;
    context.AssumeLoggedIn = host.LoggedIn && host.LoggedIn();
    // loaded_ must be set before any control is touched, because RunEnabling and FillWebTabs look
    // at its LoggedIn.
    loaded_ = options::LoadOptionsValues(context);
    shown_ = loaded_;
    loading_ = true;
    for (const TBinding& b : bindings_) b.Show(loaded_);
    RefreshHeadImage();
    FillWebTabs();
    FillAutoResponses();
    // The card preview reads the controls through the bindings, so it can only follow their
    // filling.
    RefreshPreview();
    EnableLoginPages(loaded_.LoggedIn);
    loading_ = false;
    // Without the user search the last entry (add-friend verification) goes.
    const int entries = loaded_.UserSearch ? options::kOptionsPageCount : options::kOptionsPageCount - 1;
    while (LVOptions->topLevelItemCount() > entries) delete LVOptions->takeTopLevelItem(LVOptions->topLevelItemCount() - 1);
    btApply->setEnabled(false);
}

// Gives the values as the pages now stand and changes nothing in the window.
TOptionsValues TOptionsForm::ReadPages() const
{
    // Starting from shown_ brings along what was edited there directly, such as the web tabs, the
    // automatic replies and the picture path.
    TOptionsValues v = shown_;
    for (const TBinding& b : bindings_) b.Take(v);
    // Pages that were not filled (no session) hand back what was read.
    if (!loaded_.LoggedIn) {
        // Without a session only these four groups are taken from the controls. Everything else, a
        // card field for instance, goes back exactly as loaded, so blank pages cannot overwrite
        // stored values.
        TOptionsValues kept = loaded_;
        kept.Connect = v.Connect;
        kept.General = v.General;
        kept.AutoUpdate = v.AutoUpdate;
        kept.Window = v.Window;
        return kept;
    }
    return v;
}

// Works out afresh which controls can be used, whatever changed. Controls are found by object
// name: a missing one is skipped and a missing check box counts as off, so a renamed control must
// be renamed here too. Enabling sends no toggled signal, so this cannot call itself through Watch.
void TOptionsForm::RunEnabling()
{
    auto enable = [this](const char* name, bool on) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(on);
    };
    auto checked = [this](const char* name) {
        auto* b = findChild<QAbstractButton*>(QString::fromLatin1(name));
        return b && b->isChecked();
    };
    enable("edAutoLeaveInterval", checked("cbAutoLeave"));
    for (const char* kind : { "OnlineEventSound", "OfflineEventSound", "MessageEventSound", "SystemMessageEventSound" }) {
        static const std::pair<const char*, const char*> checks[] = { { "OnlineEventSound", "cbPlaySoundOnOnline" },
            { "OfflineEventSound", "cbPlaySoundOnOffline" }, { "MessageEventSound", "cbPlaySoundOnGetMessage" },
            { "SystemMessageEventSound", "cbPlaySoundOnGetSystemMessage" } };
        for (const auto& [k, check] : checks)
            if (std::string(k) == kind) {
                // The names are put together from the kind: OnlineEventSound follows
                // cbPlaySoundOnOnline and switches sbSelOnlineEventSound and
                // sbPlayOnlineEventSound.
                const bool on = checked(check);
                enable(("sbSel" + std::string(kind)).c_str(), on);
                enable(("sbPlay" + std::string(kind)).c_str(), on);
            }
    }
    const bool custom = checked("cbUserCustomPosition");
    auto* position = findChild<QComboBox*>("cbSystemMessagePosition");
    enable("cbSystemMessagePosition", custom);
    enable("seSysMsgWidth", custom);
    enable("seSysMsgHeight", custom);
    // The X and Y boxes need both the custom check box and the third entry of the position list;
    // width and height need only the check box.
    const bool xy = custom && position && position->currentIndex() == 2;
    enable("seSysMsgX", xy);
    enable("seSysMsgY", xy);

    const bool cache = checked("cbUseCacheDir");
    for (const char* name : { "btChangeCacheDir", "btClearCacheDir", "btOpenCacheDir", "cbLimitCacheDirSize",
             "cbAutoDeleteCacheFile", "cbDontUseCacheFileOnBigFile" })
        enable(name, cache);
    // These numbers hang on two boxes: turning the cache off disables them even while their own
    // limit stays ticked.
    enable("seMaxCacheDirSize", cache && checked("cbLimitCacheDirSize"));
    enable("seAutoDeleteCacheFileDate", cache && checked("cbAutoDeleteCacheFile"));
    enable("seDontUseCacheFileOnBigFileSize", cache && checked("cbDontUseCacheFileOnBigFile"));
    enable("btSelScanVirusProgram", checked("cbScanVirus"));

    if (auto* type = findChild<QComboBox*>("cbProxyType")) {
        const int t = type->currentIndex();
        // Entry 0 disables all the proxy fields. Entry 1 enables address, port, user and password,
        // and entry 2 adds the domain.
        for (const char* name : { "edProxyAddress", "edProxyPort", "edProxyUserName", "edProxyPassword" }) enable(name, t != 0);
        enable("edProxyDomain", t == 2);
    }
    const bool again = checked("cbAutoConnect");
    enable("edAutoConnectInterval", again);
    enable("edAutoConnectTimes", again);

    const bool session = loaded_.LoggedIn;
    // The session is tested again here because this runs after EnableLoginPages and would
    // otherwise switch the edit back on for a user who is not logged in.
    enable("edHotKey", session && checked("rbUserCustomHotKey1"));
    enable("edCopyScreenHotKey", session && checked("rbUserCustomCopyScreenHotKey1"));
    const bool question = checked("rdByQuestion");
    enable("cbAddFriendQuestion", question);
    enable("edAddFriendAnswer", question);
    RefreshWebTabButtons();
    // Toggles that arrive before the list is made skip this part.
    if (cbbAutoResponseText) {
        const bool selected = cbbAutoResponseText->currentRow() >= 0;
        enable("btModiAutoResponse", session && selected);
        enable("btDelAutoResponse", session && selected);
        enable("btAddAutoResponse", session);
        // The list is usable only while the automatic reply is on, but entries can be added with
        // it off.
        cbbAutoResponseText->setEnabled(session && checked("cbAutoResponse"));
    }
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == edHotKey || watched == edCopyScreenHotKey) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Tab and Shift+Tab go through, so the keyboard can still leave the edit.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
        // A letter replaces the edit's letter; every other key, Backspace included, is dropped.
        if (text.size() == 1) {
            // HotKeyEditKey decides which characters count and gives back the letter to show, or
            // nothing.
            if (auto letter = options::HotKeyEditKey(text.at(0).unicode())) {
                static_cast<QLineEdit*>(watched)->setText(QString(QChar(*letter)));
                Changed();
            }
        }
        return true;
    }
    // A box's mnemonic clicks it at once. The toolkit clicks a tenth of a second later, so
    // an Enter typed ahead while the window was busy reached OK first: the window closed as
    // if nothing had changed.
    if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            // Focus moves to the button as it would with an ordinary shortcut, before the click
            // can open something or close the window.
            button->setFocus(Qt::ShortcutFocusReason);
            button->click();
            return true;
        }
    }
    // A mnemonic shared by several controls is ambiguous and lands here too, leaving the choice to
    // the normal handling.
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

// ---- personal page ----

void TOptionsForm::RefreshHeadImage()
{
    // Clearing first leaves the place blank when the path is empty, the file is gone or it cannot
    // be decoded.
    imgHead->clear();
    const std::string& path = shown_.Personal.HeadImage;
    std::error_code ec;
    // The error_code form reports a path that cannot be examined as false instead of throwing.
    const bool exists = !path.empty() && std::filesystem::is_regular_file(path, ec);
    if (exists) {
        QImageReader reader(OptionsQ(path));
        const QImage image = reader.read();
        // The picture is fitted into 96 by 96 with its proportions kept: 200 by 100 becomes 96 by
        // 48.
        if (!image.isNull()) imgHead->setPixmap(QPixmap::fromImage(image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    // Removing depends on the file being there, not on its being readable as a picture, so a
    // broken one can still be taken out.
    if (auto* remove = findChild<QWidget*>("btDelHeadImage")) remove->setEnabled(exists);
}

void TOptionsForm::ChooseHeadImage()
{
    // The dialog is opened without waiting; the code after open() runs at once and the choice
    // arrives through fileSelected.
    auto* dialog = new QFileDialog(this, OptionsQ(Text("StrSelectHeadImage")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({ "All (*.jpg *.jpeg *.bmp *.gif)", "JPEG (*.jpg)", "JPEG (*.jpeg)", "Bitmaps (*.bmp)", "GIF (*.gif)" });
    QPointer<TOptionsForm> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (!self) return;
        // Only the path in the working copy changes; it is stored when the user applies.
        self->shown_.Personal.HeadImage = file.toStdString();
        self->RefreshHeadImage();
        self->Changed();
    });
    dialog->open();
}

// ---- personal card ----

void TOptionsForm::RefreshPreview()
{
    if (!cardPreview) return;
    // The controls are read into a copy, so the preview follows the typing while shown_ stays as
    // it is.
    TOptionsValues v = shown_;
    for (const TBinding& b : bindings_) b.Take(v);
    ui::TUserCardData card;
    card.TrueName = v.Card.TrueName;
    card.Company = v.Card.Company;
    card.Email = v.Card.Email;
    card.Mobile = v.Card.Mobile;
    card.Tel = v.Card.Tel;
    card.Duty = v.Card.Duty;
    card.Branch = v.Card.Branch;
    cardPreview->SetCard(card);
}

// ---- hints and sounds, file transfer ----

void TOptionsForm::ChooseSoundFile(QLineEdit* edit)
{
    // The dialog starts in the folder of the file now in the edit.
    auto* dialog = new QFileDialog(this, OptionsQ(Text("StrSelectSoundFile")), QFileInfo(edit->text()).path(), "*.wav");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QPointer<QLineEdit> target(edit);
    connect(dialog, &QFileDialog::fileSelected, this, [target](const QString& file) {
        // On a watched edit, setting the text raises textChanged, which is what enables Apply.
        if (target) target->setText(file);
    });
    dialog->open();
}

// An empty path means no sound and is passed over; a failure is only logged, with no message to
// the user. The path is resolved against the program folder first.
void TOptionsForm::PlaySound(const std::string& file)
{
    if (!file.empty() && !platform::PlayWaveFileAsync(settings::ResolveStoredPath(file, GetProgramFolder())))
        platform::Log(platform::LogLevel::Info, "options", "the sound cannot be played");
}

void TOptionsForm::ChooseFolder(QLineEdit* edit, const char* captionKey)
{
    auto* dialog = new QFileDialog(this, OptionsQ(Text(captionKey)), edit->text());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QPointer<QLineEdit> target(edit);
    connect(dialog, &QFileDialog::fileSelected, this, [target](const QString& folder) {
        // The folder is always written with a closing slash: D:/cache becomes D:/cache/, and D:/
        // stays as it is.
        if (target) target->setText(folder.endsWith('/') ? folder : folder + '/');
    });
    dialog->open();
}

void TOptionsForm::ChooseScanner(QLineEdit* edit)
{
    auto* dialog = new QFileDialog(this, OptionsQ(Text("StrSelectScanProgram")), edit->text());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QPointer<QLineEdit> target(edit);
    connect(dialog, &QFileDialog::fileSelected, this, [target](const QString& file) {
        if (target) target->setText(file);
    });
    dialog->open();
}

void TOptionsForm::ClearCacheFolder()
{
    // The stored folder, not the edit's: only the cache the program uses is emptied.
    TOptionsWindowsHost& host = OptionsWindowsHost();
    settings::TMainSettings* s = host.Settings ? host.Settings() : nullptr;
    // An empty path must stop here, because QDir would take it for the working directory and its
    // matching files would be deleted.
    if (!s || s->ReceiveFile.CacheDir.empty()) return;
    QDir folder(OptionsQ(s->ReceiveFile.CacheDir));
    // Only files with these two endings directly in the folder are removed; other files and
    // subfolders stay. One that cannot be removed is logged and the rest go on.
    for (const char* pattern : { "*.DATA", "*.RSUM" })
        for (const QString& name : folder.entryList({ pattern }, QDir::Files))
            if (!folder.remove(name)) platform::Log(platform::LogLevel::Warning, "options", "cannot remove a cache file");
    ui::ShowMessageBox(this, MainText("StrHint", "提示"), Text("StrClearCacheDriFile"));
}

void TOptionsForm::OpenCacheFolder()
{
    TOptionsWindowsHost& host = OptionsWindowsHost();
    settings::TMainSettings* s = host.Settings ? host.Settings() : nullptr;
    // Like clearing, this uses the stored folder, so one just chosen but not applied is not opened
    // yet.
    if (s && !ui::OpenFolder(OptionsQ(s->ReceiveFile.CacheDir)))
        platform::Log(platform::LogLevel::Warning, "options", "the cache folder cannot be opened");
}

// ---- web tabs ----

void TOptionsForm::FillWebTabs()
{
    // Rebuilding drops the selection; a caller that wants it kept must select the row again, as
    // MoveWebTab does.
    lvWebTabs->clear();
    if (!loaded_.LoggedIn) return;
    for (size_t i = 0; i < shown_.WebTabs.Panels.size(); ++i) {
        // Row i stands for Panels[i]. Removing and moving use the row number as the panel's index,
        // so no panel may be left out and the rows must not be sorted.
        const settings::TWebPanel& panel = shown_.WebTabs.Panels[i];
        auto* row = new QTreeWidgetItem(lvWebTabs);
        QImage picture(OptionsQ(panel.Image));
        // A picture that cannot be loaded leaves the row without an icon.
        if (!picture.isNull()) row->setIcon(0, QPixmap::fromImage(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        row->setText(1, OptionsQ(panel.Name));
        // The login counts as default only when both the name and the password are the user's own;
        // one custom part is enough for the other text.
        row->setText(2, OptionsQ(Text(panel.UserIMLoginName && panel.UserIMPassword ? "StrDefault" : "StrMod")));
        row->setText(3, OptionsQ(Text(panel.ISCustomWebPanel ? "StrCustom" : "StrSystem")));
        // This column ticks the hidden panels, the reverse of Show, while the next one ticks
        // AutoExplorer as it is.
        row->setText(4, panel.Show ? QString() : QStringLiteral("√"));
        row->setText(5, panel.AutoExplorer ? QStringLiteral("√") : QString());
    }
    RefreshWebTabButtons();
}

void TOptionsForm::RefreshWebTabButtons()
{
    if (!lvWebTabs) return;
    // A row can be current without being selected; it then counts as no choice.
    const int index = lvWebTabs->currentItem() && lvWebTabs->currentItem()->isSelected()
        ? lvWebTabs->indexOfTopLevelItem(lvWebTabs->currentItem())
        : -1;
    const int last = lvWebTabs->topLevelItemCount() - 1;
    auto enable = [this](const char* name, bool on) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(on);
    };
    enable("btRemoveWeb", index >= 0);
    enable("btModifyWeb", index >= 0);
    enable("btUpWeb", index > 0);
    // With three rows last is 2: row 0 can only go down, row 2 only up, and row 1 both ways. At -1
    // all four buttons are off.
    enable("btDownWeb", index >= 0 && index < last);
}

void TOptionsForm::RemoveWebTab()
{
    QTreeWidgetItem* row = lvWebTabs->currentItem();
    if (!row) return;
    const int index = lvWebTabs->indexOfTopLevelItem(row);
    if (index < 0 || index >= static_cast<int>(shown_.WebTabs.Panels.size())) return;
    // A panel that is not the user's own cannot be removed; the user gets a note and the list
    // stays.
    if (!shown_.WebTabs.Panels[static_cast<size_t>(index)].ISCustomWebPanel) {
        ui::ShowMessageBox(this, MainText("StrHint", "提示"), Text("StrCannotDelWebTab"));
        return;
    }
    shown_.WebTabs.Panels.erase(shown_.WebTabs.Panels.begin() + index);
    // Marks the list itself as edited, apart from Changed(), which only enables the Apply button.
    shown_.WebTabs.Changed = true;
    FillWebTabs();
    Changed();
}

// delta is added to the row number: row 2 with -1 trades places with row 1. Nothing happens when
// the target lies outside the list.
void TOptionsForm::MoveWebTab(int delta)
{
    QTreeWidgetItem* row = lvWebTabs->currentItem();
    if (!row) return;
    const int index = lvWebTabs->indexOfTopLevelItem(row);
    const int to = index + delta;
    auto& panels = shown_.WebTabs.Panels;
    if (index < 0 || to < 0 || to >= static_cast<int>(panels.size())) return;
    std::swap(panels[static_cast<size_t>(index)], panels[static_cast<size_t>(to)]);
    shown_.WebTabs.Changed = true;
    FillWebTabs();
    // The moved panel is selected again at its new place, so pressing the button repeatedly
    // carries the same one on.
    lvWebTabs->setCurrentItem(lvWebTabs->topLevelItem(to));
    RefreshWebTabButtons();
    Changed();
}

// ---- business trip ----

void TOptionsForm::FillAutoResponses()
{
    cbbAutoResponseText->clear();
    for (const std::string& text : shown_.AutoResponse.Texts) cbbAutoResponseText->addItem(OptionsQ(text));
    // A Selected of -1 leaves no row current.
    cbbAutoResponseText->setCurrentRow(shown_.AutoResponse.Selected);
    RunEnabling();
}

// Carries the choice from the list to the check box: a current row ticks it, no row clears it.
// AutoResponseCheckClicked works in the other direction.
void TOptionsForm::AutoResponseListClicked()
{
    shown_.AutoResponse.Selected = cbbAutoResponseText->currentRow();
    if (auto* on = findChild<QCheckBox*>("cbAutoResponse")) {
        // With signals blocked, ticking the box does not set off its own handlers, which could act
        // on the list in turn; the two calls at the end do the needed updates instead.
        const QSignalBlocker quiet(on);
        on->setChecked(shown_.AutoResponse.Selected >= 0);
    }
    RunEnabling();
    Changed();
}

// Ticking the box needs a reply to send. With none chosen the first is taken, and with an empty
// list the user is asked to write one.
void TOptionsForm::AutoResponseCheckClicked()
{
    auto* on = findChild<QCheckBox*>("cbAutoResponse");
    if (on && on->isChecked() && cbbAutoResponseText->currentRow() < 0) {
        if (shown_.AutoResponse.Texts.empty()) {
            // The answer comes later through a callback, which unticks the box if there is still
            // no reply.
            AddAutoResponse(true);
        } else {
            shown_.AutoResponse.Selected = 0;
            cbbAutoResponseText->setCurrentRow(0);
        }
    }
    RunEnabling();
    Changed();
}

// fromCheckBox tells who asked: the check box, which may have to go back off, or the add button,
// after which the box follows the list.
void TOptionsForm::AddAutoResponse(bool fromCheckBox)
{
    QPointer<TOptionsForm> self(this);
    ui::MyInputBox(Text("StrMod"), Text("StrPlaseWriteEvection"), "", 256, [self, fromCheckBox](std::optional<std::string> text) {
        if (!self) return;
        // A cancelled box and blank text both give an empty entry. The list is then left alone,
        // but the steps further down still run, since the check box may need putting back.
        const std::string entry = text ? TrimText(*text) : std::string();
        auto& texts = self->shown_.AutoResponse.Texts;
        if (!entry.empty()) {
            // A text already in the list is selected and not added again: with A and B stored,
            // typing B sets Selected to 1.
            auto at = std::find(texts.begin(), texts.end(), entry);
            if (at == texts.end()) {
                texts.push_back(entry);
                // push_back can move the vector's contents, so the old iterator is no longer valid
                // and is taken anew.
                at = texts.end() - 1;
            }
            self->shown_.AutoResponse.Selected = static_cast<int>(at - texts.begin());
        }
        self->FillAutoResponses();
        if (fromCheckBox) {
            // Still nothing chosen: the box goes back off.
            if (auto* on = self->findChild<QCheckBox*>("cbAutoResponse"); on && self->shown_.AutoResponse.Selected < 0)
                on->setChecked(false);
            self->RunEnabling();
            self->Changed();
        } else {
            // The list has to be refilled before this, because it reads the current row back into
            // Selected.
            self->AutoResponseListClicked();
        }
    }, this);
}

// Replaces the chosen reply in place. Cancelling or entering only blanks keeps the old text.
void TOptionsForm::ModifyAutoResponse()
{
    const int row = cbbAutoResponseText->currentRow();
    if (row < 0 || row >= static_cast<int>(shown_.AutoResponse.Texts.size())) return;
    QPointer<TOptionsForm> self(this);
    ui::MyInputBox(Text("StrMod"), Text("StrPlaseWriteEvection"), shown_.AutoResponse.Texts[static_cast<size_t>(row)], 256,
        [self, row](std::optional<std::string> text) {
            if (!self || !text) return;
            const std::string entry = TrimText(*text);
            // The row is checked again because the list may have become shorter while the input
            // box was open.
            if (entry.empty() || row >= static_cast<int>(self->shown_.AutoResponse.Texts.size())) return;
            self->shown_.AutoResponse.Texts[static_cast<size_t>(row)] = entry;
            self->FillAutoResponses();
            self->Changed();
        },
        this);
}

void TOptionsForm::DeleteAutoResponse()
{
    const int row = cbbAutoResponseText->currentRow();
    auto& texts = shown_.AutoResponse.Texts;
    if (row < 0 || row >= static_cast<int>(texts.size())) return;
    texts.erase(texts.begin() + row);
    // The entry that moves up into the gap is selected, or the last one if the end was deleted: of
    // three, deleting row 2 selects row 1 and deleting row 0 selects the new row 0. An emptied
    // list gives -1, and the call below then clears the check box.
    shown_.AutoResponse.Selected = texts.empty() ? -1 : std::min(row, static_cast<int>(texts.size()) - 1);
    FillAutoResponses();
    AutoResponseListClicked();
}

// ---- apply ----

void TOptionsForm::Apply(std::function<void(bool)> done)
{
    // Only one confirmation can be open; a second call is dropped and its done is not called.
    if (asking_) return;
    TOptionsWindowsHost& host = OptionsWindowsHost();
    options::TOptionsContext context;
    context.Client = host.Client ? host.Client() : nullptr;
    context.Settings = host.Settings ? host.Settings() : nullptr;
    context.Texts.DisplayNameCannotChar = Text("StrDisplayNameCannotChar");
    const TOptionsValues edited = ReadPages();
    // Input that already fails this check is reported before the user is asked to confirm. done
    // gets false, so OK leaves the window open.
    if (std::string note = options::CheckBeforeQuestion(context, loaded_, edited); !note.empty()) {
        ui::ShowMessageBox(this, MainText("StrHint", "提示"), note);
        if (done) done(false);
        return;
    }
    asking_ = true;
    QPointer<TOptionsForm> self(this);
    ui::ShowMessageBox(this, MainText("StrHint", "提示"), Text("StrConfirmSave"), ui::TBoxIcon::Question,
        ui::TBoxButtons::YesNo, [self, done](ui::TBoxResult answer) {
            if (!self) return;
            // Cleared before anything else, so that a refusal or a failed save can be followed by
            // another try.
            self->asking_ = false;
            if (answer != ui::TBoxResult::Yes) {
                if (done) done(false);
                return;
            }
            TOptionsWindowsHost& h = OptionsWindowsHost();
            options::TOptionsContext c;
            // Client and settings are fetched again and not kept from before the question, as
            // either may have changed while it was open.
            c.Client = h.Client ? h.Client() : nullptr;
            c.Settings = h.Settings ? h.Settings() : nullptr;
            c.Host = h.Effects;
            c.Host.ShowNote = [self](const std::string& text) {
                if (self) ui::ShowMessageBox(self, self->MainText("StrHint", "提示"), text);
            };
            c.Texts.DisplayNameCannotChar = self->Text("StrDisplayNameCannotChar");
            c.Texts.QSRECannotEmpty = self->Text("StrQSRECannotEmpty");
            c.Texts.ConnectSetUpdate = self->Text("StrConnectSetUpdate");
            c.Texts.CannotSaveSettings = self->Text("StrCannotSaveSettings");
            // The pages are read once more, so what is saved is their state at the moment of the
            // answer.
            const options::TApplyOutcome outcome = options::ApplyOptions(c, self->loaded_, self->ReadPages());
            self->ApplyFinished(outcome, done);
        });
}

void TOptionsForm::ApplyFinished(const options::TApplyOutcome& outcome, std::function<void(bool)> done)
{
    if (outcome.Result == options::TApplyResult::Saved) {
        // The working copy starts over from loaded_, the state the next apply is compared with.
        shown_ = loaded_;
        btApply->setEnabled(false);
        // done comes last because it may close the window, as it does for OK.
        if (done) done(true);
        return;
    }
    ui::ShowMessageBox(this, MainText("StrError", "错误"), outcome.Text, ui::TBoxIcon::Error);
    // A failure can name the page it belongs to, which is then brought up; a number outside the
    // list, such as -1, leaves the current page.
    if (outcome.Page >= 0 && outcome.Page < LVOptions->topLevelItemCount()) ShowPage(outcome.Page);
    if (done) done(false);
}

// With nothing to save the window closes without a question. Otherwise it closes only after a
// successful save; a No, a failed check or an error keeps it open with the edits in place.
void TOptionsForm::OK()
{
    if (!btApply->isEnabled()) {
        accept();
        return;
    }
    QPointer<TOptionsForm> self(this);
    Apply([self](bool saved) {
        if (self && saved) self->accept();
    });
}

} // namespace talvane::windows
