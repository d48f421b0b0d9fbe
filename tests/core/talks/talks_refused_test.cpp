// A program without the media library (this one links none of it): its clients find no
// devices and refuse every talk, the user's own requests and the peers' invitations alike,
// so the peer hears an answer instead of waiting for one that never comes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "core/session/ClientStateForTests.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/net/TalvaneProtocol.h"
#include "core/users/TalvaneUser.h"

using namespace talvane;

namespace {

// Each test gets one client with a session as alice. The fixture keeps both ends: `client` to make
// requests and read events, `link` to see what reached the server and to send frames as if from
// peers.
class TalksWithoutMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread is set as the main one before the client is made and its session started. The
        // test later pumps messages on this same thread.
        platform::SetMainThread();
        client = &harness.MakeClient();
        link = harness.StartSession(server, "alice");
        ASSERT_TRUE(link) << harness.Failure();
    }

    // Members are destroyed in reverse order, so the harness with its client goes before the
    // server it is connected to. `client` is a plain pointer into the harness and is not deleted
    // here.
    loopback::TLoopbackServer server;
    testsupport::TClientUnderTest harness;
    TTalvaneClient* client = nullptr;
    std::shared_ptr<loopback::TLoopbackConnection> link;
};

TEST_F(TalksWithoutMedia, RequestsFailAtOnceAndInvitationsAreRefusedToThePeer)
{
    EXPECT_FALSE(ClientMediaParts().MakeTalks) << "nothing installed the media library here";
    struct Family {
        const char* name;
        uint8_t request, response;
        // Wraps the family's own request method, so one loop can drive all three families through
        // the same checks.
        std::function<void(TTalvaneClient&, const std::string&)> ask;
    } families[] = {
        { "video", mtVideoRequest, mtVideoResponse, [](TTalvaneClient& c, const std::string& p) { c.Talks().RequestVideo(p); } },
        { "audio", mtAudioRequest, mtAudioResponse, [](TTalvaneClient& c, const std::string& p) { c.Talks().RequestAudio(p); } },
        { "remote control", mtRemoteControlRequest, mtRemoteControlResponse,
            [](TTalvaneClient& c, const std::string& p) { c.Talks().RequestRemoteControl(p); } },
    };
    std::vector<std::string> answers, invitations;
    // Builds a handler tagged with its family. `answers` is captured by reference, while `family`
    // is a copied pointer to a string literal, which outlives the handler. A refusal from bob for
    // video is stored as "video bob no".
    auto answer = [&](const char* family) {
        return [&answers, family](TTalvaneClient&, const std::string& login, bool accepted) {
            answers.push_back(std::string(family) + " " + login + (accepted ? " yes" : " no"));
        };
    };
    // One handler serves all three invitation events, since the test only needs to know that none
    // of them ever fires.
    auto invited = [&](TTalvaneClient&, const std::string& login) { invitations.push_back(login); };
    client->Talks().OnGettedVideoTransmiteResponse = answer("video");
    client->Talks().OnGettedAudioTransmiteResponse = answer("audio");
    client->Talks().OnGettedRemoteControlTransmiteResponse = answer("remote control");
    client->Talks().OnGettedVideoTransmiteRequest = invited;
    client->Talks().OnGettedAudioTransmiteRequest = invited;
    client->Talks().OnGettedRemoteControlTransmiteRequest = invited;
    TClientStateForTests::Blacklists(*client).Add("mallory", std::make_unique<TTalvaneUser>("mallory", client));

    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        answers.clear();
        f.ask(*client, "bob");
        // Nothing is pumped between the request and this check, so the refusal event has to fire
        // inside the request call itself.
        EXPECT_EQ(answers, std::vector<std::string> { std::string(f.name) + " bob no" });
        // Gives a wrongly sent invitation 100 ms to reach the server before the check that finds
        // none.
        platform::ProcessMessagesFor(100);
        EXPECT_FALSE(link->WaitFor(f.request, 0)) << "no invitation goes out for a talk that cannot run";

        // A blacklisted peer hears nothing, as with the real talks; any other gets a refusal.
        ASSERT_TRUE(link->SendFrame(TFrameWriter(f.request).ShortString("mallory").Finish()));
        // Mallory's invitation was sent first, so an answer to it would come ahead of carol's and
        // fail the name check below.
        ASSERT_TRUE(link->SendFrame(TFrameWriter(f.request).ShortString("carol").Finish()));
        std::optional<loopback::TReceivedFrame> refusal;
        // The zero timeout keeps the condition from blocking, so the client can go on handling
        // messages between tries.
        ASSERT_TRUE(harness.PumpUntil([&] { return (refusal = link->WaitFor(f.response, 0)).has_value(); }, 5000));
        auto r = refusal->Reader();
        EXPECT_EQ(r.ShortString(), "carol");
        // The login is followed by one byte, where 0 means refused.
        EXPECT_EQ(r.Byte(), 0);
        platform::ProcessMessagesFor(300);
        // This works because the earlier `WaitFor` took carol's refusal out of the received
        // frames, so any frame found now would be a second answer.
        EXPECT_FALSE(link->WaitFor(f.response, 0)) << "one refusal, none to the blacklisted peer";
        // The other operations find no talk and do nothing.
        client->Talks().StopVideo("carol");
        client->Talks().CancelAudio("carol");
        client->Talks().StopRemoteControl("carol");
    }
    // Checked after all three families: carol's invitations were refused without ever being shown
    // to the user.
    EXPECT_TRUE(invitations.empty());
    // Logout ends the (absent) talks without trouble.
    client->Session().Logout();
}

TEST(DevicesWithoutMedia, NothingIsFoundUnlessTheClientsPartsSaySo)
{
    platform::SetMainThread();
    testsupport::TClientUnderTest bare;
    TTalvaneClient& none = bare.MakeClient();
    // No media options were given and no library is installed, so detection has nothing to ask and
    // both flags must be false.
    none.Session().DetectDevices();
    EXPECT_FALSE(none.Session().CameraPresent);
    EXPECT_FALSE(none.Session().MicrophonePresent);

    // A client's own parts are asked; a probe that fails counts as no device.
    testsupport::TClientUnderTest probed;
    TTalvaneClientOptions options;
    // `Media` has to be given a value before its members can be set through the arrow. The parts
    // not assigned below stay empty.
    options.Media = TClientMediaParts {};
    options.Media->CameraPresent = [] { return true; };
    // The return type must be written out: a lambda that only throws would otherwise be deduced as
    // returning void and would not fit a probe that returns bool.
    options.Media->MicrophonePresent = []() -> bool { throw std::runtime_error("no sound system"); };
    TTalvaneClient& some = probed.MakeClient(options);
    // The microphone probe's exception must stay inside this call. If it escaped, the test would
    // fail here and the camera's good result would be lost.
    some.Session().DetectDevices();
    EXPECT_TRUE(some.Session().CameraPresent);
    EXPECT_FALSE(some.Session().MicrophonePresent);
}

} // namespace
