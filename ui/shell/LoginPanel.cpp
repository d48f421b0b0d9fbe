/*
 * Builds the login widgets, menus and actions and keeps them in step with a rules object that
 * holds the state behind them. Control runs in a loop: a click, an edit or a session event is
 * passed to rules_, and Apply() then copies rules_.Controls() into the widgets. Handlers therefore
 * leave visible and enabled states to Apply(), which may run at any time once construction has
 * created the widgets and actions. Captions come from a language file through LoadLanguage(),
 * which finds each one by the object name given at creation. While a logout is pending, a timer
 * asks the rules whether it has run out of time.
 */
#include "ui/shell/LoginPanel.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/options/OptionsWindows.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/account/AccountWindows.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::shell {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The check image list: picture 0 off, picture 1 on.
QIcon CheckPicture(int index)
{
    QPixmap pixmap(13, 13);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x1c, 0x51, 0x80));
    p.setBrush(Qt::white);
    // The pen is centred on the half pixels 0.5 and 12.5, so the border fills exactly pixels 0 and
    // 12 of the 13 pixel picture and stays sharp under antialiasing.
    p.drawRect(QRectF(0.5, 0.5, 12, 12));
    if (index == 1) {
        QPen pen(QColor(0x21, 0xa1, 0x21), 2);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({ QPointF(3, 6.5), QPointF(5.5, 9), QPointF(10, 3.5) }));
    }
    return QIcon(pixmap);
}

QLabel* Title(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// The border shape around an edit, as the panel draws its boxes.
QFrame* Border(const char* name, QWidget* parent, QWidget*& inner, QHBoxLayout*& row)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selector names this one frame, so the border does not spread to other frames placed
    // inside it.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid #7f9db9; background: white; }").arg(name));
    // With the margins of 1 above and below, 22 leaves 20 pixels inside, enough for the 18 pixel
    // history button.
    frame->setFixedHeight(22);
    row = new QHBoxLayout(frame);
    row->setContentsMargins(2, 1, 1, 1);
    row->setSpacing(0);
    // The frame comes back twice: as the result for the outer layout and as inner, the parent for
    // what goes into the box. The caller adds those widgets to row, which the frame owns.
    inner = frame;
    return frame;
}

} // namespace

// =========================================================================================
// Link label
// =========================================================================================

TLinkLabel::TLinkLabel(const char* name, QWidget* parent) : QLabel(parent)
{
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0x00, 0x46, 0xd5));
    setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent* event)
{
    // font() gives the label's current font; only the underline of this copy changes before it is
    // set again, so size and family stay as they are.
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event)
{
    QFont f = font();
    f.setUnderline(false);
    setFont(f);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The widget that took the press also gets the release, even when the pointer has moved off
    // it. The rectangle test lets the user cancel by dragging away before letting go. A disabled
    // label gets no mouse events, so setEnabled(false) in Apply() is enough to switch a link off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

// =========================================================================================
// Panel
// =========================================================================================

TLoginPanel::TLoginPanel(ILoginSession& session, const TMainFormTexts& texts, QWidget* parent)
    : QFrame(parent), rules_(session, texts), texts_(texts), session_(session)
{
    setObjectName("pnlLoginPanel");
    // The rules pass the text first and the caption second, while the message box takes them the
    // other way round. window() is looked up at each call, so the box belongs to whichever window
    // holds the panel by then.
    rules_.ShowBox = [this](const std::string& text, const std::string& caption) {
        talvane::ui::ShowMessageBox(window(), caption, text, talvane::ui::TBoxIcon::Information);
    };
    rules_.AskYesNo = [this](const std::string& text, const std::string& caption, std::function<void(bool)> answer) {
        // The question is answered through the callback: Yes gives true and every other result
        // that is reported gives false.
        talvane::ui::ShowMessageBox(window(), caption, text, talvane::ui::TBoxIcon::Question,
            talvane::ui::TBoxButtons::YesNo,
            [answer = std::move(answer)](talvane::ui::TBoxResult r) { answer(r == talvane::ui::TBoxResult::Yes); });
    };
    rules_.OpenUpdateWindow = [](const std::string& url) { talvane::windows::ShowAutoUpdate(url); };
    // These four are defaults that the owner may replace after construction. The link handlers
    // read them at click time, so a replacement takes effect at once and an emptied one makes the
    // link do nothing.
    OpenNetworkSettings = [] { talvane::windows::ShowOptionsForm(6); };
    OpenHelp = [] { talvane::ui::OpenHelpPage(); };
    OpenRegistration = [this] { talvane::windows::ShowRegForm(window()); };
    OpenFindPassword = [] { talvane::windows::ShowFindPasswordForm(); };

    // BuildMenus() connects to the presence button and marks the history arrow, both made by
    // Build(). The Apply() further down also needs actLoginAs_ from BuildMenus(), so the three
    // calls must keep this order.
    Build();
    BuildMenus();
    // Only the interval is set here; Apply() starts the timer once the rules report a running
    // logout timeout. With a tick every 200 ms, an expired timeout is noticed about 200 ms late at
    // worst while the event loop is free.
    logoutGrace_.setInterval(200);
    connect(&logoutGrace_, &QTimer::timeout, this, [this] {
        if (rules_.CheckLogoutTimeout())
            Apply();
        // Asked after the check, so the tick that ends the wait also stops the timer.
        if (!rules_.LogoutTimeoutRunning())
            logoutGrace_.stop();
    });
    rules_.RefreshLoginStateButton();
    Apply();
}

TLoginPanel::~TLoginPanel() = default;

void TLoginPanel::Build()
{
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(4);

    lblLoginState_ = new QLabel(this);
    lblLoginState_->setObjectName("lblLoginState");
    lblLoginState_->setAlignment(Qt::AlignCenter);
    lblLoginState_->setWordWrap(true);
    // Together with the stretch of 2 further down, this splits the spare height one to two and
    // puts the controls above the middle: of 300 spare pixels, 100 go above and 200 below.
    outer->addStretch(1);
    outer->addWidget(lblLoginState_);

    loginBox_ = new QWidget(this);
    loginBox_->setObjectName("pnlLoginControls");
    loginBox_->setFixedWidth(190);
    auto* box = new QVBoxLayout(loginBox_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(3);

    lblLoginName_ = Title("lblLoginName", loginBox_);
    box->addWidget(lblLoginName_);
    QWidget* inner = nullptr;
    QHBoxLayout* row = nullptr;
    shpLoginName_ = Border("shpLoginName", loginBox_, inner, row);
    edLoginName_ = new QLineEdit(inner);
    edLoginName_->setObjectName("edLoginName");
    edLoginName_->setFrame(false);
    btLoginName_ = new QToolButton(inner);
    btLoginName_->setObjectName("btLoginName");
    btLoginName_->setArrowType(Qt::DownArrow);
    btLoginName_->setAutoRaise(true);
    btLoginName_->setFixedSize(18, 18);
    // The history arrow is for the mouse: Tab goes from the number straight to the password.
    btLoginName_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(edLoginName_, 1);
    row->addWidget(btLoginName_);
    box->addWidget(shpLoginName_);

    lblPassword_ = Title("lblPassword", loginBox_);
    box->addWidget(lblPassword_);
    // This call overwrites inner and row, so the name box's widgets must already be in their own
    // row by now.
    shpPassword_ = Border("shpPassword", loginBox_, inner, row);
    edPassword_ = new QLineEdit(inner);
    edPassword_->setObjectName("edPassword");
    edPassword_->setFrame(false);
    edPassword_->setEchoMode(QLineEdit::Password);
    // Character 42 is the asterisk, which replaces the style's own mask character.
    edPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    row->addWidget(edPassword_, 1);
    box->addWidget(shpPassword_);

    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(4);
    lblLoginStateTitle_ = Title("lblLoginStateTitle", loginBox_);
    btLoginState_ = new QToolButton(loginBox_);
    btLoginState_->setObjectName("btLoginState");
    btLoginState_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    btLoginState_->setAutoRaise(true);
    stateRow->addWidget(lblLoginStateTitle_);
    stateRow->addWidget(btLoginState_);
    stateRow->addStretch(1);
    box->addLayout(stateRow);

    auto* switches = new QHBoxLayout;
    // The switches are not checkable buttons. A click only tells the rules, and Apply() then draws
    // picture 0 or 1, so a switch cannot show a state the rules did not accept.
    auto makeSwitch = [this](const char* name) {
        auto* b = new QToolButton(loginBox_);
        b->setObjectName(name);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setIconSize(QSize(13, 13));
        return b;
    };
    btSavePassword_ = makeSwitch("btSavePassword");
    btAutoLogin_ = makeSwitch("btAutoLogin");
    switches->addWidget(btSavePassword_);
    switches->addWidget(btAutoLogin_);
    switches->addStretch(1);
    box->addLayout(switches);

    lblDeleteMyInfo_ = new TLinkLabel("lblDeleteMyInfo", loginBox_);
    lblForgetPassword_ = new TLinkLabel("lblForgetPassword", loginBox_);
    lblForgetPassword_->setVisible(false);
    box->addWidget(lblDeleteMyInfo_);

    auto* centred = new QHBoxLayout;
    outer->addLayout(centred);
    centred->addStretch(1);
    centred->addWidget(loginBox_);
    centred->addStretch(1);

    auto* buttonRow = new QHBoxLayout;
    btLogin_ = new talvane::ui::TTalvaneButton(this);
    btLogin_->setObjectName("btLogin");
    btLogin_->setFixedSize(78, 23);
    btLogin_->SetTransparent(true);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btLogin_);
    buttonRow->addStretch(1);
    outer->addSpacing(6);
    outer->addLayout(buttonRow);

    lblReConnect_ = new TLinkLabel("lblReConnect", this);
    lblReConnect_->setAlignment(Qt::AlignCenter);
    outer->addWidget(lblReConnect_);

    // The links stand bottom up under the login controls' left edge: help 50 pixels above the
    // panel's bottom, each of the others 23 pixels above the one below it.
    auto* linkBox = new QWidget(this);
    linkBox->setObjectName("pnlLinks");
    // The same width as the login controls, centred by the same pair of stretches, is what lines
    // up the two left edges.
    linkBox->setFixedWidth(190);
    auto* links = new QVBoxLayout(linkBox);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(0);
    lblRegister_ = new TLinkLabel("lblRegister", linkBox);
    lblNetSet_ = new TLinkLabel("lblNetSet", linkBox);
    lblHelp_ = new TLinkLabel("lblHelp", linkBox);
    for (TLinkLabel* l : { lblRegister_, lblNetSet_, lblHelp_ }) {
        // With no spacing in the layout, this fixed height alone sets the 23 pixel step from one
        // link to the next.
        l->setFixedHeight(23);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        links->addWidget(l, 0, Qt::AlignLeft);
    }
    outer->addStretch(2);
    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch(1);
    linkRow->addWidget(linkBox);
    linkRow->addStretch(1);
    // The spacer that follows fills what remains below the last link: 50 less the link's own 23
    // and the bottom margin of 12 gives 15 pixels.
    outer->addLayout(linkRow);
    // The last link's top stands 50 pixels above the bottom (the margin counts).
    outer->addSpacing(std::max(50 - 23 - outer->contentsMargins().bottom(), 0));

    // The login name box: every edit by the user.
    connect(edLoginName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is sent for typing but not for setText(), so when Apply() writes a name into
        // the box it does not come back here as an edit.
        rules_.LoginNameChanged(text.toStdString());
        Apply();
    });
    // Moving the focus also triggers the event filter, so Return and Tab both reach
    // rules_.PasswordEntered().
    connect(edLoginName_, &QLineEdit::returnPressed, this, [this] { edPassword_->setFocus(); });
    // Entering the password box stores the automatic-login choice.
    edPassword_->installEventFilter(this);
    // click() does nothing on a disabled button, so Return cannot start a login that Apply() has
    // switched off.
    connect(edPassword_, &QLineEdit::returnPressed, this, [this] { btLogin_->click(); });
    connect(btLogin_, &QAbstractButton::clicked, this, [this] { LoginClicked(); });
    connect(btSavePassword_, &QToolButton::clicked, this, [this] {
        rules_.SavePasswordClicked();
        Apply();
    });
    connect(btAutoLogin_, &QToolButton::clicked, this, [this] {
        rules_.AutoLoginClicked();
        Apply();
    });
    connect(btLoginName_, &QToolButton::clicked, this, [this] {
        // The entries are rebuilt at each opening, so the menu shows the history as the rules have
        // it now. It opens under the left edge of the whole box, not under the arrow; popup()
        // needs global coordinates, hence the mapping.
        FillHistoryMenu();
        ppLoginedUsers_->popup(shpLoginName_->mapToGlobal(QPoint(0, shpLoginName_->height())));
    });
    auto clearHistory = [this] {
        rules_.ClearLoginHistory();
        // The box is emptied here directly, so a typed password goes even if the rules do not
        // count a password clear for this call.
        edPassword_->clear();
        Apply();
    };
    connect(lblDeleteMyInfo_, &TLinkLabel::clicked, this, clearHistory);
    connect(lblReConnect_, &TLinkLabel::clicked, this, [this] {
        rules_.ReconnectClicked();
        Apply();
    });
    connect(lblNetSet_, &TLinkLabel::clicked, this, [this] {
        if (OpenNetworkSettings)
            OpenNetworkSettings();
    });
    connect(lblHelp_, &TLinkLabel::clicked, this, [this] {
        if (OpenHelp)
            OpenHelp();
    });
    connect(lblForgetPassword_, &TLinkLabel::clicked, this, [this] {
        if (OpenFindPassword)
            OpenFindPassword();
    });
    connect(lblRegister_, &TLinkLabel::clicked, this, [this] {
        if (OpenRegistration)
            OpenRegistration();
    });
}

void TLoginPanel::BuildMenus()
{
    ppLoginState_ = new QMenu(this);
    ppLoginState_->setObjectName("ppLoginState");
    QMenu* away = nullptr;
    for (const TPresenceChoice& choice : LoginPresenceChoices(captions_)) {
        // The submenu is made at the first away choice, so it stands at that choice's place in the
        // menu. Later away choices join it, and without any away choice there is no submenu.
        if (choice.Away && !away) {
            away = ppLoginState_->addMenu(Q(captions_.Get("miLoginLeave")));
            away->setObjectName("miLoginLeave");
        }
        QAction* a = (choice.Away ? away : ppLoginState_)->addAction(Q(choice.Caption));
        a->setObjectName(Q(choice.Name));
        // The choice is captured by value because the list it comes from is gone long before the
        // action is triggered.
        connect(a, &QAction::triggered, this, [this, choice] {
            // This entry has no fixed text yet. ChooseOther() asks for it and calls Apply() itself
            // when the answer arrives, so nothing is set here.
            if (choice.Other) {
                ChooseOther(true);
                return;
            }
            // An away choice sends its caption as the leave message. It is looked up at click
            // time, so after a language change the new wording is sent; the other choices send an
            // empty message.
            rules_.ChoosePresence(choice.State, choice.Away ? captions_.Get(choice.Name) : "");
            Apply();
        });
    }
    // The menu opens beside the button, not under it: below lie 保存密码 and 自动登录.
    connect(btLoginState_, &QToolButton::clicked, this, [this] {
        ppLoginState_->popup(btLoginState_->mapToGlobal(QPoint(btLoginState_->width(), 0)));
    });
    // The chosen presence and the arrow of the history show no caption of their own.
    for (QWidget* w : std::initializer_list<QWidget*> { btLoginState_, btLoginName_ })
        w->setProperty("sessionText", true);

    ppLoginedUsers_ = new QMenu(this);
    ppLoginedUsers_->setObjectName("ppLoginedUsers");
    // FillHistoryMenu() inserts before the first action that remains, which is this separator. It
    // must therefore be added first, with the clear entry after it.
    ppLoginedUsers_->addSeparator();
    miClearLoginHistory_ = ppLoginedUsers_->addAction(QStringLiteral("清除登录历史记录(&C)..."));
    miClearLoginHistory_->setObjectName("miClearLoginHistory");
    connect(miClearLoginHistory_, &QAction::triggered, this, [this] {
        rules_.ClearLoginHistory();
        edPassword_->clear();
        Apply();
    });

    // The main window's presence actions.
    struct Def {
        const char* name;
        uint8_t state;
        bool other;
    };
    // Six of the actions share state 2 and differ only in their caption, which is sent as the
    // leave message. actOtherState has state 2 as well but asks for its text, and state 0 stands
    // for logging out.
    for (const Def& d : { Def { "actOnline", 1, false }, Def { "actBusy", 2, false }, Def { "actWillBack", 2, false },
             Def { "actLeave", 2, false }, Def { "actPhone", 2, false }, Def { "actRepast", 2, false },
             Def { "actMeeting", 2, false }, Def { "actOtherState", 2, true }, Def { "actHidden", 3, false },
             Def { "actOffline", 0, false } }) {
        auto* a = new QAction(Q(captions_.Get(d.name)), this);
        a->setObjectName(d.name);
        // A triggered checkable action flips its own check mark. That is why the handler ends in
        // RefreshStateActions(), which sets the marks back to the presence the session really has.
        a->setCheckable(true);
        std::string name = d.name;
        connect(a, &QAction::triggered, this, [this, d, name] {
            if (d.state == 0) {
                // actOffline logs out, as actLogout does.
                if (rules_.LogoutCommand)
                    rules_.LogoutCommand();
                else
                    session_.Logout();
            } else if (d.other) {
                ChooseOther(false);
            } else {
                rules_.PresenceAction(d.state, d.state == 2 ? captions_.Get(name) : "");
            }
            RefreshStateActions();
        });
        // The vector keeps the order of the table for callers that walk all the actions, and the
        // map serves lookup by name. Both hold plain pointers; the panel owns the actions as their
        // parent.
        presenceActions_.push_back(a);
        namedActions_[d.name] = a;
    }
    // The action has no text yet; its caption, visibility and enabled state all come from Apply().
    actLoginAs_ = new QAction(this);
    actLoginAs_->setObjectName("actLoginAs");
    connect(actLoginAs_, &QAction::triggered, this, [this] {
        rules_.LoginAs();
        Apply();
    });
}

bool TLoginPanel::eventFilter(QObject* watched, QEvent* event)
{
    // This runs for each way the focus can arrive: mouse, Tab, Return in the name box, or
    // setFocus() in Apply().
    if (watched == edPassword_ && event->type() == QEvent::FocusIn) {
        rules_.PasswordEntered();
        Apply();
    }
    // The event is passed on, not swallowed, so the edit still takes the focus and shows its
    // cursor.
    return QFrame::eventFilter(watched, event);
}

void TLoginPanel::ChooseOther(bool forLogin)
{
    // The box counts GBK bytes: room for 16 Chinese characters; the rules cut to 16 characters.
    // It belongs to the panel: a panel that goes takes its question with it.
    talvane::ui::MyInputBox(texts_["StrOtherState"], texts_["StrWriteLeaveState"], "", int(kOtherStateMaxChars) * 2,
        [this, forLogin](std::optional<std::string> answer) {
            // For a login the rules get every answer, even the empty optional that stands for no
            // answer. For a running session no answer changes nothing, and neither does a text
            // that OtherStateText() turns down; an accepted text goes out at once with state 2,
            // like the fixed away actions.
            if (forLogin) {
                rules_.OtherStateAnswered(answer);
                Apply();
            } else if (answer) {
                if (auto text = OtherStateText(*answer))
                    rules_.PresenceAction(2, *text);
            }
        },
        this);
}

void TLoginPanel::FillHistoryMenu()
{
    // actions() returns a copy of the list, so removing while looping is fine. The historyTag
    // property marks the entries added below, which keeps the separator and the clear entry.
    // deleteLater() waits for the event loop, so an action whose signal is still being handled
    // survives until then.
    for (QAction* a : ppLoginedUsers_->actions())
        if (a->property("historyTag").isValid())
            ppLoginedUsers_->removeAction(a), a->deleteLater();
    // Inserting each entry before the same action keeps the order of the rules: entries A and B
    // give A, B, separator, clear.
    QAction* first = ppLoginedUsers_->actions().value(0);
    for (const THistoryEntry& entry : rules_.HistoryMenu()) {
        auto* a = new QAction(Q(entry.Caption), ppLoginedUsers_);
        a->setProperty("historyTag", entry.Tag);
        int tag = entry.Tag;
        connect(a, &QAction::triggered, this, [this, tag] {
            rules_.HistoryChosen(tag);
            Apply();
        });
        ppLoginedUsers_->insertAction(first, a);
    }
}

void TLoginPanel::LoginClicked()
{
    // The saved password is never in the box: it shows the placeholder.
    std::string password = rules_.Controls().PasswordFromSaved ? std::string() : edPassword_->text().toStdString();
    // An empty password here means either an empty box or a saved password; only PasswordFromSaved
    // in the controls tells the two apart.
    rules_.LoginClicked(edLoginName_->text().toStdString(), password);
    Apply();
}

void TLoginPanel::LoadLanguage(const std::string& fileName)
{
    // The local pointer keeps the parsed file alive for the reference below and for the caption
    // lambda.
    const std::shared_ptr<const platform::IniFile> shared = platform::SharedIniFile(fileName);
    const platform::IniFile& file = *shared;
    // Must come before the loops over the menu actions, which read their texts from captions_ and
    // not from the file.
    captions_.Load(file);
    auto caption = [&](QObject* o) {
        // The object name is the key: lblHelp reads "lblHelp.Caption". Renaming an object
        // therefore loses its translation. A missing key leaves the present text alone, while a
        // key with an empty value clears it.
        std::string name = o->objectName().toStdString();
        return file.HasKey(kMainFormSection, name + ".Caption")
            ? std::optional<std::string>(file.ReadString(kMainFormSection, name + ".Caption"))
            : std::nullopt;
    };
    // Each widget in this list is cast to QLabel without a check, so only labels may be added to
    // it.
    for (QWidget* w : std::initializer_list<QWidget*> { lblLoginName_, lblPassword_, lblLoginStateTitle_,
             lblDeleteMyInfo_, lblNetSet_, lblHelp_, lblRegister_, lblForgetPassword_, lblReConnect_ })
        if (auto text = caption(w))
            static_cast<QLabel*>(w)->setText(Q(*text));
    for (QToolButton* b : { btSavePassword_, btAutoLogin_ })
        if (auto text = caption(b))
            b->setText(Q(*text));
    if (std::string hint = file.ReadString(kMainFormSection, "btLoginName.Hint"); !hint.empty())
        btLoginName_->setToolTip(Q(hint));
    // The search also goes into the away submenu and finds its entries. Actions without a name are
    // skipped, among them the one that stands for the submenu itself, whose title is set
    // separately below.
    for (QAction* a : ppLoginState_->findChildren<QAction*>())
        if (!a->objectName().isEmpty())
            a->setText(Q(captions_.Get(a->objectName().toStdString())));
    if (QMenu* away = ppLoginState_->findChild<QMenu*>("miLoginLeave"))
        away->setTitle(Q(captions_.Get("miLoginLeave")));
    for (QAction* a : presenceActions_)
        a->setText(Q(captions_.Get(a->objectName().toStdString())));
    if (auto text = caption(miClearLoginHistory_))
        miClearLoginHistory_->setText(Q(*text));
    rules_.RefreshLoginStateButton();
    Apply();
}

void TLoginPanel::Apply()
{
    const TLoginPanelControls& c = rules_.Controls();
    // LoginNameSets is a counter, and the box is written only when it differs from the last value
    // seen. Otherwise each Apply() could overwrite what the user is typing. nameSets_ starts at
    // -1, so a counter that starts at 0 gets its name shown the first time.
    if (c.LoginNameSets != nameSets_) {
        nameSets_ = c.LoginNameSets;
        // setText() would move the cursor to the end, so a box that already holds the name is left
        // alone.
        if (edLoginName_->text().toStdString() != c.LoginNameText)
            edLoginName_->setText(Q(c.LoginNameText));
    }
    // The placeholder is shown as readable text, so the echo mode changes with it. showingSaved_
    // remembers this, and the first Apply() without a saved password removes the placeholder and
    // masks input again. A typed password stays as long as the clear counter stands still: 1
    // against 1 keeps it, 2 against 1 empties the box.
    if (c.PasswordFromSaved) {
        edPassword_->setEchoMode(QLineEdit::Normal);
        edPassword_->setText(Q(texts_["StrSavePassword"]));
        showingSaved_ = true;
    } else if (showingSaved_ || c.PasswordClears != passwordClears_) {
        edPassword_->clear();
        edPassword_->setEchoMode(QLineEdit::Password);
        showingSaved_ = false;
    }
    passwordClears_ = c.PasswordClears;

    btLoginState_->setText(Q(c.PresenceCaption));
    btSavePassword_->setIcon(CheckPicture(c.SavePasswordPicture));
    btAutoLogin_->setIcon(CheckPicture(c.AutoLoginPicture));
    btAutoLogin_->setEnabled(c.AutoLoginEnabled);
    btSavePassword_->setEnabled(c.SavePasswordEnabled);
    lblPassword_->setEnabled(c.PasswordEnabled);
    edPassword_->setEnabled(c.PasswordEnabled);
    // Hiding this box hides all it contains. The links, the login button, the state label and the
    // reconnect link stand outside it and need their own calls.
    loginBox_->setVisible(c.LoginControlsVisible);
    for (TLinkLabel* l : { lblNetSet_, lblHelp_, lblRegister_ })
        l->setVisible(c.LoginControlsVisible);
    lblRegister_->setEnabled(c.RegEnabled);
    lblNetSet_->setEnabled(c.OptionsEnabled);
    lblDeleteMyInfo_->setVisible(c.RemoveInfoVisible);
    lblForgetPassword_->setVisible(false);
    btLogin_->setVisible(c.LoginButtonVisible);
    btLogin_->setEnabled(c.LoginButtonEnabled);
    btLogin_->setText(Q(c.LoginButtonCaption));
    lblLoginState_->setText(Q(c.StateLabel));
    lblLoginState_->setVisible(c.StateLabelVisible);
    lblReConnect_->setVisible(c.ReconnectVisible);
    actLoginAs_->setEnabled(c.LoginAsEnabled);
    actLoginAs_->setVisible(c.LoginAsVisible);
    actLoginAs_->setText(Q(c.LoginAsCaption));
    RefreshStateActions();
    // start() on a running timer begins the interval again. Without the isActive() test, calls to
    // Apply() every 100 ms would keep the 200 ms tick from ever coming.
    if (rules_.LogoutTimeoutRunning() && !logoutGrace_.isActive())
        logoutGrace_.start();
    // The controls come back: the typing starts where the panel still needs something.
    if (c.LoginControlsVisible && !controlsShown_)
        (edLoginName_->text().isEmpty() || !edPassword_->isEnabled() ? edLoginName_ : edPassword_)->setFocus();
    // Remembering the last state limits the focus change above to the moment the controls appear.
    // Later calls, such as the one after each typed character, leave the focus where the user put
    // it.
    controlsShown_ = c.LoginControlsVisible;
    // Runs last, so the owner finds the widgets already up to date.
    if (Applied)
        Applied();
}

// =========================================================================================
// Session events
// =========================================================================================

void TLoginPanel::RefreshSessionControls()
{
    // The session handlers share this shape: the rules take the event first and Apply() shows the
    // outcome. Without the second step the panel would keep its old look until something else
    // called Apply().
    rules_.RefreshSessionControls();
    Apply();
}

void TLoginPanel::LoginResult(uint8_t result, const std::string& message, bool autoUpdate)
{
    rules_.LoginResult(result, message, autoUpdate);
    Apply();
}

void TLoginPanel::LoginFailed(const std::string& what)
{
    rules_.LoginFailed(what);
    Apply();
}

void TLoginPanel::LoginStateChanged()
{
    rules_.LoginStateChanged();
    Apply();
}

void TLoginPanel::ReConnectExecute(int seconds)
{
    rules_.ReConnectExecute(seconds);
    Apply();
}

void TLoginPanel::Disconnected()
{
    rules_.Disconnected();
    Apply();
}

void TLoginPanel::RefreshStateActions()
{
    bool in = session_.Logined() && session_.Connected();
    // The leave message and the captions are needed because the state alone cannot tell the away
    // actions apart.
    std::string checked = CheckedPresenceAction(in, session_.CurrentLoginState(), session_.CurrentLeaveMessage(), captions_);
    for (QAction* a : presenceActions_) {
        // setChecked() does not send triggered, so marking an action here sends no presence to the
        // session. If no name matches, all marks are removed.
        a->setChecked(a->objectName().toStdString() == checked);
        a->setEnabled(rules_.Controls().LogoutEnabled);
    }
}

QAction* TLoginPanel::PresenceAction(const std::string& name) const
{
    auto it = namedActions_.find(name);
    // An unknown name gives null, and find() keeps the map free of empty entries that operator[]
    // would add.
    return it == namedActions_.end() ? nullptr : it->second;
}

} // namespace talvane::shell
