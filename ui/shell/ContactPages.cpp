/*
 * Builds and runs the contacts pane: a keyword box and tool buttons above a navigator whose groups
 * hold contact lists or one contact tree. Two parallel records tie it together: navPages_ names
 * the page behind each navigator group by position, and lists_ maps a page to its list view, while
 * the tree is kept apart in tree_. Rebuilding drops the custom group pages, makes them again and
 * fills either the lists or the tree from the client's contacts. A tree fills through orgBuild_,
 * in timed steps driven by the event loop, and FinishOrganisationTree ends the build and calls
 * whatever waited for it. A discarded tree's contents are freed in timed slices too, which stand
 * still while a build runs.
 */
#include "ui/shell/ContactPagesParts.h"

namespace talvane::shell {

// The order in the body matters. Texts are loaded before any caption or hint is read from them,
// results_ exists before filter_ takes a reference to it, and the fixed pages stand before
// ListView() is asked for their views and before RefreshGroupCounters() reads teams_.
TContactPages::TContactPages(TTalvaneClient& client, QWidget* parent, std::string programFolder)
    : QWidget(parent),
      client_(client),
      contacts_(client),
      folder_(programFolder.empty() ? UIProgramFolder() : std::move(programFolder)),
      alive_(std::make_shared<bool>(true)),
      moves_(contacts_, Groups)
{
    setObjectName(QStringLiteral("pnlContacters"));
    bool loaded = false;
    const std::shared_ptr<const platform::IniFile> language = platform::SharedIniFile(folder_ + "Languages/CHT.ini", &loaded);
    if (loaded)
        Texts.Load(*language);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* filterRow = new QHBoxLayout;
    edFilterKeyword_ = new QLineEdit(this);
    edFilterKeyword_->setObjectName(QStringLiteral("edFilterKeyword"));
    edFilterKeyword_->setText(Q(Text("StrFilterKeyword")));
    // The placeholder reads from its start in a narrow box.
    edFilterKeyword_->setCursorPosition(0);
    edFilterKeyword_->setStyleSheet(QStringLiteral("color: #808080"));
    edFilterKeyword_->installEventFilter(this);
    // Focus comes to the box by a click, not with the window, so its placeholder stays.
    edFilterKeyword_->setFocusPolicy(Qt::ClickFocus);
    spbCancelFilter_ = new QToolButton(this);
    spbCancelFilter_->setObjectName(QStringLiteral("spbCancelFilter"));
    spbCancelFilter_->setText(QStringLiteral("×"));
    spbCancelFilter_->setAutoRaise(true);
    spbContacterViewStyle_ = new QToolButton(this);
    spbContacterViewStyle_->setObjectName(QStringLiteral("spbContacterViewStyle"));
    spbContacterViewStyle_->setText(QStringLiteral("≡"));
    spbContacterViewStyle_->setAutoRaise(true);
    spbFindTeam_ = new QToolButton(this);
    spbFindTeam_->setObjectName(QStringLiteral("spbFindTeam"));
    spbFindTeam_->setText(QStringLiteral("+"));
    spbFindTeam_->setAutoRaise(true);
    spbSearchFriend_ = new QToolButton(this);
    spbSearchFriend_->setObjectName(QStringLiteral("spbSearchFriend"));
    spbSearchFriend_->setAutoRaise(true);
    spbCreateTeam_ = new QToolButton(this);
    spbCreateTeam_->setObjectName(QStringLiteral("spbCreateTeam"));
    spbCreateTeam_->setAutoRaise(true);
    // The strip's buttons are drawn: a picture each, their hints from the language file.
    const std::pair<QToolButton*, TStripPicture> strip[] = { { spbCancelFilter_, TStripPicture::Cancel },
        { spbContacterViewStyle_, TStripPicture::ViewStyle }, { spbFindTeam_, TStripPicture::FindTeam },
        { spbSearchFriend_, TStripPicture::SearchFriend }, { spbCreateTeam_, TStripPicture::CreateTeam } };
    for (const auto& [button, picture] : strip) {
        button->setIcon(StripIcon(picture));
        button->setIconSize(QSize(14, 14));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFixedSize(22, 22);
    }
    // The box takes the pane's width beside its cancel button, so that its hint reads whole in
    // the narrow messenger panel; the page's own buttons stand in a row under it.
    filterRow->setSpacing(2);
    filterRow->addWidget(edFilterKeyword_, 1);
    filterRow->addWidget(spbCancelFilter_);
    layout->addLayout(filterRow);
    auto* toolRow = new QHBoxLayout;
    toolRow->setSpacing(2);
    toolRow->addStretch(1);
    toolRow->addWidget(spbContacterViewStyle_);
    toolRow->addWidget(spbFindTeam_);
    toolRow->addWidget(spbSearchFriend_);
    toolRow->addWidget(spbCreateTeam_);
    layout->addLayout(toolRow);
    nav_ = new TTalvaneNavigater(this);
    nav_->setObjectName(QStringLiteral("navForContacters"));
    layout->addWidget(nav_, 1);

    results_ = std::make_unique<TSearchResults>(*this);
    // filterStepPending_ folds requests together: while it is set a further request returns at
    // once, so several requests before the step runs queue a single StepFilter().
    filter_ = std::make_unique<TContactFilter>(contacts_, *results_, [this] {
        if (filterStepPending_)
            return;
        filterStepPending_ = true;
        ui::AfterDueTimers(this, [this] { StepFilter(); });
    });
    filter_->OnFilterMode = [this](bool on) { SetFilterMode(on); };
    // Connected after the hint text was put in above, so that first setText() does not reach the
    // filter. The hint is passed along with the text so that the filter can tell it from a typed
    // keyword.
    connect(edFilterKeyword_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->TextChanged(S(text), Text("StrFilterKeyword"));
    });
    // Cancelling has no path of its own into the filter: putting the hint back changes the text,
    // and textChanged carries that to filter_ like any typing.
    connect(spbCancelFilter_, &QToolButton::clicked, this, [this] {
        edFilterKeyword_->setText(Q(Text("StrFilterKeyword")));
        edFilterKeyword_->setCursorPosition(0);
        nav_->setFocus();
    });

    // The pages every session has; custom groups are inserted after the first.
    nav_->BeginUpdate();
    // The order here is the order on screen. Friends must stay first: RebuildViews() and
    // BuildOrganisationTree() swap navPages_[0] between the friends' list and the tree, and custom
    // groups go in from index 1.
    const TContactPage fixed[] = { TContactPage::Fixed(TPageKind::Friends), TContactPage::Fixed(TPageKind::Strangers),
        TContactPage::Fixed(TPageKind::Blacklists), TContactPage::Fixed(TPageKind::Teams),
        TContactPage::Fixed(TPageKind::Latests), TContactPage::Fixed(TPageKind::Search) };
    for (const TContactPage& page : fixed) {
        // Passing the current size appends, so the new group gets the same index in the navigator
        // and in navPages_.
        int index = InsertGroup(static_cast<int>(navPages_.size()), page);
        CreateContactListView(nav_->Groups().PageWidget(index), page);
    }
    // These pointers are kept for the life of the pane. Rebuilding frees the views of custom
    // groups only, and friends_ is merely hidden while the tree takes its place.
    friends_ = ListView(TContactPage::Fixed(TPageKind::Friends));
    search_ = ListView(TContactPage::Fixed(TPageKind::Search));
    teams_ = ListView(TContactPage::Fixed(TPageKind::Teams));
    latests_ = ListView(TContactPage::Fixed(TPageKind::Latests));
    nav_->Groups().Bar(GroupIndex(TContactPage::Fixed(TPageKind::Search)))->SetGroupVisible(false);
    nav_->EndUpdate();
    nav_->SetActiveGroupIndex(0);

    BuildMenus();
    connect(spbContacterViewStyle_, &QToolButton::clicked, this, [this] {
        RefreshViewStyleActions();
        ppContacterViewStyle_->popup(spbContacterViewStyle_->mapToGlobal(QPoint(0, spbContacterViewStyle_->height() + 1)));
    });
    connect(spbFindTeam_, &QToolButton::clicked, this, [this] { Call(Windows.ShowSearchTeam, "ShowSearchTeam"); });
    connect(spbSearchFriend_, &QToolButton::clicked, this, [this] { Call(Windows.ShowSearchUsers, "ShowSearchUsers"); });
    connect(spbCreateTeam_, &QToolButton::clicked, this, [this] { Call(Windows.ShowCreateTeam, "ShowCreateTeam"); });
    BindClient();
    RefreshGroupCounters();
}

TContactPages::~TContactPages()
{
    // Dropped before the members and child widgets go, so a weak_ptr to it reads as expired from
    // here on, provided nobody holds a shared copy.
    alive_.reset();
}

std::string TContactPages::Text(const char* key) const { return Texts.Get(key); }

// ---------------------------------------------------------------------------------------
// Pictures and views
// ---------------------------------------------------------------------------------------

std::vector<QImage> TContactPages::BuildContactImageList(const std::string& folder)
{
    // Callers pick pictures by position, so the order is fixed: 0 grey head, 1 head, 2 head with
    // the leave mark, 3 open folder, 4 closed folder, 5 team, 6 system message, 7 search, 8 SMS. A
    // missing file never shortens the list.
    std::vector<QImage> list;
    // Holds the last picture that loaded and serves as the fallback for the next one, starting as
    // plain white. If Team.bmp is missing, for example, entry 5 repeats the closed folder of entry
    // 4.
    QImage bitmap(16, 16, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    auto load = [&](const char* relative) {
        QImage img(Q(folder + relative));
        if (!img.isNull())
            bitmap = img.convertToFormat(QImage::Format_RGB32).scaled(16, 16);
        return bitmap;
    };
    QImage grey = load("Images/Small/DefaultHeadImage_16.bmp");
    ConvertBitmapToGray(grey);
    list.push_back(grey);
    list.push_back(load("Images/Small/DefaultHeadImage_16.bmp"));
    QImage away = load("Images/Small/DefaultHeadImage_16.bmp");
    QImage leave(Q(folder + "Images/Small/Leave.bmp"));
    if (!leave.isNull()) {
        // Drawn from x 0, y 8, so the mark covers the lower part of the 16 by 16 head and leaves
        // its top visible.
        QPainter p(&away);
        p.drawImage(0, 8, leave);
    }
    list.push_back(away);
    // Makes the marked head the fallback for the files that follow; without this a missing
    // OpenFolder.bmp would repeat the plain head.
    bitmap = away;
    for (const char* f : { "Images/OpenFolder.bmp", "Images/CloseFolder.bmp", "Images/Small/Team.bmp",
             "Images/SysMsg/SystemMessage.bmp", "Images/Search.bmp", "Images/Small/SMS.bmp" })
        list.push_back(load(f));
    return list;
}

void TContactPages::LoadLook(TContactViewLook& v)
{
    LoadContactViewLook(v, folder_);
}

namespace {
// Puts a view into its page and gives the page a layout without margins on first use. With no
// parent the view is left unplaced.
void Fill(QWidget* parent, QWidget* view)
{
    if (!parent)
        return;
    auto* layout = parent->layout();
    if (!layout) {
        layout = new QVBoxLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(view);
}
} // namespace

// Makes the list view of one page, sets it up from the current settings and records it in lists_.
// The returned index holds only until FreeListView() erases an entry, so look views up with
// ListView() instead. The caller must see to it that the page has no view yet, since a second
// entry would never be found by that lookup.
int TContactPages::CreateContactListView(QWidget* parent, const TContactPage& page)
{
    auto* v = new TTalvaneContacterListView(parent);
    try {
        LoadLook(*v);
        // A team's row shows the team picture where a person's shows the default head.
        const bool teams = page.Kind == TPageKind::Teams;
        v->DefaultPictureBig = LoadPicture(folder_, teams ? "Images/Small/Team_48.bmp" : "Images/Small/DefaultHeadImage_48.bmp");
        v->DefaultPictureMiddle = LoadPicture(folder_, teams ? "Images/Small/Team_24.bmp" : "Images/Small/DefaultHeadImage_24.bmp");
        v->DefaultPictureSmall = LoadPicture(folder_, teams ? "Images/Small/Team.bmp" : "Images/Small/DefaultHeadImage_16.bmp");
    } catch (...) {
        // The view is not in lists_ yet, so nothing else would take it away from the page at this
        // point.
        delete v;
        throw;      // the caller's; only the half-made view goes
    }
    Fill(parent, v);
    // The settings are plain numbers, so they are brought into range before the cast to the enum.
    v->SetStyle(static_cast<TTalvaneContacterListItemStyle>(ClampListStyle(Settings.LVStyle)));
    v->SetCaptionStyle(static_cast<TTalvaneContacterListItemCaptionStyle>(ClampCaptionStyle(Settings.LVCaptionStyle)));
    v->ApplySkinColor(Settings.UIMainColor);
    // A view made during RebuildViews() starts without flashing because filling_ is set, so
    // filling it does not look like people coming online. The Restore guard there turns flashing
    // on again by the same rule about page kinds.
    v->FlashCaptionOnOnline = !filling_ && Settings.FlashCaptionOnOnline && page.Kind != TPageKind::Strangers
        && page.Kind != TPageKind::Blacklists && page.Kind != TPageKind::Latests;
    BindView(v);
    lists_.push_back({ page, v });
    return static_cast<int>(lists_.size()) - 1;
}

// Makes the contact tree and stores it in tree_, overwriting the pointer. Callers must have no
// tree at that moment: RebuildViews() calls FreeTree() first and BuildOrganisationTree() comes
// here only when tree_ is null.
int TContactPages::CreateContactTreeView(QWidget* parent, const TContactPage& page)
{
    auto* t = new TTalvaneContacterTreeView(parent);
    try {
        LoadLook(*t);
        t->DefaultPicture = LoadPicture(folder_, "Images/Small/DefaultHeadImage_16.bmp");
        t->BranchExpandedPicture = LoadPicture(folder_, "Images/OpenFolder.bmp");
        t->BranchCollapsedPicture = LoadPicture(folder_, "Images/CloseFolder.bmp");
        t->BranchClosedButtonPicture = LoadPicture(folder_, "Images/ClosedButton.bmp");
        t->BranchOpenedButtonPicture = LoadPicture(folder_, "Images/OpenedButton.bmp");
    } catch (...) {
        delete t;
        throw;      // the caller's; only the half-made tree goes
    }
    Fill(parent, t);
    // The tree shows small head images or none.
    t->Style = Settings.LVStyle == lsNoHeadImage ? lsNoHeadImage : lsSmallHeadImage;
    t->SetCaptionStyle(static_cast<TTalvaneContacterListItemCaptionStyle>(ClampCaptionStyle(Settings.LVCaptionStyle)));
    t->ApplySkinColor(Settings.UIMainColor);
    t->FlashCaptionOnOnline = !filling_ && Settings.FlashCaptionOnOnline;
    BindView(t);
    (void)page;   // one tree: the contact tree
    tree_ = t;
    return 0;
}

// Null means the page has no list. That is the normal answer for MyContacters, whose tree is not
// recorded in lists_.
TTalvaneContacterListView* TContactPages::ListView(const TContactPage& page) const
{
    for (const ListEntry& e : lists_)
        if (e.Page == page)
            return e.View;
    return nullptr;
}

std::vector<TContactPage> TContactPages::ListPages() const
{
    std::vector<TContactPage> pages;
    for (const ListEntry& e : lists_)
        pages.push_back(e.Page);
    return pages;
}

// Inserts at the same place in the navigator and in navPages_, which must stay parallel because
// GroupIndex() and PageAt() translate between them. The index is clamped, so 9 with six pages
// appends at 6; use the returned value, not the one passed in.
int TContactPages::InsertGroup(int index, const TContactPage& page)
{
    index = std::clamp(index, 0, static_cast<int>(navPages_.size()));
    nav_->Groups().Insert(index, Q(PageName(page)));
    navPages_.insert(navPages_.begin() + index, page);
    return index;
}

void TContactPages::DeleteGroup(const TContactPage& page)
{
    int i = GroupIndex(page);
    if (i < 0)
        return;
    nav_->Groups().Delete(i);
    navPages_.erase(navPages_.begin() + i);
}

// Meant for custom group pages. friends_, search_, teams_ and latests_ are not reset here, so
// freeing one of those pages would leave its pointer dangling. The loop returns right after
// erase() because the iterator is no longer valid.
void TContactPages::FreeListView(const TContactPage& page)
{
    for (auto it = lists_.begin(); it != lists_.end(); ++it)
        if (it->Page == page) {
            it->View->Items().Clear();
            delete it->View;
            lists_.erase(it);
            return;
        }
}

// Lets go of the tree without freeing its contents in this turn: TakeAll() hands them to
// treeRemains_, and a timer frees them slice by slice. tree_ is null on return, so a new tree can
// be made straight away.
void TContactPages::FreeTree()
{
    if (!tree_)
        return;
    // A build under way goes with its tree (what waited for its end is not called).
    orgBuild_.reset();
    // A failure here is logged and goes no further, so the view is still hidden and deleted and
    // tree_ is still cleared.
    try {
        treeRemains_.push_back(tree_->TakeAll());
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "contacts", "clearing the contact tree");
    }
    // The emptied view's widgets go on a later turn, not in the one that brings a new list.
    tree_->hide();
    tree_->deleteLater();
    tree_ = nullptr;
    if (!remainsStep_) {
        remainsStep_ = new QTimer(this);
        remainsStep_->setSingleShot(true);
        remainsStep_->setInterval(0);
        connect(remainsStep_, &QTimer::timeout, this, [this] {
            // A tree being filled has the turns to itself: a slice of freeing beside each of
            // its steps doubled the turn. Its end starts the freeing again.
            if (orgBuild_)
                return;
            // One slice frees for about OrganisationStepMs. A remainder leaves the queue once
            // FreeFor() reports it done; if that used up the time, the next one waits for another
            // turn. The timer is single-shot and is armed again only while something is left.
            QElapsedTimer clock;
            clock.start();
            auto due = [&] { return clock.elapsed() >= OrganisationStepMs; };
            while (!treeRemains_.empty() && treeRemains_.front()->FreeFor(due)) {
                treeRemains_.erase(treeRemains_.begin());
                if (due())
                    break;
            }
            if (!treeRemains_.empty())
                remainsStep_->start();
        });
    }
    remainsStep_->start();
}

int TContactPages::GroupIndex(const TContactPage& page) const
{
    for (size_t i = 0; i < navPages_.size(); ++i)
        if (navPages_[i] == page)
            return static_cast<int>(i);
    return -1;
}

// The navigator's active index can be -1, as RebuildViews() sets it while it works, so an index
// out of range gives an empty result and is not an error.
std::optional<TContactPage> TContactPages::PageAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(navPages_.size()))
        return std::nullopt;
    return navPages_[index];
}

// A page kind without a caption key, null or empty, passes an empty caption on, and
// contacts::PageName() makes the name from the page itself.
std::string TContactPages::PageName(const TContactPage& page) const
{
    const char* key = PageCaptionKey(page.Kind);
    return contacts::PageName(page, key && *key ? Text(key) : std::string());
}

QString TContactPages::GroupCaption(const TContactPage& page) const
{
    int i = GroupIndex(page);
    return i < 0 ? QString() : nav_->Groups().Bar(i)->GroupCaption();
}

bool TContactPages::GroupShown(const TContactPage& page) const
{
    int i = GroupIndex(page);
    return i >= 0 && nav_->Groups().Bar(i)->GroupVisible();
}

void TContactPages::ActivatePage(const TContactPage& page)
{
    int i = GroupIndex(page);
    if (i >= 0)
        nav_->SetActiveGroupIndex(i);
}

// With no active group, as in the middle of a rebuild, the answer is Friends.
TContactPage TContactPages::ActivePage() const
{
    if (auto p = PageAt(nav_->ActiveGroupIndex()))
        return *p;
    return TContactPage::Fixed(TPageKind::Friends);
}

QWidget* TContactPages::PageWidget(const TContactPage& page) const
{
    return nav_->Groups().PageWidget(GroupIndex(page));
}

// ---------------------------------------------------------------------------------------
// Users and rows
// ---------------------------------------------------------------------------------------

TTalvaneUser* TContactPages::UserOf(const QString& login) const
{
    // The order decides which record wins when a login is in several lists: friends, then
    // blacklist, then strangers, then temporary users. Someone who is both a friend and a stranger
    // gives the friend's record.
    std::string l = S(login);
    if (TTalvaneUser* u = client_.Contacts().Friends().Find(l))
        return u;
    if (TTalvaneUser* u = client_.Contacts().Blacklists().Find(l))
        return u;
    if (TTalvaneUser* u = client_.Contacts().Strangers().Find(l))
        return u;
    return client_.Contacts().TemporaryUsers().Find(l);
}

bool TContactPages::IsOwn(const std::string& login) const { return SameLogin(login, client_.Session().LoginName()); }

namespace {
// Shared by list rows and tree people, which offer the same fields. The name and the login state
// are left to the two callers.
template <class Row>
void FillRow(Row* row, TTalvaneUser& user, const TMainFormTexts& texts)
{
    row->HasCamera = user.HasCamera;
    row->SetWatchword(Q(user.Watchword));
    row->LeaveMessage = Q(user.LeaveMessage);
    row->HasTelephone = false;
    row->HasEmail = false;
    row->HasSMS = false;
    row->SetHasMobilePhone(false);
    row->HeadImageHint = Q(texts.Get("StrClickShowInfo"));
    row->CameraHint = Q(texts.Get("StrDBClickTalk"));
    // The number from the remark goes before the user's own. Both are trimmed, so a remark of
    // blanks counts as none and the user's number is used.
    std::string phone = TrimText(user.RemarkMobile);
    if (phone.empty())
        phone = TrimText(user.Mobile.str());
    row->SMSHint = Q(phone);
    row->EmailHint = Q(TrimText(user.Email.str()));
    // This flag follows MemberKind, not a phone number: it is set for kind 1 alone, and the hint
    // below belongs to that meaning.
    row->HasTelephone = user.MemberKind == 1;
    row->TelephoneHint = QStringLiteral("查看对方会员资料");
    row->MobilePhoneHint = QStringLiteral("点击查看对方互动信息");
    row->SetHeadImagePicture(ReadHeadPicture(user.GetHeadImageFileName()));
    // A bare pointer to the client's record: the row does not own the user, so the record must
    // outlive the row or the row must be updated before Data is used again.
    row->Data = &user;
}
} // namespace

// Pass refresh as false when filling many rows. With true each call also recomputes the captions
// of all pages, which is wasted work until the last row is in.
void TContactPages::UpdateContactListItem(TTalvaneContacterListItem* item, TTalvaneUser& user, bool refresh)
{
    if (!item)
        return;
    FillRow(item, user, Texts);
    item->SetDisplayName(Q(user.GetShowName()));
    item->SetLoginState(PresenceOf(user.LoginState));
    if (refresh) {
        item->InvalidateItem();
        RefreshGroupCounters();
    }
}

// Unlike the list version, refresh redraws just this person and leaves the page counters alone;
// callers that change who is online must refresh those themselves.
void TContactPages::UpdateContactTreeItem(TTalvaneEmployee* person, TTalvaneUser& user, bool refresh)
{
    if (!person)
        return;
    FillRow(person, user, Texts);
    person->SetDisplayName(Q(user.GetShowName()));
    person->SetLoginState(PresenceOf(user.LoginState));
    if (refresh)
        person->UpdateItem();
}

// An existing row is left as it is. A login without a known user still gets a row, showing nothing
// but what Add() made from the login.
void TContactPages::AddRowFor(TTalvaneContacterListView* view, const std::string& login)
{
    if (!view || view->Items().IndexOf(Q(login)) >= 0)
        return;
    auto* item = view->Items().Add(Q(login));
    if (TTalvaneUser* u = UserOf(Q(login)))
        UpdateContactListItem(item, *u, true);
}

// More than a lookup: when FindUserPage() asks for it, a missing row is added to the view found.
// That row is bare, so the caller has to fill it, as RebuildViews() does. Use ShownRowOf() where
// nothing may change.
TTalvaneContacterListView* TContactPages::FindUserListView(const std::string& login, bool groupsOnly)
{
    TUserLists lists;
    lists.Friend = client_.Contacts().Friends().Contains(login);
    lists.Blacklisted = client_.Contacts().Blacklists().Contains(login);
    lists.Stranger = client_.Contacts().Strangers().Contains(login);
    std::optional<std::string> firstGroup;
    if (Settings.ShowGroup) {
        // Only the first group holding the login is considered, and only while groups are shown.
        // The callback below tells FindUserPage() whether a group has a list view at the moment.
        int g = Groups.FirstGroupOf(login);
        if (g >= 0)
            firstGroup = Groups[g].Name;
    }
    TFoundPage found = FindUserPage(lists, groupsOnly, Settings.ShowGroup, firstGroup,
        [this](const std::string& name) { return ListView(TContactPage::CustomGroup(name)) != nullptr; });
    if (!found.Page)
        return nullptr;
    TTalvaneContacterListView* view = ListView(*found.Page);
    if (view && found.AddRow && view->Items().IndexOf(Q(login)) < 0)
        view->Items().Add(Q(login));
    return view;
}

// Finds the row that stands for a login without adding one. The tree is asked first, then the list
// page chosen by the same rules as in FindUserListView(); null means the person has no row there.
const ui::TTalvaneContact* TContactPages::ShownRowOf(const std::string& login) const
{
    const QString key = Q(login);
    if (tree_)
        if (const ui::TTalvaneContact* person = tree_->FindEmployee(key))
            return person;
    TUserLists lists;
    lists.Friend = client_.Contacts().Friends().Contains(login);
    lists.Blacklisted = client_.Contacts().Blacklists().Contains(login);
    lists.Stranger = client_.Contacts().Strangers().Contains(login);
    std::optional<std::string> firstGroup;
    if (Settings.ShowGroup) {
        int g = Groups.FirstGroupOf(login);
        if (g >= 0)
            firstGroup = Groups[g].Name;
    }
    TFoundPage found = FindUserPage(lists, false, Settings.ShowGroup, firstGroup,
        [this](const std::string& name) { return ListView(TContactPage::CustomGroup(name)) != nullptr; });
    TTalvaneContacterListView* view = found.Page ? ListView(*found.Page) : nullptr;
    if (!view)
        return nullptr;
    const int at = view->Items().IndexOf(key);
    return at >= 0 ? view->Items()[at] : nullptr;
}

// Builds each caption afresh from the page's name, so it can be called at any time and in any
// number. Teams show a count, the tree and counted lists show online and total, and a page without
// a view, or one not counted while filtering, falls back to its plain name.
void TContactPages::RefreshGroupCounters()
{
    for (size_t i = 0; i < navPages_.size(); ++i) {
        const TContactPage& page = navPages_[i];
        std::string name = PageName(page);
        std::string caption = name;
        if (page.Kind == TPageKind::Teams) {
            caption = TeamsCaption(name, teams_->Items().Count());
        } else if (page.Kind == TPageKind::MyContacters) {
            if (tree_)
                caption = CounterCaption(name, tree_->OnlineNumeric(), tree_->GetEmployeeCount());
        } else if (TTalvaneContacterListView* v = ListView(page)) {
            if (PageCounted(page.Kind, Filtering()))
                caption = CounterCaption(name, v->OnlineNumeric(), v->Items().Count());
        }
        nav_->Groups().Put(static_cast<int>(i), Q(caption));
    }
}

// Sets every list alike, strangers and blacklist included. It serves to silence them all; to
// switch flashing on by page kind, SetFlashOnOnline() has to follow.
void TContactPages::SetViewsFlashCaption(bool value)
{
    for (const ListEntry& e : lists_)
        e.View->FlashCaptionOnOnline = value;
    // A tree being filled takes its setting at the end.
    if (tree_ && !orgBuild_)
        tree_->FlashCaptionOnOnline = value;
}

void TContactPages::SetFlashOnOnline(bool value)
{
    for (const ListEntry& e : lists_)
        e.View->FlashCaptionOnOnline = value && e.Page.Kind != TPageKind::Strangers
            && e.Page.Kind != TPageKind::Blacklists && e.Page.Kind != TPageKind::Latests;
    if (tree_ && !orgBuild_) {
        tree_->FlashCaptionOnOnline = value;
        tree_->RefreshView();
    }
}

void TContactPages::PrepareTree(TTalvaneContacterTreeView* tree)
{
    tree->PrepareTreeView();
}

// ---------------------------------------------------------------------------------------
// Rebuilding the pages
// ---------------------------------------------------------------------------------------

void TContactPages::RebuildContactViews(std::function<void()> then)
{
    // If the friends' tree was filled in its first step, orgBuild_ is already empty here and the
    // callback runs at once. If it is still filling, the callback joins those called at its end.
    // An organisation build does not hold the callback back.
    RebuildViews();
    if (!then)
        return;
    if (orgBuild_ && orgBuild_->Friends)
        orgBuild_->Then.push_back(std::move(then));
    else
        then();
}

void TContactPages::RebuildViews()
{
    const bool enterprise = contacts_.Enterprise();
    const bool treeStyle = Settings.ShowTree;
    // Undoes the quiet state on every way out of the rebuild, the early returns and exceptions
    // included. SetFlashOnOnline() comes second because SetViewsFlashCaption() also switches on
    // the strangers, blacklist and latest pages, which it then switches off again.
    struct Restore {
        TContactPages& p;
        ~Restore()
        {
            p.filling_ = false;
            QApplication::restoreOverrideCursor();
            p.nav_->EndUpdate();
            p.SetViewsFlashCaption(p.Settings.FlashCaptionOnOnline);
            p.SetFlashOnOnline(p.Settings.FlashCaptionOnOnline);
            // While a keyword is typed the filter's page stays the one open.
            if (p.Filtering())
                p.ActivatePage(TContactPage::Fixed(TPageKind::Search));
            else
                p.nav_->SetActiveGroupIndex(0);
            p.setUpdatesEnabled(true);
            p.RefreshGroupCounters();
        }
    };
    // With an enterprise login the friends' list and the tree are not refilled here, only the
    // custom groups are, so the rows are kept.
    if (!enterprise)
        friends_->Items().Clear();
    setUpdatesEnabled(false);
    nav_->SetActiveGroupIndex(-1);
    nav_->BeginUpdate();
    SetViewsFlashCaption(false);
    filling_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Restore restore { *this };

    // Every custom group page goes; its rows' users return to the friends.
    std::vector<TContactPage> groupPages;
    // The pages are collected first because FreeListView() erases from lists_, which would break a
    // loop running over it.
    for (const ListEntry& e : lists_)
        if (e.Page.IsGroup())
            groupPages.push_back(e.Page);
    for (const TContactPage& page : groupPages) {
        TTalvaneContacterListView* v = ListView(page);
        if (!enterprise && !treeStyle)
            for (int i = 0; i < v->Items().Count(); ++i)
                AddRowFor(friends_, S(v->Items().Get(i)));
        FreeListView(page);
        DeleteGroup(page);
    }

    if (Settings.ShowGroup && !treeStyle) {
        for (size_t i = 0; i < Groups.Count(); ++i) {
            TContactPage page = TContactPage::CustomGroup(Groups[i].Name);
            if (!ListView(page)) {
                // Group 0 goes to index 1, right behind the first page, and the rest follow in the
                // order of Groups.
                int index = InsertGroup(static_cast<int>(i) + 1, page);
                CreateContactListView(nav_->Groups().PageWidget(index), page);
            }
            TTalvaneContacterListView* gv = ListView(page);
            // In the plain lists a member moves out of friends_, so the first group takes the
            // person: for someone in groups 0 and 1, group 0 deletes the friends' row, group 1
            // then finds row -1, user stays null and nothing is added. With an enterprise login
            // people are looked up in the tree and not moved, so they can show in several groups.
            for (const std::string& member : Groups[i].Members) {
                TTalvaneUser* user = nullptr;
                if (enterprise) {
                    if (tree_)
                        if (TTalvaneEmployee* person = tree_->FindEmployee(Q(member)))
                            user = UserOf(person->LoginName());
                } else {
                    int row = friends_->Items().IndexOf(Q(member));
                    if (row >= 0) {
                        // The user is read before the delete, since the row number means another
                        // person afterwards.
                        user = UserOf(friends_->Items().Get(row));
                        friends_->Items().Delete(row);
                    }
                }
                if (user && gv->Items().IndexOf(Q(user->LoginName)) < 0)
                    UpdateContactListItem(gv->Items().Add(Q(user->LoginName)), *user, false);
            }
        }
    }
    if (enterprise)
        return;

    if (!treeStyle) {
        // Goes through the friends from last to first; testing before the decrement keeps the
        // unsigned index from wrapping when the list is empty. FindUserListView() adds rows that
        // are still missing, so friends not moved above get theirs here.
        for (size_t i = client_.Contacts().Friends().Count(); i-- > 0;) {
            TTalvaneUser* user = client_.Contacts().Friends().At(i);
            if (IsOwn(user->LoginName))
                continue;
            if (TTalvaneContacterListView* v = FindUserListView(user->LoginName, false)) {
                int row = v->Items().IndexOf(Q(user->LoginName));
                if (row >= 0)
                    UpdateContactListItem(v->Items()[row], *user, false);
            }
        }
    }
    // What waited for a friends' tree being filled waits for the new one.
    std::vector<std::function<void()>> waiting;
    // Has to come before FreeTree(), which destroys orgBuild_ together with its callbacks.
    if (orgBuild_ && orgBuild_->Friends)
        waiting = std::move(orgBuild_->Then);
    FreeTree();
    if (!treeStyle) {
        for (auto& then : waiting)
            then();
        // The navigator group itself stays; only its meaning changes. Its caption follows when the
        // Restore guard refreshes the counters.
        navPages_[0] = TContactPage::Fixed(TPageKind::Friends);
        friends_->show();
        return;
    }
    navPages_[0] = TContactPage::Fixed(TPageKind::MyContacters);
    friends_->hide();
    CreateContactTreeView(nav_->Groups().PageWidget(0), TContactPage::Fixed(TPageKind::MyContacters));
    PrepareTree(tree_);
    tree_->AdjustPosition = true;
    tree_->ShowLine = false;
    tree_->ShowBranchImage = false;
    // BeginUpdate() and the disabled updates stay in force across all steps of the build, until
    // FinishOrganisationTree() ends both.
    tree_->BeginUpdate();
    tree_->setUpdatesEnabled(false);
    tree_->FlashCaptionOnOnline = false;
    auto branch = std::make_unique<TTalvaneBranch>(Q(Text("LVFriends")));
    branch->ID = Q(FriendsBranchID());
    tree_->AddBranch(std::move(branch));
    // A friend of several groups ends under the last of them; one of none under the friends.
    // Only the groups' members are mapped: a map of every friend took tens of milliseconds.
    std::unordered_map<std::string, std::string> groupOf;
    if (Settings.ShowGroup) {
        for (const TCustomGroup& g : Groups.All()) {
            auto b = std::make_unique<TTalvaneBranch>(Q(g.Name));
            b->ID = Q(GroupBranchID(g.Name));
            tree_->AddBranch(std::move(b));
            for (const std::string& member : g.Members) {
                TTalvaneUser* user = client_.Contacts().Friends().Find(member);
                // Keyed by the login in the user's own record, not by the spelling in the group,
                // because StepOrganisationTree() looks it up by that record.
                if (user && !IsOwn(member))
                    groupOf[user->LoginName] = GroupBranchID(g.Name);
            }
        }
    }
    // Tens of thousands of friends fill in steps on the event loop; the first step runs now,
    // so that a list of usual size is there when this returns. A large one starts on the next
    // turn: this one already holds the list's arrival and the old tree's hand-over.
    orgBuild_ = std::make_unique<TOrgBuild>();
    TOrgBuild& b = *orgBuild_;
    b.Generation = ++orgGeneration_;
    b.Friends = true;
    b.Then = std::move(waiting);
    // The branches were all added above, so the step must not arrange them again.
    b.Arranged = true;
    b.FriendGroups = std::move(groupOf);
    OrganisationSteps = 0;
    LongestOrganisationStepMs = 0;
    if (client_.Contacts().Friends().Count() > kFillNowLimit)
        ScheduleOrganisationStep();
    else
        StepOrganisationTree();
}

// The organisation tree fills on the event loop in steps of about OrganisationStepMs each, so
// that tens of thousands of people never hold the UI thread in one go: the branches first, then
// the people, read from the friend list as it is at each step.


void TContactPages::BuildOrganisationTree(bool expandToMe, std::function<void()> then)
{
    // Starts or restarts the filling of the organisation tree. Nothing is placed in this call; the
    // first step comes from the timer, and the callback runs when the tree is finished.
    if (!tree_) {
        navPages_[0] = TContactPage::Fixed(TPageKind::MyContacters);
        friends_->hide();
        CreateContactTreeView(nav_->Groups().PageWidget(0), TContactPage::Fixed(TPageKind::MyContacters));
    }
    // Done for a fresh build only. FinishOrganisationTree() ends one BeginUpdate(), so a restart
    // must not open a second one.
    if (!orgBuild_) {
        PrepareTree(tree_);
        // Filling is no one coming online: no caption flashes meanwhile.
        tree_->FlashCaptionOnOnline = false;
        tree_->BeginUpdate();
        tree_->setUpdatesEnabled(false);
        orgBuild_ = std::make_unique<TOrgBuild>();
        OrganisationSteps = 0;
        LongestOrganisationStepMs = 0;
    }
    // A build asked for while one runs starts its lists over and keeps what waits for the end.
    TOrgBuild& b = *orgBuild_;
    b.Generation = ++orgGeneration_;
    b.Friends = false;
    b.FriendGroups.clear();
    // Sticky over restarts: once a caller has asked to see the own entry, a later request without
    // it does not take that back.
    b.ExpandToMe = b.ExpandToMe || expandToMe;
    if (then)
        b.Then.push_back(std::move(then));
    // IDs are kept instead of pointers because the branch list may change between steps; each step
    // finds the record again by its ID.
    b.Branches.clear();
    for (size_t i = 0; i < client_.Contacts().Branches().Count(); ++i)
        b.Branches.push_back(client_.Contacts().Branches().At(i)->ID);
    b.NextBranch = 0;
    b.Arranged = false;
    const auto& people = client_.Contacts().Friends();
    // Two walks cover the friend list. With 100 people, People reads from 99 down to 0, and Added
    // starts at 100 to pick up what was appended meanwhile, with entry 99 as the mark by which it
    // finds its place again.
    b.People = TListWalk { true, people.Count() };
    b.Added = TListWalk { false, people.Count(), true, people.Empty() ? std::string() : people.KeyAt(people.Count() - 1) };
    b.Reserved = false;
    ScheduleOrganisationStep();
}

// Runs one step on a later turn. Starting an armed timer just restarts it, so no two steps are
// pending at once. The build is checked again when the timer fires, because FreeTree() may have
// dropped it in between.
void TContactPages::ScheduleOrganisationStep()
{
    if (!orgStep_) {
        orgStep_ = new QTimer(this);
        orgStep_->setSingleShot(true);
        orgStep_->setInterval(0);
        connect(orgStep_, &QTimer::timeout, this, [this] {
            if (orgBuild_)
                StepOrganisationTree();
        });
    }
    orgStep_->start();
}

void TContactPages::DeferOrganisationStep()
{
    // Without an armed step there is nothing to put off.
    if (!orgBuild_ || !orgStep_ || !orgStep_->isActive())
        return;
    // The step's timer fell due before this work ended: left armed, it would run in the
    // same round of due timers.
    orgStep_->stop();
    ui::AfterDueTimers(this, [this] {
        // A build started over meanwhile armed a step of its own.
        if (orgBuild_ && !orgStep_->isActive())
            StepOrganisationTree();
    });
}

// Does as much of the build as fits in one time slice and returns. The phases run in order:
// branches, arranging, reserving, people, sorting, finish. What is done is remembered in
// orgBuild_, so the next call passes over it. orgBuild_ must exist on entry.
void TContactPages::StepOrganisationTree()
{
    QElapsedTimer clock;
    clock.start();
    // Counts on every return. The last step's time includes FinishOrganisationTree() and the
    // callbacks it runs, because the guard ends after that call.
    struct Measure {
        TContactPages& p;
        QElapsedTimer& clock;
        ~Measure()
        {
            ++p.OrganisationSteps;
            p.LongestOrganisationStepMs = std::max(p.LongestOrganisationStepMs, clock.nsecsElapsed() / 1e6);
        }
    } measure { *this, clock };
    TOrgBuild& b = *orgBuild_;
    // The clock is read at every 32nd item only: the test is false for done 0 to 30, looks at 31,
    // then at 63. This keeps its cost down and lets a step handle some items even when time is
    // already up.
    auto due = [&](size_t done) { return (done & 31) == 31 && clock.elapsed() >= OrganisationStepMs; };
    size_t done = 0;
    for (; b.NextBranch < b.Branches.size(); ++b.NextBranch, ++done) {
        // NextBranch has not moved on yet, so the next step starts with this same branch.
        if (due(done)) {
            ScheduleOrganisationStep();
            return;
        }
        const TTalvaneBranchInfo* info = client_.Contacts().Branches().Find(b.Branches[b.NextBranch]);
        // Passes over a branch that has gone from the client's list since the build began, and one
        // the tree already has, which is usual when a build is started over.
        if (!info || tree_->BranchItems().IndexOf(Q(info->ID)) >= 0)
            continue;
        auto branch = std::make_unique<TTalvaneBranch>(Q(info->Caption));
        branch->ID = Q(info->ID);
        branch->ParentID = Q(info->ParentID);
        tree_->AddBranch(std::move(branch));
    }
    if (!b.Arranged) {
        // Runs once, when the last branch is in and before any person is placed.
        tree_->ArrangeBranches();
        b.Arranged = true;
    }
    if (!b.Reserved) {
        // Its own step: the index's room for tens of thousands is fresh memory, some
        // milliseconds to touch.
        const size_t count = client_.Contacts().Friends().Count();
        // Sized for the people already in the tree plus the whole friend list, so it is an upper
        // bound when some of them are the same.
        tree_->ReserveEmployees(static_cast<size_t>(tree_->GetEmployeeCount()) + count);
        b.Reserved = true;
        if (count > kFillNowLimit) {
            ScheduleOrganisationStep();
            return;
        }
    }
    if (b.Friends) {
        // Anyone already in the tree is passed over, so reading part of the list twice adds nobody
        // twice.
        auto place = [&](TTalvaneUser& user) {
            if (IsOwn(user.LoginName) || tree_->FindEmployee(Q(user.LoginName)))
                return;
            auto person = std::make_unique<TTalvaneEmployee>(Q(user.LoginName));
            auto group = b.FriendGroups.find(user.LoginName);
            person->BranchID = Q(group != b.FriendGroups.end() ? group->second : FriendsBranchID());
            UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), user, false);
        };
        // StepPeople() has armed the next step already when it returns false, so returning is
        // enough.
        if (!StepPeople(b.People, due, done, place))
            return;
    } else {
        auto place = [&](TTalvaneUser& user) {
            const std::string& login = user.LoginName;
            // In the organisation the own entry is placed like the others; the friends' tree above
            // leaves it out.
            if (IsOwn(login))
                Call(Windows.RefreshOwnProfile, "RefreshOwnProfile");
            if (tree_->FindEmployee(Q(login)))
                return;
            // People without a branch in the tree are noted, not placed. emplace() keeps an entry
            // that is there, so a login already marked W from an earlier build is not turned back
            // to U and not asked for again. Once a branch is known, the erase below removes the
            // note.
            if (SameLogin(user.BranchID, "U") || tree_->BranchItems().IndexOf(Q(user.BranchID)) < 0) {
                unplaced_.emplace(login, "U");
                return;
            }
            auto person = std::make_unique<TTalvaneEmployee>(Q(login));
            person->BranchID = Q(user.BranchID);
            UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), user, false);
            unplaced_.erase(login);
        };
        // The second walk starts only after the first has reached its end in this call.
        if (!StepPeople(b.People, due, done, place) || !StepPeople(b.Added, due, done, place))
            return;
    }
    // The branches are sorted in steps as well: one sort of the whole tree at its end held
    // the thread for hundreds of milliseconds.
    if (!tree_->SortUnsortedFor([&] { return clock.elapsed() >= OrganisationStepMs; })) {
        // The next step comes in from the top again and looks at the friend list before it goes on
        // sorting, so people who arrived meanwhile are placed too.
        ScheduleOrganisationStep();
        return;
    }
    FinishOrganisationTree();
}

// Reads the friend list from where the walk stopped and hands each user to place. True means the
// end was reached; false means time was up and another step is scheduled. The list may change
// between steps, so the place is checked by login and not trusted as a number.
bool TContactPages::StepPeople(
    TListWalk& walk, const std::function<bool(size_t)>& due, size_t& done, const std::function<void(TTalvaneUser&)>& place)
{
    const auto& list = client_.Contacts().Friends();
    // The entry read last is just behind the place reached; when it is not, go on from where
    // it is now, or over the whole list when it went too (those placed already are passed).
    if (walk.Read) {
        // Going backward the last entry read sits at Next, going forward at Next - 1. Say a
        // backward walk stopped with Next at 60 and one entry was then inserted at the front: the
        // mark is now at 61, so Next becomes 61 and index 60, the former 59, is read next.
        const bool moved = walk.Backward
            ? walk.Next >= list.Count() || list.KeyAt(walk.Next) != walk.LastRead
            : walk.Next == 0 || walk.Next > list.Count() || list.KeyAt(walk.Next - 1) != walk.LastRead;
        if (moved) {
            const int at = list.IndexOf(walk.LastRead);
            if (walk.Backward)
                walk.Next = at >= 0 ? static_cast<size_t>(at) : list.Count();
            else
                walk.Next = at >= 0 ? static_cast<size_t>(at) + 1 : 0;
        }
    }
    const size_t start = walk.Next;
    // Leaves the mark for the next step, but only if this step read something; otherwise the
    // earlier mark still holds, and for a forward walk at 0 there is no entry before it to name.
    auto stop = [&] {
        if (walk.Next != start) {
            walk.Read = true;
            walk.LastRead = list.KeyAt(walk.Backward ? walk.Next : walk.Next - 1);
        }
    };
    while (walk.Backward ? walk.Next > 0 : walk.Next < list.Count()) {
        if (due(done)) {
            stop();
            ScheduleOrganisationStep();
            return false;
        }
        // Going backward, Next is one past the entry to read: 5 reads index 4 and leaves 4. Going
        // forward, 5 reads index 5 and leaves 6.
        const size_t i = walk.Backward ? walk.Next - 1 : walk.Next;
        walk.Next = walk.Backward ? i : i + 1;
        ++done;
        if (TTalvaneUser* user = list.At(i))
            place(*user);
    }
    return true;
}

void TContactPages::FinishOrganisationTree()
{
    // Taken out of the member first. From here on the tree counts as finished, so a callback that
    // asks for a new build starts a fresh one, and the list of callbacks being run stays untouched
    // in this local.
    std::unique_ptr<TOrgBuild> b = std::move(orgBuild_);
    // The freeing timer does not arm itself again during a build. It exists whenever something is
    // queued, because FreeTree() creates it after filling the queue.
    if (!treeRemains_.empty())
        remainsStep_->start();
    tree_->setUpdatesEnabled(true);
    tree_->EndUpdate();
    // Switched on after the updates have ended, so the people just filled in do not flash.
    tree_->FlashCaptionOnOnline = Settings.FlashCaptionOnOnline;
    if (b->Friends) {
        tree_->ExpandAll(true);
        tree_->ScrollToTop();
        RefreshGroupCounters();
        for (auto& then : b->Then)
            then();
        return;
    }
    // Opens the branches from the own entry up to the root. If the own login was not placed,
    // nothing is expanded and the view does not scroll.
    if (b->ExpandToMe)
        if (TTalvaneEmployee* me = tree_->FindEmployee(Q(client_.Session().LoginName()))) {
            for (TTalvaneTreeNode* n = me->Node()->Parent(); n && n != tree_->Root(); n = n->Parent())
                tree_->Expand(n, true);
            tree_->ScrollToTop();
        }
    RefreshGroupCounters();
    // Gathers the logins marked U into one request, one per line, so two of them give two lines.
    // Each mark turns to W as it is collected, which keeps the next build from asking for the same
    // people.
    std::string ask;
    for (auto& [login, mark] : unplaced_)
        if (mark == "U") {
            ask += login + "\n";
            mark = "W";
        }
    if (!TrimText(ask).empty()) {
        // A failed request is logged and not passed on, so the callbacks below still run.
        try {
            contacts_.GetBranchUsers(ask);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "contacts", std::string("branch users: ") + e.what());
        }
    }
    // Last of all, so what waited sees the finished tree and refreshed counters.
    for (auto& then : b->Then)
        then();
}

} // namespace talvane::shell
