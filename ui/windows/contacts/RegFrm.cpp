/*
 * Takes a user through registration: connect, fill in the form, wait for the answer, then log in
 * if wished. The first showing schedules Connect; the session's code picture event opens the form
 * page, Send checks the entries and registers, and the answer comes back through RegResult or
 * RegFailed. Hook chains the window onto the session's handlers, so Connect makes sure it has run
 * for the current client before any traffic starts, and Unhook puts the former handlers back. The
 * flag sending_ and the name in userName_ carry one attempt from Send to its answer, and
 * RestoreForm ends the attempt on every path.
 */
#include "ui/windows/contacts/RegFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/contacts/TalvaneLists.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// Reads null once the window has deleted itself on close, so ShowRegForm can tell an open window
// from a past one.
QPointer<TRegForm>& TheRegForm()
{
    static QPointer<TRegForm> form;
    return form;
}

QString RegQ(const std::string& s) { return QString::fromStdString(s); }

// QLineEdit applies the maximum to typed, pasted and set text alike, so Send never reads more than
// this many characters; the age field, for example, stops at 3.
QLineEdit* RegEdit(const char* name, int maxLength, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    return e;
}

// The check icons: 0 good (a green tick), 1 bad (a red cross).
QIcon RegCheckIcon(bool good)
{
    QPixmap p(16, 16);
    // A new QPixmap has undefined contents, so it is cleared before the strokes are drawn.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(good ? QColor(0x20, 0x90, 0x30) : QColor(0xD0, 0x20, 0x20), 2.4));
    if (good) {
        // y grows downwards: the tick falls from (3, 8.5) to its low point (6.5, 12), then rises
        // to (13, 4).
        painter.drawLine(QPointF(3, 8.5), QPointF(6.5, 12));
        painter.drawLine(QPointF(6.5, 12), QPointF(13, 4));
    } else {
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    }
    return QIcon(p);
}

} // namespace

// Keys also reach Text as values, such as FailureKey and CancelKey from the rule functions, or
// through the lookups passed to them. A key that is not written out elsewhere in this code may
// therefore still be needed.
std::vector<std::string> TRegForm::TextKeys()
{
    return { "RegFormCaption", "StrGetYouNum", "StrEmailFormatError", "StrUserNameFormatError", "StrUserName", "StrEmail",
        "StrNotReg", "StrIsReg", "StrDisplayNameCanUse", "StrDisplayNameLimit", "StrConfirm", "StrUnReg",
        "StrRegSucceedGetYouNum", "StrRegSucceed", "StrClose", "StrReset", "StrCancel", "StrUnRegIMVEError",
        "StrUnRegUserNameIsAt", "StrUserNameCannotEmpty", "StrUserNameMustLetterNum", "StrDisplayNameCannotEmpty",
        "StrDisplayNameCannotSpecificChar", "StrAgeCannotEmpty", "StrAgeMustNum", "StrAgeChannotNegative", "StrPlaseSex",
        "StrLoginPassCannotEmpty", "StrLoginPassEdgeBlank", "StrTowLoginPassnotRight", "StrPsQUCannotEmpty",
        "StrPsQSCannotEmpty", "StrEmailCannotEmpty", "StrVeNotRight", "StrRegingPlaseWait" };
}

// Builds the three pages, wires the buttons and field checks, and hooks the session if a client
// already exists. The order in which the pages are added to pgPages fixes the numbers ShowPage
// takes, so a new page must not be put between them without adapting those numbers.
TRegForm::TRegForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("RegForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    SetSizeable(false);
    resize(510, 392);
    auto* column = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    pgPages = new QStackedWidget(pnlClient);
    pgPages->setObjectName(QStringLiteral("pgPages"));
    column->addWidget(pgPages);

    // Page 0: connecting.
    auto* connecting = new QWidget(pgPages);
    connecting->setObjectName(QStringLiteral("tsConnecting"));
    auto* c0 = new QVBoxLayout(connecting);
    c0->addStretch(1);
    lblConnecting = new QLabel(QStringLiteral("请稍後，正在连接服务器以获取注册设置..."), connecting);
    lblConnecting->setObjectName(QStringLiteral("lblConnecting"));
    lblConnecting->setAlignment(Qt::AlignCenter);
    c0->addWidget(lblConnecting);
    c0->addStretch(1);
    auto* c0buttons = new QHBoxLayout();
    btNetSet = ContactButton("btNetSet", "网络设置", connecting);
    btCancel2 = ContactButton("btCancel2", "取消", connecting);
    c0buttons->addWidget(btNetSet);
    c0buttons->addStretch(1);
    c0buttons->addWidget(btCancel2);
    c0->addLayout(c0buttons);
    pgPages->addWidget(connecting);

    // Page 1: the form.
    auto* formPage = new QWidget(pgPages);
    formPage->setObjectName(QStringLiteral("tsForm"));
    auto* c1 = new QVBoxLayout(formPage);
    c1->setContentsMargins(0, 0, 0, 0);
    GroupBoxReg = new QGroupBox(QStringLiteral(" 注册信息 "), formPage);
    GroupBoxReg->setObjectName(QStringLiteral("GroupBoxReg"));
    auto* grid = new QGridLayout(GroupBoxReg);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    edUserName = RegEdit("edUserName", 20, GroupBoxReg);
    edPassword = RegEdit("edPassword", 30, GroupBoxReg);
    edPassword->setEchoMode(QLineEdit::Password);
    edConfirmPassword = RegEdit("edConfirmPassword", 30, GroupBoxReg);
    edConfirmPassword->setEchoMode(QLineEdit::Password);
    edDisplayName = RegEdit("edDisplayName", 20, GroupBoxReg);
    edAge = RegEdit("edAge", 3, GroupBoxReg);
    cbSex = new QComboBox(GroupBoxReg);
    cbSex->setObjectName(QStringLiteral("cbSex"));
    cbSex->addItems({ QStringLiteral("男"), QStringLiteral("女"), QStringLiteral("保密") });
    // Adding items to an empty combo box selects the first one. Going back to -1 afterwards makes
    // the user choose, and Send passes -1 on to CheckRegistration if they do not.
    cbSex->setCurrentIndex(-1);
    edPasswordQuestion = RegEdit("edPasswordQuestion", 30, GroupBoxReg);
    edPasswordAnswer = RegEdit("edPasswordAnswer", 30, GroupBoxReg);
    edEmail = RegEdit("edEmail", 50, GroupBoxReg);
    cbProvince = new QComboBox(GroupBoxReg);
    cbProvince->setObjectName(QStringLiteral("cbProvince"));
    // Being editable, the box gives Send whatever was typed through currentText; no entries are
    // filled in here.
    cbProvince->setEditable(true);
    cbCity = new QComboBox(GroupBoxReg);
    cbCity->setObjectName(QStringLiteral("cbCity"));
    cbCity->setEditable(true);
    imgRegisterCode = new QLabel(GroupBoxReg);
    imgRegisterCode->setObjectName(QStringLiteral("imgRegisterCode"));
    imgRegisterCode->setFixedSize(80, 24);
    imgRegisterCode->setFrameShape(QFrame::Box);
    edRegisterCode = RegEdit("edRegisterCode", 5, GroupBoxReg);
    lblNewCode = new QLabel(QStringLiteral("看不清文字？请点这里！"), GroupBoxReg);
    lblNewCode->setObjectName(QStringLiteral("lblNewCode"));
    lblNewCode->setCursor(Qt::PointingHandCursor);
    QPalette link = lblNewCode->palette();
    link.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0xCC));
    lblNewCode->setPalette(link);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release on it.
    lblNewCode->installEventFilter(this);
    // The keyboard walks the form as it reads, row by row.
    const QWidget* chain[] = { edUserName, edDisplayName, edPassword, edConfirmPassword, edAge, cbSex,
        edPasswordQuestion, edPasswordAnswer, edEmail, cbProvince, cbCity, edRegisterCode };
    // Each call links one field to the one before it, so the loop starts at 1: twelve fields need
    // eleven links.
    for (size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
    const auto label = [&](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), GroupBoxReg);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    grid->addWidget(label("lbUserName", "用户名:"), 0, 0);
    grid->addWidget(edUserName, 0, 1);
    grid->addWidget(label("lbDisplayName", "昵称:"), 0, 2);
    grid->addWidget(edDisplayName, 0, 3);
    grid->addWidget(label("lbPassword", "密码:"), 1, 0);
    grid->addWidget(edPassword, 1, 1);
    grid->addWidget(label("lbConfirmPassword", "确认密码:"), 1, 2);
    grid->addWidget(edConfirmPassword, 1, 3);
    grid->addWidget(label("lbAge", "年龄:"), 2, 0);
    grid->addWidget(edAge, 2, 1);
    grid->addWidget(label("lbSex", "性别:"), 2, 2);
    grid->addWidget(cbSex, 2, 3);
    grid->addWidget(label("lbPasswordQuestion", "密码问题:"), 3, 0);
    grid->addWidget(edPasswordQuestion, 3, 1);
    grid->addWidget(label("lbPasswordAnswer", "密码答案:"), 3, 2);
    grid->addWidget(edPasswordAnswer, 3, 3);
    grid->addWidget(label("lbEmail", "邮箱:"), 4, 0);
    // Spans columns 1 to 3, so the address gets the width of both entry columns and the label
    // between them.
    grid->addWidget(edEmail, 4, 1, 1, 3);
    grid->addWidget(label("lbProvince", "省份:"), 5, 0);
    grid->addWidget(cbProvince, 5, 1);
    grid->addWidget(label("lbCity", "城市:"), 5, 2);
    grid->addWidget(cbCity, 5, 3);
    grid->addWidget(label("lbRegisterCode", "校验码:"), 6, 0);
    auto* codeRow = new QHBoxLayout();
    codeRow->addWidget(edRegisterCode);
    codeRow->addWidget(imgRegisterCode);
    codeRow->addWidget(lblNewCode);
    codeRow->addStretch(1);
    grid->addLayout(codeRow, 6, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    c1->addWidget(GroupBoxReg, 1);
    auto* c1buttons = new QHBoxLayout();
    spbState = new ui::TTalvaneSpeedButton(formPage);
    spbState->setObjectName(QStringLiteral("spbState"));
    spbState->setMinimumWidth(330);
    spbState->setFixedHeight(22);
    spbState->SetShowBorder(false);
    spbState->SetLayout(ui::TTalvaneSpeedButton::blGlyphLeft);
    spbState->hide();
    btOK = ContactButton("btOK", "确定", formPage);
    btOK->setDefault(true);
    btCancel = ContactButton("btCancel", "取消", formPage);
    c1buttons->addWidget(spbState, 1);
    c1buttons->addStretch(0);
    c1buttons->addWidget(btOK);
    c1buttons->addWidget(btCancel);
    c1->addLayout(c1buttons);
    pgPages->addWidget(formPage);

    // Page 2: the result.
    auto* resultPage = new QWidget(pgPages);
    resultPage->setObjectName(QStringLiteral("tsResult"));
    auto* c2 = new QVBoxLayout(resultPage);
    c2->addStretch(1);
    lblLoginState = PlainLabel(QString(), resultPage);
    lblLoginState->setObjectName(QStringLiteral("lblLoginState"));
    lblLoginState->setAlignment(Qt::AlignCenter);
    lblLoginState->setWordWrap(true);
    c2->addWidget(lblLoginState);
    lblLoginName = PlainLabel(QString(), resultPage);
    lblLoginName->setObjectName(QStringLiteral("lblLoginName"));
    lblLoginName->setAlignment(Qt::AlignCenter);
    QFont big = lblLoginName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    lblLoginName->setFont(big);
    lblLoginName->hide();
    c2->addWidget(lblLoginName);
    auto* checks = new QHBoxLayout();
    checks->addStretch(1);
    cbSavePassword = new QCheckBox(QStringLiteral("保存密码"), resultPage);
    cbSavePassword->setObjectName(QStringLiteral("cbSavePassword"));
    // Set before toggled is connected further down, so this does not run that handler; RegResult
    // sets the state of cbAutoLogin when it shows the boxes.
    cbSavePassword->setChecked(true);
    cbAutoLogin = new QCheckBox(QStringLiteral("自动登录"), resultPage);
    cbAutoLogin->setObjectName(QStringLiteral("cbAutoLogin"));
    checks->addWidget(cbSavePassword);
    checks->addWidget(cbAutoLogin);
    checks->addStretch(1);
    c2->addLayout(checks);
    c2->addStretch(1);
    auto* c2buttons = new QHBoxLayout();
    c2buttons->addStretch(1);
    btLogin = ContactButton("btLogin", "立即登录(&S)", resultPage);
    btLogin->setFixedWidth(96);
    btCancel3 = ContactButton("btCancel3", "取消", resultPage);
    c2buttons->addWidget(btLogin);
    c2buttons->addWidget(btCancel3);
    c2->addLayout(c2buttons);
    pgPages->addWidget(resultPage);

    // The three buttons share one handler, and each passes itself along because CancelClicked also
    // goes by the button's caption.
    for (ui::TTalvaneButton* b : { btCancel, btCancel2, btCancel3 })
        connect(b, &QAbstractButton::clicked, this, [this, b] { CancelClicked(b); });
    connect(btOK, &QAbstractButton::clicked, this, &TRegForm::Send);
    connect(btLogin, &QAbstractButton::clicked, this, &TRegForm::LoginNow);
    connect(btNetSet, &QAbstractButton::clicked, this, [] {
        if (const auto& open = ContactWindowsHost().OpenNetworkSettings)
            open();
        else
            ui::NotBuiltYet("contacts", "network settings");
    });
    // Automatic login depends on a saved password, so the box is usable just while saving is both
    // ticked and enabled. Its own tick stays when it is greyed, which is why LoginNow tests
    // isEnabled too.
    connect(cbSavePassword, &QCheckBox::toggled, this, [this](bool on) { cbAutoLogin->setEnabled(on && cbSavePassword->isEnabled()); });
    // editingFinished comes on Enter and on loss of focus, so these three fields are checked once
    // the user is done with them and not at every key.
    connect(edUserName, &QLineEdit::editingFinished, this, [this] { CheckField(TRegField::UserName); });
    connect(edDisplayName, &QLineEdit::editingFinished, this, [this] { CheckField(TRegField::DisplayName); });
    connect(edEmail, &QLineEdit::editingFinished, this, [this] { CheckField(TRegField::Email); });
    SetCancelButton(btCancel);

    // Sets the interval without starting the timer; CodeImageArrived starts it once the server has
    // answered.
    Timer2.setInterval(kHeartbeatMs);
    connect(&Timer2, &QTimer::timeout, this, [this] {
        if (TTalvaneClient* client = ContactClient()) {
            // Exceptions must not leave a Qt slot. A failed heartbeat is logged, and the timer
            // keeps running for the next try.
            try {
                client->Session().SendHeartBeat();
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Info, "windows", std::string("registration heartbeat: ") + e.what());
            }
        }
    });

    // The client may not exist yet at this point; Connect then does the hooking.
    if (TTalvaneClient* client = ContactClient())
        Hook(*client);
    TakeMainFormLook(*this);
    ShowPage(pgConnecting);
}

// The session gets its former handlers back before the host is told, so whatever LoginStateChanged
// does no longer runs through this window's wrappers.
TRegForm::~TRegForm()
{
    Timer2.stop();
    Unhook();
    if (const auto& changed = ContactWindowsHost().LoginStateChanged)
        changed();
}

// Wraps each session handler: the one found there runs first, then the window's own method. Unhook
// comes first because hooking the same client twice would otherwise save the window's own wrapper
// as the former handler, and one event would then reach the window twice.
void TRegForm::Hook(TTalvaneClient& client)
{
    Unhook();
    hooked_ = &client;
    QPointer<TRegForm> self(this);
    TSessionService& s = client.Session();
    beforeFailed_ = s.OnRegFailed;
    beforeResult_ = s.OnRegResult;
    beforeCodeImage_ = s.OnGettedRegisterCodeImage;
    // The former handler is copied into the lambda, since Unhook moves the member away. The
    // QPointer is tested after that handler has run, because the handler may itself have led to
    // the window's deletion.
    s.OnRegFailed = [self, before = beforeFailed_](TTalvaneClient& c, const std::exception& e) {
        if (before)
            before(c, e);
        if (self)
            self->RegFailed(e.what());
    };
    s.OnRegResult = [self, before = beforeResult_](TTalvaneClient& c, const std::string& login, TTalvaneRegResultType type,
                        const std::string& message) {
        if (before)
            before(c, login, type, message);
        if (self)
            self->RegResult(login, uint8_t(type), message);
    };
    s.OnGettedRegisterCodeImage = [self, before = beforeCodeImage_](TTalvaneClient& c) {
        if (before)
            before(c);
        if (self)
            self->CodeImageArrived();
    };
    // The check answers come to the window alone (they fire no general procedure event).
    for (const char* name : { "CheckUserNameExists", "CheckDisplayNameLimit", "CheckEmailExists" })
        client.Services().RegisterDBProcedureReply(name, [self, name = std::string(name)](const std::string& argument,
                                                             const std::string& result) {
            if (self)
                self->CheckAnswered(name, argument, result);
        });
}

// If the client has been replaced, hooked_ is compared but not followed, as the object behind it
// may no longer exist. A second call finds hooked_ null and restores nothing.
void TRegForm::Unhook()
{
    // The handlers found at hooking go back, as long as the client is still the one hooked.
    if (hooked_ && ContactClient() == hooked_) {
        TSessionService& s = hooked_->Session();
        s.OnRegFailed = std::move(beforeFailed_);
        s.OnRegResult = std::move(beforeResult_);
        s.OnGettedRegisterCodeImage = std::move(beforeCodeImage_);
    }
    // A moved-from std::function has an unspecified value, so the three are emptied explicitly;
    // this also drops them when nothing was restored.
    beforeFailed_ = nullptr;
    beforeResult_ = nullptr;
    beforeCodeImage_ = nullptr;
    hooked_ = nullptr;
}

std::string TRegForm::Text(const char* key) const { return WindowText(languageFile_, "TRegForm", key, ""); }

void TRegForm::LoadLanguage(const std::string& fileName)
{
    // Comes before the Text call below, which reads languageFile_.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(RegQ(Text("RegFormCaption")));
    SetCustomCaption(windowTitle());
}

void TRegForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The buttons and spbState are made after pnlClient, so without the panel there is nothing to
    // colour yet.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btOK, btCancel, btCancel2, btCancel3, btLogin, btNetSet })
        b->ApplySkinColor(color);
    spbState->ApplySkinColor(color);
}

int TRegForm::Page() const { return pgPages->currentIndex(); }

void TRegForm::ShowPage(int page)
{
    pgPages->setCurrentIndex(page);
    if (page == pgForm) {
        // Clears what an earlier attempt left behind: the login name, the login options and the
        // last field check's message.
        for (QWidget* w : std::initializer_list<QWidget*> { lblLoginName, cbSavePassword, cbAutoLogin, btLogin, spbState })
            w->hide();
        // The caption is more than a label: CancelClicked compares it with StrReset, so going back
        // to the form must undo a reset caption from the last result.
        btCancel3->setText(RegQ(Text("StrCancel")));
        // A new form starts at the user name; a new attempt keeps the entries and wants the
        // new code.
        (edUserName->text().isEmpty() ? edUserName : edRegisterCode)->setFocus();
    }
}

void TRegForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    // Show events can come more than once in a window's life, and just the first may start a
    // connection.
    if (connectedOnce_)
        return;
    connectedOnce_ = true;
    QPointer<TRegForm> self(this);
    // The delay returns to the event loop first, so the connecting page can be drawn before the
    // session starts its work. The timer is bound to the window and is dropped if the window is
    // destroyed.
    QTimer::singleShot(200, this, [self] {
        if (self)
            self->Connect();
    });
}

// Serves the first connection, the request for another code picture and the reset after a result.
// Success is not reported here: it shows when the code picture arrives and CodeImageArrived moves
// on.
void TRegForm::Connect()
{
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    // Hooking has to come before connecting, or the answers would miss the window. It is needed
    // when the client appeared or changed after construction.
    if (hooked_ != client)
        Hook(*client);
    try {
        client->Session().ConnectForRegistration();
    } catch (const std::exception& e) {
        RegFailed(e.what());   // the user's to read: the window shows why it cannot connect
    }
}

// Runs for each picture that arrives, the first one and later ones alike, so its steps must bear
// repeating.
void TRegForm::CodeImageArrived()
{
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    // Starting a QTimer that is already running just restarts its interval, so a second picture
    // does not double the heartbeats.
    Timer2.start();
    const TSessionService& s = client->Session();
    if (s.RegisterByURL) {
        // Registration on the operator's page: only http and https addresses are opened.
        if (!ui::OpenAddress(RegQ(s.RegisterURL)))
            platform::Log(platform::LogLevel::Warning, "windows", "registration page not opened: " + s.RegisterURL);
        reject();
        return;
    }
    if (s.RegisterNumberAssigned) {
        setWindowTitle(RegQ(Text("StrGetYouNum")));
        SetCustomCaption(windowTitle());
    }
    const QByteArray bytes(s.RegisterCodeImage.data(), qsizetype(s.RegisterCodeImage.size()));
    QImage picture;
    // The picture comes from the server: at most 64 KB and 400 pixels a side are decoded.
    if (bytes.size() <= 64 * 1024 && picture.loadFromData(bytes) && picture.width() <= 400 && picture.height() <= 400)
        imgRegisterCode->setPixmap(QPixmap::fromImage(picture.scaled(imgRegisterCode->size(), Qt::KeepAspectRatio)));
    else
        imgRegisterCode->clear();
    // The other entries are kept. With a user name already present, ShowPage puts the focus on the
    // code field, where the new code belongs.
    ShowPage(pgForm);
    // The code typed so far belonged to the previous picture.
    edRegisterCode->clear();
}

void TRegForm::ShowState(bool good, const std::string& text)
{
    spbState->SetIcon(RegCheckIcon(good));
    spbState->setText(RegQ(text));
    spbState->show();
}

// Shortens an address to the room left in the status line, measured in that line's own font. A
// width of 330 leaves 330 - 138 = 192 pixels; a width of 150 would leave 12, so the floor of 40
// applies.
std::string TRegForm::FitEmail(const std::string& address) const
{
    const QFontMetrics metrics(spbState->font());
    const int room = std::max(40, spbState->width() - 138);
    return FitWithEllipsis(address, room, [&](const std::string& s) { return metrics.horizontalAdvance(RegQ(s)); });
}

// Checks one field in two stages. The local rules come first, and a failure there is shown at once
// with nothing sent; otherwise the server is asked if the rules name a procedure, and the reply
// comes later to CheckAnswered.
void TRegForm::CheckField(TRegField field)
{
    const QLineEdit* edit = field == TRegField::UserName ? edUserName : field == TRegField::DisplayName ? edDisplayName : edEmail;
    const TFieldCheck check = CheckFieldOnLeave(field, edit->text().toStdString());
    // Removes the message of the previous check, so that an old verdict does not stand beside the
    // new entry while the reply is under way.
    spbState->hide();
    if (!check.FailureKey.empty()) {
        ShowState(false, Text(check.FailureKey.c_str()));
        return;
    }
    if (check.Procedure.empty())
        return;
    TTalvaneClient* client = ContactClient();
    try {
        if (client)
            client->Services().ExecuteDBProcedure(check.Procedure, check.Argument);
    } catch (const std::exception& e) {
        // No link yet (or any more): the check waits for the send checks.
        platform::Log(platform::LogLevel::Info, "windows", std::string("registration check not sent: ") + e.what());
    }
}

void TRegForm::CheckAnswered(const std::string& procedure, const std::string& argument, const std::string& result)
{
    // A procedure name that matches neither of the first two counts as the email check.
    const QLineEdit* edit = SameText(procedure, "CheckUserNameExists") ? edUserName
        : SameText(procedure, "CheckDisplayNameLimit")                 ? edDisplayName
                                                                       : edEmail;
    // The field's present text goes in beside the argument that was asked about, because the user
    // may have typed on since. Without a returned answer the status line stays as it is.
    const auto answer = CheckAnswerText(procedure, argument, result, edit->text().toStdString(),
        [this](const char* key) { return Text(key); }, [this](const std::string& a) { return FitEmail(a); });
    if (answer)
        ShowState(answer->Good, answer->Text);
}

// Collects the entries, has CheckRegistration judge them, and sends the values that it returns and
// not the raw ones. A failed check, a missing client or an exception from Register leaves the user
// on the form with the entries kept.
void TRegForm::Send()
{
    TRegistrationEntries e;
    e.UserName = edUserName->text().toStdString();
    e.Password = edPassword->text().toStdString();
    e.ConfirmPassword = edConfirmPassword->text().toStdString();
    e.DisplayName = edDisplayName->text().toStdString();
    e.Age = edAge->text().toStdString();
    e.Sex = cbSex->currentIndex();
    e.Question = edPasswordQuestion->text().toStdString();
    e.Answer = edPasswordAnswer->text().toStdString();
    e.Email = edEmail->text().toStdString();
    e.Province = cbProvince->currentText().toStdString();
    e.City = cbCity->currentText().toStdString();
    e.Code = edRegisterCode->text().toStdString();
    const TRegistrationCheck r = CheckRegistration(e);
    // The name loses its outer blanks in the field as well, even when the check fails, so the user
    // sees the name that is meant.
    edUserName->setText(RegQ(TrimBlanks(e.UserName)));
    if (!r.FailureKey.empty()) {
        std::string text = Text(r.FailureKey.c_str());
        if (r.AppendBannedChars)
            text += "：\n\n" + BannedCharsList();
        ShowContactHint(this, text);
        return;
    }
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    try {
        client->Session().Register(r.UserName, r.DisplayName, r.Password, r.Email, r.Question, r.Answer, r.Province, r.City,
            r.Code, r.Sex, r.Age);
    } catch (const std::exception& ex) {
        ShowContactHint(this, ex.what());   // the user's to read: a refused registration
        return;
    }
    // Set after Register has returned without throwing, so a refused call leaves the form enabled
    // and needs no undoing.
    sending_ = true;
    userName_ = r.UserName;
    btOK->setEnabled(false);
    GroupBoxReg->setEnabled(false);
    lblLoginState->setText(RegQ(Text("StrRegingPlaseWait")));
    // The result page first serves as the waiting page, so the login controls stay hidden until
    // RegResult shows them.
    for (QWidget* w : std::initializer_list<QWidget*> { lblLoginName, cbSavePassword, cbAutoLogin, btLogin })
        w->hide();
    ShowPage(pgResult);
    btCancel3->setText(RegQ(Text("StrCancel")));
}

// Undoes the locking done by Send. Result, failure and cancel all pass through here; a new way out
// of an attempt must do so too, or the form stays disabled.
void TRegForm::RestoreForm()
{
    sending_ = false;
    btOK->setText(RegQ(Text("StrConfirm")));
    btOK->setEnabled(true);
    GroupBoxReg->setEnabled(true);
}

// Ends the attempt and shows its outcome. RegResultView turns the answer's type into the text, the
// cancel button's caption and whether login is offered; an answer that calls for an update goes to
// the host's update window, and this window closes without a result page.
void TRegForm::RegResult(const std::string& loginName, uint8_t type, const std::string& message)
{
    RestoreForm();
    TTalvaneClient* client = ContactClient();
    const bool assigned = client && client->Session().RegisterNumberAssigned;
    // Prefers the name kept by Send; if none was kept, the trimmed content of the field stands in.
    const std::string name = userName_.empty() ? TrimBlanks(edUserName->text().toStdString()) : userName_;
    const TRegResultView v = RegResultView(type, assigned, name, message, [this](const char* key) { return Text(key); });
    if (v.After == TRegAfter::OpenUpdate) {
        if (const auto& update = ContactWindowsHost().OpenUpdateWindow)
            update(message);
        else
            ui::NotBuiltYet("contacts", "update window");
        reject();
        return;
    }
    lblLoginState->setText(RegQ(v.StateText));
    // This key decides what the button does next: with the StrReset text CancelClicked connects
    // again, with another text it closes the window.
    btCancel3->setText(RegQ(Text(v.CancelKey.c_str())));
    if (v.ShowLogin) {
        lblLoginName->setText(RegQ(loginName));
        for (QWidget* w : std::initializer_list<QWidget*> { lblLoginName, cbSavePassword, cbAutoLogin, btLogin })
            w->show();
        // Applies the same rule as the toggled handler, which has not run if the user never
        // touched the box.
        cbAutoLogin->setEnabled(cbSavePassword->isChecked() && cbSavePassword->isEnabled());
    }
    ShowPage(pgResult);
}

void TRegForm::RegFailed(const std::string& message)
{
    RestoreForm();
    Timer2.stop();
    // The box belongs to the owner and not to this window, which is rejected right after.
    ui::ShowMessageBox(parentWidget(), Text("StrUnReg"), message, ui::TBoxIcon::Error);
    reject();
}

// What a cancel button does depends on the state, tested in this order: a running registration is
// cancelled and the form comes back, a button captioned StrReset starts over, and otherwise the
// window closes.
void TRegForm::CancelClicked(ui::TTalvaneButton* button)
{
    TTalvaneClient* client = ContactClient();
    // Either sign is enough: the session's own state, or a request from Send that has had no
    // answer yet.
    const bool running = client && (client->Session().IsRegistering() || sending_);
    if (running) {
        client->Session().CancelRegistration();
        RestoreForm();
        ShowPage(pgForm);
        return;
    }
    // Compares the visible caption in the current language, so changing a button's text changes
    // what it does.
    if (SameText(button->text().toStdString(), Text("StrReset"))) {
        ShowPage(pgConnecting);
        QPointer<TRegForm> self(this);
        // Connect runs from the event loop after this click has been handled, with the connecting
        // page already selected.
        QTimer::singleShot(1, this, [self] {
            if (self)
                self->Connect();
        });
        return;
    }
    reject();
}

// Logs in with the password still held in the form page's field; switching pages hides that field
// but does not clear it.
void TRegForm::LoginNow()
{
    TTalvaneClient* client = ContactClient();
    if (!client)
        return;
    // Both names are passed: the one the server's answer put in the label and the one typed in the
    // form.
    const std::string login = LoginNameAfterRegistration(lblLoginName->text().toStdString(), edUserName->text().toStdString());
    try {
        // The password as it was registered (never trimmed: one with a blank at an end was
        // refused before sending).
        client->Session().Login(login, edPassword->text().toStdString(), stOnline, std::string(), cbSavePassword->isChecked());
        // Reached when Login has not thrown, so a refused login leaves the setting alone. A ticked
        // but greyed box counts as off.
        client->Settings().SetAutoLogin(cbAutoLogin->isChecked() && cbAutoLogin->isEnabled());
    } catch (const std::exception& e) {
        ShowContactHint(this, e.what());   // the user's to read: a refused login
        return;
    }
    accept();
}

void TRegForm::closeEvent(QCloseEvent* event)
{
    Timer2.stop();
    // Closing while connecting or waiting ends the registration connection.
    TTalvaneClient* client = ContactClient();
    // An accepted window has gone on to log in and must not cancel anything on the session.
    if (client && result() != QDialog::Accepted && client->Session().IsRegistering())
        client->Session().CancelRegistration();
    ui::TTalvaneSkinForm::closeEvent(event);
}

bool TRegForm::eventFilter(QObject* watched, QEvent* event)
{
    // The release of any mouse button counts. Connect asks again, the answer returns through
    // CodeImageArrived, and returning true keeps the label from handling the event itself.
    if (watched == lblNewCode && event->type() == QEvent::MouseButtonRelease) {
        Connect();
        return true;
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

// open() shows the window modally to its owner and returns at once, so the caller gets the pointer
// while the user is still busy. If a window is already open, it is raised and the owner given here
// is not used.
TRegForm* ShowRegForm(QWidget* owner)
{
    QPointer<TRegForm>& form = TheRegForm();
    if (!form) {
        form = new TRegForm(owner);
        CentreInWorkArea(*form);
        form->open();
    }
    form->raise();
    form->activateWindow();
    return form;
}

// Null while no registration window is open.
TRegForm* RegForm() { return TheRegForm(); }

} // namespace talvane::windows
