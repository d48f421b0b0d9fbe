// What the session upkeep tests share: a session on the loopback server stepped on the test
// clock, and readers of the frames it sends.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/ClientStateForTests.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "platform/DesktopState.h"
#include "platform/Log.h"
#include "platform/BackgroundWrites.h"
#include "platform/Encoding.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackStandalone.h"
#include "platform/MainThread.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/RawFrameClient.h"
#include "core/chat/TalvaneChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/session/TalvaneConnectThread.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

using namespace talvane;
using namespace loopback;
using testsupport::TClientUnderTest;

using testsupport::ReadFile;

namespace {

const std::string kName = "10001";
const std::string kPassword = "pw";

class Session {
public:
    // The server answers heartbeats unless told to stay silent. It serves the contact lists
    // (the own record only) unless told not to: a list left unanswered is closed as overdue
    // once the clock has moved past its wait, and that closing resets the own state and
    // raises events of its own in the middle of whatever a test steps through.
    explicit Session(bool replyHeartbeats = true, bool serveLists = true, platform::Tick start = 100000)
        : replyHeartbeats(replyHeartbeats), serveLists(serveLists), clock(start)
    {
        server = std::make_unique<TLoopbackServer>();
        login = std::make_unique<TLoopbackLogin>(*server);
        if (serveLists) contacts = std::make_unique<TLoopbackContacts>(*server);
        if (replyHeartbeats)
            server->On(mtHeartbeat, [](TLoopbackConnection& x, const TReceivedFrame&) { x.Send(mtHeartbeat, {}); });
    }
    // The stand-alone server the README hands out, with nothing added by the test.
    struct Standalone {};
    explicit Session(Standalone, TStandaloneOptions options = {})
    {
        server = std::make_unique<TLoopbackServer>();
        standalone = std::make_unique<TStandaloneServices>(*server, options, TLoginScript {});
    }
    ~Session()
    {
        // The client goes first: its threads may still hand calls to this thread.
        h.FreeClient();
    }

    TTalvaneClient& MakeClient()
    {
        h.SetServer("127.0.0.1", server->Port());
        TTalvaneClient& client = h.MakeClient();
        c = &client;
        client.Session().OnDisconnected = [this](TTalvaneClient&) { events.push_back("Disconnected"); };
        client.Session().OnLoginStateChanged = [this](TTalvaneClient&) { events.push_back("LoginStateChanged"); };
        client.Session().OnBeDropped = [this](TTalvaneClient&, const std::string& excuse) { events.push_back("BeDropped:" + excuse); };
        client.Session().OnReConnectExecute = [this](TTalvaneClient&, int seconds) { countdown.push_back(seconds); };
        client.Contacts().OnGettedBlacklists = [this](TTalvaneClient&) { ++blacklistsIn; };
        client.Settings().SetAutoConnect(false);
        client.Settings().SetAutoLeave(false);
        client.Settings().SetAutoBusy(false);
        return client;
    }

    // Logs in, waits for the connect thread's end and takes the server's side of the link.
    bool LogIn()
    {
        if (!c) MakeClient();
        const auto* result = h.LoginAndWait(kName, kPassword);
        if (!result || result->Name != "LoginResult" || result->Type != rtLoginOK) {
            ADD_FAILURE() << "login: " << (result ? result->Name + " " + result->Text : std::string("no answer"));
            return false;
        }
        if (!h.WaitConnectThreadEnded()) {
            ADD_FAILURE() << "the connect thread did not end";
            return false;
        }
        link = server->FindConnection([](TLoopbackConnection& x) { return x.IsOpen(); });
        if (!link) ADD_FAILURE() << "no open link on the server; client connected: " << c->Connected();
        // Served lists are taken in before the test goes on, so none of their events (the
        // friend list's LoginStateChanged among them) reaches handlers the test sets later.
        if (link && serveLists && !h.PumpUntil([&] { return c->Contacts().FriendListComplete() && blacklistsIn > 0; }, 20000)) {
            ADD_FAILURE() << "the contact lists did not come in";
            return false;
        }
        return link != nullptr;
    }

    // Automatic reconnection on: a minute apart, at most `times` attempts.
    void AutoConnect(int times)
    {
        c->Settings().SetAutoConnect(true);
        c->Settings().SetAutoConnectInterval(1);
        c->Settings().SetAutoConnectTimes(times);
    }

    // The own record, online (the friend list brought it, or it is added here).
    TTalvaneUser& AddMyUser()
    {
        if (TTalvaneUser* me = c->Session().MyUser()) {
            me->LoginState = stOnline;
            return *me;
        }
        auto me = std::make_unique<TTalvaneUser>(c->Session().LoginName(), c);
        me->LoginState = stOnline;
        return *TClientStateForTests::Friends(*c).Add(c->Session().LoginName(), std::move(me));
    }

    // Moves the clock to the end of the thread's current pause and waits until the thread
    // has begun its next pause (or ended). False when it has ended.
    bool StepPause(TTickPacer& t)
    {
        h.PumpUntil([&] { return t.Pausing() || t.Ended(); }, 20000);
        if (t.Ended()) return false;
        const uint64_t n = t.PausesBegun();
        clock.Advance(t.TicksLeft());
        t.Nudge();
        h.PumpUntil([&] { return t.PausesBegun() > n || t.Ended(); }, 20000);
        return !t.Ended();
    }
    // Runs the checker through whole cycles. A heartbeat the server answers is answered
    // before the clock moves on: a reply still on its way when the clock jumps ahead would
    // count as silence, and on a busy machine enough late replies end the session.
    bool RunCycles(TCheckStatesThread& t, int cycles = 1)
    {
        const uint64_t target = t.Cycles() + cycles;
        while (t.Cycles() < target) {
            const platform::Tick sent = c->Session().HeartbeatSentTick;
            if (!StepPause(t)) return false;
            if (replyHeartbeats && c->Session().HeartbeatSentTick != sent) {
                // The clock stands still meanwhile: a frame heard at the sending tick or later
                // came after the heartbeat left.
                const bool answered = h.PumpUntil([&] { return !c->Connected() || c->Session().LastReceiveTick >= c->Session().HeartbeatSentTick; });
                if (!answered) ADD_FAILURE() << "no answer to the heartbeat sent at " << c->Session().HeartbeatSentTick;
            }
        }
        return true;
    }

    // Steps the reconnection's countdown on the test clock until the session is back, and
    // takes the server's side of the new link.
    bool ComeBack()
    {
        if (!h.PumpUntil([&] { return c->Session().AutoConnectThread != nullptr; })) return false;
        auto thread = c->Session().AutoConnectThread;
        const size_t results = h.Events().size();
        while (thread->Attempts == 0 && StepPause(*thread)) {
        }
        if (!h.WaitForEvent("LoginResult", results)) return false;
        if (!h.PumpUntil([&] { return c->Connected() && !c->Session().IsAutoConnecting(); })) return false;
        link = server->FindConnection([](TLoopbackConnection& x) { return x.IsOpen(); });
        return link != nullptr;
    }

    size_t FramesOf(uint8_t type) const
    {
        size_t n = 0;
        for (const auto& f : link->Received()) n += f.Type == type;
        return n;
    }
    // Waits (bounded) until the server holds at least n frames of that type; the count.
    size_t WaitFrames(uint8_t type, size_t n)
    {
        h.PumpUntil([&] { return FramesOf(type) >= n; }, 20000);
        return FramesOf(type);
    }
    // Lets what is on its way arrive: a frame to the server and the server's answer.
    void Settle() { h.PumpUntil([] { return false; }, 20); }
    std::vector<TReceivedFrame> StateChanges() const
    {
        std::vector<TReceivedFrame> out;
        for (const auto& f : link->Received())
            if (f.Type == mtChangeState) out.push_back(f);
        return out;
    }
    // The server confirms the state the client asked for last (the users area's part).
    void Confirm(TTalvaneUser& me, uint8_t state, const std::string& text)
    {
        me.LoginState = state;
        me.LeaveMessage = text;
        c->Session().AutoStateActive = c->Session().AutoStatePending.load();
    }

    bool replyHeartbeats = true;
    bool serveLists = true;
    platform::TestClock clock;
    platform::TestDesktop desktop;
    std::unique_ptr<TLoopbackServer> server;
    std::unique_ptr<TLoopbackLogin> login;
    std::unique_ptr<TLoopbackContacts> contacts;
    std::unique_ptr<TStandaloneServices> standalone;
    TClientUnderTest h;
    TTalvaneClient* c = nullptr;
    std::shared_ptr<TLoopbackConnection> link;
    std::vector<std::string> events;
    std::vector<int> countdown;
    int blacklistsIn = 0;
};

inline std::pair<uint8_t, std::string> StateOf(const TReceivedFrame& f)
{
    TFrameReader r = f.Reader();
    uint8_t state = r.Byte();
    std::string text = state == stLeave ? r.ShortString() : std::string();
    return {state, text};
}

inline std::pair<uint8_t, std::string> Leave(const std::string& text) { return {stLeave, text}; }

} // namespace
