// A family of talks on a host of its own, with no client: the set-up rules reach the session
// only through TTalkHost (frames out, connection, blacklist) and fire their events through
// the family's event set.
#include "core/talks/AudioTransmitter.h"
#include "platform/MainThread.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/SyntheticMedia.h"
#include "tests/support/HeldCall.h"
#include "tests/support/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace talvane;

namespace {

TFrame Invitation(const std::string& login)
{
    std::vector<uint8_t> f = TFrameWriter(mtAudioRequest).ShortString(login).Finish();
    return TFrame { f[0], std::vector<uint8_t>(f.begin() + 3, f.end()) };
}

// "type login [answer]" of a frame the host sent.
std::string Describe(const std::vector<uint8_t>& f)
{
    const std::vector<uint8_t> body(f.begin() + 3, f.end());
    TFrameReader r(body);
    std::string text = std::to_string(f[0]) + " " + r.ShortString();
    if (f[0] == mtAudioResponse) text += r.Byte() ? " yes" : " no";
    return text;
}

struct TalkHost : ::testing::Test {
    void SetUp() override
    {
        platform::SetMainThread();
        TTalkHost host;
        host.SendToServer = [this](std::vector<uint8_t> f) { sent.push_back(Describe(f)); };
        host.Connected = [this] { return connected; };
        host.Blacklisted = [this](const std::string& login) { return login == blacklisted; };
        TAudioTalkEvents events;
        events.SendedRequest = [this](const std::string& l) { fired.push_back("sended " + l); };
        events.GettedRequest = [this](const std::string& l) { fired.push_back("request " + l); };
        events.GettedResponse = [this](const std::string& l, bool a) { fired.push_back("response " + l + (a ? " yes" : " no")); };
        events.GettedCancel = [this](const std::string& l) { fired.push_back("cancel " + l); };
        events.GettedStop = [this](const std::string& l, bool s) { fired.push_back("stop " + l + (s ? " mine" : " theirs")); };
        talks = std::make_shared<TAudioTalks>(boxes, std::move(host), std::move(events));
    }
    void TearDown() override { talks.reset(); }

    // What the boxes relay through the server.
    std::function<void(const uint8_t* Data, int Len)> relayed;
    TPtoPBoxList boxes { [this] {
        TPtoPBoxHost h;
        h.SendToServer = [this](uint8_t* Data, int Len) {
            if (relayed) relayed(Data, Len);
        };
        return h;
    }() };
    std::shared_ptr<TAudioTalks> talks;
    std::vector<std::string> sent, fired;
    bool connected = true;
    std::string blacklisted = "mallory";
};

TEST_F(TalkHost, InvitationsAreTakenOrDroppedByTheHostsBlacklist)
{
    talks->HandleRequest(Invitation("mallory"));
    EXPECT_TRUE(talks->Talks().empty());
    talks->Create("mallory", true);   // this side's own invitation to a blacklisted peer
    EXPECT_EQ(talks->Talks().size(), 1u);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fired.empty());

    talks->HandleRequest(Invitation("bob"));
    ASSERT_TRUE(talks->Find("bob"));
    EXPECT_FALSE(talks->Find("bob")->IsRequester);
    EXPECT_EQ(fired, std::vector<std::string> { "request bob" });

    talks->Create("carol", true);
    EXPECT_EQ(sent, std::vector<std::string> { std::to_string(mtAudioRequest) + " carol" });
    EXPECT_EQ(fired.back(), "sended carol");
}

TEST_F(TalkHost, AnAcceptanceEndsTheOtherTalksFirstWithAWordOnlyWhileConnected)
{
    const std::string response = std::to_string(mtAudioResponse), cancel = std::to_string(mtAudioCancel);
    struct Case {
        bool connected;
        std::vector<std::string> sent;
    } cases[] = {
        // The last registered goes first: dave's own invitation, then bob's.
        { true, { cancel + " dave", response + " bob no", response + " carol yes" } },
        { false, { response + " carol yes" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connected ? "connected" : "link gone");
        talks->FreeAll();
        talks->HandleRequest(Invitation("bob"));
        talks->Create("dave", true);
        talks->HandleRequest(Invitation("carol"));
        sent.clear();
        fired.clear();
        connected = c.connected;

        EXPECT_TRUE(talks->Find("carol")->SendAnswer(true));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(fired.back(), "response carol yes");
        ASSERT_EQ(talks->Talks().size(), 1u);
        EXPECT_TRUE(talks->Find("carol")->Accepted);
    }
}

// A talk ended while its send thread is held inside its send (a slow server link) does not
// wait for the thread: the end returns while the send is still held, nothing follows the
// packet under way, and the pump joins the thread once the link lets it go.
TEST_F(TalkHost, AnEndedTalkDoesNotWaitForItsSendThreadHeldInItsSend)
{
    platform::SyntheticMediaOptions media;
    media.force = true;
    media.audioPacketMs = 20;
    platform::SetSyntheticMediaOptions(media);
    struct TRestoreMedia {
        ~TRestoreMedia() { platform::SetSyntheticMediaOptions({}); }
    } restoreMedia;
    testsupport::THeldCall hold;
    relayed = [&](const uint8_t* Data, int) {
        if (Data[0] == mtAudioData) hold.Hold();
    };
    auto talk = talks->Create("bob", true);
    ASSERT_TRUE(talk);
    talk->Box = boxes.CreateBox("bob", false, false);
    ASSERT_TRUE(talk->Box);
    talks->OpenDevices(talk);
    ASSERT_TRUE(talks->InputOpen());
    talk->StartSending();
    std::shared_ptr<TSendAudioThread> thread = talk->SendThread;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(hold.WaitHeld()) << "no packet reached the box";

    talks->Free(talk);
    EXPECT_FALSE(hold.Outlived()) << "ending the talk waited for its send thread";
    EXPECT_FALSE(thread->Ended()) << "the thread cannot leave the send the test holds";
    EXPECT_EQ(boxes.Count(), 0u);
    hold.LetGo();
    EXPECT_TRUE(sockettest::PumpUntil([&] { return thread->Ended() && platform::ThreadsAwaitingJoin() == 0; }))
        << "the send thread never ended";
    EXPECT_EQ(hold.Calls(), 1) << "nothing follows the packet that was under way";
}

} // namespace
