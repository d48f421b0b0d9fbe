/*
 * Lets the user look for teams by number, name, introduction or creator and ask to join one row of
 * the answer. The constructor adds the search choices to the base form's setup page, has
 * FinishPages build the rest, and hooks the client's team search result. The base form's searching
 * and page turning come through SendSearch, which turns the chosen kind and keyword into a
 * request; the answer returns through the hook to ShowResult. A single static pointer holds the
 * open window, and Unhook clears both that pointer and the client's hook, so a later window can
 * take them over.
 */
#include "ui/windows/contacts/SearchTeamFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientTeams.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// Returns a reference, so ShowSearchTeamForm can store the new window through it and Unhook can
// reset it. Null means that no window is open.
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
        // A new QPixmap of a given size has undefined contents, so it has to be filled before it
        // is used.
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
    : TSearchPagesForm("SearchTeamForm", "TSearchTeamForm", "SearchTeamFormCaption", 350)
{
    // The choices go into the layout before FinishPages adds the buttons, because the creation
    // order decides the keyboard order.
    QVBoxLayout* setup = SetupLayout();
    auto* group = new QGroupBox(QStringLiteral(" 查找方式 "), tsSearchSetup);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* kinds = new QVBoxLayout(group);
    // All radio buttons share the group box as parent, which makes them exclusive: checking one
    // unchecks the others.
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
    // Hidden from the user but still one of the exclusive choices, and Kind tests for it.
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
    // One action is asked for, so element 0 of the returned buttons is the join button. Another
    // action put before it would shift that index.
    btJoinTeam = FinishPages({ .Headers = { QStringLiteral("群号码"), QStringLiteral("群名称"), QStringLiteral("群简介"),
                                   QStringLiteral("群创建人") },
        .Widths = { 78, 108, 168, 88 },
        .Actions = { { "btJoinTeam", "加入该群" } } })[0];

    // Changing the choice emits toggled twice, once for the button switched off and once for the
    // one switched on. Only the second matters, as Kind must see the new state.
    for (QRadioButton* r : { rbByTeamID, rbByTeamCaption, rbByTeamIntro, rbByTeamCreater, rbByALL })
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                KindChanged();
        });
    connect(edKeyword, &QLineEdit::returnPressed, this, &TSearchTeamForm::Search);
    connect(btJoinTeam, &QAbstractButton::clicked, this, &TSearchTeamForm::JoinSelected);
    // Joining works on one team, so the button is enabled for a selection of exactly one row, not
    // for none or several.
    connect(lvSearchResult, &QTreeWidget::itemSelectionChanged, this, [this] {
        btJoinTeam->setEnabled(lvSearchResult->selectedItems().size() == 1);
    });

    // Without a client the window still opens but hooks nothing. The handler sits in the client
    // and could outlive the window, so it goes through a QPointer that turns null when the form is
    // destroyed.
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
    // rbByTeamID was checked before the signals were connected, so the exact box and the keyword
    // field need this first call to match it.
    KindChanged();
}

TSearchTeamForm::~TSearchTeamForm() { Unhook(); }

// May run more than once, as the destructor calls it too. The handler is cleared only if the
// current client is still the hooked one, so a client that has since been replaced is not touched.
// A second run finds hooked_ null and the static pointer no longer equal to this, so it leaves a
// newer window's hook and pointer alone.
void TSearchTeamForm::Unhook()
{
    if (hooked_ && ContactClient() == hooked_)
        hooked_->Teams().OnSearchTeamResult = nullptr;
    hooked_ = nullptr;
    if (TheSearchTeamForm() == this)
        TheSearchTeamForm() = nullptr;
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
    // The number search is the fallback, so no checked button at all also counts as ByID.
    return TTeamSearchKind::ByID;
}

void TSearchTeamForm::KindChanged()
{
    const TExactBox box = ExactBoxFor(Kind());
    cbExactSearch->setChecked(box.Ticked);
    cbExactSearch->setEnabled(box.Enabled);
    edKeyword->setEnabled(box.KeywordEnabled);
}

// A refused request shows its hint and returns before anything is sent or the join button changes.
// Once the request passes, the join button goes off until a row of the coming answer is selected.
bool TSearchTeamForm::SendSearch(uint32_t page)
{
    const TTeamSearchRequest r = BuildTeamSearch(Kind(), edKeyword->text().toStdString(), cbExactSearch->isChecked(), page);
    if (r.Refusal == TTeamSearchRefusal::EmptyKeyword) {
        ShowContactHint(this, Text("StrPlaseKeyWord"));
        return false;
    }
    if (r.Refusal == TTeamSearchRefusal::IdNotNumber) {
        ShowContactHint(this, Text("StrTeamIDMustNum"));
        return false;
    }
    btJoinTeam->setEnabled(false);
    return SendThrough("team search",
        [&](TTalvaneClient& client) { client.Teams().SearchTeam(r.Kind, r.Keyword, r.Fuzzy, r.Page); });
}

void TSearchTeamForm::ShowResult(int recordCount, int pageCount, int pageIndex,
    const std::vector<TSearchTeamResultRecord>& records)
{
    // Has to come before the rows are added, because it works on an emptied list.
    ShowPaging(recordCount, pageCount, pageIndex);
    btJoinTeam->setEnabled(false);
    const QPixmap icon = SearchTeamIcon();
    for (const TSearchTeamResultRecord& r : records) {
        auto* row = new QTreeWidgetItem(lvSearchResult);
        row->setText(0, QString::fromStdString(r.TeamID));
        row->setText(1, QString::fromStdString(r.TeamCaption));
        row->setText(2, QString::fromStdString(r.Intro));
        row->setText(3, QString::fromStdString(r.Creater));
        row->setIcon(0, icon);
    }
}

void TSearchTeamForm::JoinSelected()
{
    const QList<QTreeWidgetItem*> selected = lvSearchResult->selectedItems();
    if (selected.size() != 1)
        return;
    bool ok = false;
    // The number is read back from the row's first column. "12345" gives 12345, while "abc" or
    // "3000000000", which exceeds the int range, leaves ok false and nothing is opened.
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
        // Only a new window is centred; one that is already open stays where the user moved it.
        CentreInWorkArea(*form);
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

TSearchTeamForm* SearchTeamForm() { return TheSearchTeamForm(); }

} // namespace talvane::windows
