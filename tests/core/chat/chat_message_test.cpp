// One-to-one chat: messages with their pending list and acknowledgement, repeats dropped
// at the receiver, typing notices and shakes, the resend step on the test clock, the size
// limits checked before anything is sent, and the sender checks of the server and of
// direct links, between two clients on the loopback messaging server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "tests/support/ChatTestClient.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/ClientStateForTests.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "tests/support/HexBytes.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

using namespace talvane;
using loopback::Bytes;
using loopback::TLoopbackPresence;

namespace {

TFrame FrameOf(const std::vector<uint8_t>& frame)
{
    TFrame f;
    f.Type = frame[0];
    f.Body.assign(frame.begin() + kFrameHeaderSize, frame.end());
    return f;
}

// ---- lists ----

TEST(PendingMessages, IdsUniqueAgesFromCreation)
{
    TPendingMessageList list;
    uint32_t ids[3];
    for (uint32_t& id : ids) {
        auto m = std::make_unique<TTalvaneMessage>("a", "b", "", "x");
        m->MessageID = id = list.NewID(5000);
        list.Insert(std::move(m), 5000);
    }
    EXPECT_EQ(ids[0], 5000u);
    EXPECT_EQ(ids[1], 5001u);
    EXPECT_EQ(ids[2], 5002u);
    EXPECT_EQ(list.OldestFirst(), (std::vector<uint32_t> {5000, 5001, 5002}));
    EXPECT_EQ(list.FindEntry(5002)->CreatedTick, 5000u);
    EXPECT_TRUE(list.Extract(5001));
    EXPECT_FALSE(list.Extract(5001));
    // The next ID is found in one step: past the last one given while the tick lags behind
    // it (never walking the IDs a burst took), the tick again once it is ahead.
    EXPECT_EQ(list.NewID(5001), 5003u);
    EXPECT_EQ(list.NewID(5001), 5004u);
    EXPECT_EQ(list.NewID(9000), 9000u);
    // Across the wrap of the 32-bit tick; 0 is never an ID (it is never acknowledged).
    TPendingMessageList wrap;
    EXPECT_EQ(wrap.NewID(0xFFFFFFFEu), 0xFFFFFFFEu);
    EXPECT_EQ(wrap.NewID(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(wrap.NewID(0xFFFFFFFEu), 1u);
    EXPECT_EQ(wrap.NewID(0), 2u);
    EXPECT_EQ(wrap.NewID(100), 100u);
}

// Messages come and go as a session sends them: mostly acknowledged in order, some late, one
// never (while thousands pass it), IDs that crowd the same slots. At every step the list holds
// exactly what a plain list of the same operations holds, in the same order, each entry with
// its own tick.
TEST(PendingMessages, HoldExactlyWhatIsPendingInOrderWhileTheyComeAndGo)
{
    struct TCase {
        const char* name;
        uint32_t idStep;     // between the IDs of messages sent one after another
        int lateEvery;       // every so many messages one is acknowledged out of order
        bool oneNeverAcked;  // the first message waits for the whole run
    };
    const TCase cases[] = {
        {"in order", 1, 0, false},
        {"some late", 1, 7, false},
        {"one stuck before thousands", 1, 5, true},
        {"IDs sharing slots", 1024, 3, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPendingMessageList list;
        std::vector<std::pair<uint32_t, platform::Tick>> model;   // oldest first
        uint32_t nextID = 1;
        uint64_t seed = 12345;
        auto random = [&] { return static_cast<uint32_t>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); };
        auto send = [&](platform::Tick tick) {
            auto m = std::make_unique<TTalvaneMessage>("a", "b", "", "x");
            m->MessageID = nextID;
            nextID += c.idStep;
            model.emplace_back(m->MessageID, tick);
            TTalvaneMessage* inserted = &list.Insert(std::move(m), tick);
            ASSERT_EQ(inserted, list.Find(model.back().first));
        };
        auto acknowledge = [&](size_t i) {
            const uint32_t id = model[i].first;
            auto m = list.Extract(id);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->MessageID, id);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_FALSE(list.Extract(id));
        };
        auto check = [&](int step) {
            ASSERT_EQ(list.Count(), model.size()) << "step " << step;
            std::vector<uint32_t> ids;
            for (const auto& [id, tick] : model) {
                ids.push_back(id);
                const auto* e = list.FindEntry(id);
                ASSERT_TRUE(e) << "step " << step << " id " << id;
                EXPECT_EQ(e->CreatedTick, tick);
                EXPECT_EQ(e->Message->MessageID, id);
            }
            EXPECT_EQ(list.OldestFirst(), ids) << "step " << step;
            EXPECT_FALSE(list.Contains(nextID)) << "step " << step;
        };
        if (c.oneNeverAcked) send(0);
        const size_t stuck = c.oneNeverAcked ? 1 : 0;
        for (int step = 0; step < 2000; ++step) {
            // Bursts of up to 300 sent, then acknowledged down to a few.
            const int burst = 1 + static_cast<int>(random() % 300);
            for (int i = 0; i < burst && !::testing::Test::HasFatalFailure(); ++i)
                send(static_cast<platform::Tick>(step * 1000 + i));
            while (model.size() > stuck + random() % 4 && !::testing::Test::HasFatalFailure()) {
                size_t at = stuck;
                if (c.lateEvery && random() % c.lateEvery == 0) at = stuck + random() % (model.size() - stuck);
                acknowledge(at);
            }
            if (step % 97 == 0) check(step);
            if (::testing::Test::HasFatalFailure()) return;
        }
        check(-1);
        while (!model.empty()) acknowledge(model.size() - 1);
        check(-2);
        list.Clear();
        EXPECT_EQ(list.Count(), 0u);
    }
}

TEST(ReceivedKeys, RepeatsFoundAndBounded)
{
    TReceivedMessageKeys keys(3);
    std::string k = TReceivedMessageKeys::Key("Bob", 46000.123456789);
    EXPECT_EQ(k, TReceivedMessageKeys::Key("BOB", 46000.123456789));
    EXPECT_NE(k, TReceivedMessageKeys::Key("bob", 46000.1234567));
    EXPECT_TRUE(keys.Add(k));
    EXPECT_FALSE(keys.Add(k));
    for (int i = 0; i < 3; ++i) keys.Add(TReceivedMessageKeys::Key("x", i));
    EXPECT_EQ(keys.Count(), 3u);
    EXPECT_FALSE(keys.Contains(k)) << "the oldest key went first";
}

// Keys come and go for as long as a session lasts: at every step the set holds exactly the
// newest keys up to its capacity, a repeat among them is found and one dropped is new again.
// Senders short and long (past a place's fixed room, down to the longest a login can be)
// take turns in the same places.
TEST(ReceivedKeys, HoldExactlyTheNewestWhileTheyComeAndGo)
{
    const std::vector<std::vector<std::string>> senderMixes = {
        { "peer" },
        { "peer", std::string(40, 'p'), "q" + std::string(254, 'L') },
        { std::string(35, 'a'), std::string(36, 'b'), std::string(37, 'c') },
    };
    for (const auto& senders : senderMixes) {
        for (size_t capacity : { size_t(1), size_t(2), size_t(7), size_t(64), size_t(1000) }) {
            SCOPED_TRACE(capacity);
            SCOPED_TRACE(senders.size());
            TReceivedMessageKeys keys(capacity);
            std::deque<std::string> kept;
            auto key = [&](int n) {
                return TReceivedMessageKeys::Key(senders[static_cast<size_t>(n) % senders.size()], 46000 + n / 1e6);
            };
            for (int step = 0; step < 3000; ++step) {
                // Repeats near and far behind, among new keys.
                const std::string k = key(step % 5 == 4 ? step - 3 : step % 11 == 10 ? step / 2 : step);
                const bool isNew = std::find(kept.begin(), kept.end(), k) == kept.end();
                ASSERT_EQ(keys.Add(k), isNew) << "step " << step;
                if (isNew) kept.push_back(k);
                if (kept.size() > capacity) kept.pop_front();
                ASSERT_EQ(keys.Count(), kept.size());
                if (step % 97 == 0)
                    for (int n = 0; n <= step; ++n)
                        ASSERT_EQ(keys.Contains(key(n)), std::find(kept.begin(), kept.end(), key(n)) != kept.end())
                            << "key " << n << " at step " << step;
            }
            keys.Clear();
            EXPECT_EQ(keys.Count(), 0u);
            EXPECT_FALSE(keys.Contains(kept.back()));
            EXPECT_TRUE(keys.Add(kept.back()));
            EXPECT_FALSE(keys.Add(kept.back()));
        }
    }
}

// The key's time is the send time as "%.15G" writes it: two times that print alike are one
// message, whatever bits lie past the fifteenth digit.
TEST(ReceivedKeys, TimeTextIsPrintfsFifteenDigits)
{
    const double times[] = {
        46000.123456789, 46371.5, 45000, 0, -0.0, 0.1, 1.0 / 3, 46371.123456789012,
        46371.12345678901 + 1e-11, 1e-5, 1e-4, 123456789012345.0, 1234567890123456.0, 1e20, -2.5e-7,
        5e-324, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    for (double t : times) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.15G", t);
        EXPECT_EQ(TReceivedMessageKeys::Key("Bob", t), std::string("bob") + expected) << expected;
    }
    // Past the fifteenth digit two times are the same message.
    const double t = 46371.123456789;
    ASSERT_NE(t, t + 1e-11);
    EXPECT_EQ(TReceivedMessageKeys::Key("a", t), TReceivedMessageKeys::Key("a", t + 1e-11));
    // The longest sender a short string carries, with the longest time text, keys in the
    // reader's fixed room as it does alone.
    const std::string longest = "B" + std::string(127 * 3, '\xE4');
    const double widest = -std::numeric_limits<double>::denorm_min() * 3;
    char widestText[64];
    std::snprintf(widestText, sizeof widestText, "%.15G", widest);
    TReceivedMessageKeys::TKeyText key;
    TReceivedMessageKeys::Key(longest, widest, key);
    EXPECT_EQ(key.View(), "b" + longest.substr(1) + widestText);
    EXPECT_EQ(TReceivedMessageKeys::Key(longest, widest), std::string(key.View()));
}

// ---- two clients on the server ----

class ChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        presence_ = &server_->Presence;
        presence_->MakeFriends("alice", "bob");
        alice_ = chattest::Wired(*server_, "alice",
            std::vector<std::string> {"bob"});
        bob_ = chattest::Wired(*server_, "bob",
            std::vector<std::string> {"alice"});
        ASSERT_TRUE(alice_->Ready()) << alice_->Failure();
        ASSERT_TRUE(bob_->Ready()) << bob_->Failure();
        Record(A(), aliceGot_);
        Record(B(), bobGot_);
    }

    void Record(TTalvaneClient& c, std::vector<std::unique_ptr<TTalvaneMessage>>& into)
    {
        c.Chat().OnReceivedMessage = [&into](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
            into.push_back(std::move(m));
        };
    }

    TTalvaneClient& A() { return **alice_; }
    TTalvaneClient& B() { return **bob_; }
    size_t Sent(testsupport::TClientUnderTest& c, uint8_t type)
    {
        size_t n = 0;
        for (const auto& f : c.Link()->Received())
            if (f.Type == type) ++n;
        return n;
    }

    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    TLoopbackPresence* presence_ = nullptr;
    std::unique_ptr<testsupport::TClientUnderTest> alice_, bob_;
    std::vector<std::unique_ptr<TTalvaneMessage>> aliceGot_, bobGot_;
};

TEST_F(ChatTest, ThousandMessagesBothWaysArriveOnceInOrderAcknowledged)
{
    constexpr int kCount = 1000;
    int shownA = 0, shownB = 0;
    A().Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage& m) {
        EXPECT_EQ(m.Sender, "alice");
        ++shownA;
    };
    B().Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage&) { ++shownB; };
    for (int i = 0; i < kCount; ++i) {
        A().Chat().SendMessage("bob", "font", "a" + std::to_string(i) + " 你好");
        B().Chat().SendMessage("alice", "", "b" + std::to_string(i));
    }
    EXPECT_EQ(shownA, kCount);
    EXPECT_EQ(shownB, kCount);
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return bobGot_.size() >= kCount && aliceGot_.size() >= kCount && A().Chat().PendingMessages.Count() == 0 &&
            B().Chat().PendingMessages.Count() == 0;
    }, 20000)) << bobGot_.size() << " " << aliceGot_.size() << " " << A().Chat().PendingMessages.Count();
    ASSERT_EQ(bobGot_.size(), static_cast<size_t>(kCount));
    ASSERT_EQ(aliceGot_.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(bobGot_[i]->MessageStr, "a" + std::to_string(i) + " 你好");
        EXPECT_EQ(bobGot_[i]->Sender, "alice");
        EXPECT_EQ(bobGot_[i]->Receiver, "bob");
        EXPECT_EQ(bobGot_[i]->FontStr, "font");
        EXPECT_EQ(aliceGot_[i]->MessageStr, "b" + std::to_string(i));
    }
    EXPECT_TRUE(sockettest::PumpUntil([&] { return presence_->Relayed(mtMessageAck) == 2u * kCount; }));
    EXPECT_EQ(presence_->RefusedSenders(), 0u);
}

// A burst sent from one call of the loop, as a window sends it: the messages start reaching
// the server before the call returns, each arrives once and in order, and each is
// acknowledged exactly once, the acknowledgements in the order of the messages.
TEST_F(ChatTest, ABurstFromOneCallIsAcknowledgedOnceEachInOrder)
{
    constexpr size_t kCount = 1000;
    std::vector<uint32_t> ids;
    A().Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage& m) { ids.push_back(m.MessageID); };
    // Each acknowledgement is reported once, on the main thread, as it takes its message off.
    std::vector<uint32_t> reported;
    A().Chat().OnMessageAcknowledged = [&](TTalvaneClient&, uint32_t id) {
        EXPECT_TRUE(platform::IsMainThread());
        EXPECT_FALSE(A().Chat().PendingMessages.Find(id));
        reported.push_back(id);
    };
    const size_t fromAliceBefore = alice_->Link()->ReceivedCount();
    const size_t fromBobBefore = bob_->Link()->Received().size();
    size_t reachedServerInCall = 0;
    std::atomic<bool> sent { false };
    platform::Queue([&] {
        for (size_t i = 0; i < kCount; ++i)
            A().Chat().SendMessage("bob", "", "m" + std::to_string(i));
        // The server's reader takes them meanwhile; this call has not returned.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (alice_->Link()->ReceivedCount() < fromAliceBefore + kCount / 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reachedServerInCall = alice_->Link()->ReceivedCount() - fromAliceBefore;
        sent = true;
    });
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return sent && bobGot_.size() >= kCount && A().Chat().PendingMessages.Count() == 0;
    }, 20000)) << bobGot_.size() << " " << A().Chat().PendingMessages.Count();
    EXPECT_GE(reachedServerInCall, kCount / 2) << "the burst waited whole for the end of its call";
    ASSERT_EQ(bobGot_.size(), kCount);
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(bobGot_[i]->MessageStr, "m" + std::to_string(i));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return presence_->Relayed(mtMessageAck) >= kCount; }));
    std::vector<uint32_t> acked;
    const auto fromBob = bob_->Link()->Received();
    for (size_t i = fromBobBefore; i < fromBob.size(); ++i) {
        if (fromBob[i].Type != mtMessageAck) continue;
        std::string login;
        uint32_t id = 0;
        ReadMessageAckBody(fromBob[i].Body, login, id);
        EXPECT_EQ(login, "alice");
        acked.push_back(id);
    }
    EXPECT_EQ(acked, ids);
    EXPECT_EQ(reported, ids);
}

// The receiver's link closes in the middle of a burst: every message the sender saw
// acknowledged had been handed to the receiver's handler, and the others are still pending.
TEST_F(ChatTest, ALinkClosedMidBurstLosesNoneAcknowledged)
{
    constexpr size_t kCount = 1000;
    std::vector<std::string> texts;
    B().Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
        bobGot_.push_back(std::move(m));
        if (bobGot_.size() == kCount / 2) bob_->Link()->Drop();
    };
    platform::Queue([&] {
        for (size_t i = 0; i < kCount; ++i) {
            texts.push_back("m" + std::to_string(i));
            A().Chat().SendMessage("bob", "", texts.back());
        }
    });
    ASSERT_TRUE(sockettest::PumpUntil([&] { return !B().Connected(); }));
    // Whatever the server still relays reaches alice before the count is taken.
    platform::ProcessMessagesFor(300);
    std::set<std::string> shown;
    for (const auto& m : bobGot_) shown.insert(m->MessageStr);
    EXPECT_EQ(shown.size(), bobGot_.size()) << "a message shown twice";
    std::set<std::string> pending;
    for (uint32_t id : A().Chat().PendingMessages.OldestFirst())
        pending.insert(A().Chat().PendingMessages.Find(id)->MessageStr);
    size_t acknowledged = 0;
    for (const std::string& t : texts) {
        if (pending.count(t)) continue;
        ++acknowledged;
        EXPECT_TRUE(shown.count(t)) << t << " acknowledged but never handed to the receiver";
    }
    EXPECT_LE(acknowledged, kCount / 2) << "acknowledged past the close";
}

// The receiver logs out in the middle of a burst, from the handler of one of its messages:
// every message handed over is acknowledged before its link goes (that one's too), the
// others stay pending with the author, so none is lost or shown twice on a resend.
TEST_F(ChatTest, LogoutMidBurstAcknowledgesExactlyWhatWasTaken)
{
    constexpr size_t kCount = 1000;
    std::vector<std::string> texts, shown;
    B().Chat().OnReceivedMessage = [&](TTalvaneClient& c, std::unique_ptr<TTalvaneMessage> m) {
        shown.push_back(m->MessageStr);
        if (shown.size() == kCount / 2) c.Session().Logout();
    };
    platform::Queue([&] {
        for (size_t i = 0; i < kCount; ++i) {
            texts.push_back("m" + std::to_string(i));
            A().Chat().SendMessage("bob", "", texts.back());
        }
    });
    ASSERT_TRUE(sockettest::PumpUntil([&] { return shown.size() >= kCount / 2 && !B().Connected(); }));
    // Whatever the server still relays reaches alice before the count is taken.
    platform::ProcessMessagesFor(300);
    ASSERT_EQ(shown.size(), kCount / 2) << "handed over after the logout";
    std::set<std::string> pending;
    for (uint32_t id : A().Chat().PendingMessages.OldestFirst())
        pending.insert(A().Chat().PendingMessages.Find(id)->MessageStr);
    const std::set<std::string> taken(shown.begin(), shown.end());
    std::vector<std::string> takenNotAcknowledged, acknowledgedNotTaken;
    for (const std::string& t : texts) {
        if (taken.count(t) && pending.count(t)) takenNotAcknowledged.push_back(t);
        if (!taken.count(t) && !pending.count(t)) acknowledgedNotTaken.push_back(t);
    }
    EXPECT_EQ(takenNotAcknowledged, std::vector<std::string> {});
    EXPECT_EQ(acknowledgedNotTaken, std::vector<std::string> {});
}

// The server keeps where a login's messages went last: once the receiver's link is gone and
// it logs in again, messages and their acknowledgements find the new link.
TEST_F(ChatTest, MessagesFollowTheReceiverToItsNewLink)
{
    for (int round = 0; round < 3; ++round) {
        const std::string text = "before the new link " + std::to_string(round);
        A().Chat().SendMessage("bob", "", text);
        ASSERT_TRUE(sockettest::PumpUntil([&] {
            return !bobGot_.empty() && bobGot_.back()->MessageStr == text && A().Chat().PendingMessages.Count() == 0;
        })) << "round " << round << ": " << bobGot_.size() << " received, " << A().Chat().PendingMessages.Count()
            << " pending";
        const auto oldLink = bob_->Link();
        bob_.reset();
        ASSERT_TRUE(sockettest::PumpUntil([&] { return !oldLink->IsOpen(); }));
        bob_ = chattest::Wired(*server_, "bob", std::vector<std::string> {"alice"});
        ASSERT_TRUE(bob_->Ready()) << bob_->Failure();
        Record(B(), bobGot_);
    }
    A().Chat().SendMessage("bob", "", "on the last link");
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return !bobGot_.empty() && bobGot_.back()->MessageStr == "on the last link" && A().Chat().PendingMessages.Count() == 0;
    })) << bobGot_.size() << " received, " << A().Chat().PendingMessages.Count() << " pending";
    // The acknowledgements went back the other way through the same lookup.
    B().Chat().SendMessage("alice", "", "back");
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return !aliceGot_.empty() && aliceGot_.back()->MessageStr == "back" && B().Chat().PendingMessages.Count() == 0;
    }));
}

TEST_F(ChatTest, RepeatIsAcknowledgedAgainButShownOnce)
{
    platform::TestClock clock(100000);
    A().Chat().SendMessage("bob", "", "hello");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobGot_.size() == 1 && A().Chat().PendingMessages.Count() == 0; }));
    EXPECT_EQ(bobGot_[0]->MessageID, 100000u) << "the receiver's own arrival tick";
    const TTalvaneMessage& shown = *bobGot_[0];

    // Resent with the same send time (and ID), as the resend step does.
    clock.Advance(5);
    A().Chat().SendMessageData("bob", "", "hello", 4242, shown.SendDateTime);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return Sent(*bob_, mtMessageAck) == 2; }));
    auto ack = bob_->Link()->WaitFor(mtMessageAck);
    ack = bob_->Link()->WaitFor(mtMessageAck);
    ASSERT_TRUE(ack);
    std::string login;
    uint32_t id = 0;
    ReadMessageAckBody(ack->Body, login, id);
    EXPECT_EQ(login, "alice");
    EXPECT_EQ(id, 4242u);
    sockettest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(bobGot_.size(), 1u);
}

// The acknowledgement names the author with the login's bytes as they came in the message,
// which the server routes it by: also a login longer than most and one that is not GBK
// throughout (read as '?' for the window, but still the author's own bytes).
TEST_F(ChatTest, AcknowledgementNamesTheAuthorAsTheMessageDid)
{
    const std::string hanzi = "\xD3\xC3\xBB\xA7" "Ab"; // 用户Ab in GBK
    const struct {
        std::string senderWire;
        uint32_t id;
    } cases[] = {
        {"alice", 7},
        {"Alice", 8},
        {hanzi, 9},
        {std::string(200, 'x') + hanzi, 10},
        {"bad\x81", 11},
        {"\xFF\x80z", 12},
    };
    size_t acks = Sent(*bob_, mtMessageAck);
    for (const auto& c : cases) {
        TFrameWriter w(mtMessage);
        w.ShortStringRaw("bob").ShortStringRaw(c.senderWire).U32(c.id).DateTime(46000.5 + c.id);
        w.ShortStringRaw("").LongTextRaw("hi");
        B().Dispatcher.Handle(FrameOf(w.Finish()));
        ASSERT_TRUE(sockettest::PumpUntil([&] { return Sent(*bob_, mtMessageAck) == acks + 1; })) << c.id;
        ++acks;
        std::optional<loopback::TReceivedFrame> ack;
        for (const auto& f : bob_->Link()->Received())
            if (f.Type == mtMessageAck) ack = f;
        ASSERT_TRUE(ack) << c.id;
        TFrameWriter expected(mtMessageAck);
        expected.ShortStringRaw(c.senderWire).ShortStringRaw(c.senderWire).U32(c.id);
        const std::vector<uint8_t> frame = expected.Finish();
        EXPECT_EQ(ack->Body, std::vector<uint8_t>(frame.begin() + kFrameHeaderSize, frame.end())) << c.id;
    }
}

TEST_F(ChatTest, ResendAndFailureOnTheTestClock)
{
    platform::TestClock clock((platform::Tick(1) << 32) - 5000);   // passes 2^32 before the first copy
    std::vector<std::unique_ptr<TTalvaneMessage>> failed;
    A().Chat().OnSendMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
        failed.push_back(std::move(m));
    };
    A().Chat().SendMessage("nobody", "", "lost");   // the server has nobody to relay it to
    ASSERT_TRUE(sockettest::PumpUntil([&] { return Sent(*alice_, mtMessage) == 1; }));

    struct Step {
        uint32_t advance;
        size_t sentAfter;
        size_t failedAfter;
    } steps[] = {
        {9999, 1, 0},     // younger than 10 s: left alone
        {1, 2, 0},        // 10 s: sent again
        {15000, 3, 0},    // 25 s
        {10000, 4, 0},    // 35 s: box reset to the server, sent again
        {24999, 5, 0},    // 59.999 s
        {1, 5, 1},        // 60 s: reported once and gone
        {60000, 5, 1},
    };
    for (const Step& s : steps) {
        clock.Advance(s.advance);
        A().Chat().CheckPendingMessages();
        ASSERT_TRUE(sockettest::PumpUntil([&] { return Sent(*alice_, mtMessage) == s.sentAfter; }));
        EXPECT_EQ(failed.size(), s.failedAfter);
    }
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0]->Failed);
    EXPECT_EQ(failed[0]->MessageStr, "lost");
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    // Every copy carried the same ID and send time, so the receiver would show it once.
    auto copies = alice_->Link()->Received();
    std::vector<TMessageBody> bodies;
    for (const auto& f : copies)
        if (f.Type == mtMessage) bodies.push_back(ReadMessageBody(f.Body));
    for (const auto& b : bodies) {
        EXPECT_EQ(b.MessageID, bodies[0].MessageID);
        EXPECT_EQ(b.SendDateTime, bodies[0].SendDateTime);
    }
}

TEST_F(ChatTest, AcknowledgementsThatDoNotMatchAreIgnored)
{
    platform::TestClock clock(7000);
    A().Chat().SendMessage("nobody", "", "one");
    ASSERT_EQ(A().Chat().PendingMessages.Count(), 1u);
    uint32_t id = A().Chat().PendingMessages.OldestFirst()[0];
    std::vector<uint32_t> reported;
    A().Chat().OnMessageAcknowledged = [&](TTalvaneClient&, uint32_t acked) { reported.push_back(acked); };
    A().Dispatcher.Handle(FrameOf(BuildMessageAckFrame("mallory", id)));
    A().Dispatcher.Handle(FrameOf(BuildMessageAckFrame("alice", id + 1)));
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 1u);
    A().Dispatcher.Handle(FrameOf(BuildMessageAckFrame("ALICE", id)));
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    A().Dispatcher.Handle(FrameOf(BuildMessageAckFrame("alice", id)));
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    // Only the one that took a message off, once.
    EXPECT_EQ(reported, std::vector<uint32_t> {id});

    // Two messages in the same millisecond get different IDs.
    A().Chat().SendMessage("nobody", "", "two");
    A().Chat().SendMessage("nobody", "", "three");
    std::vector<uint32_t> ids = A().Chat().PendingMessages.OldestFirst();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
}

// Each message's frame is built where the one before it was: long after short, short after
// long, and one sent from the handler that shows another (made while the other's frame waits
// to go) each arrive whole, the one from the handler first, as it left first.
TEST_F(ChatTest, FramesBuiltInTurnArriveWhole)
{
    const std::string longText = std::string(3000, 'l') + " 长的";
    const std::vector<std::pair<std::string, std::string>> sends = {
        {"", "short"}, {"font 宋体", longText}, {"", "s"}, {"f", longText + longText}, {"", "你好 after"},
    };
    bool inHandler = false;
    A().Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage& m) {
        if (m.MessageStr != "outer" || inHandler) return;
        inHandler = true;
        A().Chat().SendMessage("bob", "inner font", "inner " + longText);
        inHandler = false;
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [font, text] : sends) {
        A().Chat().SendMessage("bob", font, text);
        expected.emplace_back(font, text);
    }
    A().Chat().SendMessage("bob", "", "outer");
    expected.emplace_back("inner font", "inner " + longText);
    expected.emplace_back("", "outer");
    A().Chat().SendMessage("bob", "", "last");
    expected.emplace_back("", "last");
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return bobGot_.size() >= expected.size() && A().Chat().PendingMessages.Count() == 0;
    })) << bobGot_.size() << " received, " << A().Chat().PendingMessages.Count() << " pending";
    ASSERT_EQ(bobGot_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bobGot_[i]->FontStr, expected[i].first);
        EXPECT_EQ(bobGot_[i]->MessageStr, expected[i].second);
        EXPECT_EQ(bobGot_[i]->Sender, "alice");
    }
}

// Acknowledgements come back naming the author: an ASCII login is matched where the reader
// left it in the frame, one beyond ASCII (GBK on the wire) is read whole; either way each
// message is taken off the pending list once, and only by its own acknowledgement.
TEST_F(ChatTest, AcknowledgementsNamingLoginsBeyondAsciiTakeTheirMessagesOff)
{
    presence_->MakeFriends("王五", "alice");
    auto wang = chattest::Wired(*server_, "王五", std::vector<std::string> {"alice"});
    ASSERT_TRUE(wang->Ready()) << wang->Failure();
    TTalvaneClient& w = **wang;
    std::vector<std::unique_ptr<TTalvaneMessage>> wangGot;
    Record(w, wangGot);
    std::vector<uint32_t> wangAcked, aliceAcked;
    w.Chat().OnMessageAcknowledged = [&](TTalvaneClient&, uint32_t id) { wangAcked.push_back(id); };
    A().Chat().OnMessageAcknowledged = [&](TTalvaneClient&, uint32_t id) { aliceAcked.push_back(id); };
    constexpr size_t kCount = 50;
    for (size_t i = 0; i < kCount; ++i) {
        w.Chat().SendMessage("alice", "", "from wang " + std::to_string(i));
        A().Chat().SendMessage("王五", "", "to wang " + std::to_string(i));
    }
    const std::vector<uint32_t> wangSent = w.Chat().PendingMessages.OldestFirst();
    const std::vector<uint32_t> aliceSent = A().Chat().PendingMessages.OldestFirst();
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return w.Chat().PendingMessages.Count() == 0 && A().Chat().PendingMessages.Count() == 0;
    })) << w.Chat().PendingMessages.Count() << " of wang's and " << A().Chat().PendingMessages.Count()
        << " of alice's pending";
    EXPECT_EQ(wangAcked, wangSent);
    EXPECT_EQ(aliceAcked, aliceSent);
    ASSERT_EQ(aliceGot_.size(), kCount);
    EXPECT_EQ(aliceGot_[0]->Sender, "王五");
    ASSERT_EQ(wangGot.size(), kCount);
    EXPECT_EQ(wangGot[0]->Sender, "alice");
}

TEST_F(ChatTest, TooLongIsRefusedBeforeAnythingIsQueuedOrSent)
{
    int shown = 0;
    A().Chat().OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage&) { ++shown; };
    std::string font256;
    for (int i = 0; i < 128; ++i) font256 += "宋";   // 256 GBK bytes
    struct Case {
        const char* name;
        std::string peer, font, text;
    } cases[] = {
        {"frame over 32,767 bytes", "bob", "", std::string(32740, 'x')},
        {"font text over 255 GBK bytes", "bob", font256, "hi"},
        {"peer login over 255 bytes", std::string(256, 'p'), "", "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            A().Chat().SendMessage(c.peer, c.font, c.text);
            ADD_FAILURE() << "not refused";
        } catch (const ETalvaneError& e) {
            EXPECT_NE(std::string(e.what()).find("Not sent"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(A().Chat().SendInputting(std::string(256, 'p'), true), ETalvaneError);
    EXPECT_THROW(A().Chat().SendShakeWindow(std::string(256, 'p')), ETalvaneError);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    // The largest message that fits goes through whole.
    std::string fits(32767 - 3 - (1 + 3) - (1 + 5) - 4 - 8 - 1 - 2, 'y');
    A().Chat().SendMessage("bob", "", fits);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobGot_.size() == 1; }));
    EXPECT_EQ(bobGot_[0]->MessageStr, fits);
    EXPECT_EQ(Sent(*alice_, mtMessage), 1u);
    EXPECT_EQ(Sent(*alice_, mtInputting), 0u);
}

TEST_F(ChatTest, TypingNoticesAndShakes)
{
    std::vector<std::pair<std::string, bool>> typing;
    int shakes = 0;
    B().Chat().OnInputting = [&](TTalvaneClient&, const std::string& login, bool on) { typing.emplace_back(login, on); };
    B().Chat().OnShakeWindow = [&](TTalvaneClient&, const std::string& login) {
        EXPECT_EQ(login, "alice");
        ++shakes;
    };
    A().Chat().SendInputting("bob", true);
    A().Chat().SendInputting("bob", false);
    A().Chat().SendShakeWindow("bob");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return typing.size() == 2 && shakes == 1; }));
    EXPECT_EQ(typing[0], std::make_pair(std::string("alice"), true));
    EXPECT_EQ(typing[1].second, false);

    // A flag byte of 2 means typing stopped.
    B().Dispatcher.Handle(FrameOf(TFrameWriter(mtInputting).ShortString("bob").ShortString("alice").Byte(2).Finish()));
    EXPECT_EQ(typing.back().second, false);
    EXPECT_EQ(typing.size(), 3u);
}

TEST_F(ChatTest, BlacklistedSenderIsAcknowledgedButNotShown)
{
    std::vector<std::string> typing;
    B().Chat().OnInputting = [&](TTalvaneClient&, const std::string& login, bool) { typing.push_back(login); };
    std::unique_ptr<TTalvaneUser> alice = TClientStateForTests::Friends(B()).Extract("alice");
    TClientStateForTests::Blacklists(B()).Add("alice", std::move(alice));
    A().Chat().SendMessage("bob", "", "let me in");
    A().Chat().SendInputting("bob", true);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return A().Chat().PendingMessages.Count() == 0; }));
    EXPECT_TRUE(bobGot_.empty());
    EXPECT_TRUE(typing.empty());
    // Sending to a blacklisted peer does nothing at all.
    size_t before = Sent(*bob_, mtMessage);
    B().Chat().SendMessage("alice", "", "x");
    EXPECT_EQ(B().Chat().PendingMessages.Count(), 0u);
    EXPECT_EQ(Sent(*bob_, mtMessage), before);
}

TEST_F(ChatTest, WithoutTheRightNothingIsSent)
{
    TClientStateForTests::Rights(A())[4] = '0';
    EXPECT_THROW(A().Chat().SendMessage("bob", "", "x"), ETalvaneError);
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    // Without the right to receive, messages are acknowledged and dropped.
    TClientStateForTests::Rights(B())[6] = '0';
    B().Chat().SendMessage("alice", "", "ping");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return aliceGot_.size() == 1; }));
    TClientStateForTests::Rights(A())[4] = '1';
    A().Chat().SendMessage("bob", "", "pong");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return A().Chat().PendingMessages.Count() == 0; }));
    EXPECT_TRUE(bobGot_.empty());
}

TEST_F(ChatTest, ServerRefusesABodyNamingAnotherSender)
{
    // Alice's connection claims to be carol.
    A().SendServerFrame(BuildMessageFrame("bob", "carol", 1, 45000.5, "", "forged"));
    A().SendServerFrame(BuildShakeWindowFrame("bob", "carol"));
    A().Chat().SendMessage("bob", "", "real");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobGot_.size() == 1; }));
    EXPECT_EQ(bobGot_[0]->MessageStr, "real");
    EXPECT_EQ(presence_->RefusedSenders(), 2u);
}

TEST_F(ChatTest, DirectLinkFramesSpeakOnlyForTheLinksPeer)
{
    int shakes = 0;
    std::vector<std::string> typing;
    B().Chat().OnShakeWindow = [&](TTalvaneClient&, const std::string&) { ++shakes; };
    B().Chat().OnInputting = [&](TTalvaneClient&, const std::string& l, bool) { typing.push_back(l); };
    platform::LogCapture log;
    // Frames that arrived on bob's direct link to alice.
    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildMessageFrame("bob", "carol", 9, 45000.25, "", "forged")), "alice");
    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildShakeWindowFrame("bob", "carol")), "alice");
    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildInputtingFrame("bob", "carol", true)), "alice");
    EXPECT_EQ(B().Chat().ForeignSenderFrames, 3u);
    for (const char* what : { "refused message", "refused shake", "refused typing notice" })
        EXPECT_TRUE(log.Has("chat", std::string(what) + " on the direct link of alice: it names sender carol")) << log.Dump();
    EXPECT_TRUE(bobGot_.empty());
    EXPECT_EQ(shakes, 0);
    EXPECT_TRUE(typing.empty());
    EXPECT_FALSE(B().Contacts().TemporaryUsers().Contains("carol")) << "nothing created for a forged sender";

    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildMessageFrame("bob", "ALICE", 10, 45000.5, "", "direct")), "alice");
    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildShakeWindowFrame("bob", "alice")), "alice");
    EXPECT_EQ(bobGot_.size(), 1u);
    EXPECT_EQ(shakes, 1);
    // The acknowledgement of the accepted message goes to alice through the server.
    ASSERT_TRUE(sockettest::PumpUntil([&] { return Sent(*bob_, mtMessageAck) == 1; }));
    // An ID of 0 is never acknowledged.
    B().Chat().SendMessageAck("alice", 0);
    TClientStateForTests::HandleLinkChatFrame(B(), FrameOf(BuildMessageFrame("bob", "alice", 0, 45001, "", "zero")), "alice");
    EXPECT_EQ(bobGot_.size(), 2u);
    sockettest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(Sent(*bob_, mtMessageAck), 1u);
}

// Nothing is lost in silence: a message still waiting for its acknowledgement when the link
// goes is reported failed (handed to the handler, marked Failed), and both lists empty.
TEST_F(ChatTest, LostConnectionReportsPendingMessagesFailedAndEmptiesTheLists)
{
    std::vector<std::unique_ptr<TTalvaneMessage>> failed;
    A().Chat().OnSendMessageFailed = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
        failed.push_back(std::move(m));
    };
    A().Chat().SendMessage("nobody", "", "a");
    A().Dispatcher.Handle(FrameOf(BuildMessageFrame("alice", "bob", 3, 45000.75, "", "b")));
    EXPECT_EQ(A().Chat().ReceivedMessages.Count(), 1u);
    alice_->Link()->Drop();
    ASSERT_TRUE(sockettest::PumpUntil([&] { return !A().Connected(); }));
    EXPECT_EQ(A().Chat().PendingMessages.Count(), 0u);
    EXPECT_EQ(A().Chat().ReceivedMessages.Count(), 0u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->MessageStr, "a");
    EXPECT_TRUE(failed[0]->Failed);
}

} // namespace

// ---- over direct boxes ----

class DirectChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        server_->Presence.MakeFriends("alice", "bob");
        alice_ = chattest::Wired(*server_, "alice", std::vector<std::string> {"bob"}, true);
        bob_ = chattest::Wired(*server_, "bob", std::vector<std::string> {"alice"}, true);
        ASSERT_TRUE(alice_->Ready()) << alice_->Failure();
        ASSERT_TRUE(bob_->Ready()) << bob_->Failure();
    }
    TTalvaneClient& A() { return **alice_; }
    TTalvaneClient& B() { return **bob_; }
    static bool Direct(TTalvaneClient& c, const std::string& peer)
    {
        TTalvaneUser* u = c.Users().GetUser(peer, false);
        return u->PtoPBox && u->PtoPBox->Mode() != bmServer;
    }

    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> alice_, bob_;
};

TEST_F(DirectChatTest, ThousandMessagesBothWaysWithTypingOverTheDirectLink)
{
    std::vector<std::string> aliceGot, bobGot;
    int aliceTyping = 0, bobTyping = 0, shakes = 0;
    A().Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) { aliceGot.push_back(m->MessageStr); };
    B().Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) { bobGot.push_back(m->MessageStr); };
    A().Chat().OnInputting = [&](TTalvaneClient&, const std::string&, bool) { ++aliceTyping; };
    B().Chat().OnInputting = [&](TTalvaneClient&, const std::string&, bool) { ++bobTyping; };
    B().Chat().OnShakeWindow = [&](TTalvaneClient&, const std::string&) { ++shakes; };

    // The first message makes both user boxes; their offers open a direct link.
    A().Chat().SendMessage("bob", "", "hello");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobGot.size() == 1; }));
    ASSERT_TRUE(sockettest::PumpUntil([&] { return Direct(A(), "bob") && Direct(B(), "alice"); }, 10000));
    uint64_t relayedTyping = server_->Presence.Relayed(mtInputting);

    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        A().Chat().SendMessage("bob", "", "a" + std::to_string(i));
        B().Chat().SendMessage("alice", "", "b" + std::to_string(i));
        if (i % 10 == 0) {
            A().Chat().SendInputting("bob", i % 20 == 0);
            B().Chat().SendInputting("alice", true);
        }
    }
    A().Chat().SendShakeWindow("bob");
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        return bobGot.size() == kCount + 1 && aliceGot.size() == kCount && A().Chat().PendingMessages.Count() == 0 &&
            B().Chat().PendingMessages.Count() == 0 && bobTyping == kCount / 10 && aliceTyping == kCount / 10 && shakes == 1;
    }, 20000)) << bobGot.size() << " " << aliceGot.size() << " " << bobTyping << " " << aliceTyping;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(bobGot[i + 1], "a" + std::to_string(i));
        ASSERT_EQ(aliceGot[i], "b" + std::to_string(i));
    }
    EXPECT_EQ(server_->Presence.Relayed(mtInputting), relayedTyping) << "typing went over the direct link";
    EXPECT_EQ(server_->Presence.Relayed(mtShakeWindow), 0u);
    EXPECT_GE(server_->Presence.Relayed(mtMessage), 2u * kCount + 1) << "chat text always goes through the server";
    EXPECT_TRUE(Direct(A(), "bob"));
}

TEST_F(DirectChatTest, OfflineNoticeKeepsBoxesThatTransfersStillUse)
{
    A().Chat().SendMessage("bob", "", "hello");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return Direct(A(), "bob"); }, 10000));
    TPtoPBoxPtr transfer = A().Streams().BoxList().CreateBox("bob", false, true);
    TPtoPBoxPtr idle = A().Streams().BoxList().CreateBox("bob", false, true);
    TPtoPBoxPtr other = A().Streams().BoxList().CreateBox("carol", false, true);
    ASSERT_TRUE(transfer && idle && other);
    A().Streams().AddBoxUser([&](const TTalvanePtoPBox& b) { return &b == transfer.get(); });
    TTalvanePtoPBox* userBox = A().Contacts().Friends().Find("bob")->PtoPBox;
    ASSERT_NE(userBox, nullptr);
    uint32_t userBoxID = userBox->BoxID;

    // Bob's client goes away: the server tells alice.
    bob_.reset();
    ASSERT_TRUE(sockettest::PumpUntil([&] { return A().Contacts().Friends().Find("bob")->LoginState == stOffline; }));
    EXPECT_EQ(A().Contacts().Friends().Find("bob")->PtoPBox, nullptr);
    EXPECT_EQ(A().Streams().BoxList().ByID(userBoxID), nullptr);
    EXPECT_EQ(A().Streams().BoxList().ByID(idle->BoxID), nullptr);
    EXPECT_TRUE(idle->Destroying());
    EXPECT_EQ(A().Streams().BoxList().ByID(transfer->BoxID), transfer) << "the running transfer keeps its box";
    EXPECT_FALSE(transfer->Destroying());
    EXPECT_EQ(A().Streams().BoxList().ByID(other->BoxID), other);
}

// The message frame built into a sender's room is byte for byte the frame writer's own, and
// is refused where the writer refuses, in its words, whatever the room held before.
TEST(MessageFrame, BuiltIntoARoomIsTheWritersFrame)
{
    std::string login255, font256;
    for (int i = 0; i < 127; ++i) login255 += "王";   // 254 GBK bytes
    login255 += "a";
    for (int i = 0; i < 128; ++i) font256 += "宋";    // 256 GBK bytes
    const std::string mixed = "plain words then 中文, € and more " + std::string(40, 'x') + " 尾";
    struct Case {
        const char* name;
        std::string receiver, sender, font, text;
        bool refused;
    } cases[] = {
        {"all ASCII", "bob", "alice", "Tahoma 9", "hello there, all plain ASCII text", false},
        {"Chinese only", "王五", "李四", "宋体", "你好世界", false},
        {"mixed", "bob", "王五", "f 宋体", mixed, false},
        {"empty", "", "", "", "", false},
        {"255-byte GBK login", login255, "alice", "", "hi", false},
        {"255-byte ASCII login", std::string(255, 'p'), "alice", "", "hi", false},
        {"256-byte ASCII login", std::string(256, 'p'), "alice", "", "hi", true},
        {"256-byte GBK font", "bob", "alice", font256, "hi", true},
        {"not in GBK", "bob", "alice", "", "smile \xF0\x9F\x98\x80 please", true},
        {"not in GBK sender", "bob", "\xF0\x9F\x98\x80", "", "hi", true},
        {"over the largest frame", "bob", "alice", "", std::string(32740, 'x'), true},
    };
    const uint32_t id = 0x8A0B0C0D;
    const TDateTime when = 45123.6789;
    std::vector<uint8_t> earlier;
    BuildMessageFrameInto(earlier, "someone", "else", 1, 1, "", std::string(5000, 'e') + " 长");
    for (const Case& c : cases) {
        for (const bool roomHeldMore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (roomHeldMore ? ", room held a longer frame" : ""));
            std::vector<uint8_t> expected;
            std::string expectedError;
            try {
                TFrameWriter w(mtMessage);
                w.ShortString(c.receiver).ShortString(c.sender).U32(id).DateTime(when).ShortString(c.font).LongText(c.text);
                expected = w.Finish();
            } catch (const TProtocolError& e) {
                expectedError = e.what();
            }
            std::vector<uint8_t> room = roomHeldMore ? earlier : std::vector<uint8_t> {};
            std::string error;
            try {
                BuildMessageFrameInto(room, c.receiver, c.sender, id, when, c.font, c.text);
            } catch (const TProtocolError& e) {
                error = e.what();
            }
            EXPECT_EQ(!expectedError.empty(), c.refused) << expectedError;
            EXPECT_EQ(error, expectedError);
            if (expectedError.empty()) {
                EXPECT_EQ(room, expected);
                EXPECT_EQ(BuildMessageFrame(c.receiver, c.sender, id, when, c.font, c.text), expected);
            }
        }
    }
}

// The message frame's bytes, written out: GBK texts with their length bytes, the id and the
// time little-endian, the euro sign at 0x80 as code page 936 has it.
TEST(MessageFrame, BytesOnTheWire)
{
    struct Case {
        const char* name;
        std::string receiver, sender, font, text;
        const char* hex;
    } cases[] = {
        {"Chinese only", "王五", "李四", "宋体", "你好世界",
            "3A 28 00 04 CD F5 CE E5 04 C0 EE CB C4 0D 0C 0B 8A 28 7E 8C B9 75 08 E6 40 04 CB CE CC E5 08 00 C4 E3 BA C3 CA C0 BD E7"},
        {"mixed", "bob", "王五", "f 宋体", "ab 中文, € and 尾",
            "3A 32 00 03 62 6F 62 04 CD F5 CE E5 0D 0C 0B 8A 28 7E 8C B9 75 08 E6 40 06 66 20 CB CE CC E5 11 00 "
            "61 62 20 D6 D0 CE C4 2C 20 80 20 61 6E 64 20 CE B2"},
    };
    std::vector<uint8_t> room;
    BuildMessageFrameInto(room, "someone", "else", 1, 1, "", std::string(500, 'e') + " 长");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = testsupport::Hex(c.hex);
        EXPECT_EQ(BuildMessageFrame(c.receiver, c.sender, 0x8A0B0C0D, 45123.6789, c.font, c.text), expected);
        BuildMessageFrameInto(room, c.receiver, c.sender, 0x8A0B0C0D, 45123.6789, c.font, c.text);
        EXPECT_EQ(room, expected);
    }
}
