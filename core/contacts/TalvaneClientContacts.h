// The client's contacts: the friend list (in pages), the organisation's branches and the
// users of a branch, the blacklist, strangers and temporary users, the user search, friend
// requests and answers, the own add-friend mode, and the sequence that makes a session
// fully usable once its friend list is complete.
//
// Threads: main thread, except the Do... methods: any thread, handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/TalvaneRecords.h"
#include "core/common/TalvaneTypes.h"
#include "core/contacts/TalvaneLists.h"
#include "core/session/TalvaneClientLink.h"
#include "core/users/TalvaneUser.h"
#include "platform/Tick.h"

namespace talvane {

class TTalvaneClient;
class TServerService;
class TListWatchThread;
struct TClientStateForTests;
struct TFrame;

// The first argument is the client that fires the event; vectors of search results are
// valid during the event only.
using TTalvaneSearchResultEvent = std::function<void(TTalvaneClient& Sender, int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchResultRecord>& SearchResultRecords)>;
using TTalvaneAddFriendRequestEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const std::string& ATag)>;
using TTalvaneAddFriendResponseEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, const std::string& ATag, bool AAcceptted)>;
using TTalvaneRemovedUserEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneAddedBlacklistsEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;
using TTalvaneListIncompleteEvent = std::function<void(TTalvaneClient& Sender, const std::string& ListName, int Expected, int Received)>;

class TContactService {
public:
    // Registers the contact frames on the link's dispatcher.
    TContactService(TClientLink& link, TServerService& services);
    ~TContactService();
    TContactService(const TContactService&) = delete;
    TContactService& operator=(const TContactService&) = delete;

    // Events. Assign on the main thread.
    TNotifyEvent OnUsersBranchReady;
    TNotifyEvent OnGettedFriendList;
    TNotifyEvent OnGettedBlacklists;
    TTalvaneSearchResultEvent OnSearchResult;
    TTalvaneAddFriendRequestEvent OnAddFriendRequest;
    TTalvaneAddFriendResponseEvent OnAddFriendResponse;
    TTalvaneRemovedUserEvent OnRemovedUser;
    TTalvaneAddedBlacklistsEvent OnAddedBlacklists;
    // A list ended without holding the total the server announced: its last page arrived,
    // or no further page came for kListPageWaitMs (counted from the request until the first
    // page; Expected is -1 when none came at all). ListName is "Branches", "Friends" or
    // "Blacklists". The session goes on with what arrived, as if the list were complete.
    // Fired on the main thread.
    TTalvaneListIncompleteEvent OnListIncomplete;
    // The friend list stopped short (the server never finished it): the text for the user
    // (ClientTexts().StrFriendListUnfinished). The list is asked for again on the
    // reconnection's schedule (its interval, at most its number of attempts a session).
    // Fired on the main thread.
    std::function<void(TTalvaneClient& Sender, const std::string& Text)> OnFriendListUnfinished;

    // Firing methods (any thread). After OnRemovedUser a user on its way to the strangers
    // comes back as one; any other removed user loses its base cache file. The extended
    // cache file goes in both cases.
    void DoUsersBranchReady();
    void DoGettedFriendList();
    void DoGettedBlacklists();
    void DoSearchResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchResultRecord>& SearchResultRecords);
    void DoAddFriendRequest(const std::string& ALoginName, const std::string& ATag);
    void DoAddFriendResponse(const std::string& ALoginName, const std::string& ATag, bool AAcceptted);
    void DoRemovedUser(const std::string& ALoginName);
    void DoAddedBlacklists(const std::string& ALoginName);

    // The lists: keys are login names, compared without regard to case. Read through these;
    // only the service's own flow and its operations change them (the records they hold
    // stay writable).
    const TOwnedList<TTalvaneBranchInfo>& Branches() const { return FBranches; }
    const TOwnedList<TTalvaneUser>& Friends() const { return FFriends; }
    const TOwnedList<TTalvaneUser>& Strangers() const { return FStrangers; }
    const TOwnedList<TTalvaneUser>& Blacklists() const { return FBlacklists; }
    const TOwnedList<TTalvaneUser>& TemporaryUsers() const { return FTemporaryUsers; }
    // Forgets a branch the contact tree found empty once its last member went; nothing is
    // sent.
    void RemoveBranch(const std::string& id);
    // Logins that sent a friend request this session, and those whose move to the strangers
    // the server has not confirmed yet.
    const TNameList& AddFriendRequesters() const { return FAddFriendRequesters; }
    const TNameList& MovingToStrangers() const { return FMovingToStrangers; }
    // The logged-in user's record (owned by Friends) once the friend list is complete;
    // cleared first thing at every disconnect.
    TTalvaneUser* CurrentUser() const { return FCurrentUser; }

    // Operations: each throws the MustLogin text unless logged in and connected.
    void GetBranchUsers(const std::string& BranchID);
    void AddToBlacklist(const std::string& ALoginName);
    void RemoveFromBlacklist(const std::string& ALoginName);
    void DeleteFriend(const std::string& ALoginName);
    void MoveToStrangers(const std::string& ALoginName);
    void RemoveStranger(const std::string& ALoginName);
    // Kind 0 online now (empty keyword), 1 by login name, 2 by display name; Page from 1;
    // Sex 0 male, 1 female, 2 any. Everybody: Kind 1, "%", Fuzzy.
    void SearchUser(uint8_t Kind, const std::string& Keyword, bool Fuzzy, uint32_t Page, uint8_t Sex);
    // Throws the StrCannotAddSelf text for the own login, the StrUserIsInList text for a
    // friend. The request is remembered: only an answer to it adds the friend.
    void SendAddFriendRequest(const std::string& ALoginName, const std::string& Text, bool AsAnswer);
    void SendAddFriendResponse(const std::string& ALoginName, const std::string& Text, bool Accepted);
    void SetAddFriendMode(TTalvaneAddFriendMode Mode, const std::string& Question, const std::string& Answer);
    // The own authorisation setting as the server last reported it.
    uint8_t AddFriendMode = amAllCanAdd;
    std::string AddFriendQuestion, AddFriendAnswer;
    // Logins this client asked to be friends with and that have not answered yet.
    TNameList SentFriendRequests;
    // AddFriendRequesters keeps at most this many senders (the oldest go first).
    static constexpr size_t kMaxAddFriendRequesters = 4096;
    // True once the friend list of this session is complete (the session is fully usable).
    bool FriendListComplete() const { return FFriendListComplete; }
    // How long a paged list waits for its next page before it is closed with what arrived.
    static constexpr uint32_t kListPageWaitMs = 30000;
    // The list watcher while a list waits for a page, else null.
    std::shared_ptr<TListWatchThread> ListWatchThread;
    // The list watcher's step: closes every list whose wait ran out and returns the ticks
    // until the next one runs out; 0 when no list waits (the watcher is then dropped).
    uint32_t CheckListPages(TListWatchThread* watcher);
    // The client's end: the lists in the order that frees no record before one that may
    // point at it (temporary, blacklist, strangers, friends, branches).
    void ClearAll();

private:
    // The settings files, the session clean-up and the tests reach the lists.
    friend class TSessionService;
    friend class TClientSettings;
    friend class TUserService;
    friend struct TClientStateForTests;
    TTalvaneClient& Client();
    // Drops the contact state of a session (the session clean-up calls it): the lists, the
    // pending requests and the records kept alive for views since the last full list.
    void ClearContactSession();
    // The login result asks for the branches; the friend list and the blacklist follow.
    void RequestLists() { RequestList(plBranches); }
    // Handlers of the server's contact messages (bodies without the header).
    void HandleFriendList(const TFrame& frame);         // 5
    void HandleBranches(const TFrame& frame);           // 113
    void HandleBranchUsers(const TFrame& frame);        // 249
    void HandleBlacklist(const TFrame& frame);          // 33
    void HandleAddedToBlacklist(const TFrame& frame);   // 34
    void HandleRemovedFromBlacklist(const TFrame& frame); // 35
    void HandleFriendDeleted(const TFrame& frame);      // 31
    void HandleSearchResult(const TFrame& frame);       // 14
    void HandleAddFriendRequest(const TFrame& frame);   // 15
    void HandleAddFriendResponse(const TFrame& frame);  // 16
    void HandleAddFriendMode(const TFrame& frame);      // 251
    std::unique_ptr<TTalvaneUser> TakeUserRecord(const std::string& loginName);
    // A page read whole, its records placed from Next on; with mayPause the rest may wait
    // for a later turn of the link's queue. Raises the page's failure once it is counted.
    struct TFriendPage;
    void PlaceFriendPage(const std::shared_ptr<TFriendPage>& page, bool mayPause);
    // Counts the sessions the contact state was cleared for: a page left for a later turn
    // by an earlier one is dropped.
    uint64_t FListSession = 0;
    void FriendListCompleted();
    void ReportListIncomplete(const std::string& listName, int expected, int received);
    void SendFrameOf(uint8_t type);
    void BlacklistCompleted();
    // The paged lists and what the list watcher knows of each.
    enum TPagedList : uint8_t { plBranches, plFriends, plBlacklists, plCount };
    struct TPagedListWait {
        bool Waiting = false;       // a page arrived, the list is not complete yet
        int Total = 0;              // the total its pages announce; -1 before the first
        platform::Tick LastPageTick = 0;
    };
    TPagedListWait FListWaits[plCount];
    // Sends the list's request; the list waits from now on, as if a page had come.
    void RequestList(TPagedList list);
    // After each page: a list still short of its total waits (the watcher starts if none
    // runs); a complete one does not.
    void ListPageArrived(TPagedList list, int total, bool complete);
    void StartListWatch();
    // Closes a list whose wait ran out as if it were complete, reporting what it lacks.
    void CloseOverdueList(TPagedList list);
    void StopListWatch();
    // Tells the user and schedules the friend list's next request, which the state checker's
    // step (CheckFriendListRetry, every ten of its cycles) sends once due.
    void FriendListUnfinished();
    void CheckFriendListRetry();
    // The friend list's next request once the list stopped short; 0: none due.
    platform::Tick FFriendListRetryAt = 0;
    int FFriendListRetries = 0;

    TClientLink& FLink;
    TServerService& FServices;
    TTalvaneUser* FCurrentUser = nullptr;
    bool FFriendListComplete = false;
    bool FBranchesComplete = false;
    bool FBlacklistComplete = false;
    TNameList FAddFriendRequesters;
    TNameList FMovingToStrangers;
    TOwnedList<TTalvaneBranchInfo> FBranches;
    TOwnedList<TTalvaneUser> FFriends;
    TOwnedList<TTalvaneUser> FStrangers;
    TOwnedList<TTalvaneUser> FBlacklists;
    TOwnedList<TTalvaneUser> FTemporaryUsers;
    // Friend records of earlier full lists that the current one has not sent again. They
    // stay alive (a view, a box or a transmitter may still point at them) until the session
    // clean-up; a login sent again takes its old record back. A new full list takes the
    // previous one over whole, in one step: moving tens of thousands of records one by one
    // held the thread for most of a second. A record taken back leaves its entry empty.
    struct TRetiredList {
        TOwnedList<TTalvaneUser> List;
        size_t Alive = 0;       // entries still holding a record
    };
    std::vector<TRetiredList> FRetiredLists;
    // What retired lists still held once a new list was complete, when that was only a few:
    // their entries go and these stay. Keyed by LowerKey of the login.
    std::unordered_map<std::string, std::unique_ptr<TTalvaneUser>> FRetiredUsers;
    // Retired lists holding at most this many records give them to FRetiredUsers.
    static constexpr size_t kFewRetired = 512;
    // Once a full list is complete: retired lists left empty go to be freed in steps, those
    // holding a few records hand them over first.
    void CompactRetired();
};

} // namespace talvane
