/*
 * Answers a group of small service frames on a TLoopbackServer from tables held in memory, so a
 * test can set the answers first and read back afterwards what the clients sent. The constructor
 * binds one handler to each frame type. A handler decodes its frame, takes the sender's name from
 * SessionLogin, touches the tables under mutex_ and sends its answer, if it has one, after the
 * lock is released. Database procedures take one more step: a name not found in the table goes on
 * to the handler that held the frame type before.
 */
#include "tests/support/LoopbackServices.h"

#include "tests/support/LoopbackTeams.h"
#include "core/contacts/TalvaneLists.h"
#include "core/teams/TalvaneServices.h"
#include "core/teams/TalvaneTeams.h"

using namespace talvane;

namespace loopback {

TLoopbackServices::TLoopbackServices(TLoopbackServer& server)
    : server_(server)
{
    // Has to be read before the on() calls below: once OnProcedure is registered for this type,
    // the earlier handler could no longer be fetched here, and unknown procedures would have
    // nowhere to go.
    previousProcedure_ = server_.Handler(mtDBProcedure);
    // The registered lambda keeps a raw this, so this object has to exist for as long as the
    // server can dispatch frames to it.
    auto on = [this](uint8_t type, void (TLoopbackServices::*fn)(Conn&, const TReceivedFrame&)) {
        server_.On(type, [this, fn](Conn& c, const TReceivedFrame& f) { (this->*fn)(c, f); });
    };
    on(mtGetSystemMessages, &TLoopbackServices::OnGetSystemMessages);
    on(mtSendSMS, &TLoopbackServices::OnSMS);
    on(mtDBProcedure, &TLoopbackServices::OnProcedure);
    on(mtGetWebTabs, &TLoopbackServices::OnGetWebTabs);
    on(mtRequestDownloadFile, &TLoopbackServices::OnRequestFile);
    on(mtRequestFaceFile, &TLoopbackServices::OnRequestFaceFile);
    on(mtPleaseSendFace, &TLoopbackServices::OnPleaseSendFace);
    on(mtSetOfflineAutoResponse, &TLoopbackServices::OnSetOfflineReply);
    on(mtGetOfflineAutoResponse, &TLoopbackServices::OnGetOfflineReply);
    on(mtAutomationTalk, &TLoopbackServices::OnAutomationTalk);

    // The whole argument is the key, in the form "login,team"; a key that was never stored answers
    // "0".
    SetProcedure("GetTeamAlertType", [this](const std::string&, const std::string& argument) {
        std::lock_guard lock(mutex_);
        auto it = alertTypes_.find(LowerKey(argument));
        return it == alertTypes_.end() ? std::string("0") : it->second;
    });
    SetProcedure("SetTeamAlertType", [this](const std::string&, const std::string& argument) {
        // Splits at the last bar: "Ann,1001|2" stores "2" under "ann,1001". Without a bar nothing
        // is stored and the answer is "0".
        size_t bar = argument.rfind('|');
        if (bar == std::string::npos) return std::string("0");
        std::lock_guard lock(mutex_);
        alertTypes_[LowerKey(argument.substr(0, bar))] = argument.substr(bar + 1);
        return std::string("1");
    });
    // Fixed answers whatever the argument; a test overrides one by calling SetProcedure with the
    // same name.
    for (const char* name : {"CheckDisplayNameLimit", "CheckEmailExists", "CheckUserNameExists", "UpdateYdbz"})
        SetProcedure(name, [](const std::string&, const std::string&) { return std::string("0"); });
}

void TLoopbackServices::PostSystemMessage(const std::string& login, const TTalvaneSystemMessage& message)
{
    auto online = OnlineConnections(server_, login);
    if (!online.empty()) {
        for (auto& c : online) c->SendFrame(BuildSystemMessage(message));
        return;
    }
    std::lock_guard lock(mutex_);
    auto& queue = kept_[LowerKey(login)];
    // The trim follows the push, so the newest message stays: the 1001st pushes out the first.
    queue.push_back(message);
    while (queue.size() > kMaxKeptSystemMessages) queue.pop_front();
}

size_t TLoopbackServices::KeptSystemMessages(const std::string& login) const
{
    std::lock_guard lock(mutex_);
    auto it = kept_.find(LowerKey(login));
    return it == kept_.end() ? 0 : it->second.size();
}

void TLoopbackServices::SetSMSResult(int32_t result)
{
    std::lock_guard lock(mutex_);
    smsResult_ = result;
}

std::vector<TSMSSent> TLoopbackServices::SMSSent() const
{
    std::lock_guard lock(mutex_);
    return sms_;
}

void TLoopbackServices::SetProcedure(const std::string& name, TProcedure procedure)
{
    std::lock_guard lock(mutex_);
    // Replacing in place keeps one entry per name, whatever its letter case, so OnProcedure finds
    // a single match. Storing an empty function makes the name count as unknown there.
    for (auto& p : procedures_) {
        if (SameText(p.first, name)) {
            p.second = std::move(procedure);
            return;
        }
    }
    procedures_.emplace_back(name, std::move(procedure));
}

std::vector<TProcedureCall> TLoopbackServices::ProcedureCalls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string TLoopbackServices::StoredAlertType(const std::string& login, int32_t team) const
{
    std::lock_guard lock(mutex_);
    // Builds the key the two alert procedures use, so it finds only what a client stored as
    // "login,team" with no space after the comma.
    auto it = alertTypes_.find(LowerKey(login + "," + std::to_string(team)));
    return it == alertTypes_.end() ? std::string() : it->second;
}

void TLoopbackServices::SetWebTabs(std::vector<TWebTabRecord> tabs)
{
    std::lock_guard lock(mutex_);
    tabs_ = std::move(tabs);
}

std::vector<std::string> TLoopbackServices::FilesRequested() const
{
    std::lock_guard lock(mutex_);
    return filesRequested_;
}

void TLoopbackServices::AddFaceFile(const std::string& name)
{
    std::lock_guard lock(mutex_);
    faceFiles_.insert(name);
}

std::vector<std::string> TLoopbackServices::AutomationTalks() const
{
    std::lock_guard lock(mutex_);
    return automationTalks_;
}

// ---- handlers ----

void TLoopbackServices::OnGetSystemMessages(Conn& c, const TReceivedFrame&)
{
    std::deque<TTalvaneSystemMessage> kept;
    {
        std::lock_guard lock(mutex_);
        auto it = kept_.find(LowerKey(SessionLogin(c)));
        // With nothing kept, no frame at all is sent back.
        if (it == kept_.end()) return;
        // Taking the queue out and erasing the entry in one locked step means a second request
        // cannot send the same messages again.
        kept.swap(it->second);
        kept_.erase(it);
    }
    for (auto& m : kept) c.SendFrame(BuildSystemMessage(m));
}

void TLoopbackServices::OnSMS(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    TSMSSent s;
    s.Login = SessionLogin(c);
    s.Mobile = r.ShortString();
    s.Text = r.ShortString();
    s.MessageID = r.U32();
    int32_t result = 0;
    {
        std::lock_guard lock(mutex_);
        result = smsResult_;
        // Recording stops at 10000 entries to bound memory; the client still gets its answer.
        if (sms_.size() < 10000) sms_.push_back(s);
    }
    c.SendFrame(TFrameWriter(mtSendSMS).U32(s.MessageID).I32(result).Finish());
}

void TLoopbackServices::OnProcedure(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string name = r.ShortString();
    std::string argument = r.LongText();
    // The function is copied out and run without mutex_, because the alert procedures lock it
    // themselves and a std::mutex cannot be locked twice by one thread.
    TProcedure procedure;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so ProcedureCalls also lists names that are passed on or not
        // answered.
        if (calls_.size() < 10000) calls_.push_back(TProcedureCall{c.Id(), name, argument});
        for (auto& p : procedures_)
            if (SameText(p.first, name)) procedure = p.second;
    }
    if (!procedure) {
        if (previousProcedure_) previousProcedure_(c, f);
        return;
    }
    std::string result = procedure(SessionLogin(c), argument);
    c.SendFrame(TFrameWriter(mtDBProcedure).ShortString(name).LongText(argument).LongText(result).Finish());
}

void TLoopbackServices::OnGetWebTabs(Conn& c, const TReceivedFrame&)
{
    std::vector<TWebTabRecord> tabs;
    {
        std::lock_guard lock(mutex_);
        tabs = tabs_;
    }
    c.SendFrame(BuildWebTabs(tabs));
}

void TLoopbackServices::OnRequestFile(Conn&, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::lock_guard lock(mutex_);
    if (filesRequested_.size() < 10000) filesRequested_.push_back(r.ShortString());
}

void TLoopbackServices::OnRequestFaceFile(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string name = r.RestText();
    {
        std::lock_guard lock(mutex_);
        // Face names are compared exactly, letter case included, unlike logins; an unknown one
        // gets no answer.
        if (!faceFiles_.count(name)) return;
    }
    TFrameWriter w(mtFaceFileReady);
    WriteRestText(w, name);
    c.SendFrame(w.Finish());
}

void TLoopbackServices::OnPleaseSendFace(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string peer = r.ShortString();
    std::string md5 = r.Bytes(32);
    TFrameWriter w(mtPleaseSendFace);
    // The peer's name is replaced by the asker's, taken from the session, so the receiver knows
    // whom to send the face to. If the peer has no open session, the asker hears nothing.
    w.ShortString(SessionLogin(c)).Bytes(md5);
    Bytes frame = w.Finish();
    for (auto& target : OnlineConnections(server_, peer)) target->SendFrame(frame);
}

void TLoopbackServices::OnSetOfflineReply(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    bool enabled = r.Byte() == 1;
    // Any byte other than 1 means off; the text is then ignored and an empty one stored over the
    // old.
    std::string text = enabled ? r.RestText() : std::string();
    {
        std::lock_guard lock(mutex_);
        offlineReplies_[LowerKey(SessionLogin(c))] = {enabled, text};
    }
    TFrameWriter w(mtSetOfflineAutoResponse);
    w.Bool(enabled);
    if (enabled) WriteRestText(w, text);
    c.SendFrame(w.Finish());
}

void TLoopbackServices::OnGetOfflineReply(Conn& c, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::string login = r.RestText();
    // A login without an entry is answered just like one that switched its reply off: the flag is
    // false and no text follows.
    std::pair<bool, std::string> reply{false, ""};
    {
        std::lock_guard lock(mutex_);
        auto it = offlineReplies_.find(LowerKey(login));
        if (it != offlineReplies_.end()) reply = it->second;
    }
    TFrameWriter w(mtGetOfflineAutoResponse);
    w.ShortString(login).Bool(reply.first);
    if (reply.first) WriteRestText(w, reply.second);
    c.SendFrame(w.Finish());
}

void TLoopbackServices::OnAutomationTalk(Conn&, const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    std::lock_guard lock(mutex_);
    if (automationTalks_.size() < 10000) automationTalks_.push_back(r.ShortString());
}

} // namespace loopback
