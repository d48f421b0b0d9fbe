// A remote-assistance session between the chat windows of two real clients on the loopback
// server, through the clients' talks (real sockets, the server relaying), with a fake screen
// at the sharing side and a fake input sink where the viewer's input would be replayed: the
// invitation, the share, the viewer's picture of the screen and its changes, control refused
// until granted (the viewer's own gate and the sharer's refusal of a forged event), a click
// and a key replayed once granted, a revoke that stops the input, and the end that takes the
// viewer away.
#include "tests/support/ChatTestClient.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/conversation/support/ChatUiSupport.h"

#include "core/session/TalvaneClient.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/talks/TalvaneClientTalks.h"
#include "platform/FakeRemoteDesk.h"
#include "platform/IniFile.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/RemoteControlFrm.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// Two clients share one process and one server: a_ is user 10001, who shares, and b_ is user
// 10002, who watches. Events between them travel through the server, so the tests pump the event
// loop until the other side shows the effect, while effects on the acting side are mostly checked
// at once. Process-wide settings, namely the media parts, the current chat host and the info box
// hook, are shared by both sides.
class RemoteAssistanceTest : public ::testing::Test {
protected:
    // The order matters: media parts before the clients that use them, friendships before the
    // clients connect, and the fakes in the options before a test can start a session. A failed
    // ASSERT here skips the test body, but TearDown still runs, so it must cope with members that
    // were never set.
    void SetUp() override
    {
        chatui::App();
        // These clients talk: the media library's talks, with fakes for screen and input.
        savedParts_ = ClientMediaParts();
        SetClientMediaParts(MediaLibraryParts());
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        server_->Presence.MakeFriends("10001", "10002");
        a_ = chattest::Wired(*server_, "10001", std::vector<std::string> { "10002" }, true);
        b_ = chattest::Wired(*server_, "10002", std::vector<std::string> { "10001" }, true);
        ASSERT_TRUE(a_->Ready()) << a_->Failure();
        ASSERT_TRUE(b_->Ready()) << b_->Failure();
        // A screen of 64 by 48 pixels in one colour, which the viewer later reads as 0x336699. Its
        // small size puts the last pixel at (63, 47).
        screen_ = platform::FakeScreen::Make(64, 48, 0x33, 0x66, 0x99);
        input_ = platform::FakeInput::Make();
        // The viewer has a sink of its own, so a test can tell input replayed on the wrong side
        // from input replayed at the sharer.
        viewerInput_ = platform::FakeInput::Make();
        TRemoteControlOptions& sharing = RemoteControls((**a_).Talks()).Options;
        // The lambdas hold a shared pointer by value, so the fake lives as long as the options
        // that can still make sources from it.
        sharing.MakeScreen = [s = screen_] { return s->MakeSource(); };
        sharing.MakeInput = [i = input_] { return i->MakeSink(); };
        TRemoteControlOptions& watching = RemoteControls((**b_).Talks()).Options;
        watching.MakeScreen = [s = screen_] { return s->MakeSource(); };
        watching.MakeInput = [i = viewerInput_] { return i->MakeSink(); };
        hostB_ = std::make_unique<TStandaloneChatHost>(**b_);
        hostA_ = std::make_unique<TStandaloneChatHost>(**a_);
        // The text of each message box is collected instead of shown, so no test waits for
        // somebody to close a box.
        TTalkingForm::InfoBox() = [this](QWidget*, const std::string&, const std::string& text) { boxes_.push_back(text); };
    }
    // Goes down in reverse order of dependence: windows before the hosts they refer to, hosts
    // before their clients, clients before the server. The saved media parts come back last, when
    // none of this test's clients is left to use the others.
    void TearDown() override
    {
        CloseAllTalkingForms();
        hostA_.reset();
        hostB_.reset();
        a_.reset();
        b_.reset();
        server_.reset();
        SetClientMediaParts(savedParts_);
    }

    // Windows of both clients stand in the same list, so the host has to match as well as the
    // peer's name. Null means not open yet, which lets callers poll this inside PumpUntil.
    TTalkingForm* WindowOf(TStandaloneChatHost& host, const std::string& peer)
    {
        for (TTalkingForm* form : TalkingForms())
            if (&form->Host() == &host && form->LoginName() == peer)
                return form;
        return nullptr;
    }
    // The current host is set first because OpenTalkingForm takes only the peer's name, and both
    // clients live in this process. The check is an EXPECT since ASSERT cannot be used in a
    // function that returns a value; callers must test the result for null.
    TTalkingForm* Open(TStandaloneChatHost& host, const std::string& peer)
    {
        SetChatHost(&host);
        TTalkingForm* form = OpenTalkingForm(peer, true);
        EXPECT_TRUE(form && uitest::PumpUntil([&] { return form->IsViewReady(); }, 20000));
        return form;
    }
    // Reads the text the page really shows. A missing element gives "(none)" rather than an empty
    // string, so a failed search tells a missing block from an empty one.
    std::string Text(TTalkingForm& form, const std::string& id)
    {
        return chatui::Evaluate(*form.WebBrowser,
            "(function(){var e=document.getElementById('" + id + "');return e?e.innerText:'(none)';})()")
            .toString()
            .toStdString();
    }
    // Follows a link of the window's current mission, so "RCAccept" becomes "about:blankRCAccept_"
    // and the id. It needs a mission that is still open; a failed ASSERT leaves only this helper,
    // not the test that called it.
    void Click(TTalkingForm& form, const std::string& word)
    {
        ASSERT_TRUE(form.RemoteMission());
        form.ExecuteChatLink(QUrl(QString::fromStdString("about:blank" + word + "_" + form.RemoteMission()->MissionId())));
    }
    // A left click on the viewer's picture at (x, y) of the peer's screen.
    void ClickPicture(TRemoteControlForm& viewer, int x, int y)
    {
        QWidget* picture = viewer.imgRCScreen;
        const QPointF at(x, y);
        QMouseEvent press(QEvent::MouseButtonPress, at, picture->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &press);
        // At the release the left button is what changed but is no longer held, so the set of held
        // buttons is empty. sendEvent delivers directly, so the viewer has handled both events
        // when this returns.
        QMouseEvent release(QEvent::MouseButtonRelease, at, picture->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &release);
    }
    // An input event the viewer's window would never send: straight into its talk's box.
    void ForgeInput(int x, int y)
    {
        // Talks are kept under the peer's name, so the viewer's talk is found under the sharer's.
        TRemoteControlPtr talk = RemoteControls((**b_).Talks()).Find("10001");
        ASSERT_TRUE(talk && talk->Box);
        platform::InputMessage m;
        m.message = platform::kWmLButtonDown;
        m.lParam = platform::MakeMouseLParam(x, y);
        // Sending through the box passes by the viewer window and its check, which leaves the
        // sharer's own refusal as the only thing that can stop the event.
        talk->Box->SendData(BuildRemoteInput("10001", m));
    }
    // Looked up anew on each call, since the talk goes away with the session; the result may be
    // null.
    TRemoteControlPtr SharingTalk() { return RemoteControls((**a_).Talks()).Find("10002"); }

    TClientMediaParts savedParts_;
    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> a_, b_;
    std::unique_ptr<TStandaloneChatHost> hostA_, hostB_;
    std::shared_ptr<platform::FakeScreen> screen_;
    std::shared_ptr<platform::FakeInput> input_, viewerInput_;
    std::vector<std::string> boxes_;
};

} // namespace

// One session from invitation to disconnect, with input tried at each stage: before control,
// between acceptance and confirmation, when granted, and after the revoke. The steps build on each
// other, and the count of replayed messages runs on through the whole test.
TEST_F(RemoteAssistanceTest, ControlIsRefusedUntilGrantedAndARevokeStopsTheInput)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->spbRemoteControl->click();
    ASSERT_TRUE(a->RemoteMission() && a->RemoteMission()->IsOwner()) << (boxes_.empty() ? "" : boxes_.back());
    // Both ids are kept because RemoteMission() is null once the session ends, while the blocks
    // are still read by id at the end.
    const std::string ownerId = a->RemoteMission()->MissionId();
    a->spbRemoteControl->click();
    ASSERT_FALSE(boxes_.empty()) << "a second session from the same window is refused";
    EXPECT_EQ(boxes_.back(), a->Texts().StrPlaseEndTelematic);

    // The invitation opens the peer's window with its block.
    TTalkingForm* b = nullptr;
    // The window is opened by the arriving invitation and not by Open, so the lambda keeps looking
    // for it and stores it in b for the rest of the test.
    ASSERT_TRUE(uitest::PumpUntil([&] { return (b = WindowOf(*hostB_, "10001")) && b->RemoteMission(); }, 20000));
    // The block can be read only once the page is ready, and the window can exist before that.
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
    const std::string viewerId = b->RemoteMission()->MissionId();
    EXPECT_NE(Text(*b, "Action" + viewerId).find("邀请您开始远程协助"), std::string::npos) << Text(*b, "Action" + viewerId);

    Click(*b, "RCAccept");
    // The viewer's acceptance is not enough to share the screen: it only makes the RCSendAccept
    // link live at the sharer, who has to confirm.
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->RemoteMission() && a->RemoteMission()->LinkActs(TLinkWord::RCSendAccept); }, 20000))
        << "the sharer is asked to confirm";
    EXPECT_NE(Text(*a, "Action" + ownerId + "_Send").find("请再次确认"), std::string::npos);

    Click(*a, "RCSendAccept");
    // isVisibleTo asks whether the panel would show if the window did, so the check does not
    // depend on the window itself being on screen.
    EXPECT_TRUE(a->pnlRemoteControl->isVisibleTo(a));
    EXPECT_FALSE(a->pnlMyInfo->isVisibleTo(a));
    EXPECT_EQ(a->lblRCState->text().toStdString(), a->MissionTexts()["StrUnCommand"]);

    // The viewer opens docked in the peer's window and rebuilds the screen.
    TRemoteControlForm* viewer = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        // The viewer window appears only after the confirmation, so it is looked up on each round.
        // The bottom right pixel of the 64 by 48 screen must have the fill colour from SetUp.
        viewer = RemoteControlForm();
        return viewer && viewer->Screen().Pixel(63, 47) == 0x336699u;
    }, 20000)) << "the shared screen reached the viewer: " << [&] {
        // This lambda runs only when the wait has failed, and reports how far each side got: box,
        // send thread, regions sent, peer size and window. Each pointer is tested first because
        // any stage may be the one not reached.
        TRemoteControlPtr t = SharingTalk();
        TRemoteControlPtr w = RemoteControls((**b_).Talks()).Find("10001");
        return std::string("sharer ") + (t ? (t->Box ? "box " : "no box ") + std::string(t->SendThread ? "thread " : "no thread ")
                                                     + std::to_string(t->SendThread ? t->SendThread->RegionsSent() : 0)
                                                : "none")
            + "; viewer " + (w ? std::to_string(w->PeerWidth) + "x" + std::to_string(w->PeerHeight) : "none")
            + (RemoteControlForm() ? " window " + std::to_string(RemoteControlForm()->Screen().Width()) + " px "
                        + std::to_string(RemoteControlForm()->Screen().Pixel(63, 47))
                                   : " no window");
    }();
    EXPECT_EQ(viewer->TalkingForm(), b);
    EXPECT_EQ(viewer->parentWidget(), b->pnlRC);
    EXPECT_TRUE(b->pnlRC->isVisibleTo(b));
    EXPECT_FALSE(b->pnlUserInformation->isVisibleTo(b));
    EXPECT_EQ(viewer->Screen().Width(), 64);
    EXPECT_EQ(viewer->lblRCState->text().toStdString(), b->Texts().StrNotCommand);
    // The red square covers 10 to 14 in both directions, so the pixel at (12, 12) is its middle.
    screen_->Fill(10, 10, 5, 5, 0xFF, 0x00, 0x00);
    ASSERT_TRUE(uitest::PumpUntil([&] { return viewer->Screen().Pixel(12, 12) == 0xFF0000u; }, 20000)) << "a change follows";

    // No control yet: the viewer sends nothing, and the sharer replays nothing it is sent.
    ClickPicture(*viewer, 5, 6);
    ForgeInput(7, 8);
    // The rise of the drop counter proves that the forged event arrived. Without this wait an
    // empty replay list could just mean that it was still on its way.
    ASSERT_TRUE(uitest::PumpUntil([&] { return SharingTalk() && SharingTalk()->InputsDropped >= 1; }, 20000));
    EXPECT_TRUE(input_->Replayed().empty());

    // The sharer invites control, the viewer accepts, the sharer confirms.
    a->btSetControl->click();
    // Control takes the same three steps as the share: invited by the sharer, accepted by the
    // viewer, confirmed by the sharer. Each wait is for the stage at the side that acts next,
    // since its link works on that side's mission.
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->RemoteMission()->Control() == TRemoteControlStage::Invited; }, 20000));
    Click(*b, "RCControlAccept");
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->RemoteMission()->Control() == TRemoteControlStage::Confirming; }, 20000));
    ClickPicture(*viewer, 5, 6);   // accepted, not yet confirmed: still nothing
    Click(*a, "RCControlReAccept");
    // The sharer's label changes with the click, while the viewer learns of the grant only through
    // the server and has to be waited for.
    EXPECT_EQ(a->lblRCState->text().toStdString(), a->Texts().StrCommanding);
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->RemoteMission()->ControlGranted(); }, 20000));
    EXPECT_EQ(viewer->lblRCState->text().toStdString(), b->Texts().StrCommanding);

    ClickPicture(*viewer, 5, 6);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(viewer->imgRCScreen, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(viewer->imgRCScreen, &up);
    // The screen ends at column 63 and starts at row 0, so (500, -40) must arrive as (63, 0).
    ClickPicture(*viewer, 500, -40);   // outside the peer's screen: clamped
    // Two clicks of two messages each and a key pressed and released make six. The wait accepts
    // more, and the exact check after it then catches a surplus message, such as one from the
    // click made before the confirmation.
    ASSERT_TRUE(uitest::PumpUntil([&] { return input_->Replayed().size() >= 6; }, 20000));
    const std::vector<platform::InputMessage> got = input_->Replayed();
    ASSERT_EQ(got.size(), 6u);
    // Each row is message, wParam and lParam. Clicks carry their position in lParam and 0 in
    // wParam; the key carries its code, 0x41 for A, in wParam. The order must be the order of
    // sending.
    const uint32_t expected[][3] = {
        { platform::kWmLButtonDown, 0, platform::MakeMouseLParam(5, 6) },
        { platform::kWmLButtonUp, 0, platform::MakeMouseLParam(5, 6) },
        { platform::kWmKeyDown, 0x41, 0 },
        { platform::kWmKeyUp, 0x41, 0 },
        { platform::kWmLButtonDown, 0, platform::MakeMouseLParam(63, 0) },
        { platform::kWmLButtonUp, 0, platform::MakeMouseLParam(63, 0) },
    };
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].message, expected[i][0]) << i;
        EXPECT_EQ(got[i].wParam, expected[i][1]) << i;
        EXPECT_EQ(got[i].lParam, expected[i][2]) << i;
    }
    EXPECT_TRUE(viewerInput_->Replayed().empty()) << "the viewer's own side replays nothing";

    // The sharer takes control back: nothing more is replayed, not even a forged event.
    a->btReleaseControl->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !b->RemoteMission()->ControlGranted(); }, 20000));
    // At least one release is asked for, not an exact number.
    EXPECT_GE(input_->Releases(), 1) << "keys and buttons held are let go";
    EXPECT_EQ(viewer->lblRCState->text().toStdString(), b->Texts().StrNotCommand);
    // The counter already holds the event forged before the grant, so the next wait compares with
    // this value and not with zero. The talk is still there: the revoke ends control, not the
    // session.
    const uint64_t dropped = SharingTalk()->InputsDropped;
    ClickPicture(*viewer, 5, 6);
    ForgeInput(9, 9);
    ASSERT_TRUE(uitest::PumpUntil([&] { return SharingTalk()->InputsDropped > dropped; }, 20000));
    // Still the six messages from the granted period, checked only after the new forged event is
    // known to have been dropped.
    EXPECT_EQ(input_->Replayed().size(), 6u);

    // The viewer disconnects: both blocks end, the viewer goes, the window gets its size back.
    QPointer<TRemoteControlForm> gone(viewer);
    // Closing destroys the viewer window, so the raw pointer must not be used from here on. The
    // QPointer turns null by itself and shows when the window is gone.
    viewer->btClose->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !a->RemoteMission() && !b->RemoteMission() && !gone; }, 20000));
    EXPECT_NE(Text(*a, "Action" + ownerId).find("(已结束)"), std::string::npos) << Text(*a, "Action" + ownerId);
    EXPECT_NE(Text(*b, "Action" + viewerId).find("(已结束)"), std::string::npos) << Text(*b, "Action" + viewerId);
    EXPECT_FALSE(b->pnlRC->isVisibleTo(b));
    EXPECT_TRUE(b->pnlUserInformation->isVisibleTo(b));
    EXPECT_FALSE(a->pnlRemoteControl->isVisibleTo(a));
    EXPECT_TRUE(a->pnlMyInfo->isVisibleTo(a));
    EXPECT_EQ(a->GetMissionCount(), 0);
}

// The decline is sent from the viewer's window, which ends its block at once, while the sharer's
// end is waited for. Around it, links that fit neither the side nor the id must leave the mission
// and the talks as they are.
TEST_F(RemoteAssistanceTest, ADeclinedInvitationEndsBothBlocksAndStaleLinksDoNothing)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->spbRemoteControl->click();
    ASSERT_TRUE(a->RemoteMission());
    const std::string ownerId = a->RemoteMission()->MissionId();
    TTalkingForm* b = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (b = WindowOf(*hostB_, "10001")) && b->RemoteMission(); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
    const std::string viewerId = b->RemoteMission()->MissionId();
    // The viewer's side cannot share, and a link of another id does nothing.
    b->ExecuteChatLink(QUrl(QString::fromStdString("about:blankRCSendAccept_" + viewerId)));
    // RCDecline is a word this side may use, so only the wrong id keeps the link from ending the
    // mission.
    b->ExecuteChatLink(QUrl(QString::fromStdString("about:blankRCDecline_" + ownerId + "9")));
    EXPECT_TRUE(b->RemoteMission());
    Click(*b, "RCDecline");
    EXPECT_FALSE(b->RemoteMission());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !a->RemoteMission(); }, 20000));
    // The two blocks name the two sides of one refusal: "已被拒绝" for the one who was declined, "已拒绝"
    // for the one who declined.
    EXPECT_NE(Text(*a, "Action" + ownerId).find("(已被拒绝)"), std::string::npos) << Text(*a, "Action" + ownerId);
    EXPECT_NE(Text(*b, "Action" + viewerId).find("(已拒绝)"), std::string::npos) << Text(*b, "Action" + viewerId);
    EXPECT_TRUE(RemoteControls((**a_).Talks()).Talks().empty());
    EXPECT_TRUE(RemoteControls((**b_).Talks()).Talks().empty());
    // The link is written out because Click needs an open mission, and this one has just ended.
    b->ExecuteChatLink(QUrl(QString::fromStdString("about:blankRCAccept_" + viewerId)));
    EXPECT_TRUE(RemoteControls((**b_).Talks()).Talks().empty()) << "a stale link accepts nothing";
}

// Needs no clients, so it does not use the fixture: it reads the language file from the source
// tree.
TEST(RemoteControlFormTexts, EveryCaptionIsInTheLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    // Keys are looked up exactly as spelled, "btRelaseControl1" included, so a control renamed in
    // the file has to be renamed here too.
    for (const char* key : { "Caption", "btReleaseControl.Caption", "btClose.Caption", "btUP.Caption",
             "btFullScreen.Caption", "btCloseFullScreen.Caption", "btRelaseControl1.Caption", "btClose2.Caption" })
        EXPECT_FALSE(file.ReadString("TRemoteControlForm", key).empty()) << key;
    // The chat window has its own section. btReleaseControl and btClose occur in both, and a
    // caption in one section does not stand in for the other.
    for (const char* key : { "btSetControl.Caption", "btReleaseControl.Caption", "btClose.Caption" })
        EXPECT_FALSE(file.ReadString("TTalkingForm", key).empty()) << key;
}

// A third user, 10003, invites the viewer while the session with 10001 runs. The viewer's side
// must refuse without asking, and the running session must not notice.
TEST_F(RemoteAssistanceTest, ASecondInvitationWhileASessionRunsIsDeclinedAtOnce)
{
    server_->Presence.MakeFriends("10003", "10002");
    std::unique_ptr<testsupport::TClientUnderTest> c = chattest::Wired(*server_, "10003", std::vector<std::string> { "10002" }, true);
    ASSERT_TRUE(c->Ready()) << c->Failure();
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->spbRemoteControl->click();
    TTalkingForm* b = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (b = WindowOf(*hostB_, "10001")) && b->RemoteMission(); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
    Click(*b, "RCAccept");
    // The first session has to be accepted at the sharer before the third user invites, or the
    // test would not cover a session that runs.
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->RemoteMission() && a->RemoteMission()->Accepted(); }, 20000));

    (**c).Talks().RequestRemoteControl("10002");
    TTalkingForm* third = nullptr;
    // The window for the new peer opens although the invitation is refused, so the absence of a
    // mission can be checked on it.
    ASSERT_TRUE(uitest::PumpUntil([&] { return (third = WindowOf(*hostB_, "10003")) != nullptr; }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return RemoteControls((**c).Talks()).Talks().empty(); }, 20000))
        << "the inviter hears the refusal";
    EXPECT_FALSE(third->RemoteMission());
    // One talk is left in the viewer's list, the one with 10001; the refused invitation leaves no
    // entry behind.
    EXPECT_EQ(RemoteControls((**b_).Talks()).Talks().size(), 1u);
    ASSERT_TRUE(b->RemoteMission()) << "the running session goes on";
    EXPECT_TRUE(b->RemoteMission()->Accepted());
    // The third client is local to the test, so it goes before TearDown takes down the server it
    // is connected to. The windows are closed first, while all three clients still exist.
    CloseAllTalkingForms();
    c.reset();
}

// A viewer docked for a screen as wide as the desktop keeps the window on the desktop, the
// conversation at its least width; when the session ends the window takes its own size again.
TEST_F(RemoteAssistanceTest, TheDockedViewerKeepsTheWindowOnTheScreenAndTheWindowItsSizeAfterwards)
{
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(b);
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
    // Taken before the viewer docks, as the size the window must come back to.
    const QRect saved = b->geometry();
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    // The session is played by calling the window's handlers directly, so no sharer is needed and
    // the peer's screen can have any size, here that of the desktop.
    b->RemoteControlRequestReceived();
    ASSERT_TRUE(b->RemoteMission());
    b->RemoteControlScreenSizeReceived(desk.width(), desk.height());
    ASSERT_TRUE(RemoteControlForm());
    // The condition is never true, so this simply runs the event loop for half a second and lets
    // the layout and resizing settle; the result is not used.
    uitest::PumpUntil([] { return false; }, 500);
    EXPECT_LE(b->width(), desk.width()) << "the docked viewer widened the window past the screen";
    // The least width counts too: if it were above the desktop's, the window could not be made to
    // fit.
    EXPECT_LE(b->minimumWidth(), desk.width());
    // The viewer's panel may be squeezed to fit, but not below 120 pixels.
    EXPECT_GE(b->pnlRC->width(), 120);

    b->RemoteControlStopped(true);
    uitest::PumpUntil([] { return false; }, 500);
    EXPECT_FALSE(RemoteControlForm());
    // Only the size is compared, not the place on the desktop.
    EXPECT_EQ(b->size(), saved.size()) << "the window kept the viewer's width";
    CloseAllTalkingForms();
}

