// Ending a session: guarded steps, and system messages held by several lists freed once.
#include "ui/shell/logic/AutomationRules.h"
#include "ui/conversation/logic/UnreadQueue.h"
#include "ui/shell/logic/SessionTeardown.h"
#include "core/common/TalvaneRecords.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace talvane::shell;

namespace {

// These tests cover a list of named steps that goes on past a failing one, system messages shared
// by several lists, and the automation calls with their refusals. The messages are
// reference-counted, and this struct gives each a deleter that counts, so a test sees exactly when
// the last holder lets go. The automation rules act through callbacks, which the test replaces by
// recorders to compare the order of calls.
struct TCountingMessages {
    int freed = 0;
    TSystemMessageRef Make(uint32_t id)
    {
        auto* message = new talvane::TTalvaneSystemMessage;
        message->MessageID = id;
        return TSystemMessageRef(message, [this](talvane::TTalvaneSystemMessage* m) {
            ++freed;
            delete m;
        });
    }
};

} // namespace

TEST(SessionTeardown, AFailingStepStopsNothing)
{
    std::vector<std::string> ran;
    TGuardedSteps steps;
    steps.Add("video window", [&] { ran.push_back("video"); });
    steps.Add("network disk", [&] {
        ran.push_back("disk");
        // The step has already been noted in ran, so the test can tell a step that began and
        // failed from one that was skipped.
        throw std::runtime_error("not connected");
    });
    steps.Add("unknown failure", [&] {
        ran.push_back("odd");
        // An int is no std::exception, so a handler for that type alone would let it escape from
        // Run and the tray step would not be reached.
        throw 42;
    });
    // A step without a function is passed over and not named as failed. Calling the empty
    // std::function would throw std::bad_function_call.
    steps.Add("empty", nullptr);
    steps.Add("tray", [&] { ran.push_back("tray"); });
    EXPECT_EQ(steps.Run(), (std::vector<std::string> { "network disk", "unknown failure" }));
    EXPECT_EQ(ran, (std::vector<std::string> { "video", "disk", "odd", "tray" }));
}

TEST(SessionTeardown, ASystemMessageInSeveralListsIsFreedOnce)
{
    // Declared before the queue and the lists, since locals end in reverse order and the deleters
    // write to this object's counter.
    TCountingMessages made;
    talvane::conversation::TUnreadQueue unreadQueue;   // the queue holds its own reference
    {
        TSessionSystemMessages lists;
        auto both = made.Make(1);          // waiting, then shown: in the event log and the queue
        auto waiting = made.Make(2);       // still waiting for its delay
        auto logged = made.Make(3);        // event log only
        lists.AddWaiting(both);
        lists.AddWaiting(waiting);
        lists.Shown(both, "系统消息");
        unreadQueue.Add(talvane::conversation::SystemMessageKey(1), both);
        lists.AddEvent({ "系统消息", logged });
        lists.AddWaiting(logged);          // the same message twice in one list
        // Shown took message 1 out of the waiting list, which leaves 2 and 3 there. The event log
        // holds 1 and 3.
        EXPECT_EQ(lists.Waiting().size(), 2u);
        EXPECT_EQ(lists.EventLog().size(), 2u);
        // The test's own references have to go first; while they exist, Clear could not free
        // anything.
        both.reset();
        waiting.reset();
        logged.reset();
        EXPECT_EQ(made.freed, 0);

        lists.Clear();
        EXPECT_EQ(made.freed, 2);          // 2 and 3; 1 lives on in the queue
        EXPECT_TRUE(lists.Waiting().empty());
        EXPECT_TRUE(lists.EventLog().empty());
        // Clearing the empty lists again must not free anything a second time.
        lists.Clear();
        EXPECT_EQ(made.freed, 2);
    }
    // The lists are gone by now, so the queue's reference alone keeps message 1 alive, and it must
    // still be readable.
    EXPECT_EQ(std::get<talvane::conversation::TSystemMessageRef>(*unreadQueue.Find(talvane::conversation::SystemMessageKey(1)))->MessageID, 1u);
    unreadQueue.Clear();
    EXPECT_EQ(made.freed, 3);
}

TEST(AutomationRules, RefusalsCarryTheTextsAndChangeNothing)
{
    TAutomationRules rules;
    bool in = false;
    std::vector<std::string> calls;
    rules.LoggedIn = [&] { return in; };
    // The row with " aLICE01 " is refused as talking to oneself, so the names are compared without
    // outer blanks and without regard to letter case.
    rules.OwnLoginName = [] { return std::string("Alice01"); };
    rules.OpenTalkingForm = [&](const std::string& n) { calls.push_back("open " + n); };
    // The brackets make blanks visible: the form opens for the trimmed "10002", while this call
    // gets " 10002 " as it was passed in.
    rules.SendAutomationTalk = [&](const std::string& n) { calls.push_back("send [" + n + "]"); };
    rules.ActivateMainForm = [&] { calls.push_back("activate"); };
    rules.AddFaceDialog = [&](const std::string& f) {
        calls.push_back("addface " + f);
        return true;
    };
    rules.ShowBox = [&](const std::string& text, const std::string&) { calls.push_back("box " + text); };

    struct Row {
        const char* name;
        bool in;
        std::function<void()> call;
        // nullptr means that the call must go through. Otherwise the text has to match byte for
        // byte, and the two refusals do differ in their commas, one ASCII and one full-width.
        const char* error;
        std::vector<std::string> calls;
    };
    // The lambdas hold rules by reference and run only in the loop, after the row's login state
    // has been set.
    const Row rows[] = {
        { "talk while logged out", false, [&] { rules.OpenTalking("10002"); }, "您还未登录,请先登录至服务器!", {} },
        { "face while logged out", false, [&] { rules.AddFace("/tmp/a.gif"); }, "您还未登录,请先登录至服务器!", {} },
        { "main window while logged out", false, [&] { rules.ActiveMainForm(); }, nullptr, { "activate" } },
        { "talk to oneself", true, [&] { rules.OpenTalking(" aLICE01 "); }, "对不起，不可以和自己对话!", {} },
        { "talk, trimmed", true, [&] { rules.OpenTalking(" 10002 "); }, nullptr, { "open 10002", "send [ 10002 ]" } },
        { "add a face", true, [&] { rules.AddFace("/tmp/a.gif"); }, nullptr,
            { "activate", "addface /tmp/a.gif", "box 表情添加成功" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        in = row.in;
        calls.clear();
        if (row.error) {
            try {
                row.call();
                // Reached only when the call returns, which means that the refusal did not come.
                ADD_FAILURE() << "no error";
            } catch (const TAutomationError& e) {
                EXPECT_STREQ(e.what(), row.error);
            }
        } else {
            EXPECT_NO_THROW(row.call());
        }
        // For a refused call the list is empty, so the check has to come before the first callback
        // that acts.
        EXPECT_EQ(calls, row.calls);
    }
}
