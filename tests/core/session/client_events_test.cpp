// The client's events: fired on the main thread through the hand-off, in the order the
// firing methods fix, with a client that has no window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/MainThread.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ProgramFolder.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/users/TalvaneClientUsers.h"

namespace fs = std::filesystem;
using namespace talvane;

namespace {

// Each test assigns handlers on one client, calls the firing methods directly or through
// FromWorker, and then compares what the handlers recorded. FromWorker runs the calls on a second
// thread while the test's own thread pumps messages, because a handed-over call is carried out
// only there. Handlers that go through Log leave their lines in log_ and set offMain_ when they
// run on a thread other than the one SetUp noted. The results are read after the worker has been
// joined, so plain variables are enough to carry them.
class ClientEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before the client, whose constructor reads its configuration
        // files from it.
        folder_ = std::make_unique<testsupport::TProgramFolder>("events");
        dir_ = folder_->Path();
        TTalvaneClientOptions o;
        o.DetectDevicesOnCreate = false;
        // The constructor calls this between failed attempts at reading the configuration. An
        // empty pause lets a broken folder fail at once instead of waiting between the attempts.
        o.ConfigRetryPause = [](uint32_t) { };
        client_ = std::make_unique<TTalvaneClient>(o);
        // The cache files the removal test writes lie in the folder of this login name.
        TClientStateForTests::SetCurrentLoginName(*client_, "10001");
        mainId_ = std::this_thread::get_id();
    }
    void TearDown() override
    {
        // The client goes while its folder is still there. Left to the members' destructors the
        // order would be the reverse, since folder_ is declared after client_ and would be
        // destroyed first.
        client_.reset();
        folder_.reset();
    }

    // Runs fn on a worker thread while the main thread pumps the hand-off.
    void FromWorker(const std::function<void()>& fn)
    {
        std::atomic<bool> done {false};
        // An exception that left fn would end the process, as nothing in the thread catches it; fn
        // has to catch what it expects. The references it captures stay valid because the thread
        // is joined before this method returns.
        std::thread worker([&] {
            fn();
            done = true;
        });
        // An EXPECT and not an ASSERT: after a timeout the join below must still run, since
        // destroying a thread that is still joinable terminates the program.
        EXPECT_TRUE(platform::ProcessMessagesFor(5000, [&] { return done.load(); }));
        worker.join();
    }

    void Log(const std::string& what)
    {
        log_.push_back(what);
        // One call on another thread is enough to set the flag, and nothing clears it, so a single
        // check at the end of a test covers every logged event.
        if (std::this_thread::get_id() != mainId_) offMain_ = true;
    }

    std::unique_ptr<TTalvaneClient> client_;
    std::vector<std::string> log_;
    bool offMain_ = false;
    std::thread::id mainId_;
    std::unique_ptr<testsupport::TProgramFolder> folder_;
    std::string dir_;
};

TEST_F(ClientEvents, WorkerEventsFireOnTheMainThreadInOrder)
{
    TTalvaneClient& c = *client_;
    c.Session().OnLoginStateChanged = [&](TTalvaneClient& s) {
        EXPECT_EQ(&s, &c);
        Log("LoginStateChanged");
    };
    c.Session().OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType t, const std::string& m) {
        Log("LoginResult " + std::to_string(t) + " " + m);
    };
    c.Session().OnReConnectExecute = [&](TTalvaneClient&, int s) { Log("ReConnectExecute " + std::to_string(s)); };
    c.Session().OnLoginFailed = [&](TTalvaneClient& s, const std::exception& e) {
        // The flags were set to true before the firing, so this shows that DoLoginFailed clears
        // them before it calls the handler, not after.
        EXPECT_FALSE(s.Session().IsLogging());
        EXPECT_FALSE(s.Session().Logined());
        Log(std::string("LoginFailed ") + e.what());
    };
    c.Session().OnRegFailed = [&](TTalvaneClient& s, const std::exception& e) {
        EXPECT_FALSE(s.Session().IsRegistering());
        Log(std::string("RegFailed ") + e.what());
    };
    c.Session().OnRegResult = [&](TTalvaneClient&, const std::string& n, TTalvaneRegResultType t, const std::string&) {
        Log("RegResult " + n + " " + std::to_string(t));
    };
    // All three start as true; from their initial values the checks inside the failure handlers
    // could pass without anything having been cleared.
    talvane::TClientStateForTests::SetIsLogging(c, true);
    talvane::TClientStateForTests::SetLogined(c, true);
    talvane::TClientStateForTests::SetIsRegistering(c, true);
    FromWorker([&] {
        c.Session().DoLoginStateChanged();
        c.Session().DoReConnectExecute(3);
        c.Session().DoReConnectExecute(2);
        c.Session().DoLoginFailed(ETalvaneError("timeout"));
        c.Session().DoRegFailed(ETalvaneError("gone"));
        c.Session().DoRegResult("70007", rgRegOK, "");
        c.Session().DoLoginResult(rtCanUpdate, "http://update");
    });
    EXPECT_FALSE(offMain_);
    // Seven calls give nine lines: DoRegResult and DoLoginResult each raise LoginStateChanged
    // ahead of their own event. The enumerators are logged as numbers, rgRegOK as 0 and
    // rtCanUpdate as 1.
    const std::vector<std::string> expected = {
        "LoginStateChanged", "ReConnectExecute 3", "ReConnectExecute 2", "LoginFailed timeout",
        "RegFailed gone",    "LoginStateChanged",  "RegResult 70007 0",  "LoginStateChanged",
        "LoginResult 1 http://update"};
    EXPECT_EQ(log_, expected);
}

TEST_F(ClientEvents, UnassignedEventsAreSkipped)
{
    TTalvaneClient& c = *client_;
    int changed = 0;
    c.Session().OnLoginStateChanged = [&](TTalvaneClient&) { ++changed; };
    EXPECT_NO_THROW(c.Session().DoRegResult("x", rgOther, "no"));
    // Checked before DoLoginResult runs, because that call reports a state change as well and
    // would raise the count to 2.
    EXPECT_EQ(changed, 1) << "DoRegResult still reports the state change";
    EXPECT_NO_THROW(c.Session().DoLoginResult(rtLoginOK, ""));
    EXPECT_NO_THROW(c.Chat().DoReceivedMessage(std::make_unique<TTalvaneMessage>("a", "b", "", "hi")));
    TTalvaneTeam team(&c);
    EXPECT_NO_THROW(c.Teams().DoTeamInfoReady(team));
    // With no handler the caller's file name must come back as it went in. With a handler it is
    // emptied first, as TeamFaceUploadAsksTheHandlerForAFile shows.
    std::string file = "unchanged";
    c.Teams().DoPleaseUploadTeamFace("abc", file);
    EXPECT_EQ(file, "unchanged");
}

TEST_F(ClientEvents, HandlerOwnsReceivedObjects)
{
    TTalvaneClient& c = *client_;
    std::unique_ptr<TTalvaneMessage> kept;
    std::unique_ptr<TTalvaneSystemMessage> system;
    std::vector<TWebTabRecord> tabs;
    // The handler receives the message as a unique_ptr by value, so moving it out keeps the object
    // alive after the event has returned.
    c.Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) { kept = std::move(m); };
    c.Services().OnReceivedSystemMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneSystemMessage> m) { system = std::move(m); };
    c.Services().OnGetWebTabs = [&](TTalvaneClient&, int n, std::vector<TWebTabRecord> r) {
        EXPECT_EQ(n, 2);
        tabs = std::move(r);
    };
    auto sys = std::make_unique<TTalvaneSystemMessage>();
    sys->Title = "t";
    std::vector<TWebTabRecord> records(2);
    records[1].Name = "second";
    FromWorker([&] {
        c.Chat().DoReceivedMessage(std::make_unique<TTalvaneMessage>("20002", "10001", "font", "你好"));
        // sys was built on the main thread and is moved from inside the worker; the captured
        // reference is good because FromWorker returns only after the join.
        c.Services().DoReceivedSystemMessage(std::move(sys));
        c.Services().DoGetWebTabs(2, records);
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->MessageStr, "你好");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->Title, "t");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[1].Name, "second");
    EXPECT_EQ(records[1].Name, "second") << "the handler gets a copy";
}

TEST_F(ClientEvents, TeamMessagesOnlyForTeamsInTheList)
{
    TTalvaneClient& c = *client_;
    auto team = std::make_unique<TTalvaneTeam>(&c);
    team->TeamID = 77;
    // The list is keyed by text while the messages carry a number, so the key has to be the
    // decimal form of TeamID for the lookup to succeed.
    TClientStateForTests::Teams(c).Add("77", std::move(team));
    std::vector<int> received, sent, failed;
    c.Teams().OnReceivedTeamMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) { received.push_back(m->TeamID); };
    c.Teams().OnSendedTeamMessage = [&](TTalvaneClient&, TTalvaneTeamMessage& m) { sent.push_back(m.TeamID); };
    c.Teams().OnSendTeamMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) { failed.push_back(m->TeamID); };
    // Team 77 is in the list and 78 is not. Both ids go through all three firing methods, and each
    // handler may see only 77.
    for (int id : {77, 78}) {
        c.Teams().DoReceivedTeamMessage(std::make_unique<TTalvaneTeamMessage>(id, "a", "", "x"));
        TTalvaneTeamMessage m(id, "a", "", "x");
        // The sent message is lent by reference and stays with the sender; the received and the
        // failed one are handed over for good.
        c.Teams().DoSendedTeamMessage(m);
        c.Teams().DoSendTeamMessageFailed(std::make_unique<TTalvaneTeamMessage>(id, "a", "", "x"));
    }
    EXPECT_EQ(received, std::vector<int>{77});
    EXPECT_EQ(sent, std::vector<int>{77});
    EXPECT_EQ(failed, std::vector<int>{77});
}

TEST_F(ClientEvents, RemovedUserCacheCleanUp)
{
    TTalvaneClient& c = *client_;
    // Only the existence of these files matters here, so a bare root element will do. The stream
    // is a temporary and closes the file at the end of the statement.
    auto touch = [](const std::string& path) { std::ofstream(path) << "<UserInformation/>"; };
    c.Contacts().OnRemovedUser = [&](TTalvaneClient&, const std::string& n) { Log("RemovedUser " + n); };
    c.Users().OnUserInformationReady = [&](TTalvaneClient&, TTalvaneUser& u) { Log("UserInformationReady " + u.LoginName); };

    // A plain removal loses both cache files.
    touch(c.Settings().UserInformationFile("a1"));
    touch(c.Settings().UserExInformationFile("a1"));
    c.Contacts().DoRemovedUser("a1");
    EXPECT_FALSE(fs::exists(c.Settings().UserInformationFile("a1")));
    EXPECT_FALSE(fs::exists(c.Settings().UserExInformationFile("a1")));

    // A user on its way to the strangers comes back as one and keeps its base file.
    TClientStateForTests::MovingToStrangers(c).Add("B2");
    // The record is added and taken out again so that DoRemovedUser finds the user already gone
    // from the friends. The mark above is spelled B2 and the user b2, so the match must ignore
    // case.
    TClientStateForTests::Friends(c).Add("b2", std::make_unique<TTalvaneUser>("b2", &c));
    TClientStateForTests::Friends(c).Remove("b2");
    {
        // The display name stands only in this file. Finding "Bee" in the new stranger's record
        // later proves that the record was filled from the kept cache file.
        std::ofstream(c.Settings().UserInformationFile("b2"))
            << "<UserInformation><LoginName/><DisplayName>Bee</DisplayName><Watchword/><HeadImageHashValue/>"
               "<HeadImageFileType>255</HeadImageFileType></UserInformation>";
    }
    touch(c.Settings().UserExInformationFile("b2"));
    FromWorker([&] { c.Contacts().DoRemovedUser("b2"); });
    EXPECT_FALSE(offMain_);
    // For b2 the removal is reported first and the return as a stranger second; a1 gets no second
    // event.
    const std::vector<std::string> expected = {"RemovedUser a1", "RemovedUser b2", "UserInformationReady b2"};
    EXPECT_EQ(log_, expected);
    // The mark is used up by the removal, so a later removal of the same user would be a plain
    // one.
    EXPECT_TRUE(c.Contacts().MovingToStrangers().Empty());
    ASSERT_NE(c.Contacts().Strangers().Find("b2"), nullptr);
    EXPECT_EQ(c.Contacts().Strangers().Find("b2")->DisplayName, "Bee");
    EXPECT_TRUE(fs::exists(c.Settings().UserInformationFile("b2")));
    EXPECT_FALSE(fs::exists(c.Settings().UserExInformationFile("b2")));
}

TEST_F(ClientEvents, GetUserKeepsTheListsDisjoint)
{
    TTalvaneClient& c = *client_;
    std::vector<std::string> removed;
    c.Contacts().OnRemovedUser = [&](TTalvaneClient&, const std::string& n) { removed.push_back(n); };
    // The second argument picks the list for an unknown name: false creates a temporary user, true
    // a stranger.
    TTalvaneUser* temp = c.Users().GetUser("T1", false);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(c.Contacts().TemporaryUsers().Contains("t1"));
    EXPECT_EQ(c.Users().GetUser("t1", false), temp) << "found again without regard to case";

    TTalvaneUser* stranger = c.Users().GetUser("s1", true);
    EXPECT_TRUE(c.Contacts().Strangers().Contains("S1"));
    TClientStateForTests::Friends(c).Add("S1", std::make_unique<TTalvaneUser>("S1", &c));
    TTalvaneUser* friendRecord = c.Users().GetUser("s1", true);
    // The friend's record was created while the stranger's still existed, so the addresses must
    // differ. Only the address of stranger may be used from here on, as its record has left the
    // list.
    EXPECT_NE(friendRecord, stranger);
    EXPECT_FALSE(c.Contacts().Strangers().Contains("s1"));
    EXPECT_EQ(removed, std::vector<std::string>{"s1"});

    TClientStateForTests::Blacklists(c).Add("t1", std::make_unique<TTalvaneUser>("t1", &c));
    // The blacklist entry wins over the temporary record of the same name, and the lookup itself
    // takes the temporary one out.
    EXPECT_EQ(c.Users().GetUser("T1", false), c.Contacts().Blacklists().Find("t1"));
    EXPECT_FALSE(c.Contacts().TemporaryUsers().Contains("t1"));
}

TEST_F(ClientEvents, TeamFaceUploadAsksTheHandlerForAFile)
{
    TTalvaneClient& c = *client_;
    std::string asked;
    c.Teams().OnPleaseUploadTeamFace = [&](TTalvaneClient&, const std::string& md5, std::string& file) {
        asked = md5;
        EXPECT_EQ(file, "") << "the handler starts from an empty name";
        file = "/nonexistent/face.gif";
    };
    // A leftover name makes the clearing visible: the handler must find an empty string here, not
    // "stale".
    std::string file = "stale";
    c.Teams().DoPleaseUploadTeamFace("0123", file);
    EXPECT_EQ(asked, "0123");
    // The path is handed back as the handler wrote it, although no such file exists.
    EXPECT_EQ(file, "/nonexistent/face.gif");
}

TEST_F(ClientEvents, WaveOutVolumeFiresOnTheCallingThread)
{
    TTalvaneClient& c = *client_;
    std::thread::id firedOn;
    int level = 0;
    c.Talks().OnCalculatedWaveOutVolume = [&](TTalvaneClient&, const std::string&, int v) {
        firedOn = std::this_thread::get_id();
        level = v;
    };
    std::thread::id workerId;
    // A bare thread and not FromWorker: nobody pumps messages during the join, so an event that
    // waited for the main thread would never let this test finish.
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        c.Talks().DoCalculatedWaveOutVolume("p", 42);
    });
    worker.join();
    EXPECT_EQ(firedOn, workerId);
    EXPECT_EQ(level, 42);
}

TEST_F(ClientEvents, HandlerExceptionReachesTheWorker)
{
    TTalvaneClient& c = *client_;
    c.Session().OnBeDropped = [&](TTalvaneClient&, const std::string& why) { throw ETalvaneError(why); };
    std::string caught;
    FromWorker([&] {
        // The handler throws on the main thread, yet the exception has to surface here, at the
        // call that fired the event. The text is copied because the exception object ends with the
        // catch block.
        try {
            c.Session().DoBeDropped("kicked");
        } catch (const ETalvaneError& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "kicked");
}

} // namespace
