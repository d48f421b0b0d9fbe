// Remote-assistance missions without a window: the blocks of both sides with their links, the
// share confirmation, the control hand-over and the ways a session ends; which links still act
// in each state; the peer's screen rebuilt from its regions; which of the viewer's events may
// travel and where they land; and where the viewer sits.
#include "ui/conversation/logic/RemoteMissions.h"

#include "tests/ui/conversation/support/MissionViewRecorder.h"

#include "core/common/TalvaneTypes.h"

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::conversation;

namespace {

using missiontest::RecordingView;

// The %s are filled by position. In StrInvitedHandWait the first takes the peer's name, the second
// opens the link up to its title, the third closes that opening tag and the fourth closes the
// link. StrHandStarted has no place for a name, so the block puts the name in front of it. Moving
// or dropping a %s changes the blocks expected in the tests below.
TMissionTexts RemoteTexts()
{
    TMissionTexts t;
    // The status of a withdrawn invitation comes from this field and not from the Share pairs; the
    // table of session ends expects it as the mark on the main span.
    t.StrCancel = "已取消";
    t.Share = {
        { "StrInvitedHandWait", "您已邀请 %s 开始远程协助，请等待回应或 %s取消远程协助邀请%s取消%s该邀请。" },
        { "StrHandStarted", "邀请您开始远程协助，您可以选择 %s接受远程协助邀请%s接受%s或%s拒绝远程协助邀请%s拒绝%s该邀请。" },
        { "StrInProcessOfHand", "正在与 %s 进行远程协助 %s 结束远程协助 %s 结束" },
        { "StrAcceptHand", "接受了您的远程协助邀请。" },
        { "StrAcceptedHandConfirm", "已接受您的远程协助邀请，请再次确认 %s接受远程协助%s接受%s 或%s拒绝远程协助%s拒绝%s该邀请。" },
        { "StrLookYouDesktop", "正在查看您的桌面" },
        { "StrRefuseAcceptHand", "拒绝了您的远程协助邀请" },
        { "StrEndHand", "结束了本次远程协助" },
        { "StrCancelAcceptHand", "取消了对您远程协助邀请" },
        { "StrYouAcceptCommandPlaseWait", "您已邀请 %s 对您进行控制，请等待回应或 %s取消控制邀请%s取消%s该邀请。" },
        { "StrInviteYouCommand", "邀请您进行控制，您可以选择 %s接受控制%s接受%s 或%s拒绝控制%s拒绝%s该邀请。" },
        { "StrAcceptedConfirm", "已接受您的控制邀请，请再次确认 %s接受控制%s接受%s 或%s拒绝控制%s拒绝%s控制。" },
        { "StrAcceptedHandWaitConfirm", "已接受控制邀请，请等待对方确认" },
        { "StrRefuseYouAcceptCommand", "拒绝了您的控制邀请" },
        { "StrAcceptedHand", "控制已接受" },
        { "StrCancelCommand", "控制已取消" },
        { "StrCancelCommandOrRelease", "控制已取消或已释放" },
        { "StrEnd", "已结束" },
        { "StrRefuse", "已拒绝" },
        { "StrRefuseAfterwards", "已被拒绝" },
    };
    return t;
}

// Holds what a mission is built on: the recorder, the texts and the tick. The tick lambda captures
// this, so the fixture must outlive its missions and must not be moved; the tests declare it
// before the mission, which is then destroyed first.
struct RemoteFixture {
    RecordingView view;
    TMissionTexts texts = RemoteTexts();
    // The lambda in Make increments before it returns, so the first value handed out is 501. The
    // control block test relies on that number in a span id.
    uint64_t tick = 500;
    std::unique_ptr<TRemoteMission> Make(bool owner, const std::string& name = "李娜")
    {
        // The id "7" comes back as the suffix of link words and in the span and image ids, as in
        // RCCancel_7, Action7 and Image_7. The path is put before the picture names.
        return std::make_unique<TRemoteMission>("7", owner, name, view, texts, "/p/Images/", [this] { return ++tick; });
    }
    bool Has(const std::string& html, const std::string& part) const { return html.find(part) != std::string::npos; }
};

} // namespace

TEST(RemoteMissions, InvitationBlocksCarryTheLinksOfTheirSide)
{
    RemoteFixture f;
    // A name with markup in it: the block must show it escaped, or a peer could put its own tags
    // into the conversation page.
    auto owner = f.Make(true, "<b>x</b>");
    // Building the mission has already appended its invitation block, so no Show call is needed
    // first. The text is copied because the viewer made below writes to the same recorder.
    const std::string own = f.view.LastAppend();
    EXPECT_TRUE(f.Has(own, "about:blankRCCancel_7\" title=\"取消远程协助邀请\">取消</a> 该邀请。")) << own;
    EXPECT_TRUE(f.Has(own, "您已邀请 &lt;b&gt;x&lt;/b&gt; 开始远程协助")) << own;
    EXPECT_TRUE(f.Has(own, "/p/Images/RemoteControl.png")) << own;
    EXPECT_TRUE(f.Has(own, "align=\"absmiddle\""));
    // The owner may only withdraw, the viewer may only accept or decline, so neither block may
    // hold a link of the other side.
    EXPECT_FALSE(f.Has(own, "RCAccept"));
    auto viewer = f.Make(false);
    const std::string in = f.view.LastAppend();
    EXPECT_TRUE(f.Has(in, "李娜 邀请您开始远程协助")) << in;
    EXPECT_TRUE(f.Has(in, "about:blankRCAccept_7\" title=\"接受远程协助邀请\">接受</a> ")) << in;
    EXPECT_TRUE(f.Has(in, "about:blankRCDecline_7")) << in;
    EXPECT_FALSE(f.Has(in, "RCCancel"));
    // Neither invitation block asks for attention; the first request in these tests comes with the
    // notice of an acceptance.
    EXPECT_EQ(f.view.attention, 0);
}

TEST(RemoteMissions, TheOwnersSessionFromAcceptanceToSharing)
{
    RemoteFixture f;
    auto m = f.Make(true);
    m->ShowAccepted();
    // Acceptance rewrites the main span in place, so its new text is read by id, while the notice
    // is a separate block at the end.
    const std::string session = f.view.Html("Action7");
    EXPECT_TRUE(f.Has(session, "正在与 李娜 进行远程协助 ... <a href=\"about:blankRCStop_7\" title=\" 结束远程协助 \"> 结束</a> ."))
        << session;
    // The shipped text's own full stop, then the notice's.
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "李娜 接受了您的远程协助邀请。.")) << f.view.LastAppend();
    EXPECT_EQ(f.view.attention, 1);

    // The confirmation has its own image and span, with the suffix _Send, so it can later be
    // marked or stripped of its links apart from the main block Action7.
    m->ShowShareConfirmation();
    const std::string share = f.view.LastAppend();
    EXPECT_TRUE(f.Has(share, "id=\"Image_7_Send\"")) << share;
    EXPECT_TRUE(f.Has(share, "<span id=\"Action7_Send\">李娜已接受您的远程协助邀请")) << share;
    EXPECT_TRUE(f.Has(share, "RCSendAccept_7") && f.Has(share, "RCSendDecline_7")) << share;
    EXPECT_TRUE(m->LinkActs(TLinkWord::RCSendAccept));
    // The count is compared because the last block would look the same whether or not a second
    // confirmation had been added.
    const int appends = f.view.Appends();
    m->ShowShareConfirmation();
    EXPECT_EQ(f.view.Appends(), appends) << "one confirmation block a session";

    m->ShowSharing();
    EXPECT_EQ(m->State(), TRemoteMission::TState::Sharing);
    // The recorder files calls by kind and element id. A "keep" call leaves the span's text
    // standing and carries the note to add, here none; a refused control invitation gets one in
    // brackets.
    EXPECT_EQ(f.view.Last("keep", "Action7_Send"), "") << "the confirmation keeps its text, loses its links";
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "李娜 正在查看您的桌面.")) << f.view.LastAppend();
    EXPECT_FALSE(m->LinkActs(TLinkWord::RCSendAccept)) << "a shared screen is not shared twice";
    // Sharing uses up the confirmation links but not the stop link, which must act as long as the
    // session runs.
    EXPECT_TRUE(m->LinkActs(TLinkWord::RCStop));
}

TEST(RemoteMissions, TheViewerSeesNoShareConfirmationAndNoNoticeWhenViewing)
{
    RemoteFixture f;
    auto m = f.Make(false);
    // Taken after Make, whose invitation block is already counted, so just the two calls below are
    // measured.
    const int appends = f.view.Appends();
    m->ShowShareConfirmation();
    m->ShowViewing();
    EXPECT_EQ(f.view.Appends(), appends);
    EXPECT_EQ(f.view.attention, 0);
    // ShowViewing alone takes the viewer from invited to accepted, with no ShowAccepted before it,
    // and it also puts the stop link into the main span.
    EXPECT_TRUE(m->Accepted());
    EXPECT_TRUE(f.Has(f.view.Html("Action7"), "RCStop_7"));
}

TEST(RemoteMissions, EveryWayASessionEndsOnBothSides)
{
    // A notice is expected just where the peer acted: it declined, withdrew or ended the session.
    // What the own side did shows as a status alone. The closed picture belongs to sessions that
    // ended before they were accepted.
    const struct {
        const char* name;
        bool owner, accepted;
        // Each row brings its own closing call, so one loop can run different methods with
        // different arguments. CloseForNewInvitation picks its status itself: declined for an
        // invited viewer, cancelled for an invited owner, ended for a running session.
        std::function<void(TRemoteMission&)> end;
        const char* status;        // what the main span is marked with
        const char* notice;        // "" : none
        bool closedIcon;
    } cases[] = {
        { "owner declined", true, false, [](TRemoteMission& m) { m.ShowDeclined(); }, "已被拒绝", "李娜 拒绝了您的远程协助邀请.", true },
        { "viewer declined", false, false, [](TRemoteMission& m) { m.ShowDeclined(); }, "已拒绝", "", true },
        { "owner withdrew", true, false, [](TRemoteMission& m) { m.ShowCancelled(); }, "已取消", "", true },
        { "viewer sees a withdrawal", false, false, [](TRemoteMission& m) { m.ShowCancelled(); }, "已取消",
            "李娜 取消了对您远程协助邀请.", true },
        { "ended by self", true, true, [](TRemoteMission& m) { m.ShowEnded(true); }, "已结束", "", false },
        { "ended by the peer", false, true, [](TRemoteMission& m) { m.ShowEnded(false); }, "已结束",
            "李娜 结束了本次远程协助.", false },
        { "replaced while invited (viewer)", false, false, [](TRemoteMission& m) { m.CloseForNewInvitation(); }, "已拒绝", "", true },
        { "replaced while invited (owner)", true, false, [](TRemoteMission& m) { m.CloseForNewInvitation(); }, "已取消", "", true },
        { "replaced while running", false, true, [](TRemoteMission& m) { m.CloseForNewInvitation(); }, "已结束", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each row, so a status or picture left by one ending cannot satisfy
        // the check of the next.
        RemoteFixture f;
        auto m = f.Make(c.owner);
        if (c.accepted)
            m->ShowAccepted();
        const int appends = f.view.Appends();
        c.end(*m);
        EXPECT_TRUE(m->Ended());
        EXPECT_EQ(f.view.Last("end", "Action7"), c.status);
        // Whether a notice came is judged by the number of blocks. With no notice, LastAppend
        // would still return an older block.
        const bool noticed = f.view.Appends() > appends;
        EXPECT_EQ(noticed, std::string(c.notice) != "");
        if (noticed) {
            EXPECT_TRUE(f.Has(f.view.LastAppend(), c.notice)) << f.view.LastAppend();
        }
        EXPECT_EQ(f.view.Last("picture", "Image_7").find("RemoteControlClose.png") != std::string::npos, c.closedIcon);
        // Nothing acts any more, and a second end shows nothing.
        for (TLinkWord w : { TLinkWord::RCCancel, TLinkWord::RCAccept, TLinkWord::RCDecline, TLinkWord::RCStop,
                 TLinkWord::RCSendAccept, TLinkWord::RCControlAccept, TLinkWord::RCControlReAccept })
            EXPECT_FALSE(m->LinkActs(w));
        // Counts every recorded call, not just appended blocks, so a late end that merely marks a
        // span again or changes a picture is caught too.
        const size_t calls = f.view.calls.size();
        m->ShowEnded(false);
        m->ShowDeclined();
        EXPECT_EQ(f.view.calls.size(), calls);
    }
}

TEST(RemoteMissions, AShareRefusedMarksBothBlocksAndTheStopMarksThemEnded)
{
    RemoteFixture f;
    auto m = f.Make(true);
    m->ShowAccepted();
    m->ShowShareConfirmation();
    // Refusing to share is not an end in itself: both spans get the refused status and the mission
    // stays open. Had it ended here, the ShowEnded below would be ignored, as a second end is, and
    // the spans would stay at refused.
    m->ShowShareDeclined();
    EXPECT_EQ(f.view.Last("end", "Action7"), "已拒绝");
    EXPECT_EQ(f.view.Last("end", "Action7_Send"), "已拒绝");
    EXPECT_NE(f.view.Last("picture", "Image_7_Send").find("RemoteControlClose.png"), std::string::npos);
    EXPECT_FALSE(m->Ended()) << "the stop that follows ends it";
    m->ShowEnded(true);
    EXPECT_EQ(f.view.Last("end", "Action7"), "已结束");
    EXPECT_EQ(f.view.Last("end", "Action7_Send"), "已结束");
}

TEST(RemoteMissions, ControlHandOverOnBothSides)
{
    // Each step: what the window's entry point calls, then the stage and the links that act.
    enum Op { Invite, AnswerYes, AnswerNo, ConfirmYes, ConfirmNo, Cancel };
    // The owner invites, the viewer answers, the owner confirms. Both sides run through the same
    // stages, but the links differ: after Invite and AnswerYes the owner has two links to confirm
    // with, while the viewer has none and waits.
    const struct {
        const char* name;
        bool owner;
        std::vector<Op> ops;
        TRemoteControlStage stage;
        std::vector<TLinkWord> acting;
    } cases[] = {
        { "owner invites", true, { Invite }, TRemoteControlStage::Invited, { TLinkWord::RCControlCancel } },
        { "viewer is invited", false, { Invite }, TRemoteControlStage::Invited,
            { TLinkWord::RCControlAccept, TLinkWord::RCControlDecline } },
        { "owner must confirm", true, { Invite, AnswerYes }, TRemoteControlStage::Confirming,
            { TLinkWord::RCControlReAccept, TLinkWord::RCControlReDecline } },
        { "viewer waits", false, { Invite, AnswerYes }, TRemoteControlStage::Confirming, {} },
        { "granted to the viewer", false, { Invite, AnswerYes, ConfirmYes }, TRemoteControlStage::Granted, {} },
        { "granted by the owner", true, { Invite, AnswerYes, ConfirmYes }, TRemoteControlStage::Granted, {} },
        { "refused at confirmation", false, { Invite, AnswerYes, ConfirmNo }, TRemoteControlStage::None, {} },
        { "declined by the viewer", true, { Invite, AnswerNo }, TRemoteControlStage::None, {} },
        { "released after a grant", false, { Invite, AnswerYes, ConfirmYes, Cancel }, TRemoteControlStage::None, {} },
        { "invited again after release", true, { Invite, AnswerYes, ConfirmYes, Cancel, Invite },
            TRemoteControlStage::Invited, { TLinkWord::RCControlCancel } },
    };
    // All five control links are tried in each row, so a link left acting from an earlier stage
    // fails the test as surely as a missing one.
    const TLinkWord all[] = { TLinkWord::RCControlCancel, TLinkWord::RCControlAccept, TLinkWord::RCControlDecline,
        TLinkWord::RCControlReAccept, TLinkWord::RCControlReDecline };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteFixture f;
        auto m = f.Make(c.owner);
        // Control is handed over inside a running session, so each row accepts the session before
        // its steps.
        m->ShowAccepted();
        for (Op op : c.ops) {
            switch (op) {
            // The same entry point serves both sides. On the owner's mission it shows an
            // invitation that can be cancelled, on the viewer's one that can be accepted or
            // declined.
            case Invite: m->ShowControlInvitation(); break;
            case AnswerYes: m->ShowControlAnswer(true); break;
            case AnswerNo: m->ShowControlAnswer(false); break;
            case ConfirmYes: m->ShowControlConfirmation(true); break;
            case ConfirmNo: m->ShowControlConfirmation(false); break;
            // Cancel also stands for releasing control after a grant. It leads back to None, from
            // where a new invitation may start, as the last row shows.
            case Cancel: m->ShowControlCancelled(); break;
            }
        }
        EXPECT_EQ(m->Control(), c.stage);
        EXPECT_EQ(m->ControlGranted(), c.stage == TRemoteControlStage::Granted);
        for (TLinkWord w : all) {
            // An empty list finds nothing, so for the stages None and Granted each of the five
            // links is expected not to act.
            const bool expected = std::find(c.acting.begin(), c.acting.end(), w) != c.acting.end();
            EXPECT_EQ(m->LinkActs(w), expected) << LinkWordText(w);
        }
    }
}

TEST(RemoteMissions, ControlBlocksAndTheirTexts)
{
    RemoteFixture f;
    auto owner = f.Make(true);
    owner->ShowAccepted();
    owner->ShowControlInvitation();
    // Copied before the second invitation, because the mission then gives the id of the newer
    // span. The tick in the id keeps the two apart; with equal ids the older text could not be
    // replaced alone.
    const std::string first = owner->ControlActionId();
    EXPECT_EQ(first, "Action7_Control_501");
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "<span id=\"Action7_Control_501\">您已邀请 李娜 对您进行控制")) << f.view.LastAppend();
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "id=\"Image_7_Control\""));
    // A new invitation: the older span says control was cancelled.
    owner->ShowControlInvitation();
    EXPECT_EQ(f.view.Html(first), "控制已取消");
    const std::string second = owner->ControlActionId();
    EXPECT_NE(second, first);
    // The answer strips the links from the invitation and appends a new block with the confirming
    // links, so the owner cannot cancel and confirm at once.
    owner->ShowControlAnswer(true);
    EXPECT_EQ(f.view.Last("keep", second), "");
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "李娜 已接受您的控制邀请")) << f.view.LastAppend();
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "RCControlReAccept_7"));
    owner->ShowControlConfirmation(true);
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "控制已接受.")) << f.view.LastAppend();
    EXPECT_FALSE(f.Has(f.view.LastAppend(), "李娜")) << "no name in a confirmation";
    // Remembered so that the check measures the cancellation by itself; the earlier steps may have
    // raised the count as well.
    const int attention = f.view.attention;
    owner->ShowControlCancelled();
    EXPECT_EQ(f.view.Html(owner->ControlActionId()), "控制已取消");
    EXPECT_TRUE(f.Has(f.view.LastAppend(), "控制已取消或已释放.")) << f.view.LastAppend();
    EXPECT_EQ(f.view.attention, attention + 1);
    owner->ShowEnded(true);
    // Ending the session marks the latest control span too, even after control was already
    // cancelled.
    EXPECT_EQ(f.view.Last("end", owner->ControlActionId()), "已结束");

    RemoteFixture g;
    auto viewer = g.Make(false);
    // Viewing is enough for a control invitation to be shown; ShowAccepted is not needed on this
    // side.
    viewer->ShowViewing();
    viewer->ShowControlInvitation();
    EXPECT_TRUE(g.Has(g.view.LastAppend(), ">李娜邀请您进行控制")) << g.view.LastAppend();
    viewer->ShowControlAnswer(false);
    // The viewer refused by itself and reads "refused"; the owner, further down, reads "was
    // refused". The two come from StrRefuse and StrRefuseAfterwards, each put in brackets.
    EXPECT_EQ(g.view.Last("keep", viewer->ControlActionId()), "(已拒绝)");
    // A refused invitation does not block the next one, which can be accepted as usual.
    viewer->ShowControlInvitation();
    viewer->ShowControlAnswer(true);
    EXPECT_TRUE(g.Has(g.view.LastAppend(), "RemoteControlWait.png")) << g.view.LastAppend();
    EXPECT_TRUE(g.Has(g.view.LastAppend(), "已接受控制邀请，请等待对方确认.")) << g.view.LastAppend();

    RemoteFixture h;
    auto refused = h.Make(true);
    refused->ShowAccepted();
    refused->ShowControlInvitation();
    refused->ShowControlAnswer(false);
    EXPECT_EQ(h.view.Last("keep", refused->ControlActionId()), "(已被拒绝)");
    EXPECT_TRUE(h.Has(h.view.LastAppend(), "#990000") && h.Has(h.view.LastAppend(), "李娜 拒绝了您的控制邀请."));
}

TEST(RemoteMissions, LinksOfTheSessionBySideAndState)
{
    // Both missions share one recorder and the id 7. That does no harm here, as the checks ask
    // LinkActs of each mission and do not read the view.
    RemoteFixture f;
    auto owner = f.Make(true);
    auto viewer = f.Make(false);
    const struct {
        TRemoteMission* m;
        TLinkWord word;
        bool acts;
    } invited[] = {
        { owner.get(), TLinkWord::RCCancel, true },
        { owner.get(), TLinkWord::RCAccept, false },     // only the invited side accepts
        { owner.get(), TLinkWord::RCStop, false },
        { owner.get(), TLinkWord::RCSendAccept, false }, // before the session connected
        { viewer.get(), TLinkWord::RCAccept, true },
        { viewer.get(), TLinkWord::RCDecline, true },
        { viewer.get(), TLinkWord::RCCancel, false },
        { viewer.get(), TLinkWord::RCControlAccept, false },   // no control invitation yet
        { viewer.get(), TLinkWord::None, false },
        { viewer.get(), TLinkWord::TFAccept, false },
    };
    for (const auto& c : invited)
        EXPECT_EQ(c.m->LinkActs(c.word), c.acts) << LinkWordText(c.word) << (c.m == owner.get() ? " owner" : " viewer");
    // Accepting swaps the set of links: RCAccept stops acting and RCStop starts.
    viewer->ShowAccepted();
    EXPECT_FALSE(viewer->LinkActs(TLinkWord::RCAccept)) << "accepted once";
    EXPECT_TRUE(viewer->LinkActs(TLinkWord::RCStop));
    EXPECT_FALSE(viewer->LinkActs(TLinkWord::RCSendAccept)) << "the viewer shares nothing";
}

TEST(RemoteScreen, SizesAndRegions)
{
    // One screen goes through all the sizes, so the order of the rows matters: the last accepted
    // one, 4 by 3, is the screen the regions below are drawn on. Each side must lie between 1 and
    // 8192.
    TRemoteScreen s;
    const struct {
        int w, h;
        bool ok;
    } sizes[] = { { 0, 10, false }, { 10, -1, false }, { 8193, 10, false }, { 10, 8193, false }, { 8192, 1, true },
        { 4, 3, true } };
    for (const auto& c : sizes)
        EXPECT_EQ(s.Resize(c.w, c.h), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(s.Width(), 4);
    EXPECT_EQ(s.Height(), 3);

    // Fills every byte with one value, so a 32-bit picture of 0x10 reads back as the pixel
    // 0x101010; Pixel leaves out the fourth byte.
    auto bitmap = [](int w, int h, TBitmap::TPixelFormat format, uint8_t value, int extraStride = 0) {
        TBitmap b;
        b.Width = w;
        b.Height = h;
        b.PixelFormat = format;
        const int bytes = format == TBitmap::pf32bit ? 4 : format == TBitmap::pf24bit ? 3 : 1;
        // The stride may be longer than the pixels need. For the padded row it is 2 * 4 + 8 = 16
        // bytes, so rows must be stepped by Stride and not by width.
        b.Stride = w * bytes + extraStride;
        b.Pixels.assign(size_t(b.Stride) * h, value);
        return b;
    };
    // The regions are applied in this order to the same screen and later ones paint over earlier
    // ones. The 5 by 5 picture at 3, 2 reaches the 4 by 3 screen with a single pixel, which
    // replaces the 0x20 of the corner. The short buffer has 12 bytes where 2 * 2 * 4 = 16 are
    // needed.
    const struct {
        const char* name;
        int left, top, w, h;
        TBitmap picture;
        bool applied;
    } regions[] = {
        { "whole, 32 bits", 0, 0, 4, 3, bitmap(4, 3, TBitmap::pf32bit, 0x10), true },
        { "corner, 24 bits", 2, 1, 2, 2, bitmap(2, 2, TBitmap::pf24bit, 0x20), true },
        { "padded rows", 0, 2, 2, 1, bitmap(2, 1, TBitmap::pf32bit, 0x30, 8), true },
        { "reaching out: the inside part", 3, 2, 5, 5, bitmap(5, 5, TBitmap::pf32bit, 0x40), true },
        { "wholly outside", 4, 0, 1, 1, bitmap(1, 1, TBitmap::pf32bit, 0x50), false },
        { "negative and outside", -3, -3, 2, 2, bitmap(2, 2, TBitmap::pf32bit, 0x50), false },
        { "sizes disagree", 0, 0, 3, 3, bitmap(2, 3, TBitmap::pf32bit, 0x50), false },
        { "8 bits", 0, 0, 2, 2, bitmap(2, 2, TBitmap::pf8bit, 0x50), false },
        { "short buffer", 0, 0, 2, 2, [&] { auto b = bitmap(2, 2, TBitmap::pf32bit, 0x50); b.Pixels.resize(12); return b; }(), false },
    };
    for (const auto& r : regions)
        EXPECT_EQ(s.Apply(r.left, r.top, r.w, r.h, r.picture), r.applied) << r.name;
    EXPECT_EQ(s.Pixel(0, 0), 0x101010u);
    EXPECT_EQ(s.Pixel(2, 1), 0x202020u);
    EXPECT_EQ(s.Pixel(1, 2), 0x303030u);
    EXPECT_EQ(s.Pixel(3, 2), 0x404040u);
    EXPECT_EQ(s.Pixel(0, 1), 0x101010u) << "untouched by the failed regions";
    // The byte index is (row 1 * 4 + column 2) * 4 + 3 = 27, the fourth byte of a pixel that came
    // from the 24-bit corner. The buffer holds four bytes a pixel whatever the format of the
    // picture was.
    EXPECT_EQ(s.Pixels()[(size_t(1) * 4 + 2) * 4 + 3], 0) << "24-bit pixels get a zero fourth byte";

    // A larger screen keeps what fits.
    ASSERT_TRUE(s.Resize(6, 4));
    EXPECT_EQ(s.Pixel(0, 0), 0x101010u);
    // This pixel lies beyond the old 4 by 3 in both directions: ground newly gained by a resize
    // starts white.
    EXPECT_EQ(s.Pixel(5, 3), 0xFFFFFFu);
    TRemoteScreen empty;
    EXPECT_FALSE(empty.Apply(0, 0, 1, 1, bitmap(1, 1, TBitmap::pf32bit, 1))) << "no size yet";
}

TEST(ViewerInput, OnlyGrantedEventsOfTheEightTravelClampedToThePeersScreen)
{
    using platform::InputMessage;
    // Mouse events carry their position in lParam and leave wParam 0, key events the other way
    // round. On a 100 by 80 screen the last valid point is 99, 79, so 500, 900 lands there. In
    // rows without a message the last two values are not looked at.
    const struct {
        const char* name;
        TViewerInput in;
        bool granted;
        int w, h;
        std::optional<uint32_t> message;
        uint32_t lParam, wParam;
    } cases[] = {
        { "not granted", { TViewerInputKind::LeftDown, 5, 5, 0 }, false, 100, 80, std::nullopt, 0, 0 },
        { "no screen yet", { TViewerInputKind::LeftDown, 5, 5, 0 }, true, 0, 0, std::nullopt, 0, 0 },
        { "move", { TViewerInputKind::Move, 5, 7, 0 }, true, 100, 80, platform::kWmMouseMove, platform::MakeMouseLParam(5, 7), 0 },
        { "left down", { TViewerInputKind::LeftDown, 1, 2, 0 }, true, 100, 80, platform::kWmLButtonDown, platform::MakeMouseLParam(1, 2), 0 },
        { "left up", { TViewerInputKind::LeftUp, 1, 2, 0 }, true, 100, 80, platform::kWmLButtonUp, platform::MakeMouseLParam(1, 2), 0 },
        { "double click", { TViewerInputKind::LeftDoubleClick, 1, 2, 0 }, true, 100, 80, platform::kWmLButtonDblClk, platform::MakeMouseLParam(1, 2), 0 },
        { "right down", { TViewerInputKind::RightDown, 1, 2, 0 }, true, 100, 80, platform::kWmRButtonDown, platform::MakeMouseLParam(1, 2), 0 },
        { "right up", { TViewerInputKind::RightUp, 1, 2, 0 }, true, 100, 80, platform::kWmRButtonUp, platform::MakeMouseLParam(1, 2), 0 },
        { "clamped high", { TViewerInputKind::Move, 500, 900, 0 }, true, 100, 80, platform::kWmMouseMove, platform::MakeMouseLParam(99, 79), 0 },
        { "clamped low", { TViewerInputKind::Move, -20, -1, 0 }, true, 100, 80, platform::kWmMouseMove, platform::MakeMouseLParam(0, 0), 0 },
        { "key down", { TViewerInputKind::KeyDown, 0, 0, 0x41 }, true, 100, 80, platform::kWmKeyDown, 0, 0x41 },
        { "key up", { TViewerInputKind::KeyUp, 0, 0, 0x0D }, true, 100, 80, platform::kWmKeyUp, 0, 0x0D },
        { "a key without a code", { TViewerInputKind::KeyDown, 0, 0, 0 }, true, 100, 80, std::nullopt, 0, 0 },
        { "anything else", { TViewerInputKind::Other, 1, 1, 0 }, true, 100, 80, std::nullopt, 0, 0 },
    };
    for (const auto& c : cases) {
        const std::optional<InputMessage> m = ViewerInputMessage(c.in, c.granted, c.w, c.h);
        // Must be an ASSERT: if a message came where none is expected, going on would read the
        // empty expected value below.
        ASSERT_EQ(m.has_value(), c.message.has_value()) << c.name;
        if (!m)
            continue;
        EXPECT_EQ(m->message, *c.message) << c.name;
        EXPECT_EQ(m->lParam, c.lParam) << c.name;
        EXPECT_EQ(m->wParam, c.wParam) << c.name;
        EXPECT_EQ(m->result, 0u) << c.name;
    }
}

TEST(ViewerInput, QtKeysAsVirtualKeys)
{
    // Two Qt codes may share one virtual key, as both 0x01000004 and 0x01000005 give 0x0D, so the
    // mapping cannot be turned back. From 0x01000030 to 0x0100003B the offset is kept: 11 further
    // on, 0x70 becomes 0x7B. A result of 0 means no virtual key, and ViewerInputMessage sends
    // nothing for a key code of 0.
    const struct {
        int qt;
        uint8_t vk;
    } cases[] = { { 0x41, 0x41 }, { 0x5A, 0x5A }, { 0x30, 0x30 }, { 0x01000004, 0x0D }, { 0x01000005, 0x0D },
        { 0x01000030, 0x70 }, { 0x0100003B, 0x7B }, { 0x01000012, 0x25 }, { 0x01000020, 0x10 }, { 0x20, 0x20 },
        { 0x2C, 0xBC }, { 0x01000100, 0 }, { 0xE9, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyOfQtKey(c.qt), c.vk) << std::hex << c.qt;
}

TEST(ViewerPlacement, DockedWidthAndFloatingRect)
{
    // In a window of 1280 the viewer is 10 wider than its picture up to 952, which gives 962. From
    // 953 on the width is 972 and grows no more, so it steps by 10 at that edge.
    const struct {
        int window, picture, width;
    } docked[] = { { 1280, 800, 810 }, { 1280, 952, 962 }, { 1280, 953, 972 }, { 1280, 2000, 972 } };
    for (const auto& c : docked)
        EXPECT_EQ(DockedViewerWidth(c.window, c.picture), c.width) << c.picture;

    const TViewerRect work { 0, 0, 1000, 700 };
    // The frame adds 8 to the width and 8 plus the bars to the height: 640 by 480 with bars of 44
    // gives 648 by 532, centred at (1000 - 648) / 2 = 176 and (700 - 532) / 2 = 84. Each direction
    // is limited by itself: a picture 900 high gets 80 % of 700 = 560 at top 70 and keeps its
    // width. Filling the work area exactly still counts as fitting.
    const struct {
        int w, h, bars;
        TViewerRect rect;
    } floating[] = {
        { 640, 480, 44, { 176, 84, 648, 532 } },
        { 1200, 480, 44, { 100, 84, 800, 532 } },   // too wide: 80 % of the work area
        { 640, 900, 44, { 176, 70, 648, 560 } },    // too high
        { 992, 648, 44, { 0, 0, 1000, 700 } },      // exactly fits
    };
    for (const auto& c : floating)
        EXPECT_EQ(FloatingViewerRect(c.w, c.h, c.bars, work), c.rect) << c.w << "x" << c.h;
}
