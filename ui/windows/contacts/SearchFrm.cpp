/*
 * Lets the user choose a search kind, a keyword and a sex on one page and lists the matching users
 * on a second, where the selected one can be added as a friend or looked up. The base class drives
 * the flow: its Search calls SendSearch here, which builds the request and hands it to the client,
 * and the answer returns through the OnSearchResult handler to ShowResult. The window deletes
 * itself on close, so Unhook releases both that handler and the pointer behind TheSearchForm.
 */
#include "ui/windows/contacts/SearchFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "platform/Encoding.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

// Hands out a reference, so ShowSearchForm and Unhook change the same static pointer; null means
// no window is open.
TSearchForm*& TheSearchForm()
{
    static TSearchForm* form = nullptr;
    return form;
}

} // namespace

std::vector<std::string> TSearchForm::TextKeys()
{
    return { "SearchFormCaption", "StrSearching", "StrPages", "StrPlaseKeyWord", "StrCannotJionSelf" };
}

TSearchForm::TSearchForm()
    : TSearchPagesForm("SearchForm", "TSearchForm", "SearchFormCaption", 338)
{
    SetEmptyListOnTurn(true);
    QVBoxLayout* setup = SetupLayout();
    setup->addWidget(new QLabel(QStringLiteral("请选择查找方式:"), tsSearchSetup));
    rbByOnline = new QRadioButton(QStringLiteral("看谁在线上"), tsSearchSetup);
    rbByOnline->setObjectName(QStringLiteral("rbByOnline"));
    rbByLoginName = new QRadioButton(QStringLiteral("按登录名查找"), tsSearchSetup);
    rbByLoginName->setObjectName(QStringLiteral("rbByLoginName"));
    rbByDisplayName = new QRadioButton(QStringLiteral("按昵称查找"), tsSearchSetup);
    rbByDisplayName->setObjectName(QStringLiteral("rbByDisplayName"));
    rbByALL = new QRadioButton(QStringLiteral("所有用户"), tsSearchSetup);
    rbByALL->setObjectName(QStringLiteral("rbByALL"));
    // Hidden and left out of the layout, so the user can't pick it, though Kind still tests it.
    rbByALL->hide();
    rbByLoginName->setChecked(true);
    // A switch fires toggled on the button going off as well as the one going on, so KindChanged
    // runs twice; that is harmless because it only recomputes from the current state.
    for (QRadioButton* r : { rbByOnline, rbByLoginName, rbByDisplayName }) {
        setup->addWidget(r);
        connect(r, &QRadioButton::toggled, this, &TSearchForm::KindChanged);
    }
    auto* keyword = new QGridLayout();
    lbKeyword = new QLabel(QStringLiteral("关键字:"), tsSearchSetup);
    lbKeyword->setObjectName(QStringLiteral("lbKeyword"));
    edKeyword = new QLineEdit(tsSearchSetup);
    edKeyword->setObjectName(QStringLiteral("edKeyword"));
    cbExactSearch = new QCheckBox(QStringLiteral("精确查找"), tsSearchSetup);
    cbExactSearch->setObjectName(QStringLiteral("cbExactSearch"));
    cbExactSearch->setChecked(true);
    cbExactSearch->hide();
    cbSex = new QComboBox(tsSearchSetup);
    cbSex->setObjectName(QStringLiteral("cbSex"));
    cbSex->addItems({ QStringLiteral("男"), QStringLiteral("女"), QStringLiteral("不限性别") });
    keyword->addWidget(lbKeyword, 0, 0);
    keyword->addWidget(edKeyword, 0, 1);
    keyword->addWidget(new QLabel(QStringLiteral("性别:"), tsSearchSetup), 1, 0);
    keyword->addWidget(cbSex, 1, 1);
    keyword->setColumnStretch(1, 1);
    setup->addLayout(keyword);
    connect(edKeyword, &QLineEdit::textChanged, this, &TSearchForm::KindChanged);
    connect(edKeyword, &QLineEdit::returnPressed, this, &TSearchForm::Search);
    // Has to follow the setup fields, because FinishPages puts its stretch and buttons below them.
    // It also creates lvSearchResult, needed by the connections further down, and returns the
    // action buttons in the order given here.
    const auto actions = FinishPages({ .Headers = { QStringLiteral("登录名"), QStringLiteral("昵称"),
                                           QStringLiteral("个性签名"), QStringLiteral("状态"), QStringLiteral("性别") },
        .Widths = { 112, 128, 168, 38, 38 },
        .Actions = { { "btAddFriend", "加为好友" }, { "btSeeDetail", "查看资料" } },
        .TurnWidth = 60 });
    btAddFriend = actions[0];
    btSeeDetail = actions[1];

    connect(btAddFriend, &QAbstractButton::clicked, this, &TSearchForm::AddSelectedAsFriend);
    connect(btSeeDetail, &QAbstractButton::clicked, this, &TSearchForm::SeeSelectedDetail);
    connect(lvSearchResult, &QTreeWidget::itemSelectionChanged, this, &TSearchForm::SelectionChanged);
    connect(lvSearchResult, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (btSeeDetail->isEnabled())
            SeeSelectedDetail();
    });

    if (TTalvaneClient* client = ContactClient()) {
        hooked_ = client;
        // The handler is stored in the client and can be called after the window is gone; the
        // QPointer is null by then and the answer is dropped.
        QPointer<TSearchForm> self(this);
        client->Contacts().OnSearchResult = [self](TTalvaneClient&, int records, int pageCount, int pageIndex,
                                                const std::vector<TSearchResultRecord>& found) {
            if (self)
                self->ShowResult(records, pageCount, pageIndex, found);
        };
    }
    TakeMainFormLook(*this);
    KindChanged();
}

TSearchForm::~TSearchForm()
{
    // Covers a window destroyed without an accepted close. After a normal close, Unhook has
    // already run and this call changes nothing.
    Unhook();
}

void TSearchForm::Unhook()
{
    // The pointers are compared before hooked_ is used, so a client that has since been replaced
    // is not dereferenced.
    if (hooked_ && ContactClient() == hooked_)
        hooked_->Contacts().OnSearchResult = nullptr;
    hooked_ = nullptr;
    // A closed window may be deleted only after a new one has opened; the test keeps the old one
    // from clearing the new one's entry.
    if (TheSearchForm() == this)
        TheSearchForm() = nullptr;
}

void TSearchForm::LoadLanguage(const std::string& fileName)
{
    TSearchPagesForm::LoadLanguage(fileName);
    // Index 2 is the entry without a sex restriction, so loading a language also resets this
    // choice. The test covers a call made before the combo box exists.
    if (cbSex)
        cbSex->setCurrentIndex(2);
}

TSearchKind TSearchForm::Kind() const
{
    if (rbByALL->isChecked())
        return TSearchKind::All;
    if (rbByLoginName->isChecked())
        return TSearchKind::ByLoginName;
    if (rbByDisplayName->isChecked())
        return TSearchKind::ByDisplayName;
    // Reached when none of the other three buttons is checked, so rbByOnline needs no test of its
    // own.
    return TSearchKind::Online;
}

void TSearchForm::KindChanged()
{
    const bool byName = SearchKeywordEnabled(Kind());
    lbKeyword->setEnabled(byName);
    edKeyword->setEnabled(byName);
    cbExactSearch->setEnabled(byName);
}

// Called by the base class's Search. A false return keeps the setup page or the current list in
// place, as nothing was sent.
bool TSearchForm::SendSearch(uint32_t page)
{
    btAddFriend->setEnabled(false);
    btSeeDetail->setEnabled(false);
    // currentIndex is -1 when nothing is chosen, which would become 255 as a uint8_t; max turns it
    // into 0.
    const TSearchRequest r = BuildSearch(Kind(), edKeyword->text().toStdString(), cbExactSearch->isChecked(), page,
        uint8_t(std::max(0, cbSex->currentIndex())));
    if (r.Refused) {
        ShowContactHint(this, "关键字不能少于3个字符");
        return false;
    }
    // Capturing r by reference is fine here because SendThrough runs the lambda before it returns.
    return SendThrough("search",
        [&](TTalvaneClient& client) { client.Contacts().SearchUser(r.Kind, r.Keyword, r.Fuzzy, r.Page, r.Sex); });
}

void TSearchForm::ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchResultRecord>& records)
{
    // Goes first because ShowPaging empties the list; rows added before it would be lost.
    // recordCount only feeds the paging, while the rows come from records.
    ShowPaging(recordCount, pageCount, pageIndex);
    btAddFriend->setEnabled(false);
    btSeeDetail->setEnabled(false);
    const auto& images = ContactImages();
    for (const TSearchResultRecord& r : records) {
        if (TrimBlanks(r.LoginName).empty())
            continue;
        auto* row = new QTreeWidgetItem(lvSearchResult);
        // The remainder maps larger states onto the three names and images: 4 gives 1, 5 gives 2.
        const uint8_t state = uint8_t(r.LoginState % 3);
        row->setText(0, QString::fromStdString(r.LoginName));
        row->setText(1, QString::fromStdString(r.DisplayName));
        row->setText(2, QString::fromStdString(r.Watchword));
        row->setText(3, QString::fromStdString(ClientTexts().StateNames[state]));
        // A sex of 3 or more is shown with the text at index 2.
        row->setText(4, QString::fromStdString(ClientTexts().SexNames[r.Sex < 3 ? r.Sex : 2]));
        row->setIcon(0, QPixmap::fromImage(images[state]));
        row->setData(1, Qt::UserRole, QString::fromStdString(r.DisplayName));
    }
}

void TSearchForm::SelectionChanged()
{
    // The current item can stay set after its selection is removed, so both are checked before the
    // buttons are enabled.
    const bool one = lvSearchResult->currentItem() && lvSearchResult->currentItem()->isSelected();
    btAddFriend->setEnabled(one);
    btSeeDetail->setEnabled(one);
}

std::string TSearchForm::SelectedLogin() const
{
    QTreeWidgetItem* item = lvSearchResult->currentItem();
    return item ? item->text(0).toStdString() : std::string();
}

void TSearchForm::AddSelectedAsFriend()
{
    QTreeWidgetItem* item = lvSearchResult->currentItem();
    if (!item)
        return;
    const std::string login = item->text(0).toStdString();
    TTalvaneClient* client = ContactClient();
    // Refuses the user's own login before the request window opens. Without a client there is no
    // login to compare with, and the window opens regardless.
    if (client && SameText(login, client->Session().LoginName())) {
        ShowContactHint(this, Text("StrCannotJionSelf"));
        return;
    }
    ShowAddFriendForm(this, login, item->text(1).toStdString(), std::string(), false);
}

void TSearchForm::SeeSelectedDetail()
{
    const std::string login = SelectedLogin();
    if (!login.empty())
        ShowUserInformation(login);
}

TSearchForm* ShowSearchForm()
{
    TSearchForm*& form = TheSearchForm();
    if (!form) {
        // form is a reference to the static pointer, so this assignment registers the window. It
        // has no parent and frees itself on close, when Unhook sets the pointer back to null.
        form = new TSearchForm();
        CentreInWorkArea(*form);
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

TSearchForm* SearchForm() { return TheSearchForm(); }

} // namespace talvane::windows
