// Remote-control frames, region packing and the control hand-over, without a network; the
// screen thread of a talk on a private Xvfb, relayed by a stand-in server connection.
#include "core/talks/RemoteControlTransmitter.h"
#include "platform/ScreenBitmap.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/MainThread.h"
#include "tests/support/HeldCall.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

using namespace talvane;

namespace {

// Splits built bytes the way a receiver would: type byte, 16-bit little-endian length, then the
// body. The length counts the three header bytes too, so a login-only frame for "bob" states 3 + 1
// + 3 = 7. Fewer than three bytes make at() throw, while a wrong length only records a failure and
// the body is still cut.
TFrame ToFrame(const std::vector<uint8_t>& bytes)
{
    TFrame f;
    f.Type = bytes.at(0);
    const size_t len = size_t(bytes.at(1)) | size_t(bytes.at(2)) << 8;
    EXPECT_EQ(len, bytes.size());
    f.Body.assign(bytes.begin() + 3, bytes.end());
    return f;
}

TEST(RemoteControlFrames, SimpleAndAnswerFramesCarryTheLoginAndTheByte)
{
    for (uint8_t type : { 239, 237, 236, 228, 226, 231 }) {
        auto bytes = BuildRemoteControlFrame(type, "bob");
        EXPECT_EQ(bytes, (std::vector<uint8_t> { type, 7, 0, 3, 'b', 'o', 'b' }));
        auto b = ParseRemoteControl(ToFrame(bytes));
        EXPECT_EQ(b.Type, type);
        EXPECT_EQ(b.Login, "bob");
    }
    for (uint8_t type : { 238, 227, 225 })
        for (bool yes : { false, true }) {
            auto bytes = BuildRemoteControlAnswer(type, "al", yes);
            // The answer follows the login as the last byte, 0 or 1; the length is again 7, now as
            // 3 + 1 + 2 + 1.
            EXPECT_EQ(bytes, (std::vector<uint8_t> { type, 7, 0, 2, 'a', 'l', uint8_t(yes) }));
            EXPECT_EQ(ParseRemoteControl(ToFrame(bytes)).Yes, yes);
        }
}

TEST(RemoteControlFrames, BoxFramesRoundTrip)
{
    // Four different bytes with the top bit set, so a lost byte or a narrowed field would change
    // the value.
    auto c = ParseRemoteControl(ToFrame(BuildRemoteControlConnected("x", 0xA1B2C3D4)));
    EXPECT_EQ(c.BoxID, 0xA1B2C3D4u);
    auto bytes = BuildRemoteScreenSize("x", 1920, 1080, 32);
    // Header 3, login "x" with its length byte 2, then three 32-bit values.
    EXPECT_EQ(bytes.size(), 3u + 2 + 12);
    auto s = ParseRemoteControl(ToFrame(bytes));
    EXPECT_EQ(s.Width, 1920u);
    EXPECT_EQ(s.Height, 1080u);
    EXPECT_EQ(s.Bits, 32u);
    TRemoteRegionHeader h { 10, 20, 300, 40, 7 };
    EXPECT_EQ(ParseRemoteControl(ToFrame(BuildRemoteRegionHeader("x", h))).Region, h);
    std::vector<uint8_t> data(kRemoteBlockSize, 0x5A);
    auto blk = BuildRemoteRegionBlock("x", 3, data.data(), data.size());
    // The extra 2 bytes are the block number, between the login and the data.
    EXPECT_EQ(blk.size(), 3u + 2 + 2 + kRemoteBlockSize);
    auto bb = ParseRemoteControl(ToFrame(blk));
    EXPECT_EQ(bb.BlockNumber, 3);
    EXPECT_EQ(bb.BlockData, std::string(kRemoteBlockSize, 0x5A));
    platform::InputMessage m { 0x201, 1, platform::MakeMouseLParam(5, 6), 0 };
    auto in = BuildRemoteInput("x", m);
    EXPECT_EQ(in.size(), 3u + 2 + 1 + 16);
    // Bytes 0 to 2 are the header and 3 to 4 the login, so index 5 holds the length of the 16-byte
    // record behind it.
    EXPECT_EQ(in[5], 16);
    auto ib = ParseRemoteControl(ToFrame(in));
    EXPECT_EQ(ib.Input.message, 0x201u);
    EXPECT_EQ(ib.Input.lParam, m.lParam);
    // A negative coordinate has to come back with its sign.
    auto cp = ParseRemoteControl(ToFrame(BuildRemoteCursorPos("x", -4, 9)));
    EXPECT_EQ(cp.X, -4);
    EXPECT_EQ(cp.Y, 9);
}

TEST(RemoteControlFrames, ShortOrOversizedBodiesAreRefused)
{
    struct Case {
        uint8_t type;
        std::vector<uint8_t> body;
    };
    // In every row but the last the login is whole, one letter long, so the refusal has to come
    // from the fields after it. The last row announces five letters and holds one.
    const std::vector<Case> cases = {
        { 238, { 1, 'a' } },                       // no answer byte
        { 235, { 1, 'a', 1, 2 } },                 // short box ID
        { 234, { 1, 'a', 1, 0, 0, 0, 2, 0, 0, 0 } },
        { 233, { 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 232, { 1, 'a', 0 } },
        { 230, { 1, 'a', 8, 0, 1, 0, 0, 0, 0, 0, 0 } }, // record length below 16
        { 229, { 1, 'a', 0, 0, 0, 0 } },
        { 239, { 5, 'a' } },                       // login longer than the body
    };
    for (const auto& c : cases) {
        TFrame f { c.type, c.body };
        EXPECT_THROW(ParseRemoteControl(f), TProtocolError) << int(c.type);
    }
    // Starts as a valid login and block number; the resize then appends one data byte more than a
    // block may hold. BoxFramesRoundTrip covers the full block that is still accepted.
    TFrame big { 232, { 1, 'a', 0, 0 } };
    big.Body.resize(big.Body.size() + kRemoteBlockSize + 1);
    EXPECT_THROW(ParseRemoteControl(big), TProtocolError);
}

TEST(RemoteControlRegion, BlockCountsAtTheEdges)
{
    struct Case {
        size_t bytes;
        uint16_t blocks;
    };
    // The count rounds up: 4096 bytes still fit one block, and 4097 need a second.
    for (Case c : { Case { 1, 1 }, Case { 4095, 1 }, Case { 4096, 1 }, Case { 4097, 2 }, Case { 8192, 2 }, Case { 8193, 3 } })
        EXPECT_EQ(RemoteBlockCount(c.bytes), c.blocks) << c.bytes;
}

TEST(RemoteControlRegion, PackedBitmapInflatesByteIdenticalAndBadDataIsRefused)
{
    // A width of 37 is no multiple of four, so the bitmap's rows need padding, which must not show
    // up in the decoded pixels.
    const int w = 37, h = 11;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Each channel takes one of six steps from 0 to 255, at most 216 colours, so an 8-bit
            // palette can hold them exactly and the comparison with px can be strict. The fourth
            // byte stays 0 and is compared as well.
            p[0] = uint8_t(0x33 * (x % 6));
            p[1] = uint8_t(0x33 * (y % 6));
            p[2] = uint8_t(0x33 * ((x + y) % 6));
        }
    const auto bmp = platform::EncodeBmp8(px.data(), size_t(w) * 4, w, h);
    const auto packed = PackRemoteRegion(bmp);
    ASSERT_GT(packed.size(), 4u);
    // The packed data opens with the unpacked size as four little-endian bytes.
    EXPECT_EQ(packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24, int(bmp.size()));
    auto back = UnpackRemoteRegion(packed.data(), packed.size(), MaxRemoteRegionBytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bmp);
    auto decoded = platform::DecodeBmp(back->data(), back->size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, px);

    // Three bytes cannot even hold the size prefix.
    EXPECT_FALSE(UnpackRemoteRegion(packed.data(), 3, MaxRemoteRegionBytes()));
    EXPECT_FALSE(UnpackRemoteRegion(packed.data(), packed.size() - 5, MaxRemoteRegionBytes()));
    EXPECT_FALSE(UnpackRemoteRegion(packed.data(), packed.size(), bmp.size() - 1)); // over the bound
    auto lying = packed;
    lying[0] ^= 1; // stated size differs from the stream
    EXPECT_FALSE(UnpackRemoteRegion(lying.data(), lying.size(), MaxRemoteRegionBytes()));
}

TEST(RemoteControlHandOver, OnlyTheSharingUserGrantsControl)
{
    using E = TRemoteControlEvent;
    struct Case {
        bool sharer;
        bool allowed;
        E event;
        // In these rows the first flag is the allowed state afterwards, the second is set only for
        // local events that take effect, and the third is clear only where a grant is refused.
        TRemoteControlStep step;
    };
    const std::vector<Case> cases = {
        // The sharing side grants, declines, withdraws.
        { true, false, E::GrantLocal, { true, true, true } },
        { true, true, E::DeclineLocal, { false, true, true } },
        { true, true, E::CancelLocal, { false, true, true } },
        // A grant from the watcher is refused: nothing changes, nothing is reported.
        { true, false, E::PeerAllow, { false, false, false } },
        { true, true, E::PeerAllow, { true, false, false } },
        // The watcher may give control up.
        { true, true, E::PeerDeny, { false, false, true } },
        { true, true, E::PeerCancel, { false, false, true } },
        // The watcher cannot grant itself control.
        { false, false, E::GrantLocal, { false, false, false } },
        { false, true, E::DeclineLocal, { false, true, true } },
        { false, true, E::CancelLocal, { false, true, true } },
        // The watcher follows the sharing side.
        { false, false, E::PeerAllow, { true, false, true } },
        { false, true, E::PeerDeny, { false, false, true } },
        { false, true, E::PeerCancel, { false, false, true } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteControlTransition(c.sharer, c.allowed, c.event), c.step)
            << "sharer " << c.sharer << " allowed " << c.allowed << " event " << int(c.event);
}

// A talk ended while its screen thread is held inside its send (a slow server link) does not
// wait for the thread: the end returns while the send is still held, nothing follows the
// frame under way, and the pump joins the thread once the link lets it go.
TEST(RemoteControlScreenThread, AnEndedTalkDoesNotWaitForItsScreenThreadHeldInItsSend)
{
    if (!testsupport::XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    platform::SetMainThread();
    std::string error;
    auto xvfb = testsupport::XvfbServer::Start("320x240x24", {}, &error);
    ASSERT_TRUE(xvfb) << error;
    testsupport::THeldCall hold;
    TPtoPBoxHost boxHost;
    // Only sends from other threads are held; holding one made by the test's own thread would
    // block the test itself. The lambda refers to hold, which is declared before the boxes and the
    // registry and so is destroyed after them.
    boxHost.SendToServer = [&](uint8_t*, int) {
        if (!platform::IsMainThread()) hold.Hold();
    };
    TPtoPBoxList boxes(boxHost);
    auto registry = std::make_shared<TRemoteControlRegistry>(boxes, TTalkHost {}, TRemoteControlEvents {});
    // Set before the screen thread starts, so that it captures the private display.
    registry->Options.Display = xvfb->Display();
    auto talk = registry->Create("bob", true);
    ASSERT_TRUE(talk);
    talk->Box = boxes.CreateBox("bob", false, false);
    ASSERT_TRUE(talk->StartSendScreen()) << "no capture on " << xvfb->Display();
    // A reference of the test's own: Free empties talk->SendThread, and the thread is still
    // queried afterwards.
    std::shared_ptr<TSendScreenThread> thread = talk->SendThread;
    // Free must come only once the thread is inside the send; earlier, the test would not exercise
    // the held case.
    ASSERT_TRUE(hold.WaitHeld()) << "the screen's size never reached the box";

    registry->Free(talk);
    EXPECT_FALSE(hold.Outlived()) << "ending the talk waited for its screen thread";
    // Checked before LetGo, since the thread may end at any moment after it.
    EXPECT_FALSE(thread->Ended()) << "the thread cannot leave the send the test holds";
    EXPECT_FALSE(talk->SendThread);
    EXPECT_EQ(boxes.Count(), 0u);
    hold.LetGo();
    // The join happens while this thread pumps messages, so waiting without pumping would never
    // see the count reach zero.
    EXPECT_TRUE(sockettest::PumpUntil([&] { return thread->Ended() && platform::ThreadsAwaitingJoin() == 0; }))
        << "the screen thread never ended";
    // Read once the thread has ended, so no later send can change the count.
    EXPECT_EQ(hold.Calls(), 1) << "nothing follows the frame that was under way";
}

} // namespace
