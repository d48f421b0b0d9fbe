/*
 * Keeps teams in memory and plays the server's part in listing, creating, changing, joining,
 * searching and messaging them. It also ties a login to a connection, which is how a user's open
 * sessions are found. A handler that changes a team decodes the frame, checks the sender's role
 * under mutex_, updates the store and builds the notices while the team cannot change. TOutbox
 * carries those notices past the end of the lock, and sessions are looked up only when it is
 * flushed. A change asked for by someone without the needed role is dropped without an answer.
 */
#include "tests/support/LoopbackTeams.h"

#include <algorithm>

#include "platform/Encoding.h"
#include "core/contacts/TalvaneLists.h"
#include "core/teams/TalvaneTeams.h"

using namespace talvane;

namespace loopback {

void SetSessionLogin(TLoopbackConnection& connection, const std::string& loginName)
{
    // SessionLogin reads the same key; if the two differed, no session would match its login.
    connection.SetValue("login", loginName);
}

std::string SessionLogin(TLoopbackConnection& connection) { return connection.Value("login"); }

// Gives one entry per open session, so a login connected twice gets two. An empty name matches
// nothing, which keeps sessions with an empty login from being picked as targets. The shared
// pointers keep the connections alive while the caller sends.
std::vector<std::shared_ptr<TLoopbackConnection>> OnlineConnections(TLoopbackServer& server, const std::string& loginName)
{
    std::vector<std::shared_ptr<TLoopbackConnection>> out;
    for (auto& c : server.Connections())
        if (c->IsOpen() && !loginName.empty() && SameText(SessionLogin(*c), loginName)) out.push_back(c);
    return out;
}

namespace {

// Frames to send once the store's lock is released.
struct TOutbox {
    std::vector<std::pair<std::string, Bytes>> toLogins;
    void Add(const std::string& login, Bytes frame) { toLogins.emplace_back(login, std::move(frame)); }
    void Flush(TLoopbackServer& server)
    {
        // Frames leave in the order they were added. A login with no open session at this moment
        // loses its frame, as nothing is kept for later.
        for (auto& [login, frame] : toLogins)
            for (auto& c : OnlineConnections(server, login)) c->SendFrame(frame);
    }
};

Bytes Rest(TFrameWriter& w, const std::string& text)
{
    WriteRestText(w, text);
    return w.Finish();
}

std::vector<std::string> Names(const std::string& list)
{
    std::vector<std::string> out;
    // Empty entries are skipped, so an empty list text cannot produce a member without a name.
    for (auto& n : SplitList(list))
        if (!n.empty()) out.push_back(n);
    return out;
}

} // namespace

TLoopbackTeams::TLoopbackTeams(TLoopbackServer& server)
    : server_(server)
{
    auto on = [this](uint8_t type, void (TLoopbackTeams::*fn)(Conn&, const TReceivedFrame&)) {
        server_.On(type, [this, fn](Conn& c, const TReceivedFrame& f) { (this->*fn)(c, f); });
    };
    on(mtGetMyTeams, &TLoopbackTeams::OnGetMyTeams);
    on(mtGetTeamInformation, &TLoopbackTeams::OnGetInformation);
    on(mtCreateTeam, &TLoopbackTeams::OnCreate);
    on(mtDisbandTeam, &TLoopbackTeams::OnDisband);
    on(mtQuitTeam, &TLoopbackTeams::OnQuit);
    on(mtModifyTeamInformation, &TLoopbackTeams::OnModify);
    // Go by the handlers here, not the type names: the first frame carries the complete new member
    // list, the second the complete new manager list.
    on(mtAddTeamMembers, &TLoopbackTeams::OnMembers);
    on(mtRemoveTeamMembers, &TLoopbackTeams::OnManagers);
    on(mtSearchTeam, &TLoopbackTeams::OnSearch);
    on(mtJoinTeamRequest, &TLoopbackTeams::OnJoinRequest);
    on(mtJoinTeamResponse, &TLoopbackTeams::OnJoinResponse);
    on(mtTeamMessage, &TLoopbackTeams::OnMessage);
}

bool TLoopbackTeams::Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

int32_t TLoopbackTeams::AddTeam(TServerTeam team)
{
    std::lock_guard lock(mutex_);
    if (team.Id == 0) team.Id = nextId_;
    // Keeps nextId_ above each ID added: after a team with ID 5000 the next automatic one is 5001.
    // A team given an ID already in use replaces the stored one.
    nextId_ = std::max(nextId_, team.Id + 1);
    int32_t id = team.Id;
    teams_[id] = std::move(team);
    return id;
}

void TLoopbackTeams::SeedTeams(int count, int membersEach, const std::string& memberPrefix)
{
    for (int i = 0; i < count; ++i) {
        TServerTeam t;
        t.Caption = "Team " + std::to_string(i + 1);
        t.Intro = "Seeded team " + std::to_string(i + 1);
        // With the prefix "1000" and three members this gives 10001, 10002 and 10003; the first
        // becomes creator and sole manager. With no members the team has neither.
        for (int m = 1; m <= membersEach; ++m) t.Members.push_back(memberPrefix + std::to_string(m));
        if (!t.Members.empty()) {
            t.Creater = t.Members.front();
            t.Managers.push_back(t.Creater);
        }
        // AddTeam locks mutex_ for each team, so SeedTeams must not be called with it held.
        AddTeam(std::move(t));
    }
}

std::optional<TServerTeam> TLoopbackTeams::Team(int32_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = teams_.find(id);
    if (it == teams_.end()) return std::nullopt;
    return it->second;
}

size_t TLoopbackTeams::TeamCount() const
{
    std::lock_guard lock(mutex_);
    return teams_.size();
}

void TLoopbackTeams::SetDropEchoes(bool drop)
{
    std::lock_guard lock(mutex_);
    dropEchoes_ = drop;
}

size_t TLoopbackTeams::Deliveries() const
{
    std::lock_guard lock(mutex_);
    return deliveries_;
}

int TLoopbackTeams::FullRefusals() const
{
    std::lock_guard lock(mutex_);
    return fullRefusals_;
}

// The caller must hold mutex_ and keep holding it while it uses the pointer, since another thread
// could erase the team as soon as the lock is gone.
TServerTeam* TLoopbackTeams::FindLocked(int32_t id)
{
    auto it = teams_.find(id);
    return it == teams_.end() ? nullptr : &it->second;
}

Bytes TLoopbackTeams::InformationFrame(const TServerTeam& t) const
{
    TTeamInformationFields f;
    f.TeamID = t.Id;
    f.TeamCaption = t.Caption;
    f.Validate = t.Validate;
    f.Temporary = t.Temporary;
    f.CallBoard = t.CallBoard;
    f.Intro = t.Intro;
    f.Creater = t.Creater;
    f.Managers = JoinList(t.Managers);
    f.Members = JoinList(t.Members);
    return BuildTeamInformation(f);
}

// ---- handlers ----

void TLoopbackTeams::OnGetMyTeams(Conn& c, const TReceivedFrame&)
{
    const std::string login = SessionLogin(c);
    TFrameWriter w(mtMyTeams);
    // The IDs are gathered first because their count precedes them in the frame.
    std::vector<int32_t> ids;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, t] : teams_)
            if (Has(t.Members, login)) ids.push_back(id);
    }
    w.U16(static_cast<uint16_t>(ids.size()));
    for (int32_t id : ids) w.I32(id);
    c.SendFrame(w.Finish());
}

void TLoopbackTeams::OnGetInformation(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    Bytes frame;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        // An unknown ID gets no answer. Membership is not checked, so a session may ask about
        // teams it does not belong to.
        if (!t) return;
        frame = InformationFrame(*t);
    }
    c.SendFrame(frame);
}

void TLoopbackTeams::OnCreate(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    TServerTeam t;
    t.Caption = r.ShortString();
    t.Validate = r.Byte();
    t.Temporary = r.Bool();
    t.CallBoard = r.ShortString();
    t.Intro = r.ShortString();
    std::vector<std::string> listed = Names(r.RestText());
    t.Creater = login;
    t.Managers.push_back(login);
    t.Members.push_back(login);
    // The creator is already in the list, so naming him again adds nothing, and he counts towards
    // the limit. Names beyond kMaxTeamMembers are left out without notice.
    for (auto& n : listed)
        if (!Has(t.Members, n) && t.Members.size() < kMaxTeamMembers) t.Members.push_back(n);
    TOutbox out;
    int32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        t.Id = nextId_++;
        id = t.Id;
        teams_[id] = t;
        // The other members learn of the team by receiving its full information; the creator is
        // skipped because he gets the result frame instead.
        for (auto& m : t.Members)
            if (!SameText(m, login)) out.Add(m, InformationFrame(t));
    }
    TFrameWriter w(mtCreateTeamResult);
    w.ShortString(t.Caption).Byte(1).I32(id);
    // Goes only to the connection that asked, ahead of the notices to the others.
    c.SendFrame(w.Finish());
    out.Flush(server_);
}

void TLoopbackTeams::OnDisband(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        if (!t || !SameText(t->Creater, login)) return;
        // Queued before the erase, which destroys the member list that t points to. The creator,
        // if still a member, is told by the same frame.
        for (auto& m : t->Members) out.Add(m, TFrameWriter(mtDisbandTeam).I32(id).Finish());
        teams_.erase(id);
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnQuit(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        if (!t || !Has(t->Members, login)) return;
        // The notices are queued before the name is dropped, so the one who leaves gets the frame
        // too, on each of his open sessions.
        for (auto& m : t->Members) {
            TFrameWriter w(mtQuitTeam);
            w.I32(id);
            out.Add(m, Rest(w, login));
        }
        auto drop = [&](std::vector<std::string>& v) {
            v.erase(std::remove_if(v.begin(), v.end(), [&](const std::string& n) { return SameText(n, login); }), v.end());
        };
        // The login leaves both lists, or a former member would still pass the manager checks. The
        // team stays in the store even when its last member is gone.
        drop(t->Members);
        drop(t->Managers);
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnModify(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    std::string caption = r.ShortString();
    uint8_t validate = r.Byte();
    std::string callBoard = r.ShortString();
    std::string intro = r.ShortString();
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        if (!t || !Has(t->Managers, login)) return;
        // All four fields are overwritten together, so an empty string in the frame clears the old
        // value.
        t->Caption = caption;
        t->Validate = validate;
        t->CallBoard = callBoard;
        t->Intro = intro;
        for (auto& m : t->Members) {
            TFrameWriter w(mtModifyTeamInformation);
            w.I32(id).ShortString(caption).Byte(validate).ShortString(callBoard).ShortString(intro);
            out.Add(m, w.Finish());
        }
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnMembers(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    std::vector<std::string> members = Names(r.RestText());
    if (members.size() > kMaxTeamMembers) members.resize(kMaxTeamMembers);
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        if (!t || !Has(t->Managers, login)) return;
        // Those told are the old and the new members together. From a, b, c to b, c, d the frame
        // goes to a, b, c and d: a learns he is out and d that he is in. The copy must be taken
        // before the list is replaced.
        std::vector<std::string> told = t->Members;
        for (auto& m : members)
            if (!Has(told, m)) told.push_back(m);
        t->Members = members;
        for (auto& m : told) {
            TFrameWriter w(mtAddTeamMembers);
            w.I32(id);
            out.Add(m, Rest(w, JoinList(members)));
        }
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnManagers(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    std::vector<std::string> managers = Names(r.RestText());
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        // The check uses the list as it was before the change, so a manager may send a list that
        // leaves himself out.
        if (!t || !Has(t->Managers, login)) return;
        t->Managers = managers;
        for (auto& m : t->Members) {
            TFrameWriter w(mtRemoveTeamMembers);
            w.I32(id);
            out.Add(m, Rest(w, JoinList(managers)));
        }
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnSearch(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    uint8_t kind = r.Byte();
    std::string keyword = r.ShortString();
    uint32_t page = r.U32();
    bool fuzzy = r.Bool();
    // An exact search ignores letter case. A fuzzy one looks for the keyword anywhere in the
    // value, so "eam 1" finds both "Team 1" and "Team 10". "%" stands for everything only when it
    // is the whole keyword.
    auto matches = [&](const std::string& value) {
        if (fuzzy && keyword == "%") return true;
        if (!fuzzy) return SameText(value, keyword);
        return LowerKey(value).find(LowerKey(keyword)) != std::string::npos;
    };
    // These point into teams_, so the result text has to be put together before the lock is
    // released.
    std::vector<const TServerTeam*> found;
    std::string text;
    uint32_t total = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, t] : teams_) {
            // Kind 0 searches the ID, 1 the caption, 2 the intro and any other value the creator.
            // The ID branch makes a new string, so the whole expression yields a temporary, which
            // the reference keeps alive for this pass.
            const std::string& value = kind == 0 ? std::to_string(id) : kind == 1 ? t.Caption : kind == 2 ? t.Intro : t.Creater;
            if (kind == 0 ? value == keyword : matches(value)) found.push_back(&t);
        }
        total = static_cast<uint32_t>(found.size());
        // Pages count from 1, as the client asks and as the user search counts them.
        const size_t first = page > 0 ? page - 1 : 0;
        // If a page held 20 teams, page 2 would cover indexes 20 to 39. Page 0 is treated as page
        // 1, and a page past the end yields no rows while the totals are still reported.
        for (size_t i = first * kSearchPageSize; i < found.size() && i < (first + 1) * kSearchPageSize; ++i) {
            const TServerTeam& t = *found[i];
            for (const std::string& item : {std::to_string(t.Id), t.Caption, t.Intro, t.Creater}) text += item + "\n";
        }
    }
    // Rounds up: at 20 per page, 41 hits give (41 + 19) / 20 = 3 pages, and no hits give 0.
    uint32_t pages = static_cast<uint32_t>((total + kSearchPageSize - 1) / kSearchPageSize);
    TFrameWriter w(mtSearchTeamResult);
    w.U32(total).U32(pages).U32(page);
    c.SendFrame(Rest(w, text));
}

void TLoopbackTeams::OnJoinRequest(Conn& c, const TReceivedFrame& f)
{
    const std::string login = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    std::string text = r.ShortString();
    // Answers on the asking connection alone, not through the outbox, so the applicant's other
    // sessions do not see the refusal.
    auto refuse = [&](const std::string& why) {
        TFrameWriter w(mtJoinTeamResponse);
        w.I32(id).ShortString("").Byte(0).ShortString(why);
        c.SendFrame(w.Finish());
    };
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        if (!t) {
            refuse("no such team");
            return;
        }
        // Someone who is already a member gets no answer and is not added twice.
        if (Has(t->Members, login)) return;
        // Tested before the closed check, so a team that is both full and closed answers "full"
        // and is counted.
        if (t->Members.size() >= kMaxTeamMembers) {
            ++fullRefusals_;
            refuse("full");
            return;
        }
        if (t->Validate == 2) {
            refuse("closed");
            return;
        }
        // With 1 the managers decide and the applicant hears nothing yet; OnJoinResponse carries
        // on from their answer. The request is not stored, so it reaches only managers who are
        // online now. Values other than 1 and 2 admit the applicant at once.
        if (t->Validate == 1) {
            for (auto& m : t->Managers) {
                TFrameWriter w(mtJoinTeamRequest);
                w.I32(id).ShortString(login).ShortString(text);
                out.Add(m, w.Finish());
            }
        } else {
            // Queued before the newcomer is added, so only the earlier members get this notice; he
            // gets the response below instead.
            for (auto& m : t->Members) {
                TFrameWriter w(mtTeamMembersChanged);
                w.I32(id).ShortString(login);
                out.Add(m, w.Finish());
            }
            t->Members.push_back(login);
            TFrameWriter w(mtJoinTeamResponse);
            // No manager took part, so the creator's name fills the field where OnJoinResponse
            // puts the deciding manager.
            w.I32(id).ShortString(t->Creater).Byte(1).ShortString("");
            out.Add(login, w.Finish());
        }
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnJoinResponse(Conn& c, const TReceivedFrame& f)
{
    const std::string manager = SessionLogin(c);
    TFrameReader r = f.Reader();
    int32_t id = r.I32();
    std::string applicant = r.ShortString();
    bool accepted = r.Byte() == 1;
    std::string text = r.ShortString();
    TOutbox out;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(id);
        // With several managers asked, the first acceptance settles it: later answers find the
        // applicant already a member and are dropped. After a refusal another manager can still
        // accept, since no record of the request is kept.
        if (!t || !Has(t->Managers, manager) || Has(t->Members, applicant)) return;
        // Checked again here because the team may have filled up since the request was passed on.
        // The acceptance then becomes a refusal with the text "full".
        if (accepted && t->Members.size() >= kMaxTeamMembers) {
            ++fullRefusals_;
            accepted = false;
            text = "full";
        }
        if (accepted) {
            for (auto& m : t->Members) {
                TFrameWriter w(mtTeamMembersChanged);
                w.I32(id).ShortString(applicant);
                out.Add(m, w.Finish());
            }
            t->Members.push_back(applicant);
        }
        TFrameWriter w(mtJoinTeamResponse);
        w.I32(id).ShortString(manager).Bool(accepted).ShortString(text);
        // Sent for both outcomes, to all open sessions of the applicant.
        out.Add(applicant, w.Finish());
    }
    out.Flush(server_);
}

void TLoopbackTeams::OnMessage(Conn& c, const TReceivedFrame& f)
{
    const std::string sender = SessionLogin(c);
    TFrameReader r = f.Reader();
    TTeamMessageFields m = ReadTeamMessageToServer(r);
    std::vector<std::string> members;
    bool dropEcho = false;
    {
        std::lock_guard lock(mutex_);
        TServerTeam* t = FindLocked(m.TeamID);
        if (!t || !Has(t->Members, sender)) return;
        // The list is copied so that no lock is held during the lookups and sends. Someone who
        // quits in the meantime can still receive this message.
        members = t->Members;
        dropEcho = dropEchoes_;
    }
    // The sender's name comes from the session, not from the frame, and one frame serves all
    // receivers.
    Bytes frame = BuildTeamMessageFromServer(m.TeamID, sender, m.MessageID, m.SendDateTime, m.FontStr, m.MessageStr);
    for (auto& member : members) {
        for (auto& target : OnlineConnections(server_, member)) {
            // Compares connections, not logins: only the session that sent the message is skipped,
            // while the sender's other sessions still get it.
            if (dropEcho && target.get() == &c) continue;
            // Counted before the frame goes out, so a test that saw it arrive sees the count.
            {
                std::lock_guard lock(mutex_);
                ++deliveries_;
            }
            // A failed send takes its count back. With three members online, one of them on two
            // sessions, a message adds 4 deliveries, or 3 when the echo is dropped.
            if (!target->SendFrame(frame)) {
                std::lock_guard lock(mutex_);
                --deliveries_;
            }
        }
    }
}

} // namespace loopback
