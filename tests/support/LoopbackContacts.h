// The server side of contact lists, search, friend requests, registration and password
// change, played by the loopback server: the organisation's branches, the friend list and
// the blacklist in pages (as scripted: repeats, wrong totals, any page size), the users of
// a branch, the user search in pages, friend requests relayed between connected clients or
// answered by the target's add-friend mode, the registration form (code image or page
// address) with every result, and the password change against digests it keeps.
//
// Threads: the handlers run on the connections' reader threads; every method may be called
// from any thread.
#pragma once
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace loopback {

struct TFriendRecord {
    std::string LoginName;      // UTF-8, as it is sent
    uint8_t State = 0;          // 0 offline: the record has eight items, else nineteen
    std::string LeaveMessage, DisplayName, Mobile, Tel, Email;
    std::string Watchword;
    std::string HeadImageFileType = "255";
    std::string HeadImageHash;
    std::string Remark, RemarkTel, RemarkMobile;    // sent with the "NONE" marker
    bool Camera = false, Microphone = false;
    std::string IPAddress = "127.0.0.1";
    int MemberKind = 0;
    int64_t OnlineTime = 0;
    std::string BranchID;
    uint8_t Sex = 2;            // for the search
};

struct TBranchRecord {
    std::string ID, ParentID, Caption;
};

// The list text of friend records, items ended by line feeds as the server sends them.
std::string FriendRecordItems(const TFriendRecord& r);
// Bodies of type 5 (or 113, 33) pages: `perPage` records each (0: as many as fit a frame),
// every page announcing `total`.
std::vector<Bytes> FriendListPages(const std::vector<TFriendRecord>& records, int total, size_t perPage);
std::vector<Bytes> BranchPages(const std::vector<TBranchRecord>& branches, int total, size_t perPage);
std::vector<Bytes> BlacklistPages(const std::vector<std::string>& logins, int total, size_t perPage);

// Keys of logins compared without regard to case.
struct TNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct TContactsScript {
    std::vector<TBranchRecord> Branches;
    // The friend list in the order it is sent; a login may appear twice (the later record
    // replaces the earlier at the client).
    std::vector<TFriendRecord> Friends;
    std::vector<std::string> Blacklist;
    // Records per page (0: as many as fit one frame).
    size_t PageSize = 0;
    // Announced totals; empty: the number of distinct entries.
    std::optional<int> FriendTotal, BranchTotal, BlacklistTotal;
    // Lists (by their page type: mtBranches, mtFriendList, mtBlacklist) whose last page is
    // never sent, so that their announced total is never reached.
    std::set<uint8_t> WithholdLastPage;
    // Adds a record of the connection's own login (its session login, else OwnLogin)
    // at the front of the friend list when the list lacks one.
    bool AddOwnRecord = true;
    std::string OwnLogin;
    // Users of each branch as the type 249 reply lists them (login names); branches not
    // listed have none. Sub-branches come from Branches.
    std::map<std::string, std::vector<std::string>> BranchUsers;   // by branch ID
    // Found users besides the friend list.
    std::vector<TFriendRecord> Directory;
    size_t SearchPageSize = 10;
    // Add-friend modes of logins (default amNeedResponse: relayed to the target when it is
    // connected, else left unanswered), with the answer of amByQuestion; a wrong answer is
    // refused with "ByQuestion:" and the target's question when it has one.
    std::map<std::string, uint8_t, TNoCaseLess> AddFriendModes;
    std::map<std::string, std::string, TNoCaseLess> AddFriendAnswers;
    std::map<std::string, std::string, TNoCaseLess> AddFriendQuestions;

    // ---- registration ----
    bool RegisterByURL = false;
    std::string RegisterURL = "http://127.0.0.1/register";
    bool NumberAssigned = false;
    std::string CodeImage = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
    std::string Code = "7K3Q";          // the text of the picture
    std::optional<uint8_t> ForcedRegResult;   // answer with this type whatever the form
    std::string RegResultMessage;
    uint32_t RequiredVersion = 0;       // rgVersionError for any other version (0: any)
    uint32_t NextAssignedNumber = 880001;
};

// What the server keeps of one account: the digest it compares logins and changes with.
struct TStoredPassword {
    uint8_t Mode = 0;
    std::string Digest;         // GBK bytes as the client sent them
};

struct TRegistration {
    uint32_t Version = 0;
    std::string UserName, Digest, DisplayName, Email, Code, MachineCode, Province, City, Question, Answer;
    uint8_t Sex = 0;
    int32_t Age = 0;
    uint8_t Result = 0xFF;
    std::string AssignedLogin;
};

class TLoopbackContacts {
public:
    // Registers the server handlers of types 4, 11, 13, 15, 16, 25, 31, 32, 34, 35, 112,
    // 149, 249, 250 and 251 on server.
    TLoopbackContacts(TLoopbackServer& server, TContactsScript script = {});
    // Stops the server: its connection threads run handlers that read this object.
    ~TLoopbackContacts();

    void SetScript(TContactsScript script);
    TContactsScript Script() const;
    // The name the organisation gives login: its record's, else the login itself, as the
    // own record of its friend list carries it.
    std::string ListedName(const std::string& login) const;

    // A list of `employees` users spread evenly over `branches` branches (one root and the
    // others below it), for the organisation tree; the own login is not among them.
    static TContactsScript Organisation(int employees, int branches);

    // Accounts of the login server side: registrations create them there and password
    // changes are checked against and stored there (as digests).
    void AttachLogin(TLoopbackLogin& login);

    // Accounts (by login, compared without regard to case): what registration created and
    // password changes replaced. Seeded by tests.
    void SetStoredPassword(const std::string& login, TStoredPassword stored);
    std::optional<TStoredPassword> StoredPassword(const std::string& login) const;

    std::vector<TRegistration> Registrations() const;
    // Runs on the connection's thread once the last page of a friend list is sent (benches
    // time the client from there). Set before clients log in.
    std::function<void()> OnFriendListSent;
    // Fills the own record added at the front of a friend list (display name, signature)
    // from what the server keeps of the account; runs on the connection's thread. Set
    // before clients log in.
    std::function<void(TFriendRecord&)> CompleteOwnRecord;
    // The state a listed person's record carries, when the server knows one (a session seen),
    // else the script's; runs on the connection's thread under this object's lock, so it
    // must not call back into it. Set before clients log in.
    std::function<std::optional<uint8_t>(const std::string& login)> ListedState;
    // Add-friend modes clients set (type 250), by login.
    std::optional<uint8_t> ModeSetBy(const std::string& login) const;
    // Sends the whole friend list again, unasked, to the open connection of that login (as
    // built for it at login); false when it has none.
    bool SendFriendListTo(const std::string& login);

private:
    std::string LoginOf(TLoopbackConnection& c) const;
    // The script without its people (friends, directory): what the branch and blacklist
    // pages need, without copying a whole organisation for each.
    TContactsScript ListsScript() const;
    void SendFriendList(TLoopbackConnection& c);
    void HandleSearch(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleRequest(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleResponse(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleBranchUsers(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleRegister(TLoopbackConnection& c, const TReceivedFrame& f);
    void HandleChangePassword(TLoopbackConnection& c, const TReceivedFrame& f);
    std::shared_ptr<TLoopbackConnection> ConnectionOf(const std::string& login) const;

    // Stores a digest (registration, password change) here and at the login side.
    void StoreLocked(const std::string& login, const TStoredPassword& stored);

    TLoopbackServer& server_;
    TLoopbackLogin* login_ = nullptr;
    mutable std::mutex mutex_;
    TContactsScript script_;
    std::map<std::string, TStoredPassword> passwords_;      // by LowerKey
    std::map<std::string, uint8_t> modesSet_;               // by LowerKey
    // Requests relayed and not yet answered back: (sender, target), by LowerKey.
    std::set<std::pair<std::string, std::string>> relayed_;
    std::vector<TRegistration> registrations_;              // the latest kMaxKept
    static constexpr size_t kMaxKept = 1000;
    // Friend-list pages of large lists, by the folded login they were built for; dropped
    // when the script changes.
    // Pages of large lists, by login, with the own record they were built with: a changed
    // display name or signature builds them again.
    struct TCachedPages {
        std::string DisplayName, Watchword;
        std::string States;     // the listed states the pages were built with
        std::vector<Bytes> Pages;
    };
    std::map<std::string, TCachedPages> friendPages_;
    static constexpr size_t kCachedListSize = 1000;
};

} // namespace loopback
