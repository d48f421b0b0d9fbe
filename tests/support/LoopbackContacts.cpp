/*
 * Plays the contact server for tests: the constructor binds handlers to a loopback server, and
 * they answer client frames from one TContactsScript plus what clients have changed since. List
 * handlers copy what they need under mutex_, turn records into GBK page bodies through Pages and
 * send them once the lock is gone. Friend requests travel between two open connections found by
 * login, with relayed_ remembering who asked whom. Registration and password changes meet in
 * passwords_ and, after AttachLogin, in the accounts of the login side.
 */
#include "tests/support/LoopbackContacts.h"

#include "platform/Encoding.h"
#include "core/contacts/TalvaneLists.h"

using namespace talvane;

namespace loopback {

namespace {

// Room for the list text of one page (the header, three u16 and some slack off the frame).
constexpr size_t kPageTextRoom = kMaxFrameBody - 16;

std::string Gbk(const std::string& utf8)
{
    return platform::Utf8ToGbkLenient(utf8);
}

// An empty remark goes out as "NONE" and "Bob" as "BobNONE".
std::string WithMarker(const std::string& s)
{
    return s + "NONE";
}

// Cuts records into page bodies without their frame headers. A body holds the announced total, the
// index of its first record, its record count and then the text. With perPage 2, five records give
// pages that start at 0, 2 and 4 and hold 2, 2 and 1 records.
template <class T, class ItemsOf>
std::vector<Bytes> Pages(const std::vector<T>& records, int total, size_t perPage, ItemsOf itemsOf)
{
    std::vector<Bytes> pages;
    size_t i = 0;
    // The body runs before the test, so an empty list still yields one page with a count of 0.
    // SendFriendList relies on this when it takes an empty vector for a cache miss.
    do {
        std::string text;
        size_t n = 0;
        const size_t start = i;
        while (i < records.size() && (perPage == 0 || n < perPage)) {
            std::string item = Gbk(itemsOf(records[i]));
            // The size is measured on the GBK bytes that are sent, not on the UTF-8 text. The test
            // on n lets an oversized record through as the first of its page; without it i would
            // stand still and the loop would not end. A fixed perPage skips the size test.
            if (perPage == 0 && n > 0 && text.size() + item.size() > kPageTextRoom) break;
            text += item;
            ++i;
            ++n;
        }
        // Type 0 is only a filler: the header is cut off below, and Send gets the real type
        // together with the body.
        TFrameWriter w(0);
        w.U16(static_cast<uint16_t>(total)).U16(static_cast<uint16_t>(start)).U16(static_cast<uint16_t>(n));
        w.Bytes(text);
        Bytes frame = w.Finish();
        pages.emplace_back(frame.begin() + kFrameHeaderSize, frame.end());
    } while (i < records.size());
    return pages;
}

// Sends the pages of one list, the last one left out when the script withholds it.
void SendPages(TLoopbackConnection& c, uint8_t type, std::vector<Bytes> pages, const TContactsScript& s)
{
    if (s.WithholdLastPage.count(type) && !pages.empty()) pages.pop_back();
    for (Bytes& page : pages) c.Send(type, page);
}

// Counts logins or IDs that differ by more than case, so "a", "A" and "b" make 2. The handlers
// announce this number when the script sets no total, because a repeated record replaces the
// earlier one at the client and adds nothing to its list.
int Distinct(const std::vector<std::string>& keys)
{
    std::set<std::string> seen;
    for (const auto& k : keys) seen.insert(LowerKey(k));
    return static_cast<int>(seen.size());
}

// The keyword "%" matches every value, even in an exact search. Otherwise an exact search wants
// the whole text and a fuzzy one a part of it, both without regard to case.
bool Matches(const std::string& value, const std::string& keyword, bool fuzzy)
{
    if (keyword == "%") return true;
    if (!fuzzy) return SameText(value, keyword);
    return LowerKey(value).find(LowerKey(keyword)) != std::string::npos;
}

} // namespace

// Logins that differ only in case are equivalent here, so the add-friend maps keep one entry for
// them, whichever spelling a client sends.
bool TNoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return LowerKey(a) < LowerKey(b);
}

// Fields are told apart by position alone, so their order must not change. BranchID closes both
// forms: it is item 8 of an offline record and item 19 of any other, after the eleven extra items.
// The text is still UTF-8; Pages converts it.
std::string FriendRecordItems(const TFriendRecord& r)
{
    std::string s;
    auto add = [&s](const std::string& item) {
        s += item;
        s += '\n';
    };
    add(r.LoginName);
    add(std::to_string(r.State));
    add(r.LeaveMessage);
    add(r.DisplayName);
    add(r.Mobile);
    add(r.Tel);
    add(r.Email);
    if (r.State != 0) {
        add(r.Watchword);
        add(r.HeadImageFileType);
        add(r.HeadImageHash);
        add(WithMarker(r.Remark));
        add(WithMarker(r.RemarkTel));
        add(WithMarker(r.RemarkMobile));
        add(r.Camera ? "1" : "0");
        add(r.Microphone ? "1" : "0");
        add(r.IPAddress);
        add(std::to_string(r.MemberKind));
        add(std::to_string(r.OnlineTime));
    }
    add(r.BranchID);
    return s;
}

std::vector<Bytes> FriendListPages(const std::vector<TFriendRecord>& records, int total, size_t perPage)
{
    return Pages(records, total, perPage, FriendRecordItems);
}

std::vector<Bytes> BranchPages(const std::vector<TBranchRecord>& branches, int total, size_t perPage)
{
    return Pages(branches, total, perPage,
        [](const TBranchRecord& b) { return b.ID + "\n" + b.ParentID + "\n" + b.Caption + "\n"; });
}

std::vector<Bytes> BlacklistPages(const std::vector<std::string>& logins, int total, size_t perPage)
{
    return Pages(logins, total, perPage, [](const std::string& l) { return l + "\n"; });
}

TLoopbackContacts::TLoopbackContacts(TLoopbackServer& server, TContactsScript script)
    : server_(server)
    , script_(std::move(script))
{
    server_.On(mtGetBranches, [this](TLoopbackConnection& c, const TReceivedFrame&) {
        const TContactsScript s = ListsScript();
        std::vector<std::string> ids;
        for (const auto& b : s.Branches) ids.push_back(b.ID);
        const int total = s.BranchTotal.value_or(Distinct(ids));
        SendPages(c, mtBranches, BranchPages(s.Branches, total, s.PageSize), s);
    });
    server_.On(mtGetFriendList, [this](TLoopbackConnection& c, const TReceivedFrame&) { SendFriendList(c); });
    server_.On(mtGetBlacklist, [this](TLoopbackConnection& c, const TReceivedFrame&) {
        const TContactsScript s = ListsScript();
        const int total = s.BlacklistTotal.value_or(Distinct(s.Blacklist));
        SendPages(c, mtBlacklist, BlacklistPages(s.Blacklist, total, s.PageSize), s);
    });
    server_.On(mtGetAddFriendMode, [this](TLoopbackConnection& c, const TReceivedFrame&) {
        // The login is read before the lock is taken: LoginOf locks mutex_ itself when the session
        // has no login, and a std::mutex cannot be locked twice by one thread.
        const std::string login = LoginOf(c);
        TFrameWriter w(mtGetAddFriendMode);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = script_.AddFriendModes.find(login);
        const uint8_t mode = it == script_.AddFriendModes.end() ? amNeedResponse : it->second;
        w.Byte(mode);
        // The question and answer follow the mode byte only for amByQuestion. Indexing sends empty
        // strings for a login that has none and adds those entries to script_, so this has to stay
        // under the lock.
        if (mode == amByQuestion) w.ShortString(script_.AddFriendQuestions[login]).ShortString(script_.AddFriendAnswers[login]);
        Bytes frame = w.Finish();
        c.SendFrame(std::move(frame));
    });
    server_.On(mtSetAddFriendMode, [this](TLoopbackConnection& c, const TReceivedFrame& f) {
        TFrameReader r = f.Reader();
        const uint8_t mode = r.Byte();
        const std::string login = LoginOf(c);
        std::lock_guard<std::mutex> lock(mutex_);
        // The mode is kept twice: modesSet_ feeds ModeSetBy and survives SetScript, while the
        // script's copy is the one that HandleRequest obeys from now on.
        modesSet_[LowerKey(login)] = mode;
        script_.AddFriendModes[login] = mode;
        if (mode == amByQuestion) {
            script_.AddFriendQuestions[login] = r.ShortString();
            script_.AddFriendAnswers[login] = r.ShortString();
        }
    });
    // Confirmations echo the request.
    for (uint8_t type : {mtAddToBlacklist, mtRemoveFromBlacklist, mtDeleteFriend}) {
        // The type is captured by value, since the handler outlives the loop variable. The script
        // stays as it was, so a later list request still returns the same friends and blacklist.
        server_.On(type, [type](TLoopbackConnection& c, const TReceivedFrame& f) { c.Send(type, f.Body); });
    }
    server_.On(mtGetBranchUsers, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleBranchUsers(c, f); });
    server_.On(mtSearchUser, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleSearch(c, f); });
    server_.On(mtAddFriendRequest, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleRequest(c, f); });
    server_.On(mtAddFriendResponse, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleResponse(c, f); });
    server_.On(mtGetRegisterCodeImage, [this](TLoopbackConnection& c, const TReceivedFrame&) {
        TContactsScript s = Script();
        TFrameWriter w(mtRegisterCodeImage);
        w.Bool(s.RegisterByURL);
        if (s.RegisterByURL)
            w.Bytes(Gbk(s.RegisterURL));
        else
            w.Bool(s.NumberAssigned).Bytes(s.CodeImage);
        c.SendFrame(w.Finish());
    });
    server_.On(mtRegister, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleRegister(c, f); });
    server_.On(mtChangePassword, [this](TLoopbackConnection& c, const TReceivedFrame& f) { HandleChangePassword(c, f); });
}

// Cached pages were built from the old friends, so they go together with the old script. Stored
// passwords, registrations, modes set by clients and relayed requests stay.
void TLoopbackContacts::SetScript(TContactsScript script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    friendPages_.clear();
}

TLoopbackContacts::~TLoopbackContacts()
{
    server_.Stop();
}

// Hands out a copy, so that a handler can build and send its reply without holding the lock.
TContactsScript TLoopbackContacts::Script() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return script_;
}

std::string TLoopbackContacts::ListedName(const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TFriendRecord& r : script_.Friends)
        if (SameText(r.LoginName, login)) return r.DisplayName;
    return login;
}

TContactsScript TLoopbackContacts::ListsScript() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    TContactsScript s;
    s.Branches = script_.Branches;
    s.Blacklist = script_.Blacklist;
    s.PageSize = script_.PageSize;
    s.BranchTotal = script_.BranchTotal;
    s.BlacklistTotal = script_.BlacklistTotal;
    s.WithholdLastPage = script_.WithholdLastPage;
    return s;
}

std::string TLoopbackContacts::LoginOf(TLoopbackConnection& c) const
{
    std::string login = c.Value("login");   // the session's login, bound by the login side
    if (login.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        login = script_.OwnLogin;
    }
    return login;
}

// Gives the first open connection with that login, or null. The shared pointer keeps the
// connection object alive while the caller sends on it. The test for an empty login matters
// because sessions that have not logged in have an empty value too and would match.
std::shared_ptr<TLoopbackConnection> TLoopbackContacts::ConnectionOf(const std::string& login) const
{
    for (auto& c : server_.Connections())
        if (c->IsOpen() && !login.empty() && SameText(c->Value("login"), login)) return c;
    return nullptr;
}

// Needs at least one branch, as the branch is picked by a remainder, and a number of employees
// that is not negative. With 3 branches, employees 0 to 4 land in branches 1, 2, 3, 1 and 2.
TContactsScript TLoopbackContacts::Organisation(int employees, int branches)
{
    TContactsScript s;
    s.Branches.push_back({"1", "0", "总公司"});
    for (int b = 2; b <= branches; ++b)
        s.Branches.push_back({std::to_string(b), "1", "分部" + std::to_string(b)});
    s.Friends.reserve(employees);
    for (int i = 0; i < employees; ++i) {
        TFriendRecord r;
        r.LoginName = std::to_string(100000 + i);
        r.DisplayName = "员工" + std::to_string(i);
        r.Email = r.LoginName + "@example.org";
        r.BranchID = std::to_string(1 + i % branches);
        // One in ten is online, starting with the first: of 25 employees these are numbers 0, 10
        // and 20.
        if (i % 10 == 0) {
            r.State = 1;
            r.Watchword = "在线";
            r.MemberKind = 1;
            r.OnlineTime = 3600;
        }
        s.Friends.push_back(std::move(r));
    }
    return s;
}

// The list is built and sent on the caller's thread, so the hooks that SendFriendList calls run
// there as well.
bool TLoopbackContacts::SendFriendListTo(const std::string& login)
{
    std::shared_ptr<TLoopbackConnection> c = ConnectionOf(login);
    if (!c) return false;
    SendFriendList(*c);
    return true;
}

// Works in two stages. The own record and the live states are gathered first, as they decide
// whether cached pages still fit. On a hit those pages are sent as they are; otherwise the list is
// built from a copy of the script and, when large enough, cached for the next request.
void TLoopbackContacts::SendFriendList(TLoopbackConnection& c)
{
    const std::string own = LoginOf(c);
    TFriendRecord me;
    me.LoginName = own;
    me.State = 1;
    me.DisplayName = own;
    // Runs before the cache lookup, because the name and signature it fills in are compared with
    // those the pages were built with. The lock is not held here.
    if (CompleteOwnRecord && !own.empty()) CompleteOwnRecord(me);
    // Built once per login and script, as a server keeps its organisation ready: the time a
    // client takes for a large tree is the client's, not this server's.
    std::vector<Bytes> cached;
    uint8_t withheld = 0;
    // Live states: someone who logged in before this list was asked for shows online.
    std::string states;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Holds one byte per friend in script order. The string is part of the cache check, so one
        // person going online makes the pages stale, and it later supplies the states for a
        // rebuild.
        if (ListedState) {
            states.reserve(script_.Friends.size());
            for (const auto& r : script_.Friends)
                states.push_back(static_cast<char>(ListedState(r.LoginName).value_or(r.State)));
        }
        auto it = friendPages_.find(LowerKey(own));
        if (it != friendPages_.end() && it->second.DisplayName == me.DisplayName && it->second.Watchword == me.Watchword
            && it->second.States == states) {
            cached = it->second.Pages;
            // The cache holds the full set of pages, so the withheld one has to be dropped again
            // from the copy at each sending.
            withheld = script_.WithholdLastPage.count(mtFriendList) ? 1 : 0;
        }
    }
    if (!cached.empty()) {
        if (withheld) cached.pop_back();
        for (Bytes& page : cached) c.Send(mtFriendList, page);
        // Called even when the last page was withheld, so it marks the end of sending and not a
        // complete list.
        if (OnFriendListSent) OnFriendListSent();
        return;
    }
    TContactsScript s = Script();
    // The script may have changed since the states were read: only a list of the same length.
    if (states.size() == s.Friends.size())
        for (size_t i = 0; i < states.size(); ++i)
            if (!SameText(s.Friends[i].LoginName, own)) s.Friends[i].State = static_cast<uint8_t>(states[i]);
    // The own record goes in before the logins are counted, so the announced total includes it:
    // 1200 distinct friends without the own login are announced as 1201.
    if (s.AddOwnRecord && !own.empty()) {
        bool present = false;
        for (const auto& r : s.Friends) present = present || SameText(r.LoginName, own);
        if (!present) s.Friends.insert(s.Friends.begin(), me);
    }
    std::vector<std::string> logins;
    for (const auto& r : s.Friends) logins.push_back(r.LoginName);
    const int total = s.FriendTotal.value_or(Distinct(logins));
    std::vector<Bytes> pages = FriendListPages(s.Friends, total, s.PageSize);
    // The size includes an added own record, so 999 friends plus that record reach the limit of
    // 1000. Shorter lists are built anew for each request.
    if (s.Friends.size() >= kCachedListSize) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pages are copied here before they are moved into SendPages, which may drop the last
        // one.
        friendPages_[LowerKey(own)] = TCachedPages { me.DisplayName, me.Watchword, states, pages };
    }
    SendPages(c, mtFriendList, std::move(pages), s);
    if (OnFriendListSent) OnFriendListSent();
}

// The whole request body is the branch ID in GBK. The reply holds two texts, each behind its
// length in GBK bytes: pairs of login and branch ID, then the direct sub-branches with three items
// each. An unknown ID gets two empty texts.
void TLoopbackContacts::HandleBranchUsers(TLoopbackConnection& c, const TReceivedFrame& f)
{
    const std::string id = platform::GbkToUtf8Lenient(std::string(f.Body.begin(), f.Body.end()));
    TContactsScript s = Script();
    std::string users, branches;
    auto it = s.BranchUsers.find(id);
    if (it != s.BranchUsers.end())
        for (const auto& login : it->second) users += Gbk(login) + "\n" + Gbk(id) + "\n";
    for (const auto& b : s.Branches)
        if (b.ParentID == id) branches += Gbk(b.ID) + "\n" + Gbk(b.ParentID) + "\n" + Gbk(b.Caption) + "\n";
    TFrameWriter w(mtGetBranchUsers);
    w.U16(static_cast<uint16_t>(users.size())).Bytes(users);
    w.U16(static_cast<uint16_t>(branches.size())).Bytes(branches);
    c.SendFrame(w.Finish());
}

// Kind 0 lists whoever is not offline and ignores the keyword, kind 1 compares the login, and any
// other kind the display name. States come from the script and not from ListedState.
void TLoopbackContacts::HandleSearch(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    const uint8_t kind = r.Byte();
    const std::string keyword = r.ShortString();
    const uint32_t page = r.U32();
    const bool fuzzy = r.Byte() == 1;
    const uint8_t sex = r.Byte();
    TContactsScript s = Script();
    std::vector<TFriendRecord> found;
    std::set<std::string> seen;
    for (const auto* list : {&s.Friends, &s.Directory}) {
        for (const auto& u : *list) {
            // A login is marked as seen before it is tested, so the friend list's record decides:
            // if it fails the search, a Directory record of the same login is not tried.
            if (!seen.insert(LowerKey(u.LoginName)).second) continue;
            bool ok = kind == 0 ? u.State != 0
                : kind == 1     ? Matches(u.LoginName, keyword, fuzzy)
                                : Matches(u.DisplayName, keyword, fuzzy);
            // A requested sex of 2 turns this filter off. Any other value must equal the record's,
            // so records left at the default of 2 drop out.
            if (ok && sex != 2 && u.Sex != sex) ok = false;
            if (ok) found.push_back(u);
        }
    }
    const size_t per = s.SearchPageSize ? s.SearchPageSize : 10;
    // Rounds up: 23 found at 10 per page make (23 + 9) / 10 = 3 pages, and page 3 starts at index
    // 20. Page 0 is filled like page 1, and a page past the end has no records but still carries
    // the totals.
    const uint32_t pages = static_cast<uint32_t>((found.size() + per - 1) / per);
    const size_t first = page >= 1 ? (page - 1) * per : 0;
    std::string text;
    for (size_t i = first; i < found.size() && i < first + per; ++i) {
        const auto& u = found[i];
        for (const std::string& item :
            {u.LoginName, std::to_string(u.Sex), u.DisplayName, u.Watchword, std::to_string(u.State)})
            text += Gbk(item) + "\n";
    }
    c.SendFrame(TFrameWriter(mtSearchResult)
                    .U32(static_cast<uint32_t>(found.size()))
                    .U32(pages)
                    .U32(page)
                    .Bytes(text)
                    .Finish());
}

void TLoopbackContacts::HandleRequest(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    const std::string target = r.ShortString();
    const std::string text = r.ShortString();
    // The flag is an optional last byte; a request that ends after the text counts as a first
    // request.
    const bool asAnswer = !r.AtEnd() && r.Byte() == 1;
    const std::string sender = LoginOf(c);
    // Asking back someone who asked first needs nobody's consent: the sender learns at once.
    if (asAnswer) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pair is looked up the other way round. If A asked B, (A, B) was stored; when B now
        // asks A, the target is A and the sender B, which gives the same key. Erasing it makes the
        // shortcut work once, and without a stored pair the request is handled by the target's
        // mode like any other.
        if (relayed_.erase({ LowerKey(target), LowerKey(sender) })) {
            c.SendFrame(TFrameWriter(mtAddFriendResponse).ShortString(target).Bool(true).ShortString("").Finish());
            return;
        }
    }
    uint8_t mode = amNeedResponse;
    std::string answer, question;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = script_.AddFriendModes.find(target);
        if (it != script_.AddFriendModes.end()) mode = it->second;
        // A target with no stored answer gets an empty one, which only an empty text matches.
        answer = script_.AddFriendAnswers[target];
        auto q = script_.AddFriendQuestions.find(target);
        if (q != script_.AddFriendQuestions.end()) question = q->second;
    }
    auto reply = [&](bool accepted, const std::string& why) {
        c.SendFrame(TFrameWriter(mtAddFriendResponse).ShortString(target).Bool(accepted).ShortString(why).Finish());
    };
    switch (mode) {
    case amAllCanAdd:
        reply(true, "");
        return;
    case amAllCannotAdd:
        reply(false, "对方拒绝任何人加其为好友");
        return;
    case amByQuestion:
        // A wrong answer to a target with a question gets the question back for the asker.
        reply(text == answer, text == answer ? "" : question.empty() ? "回答错误" : "ByQuestion:" + question);
        return;
    default:
        if (auto to = ConnectionOf(target)) {
            {
                // The pair is stored before the request goes out, so that a quick reply from the
                // target already finds it. If the target has no open connection, nothing is stored
                // or sent.
                std::lock_guard<std::mutex> lock(mutex_);
                relayed_.insert({ LowerKey(sender), LowerKey(target) });
            }
            to->SendFrame(TFrameWriter(mtAddFriendRequest).ShortString(sender).ShortString(text).Finish());
        }
    }
}

void TLoopbackContacts::HandleResponse(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    const std::string requester = r.ShortString();
    const bool accepted = r.Byte() == 1;
    const std::string text = r.ShortString();
    // A refusal ends the exchange and drops the pair. An acceptance leaves it in place, so that
    // the target can ask back and be accepted at once by HandleRequest.
    if (!accepted) {
        std::lock_guard<std::mutex> lock(mutex_);
        relayed_.erase({ LowerKey(requester), LowerKey(LoginOf(c)) });
    }
    // The answer is passed on under the login of the one who answers. It is dropped when the
    // requester has no open connection.
    if (auto to = ConnectionOf(requester))
        to->SendFrame(TFrameWriter(mtAddFriendResponse).ShortString(LoginOf(c)).Bool(accepted).ShortString(text).Finish());
}

// Fields are read in the order of the form, and the digest raw, since it is later compared byte
// for byte. The checks run from the strongest down: a forced result, then layout and version, the
// code, and last a login that is already taken.
void TLoopbackContacts::HandleRegister(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    TRegistration reg;
    reg.Version = r.U32();
    reg.UserName = r.ShortString();
    reg.Digest = r.ShortStringRaw();
    reg.DisplayName = r.ShortString();
    reg.Email = r.ShortString();
    reg.Code = r.ShortString();
    reg.Sex = r.Byte();
    reg.MachineCode = r.ShortString();
    reg.Province = r.ShortString();
    reg.City = r.ShortString();
    reg.Question = r.ShortString();
    reg.Answer = r.ShortString();
    reg.Age = r.I32();
    // Bytes left after the last field show a form of another layout, which is answered as a
    // version error.
    const bool wellFormed = r.AtEnd();

    std::lock_guard<std::mutex> lock(mutex_);
    std::string message = script_.RegResultMessage;
    uint8_t result = rgRegOK;
    std::string login = reg.UserName;
    // A forced result skips all checks and the number assignment. A forced rgRegOK therefore
    // stores the account under the name from the form, replacing a password kept for it.
    if (script_.ForcedRegResult) {
        result = *script_.ForcedRegResult;
    } else if (!wellFormed || script_.RequiredVersion && reg.Version != script_.RequiredVersion) {
        result = rgVersionError;
    } else if (!SameText(reg.Code, script_.Code)) {
        result = rgOther;
        if (message.empty()) message = "验证码错误";
    } else {
        // The assigned number replaces the name the client sent, and it is used up even if that
        // login turns out to exist.
        if (script_.NumberAssigned) login = std::to_string(script_.NextAssignedNumber++);
        if (passwords_.count(LowerKey(login))) result = rgLoginNameExist;
    }
    if (result == rgRegOK) {
        StoreLocked(login, TStoredPassword {c.Server().Options().PasswordMode, reg.Digest});
        reg.AssignedLogin = login;
    }
    reg.Result = result;
    // Refused forms are kept too, with their result. Beyond 1000 entries the oldest goes.
    registrations_.push_back(reg);
    if (registrations_.size() > kMaxKept) registrations_.erase(registrations_.begin());
    c.SendFrame(TFrameWriter(mtRegResult).ShortString(login).Byte(result).ShortString(message).Finish());
}

// The old digest is compared with the current one, which comes from passwords_ unless the attached
// login side has an account of that name; that account then takes precedence. An empty new digest
// is refused.
void TLoopbackContacts::HandleChangePassword(TLoopbackConnection& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    const std::string oldDigest = r.ShortStringRaw();
    const std::string newDigest = r.ShortStringRaw();
    const std::string login = LoginOf(c);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<std::string> current;
        auto it = passwords_.find(LowerKey(login));
        if (it != passwords_.end()) current = it->second.Digest;
        if (login_) {
            TLoginScript script = login_->Script();
            for (const auto& [name, account] : script.Accounts) {
                if (!SameText(name, login)) continue;
                const uint8_t mode = c.Server().Options().PasswordMode;
                // An account scripted with a plain password has no digest yet, so one is computed
                // in the server's password mode for the comparison.
                current = account.StoredDigest.empty()
                    ? TLoopbackLogin::DigestFor(mode, account.Password, account.Salt)
                    : account.StoredDigest;
            }
        }
        const TStoredPassword stored {c.Server().Options().PasswordMode, newDigest};
        if (current && *current == oldDigest && !newDigest.empty()) {
            StoreLocked(login, stored);
            // Here no password is known and the login side lists no accounts. The digest is
            // written to passwords_ directly, because StoreLocked would add an account over there.
            changed = true;
        } else if (!current && !login.empty() && !newDigest.empty() && (!login_ || login_->Script().Accounts.empty())) {
            // A server that takes every password (the stand-alone one) takes every change too;
            // its logins stay open to any password.
            passwords_[LowerKey(login)] = stored;
            changed = true;
        }
    }
    TFrameWriter w(mtChangePasswordResult);
    w.Bool(changed);
    // What the server stored: the digest it was sent.
    if (changed) w.ShortStringRaw(newDigest);
    c.SendFrame(w.Finish());
}

// Only the address is kept, so the login side must stay alive for as long as handlers can run.
// Passwords stored earlier are not carried over to it.
void TLoopbackContacts::AttachLogin(TLoopbackLogin& login)
{
    std::lock_guard<std::mutex> lock(mutex_);
    login_ = &login;
}

// The caller holds mutex_. The login side's script is copied, changed and set back as a whole. An
// existing account is found without regard to case and keeps its spelling; otherwise one is added
// under the login as given.
void TLoopbackContacts::StoreLocked(const std::string& login, const TStoredPassword& stored)
{
    passwords_[LowerKey(login)] = stored;
    if (!login_) return;
    TLoginScript script = login_->Script();
    TLoginAccount* account = nullptr;
    for (auto& [name, a] : script.Accounts)
        if (SameText(name, login)) account = &a;
    if (!account) account = &script.Accounts[login];
    account->StoredDigest = stored.Digest;
    // crypt(3) takes a whole digest as its salt.
    if (stored.Mode == pmCrypt) account->Salt = stored.Digest;
    login_->SetScript(std::move(script));
}

// Writes only to this object, unlike StoreLocked. If the attached login side has an account of
// that name, a password change is still checked against that account.
void TLoopbackContacts::SetStoredPassword(const std::string& login, TStoredPassword stored)
{
    std::lock_guard<std::mutex> lock(mutex_);
    passwords_[LowerKey(login)] = std::move(stored);
}

std::optional<TStoredPassword> TLoopbackContacts::StoredPassword(const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = passwords_.find(LowerKey(login));
    if (it == passwords_.end()) return std::nullopt;
    return it->second;
}

std::vector<TRegistration> TLoopbackContacts::Registrations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

// Reports only what a client has set. A login whose mode comes from the script alone gives no
// value.
std::optional<uint8_t> TLoopbackContacts::ModeSetBy(const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = modesSet_.find(LowerKey(login));
    if (it == modesSet_.end()) return std::nullopt;
    return it->second;
}

} // namespace loopback
