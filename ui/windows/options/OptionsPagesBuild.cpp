// The thirteen pages of the options window: their controls, captioned as the language file
// names them, and the value each control shows.
#include "ui/windows/options/OptionsFrm.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneUserCard.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

using options::TOptionsValues;

namespace {

// The caption is read as UTF-8 because it holds Chinese text, while the object name is plain
// ASCII. The parent owns the box, but nothing places it: the caller has to add it to the page's
// layout, as each block does once its controls are built.
QGroupBox* OptionsGroup(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QGroupBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A group's own layout, as tight as the pages.
template <class L>
L* GroupLayout(QGroupBox* group)
{
    // Constructing the layout with the group as its argument installs it there, and a widget takes
    // only one such layout, so call this once per group. Controls added later should have the
    // group as parent, which for radio buttons also decides which of them exclude each other.
    auto* layout = new L(group);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(3);
    return layout;
}

// A label that breaks its text into lines where its row is short of room.
QLabel* Wrapping(QLabel* label)
{
    // A wrapping label can be squeezed to almost nothing by its row. The minimum, measured in the
    // label's own font from a short sample, keeps a few characters together on each line. It is
    // taken once, so a font set afterwards does not change it.
    label->setWordWrap(true);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("MB的文件")));
    return label;
}

// The new row goes to the end of the column, so the order of these calls is the order of the rows
// from top to bottom. addLayout hands the row over to the column; the returned pointer is only for
// filling it.
QHBoxLayout* OptionsRow(QVBoxLayout* into)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    into->addLayout(row);
    return row;
}

} // namespace

// Makes, names and watches the box, but neither places it nor ties it to a value. The caller does
// both, usually with addWidget and BindBool. Qt's default tab order follows the order in which
// controls are created, so moving a call to a builder also moves the control in the tab order.
QCheckBox* TOptionsForm::Check(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    Watch(box);
    return box;
}

// Qt makes radio buttons with the same parent exclude one another, so the parent passed here
// defines the set. Two independent choices on one page need two parents, which is why each hot key
// choice sits in a group box of its own.
QRadioButton* TOptionsForm::Radio(QWidget* parent, const char* name, const char* caption)
{
    auto* radio = new QRadioButton(QString::fromUtf8(caption), parent);
    radio->setObjectName(QString::fromLatin1(name));
    Watch(radio);
    return radio;
}

// Plain text format keeps Qt from guessing at rich text, so a caption containing something like a
// tag appears as written. A label holds no value, so unlike the input builders this one does not
// call Watch.
QLabel* TOptionsForm::Label(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Buttons are not passed to Watch, since a click is not in itself a changed value. A handler that
// does alter a value has to report it, as the one that removes the head image does by calling
// Changed.
ui::TTalvaneButton* TOptionsForm::Button(QWidget* parent, const char* name, const char* caption, bool compact)
{
    auto* button = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // A compact button may give up width down to its caption's.
    const int least = compact ? button->fontMetrics().horizontalAdvance(button->text()) + 16 : 75;
    // An ordinary button is at least 75 pixels wide; a compact one needs its caption's width plus
    // 16, so a caption measuring 24 pixels gives 40. The measurement uses the caption passed in
    // and is not repeated here if the text is replaced later.
    button->setMinimumSize(least, 23);
    return button;
}

// A maxLength of 0 leaves Qt's own default limit in place, which suits paths. Any other limit also
// cuts text set from code, not just typing: with 20, a stored value of 25 characters shows its
// first 20. Keep the limit at least as long as the values the field has to show.
QLineEdit* TOptionsForm::Edit(QWidget* parent, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) edit->setMaxLength(maxLength);
    Watch(edit);
    return edit;
}

// The range is set before Watch is called. A range that leaves out the spin box's initial 0, such
// as 1 to 60, moves the value to 1 at once, and that must not pass for an edit. Values set later
// are clamped too: 90 in that range becomes 60.
QSpinBox* TOptionsForm::Spin(QWidget* parent, const char* name, int low, int high)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(low, high);
    spin->setMinimumWidth(64);
    Watch(spin);
    return spin;
}

// Items go in before Watch is called, because the first item added to an empty combo box moves its
// current index from -1 to 0. Where the combo is bound with BindIndex, an item's position is the
// value itself, so reordering or inserting items changes the meaning of settings already stored.
QComboBox* TOptionsForm::Combo(QWidget* parent, const char* name, const std::vector<const char*>& items, bool editable)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(editable);
    for (const char* item : items) combo->addItem(QString::fromUtf8(item));
    Watch(combo);
    return combo;
}

// Builds the pages in index order, 0 to 12, with one AddPage call for each. Every block creates
// its controls, lays them out and registers bindings that copy values to the controls and back;
// bindings_ keeps the order of registration. The bindings hold raw pointers to controls owned by
// their pages, so they are usable only while those pages exist. Run this once: a second run would
// append another set to bindings_ and loginControls_.
void TOptionsForm::BuildPages()
{
    // The pages are tight: every one fits the window's fixed size without scrolling.
    auto page = [this](const char* name) {
        // Hands back both the page and its column, which each block unpacks as p and box. Controls
        // take p as their parent, while box only arranges them.
        QWidget* p = AddPage(name);
        auto* box = new QVBoxLayout(p);
        box->setContentsMargins(6, 4, 6, 4);
        box->setSpacing(3);
        return std::pair<QWidget*, QVBoxLayout*>(p, box);
    };
    // Adds controls to the list that login switches. Passing the page itself is enough for a whole
    // page, since disabling a widget in Qt disables its children. The general, update, connection
    // and window pages register nothing; the hot key and business trip pages name single controls
    // instead of the page.
    auto needsLogin = [this](std::initializer_list<QWidget*> controls) {
        loginControls_.insert(loginControls_.end(), controls.begin(), controls.end());
    };

    // ---- 0 personal information ----
    {
        auto [p, box] = page("tsPersonalSet");
        box->addWidget(Label(p, "lbDisplayName", "昵称:"));
        QLineEdit* name = Edit(p, "edDisplayName", 20);
        box->addWidget(name);
        // The accessor returns a reference into whichever values object it is given, so one lambda
        // is enough for both reading and writing the member. The explicit return type is needed:
        // without it the lambda would return a copy, which does not convert to the reference that
        // BindText's parameter asks for.
        BindText(name, [](TOptionsValues& v) -> std::string& { return v.Personal.DisplayName; });
        auto* watchwordLabel = Label(p, "lbWatchword", "个性签名（此处键入让其他人看到的关于您的简短说明）:");
        watchwordLabel->setWordWrap(true);
        box->addWidget(watchwordLabel);
        QLineEdit* watchword = Edit(p, "edWatchword", 200);
        box->addWidget(watchword);
        BindText(watchword, [](TOptionsValues& v) -> std::string& { return v.Personal.Watchword; });
        QGroupBox* head = OptionsGroup(p, "gbHeadImage", "头像");
        auto* headRow = GroupLayout<QHBoxLayout>(head);
        auto* frame = new QFrame(head);
        frame->setObjectName("pnlHeadImage");
        frame->setFixedSize(100, 100);
        // The selector names the frame because QLabel derives from QFrame: a rule for plain QFrame
        // would draw a second border around the picture label inside. Renaming the frame means
        // changing this selector as well.
        frame->setStyleSheet("QFrame#pnlHeadImage { background: white; border: 1px solid #a0a0a0; }");
        imgHead = new QLabel(frame);
        imgHead->setObjectName("imgHead");
        // No layout manages the picture label. It is set 2 pixels in from each edge of the fixed
        // 100 pixel frame, leaving 96 by 96 and keeping the border clear, so the two sizes have to
        // change together.
        imgHead->setGeometry(2, 2, 96, 96);
        imgHead->setAlignment(Qt::AlignCenter);
        headRow->addWidget(frame);
        auto* headRight = new QVBoxLayout();
        auto* note = Label(head, "lbHeadImageNote", "可选择上传格式为BMP、JPG、GIF的图片文件，图片的大小不能超过50K。");
        note->setWordWrap(true);
        headRight->addWidget(note);
        auto* headButtons = new QHBoxLayout();
        auto* select = Button(head, "btSelectHeadImage", "浏览...");
        auto* remove = Button(head, "btDelHeadImage", "删除图片");
        headButtons->addWidget(select);
        headButtons->addWidget(remove);
        headButtons->addStretch(1);
        headRight->addLayout(headButtons);
        headRight->addStretch(1);
        headRow->addLayout(headRight, 1);
        box->addWidget(head);
        connect(select, &QAbstractButton::clicked, this, [this] { ChooseHeadImage(); });
        connect(remove, &QAbstractButton::clicked, this, [this] {
            // The head image has no control that holds its value; it lives in shown_. It is
            // cleared first so that the redraw finds no picture, and Changed is called by hand
            // because no watched control has been edited.
            shown_.Personal.HeadImage.clear();
            RefreshHeadImage();
            Changed();
        });
        auto* leaveRow = OptionsRow(box);
        QCheckBox* leave = Check(p, "cbAutoLeave", "如果我在");
        QSpinBox* interval = Spin(p, "edAutoLeaveInterval", 1, 60);
        leaveRow->addWidget(leave);
        leaveRow->addWidget(interval);
        auto* leaveTail = Label(p, "lbAutoLeave", "分钟内没有操作计算机，则将状态更改为“离开”。");
        leaveTail->setWordWrap(true);
        leaveRow->addWidget(leaveTail, 1);
        BindBool(leave, [](TOptionsValues& v) -> bool& { return v.Personal.AutoLeave; });
        BindInt(interval, [](TOptionsValues& v) -> int& { return v.Personal.AutoLeaveInterval; });
        QCheckBox* busy = Check(p, "cbAutoBusy", "如果正在运行全屏程序，自动将状态更改为“忙碌”。");
        QCheckBox* camera = Check(p, "cbShareCamera", "允许其他人看到我有摄像头。");
        box->addWidget(busy);
        box->addWidget(camera);
        BindBool(busy, [](TOptionsValues& v) -> bool& { return v.Personal.AutoBusy; });
        BindBool(camera, [](TOptionsValues& v) -> bool& { return v.Personal.ShareCamera; });
        box->addStretch(1);
        needsLogin({ p });
    }

    // ---- 1 general ----
    {
        auto [p, box] = page("tsGeneralSet");
        // Unlike the other check boxes built here, these two are kept in members, so the rest of
        // the class can reach them after the local pointers are gone.
        cbAutoStart_ = Check(p, "cbAutoStart", "");
        cbShowMainFormOnStart_ = Check(p, "cbShowMainFormOnStart", "");
        box->addWidget(cbAutoStart_);
        box->addWidget(cbShowMainFormOnStart_);
        box->addStretch(1);
        BindBool(cbAutoStart_, [](TOptionsValues& v) -> bool& { return v.General.AutoStart; });
        BindBool(cbShowMainFormOnStart_, [](TOptionsValues& v) -> bool& { return v.General.ShowMainFormOnStart; });
    }

    // ---- 2 hints and sounds ----
    {
        auto [p, box] = page("tsHintAndSoundSet");
        // This is the fullest page: ten rows of its own and then a group with five more. The rows
        // therefore sit 1 pixel apart instead of the 3 used elsewhere, and a further row has to
        // find its height within the same fixed window.
        box->setSpacing(1);
        struct B {
            const char* name;
            const char* caption;
            bool settings::THintAndSoundConfig::*member;
        };
        // Takes a pointer to member, so a table row can name the setting its box shows. The
        // pointer is captured by value because the binding outlives the loop and the table it came
        // from.
        auto bindHint = [this](QCheckBox* c, bool settings::THintAndSoundConfig::*m) {
            BindBool(c, [m](TOptionsValues& v) -> bool& { return v.HintAndSound.*m; });
        };
        for (const B& b : { B { "cbShowHintOnOnline", "当好友上线时显示提示窗口(&U)", &settings::THintAndSoundConfig::ShowHintOnOnline },
                 B { "cbShowHintOnOffline", "当好友离线时显示提示窗口(&D)", &settings::THintAndSoundConfig::ShowHintOnOffline },
                 B { "cbDontShowHintOnBusy", "当我的状态为“忙碌”时不显示上下线提示窗口(&B)", &settings::THintAndSoundConfig::DontShowHintOnBusy } }) {
            QCheckBox* c = Check(p, b.name, b.caption);
            box->addWidget(c);
            bindHint(c, b.member);
        }
        // One row describes everything a sound event needs: its switch, the setting behind it, the
        // field for the file, that file's setting and the two buttons. A new event is a new row in
        // the table below, with no further wiring.
        struct S {
            const char* check;
            const char* caption;
            bool settings::THintAndSoundConfig::*on;
            const char* edit;
            std::string settings::THintAndSoundConfig::*file;
            const char* select;
            const char* play;
        };
        for (const S& s : { S { "cbPlaySoundOnOnline", "当好友上线时发出声音(&P)", &settings::THintAndSoundConfig::PlaySoundOnOnline,
                                "edOnlineEventSound", &settings::THintAndSoundConfig::OnlineSoundFile, "sbSelOnlineEventSound", "sbPlayOnlineEventSound" },
                 S { "cbPlaySoundOnOffline", "当好友离线时发出声音(&Q)", &settings::THintAndSoundConfig::PlaySoundOnOffline,
                     "edOfflineEventSound", &settings::THintAndSoundConfig::OfflineSoundFile, "sbSelOfflineEventSound", "sbPlayOfflineEventSound" },
                 S { "cbPlaySoundOnGetMessage", "当收到消息时发出声音(&S)", &settings::THintAndSoundConfig::PlaySoundOnGetMessage,
                     "edMessageEventSound", &settings::THintAndSoundConfig::MessageSoundFile, "sbSelMessageEventSound", "sbPlayMessageEventSound" },
                 S { "cbPlaySoundOnGetSystemMessage", "当收到系统消息时发出声音(&S)", &settings::THintAndSoundConfig::PlaySoundOnGetSystemMessage,
                     "edSystemMessageEventSound", &settings::THintAndSoundConfig::SystemMessageSoundFile, "sbSelSystemMessageEventSound", "sbPlaySystemMessageEventSound" } }) {
            // The switch, its file and its two buttons on one row.
            auto* row = OptionsRow(box);
            QCheckBox* c = Check(p, s.check, s.caption);
            row->addWidget(c);
            bindHint(c, s.on);
            QLineEdit* edit = Edit(p, s.edit, 0);
            // The path cannot be typed; it comes from the settings or from ChooseSoundFile. Being
            // read-only and disabled stops the user only, so setText from code still works on the
            // field.
            edit->setReadOnly(true);
            edit->setEnabled(false);
            // The small minimum lets the path field give way first when the captions are long. The
            // stretch it gets when added to the row hands it whatever width is left over.
            edit->setMinimumWidth(40);
            // The pointer to member is copied out of the table row because the lambda below is
            // kept in a binding, while s refers to a temporary table that is gone after the loop.
            auto fileMember = s.file;
            BindText(edit, [fileMember](TOptionsValues& v) -> std::string& { return v.HintAndSound.*fileMember; });
            auto* select = Button(p, s.select, "浏览...", true);
            auto* play = Button(p, s.play, "播放", true);
            row->addWidget(edit, 1);
            row->addWidget(select);
            row->addWidget(play);
            connect(select, &QAbstractButton::clicked, this, [this, edit] { ChooseSoundFile(edit); });
            // The path is read from the field at the moment of the click, so the button plays the
            // file now shown, even one just chosen and not yet applied.
            connect(play, &QAbstractButton::clicked, this, [this, edit] { PlaySound(edit->text().toStdString()); });
        }
        for (const B& b : { B { "cbFlashCaptionOnOnline", "当联系人转为在线状态时高亮显示联系人名称(&H)", &settings::THintAndSoundConfig::FlashCaptionOnOnline },
                 B { "cbFlashImageOnGetMessage", "当收到消息时闪烁联系人图标(&F)", &settings::THintAndSoundConfig::FlashImageOnGetMessage },
                 B { "cbShowShakeWindow", "允许接收闪屏震动消息(&X)", &settings::THintAndSoundConfig::ShowShakeWindow } }) {
            QCheckBox* c = Check(p, b.name, b.caption);
            box->addWidget(c);
            bindHint(c, b.member);
        }
        QGroupBox* sys = OptionsGroup(p, "gbSystemMessage", "系统消息");
        auto* sysBox = GroupLayout<QVBoxLayout>(sys);
        auto* typeRow = OptionsRow(sysBox);
        typeRow->addWidget(Label(sys, "lbSystemMessageHintType", "系统消息提示方式:"));
        // The stored value is the position in this list, from 0 to 4: choosing the third entry,
        // which pops the message up at once, stores 2. Translating the entries does no harm, but
        // their order has to stay.
        QComboBox* type = Combo(sys, "cbSystemMessageHintType",
            { "按服务器设置", "接收并提示消息（托盘闪烁）", "立即弹出消息", "接收但不消示消息（只保存在历史记录中）", "阻止一切系统消息" });
        // Its longest entry is wider than the page: the box takes the row's width, the list more.
        type->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        type->setMinimumContentsLength(8);
        // The column is measured after the items have been added, as an empty list would give no
        // useful width. The 8 extra pixels keep the longest entry off the edge. Entries replaced
        // later are not measured again here.
        type->view()->setMinimumWidth(type->view()->sizeHintForColumn(0) + 8);
        typeRow->addWidget(type, 1);
        BindIndex(type, [](TOptionsValues& v) -> int& { return v.HintAndSound.SystemMessageAlertType; });
        QCheckBox* browser = Check(sys, "cbUseSelfWebBrowserOpenURL", "使用内部浏览器打开系统消息中的链接");
        sysBox->addWidget(browser);
        bindHint(browser, &settings::THintAndSoundConfig::UseSelfWebBrowserOpenURL);
        auto* positionRow = OptionsRow(sysBox);
        QCheckBox* custom = Check(sys, "cbUserCustomPosition", "自定义系统消息的窗口位置和大小");
        positionRow->addWidget(custom);
        // The object name and the member differ: the box called cbUserCustomPosition shows
        // UseSelfSystemMessageWindowPosition. Search for both when tracing this setting.
        bindHint(custom, &settings::THintAndSoundConfig::UseSelfSystemMessageWindowPosition);
        QComboBox* position = Combo(sys, "cbSystemMessagePosition", { "屏幕中间", "屏幕右下角", "自定义位置" });
        positionRow->addWidget(position, 1);
        // Stored as the index too: 0 is the middle of the screen, 1 the bottom right corner and 2
        // a custom position.
        BindIndex(position, [](TOptionsValues& v) -> int& { return v.HintAndSound.SystemMessagePosition; });
        auto* grid = new QGridLayout();
        grid->setVerticalSpacing(3);
        struct P {
            const char* label;
            const char* caption;
            const char* spin;
            int settings::THintAndSoundConfig::*member;
        };
        int at = 0;
        for (const P& q : { P { "lbSysMsgX", "X坐标:", "seSysMsgX", &settings::THintAndSoundConfig::SystemMessageWindowX },
                 P { "lbSysMsgY", "Y坐标:", "seSysMsgY", &settings::THintAndSoundConfig::SystemMessageWindowY },
                 P { "lbSysMsgWidth", "宽度:", "seSysMsgWidth", &settings::THintAndSoundConfig::SystemMessageWindowWidth },
                 P { "lbSysMsgHeight", "高度:", "seSysMsgHeight", &settings::THintAndSoundConfig::SystemMessageWindowHeight } }) {
            // Two label and field pairs share a grid row. For the fourth entry at is 3, so the row
            // is 3 / 2 = 1, the label goes to column (3 % 2) * 2 = 2 and its spin box to column 3.
            grid->addWidget(Label(sys, q.label, q.caption), at / 2, (at % 2) * 2);
            QSpinBox* spin = Spin(sys, q.spin, -100000, 100000);
            grid->addWidget(spin, at / 2, (at % 2) * 2 + 1);
            auto m = q.member;
            BindInt(spin, [m](TOptionsValues& v) -> int& { return v.HintAndSound.*m; });
            ++at;
        }
        sysBox->addLayout(grid);
        box->addWidget(sys);
        box->addStretch(1);
        needsLogin({ p });
    }

    // ---- 3 file transfer ----
    {
        auto [p, box] = page("tsReceiveFileSet");
        auto* dirLabel = Label(p, "lbRecvFileDir", "默认将接收到的文件保存至以下文件夹中:");
        box->addWidget(dirLabel);
        auto* dirRow = OptionsRow(box);
        // No length limit of our own is set, since a path cut short would point to another folder.
        // The field is read-only and changes through the folder dialog, but it is not disabled
        // like the sound files, so its text can still be selected and copied.
        QLineEdit* dir = Edit(p, "edRecvFileDir", 0);
        dir->setReadOnly(true);
        ui::ShowReadOnly(dir);
        auto* changeDir = Button(p, "btChangeRecvDir", "更改目录...");
        dirRow->addWidget(dir, 1);
        dirRow->addWidget(changeDir);
        BindText(dir, [](TOptionsValues& v) -> std::string& { return v.ReceiveFile.RecvFileDir; });
        // The second argument is a key for the dialog's caption, not the caption itself. Its
        // spelling has to match the language entry, so do not correct it here alone.
        connect(changeDir, &QAbstractButton::clicked, this, [this, dir] { ChooseFolder(dir, "StrPlaseSelectDefaultDir"); });
        QCheckBox* cache = Check(p, "cbUseCacheDir", "使用断点续传机制接收文件（推荐）(&F)");
        box->addWidget(cache);
        BindBool(cache, [](TOptionsValues& v) -> bool& { return v.ReceiveFile.UseCacheDir; });
        QLabel* cacheLabel = Label(p, "lbCacheDir", "Cache目录位置(&P):");
        box->addWidget(cacheLabel);
        auto* cacheRow = OptionsRow(box);
        QLineEdit* cacheDir = Edit(p, "edCacheDir", 0);
        cacheDir->setReadOnly(true);
        ui::ShowReadOnly(cacheDir);
        // Its mnemonic leads to the folder it names (and is not shown as "&P").
        cacheLabel->setBuddy(cacheDir);
        auto* changeCache = Button(p, "btChangeCacheDir", "更改目录...");
        cacheRow->addWidget(cacheDir, 1);
        cacheRow->addWidget(changeCache);
        BindText(cacheDir, [](TOptionsValues& v) -> std::string& { return v.ReceiveFile.CacheDir; });
        connect(changeCache, &QAbstractButton::clicked, this, [this, cacheDir] { ChooseFolder(cacheDir, "StrPlaseSelectCacheDir"); });
        // Each row reads as one sentence with a number in the middle: the check box caption, the
        // spin box, then the tail label. A translation has to split its sentence at the same
        // place. The row also carries the limits of the number and the two settings behind it.
        struct L {
            const char* check;
            const char* caption;
            const char* spin;
            int low, high, step;
            const char* tailName;
            const char* tail;
            bool settings::TReceiveFileConfig::*on;
            int settings::TReceiveFileConfig::*value;
        };
        for (const L& l : { L { "cbLimitCacheDirSize", "当Cache目录空间大小超过", "seMaxCacheDirSize", 100, 10000, 100, "lbMaxCacheDirSize",
                                "MB时提醒我清理空间。", &settings::TReceiveFileConfig::LimitCacheDirSize, &settings::TReceiveFileConfig::MaxSize },
                 L { "cbAutoDeleteCacheFile", "自动删除Cache目录中", "seAutoDeleteCacheFileDate", 1, 365, 1, "lbAutoDeleteCacheFileDate",
                     "天内未使用过的临时文件。", &settings::TReceiveFileConfig::AudoDeleteCacheFile, &settings::TReceiveFileConfig::Date },
                 L { "cbDontUseCacheFileOnBigFile", "因移动文件需要时间,故不将超过", "seDontUseCacheFileOnBigFileSize", 10, 500, 1,
                     "lbDontUseCacheFileOnBigFileSize", "MB的文件保存至Cache目录。", &settings::TReceiveFileConfig::DontUseCacheFileOnBigFile,
                     &settings::TReceiveFileConfig::Size } }) {
            auto* row = OptionsRow(box);
            row->addSpacing(18);
            QCheckBox* c = Check(p, l.check, l.caption);
            QSpinBox* s = Spin(p, l.spin, l.low, l.high);
            // The step affects only the arrows and the wheel. The cache size moves by 100, from
            // 100 to 200 and so on, yet a value such as 150 can still be typed, because only the
            // range is enforced.
            s->setSingleStep(l.step);
            row->addWidget(c);
            row->addWidget(s);
            // The tail label gets the spare width and may wrap, so a long sentence grows downwards
            // and does not push the page wider.
            row->addWidget(Wrapping(Label(p, l.tailName, l.tail)), 1);
            auto on = l.on;
            auto value = l.value;
            BindBool(c, [on](TOptionsValues& v) -> bool& { return v.ReceiveFile.*on; });
            BindInt(s, [value](TOptionsValues& v) -> int& { return v.ReceiveFile.*value; });
        }
        auto* cacheButtons = OptionsRow(box);
        cacheButtons->addSpacing(18);
        auto* clear = Button(p, "btClearCacheDir", "清空目录");
        auto* open = Button(p, "btOpenCacheDir", "打开目录");
        cacheButtons->addWidget(clear);
        cacheButtons->addWidget(open);
        cacheButtons->addStretch(1);
        connect(clear, &QAbstractButton::clicked, this, [this] { ClearCacheFolder(); });
        connect(open, &QAbstractButton::clicked, this, [this] { OpenCacheFolder(); });
        QCheckBox* scan = Check(p, "cbScanVirus", "使用下列程序扫描文件中的病毒(&V)");
        box->addWidget(scan);
        BindBool(scan, [](TOptionsValues& v) -> bool& { return v.ReceiveFile.ScanVirus; });
        auto* scanRow = OptionsRow(box);
        // The scanner's path follows the pattern of the folders above: a read-only field filled by
        // its binding or by ChooseScanner, with no length limit of our own.
        QLineEdit* program = Edit(p, "edScanVirusProgram", 0);
        program->setReadOnly(true);
        ui::ShowReadOnly(program);
        auto* selectProgram = Button(p, "btSelScanVirusProgram", "选择文件...");
        scanRow->addWidget(program, 1);
        scanRow->addWidget(selectProgram);
        BindText(program, [](TOptionsValues& v) -> std::string& { return v.ReceiveFile.Program; });
        connect(selectProgram, &QAbstractButton::clicked, this, [this, program] { ChooseScanner(program); });
        box->addStretch(1);
        needsLogin({ p });
    }

    // ---- 4 auto update ----
    {
        auto [p, box] = page("tsAutoUpdate");
        QCheckBox* update = Check(p, "cbAutoUpdate", "启用自动更新（推荐）");
        box->addWidget(update);
        box->addStretch(1);
        BindBool(update, [](TOptionsValues& v) -> bool& { return v.AutoUpdate.AutoUpdate; });
    }

    // ---- 5 safety ----
    {
        auto [p, box] = page("tsSafe");
        QGroupBox* files = OptionsGroup(p, "gbRecvFileSafe", "接收文件");
        auto* fileBox = GroupLayout<QVBoxLayout>(files);
        struct R {
            const char* radio;
            const char* caption;
            const char* label;
            const char* text;
            int level;
        };
        // The level in each row is the stored number: 0 blocks every file, 1 blocks executables
        // and 2 accepts everything. It is written out in the table, so these rows could change
        // places without altering stored settings.
        for (const R& r : { R { "rbRecvFileSafeHigh", "安全级别 - 高", "lbRecvFileSafeHigh", "阻止接收任何文件", 0 },
                 R { "rbRecvFileSafeMiddle", "安全级别 - 中（推荐）", "lbRecvFileSafeMiddle", "阻止接收任何可执行文件", 1 },
                 R { "rbRecvFileSafeLow", "安全级别 - 低", "lbRecvFileSafeLow", "允许接收任何文件", 2 } }) {
            QRadioButton* radio = Radio(files, r.radio, r.caption);
            fileBox->addWidget(radio);
            auto* row = OptionsRow(fileBox);
            row->addSpacing(18);
            row->addWidget(Label(files, r.label, r.text), 1);
            const int level = r.level;
            // Three bindings share one number. When filling, each button compares its own level;
            // Qt ignores unchecking the checked button of an exclusive set, so going from 0 to 2
            // works because checking the third button releases the first. When reading, only the
            // checked button writes, so with none checked the level already in the values object
            // stays as it was.
            bindings_.push_back({ [radio, level](const TOptionsValues& v) { radio->setChecked(v.Safe.RecvFileSafeLevel == level); },
                [radio, level](TOptionsValues& v) {
                    if (radio->isChecked()) v.Safe.RecvFileSafeLevel = level;
                } });
        }
        box->addWidget(files);
        QCheckBox* url = Check(p, "cbAllowURL", "允许在对话窗口中显示链接");
        QCheckBox* save = Check(p, "cbAutoSaveMessage", "自动保存对话历史记录");
        QCheckBox* history = Check(p, "cbShowHistoryInNewWindow", "在新对话窗口中显示最近的对话记录");
        box->addWidget(url);
        box->addWidget(save);
        box->addWidget(history);
        BindBool(url, [](TOptionsValues& v) -> bool& { return v.Safe.AllowURL; });
        BindBool(save, [](TOptionsValues& v) -> bool& { return v.Safe.AutoSaveMessage; });
        BindBool(history, [](TOptionsValues& v) -> bool& { return v.Safe.ShowHistoryInNewWindow; });
        box->addStretch(1);
        needsLogin({ p });
    }

    // ---- 6 connection ----
    {
        auto [p, box] = page("tsConnectSet");
        QGroupBox* server = OptionsGroup(p, "gbLoginServer", "登录服务器信息");
        auto* serverGrid = GroupLayout<QGridLayout>(server);
        serverGrid->addWidget(Label(server, "lbServerAddress", "服务器地址"), 0, 0);
        QLineEdit* address = Edit(server, "edServerAddress", 100);
        serverGrid->addWidget(address, 0, 1);
        serverGrid->addWidget(Label(server, "lbServerPort", "端口"), 0, 2);
        QSpinBox* port = Spin(server, "edServerPort", 1, 65536);
        serverGrid->addWidget(port, 0, 3);
        serverGrid->setColumnStretch(1, 1);
        BindText(address, [](TOptionsValues& v) -> std::string& { return v.Connect.ServerAddress; });
        BindInt(port, [](TOptionsValues& v) -> int& { return v.Connect.ServerPort; });
        box->addWidget(server);

        QGroupBox* proxy = OptionsGroup(p, "gbProxy", "代理服务器设置");
        auto* proxyGrid = GroupLayout<QGridLayout>(proxy);
        proxyGrid->addWidget(Label(proxy, "lbProxyType", "代理类型"), 0, 0);
        QComboBox* type = Combo(proxy, "cbProxyType", { "无", "Socks5", "HTTP" });
        proxyGrid->addWidget(type, 0, 1);
        proxyGrid->addWidget(Label(proxy, "lbProxyAddress", "服务器地址"), 1, 0);
        QLineEdit* proxyAddress = Edit(proxy, "edProxyAddress", 100);
        proxyGrid->addWidget(proxyAddress, 1, 1);
        proxyGrid->addWidget(Label(proxy, "lbProxyPort", "端口"), 1, 2);
        QSpinBox* proxyPort = Spin(proxy, "edProxyPort", 1, 65535);
        proxyGrid->addWidget(proxyPort, 1, 3);
        proxyGrid->addWidget(Label(proxy, "lbProxyUserName", "用户名"), 2, 0);
        QLineEdit* user = Edit(proxy, "edProxyUserName", 100);
        proxyGrid->addWidget(user, 2, 1);
        proxyGrid->addWidget(Label(proxy, "lbProxyPassword", "密码"), 2, 2);
        QLineEdit* password = Edit(proxy, "edProxyPassword", 100);
        // This hides the characters on screen only. text() still returns what was typed, so the
        // password can be bound like any other text.
        password->setEchoMode(QLineEdit::Password);
        proxyGrid->addWidget(password, 2, 3);
        proxyGrid->addWidget(Label(proxy, "lbProxyDomain", "域"), 3, 0);
        QLineEdit* domain = Edit(proxy, "edProxyDomain", 100);
        proxyGrid->addWidget(domain, 3, 1);
        proxyGrid->setColumnStretch(1, 1);
        box->addWidget(proxy);
        // The type first, then the fields: the stored port wins over the type's default.
        BindIndex(type, [](TOptionsValues& v) -> int& { return v.Connect.ProxyType; });
        BindText(proxyAddress, [](TOptionsValues& v) -> std::string& { return v.Connect.ProxyAddress; });
        BindInt(proxyPort, [](TOptionsValues& v) -> int& { return v.Connect.ProxyPort; });
        BindText(user, [](TOptionsValues& v) -> std::string& { return v.Connect.ProxyUserName; });
        BindText(password, [](TOptionsValues& v) -> std::string& { return v.Connect.ProxyPassword; });
        BindText(domain, [](TOptionsValues& v) -> std::string& { return v.Connect.ProxyDomain; });
        // When the user picks another type, the port is replaced by the one
        // options::ProxyPortForType returns for the new type and the current port. While loading_
        // is set this is skipped, so filling the page does not overwrite a stored port.
        // RunEnabling runs in both cases, because which fields are usable has to match the type
        // however it was set.
        connect(type, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, proxyPort](int index) {
            if (!loading_) proxyPort->setValue(options::ProxyPortForType(index, proxyPort->value()));
            RunEnabling();
        });

        QGroupBox* again = OptionsGroup(p, "gbAutoConnect", "自动重新连接");
        auto* againGrid = GroupLayout<QGridLayout>(again);
        QCheckBox* autoConnect = Check(again, "cbAutoConnect", "连接异常断开后自动重新尝试建立连接。");
        againGrid->addWidget(autoConnect, 0, 0, 1, 4);
        againGrid->addWidget(Label(again, "lbAutoConnectInterval", "重试间隔（分钟）"), 1, 0);
        QSpinBox* interval = Spin(again, "edAutoConnectInterval", 1, 30);
        againGrid->addWidget(interval, 1, 1);
        againGrid->addWidget(Label(again, "lbAutoConnectTimes", "重试次数"), 1, 2);
        QSpinBox* times = Spin(again, "edAutoConnectTimes", 1, 30);
        againGrid->addWidget(times, 1, 3);
        // Column 4 holds no control. Giving it the stretch makes it absorb the spare width, so the
        // two short number fields stay together on the left.
        againGrid->setColumnStretch(4, 1);
        BindBool(autoConnect, [](TOptionsValues& v) -> bool& { return v.Connect.AutoConnect; });
        BindInt(interval, [](TOptionsValues& v) -> int& { return v.Connect.AutoConnectInterval; });
        BindInt(times, [](TOptionsValues& v) -> int& { return v.Connect.AutoConnectTimes; });
        box->addWidget(again);

        QGroupBox* listen = OptionsGroup(p, "gbListen", "接入连接设置");
        auto* listenBox = GroupLayout<QVBoxLayout>(listen);
        auto* listenRow = OptionsRow(listenBox);
        listenRow->addWidget(Label(listen, "lbMainListenPort", "接入连接端口号"));
        QSpinBox* listenPort = Spin(listen, "edMainListenPort", 1, 65535);
        listenRow->addWidget(listenPort);
        listenRow->addStretch(1);
        QCheckBox* p80 = Check(listen, "cbUserPort80", "将80端口做为接入连接的备用端口。");
        QCheckBox* p443 = Check(listen, "cbUserPort443", "将443端口做为接入连接的备用端口。");
        listenBox->addWidget(p80);
        listenBox->addWidget(p443);
        BindInt(listenPort, [](TOptionsValues& v) -> int& { return v.Connect.MainListenPort; });
        BindBool(p80, [](TOptionsValues& v) -> bool& { return v.Connect.UserPort80; });
        BindBool(p443, [](TOptionsValues& v) -> bool& { return v.Connect.UserPort443; });
        box->addWidget(listen);
        box->addStretch(1);
    }

    // ---- 7 personal card ----
    {
        auto [p, box] = page("tsPersonalExInformation");
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(4);
        int row = 0, column = 0;
        // Fills the grid two pairs to a row, in the order of the calls: the first pair takes
        // columns 0 and 1, the second columns 2 and 3, and the third starts the next row. The
        // eighteen fields make nine rows; inserting one moves every field after it by half a row.
        auto place = [&](const char* labelName, const char* caption, QWidget* control) {
            grid->addWidget(Label(p, labelName, caption), row, column * 2);
            grid->addWidget(control, row, column * 2 + 1);
            if (++column == 2) {
                column = 0;
                ++row;
            }
        };
        using S = std::string options::TCardValues::*;
        // Does all the work for one text field of the card: creates and binds it, links it to the
        // preview and gives it the next place in the grid. The outer lambda may capture locals by
        // reference because it is used only while building; the accessor inside is kept, so it
        // copies the member pointer.
        auto text = [&](const char* labelName, const char* caption, const char* name, int max, S member) {
            QLineEdit* e = Edit(p, name, max);
            BindText(e, [member](TOptionsValues& v) -> std::string& { return v.Card.*member; });
            // textEdited fires for the user's typing but not for setText, so filling the page does
            // not redraw the preview once per field. Code that sets one of these fields has to
            // call RefreshPreview itself.
            connect(e, &QLineEdit::textEdited, this, [this] { RefreshPreview(); });
            place(labelName, caption, e);
            return e;
        };
        QLineEdit* userName = text("lbUserName", "用 户 名", "edUserName", 20, &options::TCardValues::UserName);
        // Shown for information only: the binding fills it, but the user cannot change it. The
        // email field below is treated the same way.
        userName->setReadOnly(true);
        userName->setEnabled(false);
        QComboBox* sex = Combo(p, "cbSex", { "男", "女", "保密" });
        BindIndex(sex, [](TOptionsValues& v) -> int& { return v.Card.Sex; });
        place("lbSex", "性    别", sex);
        text("lbTrueName", "姓    名", "edTrueName", 20, &options::TCardValues::TrueName);
        QSpinBox* age = Spin(p, "edAge", 0, 100);
        BindInt(age, [](TOptionsValues& v) -> int& { return v.Card.Age; });
        place("lbAge", "年    龄", age);
        text("lbCompany", "公司名称", "edCompany", 40, &options::TCardValues::Company);
        text("lbBranch", "所在部门", "edBranch", 20, &options::TCardValues::Branch);
        text("lbDuty", "职务/称谓", "edDuty", 20, &options::TCardValues::Duty);
        text("lbCalling", "行    业", "edCalling", 20, &options::TCardValues::Calling);
        // The names of country, province and city begin with cb, yet these are line edits. A
        // lookup by object name has to ask for QLineEdit; asking for a combo box finds nothing.
        text("lbCountry", "国    家", "cbCountry", 0, &options::TCardValues::Country);
        text("lbProvince", "地    区", "cbProvince", 0, &options::TCardValues::Province);
        text("lbCity", "所在城市", "cbCity", 0, &options::TCardValues::City);
        text("lbTel", "固定电话", "edTel", 20, &options::TCardValues::Tel);
        text("lbMobile", "手    机", "edMobile", 20, &options::TCardValues::Mobile);
        QLineEdit* email = text("lbEmail", "电子邮件", "edEmail", 50, &options::TCardValues::Email);
        email->setReadOnly(true);
        email->setEnabled(false);
        text("lbPost", "邮    编", "edPost", 10, &options::TCardValues::Post);
        text("lbAddress", "联系地址", "edAddress", 60, &options::TCardValues::Address);
        text("lbURL", "主    页", "edURL", 100, &options::TCardValues::URL);
        QComboBox* secret = Combo(p, "cbSecret", { "好友可见", "所有人可见", "完全保密" });
        BindIndex(secret, [](TOptionsValues& v) -> int& { return v.Card.Secret; });
        place("lbSecret", "保密程度", secret);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        box->addLayout(grid);
        auto* lower = OptionsRow(box);
        auto* introBox = new QVBoxLayout();
        introBox->addWidget(Label(p, "lbIntro", "介绍/说明"));
        // No builder exists for a multi-line field, so the steps the builders do are done by hand
        // here: the object name, the call to Watch and the binding.
        auto* intro = new QPlainTextEdit(p);
        intro->setObjectName("mmIntro");
        intro->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        Watch(intro);
        introBox->addWidget(intro, 1);
        lower->addLayout(introBox, 1);
        // QPlainTextEdit has no length limit, so the text is cut when it is read: the user can
        // type more, but only the first 512 UTF-16 units are taken. The limit is not in bytes; 512
        // common Chinese characters become 1536 bytes of UTF-8.
        bindings_.push_back({ [intro](const TOptionsValues& v) { intro->setPlainText(QString::fromStdString(v.Card.Intro)); },
            [intro](TOptionsValues& v) { v.Card.Intro = intro->toPlainText().left(512).toStdString(); } });
        cardPreview = new ui::TTalvaneUserCard(p);
        cardPreview->setObjectName("cardPreview");
        cardPreview->setFixedSize(186, 122);
        lower->addWidget(cardPreview, 0, Qt::AlignBottom);
        needsLogin({ p });
    }

    // ---- 8 hot keys ----
    {
        auto [p, box] = page("tsHotKeySet");
        // Builds one hot key choice: the default key or Alt with a character of the user's own.
        // The two pointers to member say which settings it shows. It returns the character field
        // so that the caller can keep it in a public member of the form.
        auto keyGroup = [&](const char* groupName, const char* groupCaption, const char* defName, const char* defCaption,
                            const char* customName, const char* editName, bool options::THotKeyValues::*useDefault,
                            std::string options::THotKeyValues::*key) {
            QGroupBox* g = OptionsGroup(p, groupName, groupCaption);
            auto* grid = GroupLayout<QGridLayout>(g);
            QRadioButton* def = Radio(g, defName, defCaption);
            QRadioButton* custom = Radio(g, customName, "自定义热键:  Alt +");
            QLineEdit* edit = Edit(g, editName, 1);
            edit->setFixedWidth(40);
            // With the filter installed, the form's eventFilter sees the key presses of this field
            // before the field does. Both hot key fields share that one filter, which can tell
            // them apart by the watched object.
            edit->installEventFilter(this);
            grid->addWidget(def, 0, 0, 1, 2);
            grid->addWidget(custom, 1, 0);
            grid->addWidget(edit, 1, 1, Qt::AlignLeft);
            grid->setColumnStretch(2, 1);
            box->addWidget(g);
            // Both buttons are set because Qt ignores unchecking the checked one of an exclusive
            // pair: going from default to custom takes effect only when custom is checked. The
            // character is shown and read back whichever button is on, so choosing the default key
            // does not lose the user's own.
            bindings_.push_back({ [def, custom, edit, useDefault, key](const TOptionsValues& v) {
                                     def->setChecked(v.HotKeys.*useDefault);
                                     custom->setChecked(!(v.HotKeys.*useDefault));
                                     edit->setText(QString::fromStdString(v.HotKeys.*key));
                                 },
                [def, edit, useDefault, key](TOptionsValues& v) {
                    v.HotKeys.*useDefault = def->isChecked();
                    v.HotKeys.*key = edit->text().toStdString();
                } });
            // One connection covers both directions. Choosing the default unchecks the custom
            // button, and toggled fires for that change as well as for checking it.
            connect(custom, &QAbstractButton::toggled, this, [this] { RunEnabling(); });
            loginControls_.insert(loginControls_.end(), { def, custom, edit });
            return edit;
        };
        edHotKey = keyGroup("gbReadMessageHotKey", "查看消息", "rbUserDefaultHotKey1", "默认热键: Alt + X",
            "rbUserCustomHotKey1", "edHotKey", &options::THotKeyValues::ReadDefault, &options::THotKeyValues::ReadKey);
        edCopyScreenHotKey = keyGroup("gbCopyScreenHotKey", "截取屏幕", "rbUserDefaultCopyScreenHotKey1", "默认热键: Alt + S",
            "rbUserCustomCopyScreenHotKey1", "edCopyScreenHotKey", &options::THotKeyValues::CopyDefault,
            &options::THotKeyValues::CopyKey);
        QGroupBox* send = OptionsGroup(p, "gbSendKey", "发送消息");
        auto* sendBox = GroupLayout<QVBoxLayout>(send);
        QRadioButton* enter = Radio(send, "rbPressEnterSendMessage", "按 Enter 键发送消息");
        QRadioButton* ctrlEnter = Radio(send, "rbPressCtrlEnterSendMessage", "按 Ctrl + Enter 键发送消息");
        sendBox->addWidget(enter);
        sendBox->addWidget(ctrlEnter);
        box->addWidget(send);
        // As with the hot keys, checking one button is what releases the other. Reading looks only
        // at the Ctrl + Enter button, so if neither were checked the result would be false, which
        // means sending with Enter.
        bindings_.push_back({ [enter, ctrlEnter](const TOptionsValues& v) {
                                 ctrlEnter->setChecked(v.HotKeys.CtrlEnterSend);
                                 enter->setChecked(!v.HotKeys.CtrlEnterSend);
                             },
            [ctrlEnter](TOptionsValues& v) { v.HotKeys.CtrlEnterSend = ctrlEnter->isChecked(); } });
        loginControls_.insert(loginControls_.end(), { enter, ctrlEnter });
        box->addStretch(1);
    }

    // ---- 9 window ----
    {
        auto [p, box] = page("tsWindowSet");
        QCheckBox* hide = Check(p, "cbAutoHide", "自动隐藏主窗体");
        QCheckBox* top = Check(p, "cbAlwaysOnTop", "主窗体总在最前端");
        QCheckBox* request = Check(p, "cbAutoShowRequestMessage", "收到添加好友、申请加入群组等请求时自动弹出窗口");
        box->addWidget(hide);
        box->addWidget(top);
        box->addWidget(request);
        box->addStretch(1);
        BindBool(hide, [](TOptionsValues& v) -> bool& { return v.Window.AutoHide; });
        BindBool(top, [](TOptionsValues& v) -> bool& { return v.Window.AlwaysOnTop; });
        BindBool(request, [](TOptionsValues& v) -> bool& { return v.Window.AutoShowRequest; });
    }

    // ---- 10 web tabs ----
    {
        auto [p, box] = page("tsWebPanelsSet");
        // No binding is registered for this list. The web tabs belong to the values that have no
        // control of their own and are kept in shown_, while the buttons beside the list work
        // through the form's methods.
        lvWebTabs = new QTreeWidget(p);
        lvWebTabs->setObjectName("lvWebTabs");
        lvWebTabs->setRootIsDecorated(false);
        lvWebTabs->setColumnCount(6);
        lvWebTabs->setHeaderLabels({ "图标", "名称", "登录账号", "类型", "隐藏", "默认" });
        lvWebTabs->setIconSize(QSize(32, 32));
        // Six columns in the page's width: the name takes what the others leave.
        lvWebTabs->setColumnWidth(0, 36);
        lvWebTabs->setColumnWidth(1, 64);
        lvWebTabs->setColumnWidth(2, 58);
        lvWebTabs->setColumnWidth(3, 48);
        lvWebTabs->setColumnWidth(4, 34);
        lvWebTabs->header()->setStretchLastSection(true);
        // In-place editing is off, so a double click does not open a cell for typing. Changes to a
        // row go through the editor window or the buttons.
        lvWebTabs->setEditTriggers(QAbstractItemView::NoEditTriggers);
        auto* row = OptionsRow(box);
        row->addWidget(lvWebTabs, 1);
        auto* buttons = new QVBoxLayout();
        auto* add = Button(p, "btAddWeb", "添加");
        auto* remove = Button(p, "btRemoveWeb", "移除");
        auto* up = Button(p, "btUpWeb", "上移");
        auto* down = Button(p, "btDownWeb", "下移");
        auto* modify = Button(p, "btModifyWeb", "修改");
        for (auto* b : { add, remove, up, down, modify }) buttons->addWidget(b);
        buttons->addStretch(1);
        row->addLayout(buttons);
        connect(lvWebTabs, &QTreeWidget::itemSelectionChanged, this, [this] { RefreshWebTabButtons(); });
        connect(add, &QAbstractButton::clicked, this, [this] { EditWebTab(true); });
        connect(modify, &QAbstractButton::clicked, this, [this] { EditWebTab(false); });
        connect(remove, &QAbstractButton::clicked, this, [this] { RemoveWebTab(); });
        // Both directions share one method: -1 moves the selected tab one place up and 1 moves it
        // one place down.
        connect(up, &QAbstractButton::clicked, this, [this] { MoveWebTab(-1); });
        connect(down, &QAbstractButton::clicked, this, [this] { MoveWebTab(1); });
        needsLogin({ p });
    }

    // ---- 11 business trip ----
    {
        auto [p, box] = page("tsAutoResponse");
        QCheckBox* on = Check(p, "cbAutoResponse", "我正处于出差状态");
        box->addWidget(on);
        box->addWidget(Label(p, "lbAutoResponseText", "出差状态说明文字:"));
        auto* row = OptionsRow(box);
        cbbAutoResponseText = new QListWidget(p);
        cbbAutoResponseText->setObjectName("cbbAutoResponseText");
        row->addWidget(cbbAutoResponseText, 1);
        auto* buttons = new QVBoxLayout();
        auto* add = Button(p, "btAddAutoResponse", "添加");
        auto* modify = Button(p, "btModiAutoResponse", "修改");
        auto* remove = Button(p, "btDelAutoResponse", "删除");
        buttons->addWidget(add);
        buttons->addWidget(modify);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        row->addLayout(buttons);
        bindings_.push_back({ [on](const TOptionsValues& v) { on->setChecked(v.AutoResponse.Enabled); },
            [on](TOptionsValues& v) { v.AutoResponse.Enabled = on->isChecked(); } });
        // clicked is used here, not toggled, because setChecked does not emit it. Filling the page
        // through the binding above therefore does not run the handler meant for the user's own
        // click.
        connect(on, &QAbstractButton::clicked, this, [this] { AutoResponseCheckClicked(); });
        connect(cbbAutoResponseText, &QListWidget::itemClicked, this, [this] { AutoResponseListClicked(); });
        connect(add, &QAbstractButton::clicked, this, [this] { AddAutoResponse(false); });
        connect(modify, &QAbstractButton::clicked, this, [this] { ModifyAutoResponse(); });
        connect(remove, &QAbstractButton::clicked, this, [this] { DeleteAutoResponse(); });
        loginControls_.insert(loginControls_.end(), { on, cbbAutoResponseText });
        box->addStretch(1);
    }

    // ---- 12 add-friend verification ----
    {
        auto [p, box] = page("tsAddFriendConfigs");
        std::vector<QRadioButton*> radios;
        struct M {
            const char* name;
            const char* caption;
        };
        // The order of these rows is the stored mode: 0 lets anyone add, 1 asks for verification,
        // 2 refuses everyone and 3 asks the question. The number comes from the position in
        // radios, so a new choice belongs at the end.
        for (const M& m : { M { "rdAllCanAdd", "允许任何人把我列为好友" }, M { "rdNeedResponse", "需要身份验证才能把我列为好友" },
                 M { "rdAllCannotAdd", "不允许任何人把我列为好友" }, M { "rdByQuestion", "需要正确回答问题才能把我列为好友" } }) {
            QRadioButton* r = Radio(p, m.name, m.caption);
            box->addWidget(r);
            radios.push_back(r);
            // Each switch runs RunEnabling twice, once for the button that goes off and once for
            // the one that comes on, so that method has to tolerate being repeated.
            connect(r, &QAbstractButton::toggled, this, [this] { RunEnabling(); });
        }
        auto* grid = new QGridLayout();
        grid->setContentsMargins(18, 0, 0, 0);
        grid->addWidget(Label(p, "lbAddFriendQuestion", "设置问题:"), 0, 0);
        // The last argument makes the box editable, so the listed questions are suggestions and
        // the user may type another.
        QComboBox* question = Combo(p, "cbAddFriendQuestion",
            { "我的email地址？", "我的车的牌子？", "我的电话号码？", "我的手机号码？", "我的真实名字？", "我的公司名字？" }, true);
        // lineEdit() returns null for a combo box that is not editable, so this line depends on
        // the editable flag passed above.
        question->lineEdit()->setMaxLength(50);
        grid->addWidget(question, 0, 1);
        grid->addWidget(Label(p, "lbAddFriendAnswer", "设置答案:"), 1, 0);
        QLineEdit* answer = Edit(p, "edAddFriendAnswer", 30);
        grid->addWidget(answer, 1, 1);
        grid->setColumnStretch(1, 1);
        box->addLayout(grid);
        box->addStretch(1);
        // The vector of pointers is copied into both lambdas because radios ends with this block.
        // Reading starts from mode 0, so with no button checked the result is 0, unlike the safety
        // level, which would keep its earlier value. A stored mode outside 0 to 3 checks no
        // button.
        bindings_.push_back({ [radios](const TOptionsValues& v) {
                                 for (size_t i = 0; i < radios.size(); ++i) radios[i]->setChecked(static_cast<int>(i) == v.AddFriend.Mode);
                             },
            [radios](TOptionsValues& v) {
                v.AddFriend.Mode = 0;
                for (size_t i = 0; i < radios.size(); ++i)
                    if (radios[i]->isChecked()) v.AddFriend.Mode = static_cast<int>(i);
            } });
        // Bound by text and not by index, because a question the user typed has no position in the
        // list. Changing the order of the suggestions therefore leaves a stored question as it is.
        BindComboText(question, [](TOptionsValues& v) -> std::string& { return v.AddFriend.Question; });
        BindText(answer, [](TOptionsValues& v) -> std::string& { return v.AddFriend.Answer; });
        needsLogin({ p });
    }
}

} // namespace talvane::windows
