// Audio and video missions, both kinds from one table: the invitation blocks of both sides
// with their links, the way through accepted and connected to ended, declined and withdrawn
// with the kind's notices and icons, a new invitation closing the old block as its state asks,
// and language texts whose placeholders take the peer's name and the links' pieces.
#include "ui/conversation/logic/TalkMissions.h"

#include "tests/ui/conversation/support/MissionViewRecorder.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

namespace {

using missiontest::Call;
using missiontest::RecordingView;

// The %s marks are filled strictly by position: first the peer's name where the text has one, then
// the parts of each link around its title and its word. A text with its marks in another order
// would put the name inside a link. Audio has no refusal text of its own here, unlike video.
TMissionTexts Texts()
{
    TMissionTexts t;
    t.StrCancel = "取消";
    t.Share = {
        { "StrInviteUserAudioTalkWait", "您已邀请 %s 开始音频对话，请等待回应或 %s取消音频对话邀请%s取消%s 该邀请。" },
        { "StrInviteYouVAudioTalk", "邀请您开始音频对话，您可以选择 %s接受音频对话邀请%s接受%s或%s拒绝音频对话邀请%s拒绝%s该邀请。" },
        { "StrBasedingUserAudioTalk", "正在与 %s 建立音频对话连接...%s结束音频对话%s结束" },
        { "StrAtUserToAudioTalk", "正在与 %s 进行音频对话...%s结束音频对话%s结束" },
        { "StrAcceptedAudioTalk", "接受了您的音频对话邀请" },
        { "StrEndAudioTalk", "结束了本次音频对话" },
        { "StrCancelAudioTalk", "取消了对您音频对话邀请" },
        { "StrInviteUserVideoTalkWait", "您已邀请 %s 开始视频对话，请等待回应或 %s取消视频对话邀请%s取消%s 该邀请。" },
        { "StrInviteYouVideoTalk", "邀请您开始视频对话，您可以选择 %s接受视频对话邀请%s接受%s或%s拒绝视频对话邀请%s拒绝%s该邀请。" },
        { "StrBasedingUserVideoTalk", "正在与 %s 建立视频对话连接...%s结束视频对话%s结束" },
        { "StrAtUserToVideoTalk", "正在与 %s 进行视频对话...%s结束视频对话%s结束" },
        { "StrAcceptedVideoTalk", "接受了您的视频对话邀请" },
        { "StrRefuseVideoTalk", "拒绝了您的视频对话邀请" },
        { "StrEndVideoTalk", "结束了本次视频对话" },
        { "StrCancelVideoTalk", "取消了对您视频对话邀请" },
        { "StrNoCameraForVideoTalk", "您的电脑上没有可用的摄像头，对方看不到您的图像" },
        { "StrEnd", "已结束" },
        { "StrRefuse", "已拒绝" },
        { "StrRefuseAfterwards", "已被拒绝" },
    };
    return t;
}

// Audio and video run through the same cases and differ only in these columns. The declined notice
// for audio is the same sentence as its StrEndAudioTalk text, while video has a separate refusal.
const struct KindCase {
    TTalkKind kind;
    const char* prefix;      // link words
    const char* icon;
    const char* declined;    // the notice when the peer declines
} kKinds[] = {
    { TTalkKind::Audio, "AH", "Audio", "结束了本次音频对话" },
    { TTalkKind::Video, "VH", "Video", "拒绝了您的视频对话邀请" },
};

TEST(TalkMissions, InvitationBlocksCarryTheLinksOfTheirSide)
{
    const TMissionTexts texts = Texts();
    for (const KindCase& k : kKinds) {
        RecordingView v;
        // The constructor itself appends the invitation block, so the last "append" can be read
        // straight away. The name carries angle brackets to show that it reaches the page escaped.
        TTalkMission mine(k.kind, "11", true, "<李娜>", v, texts, "/p/Images/");
        const std::string own = v.Last("append");
        // A link is "about:blank", the kind's prefix, the action, an underscore and the mission
        // id, so audio mission 11 gives "about:blankAHCancel_11".
        EXPECT_NE(own.find(std::string("about:blank") + k.prefix + "Cancel_11"), std::string::npos) << own;
        EXPECT_NE(own.find("您已邀请 &lt;李娜&gt; 开始"), std::string::npos) << own;
        EXPECT_NE(own.find(std::string("/p/Images/") + k.icon + ".png"), std::string::npos);
        // The inviter may only withdraw; an accept link on this side would let a user answer their
        // own invitation.
        EXPECT_EQ(own.find("Accept_"), std::string::npos);
        TTalkMission theirs(k.kind, "12", false, "李娜", v, texts, "/p/Images/");
        const std::string in = v.Last("append");
        // Matching the closing quote right after the id proves that nothing follows the id in the
        // link, and that the title is the next attribute.
        EXPECT_NE(in.find(std::string("about:blank") + k.prefix + "Accept_12\" title=\"接受"), std::string::npos) << in;
        EXPECT_NE(in.find(std::string("about:blank") + k.prefix + "Decline_12"), std::string::npos) << in;
        EXPECT_EQ(in.find("Cancel_"), std::string::npos);
        EXPECT_EQ(v.attention, 0) << "an invitation draws no attention by itself";
    }
}

// Each row builds a fresh mission, drives it to its end through act, and then checks state, status
// word, notice and icon. The rows cover both sides because the same call, such as ShowDeclined,
// gives another status and notice depending on who sent the invitation.
TEST(TalkMissions, EveryWayATalkEndsForBothKindsAndSides)
{
    const TMissionTexts texts = Texts();
    for (const KindCase& k : kKinds) {
        const struct {
            const char* name;
            bool bySelf;
            std::function<void(TTalkMission&)> act;
            TTalkMission::TState state;
            const char* status;     // the red status the block ends with
            const char* notice;     // "" for none
            bool closedIcon;
        } cases[] = {
            { "peer declines", true, [](TTalkMission& m) { m.ShowDeclined(); }, TTalkMission::TState::Declined,
                "已被拒绝", k.declined, true },
            { "this side declines", false, [](TTalkMission& m) { m.ShowDeclined(); }, TTalkMission::TState::Declined,
                "已拒绝", "", true },
            { "own invitation withdrawn", true, [](TTalkMission& m) { m.ShowCancelled(); },
                TTalkMission::TState::Cancelled, "取消", "", true },
            { "peer withdraws", false, [](TTalkMission& m) { m.ShowCancelled(); }, TTalkMission::TState::Cancelled,
                "取消", "取消了对您", true },
            { "peer ends the talk", true,
                [](TTalkMission& m) {
                    m.ShowAccepted();
                    m.ShowTalking();
                    // The argument tells whether this side ended the talk: false brings the notice
                    // about the peer, true in the next row brings none.
                    m.ShowEnded(false);
                },
                TTalkMission::TState::Ended, "已结束", "结束了本次", false },
            { "this side ends the talk", false,
                [](TTalkMission& m) {
                    m.ShowAccepted();
                    // This row ends the talk straight from accepted, without ShowTalking, so
                    // ending must also work before the connection is up.
                    m.ShowEnded(true);
                },
                TTalkMission::TState::Ended, "已结束", "", false },
        };
        for (const auto& c : cases) {
            RecordingView v;
            TTalkMission m(k.kind, "5", c.bySelf, "李娜", v, texts, "/p/Images/");
            // Counted after the constructor, so the invitation block is not taken for a notice.
            const int appendsBefore = v.Count("append");
            c.act(m);
            EXPECT_EQ(m.State(), c.state) << c.name;
            EXPECT_TRUE(m.Ended()) << c.name;
            EXPECT_EQ(v.Last("end"), c.status) << c.name;
            const std::string lastAppend = v.Last("append");
            const bool accepted = c.state == TTalkMission::TState::Ended;
            // An inviter also gets an acceptance notice, which is taken off here. When the peer
            // ends the talk two blocks were appended, 2 - 1 leaves the one notice expected. Only
            // the rows that end in Ended pass through ShowAccepted, which is why the state can
            // stand for it.
            const int notices = v.Count("append") - appendsBefore - (accepted && c.bySelf ? 1 : 0);
            if (*c.notice) {
                EXPECT_EQ(notices, 1) << c.name;
                EXPECT_NE(lastAppend.find(c.notice), std::string::npos) << c.name << ": " << lastAppend;
                EXPECT_NE(lastAppend.find("李娜"), std::string::npos) << c.name;
            } else {
                EXPECT_EQ(notices, 0) << c.name;
            }
            // The closed icon is the kind's name with "Close.png", such as "AudioClose.png".
            // Invitations that never became a talk switch to it; a talk that ran does not.
            const bool closed = v.Last("picture").find(std::string(k.icon) + "Close.png") != std::string::npos;
            EXPECT_EQ(closed, c.closedIcon) << c.name;
            // Later events change nothing once ended.
            const size_t calls = v.calls.size();
            // The recorder's total number of calls is compared, so a late event may not touch the
            // view in any way, not just add no block.
            m.ShowAccepted();
            m.ShowTalking();
            m.ShowDeclined();
            m.ShowCancelled();
            m.ShowEnded(false);
            EXPECT_EQ(v.calls.size(), calls) << c.name;
        }
    }
}

// Both steps replace the content of the existing block through "html"; only the acceptance notice
// is appended as a block of its own.
TEST(TalkMissions, AcceptedAndTalkingShowTheStopLink)
{
    const TMissionTexts texts = Texts();
    RecordingView v;
    TTalkMission m(TTalkKind::Audio, "9", true, "李娜", v, texts, "/p/");
    m.ShowAccepted();
    // The text has three marks: the name, the start of the link up to its title, and the end of
    // the opening tag. It has none after 结束, so the closing tag and the full stop are not part of
    // the language text.
    EXPECT_EQ(v.Last("html"),
        "正在与 李娜 建立音频对话连接...<a href=\"about:blankAHStop_9\" title=\"结束音频对话\">结束</a> .");
    EXPECT_NE(v.Last("append").find("接受了您的音频对话邀请."), std::string::npos) << "the inviter hears of the acceptance";
    // The constructor left the count at 0, as the invitation test shows, so this one comes from
    // the acceptance.
    EXPECT_EQ(v.attention, 1);
    m.ShowTalking();
    EXPECT_EQ(v.Last("html"), "正在与 李娜 进行音频对话...<a href=\"about:blankAHStop_9\" title=\"结束音频对话\">结束</a> .");
    EXPECT_EQ(v.attention, 1) << "connecting draws no attention";
}

// A video talk without a camera on this side says so in a grey line of its own, once the
// talk runs; an audio talk has nothing to say, nor has an ended one.
TEST(TalkMissions, AVideoTalkWithoutACameraHereSaysSo)
{
    const TMissionTexts texts = Texts();
    for (const KindCase& k : kKinds) {
        RecordingView v;
        TTalkMission m(k.kind, "9", false, "李娜", v, texts, "/p/");
        m.ShowAccepted();
        m.ShowTalking();
        // Taken once the talk runs, so that only what ShowNoCamera itself does is measured.
        const size_t before = v.calls.size();
        m.ShowNoCamera();
        if (k.kind == TTalkKind::Audio) {
            EXPECT_EQ(v.calls.size(), before);
            continue;
        }
        const std::string notice = v.Last("append");
        EXPECT_NE(notice.find("您的电脑上没有可用的摄像头，对方看不到您的图像."), std::string::npos) << notice;
        EXPECT_NE(notice.find("#888888"), std::string::npos) << notice;
        EXPECT_EQ(notice.find("李娜"), std::string::npos) << "it speaks of this side: " << notice;
        // Ending the talk makes view calls too, so the count is taken again before the second try.
        m.ShowEnded(true);
        const size_t ended = v.calls.size();
        m.ShowNoCamera();
        EXPECT_EQ(v.calls.size(), ended);
    }
}

// CloseForNewInvitation picks the ending from who invited and whether the talk was accepted: an
// own open invitation counts as withdrawn, the peer's as declined, and an accepted one as ended.
TEST(TalkMissions, ANewInvitationClosesTheOldBlockAsItsStateAsks)
{
    const TMissionTexts texts = Texts();
    const struct {
        bool bySelf;
        bool accepted;
        const char* status;
    } cases[] = {
        { true, false, "取消" },    // an own invitation still unanswered
        { false, false, "已拒绝" },  // the peer's older invitation
        { true, true, "已结束" },    // a talk under way: marked ended, no notice
    };
    for (const auto& c : cases) {
        RecordingView v;
        TTalkMission m(TTalkKind::Video, "3", c.bySelf, "李娜", v, texts, "/p/");
        if (c.accepted)
            m.ShowAccepted();
        // Read after ShowAccepted, whose notice to the inviter would otherwise look like one from
        // the closing.
        const int appends = v.Count("append");
        m.CloseForNewInvitation();
        EXPECT_EQ(v.Last("end"), c.status);
        if (c.accepted)
            EXPECT_EQ(v.Count("append"), appends);
    }
}

// The text is escaped but the pieces go in as they are, so "<x>%s" with "<1>" gives
// "&lt;x&gt;<1>". Whoever passes a name as a piece must escape it first. Marks without a piece
// vanish and surplus pieces are dropped.
TEST(TalkMissions, PlaceholdersTakeTheirPiecesInOrder)
{
    EXPECT_EQ(FormatPieces("a%sb%sc", { "<1>", "<2>" }), "a<1>b<2>c");
    EXPECT_EQ(FormatPieces("a%sb%sc", { "<1>" }), "a<1>bc");
    EXPECT_EQ(FormatPieces("<x>%s", { "<1>", "<2>" }), "&lt;x&gt;<1>");
    EXPECT_EQ(FormatPieces("", {}), "");
}

} // namespace
