/*
 * Shows what is known about one user, with the user's relation to the account, editable remarks,
 * alert options and two web pages, in at most one registered window per login as SameText compares
 * them. ShowUserInformation finds or makes the window and gives it the login; SetLoginName then
 * looks up the record, picks the relation and passes the record to ShowUser, which fills the
 * fields and asks the client for more. Newer data comes in through UpdateSeeInformationForm.
 * Records are looked up again by login whenever they are needed, since they may vanish with the
 * session. The registry is shared by all the windows and is used for finding, placing, skinning
 * and closing them.
 */
#include "ui/windows/contacts/SeeInformationFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneClientUsers.h"
#include "platform/Log.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace talvane::windows {

namespace {

// Made on first use. The constructor adds each window, and closeEvent or the destructor takes it
// out again.
ui::TOpenWindows<TSeeInformationForm>& SeeInformationRegistry()
{
    static ui::TOpenWindows<TSeeInformationForm> forms("windows", "user information ");
    return forms;
}

// The relation icons: friend, stranger, blacklisted, oneself.
QPixmap RelationIcon(TUserRelation relation)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The relation's numeric value is the index, so the colours must stay in the order of the
    // TUserRelation values, and a further relation needs a colour of its own here.
    static const QColor colours[] = { QColor(0x2E, 0x8B, 0x3A), QColor(0x80, 0x80, 0x80), QColor(0x30, 0x30, 0x30),
        QColor(0x1F, 0x4E, 0x8C) };
    const QColor ink = colours[int(relation)];
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(5, 1, 6, 6));
    // Qt counts angles in sixteenths of a degree, so 180 * 16 is half a turn. The chord keeps the
    // upper half of the circle, from y 8 to y 14, as the shoulders under the head.
    p.drawChord(QRectF(2, 8, 12, 12), 0, 180 * 16);
    if (relation == TUserRelation::Blacklisted) {
        p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2));
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
    }
    return pixmap;
}

// The record of a login in the client's lists now: records may go with the session, so the
// window never keeps one across events.
TTalvaneUser* InformationRecordOf(const std::string& login, bool& isFriend, bool& isBlacklisted)
{
    // The first list that holds the login decides: friends, then the blacklist, then strangers,
    // then temporary users. A login in both of the first two therefore counts as a friend.
    // Strangers and temporary users leave both flags false, as does a login that is not found,
    // where the result is null.
    isFriend = isBlacklisted = false;
    TTalvaneClient* client = ContactClient();
    if (!client || login.empty())
        return nullptr;
    if (TTalvaneUser* u = client->Contacts().Friends().Find(login)) {
        isFriend = true;
        return u;
    }
    if (TTalvaneUser* u = client->Contacts().Blacklists().Find(login)) {
        isBlacklisted = true;
        return u;
    }
    if (TTalvaneUser* u = client->Contacts().Strangers().Find(login))
        return u;
    return client->Contacts().TemporaryUsers().Find(login);
}

QLineEdit* InfoEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // Read-only rather than disabled, so the text can still be selected and copied.
    e->setReadOnly(true);
    e->setFrame(false);
    return e;
}

} // namespace

std::vector<std::string> TSeeInformationForm::TextKeys()
{
    return { "SeeInformationFormCaption", "StrModRemark", "StrNewRemark", "StrModRemarkMTel", "StrNewRemarkMTel",
        "StrModRemarkTel", "StrNewRemarkTel", "StrThisUserAtYouFriend", "StrThisUserAtYouBlack" };
}

TSeeInformationForm::TSeeInformationForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("SeeInformationForm"));
    // Closing destroys the form, so code that runs later, such as the answer of the remark box,
    // must hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    SeeInformationRegistry().Add(this);
    resize(430, 588);

    // Sets pnlClient, the parent of the widgets below, so it has to come first.
    auto* box = MakeClientPanel(pnlClient, QMargins(8, 6, 8, 8), 4);

    auto* title = new QHBoxLayout();
    lblLoginName = PlainLabel(QString(), pnlClient);
    lblLoginName->setObjectName(QStringLiteral("lblLoginName"));
    QFont bold = lblLoginName->font();
    bold.setBold(true);
    lblLoginName->setFont(bold);
    title->addWidget(lblLoginName, 1);
    ImgUserType = new QLabel(pnlClient);
    ImgUserType->setObjectName(QStringLiteral("ImgUserType"));
    ImgUserType->setFixedSize(16, 16);
    title->addWidget(ImgUserType);
    box->addLayout(title);

    // Inner panel: white, as the design has it.
    auto* inner = new QWidget(pnlClient);
    inner->setObjectName(QStringLiteral("pnlInner"));
    // A plain child widget does not paint its own background; without this the white palette would
    // not show.
    inner->setAutoFillBackground(true);
    QPalette white = inner->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    inner->setPalette(white);
    auto* grid = new QGridLayout(inner);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    ImgHeadImage = new QLabel(inner);
    ImgHeadImage->setObjectName(QStringLiteral("ImgHeadImage"));
    ImgHeadImage->setFixedSize(96, 96);
    ImgHeadImage->setStyleSheet(QStringLiteral("border: 1px solid #A0A0A0;"));
    // The picture spans the six rows that the head fields fill beside it.
    grid->addWidget(ImgHeadImage, 0, 0, 6, 1, Qt::AlignTop);
    auto label = [&](const char* text, int row, int col) {
        auto* l = new QLabel(QString::fromUtf8(text), inner);
        grid->addWidget(l, row, col);
        return l;
    };
    auto speed = [&](const char* name) {
        auto* b = new ui::TTalvaneSpeedButton(inner);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QStringLiteral("修改"));
        b->setFixedSize(36, 18);
        return b;
    };
    edLoginName = InfoEdit(inner, "edLoginName");
    edDisplayName = InfoEdit(inner, "edDisplayName");
    edWatchword = InfoEdit(inner, "edWatchword");
    edRemark = InfoEdit(inner, "edRemark");
    edRemarkTel = InfoEdit(inner, "edRemarkTel");
    edRemarkMobile = InfoEdit(inner, "edRemarkMobile");
    spbModiRemark = speed("spbModiRemark");
    spbModiRemarkTel = speed("spbModiRemarkTel");
    spbModiRemarkMobile = speed("spbModiRemarkMobile");
    const std::pair<const char*, QLineEdit*> head[] = { { "登录名:", edLoginName }, { "呢称:", edDisplayName },
        { "个性签名:", edWatchword }, { "备注名称:", edRemark }, { "备注电话:", edRemarkTel }, { "备注手机:", edRemarkMobile } };
    // Rows 0 to 2 span columns 2 to 4. Rows 3 to 5, the remarks, span only columns 2 and 3 and
    // leave column 4 for their modify buttons.
    for (int i = 0; i < 6; ++i) {
        label(head[i].first, i, 1);
        grid->addWidget(head[i].second, i, 2, 1, i >= 3 ? 2 : 3);
    }
    grid->addWidget(spbModiRemark, 3, 4);
    grid->addWidget(spbModiRemarkTel, 4, 4);
    grid->addWidget(spbModiRemarkMobile, 5, 4);

    auto* card = new QGridLayout();
    card->setHorizontalSpacing(4);
    card->setVerticalSpacing(2);
    edUserName = InfoEdit(inner, "edUserName");
    edAge = InfoEdit(inner, "edAge");
    edTrueName = InfoEdit(inner, "edTrueName");
    edSex = InfoEdit(inner, "edSex");
    edCompany = InfoEdit(inner, "edCompany");
    edBranch = InfoEdit(inner, "edBranch");
    edDuty = InfoEdit(inner, "edDuty");
    edCalling = InfoEdit(inner, "edCalling");
    edCountry = InfoEdit(inner, "edCountry");
    edProvince = InfoEdit(inner, "edProvince");
    edCity = InfoEdit(inner, "edCity");
    edTel = InfoEdit(inner, "edTel");
    edMobile = InfoEdit(inner, "edMobile");
    edEmail = InfoEdit(inner, "edEmail");
    edPost = InfoEdit(inner, "edPost");
    edAddress = InfoEdit(inner, "edAddress");
    edURL = InfoEdit(inner, "edURL");
    const std::pair<const char*, QLineEdit*> pairs[] = { { "用户名:", edUserName }, { "年龄:", edAge },
        { "真实姓名:", edTrueName }, { "性别:", edSex }, { "公司:", edCompany }, { "部门:", edBranch }, { "职务:", edDuty },
        { "行业:", edCalling }, { "国家:", edCountry }, { "省份:", edProvince }, { "城市:", edCity }, { "电话:", edTel },
        { "手机:", edMobile }, { "邮编:", edPost } };
    // Two pairs go on each row, every pair taking a label column and a field column. Index 5, the
    // branch, lands on row 5 / 2 = 2 in columns 2 and 3.
    for (int i = 0; i < int(std::size(pairs)); ++i) {
        auto* l = new QLabel(QString::fromUtf8(pairs[i].first), inner);
        card->addWidget(l, i / 2, (i % 2) * 2);
        card->addWidget(pairs[i].second, i / 2, (i % 2) * 2 + 1);
    }
    // 14 pairs fill rows 0 to 6, so the wide fields begin on row 7 and the introduction follows on
    // row 10. The division needs an even number of pairs: with 15, the last pair would also sit on
    // row 7 and collide with the e-mail field.
    const int wideRow = int(std::size(pairs)) / 2;
    const std::pair<const char*, QLineEdit*> wide[] = { { "电子邮件:", edEmail }, { "地址:", edAddress }, { "主页:", edURL } };
    for (int i = 0; i < 3; ++i) {
        card->addWidget(new QLabel(QString::fromUtf8(wide[i].first), inner), wideRow + i, 0);
        card->addWidget(wide[i].second, wideRow + i, 1, 1, 3);
    }
    card->addWidget(new QLabel(QStringLiteral("个人说明:"), inner), wideRow + 3, 0, Qt::AlignTop);
    mmIntro = new QPlainTextEdit(inner);
    mmIntro->setObjectName(QStringLiteral("mmIntro"));
    mmIntro->setReadOnly(true);
    mmIntro->setFixedHeight(48);
    card->addWidget(mmIntro, wideRow + 3, 1, 1, 3);
    grid->addLayout(card, 6, 0, 1, 5);
    box->addWidget(inner);

    auto* pages = new QGridLayout();
    pages->addWidget(new QLabel(QStringLiteral("拥有业务:"), pnlClient), 0, 0, Qt::AlignTop);
    pages->addWidget(new QLabel(QStringLiteral("Ostrelo 等级:"), pnlClient), 1, 0, Qt::AlignTop);
    pnlWeb1 = new QWidget(pnlClient);
    pnlWeb1->setObjectName(QStringLiteral("pnlWeb1"));
    pnlWeb1->setFixedHeight(22);
    pnlWeb2 = new QWidget(pnlClient);
    pnlWeb2->setObjectName(QStringLiteral("pnlWeb2"));
    pnlWeb2->setFixedHeight(22);
    // LoadPages uses the holder's layout without checking it, so each holder gets one here, long
    // before it has a web view.
    for (QWidget* w : { pnlWeb1, pnlWeb2 })
        new QVBoxLayout(w);
    pages->addWidget(pnlWeb1, 0, 1);
    pages->addWidget(pnlWeb2, 1, 1);
    box->addLayout(pages);

    // Ticking either box changes nothing by itself; the OK button stores both, and closing the
    // window any other way drops the change.
    cbAutoShowHint = new QCheckBox(QStringLiteral("此用户上线时通知我"), pnlClient);
    cbAutoShowHint->setObjectName(QStringLiteral("cbAutoShowHint"));
    cbAutoHide = new QCheckBox(QStringLiteral("对此用户隐身"), pnlClient);
    cbAutoHide->setObjectName(QStringLiteral("cbAutoHide"));
    auto* options = new QHBoxLayout();
    options->addWidget(cbAutoShowHint);
    options->addWidget(cbAutoHide);
    options->addStretch(1);
    box->addLayout(options);
    box->addStretch(1);

    auto* buttons = new QHBoxLayout();
    btAddAsFirend = new ui::TTalvaneButton(QStringLiteral("加为好友"), pnlClient);
    btAddAsFirend->setObjectName(QStringLiteral("btAddAsFirend"));
    btAddAsFirend->setFixedSize(75, 23);
    buttons->addWidget(btAddAsFirend);
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btOK->setDefault(true);
    buttons->addWidget(btOK);
    box->addLayout(buttons);

    connect(btOK, &QAbstractButton::clicked, this, [this] {
        StoreAlertOptions();
        close();
    });
    connect(btAddAsFirend, &QAbstractButton::clicked, this, [this] {
        ShowAddFriendForm(this, edLoginName->text().toStdString(), edDisplayName->text().toStdString(), std::string(), false);
    });
    connect(spbModiRemark, &QAbstractButton::clicked, this, [this] { ModifyRemark(TRemarkField::Name); });
    connect(spbModiRemarkTel, &QAbstractButton::clicked, this, [this] { ModifyRemark(TRemarkField::Tel); });
    connect(spbModiRemarkMobile, &QAbstractButton::clicked, this, [this] { ModifyRemark(TRemarkField::Mobile); });
    // Stays last, because ApplySkinColor uses the title label and the buttons without checking
    // them for null once the panel exists.
    TakeMainFormLook(*this);
}

// Covers windows destroyed without an accepted close. After a normal close the form has already
// left the registry, so Remove must tolerate a form that is no longer there.
TSeeInformationForm::~TSeeInformationForm()
{
    SeeInformationRegistry().Remove(this);
}

std::string TSeeInformationForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TSeeInformationForm", key, "");
}

void TSeeInformationForm::LoadLanguage(const std::string& fileName)
{
    // Stored first, because Text reads its strings from this file and the caption below is fetched
    // through it.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("SeeInformationFormCaption")));
    SetCustomCaption(windowTitle());
}

void TSeeInformationForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Before the constructor has made the panel there is nothing here to colour, so only the base
    // form takes the colour.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    lblLoginName->setStyleSheet(QStringLiteral("color: %1;").arg(ui::ToQColor(ui::TintColor(0x8C4E1F, color)).name()));
    for (ui::TTalvaneSpeedButton* b : { spbModiRemark, spbModiRemarkTel, spbModiRemarkMobile })
        b->ApplySkinColor(color);
    btOK->ApplySkinColor(color);
    btAddAsFirend->ApplySkinColor(color);
}

// Keeps the icon, its tooltip and the add button in step: AddAsFriendVisible decides from the same
// relation whether the button is offered.
void TSeeInformationForm::SetRelationIcon(TUserRelation relation, const std::string& hint)
{
    relation_ = relation;
    ImgUserType->setPixmap(RelationIcon(relation));
    ImgUserType->setToolTip(QString::fromStdString(hint));
    btAddAsFirend->setVisible(AddAsFriendVisible(relation));
}

// Points the window at a login. The same login again returns at once, so bringing up an open
// window neither refills it nor asks the client again. The relation is worked out here, while
// ShowUser leaves the icon as it is.
void TSeeInformationForm::SetLoginName(const std::string& loginName)
{
    if (loginName == loginName_)
        return;
    loginName_ = loginName;
    lblLoginName->setText(QString::fromStdString(" " + loginName));
    edLoginName->setText(QString::fromStdString(loginName));
    TTalvaneClient* client = ContactClient();
    // Oneself is recognised by comparing with the session's login, not by a list, so without a
    // client the login never counts as one's own.
    const bool own = client && SameText(client->Session().LoginName(), loginName);
    bool isFriend = false, isBlacklisted = false;
    TTalvaneUser* record = InformationRecordOf(loginName, isFriend, isBlacklisted);
    const TUserRelation relation = RelationOf(own, isFriend, isBlacklisted);
    switch (relation) {
    case TUserRelation::Oneself:
        SetRelationIcon(relation, MainFormText("StrYouSelf", "您自己"));
        break;
    case TUserRelation::Friend:
        SetRelationIcon(relation, Text("StrThisUserAtYouFriend"));
        break;
    case TUserRelation::Blacklisted:
        SetRelationIcon(relation, Text("StrThisUserAtYouBlack"));
        break;
    case TUserRelation::Stranger:
        SetRelationIcon(relation, MainFormText("LVStrangers", "陌生人"));
        break;
    }
    ShowUser(record);
    // Asks only when a record exists but its user is offline. With no record, ShowUser has already
    // sent the same request, so the two never both go out.
    if (record && record->LoginState == stOffline && client)
        client->Users().GetUserInformation(loginName, true);
}

void TSeeInformationForm::ShowHead(TTalvaneUser* user)
{
    // The default picture stands in for no user, an empty file name, a missing file and a file
    // that cannot be loaded. Only the last is logged, since the others are ordinary states. The
    // size of 96 matches the fixed size of the label.
    QImage image;
    const std::string file = user ? user->GetHeadImageFileName() : std::string();
    if (!file.empty() && QFileInfo::exists(QString::fromStdString(file))) {
        image = LoadHeadImageSafely(file, 96);
        if (image.isNull())
            platform::Log(platform::LogLevel::Warning, "windows", "head image not shown: " + file);
    }
    if (image.isNull())
        image = DefaultHeadImage(96);
    ImgHeadImage->setPixmap(QPixmap::fromImage(image));
}

// Fills the window from a record, which is used during the call and not kept. Null means that
// nothing is known yet: the default head is shown, the user's information is requested if there is
// a login, and the text fields stay as they are. A sex value of 3 or more falls back to the name
// at index 2, so 7 reads SexNames[2] and the lookup stays within three names.
void TSeeInformationForm::ShowUser(TTalvaneUser* user)
{
    // User returns null while this is false, which also keeps remarks and alert options from being
    // changed before a record has been shown.
    shown_ = user != nullptr;
    TTalvaneClient* client = ContactClient();
    if (!user) {
        ShowHead(nullptr);
        if (!loginName_.empty() && client)
            client->Users().GetUserInformation(loginName_, true);
        return;
    }
    ShowHead(user);
    auto set = [](QLineEdit* e, const std::string& v) {
        e->setText(QString::fromStdString(v));
        // Setting the text leaves the cursor at its end, so a long value would show its tail;
        // moving it to 0 shows the beginning.
        e->setCursorPosition(0);
    };
    lblLoginName->setText(QString::fromStdString(" " + loginName_));
    set(edLoginName, user->LoginName);
    set(edDisplayName, user->DisplayName);
    set(edWatchword, user->Watchword);
    set(edRemark, user->Remark);
    set(edRemarkTel, user->RemarkTel);
    set(edRemarkMobile, user->RemarkMobile);
    if (client) {
        // The request may throw. Catching it here lets the rest of the fields be filled from the
        // record all the same.
        try {
            client->Users().GetUserExInformation(user->LoginName);
        } catch (const std::exception& e) {
            // Logged out: the window shows what the record holds.
            platform::Log(platform::LogLevel::Info, "windows", std::string("extended information not asked: ") + e.what());
        }
    }
    set(edUserName, user->UserName);
    set(edAge, std::to_string(user->Age));
    set(edTrueName, user->TrueName);
    set(edSex, ClientTexts().SexNames[user->Sex < 3 ? user->Sex : 2]);
    set(edCompany, user->Company);
    set(edBranch, user->Branch);
    set(edDuty, user->Duty);
    set(edCalling, user->Calling);
    set(edCountry, user->Country);
    set(edProvince, user->Province);
    set(edCity, user->City);
    set(edTel, user->Tel);
    set(edMobile, user->Mobile);
    set(edEmail, user->Email);
    set(edPost, user->Post);
    set(edAddress, user->Address);
    set(edURL, user->URL);
    mmIntro->setPlainText(QString::fromStdString(user->Intro));
    // The boxes take the record's values; StoreAlertOptions is the way back.
    cbAutoShowHint->setChecked(user->AutoHint);
    cbAutoHide->setChecked(user->AutoHide);
    LoadPages();
}

// Builds both page addresses from the operator's web server and the login, and loads them into the
// two panes. It runs each time ShowUser gets a record. The host's server function is optional, and
// without it the base is empty.
void TSeeInformationForm::LoadPages()
{
    const auto& server = ContactWindowsHost().OperatorWebServer;
    const std::string base = server ? server() : std::string();
    servicesPage_ = OperatorUserPage(base, "biao.asp", loginName_);
    levelPage_ = OperatorUserPage(base, "dj.asp", loginName_);
    if (servicesPage_.empty())
        return;
    // The panes are made once there is a page to show: the web engine starts only then.
    auto pane = [this](QWidget* holder, QWebEngineView*& view, const std::string& page) {
        // view refers to the member pointer, so the first call creates the web view and stores it,
        // and later calls only load the new page into it.
        if (!view) {
            ui::DefaultWebProfile();
            view = new QWebEngineView(holder);
            // The holder is 22 pixels high, and the layout's default margins would take up much of
            // that.
            holder->layout()->setContentsMargins(0, 0, 0, 0);
            holder->layout()->addWidget(view);
        }
        view->load(QUrl(QString::fromStdString(page)));
    };
    pane(pnlWeb1, WebBrowser1, servicesPage_);
    pane(pnlWeb2, WebBrowser2, levelPage_);
}

// Looks the record up again on each call, so the result is good only for immediate use. It is null
// before a record has been shown and also when the login has left the client's lists since.
TTalvaneUser* TSeeInformationForm::User() const
{
    bool isFriend = false, isBlacklisted = false;
    return shown_ ? InformationRecordOf(loginName_, isFriend, isBlacklisted) : nullptr;
}

// Opens an input box with the current remark and sends the new one when the answer comes. The
// remark field is not changed here; the window shows the new text when ShowUser next runs with the
// updated record.
void TSeeInformationForm::ModifyRemark(TRemarkField field)
{
    TTalvaneUser* user = User();
    if (!user)
        return;
    const char* caption = field == TRemarkField::Name ? "StrModRemark" : field == TRemarkField::Tel ? "StrModRemarkTel" : "StrModRemarkMTel";
    const char* prompt = field == TRemarkField::Name ? "StrNewRemark" : field == TRemarkField::Tel ? "StrNewRemarkTel" : "StrNewRemarkMTel";
    const std::string stored = field == TRemarkField::Name ? user->Remark : field == TRemarkField::Tel ? user->RemarkTel : user->RemarkMobile;
    // The callback gets copies of the login and the stored text instead of the record, which may
    // be gone by the time the user answers. The remark thus goes to the user the box was opened
    // for, even if the window has been given another login.
    const std::string login = loginName_;
    QPointer<TSeeInformationForm> self(this);
    ui::MyInputBox(Text(caption), Text(prompt), stored, RemarkMaxLength(field),
        [self, field, stored, login](std::optional<std::string> text) {
            // No text means the box gave no answer, and a null self means the window was destroyed
            // while the box was open.
            if (!text || !self)
                return;
            // An empty result means there is nothing to send. The client is fetched again here
            // because the session may have ended while the box was open.
            const std::optional<std::string> changed = ChangedRemark(stored, *text);
            TTalvaneClient* client = ContactClient();
            if (!changed || !client)
                return;
            try {
                if (field == TRemarkField::Name)
                    client->Users().ModifyRemark(login, *changed);
                else if (field == TRemarkField::Tel)
                    client->Users().ModifyRemarkTel(login, *changed);
                else
                    client->Users().ModifyRemarkMobile(login, *changed);
            } catch (const std::exception& e) {
                // The client's refusal is the user's to read.
                ShowContactHint(self, e.what());
            }
        },
        this);
}

// Writes both ticks to the record as it is in the lists now; if the record is gone, they are
// dropped.
void TSeeInformationForm::StoreAlertOptions()
{
    if (TTalvaneUser* user = User())
        user->SetAlertOptions(cbAutoShowHint->isChecked(), cbAutoHide->isChecked());
}

void TSeeInformationForm::closeEvent(QCloseEvent* event)
{
    // The base form goes first because it may refuse the close; a window that stays open must
    // remain in the registry.
    ui::TTalvaneSkinForm::closeEvent(event);
    // A closed window leaves the registry at once: the next request opens a new one.
    if (event->isAccepted())
        SeeInformationRegistry().Remove(this);
}

TSeeInformationForm* FindSeeInformationForm(const std::string& loginName)
{
    // A window that has been made but not yet given a login is passed over, so it cannot match an
    // empty name.
    for (TSeeInformationForm* f : SeeInformationRegistry())
        if (!f->LoginName().empty() && SameText(f->LoginName(), loginName))
            return f;
    return nullptr;
}

TSeeInformationForm* ShowUserInformation(const std::string& loginName)
{
    TSeeInformationForm* form = FindSeeInformationForm(loginName);
    if (!form) {
        // The loop leaves the place of the last window in the registry, or nothing if there is
        // none. It must run before the new form is made: the constructor registers the form, which
        // would then be cascaded from itself.
        std::optional<TPlaceRect> last;
        for (TSeeInformationForm* f : SeeInformationRegistry())
            last = TPlaceRect { f->x(), f->y(), f->width(), f->height() };
        form = new TSeeInformationForm();
        const TPlaceRect r = CascadePlace(last, form->width(), form->height(), ContactWorkArea());
        form->move(r.Left, r.Top);
    }
    ui::TOpenWindows<TSeeInformationForm>::Show(*form);
    // An open window whose login is spelled exactly the same is just brought forward. If SameText
    // matched a different spelling, SetLoginName takes the new one and loads the user again.
    form->SetLoginName(loginName);
    return form;
}

// Hands a changed record to the window showing that login; without such a window it does nothing.
void UpdateSeeInformationForm(TTalvaneUser& user)
{
    if (TSeeInformationForm* f = FindSeeInformationForm(user.LoginName))
        f->ShowUser(&user);
}

std::vector<TSeeInformationForm*> SeeInformationForms() { return SeeInformationRegistry().All(); }

void SetSeeInformationFormsSkinName(const std::string& skinName)
{
    // The main form's look may carry no colour, and then the form keeps the one it has after the
    // skin change.
    SeeInformationRegistry().SetSkinName(ui::DialogSkinName(skinName), [](TSeeInformationForm& f) {
        if (const auto look = ui::MainFormLook(); look.UIMainColor)
            f.ApplySkinColor(*look.UIMainColor);
    });
}

void ApplySeeInformationFormsSkinColor(ui::TColor color) { SeeInformationRegistry().ApplySkinColor(color); }

void CloseAllSeeInformationForms() { SeeInformationRegistry().DeleteAll(); }

} // namespace talvane::windows
