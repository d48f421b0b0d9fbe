// The loopback messaging server against a raw frame client over real loopback sockets.
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawFrameClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace loopback;
using namespace talvane;

namespace {

// Strips the three header bytes, type first and then a 16-bit length, because Send takes the type
// and the body apart while TFrameWriter::Finish returns a whole frame. The frame must hold at
// least those three bytes; a frame of exactly three gives an empty body.
Bytes Body(const Bytes& frame) { return Bytes(frame.begin() + 3, frame.end()); }

// The field order here is what InstallLogin's handler reads back: a 32-bit number first, then the
// login. The mtLogin given to the writer is lost again in Body, so the caller names the type when
// sending.
Bytes LoginBody(const std::string& login)
{
    return Body(TFrameWriter(mtLogin).U32(100).ShortString(login).ShortString("pw").ShortString("M1").Byte(stOnline).Finish());
}

// The server side of a login: remembers the name on the connection and accepts it.
void InstallLogin(TLoopbackServer& server)
{
    server.On(mtLogin, [](TLoopbackConnection& c, const TReceivedFrame& f) {
        TFrameReader r = f.Reader();
        // Steps over the leading 32-bit number so that the next read starts at the login.
        r.U32();
        // The name is stored before the reply goes out, so a test that has seen mtLoginResult can
        // rely on Value("login") and on look-ups by name.
        c.SetValue("login", r.ShortString());
        c.Send(mtLoginResult, { rtLoginOK });
    });
}

TEST(LoopbackServer, HelloThenEncipheredTrafficBothWays)
{
    TLoopbackOptions options;
    options.PasswordMode = pmMD5;
    options.ServerKind = 2;
    TLoopbackServer server(options);
    InstallLogin(server);
    server.On(mtMessage, [](TLoopbackConnection& c, const TReceivedFrame& f) { c.Send(mtMessageAck, f.Body); });

    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    auto hello = client.WaitFor(mtHello);
    ASSERT_TRUE(hello);
    TFrameReader r = hello->Reader();
    // The first four bytes of the hello are skipped unchecked; the reads after it depend on having
    // moved past them.
    r.U32();
    EXPECT_EQ(r.Byte(), 2);
    // The explicit length of 8 keeps a zero byte inside the key from ending the string early.
    EXPECT_EQ(r.Bytes(8), std::string(reinterpret_cast<const char*>(options.SessionKey), 8));
    EXPECT_EQ(r.Byte(), pmMD5);
    // With this the hello body is pinned to 4 + 1 + 8 + 1 = 14 bytes, so a field added at its end
    // fails here.
    EXPECT_TRUE(r.AtEnd());
    const Bytes sessionKey(options.SessionKey, options.SessionKey + 8);
    // This must be read before another frame comes from the server, since later traffic moves the
    // key on from the session key.
    EXPECT_EQ(client.RecvKey(), sessionKey) << "the hello is plain and only sets the key";

    ASSERT_TRUE(client.Send(mtLogin, LoginBody("阿明")));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    auto login = conn->WaitFor(mtLogin);
    ASSERT_TRUE(login);
    // The recorded body equals the bytes given to Send, so the server logs frames after
    // deciphering them.
    EXPECT_EQ(login->Body, LoginBody("阿明"));
    auto result = client.WaitFor(mtLoginResult);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Body, Bytes { rtLoginOK });
    EXPECT_EQ(conn->Value("login"), "阿明");

    for (int i = 0; i < 50; ++i) {
        // Lengths jump about rather than grow: i = 0 gives an empty body, i = 8 gives 296 bytes
        // and i = 9 gives 333 % 300 = 33. The fill byte is i, so an ack for the wrong round
        // differs even where lengths are close.
        Bytes text(static_cast<size_t>(i * 37 % 300), static_cast<uint8_t>(i));
        ASSERT_TRUE(client.Send(mtMessage, text));
        // Waiting for each ack before the next send keeps the two ends in step; after the last
        // round nothing is under way and the keys can be compared.
        auto ack = client.WaitFor(mtMessageAck);
        ASSERT_TRUE(ack) << i;
        EXPECT_EQ(ack->Body, text);
    }
    // The keys pair up crosswise: what one end sends with, the other receives with. A frame
    // enciphered or deciphered once too often on either side would part them.
    EXPECT_EQ(client.SendKey(), conn->RecvKey());
    EXPECT_EQ(client.RecvKey(), conn->SendKey());
    EXPECT_NE(client.SendKey(), client.RecvKey()) << "each direction evolves on its own";
}

TEST(LoopbackServer, RedirectGreetingIsPlain)
{
    TLoopbackOptions options;
    options.Greeting = TGreeting::Redirect;
    options.RedirectAddress = "127.0.0.1";
    options.RedirectPort = 6543;
    TLoopbackServer server(options);
    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    auto redirect = client.WaitFor(mtRedirect);
    ASSERT_TRUE(redirect);
    // The address goes out as four bytes in written order, the port low byte first: 6543 is
    // 0x198F, hence 0x8F, 0x19.
    EXPECT_EQ(redirect->Body, (Bytes { 127, 0, 0, 1, 0x8F, 0x19 }));
    EXPECT_EQ(client.RecvKey(), Bytes(8, 0));
}

TEST(LoopbackServer, ScriptedSplitJoinedAndUnknownFrames)
{
    TLoopbackServer server;
    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.WaitFor(mtHello));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);

    // The frame is 103 bytes, three of header and 100 of body. Sending it in small pieces means
    // the client may have to gather even the header over several reads.
    ASSERT_TRUE(conn->SendSplit(BuildFrame(mtSystemMessage, Bytes(100, 0x61)), { 1, 2, 3, 50 }, 5));
    // Two frames the client does not dispatch sit between two that it does. To find mtMessage it
    // must still step over the others by their lengths and keep its key in line.
    ASSERT_TRUE(conn->SendJoined({ BuildFrame(mtHeartbeat, {}), BuildFrame(47, { 1, 2, 3 }),
        BuildFrame(mtLogin, { 9 }), BuildFrame(mtMessage, { 0xFF, 0x00, 0xFF }) }));
    // Two frames enciphered now and sent cut across their boundary.
    Bytes a = conn->Encipher(BuildFrame(mtWebTabs, { 1, 2, 3, 4 }));
    // Enciphering moves the send key on, so the frames must leave in the order they were
    // enciphered: a, then b.
    Bytes b = conn->Encipher(BuildFrame(mtAdvertisement, { 5, 6 }));
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Before enciphering the frames are 7 and 5 bytes long, so five bytes leave the first one
    // unfinished until the next write. SendRaw is used because these bytes are enciphered already.
    ASSERT_TRUE(conn->SendRaw(Bytes(both.begin(), both.begin() + 5)));
    ASSERT_TRUE(conn->SendRaw(Bytes(both.begin() + 5, both.end())));

    auto sys = client.WaitFor(mtSystemMessage);
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->Body, Bytes(100, 0x61));
    ASSERT_TRUE(client.WaitFor(mtHeartbeat));
    auto message = client.WaitFor(mtMessage);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Body, (Bytes { 0xFF, 0x00, 0xFF }));
    auto tabs = client.WaitFor(mtWebTabs);
    // This is the last frame sent, so once it has arrived the ones before it have been read too,
    // and the counter, key and log checked below are settled.
    auto ad = client.WaitFor(mtAdvertisement);
    ASSERT_TRUE(tabs && ad);
    EXPECT_EQ(tabs->Body, (Bytes { 1, 2, 3, 4 }));
    EXPECT_EQ(ad->Body, (Bytes { 5, 6 }));
    EXPECT_EQ(client.UnknownFrames(), 2) << "types 47 and 2 are skipped, not dispatched";
    EXPECT_EQ(client.RecvKey(), conn->SendKey());
    // Counting a frame as unknown also keeps it out of the log, so neither skipped type may appear
    // here.
    for (const auto& f : client.Log().Received())
        EXPECT_TRUE(f.Type != 47 && f.Type != mtLogin);
}

TEST(LoopbackServer, MalformedLengthClosesTheLinkOnBothSides)
{
    struct Case {
        const char* name;
        Bytes header;
    };
    // The length is stored low byte first, so the headers say 0x8000 and 2, the second being less
    // than the header's own three bytes. Each case gets a fresh server, which keeps the connection
    // indexes below at 0 and 1.
    for (const Case& c : { Case { "0x8000", { 0x3A, 0x00, 0x80 } }, Case { "two", { 0x3A, 0x02, 0x00 } } }) {
        SCOPED_TRACE(c.name);
        TLoopbackServer server;
        // From the server: the client gives up the link at once.
        TRawFrameClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        ASSERT_TRUE(client.WaitFor(mtHello));
        auto conn = server.WaitForConnection();
        ASSERT_TRUE(conn);
        // No body follows, so the client has to refuse the frame on its header alone; one that
        // waited for more bytes would never close.
        ASSERT_TRUE(conn->SendRaw(c.header));
        EXPECT_TRUE(client.WaitClosed());
        // Tells this close apart from one with another cause, such as the server hanging up first.
        EXPECT_TRUE(client.SawBadLength());
        EXPECT_TRUE(conn->WaitClosed());

        // From a client: the server drops that connection and counts it.
        TRawFrameClient bad;
        ASSERT_TRUE(bad.Connect(server.Port()));
        ASSERT_TRUE(bad.WaitFor(mtHello));
        // Index 1 is the second connection accepted. The first is closed by now but still holds
        // index 0, as nothing here prunes the list.
        auto badConn = server.WaitForConnection(1);
        ASSERT_TRUE(badConn);
        ASSERT_TRUE(bad.SendRaw(c.header));
        EXPECT_TRUE(badConn->WaitClosed());
        EXPECT_EQ(badConn->BadFrames(), 1);
        EXPECT_TRUE(bad.WaitClosed());
    }
}

TEST(LoopbackServer, DropAndSilence)
{
    TLoopbackServer server;
    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.WaitFor(mtHello));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    conn->Drop();
    EXPECT_TRUE(client.WaitClosed());
    // Sending on a dropped connection reports failure through its result, which handlers and tests
    // can check.
    EXPECT_FALSE(conn->Send(mtHeartbeat, {}));

    TLoopbackOptions options;
    options.Silent = true;
    TLoopbackServer silent(options);
    // This handler would answer if it could, so the empty client log below shows that silence
    // covers handlers' replies as well as the greeting.
    silent.On(mtHeartbeat, [](TLoopbackConnection& c, const TReceivedFrame&) { c.Send(mtHeartbeat, {}); });
    TRawFrameClient waiting;
    ASSERT_TRUE(waiting.Connect(silent.Port()));
    ASSERT_TRUE(waiting.Send(mtHeartbeat, {}));
    auto quiet = silent.WaitForConnection();
    ASSERT_TRUE(quiet);
    // Waiting for the record first means the heartbeat has reached the server before the quiet
    // period is measured.
    ASSERT_TRUE(quiet->WaitFor(mtHeartbeat)) << "a silent server still records";
    // A check that nothing comes can only be timed; the short limit of 100 keeps it from using up
    // the default wait.
    EXPECT_FALSE(waiting.WaitFor(mtHello, 100));
    // The count covers frames of whatever type, so a heartbeat reply would fail here although the
    // wait above looks for a hello.
    EXPECT_EQ(waiting.Log().Count(), 0u);
}

TEST(LoopbackServer, RelaysBetweenSeveralSessions)
{
    TLoopbackServer server;
    InstallLogin(server);
    // Relay: s8 target login, then the text; the receiver gets s8 sender login and the text.
    server.On(mtMessage, [&server](TLoopbackConnection& from, const TReceivedFrame& f) {
        TFrameReader r = f.Reader();
        std::string target = r.ShortString();
        std::string text = r.LongText();
        // The target is found by the name InstallLogin stored. If no connection carries it the
        // result is null and the message is dropped without a reply.
        auto to = server.FindConnection([&](TLoopbackConnection& c) { return c.Value("login") == target; });
        if (to)
            to->SendFrame(TFrameWriter(mtMessage).ShortString(from.Value("login")).LongText(text).Finish());
    });

    TRawFrameClient alice, bob, carol;
    for (auto* c : { &alice, &bob, &carol }) {
        ASSERT_TRUE(c->Connect(server.Port()));
        ASSERT_TRUE(c->WaitFor(mtHello));
    }
    ASSERT_TRUE(alice.Send(mtLogin, LoginBody("alice")));
    ASSERT_TRUE(bob.Send(mtLogin, LoginBody("bob")));
    ASSERT_TRUE(carol.Send(mtLogin, LoginBody("carol")));
    // The three names must be in place before the first message, since one sent to a login not yet
    // stored would be dropped and the counts below would not add up.
    for (auto* c : { &alice, &bob, &carol })
        ASSERT_TRUE(c->WaitFor(mtLoginResult));
    EXPECT_EQ(server.ConnectionCount(), 3u);

    for (int i = 0; i < 20; ++i) {
        // Both directions are sent in full before anything is read, so messages pile up at the
        // receivers and the reading loop can check their order.
        ASSERT_TRUE(alice.Send(mtMessage, Body(TFrameWriter(mtMessage).ShortString("bob").LongText("你好 " + std::to_string(i)).Finish())));
        ASSERT_TRUE(bob.Send(mtMessage, Body(TFrameWriter(mtMessage).ShortString("alice").LongText("hi " + std::to_string(i)).Finish())));
    }
    for (int i = 0; i < 20; ++i) {
        // WaitFor hands out frames of a type oldest first, so round i must find message i; a lost
        // or swapped message shows up as a wrong number.
        auto atBob = bob.WaitFor(mtMessage);
        auto atAlice = alice.WaitFor(mtMessage);
        ASSERT_TRUE(atBob && atAlice);
        TFrameReader rb = atBob->Reader(), ra = atAlice->Reader();
        EXPECT_EQ(rb.ShortString(), "alice");
        EXPECT_EQ(rb.LongText(), "你好 " + std::to_string(i));
        EXPECT_EQ(ra.ShortString(), "bob");
        EXPECT_EQ(ra.LongText(), "hi " + std::to_string(i));
    }
    // Carol is logged in but never named as a target, so a message reaching her would mean the
    // relay sent to more than the matching connection.
    EXPECT_FALSE(carol.WaitFor(mtMessage, 50));
}

// The relay joins what one read sends a session into one write; frames a handler of the same
// read sends that session itself must keep their place among them (and the cipher its step).
TEST(LoopbackServer, RelayedFramesKeepTheirOrderAmongAHandlersOwnFrames)
{
    TLoopbackServer server;
    TLoopbackRelay relay(server);
    constexpr uint8_t kPoke = 150;   // its handler sends bob a frame of its own
    server.On(kPoke, [&relay](TLoopbackConnection&, const TReceivedFrame& f) {
        // Sends straight to bob's connection, past the relay's own joining of frames, which is
        // what puts the order at risk. Without a bound bob it does nothing.
        if (auto bob = relay.ConnectionOf("bob"))
            bob->SendFrame(TFrameWriter(mtFastStreamAck).ShortStringRaw("server").Bytes(f.Body.data(), f.Body.size()).Finish());
    });
    TRawFrameClient alice, bob;
    std::mutex mutex;
    std::vector<std::string> atBob;
    // Set before Connect, so no frame can arrive ahead of the callback. It fills atBob outside the
    // test's own thread, hence the mutex.
    bob.OnFrame = [&](const TReceivedFrame& f) {
        // The hello and other traffic also pass through here and would upset the comparison with
        // expected.
        if (f.Type != mtFastStreamData && f.Type != mtFastStreamAck)
            return;
        TFrameReader r = f.Reader();
        const std::string from = r.ShortStringRaw();
        std::lock_guard lock(mutex);
        atBob.push_back(from + ":" + r.RestRaw());
    };
    for (auto* c : { &alice, &bob }) {
        ASSERT_TRUE(c->Connect(server.Port()));
        ASSERT_TRUE(c->WaitFor(mtHello));
    }
    ASSERT_TRUE(alice.Send(mtLogin, LoginBody("alice")));
    ASSERT_TRUE(bob.Send(mtLogin, LoginBody("bob")));
    // The relay finds targets by login, so both must be bound before the first stream frame. It
    // takes the logins itself; InstallLogin is not used here.
    ASSERT_TRUE(relay.WaitBound("alice") && relay.WaitBound("bob"));

    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        // One write: relayed, the handler's own, relayed.
        Bytes joined;
        for (const Bytes& f : { TFrameWriter(mtFastStreamData).ShortStringRaw("bob").Bytes("r1-" + n).Finish(),
                 TFrameWriter(kPoke).Bytes("own-" + n).Finish(),
                 TFrameWriter(mtFastStreamData).ShortStringRaw("bob").Bytes("r2-" + n).Finish() })
            joined.insert(joined.end(), f.begin(), f.end());
        ASSERT_TRUE(alice.SendFrame(joined));
        // Round 0 adds "alice:r1-0", "server:own-0", "alice:r2-0", and twenty rounds make 60
        // entries. The sender's name in front shows which path a frame took.
        expected.insert(expected.end(), { "alice:r1-" + n, "server:own-" + n, "alice:r2-" + n });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultWaitMs);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // Running out of time leaves the loop just as success does; the comparison below then
            // fails and prints what did arrive.
            if (atBob.size() >= expected.size() || std::chrono::steady_clock::now() > until)
                break;
        }
        // The sleep lies outside the lock's scope, so the callback can go on adding frames
        // meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(atBob, expected);
}

// Every frame of a stream passes the relay, which remembers where the last one went and
// under which login its sender is known: a login bound again changes both at the next frame.
TEST(LoopbackServer, RelayedFramesFollowLoginsBoundAgainWithTheirBytesWhole)
{
    TLoopbackServer server;
    TLoopbackRelay relay(server);
    TRawFrameClient alice, bob, newBob;
    for (auto* c : { &alice, &bob, &newBob }) {
        ASSERT_TRUE(c->Connect(server.Port()));
        ASSERT_TRUE(c->WaitFor(mtHello));
    }
    ASSERT_TRUE(alice.Send(mtLogin, LoginBody("alice")));
    ASSERT_TRUE(bob.Send(mtLogin, LoginBody("bob")));
    ASSERT_TRUE(relay.WaitBound("alice") && relay.WaitBound("bob"));
    // The bytes depend on both position and length: n = 9 gives 9, 16, 23 and so on, wrapping at
    // 256. From 256 bytes up each byte value occurs, zero included, so text handling that stops at
    // a zero would be caught.
    auto rest = [](size_t n) {
        std::string r(n, '\0');
        for (size_t i = 0; i < n; ++i)
            r[i] = static_cast<char>(i * 7 + n);
        return r;
    };
    // An ASSERT in here leaves only this lambda, not the test, so after a failed wait the caller
    // carries on with its next step.
    auto expectAt = [&](TRawFrameClient& to, const std::string& from, const std::string& bytes) {
        auto f = to.WaitFor(mtFastStreamData);
        ASSERT_TRUE(f);
        TFrameReader r = f->Reader();
        EXPECT_EQ(r.ShortStringRaw(), from);
        EXPECT_EQ(r.RestRaw(), bytes);
    };
    // Rests of every length class a stream sends, the empty one and a direct box's block too.
    for (size_t n : { 0u, 1u, 8u, 9u, 1000u, 1032u, 4096u }) {
        ASSERT_TRUE(alice.Send(mtFastStreamData, Body(TFrameWriter(mtFastStreamData).ShortStringRaw("bob").Bytes(rest(n)).Finish())));
        expectAt(bob, "alice", rest(n));
    }

    // bob logs in again on another link: the next frame goes there.
    const auto oldBob = relay.ConnectionOf("bob");
    ASSERT_TRUE(newBob.Send(mtLogin, LoginBody("bob")));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultWaitMs);
    while (relay.ConnectionOf("bob") == oldBob && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(relay.ConnectionOf("bob"), oldBob);
    ASSERT_TRUE(alice.Send(mtFastStreamData, Body(TFrameWriter(mtFastStreamData).ShortStringRaw("bob").Bytes(rest(40)).Finish())));
    expectAt(newBob, "alice", rest(40));
    // Checked after newBob has its frame, so a copy sent to the old link as well would also be
    // caught.
    EXPECT_FALSE(bob.WaitFor(mtFastStreamData, 50)) << "the old link kept getting bob's frames";

    // alice logs in again under another name on the same link: her frames carry it.
    ASSERT_TRUE(alice.Send(mtLogin, LoginBody("ann")));
    // WaitBound is enough this time because "ann" is a new name and cannot have been bound
    // earlier.
    ASSERT_TRUE(relay.WaitBound("ann"));
    ASSERT_TRUE(alice.Send(mtFastStreamData, Body(TFrameWriter(mtFastStreamData).ShortStringRaw("bob").Bytes(rest(12)).Finish())));
    expectAt(newBob, "ann", rest(12));
}

TEST(LoopbackServer, BroadcastsAndReportsClosedSessions)
{
    // What the handlers capture outlives the server, whose threads run them until Stop.
    std::mutex goneMutex;
    std::vector<std::string> gone;
    TLoopbackServer server;
    InstallLogin(server);
    server.OnDisconnect([&](TLoopbackConnection& c) {
        std::lock_guard lock(goneMutex);
        // The name is noted before the broadcast, so whoever receives the broadcast can count on
        // finding it in gone.
        gone.push_back(c.Value("login"));
        // What a presence area does: tell everyone else.
        c.Server().Broadcast(mtUserStateChanged, Body(TFrameWriter(mtUserStateChanged).ShortString(c.Value("login")).Byte(stOffline).Finish()),
            [&](TLoopbackConnection& other) { return &other != &c; });
    });
    TRawFrameClient alice, bob;
    for (auto [client, name] : { std::pair { &alice, "alice" }, std::pair { &bob, "bob" } }) {
        ASSERT_TRUE(client->Connect(server.Port()));
        ASSERT_TRUE(client->WaitFor(mtHello));
        ASSERT_TRUE(client->Send(mtLogin, LoginBody(name)));
        ASSERT_TRUE(client->WaitFor(mtLoginResult));
    }
    // With no filter the broadcast goes to both sessions, and the result is the number reached.
    EXPECT_EQ(server.Broadcast(mtSystemMessage, { 1, 2 }), 2);
    ASSERT_TRUE(alice.WaitFor(mtSystemMessage));
    // Bob's copy is awaited before he closes, so the close cannot overtake the broadcast.
    ASSERT_TRUE(bob.WaitFor(mtSystemMessage));

    bob.Close();
    auto offline = alice.WaitFor(mtUserStateChanged);
    ASSERT_TRUE(offline);
    TFrameReader r = offline->Reader();
    EXPECT_EQ(r.ShortString(), "bob");
    EXPECT_EQ(r.Byte(), stOffline);
    // Declared last, so it is released first when the test ends. The server's shutdown can then
    // run alice's disconnect handler, which needs the same mutex.
    std::lock_guard lock(goneMutex);
    EXPECT_EQ(gone, std::vector<std::string> { "bob" });
}

// The stand-alone server prunes closed connections while their disconnect handlers may still
// hold one (a presence area's look-up copies the server's list): the connection is not freed
// on its own reader thread, which cannot join itself (the process would end).
TEST(LoopbackServer, PruningWhileADisconnectHandlerHoldsTheConnectionKeepsItUntilTheHandlerEnds)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inHandler = false, release = false;
    TLoopbackServer server;
    server.OnDisconnect([&](TLoopbackConnection& c) {
        // The look-up's result stays in held until the handler returns, so the server's list is
        // not the connection's only owner meanwhile.
        auto held = c.Server().FindConnection([&](TLoopbackConnection& x) { return &x == &c; });
        std::unique_lock lock(mutex);
        inHandler = true;
        changed.notify_all();
        // Waiting gives the mutex up, so the test can set release; the condition is checked again
        // on each wake-up.
        changed.wait(lock, [&] { return release; });
    });
    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.WaitFor(mtHello));
    client.Close();
    bool handled = false;
    {
        std::unique_lock lock(mutex);
        // The result is kept rather than asserted at once: leaving the test here would skip the
        // release and shut the server down with its handler still blocked.
        handled = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inHandler; });
    }
    server.PruneClosed();
    // An EXPECT, not an ASSERT, for the same reason: the handler must be let go whatever the count
    // is.
    EXPECT_EQ(server.ConnectionCount(), 1u) << "kept while its reader thread runs the handler";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(handled);
    // The handler needs a moment to return and its thread to end, so pruning is tried again every
    // 10 ms, up to 500 times or about 5 seconds.
    for (int i = 0; i < 500 && server.ConnectionCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.PruneClosed();
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(LoopbackServer, KeepsABoundedLogOfReceivedFrames)
{
    TLoopbackOptions options;
    // Five heartbeats with bodies 0 to 4 follow; keeping three drops 0 and 1 and leaves 2, 3 and
    // 4.
    options.MaxFramesKept = 3;
    TLoopbackServer server(options);
    TRawFrameClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.WaitFor(mtHello));
    for (uint8_t i = 0; i < 5; ++i)
        ASSERT_TRUE(client.Send(mtHeartbeat, { i }));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(conn);
    // Counts frames received, not frames kept: with a limit of three, a wait for five kept ones
    // could never end well.
    ASSERT_TRUE(conn->WaitForCount(5));
    auto kept = conn->Received();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().Body, Bytes { 2 });
    // Reading the list through Received took nothing out of it, so this wait still finds frame 2;
    // it cannot return one already dropped.
    auto first = conn->WaitFor(mtHeartbeat);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Body, Bytes { 2 }) << "the oldest kept frame comes first";
}

} // namespace
