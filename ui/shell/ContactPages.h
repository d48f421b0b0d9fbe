// The contact pages of the main window: the filter box above the contact navigator, one
// navigator page per group (friends or the contact tree, the custom groups, strangers,
// blacklist, teams, latest contacts and the filter's results), the views on them kept in
// step with the client's lists and events, the contact and team menus, the moves between
// pages and the view styles. The main window creates one with its client and a parent and
// plugs it in; the windows it opens go through TContactWindows, which the main window sets.
// Pages are keyed by what they are (TContactPage), never by their caption, so a custom group
// named like a fixed page stays a group. Main thread only.
#pragma once
#include "ui/shell/contacts/ContactFilter.h"
#include "ui/shell/contacts/ContactMenuRules.h"
#include "ui/shell/contacts/ContactMoves.h"
#include "ui/shell/contacts/ContactPage.h"
#include "ui/shell/contacts/ContactRules.h"
#include "ui/shell/contacts/ClientContacts.h"
#include "ui/shell/logic/MainFormTexts.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "ui/controls/TalvaneContacterTreeView.h"
#include "ui/controls/TalvaneNavigater.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvane {
class TTalvaneClient;
class TTalvaneUser;
class TTalvaneTeam;
}

namespace talvane::shell {

using talvane::contacts::TContactPage;
using talvane::contacts::TPageKind;
using talvane::ui::TTalvaneContacterListItem;
using talvane::ui::TTalvaneContacterListView;
using talvane::ui::TTalvaneContacterTreeView;
using talvane::ui::TTalvaneEmployee;

// The settings the pages follow (StyleConfig, GroupConfig, HintAndSoundConfig and the
// request options of the main window's settings files).
struct TContactPagesSettings {
    bool ShowGroup = true;
    bool ShowTree = false;
    int LVStyle = 1;
    int LVCaptionStyle = 0;
    bool ShowStrangers = true, ShowBlacklists = true, ShowTeams = true, ShowLatests = true;
    bool FlashCaptionOnOnline = true;
    bool ShowHintOnOnline = true, ShowHintOnOffline = false, DontShowHintOnBusy = true;
    bool PlaySoundOnOnline = true, PlaySoundOnOffline = false;
    std::string OnlineSoundFile, OfflineSoundFile;
    bool AutoShowRequestMessage = false;
    bool PlaySoundOnGetSystemMessage = true;
    std::string SystemMessageSoundFile;
    // The maker's web server of the telephone and mobile pages (http or https).
    std::string MakerWebServer = "http://www.ostrelo.net/";
    talvane::ui::TColor UIMainColor = 0;
};

// What the pages ask of the rest of the program. An unset call logs "not built yet".
struct TContactWindows {
    std::function<void(const std::string& login)> OpenTalkingForm;
    std::function<void(int32_t teamID)> OpenTeamTalkingForm;
    // The chat window's video, audio or send-file action ("video", "audio", "file").
    std::function<void(const std::string& login, const std::string& what)> TalkingFormAction;
    std::function<void(const std::vector<std::string>& logins)> InviteToTempTeam;
    std::function<void(const std::vector<std::string>& logins)> SendFolder;
    std::function<void(const std::string& login)> OpenSMSForm;
    std::function<void(const std::string& login)> ShowUserInformation;
    std::function<void(const std::string& login)> ShowHistory;
    std::function<void(int32_t teamID)> ShowTeamOptions;
    std::function<void(int32_t teamID)> ShowTeamHistory;
    std::function<void(const std::string& login)> BrowseNetWorkDisk;
    std::function<void(const std::string& url)> OpenURLInTab;
    std::function<void(const std::string& login, bool online)> ShowOnlineOfflineAlert;
    std::function<void(const std::string& file)> PlaySoundFile;
    std::function<void(const std::string& login, const std::string& tag)> ShowAddFriendRequest;
    // The add-friend window for a login, with the peer's question when it asks one.
    std::function<void(const std::string& login, const std::string& showName, const std::string& question)> ShowAddFriendForm;
    std::function<void(int32_t teamID, const std::string& login, const std::string& tag)> ShowJoinTeamRequest;
    // The unread queue: "AddFriend" (login, tag) or "JoinTeam" (team number, login, tag);
    // the tray starts flashing.
    std::function<void(const std::string& kind, const std::string& key, const std::string& login, const std::string& tag)>
        QueueRequest;
    std::function<void(const std::string& text)> ShowNotifyAlert;
    // The own user's information changed (the own profile on the main window).
    std::function<void()> RefreshOwnProfile;
    // The custom groups changed (GroupConfig.XML is written).
    std::function<void()> SaveGroups;
    // The view settings changed (StyleConfig.XML is written).
    std::function<void()> SaveStyle;
    std::function<void()> ShowSearchTeam;
    // The user search and the team creation (the main window's actFindUsers and actCreateTeam).
    std::function<void()> ShowSearchUsers;
    std::function<void()> ShowCreateTeam;
    std::function<void()> ShowGroupManager;
    // Asks for a new remark and returns at once; answer gets the text after OK, nothing after
    // Cancel (not called at all when the question goes unanswered).
    std::function<void(const std::string& login, const std::string& current,
        std::function<void(std::optional<std::string> text)> answer)> InputRemark;
    // Information box and OK/Cancel question; the question returns at once and answer(ok)
    // comes later. Unset: the question is answered Cancel.
    std::function<void(const std::string& text, const std::string& caption)> MessageBox;
    std::function<void(const std::string& text, const std::string& caption, std::function<void(bool ok)> answer)> Confirm;
};

class TContactPages : public QWidget {
    Q_OBJECT
public:
    // programFolder holds Images/ and Languages/ (the UI program folder when empty).
    TContactPages(talvane::TTalvaneClient& client, QWidget* parent = nullptr, std::string programFolder = {});
    ~TContactPages() override;

    TContactPagesSettings Settings;
    talvane::contacts::TContactGroups Groups;
    TContactWindows Windows;
    talvane::shell::TMainFormTexts Texts;
    // The friend list is in the views (the organisation tree too, which fills in steps).
    std::function<void()> OnViewsBuilt;
    // Unread silent messages per team (the team row shows their count instead of members).
    std::map<int32_t, int> SilentTeamMessages;

    talvane::ui::TTalvaneNavigater* Navigator() const { return nav_; }
    QLineEdit* FilterEdit() const { return edFilterKeyword_; }
    QToolButton* SearchFriendButton() const { return spbSearchFriend_; }
    TTalvaneContacterListView* SearchListView() const { return search_; }
    TTalvaneContacterListView* TeamListView() const { return teams_; }
    TTalvaneContacterListView* LatestListView() const { return latests_; }
    TTalvaneContacterTreeView* ContactTree() const { return tree_; }

    // The shared 16 x 16 contact icons (grey head, head, away head, open and closed folder,
    // team, system message, search, short message); a picture that fails to load repeats
    // the previous one so the indexes never shift.
    static std::vector<QImage> BuildContactImageList(const std::string& programFolder);

    // A view in the parent's client area, registered under the page; returns its index among
    // the list (or tree) views. A picture that cannot be loaded throws.
    int CreateContactListView(QWidget* parent, const TContactPage& page);
    int CreateContactTreeView(QWidget* parent, const TContactPage& page);
    TTalvaneContacterListView* ListView(const TContactPage& page) const;
    std::vector<TContactPage> ListPages() const;
    // The list view that shows the user, a row added where the rules say so; null when none.
    TTalvaneContacterListView* FindUserListView(const std::string& login, bool groupsOnly);
    // The row that shows the user where the user looks (the organisation tree first), never
    // adding one; null when none shows the user.
    const ui::TTalvaneContact* ShownRowOf(const std::string& login) const;
    void RefreshGroupCounters();
    // The pages again from the client's lists and the settings; then runs once the friends'
    // tree is full (a long list fills in steps, see BuildOrganisationTree).
    void RebuildContactViews(std::function<void()> then = {});
    // Fills the organisation tree in short steps on the event loop; then runs when it is full
    // (a build asked for meanwhile starts the lists over, and every then waits for the end).
    void BuildOrganisationTree(bool expandToMe, std::function<void()> then = {});
    bool BuildingOrganisationTree() const { return orgBuild_ != nullptr; }
    // Called by long work of a turn while the tree fills: the next step waits for the timers
    // due by then, so that the two do not hold the thread as one turn.
    void DeferOrganisationStep();
    // Trees taken down and not yet freed: they wait while a tree fills, then go in steps.
    size_t OldTreesLeft() const { return treeRemains_.size(); }
    // How long one step of it may run, in milliseconds (checked every 32 rows).
    int OrganisationStepMs = 8;
    // Friends' trees up to this size fill in the call that rebuilds the views.
    static constexpr size_t kFillNowLimit = 2000;
    // Steps taken by the last build and the longest of them (the bench reads these).
    int OrganisationSteps = 0;
    double LongestOrganisationStepMs = 0;
    void UpdateContactListItem(TTalvaneContacterListItem* item, talvane::TTalvaneUser& user, bool refresh);
    void UpdateContactTreeItem(TTalvaneEmployee* person, talvane::TTalvaneUser& user, bool refresh);
    void SetFlashOnOnline(bool value);
    void SetViewsFlashCaption(bool value);

    // The navigator: the page of a group index and back (-1 none), the name it keeps and the
    // caption it shows.
    int GroupIndex(const TContactPage& page) const;
    std::optional<TContactPage> PageAt(int index) const;
    std::string PageName(const TContactPage& page) const;
    QString GroupCaption(const TContactPage& page) const;
    bool GroupShown(const TContactPage& page) const;
    void ActivatePage(const TContactPage& page);
    // The active page (the search page while filtering).
    TContactPage ActivePage() const;

    // Menus: the contact menu, its move-to submenu and the team menu, set up for the current
    // selection as their pop-up does.
    QMenu* UserMenu() const { return ppUserItemRightMenu_; }
    QMenu* TeamMenu() const { return ppTeamListView_; }
    QMenu* MoveMenu() const { return miGroup_; }
    // The view-style menu (captions, picture sizes, page switches, groups, remarks, tree),
    // popped up by the view-style button below its bottom-left corner.
    QMenu* ViewStyleMenu() const { return ppContacterViewStyle_; }
    // Check marks from the settings and the client's remark switch.
    void RefreshViewStyleActions();
    QAction* Action(const QString& name) const;
    void ppUserItemRightMenuPopup();
    void ppTeamListViewPopup();

    std::string GetSelectedLoginName() const;
    std::vector<std::string> GetSelectedLoginNames() const;
    void MoveSelectedToStrangers();
    void MoveSelectedToBlacklist();
    // To a custom group, or to the friends (no group).
    void MoveSelectedToGroup(const std::optional<std::string>& group);
    void DeleteSelectedFriends();
    void RemoveSelectedUsers();

    // View styles (actShow...): each applies to every view and saves the style.
    void SetListStyle(int style);
    void SetCaptionStyle(int style);
    void SetPageShown(TPageKind kind, bool shown);
    void SetShowGroup(bool value);
    void SetShowTree(bool value);
    void SetShowRemark(bool value);

    // The texts from another language file: the filter ends (its box shows the new
    // placeholder) and, with rebuild, the pages are built again with the new captions.
    void LoadLanguage(const std::string& fileName, bool rebuild);
    // The filter.
    void SetFilterMode(bool on);
    // The session ended: the team list and the filter's results go with its lists (their
    // rows point at its records); a keyword still typed runs again over the next session's.
    void EndSession();
    bool Filtering() const { return filter_->Filtering(); }
    talvane::contacts::TContactFilter& Filter() { return *filter_; }

    // The client's events, bound at creation (any handler set before is still called first).
    void TalvaneClientGettedFriendList();
    void TalvaneClientUserInformationReady(talvane::TTalvaneUser& user);
    void TalvaneClientGettedBlacklists();
    void TalvaneClientAddedBlacklists(const std::string& login);
    void TalvaneClientRemovedUser(const std::string& login);
    void TalvaneClientAddFriendRequest(const std::string& login, const std::string& tag);
    void TalvaneClientAddFriendResponse(const std::string& login, bool accepted, const std::string& tag);
    void TalvaneClientTeamInfoReady(talvane::TTalvaneTeam& team);
    void TalvaneClientJoinedTeam(talvane::TTalvaneTeam& team);
    void TalvaneClientJoinTeamRequest(talvane::TTalvaneTeam& team, const std::string& tag, const std::string& login);
    void TalvaneClientJoinTeamResponse(int32_t teamID, bool accepted, const std::string& tag, const std::string& login);
    void TalvaneClientTeamDisbanded(talvane::TTalvaneTeam& team);
    void TalvaneClientTeamQuitted(talvane::TTalvaneTeam& team, const std::string& login);

    // Members of the organisation whose branch is not known yet: "U" not asked, "W" asked.
    const std::map<std::string, std::string>& UnplacedMembers() const { return unplaced_; }

private:
    // Asks the OK/Cancel question and runs yes after OK while the pages still exist.
    void AskThen(const std::string& text, const std::string& caption, std::function<void()> yes);
    struct ListEntry {
        TContactPage Page;
        TTalvaneContacterListView* View;
    };
    class TSearchResults;
    struct TOrgBuild;
    struct TListWalk;

    void BindClient();
    void RebuildViews();
    void BuildMenus();
    void BindView(TTalvaneContacterListView* view);
    void BindView(TTalvaneContacterTreeView* view);
    void LoadLook(talvane::ui::TContactViewLook& look);
    int InsertGroup(int index, const TContactPage& page);
    void DeleteGroup(const TContactPage& page);
    void FreeListView(const TContactPage& page);
    void FreeTree();
    QWidget* PageWidget(const TContactPage& page) const;
    void PrepareTree(TTalvaneContacterTreeView* tree);
    // The user of a login on any of the client's lists (rows never trust their Data).
    talvane::TTalvaneUser* UserOf(const QString& login) const;
    bool IsOwn(const std::string& login) const;
    std::string Text(const char* key) const;
    std::vector<std::string> SelectedRows(const TTalvaneContacterListView* view) const;
    TTalvaneContacterListView* ActiveListView() const;
    void ApplyMoves(const talvane::contacts::TMoveResult& result);
    void AddRowFor(TTalvaneContacterListView* view, const std::string& login);
    void DeleteRowsOf(const std::string& login, bool latestsToo);
    void Talk(const std::string& login);
    void IconClick(const std::string& login, int part, const QString& emailHint);
    void IconDblClick(const std::string& login, int part, const QString& emailHint);
    void PresenceAlert(const std::string& login, bool online, bool latests, bool listView);
    void Notice(const std::string& text);
    void StepFilter();
    void ScheduleOrganisationStep();
    void StepOrganisationTree();
    // Places the friend list's users from where the walk stopped; false when it stopped for
    // a later step.
    bool StepPeople(TListWalk& walk, const std::function<bool(size_t)>& due, size_t& done,
        const std::function<void(talvane::TTalvaneUser&)>& place);
    void FinishOrganisationTree();
    bool eventFilter(QObject* watched, QEvent* event) override;

    talvane::TTalvaneClient& client_;
    talvane::contacts::TClientContacts contacts_;
    std::string folder_;
    std::shared_ptr<bool> alive_;
    QLineEdit* edFilterKeyword_;
    QToolButton* spbCancelFilter_;
    talvane::ui::TTalvaneNavigater* nav_;
    // Navigator groups in order, by what they are.
    std::vector<TContactPage> navPages_;
    std::vector<ListEntry> lists_;
    TTalvaneContacterTreeView* tree_ = nullptr;
    TTalvaneContacterListView* friends_ = nullptr;
    TTalvaneContacterListView* search_ = nullptr;
    TTalvaneContacterListView* teams_ = nullptr;
    TTalvaneContacterListView* latests_ = nullptr;
    std::map<std::string, std::string> unplaced_;
    std::unique_ptr<TOrgBuild> orgBuild_;
    uint64_t orgGeneration_ = 0;
    // The next step of a fill: a zero-time timer runs once the loop has nothing else to do,
    // so the timers and drawing due between two steps come first (a posted call could run
    // several steps in a row before them).
    QTimer* orgStep_ = nullptr;
    // Old trees' persons, freed in steps of OrganisationStepMs on a zero-time timer, in the
    // turns no tree fills in.
    std::vector<std::unique_ptr<talvane::ui::TTalvaneContacterTreeModel::TRemains>> treeRemains_;
    QTimer* remainsStep_ = nullptr;
    std::unique_ptr<TSearchResults> results_;
    std::unique_ptr<talvane::contacts::TContactFilter> filter_;
    talvane::contacts::TContactMoves moves_;
    bool filterStepPending_ = false;
    // The pages are being filled: views made meanwhile do not flash.
    bool filling_ = false;
    std::optional<TContactPage> activeBeforeFilter_;
    bool filterModeOn_ = false;
    QMenu* ppUserItemRightMenu_ = nullptr;
    QMenu* miGroup_ = nullptr;
    QMenu* ppTeamListView_ = nullptr;
    QMenu* ppContacterViewStyle_ = nullptr;
    QToolButton* spbContacterViewStyle_ = nullptr;
    QToolButton* spbFindTeam_ = nullptr;
    QToolButton* spbSearchFriend_ = nullptr;
    QToolButton* spbCreateTeam_ = nullptr;
    std::map<QString, QAction*> actions_;
};

} // namespace talvane::shell
