// File transfers at the end of a session, between two clients logged in to the loopback
// server: logging out with a transfer under way tells the peer (64) and frees it on both
// sides, whichever side leaves; an offer not yet answered is withdrawn (63); a lost server
// link frees every transfer of the session.
#include "core/session/TalvaneClientSession.h"
#include "tests/support/ChatTestClient.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/session/ClientStateForTests.h"
#include "core/streams/TalvaneClientStreams.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/files/PtoPFileTransmitter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace talvane;
using sockettest::PumpUntil;

namespace {

class FileSessionEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        server = std::make_unique<chattest::TChatServer>(folder);
        server->Presence.MakeFriends("alice", "bob");
        alice = chattest::Wired(*server, "alice", std::vector<std::string> { "bob" }, true);
        bob = chattest::Wired(*server, "bob", std::vector<std::string> { "alice" }, true);
        ASSERT_TRUE(alice->Ready()) << alice->Failure();
        ASSERT_TRUE(bob->Ready()) << bob->Failure();
        (*bob)->Files().OnGettedSendFileRequest = [this](TTalvaneClient&, const TSendFileRequestInfo& i) { offers.push_back(i); };
        (*bob)->Files().OnCancelSendFile = [this](TTalvaneClient&, const std::string& login, uint32_t id) { withdrawn.emplace_back(login, id); };
        // Boxes go direct (a client without listen ports offers none). Sparse, so it is made at
        // once, and large enough to be under way for seconds.
        src = dir.File("big.bin");
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4ll << 30), 0);
        ::close(fd);
    }
    void TearDown() override
    {
        alice.reset();
        bob.reset();
        server.reset();
        sockettest::WaitSocketThreadsEnded(3000);
    }

    testsupport::TProgramFolder folder;
    std::unique_ptr<chattest::TChatServer> server;
    std::unique_ptr<testsupport::TClientUnderTest> alice, bob;
    sockettest::TempDir dir;
    std::string src;
    std::vector<TSendFileRequestInfo> offers;
    std::vector<std::pair<std::string, uint32_t>> withdrawn;
};

// Offers that are refused before anything travels: without the right to send files the
// call itself is refused with its text; to a peer this user blacklisted nothing is sent;
// from a peer who blacklisted this user the offer reaches the peer and is dropped there.
TEST_F(FileSessionEnd, OffersWithoutTheRightOrAcrossABlacklistGoNowhere)
{
    ClientTexts().StrSendFileDisabled = "您没有发送文件的权限。";
    const size_t relayed0 = server->Relay.Relayed(mtPtoPFileRequest);
    std::string rights(36, '1');
    rights[12] = '0';   // the 13th character: CanSendFile
    TClientStateForTests::Rights(*(*alice)) = rights;
    try {
        (*alice)->Files().SendFileRequest(false, "", "bob", src, 0);
        ADD_FAILURE() << "an offer without the right went through";
    } catch (const ETalvaneError& e) {
        EXPECT_STREQ(e.what(), "您没有发送文件的权限。");
    }
    EXPECT_EQ((*alice)->Streams().BlockStreams().Count(), 0u);
    TClientStateForTests::Rights(*(*alice)) = std::string(36, '1');

    TClientStateForTests::Blacklists(*(*alice)).Add("bob", std::make_unique<TTalvaneUser>("bob", &**alice));
    EXPECT_FALSE((*alice)->Files().SendFileRequest(false, "", "bob", src, 0));
    EXPECT_EQ((*alice)->Streams().BlockStreams().Count(), 0u);
    TClientStateForTests::Blacklists(*(*alice)).Clear();

    TClientStateForTests::Blacklists(*(*bob)).Add("alice", std::make_unique<TTalvaneUser>("alice", &**bob));
    auto s = (*alice)->Files().SendFileRequest(false, "", "bob", src, 0);
    ASSERT_TRUE(s);
    ASSERT_TRUE(PumpUntil([&] { return server->Relay.Relayed(mtPtoPFileRequest) == relayed0 + 1; }, 20000));
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(offers.empty()) << "an offer from a blacklisted peer was shown";
    EXPECT_EQ((*bob)->Streams().BlockStreams().Count(), 0u);
    EXPECT_EQ(server->Relay.Relayed(mtPtoPFileRequest), relayed0 + 1) << "the refused offers never left";
}

TEST_F(FileSessionEnd, AnUnansweredOfferIsWithdrawnAtLogout)
{
    auto s = (*alice)->Files().SendFileRequest(false, "", "bob", src, 0);
    ASSERT_TRUE(s);
    const uint32_t id = s->Id;
    ASSERT_TRUE(PumpUntil([&] { return !offers.empty(); }, 20000));
    (*alice)->Session().Logout();
    ASSERT_TRUE(PumpUntil([&] { return !withdrawn.empty(); }, 20000));
    EXPECT_EQ(withdrawn.back(), std::make_pair(std::string("alice"), id));
    EXPECT_EQ((*alice)->Streams().BlockStreams().Count(), 0u);
    EXPECT_TRUE(s->Ended());
}

// Either side logs out while the data flows: the other side hears the stop and frees its
// end too; nothing is put in place.
TEST_F(FileSessionEnd, ATransferUnderWayIsStoppedOnBothSidesAtLogout)
{
    for (bool senderLeaves : { true, false }) {
        SCOPED_TRACE(senderLeaves ? "sender logs out" : "receiver logs out");
        if (!(*alice)->Session().Logined()) {
            alice.reset();
            alice = chattest::Wired(*server, "alice", std::vector<std::string> { "bob" }, true);
            ASSERT_TRUE(alice->Ready()) << alice->Failure();
        }
        offers.clear();
        auto s = (*alice)->Files().SendFileRequest(false, "", "bob", src, 0);
        ASSERT_TRUE(s);
        bool senderCanceled = false;
        s->OnCanceled = [&](TPtoPFileTransmitter&) { senderCanceled = true; };
        ASSERT_TRUE(PumpUntil([&] { return !offers.empty(); }, 20000));
        const auto o = offers.back();
        const std::string target = dir.File("got.bin");
        auto r = (*bob)->Files().PtoPFiles().SendResponse(true, dir.Path(), o.Kind, o.LoginName, target, o.FileKey, o.FileSize,
            o.TransmitterId, true);
        ASSERT_TRUE(r);
        bool receiverCanceled = false;
        std::string receiverError;
        r->OnCanceled = [&](TPtoPFileTransmitter&) { receiverCanceled = true; };
        r->OnError = [&](TFastStreamTransmitter&, const std::string& e) { receiverError = e; };
        r->StartReceive();
        ASSERT_TRUE(PumpUntil([&] { return r->Transferred() > 0 || r->Ended(); }, 20000));
        ASSERT_FALSE(r->Ended()) << receiverError;

        if (senderLeaves) {
            (*alice)->Session().Logout();
            EXPECT_EQ((*alice)->Streams().BlockStreams().Count(), 0u);
            ASSERT_TRUE(PumpUntil([&] { return receiverCanceled; }, 20000)) << "the receiver hears the stop";
            EXPECT_FALSE((*bob)->Streams().BlockStreams().Find(r->Id));
        } else {
            (*bob)->Session().Logout();
            EXPECT_EQ((*bob)->Streams().BlockStreams().Count(), 0u);
            ASSERT_TRUE(PumpUntil([&] { return senderCanceled; }, 20000)) << "the sender hears the stop";
            EXPECT_FALSE((*alice)->Streams().BlockStreams().Find(s->Id));
            bob.reset();
            bob = chattest::Wired(*server, "bob", std::vector<std::string> { "alice" }, true);
            ASSERT_TRUE(bob->Ready()) << bob->Failure();
            (*bob)->Files().OnGettedSendFileRequest = [this](TTalvaneClient&, const TSendFileRequestInfo& i) { offers.push_back(i); };
        }
        EXPECT_TRUE(s->Ended());
        EXPECT_TRUE(r->Ended());
        EXPECT_FALSE(s->SendThreadRunning());
        EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "nothing is put in place for a stopped transfer";
    }
}

// The server drops the sender's link while the data flows over the direct box: nothing can
// be told any more, but the session's transfers are freed and their threads end.
TEST_F(FileSessionEnd, ALostServerLinkFreesTheTransfers)
{
    auto s = (*alice)->Files().SendFileRequest(false, "", "bob", src, 0);
    ASSERT_TRUE(s);
    ASSERT_TRUE(PumpUntil([&] { return !offers.empty(); }, 20000));
    const auto o = offers.back();
    auto r = (*bob)->Files().PtoPFiles().SendResponse(true, dir.Path(), o.Kind, o.LoginName, dir.File("got.bin"), o.FileKey, o.FileSize,
        o.TransmitterId, true);
    ASSERT_TRUE(r);
    r->StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return r->Transferred() > 0 || r->Ended(); }, 20000));
    ASSERT_FALSE(r->Ended());
    // And an offer not yet answered.
    dir.Write("small.txt", "a few words");
    auto other = (*alice)->Files().SendFileRequest(false, "", "bob", dir.File("small.txt"), 0);
    ASSERT_TRUE(other);
    alice->Link()->Drop();
    ASSERT_TRUE(PumpUntil([&] { return s->Ended() && other->Ended(); }, 20000));
    EXPECT_EQ((*alice)->Streams().BlockStreams().Find(s->Id), nullptr);
    EXPECT_EQ((*alice)->Streams().BlockStreams().Find(other->Id), nullptr);
    EXPECT_FALSE(s->SendThreadRunning());
}

} // namespace
