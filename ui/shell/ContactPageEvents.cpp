// The contact pages' events: the client's, the views' (selection, menus, moves), the view
// styles and the filter.
#include "ui/shell/ContactPagesParts.h"

namespace talvane::shell {

// ---------------------------------------------------------------------------------------
// Client events
// ---------------------------------------------------------------------------------------

void TContactPages::BindClient()
{
    // The handlers below capture a raw this, so each is chained together with a weak_ptr to
    // alive_. Being weak, it does not prolong the life of the flag; a handler added here needs the
    // same token beside it.
    std::weak_ptr<bool> alive = alive_;
    TTalvaneClient& c = client_;
    Chain(c.Contacts().OnGettedFriendList, alive, [this](TTalvaneClient&) { TalvaneClientGettedFriendList(); });
    // Basic data, head image and extended data arrive as three separate events but end in the same
    // row refresh, so one handler serves them. A user may therefore be refreshed several times in
    // a row, and the refresh has to stay repeatable.
    auto info = [this](TTalvaneClient&, TTalvaneUser& u) { TalvaneClientUserInformationReady(u); };
    Chain(c.Users().OnUserInformationReady, alive, info);
    Chain(c.Users().OnHeadImageReady, alive, info);
    Chain(c.Users().OnUserExInformationReady, alive, info);
    // Branch data matters just to the organisation tree, so outside enterprise mode the event is
    // dropped here.
    Chain(c.Contacts().OnUsersBranchReady, alive, [this](TTalvaneClient&) {
        if (contacts_.Enterprise())
            BuildOrganisationTree(false);
    });
    Chain(c.Contacts().OnGettedBlacklists, alive, [this](TTalvaneClient&) { TalvaneClientGettedBlacklists(); });
    Chain(c.Contacts().OnAddedBlacklists, alive, [this](TTalvaneClient&, const std::string& l) { TalvaneClientAddedBlacklists(l); });
    Chain(c.Contacts().OnRemovedUser, alive, [this](TTalvaneClient&, const std::string& l) { TalvaneClientRemovedUser(l); });
    Chain(c.Contacts().OnAddFriendRequest, alive,
        [this](TTalvaneClient&, const std::string& l, const std::string& tag) { TalvaneClientAddFriendRequest(l, tag); });
    // The event delivers the tag before the flag, while the handler takes the flag before the tag,
    // so the arguments are reordered here.
    Chain(c.Contacts().OnAddFriendResponse, alive, [this](TTalvaneClient&, const std::string& l, const std::string& tag, bool ok) {
        TalvaneClientAddFriendResponse(l, ok, tag);
    });
    Chain(c.Teams().OnTeamInfoReady, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientTeamInfoReady(t); });
    Chain(c.Teams().OnJoinedTeam, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientJoinedTeam(t); });
    // The event gives login then tag, the handler wants tag then login. Both are strings, so the
    // compiler would accept them swapped: keep the order in step with the handler's signature.
    Chain(c.Teams().OnJoinTeamRequest, alive, [this](TTalvaneClient&, TTalvaneTeam& t, const std::string& l, const std::string& tag) {
        TalvaneClientJoinTeamRequest(t, tag, l);
    });
    // Here too the order changes, from id, login, tag, ok to id, ok, tag, login. The two strings
    // trade places and the compiler cannot check it.
    Chain(c.Teams().OnJoinTeamResponse, alive,
        [this](TTalvaneClient&, int id, const std::string& l, const std::string& tag, bool ok) {
            TalvaneClientJoinTeamResponse(id, ok, tag, l);
        });
    Chain(c.Teams().OnTeamDisbanded, alive, [this](TTalvaneClient&, TTalvaneTeam& t) { TalvaneClientTeamDisbanded(t); });
    Chain(c.Teams().OnTeamQuitted, alive,
        [this](TTalvaneClient&, TTalvaneTeam& t, const std::string& l) { TalvaneClientTeamQuitted(t, l); });
}

// Fills the views once the client has its contact lists. Friend mode hands the closing step to
// RebuildContactViews; enterprise mode fills the organisation tree first and goes on from that
// build's callback.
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
        // The closing step is called separately rather than handed to the rebuild, so that it also
        // runs when groups are switched off and no rebuild takes place.
        if (Settings.ShowGroup)
            RebuildContactViews();
        built();
    });
}

// Brings one user's fresh data to the places that show it: the search results, the latest
// contacts, then either the tree with the custom groups or a single list page. Each place is
// looked up by login, and an index below zero means the user is not shown there.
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
    // Tells whether this user lives in the tree instead of on a list page. In enterprise mode that
    // holds for everyone; otherwise the tree setting must be on and the login must be a friend, so
    // a stranger still takes the list path at the end.
    const bool friendTree = contacts_.Enterprise() || (Settings.ShowTree && client_.Contacts().Friends().Contains(login));
    // The own record also feeds the profile display. The work goes on to the tree when the own
    // user belongs there, and stops here otherwise.
    if (IsOwn(login)) {
        Call(Windows.RefreshOwnProfile, "RefreshOwnProfile");
        if (!friendTree)
            return;
    }
    if (friendTree) {
        if (tree_)
            if (TTalvaneEmployee* person = tree_->FindEmployee(Q(login)))
                UpdateContactTreeItem(person, user, true);
        // In enterprise mode a person can sit in the tree and in several custom groups at once, so
        // the loop does not stop at the first match. A user in two groups gets both rows updated.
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
    // Outside the tree a user has one home page, which FindUserListView picks. Either the view or
    // the row may be absent, and then there is nothing to refresh.
    if (TTalvaneContacterListView* v = FindUserListView(login, false)) {
        int row = v->Items().IndexOf(Q(login));
        if (row >= 0)
            UpdateContactListItem(v->Items()[row], user, true);
    }
}

void TContactPages::TalvaneClientGettedBlacklists()
{
    // Flashing is turned off around the bulk update, since these rows change because a list
    // arrived and not because someone came online. It goes back to the user's setting after the
    // loop; an early return in between would leave it off.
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

// Refreshes the row of a login that has just been blacklisted. The record is taken from the
// blacklist itself, so a login not found there changes nothing.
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
        // The latest contacts may keep a row after the contact is gone. Its Data pointer is
        // cleared because the record it pointed at is about to be freed; the row is then known by
        // its login alone, and code that needs the user has to look it up and expect null.
        if (e.View == latests_ && !latestsToo) {
            e.View->Items()[row]->Data = nullptr;
            continue;
        }
        e.View->Items().Delete(row);
    }
}

// Takes a removed contact out of the lists and the tree, while the latest contacts keep their row.
// List rows are dealt with first, so that their pointers to the record are gone before the tree is
// touched.
void TContactPages::TalvaneClientRemovedUser(const std::string& login)
{
    DeleteRowsOf(login, false);
    if (tree_) {
        int index = tree_->EmployeeItems().IndexOf(Q(login));
        if (index >= 0) {
            // The parent is read before the person is deleted, because the person's node can no
            // longer be asked afterwards.
            TTalvaneTreeNode* parent = tree_->EmployeeItems()[index]->Node()->Parent();
            tree_->EmployeeItems().Delete(index);
            if (contacts_.Enterprise()) {
                // Branches left without children go, up the tree.
                while (parent && parent != tree_->Root() && parent->Branch() && !parent->HasChildren()) {
                    // The next parent and the branch id are read before the branch is deleted. The
                    // loop ends at the first branch that still has children, or at the root.
                    // Example: under Company lie Sales, holding just the removed person, and
                    // Support. Sales goes, Company still has Support and stays.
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
    // A request either opens its window at once or is queued, and the sound belongs to the queued
    // case, where nothing else would draw the user's attention.
    if (Settings.AutoShowRequestMessage) {
        Call(Windows.ShowAddFriendRequest, "ShowAddFriendRequest", login, tag);
        return;
    }
    // The queue takes a kind, a key, the asking login and the tag. A friend request has no subject
    // besides the person, so the login is passed as the key too; a team request passes the team id
    // there.
    Call(Windows.QueueRequest, "QueueRequest", std::string("AddFriend"), login, login, tag);
    if (Settings.PlaySoundOnGetSystemMessage)
        Call(Windows.PlaySoundFile, "PlaySoundFile", Settings.SystemMessageSoundFile);
}

// Handles the answer to a friend request. Acceptance puts the new friend into whichever view is in
// use; a refusal shows either the question to answer or the reason given.
void TContactPages::TalvaneClientAddFriendResponse(const std::string& login, bool accepted, const std::string& tag)
{
    if (accepted) {
        if (contacts_.Enterprise()) {
            // In enterprise mode nothing is added to the views here; the branch membership and the
            // user's data are requested from the client. An exception is logged and swallowed, so
            // it does not travel back through the client's event.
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
            // The check keeps a login from getting a second node when the answer arrives after the
            // person is already in the tree.
            if (tree_ && !tree_->FindEmployee(Q(login))) {
                auto person = std::make_unique<TTalvaneEmployee>(Q(login));
                person->BranchID = Q(FriendsBranchID());
                // AddEmployee takes ownership of the new object and returns the item to work with.
                // The moved-from pointer is null from here on, so the item must be filled through
                // the returned one.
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
    // A refusal whose tag starts with this prefix asks the user to answer a question. The prefix
    // is 11 characters, so "ByQuestion:Your city?" passes "Your city?" to the form. A tag shorter
    // than the prefix simply compares unequal and is treated as a reason.
    static const std::string kByQuestion = "ByQuestion:";
    if (tag.compare(0, kByQuestion.size(), kByQuestion) == 0) {
        Call(Windows.ShowAddFriendForm, "ShowAddFriendForm", login, std::string(), tag.substr(kByQuestion.size()));
        return;
    }
    std::string reason = tag.empty() ? Text("StrNothing") : tag;
    Notice(login + " " + Text("StrRefuseJionFrend") + "\r\n" + Text("StrExcuse") + "：" + reason);
}

// Adds or updates a team's row, keyed by the decimal team id. Repeated calls for one team reuse
// its row, so the event may come any number of times.
void TContactPages::TalvaneClientTeamInfoReady(TTalvaneTeam& team)
{
    QString key = QString::number(team.TeamID);
    int row = teams_->Items().IndexOf(key);
    TTalvaneContacterListItem* item = row >= 0 ? teams_->Items()[row] : teams_->Items().Add(key);
    item->SetWatchword(team.Temporary ? QString() : Q(team.Intro));
    // The second line of the row shows waiting silent messages when there are some and the member
    // count otherwise. With 3 waiting it reads 3 and the message text; with no entry, or a count
    // of 0, a Members text of five lines gives 5 and the member text.
    auto silent = SilentTeamMessages.find(team.TeamID);
    if (silent == SilentTeamMessages.end() || silent->second <= 0)
        item->LeaveMessage = QString::number(CountLines(team.Members)) + Q(Text("StrCountTeamer"));
    else
        item->LeaveMessage = QString::number(silent->second) + Q(Text("StrCountMsg"));
    item->SetDisplayName(team.Temporary ? Q(Text("StrMoreTalk")) : Q(team.TeamCaption));
    // A team has no presence of its own, so its row is given the online state whatever its members
    // are doing.
    item->SetLoginState(TContactPresence::Online);
    // The row keeps the address of the client's team object and not a copy, so it must not outlive
    // that object.
    item->Data = &team;
    item->InvalidateItem();
    RefreshGroupCounters();
}

namespace {
// Finds a name fit for display: the friend's, else the stranger's, else the bare login. An unknown
// user and a user with an empty shown name both fall back to the login, so a notice does not begin
// with a blank.
std::string ShownName(TTalvaneClient& c, const std::string& login)
{
    TTalvaneUser* u = c.Contacts().Friends().Find(login);
    if (!u)
        u = c.Contacts().Strangers().Find(login);
    std::string name = u ? u->GetShowName() : std::string();
    return name.empty() ? login : name;
}
} // namespace

// This just tells the user. The row itself is made when the team's information arrives, in
// TalvaneClientTeamInfoReady.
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
    // Acceptance needs no notice from here; the rest builds the refusal text, with a stock phrase
    // in place of an empty reason.
    if (accepted)
        return;
    std::string reason = tag.empty() ? Text("StrNothing") : tag;
    Notice(login + " " + Text("StrRefuseJoinTeam") + " " + std::to_string(teamID) + "\r\n" + Text("StrExcuse") + "："
        + reason);
}

void TContactPages::TalvaneClientTeamDisbanded(TTalvaneTeam& team)
{
    // The row doubles as the sign that the team was known to the pages. Without it there is no
    // notice either, so a second event for the same team stays silent.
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
    // The own login gets an explanation instead of a talk window. Double clicks in the lists and
    // the tree and the menu's send action come through here, so the check is made once for them.
    if (IsOwn(login)) {
        Call(Windows.MessageBox, "MessageBox", Text("StrSorryCanNotTalkMe"), Text("StrHint"));
        return;
    }
    Call(Windows.OpenTalkingForm, "OpenTalkingForm", login);
}

void TContactPages::IconClick(const std::string& login, int part, const QString&)
{
    // A single click serves the head image and the two phone icons. The camera, mail and SMS icons
    // fall to the default here and act on a double click, in IconDblClick.
    switch (part) {
    case ltHeadImage:
        Call(Windows.ShowUserInformation, "ShowUserInformation", login);
        break;
    case ltTel:
    case ltMobile:
        // ContactWebPage returns an optional address, and when it has none the click does nothing.
        // The phone and mobile icons differ just in the page they ask for.
        if (auto url = ContactWebPage(Settings.MakerWebServer, part == ltTel ? "hd/hd.asp" : "hd/vip.asp", login))
            Call(Windows.OpenURLInTab, "OpenURLInTab", *url);
        break;
    default:
        break;
    }
}

void TContactPages::IconDblClick(const std::string& login, int part, const QString& emailHint)
{
    // The head image opens a talk here, where a single click shows the user's information. The
    // camera is ignored for the own login, without a message.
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

// Decides whether a contact coming online or going offline is announced, and how. The facts are
// gathered into a plain struct, PresenceAlertAllowed judges them, and the settings then choose
// between sound and pop-up.
void TContactPages::PresenceAlert(const std::string& login, bool online, bool latests, bool listView)
{
    TTalvaneUser* me = client_.Session().MyUser();
    TPresenceAlertInput in;
    in.HaveOwnUser = me != nullptr;
    // The own user may be missing, so both tests check the pointer first and give false without
    // it. The busy state is recognised by comparing the away text with the translated word,
    // ignoring case, so it depends on the loaded language.
    in.OwnAway = me && me->LoginState == stLeave;
    in.OwnAwayTextIsBusy = me && SameTextNoCase(me->LeaveMessage, Text("StrBusyness"));
    in.DontShowHintOnBusy = Settings.DontShowHintOnBusy;
    in.HaveUser = UserOf(Q(login)) != nullptr;
    in.IsOwnUser = IsOwn(login);
    in.LatestsPage = listView && latests;
    // A person in the tree counts as a friend without a lookup; a list row has to be found among
    // the friends. The tree passes false for both latests and listView, which gives LatestsPage
    // false and IsFriend true.
    in.IsFriend = !listView || client_.Contacts().Friends().Contains(login);
    if (!PresenceAlertAllowed(in))
        return;
    // Sound and pop-up have separate settings for each direction, so one may appear without the
    // other.
    if (online ? Settings.PlaySoundOnOnline : Settings.PlaySoundOnOffline)
        Call(Windows.PlaySoundFile, "PlaySoundFile", online ? Settings.OnlineSoundFile : Settings.OfflineSoundFile);
    if (online ? Settings.ShowHintOnOnline : Settings.ShowHintOnOffline)
        Call(Windows.ShowOnlineOfflineAlert, "ShowOnlineOfflineAlert", login, online);
}

void TContactPages::BindView(TTalvaneContacterListView* v)
{
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
        // The team page has its own menu. In either case the popup method must run before the menu
        // is shown, because it sets which entries are visible and enabled for the current
        // selection.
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
            // Team rows carry their decimal team id where other rows carry a login, as
            // TalvaneClientTeamInfoReady writes it. Text that is not a number opens nothing.
            int id = item->LoginName().toInt(&ok);
            if (ok)
                Call(Windows.OpenTeamTalkingForm, "OpenTeamTalkingForm", id);
            return;
        }
        // A row can outlive its user, for instance a latest contact kept after removal, so a talk
        // opens only while the record can still be found.
        if (!UserOf(item->LoginName()))
            return;
        Talk(S(item->LoginName()));
    };
    v->OnItemIconButtonClick = [this, v](TTalvaneContacterListModel&, TTalvaneContacterListItem* item,
                                   TTalvaneContacterListItemIconButtonType type) {
        // Team rows are left out here and in the handlers below because their LoginName is a team
        // id, which must not be taken for a user's login.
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
    // The tree holds people and no teams, so it uses the user menu throughout. The menu state is
    // worked out before the popup, as in the lists.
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
    // Returns the keys of the selected rows in view order: logins, or team ids when the view is
    // teams_. A null view gives an empty result, so callers can pass ActiveListView() without
    // testing it.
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
    // With several rows selected this is the first in view order, not the one clicked last. An
    // empty string means nothing is selected.
    auto names = GetSelectedLoginNames();
    return names.empty() ? std::string() : names.front();
}

std::vector<std::string> TContactPages::GetSelectedLoginNames() const
{
    // The filter comes first: while it is on, the search results are what the user sees and
    // selects in. After that the tree page yields at most one login and a list page as many as are
    // selected.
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
    // Creates an action, files it in actions_ under its name and runs its handler through Guarded.
    // The popup and style methods find actions by these names, and several of them use the result
    // without a null check, so a renamed action must be renamed there too.
    auto make = [this](QMenu* menu, const char* name, const QString& caption, std::function<void()> run) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [run] { Guarded(run); });
        if (menu)
            menu->addAction(a);
        actions_[QString::fromLatin1(name)] = a;
        return a;
    };
    // Wraps a handler that needs one login. The selection is read when the action fires and not
    // when the menu is built; with nothing selected the handler is not called, and with several
    // rows it gets the first.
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
        // A group talk needs at least two people, so a smaller selection does nothing.
        if (names.size() >= 2)
            Call(Windows.InviteToTempTeam, "InviteToTempTeam", names);
    });
    make(m, "actSendSMS", QStringLiteral("发送手机短信(&B)..."),
        one([this](const std::string& l) { Call(Windows.OpenSMSForm, "OpenSMSForm", l); }));
    // The returned handler keeps the bare pointer and reads it when the action fires, so the
    // argument must outlive the menu. String literals, as used below, do.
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
        // The own login and logins without a user record are dropped one by one and the rest go
        // on. Selecting yourself and two known contacts sends to the two; if nobody is left, no
        // window opens.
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
        // The answer comes through a callback, so it holds a QPointer, which turns null if the
        // pages are destroyed, and a copy of the login instead of the user pointer. An answer
        // without text leaves the remark as it was.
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
    // The submenu stays empty here. Its targets depend on the page and the groups, so
    // ppUserItemRightMenuPopup fills it anew before each popup.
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
    // Unlike the login wrapper above, this one wants exactly one selected team. With two selected
    // it does nothing instead of taking the first.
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
        // The ids are copied when the question is asked, while each team's creator is checked once
        // the answer is in. With own team 12 and someone else's 15 selected, 12 is disbanded and
        // 15 is left. A team no longer found takes the leaving path.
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
    // Qt flips the mark of a checkable action whenever it is triggered, so the mark is not a
    // source of truth. The handlers change Settings, and RefreshViewStyleActions sets the marks
    // from there. The lambda captures by reference and must stay local to this method.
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
    // The page switches negate the setting as it stands at the click and do not read the action's
    // check mark.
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
    // setChecked does not emit triggered, which is the signal the handlers are connected to, so
    // updating the marks does not run the actions again.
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
    // On the latest page that list is counted even while a filter is set; elsewhere the search
    // results take precedence over the page's own list. The result can be null, on a page without
    // a list, and then counts as nothing selected.
    const TTalvaneContacterListView* v = in.Active.Kind == TPageKind::Latests ? latests_
        : in.Filtering                                                         ? search_
                                                                               : ActiveListView();
    in.Selected = v ? v->SelCount() : 0;
    in.Names = static_cast<int>(GetSelectedLoginNames().size());
    if (in.Active.Kind == TPageKind::MyContacters && tree_) {
        if (TTalvaneEmployee* person = tree_->GetSelectedEmployee()) {
            in.PersonSelected = true;
            in.PersonBranchID = S(person->BranchID);
            // Climbs from the person to the branch directly below the root. For Root, Company,
            // Sales, person it steps to Sales, then to Company, and stops there because Company's
            // parent is the root. That branch is then compared with the root's first child.
            TTalvaneTreeNode* top = person->Node();
            while (top->Parent() && top->Parent() != tree_->Root())
                top = top->Parent();
            in.PersonUnderFirstTopBranch = tree_->Root()->Count() > 0 && tree_->Root()->Item(0) == top;
            // The tree page has no list to count rows in, so a selected person is counted as one.
            // Otherwise the menu rules would see an empty selection.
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
    // Clearing also deletes the actions of the previous popup, since addAction below makes them
    // children of this menu. No pointer to them may be kept between popups.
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
            // The group name is copied into the handler, because the menu state it comes from is
            // local and gone by the time the user picks an entry. In the next case nullopt stands
            // for the plain friends page.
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
    // Ownership is looked up for a single selected team. With several, OwnTeam keeps its default,
    // and actQuitOrDisbandTeams tells own teams from others one at a time.
    if (rows.size() == 1)
        if (TTalvaneTeam* team = contacts_.Team(static_cast<int32_t>(std::strtol(rows[0].c_str(), nullptr, 10))))
            in.OwnTeam = IsOwn(team->Creater);
    TTeamMenuState s = TeamMenuState(in);
    Action("actSendTeamMessage")->setVisible(s.SendTeamMessage);
    Action("actSeeTeamInformation")->setVisible(s.SeeTeamInformation);
    // One action serves both the viewing and the editing caption, so its text must be set again at
    // each popup.
    Action("actSeeTeamInformation")->setText(Q(Text(s.SeeCaptionUpdate ? "StrUpdateTeamInfo" : "StrLookTeamInfo")));
    Action("actShowTeamHistory")->setVisible(s.ShowTeamHistory);
    Action("actQuitTeam")->setVisible(s.QuitTeam);
    Action("actDisbandTeam")->setVisible(s.DisbandTeam);
    Action("actQuitOrDisbandTeams")->setVisible(s.QuitOrDisbandTeams);
}

void TContactPages::AskThen(const std::string& text, const std::string& caption, std::function<void()> yes)
{
    // Without a confirmation box the action is not carried out; it does not go ahead unasked.
    if (!Windows.Confirm) {
        NotBuilt("Confirm");
        return;
    }
    // The answer may come after the pages are destroyed. The callers' functions capture a raw
    // this, so the QPointer is tested before yes() runs.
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

// Blacklists the selected people after a confirmation. Whether they came from the tree is settled
// before the question and captured with the rows, so switching pages meanwhile cannot send them
// down the other route.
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

// Moves the selection to a named custom group or, with nullopt, back to the plain friends. No
// question is asked: moves_ works out the changes, ApplyMoves carries them out in the views, and
// the groups are saved if they changed.
void TContactPages::MoveSelectedToGroup(const std::optional<std::string>& group)
{
    TContactPage page = ActivePage();
    TGroupTarget target = group ? TGroupTarget::Named(*group) : TGroupTarget::Friends();
    TMoveResult result;
    if (page.Kind == TPageKind::MyContacters && tree_) {
        // ApplyMoves deletes and re-adds tree nodes, which can shift the view, so the scroll
        // position is taken first and put back after.
        const int top = tree_->ScrollBarTop();
        if (contacts_.Enterprise()) {
            // The organisation tree has no plain friends page to move to. Returning here is
            // harmless to flashing, which has not been switched off yet.
            if (!group)
                return;
            result = moves_.OrganisationToGroup(GetSelectedLoginNames(), *group);
        } else {
            std::vector<TTreeSelection> persons;
            // The friend tree offers one selected person at a time. The branch goes along with the
            // login because it tells which group the person is being moved out of.
            if (TTalvaneEmployee* person = tree_->GetSelectedEmployee())
                persons.push_back({ S(person->LoginName()), S(person->BranchID) });
            result = moves_.FriendTreeToGroup(persons, target);
        }
        // Rows and nodes that are taken out and put back would look like people coming online, so
        // caption flashing is off until the moves are applied.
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

// Carries out in the views what moves_ has worked out: list rows first, then tree nodes, then the
// friend forms, and last the counters, which have to see the final rows.
void TContactPages::ApplyMoves(const TMoveResult& result)
{
    for (const TRowMove& move : result.Rows) {
        // Either end of a move may be absent. From alone removes a row, To alone adds one, and
        // both together move it, with the old row deleted before the new one is added.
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
            // A node is not moved but deleted and made again under its new branch. A login without
            // a user record loses its node and gets no new one, since there is no data to fill it
            // with.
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
    // Some moves need the person to be a friend first, so the request form is opened for them. The
    // name is left empty when the user is not known.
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
    // The page and rows are those of the moment the question was asked, while the group setting is
    // read when the answer comes. No row is touched here; TalvaneClientRemovedUser takes them out
    // once the client reports the removal.
    AskThen(Text("StrConfirmDelFriend"), Text("StrConfirmDel"),
        [this, page, rows] { moves_.DeleteFriends(page, Settings.ShowGroup, rows); });
}

void TContactPages::RemoveSelectedUsers()
{
    TContactPage page = ActivePage();
    std::vector<std::string> rows = SelectedRows(ActiveListView());
    // The question names the page the people are taken from. Unlike deleting friends, this returns
    // a result that ApplyMoves has to carry into the views.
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
        // The tree knows two looks, none and small. Big and middle head images in the lists
        // therefore both come out small here.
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

// Shows or hides one of the four optional pages and remembers the choice. For other kinds it
// returns before anything is changed or saved.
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
    // While the filter is on, SetFilterMode governs which pages are visible, so the bar is left
    // alone. The stored setting takes effect when the filter ends and visibility is worked out
    // again from Settings.
    if (i >= 0 && !Filtering())
        nav_->Groups().Bar(i)->SetGroupVisible(shown);
    Call(Windows.SaveStyle, "SaveStyle");
}

void TContactPages::SetShowGroup(bool value)
{
    // The setting changes before the save and the rebuild, so that both work with the new value.
    Settings.ShowGroup = value;
    Call(Windows.SaveGroups, "SaveGroups");
    RebuildContactViews();
}

void TContactPages::SetShowTree(bool value)
{
    // The style is captured with the old tree setting, because ToggleShowTree works out the change
    // from the state before the switch. Calling with the value already set leaves the style as it
    // is but still saves and rebuilds.
    TViewStyle style { Settings.LVStyle, Settings.LVCaptionStyle, Settings.ShowTree };
    if (value != Settings.ShowTree)
        style = ToggleShowTree(style);
    Settings.ShowTree = value;
    // Switching the tree may bring another list style with it. SetListStyle is used so that the
    // lists and the tree follow, and is skipped when the style did not change.
    if (style.LVStyle != Settings.LVStyle)
        SetListStyle(style.LVStyle);
    Call(Windows.SaveStyle, "SaveStyle");
    RebuildContactViews();
}

void TContactPages::SetShowRemark(bool value)
{
    client_.Settings().SetShowRemark(value);
    for (const ListEntry& e : lists_) {
        // Team rows have no user and no remark, and their keys are team ids, so they are left out.
        // In the other lists, rows whose user is not found keep their present text.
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
    // The previous mode is read before it is overwritten. The page to return to is stored just on
    // the change from off to on: by a second call the search page is already active, and storing
    // it would lose the user's page.
    const bool wasOn = filterModeOn_;
    filterModeOn_ = on;
    if (on && !wasOn)
        activeBeforeFilter_ = ActivePage();
    // navPages_ and the bars of nav_ run in parallel, so index i must mean the same page in both.
    // Bars already in the right state are not touched.
    for (size_t i = 0; i < navPages_.size(); ++i) {
        bool shown = PageShownInFilterMode(navPages_[i].Kind, on, switches);
        TTalvaneNavBar* bar = nav_->Groups().Bar(static_cast<int>(i));
        if (bar->GroupVisible() != shown)
            bar->SetGroupVisible(shown);
    }
    nav_->EndUpdate();
    // The search page is activated after the loop, which has made its bar visible by then.
    if (on) {
        ActivatePage(search);
    } else if (wasOn) {
        // A page gone meanwhile (a custom group of another session) leaves the first one open.
        const int back = activeBeforeFilter_ ? GroupIndex(*activeBeforeFilter_) : -1;
        // The remembered page is opened if it still exists and is visible. If Strangers was open
        // and has been switched off during the filter, its bar is hidden and index 0 is opened
        // instead.
        nav_->SetActiveGroupIndex(back >= 0 && nav_->Groups().Bar(back)->GroupVisible() ? back : 0);
    }
    RefreshGroupCounters();
}

// Empties the teams and the search results at the end of a session. Team rows hold addresses of
// the client's team objects, so they should not stay on past the session.
void TContactPages::EndSession()
{
    teams_->Items().Clear();
    search_->Items().Clear();
    RefreshGroupCounters();
}

void TContactPages::StepFilter()
{
    // The flag is cleared before the step runs. Cleared afterwards, it would wipe out a further
    // step requested during this one.
    filterStepPending_ = false;
    filter_->Step();
}

void TContactPages::LoadLanguage(const std::string& fileName, bool rebuild)
{
    // If the language file cannot be loaded, the present texts and views stay as they are.
    bool loaded = false;
    const std::shared_ptr<const platform::IniFile> language = platform::SharedIniFile(fileName, &loaded);
    if (!loaded)
        return;
    Texts.Load(*language);
    // The hint is ordinary text in the field, and eventFilter recognises it by comparing with the
    // current language. It must be rewritten along with the texts, or the old hint would be taken
    // for a keyword.
    edFilterKeyword_->setText(Q(Text("StrFilterKeyword")));
    edFilterKeyword_->setCursorPosition(0);
    edFilterKeyword_->setStyleSheet(QStringLiteral("color: #808080"));
    // A rebuild renews the page captions as part of the views; otherwise refreshing the counters
    // is enough.
    if (rebuild)
        RebuildContactViews();
    else
        RefreshGroupCounters();
}

bool TContactPages::eventFilter(QObject* watched, QEvent* event)
{
    // Imitates a placeholder with real text. On focus the hint is removed and the normal colour
    // restored; on leaving, an empty or blank field gets the hint back. A keyword equal to the
    // hint cannot be told from it and is cleared too.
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
    // The event is passed on in each case, so the field still does its own focus handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace talvane::shell
