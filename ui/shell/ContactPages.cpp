#include "ui/shell/ContactPages.h"

#include <QPointer>

#include "ui/shell/contacts/ContactPresence.h"
#include "ui/shell/contacts/ContactText.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/users/TalvaneClientUsers.h"
#include "ui/controls/AfterDueTimers.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

using namespace talvane;
using namespace talvane::ui;
using namespace talvane::contacts;

namespace talvane::shell {

namespace {

void NotBuilt(const char* what)
{
    // What the pages do by themselves logs once; what the user asked for also shows the notice.
    static constexpr std::string_view kByThemselves[] = { "RefreshOwnProfile", "SaveGroups", "SaveStyle", "QueueRequest",
        "PlaySoundFile", "ShowNotifyAlert", "ShowOnlineOfflineAlert", "ShowAddFriendRequest", "ShowJoinTeamRequest" };
    const bool asked = std::find(std::begin(kByThemselves), std::end(kByThemselves), what) == std::end(kByThemselves);
    talvane::ui::NotBuiltYet("contacts", what, asked);
}

// A client call that fails (not logged in, no right) ends the action; the message loop
// would drop it, a slot must not let it through.
void Guarded(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "contacts", std::string("action ended: ") + e.what());
    }
}

enum class TStripPicture { Cancel, ViewStyle, FindTeam, SearchFriend, CreateTeam };

// The filter strip's pictures, drawn in the strip's dark blue so they read on any colour.
QIcon StripIcon(TStripPicture picture)
{
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x1F, 0x4E, 0x8C);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    auto person = [&](QPointF at, qreal size) {
        p.setBrush(ink);
        p.drawEllipse(QRectF(at.x() - size * 0.22, at.y(), size * 0.44, size * 0.44));
        p.drawChord(QRectF(at.x() - size * 0.4, at.y() + size * 0.48, size * 0.8, size * 0.8), 0, 180 * 16);
        p.setBrush(Qt::NoBrush);
    };
    switch (picture) {
    case TStripPicture::Cancel:
        p.drawLine(QPointF(3.5, 3.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 3.5), QPointF(3.5, 10.5));
        break;
    case TStripPicture::ViewStyle:
        for (qreal y : { 3.5, 7.0, 10.5 })
            p.drawLine(QPointF(2.5, y), QPointF(11.5, y));
        break;
    case TStripPicture::FindTeam:
        person(QPointF(4.5, 1.5), 7);
        person(QPointF(9.5, 1.5), 7);
        break;
    case TStripPicture::SearchFriend:
        p.drawEllipse(QRectF(1.5, 1.5, 7.5, 7.5));
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8.2, 8.2), QPointF(12.2, 12.2));
        break;
    case TStripPicture::CreateTeam:
        person(QPointF(5.5, 1.5), 8);
        p.drawLine(QPointF(10.5, 8.5), QPointF(10.5, 13.0));
        p.drawLine(QPointF(8.25, 10.75), QPointF(12.75, 10.75));
        break;
    }
    p.end();
    return QIcon(pixmap);
}

template <class F, class... Args>
void Call(const F& f, const char* what, Args&&... args)
{
    if (f)
        f(std::forward<Args>(args)...);
    else
        NotBuilt(what);
}

// Binds fn to a client event; a handler set before stays and is called first.
template <class Event, class Fn>
void Chain(Event& event, std::weak_ptr<bool> alive, Fn fn)
{
    Event previous = event;
    event = [previous, alive, fn](auto&&... args) {
        if (previous)
            previous(args...);
        if (!alive.expired())
            fn(args...);
    };
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool SameLogin(const std::string& a, const std::string& b) { return SameTextNoCase(a, b); }

QImage LoadPicture(const std::string& folder, const char* relative)
{
    QImage img = talvane::ui::FilePicture(Q(folder + relative));
    if (img.isNull())
        throw std::runtime_error(std::string("cannot load the picture ") + relative);
    return img;
}

int CountLines(const std::string& text)
{
    int n = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!TrimText(line).empty())
            ++n;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return n;
}

} // namespace

// The search page's rows as the filter sees them.
class TContactPages::TSearchResults : public IFilterResults {
public:
    explicit TSearchResults(TContactPages& pages) : pages_(pages) {}
    int Count() const override { return pages_.search_->Items().Count(); }
    std::string LoginAt(int row) const override { return S(pages_.search_->Items().Get(row)); }
    void DeleteAt(int row) override { pages_.search_->Items().Delete(row); }
    bool Holds(const std::string& login) const override { return pages_.search_->Items().IndexOf(Q(login)) >= 0; }
    void Add(TTalvaneUser& user) override
    {
        pages_.UpdateContactListItem(pages_.search_->Items().Add(Q(user.LoginName)), user, false);
    }
    void AddingStarted() override { pages_.search_->FlashCaptionOnOnline = false; }
    void Finished() override
    {
        pages_.RefreshGroupCounters();
        pages_.search_->FlashCaptionOnOnline = pages_.Settings.FlashCaptionOnOnline;
    }

private:
    TContactPages& pages_;
};

// Where a fill reading the friend list in place stands between two steps: the index it
// goes on from and the name it read last. A removal before that index moves the later
// entries down, so the name is looked up again when it is no longer where it was.
struct TContactPages::TListWalk {
    bool Backward = false;   // last to first: Next counts the entries still to read
    size_t Next = 0;
    bool Read = false;
    std::string LastRead;
};

// An organisation tree being filled.
struct TContactPages::TOrgBuild {
    uint64_t Generation = 0;
    bool ExpandToMe = false;
    std::vector<std::function<void()>> Then;
    std::vector<std::string> Branches;   // IDs still to add
    size_t NextBranch = 0;
    bool Arranged = false;
    // The people are read from the friend list itself, not from a copy of their names:
    // copying tens of thousands of them held the thread for tens of milliseconds.
    TListWalk People;
    bool Reserved = false;
    // The organisation reads its list last to first, then the entries added behind the one
    // that was last at the start (a person taken out and put back goes to the end).
    TListWalk Added;
    // The friends' tree instead: its branches are there, and each friend goes under the
    // custom group mapped to its login name, else under the friends.
    bool Friends = false;
    std::unordered_map<std::string, std::string> FriendGroups;
};

TContactPages::TContactPages(TTalvaneClient& client, QWidget* parent, std::string programFolder)
    : QWidget(parent),
      client_(client),
      contacts_(client),
      folder_(programFolder.empty() ? UIProgramFolder() : std::move(programFolder)),
      alive_(std::make_shared<bool>(true)),
      moves_(contacts_, Groups)
{
    setObjectName(QStringLiteral("pnlContacters"));
    platform::IniFile language;
    if (language.Load(folder_ + "Languages/CHT.ini"))
        Texts.Load(language);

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
    filter_ = std::make_unique<TContactFilter>(contacts_, *results_, [this] {
        if (filterStepPending_)
            return;
        filterStepPending_ = true;
        ui::AfterDueTimers(this, [this] { StepFilter(); });
    });
    filter_->OnFilterMode = [this](bool on) { SetFilterMode(on); };
    connect(edFilterKeyword_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->TextChanged(S(text), Text("StrFilterKeyword"));
    });
    connect(spbCancelFilter_, &QToolButton::clicked, this, [this] {
        edFilterKeyword_->setText(Q(Text("StrFilterKeyword")));
        edFilterKeyword_->setCursorPosition(0);
        nav_->setFocus();
    });

    // The pages every session has; custom groups are inserted after the first.
    nav_->BeginUpdate();
    const TContactPage fixed[] = { TContactPage::Fixed(TPageKind::Friends), TContactPage::Fixed(TPageKind::Strangers),
        TContactPage::Fixed(TPageKind::Blacklists), TContactPage::Fixed(TPageKind::Teams),
        TContactPage::Fixed(TPageKind::Latests), TContactPage::Fixed(TPageKind::Search) };
    for (const TContactPage& page : fixed) {
        int index = InsertGroup(static_cast<int>(navPages_.size()), page);
        CreateContactListView(nav_->Groups().PageWidget(index), page);
    }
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
    alive_.reset();
}

std::string TContactPages::Text(const char* key) const { return Texts.Get(key); }

// ---------------------------------------------------------------------------------------
// Pictures and views
// ---------------------------------------------------------------------------------------

std::vector<QImage> TContactPages::BuildContactImageList(const std::string& folder)
{
    std::vector<QImage> list;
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
        QPainter p(&away);
        p.drawImage(0, 8, leave);
    }
    list.push_back(away);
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
        delete v;
        throw;      // the caller's; only the half-made view goes
    }
    Fill(parent, v);
    v->SetStyle(static_cast<TTalvaneContacterListItemStyle>(ClampListStyle(Settings.LVStyle)));
    v->SetCaptionStyle(static_cast<TTalvaneContacterListItemCaptionStyle>(ClampCaptionStyle(Settings.LVCaptionStyle)));
    v->ApplySkinColor(Settings.UIMainColor);
    v->FlashCaptionOnOnline = !filling_ && Settings.FlashCaptionOnOnline && page.Kind != TPageKind::Strangers
        && page.Kind != TPageKind::Blacklists && page.Kind != TPageKind::Latests;
    BindView(v);
    lists_.push_back({ page, v });
    return static_cast<int>(lists_.size()) - 1;
}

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

void TContactPages::FreeTree()
{
    if (!tree_)
        return;
    // A build under way goes with its tree (what waited for its end is not called).
    orgBuild_.reset();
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

std::optional<TContactPage> TContactPages::PageAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(navPages_.size()))
        return std::nullopt;
    return navPages_[index];
}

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
    std::string phone = TrimText(user.RemarkMobile);
    if (phone.empty())
        phone = TrimText(user.Mobile);
    row->SMSHint = Q(phone);
    row->EmailHint = Q(TrimText(user.Email));
    row->HasTelephone = user.MemberKind == 1;
    row->TelephoneHint = QStringLiteral("查看对方会员资料");
    row->MobilePhoneHint = QStringLiteral("点击查看对方互动信息");
    row->SetHeadImagePicture(ReadHeadPicture(user.GetHeadImageFileName()));
    row->Data = &user;
}
} // namespace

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

void TContactPages::AddRowFor(TTalvaneContacterListView* view, const std::string& login)
{
    if (!view || view->Items().IndexOf(Q(login)) >= 0)
        return;
    auto* item = view->Items().Add(Q(login));
    if (TTalvaneUser* u = UserOf(Q(login)))
        UpdateContactListItem(item, *u, true);
}

TTalvaneContacterListView* TContactPages::FindUserListView(const std::string& login, bool groupsOnly)
{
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
    TFoundPage found = FindUserPage(lists, groupsOnly, Settings.ShowGroup, firstGroup,
        [this](const std::string& name) { return ListView(TContactPage::CustomGroup(name)) != nullptr; });
    if (!found.Page)
        return nullptr;
    TTalvaneContacterListView* view = ListView(*found.Page);
    if (view && found.AddRow && view->Items().IndexOf(Q(login)) < 0)
        view->Items().Add(Q(login));
    return view;
}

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
                int index = InsertGroup(static_cast<int>(i) + 1, page);
                CreateContactListView(nav_->Groups().PageWidget(index), page);
            }
            TTalvaneContacterListView* gv = ListView(page);
            for (const std::string& member : Groups[i].Members) {
                TTalvaneUser* user = nullptr;
                if (enterprise) {
                    if (tree_)
                        if (TTalvaneEmployee* person = tree_->FindEmployee(Q(member)))
                            user = UserOf(person->LoginName());
                } else {
                    int row = friends_->Items().IndexOf(Q(member));
                    if (row >= 0) {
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
    if (orgBuild_ && orgBuild_->Friends)
        waiting = std::move(orgBuild_->Then);
    FreeTree();
    if (!treeStyle) {
        for (auto& then : waiting)
            then();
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
    if (!tree_) {
        navPages_[0] = TContactPage::Fixed(TPageKind::MyContacters);
        friends_->hide();
        CreateContactTreeView(nav_->Groups().PageWidget(0), TContactPage::Fixed(TPageKind::MyContacters));
    }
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
    b.ExpandToMe = b.ExpandToMe || expandToMe;
    if (then)
        b.Then.push_back(std::move(then));
    b.Branches.clear();
    for (size_t i = 0; i < client_.Contacts().Branches().Count(); ++i)
        b.Branches.push_back(client_.Contacts().Branches().At(i)->ID);
    b.NextBranch = 0;
    b.Arranged = false;
    const auto& people = client_.Contacts().Friends();
    b.People = TListWalk { true, people.Count() };
    b.Added = TListWalk { false, people.Count(), true, people.Empty() ? std::string() : people.KeyAt(people.Count() - 1) };
    b.Reserved = false;
    ScheduleOrganisationStep();
}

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

void TContactPages::StepOrganisationTree()
{
    QElapsedTimer clock;
    clock.start();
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
    auto due = [&](size_t done) { return (done & 31) == 31 && clock.elapsed() >= OrganisationStepMs; };
    size_t done = 0;
    for (; b.NextBranch < b.Branches.size(); ++b.NextBranch, ++done) {
        if (due(done)) {
            ScheduleOrganisationStep();
            return;
        }
        const TTalvaneBranchInfo* info = client_.Contacts().Branches().Find(b.Branches[b.NextBranch]);
        if (!info || tree_->BranchItems().IndexOf(Q(info->ID)) >= 0)
            continue;
        auto branch = std::make_unique<TTalvaneBranch>(Q(info->Caption));
        branch->ID = Q(info->ID);
        branch->ParentID = Q(info->ParentID);
        tree_->AddBranch(std::move(branch));
    }
    if (!b.Arranged) {
        tree_->ArrangeBranches();
        b.Arranged = true;
    }
    if (!b.Reserved) {
        // Its own step: the index's room for tens of thousands is fresh memory, some
        // milliseconds to touch.
        const size_t count = client_.Contacts().Friends().Count();
        tree_->ReserveEmployees(static_cast<size_t>(tree_->GetEmployeeCount()) + count);
        b.Reserved = true;
        if (count > kFillNowLimit) {
            ScheduleOrganisationStep();
            return;
        }
    }
    if (b.Friends) {
        auto place = [&](TTalvaneUser& user) {
            if (IsOwn(user.LoginName) || tree_->FindEmployee(Q(user.LoginName)))
                return;
            auto person = std::make_unique<TTalvaneEmployee>(Q(user.LoginName));
            auto group = b.FriendGroups.find(user.LoginName);
            person->BranchID = Q(group != b.FriendGroups.end() ? group->second : FriendsBranchID());
            UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), user, false);
        };
        if (!StepPeople(b.People, due, done, place))
            return;
    } else {
        auto place = [&](TTalvaneUser& user) {
            const std::string& login = user.LoginName;
            if (IsOwn(login))
                Call(Windows.RefreshOwnProfile, "RefreshOwnProfile");
            if (tree_->FindEmployee(Q(login)))
                return;
            if (SameLogin(user.BranchID, "U") || tree_->BranchItems().IndexOf(Q(user.BranchID)) < 0) {
                unplaced_.emplace(login, "U");
                return;
            }
            auto person = std::make_unique<TTalvaneEmployee>(Q(login));
            person->BranchID = Q(user.BranchID);
            UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), user, false);
            unplaced_.erase(login);
        };
        if (!StepPeople(b.People, due, done, place) || !StepPeople(b.Added, due, done, place))
            return;
    }
    // The branches are sorted in steps as well: one sort of the whole tree at its end held
    // the thread for hundreds of milliseconds.
    if (!tree_->SortUnsortedFor([&] { return clock.elapsed() >= OrganisationStepMs; })) {
        ScheduleOrganisationStep();
        return;
    }
    FinishOrganisationTree();
}

bool TContactPages::StepPeople(
    TListWalk& walk, const std::function<bool(size_t)>& due, size_t& done, const std::function<void(TTalvaneUser&)>& place)
{
    const auto& list = client_.Contacts().Friends();
    // The entry read last is just behind the place reached; when it is not, go on from where
    // it is now, or over the whole list when it went too (those placed already are passed).
    if (walk.Read) {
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
    std::unique_ptr<TOrgBuild> b = std::move(orgBuild_);
    if (!treeRemains_.empty())
        remainsStep_->start();
    tree_->setUpdatesEnabled(true);
    tree_->EndUpdate();
    tree_->FlashCaptionOnOnline = Settings.FlashCaptionOnOnline;
    if (b->Friends) {
        tree_->ExpandAll(true);
        tree_->ScrollToTop();
        RefreshGroupCounters();
        for (auto& then : b->Then)
            then();
        return;
    }
    if (b->ExpandToMe)
        if (TTalvaneEmployee* me = tree_->FindEmployee(Q(client_.Session().LoginName()))) {
            for (TTalvaneTreeNode* n = me->Node()->Parent(); n && n != tree_->Root(); n = n->Parent())
                tree_->Expand(n, true);
            tree_->ScrollToTop();
        }
    RefreshGroupCounters();
    std::string ask;
    for (auto& [login, mark] : unplaced_)
        if (mark == "U") {
            ask += login + "\n";
            mark = "W";
        }
    if (!TrimText(ask).empty()) {
        try {
            contacts_.GetBranchUsers(ask);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "contacts", std::string("branch users: ") + e.what());
        }
    }
    for (auto& then : b->Then)
        then();
}

// ---------------------------------------------------------------------------------------
// Client events
// ---------------------------------------------------------------------------------------

void TContactPages::BindClient()
{
    std::weak_ptr<bool> alive = alive_;
    TTalvaneClient& c = client_;
    Chain(c.Contacts().OnGettedFriendList, alive, [this](TTalvaneClient&) { TalvaneClientGettedFriendList(); });
    auto info = [this](TTalvaneClient&, TTalvaneUser& u) { TalvaneClientUserInformationReady(u); };
    Chain(c.Users().OnUserInformationReady, alive, info);
    Chain(c.Users().OnHeadImageReady, alive, info);
    Chain(c.Users().OnUserExInformationReady, alive, info);
    Chain(c.Contacts().OnUsersBranchReady, alive, [this](TTalvaneClient&) {
        if (contacts_.Enterprise())
            BuildOrganisationTree(false);
    });
    Chain(c.Contacts().OnGettedBlacklists, alive, [this](TTalvaneClient&) { TalvaneClientGettedBlacklists(); });
    Chain(c.Contacts().OnAddedBlacklists, alive, [this](TTalvaneClient&, const std::string& l) { TalvaneClientAddedBlacklists(l); });
    Chain(c.Contacts().OnRemovedUser, alive, [this](TTalvaneClient&, const std::string& l) { TalvaneClientRemovedUser(l); });
    Chain(c.Contacts().OnAddFriendRequest, alive,
        [this](TTalvaneClient&, const std::string& l, const std::string& tag) { TalvaneClientAddFriendRequest(l, tag); });
    Chain(c.Contacts().OnAddFriendResponse, alive, [this](TTalvaneClient&, const std::string& l, const std::string& tag, bool ok) {
        TalvaneClientAddFriendResponse(l, ok, tag);
    });
    Chain(c.Teams().OnTeamInfoReady, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientTeamInfoReady(t); });
    Chain(c.Teams().OnJoinedTeam, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientJoinedTeam(t); });
    Chain(c.Teams().OnJoinTeamRequest, alive, [this](TTalvaneClient&, TTalvaneTeam& t, const std::string& l, const std::string& tag) {
        TalvaneClientJoinTeamRequest(t, tag, l);
    });
    Chain(c.Teams().OnJoinTeamResponse, alive,
        [this](TTalvaneClient&, int id, const std::string& l, const std::string& tag, bool ok) {
            TalvaneClientJoinTeamResponse(id, ok, tag, l);
        });
    Chain(c.Teams().OnTeamDisbanded, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientTeamDisbanded(t); });
    Chain(c.Teams().OnTeamQuitted, alive,
        [this](TTalvaneClient&, TTalvaneTeam& t, const std::string& l) { TalvaneClientTeamQuitted(t, l); });
}

void TContactPages::TalvaneClientGettedFriendList()
{
    auto built = [this] {
        // A keyword typed before this session's lists came runs over them.
        filter_->Rerun();
        if (OnViewsBuilt)
            OnViewsBuilt();
    };
    if (!contacts_.Enterprise()) {
        RebuildContactViews(built);
        return;
    }
    // The custom groups find their members in the tree: they follow once it is full.
    BuildOrganisationTree(true, [this, built] {
        if (Settings.ShowGroup)
            RebuildContactViews();
        built();
    });
}

void TContactPages::TalvaneClientUserInformationReady(TTalvaneUser& user)
{
    const std::string& login = user.LoginName;
    if (search_->isVisible() || Filtering()) {
        int row = search_->Items().IndexOf(Q(login));
        if (row >= 0)
            UpdateContactListItem(search_->Items()[row], user, true);
    }
    int latest = latests_->Items().IndexOf(Q(login));
    if (latest >= 0)
        UpdateContactListItem(latests_->Items()[latest], user, true);
    const bool friendTree = contacts_.Enterprise() || (Settings.ShowTree && client_.Contacts().Friends().Contains(login));
    if (IsOwn(login)) {
        Call(Windows.RefreshOwnProfile, "RefreshOwnProfile");
        if (!friendTree)
            return;
    }
    if (friendTree) {
        if (tree_)
            if (TTalvaneEmployee* person = tree_->FindEmployee(Q(login)))
                UpdateContactTreeItem(person, user, true);
        if (contacts_.Enterprise())
            for (const TCustomGroup& g : Groups.All())
                if (Groups.HasMember(g.Name, login))
                    if (TTalvaneContacterListView* v = ListView(TContactPage::CustomGroup(g.Name))) {
                        int row = v->Items().IndexOf(Q(login));
                        if (row >= 0)
                            UpdateContactListItem(v->Items()[row], user, true);
                    }
        RefreshGroupCounters();
        return;
    }
    if (TTalvaneContacterListView* v = FindUserListView(login, false)) {
        int row = v->Items().IndexOf(Q(login));
        if (row >= 0)
            UpdateContactListItem(v->Items()[row], user, true);
    }
}

void TContactPages::TalvaneClientGettedBlacklists()
{
    SetFlashOnOnline(false);
    for (size_t i = 0; i < client_.Contacts().Blacklists().Count(); ++i) {
        TTalvaneUser* user = client_.Contacts().Blacklists().At(i);
        if (TTalvaneContacterListView* v = FindUserListView(user->LoginName, false)) {
            int row = v->Items().IndexOf(Q(user->LoginName));
            if (row >= 0)
                UpdateContactListItem(v->Items()[row], *user, false);
        }
    }
    SetFlashOnOnline(Settings.FlashCaptionOnOnline);
    RefreshGroupCounters();
}

void TContactPages::TalvaneClientAddedBlacklists(const std::string& login)
{
    TTalvaneUser* user = client_.Contacts().Blacklists().Find(login);
    if (!user)
        return;
    if (TTalvaneContacterListView* v = FindUserListView(login, false)) {
        int row = v->Items().IndexOf(Q(login));
        if (row >= 0)
            UpdateContactListItem(v->Items()[row], *user, true);
    }
}

// Rows point at the user record, which the client frees with the removal: every row of the
// login goes, not only the first one found.
void TContactPages::DeleteRowsOf(const std::string& login, bool latestsToo)
{
    for (const ListEntry& e : lists_) {
        int row = e.View->Items().IndexOf(Q(login));
        if (row < 0)
            continue;
        if (e.View == latests_ && !latestsToo) {
            e.View->Items()[row]->Data = nullptr;
            continue;
        }
        e.View->Items().Delete(row);
    }
}

void TContactPages::TalvaneClientRemovedUser(const std::string& login)
{
    DeleteRowsOf(login, false);
    if (tree_) {
        int index = tree_->EmployeeItems().IndexOf(Q(login));
        if (index >= 0) {
            TTalvaneTreeNode* parent = tree_->EmployeeItems()[index]->Node()->Parent();
            tree_->EmployeeItems().Delete(index);
            if (contacts_.Enterprise()) {
                // Branches left without children go, up the tree.
                while (parent && parent != tree_->Root() && parent->Branch() && !parent->HasChildren()) {
                    TTalvaneTreeNode* up = parent->Parent();
                    std::string id = S(parent->Branch()->ID);
                    int b = tree_->BranchItems().IndexOf(parent->Branch()->ID);
                    if (b >= 0)
                        tree_->BranchItems().Delete(b);
                    contacts_.RemoveBranch(id);
                    parent = up;
                }
            }
        }
    }
    Call(Windows.SaveGroups, "SaveGroups");
    RefreshGroupCounters();
}

void TContactPages::TalvaneClientAddFriendRequest(const std::string& login, const std::string& tag)
{
    if (Settings.AutoShowRequestMessage) {
        Call(Windows.ShowAddFriendRequest, "ShowAddFriendRequest", login, tag);
        return;
    }
    Call(Windows.QueueRequest, "QueueRequest", std::string("AddFriend"), login, login, tag);
    if (Settings.PlaySoundOnGetSystemMessage)
        Call(Windows.PlaySoundFile, "PlaySoundFile", Settings.SystemMessageSoundFile);
}

void TContactPages::TalvaneClientAddFriendResponse(const std::string& login, bool accepted, const std::string& tag)
{
    if (accepted) {
        if (contacts_.Enterprise()) {
            try {
                contacts_.GetBranchUsers(login + "\n");
                contacts_.GetUserInformation(login);
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Warning, "contacts", std::string("new friend: ") + e.what());
            }
            return;
        }
        TTalvaneUser* user = client_.Contacts().Friends().Find(login);
        if (!user)
            return;
        if (Settings.ShowTree) {
            if (tree_ && !tree_->FindEmployee(Q(login))) {
                auto person = std::make_unique<TTalvaneEmployee>(Q(login));
                person->BranchID = Q(FriendsBranchID());
                UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), *user, true);
                RefreshGroupCounters();
            }
            return;
        }
        if (TTalvaneContacterListView* v = FindUserListView(login, false)) {
            int row = v->Items().IndexOf(Q(login));
            if (row >= 0)
                UpdateContactListItem(v->Items()[row], *user, true);
        }
        return;
    }
    static const std::string kByQuestion = "ByQuestion:";
    if (tag.compare(0, kByQuestion.size(), kByQuestion) == 0) {
        Call(Windows.ShowAddFriendForm, "ShowAddFriendForm", login, std::string(), tag.substr(kByQuestion.size()));
        return;
    }
    std::string reason = tag.empty() ? Text("StrNothing") : tag;
    Notice(login + " " + Text("StrRefuseJionFrend") + "\r\n" + Text("StrExcuse") + "：" + reason);
}

void TContactPages::TalvaneClientTeamInfoReady(TTalvaneTeam& team)
{
    QString key = QString::number(team.TeamID);
    int row = teams_->Items().IndexOf(key);
    TTalvaneContacterListItem* item = row >= 0 ? teams_->Items()[row] : teams_->Items().Add(key);
    item->SetWatchword(team.Temporary ? QString() : Q(team.Intro));
    auto silent = SilentTeamMessages.find(team.TeamID);
    if (silent == SilentTeamMessages.end() || silent->second <= 0)
        item->LeaveMessage = QString::number(CountLines(team.Members)) + Q(Text("StrCountTeamer"));
    else
        item->LeaveMessage = QString::number(silent->second) + Q(Text("StrCountMsg"));
    item->SetDisplayName(team.Temporary ? Q(Text("StrMoreTalk")) : Q(team.TeamCaption));
    item->SetLoginState(TContactPresence::Online);
    item->Data = &team;
    item->InvalidateItem();
    RefreshGroupCounters();
}

namespace {
std::string ShownName(TTalvaneClient& c, const std::string& login)
{
    TTalvaneUser* u = c.Contacts().Friends().Find(login);
    if (!u)
        u = c.Contacts().Strangers().Find(login);
    std::string name = u ? u->GetShowName() : std::string();
    return name.empty() ? login : name;
}
} // namespace

void TContactPages::TalvaneClientJoinedTeam(TTalvaneTeam& team)
{
    std::string who = ShownName(client_, team.Creater);
    Notice(team.Temporary ? who + " " + Text("StrJoinTempTeam")
                          : who + " " + Text("StrJoinTeam") + " " + team.TeamCaption);
}

void TContactPages::TalvaneClientJoinTeamRequest(TTalvaneTeam& team, const std::string& tag, const std::string& login)
{
    if (Settings.AutoShowRequestMessage) {
        Call(Windows.ShowJoinTeamRequest, "ShowJoinTeamRequest", team.TeamID, login, tag);
        return;
    }
    Call(Windows.QueueRequest, "QueueRequest", std::string("JoinTeam"), std::to_string(team.TeamID), login, tag);
    if (Settings.PlaySoundOnGetSystemMessage)
        Call(Windows.PlaySoundFile, "PlaySoundFile", Settings.SystemMessageSoundFile);
}

void TContactPages::TalvaneClientJoinTeamResponse(int32_t teamID, bool accepted, const std::string& tag,
    const std::string& login)
{
    if (accepted)
        return;
    std::string reason = tag.empty() ? Text("StrNothing") : tag;
    Notice(login + " " + Text("StrRefuseJoinTeam") + " " + std::to_string(teamID) + "\r\n" + Text("StrExcuse") + "："
        + reason);
}

void TContactPages::TalvaneClientTeamDisbanded(TTalvaneTeam& team)
{
    int row = teams_->Items().IndexOf(QString::number(team.TeamID));
    if (row < 0)
        return;
    teams_->Items().Delete(row);
    std::string who = IsOwn(team.Creater) ? Text("StrYou") : ShownName(client_, team.Creater);
    Notice(team.Temporary ? who + " " + Text("StrDisbandColloquy")
                          : who + Text("StrDisbandTeam") + ": " + team.TeamCaption);
    RefreshGroupCounters();
}

void TContactPages::TalvaneClientTeamQuitted(TTalvaneTeam& team, const std::string& login)
{
    int row = teams_->Items().IndexOf(QString::number(team.TeamID));
    if (row < 0)
        return;
    teams_->Items().Delete(row);
    Notice(team.Temporary ? Text("StrExitMoreTalk") : Text("StrExitMoreTeam") + team.TeamCaption);
    RefreshGroupCounters();
}

void TContactPages::Notice(const std::string& text)
{
    Call(Windows.ShowNotifyAlert, "ShowNotifyAlert", text);
}

// ---------------------------------------------------------------------------------------
// The views' events
// ---------------------------------------------------------------------------------------

void TContactPages::Talk(const std::string& login)
{
    if (IsOwn(login)) {
        Call(Windows.MessageBox, "MessageBox", Text("StrSorryCanNotTalkMe"), Text("StrHint"));
        return;
    }
    Call(Windows.OpenTalkingForm, "OpenTalkingForm", login);
}

void TContactPages::IconClick(const std::string& login, int part, const QString&)
{
    switch (part) {
    case ltHeadImage:
        Call(Windows.ShowUserInformation, "ShowUserInformation", login);
        break;
    case ltTel:
    case ltMobile:
        if (auto url = ContactWebPage(Settings.MakerWebServer, part == ltTel ? "hd/hd.asp" : "hd/vip.asp", login))
            Call(Windows.OpenURLInTab, "OpenURLInTab", *url);
        break;
    default:
        break;
    }
}

void TContactPages::IconDblClick(const std::string& login, int part, const QString& emailHint)
{
    switch (part) {
    case ltCamera:
        if (!IsOwn(login))
            Call(Windows.TalkingFormAction, "TalkingFormAction", login, std::string("video"));
        break;
    case ltHeadImage:
        Talk(login);
        break;
    case ltEmail:
        // Only one well-formed address opens, and only as mailto.
        if (auto mail = MailtoAddress(S(emailHint)))
            OpenAddress(Q(*mail));
        else
            platform::Log(platform::LogLevel::Info, "contacts", "mail icon: no well-formed address");
        break;
    case ltSMS:
        Call(Windows.OpenSMSForm, "OpenSMSForm", login);
        break;
    default:
        break;
    }
}

void TContactPages::PresenceAlert(const std::string& login, bool online, bool latests, bool listView)
{
    TTalvaneUser* me = client_.Session().MyUser();
    TPresenceAlertInput in;
    in.HaveOwnUser = me != nullptr;
    in.OwnAway = me && me->LoginState == stLeave;
    in.OwnAwayTextIsBusy = me && SameTextNoCase(me->LeaveMessage, Text("StrBusyness"));
    in.DontShowHintOnBusy = Settings.DontShowHintOnBusy;
    in.HaveUser = UserOf(Q(login)) != nullptr;
    in.IsOwnUser = IsOwn(login);
    in.LatestsPage = listView && latests;
    in.IsFriend = !listView || client_.Contacts().Friends().Contains(login);
    if (!PresenceAlertAllowed(in))
        return;
    if (online ? Settings.PlaySoundOnOnline : Settings.PlaySoundOnOffline)
        Call(Windows.PlaySoundFile, "PlaySoundFile", online ? Settings.OnlineSoundFile : Settings.OfflineSoundFile);
    if (online ? Settings.ShowHintOnOnline : Settings.ShowHintOnOffline)
        Call(Windows.ShowOnlineOfflineAlert, "ShowOnlineOfflineAlert", login, online);
}

void TContactPages::BindView(TTalvaneContacterListView* v)
{
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
        QMenu* menu = v == teams_ ? ppTeamListView_ : ppUserItemRightMenu_;
        if (v == teams_)
            ppTeamListViewPopup();
        else
            ppUserItemRightMenuPopup();
        menu->popup(v->mapToGlobal(at));
    });
    v->OnItemDoubleClick = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item) {
        if (!item)
            return;
        if (v == teams_) {
            bool ok = false;
            int id = item->LoginName().toInt(&ok);
            if (ok)
                Call(Windows.OpenTeamTalkingForm, "OpenTeamTalkingForm", id);
            return;
        }
        if (!UserOf(item->LoginName()))
            return;
        Talk(S(item->LoginName()));
    };
    v->OnItemIconButtonClick = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item,
                                   TTalvaneContacterListItemIconButtonType type) {
        if (item && v != teams_)
            IconClick(S(item->LoginName()), type, item->EmailHint);
    };
    v->OnItemIconButtonDblClick = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item,
                                      TTalvaneContacterListItemIconButtonType type) {
        if (item && v != teams_)
            IconDblClick(S(item->LoginName()), type, item->EmailHint);
    };
    v->OnItemOnline = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item) {
        if (item && v != teams_)
            PresenceAlert(S(item->LoginName()), true, v == latests_, true);
    };
    v->OnItemOffline = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item) {
        if (item && v != teams_)
            PresenceAlert(S(item->LoginName()), false, v == latests_, true);
    };
}

void TContactPages::BindView(TTalvaneContacterTreeView* t)
{
    t->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(t, &QWidget::customContextMenuRequested, this, [this, t](const QPoint& at) {
        ppUserItemRightMenuPopup();
        ppUserItemRightMenu_->popup(t->mapToGlobal(at));
    });
    t->OnItemDoubleClick = [this](TTalvaneContacterTreeModel&, TTalvaneEmployee* person) {
        if (person && UserOf(person->LoginName()))
            Talk(S(person->LoginName()));
    };
    t->OnItemIconButtonClick = [this](TTalvaneContacterTreeModel&, TTalvaneEmployee* person,
                                   TTalvaneContacterTreeNodeIconButtonType type) {
        if (person && UserOf(person->LoginName()))
            IconClick(S(person->LoginName()), type, person->EmailHint);
    };
    t->OnItemIconButtonDblClick = [this](TTalvaneContacterTreeModel&, TTalvaneEmployee* person,
                                      TTalvaneContacterTreeNodeIconButtonType type) {
        if (person)
            IconDblClick(S(person->LoginName()), type, person->EmailHint);
    };
    // A tree being filled is no one coming online or going.
    t->OnItemOnline = [this](TTalvaneContacterTreeModel&, TTalvaneEmployee* person) {
        if (person && !orgBuild_)
            PresenceAlert(S(person->LoginName()), true, false, false);
    };
    t->OnItemOffline = [this](TTalvaneContacterTreeModel&, TTalvaneEmployee* person) {
        if (person && !orgBuild_)
            PresenceAlert(S(person->LoginName()), false, false, false);
    };
}

// ---------------------------------------------------------------------------------------
// Selection, menus and moves
// ---------------------------------------------------------------------------------------

std::vector<std::string> TContactPages::SelectedRows(const TTalvaneContacterListView* view) const
{
    std::vector<std::string> logins;
    if (!view)
        return logins;
    for (int i = 0; i < view->Items().Count(); ++i)
        if (view->Items()[i]->Selected())
            logins.push_back(S(view->Items().Get(i)));
    return logins;
}

TTalvaneContacterListView* TContactPages::ActiveListView() const
{
    return ListView(ActivePage());
}

std::string TContactPages::GetSelectedLoginName() const
{
    auto names = GetSelectedLoginNames();
    return names.empty() ? std::string() : names.front();
}

std::vector<std::string> TContactPages::GetSelectedLoginNames() const
{
    if (Filtering())
        return SelectedRows(search_);
    if (ActivePage().Kind == TPageKind::MyContacters) {
        if (tree_)
            if (TTalvaneEmployee* person = tree_->GetSelectedEmployee())
                return { S(person->LoginName()) };
        return {};
    }
    return SelectedRows(ActiveListView());
}

QAction* TContactPages::Action(const QString& name) const
{
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TContactPages::BuildMenus()
{
    auto make = [this](QMenu* menu, const char* name, const QString& caption, std::function<void()> run) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [run] { Guarded(run); });
        if (menu)
            menu->addAction(a);
        actions_[QString::fromLatin1(name)] = a;
        return a;
    };
    auto one = [this](auto f) {
        return [this, f] {
            std::string login = GetSelectedLoginName();
            if (!login.empty())
                f(login);
        };
    };
    ppUserItemRightMenu_ = new QMenu(this);
    ppUserItemRightMenu_->setObjectName(QStringLiteral("ppUserItemRightMenu"));
    QMenu* m = ppUserItemRightMenu_;
    make(m, "actSendMessage", QStringLiteral("开始对话(&S)..."), one([this](const std::string& l) { Talk(l); }));
    make(m, "actCreateTempTeam", QStringLiteral("多人临时会话(&T)..."), [this] {
        auto names = GetSelectedLoginNames();
        if (names.size() >= 2)
            Call(Windows.InviteToTempTeam, "InviteToTempTeam", names);
    });
    make(m, "actSendSMS", QStringLiteral("发送手机短信(&B)..."),
        one([this](const std::string& l) { Call(Windows.OpenSMSForm, "OpenSMSForm", l); }));
    auto talkAction = [this, one](const char* what) {
        return one([this, what](const std::string& l) {
            if (IsOwn(l))
                Call(Windows.MessageBox, "MessageBox", Text("StrSorryCanNotTalkMe"), Text("StrHint"));
            else
                Call(Windows.TalkingFormAction, "TalkingFormAction", l, std::string(what));
        });
    };
    make(m, "actSendFile", QStringLiteral("传送文件(&F)..."), talkAction("file"));
    make(m, "actSendFolder", QStringLiteral("传送文件夹(&M)..."), [this] {
        std::vector<std::string> names;
        for (const std::string& l : GetSelectedLoginNames())
            if (!IsOwn(l) && UserOf(Q(l)))
                names.push_back(l);
        if (!names.empty())
            Call(Windows.SendFolder, "SendFolder", names);
    });
    make(m, "actSendAudioRequest", QStringLiteral("音频对话(&A)..."), talkAction("audio"));
    make(m, "actSendVideoRequest", QStringLiteral("视频对话(&V)..."), talkAction("video"));
    make(m, "actSeeInformation", QStringLiteral("查看资料(&T)..."),
        one([this](const std::string& l) { Call(Windows.ShowUserInformation, "ShowUserInformation", l); }));
    make(m, "actShowHistory", QStringLiteral("查看消息历史记录(&H)..."),
        one([this](const std::string& l) { Call(Windows.ShowHistory, "ShowHistory", l); }));
    make(m, "actChangeRemark", QStringLiteral("修改备注名称(&M)..."), one([this](const std::string& l) {
        TTalvaneUser* u = UserOf(Q(l));
        if (!u)
            return;
        if (!Windows.InputRemark) {
            NotBuilt("InputRemark");
            return;
        }
        Windows.InputRemark(l, u->Remark, [self = QPointer<TContactPages>(this), l](std::optional<std::string> text) {
            // The contact may have gone while the box was up.
            TTalvaneUser* user = self && text ? self->UserOf(Q(l)) : nullptr;
            if (!user)
                return;
            std::string result = TrimText(*text);
            if (result.size() > 50 * 4)
                result.resize(50 * 4);
            if (result != user->Remark)
                self->contacts_.ModifyRemark(l, result);
        });
    }));
    make(m, "actBrowserNetWorkDisk", QStringLiteral("浏览共享文件(&N)..."),
        one([this](const std::string& l) { Call(Windows.BrowseNetWorkDisk, "BrowseNetWorkDisk", l); }));
    m->addSeparator();
    make(m, "actDelFriend", QStringLiteral("删除好友(&D)"), [this] { DeleteSelectedFriends(); });
    make(m, "actRemoveUser", QStringLiteral("从该组移除(&R)"), [this] { RemoveSelectedUsers(); });
    miGroup_ = m->addMenu(Q(Text("StrMoveTo")));
    miGroup_->setObjectName(QStringLiteral("miGroup"));

    ppTeamListView_ = new QMenu(this);
    ppTeamListView_->setObjectName(QStringLiteral("ppTeamListView"));
    auto selectedTeams = [this] {
        std::vector<int32_t> ids;
        for (const std::string& s : SelectedRows(teams_))
            ids.push_back(static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)));
        return ids;
    };
    auto oneTeam = [selectedTeams](auto f) {
        return [selectedTeams, f] {
            auto ids = selectedTeams();
            if (ids.size() == 1)
                f(ids[0]);
        };
    };
    QMenu* t = ppTeamListView_;
    make(t, "actSendTeamMessage", QStringLiteral("开始群组对话(&S)..."),
        oneTeam([this](int32_t id) { Call(Windows.OpenTeamTalkingForm, "OpenTeamTalkingForm", id); }));
    make(t, "actSeeTeamInformation", Q(Text("StrLookTeamInfo")),
        oneTeam([this](int32_t id) { Call(Windows.ShowTeamOptions, "ShowTeamOptions", id); }));
    make(t, "actShowTeamHistory", QStringLiteral("查看群组消息历史记录(&H)..."),
        oneTeam([this](int32_t id) { Call(Windows.ShowTeamHistory, "ShowTeamHistory", id); }));
    t->addSeparator();
    auto ask = [this](const char* key, std::function<void()> yes) { AskThen(Text(key), Text("StrHint"), std::move(yes)); };
    make(t, "actQuitTeam", QStringLiteral("退出该群组(&X)"), oneTeam([this, ask](int32_t id) {
        ask("StrRealDisbandTeam", [this, id] { contacts_.QuitTeam(id); });
    }));
    make(t, "actDisbandTeam", QStringLiteral("解散该群组(&R)"), oneTeam([this, ask](int32_t id) {
        ask("StrRealExitOrDisbandTeam", [this, id] { contacts_.DisbandTeam(id); });
    }));
    make(t, "actQuitOrDisbandTeams", QStringLiteral("退出 / 解散选中的群组(&Q)"), [this, ask, selectedTeams] {
        auto ids = selectedTeams();
        if (ids.empty())
            return;
        ask("StrRealExitOrDisbandTeam", [this, ids] {
            for (int32_t id : ids) {
                TTalvaneTeam* team = contacts_.Team(id);
                if (team && IsOwn(team->Creater))
                    contacts_.DisbandTeam(id);
                else
                    contacts_.QuitTeam(id);
            }
        });
    });
    ppContacterViewStyle_ = new QMenu(this);
    ppContacterViewStyle_->setObjectName(QStringLiteral("ppContacterViewStyle"));
    QMenu* v = ppContacterViewStyle_;
    auto check = [&](const char* name, const QString& caption, std::function<void()> run) {
        make(v, name, caption, std::move(run))->setCheckable(true);
    };
    check("actShowDisplayName", QStringLiteral("显示名称"), [this] { SetCaptionStyle(csDisplayName); });
    check("actShowLoginName", QStringLiteral("显示帐号"), [this] { SetCaptionStyle(csLoginName); });
    check("actShowAllName", QStringLiteral("显示名称和帐号"), [this] { SetCaptionStyle(csDisplayNameAndLoginName); });
    v->addSeparator();
    check("actShowBigHeadImage", QStringLiteral("显示大头像"), [this] { SetListStyle(lsBigHeadImage); });
    check("actShowMiddleHeadImage", QStringLiteral("显示中头像"), [this] { SetListStyle(lsMiddleHeadImage); });
    check("actShowSmallHeadImage", QStringLiteral("显示小头像"), [this] { SetListStyle(lsSmallHeadImage); });
    check("actShowNormalHeadImage", QStringLiteral("不显示头像"), [this] { SetListStyle(lsNoHeadImage); });
    v->addSeparator();
    check("actShowStrangers", Q(Text("LVStrangers")), [this] { SetPageShown(TPageKind::Strangers, !Settings.ShowStrangers); });
    check("actShowBlacklists", Q(Text("LVBlacklists")), [this] { SetPageShown(TPageKind::Blacklists, !Settings.ShowBlacklists); });
    check("actShowTeams", Q(Text("LVTeams")), [this] { SetPageShown(TPageKind::Teams, !Settings.ShowTeams); });
    check("actShowLatests", Q(Text("LVLatests")), [this] { SetPageShown(TPageKind::Latests, !Settings.ShowLatests); });
    v->addSeparator();
    check("actShowGroup", QStringLiteral("显示分组"), [this] { SetShowGroup(!Settings.ShowGroup); });
    make(v, "actGroupManager", QStringLiteral("管理组(&M)..."), [this] { Call(Windows.ShowGroupManager, "ShowGroupManager"); });
    check("actShowRemark", QStringLiteral("显示备注名称"), [this] { SetShowRemark(!client_.Settings().ShowRemark()); });
    check("actShowTree", QStringLiteral("树形显示"), [this] { SetShowTree(!Settings.ShowTree); });
}

void TContactPages::RefreshViewStyleActions()
{
    TStyleChecks checks = StyleChecks({ Settings.LVStyle, Settings.LVCaptionStyle, Settings.ShowTree }, client_.Settings().ShowRemark());
    const std::pair<const char*, bool> marks[] = { { "actShowBigHeadImage", checks.Big },
        { "actShowMiddleHeadImage", checks.Middle }, { "actShowSmallHeadImage", checks.Small },
        { "actShowNormalHeadImage", checks.Normal }, { "actShowDisplayName", checks.DisplayName },
        { "actShowLoginName", checks.LoginName }, { "actShowAllName", checks.AllName }, { "actShowRemark", checks.Remark },
        { "actShowStrangers", Settings.ShowStrangers }, { "actShowBlacklists", Settings.ShowBlacklists },
        { "actShowTeams", Settings.ShowTeams }, { "actShowLatests", Settings.ShowLatests },
        { "actShowGroup", Settings.ShowGroup }, { "actShowTree", Settings.ShowTree } };
    for (const auto& [name, on] : marks)
        Action(QString::fromLatin1(name))->setChecked(on);
    Action("actShowBigHeadImage")->setVisible(checks.BigMiddleVisible);
    Action("actShowMiddleHeadImage")->setVisible(checks.BigMiddleVisible);
}

void TContactPages::ppUserItemRightMenuPopup()
{
    TContactMenuInput in;
    in.Enterprise = contacts_.Enterprise();
    in.Active = ActivePage();
    in.Filtering = Filtering();
    in.ShowGroup = Settings.ShowGroup;
    const TTalvaneContacterListView* v = in.Active.Kind == TPageKind::Latests ? latests_
        : in.Filtering                                                         ? search_
                                                                               : ActiveListView();
    in.Selected = v ? v->SelCount() : 0;
    in.Names = static_cast<int>(GetSelectedLoginNames().size());
    if (in.Active.Kind == TPageKind::MyContacters && tree_) {
        if (TTalvaneEmployee* person = tree_->GetSelectedEmployee()) {
            in.PersonSelected = true;
            in.PersonBranchID = S(person->BranchID);
            TTalvaneTreeNode* top = person->Node();
            while (top->Parent() && top->Parent() != tree_->Root())
                top = top->Parent();
            in.PersonUnderFirstTopBranch = tree_->Root()->Count() > 0 && tree_->Root()->Item(0) == top;
            if (in.Selected == 0)
                in.Selected = 1;
        }
    }
    in.FriendsBranchID = FriendsBranchID();
    in.LoginFinalFlag = false;
    for (const TCustomGroup& g : Groups.All())
        in.Groups.push_back(g.Name);
    TContactMenuState s = ContactMenuState(in);
    auto apply = [this](const char* name, const TItemState& st) {
        if (QAction* a = Action(QString::fromLatin1(name))) {
            a->setEnabled(st.Enabled);
            a->setVisible(st.Visible);
        }
    };
    apply("actSendMessage", s.SendMessage);
    apply("actCreateTempTeam", s.CreateTempTeam);
    apply("actSendSMS", s.SendSMS);
    apply("actSendFile", s.SendFile);
    apply("actSendFolder", s.SendFolder);
    apply("actSendAudioRequest", s.SendAudioRequest);
    apply("actSendVideoRequest", s.SendVideoRequest);
    apply("actSeeInformation", s.SeeInformation);
    apply("actShowHistory", s.ShowHistory);
    apply("actChangeRemark", s.ChangeRemark);
    apply("actBrowserNetWorkDisk", s.BrowserNetWorkDisk);
    apply("actDelFriend", s.DelFriend);
    apply("actRemoveUser", s.RemoveUser);
    miGroup_->menuAction()->setEnabled(s.Group.Enabled);
    miGroup_->menuAction()->setVisible(s.Group.Visible);
    miGroup_->setTitle(Q(Text(s.GroupCaptionToGroup ? "StrMoveToGroup" : "StrMoveTo")));
    miGroup_->clear();
    for (const TMoveTarget& target : s.Targets) {
        if (target.Kind == TMoveTargetKind::Separator) {
            miGroup_->addSeparator();
            continue;
        }
        QString caption;
        std::function<void()> run;
        switch (target.Kind) {
        case TMoveTargetKind::Group:
            caption = Q(target.Group);
            run = [this, g = target.Group] { MoveSelectedToGroup(g); };
            break;
        case TMoveTargetKind::Friends:
            caption = Q(Text("LVFriends"));
            run = [this] { MoveSelectedToGroup(std::nullopt); };
            break;
        case TMoveTargetKind::Strangers:
            caption = Q(Text("LVStrangers"));
            run = [this] { MoveSelectedToStrangers(); };
            break;
        default:
            caption = Q(Text("LVBlacklists"));
            run = [this] { MoveSelectedToBlacklist(); };
            break;
        }
        QAction* a = miGroup_->addAction(caption);
        a->setEnabled(target.Enabled);
        connect(a, &QAction::triggered, this, [run] { Guarded(run); });
    }
}

void TContactPages::ppTeamListViewPopup()
{
    TTeamMenuInput in;
    auto rows = SelectedRows(teams_);
    in.Selected = static_cast<int>(rows.size());
    if (rows.size() == 1)
        if (TTalvaneTeam* team = contacts_.Team(static_cast<int32_t>(std::strtol(rows[0].c_str(), nullptr, 10))))
            in.OwnTeam = IsOwn(team->Creater);
    TTeamMenuState s = TeamMenuState(in);
    Action("actSendTeamMessage")->setVisible(s.SendTeamMessage);
    Action("actSeeTeamInformation")->setVisible(s.SeeTeamInformation);
    Action("actSeeTeamInformation")->setText(Q(Text(s.SeeCaptionUpdate ? "StrUpdateTeamInfo" : "StrLookTeamInfo")));
    Action("actShowTeamHistory")->setVisible(s.ShowTeamHistory);
    Action("actQuitTeam")->setVisible(s.QuitTeam);
    Action("actDisbandTeam")->setVisible(s.DisbandTeam);
    Action("actQuitOrDisbandTeams")->setVisible(s.QuitOrDisbandTeams);
}

void TContactPages::AskThen(const std::string& text, const std::string& caption, std::function<void()> yes)
{
    if (!Windows.Confirm) {
        NotBuilt("Confirm");
        return;
    }
    Windows.Confirm(text, caption, [self = QPointer<TContactPages>(this), yes = std::move(yes)](bool ok) {
        if (ok && self)
            yes();
    });
}

// The rows are taken when the question is asked: the answer acts on what the user chose then.
void TContactPages::MoveSelectedToStrangers()
{
    TContactPage page = ActivePage();
    std::vector<std::string> rows = page.Kind == TPageKind::MyContacters
        ? GetSelectedLoginNames()
        : SelectedRows(Filtering() ? search_ : ActiveListView());
    AskThen(Text("StrConfirmMoveToStrangerGroup"), Text("StrConfirm"),
        [this, page, rows] { moves_.ToStrangers(page, rows); });
}

void TContactPages::MoveSelectedToBlacklist()
{
    TContactPage page = ActivePage();
    const bool tree = page.Kind == TPageKind::MyContacters;
    std::vector<std::string> rows
        = tree ? GetSelectedLoginNames() : SelectedRows(Filtering() ? search_ : ActiveListView());
    AskThen(Text("StrConfirmMoveToBlacklistGroup"), Text("StrConfirm"), [this, page, rows, tree] {
        if (tree)
            moves_.TreeToBlacklist(rows);
        else
            moves_.ToBlacklist(page, rows);
    });
}

void TContactPages::MoveSelectedToGroup(const std::optional<std::string>& group)
{
    TContactPage page = ActivePage();
    TGroupTarget target = group ? TGroupTarget::Named(*group) : TGroupTarget::Friends();
    TMoveResult result;
    if (page.Kind == TPageKind::MyContacters && tree_) {
        const int top = tree_->ScrollBarTop();
        if (contacts_.Enterprise()) {
            if (!group)
                return;
            result = moves_.OrganisationToGroup(GetSelectedLoginNames(), *group);
        } else {
            std::vector<TTreeSelection> persons;
            if (TTalvaneEmployee* person = tree_->GetSelectedEmployee())
                persons.push_back({ S(person->LoginName()), S(person->BranchID) });
            result = moves_.FriendTreeToGroup(persons, target);
        }
        SetViewsFlashCaption(false);
        ApplyMoves(result);
        tree_->SetScrollBarTop(top);
        SetViewsFlashCaption(Settings.FlashCaptionOnOnline);
    } else {
        SetViewsFlashCaption(false);
        result = moves_.ToGroup(page, SelectedRows(ActiveListView()), target);
        ApplyMoves(result);
        SetFlashOnOnline(Settings.FlashCaptionOnOnline);
    }
    if (result.GroupsChanged)
        Call(Windows.SaveGroups, "SaveGroups");
}

void TContactPages::ApplyMoves(const TMoveResult& result)
{
    for (const TRowMove& move : result.Rows) {
        if (move.From)
            if (TTalvaneContacterListView* from = ListView(*move.From)) {
                int row = from->Items().IndexOf(Q(move.Login));
                if (row >= 0)
                    from->Items().Delete(row);
            }
        if (move.To)
            AddRowFor(ListView(*move.To), move.Login);
    }
    if (tree_)
        for (const TTreeMove& move : result.Tree) {
            TTalvaneUser* user = UserOf(Q(move.Login));
            int index = tree_->EmployeeItems().IndexOf(Q(move.Login));
            if (index >= 0)
                tree_->EmployeeItems().Delete(index);
            if (!user)
                continue;
            auto person = std::make_unique<TTalvaneEmployee>(Q(move.Login));
            person->BranchID = Q(move.ToBranchID);
            UpdateContactTreeItem(tree_->AddEmployee(std::move(person)), *user, true);
        }
    for (const std::string& login : result.AddFriendFor) {
        TTalvaneUser* u = UserOf(Q(login));
        Call(Windows.ShowAddFriendForm, "ShowAddFriendForm", login, u ? u->GetShowName() : std::string(), std::string());
    }
    RefreshGroupCounters();
}

void TContactPages::DeleteSelectedFriends()
{
    TContactPage page = ActivePage();
    std::vector<std::string> rows
        = page.Kind == TPageKind::MyContacters ? GetSelectedLoginNames() : SelectedRows(ActiveListView());
    AskThen(Text("StrConfirmDelFriend"), Text("StrConfirmDel"),
        [this, page, rows] { moves_.DeleteFriends(page, Settings.ShowGroup, rows); });
}

void TContactPages::RemoveSelectedUsers()
{
    TContactPage page = ActivePage();
    std::vector<std::string> rows = SelectedRows(ActiveListView());
    AskThen(Texts.Format("StrConfirmFormGroupDelFriend", PageName(page)), Text("StrConfirmDel"),
        [this, page, rows] { ApplyMoves(moves_.RemoveUsers(page, Settings.ShowGroup, rows)); });
}

// ---------------------------------------------------------------------------------------
// View styles
// ---------------------------------------------------------------------------------------

void TContactPages::SetListStyle(int style)
{
    Settings.LVStyle = ClampListStyle(style);
    for (const ListEntry& e : lists_)
        e.View->SetStyle(static_cast<TTalvaneContacterListItemStyle>(Settings.LVStyle));
    if (tree_) {
        tree_->Style = Settings.LVStyle == lsNoHeadImage ? lsNoHeadImage : lsSmallHeadImage;
        tree_->RefreshView();
    }
    Call(Windows.SaveStyle, "SaveStyle");
}

void TContactPages::SetCaptionStyle(int style)
{
    Settings.LVCaptionStyle = ClampCaptionStyle(style);
    auto cs = static_cast<TTalvaneContacterListItemCaptionStyle>(Settings.LVCaptionStyle);
    for (const ListEntry& e : lists_)
        e.View->SetCaptionStyle(cs);
    if (tree_)
        tree_->SetCaptionStyle(cs);
    Call(Windows.SaveStyle, "SaveStyle");
}

void TContactPages::SetPageShown(TPageKind kind, bool shown)
{
    switch (kind) {
    case TPageKind::Strangers: Settings.ShowStrangers = shown; break;
    case TPageKind::Blacklists: Settings.ShowBlacklists = shown; break;
    case TPageKind::Teams: Settings.ShowTeams = shown; break;
    case TPageKind::Latests: Settings.ShowLatests = shown; break;
    default: return;
    }
    int i = GroupIndex(TContactPage::Fixed(kind));
    if (i >= 0 && !Filtering())
        nav_->Groups().Bar(i)->SetGroupVisible(shown);
    Call(Windows.SaveStyle, "SaveStyle");
}

void TContactPages::SetShowGroup(bool value)
{
    Settings.ShowGroup = value;
    Call(Windows.SaveGroups, "SaveGroups");
    RebuildContactViews();
}

void TContactPages::SetShowTree(bool value)
{
    TViewStyle style { Settings.LVStyle, Settings.LVCaptionStyle, Settings.ShowTree };
    if (value != Settings.ShowTree)
        style = ToggleShowTree(style);
    Settings.ShowTree = value;
    if (style.LVStyle != Settings.LVStyle)
        SetListStyle(style.LVStyle);
    Call(Windows.SaveStyle, "SaveStyle");
    RebuildContactViews();
}

void TContactPages::SetShowRemark(bool value)
{
    client_.Settings().SetShowRemark(value);
    for (const ListEntry& e : lists_) {
        if (e.View == teams_)
            continue;
        for (int i = 0; i < e.View->Items().Count(); ++i)
            if (TTalvaneUser* u = UserOf(e.View->Items().Get(i)))
                UpdateContactListItem(e.View->Items()[i], *u, false);
    }
    if (tree_) {
        for (int i = 0; i < tree_->EmployeeItems().Count(); ++i) {
            TTalvaneEmployee* p = tree_->EmployeeItems()[i];
            if (TTalvaneUser* u = UserOf(p->LoginName()))
                UpdateContactTreeItem(p, *u, false);
        }
        tree_->RefreshView();
    }
    RefreshGroupCounters();
}

// ---------------------------------------------------------------------------------------
// The filter
// ---------------------------------------------------------------------------------------

void TContactPages::SetFilterMode(bool on)
{
    TPageSwitches switches { Settings.ShowStrangers, Settings.ShowBlacklists, Settings.ShowTeams, Settings.ShowLatests };
    nav_->BeginUpdate();
    // Called again in the same mode (the pages refilled for a login, a style applied), it
    // keeps the page to go back to.
    const TContactPage search = TContactPage::Fixed(TPageKind::Search);
    const bool wasOn = filterModeOn_;
    filterModeOn_ = on;
    if (on && !wasOn)
        activeBeforeFilter_ = ActivePage();
    for (size_t i = 0; i < navPages_.size(); ++i) {
        bool shown = PageShownInFilterMode(navPages_[i].Kind, on, switches);
        TTalvaneNavBar* bar = nav_->Groups().Bar(static_cast<int>(i));
        if (bar->GroupVisible() != shown)
            bar->SetGroupVisible(shown);
    }
    nav_->EndUpdate();
    if (on) {
        ActivatePage(search);
    } else if (wasOn) {
        // A page gone meanwhile (a custom group of another session) leaves the first one open.
        const int back = activeBeforeFilter_ ? GroupIndex(*activeBeforeFilter_) : -1;
        nav_->SetActiveGroupIndex(back >= 0 && nav_->Groups().Bar(back)->GroupVisible() ? back : 0);
    }
    RefreshGroupCounters();
}

void TContactPages::EndSession()
{
    teams_->Items().Clear();
    search_->Items().Clear();
    RefreshGroupCounters();
}

void TContactPages::StepFilter()
{
    filterStepPending_ = false;
    filter_->Step();
}

void TContactPages::LoadLanguage(const std::string& fileName, bool rebuild)
{
    platform::IniFile language;
    if (!language.Load(fileName))
        return;
    Texts.Load(language);
    edFilterKeyword_->setText(Q(Text("StrFilterKeyword")));
    edFilterKeyword_->setCursorPosition(0);
    edFilterKeyword_->setStyleSheet(QStringLiteral("color: #808080"));
    if (rebuild)
        RebuildContactViews();
    else
        RefreshGroupCounters();
}

bool TContactPages::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edFilterKeyword_) {
        const QString placeholder = Q(Text("StrFilterKeyword"));
        if (event->type() == QEvent::FocusIn) {
            if (edFilterKeyword_->text().trimmed() == placeholder)
                edFilterKeyword_->clear();
            edFilterKeyword_->setStyleSheet(QString());
        } else if (event->type() == QEvent::FocusOut) {
            if (edFilterKeyword_->text().trimmed().isEmpty()) {
                edFilterKeyword_->setText(placeholder);
                edFilterKeyword_->setCursorPosition(0);
            }
            edFilterKeyword_->setStyleSheet(QStringLiteral("color: #808080"));
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talvane::shell
