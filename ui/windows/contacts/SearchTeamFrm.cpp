#include "ui/windows/contacts/SearchTeamFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientTeams.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

TSearchTeamForm*& TheSearchTeamForm()
{
    static TSearchTeamForm* form = nullptr;
    return form;
}

// The team icon of the result rows (a missing picture gives an empty one).
QPixmap SearchTeamIcon()
{
    QPixmap p(QString::fromStdString(ui::UIProgramFolder() + "Images/Small/Team.bmp"));
    if (p.isNull()) {
        p = QPixmap(16, 16);
        p.fill(Qt::transparent);
    }
    return p;
}

} // namespace

std::vector<std::string> TSearchTeamForm::TextKeys()
{
    return { "SearchTeamFormCaption", "StrSearching", "StrPages", "StrPlaseKeyWord", "StrTeamIDMustNum" };
}

TSearchTeamForm::TSearchTeamForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("SearchTeamForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(512, 350);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    PageControl = new QStackedWidget(pnlClient);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    box->addWidget(PageControl);

    tsSearchSetup = new QWidget(PageControl);
    tsSearchSetup->setObjectName(QStringLiteral("tsSearchSetup"));
    auto* setup = new QVBoxLayout(tsSearchSetup);
    auto* group = new QGroupBox(QStringLiteral(" 查找方式 "), tsSearchSetup);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* kinds = new QVBoxLayout(group);
    const auto radio = [&](const char* name, const char* caption) {
        auto* r = new QRadioButton(QString::fromUtf8(caption), group);
        r->setObjectName(QString::fromLatin1(name));
        kinds->addWidget(r);
        return r;
    };
    rbByTeamID = radio("rbByTeamID", "按群号码查找");
    rbByTeamCaption = radio("rbByTeamCaption", "按群名称查找");
    rbByTeamIntro = radio("rbByTeamIntro", "按群简介查找");
    rbByTeamCreater = radio("rbByTeamCreater", "按群创建人查找");
    rbByALL = radio("rbByALL", "所有群组");
    rbByALL->hide();
    rbByTeamID->setChecked(true);
    setup->addWidget(group);
    auto* keywordRow = new QHBoxLayout();
    auto* lbKeyword = new QLabel(QStringLiteral("关键字:"), tsSearchSetup);
    lbKeyword->setObjectName(QStringLiteral("lbKeyword"));
    edKeyword = new QLineEdit(tsSearchSetup);
    edKeyword->setObjectName(QStringLiteral("edKeyword"));
    cbExactSearch = new QCheckBox(QStringLiteral("精确匹配"), tsSearchSetup);
    cbExactSearch->setObjectName(QStringLiteral("cbExactSearch"));
    keywordRow->addWidget(lbKeyword);
    keywordRow->addWidget(edKeyword, 1);
    keywordRow->addWidget(cbExactSearch);
    setup->addLayout(keywordRow);
    setup->addStretch(1);
    auto* setupButtons = new QHBoxLayout();
    setupButtons->addStretch(1);
    btSearch = ContactButton("btSearch", "查找", tsSearchSetup);
    btClose = ContactButton("btClose", "关闭", tsSearchSetup);
    setupButtons->addWidget(btSearch);
    setupButtons->addWidget(btClose);
    setup->addLayout(setupButtons);
    PageControl->addWidget(tsSearchSetup);

    tsSearchResult = new QWidget(PageControl);
    tsSearchResult->setObjectName(QStringLiteral("tsSearchResult"));
    auto* result = new QVBoxLayout(tsSearchResult);
    lbResultInfo = PlainLabel(QString(), tsSearchResult);
    lbResultInfo->setObjectName(QStringLiteral("lbResultInfo"));
    result->addWidget(lbResultInfo);
    lvSearchResult = new QTreeWidget(tsSearchResult);
    lvSearchResult->setObjectName(QStringLiteral("lvSearchResult"));
    lvSearchResult->setRootIsDecorated(false);
    lvSearchResult->setColumnCount(4);
    lvSearchResult->setHeaderLabels({ QStringLiteral("群号码"), QStringLiteral("群名称"), QStringLiteral("群简介"),
        QStringLiteral("群创建人") });
    const int widths[] = { 78, 108, 168, 88 };
    for (int i = 0; i < 4; ++i)
        lvSearchResult->setColumnWidth(i, widths[i]);
    lvSearchResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    result->addWidget(lvSearchResult, 1);
    auto* resultButtons = new QHBoxLayout();
    btPrev = ContactButton("btPrev", "上一步", tsSearchResult);
    btJoinTeam = ContactButton("btJoinTeam", "加入该群", tsSearchResult);
    btPrevPage = ContactButton("btPrevPage", "上一页", tsSearchResult);
    btNextPage = ContactButton("btNextPage", "下一页", tsSearchResult);
    btClose2 = ContactButton("btClose2", "关闭", tsSearchResult);
    resultButtons->addWidget(btPrev);
    resultButtons->addWidget(btJoinTeam);
    resultButtons->addStretch(1);
    resultButtons->addWidget(btPrevPage);
    resultButtons->addWidget(btNextPage);
    resultButtons->addWidget(btClose2);
    result->addLayout(resultButtons);
    PageControl->addWidget(tsSearchResult);
    btJoinTeam->setEnabled(false);
    btPrevPage->setEnabled(false);
    btNextPage->setEnabled(false);

    for (QRadioButton* r : { rbByTeamID, rbByTeamCaption, rbByTeamIntro, rbByTeamCreater, rbByALL })
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                KindChanged();
        });
    connect(edKeyword, &QLineEdit::returnPressed, this, &TSearchTeamForm::Search);
    connect(btSearch, &QAbstractButton::clicked, this, &TSearchTeamForm::Search);
    connect(btClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btClose2, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btPrev, &QAbstractButton::clicked, this, &TSearchTeamForm::Back);
    connect(btNextPage, &QAbstractButton::clicked, this, &TSearchTeamForm::NextPage);
    connect(btPrevPage, &QAbstractButton::clicked, this, &TSearchTeamForm::PrevPage);
    connect(btJoinTeam, &QAbstractButton::clicked, this, &TSearchTeamForm::JoinSelected);
    connect(lvSearchResult, &QTreeWidget::itemSelectionChanged, this, [this] {
        btJoinTeam->setEnabled(lvSearchResult->selectedItems().size() == 1);
    });

    if (TTalvaneClient* client = ContactClient()) {
        hooked_ = client;
        QPointer<TSearchTeamForm> self(this);
        client->Teams().OnSearchTeamResult = [self](TTalvaneClient&, int records, int pageCount, int pageIndex,
                                                 const std::vector<TSearchTeamResultRecord>& found) {
            if (self)
                self->ShowResult(records, pageCount, pageIndex, found);
        };
    }
    TakeMainFormLook(*this);
    KindChanged();
}

TSearchTeamForm::~TSearchTeamForm() { Unhook(); }

void TSearchTeamForm::Unhook()
{
    if (hooked_ && ContactClient() == hooked_)
        hooked_->Teams().OnSearchTeamResult = nullptr;
    hooked_ = nullptr;
    if (TheSearchTeamForm() == this)
        TheSearchTeamForm() = nullptr;
}

void TSearchTeamForm::closeEvent(QCloseEvent* event)
{
    ui::TTalvaneSkinForm::closeEvent(event);
    if (event->isAccepted())
        Unhook();
}

std::string TSearchTeamForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TSearchTeamForm", key, "");
}

void TSearchTeamForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("SearchTeamFormCaption")));
    SetCustomCaption(windowTitle());
}

void TSearchTeamForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btSearch, btClose, btPrev, btJoinTeam, btPrevPage, btNextPage, btClose2 })
        b->ApplySkinColor(color);
}

TTeamSearchKind TSearchTeamForm::Kind() const
{
    if (rbByALL->isChecked())
        return TTeamSearchKind::All;
    if (rbByTeamCaption->isChecked())
        return TTeamSearchKind::ByCaption;
    if (rbByTeamIntro->isChecked())
        return TTeamSearchKind::ByIntro;
    if (rbByTeamCreater->isChecked())
        return TTeamSearchKind::ByCreater;
    return TTeamSearchKind::ByID;
}

void TSearchTeamForm::KindChanged()
{
    const TExactBox box = ExactBoxFor(Kind());
    cbExactSearch->setChecked(box.Ticked);
    cbExactSearch->setEnabled(box.Enabled);
    edKeyword->setEnabled(box.KeywordEnabled);
}

bool TSearchTeamForm::ResultPageShown() const { return PageControl->currentWidget() == tsSearchResult; }

void TSearchTeamForm::Search()
{
    const TTeamSearchRequest r = BuildTeamSearch(Kind(), edKeyword->text().toStdString(), cbExactSearch->isChecked(), currentPage_);
    if (r.Refusal == TTeamSearchRefusal::EmptyKeyword) {
        ShowContactHint(this, Text("StrPlaseKeyWord"));
        return;
    }
    if (r.Refusal == TTeamSearchRefusal::IdNotNumber) {
        ShowContactHint(this, Text("StrTeamIDMustNum"));
        return;
    }
    btJoinTeam->setEnabled(false);
    TTalvaneClient* client = ContactClient();
    try {
        if (!client)
            return;
        client->Teams().SearchTeam(r.Kind, r.Keyword, r.Fuzzy, r.Page);
    } catch (const std::exception& e) {
        // Not logged in: the search ends without a message.
        platform::Log(platform::LogLevel::Info, "windows", std::string("team search not sent: ") + e.what());
        return;
    }
    lvSearchResult->clear();
    lbResultInfo->setText(QString::fromStdString(Text("StrSearching")));
    PageControl->setCurrentWidget(tsSearchResult);
}

void TSearchTeamForm::NextPage()
{
    btNextPage->setEnabled(false);
    currentPage_ = NeighbourPage(currentPage_, true);
    Search();
}

void TSearchTeamForm::PrevPage()
{
    btPrevPage->setEnabled(false);
    currentPage_ = NeighbourPage(currentPage_, false);
    Search();
}

void TSearchTeamForm::Back()
{
    currentPage_ = 1;
    PageControl->setCurrentWidget(tsSearchSetup);
}

void TSearchTeamForm::ShowResult(int recordCount, int pageCount, int pageIndex,
    const std::vector<TSearchTeamResultRecord>& records)
{
    const TSearchPaging paging = PagingAfterResult(recordCount, pageCount, pageIndex);
    currentPage_ = paging.CurrentPage;
    lbResultInfo->setText(QString::fromStdString(FillPercent(Text("StrPages"),
        { std::to_string(recordCount), std::to_string(pageIndex), std::to_string(pageCount) })));
    btJoinTeam->setEnabled(false);
    btNextPage->setEnabled(paging.NextEnabled);
    btPrevPage->setEnabled(paging.PrevEnabled);
    lvSearchResult->clear();
    const QPixmap icon = SearchTeamIcon();
    for (const TSearchTeamResultRecord& r : records) {
        auto* row = new QTreeWidgetItem(lvSearchResult);
        row->setText(0, QString::fromStdString(r.TeamID));
        row->setText(1, QString::fromStdString(r.TeamCaption));
        row->setText(2, QString::fromStdString(r.Intro));
        row->setText(3, QString::fromStdString(r.Creater));
        row->setIcon(0, icon);
    }
    PageControl->setCurrentWidget(tsSearchResult);
}

void TSearchTeamForm::JoinSelected()
{
    const QList<QTreeWidgetItem*> selected = lvSearchResult->selectedItems();
    if (selected.size() != 1)
        return;
    bool ok = false;
    const int32_t id = selected[0]->text(0).toInt(&ok);
    if (!ok)
        return;     // a server's row without a number cannot be joined
    ShowJoinTeamForm(this, id, selected[0]->text(1).toStdString());
}

TSearchTeamForm* ShowSearchTeamForm()
{
    TSearchTeamForm*& form = TheSearchTeamForm();
    if (!form) {
        form = new TSearchTeamForm();
        CentreInWorkArea(*form);
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

TSearchTeamForm* SearchTeamForm() { return TheSearchTeamForm(); }

} // namespace talvane::windows
