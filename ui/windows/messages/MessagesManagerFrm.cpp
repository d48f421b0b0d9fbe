/*
 * Lets the user browse, search, export and delete the stored message history. Choosing a node in
 * the tree on the left sets the page to the last one, and LoadPage reads that page into rows_,
 * which ShowRows turns into list items. List item i always stands for rows_[i], so the two must be
 * changed together. A search gathers its hits in found_ through events, and the results node pages
 * through that vector instead of the database. pageIndex_ is the page asked for, pager_ the state
 * of the page bar last shown.
 */
#include "ui/windows/messages/MessagesManagerFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneTeams.h"
#include "core/common/TalvaneRecords.h"
#include "core/users/TalvaneUser.h"
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "store/history/HistorySearch.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/SystemMessageFrm.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QComboBox>
#include <QFrame>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>

namespace talvane::windows {

namespace {

// The form deletes itself on close; the QPointer then turns null, which tells ShowMessagesManager
// to build a new one.
QPointer<TMessagesManagerForm> g_manager;
// Shared by all managers and kept when the window closes; while it is empty, SaveNode opens a
// QFileDialog.
TMessagesManagerForm::TSaveChooser g_chooser;

// Tree items carry their TNodeKind as an int under the first role and their key under the second:
// a login for a user, the number as decimal text for a team. Lookups, paging and deletion read
// these and not the caption, so nodes have to be made through AddNode.
constexpr int kKindRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;

QString ManagerQ(const std::string& s) { return QString::fromStdString(s); }

TTalvaneClient* ManagerClient()
{
    auto& get = MessageWindowsHost().Client;
    return get ? get() : nullptr;
}

history::TTalvaneDBHistory* History()
{
    auto& get = MessageWindowsHost().History;
    history::TTalvaneDBHistory* h = get ? get() : nullptr;
    // A history that is not active counts as none, so callers need one null test for an unset
    // callback, no history and an inactive one.
    return h && h->Active() ? h : nullptr;
}

std::string OwnLogin()
{
    TTalvaneClient* c = ManagerClient();
    return c ? c->Session().LoginName() : std::string();
}

ui::TTalvaneButton* Button(QWidget* parent, const char* name, const QString& text, int width = 75)
{
    auto* b = new ui::TTalvaneButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 21);
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

// The keys Text() reads from the form's own section. Text() falls back to "", so a key the
// language file lacks leaves a blank on screen. Keys read from the TMainForm section with a
// fallback of their own, such as LVFriends or StrHint, are not listed here.
std::vector<std::string> TMessagesManagerForm::TextKeys()
{
    return { "MessagesManagerFormCaption", "StrPlaseWriteKeyWord", "StrTeamNum", "StrTeamTalk", "StrMTelMsg",
        "StrSearchQS", "StrAllReg", "StrConfirmDelRdYN", "StrConfirmDelRd", "StrDate", "StrTime", "StrSender",
        "StrSysteManger", "StrLblPages", "StrSystemBroadcast", "StrSystemAD", "StrFace", "StrSearching",
        "StrSearchCancel", "StrExportFailed" };
}

void TMessagesManagerForm::SetSaveChooser(TSaveChooser chooser) { g_chooser = std::move(chooser); }

TMessagesManagerForm::TMessagesManagerForm()
    : ui::TTalvaneSkinForm(nullptr)
{
    setObjectName(QStringLiteral("MessagesManagerForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setMinimumSize(700, 400);

    auto* box = MakeClientPanel(pnlClient, QMargins(6, 6, 6, 6), 4);
    const std::string folder = ui::UIProgramFolder();
    // The pairs hold the addresses of the icon members, so the loop fills the members themselves.
    // This has to come before FillSenderTree, because SetNodeIcon copies the icons onto the items.
    for (auto [icon, file] : { std::pair { &openFolder_, "Images/OpenFolder.bmp" }, { &closedFolder_, "Images/CloseFolder.bmp" },
             { &head_, "Images/Small/DefaultHeadImage_16.bmp" }, { &team_, "Images/Small/Team.bmp" },
             { &sms_, "Images/Small/SMS.bmp" }, { &system_, "Images/SysMsg/SystemMessage.bmp" }, { &searchIcon_, "Images/Search.bmp" } })
        *icon = QIcon(QString::fromStdString(folder + file));

    // The tool bar.
    auto* bar = new QHBoxLayout();
    btRefresh = Button(pnlClient, "btRefresh", QStringLiteral("刷新"), 60);
    btDel = Button(pnlClient, "btDel", QStringLiteral("删除选中的记录"), 110);
    // Hidden until rows are selected; RowChanged shows it and ClearList hides it again.
    btDel->hide();
    bar->addWidget(btRefresh);
    bar->addWidget(btDel);
    bar->addStretch(1);
    bar->addWidget(Label(pnlClient, "Label1", QStringLiteral("范围:")));
    cbSearchRange = new QComboBox(pnlClient);
    cbSearchRange->setObjectName(QStringLiteral("cbSearchRange"));
    cbSearchRange->setMinimumWidth(160);
    bar->addWidget(cbSearchRange);
    bar->addWidget(Label(pnlClient, "Label2", QStringLiteral("关键字:")));
    edKeyword = new QLineEdit(pnlClient);
    edKeyword->setObjectName(QStringLiteral("edKeyword"));
    edKeyword->setFixedWidth(140);
    bar->addWidget(edKeyword);
    btSearch = Button(pnlClient, "btSearch", QStringLiteral("查找"), 60);
    bar->addWidget(btSearch);
    box->addLayout(bar);
    // The please-wait window of a search, over the middle of the manager; the search runs on
    // its own thread, so the window stays live and the search can be given up.
    ProcessingForm = new QFrame(this, Qt::Tool | Qt::FramelessWindowHint);
    ProcessingForm->setObjectName(QStringLiteral("ProcessingForm"));
    ProcessingForm->setFrameShape(QFrame::Panel);
    ProcessingForm->setFrameShadow(QFrame::Raised);
    ProcessingForm->setAutoFillBackground(true);
    ProcessingForm->setFixedSize(252, 84);
    auto* wait = new QVBoxLayout(ProcessingForm);
    wait->setContentsMargins(8, 8, 8, 8);
    lblSearchState = Label(ProcessingForm, "lblSearchState", QString());
    lblSearchState->setAlignment(Qt::AlignCenter);
    lblSearchState->setTextFormat(Qt::PlainText);
    wait->addWidget(lblSearchState, 1);
    btSearchCancel = Button(ProcessingForm, "btSearchCancel", QStringLiteral("取消查找"), 75);
    wait->addWidget(btSearchCancel, 0, Qt::AlignHCenter);
    ProcessingForm->hide();

    auto* split = new QSplitter(Qt::Horizontal, pnlClient);
    tvSenders = new QTreeWidget(split);
    tvSenders->setObjectName(QStringLiteral("tvSenders"));
    tvSenders->setHeaderHidden(true);
    tvSenders->setContextMenuPolicy(Qt::CustomContextMenu);
    tvSenders->setMinimumWidth(180);
    auto* right = new QWidget(split);
    auto* rbox = new QVBoxLayout(right);
    rbox->setContentsMargins(0, 0, 0, 0);
    rbox->setSpacing(4);
    auto* vsplit = new QSplitter(Qt::Vertical, right);
    auto* listPane = new QWidget(vsplit);
    auto* lbox = new QVBoxLayout(listPane);
    lbox->setContentsMargins(0, 0, 0, 0);
    lvContents = new QTreeWidget(listPane);
    lvContents->setObjectName(QStringLiteral("lvContents"));
    lvContents->setRootIsDecorated(false);
    lvContents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvContents->setColumnCount(4);
    lvContents->setHeaderLabels({ QStringLiteral("发信人"), QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("内容") });
    lvContents->header()->resizeSection(0, 140);
    lvContents->header()->resizeSection(1, 84);
    lvContents->header()->resizeSection(2, 70);
    lvContents->header()->setStretchLastSection(true);
    lbox->addWidget(lvContents, 1);
    pnlPageSet = new QWidget(listPane);
    pnlPageSet->setObjectName(QStringLiteral("pnlPageSet"));
    auto* pbox = new QHBoxLayout(pnlPageSet);
    pbox->setContentsMargins(0, 0, 0, 0);
    lblPages = Label(pnlPageSet, "lblPages", QString());
    pbox->addWidget(lblPages, 1);
    cbPageSize = new QComboBox(pnlPageSet);
    cbPageSize->setObjectName(QStringLiteral("cbPageSize"));
    // The entries must stay plain numbers: their text is parsed as the page size, and SetPageSize
    // finds an entry by its text.
    cbPageSize->addItems({ QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("50") });
    pbox->addWidget(cbPageSize);
    pbox->addWidget(Label(pnlPageSet, "Label3", QStringLiteral("条/页")));
    btFirst = Button(pnlPageSet, "btFirst", QStringLiteral("首页"), 50);
    btPrev = Button(pnlPageSet, "btPrev", QStringLiteral("上页"), 50);
    btNext = Button(pnlPageSet, "btNext", QStringLiteral("下页"), 50);
    btLast = Button(pnlPageSet, "btLast", QStringLiteral("尾页"), 50);
    for (auto* b : { btFirst, btPrev, btNext, btLast })
        pbox->addWidget(b);
    pnlPageSet->hide();
    lbox->addWidget(pnlPageSet);
    auto* previewPane = new QWidget(vsplit);
    auto* vbox = new QVBoxLayout(previewPane);
    vbox->setContentsMargins(0, 0, 0, 0);
    auto* heads = new QHBoxLayout();
    lblDate = Label(previewPane, "lblDate", QStringLiteral("日期:"));
    lblTime = Label(previewPane, "lblTime", QStringLiteral("时间:"));
    lblSender = Label(previewPane, "lblSender", QStringLiteral("发信人:"));
    heads->addWidget(lblDate);
    heads->addWidget(lblTime);
    heads->addWidget(lblSender, 1);
    vbox->addLayout(heads);
    WebBrowser = new QTextBrowser(previewPane);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    // The preview must not follow a link itself, or the linked page would replace the message. The
    // click still arrives as anchorClicked and goes to the host's OpenURL; with none set it does
    // nothing.
    WebBrowser->setOpenLinks(false);
    connect(WebBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (auto& open = MessageWindowsHost().OpenURL)
            open(url.toString().toStdString());
    });
    vbox->addWidget(WebBrowser, 1);
    vsplit->setStretchFactor(0, 3);
    vsplit->setStretchFactor(1, 1);
    rbox->addWidget(vsplit);
    split->setStretchFactor(1, 1);
    split->setSizes({ 200, 600 });
    box->addWidget(split, 1);

    ppTreeNode = new QMenu(this);
    ppTreeNode->setObjectName(QStringLiteral("ppTreeNode"));
    miDelMessageHistory = ppTreeNode->addAction(QStringLiteral("删除所有消息(&D)"));
    miDelMessageHistory->setObjectName(QStringLiteral("miDelMessageHistory"));
    miSaveMessages = ppTreeNode->addAction(QStringLiteral("导出聊天记录(&S)..."));
    miSaveMessages->setObjectName(QStringLiteral("miSaveMessages"));

    connect(btRefresh, &QAbstractButton::clicked, this, &TMessagesManagerForm::Refresh);
    connect(btDel, &QAbstractButton::clicked, this, &TMessagesManagerForm::DeleteSelected);
    connect(btSearch, &QAbstractButton::clicked, this, &TMessagesManagerForm::Search);
    connect(edKeyword, &QLineEdit::returnPressed, this, &TMessagesManagerForm::Search);
    connect(btSearchCancel, &QAbstractButton::clicked, this, &TMessagesManagerForm::CancelSearch);
    connect(btFirst, &QAbstractButton::clicked, this, &TMessagesManagerForm::FirstPage);
    connect(btPrev, &QAbstractButton::clicked, this, &TMessagesManagerForm::PrevPage);
    connect(btNext, &QAbstractButton::clicked, this, &TMessagesManagerForm::NextPage);
    connect(btLast, &QAbstractButton::clicked, this, &TMessagesManagerForm::LastPage);
    // Connected after the sizes were added, so filling the box does not load a page. pageIndex_ is
    // kept on a change: page 3 of 20 rows is asked for again as page 3 of 50 rows, which holds
    // other messages.
    connect(cbPageSize, &QComboBox::currentIndexChanged, this, [this] { LoadPage(); });
    connect(tvSenders, &QTreeWidget::currentItemChanged, this, [this] { NodeChanged(); });
    connect(tvSenders, &QWidget::customContextMenuRequested, this, &TMessagesManagerForm::PopupNode);
    // A folder's picture depends on whether it is open, so both signals set it again.
    connect(tvSenders, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { SetNodeIcon(item); });
    connect(tvSenders, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { SetNodeIcon(item); });
    connect(lvContents, &QTreeWidget::itemSelectionChanged, this, &TMessagesManagerForm::RowChanged);
    connect(lvContents, &QTreeWidget::itemDoubleClicked, this, &TMessagesManagerForm::OpenRow);
    connect(miDelMessageHistory, &QAction::triggered, this, &TMessagesManagerForm::DeleteNodeHistory);
    connect(miSaveMessages, &QAction::triggered, this, &TMessagesManagerForm::SaveNode);

    // The look needs finished controls, since LoadLanguage and ApplySkinColor use the buttons
    // without testing them. The tree comes after it, because its captions are read from
    // languageFile_, which LoadLanguage sets.
    TakeMainFormLook(*this);
    FillSenderTree();
}

// The handlers given to search_ hold a plain this and touch the labels, rows_ and found_, so the
// search is destroyed while all of these still exist.
TMessagesManagerForm::~TMessagesManagerForm()
{
    // The search's events end with it.
    search_.reset();
}

std::string TMessagesManagerForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TMessagesManagerForm", key, "");
}

void TMessagesManagerForm::LoadLanguage(const std::string& fileName)
{
    // Stored before anything else, because Text() reads from this file. Captions of tree nodes,
    // rows and the page bar are looked up when those are filled, so they change with the next fill
    // and not here.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(ManagerQ(Text("MessagesManagerFormCaption")));
    SetCustomCaption(windowTitle());
    btSearchCancel->setText(ManagerQ(Text("StrSearchCancel")));
}

void TMessagesManagerForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Without the client panel there are no buttons yet, and only the base takes the colour. Once
    // the panel exists the buttons are used untested, so no colour may be applied between making
    // the panel and making the last button.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (auto* b : { btRefresh, btDel, btSearch, btSearchCancel, btFirst, btPrev, btNext, btLast })
        b->ApplySkinColor(color);
}

std::string TMessagesManagerForm::UserCaptionOf(const std::string& login) const
{
    TTalvaneUser* user = FindMessageUser(login);
    // A login without a user record hands UserCaption an empty show name beside the login.
    return UserCaption(user ? user->GetShowName() : std::string(), login);
}

QTreeWidgetItem* TMessagesManagerForm::AddNode(QTreeWidgetItem* parent, const QString& caption, TNodeKind kind,
    const QString& key)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvSenders);
    item->setText(0, caption);
    // Kind and key are set before SetNodeIcon, which chooses the picture by the stored kind.
    item->setData(0, kKindRole, int(kind));
    item->setData(0, kKeyRole, key);
    SetNodeIcon(item);
    return item;
}

// The pictures of the main window's pages: a folder open or closed, a person's head, the team
// picture, short messages, system messages and the search.
void TMessagesManagerForm::SetNodeIcon(QTreeWidgetItem* item) const
{
    switch (TNodeKind(item->data(0, kKindRole).toInt())) {
    case TNodeKind::Folder: item->setIcon(0, item->isExpanded() ? openFolder_ : closedFolder_); break;
    case TNodeKind::User: item->setIcon(0, head_); break;
    case TNodeKind::Team: item->setIcon(0, team_); break;
    case TNodeKind::Mobile: item->setIcon(0, sms_); break;
    case TNodeKind::System: item->setIcon(0, system_); break;
    case TNodeKind::Search: item->setIcon(0, searchIcon_); break;
    }
}

// Fills the tree from the contacts, the client's teams, the teams found in the history and three
// fixed nodes, and the search range box alongside. Range entries are bare captions that Search
// matches to nodes by text. The order of the top-level nodes matters: SelectUser adds users under
// the second one, and Search takes the last one as its results node.
void TMessagesManagerForm::FillSenderTree()
{
    // Keeps the signals off while the tree is half built, or NodeChanged could run on it. Callers
    // that need the list emptied must therefore do it themselves, as Refresh does.
    const QSignalBlocker block(tvSenders);
    tvSenders->clear();
    cbSearchRange->clear();
    cbSearchRange->addItem(ManagerQ(Text("StrAllReg")));
    TTalvaneClient* client = ManagerClient();
    const std::string own = OwnLogin();
    const std::string mainFile = languageFile_;
    auto mainText = [&](const char* key, const char* fallback) {
        return ManagerQ(WindowText(mainFile, "TMainForm", key, fallback));
    };
    TManagerTreeInput in;
    in.OwnLogin = own;
    in.FriendsCaption = mainText("LVFriends", "我的好友").toStdString();
    in.StrangersCaption = mainText("LVStrangers", "陌生人").toStdString();
    in.BlacklistsCaption = mainText("LVBlacklists", "黑名单").toStdString();
    auto users = [&](const TOwnedList<TTalvaneUser>& list) {
        std::vector<TManagerTreeUser> out;
        out.reserve(list.Count());
        // An entry without a record is still listed, with its key as the login, an empty show name
        // and no branch.
        for (size_t i = 0; i < list.Count(); ++i) {
            const TTalvaneUser* u = list.At(i);
            out.push_back({ list.KeyAt(i), UserCaption(u ? u->GetShowName() : std::string(), list.KeyAt(i)),
                u ? u->BranchID : std::string() });
        }
        return out;
    };
    if (client) {
        in.Organisation = client->Session().ServerKind() == 1;
        in.Friends = users(client->Contacts().Friends());
        in.Strangers = users(client->Contacts().Strangers());
        in.Blacklists = users(client->Contacts().Blacklists());
        const auto& branches = client->Contacts().Branches();
        for (size_t i = 0; i < branches.Count(); ++i)
            if (const TTalvaneBranchInfo* b = branches.At(i))
                in.Branches.push_back({ b->ID, b->ParentID, b->Caption });
    }
    // Friend groups are asked for only when the tree is not built as an organisation.
    if (!in.Organisation)
        if (auto& groups = MessageWindowsHost().FriendGroups)
            for (auto& [name, members] : groups())
                in.Groups.push_back({ name, members });
    const TManagerTree contacts = BuildManagerContactTree(in);
    // Nodes to be shown closed are only collected here; closing them now would be undone by
    // expandAll below.
    std::vector<QTreeWidgetItem*> collapsed;
    // Adds a node and then its children, calling itself for every level; a std::function, because
    // a plain lambda cannot name itself.
    std::function<void(QTreeWidgetItem*, const TManagerTreeNode&)> add = [&](QTreeWidgetItem* parent, const TManagerTreeNode& n) {
        QTreeWidgetItem* item = AddNode(parent, ManagerQ(n.Caption), n.Kind, ManagerQ(n.Key));
        if (n.Collapsed)
            collapsed.push_back(item);
        for (const TManagerTreeNode& c : n.Children)
            add(item, c);
    };
    for (const TManagerTreeNode& n : contacts.Nodes)
        add(nullptr, n);
    for (const std::string& caption : contacts.Range)
        cbSearchRange->addItem(ManagerQ(caption));

    QTreeWidgetItem* teams = AddNode(nullptr, mainText("LVTeams", "Ostrelo 群"), TNodeKind::Folder, {});
    // Team numbers the client lists. A team with stored messages that is not among them gets a
    // node with a general caption, so its history stays reachable: with 5 and 7 listed and 5 and 9
    // in the history, only 9 is added. Without a client all the history's teams come in this way.
    std::set<int32_t> known;
    if (client) {
        const auto& list = client->Teams().List();
        for (size_t i = 0; i < list.Count(); ++i) {
            const TTalvaneTeam* team = list.At(i);
            known.insert(team->TeamID);
            const QString caption = ManagerQ(TeamCaption(team->TeamCaption, Text("StrTeamNum"), team->TeamID));
            AddNode(teams, caption, TNodeKind::Team, QString::number(team->TeamID));
            cbSearchRange->addItem(caption);
        }
    }
    if (history::TTalvaneDBHistory* history = History()) {
        try {
            for (int32_t id : history->GetTeamIDs())
                if (!known.count(id)) {
                    const QString caption = ManagerQ(TeamCaption(Text("StrTeamTalk"), Text("StrTeamNum"), id));
                    AddNode(teams, caption, TNodeKind::Team, QString::number(id));
                    cbSearchRange->addItem(caption);
                }
        } catch (const std::exception& e) {
            // A failure here is logged and goes no further, because the fixed nodes below are
            // still needed, the results node above all.
            platform::Log(platform::LogLevel::Warning, "manager", std::string("team numbers of the history: ") + e.what());
        }
    }
    AddNode(nullptr, ManagerQ(Text("StrMTelMsg")), TNodeKind::Mobile, {});
    AddNode(nullptr, mainText("tsSysMsg.Caption", "系统消息"), TNodeKind::System, {});
    // Must stay the last top-level node, since Search finds it by that position.
    AddNode(nullptr, ManagerQ(Text("StrSearchQS")), TNodeKind::Search, {});
    tvSenders->expandAll();
    for (QTreeWidgetItem* item : collapsed)
        item->setExpanded(false);
    // The signals are blocked, so expanding and collapsing above did not reach SetNodeIcon; one
    // pass now gives folders the picture of their real state.
    for (QTreeWidgetItemIterator it(tvSenders); *it; ++it)
        SetNodeIcon(*it);
    cbSearchRange->setCurrentIndex(0);
}

QTreeWidgetItem* TMessagesManagerForm::SelectedNode() const { return tvSenders->currentItem(); }

TNodeKind TMessagesManagerForm::SelectedKind() const
{
    QTreeWidgetItem* node = SelectedNode();
    // No selection reads as Folder, so every other kind means that a node is selected. LoadPage
    // counts on this when it reads the node's key.
    return node ? TNodeKind(node->data(0, kKindRole).toInt()) : TNodeKind::Folder;
}

QString TMessagesManagerForm::NodeCaption(QTreeWidgetItem* node) const { return node ? node->text(0) : QString(); }

int TMessagesManagerForm::RowCount() const { return lvContents->topLevelItemCount(); }

// Selects the short-message node for its special login, else the first user node with this login.
// Making it current runs NodeChanged, which loads its last page; a node that is already current
// raises no signal and is not loaded again.
void TMessagesManagerForm::SelectUser(const std::string& login)
{
    QTreeWidgetItemIterator it(tvSenders);
    for (; *it; ++it) {
        const TNodeKind kind = TNodeKind((*it)->data(0, kKindRole).toInt());
        if ((login == "<SMS>" && kind == TNodeKind::Mobile)
            || (kind == TNodeKind::User && (*it)->data(0, kKeyRole).toString() == ManagerQ(login))) {
            tvSenders->setCurrentItem(*it);
            return;
        }
    }
    // A login missing from the tree gets a node only if a user record exists. The node goes under
    // the second top-level item, hence the test for at least two of them.
    TTalvaneClient* client = ManagerClient();
    if (login == "<SMS>" || !client || !FindMessageUser(login) || tvSenders->topLevelItemCount() < 2)
        return;
    QTreeWidgetItem* node = AddNode(tvSenders->topLevelItem(1), ManagerQ(UserCaptionOf(login)), TNodeKind::User, ManagerQ(login));
    tvSenders->setCurrentItem(node);
}

// Compares keys as decimal text, as AddNode stored them. Unlike SelectUser it adds no node: an
// unknown team leaves the selection as it was.
void TMessagesManagerForm::SelectTeam(int32_t teamID)
{
    QTreeWidgetItemIterator it(tvSenders);
    for (; *it; ++it)
        if (TNodeKind((*it)->data(0, kKindRole).toInt()) == TNodeKind::Team
            && (*it)->data(0, kKeyRole).toString() == QString::number(teamID)) {
            tvSenders->setCurrentItem(*it);
            return;
        }
}

void TMessagesManagerForm::ClearList()
{
    // With the signals blocked RowChanged does not run, so the delete button, the head labels and
    // the preview are reset by hand below. found_ is left alone, which is why search results
    // outlast a change of node.
    const QSignalBlocker block(lvContents);
    lvContents->clear();
    rows_.clear();
    btDel->hide();
    lblDate->setText(ManagerQ(Text("StrDate") + ":"));
    lblTime->setText(ManagerQ(Text("StrTime") + ":"));
    lblSender->setText(ManagerQ(Text("StrSender") + ":"));
    WebBrowser->clear();
}

void TMessagesManagerForm::NodeChanged()
{
    ClearList();
    const TNodeKind kind = SelectedKind();
    if (kind == TNodeKind::Search) {
        // The last search's results stay (and a running search goes on) until the next search.
        pageIndex_ = 1;
        ShowSearchPage();
        return;
    }
    // Choosing another node, even a folder, ends a running search; the hits gathered so far stay
    // in found_.
    CancelSearch();
    if (!NodeHasPages(kind)) {
        cbSearchRange->setCurrentIndex(0);
        pnlPageSet->hide();
        return;
    }
    // Only a mark for the last page; LoadPage replaces it with the page number the pager reports.
    pageIndex_ = kLastPage;
    LoadPage();
    // Sets the search range to the chosen person or team. findText gives -1 for a caption that is
    // not in the box, which the max turns into entry 0, the whole history. For the other kinds the
    // range stays as it is.
    const int range = cbSearchRange->findText(NodeCaption(SelectedNode()));
    if (kind == TNodeKind::User || kind == TNodeKind::Team)
        cbSearchRange->setCurrentIndex(std::max(0, range));
}

void TMessagesManagerForm::ShowPager()
{
    lblPages->setText(ManagerQ(pager_.Label));
    btFirst->setEnabled(pager_.First);
    btPrev->setEnabled(pager_.Prev);
    btNext->setEnabled(pager_.Next);
    btLast->setEnabled(pager_.Last);
    pnlPageSet->show();
}

void TMessagesManagerForm::ShowSearchPage()
{
    ClearList();
    const TResultPage page = ResultPage(found_.size(), cbPageSize->currentText().toInt(), pageIndex_);
    // Rows are copied, not moved, because found_ has to serve the other pages and this one again.
    for (size_t i = page.From; i < page.From + page.Count; ++i)
        rows_.emplace_back(found_[i]);
    // Remembered to lead a row back to its hit: with the page starting at 40, row 3 is found_[43].
    // DeleteSelected and SearchFound use it.
    pageFrom_ = page.From;
    // The count is capped before the cast, so a size beyond the 32-bit range cannot turn negative.
    pager_ = PagerFor(int32_t(std::min<size_t>(found_.size(), INT32_MAX)), page.PageCount, page.PageIndex, Text("StrLblPages"));
    // Held at 1 or more even while there are no hits, so that SearchFound's comparison can match
    // page 1 once the first ones arrive.
    pageIndex_ = std::max(1, page.PageIndex);
    ShowPager();
    ShowRows();
}

// Shows page pageIndex_ of the selected node. Results are cut from found_ by ShowSearchPage; the
// other kinds are read from the history, moved into rows_ and drawn. Without a history, or when
// reading fails, the list stays empty and the page bar shows zero.
void TMessagesManagerForm::LoadPage()
{
    const TNodeKind kind = SelectedKind();
    history::TTalvaneDBHistory* history = History();
    if (kind == TNodeKind::Search) {
        ShowSearchPage();
        return;
    }
    if (!NodeHasPages(kind))
        return;
    ClearList();
    const int32_t size = cbPageSize->currentText().toInt();
    try {
        if (!history) {
            pager_ = PagerFor(0, 0, 0, Text("StrLblPages"));
        } else if (kind == TNodeKind::System) {
            // Mind the argument order: this call takes the page before the size, GetMessages below
            // takes the size before the page.
            auto page = history->GetSystemMessages(pageIndex_, size, history::kHistoryAllTime);
            pager_ = PagerFor(page.RecordCount, page.PageCount, page.PageIndex, Text("StrLblPages"));
            for (auto& r : page.Items)
                rows_.emplace_back(std::move(r));
        } else {
            QTreeWidgetItem* node = SelectedNode();
            // Only a user node passes a login, and with it the own login for the other side of the
            // talk. The remaining kinds are told apart by the team number alone.
            const std::string login = kind == TNodeKind::User ? node->data(0, kKeyRole).toString().toStdString() : "";
            // The key is read as a number whatever the kind, and a login that is no number reads
            // as 0; the kind is passed along so that NodeQueryTeam can tell them apart.
            const int32_t team = NodeQueryTeam(kind, node->data(0, kKeyRole).toInt());
            auto page = history->GetMessages(team, login, size, pageIndex_, 0, history::kHistoryAllTime,
                kind == TNodeKind::User ? OwnLogin() : std::string());
            pager_ = PagerFor(page.RecordCount, page.PageCount, page.PageIndex, Text("StrLblPages"));
            for (auto& r : page.Items)
                rows_.emplace_back(std::move(r));
        }
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "manager", std::string("a page of the history: ") + e.what());
        pager_ = PagerFor(0, 0, 0, Text("StrLblPages"));
    }
    // Takes over the page the pager reports, so the last-page mark does not linger and PrevPage
    // and NextPage count from a real page.
    pageIndex_ = pager_.PageIndex;
    ShowPager();
    ShowRows();
    // Which history the window shows and how much of it, for whoever reads the log after.
    QTreeWidgetItem* shown = SelectedNode();
    platform::Log(platform::LogLevel::Info, "manager",
        "page shown: " + (shown ? shown->data(0, kKeyRole).toString().toStdString() : std::string()) + ", "
            + std::to_string(rows_.size()) + " rows of " + std::to_string(pager_.RecordCount) + ": " + pager_.Label);
}

// Appends items for rows_ from the given index to the end. The list must already hold exactly that
// many items, because an item's position is later used as its index into rows_: 0 after ClearList,
// or the old row count when a search batch fills the page up.
void TMessagesManagerForm::ShowRows(size_t from)
{
    const QSignalBlocker block(lvContents);
    lvContents->setUpdatesEnabled(false);
    const std::string face = Text("StrFace");
    // Collected first and inserted in one call, with repainting off, so a long page is laid out
    // and drawn once.
    QList<QTreeWidgetItem*> items;
    for (size_t i = from; i < rows_.size(); ++i) {
        const TRow& row = rows_[i];
        auto* item = new QTreeWidgetItem();
        if (const auto* m = std::get_if<history::TMessageSearchResult>(&row)) {
            std::string caption = UserCaptionOf(m->Sender);
            // Rows with a TeamID below kHistoryUserMessage name the receiver too; the others show
            // the sender alone. ExportNode makes the same distinction for its lines.
            if (m->TeamID < history::kHistoryUserMessage)
                caption += " -> " + UserCaptionOf(m->Receiver);
            item->setText(0, ManagerQ(caption));
            item->setText(1, ManagerQ(ShortDate(m->SendDateTime)));
            item->setText(2, ManagerQ(LongTime(m->SendDateTime)));
            // simplified() turns line breaks and runs of blanks into single spaces, so a message
            // of several lines fits its row.
            item->setText(3, ManagerQ(FaceTagsAsText(m->Message, face)).simplified());
        } else {
            const auto& s = std::get<history::TSystemMessageSearchResult>(row);
            item->setText(0, ManagerQ(Text("StrSysteManger")));
            item->setText(1, ManagerQ(ShortDate(s.SendDateTime)));
            item->setText(2, ManagerQ(LongTime(s.SendDateTime)));
            item->setText(3, ManagerQ(SystemRowContent(s, Text("StrSystemBroadcast"), Text("StrSystemAD"))));
        }
        items.push_back(item);
    }
    lvContents->addTopLevelItems(items);
    lvContents->setUpdatesEnabled(true);
    if (!items.isEmpty())
        lvContents->scrollToItem(items.back());
}

void TMessagesManagerForm::RowChanged()
{
    const QList<QTreeWidgetItem*> selected = lvContents->selectedItems();
    // The delete button follows the selection, which may span many rows, while the heads and the
    // preview below follow the one current row.
    btDel->setVisible(!selected.isEmpty());
    QTreeWidgetItem* item = lvContents->currentItem();
    if (!item)
        return;
    const int index = lvContents->indexOfTopLevelItem(item);
    // Guards against an item without a row, since rows_ and the list are changed one after the
    // other.
    if (index < 0 || size_t(index) >= rows_.size())
        return;
    lblDate->setText(ManagerQ(Text("StrDate") + ": ") + item->text(1));
    lblTime->setText(ManagerQ(Text("StrTime") + ": ") + item->text(2));
    lblSender->setText(ManagerQ(Text("StrSender") + ": ") + item->text(0));
    // Links are made only if the host has the setting and it says yes; an unset callback means
    // none.
    const bool links = MessageWindowsHost().AllowURL && MessageWindowsHost().AllowURL();
    if (const auto* m = std::get_if<history::TMessageSearchResult>(&rows_[size_t(index)])) {
        // Faces show as their pictures where the program converts them; else as a word.
        if (auto& toHtml = MessageWindowsHost().MessageTextToHtml)
            WebBrowser->setHtml(ManagerQ(MessagePreviewHtml(*m, toHtml(m->Message, links))));
        else
            WebBrowser->setHtml(ManagerQ(MessagePreviewHtml(*m, links, Text("StrFace"))));
    } else {
        // A system message's text is the server's markup; shown by the text widget, which runs
        // no script.
        const auto& s = std::get<history::TSystemMessageSearchResult>(rows_[size_t(index)]);
        // Only type 0 has its content shown as markup. The other types show their title, as plain
        // text, so that signs in it are not read as tags.
        if (s.MessageType != 0)
            WebBrowser->setPlainText(ManagerQ(s.Title));
        else
            WebBrowser->setHtml(ManagerQ(s.Content));
    }
}

void TMessagesManagerForm::OpenRow()
{
    QTreeWidgetItem* item = lvContents->currentItem();
    const int index = item ? lvContents->indexOfTopLevelItem(item) : -1;
    if (index < 0 || size_t(index) >= rows_.size())
        return;
    const auto* s = std::get_if<history::TSystemMessageSearchResult>(&rows_[size_t(index)]);
    // Chat rows end here: only system messages open in a window of their own.
    if (!s)
        return;
    TSystemMessageArgs args;
    // This is the message's own number, not the row's ID that DeleteSystemMessage takes; the two
    // must not be mixed up.
    args.Key = std::to_string(s->MessageID);
    args.MessageType = s->MessageType;
    args.PositionType = s->PositionType;
    args.Left = s->Left;
    args.Top = s->Top;
    args.Width = s->Width;
    args.Height = s->Height;
    args.Title = s->Title;
    args.Content = s->Content;
    args.Url = s->Url;
    args.AutoCloseTime = s->AutoCloseTime;
    ShowSystemMessage(args);
}

void TMessagesManagerForm::FirstPage()
{
    pageIndex_ = 1;
    LoadPage();
}

void TMessagesManagerForm::PrevPage()
{
    pageIndex_ = std::max(1, pageIndex_ - 1);
    LoadPage();
}

void TMessagesManagerForm::NextPage()
{
    // No upper limit is tested here: the button is switched by pager_.Next, and LoadPage
    // afterwards takes over the page number the pager reports.
    ++pageIndex_;
    LoadPage();
}

void TMessagesManagerForm::LastPage()
{
    pageIndex_ = kLastPage;
    LoadPage();
}

void TMessagesManagerForm::SetPageSize(int size)
{
    const int i = cbPageSize->findText(QString::number(size));
    // A size the box does not offer is ignored. A new one loads the page through the box's signal,
    // the current one again does nothing.
    if (i >= 0)
        cbPageSize->setCurrentIndex(i);
}

void TMessagesManagerForm::Refresh()
{
    // FillSenderTree works with the signals blocked, so NodeChanged does not clean up after it.
    // The search, the list and the page bar are therefore ended and emptied here, and the old
    // selection goes with the old nodes.
    CancelSearch();
    ClearList();
    pnlPageSet->hide();
    FillSenderTree();
}

void TMessagesManagerForm::DeleteSelected()
{
    if (lvContents->selectedItems().isEmpty())
        return;
    // The answer comes later through a callback, and the form may have been closed and deleted by
    // then; the QPointer shows that.
    QPointer<TMessagesManagerForm> self(this);
    ui::ShowMessageBox(this, Text("StrConfirmDelRd"), Text("StrConfirmDelRdYN"), ui::TBoxIcon::Question,
        ui::TBoxButtons::OkCancel, [self](ui::TBoxResult answer) {
            if (!self || answer != ui::TBoxResult::Ok)
                return;
            history::TTalvaneDBHistory* history = History();
            if (!history)
                return;
            // From the last to the first, by row ID.
            for (int i = self->lvContents->topLevelItemCount() - 1; i >= 0; --i) {
                // Going downwards keeps the lower indices valid: when rows 2 and 5 are selected,
                // removing 5 shifts only the rows behind it, and 2 is still 2 in the list, in
                // rows_ and in found_.
                QTreeWidgetItem* item = self->lvContents->topLevelItem(i);
                if (!item->isSelected() || size_t(i) >= self->rows_.size())
                    continue;
                try {
                    if (const auto* s = std::get_if<history::TSystemMessageSearchResult>(&self->rows_[size_t(i)]))
                        history->DeleteSystemMessage(s->ID);
                    else
                        history->DeleteMessage(std::get<history::TMessageSearchResult>(self->rows_[size_t(i)]).ID);
                } catch (const std::exception& e) {
                    // A failure stops the run. Rows deleted so far have already left the list, the
                    // failing one and those above it stay.
                    platform::Log(platform::LogLevel::Warning, "manager", std::string("deleting a row: ") + e.what());
                    return;
                }
                // On the results node the hit has to leave found_ as well, or LoadPage below,
                // which pages through found_, would bring the deleted message back.
                if (self->SelectedKind() == TNodeKind::Search && self->pageFrom_ + size_t(i) < self->found_.size())
                    self->found_.erase(self->found_.begin() + std::ptrdiff_t(self->pageFrom_ + size_t(i)));
                self->rows_.erase(self->rows_.begin() + i);
                // takeTopLevelItem hands the item over to the caller, so it has to be deleted
                // here.
                delete self->lvContents->takeTopLevelItem(i);
            }
            // The page is read again, so its count and page bar follow and rows after it move up.
            self->LoadPage();
            self->btDel->setVisible(!self->lvContents->selectedItems().isEmpty());
        });
}

void TMessagesManagerForm::DeleteNodeHistory()
{
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return;
    QPointer<TMessagesManagerForm> self(this);
    // Kind and key are copied before the question, so the answer deletes the history that was
    // asked about, even if another node is selected or the tree rebuilt meanwhile.
    const TNodeKind kind = SelectedKind();
    const QString key = node->data(0, kKeyRole).toString();
    ui::ShowMessageBox(this, Text("StrConfirmDelRd"), Text("StrConfirmDelRdYN"), ui::TBoxIcon::Question,
        ui::TBoxButtons::OkCancel, [self, kind, key](ui::TBoxResult answer) {
            // Fetched when the answer comes and not before the question, because the history may
            // have become inactive in between.
            history::TTalvaneDBHistory* history = History();
            if (!self || answer != ui::TBoxResult::Ok || !history)
                return;
            try {
                switch (kind) {
                case TNodeKind::User: history->DeleteUserMessages(key.toStdString()); break;
                case TNodeKind::Team: history->DeleteTeamMessages(key.toInt()); break;
                // Short messages are stored under one fixed team number, so they are deleted like
                // a team's.
                case TNodeKind::Mobile: history->DeleteTeamMessages(history::kHistoryMobileSMS); break;
                case TNodeKind::System: history->DeleteAllSystemMessages(); break;
                // Folders and the results node have no history of their own; nothing is deleted
                // and nothing reloaded.
                default: return;
                }
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Warning, "manager", std::string("deleting a history: ") + e.what());
                return;
            }
            // Reloads whichever node is selected now, starting at its last page.
            self->NodeChanged();
        });
}

void TMessagesManagerForm::PopupNode(const QPoint& at)
{
    QTreeWidgetItem* node = tvSenders->itemAt(at);
    if (!node)
        return;
    // Both menu actions work on the selected node, so the one under the pointer is made current
    // first, which also loads its messages.
    tvSenders->setCurrentItem(node);
    const TNodeKind kind = SelectedKind();
    if (kind != TNodeKind::User && kind != TNodeKind::Team && kind != TNodeKind::System && kind != TNodeKind::Mobile)
        return;
    miDelMessageHistory->setVisible(true);
    // Deleting is offered for all four kinds let through above, exporting only where NodeExports
    // agrees.
    miSaveMessages->setVisible(NodeExports(kind));
    ppTreeNode->popup(tvSenders->viewport()->mapToGlobal(at));
}

// Writes the selected node's messages to a file, one ExportLine each, and returns false with the
// reason in error, which may be null. The text goes to a temporary file first, so an export that
// fails halfway leaves an existing file of the chosen name untouched.
bool TMessagesManagerForm::ExportNode(const std::string& file, std::string* error)
{
    const TNodeKind kind = SelectedKind();
    QTreeWidgetItem* node = SelectedNode();
    history::TTalvaneDBHistory* history = History();
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!node || !NodeExports(kind) || !history)
        return fail("nothing to export");
    namespace fs = std::filesystem;
    const fs::path target(file);
    // Lies beside the target, chat.txt.tmp for chat.txt, so the rename stays within one folder; it
    // replaces an existing file of that name.
    const fs::path temporary = fs::path(file + ".tmp");
    try {
        const std::string login = kind == TNodeKind::User ? node->data(0, kKeyRole).toString().toStdString() : "";
        // Read in a single call with a page size of 1000000 and kept in memory until the file is
        // written.
        auto all = history->GetMessages(NodeQueryTeam(kind, node->data(0, kKeyRole).toInt()), login, 1000000, 0, 0,
            history::kHistoryAllTime, kind == TNodeKind::User ? OwnLogin() : std::string());
        const std::string face = Text("StrFace");
        {
            // The stream has a block of its own, so the file is closed before the rename, which
            // Windows can refuse for an open file.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                return fail("cannot write " + temporary.string());
            for (const history::TMessageSearchResult& m : all.Items) {
                const std::string line = ExportLine(UserCaptionOf(m.Sender), UserCaptionOf(m.Receiver),
                    m.TeamID < history::kHistoryUserMessage, ShortDate(m.SendDateTime), LongTime(m.SendDateTime),
                    FaceTagsAsText(m.Message, face));
                // The file is GBK text with CR LF, as the system's text files are.
                out << platform::Utf8ToGbkLenient(line) << "\r\n";
            }
            // Flushed before the test, because a full disk may show only when the buffered text is
            // really written. On failure the stream is closed first, as an open file may not be
            // removable.
            out.flush();
            if (!out) {
                out.close();
                fs::remove(temporary);
                return fail("writing " + temporary.string() + " failed");
            }
        }
        // Only a complete file takes the chosen name.
        fs::rename(temporary, target);
        return true;
    } catch (const std::exception& e) {
        // fail() shows why to the user; nothing half-written stays behind.
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot hide the
        // first error.
        fs::remove(temporary, ec);
        return fail(e.what());
    }
}

void TMessagesManagerForm::SaveNode()
{
    QTreeWidgetItem* node = SelectedNode();
    if (!node || !NodeExports(SelectedKind()))
        return;
    const QString proposed = ManagerQ(ExportFileName(NodeCaption(node).toStdString()));
    QPointer<TMessagesManagerForm> self(this);
    // One handler for both ways of choosing a file. An empty name means the user gave up, and the
    // form may be gone by the time the answer comes.
    auto answer = [self](const QString& file) {
        if (!self || file.isEmpty())
            return;
        std::string error;
        if (!self->ExportNode(file.toStdString(), &error))
            ui::ShowMessageBox(self, WindowText(self->languageFile_, "TMainForm", "StrHint", "提示"),
                self->Text("StrExportFailed") + error, ui::TBoxIcon::Error);
    };
    if (g_chooser) {
        g_chooser(this, proposed, answer);
        return;
    }
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(proposed);
    // Sent only when a file was accepted; cancelling the dialog sends nothing. open() returns at
    // once, and the dialog deletes itself when closed.
    connect(dialog, &QFileDialog::fileSelected, this, answer);
    dialog->open();
}

bool TMessagesManagerForm::Searching() const { return search_ && search_->Running(); }

// Starts a new search over the chosen range. The order counts: the old search ends, the results
// node is selected, the hits are emptied, and only then is the new search set up and started, so
// its first batch meets an empty page 1.
void TMessagesManagerForm::Search()
{
    const std::string keyword = edKeyword->text().trimmed().toStdString();
    if (keyword.empty()) {
        ui::ShowMessageBox(this, WindowText(languageFile_, "TMainForm", "StrHint", "提示"), Text("StrPlaseWriteKeyWord"));
        return;
    }
    history::TTalvaneDBHistory* history = History();
    if (!history)
        return;
    CancelSearch();
    // The results node is selected first, so the list belongs to the search.
    QTreeWidgetItem* results = tvSenders->topLevelItem(tvSenders->topLevelItemCount() - 1);
    {
        // Blocks NodeChanged, which would first show the previous hits; the list is set up by hand
        // below instead.
        const QSignalBlocker block(tvSenders);
        tvSenders->setCurrentItem(results);
    }
    ClearList();
    found_.clear();
    pageIndex_ = 1;
    // Run on the empty result for the sake of pageFrom_ and the page bar, which SearchFound builds
    // on.
    ShowSearchPage();
    // The range: the whole table, or the first node captioned as the chosen entry.
    int32_t team = history::kHistoryUserMessage;
    std::string loginA, loginB;
    // Entry 0 is the whole history, and -1, no entry at all, is treated the same.
    bool all = cbSearchRange->currentIndex() <= 0;
    if (!all) {
        // Stays true until a user or team node with this caption is found, so a range without such
        // a node falls back to the whole history. Where two nodes share a caption, the first in
        // the tree is searched.
        all = true;
        QTreeWidgetItemIterator it(tvSenders);
        for (; *it; ++it) {
            if ((*it)->text(0) != cbSearchRange->currentText())
                continue;
            const TNodeKind kind = TNodeKind((*it)->data(0, kKindRole).toInt());
            if (kind == TNodeKind::User) {
                team = history::kHistoryUserSMS;   // chat and short messages, as the user's pages
                loginA = (*it)->data(0, kKeyRole).toString().toStdString();
                loginB = OwnLogin();
                all = false;
                break;
            }
            if (kind == TNodeKind::Team) {
                team = (*it)->data(0, kKeyRole).toInt();
                all = false;
                break;
            }
        }
    }
    // A fresh object for every search, with its handlers set before Start so that no event is
    // missed. They hold a plain this and change widgets, so they must arrive on the main thread
    // and end before the form does.
    search_ = std::make_unique<history::THistorySearch>();
    search_->OnFound = [this](std::vector<history::TMessageSearchResult>&& rows) { SearchFound(std::move(rows)); };
    search_->OnProgress = [this](int64_t read, int64_t total) {
        lblSearchState->setText(ManagerQ(FillPercent(Text("StrSearching"), { std::to_string(read), std::to_string(total) })));
    };
    search_->OnFinished = [this](history::THistorySearch::TEnd end, const std::string& error) {
        if (end == history::THistorySearch::TEnd::Failed)
            platform::Log(platform::LogLevel::Warning, "manager", "search failed: " + error);
        else
            platform::Log(platform::LogLevel::Info, "manager", "search ended: " + std::to_string(rows_.size()) + " rows");
        // Only the waiting window and the button are reset. search_ is not destroyed here, because
        // it is still inside its own event.
        SearchEnded();
    };
    try {
        search_->Start(*history, team, loginA, keyword, all, loginB);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "manager", std::string("search not started: ") + e.what());
        // Returning here leaves the waiting window unshown and the search button enabled.
        search_.reset();
        return;
    }
    lblSearchState->setText(ManagerQ(FillPercent(Text("StrSearching"), { "0", "0" })));
    ProcessingForm->move(frameGeometry().center() - QPoint(ProcessingForm->width() / 2, ProcessingForm->height() / 2));
    ProcessingForm->show();
    ProcessingForm->raise();
    // Disabled until SearchEnded. Enter in the keyword field still reaches Search, which then ends
    // the running search before starting anew.
    btSearch->setEnabled(false);
}

void TMessagesManagerForm::SearchFound(std::vector<history::TMessageSearchResult>&& rows)
{
    // Rows come in batches: they join the results, the page bar counts them and the page shown
    // fills up while it has room.
    for (auto& r : rows) {
        // The limit is tested for each row, so a batch that crosses it is cut off exactly there
        // and the rest is dropped.
        if (found_.size() >= kMaxSearchRows)
            break;
        found_.push_back(std::move(r));
    }
    if (SelectedKind() == TNodeKind::Search) {
        const TResultPage page = ResultPage(found_.size(), cbPageSize->currentText().toInt(), pageIndex_);
        // Fills up only the page on screen, and only if it has grown. With 20 a page and 12 rows
        // shown, a batch that brings found_ to 30 makes the count 20: hits 12 to 19 are copied,
        // and ShowRows(12) adds just these. Once the page is full, later batches change the page
        // bar alone.
        if (page.PageIndex == pageIndex_ && page.From == pageFrom_ && page.Count > rows_.size()) {
            const size_t from = rows_.size();
            for (size_t i = page.From + from; i < page.From + page.Count; ++i)
                rows_.emplace_back(found_[i]);
            ShowRows(from);
        }
        pager_ = PagerFor(int32_t(std::min<size_t>(found_.size(), INT32_MAX)), page.PageCount, std::max(1, pageIndex_),
            Text("StrLblPages"));
        ShowPager();
    }
    if (found_.size() >= kMaxSearchRows && search_) {
        platform::Log(platform::LogLevel::Warning, "manager", "search stopped at " + std::to_string(kMaxSearchRows) + " rows");
        // Only cancelled, not reset: this runs inside the search's own event, and destroying the
        // object here would pull it from under its caller.
        search_->Cancel();
    }
}

// Also called when no search was running, since NodeChanged and Refresh pass through CancelSearch
// each time, so it must stay harmless when repeated.
void TMessagesManagerForm::SearchEnded()
{
    ProcessingForm->hide();
    btSearch->setEnabled(true);
}

// Stops the search and destroys it, keeping the hits in found_. Not to be called from the search's
// own handlers, because it deletes the object that is calling them.
void TMessagesManagerForm::CancelSearch()
{
    if (search_ && search_->Running())
        platform::Log(platform::LogLevel::Info, "manager", "search cancelled: " + std::to_string(rows_.size()) + " rows");
    if (search_)
        search_->Cancel();
    search_.reset();
    // Called by hand, since a destroyed search can no longer report its end through OnFinished.
    SearchEnded();
}

// ---- the unit's functions ----

TMessagesManagerForm* MessagesManagerForm() { return g_manager; }

TMessagesManagerForm* ShowMessagesManager()
{
    // Size and place are set only for a new window; a manager already open keeps what the user
    // gave it and is just brought forward.
    if (!g_manager) {
        g_manager = new TMessagesManagerForm();
        const QRect area = MessageWindowsWorkArea();
        // 95 percent of the work area, rounded: 1024 by 768 gives 973 by 730. The form's minimum
        // of 700 by 400 still holds on a smaller area.
        const QSize size(qRound(area.width() * 0.95), qRound(area.height() * 0.95));
        g_manager->resize(size);
        g_manager->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    g_manager->show();
    g_manager->raise();
    g_manager->activateWindow();
    return g_manager;
}

} // namespace talvane::windows
