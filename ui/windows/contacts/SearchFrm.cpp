#include "ui/windows/contacts/SearchFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane::windows {

namespace {

TSearchForm*& TheSearchForm()
{
    static TSearchForm* form = nullptr;
    return form;
}

ui::TTalvaneButton* SearchButton(const char* name, const char* caption, QWidget* parent)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(75, 23);
    return b;
}

} // namespace

std::vector<std::string> TSearchForm::TextKeys()
{
    return { "SearchFormCaption", "StrSearching", "StrPages", "StrPlaseKeyWord", "StrCannotJionSelf" };
}

TSearchForm::TSearchForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("SearchForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(512, 338);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    pages = new QStackedWidget(pnlClient);
    box->addWidget(pages);

    tsSearchSetup = new QWidget(pages);
    tsSearchSetup->setObjectName(QStringLiteral("tsSearchSetup"));
    auto* setup = new QVBoxLayout(tsSearchSetup);
    setup->addWidget(new QLabel(QStringLiteral("请选择查找方式:"), tsSearchSetup));
    rbByOnline = new QRadioButton(QStringLiteral("看谁在线上"), tsSearchSetup);
    rbByOnline->setObjectName(QStringLiteral("rbByOnline"));
    rbByLoginName = new QRadioButton(QStringLiteral("按登录名查找"), tsSearchSetup);
    rbByLoginName->setObjectName(QStringLiteral("rbByLoginName"));
    rbByDisplayName = new QRadioButton(QStringLiteral("按昵称查找"), tsSearchSetup);
    rbByDisplayName->setObjectName(QStringLiteral("rbByDisplayName"));
    rbByALL = new QRadioButton(QStringLiteral("所有用户"), tsSearchSetup);
    rbByALL->setObjectName(QStringLiteral("rbByALL"));
    rbByALL->hide();
    rbByLoginName->setChecked(true);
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
    setup->addStretch(1);
    connect(edKeyword, &QLineEdit::textChanged, this, &TSearchForm::KindChanged);
    connect(edKeyword, &QLineEdit::returnPressed, this, &TSearchForm::Search);
    auto* setupButtons = new QHBoxLayout();
    setupButtons->addStretch(1);
    btSearch = SearchButton("btSearch", "查找", tsSearchSetup);
    btClose = SearchButton("btClose", "关闭", tsSearchSetup);
    setupButtons->addWidget(btSearch);
    setupButtons->addWidget(btClose);
    setup->addLayout(setupButtons);
    pages->addWidget(tsSearchSetup);

    tsSearchResult = new QWidget(pages);
    tsSearchResult->setObjectName(QStringLiteral("tsSearchResult"));
    auto* result = new QVBoxLayout(tsSearchResult);
    lbResultInfo = PlainLabel(QString(), tsSearchResult);
    lbResultInfo->setObjectName(QStringLiteral("lbResultInfo"));
    result->addWidget(lbResultInfo);
    lvSearchResult = new QTreeWidget(tsSearchResult);
    lvSearchResult->setObjectName(QStringLiteral("lvSearchResult"));
    lvSearchResult->setRootIsDecorated(false);
    lvSearchResult->setColumnCount(5);
    lvSearchResult->setHeaderLabels({ QStringLiteral("登录名"), QStringLiteral("昵称"), QStringLiteral("个性签名"),
        QStringLiteral("状态"), QStringLiteral("性别") });
    const int widths[] = { 112, 128, 168, 38, 38 };
    for (int i = 0; i < 5; ++i)
        lvSearchResult->setColumnWidth(i, widths[i]);
    lvSearchResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    result->addWidget(lvSearchResult, 1);
    auto* resultButtons = new QHBoxLayout();
    btPrev = SearchButton("btPrev", "上一步", tsSearchResult);
    btAddFriend = SearchButton("btAddFriend", "加为好友", tsSearchResult);
    btSeeDetail = SearchButton("btSeeDetail", "查看资料", tsSearchResult);
    btPrevPage = SearchButton("btPrevPage", "上一页", tsSearchResult);
    btNextPage = SearchButton("btNextPage", "下一页", tsSearchResult);
    btClose2 = SearchButton("btClose2", "关闭", tsSearchResult);
    btPrev->setFixedWidth(60);
    for (auto* b : { btPrevPage, btNextPage })
        b->setFixedWidth(60);
    resultButtons->addWidget(btPrev);
    resultButtons->addWidget(btAddFriend);
    resultButtons->addWidget(btSeeDetail);
    resultButtons->addStretch(1);
    resultButtons->addWidget(btPrevPage);
    resultButtons->addWidget(btNextPage);
    resultButtons->addWidget(btClose2);
    result->addLayout(resultButtons);
    pages->addWidget(tsSearchResult);
    btAddFriend->setEnabled(false);
    btSeeDetail->setEnabled(false);
    btPrevPage->setEnabled(false);
    btNextPage->setEnabled(false);

    connect(btSearch, &QAbstractButton::clicked, this, &TSearchForm::Search);
    connect(btClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btClose2, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btPrev, &QAbstractButton::clicked, this, &TSearchForm::Back);
    connect(btNextPage, &QAbstractButton::clicked, this, &TSearchForm::NextPage);
    connect(btPrevPage, &QAbstractButton::clicked, this, &TSearchForm::PrevPage);
    connect(btAddFriend, &QAbstractButton::clicked, this, &TSearchForm::AddSelectedAsFriend);
    connect(btSeeDetail, &QAbstractButton::clicked, this, &TSearchForm::SeeSelectedDetail);
    connect(lvSearchResult, &QTreeWidget::itemSelectionChanged, this, &TSearchForm::SelectionChanged);
    connect(lvSearchResult, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (btSeeDetail->isEnabled())
            SeeSelectedDetail();
    });

    if (TTalvaneClient* client = ContactClient()) {
        hooked_ = client;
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
    Unhook();
}

void TSearchForm::Unhook()
{
    if (hooked_ && ContactClient() == hooked_)
        hooked_->Contacts().OnSearchResult = nullptr;
    hooked_ = nullptr;
    if (TheSearchForm() == this)
        TheSearchForm() = nullptr;
}

void TSearchForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    if (event->isAccepted())
        Unhook();
}

std::string TSearchForm::Text(const char* key) const { return WindowText(languageFile_, "TSearchForm", key, ""); }

void TSearchForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("SearchFormCaption")));
    SetCustomCaption(windowTitle());
    if (cbSex)
        cbSex->setCurrentIndex(2);
}

void TSearchForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btSearch, btClose, btPrev, btAddFriend, btSeeDetail, btPrevPage, btNextPage, btClose2 })
        b->ApplySkinColor(color);
}

TSearchKind TSearchForm::Kind() const
{
    if (rbByALL->isChecked())
        return TSearchKind::All;
    if (rbByLoginName->isChecked())
        return TSearchKind::ByLoginName;
    if (rbByDisplayName->isChecked())
        return TSearchKind::ByDisplayName;
    return TSearchKind::Online;
}

void TSearchForm::KindChanged()
{
    const bool byName = SearchKeywordEnabled(Kind());
    lbKeyword->setEnabled(byName);
    edKeyword->setEnabled(byName);
    cbExactSearch->setEnabled(byName);
}

bool TSearchForm::ResultPageShown() const { return pages->currentWidget() == tsSearchResult; }

void TSearchForm::Search()
{
    btAddFriend->setEnabled(false);
    btSeeDetail->setEnabled(false);
    const TSearchRequest r = BuildSearch(Kind(), edKeyword->text().toStdString(), cbExactSearch->isChecked(),
        currentPage_, uint8_t(std::max(0, cbSex->currentIndex())));
    if (r.Refused) {
        ShowContactHint(this, "关键字不能少于3个字符");
        return;
    }
    TTalvaneClient* client = ContactClient();
    try {
        if (!client)
            return;
        client->Contacts().SearchUser(r.Kind, r.Keyword, r.Fuzzy, r.Page, r.Sex);
    } catch (const std::exception& e) {
        // Not logged in: the search ends without a message.
        platform::Log(platform::LogLevel::Info, "windows", std::string("search not sent: ") + e.what());
        return;
    }
    lvSearchResult->clear();
    lbResultInfo->setText(QString::fromStdString(Text("StrSearching")));
    pages->setCurrentWidget(tsSearchResult);
}

void TSearchForm::NextPage()
{
    btNextPage->setEnabled(false);
    currentPage_ = NeighbourPage(currentPage_, true);
    lvSearchResult->clear();
    Search();
}

void TSearchForm::PrevPage()
{
    btPrevPage->setEnabled(false);
    currentPage_ = NeighbourPage(currentPage_, false);
    lvSearchResult->clear();
    Search();
}

void TSearchForm::Back()
{
    currentPage_ = 1;
    pages->setCurrentWidget(tsSearchSetup);
}

void TSearchForm::ShowResult(int recordCount, int pageCount, int pageIndex, const std::vector<TSearchResultRecord>& records)
{
    const TSearchPaging paging = PagingAfterResult(recordCount, pageCount, pageIndex);
    currentPage_ = paging.CurrentPage;
    lbResultInfo->setText(QString::fromStdString(FillPercent(Text("StrPages"),
        { std::to_string(recordCount), std::to_string(pageIndex), std::to_string(pageCount) })));
    btAddFriend->setEnabled(false);
    btSeeDetail->setEnabled(false);
    btNextPage->setEnabled(paging.NextEnabled);
    btPrevPage->setEnabled(paging.PrevEnabled);
    lvSearchResult->clear();
    const auto& images = ContactImages();
    for (const TSearchResultRecord& r : records) {
        if (TrimBlanks(r.LoginName).empty())
            continue;
        auto* row = new QTreeWidgetItem(lvSearchResult);
        const uint8_t state = uint8_t(r.LoginState % 3);
        row->setText(0, QString::fromStdString(r.LoginName));
        row->setText(1, QString::fromStdString(r.DisplayName));
        row->setText(2, QString::fromStdString(r.Watchword));
        row->setText(3, QString::fromStdString(ClientTexts().StateNames[state]));
        row->setText(4, QString::fromStdString(ClientTexts().SexNames[r.Sex < 3 ? r.Sex : 2]));
        row->setIcon(0, QPixmap::fromImage(images[state]));
        row->setData(1, Qt::UserRole, QString::fromStdString(r.DisplayName));
    }
    pages->setCurrentWidget(tsSearchResult);
}

void TSearchForm::SelectionChanged()
{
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
        form = new TSearchForm();
        const QRect work = MessageWindowsWorkArea();
        form->move(work.left() + (work.width() - form->width()) / 2, work.top() + (work.height() - form->height()) / 2);
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

TSearchForm* SearchForm() { return TheSearchForm(); }

} // namespace talvane::windows
